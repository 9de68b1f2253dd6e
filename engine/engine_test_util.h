// Small stored tables for the engine's tests: a table directory with its
// metadata and columns, each column with its blobs and its own metadata.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/manager.h"
#include "engine/table.h"
#include "testing/metadata_writer.h"
#include "testing/table_writer.h"
#include "testsupport/rc_expect.h"
#include "testsupport/temp_dir.h"

namespace enginetest {

using zav_testing::MetaNode;

struct TestColumn {
    std::string name;
    TestColumnSpec spec;
    std::vector<MetaNode> meta;  // none: the column has no metadata
};

inline void WriteTable(const std::string &dir, const std::vector<MetaNode> &meta,
                       const std::vector<TestColumn> &cols) {
    TestMakeTable(dir);
    TestMakeTree(dir, {"md/"});
    TestWriteFile(dir + "/md/cur", zav_testing::MetadataFile(2, meta));
    for (const auto &c : cols) {
        std::string cd = dir + "/col/" + c.name;
        TestWriteColumn(cd, c.spec);
        if (!c.meta.empty()) {
            TestMakeTree(cd, {"md/"});
            TestWriteFile(cd + "/md/cur", zav_testing::MetadataFile(2, c.meta));
        }
    }
}

// The "schema" node of a table: its text and the name of its declaration.
inline MetaNode SchemaNode(const std::string &text, const std::string &name) {
    return MetaNode{"schema", text, {{"name", name}}, {}};
}

// One blob of count rows holding payload.
inline TestColumnSpec OneBlob(int64_t first, uint32_t count, const std::string &payload,
                              uint8_t checksum = 0) {
    TestColumnSpec s;
    s.checksum = checksum;
    s.blobs.push_back(TestBlob{first, count, payload});
    s.idx0 = {0};
    return s;
}

class EngineTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_RC(0, WEXManagerMakeRead(&mgr_, nullptr)); }
    void TearDown() override {
        VTableRelease(tbl_);
        EXPECT_RC(0, WEXManagerRelease(mgr_));
    }
    RC Open(const std::string &dir, const VSchema *schema = nullptr) {
        VTableRelease(tbl_);
        tbl_ = nullptr;
        return WEXManagerOpenTableRead(mgr_, &tbl_, schema, "%s", dir.c_str());
    }

    TestTempDir tmp_;
    const WEXManager *mgr_ = nullptr;
    const VTable *tbl_ = nullptr;
};

}  // namespace enginetest
