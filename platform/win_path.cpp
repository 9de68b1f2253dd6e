/*
 * Translates between Windows path names and POSIX paths, with the whole POSIX tree seen as drive
 * C:. PlatformFullPath makes a name absolute, using the working directory where the name needs it,
 * and hands the part after the drive to Normalise; PlatformPathToPosix then drops the drive and
 * turns the separators. Components are resolved as text, without asking the file system, so ".."
 * after a symbolic link goes to the parent by name. Failing conversions set the last error, while
 * PlatformPathError returns its code instead.
 */
#include "platform/win_path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

#include "platform/win_error.h"
#include "platform/win_text.h"

namespace {

bool IsSeparator(WCHAR c) {
    return c == u'\\' || c == u'/';
}

bool IsLetter(WCHAR c) {
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
}

// The working directory in Windows form, "C:\" at the root.
bool CurrentDirectory(std::u16string *out) {
    std::vector<char> buffer(256);
    for (;;) {
        // getcwd fails with ERANGE when the buffer is too small, so it doubles from 256 until the
        // path fits; other errors end the attempt.
        if (::getcwd(buffer.data(), buffer.size()) != nullptr) break;
        if (errno != ERANGE) {
            SetLastError(PlatformErrorFromErrno(errno));
            return false;
        }
        buffer.resize(buffer.size() * 2);
    }
    return PlatformPathFromPosix(buffer.data(), out);
}

// Appends the components of rest (separators anywhere, "." and ".." taken
// lexically) to the drive prefix "X:".
void Normalise(const std::u16string &rest, std::u16string *out) {
    // "\a\.\b\..\c" after "C:" gives "C:\a\c". Each component is stored with a separator behind
    // it, so out ends with one whenever the loop looks at the next component.
    size_t root = out->size();  // index of the root separator
    out->push_back(u'\\');
    size_t i = 0;
    while (i < rest.size()) {
        while (i < rest.size() && IsSeparator(rest[i])) ++i;
        size_t start = i;
        while (i < rest.size() && !IsSeparator(rest[i])) ++i;
        size_t length = i - start;
        if (length == 0) break;
        if (length == 1 && rest[start] == u'.') continue;
        if (length == 2 && rest[start] == u'.' && rest[start + 1] == u'.') {
            // Drop the last component, never the root.
            if (out->size() > root + 1) {
                // With "C:\a\b\", the last separator goes first, then the search finds the one at
                // index 4 and the cut leaves "C:\a\".
                out->pop_back();  // its trailing separator
                size_t cut = out->find_last_of(u'\\');
                out->resize(cut + 1);
            }
            continue;
        }
        out->append(rest, start, length);
        out->push_back(u'\\');
    }
    // Keep a final separator only when the text ended with one.
    bool trailing = !rest.empty() && IsSeparator(rest.back());
    // The root separator stays in any case: "C:\" must not shrink to "C:", which would mean the
    // drive's working directory.
    if (!trailing && out->size() > root + 1) out->pop_back();
}

}  // namespace

bool PlatformPathFromPosix(const char *posix, std::u16string *out) {
    out->clear();
    size_t length = std::strlen(posix);
    // A backslash is an ordinary character in a POSIX name, but would read as a separator in the
    // result, so such a path is refused.
    if (length == 0 || posix[0] != '/' || std::memchr(posix, '\\', length) != nullptr) {
        SetLastError(ERROR_INVALID_NAME);
        return false;
    }
    out->append(u"C:");
    if (!PlatformUtf8ToWide(posix, length, false, out)) {
        out->clear();
        SetLastError(ERROR_INVALID_NAME);
        return false;
    }
    for (char16_t &c : *out) {
        if (c == u'/') c = u'\\';
    }
    return true;
}

bool PlatformFullPath(LPCWSTR name, std::u16string *out) {
    out->clear();
    if (name == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    if (name[0] == 0) {
        SetLastError(ERROR_INVALID_NAME);
        return false;
    }
    try {
        std::u16string rest;
        if (IsSeparator(name[0]) && IsSeparator(name[1])) {
            SetLastError(ERROR_BAD_NETPATH);
            return false;
        }
        if (IsLetter(name[0]) && name[1] == u':') {
            if (name[0] != u'C' && name[0] != u'c') {
                SetLastError(ERROR_PATH_NOT_FOUND);
                return false;
            }
            // Here the caller's letter is kept, so "c:\x" stays with a small c.
            if (IsSeparator(name[2])) {
                out->append(name, 2);
                rest.assign(name + 2);
            } else {
                // "C:foo" is relative to the working directory: with "C:\work", rest becomes
                // "\work\foo". "C:" alone gives the working directory itself.
                std::u16string cwd;
                if (!CurrentDirectory(&cwd)) return false;
                out->append(cwd, 0, 2);
                rest.assign(cwd, 2);
                if (name[2] != 0) {
                    rest.push_back(u'\\');
                    rest.append(name + 2);
                }
            }
        } else if (IsSeparator(name[0])) {
            out->append(u"C:");
            rest.assign(name);
        } else {
            std::u16string cwd;
            if (!CurrentDirectory(&cwd)) return false;
            out->append(cwd, 0, 2);
            rest.assign(cwd, 2);
            rest.push_back(u'\\');
            rest.append(name);
        }
        Normalise(rest, out);
        return true;
    } catch (const std::bad_alloc &) {
        out->clear();
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
}

bool PlatformPathToPosix(LPCWSTR name, std::string *out) {
    out->clear();
    try {
        std::u16string full;
        if (!PlatformFullPath(name, &full)) return false;
        if (full.size() >= MAX_PATH) {
            SetLastError(ERROR_FILENAME_EXCED_RANGE);
            return false;
        }
        // Everything after the drive: it starts with the root separator.
        if (!PlatformWideToUtf8(full.data() + 2, full.size() - 2, out)) {
            out->clear();
            SetLastError(ERROR_INVALID_NAME);
            return false;
        }
        for (char &c : *out) {
            if (c == '\\') c = '/';
        }
        return true;
    } catch (const std::bad_alloc &) {
        out->clear();
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
}

DWORD PlatformPathError(int err, const std::string &posix) {
    if (err == ENOTDIR) return ERROR_PATH_NOT_FOUND;
    if (err != ENOENT) return PlatformErrorFromErrno(err);
    // ENOENT alone does not say what is missing: if the parent is a directory, only the last
    // component is, otherwise the path to it. "/a/b/" is read as "/a/b", so the parent is "/a".
    size_t end = posix.size();
    while (end > 1 && posix[end - 1] == '/') --end;
    size_t cut = posix.rfind('/', end - 1);
    if (cut == std::string::npos) return ERROR_PATH_NOT_FOUND;
    try {
        std::string parent = cut == 0 ? std::string("/") : posix.substr(0, cut);
        struct stat st;
        if (::stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return ERROR_FILE_NOT_FOUND;
    } catch (const std::bad_alloc &) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    return ERROR_PATH_NOT_FOUND;
}

DWORD GetFullPathNameW(LPCWSTR name, DWORD size, LPWSTR buffer, LPWSTR *file_part) {
    if (file_part != nullptr) *file_part = nullptr;
    try {
        std::u16string full;
        if (!PlatformFullPath(name, &full)) return 0;
        // Too small a buffer gives the size needed with the terminator, a success the length
        // without it: for "C:\a\b", 7 against 6.
        if (full.size() >= size || buffer == nullptr) return static_cast<DWORD>(full.size() + 1);
        std::memcpy(buffer, full.c_str(), (full.size() + 1) * sizeof(WCHAR));
        // A path that ends with a separator has no file part, and the pointer stays null.
        if (file_part != nullptr && full.back() != u'\\') {
            *file_part = buffer + full.find_last_of(u'\\') + 1;
        }
        return static_cast<DWORD>(full.size());
    } catch (const std::bad_alloc &) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
}

DWORD GetCurrentDirectoryW(DWORD size, LPWSTR buffer) {
    try {
        std::u16string cwd;
        if (!CurrentDirectory(&cwd)) return 0;
        // Same rule as in GetFullPathNameW: the terminator counts in the needed size, not in the
        // length of a success. Nothing is written unless all of it fits.
        if (cwd.size() >= size || buffer == nullptr) return static_cast<DWORD>(cwd.size() + 1);
        std::memcpy(buffer, cwd.c_str(), (cwd.size() + 1) * sizeof(WCHAR));
        return static_cast<DWORD>(cwd.size());
    } catch (const std::bad_alloc &) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
}
