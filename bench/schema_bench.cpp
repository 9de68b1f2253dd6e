// Schema text parsing and type resolution, each beside a reference doing the
// floor of the same work in the same run: scanning the same text into
// tokens, and formatting the same type text.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "runtime/token.h"
#include "schema/schema.h"

namespace {

// Declarations as a stored table's schema holds them.
const std::string &Text() {
    static const std::string text = [] {
        std::string t = "version 1;\n";
        for (int i = 0; i < 2000; ++i) {
            std::string n = std::to_string(i);
            t += "typedef U8 ns:sub:type_" + n + "[" + std::to_string(i % 7 + 1) + "];\n";
            t += "const U32 limit_" + n + " = " + std::to_string(i * 37) + ";\n";
            if (i % 10 == 0) t += "typeset set_" + n + " { U8, U16, ns:sub:type_" + n + ", I32 };\n";
            if (i % 10 == 5) t += "fmtdef fmt_" + n + ";\nalias ns:sub:type_" + n + " alias_" + n + ";\n";
        }
        return t;
    }();
    return text;
}

VSchema *Root() {
    static VSchema *root = [] {
        VSchema *r = nullptr;
        VSchemaMakeIntrinsic(&r);
        return r;
    }();
    return root;
}

void BM_ParseDeclarations(benchmark::State &state) {
    const std::string &text = Text();
    for (auto _ : state) {
        VSchema *s;
        VSchemaMake(&s, Root());
        RC rc = VSchemaParseText(s, "bench", text.data(), text.size());
        benchmark::DoNotOptimize(rc);
        VSchemaRelease(s);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseDeclarations);

void BM_ReferenceScanTokens(benchmark::State &state) {
    const std::string &text = Text();
    for (auto _ : state) {
        TokenText txt{};
        StringInit(&txt.str, text.data(), static_cast<uint32_t>(text.size()), static_cast<uint32_t>(text.size()));
        TokenSource src{&txt, txt.str, 1};
        Token t;
        uint64_t count = 0;
        while (TokenScan(TokenModeStandard, &src, &t)->id != tokEnd) ++count;
        benchmark::DoNotOptimize(count);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReferenceScanTokens);

void BM_ResolveType(benchmark::State &state) {
    VSchema *s;
    VSchemaMake(&s, Root());
    for (auto _ : state) {
        VTypedecl td;
        RC rc = VSchemaResolveTypedecl(s, &td, "%s[%u]", "U8", 4u);
        benchmark::DoNotOptimize(rc);
        benchmark::DoNotOptimize(td);
    }
    VSchemaRelease(s);
}
BENCHMARK(BM_ResolveType);

void BM_ReferenceFormatType(benchmark::State &state) {
    for (auto _ : state) {
        char text[256];
        int n = std::snprintf(text, sizeof text, "%s[%u]", "U8", 4u);
        benchmark::DoNotOptimize(n);
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(BM_ReferenceFormatType);

}  // namespace

BENCHMARK_MAIN();
