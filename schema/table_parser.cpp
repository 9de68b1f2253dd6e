// The table statement: name, version, parents, and the body's columns,
// physical members, productions, untyped function and default limit.
#include <cstring>
#include <string>

#include "runtime/memory.h"
#include "schema/function_parser.h"
#include "schema/table.h"

namespace {

// Reads one table statement straight into a new record and hands it to the schema only when the
// whole statement has been read and validated. SchemaParseTable makes the record, ReadTable reads
// name, version and parents, and Body opens the ancestors' scopes and the table's own and picks a
// reader for each inner statement by its first word. The readers append a record to the table's
// vectors before they fill it in, so a failure can simply return, and the whole table is freed at
// the top. Until the table is entered, its records carry kNoContext in place of its id.
constexpr RC kNoMemory = RC(rcWEX, rcSchema, rcParsing, rcMemory, rcExhausted);
constexpr uint32_t kNoContext = UINT32_MAX;

template <typename T>
T *ItemAt(const Vector *v, uint32_t i) {
    return static_cast<T *>(VectorGet(v, v->start + i));
}

int CompareColumns(const void *key, const void *item) {
    return VSchemaColumnCompareTypedecl(static_cast<const VSchemaColumn *>(key),
                                        static_cast<const VSchemaColumn *>(item));
}

// A new record appended to a table's vector; its index is the member id.
template <typename T>
RC AppendMember(SchemaParser *p, Vector *v, T **out, uint32_t *id) {
    *out = static_cast<T *>(MemAllocZero(1, sizeof(T)));
    // After success the vector owns the record, so callers do not free it, not even half filled.
    // It starts zeroed so that expressions not read yet are null when the table is freed.
    if (*out == nullptr || VectorAppend(v, id, *out) != 0) {
        MemFree(*out);
        *out = nullptr;
        return SchemaLocation(p, LogLevelInt, kNoMemory);
    }
    *id -= v->start;
    return 0;
}

// May move the parser: after a namespace token, SchemaReadName reads the rest of the name before
// the symbol's kind can be tested. A failed read gives false and leaves the message to the
// caller's other branch.
bool StartsPhysicalType(SchemaParser *p) {
    if (SchemaIs(p, tokLeftAngle)) return true;
    if (SchemaIs(p, tokNamespace) && SchemaReadName(p) != 0) return false;
    return SchemaIs(p, symPhysical);
}

// The column type a physical encoding expression gives.
RC EncodingType(SchemaParser *p, const VSchemaExpr *expr, VTypedecl *td) {
    const auto *enc = reinterpret_cast<const VSchemaPhysEncExpr *>(expr);
    if (enc->phys == nullptr) return RC(rcWEX, rcSchema, rcParsing, rcSchema, rcNotFound);
    // A physical can take schema parameters, and its type may depend on them. The arguments of
    // this use are bound while the type is worked out, and the former ones are put back whether or
    // not that succeeds, so that they do not leak into another use.
    Vector prior;
    RC rc = VSchemaPhysicalBindSchemaParams(enc->phys, &prior, &enc->schem);
    if (rc != 0) return rc;
    rc = VSchemaExprToTypedecl(enc->phys->td, p->schema, td);
    VSchemaPhysicalRestoreSchemaParams(enc->phys, &prior);
    return rc;
}

RC PhysicalType(SchemaParser *p, VSchemaExpr **expr, VTypedecl *td) {
    RC rc = SchemaPhysEncExpr(p, expr);
    if (rc == 0) rc = EncodingType(p, *expr, td);
    if (rc == 0) return 0;
    // The slot lies in a column or member that releases it when the table is freed, so it has to
    // be null after this release.
    VSchemaExprRelease(*expr);
    *expr = nullptr;
    return SchemaReport(p, rc, "typename or physical column type");
}

// An expression read into a slot; a failure reported with the text.
RC Expression(SchemaParser *p, VSchemaExpr **slot, bool constant, const char *expected) {
    RC rc = constant ? SchemaConstExpr(p, slot) : SchemaCondExpr(p, slot);
    return rc != 0 ? SchemaReport(p, rc, expected) : 0;
}

// "=" expression ";" after the current word.
RC Assignment(SchemaParser *p, VSchemaExpr **slot, bool constant, const char *expected) {
    RC rc = SchemaNext(p);
    if (rc == 0) rc = SchemaExpect(p, tokAssign, "=");
    if (rc == 0) rc = Expression(p, slot, constant, expected);
    return rc != 0 ? rc : SchemaExpect(p, tokSemicolon, ";");
}

struct TableStatement {
    SchemaParser *p;
    VSchemaTable *t;
};

RC DefaultLimit(SchemaParser *p, VSchemaTable *t) {
    if (t->limit != nullptr)
        return SchemaLocation(p, LogLevelErr,
                              RC(rcWEX, rcSchema, rcParsing, rcConstraint, rcExists));
    return Assignment(p, &t->limit, true, "limit constraint");
}

// The implicit physical member ".name" a simple column reads.
RC ImplicitMember(SchemaParser *p, VSchemaTable *t, VSchemaColumn *col) {
    const String &cname = col->name->name;
    if (cname.size >= 256)
        return SchemaLocation(p, LogLevelErr, RC(rcWEX, rcSchema, rcParsing, rcName, rcExcessive));
    // Room for the period and at most 255 bytes of name, which the size test above ensures before
    // the copy. Column QUAL, of size 4, gives .QUAL, of size 5.
    char text[258];
    text[0] = '.';
    std::memcpy(text + 1, cname.addr, cname.size);
    String mname;
    StringInit(&mname, text, cname.size + 1, cname.len + 1);
    Symbol *sym = SymbolTableFind(&p->tbl, &mname);
    // The search covers the ancestors too. A name only used so far, or a virtual one, may become
    // the member; anything else of that name is an error, with one code for a column that has a
    // physical type and another for one that has not.
    if (sym != nullptr && sym->type != symForward && sym->type != symVirtual) {
        // "implicit physical column previously declared", or a column
        // that would read a member declared for something else.
        RC rc = col->ptype != nullptr ? RC(rcWEX, rcSchema, rcParsing, rcName, rcExists)
                                      : RC(rcWEX, rcSchema, rcParsing, rcExpression, rcNotFound);
        return SchemaLocation(p, LogLevelErr, rc);
    }
    if (col->td.type_id >= kVTypesetIdStart)
        return SchemaLocation(p, LogLevelErr, RC(rcWEX, rcSchema, rcParsing, rcType, rcIncorrect));
    VSchemaPhysMember *m;
    uint32_t id;
    RC rc = AppendMember(p, &t->phys, &m, &id);
    if (rc != 0) return rc;
    m->cid_id = id;
    m->cid_ctx = kNoContext;
    m->td = col->td;
    m->implicit = 1;
    if (col->ptype != nullptr) {
        // Column and member hold the same expression and each releases it when freed, so the
        // second holder needs its own reference.
        VSchemaExprAddRef(col->ptype);
        m->type = col->ptype;
    }
    if (sym == nullptr) {
        rc = SymbolTableCreateSymbol(&p->tbl, &sym, &mname, symPhysMember, m);
        if (rc != 0) return SchemaLocation(p, LogLevelInt, kNoMemory);
    } else {
        sym->type = symPhysMember;
        sym->obj = m;
    }
    m->name = sym;
    // The two are tied to each other: the member's value is the column, and the column reads the
    // member.
    rc = SchemaMakeSymExpr(&m->expr, eColExpr, col->name);
    if (rc == 0) rc = SchemaMakeSymExpr(&col->read, ePhysExpr, sym);
    return rc != 0 ? SchemaLocation(p, LogLevelInt, kNoMemory) : 0;
}

// The clauses still allowed in "{ ... }", as the expected text.
std::string ClauseText(const VSchemaColumn *col, bool read, bool validate, bool limit) {
    // Follows the tests in ColumnClauses: a plain column that already has read gives "validate or
    // limit or }", one with a physical type gives "limit or }", and a read-only one gives "read or
    // }".
    std::string text;
    const bool simple = col->ptype != nullptr;
    if (!simple && !read) text += "read or ";
    if (!simple && !col->read_only && !validate) text += "validate or ";
    if (!col->read_only && !limit) text += "limit or ";
    return text + "}";
}

RC ColumnClauses(SchemaParser *p, VSchemaColumn *col) {
    RC rc = SchemaNext(p);
    bool read = false, validate = false, limit = false;
    const bool simple = col->ptype != nullptr;
    // A column with a physical type reads its own implicit member, so read and validate are not
    // accepted for it. The end of the input matches no clause either, so an unclosed brace leaves
    // the loop with an error.
    while (rc == 0 && !SchemaIs(p, tokRightBrace)) {
        if (SchemaIs(p, tokSemicolon)) {
            rc = SchemaNext(p);
            continue;
        }
        if (SchemaIs(p, kw_read) && !simple) {
            if (read)
                return SchemaLocation(p, LogLevelErr,
                                      RC(rcWEX, rcSchema, rcParsing, rcProduction, rcExists));
            read = true;
            rc = Assignment(p, &col->read, false, "read expression");
        } else if (SchemaIs(p, kw_validate) && !simple && !col->read_only) {
            if (validate)
                return SchemaLocation(p, LogLevelErr,
                                      RC(rcWEX, rcSchema, rcParsing, rcProduction, rcExists));
            validate = true;
            rc = Assignment(p, &col->validate, false, "validate expression");
        } else if (SchemaIs(p, kw_limit) && !col->read_only) {
            if (limit)
                return SchemaLocation(p, LogLevelErr,
                                      RC(rcWEX, rcSchema, rcParsing, rcConstraint, rcExists));
            limit = true;
            rc = Assignment(p, &col->limit, true, "limit constraint");
        } else {
            return SchemaExpected(p, LogLevelErr, ClauseText(col, read, validate, limit).c_str());
        }
    }
    if (rc != 0) return rc;
    // A limit alone does not say where the data comes from, so both {} and { limit = 5; } make a
    // simple column, for which Column adds the implicit member.
    if (!read && !validate) col->simple = 1;
    return SchemaNext(p);
}

RC ColumnDefinition(SchemaParser *p, VSchemaColumn *col) {
    if (SchemaIs(p, tokSemicolon)) {
        if (col->read_only) return SchemaExpected(p, LogLevelErr, "= or {");
        col->simple = 1;
        return SchemaNext(p);
    }
    if (SchemaIs(p, tokAssign)) {
        if (col->ptype != nullptr) return SchemaExpected(p, LogLevelErr, "; after simple column");
        RC rc = SchemaNext(p);
        if (rc == 0) rc = Expression(p, &col->read, false, "read expression");
        return rc != 0 ? rc : SchemaExpect(p, tokSemicolon, ";");
    }
    if (SchemaIs(p, tokLeftBrace)) return ColumnClauses(p, col);
    return SchemaExpected(p, LogLevelErr, col->read_only ? "= or {" : "; or = or {");
}

// The column's name: another column of an existing name, a forward or
// virtual name, or a new one.
RC ColumnName(SchemaParser *p, VSchemaTable *t, VSchemaColumn *col) {
    Symbol *sym = p->cur.t.sym;
    // Inherited names have their own copy in the table's scope; another
    // table's record is never changed.
    if (SchemaIs(p, symColumn) && sym->obj != nullptr &&
        SymbolTableFindLocal(&p->tbl, &sym->name) == sym) {
        // The new column joins the existing ones only if its type or dimension differs. Inherited
        // columns are in the list too, so a table cannot declare again what an ancestor has: next
        // to a U8 column, a U32 one of the same name is accepted and a second U8 one refused.
        auto *o = static_cast<const VSchemaOverloads *>(sym->obj);
        for (uint32_t i = 0; i < o->items.len; ++i) {
            auto *other = ItemAt<const VSchemaColumn>(&o->items, i);
            if (other != nullptr && other->td.type_id == col->td.type_id &&
                other->td.dim == col->td.dim)
                return SchemaExpected(p, LogLevelErr, "new column name");
        }
    } else if (SchemaIs(p, symForward) || SchemaIs(p, symVirtual)) {
        // For a virtual name obj holds an id and not a pointer. It has to be cleared, or the test
        // further down would take it for an overload record.
        sym->type = symColumn;
        sym->obj = nullptr;
    } else {
        // A name known only outside the table may be declared anew here: the lookup is repeated
        // for a declaration, and an identifier that is not new after that is refused.
        SchemaRelookup(p, kLookupDeclare);
        if (!SchemaIsNewIdent(p)) return SchemaExpected(p, LogLevelErr, "column name");
        if (SymbolTableCreateSymbol(&p->tbl, &sym, &p->cur.t.str, symColumn, nullptr) != 0)
            return SchemaLocation(p, LogLevelInt, kNoMemory);
    }
    col->name = sym;
    // A name without a record is introduced by this table; its kNoContext becomes the table's id
    // in SchemaTableSetId. A name copied from a parent has a record already and keeps its context.
    if (sym->obj == nullptr) {
        auto *o = static_cast<VSchemaOverloads *>(MemAllocZero(1, sizeof(VSchemaOverloads)));
        if (o == nullptr) return SchemaLocation(p, LogLevelInt, kNoMemory);
        VectorInit(&o->items, 0, 4);
        o->name = sym;
        o->context = kNoContext;
        if (VectorAppend(&t->cname, &o->index, o) != 0) {
            MemFree(o);
            return SchemaLocation(p, LogLevelInt, kNoMemory);
        }
        sym->obj = o;
    }
    return SchemaNext(p);
}

RC Column(SchemaParser *p, VSchemaTable *t) {
    bool dflt = false, read_only = false;
    RC rc = 0;
    // The words before column may come in any order. default and readonly are accepted once each,
    // while extern is skipped wherever it stands and however often.
    for (;;) {
        if (SchemaIs(p, kw_column)) break;
        if (SchemaIs(p, kw_default) && !dflt)
            dflt = true;
        else if (SchemaIs(p, kw_readonly) && !read_only)
            read_only = true;
        else if (!SchemaIs(p, kw_extern))
            return SchemaExpected(p, LogLevelErr, "column");
        rc = SchemaNext(p);
        if (rc != 0) return rc;
    }
    rc = SchemaNext(p);
    if (rc != 0) return rc;
    if (!dflt && !read_only) {
        if (SchemaIs(p, kw_limit)) return DefaultLimit(p, t);
        if (SchemaIs(p, kw_default)) {
            // After default, the next token is only peeked at and is compared by its spelling, as
            // a plain identifier. With default or readonly in front of column, neither form of the
            // default limit is recognised.
            const Token *next;
            rc = SchemaPeek(p, 0, &next);
            if (rc != 0) return rc;
            if (next->id == tokIdent && next->str.size == 5 &&
                std::memcmp(next->str.addr, "limit", 5) == 0) {
                rc = SchemaNext(p);
                return rc != 0 ? rc : DefaultLimit(p, t);
            }
        }
    }
    VSchemaColumn *col;
    uint32_t id;
    rc = AppendMember(p, &t->col, &col, &id);
    if (rc != 0) return rc;
    col->cid_id = id;
    col->cid_ctx = kNoContext;
    col->dflt = dflt;
    col->read_only = read_only;
    if (!read_only && StartsPhysicalType(p)) {
        rc = PhysicalType(p, &col->ptype, &col->td);
    } else {
        rc = SchemaReadTypeOrTypeset(p, &col->td);
        if (rc != 0) rc = SchemaReport(p, rc, "column type");
    }
    if (rc == 0) rc = ColumnName(p, t, col);
    if (rc == 0) rc = ColumnDefinition(p, col);
    if (rc != 0) return rc;
    // The column joins its name's list only now, so expressions in its own definition see just the
    // columns declared before it. The list stays sorted by type and dimension, as merging it into
    // a child requires.
    auto *o = static_cast<VSchemaOverloads *>(const_cast<void *>(col->name->obj));
    if (VectorInsertSorted(&o->items, col, nullptr, CompareColumns) != 0)
        return SchemaLocation(p, LogLevelInt, kNoMemory);
    return col->simple ? ImplicitMember(p, t, col) : 0;
}

RC PhysicalMember(SchemaParser *p, VSchemaTable *t) {
    const bool stat = SchemaIs(p, kw_static);
    RC rc = stat ? SchemaNext(p) : 0;
    if (rc == 0 && SchemaIs(p, kw_physical)) rc = SchemaNext(p);
    if (rc == 0 && SchemaIs(p, kw_column)) rc = SchemaNext(p);
    if (rc != 0) return rc;
    VSchemaPhysMember *m;
    uint32_t id;
    rc = AppendMember(p, &t->phys, &m, &id);
    if (rc != 0) return rc;
    m->cid_id = id;
    m->cid_ctx = kNoContext;
    m->stat = stat;
    if (StartsPhysicalType(p)) {
        rc = PhysicalType(p, &m->type, &m->td);
    } else if (SchemaIs(p, symDatatype)) {
        // A plain datatype serves as well: the expression is kept, and the member's type and
        // dimension are worked out from it.
        rc = SchemaTypeExpr(p, &m->type, false);
        if (rc == 0) rc = VSchemaExprToTypedecl(m->type, p->schema, &m->td);
        if (rc != 0) rc = SchemaReport(p, rc, "typename or physical column type");
    } else {
        rc = SchemaExpected(p, LogLevelErr, "typename or physical column type");
    }
    if (rc != 0) return rc;
    if (!SchemaJoinPeriodName(p))
        return SchemaExpected(p, LogLevelErr, "physical name starting with period");
    Symbol *sym = p->cur.t.sym;
    // The ancestors' scopes are open during the body, so this refuses an inherited member name as
    // well as one of this table.
    if (SchemaIs(p, symPhysMember))
        return SchemaExpected(p, LogLevelErr, "undefined physical member name");
    if (SchemaIs(p, symForward) || SchemaIs(p, symVirtual)) {
        sym->type = symPhysMember;
        sym->obj = m;
    } else {
        SchemaRelookup(p, kLookupDeclare);
        if (!SchemaIsNewIdent(p)) return SchemaExpected(p, LogLevelErr, "physical member name");
        if (SymbolTableCreateSymbol(&p->tbl, &sym, &p->cur.t.str, symPhysMember, m) != 0)
            return SchemaLocation(p, LogLevelInt, kNoMemory);
    }
    m->name = sym;
    rc = SchemaNext(p);
    if (rc == 0 && SchemaIs(p, tokAssign)) {
        rc = SchemaNext(p);
        if (rc == 0) rc = Expression(p, &m->expr, false, "assignment expression");
    }
    return rc != 0 ? rc : SchemaExpect(p, tokSemicolon, ";");
}

RC Untyped(SchemaParser *p, VSchemaTable *t) {
    RC rc = SchemaNext(p);
    if (rc == 0) rc = SchemaExpect(p, tokAssign, "=");
    if (rc != 0) return rc;
    if ((SchemaIs(p, tokNamespace) && SchemaReadName(p) != 0) || !SchemaIs(p, symUntypedFunc))
        return SchemaExpected(p, LogLevelErr, "untyped function expression");
    // Taken before the parser moves past the name. If the function has several declarations, the
    // last in the list is used; the table only points at it and does not free it.
    const auto *o = static_cast<const VSchemaOverloads *>(p->cur.t.sym->obj);
    t->untyped = o != nullptr && o->items.len != 0
                     ? static_cast<const VSchemaFunction *>(VectorLast(&o->items))
                     : nullptr;
    if (t->untyped == nullptr)
        return SchemaLocation(p, LogLevelErr,
                              RC(rcWEX, rcSchema, rcParsing, rcFunction, rcNotFound));
    rc = SchemaNext(p);
    if (rc == 0) rc = SchemaExpect(p, tokLeftParen, "(");
    if (rc == 0) rc = SchemaExpect(p, tokRightParen, ")");
    return rc != 0 ? rc : SchemaExpect(p, tokSemicolon, ";");
}

RC Production(SchemaParser *p, VSchemaTable *t) {
    const bool trigger = SchemaIs(p, kw_trigger);
    RC rc = trigger ? SchemaNext(p) : 0;
    if (rc != 0) return rc;
    // Until pr->type is set, nothing else owns a type expression that has been read, so the
    // returns in between release it by hand; afterwards it is freed with the table. A trigger has
    // no type and keeps null.
    VSchemaExpr *type = nullptr;
    if (!trigger) {
        if (!SchemaStartsType(p)) return SchemaExpected(p, LogLevelErr, "type declaration");
        rc = SchemaTypeExpr(p, &type, false);
        if (rc != 0) return SchemaReport(p, rc, "type declaration");
        if (reinterpret_cast<const VSchemaTypeExpr *>(type)->fmt != nullptr) {
            VSchemaExprRelease(type);
            return SchemaExpected(p, LogLevelErr, "unformatted type declaration");
        }
    }
    VSchemaProduction *pr;
    uint32_t id;
    rc = AppendMember(p, &t->prod, &pr, &id);
    if (rc != 0) {
        VSchemaExprRelease(type);
        return rc;
    }
    pr->type = type;
    pr->id = id;
    pr->context = kNoContext;
    pr->trigger = trigger;
    Symbol *sym = p->cur.t.sym;
    if (SchemaIs(p, symForward) || SchemaIs(p, symVirtual)) {
        sym->type = symProduction;
        sym->obj = pr;
    } else {
        // A production of an ancestor is never declared again.
        if (!SchemaIs(p, symProduction)) SchemaRelookup(p, kLookupDeclare);
        if (!SchemaIsNewIdent(p)) return SchemaExpected(p, LogLevelErr, "production name");
        if (SymbolTableCreateSymbol(&p->tbl, &sym, &p->cur.t.str, symProduction, pr) != 0)
            return SchemaLocation(p, LogLevelInt, kNoMemory);
    }
    pr->name = sym;
    rc = SchemaNext(p);
    if (rc == 0) rc = SchemaExpect(p, tokAssign, "=");
    if (rc == 0) rc = SchemaCondExpr(p, &pr->value);
    return rc != 0 ? rc : SchemaExpect(p, tokSemicolon, ";");
}

RC Parent(SchemaParser *p, VSchemaTable *t) {
    RC rc = SchemaNext(p);
    if (rc == 0 &&
        ((SchemaIs(p, tokNamespace) && SchemaReadName(p) != 0) || !SchemaIs(p, symTable)))
        rc = SchemaExpected(p, LogLevelErr, "table name");
    if (rc != 0) return rc;
    // A name made by this very statement has no declarations yet.
    const auto *o = static_cast<const VSchemaOverloads *>(p->cur.t.sym->obj);
    rc = SchemaNext(p);
    bool requested = false;
    uint32_t version = 0;
    if (rc == 0 && SchemaIs(p, tokHash)) {
        rc = SchemaReadDeclVersion(p, false, &version);
        requested = true;
    }
    if (rc != 0) return rc;
    // Without a version the last declaration in the list is taken; requested keeps that case apart
    // from an explicit version 0. In a first statement table A#1 = A#1 the record is null and the
    // parent is not found, while a later A#2 = A#1 finds the earlier table.
    const VSchemaTable *dad = nullptr;
    if (o != nullptr)
        dad = static_cast<const VSchemaTable *>(
            requested ? SchemaFindVersion(o, symTable, version)
                      : (o->items.len != 0 ? VectorLast(&o->items) : nullptr));
    if (dad == nullptr)
        return SchemaLocation(p, LogLevelErr, RC(rcWEX, rcSchema, rcParsing, rcTable, rcNotFound));
    const Symbol *dup;
    // dup is set only for a clash of names. The name is then logged on its own, before the
    // location line that carries the code.
    rc = SchemaTableAddParent(t, dad, &dup);
    if (rc == 0) return 0;
    if (dup != nullptr && LogLibWriterGet() != nullptr && LogLevelErr <= LogGetLevel())
        LogLibArgs(LogLevelErr, "duplicate symbol '$(sym)' in parent table hierarchy", "sym=%.*s",
                   static_cast<int>(dup->name.size), dup->name.addr);
    return SchemaLocation(p, GetRCState(rc) == rcExcessive ? LogLevelErr : LogLevelInt, rc);
}

// Forward names left at the end of the body become the table's virtual
// names; every virtual symbol then leaves the scope for the table's own.
RC CollectVirtuals(SchemaParser *p, VSchemaTable *t) {
    // Two passes, because unlinking a symbol during the walk would disturb the tree being walked.
    Vector found;
    VectorInit(&found, 0, 16);
    RC rc = 0;
    for (TreeNode *n = TreeFirst(&t->scope); n != nullptr && rc == 0; n = TreeNodeNext(n)) {
        auto *sym = reinterpret_cast<Symbol *>(n);
        if (sym->type == symForward || sym->type == symVirtual)
            rc = VectorAppend(&found, nullptr, sym);
    }
    for (uint32_t i = 0; i < found.len && rc == 0; ++i) {
        auto *sym = ItemAt<Symbol>(&found, i);
        // A forward name gets the next index of vprods as its id, the first being 1, and
        // SchemaTableSetId fills in the table later. A name that is already virtual was copied
        // from an ancestor and keeps that ancestor's id.
        if (sym->type == symForward) {
            uint32_t idx;
            rc = VectorAppend(&t->vprods, &idx, sym);
            if (rc != 0) break;
            sym->type = symVirtual;
            SchemaVirtualSetId(sym, VCtxId{kNoContext, idx});
        }
        // The symbol is in syms before it leaves the tree, so a failed append leaves it in the
        // scope and it is freed once either way. As it is out of the scope afterwards, a child
        // does not find it there and gets a copy of its own from SchemaTableResolveVirtuals.
        rc = VectorAppend(&t->syms, nullptr, sym);
        if (rc == 0) TreeUnlink(&t->scope, &sym->n);
    }
    VectorWhack(&found, nullptr, nullptr);
    return rc != 0 ? SchemaLocation(p, LogLevelInt, kNoMemory) : 0;
}

RC Validate(const VSchemaTable *t) {
    RC rc = 0;
    // Stops at the first failure. CollectVirtuals has run by now, so no name in the table's scope
    // is still symForward. A trigger has no type to check, and expressions that may be absent are
    // tested for null first.
    for (uint32_t i = 0; rc == 0 && i < t->prod.len; ++i) {
        auto *pr = ItemAt<const VSchemaProduction>(&t->prod, i);
        if (!pr->trigger) rc = VSchemaExprValidate(pr->type);
        if (rc == 0) rc = VSchemaExprValidate(pr->value);
    }
    for (uint32_t i = 0; rc == 0 && i < t->col.len; ++i) {
        auto *c = ItemAt<const VSchemaColumn>(&t->col, i);
        if (c->read != nullptr) rc = VSchemaExprValidate(c->read);
        if (rc == 0 && c->validate != nullptr) rc = VSchemaExprValidate(c->validate);
        if (rc == 0 && c->limit != nullptr) rc = VSchemaExprValidate(c->limit);
    }
    for (uint32_t i = 0; rc == 0 && i < t->phys.len; ++i) {
        auto *m = ItemAt<const VSchemaPhysMember>(&t->phys, i);
        if (m->expr != nullptr) rc = VSchemaExprValidate(m->expr);
    }
    return rc;
}

RC Body(SchemaParser *p, VSchemaTable *t) {
    ScopeGuard scopes(p);
    RC rc = 0;
    // The table's scope is pushed last, so new symbols are made there and its names are searched
    // first. Only then can SchemaTableResolveVirtuals run, since it searches these scopes and puts
    // its copies into the innermost.
    for (uint32_t i = 0; rc == 0 && i < t->overrides.len; ++i)
        rc = scopes.Push(&ItemAt<const VSchemaTableOverride>(&t->overrides, i)->dad->scope);
    if (rc == 0) rc = scopes.Push(&t->scope);
    if (rc != 0) return rc;
    if (SchemaTableResolveVirtuals(&p->tbl, t) != 0)
        return SchemaLocation(p, LogLevelInt, kNoMemory);
    rc = SchemaExpect(p, tokLeftBrace, "{");
    while (rc == 0 && !SchemaIs(p, tokRightBrace)) {
        switch (SchemaTokId(p)) {
        case tokEnd:
            return SchemaExpected(p, LogLevelErr, "}");
        case tokSemicolon:
            rc = SchemaNext(p);
            break;
        case kw_column:
        case kw_default:
        case kw_extern:
        case kw_readonly:
            rc = Column(p, t);
            break;
        case kw_physical:
        case kw_static:
            rc = PhysicalMember(p, t);
            break;
        case kw___untyped:
            rc = Untyped(p, t);
            break;
        default:
            // Any other token is tried as a production, so an unknown word is reported as a
            // missing type declaration.
            rc = Production(p, t);
            break;
        }
    }
    if (rc == 0) rc = CollectVirtuals(p, t);
    if (rc != 0) return rc;
    while (scopes.pushed != 0) scopes.Pop();
    // The closing brace is consumed with the table's scopes gone.
    rc = SchemaNext(p);
    if (rc != 0) return rc;
    rc = Validate(t);
    return rc != 0 ? SchemaLocation(p, LogLevelErr, rc) : 0;
}

RC ReadTable(SchemaParser *p, VSchemaTable *t, Symbol **sym, bool *fresh) {
    // Success means that this statement made the name; if the name exists and is a table, the
    // statement gives another declaration of it. fresh tells the two apart for the caller, because
    // only a name made here may be dropped after a failure.
    RC rc = SchemaDeclareName(p, symTable, nullptr, sym);
    if (rc == 0) {
        *fresh = true;
    } else if (GetRCState(rc) == rcExists && SchemaIs(p, symTable)) {
        *sym = p->cur.t.sym;
    } else {
        *sym = nullptr;
        return SchemaReport(p, rc, "table name");
    }
    t->name = *sym;
    rc = SchemaNext(p);
    if (rc == 0 && !SchemaIs(p, tokHash)) rc = SchemaExpected(p, LogLevelErr, "#");
    if (rc == 0) rc = SchemaReadDeclVersion(p, false, &t->version);
    if (rc != 0) return rc;
    if (SchemaIs(p, tokAssign)) {
        // Parent begins by stepping over the current token, so the equals sign and each comma are
        // consumed in the same way.
        do rc = Parent(p, t);
        while (rc == 0 && SchemaIs(p, tokComma));
        if (rc != 0) return rc;
    }
    return Body(p, t);
}

const SchemaDeclKind kTableKind =
    SchemaDeclKindOf<VSchemaTable>(&VSchema::tables, &VSchema::table_names, 4, SchemaTableFree);

}  // namespace

RC SchemaParseTable(SchemaParser *p) {
    auto *t = static_cast<VSchemaTable *>(MemAllocZero(1, sizeof(VSchemaTable)));
    if (t == nullptr) return SchemaLocation(p, LogLevelInt, kNoMemory);
    SchemaTableInit(t, 4);
    Symbol *sym = nullptr;
    bool fresh = false;
    RC rc = ReadTable(p, t, &sym, &fresh);
    if (rc != 0) {
        // Every failure ends the parse, rcExists ones included: a second
        // default limit or parent, or a name two parents share.
        SchemaTableFree(t, nullptr);
        if (fresh) SchemaDropSymbol(p, sym);
        return rc;
    }
    bool kept;
    rc = SchemaEnterDecl(p, &kTableKind, sym, t, &kept);
    // The table has an id to write into its records only after SchemaEnterDecl has placed it. kept
    // gets its value from that call alone, so rc is tested first.
    if (rc == 0 && kept) SchemaTableSetId(t);
    return rc;
}
