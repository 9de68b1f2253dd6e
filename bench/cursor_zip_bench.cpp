// Sequential read of a deflate-encoded ("zip_encoding") fixed-length U32
// column of 10^7 rows through a cursor, cell by cell, beside the reference:
// the same blobs read from the column files and their deflate streams
// inflated with zlib directly. Tables of 4,096 rows per blob (16 KiB of
// values, what the sample runs write) and of 32,768 (128 KiB, a blob's fixed
// costs spread over more rows). BM_CursorBesideZlib reads a table both ways
// in turn within each iteration, so that the ratio is taken under one load.
//
// The C allocator is interposed to count allocations (all, and those made
// while reading a row that is not the first of its blob) and the bytes held.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <zlib.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench/alloc_count.h"
#include "db/column.h"
#include "domain/manager.h"
#include "engine/cursor.h"
#include "engine/manager.h"
#include "engine/table.h"
#include "runtime/byte_order.h"
#include "schema/schema.h"
#include "testing/encoded_column_writer.h"
#include "testing/metadata_writer.h"
#include "testing/table_writer.h"
#include "testsupport/temp_dir.h"

namespace {

constexpr int64_t kRows = 10000000;

// Values of the kind a length or position column holds: below 1,000, so
// that deflate has something to gain but no long repeats.
uint32_t Value(int64_t row) {
    static const std::vector<uint32_t> values = [] {
        std::vector<uint32_t> v(size_t(kRows) + 1);
        std::mt19937 gen(15);
        for (uint32_t &x : v) x = gen() % 1000;
        return v;
    }();
    return values[size_t(row)];
}

struct Table {
    TestTempDir tmp;
    uint32_t per_blob;
    uint64_t expected_sum = 0;
    const WEXManager *mgr = nullptr;
    VSchema *schema = nullptr;
    const VTable *tbl = nullptr;
    const KColumn *kcol = nullptr;

    explicit Table(uint32_t per) : per_blob(per) {
        const std::string dir = tmp / "t";
        TestMakeTable(dir);
        TestMakeTree(dir, {"md/"});
        const char text[] =
            "version 1; table t#1 { column U32 v = .v;"
            " physical column < U32 > zip_encoding#1 .v = v; }";
        TestWriteFile(dir + "/md/cur",
                      zav_testing::MetadataFile(2, {{"schema", text, {{"name", "t#1"}}, {}}}));
        TestColumnSpec spec;
        for (int64_t first = 1; first <= kRows; first += per) {
            const int64_t n = std::min<int64_t>(per, kRows - first + 1);
            zav_testing::EncodedRows rows(static_cast<size_t>(n));
            for (int64_t i = 0; i < n; ++i) {
                rows[size_t(i)] = {Value(first + i)};
                expected_sum += Value(first + i);
            }
            const std::vector<uint8_t> bytes = zav_testing::ZipEncodedBlob(rows, 32);
            spec.idx0.push_back(spec.blobs.size());
            spec.blobs.push_back({first, uint32_t(n), std::string(bytes.begin(), bytes.end())});
        }
        TestWriteColumn(dir + "/col/v", spec);
        TestMakeTree(dir + "/col/v", {"md/"});
        TestWriteFile(
            dir + "/col/v/md/cur",
            zav_testing::MetadataFile(
                2, {{"schema", "", {{"type", "U32"}, {"expr", "< U32 > zip_encoding#1"}}, {}}}));
        if (WEXManagerMakeRead(&mgr, nullptr) != 0 || WEXManagerMakeZAVSchema(mgr, &schema) != 0 ||
            WEXManagerOpenTableRead(mgr, &tbl, schema, "%s", dir.c_str()) != 0 ||
            KTableOpenColumnRead(tbl->ktbl, &kcol, "v") != 0)
            std::abort();
    }
    ~Table() {
        KColumnRelease(kcol);
        VTableRelease(tbl);
        VSchemaRelease(schema);
        WEXManagerRelease(mgr);
    }
};

Table &Get(uint32_t per_blob) {
    static std::map<uint32_t, Table *> tables;
    Table *&t = tables[per_blob];
    if (t == nullptr) t = new Table(per_blob);
    return *t;
}

using Clock = std::chrono::steady_clock;

double Nanoseconds(Clock::time_point t0) {
    return std::chrono::duration<double, std::nano>(Clock::now() - t0).count();
}

long MaxRssKiB() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss;
}

// Where the deflate stream of a version 2 envelope starts, or 0.
size_t PayloadOffset(const uint8_t *b, size_t size) {
    if (size < 3 || b[0] < 0x80 || b[0] > 0xBF) return 0;
    uint64_t hdr = 0, pm = 0, at = 0;
    switch ((b[0] >> 4) & 3) {
    case 0:
        hdr = b[1], pm = b[2], at = 3;
        break;
    case 1:
        if (size < 4) return 0;
        hdr = b[1], pm = LoadLE16(b + 2), at = 4;
        break;
    case 2:
        if (size < 6) return 0;
        hdr = b[1], pm = LoadLE32(b + 2), at = 6;
        break;
    default:
        if (size < 9) return 0;
        hdr = LoadLE32(b + 1), pm = LoadLE32(b + 5), at = 9;
        break;
    }
    at += hdr + pm;
    return at < size ? size_t(at) : 0;
}

// The reference: every blob read from the column file and its deflate
// stream inflated into one buffer with one inflater, the values summed.
struct ZlibReader {
    Table &t;
    std::vector<uint8_t> stored;
    std::vector<uint32_t> values;
    z_stream zs{};
    explicit ZlibReader(Table &table) : t(table), values(table.per_blob) { inflateInit2(&zs, -15); }
    ~ZlibReader() { inflateEnd(&zs); }

    // False on a failure, the sum otherwise in *sum.
    bool Pass(uint64_t *sum) {
        *sum = 0;
        for (int64_t first = 1; first <= kRows; first += t.per_blob) {
            const KColumnBlob *kb = nullptr;
            uint32_t none = 0, size = 0, got = 0;
            if (KColumnOpenBlobRead(t.kcol, &kb, first) != 0) return false;
            RC rc = KColumnBlobRead(kb, 0, nullptr, 0, &none, &size);
            stored.resize(size);
            if (rc == 0) rc = KColumnBlobRead(kb, 0, stored.data(), size, &got, nullptr);
            KColumnBlobRelease(kb);
            const size_t at = PayloadOffset(stored.data(), got);
            if (rc != 0 || at == 0) return false;
            const uint32_t n = uint32_t(std::min<int64_t>(t.per_blob, kRows - first + 1));
            inflateReset2(&zs, -15);
            zs.next_in = stored.data() + at;
            zs.avail_in = uInt(got - at);
            zs.next_out = reinterpret_cast<Bytef *>(values.data());
            zs.avail_out = uInt(n * 4);
            if (inflate(&zs, Z_FINISH) != Z_STREAM_END || zs.avail_out != 0) return false;
            for (uint32_t i = 0; i < n; ++i) *sum += values[i];
        }
        return true;
    }
};

// Every cell read through a cursor, its one element summed; counts the
// allocations, those after a blob's first row apart.
template <bool kDirectData>
struct CursorReader {
    Table &t;
    const VCursor *curs = nullptr;
    uint32_t idx = 0;
    size_t allocs = 0, allocs_inside = 0;
    explicit CursorReader(Table &table) : t(table) {
        if (VTableCreateCursorRead(t.tbl, &curs) != 0 || VCursorAddColumn(curs, &idx, "v") != 0 ||
            VCursorOpen(curs) != 0) {
            VCursorRelease(curs);
            curs = nullptr;
        }
    }
    ~CursorReader() { VCursorRelease(curs); }

    bool Pass(uint64_t *sum) {
        *sum = 0;
        if (curs == nullptr) return false;
        const size_t a0 = alloc_count::allocations;
        size_t mark = alloc_count::allocations;
        uint32_t in_blob = 0;  // the row's index in its blob
        for (int64_t row = 1; row <= kRows; ++row) {
            if (in_blob == 0) allocs_inside += alloc_count::allocations - mark;
            uint32_t v = 0;
            if constexpr (kDirectData) {
                uint32_t bits = 0, boff = 0, len = 0;
                const void *base = nullptr;
                if (VCursorCellDataDirect(curs, row, idx, &bits, &base, &boff, &len) != 0 ||
                    len != 1)
                    return false;
                std::memcpy(&v, static_cast<const uint8_t *>(base) + boff / 8, 4);
            } else {
                uint32_t len = 0;
                if (VCursorReadDirect(curs, row, idx, 32, &v, 1, &len) != 0 || len != 1)
                    return false;
            }
            *sum += v;
            if (in_blob == 0) mark = alloc_count::allocations;
            in_blob = in_blob + 1 == t.per_blob ? 0 : in_blob + 1;
        }
        allocs_inside += alloc_count::allocations - mark;
        allocs += alloc_count::allocations - a0;
        return true;
    }
};

void SetNsPerRow(benchmark::State &state, const char *name = "ns_per_row") {
    state.counters[name] =
        benchmark::Counter(double(kRows) * double(state.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_ZlibInflatesThePayloads(benchmark::State &state) {
    Table &t = Get(uint32_t(state.range(0)));
    ZlibReader z(t);
    uint64_t sum = 0;
    for (auto _ : state) {
        if (!z.Pass(&sum) || sum != t.expected_sum) {
            state.SkipWithError("zlib");
            break;
        }
    }
    SetNsPerRow(state);
}

template <bool kDirectData>
void CursorReadsEveryCell(benchmark::State &state) {
    Table &t = Get(uint32_t(state.range(0)));
    CursorReader<kDirectData> c(t);
    // What the run holds beyond the open cursor.
    const long long live_before = alloc_count::live_bytes;
    alloc_count::live_peak = alloc_count::live_bytes;
    uint64_t sum = 0;
    for (auto _ : state) {
        if (!c.Pass(&sum) || sum != t.expected_sum) {
            state.SkipWithError("cursor");
            break;
        }
    }
    const double blobs = double((kRows + t.per_blob - 1) / t.per_blob) * double(state.iterations());
    SetNsPerRow(state);
    state.counters["allocs_per_blob"] = double(c.allocs) / blobs;
    state.counters["allocs_inside_blobs"] = double(c.allocs_inside);
    state.counters["live_peak_KiB"] = double(alloc_count::live_peak - live_before) / 1024;
    state.counters["live_after_KiB"] = double(alloc_count::live_bytes - live_before) / 1024;
    state.counters["max_rss_MiB"] = double(MaxRssKiB()) / 1024;
}

void BM_CursorCellDataDirect(benchmark::State &state) {
    CursorReadsEveryCell<true>(state);
}
void BM_CursorReadDirect(benchmark::State &state) {
    CursorReadsEveryCell<false>(state);
}

// The ratio: each iteration reads the table once each way, alternately, so
// that both see the same load on the machine.
void BM_CursorBesideZlib(benchmark::State &state) {
    Table &t = Get(uint32_t(state.range(0)));
    ZlibReader z(t);
    CursorReader<true> c(t);
    double zlib_ns = 0, cursor_ns = 0;
    uint64_t sum = 0;
    for (auto _ : state) {
        Clock::time_point t0 = Clock::now();
        const bool zlib_ok = z.Pass(&sum) && sum == t.expected_sum;
        zlib_ns += Nanoseconds(t0);
        t0 = Clock::now();
        const bool cursor_ok = c.Pass(&sum) && sum == t.expected_sum;
        cursor_ns += Nanoseconds(t0);
        if (!zlib_ok || !cursor_ok) {
            state.SkipWithError("read");
            break;
        }
    }
    const double rows = double(kRows) * double(state.iterations());
    state.counters["zlib_ns_per_row"] = zlib_ns / rows;
    state.counters["cursor_ns_per_row"] = cursor_ns / rows;
    state.counters["ratio"] = cursor_ns / zlib_ns;
}

BENCHMARK(BM_ZlibInflatesThePayloads)->Arg(4096)->Arg(32768)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CursorCellDataDirect)->Arg(4096)->Arg(32768)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CursorReadDirect)->Arg(4096)->Arg(32768)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CursorBesideZlib)->Arg(4096)->Arg(32768)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
