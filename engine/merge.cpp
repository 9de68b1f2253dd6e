// wex:merge packs the blobs of several columns over the same rows into one
// blob, indexed by a header frame; wex:split takes one back out, from that
// layout or from the older one that lists its parts with legacy varints.
//
// Merged blob: one header frame (format 0, version 1) with the arguments
//   N; M (distinct page maps); N map indexes; M page-map sizes (bytes);
//   N header-chain sizes (bytes, 0 for none); N data sizes (bits)
// and 8-bit data: the M page maps, the header chains, then each blob's data
// bytes, one part directly after the other.
//
// Older layout (no header chain), bytes:
//   n (legacy varint, 8-bit field, not 0); n entry sizes L (32-bit fields);
//   then per entry: u8 unused bits of the last data byte, u8 byte order,
//   row length (16-bit field), first row id (64-bit), row span (32-bit),
//   a NUL-ended name, then L data bytes.
#include <cstring>

#include "engine/builtins.h"
#include "runtime/memory.h"

namespace {

constexpr RC kNoMemory = RC(rcWEX, rcBlob, rcConstructing, rcMemory, rcExhausted);
// kShort reports a part that runs past the end of the data, kInvalid a malformed value, and
// kBadParam inputs over different rows or an index with no entry.
constexpr RC kShort = RC(rcWEX, rcBlob, rcConstructing, rcData, rcInsufficient);
constexpr RC kInvalid = RC(rcWEX, rcBlob, rcConstructing, rcData, rcInvalid);
constexpr RC kBadParam = RC(rcWEX, rcBlob, rcConstructing, rcParam, rcInvalid);

uint64_t DataBits(const VBlob *b) {
    return b->data.elem_bits * b->data.elem_count;
}

// Collects the distinct page maps, then appends all parts to one byte buffer while adding each
// part's size to the header frame. The frame is positional: SplitMerged reads the arguments back
// in exactly this order, so both must change together. It holds 2 + 3N + M arguments, which is 13
// for three inputs sharing two maps.
RC MergeFn(void *, const VFunctionInfo *, int64_t, VBlob **out, uint32_t argc,
           const VBlob *argv[]) {
    *out = nullptr;
    if (argc == 0) return RC(rcWEX, rcBlob, rcConstructing, rcParam, rcInsufficient);
    for (uint32_t i = 0; i < argc; ++i) {
        if (argv[i] == nullptr) return RC(rcWEX, rcBlob, rcConstructing, rcParam, rcNull);
        // The merged blob has a single row range, taken from the first input, so each other input
        // must cover the same rows.
        if (argv[i]->start != argv[0]->start || argv[i]->stop != argv[0]->stop) return kBadParam;
    }
    // The distinct page maps, in the order of first use.
    const PageMap *local[16];
    uint32_t index_local[16];
    const PageMap **maps = local;
    uint32_t *index = index_local;
    // Up to 16 inputs use the stack arrays. There are never more distinct maps than inputs, so
    // argc entries are enough for both arrays.
    if (argc > 16) {
        maps = static_cast<const PageMap **>(MemAllocZero(argc, sizeof *maps));
        index = static_cast<uint32_t *>(MemAllocZero(argc, sizeof *index));
        if (maps == nullptr || index == nullptr) {
            MemFree(maps);
            MemFree(index);
            return RC(rcWEX, rcFunction, rcExecuting, rcMemory, rcExhausted);
        }
    }
    // Maps are matched by pointer, not by content: equal maps held as separate objects are stored
    // twice. Inputs with maps A, A, C give m = 2 and indexes 0, 0, 1. A null map takes a slot like
    // the others and is recorded with size 0.
    uint32_t m = 0;
    for (uint32_t i = 0; i < argc; ++i) {
        uint32_t j = 0;
        while (j < m && maps[j] != argv[i]->pm) ++j;
        if (j == m) maps[m++] = argv[i]->pm;
        index[i] = j;
    }
    VBlobHeaders *chain = nullptr;
    VBlobHeader *writer = nullptr;
    BitBuffer data{};
    RC rc = VBlobHeadersMake(&chain);
    if (rc == 0) {
        writer = VBlobHeaderMakeWriter(chain);
        if (writer == nullptr) rc = RC(rcWEX, rcFunction, rcExecuting, rcMemory, rcExhausted);
    }
    if (rc == 0) rc = BitBufferMake(&data, 8, 0);
    if (rc == 0) {
        VBlobHeaderSetFormat(writer, 0);
        VBlobHeaderSetVersion(writer, 1);
        rc = VBlobHeaderAddArg(writer, argc);
    }
    if (rc == 0) rc = VBlobHeaderAddArg(writer, m);
    for (uint32_t i = 0; i < argc && rc == 0; ++i) rc = VBlobHeaderAddArg(writer, index[i]);
    // pos is the byte offset where the next part starts. Parts are not padded or marked, so the
    // recorded sizes are the only way to find them again.
    uint64_t pos = 0;
    for (uint32_t j = 0; j < m && rc == 0; ++j) {
        uint64_t size = 0;
        if (maps[j] != nullptr) rc = PageMapSerialize(maps[j], &data, pos, &size);
        if (rc == 0) rc = VBlobHeaderAddArg(writer, int64_t(size));
        pos += size;
    }
    for (uint32_t i = 0; i < argc && rc == 0; ++i) {
        uint64_t size = 0;
        if (argv[i]->headers != nullptr)
            rc = VBlobHeadersSerialize(argv[i]->headers, &data, pos, &size);
        if (rc == 0) rc = VBlobHeaderAddArg(writer, int64_t(size));
        pos += size;
    }
    for (uint32_t i = 0; i < argc && rc == 0; ++i) {
        uint64_t bits = DataBits(argv[i]);
        // Data sizes are recorded in 32 bits.
        if (bits > UINT32_MAX) {
            rc = RC(rcWEX, rcBlob, rcConstructing, rcData, rcExcessive);
            break;
        }
        if ((rc = VBlobHeaderAddArg(writer, int64_t(bits))) != 0) break;
        // The frame keeps the exact bit count while the data takes whole bytes: 12 bits are
        // recorded as 12 and fill 2 bytes.
        uint64_t bytes = (bits + 7) / 8;
        if ((rc = BitBufferResize(&data, pos + bytes)) != 0) break;
        if (bytes > 0) {
            // Each part starts on a byte boundary. Data that begins inside a byte has to be
            // shifted to bit 0, which a plain byte copy cannot do.
            if (argv[i]->data.bit_offset == 0)
                std::memcpy(data.base + pos, argv[i]->data.base, bytes);
            else
                VBlobBitCopy(data.base + pos, 0, argv[i]->data.base, argv[i]->data.bit_offset,
                             bits);
        }
        pos += bytes;
    }
    // Elements are 8 bits wide here, so the element count is the total byte length.
    if (rc == 0) data.elem_count = pos;
    VBlobHeaderRelease(writer);
    if (maps != local) MemFree(maps);
    if (index != index_local) MemFree(index);
    VBlob *blob = nullptr;
    if (rc == 0 && VBlobNew(&blob, argv[0]->start, argv[0]->stop, "merge") != 0) rc = kNoMemory;
    // The blob gets its own view of the buffer, so data can be whacked next whether or not the
    // merge succeeded.
    if (rc == 0) rc = BitBufferSub(&data, &blob->data, 0, UINT64_MAX);
    BitBufferWhack(&data);
    // The chain is attached to the blob only on success, so until then it has to be released
    // separately.
    if (rc != 0) {
        VBlobRelease(blob);
        VBlobHeadersRelease(chain);
        return rc;
    }
    blob->headers = chain;
    blob->byte_order = vboLittleEndian;
    *out = blob;
    return 0;
}

// Reads one argument of the index frame as a count bounded by limit.
RC NextArg(VBlobHeader *r, int64_t *v) {
    // The value comes back unchecked and may be negative; the callers test the range of what they
    // use.
    return VBlobHeaderNextArg(r, v);
}

// The blob's data as whole bytes from a byte boundary.
struct Bytes {
    // Holds the 8-bit view for as long as the parts are read through its base pointer, and drops
    // it on each return path.
    BitBuffer view{};
    ~Bytes() { BitBufferWhack(&view); }
    RC Init(const VBlob *in) {
        RC rc = BitBufferCast(&in->data, &view, 8, true);
        // The parts are addressed through a plain byte pointer, which cannot express a start
        // inside a byte. An empty view has nothing to read, so its offset does not matter.
        if (rc == 0 && view.elem_count > 0 && view.bit_offset != 0) rc = kInvalid;
        return rc;
    }
    // count bits at byte pos, as elements of e bits.
    RC Cut(uint64_t pos, uint64_t bits, uint64_t e, BitBuffer *out) const {
        BitBuffer part{};
        RC rc = BitBufferSub(&view, &part, pos, (bits + 7) / 8);
        if (rc == 0) {
            // Relabelling the bytes as single bits lets the exact count drop the unused bits of
            // the last byte before the final cast. For 12 bits, 2 bytes are cut and counted as 12
            // bits; with e = 4 that gives 3 elements, while e = 8 is refused by the cast.
            part.elem_bits = 1;
            part.elem_count = bits;
            rc = BitBufferCast(&part, out, e, false);
        }
        BitBufferWhack(&part);
        return rc;
    }
};

// Walks the frame's arguments and the data in step: maps, header chains, then data. Sizes of
// unwanted parts still have to be read, because they move both the argument reader and pos. The
// deserialized maps are kept on the input blob for later splits.
RC SplitMerged(const VBlob *in, uint32_t i, uint64_t e, VBlob **out) {
    VBlobHeader *r = VBlobHeaderMakeReader(in->headers);
    if (r == nullptr) return kNoMemory;
    struct Release {
        VBlobHeader *r;
        ~Release() { VBlobHeaderRelease(r); }
    } release{r};
    if (VBlobHeaderVersion(r) != 1) return RC(rcWEX, rcBlob, rcConstructing, rcData, rcBadVersion);
    Bytes bytes;
    RC rc = bytes.Init(in);
    if (rc != 0) return rc;
    const uint64_t end = bytes.view.elem_count;
    const uint8_t *base = bytes.view.base;
    int64_t n = 0, m = 0, v = 0, j = -1;
    rc = NextArg(r, &n);
    if (rc != 0) return rc;
    // An index with no matching input is the caller's error, not bad data, hence kBadParam.
    if (n <= 0 || uint64_t(i) >= uint64_t(n)) return kBadParam;
    if ((rc = NextArg(r, &m)) != 0) return rc;
    // Each distinct map is used by at least one input, so there cannot be more maps than inputs.
    if (m < 0 || m > n) return kInvalid;
    // All n indexes are read to bring the reader to the map sizes; just the one for input i is
    // kept.
    for (int64_t k = 0; k < n; ++k) {
        if ((rc = NextArg(r, &v)) != 0) return rc;
        if (k == int64_t(i)) j = v;
    }
    if (j < 0 || j >= m) return kInvalid;
    // Every part must lie inside the merged data.
    uint64_t pos = 0;
    // Moves past a part after checking it. pos never exceeds end, so end - pos cannot wrap, and
    // comparing against it avoids an overflow that pos + size could have.
    auto take = [&](int64_t size) -> RC {
        if (size < 0 || uint64_t(size) > end - pos) return kShort;
        pos += uint64_t(size);
        return 0;
    };
    VBlob *self = const_cast<VBlob *>(in);
    // The first split of a blob fills spmc and later splits reuse it, so their results share page
    // map objects. With the cache present, the maps are only stepped over.
    bool fill = self->spmc == nullptr;
    VBlobPageMapArray *arr = self->spmc;
    if (fill) {
        arr = static_cast<VBlobPageMapArray *>(MemAllocZero(1, sizeof *arr));
        if (arr == nullptr) return kNoMemory;
        arr->maps =
            m > 0 ? static_cast<PageMap **>(MemAllocZero(size_t(m), sizeof(PageMap *))) : nullptr;
        if (m > 0 && arr->maps == nullptr) {
            MemFree(arr);
            return kNoMemory;
        }
    } else if (int64_t(arr->count) != m) {
        return kInvalid;
    }
    // Undoes a cache this call was filling. count covers just the slots already completed, so a
    // failure at map k releases maps 0 to k - 1. A cache found on the blob is left alone.
    auto drop = [&]() {
        if (!fill) return;
        for (uint32_t k = 0; k < arr->count; ++k) PageMapRelease(arr->maps[k]);
        MemFree(arr->maps);
        MemFree(arr);
    };
    uint64_t rows = uint64_t(in->stop) - uint64_t(in->start) + 1;
    for (int64_t k = 0; k < m; ++k) {
        uint64_t at = pos;
        if ((rc = NextArg(r, &v)) != 0 || (rc = take(v)) != 0) {
            drop();
            return rc;
        }
        if (fill) {
            // A size of 0 stands for an input without a page map, and its slot stays null.
            rc = v > 0 ? PageMapDeserialize(&arr->maps[k], base + at, uint64_t(v), rows) : 0;
            if (rc != 0) {
                drop();
                return rc;
            }
            arr->count = uint32_t(k + 1);
        }
    }
    // Attached only once all maps are read, so a partly filled cache is never seen. Errors after
    // this point leave the cache in place.
    if (fill) self->spmc = arr;
    VBlobHeaders *headers = nullptr;
    for (int64_t k = 0; k < n && rc == 0; ++k) {
        uint64_t at = pos;
        if ((rc = NextArg(r, &v)) == 0) rc = take(v);
        if (rc == 0 && k == int64_t(i) && v > 0)
            rc = VBlobHeadersDeserialize(&headers, base + at, uint64_t(v));
    }
    int64_t d = 0;
    // Stops at input i, since later sizes are not needed. Earlier data sizes are in bits and are
    // rounded up to bytes one by one, as the merge laid them out: two inputs of 12 bits put the
    // third at byte 4, not byte 3.
    for (int64_t k = 0; k <= int64_t(i) && rc == 0; ++k) {
        if ((rc = NextArg(r, &v)) != 0) break;
        if (v < 0 || v > int64_t(UINT32_MAX))
            rc = kInvalid;
        else if (k < int64_t(i))
            rc = take((v + 7) / 8);
        else
            d = v;
    }
    if (rc == 0 && uint64_t((d + 7) / 8) > end - pos) rc = kShort;
    VBlob *blob = nullptr;
    if (rc == 0) rc = VBlobNew(&blob, in->start, in->stop, "split");
    if (rc == 0) rc = bytes.Cut(pos, uint64_t(d), e, &blob->data);
    if (rc != 0) {
        VBlobRelease(blob);
        VBlobHeadersRelease(headers);
        return rc;
    }
    blob->pm = self->spmc->maps[j];
    // The cache keeps its own reference, so the new blob needs another one.
    PageMapAddRef(blob->pm);
    blob->headers = headers;
    blob->byte_order = vboNative;
    *out = blob;
    return 0;
}

RC SplitLegacy(const VBlob *in, uint32_t i, uint64_t e, VBlob **out) {
    Bytes bytes;
    RC rc = bytes.Init(in);
    if (rc != 0) return rc;
    const uint64_t size = bytes.view.elem_count;
    const uint8_t *p = bytes.view.base, *end = p + size;
    if (size == 0) return kShort;
    int64_t n = 0;
    if ((rc = WEXLegacyVarintDecode(&n, &p, end, 8)) != 0) return rc;
    if (n <= 0) return kBadParam;
    // The sizes are read once to find the entries, then again one per entry.
    const uint8_t *sizes = p;
    for (int64_t k = 0; k < n; ++k) {
        int64_t ignored = 0;
        if ((rc = WEXLegacyVarintDecode(&ignored, &p, end, 32)) != 0) return rc;
    }
    for (int64_t k = 0; k < n; ++k) {
        int64_t L = 0;
        if ((rc = WEXLegacyVarintDecode(&L, &sizes, end, 32)) != 0) return rc;
        if (end - p < 2) return kShort;
        uint8_t unused = p[0], order = p[1];
        p += 2;
        int64_t row_len = 0, first = 0, span = 0;
        if ((rc = WEXLegacyVarintDecode(&row_len, &p, end, 16)) != 0) return rc;
        if ((rc = WEXLegacyVarintDecode(&first, &p, end, 64)) != 0) return rc;
        if ((rc = WEXLegacyVarintDecode(&span, &p, end, 32)) != 0) return rc;
        // L has to be strictly less than what is left, because the name's NUL takes at least one
        // byte besides the data. This also keeps the search below inside the blob.
        if (L < 0 || uint64_t(L) >= uint64_t(end - p)) return kShort;
        // The name and its NUL must fit in the first L bytes searched: with L = 2, "a" and its NUL
        // just fit.
        const auto *nul = static_cast<const uint8_t *>(std::memchr(p, 0, size_t(L)));
        if (nul == nullptr) return kInvalid;
        const uint8_t *data = nul + 1;
        // The data's L bytes lie inside the blob too.
        if (uint64_t(L) > uint64_t(end - data)) return kShort;
        if (k != int64_t(i)) {
            p = data + L;
            continue;
        }
        // Only the last byte can be partly unused, so 8 or more is malformed.
        if (unused > 7 || uint64_t(L) * 8 < unused) return kInvalid;
        uint64_t bits = uint64_t(L) * 8 - unused;
        if (e == 0 || bits % e != 0) return kInvalid;
        if (span < 0 || row_len < 0) return kInvalid;
        // span is the row count less one: first 20 and span 1 give rows 20 to 21. The test comes
        // before the sum, which could otherwise overflow.
        if (first > INT64_MAX - span) return kInvalid;
        VBlob *blob = nullptr;
        if ((rc = VBlobNew(&blob, first, first + span, "split")) != 0) return rc;
        rc = bytes.Cut(uint64_t(data - bytes.view.base), bits, e, &blob->data);
        // A 32-bit field may take 5 varint bytes, which carry 34 bits, so span + 1 is not sure to
        // fit the 32-bit row count without this test.
        if (rc == 0 && uint64_t(span) >= UINT32_MAX) rc = kInvalid;
        if (rc == 0)
            rc = PageMapNewFixedRowLength(&blob->pm, uint32_t(span + 1), uint64_t(row_len));
        if (rc != 0) {
            VBlobRelease(blob);
            return rc;
        }
        blob->byte_order = order;
        *out = blob;
        return 0;
    }
    return kBadParam;
}

RC SplitFn(void *self, const VFunctionInfo *info, int64_t, VBlob **out, uint32_t argc,
           const VBlob *argv[]) {
    *out = nullptr;
    if (argc < 1 || argv[0] == nullptr) return RC(rcWEX, rcBlob, rcConstructing, rcParam, rcNull);
    uint32_t i = *static_cast<const uint32_t *>(self);
    uint64_t e = VTypeDescriptorBits(&info->desc);
    // A header chain is what tells the layouts apart; the older one has none. The element size
    // comes from the declared result type, not from the blob.
    if (argv[0]->headers != nullptr) return SplitMerged(argv[0], i, e, out);
    return SplitLegacy(argv[0], i, e, out);
}

void FreeSelf(void *self) {
    MemFree(self);
}

}  // namespace

// Takes 7 bits per byte, highest first, until a byte with its top bit set; that last byte carries
// the sign in 0x40 and 6 value bits. So 0xC5 is -5, and 0x01 0x80 is 1 << 6 = 64. On failure the
// cursor stays put and *value is 0.
RC WEXLegacyVarintDecode(int64_t *value, const uint8_t **cursor, const uint8_t *end,
                         uint32_t field_bits) {
    *value = 0;
    // field_bits bounds the number of bytes, not the value: an 8-bit field may take 2 bytes, or 13
    // bits, so values up to 8191 pass and callers check the range.
    const uint32_t max_bytes = field_bits <= 8    ? 2
                               : field_bits <= 16 ? 3
                               : field_bits <= 32 ? 5
                                                  : 10;
    const uint8_t *p = *cursor;
    uint64_t v = 0;
    for (uint32_t k = 0;; ++k) {
        if (k == max_bytes) return kInvalid;
        if (p >= end) return kShort;
        uint8_t b = *p++;
        if (b & 0x80) {
            v = (v << 6) | (b & 0x3F);
            *value = (b & 0x40) ? -int64_t(v) : int64_t(v);
            *cursor = p;
            return 0;
        }
        v = (v << 7) | b;
    }
}

RC WEXMergeFactory(const void *, const VFactoryInfo *, VFunctionDescriptor *rslt,
                   const VFactoryParams *, const VFunctionParams *) {
    rslt->variant = vftBlobN;
    rslt->function.blob_n = MergeFn;
    return 0;
}

RC WEXSplitFactory(const void *, const VFactoryInfo *, VFunctionDescriptor *rslt,
                   const VFactoryParams *cp, const VFunctionParams *) {
    if (cp == nullptr || cp->argc < 1 || cp->argv[0].count < 1 || cp->argv[0].data == nullptr)
        return RC(rcWEX, rcFunction, rcConstructing, rcParam, rcInsufficient);
    auto *self = static_cast<uint32_t *>(MemAlloc(sizeof(uint32_t)));
    if (self == nullptr) return RC(rcWEX, rcFunction, rcConstructing, rcMemory, rcExhausted);
    // The index is copied so that the function does not depend on the factory parameters staying
    // alive; FreeSelf frees the copy.
    std::memcpy(self, cp->argv[0].data, sizeof *self);
    rslt->self = self;
    rslt->whack = FreeSelf;
    rslt->variant = vftBlobN;
    rslt->function.blob_n = SplitFn;
    return 0;
}
