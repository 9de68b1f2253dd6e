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
    // The modules x.dll and y.dll export this name too and answer "x" and "y", so the text tells
    // which definition a lookup chose.
    return "exe";
}

namespace fsys = std::filesystem;

namespace {

constexpr RC Y(uint32_t ctx, uint32_t obj, uint32_t state) {
    return RC(rcFS, rcDylib, ctx, obj, state);
}

typedef const char *(*WhichFn)();

// Calls the function behind sym, so the library that defines it must still be loaded. fp starts
// null so that a symbol giving no function shows as "none" instead of being called.
std::string Which(const KSymAddr *sym) {
    void (*fp)() = nullptr;
    KSymAddrAsFunc(sym, &fp);
    return fp == nullptr ? "none" : reinterpret_cast<WhichFn>(fp)();
}

// On failure the text is the name of the error, so that a comparison of paths fails with the
// reason in its output.
std::string LibPath(const KDylib *lib) {
    char buf[512];
    RC rc = KDylibPath(lib, buf, sizeof buf);
    return rc == 0 ? buf : RCNamesText(rc);
}

// Reads by_order, not by_path, so that the tests see the order of addition; the executable, whose
// path is empty, shows as "" in first place.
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
        // x.dll and x.DLL have to be two files here: the copy throws when its target exists, so
        // the tree must lie on a case-sensitive file system.
        Copy("x.dll", "mods/x.DLL");
        // Ends in ".dll" as well, but the set must not take it: AddAllLoadsOnlyNamesEndingInDll
        // leaves it out of the expected members, as it does x.DLL.
        Copy("y.dll", "mods/a.dll.dll");
        // A name that would do harm if it ever became a format.
        Copy("x.dll", "mods/%s%n.dll");
        tree_.Write("mods/notes.dll.txt", "not a module");
        ASSERT_RC(0, KDyldMake(&dyld_));
    }
    void TearDown() override { KDyldRelease(dyld_); }

    void Copy(const std::string &module, const std::string &to) {
        fsys::copy_file(fsys::path(ZAV_FS_MODULE_DIR) / module, tree_.path() / to);
    }
    // The module directory in the system's form with its drive, "/c/...".
    std::string Mods() const { return "/c" + tree_.str() + "/mods"; }
    // And in the Windows form that the system's own search takes.
    std::string WinMods() const { return "C:" + tree_.str() + "/mods"; }
    // The form KDylibPath gives, with an upper-case drive: a tree at "/tmp/t" and "mods/x.dll"
    // make "/C/tmp/t/mods/x.dll". Mods() has a lower-case drive, so the two cannot be swapped in
    // comparisons.
    std::string Shown(const std::string &rel) const { return "/C" + tree_.str() + "/" + rel; }

    TempTree tree_;
    KDyld *dyld_ = nullptr;
};

TEST_F(DyldTest, AddAllLoadsOnlyNamesEndingInDll) {
    ASSERT_RC(0, KDyldAddSearchPath(dyld_, "%s", Mods().c_str()));
    KDlset *set = nullptr;
    ASSERT_RC(0, KDlsetMake(dyld_, &set));
    EXPECT_EQ(Members(set), std::vector<std::string>{""});
    ASSERT_RC(0, KDlsetAddAll(set));
    // The names are expected in sorted order, '%' (0x25) before 'x' and 'y', after the executable
    // that KDlsetMake put in.
    EXPECT_EQ(Members(set), (std::vector<std::string>{"", Shown("mods/%s%n.dll"),
                                                      Shown("mods/x.dll"), Shown("mods/y.dll")}));
    // Adding again finds every library already there.
    ASSERT_RC(0, KDlsetAddAll(set));
    // The executable and three modules: duplicates leave the set as it was, and KDlsetAddAll still
    // returns 0, unlike KDlsetAddLib in the next test.
    EXPECT_EQ(set->by_order.len, 4u);
    KDlsetRelease(set);
}

TEST_F(DyldTest, OneLibraryReachedThroughTwoDirectoriesIsAddedOnce) {
    ASSERT_RC(0, KDyldAddSearchPath(dyld_, "%s", Mods().c_str()));
    // Another spelling of the same folder. The count stays at 4 only if libraries are compared by
    // their resolved path, not by the path they were reached through.
    ASSERT_RC(0, KDyldAddSearchPath(dyld_, "%s/../mods/.", Mods().c_str()));
    KDlset *set = nullptr;
    ASSERT_RC(0, KDlsetMake(dyld_, &set));
    ASSERT_RC(0, KDlsetAddAll(set));
    EXPECT_EQ(set->by_order.len, 4u);

    KDylib *again = nullptr;
    ASSERT_RC(0, KDyldLoadLib(dyld_, &again, "x.dll"));
    // again is a second record for a library the set already has, so the sorted by_path vector
    // refuses it and its code comes back unchanged.
    EXPECT_RC(RC(rcCont, rcVector, rcInserting, rcNode, rcExists), KDlsetAddLib(set, again));
    EXPECT_EQ(set->by_order.len, 4u);
    // The refused library must not keep a reference from the set: the count is the caller's own 1,
    // and the release below is the last.
    EXPECT_EQ(again->refcount.load(), 1);
    KDylibRelease(again);
    KDlsetRelease(set);
}

TEST_F(DyldTest, LookupsWalkTheExecutableFirst) {
    ASSERT_RC(0, KDyldAddSearchPath(dyld_, "%s", Mods().c_str()));
    KDlset *set = nullptr;
    ASSERT_RC(0, KDlsetMake(dyld_, &set));
    ASSERT_RC(0, KDlsetAddAll(set));
    KSymAddr *sym = nullptr;
    ASSERT_RC(0, KDlsetSymbol(set, &sym, "zav_fs_test_which"));
    EXPECT_EQ(Which(sym), "exe");
    KSymAddrRelease(sym);
    ASSERT_RC(0, KDlsetLastSymbol(set, &sym, "zav_fs_test_which", AcceptAll, nullptr));
    EXPECT_EQ(Which(sym), "y");
    KSymAddrRelease(sym);
    ASSERT_RC(0, KDlsetFirstSymbol(set, &sym, "zav_fs_test_which", NotTheExe, nullptr));
    EXPECT_EQ(Which(sym), "x");  // the copy named "%s%n.dll", first in search order

    // The symbol keeps its library loaded after the set and loader go.
    KDlsetRelease(set);
    KDyldRelease(dyld_);
    // TearDown releases dyld_ as well; without this the loader would lose a reference twice.
    dyld_ = nullptr;
    EXPECT_EQ(Which(sym), "x");
    KSymAddrRelease(sym);
}

TEST_F(DyldTest, LookupsThatFindNothing) {
    KDlset *set = nullptr;
    ASSERT_RC(0, KDlsetMake(dyld_, &set));
    const RC not_found = Y(rcSelecting, rcName, rcNotFound);
    // An invalid non-null start value: the NULL seen after the failed call then proves that the
    // call itself cleared the output. Other tests here do the same.
    KSymAddr *sym = reinterpret_cast<KSymAddr *>(1);
    // The executable does export this name, so the lookup has a candidate and fails only because
    // the test turns it down.
    EXPECT_RC(not_found, KDlsetLastSymbol(set, &sym, "zav_fs_test_which", RejectAll, nullptr));
    EXPECT_EQ(sym, nullptr);
    // Only what the program itself exports is found through its handle: not
    // what its libraries define, nor its own hidden functions.
    for (const char *name : {"abort", "crc32", "malloc", "KDirectoryMakeCurrent", "zav_nothing"}) {
        EXPECT_RC(not_found, KDlsetSymbol(set, &sym, name)) << name;
        EXPECT_EQ(sym, nullptr);
    }
    // Calls with several bad arguments pin down the order of the checks: the output pointer first,
    // then the set, then the name.
    EXPECT_RC(Y(rcSelecting, rcParam, rcNull), KDlsetSymbol(nullptr, nullptr, nullptr));
    EXPECT_RC(Y(rcSelecting, rcSelf, rcNull), KDlsetSymbol(nullptr, &sym, nullptr));
    EXPECT_RC(Y(rcSelecting, rcName, rcNull), KDlsetSymbol(set, &sym, nullptr));
    EXPECT_RC(Y(rcSelecting, rcName, rcEmpty), KDlsetSymbol(set, &sym, ""));
    EXPECT_RC(Y(rcSelecting, rcFunction, rcNull),
              KDlsetFirstSymbol(set, &sym, "x", nullptr, nullptr));
    EXPECT_RC(Y(rcSelecting, rcName, rcEmpty), KDlsetLastSymbol(set, &sym, "", nullptr, nullptr));
    KDlsetRelease(set);
}

TEST_F(DyldTest, LoadingFromSearchDirectoriesAndByPath) {
    KDylib *lib = reinterpret_cast<KDylib *>(1);
    // No search directories: the name goes to the system's search unchanged.
    ASSERT_RC(0, KDyldLoadLib(dyld_, &lib, "%s/y.dll", WinMods().c_str()));
    EXPECT_EQ(LibPath(lib), Shown("mods/y.dll"));
    KDylibRelease(lib);
    EXPECT_RC(Y(rcLoading, rcPath, rcNotFound),
              KDyldLoadLib(dyld_, &lib, "%s/q.dll", WinMods().c_str()));
    EXPECT_EQ(lib, nullptr);
    EXPECT_RC(Y(rcLoading, rcPath, rcExcessive),
              KDyldLoadLib(dyld_, &lib, "%s", std::string(4096, 'n').c_str()));
    // 0xFF cannot occur in UTF-8, so the name has no 16-bit form to hand to the system.
    EXPECT_RC(Y(rcLoading, rcPath, rcInvalid),
              KDyldLoadLib(dyld_, &lib, "%s/y.dll\xff", WinMods().c_str()));

    tree_.MakeDir("other");
    // An empty folder goes first, so loading x.dll below works only if the search moves on to the
    // second directory.
    ASSERT_RC(0, KDyldAddSearchPath(dyld_, "/c%s/other", tree_.str().c_str()));
    ASSERT_RC(0, KDyldAddSearchPath(dyld_, "%s", Mods().c_str()));
    ASSERT_RC(0, KDyldLoadLib(dyld_, &lib, "%c.dll", 'x'));
    EXPECT_EQ(LibPath(lib), Shown("mods/x.dll"));
    KSymAddr *sym = nullptr;
    ASSERT_RC(0, KDylibSymbol(lib, &sym, "zav_fs_test_which"));
    EXPECT_EQ(Which(sym), "x");
    KSymAddrRelease(sym);
    KDylibRelease(lib);
    EXPECT_RC(Y(rcLoading, rcPath, rcNotFound), KDyldLoadLib(dyld_, &lib, "q.dll"));
    EXPECT_RC(Y(rcLoading, rcNoObj, rcUnknown), KDyldLoadLib(dyld_, &lib, "notes.dll.txt"));
    EXPECT_RC(RC(rcFS, rcDirectory, rcOpening, rcPath, rcIncorrect),
              KDyldAddSearchPath(dyld_, "%s/none", tree_.str().c_str()));
    // The directory that could not be opened was not appended.
    EXPECT_EQ(dyld_->dirs.len, 2u);
}

TEST_F(DyldTest, LibraryPathsAndSymbolsCheckTheirArguments) {
    KDylib *lib = nullptr;
    ASSERT_RC(0, KDyldLoadLib(dyld_, &lib, "%s/x.dll", WinMods().c_str()));
    char buf[8] = "junk";
    EXPECT_RC(Y(rcAccessing, rcBuffer, rcInsufficient), KDylibPath(lib, buf, 0));
    EXPECT_RC(Y(rcAccessing, rcBuffer, rcNull), KDylibPath(lib, nullptr, 8));
    EXPECT_RC(Y(rcAccessing, rcSelf, rcNull), KDylibPath(nullptr, buf, sizeof buf));
    // Of the three calls only the last had both a buffer and room in it: even without a library
    // the output becomes an empty string.
    EXPECT_STREQ(buf, "");
    strcpy(buf, "junk");
    // Even without the tree's own path, "/C" and "/mods/x.dll" take 13 characters, more than 8
    // bytes hold. The buffer is emptied rather than left with the beginning of the path.
    EXPECT_RC(Y(rcAccessing, rcBuffer, rcInsufficient), KDylibPath(lib, buf, sizeof buf));
    EXPECT_STREQ(buf, "");

    KSymAddr *sym = reinterpret_cast<KSymAddr *>(1);
    EXPECT_RC(Y(rcSelecting, rcParam, rcNull), KDylibSymbol(lib, nullptr, "x"));
    EXPECT_RC(Y(rcSelecting, rcSelf, rcNull), KDylibSymbol(nullptr, &sym, "x"));
    EXPECT_EQ(sym, nullptr);
    EXPECT_RC(Y(rcSelecting, rcName, rcNull), KDylibSymbol(lib, &sym, nullptr));
    EXPECT_RC(Y(rcSelecting, rcName, rcEmpty), KDylibSymbol(lib, &sym, ""));
    EXPECT_RC(Y(rcSelecting, rcName, rcNotFound), KDylibSymbol(lib, &sym, "abort"));
    EXPECT_EQ(KSymAddrAsObj(nullptr), nullptr);
    KDylibRelease(lib);

    EXPECT_RC(Y(rcLoading, rcSelf, rcNull), KDyldLoadLib(nullptr, &lib, "x"));
    EXPECT_RC(Y(rcLoading, rcParam, rcNull), KDyldLoadLib(dyld_, nullptr, "x"));
    EXPECT_RC(Y(rcConstructing, rcParam, rcNull), KDyldMake(nullptr));
    KDlset *set = reinterpret_cast<KDlset *>(1);
    EXPECT_RC(Y(rcConstructing, rcSelf, rcNull), KDlsetMake(nullptr, &set));
    EXPECT_EQ(set, nullptr);
    EXPECT_RC(Y(rcConstructing, rcParam, rcNull), KDlsetMake(dyld_, nullptr));
    EXPECT_RC(Y(rcInserting, rcSelf, rcNull), KDlsetAddLib(nullptr, nullptr));
    EXPECT_RC(Y(rcInserting, rcSelf, rcNull), KDlsetAddAll(nullptr));
    EXPECT_RC(Y(rcUpdating, rcSelf, rcNull), KDyldAddSearchPath(nullptr, "x"));
}

TEST_F(DyldTest, HomeDirectoryOfAModule) {
    const KDirectory *home = nullptr;
    ASSERT_RC(0,
              KDyldOpenHomeDir(dyld_, &home, reinterpret_cast<const void *>(&zav_fs_test_which)));
    char buf[600];
    ASSERT_RC(0, KDirectoryResolvePath(home, true, buf, sizeof buf, "."));
    std::string exe_dir = fsys::canonical("/proc/self/exe").parent_path().string();
    EXPECT_EQ(std::string(buf), "/c" + exe_dir);
    EXPECT_EQ(home->read_only, 1);
    KDirectoryRelease(home);

    KDylib *lib = nullptr;
    KSymAddr *sym = nullptr;
    ASSERT_RC(0, KDyldLoadLib(dyld_, &lib, "%s/y.dll", WinMods().c_str()));
    ASSERT_RC(0, KDylibSymbol(lib, &sym, "zav_fs_test_which"));
    // The address now lies in y.dll, so the result is that module's folder; lib and sym stay held
    // until afterwards so that the module is still loaded.
    ASSERT_RC(0, KDyldOpenHomeDir(dyld_, &home, KSymAddrAsObj(sym)));
    ASSERT_RC(0, KDirectoryResolvePath(home, true, buf, sizeof buf, "."));
    EXPECT_EQ(std::string(buf), Mods());
    KDirectoryRelease(home);
    KSymAddrRelease(sym);
    KDylibRelease(lib);

    home = reinterpret_cast<const KDirectory *>(1);
    EXPECT_RC(Y(rcSearching, rcParam, rcNull), KDyldOpenHomeDir(dyld_, nullptr, buf));
    EXPECT_RC(Y(rcSearching, rcSelf, rcNull), KDyldOpenHomeDir(nullptr, &home, buf));
    EXPECT_EQ(home, nullptr);
    EXPECT_RC(Y(rcSearching, rcFunction, rcNull), KDyldOpenHomeDir(dyld_, &home, nullptr));
}

}  // namespace
