// A row's line head ("<row>. <name>: ") is stored as fixed-size blocks of
// the row's text and the column's prefix: names around the block's size, and
// the output buffer filled to within a few bytes of its end, on T3.
#include <gtest/gtest.h>

#include <string>

#include "domain/manager.h"
#include "runtime/writer.h"
#include "testing/dump_fixtures.h"
#include "testsupport/rc_expect.h"
#include "testsupport/temp_dir.h"
#include "tool/dump.h"
#include "tool/dump_out.h"

namespace {

auto AppendWrite(void *data, const char *buffer, size_t bytes, size_t *num_writ) -> RC {
    static_cast<std::string *>(data)->append(buffer, bytes);
    *num_writ = bytes;
    return 0;
}

TEST(DumpRowHead, WholeAtEveryNameLengthAndBufferEnd) {
    const WriterFn saved_writer = OutWriterGet();
    void *const saved_data = OutWriterData();
    std::string out;
    ASSERT_RC(0, OutWriterSet(AppendWrite, &out));
    ASSERT_RC(0, DumpOutOpen());
    const ZAVMgr *mgr = nullptr;
    const VDatatypes *dt = nullptr;
    const ZAVTable *tbl = nullptr;
    Tree tree{};
    TestTempDir tmp;
    const std::string dir = tmp / "t3";
    zav_testing::WriteT3(dir, {});
    ASSERT_RC(0, ZAVMgrMakeRead(&mgr));
    ASSERT_RC(0, ZAVMgrOpenDatatypesRead(mgr, &dt));
    ASSERT_RC(0, DumpTypePrintersMake(&tree, dt));
    ASSERT_RC(0, ZAVMgrOpenTableRead(mgr, &tbl, "%s", dir.c_str()));
    const std::string pad(kDumpOutSize, '.');
    // Prefixes of 5, 31, 32, 33 and 44 bytes.
    for (size_t len : {1, 27, 28, 29, 40}) {
        const std::string name(len, 'n');
        DumpColumn col{};
        ASSERT_RC(0, DumpColumnOpen(&tree, ("(U8)X:" + name).c_str(), tbl, &col));
        for (size_t left : {0, 1, 2, 8, 15, 16, 17, 31, 32, 33, 41, 47, 48, 49}) {
            DumpOutWrite(pad.data(), kDumpOutSize - left);
            ASSERT_RC(0, DumpRow(&col, 1, 2));
            ASSERT_RC(0, DumpOutFlush());
            ASSERT_EQ(out.substr(kDumpOutSize - left), "2. " + name + ": 2\n")
                << "name of " << len << " bytes, " << left << " bytes left";
            out.clear();
        }
        DumpColumnWhack(&col);
    }
    DumpTypePrintersWhack(&tree);
    ZAVTableRelease(tbl);
    VDatatypesRelease(dt);
    ZAVMgrRelease(mgr);
    DumpOutClose();
    OutWriterSet(saved_writer, saved_data);
}

}  // namespace
