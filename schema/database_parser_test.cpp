/*
 * Tests how database declarations in schema text are parsed: the code and exact log of accepted
 * and rejected statements, the records built for members and parents, and what a later version
 * does to an earlier one. Each test starts from a schema that already holds t#1, t#2 and e#1,
 * parses more text into it, then reads the records back by name or through the library's find
 * functions. The expected logs fix wording and line numbers, so a changed parser message fails
 * here.
 */
#include <gtest/gtest.h>

#include <string>

#include "schema/schema_test_util.h"
#include "testsupport/rc_expect.h"

namespace {

constexpr RC kUnexpected = RC(rcWEX, rcSchema, rcParsing, rcToken, rcUnexpected);

class DatabaseTest : public SchemaTest {
protected:
    // The cases below rest on these names: a table in two majors, so that a versionless t has to
    // choose, and a database that members and parents can refer to.
    void SetUp() override {
        SchemaTest::SetUp();
        ASSERT_RC(0, Parse("table t#1 {} table t#2 {} database e#1 {}"));
    }
    // Gives a table-driven case a fresh schema, so that a d left by one case cannot satisfy or
    // clash with the next. The text is cleared last, after SetUp has parsed, so nothing from the
    // setup is carried into the case.
    void Restart() {
        TearDown();
        SetUp();
        lib_.text.clear();
    }
    // Here i counts from the first item, while VectorGet takes an index that begins at v.start. An
    // index past the end gives null, which lets a test assert that an overload is absent.
    template <typename T>
    static const T *At(const Vector &v, uint32_t i) {
        return i < v.len ? static_cast<const T *>(VectorGet(&v, v.start + i)) : nullptr;
    }
    // Picks overload i of the name, so Database("d", 1) is the second version kept under d. Null
    // means the name is unknown, is not a database, has no object or has no such overload.
    const VSchemaDatabase *Database(const char *name, uint32_t i = 0) const {
        const Symbol *sym = Find(name);
        if (sym == nullptr || sym->type != symDatabase || sym->obj == nullptr) return nullptr;
        return At<VSchemaDatabase>(static_cast<const VSchemaOverloads *>(sym->obj)->items, i);
    }
    static std::string Text(const Symbol *sym) {
        return std::string(sym->name.addr, sym->name.size);
    }
};

TEST_F(DatabaseTest, StatementsGiveTheirCodesAndMessages) {
    const RC kNoDatabase = RC(rcWEX, rcSchema, rcParsing, rcDatabase, rcNotFound);
    // Each row holds a statement, its code and the whole log. The last row checks line counting:
    // its second T comes after three newlines, so the log says 4.
    struct {
        const char *text;
        RC rc;
        const char *log;
    } cases[] = {
        {"database d#1 {}", 0, ""},
        {"database d#1.2.3 { ; }", 0, ""},
        {"database d {}", kUnexpected, "err: t.vschema:1: expected '#' but found '{'\n"},
        {"database t#1 {}", kUnexpected,
         "err: t.vschema:1: expected 'database name' but found 't'\n"},
        {"database d#1 = t {}", kUnexpected,
         "err: t.vschema:1: expected 'database name' but found 't'\n"},
        {"database d#1 = e#2 {}", kNoDatabase,
         "err: database not found while parsing schema within virtual database module - "
         "t.vschema:1\n"},
        // A database naming itself finds no declaration yet.
        {"database d#1 = d {}", kNoDatabase,
         "err: database not found while parsing schema within virtual database module - "
         "t.vschema:1\n"},
        {"database d#1 { database d D; }", kNoDatabase,
         "err: database not found while parsing schema within virtual database module - "
         "t.vschema:1\n"},
        {"database d#1 { table t#3 T; }", RC(rcWEX, rcSchema, rcParsing, rcTable, rcNotFound),
         "err: table not found while parsing schema within virtual database module - "
         "t.vschema:1\n"},
        {"database d#1 { table t#1 T; table t#1 T; }", kUnexpected,
         "err: t.vschema:1: expected 'undefined table member name' but found 'T'\n"},
        {"database d#1 { database e E; database e E; }", kUnexpected,
         "err: t.vschema:1: expected 'undefined database member name' but found 'E'\n"},
        {"database d#1 { table t T; database e T; }", kUnexpected,
         "err: t.vschema:1: expected 'database member name' but found 'T'\n"},
        {"database d#1 { database e T; table t T; }", kUnexpected,
         "err: t.vschema:1: expected 'table member name' but found 'T'\n"},
        {"database d#1 { table e E; }", kUnexpected,
         "err: t.vschema:1: expected 'table typename' but found 'e'\n"},
        {"database d#1 { database t E; }", kUnexpected,
         "err: t.vschema:1: expected 'database typename' but found 't'\n"},
        {"database d#1 { column U8 A; }", kUnexpected,
         "err: t.vschema:1: expected 'table or database' but found 'column'\n"},
        {"database d#1 { table t T }", kUnexpected,
         "err: t.vschema:1: expected ';' but found '}'\n"},
        {"database d#1 { table t U8; }", kUnexpected,
         "err: t.vschema:1: expected 'table member name' but found 'U8'\n"},
        {"database d#1 ;", kUnexpected, "err: t.vschema:1: expected '{' but found ';'\n"},
        {"database d#1 {\n table t T;\n\n table t T;\n}", kUnexpected,
         "err: t.vschema:4: expected 'undefined table member name' but found 'T'\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        Restart();
        EXPECT_RC(c.rc, Parse(c.text));
        EXPECT_EQ(Log(), c.log);
        // A rejected statement must leave no database d behind, whether it failed in the header,
        // at the parent or inside the body.
        if (c.rc != 0) {
            EXPECT_EQ(Database("d"), nullptr);
        }
    }
}

TEST_F(DatabaseTest, MembersAndParents) {
    ASSERT_RC(0, Parse("database d#1 { table t#1 T; template database e#1 E; table t V; }"
                       "database d#2 = d#1 { table t#1 U; database e F; }"))
        << Log();
    const VSchemaDatabase *d1 = Database("d", 0), *d2 = Database("d", 1);
    ASSERT_NE(d1, nullptr);
    ASSERT_NE(d2, nullptr);
    ASSERT_EQ(d1->tbl.len, 2u);
    const VSchemaDbMember *t = At<VSchemaDbMember>(d1->tbl, 0);
    EXPECT_EQ(Text(t->name), "T");
    EXPECT_EQ(t->name->type, uint32_t{symTableMember});
    // The major version sits in the top byte, so 1 is 0x01000000. T asked for t#1, while V named
    // no version and gets the newest, t#2.
    EXPECT_EQ(static_cast<const VSchemaTable *>(t->decl)->version, 0x01000000u);
    EXPECT_FALSE(t->tmpl);
    EXPECT_EQ(static_cast<const VSchemaTable *>(At<VSchemaDbMember>(d1->tbl, 1)->decl)->version,
              0x02000000u);
    const VSchemaDbMember *e = At<VSchemaDbMember>(d1->db, 0);
    EXPECT_EQ(e->name->type, uint32_t{symDbMember});
    EXPECT_TRUE(e->tmpl);
    // Tables and databases are numbered apart: E is 0 although table T was declared before it.
    EXPECT_EQ(e->id, 0u);
    // The child's member ids continue the parent's.
    EXPECT_EQ(d2->dad, d1);
    const VSchemaDbMember *u = At<VSchemaDbMember>(d2->tbl, 0);
    EXPECT_EQ(Text(u->name), "U");
    // d1 has two tables, so U is 2, and one database, so F below is 1.
    EXPECT_EQ(u->id, 2u);
    EXPECT_EQ(At<VSchemaDbMember>(d2->db, 0)->id, 1u);
    // d2 sees T through d1's scope; the schema alone does not.
    uint32_t kind = 0;
    const VSchemaOverloads *o = nullptr;
    EXPECT_EQ(VSchemaDatabaseFind(d2, schema_, &o, &kind, "T", "find"), t);
    EXPECT_EQ(kind, uint32_t{symTableMember});
    // The name ends at the semicolon. Lookup also runs from child to parent only: U is visible in
    // d2 but not in d1.
    EXPECT_EQ(VSchemaDatabaseFind(d2, schema_, nullptr, nullptr, "U;", "find"), u);
    EXPECT_EQ(VSchemaDatabaseFind(d1, schema_, nullptr, nullptr, "U", "find"), nullptr);
    EXPECT_EQ(VSchemaFind(schema_, nullptr, nullptr, "T", "find", true), nullptr);
    // Without the take-newest flag a versionless name gives its overloads.
    EXPECT_EQ(VSchemaDatabaseFind(d2, schema_, &o, &kind, "d", "find"), nullptr);
    EXPECT_NE(o, nullptr);
    EXPECT_EQ(VSchemaDatabaseFind(d2, schema_, &o, &kind, "d#1", "find"), d1);
}

TEST_F(DatabaseTest, VersionsOfOneMajorReplaceEachOther) {
    // d#1.1 takes the place of d#1, and d#1.0, which comes later but is older, changes nothing. c
    // is declared between them, so its member D is bound while 1.0 is still current.
    ASSERT_RC(0, Parse("database d#1 { table t T; } database c#1 { database d#1 D; } database "
                       "d#1.1 { table t U; }"
                       "database d#1.0 {}"))
        << Log();
    const VSchemaDatabase *d = Database("d");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->version, 0x01010000u);
    EXPECT_EQ(Database("d", 1), nullptr);
    // The member parsed against 1.0 still points at a live record.
    const VSchemaDatabase *old =
        static_cast<const VSchemaDatabase *>(At<VSchemaDbMember>(Database("c")->db, 0)->decl);
    EXPECT_EQ(old->version, 0x01000000u);
    EXPECT_EQ(Text(At<VSchemaDbMember>(old->tbl, 0)->name), "T");
    // The newer record took over the id, so that slot of the schema's vector now gives 1.1, while
    // the old record is reached through D.
    EXPECT_EQ(old->id, d->id);
    EXPECT_EQ(VectorGet(&schema_->databases, d->id), d);
}

}  // namespace
