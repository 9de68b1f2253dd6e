/*
 * Pins down how a schema numbers, names and finds its declarations. The fixture supplies root_,
 * the intrinsic schema, and schema_, a child of it; most tests parse a short text into schema_ and
 * then look the results up by id, by name or by type text. Ids are compared as exact numbers, so
 * they depend on the order of the built-in datatypes and of the declarations in each parsed text.
 * Failing calls are checked for their exact return code and, in several places, for what they
 * leave in their outputs. The last fixture enters tables by hand and tests the choice between
 * versions of one name.
 */
#include "schema/schema.h"

#include <gtest/gtest.h>

#include <string>

#include "schema/schema_test_util.h"
#include "testsupport/rc_expect.h"

namespace {

// Passes a format through without the compiler's format checks.
RC ResolveV(const VSchema *schema, VFormatdecl *fd, const char *format, ...) {
    va_list args;
    va_start(args, format);
    RC rc = VSchemaVResolve(schema, fd, format, args);
    va_end(args);
    return rc;
}

// A row's position in this array is the type id expected for it: "U8" is the tenth row and so has
// id 9, a number later tests use directly. A built-in type inserted in the middle shifts every id
// after it.
TEST_F(SchemaTest, IntrinsicDatatypes) {
    struct Row {
        const char *name;
        const char *super;
        uint32_t dim, domain, size;
        bool swaps;
    } rows[] = {
        {"any", nullptr, 1, 0, 1, false},    {"void", nullptr, 1, 0, 1, false},
        {"opaque", nullptr, 1, 0, 1, false}, {"B1", "opaque", 1, 2, 1, false},
        {"B8", "opaque", 8, 2, 8, false},    {"B16", "opaque", 16, 2, 16, true},
        {"B32", "opaque", 32, 2, 32, true},  {"B64", "opaque", 64, 2, 64, true},
        {"U1", "B1", 1, 2, 1, false},        {"U8", "B8", 1, 2, 8, false},
        {"U16", "B16", 1, 2, 16, true},      {"U32", "B32", 1, 2, 32, true},
        {"U64", "B64", 1, 2, 64, true},      {"I8", "B8", 1, 3, 8, false},
        {"I16", "B16", 1, 3, 16, true},      {"I32", "B32", 1, 3, 32, true},
        {"I64", "B64", 1, 3, 64, true},      {"F32", "B32", 1, 4, 32, true},
        {"F64", "B64", 1, 4, 64, true},      {"bool", "U8", 1, 1, 8, false},
        {"utf8", "B8", 1, 6, 8, false},      {"utf16", "B16", 1, 6, 16, true},
        {"utf32", "B32", 1, 6, 32, true},    {"ascii", "utf8", 1, 5, 8, false},
    };
    // The root has no parent to continue from, so its datatype ids start at 0, and 24 entries make
    // 23 the last one.
    ASSERT_EQ(root_->datatypes.start, 0u);
    ASSERT_EQ(root_->datatypes.len, 24u);
    for (uint32_t id = 0; id < 24; ++id) {
        const Row &r = rows[id];
        SCOPED_TRACE(r.name);
        const VSchemaDatatype *dt = VSchemaFindDatatype(schema_, id);
        ASSERT_NE(dt, nullptr);
        EXPECT_EQ(std::string(dt->name->name.addr, dt->name->name.size), r.name);
        // "void" is also a keyword: the datatype takes the keyword's symbol.
        EXPECT_EQ(dt->name->type, id == 1 ? uint32_t{kw_void} : uint32_t{symDatatype});
        EXPECT_EQ(dt->id, id);
        EXPECT_EQ(dt->dim, r.dim);
        EXPECT_EQ(dt->domain, r.domain);
        EXPECT_EQ(dt->size, r.size);
        // A swap function exists only for elements wider than one byte. B8 and U8 have none, so a
        // caller must test the pointer before calling it.
        EXPECT_EQ(dt->byte_swap != nullptr, r.swaps);
        if (r.super == nullptr)
            EXPECT_EQ(dt->super, nullptr);
        else
            EXPECT_EQ(dt->super, Datatype(r.super));
    }
    // The child has no datatypes of its own yet and still answers 23, because the question is
    // about the intrinsic schema at the end of the chain. A null schema gives 0, which is also the
    // id of "any".
    EXPECT_EQ(VSchemaLastIntrinsicTypeId(schema_), 23u);
    EXPECT_EQ(VSchemaLastIntrinsicTypeId(root_), 23u);
    EXPECT_EQ(VSchemaLastIntrinsicTypeId(nullptr), 0u);
}

// The count passed to a swap function is in elements, not bytes: the same 8 bytes are 4 of U16, 2
// of I32 or 1 of F64. The expected strings use octal escapes, so \10 is the byte 8.
TEST_F(SchemaTest, ByteSwapsReverseEachElement) {
    const uint8_t src[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    uint8_t dst[8];
    Datatype("U16")->byte_swap(dst, src, 4);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(dst), 8), std::string("\2\1\4\3\6\5\10\7", 8));
    Datatype("I32")->byte_swap(dst, src, 2);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(dst), 8), std::string("\4\3\2\1\10\7\6\5", 8));
    Datatype("F64")->byte_swap(dst, src, 1);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(dst), 8), std::string("\10\7\6\5\4\3\2\1", 8));
}

TEST_F(SchemaTest, Keywords) {
    const char *order[] = {
        "alias",   "column", "const",     "control",   "database",     "decode",
        "default", "encode", "extern",    "false",     "fmtdef",       "function",
        "include", "index",  "limit",     "physical",  "read",         "readonly",
        "return",  "schema", "static",    "table",     "trigger",      "template",
        "true",    "type",   "typedef",   "typeset",   "validate",     "version",
        "virtual", "void",   "writeonly", "__untyped", "__row_length", "__no_header"};
    // In kind order: "trigger" (106) follows "template" (105).
    std::swap(order[22], order[23]);
    // There are 36 keywords because the kinds run from 83 to 118. The index gives the kind:
    // "alias" at 0 is 83 and "__no_header" at 35 is 118.
    for (uint32_t i = 0; i < 36; ++i) {
        SCOPED_TRACE(order[i]);
        const Symbol *sym = Find(order[i]);
        ASSERT_NE(sym, nullptr);
        if (std::string(order[i]) == "void") {
            // the datatype "void" takes the keyword's symbol
            EXPECT_EQ(sym->type, 114u);
            // Skips the null object check below, which holds only for symbols that are nothing but
            // keywords.
            continue;
        }
        EXPECT_EQ(sym->type, 83u + i);
        EXPECT_EQ(sym->obj, nullptr);
    }
}

TEST_F(SchemaTest, ChildrenContinueTheIdSpaces) {
    struct {
        const Vector VSchema::*vec;
        uint32_t root;
    } spaces[] = {
        {&VSchema::formats, 1},           {&VSchema::datatypes, 24},
        {&VSchema::typesets, 0x40000000}, {&VSchema::indirect, 0x80000001},
        {&VSchema::constants, 0},         {&VSchema::functions, 0},
        {&VSchema::physicals, 0},         {&VSchema::tables, 0},
        {&VSchema::databases, 0},
    };
    // Nothing has been parsed into schema_ yet, so each start is the first id the root left free.
    // Formats begin at 1 because 0 in a VFormatdecl means no format.
    for (const auto &s : spaces) EXPECT_EQ((schema_->*s.vec).start, s.root);
    // One format, two datatypes, one typeset and one constant move the next starts from 1 to 2, 24
    // to 26, 0x40000000 to 0x40000001 and 0 to 1. No type parameter is declared, so the indirect
    // start stays put.
    ASSERT_RC(0u, Parse("fmtdef f; typedef U8 a, b; typeset s {U8}; const U8 c = 1;"));
    VSchema *grand;
    ASSERT_RC(0u, VSchemaMake(&grand, schema_));
    EXPECT_EQ(grand->formats.start, 2u);
    EXPECT_EQ(grand->datatypes.start, 26u);
    EXPECT_EQ(grand->typesets.start, 0x40000001u);
    EXPECT_EQ(grand->constants.start, 1u);
    EXPECT_EQ(grand->indirect.start, 0x80000001u);
    EXPECT_EQ(VSchemaLastIntrinsicTypeId(grand), 23u);
    // The grandchild sees the child's declarations by id and by name.
    EXPECT_EQ(VSchemaFindDatatype(grand, 25), Datatype("b"));
    ASSERT_RC(0u, ParseIn(grand, "g", "typedef b c2;"));
    EXPECT_EQ(VSchemaFindDatatype(grand, 26)->super, Datatype("b"));
    // The parent outlives its last owner reference while a child holds it.
    VSchemaRelease(schema_);
    EXPECT_EQ(VSchemaFindDatatype(grand, 25)->id, 25u);
    VSchemaRelease(grand);
    // The test has given up this reference, so the fixture must not be left with a pointer to
    // release again.
    schema_ = nullptr;
}

TEST_F(SchemaTest, ResolveTypes) {
    // These declarations fix the ids in the cases: fasta becomes format 1 and ts typeset
    // 0x40000000.
    ASSERT_RC(0u, Parse("fmtdef fasta; typeset ts { U8, U16 };"));
    struct {
        const char *text;
        RC rc;
        VFormatdecl fd;
    } cases[] = {
        {"U8", 0, {{9, 1}, 0}},
        {"U8[4]", 0, {{9, 4}, 0}},
        {"B1 [ 2 ]", 0, {{3, 2}, 0}},
        {"ascii", 0, {{23, 1}, 0}},
        {"fasta", 0, {{0, 0}, 1}},
        {"fasta/ascii", 0, {{23, 1}, 1}},
        {"ts", 0, {{0x40000000, 1}, 0}},
        {"U8 and more", 0, {{9, 1}, 0}},
        {"nothing", RC(rcWEX, rcSchema, rcParsing, rcToken, rcUnexpected), {}},
        {"U8[", RC(rcWEX, rcSchema, rcParsing, rcToken, rcUnexpected), {}},
        {"U8[99999999999]", RC(rcWEX, rcToken, rcConverting, rcRange, rcExcessive), {}},
        {"", RC(rcWEX, rcSchema, rcParsing, rcToken, rcUnexpected), {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        // Filled with sevens so that a failing case shows the call itself cleared the result: the
        // expected values there are zeros. It also proves that "fasta" alone sets the type to 0
        // and dimension to 0.
        VFormatdecl fd{{7, 7}, 7};
        EXPECT_RC(c.rc, VSchemaResolve(schema_, &fd, "%s", c.text));
        EXPECT_EQ(fd.td.type_id, c.fd.td.type_id);
        EXPECT_EQ(fd.td.dim, c.fd.td.dim);
        EXPECT_EQ(fd.fmt, c.fd.fmt);
    }
    VTypedecl td;
    // Each narrower call refuses what its result can't express or shouldn't hold: a typedecl has
    // no room for the format in "fasta/U8", and a datatype may not be the typeset "ts".
    EXPECT_RC(RC(rcWEX, rcSchema, rcResolving, rcType, rcIncorrect),
              VSchemaResolveTypedecl(schema_, &td, "fasta/U8"));
    EXPECT_RC(RC(rcWEX, rcSchema, rcResolving, rcType, rcIncorrect),
              VSchemaResolveDatatype(schema_, &td, "ts"));
    EXPECT_EQ(td.type_id, 0u);
    EXPECT_RC(0u, VSchemaResolveDatatype(schema_, &td, "U16"));
    EXPECT_EQ(td.type_id, 10u);
    EXPECT_RC(RC(rcWEX, rcSchema, rcResolving, rcParam, rcNull),
              VSchemaResolve(schema_, nullptr, "U8"));
    VFormatdecl fd;
    EXPECT_RC(RC(rcWEX, rcSchema, rcResolving, rcSelf, rcNull), VSchemaResolve(nullptr, &fd, "U8"));
    const char *empty = "";
    EXPECT_RC(RC(rcWEX, rcSchema, rcResolving, rcType, rcEmpty), ResolveV(schema_, &fd, empty));
}

// The limit is 255 characters: "U8" and 253 spaces pass, one more space fails. The extra character
// is only trailing blank, so the error comes from the length and the text is not quietly cut.
TEST_F(SchemaTest, ResolveTextLimit) {
    VFormatdecl fd;
    std::string ok = "U8" + std::string(253, ' ');
    EXPECT_RC(0u, VSchemaResolve(schema_, &fd, "%s", ok.c_str()));
    EXPECT_EQ(fd.td.type_id, 9u);
    std::string long_text = ok + " ";
    EXPECT_RC(RC(rcWEX, rcSchema, rcResolving, rcType, rcExcessive),
              VSchemaResolve(schema_, &fd, "%s", long_text.c_str()));
}

TEST_F(SchemaTest, FindNamedObjects) {
    ASSERT_RC(0u, Parse("typedef U8 a:b:T; const U32 N = 3; fmtdef f; typeset s {U8};"));
    uint32_t kind;
    const VSchemaOverloads *names;
    // The first datatype declared in schema_ gets id 24, right after the built-in ones.
    EXPECT_EQ(VSchemaFind(schema_, &names, &kind, "a:b:T", "find", false),
              VSchemaFindDatatype(schema_, 24));
    EXPECT_EQ(kind, uint32_t{symDatatype});
    const void *c = VSchemaFind(schema_, &names, &kind, "N;", "find", false);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(kind, uint32_t{symConst});
    EXPECT_EQ(static_cast<const VSchemaConst *>(c)->td.type_id, 11u);
    EXPECT_NE(VSchemaFind(schema_, &names, &kind, "f", "find", false), nullptr);
    EXPECT_EQ(kind, uint32_t{symFormat});
    // A single ";" may end the name but other text may not follow it. This is stricter than
    // VSchemaResolve, which accepts "U8 and more".
    EXPECT_EQ(VSchemaFind(schema_, &names, &kind, "N x", "find", false), nullptr);
    EXPECT_EQ(VSchemaFind(schema_, &names, &kind, "missing", "find", false), nullptr);
    // The kind was symFormat after the last hit, so 0 here shows that a failed lookup resets it.
    EXPECT_EQ(kind, 0u);
}

TEST_F(SchemaTest, ParseTextArguments) {
    // Null text is accepted only together with a length of 0; with 1 byte claimed it is an error.
    EXPECT_RC(0u, VSchemaParseText(schema_, nullptr, nullptr, 0));
    EXPECT_RC(RC(rcWEX, rcSchema, rcParsing, rcParam, rcNull),
              VSchemaParseText(schema_, nullptr, nullptr, 1));
    EXPECT_RC(RC(rcWEX, rcSchema, rcParsing, rcSelf, rcNull),
              VSchemaParseText(nullptr, nullptr, "x", 1));
    // A missing source name is "<unnamed>" in messages.
    EXPECT_NE(ParseIn(schema_, "", "typedef"), 0u);
    EXPECT_EQ(Log(), "err: <unnamed>:1: expected 'type name' but found ''\n");
}

}  // namespace

namespace {

// Tables of one name entered by hand, as the table statement will.
class FindVersionTest : public SchemaTest {
protected:
    void SetUp() override {
        SchemaTest::SetUp();
        // A version is packed with the major number in the top byte and the minor in the next:
        // 0x01020003 is 1.2.3 and 0x02000000 is 2.0.0. The two tables are entered in ascending
        // major order, as VSchemaOverloads requires.
        tables_[1].version = 0x01020003;
        tables_[2].version = 0x02000000;
        EnterOverloads("tbl", symTable, &VSchema::table_names, {&tables_[1], &tables_[2]});
    }
    // Element 0 is never entered, so an index here equals the major version of its table.
    VSchemaTable tables_[3];
};

// Parts left out of a version match anything, so "#1" and "#1.2" both find 1.2.3, while "#1.3"
// asks for a later minor than 2 and finds nothing. A bare name picks the newest table, but only
// when dflt is true.
TEST_F(FindVersionTest, VersionsAndTheNewest) {
    struct {
        const char *text;
        bool dflt;
        int table;  // -1: none
    } cases[] = {
        {"tbl#1", false, 1},    {"tbl#1.2", false, 1}, {"tbl#1.2.3", false, 1},
        {"tbl#1.3", false, -1}, {"tbl#2", false, 2},   {"tbl#3", false, -1},
        {"tbl", true, 2},       {"tbl", false, -1},    {"tbl#2;", false, 2},
        {"tbl#2 x", false, -1}, {"tbl#", false, -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        const VSchemaOverloads *names;
        uint32_t kind;
        const void *found = VSchemaFind(schema_, &names, &kind, c.text, "find", c.dflt);
        EXPECT_EQ(found, c.table < 0 ? nullptr : &tables_[c.table]);
    }
    // A child starts with a copy of the name, so it finds the same tables.
    VSchema *child;
    ASSERT_RC(0u, VSchemaMake(&child, schema_));
    ASSERT_EQ(child->table_names.len, 1u);
    const VSchemaOverloads *names;
    uint32_t kind;
    EXPECT_EQ(VSchemaFind(child, &names, &kind, "tbl#1", "find", false), &tables_[1]);
    EXPECT_EQ(kind, uint32_t{symTable});
    // The child's name record is its own, though the table found through it is the same object as
    // in the parent.
    EXPECT_NE(names, VectorGet(&schema_->table_names, 0));
    EXPECT_EQ(names, VectorGet(&child->table_names, 0));
    VSchemaRelease(child);
}

}  // namespace
