/*
 * Parses short schema texts that declare tables, then checks the result codes, the exact log text
 * and the table structures that come out. The fixture parses a small prelude into a fresh schema,
 * so the texts can use its functions and its encoding; looped cases rebuild that state before each
 * text. Checks then walk from a name in a scope to its overloads, columns, members, productions
 * and virtual names, comparing table ids and symbol pointers to prove which declaration was bound.
 * Later tests cover inheritance, version replacement, child schemas, name lookup, changes made
 * after parsing, and listing.
 */
#include <gtest/gtest.h>

#include <string>

#include "schema/schema_test_util.h"
#include "testsupport/rc_expect.h"

namespace {

// The result code shared by the syntax errors below. It does not tell them apart, which is why the
// cases also compare the log text with its expected and found tokens.
constexpr RC kUnexpected = RC(rcWEX, rcSchema, rcParsing, rcToken, rcUnexpected);

// Declarations the table texts below build on.
constexpr const char kPrelude[] =
    "function __untyped is_t(); function U8 f#1(U8 a); function U8 g#1<U32 k>(U8 a);"
    "physical U8 enc#1 { decode { return f(@); } encode { return f(@); } }\n";

// Type ids appear as plain numbers in the tests: 9 is U8, 10 is U16 and 11 is U32. The static
// helpers return null or a marker value for something absent, so a wrong parse shows up as a
// failed expectation.
class TableTest : public SchemaTest {
protected:
    void SetUp() override {
        SchemaTest::SetUp();
        ASSERT_RC(0, Parse(kPrelude));
    }
    // Gives a loop iteration the state a new test would have. Without it the second "table t#1"
    // would meet the first one, and Table("t") could return a table left by an earlier text. The
    // log text is cleared after SetUp, so that nothing from loading the prelude can end up in the
    // comparison.
    void Restart() {
        TearDown();
        SetUp();
        lib_.text.clear();
    }
    // Copies by address and size, so the name does not have to end in a zero byte. A null symbol
    // gives "(null)", which shows as a readable mismatch.
    static std::string Text(const Symbol *sym) {
        return sym != nullptr ? std::string(sym->name.addr, sym->name.size) : "(null)";
    }
    // Takes a position counted from the first element, while VectorGet takes an absolute index
    // that begins at v.start. In a vector with start 1 and length 2, At(v, 1) reads index 2 and
    // At(v, 2) gives null. The element type is not checked, so T must be what the vector really
    // holds.
    template <typename T>
    static const T *At(const Vector &v, uint32_t i) {
        return i < v.len ? static_cast<const T *>(VectorGet(&v, v.start + i)) : nullptr;
    }
    // The index i picks among the declarations held under one name, one for each major version:
    // after t#1.2 and t#2, i = 0 gives 1.2 and i = 1 gives 2. Only the scope of the chosen schema
    // is searched, so a table of a parent schema has to be asked for through that parent.
    const VSchemaTable *Table(const char *name, uint32_t i = 0,
                              const VSchema *schema = nullptr) const {
        String s;
        StringInitCString(&s, name);
        const VSchema *in = schema != nullptr ? schema : schema_;
        // The cast from tree node to Symbol depends on the node being at the very start of Symbol.
        auto *sym = reinterpret_cast<const Symbol *>(TreeFind(&in->scope, &s, SymbolCompareKey));
        if (sym == nullptr || sym->type != symTable || sym->obj == nullptr) return nullptr;
        return At<VSchemaTable>(static_cast<const VSchemaOverloads *>(sym->obj)->items, i);
    }
    // Finds declared and inherited names. A name that is used but still virtual is absent here; it
    // is held in vprods instead.
    static const Symbol *InScope(const VSchemaTable *t, const char *name) {
        String s;
        StringInitCString(&s, name);
        return reinterpret_cast<const Symbol *>(TreeFind(&t->scope, &s, SymbolCompareKey));
    }
    // UINT32_MAX stands for a missing expression, so comparing with an expected kind fails cleanly
    // where reading e->kind would crash.
    static uint32_t ExprKind(const VSchemaExpr *e) { return e != nullptr ? e->kind : UINT32_MAX; }
    // The cast is unchecked. Use it only where the expression is known to be a symbol expression,
    // for example after ExprKind has given ePhysExpr or eColExpr.
    static const Symbol *ExprSym(const VSchemaExpr *e) {
        return reinterpret_cast<const VSchemaSymExpr *>(e)->sym;
    }
};

// The expected part of a message depends on what came before it. After a read clause a plain
// column may still take "validate or limit or }", after validate and limit only "read or }" is
// left, a readonly column accepts no limit, and one typed by enc accepts no read.
TEST_F(TableTest, StatementsGiveTheirCodesAndMessages) {
    // Needs a table name that is known but has no usable declaration, such as u#2 when only u#1
    // exists. A parent name never seen before, as in "= u#1" alone, is a plain syntax error with
    // kUnexpected.
    const RC kNotFoundTable = RC(rcWEX, rcSchema, rcParsing, rcTable, rcNotFound);
    struct {
        const char *text;
        RC rc;
        const char *log;
    } cases[] = {
        {"table t#1 {}", 0, ""},
        {"table t#1.2.3 { ; ; }", 0, ""},
        {"table t {}", kUnexpected, "err: t.vschema:1: expected '#' but found '{'\n"},
        {"table U8#1 {}", kUnexpected, "err: t.vschema:1: expected 'table name' but found 'U8'\n"},
        {"table t#1 ;", kUnexpected, "err: t.vschema:1: expected '{' but found ';'\n"},
        {"table t#1 {", kUnexpected, "err: t.vschema:1: expected '}' but found ''\n"},
        {"table t#1 = u#1 {}", kUnexpected,
         "err: t.vschema:1: expected 'table name' but found 'u'\n"},
        {"table u#1 {} table t#1 = u#2 {}", kNotFoundTable,
         "err: table not found while parsing schema within virtual database module - "
         "t.vschema:1\n"},
        // A table naming itself finds no declaration yet.
        {"table t#1 = t {}", kNotFoundTable,
         "err: table not found while parsing schema within virtual database module - "
         "t.vschema:1\n"},
        {"table u#1 {} table t#1 = u, u {}", RC(rcWEX, rcSchema, rcParsing, rcTable, rcExists),
         "int: table exists while parsing schema within virtual database module - t.vschema:1\n"},
        {"table t#1 { column U8 A; column U8 A; }", kUnexpected,
         "err: t.vschema:1: expected 'new column name' but found 'A'\n"},
        {"table t#1 {\n  column U8 A;\n  column U8 A;\n}", kUnexpected,
         "err: t.vschema:3: expected 'new column name' but found 'A'\n"},
        {"table u#1 { U8 p = 1; }\ntable v#1 { U8 p = 2; }\n\ntable t#1 = u,\n v {}",
         RC(rcWEX, rcSchema, rcParsing, rcName, rcExists),
         "err: duplicate symbol 'p' in parent table hierarchy\n"
         "int: name exists while parsing schema within virtual database module - t.vschema:5\n"},
        {"table t#1 { readonly column U8 A; }", kUnexpected,
         "err: t.vschema:1: expected '= or {' but found ';'\n"},
        {"table t#1 { column U8 A }", kUnexpected,
         "err: t.vschema:1: expected '; or = or {' but found '}'\n"},
        {"table t#1 { column enc A = B; }", kUnexpected,
         "err: t.vschema:1: expected '; after simple column' but found '='\n"},
        {"table t#1 { column U8 A { read = B; read = B; } }",
         RC(rcWEX, rcSchema, rcParsing, rcProduction, rcExists),
         "err: schema production exists while parsing schema within virtual database module - "
         "t.vschema:1\n"},
        {"table t#1 { column U8 A { limit = 1; limit = 2; } }",
         RC(rcWEX, rcSchema, rcParsing, rcConstraint, rcExists),
         "err: constraint exists while parsing schema within virtual database module - "
         "t.vschema:1\n"},
        {"table t#1 { column U8 A { read = B; bogus } }", kUnexpected,
         "err: t.vschema:1: expected 'validate or limit or }' but found 'bogus'\n"},
        {"table t#1 { readonly column U8 A { limit = 3; } }", kUnexpected,
         "err: t.vschema:1: expected 'read or }' but found 'limit'\n"},
        {"table t#1 { column enc A { read = B; } }", kUnexpected,
         "err: t.vschema:1: expected 'limit or }' but found 'read'\n"},
        {"table t#1 { column U8 A { validate = B; limit = 1; x } }", kUnexpected,
         "err: t.vschema:1: expected 'read or }' but found 'x'\n"},
        {"table t#1 { column default limit = 10; column default limit = 20; }",
         RC(rcWEX, rcSchema, rcParsing, rcConstraint, rcExists),
         "err: constraint exists while parsing schema within virtual database module - "
         "t.vschema:1\n"},
        {"table t#1 { column limit = x; }", kUnexpected,
         "err: t.vschema:1: expected 'boolean, integer, float, string or symbolic constant' but "
         "found 'x'\n"},
        {"table t#1 { default default column U8 A; }", kUnexpected,
         "err: t.vschema:1: expected 'column' but found 'default'\n"},
        {"table t#1 { column default U8 A; }", kUnexpected,
         "err: t.vschema:1: expected 'column type' but found 'default'\n"},
        {"table t#1 { physical column U8 .A; column U8 A; }",
         RC(rcWEX, rcSchema, rcParsing, rcExpression, rcNotFound),
         "err: expression not found while parsing schema within virtual database module - "
         "t.vschema:1\n"},
        {"table t#1 { physical column U8 .A = B; column enc A; }",
         RC(rcWEX, rcSchema, rcParsing, rcName, rcExists),
         "err: name exists while parsing schema within virtual database module - t.vschema:1\n"},
        {"typeset ts { U8, U16 }; table t#1 { column ts A; }",
         RC(rcWEX, rcSchema, rcParsing, rcType, rcIncorrect),
         "err: type incorrect while parsing schema within virtual database module - t.vschema:1\n"},
        {"table t#1 { physical U8 A; }", kUnexpected,
         "err: t.vschema:1: expected 'physical name starting with period' but found 'A'\n"},
        {"table t#1 { physical U8 .A = B; physical U16 .A = B; }", kUnexpected,
         "err: t.vschema:1: expected 'undefined physical member name' but found '.A'\n"},
        {"table t#1 { physical f .A = B; }", kUnexpected,
         "err: t.vschema:1: expected 'typename or physical column type' but found 'f'\n"},
        {"table t#1 { physical U8 .A = ; }", kUnexpected,
         "err: t.vschema:1: expected 'production name, column name, function or cast expression' "
         "but found ';'\n"},
        {"table t#1 { __untyped = f(); }", kUnexpected,
         "err: t.vschema:1: expected 'untyped function expression' but found 'f'\n"},
        {"table t#1 { fmtdef_missing x = 1; }", kUnexpected,
         "err: t.vschema:1: expected 'type declaration' but found 'fmtdef_missing'\n"},
        {"fmtdef fm; table t#1 { fm/U8 x = 1; }", kUnexpected,
         "err: t.vschema:1: expected 'unformatted type declaration' but found 'x'\n"},
        {"table t#1 { U8 x = 1; U8 x = 2; }", kUnexpected,
         "err: t.vschema:1: expected 'production name' but found 'x'\n"},
        {"table t#1 { U8 x 1; }", kUnexpected, "err: t.vschema:1: expected '=' but found '1'\n"},
        {"table u#1 { U8 x = 1; } table t#1 = u { U8 x = 2; }", kUnexpected,
         "err: t.vschema:1: expected 'production name' but found 'x'\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        Restart();
        EXPECT_RC(c.rc, Parse(c.text));
        EXPECT_EQ(Log(), c.log);
        // A failed statement must leave no half-built table behind, so t may not be found even
        // when its name and some members had already been parsed. Tables declared earlier in the
        // same text are not checked here.
        if (c.rc != 0) {
            EXPECT_EQ(Table("t"), nullptr);
        }
    }
}

// One body uses the member kinds together, including names that are read before they are declared.
// The checks follow the vectors, which keep declaration order, and the scope, which groups columns
// of one name.
TEST_F(TableTest, MembersOfEveryKind) {
    ASSERT_RC(0, Parse("table t#1 {"
                       "  column U8 A; column U16 A { read = .A16; }"
                       "  column U8 B = A; readonly column U8 C { read = A; }"
                       "  default column U8 D { read = A; validate = A; limit = 5; }"
                       "  extern extern column U8 E { limit = 7; }"
                       "  column enc F;"
                       "  physical column U8 .P = A; static U16 .A16 = B; physical enc .Q = A;"
                       "  U8 prod = g<3>(A); trigger trg = f(A);"
                       "  __untyped = is_t();"
                       "  column default limit = 10;"
                       "}"))
        << Log();
    const VSchemaTable *t = Table("t");
    ASSERT_NE(t, nullptr);
    // Seven columns: A twice, then B, C, D, E and F. The "column default limit" statement adds
    // none; it sets t->limit.
    ASSERT_EQ(t->col.len, 7u);
    // A: two columns of one name, ordered by type.
    const Symbol *a = InScope(t, "A");
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(a->type, uint32_t{symColumn});
    auto *ao = static_cast<const VSchemaOverloads *>(a->obj);
    ASSERT_EQ(ao->items.len, 2u);
    EXPECT_EQ(At<VSchemaColumn>(ao->items, 0)->td.type_id, 9u);
    EXPECT_EQ(At<VSchemaColumn>(ao->items, 1)->td.type_id, 10u);
    // The overload set records the id of the table that declared the name. Inheritance tests use
    // the same field to tell an inherited name from a new one.
    EXPECT_EQ(ao->context, t->id);
    // The simple column reads its implicit member, which reads the column.
    const VSchemaColumn *a8 = At<VSchemaColumn>(t->col, 0);
    EXPECT_TRUE(a8->simple);
    ASSERT_EQ(ExprKind(a8->read), uint32_t{ePhysExpr});
    const Symbol *dot_a = ExprSym(a8->read);
    EXPECT_EQ(Text(dot_a), ".A");
    auto *m = static_cast<const VSchemaPhysMember *>(dot_a->obj);
    EXPECT_TRUE(m->implicit);
    // A plain type such as U8 leaves the type expression null. It is set when the column is typed
    // by a physical encoding, as for F below.
    EXPECT_EQ(m->type, nullptr);
    ASSERT_EQ(ExprKind(m->expr), uint32_t{eColExpr});
    // The member points at the symbol A, which stands for both overloads, and not at the U8 column
    // itself.
    EXPECT_EQ(ExprSym(m->expr), a);
    // A forward reference to a member declared later was resolved.
    EXPECT_EQ(ExprKind(At<VSchemaColumn>(t->col, 1)->read), uint32_t{ePhysExpr});
    EXPECT_FALSE(At<VSchemaColumn>(t->col, 1)->simple);
    const VSchemaColumn *c = At<VSchemaColumn>(t->col, 3);
    EXPECT_TRUE(c->read_only);
    const VSchemaColumn *d = At<VSchemaColumn>(t->col, 4);
    EXPECT_TRUE(d->dflt);
    EXPECT_NE(d->validate, nullptr);
    EXPECT_NE(d->limit, nullptr);
    // Only a limit: simple, with an implicit member.
    const VSchemaColumn *e = At<VSchemaColumn>(t->col, 5);
    EXPECT_TRUE(e->simple);
    EXPECT_NE(e->limit, nullptr);
    // Typed by a physical encoding: its implicit member keeps the encoding.
    const VSchemaColumn *f = At<VSchemaColumn>(t->col, 6);
    EXPECT_TRUE(f->simple);
    // The column's own type is U8, taken from "physical U8 enc#1", while ptype keeps the encoding.
    // The implicit member .F must share that same expression, so the pointers are compared.
    EXPECT_EQ(f->td.type_id, 9u);
    ASSERT_EQ(ExprKind(f->ptype), uint32_t{ePhysEncExpr});
    EXPECT_EQ(static_cast<const VSchemaPhysMember *>(ExprSym(f->read)->obj)->type, f->ptype);
    // Members in order of declaration: .A, .E, .F implicit; .P, .A16 (static), .Q.
    ASSERT_EQ(t->phys.len, 6u);
    std::string names;
    for (uint32_t i = 0; i < t->phys.len; ++i) {
        const VSchemaPhysMember *pm = At<VSchemaPhysMember>(t->phys, i);
        names += Text(pm->name) + (pm->implicit ? "i" : "") + (pm->stat ? "s" : "") + " ";
        // A member is identified by the id of its table together with its position, so implicit
        // and written members share one numbering: .A is 0 and .Q is 5.
        EXPECT_EQ(pm->cid_ctx, t->id);
        EXPECT_EQ(pm->cid_id, i);
    }
    EXPECT_EQ(names, ".Ai .Ei .Fi .P .A16s .Q ");
    EXPECT_EQ(At<VSchemaPhysMember>(t->phys, 5)->td.type_id, 9u);
    // The untyped function is not counted among the productions; it has its own field, checked
    // below.
    ASSERT_EQ(t->prod.len, 2u);
    const VSchemaProduction *prod = At<VSchemaProduction>(t->prod, 0);
    EXPECT_EQ(Text(prod->name), "prod");
    EXPECT_EQ(prod->context, t->id);
    EXPECT_EQ(ExprKind(prod->value), uint32_t{eFuncExpr});
    const VSchemaProduction *trg = At<VSchemaProduction>(t->prod, 1);
    EXPECT_TRUE(trg->trigger);
    // A trigger is stored like a production but has no declared type, so code that reads type must
    // allow for null.
    EXPECT_EQ(trg->type, nullptr);
    ASSERT_NE(t->untyped, nullptr);
    EXPECT_TRUE(t->untyped->untyped);
    EXPECT_NE(t->limit, nullptr);
    // Every name found a declaration in the end, including .A16, which was used before it was
    // declared. A forward reference left unresolved would have stayed here as a virtual name.
    EXPECT_EQ(t->vprods.len, 0u);
}

TEST_F(TableTest, UndeclaredNamesBecomeVirtualAndChildrenProvideThem) {
    ASSERT_RC(0, Parse("table t1#1 { U8 y = f(x); column U8 C = .m; }"
                       "table t2#1 = t1#1 { U8 x = 1; physical U8 .m = y; }"))
        << Log();
    const VSchemaTable *t1 = Table("t1"), *t2 = Table("t2");
    ASSERT_NE(t1, nullptr);
    ASSERT_NE(t2, nullptr);
    // x and .m are used in t1 but declared nowhere in it. They are accepted and counted apart from
    // syms, which holds y and C.
    ASSERT_EQ(t1->vprods.len, 2u);
    ASSERT_EQ(t1->syms.len, 2u);
    EXPECT_EQ(InScope(t1, "x"), nullptr);
    std::string virt;
    for (uint32_t i = 0; i < t1->vprods.len; ++i) {
        const Symbol *v = At<Symbol>(t1->vprods, i);
        EXPECT_EQ(v->type, uint32_t{symVirtual});
        // A virtual name is identified by the table that introduced it and its absolute index in
        // vprods, hence start + i and not i. The pair stays the same for descendants, which use it
        // to look up their own replacement.
        VCtxId cid = VSchemaVirtualId(v);
        EXPECT_EQ(cid.ctx, t1->id);
        EXPECT_EQ(cid.id, t1->vprods.start + i);
        virt += Text(v) + " ";
        // Each virtual name of t1 resolves in t2 to what t2 declares.
        const Symbol *o = VSchemaTableFindOverride(t2, &cid);
        ASSERT_NE(o, nullptr);
        EXPECT_EQ(Text(o), Text(v));
        EXPECT_TRUE(o->type == symProduction || o->type == symPhysMember);
        // In t1 itself the name stays virtual.
        EXPECT_EQ(VSchemaTableFindOverride(t1, &cid), v);
    }
    EXPECT_EQ(virt, "x .m ");
    // The context is an ancestor of t2, but t1 has just two virtual names, so id 99 matches none
    // and the lookup must give null.
    VCtxId outside{t1->id, 99};
    EXPECT_EQ(VSchemaTableFindOverride(t2, &outside), nullptr);
    ASSERT_EQ(t2->overrides.len, 1u);
    EXPECT_EQ(VSchemaTableOverrideTable(t2, 0), t1);
    EXPECT_EQ(VSchemaTableOverrideTable(t2, 1), nullptr);
    // t2 sees t1's column.
    const Symbol *col = InScope(t2, "C");
    ASSERT_NE(col, nullptr);
    EXPECT_EQ(static_cast<const VSchemaOverloads *>(col->obj)->context, t1->id);
}

// What counts as a clash is the origin of a name. The same declaration reached by two paths is one
// name, while separate declarations in two parents fail even if their types differ, as with C as
// U8 and U16, although one table may overload a column by type.
TEST_F(TableTest, InheritanceChecksNamesAcrossParents) {
    struct {
        const char *text;
        RC rc;
        const char *log;
    } cases[] = {
        // A diamond: both parents reach one ancestor.
        {"table a#1 { column U8 C; U8 p = 1; } table b#1 = a { U8 q = 1; } table c#1 = a { U8 r = "
         "1; }"
         "table t#1 = b, c {}",
         0, ""},
        // The common ancestor itself given again as a parent.
        {"table a#1 { column U8 C; } table b#1 = a {} table t#1 = b, a {}", 0, ""},
        {"table a#1 { U8 p = 1; } table b#1 { U8 p = 2; } table t#1 = a, b {}",
         RC(rcWEX, rcSchema, rcParsing, rcName, rcExists),
         "err: duplicate symbol 'p' in parent table hierarchy\n"
         "int: name exists while parsing schema within virtual database module - t.vschema:1\n"},
        {"table a#1 { column U8 C; } table b#1 { column U16 C; } table t#1 = a, b {}",
         RC(rcWEX, rcSchema, rcParsing, rcName, rcExists),
         "err: duplicate symbol 'C' in parent table hierarchy\n"
         "int: name exists while parsing schema within virtual database module - t.vschema:1\n"},
        {"table a#1 { physical U8 .m = 1; } table b#1 { U8 m = 1; physical U8 .m = 2; } table t#1 "
         "= a, b {}",
         RC(rcWEX, rcSchema, rcParsing, rcName, rcExists),
         "err: duplicate symbol '.m' in parent table hierarchy\n"
         "int: name exists while parsing schema within virtual database module - t.vschema:1\n"},
        // Two sides of a diamond both providing the ancestor's virtual name.
        {"table a#1 { U8 y = x; } table b#1 = a { U8 x = 1; } table c#1 = a { U8 x = 2; } table "
         "t#1 = b, c {}",
         RC(rcWEX, rcSchema, rcParsing, rcName, rcExists),
         "err: duplicate symbol 'x' in parent table hierarchy\n"
         "int: name exists while parsing schema within virtual database module - t.vschema:1\n"},
    };
    // Log() is compared for the accepted texts too, so a diamond must pass without leaving any
    // message.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        Restart();
        EXPECT_RC(c.rc, Parse(c.text));
        EXPECT_EQ(Log(), c.log);
    }
    Restart();
    ASSERT_RC(0, Parse("table a#1 { column U8 C; U8 y = x; } table b#1 = a { U8 q = 1; } table c#1 "
                       "= a { U8 x = 1; }"
                       "table t#1 = b, c { column U16 C = q; }"))
        << Log();
    const VSchemaTable *a = Table("a"), *c = Table("c"), *t = Table("t");
    // One override per ancestor, ordered by id; C merged from both sides once.
    ASSERT_EQ(t->overrides.len, 3u);
    EXPECT_EQ(t->parents.len, 2u);
    EXPECT_EQ(VSchemaTableOverrideTable(t, 0), a);
    const Symbol *col = InScope(t, "C");
    auto *o = static_cast<const VSchemaOverloads *>(col->obj);
    // C reaches t through both b and c but is one column of a. Adding t's U16 column gives two
    // entries, U8 (9) before U16 (10), and each keeps the id of the table it came from.
    ASSERT_EQ(o->items.len, 2u);
    EXPECT_EQ(At<VSchemaColumn>(o->items, 0)->cid_ctx, a->id);
    EXPECT_EQ(At<VSchemaColumn>(o->items, 1)->cid_ctx, t->id);
    // a's virtual x is provided through c in t.
    VCtxId cid = VSchemaVirtualId(At<Symbol>(a->vprods, 0));
    const Symbol *x = VSchemaTableFindOverride(t, &cid);
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x->type, uint32_t{symProduction});
    // b leaves x virtual and c declares it. In t the real declaration must win over b's unresolved
    // one, whatever the order of the parents.
    EXPECT_EQ(static_cast<const VSchemaProduction *>(x->obj)->context, c->id);
}

TEST_F(TableTest, ABodyDeclaresAnInheritedVirtualName) {
    ASSERT_RC(0, Parse("table a#1 { U8 y = x; } table b#1 = a { } table t#1 = b { U8 x = 5; }"))
        << Log();
    const VSchemaTable *a = Table("a"), *b = Table("b"), *t = Table("t");
    VCtxId cid = VSchemaVirtualId(At<Symbol>(a->vprods, 0));
    // Still virtual in b: a copy owned by b.
    const Symbol *in_b = VSchemaTableFindOverride(b, &cid);
    ASSERT_NE(in_b, nullptr);
    EXPECT_EQ(in_b->type, uint32_t{symVirtual});
    // The copy matters because a virtual symbol can be turned into a member in place, as
    // VSchemaTableAddImplicitPhysMember does. With a shared symbol, a change in b would show in a
    // as well.
    EXPECT_NE(in_b, At<Symbol>(a->vprods, 0));
    EXPECT_EQ(At<Symbol>(b->syms, 0), in_b);
    const Symbol *in_t = VSchemaTableFindOverride(t, &cid);
    ASSERT_NE(in_t, nullptr);
    EXPECT_EQ(in_t->type, uint32_t{symProduction});
    EXPECT_EQ(static_cast<const VSchemaProduction *>(in_t->obj)->context, t->id);
}

TEST_F(TableTest, CompatibilityText) {
    // Under "version 0" a call may give factory and function arguments in one list. h declares one
    // factory parameter k, so h(5, .x) is split into 5 for k and .x for a, as if written h<5>(.x).
    ASSERT_RC(0, Parse("version 0; function U8 h#1<U32 k>(a); table t#1 { U8 p = h(5, .x); column "
                       "U8 A = p; }"))
        << Log();
    const VSchemaTable *t = Table("t");
    ASSERT_NE(t, nullptr);
    auto *call =
        reinterpret_cast<const VSchemaFuncExpr *>(At<VSchemaProduction>(t->prod, 0)->value);
    EXPECT_EQ(call->pfact.len, 1u);
    EXPECT_EQ(call->pfunc.len, 1u);
}

TEST_F(TableTest, VersionsOfOneMajorReplaceEachOther) {
    // Declaring an older minor is accepted but has no effect on lookups: 1.2 replaces 1.1, then
    // 1.0 leaves 1.2 in place. Major 2 gets an entry of its own.
    ASSERT_RC(0, Parse("table t#1.1 {} table t#1.2 {} table t#1.0 {} table t#2 {}")) << Log();
    const VSchemaTable *a = Table("t", 0), *b = Table("t", 1);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // The major version is in the top byte and the minor in the next one, so 1.2 is 0x01020000 and
    // a larger number is a newer version.
    EXPECT_EQ(a->version, 0x01020000u);
    EXPECT_EQ(b->version, 0x02000000u);
    EXPECT_EQ(Table("t", 2), nullptr);
}

// What was parsed against an older minor keeps working once a newer one
// replaces it: the older declaration is retired, not freed.
TEST_F(TableTest, ReplacedDeclarationsStayAliveForWhatUsesThem) {
    ASSERT_RC(
        0, Parse("function U8 k#1.0(U8 a); table t#1 { U8 p = k(.x); column U8 A = p; }"
                 "function U8 k#1.1(U8 a); table c#1 = t#1 {} table t#1.1 = t#1 { U8 q = k(.x); }"
                 "table t#1.2 = t#1.1 {}"))
        << Log();
    const VSchemaTable *t = Table("t"), *c = Table("c");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->version, 0x01020000u);
    // The replaced tables can no longer be found by name. They are reached through what still
    // refers to them: 1.0 as an ancestor of c, and 1.1 as the parent of 1.2.
    const VSchemaTable *t10 = VSchemaTableOverrideTable(c, 0);
    const VSchemaTable *t11 = static_cast<const VSchemaTable *>(At<VSchemaTable>(t->parents, 0));
    ASSERT_NE(t10, nullptr);
    ASSERT_NE(t11, nullptr);
    EXPECT_EQ(t10->version, 0x01000000u);
    EXPECT_EQ(t11->version, 0x01010000u);
    // The newest took the first one's id; the older ones are out of lookups.
    EXPECT_EQ(t->id, t10->id);
    EXPECT_EQ(VectorGet(&schema_->tables, t->id), t);
    EXPECT_EQ(VSchemaFind(schema_, nullptr, nullptr, "t#1", "find", true), t);
    // The call parsed first still names k#1.0, alive.
    auto *call =
        reinterpret_cast<const VSchemaFuncExpr *>(At<VSchemaProduction>(t10->prod, 0)->value);
    ASSERT_NE(call->func, nullptr);
    EXPECT_EQ(call->func->version, 0x01000000u);
    EXPECT_EQ(Text(call->func->name), "k");
    // prod holds the table's own productions, so index 0 of t#1.1 is q and not the inherited p. q
    // was parsed after k#1.1 and is bound to that, while p keeps k#1.0.
    auto *newer =
        reinterpret_cast<const VSchemaFuncExpr *>(At<VSchemaProduction>(t11->prod, 0)->value);
    EXPECT_EQ(newer->func->version, 0x01010000u);
    // A call to a major that does not exist keeps no declaration.
    ASSERT_RC(0, Parse("table m#1 { U8 p = k#2(.x); }")) << Log();
    auto *missing = reinterpret_cast<const VSchemaFuncExpr *>(
        At<VSchemaProduction>(Table("m")->prod, 0)->value);
    // Unlike a missing parent table, a missing function version does not fail the parse. Code that
    // walks call expressions must therefore check func for null.
    EXPECT_EQ(missing->func, nullptr);
}

TEST_F(TableTest, AChildSchemaSeesTheParentsTables) {
    ASSERT_RC(0, Parse("table t#1 { column U8 A; }"));
    VSchema *child;
    ASSERT_RC(0, VSchemaMake(&child, schema_));
    // The .A read here is the implicit member that the parent table's simple column A created, so
    // inheritance carries implicit members across schemas too.
    ASSERT_RC(0, ParseIn(child, "c.vschema",
                         "table t#1.1 = t#1 { column U16 A { read = .A; } } table u#1 = t {}"));
    const VSchemaTable *parent_t = Table("t"), *child_t = Table("t", 0, child),
                       *u = Table("u", 0, child);
    EXPECT_EQ(parent_t->version, 0x01000000u);
    EXPECT_EQ(child_t->version, 0x01010000u);
    // A newer minor in a child schema does not take over the id or the place of the parent's
    // table, as it would within one schema. Lookups from the child see 1.1, the parent schema
    // keeps 1.0, and u gets the nearer one.
    EXPECT_NE(child_t->id, parent_t->id);
    EXPECT_EQ(At<VSchemaTable>(u->parents, 0), child_t);
    VSchemaRelease(child);
}

TEST_F(TableTest, FindingNamesInsideATable) {
    ASSERT_RC(
        0,
        Parse("typedef U32 T32; table a#1 { column U8 A; column U32 N = .N; physical U32 .N = 1; }"
              "table t#1 = a { column T32 N { read = .N; } default column U16 A { read = .A; } U8 "
              "p = 1; }"))
        << Log();
    const VSchemaTable *t = Table("t");
    struct {
        const char *text;
        uint32_t kind;
        // A zero also turns off the type check, as for members and for rows where nothing is
        // found.
        uint32_t type_id;  // of the column found, 0 for others
        bool found;
    } cases[] = {
        {"A", symColumn, 10, true},       // the default one
        {"(U8)A", symColumn, 9, true},    // exact type
        {"(U32)N", symColumn, 11, true},  // exact beats derived
        {"(B32)N", symColumn, 11, true},  // the closer one
        {"(U64)N", symColumn, 0, false},  // none converts
        {".N", symPhysMember, 0, true},
        {"p;", symProduction, 0, false},  // productions are not found by kind
        {"a#1", symTable, 0, true},
        {"A x", 0, 0, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        // Starts with non-zero values so that the check below can tell a cleared cast from one
        // that was left untouched. Text without a leading cast must set type_id to 0.
        VTypedecl cast{1, 1};
        const VSchemaOverloads *o;
        uint32_t kind;
        const void *found = VSchemaTableFind(t, schema_, &cast, &o, &kind, c.text, "find", true);
        EXPECT_EQ(found != nullptr, c.found);
        if (c.found) {
            EXPECT_EQ(kind, c.kind);
        }
        if (c.found && c.type_id != 0) {
            EXPECT_EQ(static_cast<const VSchemaColumn *>(found)->td.type_id, c.type_id);
        }
        if (c.text[0] != '(') {
            EXPECT_EQ(cast.type_id, 0u);
        }
    }
    VTypedecl cast{};
    // The overload and kind outputs are optional and may be null; the cast is still filled in.
    VSchemaTableFind(t, schema_, &cast, nullptr, nullptr, "(U8)A", "find", true);
    EXPECT_EQ(cast.type_id, 9u);
    // A column name belongs to its table's scope, so a search of the schema alone must not find
    // it.
    EXPECT_EQ(VSchemaFind(schema_, nullptr, nullptr, "A", "find", true), nullptr);
}

TEST_F(TableTest, ImplicitMembersAndColumnsAtRunTime) {
    ASSERT_RC(0, Parse("table t#1 { U8 p = .stored; }")) << Log();
    // Parsed tables are handed out as const, but the calls below change this one in place.
    auto *t = const_cast<VSchemaTable *>(Table("t"));
    ASSERT_EQ(t->vprods.len, 1u);
    // The virtual ".stored" becomes a member; ".other" a new one.
    auto *v = static_cast<Symbol *>(VectorGet(&t->vprods, 1));
    VTypedecl u16{10, 1};
    // The caller passes either an existing virtual symbol or a new name. With a symbol, that same
    // object becomes the member; with a name, a new symbol enters the table's scope. A null type
    // leaves type_id at 0, meaning unknown.
    ASSERT_RC(0, VSchemaTableAddImplicitPhysMember(t, &u16, v, nullptr));
    EXPECT_EQ(v->type, uint32_t{symPhysMember});
    String other;
    StringInitCString(&other, ".other");
    ASSERT_RC(0, VSchemaTableAddImplicitPhysMember(t, nullptr, nullptr, &other));
    ASSERT_EQ(t->phys.len, 2u);
    const Symbol *o = InScope(t, ".other");
    ASSERT_NE(o, nullptr);
    auto *m = static_cast<const VSchemaPhysMember *>(o->obj);
    EXPECT_EQ(m->td.type_id, 0u);
    EXPECT_EQ(m->cid_ctx, t->id);
    EXPECT_EQ(m->cid_id, 1u);
    // A column reading ".other".
    String col;
    StringInitCString(&col, "OTHER");
    ASSERT_RC(0, VSchemaTableAddImplicitColumn(t, &other, &col));
    const Symbol *c = InScope(t, "OTHER");
    ASSERT_NE(c, nullptr);
    auto *co = static_cast<const VSchemaOverloads *>(c->obj);
    const VSchemaColumn *column = At<VSchemaColumn>(co->items, 0);
    EXPECT_EQ(ExprSym(column->read), o);
    // Adding the column also fills in the member's expression, so the two refer to each other just
    // as a parsed simple column and its implicit member do.
    EXPECT_EQ(ExprSym(m->expr), c);
    EXPECT_EQ(co->context, t->id);
    // Columns of unknown type are found by any typed lookup.
    EXPECT_EQ(VSchemaTableFind(t, schema_, nullptr, nullptr, nullptr, "(U8)OTHER", "find", true),
              column);
    String missing;
    StringInitCString(&missing, ".missing");
    // The name OTHER is already taken as well, yet the code reports the missing member, so the
    // member is looked up before the column name is inserted.
    EXPECT_RC(RC(rcWEX, rcTable, rcUpdating, rcColumn, rcNotFound),
              VSchemaTableAddImplicitColumn(t, &missing, &col));
    // The repeated name is refused by the scope tree, whose code is passed on unchanged. The
    // length check below shows that neither failed call left a column behind.
    EXPECT_RC(RC(rcCont, rcTree, rcInserting, rcNode, rcExists),
              VSchemaTableAddImplicitColumn(t, &other, &col));
    EXPECT_EQ(t->col.len, 1u);
}

TEST_F(TableTest, ExtendingATablePutsTheCopyInItsPlace) {
    ASSERT_RC(0,
              Parse("table t#1 { column default limit = 3; U8 p = x; column U8 A; } table t#2 {}"))
        << Log();
    const VSchemaTable *t = Table("t");
    VSchemaTable *ext;
    // The extension has the same version as t, so the usual rule that a newer minor wins does not
    // apply; the copy takes the place regardless. t lives on as its parent, which is how its
    // columns and virtual names stay reachable.
    ASSERT_RC(0, VSchemaTableExtend(t, &ext, schema_));
    EXPECT_EQ(Table("t"), ext);
    EXPECT_EQ(ext->version, t->version);
    EXPECT_EQ(ext->limit, t->limit);
    EXPECT_EQ(At<VSchemaTable>(ext->parents, 0), t);
    EXPECT_EQ(VectorGet(&schema_->tables, ext->id), ext);
    EXPECT_NE(InScope(ext, "A"), nullptr);
    VCtxId cid = VSchemaVirtualId(At<Symbol>(t->vprods, 0));
    const Symbol *x = VSchemaTableFindOverride(ext, &cid);
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x->type, uint32_t{symVirtual});
    EXPECT_EQ(Table("t", 1)->version, 0x02000000u);
    // Set to a real table first, so the null afterwards proves that the failing call wrote to its
    // output.
    VSchemaTable *none = ext;
    EXPECT_RC(RC(rcWEX, rcSchema, rcUpdating, rcSelf, rcNull),
              VSchemaTableExtend(nullptr, &none, schema_));
    EXPECT_EQ(none, nullptr);
}

TEST_F(TableTest, ListingUntypedTables) {
    ASSERT_RC(0, Parse("table a#1.2 { __untyped = is_t(); } table b#1 {} table ns:c#3 { __untyped "
                       "= is_t(); }"))
        << Log();
    VSchema *child;
    ASSERT_RC(0, VSchemaMake(&child, schema_));
    ASSERT_RC(0, ParseIn(child, "c.vschema", "table d#1 { __untyped = is_t(); }"));
    const NameList *list;
    // Tables of the parent schema come before those of the child, and b is left out because it has
    // no __untyped function. A zero minor is not printed, which gives "a#1.2" but "d#1".
    ASSERT_RC(0, VSchemaListUntypedTables(child, &list));
    uint32_t count = 0;
    ASSERT_RC(0, NameListCount(list, &count));
    std::string names;
    for (uint32_t i = 0; i < count; ++i) {
        const char *name;
        ASSERT_RC(0, NameListGet(list, i, &name));
        // The name is copied into a string at once, since the list that supplied it is released
        // before the test ends.
        names += std::string(name) + " ";
    }
    EXPECT_EQ(names, "a#1.2 ns:c#3 d#1 ");
    NameListRelease(list);
    EXPECT_RC(RC(rcWEX, rcSchema, rcListing, rcParam, rcNull),
              VSchemaListUntypedTables(child, nullptr));
    // Any non-null pointer will do: it is never read as a list, and serves to show that the call
    // sets its output to null when it fails.
    list = reinterpret_cast<const NameList *>(child);
    EXPECT_RC(RC(rcWEX, rcSchema, rcListing, rcSelf, rcNull),
              VSchemaListUntypedTables(nullptr, &list));
    EXPECT_EQ(list, nullptr);
    VSchemaRelease(child);
}

}  // namespace
