// KArcDir: the read-only directory over a table of contents.
#include "fs/arc_dir.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "fs/arc_log.h"
#include "platform/windows.h"
#include "runtime/memory.h"
#include "runtime/name_list.h"

namespace {

// Soft links substituted while resolving one path, over the whole path.
constexpr uint32_t kLinkSubstitutionsMax = 16;

// Codes built here name rcDirectory as their target; the slots that refuse changes build theirs
// with rcArc instead.
RC DirRC(uint32_t ctx, uint32_t obj, uint32_t state) {
    return RC(rcFS, rcDirectory, ctx, obj, state);
}

// A path text: on the stack while it is short, on the heap when it grows.
class PathText {
public:
    PathText() = default;
    // Copying is barred because text_ points either into the object's own local_ or at a heap
    // block that the destructor frees.
    PathText(const PathText &) = delete;
    PathText &operator=(const PathText &) = delete;
    ~PathText() {
        if (text_ != local_) MemFree(text_);
    }
    // Room for n bytes (NUL included); the text so far is kept.
    bool Reserve(size_t n) {
        // Grows to exactly n, without slack. A growing call frees the old heap block, so pointers
        // taken from text() before it are no longer valid.
        if (n <= cap_) return true;
        char *grown = static_cast<char *>(MemAlloc(n));
        if (grown == nullptr) return false;
        // Copies len_ + 1 bytes to take the NUL along; for a fresh object that is just the zero in
        // local_[0].
        std::memcpy(grown, text_, len_ + 1);
        if (text_ != local_) MemFree(text_);
        text_ = grown;
        cap_ = n;
        return true;
    }
    bool Assign(const char *a, size_t an, const char *b = nullptr, size_t bn = 0,
                const char *c = nullptr, size_t cn = 0) {
        if (!Reserve(an + bn + cn + 1)) return false;
        // The pieces may lie inside this text: move them in order.
        std::memmove(text_, a, an);
        if (bn != 0) std::memmove(text_ + an, b, bn);
        if (cn != 0) std::memmove(text_ + an + bn, c, cn);
        len_ = an + bn + cn;
        text_[len_] = 0;
        return true;
    }
    void Swap(PathText &other) {
        // Only heap texts swap cheaply; stack texts are copied.
        PathText tmp;
        tmp.Assign(text_, len_);
        Assign(other.text_, other.len_);
        other.Assign(tmp.text_, tmp.len_);
    }
    char *text() { return text_; }
    size_t len() const { return len_; }
    // Cuts the text, or records a length after text() was written to directly. n must be below the
    // capacity, since the NUL goes to text_[n].
    void set_len(size_t n) {
        len_ = n;
        text_[n] = 0;
    }

private:
    // KArcDirMakePath prints up to MAX_PATH bytes straight into a fresh PathText, so this array
    // must not become smaller than that.
    char local_[MAX_PATH] = {0};
    char *text_ = local_;
    size_t cap_ = sizeof local_;
    size_t len_ = 0;
};

// Valid only for directories made by KArcDirMake; KArcDirCast is the place that checks a foreign
// pointer first.
const KArcDir *Self(const KDirectory *dir) {
    return reinterpret_cast<const KArcDir *>(dir);
}

// Takes a length because components are slices of a longer path, without a NUL of their own.
bool IsDot(const char *p, size_t n) {
    return n == 1 && p[0] == '.';
}
bool IsDotDot(const char *p, size_t n) {
    return n == 2 && p[0] == '.' && p[1] == '.';
}

// Drops empty and "." components after start and applies "..", never above start.
RC Canonicalize(PathText *t, size_t start, uint32_t ctx) {
    // Rewrites in place with r reading and w writing. The text at start must begin with '/', so
    // that w stays behind the component being read. From start 0, "/a/./b/../c" grows to "/a",
    // then "/a/b", falls back to "/a" and ends as "/a/c".
    char *s = t->text();
    size_t len = t->len();
    size_t w = start;
    size_t r = start;
    while (r < len) {
        while (r < len && s[r] == '/') ++r;
        size_t b = r;
        while (r < len && s[r] != '/') ++r;
        size_t n = r - b;
        if (n == 0 || IsDot(s + b, n)) continue;
        if (IsDotDot(s + b, n)) {
            // Nothing is left to remove, so ".." would climb above start. IsBadPath knows this
            // rcInvalid, and the path type becomes kptBadPath.
            if (w == start) return DirRC(ctx, rcPath, rcInvalid);
            while (w > start && s[w - 1] != '/') --w;
            // Drops the '/' before the removed component too, since the next component writes its
            // own.
            if (w > start) --w;
            continue;
        }
        s[w++] = '/';
        // Source and target can overlap once something was dropped, hence memmove.
        std::memmove(s + w, s + b, n);
        w += n;
    }
    // Happens only with start 0 and no component left. With a larger start the bare prefix
    // remains, without a trailing '/'.
    if (w == 0) s[w++] = '/';
    t->set_len(w);
    return 0;
}

// Formats a path and places it in the directory's name space.
RC KArcDirMakePath(const KArcDir *self, uint32_t ctx, bool canonical, PathText *out,
                   const char *format, va_list *args) {
    if (format == nullptr) return DirRC(ctx, rcPath, rcNull);
    // An empty path is an error and does not stand for this directory; "." does that.
    if (format[0] == 0) return DirRC(ctx, rcPath, rcInvalid);
    PathText f;
    // Without args the format is taken as finished text, so a '%' in it stays as it is.
    if (args == nullptr) {
        if (!f.Assign(format, std::strlen(format))) return DirRC(rcAllocating, rcPath, rcExhausted);
    } else {
        // Printing uses up a va_list, and a long path is printed twice, so each pass works on a
        // fresh copy.
        va_list copy;
        va_copy(copy, *args);
        int n = std::vsnprintf(f.text(), MAX_PATH, format, copy);
        va_end(copy);
        if (n < 0) return DirRC(ctx, rcPath, rcUnknown);
        // n leaves out the NUL, so n == MAX_PATH - 1 still fitted; from MAX_PATH on the text was
        // cut and is printed again into n + 1 bytes.
        if (n >= MAX_PATH) {
            if (!f.Reserve(static_cast<size_t>(n) + 1))
                return DirRC(rcAllocating, rcPath, rcExhausted);
            va_copy(copy, *args);
            int m = std::vsnprintf(f.text(), static_cast<size_t>(n) + 1, format, copy);
            va_end(copy);
            if (m != n) return DirRC(ctx, rcPath, rcUnknown);
        }
        // vsnprintf wrote behind the object's back, so the length has to be recorded before len()
        // is used.
        f.set_len(static_cast<size_t>(n));
    }
    // A leading '/' means the top of the name space, anything else this directory. In a chroot at
    // "/a.tar/sub" root is 10 and size 11, so both "/x" and "x" give "/a.tar/sub/x". With root 0
    // an absolute path is taken as it stands.
    size_t prefix = f.text()[0] == '/' ? self->root : self->size;
    if (!out->Assign(self->path, prefix, f.text(), f.len()))
        return DirRC(rcAllocating, rcPath, rcExhausted);
    // Removes one trailing '/', so "d/" names the same entry as "d"; a lone "/" is kept.
    if (out->len() > 1 && out->text()[out->len() - 1] == '/') out->set_len(out->len() - 1);
    // Under a chroot this is done even when the caller did not ask for it, because otherwise ".."
    // could step over the root prefix.
    if (canonical || self->root != 0) {
        size_t start = self->root;
        // Starting at 1 keeps a leading "//" as it is; from 0 it would be folded into one '/'.
        if (start == 0 && out->len() >= 2 && out->text()[0] == '/' && out->text()[1] == '/')
            start = 1;
        RC rc = Canonicalize(out, start, ctx);
        if (rc != 0) return rc;
    }
    return 0;
}

// Finds the entry of a made path; soft links are followed, the last one
// only with follow_last.
RC KArcDirResolveEntry(const KArcDir *self, uint32_t ctx, PathText *path, bool follow_last,
                       const KTocEntry **entry, KTocEntryType *type) {
    *entry = nullptr;
    *type = ktocentrytype_notfound;
    const String *tp = nullptr;
    KTocGetPath(self->toc, &tp);
    PathText next;
    for (uint32_t subs = 0;; ++subs) {
        // Fetched anew in each round, because the swap at the end of the loop changes the path's
        // buffer.
        const char *text = path->text();
        size_t len = path->len();
        // The path must equal the table's path or continue it with '/': for a table at "/a.tar",
        // "/a.tarx" lies outside. A table path of "/" already ends in the separator, so the next
        // character is not tested.
        if (len < tp->size || std::memcmp(text, tp->addr, tp->size) != 0 ||
            (len > tp->size && text[tp->size] != '/' && tp->size != 1))
            return DirRC(ctx, rcPath, rcOutOfKDirectory);
        // rest is the path inside the archive, without its leading '/'; it is empty when the path
        // names the archive itself.
        size_t skip = tp->size;
        if (skip < len && text[skip] == '/') ++skip;
        const char *rest = text + skip;
        size_t rlen = len - skip;
        const KTocEntry *e = nullptr;
        KTocEntryType t = 0;
        const char *r = nullptr;
        // On a soft link, r points behind the link's component, so r up to end is what remains to
        // be resolved below the link's target.
        RC rc = KTocResolvePath(self->toc, &e, rest, rlen, &t, &r);
        *entry = e;
        *type = t;
        if (rc != 0) return rc;
        const char *end = rest + rlen;
        // A link in the middle of a path is followed in either case; follow_last decides only
        // about one that ends the path.
        if (t != ktocentrytype_softlink || (r == end && !follow_last)) return 0;
        // Sixteen substitutions are allowed; meeting one more link ends the search, which is what
        // stops links that point at each other.
        if (subs == kLinkSubstitutionsMax) return DirRC(ctx, rcLink, rcExcessive);
        const String *link = &e->link;
        bool ok;
        // An absolute link replaces the whole path so far, and the unresolved remainder is put
        // behind it.
        if (link->size > 0 && link->addr[0] == '/') {
            ok = next.Assign(link->addr, link->size, r, end - r);
        } else {
            // Relative to the link's own directory.
            const char *slash = r;
            while (slash > rest && slash[-1] != '/') --slash;
            // For "/a.tar/d/l" with l leading to "x", slash stops behind "d/", so dir_len is 9 and
            // the result is "/a.tar/d/x".
            size_t dir_len = slash > rest ? static_cast<size_t>(slash - text) : skip;
            // The link lies directly in the archive's top directory: the table's path is used and
            // the '/' put back by hand. A doubled '/' from a table at "/" is removed by
            // Canonicalize below.
            if (dir_len == skip && slash == rest) {
                ok = next.Assign(text, tp->size, "/", 1, link->addr, link->size);
            } else {
                ok = next.Assign(text, dir_len, link->addr, link->size);
            }
            if (ok && r != end) {
                // Built in a second text, because a growing Assign frees the block that here would
                // hold its own first piece.
                PathText joined;
                ok = joined.Assign(next.text(), next.len(), r, end - r) &&
                     next.Assign(joined.text(), joined.len());
            }
        }
        if (!ok) return DirRC(rcAllocating, rcPath, rcExhausted);
        // Whatever the link says, the search stays under the root prefix.
        const char *n = next.text();
        if (next.len() < self->root || std::memcmp(n, self->path, self->root) != 0 ||
            (next.len() > self->root && self->root != 0 && n[self->root] != '/'))
            return DirRC(ctx, rcPath, rcInvalid);
        // A ".." in the link that climbs above the root prefix fails here. One that leaves the
        // archive without a chroot is caught by the prefix test of the next round.
        RC crc = Canonicalize(&next, self->root, ctx);
        if (crc != 0) return crc;
        // The caller's path is replaced as well: on return it tells where the links led, which
        // List, Visit and a chroot OpenDirRead build on.
        path->Swap(next);
    }
}

RC MakeAndResolve(const KArcDir *self, uint32_t ctx, bool follow_last, const char *format,
                  va_list args, PathText *path, const KTocEntry **entry, KTocEntryType *type) {
    *entry = nullptr;
    *type = ktocentrytype_notfound;
    va_list copy;
    // Where va_list is an array type, a va_list parameter is really a pointer and its address has
    // the wrong type; the local copy is a true va_list whose address can be passed.
    va_copy(copy, args);
    RC rc = KArcDirMakePath(self, ctx, true, path, format, &copy);
    va_end(copy);
    if (rc != 0) return rc;
    return KArcDirResolveEntry(self, ctx, path, follow_last, entry, type);
}

// How a file is stored does not matter to callers: whole, chunked and empty ones are kptFile.
// Types without a case, an unfollowed link among them, become kptBadPath.
uint32_t PathTypeOfEntry(KTocEntryType type) {
    switch (type) {
    case ktocentrytype_dir:
        return kptDir;
    case ktocentrytype_file:
    case ktocentrytype_chunked:
    case ktocentrytype_emptyfile:
        return kptFile;
    case ktocentrytype_zombiefile:
        return kptZombieFile;
    default:
        return kptBadPath;
    }
}

// Paths that lead out of the archive, or links that never end, are bad paths.
bool IsBadPath(RC rc) {
    return GetRCState(rc) == rcOutOfKDirectory ||
           (GetRCObject(rc) == rcLink && GetRCState(rc) == rcExcessive) ||
           (GetRCObject(rc) == rcPath && GetRCState(rc) == rcInvalid);
}

// Resolves twice: first without the last link, to learn whether the name itself is a link, then
// through it. kptAlias is added only for a link. path is rewritten on the way, so a caller that
// still needs the text must keep a copy.
uint32_t PathTypeOfMade(const KArcDir *self, PathText *path) {
    const KTocEntry *e = nullptr;
    KTocEntryType t = 0;
    RC rc = KArcDirResolveEntry(self, rcAccessing, path, false, &e, &t);
    if (rc != 0) return t == ktocentrytype_notfound && !IsBadPath(rc) ? kptNotFound : kptBadPath;
    if (t != ktocentrytype_softlink) return PathTypeOfEntry(t);
    rc = KArcDirResolveEntry(self, rcAccessing, path, true, &e, &t);
    if (rc != 0) {
        if (IsBadPath(rc)) return kptBadPath;
        // The link exists but its target does not, so the result says both.
        if (t == ktocentrytype_notfound) return kptNotFound | kptAlias;
        return kptAlias;
    }
    return PathTypeOfEntry(t) | kptAlias;
}

// ---- the name list of KDirectoryList ----

struct KArcDirNamelist {
    // Must stay the first member, since the slots cast between NameList and this struct.
    NameList dad;
    uint32_t count;
    // The array and each name in it belong to the list; count covers just the entries already
    // filled.
    char **names;
};

// Also called by List on a half-built list: it relies on count and names alone, not on an
// initialised dad.
RC NamelistWhack(NameList *list) {
    KArcDirNamelist *self = reinterpret_cast<KArcDirNamelist *>(list);
    for (uint32_t i = 0; i < self->count; ++i) MemFree(self->names[i]);
    MemFree(self->names);
    MemFree(self);
    return 0;
}

RC NamelistCount(const NameList *list, uint32_t *count) {
    *count = reinterpret_cast<const KArcDirNamelist *>(list)->count;
    return 0;
}

// The name stays the list's own and is valid as long as the list is.
RC NamelistGet(const NameList *list, uint32_t index, const char **name) {
    const KArcDirNamelist *self = reinterpret_cast<const KArcDirNamelist *>(list);
    if (index >= self->count) return RC(rcFS, rcNamelist, rcAccessing, rcParam, rcExcessive);
    *name = self->names[index];
    return 0;
}

const NameListMethods kNamelistMethods = {1, 0, NamelistWhack, NamelistCount, NamelistGet};

const KDirectoryMethods *ArcDirMethods();

// The new directory shares the table and the archive of self; KArcDirMake takes a reference on
// both, so it can outlive self.
RC MakeSub(const KArcDir *self, uint32_t ctx, const KTocEntry *entry, const char *path, size_t len,
           uint32_t root, bool chroot, const KArcDir **sub) {
    return KArcDirMake(self->kind, len, sub, ctx, &self->dad, self->toc, entry, self->archive, root,
                       path, chroot);
}

// ---- the slots ----

RC KDirectoryWhack(KDirectory *dir) {
    // Undoes KArcDirMake: kind tells what archive really is. The path lies in the same block as
    // the object and goes with it. Both releases run even if the first fails, and the first error
    // is returned.
    KArcDir *self = reinterpret_cast<KArcDir *>(dir);
    RC rc = KTocRelease(self->toc);
    RC rc2 = self->kind == ktocArchiveFile
                 ? KFileRelease(static_cast<const KFile *>(self->archive))
                 : KDirectoryRelease(static_cast<const KDirectory *>(self->archive));
    MemFree(self);
    return rc != 0 ? rc : rc2;
}

RC List(const KDirectory *dir, const NameList **list, KDirectoryListFilter filter, void *data,
        const char *path, va_list args) {
    *list = nullptr;
    const KArcDir *self = Self(dir);
    PathText made;
    const KTocEntry *e = nullptr;
    KTocEntryType t = 0;
    // A final link is followed, so listing a link to a directory lists its target.
    RC rc = MakeAndResolve(self, rcListing, true, path, args, &made, &e, &t);
    if (rc != 0) return rc;
    if (t != ktocentrytype_dir) return DirRC(rcConstructing, rcParam, rcInvalid);
    const KArcDir *temp = nullptr;
    if (filter != nullptr) {
        // The filter expects the directory that is being listed, which need not be self, so one is
        // made for the time of the loop.
        rc = MakeSub(self, rcListing, e, made.text(), made.len(), self->root, false, &temp);
        if (rc != 0) return rc;
    }
    KArcDirNamelist *nl = static_cast<KArcDirNamelist *>(MemAllocZero(1, sizeof(KArcDirNamelist)));
    uint32_t cap = 0;
    if (nl == nullptr) rc = RC(rcFS, rcNamelist, rcListing, rcMemory, rcExhausted);
    // After a failed allocation the loop starts with no node, so nl is not touched and control
    // falls through to the shared cleanup.
    for (const TreeNode *n = rc == 0 ? TreeFirst(&e->children) : nullptr; n != nullptr;
         n = TreeNodeNext(n)) {
        const KTocEntry *child = KTocEntryOfNode(n);
        const char *name = child->name.addr;
        if (filter != nullptr && !filter(&temp->dad, name, data)) continue;
        if (nl->count == cap) {
            // Room grows from 16 to 32, 64 and so on; nl->names is replaced only after success, so
            // a failure leaves the old array to be freed.
            uint32_t grown_cap = cap == 0 ? 16 : cap * 2;
            char **grown = static_cast<char **>(MemResize(nl->names, sizeof(char *) * grown_cap));
            if (grown == nullptr) {
                rc = RC(rcFS, rcNamelist, rcListing, rcMemory, rcExhausted);
                break;
            }
            nl->names = grown;
            cap = grown_cap;
        }
        char *copy_name = TextDupN(name, child->name.size);
        if (copy_name == nullptr) {
            rc = RC(rcFS, rcNamelist, rcListing, rcMemory, rcExhausted);
            break;
        }
        nl->names[nl->count++] = copy_name;
    }
    // Released ahead of the error check, so that failing and successful listings both drop it.
    if (temp != nullptr) KDirectoryRelease(&temp->dad);
    if (rc == 0) rc = NameListInit(&nl->dad, &kNamelistMethods);
    if (rc != 0) {
        // Called directly, not through a release, because the base may never have been
        // initialised.
        if (nl != nullptr) NamelistWhack(&nl->dad);
        return rc;
    }
    // Orders the names by bytes, whatever order the tree keeps them in.
    std::sort(nl->names, nl->names + nl->count,
              [](const char *a, const char *b) { return std::strcmp(a, b) < 0; });
    *list = &nl->dad;
    return 0;
}

// Visits the children of the directory that walked is on.
RC Walk(const KArcDir *walked, bool recurse, KDirectoryVisitFunc f, void *data) {
    PathText child;
    for (const TreeNode *n = TreeFirst(&walked->entry->children); n != nullptr;
         n = TreeNodeNext(n)) {
        const KTocEntry *c = KTocEntryOfNode(n);
        // walked->path ends in '/', so the name follows without a separator.
        if (!child.Assign(walked->path, walked->size, c->name.addr, c->name.size))
            return DirRC(rcAllocating, rcPath, rcExhausted);
        // A link's own path type tells what it leads to: a dangling one is
        // not found, a loop or a way out of the archive a bad path.
        uint32_t type = PathTypeOfMade(walked, &child);
        // PathTypeOfMade may have replaced child with a link's target, and the descent below needs
        // the child's own path.
        if (!child.Assign(walked->path, walked->size, c->name.addr, c->name.size))
            return DirRC(rcAllocating, rcPath, rcExhausted);
        // A directory is reported before its contents, and a nonzero RC from f ends the whole walk
        // and is returned.
        RC rc = f(&walked->dad, type, c->name.addr, data);
        if (rc != 0) return rc;
        // Links are not descended: a link to "." or to an ancestor would
        // never end.
        if (recurse && c->type == ktocentrytype_dir) {
            const KArcDir *sub = nullptr;
            rc = MakeSub(walked, rcVisiting, c, child.text(), child.len(), walked->root, false,
                         &sub);
            if (rc != 0) return rc;
            rc = Walk(sub, recurse, f, data);
            // Released before rc is looked at, so a visit that stops deep down leaves no directory
            // behind on any level.
            KDirectoryRelease(&sub->dad);
            if (rc != 0) return rc;
        }
    }
    return 0;
}

RC Visit(const KDirectory *dir, bool recurse, KDirectoryVisitFunc f, void *data, const char *path,
         va_list args) {
    const KArcDir *self = Self(dir);
    PathText made;
    va_list copy;
    va_copy(copy, args);
    RC rc = KArcDirMakePath(self, rcVisiting, true, &made, path, &copy);
    va_end(copy);
    if (rc != 0) {
        ArcLog(LogLevelInt, rc, "failed to make path in Visit");
        return rc;
    }
    PathText shown;
    // Resolving rewrites made, so the path as asked for is kept for the log line.
    shown.Assign(made.text(), made.len());
    const KTocEntry *e = nullptr;
    KTocEntryType t = 0;
    rc = KArcDirResolveEntry(self, rcVisiting, &made, true, &e, &t);
    if (rc != 0) {
        ArcLogArgs(LogLevelErr, rc, "failed to resolve path $(P) in Visit", "P=%s", shown.text());
        return rc;
    }
    if (t != ktocentrytype_dir) {
        rc = DirRC(rcVisiting, rcPath, rcIncorrect);
        ArcLog(LogLevelInt, rc, "Type is not a directory");
        return rc;
    }
    // KArcDirMake adds a '/' of its own, so trailing ones are cut here; neither the root prefix
    // nor a lone "/" is cut into.
    size_t len = made.len();
    while (len > self->root && len > 1 && made.text()[len - 1] == '/') --len;
    const KArcDir *walked = nullptr;
    rc = MakeSub(self, rcVisiting, e, made.text(), len, self->root, false, &walked);
    if (rc != 0) return rc;
    rc = Walk(walked, recurse, f, data);
    KDirectoryRelease(&walked->dad);
    return rc;
}

// The archive is read-only, so a visit that could change entries is refused before any argument is
// used.
RC VisitUpdate(KDirectory *, bool, KDirectoryVisitUpdateFunc, void *, const char *, va_list) {
    return DirRC(rcUpdating, rcSelf, rcUnsupported);
}

uint32_t PathType(const KDirectory *dir, const char *path, va_list args) {
    const KArcDir *self = Self(dir);
    PathText made;
    va_list copy;
    va_copy(copy, args);
    RC rc = KArcDirMakePath(self, rcAccessing, false, &made, path, &copy);
    va_end(copy);
    // The result has no place for an RC, so a path that cannot be made is reported as kptBadPath.
    if (rc != 0) return kptBadPath;
    // KArcDirMakePath was asked for the raw text and cleans it only under a chroot, so the other
    // case is done here. Starting at 0 also folds a leading "//", which the other slots keep.
    if (self->root == 0 && Canonicalize(&made, 0, rcAccessing) != 0) return kptBadPath;
    return PathTypeOfMade(self, &made);
}

RC CopyOut(char *buffer, size_t bsize, const char *text, size_t len, uint32_t obj) {
    // One more byte is needed for the NUL. With bsize 0 this always fails, so such a buffer is
    // never written to.
    if (len + 1 > bsize) return DirRC(rcResolving, obj, rcInsufficient);
    std::memcpy(buffer, text, len);
    buffer[len] = 0;
    return 0;
}

RC ResolvePath(const KDirectory *dir, bool absolute, char *resolved, size_t rsize, const char *path,
               va_list args) {
    const KArcDir *self = Self(dir);
    if (resolved != nullptr && rsize != 0) resolved[0] = 0;
    PathText made;
    va_list copy;
    va_copy(copy, args);
    // Works on the text alone: no entry is looked up and no link followed, so the path need not
    // exist.
    RC rc = KArcDirMakePath(self, rcResolving, true, &made, path, &copy);
    va_end(copy);
    if (rc != 0) return rc;
    const char *t = made.text();
    size_t tlen = made.len();
    if (absolute) {
        // Under a chroot the root prefix is hidden, so the result can be passed back to this
        // directory; the root itself comes out as "/".
        size_t skip = self->root < tlen ? self->root : tlen;
        const char *out = t + skip;
        size_t olen = tlen - skip;
        if (olen == 0) {
            out = "/";
            olen = 1;
        }
        return CopyOut(resolved, rsize, out, olen, rcBuffer);
    }
    // Relative: compare with this directory's path after the root prefix.
    const char *d = self->path;
    size_t dlen = self->size - 1;  // without the trailing '/'
    // The directory has no relative name for itself, so its own path is refused.
    if (tlen == dlen && std::memcmp(t, d, dlen) == 0) return DirRC(rcResolving, rcPath, rcInvalid);
    // Seen from "/a.tar/d/", the path "/a.tar/e/f" agrees for 7 characters, one '/' is left to
    // climb and "e/f" remains, giving "../e/f".
    size_t i = self->root;
    size_t dfull = self->size;  // with the trailing '/'
    while (i < tlen && i < dfull && t[i] == d[i]) ++i;
    // Goes back to a component boundary: "/a.tar/dx" shares the "d" with "/a.tar/d/" but not the
    // component, so it becomes "../dx".
    size_t comp = i;
    while (comp > self->root && t[comp - 1] != '/') --comp;
    // this directory's path ends in '/', so each '/' from comp on stands for one level to leave.
    size_t ups = 0;
    for (size_t k = comp; k < dfull; ++k)
        if (d[k] == '/') ++ups;
    size_t tail = tlen - comp;
    if (comp < tlen && t[comp] == '/') {
        ++comp;
        --tail;
    }
    size_t need = ups * 3 + tail;
    // Checked before the first byte is copied, so a short buffer keeps the empty string set at the
    // start.
    if (need + 1 > rsize) return DirRC(rcResolving, rcPath, rcExcessive);
    size_t w = 0;
    for (size_t k = 0; k < ups; ++k, w += 3) std::memcpy(resolved + w, "../", 3);
    std::memcpy(resolved + w, t + comp, tail);
    w += tail;
    // With an empty tail the text ends in "../"; from "/a/" to "/" this leaves "..".
    if (w > 0 && resolved[w - 1] == '/') --w;
    resolved[w] = 0;
    return 0;
}

RC ResolveAlias(const KDirectory *dir, bool, char *resolved, size_t rsize, const char *alias,
                va_list args) {
    const KArcDir *self = Self(dir);
    if (resolved != nullptr && rsize != 0) resolved[0] = 0;
    PathText made;
    const KTocEntry *e = nullptr;
    KTocEntryType t = 0;
    // The last link must not be followed, as it is the one asked about; links earlier in the path
    // still are.
    RC rc = MakeAndResolve(self, rcResolving, false, alias, args, &made, &e, &t);
    if (rc != 0) return rc;
    if (t != ktocentrytype_softlink) return DirRC(rcResolving, rcLink, rcInvalid);
    // Hands out the link's text as stored, relative or not, whatever the absolute flag says.
    return CopyOut(resolved, rsize, e->link.addr, e->link.size, rcParam);
}

// From here to SetDate the slots that would change the archive refuse at once. Those with an
// output pointer also clear it, so no stale handle survives the error.
RC Rename(KDirectory *, bool, const char *, const char *) {
    return RC(rcFS, rcArc, rcUpdating, rcSelf, rcUnsupported);
}
RC Remove(KDirectory *, bool, const char *, va_list) {
    return RC(rcFS, rcArc, rcUpdating, rcSelf, rcUnsupported);
}
RC ClearDir(KDirectory *, bool, const char *, va_list) {
    return RC(rcFS, rcArc, rcUpdating, rcSelf, rcUnsupported);
}
RC SetAccess(KDirectory *, bool, uint32_t, uint32_t, const char *, va_list) {
    return RC(rcFS, rcArc, rcUpdating, rcSelf, rcUnsupported);
}
RC CreateAlias(KDirectory *, uint32_t, uint32_t, const char *, const char *) {
    return RC(rcFS, rcArc, rcCreating, rcSelf, rcUnsupported);
}
RC OpenFileWrite(KDirectory *, KFile **f, bool, const char *, va_list) {
    *f = nullptr;
    return RC(rcFS, rcArc, rcCreating, rcSelf, rcUnsupported);
}
RC CreateFile(KDirectory *, KFile **f, bool, uint32_t, uint32_t, const char *, va_list) {
    *f = nullptr;
    return RC(rcFS, rcArc, rcCreating, rcSelf, rcUnsupported);
}
RC SetFileSize(KDirectory *, uint64_t, const char *, va_list) {
    return RC(rcFS, rcArc, rcWriting, rcSelf, rcUnsupported);
}
RC OpenDirUpdate(KDirectory *, KDirectory **sub, bool, const char *, va_list) {
    *sub = nullptr;
    return RC(rcFS, rcArc, rcUpdating, rcSelf, rcUnsupported);
}
RC CreateDir(KDirectory *, uint32_t, uint32_t, const char *, va_list) {
    return RC(rcFS, rcArc, rcCreating, rcSelf, rcUnsupported);
}
RC DestroyFile(const KDirectory *, KFile *) {
    return RC(rcFS, rcArc, rcDestroying, rcSelf, rcUnsupported);
}
RC SetDate(KDirectory *, bool, uint64_t, const char *, va_list) {
    return RC(rcFS, rcArc, rcUpdating, rcSelf, rcUnsupported);
}

// The entry a path format names, all links followed.
RC EntryOf(const KDirectory *dir, uint32_t ctx, const char *path, va_list args, const KTocEntry **e,
           KTocEntryType *t) {
    PathText made;
    return MakeAndResolve(Self(dir), ctx, true, path, args, &made, e, t);
}

RC Access(const KDirectory *dir, uint32_t *access, const char *path, va_list args) {
    *access = 0;
    const KTocEntry *e = nullptr;
    KTocEntryType t = 0;
    RC rc = EntryOf(dir, rcAccessing, path, args, &e, &t);
    // The 0222 write bits are masked off afterwards, as nothing here can be written: a member
    // stored as 0644 is reported as 0444.
    if (rc == 0) rc = KTocEntryGetAccess(e, access);
    *access &= ~0222u;
    return rc;
}

RC Date(const KDirectory *dir, uint64_t *date, const char *path, va_list args) {
    *date = 0;
    const KTocEntry *e = nullptr;
    KTocEntryType t = 0;
    RC rc = EntryOf(dir, rcAccessing, path, args, &e, &t);
    return rc != 0 ? rc : KTocEntryGetTime(e, date);
}

RC FileSize(const KDirectory *dir, uint64_t *size, const char *path, va_list args) {
    *size = 0;
    const KTocEntry *e = nullptr;
    KTocEntryType t = 0;
    RC rc = EntryOf(dir, rcResolving, path, args, &e, &t);
    return rc != 0 ? rc : KTocEntryGetFileSize(e, size);
}

RC FileLocator(const KDirectory *dir, uint64_t *locator, const char *path, va_list args) {
    *locator = 0;
    const KTocEntry *e = nullptr;
    KTocEntryType t = 0;
    RC rc = EntryOf(dir, rcResolving, path, args, &e, &t);
    return rc != 0 ? rc : KTocEntryGetFileLocator(e, locator);
}

RC OpenFileRead(const KDirectory *dir, const KFile **f, const char *path, va_list args) {
    *f = nullptr;
    const KArcDir *self = Self(dir);
    const KTocEntry *e = nullptr;
    KTocEntryType t = 0;
    RC rc = EntryOf(dir, rcOpening, path, args, &e, &t);
    if (rc != 0) return rc;
    // Directories and zombie files cannot be opened for reading, although PathType reports the
    // latter with a type of their own.
    if (t != ktocentrytype_file && t != ktocentrytype_chunked && t != ktocentrytype_emptyfile)
        return DirRC(rcOpening, rcFile, rcInvalid);
    // Members of a real directory are read from it, not through the table.
    if (self->kind != ktocArchiveFile) return DirRC(rcOpening, rcFile, rcUnsupported);
    return KArcFileMake(e, f, static_cast<const KFile *>(self->archive), self->toc);
}

RC OpenDirRead(const KDirectory *dir, const KDirectory **sub, bool chroot, const char *path,
               va_list args) {
    *sub = nullptr;
    const KArcDir *self = Self(dir);
    PathText made;
    const KTocEntry *e = nullptr;
    KTocEntryType t = 0;
    va_list copy;
    va_copy(copy, args);
    RC rc = KArcDirMakePath(self, rcOpening, true, &made, path, &copy);
    va_end(copy);
    if (rc != 0) return rc;
    PathText where;
    // Keeps the path as asked for, links included, before resolving turns made into the target's
    // path.
    if (!where.Assign(made.text(), made.len())) return DirRC(rcAllocating, rcPath, rcExhausted);
    rc = KArcDirResolveEntry(self, rcOpening, &made, true, &e, &t);
    if (rc != 0) return rc;
    if (t != ktocentrytype_dir) return DirRC(rcOpening, rcPath, rcIncorrect);
    // A chroot directory keeps the path its links led to: links above its
    // root prefix could not be followed again from inside it.
    PathText &kept = chroot ? made : where;
    size_t len = kept.len();
    while (len > 1 && kept.text()[len - 1] == '/') --len;
    const KArcDir *opened = nullptr;
    // Without chroot the new directory inherits the root prefix, so a directory opened below a
    // chroot cannot see above it either.
    rc = MakeSub(self, rcOpening, e, kept.text(), len,
                 chroot ? static_cast<uint32_t>(len) : self->root, chroot, &opened);
    if (rc == 0) *sub = &opened->dad;
    return rc;
}

const KSysDir *GetSysDir(const KDirectory *) {
    return nullptr;
}

// Filled by position, so the order must match KDirectoryMethods. Remove and ClearDir share a
// signature, as do FileSize, Date and FileLocator, so swapping them would compile unnoticed. The
// table's address also serves as the type mark for KArcDirCast.
const KDirectoryMethods kArcDirMethods = {
    1,        2,           KDirectoryWhack, List,          Visit,         VisitUpdate,
    PathType, ResolvePath, ResolveAlias,    Rename,        Remove,        ClearDir,
    Access,   SetAccess,   CreateAlias,     OpenFileRead,  OpenFileWrite, CreateFile,
    FileSize, SetFileSize, OpenDirRead,     OpenDirUpdate, CreateDir,     DestroyFile,
    Date,     SetDate,     GetSysDir,       FileLocator,
};

const KDirectoryMethods *ArcDirMethods() {
    return &kArcDirMethods;
}

// Gathers the '/'-paths (from the table's root) of every file for persisting.
struct Collect {
    const KArcDir *top;
    Vector *paths;
    RC rc;
};

// Called by Walk for each child, with dir being the directory that holds it.
RC CollectFile(const KDirectory *dir, uint32_t type, const char *name, void *data) {
    Collect *c = static_cast<Collect *>(data);
    // Returning 0 for anything but a file lets the walk go on past it.
    if ((type & kptTypeMask) != kptFile) return 0;
    const KArcDir *walked = Self(dir);
    const String *tp = nullptr;
    KTocGetPath(walked->toc, &tp);
    // Strips the table's path and one '/': with the table at "/a.tar", file "f" in "/a.tar/d/" is
    // collected as "d/f". In the top directory size equals skip, so the name stands alone.
    size_t skip = tp->size + 1;
    const char *rel = walked->size > skip ? walked->path + skip : "";
    size_t rlen = walked->size > skip ? walked->size - skip : 0;
    size_t nlen = std::strlen(name);
    char *p = static_cast<char *>(MemAlloc(rlen + nlen + 1));
    if (p == nullptr) return RC(rcFS, rcArc, rcReindexing, rcMemory, rcExhausted);
    std::memcpy(p, rel, rlen);
    std::memcpy(p + rlen, name, nlen + 1);
    // Once appended, the string belongs to the vector and is freed by FreePath; until then it has
    // to be freed here.
    RC rc = VectorAppend(c->paths, nullptr, p);
    if (rc != 0) {
        MemFree(p);
        return RC(rcFS, rcArc, rcReindexing, rcMemory, rcExhausted);
    }
    return 0;
}

void FreePath(void *item, void *) {
    MemFree(item);
}

}  // namespace

RC KArcDirMake(uint32_t kind, size_t path_length, const KArcDir **dir, uint32_t ctx,
               const KDirectory *parent, const KToc *toc, const KTocEntry *entry,
               const void *archive, uint32_t root, const char *path, bool chroot) {
    if (dir == nullptr) return RC(rcFS, rcArc, rcConstructing, rcParam, rcNull);
    *dir = nullptr;
    if (kind != ktocArchiveFile && kind != ktocArchiveDirectory)
        return RC(rcFS, rcArc, rcConstructing, rcParam, rcInvalid);
    // Keeps the length plus '/' and NUL within 32 bits, since size and root are stored as
    // uint32_t.
    if (path_length > UINT32_MAX - 2) return RC(rcFS, rcArc, rcCreating, rcPath, rcExcessive);
    // One block holds the object and, behind it, its path with room for '/' and NUL, so a single
    // MemFree releases both.
    KArcDir *self = static_cast<KArcDir *>(MemAllocZero(1, sizeof(KArcDir) + path_length + 2));
    if (self == nullptr) return RC(rcFS, rcArc, rcCreating, rcMemory, rcExhausted);
    self->path = reinterpret_cast<char *>(self + 1);
    std::memcpy(self->path, path, path_length);
    // The root's path "/" keeps a single '/'.
    size_t len = path_length;
    // For "/" this gives the path "/" with size 1; other paths get their '/' appended, so "/a"
    // becomes "/a/" with size 3.
    if (len == 1 && path[0] == '/') len = 0;
    self->path[len] = '/';
    self->path[len + 1] = 0;
    self->size = static_cast<uint32_t>(len + 1);
    // A chroot's prefix is its own path without the trailing '/'. For "/" that is 0, the same as
    // having no chroot.
    self->root = chroot ? static_cast<uint32_t>(len) : root;
    RC rc = KDirectoryInit(&self->dad, &kArcDirMethods, "KArcDir", self->path, false);
    if (rc != 0) {
        // No reference has been taken yet, so freeing the block is enough; the counts are raised
        // only when nothing can fail any more.
        MemFree(self);
        return RC(rcFS, rcDirectory, ctx, GetRCObject(rc), GetRCState(rc));
    }
    // Stored without a reference, and KDirectoryWhack does not release it, so parent must not be
    // used after its own owner has let it go.
    self->parent = parent;
    self->toc = toc;
    self->entry = entry;
    self->kind = kind;
    self->archive = archive;
    // These two references are the ones KDirectoryWhack drops; the caller keeps its own and still
    // has to release them.
    KTocAddRef(toc);
    if (kind == ktocArchiveFile)
        KFileAddRef(static_cast<const KFile *>(archive));
    else
        KDirectoryAddRef(static_cast<const KDirectory *>(archive));
    *dir = self;
    return 0;
}

RC KArcDirCast(const KDirectory *dir, const KArcDir **arc) {
    if (arc == nullptr) return RC(rcFS, rcArc, rcCasting, rcParam, rcNull);
    *arc = nullptr;
    if (dir == nullptr) return RC(rcFS, rcArc, rcCasting, rcSelf, rcNull);
    // The address of the method table tells a KArcDir from other directories, which makes the cast
    // below valid.
    if (dir->vt != ArcDirMethods()) return RC(rcFS, rcArc, rcCasting, rcSelf, rcIncorrect);
    // The cast gives the caller a reference of its own, to be released like the directory it came
    // from.
    RC rc = KDirectoryAddRef(dir);
    if (rc != 0) return rc;
    *arc = Self(dir);
    return 0;
}

// Lends the table without adding a reference, so it must not be used longer than the directory
// lives.
RC KArcDirGetToc(const KArcDir *self, const KToc **toc) {
    if (toc == nullptr) return RC(rcFS, rcArc, rcAccessing, rcParam, rcNull);
    *toc = nullptr;
    if (self == nullptr) return RC(rcFS, rcArc, rcAccessing, rcSelf, rcNull);
    *toc = self->toc;
    return 0;
}

// Opens the archive, makes an empty table and its root directory, then lets parse fill the table.
// Besides 0, the RC for an incomplete table also comes with a valid *out, so a caller must not
// drop the directory just because rc is nonzero.
RC KArcDirOpen(const KDirectory *dir, const KDirectory **out, bool, const char *path, uint32_t kind,
               KArcParseFn parse, KDirectoryListFilter filter, void *filter_data) {
    // The log lines below may run before path has been checked, so they need a text in place of
    // null.
    const char *shown = path != nullptr ? path : "";
    if (out == nullptr) {
        RC rc = RC(rcFS, rcDirectory, rcOpening, rcDirectory, rcNull);
        ArcLogArgs(LogLevelErr, rc, "NULL parameter for the root KArcDir for $(file)", "file=%s",
                   shown);
        return rc;
    }
    *out = nullptr;
    if (dir == nullptr) {
        RC rc = RC(rcFS, rcDirectory, rcOpening, rcSelf, rcNull);
        ArcLogArgs(LogLevelErr, rc, "NULL parameter for self for $(file)", "file=%s", shown);
        return rc;
    }
    if (path == nullptr) {
        RC rc = RC(rcFS, rcDirectory, rcAccessing, rcPath, rcNull);
        ArcLogArgs(LogLevelErr, rc, "NULL parameter for the root KArcDir for $(file)", "file=%s",
                   shown);
        return rc;
    }
    if (path[0] == 0) {
        RC rc = RC(rcFS, rcDirectory, rcAccessing, rcPath, rcInvalid);
        ArcLogArgs(LogLevelErr, rc, "NULL string for the root KArcDir for $(file)", "file=%s",
                   shown);
        return rc;
    }
    if (parse == nullptr) return RC(rcFS, rcArc, rcOpening, rcFunction, rcNull);

    char resolved[kPathBufferBytes];
    // The result must be absolute, because it becomes the table's path and later lookups compare
    // their full paths with it.
    RC rc = KDirectoryResolvePath(dir, true, resolved, sizeof resolved, "%s", path);
    if (rc != 0) return rc;
    size_t rlen = std::strlen(resolved);
    // Cuts a final "/.": "/a/." becomes "/a", and "/." becomes "/" since the length is kept at 1
    // at least.
    if (rlen >= 2 && resolved[rlen - 2] == '/' && resolved[rlen - 1] == '.') {
        rlen -= 2;
        if (rlen == 0) rlen = 1;
        resolved[rlen] = 0;
    }

    const void *archive = nullptr;
    uint32_t type = KDirectoryPathType(dir, "%s", resolved) & kptTypeMask;
    switch (type) {
    case kptFile:
        // The caller's kind must agree with what the path really is, because it alone decides
        // later how the untyped archive pointer is cast and released.
        if (kind != ktocArchiveFile) {
            rc = RC(rcFS, rcArc, rcOpening, rcFile, rcIncorrect);
            ArcLog(LogLevelErr, rc, "Mismatch of file type and expected type");
            return rc;
        }
        {
            const KFile *f = nullptr;
            rc = KDirectoryOpenFileRead(dir, &f, "%s", resolved);
            if (rc != 0) {
                ArcLogArgs(LogLevelErr, rc, "Failed to open archive file $(file)", "file=%s",
                           resolved);
                return rc;
            }
            archive = f;
        }
        break;
    case kptDir:
        if (kind != ktocArchiveDirectory) {
            rc = RC(rcFS, rcArc, rcOpening, rcFile, rcInconsistent);
            ArcLog(LogLevelErr, rc, "Mismatch of file type and expected type");
            return rc;
        }
        {
            const KDirectory *d = nullptr;
            rc = KDirectoryOpenDirRead(dir, &d, false, "%s", resolved);
            if (rc != 0) {
                ArcLogArgs(LogLevelErr, rc, "Failed to open archive directory $(file)", "file=%s",
                           resolved);
                return rc;
            }
            archive = d;
        }
        break;
    case kptNotFound:
    case kptBadPath:
        return RC(rcFS, rcArc, rcOpening, rcFile, rcNotFound);
    default:
        rc = RC(rcFS, rcArc, rcOpening, rcFile, rcUnexpected);
        ArcLog(LogLevelErr, rc, "Unusable file type");
        return rc;
    }
    // Drops the reference taken by the open above; a root directory already made holds another
    // one.
    auto release_archive = [&]() {
        if (kind == ktocArchiveFile)
            KFileRelease(static_cast<const KFile *>(archive));
        else
            KDirectoryRelease(static_cast<const KDirectory *>(archive));
    };

    String spath;
    StringInit(&spath, resolved, static_cast<uint32_t>(rlen), Utf8Count(resolved, rlen));
    KToc *toc = nullptr;
    rc = KTocMake(&toc, &spath, kind, archive, 4);
    if (rc != 0) {
        ArcLogArgs(LogLevelErr, rc, "Failed to initialize Table of Contents for $(path)", "path=%s",
                   resolved);
        release_archive();
        return rc;
    }
    const KTocEntry *root_entry = nullptr;
    KTocGetRoot(toc, &root_entry);
    const KArcDir *root = nullptr;
    // Made before parsing, while the table is still empty: root and parse work on the same table,
    // so the entries show up in it later.
    rc = KArcDirMake(kind, rlen, &root, rcOpening, dir, toc, root_entry, archive, 0, resolved,
                     false);
    if (rc != 0) {
        ArcLogArgs(LogLevelErr, rc, "Failed to allocate for the root KArcDir for $(file)",
                   "file=%s", resolved);
        // A failed KArcDirMake has taken no references, so the table and the archive are both
        // given back here.
        KTocRelease(toc);
        release_archive();
        return rc;
    }
    rc = parse(toc, archive, filter, filter_data);
    // An incomplete archive is a result, not a failure: it is not logged, and what was parsed is
    // handed out along with this code.
    const RC incomplete = RC(rcFS, rcArc, rcParsing, rcToc, rcIncomplete);
    if (rc != 0 && rc != incomplete)
        ArcLogArgs(LogLevelErr, rc, "Failed to parse $(file)", "file=%s", resolved);
    // From here on the root directory's own references keep the table and the archive alive.
    KTocRelease(toc);
    release_archive();
    if (rc != 0 && rc != incomplete) {
        // Takes the half-filled table's last user here with it, so *out stays null.
        KDirectoryRelease(&root->dad);
        return rc;
    }
    *out = &root->dad;
    return rc;
}

RC KArcDirPersist(const KArcDir *self, const void **header, size_t *header_size,
                  uint64_t *archive_size, uint32_t alignment, KArcDirPersistSort sort) {
    if (self == nullptr) {
        RC rc = RC(rcFS, rcDirectory, rcPersisting, rcSelf, rcNull);
        ArcLog(LogLevelInt, rc, "KArcDirPersist Self is NULL");
        return rc;
    }
    if (header == nullptr || header_size == nullptr || archive_size == nullptr) {
        RC rc = RC(rcFS, rcDirectory, rcPersisting, rcParam, rcNull);
        ArcLog(LogLevelErr, rc, "KArcDirPersist buffer is NULL");
        return rc;
    }
    *header = nullptr;
    *header_size = 0;
    *archive_size = 0;
    // The alignment is set on the table itself, which other directories of the same archive share,
    // so the change is seen through them too.
    KToc *toc = const_cast<KToc *>(self->toc);
    RC rc = KTocSetAlignment(toc, alignment);
    if (rc != 0) {
        ArcLog(LogLevelErr, rc, "KArcDirPersist TOC alignment failed");
        return rc;
    }
    Vector paths;
    VectorInit(&paths, 0, 0);
    Collect c{self, &paths, 0};
    // Collects the files below self, which may be a subdirectory, in the order of the walk; sort
    // may then rearrange them before the table is written.
    rc = KDirectoryVisit(&self->dad, true, CollectFile, &c, ".");
    // Each step runs only if the one before succeeded, and rc keeps the first error for the
    // return.
    if (rc != 0) {
        ArcLog(LogLevelErr, rc, "KArcDirPersist Visit failed");
    } else if (sort != nullptr && (rc = sort(&self->dad, &paths)) != 0) {
        ArcLog(LogLevelErr, rc, "KArcDirPersist user sort failed failed");
    } else if ((rc = KTocPersist(toc, header, header_size, archive_size, &paths)) != 0) {
        ArcLog(LogLevelErr, rc, "KArcDirPersist TOC retrieval failed");
    }
    // Reached on failure as well, so paths gathered before an aborted visit are freed too.
    VectorWhack(&paths, FreePath, nullptr);
    return rc;
}
