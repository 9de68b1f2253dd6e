// Shared pieces of the physical database tests: a manager over the current
// directory and a fresh temporary directory, and RC matchers.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "db/column.h"
#include "db/manager.h"
#include "runtime/rc.h"
#include "testing/table_writer.h"
#include "testing/temp_dir.h"

// Prints an RC in its names form when a comparison fails.
std::string DbRcText(RC rc);

#define EXPECT_RC(expected, actual) EXPECT_EQ(DbRcText(expected), DbRcText(actual))
#define ASSERT_RC(expected, actual) ASSERT_EQ(DbRcText(expected), DbRcText(actual))

class DbTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(0u, KDBManagerMakeRead(&mgr_, nullptr)); }
    void TearDown() override { EXPECT_EQ(0u, KDBManagerRelease(mgr_)); }

    RC OpenColumn(const std::string &dir, const KColumn **col) {
        return KDBManagerOpenColumnRead(mgr_, col, "%s", dir.c_str());
    }

    // Reads the whole payload of the blob holding row id.
    RC ReadRow(const KColumn *col, int64_t id, std::string *payload);

    const KDBManager *mgr_ = nullptr;
    TestTempDir tmp_;
};
