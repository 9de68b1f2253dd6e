// The single-file archive header and the parse callback that reads its table
// of contents.
#include "fs/arc_header.h"

#include <cstring>

#include "fs/arc_log.h"
#include "runtime/byte_order.h"
#include "runtime/memory.h"

namespace {

// There is no terminating zero, so sizeof is exactly the number of bytes copied and compared.
const char kMagic[8] = {'O', 'R', 'V', 'A', '.', 'z', 'a', 'v'};
// The smallest table of contents image is 4 bytes.
constexpr uint64_t kDataOffsetMin = kArcHeaderSize + 4;

// Reads size bytes from pos, repeating short reads.
RC ReadAll(const KFile *file, uint64_t pos, void *buffer, size_t size) {
    size_t total = 0;
    while (total < size) {
        size_t n = 0;
        RC rc = KFileRead(file, pos + total, static_cast<char *>(buffer) + total, size - total, &n);
        if (rc != 0) return rc;
        // A read of nothing without an error means the file has ended; without this test the loop
        // would never finish.
        if (n == 0) return RC(rcFS, rcToc, rcParsing, rcFile, rcTooShort);
        total += n;
    }
    return 0;
}

}  // namespace

// On success the caller owns the allocated header. The data offset stored in it is the header plus
// the image, rounded up to the alignment.
RC KArcHeaderMake(void **header, uint64_t image_size, uint32_t alignment) {
    if (header == nullptr) return RC(rcFS, rcToc, rcConstructing, rcParam, rcNull);
    *header = nullptr;
    // The alignment is counted in because rounding up can add almost that much to the sum.
    if (image_size > UINT64_MAX - kArcHeaderSize - alignment)
        return RC(rcFS, rcToc, rcConstructing, rcParam, rcExcessive);
    uint8_t *h = static_cast<uint8_t *>(MemAlloc(kArcHeaderSize));
    if (h == nullptr) return RC(rcFS, rcToc, rcConstructing, rcMemory, rcExhausted);
    uint64_t offset = kArcHeaderSize + image_size;
    // The mask works only for powers of two. With alignment 4 an offset of 101 becomes (101 + 3) &
    // ~3 = 104; alignments 0 and 1 leave it as it is.
    if (alignment >= 2) {
        uint64_t mask = static_cast<uint64_t>(alignment) - 1;
        offset = (offset + mask) & ~mask;
    }
    std::memcpy(h, kMagic, sizeof kMagic);
    Store32(h + 8, kArcByteOrder);
    Store32(h + 12, kArcVersion);
    Store64(h + 16, offset);
    *header = h;
    return 0;
}

size_t KArcHeaderSize() {
    return kArcHeaderSize;
}

uint64_t KArcHeaderDataOffset(const void *header) {
    // Reads without swapping, so it fits headers in this machine's byte order, as KArcHeaderMake
    // writes them.
    return header == nullptr ? 0 : Load64(static_cast<const uint8_t *>(header) + 16, false);
}

// The outputs are filled in before the version and offset checks, so a caller can still see the
// version that was refused.
RC KArcHeaderValidate(const void *header, bool *swap, uint32_t *version, uint64_t *data_offset) {
    *swap = false;
    *version = 0;
    *data_offset = 0;
    const uint8_t *h = static_cast<const uint8_t *>(header);
    if (std::memcmp(h, kMagic, sizeof kMagic) != 0)
        return RC(rcFS, rcArc, rcParsing, rcHeader, rcInvalid);
    // Loaded unswapped on purpose: whether the mark reads straight or reversed decides how the
    // fields after it are loaded.
    uint32_t order = Load32(h + 8, false);
    if (order == kArcByteOrderSwapped)
        *swap = true;
    else if (order != kArcByteOrder)
        return RC(rcFS, rcArc, rcParsing, rcHeader, rcCorrupt);
    *version = Load32(h + 12, *swap);
    *data_offset = Load64(h + 16, *swap);
    // Versions below 2 pass here; KTocParseArcFile then insists on exactly kArcVersion.
    if (*version >= 2) return RC(rcFS, rcArc, rcParsing, rcHeader, rcUnsupported);
    if (*data_offset < kDataOffsetMin) return RC(rcFS, rcArc, rcParsing, rcHeader, rcCorrupt);
    return 0;
}

// Parse callback for single-file archives: kfile must be a KFile. It checks the header, loads the
// image behind it and has KTocInflate fill the table from it.
RC KTocParseArcFile(KToc *self, const void *kfile, KDirectoryListFilter, void *) {
    const KFile *file = static_cast<const KFile *>(kfile);
    if (file == nullptr) {
        RC rc = RC(rcFS, rcToc, rcParsing, rcParam, rcNull);
        ArcLog(LogLevelErr, rc, "File parameter null for parsing .zav");
        return rc;
    }
    uint64_t archive_size = 0;
    if (KFileSize(file, &archive_size) != 0) {
        RC rc = RC(rcFS, rcToc, rcParsing, rcFile, rcIncorrect);
        ArcLog(LogLevelErr, rc, "Can't determine archive file size");
        return rc;
    }
    uint8_t header[kArcHeaderSize];
    RC rc = ReadAll(file, 0, header, sizeof header);
    if (rc != 0) {
        ArcLog(LogLevelErr, rc, "error reading file to parse .zav");
        return rc;
    }
    bool swap = false;
    uint32_t version = 0;
    uint64_t data_offset = 0;
    rc = KArcHeaderValidate(header, &swap, &version, &data_offset);
    // The image lies between the header and the data; a data offset past the
    // archive's end cannot be right.
    if (rc == 0 && data_offset > archive_size) rc = RC(rcFS, rcArc, rcParsing, rcHeader, rcCorrupt);
    if (rc != 0) {
        ArcLog(LogLevelErr, rc, "File header invalid for .zav header");
        return rc;
    }
    if (version != kArcVersion) {
        rc = RC(rcFS, rcToc, rcParsing, rcFileFormat, rcBadVersion);
        ArcLog(LogLevelInt, rc, "Incompatible file version");
        return rc;
    }
    // Cannot wrap: validation has made sure that data_offset is at least the header size plus 4.
    uint64_t image_size = data_offset - kArcHeaderSize;
    // Matters where size_t is narrower than 64 bits; the casts below would otherwise cut the size.
    if (image_size > SIZE_MAX) return RC(rcFS, rcToc, rcParsing, rcMemory, rcExhausted);
    void *image = MemAlloc(static_cast<size_t>(image_size));
    if (image == nullptr) return RC(rcFS, rcToc, rcParsing, rcMemory, rcExhausted);
    rc = ReadAll(file, kArcHeaderSize, image, static_cast<size_t>(image_size));
    if (rc != 0) {
        ArcLog(LogLevelErr, rc, "File TOC not read for .zav header");
    } else {
        // Both the archive size and the data offset go along, since the image by itself says
        // nothing about the file around it.
        rc = KTocInflate(self, archive_size, image, static_cast<size_t>(image_size), data_offset,
                         swap, "");
        if (rc != 0) ArcLog(LogLevelErr, rc, "File TOC not valid for .zav");
    }
    // Reached after success and failure alike. The table outlives this buffer, so it must not keep
    // pointers into it.
    MemFree(image);
    return rc;
}
