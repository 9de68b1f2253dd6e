// KSysFile: the file over a Windows file handle. It tracks the handle's
// position, so reads and writes at the current position need no seek. A
// handle of type FILE_TYPE_DISK is a disk file; every other is a stream, which
// transfers only at the tracked position.
#pragma once

#include <cstdint>

#include "fs/file.h"
#include "platform/win_types.h"

struct KSysFile {
    KFile dad;
    HANDLE handle;
    // The handle's position as far as the object knows; all ones when unknown.
    mutable uint64_t position;
};

// Wraps a handle that the file then closes; on failure the caller closes it.
RC KSysFileMake(KFile **f, HANDLE handle, bool read_enabled, bool write_enabled);

// The standard handles; the files never close them.
RC KFileMakeStdIn(const KFile **f);
RC KFileMakeStdOut(KFile **f);
RC KFileMakeStdErr(KFile **f);
