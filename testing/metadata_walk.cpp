/*
 * Calls the read functions of a metadata node and drops their results, so only a crash or a
 * sanitizer report counts as a failure. WalkMetadataNode reads a node's value and attributes, then
 * opens its children by name and recurses. The depth limit goes down by value for each branch,
 * while the budget is one counter that the whole walk shares through the pointer.
 */
#include "testing/metadata_walk.h"

#include "db/metadata.h"
#include "runtime/name_list.h"

namespace zav_testing {

namespace {

// Also ends the loops when a damaged count is UINT32_MAX, where i <= count would hold for every i.
constexpr uint32_t kMaxNames = 4096;

void ReadValue(const KMDataNode *node) {
    // Sized for the widest fixed read, 128 bits; the narrower ones reuse it.
    uint8_t raw[16];
    KMDataNodeReadB8(node, raw);
    KMDataNodeReadB16(node, raw);
    KMDataNodeReadB32(node, raw);
    KMDataNodeReadB64(node, raw);
    KMDataNodeReadB128(node, raw);
    int16_t i16;
    uint16_t u16;
    int32_t i32;
    uint32_t u32;
    int64_t i64;
    uint64_t u64;
    double f;
    KMDataNodeReadAsI16(node, &i16);
    KMDataNodeReadAsU16(node, &u16);
    KMDataNodeReadAsI32(node, &i32);
    KMDataNodeReadAsU32(node, &u32);
    KMDataNodeReadAsI64(node, &i64);
    KMDataNodeReadAsU64(node, &u64);
    KMDataNodeReadAsF64(node, &f);
    char text[32];
    uint32_t num = 0, rem = 0;
    KMDataNodeReadCString(node, text, sizeof text, &num);
    KMDataNodeRead(node, 0, text, sizeof text, &num, &rem);
    // Starts inside the value with a small buffer, so a longer value is read only in part; the
    // next call starts at the largest offset there is.
    KMDataNodeRead(node, 3, text, 2, &num, &rem);
    KMDataNodeRead(node, UINT32_MAX, text, sizeof text, &num, &rem);
    const void *addr = nullptr;
    KMDataNodeAddr(node, &addr, &num);
    // The volatile variable keeps the compiler from dropping a load whose result is unused.
    if (addr != nullptr && num > 0) {
        // The sanitizer sees a size that runs past the stored bytes.
        volatile uint8_t last = static_cast<const uint8_t *>(addr)[num - 1];
        (void)last;
    }
    bool reversed;
    KMDataNodeByteOrder(node, &reversed);
}

void ReadAttributes(const KMDataNode *node) {
    const NameList *attrs = nullptr;
    if (KMDataNodeListAttr(node, &attrs) != 0) return;
    uint32_t count = 0;
    NameListCount(attrs, &count);
    // One past the count: the list must refuse it.
    for (uint32_t i = 0; i <= count && i < kMaxNames; ++i) {
        const char *name = nullptr;
        if (NameListGet(attrs, i, &name) != 0) continue;
        char text[32];
        uint32_t num = 0;
        int16_t i16;
        uint16_t u16;
        int32_t i32;
        uint32_t u32;
        int64_t i64;
        uint64_t u64;
        double f;
        KMDataNodeReadAttr(node, name, text, sizeof text, &num);
        // One byte leaves room for a terminator at most, which drives the short-buffer path.
        KMDataNodeReadAttr(node, name, text, 1, &num);
        KMDataNodeReadAttrAsI16(node, name, &i16);
        KMDataNodeReadAttrAsU16(node, name, &u16);
        KMDataNodeReadAttrAsI32(node, name, &i32);
        KMDataNodeReadAttrAsU32(node, name, &u32);
        KMDataNodeReadAttrAsI64(node, name, &i64);
        KMDataNodeReadAttrAsU64(node, name, &u64);
        KMDataNodeReadAttrAsF64(node, name, &f);
    }
    NameListRelease(attrs);
}

}  // namespace

void WalkMetadataNode(const KMDataNode *node, unsigned max_depth, uint32_t *budget) {
    if (*budget == 0) return;
    --*budget;
    ReadValue(node);
    ReadAttributes(node);
    // Must come before the recursion: max_depth is unsigned, so 0 - 1 would wrap to a huge depth.
    if (max_depth == 0) return;
    const NameList *children = nullptr;
    if (KMDataNodeListChildren(node, &children) != 0) return;
    uint32_t count = 0;
    NameListCount(children, &count);
    // The budget is tested on each turn because the recursive calls below spend from it.
    for (uint32_t i = 0; i <= count && i<kMaxNames && * budget> 0; ++i) {
        const char *name = nullptr;
        if (NameListGet(children, i, &name) != 0) continue;
        const KMDataNode *child = nullptr;
        // The name goes through "%s" so that a percent sign in stored data is not taken as a
        // format.
        if (KMDataNodeOpenNodeRead(node, &child, "%s", name) != 0) continue;
        WalkMetadataNode(child, max_depth - 1, budget);
        KMDataNodeRelease(child);
    }
    NameListRelease(children);
}

}  // namespace zav_testing
