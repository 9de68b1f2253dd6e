// Malformed and hostile schema texts: each gives an RC, never a crash, a
// hang or a read outside the text (run under the sanitizers).
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>

#include "schema/schema_test_util.h"
#include "testsupport/rc_expect.h"

namespace {

// Shared by the many rows below whose text breaks the grammar, ends too soon, or uses a name where
// its kind doesn't fit.
constexpr RC kUnexpected = RC(rcWEX, rcSchema, rcParsing, rcToken, rcUnexpected);
constexpr RC kTooDeep = RC(rcWEX, rcSchema, rcParsing, rcExpression, rcExcessive);

// Joins n copies of s; n of 0 gives an empty string. Callers add the head and tail of the
// statement themselves, as in Repeat("a:", 60) between "typedef U8 " and "b;".
std::string Repeat(const std::string &s, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += s;
    return out;
}

using HostileTest = SchemaTest;

// Runs each row against a fresh schema and compares the exact code. Rows expecting 0 sit beside
// the failing ones to pin both sides of a limit: 150 minus signs parse where 100000 are too deep,
// and 60 "a:" prefixes parse where 100 are excessive. Array sizes fail at two stages: 4294967296
// is refused when the token is converted, while 4294967295 converts and is refused by the schema
// parser when the element is U64. The row with an embedded NUL gives its length, 15, so that the
// text doesn't stop at that byte.
TEST_F(HostileTest, MalformedTexts) {
    struct {
        std::string text;
        // Zero means that the text must parse. 0xFFFFFFFF is compared like any other code, but the
        // message check at the end of the loop leaves it out.
        RC rc;
    } cases[] = {
        {"const I64 X = " + Repeat("-", 100000) + "1;", kTooDeep},
        {"const U8 X = " + Repeat("+", 100000) + "1;", kTooDeep},
        {"const U8 X = " + Repeat("[ ", 100000) + "1;", kTooDeep},
        {"const U8 X = " + Repeat("(U8)", 100000) + "1;", kTooDeep},
        {"const U8 X = " + Repeat("(", 100000) + ";", kUnexpected},
        {"typedef U8 T[" + Repeat(" [", 50000) + "];", kTooDeep},
        {"const U8 X = " + Repeat("-", 150) + "1;", 0},
        {"typedef U8 " + Repeat("a:", 100) + "b;",
         RC(rcWEX, rcSchema, rcParsing, rcName, rcExcessive)},
        {"typedef U8 " + Repeat("a:", 60) + "b;", 0},
        {"const U8 X = 99999999999999999999999;",
         RC(rcWEX, rcToken, rcConverting, rcRange, rcExcessive)},
        {"const U8 X = 0x1FFFFFFFFFFFFFFFF;",
         RC(rcWEX, rcToken, rcConverting, rcRange, rcExcessive)},
        {"const F64 X = " + Repeat("9", 400) + ".5;",
         RC(rcWEX, rcToken, rcConverting, rcToken, rcExcessive)},
        {"typedef U8 T[4294967296];", RC(rcWEX, rcToken, rcConverting, rcRange, rcExcessive)},
        {"typedef U64 T[4294967295];", RC(rcWEX, rcSchema, rcParsing, rcRange, rcExcessive)},
        {"typedef U8 T[4294967295]; typedef T T2[2];",
         RC(rcWEX, rcSchema, rcParsing, rcRange, rcExcessive)},
        {"typedef U8 Z[0];", kUnexpected},
        {"typedef U8 T[(U32)3];", 0xFFFFFFFFu},
        {"const U8 X = (U8)5;", 0},
        // A plain function whose statement failed leaves no name of kind 0
        // (tokEnd) that could end a later text early.
        {"function U8 f#1(U8 a) bogus", kUnexpected},
        {"function U8 f#1(U8 a) bogus; function U8 f#1(U8 a) bogus", kUnexpected},
        {"table t#1 {} table t#1 = t#1 {} table t#1.1 = t {}", 0},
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
        {"typedef U8 a:b; typedef U8 a:b:c;",
         RC(rcWEX, rcSchema, rcParsing, rcToken, rcUnexpected)},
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
        // Cuts the label to 60 characters, since the "(U8)" row alone is over 400000 bytes long;
        // substr accepts rows shorter than that.
        SCOPED_TRACE(c.text.substr(0, 60));
        // Rows reuse names such as X and T, so each needs a schema without the declarations of the
        // row before. The remake is an ASSERT because nothing after it can run without a schema.
        VSchemaRelease(schema_);
        ASSERT_RC(0u, VSchemaMake(&schema_, root_));
        // Emptied for each row, or a message left by an earlier failure would satisfy the check
        // below for a row that logged nothing.
        lib_.text.clear();
        EXPECT_RC(c.rc, Parse(c.text)) << Log();
        // A constant's type that is no type is returned without a message.
        const bool silent = c.text == "const" || c.text == "const X Y = 1;";
        if (c.rc != 0 && c.rc != 0xFFFFFFFFu && !silent) {
            EXPECT_NE(lib_.text, "");
        }
    }
}

// Guards the merging of typesets against growth with the number of mentions: "bigger" names "big"
// 2001 times, which would be 6003000 entries if each mention were simply appended, yet it must end
// with the 3000 distinct types.
TEST_F(HostileTest, LargeTypesetsNamedOften) {
    std::string text;
    for (int i = 0; i < 3000; ++i) text += "typedef U8 t" + std::to_string(i) + ";";
    text += "typeset big {";
    // Lists the types from t2999 down to t0, the reverse of their declaration, so a result in
    // ascending order can't come from just keeping the order of the text. Only the first name goes
    // without a comma.
    for (int i = 2999; i >= 0; --i) text += (i == 2999 ? " t" : ", t") + std::to_string(i);
    text += "}; typeset bigger {" + Repeat("big, ", 2000) + "big};";
    ASSERT_RC(0u, Parse(text)) << Log();
    auto *ts = static_cast<const VSchemaTypeset *>(Find("bigger")->obj);
    ASSERT_EQ(ts->count, 3000u);
    // Strictly less, so this proves both that the ids are sorted and that none occurs twice. The
    // loop starts at 1 because each step looks back at td[i - 1].
    for (uint32_t i = 1; i < ts->count; ++i) ASSERT_LT(ts->td[i - 1].type_id, ts->td[i].type_id);
}

// Feeds 3000 random token sequences to the parser and checks the schema left behind instead of the
// code, since a sequence may happen to be valid.
TEST_F(HostileTest, RandomTokenSoup) {
    static const char *const pieces[] = {
        "typedef", "typeset", "fmtdef",     "const",      "alias", "include", "version", "U8",
        "U16",     "I8",      "ascii",      "any",        "T",     "S",       "F",       "X",
        "a",       ":",       "[",          "]",          "(",     ")",       "{",       "}",
        ",",       ";",       "=",          "-",          "+",     "/",       "*",       "0",
        "1",       "255",     "0x7fffffff", "4294967295", "1.5",   "'x'",     "'\\xc3'", "true",
        "false",   " ",       "\n",         "/*",         "*/",    "#",       ".",       "@",
        "<",       ">",       "'",          "\"",         "[*]",   "table",   "4na",
    };
    // The fixed seed makes each run produce the same texts, so a failing round can be repeated.
    // Adding a piece or another rng call changes the texts that follow.
    std::mt19937 rng(12345);
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        // Gives 0 to 39 pieces, so an empty text can come up too.
        int n = static_cast<int>(rng() % 40);
        for (int i = 0; i < n; ++i) {
            text += pieces[rng() % (sizeof pieces / sizeof pieces[0])];
            // Without the space neighbours fuse into other tokens: "1" and "255" become 1255, and
            // "/" followed by "*" opens a comment.
            if (rng() % 2) text += ' ';
        }
        VSchemaRelease(schema_);
        ASSERT_RC(0u, VSchemaMake(&schema_, root_));
        RC rc = Parse(text);
        // Whatever was declared resolves by id.
        for (uint32_t i = 0; i < schema_->datatypes.len; ++i) {
            // Ids are the position in the vector plus its start, so the loop index alone would not
            // be a valid id here.
            const auto *dt = VSchemaFindDatatype(schema_, schema_->datatypes.start + i);
            ASSERT_NE(dt, nullptr) << text;
            ASSERT_NE(dt->name, nullptr) << text;
            // The link must hold both ways: the type found by id has a name, and that name leads
            // back to the same object. A failed statement must not leave one half behind.
            ASSERT_EQ(dt->name->obj, dt) << text;
        }
        (void)rc;
    }
}

// Cuts a valid text at each length from 0 to one byte short of the whole. The codes are ignored
// because some cuts are complete texts themselves: the first 12 bytes are "version 1.0;".
TEST_F(HostileTest, TruncatedPrefixes) {
    const std::string text =
        "version 1.0; typedef U8 ns:T[2], U; fmtdef f; fmtdef f g; typeset s { U8, ns:T, U16 }; "
        "const U32 N = 3; const I16 M = -3; const ascii A = 'x\\ty'; alias ns:T T2; typedef U8 "
        "V[N];";
    // Shows first that the whole text is valid; otherwise an early error would keep the cuts from
    // reaching the later statements.
    ASSERT_RC(0u, Parse(text)) << Log();
    for (size_t len = 0; len < text.size(); ++len) {
        VSchemaRelease(schema_);
        ASSERT_RC(0u, VSchemaMake(&schema_, root_));
        // A copy of exactly len bytes, so a read past the end is caught.
        char *copy = static_cast<char *>(std::malloc(len + 1));
        std::memcpy(copy, text.data(), len);
        VSchemaParseText(schema_, "cut", copy, len);
        // Freed before the schema is released in the next round, so a schema that still read the
        // text while being released would be caught by the sanitizers.
        std::free(copy);
    }
}

}  // namespace

// A reader that fails after its first chunk: the text is not complete, so
// the parse must not end as if it were.
TEST_F(HostileTest, AFailedReadEndsTheParseWithItsCode) {
    // Tells the first call from later ones; the reader has no captures and gets this through its
    // data pointer.
    struct Feed {
        int calls = 0;
    } feed;
    auto reader = [](void *data, TokenText *self, size_t) -> RC {
        auto *f = static_cast<Feed *>(data);
        if (f->calls++ == 0) {
            // Static because self->str points at these bytes after the reader has returned. The
            // size leaves out the closing NUL, and the same number serves as the character count
            // because the text is ASCII. It ends before the second statement's ';'.
            static const char kText[] = "typedef U8 A; typedef U8 B";
            StringInit(&self->str, kText, sizeof kText - 1, sizeof kText - 1);
            return 0;
        }
        return RC(rcDB, rcMetadata, rcReading, rcData, rcCorrupt);
    };
    EXPECT_RC(RC(rcDB, rcMetadata, rcReading, rcData, rcCorrupt),
              VSchemaParseTextCallback(schema_, "cb", reader, &feed));
    // A was complete before the read failed and stays declared; B still lacked its ';' and must
    // not appear.
    EXPECT_NE(Find("A"), nullptr);
    EXPECT_EQ(Find("B"), nullptr);
}

// Table and database texts cut at every byte, and shuffled pieces of them.
TEST_F(HostileTest, TableAndDatabaseTexts) {
    const std::string text =
        "function __untyped u(); function U8 f#1(U8 a); physical U8 e#1 = { return f(@); }"
        "table a#1 { column U8 A; U8 p = f(x); physical U8 .m = A; column default limit = 4; }"
        "table b#1 = a { U8 x = 1; column e E; readonly column U8 R { read = p | .m; } __untyped = "
        "u(); }"
        "table c#1 = a, b#1 { default column U16 A { read = .m; validate = A; limit = 2; } trigger "
        "t = f(A); }"
        "database ed#1 {} database d#1 { table c#1 C; template database ed#1 D; } database d#2 = "
        "d#1 { table a A; }";
    // The uncut text has to parse, so that the cuts below fall inside statements the parser
    // accepts.
    ASSERT_RC(0u, Parse(text)) << Log();
    for (size_t len = 0; len < text.size(); ++len) {
        VSchemaRelease(schema_);
        ASSERT_RC(0u, VSchemaMake(&schema_, root_));
        std::string cut = text.substr(0, len);
        Parse(cut);
    }
    static const char *const pieces[] = {
        "table",  "database", "column", "default", "readonly", "extern",   "physical",
        "static", "trigger",  "limit",  "read",    "validate", "template", "__untyped",
        "a",      "b",        "a#1",    "b#1",     "A",        ".A",       ".m",
        "x",      "U8",       "U16",    "e",       "f",        "u",        "(",
        ")",      "{",        "}",      ",",       ";",        "=",        "|",
        "#",      "1",        "<",      ">",       "@",        ".",
    };
    std::mt19937 rng(4242);
    for (int round = 0; round < 3000; ++round) {
        // Starts with two valid tables, so that random pieces such as "a#1", "b", "A" and "x" can
        // refer to something declared.
        std::string soup = "table a#1 { column U8 A; U8 p = f(x); } table b#1 = a { U8 x = 1; } ";
        int n = static_cast<int>(rng() % 40);
        for (int i = 0; i < n; ++i) {
            soup += pieces[rng() % (sizeof pieces / sizeof pieces[0])];
            // A space follows each piece, unlike in RandomTokenSoup, so words stay whole and more
            // rounds get past the tokenizer.
            soup += ' ';
        }
        VSchemaRelease(schema_);
        ASSERT_RC(0u, VSchemaMake(&schema_, root_));
        // Declared in a separate parse that must succeed, so u, f and e exist however the soup
        // ends.
        ASSERT_RC(0u, Parse("function __untyped u(); function U8 f#1(U8 a); physical U8 e#1 = { "
                            "return f(@); }"));
        Parse(soup);
        for (uint32_t i = 0; i < schema_->tables.len; ++i) {
            auto *t = static_cast<const VSchemaTable *>(
                VectorGet(&schema_->tables, schema_->tables.start + i));
            // A slot may be empty; the checks below apply to the tables that are present.
            if (t == nullptr) continue;
            // A table's id must match its place in the vector, and each column it holds must carry
            // that same id as its context.
            ASSERT_EQ(t->id, schema_->tables.start + i) << soup;
            for (uint32_t j = 0; j < t->col.len; ++j)
                ASSERT_EQ(static_cast<const VSchemaColumn *>(VectorGet(&t->col, j))->cid_ctx, t->id)
                    << soup;
        }
    }
}

// A chain of inheritance grows every table's list of ancestors; past the
// limit the statement fails instead of slowing every later lookup.
TEST_F(HostileTest, DeepInheritanceIsBounded) {
    std::string text = "table t0#1 { U8 p0 = x; }";
    // t1024 has 1024 ancestors, the most a table may have.
    for (int i = 1; i <= 1024; ++i)
        text += "table t" + std::to_string(i) + "#1 = t" + std::to_string(i - 1) + " { U8 p" +
                std::to_string(i) + " = 1; }";
    ASSERT_RC(0, Parse(text)) << Log();
    // Drops earlier output, since the log is compared as a whole below: exactly one message is
    // expected.
    lib_.text.clear();
    // The parent t1024 already has 1024 ancestors, so this table would have 1025, from t0 to
    // t1024.
    EXPECT_RC(RC(rcWEX, rcSchema, rcParsing, rcTable, rcExcessive),
              Parse("table t1025#1 = t1024 {}"));
    EXPECT_EQ(
        Log(),
        "err: table excessive while parsing schema within virtual database module - t.vschema:1\n");
}
