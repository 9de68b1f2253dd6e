// Text indices: the key trie with its optional projection from row ids back
// to keys, opened from file versions 1 to 3, and the lookups both ways.

#include <cstring>

#include "db/kindex_records.h"
#include "runtime/bit_pack.h"
#include "runtime/byte_order.h"
#include "runtime/memory.h"
#include "runtime/text.h"

namespace {

constexpr RC kTrieCorrupt = RC(rcDB, rcIndex, rcConstructing, rcTrie, rcCorrupt);
constexpr RC kIndexCorrupt = RC(rcDB, rcIndex, rcConstructing, rcIndex, rcCorrupt);
constexpr RC kExhausted = RC(rcDB, rcIndex, rcConstructing, rcMemory, rcExhausted);

// A nonzero kind marks a sparse projection, and 0 is kept for dense. The value grows with the id
// width, so 5 bits give 1 and 20 bits give 3, but starts are held as 64-bit numbers whatever the
// kind.
uint8_t StartKind(unsigned id_bits) {
    return id_bits <= 8 ? 1 : id_bits <= 16 ? 2 : id_bits <= 32 ? 3 : 4;
}

uint32_t IdAt(const KTextIndex *self, uint32_t i) {
    // The index is widened before the multiplication: with i = 0x40000000 a 32-bit product would
    // wrap to 0. The caller keeps i below count.
    return Load32(self->ids + 4ull * i, self->swapped != 0);
}

// The trie at file + at, which must fit in the file; rest gets what follows it.
RC OpenTrie(KTextIndex *self, const uint8_t *file, size_t size, size_t at, size_t *rest) {
    // at must not exceed size, because the difference is unsigned.
    RC rc = TrieImageMake(&self->trie, file + at, size - at, false);
    if (rc != 0) return rc;
    size_t used = TrieImageSize(self->trie);
    // The trie's own size comes from the file, so it is compared with the bytes present before it
    // is used to find what follows.
    if (used > size - at) return kTrieCorrupt;
    *rest = size - at - used;
    return 0;
}

// Sparse starts from n - 1 packed spans at packed (bytes bytes available).
RC UnpackStarts(KTextIndex *self, const uint8_t *packed, uint64_t bytes, uint32_t n) {
    // n is at least 1, as the caller refuses 0. The first entry starts at 0 and is not stored, so
    // a single entry has no spans.
    uint64_t spans = n - 1ull;
    // With a width of 0 the bit count below would be 0 and fit into any file, although the spans
    // are missing.
    if (spans != 0 && self->span_bits == 0) return kIndexCorrupt;
    uint64_t bits = spans * self->span_bits;
    // Five entries with 3-bit spans need 4 * 3 = 12 bits, so 2 bytes must be available.
    if (bits > bytes * 8) return kIndexCorrupt;
    // Belongs to self from here on. The error returns below free nothing, because KTextIndexOpen
    // whacks the index on failure.
    self->starts = static_cast<uint64_t *>(MemAlloc(sizeof(uint64_t) * n));
    if (self->starts == nullptr) return kExhausted;
    self->starts[0] = 0;
    if (spans != 0) {
        uint64_t used = 0, written = 0;
        RC rc = BitUnpack(self->span_bits, 64, packed, 0, bits, &used, self->starts + 1, spans * 8,
                          &written);
        if (rc != 0) return kIndexCorrupt;
        // Entries must begin in order and inside the stored rows, so that a
        // lookup's binary search and its row counts hold.
        uint64_t reach = static_cast<uint64_t>(self->last) - static_cast<uint64_t>(self->first);
        // Turns spans into starts in place: 2, 1, 5 become 0, 2, 3, 8. A sum smaller than its
        // predecessor has wrapped, and one above reach lies beyond the last row.
        for (uint64_t i = 1; i <= spans; ++i) {
            uint64_t next = self->starts[i] + self->starts[i - 1];
            if (next < self->starts[i - 1] || next > reach) return kIndexCorrupt;
            self->starts[i] = next;
        }
    }
    return 0;
}

// After the trie of versions 2 and 3: nothing, or N and a dense or sparse
// projection.
RC OpenProjection(KTextIndex *self, const uint8_t *at, uint64_t rest) {
    // Without a projection ids stays null, and lookups rely on the trie values alone.
    if (rest == 0) return 0;
    uint64_t values = TrieImageCount(self->trie);
    if (rest < 4 || rest < 4 * values) return kTrieCorrupt;
    uint32_t n = Load32(at);
    const uint8_t *ids = at + 4;
    rest -= 4;
    bool ordered = self->first <= self->last;
    uint64_t span = static_cast<uint64_t>(self->last) - static_cast<uint64_t>(self->first);
    // The form is not stored but follows from the numbers. For rows 1 to 24 span is 23, so N = 12
    // means dense (23 < 24) and N = 11 means sparse.
    if (!ordered || span < 2ull * n) {
        // Dense: one id per row from first to last, exactly; none when last
        // is first - 1.
        uint64_t rows = span + 1;
        // For last = first - 1 the unsigned span is UINT64_MAX and rows wraps to 0, the one
        // unordered range accepted. The upper limit on span makes rows fit the 32-bit count.
        if ((ordered ? span >= UINT32_MAX : rows != 0) || rest != 4 * rows) return kTrieCorrupt;
        self->ids = ids;
        self->count = static_cast<uint32_t>(rows);
        self->kind = 0;
        return 0;
    }
    // The ids must be followed by packed spans. The exception is a single entry, which has none,
    // so its 4 id bytes may end the file.
    if (n == 0 || !(4ull * n < rest || (rest == 4 && n == 1))) return kTrieCorrupt;
    // ids points into the file, so the file's bytes must outlive the index.
    self->ids = ids;
    self->count = n;
    self->kind = StartKind(self->id_bits);
    return UnpackStarts(self, ids + 4ull * n, rest - 4ull * n, n);
}

RC OpenV2V3(KTextIndex *self, const uint8_t *file, size_t size, size_t base) {
    // The fixed fields end at base, so this one check covers the loads below, which start at
    // offset 8 or 16.
    if (size < base) return kTrieCorrupt;
    size_t f = base - 24;  // first, last, id bits, span bits and 4 zero bytes precede the trie
    self->first = static_cast<int64_t>(Load64(file + f));
    // last can be raised later by KIndexSetMaxRowId, which leaves max as it is.
    self->last = self->max = static_cast<int64_t>(Load64(file + f + 8));
    unsigned id_bits = Load16(file + f + 16);
    unsigned span_bits = Load16(file + f + 18);
    // Caps a packed trie value at 64 bits, which ReadBits can return, and makes both widths fit
    // their 8-bit fields.
    if (id_bits + span_bits > 64) return kIndexCorrupt;
    self->id_bits = static_cast<uint8_t>(id_bits);
    self->span_bits = static_cast<uint8_t>(span_bits);
    size_t rest = 0;
    RC rc = OpenTrie(self, file, size, base, &rest);
    if (rc != 0) return rc;
    return OpenProjection(self, file + size - rest, rest);
}

struct Range {
    int64_t lo;
    int64_t hi;
    bool any;
    bool bad;
};

// Called for trie nodes until it returns true, so a value too short for a row id stops the walk
// and sets bad. any tells the first value from later ones, as the zeros in lo and hi are no real
// bounds.
bool WidenRange(const TrieImageNode *node, void *data) {
    auto *r = static_cast<Range *>(data);
    if (node->size < 4) {
        r->bad = true;
        return true;
    }
    auto v = static_cast<int64_t>(Load32(node->data));
    if (!r->any || v < r->lo) r->lo = v;
    if (!r->any || v > r->hi) r->hi = v;
    r->any = true;
    return false;
}

// Version 1: a trie whose values are row ids, then optionally the first id
// and one value id per row; a long sparse run is converted to sparse form.
RC OpenV1(KTextIndex *self, const uint8_t *file, size_t size) {
    size_t rest = 0;
    RC rc = OpenTrie(self, file, size, 8, &rest);
    if (rc != 0) return rc;
    if (rest == 0) {
        // A trie without values leaves both ends at 0.
        Range r{0, 0, false, false};
        TrieImageDoUntil(self->trie, WidenRange, &r);
        if (r.bad) return kIndexCorrupt;
        self->first = r.lo;
        self->last = self->max = r.hi;
        return 0;
    }
    if (rest % 4 != 0) return kTrieCorrupt;
    const uint8_t *at = file + size - rest;
    self->first = Load32(at);
    // rest is a nonzero multiple of 4 here, so the subtraction cannot wrap. Four bytes alone mean
    // no rows and give last = first - 1.
    uint64_t rows = rest / 4 - 1;
    self->last = self->max = self->first + static_cast<int64_t>(rows) - 1;
    const uint8_t *ids = at + 4;
    uint64_t values = TrieImageCount(self->trie);
    // Dense while last - first (rows - 1) < 2N, as in the later versions.
    if (rows <= 2 * values) {
        self->ids = ids;
        self->count = static_cast<uint32_t>(rows);
        return 0;
    }
    uint64_t n = 0;
    // A zero marks a row without an id of its own. The number of other rows must equal the number
    // of keys, so that the copies below fill exactly n entries.
    for (uint64_t k = 0; k < rows; ++k) n += Load32(ids + 4 * k) != 0;
    if (n != values || n == 0) return kIndexCorrupt;
    self->owned = static_cast<uint8_t *>(MemAlloc(4 * n));
    self->starts = static_cast<uint64_t *>(MemAlloc(8 * n));
    if (self->owned == nullptr || self->starts == nullptr) return kExhausted;
    uint64_t e = 0;
    // Keeps the nonzero ids and their row offsets: ids 7, 0, 0, 9, 0 become entries 7 and 9 with
    // starts 0 and 3. The zero rows then fall to the entry before them.
    for (uint64_t k = 0; k < rows; ++k) {
        if (Load32(ids + 4 * k) == 0) continue;
        std::memcpy(self->owned + 4 * e, ids + 4 * k, 4);
        self->starts[e++] = k;
    }
    self->ids = self->owned;
    self->count = static_cast<uint32_t>(n);
    uint64_t reach = static_cast<uint64_t>(self->last - self->first);
    self->kind = reach > 0xFFFF ? 3 : reach > 0xFF ? 2 : 1;
    return 0;
}

// The entry holding row id, if any.
bool FindEntry(const KTextIndex *self, int64_t id, uint32_t *entry) {
    if (self->ids == nullptr || id < self->first || id > self->last) return false;
    // Subtracted as unsigned numbers, since the distance between far apart signed ids could
    // overflow.
    uint64_t off = static_cast<uint64_t>(id) - static_cast<uint64_t>(self->first);
    if (self->kind == 0) {
        // last may have been raised above the stored rows. With first 1, 24 ids and last raised to
        // 30, row 28 passes the range test but has offset 27 and no entry.
        if (off >= self->count) return false;
        *entry = static_cast<uint32_t>(off);
        return true;
    }
    // The last entry whose start is at or below off; start 0 is 0.
    uint32_t lo = 0, hi = self->count;
    // Keeps the wanted entry in lo up to but not including hi. For starts 0, 2, 3, 8 and off 5,
    // mid 2 moves lo to 2, mid 3 moves hi to 3, and entry 2 is the answer.
    while (hi - lo > 1) {
        uint32_t mid = lo + (hi - lo) / 2;
        if (self->starts[mid] <= off)
            lo = mid;
        else
            hi = mid;
    }
    *entry = lo;
    return true;
}

// Rows of a dense entry: from it while the value id stays the same.
uint64_t DenseRun(const KTextIndex *self, uint32_t entry) {
    // Counts forward only: for ids 5, 5, 5 the middle row gives 2, not 3.
    uint32_t id = IdAt(self, entry);
    uint32_t end = entry + 1;
    while (end < self->count && IdAt(self, end) == id) ++end;
    return end - entry;
}

// The first row id and the count of a sparse entry.
void SparseRows(const KTextIndex *self, uint32_t entry, int64_t *start, uint64_t *count) {
    uint64_t from = self->starts[entry];
    *start = static_cast<int64_t>(static_cast<uint64_t>(self->first) + from);
    // An entry ends where the next begins, and the final one runs to last, so it grows when last
    // is raised. With first 1, last 24 and starts 0, 2, 3, 8, entry 2 is row 4 with 5 rows, and
    // entry 3 is row 9 with 16 rows.
    uint64_t to = entry + 1 < self->count
                      ? self->starts[entry + 1]
                      : static_cast<uint64_t>(self->last) - static_cast<uint64_t>(self->first) + 1;
    *count = to - from;
}

// MSB-first field of bits at bit offset from in data.
uint64_t ReadBits(const uint8_t *data, unsigned from, unsigned bits) {
    uint64_t v = 0;
    for (unsigned i = 0; i < bits; ++i) {
        unsigned b = from + i;
        // Takes the top bit of a byte first: in 0x5A (01011010) five bits from 0 give 01011 = 11,
        // and three bits from 5 give 010 = 2.
        v = (v << 1) | ((data[b >> 3] >> (7 - (b & 7))) & 1u);
    }
    return v;
}

}  // namespace

// Overwrites self without freeing it, so it must not hold an open index. A failure at any stage
// passes through the whack, which leaves self empty. Versions other than 1 and 2 are read with the
// version 3 layout.
RC KTextIndexOpen(KTextIndex *self, const uint8_t *file, size_t size, uint32_t version) {
    *self = KTextIndex{};
    RC rc = version == 1 ? OpenV1(self, file, size)
                         : OpenV2V3(self, file, size, version == 2 ? 32 : 40);
    if (rc != 0) KTextIndexWhack(self);
    return rc;
}

// ids is not freed, because it points either into the file or at owned. The reset keeps no pointer
// to freed memory.
void KTextIndexWhack(KTextIndex *self) {
    TrieImageWhack(self->trie);
    MemFree(self->owned);
    MemFree(self->starts);
    *self = KTextIndex{};
}

// Finds the first row and the row count of a key. A failure after the first check leaves start 0
// and count 1, so the caller must go by the RC and not by the count.
RC KIndexFindText(const KIndex *self, const char *key, int64_t *start_id, uint64_t *id_count,
                  TrieImageCompareFn cmp, void *data) {
    if (start_id == nullptr) return RC(rcDB, rcIndex, rcSelecting, rcParam, rcNull);
    *start_id = 0;
    if (id_count != nullptr) *id_count = 1;
    if (self == nullptr) return RC(rcDB, rcIndex, rcSelecting, rcSelf, rcNull);
    if (key == nullptr) return RC(rcDB, rcIndex, rcSelecting, rcString, rcNull);
    if (key[0] == 0) return RC(rcDB, rcIndex, rcSelecting, rcString, rcEmpty);
    // The projection flag is masked out, as text indices with and without one can both be
    // searched.
    if ((self->type & ~kdbIndexProjection) != kdbIndexText)
        return RC(rcDB, rcIndex, rcSelecting, rcNoObj, rcUnknown);
    const KTextIndex *t = &self->u.txt;
    String skey;
    StringInitCString(&skey, key);
    TrieImageNode node;
    if (t->trie == nullptr || TrieImageFind(t->trie, &skey, &node, cmp, data) == 0)
        return RC(rcDB, rcIndex, rcSelecting, rcString, rcNotFound);
    const auto *value = static_cast<const uint8_t *>(node.data);
    int64_t first;
    uint64_t span = 1;
    // Packed values hold an offset from first and then a count. With 5 and 3 bits and first 1, the
    // byte 0x1D (00011 101) means start 4 and count 5.
    if (t->id_bits > 0) {
        unsigned bits = t->id_bits + t->span_bits;
        // The bit count is rounded up to whole bytes, so 8 bits need one byte and 9 need two.
        if (node.size < (bits + 7) / 8) return RC(rcDB, rcIndex, rcSelecting, rcIndex, rcCorrupt);
        first =
            static_cast<int64_t>(static_cast<uint64_t>(t->first) + ReadBits(value, 0, t->id_bits));
        // Without span bits the count stays 1.
        if (t->span_bits > 0) span = ReadBits(value, t->id_bits, t->span_bits);
    } else {
        if (node.size < 4) return RC(rcDB, rcIndex, rcSelecting, rcIndex, rcCorrupt);
        first = Load32(value, t->swapped != 0);
    }
    uint64_t count = span;
    // With a projection the count comes from its rows and replaces the one in the trie value.
    if (t->ids != nullptr) {
        uint32_t entry = 0;
        if (!FindEntry(t, first, &entry)) return RC(rcDB, rcIndex, rcSelecting, rcId, rcNotFound);
        if (t->kind == 0) {
            count = DenseRun(t, entry);
        } else {
            int64_t from = 0;
            SparseRows(t, entry, &from, &count);
            // Drops the rows of the entry that come before first: an entry at row 4 with 5 rows
            // leaves 3 when first is 6.
            count -= static_cast<uint64_t>(first) - static_cast<uint64_t>(from);
        }
    }
    *start_id = first;
    if (id_count != nullptr) *id_count = count;
    return 0;
}

// A key has one run of rows, so f is called at most once, and its RC becomes the result.
RC KIndexFindAllText(const KIndex *self, const char *key,
                     RC (*f)(int64_t start_id, uint64_t id_count, void *data), void *data) {
    if (f == nullptr) return RC(rcDB, rcIndex, rcSelecting, rcFunction, rcNull);
    int64_t start = 0;
    uint64_t count = 0;
    RC rc = KIndexFindText(self, key, &start, &count, nullptr, nullptr);
    if (rc != 0) return rc;
    return f(start, count, data);
}

// Finds the key of a row. Outputs are cleared first, so early failures leave zeros and an empty
// key. If only the buffer is too small, start, count and needed size are still filled in.
RC KIndexProjectText(const KIndex *self, int64_t id, int64_t *start_id, uint64_t *id_count,
                     char *key, size_t kmax, size_t *actsize) {
    if (start_id != nullptr) *start_id = 0;
    if (id_count != nullptr) *id_count = 0;
    if (actsize != nullptr) *actsize = 0;
    if (key != nullptr && kmax > 0) key[0] = 0;
    if (key == nullptr && kmax > 0) return RC(rcDB, rcIndex, rcProjecting, rcBuffer, rcNull);
    if (self == nullptr) return RC(rcDB, rcIndex, rcProjecting, rcSelf, rcNull);
    if ((self->type & kdbIndexProjection) == 0)
        return RC(rcDB, rcIndex, rcProjecting, rcIndex, rcIncorrect);
    if (key == nullptr) return RC(rcDB, rcIndex, rcProjecting, rcBuffer, rcNull);
    const KTextIndex *t = &self->u.txt;
    uint32_t entry = 0;
    if (!FindEntry(t, id, &entry)) return RC(rcDB, rcIndex, rcProjecting, rcId, rcNotFound);
    // In the dense form the run is counted from id itself. SparseRows instead replaces start with
    // the beginning of the entry, which may lie before id.
    int64_t start = id;
    uint64_t count = 0;
    if (t->kind == 0)
        count = DenseRun(t, entry);
    else
        SparseRows(t, entry, &start, &count);
    uint32_t value_id = IdAt(t, entry);
    // The row is in range but has no key.
    if (value_id == 0) return RC(rcDB, rcIndex, rcProjecting, rcId, rcNotFound);
    if (start_id != nullptr) *start_id = start;
    if (id_count != nullptr) *id_count = count;
    TrieImageNode node;
    RC rc = TrieImageGetNode(t->trie, &node, value_id);
    if (rc != 0) return rc;
    size_t size = 0;
    rc = TrieImageNodeKeyText(&node, key, kmax, &size);
    // A key that does not fit goes on, because its size is still to be reported.
    if (rc != 0 && GetRCState(rc) != rcInsufficient) return rc;
    // Counts the terminator, so "apricot" reports 8.
    if (actsize != nullptr) *actsize = size + 1;
    if (rc != 0) {
        // Leaves no part of a key that could be taken for a whole one.
        if (kmax > 0) key[0] = 0;
        return RC(rcDB, rcIndex, rcProjecting, rcBuffer, rcInsufficient);
    }
    return 0;
}

RC KIndexProjectAllText(const KIndex *self, int64_t id,
                        RC (*f)(int64_t start_id, uint64_t id_count, const char *key, void *data),
                        void *data) {
    if (f == nullptr) return RC(rcDB, rcIndex, rcProjecting, rcFunction, rcNull);
    // A key that does not fit with its terminator ends in the insufficient-buffer error, and f is
    // not called. The text passed to f lives only during the call.
    char key[256];
    int64_t start = 0;
    uint64_t count = 0;
    RC rc = KIndexProjectText(self, id, &start, &count, key, sizeof key, nullptr);
    if (rc != 0) return rc;
    return f(start, count, key, data);
}

// Changes the index through a const pointer, so other holders of it see the new limit. It can only
// raise last; a smaller value or an index that is not text is ignored with RC 0. In a sparse
// projection the added rows fall to the final entry, while in a dense one they are not found.
RC KIndexSetMaxRowId(const KIndex *self, int64_t max_row_id) {
    if (self == nullptr) return RC(rcDB, rcIndex, rcUpdating, rcSelf, rcNull);
    auto *idx = const_cast<KIndex *>(self);
    if ((idx->type & ~kdbIndexProjection) == kdbIndexText && max_row_id > idx->u.txt.last)
        idx->u.txt.last = max_row_id;
    return 0;
}
