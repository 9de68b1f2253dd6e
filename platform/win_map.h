// Memory maps of files: the system's page and allocation granularity,
// file-mapping objects and views of them. Views start at multiples of the
// allocation granularity, as on Windows.
#pragma once

#include "platform/win_types.h"

#define PAGE_READONLY 0x02u
#define PAGE_READWRITE 0x04u

#define FILE_MAP_WRITE 0x0002u
#define FILE_MAP_READ 0x0004u
#define FILE_MAP_ALL_ACCESS 0x000F001Fu

struct SYSTEM_INFO {
    WORD wProcessorArchitecture;
    WORD wReserved;
    DWORD dwPageSize;
    LPVOID lpMinimumApplicationAddress;
    LPVOID lpMaximumApplicationAddress;
    DWORD_PTR dwActiveProcessorMask;
    DWORD dwNumberOfProcessors;
    DWORD dwProcessorType;
    DWORD dwAllocationGranularity;
    WORD wProcessorLevel;
    WORD wProcessorRevision;
};
typedef SYSTEM_INFO *LPSYSTEM_INFO;

// dwPageSize 4096 and dwAllocationGranularity 65536; the processor count of
// the machine.
void GetSystemInfo(LPSYSTEM_INFO info);

// A mapping of the file, of (high, low) bytes or, when both are 0, of the
// whole file; a mapping of an empty file is refused with ERROR_FILE_INVALID.
// PAGE_READONLY needs read access and cannot pass the file's end;
// PAGE_READWRITE needs read and write access and grows the file to the size.
// The mapping keeps the file open by itself. Unnamed only; NULL on failure.
HANDLE CreateFileMappingA(HANDLE file, LPSECURITY_ATTRIBUTES security, DWORD protect,
                          DWORD size_high, DWORD size_low, LPCSTR name);

// A view of bytes (0: to the mapping's end) at the offset (high, low), which
// must be a multiple of the allocation granularity (else
// ERROR_MAPPED_ALIGNMENT) and lie with the view inside the mapping (else
// ERROR_ACCESS_DENIED). FILE_MAP_READ, or FILE_MAP_WRITE / FILE_MAP_ALL_ACCESS
// on a PAGE_READWRITE mapping. The view outlives the mapping handle. NULL on
// failure.
LPVOID MapViewOfFile(HANDLE mapping, DWORD access, DWORD offset_high, DWORD offset_low,
                     SIZE_T bytes);

// Unmaps the view that starts at the address (ERROR_INVALID_ADDRESS for any
// other address).
BOOL UnmapViewOfFile(LPCVOID address);
