// KArcDir: a read-only KDirectory over an archive's table of contents, and
// KArcFile: the KFile of one member, reading its bytes from the archive with
// zeros in the holes of sparse members.
//
// KArcDirOpen makes the root directory of an archive (a tar or single-file
// archive as a KFile, or a real directory) and runs the parse callback that
// fills its KToc; every other operation works on the KToc alone. Paths live
// in the name space of the directory the archive was opened from: the root's
// path is the archive's own path there.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fs/directory.h"
#include "fs/file.h"
#include "fs/toc.h"
#include "runtime/rc.h"
#include "runtime/vector.h"

struct KArcDir {
    KDirectory dad;
    const KDirectory *parent;  // no reference held
    const KToc *toc;           // one reference
    const KTocEntry *entry;
    uint32_t kind;        // ktocArchiveFile or ktocArchiveDirectory
    const void *archive;  // one reference
    uint32_t root;        // bytes of the root prefix of path
    uint32_t size;        // bytes of path with its trailing '/'
    char *path;           // the '/'-path, then '/' and a NUL; in the same block
};

struct KArcFile {
    KFile dad;
    const KToc *toc;  // one reference
    const KTocEntry *entry;
    const KFile *archive;  // one reference
};

// (toc, archive, filter, filter data)
typedef RC (*KArcParseFn)(KToc *toc, const void *archive, KDirectoryListFilter filter, void *data);

RC KArcDirOpen(const KDirectory *dir, const KDirectory **root, bool chroot, const char *path,
               uint32_t kind, KArcParseFn parse, KDirectoryListFilter filter, void *filter_data);

RC KArcDirMake(uint32_t kind, size_t path_length, const KArcDir **dir, uint32_t ctx,
               const KDirectory *parent, const KToc *toc, const KTocEntry *entry,
               const void *archive, uint32_t root, const char *path, bool chroot);
RC KArcDirCast(const KDirectory *dir, const KArcDir **arc);
RC KArcDirGetToc(const KArcDir *self, const KToc **toc);

// Lays out every file below the directory for a single-file archive; sort
// (or NULL) may reorder the Vector of '/'-paths first.
typedef RC (*KArcDirPersistSort)(const KDirectory *dir, Vector *paths);
RC KArcDirPersist(const KArcDir *self, const void **header, size_t *header_size,
                  uint64_t *archive_size, uint32_t alignment, KArcDirPersistSort sort);

RC KArcFileMake(const KTocEntry *entry, const KFile **file, const KFile *archive, const KToc *toc);
