// End-to-end tests of the zav-dump program's front end: what it prints on
// standard output and standard error and its exit status, for the command
// lines that stop before or at opening a table.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/rc.h"
#include "testsupport/temp_dir.h"

namespace {

struct RunResult {
    std::string out;
    std::string err;
    int status = -1;
};

std::string Quote(const std::string &arg) {
    std::string quoted = "'";
    for (char c : arg) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    return quoted + "'";
}

std::string ReadFile(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Log lines carry the local time; the tests compare everything after it.
std::string MaskTimestamps(const std::string &text) {
    static const char kShape[] = "dddd-dd-ddTdd:dd:dd ";
    const size_t width = sizeof kShape - 1;
    std::string masked;
    size_t line = 0;
    while (line < text.size()) {
        size_t end = text.find('\n', line);
        end = end == std::string::npos ? text.size() : end + 1;
        bool stamped = end - line > width;
        for (size_t i = 0; stamped && i < width; ++i) {
            const char c = text[line + i];
            stamped = kShape[i] == 'd' ? c >= '0' && c <= '9' : c == kShape[i];
        }
        masked += stamped ? "<TS> " + text.substr(line + width, end - line - width) : text.substr(line, end - line);
        line = end;
    }
    return masked;
}

std::string Reason(RC rc) {
    char text[512];
    size_t written = 0;
    RCExplainLong(rc, text, sizeof text, &written);
    return std::string(text, written);
}

class ZavDumpTest : public testing::Test {
protected:

    RunResult Run(const std::vector<std::string> &args) {
        std::string command = Quote(ZAV_DUMP_PATH);
        for (const std::string &arg : args) {
            command += " " + Quote(arg);
        }
        const std::filesystem::path out = dir_ / "stdout";
        const std::filesystem::path err = dir_ / "stderr";
        command += " >" + Quote(out.string()) + " 2>" + Quote(err.string()) + " </dev/null";
        RunResult result;
        const int status = std::system(command.c_str());
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        result.out = ReadFile(out);
        result.err = MaskTimestamps(ReadFile(err));
        return result;
    }

    TestTempDir tmp_;
    const std::filesystem::path dir_ = tmp_.path();
};

// The program names itself after argv[0], which it sees in the converted form
// of an absolute path.
const std::string kProgram = std::string("C:") + ZAV_DUMP_PATH;

const std::string kUsageHead =
    "\n"
    "Usage:\n"
    "  zav-dump [ options ] table [ column-spec ... ]\n"
    "\n"
    "Summary:\n"
    "  Dump all data in table for specified or all columns\n"
    "\n";

// At the level the program starts with.
const std::string kHelpText =
    kUsageHead +
    "table:\n"
    "  path to table or accession id within ORVA\n"
    "\n"
    "column-spec:\n"
    "  NAME                             simple column name\n"
    "  (typedecl)NAME                   specifically typed column name\n"
    "\n"
    "Options:\n"
    "  --start <ID>                     beginning spot id (default 1)\n"
    "  --stop <ID>                      ending spot id (default max)\n"
    "  -h|--help                        Output a brief explantion for the program.\n"
    "  -V|--version                     Display the version of the program then quit.\n"
    "  -L|--log-level <level>           Logging level as number or enum string.\n"
    "                                   One of (fatal|sys|int|err|warn|info) or (0-5)\n"
    "                                   Current/default is warn\n"
    "  -v|--verbose                     Increase the verbosity level of the program.\n"
    "                                   Use multiple times for more verbosity.\n"
    "\n" +
    kProgram + " : 2.0.2\n\n";

std::string LogLine(const char *severity, RC rc, const std::string &message) {
    return "<TS> zav-dump.2.0.2 " + std::string(severity) + ": " + Reason(rc) + " - " + message + "\n";
}

struct RunCase {
    const char *label;
    std::vector<std::string> args;
    std::string out;
    std::string err;
    int status;
};

TEST_F(ZavDumpTest, CommandLines) {
    const std::string version = "\n" + kProgram + " : 2.0.2\n\n";
    const RunCase cases[] = {
        {"no arguments", {}, "missing source table\n" + kUsageHead + "\nUse option --help for more information.\n\n", "", 0},
        {"-h", {"-h"}, kHelpText, "", 0},
        {"-?", {"-?"}, kHelpText, "", 0},
        {"--help", {"--help"}, kHelpText, "", 0},
        {"help after a table and a column", {"t", "c", "--help"}, kHelpText, "", 0},
        // Help comes before the log level is set: it shows the level before the command line's.
        {"help with a level", {"-L", "info", "-h"}, kHelpText, "", 0},
        {"help is handled before a refused level", {"-L", "9", "-h"}, kHelpText, "", 0},
        {"-V", {"-V"}, version, "", 0},
        {"--version", {"--version"}, version, "", 0},
        {"help is handled before version", {"-V", "-h"}, kHelpText, "", 0},
        {"a parse error wins over help", {"-h", "--bogus"}, "", "Unknown argument bogus\n", 3},
        {"--bogus", {"--bogus"}, "", "Unknown argument bogus\n", 3},
        {"-x", {"-x"}, "", "Unknown argument x", 3},
        {"--", {"--"}, "", "Unknown argument \n", 3},
        {"--start abc",
         {"--start", "abc", "t"},
         "",
         LogLine("fatal", RC(rcApp, rcNumeral, rcConverting, rcString, rcInvalid), "expected numeral"),
         10},
        {"--stop=",
         {"--stop=", "t"},
         "",
         LogLine("fatal", RC(rcApp, rcNumeral, rcConverting, rcString, rcEmpty), "expected numeral"),
         10},
        {"-L bogus",
         {"-L", "bogus"},
         "",
         LogLine("fatal", RC(rcApp, rcArgv, rcParsing, rcRange, rcInvalid), "log level 'bogus' is unrecognized"),
         10},
        {"-L 9", {"-L", "9"}, "", "", 3},
        {"-L +x", {"-L", "+x"}, "", "", 3},
        {"-L as the last argument", {"t", "-L"}, "", "", 3},
        {"-L=", {"-L="}, "", "Value missing with alias followed by =\n", 3},
        {"--start twice", {"--start", "1", "--start", "2", "t"}, "", "Too many occurances of start option\n", 3},
        {"a table that does not exist, named like an accession",
         {"--start", "2", "t", "(U8)READ"},
         "",
         LogLine("int", RC(rcDB, rcMgr, rcOpening, rcTable, rcNotFound), "failed to open ZAVTable 't'") +
             LogLine("int", RC(rcDB, rcMgr, rcOpening, rcTable, rcNotFound),
                     "accessions are not resolved without the accession path library \"libzav-path.dll\""),
         3},
        {"the failure is logged at level int", {"-L", "fatal", "t"}, "", "", 3},
        {"a path that does not exist",
         {"/no/such/run"},
         "",
         LogLine("int", RC(rcDB, rcMgr, rcOpening, rcTable, rcNotFound),
                 "failed to open ZAVTable 'C:/no/such/run'"),
         3},
        {"a specification is never a format",
         {"no%s%n%x/"},
         "",
         LogLine("int", RC(rcDB, rcMgr, rcOpening, rcTable, rcNotFound), "failed to open ZAVTable 'no%s%n%x/'"),
         3},
        // The root-relative argument's absolute form passes the 260-unit limit.
        {"an argument that cannot be converted", {"/" + std::string(300, 'a')}, "", "", 5},
    };
    for (const RunCase &c : cases) {
        SCOPED_TRACE(c.label);
        const RunResult result = Run(c.args);
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.err, c.err);
        EXPECT_EQ(result.status, c.status);
    }
}

}  // namespace
