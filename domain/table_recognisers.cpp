/*
 * Decides which historical layout a table has, so that a table without a recorded type can be
 * matched to one. Each exported function is a yes-or-no test for one layout, built from small
 * helpers that look at metadata nodes, the loader's name and version, and columns. The tests keep
 * no state and report no errors: a node that cannot be opened simply counts as absent. Related
 * tests are written to exclude each other, so a change to one usually needs a look at its sibling.
 */
#include "domain/table_recognisers.h"

#include <cstdint>
#include <cstring>

#include "db/column.h"
#include "db/manager.h"
#include "db/metadata.h"
#include "db/table.h"

namespace {

// Releases a metadata node on every path out of a test.
struct NodeGuard {
    // Starts null, so a guard whose node was never opened releases nothing.
    const KMDataNode *node = nullptr;
    ~NodeGuard() {
        if (node != nullptr) KMDataNodeRelease(node);
    }
};

// The first bytes of a value read into a buffer equal the expected text.
bool BeginsWith(const char *value, uint32_t size, const char *expected) {
    size_t len = std::strlen(expected);
    // The length is checked first so that memcmp does not run past the bytes read; a value shorter
    // than the text is no match.
    return size >= len && std::memcmp(value, expected, len) == 0;
}

bool NodeTextEquals(const KMetadata *meta, const char *path, const char *expected) {
    NodeGuard g;
    if (KMetadataOpenNodeRead(meta, &g.node, "%s", path) != 0) return false;
    char buffer[4096];
    uint32_t size = 0;
    if (KMDataNodeReadCString(g.node, buffer, sizeof buffer, &size) != 0) return false;
    // The size read counts too: a value with a NUL inside is not the text.
    return size == std::strlen(expected) && std::memcmp(buffer, expected, size) == 0;
}

// A value that cannot be read as an integer answers false, just like a different number.
bool NodeNumberEquals(const KMetadata *meta, const char *path, int64_t expected) {
    NodeGuard g;
    if (KMetadataOpenNodeRead(meta, &g.node, "%s", path) != 0) return false;
    int64_t value = 0;
    return KMDataNodeReadAsI64(g.node, &value) == 0 && value == expected;
}

bool AttrBeginsWith(const KMDataNode *node, const char *attr, const char *expected) {
    char buffer[256];
    uint32_t size = 0;
    if (KMDataNodeReadAttr(node, attr, buffer, sizeof buffer, &size) != 0) return false;
    return BeginsWith(buffer, size, expected);
}

// Loader name and version are compared as prefixes: the version "1" also
// takes a stored "1.2" or "10".
bool LoaderIs(const KMetadata *meta, const char *name, const char *vers) {
    NodeGuard g;
    if (KMetadataOpenNodeRead(meta, &g.node, "%s", "SOFTWARE/loader") != 0) return false;
    if (!AttrBeginsWith(g.node, "name", name)) return false;
    // A null or empty version accepts every version of the named loader.
    return vers == nullptr || vers[0] == 0 || AttrBeginsWith(g.node, "vers", vers);
}

bool NodeExists(const KMetadata *meta, const char *path) {
    NodeGuard g;
    return KMetadataOpenNodeRead(meta, &g.node, "%s", path) == 0;
}

// A node that cannot be opened or read counts as empty, so a failure answers true here, unlike in
// the other helpers.
bool NodeMissingOrEmpty(const KMetadata *meta, const char *path) {
    NodeGuard g;
    if (KMetadataOpenNodeRead(meta, &g.node, "%s", path) != 0) return true;
    uint32_t num_read = 0;
    uint32_t remaining = 0;
    // Reads zero bytes at offset 0: nothing is copied, and remaining then gives the size of the
    // whole value.
    if (KMDataNodeRead(g.node, 0, nullptr, 0, &num_read, &remaining) != 0) return true;
    return remaining == 0;
}

bool ColumnDecodingTypeBeginsWith(const KTable *tbl, const char *column, const char *expected) {
    const KColumn *col = nullptr;
    if (KTableOpenColumnRead(tbl, &col, "%s", column) != 0) return false;
    const KMetadata *cmeta = nullptr;
    RC rc = KColumnOpenMetadataRead(col, &cmeta);
    // Each parent is released as soon as its child has been requested, before the result is
    // examined, so no early return leaks it. The node guard then holds the last handle while the
    // attribute is read.
    KColumnRelease(col);
    if (rc != 0) return false;
    NodeGuard g;
    rc = KMetadataOpenNodeRead(cmeta, &g.node, "%s", "decoding");
    KMetadataRelease(cmeta);
    if (rc != 0) return false;
    return AttrBeginsWith(g.node, "type", expected);
}

// Versions match by prefix, so this takes 0.9 as well as 1.2.
bool LoaderIsToskel(const KMetadata *meta) {
    return LoaderIs(meta, "toskel", "1") || LoaderIs(meta, "toskel", "0");
}

// Everything of the 454 v1 layouts but the linker sequence.
bool Is454v1(const KMetadata *meta) {
    return LoaderIsToskel(meta) && NodeExists(meta, "col/NREADS");
}

bool HasReadSeg(const KTable *tbl) {
    return KTableExists(tbl, kdbColumn, "%s", "READ_SEG");
}

bool IlluminaV1Loader(const KMetadata *meta) {
    return LoaderIs(meta, "pexarin", "1") || LoaderIs(meta, "murnel", "1");
}

constexpr const char *kSwappedQual4 = "ORVA:ZAV:swapped_qual4";

}  // namespace

// Takes only tables without a SOFTWARE node, which keeps it apart from the two later 454 tests, as
// those need a loader.
ZAV_EXPORT bool ORVA_ZAV__454__untyped_0(const KTable *, const KMetadata *meta) {
    return NodeTextEquals(meta, "PLATFORM", "454") && !NodeExists(meta, "SOFTWARE") &&
           NodeExists(meta, "MSC454_FLOW_CHARS") && NodeExists(meta, "MSC454_KEY_SEQUENCE");
}

// Differs from the 1_2b test only in the linker sequence: it must have content here and be missing
// or empty there, so at most one of the two accepts a table.
ZAV_EXPORT bool ORVA_ZAV__454__untyped_1_2a(const KTable *tbl, const KMetadata *meta) {
    return Is454v1(meta) && !NodeMissingOrEmpty(meta, "col/LINKER_SEQUENCE/row") && HasReadSeg(tbl);
}

ZAV_EXPORT bool ORVA_ZAV__454__untyped_1_2b(const KTable *tbl, const KMetadata *meta) {
    return Is454v1(meta) && NodeMissingOrEmpty(meta, "col/LINKER_SEQUENCE/row") && HasReadSeg(tbl);
}

// Four channels here, one in the 0b test; the count may stand under either node name.
ZAV_EXPORT bool ORVA_ZAV_Illumina_untyped_0a(const KTable *, const KMetadata *meta) {
    return NodeTextEquals(meta, "PLATFORM", "SOLEXA") && !NodeExists(meta, "SOFTWARE") &&
           (NodeNumberEquals(meta, "NUMBER_PRB_CHANNELS", 4) ||
            NodeNumberEquals(meta, "NUMBER_PRB_CHANNELS_1", 4));
}

ZAV_EXPORT bool ORVA_ZAV_Illumina_untyped_0b(const KTable *, const KMetadata *meta) {
    return NodeTextEquals(meta, "PLATFORM", "SOLEXA") && !NodeExists(meta, "SOFTWARE") &&
           (NodeNumberEquals(meta, "NUMBER_PRB_CHANNELS", 1) ||
            NodeNumberEquals(meta, "NUMBER_PRB_CHANNELS_1", 1) ||
            NodeNumberEquals(meta, "NUMBER_PRB_CHANNELS_2", 1));
}

ZAV_EXPORT bool ORVA_ZAV_Illumina_untyped_1a(const KTable *tbl, const KMetadata *meta) {
    return NodeTextEquals(meta, "PLATFORM", "ILLUMINA") && IlluminaV1Loader(meta) &&
           ColumnDecodingTypeBeginsWith(tbl, "QUALITY", kSwappedQual4);
}

// The quibor loader is accepted without looking at the column. For the loaders shared with the 1a
// test, the QUALITY decoding type decides, and a column or type that cannot be read counts as not
// swapped, so such a table lands here.
ZAV_EXPORT bool ORVA_ZAV_Illumina_untyped_1b(const KTable *tbl, const KMetadata *meta) {
    if (!NodeTextEquals(meta, "PLATFORM", "ILLUMINA")) return false;
    if (LoaderIs(meta, "quibor", "1") || LoaderIs(meta, "quibor", "0")) return true;
    if (IlluminaV1Loader(meta)) return !ColumnDecodingTypeBeginsWith(tbl, "QUALITY", kSwappedQual4);
    return false;
}

ZAV_EXPORT bool ORVA_ZAV_ABI_untyped_1(const KTable *, const KMetadata *meta) {
    if (!NodeTextEquals(meta, "PLATFORM", "ABSOLID")) return false;
    // Without a SOFTWARE node the platform alone is enough; once the node exists, the loader has
    // to match.
    if (!NodeExists(meta, "SOFTWARE")) return true;
    return LoaderIs(meta, "vrelan", "1") || LoaderIs(meta, "murnel", "1");
}
