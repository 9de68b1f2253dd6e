// Reading rows through productions: a row inside the cached blob (the path
// of every cursor read in order), against the bare page-map lookup of the
// same row; and a row-function column, which makes one blob per row. The C
// allocator is interposed to count allocations and the blocks still held.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>

#include "bench/alloc_count.h"
#include "engine/production.h"

namespace {

constexpr uint32_t kRows = 1 << 16;

// One blob of kRows rows of 4 bytes, handed out for every row.
struct Source {
    VBlob *blob = nullptr;
    Source() {
        VBlobNew(&blob, 1, kRows, "bench");
        BitBufferMake(&blob->data, 8, uint64_t(kRows) * 4);
        for (uint64_t k = 0; k < uint64_t(kRows) * 4; ++k) blob->data.base[k] = uint8_t(k);
        PageMapNewFixedRowLength(&blob->pm, kRows, 4);
    }
    ~Source() { VBlobRelease(blob); }
    static RC Read(void *self, VBlob **out, int64_t, uint32_t) {
        VBlob *b = static_cast<Source *>(self)->blob;
        VBlobAddRef(b);
        *out = b;
        return 0;
    }
};

const VPhysicalSourceVt kVt = {1, Source::Read, nullptr, nullptr, nullptr};

struct Graph {
    Vector owned;
    Graph() { VectorInit(&owned, 0, 4); }
    ~Graph() {
        for (uint32_t i = owned.len; i-- > 0;)
            VProductionWhack(static_cast<VProduction *>(VectorGet(&owned, i)), &owned);
        VectorWhack(&owned, nullptr, nullptr);
    }
};

// What a cursor does with a row: the blob, the row's first element and
// length from its page map.
inline uint64_t ReadRow(VProduction *p, int64_t row) {
    VBlob *b = nullptr;
    VProductionReadBlob(p, &b, row, 1);
    uint32_t first = 0;
    uint32_t len = PageMapFindRow(b->pm, uint32_t(row - b->start), &first);
    uint64_t v = uint64_t(b->data.base[first * b->data.elem_bits / 8]) + len;
    VBlobDropRef(b);
    return v;
}

void BM_PageMapLookup(benchmark::State &state) {
    Source src;
    int64_t row = 0;
    for (auto _ : state) {
        uint32_t first = 0;
        uint32_t len = PageMapFindRow(src.blob->pm, uint32_t(row), &first);
        benchmark::DoNotOptimize(src.blob->data.base[first] + len);
        row = (row + 1) % kRows;
    }
}
BENCHMARK(BM_PageMapLookup);

void BM_CachedBlobRow(benchmark::State &state) {
    Source src;
    Graph g;
    VProduction *p = nullptr;
    VTypeDescriptor desc{8, 1, 0};
    VPhysicalProdMake(&p, &g.owned, "bench", nullptr, &desc, &kVt, &src);
    ReadRow(p, 1);  // fills the cache
    size_t before = alloc_count::allocations;
    int64_t row = 1;
    for (auto _ : state) {
        benchmark::DoNotOptimize(ReadRow(p, row));
        row = row % kRows + 1;
    }
    state.counters["allocs_per_row"] = static_cast<double>(alloc_count::allocations - before) /
                                       static_cast<double>(state.iterations());
}
BENCHMARK(BM_CachedBlobRow);

RC PlusOne(void *, const VFunctionInfo *, int64_t, VRowResult *rslt, uint32_t,
           const VRowArg argv[]) {
    RC rc = BitBufferResize(rslt->data, argv[0].row_len);
    if (rc != 0) return rc;
    const auto *in = static_cast<const uint8_t *>(argv[0].base) + argv[0].first_elem;
    for (uint64_t k = 0; k < argv[0].row_len; ++k) rslt->data->base[k] = uint8_t(in[k] + 1);
    rslt->count = argv[0].row_len;
    return 0;
}

void BM_RowFunctionColumn(benchmark::State &state) {
    Source src;
    Graph g;
    VProduction *p = nullptr;
    VTypeDescriptor desc{8, 1, 0};
    VPhysicalProdMake(&p, &g.owned, "bench", nullptr, &desc, &kVt, &src);
    VProduction *f = nullptr;
    VFormatdecl fd{{10, 1}, 0};
    VFunctionProdMake(&f, &g.owned, nullptr, nullptr, nullptr, vftRow, "plus", &fd, &desc,
                      vftDecoding);
    auto *fp = reinterpret_cast<VFunctionProd *>(f);
    fp->u.row = PlusOne;
    uint32_t idx = 0;
    VectorAppend(&fp->parms, &idx, p);
    int64_t row = 1;
    for (int k = 0; k < 1000; ++k, row = row % kRows + 1) ReadRow(f, row);
    long long held = alloc_count::live_blocks;
    for (auto _ : state) {
        benchmark::DoNotOptimize(ReadRow(f, row));
        row = row % kRows + 1;
    }
    // Memory stays flat: every block made for a row is given back.
    state.counters["blocks_grown"] = static_cast<double>(alloc_count::live_blocks - held);
}
BENCHMARK(BM_RowFunctionColumn);

}  // namespace

BENCHMARK_MAIN();
