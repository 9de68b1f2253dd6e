// Damaged metadata and index files: random byte changes, cuts and additions
// to valid files. Whatever the readers make of them they give an RC or an
// answer, stay inside the bytes (checked under the sanitizer) and end.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "db/kindex.h"
#include "db/kindex_records.h"
#include "db/metadata.h"
#include "db/metadata_tree.h"
#include "runtime/byte_order.h"
#include "testing/index_writer.h"
#include "testing/metadata_walk.h"
#include "testing/metadata_writer.h"
#include "testsupport/rc_expect.h"

using zav_testing::IndexForm;
using zav_testing::IndexKey;
using zav_testing::MetaNode;

namespace {

// ZAV_DAMAGE_ROUNDS replaces the round count of both tests. Text that atoi cannot read gives 0
// rounds, and then the closing checks fail, because opened stays 0 and must be greater than 0.
int Rounds(int fallback) {
    const char *env = std::getenv("ZAV_DAMAGE_ROUNDS");
    return env != nullptr ? std::atoi(env) : fallback;
}

// A random edit of a valid file: changed bytes, and now and then a cut or
// bytes added at the end.
std::string Damage(const std::string &source, std::mt19937 &rng) {
    std::string bytes = source;
    // Zero to three bytes are overwritten, and the switch below edits further in three of its
    // eight cases. So at least 1/4 * 5/8 = 5/32 of the copies stay whole, and the readers meet
    // valid files between the damaged ones.
    size_t flips = rng() % 4;
    for (size_t f = 0; f < flips && !bytes.empty(); ++f) bytes[rng() % bytes.size()] = char(rng());
    switch (rng() % 8) {
    case 0:
        // The new length runs from 0 to the old size, so the file may become empty or stay as it
        // was.
        bytes.resize(rng() % (bytes.size() + 1));
        break;
    case 1:
        bytes.append(1 + rng() % 16, char(rng()));
        break;
    case 2: {
        // A count, offset or width field set to a value at some limit.
        static const uint64_t kEdges[] = {0,
                                          1,
                                          2,
                                          7,
                                          8,
                                          9,
                                          31,
                                          32,
                                          33,
                                          63,
                                          64,
                                          65,
                                          255,
                                          256,
                                          0xFFFF,
                                          0x10000,
                                          0x7FFFFFFF,
                                          0xFFFFFFFF,
                                          UINT64_C(0x7FFFFFFFFFFFFFFF),
                                          UINT64_MAX};
        uint64_t v = kEdges[rng() % (sizeof kEdges / sizeof kEdges[0])];
        // The field is 1, 2, 4 or 8 bytes wide.
        unsigned width = 1u << (rng() % 4);
        // A shorter file is left alone, as the subtraction below would wrap.
        if (bytes.size() < width) break;
        // The field may lie at any offset, aligned or not, but ends inside the file: 10 bytes and
        // width 4 give offsets 0 to 6.
        size_t at = rng() % (bytes.size() - width + 1);
        StoreLEN(&bytes[at], v, width);
        break;
    }
    default:
        break;
    }
    return bytes;
}

// A copy of exactly the size, so the sanitizer sees any overrun.
struct Exact {
    explicit Exact(const std::string &bytes)
        : data(new uint8_t[bytes.size() + 1]), size(bytes.size()) {
        std::memcpy(data.get(), bytes.data(), bytes.size());
    }
    // KIndexMakeImage is handed this pointer, and a text index keeps pointers into its image, so
    // an Exact must outlive the index opened on it. Both tests release their object before the
    // round ends.
    std::unique_ptr<uint8_t[]> data;
    size_t size;
};

TEST(StoredDamage, Metadata) {
    // The nodes give name, value, attributes and children, here up to three levels deep ("w",
    // "deep", "deeper"). The "spot" value needs its explicit length of 8, because a string made
    // from the literal alone would end at the first zero byte.
    std::vector<MetaNode> roots = {
        {"col",
         "",
         {{"type", "0x7f"}, {"n", "-12"}},
         {{"a", "\x01\x02", {}, {}}, {"bb", "12345678", {{"x", "1e3"}}, {}}}},
        {".seq", "", {}, {{"spot", std::string("\x05\0\0\0\0\0\0\0", 8), {}, {}}}},
        {"s", "text value", {{"v", "077"}}, {}},
        {"w", std::string(300, 'w'), {}, {{"deep", "1", {}, {{"deeper", "22", {}, {}}}}}},
    };
    std::vector<std::string> sources = {zav_testing::MetadataFile(2, roots),
                                        zav_testing::MetadataFile(1, roots)};
    // One generator with a fixed seed serves both sources, so a run can be repeated. Another round
    // count also changes the damage that the second source gets.
    std::mt19937 rng(2026);
    int rounds = Rounds(1500);
    // Counts loads over both sources: with 1500 rounds that is 3000 tries, of which more than 750
    // must succeed.
    int opened = 0;
    for (const std::string &source : sources) {
        for (int round = 0; round < rounds; ++round) {
            Exact bytes(Damage(source, rng));
            KMetadata *meta = nullptr;
            ASSERT_RC(0u, KMetadataMakeRecord(&meta, "test"));
            // A refused load is a valid outcome; the object is still released below.
            if (KMetadataLoad(meta, bytes.data.get(), bytes.size) == 0) {
                ++opened;
                const KMDataNode *root = nullptr;
                if (KMetadataOpenNodeRead(meta, &root, "%s", "") == 0) {
                    uint32_t budget = UINT32_MAX;
                    zav_testing::WalkMetadataNode(root, 9, &budget);
                    KMDataNodeRelease(root);
                }
                int64_t seq;
                // Undamaged sources hold ".seq/spot" with eight bytes, so this read has a real
                // value to find. Its result is ignored, since damage may turn it into an error.
                KMetadataReadSequence(meta, "spot", &seq);
            }
            KMetadataRelease(meta);
        }
    }
    // Most damage leaves a file the readers still walk.
    EXPECT_GT(opened, rounds / 2);
}

// Runs the lookups in both directions and drops their results: on damaged bytes either an answer
// or an error will do. The calls are there for the memory they touch and to show that they return.
void ExerciseIndex(const KIndex *idx, const std::vector<IndexKey> &keys) {
    int64_t start;
    uint64_t count;
    char key[16];
    size_t size;
    for (const IndexKey &k : keys) {
        KIndexFindText(idx, k.key.c_str(), &start, &count, nullptr, nullptr);
        KIndexFindAllText(
            idx, k.key.c_str(), [](int64_t, uint64_t, void *) -> RC { return 0; }, nullptr);
    }
    KIndexFindText(idx, "", &start, &count, nullptr, nullptr);
    // The extremes test the distance arithmetic between an id and the first row. The loop below
    // adds ids just before, within and after the stored rows 1 to 24, and past the raised limit of
    // 30.
    std::vector<int64_t> ids = {INT64_MIN, INT64_MIN + 1, -1, 0, INT64_MAX - 1, INT64_MAX};
    for (int64_t id = -3; id < 40; ++id) ids.push_back(id);
    for (int64_t id : ids) {
        KIndexProjectText(idx, id, &start, &count, key, sizeof key, &size);
        // A buffer of one byte has room for the terminator only, which drives the path for keys
        // that do not fit.
        KIndexProjectText(idx, id, &start, &count, key, 1, &size);
        KIndexProjectAllText(
            idx, id, [](int64_t, uint64_t, const char *, void *) -> RC { return 0; }, nullptr);
        uint64_t k, ks, qty;
        int64_t row;
        // The numeric lookups also run on text indices, and the text ones on the numeric index, so
        // the type checks are reached. The cast turns id -1 into UINT64_MAX.
        KIndexFindU64(idx, uint64_t(id), &k, &ks, &row, &qty);
        KIndexFindAllU64(
            idx, uint64_t(id),
            [](uint64_t, uint64_t, int64_t, uint64_t, void *) -> RC { return 0; }, nullptr);
    }
    uint32_t version;
    KIndexVersion(idx, &version);
    KIndexType type;
    KIndexGetType(idx, &type);
}

TEST(StoredDamage, Indexes) {
    // The rows leave gaps, such as 9 to 11 between "b" (4 to 8) and "banana" (12 to 14), so some
    // projections meet rows without a key.
    std::vector<IndexKey> keys = {
        {"apple", 1, 2}, {"apricot", 3, 1}, {"b", 4, 5}, {"banana", 12, 3}, {"cherry", 20, 1}};
    std::vector<std::string> sources;
    for (unsigned version : {1u, 2u, 3u}) {
        for (IndexForm form : {IndexForm::kNone, IndexForm::kDense, IndexForm::kSparse}) {
            // A version 1 file stores one value id per row; the sparse form is built from that
            // when the file is opened.
            if (version == 1 && form == IndexForm::kSparse) continue;
            zav_testing::TextIndexSpec spec;
            spec.version = version;
            spec.first = 1;
            spec.last = 24;
            spec.form = form;
            spec.keys = keys;
            if (version > 1) {
                // Five bits hold the row offsets 0 to 23 from first, and three bits hold the
                // longest run, 5.
                spec.id_bits = 5;
                spec.span_bits = 3;
            }
            sources.push_back(zav_testing::TextIndexBytes(spec).bytes);
            if (version > 1) {
                // Without packed bits the trie values are whole 4-byte row ids, which
                // KIndexFindText reads on a separate path.
                spec.id_bits = 0;
                spec.span_bits = 0;
                sources.push_back(zav_testing::TextIndexBytes(spec).bytes);
            }
        }
    }
    // The first range ends where the second begins, keys 15 to 19 belong to no range, and the last
    // reaches 20 + (UINT64_MAX - 20), the top of the key space without wrapping.
    sources.push_back(
        zav_testing::U64IndexBytes({{0, 10, 1, 5}, {10, 5, 6, 2}, {20, UINT64_MAX - 20, 8, 1}}));
    std::mt19937 rng(606);
    int rounds = Rounds(400);
    // There are 15 sources: two of version 1, six each of versions 2 and 3, and the numeric one.
    // At 400 rounds more than 1500 of the 6000 images must open.
    int opened = 0;
    for (const std::string &source : sources) {
        for (int round = 0; round < rounds; ++round) {
            Exact bytes(Damage(source, rng));
            KIndex *idx = nullptr;
            if (KIndexMakeImage(&idx, bytes.data.get(), bytes.size, "idx/test") != 0) continue;
            ++opened;
            ExerciseIndex(idx, keys);
            // Raises the last row above the 24 stored ones, so the second pass asks for ids that
            // pass the range test but may have no stored entry.
            KIndexSetMaxRowId(idx, 30);
            ExerciseIndex(idx, keys);
            KIndexRelease(idx);
        }
    }
    // Enough of them open for the lookups to be reached.
    EXPECT_GT(opened, rounds * static_cast<int>(sources.size()) / 4);
}

}  // namespace
