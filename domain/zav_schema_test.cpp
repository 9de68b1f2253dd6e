#include <gtest/gtest.h>

#include <string>

#include "domain/zav_schema_text.h"
#include "runtime/writer_test.h"
#include "schema/schema.h"
#include "testsupport/rc_expect.h"

namespace {

class ZavSchemaText : public OutputTest {};

TEST_F(ZavSchemaText, Probe) {
    VSchema *root = nullptr;
    VSchema *schema = nullptr;
    ASSERT_EQ(VSchemaMakeIntrinsic(&root), 0u);
    ASSERT_EQ(VSchemaMake(&schema, root), 0u);
    LogSetLevel(LogLevelInfo);
    RC rc = VSchemaParseText(schema, "zav-schema", ZAVSchemaText, ZAVSchemaTextSize);
    std::printf("rc=%s\nlog:\n%s\n", RCNamesText(rc).c_str(), lib_.text.c_str());
    VSchemaRelease(schema);
    VSchemaRelease(root);
}

}  // namespace
