// The embedded domain schema is parsed in full at every manager make and
// table open: a child schema made and the whole text parsed into it, beside
// a pass that only scans the same bytes into tokens.
#include <benchmark/benchmark.h>

#include "domain/zav_schema_text.h"
#include "runtime/token.h"
#include "schema/schema.h"

namespace {

VSchema *Root() {
    static VSchema *root = [] {
        VSchema *r = nullptr;
        VSchemaMakeIntrinsic(&r);
        return r;
    }();
    return root;
}

void BM_DomainSchemaParse(benchmark::State &state) {
    for (auto _ : state) {
        VSchema *s = nullptr;
        VSchemaMake(&s, Root());
        RC rc = VSchemaParseText(s, "zav-schema", ZAVSchemaText, ZAVSchemaTextSize);
        if (rc != 0) state.SkipWithError("the domain schema does not parse");
        VSchemaRelease(s);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * ZAVSchemaTextSize));
}
BENCHMARK(BM_DomainSchemaParse)->Unit(benchmark::kMillisecond);

void BM_ReferenceScanDomainSchema(benchmark::State &state) {
    for (auto _ : state) {
        TokenText txt{};
        StringInit(&txt.str, ZAVSchemaText, ZAVSchemaTextSize, ZAVSchemaTextSize);
        TokenSource src{&txt, txt.str, 1};
        Token t;
        uint64_t count = 0;
        while (TokenScan(TokenModeStandard, &src, &t)->id != tokEnd) ++count;
        benchmark::DoNotOptimize(count);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * ZAVSchemaTextSize));
}
BENCHMARK(BM_ReferenceScanDomainSchema)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
