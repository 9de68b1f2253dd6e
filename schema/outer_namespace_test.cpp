// A child schema that declares versioned names keeps namespaces of its own
// under the parent's names; a nested name must still reach the parent's
// members through them.
#include <gtest/gtest.h>

#include <cstring>

#include "schema/schema.h"
#include "testsupport/rc_expect.h"

namespace {

// Each text is parsed into the parent alone; the child declares nothing itself, so whatever it
// resolves comes from further out.
TEST(OuterNamespaces, NestedNamesReachTheParentsMembers) {
    // The first text has no versioned name; the other two add a table or a function inside A:B,
    // the namespace that also holds C.
    const char *texts[] = {
        "version 1; typedef U16 A:B:C [2]; typedef U8 A:D;",
        "version 1; typedef U16 A:B:C [2]; typedef U8 A:D; "
        "table A:B:t #1 { column U8 x = .x; physical U8 .x = x; }",
        "version 1; typedef U16 A:B:C [2]; typedef U8 A:D; function U8 A:B:f #1 (U8 x) = x;",
    };
    for (const char *text : texts) {
        SCOPED_TRACE(text);
        VSchema *root = nullptr, *parent = nullptr, *child = nullptr;
        ASSERT_RC(0, VSchemaMakeIntrinsic(&root));
        ASSERT_RC(0, VSchemaMake(&parent, root));
        ASSERT_RC(0, VSchemaParseText(parent, "parent", text, std::strlen(text)));
        ASSERT_RC(0, VSchemaMake(&child, parent));
        VTypedecl in_parent{}, in_child{};
        for (const char *name : {"A:B:C", "A:D"}) {
            EXPECT_RC(0, VSchemaResolveTypedecl(parent, &in_parent, "%s", name)) << name;
            EXPECT_RC(0, VSchemaResolveTypedecl(child, &in_child, "%s", name)) << name;
            // Equal ids show that the child reached the parent's own declaration.
            EXPECT_EQ(in_parent.type_id, in_child.type_id) << name;
        }
        // Finding A:B must not be enough when its last part is missing everywhere.
        EXPECT_NE(0u, VSchemaResolveTypedecl(child, &in_child, "%s", "A:B:nothing"));
        // Released in the reverse order of making, child before parent.
        VSchemaRelease(child);
        VSchemaRelease(parent);
        VSchemaRelease(root);
    }
}

}  // namespace
