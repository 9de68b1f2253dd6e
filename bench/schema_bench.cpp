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
            if (i % 10 == 0)
                t += "typeset set_" + n + " { U8, U16, ns:sub:type_" + n + ", I32 };\n";
            if (i % 10 == 5)
                t += "fmtdef fmt_" + n + ";\nalias ns:sub:type_" + n + " alias_" + n + ";\n";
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
        StringInit(&txt.str, text.data(), static_cast<uint32_t>(text.size()),
                   static_cast<uint32_t>(text.size()));
        TokenSource src{&txt, txt.str, 1};
        Token t;
        uint64_t count = 0;
        while (TokenScan(TokenModeStandard, &src, &t)->id != tokEnd) ++count;
        benchmark::DoNotOptimize(count);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReferenceScanTokens);

// Tables as a domain schema holds them: a chain of three base tables, each
// inheriting the one before and leaving a name virtual, and leaf tables
// naming all three as parents, providing one virtual name and adding
// columns and productions.
constexpr int kChain = 3;

std::string TableText(int leaves) {
    std::string t = "version 1; function U8 f#1(U8 a); function U8 g#1(U8 a, U8 b);\n";
    for (int k = 0; k < kChain; ++k) {
        std::string n = std::to_string(k);
        t += "table c" + n + "#1";
        if (k != 0) t += " = c" + std::to_string(k - 1);
        t += " { column U8 C" + n + "; U8 p" + n + " = f(x" + n + "); physical U8 .m" + n + " = C" +
             n + "; }\n";
    }
    for (int i = 0; i < leaves; ++i) {
        std::string n = std::to_string(i);
        const std::string a = std::to_string(i % kChain), b = std::to_string((i + 1) % kChain);
        t += "table leaf" + n + "#1 = c2, c1, c0 { U8 x" + a + " = g(C0, .m1); column U16 L" + n +
             " = f(p" + b + "); column U8 K" + n + "; }\n";
    }
    return t;
}

// About 60 KB of table declarations.
const std::string &Tables60K() {
    static const std::string text = [] {
        int leaves = 1;
        while (TableText(leaves).size() < 60 * 1024) leaves += 16;
        return TableText(leaves);
    }();
    return text;
}

// Times the parse alone, not making and freeing the schema.
void ParseOnce(benchmark::State &state, const std::string &text) {
    state.PauseTiming();
    VSchema *s;
    VSchemaMake(&s, Root());
    state.ResumeTiming();
    RC rc = VSchemaParseText(s, "bench", text.data(), text.size());
    state.PauseTiming();
    if (rc != 0) state.SkipWithError("parse failed");
    VSchemaRelease(s);
    state.ResumeTiming();
}

void BM_ParseTables60K(benchmark::State &state) {
    const std::string &text = Tables60K();
    for (auto _ : state) ParseOnce(state, text);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseTables60K)->Unit(benchmark::kMillisecond);

void BM_ReferenceScanTables60K(benchmark::State &state) {
    const std::string &text = Tables60K();
    for (auto _ : state) {
        TokenText txt{};
        StringInit(&txt.str, text.data(), static_cast<uint32_t>(text.size()),
                   static_cast<uint32_t>(text.size()));
        TokenSource src{&txt, txt.str, 1};
        Token t;
        uint64_t count = 0;
        while (TokenScan(TokenModeStandard, &src, &t)->id != tokEnd) ++count;
        benchmark::DoNotOptimize(count);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReferenceScanTables60K)->Unit(benchmark::kMillisecond);

// The same shape at 1k, 4k and 16k leaf tables: the time per declaration
// ("per_decl") should stay flat.
void BM_ParseTablesScaling(benchmark::State &state) {
    const int leaves = static_cast<int>(state.range(0));
    const std::string text = TableText(leaves);
    for (auto _ : state) ParseOnce(state, text);
    state.counters["per_decl"] = benchmark::Counter(
        leaves, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ParseTablesScaling)->Arg(1000)->Arg(4000)->Arg(16000)->Unit(benchmark::kMillisecond);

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
