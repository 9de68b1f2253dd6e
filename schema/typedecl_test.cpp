/*
 * Tests type and format declarations against a small schema parsed for each test. The cases are
 * written as schema text, resolved by the fixture's helpers and passed to the functions under
 * test, with results checked as numeric ids, dims and distances. In these tables U8 is id 9 and B8
 * is id 4. Most tests loop over a table and then check failures or open dims by hand.
 */
#include <gtest/gtest.h>

#include "schema/schema_test_util.h"
#include "testsupport/rc_expect.h"

namespace {

// Each declaration serves a branch: T has a dim to multiply, s has several members to choose from,
// one takes the single-member path, and g descends from f for the format walk.
class TypedeclTest : public SchemaTest {
protected:
    void SetUp() override {
        SchemaTest::SetUp();
        ASSERT_RC(
            0u,
            Parse(
                "typedef U8 T[4]; typeset s {U16, B8}; typeset one {U16}; fmtdef f; fmtdef f g;"));
    }
    // A gtest fatal assertion needs a void function, so a text that does not resolve is recorded
    // as a failure and the test goes on. Passing the text through "%s" keeps it from being read as
    // a format string.
    VTypedecl Td(const char *text) {
        VTypedecl td{};
        EXPECT_RC(0u, VSchemaResolveTypedecl(schema_, &td, "%s", text)) << text;
        return td;
    }
    // Takes a format with a type, as in "f/B8", or either half alone, which leaves the other id 0.
    VFormatdecl Fd(const char *text) {
        VFormatdecl fd{};
        EXPECT_RC(0u, VSchemaResolve(schema_, &fd, "%s", text)) << text;
        return fd;
    }
};

TEST_F(TypedeclTest, Describe) {
    // desc holds the bits per element, the element count and the domain. ascii shows that the
    // domain is the declared type's own: it stays 5 although B8, where its climb ends, has 2.
    struct {
        const char *type;
        VTypeDescriptor desc;
    } cases[] = {
        {"U16", {16, 1, 2}}, {"T", {8, 4, 2}},    {"B1[2]", {1, 2, 2}}, {"ascii", {8, 1, 5}},
        {"bool", {8, 1, 1}}, {"T[2]", {8, 8, 2}}, {"F64", {64, 1, 4}},  {"B8", {8, 1, 2}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.type);
        VTypedecl td = Td(c.type);
        VTypeDescriptor d;
        ASSERT_RC(0u, VSchemaDescribeTypedecl(schema_, &d, &td));
        EXPECT_EQ(d.intrinsic_bits, c.desc.intrinsic_bits);
        EXPECT_EQ(d.intrinsic_dim, c.desc.intrinsic_dim);
        EXPECT_EQ(d.domain, c.desc.domain);
        EXPECT_EQ(VTypeDescriptorBits(&d), c.desc.intrinsic_bits * c.desc.intrinsic_dim);
    }
    VTypedecl bad{999, 1};
    // Starts filled with ones so that the zero below proves the failed call cleared it.
    VTypeDescriptor d{1, 1, 1};
    EXPECT_RC(RC(rcWEX, rcSchema, rcAccessing, rcType, rcNotFound),
              VSchemaDescribeTypedecl(schema_, &d, &bad));
    EXPECT_EQ(d.intrinsic_bits, 0u);
    // The id is bad too, so this also fixes the order: the null desc is reported before the type
    // is looked up.
    EXPECT_RC(RC(rcWEX, rcSchema, rcAccessing, rcParam, rcNull),
              VSchemaDescribeTypedecl(schema_, nullptr, &bad));
    VDatatypeInfo info;
    // T sits directly on U8, so super_id is U8's id and elem_bits its 8 bits, with the 4 kept
    // apart in dim.
    ASSERT_RC(0u, VSchemaDescribeDatatype(schema_, &info, Td("T").type_id));
    EXPECT_EQ(info.super_id, 9u);
    EXPECT_EQ(info.elem_bits, 8u);
    EXPECT_EQ(info.dim, 4u);
    EXPECT_EQ(info.is_signed, 0u);
    ASSERT_RC(0u, VSchemaDescribeDatatype(schema_, &info, 17));
    EXPECT_EQ(info.is_signed, 1u);
    EXPECT_EQ(VTypeDescriptorBits(nullptr), 0u);
}

TEST_F(TypedeclTest, ToTypedecl) {
    // The last two values are the expected result and the steps climbed. From s to B16, the member
    // U16 climbs one step and B8 cannot get there, so the distance is 1.
    struct {
        const char *from, *to;
        bool ok;
        VTypedecl resolved;
        uint32_t distance;
    } cases[] = {
        {"U8", "B8", true, {4, 1}, 1},       {"B8", "U8", false, {}, 0},
        {"U8", "U8", true, {9, 1}, 0},       {"U8", "s", true, {4, 1}, 1},
        {"U16", "s", true, {10, 1}, 0},      {"U16", "one", true, {10, 1}, 0},
        {"T", "U8[4]", true, {9, 4}, 1},     {"U8[4]", "T", false, {}, 0},
        {"T", "B8[4]", true, {4, 4}, 2},     {"U8[2]", "U8", false, {}, 0},
        {"any", "U8", true, {9, 1}, 0},      {"U8", "any", true, {9, 1}, 0},
        {"any", "any", false, {}, 0},        {"I8", "U8", false, {}, 0},
        {"ascii", "utf8", true, {20, 1}, 1}, {"s", "B8", true, {4, 1}, 0},
        {"s", "B16", true, {5, 1}, 1},       {"s", "I32", false, {}, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.from) + " to " + c.to);
        // The 77s make an output that was not written show up as a wrong value.
        VTypedecl from = Td(c.from), to = Td(c.to), r{77, 77};
        uint32_t d = 77;
        EXPECT_EQ(VTypedeclToTypedecl(&from, schema_, &to, &r, &d), c.ok);
        // Without outputs the search may stop at the first matching member, yet it must give the
        // same answer.
        EXPECT_EQ(VTypedeclToTypedecl(&from, schema_, &to, nullptr, nullptr), c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(r.type_id, c.resolved.type_id);
        EXPECT_EQ(r.dim, c.resolved.dim);
        EXPECT_EQ(d, c.distance);
    }
    // A dimension of 0 takes the other side's.
    VTypedecl t = Td("T"), any_u8{9, 0}, r;
    uint32_t d;
    // T climbs one step to U8 and its dim becomes 4, which the open dim then accepts.
    ASSERT_TRUE(VTypedeclToTypedecl(&t, schema_, &any_u8, &r, &d));
    EXPECT_EQ(r.type_id, 9u);
    EXPECT_EQ(r.dim, 4u);
    EXPECT_EQ(d, 1u);
    VTypedecl sup;
    ASSERT_TRUE(VTypedeclToSupertype(&t, schema_, &sup));
    EXPECT_EQ(sup.type_id, 9u);
    EXPECT_EQ(sup.dim, 4u);
    // B8 is the top of its chain, so it has no supertype to give.
    VTypedecl b8 = Td("B8");
    EXPECT_FALSE(VTypedeclToSupertype(&b8, schema_, &sup));
}

TEST_F(TypedeclTest, CommonAncestor) {
    // The distance adds both climbs. ascii reaches B8 through utf8 in 2 steps and U8 in 1, giving
    // 3, while U8 and F32 share no ancestor.
    struct {
        const char *a, *b;
        bool ok;
        VTypedecl r;
        uint32_t distance;
    } cases[] = {
        {"U8", "I8", true, {4, 1}, 2},   {"U8", "F32", false, {}, 0},
        {"U8", "U8", true, {9, 1}, 0},   {"ascii", "U8", true, {4, 1}, 3},
        {"T", "U8[4]", true, {9, 4}, 1}, {"U16", "s", true, {10, 1}, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.a) + " and " + c.b);
        VTypedecl a = Td(c.a), b = Td(c.b), r{};
        uint32_t d = 77;
        EXPECT_EQ(VTypedeclCommonAncestor(&a, schema_, &b, &r, &d), c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(r.type_id, c.r.type_id);
        EXPECT_EQ(r.dim, c.r.dim);
        EXPECT_EQ(d, c.distance);
    }
}

TEST_F(TypedeclTest, Formatdecls) {
    // g is one step below f and U8 one step below B8, so both distances are 1.
    VFormatdecl g = Fd("g/U8"), f = Fd("f/B8"), r;
    uint32_t d[2];
    ASSERT_TRUE(VFormatdeclToFormatdecl(&g, schema_, &f, &r, d));
    EXPECT_EQ(r.fmt, 1u);
    EXPECT_EQ(r.td.type_id, 4u);
    EXPECT_EQ(d[0], 1u);
    EXPECT_EQ(d[1], 1u);
    // The same pair reversed fails, because f does not descend from g.
    EXPECT_FALSE(VFormatdeclToFormatdecl(&f, schema_, &g, &r, d));
    // Each side lacks the half the other has, so the result is f with U8.
    VFormatdecl ff = Fd("f"), u8 = Fd("U8");
    ASSERT_TRUE(VFormatdeclToFormatdecl(&ff, schema_, &u8, &r, d));
    EXPECT_EQ(r.fmt, 1u);
    EXPECT_EQ(r.td.type_id, 9u);
    // Neither side has a type, so the match rests on the format and the type comes back as 0 with
    // dim 1.
    VFormatdecl gg = Fd("g"), empty{};
    ASSERT_TRUE(VFormatdeclToFormatdecl(&gg, schema_, &empty, &r, nullptr));
    EXPECT_EQ(r.td.type_id, 0u);
    EXPECT_EQ(r.td.dim, 1u);
    // The formats still go from g to f, while U8 and I8 each climb once to B8, so the type
    // distance is 2.
    VFormatdecl i8 = Fd("f/I8");
    ASSERT_TRUE(VFormatdeclCommonAncestor(&g, schema_, &i8, &r, d));
    EXPECT_EQ(r.td.type_id, 4u);
    EXPECT_EQ(d[1], 2u);
}

TEST_F(TypedeclTest, Text) {
    struct {
        const char *type;
        const char *text;
    } cases[] = {{"U8", "U8"}, {"T[2]", "T[2]"}, {"s", "s"}, {"any", "any"}};
    for (const auto &c : cases) {
        VTypedecl td = Td(c.type);
        char buf[32];
        ASSERT_RC(0u, VTypedeclToText(&td, schema_, buf, sizeof buf));
        EXPECT_STREQ(buf, c.text);
    }
    ASSERT_RC(0u, Parse("typedef U8 a:b:longname;"));
    // star has an open dim, which is printed as [*].
    VTypedecl td = Td("a:b:longname"), star{9, 0};
    char buf[16];
    ASSERT_RC(0u, VTypedeclToText(&td, schema_, buf, sizeof buf));
    EXPECT_STREQ(buf, "a:b:longname");
    ASSERT_RC(0u, VTypedeclToText(&star, schema_, buf, sizeof buf));
    EXPECT_STREQ(buf, "U8[*]");
    // The name has 12 characters, so 13 bytes would just hold it and its terminator, yet the
    // dumper is expected to refuse and leave the buffer empty. The rcSchema and rcWriting codes
    // show that the error comes from the dumper.
    EXPECT_RC(RC(rcWEX, rcSchema, rcWriting, rcBuffer, rcInsufficient),
              VTypedeclToText(&td, schema_, buf, 13));
    EXPECT_STREQ(buf, "");
    // A zero size is refused before the dumper is called, hence the rcType and rcConverting codes.
    EXPECT_RC(RC(rcWEX, rcType, rcConverting, rcBuffer, rcInsufficient),
              VTypedeclToText(&td, schema_, buf, 0));
    EXPECT_RC(RC(rcWEX, rcType, rcConverting, rcSchema, rcNull),
              VTypedeclToText(&td, nullptr, buf, 4));
    // Drops earlier log text so that the comparison below sees just the next call's message.
    lib_.text.clear();
    VFormatdecl fd{};
    EXPECT_RC(0xFFFFFFFFu, VFormatdeclToText(&fd, schema_, buf, sizeof buf));
    EXPECT_EQ(Log(), "warn: TDB: handle VFormatdeclToText \n");
}

}  // namespace
