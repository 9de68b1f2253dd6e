// Schema text to function: the declarations name the implementations, the
// linker finds them among this executable's exports, and the factory it
// returns makes a working function.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fs/dyld.h"
#include "schema/linker.h"
#include "schema/schema.h"
#include "testsupport/rc_expect.h"
#include "xform/arith_test_support.h"

namespace {

using namespace xtest;

// Builds the path from schema text to factory for each test: an intrinsic root schema, a child
// schema parsed from text, a linker and a library set. A test then calls Find for a descriptor it
// can use.
class ArithLink : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_RC(0, VSchemaMakeIntrinsic(&root_));
        ASSERT_RC(0, VSchemaMake(&schema_, root_));
        // Adjacent literals join into one text of three declarations. Parsing accepts all three,
        // although sub_row_id names an implementation this executable does not export; that shows
        // up when Find links it.
        const std::string text =
            "extern function < type T > T add_row_id #1 ( T in ) = wex:add_row_id;"
            "extern function < type T > T sub_row_id #1 ( T in ) = wex:sub_row_id;"
            "extern function < type T > T subtract_row_id #1 ( T in ) = wex:subtract_row_id;";
        ASSERT_RC(0, VSchemaParseText(schema_, "link.vschema", text.data(), text.size()));
        ASSERT_RC(0, VLinkerMakeIntrinsic(&linker_, nullptr, 0));
        ASSERT_RC(0, VLinkerOpenDlset(linker_, &libs_));
    }
    // gtest calls this even when an ASSERT ends SetUp early, so the members start as null rather
    // than indeterminate. Release runs in reverse order of creation.
    void TearDown() override {
        KDlsetRelease(libs_);
        VLinkerRelease(linker_);
        VSchemaRelease(schema_);
        VSchemaRelease(root_);
    }
    // Resolves the name in the schema first, then asks the linker for the factory. A name absent
    // from the schema returns an rcSchema code, so it can't be mistaken for the linker's rcDylib
    // failure.
    RC Find(const char *name, VFactoryDescriptor *d) {
        uint32_t type = 0;
        auto *f = static_cast<const VSchemaFunction *>(
            VSchemaFind(schema_, nullptr, &type, name, "test", true));
        EXPECT_NE(nullptr, f) << name;
        if (f == nullptr) return RC(rcWEX, rcSchema, rcResolving, rcName, rcNotFound);
        uint8_t external = 0;
        RC rc = VLinkerFindFactory(linker_, libs_, d, f, &external);
        if (rc == 0) {
            EXPECT_EQ(1, external) << name;
        }
        return rc;
    }
    VSchema *root_ = nullptr;
    VSchema *schema_ = nullptr;
    VLinker *linker_ = nullptr;
    KDlset *libs_ = nullptr;
};

// The domain's spot id column is U32: the linked add_row_id computes at that
// width instead of being refused.
TEST_F(ArithLink, AddRowIdOverU32) {
    VFactoryDescriptor d{};
    ASSERT_RC(0, Find("add_row_id", &d));
    ASSERT_NE(nullptr, d.factory);
    EXPECT_EQ(0x01000000u, d.interface_version);
    VFactoryInfo info{};
    info.schema = schema_;
    info.desc = DescOf<uint32_t>();
    VFunctionParam p = Param(DescOf<uint32_t>());
    VFactoryParams cp{0, 0, nullptr};
    VFunctionParams dp{1, 0, &p};
    VFunctionDescriptor fn{};
    ASSERT_RC(0, d.factory(d.self, &info, &fn, &cp, &dp));
    ASSERT_EQ(uint32_t(vftRow), fn.variant);
    std::vector<uint32_t> in{5, 0xFFFFFFFFu};
    // Elements are 32 bits wide because the row function refuses a narrower buffer; it resizes the
    // buffer to the input's length itself.
    BitBuffer buf{};
    ASSERT_RC(0, BitBufferMake(&buf, 32, 0));
    VRowResult r{0, 32, &buf, 0};
    VFunctionInfo finfo{};
    finfo.desc = info.desc;
    VRowArg arg = RowOf(in);
    // With row id 7, 5 becomes 12 and 0xFFFFFFFF wraps to 6.
    ASSERT_RC(0, fn.function.row(fn.self, &finfo, 7, &r, 1, &arg));
    ASSERT_EQ(2u, r.count);
    EXPECT_EQ((std::vector<uint32_t>{12, 6}),
              As<uint32_t>(std::vector<uint8_t>(buf.base, buf.base + 8)));
    BitBufferWhack(&buf);
    if (fn.whack != nullptr) fn.whack(fn.self);
}

// A missing implementation is a link-time error, not a parse error.
TEST_F(ArithLink, SubRowIdLinksToNothing) {
    VFactoryDescriptor d{};
    EXPECT_RC(RC(rcFS, rcDylib, rcSelecting, rcName, rcNotFound), Find("sub_row_id", &d));
    EXPECT_RC(0, Find("subtract_row_id", &d));
    EXPECT_NE(nullptr, d.factory);
}

}  // namespace
