// The engine's side of each transform-function call: the blob made around
// the call, its page map and header chain, and the checks of what the
// function reports before any of it is trusted.
#include <cstring>

#include "engine/production.h"
#include "engine/production_rows.h"
#include "runtime/memory.h"

namespace {

constexpr RC kArgMemory = RC(rcWEX, rcProduction, rcReading, rcMemory, rcExhausted);
// Returned when a function reports more data than its buffer can hold, or hands back no buffer.
constexpr RC kOverrun = RC(rcWEX, rcFunction, rcExecuting, rcData, rcCorrupt);
constexpr RC kParamInvalid = RC(rcWEX, rcFunction, rcExecuting, rcParam, rcInvalid);
constexpr RC kNoParam = RC(rcWEX, rcProduction, rcReading, rcBlob, rcNull);

// The product is taken in 64 bits; 8 bits with dimension 4 give an element of 32 bits.
uint64_t ElemBits(const VProduction *p) {
    return uint64_t(p->desc.intrinsic_bits) * p->desc.intrinsic_dim;
}

// Arguments are numbered from 0 here, while the vector may start at another index, so start is
// added.
VBlob *Arg(const Vector *args, uint32_t i) {
    return static_cast<VBlob *>(VectorGet(args, args->start + i));
}

// The bits a buffer's block holds from its first element on.
uint64_t CapacityBits(const BitBuffer *b) {
    // A buffer without a block has no known size and counts as holding nothing, so a report of
    // data in it is refused.
    if (b->block == nullptr || b->base == nullptr) return 0;
    // The payload starts right behind the block's header, and base may point further in. A base
    // before the payload makes lead wrap to a huge number, which the comparison below turns into
    // 0.
    uint64_t lead =
        uint64_t(b->base - (reinterpret_cast<const uint8_t *>(b->block) + sizeof(BitBufferBlock)));
    // With 10 payload bytes, base 2 bytes in and a bit offset of 3, the capacity is (10 - 2) * 8 -
    // 3 = 61 bits.
    uint64_t cap = b->block->allocated - sizeof(BitBufferBlock);
    return lead > cap ? 0 : (cap - lead) * 8 - b->bit_offset;
}

// What a function reports must lie inside the buffer it wrote.
bool Fits(uint64_t bits, uint64_t count, const BitBuffer *b) {
    // An empty result fits even where there is no block at all.
    if (bits == 0 || count == 0) return true;
    // The division finds an overflow before it can happen: 2^61 elements of 8 bits would multiply
    // to 2^64 and wrap to 0, which would seem to fit.
    if (count > UINT64_MAX / bits) return false;
    return bits * count <= CapacityBits(b);
}

// Holds the blob under construction, so that an early return drops it. Take passes the reference
// on to the caller and leaves null for the destructor.
struct Guard {
    VBlob *blob = nullptr;
    ~Guard() { VBlobDropRef(blob); }
    VBlob *Take() {
        VBlob *b = blob;
        blob = nullptr;
        return b;
    }
};

// Argument arrays: on the stack up to N entries, allocated beyond.
template <typename T, uint32_t N>
struct ArgArray {
    // Init must succeed before items is used. Entries beyond N start as zero bytes with no
    // constructor run on them, so T has to be usable in that form. As items may point into the
    // object itself, it must not be copied.
    T local[N];
    T *items = local;
    RC Init(uint32_t n) {
        if (n <= N) return 0;
        items = static_cast<T *>(MemAllocZero(n, sizeof(T)));
        return items != nullptr ? 0 : kArgMemory;
    }
    ~ArgArray() {
        if (items != local) MemFree(items);
    }
};

// Per-parameter row walking state.
struct ParamRows {
    // The iterator walks the map, so the two are kept together. In the page call a null blob marks
    // a control parameter, which has no rows to walk.
    VBlobRowMap map{};
    PageMapIterator it{};
    const VBlob *blob = nullptr;
    ~ParamRows() { VBlobRowMapWhack(&map); }
};

// Looks at the first parameter, the one that the callers of this check work on.
RC NeedParam(const Vector *args) {
    return args->len == 0 || Arg(args, 0) == nullptr ? kNoParam : 0;
}

}  // namespace

// The function sees the whole parameter blob at once. The result keeps the parameter's row range
// and page map, so the function must preserve the row structure.
RC VFunctionProdCallLegacyBlobFunc(VFunctionProd *self, VBlob **out, const VFunctionInfo *info,
                                   const Vector *args) {
    *out = nullptr;
    RC rc = NeedParam(args);
    if (rc != 0) return rc;
    const VBlob *in = Arg(args, 0);
    Guard g;
    if ((rc = VBlobNew(&g.blob, in->start, in->stop, "VFunctionProdCallLegacyBlobFunc")) != 0)
        return rc;
    // The buffer starts empty, and the function sizes it itself.
    if ((rc = BitBufferMake(&g.blob->data, 8, 0)) != 0) return rc;
    // Little-endian is the answer unless the function sets another byte order.
    VLegacyBlobResult result{&g.blob->data, vboLittleEndian};
    if ((rc = self->u.legacy(self->fself, info, &result, &in->data)) != 0) return rc;
    // The buffer carries the function's own element width and count; they are checked before the
    // cast relies on them.
    if (!Fits(g.blob->data.elem_bits, g.blob->data.elem_count, &g.blob->data)) return kOverrun;
    g.blob->byte_order = uint8_t(result.byte_order);
    // The bytes are regrouped into the declared elements, for example 4 bytes into 2 elements of
    // 16 bits.
    if ((rc = BitBufferCast(&g.blob->data, &g.blob->data, ElemBits(&self->dad), true)) != 0)
        return rc;
    // The page map is shared, so the new blob takes its own reference beside the input's.
    g.blob->pm = in->pm;
    PageMapAddRef(in->pm);
    *out = g.Take();
    return 0;
}

namespace {

// The map row of a row id inside a parameter's blob. A constant over every
// row id (a function without inputs) is one record whose map counts at most
// 2^32 - 1 rows, so its rows are all the map's first row.
uint64_t RowIndexIn(const VBlob *b, int64_t row) {
    // Callers first make sure that row is not before start. The unsigned difference is then right
    // across zero too: row 5 in a blob from -3 on has index 8, and no distance overflows a signed
    // number.
    return VBlobIsOneRepeatedRow(b) ? 0 : uint64_t(row) - uint64_t(b->start);
}

}  // namespace

// Makes one call per run of rows whose inputs all repeat, and lets the result stand for the whole
// run. That holds because the function is deterministic: equal inputs give equal results. The blob
// returned may end before the last row asked for.
RC VFunctionProdCallDetRowFunc(VFunctionProd *self, VBlob **out, const VFunctionInfo *info,
                               const Vector *args, int64_t row, uint32_t count) {
    *out = nullptr;
    const uint64_t E = ElemBits(&self->dad);
    // Zero asks for one row, which also keeps the later count - 1 from wrapping.
    if (count == 0) count = 1;
    uint32_t argc = args->len;
    RC rc = 0;
    BitBuffer buf{};
    // The function is offered buf, but may point the result at a buffer of its own; both cases are
    // handled after the call.
    VRowResult result{0, E, &buf, 0};

    if (argc == 0) {
        // Without inputs one call answers every row id.
        if ((rc = BitBufferMake(&buf, E, 0)) != 0) return rc;
        rc = self->u.det_row(self->fself, info, row, &result, 0, nullptr);
        BitBuffer *got = result.data;
        if (rc == 0 && (got == nullptr || !Fits(E, result.count, got))) rc = kOverrun;
        Guard g;
        // The full range of row ids lets later reads of other rows find this blob instead of
        // calling again.
        if (rc == 0) rc = VBlobNew(&g.blob, INT64_MIN, INT64_MAX, "VFunctionProdCallDetRowFunc");
        if (rc == 0) {
            // The count is reported in the result and not in the buffer, so the buffer's own
            // fields are set before a view of it is taken.
            got->elem_bits = E;
            got->elem_count = result.count;
            rc = BitBufferSub(got, &g.blob->data, 0, result.count);
        }
        // Errors are collected in rc up to here instead of returned, so both buffers are whacked
        // on failure as well. The view in the blob holds the data by itself.
        if (got != nullptr && got != &buf) BitBufferWhack(got);
        BitBufferWhack(&buf);
        // A single record with the largest count a map can hold. Rows beyond that count are found
        // through RowIndexIn.
        if (rc == 0) rc = PageMapNewSingle(&g.blob->pm, UINT32_MAX, result.count);
        if (rc != 0) return rc;
        g.blob->no_cache = result.no_cache;
        *out = g.Take();
        return 0;
    }

    ArgArray<VRowArg, 16> argv;
    ArgArray<ParamRows, 16> params;
    if ((rc = argv.Init(argc)) != 0 || (rc = params.Init(argc)) != 0) return rc;
    // A parameter that ends early ends this blob; the caller asks on.
    int64_t stop = uint64_t(count) - 1 > (uint64_t(INT64_MAX) - uint64_t(row))
                       ? INT64_MAX
                       : row + (int64_t(count) - 1);
    for (uint32_t i = 0; i < argc; ++i) {
        const VBlob *b = Arg(args, i);
        if (b == nullptr) return kNoParam;
        // Must come before RowIndexIn, whose difference is meaningless for a row ahead of the
        // blob.
        if (row < b->start || row > b->stop)
            return RC(rcWEX, rcFunction, rcExecuting, rcBlob, rcCorrupt);
        // Rows 1 to 10 asked of a parameter that ends at 6 give a blob of rows 1 to 6.
        if (b->stop < stop) stop = b->stop;
        ParamRows &p = params.items[i];
        p.blob = b;
        if ((rc = VBlobRowMapInit(&p.map, b)) != 0) return rc;
        uint64_t at = RowIndexIn(b, row);
        // Checked in 64 bits before the index is narrowed to 32 for the iterator.
        if (at >= p.map.map->row_count)
            return RC(rcWEX, rcFunction, rcExecuting, rcBlob, rcCorrupt);
        if ((rc = PageMapIteratorInit(p.map.map, &p.it, uint32_t(at), 0, true)) != 0) return rc;
        // Width and base stay the same for the whole blob; the loop below fills in the length and
        // first element of each run.
        argv.items[i] = VRowArg{0, b->data.elem_bits, 0, b->data.base, 0};
    }
    uint64_t rows = uint64_t(stop) - uint64_t(row) + 1;
    Guard g;
    if ((rc = VBlobNew(&g.blob, row, stop, "VFunctionProdCallDetRowFunc")) != 0) return rc;
    // The number is a starting size and not a limit, as the loop may append more rows than 1024.
    if ((rc = PageMapNew(&g.blob->pm, rows > 1024 ? 1024 : uint32_t(rows))) != 0) return rc;
    g.blob->data.elem_bits = E;
    if ((rc = BitBufferMake(&buf, E, 0)) != 0) return rc;

    // These locate the row stored last, the one a new result is compared with.
    uint64_t prev_count = 0, prev_first = 0;
    bool first_row = true;
    int64_t r = row;
    for (;;) {
        // k is the number of rows this call answers: those left, cut to the shortest repeat among
        // the parameters. With 10 rows left and repeats of 3 and 2, k is 2.
        uint64_t k = uint64_t(stop) - uint64_t(r) + 1;
        for (uint32_t i = 0; i < argc; ++i) {
            ParamRows &p = params.items[i];
            uint64_t rep = PageMapIteratorRepeatCount(&p.it);
            // A repeat count of 0 is taken as 1, so that the loop moves forward.
            if (rep == 0) rep = 1;
            if (rep < k) k = rep;
            uint64_t len = PageMapIteratorRowLength(&p.it), first = PageMapIteratorFirstElem(&p.it);
            // A page map pointing past the blob's data would make the function read outside it.
            if (len != 0 && first + len > p.blob->data.elem_count) {
                rc = RC(rcWEX, rcFunction, rcExecuting, rcBlob, rcCorrupt);
                break;
            }
            argv.items[i].row_len = len;
            argv.items[i].first_elem = first;
        }
        if (rc != 0) break;
        // Both are reset for each call, since the last one may have left a pointer to a buffer
        // that has been whacked since.
        result.count = 0;
        result.data = &buf;
        if ((rc = self->u.det_row(self->fself, info, r, &result, argc, argv.items)) != 0) break;
        BitBuffer *got = result.data;
        if (got == nullptr || !Fits(E, result.count, got)) {
            // This exit skips the whack further down, so the function's own buffer is released
            // here. The shared buf goes after the loop.
            if (got != nullptr && got != &buf) BitBufferWhack(got);
            rc = kOverrun;
            break;
        }
        // Cannot overflow once Fits has passed.
        const uint64_t bits = E * result.count;
        BitBuffer &data = g.blob->data;
        // Without first_row, an empty first result would equal the initial prev_count of 0 and be
        // recorded as a repeat of a row that does not exist.
        bool same = !first_row && result.count == prev_count &&
                    VBlobBitCompare(data.base, data.bit_offset + prev_first * E, got->base,
                                    got->bit_offset, bits) == 0;
        if (same) {
            // The k rows point at the elements already stored; nothing is copied.
            rc = PageMapAppendRows(g.blob->pm, result.count, k, true);
        } else {
            // The new row goes behind the elements stored so far. The base is read after the
            // resize, which may move the data.
            uint64_t at = data.elem_count;
            if (result.count > 0) {
                if ((rc = BitBufferResize(&data, at + result.count)) == 0)
                    VBlobBitCopy(data.base, data.bit_offset + at * E, got->base, got->bit_offset,
                                 bits);
            }
            if (rc == 0) rc = PageMapAppendRows(g.blob->pm, result.count, k, false);
            prev_first = at;
        }
        if (got != &buf) BitBufferWhack(got);
        // One call that asks not to be cached marks the whole blob.
        g.blob->no_cache |= result.no_cache;
        // Tested after the whack above, so a failed append does not lose the function's buffer.
        if (rc != 0) break;
        prev_count = result.count;
        first_row = false;
        // Leaving before the advance keeps r from overflowing when the last row is the largest row
        // id.
        if (uint64_t(stop) - uint64_t(r) + 1 <= k) break;
        for (uint32_t i = 0; i < argc; ++i)
            PageMapIteratorAdvance(&params.items[i].it, uint32_t(k));
        r += int64_t(k);
    }
    BitBufferWhack(&buf);
    if (rc != 0) return rc;
    *out = g.Take();
    return 0;
}

// Calls the function once per row on a destination row that already has its place and length,
// taken from the inputs. The inputs must therefore agree in length row by row. If they all are one
// repeated row, a single call does.
RC VFunctionProdCallPageFunc(VFunctionProd *self, VBlob **out, const VFunctionInfo *info,
                             const Vector *args) {
    *out = nullptr;
    const uint64_t E = ElemBits(&self->dad);
    uint32_t argc = args->len;
    ArgArray<VRowArg, 8> argv;
    ArgArray<ParamRows, 8> params;
    RC rc = argv.Init(argc);
    if (rc == 0) rc = params.Init(argc);
    if (rc != 0) return rc;
    // any tells that a data parameter was seen, single that all of them so far repeat one row. The
    // range starts at its widest and shrinks to what the data parameters share.
    bool any = false, single = true;
    int64_t start = INT64_MIN, stop = INT64_MAX;
    uint32_t lead = 0;
    for (uint32_t i = 0; i < argc; ++i) {
        const auto *prod =
            static_cast<const VProduction *>(VectorGet(&self->parms, self->parms.start + i));
        const VBlob *b = Arg(args, i);
        if (b == nullptr) return kNoParam;
        argv.items[i] = VRowArg{};
        // A control parameter is passed as a flag without data. Its blob stays null in params,
        // which keeps it out of the window, the totals and the row walk.
        if (prod != nullptr && prod->control) {
            argv.items[i].control = 1;
            continue;
        }
        // The first data parameter sets the row lengths of the result.
        if (!any) lead = i;
        any = true;
        params.items[i].blob = b;
        // Blobs of rows 1 to 100 and 51 to 200 share rows 51 to 100.
        if (b->start > start) start = b->start;
        if (b->stop < stop) stop = b->stop;
        if ((rc = VBlobRowMapInit(&params.items[i].map, b)) != 0) return rc;
        if (!VBlobIsOneRepeatedRow(b) &&
            !(b->pm == nullptr && PageMapSingleRecordRows(params.items[i].map.map) != 0))
            single = false;
    }
    // Without a data parameter there is no row length to give the result.
    if (!any) return kParamInvalid;
    if (stop < start) return RC(rcWEX, rcFunction, rcExecuting, rcRange, rcEmpty);
    uint64_t span = uint64_t(stop) - uint64_t(start);
    uint32_t rows = uint32_t(span + 1);  // a 32-bit count
    // A map counts rows in 32 bits, so a window of 2^32 rows or more is accepted just for inputs
    // that repeat one row.
    if (span >= UINT32_MAX) {
        if (!single) return RC(rcWEX, rcFunction, rcExecuting, rcRange, rcExcessive);
        rows = uint32_t(span + 1);
    }
    // The full range of row ids has 2^64 rows, which truncates to 0, and the single record needs
    // at least one.
    if (single && rows == 0) rows = 1;
    uint64_t total = 0;
    bool counted = false;
    for (uint32_t i = 0; i < argc; ++i) {
        ParamRows &p = params.items[i];
        if (p.blob == nullptr) continue;
        uint64_t at = uint64_t(start) - uint64_t(p.blob->start);
        if ((rc = PageMapIteratorInit(p.map.map, &p.it, uint32_t(at), rows, false)) != 0) return rc;
        uint64_t t = 0;
        if (single) {
            t = uint64_t(rows) * PageMapIteratorRowLength(&p.it);
        } else {
            // The lengths are summed on a copy, so the parameter's own iterator stays on the first
            // row for the calls.
            PageMapIterator w = p.it;
            if (w.end_row > w.cur_row) {
                do t += PageMapIteratorRowLength(&w);
                while (PageMapIteratorAdvance(&w, 1));
            }
        }
        // Catches unequal inputs before a call is made. Equal totals are not enough: rows of 1 and
        // 3 elements against 3 and 1 both total 4, and are refused later by fill.
        if (counted && t != total) return kParamInvalid;
        total = t;
        counted = true;
    }
    Guard g;
    if ((rc = VBlobNew(&g.blob, start, stop, "VFunctionProdCallPageFunc")) != 0) return rc;
    BitBuffer &data = g.blob->data;
    if (total == 0) {
        // Every input row of the window is empty (a run's empty spots), so
        // is every result row: nothing to call the function on.
        if ((rc = PageMapNewSingle(&g.blob->pm, rows, 0)) != 0) return rc;
        if ((rc = BitBufferMake(&data, E, 0)) != 0) return rc;
        *out = g.Take();
        return 0;
    }
    // Points argument i at its iterator's current row, after checking that there is such a row,
    // that it has the wanted length and that it lies in the blob's data.
    auto fill = [&](uint32_t i, uint64_t want) -> RC {
        ParamRows &p = params.items[i];
        if (p.it.cur_row >= p.it.end_row)
            return RC(rcWEX, rcFunction, rcExecuting, rcRow, rcNotFound);
        uint64_t len = PageMapIteratorRowLength(&p.it), first = PageMapIteratorFirstElem(&p.it);
        // Each input row must be as long as the row written, or the function
        // reads past the shorter one.
        if (len != want) return kParamInvalid;
        if (len != 0 && first + len > p.blob->data.elem_count)
            return RC(rcWEX, rcFunction, rcExecuting, rcBlob, rcCorrupt);
        argv.items[i] = VRowArg{len, p.blob->data.elem_bits, first, p.blob->data.base, 0};
        return 0;
    };
    if (single) {
        uint64_t L = PageMapIteratorRowLength(&params.items[lead].it);
        if ((rc = PageMapNewSingle(&g.blob->pm, rows, L)) != 0) return rc;
        // Room for one row is enough, as the single record stands for the whole window.
        if ((rc = BitBufferMake(&data, E, L)) != 0) return rc;
        for (uint32_t i = 0; i < argc && rc == 0; ++i)
            if (params.items[i].blob != nullptr) rc = fill(i, L);
        if (rc != 0) return rc;
        VRowArg res{L, E, 0, data.base, 0};
        if ((rc = self->u.page(self->fself, info, start, &res, argc, argv.items)) != 0) return rc;
        *out = g.Take();
        return 0;
    }
    if ((rc = PageMapNew(&g.blob->pm, rows)) != 0) return rc;
    // Room for the case that no row repeats; what is left over is cut off at the end.
    if ((rc = BitBufferMake(&data, E, total)) != 0) return rc;
    uint64_t offset = 0, prev_offset = 0, prev_len = 0;
    for (uint64_t j = 0; j < rows; ++j) {
        uint64_t len = PageMapIteratorRowLength(&params.items[lead].it);
        for (uint32_t i = 0; i < argc && rc == 0; ++i)
            if (params.items[i].blob != nullptr) rc = fill(i, len);
        if (rc != 0) return rc;
        if (offset + len > total) return kParamInvalid;
        VRowArg res{len, E, offset, data.base, 0};
        // Added as unsigned, since a signed sum could overflow on the way.
        int64_t id = int64_t(uint64_t(start) + j);
        if ((rc = self->u.page(self->fself, info, id, &res, argc, argv.items)) != 0) return rc;
        // Sub-byte rows compare bit by bit, at their own bit positions.
        bool same = j > 0 && len == prev_len &&
                    VBlobBitCompare(data.base, data.bit_offset + prev_offset * E, data.base,
                                    data.bit_offset + offset * E, len * E) == 0;
        if (same) {
            // The offset stays where it is, so the next row overwrites the repeat just written.
            rc = PageMapAppendRows(g.blob->pm, len, 1, true);
        } else {
            prev_offset = offset;
            offset += len;
            rc = PageMapAppendRows(g.blob->pm, len, 1, false);
        }
        if (rc != 0) return rc;
        prev_len = len;
        for (uint32_t i = 0; i < argc; ++i)
            if (params.items[i].blob != nullptr) {
                PageMapIterator &it = params.items[i].it;
                // At the end the iterator is moved past its last row, so a further fill reports a
                // missing row instead of reading the last one again.
                if (!PageMapIteratorAdvance(&it, 1)) it.cur_row = it.end_row;
            }
    }
    // Rows of 2, 2, 2 and 2 elements, the second a repeat, reserve 8 elements and use 6. The view
    // is taken before the old buffer is whacked and keeps the data.
    BitBuffer cut{};
    if ((rc = BitBufferSub(&data, &cut, 0, offset)) != 0) return rc;
    BitBufferWhack(&data);
    data = cut;
    *out = g.Take();
    return 0;
}

// Answers exactly one row, with a length the function chooses. It may have no parameters at all.
RC VFunctionProdCallRowFunc(VFunctionProd *self, VBlob **out, const VFunctionInfo *info,
                            const Vector *args, int64_t row) {
    *out = nullptr;
    const uint64_t E = ElemBits(&self->dad);
    uint32_t argc = args->len;
    ArgArray<VRowArg, 16> argv;
    RC rc = argv.Init(argc);
    if (rc != 0) return rc;
    Guard g;
    if ((rc = VBlobNew(&g.blob, row, row, "VFunctionProdCallRowFunc")) != 0) return rc;
    for (uint32_t i = 0; i < argc; ++i) {
        const VBlob *b = Arg(args, i);
        if (b == nullptr) return kNoParam;
        if (row < b->start || row > b->stop)
            return RC(rcWEX, rcFunction, rcExecuting, rcBlob, rcCorrupt);
        VBlobRowMap map{};
        if ((rc = VBlobRowMapInit(&map, b)) != 0) return rc;
        uint64_t at = RowIndexIn(b, row);
        uint32_t first = 0, len = 0;
        if (at < map.map->row_count)
            len = PageMapFindRow(map.map, uint32_t(at), &first);
        else
            rc = RC(rcWEX, rcFunction, rcExecuting, rcBlob, rcCorrupt);
        // The map serves for one lookup and is whacked before rc is tested, so the failure above
        // does not leak it.
        VBlobRowMapWhack(&map);
        if (rc != 0) return rc;
        if (len != 0 && uint64_t(first) + len > b->data.elem_count)
            return RC(rcWEX, rcFunction, rcExecuting, rcBlob, rcCorrupt);
        argv.items[i] = VRowArg{len, b->data.elem_bits, first, b->data.base, 0};
    }
    BitBuffer &data = g.blob->data;
    if ((rc = BitBufferMake(&data, E, 0)) != 0) return rc;
    VRowResult result{0, E, &data, 0};
    if ((rc = self->u.row(self->fself, info, row, &result, argc, argv.items)) != 0) return rc;
    g.blob->no_cache = result.no_cache;
    if (result.data == nullptr) return kOverrun;
    // The function answered with its own buffer: a view of it replaces the prepared one, and the
    // function's handle is whacked.
    if (result.data != &data) {
        BitBuffer view{};
        rc = BitBufferSub(result.data, &view, 0, UINT64_MAX);
        BitBufferWhack(result.data);
        if (rc != 0) return rc;
        BitBufferWhack(&data);
        data = view;
    }
    // Measured after the exchange, so the check applies to the buffer the data really is in.
    if (!Fits(E, result.count, &data)) return kOverrun;
    data.elem_bits = E;
    data.elem_count = result.count;
    if ((rc = PageMapNewFixedRowLength(&g.blob->pm, 1, result.count)) != 0) return rc;
    *out = g.Take();
    return 0;
}

// One output element per input element, so the page map is shared and the byte order is kept.
RC VFunctionProdCallArrayFunc(VFunctionProd *self, VBlob **out, const VFunctionInfo *info,
                              const Vector *args) {
    *out = nullptr;
    RC rc = NeedParam(args);
    if (rc != 0) return rc;
    const VBlob *in = Arg(args, 0);
    Guard g;
    if ((rc = VBlobNew(&g.blob, in->start, in->stop, "VFunctionProdCallArrayFunc")) != 0) return rc;
    g.blob->pm = in->pm;
    PageMapAddRef(in->pm);
    if (in->headers != nullptr) {
        // Encoding adds a frame to the header chain. Decoding removes one, and the rest of the
        // chain gets a reference of its own.
        if (self->dad.direction == vftEncoding) {
            if ((rc = VBlobHeadersPush(in->headers, &g.blob->headers)) != 0) return rc;
        } else {
            g.blob->headers = VBlobHeadersNext(in->headers);
            if (g.blob->headers != nullptr) VBlobHeadersAddRef(g.blob->headers);
        }
    }
    if ((rc = BitBufferMake(&g.blob->data, ElemBits(&self->dad), in->data.elem_count)) != 0)
        return rc;
    // The function gets plain pointers and has no way to learn of a bit offset, so data that
    // starts inside a byte is refused.
    if (in->data.elem_count > 0 && in->data.bit_offset != 0)
        return RC(rcWEX, rcFunction, rcExecuting, rcData, rcUnsupported);
    if ((rc = self->u.array(self->fself, info, g.blob->data.base, in->data.base,
                            in->data.elem_count)) != 0)
        return rc;
    g.blob->byte_order = in->byte_order;
    *out = g.Take();
    return 0;
}

// Runs a codec over the whole blob. Encoding pushes a header frame that records the source size;
// decoding reads that frame to size its output and hands on the rest of the chain.
RC VFunctionProdCallBlobFunc(VFunctionProd *self, VBlob **out, const VFunctionInfo *info,
                             const Vector *args) {
    *out = nullptr;
    RC rc = NeedParam(args);
    if (rc != 0) return rc;
    const VBlob *in = Arg(args, 0);
    const uint64_t E = ElemBits(&self->dad);
    // The width is a divisor further down.
    if (E == 0) return RC(rcWEX, rcFunction, rcExecuting, rcType, rcInvalid);
    Guard g;
    if ((rc = VBlobNew(&g.blob, in->start, in->stop, "VFunctionProdCallBlobFunc")) != 0) return rc;
    VBlob *blob = g.blob;
    blob->pm = in->pm;
    PageMapAddRef(in->pm);
    blob->byte_order = in->byte_order;
    const uint64_t B = in->data.elem_bits * in->data.elem_count;
    VBlobFuncSrc src{in->data.elem_bits, in->data.elem_count, in->data.base, in->byte_order};

    if (self->dad.direction == vftEncoding) {
        if ((rc = VBlobHeadersPush(in->headers, &blob->headers)) != 0) return rc;
        VBlobHeader *writer = VBlobHeaderMakeWriter(blob->headers);
        if (writer == nullptr) return RC(rcWEX, rcFunction, rcExecuting, rcMemory, rcExhausted);
        // The size is in bytes, rounded up: 13 bits count as 2. Decoding allocates its buffer from
        // this number.
        VBlobHeaderSetSourceSize(writer, int64_t((B + 7) / 8));
        // The output gets no more room than the input takes, rounded up to whole elements: 20 bits
        // at width 8 give 3 elements. An encoding that would grow the data thus fails to fit.
        rc = BitBufferMake(&blob->data, E, (B + E - 1) / E);
        VBlobFuncDst dst{E, blob->data.elem_count, blob->data.base, nullptr, in->byte_order};
        if (rc == 0 && in->data.elem_count > 0)
            rc = self->u.blob(self->fself, info, &dst, &src, writer);
        // Empty input is stored raw without a call. Errors other than a buffer that is too small
        // are passed on.
        bool raw = in->data.elem_count == 0 ||
                   (rc != 0 && GetRCObject(rc) == rcBuffer && GetRCState(rc) == rcInsufficient);
        if (rc == 0 && !raw) {
            if (!Fits(dst.elem_bits, dst.elem_count, &blob->data)) rc = kOverrun;
            // The function may return a header of its own. Its content goes into the new frame
            // before the reference is released.
            if (rc == 0 && dst.header != nullptr && dst.header != writer)
                rc = VBlobHeaderReplace(writer, dst.header);
            if (dst.header != nullptr && dst.header != writer) VBlobHeaderRelease(dst.header);
            if (rc == 0) {
                blob->data.elem_bits = dst.elem_bits;
                blob->data.elem_count = dst.elem_count;
                blob->byte_order = dst.byte_order;
            }
        } else if (raw) {
            // The output did not fit: the input is stored as it is.
            if (dst.header != nullptr && dst.header != writer) VBlobHeaderRelease(dst.header);
            // This flag makes decoding copy the data instead of calling the function.
            VBlobHeaderSetFlags(writer, 1);
            BitBufferWhack(&blob->data);
            // For bytes, a partial last byte is counted as a whole one: 13 bits become 2 elements.
            if (E == 8) {
                rc = BitBufferCast(&in->data, &blob->data, 8, true);
                if (rc == 0) blob->data.elem_count = (B + 7) / 8;
            } else {
                rc = BitBufferCast(&in->data, &blob->data, E, false);
            }
        }
        VBlobHeaderRelease(writer);
        if (rc != 0) return rc;
        *out = g.Take();
        return 0;
    }

    VBlobHeader *reader = nullptr;
    if (in->headers != nullptr) {
        blob->headers = VBlobHeadersNext(in->headers);
        if (blob->headers != nullptr) VBlobHeadersAddRef(blob->headers);
        // The top frame is read, the one the matching encoding pushed.
        reader = VBlobHeaderMakeReader(in->headers);
    } else {
        VBlobRowMap map{};
        if ((rc = VBlobRowMapInit(&map, in)) != 0) return rc;
        uint64_t first_len = map.map->row_count > 0 ? PageMapFindRow(map.map, 0, nullptr) : 0;
        uint64_t rows = uint64_t(in->stop) - uint64_t(in->start) + 1;
        VBlobRowMapWhack(&map);
        // The product is capped at the largest signed size; the division tests for overflow
        // beforehand.
        uint64_t size = first_len != 0 && rows > uint64_t(INT64_MAX) / first_len
                            ? uint64_t(INT64_MAX)
                            : rows * first_len;
        reader = VBlobHeaderMakeStandalone(0, 0, 0, int64_t(size));
    }
    if (reader == nullptr) return RC(rcWEX, rcFunction, rcExecuting, rcMemory, rcExhausted);
    if (VBlobHeaderFlags(reader) & 1) {
        rc = BitBufferCast(&in->data, &blob->data, E, true);
    } else {
        int64_t size = VBlobHeaderSourceSize(reader);
        // Refused before the conversion to unsigned turns it into a huge allocation.
        if (size < 0) rc = RC(rcWEX, rcFunction, rcExecuting, rcHeader, rcCorrupt);
        if (rc == 0) rc = BitBufferMake(&blob->data, 8, uint64_t(size));
        VBlobFuncDst dst{E, 0, blob->data.base, nullptr, in->byte_order};
        if (rc == 0) {
            // The buffer is made in bytes, and the function is told the room in its own elements:
            // 6 bytes at width 16 are 3.
            dst.elem_count = blob->data.elem_count * 8 / E;
            rc = self->u.blob(self->fself, info, &dst, &src, reader);
        }
        if (dst.header != nullptr && dst.header != reader) VBlobHeaderRelease(dst.header);
        if (rc == 0 && !Fits(dst.elem_bits, dst.elem_count, &blob->data)) rc = kOverrun;
        if (rc == 0) {
            blob->data.elem_bits = dst.elem_bits;
            blob->data.elem_count = dst.elem_count;
            blob->byte_order = dst.byte_order;
            // The function may have reported another width, so the result is cast to the declared
            // one.
            rc = BitBufferCast(&blob->data, &blob->data, E, true);
        }
    }
    // Once the last frame is undone, the stored page map's rows must lie
    // in what was decoded.
    if (rc == 0 && in->headers != nullptr && blob->headers == nullptr &&
        (rc = VBlobCheckRows(blob)) != 0)
        rc = kOverrun;
    VBlobHeaderRelease(reader);
    if (rc != 0) return rc;
    *out = g.Take();
    return 0;
}

// Hands whole blobs to the function, which finds its rows itself and supplies the result blob.
RC VFunctionProdCallBlobNFunc(VFunctionProd *self, VBlob **out, const VFunctionInfo *info,
                              const Vector *args, int64_t row) {
    *out = nullptr;
    uint32_t argc = args->len;
    ArgArray<const VBlob *, 16> argv;
    RC rc = argv.Init(argc);
    if (rc != 0) return rc;
    for (uint32_t i = 0; i < argc; ++i) argv.items[i] = Arg(args, i);
    return self->u.blob_n(self->fself, info, row, out, argc, argv.items);
}

// Returns the parameter's blob itself, adjusted in place, rather than a new one.
RC VFunctionProdCallPassFunc(VFunctionProd *self, VBlob **out, const VFunctionInfo *,
                             const Vector *args) {
    *out = nullptr;
    RC rc = NeedParam(args);
    if (rc != 0) return rc;
    VBlob *blob = Arg(args, 0);
    // The parameter's blob may be this production's cached one.
    VBlobDropRef(self->dad.cache);
    // Cleared at once, so a failure below does not leave a pointer to a dropped blob.
    self->dad.cache = nullptr;
    const uint64_t E = ElemBits(&self->dad);
    if ((rc = BitBufferCast(&blob->data, &blob->data, E, false)) != 0) return rc;
    // The elements are spread evenly over the rows: 12 elements over 4 rows make rows of 3, while
    // 13 are refused.
    if (blob->pm == nullptr) {
        if ((rc = VBlobFixedRowMap(&blob->pm, blob->start, blob->stop, blob->data.elem_count)) != 0)
            return RC(rcWEX, rcBlob, rcReading, rcBlob, rcCorrupt);
    }
    // The bit count is tested because it divides below.
    if (self->u.swap != nullptr && blob->byte_order == vboBigEndian &&
        self->dad.desc.intrinsic_bits != 0) {
        BitBuffer copy{};
        // The swap works on a writable copy, so other holders of the same data keep theirs
        // unswapped.
        if ((rc = BitBufferMakeWritable(&blob->data, &copy)) != 0) return rc;
        // Values are counted, not elements: 10 elements of four 16-bit values need 40 swaps.
        uint64_t n = blob->data.elem_bits * blob->data.elem_count / self->dad.desc.intrinsic_bits;
        self->u.swap(copy.base, copy.base, n);
        BitBufferWhack(&blob->data);
        blob->data = copy;
    }
    // The mark keeps the test above from swapping the same blob again on another pass.
    blob->byte_order = vboNative;
    // The caller gets a reference of its own beside the one behind the argument.
    if ((rc = VBlobAddRef(blob)) != 0) return rc;
    *out = blob;
    return 0;
}
