// Table statements: parents with the names and scopes they bring, the inner
// statements (columns, physical members, productions, the untyped function,
// the default limit), virtual names and their overrides; and the operations
// with which the engine looks names up in a table and extends one.
#include "schema/table.h"

#include <cstring>

#include "runtime/format.h"
#include "runtime/memory.h"
#include "schema/function_parser.h"

namespace {

// Keeps table records consistent through inheritance: what a parent brings is checked for clashes,
// then copied or merged into the child, and inherited virtual names are tied to whatever now
// provides them. A table read from text and one extended at run time both pass through
// SchemaTableAddParent, then SchemaTableResolveVirtuals, and get their id written last by
// SchemaTableSetId. The overrides vector is the sorted list of a table's ancestors, and lookups,
// clash checks and scope pushing all run over it. A child owns copies of inherited column names,
// while columns, members and productions stay with the table that declared them.
constexpr RC kNoMemory = RC(rcWEX, rcSchema, rcParsing, rcMemory, rcExhausted);
constexpr uint32_t kNoContext = UINT32_MAX;  // a table's id before it has one

// Takes a position from 0 to len - 1 and adds the vector's start, so loops work alike for vectors
// that begin at 0 and for vprods and syms, which begin at 1.
template <typename T>
T *ItemAt(const Vector *v, uint32_t i) {
    return static_cast<T *>(VectorGet(v, v->start + i));
}

void ReleaseExpr(const VSchemaExpr *e) {
    VSchemaExprRelease(e);
}

// Frees the column with the four expressions it holds. Its name belongs to the scope's tree and is
// left alone, and a slot emptied by a failed extension is skipped.
void FreeColumn(void *item, void *) {
    auto *c = static_cast<VSchemaColumn *>(item);
    if (c == nullptr) return;
    ReleaseExpr(c->read);
    ReleaseExpr(c->validate);
    ReleaseExpr(c->limit);
    ReleaseExpr(c->ptype);
    MemFree(c);
}

void FreeMember(void *item, void *) {
    auto *m = static_cast<VSchemaPhysMember *>(item);
    if (m == nullptr) return;
    ReleaseExpr(m->type);
    ReleaseExpr(m->expr);
    MemFree(m);
}

void FreeProduction(void *item, void *) {
    auto *pr = static_cast<VSchemaProduction *>(item);
    if (pr == nullptr) return;
    ReleaseExpr(pr->value);
    ReleaseExpr(pr->type);
    MemFree(pr);
}

void FreeOverloads(void *item, void *) {
    auto *o = static_cast<VSchemaOverloads *>(item);
    if (o == nullptr) return;
    VectorWhack(&o->items, nullptr, nullptr);
    MemFree(o);
}

void FreeOverride(void *item, void *) {
    auto *ov = static_cast<VSchemaTableOverride *>(item);
    if (ov == nullptr) return;
    VectorWhack(&ov->by_parent, nullptr, nullptr);
    MemFree(ov);
}

void FreeSymbol(void *item, void *) {
    if (item != nullptr) SymbolWhack(&static_cast<Symbol *>(item)->n, nullptr);
}

int CompareColumns(const void *key, const void *item) {
    return VSchemaColumnCompareTypedecl(static_cast<const VSchemaColumn *>(key),
                                        static_cast<const VSchemaColumn *>(item));
}

int CompareOverrides(const void *key, const void *item) {
    uint32_t a = static_cast<const VSchemaTableOverride *>(key)->ctx;
    uint32_t b = static_cast<const VSchemaTableOverride *>(item)->ctx;
    return a < b ? -1 : a > b ? 1 : 0;
}

int CompareOverrideId(const void *key, const void *item) {
    uint32_t a = *static_cast<const uint32_t *>(key);
    uint32_t b = static_cast<const VSchemaTableOverride *>(item)->ctx;
    return a < b ? -1 : a > b ? 1 : 0;
}

bool SameTypedecl(const VTypedecl &a, const VTypedecl &b) {
    return a.type_id == b.type_id && a.dim == b.dim;
}

const VSchemaTableOverride *OverrideFor(const VSchemaTable *t, uint32_t id) {
    return static_cast<const VSchemaTableOverride *>(
        VectorFindSorted(&t->overrides, &id, nullptr, CompareOverrideId));
}

// A symbol table holding only the given table scopes, innermost last.
struct LocalTable {
    SymbolTable tbl;
    bool ok;
    LocalTable() { ok = SymbolTableInit(&tbl, nullptr) == 0; }
    ~LocalTable() { SymbolTableWhack(&tbl); }
};

RC PushAncestors(SymbolTable *tbl, const VSchemaTable *t) {
    for (uint32_t i = 0; i < t->overrides.len; ++i) {
        RC rc =
            SymbolTablePushScope(tbl, &ItemAt<VSchemaTableOverride>(&t->overrides, i)->dad->scope);
        if (rc != 0) return rc;
    }
    return 0;
}

// Whether two lists of columns of one name declared in table ctx hold
// columns of one typedecl that came from two other tables.
bool ColumnsClash(const VSchemaOverloads *a, const VSchemaOverloads *b, uint32_t ctx) {
    // Columns declared in ctx itself reached both lists from one common ancestor and do not clash.
    // With ctx 3, a column of table 5 and one of table 6 clash when type and dimension agree,
    // while two entries that both come from table 5 are the same inherited column.
    for (uint32_t i = 0; i < a->items.len; ++i) {
        auto *x = ItemAt<const VSchemaColumn>(&a->items, i);
        if (x == nullptr || x->cid_ctx == ctx) continue;
        for (uint32_t j = 0; j < b->items.len; ++j) {
            auto *y = ItemAt<const VSchemaColumn>(&b->items, j);
            if (y != nullptr && y->cid_ctx != ctx && y->cid_ctx != x->cid_ctx &&
                SameTypedecl(x->td, y->td))
                return true;
        }
    }
    return false;
}

// The first name of table a that clashes with a name already in chk.
const Symbol *FindClash(const SymbolTable *chk, const VSchemaTable *a) {
    // The context of a column name is the table that first introduced it. If tables 5 and 6 both
    // inherit the name from table 3, both records say 3 and can be merged unless ColumnsClash
    // objects; records with contexts 3 and 4 are unrelated names and clash at once.
    for (uint32_t i = 0; i < a->cname.len; ++i) {
        auto *o = ItemAt<const VSchemaOverloads>(&a->cname, i);
        const Symbol *found = SymbolTableFindSymbol(chk, o->name);
        if (found == nullptr) continue;
        if (found->type != symColumn || found->obj == nullptr) return o->name;
        auto *fo = static_cast<const VSchemaOverloads *>(found->obj);
        if (fo->context != o->context || ColumnsClash(fo, o, o->context)) return o->name;
    }
    // Physical members and productions have no overloads, so a second one of the name is a clash.
    // These vectors hold only what the table declares itself, which is why the caller has to go
    // through the ancestors one by one.
    for (uint32_t i = 0; i < a->phys.len; ++i) {
        const Symbol *name = ItemAt<const VSchemaPhysMember>(&a->phys, i)->name;
        if (SymbolTableFindSymbol(chk, name) != nullptr) return name;
    }
    for (uint32_t i = 0; i < a->prod.len; ++i) {
        const Symbol *name = ItemAt<const VSchemaProduction>(&a->prod, i)->name;
        if (SymbolTableFindSymbol(chk, name) != nullptr) return name;
    }
    return nullptr;
}

// Brings the parent's column names into t's scope.
RC MergeColumnNames(VSchemaTable *t, const VSchemaTable *dad) {
    // Only t's own scope is searched, as an ancestor's record must not be merged into. A name t
    // already has takes in the parent's columns, kept in CompareColumns order; any other name gets
    // a record and a symbol of its own.
    LocalTable own;
    if (!own.ok || SymbolTablePushScope(&own.tbl, &t->scope) != 0) return kNoMemory;
    for (uint32_t i = 0; i < dad->cname.len; ++i) {
        auto *from = ItemAt<const VSchemaOverloads>(&dad->cname, i);
        Symbol *sym = SymbolTableFindSymbol(&own.tbl, from->name);
        if (sym != nullptr && sym->type == symColumn && sym->obj != nullptr) {
            auto *to = static_cast<VSchemaOverloads *>(const_cast<void *>(sym->obj));
            if (VectorMergeSorted(&to->items, true, &from->items, CompareColumns) != 0)
                return kNoMemory;
            continue;
        }
        auto *copy = static_cast<VSchemaOverloads *>(MemAllocZero(1, sizeof(VSchemaOverloads)));
        if (copy == nullptr) return kNoMemory;
        // The context stays that of the table that introduced the name: SchemaTableSetId leaves it
        // alone, and FindClash depends on it to recognise a diamond.
        copy->context = from->context;
        RC rc = VectorCopy(&from->items, &copy->items);
        if (rc == 0) rc = VectorAppend(&t->cname, &copy->index, copy);
        if (rc != 0) {
            VectorWhack(&copy->items, nullptr, nullptr);
            MemFree(copy);
            return kNoMemory;
        }
        Symbol *dup;
        if (SymbolTableDupSymbol(&own.tbl, &dup, from->name, symColumn, copy) != 0)
            return kNoMemory;
        copy->name = dup;
    }
    return 0;
}

RC AddOverride(VSchemaTable *t, const VSchemaTable *dad, const Vector *names) {
    auto *ov = static_cast<VSchemaTableOverride *>(MemAllocZero(1, sizeof(VSchemaTableOverride)));
    if (ov == nullptr) return kNoMemory;
    ov->dad = dad;
    ov->ctx = dad->id;
    // The list is copied because SchemaTableResolveVirtuals later swaps its entries for names of
    // this table, and the parent's own list has to stay as it is.
    if (VectorCopy(names, &ov->by_parent) != 0) {
        MemFree(ov);
        return kNoMemory;
    }
    RC rc = VectorInsertSortedUnique(&t->overrides, ov, nullptr, CompareOverrides);
    // An ancestor reached by a second path is already listed, so the new record is dropped and the
    // call succeeds. With A above B and C, and D under both, D lists A once.
    if (rc == 0) return 0;
    FreeOverride(ov, nullptr);
    return GetRCState(rc) == rcExists ? 0 : kNoMemory;
}

}  // namespace

// ---- adding parents and resolving virtual names ----

RC SchemaTableAddParent(VSchemaTable *t, const VSchemaTable *dad, const Symbol **dup) {
    *dup = nullptr;
    // Everything up to the first append only checks, so a refused parent leaves t unchanged, while
    // a later failure leaves it half filled and fit only for freeing. The ancestor limit counts
    // dad as well: with 1000 ancestors so far, a dad with 23 is accepted and makes at most 1024,
    // one with 24 is refused.
    for (uint32_t i = 0; i < t->parents.len; ++i)
        if (ItemAt<const VSchemaTable>(&t->parents, i) == dad)
            return RC(rcWEX, rcSchema, rcParsing, rcTable, rcExists);
    // Every ancestor's scope is searched for every name of the body:
    // hostile text must not make that list grow without end.
    if (t->overrides.len + dad->overrides.len >= kMaxTableAncestors)
        return RC(rcWEX, rcSchema, rcParsing, rcTable, rcExcessive);
    // Already an ancestor through another parent: its names and overrides
    // are in the table already.
    if (OverrideFor(t, dad->id) != nullptr)
        return VectorAppend(&t->parents, nullptr, dad) != 0 ? kNoMemory : 0;
    // Every name the new branch brings must be new to the tables so far,
    // except those of ancestors the table already has (a diamond). Nothing
    // can clash before the first name is in.
    if (t->overrides.len != 0 || t->scope.root != nullptr) {
        LocalTable chk;
        if (!chk.ok || PushAncestors(&chk.tbl, t) != 0 ||
            SymbolTablePushScope(&chk.tbl, &t->scope) != 0)
            return kNoMemory;
        *dup = FindClash(&chk.tbl, dad);
        // The column names of dad include inherited ones, but its ancestors' members and
        // productions are found only in their own records. Ancestors t already has are skipped, or
        // their names would clash with themselves.
        for (uint32_t i = 0; *dup == nullptr && i < dad->overrides.len; ++i) {
            const VSchemaTable *a = ItemAt<const VSchemaTableOverride>(&dad->overrides, i)->dad;
            if (OverrideFor(t, a->id) == nullptr) *dup = FindClash(&chk.tbl, a);
        }
        if (*dup != nullptr) return RC(rcWEX, rcSchema, rcParsing, rcName, rcExists);
    }
    if (VectorAppend(&t->parents, nullptr, dad) != 0) return kNoMemory;
    RC rc = MergeColumnNames(t, dad);
    // The virtual names dad introduced come from vprods. Those of its ancestors come with the
    // resolutions dad found, so a name that dad declares arrives already provided for.
    if (rc == 0) rc = AddOverride(t, dad, &dad->vprods);
    for (uint32_t i = 0; rc == 0 && i < dad->overrides.len; ++i) {
        auto *ov = ItemAt<const VSchemaTableOverride>(&dad->overrides, i);
        rc = AddOverride(t, ov->dad, &ov->by_parent);
    }
    return rc;
}

RC SchemaTableResolveVirtuals(SymbolTable *tbl, VSchemaTable *t) {
    for (uint32_t i = 0; i < t->overrides.len; ++i) {
        auto *ov = ItemAt<VSchemaTableOverride>(&t->overrides, i);
        for (uint32_t j = 0; j < ov->by_parent.len; ++j) {
            const uint32_t at = ov->by_parent.start + j;
            auto *sym = static_cast<const Symbol *>(VectorGet(&ov->by_parent, at));
            if (sym == nullptr) continue;
            // tbl has to hold the ancestors' scopes and, innermost, that of t. A name declared in
            // one of them is taken from there, and the copy made below for one ancestor's name is
            // found again when another ancestor has the same name.
            const Symbol *found = SymbolTableFindSymbol(tbl, sym);
            if (found == nullptr) {
                // Undeclared so far: a name of this table the body may declare.
                Symbol *copy;
                // A virtual symbol carries its id in obj in place of a pointer, so the id is read
                // from the inherited symbol and written into the copy. The copy thus still says
                // which ancestor and slot it came from.
                VCtxId cid = VSchemaVirtualId(sym);
                if (SymbolTableDupSymbol(tbl, &copy, sym, symVirtual, nullptr) != 0)
                    return kNoMemory;
                SchemaVirtualSetId(copy, cid);
                found = copy;
            }
            void *prior;
            // Only the entry changes, not its position: the position is the virtual id by which
            // VSchemaTableFindOverride asks for it.
            if (VectorSwap(&ov->by_parent, at, found, &prior) != 0) return kNoMemory;
        }
    }
    return 0;
}

RC VSchemaTablePushScopes(SymbolTable *tbl, const VSchema *schema, const VSchemaTable *table) {
    if (tbl == nullptr || schema == nullptr || table == nullptr)
        return RC(rcWEX, rcSchema, rcOpening, rcParam, rcNull);
    // The order decides what hides what: schema names outermost, then the ancestors, then the
    // table. If a later push fails, tbl is whacked here, so the caller is not left with part of
    // the scopes.
    RC rc = SchemaPushScopes(tbl, schema);
    if (rc != 0) return rc;
    rc = PushAncestors(tbl, table);
    if (rc == 0) rc = SymbolTablePushScope(tbl, &table->scope);
    if (rc != 0) {
        SymbolTableWhack(tbl);
        return RC(rcWEX, rcSchema, rcOpening, rcMemory, rcExhausted);
    }
    return 0;
}

// ---- records ----

VCtxId VSchemaVirtualId(const Symbol *sym) {
    // The bytes are copied out of obj, and the assertion makes sure that an id fits in a pointer.
    // The result means something only for symVirtual symbols, since others keep a real pointer
    // there. A null symbol gives zeros.
    VCtxId cid{};
    static_assert(sizeof cid <= sizeof sym->obj);
    if (sym != nullptr) std::memcpy(&cid, &sym->obj, sizeof cid);
    return cid;
}

void SchemaVirtualSetId(Symbol *sym, VCtxId cid) {
    sym->obj = nullptr;
    std::memcpy(&sym->obj, &cid, sizeof cid);
}

void SchemaTableInit(VSchemaTable *t, uint32_t override_block) {
    // The first number is the index at which a vector starts, the second its block size. vprods
    // starts at 1, so the first virtual id is 1 and an id of 0 falls outside its range.
    VectorInit(&t->parents, 0, 4);
    VectorInit(&t->overrides, 0, override_block);
    VectorInit(&t->col, 0, 16);
    VectorInit(&t->cname, 0, 16);
    VectorInit(&t->phys, 0, 16);
    VectorInit(&t->prod, 0, 64);
    VectorInit(&t->vprods, 1, 16);
    VectorInit(&t->syms, 1, 32);
}

void SchemaTableFree(void *item, void *) {
    auto *t = static_cast<VSchemaTable *>(item);
    if (t == nullptr) return;
    ReleaseExpr(t->limit);
    // Names still in the scope are freed with the tree, and those moved out of it by
    // CollectVirtuals are freed with syms, so no symbol is freed twice. vprods and parents only
    // point at things held elsewhere, as do name and untyped.
    TreeWhack(&t->scope, SymbolWhack, nullptr);
    VectorWhack(&t->parents, nullptr, nullptr);
    VectorWhack(&t->overrides, FreeOverride, nullptr);
    VectorWhack(&t->col, FreeColumn, nullptr);
    VectorWhack(&t->cname, FreeOverloads, nullptr);
    VectorWhack(&t->phys, FreeMember, nullptr);
    VectorWhack(&t->prod, FreeProduction, nullptr);
    VectorWhack(&t->vprods, nullptr, nullptr);
    VectorWhack(&t->syms, FreeSymbol, nullptr);
    MemFree(t);
}

void SchemaTableSetId(VSchemaTable *t) {
    // Runs once the table has its place in the schema, as the id is not known earlier. Of the
    // column names, only those introduced by this table still carry kNoContext; copied ones keep
    // their ancestor's context.
    for (uint32_t i = 0; i < t->col.len; ++i) ItemAt<VSchemaColumn>(&t->col, i)->cid_ctx = t->id;
    for (uint32_t i = 0; i < t->cname.len; ++i) {
        auto *o = ItemAt<VSchemaOverloads>(&t->cname, i);
        if (o->context == kNoContext) o->context = t->id;
    }
    for (uint32_t i = 0; i < t->phys.len; ++i)
        ItemAt<VSchemaPhysMember>(&t->phys, i)->cid_ctx = t->id;
    for (uint32_t i = 0; i < t->prod.len; ++i)
        ItemAt<VSchemaProduction>(&t->prod, i)->context = t->id;
    for (uint32_t i = 0; i < t->vprods.len; ++i) {
        auto *sym = ItemAt<Symbol>(&t->vprods, i);
        VCtxId cid = VSchemaVirtualId(sym);
        // Only the context half changes: the second virtual name of table 7 goes from {kNoContext,
        // 2} to {7, 2}.
        cid.ctx = t->id;
        SchemaVirtualSetId(sym, cid);
    }
}

int VSchemaColumnCompareTypedecl(const VSchemaColumn *a, const VSchemaColumn *b) {
    int32_t d = static_cast<int32_t>(a->td.type_id - b->td.type_id);
    if (d == 0) d = static_cast<int32_t>(a->td.dim - b->td.dim);
    return d < 0 ? -1 : d > 0 ? 1 : 0;
}

const VSchemaTable *VSchemaTableOverrideTable(const VSchemaTable *self, uint32_t idx) {
    if (self == nullptr || idx >= self->overrides.len) return nullptr;
    return ItemAt<const VSchemaTableOverride>(&self->overrides, idx)->dad;
}

const Symbol *VSchemaTableFindOverride(const VSchemaTable *self, const VCtxId *cid) {
    if (self == nullptr || cid == nullptr) return nullptr;
    // The context picks the list: the table's own id means vprods, an ancestor's id means that
    // ancestor's by_parent, and any other id gives null.
    const Vector *names = &self->vprods;
    if (cid->ctx != self->id) {
        const VSchemaTableOverride *ov = OverrideFor(self, cid->ctx);
        if (ov == nullptr) return nullptr;
        names = &ov->by_parent;
    }
    // The subtraction is made only when id is at least start, so it cannot wrap. A list with start
    // 1 and len 3 accepts 1 to 3.
    if (cid->id < names->start || cid->id - names->start >= names->len) return nullptr;
    return static_cast<const Symbol *>(VectorGet(names, cid->id));
}

// ---- lookups ----

const void *VSchemaTableFind(const VSchemaTable *self, const VSchema *schema, VTypedecl *cast,
                             const VSchemaOverloads **name, uint32_t *type, const char *text,
                             const char *ctx, bool dflt) {
    if (cast != nullptr) *cast = VTypedecl{0, 0};
    if (name != nullptr) *name = nullptr;
    if (type != nullptr) *type = 0;
    if (self == nullptr || schema == nullptr || text == nullptr) return nullptr;
    SchemaParser p;
    if (SchemaParserInit(&p, const_cast<VSchema *>(schema), ctx, text, std::strlen(text), nullptr,
                         nullptr) != 0)
        return nullptr;
    const void *found = nullptr;
    if (PushAncestors(&p.tbl, self) == 0 && SymbolTablePushScope(&p.tbl, &self->scope) == 0)
        found = SchemaFindIn(&p, name, type, cast, dflt);
    SchemaParserWhack(&p);
    return found;
}

// ---- run-time extension ----

RC VSchemaTableAddImplicitPhysMember(VSchemaTable *self, const VTypedecl *td, Symbol *sym,
                                     const String *name) {
    constexpr RC kFailed = RC(rcWEX, rcSchema, rcParsing, rcMemory, rcExhausted);
    if (self == nullptr) return RC(rcWEX, rcSchema, rcParsing, rcSelf, rcNull);
    if (sym == nullptr && (name == nullptr || name->size == 0))
        return RC(rcWEX, rcSchema, rcParsing, rcName, rcNull);
    auto *m = static_cast<VSchemaPhysMember *>(MemAllocZero(1, sizeof(VSchemaPhysMember)));
    if (m == nullptr) return kFailed;
    if (td != nullptr) m->td = *td;
    m->cid_ctx = self->id;
    uint32_t id;
    if (VectorAppend(&self->phys, &id, m) != 0) {
        MemFree(m);
        return kFailed;
    }
    m->cid_id = id - self->phys.start;
    Symbol *made = nullptr;
    if (sym == nullptr && (SymbolMake(&made, name, symPhysMember, m) != 0 ||
                           TreeInsertUnique(&self->scope, &made->n, nullptr, SymbolCompare) != 0)) {
        if (made != nullptr) SymbolWhack(&made->n, nullptr);
        // The slot is emptied, not removed, so that SchemaTableFree does not free m a second time.
        // A name already in the scope ends here too, with the same code as a lack of memory.
        void *prior;
        VectorSwap(&self->phys, id, nullptr, &prior);
        MemFree(m);
        return kFailed;
    }
    if (sym != nullptr) {
        sym->type = symPhysMember;
        sym->obj = m;
        made = sym;
    }
    m->name = made;
    return 0;
}

RC VSchemaTableAddImplicitColumn(VSchemaTable *self, const String *member, const String *name) {
    constexpr RC kNoMem = RC(rcWEX, rcTable, rcUpdating, rcMemory, rcExhausted);
    if (self == nullptr) return RC(rcWEX, rcTable, rcUpdating, rcSelf, rcNull);
    if (member == nullptr || name == nullptr) return RC(rcWEX, rcTable, rcUpdating, rcName, rcNull);
    auto *msym = SymbolScopeFind(&self->scope, member);
    if (msym == nullptr || msym->type != symPhysMember)
        return RC(rcWEX, rcTable, rcUpdating, rcColumn, rcNotFound);
    auto *m = static_cast<VSchemaPhysMember *>(const_cast<void *>(msym->obj));
    Symbol *csym;
    RC rc = SymbolMake(&csym, name, symColumn, nullptr);
    if (rc != 0) return kNoMem;
    rc = TreeInsertUnique(&self->scope, &csym->n, nullptr, SymbolCompare);
    if (rc != 0) {
        SymbolWhack(&csym->n, nullptr);
        return rc;
    }
    auto *col = static_cast<VSchemaColumn *>(MemAllocZero(1, sizeof(VSchemaColumn)));
    auto *o = static_cast<VSchemaOverloads *>(MemAllocZero(1, sizeof(VSchemaOverloads)));
    VSchemaExpr *read = nullptr, *value = nullptr;
    uint32_t cid = 0, oid = 0;
    bool col_in = false, name_in = false;
    rc = col == nullptr || o == nullptr ? kNoMem : 0;
    // Both halves of the link are made while everything can still be undone: read lets the column
    // read the member, and value lets the member take its data from the column.
    if (rc == 0 && (SchemaMakeSymExpr(&read, ePhysExpr, msym) != 0 ||
                    SchemaMakeSymExpr(&value, eColExpr, csym) != 0))
        rc = kNoMem;
    if (rc == 0) {
        VectorInit(&o->items, 0, 1);
        col_in = VectorAppend(&self->col, &cid, col) == 0;
        name_in = col_in && VectorAppend(&self->cname, &oid, o) == 0;
        if (!name_in || VectorAppend(&o->items, nullptr, col) != 0) rc = kNoMem;
    }
    if (rc != 0) {
        // The slots are emptied before their records are freed, and the symbol leaves the tree
        // before it is freed, so neither the vectors nor the scope keep a dangling pointer.
        void *prior;
        if (name_in) VectorSwap(&self->cname, oid, nullptr, &prior);
        if (col_in) VectorSwap(&self->col, cid, nullptr, &prior);
        if (o != nullptr) VectorWhack(&o->items, nullptr, nullptr);
        MemFree(o);
        MemFree(col);
        VSchemaExprRelease(read);
        VSchemaExprRelease(value);
        TreeUnlink(&self->scope, &csym->n);
        SymbolWhack(&csym->n, nullptr);
        return rc;
    }
    // Nothing from here on can fail, so the table never keeps a half-linked column. The expression
    // the member had before is released and replaced.
    col->name = csym;
    col->td = m->td;
    col->read = read;
    col->cid_ctx = self->id;
    col->cid_id = cid - self->col.start;
    o->name = csym;
    o->context = self->id;
    o->index = oid;
    csym->obj = o;
    VSchemaExprRelease(m->expr);
    m->expr = value;
    return 0;
}

RC VSchemaTableExtend(const VSchemaTable *self, VSchemaTable **out, VSchema *schema) {
    constexpr RC kFailed = RC(rcWEX, rcSchema, rcUpdating, rcMemory, rcExhausted);
    if (out == nullptr) return RC(rcWEX, rcSchema, rcUpdating, rcParam, rcNull);
    *out = nullptr;
    if (self == nullptr) return RC(rcWEX, rcSchema, rcUpdating, rcSelf, rcNull);
    if (schema == nullptr) return RC(rcWEX, rcSchema, rcUpdating, rcSchema, rcNull);
    auto *t = static_cast<VSchemaTable *>(MemAllocZero(1, sizeof(VSchemaTable)));
    if (t == nullptr) return kFailed;
    SchemaTableInit(t, self->overrides.len + 1);
    t->version = self->version;
    if (self->limit != nullptr) {
        VSchemaExprAddRef(self->limit);
        t->limit = self->limit;
    }
    SymbolTable tbl;
    RC rc = SchemaPushScopes(&tbl, schema);
    if (rc != 0) {
        SchemaTableFree(t, nullptr);
        return kFailed;
    }
    // The new table takes the old one's place among the declarations of the name, so the name must
    // be visible from schema and list self; otherwise the call ends with rcNotFound.
    Symbol *name = SymbolTableFindSymbol(&tbl, self->name);
    auto *o = name != nullptr && name->type == symTable
                  ? static_cast<VSchemaOverloads *>(const_cast<void *>(name->obj))
                  : nullptr;
    uint32_t slot = 0;
    rc = RC(rcWEX, rcSchema, rcUpdating, rcTable, rcNotFound);
    for (uint32_t i = 0; o != nullptr && i < o->items.len; ++i)
        if (ItemAt<const VSchemaTable>(&o->items, i) == self) {
            slot = o->items.start + i;
            rc = 0;
        }
    t->name = name;
    const Symbol *dup;
    if (rc == 0) rc = SchemaTableAddParent(t, self, &dup);
    if (rc == 0 && (PushAncestors(&tbl, t) != 0 || SymbolTablePushScope(&tbl, &t->scope) != 0))
        rc = kFailed;
    // Virtual names that no scope provides get copies in t's own scope. They are not moved to syms
    // as after parsing, so lookups in the new table find them.
    if (rc == 0 && SchemaTableResolveVirtuals(&tbl, t) != 0) rc = kFailed;
    SymbolTableWhack(&tbl);
    // This append gives t its id and is the last step that may fail. The slot is swapped only
    // after it, so until then the name still leads to self, and a failed extension changes nothing
    // for others.
    if (rc == 0 && VectorAppend(&schema->tables, &t->id, t) != 0) rc = kFailed;
    if (rc != 0) {
        SchemaTableFree(t, nullptr);
        return GetRCState(rc) == rcExhausted ? kFailed : rc;
    }
    void *prior;
    VectorSwap(&o->items, slot, t, &prior);
    SchemaTableSetId(t);
    *out = t;
    return 0;
}

// ---- listing ----

RC VSchemaListUntypedTables(const VSchema *self, const NameList **list) {
    if (list == nullptr) return RC(rcWEX, rcSchema, rcListing, rcParam, rcNull);
    *list = nullptr;
    if (self == nullptr) return RC(rcWEX, rcSchema, rcListing, rcSelf, rcNull);
    // The links lead only upwards, so the chain is noted first and then walked from its end: the
    // root's tables are listed first, those of self last. 64 levels are accepted, a 65th ends the
    // call.
    const VSchema *chain[64];
    uint32_t depth = 0;
    for (const VSchema *s = self; s != nullptr; s = s->parent) {
        if (depth == sizeof chain / sizeof chain[0])
            return RC(rcWEX, rcSchema, rcListing, rcSchema, rcExcessive);
        chain[depth++] = s;
    }
    VectorNameList *names;
    RC rc = VectorNameListMake(&names, 16);
    if (rc != 0) return RC(rcWEX, rcSchema, rcListing, rcMemory, rcExhausted);
    while (rc == 0 && depth-- > 0) {
        const Vector *tables = &chain[depth]->tables;
        for (uint32_t i = 0; rc == 0 && i < tables->len; ++i) {
            auto *t = ItemAt<const VSchemaTable>(tables, i);
            if (t == nullptr || t->untyped == nullptr) continue;
            char entry[1024];
            size_t written = FormatText(entry, sizeof entry, "%N#%V", t->name, t->version);
            // entry has room for 1023 characters and the terminator; a longer text is refused
            // instead of being listed cut off.
            if (written >= sizeof entry)
                rc = RC(rcWEX, rcSchema, rcListing, rcName, rcExcessive);
            else if (VectorNameListAppend(names, entry) != 0)
                rc = RC(rcWEX, rcSchema, rcListing, rcMemory, rcExhausted);
        }
    }
    if (rc == 0) rc = VectorNameListCast(names, list);
    VectorNameListRelease(names);
    return rc;
}
