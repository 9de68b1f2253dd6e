// Metadata files: loaded from the bytes, then every node opened by name
// (to a depth), read in every width and form, every attribute read in every
// form, and a sequence looked up.
#include "db/metadata.h"
#include "db/metadata_tree.h"
#include "fuzz/fuzz_support.h"
#include "runtime/name_list.h"

namespace {

void Exercise(const KMDataNode *node, unsigned depth, uint32_t *budget) {
    if (*budget == 0) return;
    --*budget;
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
    KMDataNodeRead(node, 3, text, 2, &num, &rem);
    KMDataNodeRead(node, UINT32_MAX, text, sizeof text, &num, &rem);
    const void *addr = nullptr;
    KMDataNodeAddr(node, &addr, &num);
    if (addr != nullptr && num > 0) {
        volatile uint8_t last = static_cast<const uint8_t *>(addr)[num - 1];
        (void)last;
    }
    bool reversed;
    KMDataNodeByteOrder(node, &reversed);

    const NameList *attrs = nullptr;
    if (KMDataNodeListAttr(node, &attrs) == 0) {
        uint32_t count = 0;
        NameListCount(attrs, &count);
        for (uint32_t i = 0; i <= count && i < fuzz::kMaxItems; ++i) {
            const char *name = nullptr;
            if (NameListGet(attrs, i, &name) != 0) continue;
            KMDataNodeReadAttr(node, name, text, sizeof text, &num);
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
    if (depth > 16) return;
    const NameList *children = nullptr;
    if (KMDataNodeListChildren(node, &children) != 0) return;
    uint32_t count = 0;
    NameListCount(children, &count);
    for (uint32_t i = 0; i <= count && *budget > 0; ++i) {
        const char *name = nullptr;
        if (NameListGet(children, i, &name) != 0) continue;
        const KMDataNode *child = nullptr;
        if (KMDataNodeOpenNodeRead(node, &child, "%s", name) != 0) continue;
        Exercise(child, depth + 1, budget);
        KMDataNodeRelease(child);
    }
    NameListRelease(children);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::QuietLog();
    fuzz::Input in(data, size);
    KMetadata *meta = nullptr;
    if (KMetadataMakeRecord(&meta, "md") != 0) return 0;
    if (KMetadataLoad(meta, in.data(), in.size) == 0) {
        uint32_t v = 0;
        KMetadataVersion(meta, &v);
        const KMDataNode *root = nullptr;
        if (KMetadataOpenNodeRead(meta, &root, "%s", "") == 0) {
            uint32_t budget = fuzz::kMaxItems;
            Exercise(root, 0, &budget);
            KMDataNodeRelease(root);
        }
        int64_t seq;
        KMetadataReadSequence(meta, "spot", &seq);
    }
    KMetadataRelease(meta);
    return 0;
}
