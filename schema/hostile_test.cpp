// Malformed and hostile schema texts: each gives an RC, never a crash, a
// hang or a read outside the text (run under the sanitizers).
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>

#include "schema/schema_test_util.h"

namespace {

constexpr RC kUnexpected = RC(rcWEX, rcSchema, rcParsing, rcToken, rcUnexpected);
constexpr RC kTooDeep = RC(rcWEX, rcSchema, rcParsing, rcExpression, rcExcessive);

std::string Repeat(const std::string &s, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += s;
    return out;
}

using HostileTest = SchemaTest;

TEST_F(HostileTest, MalformedTexts) {
    struct {
        std::string text;
        RC rc;
    } cases[] = {
        {"const I64 X = " + Repeat("-", 100000) + "1;", kTooDeep},
        {"const U8 X = " + Repeat("+", 100000) + "1;", kTooDeep},
        {"const U8 X = " + Repeat("[ ", 100000) + "1;", kTooDeep},
        {"const U8 X = " + Repeat("(U8)", 100000) + "1;", kTooDeep},
        {"const U8 X = " + Repeat("(", 100000) + ";", kUnexpected},
        {"typedef U8 T[" + Repeat(" [", 50000) + "];", kTooDeep},
        {"const U8 X = " + Repeat("-", 150) + "1;", 0},
        {"typedef U8 " + Repeat("a:", 100) + "b;", RC(rcWEX, rcSchema, rcParsing, rcName, rcExcessive)},
        {"typedef U8 " + Repeat("a:", 60) + "b;", 0},
        {"const U8 X = 99999999999999999999999;", RC(rcWEX, rcToken, rcConverting, rcRange, rcExcessive)},
        {"const U8 X = 0x1FFFFFFFFFFFFFFFF;", RC(rcWEX, rcToken, rcConverting, rcRange, rcExcessive)},
        {"const F64 X = " + Repeat("9", 400) + ".5;", RC(rcWEX, rcToken, rcConverting, rcToken, rcExcessive)},
        {"typedef U8 T[4294967296];", RC(rcWEX, rcToken, rcConverting, rcRange, rcExcessive)},
        {"typedef U64 T[4294967295];", RC(rcWEX, rcSchema, rcParsing, rcType, rcExcessive)},
        {"typedef U8 T[4294967295]; typedef T T2[2];", RC(rcWEX, rcSchema, rcParsing, rcType, rcExcessive)},
        {"version 256.1;", RC(rcWEX, rcToken, rcConverting, rcRange, rcExcessive)},
        {"version", RC(rcWEX, rcToken, rcConverting, rcType, rcIncorrect)},
        {"/* open comment", kUnexpected},
        {"const ascii X = 'open string;", kUnexpected},
        {"const ascii X = \"open \\\" escaped;", kUnexpected},
        {"typeset s {", kUnexpected},
        {"typeset s {U8,", kUnexpected},
        {"typedef", kUnexpected},
        {"typedef U8", kUnexpected},
        {"typedef U8 T[", kUnexpected},
        {"typedef U8 T[3", kUnexpected},
        {"alias", kUnexpected},
        {"fmtdef", kUnexpected},
        {"include", kUnexpected},
        {"include '", kUnexpected},
        {"const", kUnexpected},
        {"const U8 X =", kUnexpected},
        {std::string("typedef U8 A\0B;", 15), kUnexpected},
        {"typedef U8 \xff\xfe;", kUnexpected},
        {"typedef U8 a:;", kUnexpected},
        {"typedef U8 a:b; typedef U8 a:b:c;", RC(rcWEX, rcSchema, rcParsing, rcToken, rcUnexpected)},
        {"typedef U8 a:b; typedef U16 a;", RC(rcWEX, rcSchema, rcParsing, rcToken, rcUnexpected)},
        {"typedef U8 a:b; const U8 X = a;", RC(rcWEX, rcSchema, rcParsing, rcToken, rcIncomplete)},
        {"typedef U8 a:b; const U8 X = a:;", RC(rcWEX, rcSchema, rcParsing, rcToken, rcIncomplete)},
        {"typedef U8 a:b; typedef a:c T;", kUnexpected},
        {"typeset s {U8}; typedef s T;", kUnexpected},
        {"fmtdef f; typedef f T;", kUnexpected},
        {"const U8 X = 1; typedef X T;", kUnexpected},
        {"const U8 X = (X)1;", kUnexpected},
        {"const X Y = 1;", kUnexpected},
        {"const U8 X = [];", kUnexpected},
        {"typedef U8 T[-1];", RC(rcWEX, rcExpression, rcEvaluating, rcType, rcIncorrect)},
        {"typedef U8 T['a'];", RC(rcWEX, rcExpression, rcEvaluating, rcType, rcIncorrect)},
        {"typedef U8 T[1.5];", RC(rcWEX, rcExpression, rcEvaluating, rcType, rcIncorrect)},
        {"typedef U8 T[ [1,2] ];", RC(rcWEX, rcExpression, rcEvaluating, rcType, rcIncorrect)},
        {"typedef U8 T[(U8)1];", 0xFFFFFFFFu},
        {"typedef U8 T[0x100000000];", RC(rcWEX, rcToken, rcConverting, rcRange, rcExcessive)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text.substr(0, 60));
        VSchemaRelease(schema_);
        ASSERT_EQ(VSchemaMake(&schema_, root_), 0u);
        lib_.text.clear();
        EXPECT_EQ(Parse(c.text), c.rc) << Log();
        // A constant's type that is no type is returned without a message.
        const bool silent = c.text == "const" || c.text == "const X Y = 1;";
        if (c.rc != 0 && c.rc != 0xFFFFFFFFu && !silent) {
            EXPECT_NE(lib_.text, "");
        }
    }
}

TEST_F(HostileTest, LargeTypesetsNamedOften) {
    std::string text;
    for (int i = 0; i < 3000; ++i) text += "typedef U8 t" + std::to_string(i) + ";";
    text += "typeset big {";
    for (int i = 2999; i >= 0; --i) text += (i == 2999 ? " t" : ", t") + std::to_string(i);
    text += "}; typeset bigger {" + Repeat("big, ", 2000) + "big};";
    ASSERT_EQ(Parse(text), 0u) << Log();
    auto *ts = static_cast<const VSchemaTypeset *>(Find("bigger")->obj);
    ASSERT_EQ(ts->count, 3000u);
    for (uint32_t i = 1; i < ts->count; ++i) ASSERT_LT(ts->td[i - 1].type_id, ts->td[i].type_id);
}

TEST_F(HostileTest, RandomTokenSoup) {
    static const char *const pieces[] = {
        "typedef", "typeset", "fmtdef", "const", "alias", "include", "version", "U8", "U16", "I8", "ascii",
        "any", "T", "S", "F", "X", "a", ":", "[", "]", "(", ")", "{", "}", ",", ";", "=", "-", "+", "/",
        "*", "0", "1", "255", "0x7fffffff", "4294967295", "1.5", "'x'", "'\\xc3'", "true", "false", " ",
        "\n", "/*", "*/", "#", ".", "@", "<", ">", "'", "\"", "[*]", "table", "4na",
    };
    std::mt19937 rng(12345);
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        int n = static_cast<int>(rng() % 40);
        for (int i = 0; i < n; ++i) {
            text += pieces[rng() % (sizeof pieces / sizeof pieces[0])];
            if (rng() % 2) text += ' ';
        }
        VSchemaRelease(schema_);
        ASSERT_EQ(VSchemaMake(&schema_, root_), 0u);
        RC rc = Parse(text);
        // Whatever was declared resolves by id.
        for (uint32_t i = 0; i < schema_->datatypes.len; ++i) {
            const auto *dt = VSchemaFindDatatype(schema_, schema_->datatypes.start + i);
            ASSERT_NE(dt, nullptr) << text;
            ASSERT_NE(dt->name, nullptr) << text;
            ASSERT_EQ(dt->name->obj, dt) << text;
        }
        (void)rc;
    }
}

TEST_F(HostileTest, TruncatedPrefixes) {
    const std::string text =
        "version 1.0; typedef U8 ns:T[2], U; fmtdef f; fmtdef f g; typeset s { U8, ns:T, U16 }; "
        "const U32 N = 3; const I16 M = -3; const ascii A = 'x\\ty'; alias ns:T T2; typedef U8 V[N];";
    ASSERT_EQ(Parse(text), 0u) << Log();
    for (size_t len = 0; len < text.size(); ++len) {
        VSchemaRelease(schema_);
        ASSERT_EQ(VSchemaMake(&schema_, root_), 0u);
        // A copy of exactly len bytes, so a read past the end is caught.
        char *copy = static_cast<char *>(std::malloc(len + 1));
        std::memcpy(copy, text.data(), len);
        VSchemaParseText(schema_, "cut", copy, len);
        std::free(copy);
    }
}

}  // namespace
