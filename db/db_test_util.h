// Shared pieces of the physical database tests: a manager over the current
// directory and a fresh temporary directory.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "db/column.h"
#include "db/manager.h"
#include "runtime/rc.h"
#include "testing/table_writer.h"
#include "testsupport/rc_expect.h"
#include "testsupport/temp_dir.h"

class DbTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_RC(0, KDBManagerMakeRead(&mgr_, nullptr)); }
    void TearDown() override { EXPECT_RC(0, KDBManagerRelease(mgr_)); }

    RC OpenColumn(const std::string &dir, const KColumn **col) {
        return KDBManagerOpenColumnRead(mgr_, col, "%s", dir.c_str());
    }

    // Reads the whole payload of the blob holding row id.
    RC ReadRow(const KColumn *col, int64_t id, std::string *payload) {
        payload->clear();
        const KColumnBlob *blob = nullptr;
        if (RC rc = KColumnOpenBlobRead(col, &blob, id)) return rc;
        uint32_t num = 0, remaining = 0;
        RC rc = KColumnBlobRead(blob, 0, nullptr, 0, &num, &remaining);
        std::string buf(remaining, '\0');
        if (rc == 0 && remaining > 0)
            rc = KColumnBlobRead(blob, 0, buf.data(), remaining, &num, &remaining);
        if (rc == 0) *payload = buf.substr(0, num);
        KColumnBlobRelease(blob);
        return rc;
    }

    const KDBManager *mgr_ = nullptr;
    TestTempDir tmp_;
};
