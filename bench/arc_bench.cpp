// Archives: parsing a tar archive of 100,000 members against `tar -tf` of the
// same archive (with the heap each entry costs), the resident memory of
// parsing one 1 GiB member, reading a member through KArcFile against
// reading the same bytes from the plain file, and path lookups in a table of
// contents of 100,000 entries.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "fs/arc_dir.h"
#include "fs/directory.h"
#include "fs/file.h"
#include "fs/sys_dir.h"
#include "fs/tar_parser.h"
#include "fs/toc.h"
#include "testsupport/temp_dir.h"

namespace {

// Builds three archives once, in a shared Fixture, and measures listing, memory growth, sequential
// reads and path lookups on them. Each benchmark calls Get() before its timed loop, so the first
// one to run pays for the setup outside its timing. Open() turns an archive path into a root
// directory that the calling benchmark must release. A failed shell command, archive open, short
// read or lookup aborts the program.
constexpr int kMembers = 100000;
constexpr size_t kBigRead = 64 << 20;

// One temporary directory with the archives, made once for the whole run.
struct Fixture {
    TestTempDir tmp;
    // Reads tmp, so tmp must stay declared above it: members are initialized in declaration order.
    const std::string dir = tmp.path();
    std::string many;  // 100,000 members, written by GNU tar
    std::string huge;  // one member of 1 GiB, its data a hole on disk
    std::string big;   // one member of 64 MiB
    std::vector<std::string> names;
    KDirectory *cwd = nullptr;

    Fixture() {
        KDirectoryMakeCurrent(&cwd);
        std::mt19937 rng(7);
        std::filesystem::create_directories(dir + "/src");
        for (int i = 0; i < kMembers; ++i) {
            // Member 1234 goes into d234, and each directory ends up with 200 files. The first 500
            // rounds meet each directory once, so it exists before its first file is written.
            std::string sub = "d" + std::to_string(i % 500);
            if (i < 500) std::filesystem::create_directories(dir + "/src/" + sub);
            std::string name = sub + "/member_file_" + std::to_string(i);
            // Sizes run from 0 to 2047 bytes, at most four 512-byte blocks. The temporary stream
            // closes at the end of the statement, before tar reads the file.
            std::ofstream(dir + "/src/" + name) << std::string(rng() % 2048, 'x');
            names.push_back(name);
        }
        many = dir + "/many.tar";
        Run("tar -C " + dir + "/src -cf " + many + " .");
        std::filesystem::remove_all(dir + "/src");

        // A header written here: tar would have to read the whole gigabyte.
        huge = dir + "/huge.tar";
        std::string header(512, '\0');
        std::memcpy(&header[0], "huge", 4);
        std::memcpy(&header[100], "0000644", 7);
        // Eleven octal digits and a NUL fill the 12-byte size field: 1 GiB is 8 to the 10th,
        // written 10000000000.
        std::snprintf(&header[124], 12, "%011llo", 1ull << 30);
        std::memcpy(&header[136], "00000000000", 11);
        header[156] = '0';
        std::memcpy(&header[257], "ustar  ", 8);
        // The tar checksum adds up the header with its own field taken as eight spaces, so this
        // must follow the other fields and precede the sum.
        std::memset(&header[148], ' ', 8);
        unsigned sum = 0;
        for (unsigned char c : header) sum += c;
        std::snprintf(&header[148], 8, "%06o", sum);
        std::ofstream(huge, std::ios::binary).write(header.data(), 512);
        // Header, data and the two zero blocks that end a tar archive. The data length is a
        // multiple of 512, so it needs no padding.
        std::filesystem::resize_file(huge, 512 + (1ull << 30) + 1024);

        big = dir + "/big.tar";
        Run("head -c " + std::to_string(kBigRead) + " /dev/urandom > " + dir +
            "/bigmember && tar -C " + dir + " -cf " + big + " bigmember");
    }
    ~Fixture() { KDirectoryRelease(cwd); }
    static void Run(const std::string &cmd) {
        if (std::system(cmd.c_str()) != 0) std::abort();
    }
    const KDirectory *Open(const std::string &path) const {
        const KDirectory *root = nullptr;
        if (KArcDirOpen(cwd, &root, false, path.c_str(), ktocArchiveFile, KTocParseTar, nullptr,
                        nullptr) != 0)
            std::abort();
        return root;
    }
};

Fixture &Get() {
    static Fixture f;
    return f;
}

void BM_TarListReference(benchmark::State &state) {
    Fixture &f = Get();
    std::string cmd = "tar -tf " + f.many + " > /dev/null";
    for (auto _ : state) Fixture::Run(cmd);
    state.SetItemsProcessed(state.iterations() * kMembers);
}
// The work happens in a child process, whose CPU time is not counted for this thread, so wall time
// is the figure to compare.
BENCHMARK(BM_TarListReference)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ParseTar(benchmark::State &state) {
    Fixture &f = Get();
    size_t heap = 0;
    for (auto _ : state) {
        // The difference is taken while the root is still open, so it counts what the parsed tree
        // keeps. The last iteration's value is the one reported.
        size_t before = mallinfo2().uordblks;
        const KDirectory *root = f.Open(f.many);
        heap = mallinfo2().uordblks - before;
        KDirectoryRelease(root);
    }
    state.SetItemsProcessed(state.iterations() * kMembers);
    // Members plus their 500 directories.
    state.counters["heap_per_entry"] = static_cast<double>(heap) / (kMembers + 500);
}
BENCHMARK(BM_ParseTar)->Unit(benchmark::kMillisecond)->UseRealTime();

// On Linux ru_maxrss is in KiB and is a high-water mark: it also covers the fixture setup and
// benchmarks that ran earlier.
long MaxRssKiB() {
    struct rusage u;
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

long RssKiB() {
    long pages = 0, resident = 0;
    FILE *f = std::fopen("/proc/self/statm", "r");
    if (f != nullptr) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    // The second field of statm counts resident pages, taken here as 4 KiB each: 2,560 pages give
    // 10,240. A failed open or scan gives 0.
    return resident * 4;
}

void BM_ParseOneGiBMember(benchmark::State &state) {
    Fixture &f = Get();
    long grown = 0;
    for (auto _ : state) {
        long before = RssKiB();
        const KDirectory *root = f.Open(f.huge);
        grown = RssKiB() - before;
        uint64_t size = 0;
        KDirectoryFileSize(root, &size, "huge");
        if (size != 1ull << 30) std::abort();
        KDirectoryRelease(root);
    }
    state.counters["rss_growth_KiB"] = static_cast<double>(grown);
    state.counters["max_rss_KiB"] = static_cast<double>(MaxRssKiB());
}
BENCHMARK(BM_ParseOneGiBMember)->Unit(benchmark::kMicrosecond);

// base is where the member's data starts in file, so both callers read the same 64 MiB, in 64
// calls of 1 MiB. n restarts at zero for each call, and anything but a full buffer aborts.
void ReadLoop(benchmark::State &state, const KFile *file, uint64_t base) {
    std::vector<char> buffer(1 << 20);
    for (auto _ : state) {
        for (uint64_t pos = 0; pos < kBigRead; pos += buffer.size()) {
            size_t n = 0;
            KFileRead(file, base + pos, buffer.data(), buffer.size(), &n);
            if (n != buffer.size()) std::abort();
        }
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(state.iterations() * kBigRead);
}

void BM_ReadPlainFile(benchmark::State &state) {
    Fixture &f = Get();
    const KFile *file = nullptr;
    if (KDirectoryOpenFileRead(f.cwd, &file, "%s", f.big.c_str()) != 0) std::abort();
    // Skips the member's 512-byte tar header to reach the data that the archive file shows at
    // offset 0.
    ReadLoop(state, file, 512);
    KFileRelease(file);
}
BENCHMARK(BM_ReadPlainFile)->Unit(benchmark::kMillisecond);

void BM_ReadArcFile(benchmark::State &state) {
    Fixture &f = Get();
    const KDirectory *root = f.Open(f.big);
    const KFile *file = nullptr;
    if (KDirectoryOpenFileRead(root, &file, "bigmember") != 0) std::abort();
    ReadLoop(state, file, 0);
    KFileRelease(file);
    KDirectoryRelease(root);
}
BENCHMARK(BM_ReadArcFile)->Unit(benchmark::kMillisecond);

void BM_MillionLookups(benchmark::State &state) {
    Fixture &f = Get();
    const KDirectory *root = f.Open(f.many);
    const KArcDir *arc = nullptr;
    KArcDirCast(root, &arc);
    const KToc *toc = nullptr;
    KArcDirGetToc(arc, &toc);
    std::vector<size_t> order(1000000);
    std::mt19937 rng(11);
    for (size_t &o : order) o = rng() % f.names.size();
    for (auto _ : state) {
        for (size_t o : order) {
            const std::string &p = f.names[o];
            const KTocEntry *e = nullptr;
            KTocEntryType type = 0;
            const char *rest = nullptr;
            if (KTocResolvePath(toc, &e, p.data(), p.size(), &type, &rest) != 0) std::abort();
            benchmark::DoNotOptimize(e);
        }
    }
    state.SetItemsProcessed(state.iterations() * order.size());
    // arc holds a reference besides the one in root, so both are released. toc is only borrowed
    // from arc and must not be used after this.
    KDirectoryRelease(&arc->dad);
    KDirectoryRelease(root);
}
BENCHMARK(BM_MillionLookups)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
