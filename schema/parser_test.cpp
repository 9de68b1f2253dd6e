/*
 * Feeds short schema texts to the statement parser and checks the result code, the logged text and
 * the records left in the schema. Most tests call the fixture's Parse, which fills schema_;
 * ParseIn does the same for a child schema made from schema_. Declarations stay in a schema from
 * one parse to the next, so the table-driven tests put a new schema in place for each case, and
 * the type ids checked elsewhere count on a fresh start. The version test drives SchemaParserInit,
 * SchemaParseStatements and SchemaParserWhack itself, because it reads the parser's own fields
 * between the last two.
 */
#include "schema/parser.h"

#include <gtest/gtest.h>

#include <string>

#include "schema/schema_test_util.h"
#include "testsupport/rc_expect.h"

namespace {

// A token that does not fit at its place. SchemaReport gives codes in this state the "expected ...
// but found ..." message.
constexpr RC kUnexpected = RC(rcWEX, rcSchema, rcParsing, rcToken, rcUnexpected);
// A name declared again as something else. Codes in this state get the location message, with file
// and line, instead of the expected-token one.
constexpr RC kExists = RC(rcWEX, rcSchema, rcParsing, rcToken, rcExists);

using ParserTest = SchemaTest;

// Code and log are checked separately because they can disagree: "typeset s{U8}" without its ';'
// succeeds with a warning, while "const nothing X = 1;" fails and logs nothing. The log is
// compared whole, so one message too many also fails a case. Repeating a declaration unchanged is
// accepted; changing its type or dimension gives kExists.
TEST_F(ParserTest, StatementsGiveTheirCodesAndMessages) {
    struct {
        const char *text;
        RC rc;
        const char *log;
    } cases[] = {
        {"", 0, ""},
        {";;;", 0, ""},
        {"version 1;", 0, ""},
        {"version 1.0;", 0, ""},
        {"version 0.9; typedef U8 a;", 0, ""},
        {"version 1.0.0;", kUnexpected,
         "err: t.vschema:1: expected 'maj.min version' but found '1.0.0'\n"},
        {"version x;", RC(rcWEX, rcToken, rcConverting, rcType, rcIncorrect),
         "err: t.vschema:1: expected 'version spec' but found 'x'\n"},
        {"version 1", kUnexpected, "err: t.vschema:1: expected ';' but found ''\n"},
        {"bogus;", kUnexpected,
         "err: t.vschema:1: expected 'include, typedef, typeset, fmtdef, function, schema, "
         "database or table' but "
         "found 'bogus'\n"},
        {"\n\ntypedef U8 A; typedef U16 A;", kExists,
         "err: token exists while parsing schema within virtual database module - t.vschema:3\n"},
        {"typedef U8 A; typedef U8 A;", 0, ""},
        {"typedef U8 A[2]; typedef U8 A;", kExists,
         "err: token exists while parsing schema within virtual database module - t.vschema:1\n"},
        {"typedef any A;", RC(rcWEX, rcSchema, rcParsing, rcType, rcIncorrect),
         "err: type incorrect while parsing schema within virtual database module - t.vschema:1\n"},
        {"typedef nothing A;", kUnexpected,
         "err: t.vschema:1: expected 'type name' but found 'nothing'\n"},
        {"typedef U8 typedef;", kUnexpected,
         "err: t.vschema:1: expected 'fully qualified name' but found 'typedef'\n"},
        {"typedef U8 A[x];", kUnexpected,
         "err: t.vschema:1: expected 'boolean, integer, float, string or symbolic constant' but "
         "found 'x'\n"},
        {"typedef U8 A B;", kUnexpected, "err: t.vschema:1: expected ';' but found 'B'\n"},
        {"typeset s{U8}", 0, "warn: t.vschema:1: expected ';' but found ''\n"},
        {"typeset s{U8}; typeset s{U8,U8};", 0, ""},
        {"typeset s{U8}; typeset s{U16};", kExists,
         "err: token exists while parsing schema within virtual database module - t.vschema:1\n"},
        {"typeset s{x};", kUnexpected,
         "err: t.vschema:1: expected 'type name, format name or typeset name' but found 'x'\n"},
        {"typeset s U8;", kUnexpected, "err: t.vschema:1: expected '{' but found 'U8'\n"},
        {"fmtdef f; fmtdef f;", 0, ""},
        {"fmtdef f; fmtdef f 3;", kUnexpected,
         "err: t.vschema:1: expected 'fully qualified name or ;' but found '3'\n"},
        {"fmtdef f; fmtdef g; fmtdef f g x;", kUnexpected,
         "err: t.vschema:1: expected 'fully qualified name or ;' but found 'x'\n"},
        {"fmtdef U8;", kUnexpected,
         "err: t.vschema:1: expected 'fully qualified name' but found 'U8'\n"},
        {"const U8 X = 1; const U8 X = 2;", 0, ""},
        {"const U8 X 1;", kUnexpected, "err: t.vschema:1: expected '=' but found '1'\n"},
        {"const nothing X = 1;", kUnexpected, ""},
        {"alias U8 byte; alias U8 byte;", 0, ""},
        {"alias nothing byte;", kUnexpected,
         "err: t.vschema:1: expected 'fully qualified name' but found 'nothing'\n"},
        {"alias U8 U16;", 0, ""},
        {"include 3;", kUnexpected, "err: t.vschema:1: expected 'file path' but found '3'\n"},
        {"include 'a\\'b';", kUnexpected,
         "err: t.vschema:1: expected 'file path' but found ''a\\'b''\n"},
        {"a:b:c", kUnexpected,
         "err: t.vschema:1: expected 'include, typedef, typeset, fmtdef, function, schema, "
         "database or table' but found 'a'\n"},
        {"extern U8 f#1();", kUnexpected, "err: t.vschema:1: expected 'function' but found 'U8'\n"},
        {"validate void v#1(U8 a, U8 b);", kUnexpected,
         "err: t.vschema:1: expected 'function' but found 'void'\n"},
        {"database d#1 {}", 0, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        // Names such as A and s recur in many cases, so each case gets its own schema; otherwise
        // an earlier typedef would turn a valid one into kExists.
        VSchemaRelease(schema_);
        ASSERT_RC(0u, VSchemaMake(&schema_, root_));
        // Messages pile up across parses; without this, Log() would still hold those of the cases
        // before.
        lib_.text.clear();
        EXPECT_RC(c.rc, Parse(c.text));
        EXPECT_EQ(Log(), c.log);
    }
}

// Sizes are in bits, element size times dimension: B1 P[2] gives 1 * 2 = 2, and U8 T[N] with N = 3
// gives 8 * 3 = 24. T2 takes T as its super type and has a dimension of 1, since the 3 belongs to
// T.
TEST_F(ParserTest, Typedefs) {
    ASSERT_RC(0u, Parse("typedef B1 P[2], Q[4]; const U32 N = 3; typedef U8 T[N]; typedef T T2;"));
    const VSchemaDatatype *p = Datatype("P"), *q = Datatype("Q"), *t = Datatype("T"),
                          *t2 = Datatype("T2");
    ASSERT_TRUE(p && q && t && t2);
    EXPECT_EQ(p->size, 2u);
    EXPECT_EQ(q->size, 4u);
    // New types are numbered in order of declaration, here from 24, and both names of one typedef
    // statement get an id of their own.
    EXPECT_EQ(p->id, 24u);
    EXPECT_EQ(q->id, 25u);
    EXPECT_EQ(p->super, Datatype("B1"));
    EXPECT_EQ(t->dim, 3u);
    EXPECT_EQ(t->size, 24u);
    EXPECT_EQ(t2->super, t);
    EXPECT_EQ(t2->dim, 1u);
    EXPECT_EQ(t2->domain, vtdUint);
    EXPECT_EQ(Datatype("T")->byte_swap, Datatype("U8")->byte_swap);
    // "]" directly after the constant.
    EXPECT_RC(kUnexpected, Parse("typedef U8 W[N 1];"));
    // N is read as the whole dimension, so the 1 stands where "]" must be. The statement fails
    // before W is declared.
    EXPECT_EQ(Lines().back(), "err: t.vschema:1: expected ']' but found '1'");
    EXPECT_EQ(Datatype("W"), nullptr);
}

// A qualified name creates the namespaces it lacks and enters those that exist. A part may start
// with a digit, as 4na does.
TEST_F(ParserTest, NamespacesAreCreatedAndReused) {
    ASSERT_RC(
        0u,
        Parse("typedef U8 a:b:c; typedef U16 a:b:d; typedef U8 PLOVA:4na:bin; const U8 a:k = 1;"));
    const Symbol *a = Find("a");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->type, uint32_t{tokNamespace});
    VTypedecl td;
    ASSERT_RC(0u, VSchemaResolveTypedecl(schema_, &td, "a:b:c"));
    EXPECT_EQ(td.type_id, 24u);
    ASSERT_RC(0u, VSchemaResolveTypedecl(schema_, &td, "a:b:d"));
    EXPECT_EQ(td.type_id, 25u);
    ASSERT_RC(0u, VSchemaResolveTypedecl(schema_, &td, "PLOVA:4na:bin"));
    EXPECT_EQ(td.type_id, 26u);
    // A namespace alone is not a type, and neither is an undeclared name inside one.
    EXPECT_NE(VSchemaResolveTypedecl(schema_, &td, "a:b"), 0u);
    EXPECT_NE(VSchemaResolveTypedecl(schema_, &td, "a:b:x"), 0u);
    // One namespace "a" with one "b" inside.
    uint32_t members = 0;
    // The two members are b, shared by a:b:c and a:b:d, and the constant k. A second b made for
    // a:b:d would raise the count to 3.
    for (const TreeNode *n = TreeFirst(&a->members); n != nullptr; n = TreeNodeNext(n)) ++members;
    EXPECT_EQ(members, 2u);
}

// The first statement in the child reads the parent's ns:a while declaring ns:b in the same
// namespace, so the lookup must reach the parent although the new name stays in the child.
TEST_F(ParserTest, ChildNamespacesStayInTheChild) {
    ASSERT_RC(0u, Parse("typedef U8 ns:a;"));
    VSchema *child;
    ASSERT_RC(0u, VSchemaMake(&child, schema_));
    ASSERT_RC(0u, ParseIn(child, "c", "typedef ns:a ns:b; typedef U8 ns:a;")) << Log();
    VTypedecl td;
    ASSERT_RC(0u, VSchemaResolveTypedecl(child, &td, "ns:b"));
    // The child goes on from its parent's ids: ns:a took 24 there, so ns:b is 25.
    EXPECT_EQ(td.type_id, 25u);
    ASSERT_RC(0u, VSchemaResolveTypedecl(child, &td, "ns:a"));
    // Declaring ns:a again with the same type adds nothing; the name still leads to the parent's
    // 24.
    EXPECT_EQ(td.type_id, 24u);
    // The parent does not see what its child declared.
    EXPECT_NE(VSchemaResolveTypedecl(schema_, &td, "ns:b"), 0u);
    // The clash is with a type the parent declared, which counts as much as one of the child's
    // own.
    EXPECT_RC(kExists, ParseIn(child, "c", "typedef U16 ns:a;"));
    VSchemaRelease(child);
    // Releasing the child must leave the parent's names intact.
    ASSERT_RC(0u, VSchemaResolveTypedecl(schema_, &td, "ns:a"));
}

TEST_F(ParserTest, AChildSeesNestedNamespacesItsParentSharesWithFunctions) {
    // A child copies its parent's function names into namespaces of its own,
    // which must not hide the parent's types of the same namespace.
    ASSERT_RC(0u, Parse("typedef U8 A:B:c; extern function U8 A:B:f#1 ( U8 x );"));
    VSchema *child;
    ASSERT_RC(0u, VSchemaMake(&child, schema_));
    // A:B:c is used once as a typedef's source and once as a column type, so both places must find
    // it beyond the child's own A:B.
    ASSERT_RC(0u, ParseIn(child, "c", "typedef A:B:c d; table t#1 { column A:B:c P = .P; }"))
        << Log();
    VTypedecl td;
    ASSERT_RC(0u, VSchemaResolveTypedecl(child, &td, "d"));
    EXPECT_EQ(td.type_id, 25u);
    // Looking further than the child's namespace must still fail for a name that neither schema
    // has.
    EXPECT_NE(ParseIn(child, "c", "typedef A:B:x e;"), 0u);
    VSchemaRelease(child);
}

TEST_F(ParserTest, Aliases) {
    ASSERT_RC(0u, Parse("alias U8 byte; alias byte octet; alias U8 byte;"));
    EXPECT_EQ(Datatype("byte"), Datatype("U8"));
    // An alias of an alias leads straight to the datatype, not to the alias between them.
    EXPECT_EQ(Datatype("octet"), Datatype("U8"));
    // Three statements but two records, because the repeated byte adds none.
    EXPECT_EQ(schema_->aliases.len, 2u);
}

// With two names, the first is the super format and the second the new one. A lone name that
// exists already is accepted and adds nothing, so four statements leave three formats.
TEST_F(ParserTest, Formats) {
    ASSERT_RC(0u, Parse("fmtdef f; fmtdef f g; fmtdef f; fmtdef g h;"));
    const Symbol *f = Find("f"), *g = Find("g"), *h = Find("h");
    ASSERT_TRUE(f && g && h);
    auto *ff = static_cast<const VSchemaFormat *>(f->obj);
    auto *gf = static_cast<const VSchemaFormat *>(g->obj);
    auto *hf = static_cast<const VSchemaFormat *>(h->obj);
    EXPECT_EQ(ff->id, 1u);
    EXPECT_EQ(ff->super, nullptr);
    EXPECT_EQ(gf->super, ff);
    EXPECT_EQ(hf->super, gf);
    EXPECT_EQ(schema_->formats.len, 3u);
}

// Members are flattened and repeats dropped: s keeps U8 and U16; t takes those two from s, adds
// I8[2] and skips its final U8, which makes three.
TEST_F(ParserTest, Typesets) {
    ASSERT_RC(0u, Parse("typeset s{U8,U16,U8}; typeset t{ s, I8[2], U8 }; typeset u{ s[4] };"));
    auto *s = static_cast<const VSchemaTypeset *>(Find("s")->obj);
    auto *t = static_cast<const VSchemaTypeset *>(Find("t")->obj);
    auto *u = static_cast<const VSchemaTypeset *>(Find("u")->obj);
    EXPECT_EQ(s->id, 0x40000000u);
    ASSERT_EQ(s->count, 2u);
    EXPECT_EQ(s->td[0].type_id, 9u);
    EXPECT_EQ(s->td[1].type_id, 10u);
    ASSERT_EQ(t->count, 3u);
    EXPECT_EQ(t->td[2].type_id, 13u);
    EXPECT_EQ(t->td[2].dim, 2u);
    // A dimension after a typeset's name is not applied.
    ASSERT_EQ(u->count, 2u);
    EXPECT_EQ(u->td[0].dim, 1u);
}

// The second X is accepted without an error, but its value is ignored.
TEST_F(ParserTest, ConstantsKeepTheFirstDefinition) {
    ASSERT_RC(0u, Parse("const U8 X = 1; const U8 X = 2; const I8 Y = -X;"));
    auto *x = static_cast<const VSchemaConst *>(Find("X")->obj);
    // The kind must be known before the cast below, since it tells which record the expression
    // really is.
    ASSERT_EQ(x->value->kind, uint32_t{eConstExpr});
    auto *c = reinterpret_cast<const VSchemaConstExpr *>(x->value);
    EXPECT_EQ(c->td.type_id, 12u);  // as written: U64
    uint64_t v;
    std::memcpy(&v, VSchemaConstData(c), 8);
    EXPECT_EQ(v, 1u);
    // The declared type U8 is kept on the constant itself, while its value expression keeps the
    // literal's U64. That is why 8 bytes are copied out above.
    EXPECT_EQ(x->td.type_id, 9u);
    EXPECT_EQ(schema_->constants.len, 2u);
    // The negation made its own constant; X's value is unchanged.
    std::memcpy(&v, VSchemaConstData(c), 8);
    EXPECT_EQ(v, 1u);
}

// A statement that fails takes its own name back, while those before it in the same text stay:
// good is still there after K fails.
TEST_F(ParserTest, FailedDeclarationsLeaveNoName) {
    EXPECT_RC(kUnexpected, Parse("typedef U8 good; const U8 K = ;"));
    EXPECT_EQ(Find("K"), nullptr);
    EXPECT_NE(Datatype("good"), nullptr);
    // 0x1FFFFFFFF needs 33 bits, one more than the uint32_t that holds a dimension.
    EXPECT_RC(RC(rcWEX, rcToken, rcConverting, rcRange, rcExcessive),
              Parse("typedef U8 bad[0x1FFFFFFFF];"));
    EXPECT_EQ(Find("bad"), nullptr);
    EXPECT_RC(kUnexpected, Parse("typeset ts{U8,"));
    EXPECT_EQ(Find("ts"), nullptr);
}

}  // namespace

namespace {

TEST_F(ParserTest, VersionStatementSetsTheCompatibilityForms) {
    struct {
        const char *text;
        uint32_t version, flags;
    } cases[] = {
        {"", 0x01000000, 0},
        {"version 1;", 0x01000000, 0},
        {"version 1.0;", 0x01000000, 0},
        {"version 0;", 0, 7},
        {"version 0.9;", 0x00090000, 7},
        {"version 2.1;", 0x02010000, 0},
        {"typedef U8 a;", 0x01000000, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        SchemaParser p;
        ASSERT_RC(
            0u, SchemaParserInit(&p, schema_, "v", c.text, std::strlen(c.text), nullptr, nullptr));
        // A failure here does not end the test, so the parser is still whacked below.
        EXPECT_EQ(SchemaParseStatements(&p), 0u);
        EXPECT_EQ(p.version, c.version);
        EXPECT_EQ(p.flags, c.flags);
        // The parser points at schema_, so it is finished before the schema is released.
        SchemaParserWhack(&p);
        VSchemaRelease(schema_);
        ASSERT_RC(0u, VSchemaMake(&schema_, root_));
    }
}

}  // namespace
