// The schema dumper: declaration lines in both forms, the chain order, kind
// filters, one object with exactly what it depends on, flushing, and
// dump -> parse -> dump round trips.
#include "schema/dumper.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "schema/schema_test_util.h"
#include "testsupport/rc_expect.h"

namespace {

// Flush callback that gathers a whole dump in the std::string passed as data. It appends rather
// than assigns because one dump may call it several times, and it returns 0 each time so the dump
// runs to its end.
RC Append(void *data, const char *bytes, size_t count) {
    static_cast<std::string *>(data)->append(bytes, count);
    return 0;
}

// Every declaration kind the statements read, with versions, aliases,
// parameter lists of every shape, productions, casts and vectors.
const char kEveryKind[] =
    "fmtdef F; fmtdef F G; typedef U8 T; alias T T2; typedef T W[4];"
    "typeset S { U8, W, U16 }; alias S S2;"
    "const U8[2] V = [1, 2]; const ascii C = 'a\tb'; const I32 N = -5; const F64 R = 1.5;"
    "const bool B = true; const U64 L = 12345678901;"
    "extern function U8 e#1.2 < U32 x * U8 y > (U8 a * U8 b, ...) = wex:e;"
    "extern function U8 opt#1 (* U8 a);"
    "extern function U8 va#1 < function f > (U8 a, ...);"
    "extern function <U32 K, type X> X g#2 (X a);"
    "extern function any h#1 (any a);"
    "extern function U8 nov (U8 a);"
    "validate function void v#1 (U8 a, U8 b);"
    "schema function U8 s#1 (U8 a) { U8 t = e(a); return t; }"
    "schema function U8 s2#1.1 (U8 a) { return (U8)a; }"
    "schema function U8 c#1 (U8 a) { return e<5, 6>(a) | h(a); }"
    "alias s2 s3;"
    "function __untyped u ();"
    "physical U8 p#1.0 { encode { return @; } decode { return @; } };"
    "physical __no_header U8 q#2 { decode { return (U8)@; } };"
    "table t#1.0.3 {}";

// Tables of every member kind with a parent, and databases with members and
// a parent.
const char kTablesAndDatabases[] =
    "typedef U8 T; fmtdef F;"
    "extern function U8 g#1 <U32 k> (U8 a);"
    "extern function U8 f#1 (U8 a);"
    "function __untyped is_t ();"
    "physical U8 enc#1 { decode { return @; } };"
    "table base#1 { column U8 A; U8 y = x; }"
    "table t#1.2 = base {"
    "  column U16 A { read = .A16; }"
    "  column U8 B = A; readonly column U8 C { read = A; }"
    "  default column U8 D { read = A | B; validate = A; limit = 5; }"
    "  column enc E;"
    "  physical column U8 .P = A; static U16 .A16 = B; physical enc .Q = A;"
    "  U8 prod = g<3>(A); trigger trg = f(A);"
    "  U8 x = 1;"
    "  __untyped = is_t();"
    "  column default limit = 10;"
    "}"
    "database d#1 { table t#1.2 T; }"
    "database e#1 = d { database d#1 D; table base#1 B; }";

class DumperTest : public SchemaTest {
protected:
    // Takes the schema explicitly so the tests can also dump the root, a child or a temporary
    // schema. The check is an EXPECT because a fatal gtest assertion needs a function returning
    // void; after a failed dump the caller still gets whatever text was flushed.
    static std::string Dump(const VSchema *s, uint32_t mode, const char *name = nullptr) {
        std::string out;
        EXPECT_RC(0, VSchemaDump(s, mode, name, Append, &out));
        return out;
    }
    std::string Dump(uint32_t mode, const char *name = nullptr) {
        return Dump(schema_, mode, name);
    }
    // The text parsed into a fresh schema under the root, dumped again.
    std::string Redump(const std::string &text, uint32_t mode) {
        // Made under root_ and not schema_, since the text declares the same names schema_ already
        // holds. Each declaration in the second dump therefore has to come from parsing the text,
        // with only the root's names to build on.
        VSchema *again = nullptr;
        EXPECT_RC(0, VSchemaMake(&again, root_));
        EXPECT_RC(0, ParseIn(again, "dump", text)) << Log() << text;
        std::string out = Dump(again, mode);
        // The text in out is a copy held by the string, so it outlives the schema it was written
        // from.
        VSchemaRelease(again);
        return out;
    }
};

// The expected text is a normal form, not the source spelling: T[1] comes out as T, f#2.0 as f#2
// while t#1.0.3 keeps its middle zero, S { P, U16 } lists U16 first, and a plain function is
// written as extern function. In the compact form a schema function has a semicolon after its
// closing brace and a physical has none.
TEST_F(DumperTest, DeclarationLines) {
    const struct {
        const char *text;
        uint32_t mode;
        const char *dump;
    } cases[] = {
        {"typedef U8 T; alias T T2;", sdmCompact, "version 1;typedef U8 T;alias T T2;"},
        {"typedef U8 T[1]; typedef U8 P[3];", sdmPrint,
         "version 1;\ntypedef U8 T;\ntypedef U8 P [ 3 ];\n"},
        {"typedef U8 P[3]; typeset S { P, U16 };", sdmCompact,
         "version 1;typedef U8 P[3];typeset S{U16,P};"},
        {"typedef U8 P[3]; typeset S { P, U16 };", sdmPrint,
         "version 1;\ntypedef U8 P [ 3 ];\ntypeset S { U16, P };\n"},
        {"const ascii C = 'a\tb';", sdmCompact, "version 1;const ascii C='a\\tb';"},
        // Bytes that are not printable ASCII as hexadecimal escapes.
        {"const utf8 U = '\xc3\xa9\r';", sdmCompact, "version 1;const utf8 U='\\xc3\\xa9\\r';"},
        {"const U8[2] V = [1, 2];", sdmCompact, "version 1;const U8[2] V=[1,2];"},
        {"const U8[2] V = [1, 2];", sdmPrint, "version 1;\nconst U8 [ 2 ] V = [ 1, 2 ];\n"},
        {"const I16 N = -3; const bool B = false;", sdmCompact,
         "version 1;const I16 N=-3;const bool B=false;"},
        {"extern function <U32 N, type T> T f#1 (T a);", sdmCompact,
         "version 1;extern function <U32 N,type T>T f#1(T a);"},
        {"extern function U8 f#1.2 (U8 a);", sdmPrint,
         "version 1;\nextern function U8 f #1.2 ( U8 a );\n"},
        {"extern function U8 f#2.0 ();", sdmPrint, "version 1;\nextern function U8 f #2 ();\n"},
        {"table t#1.0.3 {}", sdmPrint, "version 1;\ntable t #1.0.3\n{\n}\n"},
        {"extern function U8 f#1 (* U8 a, U8 b); extern function U8 g#1 (U8 a * U8 b, ...);",
         sdmCompact,
         "version 1;extern function U8 f#1(*U8 a,U8 b);extern function U8 g#1(U8 a*U8 b,...);"},
        {"extern function U8 f#1 < function x > ();", sdmPrint,
         "version 1;\nextern function U8 f #1 < function x > ();\n"},
        {"schema function U8 s#1 (U8 a) { return (U8)a; }", sdmCompact,
         "version 1;schema function U8 s#1(U8 a){return (U8)a;};"},
        {"schema function U8 s#1 (U8 a) { return (U8)a; }", sdmPrint,
         "version 1;\nschema function U8 s #1 ( U8 a )\n{ return ( U8 ) a; }\n;\n"},
        {"physical __no_header U8 q#2 { decode { return @; } };", sdmCompact,
         "version 1;physical __no_header U8 q#2{decode{return @;}}"},
        {"function __untyped u ();", sdmCompact, "version 1;extern function __untyped u();"},
    };
    // Each case gets its own schema because the cases reuse names such as P, S and f#1 with
    // different declarations.
    for (const auto &c : cases) {
        VSchema *s = nullptr;
        ASSERT_RC(0, VSchemaMake(&s, root_));
        ASSERT_RC(0, ParseIn(s, "t", c.text)) << c.text << Log();
        EXPECT_EQ(Dump(s, c.mode), c.dump) << c.text;
        VSchemaRelease(s);
    }
}

// Dumps are compared with dumps, never with the source, since writing normalizes the text. What
// must hold is that a dump is a fixed point: parsing it and dumping again in the same form gives
// the same bytes.
TEST_F(DumperTest, RoundTripsInBothForms) {
    ASSERT_RC(0, Parse(kEveryKind)) << Log();
    const std::string compact = Dump(sdmCompact);
    const std::string pretty = Dump(sdmPrint);
    // The source has no NULL in it, so finding one would mean the dumper wrote it in place of
    // something it had no text for.
    EXPECT_EQ(compact.find("NULL"), std::string::npos) << compact;
    EXPECT_EQ(Redump(compact, sdmCompact), compact);
    EXPECT_EQ(Redump(pretty, sdmPrint), pretty);
    // Either form reads back into the same schema.
    EXPECT_EQ(Redump(pretty, sdmCompact), compact);
}

// Harder to read back than plain declarations, because members refer to each other across the
// table: column A of t reads .A16, which is declared further down, and base uses an x that it does
// not declare and t supplies.
TEST_F(DumperTest, TablesAndDatabasesRoundTrip) {
    ASSERT_RC(0, Parse(kTablesAndDatabases)) << Log();
    const std::string compact = Dump(sdmCompact);
    const std::string pretty = Dump(sdmPrint);
    EXPECT_EQ(compact.find("NULL"), std::string::npos) << compact;
    EXPECT_EQ(Redump(compact, sdmCompact), compact);
    EXPECT_EQ(Redump(pretty, sdmPrint), pretty);
    EXPECT_EQ(Redump(pretty, sdmCompact), compact);
}

TEST_F(DumperTest, ATableOrDatabaseWithExactlyItsDependencies) {
    ASSERT_RC(0, Parse(kTablesAndDatabases)) << Log();
    const std::string all = Dump(sdmCompact);
    const std::string unused = "typedef U8 T;fmtdef F;";
    // Nothing refers to T or F, so no named dump below may contain them. The slicing that follows
    // is valid only if they stand directly after the header; "version 1;" is 10 bytes long, hence
    // the offset.
    ASSERT_EQ(all.compare(10, unused.size(), unused), 0) << all;
    // The header plus everything after the two unused declarations. They take 13 + 9 = 22 bytes,
    // so the rest starts at offset 32.
    const std::string used = "version 1;" + all.substr(10 + unused.size());
    // The text "database d#1" also occurs as a member inside e. find returns the first match,
    // which is the declaration of d because d is written before e, so each offset marks the end of
    // what the previous object needs.
    const size_t d_at = used.find("database d#1"), e_at = used.find("database e#1");
    ASSERT_NE(e_at, std::string::npos);
    EXPECT_EQ(Dump(sdmCompact, "t"), used.substr(0, d_at));
    EXPECT_EQ(Dump(sdmCompact, "d"), used.substr(0, e_at));
    EXPECT_EQ(Dump(sdmCompact, "e"), used);
    // Dependencies are followed one way only: t has base as its parent and e has it as a member,
    // yet naming base brings in neither.
    EXPECT_EQ(Dump(sdmCompact, "base"), "version 1;table base#1{column U8 A;U8 y=x;}");
}

// Tables t0 to t999 each have the one before as parent. Naming t999 must therefore mark them all,
// which makes its dump equal to the unfiltered one.
TEST_F(DumperTest, DeepChainsOfParentsAreMarked) {
    constexpr int kDepth = 1000;
    std::string text = "table t0#1 { column U8 c0; }";
    for (int i = 1; i < kDepth; ++i)
        text += "table t" + std::to_string(i) + "#1 = t" + std::to_string(i - 1) + " {}";
    ASSERT_RC(0, Parse(text));
    EXPECT_EQ(Dump(sdmCompact, ("t" + std::to_string(kDepth - 1)).c_str()), Dump(sdmCompact));
}

// The child's low is built on mid from schema_, so the parent's declarations have to come first
// for the text to parse from top to bottom. Dumping the root alone gives just the header: names
// such as U8, used here without a declaration, get no line.
TEST_F(DumperTest, TheChainIsWrittenFromTheRoot) {
    ASSERT_RC(0, Parse("typedef U8 mid;"));
    VSchema *child = nullptr;
    ASSERT_RC(0, VSchemaMake(&child, schema_));
    ASSERT_RC(0, ParseIn(child, "c", "typedef mid low; const low K = 1;"));
    EXPECT_EQ(Dump(child, sdmCompact), "version 1;typedef U8 mid;typedef mid low;const low K=1;");
    EXPECT_EQ(Dump(root_, sdmPrint), "version 1;\n");
    VSchemaRelease(child);
}

// A kind filter selects by kind alone and does not follow dependencies: the typeset S{T} is
// written without the typedef of T. The header is written even when nothing matches, as for
// databases here.
TEST_F(DumperTest, KindFilters) {
    ASSERT_RC(0, Parse("fmtdef F; typedef U8 T; typeset S { T }; const T K = 1;"
                       "extern function T f#1 (T a); physical T p#1 { decode { return @; } };"
                       "table t#1 {}"));
    const struct {
        uint32_t kind;
        const char *dump;
    } cases[] = {
        {sdmDatatypes, "version 1;typedef U8 T;"},
        {sdmTypesets, "version 1;typeset S{T};"},
        {sdmFormats, "version 1;fmtdef F;"},
        {sdmConstants, "version 1;const T K=1;"},
        {sdmFunctions, "version 1;extern function T f#1(T a);"},
        {sdmPhysicals, "version 1;physical T p#1{decode{return @;}}"},
        {sdmTables, "version 1;table t#1{}"},
        {sdmDatabases, "version 1;"},
    };
    // The shift binds tighter than the or, so sdmTables gives 7 << 8 | 1 = 0x701: kind 7 in bits 8
    // to 14 with the compact bit below.
    for (const auto &c : cases)
        EXPECT_EQ(Dump(sdmCompact | c.kind << sdmKindShift), c.dump) << c.kind;
}

// For s the marks spread from its signature to A and B, from the local x to format G and its
// parent F, and from the call to e#1, whose return type adds S. The alias s_alias comes along with
// its function, but e#2 stays out although it shares a name with e#1. Output is grouped by kind,
// so S precedes F even though F was declared first.
TEST_F(DumperTest, OneObjectWithExactlyItsDependencies) {
    ASSERT_RC(0, Parse("fmtdef F; fmtdef F G; fmtdef H;"
                       "typedef U8 A; typedef A B; typedef U16 unused;"
                       "typeset S { B, U32 }; typeset other { U8 };"
                       "const U8 K = 7; const U8 unused_k = 1;"
                       "extern function S e#1 (B a);"
                       "extern function U8 e#2 (U8 a);"
                       "extern function U8 lone#1 (unused a);"
                       "schema function B s#1 (A a) { G/B x = e#1(a); return x; }"
                       "alias s s_alias;"));
    const struct {
        const char *name;
        const char *dump;
    } cases[] = {
        {"s",
         "version 1;typedef U8 A;typedef A B;typeset S{U32,B};fmtdef F;fmtdef F G;"
         "extern function S e#1(B a);schema function B s#1(A a){G/B x=e#1(a);return x;};"
         "alias s s_alias;"},
        {"B", "version 1;typedef U8 A;typedef A B;"},
        {"K", "version 1;const U8 K=7;"},
        // Without a version: every version of the name.
        {"e",
         "version 1;typedef U8 A;typedef A B;typeset S{U32,B};extern function S e#1(B a);"
         "extern function U8 e#2(U8 a);"},
        {"e#2", "version 1;extern function U8 e#2(U8 a);"},
        {"nothing", "version 1;"},
    };
    for (const auto &c : cases) EXPECT_EQ(Dump(sdmCompact, c.name), c.dump) << c.name;
    // The marks of one dump do not leak into the next.
    EXPECT_EQ(Dump(sdmCompact, "K"), "version 1;const U8 K=7;");
}

TEST_F(DumperTest, DeepDependencyChainsAreMarkedWithoutRecursion) {
    // Each function calls the one before: deep enough to exhaust the stack
    // if marking recursed through calls.
    constexpr int kDepth = 60000;
    // The extern function has no body and so ends the chain. Every other function lies on the path
    // from the last one, which is why the named dump must equal the full dump.
    std::string text = "extern function U8 f0#1 (U8 a);";
    for (int i = 1; i < kDepth; ++i)
        text += "schema function U8 f" + std::to_string(i) + "#1 (U8 a) { return f" +
                std::to_string(i - 1) + "(a); }";
    ASSERT_RC(0, Parse(text));
    std::string out = Dump(sdmCompact, ("f" + std::to_string(kDepth - 1)).c_str());
    EXPECT_EQ(out, Dump(sdmCompact));
}

// Records each block a dump flushes, so that tests can check block sizes as well as the joined
// text.
struct Chunks {
    std::vector<size_t> sizes;
    std::string text;
    // Index of the flush call to refuse, counted from 0. The default is a count that is never
    // reached, so no call fails.
    size_t fail_at = SIZE_MAX;
};

RC Collect(void *data, const char *bytes, size_t count) {
    auto *c = static_cast<Chunks *>(data);
    // The number of blocks accepted so far is the index of the current call: with fail_at = 1 the
    // first block is kept and the second refused. A refused block is not recorded.
    if (c->sizes.size() == c->fail_at) return RC(rcFS, rcFile, rcWriting, rcStorage, rcExhausted);
    c->sizes.push_back(count);
    c->text.append(bytes, count);
    return 0;
}

TEST_F(DumperTest, OutputIsFlushedInBlocksAndAFailedFlushEndsTheDump) {
    std::string text;
    // Each compact line is 28 to 31 bytes, about 60,900 bytes in all, so the dump spans many
    // blocks.
    for (int i = 0; i < 2000; ++i) text += "typedef U8 name_of_a_type_" + std::to_string(i) + ";";
    ASSERT_RC(0, Parse(text));
    for (uint32_t mode : {sdmCompact, sdmPrint}) {
        Chunks c;
        ASSERT_RC(0, VSchemaDump(schema_, mode, nullptr, Collect, &c));
        ASSERT_GT(c.sizes.size(), 2u);
        // Flushed once half the buffer is held, where a line or a format's
        // text ends.
        for (size_t i = 0; i + 1 < c.sizes.size(); ++i) {
            EXPECT_GE(c.sizes[i], 2048u);
            // The longest line here is 32 bytes, newline included. A block that passes the mark
            // only with its last line holds at most 2047 + 32 = 2079 bytes, well inside the bound.
            EXPECT_LT(c.sizes[i], 2048u + 64);
        }
        // Joining the blocks must give the same text, so no byte is lost or repeated where one
        // block ends and the next begins.
        EXPECT_EQ(c.text, Dump(mode));
    }
    // The callback's own error code must come back from VSchemaDump unchanged, with only the first
    // block delivered.
    Chunks failing;
    failing.fail_at = 1;
    EXPECT_RC(RC(rcFS, rcFile, rcWriting, rcStorage, rcExhausted),
              VSchemaDump(schema_, sdmCompact, nullptr, Collect, &failing));
    EXPECT_EQ(failing.sizes.size(), 1u);
}

TEST_F(DumperTest, AWriteThatFindsTheBufferFullFlushesItWhole) {
    const std::string name(5000, 'n');
    ASSERT_RC(0, Parse("typedef U8 " + name + ";"));
    Chunks c;
    ASSERT_RC(0, VSchemaDump(schema_, sdmCompact, nullptr, Collect, &c));
    // The text is 10 + 11 + 5000 + 1 = 5022 bytes. The name overruns the 4096-byte buffer, so the
    // first block is cut inside it after 4075 letters, and the other 925 follow with the semicolon
    // as a block of 926.
    EXPECT_EQ(c.sizes, (std::vector<size_t>{4096, 5022 - 4096}));
    EXPECT_EQ(c.text, "version 1;typedef U8 " + name + ";");
}

TEST_F(DumperTest, TypedeclTextIntoABuffer) {
    ASSERT_RC(0, Parse("typedef U8 a:b:longname;"));
    VTypedecl td;
    ASSERT_RC(0, VSchemaResolveTypedecl(schema_, &td, "a:b:longname"));
    // A dimension of 0 is written as [*].
    td.dim = 0;
    char buf[32];
    ASSERT_RC(0, VSchemaDumpTypedecl(schema_, &td, buf, sizeof buf));
    EXPECT_STREQ(buf, "a:b:longname[*]");
    // The text must leave one byte beside its NUL.
    EXPECT_RC(RC(rcWEX, rcSchema, rcWriting, rcBuffer, rcInsufficient),
              VSchemaDumpTypedecl(schema_, &td, buf, 16));
    // The earlier call left text in buf, so an empty string here shows that a failed call clears
    // the buffer instead of leaving old or partial text.
    EXPECT_STREQ(buf, "");
    // The text is 12 + 3 = 15 characters. With its NUL it takes 16 bytes, and with the spare byte
    // 17, the smallest size accepted.
    ASSERT_RC(0, VSchemaDumpTypedecl(schema_, &td, buf, 17));
}

// Each call has just one null argument that is not allowed, so the code returned tells which one
// was rejected: rcSelf for the schema, rcFunction for the callback. The null name in both is valid
// and means no name filter.
TEST_F(DumperTest, ArgumentsAreChecked) {
    std::string out;
    EXPECT_RC(RC(rcWEX, rcSchema, rcWriting, rcSelf, rcNull),
              VSchemaDump(nullptr, sdmCompact, nullptr, Append, &out));
    EXPECT_RC(RC(rcWEX, rcSchema, rcWriting, rcFunction, rcNull),
              VSchemaDump(schema_, sdmCompact, nullptr, nullptr, &out));
}

}  // namespace
