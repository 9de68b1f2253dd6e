/*
 * Keeps one reference-counted configuration per process: the first make builds a tree holding the
 * root node "/" and fills it through KConfigLoadSearch, and later makes just add an owner. Open
 * nodes count as dependents beside the owners, so the teardown can start here or from the last
 * node release.
 */
#include "fs/config/config_record.h"
#include "runtime/memory.h"

namespace {

// The process instance; cleared when it is destroyed.
KConfig *g_config = nullptr;

// The root is the one node inserted with this, into an empty tree, so no order is needed.
int CompareNever(const TreeNode *, const TreeNode *) {
    return 0;
}

void FreeLoaded(TreeNode *node, void *) {
    MemFree(node);
}

}  // namespace

RC KConfigMake(KConfig **cfg, const KDirectory *dir) {
    if (cfg == nullptr) return KConfigMgrRC(rcCreating, rcParam, rcNull);
    *cfg = nullptr;
    if (g_config != nullptr) {
        RC rc = KConfigAddRef(g_config);
        if (rc == 0) *cfg = g_config;
        return rc;
    }
    auto *self = static_cast<KConfig *>(MemAllocZero(1, sizeof(KConfig)));
    if (self == nullptr) return KConfigMgrRC(rcCreating, rcMemory, rcExhausted);
    SplitRefCountInit(&self->refcount, 1, 0, "KConfig", "init", "kfg");

    String name;
    StringInit(&name, "/", 1, 1);
    KConfigNode *root = nullptr;
    RC rc = KConfigNodeMake(&root, &name, rcCreating);
    if (rc != 0) {
        MemFree(self);
        return rc;
    }
    TreeInsert(&self->nodes, &root->links, CompareNever);

    // The owner count of 1 set above keeps the node releases during loading from destroying self.
    KConfigLoadSearch(self, dir);
    g_config = self;
    *cfg = self;
    return 0;
}

RC KConfigAddRef(const KConfig *self) {
    if (self != nullptr && SplitRefCountAdd(&self->refcount, "KConfig") == RefCountLimit)
        return KConfigMgrRC(rcAttaching, rcRange, rcExcessive);
    return 0;
}

RC KConfigRelease(const KConfig *self) {
    if (self != nullptr && SplitRefCountDrop(&self->refcount, "KConfig") == RefCountDestroy)
        return KConfigWhack(const_cast<KConfig *>(self));
    return 0;
}

RC KConfigWhack(KConfig *cfg) {
    // The next KConfigMake then builds a fresh instance instead of handing out freed memory.
    if (g_config == cfg) g_config = nullptr;
    KConfigNode *root = KConfigRootNode(cfg);
    cfg->nodes.root = nullptr;
    if (root != nullptr) KConfigNodeWhack(root);
    TreeWhack(&cfg->loaded, FreeLoaded, nullptr);
    MemFree(cfg);
    return 0;
}
