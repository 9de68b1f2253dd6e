// The linker's lookup of one extern function: the first, which searches the
// libraries (here the program itself) and enters the record, beside the
// cached one, which the linker's scopes answer.
#include <benchmark/benchmark.h>

#include <cstring>

#include "fs/dyld.h"
#include "platform/export.h"
#include "schema/linker.h"
#include "schema/schema.h"

// VLinkerFindFactory is timed on a table that lacks the function's record and on one that already
// has it. Setup parses the declaration once and keeps the parent linker and the library set; each
// benchmark then makes its own VLinker on top of that linker, so the parent can serve both. This
// exported function is what the search has to find: ns:bench_factory in the schema text stands for
// the symbol ns_bench_factory, so both names must change together.
ZAV_EXPORT RC ns_bench_factory(VFactoryDescriptor *desc) {
    desc->interface_version = 0x01000000;
    return 0;
}

namespace {

struct Setup {
    VSchema *root = nullptr;
    VSchema *schema = nullptr;
    VLinker *linker = nullptr;
    KDlset *libs = nullptr;
    // Stays null when any step of Setup fails; the benchmarks test it before they use the other
    // fields.
    const VSchemaFunction *decl = nullptr;

    Setup() {
        static const char text[] = "extern function U8 ns:bench_factory#1(U8 a);";
        uint32_t type;
        // The order matters: the schema is made on root and the library set comes from the linker.
        // The first failure ends the chain.
        if (VSchemaMakeIntrinsic(&root) != 0 || VSchemaMake(&schema, root) != 0 ||
            VSchemaParseText(schema, "bench", text, std::strlen(text)) != 0 ||
            VLinkerMakeIntrinsic(&linker, nullptr, 0) != 0 || VLinkerOpenDlset(linker, &libs) != 0)
            return;
        decl = static_cast<const VSchemaFunction *>(
            VSchemaFind(schema, nullptr, &type, "ns:bench_factory", "bench", true));
    }
};

Setup &Get() {
    static Setup s;
    return s;
}

void BM_FirstLookup(benchmark::State &state) {
    Setup &s = Get();
    if (s.decl == nullptr) return state.SkipWithError("setup failed");
    for (auto _ : state) {
        state.PauseTiming();
        VLinker *table = nullptr;
        // A new table for each iteration, since a second lookup in the same one would take the
        // cached path. Making and releasing it happens with the timer paused.
        VLinkerMake(&table, s.linker, s.linker->loader);
        state.ResumeTiming();
        VFactoryDescriptor d;
        if (VLinkerFindFactory(table, s.libs, &d, s.decl, nullptr) != 0)
            state.SkipWithError("lookup failed");
        state.PauseTiming();
        VLinkerRelease(table);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_FirstLookup);

void BM_CachedLookup(benchmark::State &state) {
    Setup &s = Get();
    if (s.decl == nullptr) return state.SkipWithError("setup failed");
    VLinker *table = nullptr;
    VLinkerMake(&table, s.linker, s.linker->loader);
    VFactoryDescriptor d;
    // Enters the record before the loop, so each timed lookup finds it.
    if (VLinkerFindFactory(table, s.libs, &d, s.decl, nullptr) != 0)
        state.SkipWithError("lookup failed");
    for (auto _ : state) {
        RC rc = VLinkerFindFactory(table, s.libs, &d, s.decl, nullptr);
        benchmark::DoNotOptimize(rc);
    }
    VLinkerRelease(table);
}
BENCHMARK(BM_CachedLookup);

}  // namespace

BENCHMARK_MAIN();
