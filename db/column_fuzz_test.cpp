// Seeded random damage to every file of columns of many shapes: the open and
// each lookup give an RC or the bytes that "data" holds where the blob says,
// never a crash or a read outside a buffer (the sanitizer build checks that).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "db/column.h"
#include "db/db_test_util.h"
#include "runtime/byte_order.h"

namespace {

// ZAV_COLUMN_FUZZ_ROUNDS and ZAV_COLUMN_FUZZ_SEED run more rounds or others.
constexpr int kRounds = 300;

TestColumnSpec RandomSpec(std::mt19937 &rng) {
    TestColumnSpec spec;
    spec.version = 1 + rng() % 3;
    spec.other_order = rng() % 2 == 1;
    spec.page_size = rng() % 2 == 0 ? 1 : 1u << (rng() % 6);
    spec.checksum = static_cast<uint8_t>(rng() % 3);
    int64_t id = static_cast<int64_t>(rng() % 40) - 5;
    // now and then enough blobs for the lookups to go through skip tables
    size_t blobs = rng() % 4 == 0 ? 20 + rng() % 60 : 1 + rng() % 7;
    for (size_t i = 0; i < blobs; ++i) {
        uint32_t count = rng() % 2 == 0 ? 2 : 1 + rng() % 4;
        std::string payload(rng() % 2 == 0 ? 9 : 1 + rng() % 40, 'a');
        for (char &c : payload) c = static_cast<char>('a' + rng() % 26);
        spec.blobs.push_back({id, count, payload});
        id += count;
    }
    // blob 0 and some others in idx0, in any order and maybe twice; the rest
    // in idx2 groups of consecutive blobs and random encodings
    spec.idx0 = {0};
    for (size_t n = rng() % (blobs / 2 + 4); n > 0; --n) spec.idx0.push_back(rng() % blobs);
    std::shuffle(spec.idx0.begin(), spec.idx0.end(), rng);
    size_t per_group = 1 + rng() % 6;
    for (size_t i = 1; i < blobs;) {
        std::vector<size_t> p;
        for (size_t n = 1 + rng() % per_group; n > 0 && i < blobs; --n) p.push_back(i++);
        uint32_t ids = rng() % 4;
        uint32_t pages = rng() % 4;
        // shared and uniform encodings need equal spans, equal sizes
        for (size_t b : p) {
            if (spec.blobs[b].count != spec.blobs[p[0]].count && ids % 2 == 1) ids = kdbIdsExplicit;
            if (spec.blobs[b].payload.size() != spec.blobs[p[0]].payload.size() && pages % 2 == 1)
                pages = kdbPagesExplicit;
        }
        if (spec.page_size != 1 && pages >= kdbPagesContiguous) pages = kdbPagesExplicit;
        spec.groups.push_back({p, ids, pages});
    }
    // idx1 records in any order
    if (rng() % 3 == 0) std::shuffle(spec.groups.begin(), spec.groups.end(), rng);
    return spec;
}

// Damages one or two of the files, or only "data" when data_only.
void Damage(std::mt19937 &rng, const std::string &dir, bool data_only) {
    const char *files[] = {"idx1", "idx", "idx0", "idx2", "data"};
    for (int k = 1 + rng() % 2; k > 0; --k) {
        std::string path = dir + "/" + files[data_only ? 4 : rng() % 5];
        if (!std::filesystem::exists(path)) continue;
        std::string bytes = TestReadFile(path);
        switch (rng() % 6) {
        case 0:
            if (!bytes.empty()) bytes.resize(rng() % bytes.size());
            break;
        case 1: {
            size_t n = 1 + rng() % 48;
            for (size_t i = 0; i < n; ++i) bytes += static_cast<char>(rng() % 3 == 0 ? rng() : 0);
            break;
        }
        case 2: {
            // a random stored integer of 4 or 8 bytes at an aligned place
            if (bytes.size() < 8) break;
            size_t at = (rng() % (bytes.size() / 4)) * 4;
            const uint64_t pick[] = {
                0,          1,          0x7fffffff, 0xffffffff,
                0x80000000, UINT64_MAX, INT64_MAX,  static_cast<uint64_t>(INT64_MIN),
                rng(),      rng() % 64};
            uint64_t v = pick[rng() % 10];
            StoreLEN(&bytes[at], v, static_cast<unsigned>(std::min<size_t>(8, bytes.size() - at)));
            break;
        }
        default:
            if (bytes.empty()) break;
            for (int n = 1 + rng() % 4; n > 0; --n)
                bytes[rng() % bytes.size()] = static_cast<char>(rng());
            break;
        }
        TestWriteFile(path, bytes);
    }
}

TEST_F(DbTest, RandomDamageToEveryFileGivesAnRCOrTheStoredBytes) {
    const char *env = std::getenv("ZAV_COLUMN_FUZZ_ROUNDS");
    int rounds = env != nullptr ? std::atoi(env) : kRounds;
    uint32_t seed = 20261221;
    if (const char *s = std::getenv("ZAV_COLUMN_FUZZ_SEED"))
        seed = static_cast<uint32_t>(std::atoi(s));
    std::mt19937 rng(seed);
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE(round);
        TestColumnSpec spec = RandomSpec(rng);
        std::string dir = tmp_ / ("f" + std::to_string(round));
        TestColumnLayout layout = TestWriteColumn(dir, spec);
        // some columns intact, some with the index intact and "data" damaged
        int mode = rng() % 8;
        if (mode >= 1) Damage(rng, dir, mode == 1);
        const KColumn *col = nullptr;
        if (OpenColumn(dir, &col) != 0) {
            EXPECT_NE(0, mode);
            EXPECT_EQ(nullptr, col);
            std::filesystem::remove_all(dir);
            continue;
        }
        std::string data = TestReadFile(dir + "/data");
        if (mode <= 1) {
            // the index is intact: every row gives its blob's bytes
            for (size_t b = 0; b < spec.blobs.size(); ++b) {
                const TestBlob &tb = spec.blobs[b];
                std::string want = data.substr(layout.pages[b] * spec.page_size, tb.payload.size());
                if (mode == 0) {
                    EXPECT_EQ(tb.payload, want);
                }
                for (uint32_t r = 0; r < tb.count; ++r) {
                    std::string got;
                    EXPECT_RC(0, ReadRow(col, tb.first + r, &got));
                    EXPECT_EQ(want, got);
                }
            }
        }
        int64_t first = 0;
        uint64_t count = 0;
        KColumnIdRange(col, &first, &count);
        std::vector<int64_t> ids = {INT64_MIN, INT64_MIN + 1, -1, 0, 1, INT64_MAX - 1, INT64_MAX};
        for (int64_t d = -2; d < 330; ++d) ids.push_back(spec.blobs[0].first + d);
        if (count < 400)
            for (uint64_t d = 0; d <= count + 1; ++d)
                ids.push_back(static_cast<int64_t>(static_cast<uint64_t>(first) + d - 1));
        for (int64_t id : ids) {
            const KColumnBlob *blob = nullptr;
            if (KColumnOpenBlobRead(col, &blob, id) != 0) {
                EXPECT_EQ(nullptr, blob);
                continue;
            }
            int64_t bfirst = 0;
            uint32_t bcount = 0;
            if (KColumnBlobIdRange(blob, &bfirst, &bcount) == 0) {
                EXPECT_LE(bfirst, id);
                EXPECT_LT(static_cast<uint64_t>(id) - static_cast<uint64_t>(bfirst), bcount);
            }
            uint32_t size = blob->loc.size & 0x7fffffff;
            uint64_t at = blob->pmap.pg * col->df.pgsize;
            ASSERT_LE(at + size + col->csbytes, col->df.eof);
            std::string got(size + 8, '\0');
            uint32_t num = 0, remaining = 0;
            if (KColumnBlobRead(blob, 0, got.data(), static_cast<uint32_t>(got.size()), &num,
                                &remaining) == 0) {
                ASSERT_LE(num, size);
                EXPECT_EQ(data.substr(at, num), got.substr(0, num));
            }
            RC valid = KColumnBlobValidate(blob);
            if (mode == 0) {
                EXPECT_RC(0, valid);
            }
            EXPECT_RC(0, KColumnBlobRelease(blob));
        }
        EXPECT_RC(0, KColumnRelease(col));
        std::filesystem::remove_all(dir);
    }
}

}  // namespace
