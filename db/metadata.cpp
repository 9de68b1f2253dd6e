// Loading a metadata file into its node tree, node opening by path,
// references, and the name lists of children and attributes.

#include "db/metadata.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "db/manager.h"
#include "db/metadata_tree.h"
#include "runtime/byte_order.h"
#include "runtime/memory.h"
#include "runtime/name_list.h"
#include "runtime/tree_image.h"

namespace {

// NestedImage and KMetadataLoad also return this in place of the tree reader's own code, so a
// malformed image looks the same at each depth.
constexpr RC kCorrupt = RC(rcDB, rcMetadata, rcConstructing, rcData, rcCorrupt);
constexpr RC kExhausted = RC(rcDB, rcMetadata, rcConstructing, rcMemory, rcExhausted);

// Sorting and lookup both go through this one order. If they differed, a lookup could walk past a
// name that is present. "Z" sorts before "a", and bytes above 0x7F come after ASCII.
int NameCompare(const char *a, const char *b) {
    return std::strcmp(a, b);  // compares as unsigned char
}

// The cast requires the TreeNode to sit at the very start of KMDataNode; the other callbacks here
// depend on the same layout.
int NodeSort(const TreeNode *item, const TreeNode *n) {
    return NameCompare(reinterpret_cast<const KMDataNode *>(item)->name,
                       reinterpret_cast<const KMDataNode *>(n)->name);
}

// The key is a bare C string, so a lookup needs no temporary node.
int NodeFind(const void *key, const TreeNode *n) {
    return NameCompare(static_cast<const char *>(key),
                       reinterpret_cast<const KMDataNode *>(n)->name);
}

int AttrSort(const TreeNode *item, const TreeNode *n) {
    return NameCompare(reinterpret_cast<const KMAttrNode *>(item)->name,
                       reinterpret_cast<const KMAttrNode *>(n)->name);
}

int AttrFind(const void *key, const TreeNode *n) {
    return NameCompare(static_cast<const char *>(key),
                       reinterpret_cast<const KMAttrNode *>(n)->name);
}

// One block: the record, the name with its NUL, the value.
KMDataNode *NodeMake(KMDataNode *par, KMetadata *meta, const void *name, size_t nsize,
                     const void *value, size_t vsize) {
    // A 3-byte name with a 4-byte value needs 3 + 1 + 4 = 8 bytes beyond the record.
    size_t total = sizeof(KMDataNode) + nsize + 1 + vsize;
    void *block = MemAlloc(total);
    if (block == nullptr) return nullptr;
    auto *node = new (block) KMDataNode{};
    node->par = par;
    node->meta = meta;
    node->name = reinterpret_cast<char *>(node + 1);
    // The root is made with a null name, and memcpy must not get a null pointer even for zero
    // bytes.
    if (nsize != 0) std::memcpy(node->name, name, nsize);
    // Version 2 names are stored without a NUL, so the terminator that strcmp depends on is added
    // here.
    node->name[nsize] = 0;
    if (vsize != 0) {
        char *v = node->name + nsize + 1;
        std::memcpy(v, value, vsize);
        node->value = v;
        node->vsize = static_cast<uint32_t>(vsize);
    }
    // The count starts at 0 because the tree owns the node, not a caller. KMDataNodeAddRef uses
    // the step up from 0 to attach the metadata.
    RefCountInit(&node->refcount, 0, "KMDataNode", "make-read", node->name);
    return node;
}

void AttrFree(TreeNode *n, void *) {
    MemFree(n);
}

// Declared early because NodeFree and NodeFreeInTree call each other.
void NodeFree(KMDataNode *node);

void NodeFreeInTree(TreeNode *n, void *) {
    NodeFree(reinterpret_cast<KMDataNode *>(n));
}

// Depth is bounded by the loader, so this recursion is too.
void NodeFree(KMDataNode *node) {
    // Both trees are rooted inside the node, so they must be emptied before its block is freed.
    TreeWhack(&node->attr, AttrFree, nullptr);
    TreeWhack(&node->child, NodeFreeInTree, nullptr);
    MemFree(node);
}

RC InflateAttr(KMDataNode *node, const uint8_t *entry, uint32_t size) {
    // The NUL must lie within the entry. For the 5 bytes "id", NUL, "42", nlen is 2, the value
    // starts at offset 3 and vsize is 5 - 2 - 1 = 2.
    const void *nul = size == 0 ? nullptr : std::memchr(entry, 0, size);
    if (nul == nullptr) return kCorrupt;
    size_t nlen = static_cast<const uint8_t *>(nul) - entry;
    auto *attr = static_cast<KMAttrNode *>(MemAlloc(sizeof(KMAttrNode) + size));
    if (attr == nullptr) return kExhausted;
    std::memset(attr, 0, sizeof *attr);
    attr->name = reinterpret_cast<char *>(attr + 1);
    // One copy brings over name, NUL and value together. The value gets no terminator of its own,
    // so readers must go by vsize.
    std::memcpy(attr->name, entry, size);
    attr->value = attr->name + nlen + 1;
    attr->vsize = static_cast<uint32_t>(size - nlen - 1);
    TreeInsert(&node->attr, &attr->n, AttrSort);
    return 0;
}

// A nested image at the front of [*at, *at + *left); on success both are
// moved past it and the reader is handed out.
RC NestedImage(const TreeImage **tree, const uint8_t **at, uint32_t *left) {
    *tree = nullptr;
    if (TreeImageMake(tree, *at, *left, false) != 0) return kCorrupt;
    size_t used = TreeImageSize(*tree);
    // Tested before the subtraction below: left is unsigned and would wrap to a huge length if the
    // image claimed more than remains.
    if (used > *left) {
        TreeImageWhack(*tree);
        *tree = nullptr;
        return kCorrupt;
    }
    *at += used;
    *left -= static_cast<uint32_t>(used);
    return 0;
}

// Declared early because InflateChildren and InflateV2 call each other, one round for each level
// of nesting.
RC InflateV2(KMDataNode *par, KMetadata *meta, const uint8_t *entry, uint32_t size, unsigned depth);

RC InflateChildren(KMDataNode *node, const TreeImage *children, unsigned depth) {
    uint32_t count = TreeImageCount(children);
    // Image ids run from 1 to count, not from 0.
    for (uint32_t id = 1; id <= count; ++id) {
        const void *data = nullptr;
        uint32_t dsize = 0;
        RC rc = TreeImageGetData(children, &data, &dsize, id);
        if (rc == 0)
            rc = InflateV2(node, node->meta, static_cast<const uint8_t *>(data), dsize, depth);
        // Children already added stay linked to node, and InflateV2 frees them with it when it
        // sees the error.
        if (rc != 0) return rc;
    }
    return 0;
}

// Works like InflateChildren but without recursion; on an error the attributes already added are
// likewise left for InflateV2 to free with the node.
RC InflateAttrs(KMDataNode *node, const TreeImage *attrs) {
    uint32_t count = TreeImageCount(attrs);
    for (uint32_t id = 1; id <= count; ++id) {
        const void *data = nullptr;
        uint32_t dsize = 0;
        RC rc = TreeImageGetData(attrs, &data, &dsize, id);
        if (rc == 0) rc = InflateAttr(node, static_cast<const uint8_t *>(data), dsize);
        if (rc != 0) return rc;
    }
    return 0;
}

RC InflateV2(KMDataNode *par, KMetadata *meta, const uint8_t *entry, uint32_t size,
             unsigned depth) {
    // KMetadataLoad starts the depth at 1 for the root's children. The limit bounds the stack used
    // here and later in NodeFree, and an empty entry has no flag byte to read.
    if (depth > kMetadataMaxDepth || size == 0) return kCorrupt;
    uint8_t bits = entry[0];
    // For bits 0x0D, 0x0D >> 2 is 3, so the name has 4 bytes; bit 0 is set and bit 1 clear, so an
    // attribute image follows but no child image.
    uint32_t nsize = (bits >> 2) + 1u;
    // The flag byte and the name must both fit. A 4-byte name needs an entry of at least 5 bytes,
    // and exactly 5 leaves an empty value.
    if (nsize >= size) return kCorrupt;
    const uint8_t *at = entry + 1 + nsize;
    uint32_t left = size - 1 - nsize;

    const TreeImage *attrs = nullptr;
    const TreeImage *children = nullptr;
    RC rc = 0;
    // The order is fixed by the file: attributes, then children. Each call moves at and left
    // forward, so what remains after both is the value.
    if (bits & 1) rc = NestedImage(&attrs, &at, &left);
    if (rc == 0 && (bits & 2)) rc = NestedImage(&children, &at, &left);
    KMDataNode *node = nullptr;
    if (rc == 0) {
        node = NodeMake(par, meta, entry + 1, nsize, at, left);
        if (node == nullptr) rc = kExhausted;
    }
    // The node is filled before it is linked to its parent, so a failure never leaves a half-built
    // node in the tree.
    if (rc == 0 && attrs != nullptr) rc = InflateAttrs(node, attrs);
    if (rc == 0 && children != nullptr) rc = InflateChildren(node, children, depth + 1);
    // Names and values were copied into the nodes, so the readers are no longer needed on success
    // or failure.
    TreeImageWhack(attrs);
    TreeImageWhack(children);
    if (rc != 0) {
        // The node is not yet in the parent's tree, so it can be freed with all it holds and
        // nothing has to be unlinked.
        if (node != nullptr) NodeFree(node);
        return rc;
    }
    TreeInsert(&par->child, &node->n, NodeSort);
    return 0;
}

RC InflateV1(KMDataNode *par, KMetadata *meta, const uint8_t *entry, uint32_t size) {
    const void *nul = size == 0 ? nullptr : std::memchr(entry, 0, size);
    if (nul == nullptr) return kCorrupt;
    size_t nlen = static_cast<const uint8_t *>(nul) - entry;
    // What follows the NUL is the value, which may be empty. Version 1 is flat, so the node is
    // complete and can be inserted at once.
    KMDataNode *node = NodeMake(par, meta, entry, nlen, entry + nlen + 1, size - nlen - 1);
    if (node == nullptr) return kExhausted;
    TreeInsert(&par->child, &node->n, NodeSort);
    return 0;
}

// The root node itself stays, because the record still points to it and KMetadataFreeRecord frees
// it later.
void RootEmpty(KMDataNode *root) {
    TreeWhack(&root->attr, AttrFree, nullptr);
    TreeWhack(&root->child, NodeFreeInTree, nullptr);
}

}  // namespace

RC KMetadataMakeRecord(KMetadata **out, const char *path) {
    *out = nullptr;
    // A null path is stored as an empty string, so meta->path can be read without a null test.
    size_t plen = path == nullptr ? 0 : std::strlen(path);
    void *block = MemAlloc(sizeof(KMetadata) + plen + 1);
    if (block == nullptr) return kExhausted;
    auto *meta = new (block) KMetadata{};
    meta->path = reinterpret_cast<char *>(meta + 1);
    if (plen != 0) std::memcpy(meta->path, path, plen);
    meta->path[plen] = 0;
    // The root has an empty name and no parent; the null parent is what stops the upward walks in
    // OpenNode.
    meta->root = NodeMake(nullptr, meta, nullptr, 0, nullptr, 0);
    if (meta->root == nullptr) {
        MemFree(meta);
        return kExhausted;
    }
    // The caller owns this first reference and gives it back with KMetadataRelease.
    RefCountInit(&meta->refcount, 1, "KMetadata", "make-read", meta->path);
    *out = meta;
    return 0;
}

void KMetadataFreeRecord(KMetadata *meta) {
    if (meta == nullptr) return;
    KMDataNode *root = meta->root;
    meta->root = nullptr;
    // Node counts are not looked at here. A node in use holds a dependent reference on the
    // metadata, and that has to keep the record from being destroyed too early.
    if (root != nullptr) NodeFree(root);
    MemFree(meta);
}

RC KMetadataLoad(KMetadata *meta, const void *file, size_t size) {
    // Accepts versions 1 and 2 only. It also refuses fewer than 8 bytes, so the subtraction of the
    // header size below cannot wrap.
    RC rc = KDBHeaderValidate(file, size, 1, 2);
    if (rc != 0) return rc;
    const auto *bytes = static_cast<const uint8_t *>(file);
    // Read without swapping, since the check above lets through only files in this machine's byte
    // order.
    uint32_t version = Load32(bytes + 4);
    const TreeImage *tree = nullptr;
    if (TreeImageMake(&tree, bytes + kKDBHeaderSize, size - kKDBHeaderSize, false) != 0)
        return kCorrupt;
    uint32_t count = TreeImageCount(tree);
    for (uint32_t id = 1; id <= count && rc == 0; ++id) {
        const void *data = nullptr;
        uint32_t dsize = 0;
        rc = TreeImageGetData(tree, &data, &dsize, id);
        if (rc != 0) break;
        const auto *entry = static_cast<const uint8_t *>(data);
        // Version 1 entries have no nested images, so only version 2 needs a depth.
        rc = version == 1 ? InflateV1(meta->root, meta, entry, dsize)
                          : InflateV2(meta->root, meta, entry, dsize, 1);
    }
    TreeImageWhack(tree);
    if (rc != 0) {
        // A failed load drops the entries read so far and leaves vers unset; the record still
        // belongs to the caller.
        RootEmpty(meta->root);
        return rc;
    }
    meta->vers = version;
    return 0;
}

RC KMetadataAddRef(const KMetadata *self) {
    if (self == nullptr) return 0;
    // Reaching the count's limit is the one failure; each other result means the reference was
    // taken.
    switch (RefCountAdd(&const_cast<KMetadata *>(self)->refcount, "KMetadata")) {
    case RefCountLimit:
        return RC(rcDB, rcMetadata, rcAttaching, rcRange, rcExcessive);
    default:
        return 0;
    }
}

RC KMetadataRelease(const KMetadata *self) {
    if (self == nullptr) return 0;
    auto *meta = const_cast<KMetadata *>(self);
    // Either this or KMetadataDetach may drop the final reference, and whichever gets
    // RefCountDestroy destroys the record. The caller must not use self afterwards.
    if (RefCountDrop(&meta->refcount, "KMetadata") == RefCountDestroy) return KMetadataWhack(meta);
    return 0;
}

KMetadata *KMetadataAttach(const KMetadata *self) {
    if (self == nullptr) return nullptr;
    auto *meta = const_cast<KMetadata *>(self);
    // The limit is reported as null, which KMDataNodeAddRef checks to undo its own count.
    if (RefCountAddDep(&meta->refcount, "KMetadata") == RefCountLimit) return nullptr;
    return meta;
}

RC KMetadataDetach(const KMetadata *self) {
    if (self == nullptr) return 0;
    auto *meta = const_cast<KMetadata *>(self);
    if (RefCountDropDep(&meta->refcount, "KMetadata") == RefCountDestroy)
        return KMetadataWhack(meta);
    return 0;
}

RC KMetadataVersion(const KMetadata *self, uint32_t *version) {
    // The out-pointer is tested first so it can be zeroed before self is tested; a caller with a
    // null self then reads 0, not a stale value. The accessors below follow the same order.
    if (version == nullptr) return RC(rcDB, rcMetadata, rcAccessing, rcParam, rcNull);
    *version = 0;
    if (self == nullptr) return RC(rcDB, rcMetadata, rcAccessing, rcSelf, rcNull);
    *version = self->vers;
    return 0;
}

RC KMetadataRevision(const KMetadata *self, uint32_t *revision) {
    if (revision == nullptr) return RC(rcDB, rcMetadata, rcAccessing, rcParam, rcNull);
    *revision = 0;
    if (self == nullptr) return RC(rcDB, rcMetadata, rcAccessing, rcSelf, rcNull);
    *revision = self->rev;
    return 0;
}

RC KMetadataByteOrder(const KMetadata *self, bool *reversed) {
    if (reversed == nullptr) return RC(rcDB, rcMetadata, rcAccessing, rcParam, rcNull);
    *reversed = false;
    if (self == nullptr) return RC(rcDB, rcMetadata, rcAccessing, rcSelf, rcNull);
    // The answer stays false because KDBHeaderValidate refuses a file in the other byte order, so
    // it never becomes loaded metadata.
    return 0;
}

// ---- nodes by path

namespace {

// path NULL is the empty path; args NULL takes the text literally.
RC OpenNode(const KMDataNode *self, const KMDataNode **out, const char *path, va_list *args) {
    // The walk writes NULs over the slashes, so even a literal path has to be copied first.
    char buf[kPathBufferBytes];
    if (path == nullptr) path = "";
    if (args != nullptr) {
        va_list copy;
        // vsnprintf uses up the list it is given, so it gets a copy and the caller's list stays as
        // it was.
        va_copy(copy, *args);
        int n = std::vsnprintf(buf, sizeof buf, path, copy);
        va_end(copy);
        // vsnprintf returns the full length wanted. A cut-off path is refused, since it could name
        // a different node that exists.
        if (n < 0 || static_cast<size_t>(n) >= sizeof buf)
            return RC(rcDB, rcNode, rcOpening, rcPath, rcExcessive);
    } else {
        size_t n = std::strlen(path);
        if (n >= sizeof buf) return RC(rcDB, rcNode, rcOpening, rcPath, rcExcessive);
        std::memcpy(buf, path, n + 1);
    }
    const KMDataNode *node = self;
    char *p = buf;
    // A leading slash means the root whichever node the search began at.
    if (*p == '/') {
        while (node->par != nullptr) node = node->par;
    }
    while (*p != 0) {
        // p is moved past the component before it is examined, so each continue makes progress.
        // "/a//b/../c" gives "", "a", "", "b", "..", "c" and ends at the same node as "/a/c".
        char *comp = p;
        char *end = std::strchr(p, '/');
        if (end != nullptr) {
            *end = 0;
            p = end + 1;
        } else {
            p = comp + std::strlen(comp);
        }
        if (comp[0] == 0 || std::strcmp(comp, ".") == 0) continue;
        if (std::strcmp(comp, "..") == 0) {
            // Climbing above the root is an error; the walk does not simply stay at the root.
            if (node->par == nullptr) return RC(rcDB, rcMetadata, rcSelecting, rcPath, rcInvalid);
            node = node->par;
            continue;
        }
        const TreeNode *found = TreeFind(&node->child, comp, NodeFind);
        if (found == nullptr) return RC(rcDB, rcMetadata, rcSelecting, rcPath, rcNotFound);
        node = reinterpret_cast<const KMDataNode *>(found);
    }
    // Only the final node is counted; those passed on the way are held by the tree. On failure out
    // is not written, and both callers have already set it to null.
    RC rc = KMDataNodeAddRef(node);
    if (rc == 0) *out = node;
    return rc;
}

RC MetadataOpenNode(const KMetadata *self, const KMDataNode **node, const char *path,
                    va_list *args) {
    if (node == nullptr) return RC(rcDB, rcMetadata, rcOpening, rcParam, rcNull);
    *node = nullptr;
    if (self == nullptr) return RC(rcDB, rcMetadata, rcOpening, rcSelf, rcNull);
    // The search starts at the root, so "a/b" and "/a/b" name the same node here, unlike in
    // NodeOpenNode.
    return OpenNode(self->root, node, path, args);
}

RC NodeOpenNode(const KMDataNode *self, const KMDataNode **node, const char *path, va_list *args) {
    if (node == nullptr) return RC(rcDB, rcNode, rcOpening, rcParam, rcNull);
    *node = nullptr;
    if (self == nullptr) return RC(rcDB, rcNode, rcOpening, rcSelf, rcNull);
    return OpenNode(self, node, path, args);
}

}  // namespace

RC KMetadataVOpenNodeRead(const KMetadata *self, const KMDataNode **node, const char *path,
                          va_list args) {
    va_list copy;
    // Where va_list is an array type, a parameter of that type is really a pointer and its address
    // has the wrong type. The local copy gives a proper va_list to point to.
    va_copy(copy, args);
    RC rc = MetadataOpenNode(self, node, path, &copy);
    va_end(copy);
    return rc;
}

RC KMetadataOpenNodeRead(const KMetadata *self, const KMDataNode **node, const char *path, ...) {
    va_list args;
    va_start(args, path);
    RC rc = MetadataOpenNode(self, node, path, &args);
    va_end(args);
    return rc;
}

RC KMDataNodeVOpenNodeRead(const KMDataNode *self, const KMDataNode **node, const char *path,
                           va_list args) {
    va_list copy;
    va_copy(copy, args);
    RC rc = NodeOpenNode(self, node, path, &copy);
    va_end(copy);
    return rc;
}

RC KMDataNodeOpenNodeRead(const KMDataNode *self, const KMDataNode **node, const char *path, ...) {
    va_list args;
    va_start(args, path);
    RC rc = NodeOpenNode(self, node, path, &args);
    va_end(args);
    return rc;
}

RC KMetadataReadSequence(const KMetadata *self, const char *seq, int64_t *val) {
    if (val == nullptr) return RC(rcDB, rcMetadata, rcAccessing, rcParam, rcNull);
    *val = 0;
    if (self == nullptr) return RC(rcDB, rcMetadata, rcAccessing, rcSelf, rcNull);
    if (seq == nullptr) return RC(rcDB, rcMetadata, rcAccessing, rcString, rcNull);
    // An empty name would make the path ".seq/", which opens the ".seq" node itself because empty
    // components are skipped.
    if (seq[0] == 0) return RC(rcDB, rcMetadata, rcAccessing, rcString, rcInvalid);
    const KMDataNode *node = nullptr;
    RC rc = KMetadataOpenNodeRead(self, &node, ".seq/%s", seq);
    if (rc != 0) return rc;
    // A 3-byte value gives 3 bytes to load, a 12-byte value only its first 8, and an empty value
    // leaves the result 0.
    uint32_t n = node->vsize < 8 ? node->vsize : 8;
    if (n != 0) *val = static_cast<int64_t>(LoadN(node->value, n));
    // By now val is set, so an error returned from here concerns the release and not the value.
    return KMDataNodeRelease(node);
}

RC KMDataNodeAddRef(const KMDataNode *self) {
    if (self == nullptr) return 0;
    auto *node = const_cast<KMDataNode *>(self);
    switch (RefCountAdd(&node->refcount, "KMDataNode")) {
    case RefCountLimit:
        return RC(rcDB, rcMetadata, rcAttaching, rcRange, rcExcessive);
    // However many references a node has, they share one dependent reference on the metadata,
    // taken on the step from 0 to 1.
    case RefCountZero:
        // The first reference keeps the metadata alive.
        if (node->meta != nullptr && KMetadataAttach(node->meta) == nullptr) {
            // Puts the count back to 0, so the next call sees a first reference again and retries
            // the attach.
            RefCountDrop(&node->refcount, "KMDataNode");
            return RC(rcDB, rcMetadata, rcAttaching, rcRange, rcExcessive);
        }
        return 0;
    default:
        return 0;
    }
}

RC KMDataNodeRelease(const KMDataNode *self) {
    if (self == nullptr) return 0;
    auto *node = const_cast<KMDataNode *>(self);
    if (RefCountDrop(&node->refcount, "KMDataNode") != RefCountDestroy) return 0;
    // The tree still owns the node, so only the shared dependent reference is returned. That may
    // destroy the metadata and this node with it, so node must not be touched afterwards.
    if (node->meta != nullptr) return KMetadataDetach(node->meta);
    // A node without metadata has no tree to own it, so its last reference frees it directly.
    NodeFree(node);
    return 0;
}

RC KMDataNodeByteOrder(const KMDataNode *self, bool *reversed) {
    if (reversed == nullptr) return RC(rcDB, rcMetadata, rcAccessing, rcParam, rcNull);
    *reversed = false;
    // A node without metadata is treated like a null one, as there is no loaded file to answer
    // for.
    if (self == nullptr || self->meta == nullptr)
        return RC(rcDB, rcMetadata, rcAccessing, rcSelf, rcNull);
    return 0;
}

// ---- name lists

namespace {

struct KMDataNodeNamelist {
    // Must stay the first member, because the callbacks cast the NameList pointer back to this
    // type.
    NameList dad;
    const KMDataNode *node;  // one reference
    uint32_t count;
    // The array is in the block but the strings are not copied: they belong to the tree, and the
    // reference in node keeps them valid.
    const char **names;  // in the same block
};

RC NamelistWhack(NameList *self) {
    auto *list = reinterpret_cast<KMDataNodeNamelist *>(self);
    // Done before the block is freed, since list->node is read from it. The names may become
    // invalid here.
    RC rc = KMDataNodeRelease(list->node);
    MemFree(list);
    return rc;
}

RC NamelistCount(const NameList *self, uint32_t *count) {
    *count = reinterpret_cast<const KMDataNodeNamelist *>(self)->count;
    return 0;
}

RC NamelistGet(const NameList *self, uint32_t index, const char **name) {
    const auto *list = reinterpret_cast<const KMDataNodeNamelist *>(self);
    // Indexes start at 0, so with 3 names the valid ones are 0 to 2.
    if (index >= list->count) return RC(rcDB, rcNamelist, rcAccessing, rcParam, rcInvalid);
    *name = list->names[index];
    return 0;
}

const NameListMethods kNamelistMethods = {1, 0, NamelistWhack, NamelistCount, NamelistGet};

// Walks the whole tree. ListNames needs the number beforehand to size its single block.
uint32_t TreeCount(const Tree *tree) {
    uint32_t n = 0;
    for (const TreeNode *t = TreeFirst(tree); t != nullptr; t = TreeNodeNext(t)) ++n;
    return n;
}

// Child names when attrs is false, attribute names when true.
RC ListNames(const KMDataNode *self, const NameList **names, bool attrs) {
    if (names == nullptr) return RC(rcDB, rcMetadata, rcListing, rcParam, rcNull);
    *names = nullptr;
    if (self == nullptr) return RC(rcDB, rcMetadata, rcListing, rcSelf, rcNull);
    const Tree *tree = attrs ? &self->attr : &self->child;
    uint32_t count = TreeCount(tree);
    auto *list = static_cast<KMDataNodeNamelist *>(
        MemAlloc(sizeof(KMDataNodeNamelist) + sizeof(const char *) * count));
    if (list == nullptr) return RC(rcDB, rcMetadata, rcListing, rcMemory, rcExhausted);
    list->names = reinterpret_cast<const char **>(list + 1);
    list->count = 0;
    // Names come out in tree order, sorted by byte, and a name that occurs twice is listed twice.
    // count doubles as the fill position and ends at the number of names.
    for (const TreeNode *t = TreeFirst(tree); t != nullptr; t = TreeNodeNext(t)) {
        list->names[list->count++] = attrs ? reinterpret_cast<const KMAttrNode *>(t)->name
                                           : reinterpret_cast<const KMDataNode *>(t)->name;
    }
    RC rc = NameListInit(&list->dad, &kNamelistMethods);
    if (rc == 0) rc = KMDataNodeAddRef(self);
    if (rc != 0) {
        // On either failure no node reference is held, so freeing the block is enough;
        // NamelistWhack would release a reference that was never taken.
        MemFree(list);
        return rc;
    }
    list->node = self;
    *names = &list->dad;
    return 0;
}

}  // namespace

RC KMDataNodeListChildren(const KMDataNode *self, const NameList **names) {
    return ListNames(self, names, false);
}

RC KMDataNodeListAttr(const KMDataNode *self, const NameList **names) {
    return ListNames(self, names, true);
}

// Shared with the readers: the attribute of a name, or NULL.
const KMAttrNode *KMDataNodeFindAttr(const KMDataNode *self, const char *name) {
    // self must not be null. No reference is taken, so the result is valid only while the caller
    // keeps the node's metadata alive.
    return reinterpret_cast<const KMAttrNode *>(TreeFind(&self->attr, name, AttrFind));
}
