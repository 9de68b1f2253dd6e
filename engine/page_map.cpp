/*
 * Keeps a blob's row layout as two run-length lists, one of row lengths and one of shared data
 * records, and turns it to and from a compact byte form. The runs live in one growable buffer.
 * Lookups and iterators answer from the runs where the shape is simple, and otherwise from per-row
 * tables built on first need and dropped when rows are appended. Reading a blob inflates the
 * arrays if needed, then goes through one plain decoder that checks the runs against the caller's
 * row count before a map is handed out. Maps are reference counted, and the last release frees
 * both buffers.
 */
#include "engine/page_map.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "engine/blob_bytes.h"
#include "runtime/memory.h"
#include "runtime/varint.h"

namespace {

constexpr const char *kClass = "PageMap";
// 2^31 is the largest power of two that fits 32 bits, so the doubling in Reserve ends on a
// capacity that reserve_leng and reserve_data can hold.
constexpr uint64_t kMaxReserve = 0x80000000u;
constexpr uint64_t kU32Limit = uint64_t(1) << 32;
// PageMapIteratorInit points length here before it looks at the map, so an iterator set up on a
// null map still reads a length of 0.
constexpr uint32_t kZeroLength = 0;
// Deflate never expands more than about 1032 to 1; a stream claiming more
// than this ratio is corrupt, so hostile counts cannot size the buffer.
constexpr uint64_t kInflateRatio = 1040;

constexpr RC kConstructMemory = RC(rcWEX, rcPagemap, rcConstructing, rcMemory, rcExhausted);
constexpr RC kTooBig = RC(rcWEX, rcPagemap, rcConstructing, rcParam, rcTooBig);
constexpr RC kShort = RC(rcWEX, rcPagemap, rcConstructing, rcData, rcInsufficient);
constexpr RC kInconsistent = RC(rcWEX, rcPagemap, rcConstructing, rcData, rcInconsistent);

// The run arrays and per-row tables are pointers into the two buffers, so they go with them and
// must not be freed on their own.
void Whack(PageMap *self) {
    RefCountWhack(&self->refcount, kClass);
    BitBufferWhack(&self->cstorage);
    BitBufferWhack(&self->estorage);
    MemFree(self);
}

// Owns a map while it is being filled, so that each early return frees it. Take gives up ownership
// and must be the last step, once nothing can fail any more.
struct MapGuard {
    PageMap *map;
    ~MapGuard() {
        if (map != nullptr) Whack(map);
    }
    PageMap *Take() {
        PageMap *m = map;
        map = nullptr;
        return m;
    }
};

// Points the arrays into cstorage for the current capacities.
void Bind(PageMap *self) {
    // With reserve_leng 4 and reserve_data 8, length starts at entry 0, leng_run at 4 and data_run
    // at 8. The product is taken in 64 bits because twice 2^31 would wrap to 0 in 32.
    auto *base = reinterpret_cast<uint32_t *>(self->cstorage.base);
    self->length = base;
    self->leng_run = base + self->reserve_leng;
    self->data_run = base + 2 * uint64_t(self->reserve_leng);
}

// Capacities of at least leng and data entries (each a power of two from 1).
RC Reserve(PageMap *self, uint64_t leng, uint64_t data) {
    // The block test makes the first call allocate even when it asks for no entries, so the arrays
    // are bound after every successful call.
    if (leng <= self->reserve_leng && data <= self->reserve_data && self->cstorage.block != nullptr)
        return 0;
    if (leng > kMaxReserve || data > kMaxReserve)
        return RC(rcWEX, rcPagemap, rcAllocating, rcParam, rcExcessive);
    // Doubling from the present capacity keeps repeated appends cheap: a capacity of 4 asked to
    // hold 5 becomes 8. Capacities never shrink.
    uint64_t new_leng = self->reserve_leng ? self->reserve_leng : 1;
    while (new_leng < leng) new_leng *= 2;
    uint64_t new_data = self->reserve_data ? self->reserve_data : 1;
    while (new_data < data) new_data *= 2;
    // The new buffer is made before the old one is touched, so a failed allocation leaves the map
    // as it was.
    BitBuffer grown{};
    RC rc = BitBufferMake(&grown, 32, 2 * new_leng + new_data);
    if (rc != 0) return rc;
    auto *base = reinterpret_cast<uint32_t *>(grown.base);
    // A larger new_leng shifts where leng_run and data_run begin, so the three arrays are copied
    // one by one. Only entries counted by leng_recs and data_recs survive the move.
    if (self->cstorage.block != nullptr) {
        std::memcpy(base, self->length, self->leng_recs * sizeof(uint32_t));
        std::memcpy(base + new_leng, self->leng_run, self->leng_recs * sizeof(uint32_t));
        std::memcpy(base + 2 * new_leng, self->data_run, self->data_recs * sizeof(uint32_t));
    }
    BitBufferWhack(&self->cstorage);
    self->cstorage = grown;
    self->reserve_leng = uint32_t(new_leng);
    self->reserve_data = uint32_t(new_data);
    Bind(self);
    return 0;
}

// Must run whenever the runs change. Clearing expand_failed as well gives the new runs a fresh
// try.
void ResetExpansion(PageMap *self) {
    BitBufferWhack(&self->estorage);
    self->first_elem = self->rows_left = self->row_length = nullptr;
    self->expanded = 0;
    self->expand_failed = false;
}

// Builds the per-row tables for every row. Fails when the runs do not cover
// the rows or a first element would not fit 32 bits.
bool ExpandTables(PageMap *self) {
    // Lengths {3,5} with length runs {2,1} and data runs {2,1} give row_length 3,3,5, first_elem
    // 0,0,3 and rows_left 2,1,1.
    uint64_t rows = self->row_count;
    uint64_t leng_rows = 0, data_rows = 0;
    for (uint32_t i = 0; i < self->leng_recs; ++i) leng_rows += self->leng_run[i];
    for (uint32_t j = 0; j < self->data_recs; ++j) data_rows += self->data_run[j];
    // The loops below write one entry per row counted in the runs, so this equality is what keeps
    // them inside tables sized by row_count.
    if (leng_rows != rows || data_rows != rows) return false;
    ResetExpansion(self);
    // The extra entry keeps the request above zero for a map without rows, whose tables then still
    // have somewhere to point.
    if (BitBufferMake(&self->estorage, 32, 3 * rows + 1) != 0) return false;
    auto *base = reinterpret_cast<uint32_t *>(self->estorage.base);
    self->first_elem = base;
    self->rows_left = base + rows;
    self->row_length = base + 2 * rows;
    uint64_t r = 0;
    for (uint32_t i = 0; i < self->leng_recs; ++i)
        for (uint32_t k = 0; k < self->leng_run[i]; ++k) self->row_length[r++] = self->length[i];
    uint64_t first = 0;
    r = 0;
    for (uint32_t j = 0; j < self->data_recs; ++j) {
        uint32_t run = self->data_run[j];
        // A run without rows has no first row to take a length from, so it adds nothing to the
        // offset.
        if (run == 0) continue;
        // Only the start of a record has to fit 32 bits; the last record may reach beyond that.
        if (first >= kU32Limit) return false;
        for (uint32_t k = 0; k < run; ++k, ++r) {
            self->first_elem[r] = uint32_t(first);
            self->rows_left[r] = run - k;
        }
        // The offset moves once per record, not per row, by the length of the record's first row,
        // which is at r - run.
        first += self->row_length[r - run];
    }
    self->expanded = uint32_t(rows);
    return true;
}

// The tables, built once; a map whose runs cannot be expanded is known
// as such until its runs change.
bool Expand(const PageMap *cself) {
    // Lookups take a const map, yet the first one that needs the tables writes them into it.
    auto *self = const_cast<PageMap *>(cself);
    // The block test matters for a map without rows, where expanded equals row_count before
    // anything is built.
    if (self->estorage.block != nullptr && self->expanded == self->row_count) return true;
    if (self->expand_failed) return false;
    if (ExpandTables(self)) return true;
    // Drops half-built tables. The flag has to be set after this call, which clears it.
    ResetExpansion(self);
    self->expand_failed = true;
    return false;
}

// Reserve may move the arrays, so the entry is written through self's pointers after it returns.
// The row count of the map is left to the caller.
RC AddLengthRun(PageMap *self, uint32_t length, uint32_t rows) {
    RC rc = Reserve(self, uint64_t(self->leng_recs) + 1, self->reserve_data);
    if (rc != 0) return rc;
    self->length[self->leng_recs] = length;
    self->leng_run[self->leng_recs] = rows;
    ++self->leng_recs;
    return 0;
}

RC AddDataRun(PageMap *self, uint32_t rows) {
    RC rc = Reserve(self, self->reserve_leng, uint64_t(self->data_recs) + 1);
    if (rc != 0) return rc;
    self->data_run[self->data_recs++] = rows;
    return 0;
}

// Reads count unsigned varints below 2^32 from [*p, end).
RC ReadU32s(uint32_t *dst, uint64_t count, const uint8_t **p, const uint8_t *end) {
    // The position moves only past values that were accepted, so after an error it still stands at
    // the one that failed.
    for (uint64_t i = 0; i < count; ++i) {
        uint64_t value = 0, used = 0;
        if (*p >= end) return kShort;
        RC rc = VarUIntDecode(&value, *p, uint64_t(end - *p), &used);
        if (rc != 0) return rc;
        if (value >= kU32Limit) return kTooBig;
        dst[i] = uint32_t(value);
        *p += used;
    }
    return 0;
}

// Takes any 64-bit value; the 32-bit limit is left to the callers.
RC ReadCount(uint64_t *value, const uint8_t **p, const uint8_t *end) {
    uint64_t used = 0;
    *value = 0;
    if (*p >= end) return kShort;
    RC rc = VarUIntDecode(value, *p, uint64_t(end - *p), &used);
    if (rc != 0) return rc;
    *p += used;
    return 0;
}

// The counts of a variant: row length or m, then n when records repeat.
RC ReadCounts(uint32_t variant, const uint8_t **p, const uint8_t *end, uint64_t *first,
              uint64_t *n) {
    *n = 0;
    RC rc = ReadCount(first, p, end);
    if (rc == 0 && (variant & 1)) rc = ReadCount(n, p, end);
    // With both counts below 2^32, later sums such as 5 * n + 10 * m cannot wrap in 64 bits.
    if (rc == 0 && (*first >= kU32Limit || *n >= kU32Limit)) rc = kTooBig;
    return rc;
}

// Fewer than 2^32 values, each below 2^32, cannot overflow the 64-bit sum.
uint64_t Sum(const uint32_t *values, uint32_t count) {
    uint64_t sum = 0;
    for (uint32_t i = 0; i < count; ++i) sum += values[i];
    return sum;
}

// Every run holds rows, and every data record lies inside one length run:
// a record's rows all have its length, so the record's first row tells how
// much of the data it takes.
bool RunsNest(const PageMap *map) {
    // Length runs {3,2} accept data runs {2,1,2} but not {2,2,1}, whose second record needs two
    // rows when one is left in the first length run. Length runs left over at the end are not
    // noticed here, which is why the caller compares the sums first.
    uint32_t li = 0;
    uint64_t left = 0;
    for (uint32_t j = 0; j < map->leng_recs; ++j)
        if (map->leng_run[j] == 0) return false;
    for (uint32_t d = 0; d < map->data_recs; ++d) {
        uint64_t rows = map->data_run[d];
        if (rows == 0) return false;
        if (left == 0) {
            if (li >= map->leng_recs) return false;
            left = map->leng_run[li++];
        }
        if (rows > left) return false;
        left -= rows;
    }
    return true;
}

// The plain form (byte 0 is the variant, 0..3).
RC DecodePlain(PageMap **out, const uint8_t *bytes, uint64_t size, uint32_t rows) {
    // The mask is needed because DecodeDeflated passes variant 0 on with bit 2 still set.
    uint32_t variant = bytes[0] & 3;
    const uint8_t *p = bytes + 1, *end = bytes + size;
    uint64_t first = 0, n = 0;
    RC rc = ReadCounts(variant, &p, end, &first, &n);
    if (rc != 0) return rc;
    // Rows without elements all read the same empty record: one record,
    // however many rows the blob claims.
    if (variant == 0)
        return first == 0 ? PageMapNewSingle(out, rows, 0)
                          : PageMapNewFixedRowLength(out, rows, first);
    // For variant 1 the first count is the row length itself, and there is a single length run.
    uint64_t m = variant == 1 ? 1 : first;
    if (variant == 2) n = rows;
    // Every array value takes at least one byte.
    uint64_t stored = (variant == 1 ? 0 : 2 * m) + (variant == 2 ? 0 : n);
    // Variant 3 with m = 2 and n = 3 needs at least 7 bytes. Testing this before Reserve ties the
    // size of the allocation to the bytes really present.
    if (stored > uint64_t(end - p)) return kShort;
    if (variant == 2) {
        // A record per row is only made once the stored length runs cover
        // the rows: the count of rows is the caller's, not backed by bytes.
        const uint8_t *q = p;
        uint64_t covered = 0, v = 0;
        // The first pass only steps over the m lengths and the second adds up the length runs.
        // Both move q, so p still stands at the arrays for the real read.
        for (uint64_t j = 0; j < m && rc == 0; ++j) rc = ReadCount(&v, &q, end);
        for (uint64_t j = 0; j < m && rc == 0; ++j)
            if ((rc = ReadCount(&v, &q, end)) == 0) {
                if (v >= kU32Limit) rc = kTooBig;
                covered += v;
            }
        if (rc == 0 && covered != rows) rc = kInconsistent;
        if (rc != 0) return rc;
    }
    PageMap *map = nullptr;
    rc = PageMapNew(&map, 0);
    if (rc != 0) return rc;
    MapGuard guard{map};
    rc = Reserve(map, m, n);
    if (rc != 0) return rc;
    if (variant == 1) {
        map->length[0] = uint32_t(first);
    } else {
        if ((rc = ReadU32s(map->length, m, &p, end)) != 0) return rc;
        if ((rc = ReadU32s(map->leng_run, m, &p, end)) != 0) return rc;
    }
    if (variant == 2) {
        // No repeats means every row has its own record, a fact the blob implies rather than
        // stores.
        for (uint64_t j = 0; j < n; ++j) map->data_run[j] = 1;
    } else if ((rc = ReadU32s(map->data_run, n, &p, end)) != 0) {
        return rc;
    }
    // The counts are set only once the arrays are filled and no further Reserve can follow.
    map->leng_recs = uint32_t(m);
    map->data_recs = uint32_t(n);
    // Variant 1 stores no length run, so it is derived from the data runs. Cutting it to 32 bits
    // cannot hide a wrong total, as the full sum of the data runs is compared with rows next.
    if (variant == 1) map->leng_run[0] = uint32_t(Sum(map->data_run, map->data_recs) & 0xFFFFFFFFu);
    // Runs that do not cover exactly the blob's rows would point rows outside
    // the tables and records outside the data.
    if (Sum(map->leng_run, map->leng_recs) != rows || Sum(map->data_run, map->data_recs) != rows)
        return kInconsistent;
    // A map without rows may hold runs of 0, which RunsNest would refuse, so it is let through
    // once the sums agree.
    if (rows > 0 && !RunsNest(map)) return kInconsistent;
    map->row_count = rows;
    *out = guard.Take();
    return 0;
}

// The deflated form: the counts are plain, the arrays behind them inflated.
RC DecodeDeflated(PageMap **out, const uint8_t *bytes, uint64_t size, uint32_t rows) {
    // Rebuilds the blob in its plain form, header first and inflated arrays behind it, and lets
    // DecodePlain do all checking of the runs.
    uint32_t variant = bytes[0] & 3;
    // A single length has no arrays to inflate.
    if (variant == 0) return DecodePlain(out, bytes, size, rows);
    const uint8_t *p = bytes + 1, *end = bytes + size;
    uint64_t first = 0, n = 0;
    RC rc = ReadCounts(variant, &p, end, &first, &n);
    if (rc != 0) return rc;
    uint64_t header = uint64_t(p - bytes);
    uint64_t m = variant == 1 ? 0 : first;
    // A value below 2^32 takes at most 5 varint bytes, and each of the m lengths comes with a run:
    // m = 2 and n = 3 give 35 bytes.
    uint64_t room = 5 * n + 10 * m;
    uint64_t bound = 0;
    // Ten deflated bytes allow at most 10 * 1040 + 64 = 10464 bytes of output, whatever the counts
    // claim. If the bound itself would overflow, room keeps the size derived from the counts.
    if (!__builtin_mul_overflow(size - header, kInflateRatio, &bound) && bound + 64 > bound &&
        room > bound + 64)
        room = bound + 64;
    auto *plain = static_cast<uint8_t *>(MemAlloc(header + room + 1));
    if (plain == nullptr) return kConstructMemory;
    std::memcpy(plain, bytes, header);
    plain[0] = uint8_t(variant);
    z_stream zs{};
    // Negative window bits select raw deflate, without zlib header or checksum, matching
    // PageMapSerialize.
    if (inflateInit2(&zs, -15) != Z_OK) {
        MemFree(plain);
        return kConstructMemory;
    }
    uint64_t in_bytes = size - header;
    zs.next_in = const_cast<Bytef *>(p);
    zs.avail_in = uInt(in_bytes > 0xFFFFFFFFu ? 0xFFFFFFFFu : in_bytes);
    zs.next_out = plain + header;
    zs.avail_out = uInt(room > 0xFFFFFFFFu ? 0xFFFFFFFFu : room);
    // The whole stream must end within this one call. Output that does not fit in room, or input
    // that stops early, gives a result other than Z_STREAM_END and is refused.
    int z = inflate(&zs, Z_FINISH);
    uint64_t produced = zs.total_out;
    inflateEnd(&zs);
    if (z != Z_STREAM_END)
        rc = RC(rcWEX, rcPagemap, rcConstructing, rcData, rcInvalid);
    else
        rc = DecodePlain(out, plain, header + produced, rows);
    MemFree(plain);
    return rc;
}

}  // namespace

RC PageMapNew(PageMap **out, uint32_t reserve) {
    if (out == nullptr) return RC(rcWEX, rcPagemap, rcConstructing, rcParam, rcNull);
    *out = nullptr;
    auto *map = static_cast<PageMap *>(MemAllocZero(1, sizeof(PageMap)));
    if (map == nullptr) return kConstructMemory;
    // Zeroed memory holds no constructed RefCount, so one is built in place before it is set to
    // the caller's single reference.
    new (&map->refcount) RefCount(0);
    RefCountInit(&map->refcount, 1, kClass, "new", "");
    // With reserve 0 the arrays stay null until the first Reserve.
    if (reserve > 0) {
        RC rc = Reserve(map, reserve, reserve);
        if (rc != 0) {
            Whack(map);
            return GetRCState(rc) == rcExhausted ? kConstructMemory : rc;
        }
    }
    *out = map;
    return 0;
}

RC PageMapNewFixedRowLength(PageMap **out, uint32_t rows, uint64_t row_length) {
    if (out == nullptr) return RC(rcWEX, rcPagemap, rcConstructing, rcParam, rcNull);
    *out = nullptr;
    if (row_length >= kU32Limit) return kTooBig;
    PageMap *map = nullptr;
    RC rc = PageMapNew(&map, 0);
    if (rc != 0) return rc;
    MapGuard guard{map};
    // Three rows of length 7 become length {7}, length run {3} and data runs {1,1,1}. With no
    // rows, space for one record is reserved but data_recs stays 0.
    if ((rc = Reserve(map, 1, rows ? rows : 1)) != 0) return rc;
    map->length[0] = uint32_t(row_length);
    map->leng_run[0] = rows;
    map->leng_recs = 1;
    // One fill of the array: a blob's every row passes here.
    std::fill_n(map->data_run, rows, 1u);
    map->data_recs = rows;
    map->row_count = rows;
    *out = guard.Take();
    return 0;
}

RC PageMapNewSingle(PageMap **out, uint64_t rows, uint64_t row_length) {
    if (out == nullptr) return RC(rcWEX, rcPagemap, rcConstructing, rcParam, rcNull);
    *out = nullptr;
    if (rows >= kU32Limit || row_length >= kU32Limit) return kTooBig;
    PageMap *map = nullptr;
    RC rc = PageMapNew(&map, 1);
    if (rc != 0) return rc;
    map->length[0] = uint32_t(row_length);
    map->leng_run[0] = uint32_t(rows);
    map->data_run[0] = uint32_t(rows);
    // Even with 0 rows the map keeps one length run and one record, both with a run of 0.
    map->leng_recs = map->data_recs = 1;
    map->row_count = uint32_t(rows);
    *out = map;
    return 0;
}

RC PageMapAddRef(const PageMap *self) {
    if (self != nullptr) RefCountAdd(&const_cast<PageMap *>(self)->refcount, kClass);
    return 0;
}

RC PageMapRelease(const PageMap *self) {
    if (self != nullptr &&
        RefCountDrop(&const_cast<PageMap *>(self)->refcount, kClass) == RefCountDestroy)
        Whack(const_cast<PageMap *>(self));
    return 0;
}

// The count rows of one call share one record. Appending (3, 2, false), (3, 1, true), (3, 1,
// false) and (5, 1, true) gives lengths {3,5}, length runs {4,1} and data runs {3,1,1}: the last
// call cannot join because its length differs.
RC PageMapAppendRows(PageMap *self, uint64_t row_length, uint64_t count, bool same_as_last) {
    if (self == nullptr) return RC(rcWEX, rcPagemap, rcConstructing, rcSelf, rcNull);
    // No run is larger than row_count, so this limit also keeps the additions to the last runs
    // from wrapping.
    if (row_length >= kU32Limit || count >= kU32Limit ||
        uint64_t(self->row_count) + count >= kU32Limit)
        return kTooBig;
    // The tables describe the old runs, so they go before the first change.
    ResetExpansion(self);
    bool may_join = false;
    RC rc = 0;
    if (self->leng_recs > 0 && self->length[self->leng_recs - 1] == row_length) {
        self->leng_run[self->leng_recs - 1] += uint32_t(count);
        may_join = true;
    } else if ((rc = AddLengthRun(self, uint32_t(row_length), uint32_t(count))) != 0) {
        return rc;
    }
    if (may_join && same_as_last && self->data_recs > 0) {
        self->data_run[self->data_recs - 1] += uint32_t(count);
    } else if ((rc = AddDataRun(self, uint32_t(count))) != 0) {
        // Keep the runs consistent: undo the length part.
        if (may_join)
            self->leng_run[self->leng_recs - 1] -= uint32_t(count);
        else
            --self->leng_recs;
        return rc;
    }
    self->row_count += uint32_t(count);
    return 0;
}

uint32_t PageMapFindRow(const PageMap *self, uint32_t row, uint32_t *first_elem) {
    if (first_elem != nullptr) *first_elem = 0;
    if (self == nullptr) return 0;
    uint32_t length0 = self->leng_recs > 0 ? self->length[0] : 0;
    // Row 0 starts at element 0, and so does every row of a single shared record, so the preset
    // first_elem is already right.
    if (row == 0 || self->data_recs == 1) return length0;
    if (self->leng_recs == 1 && first_elem == nullptr) return length0;
    // One length and as many records as rows needs no tables: row 3 of length 7 starts at element
    // 21.
    if (self->leng_recs == 1 && self->data_recs == self->row_count) {
        *first_elem = uint32_t(uint64_t(row) * length0);
        return length0;
    }
    // Failure looks like an empty row, with length 0 and first element 0; callers get no separate
    // error.
    if (row >= self->row_count || !Expand(self)) return 0;
    if (first_elem != nullptr) *first_elem = self->first_elem[row];
    return self->leng_recs == 1 ? length0 : self->row_length[row];
}

uint32_t PageMapLastRowLength(const PageMap *self) {
    return self != nullptr && self->leng_recs > 0 ? self->length[self->leng_recs - 1] : 0;
}

// 0 means the layout is not simple, so a map whose only length is 0 gives the same answer. The
// cost is a scan over the data runs up to the first repeat.
uint32_t PageMapSimpleRowLength(const PageMap *self) {
    if (self == nullptr || self->leng_recs != 1 || self->length[0] == 0) return 0;
    for (uint32_t j = 0; j < self->data_recs; ++j)
        if (self->data_run[j] != 1) return 0;
    return self->length[0];
}

// Counts records, not elements: a single record of length 0 still counts as data.
bool PageMapHasData(const PageMap *self) {
    return self != nullptr && self->data_recs > 0;
}

uint32_t PageMapSingleRecordRows(const PageMap *self) {
    return self != nullptr && self->data_recs == 1 ? self->data_run[0] : 0;
}

RC PageMapIteratorInit(const PageMap *self, PageMapIterator *iter, uint32_t first_row,
                       uint32_t count, bool all_rows) {
    if (iter == nullptr) return RC(rcWEX, rcPagemap, rcConstructing, rcParam, rcNull);
    *iter = PageMapIterator{};
    iter->length = &kZeroLength;
    if (self == nullptr) return RC(rcWEX, rcPagemap, rcConstructing, rcSelf, rcNull);
    // Never past the map's rows, whatever was asked.
    uint64_t rows = self->row_count;
    uint64_t first = first_row < rows ? first_row : rows;
    // With 10 rows, first_row 8 and count 5 the end is cut from 13 to 10. A first_row past the map
    // gives cur_row equal to end_row, an empty range.
    uint64_t end = all_rows || uint64_t(count) > rows ? rows : first + count;
    if (end > rows) end = rows;
    iter->end_row = uint32_t(end);
    iter->cur_row = uint32_t(first);
    // The iterator borrows the map's arrays and holds no reference, so appending rows or releasing
    // the map can leave its pointers stale.
    if (self->leng_recs > 0) iter->length = self->length;
    if (self->data_recs == 1) {
        iter->kind = 0;
    } else if (self->leng_recs == 1 && self->data_recs == self->row_count) {
        iter->kind = 1;
    } else {
        if (!Expand(self)) return RC(rcWEX, rcPagemap, rcConstructing, rcData, rcInconsistent);
        iter->first_elem = self->first_elem;
        iter->rows_left = self->rows_left;
        iter->kind = self->leng_recs == 1 ? 2 : 3;
        // For kind 3 length changes meaning, from one entry per length run to one per row, and is
        // then indexed by cur_row.
        if (iter->kind == 3) iter->length = self->row_length;
    }
    return 0;
}

RC PageMapSerialize(const PageMap *self, BitBuffer *out, uint64_t pos, uint64_t *size) {
    if (size == nullptr) return RC(rcWEX, rcPagemap, rcWriting, rcParam, rcNull);
    *size = 0;
    if (self == nullptr) return RC(rcWEX, rcPagemap, rcWriting, rcSelf, rcNull);
    if (out == nullptr) return RC(rcWEX, rcPagemap, rcWriting, rcParam, rcNull);
    uint32_t m = self->leng_recs, n = self->data_recs;
    bool repeats = false;
    for (uint32_t j = 0; j < n && !repeats; ++j) repeats = self->data_run[j] != 1;
    // Lengths {3,5} with data runs {2,1} give variant 3 and a first byte of 7. A map without
    // length runs takes the variant 2 form with m = 0.
    uint32_t variant = (m != 1 ? 2 : 0) | (repeats ? 1 : 0);

    uint8_t head[1 + 2 * 10];
    uint64_t head_size = 1, used = 0;
    // Bit 2 is set even for variant 0, which has no arrays; DecodeDeflated sends that case
    // straight to the plain decoder.
    head[0] = uint8_t(variant | 4);
    VarUIntEncode(head + head_size, sizeof head - head_size, &used,
                  variant & 2 ? m : (m ? self->length[0] : 0));
    head_size += used;
    if (variant & 1) {
        VarUIntEncode(head + head_size, sizeof head - head_size, &used, n);
        head_size += used;
    }

    uint8_t *packed = nullptr;
    uint64_t packed_size = 0;
    RC rc = 0;
    if (variant != 0) {
        uint64_t values = (variant & 2 ? 2 * uint64_t(m) : 0) + (variant & 1 ? n : 0);
        // At 5 bytes a value the scratch size must fit zlib's 32-bit avail_in, since the input is
        // given in one piece.
        if (5 * values > 0xFFFFFFFFu) return RC(rcWEX, rcPagemap, rcWriting, rcParam, rcExcessive);
        auto *scratch = static_cast<uint8_t *>(MemAlloc(5 * values + 1));
        if (scratch == nullptr) return RC(rcWEX, rcPagemap, rcWriting, rcMemory, rcExhausted);
        uint64_t at = 0;
        auto put = [&](const uint32_t *array, uint32_t count) {
            for (uint32_t i = 0; i < count; ++i) {
                VarUIntEncode(scratch + at, 5, &used, array[i]);
                at += used;
            }
        };
        // The order has to match the reads in DecodePlain: lengths, length runs, then data runs.
        if (variant & 2) {
            put(self->length, m);
            put(self->leng_run, m);
        }
        if (variant & 1) put(self->data_run, n);

        z_stream zs{};
        int z = deflateInit2(&zs, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
        if (z != Z_OK) {
            MemFree(scratch);
            return z == Z_MEM_ERROR ? RC(rcWEX, rcPagemap, rcWriting, rcMemory, rcExhausted)
                                    : RC(rcWEX, rcPagemap, rcWriting, rcParam, rcInvalid);
        }
        uint64_t cap = at / 2 + 64;
        packed = static_cast<uint8_t *>(MemAlloc(cap));
        zs.next_in = scratch;
        zs.avail_in = uInt(at);
        z = Z_OK;
        while (packed != nullptr) {
            // Set anew in each round because MemResize may move the block; total_out tells how
            // much of it is already filled.
            zs.next_out = packed + zs.total_out;
            zs.avail_out = uInt(cap - zs.total_out);
            z = deflate(&zs, Z_FINISH);
            // Z_OK and Z_BUF_ERROR mean the output space ran out, so the buffer is doubled and
            // deflate goes on. Z_STREAM_END or a real error leaves the loop.
            if (z != Z_OK && z != Z_BUF_ERROR) break;
            auto *grown = static_cast<uint8_t *>(MemResize(packed, cap * 2));
            if (grown == nullptr) {
                MemFree(packed);
                packed = nullptr;
                break;
            }
            packed = grown;
            cap *= 2;
        }
        packed_size = zs.total_out;
        deflateEnd(&zs);
        MemFree(scratch);
        if (packed == nullptr) return RC(rcWEX, rcPagemap, rcWriting, rcMemory, rcExhausted);
        if (z != Z_STREAM_END) rc = RC(rcWEX, rcPagemap, rcWriting, rcParam, rcInvalid);
    }
    // out is touched only after packing has succeeded, and size stays 0 on every error.
    if (rc == 0) rc = VBlobBytesReserve(out, pos + head_size + packed_size);
    if (rc == 0) {
        std::memcpy(out->base + pos, head, head_size);
        if (packed_size) std::memcpy(out->base + pos + head_size, packed, packed_size);
        *size = head_size + packed_size;
    }
    MemFree(packed);
    return rc;
}

RC PageMapDeserialize(PageMap **out, const void *bytes, uint64_t size, uint64_t rows) {
    if (out != nullptr) *out = nullptr;
    if (rows >= kU32Limit) return kTooBig;
    if (out == nullptr) return RC(rcWEX, rcPagemap, rcConstructing, rcParam, rcNull);
    // An empty blob is a success without a map, so callers must expect a null *out next to a
    // return of 0.
    if (bytes == nullptr || size == 0) return 0;
    const auto *b = static_cast<const uint8_t *>(bytes);
    // First bytes 0 to 3 are plain, 4 to 7 deflated, and from 8 up the form is refused as an
    // unknown version.
    if (b[0] < 4) return DecodePlain(out, b, size, uint32_t(rows));
    if (b[0] >> 2 == 1) return DecodeDeflated(out, b, size, uint32_t(rows));
    return RC(rcWEX, rcPagemap, rcConstructing, rcData, rcBadVersion);
}
