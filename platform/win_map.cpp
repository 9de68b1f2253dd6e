/*
 * Provides Windows file mappings on top of mmap. CreateFileMappingA checks the file and makes a
 * mapping handle with its own duplicate descriptor, size and write permission; MapViewOfFile maps
 * a range of it and records the length under the start address. UnmapViewOfFile needs that record,
 * because munmap wants a length and the caller gives just an address. The table of views is shared
 * by all threads and guarded by views_lock.
 */
#include "platform/win_map.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <new>

#include "platform/win_error.h"
#include "platform/win_handle.h"

namespace {

constexpr DWORD kPageSize = 4096;
constexpr DWORD kGranularity = 65536;

// The length of every live view by its start, since unmapping is given only
// the address.
std::mutex views_lock;
// Created by the first successful mapping and not deleted, so no destructor removes it while the
// process is exiting.
std::map<uintptr_t, size_t> *views = nullptr;

}  // namespace

void GetSystemInfo(LPSYSTEM_INFO info) {
    if (info == nullptr) return;
    std::memset(info, 0, sizeof *info);
    info->dwPageSize = kPageSize;
    info->dwAllocationGranularity = kGranularity;
    info->lpMinimumApplicationAddress =
        reinterpret_cast<LPVOID>(static_cast<uintptr_t>(kGranularity));
    info->lpMaximumApplicationAddress =
        reinterpret_cast<LPVOID>(static_cast<uintptr_t>(0x00007FFFFFFEFFFFull));
    // sysconf returns -1 when it cannot tell, and the count then falls back to 1.
    long processors = ::sysconf(_SC_NPROCESSORS_ONLN);
    info->dwNumberOfProcessors = processors > 0 ? static_cast<DWORD>(processors) : 1;
    // One bit per processor: 8 processors give 0xFF. Shifting by the full width of the type is
    // undefined in C++, so 64 or more on a 64-bit build take the all-ones branch.
    info->dwActiveProcessorMask =
        info->dwNumberOfProcessors >= 8 * sizeof(DWORD_PTR)
            ? ~static_cast<DWORD_PTR>(0)
            : (static_cast<DWORD_PTR>(1) << info->dwNumberOfProcessors) - 1;
}

// Failure is reported as a null handle here, not as INVALID_HANDLE_VALUE.
HANDLE CreateFileMappingA(HANDLE file, LPSECURITY_ATTRIBUTES, DWORD protect, DWORD size_high,
                          DWORD size_low, LPCSTR name) {
    PlatformHandle *h = PlatformHandleGet(file, kPlatformHandleFile);
    if (h == nullptr) return nullptr;
    if ((protect != PAGE_READONLY && protect != PAGE_READWRITE) || name != nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    bool writable = protect == PAGE_READWRITE;
    int status = ::fcntl(h->fd, F_GETFL);
    if (status < 0) {
        PlatformFailFromErrno();
        return nullptr;
    }
    int mode = status & O_ACCMODE;
    // A shared writable mapping needs a descriptor open for both reading and writing, and even a
    // read-only one needs read access. Checking now reports the refusal here rather than at the
    // first view.
    if (writable ? mode != O_RDWR : mode == O_WRONLY) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    struct stat st;
    if (::fstat(h->fd, &st) != 0) {
        PlatformFailFromErrno();
        return nullptr;
    }
    if (!S_ISREG(st.st_mode)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    uint64_t file_size = static_cast<uint64_t>(st.st_size);
    uint64_t size = (static_cast<uint64_t>(size_high) << 32) | size_low;
    // A size of zero means the whole file as it is now; if that is zero too, there is nothing to
    // map.
    if (size == 0) size = file_size;
    if (size == 0) {
        SetLastError(ERROR_FILE_INVALID);
        return nullptr;
    }
    if (size > file_size) {
        if (!writable) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return nullptr;
        }
        // Touching a mapped page wholly past the end of the file raises SIGBUS, so the file is
        // grown to the mapping's size first. A read-only mapping cannot do that and is refused
        // above.
        if (::ftruncate(h->fd, static_cast<off_t>(size)) != 0) {
            PlatformFailFromErrno();
            return nullptr;
        }
    }
    // The mapping has its own descriptor, so closing the file handle does not affect it.
    int fd = ::fcntl(h->fd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) {
        PlatformFailFromErrno();
        return nullptr;
    }
    PlatformHandle *mapping = PlatformHandleNew(kPlatformHandleMapping);
    if (mapping == nullptr) {
        ::close(fd);
        return nullptr;
    }
    mapping->fd = fd;
    mapping->map_size = size;
    mapping->map_writable = writable;
    return mapping;
}

LPVOID MapViewOfFile(HANDLE mapping, DWORD access, DWORD offset_high, DWORD offset_low,
                     SIZE_T bytes) {
    PlatformHandle *h = PlatformHandleGet(mapping, kPlatformHandleMapping);
    if (h == nullptr) return nullptr;
    uint64_t offset = (static_cast<uint64_t>(offset_high) << 32) | offset_low;
    // mmap needs an offset that is a multiple of the page size; this Windows rule is stricter, so
    // 4096 is refused while 65536 passes.
    if (offset % kGranularity != 0) {
        SetLastError(ERROR_MAPPED_ALIGNMENT);
        return nullptr;
    }
    bool write = (access & FILE_MAP_WRITE) != 0;
    if ((access & (FILE_MAP_READ | FILE_MAP_WRITE)) == 0 || (write && !h->map_writable)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    // Comparing with the remainder avoids overflow in offset + bytes, and the first test keeps the
    // subtraction from wrapping. With map_size 100000 and offset 65536, 34464 bytes remain: 40000
    // is refused, and 0 maps all 34464.
    if (offset >= h->map_size || (bytes != 0 && bytes > h->map_size - offset)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    size_t length = bytes != 0 ? bytes : static_cast<size_t>(h->map_size - offset);
    // Reading is granted even when the caller asks just for FILE_MAP_WRITE.
    int protection = PROT_READ | (write ? PROT_WRITE : 0);
    void *view = ::mmap(nullptr, length, protection, MAP_SHARED, h->fd, static_cast<off_t>(offset));
    if (view == MAP_FAILED) {
        PlatformFailFromErrno();
        return nullptr;
    }
    try {
        // An allocation failure in this block undoes the mmap, since a view without a recorded
        // length could not be unmapped later.
        std::lock_guard<std::mutex> hold(views_lock);
        if (views == nullptr) views = new std::map<uintptr_t, size_t>;
        (*views)[reinterpret_cast<uintptr_t>(view)] = length;
    } catch (const std::bad_alloc &) {
        ::munmap(view, length);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    return view;
}

// Takes the exact address MapViewOfFile returned; an address inside a view is not found and fails.
BOOL UnmapViewOfFile(LPCVOID address) {
    size_t length = 0;
    {
        std::lock_guard<std::mutex> hold(views_lock);
        auto start = reinterpret_cast<uintptr_t>(address);
        if (views != nullptr) {
            auto found = views->find(start);
            if (found != views->end()) {
                length = found->second;
                // Erased before munmap: once the range is free, another thread may get the same
                // address and record it, and a later erase would drop that new entry.
                views->erase(found);
            }
        }
    }
    // Recorded lengths are never zero, so zero means the address was not found.
    if (length == 0) {
        SetLastError(ERROR_INVALID_ADDRESS);
        return FALSE;
    }
    if (::munmap(const_cast<void *>(address), length) != 0) return PlatformFailFromErrno();
    return TRUE;
}
