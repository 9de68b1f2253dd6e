/*
 * Checks how schema text is pulled in from files and through a reader callback. The fixture writes
 * small files into a temporary directory, adds that directory to the schema's include path and
 * parses include statements naming them, then looks at the declared types, the list of included
 * files and the log. The last test needs no files: it hands the parser a text in pieces of several
 * sizes and expects the same declarations each time.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "schema/schema_test_util.h"
#include "testsupport/rc_expect.h"
#include "testsupport/temp_dir.h"

namespace {

// Packs the variadic arguments into the va_list that VSchemaVParseFile takes; the code is held in
// rc so that va_end runs before the return.
RC ParseFileV(VSchema *schema, const char *format, ...) {
    va_list args;
    va_start(args, format);
    RC rc = VSchemaVParseFile(schema, format, args);
    va_end(args);
    return rc;
}

class IncludeTest : public SchemaTest {
protected:
    // The stream is a temporary, so the file is flushed and closed by the end of the statement,
    // before a parse opens it. Binary mode keeps newlines as written.
    void Write(const std::string &name, const std::string &text) {
        std::ofstream(tree_ / name, std::ios::binary) << text;
    }
    // Copies the names into strings before releasing the list they were read from, and keeps the
    // list's order, which the tests compare.
    std::vector<std::string> Includes(const VSchema *s) {
        const NameList *list;
        std::vector<std::string> names;
        EXPECT_RC(0u, VSchemaListIncludes(s, &list));
        uint32_t count = 0;
        NameListCount(list, &count);
        for (uint32_t i = 0; i < count; ++i) {
            const char *name;
            NameListGet(list, i, &name);
            names.push_back(name);
        }
        NameListRelease(list);
        return names;
    }
    TestTempDir tree_;
};

TEST_F(IncludeTest, FilesAreFoundInTheIncludeDirectoriesAndReadOnce) {
    Write("a.vschema", "typedef U8 A;");
    Write("b.vschema", "include 'a.vschema';\ntypedef A B;");
    Write("empty.vschema", "");
    // The path goes in as an argument to "%s", so a percent sign in it is not read as a format.
    ASSERT_RC(0u, VSchemaAddIncludePath(schema_, "%s", tree_.path().c_str()));
    ASSERT_RC(0u, Parse("include 'b.vschema'; include 'a.vschema'; include 'empty.vschema';"))
        << Log();
    EXPECT_EQ(Datatype("B")->super, Datatype("A"));
    const std::string dir = tree_.path() + "/";
    // A file is listed before those it includes: b comes first, then a, which b pulled in. The
    // later direct include of a adds no second entry.
    EXPECT_EQ(Includes(schema_), (std::vector<std::string>{dir + "b.vschema", dir + "a.vschema",
                                                           dir + "empty.vschema"}));
    // Already included: skipped, but the statement still needs its ';'.
    EXPECT_RC(RC(rcWEX, rcSchema, rcParsing, rcToken, rcUnexpected), Parse("include 'a.vschema'"));
    // A child reads the parent's file again, through the parent's directories.
    VSchema *child;
    ASSERT_RC(0u, VSchemaMake(&child, schema_));
    EXPECT_RC(0u, ParseIn(child, "c", "include 'a.vschema';"));
    EXPECT_EQ(Includes(child), std::vector<std::string>{dir + "a.vschema"});
    EXPECT_EQ(Includes(schema_).size(), 3u);
    VSchemaRelease(child);
}

TEST_F(IncludeTest, Failures) {
    Write("bad.vschema", "\ntypedef nothing X;");
    Write("self.vschema", "typedef U8 S; include 'self.vschema';");
    ASSERT_RC(0u, VSchemaAddIncludePath(schema_, "%s", tree_.path().c_str()));
    // A file that includes itself succeeds, with the inner include skipped as already read.
    EXPECT_RC(0u, Parse("include 'self.vschema';"));
    EXPECT_NE(Datatype("S"), nullptr);
    lib_.text.clear();
    EXPECT_RC(RC(rcWEX, rcSchema, rcParsing, rcToken, rcUnexpected),
              Parse("include 'bad.vschema';"));
    EXPECT_EQ(Log(), "err: " + tree_.path() +
                         "/bad.vschema:2: expected 'type name' but found 'nothing'\n" +
                         "err: token unexpected while parsing schema within virtual database "
                         "module - t.vschema:1\n");
    lib_.text.clear();
    RC missing = Parse("include 'no-such.vschema';");
    EXPECT_EQ(GetRCState(missing), uint32_t{rcNotFound});
    EXPECT_RC(RC(rcWEX, rcSchema, rcOpening, rcPath, rcEmpty), ParseFileV(schema_, ""));
    EXPECT_RC(RC(rcWEX, rcSchema, rcOpening, rcSelf, rcNull), VSchemaParseFile(nullptr, "x"));
    const NameList *list;
    EXPECT_RC(RC(rcWEX, rcSchema, rcListing, rcSelf, rcNull), VSchemaListIncludes(nullptr, &list));
    // The pointer was left unset above, so this shows that the failing call itself writes null to
    // it.
    EXPECT_EQ(list, nullptr);
}

TEST_F(IncludeTest, IncludeChainsAreBounded) {
    // Each file includes the next: distinct files, so only the depth stops it.
    for (int i = 0; i < 40; ++i)
        Write("f" + std::to_string(i) + ".vschema",
              "include 'f" + std::to_string(i + 1) + ".vschema';");
    Write("f40.vschema", "typedef U8 Deep;");
    ASSERT_RC(0u, VSchemaAddIncludePath(schema_, "%s", tree_.path().c_str()));
    EXPECT_RC(RC(rcWEX, rcSchema, rcOpening, rcPath, rcExcessive), Parse("include 'f0.vschema';"));
    // f40 is the only file that declares Deep, so its absence shows that the chain stopped before
    // the end.
    EXPECT_EQ(Datatype("Deep"), nullptr);
}

// Delivers the text a few bytes per call.
struct Chunks {
    std::string text;
    size_t at = 0;
    size_t step;
    // Backs self->str between calls, so it must outlive the parse.
    std::string buffer;
};

// Builds the next window from the last keep bytes of the current one plus up to step new bytes.
// With step 3, "ver" and a keep of 3 gives "versio". The kept bytes are copied out first because
// self->str may point into the buffer being replaced. At the end of the text substr gives an empty
// string, so nothing new is added.
RC ReadChunk(void *data, TokenText *self, size_t keep) {
    auto *c = static_cast<Chunks *>(data);
    std::string kept =
        keep <= self->str.size ? std::string(self->str.addr + self->str.size - keep, keep) : "";
    std::string more = c->text.substr(c->at, c->step);
    c->at += more.size();
    c->buffer = kept + more;
    StringInit(&self->str, c->buffer.data(), static_cast<uint32_t>(c->buffer.size()),
               Utf8Count(c->buffer.data(), c->buffer.size()));
    return 0;
}

// A step of 1 splits every longer token across calls, while 64 delivers the 84 bytes in two.
TEST_F(IncludeTest, TextThroughAReader) {
    for (size_t step : {1u, 2u, 3u, 7u, 64u}) {
        SCOPED_TRACE(step);
        VSchemaRelease(schema_);
        ASSERT_RC(0u, VSchemaMake(&schema_, root_));
        Chunks c{
            "version 1; typedef U8 ns:alpha[3]; const U32 N = 0x10; typeset ts { ns:alpha, U16 };",
            0,
            step,
            {}};
        ASSERT_RC(0u, VSchemaParseTextCallback(schema_, "cb", ReadChunk, &c)) << Log();
        VTypedecl td;
        ASSERT_RC(0u, VSchemaResolveTypedecl(schema_, &td, "ns:alpha"));
        EXPECT_EQ(VSchemaFindDatatype(schema_, td.type_id)->dim, 3u);
        ASSERT_RC(0u, VSchemaResolveTypedecl(schema_, &td, "ts"));
    }
    // The missing name must be refused before any read, as ReadChunk would dereference its null
    // data.
    EXPECT_RC(RC(rcWEX, rcSchema, rcParsing, rcName, rcNull),
              VSchemaParseTextCallback(schema_, nullptr, ReadChunk, nullptr));
}

}  // namespace
