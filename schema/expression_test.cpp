/*
 * Checks constant expressions of the schema language from source text to finished bytes. The text
 * is wrapped in a const declaration and parsed into a fresh schema; the tests then look at the
 * parsed record itself, or have it evaluated as a named type and compare the resulting data as
 * hex. The tables pair each text with the return code, and for parse errors with the exact log
 * line as well. Parsed expressions are borrowed from the schema that holds them, while evaluated
 * constants belong to the test and are released by it.
 */
#include "schema/expression.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "schema/schema_test_util.h"
#include "testsupport/rc_expect.h"

namespace {

// Evaluation tells two refusals apart: a type that cannot take the value at all, and a type that
// fits but whose range the value exceeds.
constexpr RC kIncorrect = RC(rcWEX, rcExpression, rcEvaluating, rcType, rcIncorrect);
constexpr RC kViolated = RC(rcWEX, rcExpression, rcEvaluating, rcConstraint, rcViolated);
constexpr RC kUnexpected = RC(rcWEX, rcSchema, rcParsing, rcToken, rcUnexpected);

// Both helpers put the text under test into schema_, so a declaration a test adds itself has to be
// parsed after the ValueOf call it goes with.
class ExpressionTest : public SchemaTest {
protected:
    // The value of "const U8 X = text;" as written.
    const VSchemaExpr *ValueOf(const std::string &text) {
        // Starting from a new schema lets every call declare X again. It also ends the life of the
        // schema behind the pointer from the call before, so finish with one result before asking
        // for the next.
        VSchemaRelease(schema_);
        schema_ = nullptr;
        EXPECT_RC(0u, VSchemaMake(&schema_, root_));
        // Cleared so that Log() holds just the messages of the parse that follows.
        lib_.text.clear();
        if (Parse("const U8 X = " + text + ";") != 0) return nullptr;
        // No reference is added here; the constant X keeps the expression alive, and the caller
        // must not release it.
        return static_cast<const VSchemaConst *>(Find("X")->obj)->value;
    }
    // Evaluates text as the wanted type and gives the data in hex.
    RC Eval(const std::string &text, const char *wanted, std::string *hex,
            uint32_t *count = nullptr, uint32_t *type = nullptr) {
        // Emptied first, so a failing case compares equal to the empty hex in its table row.
        hex->clear();
        const VSchemaExpr *e = ValueOf(text);
        // A text that does not parse yields a plain 1, which matches none of the codes the tables
        // expect from evaluation.
        if (e == nullptr) return 1;
        VTypedecl td;
        // The wanted type is given as text and may carry a dimension, as in "U8[4]".
        EXPECT_RC(0u, VSchemaResolveTypedecl(schema_, &td, "%s", wanted));
        VSchemaExpr *v = nullptr;
        RC rc = VSchemaExprEvalConst(schema_, &td, e, &v);
        if (rc != 0) {
            // A failed evaluation must hand back no expression, so there is nothing to release on
            // this path.
            EXPECT_EQ(v, nullptr);
            return rc;
        }
        EXPECT_EQ(v->kind, uint32_t{eConstExpr});
        auto *c = reinterpret_cast<const VSchemaConstExpr *>(v);
        const VSchemaDatatype *dt = VSchemaFindDatatype(schema_, c->td.type_id);
        // A derived type holds several elements of its parent, so the dimensions are multiplied up
        // the chain until the intrinsic type at its top is reached. Two values of a type declared
        // as U8[4] give 2 * 4 * 8 / 8 = 8 bytes.
        uint64_t factor = 1;
        const VSchemaDatatype *top = dt;
        while (top->super != nullptr && top->super->domain != vtdNone) {
            factor *= top->dim;
            top = top->super;
        }
        // Sizes are in bits, hence the division: two U16 values are 2 * 1 * 16 / 8 = 4 bytes.
        size_t bytes = c->td.dim * factor * top->size / 8;
        // For 8-bit text the element count already is the byte count, so the dimensions of the
        // chain play no part.
        if (dt->domain == vtdUnicode && top->size == 8) bytes = c->td.dim;
        static const char digits[] = "0123456789abcdef";
        for (size_t i = 0; i < bytes; ++i) {
            // Bytes are written in memory order with the high digit first, so a U16 of 1 reads
            // "0100" on a little-endian machine.
            uint8_t b = VSchemaConstData(c)[i];
            *hex += digits[b >> 4];
            *hex += digits[b & 15];
        }
        // The optional results are written on success alone; after a failure the caller's values
        // stand as they were.
        if (count != nullptr) *count = c->td.dim;
        if (type != nullptr) *type = c->td.type_id;
        VSchemaExprRelease(v);
        return 0;
    }
};

// The type a literal gets depends on how it is written: unsigned integers get 12, a minus sign
// turns that into 16 and a second minus leaves it at 16, while a plus sign changes nothing. Text
// gets 23 when it is plain ASCII and 20 otherwise.
TEST_F(ExpressionTest, LiteralsGetIntrinsicTypes) {
    struct {
        const char *text;
        // Text counts are taken after escapes are decoded and in bytes: "a\tb" has 3, and the two
        // bytes c3 a9 count 2 although they form one character.
        uint32_t type, count;
    } cases[] = {
        {"5", 12, 1},         {"0x10", 12, 1},         {"017", 12, 1},   {"1.5", 18, 1},
        {"2.0e3", 18, 1},     {"true", 19, 1},         {"false", 19, 1}, {"'ACGT'", 23, 4},
        {"\"a\\tb\"", 23, 3}, {"'\\xc3\\xa9'", 20, 2}, {"-5", 16, 1},    {"--5", 16, 1},
        {"+7", 12, 1},        {"-1.5", 18, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        const VSchemaExpr *e = ValueOf(c.text);
        // The parser's log is printed here because a null result says nothing about the reason.
        ASSERT_NE(e, nullptr) << Log();
        ASSERT_EQ(e->kind, uint32_t{eConstExpr});
        auto *k = reinterpret_cast<const VSchemaConstExpr *>(e);
        EXPECT_EQ(k->td.type_id, c.type);
        EXPECT_EQ(k->td.dim, c.count);
    }
    int64_t v;
    // The value is copied out before the next ValueOf call replaces the schema that holds it.
    auto *neg = reinterpret_cast<const VSchemaConstExpr *>(ValueOf("-5"));
    std::memcpy(&v, VSchemaConstData(neg), 8);
    EXPECT_EQ(v, -5);
    auto *twice = reinterpret_cast<const VSchemaConstExpr *>(ValueOf("--5"));
    std::memcpy(&v, VSchemaConstData(twice), 8);
    // The two signs cancel in the value, although the type stays the signed one.
    EXPECT_EQ(v, 5);
}

TEST_F(ExpressionTest, ShapesOfRecords) {
    const VSchemaExpr *vec = ValueOf("[0,1,2,3]");
    ASSERT_NE(vec, nullptr);
    EXPECT_EQ(vec->kind, uint32_t{eVectorExpr});
    EXPECT_EQ(reinterpret_cast<const VSchemaVectorExpr *>(vec)->expr.len, 4u);
    const VSchemaExpr *cast = ValueOf("(U16)5");
    ASSERT_NE(cast, nullptr);
    ASSERT_EQ(cast->kind, uint32_t{eCastExpr});
    // A cast is a binary expression with the type on the left and the operand on the right.
    auto *b = reinterpret_cast<const VSchemaBinExpr *>(cast);
    ASSERT_EQ(b->left->kind, uint32_t{eTypeExpr});
    auto *t = reinterpret_cast<const VSchemaTypeExpr *>(b->left);
    EXPECT_EQ(t->fd.td.type_id, 10u);
    EXPECT_EQ(t->fd.td.dim, 1u);
    // An intrinsic type with a constant dimension is settled during parsing, so its declaration
    // can be read straight from the record.
    EXPECT_TRUE(t->resolved);
    VFormatdecl fd;
    EXPECT_RC(0u, VSchemaExprToFormatdecl(b->left, schema_, &fd));
    EXPECT_EQ(fd.td.type_id, 10u);
    VTypedecl td;
    // The right side is the constant 5, which names no type, so the conversion has to refuse it.
    EXPECT_RC(kIncorrect, VSchemaExprToTypedecl(b->right, schema_, &td));
    // A constant's name stands for its value.
    ASSERT_RC(0u, Parse("const U8 Y = X;"));
    EXPECT_EQ(static_cast<const VSchemaConst *>(Find("Y")->obj)->value, cast);
    // X and Y hold one reference each; the pointer from ValueOf adds none.
    EXPECT_EQ(cast->refcount.load(), 2);
}

// Pins both the code and the wording of each refusal, including the token at which the parser
// stopped.
TEST_F(ExpressionTest, ParseErrors) {
    // The token named in a message is the one current when the error was noticed, not always the
    // cause. Dimensions 0, -1 and 0x100000000 are read in full and then refused at ']', and
    // "-(U8)5" is refused at the closing ';' that the wrapper adds. The unterminated string
    // swallows that ';' into its own text. 18446744073709551616 is 2^64, one more than 64 bits can
    // hold.
    struct {
        const char *text;
        RC rc;
        const char *log;
    } cases[] = {
        {"-(U8)5", kUnexpected,
         "err: t.vschema:1: expected 'integer or floating point constant' but found ';'\n"},
        {"[1,[2] ]", kUnexpected, "err: t.vschema:1: expected 'scalar constant' but found ']'\n"},
        // "]]" is one token
        {"[1,[2]]", kUnexpected, "err: t.vschema:1: expected ']' but found ']]'\n"},
        {"[1,2", kUnexpected, "err: t.vschema:1: expected ']' but found ';'\n"},
        {"(U8 5", kUnexpected, "err: t.vschema:1: expected ')' but found '5'\n"},
        {"(x)5", kUnexpected, "err: t.vschema:1: expected 'datatype or typeset' but found 'x'\n"},
        {"-true", RC(rcWEX, rcSchema, rcParsing, rcType, rcIncorrect),
         "err: type incorrect while parsing schema within virtual database module - t.vschema:1\n"},
        {"-'a'", RC(rcWEX, rcSchema, rcParsing, rcType, rcIncorrect),
         "err: type incorrect while parsing schema within virtual database module - t.vschema:1\n"},
        {"'open", kUnexpected,
         "err: t.vschema:1: expected 'boolean, integer, float, string or symbolic constant' but "
         "found ''open;'\n"},
        {"18446744073709551616", RC(rcWEX, rcToken, rcConverting, rcRange, rcExcessive),
         "err: range excessive while converting token within virtual database module - "
         "t.vschema:1\n"},
        {"(U8[0])1", kUnexpected,
         "err: t.vschema:1: expected 'constant integer expression' but found ']'\n"},
        {"(U8[-1])1", kUnexpected,
         "err: t.vschema:1: expected 'constant integer expression' but found ']'\n"},
        {"(U8[*])1", kUnexpected,
         "err: t.vschema:1: expected 'boolean, integer, float, string or symbolic constant' but "
         "found '*'\n"},
        {"(U8[0x100000000])1", kUnexpected,
         "err: t.vschema:1: expected 'constant integer expression' but found ']'\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        // The first attempt, made as X, shows that no value comes back. The second, made as Z in
        // the same schema, gives the code and log to compare, and shows that a failed parse leaves
        // the parser usable.
        EXPECT_EQ(ValueOf(c.text), nullptr);
        lib_.text.clear();
        EXPECT_RC(c.rc, Parse(std::string("const U8 Z = ") + c.text + ";"));
        EXPECT_EQ(Log(), c.log);
    }
}

// A dimension may be a literal or the name of an integer constant, signed ones included while the
// value is positive; a cast is not accepted. 0xffffffff is the largest that passes, as ParseErrors
// shows 0x100000000 being refused.
TEST_F(ExpressionTest, TypeDimensions) {
    ASSERT_RC(0u, Parse("const U32 N = 3; const I8 M = 2;"));
    struct {
        const char *text;
        // Zero marks the row that must fail to parse.
        uint32_t dim;
    } cases[] = {{"(U8[4])1", 4},
                 {"(U8[N])1", 3},
                 {"(U8[M])1", 2},
                 {"(U8[(U8)1])1", 0},
                 {"(U8[0xffffffff])1", 0xffffffff}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        // The constants are named after their dimension, D4, D3 and so on, because the rows share
        // one schema and need names that differ. That also means two rows must not use the same
        // dimension.
        ASSERT_RC(c.dim == 0 ? kUnexpected : 0u,
                  Parse(std::string("const U8 D") + std::to_string(c.dim) + " = " + c.text + ";"));
        if (c.dim == 0) continue;
        auto *cast = reinterpret_cast<const VSchemaBinExpr *>(
            static_cast<const VSchemaConst *>(Find(("D" + std::to_string(c.dim)).c_str())->obj)
                ->value);
        EXPECT_EQ(reinterpret_cast<const VSchemaTypeExpr *>(cast->left)->fd.td.dim, c.dim);
    }
}

// Converts literals and vectors to a wanted type. A vector of plain numbers wants an element type
// of dimension 1, and its length becomes the count, so [0,1,2,3] works as U8 but not as U8[4].
TEST_F(ExpressionTest, Evaluation) {
    // Sign mismatches are type errors, so -1 as U32 is incorrect, while 300 as U8 violates the
    // range. F32 need not be exact: 16777219 is stored as 0x4b800002, which is 16777220, yet
    // 16777217 is refused. 2^63 is refused for I64 and F64 alike. Text is recoded: c3 a9 becomes
    // the single unit 00e9 in utf16 but keeps 2 units in utf8.
    struct {
        const char *text;
        const char *wanted;
        RC rc;
        const char *hex;
        uint32_t count;
    } cases[] = {
        {"[0,1,2,3]", "U8", 0, "00010203", 4},
        {"[0,1,2,3]", "U8[4]", kIncorrect, "", 0},
        {"[1,2]", "U16", 0, "01000200", 2},
        {"[1,0]", "U1", RC(rcWEX, rcExpression, rcEvaluating, rcType, rcUnexpected), "", 0},
        {"300", "U8", kViolated, "", 0},
        {"255", "U8", 0, "ff", 1},
        {"-1", "U32", kIncorrect, "", 0},
        {"-1", "I8", 0, "ff", 1},
        {"-129", "I8", kViolated, "", 0},
        {"1", "F32", 0, "0000803f", 1},
        {"1", "F64", 0, "000000000000f03f", 1},
        {"16777217", "F32", kViolated, "", 0},
        {"16777219", "F32", 0, "0200804b", 1},
        {"1.5", "I32", kIncorrect, "", 0},
        {"1.5", "F32", 0, "0000c03f", 1},
        {"1.0e300", "F32", kViolated, "", 0},
        {"true", "bool", 0, "01", 1},
        {"true", "U8", 0, "01", 1},
        {"1", "bool", kIncorrect, "", 0},
        {"9223372036854775808", "I64", kViolated, "", 0},
        {"9223372036854775808", "F64", kViolated, "", 0},
        {"'ACGT'", "utf32", 0, "41000000430000004700000054000000", 4},
        {"'ACGT'", "ascii", 0, "41434754", 4},
        {"'ACGT'", "utf16", 0, "4100430047005400", 4},
        {"'\\xc3\\xa9'", "ascii", kIncorrect, "", 0},
        {"'\\xc3\\xa9'", "utf16", 0, "e900", 1},
        {"'\\xc3\\xa9'", "utf8", 0, "c3a9", 2},
        {"'\\xc3\\xa9'", "utf32", 0, "e9000000", 1},
        {"'\\xff\\xfe'", "utf32", RC(rcWEX, rcExpression, rcEvaluating, rcData, rcCorrupt), "", 0},
        {"'AC'", "U8", kIncorrect, "", 0},
        {"5", "utf8", kIncorrect, "", 0},
        {"[1,'a']", "U8", kIncorrect, "", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.text) + " as " + c.wanted);
        std::string hex;
        uint32_t count = 0;
        EXPECT_RC(c.rc, Eval(c.text, c.wanted, &hex, &count)) << Log();
        EXPECT_EQ(hex, c.hex);
        // Eval does not write the count when it fails, so comparing it there would test nothing.
        if (c.rc == 0) {
            EXPECT_EQ(count, c.count);
        }
    }
}

// An evaluated constant can itself be evaluated again as another type, which regroups its
// elements.
TEST_F(ExpressionTest, DerivedTypesConvertThroughTheirChains) {
    const VSchemaExpr *e = ValueOf("[1,2,3,4,5,6,7,8]");
    ASSERT_NE(e, nullptr);
    // Parsed after ValueOf, which would otherwise discard the typedef along with the old schema.
    ASSERT_RC(0u, Parse("typedef U8 T[4];"));
    VTypedecl u8{9, 1};
    VSchemaExpr *bytes;
    ASSERT_RC(0u, VSchemaExprEvalConst(schema_, &u8, e, &bytes));
    VTypedecl t;
    ASSERT_RC(0u, VSchemaResolveTypedecl(schema_, &t, "T"));
    // Eight U8 elements are two values of T (U8[4]).
    VSchemaExpr *v;
    ASSERT_RC(0u, VSchemaExprEvalConst(schema_, &t, bytes, &v));
    EXPECT_EQ(reinterpret_cast<const VSchemaConstExpr *>(v)->td.dim, 2u);
    // The last escape is octal, so \10 is the byte 8.
    EXPECT_EQ(std::memcmp(VSchemaConstData(reinterpret_cast<const VSchemaConstExpr *>(v)),
                          "\1\2\3\4\5\6\7\10", 8),
              0);
    VSchemaExprRelease(v);
    // Three values of T would take twelve U8 elements and there are eight, so the fixed count is
    // refused.
    VTypedecl t3{t.type_id, 3};
    EXPECT_RC(kIncorrect, VSchemaExprEvalConst(schema_, &t3, bytes, &v));
    // Released by the test because evaluation made it; e belongs to the constant X and is left
    // alone.
    VSchemaExprRelease(bytes);
}

// Covers the shortcuts that evaluate straight into a C integer.
TEST_F(ExpressionTest, ScalarEvaluation) {
    // Starting at 7 makes a result that was not written stand out.
    uint32_t u32 = 7;
    uint64_t u64 = 7;
    EXPECT_RC(0u, VSchemaExprEvalU32(schema_, ValueOf("70000"), &u32));
    EXPECT_EQ(u32, 70000u);
    EXPECT_RC(0u, VSchemaExprEvalU64(schema_, ValueOf("0xFFFFFFFFFFFFFFFF"), &u64));
    EXPECT_EQ(u64, UINT64_MAX);
    EXPECT_RC(kIncorrect, VSchemaExprEvalU32(schema_, ValueOf("[1,2]"), &u32));
    // The 70000 from the first call is gone: a failed evaluation sets the result to zero.
    EXPECT_EQ(u32, 0u);
    // 2^32 is one above the largest U32, so the type fits and the range does not.
    EXPECT_RC(kViolated, VSchemaExprEvalU32(schema_, ValueOf("0x100000000"), &u32));
    // A count of 2 is unsupported even for a scalar expression; the next call shows that 1 is
    // accepted.
    EXPECT_RC(RC(rcWEX, rcExpression, rcEvaluating, rcType, rcUnsupported),
              VSchemaExprEvalU32Count(schema_, ValueOf("1"), 2, &u32));
    EXPECT_RC(0u, VSchemaExprEvalU32Count(schema_, ValueOf("1"), 1, &u32));
    EXPECT_EQ(u32, 1u);
    // Casts are not evaluated: a warning and a failure value.
    lib_.text.clear();
    EXPECT_RC(0xFFFFFFFFu, VSchemaExprEvalU32(schema_, ValueOf("(U8)1"), &u32));
    EXPECT_EQ(Log(), "warn: TDB: handle const cast expression\n");
}

TEST_F(ExpressionTest, Validation) {
    EXPECT_RC(RC(rcWEX, rcExpression, rcValidating, rcSelf, rcNull), VSchemaExprValidate(nullptr));
    // Validation accepts a cast inside a vector, even though evaluating a cast fails.
    EXPECT_RC(0u, VSchemaExprValidate(ValueOf("[1,(U8)2]")));
    EXPECT_RC(0u, VSchemaExprValidate(ValueOf("5")));
}

}  // namespace
