// End-to-end tests of the zav-dump program's front end: what it prints on
// standard output and standard error and its exit status, for the command
// lines that stop before or at opening a table.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/rc.h"
#include "testing/archive_writer.h"
#include "testing/dump_fixtures.h"
#include "testsupport/temp_dir.h"

namespace {

// Runs the built zav-dump program through the shell and compares its exact output and exit status
// with expected text. The fixture's Run and RunMerged quote the arguments, send the streams to
// files in a temporary directory and read them back, with the time stamps of log lines masked.
// Expected log lines come from LogLine, expected rows from T3Common, T3Read and XRows. Two large
// tests walk through tables of cases; the smaller ones build command lines that the tables cannot
// express, such as a full output device or a copied program.
struct RunResult {
    std::string out;
    std::string err;
    int status = -1;
};

// Puts the argument in single quotes, in which the shell expands nothing, so blanks, `%` and
// parentheses as in (U8)READ reach the program unchanged. An empty argument becomes '' and still
// counts as one.
std::string Quote(const std::string &arg) {
    std::string quoted = "'";
    for (char c : arg) {
        if (c == '\'') {
            // A single quote cannot be escaped inside single quotes. The text closes the quotes,
            // adds an escaped quote and opens them again: it's becomes 'it'\''s'.
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    return quoted + "'";
}

// Binary mode keeps each byte as the program wrote it. A file that cannot be opened gives an empty
// string, not an error.
std::string ReadFile(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Log lines carry the local time; the tests compare everything after it.
std::string MaskTimestamps(const std::string &text) {
    // Here 'd' stands for any digit, and the other characters, the final blank included, must
    // match exactly.
    static const char kShape[] = "dddd-dd-ddTdd:dd:dd ";
    // sizeof counts the terminating zero as well: 21 - 1 leaves a stamp of 20 characters.
    const size_t width = sizeof kShape - 1;
    std::string masked;
    size_t line = 0;
    while (line < text.size()) {
        size_t end = text.find('\n', line);
        // The end lies past the newline, so the newline belongs to its line and the loop moves on
        // by at least one character. A last line without a newline ends with the text.
        end = end == std::string::npos ? text.size() : end + 1;
        // A line must be longer than the stamp to be masked. This check also keeps the index line
        // + i below inside the line.
        bool stamped = end - line > width;
        for (size_t i = 0; stamped && i < width; ++i) {
            const char c = text[line + i];
            stamped = kShape[i] == 'd' ? c >= '0' && c <= '9' : c == kShape[i];
        }
        // A stamped line keeps everything after its 20 characters, behind the fixed mark. Other
        // lines are copied as they are, so messages printed without a stamp are compared in full.
        masked += stamped ? "<TS> " + text.substr(line + width, end - line - width)
                          : text.substr(line, end - line);
        line = end;
    }
    return masked;
}

// Asks the runtime for the explanation of the code, so that expected log lines follow its wording
// and the tests need no copy of it. The string takes the length reported in written, not the place
// of a terminator.
std::string Reason(RC rc) {
    char text[512];
    size_t written = 0;
    RCExplainLong(rc, text, sizeof text, &written);
    return std::string(text, written);
}

// GoogleTest builds a new fixture object for each test, so tests do not share tmp_. Within one
// test the runs do share the capture files, which the shell's > empties before each run.
class ZavDumpTest : public testing::Test {
protected:
    // Standard error into the same file as standard output ("2>&1").
    std::string RunMerged(const std::vector<std::string> &args) {
        std::string command = Quote(ZAV_DUMP_PATH);
        for (const std::string &arg : args) {
            command += " " + Quote(arg);
        }
        const std::filesystem::path out = dir_ / "merged";
        // The order of the redirections matters: standard output goes to the file first, then 2>&1
        // makes standard error a copy of it. Both then share one file position, so the text stands
        // in the order in which it was written. Input from /dev/null keeps a run from waiting for
        // a terminal.
        command += " >" + Quote(out.string()) + " 2>&1 </dev/null";
        // -1 means that no shell could be started. The exit status of the program is not looked at
        // here; Run serves the tests that need it.
        if (std::system(command.c_str()) == -1) {
            return "";
        }
        return MaskTimestamps(ReadFile(out));
    }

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
        // system() returns a wait status, not an exit code, so it has to be decoded first. -1
        // marks a shell that did not exit normally and equals no status the cases expect.
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        result.out = ReadFile(out);
        // Masking applies to standard error alone; standard output is compared byte for byte.
        result.err = MaskTimestamps(ReadFile(err));
        return result;
    }

    // Must stay declared before dir_: members are initialized in the order of their declaration,
    // and dir_ takes its value from tmp_.path().
    TestTempDir tmp_;
    const std::filesystem::path dir_ = tmp_.path();
};

// The program names itself after argv[0], which it sees in the converted form
// of an absolute path.
const std::string kProgram = std::string("C:") + ZAV_DUMP_PATH;

// Shared by the full help and the message for a missing table. kHelpText is built from it during
// start-up, in the order of definition, so this string has to stay above it.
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

// Builds one masked log line: severity "int" and message "m" give "<TS> zav-dump.2.0.2 int: ", the
// explanation of rc, " - m" and a newline. The caller joins several calls when a run logs more
// than one line.
std::string LogLine(const char *severity, RC rc, const std::string &message) {
    return "<TS> zav-dump.2.0.2 " + std::string(severity) + ": " + Reason(rc) + " - " + message +
           "\n";
}

// One command line with its complete expected outcome. The arguments leave out the program itself,
// which Run puts in front, and the label appears only in failure messages.
struct RunCase {
    const char *label;
    std::vector<std::string> args;
    std::string out;
    std::string err;
    int status;
};

// wmain returns 0, 3 or 5: 3 when AppMain reports a failure, 5 when an argument cannot be
// converted. The 10 expected beside the fatal log lines is not one of its return values. Expected
// paths show the conversion too: /no/such/run is reported as C:/no/such/run, while the relative t
// stays as typed.
TEST_F(ZavDumpTest, CommandLines) {
    // The same program line closes the help text, so a new version number has to be changed in
    // both places and in LogLine.
    const std::string version = "\n" + kProgram + " : 2.0.2\n\n";
    const RunCase cases[] = {
        {"no arguments",
         {},
         "missing source table\n" + kUsageHead + "\nUse option --help for more information.\n\n",
         "",
         0},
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
         LogLine("fatal", RC(rcApp, rcNumeral, rcConverting, rcString, rcInvalid),
                 "expected numeral"),
         10},
        {"--stop=",
         {"--stop=", "t"},
         "",
         LogLine("fatal", RC(rcApp, rcNumeral, rcConverting, rcString, rcEmpty),
                 "expected numeral"),
         10},
        {"-L bogus",
         {"-L", "bogus"},
         "",
         LogLine("fatal", RC(rcApp, rcArgv, rcParsing, rcRange, rcInvalid),
                 "log level 'bogus' is unrecognized"),
         10},
        {"-L 9", {"-L", "9"}, "", "", 3},
        {"-L +x", {"-L", "+x"}, "", "", 3},
        {"-L as the last argument", {"t", "-L"}, "", "", 3},
        {"-L=", {"-L="}, "", "Value missing with alias followed by =\n", 3},
        {"--start twice",
         {"--start", "1", "--start", "2", "t"},
         "",
         "Too many occurances of start option\n",
         3},
        {"a table that does not exist, named like an accession",
         {"--start", "2", "t", "(U8)READ"},
         "",
         LogLine("int", RC(rcDB, rcMgr, rcOpening, rcTable, rcNotFound),
                 "failed to open ZAVTable 't'") +
             LogLine("int", RC(rcDB, rcMgr, rcOpening, rcTable, rcNotFound),
                     "accessions are not resolved without the accession path library "
                     "\"libzav-path.dll\""),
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
         LogLine("int", RC(rcDB, rcMgr, rcOpening, rcTable, rcNotFound),
                 "failed to open ZAVTable 'no%s%n%x/'"),
         3},
        // The root-relative argument's absolute form passes the 260-unit limit.
        {"an argument that cannot be converted", {"/" + std::string(300, 'a')}, "", "", 5},
    };
    // The EXPECT checks let the loop go on after a mismatch, so one run of the test reports every
    // failing case, each under its label.
    for (const RunCase &c : cases) {
        SCOPED_TRACE(c.label);
        const RunResult result = Run(c.args);
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.err, c.err);
        EXPECT_EQ(result.status, c.status);
    }
}

// The lines every default list prints for T3 at one row, the platform's
// line given.
std::string T3Common(const std::string &platform, int row) {
    // Rows count from 1, while the table below counts from 0; row must be 1, 2 or 3. The READ_SEG
    // pairs are start and length: in row 1, {0,4},{4,4} splits the eight bases of ACGTTGCA into
    // two reads of four. An empty SPOT_GROUP still prints its line, ending after the colon and
    // blank.
    const std::string r = std::to_string(row);
    static const char *const kRows[3][6] = {
        {"2", "ZAV_READ_TYPE_BIOLOGICAL,ZAV_READ_TYPE_TECHNICAL", "{0,4},{4,4}", "FR", "",
         "ACGTTGCA"},
        {"2", "ZAV_READ_TYPE_BIOLOGICAL,ZAV_READ_TYPE_TECHNICAL", "{0,2},{2,2}", "FR", "g", "ACGT"},
        {"1", "ZAV_READ_TYPE_BIOLOGICAL", "{0,3}", "F", "", "TTT"},
    };
    const char *const *v = kRows[row - 1];
    return r + ". PLATFORM: " + platform + "\n" + r + ". NREADS: " + v[0] + "\n" + r +
           ". READ_TYPE: " + v[1] + "\n" + r + ". READ_SEG: " + v[2] + "\n" + r +
           ". LABEL: " + v[3] + "\n" + r + ". SPOT_GROUP: " + v[4] + "\n";
}

// Kept apart from T3Common because the default list of platform 3 prints no READ line. The row
// must be 1, 2 or 3 here too.
std::string T3Read(int row) {
    static const char *const kReads[3] = {"ACGTTGCA", "ACGT", "TTT"};
    return std::to_string(row) + ". READ: " + kReads[row - 1] + "\n";
}

// Rows of column X (which holds the row number) from first to last.
std::string XRows(int first, int last) {
    // Both ends are included: XRows(2, 3) gives "2. X: 2" and "3. X: 3", each on its own line. A
    // first row above the last gives an empty string.
    std::string text;
    for (int row = first; row <= last; ++row) {
        text += std::to_string(row) + ". X: " + std::to_string(row) + "\n";
    }
    return text;
}

// One T3 table and one dump of it. The command line is built as before, then the path of the
// table, then after.
struct T3Case {
    const char *label;
    // Settings for WriteT3, not a path. Empty braces in a case stand for the default table, which
    // has platform 2 and three rows.
    zav_testing::T3Options run;
    std::vector<std::string> before;  // options before the run
    std::vector<std::string> after;   // column specifications
    std::string out;
    std::string err;
    int status;
};

TEST_F(ZavDumpTest, DumpsT3) {
    // With no columns named, a row prints its whole default list before the next row starts, so
    // each row's READ line follows its own common lines.
    const std::string illumina = T3Common("ZAV_PLATFORM_ILLUMINA", 1) + T3Read(1) +
                                 T3Common("ZAV_PLATFORM_ILLUMINA", 2) + T3Read(2) +
                                 T3Common("ZAV_PLATFORM_ILLUMINA", 3) + T3Read(3);
    // Each of these differs from the default table in a single field, so a changed result can be
    // traced to that field.
    zav_testing::T3Options p454, absolid, other, zero, empty_cell, wide, no_spots, past_end;
    p454.platform = 1;
    absolid.platform = 3;
    other.platform = 7;
    zero.platform = 0;
    empty_cell.platform_bits = 0;
    wide.platform_bits = 16;
    no_spots.spot_count = 0;
    // Makes the dump go on past the three rows that column X holds: rows 1 to 3 are printed, then
    // reading row 4 fails.
    past_end.max_spot_id_5 = true;
    // Start and stop of 0 act like absent options and give all three rows. 4294967295 is the
    // largest unsigned 32-bit value: as a stop it is cut to the last row, as a start it selects
    // nothing and still exits with 0. A column given twice prints twice, while NOPE and B add no
    // line and no error. Platform 0 is an error only when the default columns are needed, since a
    // named column prints without it.
    const T3Case cases[] = {
        {"the defaults of platform 2", {}, {}, {}, illumina, "", 0},
        {"platform 1 prints its common columns and READ",
         p454,
         {"--stop", "1"},
         {},
         T3Common("ZAV_PLATFORM_454", 1) + T3Read(1),
         "",
         0},
        // Its list has no READ; the leading blank of its first entry is ignored.
        {"platform 3", absolid, {"--stop", "1"}, {}, T3Common("ZAV_PLATFORM_ABSOLID", 1), "", 0},
        {"another platform prints its number",
         other,
         {"--stop", "1"},
         {},
         T3Common("7", 1) + T3Read(1),
         "",
         0},
        {"a platform cell of two bytes",
         wide,
         {"--stop", "1"},
         {},
         T3Common("(null)", 1) + T3Read(1),
         "",
         0},
        {"typed and vector columns",
         {},
         {"--stop", "2"},
         {"V2", "TXT", "N", "W", "G", "D", "RT", "C"},
         "1. V2: {1,2},{3,4}\n1. TXT: a\\x 9b\\x80\n1. N: -1,127\n1. W: 18446744073709551615\n"
         "1. G: 1.500000,-0.250000\n1. D: 0.100000\n1. RT: 7,ZAV_READ_TYPE_BIOLOGICAL\n1. C: "
         "65535\n"
         "2. V2: }\n2. TXT: \n2. N: -128\n2. W: 0\n2. G: \n2. D: inf\n"
         "2. RT: ZAV_READ_TYPE_BIOLOGICAL|ZAV_READ_TYPE_REVERSE\n2. C: 0\n",
         "",
         0},
        {"a type, a display name and a specification given twice",
         {},
         {"--start", "3"},
         {"(U8)PLATFORM", "(ascii)LABEL:L", "X", "NOPE", "X", "B"},
         "3. PLATFORM: 2\n3. L: F\n3. X: 3\n3. X: 3\n",
         "",
         0},
        {"start and stop 0", {}, {"--start", "0", "--stop", "0"}, {"X"}, XRows(1, 3), "", 0},
        {"rows 2 to 3", {}, {"--start", "2", "--stop", "3"}, {"X"}, XRows(2, 3), "", 0},
        {"a stop past the last row", {}, {"--stop", "10"}, {"X"}, XRows(1, 3), "", 0},
        {"the largest stop", {}, {"--stop", "4294967295"}, {"X"}, XRows(1, 3), "", 0},
        {"the largest start", {}, {"--start", "4294967295"}, {"X"}, "", "", 0},
        {"a start past the stop", {}, {"--start", "3", "--stop", "2"}, {"X"}, "", "", 0},
        {"no spots", no_spots, {}, {}, "", "", 0},
        {"platform 0 without columns",
         zero,
         {},
         {},
         "",
         LogLine("int", RC(rcExe, rcTable, rcReading, rcType, rcInvalid),
                 "table platform undefined"),
         3},
        {"platform 0 with a named column", zero, {"--stop", "1"}, {"X"}, XRows(1, 1), "", 0},
        {"an empty platform cell",
         empty_cell,
         {},
         {},
         "",
         LogLine("int", RC(rcExe, rcColumn, rcReading, rcData, rcCorrupt),
                 "bit offset 0, row bits 0"),
         3},
        {"rows past a column's end",
         past_end,
         {},
         {"X"},
         XRows(1, 3),
         LogLine("int", RC(rcWEX, rcColumn, rcReading, rcRow, rcNotFound),
                 "failed to read column 'X' row 4"),
         3},
    };
    // The counter gives each case a directory of its own, t3-1, t3-2 and so on, so no table is
    // written over an earlier one.
    int made = 0;
    for (const T3Case &c : cases) {
        SCOPED_TRACE(c.label);
        const std::string run = (dir_ / ("t3-" + std::to_string(++made))).string();
        zav_testing::WriteT3(run, c.run);
        // A copy, because the cases are const and the path and the columns are still to be added.
        std::vector<std::string> args = c.before;
        args.push_back(run);
        args.insert(args.end(), c.after.begin(), c.after.end());
        const RunResult result = Run(args);
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.err, c.err);
        EXPECT_EQ(result.status, c.status);
    }
}

// Separate capture files would lose the order between the streams, hence RunMerged. The test holds
// only if the three rows reach the file before the log line does, and so would notice rows left in
// an output buffer until the program ends.
TEST_F(ZavDumpTest, LogLinesFollowTheRowsPrintedBeforeThem) {
    zav_testing::T3Options past_end;
    past_end.max_spot_id_5 = true;
    const std::string run = (dir_ / "t3").string();
    zav_testing::WriteT3(run, past_end);
    EXPECT_EQ(RunMerged({run, "X"}),
              XRows(1, 3) + LogLine("int", RC(rcWEX, rcColumn, rcReading, rcRow, rcNotFound),
                                    "failed to read column 'X' row 4"));
}

// On Linux, writes to /dev/full fail as on a full disk. Run sends standard output to a file in
// dir_, so the command is put together by hand here.
TEST_F(ZavDumpTest, AFailedWriteEndsTheDump) {
    const std::string run = (dir_ / "t3").string();
    zav_testing::WriteT3(run);
    const std::filesystem::path err = dir_ / "stderr";
    const std::string command = Quote(ZAV_DUMP_PATH) + " " + Quote(run) + " >/dev/full 2>" +
                                Quote(err.string()) + " </dev/null";
    const int status = std::system(command.c_str());
    // Has to be an ASSERT: WEXITSTATUS means something only after a normal exit.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3);
    EXPECT_EQ(MaskTimestamps(ReadFile(err)),
              LogLine("int", RC(rcExe, rcFile, rcWriting, rcTransfer, rcIncomplete),
                      "failed to write output"));
}

#ifdef ZAV_PATH_MODULE
// Works on a copy of the program, so that the library can lie in the same directory without
// changing what the other tests find beside the original.
TEST_F(ZavDumpTest, AccessionsResolveThroughThePathModuleBesideTheProgram) {
    const std::string run = (dir_ / "t3").string();
    zav_testing::WriteT3(run);
    const std::filesystem::path bin = dir_ / "bin";
    std::filesystem::create_directories(bin);
    std::filesystem::copy_file(ZAV_DUMP_PATH, bin / "zav-dump");
    // The copy takes the name that the program gives in its message about the missing library,
    // whatever the built module is called.
    std::filesystem::copy_file(ZAV_PATH_MODULE, bin / "libzav-path.dll");
    const std::filesystem::path out = dir_ / "stdout", err = dir_ / "stderr";
    auto run_copy = [&](const std::string &accession) {
        // The assignment in front of the command sets the variable for this one process. It maps
        // ACC1 to the table's directory and says nothing about ACC2.
        const std::string command = "ZAV_TEST_PATH_MAP=" + Quote("ACC1=" + run) + " " +
                                    Quote((bin / "zav-dump").string()) + " --stop 1 " +
                                    Quote(accession) + " X >" + Quote(out.string()) + " 2>" +
                                    Quote(err.string()) + " </dev/null";
        const int status = std::system(command.c_str());
        // The values follow the order of the fields in RunResult: out, err, status.
        return RunResult{ReadFile(out), MaskTimestamps(ReadFile(err)),
                         WIFEXITED(status) ? WEXITSTATUS(status) : -1};
    };
    const RunResult known = run_copy("ACC1");
    EXPECT_EQ(known.out, "1. X: 1\n");
    EXPECT_EQ(known.err, "");
    EXPECT_EQ(known.status, 0);
    // With a path object there is no word about the missing library.
    const RunResult unknown = run_copy("ACC2");
    EXPECT_EQ(unknown.out, "");
    EXPECT_EQ(unknown.err, LogLine("int", RC(rcDB, rcMgr, rcOpening, rcTable, rcNotFound),
                                   "failed to open ZAVTable 'ACC2'"));
    EXPECT_EQ(unknown.status, 3);
}
#endif

TEST_F(ZavDumpTest, ArchivesOfARunDumpAsItsDirectory) {
    const std::string run = (dir_ / "t3").string();
    zav_testing::WriteT3(run);
    // The dump of the plain directory is the reference for every archive. It must succeed and
    // print something, or the comparisons below could pass on two empty outputs.
    const RunResult plain = Run({run});
    ASSERT_EQ(plain.status, 0);
    ASSERT_FALSE(plain.out.empty());

    std::vector<std::string> archives;
    std::string error;
    const std::string single = (dir_ / "t3.zav").string();
    ASSERT_TRUE(TestWriteSingleFileArchive(run, single, 4, &error)) << error;
    archives.push_back(single);
    // The tar forms, made by the system's tar when it has one.
    for (const char *format : {"v7", "ustar", "gnu"}) {
        const std::string tar = (dir_ / (std::string("t3-") + format + ".tar")).string();
        // Changing into the run first and packing "." puts its contents at the root of the
        // archive, without the temporary directory's path in the member names.
        const std::string command = "cd " + Quote(run) + " && tar --format=" + format + " -cf " +
                                    Quote(tar) + " . 2>/dev/null";
        // A missing tar, or one that does not know the format, gives a nonzero status, and that
        // format is left out rather than failed. The single-file archive is tested in any case.
        if (std::system(command.c_str()) == 0) {
            archives.push_back(tar);
        }
    }
    for (const std::string &archive : archives) {
        SCOPED_TRACE(archive);
        const RunResult result = Run({archive});
        EXPECT_EQ(result.out, plain.out);
        EXPECT_EQ(result.status, 0);
    }
}

}  // namespace
