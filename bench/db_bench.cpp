// Column opening, blob lookup and blob reading, each beside a reference that
// does the same file work by hand in the same run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "db/column.h"
#include "db/manager.h"
#include "fs/file.h"
#include "fs/sys_dir.h"
#include "testing/counting_file.h"
#include "testing/table_writer.h"
#include "testsupport/temp_dir.h"

namespace {

// Must stay a multiple of kBlockEntries, or the idx2 column would leave out the last blobs. Each
// blob spans four row ids, so the small-blob columns cover rows 1 to 4194304.
constexpr size_t kRecords = 1 << 20;
constexpr size_t kBlockEntries = 1024;

// Columns written once for the whole run.
struct Fixture {
    TestTempDir tmp;
    const KDBManager *mgr = nullptr;

    Fixture() {
        KDBManagerMakeRead(&mgr, nullptr);
        TestColumnSpec idx0;
        idx0.blobs.reserve(kRecords);
        for (size_t i = 0; i < kRecords; ++i) {
            // Blob i starts at row 1 + 4 * i: blob 0 holds rows 1 to 4, blob 1 rows 5 to 8, with
            // no gaps, so every row up to 4 * kRecords belongs to a blob.
            idx0.blobs.push_back({static_cast<int64_t>(1 + 4 * i), 4, std::string(1, 'x')});
            idx0.idx0.push_back(i);
        }
        TestWriteColumn(tmp / "idx0", idx0);

        // one idx1 record per blob, every block the 12-byte uniform head
        TestColumnSpec idx1 = idx0;
        // The copy brings the blobs along with the idx0 list. Emptying the list leaves each blob
        // to be indexed through its group alone.
        idx1.idx0.clear();
        for (size_t i = 0; i < kRecords; ++i)
            idx1.groups.push_back({{i}, kdbIdsUniform, kdbPagesUniform});
        TestWriteColumn(tmp / "idx1", idx1);

        // 1024 records of 1024 explicit entries each
        TestColumnSpec idx2 = idx0;
        idx2.idx0.clear();
        for (size_t g = 0; g < kRecords / kBlockEntries; ++g) {
            TestIdx2Group group{{}, kdbIdsExplicit, kdbPagesExplicit};
            // Group g takes the blobs from g * 1024 on, so group 1 holds blobs 1024 to 2047 and
            // the groups together name each blob once.
            for (size_t i = 0; i < kBlockEntries; ++i) group.blobs.push_back(g * kBlockEntries + i);
            idx2.groups.push_back(group);
        }
        TestWriteColumn(tmp / "idx2", idx2);

        // 256 blobs of one row each, ids 1 to 256. A blob of 64 KiB fills exactly 16 pages of 4096
        // bytes, so blob i can lie at i * 65536, the offsets BM_FileRead64K reads.
        TestColumnSpec big;
        big.page_size = 4096;
        for (int i = 0; i < 256; ++i) {
            big.blobs.push_back({1 + i, 1, std::string(64 * 1024, static_cast<char>(i))});
            big.idx0.push_back(static_cast<size_t>(i));
        }
        TestWriteColumn(tmp / "big", big);
    }
    // The body runs before the members are destroyed, so the manager is released while tmp still
    // exists.
    ~Fixture() { KDBManagerRelease(mgr); }
};

Fixture &F() {
    // Built on the first call and shared by all benchmarks after it, so whichever runs first pays
    // for writing the columns.
    static Fixture f;
    return f;
}

// The caller owns the returned column and ends with KColumnRelease.
const KColumn *Open(const char *name) {
    const KColumn *col = nullptr;
    KDBManagerOpenColumnRead(F().mgr, &col, "%s", (F().tmp / name).c_str());
    return col;
}

void BM_OpenColumn(benchmark::State &state, const char *name) {
    F();  // the columns are written before timing starts
    size_t bytes = 0;
    for (auto _ : state) {
        const KColumn *col = Open(name);
        if (col == nullptr) {
            state.SkipWithError("open failed");
            return;
        }
        // Index memory per open column, counted by capacity rather than by records in use, plus
        // one int64_t for each skip entry. It has to be taken before the release below; the value
        // of the last iteration is the one reported.
        bytes = col->idx.idx0.cap * sizeof(KColumnBlobLocator) +
                col->idx.idx1.cap * sizeof(KColumnIdx1Record) +
                (col->idx.idx0.skip.count + col->idx.idx1.skip.count) * sizeof(int64_t);
        KColumnRelease(col);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kRecords));
    state.counters["bytes_per_record"] = static_cast<double>(bytes) / kRecords;
}
BENCHMARK_CAPTURE(BM_OpenColumn, idx0, "idx0")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_OpenColumn, idx1, "idx1")->Unit(benchmark::kMillisecond);

// Reference: the same file read in 48 KiB pieces and every record decoded.
void BM_ReadRecordsByHand(benchmark::State &state) {
    KDirectory *cur = nullptr;
    KDirectoryMakeCurrent(&cur);
    const KFile *f = nullptr;
    KDirectoryOpenFileRead(cur, &f, "%s", (F().tmp / "idx0/idx0").c_str());
    // 49152 is 2048 * 24, so a full buffer ends on a record boundary and the next read starts with
    // a whole record.
    std::vector<uint8_t> buf(49152);
    std::vector<KColumnBlobLocator> recs(kRecords);
    for (auto _ : state) {
        size_t n = 0;
        for (uint64_t pos = 0;;) {
            size_t got = 0;
            KFileRead(f, pos, buf.data(), buf.size(), &got);
            if (got == 0) break;
            // The bound keeps the copy from running past the bytes just read. n starts again at 0
            // in each pass, so recs is overwritten and never grows.
            for (size_t i = 0; i + 24 <= got; i += 24) std::memcpy(&recs[n++], &buf[i], 24);
            pos += got;
        }
        benchmark::DoNotOptimize(recs.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kRecords));
    KFileRelease(f);
    KDirectoryRelease(cur);
}
BENCHMARK(BM_ReadRecordsByHand)->Unit(benchmark::kMillisecond);

std::vector<int64_t> RandomRows() {
    // The fixed seed gives the index lookup and its sorted-array reference the same rows in the
    // same order.
    std::mt19937_64 rng(7);
    std::vector<int64_t> rows(1 << 16);
    // The remainder is 0 to 4194303, so adding 1 gives ids 1 to 4194304, all of them inside the
    // column.
    for (int64_t &r : rows) r = 1 + static_cast<int64_t>(rng() % (4 * kRecords));
    return rows;
}

void BM_LocateIdx0Random(benchmark::State &state) {
    const KColumn *col = Open("idx0");
    std::vector<int64_t> rows = RandomRows();
    size_t i = 0;
    KColumnBlobLocator loc{};
    for (auto _ : state) {
        // The mask wraps the index only because the size, 65536, is a power of two: step 65536
        // comes back to entry 0. Another size would need a remainder.
        int64_t id = rows[i++ & (rows.size() - 1)];
        benchmark::DoNotOptimize(KColumnIdxLocateBlob(&col->idx, &loc, id, id + 1));
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    KColumnRelease(col);
}
BENCHMARK(BM_LocateIdx0Random);

// Reference: std::upper_bound over a plain sorted array of the same first ids.
void BM_SortedArrayRandomSearch(benchmark::State &state) {
    std::vector<int64_t> firsts(kRecords);
    for (size_t i = 0; i < kRecords; ++i) firsts[i] = static_cast<int64_t>(1 + 4 * i);
    std::vector<int64_t> rows = RandomRows();
    size_t i = 0;
    for (auto _ : state) {
        int64_t id = rows[i++ & (rows.size() - 1)];
        // This finds the first blob that starts after id, one past the blob that holds it: id 6
        // gives the entry 9 at index 2, while blob 1 holds rows 5 to 8. The search is the cost of
        // interest, so the step back is left out.
        benchmark::DoNotOptimize(std::upper_bound(firsts.begin(), firsts.end(), id));
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_SortedArrayRandomSearch);

// Every row in order: each idx2 block is read once.
void BM_LocateIdx2Sequential(benchmark::State &state) {
    const KColumn *col = Open("idx2");
    // The helper needs the address of the column's own file field, hence the cast. The counter is
    // used before the column is released.
    TestCountingFile *counter = TestCountReads(&const_cast<KColumn *>(col)->idx.idx2.f);
    int64_t id = 1;
    // One past the last row, 4194305, where the scan goes back to row 1.
    const int64_t end = 1 + 4 * static_cast<int64_t>(kRecords);
    KColumnBlobLocator loc{};
    uint64_t scans = 0;
    for (auto _ : state) {
        if (KColumnIdxLocateBlob(&col->idx, &loc, id, id + 1) != 0)
            state.SkipWithError("lookup failed");
        id += 1;
        if (id == end) {
            id = 1;
            ++scans;
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    // Rows looked up so far: whole scans plus the part of the current one. Two scans and id 5 give
    // 2 * 4194304 + 4.
    double rows_scanned = static_cast<double>(scans) * (end - 1) + static_cast<double>(id - 1);
    // A block covers 4 * 1024 = 4096 rows, so 1024 reads over one whole scan of 4194304 rows give
    // 1.0. A higher figure means blocks are being read again.
    state.counters["reads_per_block"] =
        static_cast<double>(counter->reads) / (rows_scanned / (4.0 * kBlockEntries));
    KColumnRelease(col);
}
BENCHMARK(BM_LocateIdx2Sequential);

void BM_BlobRead64K(benchmark::State &state) {
    const KColumn *col = Open("big");
    TestCountingFile *counter = TestCountReads(&const_cast<KColumn *>(col)->df.f);
    std::vector<char> buf(64 * 1024);
    int64_t id = 1;
    for (auto _ : state) {
        const KColumnBlob *blob = nullptr;
        KColumnOpenBlobRead(col, &blob, id);
        uint32_t num = 0;
        KColumnBlobRead(blob, 0, buf.data(), static_cast<uint32_t>(buf.size()), &num, nullptr);
        benchmark::DoNotOptimize(buf.data());
        KColumnBlobRelease(blob);
        id = id == 256 ? 1 : id + 1;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * buf.size()));
    state.counters["reads_per_blob"] =
        static_cast<double>(counter->reads) / static_cast<double>(state.iterations());
    KColumnRelease(col);
}
BENCHMARK(BM_BlobRead64K);

// Reference: 64 KiB reads at the same offsets straight from the file.
void BM_FileRead64K(benchmark::State &state) {
    KDirectory *cur = nullptr;
    KDirectoryMakeCurrent(&cur);
    const KFile *f = nullptr;
    KDirectoryOpenFileRead(cur, &f, "%s", (F().tmp / "big/data").c_str());
    std::vector<char> buf(64 * 1024);
    uint64_t i = 0;
    for (auto _ : state) {
        size_t got = 0;
        // The mask cycles through the 256 blobs, as the id does in BM_BlobRead64K: i = 257 gives 1
        // and so offset 65536.
        KFileRead(f, (i++ & 255) * 64 * 1024, buf.data(), buf.size(), &got);
        benchmark::DoNotOptimize(buf.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * buf.size()));
    KFileRelease(f);
    KDirectoryRelease(cur);
}
BENCHMARK(BM_FileRead64K);

}  // namespace

BENCHMARK_MAIN();
