// The codecs reached as the engine reaches them: declared in schema text and
// resolved by the function linker among the executable's exports.
#include <gtest/gtest.h>

#include <cstring>

#include "fs/dyld.h"
#include "schema/linker.h"
#include "schema/schema.h"
#include "testsupport/rc_expect.h"
#include "xform/zip_test_util.h"

namespace {

// The pieces join into one text, so each declaration ends with its own semicolon, and the formats
// and type set come before the functions that use them. ORVA:unzip has no "= name" part, so its
// export name is derived from its own name. The iunzip1 entry asks for the same export as iunzip
// but with major version 1.
const char kDecls[] =
    "fmtdef zlib_fmt;"
    "fmtdef izip_fmt;"
    "fmtdef ORVA:zlib_encoded_t;"
    "typeset izip_set { U8, U16, U32, U64, I8, I16, I32, I64 };"
    "extern function zlib_fmt zip #1 < * I32 strategy, I32 level > ( any in ) = wex:zip;"
    "extern function any unzip #1 ( zlib_fmt in ) = wex:unzip;"
    "extern function any ORVA:unzip #1 ( ORVA:zlib_encoded_t in );"
    "extern function izip_fmt izip #2 ( izip_set in ) = wex:izip;"
    "extern function izip_set iunzip #2 ( izip_fmt in ) = wex:iunzip;"
    "extern function izip_set iunzip1 #1 ( izip_fmt in ) = wex:iunzip;";

TEST(XformLink, DeclarationsResolveToTheExports) {
    VSchema *root = nullptr, *schema = nullptr;
    ASSERT_RC(0, VSchemaMakeIntrinsic(&root));
    ASSERT_RC(0, VSchemaMake(&schema, root));
    ASSERT_RC(0, VSchemaParseText(schema, "xform.vschema", kDecls, std::strlen(kDecls)));
    VLinker *linker = nullptr;
    ASSERT_RC(0, VLinkerMakeIntrinsic(&linker, nullptr, 0));
    KDlset *libs = nullptr;
    ASSERT_RC(0, VLinkerOpenDlset(linker, &libs));
    const struct {
        const char *decl;
        const char *export_name;
        uint32_t version;
        bool found;
    } cases[] = {
        {"zip", "wex_zip", 0x01000000, true},
        {"unzip", "wex_unzip", 0x01000000, true},
        {"ORVA:unzip", "ORVA_unzip", 0x01000000, true},
        {"izip", "wex_izip", 0x02000000, true},
        {"iunzip", "wex_iunzip", 0x02000000, true},
        // A 1.x declaration does not take the 2.0 export.
        {"iunzip1", "wex_iunzip", 0, false},
    };
    for (const auto &c : cases) {
        uint32_t type = 0;
        auto *fn = static_cast<const VSchemaFunction *>(
            VSchemaFind(schema, nullptr, &type, c.decl, "test", true));
        ASSERT_NE(nullptr, fn) << c.decl;
        VFactoryDescriptor desc{};
        // Starts at 0 so that the later check for 1 shows the linker set it.
        uint8_t external = 0;
        RC rc = VLinkerFindFactory(linker, libs, &desc, fn, &external);
        if (!c.found) {
            // A refusal may carry any nonzero code. The row's remaining columns are not compared,
            // as there is no factory to look at.
            EXPECT_NE(0u, rc) << c.decl;
            continue;
        }
        ASSERT_RC(0, rc) << c.decl;
        EXPECT_EQ(c.version, desc.interface_version) << c.decl;
        // Equal versions would not prove the right export was found, since wex_zip and wex_unzip
        // both report 1.0. Calling the export directly and comparing factory pointers does.
        VFactoryDescriptor direct;
        ASSERT_TRUE(xform_test::Describe(c.export_name, &direct)) << c.decl;
        EXPECT_EQ(direct.factory, desc.factory) << c.decl;
        EXPECT_EQ(1, external) << c.decl;
    }
    // Released in the reverse of the order in which they were made; the schema was built on root.
    KDlsetRelease(libs);
    VLinkerRelease(linker);
    VSchemaRelease(schema);
    VSchemaRelease(root);
}

}  // namespace
