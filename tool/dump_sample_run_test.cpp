// The sample run of the demo and the benchmark, dumped whole: a blob's rows
// are found at every blob size, and every spot gives its default lines.
#include <gtest/gtest.h>

#include <string>

#include "runtime/writer.h"
#include "testing/sample_run.h"
#include "testsupport/rc_expect.h"
#include "testsupport/temp_dir.h"
#include "tool/dump.h"

namespace {

auto AppendWrite(void *data, const char *buffer, size_t bytes, size_t *num_writ) -> RC {
    static_cast<std::string *>(data)->append(buffer, bytes);
    *num_writ = bytes;
    return 0;
}

class DumpSampleRunTest : public testing::Test {
protected:
    void SetUp() override {
        saved_writer_ = OutWriterGet();
        saved_data_ = OutWriterData();
        ASSERT_RC(0, OutWriterSet(AppendWrite, &out_));
    }
    void TearDown() override { OutWriterSet(saved_writer_, saved_data_); }

    // The default dump of a run of spots in blobs of rows_per_blob rows.
    std::string Dump(uint32_t spots, uint32_t rows_per_blob) {
        const std::string dir = tmp_ / ("run-" + std::to_string(rows_per_blob));
        zav_testing::SampleRunOptions options;
        options.spots = spots;
        options.rows_per_blob = rows_per_blob;
        zav_testing::WriteSampleRun(dir, options);
        out_.clear();
        DumpParams p{};
        p.table = dir.c_str();
        EXPECT_RC(0, DumpRun(&p));
        return out_;
    }

    TestTempDir tmp_;
    std::string out_;
    WriterFn saved_writer_ = nullptr;
    void *saved_data_ = nullptr;
};

TEST_F(DumpSampleRunTest, EveryBlobSizeDumpsTheSameRows) {
    constexpr uint32_t kSpots = 41;
    const std::string whole = Dump(kSpots, 4096);
    // Eight default columns of a Helicos run are stored; the rest skip.
    size_t lines = 0;
    for (char c : whole) lines += c == '\n';
    EXPECT_EQ(lines, kSpots * 8u);
    EXPECT_NE(whole.find("\n41. PLATFORM: ZAV_PLATFORM_HELICOS\n41. NREADS: 1\n"
                         "41. READ_TYPE: ZAV_READ_TYPE_BIOLOGICAL\n41. READ_SEG: {0,"),
              std::string::npos);
    EXPECT_EQ(whole.compare(0, 34, "1. PLATFORM: ZAV_PLATFORM_HELICOS\n"), 0);
    for (const uint32_t per : {1u, 2u, 7u, 40u, 41u}) {
        SCOPED_TRACE(per);
        EXPECT_EQ(Dump(kSpots, per), whole);
    }
}

}  // namespace
