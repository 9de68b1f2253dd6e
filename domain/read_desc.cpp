// Read layouts of a spot and its packed descriptors.
#include "domain/read_desc.h"

#include <climits>
#include <cstring>

#include "db/metadata.h"
#include "domain/read_desc_table.h"
#include "domain/spot_name.h"
#include "engine/cursor.h"
#include "engine/table.h"
#include "engine/transform_protocol.h"
#include "runtime/byte_order.h"
#include "runtime/memory.h"
#include "runtime/text.h"
#include "search/approx_search.h"

// ---- rows ----

ZAVRow ZAVRowOf(const VRowArg &arg) {
    ZAVRow row{};
    row.elem_bits = arg.elem_bits;
    row.len = arg.row_len;
    row.base = static_cast<const uint8_t *>(arg.base);
    // A null base turns into an empty row, so the callers' length checks also cover missing data.
    // Otherwise base moves to the first element, with the offset counted in bits: first_elem 3 of
    // 32-bit elements is byte 12.
    if (row.base != nullptr)
        row.base += arg.first_elem * arg.elem_bits / 8;
    else
        row.len = 0;
    return row;
}

// The element is copied out with memcpy because base need not be aligned for its width. The index
// is not checked here, so the caller compares it with row.len first.
uint64_t ZAVRowAt(const ZAVRow &row, uint64_t i) {
    const uint8_t *p = row.base + i * (row.elem_bits / 8);
    switch (row.elem_bits) {
    case 8:
        return p[0];
    case 16: {
        uint16_t v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }
    case 32: {
        uint32_t v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }
    default: {
        uint64_t v = 0;
        // Widths other than 8, 16 and 32 end up here. One below 64, such as 24, gives 0 rather
        // than a read past the element.
        if (row.elem_bits >= 64) std::memcpy(&v, p, sizeof v);
        return v;
    }
    }
}

// ---- table services ----

namespace {

RC EngineMetadata(const VTable *table, const KMetadata **meta) {
    return VTableOpenMetadataRead(table, meta);
}
// Through the table, so that a text index learns the table's last row.
RC EngineIndex(const VTable *table, const KIndex **idx, const char *name, size_t size) {
    // Cleared before the size check, so a refused name leaves no stale pointer with the caller.
    if (idx != nullptr) *idx = nullptr;
    // The name carries no NUL and goes out through "%.*s", whose precision is an int; a size above
    // INT_MAX could not be passed.
    if (size > size_t(INT_MAX)) return RC(rcZAV, rcIndex, rcOpening, rcName, rcExcessive);
    return VTableOpenIndexRead(table, idx, "%.*s", int(size), name);
}
RC EngineParam(const VCursor *cursor, const char *name, const BitBuffer **value) {
    return VCursorFindParam(cursor, name, value);
}

// Initialised by position, so the order must follow the fields of ZAVTableServices: metadata,
// index, parameter.
constexpr ZAVTableServices kEngineServices{EngineMetadata, EngineIndex, EngineParam};
const ZAVTableServices *g_services = &kEngineServices;

}  // namespace

const ZAVTableServices *ZAVTableServicesGet() {
    return g_services;
}
// The pointer itself is kept, not a copy of the record, so a replacement must live as long as it
// is installed.
void ZAVTableServicesSet(const ZAVTableServices *services) {
    g_services = services != nullptr ? services : &kEngineServices;
}

// ---- kernels ----

RC ZAVBioStart(const ZAVRow &starts, const ZAVRow &types, int32_t *start) {
    *start = 0;
    for (uint64_t i = 0; i < types.len; ++i) {
        // Bit 0 alone marks a biological read: type 2 is passed over, type 3 is taken.
        if ((ZAVRowAt(types, i) & 1) == 0) continue;
        // starts has to reach just as far as the first biological read. Types {0, 1, 1} with
        // starts {0, 4} still give 4, while starts {0} is a short row.
        if (i >= starts.len) return kZAVShortRow;
        *start = static_cast<int32_t>(static_cast<uint32_t>(ZAVRowAt(starts, i)));
        return 0;
    }
    // Reached for an empty types row as well; *start is 0 by then.
    return RC(rcZAV, rcFunction, rcSearching, rcData, rcNotFound);
}

namespace {

constexpr RC kKeyTooLong = RC(rcZAV, rcFunction, rcExecuting, rcData, rcCorrupt);

}  // namespace

// Splits the spot at the key: 100 bases with a key of 4 give {0, 0, 4} and {1, 4, 96}. The length
// test comes before the subtraction, which would wrap around for a key longer than the spot; in
// that case out stays zeroed.
RC ZAV454KeyReads(uint64_t spot_len, uint64_t key_len, ZAVDynRead out[2]) {
    std::memset(out, 0, 2 * sizeof *out);
    if (key_len > spot_len) return kKeyTooLong;
    out[0] = {0, 0, uint32_t(key_len)};
    out[1] = {1, uint32_t(key_len), uint32_t(spot_len - key_len)};
    return 0;
}

// Must run before any other use: the null search it leaves is what makes the first lookup build
// one. On a struct that still holds a search it would overwrite the pointer without releasing it.
void ZAV454LinkerSearchInit(ZAV454LinkerSearch *self, int32_t max_distance) {
    std::memset(self, 0, sizeof *self);
    self->max_distance = max_distance;
}

// Leaves the struct ready for another search, with max_distance kept. LinkerSearchFor relies on
// that when the linker changes.
void ZAV454LinkerSearchFini(ZAV454LinkerSearch *self) {
    ApproxSearchWhack(self->search);
    self->search = nullptr;
    self->linker_len = 0;
}

namespace {

// The search for linker: the one kept when the text is the same, else a new
// one, trying the matcher kinds from the fastest down.
RC LinkerSearchFor(ZAV454LinkerSearch *self, const char *linker, uint64_t linker_len) {
    // The limit counts the NUL, so a linker of 4095 bytes passes and one of 4096 is refused. This
    // happens before the kept search is touched.
    if (linker_len >= kZAVLinkerMax) return RC(rcZAV, rcFunction, rcExecuting, rcData, rcExcessive);
    char text[kZAVLinkerMax];
    size_t n = Utf8Copy(text, sizeof text, linker, linker_len);
    // The index is held inside the buffer even if the copy reports a length that fills it.
    text[n < sizeof text ? n : sizeof text - 1] = 0;
    if (self->search != nullptr && self->linker_len == n && std::memcmp(self->linker, text, n) == 0)
        return 0;
    // The old search goes before the new one is made. If no matcher can be built, the struct is
    // left with a null search and length 0, and the next call starts again instead of using a
    // search for another text.
    ZAV454LinkerSearchFini(self);
    ApproxSearch *search = nullptr;
    // Each further kind is tried when the one before could not be made for this text; the error
    // returned is that of the last attempt.
    RC rc = ApproxSearchMake(&search, 0x64E, text);
    if (rc != 0) rc = ApproxSearchMake(&search, 0x68E, text);
    if (rc != 0) rc = ApproxSearchMake(&search, 0x61E, text);
    if (rc != 0) return rc;
    // The text is recorded once a search exists, so linker and search change together. The extra
    // byte is the NUL.
    std::memcpy(self->linker, text, n + 1);
    self->linker_len = n;
    self->search = search;
    return 0;
}

}  // namespace

// Cuts the spot into key, biological read, linker, biological read. The search sees the bases
// behind the key, so a match position counts from key_len and is shifted by k in the results.
RC ZAV454LinkerReads(ZAV454LinkerSearch *self, const uint8_t *bases, uint64_t spot_len,
                     uint64_t key_len, const char *linker, uint64_t linker_len, ZAVDynRead out[4]) {
    std::memset(out, 0, 4 * sizeof *out);
    if (key_len > spot_len) return kKeyTooLong;
    RC rc = LinkerSearchFor(self, linker, linker_len);
    if (rc != 0) return rc;
    const uint64_t text_len = spot_len - key_len;
    // The matcher takes its text length as int32_t, so a longer remainder is refused before the
    // cast below.
    if (text_len > INT32_MAX) return RC(rcZAV, rcFunction, rcExecuting, rcData, rcExcessive);
    const uint32_t k = uint32_t(key_len), s = uint32_t(spot_len);
    ApproxSearchMatch m{};
    bool found =
        text_len > 0 && ApproxSearchFindBest(self->search, self->max_distance,
                                             reinterpret_cast<const char *>(bases) + key_len,
                                             int32_t(text_len), &m);
    out[0] = {0, 0, k};
    // A match is used if it lies wholly inside the searched text; the sum is made in 64 bits so
    // that it cannot wrap. Any other answer is treated like no match.
    if (found && m.position >= 0 && m.length >= 0 &&
        uint64_t(m.position) + uint64_t(m.length) <= text_len) {
        const uint32_t p = uint32_t(m.position), l = uint32_t(m.length);
        // With 100 bases, a key of 4 and a match at 30 of length 44, the reads are {1, 4, 30}, {0,
        // 34, 44} and {1, 78, 22}, which end exactly at 100.
        out[1] = {1, k, p};
        out[2] = {0, k + p, l};
        out[3] = {1, k + p + l, s - k - p - l};
    } else {
        // Without a linker the first biological read takes the whole remainder and the other two
        // are empty at the spot's end. The result keeps four reads: {1, 4, 96}, {0, 100, 0}, {1,
        // 100, 0} for 100 bases and a key of 4.
        out[1] = {1, k, s - k};
        out[2] = {0, s, 0};
        out[3] = {1, s, 0};
    }
    return 0;
}

RC ZAVMakeSpotDesc(const ZAVRow rows[6], uint8_t out[kZAVSpotDescBytes]) {
    std::memset(out, 0, kZAVSpotDescBytes);
    // The six rows are checked before any element is read, so a failure leaves out zeroed and not
    // half filled.
    for (int i = 0; i < 6; ++i)
        if (rows[i].len == 0) return kZAVShortRow;
    // The 16-bit fields keep the low bits of wider values: a spot length of 0x10203 is stored as
    // 0x0203.
    StoreLE16(out + 0, uint16_t(ZAVRowAt(rows[0], 0)));
    StoreLE16(out + 2, uint16_t(ZAVRowAt(rows[1], 0)));
    StoreLE16(out + 4, uint16_t(ZAVRowAt(rows[2], 0)));
    // The trim end is added in 64 bits and then cut to 16: start 4 and length 96 store 100.
    StoreLE16(out + 6, uint16_t(ZAVRowAt(rows[3], 0) + ZAVRowAt(rows[4], 0)));
    out[8] = uint8_t(ZAVRowAt(rows[5], 0));
    return 0;
}

// Gives the count that ZAVMakeReadDesc needs and proves its per-read rows long enough. The count
// is cut to 8 bits, so it is at most 255, the size of the buffer in ReadDescRow. Rows 4 and 6 go
// unchecked because they are not read, and row 8 because labels are cut to what it holds.
RC ZAVReadDescCount(const ZAVRow rows[9], uint32_t *n) {
    *n = 0;
    if (rows[0].len == 0) return kZAVShortRow;
    *n = uint8_t(ZAVRowAt(rows[0], 0));
    // Starts, lengths, types, keys and label lengths are read per read.
    for (int i : {1, 2, 3, 5, 7})
        if (rows[i].len < *n) return kZAVShortRow;
    return 0;
}

// Needs an n that ZAVReadDescCount has accepted for the same rows, since no per-read row is
// checked again here.
RC ZAVMakeReadDesc(const ZAVRow rows[9], uint8_t *out, uint32_t n) {
    std::memset(out, 0, size_t(n) * kZAVReadDescBytes);
    const char *labels = reinterpret_cast<const char *>(rows[8].base);
    // Labels are taken end to end from row 8 by their lengths alone. Lengths {7, 80, 9} over 91
    // bytes begin at 0, 7 and 87, and the last is cut to the 4 bytes left.
    uint64_t offset = 0, remaining = rows[8].len;
    for (uint32_t i = 0; i < n; ++i) {
        uint8_t *d = out + size_t(i) * kZAVReadDescBytes;
        StoreLE16(d + 0, uint16_t(ZAVRowAt(rows[1], i)));
        StoreLE16(d + 2, uint16_t(ZAVRowAt(rows[2], i)));
        d[4] = uint8_t(ZAVRowAt(rows[3], i) & 1);
        d[5] = uint8_t(ZAVRowAt(rows[5], i));
        uint64_t len = ZAVRowAt(rows[7], i);
        if (len > remaining) len = remaining;
        // An empty label is skipped, so labels is not used when row 8 has no data.
        if (len > 0)
            Utf8Copy(reinterpret_cast<char *>(d + 6), kZAVReadDescLabel, labels + offset, len);
        // Advances by the label's length in the row, not by the 74 bytes the field can hold;
        // otherwise the label after a long one would begin too early.
        offset += len;
        remaining -= len;
    }
    return 0;
}

// ---- READ_n ----

namespace {

constexpr RC kReadnCorrupt = RC(rcZAV, rcTable, rcOpening, rcMetadata, rcCorrupt);

}  // namespace

RC ZAVReadnParse(const char *text, size_t size, ZAVReadSeg *rec) {
    *rec = ZAVReadSeg{};
    // The text comes with a size and no NUL, so each search below is bounded by end or by a bar
    // already found.
    const char *end = text + size;
    const char *bar1 = static_cast<const char *>(std::memchr(text, '|', size));
    if (bar1 == nullptr) return kReadnCorrupt;
    const char *bar2 =
        static_cast<const char *>(std::memchr(bar1 + 1, '|', size_t(end - bar1 - 1)));
    if (bar2 == nullptr) return kReadnCorrupt;
    // The first bar was found, so text has at least one byte to look at. Just that first character
    // decides the type.
    if (bar1 == text || (text[0] != 'B' && text[0] != 'T')) return kReadnCorrupt;
    rec->type = text[0] == 'B' ? 1 : 0;
    // The label is looked for before the first bar and ends at a second colon or at the bar:
    // "T:Link:er|44|x|y" has a label of 4.
    const char *colon = static_cast<const char *>(std::memchr(text, ':', size_t(bar1 - text)));
    if (colon != nullptr) {
        const char *label = colon + 1;
        const char *stop = static_cast<const char *>(std::memchr(label, ':', size_t(bar1 - label)));
        rec->label_len = uint32_t((stop != nullptr ? stop : bar1) - label);
    }
    // The number saturates rather than wraps: 99999999999 gives 2147483647.
    rec->len = uint32_t(ZAVSaturatedAtoi(bar1 + 1, bar2, nullptr));
    return 0;
}

// Loading stops at the first node that is absent, unreadable or malformed, and the records before
// it are kept. A gap in the numbering therefore hides later nodes.
void ZAVReadnLoad(const KMetadata *meta, ZAVReadSeg recs[kZAVMaxReadn], uint32_t *n) {
    *n = 0;
    char text[4096];
    for (uint32_t i = 0; i < kZAVMaxReadn; ++i) {
        const KMDataNode *node = nullptr;
        if (KMetadataOpenNodeRead(meta, &node, "READ_%u", i) != 0) break;
        uint32_t got = 0, remaining = 0;
        RC rc = KMDataNodeRead(node, 0, text, sizeof text, &got, &remaining);
        // Released before the result is looked at, so leaving the loop on an error does not leak
        // the node.
        KMDataNodeRelease(node);
        if (rc != 0 || ZAVReadnParse(text, got, &recs[i]) != 0) break;
        if (i > 0) {
            // Done after parsing, which resets the record. "T:Adapter|25|x" followed by "B|36|x"
            // gives the second read start 25 and label start 7.
            recs[i].start = recs[i - 1].start + recs[i - 1].len;
            recs[i].label_start = recs[i - 1].label_start + recs[i - 1].label_len;
        }
        *n = i + 1;
    }
}

// True with no records, or when the records end at 0 and each one before the last is biological.
// The last one's type is not looked at. A technical read earlier on keeps the stored layout, which
// ZAVReadsStored handles as a special case.
bool ZAVReadnIsEqualSplit(const ZAVReadSeg *recs, uint32_t n) {
    if (n == 0) return true;
    for (uint32_t i = 0; i + 1 < n; ++i)
        if (recs[i].type == 0) return false;
    return recs[n - 1].start + recs[n - 1].len == 0;
}

void ZAVReadsEqualSplit(uint32_t nreads, uint32_t spot_len, ZAVReadSeg *out) {
    // Guards the division; a spot of no reads writes nothing.
    if (nreads == 0) return;
    // The remainder belongs to no read: 100 bases over 3 reads give 33 each and leave the last
    // base out.
    const uint32_t len = spot_len / nreads;
    for (uint32_t i = 0; i < nreads; ++i) out[i] = {1, i * len, len, 0, 0};
}

// Fits the stored records to one spot. Types and labels are copied unchanged; starts and lengths
// are altered if the records end at 0 or past the spot. A spot longer than the records leaves its
// tail uncovered.
void ZAVReadsStored(const ZAVReadSeg *recs, uint32_t count, uint32_t nreads, uint32_t spot_len,
                    ZAVReadSeg *out) {
    const uint32_t n = nreads < count ? nreads : count;
    std::memcpy(out, recs, size_t(n) * sizeof *out);
    if (n > 0) {
        const ZAVReadSeg &last = out[n - 1];
        const uint64_t end = uint64_t(last.start) + last.len;
        // Records that end at 0 carry no lengths to place, so read 0 takes the whole spot and the
        // others become empty at its end.
        if (uint32_t(end) == 0) {
            out[0].start = 0;
            out[0].len = spot_len;
            for (uint32_t i = 1; i < n; ++i) out[i].start = spot_len, out[i].len = 0;
        } else if (spot_len < end) {
            // Records of 25 and 36 bases on a spot of 50 become 25 and 25. On a spot of 20 they
            // become 20 and an empty read at 20.
            for (uint32_t i = 0; i < n; ++i) {
                if (out[i].start > spot_len)
                    out[i].start = spot_len, out[i].len = 0;
                else if (uint64_t(out[i].start) + out[i].len > spot_len)
                    out[i].len = spot_len - out[i].start;
            }
        }
    }
    // Reads asked beyond the records: empty technical reads at the end, so
    // the per-read columns keep the count the spot declares.
    uint32_t label_end = n > 0 ? out[n - 1].label_start + out[n - 1].label_len : 0;
    for (uint32_t i = n; i < nreads; ++i) out[i] = {0, spot_len, 0, label_end, 0};
}

RC ZAVFixReadSeg(const ZAVRow &segs, uint32_t spot_len, uint32_t (*out)[2], uint64_t *count) {
    *count = 0;
    // The row length counts modulo 256, which bounds the result at 255 pairs, the room
    // FixReadSegRow provides. A row of 257 gives one pair.
    const uint64_t n = segs.len % 256;
    const uint64_t half = segs.elem_bits / 2;
    // An element is a pair, so half its width must be one that ZAVRowAt reads here. An empty row
    // passes whatever its width.
    if (n > 0 && half != 8 && half != 16 && half != 32) return kZAVShortRow;
    for (uint64_t i = 0; i < n; ++i) {
        // Views one element as a row of two numbers, start and length, so ZAVRowAt deals with the
        // width.
        ZAVRow pair{segs.base + i * (segs.elem_bits / 8), half, 2};
        uint64_t start = ZAVRowAt(pair, 0), len = ZAVRowAt(pair, 1);
        // On a spot of 25, {10, 20} is cut to {10, 15} and {30, 5} becomes the empty {25, 0}.
        if (start > spot_len)
            start = spot_len, len = 0;
        else if (start + len > spot_len)
            len = spot_len - start;
        out[i][0] = uint32_t(start);
        out[i][1] = uint32_t(len);
    }
    *count = n;
    return 0;
}

// ---- the protocol ----

namespace {

constexpr RC kNoMemory = RC(rcZAV, rcFunction, rcConstructing, rcMemory, rcExhausted);

// Writes count elements of bits each from src as the call's result.
RC WriteResult(VRowResult *rslt, const void *src, uint64_t count, uint64_t bits) {
    BitBuffer *data = rslt->data;
    // An empty buffer takes on the width of the result; one that already holds elements of another
    // width is an error.
    if (data->elem_bits != bits && data->elem_count == 0) data->elem_bits = bits;
    if (data->elem_bits != bits) return RC(rcZAV, rcFunction, rcExecuting, rcType, rcInvalid);
    RC rc = BitBufferResize(data, count);
    if (rc != 0) return rc;
    if (count > 0) std::memcpy(data->base, src, count * bits / 8);
    rslt->elem_bits = bits;
    rslt->count = count;
    return 0;
}

RC BioStartRow(void *, const VFunctionInfo *, int64_t, VRowResult *rslt, uint32_t argc,
               const VRowArg argv[]) {
    if (argc < 2) return kZAVShortRow;
    int32_t start = 0;
    RC rc = ZAVBioStart(ZAVRowOf(argv[0]), ZAVRowOf(argv[1]), &start);
    if (rc != 0) return rc;
    return WriteResult(rslt, &start, 1, 32);
}

RC BioStartMake(const void *, const VFactoryInfo *, VFunctionDescriptor *rslt,
                const VFactoryParams *, const VFunctionParams *) {
    // variant names which member of function is set, so the two must change together.
    rslt->function.det_row = BioStartRow;
    rslt->variant = vftDetRow;
    return 0;
}

RC KeyReadsRow(void *, const VFunctionInfo *, int64_t, VRowResult *rslt, uint32_t argc,
               const VRowArg argv[]) {
    if (argc < 2) return kZAVShortRow;
    ZAVDynRead reads[2];
    RC rc = ZAV454KeyReads(argv[0].row_len, argv[1].row_len, reads);
    if (rc != 0) return rc;
    // An element is one ZAVDynRead, three 32-bit fields, hence 96 bits. The key's and spot's
    // contents are not read, just their row lengths.
    return WriteResult(rslt, reads, 2, 96);
}

RC LinkerReadsRow(void *self, const VFunctionInfo *, int64_t, VRowResult *rslt, uint32_t argc,
                  const VRowArg argv[]) {
    if (argc < 3) return kZAVShortRow;
    const ZAVRow spot = ZAVRowOf(argv[0]), key = ZAVRowOf(argv[1]), linker = ZAVRowOf(argv[2]);
    // The matcher gets the bases as bytes, so another width is refused; for an empty spot the
    // width does not matter.
    if (spot.len > 0 && spot.elem_bits != 8) return kZAVShortRow;
    ZAVDynRead reads[4];
    RC rc = ZAV454LinkerReads(static_cast<ZAV454LinkerSearch *>(self), spot.base, spot.len, key.len,
                              reinterpret_cast<const char *>(linker.base), linker.len, reads);
    if (rc != 0) return rc;
    return WriteResult(rslt, reads, 4, 96);
}

void LinkerSearchWhack(void *self) {
    auto *s = static_cast<ZAV454LinkerSearch *>(self);
    // Fini first: MemFree gives back the struct alone, not the search it points to.
    ZAV454LinkerSearchFini(s);
    MemFree(s);
}

RC DynamicReadDescMake(const void *, const VFactoryInfo *, VFunctionDescriptor *rslt,
                       const VFactoryParams *cp, const VFunctionParams *dp) {
    // Two parameters mean key without linker, a layout that needs no state, so self stays unset.
    if (dp->argc == 2) {
        rslt->function.row = KeyReadsRow;
        rslt->variant = vftRow;
        return 0;
    }
    int32_t max_distance = 5;
    if (cp->argc == 1) {
        const VFactoryParam &p = cp->argv[0];
        // The constant must hold at least 32 bits, because that many are copied out just below.
        if (p.data == nullptr || p.count == 0 ||
            uint64_t(p.desc.intrinsic_bits) * p.desc.intrinsic_dim < 32)
            return RC(rcZAV, rcFunction, rcConstructing, rcParam, rcInvalid);
        std::memcpy(&max_distance, p.data, sizeof max_distance);
    }
    auto *self = static_cast<ZAV454LinkerSearch *>(MemAlloc(sizeof(ZAV454LinkerSearch)));
    if (self == nullptr) return kNoMemory;
    ZAV454LinkerSearchInit(self, max_distance);
    // From here the descriptor owns the search state, and whack releases it. Rows share it, which
    // is what lets an unchanged linker reuse its matcher.
    rslt->self = self;
    rslt->whack = LinkerSearchWhack;
    rslt->function.det_row = LinkerReadsRow;
    rslt->variant = vftDetRow;
    return 0;
}

RC SpotDescRow(void *, const VFunctionInfo *, int64_t, VRowResult *rslt, uint32_t argc,
               const VRowArg argv[]) {
    if (argc < 6) return kZAVShortRow;
    ZAVRow rows[6];
    for (int i = 0; i < 6; ++i) rows[i] = ZAVRowOf(argv[i]);
    uint8_t desc[kZAVSpotDescBytes];
    RC rc = ZAVMakeSpotDesc(rows, desc);
    if (rc != 0) return rc;
    return WriteResult(rslt, desc, 1, 8 * kZAVSpotDescBytes);
}

RC SpotDescMake(const void *, const VFactoryInfo *, VFunctionDescriptor *rslt,
                const VFactoryParams *, const VFunctionParams *) {
    rslt->function.det_row = SpotDescRow;
    rslt->variant = vftDetRow;
    return 0;
}

RC ReadDescRow(void *, const VFunctionInfo *, int64_t, VRowResult *rslt, uint32_t argc,
               const VRowArg argv[]) {
    if (argc < 9) return kZAVShortRow;
    ZAVRow rows[9];
    for (int i = 0; i < 9; ++i) rows[i] = ZAVRowOf(argv[i]);
    uint32_t n = 0;
    RC rc = ZAVReadDescCount(rows, &n);
    if (rc != 0) return rc;
    // Labels are addressed in bytes by ZAVMakeReadDesc, so a label row of another width is refused
    // first.
    if (rows[8].len > 0 && rows[8].elem_bits != 8) return kZAVShortRow;
    // At most 255 reads of 80 bytes.
    uint8_t descs[255 * kZAVReadDescBytes];
    rc = ZAVMakeReadDesc(rows, descs, n);
    if (rc != 0) return rc;
    return WriteResult(rslt, descs, n, 8 * kZAVReadDescBytes);
}

RC ReadDescMake(const void *, const VFactoryInfo *, VFunctionDescriptor *rslt,
                const VFactoryParams *, const VFunctionParams *) {
    rslt->function.det_row = ReadDescRow;
    rslt->variant = vftDetRow;
    return 0;
}

// The reads a READ_n row function gives; argv: number of reads, spot length.
RC ReadnArgs(uint32_t argc, const VRowArg argv[], uint32_t *nreads, uint32_t *spot_len) {
    *nreads = *spot_len = 0;
    if (argc < 2) return kZAVShortRow;
    const ZAVRow n = ZAVRowOf(argv[0]), len = ZAVRowOf(argv[1]);
    if (n.len == 0 || len.len == 0) return kZAVShortRow;
    *nreads = uint8_t(ZAVRowAt(n, 0));
    *spot_len = uint32_t(ZAVRowAt(len, 0));
    return 0;
}

RC EqualSplitRow(void *, const VFunctionInfo *, int64_t, VRowResult *rslt, uint32_t argc,
                 const VRowArg argv[]) {
    uint32_t nreads, spot_len;
    RC rc = ReadnArgs(argc, argv, &nreads, &spot_len);
    if (rc != 0) return rc;
    // Left unset: the fill writes nreads records, and ReadnArgs cuts that number to 8 bits, so 255
    // at most. The same holds in StoredLayoutRow.
    ZAVReadSeg reads[256];
    ZAVReadsEqualSplit(nreads, spot_len, reads);
    return WriteResult(rslt, reads, nreads, 160);
}

// Self: the count, then the records.
struct ReadnSelf {
    // How many of recs are valid; fixed when the factory runs and only read by the rows.
    uint32_t count;
    ZAVReadSeg recs[kZAVMaxReadn];
};

RC StoredLayoutRow(void *self, const VFunctionInfo *, int64_t, VRowResult *rslt, uint32_t argc,
                   const VRowArg argv[]) {
    uint32_t nreads, spot_len;
    RC rc = ReadnArgs(argc, argv, &nreads, &spot_len);
    if (rc != 0) return rc;
    const auto *s = static_cast<const ReadnSelf *>(self);
    ZAVReadSeg reads[256];
    ZAVReadsStored(s->recs, s->count, nreads, spot_len, reads);
    return WriteResult(rslt, reads, nreads, 160);
}

RC ReadSegFromReadnMake(const void *, const VFactoryInfo *info, VFunctionDescriptor *rslt,
                        const VFactoryParams *, const VFunctionParams *) {
    const KMetadata *meta = nullptr;
    RC rc = ZAVTableServicesGet()->open_metadata(info->table, &meta);
    if (rc != 0) return rc;
    // Built on the stack first, so that memory is allocated just for the layout that needs it. The
    // metadata is released right after loading, as the rows work from this copy.
    ReadnSelf layout{};
    ZAVReadnLoad(meta, layout.recs, &layout.count);
    KMetadataRelease(meta);
    if (ZAVReadnIsEqualSplit(layout.recs, layout.count)) {
        rslt->function.row = EqualSplitRow;
        rslt->variant = vftRow;
        return 0;
    }
    auto *self = static_cast<ReadnSelf *>(MemAlloc(sizeof(ReadnSelf)));
    if (self == nullptr) return kNoMemory;
    *self = layout;
    rslt->self = self;
    // ReadnSelf is plain data with no pointers, so freeing the block is enough.
    rslt->whack = MemFree;
    rslt->function.row = StoredLayoutRow;
    rslt->variant = vftRow;
    return 0;
}

RC FixReadSegRow(void *, const VFunctionInfo *, int64_t, VRowResult *rslt, uint32_t argc,
                 const VRowArg argv[]) {
    if (argc < 2) return kZAVShortRow;
    const ZAVRow len = ZAVRowOf(argv[1]);
    if (len.len == 0) return kZAVShortRow;
    // Holds the most pairs that ZAVFixReadSeg can give.
    uint32_t segs[255][2];
    uint64_t count = 0;
    RC rc = ZAVFixReadSeg(ZAVRowOf(argv[0]), uint32_t(ZAVRowAt(len, 0)), segs, &count);
    if (rc != 0) return rc;
    return WriteResult(rslt, segs, count, 64);
}

RC FixReadSegMake(const void *, const VFactoryInfo *, VFunctionDescriptor *rslt,
                  const VFactoryParams *, const VFunctionParams *) {
    rslt->function.det_row = FixReadSegRow;
    rslt->variant = vftDetRow;
    return 0;
}

}  // namespace

ZAV_DOMAIN_DESCRIBE(ORVA_ZAV_bio_start, BioStartMake)
ZAV_DOMAIN_DESCRIBE(ORVA_ZAV__454__dynamic_read_desc, DynamicReadDescMake)
ZAV_DOMAIN_DESCRIBE(ORVA_ZAV_make_spot_desc, SpotDescMake)
ZAV_DOMAIN_DESCRIBE(ORVA_ZAV_make_read_desc, ReadDescMake)
ZAV_DOMAIN_DESCRIBE(ORVA_ZAV_read_seg_from_readn, ReadSegFromReadnMake)
ZAV_DOMAIN_DESCRIBE(ORVA_ZAV_fix_read_seg, FixReadSegMake)
