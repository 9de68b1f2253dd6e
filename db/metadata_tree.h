// The in-memory records of a loaded metadata file and the loader that builds
// them from the file's bytes. Shared by the metadata readers, the file
// opening and the tests; callers outside db/ use db/metadata.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/rc.h"
#include "runtime/refcount.h"
#include "runtime/tree.h"

struct KColumn;
struct KDatabase;
struct KDBManager;
struct KDirectory;
struct KMetadata;
struct KTable;

struct KMDataNode {
    TreeNode n;  // in the parent's child tree; first member
    KMDataNode *par;
    KMetadata *meta;    // NULL once the metadata is being destroyed
    const void *value;  // NULL when empty; lives in the node's own block
    uint32_t vsize;
    Tree attr;          // KMAttrNode by name
    Tree child;         // KMDataNode by name
    RefCount refcount;  // 0 for a node nobody has opened
    char *name;         // NUL-terminated, in the node's own block
};

struct KMAttrNode {
    TreeNode n;
    const void *value;  // inside the entry copy below
    uint32_t vsize;
    char *name;  // the copy of the stored entry: name, NUL, value
};

struct KMetadata {
    const KDirectory *dir;  // one owned reference
    KDBManager *mgr;        // dependent reference
    // Exactly one owner, dependent reference.
    const KDatabase *db;
    const KTable *tbl;
    const KColumn *col;
    KMDataNode *root;
    RefCount refcount;
    uint32_t vers;
    uint32_t rev;
    char *path;  // in the record's own block
};

// Nested images deeper than this are taken for a hostile file.
constexpr unsigned kMetadataMaxDepth = 1024;

// A record with its path and an empty root, count 1, no owner.
RC KMetadataMakeRecord(KMetadata **meta, const char *path);
// Frees the root's tree and the record; references are the caller's.
void KMetadataFreeRecord(KMetadata *meta);
// Validates the file header and inflates its entries into the root's
// children; on failure the root is left empty.
RC KMetadataLoad(KMetadata *meta, const void *file, size_t size);
// The attribute of a name (one of its duplicates), or NULL.
const KMAttrNode *KMDataNodeFindAttr(const KMDataNode *self, const char *name);
// Detaches the owner and the manager and releases the directory (see
// db/metadata_open.cpp), then frees the record.
RC KMetadataWhack(KMetadata *meta);
