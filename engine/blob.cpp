/*
 * Builds, parses, writes, joins and splits reference-counted blobs: spans of row ids whose
 * elements lie packed in a bit buffer, with a page map telling which elements each row uses.
 * Serialized bytes have two layouts, told apart by the top bit of the first byte: a short one for
 * a single row length without headers, and a general one carrying a header chain and a page map.
 * Parsing attaches headers and map first, then the data, and checks the map against the data
 * before the blob is handed out. Appending and splitting work on records, so rows that share a
 * record keep sharing it.
 */
#include "engine/blob.h"

#include <cstring>
#include <new>

#include "engine/blob_bytes.h"
#include "runtime/byte_order.h"
#include "runtime/log.h"
#include "runtime/memory.h"
#include "runtime/varint.h"

namespace {

constexpr const char *kClass = "VBlob";
constexpr uint64_t kU32Limit = uint64_t(1) << 32;
constexpr RC kShort = RC(rcWEX, rcBlob, rcConstructing, rcData, rcInsufficient);
constexpr RC kBadRange = RC(rcWEX, rcBlob, rcConstructing, rcParam, rcInvalid);

// Releases the blob on each early return until Take hands ownership to the caller. After Take the
// pointer is null, and VBlobRelease does nothing for null.
struct BlobGuard {
    VBlob *blob;
    ~BlobGuard() { VBlobRelease(blob); }
    VBlob *Take() {
        VBlob *b = blob;
        blob = nullptr;
        return b;
    }
};

// Rows of [start, stop]; false when stop is before start.
bool RowCount(int64_t start, int64_t stop, uint64_t *rows) {
    if (stop < start) return false;
    // Unsigned subtraction gives the right distance even when start is negative and stop is huge,
    // where signed arithmetic would overflow. The count is capped, so a result of 2^32 means "that
    // many or more"; without the cap the full 64-bit span would wrap to 0.
    uint64_t diff = uint64_t(stop) - uint64_t(start);
    *rows = diff >= kU32Limit ? kU32Limit : diff + 1;
    return true;
}

// The elements that the page map's records take, one after another.
RC RecordElements(const PageMap *pm, uint64_t *total) {
    *total = 0;
    PageMapIterator it;
    RC rc = PageMapIteratorInit(pm, &it, 0, 0, true);
    if (rc != 0 || it.end_row == 0) return rc;
    if (it.kind == 0) {
        *total = PageMapIteratorRowLength(&it);
        return 0;
    }
    // The product is widened to 64 bits first, since a 32-bit row count times a 32-bit length can
    // exceed 32 bits.
    if (it.kind == 1) {
        *total = uint64_t(it.end_row) * it.length[0];
        return 0;
    }
    // Each step skips all rows that share the current record, so its elements count once: a
    // 5-element record repeated over 3 rows adds 5, not 15.
    do *total += PageMapIteratorRowLength(&it);
    while (PageMapIteratorAdvance(&it, PageMapIteratorRepeatCount(&it)));
    return 0;
}

// The data bytes from offset on as elements of elem_bits, the last byte's
// unused bits left out.
RC TakeData(VBlob *blob, const BitBuffer *src, uint64_t offset, uint64_t bytes, uint32_t unused,
            uint32_t elem_bits) {
    // Callers have already checked that offset is not beyond bytes, so the subtraction cannot
    // wrap.
    uint64_t bits = (bytes - offset) * 8;
    if (bits < unused) return kShort;
    RC rc = BitBufferSub(src, &blob->data, offset, bytes - offset);
    if (rc == 0) rc = BitBufferCast(&blob->data, &blob->data, elem_bits, true);
    if (rc != 0) return rc;
    // Set after the cast, from the exact bit count, because trailing padding must not count as
    // elements: 2 bytes with 3 unused bits hold 13 one-bit elements. A remainder too small for a
    // whole element is dropped.
    blob->data.elem_count = (bits - unused) / elem_bits;
    // A page map that points past the data is refused here, once, so that
    // no row lookup can reach outside it. Encoded data (a header chain)
    // holds the rows only once decoded: its decoder's result is checked.
    if (blob->headers != nullptr) return 0;
    return VBlobCheckRows(blob);
}

// Version 1 header byte: bits 0-1 are the byte order, bits 2-4 the unused bits of the last data
// byte, bits 5-6 the width code of the row length that follows. For example 0x25 means order 1, 1
// unused bit and a 2-byte row length.
RC DeserializeV1(VBlob **out, int64_t start, int64_t stop, uint64_t rows, const BitBuffer *src,
                 uint64_t bytes, uint32_t elem_bits) {
    const uint8_t *p = src->base;
    static const unsigned kWidth[4] = {1, 2, 4, 0};
    unsigned w = kWidth[(p[0] >> 5) & 3];
    if (bytes < 1 + uint64_t(w)) return kShort;
    // Width code 3 has no length field and stands for one element per row.
    uint32_t row_length = w ? uint32_t(LoadLEN(p + 1, w)) : 1;
    VBlob *blob = nullptr;
    RC rc = VBlobNew(&blob, start, stop, "");
    if (rc != 0) return rc;
    BlobGuard guard{blob};
    // A row length of 0 leaves the blob without a page map, which the other functions treat as
    // rows with no elements.
    if (row_length != 0) {
        if (rows >= kU32Limit) return RC(rcWEX, rcPagemap, rcConstructing, rcParam, rcTooBig);
        // Refused before the map of rows is built: the rows must fit the data.
        uint64_t bits = (bytes - 1 - w) * 8, unused = (p[0] >> 2) & 7;
        // Both factors are below 2^32 here, so their product cannot wrap in 64 bits. Ten rows of 4
        // elements need 40 whole elements in the data.
        if (bits < unused || rows * row_length > (bits - unused) / elem_bits) return kShort;
        if ((rc = PageMapNewFixedRowLength(&blob->pm, uint32_t(rows), row_length)) != 0) return rc;
    }
    if ((rc = TakeData(blob, src, 1 + w, bytes, (p[0] >> 2) & 7, elem_bits)) != 0) return rc;
    blob->byte_order = p[0] & 3;
    *out = guard.Take();
    return 0;
}

// Version 2 layout: header byte, header size, map size, header chain, page map, data. In the first
// byte, bits 4-5 pick the widths of the two sizes, bit 3 the byte order, and bits 0-2 hold how
// many bits of the last data byte are used, 0 meaning all 8. So 0x93 is form 1 with 5 unused bits.
RC DeserializeV2(VBlob **out, int64_t start, int64_t stop, uint64_t rows, const BitBuffer *src,
                 uint64_t bytes, uint32_t elem_bits) {
    const uint8_t *p = src->base;
    // Bit 7 brought the bytes here; bit 6 must be clear, so 0xC0 and above are refused.
    if (p[0] >= 0xC0) return RC(rcWEX, rcBlob, rcReading, rcData, rcBadVersion);
    // Bytes before the header chain: the first byte plus both size fields, so 1+1+1, 1+1+2, 1+1+4
    // and 1+4+4.
    static const unsigned kEnvelope[4] = {3, 4, 6, 9};
    unsigned form = (p[0] >> 4) & 3;
    uint64_t env = kEnvelope[form];
    if (bytes < env) return kShort;
    uint64_t hsize = form == 3 ? LoadLE32(p + 1) : p[1];
    static const unsigned kMapWidth[4] = {1, 2, 4, 4};
    uint64_t msize = LoadLEN(p + (form == 3 ? 5 : 2), kMapWidth[form]);
    // Each size was read from at most 4 bytes, so the 64-bit sum cannot wrap.
    if (bytes < env + hsize + msize) return kShort;
    VBlob *blob = nullptr;
    RC rc = VBlobNew(&blob, start, stop, "");
    if (rc != 0) return rc;
    BlobGuard guard{blob};
    if (hsize != 0 && (rc = VBlobHeadersDeserialize(&blob->headers, p + env, hsize)) != 0)
        return rc;
    // One row length for every row: the rows must fit the data before a map
    // of them is built, as in version 1.
    const uint8_t *map = p + env + hsize;
    uint64_t data_bits = (bytes - env - hsize - msize) * 8, unused_bits = (8 - (p[0] & 7)) % 8;
    if (hsize == 0 && msize > 1 && (map[0] == 0 || map[0] == 4)) {
        uint64_t length = 0, used = 0;
        // A length that fails to decode is left for PageMapDeserialize to judge, and a length of 0
        // needs no data and must not reach the division below.
        if (VarUIntDecode(&length, map + 1, msize - 1, &used) == 0 && length != 0) {
            if (data_bits < unused_bits) return kShort;
            uint64_t elems = (data_bits - unused_bits) / elem_bits;
            // Divides rather than multiplies, since length is a 64-bit value and rows * length
            // could wrap. With 100 elements and length 30, 3 rows pass and 4 are refused.
            if (rows > elems / length) return kShort;
        }
    }
    if ((rc = PageMapDeserialize(&blob->pm, p + env + hsize, msize, rows)) != 0) return rc;
    uint32_t unused = (8 - (p[0] & 7)) % 8;
    // Must come after headers and page map are attached: TakeData reads both to decide whether and
    // how to check the rows against the data.
    if ((rc = TakeData(blob, src, env + hsize + msize, bytes, unused, elem_bits)) != 0) return rc;
    blob->byte_order = uint8_t(vboLittleEndian + ((p[0] >> 3) & 1));
    *out = guard.Take();
    return 0;
}

// The blob's data bits, from bit 0 of dst on.
void PutData(const VBlob *self, uint8_t *dst, uint64_t bits) {
    // With no bits, the last-byte index below would wrap around.
    if (bits == 0) return;
    // Cleared before the copy so that a bitwise copy ending inside this byte leaves zeros after
    // the data instead of old buffer contents.
    dst[(bits - 1) / 8] = 0;
    if (self->data.bit_offset == 0)
        std::memcpy(dst, self->data.base, bits / 8 + (bits % 8 != 0));
    else
        BitCopy(dst, 0, self->data.base, self->data.bit_offset, bits);
}

RC SerializeV1(const VBlob *self, BitBuffer *out, uint32_t row_length, uint64_t bits) {
    uint64_t data_bytes = bits / 8 + (bits % 8 != 0);
    // Room for the largest prefix, 1 header byte plus a 4-byte row length; the count set at the
    // end covers just the bytes used.
    RC rc = VBlobBytesReserve(out, data_bytes + 5);
    if (rc != 0) return rc;
    // Native order means nothing to a reader on another host, so a definite order is stored
    // instead.
    uint8_t order = self->byte_order <= vboNative ? uint8_t(vboLittleEndian) : self->byte_order;
    uint8_t *p = out->base;
    unsigned code, width;
    // These codes mirror the width table in DeserializeV1; a row length of 1 needs no field at
    // all.
    if (row_length == 1)
        code = 3, width = 0;
    else if (row_length < 256)
        code = 0, width = 1;
    else if (row_length > 65535)
        code = 2, width = 4;
    else
        code = 1, width = 2;
    // Negating modulo 8 gives the padding in the last byte: 13 bits leave 3 unused, 16 leave 0.
    p[0] = uint8_t(((uint64_t(0) - bits) % 8) << 2 | code << 5 | (order & 3));
    StoreLEN(p + 1, row_length, width);
    PutData(self, p + 1 + width, bits);
    out->elem_count = 1 + width + data_bytes;
    return 0;
}

// Frees a temporary buffer on whichever return path is taken.
struct Scratch {
    BitBuffer buf{};
    ~Scratch() { BitBufferWhack(&buf); }
};

RC SerializeV2(const VBlob *self, BitBuffer *out, uint64_t bits) {
    Scratch headers, map;
    uint64_t hsize = 0, msize = 0;
    RC rc = 0;
    if (self->headers != nullptr &&
        (rc = VBlobHeadersSerialize(self->headers, &headers.buf, 0, &hsize)) != 0)
        return rc;
    if (self->pm != nullptr && (rc = PageMapSerialize(self->pm, &map.buf, 0, &msize)) != 0)
        return rc;
    if (hsize >= kU32Limit || msize >= kU32Limit)
        return RC(rcWEX, rcBlob, rcConstructing, rcBuffer, rcInsufficient);
    // Picks the smallest envelope that holds both sizes. A 20-byte chain with a 300-byte map gives
    // form 1, while a chain above 255 bytes forces form 3 however small the map is. The table must
    // match the one in DeserializeV2.
    unsigned form = hsize > 255 ? 3 : msize < 256 ? 0 : msize >= 65536 ? 2 : 1;
    static const unsigned kEnvelope[4] = {3, 4, 6, 9};
    uint64_t env = kEnvelope[form];
    uint64_t data_bytes = bits / 8 + (bits % 8 != 0);
    if ((rc = VBlobBytesReserve(out, env + hsize + msize + data_bytes)) != 0) return rc;
    uint8_t *p = out->base;
    // Stores the used bits of the last byte, not the unused ones as version 1 does: 13 bits store
    // 5, from which the reader gets 3 unused.
    p[0] = uint8_t(0x80 | form << 4 | bits % 8);
    if (form == 3) {
        StoreLEN(p + 1, uint32_t(hsize), 4);
        StoreLEN(p + 5, uint32_t(msize), 4);
    } else {
        p[1] = uint8_t(hsize);
        StoreLEN(p + 2, uint32_t(msize), form == 0 ? 1 : form == 1 ? 2 : 4);
    }
    if (hsize) std::memcpy(p + env, headers.buf.base, hsize);
    if (msize) std::memcpy(p + env + hsize, map.buf.base, msize);
    PutData(self, p + env + hsize + msize, bits);
    out->elem_count = env + hsize + msize + data_bytes;
    return 0;
}

// Up to 16 bits from bit offset off, left-aligned in 16 bits.
uint32_t Bits16(const uint8_t *p, uint64_t off, uint32_t n) {
    const uint8_t *q = p + off / 8;
    unsigned shift = unsigned(off % 8);
    // Reads just the bytes that hold the wanted bits, 1 to 3 of them, so the end of the buffer is
    // not overrun: shift 5 with 16 bits needs 3 bytes, shift 0 with 3 bits needs 1.
    unsigned need = (shift + n + 7) / 8;
    uint32_t w = 0;
    for (unsigned k = 0; k < need; ++k) w |= uint32_t(q[k]) << (16 - 8 * k);
    w = (w << shift) & 0xFFFFFF;
    // Zeroes everything after the first n bits, so bits beyond the range cannot affect a
    // comparison. n must be 1 to 16.
    return (w >> 8) & (0xFFFFu << (16 - n)) & 0xFFFF;
}

void CopyElements(BitBuffer *dst, uint64_t dst_elem, const BitBuffer *src, uint64_t src_elem,
                  uint64_t count) {
    uint64_t eb = src->elem_bits;
    uint64_t dbit = dst->bit_offset + dst_elem * eb, sbit = src->bit_offset + src_elem * eb,
             bits = count * eb;
    // Whole bytes may be copied only if both starts and the length fall on byte boundaries;
    // otherwise neighbouring bits in the destination would be overwritten.
    if (dbit % 8 == 0 && sbit % 8 == 0 && bits % 8 == 0)
        std::memcpy(dst->base + dbit / 8, src->base + sbit / 8, bits / 8);
    else
        VBlobBitCopy(dst->base, dbit, src->base, sbit, bits);
}

// Adds one record of b, used by the given number of rows, to the end of a. If it equals a's last
// row, only the map grows: when a ends in a row 7,8 and b brings 3 rows sharing 7,8, a gains 3
// rows and no elements. Both blobs must have the same element size, which VBlobAppend checks.
RC AppendRecord(VBlob *a, const VBlob *b, uint64_t first, uint32_t length, uint32_t rows) {
    constexpr RC kBeyond = RC(rcWEX, rcBlob, rcConcatenating, rcData, rcInsufficient);
    if (first + length > b->data.elem_count) return kBeyond;
    uint64_t eb = a->data.elem_bits;
    if (PageMapHasData(a->pm) && PageMapLastRowLength(a->pm) == length && a->pm->row_count > 0) {
        uint32_t a_first = 0;
        PageMapFindRow(a->pm, a->pm->row_count - 1, &a_first);
        // Bounds come before the comparison, which reads a's data directly.
        if (uint64_t(a_first) + length <= a->data.elem_count &&
            VBlobBitCompare(a->data.base, a->data.bit_offset + a_first * eb, b->data.base,
                            b->data.bit_offset + first * eb, length * eb) == 0)
            return PageMapAppendRows(a->pm, length, rows, true);
    }
    uint64_t at = a->data.elem_count;
    RC rc = BitBufferResize(&a->data, at + length);
    if (rc != 0) return rc;
    if (length) CopyElements(&a->data, at, &b->data, first, length);
    // The false flag starts a new record for the elements just copied, where the true flag above
    // extends the last one.
    return PageMapAppendRows(a->pm, length, rows, false);
}

}  // namespace

// The new blob has one reference, owned by the caller, and no data, headers or map. The row range
// is not checked here; the callers in this file run RowCount first.
RC VBlobNew(VBlob **out, int64_t start, int64_t stop, const char *name) {
    if (out == nullptr) return RC(rcWEX, rcBlob, rcConstructing, rcParam, rcNull);
    *out = nullptr;
    auto *blob = static_cast<VBlob *>(MemAllocZero(1, sizeof(VBlob)));
    if (blob == nullptr) return RC(rcWEX, rcBlob, rcConstructing, rcMemory, rcExhausted);
    // The allocation is only zeroed memory, so the counter object is constructed in place before
    // it is initialized.
    new (&blob->refcount) RefCount(0);
    RefCountInit(&blob->refcount, 1, kClass, "new", name != nullptr ? name : "");
    blob->start = start;
    blob->stop = stop;
    blob->data.elem_bits = 1;
    blob->byte_order = vboNative;
    *out = blob;
    return 0;
}

// Records lie back to back, so the sum of their lengths is also the end of the last one, and a
// single comparison bounds every row.
RC VBlobCheckRows(const VBlob *self) {
    uint64_t needed = 0;
    if (self->pm == nullptr) return 0;
    if (RC rc = RecordElements(self->pm, &needed)) return rc;
    if (needed > self->data.elem_count) return kShort;
    // First elements are 32-bit: records ending past that cannot be addressed.
    if (needed >= kU32Limit) return RC(rcWEX, rcBlob, rcConstructing, rcData, rcExcessive);
    return 0;
}

// Makes a blob in which every row from start to stop shares all the elements of src.
RC VBlobCreateFromData(VBlob **out, int64_t start, int64_t stop, const BitBuffer *src,
                       uint8_t byte_order) {
    if (out == nullptr) return RC(rcWEX, rcBlob, rcConstructing, rcParam, rcNull);
    *out = nullptr;
    if (src == nullptr) return RC(rcWEX, rcBlob, rcConstructing, rcParam, rcNull);
    uint64_t rows = 0;
    if (!RowCount(start, stop, &rows)) return kBadRange;
    VBlob *blob = nullptr;
    RC rc = VBlobNew(&blob, start, stop, "");
    if (rc != 0) return rc;
    BlobGuard guard{blob};
    // One shared record: a map counts at most 2^32 - 1 rows, and that many
    // stand for any longer span.
    if ((rc = PageMapNewSingle(&blob->pm, rows < UINT32_MAX ? rows : UINT32_MAX,
                               src->elem_count)) != 0)
        return rc;
    if ((rc = BitBufferSub(src, &blob->data, 0, UINT64_MAX)) != 0) return rc;
    // A source without a block still passes on its element size, with 0 replaced by 1 so that no
    // blob has zero-width elements.
    if (src->block == nullptr) blob->data.elem_bits = src->elem_bits ? src->elem_bits : 1;
    blob->byte_order = byte_order <= vboNative ? uint8_t(vboLittleEndian) : byte_order;
    *out = guard.Take();
    return 0;
}

RC VBlobAddRef(VBlob *self) {
    if (self != nullptr && RefCountAdd(&self->refcount, kClass) == RefCountLimit)
        return RC(rcWEX, rcBlob, rcAttaching, rcRange, rcExcessive);
    return 0;
}

RC VBlobRelease(VBlob *self) {
    if (self == nullptr) return 0;
    switch (RefCountDrop(&self->refcount, kClass)) {
    case RefCountDestroy:
        return VBlobWhack(self);
    case RefCountUnderflow:
        if (LogLibWriterGet() != nullptr)
            LogLibArgs(LogLevelInt, "Released a blob $(B) with no more references", "self=%p",
                       static_cast<void *>(self));
        else
            LogAppArgs(LogLevelInt, "Released a blob $(B) with no more references", "self=%p",
                       static_cast<void *>(self));
        return RC(rcWEX, rcBlob, rcDestroying, rcBlob, rcExcessive);
    default:
        return 0;
    }
}

// Lowers the count directly while other references remain, and leaves the last one to
// VBlobRelease, which can destroy the blob. A failed exchange reloads count, so the loop tests the
// current value again before retrying.
void VBlobDropRef(VBlob *self) {
    if (self == nullptr) return;
    int32_t count = self->refcount.load();
    while (count > 1)
        if (self->refcount.compare_exchange_weak(count, count - 1)) return;
    VBlobRelease(self);
}

// Frees the blob whatever its count is; VBlobRelease calls it once the last reference is gone. The
// struct itself goes last because its members are read until then.
RC VBlobWhack(VBlob *self) {
    if (self == nullptr) return 0;
    RefCountWhack(&self->refcount, kClass);
    if (self->spmc != nullptr) {
        // The blob holds a reference to each of these maps, so they are released before the array
        // that lists them is freed.
        for (uint32_t i = 0; i < self->spmc->count; ++i) PageMapRelease(self->spmc->maps[i]);
        MemFree(self->spmc->maps);
        MemFree(self->spmc);
    }
    BitBufferWhack(&self->data);
    VBlobHeadersRelease(self->headers);
    PageMapRelease(self->pm);
    MemFree(self);
    return 0;
}

RC VBlobSerialize(const VBlob *self, BitBuffer *out) {
    if (self == nullptr) return RC(rcWEX, rcBlob, rcConstructing, rcSelf, rcNull);
    if (out == nullptr) return RC(rcWEX, rcBlob, rcConstructing, rcParam, rcNull);
    uint64_t bits = self->data.elem_bits * self->data.elem_count;
    // Version 1 has no place for headers, so a blob with a header chain is sent to version 2 by a
    // row length of 0.
    uint32_t row_length = self->headers == nullptr ? PageMapSimpleRowLength(self->pm) : 0;
    if (row_length > 0) return SerializeV1(self, out, row_length, bits);
    return SerializeV2(self, out, bits);
}

RC VBlobDeserialize(VBlob **out, int64_t start, int64_t stop, const BitBuffer *src,
                    uint32_t elem_bits) {
    if (out == nullptr) return RC(rcWEX, rcBlob, rcConstructing, rcParam, rcNull);
    *out = nullptr;
    if (src == nullptr) return RC(rcWEX, rcBlob, rcConstructing, rcParam, rcNull);
    if (src->elem_count == 0 || src->block == nullptr) return kShort;
    // Both parsers index base as plain bytes, take elem_count as the byte count and divide by
    // elem_bits, so none of these may differ.
    if (src->elem_bits != 8 || src->bit_offset != 0 || elem_bits == 0)
        return RC(rcWEX, rcBlob, rcConstructing, rcParam, rcInvalid);
    uint64_t rows = 0;
    if (!RowCount(start, stop, &rows)) return kBadRange;
    if (src->base[0] & 0x80)
        return DeserializeV2(out, start, stop, rows, src, src->elem_count, elem_bits);
    return DeserializeV1(out, start, stop, rows, src, src->elem_count, elem_bits);
}

// Joins other onto the end of self; its first row must directly follow self's last. Blobs with
// headers are refused, since their data is encoded and cannot be joined element by element.
RC VBlobAppend(VBlob *self, const VBlob *other) {
    if (self == nullptr) return RC(rcWEX, rcBlob, rcConcatenating, rcSelf, rcNull);
    if (other == nullptr) return RC(rcWEX, rcBlob, rcConcatenating, rcParam, rcNull);
    if (self->headers != nullptr) return RC(rcWEX, rcBlob, rcConcatenating, rcSelf, rcInconsistent);
    if (other->headers != nullptr) return RC(rcWEX, rcBlob, rcConcatenating, rcParam, rcInvalid);
    // The INT64_MAX test comes first because stop + 1 would overflow there.
    if (self->stop == INT64_MAX || other->start != self->stop + 1)
        return RC(rcWEX, rcBlob, rcConcatenating, rcId, rcOutofrange);
    if (self->data.elem_bits != other->data.elem_bits)
        return RC(rcWEX, rcBlob, rcConcatenating, rcData, rcInvalid);
    uint64_t a_rows = 0, b_rows = 0;
    if (!RowCount(self->start, self->stop, &a_rows) ||
        !RowCount(other->start, other->stop, &b_rows))
        return RC(rcWEX, rcBlob, rcConcatenating, rcId, rcOutofrange);
    // The data may be a view made by BitBufferSub, so self gets a writable buffer before
    // AppendRecord grows it.
    RC rc = BitBufferMakeWritable(&self->data, &self->data);
    if (rc != 0) return rc;
    // Rows without a page map have no elements.
    if (self->pm == nullptr) {
        if ((rc = PageMapNew(&self->pm, 0)) != 0) return rc;
        if ((rc = PageMapAppendRows(self->pm, 0, a_rows, false)) != 0) return rc;
    }
    if (other->pm == nullptr) {
        // Extends self's last record if that is empty too; otherwise a new empty record is
        // started.
        rc = PageMapAppendRows(self->pm, 0, b_rows, PageMapLastRowLength(self->pm) == 0);
    } else {
        PageMapIterator it;
        if ((rc = PageMapIteratorInit(other->pm, &it, 0, 0, true)) != 0) return rc;
        if (it.end_row > 0) {
            do {
                uint32_t rows = PageMapIteratorRepeatCount(&it);
                rc = AppendRecord(self, other, PageMapIteratorFirstElem(&it),
                                  PageMapIteratorRowLength(&it), rows);
                if (rc != 0) return rc;
                // Ends the loop rather than advancing by 0 rows.
                if (rows == 0) break;
            } while (PageMapIteratorAdvance(&it, PageMapIteratorRepeatCount(&it)));
        }
    }
    if (rc != 0) return rc;
    // The range grows only after every record has been added, so an early error return leaves stop
    // unchanged.
    self->stop = other->stop;
    self->no_cache |= other->no_cache;
    return 0;
}

// Returns a new blob that begins at id and also covers the following rows that share its record.
// For an empty row it covers id alone.
RC VBlobSubblob(const VBlob *self, VBlob **out, int64_t id) {
    if (out == nullptr) return RC(rcWEX, rcBlob, rcConverting, rcParam, rcNull);
    *out = nullptr;
    if (self == nullptr) return RC(rcWEX, rcBlob, rcConverting, rcSelf, rcNull);
    if (id < self->start || id > self->stop)
        return RC(rcWEX, rcBlob, rcConverting, rcId, rcOutofrange);
    // Unsigned distance from the first row, free of signed overflow: start -5 and id 3 give index
    // 8. An index past the map's rows leaves length at 0, an empty row.
    uint64_t i = uint64_t(id) - uint64_t(self->start);
    uint32_t first = 0, length = 0, rows = 1;
    if (self->pm != nullptr && PageMapSingleRecordRows(self->pm) != 0) {
        // One record for every row, however many row ids the blob spans.
        length = PageMapFindRow(self->pm, 0, &first);
        uint64_t left = uint64_t(self->stop) - uint64_t(id);
        rows = uint32_t(left >= UINT32_MAX ? UINT32_MAX : left + 1);
    } else if (self->pm != nullptr && i < self->pm->row_count) {
        length = PageMapFindRow(self->pm, uint32_t(i), &first);
        PageMapIterator it;
        RC rc = PageMapIteratorInit(self->pm, &it, uint32_t(i), 0, true);
        if (rc != 0) return rc;
        rows = PageMapIteratorRepeatCount(&it);
        if (rows == 0) rows = 1;
    }
    BitBuffer sub{};
    RC rc = BitBufferSub(&self->data, &sub, first, length);
    // A blob without a data block still yields a result: an empty buffer that keeps the element
    // size.
    if (rc != 0 && self->data.block == nullptr)
        rc = 0, sub = BitBuffer{nullptr, nullptr, self->data.elem_bits, 0, 0};
    if (rc != 0) return rc;
    // The rows that share the record, up to the blob's end, without
    // overflowing at the largest row id.
    int64_t stop = id;
    if (length > 0) {
        uint64_t left = uint64_t(self->stop) - uint64_t(id);
        // With id 10 and 5 sharing rows, stop is 14, or 12 if the blob ends at 12.
        stop = int64_t(uint64_t(id) + (uint64_t(rows) - 1 < left ? uint64_t(rows) - 1 : left));
    }
    rc = VBlobCreateFromData(out, id, stop, &sub, self->byte_order);
    // The new blob made its own sub-buffer from this one, so the local one is released on success
    // and failure alike.
    BitBufferWhack(&sub);
    return rc;
}

bool VBlobIsOneRepeatedRow(const VBlob *self) {
    uint64_t rows = 0;
    if (self == nullptr || self->pm == nullptr || !RowCount(self->start, self->stop, &rows))
        return false;
    // A map counts at most 2^32 - 1 rows: a record of that many covers any span.
    uint64_t shared = PageMapSingleRecordRows(self->pm);
    return shared == rows || (shared == UINT32_MAX && rows >= UINT32_MAX);
}

// Returns 0 when the map has more than one length, and also when the single length is itself 0.
uint32_t VBlobFixedRowLength(const VBlob *self) {
    return self != nullptr && self->pm != nullptr && self->pm->leng_recs == 1 ? self->pm->length[0]
                                                                              : 0;
}

void VBlobBitCopy(void *dst, uint64_t dst_bit_offset, const void *src, uint64_t src_bit_offset,
                  uint64_t bits) {
    BitCopy(dst, dst_bit_offset, src, src_bit_offset, bits);
}

// Compares like memcmp, but over bits: the sign comes from the first 16-bit chunk that differs,
// most significant bit first. Twenty bits are compared as 16 and then 4. Chunks lie in 0 to 65535,
// so the int difference cannot overflow.
int VBlobBitCompare(const void *a, uint64_t a_bit_offset, const void *b, uint64_t b_bit_offset,
                    uint64_t bits) {
    const auto *pa = static_cast<const uint8_t *>(a);
    const auto *pb = static_cast<const uint8_t *>(b);
    for (uint64_t done = 0; done < bits; done += 16) {
        uint32_t n = bits - done < 16 ? uint32_t(bits - done) : 16;
        int diff =
            int(Bits16(pa, a_bit_offset + done, n)) - int(Bits16(pb, b_bit_offset + done, n));
        if (diff != 0) return diff;
    }
    return 0;
}
