// Tree images in both byte orders: every node by id and in both walking
// directions, searches for each node's own bytes, and ids at the edges.
#include <cstring>

#include "fuzz/fuzz_support.h"
#include "runtime/tree_image.h"

namespace {

// The key is itself a TreeImageNode. Bytes are compared over the shorter length first, and on a
// tie the shorter one sorts first, so "ab" comes before "abc".
int CompareBytes(const void *key, const TreeImageNode *node, void *) {
    auto *k = static_cast<const TreeImageNode *>(key);
    uint32_t n = k->size < node->size ? k->size : node->size;
    // An empty side skips memcmp, which must not be given a null pointer even for zero bytes.
    int c = n == 0 ? 0 : std::memcmp(k->data, node->data, n);
    if (c != 0) return c;
    return k->size < node->size ? -1 : k->size > node->size ? 1 : 0;
}

// Reads the first and last byte, so a node whose range leaves the image shows up under a memory
// checker.
void Touch(const TreeImageNode *node, void *data) {
    auto *sum = static_cast<uint32_t *>(data);
    auto *p = static_cast<const uint8_t *>(node->data);
    if (node->size > 0) *sum += p[0] + p[node->size - 1];
}

// With a count of 5 the integer half is 2, so the first id to return true is 3 or above.
bool UntilHalf(const TreeImageNode *node, void *data) {
    return node->id > *static_cast<uint32_t *>(data) / 2;
}

void Walk(const uint8_t *data, size_t size, bool swapped) {
    const TreeImage *tree = nullptr;
    if (TreeImageMake(&tree, data, size, swapped) != 0) return;
    uint32_t count = TreeImageCount(tree);
    (void)TreeImageDepth(tree);
    (void)TreeImageSize(tree);
    uint32_t sum = 0;
    TreeImageForEach(tree, false, Touch, &sum);
    TreeImageForEach(tree, true, Touch, &sum);
    TreeImageDoUntil(tree, false, UntilHalf, &count);
    TreeImageDoUntil(tree, true, UntilHalf, &count);
    // The count comes from the image, so the cap bounds the lookups below.
    uint32_t limit = count < fuzz::kMaxItems ? count : fuzz::kMaxItems;
    for (uint32_t id = 1; id <= limit; ++id) {
        TreeImageNode node{};
        if (TreeImageGetNode(tree, &node, id) != 0) continue;
        TreeImageNode found{};
        TreeImageFind(tree, &found, &node, CompareBytes, nullptr);
        // Each step starts from a fresh copy, because the call works on the node in place.
        TreeImageNode step = node;
        TreeImageNodeNext(&step);
        step = node;
        TreeImageNodePrev(&step);
    }
    // For a count of UINT32_MAX, count + 1 wraps to 0.
    for (uint32_t id : {0u, 1u, count, count + 1, UINT32_MAX}) {
        const void *p = nullptr;
        uint32_t n = 0;
        TreeImageGetData(tree, &p, &n, id);
    }
    TreeImageWhack(tree);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::Input in(data, size);
    Walk(in.data(), in.size, false);
    Walk(in.data(), in.size, true);
    return 0;
}
