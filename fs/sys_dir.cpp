/*
 * Carries out directory operations on Windows for a record that holds a UTF-16 path ending in a
 * backslash and the length of a root prefix, 0 for none. An operation that acts on a path has
 * MakePath format it, join it to the record's path or root and convert it in a stack buffer, then
 * calls the system and turns a failure into an RC. The recursive helpers share one path buffer:
 * they append an entry's name and must cut it off again before the next entry. Opening a directory
 * makes a new record, which inherits the root unless it becomes its own.
 */
#include "fs/sys_dir.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "fs/sys_file.h"
#include "platform/windows.h"
#include "runtime/memory.h"
#include "runtime/name_list.h"
#include "runtime/text.h"

namespace {

// Every path the directory hands to the system fits MAX_PATH units with its
// terminator, and a formatted path MAX_PATH bytes.
constexpr size_t kPathBytes = 2 * MAX_PATH;
// The longest path KSysDirMake takes.
constexpr size_t kMakeUnits = 256;
// 100-nanosecond units from 1601-01-01 to 1970-01-01.
constexpr int64_t kEpochDelta = 116444736000000000;

// Declared ahead because Allocate and TempDir need its address, while the table itself names
// functions defined after them.
extern const KDirectoryMethods kSysDirMethods;

constexpr RC DirRC(uint32_t ctx, uint32_t obj, uint32_t state) {
    return RC(rcFS, rcDirectory, ctx, obj, state);
}

// Replaces the seven context bits, 14 to 20, and keeps the rest, so a failure met while removing
// can be reported as one of clearing. ctx is not masked and must fit seven bits.
RC WithContext(RC rc, uint32_t ctx) {
    return (rc & ~(0x7fu << 14)) | (ctx << 14);
}

// The cast holds only while dad is the first member of KSysDir.
const KSysDir *Self(const KDirectory *dir) {
    return reinterpret_cast<const KSysDir *>(dir);
}

bool IsAsciiLetter(uint32_t c) {
    // Setting bit 0x20 folds upper case onto lower: 'C' (0x43) becomes 'c' (0x63), so one range
    // test serves both.
    return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
}

bool IsDrive(const WCHAR *path, size_t len) {
    // The length is tested first, as path need not have a second unit. What follows the colon does
    // not matter: "C:" and "C:\data" both pass.
    return len >= 2 && IsAsciiLetter(path[0]) && path[1] == u':';
}

size_t UnitLength(const WCHAR *text) {
    size_t n = 0;
    while (text[n] != 0) ++n;
    return n;
}

bool IsDotOrDotDot(const WCHAR *name) {
    return name[0] == u'.' && (name[1] == 0 || (name[1] == u'.' && name[2] == 0));
}

bool IsNotFound(DWORD err) {
    return err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND;
}

// The type of what a Windows path names, symbolic links followed.
uint32_t TypeOf(const WCHAR *path) {
    DWORD attr = GetFileAttributesW(path);
    // The failure value has all bits set and would pass the directory test below, so it must be
    // ruled out first.
    if (attr == INVALID_FILE_ATTRIBUTES)
        return IsNotFound(GetLastError()) ? kptNotFound : kptBadPath;
    if (attr & FILE_ATTRIBUTE_DIRECTORY) return kptDir;
    if (attr & FILE_ATTRIBUTE_DEVICE) return kptCharDev;
    return kptFile;
}

// Lays out a directory record in block: the record, then its path with a
// trailing backslash (added only when missing) and a terminator.
void Place(KSysDir *self, WCHAR *room, const WCHAR *path, size_t len, uint32_t root) {
    // room must hold len + 2 units, for the added backslash and the terminator. size counts the
    // backslash but not the terminator: "C:\data" has 7 units and is kept as "C:\data\" with size
    // 8.
    self->path = room;
    std::memcpy(room, path, len * sizeof(WCHAR));
    if (len == 0 || room[len - 1] != u'\\') room[len++] = u'\\';
    room[len] = 0;
    self->size = static_cast<uint32_t>(len);
    self->root = root;
}

// The root prefix of a directory on path when it is made with chroot: its own
// path without a trailing backslash.
uint32_t OwnRoot(const WCHAR *path, size_t len) {
    // "C:\data\" gives 7 and "C:\" gives 2. The backslash is left out because a path such as "/x"
    // brings its own separator when it is joined to the root.
    if (len > 0 && path[len - 1] == u'\\') --len;
    return static_cast<uint32_t>(len);
}

// Puts the record and its path in one block, so that a single MemFree releases both. out is
// written only on success, and the caller's path is copied and need not outlive the call.
RC Allocate(KDirectory **out, const WCHAR *path, size_t len, uint32_t root, bool update,
            uint32_t ctx) {
    // The two extra units are the backslash Place may add and the terminator.
    size_t bytes = sizeof(KSysDir) + (len + 2) * sizeof(WCHAR);
    auto *self = static_cast<KSysDir *>(MemAlloc(bytes));
    if (self == nullptr) return DirRC(ctx, rcMemory, rcExhausted);
    Place(self, reinterpret_cast<WCHAR *>(self + 1), path, len, root);
    if (RC rc = KDirectoryInit(&self->dad, &kSysDirMethods, "KSysDir", "sysdir", update)) {
        MemFree(self);
        return rc;
    }
    *out = &self->dad;
    return 0;
}

// A directory record living on the stack for the length of one call, with
// room for any path the directory makes.
struct TempDir {
    // dir.path points into room of the same object, so a copied TempDir would still use the
    // storage of the first. A callback handed this directory may not keep it past the call.
    KSysDir dir;
    WCHAR room[MAX_PATH + 2];

    TempDir(const WCHAR *path, size_t len, uint32_t root, bool update) {
        Place(&dir, room, path, len, root);
        KDirectoryInit(&dir.dad, &kSysDirMethods, "KSysDir", "temporary", update);
    }
};

// Builds the full Windows path in buffer, whose size bsize is in bytes, not units. A null args
// means path is plain text, otherwise it is a printf format. out_len gets the length without the
// terminator and is written only on success.
RC MakePath(const KSysDir *self, uint32_t ctx, bool canonical, WCHAR *buffer, size_t bsize,
            const char *path, va_list *args, size_t *out_len) {
    if (path == nullptr) return DirRC(ctx, rcPath, rcNull);
    if (path[0] == 0) return DirRC(ctx, rcPath, rcInvalid);

    char text[MAX_PATH];
    int n;
    if (args != nullptr) {
        va_list copy;
        // Formatting uses up a va_list, so it works on a copy and the caller's list stays unread.
        va_copy(copy, *args);
        n = std::vsnprintf(text, sizeof text, path, copy);
        va_end(copy);
    } else {
        // Going through "%s" keeps a '%' in a plain path as it is, which Rename relies on for its
        // two names.
        n = std::snprintf(text, sizeof text, "%s", path);
    }
    // The formatter returns the length the full text needs, so a result of sizeof text or more
    // means it was cut.
    if (n < 0 || static_cast<size_t>(n) >= sizeof text) return DirRC(ctx, rcPath, rcExcessive);
    size_t tsize = static_cast<size_t>(n);

    const WCHAR *prefix = nullptr;
    size_t plen = 0;
    // Text after a first letter can be tested without a length, as the terminator stops the
    // comparison. A path with a drive would step outside a root prefix, so a directory that has
    // one refuses it.
    if (IsAsciiLetter(static_cast<unsigned char>(text[0])) && text[1] == ':') {
        if (self->root != 0) return DirRC(ctx, rcPath, rcInvalid);
    } else if (text[0] == '/' && IsAsciiLetter(static_cast<unsigned char>(text[1])) &&
               text[2] == '/') {
        if (self->root != 0) return DirRC(ctx, rcPath, rcInvalid);
        // "/c/data" is "C:/data", of the same length.
        text[0] = static_cast<char>(text[1] & ~0x20);
        text[1] = ':';
    } else if (text[0] == '/') {
        // A leading '/' starts at the root prefix and not at the directory. With "C:\data" as root
        // (7 units) "/x" becomes "C:\data\x"; without a root plen is 0 and the path stays "\x", on
        // the current drive.
        prefix = self->path;
        plen = self->root;
    } else {
        // A relative path follows the whole directory path, whose trailing backslash is the
        // separator: "C:\data\" and "x" give "C:\data\x".
        prefix = self->path;
        plen = self->size;
    }

    size_t units = bsize / sizeof(WCHAR);
    if (plen + Utf8Count(text, tsize) >= units) return DirRC(ctx, rcPath, rcExcessive);
    // The exact count of UTF-16 units, where a character above 0xFFFF takes two. Malformed text
    // gives -1 and is refused here, before the conversion. len must stay below units so that the
    // terminator has a place.
    long tunits = KSysDirWideUnits(text, tsize);
    if (tunits < 0) return DirRC(ctx, rcPath, rcInvalid);
    size_t len = plen + static_cast<size_t>(tunits);
    if (len >= units) return DirRC(ctx, rcPath, rcExcessive);
    if (plen != 0) std::memcpy(buffer, prefix, plen * sizeof(WCHAR));
    Utf8ToWide(buffer + plen, (units - plen) * sizeof(WCHAR), text, tsize);
    buffer[len] = 0;

    // One trailing '/' goes, except where it is all that names a top
    // directory ("/", "C:/"): without it the path would name the working one.
    if (len > plen && buffer[len - 1] == u'/' && len != 1 && !(len == 3 && IsDrive(buffer, len)))
        buffer[--len] = 0;
    // Starts after the prefix, which was taken from the directory's own path and is not converted
    // again.
    for (size_t i = plen; i < len; ++i)
        if (buffer[i] == u'/') buffer[i] = u'\\';

    // Under a root longer than a bare drive such as "C:" the path is made canonical even when the
    // caller did not ask, so that a ".." climbing out of the root is refused and does not reach
    // the system.
    if (len >= 2 && (canonical || self->root > 2)) {
        if (RC rc = KSysDirCanonPath(self, ctx, buffer, &len)) return rc;
    }
    *out_len = len;
    return 0;
}

RC MakePathV(const KSysDir *self, uint32_t ctx, bool canonical, WCHAR *buffer, const char *path,
             va_list args, size_t *len) {
    // Where va_list is an array type, a parameter of it is really a pointer and its address has
    // the wrong type for MakePath. The address of a local copy is right on either kind of
    // platform.
    va_list copy;
    va_copy(copy, args);
    RC rc = MakePath(self, ctx, canonical, buffer, kPathBytes, path, &copy, len);
    va_end(copy);
    return rc;
}

// ---- searches ----

// Opens a search of every entry of the directory at path[0..len) and leaves
// path as it was. The search failure RCs of the given context.
RC SearchOpen(WCHAR *path, size_t len, uint32_t ctx, HANDLE *search, WIN32_FIND_DATAW *entry) {
    // Writes up to five units from path[len] on: a backslash if missing, "*.*" and the terminator.
    // Callers must have checked that these fit.
    size_t at = len;
    if (at == 0 || path[at - 1] != u'\\') path[at++] = u'\\';
    path[at] = u'*';
    path[at + 1] = u'.';
    path[at + 2] = u'*';
    path[at + 3] = 0;
    *search = FindFirstFileW(path, entry);
    // Read before anything else can change the thread's last error.
    DWORD err = GetLastError();
    // Cuts off the pattern together with a backslash added above, as both lie at len or later.
    path[len] = 0;
    if (*search == INVALID_HANDLE_VALUE)
        return err == ERROR_FILE_NOT_FOUND ? DirRC(ctx, rcPath, rcNotFound)
                                           : DirRC(ctx, rcNoObj, rcUnknown);
    return 0;
}

// ---- removing ----

RC ClearPath(WCHAR *path, size_t len, bool force);

// Tries the path as a file, then as a directory, without asking for its type first. The error
// examined below is therefore the one RemoveDirectoryW left. It and ClearPath call each other to
// empty a tree from the bottom up.
RC RemovePath(WCHAR *path, size_t len, bool force) {
    if (DeleteFileW(path) || RemoveDirectoryW(path)) return 0;
    DWORD err = GetLastError();
    if (err == ERROR_ACCESS_DENIED) return DirRC(rcRemoving, rcDirectory, rcUnauthorized);
    // From here on the path is a directory that still has entries, which is removed only with
    // force.
    if (err != ERROR_DIR_NOT_EMPTY) return DirRC(rcRemoving, rcNoObj, rcUnknown);
    if (!force) return DirRC(rcRemoving, rcDirectory, rcUnauthorized);
    // ClearPath puts path back as it was, so the second RemoveDirectoryW names the same directory,
    // now emptied.
    if (RC rc = ClearPath(path, len, force)) return rc;
    if (!RemoveDirectoryW(path)) return DirRC(rcRemoving, rcDirectory, rcUnauthorized);
    return 0;
}

// Removes every entry of the directory at path[0..len); path has room for
// MAX_PATH units and is left as it was.
RC ClearPath(WCHAR *path, size_t len, bool force) {
    // The 10 bytes are the five units SearchOpen may write. A len of 254 gives 518 and passes, 255
    // gives 520 and is refused.
    if (len * sizeof(WCHAR) + 10 >= kPathBytes) return DirRC(rcClearing, rcPath, rcExcessive);
    HANDLE search;
    WIN32_FIND_DATAW entry;
    if (RC rc = SearchOpen(path, len, rcClearing, &search, &entry)) return rc;
    // base is where entry names begin. "C:\data" has len 7 and base 8, with a separator to be put
    // at 7; "C:\" already ends in one and has base 3.
    size_t base = len;
    if (path[base - 1] != u'\\') ++base;
    RC rc = 0;
    do {
        // In a do loop continue goes to the condition, so the search still moves on to the next
        // entry.
        if (IsDotOrDotDot(entry.cFileName)) continue;
        size_t nlen = UnitLength(entry.cFileName);
        // The name must end below MAX_PATH so that its terminator fits.
        if (base + nlen >= MAX_PATH) {
            rc = DirRC(rcClearing, rcPath, rcExcessive);
            break;
        }
        // Cutting path back to len at the end of a round wipes out an added separator, so it is
        // written again for each name.
        path[base - 1] = u'\\';
        std::memcpy(path + base, entry.cFileName, nlen * sizeof(WCHAR));
        path[base + nlen] = 0;
        rc = RemovePath(path, base + nlen, force);
        path[len] = 0;
        // The first failure stops the work; entries removed before it stay removed. The context is
        // changed so that the caller sees a failure of clearing, however deep it arose.
        if (rc != 0) {
            rc = WithContext(rc, rcClearing);
            break;
        }
    } while (FindNextFileW(search, &entry));
    FindClose(search);
    path[len] = 0;
    return rc;
}

// ---- creating parents ----

// Creates the missing directories of path[0..len) after the protected start;
// for a file only those before its last component. 0 or the Windows error.
DWORD CreateParents(const KSysDir *self, WCHAR *path, size_t len, bool file) {
    // start marks what is not to be created: the root prefix, or the drive of a plain path, with
    // the separators after it. For "C:\a\b" it is 3.
    size_t start = self->root != 0 ? self->root : (IsDrive(path, len) ? 2 : 0);
    while (start < len && path[start] == u'\\') ++start;
    size_t end = len;
    if (file) {
        while (end > start && path[end] != u'\\') --end;
        if (end <= start) return ERROR_PATH_NOT_FOUND;
        // Leaves the file's name out: "C:\a\b\f" is cut at 6 and becomes "C:\a\b". restore puts
        // the separator back.
        path[end] = 0;
    }
    // Between start and end a zero unit can only be a cut made below, so turning each into a
    // backslash rebuilds the path. The caller uses the same buffer again afterwards, whether this
    // succeeds or fails.
    auto restore = [&] {
        for (size_t i = start; i < end; ++i)
            if (path[i] == 0) path[i] = u'\\';
        if (file) path[end] = u'\\';
    };
    // Backwards: cut at each separator until a directory can be made.
    size_t cut = end;
    // If neither "C:\a" nor "C:\a\b" exists, the first try fails as not found, the path is cut at
    // 4 and "C:\a" is made. The forward loop then puts the separator back and makes "C:\a\b". When
    // the first try succeeds cut equals end and that loop does not run.
    for (;;) {
        if (CreateDirectoryW(path, nullptr)) break;
        DWORD err = GetLastError();
        // A name that exists ends the climb just as a newly made one does.
        if (err == ERROR_ALREADY_EXISTS) break;
        if (!IsNotFound(err)) {
            restore();
            return err;
        }
        size_t k = cut;
        while (k > start && path[k] != u'\\') --k;
        // Nothing is left to cut before the protected start, so the not-found error stands.
        if (k <= start) {
            restore();
            return err;
        }
        path[k] = 0;
        cut = k;
    }
    // Forwards: put each cut separator back and make that directory.
    while (cut < end) {
        path[cut] = u'\\';
        size_t next = cut + 1;
        while (next < end && path[next] != 0) ++next;
        if (!CreateDirectoryW(path, nullptr)) {
            DWORD err = GetLastError();
            restore();
            return err;
        }
        cut = next;
    }
    restore();
    return 0;
}

// ---- text out ----

// Writes the UTF-8 form of units of text into buffer; in the system's form
// (slashes set) backslashes become '/' and a leading "X:" becomes "/x".
// rcInsufficient when the text and its terminator do not fit.
RC WriteUtf8(const WCHAR *text, size_t units, bool slashes, char *buffer, size_t bsize,
             uint32_t ctx) {
    // One UTF-16 unit takes at most three bytes of UTF-8, and a surrogate pair takes four for its
    // two units, so a path of MAX_PATH units fits.
    char out[3 * MAX_PATH + 4];
    size_t at = 0;
    size_t from = 0;
    // "C:\data" gives "/c" first and then the rest from unit 2 on, in the end "/c/data".
    if (slashes && IsDrive(text, units)) {
        out[at++] = '/';
        out[at++] = static_cast<char>(text[0] | 0x20);
        from = 2;
    }
    at += WideToUtf8(out + at, sizeof out - at, text + from, (units - from) * sizeof(WCHAR));
    // Equality is refused too, as the terminator needs a byte. buffer is untouched on failure,
    // since the text is built in out.
    if (at >= bsize) return DirRC(ctx, rcBuffer, rcInsufficient);
    // Bytes can be changed one at a time, because in UTF-8 a byte of value '\\' is never part of a
    // longer character.
    for (size_t i = 0; slashes && i < at; ++i)
        if (out[i] == '\\') out[i] = '/';
    std::memcpy(buffer, out, at);
    buffer[at] = 0;
    return 0;
}

// ---- the operations ----

RC Whack(KDirectory *dir) {
    RefCountWhack(&dir->refcount, "KSysDir");
    // Frees the path as well, which lies in the same block.
    MemFree(const_cast<KSysDir *>(Self(dir)));
    return 0;
}

// Collects the names of a directory's entries, leaving out "." and "..". The filter is called with
// the directory being listed, not with dir, so a relative path it builds from a name finds the
// entry.
RC List(const KDirectory *dir, const NameList **list, KDirectoryListFilter filter, void *data,
        const char *path, va_list args) {
    const KSysDir *self = Self(dir);
    WCHAR full[MAX_PATH + 8];
    size_t len;
    if (RC rc = MakePathV(self, rcListing, true, full, path, args, &len)) return rc;
    // Keeps the five units SearchOpen may write within MAX_PATH.
    if (len + 5 > MAX_PATH) return DirRC(rcListing, rcPath, rcExcessive);
    TempDir temp(full, len, self->root, false);

    HANDLE search;
    WIN32_FIND_DATAW entry;
    if (RC rc = SearchOpen(full, len, rcListing, &search, &entry)) return rc;
    VectorNameList *names = nullptr;
    // A failure here skips the loop but still reaches FindClose.
    RC rc = VectorNameListMake(&names, 5);
    while (rc == 0) {
        if (!IsDotOrDotDot(entry.cFileName)) {
            size_t nlen = UnitLength(entry.cFileName);
            size_t utf8;
            WideCountUtf8(entry.cFileName, nlen * sizeof(WCHAR), &utf8);
            // A name with no room for its terminator in name[] fails the whole listing, where a
            // walk would cut it short.
            if (utf8 >= MAX_PATH) {
                rc = DirRC(rcListing, rcName, rcExcessive);
                break;
            }
            char name[MAX_PATH];
            WideToUtf8(name, sizeof name, entry.cFileName, nlen * sizeof(WCHAR));
            if (filter == nullptr || filter(&temp.dir.dad, name, data))
                rc = VectorNameListAppend(names, name);
        }
        if (rc == 0 && !FindNextFileW(search, &entry)) break;
    }
    FindClose(search);
    if (rc == 0) rc = VectorNameListCast(names, list);
    VectorNameListRelease(names);
    return rc;
}

// One visit: the callback of either form.
struct VisitCall {
    // Visit sets f and VisitUpdate sets uf, leaving the other null; Walk chooses by testing uf.
    KDirectoryVisitFunc f;
    KDirectoryVisitUpdateFunc uf;
    void *data;
    bool recurse;
};

// Walks the directory whose path is dir->path[0..len).
RC Walk(KSysDir *dir, size_t len, const VisitCall &call) {
    // dir is at once the directory handed to the callback and the buffer the walk builds its paths
    // in, so its path and size must describe the directory being walked whenever the callback
    // runs.
    WCHAR *path = dir->path;
    if (len == 0 || path[len - 1] != u'\\') {
        // The 4 bytes are the backslash and its terminator.
        if (len * sizeof(WCHAR) + 4 >= kPathBytes) return DirRC(rcVisiting, rcPath, rcExcessive);
        path[len++] = u'\\';
        path[len] = 0;
    }
    // MakePath copies only size units of the path, so relative paths used by the callback start at
    // this directory, although the entry's name follows in the buffer during the call.
    dir->size = static_cast<uint32_t>(len);
    // The path now ends in a backslash, so the search adds just "*.*" and a terminator: four
    // units, 8 bytes.
    if (len * sizeof(WCHAR) + 8 >= kPathBytes) return DirRC(rcVisiting, rcPath, rcExcessive);
    HANDLE search;
    WIN32_FIND_DATAW entry;
    // The handle stays open while subdirectories are walked, so a deep walk holds one for each
    // level.
    if (RC rc = SearchOpen(path, len, rcVisiting, &search, &entry)) return rc;
    RC rc = 0;
    do {
        if (IsDotOrDotDot(entry.cFileName)) continue;
        size_t nlen = UnitLength(entry.cFileName);
        if ((len + nlen) * sizeof(WCHAR) >= kPathBytes) {
            rc = DirRC(rcVisiting, rcPath, rcExcessive);
            break;
        }
        std::memcpy(path + len, entry.cFileName, nlen * sizeof(WCHAR));
        path[len + nlen] = 0;
        uint32_t type = TypeOf(path);
        // One entry whose type cannot be found out ends the whole walk.
        if (type == kptBadPath) {
            rc = DirRC(rcVisiting, rcPath, rcInvalid);
            break;
        }
        // Longer names are cut to fit.
        char name[MAX_PATH];
        WideToUtf8(name, sizeof name, entry.cFileName, nlen * sizeof(WCHAR));
        // The callback runs before the walk goes down, so a directory is reported ahead of its
        // contents. A result other than 0 stops the walk at every level and is returned unchanged.
        rc = call.uf != nullptr ? call.uf(&dir->dad, type, name, call.data)
                                : call.f(&dir->dad, type, name, call.data);
        if (rc == 0 && call.recurse && type == kptDir) {
            // Laid in again, so the way down does not depend on what the callback left in the
            // buffer.
            std::memcpy(path + len, entry.cFileName, nlen * sizeof(WCHAR));
            path[len + nlen] = 0;
            rc = Walk(dir, len + nlen, call);
            // The inner walk set size to its own length; it must be put back before the next
            // callback.
            dir->size = static_cast<uint32_t>(len);
        }
        path[len] = 0;
    } while (rc == 0 && FindNextFileW(search, &entry));
    FindClose(search);
    return rc;
}

RC VisitAny(const KSysDir *self, const VisitCall &call, const char *path, va_list args) {
    WCHAR full[MAX_PATH + 8];
    size_t len;
    if (RC rc = MakePathV(self, rcVisiting, true, full, path, args, &len)) return rc;
    switch (TypeOf(full)) {
    case kptDir:
        break;
    case kptNotFound:
        return DirRC(rcVisiting, rcPath, rcNotFound);
    case kptBadPath:
        return DirRC(rcVisiting, rcPath, rcInvalid);
    default:
        return DirRC(rcVisiting, rcPath, rcIncorrect);
    }
    // Takes over the root and the read-only state of self, so paths from the top mean the same to
    // the callback as to the caller.
    TempDir temp(full, len, self->root, !self->dad.read_only);
    return Walk(&temp.dir, len, call);
}

RC Visit(const KDirectory *dir, bool recurse, KDirectoryVisitFunc f, void *data, const char *path,
         va_list args) {
    return VisitAny(Self(dir), VisitCall{f, nullptr, data, recurse}, path, args);
}

RC VisitUpdate(KDirectory *dir, bool recurse, KDirectoryVisitUpdateFunc f, void *data,
               const char *path, va_list args) {
    return VisitAny(Self(dir), VisitCall{nullptr, f, data, recurse}, path, args);
}

uint32_t PathType(const KDirectory *dir, const char *path, va_list args) {
    WCHAR full[MAX_PATH];
    size_t len;
    // The result has no place for an RC, so a path that cannot be made is reported as a bad one.
    if (MakePathV(Self(dir), rcAccessing, false, full, path, args, &len) != 0) return kptBadPath;
    return TypeOf(full);
}

// Gives a path in the system's form, either from the root or relative to the directory. Both paths
// are compared as text, unit by unit, so case matters and the target need not exist.
RC ResolvePath(const KDirectory *dir, bool absolute, char *resolved, size_t rsize, const char *path,
               va_list args) {
    const KSysDir *self = Self(dir);
    WCHAR full[MAX_PATH];
    size_t len;
    if (RC rc = MakePathV(self, rcResolving, true, full, path, args, &len)) return rc;
    if (absolute) {
        // What lies above the root is not shown: with the root "C:\data" the path "C:\data\x"
        // comes out as "/x". Without a root, "C:\x" becomes "/c/x". This is an early test by
        // units; WriteUtf8 tests the bytes.
        if (len - self->root >= rsize) return DirRC(rcResolving, rcBuffer, rcInsufficient);
        // The root itself is "/", as every path below it starts with '/'.
        if (self->root != 0 && len == self->root)
            return WriteUtf8(u"\\", 1, true, resolved, rsize, rcResolving);
        return WriteUtf8(full + self->root, len - self->root, true, resolved, rsize, rcResolving);
    }
    const WCHAR *base = self->path;
    size_t size = self->size;
    // A path from the top of the drive ("/tmp") carries no drive letter;
    // compare it with the directory's path after its drive, so it is not
    // taken for a path on another drive.
    if (self->root == 0 && IsDrive(base, size) && !IsDrive(full, len)) {
        base += 2;
        size -= 2;
    }
    // The directory itself is ".": the walk below would step out of it and
    // back, and under a root prefix it could not step back in.
    // A top directory such as C:\ keeps its separator, so it may match whole.
    if ((len + 1 == size || len == size) && std::memcmp(full, base, len * sizeof(WCHAR)) == 0)
        return WriteUtf8(u".", 1, false, resolved, rsize, rcResolving);
    // Relative to the directory: from the first difference, one ".." for
    // each separator left in the directory's path, then the target from the
    // start of the component where they differ.
    size_t i = self->root;
    while (i < size && i < len && base[i] == full[i]) ++i;
    // Goes back to the start of the component, as two names may begin alike: for "C:\ab\" and
    // "C:\ac" the difference is at 4 but the component starts at 3, which gives "../ac".
    size_t component = i;
    while (component > self->root && full[component - 1] != u'\\') --component;
    // The root itself, seen from below: only the climb, as its last
    // component lies outside what the directory may name.
    size_t from = i;
    // With the root "C:\data" and the directory "C:\data\x\" i is 7, at the separator after the
    // root. Stepping over it leaves the one at 9, hence a single "../"; counting it would climb
    // above the root.
    if (i == len && component == self->root && self->root != 0) ++from;
    WCHAR rel[MAX_PATH];
    size_t at = 0;
    // From "C:\a\b\" to "C:\a\c\f" the paths differ at 5. One separator is left in the directory's
    // path, so the result is "..", then the target from 5 on: "../c/f".
    for (size_t k = from; k < size; ++k) {
        if (base[k] != u'\\') continue;
        if (at + 3 >= MAX_PATH) return DirRC(rcResolving, rcPath, rcExcessive);
        rel[at++] = u'.';
        rel[at++] = u'.';
        rel[at++] = u'\\';
    }
    size_t tail = len - component;
    if (at + tail >= MAX_PATH) return DirRC(rcResolving, rcPath, rcExcessive);
    std::memcpy(rel + at, full + component, tail * sizeof(WCHAR));
    at += tail;
    if (at >= rsize) return DirRC(rcResolving, rcBuffer, rcInsufficient);
    return WriteUtf8(rel, at, true, resolved, rsize, rcResolving);
}

// Unlike ResolvePath, this needs the target to exist and returns the full Windows path, with its
// drive, backslashes and root prefix.
RC ResolveAlias(const KDirectory *dir, bool, char *resolved, size_t rsize, const char *alias,
                va_list args) {
    WCHAR full[MAX_PATH];
    size_t len;
    RC rc = MakePathV(Self(dir), rcResolving, true, full, alias, args, &len);
    if (rc == 0) {
        switch (TypeOf(full)) {
        case kptFile:
        case kptDir:
            if (len * sizeof(WCHAR) >= rsize) {
                rc = DirRC(rcResolving, rcBuffer, rcInsufficient);
                break;
            }
            return WriteUtf8(full, len, false, resolved, rsize, rcResolving);
        case kptNotFound:
            rc = DirRC(rcResolving, rcPath, rcNotFound);
            break;
        case kptCharDev:
            rc = DirRC(rcResolving, rcPath, rcIncorrect);
            break;
        default:
            rc = DirRC(rcResolving, rcPath, rcInvalid);
            break;
        }
    }
    // Failures that get here leave an empty string, if the buffer has room for its terminator.
    if (rsize != 0) resolved[0] = 0;
    return rc;
}

RC Rename(KDirectory *dir, bool, const char *from, const char *to) {
    const KSysDir *self = Self(dir);
    WCHAR wfrom[MAX_PATH], wto[MAX_PATH];
    size_t len;
    if (RC rc = MakePath(self, rcRenaming, false, wfrom, kPathBytes, from, nullptr, &len))
        return rc;
    // Both names are resolved against this directory. Their lengths are not needed, so the second
    // call may overwrite len.
    if (RC rc = MakePath(self, rcRenaming, false, wto, kPathBytes, to, nullptr, &len)) return rc;
    // MoveFileW does not replace an existing target; that failure falls to the default case.
    if (MoveFileW(wfrom, wto)) return 0;
    switch (GetLastError()) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
        return DirRC(rcRenaming, rcFile, rcNotFound);
    case ERROR_ACCESS_DENIED:
        return DirRC(rcRenaming, rcFile, rcUnauthorized);
    default:
        return DirRC(rcRenaming, rcNoObj, rcUnknown);
    }
}

RC Remove(KDirectory *dir, bool force, const char *path, va_list args) {
    // The extra units leave room for the search pattern, as RemovePath builds the paths of entries
    // in this same buffer.
    WCHAR full[MAX_PATH + 8];
    size_t len;
    if (RC rc = MakePathV(Self(dir), rcRemoving, false, full, path, args, &len)) return rc;
    return RemovePath(full, len, force);
}

RC ClearDir(KDirectory *dir, bool force, const char *path, va_list args) {
    WCHAR full[MAX_PATH + 8];
    size_t len;
    if (RC rc = MakePathV(Self(dir), rcClearing, false, full, path, args, &len)) return rc;
    return ClearPath(full, len, force);
}

// Finds the entry itself (not its contents) for its attributes and times.
RC FindEntry(const KDirectory *dir, const char *path, va_list args, WIN32_FIND_DATAW *entry) {
    WCHAR full[MAX_PATH];
    size_t len;
    if (RC rc = MakePathV(Self(dir), rcAccessing, false, full, path, args, &len)) return rc;
    HANDLE search = FindFirstFileW(full, entry);
    if (search == INVALID_HANDLE_VALUE) return DirRC(rcAccessing, rcPath, rcUnknown);
    // The entry has been copied out, so the search can be closed at once.
    FindClose(search);
    return 0;
}

RC Access(const KDirectory *dir, uint32_t *access, const char *path, va_list args) {
    // The mode rests on the read-only attribute alone: 0555 when it is set and 0777 when not, the
    // same for owner, group and others.
    WIN32_FIND_DATAW entry;
    if (RC rc = FindEntry(dir, path, args, &entry)) return rc;
    *access = (entry.dwFileAttributes & FILE_ATTRIBUTE_READONLY) ? 0555 : 0777;
    return 0;
}

RC Date(const KDirectory *dir, uint64_t *date, const char *path, va_list args) {
    WIN32_FIND_DATAW entry;
    if (RC rc = FindEntry(dir, path, args, &entry)) return rc;
    // Joins the two halves into a count of 100-nanosecond units since 1601, which is then moved to
    // 1970 and divided down to whole seconds: 25000000 units past 1970 give 2.
    int64_t t =
        static_cast<int64_t>((static_cast<uint64_t>(entry.ftLastWriteTime.dwHighDateTime) << 32) |
                             entry.ftLastWriteTime.dwLowDateTime);
    *date = static_cast<uint64_t>((t - kEpochDelta) / 10000000);
    return 0;
}

RC SetAccess(KDirectory *, bool, uint32_t, uint32_t, const char *, va_list) {
    return 0;
}

RC CreateAlias(KDirectory *, uint32_t, uint32_t, const char *, const char *) {
    return 0;
}

RC SetDate(KDirectory *dir, bool, uint64_t, const char *path, va_list args) {
    WCHAR full[MAX_PATH];
    size_t len;
    // A path that cannot be made is reported as such before the operation itself is refused.
    if (RC rc = MakePathV(Self(dir), rcUpdating, false, full, path, args, &len)) return rc;
    return DirRC(rcUpdating, rcPath, rcUnsupported);
}

// Wraps a new handle; the handle is closed when that fails.
RC WrapHandle(HANDLE handle, bool read_enabled, bool write_enabled, KFile **f) {
    RC rc = KSysFileMake(f, handle, read_enabled, write_enabled);
    if (rc != 0) CloseHandle(handle);
    return rc;
}

RC OpenFileRead(const KDirectory *dir, const KFile **f, const char *path, va_list args) {
    WCHAR full[MAX_PATH];
    size_t len;
    if (RC rc = MakePathV(Self(dir), rcOpening, false, full, path, args, &len)) return rc;
    // Others may read the file while it is open here, but may not open it for writing.
    HANDLE h = CreateFileW(full, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return DirRC(rcCreating, rcPath, rcNotFound);
    KFile *file = nullptr;
    RC rc = WrapHandle(h, true, false, &file);
    *f = file;
    return rc;
}

RC OpenFileWrite(KDirectory *dir, KFile **f, bool update, const char *path, va_list args) {
    WCHAR full[MAX_PATH];
    size_t len;
    if (RC rc = MakePathV(Self(dir), rcOpening, false, full, path, args, &len)) return rc;
    DWORD access = GENERIC_WRITE | (update ? GENERIC_READ : 0);
    // A share mode of 0 makes the open exclusive: it fails while another handle to the file is
    // open, and later opens fail until this one is closed. OPEN_EXISTING does not create a missing
    // file.
    HANDLE h = CreateFileW(full, access, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return DirRC(rcCreating, rcPath, rcNotFound);
    return WrapHandle(h, update, true, f);
}

RC CreateFileSlot(KDirectory *dir, KFile **f, bool update, uint32_t, uint32_t mode,
                  const char *path, va_list args) {
    const KSysDir *self = Self(dir);
    WCHAR full[MAX_PATH];
    size_t len;
    if (RC rc = MakePathV(self, rcCreating, true, full, path, args, &len)) return rc;
    DWORD disposition;
    // The low seven bits choose the way of creating; flags such as kcmParents are tested apart.
    // OPEN_ALWAYS keeps the contents of an existing file, CREATE_NEW fails on one and
    // CREATE_ALWAYS empties it.
    switch (mode & 0x7f) {
    case kcmOpen:
        disposition = OPEN_ALWAYS;
        break;
    case kcmCreate:
        disposition = CREATE_NEW;
        break;
    default:
        disposition = CREATE_ALWAYS;
        break;
    }
    DWORD access = GENERIC_WRITE | (update ? GENERIC_READ : 0);
    HANDLE h = CreateFileW(full, access, FILE_SHARE_READ, nullptr, disposition, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE && (mode & kcmParents)) {
        // The result is not needed, as the second attempt fails if the parents are still missing.
        // It can use full again because CreateParents restores it.
        CreateParents(self, full, len, true);
        h = CreateFileW(full, access, FILE_SHARE_READ, nullptr, disposition, 0, nullptr);
    }
    if (h == INVALID_HANDLE_VALUE) return DirRC(rcCreating, rcNoObj, rcUnknown);
    return WrapHandle(h, update, true, f);
}

RC FileSize(const KDirectory *dir, uint64_t *size, const char *path, va_list args) {
    WCHAR full[MAX_PATH];
    size_t len;
    if (RC rc = MakePathV(Self(dir), rcAccessing, false, full, path, args, &len)) return rc;
    // Asks by name without opening the file, so no share mode stands in the way.
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(full, GetFileExInfoStandard, &data))
        return DirRC(rcAccessing, rcPath, rcInvalid);
    *size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    return 0;
}

RC SetFileSize(KDirectory *dir, uint64_t size, const char *path, va_list args) {
    WCHAR full[MAX_PATH];
    size_t len;
    if (RC rc = MakePathV(Self(dir), rcUpdating, false, full, path, args, &len)) return rc;
    // OPEN_ALWAYS creates a missing file, which then gets the size asked for.
    HANDLE h = CreateFileW(full, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return DirRC(rcUpdating, rcPath, rcIncorrect);
    LARGE_INTEGER to;
    // A size above 2^63 - 1 turns negative here, and SetFilePointerEx refuses a negative position.
    to.QuadPart = static_cast<LONGLONG>(size);
    // SetEndOfFile cuts or extends the file at the current position, so the move must come first
    // and succeed.
    bool ok = SetFilePointerEx(h, to, nullptr, FILE_BEGIN) && SetEndOfFile(h);
    CloseHandle(h);
    return ok ? 0 : DirRC(rcUpdating, rcPath, rcIncorrect);
}

RC OpenDir(const KSysDir *self, KDirectory **sub, bool chroot, bool update, const char *path,
           va_list args) {
    WCHAR full[MAX_PATH];
    size_t len;
    if (RC rc = MakePathV(self, rcOpening, true, full, path, args, &len)) return rc;
    uint32_t type = TypeOf(full);
    // For update a missing path and a bad one have codes of their own; for reading they are
    // reported as rcIncorrect, like a path that is no directory.
    if (type != kptDir) {
        if (update && type == kptNotFound) return DirRC(rcOpening, rcPath, rcNotFound);
        if (update && type == kptBadPath) return DirRC(rcOpening, rcPath, rcInvalid);
        return DirRC(rcOpening, rcPath, rcIncorrect);
    }
    // Without chroot the root is inherited, so a directory opened below a rooted one stays bound
    // to the same prefix. With it the opened directory's own path becomes the root.
    uint32_t root = chroot ? OwnRoot(full, len) : self->root;
    return Allocate(sub, full, len, root, update, rcOpening);
}

RC OpenDirRead(const KDirectory *dir, const KDirectory **sub, bool chroot, const char *path,
               va_list args) {
    KDirectory *made = nullptr;
    // OpenDir writes made only on success, so a failure leaves the caller with null.
    RC rc = OpenDir(Self(dir), &made, chroot, false, path, args);
    *sub = made;
    return rc;
}

RC OpenDirUpdate(KDirectory *dir, KDirectory **sub, bool chroot, const char *path, va_list args) {
    return OpenDir(Self(dir), sub, chroot, true, path, args);
}

RC CreateDirError(DWORD err) {
    if (err == ERROR_PATH_NOT_FOUND || err == ERROR_FILE_NOT_FOUND)
        return DirRC(rcCreating, rcPath, rcNotFound);
    if (err == ERROR_ALREADY_EXISTS) return DirRC(rcCreating, rcPath, rcExists);
    return DirRC(rcCreating, rcNoObj, rcUnknown);
}

RC CreateDir(KDirectory *dir, uint32_t, uint32_t mode, const char *path, va_list args) {
    const KSysDir *self = Self(dir);
    WCHAR full[MAX_PATH + 8];
    size_t len;
    if (RC rc = MakePathV(self, rcCreating, true, full, path, args, &len)) return rc;
    uint32_t how = mode & 0x7f;
    // This mode insists on a new directory, so the path is looked at first, to tell an existing
    // directory from something else of that name.
    if (how == kcmCreate) {
        switch (TypeOf(full)) {
        case kptNotFound:
            break;
        case kptBadPath:
            return DirRC(rcCreating, rcPath, rcInvalid);
        case kptDir:
            return DirRC(rcCreating, rcDirectory, rcExists);
        default:
            return DirRC(rcCreating, rcPath, rcIncorrect);
        }
    }
    if (CreateDirectoryW(full, nullptr)) return 0;
    DWORD err = GetLastError();
    // An existing directory is emptied for kcmInit and accepted as it is otherwise. A file of that
    // name goes on to CreateDirError and gives rcExists.
    if (err == ERROR_ALREADY_EXISTS && TypeOf(full) == kptDir) {
        if (how != kcmInit) return 0;
        return ClearPath(full, len, true);
    }
    RC rc = CreateDirError(err);
    // Parents are made only when the failure was a missing path and the mode asks for them.
    if (GetRCState(rc) != rcNotFound || !(mode & kcmParents)) return rc;
    // With file false the last component is created too, so CreateDirectoryW need not be called
    // again.
    err = CreateParents(self, full, len, false);
    return err == 0 ? 0 : CreateDirError(err);
}

const KSysDir *GetSysDir(const KDirectory *dir) {
    return Self(dir);
}

// The entries are matched to fields by position alone. Two of the same type, such as Remove and
// ClearDir, could be swapped without a complaint from the compiler.
const KDirectoryMethods kSysDirMethods = {
    1,        1,           Whack,        List,          Visit,         VisitUpdate,
    PathType, ResolvePath, ResolveAlias, Rename,        Remove,        ClearDir,
    Access,   SetAccess,   CreateAlias,  OpenFileRead,  OpenFileWrite, CreateFileSlot,
    FileSize, SetFileSize, OpenDirRead,  OpenDirUpdate, CreateDir,     nullptr,
    Date,     SetDate,     GetSysDir,    nullptr,
};

}  // namespace

// Counts the UTF-16 units that size bytes of UTF-8 turn into, or gives -1 for text that may not be
// used in a path. A letter and a four-byte character, 5 bytes together, make 1 + 2 = 3 units.
long KSysDirWideUnits(const char *text, size_t size) {
    const char *p = text, *end = text + size;
    long units = 0;
    while (p < end) {
        uint32_t ch;
        int n = Utf8Decode(&ch, p, end);
        if (n <= 0 || ch > 0x10FFFF) return -1;
        // A NUL would end the path the system sees early, past the checks
        // on its components; surrogates and overlong forms are not UTF-8.
        if (ch == 0 || (ch >= 0xD800 && ch <= 0xDFFF) || n != Utf8EncodedSize(ch)) return -1;
        units += ch > 0xFFFF ? 2 : 1;
        p += n;
    }
    return units;
}

RC KSysDirMakePath(const KSysDir *self, uint32_t ctx, bool canonical, WCHAR *buffer, size_t bsize,
                   const char *path, va_list *args) {
    size_t len;
    return MakePath(self, ctx, canonical, buffer, bsize, path, args, &len);
}

// Shortens the path in place, one component with its leading separator at a time; "C:\a\.\b\..\c"
// becomes "C:\a\c". On failure the buffer may be partly rewritten and plen keeps its old value.
RC KSysDirCanonPath(const KSysDir *self, uint32_t ctx, WCHAR *path, size_t *plen) {
    size_t len = *plen;
    // Units before start are neither examined nor given up: the root prefix, or the drive of a
    // plain path.
    size_t start = self->root != 0 ? self->root : (IsDrive(path, len) ? 2 : 0);
    if (start > len) start = len;
    size_t out = start;
    size_t i = start;
    // Stays false when nothing follows the start, so a bare "C:" is left without a separator.
    bool any = false;
    while (i < len) {
        size_t j = i;
        if (path[j] == u'\\') ++j;
        size_t name = j;
        while (j < len && path[j] != u'\\') ++j;
        size_t nlen = j - name;
        any = true;
        if (nlen == 0 || (nlen == 1 && path[name] == u'.')) {
            // An empty or "." component names the same directory.
        } else if (nlen == 2 && path[name] == u'.' && path[name + 1] == u'.') {
            // Finds the separator before the last component kept and drops both. In "C:\data\.."
            // with a root of 7 that separator is at 2, before start, so the path is refused.
            size_t k = out;
            while (k > 0 && path[k - 1] != u'\\') --k;
            if (k == 0 || k - 1 < start) return DirRC(ctx, rcPath, rcInvalid);
            out = k - 1;
        } else {
            // out is never ahead of i, but the two ranges may overlap, hence memmove.
            std::memmove(path + out, path + i, (j - i) * sizeof(WCHAR));
            out += j - i;
        }
        i = j;
    }
    // A top directory keeps its separator: "C:" alone would name the
    // working directory of the drive.
    if (any && (out == 0 || (out == 2 && IsDrive(path, 2)))) path[out++] = u'\\';
    path[out] = 0;
    *plen = out;
    return 0;
}

RC KDirectoryMakeCurrent(KDirectory **dir) {
    if (dir == nullptr) return DirRC(rcAccessing, rcParam, rcNull);
    *dir = nullptr;
    WCHAR cwd[MAX_PATH];
    DWORD n = GetCurrentDirectoryW(MAX_PATH, cwd);
    if (n == 0) {
        if (GetLastError() == ERROR_ACCESS_DENIED)
            return DirRC(rcAccessing, rcDirectory, rcUnauthorized);
        return DirRC(rcAccessing, rcNoObj, rcUnknown);
    }
    // When the buffer is too small the call returns the size it needs and not 0, and cwd then
    // holds no usable path.
    if (n >= MAX_PATH) return DirRC(rcCreating, rcPath, rcExcessive);
    // Made without a root, so paths on other drives can be reached from it.
    return KSysDirMake(dir, cwd, true, false);
}

// Takes the path as it stands: it is not made canonical or checked to exist, and '/' is not
// changed. Callers must use backslashes, the only separator the rest of the code looks for in a
// stored path.
RC KSysDirMake(KDirectory **dir, const WCHAR *path, bool update, bool chroot) {
    if (dir == nullptr) return DirRC(rcCreating, rcParam, rcNull);
    *dir = nullptr;
    if (path == nullptr) return DirRC(rcCreating, rcPath, rcNull);
    size_t len = UnitLength(path);
    if (len > kMakeUnits) return DirRC(rcCreating, rcPath, rcExcessive);
    return Allocate(dir, path, len, chroot ? OwnRoot(path, len) : 0, update, rcAccessing);
}
