// Text trie inserts and lookups and trie image lookups, each beside a
// standard container doing the same work in the same run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <deque>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "runtime/trie.h"
#include "runtime/trie_image.h"

namespace {

// Times inserts and lookups in a text trie, and lookups in its persisted image, against standard
// containers over the same keys. Keys() makes one shuffled list of unique keys that lives until
// exit, and KeyOf() wraps its strings for the trie calls. Built fills a trie from that list and
// holds the values whose nodes are inserted. For the image benchmarks, TrieImagePersist is given
// Append to collect bytes and WritePayload to store each value. The node has to stay the first
// member here, because WritePayload casts a node pointer back to its Value.
struct Value {
    TrieNode node;
    uint32_t payload;
};

// Keys like accession names: a few letters, then digits.
std::vector<std::string> MakeKeys(size_t n) {
    std::mt19937 rng(5);
    std::vector<std::string> keys;
    for (size_t i = 0; i < n; ++i) {
        std::string k;
        // Three letters from A to F followed by an unpadded number below 1000000, such as BDA4071.
        // There are only 216 letter prefixes, so many keys share one.
        for (int j = 0; j < 3; ++j) k += char('A' + rng() % 6);
        k += std::to_string(rng() % 1000000);
        keys.push_back(k);
    }
    // std::unique removes only neighbours that are equal, so the sort must come first. The list
    // can end up shorter than n when keys repeat. The shuffle then undoes the order, so inserts
    // and lookups do not run through sorted keys.
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    std::shuffle(keys.begin(), keys.end(), rng);
    return keys;
}

const std::vector<std::string> &Keys() {
    static const std::vector<std::string> keys = MakeKeys(100000);
    return keys;
}

String KeyOf(const std::string &s) {
    String k;
    StringInit(&k, s.data(), uint32_t(s.size()), uint32_t(s.size()));
    return k;
}

// A trie over all keys, with its values.
struct Built {
    Trie trie{};
    // A deque keeps its elements in place on push_back. The trie is given the address of each
    // node, which a growing vector would move.
    std::deque<Value> values;
    explicit Built(uint32_t limit) {
        // The range text covers the characters MakeKeys produces: capital letters and digits.
        TrieInit(&trie, "A-Z0-9", limit, false);
        for (size_t i = 0; i < Keys().size(); ++i) {
            values.push_back(Value{{}, uint32_t(i)});
            values.back().node.key = KeyOf(Keys()[i]);
            TrieInsert(&trie, &values.back().node);
        }
    }
    // The trie is torn down in the destructor body, before the members are destroyed, so the nodes
    // in values still exist at that point. No callback is passed, as the deque frees the values.
    ~Built() { TrieWhack(&trie, nullptr, nullptr); }
};

void BM_TrieInsert(benchmark::State &state) {
    for (auto _ : state) {
        // Construction and destruction both fall inside the timed loop, as they do for the
        // multimap below.
        Built built(uint32_t(state.range(0)));
        benchmark::DoNotOptimize(built.trie.root);
    }
    state.SetItemsProcessed(int64_t(state.iterations() * Keys().size()));
}
BENCHMARK(BM_TrieInsert)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond);

void BM_StdMapInsert(benchmark::State &state) {
    for (auto _ : state) {
        std::multimap<std::string, uint32_t> map;
        for (size_t i = 0; i < Keys().size(); ++i) map.emplace(Keys()[i], uint32_t(i));
        benchmark::DoNotOptimize(map.size());
    }
    state.SetItemsProcessed(int64_t(state.iterations() * Keys().size()));
}
BENCHMARK(BM_StdMapInsert)->Unit(benchmark::kMillisecond);

void BM_TrieFind(benchmark::State &state) {
    Built built(uint32_t(state.range(0)));
    std::vector<String> probes;
    // The probe keys are wrapped before the loop, so only the lookups are timed.
    for (const std::string &k : Keys()) probes.push_back(KeyOf(k));
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(TrieFind(&built.trie, &probes[i]));
        if (++i == probes.size()) i = 0;
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_TrieFind)->Arg(4)->Arg(16);

void BM_StdMapFind(benchmark::State &state) {
    std::map<std::string, uint32_t> map;
    for (size_t i = 0; i < Keys().size(); ++i) map.emplace(Keys()[i], uint32_t(i));
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(map.find(Keys()[i]));
        if (++i == Keys().size()) i = 0;
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_StdMapFind);

RC Append(void *data, const void *buffer, size_t bytes, size_t *num_writ) {
    auto *out = static_cast<std::vector<uint8_t> *>(data);
    const auto *p = static_cast<const uint8_t *>(buffer);
    // Adds to the end of the vector, so successive writes build up one image; a caller that reuses
    // the vector must clear it first.
    out->insert(out->end(), p, p + bytes);
    *num_writ = bytes;
    return 0;
}

RC WritePayload(void *, const TrieNode *value, size_t *num_writ, TreeImageWriteFn write, void *wd) {
    const auto *v = reinterpret_cast<const Value *>(value);
    *num_writ = sizeof v->payload;
    // With no write function the call only reports the payload size, 4 bytes, and succeeds.
    // Otherwise the writer sets num_writ and its result is passed on.
    return write == nullptr ? 0 : write(wd, &v->payload, sizeof v->payload, num_writ);
}

void BM_TrieImageFind(benchmark::State &state) {
    Built built(uint32_t(state.range(0)));
    std::vector<uint8_t> image;
    size_t size = 0;
    TrieImagePersist(&built.trie, &size, false, Append, &image, WritePayload, nullptr);
    const TrieImage *reader = nullptr;
    // The reader is made over the vector's own storage, so image is left unchanged until the
    // reader is released.
    if (TrieImageMake(&reader, image.data(), image.size(), false) != 0) {
        state.SkipWithError("image");
        return;
    }
    std::vector<String> probes;
    for (const std::string &k : Keys()) probes.push_back(KeyOf(k));
    size_t i = 0;
    TrieImageNode node;
    for (auto _ : state) {
        benchmark::DoNotOptimize(TrieImageFind(reader, &probes[i], &node, nullptr, nullptr));
        if (++i == probes.size()) i = 0;
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
    state.counters["image_bytes"] = double(image.size());
    TrieImageWhack(reader);
}
BENCHMARK(BM_TrieImageFind)->Arg(4)->Arg(16);

// Reference: binary search over the sorted keys.
void BM_SortedVectorFind(benchmark::State &state) {
    // Keys() is shuffled and shared, so a private copy is sorted for lower_bound, which needs
    // ordered input.
    std::vector<std::string> sorted = Keys();
    std::sort(sorted.begin(), sorted.end());
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(std::lower_bound(sorted.begin(), sorted.end(), Keys()[i]));
        if (++i == Keys().size()) i = 0;
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_SortedVectorFind);

void BM_TrieImagePersist(benchmark::State &state) {
    Built built(uint32_t(state.range(0)));
    std::vector<uint8_t> image;
    for (auto _ : state) {
        // clear() keeps the capacity, so later iterations mostly write into memory that is already
        // allocated. Without it each image would be added after the one before.
        image.clear();
        size_t size = 0;
        TrieImagePersist(&built.trie, &size, false, Append, &image, WritePayload, nullptr);
        benchmark::DoNotOptimize(image.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations() * Keys().size()));
}
BENCHMARK(BM_TrieImagePersist)->Arg(16)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
