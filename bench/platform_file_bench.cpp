// File reads through the platform layer against the same reads made with
// read() and pread() directly, over a file in the page cache.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "platform/win_file.h"
#include "platform/win_handle.h"
#include "platform/win_path.h"

namespace {

// Times reads of one shared 64 MiB temporary file through CreateFileW and ReadFile, and the same
// reads through POSIX calls. File() creates the file on first use, and each benchmark opens its
// own handle or descriptor on it before the timed loop starts. The sequential pair rewinds at end
// of file, while the random pair walks one fixed list of offsets, so both sides of a pair ask for
// the same bytes in the same order.
constexpr size_t kFileSize = 64u << 20;

// One file for the whole run, removed at exit.
struct BenchFile {
    std::string posix;
    std::u16string windows;
    BenchFile() {
        char name[] = "/tmp/zav-bench-XXXXXX";
        // mkstemp writes the chosen name over the X characters, so name has to be a writable array
        // and is copied to posix after this call.
        int fd = ::mkstemp(name);
        posix = name;
        std::vector<char> block(1 << 20, 'z');
        // The block is 1 MiB, so a full file takes 64 writes. A short or failed write ends the
        // loop early.
        for (size_t done = 0; done < kFileSize; done += block.size()) {
            if (::write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size()))
                break;
        }
        ::close(fd);
        PlatformPathFromPosix(name, &windows);
    }
    ~BenchFile() { ::unlink(posix.c_str()); }
};

BenchFile &File() {
    // Built by the first benchmark that asks for it and shared by the later ones; the destructor
    // unlinks the path when the program exits.
    static BenchFile file;
    return file;
}

std::vector<uint64_t> Offsets(size_t chunk) {
    std::mt19937_64 random(7);
    std::vector<uint64_t> offsets(4096);
    // Picks a whole chunk slot, then scales it to bytes, so a read does not run past the end of a
    // full file. With 65536-byte chunks there are 1024 slots, and slot 3 gives offset 196608.
    for (uint64_t &o : offsets) o = random() % (kFileSize / chunk) * chunk;
    return offsets;
}

void BM_ReadFileSequential(benchmark::State &state) {
    const size_t chunk = static_cast<size_t>(state.range(0));
    std::vector<char> buffer(chunk);
    HANDLE h = CreateFileW(File().windows.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    for (auto _ : state) {
        DWORD n = 0;
        ReadFile(h, buffer.data(), static_cast<DWORD>(chunk), &n, nullptr);
        // ReadFile reports end of file as success with n at 0. The next iteration then starts
        // again at offset 0; with 4096-byte chunks that comes after 16384 full reads.
        if (n == 0) SetFilePointer(h, 0, nullptr, FILE_BEGIN);
        benchmark::DoNotOptimize(n);
    }
    CloseHandle(h);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * chunk));
}

void BM_ReadLoopSequential(benchmark::State &state) {
    const size_t chunk = static_cast<size_t>(state.range(0));
    std::vector<char> buffer(chunk);
    int fd = ::open(File().posix.c_str(), O_RDONLY);
    for (auto _ : state) {
        ssize_t n = ::read(fd, buffer.data(), chunk);
        if (n == 0) ::lseek(fd, 0, SEEK_SET);
        benchmark::DoNotOptimize(n);
    }
    ::close(fd);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * chunk));
}

void BM_SeekReadFileRandom(benchmark::State &state) {
    const size_t chunk = static_cast<size_t>(state.range(0));
    std::vector<char> buffer(chunk);
    std::vector<uint64_t> offsets = Offsets(chunk);
    HANDLE h = CreateFileW(File().windows.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    size_t i = 0;
    for (auto _ : state) {
        LARGE_INTEGER to;
        // The index wraps at the length of the list, so the same 4096 offsets repeat however many
        // iterations run.
        to.QuadPart = static_cast<LONGLONG>(offsets[i++ % offsets.size()]);
        SetFilePointerEx(h, to, nullptr, FILE_BEGIN);
        DWORD n = 0;
        ReadFile(h, buffer.data(), static_cast<DWORD>(chunk), &n, nullptr);
        benchmark::DoNotOptimize(n);
    }
    CloseHandle(h);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * chunk));
}

void BM_PreadLoopRandom(benchmark::State &state) {
    const size_t chunk = static_cast<size_t>(state.range(0));
    std::vector<char> buffer(chunk);
    std::vector<uint64_t> offsets = Offsets(chunk);
    int fd = ::open(File().posix.c_str(), O_RDONLY);
    size_t i = 0;
    for (auto _ : state) {
        // pread takes the offset as an argument, so one call here stands against a seek and a read
        // in the benchmark above.
        ssize_t n =
            ::pread(fd, buffer.data(), chunk, static_cast<off_t>(offsets[i++ % offsets.size()]));
        benchmark::DoNotOptimize(n);
    }
    ::close(fd);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * chunk));
}

}  // namespace

BENCHMARK(BM_ReadFileSequential)->Arg(4096)->Arg(65536);
BENCHMARK(BM_ReadLoopSequential)->Arg(4096)->Arg(65536);
BENCHMARK(BM_SeekReadFileRandom)->Arg(4096)->Arg(65536);
BENCHMARK(BM_PreadLoopRandom)->Arg(4096)->Arg(65536);

BENCHMARK_MAIN();
