// The Windows directory over a temporary tree of its own: path forms, root
// prefixes, canonical and relative paths, listing, visiting, creating and
// removing, and the limits on path lengths.
#include "fs/sys_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "fs/file.h"
#include "fs/fs_test_util.h"
#include "fs/sys_file.h"
#include "runtime/name_list.h"

namespace fsys = std::filesystem;

namespace {

constexpr RC D(uint32_t ctx, uint32_t obj, uint32_t state) {
    return RC(rcFS, rcDirectory, ctx, obj, state);
}

// The resolved text, or the RC's name when resolving fails.
std::string Resolve(const KDirectory *dir, bool absolute, const std::string &path) {
    char buf[600];
    RC rc = KDirectoryResolvePath(dir, absolute, buf, sizeof buf, "%s", path.c_str());
    return rc == 0 ? std::string(buf) : RCNamesText(rc);
}

// The path of the tree as the directory shows it: "/c" and the POSIX path.
std::string Shown(const TempTree &tree) {
    return "/c" + tree.str();
}

std::vector<std::string> Names(const NameList *list) {
    std::vector<std::string> out;
    uint32_t count = 0;
    NameListCount(list, &count);
    for (uint32_t i = 0; i < count; ++i) {
        const char *name = nullptr;
        NameListGet(list, i, &name);
        out.push_back(name);
    }
    return out;
}

class SysDirTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_RC(0, KSysDirMake(&dir_, tree_.win().c_str(), true, false)); }
    void TearDown() override { KDirectoryRelease(dir_); }

    // An empty directory, nested directories, a file, links to a file, to a
    // directory and to nothing, a FIFO, a file without write bits and a name
    // no Windows path can hold.
    void MakeTree() {
        tree_.MakeDir("empty");
        tree_.MakeDir("a/b/c");
        tree_.Write("a/f", "0123456789");
        tree_.Write("a/b/g", "g");
        fsys::create_symlink(tree_.path() / "a/f", tree_.path() / "lf");
        fsys::create_directory_symlink(tree_.path() / "a", tree_.path() / "ld");
        fsys::create_symlink(tree_.path() / "missing", tree_.path() / "lx");
        ASSERT_EQ(mkfifo((tree_.str() + "/fifo").c_str(), 0644), 0);
        tree_.Write("ro", "read only");
        fsys::permissions(tree_.path() / "ro", fsys::perms::owner_read | fsys::perms::group_read);
        tree_.Write("back\\slash", "x");
    }

    TempTree tree_;
    KDirectory *dir_ = nullptr;
};

TEST_F(SysDirTest, PathTypesOfTheTree) {
    MakeTree();
    const std::pair<const char *, uint32_t> cases[] = {
        {"empty", kptDir},        {"a/b/c", kptDir},
        {"a/b/c/", kptDir},       {"a/f", kptFile},
        {"lf", kptFile},          {"ld", kptDir},
        {"ld/b/g", kptFile},      {"lx", kptNotFound},
        {"fifo", kptCharDev},     {"ro", kptFile},
        {"missing", kptNotFound}, {"missing/deeper", kptNotFound},
        {"a/./b/../f", kptFile},  {".", kptDir},
    };
    for (const auto &[path, type] : cases)
        EXPECT_EQ(KDirectoryPathType(dir_, "%s", path), type) << path;
    EXPECT_EQ(KDirectoryPathType(dir_, "%s/%s", "a", "f"), kptFile);
}

TEST_F(SysDirTest, ListingSkipsDotsAndNamesNoWindowsPathHolds) {
    MakeTree();
    const NameList *list = nullptr;
    ASSERT_RC(0, KDirectoryList(dir_, &list, nullptr, nullptr, "."));
    EXPECT_EQ(Names(list),
              (std::vector<std::string>{"a", "empty", "fifo", "ld", "lf", "lx", "ro"}));
    NameListRelease(list);

    ASSERT_RC(0, KDirectoryList(dir_, &list, nullptr, nullptr, "empty"));
    EXPECT_TRUE(Names(list).empty());
    NameListRelease(list);

    // The filter sees the listed directory, so names are relative to it.
    auto only_files = [](const KDirectory *d, const char *name, void *) {
        return KDirectoryPathType(d, "%s", name) == kptFile;
    };
    ASSERT_RC(0, KDirectoryList(dir_, &list, only_files, nullptr, "a"));
    EXPECT_EQ(Names(list), std::vector<std::string>{"f"});
    NameListRelease(list);

    EXPECT_RC(D(rcListing, rcNoObj, rcUnknown),
              KDirectoryList(dir_, &list, nullptr, nullptr, "a/f"));
    EXPECT_EQ(list, nullptr);
}

TEST_F(SysDirTest, AccessDateAndSize) {
    MakeTree();
    uint32_t access = 1;
    ASSERT_RC(0, KDirectoryAccess(dir_, &access, "ro"));
    EXPECT_EQ(access, 0555u);
    ASSERT_RC(0, KDirectoryAccess(dir_, &access, "a/f"));
    EXPECT_EQ(access, 0777u);
    EXPECT_RC(D(rcAccessing, rcPath, rcUnknown), KDirectoryAccess(dir_, &access, "missing"));
    EXPECT_EQ(access, 0u);

    uint64_t date = 0;
    ASSERT_RC(0, KDirectoryDate(dir_, &date, "a/f"));
    struct stat st;
    ASSERT_EQ(stat((tree_.str() + "/a/f").c_str(), &st), 0);
    EXPECT_EQ(date, static_cast<uint64_t>(st.st_mtime));

    uint64_t size = 0;
    ASSERT_RC(0, KDirectoryFileSize(dir_, &size, "a/f"));
    EXPECT_EQ(size, 10u);
    EXPECT_RC(D(rcAccessing, rcPath, rcInvalid), KDirectoryFileSize(dir_, &size, "missing"));

    EXPECT_RC(0, KDirectorySetAccess(dir_, false, 0777, 0777, "ro"));
    EXPECT_RC(D(rcUpdating, rcPath, rcUnsupported), KDirectorySetDate(dir_, false, 0, "a/f"));
    EXPECT_RC(D(rcUpdating, rcPath, rcExcessive),
              KDirectorySetDate(dir_, false, 0, "%s", std::string(300, 'x').c_str()));
}

TEST_F(SysDirTest, DriveFormsNameTheSamePath) {
    MakeTree();
    std::string tail = tree_.str() + "/a/f";
    std::string want = Shown(tree_) + "/a/f";
    EXPECT_EQ(Resolve(dir_, true, "/c" + tail), want);
    EXPECT_EQ(Resolve(dir_, true, "C:" + tail), want);
    EXPECT_EQ(Resolve(dir_, true, "c:" + tail), want);
    // A leading '/' alone is the top of the current drive.
    EXPECT_EQ(KDirectoryPathType(dir_, "%s", tail.c_str()), kptFile);
    EXPECT_EQ(KDirectoryPathType(dir_, "/c%s", tail.c_str()), kptFile);
    EXPECT_EQ(KDirectoryPathType(dir_, "/d%s", tail.c_str()), kptNotFound);
    // Top directories keep their separator.
    EXPECT_EQ(Resolve(dir_, true, "/c/"), "/c/");
    EXPECT_EQ(Resolve(dir_, true, "C:/"), "/c/");
    EXPECT_EQ(Resolve(dir_, true, "/c/tmp/.."), "/c/");
    EXPECT_EQ(KDirectoryPathType(dir_, "/"), kptDir);
    EXPECT_EQ(Resolve(dir_, true, "/c/.."), RCNamesText(D(rcResolving, rcPath, rcInvalid)));
}

TEST_F(SysDirTest, CanonicalAndRelativeResolution) {
    MakeTree();
    EXPECT_EQ(Resolve(dir_, true, "a/./b/../c/"), Shown(tree_) + "/a/c");
    EXPECT_EQ(Resolve(dir_, true, "a//b"), Shown(tree_) + "/a/b");
    EXPECT_EQ(Resolve(dir_, false, "a/b"), "a/b");
    // Text that is not UTF-8 is refused, never cut short to another path.
    EXPECT_EQ(Resolve(dir_, true, "a\xff/../../etc"),
              RCNamesText(D(rcResolving, rcPath, rcInvalid)));
    EXPECT_EQ(Resolve(dir_, false, "\xc3\xa9t\xc3\xa9"), "\xc3\xa9t\xc3\xa9");
    // So are encoded surrogates and overlong forms, which no UTF-16 path holds.
    for (const char *bad : {"a\xed\xa0\x80", "\xc0\xae\xc0\xae", "a\xe0\x80\xaf"})
        EXPECT_EQ(Resolve(dir_, true, bad), RCNamesText(D(rcResolving, rcPath, rcInvalid))) << bad;

    const KDirectory *b = nullptr;
    ASSERT_RC(0, KDirectoryOpenDirRead(dir_, &b, false, "a/b"));
    EXPECT_EQ(Resolve(b, false, "../x"), "../x");
    EXPECT_EQ(Resolve(b, false, "c/d"), "c/d");
    EXPECT_EQ(Resolve(b, false, "../../empty"), "../../empty");
    EXPECT_EQ(Resolve(b, true, "../x"), Shown(tree_) + "/a/x");
    EXPECT_EQ(Resolve(b, false, "."), ".");
    EXPECT_EQ(Resolve(b, false, ".."), "../../a");
    // An absolute path names the same place with or without its drive.
    EXPECT_EQ(Resolve(b, false, tree_.str() + "/a/x"), "../x");
    EXPECT_EQ(Resolve(b, false, "/c" + tree_.str() + "/a/x"), "../x");
    EXPECT_EQ(Resolve(b, false, tree_.str() + "/a/b"), ".");
    KDirectoryRelease(b);

    char small[4];
    EXPECT_RC(D(rcResolving, rcBuffer, rcInsufficient),
              KDirectoryResolvePath(dir_, false, small, sizeof small, "a/b/c"));
    EXPECT_RC(D(rcResolving, rcBuffer, rcInsufficient),
              KDirectoryResolvePath(dir_, true, small, sizeof small, "a"));
}

TEST_F(SysDirTest, RootPrefixConfinesAbsolutePaths) {
    MakeTree();
    tree_.Write("a/bb/g", "g");
    const KDirectory *root = nullptr;
    ASSERT_RC(0, KDirectoryOpenDirRead(dir_, &root, true, "a"));
    EXPECT_EQ(KDirectoryPathType(root, "/f"), kptFile);
    EXPECT_EQ(KDirectoryPathType(root, "/bb/g"), kptFile);
    EXPECT_EQ(Resolve(root, true, "/bb/c"), "/bb/c");
    EXPECT_EQ(Resolve(root, true, "bb/../f"), "/f");
    EXPECT_EQ(Resolve(root, false, "/bb/g"), "bb/g");
    EXPECT_EQ(Resolve(root, true, "/"), "/");
    EXPECT_EQ(Resolve(root, true, "bb/.."), "/");
    EXPECT_EQ(Resolve(root, false, "/"), ".");
    // A one-letter first component reads as a drive and is refused like one.
    EXPECT_EQ(KDirectoryPathType(root, "/b/g"), kptBadPath);

    const RC invalid = D(rcResolving, rcPath, rcInvalid);
    for (const char *bad : {"C:/x", "c:/x", "/c/x", "/..", "..", "b/../../f", "/b/../../a/f"})
        EXPECT_EQ(Resolve(root, true, bad), RCNamesText(invalid)) << bad;
    // Operations that do not ask for canonical paths still may not climb out.
    EXPECT_EQ(KDirectoryPathType(root, "../a/f"), kptBadPath);
    EXPECT_EQ(KDirectoryPathType(root, "C:/"), kptBadPath);
    // A NUL inside the formatted text, whether written as such or hidden in
    // an overlong form, would end the path the system sees after a ".."
    // the canonical form kept as an ordinary name.
    EXPECT_EQ(KDirectoryPathType(root, "..%c", 0), kptBadPath);
    EXPECT_EQ(KDirectoryPathType(root, "%s", "..\xc0\x80"), kptBadPath);
    const KDirectory *out = nullptr;
    EXPECT_RC(D(rcOpening, rcPath, rcInvalid),
              KDirectoryOpenDirRead(root, &out, false, "%s", "..\xc0\x80"));
    EXPECT_EQ(out, nullptr);

    // A directory opened below keeps the root; one opened with chroot has its own.
    const KDirectory *b = nullptr;
    ASSERT_RC(0, KDirectoryOpenDirRead(root, &b, false, "/bb"));
    EXPECT_EQ(KDirectoryPathType(b, "/f"), kptFile);
    EXPECT_EQ(Resolve(b, true, "c"), "/bb/c");
    // The root seen from below is reached by climbing alone: its own name
    // lies outside what the directory may name.
    EXPECT_EQ(Resolve(b, false, "/"), "../");
    EXPECT_EQ(KDirectoryPathType(b, "%s", Resolve(b, false, "/").c_str()), kptDir);
    EXPECT_EQ(Resolve(b, false, "/f"), "../f");
    KDirectoryRelease(b);
    ASSERT_RC(0, KDirectoryOpenDirRead(root, &b, true, "bb"));
    EXPECT_EQ(KDirectoryPathType(b, "/g"), kptFile);
    EXPECT_EQ(KDirectoryPathType(b, "/f"), kptNotFound);
    KDirectoryRelease(b);
    KDirectoryRelease(root);
}

TEST_F(SysDirTest, PathLengthLimits) {
    // Formatted paths of 259 bytes are made; of 260 they are refused.
    std::string p259 = "/c/";
    while (p259.size() < 259) p259 += "xxxxxxxxx/";
    p259.resize(259);
    if (p259.back() == '/') p259.back() = 'y';
    std::string p260 = p259 + "z";
    EXPECT_EQ(Resolve(dir_, true, p259), p259);
    EXPECT_EQ(KDirectoryPathType(dir_, "%s", p259.c_str()), kptNotFound);
    EXPECT_EQ(Resolve(dir_, true, p260), RCNamesText(D(rcResolving, rcPath, rcExcessive)));
    EXPECT_EQ(KDirectoryPathType(dir_, "%s", p260.c_str()), kptBadPath);

    // Relative paths count the directory's own path against the 260 units.
    std::string rel(259 - tree_.win().size() - 1, 'r');
    EXPECT_EQ(Resolve(dir_, false, rel), rel);
    EXPECT_EQ(Resolve(dir_, false, rel + "s"), RCNamesText(D(rcResolving, rcPath, rcExcessive)));
}

TEST_F(SysDirTest, WorkingDirectoryAtTheTop) {
    MakeTree();
    char saved[4096];
    ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
    ASSERT_EQ(chdir("/"), 0);
    KDirectory *cur = nullptr;
    RC rc = KDirectoryMakeCurrent(&cur);
    ASSERT_EQ(chdir(saved), 0);
    ASSERT_RC(0, rc);
    const KSysDir *sys = KDirectoryGetSysDir(cur);
    ASSERT_NE(sys, nullptr);
    EXPECT_EQ(std::u16string(sys->path), u"C:\\");
    EXPECT_EQ(sys->size, 3u);

    std::string rel = tree_.str().substr(1);
    EXPECT_EQ(Resolve(cur, true, rel + "/a/f"), Shown(tree_) + "/a/f");
    EXPECT_EQ(Resolve(cur, false, rel + "/a"), rel + "/a");
    // The top of the drive keeps its separator, and is still the directory itself.
    EXPECT_EQ(Resolve(cur, false, "."), ".");
    EXPECT_EQ(Resolve(cur, false, "C:/"), ".");
    EXPECT_EQ(KDirectoryPathType(cur, "%s/a/f", rel.c_str()), kptFile);
    const KDirectory *a = nullptr;
    ASSERT_RC(0, KDirectoryOpenDirRead(cur, &a, false, "%s/a", rel.c_str()));
    EXPECT_EQ(KDirectoryPathType(a, "b/g"), kptFile);
    KDirectoryRelease(a);
    KDirectoryRelease(cur);
}

TEST_F(SysDirTest, OpeningDirectories) {
    MakeTree();
    const KDirectory *rd = nullptr;
    KDirectory *ud = nullptr;
    EXPECT_RC(D(rcOpening, rcPath, rcIncorrect),
              KDirectoryOpenDirRead(dir_, &rd, false, "missing"));
    EXPECT_RC(D(rcOpening, rcPath, rcIncorrect), KDirectoryOpenDirRead(dir_, &rd, false, "a/f"));
    EXPECT_RC(D(rcOpening, rcPath, rcNotFound),
              KDirectoryOpenDirUpdate(dir_, &ud, false, "missing"));
    EXPECT_RC(D(rcOpening, rcPath, rcIncorrect), KDirectoryOpenDirUpdate(dir_, &ud, false, "a/f"));
    EXPECT_RC(D(rcOpening, rcPath, rcInvalid), KDirectoryOpenDirUpdate(dir_, &ud, false, "/c/.."));
    ASSERT_RC(0, KDirectoryOpenDirRead(dir_, &rd, false, "ld"));
    EXPECT_EQ(rd->read_only, 1);
    // The opened directory holds no reference on its parent.
    KDirectoryRelease(dir_);
    dir_ = nullptr;
    EXPECT_EQ(KDirectoryPathType(rd, "b/g"), kptFile);
    KDirectory *up = nullptr;
    EXPECT_RC(D(rcCreating, rcDirectory, rcReadonly),
              KDirectoryCreateDir(reinterpret_cast<KDirectory *>(const_cast<KDirectory *>(rd)),
                                  0775, kcmOpen, "n"));
    KDirectoryRelease(rd);
    KDirectoryRelease(up);
}

TEST_F(SysDirTest, CreateDirectoryModes) {
    MakeTree();
    EXPECT_RC(D(rcCreating, rcDirectory, rcExists),
              KDirectoryCreateDir(dir_, 0775, kcmCreate, "a"));
    EXPECT_RC(D(rcCreating, rcPath, rcIncorrect),
              KDirectoryCreateDir(dir_, 0775, kcmCreate, "a/f"));
    EXPECT_RC(D(rcCreating, rcPath, rcExists), KDirectoryCreateDir(dir_, 0775, kcmOpen, "a/f"));
    EXPECT_RC(0, KDirectoryCreateDir(dir_, 0775, kcmOpen, "a"));
    EXPECT_EQ(KDirectoryPathType(dir_, "a/b/g"), kptFile);
    EXPECT_RC(D(rcCreating, rcPath, rcNotFound),
              KDirectoryCreateDir(dir_, 0775, kcmCreate, "p/q/r"));
    EXPECT_RC(0, KDirectoryCreateDir(dir_, 0775, kcmCreate | kcmParents, "p/q/r"));
    EXPECT_EQ(KDirectoryPathType(dir_, "p/q/r"), kptDir);
    EXPECT_RC(0, KDirectoryCreateDir(dir_, 0775, kcmCreate, "p/s"));
    // kcmInit empties an existing directory.
    EXPECT_RC(0, KDirectoryCreateDir(dir_, 0775, kcmInit, "a"));
    EXPECT_EQ(KDirectoryPathType(dir_, "a"), kptDir);
    EXPECT_EQ(KDirectoryPathType(dir_, "a/f"), kptNotFound);
    EXPECT_EQ(KDirectoryPathType(dir_, "a/b"), kptNotFound);
}

TEST_F(SysDirTest, RemovingWithAndWithoutForce) {
    MakeTree();
    const RC busy = D(rcRemoving, rcDirectory, rcUnauthorized);
    EXPECT_RC(0, KDirectoryRemove(dir_, false, "lf"));
    EXPECT_EQ(KDirectoryPathType(dir_, "a/f"), kptFile);  // the link went, not its target
    EXPECT_RC(0, KDirectoryRemove(dir_, false, "empty"));
    EXPECT_RC(busy, KDirectoryRemove(dir_, false, "a"));
    EXPECT_RC(D(rcRemoving, rcNoObj, rcUnknown), KDirectoryRemove(dir_, false, "missing"));

    // Without force a clear takes files and empty directories and stops at
    // the first directory that is not empty.
    tree_.MakeDir("c/empty");
    tree_.Write("c/x", "x");
    tree_.Write("c/y/z", "z");
    EXPECT_RC(D(rcClearing, rcDirectory, rcUnauthorized), KDirectoryClearDir(dir_, false, "c"));
    EXPECT_EQ(KDirectoryPathType(dir_, "c/empty"), kptNotFound);
    EXPECT_EQ(KDirectoryPathType(dir_, "c/x"), kptNotFound);
    EXPECT_EQ(KDirectoryPathType(dir_, "c/y/z"), kptFile);
    EXPECT_RC(0, KDirectoryClearDir(dir_, true, "c"));
    EXPECT_EQ(KDirectoryPathType(dir_, "c"), kptDir);
    EXPECT_EQ(KDirectoryPathType(dir_, "c/y"), kptNotFound);
    EXPECT_RC(D(rcClearing, rcNoObj, rcUnknown), KDirectoryClearDir(dir_, true, "missing"));

    EXPECT_RC(0, KDirectoryRemove(dir_, true, "a"));
    EXPECT_EQ(KDirectoryPathType(dir_, "a"), kptNotFound);
    EXPECT_EQ(KDirectoryPathType(dir_, "ld"), kptNotFound);  // now dangling
}

TEST_F(SysDirTest, RemovingFromADirectoryWithoutWriteBits) {
    if (RunningAsRoot()) GTEST_SKIP() << "root ignores permission bits";
    tree_.Write("locked/x", "x");
    fsys::permissions(tree_.path() / "locked", fsys::perms::owner_read | fsys::perms::owner_exec);
    EXPECT_RC(D(rcRemoving, rcDirectory, rcUnauthorized), KDirectoryRemove(dir_, true, "locked/x"));
    // The entry that cannot go ends the clear, told in the clear's context.
    EXPECT_RC(D(rcClearing, rcDirectory, rcUnauthorized), KDirectoryRemove(dir_, true, "locked"));
    EXPECT_EQ(KDirectoryPathType(dir_, "locked/x"), kptFile);
}

TEST_F(SysDirTest, Renaming) {
    MakeTree();
    EXPECT_RC(0, KDirectoryRename(dir_, false, "a/f", "a/h"));
    EXPECT_EQ(KDirectoryPathType(dir_, "a/h"), kptFile);
    EXPECT_RC(D(rcRenaming, rcFile, rcNotFound), KDirectoryRename(dir_, false, "a/f", "a/i"));
    // The paths are plain text, never formats.
    tree_.Write("100%s", "x");
    EXPECT_RC(0, KDirectoryRename(dir_, false, "100%s", "100%d"));
    EXPECT_EQ(KDirectoryPathType(dir_, "%s", "100%d"), kptFile);
}

TEST_F(SysDirTest, ResolvingAliases) {
    MakeTree();
    char buf[512] = "junk";
    ASSERT_RC(0, KDirectoryResolveAlias(dir_, false, buf, sizeof buf, "ld/./f"));
    std::string want = "C:" + tree_.str() + "/ld/f";
    for (char &c : want) c = c == '/' ? '\\' : c;
    EXPECT_EQ(std::string(buf), want);
    // A missing path or a device gives no text, and says why.
    strcpy(buf, "junk");
    EXPECT_RC(D(rcResolving, rcPath, rcNotFound),
              KDirectoryResolveAlias(dir_, false, buf, sizeof buf, "lx"));
    EXPECT_STREQ(buf, "");
    strcpy(buf, "junk");
    EXPECT_RC(D(rcResolving, rcPath, rcIncorrect),
              KDirectoryResolveAlias(dir_, false, buf, sizeof buf, "fifo"));
    EXPECT_STREQ(buf, "");
    EXPECT_RC(D(rcResolving, rcBuffer, rcInsufficient),
              KDirectoryResolveAlias(dir_, false, buf, want.size() + 1, "ld/f"));
}

// Collects what a visit reports: each entry's type and its path resolved
// through the directory the callback is given.
struct Seen {
    std::vector<std::string> entries;
    std::string stop_at;
};

RC Collect(const KDirectory *dir, uint32_t type, const char *name, void *data) {
    auto *seen = static_cast<Seen *>(data);
    char buf[600];
    RC rc = KDirectoryResolvePath(dir, false, buf, sizeof buf, "%s", name);
    seen->entries.push_back(std::to_string(type) + " " + (rc == 0 ? buf : RCNamesText(rc)));
    return seen->stop_at == name ? RC(rcFS, rcDirectory, rcVisiting, rcData, rcDone) : 0;
}

TEST_F(SysDirTest, VisitingWalksInSearchOrderAndRecurses) {
    tree_.MakeDir("v/a/b");
    tree_.Write("v/a/b/x", "x");
    tree_.Write("v/a/y", "y");
    tree_.Write("v/z", "z");
    fsys::create_symlink(tree_.path() / "gone", tree_.path() / "v/dangling");
    const KDirectory *v = nullptr;
    ASSERT_RC(0, KDirectoryOpenDirRead(dir_, &v, false, "v"));
    Seen seen;
    ASSERT_RC(0, KDirectoryVisit(v, true, Collect, &seen, "."));
    // Names are relative to the directory being walked; the callback's
    // directory resolves them from there, so they come back the same.
    EXPECT_EQ(seen.entries,
              (std::vector<std::string>{"3 a", "3 b", "2 x", "2 y", "0 dangling", "2 z"}));
    seen = Seen{};
    ASSERT_RC(0, KDirectoryVisit(v, false, Collect, &seen, "a"));
    EXPECT_EQ(seen.entries, (std::vector<std::string>{"3 b", "2 y"}));

    seen = Seen{{}, "x"};
    EXPECT_RC(RC(rcFS, rcDirectory, rcVisiting, rcData, rcDone),
              KDirectoryVisit(v, true, Collect, &seen, "."));
    EXPECT_EQ(seen.entries.size(), 3u);

    EXPECT_RC(D(rcVisiting, rcPath, rcIncorrect), KDirectoryVisit(v, true, Collect, &seen, "z"));
    EXPECT_RC(D(rcVisiting, rcPath, rcNotFound), KDirectoryVisit(v, true, Collect, &seen, "q"));
    KDirectoryRelease(v);
}

TEST_F(SysDirTest, VisitUpdateGivesAnUpdatableDirectory) {
    tree_.Write("v/x", "x");
    tree_.Write("v/y", "y");
    auto remove = [](KDirectory *dir, uint32_t, const char *name, void *) {
        return KDirectoryRemove(dir, false, "%s", name);
    };
    ASSERT_RC(0, KDirectoryVisitUpdate(dir_, false, remove, nullptr, "v"));
    const NameList *list = nullptr;
    ASSERT_RC(0, KDirectoryList(dir_, &list, nullptr, nullptr, "v"));
    EXPECT_TRUE(Names(list).empty());
    NameListRelease(list);
}

}  // namespace
