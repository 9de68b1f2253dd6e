// Directory searches by Windows path. A last component of "*" or "*.*" lists
// the directory before it: a snapshot taken at FindFirstFileW (so removing
// entries while walking is safe) of "." and ".." (even at the root) and then
// the entries sorted by upper-cased name and then by exact name; names that
// are not valid UTF-8 or contain '\' cannot be Windows names and are left
// out. Any other path names the one entry it reaches. Symbolic links are
// followed; a dangling one is reported as what it is itself.
#pragma once

#include "platform/win_file.h"
#include "platform/win_types.h"

struct WIN32_FIND_DATAW {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD dwReserved0;
    DWORD dwReserved1;
    WCHAR cFileName[MAX_PATH];
    WCHAR cAlternateFileName[14];
};
typedef WIN32_FIND_DATAW *LPWIN32_FIND_DATAW;

// The first entry and a search handle, or INVALID_HANDLE_VALUE. A path that
// ends in a separator names no entry (ERROR_FILE_NOT_FOUND).
HANDLE FindFirstFileW(LPCWSTR pattern, LPWIN32_FIND_DATAW data);
// The next entry; ERROR_NO_MORE_FILES after the last.
BOOL FindNextFileW(HANDLE search, LPWIN32_FIND_DATAW data);
BOOL FindClose(HANDLE search);
