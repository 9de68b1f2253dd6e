// KSysDir: the directory over the Windows file services. It turns the
// system's '/'-separated UTF-8 paths into full UTF-16 Windows paths (drive
// letters, backslashes, an optional root prefix that confines absolute paths,
// and a canonical form without "." and ".." components) and carries out every
// directory operation on them.
//
// Limits: a formatted path fits 260 bytes with its terminator; the full
// UTF-16 path built from it fits 260 units with its terminator.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "fs/directory.h"
#include "platform/win_types.h"

struct KSysDir {
    KDirectory dad;
    // Units of the root prefix (the directory's own path without its
    // trailing backslash when opened with the chroot flag), 0 for none.
    uint32_t root;
    // Units of the path including its trailing backslash.
    uint32_t size;
    // The full Windows path, ending in a backslash and NUL-terminated; in the
    // same block as the record.
    WCHAR *path;
};

// An updatable directory on the process's current directory, no root prefix.
RC KDirectoryMakeCurrent(KDirectory **dir);

// A directory on a full UTF-16 path of at most 256 units.
RC KSysDirMake(KDirectory **dir, const WCHAR *path, bool update, bool chroot);

// The full Windows path of a path format relative to the directory, into
// buffer (bsize bytes). args NULL means the format is the path itself. RCs are
// RC(rcFS,rcDirectory,ctx,...).
RC KSysDirMakePath(const KSysDir *self, uint32_t ctx, bool canonical, WCHAR *buffer, size_t bsize,
                   const char *path, va_list *args);

// The UTF-16 units a UTF-8 text needs, or -1 when it is not UTF-8 that
// UTF-16 can hold (a NUL, an encoded surrogate or an overlong form included);
// a path that cannot be converted whole is refused rather than cut short.
long KSysDirWideUnits(const char *text, size_t size);

// Makes the Windows path of len units canonical in place: "." and empty
// components go, ".." removes the component before it but never climbs above
// the root prefix or a drive (rcPath,rcInvalid). Returns the new length in *len.
RC KSysDirCanonPath(const KSysDir *self, uint32_t ctx, WCHAR *path, size_t *len);
