// Handles of the platform layer and the services on them that the runtime
// needs: the standard handles, writing and closing. Files, searches, maps and
// modules add their own kinds of handle.
#pragma once

#include "platform/win_types.h"

#define STD_INPUT_HANDLE (static_cast<DWORD>(-10))
#define STD_OUTPUT_HANDLE (static_cast<DWORD>(-11))
#define STD_ERROR_HANDLE (static_cast<DWORD>(-12))

HANDLE GetStdHandle(DWORD which);

// Writes from the buffer; a short write after some progress reports that
// progress with TRUE, as Windows does, and the next call reports the error.
BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD size, LPDWORD written, LPOVERLAPPED overlapped);

// Reads up to size bytes; 0 bytes with TRUE means the end of the file.
BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD size, LPDWORD read, LPOVERLAPPED overlapped);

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
    int fd;          // file descriptor of file handles, -1 otherwise
    bool is_std;     // standard handles are never freed
    void *extra;     // kind-specific state
};

constexpr uint32_t kPlatformHandleMagic = 0x5A415648u;  // "HVAZ"

// The live handle record of a handle value of the given kind, or NULL (and the
// last error ERROR_INVALID_HANDLE).
PlatformHandle *PlatformHandleGet(HANDLE handle, PlatformHandleKind kind);

// Makes a handle over a file descriptor that the handle then owns.
HANDLE PlatformHandleFromFd(int fd);

// Frees a handle record after its kind released what it holds.
void PlatformHandleFree(PlatformHandle *handle);
