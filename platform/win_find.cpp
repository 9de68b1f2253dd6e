/*
 * Runs Windows-style file searches on POSIX calls. FindFirstFileW turns the pattern into a POSIX
 * path, gathers the whole result into a FindSnapshot through ListDirectory or FindOne, and hangs
 * it on a new search handle. FindNextFileW then walks that vector with the cursor stored beside it
 * and does not go back to the file system, and FindClose frees both the snapshot and the handle
 * record. The cursor is changed without a lock, so threads that share one handle must serialise
 * their calls.
 */
#include "platform/win_find.h"

#include <dirent.h>
#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wctype.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "platform/win_error.h"
#include "platform/win_handle.h"
#include "platform/win_path.h"
#include "platform/win_text.h"

namespace {

struct FindEntry {
    std::u16string name;
    // Stays empty for "." and ".." and for the single entry of FindOne, none of which take part in
    // the sort.
    std::u16string key;  // the upper-cased name, the first sort key
    WIN32_FILE_ATTRIBUTE_DATA data;
};

struct FindSnapshot {
    std::vector<FindEntry> entries;
    // Index of the entry the next call hands out; equal to entries.size() once the search is
    // exhausted.
    size_t next = 0;
};

// Upper-casing by the Unicode tables of the C.UTF-8 locale, whatever the
// process's own locale; plain ASCII when that locale is missing.
char16_t UpperUnit(char16_t c) {
    // Created on the first call and then reused; if creation fails, later calls keep taking the
    // ASCII branch.
    static locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    // Half of a surrogate pair is not a character by itself, so names beyond U+FFFF are compared
    // by their unchanged units.
    if (c >= 0xD800 && c <= 0xDFFF) return c;
    if (utf8 != static_cast<locale_t>(0)) {
        wint_t upper = ::towupper_l(static_cast<wint_t>(c), utf8);
        return upper <= 0xFFFF ? static_cast<char16_t>(upper) : c;
    }
    return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c;
}

void Fill(const FindEntry &entry, LPWIN32_FIND_DATAW out) {
    // Zeroing also supplies the terminator of cFileName, since the copy below moves just
    // name.size() units. ListDirectory skips names of MAX_PATH units or more to leave room for it.
    std::memset(out, 0, sizeof *out);
    out->dwFileAttributes = entry.data.dwFileAttributes;
    out->ftCreationTime = entry.data.ftCreationTime;
    out->ftLastAccessTime = entry.data.ftLastAccessTime;
    out->ftLastWriteTime = entry.data.ftLastWriteTime;
    out->nFileSizeHigh = entry.data.nFileSizeHigh;
    out->nFileSizeLow = entry.data.nFileSizeLow;
    std::memcpy(out->cFileName, entry.name.data(), entry.name.size() * sizeof(WCHAR));
}

// Reads the directory into the snapshot; false with the last error set.
bool ListDirectory(const std::string &dir, FindSnapshot *snapshot) {
    DIR *stream = ::opendir(dir.c_str());
    if (stream == nullptr) {
        // The directory is a component on the way to the pattern.
        SetLastError(errno == ENOENT || errno == ENOTDIR ? ERROR_PATH_NOT_FOUND
                                                         : PlatformErrorFromErrno(errno));
        return false;
    }
    // closedir also closes the descriptor that dirfd returns, so fd must not be closed separately
    // or used after the guard ends.
    std::unique_ptr<DIR, int (*)(DIR *)> guard(stream, ::closedir);
    int fd = ::dirfd(stream);
    FindEntry entry;
    struct stat st;
    // The dots are built from the open descriptor rather than taken from readdir, which fixes them
    // at indexes 0 and 1 whatever order the directory yields.
    bool ok = ::fstat(fd, &st) == 0;
    if (ok) {
        entry.name = u".";
        PlatformAttributeData(st, &entry.data);
        snapshot->entries.push_back(entry);
        // The root is its own parent.
        ok = ::fstatat(fd, "..", &st, 0) == 0;
    }
    if (ok) {
        entry.name = u"..";
        PlatformAttributeData(st, &entry.data);
        snapshot->entries.push_back(entry);
    }
    if (!ok) {
        SetLastError(PlatformErrorFromErrno(errno));
        return false;
    }
    // readdir returns null both at the end and on failure, and errno is what tells the two apart.
    errno = 0;
    while (struct dirent *item = ::readdir(stream)) {
        const char *name = item->d_name;
        size_t length = std::strlen(name);
        // Both were added above and would otherwise be listed twice.
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
        entry.name.clear();
        if (std::memchr(name, '\\', length) != nullptr ||
            !PlatformUtf8ToWide(name, length, false, &entry.name) ||
            entry.name.size() >= MAX_PATH) {
            continue;
        }
        // A dangling link is still an entry; one removed meanwhile is not.
        if (::fstatat(fd, name, &st, 0) != 0 &&
            ::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            continue;
        }
        PlatformAttributeData(st, &entry.data);
        entry.key = entry.name;
        for (char16_t &c : entry.key) c = UpperUnit(c);
        snapshot->entries.push_back(entry);
        errno = 0;
    }
    int err = errno;
    if (err != 0) {
        SetLastError(PlatformErrorFromErrno(err));
        return false;
    }
    // Skips the two dots, which must stay in front. The order is by UTF-16 unit: "b" has key "B"
    // and comes before "B2", while "_u" follows "Z" because 0x5F is above 0x5A.
    std::sort(snapshot->entries.begin() + 2, snapshot->entries.end(),
              [](const FindEntry &a, const FindEntry &b) {
                  // "A" and "a" share the key "A", so the exact name decides and the order does
                  // not depend on readdir.
                  if (a.key != b.key) return a.key < b.key;
                  return a.name < b.name;
              });
    return true;
}

bool FindOne(const std::string &path, const std::string &last, FindSnapshot *snapshot) {
    struct stat st;
    // stat follows links; when it fails but lstat succeeds, st describes the link itself. The
    // first errno is saved because lstat may overwrite it, and it is the one reported.
    if (::stat(path.c_str(), &st) != 0) {
        int err = errno;
        if (::lstat(path.c_str(), &st) != 0) {
            SetLastError(PlatformPathError(err, path));
            return false;
        }
    }
    FindEntry entry;
    PlatformUtf8ToWide(last.data(), last.size(), false, &entry.name);
    PlatformAttributeData(st, &entry.data);
    snapshot->entries.push_back(entry);
    return true;
}

}  // namespace

HANDLE FindFirstFileW(LPCWSTR pattern, LPWIN32_FIND_DATAW data) {
    if (data == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    // Declared outside the try block so that the handler can free it; deleting null is harmless if
    // the failure came earlier.
    FindSnapshot *snapshot = nullptr;
    try {
        std::string path;
        if (!PlatformPathToPosix(pattern, &path)) return INVALID_HANDLE_VALUE;
        if (path.back() == '/') {
            SetLastError(ERROR_FILE_NOT_FOUND);
            return INVALID_HANDLE_VALUE;
        }
        size_t cut = path.rfind('/');
        std::string last = path.substr(cut + 1);
        snapshot = new FindSnapshot;
        bool ok;
        if (last == "*" || last == "*.*") {
            ok = ListDirectory(cut == 0 ? std::string("/") : path.substr(0, cut), snapshot);
        } else {
            ok = FindOne(path, last, snapshot);
        }
        if (!ok) {
            delete snapshot;
            return INVALID_HANDLE_VALUE;
        }
        PlatformHandle *h = PlatformHandleNew(kPlatformHandleSearch);
        if (h == nullptr) {
            delete snapshot;
            return INVALID_HANDLE_VALUE;
        }
        // The handle owns the snapshot from here on. Nothing below throws, so the handler cannot
        // delete a snapshot that a handle still refers to.
        h->extra = snapshot;
        // Index 0 exists because both helpers add at least one entry before returning true.
        Fill(snapshot->entries[0], data);
        snapshot->next = 1;
        return h;
    } catch (const std::bad_alloc &) {
        delete snapshot;
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return INVALID_HANDLE_VALUE;
    }
}

BOOL FindNextFileW(HANDLE search, LPWIN32_FIND_DATAW data) {
    PlatformHandle *h = PlatformHandleGet(search, kPlatformHandleSearch);
    if (h == nullptr) return FALSE;
    if (data == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto *snapshot = static_cast<FindSnapshot *>(h->extra);
    // The cursor stays put here, so further calls keep failing the same way, and data is left
    // untouched.
    if (snapshot->next >= snapshot->entries.size()) {
        SetLastError(ERROR_NO_MORE_FILES);
        return FALSE;
    }
    Fill(snapshot->entries[snapshot->next++], data);
    return TRUE;
}

BOOL FindClose(HANDLE search) {
    PlatformHandle *h = PlatformHandleGet(search, kPlatformHandleSearch);
    if (h == nullptr) return FALSE;
    // PlatformHandleFree does not release extra, so the snapshot has to go first, through its real
    // type so that its destructor runs.
    delete static_cast<FindSnapshot *>(h->extra);
    PlatformHandleFree(h);
    return TRUE;
}
