/*
 * Wraps a Windows file handle as a KFile, with one set of methods for disk files and another for
 * pipes, consoles and other streams. Make asks the system for the handle's type and picks the
 * method table by that type and by whether releasing the file closes the handle. Reads and writes
 * share a tracked position that mirrors the handle's own offset, so a transfer that continues
 * where the last one ended needs no seek. Disk files move the handle when the positions differ,
 * while streams refuse.
 */
#include "fs/sys_file.h"

#include <new>

#include "platform/windows.h"
#include "runtime/memory.h"

namespace {

// Marks a disk handle whose offset is not known, so that a transfer at an ordinary position moves
// the handle first.
constexpr uint64_t kNoPosition = ~uint64_t{0};
// ReadFile and WriteFile move 32-bit counts; larger requests are cut (a short
// transfer is legal).
constexpr size_t kMaxTransfer = 0x7FFFF000u;

constexpr RC FileRC(uint32_t ctx, uint32_t obj, uint32_t state) {
    return RC(rcFS, rcFile, ctx, obj, state);
}

// The RC of a failed call on the handle in the given context.
RC HandleError(uint32_t ctx) {
    // Reads the thread's last error, so no other system call may come between the failed call and
    // this one.
    if (GetLastError() == ERROR_INVALID_HANDLE) return FileRC(ctx, rcFileDesc, rcInvalid);
    return FileRC(ctx, rcNoObj, rcUnknown);
}

// The cast relies on the KFile being the first member of KSysFile. It drops const because even a
// read updates the tracked position.
KSysFile *Self(const KFile *f) {
    return reinterpret_cast<KSysFile *>(const_cast<KFile *>(f));
}

// A request of 0x80000000 bytes goes out as 0x7FFFF000; the caller sees the smaller count and asks
// again for the rest.
DWORD TransferSize(size_t size) {
    return static_cast<DWORD>(size < kMaxTransfer ? size : kMaxTransfer);
}

RC WhackClosing(KFile *f) {
    KSysFile *self = Self(f);
    // A handle that is already invalid counts as closed. After any other failure the record is not
    // freed.
    if (!CloseHandle(self->handle) && GetLastError() != ERROR_INVALID_HANDLE)
        return FileRC(rcDestroying, rcNoObj, rcUnknown);
    MemFree(self);
    return 0;
}

// Frees the record alone, leaving the process's standard handle open for its other users.
RC WhackStd(KFile *f) {
    MemFree(Self(f));
    return 0;
}

// The offset is 0 because positions in this file are those of the handle itself.
KSysFile *GetSysFile(const KFile *f, uint64_t *offset) {
    *offset = 0;
    return Self(f);
}

uint32_t Type(const KFile *f) {
    switch (GetFileType(Self(f)->handle)) {
    case FILE_TYPE_DISK:
        return kfdFile;
    case FILE_TYPE_CHAR:
        return kfdCharDev;
    case FILE_TYPE_PIPE:
        return kfdPipe;
    default:
        return kfdInvalid;
    }
}

// ---- disk files ----

RC DiskRandomAccess(const KFile *) {
    return 0;
}

RC DiskSize(const KFile *f, uint64_t *size) {
    LARGE_INTEGER li;
    if (!GetFileSizeEx(Self(f)->handle, &li)) return HandleError(rcAccessing);
    *size = static_cast<uint64_t>(li.QuadPart);
    return 0;
}

RC DiskSetSize(KFile *f, uint64_t size) {
    KSysFile *self = Self(f);
    LARGE_INTEGER li;
    li.QuadPart = static_cast<LONGLONG>(size);
    // Forgotten before the calls, since setting the end moves the handle and either call may fail
    // halfway; the next transfer then seeks afresh.
    self->position = kNoPosition;
    if (!SetFilePointerEx(self->handle, li, nullptr, FILE_BEGIN) || !SetEndOfFile(self->handle))
        return FileRC(rcUpdating, rcNoObj, rcUnknown);
    return 0;
}

// Moves the handle to pos and tracks where it landed.
RC DiskSeek(KSysFile *self, uint64_t pos) {
    LARGE_INTEGER to, landed;
    to.QuadPart = static_cast<LONGLONG>(pos);
    if (!SetFilePointerEx(self->handle, to, &landed, FILE_BEGIN)) {
        self->position = kNoPosition;
        return HandleError(rcPositioning);
    }
    // Takes the offset the system reports, not the one asked for, so callers can compare the two.
    self->position = static_cast<uint64_t>(landed.QuadPart);
    return 0;
}

// A transfer at the tracked position, repeated while the system reports it
// pending; the tracked position advances by what moved.
RC ReadHere(KSysFile *self, void *buffer, size_t bsize, size_t *num_read) {
    DWORD got = 0;
    for (;;) {
        if (ReadFile(self->handle, buffer, TransferSize(bsize), &got, nullptr)) break;
        DWORD err = GetLastError();
        if (err == ERROR_IO_PENDING) continue;
        // The end of a file, or of a pipe whose writer is gone.
        if (err == ERROR_HANDLE_EOF || err == ERROR_BROKEN_PIPE) break;
        return err == ERROR_INVALID_HANDLE ? FileRC(rcReading, rcFileDesc, rcInvalid)
                                           : FileRC(rcReading, rcNoObj, rcUnknown);
    }
    // At the end got is 0, so the caller sees success with no bytes and the position stays put.
    self->position += got;
    *num_read = got;
    return 0;
}

// Unlike ReadHere it has no end condition to forgive: any error but a pending one fails the write.
// A short write is returned as a success with its count.
RC WriteHere(KSysFile *self, const void *buffer, size_t size, size_t *num_writ) {
    DWORD put = 0;
    for (;;) {
        if (WriteFile(self->handle, buffer, TransferSize(size), &put, nullptr)) break;
        DWORD err = GetLastError();
        if (err == ERROR_IO_PENDING) continue;
        return err == ERROR_INVALID_HANDLE ? FileRC(rcWriting, rcFileDesc, rcInvalid)
                                           : FileRC(rcWriting, rcNoObj, rcUnknown);
    }
    self->position += put;
    *num_writ = put;
    return 0;
}

// The seek and read a move needs, step by step, so that each failure gets
// its own RC.
RC DiskReadAfterSeek(KSysFile *self, uint64_t pos, void *buffer, size_t bsize, size_t *num_read) {
    LARGE_INTEGER size;
    if (!GetFileSizeEx(self->handle, &size)) return HandleError(rcPositioning);
    // The end itself is allowed: in a file of 10 bytes a move to 10 goes on to read nothing, while
    // a move to 11 is refused.
    if (pos > static_cast<uint64_t>(size.QuadPart))
        return FileRC(rcPositioning, rcFileDesc, rcInvalid);
    if (RC rc = DiskSeek(self, pos)) return rc;
    if (self->position < pos) return 0;
    if (self->position > pos) return FileRC(rcPositioning, rcNoObj, rcUnknown);
    return ReadHere(self, buffer, bsize, num_read);
}

RC DiskRead(const KFile *f, uint64_t pos, void *buffer, size_t bsize, size_t *num_read) {
    KSysFile *self = Self(f);
    // After a read of 4 bytes at 0 the position is 4, so a read at 4 takes this path.
    if (pos == self->position) return ReadHere(self, buffer, bsize, num_read);
    // A move: the seek and the read go as one positioned read. Only when it
    // yields nothing (at or past the end) or fails does the step-by-step path
    // decide what the caller sees.
    DWORD got = 0;
    if (PlatformReadAt(self->handle, pos, buffer, TransferSize(bsize), &got) && got != 0) {
        // ReadHere passes no offset, so this holds only if the positioned read leaves the handle
        // just past the bytes it read.
        self->position = pos + got;
        *num_read = got;
        return 0;
    }
    return DiskReadAfterSeek(self, pos, buffer, bsize, num_read);
}

RC DiskWrite(KFile *f, uint64_t pos, const void *buffer, size_t size, size_t *num_writ) {
    KSysFile *self = Self(f);
    // There is no check against the file size as in DiskReadAfterSeek: Windows lets the handle
    // move past the end, and the write then extends the file.
    if (pos != self->position) {
        if (RC rc = DiskSeek(self, pos)) return rc;
        if (self->position != pos) return FileRC(rcPositioning, rcNoObj, rcUnknown);
    }
    return WriteHere(self, buffer, size, num_writ);
}

// ---- streams ----

RC StreamRandomAccess(const KFile *) {
    return FileRC(rcAccessing, rcFileDesc, rcIncorrect);
}

RC StreamSize(const KFile *, uint64_t *size) {
    *size = 0;
    return FileRC(rcAccessing, rcFileDesc, rcIncorrect);
}

RC StreamSetSize(KFile *, uint64_t) {
    return FileRC(rcUpdating, rcFileDesc, rcIncorrect);
}

RC StreamRead(const KFile *f, uint64_t pos, void *buffer, size_t bsize, size_t *num_read) {
    KSysFile *self = Self(f);
    // The position counts the bytes moved so far, by reads and writes together. After 5 bytes only
    // position 5 is accepted, since a stream can neither go back nor skip.
    if (pos != self->position) return FileRC(rcPositioning, rcFileDesc, rcIncorrect);
    return ReadHere(self, buffer, bsize, num_read);
}

RC StreamWrite(KFile *f, uint64_t pos, const void *buffer, size_t size, size_t *num_writ) {
    KSysFile *self = Self(f);
    if (pos != self->position) return FileRC(rcPositioning, rcFileDesc, rcIncorrect);
    return WriteHere(self, buffer, size, num_writ);
}

// The entries are positional and must follow the member order of KFileMethods. The closing and
// standard tables of a kind differ only in how they are destroyed.
const KFileMethods kDiskClosing = {
    1,        1,           WhackClosing, GetSysFile, DiskRandomAccess,
    DiskSize, DiskSetSize, DiskRead,     DiskWrite,  Type};
const KFileMethods kDiskStd = {1,        1,           WhackStd, GetSysFile, DiskRandomAccess,
                               DiskSize, DiskSetSize, DiskRead, DiskWrite,  Type};
const KFileMethods kStreamClosing = {1,
                                     1,
                                     WhackClosing,
                                     GetSysFile,
                                     StreamRandomAccess,
                                     StreamSize,
                                     StreamSetSize,
                                     StreamRead,
                                     StreamWrite,
                                     Type};
const KFileMethods kStreamStd = {
    1,          1,           WhackStd, GetSysFile, StreamRandomAccess, StreamSize, StreamSetSize,
    StreamRead, StreamWrite, Type};

RC Make(KFile **out, HANDLE handle, bool read_enabled, bool write_enabled, bool closing) {
    if (out == nullptr) return FileRC(rcConstructing, rcSelf, rcNull);
    *out = nullptr;
    // Windows reports no error for the type of INVALID_HANDLE_VALUE (the
    // process pseudo-handle), so that value is told apart before asking.
    if (handle == INVALID_HANDLE_VALUE) return FileRC(rcConstructing, rcFileDesc, rcInvalid);
    // FILE_TYPE_UNKNOWN can be a real answer or a failure, and only the last error tells them
    // apart, so a stale error must be cleared first.
    SetLastError(0);
    DWORD type = GetFileType(handle);
    if (type == FILE_TYPE_UNKNOWN && GetLastError() != 0)
        return FileRC(rcConstructing, rcFileDesc, rcUnknown);
    auto *self = static_cast<KSysFile *>(MemAlloc(sizeof(KSysFile)));
    if (self == nullptr) return FileRC(rcConstructing, rcMemory, rcExhausted);
    // Anything that is not a disk file, an unknown type without an error included, is treated as a
    // stream.
    bool disk = type == FILE_TYPE_DISK;
    const KFileMethods *vt =
        disk ? (closing ? &kDiskClosing : &kDiskStd) : (closing ? &kStreamClosing : &kStreamStd);
    if (RC rc = KFileInit(&self->dad, vt, read_enabled, write_enabled)) {
        // As in the earlier failures, the handle is left open and stays with the caller.
        MemFree(self);
        return rc;
    }
    self->handle = handle;
    // A disk handle may arrive with its offset anywhere, so the first transfer must set it; a
    // stream simply counts from here.
    self->position = disk ? kNoPosition : 0;
    *out = &self->dad;
    return 0;
}

RC MakeStd(KFile **out, DWORD which, bool read_enabled, bool write_enabled) {
    return Make(out, GetStdHandle(which), read_enabled, write_enabled, false);
}

}  // namespace

// On success the file owns the handle and closes it when destroyed.
RC KSysFileMake(KFile **f, HANDLE handle, bool read_enabled, bool write_enabled) {
    return Make(f, handle, read_enabled, write_enabled, true);
}

RC KFileMakeStdIn(const KFile **f) {
    KFile *file = nullptr;
    // The local bridges the const in the caller's pointer type. A null f is passed on so that Make
    // reports it, and on failure *f becomes null because Make clears its output or never sets it.
    RC rc = MakeStd(f == nullptr ? nullptr : &file, STD_INPUT_HANDLE, true, false);
    if (f != nullptr) *f = file;
    return rc;
}

RC KFileMakeStdOut(KFile **f) {
    return MakeStd(f, STD_OUTPUT_HANDLE, false, true);
}

RC KFileMakeStdErr(KFile **f) {
    return MakeStd(f, STD_ERROR_HANDLE, false, true);
}
