// KTocFile: a read-only KFile that presents a real directory as a
// single-file archive without writing one. Its bytes are
//   [0, header size)            the 24-byte header and the table of contents
//   [header size, data offset)  zeros up to the next multiple of the alignment
//   then each member file at its aligned offset, read from the member file
//   itself, each followed by zeros up to the next multiple of the alignment.
// No read crosses from one of these areas into the next: a caller reading the
// whole image loops, as it would on any file.
//
// At most two member files are open at a time, the least recently used one
// closed first. The directory must not change while the file is in use: the
// layout comes from the table of contents built at making.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fs/arc_dir.h"
#include "fs/directory.h"
#include "fs/file.h"
#include "fs/toc.h"
#include "runtime/dlist.h"
#include "runtime/rc.h"
#include "runtime/tree.h"

// Members kept open between reads.
constexpr uint32_t kTocFileOpenMax = 2;

// A member file kept open between reads.
struct KTocFileMember {
    DListNode link;    // place in recently_used
    TreeNode node;     // place in open_members
    const char *path;  // the text of the table of contents' offset record
    const KFile *file;
};

struct KTocFile {
    KFile dad;
    const KToc *toc;        // one reference
    const KDirectory *dir;  // one reference; member paths are relative to it
    const void *header;     // header, image and zeros up to the data offset
    Tree open_members;      // KTocFileMember by path
    DList recently_used;    // the same members, least recently used first
    uint64_t total;         // the archive's size
    uint64_t data_offset;   // where the first member may begin
    uint32_t alignment;
    uint32_t header_size;  // 24 plus the image's size
    uint32_t open_count;
};

// Lays out every file below dir (filter as for KDirectoryList, sort as for
// KArcDirPersist, both optional) with the given alignment.
RC KTocFileMakeFromDir(const KDirectory *dir, const KFile **file, uint32_t alignment,
                       KDirectoryListFilter filter, void *filter_data, KArcDirPersistSort sort);

// The file over a persisted table of contents of dir; header is the buffer
// KTocPersist made for toc, which stays with toc.
RC KTocFileMake(const KFile **file, const KToc *toc, const KDirectory *dir, const void *header,
                uint64_t total, size_t header_size);
