/*
 * Exercises the write loops, the plain and status channels and the line helpers, mostly by
 * replacing the real writer with a capture whose mode decides how much it accepts. Tests on
 * OutputTest start with every channel captured, and its TearDown points them back at their
 * defaults, so a test may change writers, modes and formatters freely. The plain TEST cases use
 * local holders and handles or restore the shared state through StatusInit. Status lines are
 * compared after AfterTimestamp has removed the part that varies.
 */
#include "runtime/writer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/win_handle.h"
#include "runtime/log.h"
#include "runtime/writer_test.h"
#include "testsupport/rc_expect.h"

namespace {

const RC kIncomplete = RC(rcApp, rcLog, rcWriting, rcTransfer, rcIncomplete);

TEST(WriterTest, WriteAllThroughEveryKindOfWriter) {
    struct {
        Capture::Mode mode;
        RC rc;
        const char *written;
    } cases[] = {
        {Capture::kWhole, 0, "hello"},
        {Capture::kOneByte, 0, "hello"},
        {Capture::kNoProgress, kIncomplete, ""},
        {Capture::kFail, RC(rcFS, rcFile, rcWriting, rcTransfer, rcUnknown), ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mode);
        Capture cap;
        cap.mode = c.mode;
        WriterHolder h{CaptureWrite, &cap};
        EXPECT_RC(c.rc, WriterWriteAll(&h, "hello", 5));
        EXPECT_EQ(cap.text, c.written);
        // Five bytes taken one at a time need five calls. The other modes need one: the whole text
        // is accepted, or the first call ends the loop.
        EXPECT_EQ(cap.calls, c.mode == Capture::kOneByte ? 5 : 1);
    }
    WriterHolder off{nullptr, nullptr};
    EXPECT_RC(RC(rcRuntime, rcLog, rcWriting, rcParam, rcNull), WriterWriteAll(&off, "x", 1));
}

TEST(WriterTest, StdHandleWriteToAPipeAndToABadHandle) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    HANDLE h = PlatformHandleFromFd(fds[1]);
    // 99 is a value the call cannot produce here, so the checks show that the count is stored,
    // including the 0 for an empty or failed write.
    size_t n = 99;
    EXPECT_RC(0u, StdHandleWrite(&h, "abc", 3, &n));
    EXPECT_EQ(n, 3u);
    EXPECT_RC(0u, StdHandleWrite(&h, "abc", 0, &n));
    EXPECT_EQ(n, 0u);
    char got[8] = {};
    // Exactly 3 bytes show that the empty write added nothing to the pipe. The zeroed array
    // supplies the terminator for the comparison.
    ASSERT_EQ(read(fds[0], got, sizeof got), 3);
    EXPECT_STREQ(got, "abc");
    CloseHandle(h);
    close(fds[0]);

    HANDLE bad = nullptr;
    n = 99;
    EXPECT_RC(RC(rcApp, rcLog, rcWriting, rcTransfer, rcUnknown),
              StdHandleWrite(&bad, "abc", 3, &n));
    EXPECT_EQ(n, 0u);
}

TEST(WriterTest, StdHandlesInitGivesTheCells) {
    HANDLE *out = nullptr, *err = nullptr;
    EXPECT_RC(0u, StdHandlesInit(&out, &err));
    EXPECT_EQ(out, StdOutputCell());
    EXPECT_EQ(err, StdErrorCell());
    EXPECT_EQ(*out, GetStdHandle(STD_OUTPUT_HANDLE));
    EXPECT_EQ(*err, GetStdHandle(STD_ERROR_HANDLE));
}

using OutPrintTest = OutputTest;

TEST_F(OutPrintTest, PrintsThroughThePlainChannel) {
    EXPECT_RC(0u, OutPrint("%s=%u %R\n", "rows", 3u, 0u));
    EXPECT_EQ(out_.text, "rows=3 RC(rcNoErr)\n");
    out_.text.clear();
    // An empty text does not reach the writer.
    int calls = out_.calls;
    EXPECT_RC(0u, OutPrint("%s", ""));
    EXPECT_EQ(out_.calls, calls);
    EXPECT_RC(RC(rcRuntime, rcLog, rcLogging, rcParam, rcNull), OutPrint(nullptr));
}

// One-byte writes make the loop reassemble all 16384 bytes, so the cut must come from the format
// buffer and not from the writer. The last two modes check only the returned codes.
TEST_F(OutPrintTest, CutsAt16384AndReportsTheWriter) {
    std::string big(20000, 'z');
    out_.mode = Capture::kOneByte;
    EXPECT_RC(0u, OutPrint("%s", big.c_str()));
    EXPECT_EQ(out_.text, big.substr(0, 16384));
    out_.mode = Capture::kFail;
    EXPECT_RC(out_.fail_rc, OutPrint("x"));
    out_.mode = Capture::kNoProgress;
    EXPECT_RC(kIncomplete, OutPrint("x"));
}

TEST_F(OutPrintTest, NoWriterIsAnError) {
    OutWriterSet(nullptr, nullptr);
    EXPECT_EQ(OutWriterGet(), nullptr);
    EXPECT_RC(RC(rcRuntime, rcLog, rcWriting, rcParam, rcNull), OutPrint("x"));
}

using StatusTest = OutputTest;

// The cases cover the replacement for an empty or null format, trailing line ends that are
// dropped, and inner ones that become blanks. A message made only of line ends leaves nothing
// after the colon and its blank.
TEST_F(StatusTest, LineFormatAndLineEnds) {
    struct {
        const char *format;
        const char *arg;
        const char *line;
    } cases[] = {
        {"opening %s", "table", "zav-dump.2.0.2: opening table\n"},
        {"", nullptr, "zav-dump.2.0.2: empty status message\n"},
        {nullptr, nullptr, "zav-dump.2.0.2: empty status message\n"},
        {"done%s", "\r\n", "zav-dump.2.0.2: done\n"},
        {"a\rb\nc%s", "", "zav-dump.2.0.2: a b c\n"},
        {"%s", "\n\r\n", "zav-dump.2.0.2: \n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        status_.text.clear();
        EXPECT_RC(0u, StatusAppMessage(c.format, c.arg));
        EXPECT_EQ(AfterTimestamp(status_.text), c.line);
    }
    // The library channel has its own capture, so this also shows that the two status channels do
    // not share a writer.
    EXPECT_RC(0u, StatusLibMessage("lib %d", 1));
    EXPECT_EQ(AfterTimestamp(status_lib_.text), "zav-dump.2.0.2: lib 1\n");
}

// The message buffer does the cutting: 2048 characters plus the prefix stay far below the
// 8192-byte line, so the "\n" is added after them and replaces none.
TEST_F(StatusTest, MessageIsCutAt2048) {
    std::string big(3000, 'm');
    EXPECT_RC(0u, StatusAppMessage("%s", big.c_str()));
    EXPECT_EQ(AfterTimestamp(status_.text), "zav-dump.2.0.2: " + big.substr(0, 2048) + "\n");
}

TEST_F(StatusTest, WriterResultsAreReturned) {
    status_.mode = Capture::kFail;
    EXPECT_RC(status_.fail_rc, StatusAppMessage("x"));
    status_.mode = Capture::kNoProgress;
    EXPECT_RC(kIncomplete, StatusAppMessage("x"));
    // The failing and stalled writes added no text, so the capture holds just this line without
    // being cleared.
    status_.mode = Capture::kOneByte;
    EXPECT_RC(0u, StatusAppMessage("x"));
    EXPECT_EQ(AfterTimestamp(status_.text), "zav-dump.2.0.2: x\n");
}

struct SeenFields {
    std::vector<std::string> names;
    uint32_t argc = 99;
};

// Copies the names because the field array is gone once the message call returns. It writes
// nothing and reports success.
RC RecordFields(void *data, WriterHolder *, uint32_t argc, const NameValue[], uint32_t envc,
                const NameValue envp[]) {
    auto *seen = static_cast<SeenFields *>(data);
    seen->argc = argc;
    for (uint32_t i = 0; i < envc; ++i) seen->names.push_back(envp[i].name);
    return 0;
}

// Setting flags 0 leaves the default 31, hence all five names, in alphabetical order. The
// formatter is reset in the body because seen is destroyed before TearDown runs.
TEST_F(StatusTest, FormatterGetsTheSortedFieldsAndFlagsOnlyGrow) {
    SeenFields seen;
    EXPECT_RC(0u, StatusAppFormatterSet(RecordFields, 0, &seen));
    EXPECT_EQ(StatusAppFormatterGet(), RecordFields);
    EXPECT_EQ(StatusAppFormatterData(), &seen);
    EXPECT_RC(0u, StatusAppMessage("m"));
    EXPECT_EQ(seen.argc, 0u);
    EXPECT_EQ(seen.names,
              (std::vector<std::string>{"app", "message", "pid", "timestamp", "version"}));
    EXPECT_RC(0u, StatusAppFormatterReset());
    EXPECT_EQ(StatusAppFormatterGet(), StatusFormatLine);
    EXPECT_EQ(StatusAppFormatterData(), nullptr);
}

TEST(StatusLevelTest, AdjustStopsAtZeroOnly) {
    StatusSetLevel(2);
    StatusAdjustLevel(-5);
    EXPECT_EQ(StatusGetLevel(), 0u);
    StatusSetLevel(2);
    // 2 + 100 is simply 102; the clamp at UINT32_MAX is far away.
    StatusAdjustLevel(100);
    EXPECT_EQ(StatusGetLevel(), 102u);
    StatusInit();
    EXPECT_EQ(StatusGetLevel(), 0u);
}

TEST(StatusInitTest, Defaults) {
    // Gives the library channel a writer first, so that the null found later must come from
    // StatusInit.
    StatusLibWriterUseStderr();
    EXPECT_EQ(StatusLibWriterData(), StdErrorCell());
    EXPECT_RC(0u, StatusInit());
    EXPECT_EQ(StatusAppWriterGet(), StdHandleWrite);
    EXPECT_EQ(StatusAppWriterData(), StdOutputCell());
    EXPECT_EQ(StatusLibWriterGet(), nullptr);
    EXPECT_EQ(StatusLibFormatterGet(), StatusFormatLine);
    EXPECT_EQ(StatusAppWriterHolder()->writer, StdHandleWrite);
}

TEST(LineWriteTest, ACutLineKeepsItsLineEnd) {
    Capture cap;
    WriterHolder h{CaptureWrite, &cap};
    // The count equals the size, which marks the line as cut: the "f" gives way to "\n", and the
    // two inner line ends become blanks.
    char line[8] = {'a', '\r', 'b', '\n', 'c', 'd', 'e', 'f'};
    EXPECT_RC(0u, LineWrite(&h, line, sizeof line, sizeof line));
    EXPECT_EQ(cap.text, "a b cde\n");
}

}  // namespace
