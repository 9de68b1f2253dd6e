/*
 * Runs the expression readers on short texts and checks the tree, return code or log that comes
 * out. The fixture enters two versions of a function f, so a text can call it before any function
 * statement has been parsed. Tests go through Read, which keeps the latest tree in expr_; the next
 * Read or TearDown releases it, so pointers such as call and top hold only until then. The last
 * test also parses physical encodings and releases those results itself.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "schema/parser.h"
#include "schema/schema_test_util.h"
#include "testsupport/rc_expect.h"

namespace {

// Two versions of an extern function "f" entered by hand, as the function
// statement will; expressions are read straight from a parser.
class GeneralExprTest : public SchemaTest {
protected:
    // The base SetUp must run first, since the overloads are entered into the schema it prepares.
    // The major version sits in the top byte: f#1.0 finds 0x01000000, and 0x03000000 is major 3.
    void SetUp() override {
        SchemaTest::SetUp();
        funcs_[0].version = 0x01000000;
        funcs_[1].version = 0x03000000;
        EnterOverloads("f", symFunction, &VSchema::function_names, {&funcs_[0], &funcs_[1]});
    }
    // The expression goes before the base fixture is torn down, because its nodes point at
    // symbols. After a failed Read it may be null.
    void TearDown() override {
        VSchemaExprRelease(expr_);
        SchemaTest::TearDown();
    }
    // Parses one whole text with a fresh parser. Leftover text counts as failure: if the reader
    // succeeds but does not reach the end, the result is 1, a plain value not built with RC.
    // Resetting expr_ keeps a failed read from leaving a released pointer for TearDown, and
    // clearing lib_.text confines Log() to this read.
    RC Read(const std::string &text, SchemaExprReader reader = SchemaCondExpr, uint32_t flags = 0) {
        VSchemaExprRelease(expr_);
        expr_ = nullptr;
        lib_.text.clear();
        text_ = text;
        SchemaParser p;
        RC rc = SchemaParserInit(&p, schema_, "e", text_.data(), text_.size(), nullptr, nullptr);
        p.flags = flags;
        if (rc == 0) rc = SchemaNext(&p);
        if (rc == 0) rc = reader(&p, &expr_);
        if (rc == 0 && !SchemaIs(&p, tokEnd)) rc = 1;
        SchemaParserWhack(&p);
        return rc;
    }
    static std::string Name(const VSchemaExpr *e) {
        const Symbol *s = reinterpret_cast<const VSchemaSymExpr *>(e)->sym;
        return std::string(s->name.addr, s->name.size);
    }
    static const VSchemaExpr *At(const Vector &v, uint32_t i) {
        return static_cast<const VSchemaExpr *>(VectorGet(&v, v.start + i));
    }

    // Kept as members so that their addresses stay valid for the whole test; the tests compare
    // func with them to see which overload was chosen.
    VSchemaFunction funcs_[2] = {};
    VSchemaExpr *expr_ = nullptr;
    std::string text_;
};

// The tree is a | (b | c): left holds one alternative and right holds all the rest.
TEST_F(GeneralExprTest, AlternativesNestToTheRight) {
    ASSERT_RC(0u, Read("a | b | c")) << Log();
    ASSERT_EQ(expr_->kind, uint32_t{eCondExpr});
    auto *top = reinterpret_cast<const VSchemaBinExpr *>(expr_);
    EXPECT_EQ(Name(top->left), "a");
    ASSERT_EQ(top->right->kind, uint32_t{eCondExpr});
    auto *rest = reinterpret_cast<const VSchemaBinExpr *>(top->right);
    EXPECT_EQ(rest->left->kind, uint32_t{eFwdExpr});
    EXPECT_EQ(Name(rest->right), "c");
    // The names were new: each is now a forward symbol.
    EXPECT_EQ(Find("b")->type, uint32_t{symForward});
    // Parsing accepts undefined names as forward references; it is validation that rejects them.
    EXPECT_RC(RC(rcWEX, rcSchema, rcValidating, rcName, rcUndefined), VSchemaExprValidate(expr_));
}

TEST_F(GeneralExprTest, Calls) {
    ASSERT_RC(0u, Read("f(x)")) << Log();
    ASSERT_EQ(expr_->kind, uint32_t{eFuncExpr});
    auto *call = reinterpret_cast<const VSchemaFuncExpr *>(expr_);
    EXPECT_EQ(call->func, &funcs_[1]);
    EXPECT_FALSE(call->version_requested);
    ASSERT_EQ(call->pfunc.len, 1u);

    ASSERT_RC(0u, Read("f#1.0(x)"));
    EXPECT_EQ(reinterpret_cast<const VSchemaFuncExpr *>(expr_)->func, &funcs_[0]);
    // No declaration of major 2: the call keeps none.
    ASSERT_RC(0u, Read("f#2(x)"));
    EXPECT_EQ(reinterpret_cast<const VSchemaFuncExpr *>(expr_)->func, nullptr);
    EXPECT_TRUE(reinterpret_cast<const VSchemaFuncExpr *>(expr_)->version_requested);

    // Covers the three argument lists at once: <U8, 4> fills schem, <5, f> fills pfact and the
    // parentheses fill pfunc. In the factory list a bare function name becomes an eFuncParamExpr,
    // not a call.
    ASSERT_RC(0u, Read("<U8, 4>f<5, f>(x, @y, (U16).m, y)")) << Log();
    call = reinterpret_cast<const VSchemaFuncExpr *>(expr_);
    ASSERT_EQ(call->schem.len, 2u);
    EXPECT_EQ(At(call->schem, 0)->kind, uint32_t{eTypeExpr});
    EXPECT_EQ(At(call->schem, 1)->kind, uint32_t{eConstExpr});
    ASSERT_EQ(call->pfact.len, 2u);
    EXPECT_EQ(At(call->pfact, 1)->kind, uint32_t{eFuncParamExpr});
    ASSERT_EQ(call->pfunc.len, 4u);
    EXPECT_TRUE(reinterpret_cast<const VSchemaSymExpr *>(At(call->pfunc, 1))->alt);
    EXPECT_EQ(At(call->pfunc, 2)->kind, uint32_t{eCastExpr});
    EXPECT_EQ(Name(reinterpret_cast<const VSchemaBinExpr *>(At(call->pfunc, 2))->right), ".m");
    // "@y" made y forward; the later y refers to the same symbol.
    EXPECT_EQ(reinterpret_cast<const VSchemaSymExpr *>(At(call->pfunc, 3))->sym,
              reinterpret_cast<const VSchemaSymExpr *>(At(call->pfunc, 1))->sym);
    EXPECT_FALSE(reinterpret_cast<const VSchemaSymExpr *>(At(call->pfunc, 3))->alt);
}

TEST_F(GeneralExprTest, OldTextsPassFactoryArgumentsInParentheses) {
    // The flag sends the leading constants 5 and -1 to pfact, which leaves x as the sole entry of
    // pfunc.
    ASSERT_RC(0u, Read("f(5, -1, x)", SchemaCondExpr, kCompatFactoryInParens)) << Log();
    auto *call = reinterpret_cast<const VSchemaFuncExpr *>(expr_);
    EXPECT_EQ(call->pfact.len, 2u);
    EXPECT_EQ(call->pfunc.len, 1u);
    // In current texts a constant is no call parameter.
    ASSERT_RC(RC(rcWEX, rcSchema, rcParsing, rcToken, rcUnexpected), Read("f(5, x)"));
}

TEST_F(GeneralExprTest, Errors) {
    struct {
        const char *text;
        SchemaExprReader reader;
        const char *log;
    } cases[] = {
        {"@", SchemaCondExpr,
         "err: e:1: expected 'production name, column name, function or cast expression' but found "
         "'@'\n"},
        {";", SchemaCondExpr,
         "err: e:1: expected 'production name, column name, function or cast expression' but found "
         "';'\n"},
        {"5", SchemaCallParam,
         "err: e:1: expected 'column or production name or cast operator' but found '5'\n"},
        {"<U8>U8(x)", SchemaCondExpr, "err: e:1: expected 'function' but found 'U8'\n"},
        {"f#1.0.1(x)", SchemaCondExpr, "err: e:1: expected 'maj.min version' but found '1.0.1'\n"},
        {"f(x", SchemaCondExpr, "err: e:1: expected ')' but found ''\n"},
        {"f x", SchemaCondExpr, "err: e:1: expected '(' but found 'x'\n"},
        {"<x>f()", SchemaCondExpr,
         "err: e:1: expected 'data type or unsigned int constant' but found 'x'\n"},
        {"p", SchemaPhysEncExpr, "err: e:1: expected 'physical encoding' but found 'p'\n"},
        {"U8", SchemaTypeOrUntypedExpr, ""},
        {"f", SchemaTypeOrUntypedExpr,
         "err: e:1: expected 'type or function expression' but found 'f'\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        RC rc = Read(c.text, c.reader);
        EXPECT_EQ(rc == 0, std::string(c.log).empty());
        EXPECT_EQ(Log(), c.log);
    }
}

TEST_F(GeneralExprTest, DeepAndLongTextsAreBounded) {
    // Each cast parses its operand one level deeper, so 5000 of them must hit the limit instead of
    // exhausting the stack.
    std::string casts;
    for (int i = 0; i < 5000; ++i) casts += "(U8)";
    EXPECT_RC(RC(rcWEX, rcSchema, rcParsing, rcExpression, rcExcessive), Read(casts + "x"));
    std::string alts = "a";
    // Because alternatives nest to the right, a long flat list is as deep as nested casts and is
    // bounded too.
    for (int i = 0; i < 5000; ++i) alts += "|a";
    EXPECT_RC(RC(rcWEX, rcSchema, rcParsing, rcExpression, rcExcessive), Read(alts));
    std::string call = "f(";
    for (int i = 0; i < 5000; ++i) call += "(U8)";
    EXPECT_RC(RC(rcWEX, rcSchema, rcParsing, rcExpression, rcExcessive), Read(call + "x)"));
    EXPECT_RC(0u, Read("a|a|a|a"));
}

TEST_F(GeneralExprTest, PhysicalEncodingsFromText) {
    VSchemaPhysical phys[2] = {};
    phys[0].version = 0x01000000;
    phys[1].version = 0x02000000;
    ASSERT_RC(0u, Read("U16[2]", [](SchemaParser *p, VSchemaExpr **e) {
                  return SchemaTypeExpr(p, e, false);
              }));
    // Borrowed from the fixture: another Read in this test would release the expression while
    // phys[1] still points to it.
    phys[1].td = expr_;
    EnterOverloads("enc", symPhysical, &VSchema::physical_names, {&phys[0], &phys[1]});
    VTypedecl td{};
    VSchemaExpr *e = nullptr;
    ASSERT_RC(0u, VSchemaParsePhysicalEncoding(schema_, &td, &e, "enc#2<5>", "meta")) << Log();
    EXPECT_EQ(reinterpret_cast<const VSchemaPhysEncExpr *>(e)->phys, &phys[1]);
    EXPECT_EQ(reinterpret_cast<const VSchemaPhysEncExpr *>(e)->pfact.len, 1u);
    EXPECT_EQ(td.type_id, 10u);
    EXPECT_EQ(td.dim, 2u);
    VSchemaExprRelease(e);
    ASSERT_RC(0u, VSchemaParsePhysicalEncoding(schema_, nullptr, &e, "enc", "meta"));
    EXPECT_EQ(reinterpret_cast<const VSchemaPhysEncExpr *>(e)->phys, &phys[1]);
    VSchemaExprRelease(e);
    // Unlike a function call, an encoding with no matching major version is an error.
    EXPECT_RC(RC(rcWEX, rcSchema, rcParsing, rcSchema, rcNotFound),
              VSchemaParsePhysicalEncoding(schema_, &td, &e, "enc#3", "meta"));
    // Before the call e still held a released pointer, so the failing call must have reset it.
    EXPECT_EQ(e, nullptr);
    EXPECT_RC(RC(rcWEX, rcSchema, rcParsing, rcToken, rcUnexpected),
              VSchemaParsePhysicalEncoding(schema_, &td, &e, "f", "meta"));
}

}  // namespace
