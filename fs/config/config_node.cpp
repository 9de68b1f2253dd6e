/*
 * Implements the nodes of the configuration tree: opening them by path, reading and replacing
 * their values, and freeing them. The public open calls check their arguments and meet in
 * KConfigNodeOpenFrom, which walks the path token by token, makes missing children when opening
 * for update, and leaves the sharing rules to Attach. A node's reference count tells whether it is
 * open, and read_open tells in which mode. An open node holds one dependent reference on its
 * configuration, which KConfigNodeRelease gives back with the last reference; a closed node stays
 * in the tree with a count of 0.
 */
#include <cstring>

#include "fs/config/config_record.h"
#include "fs/directory.h"
#include "runtime/log.h"
#include "runtime/memory.h"
#include "runtime/token.h"

namespace {

constexpr char kEmptyValue[] = "";

// Must order names just as CompareNodes does, because TreeFind searches with this one the children
// that AddChild inserted with the other.
int CompareNameToNode(const void *key, const TreeNode *node) {
    return StringCompare(static_cast<const String *>(key),
                         &reinterpret_cast<const KConfigNode *>(node)->name);
}

int CompareNodes(const TreeNode *item, const TreeNode *node) {
    return StringCompare(&reinterpret_cast<const KConfigNode *>(item)->name,
                         &reinterpret_cast<const KConfigNode *>(node)->name);
}

// A node's value points either into its own buffer or at kEmptyValue, and in the second case
// buffer is null. So an empty value has a valid address, and the static text is never passed to
// MemFree.
void SetEmptyValue(KConfigNode *node) {
    MemFree(node->buffer);
    node->buffer = nullptr;
    StringInit(&node->value, kEmptyValue, 0, 0);
}

// Leaves the expanded path in buffer; a plain path must fit as it stands.
RC ExpandPath(char *buffer, const char *path, va_list *args) {
    // Formats from a copy, so the caller's argument list isn't consumed here.
    if (args != nullptr) {
        va_list copy;
        va_copy(copy, *args);
        RC rc = TextVPrintf(buffer, kPathBufferBytes, nullptr, path, copy);
        va_end(copy);
        return rc;
    }
    size_t size = strlen(path);
    // The size must stay below the buffer's, which leaves a byte for the ending 0.
    if (size >= kPathBufferBytes) return KConfigNodeRC(rcOpening, rcPath, rcExcessive);
    Utf8Copy(buffer, kPathBufferBytes, path, size);
    return 0;
}

// The scanner may class a path component as a number; those tokens are admitted so that digits can
// name a node.
bool IsNameToken(uint32_t id) {
    return id == tokIdent || id == tokName || id == tokDecimal || id == tokHex || id == tokOctal;
}

// Makes the child of parent named by a path component.
RC AddChild(KConfigNode *parent, const String *name, KConfigNode **child) {
    RC rc = KConfigNodeMake(child, name, rcOpening);
    if (rc != 0) {
        LogAppArgs(LogLevelErr, "Unable to create a config item for $(i)", "i=%S", name);
        return rc;
    }
    (*child)->parent = parent;
    // Called only after TreeFind missed the name, which keeps sibling names unique. The insert
    // comes after the failure exit, so the tree never holds a half-made node.
    TreeInsert(&parent->children, &(*child)->links, CompareNodes);
    return 0;
}

// Takes the opening reference of a node found by a walk.
RC Attach(KConfig *cfg, KConfigNode *node, bool update) {
    // Further readers just add to the node's count; the hold on the configuration is taken once,
    // by the first open. After two read opens the count is 2 with one dependent, and an update
    // open then gets rcBusy from the next test.
    if (!update && node->read_open) return KConfigNodeAddRef(node);
    // Past the shared case, a non-zero count means a conflict: either the node is open for update,
    // or it is open for reading and update is asked.
    if (node->refcount.load() != 0) return KConfigNodeRC(rcOpening, rcNode, rcBusy);
    // A node reached from a closed node has no configuration to hold.
    if (cfg == nullptr) return KConfigNodeRC(rcOpening, rcSelf, rcInvalid);
    // Taken before the node is changed, so that a refused reference leaves the node closed.
    if (SplitRefCountAddDep(&cfg->refcount, "KConfig") == RefCountLimit)
        return KConfigNodeRC(rcOpening, rcRange, rcExcessive);
    node->cfg = cfg;
    node->read_open = update ? 0 : 1;
    RefCountAdd(&node->refcount, "KConfigNode");
    return 0;
}

// The -1 is non-zero, so callers that test the RC see a failure.
RC Unimplemented(const char *function) {
    LogAppArgs(LogLevelFatal, "$(F) unimplmented", "F=%s", function);
    return static_cast<RC>(-1);
}

}  // namespace

// The name is copied into the same block, right behind the record, so freeing the node frees its
// name too. The count starts at 0, which means closed; Attach raises it on opening. The parent
// stays null from the zeroed allocation until AddChild sets it, and for the root it stays so.
RC KConfigNodeMake(KConfigNode **node, const String *name, RCContext ctx) {
    *node = nullptr;
    auto *self = static_cast<KConfigNode *>(MemAllocZero(1, sizeof(KConfigNode) + name->size + 1));
    if (self == nullptr) return KConfigNodeRC(ctx, rcMemory, rcExhausted);
    char *text = reinterpret_cast<char *>(self + 1);
    size_t size = Utf8Copy(text, name->size + 1, name->addr, name->size);
    StringInit(&self->name, text, static_cast<uint32_t>(size), Utf8Count(text, size));
    StringInit(&self->value, kEmptyValue, 0, 0);
    RefCountInit(&self->refcount, 0, "KConfigNode", "init", text);
    *node = self;
    return 0;
}

void KConfigNodeWhack(KConfigNode *top) {
    // Post-order without recursion: descend while a node has children,
    // taking each child out of its parent on the way down.
    KConfigNode *node = top;
    while (node != nullptr) {
        TreeNode *child = node->children.root;
        if (child != nullptr) {
            // Unlinking first means that the parent, once reached again, shows only the children
            // still to be freed. For top with child a and grandchild b, the order of freeing is b,
            // a, top.
            TreeUnlink(&node->children, child);
            node = reinterpret_cast<KConfigNode *>(child);
            continue;
        }
        // Read before the node is freed. The climb ends at top, so a parent above it is not
        // touched.
        KConfigNode *parent = node == top ? nullptr : node->parent;
        MemFree(node->buffer);
        MemFree(node);
        node = parent;
    }
}

// Walks from start, and opens start itself when the path is null or empty. Nothing is opened on
// the way: only the final node gets a reference, from Attach. With null args the path is taken as
// plain text.
RC KConfigNodeOpenFrom(KConfig *cfg, KConfigNode *start, KConfigNode **out, bool update,
                       const char *path, va_list *args) {
    *out = nullptr;
    KConfigNode *node = start;
    if (path != nullptr && path[0] != 0) {
        char text[kPathBufferBytes];
        RC rc = ExpandPath(text, path, args);
        if (rc != 0) return rc;

        TokenText txt{};
        StringInitCString(&txt.str, text);
        TokenSource src{&txt, txt.str, 1};
        Token tok;
        // Leading slashes are skipped and don't lead back to the root: "/a" opened from a node
        // means the child a of that node.
        TokenScan(TokenModeConfig, &src, &tok);
        while (tok.id == tokSlash) TokenScan(TokenModeConfig, &src, &tok);

        bool bad = false;
        for (;;) {
            // Each round takes one component and then needs a slash to go on. "a/../b" goes down
            // to a, back up and down to b, while "a/" fails because the end of the text stands
            // where a component is due.
            if (IsNameToken(tok.id)) {
                auto *child = reinterpret_cast<KConfigNode *>(
                    TreeFind(&node->children, &tok.str, CompareNameToNode));
                if (child == nullptr) {
                    // Only update opens make nodes; a read open leaves the tree as it was.
                    if (!update) return KConfigNodeRC(rcOpening, rcPath, rcNotFound);
                    rc = AddChild(node, &tok.str, &child);
                    if (rc != 0) return rc;
                }
                node = child;
            } else if (tok.id == tokDotDot && node->parent != nullptr) {
                // At the root the parent is null, so ".." misses this branch, falls into the next
                // one and is reported as invalid.
                node = node->parent;
            } else if (tok.id != tokPeriod) {
                bad = true;
                break;
            }
            TokenScan(TokenModeConfig, &src, &tok);
            if (tok.id != tokSlash) break;
            TokenScan(TokenModeConfig, &src, &tok);
        }
        // Also catches text left over after a complete component, where the loop ended on a token
        // that is neither a slash nor the end.
        if (bad || tok.id != tokEnd) {
            if (!update) LogAppArgs(LogLevelErr, "bad path $(p)", "p=%s", path);
            return KConfigNodeRC(rcOpening, rcPath, rcInvalid);
        }
    }
    RC rc = Attach(cfg, node, update);
    if (rc == 0) *out = node;
    return rc;
}

RC KConfigVOpenNodeRead(const KConfig *self, const KConfigNode **node, const char *path,
                        va_list args) {
    if (node == nullptr) return KConfigMgrRC(rcOpening, rcParam, rcNull);
    *node = nullptr;
    if (self == nullptr) return KConfigMgrRC(rcOpening, rcSelf, rcNull);
    KConfigNode *root = KConfigRootNode(self);
    if (root == nullptr) return KConfigMgrRC(rcOpening, rcPath, rcNotFound);
    KConfigNode *found = nullptr;
    va_list copy;
    // The copy is a true local va_list whose address can be passed on. Where va_list is an array
    // type, the parameter is really a pointer and &args would have the wrong type.
    va_copy(copy, args);
    RC rc = KConfigNodeOpenFrom(const_cast<KConfig *>(self), root, &found, false, path, &copy);
    va_end(copy);
    *node = found;
    return rc;
}

RC KConfigOpenNodeRead(const KConfig *self, const KConfigNode **node, const char *path, ...) {
    va_list args;
    va_start(args, path);
    RC rc = KConfigVOpenNodeRead(self, node, path, args);
    va_end(args);
    return rc;
}

RC KConfigVOpenNodeUpdate(KConfig *self, KConfigNode **node, const char *path, va_list args) {
    if (node == nullptr) return KConfigMgrRC(rcOpening, rcParam, rcNull);
    *node = nullptr;
    if (self == nullptr) return KConfigMgrRC(rcOpening, rcSelf, rcNull);
    KConfigNode *root = KConfigRootNode(self);
    if (root == nullptr) return KConfigMgrRC(rcOpening, rcSelf, rcCorrupt);
    va_list copy;
    va_copy(copy, args);
    RC rc = KConfigNodeOpenFrom(self, root, node, true, path, &copy);
    va_end(copy);
    return rc;
}

RC KConfigOpenNodeUpdate(KConfig *self, KConfigNode **node, const char *path, ...) {
    va_list args;
    va_start(args, path);
    RC rc = KConfigVOpenNodeUpdate(self, node, path, args);
    va_end(args);
    return rc;
}

namespace {

// The checks shared by the read and update opens from a node.
RC CheckNodeOpen(const KConfigNode *self, const void *node, const char *path) {
    // With both pointers null the missing parameter is what gets reported; rcSelf is given only
    // when node is present.
    if (self == nullptr)
        return KConfigNodeRC(rcOpening, node == nullptr ? rcParam : rcSelf, rcNull);
    if (node == nullptr) {
        LogAppArgs(LogLevelErr, "faile to provide node to open $(n)", "n=%s",
                   path != nullptr ? path : "");
        return KConfigNodeRC(rcOpening, rcParam, rcNull);
    }
    return 0;
}

}  // namespace

RC KConfigNodeVOpenNodeRead(const KConfigNode *self, const KConfigNode **node, const char *path,
                            va_list args) {
    RC rc = CheckNodeOpen(self, node, path);
    // Cleared after the check, which has to accept a null node, but before the return, so a failed
    // open leaves null in *node.
    if (node != nullptr) *node = nullptr;
    if (rc != 0) return rc;
    KConfigNode *found = nullptr;
    va_list copy;
    va_copy(copy, args);
    // The configuration comes from the node itself and is null once the node is closed; Attach
    // then refuses to open another node through it.
    rc =
        KConfigNodeOpenFrom(self->cfg, const_cast<KConfigNode *>(self), &found, false, path, &copy);
    va_end(copy);
    *node = found;
    return rc;
}

RC KConfigNodeOpenNodeRead(const KConfigNode *self, const KConfigNode **node, const char *path,
                           ...) {
    va_list args;
    va_start(args, path);
    RC rc = KConfigNodeVOpenNodeRead(self, node, path, args);
    va_end(args);
    return rc;
}

RC KConfigNodeVOpenNodeUpdate(KConfigNode *self, KConfigNode **node, const char *path,
                              va_list args) {
    RC rc = CheckNodeOpen(self, node, path);
    if (node != nullptr) *node = nullptr;
    if (rc != 0) return rc;
    va_list copy;
    va_copy(copy, args);
    // An empty path leads back to self, which is still open here, so the update open gets rcBusy.
    rc = KConfigNodeOpenFrom(self->cfg, self, node, true, path, &copy);
    va_end(copy);
    return rc;
}

RC KConfigNodeOpenNodeUpdate(KConfigNode *self, KConfigNode **node, const char *path, ...) {
    va_list args;
    va_start(args, path);
    RC rc = KConfigNodeVOpenNodeUpdate(self, node, path, args);
    va_end(args);
    return rc;
}

RC KConfigNodeAddRef(const KConfigNode *self) {
    if (self != nullptr && RefCountAdd(&self->refcount, "KConfigNode") == RefCountLimit)
        return KConfigNodeRC(rcAttaching, rcRange, rcExcessive);
    return 0;
}

RC KConfigNodeRelease(const KConfigNode *self) {
    if (self == nullptr) return 0;
    if (RefCountDrop(&self->refcount, "KConfigNode") != RefCountDestroy) return 0;
    auto *node = const_cast<KConfigNode *>(self);
    KConfig *cfg = node->cfg;
    // Puts the node back into its closed state, so the next open may choose either mode. The
    // configuration is kept in a local because its reference is dropped last.
    node->cfg = nullptr;
    node->read_open = 0;
    // Dropping the last dependent of a configuration without owners
    // destroys it, this node included; nothing may touch node afterwards.
    if (cfg != nullptr && SplitRefCountDropDep(&cfg->refcount, "KConfig") == RefCountDestroy)
        return KConfigWhack(cfg);
    return 0;
}

RC KConfigNodeRead(const KConfigNode *self, uint32_t offset, char *buffer, size_t bsize,
                   size_t *num_read, size_t *remaining) {
    if (remaining != nullptr) *remaining = 0;
    if (num_read == nullptr) return KConfigNodeRC(rcReading, rcParam, rcNull);
    *num_read = 0;
    if (self == nullptr) return KConfigNodeRC(rcReading, rcSelf, rcNull);
    // A null buffer is accepted with bsize 0, which lets a caller ask through remaining how many
    // bytes follow offset.
    if (buffer == nullptr && bsize != 0) return KConfigNodeRC(rcReading, rcBuffer, rcNull);
    // Reading at or past the end succeeds with 0 bytes, so a loop over the value can stop on that.
    if (offset >= self->value.size) return 0;
    size_t avail = self->value.size - offset;
    // For a 10-byte value, offset 4 and bsize 4, avail is 6, count is 4 and remaining becomes 2.
    // No ending 0 is added to the caller's buffer.
    size_t count = bsize < avail ? bsize : avail;
    if (count != 0) memcpy(buffer, self->value.addr + offset, count);
    *num_read = count;
    if (remaining != nullptr) *remaining = avail - count;
    return 0;
}

namespace {

// The checks shared by write and append after their size-0 shortcut.
RC CheckNodeWrite(const KConfigNode *self, const char *buffer) {
    if (self == nullptr) return KConfigNodeRC(rcWriting, rcSelf, rcNull);
    if (self->read_open) return KConfigNodeRC(rcWriting, rcSelf, rcReadonly);
    if (buffer == nullptr) return KConfigNodeRC(rcWriting, rcBuffer, rcNull);
    return 0;
}

}  // namespace

RC KConfigNodeWrite(KConfigNode *self, const char *buffer, size_t size) {
    // Size 0 needs no buffer, so null is fine there. A null or read-only node skips this shortcut
    // and gets its error from CheckNodeWrite.
    if (self != nullptr && !self->read_open && size == 0) {
        SetEmptyValue(self);
        return 0;
    }
    RC rc = CheckNodeWrite(self, buffer);
    if (rc != 0) return rc;
    // Value sizes are kept in 32 bits, so larger texts are refused before the cast below could cut
    // them.
    if (size >= UINT32_MAX) return KConfigNodeRC(rcWriting, rcMemory, rcExhausted);
    char *text = self->buffer;
    // A value of equal size is written over in place. Size isn't 0 here, so the present value lies
    // in buffer, which already has room for the text and its ending 0.
    if (size != self->value.size) {
        text = static_cast<char *>(MemResize(self->buffer, size + 1));
        if (text == nullptr) return KConfigNodeRC(rcWriting, rcMemory, rcExhausted);
        self->buffer = text;
    }
    // The value covers what was copied: a copy stops at an invalid character.
    size_t copied = Utf8Copy(text, size + 1, buffer, size);
    text[copied] = 0;
    StringInit(&self->value, text, static_cast<uint32_t>(copied), Utf8Count(text, copied));
    return 0;
}

RC KConfigNodeAppend(KConfigNode *self, const char *buffer, size_t size) {
    if (self != nullptr && !self->read_open && size == 0) return 0;
    RC rc = CheckNodeWrite(self, buffer);
    if (rc != 0) return rc;
    size_t old = self->value.size;
    // Subtracting on this side keeps the test from overflowing; once passed, old + size fits in 32
    // bits.
    if (size >= UINT32_MAX - old) return KConfigNodeRC(rcWriting, rcMemory, rcExhausted);
    auto *text = static_cast<char *>(MemResize(self->buffer, old + size + 1));
    if (text == nullptr) return KConfigNodeRC(rcWriting, rcMemory, rcExhausted);
    // Stored at once because the resize may have moved the block. The value still has the old
    // address until StringInit below, so the copy works from text.
    self->buffer = text;
    // The new text starts on the old ending 0: appending "cd" to "ab" writes at 2 and 3 and puts
    // the new 0 at 4, in a block of 5 bytes.
    size_t copied = Utf8Copy(text + old, size + 1, buffer, size);
    text[old + copied] = 0;
    StringInit(&self->value, text, static_cast<uint32_t>(old + copied),
               Utf8Count(text, old + copied));
    return 0;
}

// From here down the calls ignore their arguments and change neither the node nor output
// parameters such as buffer and size.
RC KConfigNodeReadAttr(const KConfigNode *, const char *, char *, size_t, size_t *) {
    return Unimplemented("KConfigNodeReadAttr");
}
RC KConfigNodeWriteAttr(KConfigNode *, const char *, const char *) {
    return Unimplemented("KConfigNodeWriteAttr");
}
RC KConfigNodeDropAll(KConfigNode *) {
    return Unimplemented("KConfigNodeDropAll");
}
RC KConfigNodeDropAttr(KConfigNode *, const char *) {
    return Unimplemented("KConfigNodeDropAttr");
}
RC KConfigNodeVDropChild(KConfigNode *, const char *, va_list) {
    return Unimplemented("KConfigNodeVDropChild");
}
RC KConfigNodeDropChild(KConfigNode *, const char *, ...) {
    return Unimplemented("KConfigNodeDropChild");
}
RC KConfigNodeRenameAttr(KConfigNode *, const char *, const char *) {
    return Unimplemented("KConfigNodeRenameAttr");
}
RC KConfigNodeRenameChild(KConfigNode *, const char *, const char *) {
    return Unimplemented("KConfigNodeRenameChild");
}
