// KToc: the in-memory table of contents of an archive. A tree of entries
// (directories, files, sparse "chunked" files, soft and hard links) with
// their times, access bits, sizes and byte positions inside the archive,
// filled by a parser (single-file archive image, tar, or a real directory)
// and read by the archive directory and its files.
//
// Entries live until the whole KToc goes: an entry replaced under kcmInit is
// only taken out of its directory, so hard links that still point at it stay
// valid.
//
// The persisted image (written by KTocPersist, read by KTocInflate) is a
// TreeImage of the root's children whose node data is one entry payload,
// in the writer's byte order:
//   u16 name length n, n bytes of name, u64 mtime, u32 access, u8 type, then
//   dir        a nested TreeImage of the directory's children
//   file       u64 offset relative to the data offset, u64 size
//   chunked    u64 size, u32 count, count x KTocChunk (source positions
//              relative to the data offset)
//   soft link  u16 m, m bytes of link text
//   hard link  u16 m, m bytes of the target entry's own name
//   empty file nothing
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "fs/directory.h"
#include "runtime/rc.h"
#include "runtime/text.h"
#include "runtime/tree.h"
#include "runtime/vector.h"

typedef int32_t KTocEntryType;
enum : int32_t {
    ktocentrytype_unknown = -1,
    ktocentrytype_notfound = 0,
    ktocentrytype_dir = 1,
    ktocentrytype_file = 2,
    ktocentrytype_chunked = 3,
    ktocentrytype_softlink = 4,
    ktocentrytype_hardlink = 5,
    ktocentrytype_emptyfile = 6,
    ktocentrytype_zombiefile = 7,
};

const char *KTocEntryTypeName(KTocEntryType type);

// What a KToc's archive is.
enum : uint32_t {
    ktocArchiveFile = 1,       // a KFile
    ktocArchiveDirectory = 2,  // a KDirectory
};

// One stretch of a sparse file: 24 bytes, also the persisted form.
struct KTocChunk {
    uint64_t logical_position;  // inside the file
    uint64_t source_position;   // inside the archive
    uint64_t size;
};

// The fields a lookup reads (the tree links, the name and its text) come
// last and together, so that a search touches few cache lines.
struct KTocEntry {
    uint64_t mtime;
    uint32_t access;
    KTocEntryType type;
    KTocEntry *parent;  // the directory holding it (NULL for the root)
    uint64_t size;      // file, zombie file, chunked
    union {
        Tree children;    // dir
        uint64_t offset;  // file, zombie file: archive offset
        struct {
            const KTocChunk *chunks;  // sorted by logical position
            uint32_t chunk_count;
        };                        // chunked
        String link;              // soft link text
        const KTocEntry *target;  // hard link
    };
    uint32_t depth;        // directory levels below the root
    uint32_t hash;         // of its directory and name, for the lookup index
    KTocEntry *dead_next;  // chain of entries replaced under kcmInit
    TreeNode node;         // place in the parent directory's children
    String name;           // text follows the record
};

inline const KTocEntry *KTocEntryOfNode(const TreeNode *node) {
    return reinterpret_cast<const KTocEntry *>(reinterpret_cast<const char *>(node) -
                                               offsetof(KTocEntry, node));
}
inline KTocEntry *KTocEntryOfNode(TreeNode *node) {
    return reinterpret_cast<KTocEntry *>(reinterpret_cast<char *>(node) -
                                         offsetof(KTocEntry, node));
}

// A member laid out by KTocPersist, in the offsets tree.
struct KTocOffsetRecord {
    TreeNode node;
    const KTocEntry *entry;
    uint64_t offset;  // after the data offset
    uint64_t size;
    String path;  // text follows the record
};

struct KToc;

RC KTocMake(KToc **toc, const String *path, uint32_t kind, const void *archive, uint32_t alignment);
RC KTocAddRef(const KToc *self);
RC KTocRelease(const KToc *self);

// Entry makers: the path is a printf format with its arguments; mode is a
// KCreateMode (kcmOpen, kcmInit, kcmCreate, optionally with kcmParents).
RC KTocCreateDir(KToc *self, uint64_t mtime, uint32_t access, uint32_t mode, const char *path, ...)
    __attribute__((format(printf, 5, 6)));
RC KTocCreateFile(KToc *self, uint64_t offset, uint64_t size, uint64_t mtime, uint32_t access,
                  uint32_t mode, const char *path, ...) __attribute__((format(printf, 7, 8)));
RC KTocCreateZombieFile(KToc *self, uint64_t offset, uint64_t size, uint64_t mtime, uint32_t access,
                        uint32_t mode, const char *path, ...) __attribute__((format(printf, 7, 8)));
RC KTocCreateChunkedFile(KToc *self, uint64_t size, uint64_t mtime, uint32_t access, uint32_t mode,
                         uint32_t count, const KTocChunk *chunks, const char *path, ...)
    __attribute__((format(printf, 8, 9)));
RC KTocCreateHardLink(KToc *self, uint64_t mtime, uint32_t access, uint32_t mode,
                      const char *target, const char *path, ...)
    __attribute__((format(printf, 6, 7)));
RC KTocCreateSoftLink(KToc *self, uint64_t mtime, uint32_t access, uint32_t mode, const char *link,
                      const char *path, ...) __attribute__((format(printf, 6, 7)));

// A hard link whose target is the full path of an archive member, looked up
// from the root (tar stores links that way). Not a format.
RC KTocCreateHardLinkFromRoot(KToc *self, uint64_t mtime, uint32_t access, uint32_t mode,
                              const char *target, const char *path);

// Looks up length bytes of a canonical '/'-path from the root. rest points
// into path; the rest runs to path + length.
RC KTocResolvePath(const KToc *self, const KTocEntry **entry, const char *path, size_t length,
                   KTocEntryType *type, const char **rest);

RC KTocEntryGetTime(const KTocEntry *self, uint64_t *mtime);
RC KTocEntryGetAccess(const KTocEntry *self, uint32_t *access);
RC KTocEntryGetType(const KTocEntry *self, KTocEntryType *type);
RC KTocEntryGetName(const KTocEntry *self, const String **name);
RC KTocEntryGetChildren(const KTocEntry *self, const Tree **children);
RC KTocEntryGetSoftTarget(const KTocEntry *self, const String **link);
RC KTocEntryGetHardTarget(const KTocEntry *self, const KTocEntry **target);
RC KTocEntryGetFileSize(const KTocEntry *self, uint64_t *size);
RC KTocEntryGetFileLocator(const KTocEntry *self, uint64_t *locator);
RC KTocEntryGetChunks(const KTocEntry *self, uint32_t *count, const KTocChunk **chunks);
RC KTocEntryGetFileOffset(const KTocEntry *self, uint64_t *offset);

RC KTocGetRoot(const KToc *self, const KTocEntry **root);
RC KTocGetAlignment(const KToc *self, uint32_t *alignment);
RC KTocSetAlignment(KToc *self, uint32_t alignment);
RC KTocGetArchive(const KToc *self, const void **archive);
RC KTocGetKind(const KToc *self, uint32_t *kind);
RC KTocGetPath(const KToc *self, const String **path);

// Lays out the files named by paths (a Vector of NUL-terminated '/'-paths
// relative to the root) and makes one buffer of the 24-byte header and the
// image; the buffer stays owned by the KToc.
RC KTocPersist(KToc *self, const void **header, size_t *header_size, uint64_t *archive_size,
               const Vector *paths);
// The member laid out by KTocPersist that holds an archive offset.
RC KTocFindByOffset(const KToc *self, const KTocOffsetRecord **member, uint64_t *member_offset,
                    uint64_t archive_offset);
// Adds the entries of a persisted image, below base (a '/'-path, "" for the root).
RC KTocInflate(KToc *self, uint64_t archive_size, const void *image, size_t image_size,
               uint64_t data_offset, bool swap, const char *base);

// The parse callback for a real directory; the filter sees each path.
RC KTocParseKDir(KToc *self, const void *kdir, KDirectoryListFilter filter, void *filter_data);
