// Loading a metadata file of 10,000 nodes (about 1 MB) beside a copy of the
// same bytes, and text index lookups in both directions over 10 M keys
// beside a binary search of the sorted keys; allocations per lookup are
// counted by interposing the C allocator.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/alloc_count.h"
#include "db/kindex.h"
#include "db/kindex_records.h"
#include "db/metadata.h"
#include "db/metadata_tree.h"
#include "testing/index_writer.h"
#include "testing/metadata_writer.h"

namespace {

using zav_testing::MetaNode;

// 100 nodes of 99 children each (10,000 in all), values of about 90 bytes
// and one attribute each.
const std::string &MetadataBytes() {
    // Built once, on the first call, and shared by the load and the copy benchmark, so both handle
    // exactly the same bytes.
    static const std::string bytes = [] {
        std::vector<MetaNode> roots;
        for (int i = 0; i < 100; ++i) {
            // The fields are name, value, attributes and children, in that order; the inner loop
            // fills the children.
            MetaNode top{"node" + std::to_string(i), std::string(90, 'v'), {{"kind", "top"}}, {}};
            for (int j = 0; j < 99; ++j)
                top.children.push_back({"child" + std::to_string(j),
                                        std::string(88, 'c'),
                                        {{"n", std::to_string(j)}},
                                        {}});
            roots.push_back(std::move(top));
        }
        return zav_testing::MetadataFile(2, roots);
    }();
    return bytes;
}

void BM_MetadataLoad(benchmark::State &state) {
    const std::string &bytes = MetadataBytes();
    for (auto _ : state) {
        // Each pass loads into a new record, so no nodes from the pass before are there. Making
        // and releasing it is part of the time.
        KMetadata *meta = nullptr;
        KMetadataMakeRecord(&meta, "bench");
        if (KMetadataLoad(meta, bytes.data(), bytes.size()) != 0)
            state.SkipWithError("load failed");
        benchmark::DoNotOptimize(meta->root);
        KMetadataRelease(meta);
    }
    state.counters["bytes"] = double(bytes.size());
    state.SetBytesProcessed(int64_t(state.iterations() * bytes.size()));
}
BENCHMARK(BM_MetadataLoad)->Unit(benchmark::kMillisecond);

// Reference: one copy of the file's bytes.
void BM_MetadataCopyReference(benchmark::State &state) {
    const std::string &bytes = MetadataBytes();
    std::vector<char> copy(bytes.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), bytes.data(), bytes.size());
        benchmark::DoNotOptimize(copy.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations() * bytes.size()));
}
BENCHMARK(BM_MetadataCopyReference)->Unit(benchmark::kMillisecond);

constexpr uint32_t kKeys = 10000000;

// Padding to 8 digits gives each key below kKeys 9 characters, as in K00012345 for 12345. Text
// order is therefore number order, and the lookup loops can overwrite a key in place.
std::string KeyOf(uint32_t i) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "K%08u", i);
    return buf;
}

// A version 3 dense index: key i on row i + 1, 24 id bits and 8 span bits.
struct BigIndex {
    // A member, so the image stays in memory as long as idx does.
    std::string bytes;
    KIndex *idx = nullptr;
    std::vector<std::string> sorted;
    BigIndex() {
        // 24 id bits are enough for the ids: 2^24 is 16777216, above the 10,000,000 keys.
        zav_testing::TextIndexSpec spec{3, 1, kKeys, 24, 8, zav_testing::IndexForm::kDense, {}};
        spec.keys.reserve(kKeys);
        for (uint32_t i = 0; i < kKeys; ++i) spec.keys.push_back({KeyOf(i), int64_t(i) + 1, 1});
        bytes = zav_testing::TextIndexBytes(spec).bytes;
        // The keys are moved out only after TextIndexBytes has read them, which avoids a second
        // copy of 10 million strings.
        for (auto &k : spec.keys) sorted.push_back(std::move(k.key));
        // std::lower_bound needs sorted input. The keys are made in ascending order, so the sort
        // leaves them as they are.
        std::sort(sorted.begin(), sorted.end());
        KIndexMakeImage(&idx, bytes.data(), bytes.size(), "bench");
    }
};

BigIndex &Big() {
    static BigIndex big;
    return big;
}

void BM_KIndexFindText(benchmark::State &state) {
    BigIndex &big = Big();
    if (big.idx == nullptr) return state.SkipWithError("index did not open");
    uint32_t i = 12345;
    std::string key = KeyOf(i);
    // Taken after the first key is built, so that string is not counted.
    uint64_t before = alloc_count::allocations;
    for (auto _ : state) {
        int64_t start = 0;
        uint64_t count = 0;
        if (KIndexFindText(big.idx, key.c_str(), &start, &count, nullptr, nullptr) != 0)
            state.SkipWithError("not found");
        benchmark::DoNotOptimize(start);
        // The step shares no factor with kKeys, so all keys are visited before one repeats, in far
        // jumps that make poor use of caches: 12345, 7666666, 5320987. The sum stays below 2 *
        // kKeys and fits 32 bits.
        i = (i + 7654321) % kKeys;
        // Writes exactly 9 characters and the terminator into the existing string, so the loop
        // itself allocates nothing and the counter shows the index's share alone.
        std::snprintf(key.data(), key.size() + 1, "K%08u", i);
    }
    state.counters["mallocs/op"] =
        double(alloc_count::allocations - before) / double(state.iterations());
}
BENCHMARK(BM_KIndexFindText);

void BM_KIndexProjectText(benchmark::State &state) {
    BigIndex &big = Big();
    if (big.idx == nullptr) return state.SkipWithError("index did not open");
    int64_t row = 12345;
    uint64_t before = alloc_count::allocations;
    for (auto _ : state) {
        // Room for the 9 characters of a key and its terminator.
        char key[32];
        int64_t start = 0;
        uint64_t count = 0;
        size_t size = 0;
        if (KIndexProjectText(big.idx, row, &start, &count, key, sizeof key, &size) != 0)
            state.SkipWithError("not projected");
        benchmark::DoNotOptimize(key);
        // Rows start at 1, so the 1 is added after the modulo and the result stays in 1 to kKeys:
        // 12345 leads to 7666667.
        row = (row + 7654321) % kKeys + 1;
    }
    state.counters["mallocs/op"] =
        double(alloc_count::allocations - before) / double(state.iterations());
}
BENCHMARK(BM_KIndexProjectText);

// Reference: a binary search of the same keys, sorted, in a vector.
void BM_SortedKeysReference(benchmark::State &state) {
    BigIndex &big = Big();
    uint32_t i = 12345;
    std::string key = KeyOf(i);
    for (auto _ : state) {
        // About 24 string comparisons for 10 million keys.
        auto it = std::lower_bound(big.sorted.begin(), big.sorted.end(), key);
        benchmark::DoNotOptimize(it);
        i = (i + 7654321) % kKeys;
        // The same key formatting as in BM_KIndexFindText, so its cost is in both times and does
        // not favor either.
        std::snprintf(key.data(), key.size() + 1, "K%08u", i);
    }
}
BENCHMARK(BM_SortedKeysReference);

}  // namespace

BENCHMARK_MAIN();
