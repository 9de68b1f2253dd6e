// The archive directory over a table of contents made by hand: path types,
// links and their bounds, visits, listings, path resolution, member reads
// and the refused operations.
#include "fs/arc_dir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>

#include "fs/arc_test_fixture.h"
#include "runtime/name_list.h"
#include "testsupport/rc_expect.h"

using namespace arc_test;

namespace {

// The archive's bytes: byte i is i mod 251.
std::string ArchiveBytes() {
    std::string s(8192, '\0');
    for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>(i % 251);
    return s;
}

// Builds the table that ArcDirTest opens. The check lambda keeps the first nonzero code and lets
// the later creations run, so the returned RC tells what went wrong first.
RC BuildToc(KToc *toc, const void *, KDirectoryListFilter, void *) {
    // With kcmParents no entry needs its parent made beforehand: "dir" is never created by a call
    // of its own, it comes with "dir/sub".
    const uint32_t m = kcmInit | kcmParents;
    RC rc = 0;
    auto check = [&rc](RC r) {
        if (rc == 0) rc = r;
    };
    check(KTocCreateDir(toc, 100, 0755, m, "dir/sub"));
    check(KTocCreateFile(toc, 0, 16, 200, 0755, m, "dir/file"));
    check(KTocCreateFile(toc, 0, 0, 0, 0644, m, "dir/empty"));
    // Each chunk is logical position, source position, size. Bytes 0 to 3 of the member come from
    // archive bytes 100 to 103 and bytes 8 to 11 from 200 to 203. The member is 16 bytes long, so
    // 4 to 7 and 12 to 15 are holes.
    const KTocChunk chunks[] = {{0, 100, 4}, {8, 200, 4}};
    check(KTocCreateChunkedFile(toc, 16, 0, 0644, m, 2, chunks, "sparse"));
    // The member would span bytes 8000 to 8999, but the archive ends at 8192.
    check(KTocCreateZombieFile(toc, 8000, 1000, 0, 0644, m, "zombie"));
    // The link text comes before the link's own path, and a relative text starts at the link's
    // directory: "file" in dir/tofile means dir/file.
    check(KTocCreateSoftLink(toc, 0, 0777, m, "file", "dir/tofile"));
    check(KTocCreateSoftLink(toc, 0, 0777, m, "dir", "todir"));
    check(KTocCreateSoftLink(toc, 0, 0777, m, ".", "dot"));
    check(KTocCreateSoftLink(toc, 0, 0777, m, "..", "dir/sub/up"));
    check(KTocCreateSoftLink(toc, 0, 0777, m, "nothing", "dangling"));
    check(KTocCreateSoftLink(toc, 0, 0777, m, "loop2", "loop1"));
    check(KTocCreateSoftLink(toc, 0, 0777, m, "loop1", "loop2"));
    check(KTocCreateSoftLink(toc, 0, 0777, m, "/etc/passwd", "abs"));
    // c0 -> c1 -> ... -> c16 -> dir/file: c1 takes 16 substitutions, c0 17.
    for (int i = 0; i < 16; ++i)
        check(KTocCreateSoftLink(toc, 0, 0777, m, ("c" + std::to_string(i + 1)).c_str(), "c%d", i));
    // Ends the chain on a real file, so that the number of links alone decides between c1 and c0.
    check(KTocCreateSoftLink(toc, 0, 0777, m, "dir/file", "c16"));
    return rc;
}

class ArcDirTest : public ArcTest {
protected:
    void SetUp() override {
        ArcTest::SetUp();
        WriteHostFile(Path("data.bin"), ArchiveBytes());
        // The log text is printed on failure because the RC alone does not show which step of the
        // open refused.
        ASSERT_RC(0u, KArcDirOpen(cwd_, &root_, false, Path("data.bin").c_str(), ktocArchiveFile,
                                  BuildToc, nullptr, nullptr))
            << log_.text;
    }
    void TearDown() override {
        // Undoes SetUp in reverse: the archive directory goes before the base fixture it was
        // opened from.
        KDirectoryRelease(root_);
        ArcTest::TearDown();
    }
    const KDirectory *root_ = nullptr;
};

TEST_F(ArcDirTest, PathTypes) {
    // The alias bit describes the last path component only: "todir" has it, while "todir/file"
    // goes through the same link and is a plain file. A dangling link keeps the bit beside
    // kptNotFound, but a loop, an overlong chain or a link out of the archive gives a bare
    // kptBadPath.
    const std::pair<const char *, uint32_t> cases[] = {
        {"dir", kptDir},
        {"dir/", kptDir},
        {"dir/file", kptFile},
        {"dir/empty", kptFile},
        {"sparse", kptFile},
        {"zombie", kptZombieFile},
        {"dir/tofile", kptFile | kptAlias},
        {"todir", kptDir | kptAlias},
        {"todir/file", kptFile},
        {"dot", kptDir | kptAlias},
        {"dir/sub/up", kptDir | kptAlias},
        {"dangling", kptNotFound | kptAlias},
        {"loop1", kptBadPath},
        {"c1", kptFile | kptAlias},
        {"c0", kptBadPath},
        {"abs", kptBadPath},
        {"nothing", kptNotFound},
        {"dir/file/x", kptBadPath},
        {"../x", kptBadPath},
        {"./dir/../dir/./file", kptFile},
    };
    // Paths are passed through "%s" because the path parameter is a printf format.
    for (auto [path, type] : cases) EXPECT_EQ(KDirectoryPathType(root_, "%s", path), type) << path;
}

TEST_F(ArcDirTest, OpeningFiles) {
    // PathTypes sees one kptBadPath for several causes; opening tells them apart. Too many links
    // give rcExcessive, and leaving the archive gives rcOutOfKDirectory. A path that resolves to
    // something that cannot be opened as a file gives rcInvalid on rcFile.
    const struct {
        const char *path;
        RC rc;
    } cases[] = {
        {"c0", RC(rcFS, rcDirectory, rcOpening, rcLink, rcExcessive)},
        {"loop1", RC(rcFS, rcDirectory, rcOpening, rcLink, rcExcessive)},
        {"../x", RC(rcFS, rcDirectory, rcOpening, rcPath, rcOutOfKDirectory)},
        {"abs", RC(rcFS, rcDirectory, rcOpening, rcPath, rcOutOfKDirectory)},
        {"zombie", RC(rcFS, rcDirectory, rcOpening, rcFile, rcInvalid)},
        {"dir", RC(rcFS, rcDirectory, rcOpening, rcFile, rcInvalid)},
        {"c1", 0},
        {"todir/tofile", 0},
    };
    for (const auto &c : cases) {
        const KFile *f = nullptr;
        EXPECT_RC(c.rc, KDirectoryOpenFileRead(root_, &f, "%s", c.path)) << c.path;
        // Both accepted paths end at dir/file, hence 16 bytes. For todir/tofile the steps are
        // todir to dir, then tofile to file.
        if (c.rc == 0) {
            uint64_t size = 0;
            EXPECT_RC(0u, KFileSize(f, &size));
            EXPECT_EQ(size, 16u);
        }
        KFileRelease(f);
    }
}

TEST_F(ArcDirTest, Reads) {
    std::string data = ArchiveBytes();
    EXPECT_EQ(ReadAll(root_, "dir/file"), data.substr(0, 16));
    EXPECT_EQ(ReadAll(root_, "dir/empty"), "");
    // Spelled out from the chunk list in BuildToc: four data bytes, a hole of four zeros, four
    // data bytes, four zeros of tail.
    std::string sparse =
        data.substr(100, 4) + std::string(4, '\0') + data.substr(200, 4) + std::string(4, '\0');
    EXPECT_EQ(ReadAll(root_, "sparse"), sparse);
    const KFile *f = nullptr;
    ASSERT_RC(0u, KDirectoryOpenFileRead(root_, &f, "sparse"));
    // Every window of the sparse member, read at once.
    for (uint64_t pos = 0; pos <= 17; ++pos) {
        // The ranges cross each chunk edge and run past the end at 16. For pos 2 and len 8 the
        // read joins archive bytes 102 and 103, four zeros, and archive bytes 200 and 201.
        for (size_t len = 1; len <= 17; ++len) {
            char buffer[32];
            // The filler is neither zero nor a byte of either chunk, so a hole that the read
            // skipped instead of clearing would show up as 'z'.
            std::memset(buffer, 'z', sizeof buffer);
            // A stale count makes sure the read sets it, also when it delivers nothing at pos 16
            // and 17.
            size_t n = 99;
            ASSERT_RC(0u, KFileRead(f, pos, buffer, len, &n));
            // At pos 10 with len 17 only 6 bytes remain, so 6 is wanted.
            size_t want = pos >= 16 ? 0 : std::min<size_t>(len, 16 - pos);
            ASSERT_EQ(n, want) << pos << " " << len;
            // The start is clamped because substr throws when it lies past the end, as pos 17
            // would.
            EXPECT_EQ(std::string(buffer, n), sparse.substr(std::min<size_t>(pos, 16), want));
        }
    }
    size_t n = 0;
    // The slots themselves: the public functions stop at the missing write right.
    EXPECT_EQ(f->vt->write(const_cast<KFile *>(f), 0, "x", 1, &n),
              RC(rcFS, rcArc, rcWriting, rcSelf, rcUnsupported));
    EXPECT_EQ(f->vt->set_size(const_cast<KFile *>(f), 1),
              RC(rcFS, rcFile, rcUpdating, rcArc, rcUnsupported));
    // Starts nonzero so that the zero below must have been written by the call, even though it
    // returns null.
    uint64_t offset = 7;
    // A chunked member has no single position in the archive, so there is no system file to hand
    // out for it.
    EXPECT_EQ(KFileGetSysFile(f, &offset), nullptr);
    EXPECT_EQ(offset, 0u);
    KFileRelease(f);
    ASSERT_RC(0u, KDirectoryOpenFileRead(root_, &f, "dir/file"));
    // A contiguous member does map onto the system file. Its offset is 0 because dir/file starts
    // at archive byte 0.
    EXPECT_NE(KFileGetSysFile(f, &offset), nullptr);
    EXPECT_EQ(offset, 0u);
    EXPECT_EQ(KFileType(f), uint32_t(kfdFile));
    KFileRelease(f);
}

TEST_F(ArcDirTest, AccessDateAndSizes) {
    uint32_t access = 0;
    EXPECT_RC(0u, KDirectoryAccess(root_, &access, "dir/file"));
    // The entry was stored with 0755; the write bits are gone from what the read-only archive
    // reports.
    EXPECT_EQ(access, 0555u);
    uint64_t date = 0;
    EXPECT_RC(0u, KDirectoryDate(root_, &date, "dir/sub"));
    EXPECT_EQ(date, 100u);
    uint64_t size = 0;
    // The size is that of the link's target, so a path ending in a link is followed here.
    EXPECT_RC(0u, KDirectoryFileSize(root_, &size, "dir/tofile"));
    EXPECT_EQ(size, 16u);
    EXPECT_RC(RC(rcFS, rcFile, rcAccessing, rcFileDesc, rcIncorrect),
              KDirectoryFileSize(root_, &size, "dir"));
    uint64_t locator = 0;
    EXPECT_RC(0u, KDirectoryFileLocator(root_, &locator, "sparse"));
    // For a chunked member the locator is the source position of its first chunk.
    EXPECT_EQ(locator, 100u);
}

// Collects what a visit reports. Comparing calls with the size of the map reveals a path that was
// reported twice, since the map alone would merge the two.
struct Seen {
    std::map<std::string, uint32_t> types;  // walked directory path + name
    size_t calls = 0;
};

// Visit callback. The name is resolved against the directory being walked, so equal names in
// different directories get different keys. Returning 0 lets the walk go on.
RC Record(const KDirectory *dir, uint32_t type, const char *name, void *data) {
    Seen *s = static_cast<Seen *>(data);
    char path[4096];
    KDirectoryResolvePath(dir, true, path, sizeof path, "%s", name);
    s->types[path] = type;
    ++s->calls;
    return 0;
}

// Links to "." and to an ancestor are not descended; a dangling link is
// reported as not found, a loop or a link out of the archive as a bad path,
// and the walk goes on.
TEST_F(ArcDirTest, RecursiveVisitEnds) {
    Seen seen;
    ASSERT_RC(0u, KDirectoryVisit(root_, true, Record, &seen, "."));
    std::string top = Path("data.bin") + "/";
    // Must stay ahead of the lookups below: operator[] inserts a missing key and would change the
    // size. For the same reason the absence of todir/file is tested with count().
    EXPECT_EQ(seen.calls, seen.types.size());
    EXPECT_EQ(seen.types[top + "dangling"], uint32_t(kptNotFound | kptAlias));
    EXPECT_EQ(seen.types[top + "dot"], uint32_t(kptDir | kptAlias));
    EXPECT_EQ(seen.types[top + "dir/sub/up"], uint32_t(kptDir | kptAlias));
    EXPECT_EQ(seen.types[top + "dir/file"], uint32_t(kptFile));
    EXPECT_EQ(seen.types.count(top + "todir/file"), 0u);
    EXPECT_EQ(seen.types[top + "loop1"], uint32_t(kptBadPath));
    EXPECT_EQ(seen.types[top + "abs"], uint32_t(kptBadPath));
    // The 26 at the top are the 17 links c0 to c16 and nine others: dir, sparse, zombie, todir,
    // dot, dangling, loop1, loop2 and abs. Any descent through a link would raise the total.
    EXPECT_EQ(seen.calls, 31u);  // 26 at the top, 4 in dir, 1 in dir/sub
}

TEST_F(ArcDirTest, VisitRefusals) {
    Seen seen;
    EXPECT_RC(RC(rcFS, rcDirectory, rcVisiting, rcPath, rcIncorrect),
              KDirectoryVisit(root_, false, Record, &seen, "dir/file"));
    EXPECT_NE(log_.text.find("Type is not a directory"), std::string::npos);
    // A link given as the starting path is followed, unlike links met during the walk.
    EXPECT_RC(0u, KDirectoryVisit(root_, false, Record, &seen, "todir"));
    // The same Seen served the refused visit as well, so a count of exactly 4 also shows that the
    // refusal came before any callback.
    EXPECT_EQ(seen.calls, 4u);  // sub, file, empty, tofile
}

// List filter: true keeps the name, so only "empty" is dropped.
bool NotEmpty(const KDirectory *, const char *name, void *) {
    return std::strcmp(name, "empty") != 0;
}

TEST_F(ArcDirTest, Lists) {
    const NameList *list = nullptr;
    ASSERT_RC(0u, KDirectoryList(root_, &list, NotEmpty, nullptr, "todir"));
    uint32_t count = 0;
    ASSERT_RC(0u, NameListCount(list, &count));
    std::string names;
    for (uint32_t i = 0; i < count; ++i) {
        const char *name = nullptr;
        ASSERT_RC(0u, NameListGet(list, i, &name));
        names += std::string(name) + " ";
    }
    // The names come back sorted, not in the order of creation, where sub came first.
    EXPECT_EQ(names, "file sub tofile ");
    const char *name = nullptr;
    // Valid indexes end at count - 1, so count itself is the first one refused.
    EXPECT_RC(RC(rcFS, rcNamelist, rcAccessing, rcParam, rcExcessive),
              NameListGet(list, count, &name));
    NameListRelease(list);
    EXPECT_RC(RC(rcFS, rcDirectory, rcConstructing, rcParam, rcInvalid),
              KDirectoryList(root_, &list, nullptr, nullptr, "dir/file"));
}

TEST_F(ArcDirTest, ResolvingPaths) {
    char out[4096];
    std::string top = Path("data.bin");
    // The "." component and the trailing slash both vanish from the absolute result.
    EXPECT_RC(0u, KDirectoryResolvePath(root_, true, out, sizeof out, "dir/./sub/"));
    EXPECT_EQ(std::string(out), top + "/dir/sub");
    const KDirectory *sub = nullptr;
    ASSERT_RC(0u, KDirectoryOpenDirRead(root_, &sub, false, "dir/sub/"));
    // With the absolute flag false a relative path stays relative to sub, and its leading ".." is
    // kept.
    EXPECT_RC(0u, KDirectoryResolvePath(sub, false, out, sizeof out, "../file"));
    EXPECT_EQ(std::string(out), "../file");
    // An absolute path under the archive is rewritten from the directory's point of view: from
    // dir/sub it takes two steps up to reach the top, then sparse.
    EXPECT_RC(0u, KDirectoryResolvePath(sub, false, out, sizeof out, "%s/sparse", top.c_str()));
    EXPECT_EQ(std::string(out), "../../sparse");
    // The directory itself is refused when a relative path is asked for.
    EXPECT_RC(RC(rcFS, rcDirectory, rcResolving, rcPath, rcInvalid),
              KDirectoryResolvePath(sub, false, out, sizeof out, "."));
    EXPECT_RC(RC(rcFS, rcDirectory, rcResolving, rcBuffer, rcInsufficient),
              KDirectoryResolvePath(sub, true, out, 4, "x"));
    // The result is the link's own text, "file", and not the target's path from root_, which would
    // be "dir/file".
    EXPECT_RC(0u, KDirectoryResolveAlias(root_, false, out, sizeof out, "dir/tofile"));
    EXPECT_EQ(std::string(out), "file");
    // "file" needs five bytes with its terminating zero, one more than the buffer is said to have.
    EXPECT_RC(RC(rcFS, rcDirectory, rcResolving, rcParam, rcInsufficient),
              KDirectoryResolveAlias(root_, false, out, 4, "dir/tofile"));
    EXPECT_RC(RC(rcFS, rcDirectory, rcResolving, rcLink, rcInvalid),
              KDirectoryResolveAlias(root_, false, out, sizeof out, "dir/file"));
    // The plain handle is released before the variable is used again for the chroot one.
    KDirectoryRelease(sub);

    // A chroot directory: absolute paths start at it and cannot climb out.
    ASSERT_RC(0u, KDirectoryOpenDirRead(root_, &sub, true, "dir"));
    EXPECT_EQ(KDirectoryPathType(sub, "/file"), uint32_t(kptFile));
    // An absolute path from a chroot directory starts at its root, so the archive's host path does
    // not appear.
    EXPECT_RC(0u, KDirectoryResolvePath(sub, true, out, sizeof out, "/sub"));
    EXPECT_EQ(std::string(out), "/sub");
    EXPECT_EQ(KDirectoryPathType(sub, "/../sparse"), uint32_t(kptBadPath));
    const KDirectory *none = nullptr;
    // A file can be reached in the chroot but not opened as a directory.
    EXPECT_RC(RC(rcFS, rcDirectory, rcOpening, rcPath, rcIncorrect),
              KDirectoryOpenDirRead(sub, &none, false, "file"));
    KDirectoryRelease(sub);
}

// Links seen from chroot directories: the directory's own path is above its
// root, so a link must land inside the root prefix or be refused.
RC BuildChrootToc(KToc *toc, const void *, KDirectoryListFilter, void *) {
    const uint32_t m = kcmInit | kcmParents;
    // The absolute link texts below must begin with the archive's own path, which is known only
    // once the table exists, so it is read back from the table.
    const String *top = nullptr;
    KTocGetPath(toc, &top);
    // The length is passed along instead of relying on a terminating zero.
    std::string at(top->addr, top->size);
    std::string deep(300, 'd');
    RC rc = 0;
    auto check = [&rc](RC r) {
        if (rc == 0) rc = r;
    };
    check(KTocCreateFile(toc, 0, 16, 0, 0644, m, "real/f"));
    check(KTocCreateFile(toc, 16, 16, 0, 0644, m, "other/secret"));
    check(KTocCreateSoftLink(toc, 0, 0777, m, "real", "v"));
    // Of the two absolute links in "real", this one lands beside that directory and the next one
    // inside it. From a chroot at "real" only the second may resolve.
    check(KTocCreateSoftLink(toc, 0, 0777, m, (at + "/other/secret").c_str(), "real/abs"));
    check(KTocCreateSoftLink(toc, 0, 0777, m, (at + "/real/f").c_str(), "real/absin"));
    check(KTocCreateSoftLink(toc, 0, 0777, m, "/x", "%s/short", deep.c_str()));
    return rc;
}

TEST_F(ArcDirTest, ChrootDirectoriesKeepLinksInside) {
    const KDirectory *arc = nullptr;
    ASSERT_RC(0u, KArcDirOpen(cwd_, &arc, false, Path("data.bin").c_str(), ktocArchiveFile,
                              BuildChrootToc, nullptr, nullptr))
        << log_.text;
    const KDirectory *real = nullptr;
    ASSERT_RC(0u, KDirectoryOpenDirRead(arc, &real, true, "real"));
    // The target is top/real/f. With the root prefix top/real removed, "/f" remains, which exists
    // in the chroot.
    EXPECT_EQ(KDirectoryPathType(real, "absin"), uint32_t(kptFile | kptAlias));
    EXPECT_EQ(KDirectoryPathType(real, "abs"), uint32_t(kptBadPath));
    const KFile *f = nullptr;
    // Seen from a chroot, the escaping link fails with rcInvalid; the escapes in OpeningFiles,
    // from the archive's top, give rcOutOfKDirectory.
    EXPECT_RC(RC(rcFS, rcDirectory, rcOpening, rcPath, rcInvalid),
              KDirectoryOpenFileRead(real, &f, "abs"));
    EXPECT_EQ(f, nullptr);
    KDirectoryRelease(real);

    // Opened through a link, the directory still finds its members.
    const KDirectory *via = nullptr;
    ASSERT_RC(0u, KDirectoryOpenDirRead(arc, &via, true, "v"));
    EXPECT_EQ(KDirectoryPathType(via, "f"), uint32_t(kptFile));
    // The leading slash means the opened directory, so "/f" is real/f, the first 16 bytes of the
    // archive.
    EXPECT_EQ(ReadAll(via, "/f"), ArchiveBytes().substr(0, 16));
    KDirectoryRelease(via);

    // A root prefix longer than the link's whole text.
    const KDirectory *deep = nullptr;
    ASSERT_RC(0u, KDirectoryOpenDirRead(arc, &deep, true, "%s", std::string(300, 'd').c_str()));
    // The link text "/x" has two characters while the root prefix has more than 300, so the prefix
    // comparison has to allow for a text that ends first.
    EXPECT_EQ(KDirectoryPathType(deep, "short"), uint32_t(kptBadPath));
    KDirectoryRelease(deep);
    KDirectoryRelease(arc);
}

// A random tree of directories, files and links, for the link fuzzing below.
struct Graph {
    // The top stays first, which lets users of the list skip it with begin() + 1. A directory is
    // added only after its parent.
    std::vector<std::string> dirs{""};        // "" is the archive's top
    std::map<std::string, uint64_t> files;    // path -> archive offset
    std::map<std::string, std::string> soft;  // path -> link text
    std::map<std::string, std::string> hard;  // path -> target in the same directory
};

// An empty dir gives the bare name, since a leading slash would make the path absolute.
std::string Join(const std::string &dir, const std::string &name) {
    return dir.empty() ? name : dir + "/" + name;
}

// Inverse of Join for the directory part: "d0/f1" gives "d0", and "f1" gives the top, "".
std::string DirOf(const std::string &p) {
    size_t at = p.rfind('/');
    return at == std::string::npos ? "" : p.substr(0, at);
}

// The slash is part of the compared prefix so that "d10" does not count as lying under "d1". A
// directory counts as under itself.
bool Under(const std::string &p, const std::string &dir) {
    return dir.empty() || p == dir || p.rfind(dir + "/", 0) == 0;
}

// Parse callback fed with a Graph through the data pointer. The results of the creations are
// dropped, so an entry that is refused does not fail the open. Hard links come after the files
// they name.
RC BuildGraph(KToc *toc, const void *, KDirectoryListFilter, void *data) {
    const Graph *g = static_cast<const Graph *>(data);
    const uint32_t m = kcmInit | kcmParents;
    for (const std::string &d : g->dirs)
        if (!d.empty()) KTocCreateDir(toc, 0, 0755, m, "%s", d.c_str());
    for (const auto &[p, offset] : g->files)
        KTocCreateFile(toc, offset, 16, 0, 0644, m, "%s", p.c_str());
    for (const auto &[p, text] : g->soft)
        KTocCreateSoftLink(toc, 0, 0777, m, text.c_str(), "%s", p.c_str());
    for (const auto &[p, target] : g->hard)
        KTocCreateHardLink(toc, 0, 0644, m, target.c_str(), "%s", p.c_str());
    return 0;
}

Graph RandomGraph(std::mt19937 &rng, const std::string &top) {
    Graph g;
    // Returns a copy, not a reference, so a picked directory stays valid while push_back grows the
    // same vector. The vector must not be empty, because its size is the divisor.
    auto pick = [&rng](const auto &v) { return v[rng() % v.size()]; };
    // Each directory goes into the top or any earlier one, so the nesting depth varies from graph
    // to graph.
    for (int i = 0; i < 5; ++i) g.dirs.push_back(Join(pick(g.dirs), "d" + std::to_string(i)));
    std::vector<std::string> names;
    for (int i = 0; i < 6; ++i) {
        std::string p = Join(pick(g.dirs), "f" + std::to_string(i));
        // Offsets run 0, 16, up to 80, and each file is 16 bytes long. The ranges never overlap,
        // so an offset identifies its file.
        g.files[p] = 16 * static_cast<uint64_t>(i);
        names.push_back(p);
    }
    // All link paths are fixed before any link text is chosen. A link may therefore point to a
    // later link or to itself, which is how loops arise.
    for (int i = 0; i < 12; ++i) names.push_back(Join(pick(g.dirs), "l" + std::to_string(i)));
    std::vector<std::string> all = names;
    all.insert(all.end(), g.dirs.begin() + 1, g.dirs.end());
    for (int i = 0; i < 12; ++i) {
        // Slots 0 to 5 of names are the files; the links start at 6.
        const std::string &p = names[6 + i];
        std::string text;
        // Three of the seven outcomes have a case of their own; the other four fall to the
        // default, so relative links are the most common.
        switch (rng() % 7) {
        case 0:
            text = top + "/" + pick(all);
            break;
        case 1:
            text = "/etc/passwd";
            break;
        case 2:
            text = pick(std::vector<std::string>{".", "..", "", "../..", "./"});
            break;
        default: {
            // Up a few levels, then down to any entry: some land, some climb out.
            for (int k = static_cast<int>(rng() % 4); k > 0; --k) text += "../";
            text += pick(all);
        }
        }
        g.soft[p] = text;
    }
    // About half the files get a hard link beside them. For "d0/f3" the link path is "d0/h3" and
    // the target "f3": the directory's two characters and the slash are cut off.
    for (const auto &[p, offset] : g.files)
        if (rng() % 2 == 0)
            g.hard[Join(DirOf(p), "h" + p.substr(p.rfind('f') + 1))] =
                p.substr(DirOf(p).size() + (DirOf(p).empty() ? 0 : 1));
    return g;
}

// Files are recorded by archive offset, not by path, so a file reached through any link still
// counts as itself.
struct Reached {
    std::set<uint64_t> locators;
    size_t calls = 0;
};

RC ReachFiles(const KDirectory *dir, uint32_t type, const char *name, void *data) {
    Reached *r = static_cast<Reached *>(data);
    ++r->calls;
    uint64_t locator = 0;
    // The mask removes the alias bit, so links that end at a file are followed and recorded too.
    if ((type & kptTypeMask) == kptFile && KDirectoryFileLocator(dir, &locator, "%s", name) == 0)
        r->locators.insert(locator);
    ReadEnds(dir, type, name, nullptr);
    return 0;
}

// Random link graphs: every query ends, nothing is read outside the archive,
// and a chroot directory reaches only the files below it.
TEST_F(ArcDirTest, RandomLinkGraphsStayInside) {
    // The fixed seed gives the same graphs on each run, so a failing round can be repeated.
    std::mt19937 rng(2024);
    const std::string top = Path("data.bin");
    for (int round = 0; round < 60; ++round) {
        Graph g = RandomGraph(rng, top);
        const KDirectory *arc = nullptr;
        ASSERT_RC(0u, KArcDirOpen(cwd_, &arc, false, top.c_str(), ktocArchiveFile, BuildGraph,
                                  nullptr, &g));
        std::vector<std::string> paths;
        for (const auto &[p, o] : g.files) paths.push_back(p);
        for (const auto &[p, t] : g.soft) paths.push_back(p);
        for (const auto &[p, t] : g.hard) paths.push_back(p);
        paths.insert(paths.end(), g.dirs.begin() + 1, g.dirs.end());
        Reached all;
        // Here only the end of the walk and its result matter; what it reached is not compared
        // with anything.
        ASSERT_RC(0u, KDirectoryVisit(arc, true, ReachFiles, &all, "."));
        for (const std::string &dir : g.dirs) {
            SCOPED_TRACE(dir);
            // The top is queried through arc itself, the others through a chroot handle. That is
            // why only a handle different from arc is released at the end of the loop.
            const KDirectory *c = arc;
            if (!dir.empty()) {
                ASSERT_RC(0u, KDirectoryOpenDirRead(arc, &c, true, "%s", dir.c_str()));
            }
            // The offsets a chroot at dir may reach. A hard link adds none, since it shares its
            // file's offset and directory.
            std::set<uint64_t> inside;
            for (const auto &[p, o] : g.files)
                if (Under(p, dir)) inside.insert(o);
            for (const std::string &p : paths) {
                // From "d0" the path "d0/f1" becomes "f1", while "f2" becomes "../f2", which tries
                // to climb out. The directory's own path gets the "../" form too.
                std::string rel =
                    dir.empty()
                        ? p
                        : (Under(p, dir) && p != dir ? p.substr(dir.size() + 1) : "../" + p);
                // Each entry is tried as a relative path, from the root, with the archive's host
                // path in front, as a directory, and as the parent of a name that does not exist.
                for (const std::string &q :
                     {rel, "/" + rel, top + "/" + p, rel + "/.", rel + "/x"}) {
                    // The results of this and the next queries are not compared; they may fail but
                    // must return.
                    KDirectoryPathType(c, "%s", q.c_str());
                    char text[4096];
                    KDirectoryResolveAlias(c, false, text, sizeof text, "%s", q.c_str());
                    const NameList *list = nullptr;
                    if (KDirectoryList(c, &list, nullptr, nullptr, "%s", q.c_str()) == 0)
                        NameListRelease(list);
                    uint64_t locator = 0;
                    // Success is allowed only for files below the chroot. The top is exempt
                    // because everything lies below it.
                    if (KDirectoryFileLocator(c, &locator, "%s", q.c_str()) == 0 && !dir.empty()) {
                        EXPECT_EQ(inside.count(locator), 1u) << q;
                    }
                    ReadAll(c, q);
                }
            }
            Reached r;
            ASSERT_RC(0u, KDirectoryVisit(c, true, ReachFiles, &r, "."));
            // The walk is held to the same bound as the single queries, since it finds links by
            // itself.
            for (uint64_t l : r.locators) EXPECT_EQ(inside.count(l), 1u) << l;
            if (c != arc) KDirectoryRelease(c);
        }
        KDirectoryRelease(arc);
    }
}

TEST_F(ArcDirTest, RefusedOperations) {
    // The method slots are called directly because the public functions refuse earlier, as the
    // last check here shows. The slots take a non-const directory, hence the cast.
    KDirectory *self = const_cast<KDirectory *>(root_);
    const KDirectoryMethods *vt = root_->vt;
    KFile *f = nullptr;
    // The paths passed with it contain no conversions, so no argument is needed.
    va_list none{};
    const RC unsupported_create = RC(rcFS, rcArc, rcCreating, rcSelf, rcUnsupported);
    EXPECT_EQ(vt->create_file(self, &f, false, 0644, kcmCreate, "x", none), unsupported_create);
    EXPECT_EQ(vt->open_file_write(self, &f, false, "dir/file", none), unsupported_create);
    EXPECT_EQ(vt->create_dir(self, 0755, kcmCreate, "x", none), unsupported_create);
    EXPECT_EQ(vt->create_alias(self, 0777, kcmCreate, "a", "b"), unsupported_create);
    const RC unsupported_update = RC(rcFS, rcArc, rcUpdating, rcSelf, rcUnsupported);
    EXPECT_EQ(vt->remove(self, false, "dir/file", none), unsupported_update);
    EXPECT_EQ(vt->rename(self, false, "a", "b"), unsupported_update);
    // Changing a file's size is reported as rcWriting, not as the rcUpdating of remove and rename.
    EXPECT_EQ(vt->set_file_size(self, 0, "dir/file", none),
              RC(rcFS, rcArc, rcWriting, rcSelf, rcUnsupported));
    EXPECT_EQ(vt->destroy_file(root_, nullptr),
              RC(rcFS, rcArc, rcDestroying, rcSelf, rcUnsupported));
    EXPECT_EQ(KDirectoryGetSysDir(root_), nullptr);
    // Through the public function the refusal is rcReadonly; the slot's rcUnsupported is not seen.
    EXPECT_RC(RC(rcFS, rcDirectory, rcCreating, rcDirectory, rcReadonly),
              KDirectoryCreateFile(self, &f, false, 0644, kcmCreate, "x"));
}

TEST_F(ArcDirTest, OpeningWithTheWrongKind) {
    const KDirectory *d = nullptr;
    // The two mismatches have different codes: data.bin opened as ktocArchiveDirectory gives
    // rcIncorrect, and dir_ opened as ktocArchiveFile gives rcInconsistent.
    EXPECT_RC(RC(rcFS, rcArc, rcOpening, rcFile, rcIncorrect),
              KArcDirOpen(cwd_, &d, false, Path("data.bin").c_str(), ktocArchiveDirectory,
                          KTocParseKDir, nullptr, nullptr));
    EXPECT_NE(log_.text.find("Mismatch of file type and expected type"), std::string::npos);
    EXPECT_RC(RC(rcFS, rcArc, rcOpening, rcFile, rcInconsistent),
              KArcDirOpen(cwd_, &d, false, dir_.c_str(), ktocArchiveFile, KTocParseTar, nullptr,
                          nullptr));
    EXPECT_RC(RC(rcFS, rcArc, rcOpening, rcFile, rcNotFound),
              KArcDirOpen(cwd_, &d, false, Path("missing").c_str(), ktocArchiveFile, KTocParseTar,
                          nullptr, nullptr));
    EXPECT_RC(RC(rcFS, rcDirectory, rcAccessing, rcPath, rcInvalid),
              KArcDirOpen(cwd_, &d, false, "", ktocArchiveFile, KTocParseTar, nullptr, nullptr));
    // One check covers all four failed opens: none of them left a directory behind.
    EXPECT_EQ(d, nullptr);
    const KArcDir *arc = nullptr;
    // The cast accepts archive directories only and leaves the output null for others.
    EXPECT_RC(RC(rcFS, rcArc, rcCasting, rcSelf, rcIncorrect), KArcDirCast(cwd_, &arc));
    EXPECT_EQ(arc, nullptr);
}

}  // namespace
