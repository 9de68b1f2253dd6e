/*
 * Opens stored tables and databases for reading, ties them to their schema declarations and
 * manages their lifetimes. The public open functions check their arguments and call
 * RecordOpenRead, which makes a record, has a callback open the stored part, and then loads the
 * metadata and schema type. Tables and databases share this path, the reference counting and the
 * accessors through templates, with Record<T> supplying what differs. An open record holds
 * dependent references on its manager and on the database it was opened from, so those must be let
 * go when it is destroyed.
 */
#include "engine/table.h"

#include <cstring>
#include <memory>

#include "db/path_type.h"
#include "fs/directory.h"
#include "fs/dyld.h"
#include "runtime/format.h"
#include "runtime/log.h"
#include "runtime/memory.h"
#include "schema/meta_node_reader.h"

namespace {

constexpr const char *kTableClass = "VTable";
constexpr const char *kDbClass = "VDatabase";
constexpr uint32_t kNameMax = 65536;

// Also cleans up tables that were never finished, from VTableMake and from a failed open. Fields
// not yet set are still null from the zeroed allocation, so the calls below can be handed null.
// Their results are ignored.
RC TableWhack(VTable *self) {
    // The user data goes first: its owner may still look at the table.
    if (self->user != nullptr && self->user_whack != nullptr) self->user_whack(self->user);
    KMDataNodeRelease(self->col_node);
    KMetadataRelease(self->meta);
    KTableRelease(self->ktbl);
    VSchemaRelease(self->schema);
    VLinkerRelease(self->linker);
    VDatabaseDetach(self->db);
    WEXManagerDetach(self->mgr);
    MemFree(self);
    return 0;
}

RC VTableMake(VTable **out, const WEXManager *mgr, const VDatabase *db, const VSchema *schema) {
    *out = nullptr;
    // The zeroed memory matters: if a later step fails, TableWhack reads every field, including
    // those not reached yet.
    auto *self = static_cast<VTable *>(MemAllocZero(1, sizeof(VTable)));
    if (self == nullptr) return RC(rcWEX, rcTable, rcConstructing, rcMemory, rcExhausted);
    RC rc = VSchemaMake(&self->schema, schema);
    if (rc == 0) {
        self->mgr = WEXManagerAttach(mgr);
        self->db = VDatabaseAttach(db);
        // The count starts at 1, which is the reference the caller of the open function ends up
        // owning.
        RefCountInit(&self->refcount, 1, kTableClass, "make", "vtbl");
        rc = VLinkerMake(&self->linker, mgr->linker, mgr->linker->loader);
    }
    if (rc != 0) {
        TableWhack(self);
        return rc;
    }
    *out = self;
    return 0;
}

// Parses the node's schema text into schema under the source name.
RC ParseNodeSchema(VSchema *schema, const KMDataNode *node, const char *source) {
    auto reader = std::unique_ptr<VSchemaMetaNodeReaderData>(
        static_cast<VSchemaMetaNodeReaderData *>(MemAlloc(sizeof(VSchemaMetaNodeReaderData))));
    if (reader == nullptr) return RC(rcWEX, rcSchema, rcLoading, rcMemory, rcExhausted);
    // The reader is the callback's position in the node's text. It starts at the beginning and
    // must stay alive until the parse call returns.
    reader->node = node;
    reader->offset = 0;
    reader->first = 0;
    RC rc = VSchemaParseTextCallback(schema, source, VSchemaMetaNodeReader, reader.get());
    // The block came from MemAlloc, so it is taken out of the unique_ptr and given to MemFree. The
    // parse result waits in rc until that is done.
    MemFree(reader.release());
    return rc;
}

// The declaration of the kind named by the node's "name" attribute.
RC FindNamedDecl(const VSchema *schema, const KMDataNode *node, const char *source, uint32_t kind,
                 const void **decl, const char *message) {
    *decl = nullptr;
    auto name =
        std::unique_ptr<char, void (*)(void *)>(static_cast<char *>(MemAlloc(kNameMax)), MemFree);
    if (name == nullptr) return RC(rcWEX, rcSchema, rcLoading, rcMemory, rcExhausted);
    uint32_t size = 0;
    RC rc = KMDataNodeReadAttr(node, "name", name.get(), kNameMax, &size);
    if (rc != 0) return rc;
    uint32_t type = 0;
    const VSchemaOverloads *ov = nullptr;
    const void *found = VSchemaFind(schema, &ov, &type, name.get(), source, true);
    // An unknown name, or one of another kind, is logged and returns 0 with a null declaration.
    // Failure to read the attribute returns an error instead. Callers must therefore check both
    // the result and the pointer.
    if (found == nullptr || type != kind) {
        LogLibArgs(LogLevelInt, message, "expr=%s", name.get());
        return 0;
    }
    *decl = found;
    return 0;
}

// Compares just the state part of the code, so a "not found" counts whichever module or object
// reported it.
bool IsNotFound(RC rc) {
    return GetRCState(rc) == rcNotFound;
}

// Types a table without stored schema by the first recognition function,
// outer schemas first, that accepts it.
RC Recognise(VTable *self) {
    KDlset *libs = nullptr;
    RC rc = VLinkerOpenDlset(self->linker, &libs);
    if (rc != 0) return rc;
    // Parent links lead from the table's own schema outwards, so the chain is collected first and
    // then walked backwards. Ancestors past the 64th are not considered.
    const VSchema *chain[64];
    uint32_t depth = 0;
    for (const VSchema *s = self->schema; s != nullptr && depth < 64; s = s->parent)
        chain[depth++] = s;
    // With three schemas collected, k takes the values 2, 1 and 0: the outermost first, the
    // table's own last. Both loops stop once a table type has been accepted.
    for (uint32_t k = depth; k-- > 0 && self->stbl == nullptr;) {
        const Vector *tables = &chain[k]->tables;
        for (uint32_t i = 0; i < tables->len && self->stbl == nullptr; ++i) {
            // Vector indexes begin at start, not at zero: a start of 5 and a length of 3 cover 5,
            // 6 and 7.
            auto *t = static_cast<const VSchemaTable *>(VectorGet(tables, tables->start + i));
            if (t == nullptr || t->untyped == nullptr) continue;
            VUntypedFn fn = nullptr;
            // A recognition function that cannot be resolved is no error; the search moves on to
            // the next table declaration.
            if (VLinkerFindUntyped(self->linker, libs, &fn, t->untyped->name) != 0 || fn == nullptr)
                continue;
            // The linker returns a generic function pointer, which has to be cast back to the
            // table test's signature before the call. The test receives the stored table and its
            // metadata, so both must be open by now.
            if (reinterpret_cast<VUntypedTableTest>(fn)(self->ktbl, self->meta)) self->stbl = t;
        }
    }
    // The accepted type points into a schema and not into these libraries, so the set can be
    // released here. Finding no match still returns 0; VTableLoad turns that into an error.
    KDlsetRelease(libs);
    return 0;
}

// The stored table must already be open. Metadata comes first, since the column node, the schema
// node and recognition all depend on it.
RC VTableLoad(VTable *self) {
    RC rc = KTableOpenMetadataRead(self->ktbl, &self->meta);
    if (rc != 0) return rc;
    rc = KMetadataOpenNodeRead(self->meta, &self->col_node, "col");
    // A table may lack the "col" node; any other failure to open it ends the load.
    if (rc != 0 && !IsNotFound(rc)) return rc;
    const KMDataNode *node = nullptr;
    rc = KMetadataOpenNodeRead(self->meta, &node, "schema");
    if (rc == 0) {
        rc = VTableLoadSchema(self, node);
        KMDataNodeRelease(node);
    } else if (IsNotFound(rc)) {
        rc = Recognise(self);
    }
    // Errors from either branch arrive here, and so does a failure to open the schema node other
    // than "not found", which takes neither branch.
    if (rc != 0) return rc;
    // Reached with no type when recognition matched nothing, as VTableLoadSchema succeeds only
    // after setting one.
    if (self->stbl == nullptr) return RC(rcWEX, rcTable, rcOpening, rcSchema, rcNotFound);
    return 0;
}

RC DbWhack(VDatabase *self) {
    if (self->user != nullptr && self->user_whack != nullptr) self->user_whack(self->user);
    // Detaching the parent can destroy it in turn and so climb through several nested databases.
    // If that fails, the count is set back to 1 and the record is not freed, because its remaining
    // fields are still in place.
    if (self->dad != nullptr) {
        if (RC rc = VDatabaseDetach(self->dad)) {
            RefCountInit(&self->refcount, 1, kDbClass, "whack", "vdb");
            return rc;
        }
        // Cleared once detached, so that the parent's reference cannot be dropped a second time if
        // the manager's detach fails below.
        self->dad = nullptr;
    }
    if (self->mgr != nullptr) {
        if (RC rc = WEXManagerDetach(self->mgr)) {
            RefCountInit(&self->refcount, 1, kDbClass, "whack", "vdb");
            return rc;
        }
        self->mgr = nullptr;
    }
    KMetadataRelease(self->meta);
    KDatabaseRelease(self->kdb);
    VSchemaRelease(self->schema);
    MemFree(self);
    return 0;
}

RC VDatabaseMake(VDatabase **out, const WEXManager *mgr, const VDatabase *dad,
                 const VSchema *schema) {
    *out = nullptr;
    auto *self = static_cast<VDatabase *>(MemAllocZero(1, sizeof(VDatabase)));
    if (self == nullptr) return RC(rcWEX, rcDatabase, rcConstructing, rcMemory, rcExhausted);
    RC rc = VSchemaMake(&self->schema, schema);
    // No references have been taken at this point, so freeing the block is enough. Unlike in
    // VTableMake, no later step here reports a failure.
    if (rc != 0) {
        MemFree(self);
        return rc;
    }
    self->mgr = WEXManagerAttach(mgr);
    self->dad = VDatabaseAttach(dad);
    RefCountInit(&self->refcount, 1, kDbClass, "make", "vdb");
    *out = self;
    return 0;
}

RC VDatabaseLoad(VDatabase *self) {
    RC rc = KDatabaseOpenMetadataRead(self->kdb, &self->meta);
    if (rc != 0) return rc;
    const KMDataNode *node = nullptr;
    rc = KMetadataOpenNodeRead(self->meta, &node, "schema");
    // A missing schema node is an error for a read-only database, which is what RecordOpenRead
    // makes. Otherwise it loads without a type. Databases have no recognition step to fall back
    // on.
    if (rc != 0) return self->read_only || !IsNotFound(rc) ? rc : 0;
    rc = VDatabaseLoadSchema(self, node);
    KMDataNodeRelease(node);
    if (rc == 0 && self->sdb == nullptr)
        rc = RC(rcWEX, rcDatabase, rcOpening, rcSchema, rcNotFound);
    return rc;
}

// Tables and databases are made, opened, counted and hand out their parts
// alike; what differs is below, and `target` names the record in its RCs.
template <class T>
struct Record;

template <>
struct Record<VTable> {
    static constexpr const char *kClass = kTableClass;
    static constexpr uint32_t kTarget = rcTable;
    static RC Make(VTable **out, const WEXManager *mgr, const VDatabase *db, const VSchema *s) {
        return VTableMake(out, mgr, db, s);
    }
    static RC Load(VTable *self) { return VTableLoad(self); }
    static RC Whack(VTable *self) { return TableWhack(self); }
};

template <>
struct Record<VDatabase> {
    static constexpr const char *kClass = kDbClass;
    static constexpr uint32_t kTarget = rcDatabase;
    static RC Make(VDatabase **out, const WEXManager *mgr, const VDatabase *dad, const VSchema *s) {
        return VDatabaseMake(out, mgr, dad, s);
    }
    static RC Load(VDatabase *self) { return VDatabaseLoad(self); }
    static RC Whack(VDatabase *self) { return DbWhack(self); }
};

// A record made under mgr and dad, read-only, its stored part opened by
// open(record), then loaded; on any failure nothing is left behind.
template <class T, class Open>
RC RecordOpenRead(const T **out, const WEXManager *mgr, const VDatabase *dad, const VSchema *schema,
                  Open open) {
    // The output is written only on success, so the public functions set it to null before coming
    // here.
    T *made = nullptr;
    RC rc = Record<T>::Make(&made, mgr, dad, schema);
    if (rc != 0) return rc;
    // Has to be set before loading, because VDatabaseLoad decides by it whether a missing schema
    // is an error.
    made->read_only = 1;
    // The callback fills in the stored table or database that Load reads its metadata from, so the
    // two steps cannot be swapped.
    rc = open(made);
    if (rc == 0) rc = Record<T>::Load(made);
    if (rc != 0) {
        // The record has not been handed out yet, so it is destroyed directly without going
        // through its count. The first error is returned, not the cleanup's result.
        Record<T>::Whack(made);
        return rc;
    }
    *out = made;
    return 0;
}

// Null is accepted and returns 0, which RecordOpenPart relies on for a record without a parent.
// The const_cast lets holders of a const record still count their references.
template <class T>
RC RecordAddRef(const T *self) {
    if (self != nullptr &&
        RefCountAdd(&const_cast<T *>(self)->refcount, Record<T>::kClass) == RefCountLimit)
        return RC(rcWEX, Record<T>::kTarget, rcAttaching, rcRange, rcExcessive);
    return 0;
}

// What a drop of a reference (plain or dependent) does.
template <class T>
RC RecordDropped(T *self, RefCountResult dropped) {
    // Underflow is reported and nothing is freed. In the default case references of one sort or
    // the other remain, so the record lives on.
    switch (dropped) {
    case RefCountDestroy:
        return Record<T>::Whack(self);
    case RefCountUnderflow:
        return RC(rcWEX, Record<T>::kTarget, rcReleasing, rcRange, rcExcessive);
    default:
        return 0;
    }
}

// Drops a plain reference, as taken by RecordAddRef. A dependent one from RecordAttach has to go
// through RecordDetach instead, since the two are counted by separate calls.
template <class T>
RC RecordRelease(const T *self) {
    if (self == nullptr) return 0;
    auto *t = const_cast<T *>(self);
    return RecordDropped(t, RefCountDrop(&t->refcount, Record<T>::kClass));
}

template <class T>
T *RecordAttach(const T *self) {
    if (self == nullptr) return nullptr;
    auto *t = const_cast<T *>(self);
    // A null result thus means either a null record or a count at its limit, and no reference has
    // been added in either case.
    if (RefCountAddDep(&t->refcount, Record<T>::kClass) == RefCountLimit) return nullptr;
    return t;
}

template <class T>
RC RecordDetach(const T *self) {
    if (self == nullptr) return 0;
    auto *t = const_cast<T *>(self);
    return RecordDropped(t, RefCountDropDep(&t->refcount, Record<T>::kClass));
}

// Hands out one more reference to the part of self held in field.
template <class T, class Field, class Part>
RC RecordOpenPart(const T *self, Field T::*field, const Part **out, RC (*add_ref)(const Part *),
                  uint32_t context) {
    if (out == nullptr) return RC(rcWEX, Record<T>::kTarget, context, rcParam, rcNull);
    *out = nullptr;
    if (self == nullptr) return RC(rcWEX, Record<T>::kTarget, context, rcSelf, rcNull);
    const Part *part = self->*field;
    // The output stays null if the reference cannot be added. For a parent that is itself null,
    // the add succeeds, so a table opened straight from the manager yields 0 and a null database.
    if (RC rc = add_ref(part)) return rc;
    *out = part;
    return 0;
}

template <class T>
RC RecordGetUserData(const T *self, void **data) {
    if (data == nullptr) return RC(rcWEX, Record<T>::kTarget, rcAccessing, rcParam, rcNull);
    *data = nullptr;
    if (self == nullptr) return RC(rcWEX, Record<T>::kTarget, rcAccessing, rcSelf, rcNull);
    *data = self->user;
    return 0;
}

// Replaces the stored pointer without running the earlier destroy function, so the caller must
// deal with the old data. The new function runs when the record is destroyed, provided data is not
// null.
template <class T>
RC RecordSetUserData(const T *self, void *data, void (*destroy)(void *data)) {
    if (self == nullptr) return RC(rcWEX, Record<T>::kTarget, rcUpdating, rcSelf, rcNull);
    auto *t = const_cast<T *>(self);
    t->user = data;
    t->user_whack = destroy;
    return 0;
}

}  // namespace

// ---- tables ----

RC VTableLoadSchema(VTable *self, const KMDataNode *node) {
    // The node's text must be parsed before the lookup, so that the name can refer to a
    // declaration which that same text introduces.
    RC rc = ParseNodeSchema(self->schema, node, "VTableLoadSchema");
    if (rc != 0) return rc;
    const void *decl = nullptr;
    rc = FindNamedDecl(self->schema, node, "VTableLoadSchema", symTable, &decl,
                       "failed to establish table type from '$(expr)'");
    if (rc != 0) return rc;
    if (decl == nullptr) return RC(rcWEX, rcTable, rcLoading, rcSchema, rcCorrupt);
    // Points at a declaration held by the schema, not at a copy, so TableWhack releases the schema
    // and never frees stbl.
    self->stbl = static_cast<const VSchemaTable *>(decl);
    return 0;
}

RC WEXManagerOpenTableRead(const WEXManager *self, const VTable **tbl, const VSchema *schema,
                           const char *path, ...) {
    // After the V form has read from args, its value here is indeterminate. It may only be passed
    // to va_end, not used for a second call.
    va_list args;
    va_start(args, path);
    RC rc = WEXManagerVOpenTableRead(self, tbl, schema, path, args);
    va_end(args);
    return rc;
}

RC WEXManagerVOpenTableRead(const WEXManager *self, const VTable **tbl, const VSchema *schema,
                            const char *path, va_list args) {
    if (tbl == nullptr) return RC(rcWEX, rcMgr, rcOpening, rcParam, rcNull);
    *tbl = nullptr;
    if (self == nullptr) return RC(rcWEX, rcMgr, rcOpening, rcSelf, rcNull);
    if (schema == nullptr) schema = self->schema;
    // The null argument means the table has no parent database. The callback captures args by
    // reference, which works because RecordOpenRead calls it once, before this function returns.
    return RecordOpenRead(tbl, self, nullptr, schema, [&](VTable *t) {
        return KDBManagerVOpenTableRead(self->kmgr, &t->ktbl, path, args);
    });
}

RC VDatabaseOpenTableRead(const VDatabase *self, const VTable **tbl, const char *name, ...) {
    va_list args;
    va_start(args, name);
    RC rc = VDatabaseVOpenTableRead(self, tbl, name, args);
    va_end(args);
    return rc;
}

RC VDatabaseVOpenTableRead(const VDatabase *self, const VTable **tbl, const char *name,
                           va_list args) {
    if (tbl == nullptr) return RC(rcWEX, rcDatabase, rcOpening, rcParam, rcNull);
    *tbl = nullptr;
    if (self == nullptr) return RC(rcWEX, rcDatabase, rcOpening, rcSelf, rcNull);
    // The table is made with the database's own schema, so declarations loaded from the database's
    // metadata are there when the table's type is looked up.
    return RecordOpenRead(tbl, self->mgr, self, self->schema, [&](VTable *t) {
        return KDatabaseVOpenTableRead(self->kdb, &t->ktbl, name, args);
    });
}

RC VTableAddRef(const VTable *self) {
    return RecordAddRef(self);
}

RC VTableRelease(const VTable *self) {
    return RecordRelease(self);
}

VTable *VTableAttach(const VTable *self) {
    return RecordAttach(self);
}

RC VTableDetach(const VTable *self) {
    return RecordDetach(self);
}

RC VTableOpenManagerRead(const VTable *self, const WEXManager **mgr) {
    return RecordOpenPart(self, &VTable::mgr, mgr, WEXManagerAddRef, rcAccessing);
}

RC VTableOpenParentRead(const VTable *self, const VDatabase **db) {
    return RecordOpenPart(self, &VTable::db, db, VDatabaseAddRef, rcAccessing);
}

// Hands out the schema made for this table, which also holds text parsed from its metadata, and
// not the one the caller passed when opening it.
RC VTableOpenSchema(const VTable *self, const VSchema **schema) {
    return RecordOpenPart(self, &VTable::schema, schema, VSchemaAddRef, rcAccessing);
}

RC VTableOpenKTableRead(const VTable *self, const KTable **ktbl) {
    return RecordOpenPart(self, &VTable::ktbl, ktbl, KTableAddRef, rcAccessing);
}

RC VTableOpenMetadataRead(const VTable *self, const KMetadata **meta) {
    return RecordOpenPart(self, &VTable::meta, meta, KMetadataAddRef, rcOpening);
}

RC VTableGetUserData(const VTable *self, void **data) {
    return RecordGetUserData(self, data);
}

RC VTableSetUserData(const VTable *self, void *data, void (*destroy)(void *data)) {
    return RecordSetUserData(self, data, destroy);
}

RC VTableTypespec(const VTable *self, char *buffer, size_t bsize) {
    // The size is tested first because the next steps write a terminator, which needs at least one
    // byte.
    if (bsize == 0) return RC(rcWEX, rcTable, rcAccessing, rcBuffer, rcInsufficient);
    if (buffer == nullptr) return RC(rcWEX, rcTable, rcAccessing, rcBuffer, rcNull);
    buffer[0] = 0;
    if (self == nullptr) return RC(rcWEX, rcTable, rcAccessing, rcSelf, rcNull);
    if (self->stbl == nullptr) return RC(rcWEX, rcTable, rcAccessing, rcSchema, rcNotFound);
    size_t n = FormatText(buffer, bsize, "%N#%V", self->stbl->name, self->stbl->version);
    // The returned length leaves out the terminator: a text of 7 characters needs a bsize of 8. If
    // it does not fit, the buffer is emptied so that a cut-off name cannot pass for a whole one.
    if (n >= bsize) {
        buffer[0] = 0;
        return RC(rcWEX, rcTable, rcAccessing, rcBuffer, rcInsufficient);
    }
    return 0;
}

bool VTableLocked(const VTable *self) {
    if (self == nullptr || self->ktbl == nullptr) return false;
    // Any state other than "locked" gives false, including a failure to examine the directory.
    return GetRCState(KDBWritable(self->ktbl->dir, ".")) == rcLocked;
}

RC VTableWritable(const VTable *self, uint32_t type, const char *name, ...) {
    va_list args;
    va_start(args, name);
    RC rc = VTableVWritable(self, type, name, args);
    va_end(args);
    return rc;
}

RC VTableVWritable(const VTable *self, uint32_t type, const char *name, va_list args) {
    if (self == nullptr) return RC(rcWEX, rcTable, rcAccessing, rcSelf, rcNull);
    return KTableVWritable(self->ktbl, type, name, args);
}

RC VTableOpenIndexRead(const VTable *self, const KIndex **idx, const char *name, ...) {
    va_list args;
    va_start(args, name);
    RC rc = VTableVOpenIndexRead(self, idx, name, args);
    va_end(args);
    return rc;
}

RC VTableVOpenIndexRead(const VTable *self, const KIndex **idx, const char *name, va_list args) {
    if (idx == nullptr) return RC(rcWEX, rcTable, rcOpening, rcParam, rcNull);
    *idx = nullptr;
    if (self == nullptr) return RC(rcWEX, rcTable, rcOpening, rcSelf, rcNull);
    RC rc = KTableVOpenIndexRead(self->ktbl, idx, name, args);
    if (rc != 0) return rc;
    // A text index of the later versions learns the table's last row from
    // the spot count; a table without it opens the index all the same.
    KIndexType type = kdbIndexText;
    uint32_t version = 0;
    // The version is asked for only once the type qualifies. A failure in these checks is not
    // returned, since the index itself has been opened.
    if (KIndexGetType(*idx, &type) == 0 && (type == kdbIndexText || type == kdbIndexProjection) &&
        KIndexVersion(*idx, &version) == 0 && (version == 2 || version == 3)) {
        const KMDataNode *node = nullptr;
        if (KMetadataOpenNodeRead(self->meta, &node, "/.seq/spot") == 0) {
            int64_t last = 0;
            // If the value cannot be read, the index gets no last row at all, rather than the
            // initial 0.
            if (KMDataNodeReadAsI64(node, &last) == 0) KIndexSetMaxRowId(*idx, last);
            KMDataNodeRelease(node);
        }
    }
    return 0;
}

RC VTableListWritableColumnTypes(const VTable *self, const char *name, const NameList **list) {
    if (list == nullptr) return RC(rcWEX, rcTable, rcListing, rcParam, rcNull);
    *list = nullptr;
    if (self == nullptr) return RC(rcWEX, rcTable, rcListing, rcSelf, rcNull);
    if (name == nullptr) return RC(rcWEX, rcSchema, rcListing, rcName, rcNull);
    if (name[0] == 0) return RC(rcWEX, rcSchema, rcListing, rcName, rcEmpty);
    const VSchemaOverloads *ov = nullptr;
    uint32_t type = 0;
    const void *obj = VSchemaTableFind(self->stbl, self->schema, nullptr, &ov, &type, name,
                                       "listwritablecolumntypes", false);
    // The name must resolve to a column. The overload list in ov is what gets walked below, as one
    // column name can be declared with several types.
    if (obj == nullptr || type != symColumn || ov == nullptr)
        return RC(rcWEX, rcSchema, rcListing, rcItem, rcNotFound);
    VectorNameList *names = nullptr;
    RC rc = VectorNameListMake(&names, 8);
    if (rc != 0) return rc;
    uint32_t added = 0;
    // The loop ends at the first failure, and rc carries that error past the steps after it.
    for (uint32_t i = 0; rc == 0 && i < ov->items.len; ++i) {
        auto *c = static_cast<const VSchemaColumn *>(VectorGet(&ov->items, ov->items.start + i));
        if (c == nullptr || c->read_only) continue;
        char text[80];
        rc = VTypedeclToText(&c->td, self->schema, text, sizeof text);
        if (rc == 0) rc = VectorNameListAppend(names, text);
        if (rc == 0) ++added;
    }
    // If every overload is read-only, the result is "not found" and not an empty list. With three
    // overloads of which one is read-only, added is 2 and the list is returned.
    if (rc == 0 && added == 0) rc = RC(rcWEX, rcSchema, rcListing, rcData, rcNotFound);
    if (rc == 0) rc = VectorNameListCast(names, list);
    // Runs on success too, so the list handed out must hold a reference of its own from the cast.
    VectorNameListRelease(names);
    return rc;
}

// ---- databases ----

RC VDatabaseLoadSchema(VDatabase *self, const KMDataNode *node) {
    RC rc = ParseNodeSchema(self->schema, node, "VDatabaseLoadSchema");
    if (rc != 0) return rc;
    const void *decl = nullptr;
    rc = FindNamedDecl(self->schema, node, "VDatabaseLoadSchema", symDatabase, &decl,
                       "failed to establish database type from '$(expr)'");
    if (rc != 0) return rc;
    // The name attribute was read but led to no database declaration, so the stored metadata is
    // reported as corrupt.
    if (decl == nullptr) return RC(rcWEX, rcDatabase, rcLoading, rcSchema, rcCorrupt);
    self->sdb = static_cast<const VSchemaDatabase *>(decl);
    return 0;
}

RC WEXManagerOpenDBRead(const WEXManager *self, const VDatabase **db, const VSchema *schema,
                        const char *path, ...) {
    va_list args;
    va_start(args, path);
    RC rc = WEXManagerVOpenDBRead(self, db, schema, path, args);
    va_end(args);
    return rc;
}

RC WEXManagerVOpenDBRead(const WEXManager *self, const VDatabase **db, const VSchema *schema,
                         const char *path, va_list args) {
    if (db == nullptr) return RC(rcWEX, rcMgr, rcOpening, rcParam, rcNull);
    *db = nullptr;
    if (self == nullptr) return RC(rcWEX, rcMgr, rcOpening, rcSelf, rcNull);
    // A null schema falls back to the manager's. The null parent marks a top-level database.
    return RecordOpenRead(
        db, self, nullptr, schema != nullptr ? schema : self->schema,
        [&](VDatabase *d) { return KDBManagerVOpenDatabaseRead(self->kmgr, &d->kdb, path, args); });
}

RC VDatabaseOpenDBRead(const VDatabase *self, const VDatabase **db, const char *name, ...) {
    va_list args;
    va_start(args, name);
    RC rc = VDatabaseVOpenDBRead(self, db, name, args);
    va_end(args);
    return rc;
}

RC VDatabaseVOpenDBRead(const VDatabase *self, const VDatabase **db, const char *name,
                        va_list args) {
    if (db == nullptr) return RC(rcWEX, rcDatabase, rcOpening, rcParam, rcNull);
    *db = nullptr;
    if (self == nullptr) return RC(rcWEX, rcDatabase, rcOpening, rcSelf, rcNull);
    // The opened database becomes the parent of the new one, which keeps a dependent reference on
    // it. The caller may therefore release the outer database while the inner one is in use.
    return RecordOpenRead(db, self->mgr, self, self->schema, [&](VDatabase *d) {
        return KDatabaseVOpenDatabaseRead(self->kdb, &d->kdb, name, args);
    });
}

RC VDatabaseAddRef(const VDatabase *self) {
    return RecordAddRef(self);
}

RC VDatabaseRelease(const VDatabase *self) {
    return RecordRelease(self);
}

VDatabase *VDatabaseAttach(const VDatabase *self) {
    return RecordAttach(self);
}

RC VDatabaseDetach(const VDatabase *self) {
    return RecordDetach(self);
}

RC VDatabaseOpenManagerRead(const VDatabase *self, const WEXManager **mgr) {
    return RecordOpenPart(self, &VDatabase::mgr, mgr, WEXManagerAddRef, rcAccessing);
}

// For a top-level database this returns 0 with a null parent, so callers must test the pointer as
// well as the result.
RC VDatabaseOpenParentRead(const VDatabase *self, const VDatabase **dad) {
    return RecordOpenPart(self, &VDatabase::dad, dad, VDatabaseAddRef, rcAccessing);
}

RC VDatabaseOpenMetadataRead(const VDatabase *self, const KMetadata **meta) {
    return RecordOpenPart(self, &VDatabase::meta, meta, KMetadataAddRef, rcOpening);
}

RC VDatabaseGetUserData(const VDatabase *self, void **data) {
    return RecordGetUserData(self, data);
}

RC VDatabaseSetUserData(const VDatabase *self, void *data, void (*destroy)(void *data)) {
    return RecordSetUserData(self, data, destroy);
}

bool VDatabaseLocked(const VDatabase *self) {
    // Null, or a database whose stored part is not open, counts as not locked.
    if (self == nullptr || self->kdb == nullptr) return false;
    return GetRCState(KDBWritable(self->kdb->dir, ".")) == rcLocked;
}

RC VDatabaseWritable(const VDatabase *self, uint32_t type, const char *name, ...) {
    va_list args;
    va_start(args, name);
    RC rc = VDatabaseVWritable(self, type, name, args);
    va_end(args);
    return rc;
}

RC VDatabaseVWritable(const VDatabase *self, uint32_t type, const char *name, va_list args) {
    if (self == nullptr) return RC(rcWEX, rcDatabase, rcAccessing, rcSelf, rcNull);
    return KDatabaseVWritable(self->kdb, type, name, args);
}

RC VDatabaseListTbl(const VDatabase *self, const NameList **list) {
    if (list == nullptr) return RC(rcWEX, rcDatabase, rcListing, rcParam, rcNull);
    *list = nullptr;
    if (self == nullptr) return RC(rcWEX, rcDatabase, rcListing, rcSelf, rcNull);
    // The filter receives the wanted path type by address, so kind must stay alive for the whole
    // listing.
    uint32_t kind = kdbTable;
    return KDirectoryList(self->kdb->dir, list, KDBListFilter, &kind, "tbl");
}
