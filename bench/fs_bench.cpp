// KFileRead of a file in the page cache against the references of the same
// run: `cat` of the whole file to /dev/null and a plain read() loop for
// sequential passes, a pread() loop for random 4 KiB reads.
//
// ZAV_FS_BENCH_MIB sets the file's size in MiB (1024 by default).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "fs/directory.h"
#include "fs/file.h"
#include "fs/sys_dir.h"
#include "testsupport/temp_dir.h"

namespace {

// One file for the whole run in a directory of its own, removed at exit.
struct BenchFile {
    TestTempDir tmp;
    // Initialized from tmp, so it must stay declared after it.
    const std::string dir = tmp.path();
    std::string posix;
    uint64_t size = 0;
    BenchFile() {
        const char *mib = std::getenv("ZAV_FS_BENCH_MIB");
        // The shift turns MiB into bytes: 2 becomes 2097152, and the default 1024 becomes 1 GiB.
        size = (mib != nullptr ? std::strtoull(mib, nullptr, 10) : 1024) << 20;
        posix = dir + "/data";
        int fd = ::open(posix.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        std::vector<char> block(1 << 20);
        // The fixed seed gives the same block in each run; the file is this block repeated.
        std::mt19937_64 random(1);
        for (char &c : block) c = static_cast<char>(random());
        // size is a multiple of 1 MiB, so whole blocks end exactly at it. A failed or short write
        // stops the loop with size unchanged, and BM_KFileReadPass then reports a short pass.
        for (uint64_t done = 0; done < size; done += block.size())
            if (::write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size()))
                break;
        ::close(fd);
        Cat();  // into the page cache
    }
    // system() starts a shell that runs cat, so the time of a pass includes starting processes.
    int Cat() const { return std::system(("cat " + posix + " > /dev/null").c_str()); }
};

BenchFile &File() {
    static BenchFile file;
    return file;
}

// The caller owns the returned file and releases it. The directory is needed just for the open and
// is released before the return. The result is null when the current directory cannot be made.
const KFile *OpenThroughDirectory() {
    KDirectory *cur = nullptr;
    const KFile *f = nullptr;
    if (KDirectoryMakeCurrent(&cur) == 0)
        KDirectoryOpenFileRead(cur, &f, "%s", File().posix.c_str());
    KDirectoryRelease(cur);
    return f;
}

void BM_CatToDevNull(benchmark::State &state) {
    for (auto _ : state) benchmark::DoNotOptimize(File().Cat());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * File().size));
}

void BM_ReadLoopPass(benchmark::State &state) {
    // The benchmark's argument is the buffer size in bytes.
    std::vector<char> buffer(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        // Opened again for each pass, which puts the offset back to 0; BM_KFileReadPass also opens
        // and closes inside the timing.
        int fd = ::open(File().posix.c_str(), O_RDONLY);
        while (::read(fd, buffer.data(), buffer.size()) > 0) {
        }
        ::close(fd);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * File().size));
}

void BM_KFileReadPass(benchmark::State &state) {
    std::vector<char> buffer(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        const KFile *f = OpenThroughDirectory();
        // KFileRead takes an explicit position, so the loop advances pos itself until a read fails
        // or gives 0 bytes.
        uint64_t pos = 0;
        size_t got = 0;
        while (KFileRead(f, pos, buffer.data(), buffer.size(), &got) == 0 && got != 0) pos += got;
        // The read loop ends the same way on an error as at the end of the file; comparing the
        // total tells them apart.
        if (pos != File().size) state.SkipWithError("short pass");
        KFileRelease(f);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * File().size));
}

std::vector<uint64_t> Offsets() {
    std::mt19937_64 random(7);
    // 65536 offsets, matching the 0xffff mask in the loops that use them: index 65536 wraps to 0.
    std::vector<uint64_t> offsets(1 << 16);
    // Picks a whole 4096-byte page, so a read never crosses the file's end. With a 1 MiB file
    // there are 256 pages and the last offset is 1044480. The fixed seed gives both random
    // benchmarks the same sequence.
    for (uint64_t &o : offsets) o = random() % (File().size / 4096) * 4096;
    return offsets;
}

void BM_PreadRandom4K(benchmark::State &state) {
    char buffer[4096];
    std::vector<uint64_t> offsets = Offsets();
    int fd = ::open(File().posix.c_str(), O_RDONLY);
    size_t i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(
            ::pread(fd, buffer, sizeof buffer, static_cast<off_t>(offsets[i++ & 0xffff])));
    ::close(fd);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * sizeof buffer));
}

void BM_KFileReadRandom4K(benchmark::State &state) {
    char buffer[4096];
    std::vector<uint64_t> offsets = Offsets();
    // Opened once outside the loop, unlike the sequential passes, so just the reads are timed.
    const KFile *f = OpenThroughDirectory();
    size_t i = 0, got = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(KFileRead(f, offsets[i++ & 0xffff], buffer, sizeof buffer, &got));
    KFileRelease(f);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * sizeof buffer));
}

}  // namespace

// cat spends its CPU time in a child process, which this process's CPU clock does not show, so
// rates use wall-clock time. The sequential passes below do the same to stay comparable.
BENCHMARK(BM_CatToDevNull)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadLoopPass)->Arg(128 << 10)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KFileReadPass)
    ->Arg(64 << 10)
    ->Arg(256 << 10)
    ->Arg(1 << 20)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PreadRandom4K);
BENCHMARK(BM_KFileReadRandom4K);

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    File();  // made and cached before anything is timed
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
