// The records behind KConfig and KConfigNode, shared by the files of the
// configuration; nothing outside fs/config sees them.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "fs/config/config.h"
#include "runtime/refcount.h"
#include "runtime/text.h"
#include "runtime/tree.h"

// RC(rcKFG,rcMgr,...) for the configuration, RC(rcKFG,rcNode,...) for nodes.
constexpr RC KConfigMgrRC(uint32_t ctx, uint32_t obj, uint32_t state) {
    return RC(rcKFG, rcMgr, ctx, obj, state);
}
constexpr RC KConfigNodeRC(uint32_t ctx, uint32_t obj, uint32_t state) {
    return RC(rcKFG, rcNode, ctx, obj, state);
}

struct KConfig {
    Tree nodes;   // holds the root node "/"
    Tree loaded;  // KConfigLoaded records, by unsigned byte order of the path
    // Owners in the high half, open nodes in the low half.
    mutable SplitRefCount refcount;
};

// A node and its name text, in one block. Nodes are never removed before the
// whole configuration goes; closing one only detaches it.
struct KConfigNode {
    TreeNode links;  // place among the parent's children (the root's in nodes)
    KConfig *cfg;    // held by a dependency reference while open, else NULL
    KConfigNode *parent;
    Tree children;    // by name
    Tree attributes;  // stays empty
    char *buffer;     // owned value text, NULL when the value is empty
    String value;
    String name;  // over the text behind the record
    mutable RefCount refcount;
    uint8_t read_open;  // 1 while open for reading
};

// The absolute path of a loaded file, NUL-terminated behind the record.
struct KConfigLoaded {
    TreeNode links;
    char *path() { return reinterpret_cast<char *>(this + 1); }
    const char *path() const { return reinterpret_cast<const char *>(this + 1); }
};

// A closed node with an empty value; no memory: rcMemory,rcExhausted with the
// given context.
RC KConfigNodeMake(KConfigNode **node, const String *name, RCContext ctx);
// Frees the node with everything below it; the node must already be out of
// any tree.
void KConfigNodeWhack(KConfigNode *node);

// Walks path from start and opens the node it names for reading or update.
// args NULL: the path is plain text, not a format.
RC KConfigNodeOpenFrom(KConfig *cfg, KConfigNode *start, KConfigNode **node, bool update,
                       const char *path, va_list *args);

inline KConfigNode *KConfigRootNode(const KConfig *cfg) {
    return reinterpret_cast<KConfigNode *>(cfg->nodes.root);
}

// Frees every node and the loaded list; clears the process instance when it
// is this one.
RC KConfigWhack(KConfig *cfg);

// Loads the ".kfg" files of the search order; failures are silent.
void KConfigLoadSearch(KConfig *cfg, const KDirectory *dir);
