// A log call whose level filters it out, against an empty call through a
// function pointer; and a written line for scale.
#include <benchmark/benchmark.h>

#include "runtime/log.h"
#include "runtime/writer.h"

namespace {

// Counts the calls that reach CountingWriter, which claims all bytes as written and outputs
// nothing, so no I/O is timed. Setup installs that writer before a loop starts; BM_LogFilteredOut
// then requires a count of 0, while BM_LogWritten reports it.
size_t writer_calls = 0;

RC CountingWriter(void *, const char *, size_t bytes, size_t *num_writ) {
    ++writer_calls;
    *num_writ = bytes;
    return 0;
}

const RC kRc = RC(rcDB, rcColumn, rcOpening, rcFile, rcNotFound);

void Setup() {
    AppOutputInit("/usr/bin/zav-dump", 0x02000002u);
    LogAppWriterSet(CountingWriter, nullptr);
    // A benchmark function can run several times with different iteration counts, so each run
    // starts from zero.
    writer_calls = 0;
}

__attribute__((noinline)) RC Empty(LogLevel level, RC rc, const char *message, const char *format,
                                   ...) {
    // Forces the arguments to be really passed, although the function ignores them.
    benchmark::DoNotOptimize(level);
    benchmark::DoNotOptimize(rc);
    benchmark::DoNotOptimize(message);
    benchmark::DoNotOptimize(format);
    return 0;
}
// The volatile pointer is loaded for each call, so the compiler cannot turn it into a direct call
// to Empty.
auto(*volatile empty_call)(LogLevel, RC, const char *, const char *, ...) -> RC = Empty;

void BM_EmptyVariadicCall(benchmark::State &state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(empty_call(LogLevelInfo, kRc, "m $(col)", "col=%s", "READ"));
}
BENCHMARK(BM_EmptyVariadicCall);

void BM_LogFilteredOut(benchmark::State &state) {
    Setup();
    for (auto _ : state)
        benchmark::DoNotOptimize(
            LogAppRcArgs(LogLevelInfo, kRc, "failed to open column '$(col)'", "col=%s", "READ"));
    if (writer_calls != 0) state.SkipWithError("a filtered message reached the writer");
}
BENCHMARK(BM_LogFilteredOut);

void BM_LogWritten(benchmark::State &state) {
    Setup();
    for (auto _ : state)
        benchmark::DoNotOptimize(
            LogAppRcArgs(LogLevelErr, kRc, "failed to open column '$(col)'", "col=%s", "READ"));
    state.counters["lines"] = static_cast<double>(writer_calls);
}
BENCHMARK(BM_LogWritten);

}  // namespace

BENCHMARK_MAIN();
