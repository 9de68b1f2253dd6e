// The loader over module directories of the test's own: which files are
// loaded, the order of symbol lookups, the executable's own exports and the
// folder of a module.
#include "fs/dyld.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fs/directory.h"
#include "fs/fs_test_util.h"
#include "fs/sys_dir.h"
#include "platform/export.h"

// The program's own definition of the name every test module exports.
ZAV_EXPORT const char *zav_fs_test_which() {
    return "exe";
}

namespace fsys = std::filesystem;

namespace {

constexpr RC Y(uint32_t ctx, uint32_t obj, uint32_t state) {
    return RC(rcFS, rcDylib, ctx, obj, state);
}

typedef const char *(*WhichFn)();

std::string Which(const KSymAddr *sym) {
    void (*fp)() = nullptr;
    KSymAddrAsFunc(sym, &fp);
    return fp == nullptr ? "none" : reinterpret_cast<WhichFn>(fp)();
}

std::string LibPath(const KDylib *lib) {
    char buf[512];
    RC rc = KDylibPath(lib, buf, sizeof buf);
    return rc == 0 ? buf : RCName(rc);
}

std::vector<std::string> Members(const KDlset *set) {
    std::vector<std::string> out;
    for (uint32_t i = 0; i < set->by_order.len; ++i)
        out.push_back(LibPath(static_cast<const KDylib *>(VectorGet(&set->by_order, i))));
    return out;
}

bool AcceptAll(const KSymAddr *, void *) {
    return true;
}
bool RejectAll(const KSymAddr *, void *) {
    return false;
}
bool NotTheExe(const KSymAddr *sym, void *) {
    return Which(sym) != "exe";
}

class DyldTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Modules under their own names and under names that must not load.
        tree_.MakeDir("mods");
        Copy("x.dll", "mods/x.dll");
        Copy("y.dll", "mods/y.dll");
        Copy("x.dll", "mods/x.DLL");
        Copy("y.dll", "mods/a.dll.dll");
        // A name that would do harm if it ever became a format.
        Copy("x.dll", "mods/%s%n.dll");
        tree_.Write("mods/notes.dll.txt", "not a module");
        ASSERT_RC(KDyldMake(&dyld_), 0);
    }
    void TearDown() override { KDyldRelease(dyld_); }

    void Copy(const std::string &module, const std::string &to) {
        fsys::copy_file(fsys::path(ZAV_FS_MODULE_DIR) / module, tree_.path() / to);
    }
    // The module directory in the system's form with its drive, "/c/...".
    std::string Mods() const { return "/c" + tree_.str() + "/mods"; }
    // And in the Windows form that the system's own search takes.
    std::string WinMods() const { return "C:" + tree_.str() + "/mods"; }
    std::string Shown(const std::string &rel) const { return "/C" + tree_.str() + "/" + rel; }

    TempTree tree_;
    KDyld *dyld_ = nullptr;
};

TEST_F(DyldTest, AddAllLoadsOnlyNamesEndingInDll) {
    ASSERT_RC(KDyldAddSearchPath(dyld_, "%s", Mods().c_str()), 0);
    KDlset *set = nullptr;
    ASSERT_RC(KDlsetMake(dyld_, &set), 0);
    EXPECT_EQ(Members(set), std::vector<std::string>{""});
    ASSERT_RC(KDlsetAddAll(set), 0);
    EXPECT_EQ(Members(set), (std::vector<std::string>{"", Shown("mods/%s%n.dll"),
                                                      Shown("mods/x.dll"), Shown("mods/y.dll")}));
    // Adding again finds every library already there.
    ASSERT_RC(KDlsetAddAll(set), 0);
    EXPECT_EQ(set->by_order.len, 4u);
    KDlsetRelease(set);
}

TEST_F(DyldTest, OneLibraryReachedThroughTwoDirectoriesIsAddedOnce) {
    ASSERT_RC(KDyldAddSearchPath(dyld_, "%s", Mods().c_str()), 0);
    ASSERT_RC(KDyldAddSearchPath(dyld_, "%s/../mods/.", Mods().c_str()), 0);
    KDlset *set = nullptr;
    ASSERT_RC(KDlsetMake(dyld_, &set), 0);
    ASSERT_RC(KDlsetAddAll(set), 0);
    EXPECT_EQ(set->by_order.len, 4u);

    KDylib *again = nullptr;
    ASSERT_RC(KDyldLoadLib(dyld_, &again, "x.dll"), 0);
    EXPECT_RC(KDlsetAddLib(set, again), RC(rcCont, rcVector, rcInserting, rcNode, rcExists));
    EXPECT_EQ(set->by_order.len, 4u);
    EXPECT_EQ(again->refcount.load(), 1);
    KDylibRelease(again);
    KDlsetRelease(set);
}

TEST_F(DyldTest, LookupsWalkTheExecutableFirst) {
    ASSERT_RC(KDyldAddSearchPath(dyld_, "%s", Mods().c_str()), 0);
    KDlset *set = nullptr;
    ASSERT_RC(KDlsetMake(dyld_, &set), 0);
    ASSERT_RC(KDlsetAddAll(set), 0);
    KSymAddr *sym = nullptr;
    ASSERT_RC(KDlsetSymbol(set, &sym, "zav_fs_test_which"), 0);
    EXPECT_EQ(Which(sym), "exe");
    KSymAddrRelease(sym);
    ASSERT_RC(KDlsetLastSymbol(set, &sym, "zav_fs_test_which", AcceptAll, nullptr), 0);
    EXPECT_EQ(Which(sym), "y");
    KSymAddrRelease(sym);
    ASSERT_RC(KDlsetFirstSymbol(set, &sym, "zav_fs_test_which", NotTheExe, nullptr), 0);
    EXPECT_EQ(Which(sym), "x");  // the copy named "%s%n.dll", first in search order

    // The symbol keeps its library loaded after the set and loader go.
    KDlsetRelease(set);
    KDyldRelease(dyld_);
    dyld_ = nullptr;
    EXPECT_EQ(Which(sym), "x");
    KSymAddrRelease(sym);
}

TEST_F(DyldTest, LookupsThatFindNothing) {
    KDlset *set = nullptr;
    ASSERT_RC(KDlsetMake(dyld_, &set), 0);
    const RC not_found = Y(rcSelecting, rcName, rcNotFound);
    KSymAddr *sym = reinterpret_cast<KSymAddr *>(1);
    EXPECT_RC(KDlsetLastSymbol(set, &sym, "zav_fs_test_which", RejectAll, nullptr), not_found);
    EXPECT_EQ(sym, nullptr);
    // Only what the program itself exports is found through its handle: not
    // what its libraries define, nor its own hidden functions.
    for (const char *name : {"abort", "crc32", "malloc", "KDirectoryMakeCurrent", "zav_nothing"}) {
        EXPECT_RC(KDlsetSymbol(set, &sym, name), not_found) << name;
        EXPECT_EQ(sym, nullptr);
    }
    EXPECT_RC(KDlsetSymbol(nullptr, nullptr, nullptr), Y(rcSelecting, rcParam, rcNull));
    EXPECT_RC(KDlsetSymbol(nullptr, &sym, nullptr), Y(rcSelecting, rcSelf, rcNull));
    EXPECT_RC(KDlsetSymbol(set, &sym, nullptr), Y(rcSelecting, rcName, rcNull));
    EXPECT_RC(KDlsetSymbol(set, &sym, ""), Y(rcSelecting, rcName, rcEmpty));
    EXPECT_RC(KDlsetFirstSymbol(set, &sym, "x", nullptr, nullptr),
              Y(rcSelecting, rcFunction, rcNull));
    EXPECT_RC(KDlsetLastSymbol(set, &sym, "", nullptr, nullptr), Y(rcSelecting, rcName, rcEmpty));
    KDlsetRelease(set);
}

TEST_F(DyldTest, LoadingFromSearchDirectoriesAndByPath) {
    KDylib *lib = reinterpret_cast<KDylib *>(1);
    // No search directories: the name goes to the system's search unchanged.
    ASSERT_RC(KDyldLoadLib(dyld_, &lib, "%s/y.dll", WinMods().c_str()), 0);
    EXPECT_EQ(LibPath(lib), Shown("mods/y.dll"));
    KDylibRelease(lib);
    EXPECT_RC(KDyldLoadLib(dyld_, &lib, "%s/q.dll", WinMods().c_str()),
              Y(rcLoading, rcPath, rcNotFound));
    EXPECT_EQ(lib, nullptr);
    EXPECT_RC(KDyldLoadLib(dyld_, &lib, "%s", std::string(4096, 'n').c_str()),
              Y(rcLoading, rcPath, rcExcessive));
    EXPECT_RC(KDyldLoadLib(dyld_, &lib, "%s/y.dll\xff", WinMods().c_str()),
              Y(rcLoading, rcPath, rcInvalid));

    tree_.MakeDir("other");
    ASSERT_RC(KDyldAddSearchPath(dyld_, "/c%s/other", tree_.str().c_str()), 0);
    ASSERT_RC(KDyldAddSearchPath(dyld_, "%s", Mods().c_str()), 0);
    ASSERT_RC(KDyldLoadLib(dyld_, &lib, "%c.dll", 'x'), 0);
    EXPECT_EQ(LibPath(lib), Shown("mods/x.dll"));
    KSymAddr *sym = nullptr;
    ASSERT_RC(KDylibSymbol(lib, &sym, "zav_fs_test_which"), 0);
    EXPECT_EQ(Which(sym), "x");
    KSymAddrRelease(sym);
    KDylibRelease(lib);
    EXPECT_RC(KDyldLoadLib(dyld_, &lib, "q.dll"), Y(rcLoading, rcPath, rcNotFound));
    EXPECT_RC(KDyldLoadLib(dyld_, &lib, "notes.dll.txt"), Y(rcLoading, rcNoObj, rcUnknown));
    EXPECT_RC(KDyldAddSearchPath(dyld_, "%s/none", tree_.str().c_str()),
              RC(rcFS, rcDirectory, rcOpening, rcPath, rcIncorrect));
    EXPECT_EQ(dyld_->dirs.len, 2u);
}

TEST_F(DyldTest, LibraryPathsAndSymbolsCheckTheirArguments) {
    KDylib *lib = nullptr;
    ASSERT_RC(KDyldLoadLib(dyld_, &lib, "%s/x.dll", WinMods().c_str()), 0);
    char buf[8] = "junk";
    EXPECT_RC(KDylibPath(lib, buf, 0), Y(rcAccessing, rcBuffer, rcInsufficient));
    EXPECT_RC(KDylibPath(lib, nullptr, 8), Y(rcAccessing, rcBuffer, rcNull));
    EXPECT_RC(KDylibPath(nullptr, buf, sizeof buf), Y(rcAccessing, rcSelf, rcNull));
    EXPECT_STREQ(buf, "");
    strcpy(buf, "junk");
    EXPECT_RC(KDylibPath(lib, buf, sizeof buf), Y(rcAccessing, rcBuffer, rcInsufficient));
    EXPECT_STREQ(buf, "");

    KSymAddr *sym = reinterpret_cast<KSymAddr *>(1);
    EXPECT_RC(KDylibSymbol(lib, nullptr, "x"), Y(rcSelecting, rcParam, rcNull));
    EXPECT_RC(KDylibSymbol(nullptr, &sym, "x"), Y(rcSelecting, rcSelf, rcNull));
    EXPECT_EQ(sym, nullptr);
    EXPECT_RC(KDylibSymbol(lib, &sym, nullptr), Y(rcSelecting, rcName, rcNull));
    EXPECT_RC(KDylibSymbol(lib, &sym, ""), Y(rcSelecting, rcName, rcEmpty));
    EXPECT_RC(KDylibSymbol(lib, &sym, "abort"), Y(rcSelecting, rcName, rcNotFound));
    EXPECT_EQ(KSymAddrAsObj(nullptr), nullptr);
    KDylibRelease(lib);

    EXPECT_RC(KDyldLoadLib(nullptr, &lib, "x"), Y(rcLoading, rcSelf, rcNull));
    EXPECT_RC(KDyldLoadLib(dyld_, nullptr, "x"), Y(rcLoading, rcParam, rcNull));
    EXPECT_RC(KDyldMake(nullptr), Y(rcConstructing, rcParam, rcNull));
    KDlset *set = reinterpret_cast<KDlset *>(1);
    EXPECT_RC(KDlsetMake(nullptr, &set), Y(rcConstructing, rcSelf, rcNull));
    EXPECT_EQ(set, nullptr);
    EXPECT_RC(KDlsetMake(dyld_, nullptr), Y(rcConstructing, rcParam, rcNull));
    EXPECT_RC(KDlsetAddLib(nullptr, nullptr), Y(rcInserting, rcSelf, rcNull));
    EXPECT_RC(KDlsetAddAll(nullptr), Y(rcInserting, rcSelf, rcNull));
    EXPECT_RC(KDyldAddSearchPath(nullptr, "x"), Y(rcUpdating, rcSelf, rcNull));
}

TEST_F(DyldTest, HomeDirectoryOfAModule) {
    const KDirectory *home = nullptr;
    ASSERT_RC(KDyldOpenHomeDir(dyld_, &home, reinterpret_cast<const void *>(&zav_fs_test_which)),
              0);
    char buf[600];
    ASSERT_RC(KDirectoryResolvePath(home, true, buf, sizeof buf, "."), 0);
    std::string exe_dir = fsys::canonical("/proc/self/exe").parent_path().string();
    EXPECT_EQ(std::string(buf), "/c" + exe_dir);
    EXPECT_EQ(home->read_only, 1);
    KDirectoryRelease(home);

    KDylib *lib = nullptr;
    KSymAddr *sym = nullptr;
    ASSERT_RC(KDyldLoadLib(dyld_, &lib, "%s/y.dll", WinMods().c_str()), 0);
    ASSERT_RC(KDylibSymbol(lib, &sym, "zav_fs_test_which"), 0);
    ASSERT_RC(KDyldOpenHomeDir(dyld_, &home, KSymAddrAsObj(sym)), 0);
    ASSERT_RC(KDirectoryResolvePath(home, true, buf, sizeof buf, "."), 0);
    EXPECT_EQ(std::string(buf), Mods());
    KDirectoryRelease(home);
    KSymAddrRelease(sym);
    KDylibRelease(lib);

    home = reinterpret_cast<const KDirectory *>(1);
    EXPECT_RC(KDyldOpenHomeDir(dyld_, nullptr, buf), Y(rcSearching, rcParam, rcNull));
    EXPECT_RC(KDyldOpenHomeDir(nullptr, &home, buf), Y(rcSearching, rcSelf, rcNull));
    EXPECT_EQ(home, nullptr);
    EXPECT_RC(KDyldOpenHomeDir(dyld_, &home, nullptr), Y(rcSearching, rcFunction, rcNull));
}

}  // namespace
