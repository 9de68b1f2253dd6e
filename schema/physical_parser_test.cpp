/*
 * Parses schema text with physical declarations and checks the return code, the logged messages
 * and the records it leaves behind. Decl puts a fixed prologue in front of a test's text and
 * parses it; Phys then fetches a declaration by name and position, and At reads entries of its
 * vectors. One table walks through accepted and rejected statements; the later tests look at the
 * parts of a record, at versions that replace one another, and at schema arguments bound while an
 * encoding text is parsed.
 */
#include <gtest/gtest.h>

#include <string>

#include "schema/function_parser.h"
#include "schema/schema_test_util.h"
#include "testsupport/rc_expect.h"

namespace {

// Shared by the rejected statements of the first table, so the message text is what tells one
// failure from another.
constexpr RC kUnexpected = RC(rcWEX, rcSchema, rcParsing, rcToken, rcUnexpected);

// An extern function for the bodies to call.
class PhysicalTest : public SchemaTest {
protected:
    RC Decl(const std::string &text) {
        return Parse("function U8 f#1(U8 a); function __row_length rl();" + text);
    }
    // Takes i as a position counted from 0 and adds the vector's start itself. An unknown name, a
    // symbol of another kind and a position past the end all answer null, so a test can also use
    // it to show that a declaration is absent.
    const VSchemaPhysical *Phys(const char *name, uint32_t i = 0) const {
        const Symbol *sym = Find(name);
        if (sym == nullptr || sym->type != symPhysical) return nullptr;
        auto *o = static_cast<const VSchemaOverloads *>(sym->obj);
        return i < o->items.len
                   ? static_cast<const VSchemaPhysical *>(VectorGet(&o->items, o->items.start + i))
                   : nullptr;
    }
    template <typename T>
    static const T *At(const Vector &v, uint32_t i) {
        return static_cast<const T *>(VectorGet(&v, v.start + i));
    }
};

TEST_F(PhysicalTest, StatementsGiveTheirCodesAndMessages) {
    struct {
        const char *text;
        RC rc;
        const char *log;
    } cases[] = {
        {"physical __no_header U16 p#1{decode{return f#1(@);}}", 0, ""},
        {"physical column U8 p#1 = {return f#1(@);}", 0, ""},
        {"physical U8 p#1 {;decode{return @;};encode{return @;};}", 0, ""},
        {"physical __no_header U16 p#1{decode{return f#1(@);} encode{return @;}}", kUnexpected,
         "err: t.vschema:1: expected 'encode' but found 'encode'\n"},
        {"physical U8 p#1 {}", kUnexpected, "err: t.vschema:1: expected 'decode' but found '}'\n"},
        {"physical U8 p#1 {x}", kUnexpected,
         "err: t.vschema:1: expected 'decode or encode' but found 'x'\n"},
        {"physical __no_header U8 p#1 {x}", kUnexpected,
         "err: t.vschema:1: expected 'decode' but found 'x'\n"},
        {"physical U8 p#1 {encode{return @;} encode}", kUnexpected,
         "err: t.vschema:1: expected 'decode' but found 'encode'\n"},
        {"physical U8 p#1 {decode{return @;} encode{return @;} decode}", kUnexpected,
         "err: t.vschema:1: expected '}' but found 'decode'\n"},
        {"physical U8 p#1 {encode{return @;}}", kUnexpected,
         "err: t.vschema:1: expected 'decode' but found '}'\n"},
        {"physical U8 p {decode{return @;}}", kUnexpected,
         "err: t.vschema:1: expected '#' but found '{'\n"},
        {"physical U8 p#1.0.1 {decode{return @;}}", kUnexpected,
         "err: t.vschema:1: expected 'maj.min version' but found '1.0.1'\n"},
        {"physical x p#1 {decode{return @;}}", kUnexpected,
         "err: t.vschema:1: expected 'column typedecl' but found 'x'\n"},
        {"physical U8 U16#1 {decode{return @;}}", kUnexpected,
         "err: t.vschema:1: expected 'column typename' but found 'U16'\n"},
        {"physical U8 p#1 decode", kUnexpected,
         "err: t.vschema:1: expected '{' but found 'decode'\n"},
        {"physical U8 p#1 = {}", kUnexpected,
         "err: t.vschema:1: expected 'type declaration' but found '}'\n"},
        {"physical U8 p#1 = return @;", kUnexpected,
         "err: t.vschema:1: expected '{' but found 'return'\n"},
        {"physical __no_header U8 p#1 {__row_length = rl(); decode{return @;}}", 0, ""},
        {"physical __no_header U8 p#1 {__row_length = f(); decode{return @;}}", kUnexpected,
         "err: t.vschema:1: expected 'row length function expression' but found 'f'\n"},
        {"physical U8 p#1 {__row_length = rl(); decode{return @;}}", kUnexpected,
         "err: t.vschema:1: expected 'decode or encode' but found '__row_length'\n"},
        {"physical U8 p#1<U32 k, U32 k> = {return @;}", kUnexpected,
         "err: t.vschema:1: expected 'undefined identifier' but found 'k'\n"},
        // Undefined names in the bodies are left for the tables that use them.
        {"physical U8 p#1 = {return g;}", 0, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        // The cases reuse the name p, so the fixture is rebuilt for each one; otherwise a p
        // accepted earlier would still be found by the Phys check on a rejected case.
        TearDown();
        SetUp();
        lib_.text.clear();
        EXPECT_RC(c.rc, Decl(c.text));
        EXPECT_EQ(Log(), c.log);
        if (c.rc != 0) {
            // A rejected statement leaves no physical named p, even when a complete body came
            // before the error, as in 'encode{return @;} encode}'.
            EXPECT_EQ(Phys("p"), nullptr);
        }
    }
}

TEST_F(PhysicalTest, EncodingsKeepTheirParts) {
    // T and N are schema parameters, k and g factory parameters. The decode body uses k and the
    // encode body N, so both kinds must be visible inside the bodies.
    ASSERT_EQ(Decl("physical <type T, U32 N> T [N] p#1.2 <U32 k, * function g> {"
                   " decode { U8 x = f#1<k>(@); return x; } encode { return f#1<N>(@); } }"
                   "physical __no_header U16 q#2 { __row_length = rl(); decode { return @; } }"),
              0u)
        << Log();
    const VSchemaPhysical *p = Phys("p");
    ASSERT_NE(p, nullptr);
    // The major number takes the top byte and the minor the next one: 1.2 is 1 << 24 plus 2 << 16,
    // or 0x01020000.
    EXPECT_EQ(p->version, 0x01020000u);
    // p has an encode body, so it can be written; q below has none and gets read_only 1.
    EXPECT_EQ(p->read_only, 0);
    EXPECT_EQ(p->no_hdr, 0);
    EXPECT_EQ(p->td->kind, uint32_t{eTypeExpr});
    EXPECT_EQ(p->decode.script, 1);
    EXPECT_EQ(p->encode.script, 1);
    EXPECT_EQ(p->decode.prod.len, 1u);
    // The encode body shares the parameters that the decode record holds.
    ASSERT_EQ(p->decode.type.len, 1u);
    // These compare addresses: two equal copies of a parameter would fail.
    EXPECT_EQ(At<VSchemaIndirect>(p->encode.type, 0), At<VSchemaIndirect>(p->decode.type, 0));
    ASSERT_EQ(p->decode.schem.len, 1u);
    EXPECT_EQ(At<VSchemaParam>(p->encode.schem, 0), At<VSchemaParam>(p->decode.schem, 0));
    ASSERT_EQ(p->decode.fact.parms.len, 2u);
    // The star stands before g, so of the two parameters just k is mandatory.
    EXPECT_EQ(p->decode.fact.mandatory, 1u);
    EXPECT_EQ(p->encode.fact.mandatory, 1u);
    EXPECT_EQ(At<VSchemaParam>(p->encode.fact.parms, 1), At<VSchemaParam>(p->decode.fact.parms, 1));
    String k;
    StringInitCString(&k, "k");
    auto *dk = reinterpret_cast<const Symbol *>(TreeFind(&p->decode.fscope, &k, SymbolCompareKey));
    auto *ek = reinterpret_cast<const Symbol *>(TreeFind(&p->encode.fscope, &k, SymbolCompareKey));
    ASSERT_NE(dk, nullptr);
    ASSERT_NE(ek, nullptr);
    // Each body's scope has a symbol of its own for k, yet both symbols lead to the same
    // parameter.
    EXPECT_NE(dk, ek);
    EXPECT_EQ(dk->obj, ek->obj);
    // Each body has its own input; the written value has the column type.
    ASSERT_EQ(p->encode.func.parms.len, 1u);
    ASSERT_EQ(p->decode.func.parms.len, 1u);
    auto *in = At<VSchemaProduction>(p->encode.func.parms, 0);
    EXPECT_EQ(std::string(in->name->name.addr, in->name->name.size), "@");
    EXPECT_EQ(in->type, p->td);
    EXPECT_EQ(At<VSchemaProduction>(p->decode.func.parms, 0)->type, nullptr);

    const VSchemaPhysical *q = Phys("q");
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q->no_hdr, 1);
    EXPECT_EQ(q->read_only, 1);
    ASSERT_NE(q->row_length, nullptr);
    EXPECT_EQ(q->row_length->row_length, 1);
    EXPECT_EQ(schema_->physicals.len, 2u);
}

TEST_F(PhysicalTest, VersionsOfOneMajorReplaceEachOther) {
    // Version 1.0 arrives first and takes place 0, 2.0 follows at place 1. Then 1.3 replaces 1.0
    // in its place and keeps id 0, while 1.1 is older than 1.3 and changes nothing, though the
    // parse still succeeds. Two entries remain, ordered by major.
    ASSERT_EQ(Decl("physical U8 p#1.0 = {return @;} physical U8 p#2 = {return @;}"
                   "physical U16 p#1.3 = {return @;} physical U32 p#1.1 = {return @;}"),
              0u)
        << Log();
    ASSERT_NE(Phys("p", 1), nullptr);
    EXPECT_EQ(Phys("p", 0)->version, 0x01030000u);
    EXPECT_EQ(Phys("p", 0)->id, 0u);
    EXPECT_EQ(Phys("p", 1)->version, 0x02000000u);
    EXPECT_EQ(Phys("p", 2), nullptr);
}

TEST_F(PhysicalTest, EncodingTextsBindTheSchemaArguments) {
    // p wants one schema argument, q none and r two, so the cases below can supply the right
    // number, too few or too many.
    ASSERT_EQ(Decl("physical <type T> T p#1 = {return @;} physical U16 [2] q#1 = {return @;}"
                   "physical <type T, U32 N> T [N] r#1 = {return @;}"),
              0u)
        << Log();
    struct {
        const char *text;
        RC rc;
        const char *type;  // column type text, "" on failure
        const char *log;
    } cases[] = {
        {"<U8> p#1", 0, "U8", ""},
        {"<U32> p", 0, "U32", ""},
        {"q#1", 0, "U16[2]", ""},
        {"<U8, 4> r#1", 0, "U8[4]", ""},
        {"<U8, 4> r#1<1>", 0, "U8[4]", ""},
        {"p#1", RC(rcWEX, rcFunction, rcEvaluating, rcParam, rcInsufficient), "",
         "warn: param insufficient while evaluating function within virtual database module - "
         "schema parameter "
         "count mismatch - function: 'p'; expected 1, received 0\n"},
        {"<U8, U16> p#1", RC(rcWEX, rcFunction, rcEvaluating, rcParam, rcExcessive), "",
         "warn: param excessive while evaluating function within virtual database module - schema "
         "parameter count "
         "mismatch - function: 'p'; expected 1, received 2\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        lib_.text.clear();
        VTypedecl td;
        // Not initialised here, so the call must write it on failure too: the null check and the
        // release below both read it.
        VSchemaExpr *expr;
        EXPECT_RC(c.rc, VSchemaParsePhysicalEncoding(schema_, &td, &expr, c.text, "enc"));
        EXPECT_EQ(Log(), c.log);
        // Stays empty when the parse fails, which matches the empty type in the failing cases.
        char text[64] = "";
        if (c.rc == 0) {
            EXPECT_NE(expr, nullptr);
            EXPECT_RC(0u, VTypedeclToText(&td, schema_, text, sizeof text));
        } else {
            EXPECT_EQ(expr, nullptr);
        }
        EXPECT_STREQ(text, c.type);
        VSchemaExprRelease(expr);
        // Outside the call nothing stays bound.
        EXPECT_EQ(At<VSchemaIndirect>(Phys("p")->decode.type, 0)->binding, nullptr);
    }
}

}  // namespace
