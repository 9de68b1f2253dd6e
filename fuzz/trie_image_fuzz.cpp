// Trie images in both byte orders: every value walked, its key rebuilt and
// looked up again, and value ids at the edges.
#include <cstring>

#include "fuzz/fuzz_support.h"
#include "runtime/trie_image.h"

namespace {

// Passed through the walk's void pointer: the trie for the lookups and the number of callbacks so
// far.
struct Visit {
    const TrieImage *trie;
    uint32_t seen;
};

void Each(const TrieImageNode *node, void *data) {
    auto *v = static_cast<Visit *>(data);
    // A void callback cannot end the walk, so later nodes are still visited but cost only this
    // test.
    if (++v->seen > fuzz::kMaxItems) return;
    auto *p = static_cast<const uint8_t *>(node->data);
    // The volatile target keeps the compiler from dropping the two reads; an empty node reads
    // nothing.
    volatile uint8_t sink = node->size > 0 ? p[0] ^ p[node->size - 1] : 0;
    (void)sink;
    char text[256];
    size_t n = 0;
    TrieImageNodeKeyText(node, text, sizeof text, &n);
    const String *key = nullptr;
    if (TrieImageNodeKey(node, &key) == 0 && key != nullptr) {
        TrieImageNode again{};
        TrieImageFind(v->trie, key, &again, nullptr, nullptr);
        // The rebuilt key is released here, once the lookup no longer needs it.
        StringWhack(key);
    }
    TrieImageNode by_id{};
    TrieImageGetNode(v->trie, &by_id, node->id);
}

// Counts before comparing, so starting from 0 the fourth call is the first to return true.
bool Stop(const TrieImageNode *, void *data) {
    return ++*static_cast<uint32_t *>(data) > 3;
}

void Walk(const uint8_t *data, size_t size, bool swapped) {
    const TrieImage *trie = nullptr;
    if (TrieImageMake(&trie, data, size, swapped) != 0) return;
    (void)TrieImageCount(trie);
    (void)TrieImageSize(trie);
    Visit v{trie, 0};
    TrieImageForEach(trie, Each, &v);
    uint32_t stopped = 0;
    TrieImageDoUntil(trie, Stop, &stopped);
    for (uint32_t id : {0u, 1u, 0x100u, 0x101u, 0x10001u, UINT32_MAX}) {
        TrieImageNode node{};
        TrieImageGetNode(trie, &node, id);
    }
    // Keys from the input's own bytes.
    for (size_t len : {size_t(0), size_t(1), size_t(4), size < 32 ? size : size_t(32)}) {
        // An input of 2 bytes skips length 4 and tries 0, 1 and 2. An empty input tries length 0
        // twice.
        if (len > size) continue;
        String key;
        StringInit(&key, reinterpret_cast<const char *>(data), uint32_t(len), uint32_t(len));
        TrieImageNode node{};
        TrieImageFind(trie, &key, &node, nullptr, nullptr);
    }
    // Released last, since the walks and lookups above all use it.
    TrieImageWhack(trie);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::Input in(data, size);
    Walk(in.data(), in.size, false);
    Walk(in.data(), in.size, true);
    return 0;
}
