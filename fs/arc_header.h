// The 24-byte header of a single-file archive, and its parse callback.
//
//   offset size field
//   0      4    "ORVA"
//   4      4    ".zav"
//   8      4    byte-order word 0x05031988 in the writer's order
//               (0x88190305 when read in the other order)
//   12     4    version, 1
//   16     8    data offset: where member data begins
// The persisted table of contents fills the bytes from 24 up to the data
// offset. In a file of the other byte order every field is swapped whole.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fs/directory.h"
#include "fs/file.h"
#include "fs/toc.h"
#include "runtime/rc.h"

constexpr size_t kArcHeaderSize = 24;
constexpr uint32_t kArcByteOrder = 0x05031988;
constexpr uint32_t kArcByteOrderSwapped = 0x88190305;
constexpr uint32_t kArcVersion = 1;

// A header for an image of image_size bytes: the data offset is 24 plus the
// image size, rounded up to the alignment when it is 2 or more. The header
// is a new block freed with MemFree.
RC KArcHeaderMake(void **header, uint64_t image_size, uint32_t alignment);
size_t KArcHeaderSize();
uint64_t KArcHeaderDataOffset(const void *header);

// Checks a header's 24 bytes; swap and version are reported even on failure.
RC KArcHeaderValidate(const void *header, bool *swap, uint32_t *version, uint64_t *data_offset);

// The parse callback for single-file archives; the filter is not used.
RC KTocParseArcFile(KToc *self, const void *kfile, KDirectoryListFilter filter, void *filter_data);
