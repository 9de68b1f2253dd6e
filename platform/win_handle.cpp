/*
 * Keeps the handle records of the layer and does reading, writing and closing on them. A HANDLE is
 * a pointer to a PlatformHandle, and the transfer calls pass it through PlatformHandleGet, which
 * checks the magic word and kind before anything else is used. Records come from
 * PlatformHandleNew, except the three standard ones, which are static and survive closing. A
 * tracked handle carries its own file position, updated here without a lock, while other handles
 * rely on the descriptor's offset.
 */
#include "platform/win_handle.h"

#include <unistd.h>

#include <cerrno>
#include <new>

#include "platform/win_error.h"

namespace {

constexpr PlatformHandle StdHandle(int fd) {
    return PlatformHandle{
        kPlatformHandleMagic, kPlatformHandleFile, fd, true, false, 0, 0, 0, false, nullptr};
}

// Indexed by descriptor number. The initialiser is a constant expression, so the records are ready
// before any dynamic initialisation runs.
PlatformHandle std_handles[3] = {StdHandle(0), StdHandle(1), StdHandle(2)};

// The record was valid, so a bad descriptor means one not open for the
// direction asked, which Windows reports as a refused access.
BOOL FailTransfer() {
    // Reads errno, so it must be called straight after the failed transfer.
    SetLastError(errno == EBADF ? ERROR_ACCESS_DENIED : PlatformErrorFromErrno(errno));
    return FALSE;
}

}  // namespace

HANDLE GetStdHandle(DWORD which) {
    switch (which) {
    case STD_INPUT_HANDLE:
        return &std_handles[0];
    case STD_OUTPUT_HANDLE:
        return &std_handles[1];
    case STD_ERROR_HANDLE:
        return &std_handles[2];
    default:
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
}

PlatformHandle *PlatformHandleGet(HANDLE handle, PlatformHandleKind kind) {
    // Neither value points to a record, so both must be refused before the magic word is read.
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

// The descriptor starts at -1, which CloseHandle takes as nothing to close. Callers fill in the
// fields of their kind afterwards.
PlatformHandle *PlatformHandleNew(PlatformHandleKind kind) {
    auto *h = new (std::nothrow)
        PlatformHandle{kPlatformHandleMagic, kind, -1, false, false, 0, 0, 0, false, nullptr};
    if (h == nullptr) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return h;
}

HANDLE PlatformHandleFromFd(int fd) {
    PlatformHandle *h = PlatformHandleNew(kPlatformHandleFile);
    // The descriptor is not closed on this path, so it still belongs to the caller.
    if (h == nullptr) return INVALID_HANDLE_VALUE;
    h->fd = fd;
    return h;
}

void PlatformHandleFree(PlatformHandle *handle) {
    // The standard records are static storage and must not reach delete. The extra pointer is not
    // released here; its owner does that first.
    if (handle == nullptr || handle->is_std) return;
    handle->magic = 0;
    delete handle;
}

BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD size, LPDWORD written, LPOVERLAPPED) {
    // Set before any check, so a call that fails reports zero bytes.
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
        // A size of 0xFFFFFFFF takes at least three calls: two of 2147479552 bytes and one of
        // 8191.
        if (want > kPlatformMaxTransfer) want = kPlatformMaxTransfer;
        // pwrite leaves the descriptor's offset alone, so a tracked handle has to advance position
        // itself after each chunk.
        ssize_t n = h->tracked ? ::pwrite(h->fd, p + done, want, static_cast<off_t>(h->position))
                               : ::write(h->fd, p + done, want);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (done > 0) break;
            return FailTransfer();
        }
        // No progress and no error; leaving the loop avoids spinning forever, and the count so far
        // is reported.
        if (n == 0) break;
        done += static_cast<DWORD>(n);
        if (h->tracked) h->position += static_cast<uint64_t>(n);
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
    size_t want = size > kPlatformMaxTransfer ? kPlatformMaxTransfer : size;
    // Repeats just when a signal interrupts the read before any data arrived; every other outcome
    // returns.
    for (;;) {
        ssize_t n = h->tracked ? ::pread(h->fd, buffer, want, static_cast<off_t>(h->position))
                               : ::read(h->fd, buffer, want);
        if (n < 0) {
            if (errno == EINTR) continue;
            return FailTransfer();
        }
        if (h->tracked) h->position += static_cast<uint64_t>(n);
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
    // PlatformHandleGet accepts a single kind, and both files and mappings close here, so the
    // checks are written out. A search is refused because its snapshot would be leaked.
    if (h->magic != kPlatformHandleMagic || h->kind == kPlatformHandleSearch) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Reports success but keeps the descriptor open, so the standard handles go on working.
    if (h->is_std) return TRUE;
    BOOL ok = TRUE;
    // The descriptor is gone after close() even when it reports EINTR, so
    // only other failures are reported.
    if (h->fd >= 0 && ::close(h->fd) != 0 && errno != EINTR) ok = PlatformFailFromErrno();
    // The record is freed even when close failed, so the handle must not be used again after
    // either result.
    PlatformHandleFree(h);
    return ok;
}
