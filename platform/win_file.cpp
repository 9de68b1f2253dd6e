/*
 * Implements the Windows file calls on top of POSIX ones. The calls that take a name first turn it
 * into a POSIX path, then make the system call and translate errno into the last error.
 * CreateFileW ties a descriptor to a PlatformHandle, which the calls on open files look up again.
 * For a regular file the handle is marked tracked and its position field is the file pointer,
 * while for other kinds the kernel's own offset is. Seek, SetEndOfFile and PlatformReadAt
 * therefore branch on tracked, and new code that uses the pointer has to do the same.
 */
#include "platform/win_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <string>

#include "platform/win_error.h"
#include "platform/win_handle.h"
#include "platform/win_path.h"

namespace {

// 100-nanosecond units between 1601-01-01 and 1970-01-01.
constexpr int64_t kEpochDifference = 116444736000000000LL;
constexpr int64_t kTicksPerSecond = 10000000LL;

// Converts to ticks since 1601 and clamps at both ends: times at or before 1601 become 0, and very
// late ones the largest int64_t. For example, 1970-01-01 gives 116444736000000000, and 500 ns more
// add 5 ticks.
FILETIME FileTimeFrom(const struct timespec &t) {
    int64_t ticks = 0;
    // The last whole second is given up so that adding up to 9999999 ticks of tv_nsec below cannot
    // overflow.
    constexpr int64_t kMaxSeconds =
        (std::numeric_limits<int64_t>::max() - kEpochDifference) / kTicksPerSecond - 1;
    if (t.tv_sec >= kMaxSeconds) {
        ticks = std::numeric_limits<int64_t>::max();
    } else if (t.tv_sec > -kEpochDifference / kTicksPerSecond) {
        ticks = t.tv_sec * kTicksPerSecond + t.tv_nsec / 100 + kEpochDifference;
        if (ticks < 0) ticks = 0;
    }
    auto value = static_cast<uint64_t>(ticks);
    return FILETIME{static_cast<DWORD>(value), static_cast<DWORD>(value >> 32)};
}

DWORD FileTypeFromMode(mode_t mode) {
    if (S_ISREG(mode) || S_ISBLK(mode)) return FILE_TYPE_DISK;
    if (S_ISCHR(mode)) return FILE_TYPE_CHAR;
    if (S_ISFIFO(mode) || S_ISSOCK(mode)) return FILE_TYPE_PIPE;
    return FILE_TYPE_UNKNOWN;
}

// Lets a caller set the code and return in one statement. The argument is evaluated before the
// call, so an errno inside it is still the one of the failed system call.
BOOL Fail(DWORD code) {
    SetLastError(code);
    return FALSE;
}

// Opens path with flags; when the flags create, reports whether an entry was
// already there by trying an exclusive creation first.
int OpenReporting(const std::string &path, int flags, bool *existed) {
    *existed = false;
    // One open is enough here: without O_CREAT nothing can be created, and with O_EXCL a success
    // means that the entry is new.
    if ((flags & O_CREAT) == 0 || (flags & O_EXCL) != 0) {
        return ::open(path.c_str(), flags, 0666);
    }
    // O_EXCL makes the kernel test and create in one step, so a success proves that the file is
    // new. A new file is empty, so O_TRUNC can be left out.
    int fd = ::open(path.c_str(), (flags & ~O_TRUNC) | O_EXCL, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
    // O_TRUNC is still in flags if the caller gave it, so this is where CREATE_ALWAYS empties an
    // existing file.
    fd = ::open(path.c_str(), flags & ~O_CREAT);
    if (fd >= 0) {
        *existed = true;
        return fd;
    }
    // Gone in between, or a dangling symbolic link: create through it.
    if (errno == ENOENT) return ::open(path.c_str(), flags, 0666);
    return fd;
}

// Moves the file pointer; with limit32 a result of 4 GiB or more is refused
// before anything moves (where the handle tracks its position).
bool Seek(PlatformHandle *h, int64_t distance, DWORD method, bool limit32, uint64_t *result) {
    if (method > FILE_END) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    // All checks come before the assignment to position, so a refused seek leaves the pointer
    // alone. With position 8 and distance -9 the target is -1, the call fails and position stays
    // 8.
    if (h->tracked) {
        int64_t base = 0;
        if (method == FILE_CURRENT) {
            base = static_cast<int64_t>(h->position);
        } else if (method == FILE_END) {
            // The size is asked for on each seek from the end, so growth or truncation through
            // another descriptor counts.
            struct stat st;
            if (::fstat(h->fd, &st) != 0) return PlatformFailFromErrno();
            base = st.st_size;
        }
        int64_t target;
        // Adding first and checking the sign later would be undefined on overflow, as with
        // position 1 and the largest int64_t as distance.
        if (__builtin_add_overflow(base, distance, &target)) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return false;
        }
        if (target < 0) {
            SetLastError(ERROR_NEGATIVE_SEEK);
            return false;
        }
        // The highest offset let through is 0xFFFFFFFE, because 0xFFFFFFFF is
        // INVALID_SET_FILE_POINTER and would read as a failure.
        if (limit32 && target > 0xFFFFFFFELL) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return false;
        }
        h->position = static_cast<uint64_t>(target);
        *result = h->position;
        return true;
    }
    int whence = method == FILE_BEGIN ? SEEK_SET : method == FILE_CURRENT ? SEEK_CUR : SEEK_END;
    // Without tracking the kernel holds the offset, so lseek both moves it and reports the result.
    off_t moved = ::lseek(h->fd, static_cast<off_t>(distance), whence);
    if (moved < 0) {
        // For a valid whence, EINVAL is taken as a result before the start. Other errors, such as
        // ESPIPE on a pipe, go through the general mapping.
        SetLastError(errno == EINVAL ? ERROR_NEGATIVE_SEEK : PlatformErrorFromErrno(errno));
        return false;
    }
    if (limit32 && moved > 0xFFFFFFFELL) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    *result = static_cast<uint64_t>(moved);
    return true;
}

// Uses stat and so follows symbolic links, which makes a dangling link fail like a missing file.
bool StatPath(LPCWSTR name, struct stat *st) {
    std::string path;
    if (!PlatformPathToPosix(name, &path)) return false;
    if (::stat(path.c_str(), st) != 0) {
        // The path goes along with errno because ENOENT alone does not tell a missing last
        // component from a missing directory on the way.
        SetLastError(PlatformPathError(errno, path));
        return false;
    }
    return true;
}

}  // namespace

void PlatformAttributeData(const struct stat &st, WIN32_FILE_ATTRIBUTE_DATA *out) {
    DWORD attributes;
    if (S_ISDIR(st.st_mode)) {
        attributes = FILE_ATTRIBUTE_DIRECTORY;
    } else if (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) {
        // A link only reaches here when it dangles: an entry, but no device.
        attributes = FILE_ATTRIBUTE_ARCHIVE;
    } else {
        attributes = FILE_ATTRIBUTE_DEVICE;
    }
    // Looks at the write bits of owner, group and others together, not at what this process may
    // do: 0444 is read-only, 0644 is not.
    if ((st.st_mode & 0222) == 0) attributes |= FILE_ATTRIBUTE_READONLY;
    out->dwFileAttributes = attributes;
    out->ftCreationTime = FileTimeFrom(st.st_ctim);
    out->ftLastAccessTime = FileTimeFrom(st.st_atim);
    out->ftLastWriteTime = FileTimeFrom(st.st_mtim);
    // st_size of a directory or device is not passed on. The size is split in halves, so 4 GiB +
    // 16 gives high 1 and low 16.
    uint64_t size = S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0;
    out->nFileSizeHigh = static_cast<DWORD>(size >> 32);
    out->nFileSizeLow = static_cast<DWORD>(size);
}

// The descriptor belongs to this function from the opening until it is stored in the handle, so
// each failure in between has to close it.
HANDLE CreateFileW(LPCWSTR name, DWORD access, DWORD, LPSECURITY_ATTRIBUTES, DWORD disposition,
                   DWORD, HANDLE) {
    std::string path;
    if (!PlatformPathToPosix(name, &path)) return INVALID_HANDLE_VALUE;
    bool reading = (access & GENERIC_READ) != 0;
    bool writing = (access & GENERIC_WRITE) != 0;
    // Non-blocking only for the opening, so a FIFO without a writer opens.
    int flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    // Access with neither generic right opens for reading.
    flags |= writing ? (reading ? O_RDWR : O_WRONLY) : O_RDONLY;
    switch (disposition) {
    case CREATE_NEW:
        flags |= O_CREAT | O_EXCL;
        break;
    case CREATE_ALWAYS:
        flags |= O_CREAT | O_TRUNC;
        break;
    case OPEN_EXISTING:
        break;
    case OPEN_ALWAYS:
        flags |= O_CREAT;
        break;
    case TRUNCATE_EXISTING:
        // Refused before anything is opened, so the file keeps its contents.
        if (!writing) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return INVALID_HANDLE_VALUE;
        }
        flags |= O_TRUNC;
        break;
    default:
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    bool existed = false;
    int fd = OpenReporting(path, flags, &existed);
    if (fd < 0) {
        SetLastError(errno == EEXIST && disposition == CREATE_NEW ? ERROR_FILE_EXISTS
                                                                  : PlatformPathError(errno, path));
        return INVALID_HANDLE_VALUE;
    }
    struct stat st;
    DWORD code = ERROR_SUCCESS;
    // Checks the descriptor rather than the path, so the answer is about the entry that was
    // opened. It is needed because POSIX lets a directory be opened for reading.
    if (::fstat(fd, &st) != 0) {
        code = PlatformErrorFromErrno(errno);
    } else if (S_ISDIR(st.st_mode)) {
        code = ERROR_ACCESS_DENIED;  // as Windows opening a directory as a file
    }
    if (code != ERROR_SUCCESS) {
        ::close(fd);
        SetLastError(code);
        return INVALID_HANDLE_VALUE;
    }
    // The other status flags are read and written back, so just the non-blocking mode ends and
    // later reads and writes wait as usual.
    int status = ::fcntl(fd, F_GETFL);
    if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
        // Taken before close, which may overwrite errno.
        code = PlatformErrorFromErrno(errno);
        ::close(fd);
        SetLastError(code);
        return INVALID_HANDLE_VALUE;
    }
    PlatformHandle *h = PlatformHandleNew(kPlatformHandleFile);
    if (h == nullptr) {
        ::close(fd);
        return INVALID_HANDLE_VALUE;
    }
    h->fd = fd;
    h->file_type = FileTypeFromMode(st.st_mode);
    // Block devices stay untracked although their type is FILE_TYPE_DISK.
    h->tracked = S_ISREG(st.st_mode);
    // The other dispositions do not set the last error here on success. This stays the final step
    // so that no later call can overwrite the result.
    if (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS) {
        SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    }
    return h;
}

BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, PLARGE_INTEGER new_position,
                      DWORD method) {
    // PlatformHandleGet sets the last error for a handle it refuses, so here and in the other
    // calls a plain return is enough.
    PlatformHandle *h = PlatformHandleGet(file, kPlatformHandleFile);
    if (h == nullptr) return FALSE;
    uint64_t result;
    if (!Seek(h, distance.QuadPart, method, false, &result)) return FALSE;
    if (new_position != nullptr) new_position->QuadPart = static_cast<LONGLONG>(result);
    return TRUE;
}

DWORD SetFilePointer(HANDLE file, LONG distance, PLONG high, DWORD method) {
    PlatformHandle *h = PlatformHandleGet(file, kPlatformHandleFile);
    if (h == nullptr) return INVALID_SET_FILE_POINTER;
    // Both halves go through uint32_t so that a negative low half cannot spill its sign into the
    // upper one. High 1 and distance 16 give 4294967312; high -1 and distance -5 give -5.
    int64_t move =
        high == nullptr
            ? static_cast<int64_t>(distance)
            : static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(*high)) << 32) |
                                   static_cast<uint32_t>(distance));
    uint64_t result;
    if (!Seek(h, move, method, high == nullptr, &result)) return INVALID_SET_FILE_POINTER;
    if (high != nullptr) *high = static_cast<LONG>(result >> 32);
    // With high given, a good result may have 0xFFFFFFFF as its low half, as 0x1FFFFFFFF does. The
    // cleared error is then what tells it from a failure.
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(result);
}

BOOL SetEndOfFile(HANDLE file) {
    PlatformHandle *h = PlatformHandleGet(file, kPlatformHandleFile);
    if (h == nullptr) return FALSE;
    off_t end;
    if (h->tracked) {
        end = static_cast<off_t>(h->position);
    } else {
        end = ::lseek(h->fd, 0, SEEK_CUR);
        if (end < 0) return PlatformFailFromErrno();
    }
    // The length is passed explicitly and the file pointer does not move. An extended file reads
    // as zeroes in the new part.
    if (::ftruncate(h->fd, end) != 0) {
        // A descriptor not open for writing.
        if (errno == EBADF || errno == EINVAL) return Fail(ERROR_ACCESS_DENIED);
        return PlatformFailFromErrno();
    }
    return TRUE;
}

BOOL GetFileSizeEx(HANDLE file, PLARGE_INTEGER size) {
    PlatformHandle *h = PlatformHandleGet(file, kPlatformHandleFile);
    if (h == nullptr) return FALSE;
    if (size == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    struct stat st;
    if (::fstat(h->fd, &st) != 0) return PlatformFailFromErrno();
    size->QuadPart = st.st_size;
    return TRUE;
}

DWORD GetFileType(HANDLE file) {
    PlatformHandle *h = PlatformHandleGet(file, kPlatformHandleFile);
    if (h == nullptr) return FILE_TYPE_UNKNOWN;
    DWORD type = h->file_type;
    // A type that was not settled at opening is looked up again on each call, and the answer is
    // not stored in the handle.
    if (type == FILE_TYPE_UNKNOWN) {
        struct stat st;
        if (::fstat(h->fd, &st) != 0) {
            PlatformFailFromErrno();
            return FILE_TYPE_UNKNOWN;
        }
        type = FileTypeFromMode(st.st_mode);
    }
    if (type == FILE_TYPE_UNKNOWN) SetLastError(ERROR_SUCCESS);
    return type;
}

BOOL PlatformReadAt(HANDLE file, uint64_t offset, LPVOID buffer, DWORD size, LPDWORD read) {
    // Cleared before any check, so the early failures report zero bytes too.
    if (read != nullptr) *read = 0;
    PlatformHandle *h = PlatformHandleGet(file, kPlatformHandleFile);
    if (h == nullptr) return FALSE;
    // Such an offset would turn negative in the signed cast below.
    if (offset > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        return Fail(ERROR_NEGATIVE_SEEK);
    }
    if (h->tracked) {
        // Setting the field replaces the seek, and ReadFile then starts from it.
        h->position = offset;
        return ReadFile(file, buffer, size, read, nullptr);
    }
    uint64_t ignored;
    if (!Seek(h, static_cast<int64_t>(offset), FILE_BEGIN, false, &ignored)) return FALSE;
    return ReadFile(file, buffer, size, read, nullptr);
}

BOOL CreateDirectoryW(LPCWSTR name, LPSECURITY_ATTRIBUTES) {
    std::string path;
    if (!PlatformPathToPosix(name, &path)) return FALSE;
    // The process umask takes bits away from 0777.
    if (::mkdir(path.c_str(), 0777) == 0) return TRUE;
    if (errno == EEXIST) return Fail(ERROR_ALREADY_EXISTS);
    // Creating never misses its own last component, only one on the way.
    if (errno == ENOENT) return Fail(ERROR_PATH_NOT_FOUND);
    return Fail(PlatformPathError(errno, path));
}

BOOL RemoveDirectoryW(LPCWSTR name) {
    std::string path;
    if (!PlatformPathToPosix(name, &path)) return FALSE;
    if (::rmdir(path.c_str()) == 0) return TRUE;
    // Saved because the lstat below may change errno.
    int err = errno;
    // POSIX allows either code for a directory that still has entries.
    if (err == ENOTEMPTY || err == EEXIST) return Fail(ERROR_DIR_NOT_EMPTY);
    struct stat st;
    // ENOTDIR may mean the entry itself or a component before it. If lstat finds the entry, it is
    // the former: "file" gives ERROR_DIRECTORY, while "file/x" falls through to the path error.
    if (err == ENOTDIR && ::lstat(path.c_str(), &st) == 0) return Fail(ERROR_DIRECTORY);
    return Fail(PlatformPathError(err, path));
}

BOOL DeleteFileW(LPCWSTR name) {
    std::string path;
    if (!PlatformPathToPosix(name, &path)) return FALSE;
    if (::unlink(path.c_str()) == 0) return TRUE;
    return Fail(PlatformPathError(errno, path));
}

BOOL MoveFileW(LPCWSTR from, LPCWSTR to) {
    std::string source;
    std::string target;
    if (!PlatformPathToPosix(from, &source) || !PlatformPathToPosix(to, &target)) return FALSE;
    // RENAME_NOREPLACE has the kernel check the target and rename in one step, whereas a plain
    // rename would replace an existing file.
    int result = ::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE);
    if (result != 0 && errno == EINVAL) {
        // A file system without the no-replace flag: test, then rename.
        struct stat st;
        // lstat makes a dangling link at the target count as existing.
        if (::lstat(target.c_str(), &st) == 0) return Fail(ERROR_ALREADY_EXISTS);
        result = ::rename(source.c_str(), target.c_str());
    }
    if (result == 0) return TRUE;
    int err = errno;
    if (err == EEXIST || err == ENOTEMPTY) return Fail(ERROR_ALREADY_EXISTS);
    struct stat st;
    // Either path can cause these errors. If the source cannot be found, it is reported with the
    // errno of this lstat; otherwise the target is at fault, as when moving "file" to
    // "missing/new".
    if ((err == ENOENT || err == ENOTDIR) && ::lstat(source.c_str(), &st) != 0) {
        return Fail(PlatformPathError(errno, source));
    }
    return Fail(PlatformPathError(err, target));
}

DWORD GetFileAttributesW(LPCWSTR name) {
    struct stat st;
    if (!StatPath(name, &st)) return INVALID_FILE_ATTRIBUTES;
    WIN32_FILE_ATTRIBUTE_DATA data;
    PlatformAttributeData(st, &data);
    return data.dwFileAttributes;
}

BOOL GetFileAttributesExW(LPCWSTR name, GET_FILEEX_INFO_LEVELS level, LPVOID info) {
    // Checked before the path is touched; info has to point to a whole WIN32_FILE_ATTRIBUTE_DATA.
    if (level != GetFileExInfoStandard || info == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    struct stat st;
    if (!StatPath(name, &st)) return FALSE;
    PlatformAttributeData(st, static_cast<WIN32_FILE_ATTRIBUTE_DATA *>(info));
    return TRUE;
}
