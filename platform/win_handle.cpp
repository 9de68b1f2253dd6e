#include "platform/win_handle.h"

#include <unistd.h>

#include <cerrno>
#include <new>

#include "platform/win_error.h"

namespace {

PlatformHandle std_handles[3] = {
    {kPlatformHandleMagic, kPlatformHandleFile, 0, true, nullptr},
    {kPlatformHandleMagic, kPlatformHandleFile, 1, true, nullptr},
    {kPlatformHandleMagic, kPlatformHandleFile, 2, true, nullptr},
};

// Windows caps a single transfer at 32 bits; POSIX at SSIZE_MAX. Ask for no
// more than Linux will move in one call.
constexpr size_t kMaxTransfer = 0x7FFFF000u;

}  // namespace

HANDLE GetStdHandle(DWORD which) {
    switch (which) {
        case STD_INPUT_HANDLE: return &std_handles[0];
        case STD_OUTPUT_HANDLE: return &std_handles[1];
        case STD_ERROR_HANDLE: return &std_handles[2];
        default: SetLastError(ERROR_INVALID_PARAMETER); return INVALID_HANDLE_VALUE;
    }
}

PlatformHandle *PlatformHandleGet(HANDLE handle, PlatformHandleKind kind) {
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    auto *h = static_cast<PlatformHandle *>(handle);
    if (h->magic != kPlatformHandleMagic || h->kind != kind) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return h;
}

HANDLE PlatformHandleFromFd(int fd) {
    auto *h = new (std::nothrow) PlatformHandle{kPlatformHandleMagic, kPlatformHandleFile, fd,
                                                false, nullptr};
    if (h == nullptr) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return INVALID_HANDLE_VALUE;
    }
    return h;
}

void PlatformHandleFree(PlatformHandle *handle) {
    if (handle == nullptr || handle->is_std) return;
    handle->magic = 0;
    delete handle;
}

BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD size, LPDWORD written, LPOVERLAPPED) {
    if (written != nullptr) *written = 0;
    PlatformHandle *h = PlatformHandleGet(file, kPlatformHandleFile);
    if (h == nullptr) return FALSE;
    if (buffer == nullptr && size != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const char *p = static_cast<const char *>(buffer);
    DWORD done = 0;
    while (done < size) {
        size_t want = size - done;
        if (want > kMaxTransfer) want = kMaxTransfer;
        ssize_t n = ::write(h->fd, p + done, want);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (done > 0) break;
            return PlatformFailFromErrno();
        }
        if (n == 0) break;
        done += static_cast<DWORD>(n);
    }
    if (written != nullptr) *written = done;
    return TRUE;
}

BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD size, LPDWORD read, LPOVERLAPPED) {
    if (read != nullptr) *read = 0;
    PlatformHandle *h = PlatformHandleGet(file, kPlatformHandleFile);
    if (h == nullptr) return FALSE;
    if (buffer == nullptr && size != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    size_t want = size > kMaxTransfer ? kMaxTransfer : size;
    for (;;) {
        ssize_t n = ::read(h->fd, buffer, want);
        if (n < 0) {
            if (errno == EINTR) continue;
            return PlatformFailFromErrno();
        }
        if (read != nullptr) *read = static_cast<DWORD>(n);
        return TRUE;
    }
}

BOOL CloseHandle(HANDLE object) {
    if (object == nullptr || object == INVALID_HANDLE_VALUE) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    auto *h = static_cast<PlatformHandle *>(object);
    if (h->magic != kPlatformHandleMagic) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (h->is_std) return TRUE;
    BOOL ok = TRUE;
    if (h->kind == kPlatformHandleFile && h->fd >= 0) {
        if (::close(h->fd) != 0 && errno != EINTR) ok = PlatformFailFromErrno();
    }
    PlatformHandleFree(h);
    return ok;
}
