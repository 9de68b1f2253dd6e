// The ".kfg" file format: what an assignment sets, what stops a parse, and
// what a parse that stopped leaves behind.
#include <optional>
#include <utility>
#include <vector>

#include "fs/config/config_test_support.h"
#include "fs/file.h"
#include "testsupport/rc_expect.h"

using namespace kfg_test;

namespace {

// The configuration under test is built from an empty directory while env_ keeps the three search
// variables unset, so the values the tests look up come from the text given to Load.
class KfgFileTest : public ::testing::Test {
protected:
    void SetUp() override { cfg_ = MakeConfig(empty_.path().string()); }
    void TearDown() override { EXPECT_RC(0u, KConfigRelease(cfg_)); }

    // Starts again with an empty configuration.
    void Renew() {
        // The old configuration is released first, because overwriting cfg_ would lose the
        // fixture's pointer to it.
        EXPECT_RC(0u, KConfigRelease(cfg_));
        cfg_ = MakeConfig(empty_.path().string());
    }

    // Writes text to a file, opens that file and returns what KConfigLoadFile made of it. Loads
    // add up in cfg_ until Renew, so a test can load twice and still find the first value.
    RC Load(const std::string &text) {
        // The counter gives each load its own file name, case1.kfg first.
        std::string path = files_.Write("case" + std::to_string(++count_) + ".kfg", text);
        const KDirectory *dir = OpenDir(files_.path().string());
        const KFile *file = nullptr;
        // The directory is already files_, so the last path component is enough. The "%s" keeps a
        // percent sign in a name from being taken as a format.
        EXPECT_RC(0u, KDirectoryOpenFileRead(dir, &file, "%s", fs::path(path).filename().c_str()));
        RC rc = KConfigLoadFile(cfg_, path.c_str(), file);
        // Both references are given back whether or not the load succeeded, which is why its
        // result waits in rc.
        KFileRelease(file);
        KDirectoryRelease(dir);
        return rc;
    }

    SearchEnv env_;
    TempDir empty_;
    TempDir files_;
    KConfig *cfg_ = nullptr;
    int count_ = 0;
};

using Values = std::vector<std::pair<const char *, std::optional<std::string>>>;

// One row: the text to load, the result expected and the values to look up afterwards. In values,
// nullopt means the node must not exist, while "" means it exists and is empty.
struct KfgCase {
    const char *name;
    const char *text;
    RC rc;
    Values values;
};

// Rows with an error code list values too, because assignments finished before the stop stay. In
// the row whose third assignment lacks '=', a and b keep their values while c and d are absent.
const KfgCase kKfgCases[] = {
    {"comments only", "# a line comment\n/* a block\n   comment */\n#\n", 0, {{"a", std::nullopt}}},
    {"comments of both kinds around assignments",
     "# head\na = \"1\" # tail\n/* x = \"no\" */ b/c = '2'\n/* c */d='3'/* end",
     // The open comment at the end is a token of its own and stops the parse.
     RC(rcKFG, rcMgr, rcParsing, rcToken, rcUnexpected),
     {{"a", "1"}, {"b/c", "2"}, {"d", "3"}, {"x", std::nullopt}}},
    {"hash inside quotes is text", "a = \"x#y\"\n", 0, {{"a", "x#y"}}},
    {"escapes are stored as written",
     "a = \"a\\tb\"\nq = 'it\\'s'\n",
     0,
     {{"a", "a\\tb"}, {"q", "it\\'s"}}},
    {"single and double quotes",
     "a = 'say \"hi\"'\nb = \"it's\"\n",
     0,
     {{"a", "say \"hi\""}, {"b", "it's"}}},
    {"empty value makes the node", "a/b = \"\"\n", 0, {{"a/b", ""}, {"a", ""}}},
    {"a.b names one node", "a.b = \"1\"\n", 0, {{"a.b", "1"}, {"a", std::nullopt}}},
    {"blanks between path tokens vanish",
     "wex / schema /paths\n=\n\"p\"",
     0,
     {{"wex/schema/paths", "p"}}},
    {"leading slashes and numeric components", "//a/7/x-y = \"v\"\n", 0, {{"a/7/x-y", "v"}}},
    {"a later assignment replaces",
     "a = \"1\"\na = \"22\"\na/b = \"3\"\n",
     0,
     {{"a", "22"}, {"a/b", "3"}}},
    {"third assignment without '=' keeps the first two",
     "a = \"1\"\nb = \"2\"\nc \"3\"\nd = \"4\"\n",
     RC(rcKFG, rcMgr, rcParsing, rcName, rcUnexpected),
     {{"a", "1"}, {"b", "2"}, {"c", std::nullopt}, {"d", std::nullopt}}},
    {"a period alone in a path",
     "a/./b = \"1\"\n",
     RC(rcKFG, rcMgr, rcParsing, rcName, rcUnexpected),
     {{"a", std::nullopt}, {"b", std::nullopt}}},
    {"two periods in a path",
     "a/../b = \"1\"\n",
     RC(rcKFG, rcMgr, rcParsing, rcName, rcUnexpected),
     {{"b", std::nullopt}}},
    {"a path may not start with a number",
     "5 = \"1\"\n",
     RC(rcKFG, rcMgr, rcParsing, rcToken, rcUnexpected),
     {}},
    {"a path may not start with a quote",
     "\"a\" = \"1\"\n",
     RC(rcKFG, rcMgr, rcParsing, rcToken, rcUnexpected),
     {}},
    {"an unquoted value",
     "a = b\n",
     RC(rcKFG, rcMgr, rcParsing, rcString, rcUnexpected),
     {{"a", std::nullopt}}},
    {"a quote runs to the next quote",
     "a = \"1\nb = \"2\"\n",
     RC(rcKFG, rcMgr, rcParsing, rcToken, rcUnexpected),
     {{"a", "1\nb = "}, {"b", std::nullopt}}},
    {"an unclosed quote at the end",
     "a = 'x",
     RC(rcKFG, rcMgr, rcParsing, rcString, rcUnexpected),
     {{"a", std::nullopt}}},
    // The node made on the way stays.
    {"a doubled slash makes a bad node path",
     "a//b = \"1\"\n",
     RC(rcKFG, rcNode, rcOpening, rcPath, rcInvalid),
     {{"a", ""}, {"b", std::nullopt}}},
};

TEST_F(KfgFileTest, CaseTable) {
    // The capture spans the whole loop, so an error line logged in one row, or while Renew runs,
    // fails the check at the end.
    LogCapture log;
    for (const KfgCase &c : kKfgCases) {
        SCOPED_TRACE(c.name);
        Renew();
        EXPECT_RC(c.rc, Load(c.text));
        // The values are compared after failed loads as well as after good ones.
        for (const auto &[path, value] : c.values) EXPECT_EQ(Value(cfg_, path), value) << path;
    }
    // Parsing logs nothing, not even for the bad node path.
    EXPECT_EQ(log.text(), "");
}

TEST_F(KfgFileTest, ValueOfTheMaximumSizeLoads) {
    // 4,094 bytes between the quotes convert with their NUL; one more does not.
    std::string fits(4094, 'v'), too_long(4095, 'w');
    EXPECT_RC(0u, Load("a = \"" + fits + "\""));
    // ReadAll takes at most seven bytes a call, so this value needs at least 585 reads that
    // deliver data.
    EXPECT_EQ(Value(cfg_, "a"), fits);
    EXPECT_RC(RC(rcWEX, rcToken, rcConverting, rcBuffer, rcInsufficient),
              Load("b = \"" + too_long + "\""));
    // The failed conversion leaves no node behind, not even an empty one.
    EXPECT_EQ(Value(cfg_, "b"), std::nullopt);
}

TEST_F(KfgFileTest, OverlongPathIsRefused) {
    std::string path(5000, 'p');
    // The error comes from the parser collecting the name, before a node is opened with it.
    EXPECT_RC(RC(rcKFG, rcMgr, rcParsing, rcName, rcExcessive), Load(path + " = \"1\""));
}

TEST_F(KfgFileTest, EmptyFileCannotBeMapped) {
    // The code returned belongs to the memory map, so the load fails before there is text to
    // parse.
    EXPECT_RC(RC(rcFS, rcMemMap, rcConstructing, rcNoObj, rcUnknown), Load(""));
}

TEST_F(KfgFileTest, ArgumentChecks) {
    const KDirectory *dir = OpenDir(files_.path().string());
    files_.Write("x.kfg", "a = \"1\"");
    const KFile *file = nullptr;
    // An assertion, since the calls below need an open file.
    ASSERT_RC(0u, KDirectoryOpenFileRead(dir, &file, "x.kfg"));
    // Each of these two calls has one null argument, so the code returned shows which check caught
    // it.
    EXPECT_RC(RC(rcKFG, rcMgr, rcLoading, rcSelf, rcNull), KConfigLoadFile(nullptr, "x", file));
    EXPECT_RC(RC(rcKFG, rcMgr, rcLoading, rcFile, rcNull), KConfigLoadFile(cfg_, "x", nullptr));
    // The path only names the file in messages.
    EXPECT_RC(0u, KConfigLoadFile(cfg_, nullptr, file));
    // Finding the value shows that the load without a path did parse the file, and that the two
    // refused calls left it usable.
    EXPECT_EQ(Value(cfg_, "a"), "1");
    KFileRelease(file);
    KDirectoryRelease(dir);
}

}  // namespace
