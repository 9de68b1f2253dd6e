// The KToc record and what its parts share inside the file system layer.
#pragma once

#include <atomic>
#include <cstdint>

#include "fs/toc.h"

struct KToc {
    uint32_t kind;
    uint32_t alignment;
    const void *archive;
    std::atomic<uint32_t> refcount;
    KTocEntry root;
    Tree offsets;     // KTocOffsetRecord by archive offset, then size
    void *header;     // header and image made by KTocPersist
    KTocEntry *dead;  // entries replaced under kcmInit, freed with the KToc
    // Every entry but the root by (directory, name): lookups then cost a few
    // memory accesses instead of a walk down each directory's tree. Without
    // memory for it, lookups walk the trees.
    KTocEntry **index;
    uint32_t index_mask;
    uint32_t index_count;
    bool index_off;
    // While an image is inflated: the directory that relative entry paths
    // start from (NULL: the root), and the directory the last directory
    // maker made or kept. Deep images then cost no more than their size.
    KTocEntry *start;
    KTocEntry *last_dir;
    String path;  // text follows the record
};

// Directory levels an archive may nest; deeper paths are refused so that
// recursive walks of the tree stay within the stack.
constexpr uint32_t kTocDepthMax = 1024;

// The order of names in a directory: by bytes, the shorter of two equal
// prefixes first (for UTF-8 the same as the order of code points).
int KTocNameCompare(const char *a, size_t asize, const char *b, size_t bsize);

// A child of a directory entry by name, or NULL.
const KTocEntry *KTocEntryFindChild(const KToc *toc, const KTocEntry *dir, const char *name,
                                    size_t size);

// Formats a path format into a buffer of at least kPathBufferBytes bytes, growing it on
// the heap when needed (*out is then a block to free with MemFree when it is
// not the buffer given).
RC KTocFormatPath(char *buffer, size_t bsize, char **out, size_t *length, const char *format,
                  va_list args);
