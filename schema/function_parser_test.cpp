/*
 * Parses function and physical encoding statements from short texts and checks what they leave in
 * the schema. Parse fills schema_ and returns a code; the helpers then walk from a name to its
 * symbol, to the overloads hung on that symbol, to one function record and to that record's
 * parameter vectors. Schema and log belong to the fixture, so a test that parses many independent
 * texts tears the fixture down and sets it up again before each one. The first tests pin codes,
 * messages, fields, version order and ids; the last ones feed broken, huge, truncated and random
 * text.
 */
#include "schema/function_parser.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "schema/schema_test_util.h"
#include "testsupport/rc_expect.h"

namespace {

// The code expected for a token that the grammar does not allow at its place. Redeclared names
// give it too, so it alone does not tell a syntax slip from a name clash; the expected log text
// does.
constexpr RC kUnexpected = RC(rcWEX, rcSchema, rcParsing, rcToken, rcUnexpected);

class FunctionTest : public SchemaTest {
protected:
    // Searches only the top scope of the given schema: a name inside a namespace gives NULL here.
    // The symbol's type is not checked before the cast, so pass only names whose symbol carries
    // overloads.
    static const VSchemaOverloads *Overloads(const VSchema *schema, const char *name) {
        String s;
        StringInitCString(&s, name);
        auto *sym =
            reinterpret_cast<const Symbol *>(TreeFind(&schema->scope, &s, SymbolCompareKey));
        return sym != nullptr ? static_cast<const VSchemaOverloads *>(sym->obj) : nullptr;
    }
    // The index i is a place in the overload list, not a version. The list runs by rising major,
    // so with f#1 and f#2 declared, i = 1 gives f#2. An unknown name or an index past the end
    // gives NULL, which lets tests assert that a declaration is absent.
    const VSchemaFunction *Func(const char *name, uint32_t i = 0,
                                const VSchema *schema = nullptr) const {
        const VSchemaOverloads *o = Overloads(schema != nullptr ? schema : schema_, name);
        if (o == nullptr || i >= o->items.len) return nullptr;
        return static_cast<const VSchemaFunction *>(VectorGet(&o->items, o->items.start + i));
    }
    static std::string Text(const Symbol *sym) {
        return sym != nullptr ? std::string(sym->name.addr, sym->name.size) : "(null)";
    }
    template <typename T>
    static const T *At(const Vector &v, uint32_t i) {
        // Vector indexes begin at v.start, which need not be 0, so i counts from the first
        // element. Neither the range nor the element type is checked; callers test the length
        // first and must name the right T.
        return static_cast<const T *>(VectorGet(&v, v.start + i));
    }
    // "name:mandatory:vararg" and the names in order.
    template <typename T>
    static std::string List(const VSchemaParamList &l) {
        // Two mandatory parameters k and g, an optional o and a trailing "..." give "k,g,o m2
        // ...". An empty list gives " m0" with its leading space, and the expected strings rely on
        // that space.
        std::string s;
        for (uint32_t i = 0; i < l.parms.len; ++i)
            s += (i ? "," : "") + Text(At<T>(l.parms, i)->name);
        return s + " m" + std::to_string(l.mandatory) + (l.vararg ? " ..." : "");
    }
};

// Each row pins the return code and the whole log. The two are independent: a "*" with no
// parameter after it returns 0 yet logs a warning, while "= U8" as a factory fails and logs
// nothing. The rows also fix rules such as a validate function needing two mandatory parameters,
// and untyped parameters passing under version 0 only without a body.
TEST_F(FunctionTest, StatementsGiveTheirCodesAndMessages) {
    struct {
        const char *text;
        RC rc;
        const char *log;
    } cases[] = {
        {"function U8 f#1(U8 a);", 0, ""},
        {"extern function U8 f#1(U8 a) = g;", 0, ""},
        {"function U8 f#1.0.1(U8 a);", 0, ""},
        {"version 0; function U8 f#1.0.1(U8 a);", kUnexpected,
         "err: t.vschema:1: expected 'maj.min version' but found '1.0.1'\n"},
        {"function U8 f#x(U8 a);", RC(rcWEX, rcToken, rcConverting, rcType, rcIncorrect),
         "err: t.vschema:1: expected 'version spec' but found 'x'\n"},
        {"extern function U8 f#1(U8 a){return a;}", kUnexpected,
         "err: t.vschema:1: expected '; or =' but found '{'\n"},
        {"function U8 f#1(U8 a){return a;} extern function U8 f#2(U8 a);", kUnexpected,
         "err: t.vschema:1: expected 'fully qualified name' but found 'f'\n"},
        {"schema function U8 f#1(U8 a);", kUnexpected,
         "err: t.vschema:1: expected '{' but found ';'\n"},
        {"function U8 f#1(U8 a){}", kUnexpected,
         "err: t.vschema:1: expected 'type declaration' but found '}'\n"},
        {"function U8 f#1(U8 a){U8 b = a;}", kUnexpected,
         "err: t.vschema:1: expected 'return statement' but found '}'\n"},
        {"function U8 f#1(U8 a){return a; return a;}",
         RC(rcWEX, rcSchema, rcParsing, rcToken, rcExists),
         "err: token exists while parsing schema within virtual database module - t.vschema:1\n"},
        {"function U8 f#1(U8 a){return b;}", RC(rcWEX, rcSchema, rcValidating, rcName, rcUndefined),
         "err: name undefined while validating schema within virtual database module - "
         "t.vschema:1\n"},
        {"function U8 f#1(U8 a){U8 b = c; return a;}",
         RC(rcWEX, rcSchema, rcParsing, rcName, rcUndefined),
         "err: name undefined while parsing schema within virtual database module - t.vschema:1\n"},
        {"function U8 f#1(U8 a){U8 a = a; return a;}", kUnexpected,
         "err: t.vschema:1: expected 'production name' but found 'a'\n"},
        {"function U8 f#1(U8 a){U8 b a; return a;}", kUnexpected,
         "err: t.vschema:1: expected '=' but found 'a'\n"},
        {"function U8 f#1(U8 a, U8 a);", kUnexpected,
         "err: t.vschema:1: expected 'undefined identifier' but found 'a'\n"},
        {"function U8 f#1<U8 a>(U8 a);", kUnexpected,
         "err: t.vschema:1: expected 'undefined identifier' but found 'a'\n"},
        {"function U8 f#1<3 a>(U8 b);", kUnexpected,
         "err: t.vschema:1: expected 'function or data type' but found '3'\n"},
        {"function U8 f#1<U8 a[*]>(U8 b);", kUnexpected,
         "err: t.vschema:1: expected '>' but found '['\n"},
        {"function U8 f#1(...);", RC(rcWEX, rcSchema, rcParsing, rcParam, rcInsufficient),
         "err: param insufficient while parsing schema within virtual database module - "
         "t.vschema:1\n"},
        {"function U8 f#1(U8 a *);", 0,
         "warn: t.vschema:1: expected 'optional parameter' but found ')'\n"},
        {"function U8 f#1 U8 a;", kUnexpected, "err: t.vschema:1: expected '(' but found 'U8'\n"},
        {"function U8 f#1(U8 a;", kUnexpected, "err: t.vschema:1: expected ')' but found ';'\n"},
        {"function U8 f#1(U8 a)", kUnexpected, "err: t.vschema:1: expected ';' but found ''\n"},
        {"function x f#1(U8 a);", kUnexpected,
         "err: t.vschema:1: expected 'return type' but found 'x'\n"},
        {"function U8 U16(U8 a);", kUnexpected,
         "err: t.vschema:1: expected 'fully qualified name' but found 'U16'\n"},
        {"function <x T> T f#1(T a);", kUnexpected,
         "err: t.vschema:1: expected 'type keyword or unsigned integer datatype' but found 'x'\n"},
        {"function <I32 N> U8 f#1(U8 a);", kUnexpected,
         "err: t.vschema:1: expected 'type keyword or unsigned integer datatype' but found "
         "'I32'\n"},
        {"function <U32 [2] N> U8 f#1(U8 a);", kUnexpected,
         "err: t.vschema:1: expected 'single dimensional unsigned integer datatype' but found "
         "'N'\n"},
        {"function <type U8> U8 f#1(U8 a);", kUnexpected,
         "err: t.vschema:1: expected 'parameter name' but found 'U8'\n"},
        {"function <type T U8 f#1(T a);", kUnexpected,
         "err: t.vschema:1: expected '>' but found 'U8'\n"},
        {"validate function void v#1(U8 a, U8 b);", 0, ""},
        {"validate function U8 v#1(U8 a, U8 b);", kUnexpected,
         "err: t.vschema:1: expected 'void' but found 'U8'\n"},
        {"validate function void v#1(U8 a);", RC(rcWEX, rcSchema, rcParsing, rcFunction, rcInvalid),
         "int: function invalid while parsing schema within virtual database module - "
         "t.vschema:1\n"},
        {"validate function void v#1(U8 a * U8 b);",
         RC(rcWEX, rcSchema, rcParsing, rcFunction, rcInvalid),
         "int: function invalid while parsing schema within virtual database module - "
         "t.vschema:1\n"},
        {"validate function __untyped v();", kUnexpected,
         "err: t.vschema:1: expected 'void return type' but found '__untyped'\n"},
        {"schema __row_length r();", kUnexpected,
         "err: t.vschema:1: expected 'script function return type' but found '__row_length'\n"},
        {"function __untyped u(); function __untyped u();", 0, ""},
        {"function __untyped u(;", kUnexpected, "err: t.vschema:1: expected ')' but found ';'\n"},
        {"function __untyped U8();", kUnexpected,
         "err: t.vschema:1: expected 'fully qualified name' but found 'U8'\n"},
        {"function U8 f#1(U8 a) = U8;", kUnexpected, ""},
        {"extern function U8 f#1(U8 a); extern function U8 g#1(U8 a) = f;", 0, ""},
        {"version 0; function U8 f#1(a, control b);", 0, ""},
        {"version 0; function U8 f#1(a){return a;}", kUnexpected,
         "err: t.vschema:1: expected '; or =' but found '{'\n"},
        {"database d#1 {}", 0, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        // Nearly every row declares f, so a schema kept from the row before would turn a good text
        // into a redeclaration or a version replacement.
        TearDown();
        SetUp();
        // The log is compared as a whole, so text left from an earlier row would fail this one.
        lib_.text.clear();
        EXPECT_RC(c.rc, Parse(c.text));
        EXPECT_EQ(Log(), c.log);
    }
}

// One text covers the factory form, the script form and the two special return types, so each
// field is seen next to records that must not have it set.
TEST_F(FunctionTest, DeclarationsKeepTheirParts) {
    ASSERT_RC(0u, Parse("function <type T, U32 N> T f#1.2<U32 k, function g * U8 o, ...>(T a, "
                        "control U8 [N] b, *T [*] c)"
                        " = impl;"
                        "schema function U8 s#3(U8 a) { U8 b = a; U8 c = b; return c; }"
                        "function __untyped u(); function __row_length r();"))
        << Log();
    const VSchemaFunction *f = Func("f");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(Text(f->name), "f");
    // The major number fills the top byte and the minor the next one: 1.2 is 1 << 24 plus 2 << 16,
    // or 0x01020000. Versions therefore compare as plain integers.
    EXPECT_EQ(f->version, 0x01020000u);
    EXPECT_EQ(f->script, 0);
    // What u holds depends on the body: this declaration has script 0 and names a factory, while s
    // below has script 1 and is read through u.rtn.
    EXPECT_EQ(Text(f->u.fact), "impl");
    EXPECT_EQ(Find("impl")->type, uint32_t{symFactoryName});
    EXPECT_EQ(Find("f")->type, uint32_t{symFunction});
    ASSERT_EQ(f->type.len, 1u);
    auto *t = At<VSchemaIndirect>(f->type, 0);
    EXPECT_EQ(Text(t->name), "T");
    // One list, "<type T, U32 N>", is split over two vectors, type for T and schem for N. The
    // positions still count through the written list, so T has 0 here and N has 1 below, although
    // each is the first of its own vector.
    EXPECT_EQ(t->pos, 0u);
    // The id leads back to the very same object, so the schema and the function record share one
    // type parameter rather than holding two copies.
    EXPECT_EQ(VSchemaFindIndirect(schema_, t->id), t);
    ASSERT_EQ(f->schem.len, 1u);
    EXPECT_EQ(Text(At<VSchemaParam>(f->schem, 0)->name), "N");
    EXPECT_EQ(At<VSchemaParam>(f->schem, 0)->pos, 1u);
    EXPECT_EQ(List<VSchemaParam>(f->fact), "k,g,o m2 ...");
    // A parameter written as "function g" has no data type, so code that walks factory parameters
    // must expect NULL here.
    EXPECT_EQ(At<VSchemaParam>(f->fact.parms, 1)->type, nullptr);
    EXPECT_EQ(At<VSchemaParam>(f->fact.parms, 2)->pos, 2u);
    EXPECT_EQ(List<VSchemaProduction>(f->func), "a,b,c m2");
    EXPECT_EQ(At<VSchemaProduction>(f->func.parms, 1)->control, 1);
    EXPECT_EQ(At<VSchemaProduction>(f->func.parms, 2)->id, 2u);
    // "[*]" is recorded as dimension 0. The star before T is a different mark: it opens the
    // optional parameters, which is why the list above counts two mandatory ones out of three.
    EXPECT_EQ(
        reinterpret_cast<const VSchemaTypeExpr *>(At<VSchemaProduction>(f->func.parms, 2)->type)
            ->fd.td.dim,
        0u);
    // Parameter names stay inside the declaration.
    EXPECT_EQ(Find("T"), nullptr);
    // The script s below also has a parameter a, and neither may reach the schema's scope.
    EXPECT_EQ(Find("a"), nullptr);

    const VSchemaFunction *s = Func("s");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(Find("s")->type, uint32_t{symScriptFunc});
    EXPECT_EQ(s->script, 1);
    EXPECT_EQ(s->version, 0x03000000u);
    ASSERT_EQ(s->prod.len, 2u);
    EXPECT_EQ(Text(At<VSchemaProduction>(s->prod, 1)->name), "c");
    EXPECT_EQ(At<VSchemaProduction>(s->prod, 1)->context, 1u);
    // Locals are numbered apart from the parameters: c is the second local and has id 1, where a
    // count that included the parameter a would give 2.
    EXPECT_EQ(At<VSchemaProduction>(s->prod, 1)->id, 1u);
    ASSERT_NE(s->u.rtn, nullptr);
    // The returned c is a local of the script, so the name resolves to a production expression.
    EXPECT_EQ(s->u.rtn->kind, uint32_t{eProdExpr});

    EXPECT_EQ(Find("u")->type, uint32_t{symUntypedFunc});
    EXPECT_EQ(Func("u")->untyped, 1);
    EXPECT_EQ(Find("r")->type, uint32_t{symRowLengthFunc});
    EXPECT_EQ(Func("r")->row_length, 1);
    // The four are f, s, u and r. The factory name impl gets a symbol but no function record.
    EXPECT_EQ(schema_->functions.len, 4u);
}

TEST_F(FunctionTest, NamesInNamespaces) {
    ASSERT_RC(0u, Parse("function U8 ns:f#1(U8 a); function U8 ns:f#2(U8 a);"
                        "function U8 g#1(U8 a) { return ns:f#1(a); }"))
        << Log();
    const Symbol *ns = Find("ns");
    ASSERT_NE(ns, nullptr);
    String f;
    StringInitCString(&f, "f");
    // Searched by hand in the namespace's own member tree, because Overloads looks only at the
    // schema's top scope.
    auto *sym = reinterpret_cast<const Symbol *>(TreeFind(&ns->members, &f, SymbolCompareKey));
    ASSERT_NE(sym, nullptr);
    auto *o = static_cast<const VSchemaOverloads *>(sym->obj);
    ASSERT_EQ(o->items.len, 2u);
    auto *call = reinterpret_cast<const VSchemaFuncExpr *>(Func("g")->u.rtn);
    // The call names ns:f#1, so it must bind to the first overload although f#2 is already
    // declared when g is parsed.
    EXPECT_EQ(call->func, VectorFirst(&o->items));
    VSchema *child;
    ASSERT_RC(0u, VSchemaMake(&child, schema_));
    // An EXPECT rather than an ASSERT, so that the child is released even when this parse fails.
    EXPECT_RC(0u, ParseIn(child, "c", "function U8 ns:f#1.1(U8 a);")) << Log();
    // Released before the last check, so the parent's two overloads must survive both the child's
    // new ns:f#1.1 and the child's destruction.
    VSchemaRelease(child);
    EXPECT_EQ(o->items.len, 2u);
}

// Three declarations each make a T. The first, f#1.1, stays; f#1.0 is dropped as older than it;
// f#2 fails at the stray x. The two lost ones leave their type parameters in the schema so that
// the ids keep their meaning, but without names, since the names went with the scope of the
// declaration.
TEST_F(FunctionTest, DroppedDeclarationsLeaveNamelessTypeParameters) {
    EXPECT_RC(kUnexpected, Parse("function <type T> T f#1.1(T a); function <type T> T f#1.0(T a);"
                                 "function <type T> T f#2(T a) x"));
    ASSERT_EQ(schema_->indirect.len, 3u);
    // Ids count from the vector's start, so the three type parameters are first, first + 1 and
    // first + 2 in the order of the text.
    const uint32_t first = schema_->indirect.start;
    EXPECT_EQ(Text(VSchemaFindIndirect(schema_, first)->name), "T");
    EXPECT_EQ(VSchemaFindIndirect(schema_, first + 1)->name, nullptr);
    EXPECT_EQ(VSchemaFindIndirect(schema_, first + 2)->name, nullptr);
    // The failed f#2 must not have been entered among the overloads, so only f#1.1 is left.
    EXPECT_EQ(Func("f", 1), nullptr);
}

// The return statement uses b before b is declared. The parse must still end with the return bound
// to that local.
TEST_F(FunctionTest, ForwardNamesBecomeProductions) {
    ASSERT_RC(0u, Parse("function U8 f#1(U8 a) { return b; U8 b = a; }")) << Log();
    const VSchemaFunction *f = Func("f");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->u.rtn->kind, uint32_t{eProdExpr});
    // Compares pointers, not text: the forward use and the later declaration must share one
    // symbol.
    EXPECT_EQ(reinterpret_cast<const VSchemaSymExpr *>(f->u.rtn)->sym,
              At<VSchemaProduction>(f->prod, 0)->name);
}

// The star may stand before the first parameter or take the place of a comma, and what follows it
// is not mandatory: "U8 a, U8 b * U8 c, U8 d ..." gives four names with m2. The "..." is accepted
// both with and without a comma before it.
TEST_F(FunctionTest, ParameterListShapes) {
    struct {
        const char *text;
        const char *fact;
        const char *func;
    } cases[] = {
        {"function U8 f#1<*U32 sig_bits>(U8 a);", "sig_bits m0", "a m1"},
        {"function <type T> T f#1(T a, ...);", " m0", "a m1 ..."},
        {"function U8 f#1<U32 idx,...>();", "idx m1 ...", " m0"},
        {"function U8 f#1(U8 a, U8 b * U8 c, U8 d ...);", " m0", "a,b,c,d m2 ..."},
        {"function U8 f#1(*U8 a);", " m0", "a m0"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        TearDown();
        SetUp();
        ASSERT_RC(0u, Parse(c.text)) << Log();
        const VSchemaFunction *f = Func("f");
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(List<VSchemaParam>(f->fact), c.fact);
        EXPECT_EQ(List<VSchemaProduction>(f->func), c.func);
    }
}

// A name keeps one declaration per major, the one with the highest minor, whichever comes first in
// the text. The survivors are sorted by major, so 3, 1, 2 ends as 1, 2, 3. A declaration without a
// version counts as major 0, which is why f#0.1 replaces it.
TEST_F(FunctionTest, VersionsOfOneMajorReplaceEachOther) {
    struct {
        const char *text;
        std::vector<uint32_t> versions;  // by major
        uint32_t count;  // of the functions vector, cleared slots at its end dropped
    } cases[] = {
        {"function U8 f#1.0(U8 a); function U8 f#1.1(U8 a);", {0x01010000}, 1},
        {"function U8 f#1.1(U8 a); function U8 f#1.0(U8 a);", {0x01010000}, 1},
        {"function U8 f#1.1(U8 a); function U8 f#1.1(U8 a);", {0x01010000}, 1},
        {"function U8 f#2(U8 a); function U8 f#1(U8 a);", {0x01000000, 0x02000000}, 2},
        {"function U8 f#3(U8 a); function U8 f#1(U8 a); function U8 f#2(U8 a);",
         {0x01000000, 0x02000000, 0x03000000},
         3},
        {"function U8 f(U8 a); function U8 f#0.1(U8 a);", {0x00010000}, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        TearDown();
        SetUp();
        ASSERT_RC(0u, Parse(c.text)) << Log();
        const VSchemaOverloads *o = Overloads(schema_, "f");
        ASSERT_NE(o, nullptr);
        std::vector<uint32_t> versions;
        // Copied in list order and compared as a whole, so a wrong order fails just as a missing
        // or extra version does.
        for (uint32_t i = 0; i < o->items.len; ++i) versions.push_back(Func("f", i)->version);
        EXPECT_EQ(versions, c.versions);
        EXPECT_EQ(schema_->functions.len, c.count);
        // Every declaration sits in the functions vector at its id.
        for (uint32_t i = 0; i < o->items.len; ++i)
            EXPECT_EQ(VectorGet(&schema_->functions, Func("f", i)->id), Func("f", i));
    }
}

TEST_F(FunctionTest, ANewerMinorTakesTheOldId) {
    ASSERT_RC(0u,
              Parse("function U8 f#1.0(U8 a); function U8 g#1(U8 a); function U8 f#1.1(U8 a);"));
    // The ids are given in text order: f#1.0 gets 0 and g gets 1. Then f#1.1 takes over 0 from the
    // declaration it replaces, so index 2 has nothing in it.
    EXPECT_EQ(Func("f")->id, 0u);
    EXPECT_EQ(Func("f")->version, 0x01010000u);
    EXPECT_EQ(VectorGet(&schema_->functions, 2), nullptr);
    const VSchemaOverloads *name;
    uint32_t type;
    // Asking for major 1 without a minor finds the 1.1 that replaced 1.0.
    EXPECT_EQ(VSchemaFind(schema_, &name, &type, "f#1", "find", false), Func("f"));
}

TEST_F(FunctionTest, AChildReplacesOnlyItsOwnCopy) {
    ASSERT_RC(0u, Parse("function U8 f#1.0(U8 a); function U8 f#2(U8 a);"));
    VSchema *child;
    ASSERT_RC(0u, VSchemaMake(&child, schema_));
    // The first statement replaces the inherited 1.0 in the child's view only. The second is older
    // than the child's 1.1 and is dropped.
    ASSERT_RC(0u, ParseIn(child, "c", "function U8 f#1.1(U8 a); function U8 f#1.0(U8 a);"))
        << Log();
    EXPECT_EQ(Func("f", 0, child)->version, 0x01010000u);
    EXPECT_EQ(Func("f", 0)->version, 0x01000000u);
    // The same pointer in both schemas: the child's overload list still refers to the parent's
    // f#2, which it did not redeclare.
    EXPECT_EQ(Func("f", 1, child), Func("f", 1));
    // The parent's declaration stays where it was; the child's has its own id.
    EXPECT_EQ(VectorGet(&schema_->functions, Func("f")->id), Func("f"));
    // The parent's two declarations hold ids 0 and 1, so the child's numbering goes on at 2 and
    // does not reuse the id of the one it overrides.
    EXPECT_EQ(Func("f", 0, child)->id, 2u);
    const VSchemaOverloads *name;
    uint32_t type;
    // Without a version the highest major wins, here f#2, which comes from the parent.
    EXPECT_EQ(VSchemaFind(child, &name, &type, "f", "find", true), Func("f", 1));
    VSchemaRelease(child);
}

TEST_F(FunctionTest, CallsInScriptsFindTheDeclarations) {
    ASSERT_RC(0u, Parse("function U8 g#1(U8 a); function U8 g#2(U8 a);"
                        "function U8 f#1(U8 a) { return g#1(a); }"))
        << Log();
    auto *call = reinterpret_cast<const VSchemaFuncExpr *>(Func("f")->u.rtn);
    // The kind is checked before func is read, since the cast to a function expression is right
    // only for a call.
    ASSERT_EQ(call->dad.kind, uint32_t{eFuncExpr});
    EXPECT_EQ(call->func, Func("g", 0));
}

// A function calling itself names a declaration that does not exist yet:
// the call keeps none, for either statement form.
TEST_F(FunctionTest, ASelfReferenceHasNoDeclarationYet) {
    // s uses the "schema" form and calls itself without a version; r is a plain function with a
    // body and a versioned call. Both must end the same way.
    ASSERT_RC(
        0u,
        Parse("schema function U8 s#1(U8 a){return s(a);} function U8 r#1(U8 a){return r#1(a);}"))
        << Log();
    for (const char *name : {"s", "r"}) {
        SCOPED_TRACE(name);
        ASSERT_NE(Func(name), nullptr);
        auto *call = reinterpret_cast<const VSchemaFuncExpr *>(Func(name)->u.rtn);
        // A call to a function with a script body is a script expression, unlike the call to the
        // bodiless g in the test above.
        ASSERT_EQ(call->dad.kind, uint32_t{eScriptExpr});
        EXPECT_EQ(call->func, nullptr);
    }
    // A second version calls the first.
    ASSERT_RC(0u, Parse("schema function U8 s#2(U8 a){return s#1(a);}")) << Log();
    // Index 1 is s#2, as overloads are sorted by major, and index 0 is the s#1 that its body
    // calls.
    EXPECT_EQ(reinterpret_cast<const VSchemaFuncExpr *>(Func("s", 1)->u.rtn)->func, Func("s", 0));
}

}  // namespace

namespace {

std::string Repeat(const std::string &s, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += s;
    return out;
}

using FunctionHostileTest = FunctionTest;

// Huge inputs must end in a return code instead of exhausting the stack or wrapping a counter.
// Size alone is not an error: 100000 empty statements in a physical body are accepted, while
// 100000 nested casts are refused as excessive.
TEST_F(FunctionHostileTest, MalformedTexts) {
    std::string many;
    // Each parameter gets its own number, a0, a1 and so on, because a repeated name would fail
    // early as unexpected and never reach the limit on the count.
    for (int i = 0; i < 70000; ++i) many += (i ? ",U8 a" : "U8 a") + std::to_string(i);
    struct {
        std::string text;
        RC rc;
    } cases[] = {
        {"function U8 f#1(U8 a){return " + Repeat("(U8)", 100000) + "a;}",
         RC(rcWEX, rcSchema, rcParsing, rcExpression, rcExcessive)},
        {"function U8 f#1(" + many + ");", RC(rcWEX, rcSchema, rcParsing, rcParam, rcExcessive)},
        {"function U8 f#1(U8 a){" + Repeat("U8 b = a;", 3) + "return a;}", kUnexpected},
        {"physical U8 p#1 {" + Repeat(";", 100000) + "decode{return @;}}", 0},
        {"function U8 f#1(U8 a){return a;" + Repeat("}", 1000), kUnexpected},
        {"function U8 f#1(U8 a *" + Repeat("*", 100) + ");", kUnexpected},
        {"function U8 f#1(U8 a ... ...);", kUnexpected},
        // A replaced declaration that a script already calls.
        {"function U8 f#1.0(U8 a); function U8 g#1(U8 a){return f#1(a);} function U8 f#1.1(U8 a);",
         0},
        {"function __untyped u(); function __untyped u(); function U8 u#1(U8 a);", kUnexpected},
        {"function U8 f#1(U8 a); physical U8 f#1 = {return @;}", kUnexpected},
        {"physical U8 p#1 = {return @;} physical U8 p#1 {decode {return p(@);}}", kUnexpected},
    };
    for (const auto &c : cases) {
        // Some texts run to hundreds of thousands of characters, so only the start goes into the
        // trace.
        SCOPED_TRACE(c.text.substr(0, 60));
        TearDown();
        SetUp();
        EXPECT_RC(c.rc, Parse(c.text));
    }
}

// Every prefix of a text that uses each statement form ends in an RC (or
// success where the prefix is itself complete) and leaves nothing behind.
TEST_F(FunctionHostileTest, EveryPrefixEndsCleanly) {
    const std::string text =
        "version 1; function <type T, U32 N> T [N] f#1.2<U32 k, * function g ...>(T a, control U8 "
        "b * T [*] c, ...)"
        " = ns:impl; schema function U8 s#3(U8 a) { U8 b = a; return <U8, 2> f#1<3>(b, a) | b; }"
        " validate function void v#1(U8 a, U8 b); function __untyped u(); function __row_length "
        "rl();"
        " physical <type T> T p#1 <U32 k> { decode { return s(@); } encode { return (T)@; } }"
        " physical __no_header U16 q#1 { __row_length = rl(); decode { return @; } }";
    // The full text must parse first; otherwise the prefixes would all stop at the same early
    // error and the later statements would go untested.
    ASSERT_RC(0u, Parse(text)) << Log();
    // Runs from the empty text up to one character short of the whole, so cuts fall inside tokens
    // as well as between them.
    for (size_t n = 0; n < text.size(); ++n) {
        SCOPED_TRACE(text.substr(0, n));
        TearDown();
        SetUp();
        // The code is not compared, so a failure shows as a crash or as trouble when the next turn
        // tears the schema down.
        Parse(text.substr(0, n));
    }
}

// Random runs of the statements' tokens, started from a valid function so
// later pieces meet declared names.
TEST_F(FunctionHostileTest, RandomTokenSoup) {
    static const char *const pieces[] = {
        "function",    "extern", "validate",  "schema",
        "physical",    "column", "__untyped", "__row_length",
        "__no_header", "decode", "encode",    "return",
        "control",     "type",   "void",      "U8",
        "U32",         "T",      "N",         "f",
        "p",           "a",      "b",         "@",
        "<",           ">",      "(",         ")",
        "{",           "}",      ",",         ";",
        "=",           "*",      "...",       "#",
        "1",           "1.2",    "1.2.3",     "[*]",
        "[N]",         "|",      ":",         "ns",
    };
    // The fixed seed gives the same texts on each run, so a failing round can be repeated.
    std::mt19937 rng(4711);
    for (int round = 0; round < 3000; ++round) {
        // Odd rounds start with f and p declared, so random pieces can call or redeclare them;
        // even rounds start from an empty schema.
        std::string text = round % 2 ? "function U8 f#1(U8 a); physical U8 p#1 = {return @;} " : "";
        const int n = static_cast<int>(rng() % 40);
        for (int i = 0; i < n; ++i) {
            text += pieces[rng() % (sizeof pieces / sizeof pieces[0])];
            // The space keeps neighbours apart: "1" followed by "1.2" must stay two tokens.
            text += ' ';
        }
        TearDown();
        SetUp();
        Parse(text);
        // Whatever was declared sits at its id.
        for (uint32_t i = 0; i < schema_->functions.len; ++i) {
            auto *f = static_cast<const VSchemaFunction *>(
                VectorGet(&schema_->functions, schema_->functions.start + i));
            // A slot may be empty, because a replaced declaration can leave a cleared place in the
            // vector.
            if (f != nullptr) {
                // Holds whether or not the text parsed: a statement that fails midway must not
                // leave a record under a wrong id.
                ASSERT_EQ(f->id, schema_->functions.start + i);
            }
        }
    }
}

}  // namespace
