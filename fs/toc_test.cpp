// The table of contents on its own: entry makers and their modes, path
// normalisation, hard links, resolution and the layout of persisted members.
#include "fs/toc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "fs/arc_header.h"
#include "fs/arc_test_fixture.h"
#include "runtime/memory.h"
#include "testsupport/rc_expect.h"

namespace {

// Each test gets a new, empty table in toc_. The tests fill it through the entry makers, then read
// it back by resolving paths with Type and ChildCount, so a check sees what a path lookup finds
// rather than what a maker returned.
class TocTest : public arc_test::ArcTest {
protected:
    void SetUp() override {
        // The base goes first because KTocMake below is given cwd_, which comes from the base
        // fixture.
        ArcTest::SetUp();
        String path;
        StringInitCString(&path, "/some/archive.tar");
        // The last argument is the alignment of member data; PersistLaysOutMembersAligned relies
        // on it being 4. A failed ASSERT here makes gtest skip the test body.
        ASSERT_RC(0u, KTocMake(&toc_, &path, ktocArchiveDirectory, cwd_, 4));
    }
    void TearDown() override {
        // Entries belong to the table, so pointers a test got from Type end here. The table goes
        // before the base fixture, the reverse of SetUp.
        EXPECT_RC(0u, KTocRelease(toc_));
        ArcTest::TearDown();
    }

    // The entry at path and its type; type 0 when resolving fails.
    KTocEntryType Type(const char *path, const KTocEntry **out = nullptr) {
        const KTocEntry *e = nullptr;
        KTocEntryType t = 0;
        const char *rest = nullptr;
        RC rc = KTocResolvePath(toc_, &e, path, std::strlen(path), &t, &rest);
        // Set even when resolving fails, so a caller has to look at the returned type before it
        // uses the entry.
        if (out != nullptr) *out = e;
        return rc == 0 ? t : 0;
    }

    // Counts direct children only, without going down into subdirectories. SIZE_MAX stands for an
    // entry that has no children to ask for, so it can't be mistaken for an empty directory, which
    // gives 0.
    size_t ChildCount(const char *path) {
        const KTocEntry *e = nullptr;
        Type(path, &e);
        const Tree *children = nullptr;
        if (KTocEntryGetChildren(e, &children) != 0) return SIZE_MAX;
        size_t n = 0;
        for (const TreeNode *c = TreeFirst(children); c != nullptr; c = TreeNodeNext(c)) ++n;
        return n;
    }

    KToc *toc_ = nullptr;
};

TEST_F(TocTest, ParentsAreMadeOnlyWhenAsked) {
    // Without kcmParents the missing directory "a" is an error, and the next check shows that no
    // part of the path was left behind.
    EXPECT_RC(RC(rcFS, rcToc, rcCreating, rcSelf, rcInconsistent),
              KTocCreateFile(toc_, 0, 1, 0, 0644, kcmCreate, "a/b/c"));
    EXPECT_EQ(ChildCount(""), 0u);
    EXPECT_NE(log_.text.find("directory parse/creation failed"), std::string::npos);
    // The makers take a printf-style format and its arguments: "a/b/%c" with 'c' makes a/b/c, and
    // kcmParents makes a and a/b on the way.
    EXPECT_RC(0u, KTocCreateFile(toc_, 0, 1, 7, 0644, kcmCreate | kcmParents, "a/b/%c", 'c'));
    EXPECT_EQ(Type("a"), ktocentrytype_dir);
    EXPECT_EQ(Type("a/b"), ktocentrytype_dir);
    EXPECT_EQ(Type("a/b/c"), ktocentrytype_file);
    // A file in the way of a directory.
    EXPECT_RC(RC(rcFS, rcToc, rcCreating, rcSelf, rcInconsistent),
              KTocCreateFile(toc_, 0, 1, 0, 0644, kcmCreate | kcmParents, "a/b/c/d"));
}

// One name goes through the three modes in turn: kcmOpen keeps an existing entry, kcmInit replaces
// it and kcmCreate refuses. Each step depends on the entry the step before it left.
TEST_F(TocTest, CreateModes) {
    const KTocEntry *e = nullptr;
    ASSERT_RC(0u, KTocCreateFile(toc_, 10, 5, 0, 0644, kcmCreate, "f"));
    EXPECT_RC(0u, KTocCreateFile(toc_, 20, 6, 0, 0644, kcmOpen, "f"));
    uint64_t v = 0;
    Type("f", &e);
    EXPECT_RC(0u, KTocEntryGetFileLocator(e, &v));
    // Still 10, not 20: opening succeeds but ignores the new offset and size.
    EXPECT_EQ(v, 10u);
    EXPECT_RC(0u, KTocCreateFile(toc_, 30, 7, 0, 0644, kcmInit, "f"));
    // Looked up again because kcmInit puts a new entry in place. The old pointer would still lead
    // to the replaced entry, which lives until the table is freed.
    Type("f", &e);
    EXPECT_RC(0u, KTocEntryGetFileSize(e, &v));
    EXPECT_EQ(v, 7u);
    EXPECT_RC(RC(rcFS, rcToc, rcInserting, rcDirEntry, rcDuplicate),
              KTocCreateFile(toc_, 40, 8, 0, 0644, kcmCreate, "f"));
    EXPECT_RC(0u, KTocCreateFile(toc_, 0, 0, 0, 0644, kcmCreate, "empty"));
    // A file of size 0 gets a type of its own, so code that tests for ktocentrytype_file alone
    // passes over empty files.
    EXPECT_EQ(Type("empty"), ktocentrytype_emptyfile);
}

// A member stored twice (tar -r) replaces the first, which a hard link may
// still name: the link must go on seeing the first.
TEST_F(TocTest, ReplacedEntriesOutliveTheirHardLinks) {
    ASSERT_RC(0u, KTocCreateFile(toc_, 100, 5, 0, 0644, kcmInit | kcmParents, "d/f"));
    // The target is taken from the link's own directory, so "f" means d/f here. The link binds to
    // the entry that exists now, not to the name.
    ASSERT_RC(0u, KTocCreateHardLink(toc_, 0, 0644, kcmInit | kcmParents, "f", "d/h"));
    ASSERT_RC(0u, KTocCreateFile(toc_, 200, 9, 0, 0644, kcmInit | kcmParents, "d/f"));
    // A replaced directory takes its children with it, still alive.
    ASSERT_RC(0u, KTocCreateFile(toc_, 300, 3, 0, 0644, kcmInit | kcmParents, "x/y"));
    ASSERT_RC(0u, KTocCreateHardLinkFromRoot(toc_, 0, 0644, kcmInit | kcmParents, "x/y", "z"));
    // A file takes the place of directory x. The path x/y is gone after this, yet z must still
    // reach the entry that was there.
    ASSERT_RC(0u, KTocCreateFile(toc_, 400, 4, 0, 0644, kcmInit | kcmParents, "x"));
    const KTocEntry *e = nullptr;
    uint64_t size = 0, offset = 0;
    EXPECT_EQ(Type("d/h", &e), ktocentrytype_file);
    EXPECT_RC(0u, KTocEntryGetFileSize(e, &size));
    EXPECT_RC(0u, KTocEntryGetFileLocator(e, &offset));
    // Size 5 and offset 100 belong to the first d/f; 9 and 200 would mean that the link had moved
    // to its replacement.
    EXPECT_EQ(size, 5u);
    EXPECT_EQ(offset, 100u);
    EXPECT_EQ(Type("z", &e), ktocentrytype_file);
    EXPECT_RC(0u, KTocEntryGetFileLocator(e, &offset));
    EXPECT_EQ(offset, 300u);
}

// The rows share one table and run in order: later rows meet the directories that earlier ones
// made, and the child counts at the end are the sum of all rows. A row added or removed changes
// those counts.
TEST_F(TocTest, PathsAreNormalised) {
    struct Case {
        const char *path;
        // Chooses the maker, and with it the type expected at lands. The same path can differ by
        // it: "./" is fine as a directory, since it names the root, but can't be a file.
        bool dir;
        RC rc;
        const char *lands;  // where the entry is found, or NULL
    } cases[] = {
        {"./", true, 0, nullptr},
        {".", true, 0, nullptr},
        {"a/./b", false, 0, "a/b"},
        {"a//c", false, 0, "a/c"},
        {"./a/d/.", true, 0, "a/d"},
        {"a/d/", true, 0, "a/d"},
        {"a/d/../e", false, 0, "a/e"},
        {"/abs", false, 0, "abs"},
        {"a/..", false, RC(rcFS, rcToc, rcConstructing, rcPath, rcInvalid), nullptr},
        {"a/..", true, RC(rcFS, rcToc, rcConstructing, rcPath, rcInvalid), nullptr},
        {"../x", false, RC(rcFS, rcToc, rcConstructing, rcLink, rcViolated), nullptr},
        {"./", false, RC(rcFS, rcToc, rcConstructing, rcPath, rcInvalid), nullptr},
        {"a/b/.", false, RC(rcFS, rcToc, rcConstructing, rcPath, rcInvalid), nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        // Directories use kcmOpen so that "a/d/" after "./a/d/." finds the existing a/d instead of
        // replacing it. Paths go through "%s" so that they are never read as formats.
        RC rc = c.dir ? KTocCreateDir(toc_, 0, 0755, kcmOpen | kcmParents, "%s", c.path)
                      : KTocCreateFile(toc_, 0, 1, 0, 0644, kcmInit | kcmParents, "%s", c.path);
        EXPECT_RC(c.rc, rc);
        if (c.lands != nullptr) {
            EXPECT_EQ(Type(c.lands), c.dir ? ktocentrytype_dir : ktocentrytype_file);
        }
    }
    EXPECT_NE(log_.text.find("skipping initial '/' in /abs"), std::string::npos);
    // Nothing named "." or "": the top holds a and abs only.
    EXPECT_EQ(ChildCount(""), 2u);
    EXPECT_EQ(ChildCount("a"), 4u);  // b, c, d, e
    // "a/d/." is the directory a/d: opened, not emptied, even under kcmInit.
    ASSERT_RC(0u, KTocCreateFile(toc_, 0, 1, 0, 0644, kcmInit, "a/d/f"));
    EXPECT_RC(0u, KTocCreateDir(toc_, 0, 0755, kcmInit, "a/d/."));
    EXPECT_EQ(Type("a/d/f"), ktocentrytype_file);
}

// Checks where a target is looked up from. For a link at top/sub/h2, "../sub/f" leads to
// top/sub/f, while for h7 the target "top/sub/f" would mean top/sub/top/sub/f and is not found. A
// leading '/' starts at the root.
TEST_F(TocTest, HardLinks) {
    ASSERT_RC(0u, KTocCreateFile(toc_, 8, 2, 0, 0644, kcmInit | kcmParents, "top/sub/f"));
    struct Case {
        const char *target;
        const char *path;
        // True: the target is looked up from the root whatever directory the link is in, through
        // the maker that takes the path as plain text instead of a format.
        bool from_root;
        RC rc;
    } cases[] = {
        {"f", "top/sub/h1", false, 0},
        {"../sub/f", "top/sub/h2", false, 0},
        {"/top/sub/f", "h3", false, 0},
        {"top/sub/f", "other/h4", true, 0},
        {"top/sub/h1", "h5", true, 0},  // a chain collapses to the file
        {"missing", "top/sub/h6", false, RC(rcFS, rcToc, rcAliasing, rcArcHardLink, rcNotFound)},
        {"top/sub/f", "top/sub/h7", false, RC(rcFS, rcToc, rcAliasing, rcArcHardLink, rcNotFound)},
        {"h8", "h8", true, RC(rcFS, rcToc, rcAliasing, rcArcHardLink, rcNotFound)},
        {"..", "top/h9", false, RC(rcFS, rcToc, rcAliasing, rcArcHardLink, rcNotFound)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        RC rc =
            c.from_root
                ? KTocCreateHardLinkFromRoot(toc_, 0, 0644, kcmInit | kcmParents, c.target, c.path)
                : KTocCreateHardLink(toc_, 0, 0644, kcmInit | kcmParents, c.target, "%s", c.path);
        EXPECT_RC(c.rc, rc);
        const KTocEntry *e = nullptr;
        if (rc == 0) {
            EXPECT_EQ(Type(c.path, &e), ktocentrytype_file);
            uint64_t offset = 0;
            EXPECT_RC(0u, KTocEntryGetFileOffset(e, &offset));
            // Offset 8 is that of top/sub/f, so each accepted link, even h5 made through h1, ends
            // at that one file.
            EXPECT_EQ(offset, 8u);
        } else {
            EXPECT_EQ(Type(c.path), 0) << "a refused link leaves no entry";
        }
    }
}

TEST_F(TocTest, Resolving) {
    ASSERT_RC(0u, KTocCreateFile(toc_, 0, 1, 0, 0644, kcmInit | kcmParents, "dir/file"));
    // The target "elsewhere" doesn't exist: unlike a hard link, a soft link is made without its
    // target being looked up.
    ASSERT_RC(0u, KTocCreateSoftLink(toc_, 0, 0777, kcmInit | kcmParents, "elsewhere", "dir/link"));
    struct Case {
        const char *path;
        RC rc;
        KTocEntryType type;
        // What is left of the path where resolving stopped. After a soft link it starts behind the
        // link's name, slash included ("/more"), for the caller to go on with the link's target.
        // On failure it starts with the name that couldn't be passed ("file/x", "nope/x").
        const char *rest;
    } cases[] = {
        {"", 0, ktocentrytype_dir, ""},
        {"dir/", 0, ktocentrytype_dir, ""},
        {"dir/file", 0, ktocentrytype_file, ""},
        {"dir/file/x", RC(rcFS, rcToc, rcResolving, rcParam, rcInvalid), ktocentrytype_file,
         "file/x"},
        {"dir/file/", RC(rcFS, rcToc, rcResolving, rcParam, rcInvalid), ktocentrytype_file,
         "file/"},
        {"dir/link/more", 0, ktocentrytype_softlink, "/more"},
        {"dir/nope/x", RC(rcFS, rcArc, rcResolving, rcParam, rcInvalid), ktocentrytype_notfound,
         "nope/x"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        const KTocEntry *e = nullptr;
        // A value that no row expects, so a type the resolver failed to set shows up as a
        // mismatch.
        KTocEntryType t = -5;
        const char *rest = nullptr;
        EXPECT_RC(c.rc, KTocResolvePath(toc_, &e, c.path, std::strlen(c.path), &t, &rest));
        EXPECT_EQ(t, c.type);
        EXPECT_EQ(std::string(rest), c.rest);
    }
}

TEST_F(TocTest, QueriesRefuseOtherKinds) {
    ASSERT_RC(0u, KTocCreateDir(toc_, 0, 0755, kcmInit, "d"));
    ASSERT_RC(0u, KTocCreateSoftLink(toc_, 0, 0777, kcmInit, "d", "s"));
    // Position in the file, position in the archive, size: bytes 0 to 3 of the file are at archive
    // position 64.
    KTocChunk chunk{0, 64, 4};
    ASSERT_RC(0u, KTocCreateChunkedFile(toc_, 16, 0, 0644, kcmInit, 1, &chunk, "c"));
    const KTocEntry *d = nullptr, *s = nullptr, *c = nullptr;
    Type("d", &d);
    Type("c", &c);
    const char *rest = nullptr;
    KTocEntryType t = 0;
    KTocResolvePath(toc_, &s, "s", 1, &t, &rest);
    uint64_t v = 0;
    EXPECT_RC(RC(rcFS, rcFile, rcAccessing, rcFileDesc, rcIncorrect), KTocEntryGetFileSize(d, &v));
    // A soft link gives a different code from the directory above, so a caller can tell an entry
    // that leads elsewhere from one that has no size.
    EXPECT_RC(RC(rcFS, rcFile, rcAliasing, rcLink, rcNoErr), KTocEntryGetFileSize(s, &v));
    EXPECT_RC(RC(rcFS, rcTocEntry, rcAccessing, rcSelf, rcUnsupported),
              KTocEntryGetFileOffset(c, &v));
    EXPECT_RC(RC(rcFS, rcTocEntry, rcAliasing, rcLink, rcNoErr), KTocEntryGetFileOffset(s, &v));
    // A chunked file has no single offset, so the offset query refuses it, but the locator still
    // answers with the source position of its chunk, 64.
    EXPECT_RC(0u, KTocEntryGetFileLocator(c, &v));
    EXPECT_EQ(v, 64u);
    const String *link = nullptr;
    EXPECT_RC(RC(rcFS, rcToc, rcAccessing, rcSelf, rcInvalid), KTocEntryGetSoftTarget(d, &link));
    const Tree *children = nullptr;
    EXPECT_RC(RC(rcFS, rcToc, rcAccessing, rcParam, rcInvalid), KTocEntryGetChildren(c, &children));
    EXPECT_STREQ(KTocEntryTypeName(ktocentrytype_chunked), "ktocentrytype_chunked");
    EXPECT_STREQ(KTocEntryTypeName(ktocentrytype_zombiefile), "ktocentrytype_error");
    EXPECT_STREQ(KTocEntryTypeName(ktocentrytype_unknown), "ktocentrytype_unknown");
    EXPECT_STREQ(KTocEntryTypeName(8), "ktocentrytype_error");
}

TEST_F(TocTest, ChunksMustBeOrderedAndInside) {
    // The first chunk covers bytes 0 to 7 and the second starts at 4.
    const KTocChunk overlap[] = {{0, 0, 8}, {4, 8, 4}};
    // 12 + 8 = 20 runs past the file size of 16.
    const KTocChunk past[] = {{12, 0, 8}};
    // The source end wraps: UINT64_MAX - 2 + 8 comes to 5 in 64 bits, so a plain comparison of the
    // sum would let it through.
    const KTocChunk wrap[] = {{0, UINT64_MAX - 2, 8}};
    // Accepted although out of order, and with bytes 4 to 7 covered by no chunk.
    const KTocChunk unordered[] = {{8, 100, 4}, {0, 200, 4}};
    RC refused = RC(rcFS, rcToc, rcCreating, rcParam, rcInvalid);
    EXPECT_RC(refused, KTocCreateChunkedFile(toc_, 16, 0, 0644, kcmInit, 2, overlap, "o"));
    EXPECT_RC(refused, KTocCreateChunkedFile(toc_, 16, 0, 0644, kcmInit, 1, past, "p"));
    EXPECT_RC(refused, KTocCreateChunkedFile(toc_, 16, 0, 0644, kcmInit, 1, wrap, "w"));
    ASSERT_RC(0u, KTocCreateChunkedFile(toc_, 16, 0, 0644, kcmInit, 2, unordered, "u"));
    const KTocEntry *e = nullptr;
    Type("u", &e);
    uint32_t count = 0;
    const KTocChunk *chunks = nullptr;
    ASSERT_RC(0u, KTocEntryGetChunks(e, &count, &chunks));
    ASSERT_EQ(count, 2u);
    // The chunks come back sorted by position in the file, so the one given second, with source
    // 200, is now first.
    EXPECT_EQ(chunks[0].source_position, 200u);
}

TEST_F(TocTest, DepthIsBounded) {
    std::string deep;
    // 1024 levels equals kTocDepthMax. A file below the last directory still fits; a directory
    // there would be level 1025 and is refused.
    for (int i = 0; i < 1024; ++i) deep += "d/";
    EXPECT_RC(0u, KTocCreateFile(toc_, 0, 1, 0, 0644, kcmInit | kcmParents, "%sf", deep.c_str()));
    EXPECT_RC(RC(rcFS, rcToc, rcCreating, rcPath, rcExcessive),
              KTocCreateDir(toc_, 0, 0755, kcmInit | kcmParents, "%sd", deep.c_str()));
}

// Many names, replaced and refused again and again: every lookup still finds
// the newest entry of its name and nothing else.
TEST_F(TocTest, LookupsAfterManyReplacements) {
    const int n = 6000;
    for (int round = 0; round < 3; ++round) {
        // Round 0 makes every file, round 1 replaces 1, 3, 5 and so on, round 2 replaces 2, 5, 8
        // and so on. The files are spread over 37 directories.
        for (int i = round; i < n; i += 1 + round) {
            // The offset encodes the round and the file, so it shows which version a lookup
            // returned.
            ASSERT_RC(0u, KTocCreateFile(toc_, uint64_t(round) * n + i, 1, 0, 0644,
                                         kcmInit | kcmParents, "d%d/f%d", i % 37, i));
            // A refused link is taken out again.
            EXPECT_NE(KTocCreateHardLink(toc_, 0, 0644, kcmInit | kcmParents, "none", "d%d/h%d",
                                         i % 37, i),
                      0u);
        }
    }
    for (int i = 0; i < n; ++i) {
        // Works out the last round that wrote file i. File 5 was written in all three, so its
        // offset must be 2 * 6000 + 5 = 12005; file 4 only in round 0, so its offset stays 4.
        int last = -1;
        for (int round = 0; round < 3; ++round)
            if (i >= round && (i - round) % (1 + round) == 0) last = round;
        std::string path = "d" + std::to_string(i % 37) + "/f" + std::to_string(i);
        const KTocEntry *e = nullptr;
        ASSERT_EQ(Type(path.c_str(), &e), ktocentrytype_file) << path;
        uint64_t offset = 0;
        KTocEntryGetFileOffset(e, &offset);
        EXPECT_EQ(offset, uint64_t(last) * n + i) << path;
        std::string link = "d" + std::to_string(i % 37) + "/h" + std::to_string(i);
        EXPECT_EQ(Type(link.c_str()), 0) << link;
    }
}

// Random makers over a few names, every mode: entries replaced under
// hard links, directories replaced by files and back. Whatever remains is
// readable, every link leads to a live entry, and the image made of it
// inflates or is refused.
TEST_F(TocTest, RandomReplacementsUnderLinks) {
    static const char *const parts[] = {"a", "b", "c", ".", "..", ""};
    // The fixed seed gives the same sequence in each run, so a failure can be repeated.
    std::mt19937 rng(31337);
    // One to three parts joined by '/'. Empty parts give leading, doubled or trailing slashes, and
    // "..", at the front, climbs above the root.
    auto path = [&rng]() {
        std::string p;
        for (int k = 0, n = 1 + static_cast<int>(rng() % 3); k < n; ++k)
            p += std::string(k ? "/" : "") + parts[rng() % 6];
        return p;
    };
    static const uint32_t modes[] = {kcmOpen,
                                     kcmInit,
                                     kcmCreate,
                                     kcmOpen | kcmParents,
                                     kcmInit | kcmParents,
                                     kcmCreate | kcmParents,
                                     0x55};
    std::vector<std::string> made;
    for (int i = 0; i < 4000; ++i) {
        std::string p = path(), t = path();
        uint32_t mode = modes[rng() % 7];
        // The makers' results are ignored: many of these calls must fail, and what counts is the
        // state they leave behind.
        switch (rng() % 5) {
        case 0:
            KTocCreateDir(toc_, i, 0755, mode, "%s", p.c_str());
            break;
        case 1:
            KTocCreateFile(toc_, i, rng() % 3, i, 0644, mode, "%s", p.c_str());
            break;
        case 2:
            KTocCreateSoftLink(toc_, i, 0777, mode, t.c_str(), "%s", p.c_str());
            break;
        case 3:
            KTocCreateHardLink(toc_, i, 0644, mode, t.c_str(), "%s", p.c_str());
            break;
        default:
            KTocCreateHardLinkFromRoot(toc_, i, 0644, mode, t.c_str(), p.c_str());
            break;
        }
        // Recorded whether or not the maker succeeded, so the loop below meets refused and
        // replaced paths, and the same path more than once.
        made.push_back(p);
    }
    Vector files;
    VectorInit(&files, 0, 0);
    for (const std::string &p : made) {
        const KTocEntry *e = nullptr;
        KTocEntryType t = Type(p.c_str(), &e);
        if (t == 0) continue;
        uint64_t v = 0;
        // The results don't matter, as links and directories refuse these queries; the calls are
        // there to read each remaining entry.
        KTocEntryGetFileSize(e, &v);
        KTocEntryGetFileOffset(e, &v);
        const KTocEntry *target = nullptr;
        KTocEntryGetHardTarget(e, &target);
        EXPECT_EQ(target, nullptr) << "resolving follows hard links";
        // Only entries that resolve to plain files go into the image's member list. A name may
        // occur in it several times, also in different spellings such as "a" and "./a".
        if (t == ktocentrytype_file) VectorAppend(&files, nullptr, p.c_str());
    }
    const void *header = nullptr;
    size_t header_size = 0;
    uint64_t total = 0;
    ASSERT_RC(0u, KTocPersist(toc_, &header, &header_size, &total, &files));
    KToc *back = nullptr;
    String name;
    StringInitCString(&name, "/back");
    ASSERT_RC(0u, KTocMake(&back, &name, ktocArchiveDirectory, cwd_, 4));
    // The image is read from byte 24 of the header, and the size is cut by the same 24. The header
    // belongs to toc_, so it must stay alive during this call and isn't freed here.
    KTocInflate(back, total, static_cast<const uint8_t *>(header) + 24, header_size - 24,
                KArcHeaderDataOffset(header), false, "");
    EXPECT_RC(0u, KTocRelease(back));
    VectorWhack(&files, nullptr, nullptr);
}

TEST_F(TocTest, PersistLaysOutMembersAligned) {
    // Both files are made with offset 0; KTocPersist gives them their real places, in the order of
    // the path list.
    ASSERT_RC(0u, KTocCreateFile(toc_, 0, 5, 0, 0644, kcmInit, "a"));
    ASSERT_RC(0u, KTocCreateFile(toc_, 0, 3, 0, 0644, kcmInit, "b"));
    ASSERT_RC(0u, KTocCreateDir(toc_, 0, 0755, kcmInit, "d"));
    Vector paths;
    VectorInit(&paths, 0, 0);
    VectorAppend(&paths, nullptr, "a");
    VectorAppend(&paths, nullptr, "d");
    VectorAppend(&paths, nullptr, "b");
    const void *header = nullptr;
    size_t header_size = 0;
    uint64_t total = 0;
    ASSERT_RC(0u, KTocPersist(toc_, &header, &header_size, &total, &paths));
    uint64_t data_offset = KArcHeaderDataOffset(header);
    EXPECT_EQ(data_offset % 4, 0u);
    EXPECT_GE(data_offset, header_size);
    // a takes 5 bytes, rounded up to 8 for the alignment of 4, then b takes 3: 8 + 3 = 11. The
    // directory d between them takes no space, and nothing is padded after the last member.
    EXPECT_EQ(total, data_offset + 11);
    const KTocEntry *a = nullptr, *b = nullptr;
    // Start at 1 so that the offset 0 expected for a proves that the query wrote it.
    uint64_t oa = 1, ob = 1;
    Type("a", &a);
    Type("b", &b);
    KTocEntryGetFileOffset(a, &oa);
    KTocEntryGetFileOffset(b, &ob);
    EXPECT_EQ(oa, 0u);
    EXPECT_EQ(ob, 8u);
    const KTocOffsetRecord *member = nullptr;
    uint64_t inside = 0;
    // Offsets count from the start of the member data, so 9 is the second byte of b, which covers
    // 8 to 10.
    ASSERT_RC(0u, KTocFindByOffset(toc_, &member, &inside, 9));
    EXPECT_EQ(std::string(member->path.addr, member->path.size), "b");
    EXPECT_EQ(inside, 1u);
    // Offset 6 lies in the padding between the end of a at 5 and the start of b at 8, so it
    // belongs to no member.
    EXPECT_RC(RC(rcFS, rcToc, rcSearching, rcOffset, rcNotFound),
              KTocFindByOffset(toc_, &member, &inside, 6));
    // A listed path without an entry makes the whole call fail instead of being skipped.
    VectorAppend(&paths, nullptr, "missing");
    EXPECT_RC(RC(rcFS, rcToc, rcReindexing, rcTocEntry, rcNotFound),
              KTocPersist(toc_, &header, &header_size, &total, &paths));
    VectorWhack(&paths, nullptr, nullptr);
}

}  // namespace
