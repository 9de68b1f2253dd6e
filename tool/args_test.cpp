// Tests of the argument parser: option definitions, parsing of argument
// arrays, the queries and the usage printers.
#include "tool/args.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/log.h"
#include "runtime/writer.h"
#include "testsupport/rc_expect.h"
#include "tool/dump_main.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

// The parser of the dump tool: the standard options and start/stop.
Args *MakeToolArgs() {
    // The checks are EXPECT and not ASSERT because gtest's ASSERT macros need a function that
    // returns void. The caller owns the result and ends its use with ArgsWhack.
    Args *args = nullptr;
    EXPECT_RC(0u, ArgsMakeStandardOptions(&args));
    EXPECT_RC(0u, ArgsAddOptionArray(args, DumpOptions, 2));
    return args;
}

// Everything a parse recorded, as one line: options in name order with their
// count ("verbose*3") or values ("start=[5]"), then the parameters.
std::string Summary(const Args *args) {
    // These are the five standard options and the dump tool's start and stop, so Summary fits only
    // a parser built by MakeToolArgs. With another parser the count query fails for a name it
    // doesn't define. The expected texts rely on this order: "-vL 5" gives "log-level=[5]
    // verbose*1" although the v came first.
    static const char *const kNames[] = {"debug", "help",    "log-level", "start",
                                         "stop",  "verbose", "version"};
    // Read with the same index as kNames, so a name added there needs its flag at the same place
    // here. True means that the occurrences carry values to list.
    static const bool kValued[] = {true, false, true, true, true, false, false};
    std::string summary;
    for (size_t i = 0; i < sizeof kNames / sizeof kNames[0]; ++i) {
        uint32_t count = 0;
        EXPECT_RC(0u, ArgsOptionCount(args, kNames[i], &count)) << kNames[i];
        if (count == 0) {
            continue;
        }
        summary += summary.empty() ? "" : " ";
        summary += kNames[i];
        if (!kValued[i]) {
            // Options without a value are only counted, so "--verbose=7" appears as "verbose*1"
            // and the 7 leaves no trace.
            summary += "*" + std::to_string(count);
            continue;
        }
        summary += "=[";
        for (uint32_t k = 0; k < count; ++k) {
            const char *value = nullptr;
            EXPECT_RC(0u, ArgsOptionValue(args, kNames[i], k, &value));
            // Building a std::string from a null pointer is undefined, so a missing value is
            // spelled out and shows up as a mismatch in the comparison.
            summary += (k ? "|" : "") + std::string(value ? value : "(null)");
        }
        summary += "]";
    }
    uint32_t params = 0;
    EXPECT_RC(0u, ArgsParamCount(args, &params));
    if (params != 0) {
        summary += summary.empty() ? "params=[" : " params=[";
        for (uint32_t k = 0; k < params; ++k) {
            const char *value = nullptr;
            EXPECT_RC(0u, ArgsParamValue(args, k, &value));
            summary += (k ? "|" : "") + std::string(value);
        }
        summary += "]";
    }
    return summary;
}

// One row of ArgumentArrays. The summary is compared for failing rows too, and then holds what was
// recorded before the parse gave up.
struct ParseCase {
    std::vector<const char *> args;  // after the program name
    RC rc;
    std::string err;
    std::string summary;
};

// The result for an option name or alias that isn't defined. A bad alias doesn't stop its own
// cluster: "-xyv" names x and y and still records v. It does stop the arguments behind it: "-x"
// followed by "-v" records nothing.
const RC kUnknown = RC(rcApp, rcArgv, rcParsing, rcParam, rcUnknown);
// The result when a value is due but the argument array has ended, the same code ArgsNextArg
// returns at the last position. "-L=" is a different failure with its own code and message, since
// there the value is cut short inside the argument.
const RC kNoValue = RC(rcApp, rcArgv, rcAccessing, rcString, rcNotFound);

// The program name, the arguments and the closing NULL, as main receives them.
std::vector<char *> Argv(const char *program, const std::vector<const char *> &args) {
    // The vector holds only pointers to the caller's strings, so these must outlive it. The casts
    // are there because main's argv, and with it ArgsParse, takes pointers to non-const char.
    std::vector<char *> argv = {const_cast<char *>(program)};
    for (const char *arg : args) {
        argv.push_back(const_cast<char *>(arg));
    }
    argv.push_back(nullptr);
    return argv;
}

// Leaves out the closing NULL that Argv adds. For "-L" and "5" the vector has four entries and the
// count is 3.
int Argc(const std::vector<char *> &argv) {
    return static_cast<int>(argv.size() - 1);
}

// Names a case in failure messages through SCOPED_TRACE. The quotes show where an argument begins
// and ends, as in '-L' '5' against '-L5', and keep the label from being empty after the first
// argument, which the separator test depends on.
std::string Label(const std::vector<const char *> &args) {
    std::string label;
    for (const char *arg : args) {
        label += std::string(label.empty() ? "" : " ") + "'" + arg + "'";
    }
    return label;
}

// Runs each row through a new parser and compares the error text, the result code and the recorded
// state. The rows also fix how a value is found: in "-vLv" the rest of the cluster after L is its
// value, and "--start" takes the next argument even when it begins with a dash, as in "-5".
TEST(ArgsParseTest, ArgumentArrays) {
    // The long texts are named variables because the rows keep only their c_str() pointers, so the
    // strings must live as long as the table. For the 31-byte limit, "start=" takes 6 bytes and
    // leaves 25 of the 30 sevens, while "verbose" takes 7 and leaves 24 of the 30 x's.
    const std::string long_value(30, '7');
    const std::string long_start = "--start=" + long_value;
    const std::string long_name = "--verbose" + std::string(30, 'x');
    const ParseCase cases[] = {
        {{}, 0, "", ""},
        // names and aliases
        {{"-h"}, 0, "", "help*1"},
        {{"-?"}, 0, "", "help*1"},
        {{"--help", "-h"}, 0, "", "help*2"},
        {{"-V", "--version"}, 0, "", "version*2"},
        {{"-vvv"}, 0, "", "verbose*3"},
        {{"-v", "-vv", "--verbose"}, 0, "", "verbose*4"},
        {{"--verbose=7"}, 0, "", "verbose*1"},
        // values: attached, after '=', or the next argument
        {{"-L5"}, 0, "", "log-level=[5]"},
        {{"-L=5"}, 0, "", "log-level=[5]"},
        {{"-L", "5"}, 0, "", "log-level=[5]"},
        {{"--log-level=5"}, 0, "", "log-level=[5]"},
        {{"--log-level", "5"}, 0, "", "log-level=[5]"},
        {{"-L", "info", "-L+"}, 0, "", "log-level=[info|+]"},
        {{"-vL", "5"}, 0, "", "log-level=[5] verbose*1"},
        {{"-vLv"}, 0, "", "log-level=[v] verbose*1"},
        {{"--start=5", "--stop", "9"}, 0, "", "start=[5] stop=[9]"},
        {{"--start", "-5"}, 0, "", "start=[-5]"},
        {{"--start="}, 0, "", "start=[]"},
        {{"-+", "all", "--debug=x"}, 0, "", "debug=[all|x]"},
        // name, '=' and value share 31 bytes
        {{long_start.c_str()}, 0, "", "start=[" + long_value.substr(0, 25) + "]"},
        {{long_name.c_str()},
         kUnknown,
         "Unknown argument verbose" + std::string(24, 'x') + "\n",
         ""},
        // parameters mix with options; a lone dash is nothing
        {{"t", "--start", "2", "c1", "-v", "c2"}, 0, "", "start=[2] verbose*1 params=[t|c1|c2]"},
        {{"-"}, 0, "", ""},
        {{"t", "-", "c"}, 0, "", "params=[t|c]"},
        // unknown options
        {{"--"}, kUnknown, "Unknown argument \n", ""},
        {{"--", "t"}, kUnknown, "Unknown argument \n", ""},
        {{"--bogus"}, kUnknown, "Unknown argument bogus\n", ""},
        {{"--bogus=3"}, kUnknown, "Unknown argument bogus\n", ""},
        {{"--Help"}, kUnknown, "Unknown argument Help\n", ""},
        {{"-x"}, kUnknown, "Unknown argument x", ""},
        {{"-xv"}, kUnknown, "Unknown argument x", "verbose*1"},
        {{"-xyv"}, kUnknown, "Unknown argument xUnknown argument y", "verbose*1"},
        {{"-xL5"}, kUnknown, "Unknown argument x", ""},
        {{"-\xc3\xbc"}, kUnknown, "Unknown argument \xc3\xbc", ""},
        {{"-x", "-v"}, kUnknown, "Unknown argument x", ""},
        // missing values
        {{"-L"}, kNoValue, "", ""},
        {{"--log-level"}, kNoValue, "", ""},
        {{"-vL"}, kNoValue, "", "verbose*1"},
        {{"--start"}, kNoValue, "", ""},
        {{"-L="},
         RC(rcRuntime, rcArgv, rcParsing, rcParam, rcExhausted),
         "Value missing with alias followed by =\n",
         ""},
        // repeated beyond the maximum
        {{"--start", "1", "--start", "2"},
         RC(rcRuntime, rcArgv, rcInserting, rcData, rcExcessive),
         "Too many occurances of start option\n",
         "start=[1]"},
        {{"--stop=1", "--stop=2", "--stop=3"},
         RC(rcRuntime, rcArgv, rcInserting, rcData, rcExcessive),
         "Too many occurances of stop option\n",
         "stop=[1]"},
    };
    for (const ParseCase &c : cases) {
        SCOPED_TRACE(Label(c.args));
        // Counts and values pile up in an Args, so sharing one between rows would add earlier
        // occurrences to later summaries.
        Args *args = MakeToolArgs();
        std::vector<char *> argv = Argv("/bin/zav-dump", c.args);
        CaptureStderr();
        // The result is kept and checked later, so that the capture spans the parse alone and
        // nothing Summary's queries might print gets into the compared text.
        const RC rc = ArgsParse(args, Argc(argv), argv.data());
        EXPECT_EQ(GetCapturedStderr(), c.err);
        EXPECT_RC(c.rc, rc);
        // A failed parse leaves the Args open to queries. After "--stop=1 --stop=2 --stop=3" the
        // summary is "stop=[1]": the occurrence over the limit isn't stored, and the first one
        // stays.
        EXPECT_EQ(Summary(args), c.summary);
        ArgsWhack(args);
    }
}

// Checks the queries on one parse with two parameters and one option value, mostly at the first
// index past the end, and that failing calls reset their outputs.
TEST(ArgsParseTest, QueriesAndArgumentCopies) {
    Args *args = MakeToolArgs();
    char *argv[] = {const_cast<char *>("/usr/bin/zav-dump"), const_cast<char *>("t"),
                    const_cast<char *>("--start=3"), const_cast<char *>("c"), nullptr};
    ASSERT_RC(0u, ArgsParse(args, 4, argv));

    // Start values no failing call should leave behind, so the later checks for 0 and NULL prove
    // that the call wrote its output.
    uint32_t count = 7;
    const char *text = "x";
    EXPECT_RC(RC(rcRuntime, rcArgv, rcAccessing, rcName, rcNotFound),
              ArgsOptionCount(args, "nope", &count));
    EXPECT_EQ(count, 0u);
    EXPECT_RC(RC(rcRuntime, rcArgv, rcAccessing, rcSelf, rcNull),
              ArgsOptionCount(nullptr, "start", &count));
    EXPECT_RC(RC(rcRuntime, rcArgv, rcAccessing, rcParam, rcNull),
              ArgsOptionCount(args, nullptr, &count));
    EXPECT_RC(RC(rcRuntime, rcArgv, rcAccessing, rcParam, rcNull),
              ArgsOptionCount(args, "start", nullptr));
    // One occurrence of start was parsed, so 0 is the only valid index and 1 is the first beyond
    // it.
    EXPECT_RC(RC(rcRuntime, rcArgv, rcAccessing, rcIndex, rcExcessive),
              ArgsOptionValue(args, "start", 1, &text));
    EXPECT_EQ(text, nullptr);
    // A defined option that didn't occur fails on the index, while an undefined name fails on the
    // name. Callers can tell the two apart by the code.
    EXPECT_RC(RC(rcRuntime, rcArgv, rcAccessing, rcIndex, rcExcessive),
              ArgsOptionValue(args, "help", 0, &text));
    EXPECT_RC(RC(rcRuntime, rcArgv, rcAccessing, rcName, rcNotFound),
              ArgsOptionValue(args, "nope", 0, &text));
    // Earlier calls left NULL in text, so it is set again; otherwise the NULL check below would
    // pass even if ArgsParamValue wrote nothing.
    text = "x";
    EXPECT_RC(RC(rcRuntime, rcArgv, rcAccessing, rcParam, rcExcessive),
              ArgsParamValue(args, 2, &text));
    EXPECT_EQ(text, nullptr);

    // The copies are the parser's own: argv may change after the parse.
    EXPECT_RC(0u, ArgsArgvCount(args, &count));
    // The program name is included: it is index 0, and "--start=3" is index 2, as in argv itself.
    EXPECT_EQ(count, 4u);
    EXPECT_RC(0u, ArgsArgvValue(args, 2, &text));
    EXPECT_STREQ(text, "--start=3");
    // Compares the pointers, not the text, which the line above has already found equal.
    EXPECT_NE(text, argv[2]);
    EXPECT_RC(RC(rcRuntime, rcArgv, rcAccessing, rcArgv, rcExcessive),
              ArgsArgvValue(args, 4, &text));
    EXPECT_RC(RC(rcRuntime, rcArgv, rcAccessing, rcArgv, rcNull), ArgsArgvValue(nullptr, 0, &text));

    // The position is that of the argument in hand, not of the one wanted. From 1 the call returns
    // argument 2 and moves the position to 2. From 3 the next would be 4, which equals the count,
    // so it fails and the position stays.
    int position = 1;
    EXPECT_RC(0u, ArgsNextArg(args, &position, 4, &text));
    EXPECT_STREQ(text, "--start=3");
    EXPECT_EQ(position, 2);
    position = 3;
    EXPECT_RC(RC(rcApp, rcArgv, rcAccessing, rcString, rcNotFound),
              ArgsNextArg(args, &position, 4, &text));
    EXPECT_EQ(position, 3);

    const char *full = nullptr;
    const char *base = nullptr;
    EXPECT_RC(0u, ArgsProgram(args, &full, &base));
    EXPECT_STREQ(full, "/usr/bin/zav-dump");
    EXPECT_STREQ(base, "zav-dump");
    ArgsWhack(args);
}

// ArgsProgram fills its outputs with a printable placeholder even when it fails, so a usage or
// error message can use the name without checking the result first.
TEST(ArgsParseTest, ProgramFallbacks) {
    const char *full = nullptr;
    const char *base = nullptr;
    EXPECT_RC(RC(rcRuntime, rcArgv, rcAccessing, rcSelf, rcNull),
              ArgsProgram(nullptr, &full, &base));
    EXPECT_STREQ(full, "[unknown]");
    EXPECT_STREQ(base, "[unknown]");

    Args *args = MakeToolArgs();
    // An empty argument array is a valid parse. It stores no program name, so the query after it
    // fails on the argument index, not on the parser.
    ASSERT_RC(0u, ArgsParse(args, 0, nullptr));
    // The NULL shows that a caller may ask for the full path alone.
    EXPECT_RC(RC(rcRuntime, rcArgv, rcAccessing, rcArgv, rcExcessive),
              ArgsProgram(args, &full, nullptr));
    EXPECT_STREQ(full, "[unknown]");
    ArgsWhack(args);

    EXPECT_STREQ(ArgsBaseName("a/b/c"), "c");
    EXPECT_STREQ(ArgsBaseName("c"), "c");
    // The name is what follows the last slash, so a path ending in a slash yields an empty name
    // and not the directory before it.
    EXPECT_STREQ(ArgsBaseName("a/"), "");
}

// An option table of the tests' own, with a multi-byte alias and a required
// option.
const char *test_help[] = {"test option", nullptr};
// The first row has two aliases, n and the two-byte character c3 a9, and takes a value; the second
// has no alias and no value. Both are required and may occur without limit.
const ArgsOptionDef kTestOptions[] = {
    {"need", "n\xc3\xa9", nullptr, test_help, 0, 1, 1},
    {"also", nullptr, nullptr, test_help, 0, 0, 1},
};

// Required options are checked once the arguments have parsed, and only one missing option is
// reported. With no arguments that is "also", the second row of the table, so the message doesn't
// follow table order.
TEST(ArgsParseTest, RequiredOptionsAndMultiByteAliases) {
    struct Case {
        std::vector<const char *> args;
        RC rc;
        std::string err;
    };
    const RC missing = RC(rcRuntime, rcArgv, rcParsing, rcParam, rcNotFound);
    const Case cases[] = {
        {{}, missing, "Error missing required parameter also\n"},
        {{"--also"}, missing, "Error missing required parameter need\n"},
        {{"--also", "--need", "1"}, 0, ""},
        {{"--also", "-\xc3\xa9", "2"}, 0, ""},
        {{"--also", "-n3"}, 0, ""},
        // a parse error comes first
        {{"--bogus"}, kUnknown, "Unknown argument bogus\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(Label(c.args));
        Args *args = nullptr;
        ASSERT_RC(0u, ArgsMake(&args));
        ASSERT_RC(0u, ArgsAddOptionArray(args, kTestOptions, 2));
        std::vector<char *> argv = Argv("prog", c.args);
        CaptureStderr();
        // In the "--bogus" row both required options are missing too, yet the expected text holds
        // only the unknown argument: the failed parse returns before the required check.
        EXPECT_RC(c.rc, ArgsParse(args, Argc(argv), argv.data()));
        EXPECT_EQ(GetCapturedStderr(), c.err);
        ArgsWhack(args);
    }
}

// Adds each bad definition to a parser that already has option x with alias x, then counts which
// options exist. A refused name leaves nothing behind, but a refused alias leaves its option
// defined, because the name is entered before the aliases are read.
TEST(ArgsDefinitionTest, RefusedDefinitions) {
    struct Case {
        const char *label;
        ArgsOptionDef def;
        RC rc;
        std::string err;
        uint32_t options_after;  // how many of "x" and "y" are defined afterwards
    };
    // In the "duplicate alias" row "qx" is read character by character: q is new and x clashes
    // with the option already there. The name y was accepted by then, hence 2 options afterwards.
    const Case cases[] = {
        {"empty name",
         {"", nullptr, nullptr, nullptr, 0, 0, 0},
         RC(rcRuntime, rcArgv, rcConstructing, rcName, rcInvalid),
         "Error using illegal option name \n",
         1},
        {"NULL name",
         {nullptr, nullptr, nullptr, nullptr, 0, 0, 0},
         RC(rcRuntime, rcArgv, rcConstructing, rcName, rcInvalid),
         "Error using illegal option name (null)\n",
         1},
        {"leading dash",
         {"-y", nullptr, nullptr, nullptr, 0, 0, 0},
         RC(rcRuntime, rcArgv, rcConstructing, rcName, rcInvalid),
         "Error using illegal option name -y\n",
         1},
        {"blank in name",
         {"a b", nullptr, nullptr, nullptr, 0, 0, 0},
         RC(rcRuntime, rcArgv, rcConstructing, rcName, rcInvalid),
         "Error using illegal option name a b\n",
         1},
        {"control in name",
         {"a\tb", nullptr, nullptr, nullptr, 0, 0, 0},
         RC(rcRuntime, rcArgv, rcConstructing, rcName, rcInvalid),
         "Error using illegal option name a\tb\n",
         1},
        {"duplicate name",
         {"x", nullptr, nullptr, nullptr, 0, 0, 0},
         RC(rcRuntime, rcArgv, rcConstructing, rcName, rcBusy),
         "duplicate option name x\n",
         1},
        {"duplicate alias",
         {"y", "qx", nullptr, nullptr, 0, 0, 0},
         RC(rcRuntime, rcArgv, rcConstructing, rcName, rcExists),
         "duplicate alias name x\n",
         2},
        {"dash alias",
         {"y", "-", nullptr, nullptr, 0, 0, 0},
         RC(rcRuntime, rcArgv, rcConstructing, rcName, rcInvalid),
         "Error using invalid alias name -",
         2},
        {"blank alias",
         {"y", " ", nullptr, nullptr, 0, 0, 0},
         RC(rcRuntime, rcArgv, rcConstructing, rcName, rcInvalid),
         "Error using invalid alias name  ",
         2},
        {"invalid UTF-8 alias",
         {"y", "q\xff", nullptr, nullptr, 0, 0, 0},
         RC(rcRuntime, rcArgv, rcConstructing, rcName, rcCorrupt),
         "Error parsing UTF-8 string \xff\n",
         2},
        {"cut UTF-8 alias",
         {"y", "\xc3", nullptr, nullptr, 0, 0, 0},
         RC(rcRuntime, rcArgv, rcConstructing, rcName, rcCorrupt),
         "Error parsing UTF-8 string \xc3\n",
         2},
    };
    const ArgsOptionDef x = {"x", "x", nullptr, nullptr, 0, 0, 0};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        Args *args = nullptr;
        ASSERT_RC(0u, ArgsMake(&args));
        ASSERT_RC(0u, ArgsAddOption(args, &x));
        CaptureStderr();
        EXPECT_RC(c.rc, ArgsAddOption(args, &c.def));
        EXPECT_EQ(GetCapturedStderr(), c.err);
        uint32_t count = 0;
        // ArgsOptionCount returns 0 for a defined option even if it never occurred, so comparing
        // with 0 tests the definition. Each comparison adds 0 or 1: with x and y both defined the
        // sum is 2.
        const uint32_t defined =
            (ArgsOptionCount(args, "x", &count) == 0) + (ArgsOptionCount(args, "y", &count) == 0);
        EXPECT_EQ(defined, c.options_after);
        ArgsWhack(args);
    }

    // One capture covers both NULL calls, so the expected text also fixes the order of the two
    // messages.
    CaptureStderr();
    EXPECT_RC(RC(rcRuntime, rcArgv, rcConstructing, rcSelf, rcNull), ArgsAddOption(nullptr, &x));
    Args *args = nullptr;
    ASSERT_RC(0u, ArgsMake(&args));
    EXPECT_RC(RC(rcRuntime, rcArgv, rcConstructing, rcParam, rcNull), ArgsAddOption(args, nullptr));
    EXPECT_EQ(GetCapturedStderr(),
              "Error calling ArgsAddOption with NULL first parameter\n"
              "Error calling ArgsAddOption with NULL second parameter\n");

    // Rows after a refused one are not added.
    const ArgsOptionDef rows[] = {{"a", nullptr, nullptr, nullptr, 0, 0, 0},
                                  {"-b", nullptr, nullptr, nullptr, 0, 0, 0},
                                  {"c", nullptr, nullptr, nullptr, 0, 0, 0}};
    CaptureStderr();
    EXPECT_RC(RC(rcRuntime, rcArgv, rcConstructing, rcName, rcInvalid),
              ArgsAddOptionArray(args, rows, 3));
    // The text isn't compared here, but the capture must still be ended: gtest allows one stderr
    // capture at a time.
    GetCapturedStderr();
    uint32_t count = 0;
    // The array call doesn't undo its work on failure: row a, added before the refused row, stays
    // defined.
    EXPECT_RC(0u, ArgsOptionCount(args, "a", &count));
    EXPECT_RC(RC(rcRuntime, rcArgv, rcAccessing, rcName, rcNotFound),
              ArgsOptionCount(args, "c", &count));
    ArgsWhack(args);
}

// Fixture for tests that print or change the log level. The usage printers need a writer on the
// plain output channel, so the output is set up before the first test.
class ArgsOutputTest : public testing::Test {
protected:
    // Runs once for the whole suite, not before each test.
    static void SetUpTestSuite() { ASSERT_RC(0u, AppOutputInit("/bin/zav-dump", DumpVersion())); }
    // The log level belongs to the process and not to an Args, so it would carry over into later
    // tests.
    void TearDown() override { LogSetLevel(LogLevelWarn); }
};

// Fixes the layout of the usage lines. Help texts start in a common column, and further help lines
// are indented to it. In the long row the left part is 2 + 2 + 29 + 8 = 41 characters, already
// past that column, so two blanks separate it from the help. Without help the line ends right
// after the name, with no padding.
TEST_F(ArgsOutputTest, OptionAndParameterLines) {
    const char *one[] = {"first", nullptr};
    const char *two[] = {"first", "second", nullptr};
    CaptureStdout();
    ArgsPrintOption("a", "name", "v", one);
    ArgsPrintOption("a", "name", nullptr, two);
    ArgsPrintOption("", "name", "v", one);
    ArgsPrintOption(nullptr, "name", nullptr, nullptr);
    ArgsPrintOption(nullptr, "a-name-that-reaches-column-35", "value", two);
    ArgsPrintParam("P", two);
    ArgsPrintParam("Q", nullptr);
    // The two leading bytes, 01 and 02, print as "1.2"; the zero rest adds nothing.
    ArgsPrintVersion("prog", 0x01020000);
    EXPECT_EQ(GetCapturedStdout(),
              "  -a|--name <v>                    first\n"
              "  -a|--name                        first\n"
              "                                   second\n"
              "  --name <v>                       first\n"
              "  --name\n"
              "  --a-name-that-reaches-column-35 <value>  first\n"
              "                                   second\n"
              "  P                                first\n"
              "                                   second\n"
              "  Q\n"
              "\nprog : 1.2\n\n");
}

// ArgsLogLevelHelp replaces entries 1 and 2 of the list and leaves entry 0 alone, so a help list
// passed to it needs places for both before its closing NULL.
TEST_F(ArgsOutputTest, LogLevelHelpFollowsTheLevel) {
    const char *help[] = {"Logging level as number or enum string.", "", "", nullptr};
    // A level other than the warn that TearDown restores shows that the text follows the current
    // level.
    ASSERT_RC(0u, LogSetLevel(LogLevelInt));
    ArgsLogLevelHelp(help);
    EXPECT_STREQ(help[1], "One of (fatal|sys|int|err|warn|info) or (0-5)");
    EXPECT_STREQ(help[2], "Current/default is int");
    EXPECT_STREQ(help[0], "Logging level as number or enum string.");
}

// Runs the whole path from building the parser to acting on the options, and reads the effect from
// the process-wide levels. Log-level values are applied one by one: with "1", "+x" and "5" the
// level becomes sys (1), the second value fails and the 5 is never reached. A number out of range,
// such as 9, leaves the level as it was.
TEST_F(ArgsOutputTest, StandardOptionsAreHandledAfterTheParse) {
    struct Case {
        std::vector<const char *> args;
        RC rc;
        uint32_t log_level;
        uint32_t status_level;
    };
    const Case cases[] = {
        {{"-vvv"}, 0, LogLevelWarn, 3},
        {{"-L", "info", "-v"}, 0, LogLevelInfo, 1},
        {{"-L0x2"}, 0, LogLevelInt, 0},
        {{"-L", "err", "-L+", "--log-level=++"}, 0, LogLevelInfo, 0},
        {{"-L", "9"}, RC(rcRuntime, rcLog, rcUpdating, rcRange, rcInvalid), LogLevelWarn, 0},
        {{"-L", "1", "-L", "+x", "-L", "5"},
         RC(rcApp, rcArgv, rcParsing, rcToken, rcUnrecognized),
         LogLevelSys,
         0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(Label(c.args));
        // Both levels outlive the Args, so each row starts from known values; without this "-vvv"
        // would leave status level 3 for the next row.
        StatusSetLevel(0);
        LogSetLevel(LogLevelWarn);
        std::vector<char *> argv = Argv("prog", c.args);
        Args *args = nullptr;
        // The table and its row count are variadic, so the compiler doesn't convert them. The
        // count is written 2u because the callee reads a uint32_t there.
        EXPECT_RC(c.rc, ArgsMakeAndHandle(&args, Argc(argv), argv.data(), 1, DumpOptions, 2u));
        // The caller gets a parser only on success; after a failure the pointer is NULL, though
        // level changes made before the failure stay.
        EXPECT_EQ(args == nullptr, c.rc != 0);
        EXPECT_EQ(LogGetLevel(), c.log_level);
        EXPECT_EQ(StatusGetLevel(), c.status_level);
        ArgsWhack(args);
    }
    // TearDown restores only the log level, so the status level is put back here.
    StatusSetLevel(0);
}

// EXPECT_EXIT runs its statement in a child process, so ending the process there doesn't end the
// test program, and args in the parent stays NULL. What is checked is the exit status 0; the usage
// and version texts on stdout aren't compared.
TEST_F(ArgsOutputTest, HelpAndVersionEndTheProcess) {
    char *help[] = {const_cast<char *>("/x/prog"), const_cast<char *>("-h"), nullptr};
    char *version[] = {const_cast<char *>("/x/prog"), const_cast<char *>("-V"), nullptr};
    Args *args = nullptr;
    EXPECT_EXIT(ArgsMakeAndHandle(&args, 2, help, 1, DumpOptions, 2u), testing::ExitedWithCode(0),
                "");
    EXPECT_EXIT(ArgsMakeAndHandle(&args, 2, version, 1, DumpOptions, 2u),
                testing::ExitedWithCode(0), "");
}

}  // namespace
