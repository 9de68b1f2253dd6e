/*
 * Opens a table for reading and answers questions about its spots, columns, cells and metadata
 * through one cursor shared by all callers. Opening resolves the path, builds the schema, opens
 * table, metadata and cursor in that order, and then loads the spot and base counts once, so the
 * count getters just return stored fields. A column object is an index into that cursor plus a
 * counted hold on its table, and its calls forward to the table functions. Handles are const for
 * callers, yet reference counts, the metadata revision and the cursor change behind them. On
 * failure most calls leave their outputs null or zero.
 */
#include "domain/zav_table.h"

#include <bit>
#include <cstdio>
#include <cstring>
#include <new>

#include "domain/datatypes.h"
#include "runtime/log.h"
#include "runtime/memory.h"

// The 32-bit spot id bounds are read into the low half of a zeroed u64.
static_assert(std::endian::native == std::endian::little);

namespace {

constexpr char kClass[] = "ZAVTable";
constexpr char kColumnClass[] = "ZAVColumn";

// Callers hold const pointers, while the reference count, meta and cursor_open still have to
// change. The cast is well defined because the record is always created as a non-const ZAVTable.
ZAVTable *Mut(const ZAVTable *self) {
    return const_cast<ZAVTable *>(self);
}

// Adapts ZAVColumnRelease to the callback that VectorWhack takes; the context argument is not
// needed and the result code is dropped.
void ReleaseColumn(void *item, void *) {
    ZAVColumnRelease(static_cast<ZAVColumn *>(item));
}

// The message is built only if a library log writer is installed.
void LogUnderflow(const char *cls) {
    if (LogLibWriterGet() != nullptr)
        LogLibArgs(LogLevelInt, "$(class) released with no more references", "class=%s", cls);
}

// The cell of row 1 as one 64-bit element.
RC ReadFirstRow(const ZAVTable *self, const char *column, uint64_t *value) {
    *value = 0;
    uint32_t idx = 0;
    RC rc = VCursorAddColumn(self->curs, &idx, "%s", column);
    // rcExists means an earlier call already added this column to the shared cursor. That is no
    // failure here: idx is used either way.
    if (rc != 0 && GetRCState(rc) != rcExists) return rc;
    uint32_t len = 0;
    // The value was zeroed first, so a 32-bit result fills the low four bytes and the rest stay 0:
    // bytes 07 00 00 00 then read as 7 on a little-endian host.
    return VCursorReadDirect(self->curs, 1, idx, 64, value, 1, &len);
}

// The output pointer is tested before self, so a call with both null reports the parameter. The
// callers zero their output themselves when this fails.
RC CheckCount(const ZAVTable *self, const void *out) {
    if (out == nullptr) return RC(rcZAV, rcTable, rcAccessing, rcParam, rcNull);
    if (self == nullptr) return RC(rcZAV, rcTable, rcAccessing, rcSelf, rcNull);
    return 0;
}

// Index 0 is no column of the cursor.
RC CheckColumnIndex(const ZAVTable *self, uint32_t idx) {
    if (self == nullptr) return RC(rcZAV, rcTable, rcAccessing, rcSelf, rcNull);
    if (idx == 0) return RC(rcZAV, rcColumn, rcAccessing, rcSelf, rcNull);
    return 0;
}

}  // namespace

// Turns a printf-style path into the name to open. A name containing '/', or any name when the
// manager has no search path, is taken literally; other names are looked for along the search
// path.
RC ZAVMgrResolveTablePath(const ZAVMgr *self, char *buffer, size_t bsize, const char *path,
                          va_list args) {
    if (self == nullptr) return RC(rcZAV, rcMgr, rcAccessing, rcSelf, rcNull);
    if (buffer == nullptr) return RC(rcZAV, rcTable, rcOpening, rcBuffer, rcNull);
    // Find writes into the caller's buffer, so the name is formatted apart.
    char name[kZAVTablePathMax];
    va_list copy;
    // vsnprintf consumes the list it is given, so it works on a copy and the caller's list stays
    // usable.
    va_copy(copy, args);
    const int n = vsnprintf(name, sizeof name, path, copy);
    va_end(copy);
    if (n < 0) return RC(rcZAV, rcTable, rcOpening, rcPath, rcExcessive);
    const size_t len = static_cast<size_t>(n);
    if (self->path == nullptr || std::strchr(name, '/') != nullptr) {
        // vsnprintf returns the full length without the terminator, even when it had to cut the
        // text. With an 8-byte buffer a name of 7 characters fits and one of 8 does not.
        if (len >= sizeof name || len >= bsize)
            return RC(rcZAV, rcTable, rcOpening, rcPath, rcExcessive);
        std::memcpy(buffer, name, len + 1);
        return 0;
    }
    if (len >= sizeof name) return RC(rcZAV, rcTable, rcOpening, rcPath, rcExcessive);
    // Find runs only when the plain name fails the test. If Find fails too, the plain name is
    // copied over whatever the buffer holds, so a missing table is reported by the later open call
    // and not here.
    if (ZAVPathTest(self->path, name) || ZAVPathFind(self->path, name, buffer, bsize) != 0) {
        if (len >= bsize) return RC(rcZAV, rcTable, rcOpening, rcBuffer, rcInsufficient);
        std::memcpy(buffer, name, len + 1);
    }
    return 0;
}

// Builds the table record step by step. Each step runs only if the one before succeeded, and a
// single exit at the end tears down whatever was built.
RC ZAVMgrVOpenTableRead(const ZAVMgr *self, const ZAVTable **out, const char *path, va_list args) {
    if (out == nullptr) return RC(rcZAV, rcTable, rcOpening, rcParam, rcNull);
    *out = nullptr;
    if (self == nullptr) return RC(rcZAV, rcMgr, rcAccessing, rcSelf, rcNull);
    if (path == nullptr) return RC(rcZAV, rcTable, rcOpening, rcName, rcNull);
    if (path[0] == 0) return RC(rcZAV, rcTable, rcOpening, rcName, rcEmpty);

    char resolved[kZAVTablePathMax];
    RC rc = ZAVMgrResolveTablePath(self, resolved, sizeof resolved, path, args);
    if (rc != 0) return rc;

    void *block = MemAllocZero(1, sizeof(ZAVTable));
    if (block == nullptr) return RC(rcZAV, rcTable, rcConstructing, rcMemory, rcExhausted);
    auto *tbl = new (block) ZAVTable{};
    // This comes before the first step that can fail after allocation, because ZAVTableWhack walks
    // the vector. Handles not opened by then are still null from the value-initialisation above
    // and are passed to their release calls as null.
    VectorInit(&tbl->columns, 0, 16);
    // Until the count is initialised, the partly built record is destroyed
    // directly.
    VSchema *schema = nullptr;
    rc = WEXManagerMakeZAVSchema(self->mgr, &schema);
    if (rc == 0) {
        // The resolved path goes in as an argument to "%s", so a percent sign in it is not taken
        // for a format.
        rc = WEXManagerOpenTableRead(self->mgr, &tbl->vtbl, schema, "%s", resolved);
        // The local schema reference is dropped whether or not the table opened. Later code gets
        // the schema from the cursor.
        VSchemaRelease(schema);
    }
    if (rc == 0) rc = VTableOpenMetadataRead(tbl->vtbl, &tbl->meta);
    if (rc == 0) rc = KMetadataVersion(tbl->meta, &tbl->meta_version);
    if (rc == 0) rc = VTableCreateCursorRead(tbl->vtbl, &tbl->curs);
    if (rc == 0) {
        tbl->mgr = ZAVMgrAttach(self);
        tbl->allow_revision_switch = 1;
        RefCountInit(&tbl->refcount, 1, kClass, "OpenTableRead", resolved);
        // Columns are added after the cursor is open, by the count loader, the name search and
        // ZAVTableOpenColumnRead, so permission for that is requested before VCursorOpen.
        rc = VCursorPermitPostOpenAdd(tbl->curs);
        if (rc == 0) rc = VCursorOpen(tbl->curs);
        if (rc == 0) {
            tbl->cursor_open = 1;
            rc = ZAVTableLoadCounts(tbl);
        }
    }
    if (rc != 0) {
        ZAVTableWhack(tbl);
        return rc;
    }
    *out = tbl;
    return 0;
}

RC ZAVMgrOpenTableRead(const ZAVMgr *self, const ZAVTable **tbl, const char *path, ...) {
    va_list args;
    va_start(args, path);
    RC rc = ZAVMgrVOpenTableRead(self, tbl, path, args);
    va_end(args);
    return rc;
}

// Fills the cached counts, and needs meta_version and an open cursor. Above metadata version 1 the
// spot count comes from a column, otherwise from the ".seq" metadata node.
RC ZAVTableLoadCounts(ZAVTable *self) {
    RC rc = 0;
    if (self->meta_version > 1) {
        rc = ReadFirstRow(self, "SPOT_COUNT", &self->spot_count);
    } else {
        const KMDataNode *node = nullptr;
        rc = KMetadataOpenNodeRead(self->meta, &node, "%s", ".seq");
        if (rc == 0) {
            rc = KMDataNodeReadAsU64(node, &self->spot_count);
            KMDataNodeRelease(node);
        }
    }
    // The spot count is the one value the table cannot be opened without. The three below fall
    // back to defaults when their column cannot be read.
    if (rc != 0) return rc;
    if (ReadFirstRow(self, "BASE_COUNT", &self->base_count) != 0) self->base_count = 0;
    if (ReadFirstRow(self, "MIN_SPOT_ID", &self->min_spot_id) != 0) self->min_spot_id = 1;
    // The fallback uses spot_count, so it must be loaded by now. A table of 500 spots with neither
    // bound column gets ids 1 to 500.
    if (ReadFirstRow(self, "MAX_SPOT_ID", &self->max_spot_id) != 0)
        self->max_spot_id = self->spot_count;
    return 0;
}

// Releases columns and cursor before the table they read from, and the manager last. It also
// serves a partly built record from the open call, so it must not rely on an initialised reference
// count.
RC ZAVTableWhack(ZAVTable *self) {
    VectorWhack(&self->columns, ReleaseColumn, nullptr);
    VCursorRelease(self->curs);
    KMetadataRelease(self->meta);
    VTableRelease(self->vtbl);
    ZAVMgrDetach(self->mgr);
    // The record was built by placement new in a MemAllocZero block, so it is destroyed explicitly
    // and freed with MemFree; delete would not match.
    self->~ZAVTable();
    MemFree(self);
    return 0;
}

RC ZAVTableAddRef(const ZAVTable *self) {
    if (self != nullptr && RefCountAdd(&Mut(self)->refcount, kClass) == RefCountLimit)
        return RC(rcZAV, rcTable, rcAttaching, rcRange, rcExcessive);
    return 0;
}

// Drops an owner's reference; null is accepted and does nothing. Destruction can happen here or in
// ZAVTableDetach, whichever call makes the last drop.
RC ZAVTableRelease(const ZAVTable *self) {
    if (self == nullptr) return 0;
    switch (RefCountDrop(&Mut(self)->refcount, kClass)) {
    case RefCountDestroy:
        return ZAVTableWhack(Mut(self));
    case RefCountUnderflow:
        LogUnderflow(kClass);
        return RC(rcZAV, rcTable, rcDestroying, rcSelf, rcDestroyed);
    default:
        return 0;
    }
}

// Takes a dependent's reference, as column objects do, counted apart from the owners' through
// RefCountAddDep. It must be paired with ZAVTableDetach, not ZAVTableRelease. Null comes back both
// for a null table and when the count is at its limit.
ZAVTable *ZAVTableAttach(const ZAVTable *self) {
    if (self == nullptr) return nullptr;
    if (RefCountAddDep(&Mut(self)->refcount, kClass) == RefCountLimit) return nullptr;
    return Mut(self);
}

RC ZAVTableDetach(const ZAVTable *self) {
    if (self == nullptr) return 0;
    switch (RefCountDropDep(&Mut(self)->refcount, kClass)) {
    case RefCountDestroy:
        return ZAVTableWhack(Mut(self));
    case RefCountUnderflow:
        return RC(rcZAV, rcTable, rcReleasing, rcRange, rcExcessive);
    default:
        return 0;
    }
}

RC ZAVTableSpotCount(const ZAVTable *self, uint64_t *count) {
    if (RC rc = CheckCount(self, count)) {
        if (count != nullptr) *count = 0;
        return rc;
    }
    *count = self->spot_count;
    return 0;
}

// A result of 0 with success can also mean that BASE_COUNT could not be read when the table was
// opened.
RC ZAVTableBaseCount(const ZAVTable *self, uint64_t *count) {
    if (RC rc = CheckCount(self, count)) {
        if (count != nullptr) *count = 0;
        return rc;
    }
    *count = self->base_count;
    return 0;
}

RC ZAVTableMinSpotId(const ZAVTable *self, uint32_t *id) {
    if (RC rc = CheckCount(self, id)) {
        if (id != nullptr) *id = 0;
        return rc;
    }
    *id = static_cast<uint32_t>(self->min_spot_id);
    return 0;
}

RC ZAVTableMaxSpotId(const ZAVTable *self, uint32_t *id) {
    if (RC rc = CheckCount(self, id)) {
        if (id != nullptr) *id = 0;
        return rc;
    }
    *id = static_cast<uint32_t>(self->max_spot_id);
    return 0;
}

// The pointer is borrowed from the cursor: ZAVTableColumnDatatype uses the same call and does not
// release the result.
const VDatatypes *ZAVTableGetSchema(const ZAVTable *self) {
    if (self == nullptr) return nullptr;
    return reinterpret_cast<const VDatatypes *>(VCursorGetSchema(self->curs));
}

RC ZAVTableOpenVTableRead(const ZAVTable *self, const VTable **vtbl) {
    if (vtbl == nullptr) return RC(rcZAV, rcTable, rcAccessing, rcParam, rcNull);
    *vtbl = nullptr;
    if (self == nullptr) return RC(rcZAV, rcTable, rcAccessing, rcSelf, rcNull);
    // The reference is added before the pointer is handed out, so on failure the caller still sees
    // null. On success the caller owes a VTableRelease.
    if (RC rc = VTableAddRef(self->vtbl)) return rc;
    *vtbl = self->vtbl;
    return 0;
}

RC ZAVTableOpenKTableRead(const ZAVTable *self, const KTable **ktbl) {
    if (ktbl == nullptr) return RC(rcZAV, rcTable, rcAccessing, rcParam, rcNull);
    *ktbl = nullptr;
    if (self == nullptr) return RC(rcZAV, rcTable, rcAccessing, rcSelf, rcNull);
    return VTableOpenKTableRead(self->vtbl, ktbl);
}

bool ZAVTableLocked(const ZAVTable *self) {
    return self != nullptr && VTableLocked(self->vtbl);
}

RC ZAVTableListReadableColumns(const ZAVTable *self, const NameList **names) {
    if (self == nullptr) {
        if (names != nullptr) *names = nullptr;
        return RC(rcZAV, rcTable, rcListing, rcSelf, rcNull);
    }
    return VTableListReadableColumns(self->vtbl, names);
}

// With a null table the name list is cleared but dflt_idx is left untouched.
RC ZAVTableListReadableDatatypes(const ZAVTable *self, const char *col, uint32_t *dflt_idx,
                                 const NameList **typedecls) {
    if (self == nullptr) {
        if (typedecls != nullptr) *typedecls = nullptr;
        return RC(rcZAV, rcTable, rcListing, rcSelf, rcNull);
    }
    return VTableListReadableDatatypes(self->vtbl, col, dflt_idx, typedecls);
}

// Either output may be null, but not both. Results are gathered in locals and stored only when
// every requested step has worked, so a failed description leaves the type zeroed too.
RC ZAVTableColumnDatatype(const ZAVTable *self, uint32_t idx, VTypedecl *type,
                          VDatatypeInfo *info) {
    if (type == nullptr && info == nullptr)
        return RC(rcZAV, rcColumn, rcAccessing, rcParam, rcNull);
    if (type != nullptr) *type = VTypedecl{};
    if (info != nullptr) *info = VDatatypeInfo{};
    if (RC rc = CheckColumnIndex(self, idx)) return rc;
    VTypedecl td{};
    RC rc = VCursorDatatype(self->curs, idx, &td, nullptr);
    VDatatypeInfo described{};
    if (rc == 0 && info != nullptr)
        rc = VSchemaDescribeDatatype(VCursorGetSchema(self->curs), &described, td.type_id);
    if (rc != 0) return rc;
    if (type != nullptr) *type = td;
    if (info != nullptr) *info = described;
    return 0;
}

RC ZAVTablePageIdRange(const ZAVTable *self, uint32_t idx, uint32_t id, uint32_t *first,
                       uint32_t *last) {
    if (first == nullptr && last == nullptr)
        return RC(rcZAV, rcColumn, rcAccessing, rcParam, rcNull);
    if (first != nullptr) *first = 0;
    if (last != nullptr) *last = 0;
    if (RC rc = CheckColumnIndex(self, idx)) return rc;
    int64_t f = 0, l = 0;
    RC rc = VCursorPageIdRange(self->curs, idx, id, &f, &l);
    if (rc != 0) return rc;
    // The cursor works with signed 64-bit row ids and this interface with unsigned 32-bit ones. A
    // range from 1 to 4294967296 is refused as a whole, even if the caller asked just for the
    // first id, and the outputs stay 0.
    if (f < 0 || l < 0 || f > int64_t(UINT32_MAX) || l > int64_t(UINT32_MAX))
        return RC(rcZAV, rcColumn, rcAccessing, rcRange, rcExcessive);
    if (first != nullptr) *first = static_cast<uint32_t>(f);
    if (last != nullptr) *last = static_cast<uint32_t>(l);
    return 0;
}

RC ZAVTableMetaRevision(const ZAVTable *self, uint32_t *revision) {
    if (RC rc = CheckCount(self, revision)) {
        if (revision != nullptr) *revision = 0;
        return rc;
    }
    return KMetadataRevision(self->meta, revision);
}

RC ZAVTableMaxMetaRevision(const ZAVTable *self, uint32_t *revision) {
    if (RC rc = CheckCount(self, revision)) {
        if (revision != nullptr) *revision = 0;
        return rc;
    }
    return KMetadataMaxRevision(self->meta, revision);
}

// Switches later metadata reads to another revision. The counts and meta_version loaded at opening
// are not refreshed by this.
RC ZAVTableUseMetaRevision(const ZAVTable *self, uint32_t revision) {
    if (self == nullptr) return RC(rcZAV, rcTable, rcUpdating, rcSelf, rcNull);
    if (!self->allow_revision_switch) return RC(rcZAV, rcTable, rcUpdating, rcMetadata, rcBusy);
    uint32_t current = 0;
    RC rc = KMetadataRevision(self->meta, &current);
    if (rc != 0) return rc;
    if (current == revision) return 0;
    const KMetadata *meta = nullptr;
    // The new revision is opened from the current metadata before that is released, so a failure
    // leaves the table on the revision it had.
    rc = KMetadataOpenRevision(self->meta, &meta, revision);
    if (rc != 0) return rc;
    KMetadataRelease(self->meta);
    Mut(self)->meta = meta;
    return 0;
}

RC ZAVTableVOpenMDataNodeRead(const ZAVTable *self, const KMDataNode **node, const char *path,
                              va_list args) {
    if (self == nullptr) {
        if (node != nullptr) *node = nullptr;
        return RC(rcZAV, rcTable, rcAccessing, rcSelf, rcNull);
    }
    // From here on errors carry the codes of the metadata layer, rcDB and rcMetadata, not those of
    // this module.
    if (node == nullptr) return RC(rcDB, rcMetadata, rcOpening, rcParam, rcNull);
    *node = nullptr;
    if (self->meta == nullptr) return RC(rcDB, rcMetadata, rcOpening, rcSelf, rcNull);
    return KMetadataVOpenNodeRead(self->meta, node, path, args);
}

RC ZAVTableOpenMDataNodeRead(const ZAVTable *self, const KMDataNode **node, const char *path, ...) {
    va_list args;
    va_start(args, path);
    RC rc = ZAVTableVOpenMDataNodeRead(self, node, path, args);
    va_end(args);
    return rc;
}

// Passes the name to the cursor as a parameter and reads the answer from row 1 of SPOT_IDS_FOUND:
// first candidate id, number of candidates, X and Y. With several candidates, the one whose own X
// and Y match is the result. id may be null when the caller only wants to know whether the name
// exists.
RC ZAVTableSpotIdByName(const ZAVTable *self, uint32_t *id, const char *name) {
    if (id != nullptr) *id = 0;
    if (self == nullptr || name == nullptr) return RC(rcZAV, rcTable, rcListing, rcSelf, rcNull);
    constexpr RC kNone = RC(rcZAV, rcIndex, rcSearching, rcColumn, rcNotFound);
    RC rc = VCursorSetParam(self->curs, "QUERY_BY_NAME", "%s", name);
    if (rc != 0) return rc;
    uint32_t found_idx = 0;
    rc = VCursorAddColumn(self->curs, &found_idx, "%s", "SPOT_IDS_FOUND");
    if (rc != 0 && GetRCState(rc) != rcExists) return rc;
    uint64_t found[4] = {};
    uint32_t len = 0;
    // One 256-bit element fills the four 64-bit words of found.
    rc = VCursorReadDirect(self->curs, 1, found_idx, 256, found, 1, &len);
    if (rc != 0) return rc;
    const uint64_t first = found[0], count = found[1];
    if (count == 0) return kNone;
    // A single candidate is accepted as it is, without comparing coordinates.
    if (count == 1) {
        if (id != nullptr) *id = static_cast<uint32_t>(first);
        return 0;
    }
    uint32_t x_idx = 0, y_idx = 0;
    rc = VCursorAddColumn(self->curs, &x_idx, "%s", "X");
    if (rc != 0 && GetRCState(rc) != rcExists) return rc;
    rc = VCursorAddColumn(self->curs, &y_idx, "%s", "Y");
    if (rc != 0 && GetRCState(rc) != rcExists) return rc;
    // A corrupt index may claim any count: the candidates stop at the
    // table's last spot.
    const uint64_t max_spot = self->max_spot_id;
    if (first > max_spot) return kNone;
    const uint64_t span = max_spot - first;
    // Comparing count - 1 with the remaining span avoids an addition that could wrap. With first
    // 10 and max_spot 12, a count of 2 ends at 11, and a count of 5 is cut to 12.
    const uint64_t last = count - 1 < span ? first + (count - 1) : max_spot;
    for (uint64_t cand = first;; ++cand) {
        int32_t x = 0, y = 0;
        uint32_t xl = 0, yl = 0;
        // A candidate whose coordinates cannot be read, or whose cells do not hold exactly one
        // value, is passed over and the search goes on. Both sides are compared as signed 64-bit
        // numbers, so an X of -1 matches a found word with all bits set.
        if (VCursorReadDirect(self->curs, int64_t(cand), x_idx, 32, &x, 1, &xl) == 0 &&
            VCursorReadDirect(self->curs, int64_t(cand), y_idx, 32, &y, 1, &yl) == 0 && xl == 1 &&
            yl == 1 && int64_t(x) == int64_t(found[2]) && int64_t(y) == int64_t(found[3])) {
            if (id != nullptr) *id = static_cast<uint32_t>(cand);
            return 0;
        }
        // Testing after the body includes the last candidate and leaves the loop before cand could
        // step past it.
        if (cand == last) break;
    }
    return kNone;
}

// Gives the cell's location without copying it: the data starts boff bits after base and runs for
// bits bits, so 150 elements of 8 bits report 1200. All three outputs are required; if one is
// missing, the others are still cleared.
RC ZAVTableReadCell(const ZAVTable *self, uint32_t row_id, uint32_t idx, const void **base,
                    uint64_t *boff, uint64_t *bits) {
    if (base == nullptr || boff == nullptr || bits == nullptr) {
        if (base != nullptr) *base = nullptr;
        if (boff != nullptr) *boff = 0;
        if (bits != nullptr) *bits = 0;
        return RC(rcZAV, rcColumn, rcReading, rcParam, rcNull);
    }
    *base = nullptr;
    *boff = 0;
    *bits = 0;
    if (self == nullptr) return RC(rcZAV, rcTable, rcAccessing, rcSelf, rcNull);
    // ZAVMgrVOpenTableRead already sets this flag, so the cursor is opened here only if the flag
    // is clear.
    if (!self->cursor_open) {
        if (RC rc = VCursorOpen(self->curs)) return rc;
        Mut(self)->cursor_open = 1;
    }
    uint32_t elem_bits = 0, off = 0, len = 0;
    const void *at = nullptr;
    RC rc = VCursorCellDataDirect(self->curs, row_id, idx, &elem_bits, &at, &off, &len);
    if (rc != 0) return rc;
    *base = at;
    *boff = off;
    // In 64 bits: a cell of 2^32 bits or more must not wrap.
    *bits = static_cast<uint64_t>(elem_bits) * len;
    return 0;
}

// Adds the column to the table's cursor and wraps its index in a new counted object that keeps the
// table alive.
RC ZAVTableOpenColumnRead(const ZAVTable *self, const ZAVColumn **out, const char *name,
                          const char *typedecl) {
    if (out == nullptr) return RC(rcZAV, rcColumn, rcOpening, rcParam, rcNull);
    *out = nullptr;
    if (self == nullptr) return RC(rcZAV, rcTable, rcAccessing, rcSelf, rcNull);
    if (name == nullptr) return RC(rcZAV, rcColumn, rcOpening, rcName, rcNull);
    if (name[0] == 0) return RC(rcZAV, rcColumn, rcOpening, rcName, rcEmpty);
    void *block = MemAlloc(sizeof(ZAVColumn));
    if (block == nullptr) return RC(rcZAV, rcColumn, rcConstructing, rcMemory, rcExhausted);
    auto *col = new (block) ZAVColumn{};
    RC rc = 0;
    // A type is requested as a cast before the name: "U8" and "READ" become "(U8)READ". A null or
    // empty type leaves the choice to the cursor.
    if (typedecl != nullptr && typedecl[0] != 0)
        rc = VCursorAddColumn(self->curs, &col->idx, "(%s)%s", typedecl, name);
    else
        rc = VCursorAddColumn(self->curs, &col->idx, "%s", name);
    // The column may already be in the cursor, from an earlier open or from the count loader.
    // Several column objects can then share one index.
    if (rc != 0 && GetRCState(rc) == rcExists) rc = 0;
    if (rc != 0 && GetRCState(rc) == rcUndefined)
        rc = RC(rcZAV, rcTable, rcOpening, rcColumn, rcNotFound);
    if (rc == 0) {
        col->tbl = ZAVTableAttach(self);
        if (col->tbl == nullptr) rc = RC(rcZAV, rcTable, rcAttaching, rcRange, rcExcessive);
    }
    // No table reference is held on this path, since attaching either failed or was never reached,
    // and the count is not yet initialised. The object is therefore destroyed directly instead of
    // through ZAVColumnRelease.
    if (rc != 0) {
        col->~ZAVColumn();
        MemFree(block);
        return rc;
    }
    RefCountInit(&col->refcount, 1, kColumnClass, "OpenColumnRead", name);
    *out = col;
    return 0;
}

RC ZAVColumnAddRef(const ZAVColumn *self) {
    if (self != nullptr &&
        RefCountAdd(&const_cast<ZAVColumn *>(self)->refcount, kColumnClass) == RefCountLimit)
        return RC(rcZAV, rcColumn, rcAttaching, rcRange, rcExcessive);
    return 0;
}

RC ZAVColumnRelease(const ZAVColumn *self) {
    if (self == nullptr) return 0;
    auto *col = const_cast<ZAVColumn *>(self);
    switch (RefCountDrop(&col->refcount, kColumnClass)) {
    case RefCountDestroy: {
        // The table is detached while col->tbl can still be read. This may be the drop that
        // destroys the table, and its result becomes the result of the release. The column's entry
        // in the cursor is not removed.
        RC rc = ZAVTableDetach(col->tbl);
        col->~ZAVColumn();
        MemFree(col);
        return rc;
    }
    case RefCountUnderflow:
        LogUnderflow(kColumnClass);
        return RC(rcZAV, rcColumn, rcDestroying, rcSelf, rcDestroyed);
    default:
        return 0;
    }
}

RC ZAVColumnDatatype(const ZAVColumn *self, VTypedecl *type, VDatatypeInfo *info) {
    if (self == nullptr) {
        if (type != nullptr) *type = VTypedecl{};
        if (info != nullptr) *info = VDatatypeInfo{};
        return RC(rcZAV, rcColumn, rcAccessing, rcSelf, rcNull);
    }
    return ZAVTableColumnDatatype(self->tbl, self->idx, type, info);
}

// A null column clears the outputs that were given; otherwise the table call does the checking,
// including for null outputs.
RC ZAVColumnRead(const ZAVColumn *self, uint32_t row_id, const void **base, uint64_t *boff,
                 uint64_t *bits) {
    if (self == nullptr) {
        if (base != nullptr) *base = nullptr;
        if (boff != nullptr) *boff = 0;
        if (bits != nullptr) *bits = 0;
        return RC(rcZAV, rcColumn, rcAccessing, rcSelf, rcNull);
    }
    return ZAVTableReadCell(self->tbl, row_id, self->idx, base, boff, bits);
}

RC ZAVColumnPageIdRange(const ZAVColumn *self, uint32_t id, uint32_t *first, uint32_t *last) {
    if (self == nullptr) {
        if (first != nullptr) *first = 0;
        if (last != nullptr) *last = 0;
        return RC(rcZAV, rcColumn, rcAccessing, rcSelf, rcNull);
    }
    return ZAVTablePageIdRange(self->tbl, self->idx, id, first, last);
}
