// Basic Windows types of the platform layer: the names and widths the rest of
// the system is written against, defined here over standard C++ types.
#pragma once

#include <cstddef>
#include <cstdint>

typedef char16_t WCHAR;
typedef WCHAR *LPWSTR;
typedef const WCHAR *LPCWSTR;
typedef char CHAR;
typedef char *LPSTR;
typedef const char *LPCSTR;
typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef DWORD *LPDWORD;
typedef int32_t LONG;
typedef LONG *PLONG;
typedef int64_t LONGLONG;
typedef uint64_t ULONGLONG;
typedef int32_t BOOL;
typedef void *HANDLE;
typedef void *LPVOID;
typedef const void *LPCVOID;
typedef uint32_t UINT;
typedef uintptr_t ULONG_PTR;
typedef uintptr_t SIZE_T;
typedef int32_t HRESULT;
typedef uintptr_t DWORD_PTR;

// A module handle is the address at which the module's image starts, as on
// Windows, so it names the module without any table of our own.
typedef void *HMODULE;
// The address of an exported function, to be cast to its real type (a
// pointer to a function of no arguments and no result casts to any other
// without a warning).
typedef void (*FARPROC)();

// The longest path, in UTF-16 units including the terminator, that the file
// services accept.
#define MAX_PATH 260

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

union LARGE_INTEGER {
    struct {
        DWORD LowPart;
        LONG HighPart;
    } u;
    LONGLONG QuadPart;
};
typedef LARGE_INTEGER *PLARGE_INTEGER;

// A time in 100-nanosecond units since 1601-01-01 UTC, split in two words.
struct FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
};
typedef FILETIME *LPFILETIME;

// Security descriptors are never given; the record only keeps the signatures.
struct SECURITY_ATTRIBUTES;
typedef SECURITY_ATTRIBUTES *LPSECURITY_ATTRIBUTES;

// The handle value every failing open returns.
#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1)))

// Wide literals go through one macro so a real Windows build could swap in L"".
#define ZAV_WIDE_(text) u##text
#define ZAV_WIDE(text) ZAV_WIDE_(text)

// The overlapped record is never used (all I/O is synchronous) but keeps the
// signatures of the file services.
struct OVERLAPPED;
typedef OVERLAPPED *LPOVERLAPPED;
