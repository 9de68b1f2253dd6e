// Windows paths over the POSIX file system. The whole file system is drive
// C: (either case) rooted at "/", so C:\data\x is /data/x. '\' and '/' both
// separate; "C:rest" is relative to the working directory; one leading
// separator means the top of drive C; other drives give
// ERROR_PATH_NOT_FOUND and network paths (two leading separators)
// ERROR_BAD_NETPATH. Full paths are made lexically: "." and ".." components
// and repeated separators go, ".." stops at the root. Names compare exactly.
#pragma once

#include <string>

#include "platform/win_types.h"

// Writes the full path of name into buffer (size units) and returns its
// length without the terminator; when it does not fit, returns the size
// needed including the terminator and leaves the buffer alone. file_part, when
// given, points at the last component in the buffer (NULL when the path ends
// in a separator). 0 on failure with the last error set.
DWORD GetFullPathNameW(LPCWSTR name, DWORD size, LPWSTR buffer, LPWSTR *file_part);

// Writes "C:" and the working directory with backslashes ("C:\" at the
// root); returns the length, or the size needed including the terminator
// when size is too small, or 0 on failure.
DWORD GetCurrentDirectoryW(DWORD size, LPWSTR buffer);

// Our own: the full Windows path of name in *out. False with the last error
// set when it cannot be made.
bool PlatformFullPath(LPCWSTR name, std::u16string *out);

// Our own: the POSIX UTF-8 path that a Windows path names, for the file
// services. The full path must be shorter than MAX_PATH units (else
// ERROR_FILENAME_EXCED_RANGE) and valid UTF-16 (else ERROR_INVALID_NAME). A
// trailing separator is kept. False with the last error set on failure.
bool PlatformPathToPosix(LPCWSTR name, std::string *out);

// Our own: the Windows form "C:" plus the path with backslashes of an
// absolute POSIX path. False (ERROR_INVALID_NAME) when a name is not valid
// UTF-8 or contains a backslash, which no Windows path could express.
bool PlatformPathFromPosix(const char *posix, std::u16string *out);

// Our own: the Windows error for a failed call on a POSIX path. ENOENT is
// ERROR_FILE_NOT_FOUND when only the last component is missing and
// ERROR_PATH_NOT_FOUND when a directory on the way is.
DWORD PlatformPathError(int err, const std::string &posix);
