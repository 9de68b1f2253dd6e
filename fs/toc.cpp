// KToc: making and releasing, entry makers, path resolution, entry queries.
#include "fs/toc.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "fs/arc_log.h"
#include "fs/directory.h"
#include "fs/file.h"
#include "fs/toc_private.h"
#include "runtime/memory.h"

namespace {

// Sixteen hops are allowed in a chain of hard links; an entry that is still a link after the
// sixteenth is refused. The limit also ends a chain that loops.
constexpr uint32_t kHardLinkSteps = 16;

bool IsPowerOfTwo(uint32_t v) {
    // v & (v - 1) clears the lowest set bit: 8 & 7 is 0, while 12 & 11 leaves 8. Zero would pass
    // that test, so it is excluded separately.
    return v != 0 && (v & (v - 1)) == 0;
}

// Must order names exactly as CompareEntries does, since the tree is built with one and searched
// with the other.
int CompareEntryKey(const void *key, const TreeNode *node) {
    const String *name = static_cast<const String *>(key);
    const KTocEntry *e = KTocEntryOfNode(node);
    return KTocNameCompare(name->addr, name->size, e->name.addr, e->name.size);
}

int CompareEntries(const TreeNode *item, const TreeNode *node) {
    const KTocEntry *a = KTocEntryOfNode(item);
    const KTocEntry *b = KTocEntryOfNode(node);
    return KTocNameCompare(a->name.addr, a->name.size, b->name.addr, b->name.size);
}

// Declared ahead because FreeChild and FreeEntry call each other to take down a subtree.
void FreeEntry(KTocEntry *entry);

void FreeChild(TreeNode *node, void *) {
    FreeEntry(KTocEntryOfNode(node));
}

// Directory depth is bounded at creation, so this recursion is too.
void FreeEntry(KTocEntry *entry) {
    if (entry == nullptr) return;
    if (entry->type == ktocentrytype_dir) TreeWhack(&entry->children, FreeChild, nullptr);
    // Name, link text and chunks lie in the entry's own block, so one free covers them. A hard
    // link's target is left alone, as the tree or the dead list owns it.
    MemFree(entry);
}

void FreeOffsetRecord(TreeNode *node, void *) {
    MemFree(node);
}

bool IsDot(const char *p, size_t n) {
    return n == 1 && p[0] == '.';
}
bool IsDotDot(const char *p, size_t n) {
    return n == 2 && p[0] == '.' && p[1] == '.';
}

// What a maker asks for, apart from the path.
struct EntrySpec {
    // The type decides which of the fields below are read. The pointers are borrowed from the
    // caller for the length of the call, and CreateEntry copies what the entry has to keep.
    KTocEntryType type;
    uint64_t mtime;
    uint32_t access;
    uint64_t size;
    uint64_t offset;
    uint32_t count;
    const KTocChunk *chunks;
    // link is stored as text and never resolved here, whereas target is looked up at creation and
    // kept as a pointer to an entry.
    const char *link;
    const char *target;
    // When false, a relative target starts at the directory that will hold the link.
    bool target_from_root;
};

// The span of a path's last meaningful component: trailing '/' and "."
// components are dropped first. Empty when the path is the root.
void SplitLast(const char *path, size_t length, size_t *parent_end, const char **last,
               size_t *last_size, bool *reduced = nullptr) {
    // For "a/b/./" the loop drops the slash, the "." and the next slash, leaving "a/b". The result
    // is then last "b", parent_end 2 and reduced true.
    size_t end = length;
    if (reduced != nullptr) *reduced = false;
    for (;;) {
        while (end > 0 && path[end - 1] == '/') --end;
        // The character before the dot is checked so that names such as "file." and the component
        // ".." stay whole.
        if (end >= 1 && path[end - 1] == '.' && (end == 1 || path[end - 2] == '/')) {
            --end;
            if (reduced != nullptr) *reduced = true;
            continue;
        }
        break;
    }
    size_t start = end;
    while (start > 0 && path[start - 1] != '/') --start;
    *parent_end = start;
    *last = path + start;
    *last_size = end - start;
}

RC ParentFailed() {
    RC rc = RC(rcFS, rcToc, rcCreating, rcSelf, rcInconsistent);
    ArcLog(LogLevelErr, rc, "directory parse/creation failed");
    return rc;
}

RC NoEntryMemory() {
    RC rc = RC(rcFS, rcToc, rcAllocating, rcMemory, rcInsufficient);
    ArcLog(LogLevelErr, rc, "failed to construct a directory entry: memory allocation");
    return rc;
}

// Lays out one zeroed block: the entry, the name, a terminating NUL, then extra bytes for the
// caller. The extra area begins at name.addr + name_size + 1 with no particular alignment. Zeroing
// leaves children, target and dead_next empty until someone sets them.
KTocEntry *AllocEntry(const char *name, size_t name_size, size_t extra) {
    size_t bytes = sizeof(KTocEntry) + name_size + 1 + extra;
    KTocEntry *e = static_cast<KTocEntry *>(MemAllocZero(1, bytes));
    if (e == nullptr) return nullptr;
    char *text = reinterpret_cast<char *>(e + 1);
    if (name_size != 0) std::memcpy(text, name, name_size);
    text[name_size] = 0;
    StringInit(&e->name, text, static_cast<uint32_t>(name_size), Utf8Count(text, name_size));
    return e;
}

// Builds the directory and points it at its parent but does not insert it; the caller must do that
// or free it.
RC MakeDirEntry(KTocEntry **out, KTocEntry *parent, const char *name, size_t size, uint64_t mtime,
                uint32_t access) {
    *out = nullptr;
    // This limit is what bounds the recursion in FreeEntry, so every new directory has to pass
    // through here.
    if (parent->depth + 1 > kTocDepthMax) return RC(rcFS, rcToc, rcCreating, rcPath, rcExcessive);
    KTocEntry *e = AllocEntry(name, size, 0);
    if (e == nullptr) return NoEntryMemory();
    e->type = ktocentrytype_dir;
    e->mtime = mtime;
    e->access = access;
    e->parent = parent;
    e->depth = parent->depth + 1;
    *out = e;
    return 0;
}

// ---- the (directory, name) index: open addressing, linear probing ----

uint64_t IndexHash(const KTocEntry *dir, const char *name, size_t size) {
    // The directory's address is part of the hash, so equal names in different directories spread
    // out. This works only because an entry keeps its address for as long as it is indexed.
    uint64_t h =
        1469598103934665603ull ^ (reinterpret_cast<uintptr_t>(dir) * 0x9e3779b97f4a7c15ull);
    for (size_t i = 0; i < size; ++i) h = (h ^ static_cast<uint8_t>(name[i])) * 1099511628211ull;
    // Callers keep only the low bits, so the high ones are folded into them here.
    return h ^ (h >> 29);
}

// Gives up the index for good. KTocEntryFindChild takes an existing index as complete, so one
// started afresh after this would miss the entries already in the tree; index_off prevents that.
// Lookups then use the trees.
void IndexDrop(KToc *self) {
    MemFree(self->index);
    self->index = nullptr;
    self->index_mask = 0;
    self->index_count = 0;
    self->index_off = true;
}

// Needs at least one empty slot, or the probe would never end. IndexAdd guarantees it by keeping
// the table no more than half full.
void IndexPlace(KTocEntry **slots, uint32_t mask, KTocEntry *e) {
    uint32_t i = e->hash & mask;
    while (slots[i] != nullptr) i = (i + 1) & mask;
    slots[i] = e;
}

void IndexAdd(KToc *self, KTocEntry *e) {
    if (self->index_off) return;
    // The hash is kept in the entry so that growing the table and removing from it need not read
    // the name again.
    e->hash = static_cast<uint32_t>(IndexHash(e->parent, e->name.addr, e->name.size));
    uint64_t capacity = self->index == nullptr ? 0 : uint64_t(self->index_mask) + 1;
    // With 1024 slots the 512th entry still fits, since 512 * 2 is not above 1024. The 513th needs
    // 1026 and doubles the table to 2048.
    if ((uint64_t(self->index_count) + 1) * 2 > capacity) {
        uint64_t grown = capacity == 0 ? 1024 : capacity * 2;
        // Neither too large a table nor failed memory is an error for the caller: the entry is
        // already in its tree and can be found there.
        if (grown > (uint64_t(1) << 31)) return IndexDrop(self);
        KTocEntry **slots = static_cast<KTocEntry **>(
            MemAllocZero(static_cast<size_t>(grown), sizeof(KTocEntry *)));
        if (slots == nullptr) return IndexDrop(self);
        // Every entry is placed again, because its home slot depends on the mask, which has just
        // changed.
        for (uint64_t i = 0; i < capacity; ++i)
            if (self->index[i] != nullptr)
                IndexPlace(slots, static_cast<uint32_t>(grown - 1), self->index[i]);
        MemFree(self->index);
        self->index = slots;
        self->index_mask = static_cast<uint32_t>(grown - 1);
    }
    IndexPlace(self->index, self->index_mask, e);
    ++self->index_count;
}

void IndexRemove(KToc *self, KTocEntry *e) {
    if (self->index == nullptr) return;
    uint32_t mask = self->index_mask;
    // Looks for this very entry by pointer, starting at the slot its stored hash gives.
    uint32_t i = e->hash & mask;
    while (self->index[i] != nullptr && self->index[i] != e) i = (i + 1) & mask;
    if (self->index[i] == nullptr) return;
    // Backward shift: later entries of the run move into the gap when their
    // home slot allows it.
    uint32_t gap = i;
    for (uint32_t j = (i + 1) & mask; self->index[j] != nullptr; j = (j + 1) & mask) {
        KTocEntry *m = self->index[j];
        uint32_t home = m->hash & mask;
        // Distances are taken modulo the table size, so runs that wrap past the end work too. With
        // the gap at 3 and an entry at 4, a home of 3 gives 1 >= 1 and the entry moves. A home of
        // 4 gives 0 >= 1 and it stays, because a probe starting at 4 would never look at slot 3.
        if (((j - home) & mask) >= ((j - gap) & mask)) {
            self->index[gap] = m;
            gap = j;
        }
    }
    // Lookups stop at the first empty slot, so only the final gap may be cleared, after the run
    // behind it has been closed up.
    self->index[gap] = nullptr;
    --self->index_count;
}

// Walks the directories of path[0, length) from start: "." and empty
// components stay, ".." goes up. Missing directories are made when make_dirs.
RC WalkDirs(KToc *self, KTocEntry *start, const char *path, size_t length, bool make_dirs,
            uint64_t mtime, uint32_t access, KTocEntry **out) {
    KTocEntry *cur = start;
    const char *p = path;
    const char *end = path + length;
    while (p < end) {
        const char *q = static_cast<const char *>(std::memchr(p, '/', end - p));
        if (q == nullptr) q = end;
        size_t n = q - p;
        if (n == 0 || IsDot(p, n)) {
        } else if (IsDotDot(p, n)) {
            // Only the root has no parent, so this refuses a path that climbs above it.
            if (cur->parent == nullptr) return RC(rcFS, rcToc, rcConstructing, rcLink, rcViolated);
            cur = cur->parent;
        } else {
            KTocEntry *child = const_cast<KTocEntry *>(KTocEntryFindChild(self, cur, p, n));
            if (child == nullptr) {
                if (!make_dirs) return ParentFailed();
                // A new directory goes into the tree and the index at once. It stays there even if
                // a later component or the final entry fails.
                RC rc = MakeDirEntry(&child, cur, p, n, mtime, access);
                if (rc != 0) return rc;
                TreeInsert(&cur->children, &child->node, CompareEntries);
                IndexAdd(self, child);
            } else if (child->type != ktocentrytype_dir) {
                // Only a real directory can be crossed. A soft or hard link in the middle of a
                // path is refused here even if it leads to a directory.
                return ParentFailed();
            }
            cur = child;
        }
        p = q + 1;
    }
    *out = cur;
    return 0;
}

// Replaced entries are kept until KTocRelease because hard links may still point at them. Keeping
// them also stops their addresses from being used again: the children of a replaced directory
// remain in the index under its address, and a new directory there would seem to own them.
void Bury(KToc *self, KTocEntry *entry) {
    entry->dead_next = self->dead;
    self->dead = entry;
}

// A hard link's target: components from start, the last one must exist.
// Chains of hard links are collapsed so that a target is never a link.
RC FindLinkTarget(KToc *self, KTocEntry *start, const char *path, size_t length,
                  const KTocEntry **out) {
    RC not_found = RC(rcFS, rcToc, rcAliasing, rcArcHardLink, rcNotFound);
    size_t parent_end;
    const char *last;
    size_t last_size;
    SplitLast(path, length, &parent_end, &last, &last_size);
    KTocEntry *dir = nullptr;
    // Nothing is created on the way to a target, so the time and access arguments do not matter.
    // Whatever WalkDirs reports, the caller sees only not_found.
    if (WalkDirs(self, start, path, parent_end, false, 0, 0, &dir) != 0) return not_found;
    // The root cannot be a target, nor can a path that ends in "..", though ".." may appear
    // earlier in it.
    if (last_size == 0 || IsDotDot(last, last_size)) return not_found;
    const KTocEntry *e = KTocEntryFindChild(self, dir, last, last_size);
    for (uint32_t i = 0; e != nullptr && e->type == ktocentrytype_hardlink; ++i) {
        if (i == kHardLinkSteps) return not_found;
        e = e->target;
    }
    if (e == nullptr) return not_found;
    *out = e;
    return 0;
}

RC InsertEntry(KToc *self, KTocEntry *parent, KTocEntry *entry, uint32_t mode, bool *inserted) {
    *inserted = false;
    // Takes over entry in every case: it ends up in the tree or is freed, so the caller must not
    // touch it unless inserted comes back true.
    TreeNode *existing = nullptr;
    if (TreeInsertUnique(&parent->children, &entry->node, &existing, CompareEntries) == 0) {
        IndexAdd(self, entry);
        *inserted = true;
        return 0;
    }
    // Only the low seven bits choose what happens to a duplicate; higher bits of mode are ignored
    // here.
    switch (mode & 0x7f) {
    // The existing entry stays as it is, whatever its type, and the call still succeeds.
    case kcmOpen:
        FreeEntry(entry);
        return 0;
    case kcmInit:
        // The old entry has to leave the tree and the index before the new one with the same name
        // goes in. If it is a directory, its whole subtree goes out of reach with it.
        TreeUnlink(&parent->children, existing);
        IndexRemove(self, KTocEntryOfNode(existing));
        Bury(self, KTocEntryOfNode(existing));
        TreeInsert(&parent->children, &entry->node, CompareEntries);
        IndexAdd(self, entry);
        *inserted = true;
        return 0;
    case kcmCreate:
        FreeEntry(entry);
        return RC(rcFS, rcToc, rcInserting, rcDirEntry, rcDuplicate);
    default:
        FreeEntry(entry);
        ArcLog(LogLevelInt, 0, "invalis create mode flag for Toc Entry");
        return RC(rcFS, rcToc, rcInserting, rcParam, rcInvalid);
    }
}

// Copies, sorts and checks the chunks of a sparse file: inside its size,
// in order, not overlapping. Empty chunks are dropped.
RC CopyChunks(KTocChunk *dst, uint32_t *count, const KTocChunk *src, uint32_t n, uint64_t size) {
    uint32_t kept = 0;
    // dst must have room for all n chunks, since nothing is known yet about how many are empty.
    for (uint32_t i = 0; i < n; ++i)
        if (src[i].size != 0) dst[kept++] = src[i];
    std::sort(dst, dst + kept, [](const KTocChunk &a, const KTocChunk &b) {
        return a.logical_position < b.logical_position;
    });
    uint64_t end = 0;
    // With a size of 100, chunks (0, 40) and (60, 40) pass and end at 100, while (70, 40) fails
    // because 70 is above 100 - 40. Checking c.size against size first keeps that subtraction from
    // wrapping. Source positions are checked only for overflow, so they may come in any order.
    for (uint32_t i = 0; i < kept; ++i) {
        const KTocChunk &c = dst[i];
        if (c.logical_position < end || c.size > size || c.logical_position > size - c.size ||
            c.source_position > UINT64_MAX - c.size)
            return RC(rcFS, rcToc, rcCreating, rcParam, rcInvalid);
        end = c.logical_position + c.size;
    }
    *count = kept;
    return 0;
}

RC CreateEntry(KToc *self, uint32_t mode, const EntrySpec &spec, const char *path, size_t length) {
    KTocEntry *start = self->start != nullptr ? self->start : &self->root;
    // Cleared first, so that after a failure, or a maker for anything but a directory, no stale
    // directory is left here.
    self->last_dir = nullptr;
    if (length > 0 && path[0] == '/') {
        start = &self->root;
        // Absolute paths are accepted but taken from the root, and all leading slashes go, so
        // "//a" means "a".
        ArcLogArgs(LogLevelWarn, 0, "skipping initial '/' in $(path)", "path=%s", path);
        while (length > 0 && path[0] == '/') {
            ++path;
            --length;
        }
    }
    size_t parent_end;
    const char *last;
    size_t last_size;
    bool reduced = false;
    SplitLast(path, length, &parent_end, &last, &last_size, &reduced);
    // A path that ends in "." names a directory: only a directory maker may
    // use it, and an existing directory there is simply opened.
    const RC bad_path = RC(rcFS, rcToc, rcConstructing, rcPath, rcInvalid);
    if ((last_size == 0 || reduced) && spec.type != ktocentrytype_dir) return bad_path;
    // The path names the starting directory itself, which exists, so there is nothing to make.
    if (last_size == 0) {
        self->last_dir = start;
        return 0;
    }
    if (IsDotDot(last, last_size)) return bad_path;

    KTocEntry *parent = nullptr;
    // Directories made along the way get the time and access of the entry being created.
    RC rc = WalkDirs(self, start, path, parent_end, (mode & kcmParents) != 0, spec.mtime,
                     spec.access, &parent);
    if (rc != 0) return rc;
    if (reduced) {
        KTocEntry *existing =
            const_cast<KTocEntry *>(KTocEntryFindChild(self, parent, last, last_size));
        // This succeeds whatever mode says, kcmCreate included. If the name is missing or is no
        // directory, creation goes on and the usual duplicate rules apply, so "a/." can make "a".
        if (existing != nullptr && existing->type == ktocentrytype_dir) {
            self->last_dir = existing;
            return 0;
        }
    }

    KTocEntry *e = nullptr;
    switch (spec.type) {
    case ktocentrytype_dir:
        rc = MakeDirEntry(&e, parent, last, last_size, spec.mtime, spec.access);
        if (rc != 0) return rc;
        break;
    case ktocentrytype_file:
    case ktocentrytype_zombiefile:
        e = AllocEntry(last, last_size, 0);
        if (e == nullptr) return NoEntryMemory();
        // A size of 0 turns both kinds into an empty file with offset 0, so a zombie file without
        // bytes is not recorded as one.
        e->type = spec.size == 0 ? ktocentrytype_emptyfile : spec.type;
        e->size = spec.size;
        e->offset = spec.size == 0 ? 0 : spec.offset;
        break;
    case ktocentrytype_chunked: {
        if (spec.count != 0 && spec.chunks == nullptr)
            return RC(rcFS, rcToc, rcCreating, rcParam, rcNull);
        // The added alignof gives room to move the array up to an aligned address after a name of
        // any length.
        size_t extra = static_cast<size_t>(spec.count) * sizeof(KTocChunk) + alignof(KTocChunk);
        e = AllocEntry(last, last_size, extra);
        if (e == nullptr) return NoEntryMemory();
        uintptr_t at = reinterpret_cast<uintptr_t>(e->name.addr) + last_size + 1;
        // Rounds up to the next multiple of the alignment: with 8, an address of 1005 becomes 1008
        // and 1008 stays.
        at = (at + alignof(KTocChunk) - 1) & ~static_cast<uintptr_t>(alignof(KTocChunk) - 1);
        KTocChunk *chunks = reinterpret_cast<KTocChunk *>(at);
        rc = CopyChunks(chunks, &e->chunk_count, spec.chunks, spec.count, spec.size);
        if (rc != 0) {
            // The entry has no children and is in no tree yet, so freeing its block is enough.
            MemFree(e);
            return rc;
        }
        e->type = ktocentrytype_chunked;
        e->size = spec.size;
        e->chunks = chunks;
        break;
    }
    case ktocentrytype_softlink: {
        size_t m = std::strlen(spec.link);
        e = AllocEntry(last, last_size, m + 1);
        if (e == nullptr) return NoEntryMemory();
        // Bytes need no alignment, so the link text follows directly after the name's NUL. Copying
        // m + 1 bytes brings its own NUL along.
        char *text = const_cast<char *>(e->name.addr) + last_size + 1;
        std::memcpy(text, spec.link, m + 1);
        StringInit(&e->link, text, static_cast<uint32_t>(m), Utf8Count(text, m));
        e->type = ktocentrytype_softlink;
        break;
    }
    case ktocentrytype_hardlink:
        e = AllocEntry(last, last_size, 0);
        if (e == nullptr) return NoEntryMemory();
        // target stays null until the lookup below, which must succeed before the link is
        // inserted.
        e->type = ktocentrytype_hardlink;
        break;
    default:
        return RC(rcFS, rcToc, rcCreating, rcParam, rcInvalid);
    }
    // MakeDirEntry has already set these for a directory. Other entries take the parent's depth
    // unchanged, so they do not count towards the depth limit.
    if (spec.type != ktocentrytype_dir) {
        e->mtime = spec.mtime;
        e->access = spec.access;
        e->parent = parent;
        e->depth = parent->depth;
    }

    // A hard link's target is found before the link takes its place: a link
    // to its own name (tar stores a member given twice that way) stands for
    // the entry it replaces.
    if (spec.type == ktocentrytype_hardlink) {
        const char *target = spec.target;
        size_t tlen = std::strlen(target);
        // A relative target starts at the link's own directory, not at start. The leading '/' can
        // stay in the text because WalkDirs skips empty components.
        KTocEntry *from = parent;
        if (spec.target_from_root) {
            from = &self->root;
        } else if (tlen > 0 && target[0] == '/') {
            ArcLogArgs(LogLevelWarn, 0, "skipping initial '/' in $(path)", "path=%s", target);
            from = &self->root;
        }
        rc = FindLinkTarget(self, from, target, tlen, &e->target);
        if (rc != 0) {
            // The link was never inserted, so it is freed here; parents made for it remain.
            FreeEntry(e);
            return rc;
        }
    }

    bool inserted = false;
    rc = InsertEntry(self, parent, e, mode, &inserted);
    // Set only for a directory that was really added. Opening an existing one through a duplicate
    // leaves last_dir null.
    if (rc == 0 && inserted && spec.type == ktocentrytype_dir) self->last_dir = e;
    return rc;
}

// All the makers end here: the path is formatted, CreateEntry does the work, and the path is freed
// if it outgrew the buffer on the stack.
RC VCreate(KToc *self, uint32_t mode, const EntrySpec &spec, const char *format, va_list args) {
    if (self == nullptr) return RC(rcFS, rcToc, rcCreating, rcSelf, rcNull);
    if (format == nullptr) return RC(rcFS, rcToc, rcCreating, rcPath, rcNull);
    char buffer[kPathBufferBytes];
    char *path = nullptr;
    size_t length = 0;
    RC rc = KTocFormatPath(buffer, sizeof buffer, &path, &length, format, args);
    if (rc != 0) return rc;
    // An exception is turned into a memory error, so none reaches the caller and the path below is
    // still freed.
    try {
        rc = CreateEntry(self, mode, spec, path, length);
    } catch (...) {
        rc = RC(rcFS, rcToc, rcAllocating, rcMemory, rcInsufficient);
    }
    if (path != buffer) MemFree(path);
    return rc;
}

EntrySpec Spec(KTocEntryType type, uint64_t mtime, uint32_t access) {
    // Value initialisation leaves the pointers null and target_from_root false, so each maker sets
    // only what its type needs.
    EntrySpec s{};
    s.type = type;
    s.mtime = mtime;
    s.access = access;
    return s;
}

// Hard links followed to what they name, at most 16 steps.
const KTocEntry *FollowHard(const KTocEntry *e, bool *too_many) {
    *too_many = false;
    for (uint32_t i = 0; e != nullptr && e->type == ktocentrytype_hardlink; ++i) {
        if (i == kHardLinkSteps) {
            *too_many = true;
            // Returns the link it stopped at, not null, so that a caller can still report where
            // the chain went on too long.
            return e;
        }
        e = e->target;
    }
    return e;
}

}  // namespace

int KTocNameCompare(const char *a, size_t asize, const char *b, size_t bsize) {
    size_t n = asize < bsize ? asize : bsize;
    // memcmp compares bytes as unsigned, regardless of locale. When one name is a prefix of the
    // other the shorter comes first, so "ab" sorts before "abc".
    int diff = n == 0 ? 0 : std::memcmp(a, b, n);
    if (diff != 0) return diff < 0 ? -1 : 1;
    return asize < bsize ? -1 : asize > bsize ? 1 : 0;
}

// Looks for a direct child by its exact bytes and does not interpret "." or "..". With a toc that
// has an index it probes that; with a null toc, or once the index has been dropped, it searches
// the directory's tree.
const KTocEntry *KTocEntryFindChild(const KToc *toc, const KTocEntry *dir, const char *name,
                                    size_t size) {
    if (dir == nullptr || dir->type != ktocentrytype_dir) return nullptr;
    if (toc != nullptr && toc->index != nullptr) {
        uint32_t mask = toc->index_mask;
        for (uint32_t i = static_cast<uint32_t>(IndexHash(dir, name, size)) & mask;
             toc->index[i] != nullptr; i = (i + 1) & mask) {
            const KTocEntry *e = toc->index[i];
            // Entries of other directories share the table, so the parent is compared as well as
            // the name.
            if (e->parent == dir && e->name.size == size &&
                std::memcmp(e->name.addr, name, size) == 0)
                return e;
        }
        // A miss in the index is final; the tree is not asked, which is why each insertion into a
        // tree must be matched by IndexAdd.
        return nullptr;
    }
    String key;
    // The character count can be 0 because CompareEntryKey looks only at the address and the byte
    // size.
    StringInit(&key, name, static_cast<uint32_t>(size), 0);
    const TreeNode *n = TreeFind(&dir->children, &key, CompareEntryKey);
    return n == nullptr ? nullptr : KTocEntryOfNode(n);
}

RC KTocFormatPath(char *buffer, size_t bsize, char **out, size_t *length, const char *format,
                  va_list args) {
    *out = buffer;
    *length = 0;
    va_list copy;
    // vsnprintf uses up the list it is given, and a long path needs a second pass, so each pass
    // gets its own copy.
    va_copy(copy, args);
    int n = std::vsnprintf(buffer, bsize, format, copy);
    va_end(copy);
    if (n < 0) return RC(rcFS, rcToc, rcConstructing, rcFormat, rcInvalid);
    // n does not count the NUL, so n equal to bsize is already cut short: 10 bytes hold a path of
    // at most 9.
    if (static_cast<size_t>(n) >= bsize) {
        char *big = static_cast<char *>(MemAlloc(static_cast<size_t>(n) + 1));
        if (big == nullptr) return RC(rcFS, rcToc, rcAllocating, rcMemory, rcInsufficient);
        va_copy(copy, args);
        int m = std::vsnprintf(big, static_cast<size_t>(n) + 1, format, copy);
        va_end(copy);
        // A different length the second time means the path cannot be relied on. out still points
        // at buffer, so the caller has nothing to free.
        if (m != n) {
            MemFree(big);
            return RC(rcFS, rcToc, rcConstructing, rcFormat, rcInvalid);
        }
        *out = big;
    }
    *length = static_cast<size_t>(n);
    return 0;
}

const char *KTocEntryTypeName(KTocEntryType type) {
    switch (type) {
    case ktocentrytype_unknown:
        return "ktocentrytype_unknown";
    case ktocentrytype_dir:
        return "ktocentrytype_dir";
    case ktocentrytype_file:
        return "ktocentrytype_file";
    case ktocentrytype_chunked:
        return "ktocentrytype_chunked";
    case ktocentrytype_softlink:
        return "ktocentrytype_softlink";
    case ktocentrytype_hardlink:
        return "ktocentrytype_hardlink";
    case ktocentrytype_emptyfile:
        return "ktocentrytype_emptyfile";
    default:
        return "ktocentrytype_error";
    }
}

RC KTocMake(KToc **toc, const String *path, uint32_t kind, const void *archive,
            uint32_t alignment) {
    if (toc == nullptr) return RC(rcFS, rcToc, rcConstructing, rcSelf, rcNull);
    *toc = nullptr;
    if (path == nullptr || archive == nullptr)
        return RC(rcFS, rcToc, rcConstructing, rcParam, rcNull);
    // The path is copied behind the object in the same block, with room for its NUL.
    KToc *self = static_cast<KToc *>(MemAllocZero(1, sizeof(KToc) + path->size + 1));
    if (self == nullptr) return RC(rcFS, rcToc, rcAllocating, rcMemory, rcInsufficient);
    if (kind != ktocArchiveFile && kind != ktocArchiveDirectory) {
        MemFree(self);
        return RC(rcFS, rcToc, rcConstructing, rcParam, rcInvalid);
    }
    if (!IsPowerOfTwo(alignment)) {
        MemFree(self);
        return RC(rcFS, rcToc, rcConverting, rcParam, rcInvalid);
    }
    // Zeroed memory is not yet an atomic object, so one is constructed in place; KTocRelease
    // destroys it by hand to match.
    new (&self->refcount) std::atomic<uint32_t>(1);
    char *text = reinterpret_cast<char *>(self + 1);
    if (path->size != 0) std::memcpy(text, path->addr, path->size);
    text[path->size] = 0;
    StringInit(&self->path, text, path->size, path->len);
    self->kind = kind;
    self->alignment = alignment;
    self->archive = archive;
    // The root is named after the archive path's last component.
    size_t end = path->size;
    while (end > 0 && text[end - 1] == '/') --end;
    size_t start = end;
    while (start > 0 && text[start - 1] != '/') --start;
    const char *name = text + start;
    size_t name_size = end - start;
    // The root's name points into the path text and is not a copy. For "x/data/" it is "data" with
    // a '/' right after it, so its size must be used and not a NUL.
    StringInit(&self->root.name, name, static_cast<uint32_t>(name_size),
               Utf8Count(name, name_size));
    self->root.type = ktocentrytype_dir;
    self->root.access = 0555;
    // The reference is taken last, so the failures above have none to give back. kind must match
    // what archive really points to, since nothing else tells the two apart.
    if (kind == ktocArchiveFile)
        KFileAddRef(static_cast<const KFile *>(archive));
    else
        KDirectoryAddRef(static_cast<const KDirectory *>(archive));
    *toc = self;
    return 0;
}

RC KTocAddRef(const KToc *self) {
    if (self != nullptr) const_cast<KToc *>(self)->refcount.fetch_add(1);
    return 0;
}

RC KTocRelease(const KToc *cself) {
    if (cself == nullptr) return RC(rcFS, rcToc, rcReleasing, rcSelf, rcNull);
    KToc *self = const_cast<KToc *>(cself);
    // fetch_sub returns the count before the decrease, so 1 means that this was the last
    // reference.
    if (self->refcount.fetch_sub(1) != 1) return 0;
    if (self->kind == ktocArchiveFile)
        KFileRelease(static_cast<const KFile *>(self->archive));
    else
        KDirectoryRelease(static_cast<const KDirectory *>(self->archive));
    // The root is part of the KToc block, so only its children are freed here.
    TreeWhack(&self->root.children, FreeChild, nullptr);
    while (self->dead != nullptr) {
        KTocEntry *e = self->dead;
        // The next pointer has to be read before the entry holding it is freed.
        self->dead = e->dead_next;
        FreeEntry(e);
    }
    TreeWhack(&self->offsets, FreeOffsetRecord, nullptr);
    MemFree(self->header);
    MemFree(self->index);
    self->refcount.~atomic();
    MemFree(self);
    return 0;
}

RC KTocCreateDir(KToc *self, uint64_t mtime, uint32_t access, uint32_t mode, const char *path,
                 ...) {
    va_list args;
    va_start(args, path);
    RC rc = VCreate(self, mode, Spec(ktocentrytype_dir, mtime, access), path, args);
    va_end(args);
    return rc;
}

RC KTocCreateFile(KToc *self, uint64_t offset, uint64_t size, uint64_t mtime, uint32_t access,
                  uint32_t mode, const char *path, ...) {
    // CreateEntry changes the type to an empty file when size is 0.
    EntrySpec s = Spec(ktocentrytype_file, mtime, access);
    s.offset = offset;
    s.size = size;
    va_list args;
    va_start(args, path);
    RC rc = VCreate(self, mode, s, path, args);
    va_end(args);
    return rc;
}

RC KTocCreateZombieFile(KToc *self, uint64_t offset, uint64_t size, uint64_t mtime, uint32_t access,
                        uint32_t mode, const char *path, ...) {
    EntrySpec s = Spec(ktocentrytype_zombiefile, mtime, access);
    s.offset = offset;
    s.size = size;
    va_list args;
    va_start(args, path);
    RC rc = VCreate(self, mode, s, path, args);
    va_end(args);
    return rc;
}

RC KTocCreateChunkedFile(KToc *self, uint64_t size, uint64_t mtime, uint32_t access, uint32_t mode,
                         uint32_t count, const KTocChunk *chunks, const char *path, ...) {
    // The chunks are copied, sorted and checked during the call, so the caller may pass them in
    // any order and free them afterwards.
    EntrySpec s = Spec(ktocentrytype_chunked, mtime, access);
    s.size = size;
    s.count = count;
    s.chunks = chunks;
    va_list args;
    va_start(args, path);
    RC rc = VCreate(self, mode, s, path, args);
    va_end(args);
    return rc;
}

RC KTocCreateHardLink(KToc *self, uint64_t mtime, uint32_t access, uint32_t mode,
                      const char *target, const char *path, ...) {
    // Checked here because CreateEntry takes the length of target without testing it. target is
    // plain text; only path is a format.
    if (target == nullptr) return RC(rcFS, rcToc, rcCreating, rcParam, rcNull);
    EntrySpec s = Spec(ktocentrytype_hardlink, mtime, access);
    s.target = target;
    va_list args;
    va_start(args, path);
    RC rc = VCreate(self, mode, s, path, args);
    va_end(args);
    return rc;
}

namespace {
// Exists only to turn its arguments into the va_list that VCreate takes.
RC CreateHardLinkFromRoot(KToc *self, uint32_t mode, const EntrySpec &s, const char *path, ...) {
    va_list args;
    va_start(args, path);
    RC rc = VCreate(self, mode, s, path, args);
    va_end(args);
    return rc;
}
}  // namespace

RC KTocCreateHardLinkFromRoot(KToc *self, uint64_t mtime, uint32_t access, uint32_t mode,
                              const char *target, const char *path) {
    if (target == nullptr) return RC(rcFS, rcToc, rcCreating, rcParam, rcNull);
    EntrySpec s = Spec(ktocentrytype_hardlink, mtime, access);
    s.target = target;
    s.target_from_root = true;
    // The path goes in as an argument of "%s", so a percent sign in a stored name is not read as a
    // format.
    return CreateHardLinkFromRoot(self, mode, s, "%s", path);
}

RC KTocCreateSoftLink(KToc *self, uint64_t mtime, uint32_t access, uint32_t mode, const char *link,
                      const char *path, ...) {
    if (link == nullptr) return RC(rcFS, rcToc, rcCreating, rcParam, rcNull);
    EntrySpec s = Spec(ktocentrytype_softlink, mtime, access);
    // The link text is not looked up, so a soft link may name something that does not exist.
    s.link = link;
    va_list args;
    va_start(args, path);
    RC rc = VCreate(self, mode, s, path, args);
    va_end(args);
    return rc;
}

RC KTocResolvePath(const KToc *self, const KTocEntry **entry, const char *path, size_t length,
                   KTocEntryType *type, const char **rest) {
    // The outputs are set before any check, so even a refused call leaves null, notfound and the
    // whole path in those that were given.
    if (entry != nullptr) *entry = nullptr;
    if (type != nullptr) *type = ktocentrytype_notfound;
    if (rest != nullptr) *rest = path;
    if (self == nullptr) return RC(rcFS, rcToc, rcResolving, rcSelf, rcNull);
    if (entry == nullptr || type == nullptr || rest == nullptr)
        return RC(rcFS, rcToc, rcResolving, rcParam, rcNull);
    if (path == nullptr) length = 0;
    const char *end = path + length;
    if (length == 0 || (length == 1 && path[0] == '.')) {
        *entry = &self->root;
        *type = ktocentrytype_dir;
        *rest = end;
        return 0;
    }
    const KTocEntry *cur = &self->root;
    const char *p = path;
    for (;;) {
        const char *q = static_cast<const char *>(std::memchr(p, '/', end - p));
        if (q == nullptr) q = end;
        // Components are looked up as they stand, unlike in WalkDirs. "a//b" therefore fails at
        // the empty component with rest at "/b", and ".", ".." or a leading '/' fail in the same
        // way.
        const KTocEntry *e = KTocEntryFindChild(self, cur, p, q - p);
        if (e == nullptr) {
            *rest = p;
            return RC(rcFS, rcArc, rcResolving, rcParam, rcInvalid);
        }
        bool too_many = false;
        // The caller gets the entry a hard link stands for, never the link, and the walk can go on
        // through a link to a directory.
        e = FollowHard(e, &too_many);
        if (too_many || e == nullptr) {
            *entry = e;
            *type = ktocentrytype_unknown;
            *rest = p;
            return RC(rcFS, rcToc, rcResolving, rcParam, rcInvalid);
        }
        switch (e->type) {
        case ktocentrytype_dir:
            // One trailing slash is accepted after a directory, so "a/" gives the same result as
            // "a".
            if (q == end || q + 1 == end) {
                *entry = e;
                *type = e->type;
                *rest = end;
                return 0;
            }
            cur = e;
            p = q + 1;
            continue;
        // Soft links are not followed. For "l/x", with l a soft link, the call succeeds with rest
        // at "/x", and the caller decides how to go on.
        case ktocentrytype_softlink:
            *entry = e;
            *type = e->type;
            *rest = q;
            return 0;
        case ktocentrytype_file:
        case ktocentrytype_chunked:
        case ktocentrytype_emptyfile:
        case ktocentrytype_zombiefile:
            *entry = e;
            *type = e->type;
            // A file must be the last component. For "f/x", and even for "f/", the call fails with
            // rest at the file's own name, though entry and type still describe the file.
            if (q == end) {
                *rest = end;
                return 0;
            }
            *rest = p;
            return RC(rcFS, rcToc, rcResolving, rcParam, rcInvalid);
        default:
            *entry = e;
            *type = ktocentrytype_unknown;
            *rest = p;
            return RC(rcFS, rcToc, rcResolving, rcParam, rcInvalid);
        }
    }
}

namespace {

// The plain queries: out cleared first, then the object.
template <typename T, typename S, typename F>
RC Query(const S *self, T *out, T cleared, F value) {
    // A null out is reported before a null self, and out is cleared in between, so it never keeps
    // an old value on failure.
    if (out == nullptr) return RC(rcFS, rcToc, rcAccessing, rcParam, rcNull);
    *out = cleared;
    if (self == nullptr) return RC(rcFS, rcToc, rcAccessing, rcSelf, rcNull);
    *out = value(self);
    return 0;
}

}  // namespace

RC KTocEntryGetTime(const KTocEntry *self, uint64_t *mtime) {
    // Query deduces T from both the output and the cleared value, so the zero must have the
    // output's exact type; a plain 0 would not compile.
    return Query(self, mtime, uint64_t(0), [](const KTocEntry *e) { return e->mtime; });
}

RC KTocEntryGetAccess(const KTocEntry *self, uint32_t *access) {
    return Query(self, access, 0u, [](const KTocEntry *e) { return e->access; });
}

RC KTocEntryGetType(const KTocEntry *self, KTocEntryType *type) {
    return Query(self, type, KTocEntryType(ktocentrytype_unknown),
                 [](const KTocEntry *e) { return e->type; });
}

RC KTocEntryGetName(const KTocEntry *self, const String **name) {
    // The string belongs to the entry and stays valid only as long as the entry does.
    return Query(self, name, static_cast<const String *>(nullptr),
                 [](const KTocEntry *e) { return &e->name; });
}

RC KTocEntryGetChildren(const KTocEntry *self, const Tree **children) {
    if (children == nullptr) return RC(rcFS, rcToc, rcAccessing, rcParam, rcNull);
    *children = nullptr;
    if (self == nullptr) return RC(rcFS, rcToc, rcAccessing, rcSelf, rcNull);
    // Only directories have children; an empty directory succeeds and gives an empty tree.
    if (self->type != ktocentrytype_dir) return RC(rcFS, rcToc, rcAccessing, rcParam, rcInvalid);
    *children = &self->children;
    return 0;
}

RC KTocEntryGetSoftTarget(const KTocEntry *self, const String **link) {
    if (link == nullptr) return RC(rcFS, rcToc, rcAccessing, rcParam, rcNull);
    *link = nullptr;
    if (self == nullptr) return RC(rcFS, rcToc, rcAccessing, rcSelf, rcNull);
    if (self->type != ktocentrytype_softlink)
        return RC(rcFS, rcToc, rcAccessing, rcSelf, rcInvalid);
    *link = &self->link;
    return 0;
}

RC KTocEntryGetHardTarget(const KTocEntry *self, const KTocEntry **target) {
    if (target == nullptr) return RC(rcFS, rcToc, rcAccessing, rcParam, rcNull);
    *target = nullptr;
    if (self == nullptr) return RC(rcFS, rcToc, rcAccessing, rcSelf, rcNull);
    // Any other type succeeds with a null target, so callers must test the pointer as well as the
    // code.
    if (self->type == ktocentrytype_hardlink) *target = self->target;
    return 0;
}

namespace {

// The file queries share the walk through hard links and the refusals.
RC FileEntry(const KTocEntry *self, const KTocEntry **file) {
    *file = nullptr;
    if (self == nullptr) return RC(rcFS, rcToc, rcAccessing, rcSelf, rcNull);
    bool too_many = false;
    const KTocEntry *e = FollowHard(self, &too_many);
    if (too_many || e == nullptr) return RC(rcFS, rcFile, rcAccessing, rcFile, rcInvalid);
    switch (e->type) {
    case ktocentrytype_dir:
        return RC(rcFS, rcFile, rcAccessing, rcFileDesc, rcIncorrect);
    case ktocentrytype_softlink:
        // A soft link gets a code of its own, apart from the refusals, since its target is only
        // text that has to be resolved elsewhere.
        return RC(rcFS, rcFile, rcAliasing, rcLink, rcNoErr);
    case ktocentrytype_file:
    case ktocentrytype_chunked:
    case ktocentrytype_zombiefile:
    case ktocentrytype_emptyfile:
        *file = e;
        return 0;
    default:
        return RC(rcFS, rcFile, rcAccessing, rcFile, rcInvalid);
    }
}

}  // namespace

RC KTocEntryGetFileSize(const KTocEntry *self, uint64_t *size) {
    if (size == nullptr) return RC(rcFS, rcToc, rcAccessing, rcParam, rcNull);
    *size = 0;
    const KTocEntry *e;
    RC rc = FileEntry(self, &e);
    if (rc == 0 && e->type != ktocentrytype_emptyfile) *size = e->size;
    return rc;
}

RC KTocEntryGetFileLocator(const KTocEntry *self, uint64_t *locator) {
    if (locator == nullptr) return RC(rcFS, rcToc, rcAccessing, rcParam, rcNull);
    *locator = 0;
    const KTocEntry *e;
    RC rc = FileEntry(self, &e);
    if (rc != 0) return rc;
    // Chunks are sorted by logical position, so this is where the first bytes of the content lie,
    // not necessarily the lowest source position. With no chunks the locator is 0.
    if (e->type == ktocentrytype_chunked)
        *locator = e->chunk_count != 0 ? e->chunks[0].source_position : 0;
    else if (e->type != ktocentrytype_emptyfile)
        *locator = e->offset;
    return 0;
}

RC KTocEntryGetChunks(const KTocEntry *self, uint32_t *count, const KTocChunk **chunks) {
    if (count == nullptr || chunks == nullptr) return RC(rcFS, rcToc, rcAccessing, rcParam, rcNull);
    *count = 0;
    *chunks = nullptr;
    const KTocEntry *e;
    RC rc = FileEntry(self, &e);
    if (rc != 0) return rc;
    if (e->type != ktocentrytype_chunked)
        return RC(rcFS, rcFile, rcAccessing, rcFileDesc, rcIncorrect);
    *count = e->chunk_count;
    *chunks = e->chunks;
    return 0;
}

RC KTocEntryGetFileOffset(const KTocEntry *self, uint64_t *offset) {
    if (offset == nullptr) return RC(rcFS, rcTocEntry, rcAccessing, rcParam, rcNull);
    *offset = 0;
    if (self == nullptr) return RC(rcFS, rcToc, rcAccessing, rcSelf, rcNull);
    bool too_many = false;
    const KTocEntry *e = FollowHard(self, &too_many);
    if (too_many || e == nullptr) return RC(rcFS, rcToc, rcAccessing, rcSelf, rcInvalid);
    // Narrower than the locator: a chunked file has no single offset and is refused, and a zombie
    // file falls to the default case.
    switch (e->type) {
    case ktocentrytype_file:
        *offset = e->offset;
        return 0;
    case ktocentrytype_emptyfile:
        return 0;
    case ktocentrytype_dir:
    case ktocentrytype_chunked:
        return RC(rcFS, rcTocEntry, rcAccessing, rcSelf, rcUnsupported);
    case ktocentrytype_softlink:
        return RC(rcFS, rcTocEntry, rcAliasing, rcLink, rcNoErr);
    default:
        return RC(rcFS, rcTocEntry, rcAccessing, rcFile, rcUnknown);
    }
}

RC KTocGetRoot(const KToc *self, const KTocEntry **root) {
    return Query(self, root, static_cast<const KTocEntry *>(nullptr),
                 [](const KToc *t) { return &t->root; });
}

RC KTocGetAlignment(const KToc *self, uint32_t *alignment) {
    return Query(self, alignment, 0u, [](const KToc *t) { return t->alignment; });
}

RC KTocSetAlignment(KToc *self, uint32_t alignment) {
    if (self == nullptr) return RC(rcFS, rcToc, rcUpdating, rcSelf, rcNull);
    // The same test as in KTocMake, so the alignment is a power of two throughout the object's
    // life.
    if (!IsPowerOfTwo(alignment)) return RC(rcFS, rcToc, rcConverting, rcParam, rcInvalid);
    self->alignment = alignment;
    return 0;
}

RC KTocGetArchive(const KToc *self, const void **archive) {
    // No reference is added, so the archive is only sure to last while the KToc does. KTocGetKind
    // tells whether to treat it as a KFile or a KDirectory.
    return Query(self, archive, static_cast<const void *>(nullptr),
                 [](const KToc *t) { return t->archive; });
}

RC KTocGetKind(const KToc *self, uint32_t *kind) {
    return Query(self, kind, 0u, [](const KToc *t) { return t->kind; });
}

RC KTocGetPath(const KToc *self, const String **path) {
    return Query(self, path, static_cast<const String *>(nullptr),
                 [](const KToc *t) { return &t->path; });
}
