/*
 * Drives the logging calls and compares the lines that reach the writers with exact text. Most
 * tests use the OutputTest fixture, where log_ captures the application channel and lib_ the
 * library channel; AfterTimestamp removes the leading time, which changes from run to run, so that
 * the rest can be compared with kPrefix and a fixed line. The captures keep their text from call
 * to call, so tests clear it before checking another line. Level, program name, writers and
 * formatters are process-wide settings, and tests that change them outside the fixture set them
 * again at the end.
 */
#include "runtime/log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/win_time.h"
#include "runtime/writer_test.h"
#include "testsupport/rc_expect.h"

namespace {

// The five parts are module, target, context, object and state. The sentence form puts them in
// another order: "file not found while opening column within database module" is object, state,
// context, target, module.
const RC kColumnRc = RC(rcDB, rcColumn, rcOpening, rcFile, rcNotFound);
// Program name, a dot, the version and a blank, as they stand between the timestamp and the
// severity of a line.
const char kPrefix[] = "zav-dump.2.0.2 ";

using LogTest = OutputTest;

// Each case makes four application calls and one library call. With the level at warn, three of
// the five cases pass, so log_ sees 4 calls in each of those and lib_, whose count is not reset in
// the loop, ends at 3. A filtered message still returns 0: being dropped is not a failure.
TEST_F(LogTest, LevelFiltering) {
    struct {
        LogLevel level;
        bool written;
    } cases[] = {
        {LogLevelFatal, true}, {LogLevelErr, true}, {LogLevelWarn, true},
        {LogLevelInfo, false}, {9, false},
    };
    EXPECT_EQ(LogGetLevel(), LogLevelWarn);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.level);
        log_.text.clear();
        log_.calls = 0;
        EXPECT_RC(0u, LogAppMessage(c.level, "m"));
        EXPECT_RC(0u, LogAppRc(c.level, kColumnRc, "m"));
        EXPECT_RC(0u, LogAppArgs(c.level, "m", "a=%d", 1));
        EXPECT_RC(0u, LogAppRcArgs(c.level, kColumnRc, "m", "a=%d", 1));
        EXPECT_RC(0u, LogLibMessage(c.level, "m"));
        EXPECT_EQ(log_.calls, c.written ? 4 : 0);
    }
    EXPECT_EQ(lib_.calls, 3);
}

// A message that cannot be expanded is not lost: the line then carries "log failure", the RC of
// the problem and the raw template, and the call still returns 0. That is why the loop expects 0
// for the broken templates as well as for the good ones.
TEST_F(LogTest, LinesOfEveryForm) {
    struct {
        const char *what;
        // The lambdas capture nothing, so they convert to plain function pointers and the table
        // needs no std::function.
        auto(*log)() -> RC;
        const char *line;
    } cases[] = {
        {"rc with an argument",
         [] {
             // The arguments are formatted to the text "col=READ", and $(col) then takes the value
             // from it. In the comma case below the text is "spec=a,b,col=3", which a plain split
             // at commas would break into three pieces; the expected "[a,b] [3]" needs the names
             // in the format to tell where a value ends.
             return LogAppRcArgs(LogLevelErr, kColumnRc, "failed to open column '$(col)'", "col=%s",
                                 "READ");
         },
         "err: file not found while opening column within database module - failed to open column "
         "'READ'\n"},
        {"plain", [] { return LogAppMessage(LogLevelWarn, "just this"); }, "warn: just this\n"},
        {"empty", [] { return LogAppMessage(LogLevelWarn, ""); }, "warn: empty log message\n"},
        {"NULL", [] { return LogAppRc(LogLevelErr, kColumnRc, nullptr); },
         "err: file not found while opening column within database module - empty log message\n"},
        {"standard fields in the template",
         [] { return LogAppMessage(LogLevelSys, "$(severity) of $(app) $(version)"); },
         "sys: sys of zav-dump 2.0.2\n"},
        {"comma inside a value",
         [] { return LogAppArgs(LogLevelWarn, "[$(spec)] [$(col)]", "spec=%s,col=%u", "a,b", 3u); },
         "warn: [a,b] [3]\n"},
        {"argument overrides a standard field",
         [] { return LogAppArgs(LogLevelWarn, "$(app)", "app=%s", "other"); }, "warn: other\n"},
        {"line end of the message", [] { return LogAppMessage(LogLevelWarn, "one\rtwo\r\n"); },
         "warn: one two\n"},
        {"line end in a value", [] { return LogAppArgs(LogLevelWarn, "$(v)!", "v=%s", "x\ny"); },
         "warn: x y!\n"},
        {"unknown field", [] { return LogAppMessage(LogLevelWarn, "no $(such) field"); },
         "warn: log failure: RC(rcRuntime,rcLog,rcInserting,rcParam,rcNotFound) in 'no $(such) "
         "field'\n"},
        {"unclosed field", [] { return LogAppArgs(LogLevelWarn, "tail $(name", "name=%s", "x"); },
         "warn: log failure: RC(rcRuntime,rcLog,rcInserting,rcParam,rcInvalid) in 'tail $(name'\n"},
        {"argument name missing from the text",
         [] { return LogAppArgs(LogLevelWarn, "m", "a=%s,%s=1", "1", "x"); },
         "warn: log failure: RC(rcRuntime,rcLog,rcTokenizing,rcParam,rcInvalid) in 'm'\n"},
        {"empty argument name", [] { return LogAppArgs(LogLevelWarn, "m", "=%s", "1"); },
         "warn: log failure: RC(rcRuntime,rcLog,rcTokenizing,rcParam,rcInvalid) in 'm'\n"},
        {"argument text differs from its format",
         [] { return LogAppArgs(LogLevelWarn, "m", "%s=1", "a"); },
         "warn: log failure: RC(rcRuntime,rcLog,rcTokenizing,rcParam,rcInvalid) in 'm'\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        log_.text.clear();
        EXPECT_EQ(c.log(), 0u);
        EXPECT_EQ(AfterTimestamp(log_.text), std::string(kPrefix) + c.line);
    }
}

TEST_F(LogTest, ThirtyTwoArgumentsAreTooMany) {
    std::string format, tmpl;
    // Builds "k0=1,k1=1,...,k31=1", which is 32 pairs, one more than a call accepts.
    for (int i = 0; i < 32; ++i) format += (i ? "," : "") + ("k" + std::to_string(i)) + "=1";
    EXPECT_RC(0u, LogAppArgs(LogLevelWarn, "m", format.c_str()));
    EXPECT_EQ(
        AfterTimestamp(log_.text),
        std::string(kPrefix) +
            "warn: log failure: RC(rcRuntime,rcLog,rcTokenizing,rcRange,rcExcessive) in 'm'\n");
    log_.text.clear();
    // Cutting at the last comma drops "k31=1" and leaves 31 pairs, the largest number accepted.
    // The first and the last of them, k0 and k30, each expand to 1, hence "11".
    format.resize(format.rfind(','));
    EXPECT_RC(0u, LogAppArgs(LogLevelWarn, "$(k0)$(k30)", format.c_str()));
    EXPECT_EQ(AfterTimestamp(log_.text), std::string(kPrefix) + "warn: 11\n");
}

TEST_F(LogTest, ArgumentTextOf4096IsTooLong) {
    std::string v(4094, 'v');  // "a=" and 4094 characters fill the buffer
    EXPECT_RC(0u, LogAppArgs(LogLevelWarn, "m", "a=%s", v.c_str()));
    EXPECT_EQ(
        AfterTimestamp(log_.text),
        std::string(kPrefix) +
            "warn: log failure: RC(rcRuntime,rcLog,rcTokenizing,rcBuffer,rcInsufficient) in 'm'\n");
    log_.text.clear();
    // Now "a=" and 4093 characters make 4095, the longest argument text that is accepted.
    v.pop_back();
    EXPECT_RC(0u, LogAppArgs(LogLevelWarn, "$(a)", "a=%s", v.c_str()));
    EXPECT_EQ(AfterTimestamp(log_.text), std::string(kPrefix) + "warn: " + v + "\n");
}

// The limit of 4096 applies to the argument text, not to the expanded message. "v=" and 2500
// characters fit, and using the field twice gives 2500 + 1 + 2500 = 5001 characters, which must
// arrive uncut.
TEST_F(LogTest, LongExpansionsAreEmittedWhole) {
    std::string v(2500, 'x');
    EXPECT_RC(0u, LogAppArgs(LogLevelWarn, "$(v)-$(v)", "v=%s", v.c_str()));  // 5001 characters
    EXPECT_EQ(AfterTimestamp(log_.text), std::string(kPrefix) + "warn: " + v + "-" + v + "\n");

    // Past the 8192-character line it is cut, and the cut line keeps its end.
    log_.text.clear();
    // Four times 2500 is 10000 characters. The 8192 count the whole line, with timestamp, prefix
    // and the closing line end, so index 8191 holds the line end and index 8190 the last 'x' that
    // was kept.
    EXPECT_RC(0u, LogAppArgs(LogLevelWarn, "$(v)$(v)$(v)$(v)", "v=%s", v.c_str()));
    ASSERT_EQ(log_.text.size(), 8192u);
    EXPECT_EQ(log_.text.back(), '\n');
    EXPECT_EQ(log_.text[8190], 'x');
}

TEST_F(LogTest, AllStandardFields) {
    // With 0 as the second argument a formatter is handed seven fields, as
    // FormatterGetsSortedPairsAndFields shows. The twelve fields in the template below are not
    // among those, so this test has to ask for more.
    LogAppFormatterSet(LogFormatLine, 0x7FFFF, nullptr);
    EXPECT_RC(
        0u, LogAppRc(LogLevelErr, kColumnRc,
                     "$(rc)|$(reason_short)|$(module)|$(target)|$(context)|$(object)|$(state)|"
                     "$(module-text)|$(target-text)|$(context-text)|$(object-text)|$(state-text)"));
    EXPECT_EQ(
        AfterTimestamp(log_.text),
        std::string(kPrefix) +
            "err: file not found while opening column within database module - "
            "RC(rcDB,rcColumn,rcOpening,rcFile,rcNotFound)|file not found|rcDB|rcColumn|rcOpening|"
            "rcFile|rcNotFound|database|column|opening|file|not found\n");
    // Without an RC the RC fields do not exist.
    log_.text.clear();
    EXPECT_RC(0u, LogAppMessage(LogLevelErr, "$(rc)"));
    EXPECT_EQ(
        AfterTimestamp(log_.text),
        std::string(kPrefix) +
            "err: log failure: RC(rcRuntime,rcLog,rcInserting,rcParam,rcNotFound) in '$(rc)'\n");
    // pid and timestamp are there too.
    log_.text.clear();
    EXPECT_RC(0u, LogAppMessage(LogLevelErr, "$(pid) $(timestamp)"));
    std::string rest = AfterTimestamp(log_.text);
    const std::string head = std::string(kPrefix) + "err: ";
    // Must hold before the searches below, which start at head.size() and take what follows as the
    // pid.
    ASSERT_EQ(rest.compare(0, head.size(), head), 0) << rest;
    size_t blank = rest.find(' ', head.size());
    ASSERT_NE(blank, std::string::npos);
    EXPECT_EQ(rest.substr(head.size(), blank - head.size()), std::to_string(GetCurrentProcessId()));
    EXPECT_TRUE(MatchesPattern(rest, blank + 1, "9999-99-99T99:99:99\n")) << rest;
    // The blank is followed by 19 characters of timestamp and the line end, so the size is blank +
    // 1 + 19 + 1.
    EXPECT_EQ(rest.size(), blank + 21);
}

// Holds copies as std::string, so the checks after the log call do not depend on the arrays the
// formatter was given.
struct SeenCall {
    std::vector<std::string> args, fields;
};

// Stands in for a formatter and writes nothing to the writer. Arguments are kept as "name=value",
// but of the standard fields just the names, because pid and timestamp have values that differ
// between runs.
RC Record(void *data, WriterHolder *, uint32_t argc, const NameValue argv[], uint32_t envc,
          const NameValue envp[]) {
    auto *seen = static_cast<SeenCall *>(data);
    for (uint32_t i = 0; i < argc; ++i)
        seen->args.push_back(std::string(argv[i].name) + "=" + argv[i].value);
    for (uint32_t i = 0; i < envc; ++i) seen->fields.push_back(envp[i].name);
    return 0;
}

// The arguments are passed as zeta, alpha and must arrive as alpha, zeta; the standard fields come
// in a separate array, sorted by name too.
TEST_F(LogTest, FormatterGetsSortedPairsAndFields) {
    SeenCall seen;
    LogAppFormatterSet(Record, 0, &seen);
    EXPECT_EQ(LogAppFormatterData(), &seen);
    EXPECT_RC(0u, LogAppRcArgs(LogLevelErr, kColumnRc, "m", "zeta=%d,alpha=%s", 1, "a"));
    EXPECT_EQ(seen.args, (std::vector<std::string>{"alpha=a", "zeta=1"}));
    EXPECT_EQ(seen.fields, (std::vector<std::string>{"app", "message", "pid", "reason", "severity",
                                                     "timestamp", "version"}));
    // The logger holds the address of seen, a local variable, so the formatter has to be reset
    // before the test returns.
    LogAppFormatterReset();
    EXPECT_EQ(LogAppFormatterGet(), LogFormatLine);
}

// Follows one kept RC through the cases. It is replaced or cleared only where the test says so,
// and each Capture mode makes the writer answer in a different way.
TEST_F(LogTest, WriterResultsAndTheLastRc) {
    LogClearLastRc();
    // Written at err: the RC is kept; at warn it is not.
    EXPECT_RC(0u, LogAppRc(LogLevelErr, kColumnRc, "m"));
    EXPECT_RC(kColumnRc, LogLastRc());
    EXPECT_RC(0u, LogAppRc(LogLevelWarn, RC(rcExe, rcTable, rcReading, rcNoObj, rcNull), "m"));
    // The warn line was written with another RC, yet the one from the err line is still there.
    EXPECT_RC(kColumnRc, LogLastRc());
    LogClearLastRc();
    EXPECT_RC(0u, LogLastRc());
    // A writer failure is returned and the RC is not kept.
    log_.mode = Capture::kFail;
    EXPECT_RC(log_.fail_rc, LogAppRc(LogLevelErr, kColumnRc, "m"));
    EXPECT_RC(0u, LogLastRc());
    // A writer that takes nothing must end the call with an RC; simply trying again would never
    // finish.
    log_.mode = Capture::kNoProgress;
    EXPECT_RC(RC(rcApp, rcLog, rcWriting, rcTransfer, rcIncomplete),
              LogAppMessage(LogLevelErr, "m"));
    // Here the line has to be put together from many short writes, and the caller sees an ordinary
    // success.
    log_.mode = Capture::kOneByte;
    log_.text.clear();
    EXPECT_RC(0u, LogAppMessage(LogLevelErr, "bytewise"));
    EXPECT_EQ(AfterTimestamp(log_.text), std::string(kPrefix) + "err: bytewise\n");
    LogSetLastRc(LogLevelInt, 5);
    EXPECT_EQ(LogLastRc(), 5u);
    // The level rule also holds for a direct call: 5 is stored at int, while 6 at warn leaves it
    // alone.
    LogSetLastRc(LogLevelWarn, 6);
    EXPECT_EQ(LogLastRc(), 5u);
}

// Info lies beyond the warn level that LevelFiltering finds in this fixture, so a line in lib_
// shows that no filter was applied.
TEST_F(LogTest, FormsWithoutALevelTest) {
    // LogLibRcArgs and the va_list forms leave the level test to the caller.
    EXPECT_RC(0u, LogLibRcArgs(LogLevelInfo, kColumnRc, "$(n)", "n=%d", 4));
    EXPECT_EQ(AfterTimestamp(lib_.text),
              std::string(kPrefix) +
                  "info: file not found while opening column within database module - 4\n");
}

// Levels run from 0 to 5. Setting 6 is refused and changes nothing, whereas adjusting clamps: 4 -
// 10 stops at 0, and 0 + 100 stops at 5.
TEST(LogLevelTest, SetAdjustAndNames) {
    LogInit();
    EXPECT_RC(RC(rcRuntime, rcLog, rcUpdating, rcRange, rcInvalid), LogSetLevel(6));
    EXPECT_EQ(LogGetLevel(), LogLevelWarn);
    LogAdjustLevel(-10);
    EXPECT_EQ(LogGetLevel(), 0u);
    LogAdjustLevel(100);
    EXPECT_EQ(LogGetLevel(), 5u);
    EXPECT_STREQ(LogLevelNames()[4], "warn");

    struct {
        LogLevel level;
        // The size passed to LogLevelText, at most the 16 bytes of buf. Four bytes are enough for
        // "info", so no room for a NUL is needed; three are too few and give an empty text.
        size_t dsize;
        const char *text;
        RC rc;
    } cases[] = {
        {LogLevelInfo, 8, "info", 0},
        {LogLevelInfo, 4, "info", 0},
        {LogLevelInfo, 3, "", RC(rcRuntime, rcLog, rcLogging, rcBuffer, rcInsufficient)},
        {6, 16, "undefined", 0},
    };
    for (const auto &c : cases) {
        char buf[16] = {};
        // Starts at a wrong value, so that the refused case proves the length is set to 0 on
        // failure too.
        size_t n = 99;
        EXPECT_RC(c.rc, LogLevelText(c.level, buf, c.dsize, &n));
        EXPECT_EQ(std::string(buf, n), c.text);
    }
    LogInit();
}

// The name is what follows the last slash or backslash, up to its first dot, and at most 31
// characters of it. In "/opt/a.b/zav-dump.tar.gz" the dot in the directory does not count, and
// ".tar.gz" goes as a whole.
TEST(AppOutputInitTest, NamesTheProgram) {
    struct {
        const char *path;
        const char *name;
    } cases[] = {
        {"./zav-dump", "zav-dump"},
        {"/usr/bin/zav-dump", "zav-dump"},
        {"c:/bin/zav-dump.exe", "zav-dump"},
        {"c:\\bin\\zav-dump.exe", "zav-dump"},
        {"/opt/a.b/zav-dump.tar.gz", "zav-dump"},
        {"a123456789b123456789c123456789d123456789", "a123456789b123456789c123456789d"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        // The version is packed into one number: 0x0100000A has 1 in the high byte, 0 in the next
        // and 10 at the low end, which reads "1.0.10".
        ASSERT_RC(0u, AppOutputInit(c.path, 0x0100000Au));
        char buf[64];
        size_t n = 0;
        EXPECT_RC(0u, LogAppNameText(buf, sizeof buf, &n));
        EXPECT_EQ(std::string(buf, n), c.name);
        EXPECT_RC(0u, LogAppVersionText(buf, sizeof buf, &n));
        EXPECT_STREQ(buf, "1.0.10");
        // A buffer without room for the NUL is too short.
        EXPECT_RC(RC(rcRuntime, rcLog, rcLogging, rcBuffer, rcInsufficient),
                  LogAppVersionText(buf, 6, &n));
        // "1.0.10" has six characters and needs seven bytes with its NUL. The length is cleared,
        // so the earlier 6 cannot be taken for a result.
        EXPECT_EQ(n, 0u);
    }
    EXPECT_RC(RC(rcRuntime, rcLog, rcConstructing, rcString, rcNull), AppOutputInit(nullptr, 0));
    EXPECT_RC(RC(rcRuntime, rcLog, rcConstructing, rcString, rcEmpty), AppOutputInit("", 0));

    // The version text is cut to 7 characters; the channels take their defaults.
    ASSERT_RC(0u, AppOutputInit("zav-dump", 0xFFFFFFFFu));
    char buf[16];
    size_t n = 0;
    EXPECT_RC(0u, LogAppVersionText(buf, sizeof buf, &n));
    EXPECT_STREQ(buf, "255.255");
    EXPECT_EQ(LogGetLevel(), LogLevelWarn);
    EXPECT_EQ(OutWriterGet(), StdHandleWrite);
    EXPECT_EQ(OutWriterData(), StdOutputCell());
    EXPECT_EQ(LogAppWriterGet(), StdHandleWrite);
    EXPECT_EQ(LogAppWriterData(), StdErrorCell());
    // The library channel starts with a formatter but no writer, unlike the application channel,
    // which goes to standard error.
    EXPECT_EQ(LogLibWriterGet(), nullptr);
    EXPECT_EQ(LogLibFormatterGet(), LogFormatLine);
    EXPECT_EQ(StatusAppWriterData(), StdOutputCell());
    // Leaves the process with the name and version 2.0.2 that kPrefix spells out.
    AppOutputInit("/usr/bin/zav-dump", 0x02000002u);
}

// Names sort by unsigned bytes, so 0xE9 comes after the ASCII letters; as signed characters it
// would come first. A lookup ends at ')' so that a name can be found where it stands in a template
// such as "$(app)".
TEST(NameValueTest, SortAndFindUpToAParenthesis) {
    NameValue nv[] = {{"version", "1"},   {"app", "2"}, {"b", "3"},
                      {"\xe9t\xe9", "4"}, {"a", "5"},   {"ab", "6"}};
    NameValueSort(6, nv);
    std::vector<std::string> names;
    for (const auto &p : nv) names.push_back(p.name);
    EXPECT_EQ(names, (std::vector<std::string>{"a", "ab", "app", "b", "version", "\xe9t\xe9"}));
    for (const auto &p : nv) {
        SCOPED_TRACE(p.name);
        EXPECT_EQ(NameValueFind(6, nv, p.name), &p);
        EXPECT_EQ(NameValueFind(6, nv, (std::string(p.name) + ")tail").c_str()), &p);
    }
    // A mere beginning of "app" must not match.
    EXPECT_EQ(NameValueFind(6, nv, "ap)"), nullptr);
    EXPECT_EQ(NameValueFind(6, nv, "c"), nullptr);
    EXPECT_EQ(NameValueFind(0, nv, "a"), nullptr);
}

}  // namespace
