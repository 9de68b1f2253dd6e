// The search order of the first KConfigMake: the given directory, the three
// environment variables, "/etc/orva", and "orva" beside the executable.
#include "fs/config/config_test_support.h"
#include "testsupport/rc_expect.h"

using namespace kfg_test;

namespace {

// The fixture makes no configuration by itself. A test first lays out its files and variables and
// then calls Make, because the search runs only when a new instance is made.
class ConfigSearchTest : public ::testing::Test {
protected:
    // Leaves no instance behind; otherwise the next test's make would return it and search
    // nothing.
    void TearDown() override {
        if (cfg_ != nullptr) {
            EXPECT_RC(0u, KConfigRelease(cfg_));
        }
        cfg_ = nullptr;
    }

    // Makes the configuration; an empty dir_path means none is given.
    void Make(const std::string &dir_path = "") {
        // The old instance has to go first. While it lives, a make returns it unchanged and
        // ignores new variables or a new directory.
        if (cfg_ != nullptr) {
            EXPECT_RC(0u, KConfigRelease(cfg_));
        }
        if (dir_path.empty()) {
            // Cleared before the make, so that TearDown does not release the old pointer a second
            // time if the make fails.
            cfg_ = nullptr;
            ASSERT_RC(0u, KConfigMake(&cfg_, nullptr));
        } else {
            cfg_ = MakeConfig(dir_path);
        }
    }
    // Gives nullopt for a key that does not exist, which differs from the empty text of a node
    // without a value.
    std::optional<std::string> Get(const char *path) { return Value(cfg_, path); }

    // The fall-through cases would read a system configuration if there is one.
    static bool SystemConfigPresent() {
        // The error_code form reports a failed lookup as false instead of throwing.
        std::error_code ec;
        return fs::exists("/etc/orva", ec);
    }

    SearchEnv env_;
    TempDir t_;
    KConfig *cfg_ = nullptr;
};

// The extension counts in either case (B.KFG), and a subdirectory is not entered even when its own
// name ends in ".kfg".
TEST_F(ConfigSearchTest, GivenDirectoryLoadsItsKfgFilesAndEndsTheSearch) {
    std::string dir = t_.MakeDir("given");
    t_.Write("given/a.kfg", "x = '1'");
    t_.Write("given/B.KFG", "y = '2'");
    t_.Write("given/c.txt", "z = '3'");
    t_.Write("given/.kfg", "v = '5'");  // no name before the extension
    t_.Write("given/sub.kfg/inner.kfg", "w = '4'");
    t_.Write("given/broken.kfg", "q = '6'\nq2 '7'\n");
    // This file could be loaded, so the absence of e shows that the search ended at the given
    // directory.
    env_.Set("KLIB_CONFIG", t_.Write("env.kfg", "e = '1'"));

    Make(dir);
    EXPECT_EQ(Get("x"), "1");
    EXPECT_EQ(Get("y"), "2");
    EXPECT_EQ(Get("q"), "6");  // assigned before the parse failed
    for (const char *absent : {"z", "v", "w", "q2", "e"})
        EXPECT_EQ(Get(absent), std::nullopt) << absent;
}

// A file that fails to parse does not count as loaded, although what it assigned before the error
// stays; an empty file does not end the search either. So q comes from the given directory and e
// from the variable after it.
TEST_F(ConfigSearchTest, GivenDirectoryThatLoadsNothingFallsThrough) {
    std::string dir = t_.MakeDir("given");
    t_.Write("given/broken.kfg", "q = '6'\nq2 '7'\n");
    t_.Write("given/c.txt", "z = '3'");
    t_.Write("given/empty.kfg", "");
    env_.Set("KLIB_CONFIG", t_.Write("env.kfg", "e = '1'"));

    Make(dir);
    EXPECT_EQ(Get("e"), "1");
    EXPECT_EQ(Get("q"), "6");
    EXPECT_EQ(Get("z"), std::nullopt);
}

TEST_F(ConfigSearchTest, PathListOfFilesAndDirectories) {
    std::string a =
        t_.Write("a.conf", "x = '1'\nfrom/a = 'yes'");  // a file loads whatever its name
    // A directory in the list gives just the ".kfg" files directly inside it: b1 is loaded, b2.txt
    // and deeper/d.kfg are not.
    std::string b = t_.MakeDir("b");
    t_.Write("b/b1.kfg", "y = '2'");
    t_.Write("b/b2.txt", "z = '3'");
    t_.Write("b/deeper/d.kfg", "d = '4'");
    // The file exists, yet an entry with a percent sign loads nothing, so w is expected to be
    // absent.
    std::string pct = t_.Write("%x.kfg", "w = '4'");
    // Sets x again after a.conf did. A later file overrides an earlier one, so x goes from 1 to 3.
    std::string c = t_.Write("c.kfg", "x = '3'");
    std::string rel = fs::relative(t_.Write("rel.kfg", "r = '5'"), fs::current_path()).string();
    // The second a.conf is the same file by its absolute path: it counts as
    // loaded but is not read again, so c's value of x stays.
    std::string list = ":" + a + ":" + b + "::" + pct + ":" + t_.Sub("missing") + ":" + c + ":" +
                       t_.Sub("b/../a.conf") + ":" + rel + ":";
    // The empty entries at the start, middle and end of the list, and the missing path, are passed
    // over without stopping the rest.
    env_.Set("KLIB_CONFIG", list);
    // e must stay absent, since the list before it has already loaded something.
    env_.Set("WEX_CONFIG", t_.Write("wex.kfg", "e = '1'"));

    Make();
    EXPECT_EQ(Get("x"), "3");
    EXPECT_EQ(Get("from/a"), "yes");
    EXPECT_EQ(Get("y"), "2");
    EXPECT_EQ(Get("r"), "5");
    for (const char *absent : {"z", "d", "w", "e"}) EXPECT_EQ(Get(absent), std::nullopt) << absent;
}

// In the row "pct", "bad:f2", "f3" the first variable loads nothing, and the second sets kb from
// the broken file and then loads f2. That ends the search with k2 and kb set, written "-2-b-", and
// f3 is not read.
TEST_F(ConfigSearchTest, FirstVariableThatLoadsEndsTheSearch) {
    std::string f1 = t_.Write("f1.kfg", "k1 = '1'");
    std::string f2 = t_.Write("f2.kfg", "k2 = '2'");
    std::string f3 = t_.Write("f3.kfg", "k3 = '3'");
    // kb is assigned on the first line before the second fails to parse, so it shows that the file
    // was tried without counting as loaded.
    std::string bad = t_.Write("bad.kfg", "kb = 'b'\n= 'x'");
    std::string missing = t_.Sub("missing.kfg");
    std::string pct = t_.Sub("%d.kfg");
    t_.Write("%d.kfg", "kp = 'p'");
    struct {
        const char *klib, *wex, *wexc;  // NULL: unset
        const char *loaded;             // keys set, in order k1 k2 k3 kb kp
    } cases[] = {
        {"f1", "f2", "f3", "1----"},
        {nullptr, "f2", "f3", "-2---"},
        {"", "f2", "f3", "-2---"},
        {"missing", nullptr, "f3", "--3--"},
        {"bad", "missing:bad", "f3", "--3b-"},
        {"pct", "bad:f2", "f3", "-2-b-"},
        {nullptr, nullptr, "f1:f3", "1-3--"},
    };
    // Turns a list of short names such as "bad:f2" into the real paths, joined by colons. A name
    // it does not know becomes the missing path.
    auto expand = [&](const char *names) {
        std::string out, name;
        // The loop has no condition because the terminating NUL must also be handled, as the end
        // of the last name, before the break.
        for (const char *p = names;; ++p) {
            if (*p == ':' || *p == 0) {
                if (!out.empty()) out += ':';
                out += name == "f1"    ? f1
                       : name == "f2"  ? f2
                       : name == "f3"  ? f3
                       : name == "bad" ? bad
                       : name == "pct" ? pct
                                       : missing;
                name.clear();
                if (*p == 0) break;
            } else {
                name += *p;
            }
        }
        return out;
    };
    const char *keys[] = {"k1", "k2", "k3", "kb", "kp"};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.loaded);
        const char *values[] = {c.klib, c.wex, c.wexc};
        // All three variables are set or unset for every row, since values from the row before
        // would otherwise remain. Unset and empty are separate cases, and both let the search go
        // on.
        for (int i = 0; i < 3; ++i) {
            if (values[i] == nullptr)
                unsetenv(SearchEnv::kNames[i]);
            else
                env_.Set(SearchEnv::kNames[i], values[i][0] ? expand(values[i]) : "");
        }
        Make();
        for (int k = 0; k < 5; ++k) {
            bool expect = c.loaded[k] != '-';
            EXPECT_EQ(Get(keys[k]).has_value(), expect) << keys[k];
        }
        ASSERT_RC(0u, KConfigRelease(cfg_));
        // Prevents a second release by the next Make or by TearDown.
        cfg_ = nullptr;
    }
}

// Makes the directory "orva" beside the test program for its lifetime,
// unless one is there already.
class HomeConfigDir {
public:
    HomeConfigDir() {
        std::error_code ec;
        // On Linux this link names the running program, whose directory the search looks in last.
        fs::path exe = fs::read_symlink("/proc/self/exe", ec);
        if (ec) return;
        path_ = exe.parent_path() / "orva";
        if (fs::exists(path_, ec)) {
            // An empty path_ marks that nothing was made here. It keeps the destructor from
            // deleting a directory that was already there.
            path_.clear();
            return;
        }
        fs::create_directory(path_, ec);
        if (ec) path_.clear();
    }
    // Removes the directory with everything in it, but only if the constructor made it. The
    // error_code form keeps a failure from throwing out of the destructor.
    ~HomeConfigDir() {
        std::error_code ec;
        if (!path_.empty()) fs::remove_all(path_, ec);
    }
    bool made() const { return !path_.empty(); }
    void Write(const std::string &name, const std::string &text) const {
        // The temporary stream is closed at the end of the statement, so the file is complete
        // before a configuration is made. Call this only when made() is true.
        std::ofstream(path_ / name, std::ios::binary) << text;
    }

private:
    fs::path path_;
};

// The home directory stays in place for all three makes, so when h is absent it is because the
// search ended earlier.
TEST_F(ConfigSearchTest, LastComesTheDirectoryBesideTheExecutable) {
    if (SystemConfigPresent()) GTEST_SKIP() << "/etc/orva exists on this machine";
    HomeConfigDir home;
    if (!home.made()) GTEST_SKIP() << "cannot make orva beside the test program";
    home.Write("home.kfg", "h = 'home'");
    home.Write("skip.txt", "s = 'no'");

    Make();
    EXPECT_EQ(Get("h"), "home");
    EXPECT_EQ(Get("s"), std::nullopt);

    // A variable that loads ends the search before it.
    env_.Set("WEXCONFIG", t_.Write("w.kfg", "w = '1'"));
    Make();
    EXPECT_EQ(Get("w"), "1");
    EXPECT_EQ(Get("h"), std::nullopt);

    // So does a given directory.
    env_.Set("WEXCONFIG", "");
    t_.Write("given/g.kfg", "g = '1'");
    Make(t_.Sub("given"));
    EXPECT_EQ(Get("g"), "1");
    EXPECT_EQ(Get("h"), std::nullopt);
}

TEST_F(ConfigSearchTest, NothingToLoadLeavesAnEmptyConfiguration) {
    if (SystemConfigPresent()) GTEST_SKIP() << "/etc/orva exists on this machine";
    // Neither entry names a file, and nothing else in the search order is expected to exist, so
    // the make has to succeed without loading anything.
    env_.Set("KLIB_CONFIG", t_.Sub("missing") + ":" + t_.Sub("%s"));
    Make();
    ASSERT_NE(cfg_, nullptr);
    // The root is there and can take values.
    KConfigNode *node = nullptr;
    // Creates all three nodes below the root of a configuration that loaded no file.
    ASSERT_RC(0u, KConfigOpenNodeUpdate(cfg_, &node, "wex/schema/paths"));
    EXPECT_RC(0u, KConfigNodeWrite(node, "/s", 2));
    KConfigNodeRelease(node);
    EXPECT_EQ(Get("wex/schema/paths"), "/s");
}

}  // namespace
