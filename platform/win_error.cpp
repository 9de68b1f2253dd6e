/*
 * Keeps one error code per thread and translates errno values into it. A failing call can end with
 * PlatformFailFromErrno, which maps errno, stores the result and hands back FALSE; GetLastError on
 * the same thread then reads it. Reading does not clear the code.
 */
#include "platform/win_error.h"

#include <cerrno>

namespace {
thread_local DWORD last_error = ERROR_SUCCESS;
}

DWORD GetLastError() {
    return last_error;
}

void SetLastError(DWORD code) {
    last_error = code;
}

// Several errno values share a result, so the mapping cannot be reversed: EDQUOT, ENOSPC and EFBIG
// all become ERROR_DISK_FULL.
DWORD PlatformErrorFromErrno(int err) {
    switch (err) {
    case 0:
        return ERROR_SUCCESS;
    case ENOENT:
        return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
        return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR:
        return ERROR_ACCESS_DENIED;
    case EROFS:
        return ERROR_WRITE_PROTECT;
    case EBADF:
        return ERROR_INVALID_HANDLE;
    case ENOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    case EMFILE:
    case ENFILE:
        return ERROR_TOO_MANY_OPEN_FILES;
    case EEXIST:
        return ERROR_ALREADY_EXISTS;
    case ENOTEMPTY:
        return ERROR_DIR_NOT_EMPTY;
    case EDQUOT:
        return ERROR_DISK_FULL;
    case ENOSPC:
        return ERROR_DISK_FULL;
    case EPIPE:
        return ERROR_BROKEN_PIPE;
    case EINVAL:
        return ERROR_INVALID_PARAMETER;
    case ENAMETOOLONG:
        return ERROR_FILENAME_EXCED_RANGE;
    case EBUSY:
        return ERROR_SHARING_VIOLATION;
    case ELOOP:
        return ERROR_CANT_RESOLVE_FILENAME;
    case ENOSYS:
        return ERROR_CALL_NOT_IMPLEMENTED;
    case EFAULT:
        return ERROR_NOACCESS;
    case EAGAIN:
    case ENXIO:
        return ERROR_NOT_READY;
    case EXDEV:
        return ERROR_NOT_SAME_DEVICE;
    case ESPIPE:
        return ERROR_INVALID_FUNCTION;
    case EFBIG:
        return ERROR_DISK_FULL;
    case ENOEXEC:
        return ERROR_BAD_EXE_FORMAT;
    // Unlisted values look the same as ESPIPE to the caller.
    default:
        return ERROR_INVALID_FUNCTION;
    }
}

// Call it before anything else can change errno.
BOOL PlatformFailFromErrno() {
    SetLastError(PlatformErrorFromErrno(errno));
    return FALSE;
}
