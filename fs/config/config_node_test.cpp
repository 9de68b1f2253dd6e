// Nodes: opening by path, the read/update exclusion, reading, writing and
// appending values, the logged refusals, and the lifetime of the
// configuration behind open nodes.
#include <functional>

#include "fs/config/config_test_support.h"
#include "testsupport/rc_expect.h"

using namespace kfg_test;

namespace {

// Refusals tied to a node or to a path carry rcNode, even when the open started from the
// configuration: a bad path given to KConfigOpenNodeRead is expected as a NodeRC.
constexpr RC NodeRC(uint32_t ctx, uint32_t obj, uint32_t state) {
    return RC(rcKFG, rcNode, ctx, obj, state);
}
// Expected where a configuration call refuses its own arguments: a NULL configuration, or no place
// for the result.
constexpr RC MgrRC(uint32_t ctx, uint32_t obj, uint32_t state) {
    return RC(rcKFG, rcMgr, ctx, obj, state);
}

// Through the va_list forms, so that any text may be the format without a
// warning.
RC OpenRead(const KConfig *cfg, const KConfigNode **out, const char *path, ...) {
    // The result is kept in a variable because va_end has to run before the function returns.
    va_list args;
    va_start(args, path);
    RC rc = KConfigVOpenNodeRead(cfg, out, path, args);
    va_end(args);
    return rc;
}

// Start node and out pointer are passed through unchecked, so the tests can hand in NULL for the
// out pointer and see the library's own refusal.
RC OpenFromNode(const KConfigNode *node, const KConfigNode **out, const char *path, ...) {
    va_list args;
    va_start(args, path);
    RC rc = KConfigNodeVOpenNodeRead(node, out, path, args);
    va_end(args);
    return rc;
}

RC VDropChild(KConfigNode *node, const char *path, ...) {
    va_list args;
    va_start(args, path);
    RC rc = KConfigNodeVDropChild(node, path, args);
    va_end(args);
    return rc;
}

// Each test starts from a configuration loaded from one small file, which gives it the valued
// nodes "a/b" and "wex/module/paths" with their valueless parents.
class ConfigNodeTest : public ::testing::Test {
protected:
    // The file has to exist before MakeConfig, because the search for files runs while the
    // configuration is being made.
    void SetUp() override {
        dir_.Write("base.kfg", "a/b = \"hello world\"\nwex/module/paths = '/m'\n");
        cfg_ = MakeConfig(dir_.path().string());
        ASSERT_NE(cfg_, nullptr);
    }
    // An open node keeps the whole configuration alive, and a later make returns a living instance
    // without loading. A test that forgets to release a node would therefore hand its values on to
    // the next test, so every open needs its release before this point.
    void TearDown() override { EXPECT_RC(0u, KConfigRelease(cfg_)); }

    // The path goes in as an argument of "%s", so a percent sign in it is not taken as a format.
    // On failure the test is marked failed but goes on, and the caller gets whatever the open left
    // in node.
    KConfigNode *Update(const char *path) {
        KConfigNode *node = nullptr;
        EXPECT_RC(0u, KConfigOpenNodeUpdate(cfg_, &node, "%s", path)) << path;
        return node;
    }
    // Each call counts as one more reader, even when it returns a pointer the test already holds,
    // and each needs its own KConfigNodeRelease.
    const KConfigNode *Read(const char *path) {
        const KConfigNode *node = nullptr;
        EXPECT_RC(0u, KConfigOpenNodeRead(cfg_, &node, "%s", path)) << path;
        return node;
    }

    SearchEnv env_;
    TempDir dir_;
    // Holds one owner reference, given back in TearDown. If SetUp fails it stays NULL, which
    // KConfigRelease accepts.
    KConfig *cfg_ = nullptr;
};

// Equal pointers are the proof here: different spellings must end at the same record, not at a
// copy with the same value. "a/b/../b", for example, goes down to b, back to a and down to b
// again.
TEST_F(ConfigNodeTest, PathsWalkChildrenPeriodsAndParents) {
    const KConfigNode *b = Read("a/b");
    struct {
        const char *path;
    } same_as_b[] = {{"a/./b"}, {"/a/b"}, {"///a/b"}, {"a/b/."}, {"a/b/../b"}, {"./a/b"}};
    for (const auto &c : same_as_b) {
        const KConfigNode *node = nullptr;
        EXPECT_RC(0u, KConfigOpenNodeRead(cfg_, &node, "%s", c.path)) << c.path;
        EXPECT_EQ(node, b) << c.path;
        KConfigNodeRelease(node);
    }
    // A format with arguments, and an empty path from a node: the node itself.
    const KConfigNode *again = nullptr;
    // Expands to "a/b" before the walk.
    EXPECT_RC(0u, KConfigOpenNodeRead(cfg_, &again, "%c/%s", 'a', "b"));
    EXPECT_EQ(again, b);
    KConfigNodeRelease(again);
    // Goes through the wrapper because an empty literal as the format would draw a compiler
    // warning.
    EXPECT_RC(0u, OpenFromNode(b, &again, ""));
    EXPECT_EQ(again, b);
    KConfigNodeRelease(again);
    // A NULL path is accepted like an empty one and also opens the start node once more.
    EXPECT_RC(0u, KConfigNodeOpenNodeRead(b, &again, nullptr));
    EXPECT_EQ(again, b);
    KConfigNodeRelease(again);

    // From a node, ".." reaches the parent and the walk goes on from there.
    const KConfigNode *a = nullptr;
    EXPECT_RC(0u, KConfigNodeOpenNodeRead(b, &a, ".."));
    const KConfigNode *a2 = Read("a");
    EXPECT_EQ(a, a2);
    const KConfigNode *m = nullptr;
    // The first ".." leads from b to a, the second from a to the root, and the rest goes down from
    // there. One more ".." would leave the tree and be refused.
    EXPECT_RC(0u, KConfigNodeOpenNodeRead(b, &m, "../../wex/module/paths"));
    EXPECT_EQ(ReadAll(m), "/m");
    // a and a2 are one record opened twice, so it is released twice.
    for (const KConfigNode *n : {a, a2, m, b}) EXPECT_RC(0u, KConfigNodeRelease(n));
}

// Two kinds of failure are kept apart. A well-formed path to a node that does not exist gives
// rcNotFound and logs nothing, while a malformed path, or one that climbs above the root, gives
// rcInvalid and one log line. Slashes in front of a name are fine, as in "///a/b" above, but a
// doubled slash inside, a trailing slash or a lone "/" is not.
TEST_F(ConfigNodeTest, MissingAndBadPaths) {
    LogCapture log;
    struct {
        const char *path;
        RC rc;
        const char *logged;  // the line's tail, or "" for none
    } cases[] = {
        {"wex/schema/paths", NodeRC(rcOpening, rcPath, rcNotFound), ""},
        {"a/c", NodeRC(rcOpening, rcPath, rcNotFound), ""},
        {"../x", NodeRC(rcOpening, rcPath, rcInvalid), "err: bad path ../x\n"},
        {"..", NodeRC(rcOpening, rcPath, rcInvalid), "err: bad path ..\n"},
        {"a//b", NodeRC(rcOpening, rcPath, rcInvalid), "err: bad path a//b\n"},
        {"a/b/", NodeRC(rcOpening, rcPath, rcInvalid), "err: bad path a/b/\n"},
        {"a b", NodeRC(rcOpening, rcPath, rcInvalid), "err: bad path a b\n"},
        {"a=b", NodeRC(rcOpening, rcPath, rcInvalid), "err: bad path a=b\n"},
        {"/", NodeRC(rcOpening, rcPath, rcInvalid), "err: bad path /\n"},
    };
    for (const auto &c : cases) {
        // Without this a row that expects no log line would still see the one from the row before.
        log.Clear();
        // A non-NULL start value shows that the failing open itself sets the pointer to NULL.
        const KConfigNode *node = reinterpret_cast<const KConfigNode *>(1);
        // The path is the format itself, as the log shows it.
        EXPECT_RC(c.rc, OpenRead(cfg_, &node, c.path)) << c.path;
        EXPECT_EQ(node, nullptr) << c.path;
        EXPECT_EQ(LogCapture::Tail(log.text(), "err"), c.logged) << c.path;
    }
    // The logged path is the format as given, not its expansion.
    log.Clear();
    const KConfigNode *node = nullptr;
    // The expansion is "../x", which climbs above the root.
    EXPECT_RC(NodeRC(rcOpening, rcPath, rcInvalid), KConfigOpenNodeRead(cfg_, &node, "%s/x", ".."));
    EXPECT_EQ(LogCapture::Tail(log.text(), "err"), "err: bad path %s/x\n");

    // An update open refuses a bad path without a log.
    log.Clear();
    KConfigNode *upd = nullptr;
    EXPECT_RC(NodeRC(rcOpening, rcPath, rcInvalid), KConfigOpenNodeUpdate(cfg_, &upd, "../x"));
    EXPECT_EQ(upd, nullptr);
    // The whole log is compared here, not just its "err" tail, so a line of another level would
    // fail the test too.
    EXPECT_EQ(log.text(), "");
}

// An update open creates each missing node along the path, not just the last one. That is why
// "x/y" afterwards exists with an empty value instead of being absent.
TEST_F(ConfigNodeTest, UpdateOpenMakesMissingNodes) {
    KConfigNode *node = Update("x/y/z");
    EXPECT_RC(0u, KConfigNodeWrite(node, "v", 1));
    // The release comes before the value is looked up by path, since a node open for update
    // refuses readers as busy.
    EXPECT_RC(0u, KConfigNodeRelease(node));
    EXPECT_EQ(Value(cfg_, "x/y/z"), "v");
    EXPECT_EQ(Value(cfg_, "x/y"), "");
    // Made from a node, with a format.
    KConfigNode *x = Update("x");
    KConfigNode *w = nullptr;
    // Holding x for update does not stop an update open below it, as the exclusion works on single
    // nodes. The path expands to "y/42", where y is already there and only "42" is new.
    EXPECT_RC(0u, KConfigNodeOpenNodeUpdate(x, &w, "y/%d", 42));
    EXPECT_RC(0u, KConfigNodeWrite(w, "42", 2));
    KConfigNodeRelease(w);
    KConfigNodeRelease(x);
    EXPECT_EQ(Value(cfg_, "x/y/42"), "42");
}

// Readers share one record and are counted; an updater needs the node to itself. The steps build
// on each other: two readers, then one, then none, then an updater, then a reader again.
TEST_F(ConfigNodeTest, ReadersShareAndUpdatersExclude) {
    const KConfigNode *r1 = Read("a/b");
    const KConfigNode *r2 = Read("a/b");
    EXPECT_EQ(r1, r2);

    KConfigNode *u = reinterpret_cast<KConfigNode *>(1);
    EXPECT_RC(NodeRC(rcOpening, rcNode, rcBusy), KConfigOpenNodeUpdate(cfg_, &u, "a/b"));
    EXPECT_EQ(u, nullptr);
    // A node open for reading refuses changes.
    auto *writable = const_cast<KConfigNode *>(r1);
    EXPECT_RC(NodeRC(rcWriting, rcSelf, rcReadonly), KConfigNodeWrite(writable, "x", 1));
    // On a node open for update this call would empty the value; here it is refused like any other
    // write.
    EXPECT_RC(NodeRC(rcWriting, rcSelf, rcReadonly), KConfigNodeWrite(writable, nullptr, 0));
    EXPECT_RC(NodeRC(rcWriting, rcSelf, rcReadonly), KConfigNodeAppend(writable, "x", 1));
    EXPECT_EQ(ReadAll(r1), "hello world");

    // One release is not enough: both readers must go.
    EXPECT_RC(0u, KConfigNodeRelease(r1));
    EXPECT_RC(NodeRC(rcOpening, rcNode, rcBusy), KConfigOpenNodeUpdate(cfg_, &u, "a/b"));
    EXPECT_RC(0u, KConfigNodeRelease(r2));
    // Succeeds only now that both readers are gone. The steps below need the node held for update,
    // hence the ASSERT after it.
    u = Update("a/b");
    ASSERT_NE(u, nullptr);

    // While open for update, neither readers nor a second updater get in.
    const KConfigNode *r = reinterpret_cast<const KConfigNode *>(1);
    EXPECT_RC(NodeRC(rcOpening, rcNode, rcBusy), KConfigOpenNodeRead(cfg_, &r, "a/b"));
    EXPECT_EQ(r, nullptr);
    KConfigNode *u2 = nullptr;
    // Another spelling of the same node: the exclusion belongs to the node, not to the path text.
    EXPECT_RC(NodeRC(rcOpening, rcNode, rcBusy), KConfigOpenNodeUpdate(cfg_, &u2, "a/./b"));
    // Its parent stays free.
    const KConfigNode *a = Read("a");
    KConfigNodeRelease(a);
    EXPECT_RC(0u, KConfigNodeRelease(u));
    // Once the updater has released the node, it can be read again.
    r = Read("a/b");
    KConfigNodeRelease(r);
}

// In each row within the value, num_read is the smaller of bsize and what lies after offset, and
// remaining is what is left after that. Offset 6 with size 3 reads "wor" and leaves 11 - 6 - 3 =
// 2. An offset at or past the end is no error.
TEST_F(ConfigNodeTest, ReadWindows) {
    const KConfigNode *node = Read("a/b");  // "hello world", 11 bytes
    struct {
        uint32_t offset;
        size_t bsize;
        const char *text;
        size_t remaining;
    } cases[] = {
        {0, 64, "hello world", 0},
        {0, 5, "hello", 6},
        {6, 3, "wor", 2},
        {10, 8, "d", 0},
        {3, 0, "", 8},  // a zero size reads nothing and leaves the rest
        {11, 8, "", 0},
        {50, 8, "", 0},  // past the end both counts are 0
    };
    for (const auto &c : cases) {
        char buffer[64] = {};
        // Starting from 99 shows that both counts are written even when the result is 0.
        size_t num_read = 99, remaining = 99;
        EXPECT_RC(0u, KConfigNodeRead(node, c.offset, buffer, c.bsize, &num_read, &remaining));
        // The text is built from num_read bytes, so the check does not depend on a terminating NUL
        // in the buffer.
        EXPECT_EQ(std::string(buffer, num_read), c.text) << c.offset << "+" << c.bsize;
        EXPECT_EQ(remaining, c.remaining) << c.offset << "+" << c.bsize;
    }
    // remaining may be NULL.
    char buffer[4];
    size_t num_read = 0;
    // The buffer is shorter than the value, so the read stops after 4 of the 11 bytes and still
    // succeeds.
    EXPECT_RC(0u, KConfigNodeRead(node, 0, buffer, sizeof buffer, &num_read, nullptr));
    EXPECT_EQ(num_read, 4u);
    KConfigNodeRelease(node);
}

// A refused read must still set to 0 whichever of the two counts the caller supplied, so that no
// stale number is taken for a result.
TEST_F(ConfigNodeTest, ReadArgumentChecks) {
    const KConfigNode *node = Read("a/b");
    char buffer[8];
    size_t num_read = 99, remaining = 99;
    // Unlike remaining, num_read is required.
    EXPECT_RC(NodeRC(rcReading, rcParam, rcNull),
              KConfigNodeRead(node, 0, buffer, 8, nullptr, &remaining));
    EXPECT_EQ(remaining, 0u);
    // Set again because the call before has just cleared it; otherwise the next check would prove
    // nothing.
    remaining = 99;
    EXPECT_RC(NodeRC(rcReading, rcSelf, rcNull),
              KConfigNodeRead(nullptr, 0, buffer, 8, &num_read, &remaining));
    EXPECT_EQ(num_read, 0u);
    EXPECT_EQ(remaining, 0u);
    num_read = remaining = 99;
    EXPECT_RC(NodeRC(rcReading, rcBuffer, rcNull),
              KConfigNodeRead(node, 0, nullptr, 8, &num_read, &remaining));
    EXPECT_EQ(num_read, 0u);
    EXPECT_EQ(remaining, 0u);
    // A NULL buffer is refused only when its size is not 0. With size 0 the call succeeds and
    // remaining gives the full length, 11, so this is a way to ask for the size of a value.
    EXPECT_RC(0u, KConfigNodeRead(node, 0, nullptr, 0, &num_read, &remaining));
    EXPECT_EQ(remaining, 11u);
    KConfigNodeRelease(node);
}

// The steps share one node and run in order, each starting from the value the one before left.
// Writing "shorter" with size 5 stores "short", and appending "ed!" with size 2 makes it
// "shorted". Inserting or moving a step changes what the later rows must expect.
TEST_F(ConfigNodeTest, WriteAndAppend) {
    KConfigNode *node = Update("v");
    struct Step {
        const char *what;
        // The calls run in the loop below, not while the table is built, so each one meets the
        // value left by the step before.
        std::function<RC()> op;
        RC rc;
        // The node's whole text after the step; for a refused step this is the unchanged text from
        // before.
        const char *value;
    } steps[] = {
        {"write", [&] { return KConfigNodeWrite(node, "abc", 3); }, 0, "abc"},
        {"same size", [&] { return KConfigNodeWrite(node, "xyz", 3); }, 0, "xyz"},
        {"longer", [&] { return KConfigNodeWrite(node, "longer text", 11); }, 0, "longer text"},
        {"part of a text", [&] { return KConfigNodeWrite(node, "shorter", 5); }, 0, "short"},
        {"append", [&] { return KConfigNodeAppend(node, "ed!", 2); }, 0, "shorted"},
        {"append nothing", [&] { return KConfigNodeAppend(node, nullptr, 0); }, 0, "shorted"},
        {"append NULL", [&] { return KConfigNodeAppend(node, nullptr, 1); },
         NodeRC(rcWriting, rcBuffer, rcNull), "shorted"},
        {"write NULL", [&] { return KConfigNodeWrite(node, nullptr, 1); },
         NodeRC(rcWriting, rcBuffer, rcNull), "shorted"},
        {"empty", [&] { return KConfigNodeWrite(node, nullptr, 0); }, 0, ""},
        {"append to empty", [&] { return KConfigNodeAppend(node, "\xC3\xA9t\xC3\xA9", 5); }, 0,
         "\xC3\xA9t\xC3\xA9"},
        // A copy stops at an invalid character; the value is what was copied.
        {"invalid UTF-8",
         [&] {
             // The literal is split because "c" and "d" are hex digits and would otherwise be read
             // as part of the \xFF escape. The five bytes are a, b, 0xFF, c, d; the copy stops at
             // the third, and the call still returns 0.
             return KConfigNodeWrite(node,
                                     "ab\xFF"
                                     "cd",
                                     5);
         },
         0, "ab"},
        {"append after invalid", [&] { return KConfigNodeAppend(node, "c\x80", 2); }, 0, "abc"},
        {"NULL node", [&] { return KConfigNodeWrite(nullptr, "a", 1); },
         NodeRC(rcWriting, rcSelf, rcNull), "abc"},
        {"append NULL node", [&] { return KConfigNodeAppend(nullptr, "a", 1); },
         NodeRC(rcWriting, rcSelf, rcNull), "abc"},
    };
    for (const Step &s : steps) {
        EXPECT_EQ(s.op(), s.rc) << s.what;
        // The value is read through the update handle itself; a second open by path would be
        // refused as busy.
        EXPECT_EQ(ReadAll(node), s.value) << s.what;
    }
    EXPECT_RC(0u, KConfigNodeRelease(node));
    EXPECT_EQ(Value(cfg_, "v"), "abc");
}

// Checks which argument is tested first, which module the code names, and which refusals are
// logged. A log line is expected just where a real node is given without an out pointer; the other
// refusals here are silent.
TEST_F(ConfigNodeTest, OpenArgumentChecks) {
    LogCapture log;
    const KConfigNode *out = reinterpret_cast<const KConfigNode *>(1);
    KConfigNode *uout = reinterpret_cast<KConfigNode *>(1);
    EXPECT_RC(MgrRC(rcOpening, rcParam, rcNull), KConfigOpenNodeRead(cfg_, nullptr, "a"));
    EXPECT_RC(MgrRC(rcOpening, rcSelf, rcNull), KConfigOpenNodeRead(nullptr, &out, "a"));
    EXPECT_EQ(out, nullptr);
    EXPECT_RC(MgrRC(rcOpening, rcParam, rcNull), KConfigOpenNodeUpdate(cfg_, nullptr, "a"));
    EXPECT_RC(MgrRC(rcOpening, rcSelf, rcNull), KConfigOpenNodeUpdate(nullptr, &uout, "a"));
    EXPECT_EQ(uout, nullptr);
    EXPECT_EQ(log.text(), "");

    const KConfigNode *a = Read("a");
    out = reinterpret_cast<const KConfigNode *>(1);
    // Both arguments are NULL and the answer is rcParam, so the out pointer is checked before the
    // node.
    EXPECT_RC(NodeRC(rcOpening, rcParam, rcNull), KConfigNodeOpenNodeRead(nullptr, nullptr, "b"));
    EXPECT_RC(NodeRC(rcOpening, rcSelf, rcNull), KConfigNodeOpenNodeRead(nullptr, &out, "b"));
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(log.text(), "");
    // No argument follows for %d, and the log line must show the format as it was given.
    EXPECT_RC(NodeRC(rcOpening, rcParam, rcNull), OpenFromNode(a, nullptr, "b/%d"));
    EXPECT_EQ(LogCapture::Tail(log.text(), "err"), "err: faile to provide node to open b/%d\n");
    log.Clear();
    EXPECT_RC(NodeRC(rcOpening, rcSelf, rcNull), KConfigNodeOpenNodeUpdate(nullptr, &uout, "b"));
    EXPECT_RC(NodeRC(rcOpening, rcParam, rcNull), KConfigNodeOpenNodeUpdate(nullptr, nullptr, "b"));
    EXPECT_EQ(log.text(), "");
    // Uses "wex" because "a" is still open for reading and an update open of it would be refused.
    KConfigNode *ua = Update("wex");
    EXPECT_RC(NodeRC(rcOpening, rcParam, rcNull), KConfigNodeOpenNodeUpdate(ua, nullptr, "x"));
    EXPECT_EQ(LogCapture::Tail(log.text(), "err"), "err: faile to provide node to open x\n");
    KConfigNodeRelease(ua);
    KConfigNodeRelease(a);
}

// Each call must return 0xffffffff and log its own name, without touching the node. The node is
// open for update, so a readonly refusal cannot be the reason for the failure.
TEST_F(ConfigNodeTest, UnimplementedOperationsLogAndFail) {
    LogCapture log;
    KConfigNode *node = Update("a");
    char buffer[8];
    size_t size = 0;
    struct {
        const char *name;
        std::function<RC()> op;
    } cases[] = {
        {"KConfigNodeReadAttr", [&] { return KConfigNodeReadAttr(node, "x", buffer, 8, &size); }},
        {"KConfigNodeWriteAttr", [&] { return KConfigNodeWriteAttr(node, "x", "y"); }},
        {"KConfigNodeDropAll", [&] { return KConfigNodeDropAll(node); }},
        {"KConfigNodeDropAttr", [&] { return KConfigNodeDropAttr(node, "x"); }},
        {"KConfigNodeDropChild", [&] { return KConfigNodeDropChild(node, "b"); }},
        {"KConfigNodeRenameAttr", [&] { return KConfigNodeRenameAttr(node, "x", "y"); }},
        {"KConfigNodeRenameChild", [&] { return KConfigNodeRenameChild(node, "b", "c"); }},
    };
    for (const auto &c : cases) {
        log.Clear();
        EXPECT_EQ(c.op(), 0xffffffffu) << c.name;
        EXPECT_EQ(LogCapture::Tail(log.text(), "fatal"),
                  std::string("fatal: ") + c.name + " unimplmented\n");
    }
    log.Clear();
    // The va_list form is called through the wrapper and has to log its own name, not that of
    // KConfigNodeDropChild.
    EXPECT_EQ(VDropChild(node, "b"), 0xffffffffu);
    EXPECT_EQ(LogCapture::Tail(log.text(), "fatal"), "fatal: KConfigNodeVDropChild unimplmented\n");
    // Nothing was dropped.
    EXPECT_EQ(ReadAll(node), "");
    KConfigNodeRelease(node);
    // "b" is the child that the drop and rename calls named, so finding it with its value shows
    // that they changed nothing.
    EXPECT_EQ(Value(cfg_, "a/b"), "hello world");
}

// There is one instance per process, and it lives as long as it has an owner or an open node. The
// test stands outside the fixture because it decides itself when each reference is taken and
// released.
TEST(ConfigLifetimeTest, OpenNodesKeepTheConfigurationAlive) {
    SearchEnv env;
    TempDir first, second;
    // Both files set the same key, so the value of k tells which directory was loaded.
    first.Write("one.kfg", "k = 'first'");
    second.Write("two.kfg", "k = 'second'");

    KConfig *cfg = MakeConfig(first.path().string());
    // While the instance lives, a make returns it and ignores the directory.
    KConfig *again = MakeConfig(second.path().string());
    EXPECT_EQ(again, cfg);
    // Gives back only the reference that the second make added; cfg still owns the instance.
    EXPECT_RC(0u, KConfigRelease(again));

    const KConfigNode *node = nullptr;
    ASSERT_RC(0u, KConfigOpenNodeRead(cfg, &node, "k"));
    EXPECT_RC(0u, KConfigRelease(cfg));
    // No owner left, one open node: still the same instance, still readable.
    EXPECT_EQ(ReadAll(node), "first");
    // A make can take an instance that has no owner left and is kept alive just by the open node,
    // giving it an owner again.
    again = MakeConfig(second.path().string());
    EXPECT_EQ(again, cfg);
    EXPECT_EQ(Value(again, "k"), "first");
    EXPECT_RC(0u, KConfigRelease(again));
    // The last node goes and with it the configuration.
    EXPECT_RC(0u, KConfigNodeRelease(node));

    KConfig *fresh = MakeConfig(second.path().string());
    // The value is what proves a new load. The addresses are not compared, since a new instance
    // may be placed where the old one was.
    EXPECT_EQ(Value(fresh, "k"), "second");
    // Makes two owners, so the first release below leaves the configuration usable and the second
    // ends it.
    EXPECT_RC(0u, KConfigAddRef(fresh));
    EXPECT_RC(0u, KConfigRelease(fresh));
    EXPECT_EQ(Value(fresh, "k"), "second");
    EXPECT_RC(0u, KConfigRelease(fresh));

    EXPECT_RC(MgrRC(rcCreating, rcParam, rcNull), KConfigMake(nullptr, nullptr));
    // NULL is accepted by the reference calls of both types and counts as success.
    EXPECT_RC(0u, KConfigAddRef(nullptr));
    EXPECT_RC(0u, KConfigRelease(nullptr));
    EXPECT_RC(0u, KConfigNodeAddRef(nullptr));
    EXPECT_RC(0u, KConfigNodeRelease(nullptr));
}

}  // namespace
