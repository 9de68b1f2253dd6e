// Handles of the platform layer and the services on them that every kind of
// file needs: the standard handles, reading, writing and closing. Opening
// files, searches, maps and modules live in their own files.
#pragma once

#include "platform/win_types.h"

#define STD_INPUT_HANDLE (static_cast<DWORD>(-10))
#define STD_OUTPUT_HANDLE (static_cast<DWORD>(-11))
#define STD_ERROR_HANDLE (static_cast<DWORD>(-12))

HANDLE GetStdHandle(DWORD which);

// Writes from the buffer; a short write after some progress reports that
// progress with TRUE, as Windows does, and the next call reports the error.
BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD size, LPDWORD written, LPOVERLAPPED overlapped);

// Reads up to size bytes from the file pointer (one system call, so a short
// read is legal); 0 bytes with TRUE means the end of the file.
BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD size, LPDWORD read, LPOVERLAPPED overlapped);

// Closes a file or file-mapping handle (searches close with FindClose).
BOOL CloseHandle(HANDLE object);

// What a handle is: the services of each kind test it before use.
enum PlatformHandleKind : uint32_t {
    kPlatformHandleFile = 1,
    kPlatformHandleSearch = 2,
    kPlatformHandleMapping = 3,
};

// The record behind every handle this layer gives out; the magic word lets a
// service refuse a stale or foreign handle with ERROR_INVALID_HANDLE.
struct PlatformHandle {
    uint32_t magic;
    PlatformHandleKind kind;
    int fd;       // descriptor of file and mapping handles, -1 otherwise
    bool is_std;  // standard handles are never freed
    // A regular file whose file pointer lives here rather than in the
    // descriptor: transfers are pread/pwrite at it and seeking is bookkeeping.
    bool tracked;
    uint64_t position;  // the file pointer of a tracked handle
    DWORD file_type;    // FILE_TYPE_* when known at opening, else 0
    uint64_t map_size;  // bytes a mapping covers
    bool map_writable;  // a mapping made with PAGE_READWRITE
    void *extra;        // kind-specific state (the snapshot of a search)
};

constexpr uint32_t kPlatformHandleMagic = 0x5A415648u;  // "HVAZ"

// Windows caps a single transfer at 32 bits; POSIX at SSIZE_MAX. No call asks
// for more than Linux will move in one call.
constexpr size_t kPlatformMaxTransfer = 0x7FFFF000u;

// The live handle record of a handle value of the given kind, or NULL (and the
// last error ERROR_INVALID_HANDLE).
PlatformHandle *PlatformHandleGet(HANDLE handle, PlatformHandleKind kind);

// A new record of the kind with no descriptor, or NULL (ERROR_NOT_ENOUGH_MEMORY).
PlatformHandle *PlatformHandleNew(PlatformHandleKind kind);

// Makes a handle over a file descriptor that the handle then owns; transfers
// use the descriptor's own offset.
HANDLE PlatformHandleFromFd(int fd);

// Frees a handle record after its kind released what it holds.
void PlatformHandleFree(PlatformHandle *handle);
