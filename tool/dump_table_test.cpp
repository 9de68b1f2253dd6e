// The dump's column specifications, default lists and rows, run in-process
// on T3, a 3-spot run over raw physical columns.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "domain/manager.h"
#include "runtime/writer.h"
#include "testing/dump_fixtures.h"
#include "testsupport/rc_expect.h"
#include "testsupport/temp_dir.h"
#include "tool/dump.h"
#include "tool/dump_out.h"

namespace {

// Checks in one process how a column specification is parsed, opened and printed. The fixture
// redirects the dump's output writer into a string, and this callback appends each buffer there
// and reports it as fully written. SetUp then builds the printer tree from the manager's
// datatypes; a test writes a run, opens a column on it, prints a row and compares the flushed
// text. The writer is process-wide state, so the fixture saves it and puts it back.
auto AppendWrite(void *data, const char *buffer, size_t bytes, size_t *num_writ) -> RC {
    static_cast<std::string *>(data)->append(buffer, bytes);
    *num_writ = bytes;
    return 0;
}

class DumpTableTest : public testing::Test {
protected:
    void SetUp() override {
        saved_writer_ = OutWriterGet();
        saved_data_ = OutWriterData();
        ASSERT_RC(0, OutWriterSet(AppendWrite, &out_));
        ASSERT_RC(0, DumpOutOpen());
        ASSERT_RC(0, ZAVMgrMakeRead(&mgr_));
        ASSERT_RC(0, ZAVMgrOpenDatatypesRead(mgr_, &dt_));
        ASSERT_RC(0, DumpTypePrintersMake(&tree_, dt_));
    }
    // gtest calls this even when an ASSERT stops SetUp early, which is why the handles start out
    // null. Teardown goes in reverse: the printers go before the datatypes they were made from,
    // and the output closes while its writer still points at out_.
    void TearDown() override {
        DumpTypePrintersWhack(&tree_);
        ZAVTableRelease(tbl_);
        VDatatypesRelease(dt_);
        ZAVMgrRelease(mgr_);
        DumpOutClose();
        OutWriterSet(saved_writer_, saved_data_);
    }
    // Each call writes to a new directory, t3-1, then t3-2, so runs never overwrite each other.
    void Open(const zav_testing::T3Options &options = {}) {
        const std::string dir = tmp_ / ("t3-" + std::to_string(++made_));
        zav_testing::WriteT3(dir, options);
        ZAVTableRelease(tbl_);
        // Cleared before the open, so that if it fails TearDown does not release the old table a
        // second time.
        tbl_ = nullptr;
        ASSERT_RC(0, ZAVMgrOpenTableRead(mgr_, &tbl_, "%s", dir.c_str()));
    }
    std::string Flushed() {
        EXPECT_RC(0, DumpOutFlush());
        std::string text;
        // The swap leaves out_ empty, so each call returns only what was printed since the last
        // one.
        text.swap(out_);
        return text;
    }

    TestTempDir tmp_;
    int made_ = 0;
    std::string out_;
    WriterFn saved_writer_ = nullptr;
    void *saved_data_ = nullptr;
    const ZAVMgr *mgr_ = nullptr;
    const VDatatypes *dt_ = nullptr;
    const ZAVTable *tbl_ = nullptr;
    Tree tree_{};
};

// Needs no run, since SetUp already made the tree.
TEST_F(DumpTableTest, TheTreeHoldsNineteenPrintersByTypeId) {
    uint32_t nodes = 0;
    for (TreeNode *n = TreeFirst(&tree_); n != nullptr; n = TreeNodeNext(n)) {
        ++nodes;
    }
    // The aliases give some names the same id: duplicates stay.
    EXPECT_EQ(nodes, kDumpTypeNameCount);
}

TEST_F(DumpTableTest, ColumnSpecifications) {
    // These two sit either side of the length limit, for a type and for a name: 127 characters get
    // as far as the lookup and are not found, 128 are refused as excessive.
    const std::string n127(127, 'N');
    const std::string n128(128, 'N');
    const RC excessive = RC(rcExe, rcColumn, rcOpening, rcString, rcExcessive);
    const RC not_found = RC(rcWEX, rcCursor, rcUpdating, rcColumn, rcNotFound);
    struct Case {
        std::string spec;
        RC rc;
        const char *name;  // display name
        const char *row1;  // what row 1 prints
    } cases[] = {
        {"NREADS", 0, "NREADS", "1. NREADS: 2\n"},
        {"(U8)NREADS:N", 0, "N", "1. N: 2\n"},
        {"( ascii )LABEL", 0, "LABEL", "1. LABEL: FR\n"},
        {" (PLOVA:ZAV:platform_id)PLATFORM", 0, "PLATFORM", "1. PLATFORM: ZAV_PLATFORM_ILLUMINA\n"},
        {"(U8)PLATFORM", 0, "PLATFORM", "1. PLATFORM: 2\n"},
        {"()X", 0, "X", "1. X: 1\n"},
        {"X:", 0, "", "1. : 1\n"},
        {"(ascii)LABEL:L", 0, "L", "1. L: FR\n"},
        {"(  U8\t)\t X", 0, "X", "1. X: 1\n"},
        // A type of the stored schema alone prints as its intrinsic ancestor.
        {"C", 0, "C", "1. C: 65535\n"},
        {"READ_SEG", 0, "READ_SEG", "1. READ_SEG: {0,4},{4,4}\n"},
        {"(x", not_found, nullptr, nullptr},
        {"a(b)c:d", not_found, nullptr, nullptr},
        {"NOPE", not_found, nullptr, nullptr},
        // A type without a printer.
        {"B", RC(rcExe, rcColumn, rcOpening, rcType, rcUnsupported), nullptr, nullptr},
        {"(" + n127 + ")X", not_found, nullptr, nullptr},
        {"(" + n128 + ")X", excessive, nullptr, nullptr},
        {n127 + ":d", not_found, nullptr, nullptr},
        {n128 + ":d", excessive, nullptr, nullptr},
        {n128, excessive, nullptr, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.spec);
        // A fresh run each time: the run's cursor holds one column per name.
        ASSERT_NO_FATAL_FAILURE(Open());
        DumpColumn col{};
        const RC rc = DumpColumnOpen(&tree_, c.spec.c_str(), tbl_, &col);
        // Not fatal, so the remaining cases still run; the branch follows the actual result, so a
        // column that did open is whacked before the next Open releases its table.
        EXPECT_RC(c.rc, rc);
        if (rc == 0) {
            EXPECT_STREQ(col.name, c.name);
            EXPECT_RC(0, DumpRow(&col, 1, 1));
            EXPECT_EQ(Flushed(), c.row1);
            DumpColumnWhack(&col);
        } else {
            EXPECT_EQ(col.col, nullptr);
        }
    }
}

}  // namespace
