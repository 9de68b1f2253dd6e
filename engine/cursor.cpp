/*
 * Reads a table's rows through columns that are found in its schema and resolved to productions
 * delivering blobs. A cursor is made, given columns and opened, then read at its current row,
 * between opening and closing that row, or directly by row id; the state field tracks this order.
 * A cell read first tries plain arithmetic on the column's cached blob and falls back to
 * VColumnRead, which fetches another blob when needed. The row vector gives columns their index,
 * while the column cache owns the column objects. The listing calls reuse these steps but drop
 * columns that do not resolve.
 */
#include "engine/cursor.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "engine/physical.h"
#include "fs/dyld.h"
#include "runtime/log.h"
#include "runtime/memory.h"
#include "runtime/text.h"

namespace {

constexpr const char *kClass = "VCursor";
constexpr uint32_t kSpecMax = 1024;
// A slot can hold this value instead of an object. It is not null, so a plain null test lets it
// through; use IsItem before following a pointer taken from a cache or from a column's input.
void *const kMarker = reinterpret_cast<void *>(uintptr_t(1));

bool IsItem(const void *p) {
    return p != nullptr && p != kMarker;
}

// Stores item at idx whether or not the slot is taken.
RC Put(Vector *v, uint32_t idx, const void *item) {
    // Clearing a slot that is already empty succeeds without touching the vector, so callers may
    // clear any index without first checking that it was filled.
    if (item == nullptr && VectorGet(v, idx) == nullptr) return 0;
    void *prior = nullptr;
    return VectorSwap(v, idx, item, &prior);
}

// The public calls take a const cursor yet change its state, row id, reference count and
// parameters, so they shed the const here.
VCursor *Mut(const VCursor *c) {
    return const_cast<VCursor *>(c);
}

void WhackPhysical(void *item, void *) {
    if (IsItem(item)) VPhysicalWhack(static_cast<VPhysical *>(item));
}

void WhackProduction(void *item, void *) {
    if (IsItem(item)) VProductionWhack(static_cast<VProduction *>(item), nullptr);
}

// Orders names by byte length first and by content only when the lengths match, so "z" sorts
// before "ab". Lookup and insertion must share this order, or entries in the tree could not be
// found again. The cast relies on the tree node sitting at the start of VCursorParam.
int ParamCompare(const void *key, const TreeNode *n) {
    auto *k = static_cast<const String *>(key);
    auto *p = reinterpret_cast<const VCursorParam *>(n);
    if (k->size != p->name.size) return k->size < p->name.size ? -1 : 1;
    return std::memcmp(k->addr, p->name.addr, k->size);
}

int ParamSort(const TreeNode *a, const TreeNode *b) {
    return ParamCompare(&reinterpret_cast<const VCursorParam *>(a)->name, b);
}

// The name's text lies in the same allocation as the entry, so only the value buffer needs
// releasing before the single free.
void ParamWhack(TreeNode *n, void *) {
    auto *p = reinterpret_cast<VCursorParam *>(n);
    BitBufferWhack(&p->value);
    MemFree(p);
}

// Frees what the cursor holds once WhackColumns has destroyed the columns. The user's data goes
// first, while the rest of the cursor is still intact.
void Whack(VCursor *self) {
    if (self->user != nullptr && self->user_whack != nullptr) self->user_whack(self->user);
    TreeWhack(&self->named_params, ParamWhack, nullptr);
    // Columns reached only through others live in the column cache.
    VCursorCacheWhack(&self->col_cache, nullptr, nullptr);
    // Productions get no destroy function here because the owned vector destroys them below;
    // passing one in both places would free them twice.
    VCursorCacheWhack(&self->prod_cache, nullptr, nullptr);
    VCursorCacheWhack(&self->phys_cache, WhackPhysical, nullptr);
    // The row vector only refers to columns that the column cache owned, so its items are left
    // alone.
    VectorWhack(&self->row, nullptr, nullptr);
    VectorWhack(&self->owned, WhackProduction, nullptr);
    VectorWhack(&self->trig, nullptr, nullptr);
    (void)0;
    VSchemaRelease(self->schema);
    VTableDetach(self->tbl);
    MemFree(self);
}

// Every VColumn is in the column cache; whack them from there first.
void WhackColumns(VCursor *self) {
    for (uint32_t i = 0; i < self->col_cache.len; ++i) {
        // The cache has two levels: the outer vector is indexed by context and holds inner vectors
        // indexed by id. This walk visits the columns and leaves the inner vectors for Whack to
        // free.
        auto *inner = static_cast<Vector *>(VectorGet(&self->col_cache, self->col_cache.start + i));
        if (inner == nullptr) continue;
        for (uint32_t j = 0; j < inner->len; ++j) {
            void *c = VectorGet(inner, inner->start + j);
            if (IsItem(c)) VColumnWhack(c, nullptr);
            // The slot is emptied so that the cache no longer refers to the destroyed column.
            Put(inner, inner->start + j, nullptr);
        }
    }
}

// Builds a cursor with one reference, its own schema made from the table's, and its own copy of
// the table declaration extended within that schema. Later additions of implicit members therefore
// go to the cursor's declaration. On failure the output stays null.
RC MakeCursor(VCursor **out, const VTable *tbl) {
    *out = nullptr;
    auto *self = static_cast<VCursor *>(MemAllocZero(1, sizeof(VCursor)));
    if (self == nullptr) return RC(rcWEX, rcCursor, rcConstructing, rcMemory, rcExhausted);
    // The memory came from an allocator and not from new, so the tree's constructor has to be run
    // by hand.
    new (&self->named_params) Tree();
    // Indexes start at 1, which leaves 0 free to mean "not in the row" in a column's ord and "the
    // whole cursor" in VCursorIdRange.
    VectorInit(&self->row, 1, 16);
    VectorInit(&self->col_cache, 0, 16);
    VectorInit(&self->phys_cache, 0, 16);
    VectorInit(&self->prod_cache, 0, 16);
    VectorInit(&self->owned, 0, 64);
    VectorInit(&self->trig, 0, 64);
    RC rc = VSchemaMake(&self->schema, tbl->schema);
    if (rc == 0) rc = VSchemaTableExtend(tbl->stbl, &self->stbl, self->schema);
    if (rc != 0) {
        VSchemaRelease(self->schema);
        MemFree(self);
        return rc;
    }
    // The table is attached only after the steps that can fail, so the failure path above has no
    // table reference to give back.
    self->tbl = VTableAttach(tbl);
    RefCountInit(&self->refcount, 1, kClass, "make", "vcurs");
    // A new cursor accepts columns after opening from the start. The same flag silences the log
    // messages for failed columns and lets a cursor without columns open.
    self->permit_post_open_add = 1;
    *out = self;
    return 0;
}

// Makes a stored column known to the cursor's table declaration.
RC EnterImplicit(VCursor *self, SymbolTable *tbl, const char *name, const VTypedecl *td) {
    char pname[256];
    // The physical name is the stored name with a dot in front, so "READ" becomes ".READ". With
    // the dot and the terminator, a name of up to 254 bytes fits; a longer one is refused and not
    // cut short.
    int n = std::snprintf(pname, sizeof pname, ".%s", name);
    if (n < 0 || size_t(n) >= sizeof pname)
        return RC(rcWEX, rcCursor, rcConstructing, rcName, rcExcessive);
    String ps, cs;
    StringInit(&ps, pname, uint32_t(n), uint32_t(n));
    // The column name is the same buffer from its second byte on, so it needs no second copy.
    StringInit(&cs, pname + 1, uint32_t(n - 1), uint32_t(n - 1));
    Symbol *psym = SymbolTableFind(tbl, &ps);
    // A declared physical name wins. If it is still virtual, the stored column supplies the member
    // for that symbol; otherwise the schema already defines it and nothing is added.
    if (psym != nullptr) {
        if (psym->type == symVirtual)
            return VSchemaTableAddImplicitPhysMember(self->stbl, td, psym, nullptr);
        return 0;
    }
    // A column declared under the plain name also wins over the implicit one, so the stored data
    // does not replace what the schema says.
    if (SymbolTableFind(tbl, &cs) != nullptr) return 0;
    RC rc = VSchemaTableAddImplicitPhysMember(self->stbl, td, nullptr, &ps);
    if (rc == 0) rc = VSchemaTableAddImplicitColumn(self->stbl, &ps, &cs);
    return rc;
}

// Enters stored columns from two sources: the names listed by the physical table, which come
// without a type, and the children of the column metadata node, which carry one. The symbol table
// opened here serves both passes and is closed on the common way out.
RC EnterImplicitMembers(VCursor *self) {
    SymbolTable tbl;
    RC rc = VSchemaTablePushScopes(&tbl, self->schema, self->stbl);
    if (rc != 0) return rc;
    const NameList *names = nullptr;
    // A listing that fails is treated like a table with no such columns and does not stop the
    // cursor from being made.
    if (KTableListColumns(self->tbl->ktbl, &names) == 0) {
        uint32_t count = 0;
        NameListCount(names, &count);
        for (uint32_t i = 0; i < count && rc == 0; ++i) {
            const char *name = nullptr;
            if (NameListGet(names, i, &name) == 0) rc = EnterImplicit(self, &tbl, name, nullptr);
        }
        NameListRelease(names);
    }
    if (rc == 0 && self->tbl->col_node != nullptr &&
        KMDataNodeListChildren(self->tbl->col_node, &names) == 0) {
        uint32_t count = 0;
        NameListCount(names, &count);
        for (uint32_t i = 0; i < count && rc == 0; ++i) {
            const char *name = nullptr;
            if (NameListGet(names, i, &name) != 0) continue;
            const KMDataNode *node = nullptr;
            rc = KMDataNodeOpenNodeRead(self->tbl->col_node, &node, "%s", name);
            char type[256];
            uint32_t size = 0;
            if (rc == 0) rc = KMDataNodeReadAttr(node, "type", type, sizeof type, &size);
            // The node is released before the result is looked at, so the error path and the
            // normal path share this one call.
            KMDataNodeRelease(node);
            // Leaves the loop and does not return, because the name list and the symbol table must
            // still be released below.
            if (rc != 0) break;
            VTypedecl td{};
            // A column whose type is empty or unknown to the schema is passed over. An attribute
            // that cannot be read is different: it ends the pass with its error.
            if (size == 0 || VSchemaResolveDatatype(self->schema, &td, "%s", type) != 0) continue;
            EnterImplicit(self, &tbl, name, &td);
        }
        NameListRelease(names);
    }
    SymbolTableWhack(&tbl);
    return rc;
}

// Gathers what production resolving needs. The production cache and the owned vector are passed by
// address, so they are the cursor's own and are shared by the columns resolved one after another.
VProdResolve ResolveContext(VCursor *self, const KDlset *libs) {
    return VProdResolve{self->schema,      self->tbl->linker, libs,        self->stbl, self,
                        &self->prod_cache, &self->owned,      vftDecoding, 0};
}

RC ResolveColumn(VCursor *self, VColumn *col, const KDlset *libs) {
    VProdResolve pr = ResolveContext(self, libs);
    VProduction *prod = nullptr;
    RC rc = VProdResolveColumnRoot(&pr, &prod, col->scol);
    // Resolving can succeed and still yield no production. That is turned into an error here, so
    // callers need to test only the result code.
    if (rc == 0 && prod == nullptr) rc = RC(rcWEX, rcCursor, rcOpening, rcColumn, rcUndefined);
    return rc;
}

// Resolves the row's columns and makes the cursor ready, stopping at the first column that fails
// and marking the cursor failed. ResolveTolerant is the variant that drops such columns instead.
RC ResolveColumns(VCursor *self, const KDlset *libs) {
    // States are compared by order: ready and anything later means the columns were resolved
    // before, so opening again does not repeat the work.
    if (self->state >= vcReady) return 0;
    if (self->state == vcFailed) return RC(rcWEX, rcCursor, rcOpening, rcCursor, rcInvalid);
    for (uint32_t i = 0; i < self->row.len; ++i) {
        auto *col = static_cast<VColumn *>(VectorGet(&self->row, self->row.start + i));
        if (col == nullptr) continue;
        RC rc = ResolveColumn(self, col, libs);
        if (rc != 0) {
            if (!self->permit_post_open_add) {
                const String &s = col->scol->name->name;
                LogLibRcArgs(LogLevelErr, rc, "failed to resolve column '$(name)' idx '$(idx)'",
                             "name=%.*s,idx=%u", int(s.size), s.addr, col->ord);
            }
            self->state = vcFailed;
            return rc;
        }
    }
    // A starting value only; VCursorOpen replaces it with the first row of the columns' range when
    // that range has rows.
    self->row_id = 1;
    self->state = vcReady;
    return 0;
}

// Removes a column added in error from the vector and the cache.
void DropColumn(VCursor *self, VColumn *col) {
    // The slot becomes a hole and the vector is not closed up, so the indexes of other columns
    // stay valid. This is why loops over the row vector test for null.
    Put(&self->row, col->ord, nullptr);
    VCursorCacheSet(&self->col_cache, col->scol->cid_ctx, col->scol->cid_id, nullptr);
    VColumnWhack(col, nullptr);
}

// Puts a schema column into the row and returns its index. A column may already be in the cache
// without being in the row, having been reached through another column; it is then reused. A
// failure in resolving or casting takes the column out again through DropColumn.
RC AddColumn(VCursor *self, const VTypedecl *cast, const VSchemaColumn *scol, uint32_t *idx) {
    if (self->read && scol->read == nullptr)
        return RC(rcWEX, rcCursor, rcUpdating, rcColumn, rcWriteonly);
    auto *known =
        static_cast<VColumn *>(VCursorCacheGet(&self->col_cache, scol->cid_ctx, scol->cid_id));
    // A nonzero ord means the column is already in the row. The caller gets the existing index
    // together with the rcExists state, so it can treat this outcome as harmless.
    if (IsItem(known) && known->ord != 0) {
        *idx = known->ord;
        return RC(rcWEX, rcCursor, rcUpdating, rcColumn, rcExists);
    }
    VColumn *col = known;
    RC rc = 0;
    if (!IsItem(col)) {
        rc = VColumnMake(&col, self->schema, scol);
        if (rc != 0) return rc;
        // The column enters the cache before the row because teardown destroys columns through the
        // cache; one found only in the row would be missed.
        if ((rc = VCursorCacheSet(&self->col_cache, scol->cid_ctx, scol->cid_id, col)) != 0) {
            VColumnWhack(col, nullptr);
            return rc;
        }
    }
    if ((rc = VectorAppend(&self->row, &col->ord, col)) != 0) {
        VCursorCacheSet(&self->col_cache, scol->cid_ctx, scol->cid_id, nullptr);
        VColumnWhack(col, nullptr);
        return rc;
    }
    // Opening has already resolved the earlier columns and will not do so again, so a column added
    // late must be resolved at once.
    if (self->state >= vcReady) {
        KDlset *libs = nullptr;
        rc = VLinkerOpenDlset(self->tbl->linker, &libs);
        if (rc == 0) rc = ResolveColumn(self, col, libs);
        KDlsetRelease(libs);
    }
    // A type id of zero means that the caller asked for no cast, and the column keeps the type its
    // schema gives it.
    if (rc == 0 && cast != nullptr && cast->type_id != 0) {
        VTypedecl to{};
        if (!VTypedeclToTypedecl(&col->td, self->schema, cast, &to, nullptr))
            rc = RC(rcWEX, rcCursor, rcUpdating, rcType, rcInconsistent);
        else
            col->td = to;
    }
    if (rc != 0) {
        DropColumn(self, col);
        return rc;
    }
    *idx = col->ord;
    return 0;
}

// Decides whether the cursor's state allows a read. Reads of the current row need an open row,
// while direct reads also work on a ready cursor with no row open. CellData repeats these
// conditions for its short path, so the two must be changed together.
RC CheckReadable(const VCursor *self, bool current) {
    if (!self->read) return RC(rcWEX, rcCursor, rcReading, rcCursor, rcWriteonly);
    switch (self->state) {
    case vcConstruct:
        return RC(rcWEX, rcCursor, rcReading, rcCursor, rcNotOpen);
    case vcFailed:
        return RC(rcWEX, rcCursor, rcReading, rcCursor, rcInvalid);
    case vcReady:
        return current ? RC(rcWEX, rcCursor, rcReading, rcRow, rcNotOpen) : 0;
    default:
        return 0;
    }
}

// Indexes the row vector in place: this runs once per cell read.
VColumn *ColumnAt(const VCursor *self, uint32_t idx) {
    const Vector &v = self->row;
    // With a start of 1 and a length of 3, index 3 gives items[2], while 0 and 4 give null. Index
    // 0 is thus refused here without a separate test in the callers.
    if (idx < v.start || idx - v.start >= v.len) return nullptr;
    return static_cast<VColumn *>(v.items[idx - v.start]);
}

// The cell of a row among the cached blob's rows of one length (what every
// row of a fixed-length column read in order meets): no call and no
// page-map lookup. False leaves the row to VColumnRead.
inline bool ReadFixedCell(const VColumn *col, int64_t row_id, uint32_t *elem_bits,
                          const void **base, uint32_t *boff, uint32_t *row_len) {
    // The unsigned subtraction lets one comparison check both ends. With a first row of 10 and 5
    // fixed rows, row 12 gives 2 and passes, row 15 gives 5 and fails, and row 9 wraps to a huge
    // number and fails.
    const uint64_t row = uint64_t(row_id) - uint64_t(col->fixed_first);
    if (row >= col->fixed_rows) return false;
    // The cell's position is counted in bits. Rows of three 2-bit elements take 6 bits, so row
    // offset 2 starts at bit 12 with no further offset: byte 1, bit 4.
    const uint64_t p = row * col->fixed_row_bits + col->fixed_bit_offset;
    *elem_bits = col->fixed_elem_bits;
    *base = col->fixed_base + p / 8;
    *boff = uint32_t(p % 8);
    *row_len = col->fixed_len;
    return true;
}

// Inlined into every reader: most reads end in ReadFixedCell.
[[gnu::always_inline]] inline RC ReadCell(const VCursor *self, int64_t row, uint32_t idx,
                                          bool current, uint32_t *elem_bits, const void **base,
                                          uint32_t *boff, uint32_t *row_len) {
    if (RC rc = CheckReadable(self, current)) return rc;
    VColumn *col = ColumnAt(self, idx);
    if (col == nullptr) return RC(rcWEX, rcCursor, rcReading, rcColumn, rcInvalid);
    // The short path comes after the state and index checks, so those errors are reported the same
    // way whichever path would have delivered the cell.
    if (ReadFixedCell(col, row, elem_bits, base, boff, row_len)) return 0;
    return VColumnRead(col, row, elem_bits, base, boff, row_len);
}

// Copies as much of a cell as fits into a byte-aligned buffer and reports the length in the
// caller's elements, not the column's. A cell that is too long is cut without an error: ten 8-bit
// elements read as 16-bit ones into room for four give 8 bytes and a length of 4.
RC CopyBytes(const VCursor *self, int64_t row, uint32_t idx, bool current, uint32_t elem_bits,
             void *buffer, uint32_t blen, uint32_t *row_len) {
    if (row_len == nullptr) return RC(rcWEX, rcCursor, rcReading, rcParam, rcNull);
    *row_len = 0;
    if (self == nullptr) return RC(rcWEX, rcCursor, rcReading, rcSelf, rcNull);
    if (elem_bits == 0 || elem_bits % 8 != 0)
        return RC(rcWEX, rcCursor, rcReading, rcParam, rcInvalid);
    uint32_t bits = 0, boff = 0, len = 0;
    const void *base = nullptr;
    RC rc = ReadCell(self, row, idx, current, &bits, &base, &boff, &len);
    if (rc != 0) return rc;
    // One element size must divide the other, so 8-bit data can be read as 16-bit and the reverse,
    // but 8-bit data cannot be read as 24 out of a 16-bit column. Testing for zero first keeps the
    // remainder from dividing by zero.
    if (bits == 0 || (elem_bits % bits != 0 && bits % elem_bits != 0))
        return RC(rcWEX, rcCursor, rcReading, rcType, rcInconsistent);
    // An empty cell or zero room succeeds with a length of 0 before the buffer is looked at, so a
    // null buffer is allowed in these cases.
    if (len == 0 || blen == 0) return 0;
    if (buffer == nullptr) return RC(rcWEX, rcCursor, rcReading, rcParam, rcNull);
    uint64_t total = uint64_t(len) * bits, cap = uint64_t(blen) * elem_bits;
    uint64_t n = total < cap ? total : cap;
    if (boff == 0) {
        // Rounding up to whole bytes keeps trailing bits: ten 2-bit elements are 20 bits and take
        // 3 bytes, though the length in 8-bit elements is 2. It cannot pass the buffer's end,
        // because the capacity is itself a whole number of bytes.
        std::memcpy(buffer, base, size_t((n + 7) / 8));
    } else {
        // Elements narrower than a byte start inside the first byte.
        BitCopy(buffer, 0, base, boff, n);
    }
    *row_len = uint32_t(n / elem_bits);
    return 0;
}

// Works like CopyBytes but accepts element sizes that are not whole bytes and writes from bit doff
// of the buffer. It also reports how many elements did not fit, so a caller can tell a cut cell
// from a complete one.
RC CopyBits(const VCursor *self, int64_t row, uint32_t idx, bool current, uint32_t elem_bits,
            void *buffer, uint32_t doff, uint32_t blen, uint32_t *num_read, uint32_t *remaining) {
    if (num_read == nullptr) return RC(rcWEX, rcCursor, rcReading, rcParam, rcNull);
    *num_read = 0;
    if (remaining != nullptr) *remaining = 0;
    if (self == nullptr) return RC(rcWEX, rcCursor, rcReading, rcSelf, rcNull);
    if (elem_bits == 0) return RC(rcWEX, rcCursor, rcReading, rcParam, rcInvalid);
    uint32_t bits = 0, boff = 0, len = 0;
    const void *base = nullptr;
    RC rc = ReadCell(self, row, idx, current, &bits, &base, &boff, &len);
    if (rc != 0) return rc;
    if (bits == 0 || (elem_bits % bits != 0 && bits % elem_bits != 0))
        return RC(rcWEX, rcCursor, rcReading, rcType, rcInconsistent);
    uint64_t total = uint64_t(len) * bits;
    // Zero room is a question about size: the full length comes back in remaining and nothing is
    // copied, so the buffer may be null.
    if (blen == 0) {
        if (remaining != nullptr) *remaining = uint32_t(total / elem_bits);
        return 0;
    }
    if (buffer == nullptr) return RC(rcWEX, rcCursor, rcReading, rcParam, rcNull);
    // The caller's buffer holds blen of the caller's elements.
    uint64_t cap = uint64_t(blen) * elem_bits;
    uint64_t n = total < cap ? total : cap;
    // For fifty 2-bit elements and room for 20, the cell has 100 bits and the buffer 40, so 20
    // elements are read and 30 remain.
    if (remaining != nullptr) *remaining = uint32_t((total - n) / elem_bits);
    BitCopy(buffer, doff, base, boff, n);
    *num_read = uint32_t(n / elem_bits);
    return 0;
}

}  // namespace

// ---- caches ----

void *VCursorCacheGet(const Vector *cache, uint32_t ctx, uint32_t id) {
    // Both levels are offset by their vector's start, so ctx and id count from zero. A context
    // that was never stored simply gives null.
    auto *inner = static_cast<const Vector *>(VectorGet(cache, cache->start + ctx));
    return inner != nullptr ? VectorGet(inner, inner->start + id) : nullptr;
}

// Stores an item under context and id, making the inner vector when a context is first used.
// Storing null clears the entry and does not create a vector for a context that has none.
RC VCursorCacheSet(Vector *cache, uint32_t ctx, uint32_t id, const void *item) {
    auto *inner = static_cast<Vector *>(VectorGet(cache, cache->start + ctx));
    if (inner == nullptr) {
        if (item == nullptr) return 0;
        inner = static_cast<Vector *>(MemAllocZero(1, sizeof(Vector)));
        if (inner == nullptr) return RC(rcWEX, rcCursor, rcUpdating, rcMemory, rcExhausted);
        VectorInit(inner, 0, 16);
        if (VectorSet(cache, cache->start + ctx, inner) != 0) {
            // The outer vector did not take the new inner one, so it is still ours to free.
            MemFree(inner);
            return RC(rcWEX, rcCursor, rcUpdating, rcMemory, rcExhausted);
        }
    }
    if (Put(inner, inner->start + id, item) != 0)
        return RC(rcWEX, rcCursor, rcUpdating, rcMemory, rcExhausted);
    return 0;
}

// Frees the inner vectors as well as the outer one, since VCursorCacheSet allocated them. The
// items are destroyed only if a function is given; with null they are left to their owner.
void VCursorCacheWhack(Vector *cache, void (*whack)(void *item, void *data), void *data) {
    for (uint32_t i = 0; i < cache->len; ++i) {
        auto *inner = static_cast<Vector *>(VectorGet(cache, cache->start + i));
        if (inner == nullptr) continue;
        VectorWhack(inner, whack, data);
        MemFree(inner);
    }
    VectorWhack(cache, nullptr, nullptr);
}

// ---- making ----

RC VTableCreateCursorRead(const VTable *self, const VCursor **curs) {
    if (curs == nullptr) return RC(rcWEX, rcTable, rcOpening, rcParam, rcNull);
    *curs = nullptr;
    if (self == nullptr) return RC(rcWEX, rcMgr, rcOpening, rcSelf, rcNull);
    VCursor *c = nullptr;
    RC rc = MakeCursor(&c, self);
    if (rc != 0) return rc;
    c->read = 1;
    // Stored columns have to be in the table declaration before a caller can look up a column by
    // name.
    rc = EnterImplicitMembers(c);
    if (rc != 0) {
        // The cursor is complete by now, so an ordinary release of its only reference undoes
        // everything; the output is still null.
        VCursorRelease(c);
        return rc;
    }
    *curs = c;
    return 0;
}

// Adding a reference to a null cursor succeeds and does nothing, which matches VCursorRelease.
RC VCursorAddRef(const VCursor *self) {
    if (self != nullptr && RefCountAdd(&Mut(self)->refcount, kClass) == RefCountLimit)
        return RC(rcWEX, rcCursor, rcAttaching, rcRange, rcExcessive);
    return 0;
}

RC VCursorRelease(const VCursor *self) {
    if (self == nullptr) return 0;
    switch (RefCountDrop(&Mut(self)->refcount, kClass)) {
    case RefCountDestroy:
        // Columns go first because they are reached through the inner vectors, and Whack frees
        // those.
        WhackColumns(Mut(self));
        Whack(Mut(self));
        return 0;
    case RefCountUnderflow:
        return RC(rcWEX, rcCursor, rcReleasing, rcRange, rcExcessive);
    default:
        return 0;
    }
}

RC VCursorOpenParentRead(const VCursor *self, const VTable **tbl) {
    if (tbl == nullptr) return RC(rcWEX, rcCursor, rcAccessing, rcParam, rcNull);
    *tbl = nullptr;
    if (self == nullptr) return RC(rcWEX, rcCursor, rcAccessing, rcSelf, rcNull);
    // The caller receives a reference of its own and has to release it. If the reference cannot be
    // taken, the output stays null.
    if (RC rc = VTableAddRef(self->tbl)) return rc;
    *tbl = self->tbl;
    return 0;
}

// Hands out the cursor's own pointer without adding a reference, so it must not be used after the
// cursor is gone unless the caller attaches to the schema itself.
const VSchema *VCursorGetSchema(const VCursor *self) {
    return self != nullptr ? self->schema : nullptr;
}

RC VCursorGetUserData(const VCursor *self, void **data) {
    if (data == nullptr) return RC(rcWEX, rcCursor, rcAccessing, rcParam, rcNull);
    *data = nullptr;
    if (self == nullptr) return RC(rcWEX, rcCursor, rcAccessing, rcSelf, rcNull);
    *data = self->user;
    return 0;
}

// The destroy function runs when the last reference is released, and only if both it and the data
// are non-null. Setting new data does not call the earlier function, so a caller that replaces
// data must deal with the old data first.
RC VCursorSetUserData(const VCursor *self, void *data, void (*destroy)(void *data)) {
    if (self == nullptr) return RC(rcWEX, rcCursor, rcUpdating, rcSelf, rcNull);
    Mut(self)->user = data;
    Mut(self)->user_whack = destroy;
    return 0;
}

// ---- columns ----

RC VCursorAddColumn(const VCursor *self, uint32_t *idx, const char *name, ...) {
    va_list args;
    va_start(args, name);
    RC rc = VCursorVAddColumn(self, idx, name, args);
    va_end(args);
    return rc;
}

// Formats the column spec and adds the column. Unlike most calls here it logs bad arguments,
// because these are mistakes in the call itself and do not depend on the data.
RC VCursorVAddColumn(const VCursor *cself, uint32_t *idx, const char *name, va_list args) {
    RC rc = 0;
    if (idx == nullptr)
        rc = RC(rcWEX, rcCursor, rcUpdating, rcParam, rcNull);
    else {
        *idx = 0;
        if (cself == nullptr)
            rc = RC(rcWEX, rcCursor, rcUpdating, rcSelf, rcNull);
        else if (name == nullptr)
            rc = RC(rcWEX, rcCursor, rcUpdating, rcName, rcNull);
        else if (name[0] == 0)
            rc = RC(rcWEX, rcCursor, rcUpdating, rcName, rcEmpty);
    }
    if (rc != 0) {
        LogLibRc(LogLevelErr, rc, "failed to add column");
        return rc;
    }
    VCursor *self = Mut(cself);
    if (self->state == vcFailed) return RC(rcWEX, rcCursor, rcUpdating, rcCursor, rcInvalid);
    // Once the columns are resolved, the row is closed to additions unless late adding was
    // permitted.
    if (self->state >= vcReady && !self->permit_post_open_add)
        return RC(rcWEX, rcCursor, rcUpdating, rcCursor, rcLocked);
    char spec[kSpecMax];
    int n = std::vsnprintf(spec, sizeof spec, name, args);
    // A spec that would be cut off is refused, since the shortened text could name a different
    // column.
    if (n < 0 || size_t(n) >= sizeof spec)
        return RC(rcWEX, rcCursor, rcUpdating, rcName, rcExcessive);
    rc = VCursorAddColspec(spec, self, idx);
    // A column that is already in the cursor is no cause for a message; its index was still
    // delivered through idx.
    if (rc != 0 && GetRCState(rc) != rcExists && !self->permit_post_open_add)
        LogLibRcArgs(LogLevelErr, rc, "failed to add column '$(spec)' to cursor", "spec=%s", spec);
    return rc;
}

// Looks up an already formatted spec, which may carry a cast, and adds the column found. It writes
// to idx unchecked, so callers must pass a valid pointer.
RC VCursorAddColspec(const char *spec, VCursor *self, uint32_t *idx) {
    *idx = 0;
    VTypedecl cast{};
    const VSchemaOverloads *ov = nullptr;
    uint32_t type = 0;
    const void *obj = VSchemaTableFind(self->stbl, self->schema, &cast, &ov, &type, spec,
                                       "VCursorAddColspec", true);
    // The name may belong to something other than a column. The object is cast to a schema column
    // below, so the type has to be checked first.
    if (obj == nullptr || type != symColumn)
        return RC(rcWEX, rcCursor, rcUpdating, rcColumn, rcNotFound);
    return AddColumn(self, &cast, static_cast<const VSchemaColumn *>(obj), idx);
}

RC VCursorPermitPostOpenAdd(const VCursor *self) {
    if (self == nullptr) return RC(rcWEX, rcCursor, rcUpdating, rcSelf, rcNull);
    if (self->state == vcFailed) return RC(rcWEX, rcCursor, rcUpdating, rcCursor, rcInvalid);
    // The permission has to be given before opening; on a cursor that is already open the call is
    // refused.
    if (self->state >= vcReady) return RC(rcWEX, rcCursor, rcUpdating, rcCursor, rcOpen);
    Mut(self)->permit_post_open_add = 1;
    return 0;
}

RC VCursorGetColumnIdx(const VCursor *self, uint32_t *idx, const char *name, ...) {
    va_list args;
    va_start(args, name);
    RC rc = VCursorVGetColumnIdx(self, idx, name, args);
    va_end(args);
    return rc;
}

// Finds the index of a column that was added before; it never adds one. The column that the spec
// resolves to is tried first, then the other overloads of the same name.
RC VCursorVGetColumnIdx(const VCursor *self, uint32_t *idx, const char *name, va_list args) {
    if (idx == nullptr) return RC(rcWEX, rcCursor, rcAccessing, rcParam, rcNull);
    *idx = 0;
    if (self == nullptr) return RC(rcWEX, rcCursor, rcAccessing, rcSelf, rcNull);
    if (name == nullptr) return RC(rcWEX, rcCursor, rcAccessing, rcName, rcNull);
    if (name[0] == 0) return RC(rcWEX, rcCursor, rcAccessing, rcName, rcEmpty);
    if (self->state == vcFailed) return RC(rcWEX, rcCursor, rcAccessing, rcCursor, rcInvalid);
    char spec[kSpecMax];
    int n = std::vsnprintf(spec, sizeof spec, name, args);
    if (n < 0 || size_t(n) >= sizeof spec)
        return RC(rcWEX, rcCursor, rcAccessing, rcName, rcExcessive);
    VTypedecl cast{};
    const VSchemaOverloads *ov = nullptr;
    uint32_t type = 0;
    const void *obj = VSchemaTableFind(self->stbl, self->schema, &cast, &ov, &type, spec,
                                       "VCursorGetColumnIdx", true);
    if (obj == nullptr || type != symColumn)
        return RC(rcWEX, rcCursor, rcAccessing, rcColumn, rcNotFound);
    auto *scol = static_cast<const VSchemaColumn *>(obj);
    auto *col =
        static_cast<VColumn *>(VCursorCacheGet(&self->col_cache, scol->cid_ctx, scol->cid_id));
    if (IsItem(col) && col->ord != 0) {
        *idx = col->ord;
        return 0;
    }
    // The cursor may hold a different overload from the one the lookup chose. If just one is in
    // the row, at index 2 for instance, 2 is returned; if two are present the name is ambiguous,
    // and the caller has to give the type.
    uint32_t found = 0, hits = 0;
    for (uint32_t i = 0; ov != nullptr && i < ov->items.len; ++i) {
        auto *c = static_cast<const VSchemaColumn *>(VectorGet(&ov->items, ov->items.start + i));
        if (c == nullptr) continue;
        auto *vc = static_cast<VColumn *>(VCursorCacheGet(&self->col_cache, c->cid_ctx, c->cid_id));
        if (IsItem(vc) && vc->ord != 0) {
            found = vc->ord;
            ++hits;
        }
    }
    if (hits > 1) return RC(rcWEX, rcCursor, rcAccessing, rcColumn, rcAmbiguous);
    if (hits == 0) return RC(rcWEX, rcCursor, rcAccessing, rcColumn, rcNotFound);
    *idx = found;
    return 0;
}

RC VCursorDatatype(const VCursor *self, uint32_t idx, VTypedecl *type, VTypeDescriptor *desc) {
    if (type == nullptr && desc == nullptr)
        return RC(rcWEX, rcCursor, rcAccessing, rcParam, rcNull);
    // Outputs are cleared before the remaining checks, so they hold empty values when an error is
    // returned. No open cursor is needed, since a column has its type from the time it is made.
    if (type != nullptr) *type = VTypedecl{};
    if (desc != nullptr) *desc = VTypeDescriptor{};
    if (self == nullptr) return RC(rcWEX, rcCursor, rcAccessing, rcSelf, rcNull);
    VColumn *col = ColumnAt(self, idx);
    if (col == nullptr) return RC(rcWEX, rcCursor, rcAccessing, rcColumn, rcNotFound);
    return VColumnDatatype(col, type, desc);
}

// Gives the row range of one column, or for index 0 the span that covers the columns' ranges.
// Either output may be null, but not both. The cursor must have been resolved, because a column's
// range comes from its production.
RC VCursorIdRange(const VCursor *self, uint32_t idx, int64_t *first, uint64_t *count) {
    if (first == nullptr && count == nullptr)
        return RC(rcWEX, rcCursor, rcAccessing, rcParam, rcNull);
    int64_t dummy_first = 0;
    uint64_t dummy_count = 0;
    if (first == nullptr) first = &dummy_first;
    if (count == nullptr) count = &dummy_count;
    *first = 0;
    *count = 0;
    if (self == nullptr) return RC(rcWEX, rcCursor, rcAccessing, rcSelf, rcNull);
    if (self->state == vcConstruct) return RC(rcWEX, rcCursor, rcAccessing, rcCursor, rcNotOpen);
    if (self->state == vcFailed) return RC(rcWEX, rcCursor, rcAccessing, rcCursor, rcInvalid);
    if (idx != 0) {
        VColumn *col = ColumnAt(self, idx);
        if (col == nullptr) return RC(rcWEX, rcCursor, rcAccessing, rcColumn, rcNotFound);
        int64_t f = 0, l = 0;
        RC rc = VColumnIdRange(col, &f, &l);
        if (rc != 0) return rc;
        *first = f;
        *count = l >= f ? uint64_t(l) - uint64_t(f) + 1 : 0;
        return 0;
    }
    // The limits start reversed so that the first range found replaces both. Gaps are counted:
    // columns with rows 1 to 10 and 21 to 30 give a first row of 1 and a count of 30.
    int64_t f = INT64_MAX, l = INT64_MIN;
    // The result begins as an empty range and turns to success only when some column reports rows.
    // Columns that are themselves empty are skipped, while any other error ends the search.
    RC rc = RC(rcWEX, rcCursor, rcAccessing, rcRange, rcEmpty);
    for (uint32_t i = 0; i < self->row.len; ++i) {
        auto *col = static_cast<VColumn *>(VectorGet(&self->row, self->row.start + i));
        if (col == nullptr) continue;
        int64_t cf = 0, cl = 0;
        RC r = VColumnIdRange(col, &cf, &cl);
        if (r != 0) {
            if (GetRCState(r) == rcEmpty) continue;
            return r;
        }
        rc = 0;
        if (cf < f) f = cf;
        if (cl > l) l = cl;
    }
    *first = f;
    *count = l >= f ? uint64_t(l) - uint64_t(f) + 1 : 0;
    if (rc != 0) *count = 0;
    return rc;
}

// Gives the bounds of the page around one row as the column's production reports them. Index 0 has
// no special meaning here and is reported as not found.
RC VCursorPageIdRange(const VCursor *self, uint32_t idx, int64_t id, int64_t *first,
                      int64_t *last) {
    if (first == nullptr && last == nullptr)
        return RC(rcWEX, rcCursor, rcAccessing, rcParam, rcNull);
    int64_t df = 0, dl = 0;
    if (first == nullptr) first = &df;
    if (last == nullptr) last = &dl;
    *first = *last = 0;
    if (self == nullptr) return RC(rcWEX, rcCursor, rcAccessing, rcSelf, rcNull);
    VColumn *col = ColumnAt(self, idx);
    if (col == nullptr) return RC(rcWEX, rcCursor, rcAccessing, rcColumn, rcNotFound);
    return VColumnPageIdRange(col, id, first, last);
}

// ---- rows ----

RC VCursorOpen(const VCursor *cself) {
    // Opening resolves the columns, then sets the row id to the first available row. The libraries
    // are opened before resolving and released on the common way out, whether or not it worked.
    if (cself == nullptr) return RC(rcWEX, rcCursor, rcOpening, rcSelf, rcNull);
    VCursor *self = Mut(cself);
    KDlset *libs = nullptr;
    RC rc = VLinkerOpenDlset(self->tbl->linker, &libs);
    if (rc != 0) return rc;
    rc = ResolveColumns(self, libs);
    if (rc == 0) {
        int64_t first = 0;
        uint64_t count = 0;
        rc = VCursorIdRange(self, 0, &first, &count);
        if (rc == 0) {
            if (count != 0) self->row_id = first;
        } else if (GetRCState(rc) == rcEmpty && GetRCObject(rc) == rcRange &&
                   self->permit_post_open_add && self->row.len == 0) {
            rc = 0;
        } else {
            self->state = vcFailed;
        }
    }
    KDlsetRelease(libs);
    return rc;
}

RC VCursorSetRowId(const VCursor *self, int64_t row_id) {
    if (self == nullptr) return RC(rcWEX, rcCursor, rcPositioning, rcSelf, rcNull);
    // The row id may not move while a row is open, since reads of the current row and the step in
    // VCursorCloseRow both use it. The id is not compared with the row range here.
    if (self->state == vcRowOpen) return RC(rcWEX, rcCursor, rcPositioning, rcCursor, rcBusy);
    Mut(self)->row_id = row_id;
    return 0;
}

// Only changes the state and fetches nothing; the first cell read brings in the data. Opening a
// row that is already open has no effect.
RC VCursorOpenRow(const VCursor *self) {
    if (self == nullptr) return RC(rcWEX, rcCursor, rcOpening, rcSelf, rcNull);
    if (self->state < vcReady) return RC(rcWEX, rcCursor, rcOpening, rcRow, rcIncomplete);
    Mut(self)->state = vcRowOpen;
    return 0;
}

RC VCursorCloseRow(const VCursor *self) {
    if (self == nullptr) return RC(rcWEX, rcCursor, rcClosing, rcSelf, rcNull);
    if (self->state == vcRowOpen) {
        // Closing moves on to the next row, so repeating open, read and close walks the rows in
        // order without setting the row id. With no row open, the call succeeds and does not move.
        ++Mut(self)->row_id;
        Mut(self)->state = vcReady;
    }
    return 0;
}

// ---- cells ----

namespace {

// Any row of any column, and the errors.
template <bool kCurrent>
[[gnu::noinline]] RC CellDataAnyRow(const VCursor *self, int64_t row, uint32_t idx,
                                    uint32_t *elem_bits, const void **base, uint32_t *boff,
                                    uint32_t *row_len) {
    if (elem_bits != nullptr) *elem_bits = 0;
    if (boff != nullptr) *boff = 0;
    if (row_len != nullptr) *row_len = 0;
    // The other outputs are optional, but without a base pointer there would be no way to deliver
    // the cell.
    if (base == nullptr) return RC(rcWEX, rcCursor, rcReading, rcParam, rcNull);
    *base = nullptr;
    if (self == nullptr) return RC(rcWEX, rcCursor, rcReading, rcSelf, rcNull);
    // Local variables take the results because ReadCell writes through its pointers without
    // testing them, while the caller may have passed null.
    uint32_t eb = 0, bo = 0, len = 0;
    RC rc = ReadCell(self, kCurrent ? self->row_id : row, idx, kCurrent, &eb, base, &bo, &len);
    if (rc != 0) {
        *base = nullptr;
        return rc;
    }
    if (elem_bits != nullptr) *elem_bits = eb;
    if (boff != nullptr) *boff = bo;
    if (row_len != nullptr) *row_len = len;
    return 0;
}

// Inlined into both callers, the slow way out of line: a cell of a
// fixed-length column read in order takes the first branch alone.
template <bool kCurrent>
[[gnu::always_inline]] inline RC CellData(const VCursor *self, int64_t row, uint32_t idx,
                                          uint32_t *elem_bits, const void **base, uint32_t *boff,
                                          uint32_t *row_len) {
    // The conditions match what CheckReadable accepts for a ready cursor or an open row. Whatever
    // fails them goes to the general path, which repeats the checks and finds the proper error
    // code.
    if (self != nullptr && base != nullptr && self->read &&
        (self->state == vcRowOpen || (!kCurrent && self->state == vcReady))) {
        const VColumn *col = ColumnAt(self, idx);
        uint32_t eb = 0, bo = 0, len = 0;
        if (col != nullptr &&
            ReadFixedCell(col, kCurrent ? self->row_id : row, &eb, base, &bo, &len)) {
            if (elem_bits != nullptr) *elem_bits = eb;
            if (boff != nullptr) *boff = bo;
            if (row_len != nullptr) *row_len = len;
            return 0;
        }
    }
    return CellDataAnyRow<kCurrent>(self, row, idx, elem_bits, base, boff, row_len);
}

}  // namespace

// Gives a pointer to the cell in place and copies nothing. It leads into the blob the column
// keeps, so use it before another read of that column, which may replace the blob. The zero passed
// as a row is ignored, as the current row id is used.
RC VCursorCellData(const VCursor *self, uint32_t col_idx, uint32_t *elem_bits, const void **base,
                   uint32_t *boff, uint32_t *row_len) {
    return CellData<true>(self, 0, col_idx, elem_bits, base, boff, row_len);
}

RC VCursorCellDataDirect(const VCursor *self, int64_t row_id, uint32_t col_idx, uint32_t *elem_bits,
                         const void **base, uint32_t *boff, uint32_t *row_len) {
    return CellData<false>(self, row_id, col_idx, elem_bits, base, boff, row_len);
}

RC VCursorRead(const VCursor *self, uint32_t col_idx, uint32_t elem_bits, void *buffer,
               uint32_t blen, uint32_t *row_len) {
    // The row id is fetched before CopyBytes can check the cursor, hence the null test here;
    // CopyBytes then reports the null cursor.
    return CopyBytes(self, self != nullptr ? self->row_id : 0, col_idx, true, elem_bits, buffer,
                     blen, row_len);
}

RC VCursorReadDirect(const VCursor *self, int64_t row_id, uint32_t col_idx, uint32_t elem_bits,
                     void *buffer, uint32_t blen, uint32_t *row_len) {
    return CopyBytes(self, row_id, col_idx, false, elem_bits, buffer, blen, row_len);
}

// Here boff is the bit position in the caller's buffer at which writing starts, not a position
// within the cell.
RC VCursorReadBits(const VCursor *self, uint32_t col_idx, uint32_t elem_bits, void *buffer,
                   uint32_t boff, uint32_t blen, uint32_t *num_read, uint32_t *remaining) {
    return CopyBits(self, self != nullptr ? self->row_id : 0, col_idx, true, elem_bits, buffer,
                    boff, blen, num_read, remaining);
}

RC VCursorReadBitsDirect(const VCursor *self, int64_t row_id, uint32_t col_idx, uint32_t elem_bits,
                         void *buffer, uint32_t boff, uint32_t blen, uint32_t *num_read,
                         uint32_t *remaining) {
    return CopyBits(self, row_id, col_idx, false, elem_bits, buffer, boff, blen, num_read,
                    remaining);
}

// ---- parameters ----

RC VCursorSetParam(const VCursor *self, const char *name, const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    RC rc = VCursorVSetParam(self, name, fmt, args);
    va_end(args);
    return rc;
}

// Sets a named text parameter from a format, creating the entry on first use and replacing the
// value later. The text is measured first and then written, so its length is limited by memory and
// not by a fixed buffer.
RC VCursorVSetParam(const VCursor *cself, const char *name, const char *fmt, va_list args) {
    if (cself == nullptr) return RC(rcWEX, rcCursor, rcAccessing, rcSelf, rcNull);
    if (name == nullptr) return RC(rcWEX, rcCursor, rcAccessing, rcName, rcNull);
    if (name[0] == 0) return RC(rcWEX, rcCursor, rcAccessing, rcName, rcEmpty);
    VCursor *self = Mut(cself);
    String key;
    StringInitCString(&key, name);
    auto *p = reinterpret_cast<VCursorParam *>(TreeFind(&self->named_params, &key, ParamCompare));
    if (p == nullptr) {
        p = static_cast<VCursorParam *>(MemAllocZero(1, sizeof(VCursorParam) + key.size + 57));
        if (p == nullptr) return RC(rcWEX, rcCursor, rcAccessing, rcMemory, rcExhausted);
        std::memcpy(p->text, name, key.size + 1);
        // The key points at the caller's name, so the entry gets a name of its own that refers to
        // its copied text. This must happen before insertion, because ParamSort compares by it.
        StringInit(&p->name, p->text, key.size, key.len);
        p->value.elem_bits = 8;
        TreeInsert(&self->named_params, &p->n, ParamSort);
    }
    va_list copy;
    // Formatting uses up an argument list, so measuring works on a copy and leaves the original
    // for the second pass.
    va_copy(copy, args);
    int n = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    // The extra byte is for the terminator. A value of 42 printed with "%d" measures 2, needs 3
    // bytes and is stored with a count of 2, so readers of the value do not see the terminator.
    uint64_t need = n < 0 ? 4000 : uint64_t(n) + 1;
    if (p->value.block == nullptr) {
        if (BitBufferMake(&p->value, 8, need) != 0)
            return RC(rcWEX, rcCursor, rcUpdating, rcParam, rcInvalid);
    } else if (BitBufferResize(&p->value, need) != 0) {
        BitBufferWhack(&p->value);
        p->value.elem_bits = 8;
        return RC(rcWEX, rcCursor, rcUpdating, rcParam, rcInvalid);
    }
    int m = std::vsnprintf(reinterpret_cast<char *>(p->value.base), size_t(need), fmt, args);
    p->value.elem_count = m < 0 ? 0 : uint64_t(m);
    return 0;
}

// The value returned belongs to the cursor, and a later set or clear of the same name changes it.
// Passing a null value pointer merely tests whether the name is known.
RC VCursorFindParam(const VCursor *self, const char *name, const BitBuffer **value) {
    if (value != nullptr) *value = nullptr;
    if (self == nullptr) return RC(rcWEX, rcCursor, rcAccessing, rcSelf, rcNull);
    if (name == nullptr) return RC(rcWEX, rcCursor, rcAccessing, rcName, rcNull);
    if (name[0] == 0) return RC(rcWEX, rcCursor, rcAccessing, rcName, rcEmpty);
    String key;
    StringInitCString(&key, name);
    auto *p =
        reinterpret_cast<const VCursorParam *>(TreeFind(&self->named_params, &key, ParamCompare));
    if (p == nullptr) return RC(rcWEX, rcCursor, rcAccessing, rcName, rcNotFound);
    if (value != nullptr) *value = &p->value;
    return 0;
}

RC VCursorClearParam(const VCursor *self, const char *name) {
    if (self == nullptr) return RC(rcWEX, rcCursor, rcAccessing, rcSelf, rcNull);
    if (name == nullptr) return RC(rcWEX, rcCursor, rcAccessing, rcParam, rcNull);
    if (name[0] == 0) return RC(rcWEX, rcCursor, rcAccessing, rcParam, rcInvalid);
    String key;
    StringInitCString(&key, name);
    auto *p =
        reinterpret_cast<VCursorParam *>(TreeFind(&Mut(self)->named_params, &key, ParamCompare));
    if (p == nullptr) return RC(rcWEX, rcCursor, rcAccessing, rcName, rcNotFound);
    // Only the count is reset. The entry and its buffer stay, so VCursorFindParam still finds the
    // name, now with an empty value.
    p->value.elem_count = 0;
    return 0;
}

// ---- listing ----

namespace {

// Resolves every column, dropping without message those that fail.
void ResolveTolerant(VCursor *self) {
    KDlset *libs = nullptr;
    if (VLinkerOpenDlset(self->tbl->linker, &libs) != 0) return;
    for (uint32_t i = 0; i < self->row.len; ++i) {
        uint32_t at = self->row.start + i;
        auto *col = static_cast<VColumn *>(VectorGet(&self->row, at));
        if (col == nullptr) continue;
        if (ResolveColumn(self, col, libs) != 0) {
            // Unlike DropColumn, this leaves the column object in the cache, where it is destroyed
            // with the cursor. Clearing ord below marks it as no longer in the row, so lookups by
            // name do not return a stale index.
            Put(&self->row, at, nullptr);
            col->ord = 0;
        }
    }
    // The cursor becomes ready even if columns were dropped, since those left in the row did
    // resolve.
    self->state = vcReady;
    KDlsetRelease(libs);
}

}  // namespace

// Finds the readable names by trying them: it adds the columns that have a read expression,
// resolves them and lists those that remain. This changes the cursor, leaving the columns in it
// and its state ready.
RC VCursorListReadableColumns(VCursor *self, const NameList **names) {
    if (names == nullptr) return RC(rcWEX, rcTable, rcListing, rcParam, rcNull);
    *names = nullptr;
    if (self == nullptr) return RC(rcWEX, rcTable, rcListing, rcSelf, rcNull);
    const Vector &cn = self->stbl->cname;
    for (uint32_t i = 0; i < cn.len; ++i) {
        auto *ov = static_cast<const VSchemaOverloads *>(VectorGet(&cn, cn.start + i));
        for (uint32_t j = 0; ov != nullptr && j < ov->items.len; ++j) {
            auto *c =
                static_cast<const VSchemaColumn *>(VectorGet(&ov->items, ov->items.start + j));
            uint32_t idx = 0;
            // The result is ignored on purpose of the search: a column that is already present or
            // cannot be added must not stop the others.
            if (c != nullptr && c->read != nullptr) AddColumn(self, nullptr, c, &idx);
        }
    }
    ResolveTolerant(self);
    VectorNameList *list = nullptr;
    RC rc = VectorNameListMake(&list, 10);
    if (rc != 0) return RC(rcWEX, rcCursor, rcAccessing, rcMemory, rcExhausted);
    std::vector<std::string> seen;
    for (uint32_t i = 0; i < self->row.len && rc == 0; ++i) {
        auto *col = static_cast<VColumn *>(VectorGet(&self->row, self->row.start + i));
        if (col == nullptr) continue;
        std::string n(col->scol->name->name.addr, col->scol->name->name.size);
        bool dup = false;
        // Overloads of one name take separate places in the row, but the name is listed once.
        for (auto &s : seen) dup = dup || s == n;
        if (!dup) seen.push_back(n);
    }
    // The row follows the schema's order, so the names are sorted to give a list in byte order.
    std::sort(seen.begin(), seen.end());
    for (auto &s : seen)
        if (rc == 0 && VectorNameListAppend(list, s.c_str()) != 0)
            rc = RC(rcWEX, rcCursor, rcAccessing, rcMemory, rcExhausted);
    if (rc == 0) rc = VectorNameListCast(list, names);
    VectorNameListRelease(list);
    return rc;
}

RC VTableListReadableColumns(const VTable *self, const NameList **names) {
    if (names == nullptr) return RC(rcWEX, rcTable, rcListing, rcParam, rcNull);
    *names = nullptr;
    if (self == nullptr) return RC(rcWEX, rcTable, rcListing, rcSelf, rcNull);
    // Works on a cursor of its own, so the columns added while listing do not affect any cursor
    // the caller holds. Releasing it is also right when making it failed, as release accepts null.
    const VCursor *c = nullptr;
    RC rc = VTableCreateCursorRead(self, &c);
    if (rc == 0) rc = VCursorListReadableColumns(Mut(c), names);
    VCursorRelease(c);
    return rc;
}

// Lists the types in which one column can be read. It reports what is in the row after resolving,
// so it expects a cursor to which no other columns were added; VTableListReadableDatatypes
// provides a fresh one.
RC VCursorEnumColDataTypes(const char *name, uint32_t *dflt_idx, VCursor *self,
                           const NameList **list) {
    *list = nullptr;
    if (dflt_idx != nullptr) *dflt_idx = 0;
    while (*name == ' ' || *name == '\t') ++name;
    // Only a bare name is accepted. A cast in front would pick a single type, while the purpose
    // here is to look at the overloads together.
    for (const char *p = name; *p; ++p)
        if (!(std::isalnum(static_cast<unsigned char>(*p)) || *p == '_'))
            return RC(rcWEX, rcColumn, rcListing, rcName, rcInvalid);
    const VSchemaOverloads *ov = nullptr;
    uint32_t type = 0;
    VSchemaTableFind(self->stbl, self->schema, nullptr, &ov, &type, name, "VCursorEnumColDataTypes",
                     true);
    if (ov == nullptr) return RC(rcWEX, rcColumn, rcListing, rcName, rcNotFound);
    if (type != symColumn) return RC(rcWEX, rcColumn, rcListing, rcName, rcIncorrect);
    std::vector<const VSchemaColumn *> cols;
    for (uint32_t j = 0; j < ov->items.len; ++j) {
        auto *c = static_cast<const VSchemaColumn *>(VectorGet(&ov->items, ov->items.start + j));
        if (c != nullptr) cols.push_back(c);
    }
    // Columns are added in order of context and id, so the list, and the default's position in it,
    // do not depend on the order of the overload vector.
    std::sort(cols.begin(), cols.end(), [](const VSchemaColumn *a, const VSchemaColumn *b) {
        return a->cid_ctx != b->cid_ctx ? a->cid_ctx < b->cid_ctx : a->cid_id < b->cid_id;
    });
    for (auto *c : cols) {
        uint32_t idx = 0;
        if (c->read != nullptr) AddColumn(self, nullptr, c, &idx);
    }
    ResolveTolerant(self);
    VectorNameList *names = nullptr;
    RC rc = VectorNameListMake(&names, 10);
    if (rc != 0) return RC(rcWEX, rcCursor, rcAccessing, rcMemory, rcExhausted);
    uint32_t k = 0;
    for (uint32_t i = 0; i < self->row.len && rc == 0; ++i) {
        auto *col = static_cast<VColumn *>(VectorGet(&self->row, self->row.start + i));
        if (col == nullptr) continue;
        char text[256];
        rc = VTypedeclToText(&col->td, self->schema, text, sizeof text);
        if (rc == 0) rc = VectorNameListAppend(names, text);
        // The default is given as a position in the list and not as a column index. If the second
        // of three overloads fails to resolve and the third is the default, its position is 1.
        if (rc == 0 && col->scol->dflt && dflt_idx != nullptr) *dflt_idx = k;
        ++k;
    }
    if (rc == 0) rc = VectorNameListCast(names, list);
    VectorNameListRelease(names);
    return rc;
}

RC VTableListReadableDatatypes(const VTable *self, const char *col, uint32_t *dflt_idx,
                               const NameList **typedecls) {
    if (typedecls == nullptr) return RC(rcWEX, rcTable, rcListing, rcParam, rcNull);
    *typedecls = nullptr;
    if (self == nullptr) return RC(rcWEX, rcTable, rcListing, rcSelf, rcNull);
    if (col == nullptr) return RC(rcWEX, rcTable, rcListing, rcName, rcNull);
    if (col[0] == 0) return RC(rcWEX, rcTable, rcListing, rcName, rcEmpty);
    const VCursor *c = nullptr;
    RC rc = VTableCreateCursorRead(self, &c);
    if (rc == 0) rc = VCursorEnumColDataTypes(col, dflt_idx, Mut(c), typedecls);
    VCursorRelease(c);
    return rc;
}

// ---- VColumn ----

RC VColumnMake(VColumn **out, const VSchema *schema, const VSchemaColumn *scol) {
    *out = nullptr;
    auto *self = static_cast<VColumn *>(MemAllocZero(1, sizeof(VColumn)));
    if (self == nullptr) return RC(rcWEX, rcColumn, rcConstructing, rcMemory, rcExhausted);
    // The column holds its own reference to the schema, which VColumnWhack gives back. The failure
    // path below has to give it back too.
    self->schema = VSchemaAttach(schema);
    self->scol = scol;
    self->td = scol->td;
    // A column without a type id keeps the zeroed descriptor, as there is no type to describe.
    if (self->td.type_id != 0) {
        if (RC rc = VSchemaDescribeTypedecl(schema, &self->desc, &self->td)) {
            VSchemaDetach(self->schema);
            MemFree(self);
            return rc;
        }
    }
    self->read_only = 1;
    *out = self;
    return 0;
}

// Releases the cached blob and the schema reference but not the input production, which is not the
// column's to free. Null and the marker are ignored.
void VColumnWhack(void *item, void *) {
    auto *self = static_cast<VColumn *>(item);
    if (!IsItem(self)) return;
    VBlobRelease(self->cache);
    VSchemaDetach(self->schema);
    MemFree(self);
}

RC VColumnIdRange(const VColumn *self, int64_t *first, int64_t *last) {
    *first = *last = 0;
    // Until the column is resolved it has no input production, and so no range to report.
    if (!IsItem(self->in)) return RC(rcWEX, rcColumn, rcAccessing, rcRange, rcNotOpen);
    RC rc = VProductionColumnIdRange(self->in, first, last);
    if (rc != 0) *first = *last = 0;
    return rc;
}

RC VColumnPageIdRange(const VColumn *self, int64_t id, int64_t *first, int64_t *last) {
    if (!IsItem(self->in)) return RC(rcWEX, rcColumn, rcAccessing, rcRange, rcNotOpen);
    return VProductionPageIdRange(self->in, id, first, last);
}

RC VColumnDatatype(const VColumn *self, VTypedecl *type, VTypeDescriptor *desc) {
    if (type != nullptr) *type = self->td;
    if (desc != nullptr) *desc = self->desc;
    return 0;
}

namespace {

// Finds the rows of the new cache that ReadFixedCell may give: those whose
// cell PageMapFindRow would place at row * length and whose elements lie
// within the data, the rows VColumnRead would give the same way.
void SetFixedRows(VColumn *self) {
    // Zero rows switches the short path off, so the early returns below need no further clean-up
    // and send reads to VColumnRead.
    self->fixed_rows = 0;
    const VBlob *blob = self->cache;
    if (blob == nullptr || blob->no_cache || blob->stop < blob->start) return;
    const PageMap *pm = blob->pm;
    // Arithmetic can place a row only if a single length covers the rows and each row has its own
    // data record; repeated rows that share data would break the even spacing.
    if (pm == nullptr || pm->leng_recs != 1 || pm->data_recs != pm->row_count) return;
    const uint64_t len = pm->length[0];
    const uint64_t eb = VTypeDescriptorBits(&self->desc);
    uint64_t rows = uint64_t(blob->stop) - uint64_t(blob->start) + 1;
    // The count wraps to 0 if the blob spans the full 64-bit range. In that case, or when the
    // range exceeds the page map, the page map's row count is the limit.
    if (rows == 0 || rows > pm->row_count) rows = pm->row_count;
    // The first element's index is 32 bits.
    if (len != 0 && rows > uint64_t(UINT32_MAX) / len + 1) rows = uint64_t(UINT32_MAX) / len + 1;
    const uint64_t row_bits = len * eb;
    const uint64_t have = blob->data.elem_count * blob->data.elem_bits;
    // Only rows that lie wholly within the data count: four 8-bit elements per row and 800 bits of
    // data allow 25. Empty rows take no space, so the limit is skipped and the division by zero
    // avoided.
    if (row_bits != 0 && rows > have / row_bits) rows = have / row_bits;
    self->fixed_first = blob->start;
    // This is a plain pointer into the cached blob and holds no reference, so these fields must be
    // set anew whenever the cache is replaced.
    self->fixed_base = blob->data.base;
    self->fixed_row_bits = row_bits;
    self->fixed_len = uint32_t(len);
    self->fixed_elem_bits = uint32_t(eb);
    self->fixed_bit_offset = blob->data.bit_offset;
    self->fixed_rows = rows;
}

}  // namespace

// Delivers a cell from the cached blob, or fetches the blob that holds the row and keeps it for
// the following reads. The page map gives the element position and length, and the column's type
// gives the element size.
RC VColumnRead(VColumn *self, int64_t row_id, uint32_t *elem_bits, const void **base,
               uint32_t *boff, uint32_t *row_len) {
    *elem_bits = *boff = *row_len = 0;
    *base = nullptr;
    if (!IsItem(self->in)) return RC(rcWEX, rcColumn, rcReading, rcColumn, rcNotOpen);
    VBlob *blob = self->cache;
    if (blob == nullptr || row_id < blob->start || row_id > blob->stop || blob->no_cache) {
        blob = nullptr;
        // The new blob is fetched before the old one is released. If fetching fails, the old cache
        // and the fixed row fields that point into it remain usable.
        if (RC rc = VProductionReadBlob(self->in, &blob, row_id, 1)) return rc;
        VBlobRelease(self->cache);
        // A blob marked no_cache is kept as well, because the caller's pointer leads into it, but
        // the test above fetches it again on the next read.
        self->cache = blob;
        SetFixedRows(self);
    }
    uint32_t eb = VTypeDescriptorBits(&self->desc);
    uint32_t first = 0;
    uint32_t len =
        PageMapFindRow(blob->pm, uint32_t(uint64_t(row_id) - uint64_t(blob->start)), &first);
    // The page map must stay within the data it describes.
    uint64_t have = blob->data.elem_count * blob->data.elem_bits;
    // The sum is taken in 64 bits, since the first element and the length together could exceed 32
    // bits and slip past the check.
    uint64_t need = (uint64_t(first) + len) * eb;
    if (need > have) return RC(rcWEX, rcBlob, rcReading, rcBlob, rcCorrupt);
    // With 4-bit elements, a first element of 5 and a bit offset of 4, the cell begins at bit 24:
    // byte 3, bit 0.
    uint64_t p = uint64_t(first) * eb + blob->data.bit_offset;
    *elem_bits = eb;
    *base = blob->data.base + p / 8;
    *boff = uint32_t(p % 8);
    *row_len = len;
    return 0;
}
