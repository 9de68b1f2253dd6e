// Files and directories by Windows path: opening, seeking, sizes, types,
// attributes, and creating, removing and renaming entries. Paths follow
// platform/win_path.h; every failure sets the last error.
#pragma once

#include "platform/win_types.h"

struct stat;

// Access rights.
#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u

// Share modes: accepted and not enforced (POSIX has no mandatory sharing).
#define FILE_SHARE_READ 0x1u
#define FILE_SHARE_WRITE 0x2u
#define FILE_SHARE_DELETE 0x4u

// Dispositions.
#define CREATE_NEW 1u
#define CREATE_ALWAYS 2u
#define OPEN_EXISTING 3u
#define OPEN_ALWAYS 4u
#define TRUNCATE_EXISTING 5u

// Attributes.
#define FILE_ATTRIBUTE_READONLY 0x1u
#define FILE_ATTRIBUTE_DIRECTORY 0x10u
#define FILE_ATTRIBUTE_ARCHIVE 0x20u
#define FILE_ATTRIBUTE_DEVICE 0x40u
#define FILE_ATTRIBUTE_NORMAL 0x80u
#define INVALID_FILE_ATTRIBUTES 0xFFFFFFFFu

// Seek origins.
#define FILE_BEGIN 0u
#define FILE_CURRENT 1u
#define FILE_END 2u
#define INVALID_SET_FILE_POINTER 0xFFFFFFFFu

// File types.
#define FILE_TYPE_UNKNOWN 0u
#define FILE_TYPE_DISK 1u
#define FILE_TYPE_CHAR 2u
#define FILE_TYPE_PIPE 3u

struct WIN32_FILE_ATTRIBUTE_DATA {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
};
typedef WIN32_FILE_ATTRIBUTE_DATA *LPWIN32_FILE_ATTRIBUTE_DATA;

enum GET_FILEEX_INFO_LEVELS { GetFileExInfoStandard = 0 };

// Opens or creates a file. GENERIC_READ and GENERIC_WRITE choose the access;
// the disposition says what happens with an existing or missing file:
// CREATE_NEW fails with ERROR_FILE_EXISTS on an existing entry; CREATE_ALWAYS
// and OPEN_ALWAYS report ERROR_ALREADY_EXISTS (else 0) as the last error of a
// success; TRUNCATE_EXISTING needs GENERIC_WRITE. A directory cannot be
// opened (ERROR_ACCESS_DENIED). A FIFO without a partner does not block the
// opening. Security attributes, flags and the template are not used.
HANDLE CreateFileW(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                   DWORD disposition, DWORD flags, HANDLE template_file);

// Moves the file pointer; a result before the start is ERROR_NEGATIVE_SEEK.
BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, PLARGE_INTEGER new_position,
                      DWORD method);

// The 32-bit form: high, when given, holds the upper half of the distance
// and receives that of the result; without it the distance is a signed
// 32-bit value and a result of 4 GiB or more fails. Returns the low half, or
// INVALID_SET_FILE_POINTER with a non-zero last error (a success clears it).
DWORD SetFilePointer(HANDLE file, LONG distance, PLONG high, DWORD method);

// Cuts or extends the file at the file pointer.
BOOL SetEndOfFile(HANDLE file);

BOOL GetFileSizeEx(HANDLE file, PLARGE_INTEGER size);

// FILE_TYPE_DISK for regular files and block devices, FILE_TYPE_CHAR for
// character devices, FILE_TYPE_PIPE for FIFOs and sockets. FILE_TYPE_UNKNOWN
// with a last error of 0 for anything else, with a non-zero one on failure.
DWORD GetFileType(HANDLE file);

// Our own: reads as SetFilePointerEx to offset from the start followed by
// ReadFile would (the file pointer ends after the bytes read), in one system
// call on a regular file.
BOOL PlatformReadAt(HANDLE file, uint64_t offset, LPVOID buffer, DWORD size, LPDWORD read);

// Fails with ERROR_ALREADY_EXISTS when any entry has the name.
BOOL CreateDirectoryW(LPCWSTR name, LPSECURITY_ATTRIBUTES security);
// Only an empty directory goes (else ERROR_DIR_NOT_EMPTY; a file gives ERROR_DIRECTORY).
BOOL RemoveDirectoryW(LPCWSTR name);
// Removes a file or a symbolic link; a directory gives ERROR_ACCESS_DENIED.
BOOL DeleteFileW(LPCWSTR name);
// Renames a file or directory; an existing target is never replaced
// (ERROR_ALREADY_EXISTS).
BOOL MoveFileW(LPCWSTR from, LPCWSTR to);

// The attributes of the entry that the path names, symbolic links followed:
// FILE_ATTRIBUTE_DIRECTORY, FILE_ATTRIBUTE_ARCHIVE for a regular file,
// FILE_ATTRIBUTE_DEVICE for devices, FIFOs and sockets (never opened to find
// out), plus FILE_ATTRIBUTE_READONLY when no write bit is set.
// INVALID_FILE_ATTRIBUTES on failure.
DWORD GetFileAttributesW(LPCWSTR name);
// The attributes, times and size (0 for anything but a regular file).
BOOL GetFileAttributesExW(LPCWSTR name, GET_FILEEX_INFO_LEVELS level, LPVOID info);

// Our own: the attribute record of a POSIX status, shared with searches.
void PlatformAttributeData(const struct stat &st, WIN32_FILE_ATTRIBUTE_DATA *out);
