#include <gtest/gtest.h>

#include <string>

#include "schema/schema_test_util.h"

namespace {

constexpr RC kUnexpected = RC(rcWEX, rcSchema, rcParsing, rcToken, rcUnexpected);
constexpr RC kUnsupported = RC(rcWEX, rcSchema, rcParsing, rcToken, rcUnsupported);

class TableTest : public SchemaTest {
protected:
    const VSchemaTable *Table(const char *name, uint32_t i = 0) const {
        const Symbol *sym = Find(name);
        if (sym == nullptr || sym->type != symTable) return nullptr;
        auto *o = static_cast<const VSchemaOverloads *>(sym->obj);
        return i < o->items.len ? static_cast<const VSchemaTable *>(VectorGet(&o->items, o->items.start + i)) : nullptr;
    }
};

TEST_F(TableTest, StatementsGiveTheirCodesAndMessages) {
    struct {
        const char *text;
        RC rc;
        const char *log;
    } cases[] = {
        {"table t#1 {}", 0, ""},
        {"table t#1.2.3 { ; ; }", 0, ""},
        {"table t {}", kUnexpected, "err: t.vschema:1: expected '#' but found '{'\n"},
        {"table U8#1 {}", kUnexpected, "err: t.vschema:1: expected 'table name' but found 'U8'\n"},
        {"table t#1 ;", kUnexpected, "err: t.vschema:1: expected '{' but found ';'\n"},
        {"table t#1 { column U8 A; }", kUnsupported,
         "err: token unsupported while parsing schema within virtual database module - t.vschema:1\n"},
        {"table t#1 = u#1 {}", kUnsupported,
         "err: token unsupported while parsing schema within virtual database module - t.vschema:1\n"},
        {"table t#1 {", kUnexpected, "err: t.vschema:1: expected '}' but found ''\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        TearDown();
        SetUp();
        lib_.text.clear();
        EXPECT_EQ(Parse(c.text), c.rc);
        EXPECT_EQ(Log(), c.log);
        if (c.rc != 0) {
            EXPECT_EQ(Table("t"), nullptr);
        }
    }
}

TEST_F(TableTest, VersionsOfOneMajorReplaceEachOther) {
    ASSERT_EQ(Parse("table t#1.1 {} table t#1.2 {} table t#1.0 {} table t#2 {}"), 0u) << Log();
    const VSchemaTable *a = Table("t", 0), *b = Table("t", 1);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(a->version, 0x01020000u);
    EXPECT_EQ(b->version, 0x02000000u);
    EXPECT_EQ(Table("t", 2), nullptr);
}

}  // namespace
