// The dump of a run's default columns to /dev/null, against (a) reading the
// same cells alone (the same blobs read and inflated the same way, through
// the same columns) and (b) reading them and printing the same text with a
// C library call per value and prefix into a FILE* of 64 KiB. The dump also
// counts its writes and the smallest of them but the last.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "domain/manager.h"
#include "runtime/writer.h"
#include "testing/sample_run.h"
#include "tool/dump.h"
#include "tool/dump_out.h"

namespace {

// Also the number of items credited to each iteration, so the item rates of the three timed
// benchmarks are spots per second and compare directly.
constexpr uint32_t kSpots = 1000000;

const std::string &RunDir() {
    // The sample run is written inside the initializer, so only the first caller pays for it and
    // later benchmarks read the same files. The process id in the name keeps two running
    // benchmarks apart.
    static const std::string dir = [] {
        const std::string d = (std::filesystem::temp_directory_path() /
                               ("zav-dump-bench-" + std::to_string(getpid())))
                                  .string();
        zav_testing::SampleRunOptions options;
        options.spots = kSpots;
        zav_testing::WriteSampleRun(d, options);
        std::atexit([] { std::filesystem::remove_all(RunDir()); });
        return d;
    }();
    return dir;
}

// Writer callback over a descriptor, whose address comes in as data. A short write still returns 0
// and shows only in num_writ; a failed one reports no bytes and a nonzero code.
auto FdWrite(void *data, const char *buffer, size_t bytes, size_t *num_writ) -> RC {
    const ssize_t n = write(*static_cast<int *>(data), buffer, bytes);
    *num_writ = n < 0 ? 0 : static_cast<size_t>(n);
    return n < 0 ? RC(rcApp, rcLog, rcWriting, rcTransfer, rcUnknown) : 0;
}

// The dump's writes: how many, and the smallest but the last of a dump.
struct WriteSizes {
    int fd;
    uint64_t count = 0;
    size_t last = 0;
    size_t smallest = SIZE_MAX;
};

// Each call judges the size of the write before it, so the last write of a dump is never compared.
// Writes of 65536, 65536 and 100 bytes leave smallest at 65536; a dump with a single write leaves
// it at SIZE_MAX.
auto CountingWrite(void *data, const char *buffer, size_t bytes, size_t *num_writ) -> RC {
    auto *w = static_cast<WriteSizes *>(data);
    // The count test also keeps out the last size of the previous dump, which is still in last
    // when BM_Dump sets count back to 0.
    if (w->count != 0 && w->last < w->smallest) w->smallest = w->last;
    ++w->count;
    w->last = bytes;
    return FdWrite(&w->fd, buffer, bytes, num_writ);
}

// The run opened with its default columns, as the dump opens them.
struct Opened {
    const ZAVMgr *mgr = nullptr;
    const VDatatypes *dt = nullptr;
    const ZAVTable *tbl = nullptr;
    Tree tree{};
    std::vector<DumpColumn> cols;
    uint32_t max_id = 0;

    explicit Opened(const std::string &dir) {
        ZAVMgrMakeRead(&mgr);
        ZAVMgrOpenDatatypesRead(mgr, &dt);
        ZAVMgrOpenTableRead(mgr, &tbl, "%s", dir.c_str());
        DumpTypePrintersMake(&tree, dt);
        DumpParams p{};
        DumpDefaultColumns(tbl, &p);
        for (uint32_t i = 0; i < p.column_count; ++i) {
            DumpColumn c{};
            // Only columns that open are kept, so the destructor whacks just those.
            if (DumpColumnOpen(&tree, p.columns[i], tbl, &c) == 0) cols.push_back(c);
        }
        ZAVTableMaxSpotId(tbl, &max_id);
    }
    // Undone in the reverse order of opening: the columns came from the tree and the table, and
    // the table and datatypes came from the manager, which goes last.
    ~Opened() {
        for (DumpColumn &c : cols) DumpColumnWhack(&c);
        DumpTypePrintersWhack(&tree);
        ZAVTableRelease(tbl);
        VDatatypesRelease(dt);
        ZAVMgrRelease(mgr);
    }
};

// Indexed by the stored byte, so the order of the names is part of the output. The limit of 6 in
// NaivePrint has to change with the length of this table.
const char *const kPlatforms[] = {"ZAV_PLATFORM_UNDEFINED",         "ZAV_PLATFORM_454",
                                  "ZAV_PLATFORM_ILLUMINA",          "ZAV_PLATFORM_ABSOLID",
                                  "ZAV_PLATFORM_COMPLETE_GENOMICS", "ZAV_PLATFORM_HELICOS"};
// The index is a set of bits: 1 for biological, 2 for forward, 4 for reverse. Value 5 is 4 + 1 and
// gives the biological, reverse name.
const char *const kReadTypes[] = {"ZAV_READ_TYPE_TECHNICAL",
                                  "ZAV_READ_TYPE_BIOLOGICAL",
                                  "ZAV_READ_TYPE_TECHNICAL|ZAV_READ_TYPE_FORWARD",
                                  "ZAV_READ_TYPE_BIOLOGICAL|ZAV_READ_TYPE_FORWARD",
                                  "ZAV_READ_TYPE_TECHNICAL|ZAV_READ_TYPE_REVERSE",
                                  "ZAV_READ_TYPE_BIOLOGICAL|ZAV_READ_TYPE_REVERSE"};
const char *const kFilters[] = {"ZAV_READ_FILTER_PASS", "ZAV_READ_FILTER_REJECT",
                                "ZAV_READ_FILTER_CRITERIA", "ZAV_READ_FILTER_REDACTED"};

// The naive printer of the values of one element group: a call per value.
void NaivePrint(FILE *f, DumpPrinter print, const uint8_t *p, uint64_t bits) {
    if (print == PrintText) {
        for (uint64_t i = 0; i < bits / 8; ++i) {
            if (p[i] >= 0x20 && p[i] <= 0x7e) {
                std::fprintf(f, "%c", p[i]);
            } else {
                // The width pads with a space, not a zero: byte 10 comes out as a backslash, x, a
                // space and a.
                std::fprintf(f, "\\x%2x", p[i]);
            }
        }
    } else if (print == PrintU8) {
        for (uint64_t i = 0; i < bits / 8; ++i) std::fprintf(f, "%s%u", i ? "," : "", p[i]);
    } else if (print == PrintU16) {
        for (uint64_t i = 0; i < bits / 16; ++i) {
            uint16_t v;
            // Copied out because a cell is a plain byte pointer with no promise of two-byte
            // alignment.
            std::memcpy(&v, p + 2 * i, 2);
            std::fprintf(f, "%s%u", i ? "," : "", v);
        }
    } else if (print == PrintPlatform) {
        // Tested before p[0] is touched, so an empty cell prints (null) and nothing is read from
        // it.
        if (bits != 8) {
            std::fprintf(f, "(null)");
        } else if (p[0] < 6) {
            std::fprintf(f, "%s", kPlatforms[p[0]]);
        } else {
            std::fprintf(f, "%u", p[0]);
        }
    } else if (print == PrintReadType || print == PrintReadFilter) {
        const bool types = print == PrintReadType;
        for (uint64_t i = 0; i < bits / 8; ++i) {
            // Values past the end of the table are printed as numbers, so 6 as a read type or 4 as
            // a filter never indexes out of range.
            if (p[i] < (types ? 6 : 4)) {
                std::fprintf(f, "%s%s", i ? "," : "", types ? kReadTypes[p[i]] : kFilters[p[i]]);
            } else {
                std::fprintf(f, "%s%u", i ? "," : "", p[i]);
            }
        }
    } else {
        std::abort();  // the sample run's defaults use no other printer
    }
}

// With a null f this only reads, which lets both references share one loop and differ by the
// printing alone. Rows are the outer loop, so the text comes out row by row. The sum of bits gives
// the caller a result that depends on every read.
uint64_t ReadAll(const Opened &o, FILE *f) {
    uint64_t total = 0;
    for (uint32_t row = 1; row <= o.max_id; ++row) {
        for (const DumpColumn &c : o.cols) {
            const void *base = nullptr;
            uint64_t boff = 0, bits = 0;
            // A failed read ends the process, since a time measured over missing cells would mean
            // nothing.
            if (ZAVColumnRead(c.col, row, &base, &boff, &bits) != 0) std::abort();
            total += bits;
            if (f == nullptr) continue;
            std::fprintf(f, "%u. %s: ", row, c.name);
            const auto *cell = static_cast<const uint8_t *>(base);
            if (c.td.dim == 1) {
                NaivePrint(f, c.print, cell, bits);
            } else {
                // A column of more than one dimension is cut into groups of elem_bits: a cell of
                // 128 bits with elem_bits 64 gives two groups, printed as {a},{b}.
                const uint64_t n = bits / c.elem_bits;
                for (uint64_t k = 0; k < n; ++k) {
                    // From the second group on, the separator closes the group before it and opens
                    // the next; the last brace is added after the loop.
                    std::fprintf(f, k == 0 ? "{" : "},{");
                    NaivePrint(f, c.print, cell + k * c.elem_bits / 8, c.elem_bits);
                }
                std::fprintf(f, "}");
            }
            std::fprintf(f, "\n");
        }
    }
    return total;
}

void BM_Dump(benchmark::State &state) {
    const std::string &dir = RunDir();
    WriteSizes w{open("/dev/null", O_WRONLY)};
    OutWriterSet(CountingWrite, &w);
    DumpParams p{};
    p.table = dir.c_str();
    size_t smallest = SIZE_MAX;
    uint64_t writes = 0;
    for (auto _ : state) {
        w.count = 0;
        w.smallest = SIZE_MAX;
        if (DumpRun(&p) != 0) state.SkipWithError("dump failed");
        // The minimum is kept over all iterations, while the number of writes is that of the last
        // dump.
        if (w.smallest < smallest) smallest = w.smallest;
        writes = w.count;
    }
    // w is a local, so the writer must let go of it before the function returns and before its
    // descriptor is closed.
    OutWriterSet(nullptr, nullptr);
    close(w.fd);
    state.SetItemsProcessed(state.iterations() * kSpots);
    state.counters["writes"] = static_cast<double>(writes);
    state.counters["smallest_but_last"] = static_cast<double>(smallest);
}

void BM_ReadCellsAlone(benchmark::State &state) {
    const std::string &dir = RunDir();
    for (auto _ : state) {
        // Opened inside the timed loop because DumpRun is given only a path and does its own
        // opening; both sides then pay for it.
        Opened o(dir);
        benchmark::DoNotOptimize(ReadAll(o, nullptr));
    }
    state.SetItemsProcessed(state.iterations() * kSpots);
}

void BM_ReadCellsAndNaivePrintf(benchmark::State &state) {
    const std::string &dir = RunDir();
    for (auto _ : state) {
        FILE *f = std::fopen("/dev/null", "w");
        // The stream uses this buffer until fclose, so it must outlive f. It has to be set before
        // the first output to the stream.
        static char buffer[64 * 1024];
        setvbuf(f, buffer, _IOFBF, sizeof buffer);
        Opened o(dir);
        benchmark::DoNotOptimize(ReadAll(o, f));
        std::fclose(f);
    }
    state.SetItemsProcessed(state.iterations() * kSpots);
}

// The naive text equals the dump's, checked once on the first 20000 rows'
// worth by comparing whole outputs of a small run.
void BM_CheckSameText(benchmark::State &state) {
    const std::string d = (std::filesystem::temp_directory_path() /
                           ("zav-dump-bench-check-" + std::to_string(getpid())))
                              .string();
    zav_testing::SampleRunOptions options;
    options.spots = 20000;
    zav_testing::WriteSampleRun(d, options);
    const std::string a = d + ".dump", b = d + ".naive";
    for (auto _ : state) {
        int fd = open(a.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        OutWriterSet(FdWrite, &fd);
        DumpParams p{};
        p.table = d.c_str();
        DumpRun(&p);
        close(fd);
        FILE *f = std::fopen(b.c_str(), "w");
        {
            Opened o(d);
            ReadAll(o, f);
        }
        std::fclose(f);
    }
    auto slurp = [](const std::string &path) {
        std::string s;
        FILE *f = std::fopen(path.c_str(), "rb");
        char buf[65536];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
        std::fclose(f);
        return s;
    };
    const std::string x = slurp(a), y = slurp(b);
    // Two empty files would compare equal, so an empty dump counts as a failure too.
    if (x != y || x.empty()) state.SkipWithError("the naive text differs from the dump's");
    state.counters["bytes"] = static_cast<double>(x.size());
    std::filesystem::remove_all(d);
    std::filesystem::remove(a);
    std::filesystem::remove(b);
}

}  // namespace

// Registered first, so by default it runs before the timed benchmarks and a difference in the text
// shows up ahead of their figures.
BENCHMARK(BM_CheckSameText)->Iterations(1)->Unit(benchmark::kMillisecond);
// Each iteration goes through all million spots, so a small fixed count replaces the library's own
// search for one.
BENCHMARK(BM_Dump)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ReadCellsAlone)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ReadCellsAndNaivePrintf)->Unit(benchmark::kMillisecond)->Iterations(3);

BENCHMARK_MAIN();
