/*
 * Checks the stored metadata format and the functions that read it, using files built as byte
 * strings in memory. Each test hands such a string to Loaded, opens nodes by path from the result
 * and compares values, attributes, child lists or result codes. The layout tests come first and
 * fix which bytes are accepted; the path, reference and conversion tests after them build on that.
 * Outputs are often preset to a value that cannot be the answer, so a call that forgets to write
 * them is noticed.
 */
#include "db/metadata.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "db/db_test_util.h"
#include "db/metadata_tree.h"
#include "runtime/name_list.h"
#include "testing/metadata_writer.h"
#include "testsupport/stored_bytes.h"

using zav_testing::MetadataFile;
using zav_testing::MetadataFileRaw;
using zav_testing::MetaNode;
using zav_testing::TreeImageBytes;

namespace {

// The loader's one answer to damage in the tree images. Damage in the eight header bytes is
// reported under rcHeader instead.
constexpr RC kCorrupt = RC(rcDB, rcMetadata, rcConstructing, rcData, rcCorrupt);

// A metadata loaded from bytes, without a file or an owner.
class Loaded {
public:
    explicit Loaded(const std::string &bytes) {
        // The record is made first and kept even if the load fails, so tests can look at what a
        // refused file leaves behind.
        rc_ = KMetadataMakeRecord(&meta_, "test");
        if (rc_ == 0) rc_ = KMetadataLoad(meta_, bytes.data(), bytes.size());
    }
    ~Loaded() {
        // Drops only this object's reference. Nodes or lists that are still open keep the metadata
        // alive after it.
        if (meta_ != nullptr) KMetadataRelease(meta_);
    }
    RC rc() const { return rc_; }
    const KMetadata *meta() const { return meta_; }

    // The node at path with its value as text; "" and rc otherwise.
    RC Value(const char *path, std::string *value) const {
        value->clear();
        const KMDataNode *node = nullptr;
        RC rc = KMetadataOpenNodeRead(meta_, &node, "%s", path);
        if (rc != 0) return rc;
        const void *addr = nullptr;
        uint32_t size = 0;
        rc = KMDataNodeAddr(node, &addr, &size);
        // Copied with its length, not as a C string, so values with embedded NULs compare whole.
        // An empty value may have a null address, hence the size check.
        if (rc == 0 && size != 0) value->assign(static_cast<const char *>(addr), size);
        KMDataNodeRelease(node);
        return rc;
    }
    // For paths that must exist: a failure is recorded with the path, and the test goes on with an
    // empty string.
    std::string Value(const char *path) const {
        std::string v;
        EXPECT_RC(0, Value(path, &v)) << path;
        return v;
    }

private:
    KMetadata *meta_ = nullptr;
    RC rc_ = 0;
};

// Collects the child or attribute names in the order the list gives them. The tests compare that
// order exactly, so it counts as part of the behaviour.
std::vector<std::string> List(const KMDataNode *node, bool attrs) {
    const NameList *names = nullptr;
    RC rc = attrs ? KMDataNodeListAttr(node, &names) : KMDataNodeListChildren(node, &names);
    EXPECT_RC(0, rc);
    std::vector<std::string> out;
    uint32_t count = 0;
    EXPECT_RC(0, NameListCount(names, &count));
    for (uint32_t i = 0; i < count; ++i) {
        const char *name = nullptr;
        EXPECT_RC(0, NameListGet(names, i, &name));
        out.push_back(name);
    }
    // One index past the last must be refused, which is checked here for every list the tests
    // read.
    const char *name = nullptr;
    EXPECT_RC(RC(rcDB, rcNamelist, rcAccessing, rcParam, rcInvalid),
              NameListGet(names, count, &name));
    NameListRelease(names);
    return out;
}

// ---- stored layout

TEST(MetadataLayout, HandBuiltVersion2File) {
    // KDBHeader in this machine's order: byte-order word, version 2.
    std::string file = StoredBytes(0x05031988, 4) + StoredBytes(2, 4);
    // Root image: N = 1, D = 30, one 1-byte offset 0.
    file += StoredBytes(1, 4) + StoredBytes(30, 4) + std::string("\x00", 1);
    // Entry "ab": bits (2 - 1) << 2 | 1 (attributes) | 2 (children), the name.
    file += std::string(
        "\x07"
        "ab",
        3);
    //   Attribute image: N = 1, D = 3, offset 0, entry "k", NUL, "v".
    file += StoredBytes(1, 4) + StoredBytes(3, 4) +
            std::string(
                "\x00"
                "k\x00v",
                4);
    //   Child image: N = 1, D = 3, offset 0, entry: bits 0 (1-byte name) "c", value "x".
    file += StoredBytes(1, 4) + StoredBytes(3, 4) +
            std::string(
                "\x00"
                "\x00"
                "cx",
                4);
    //   The rest is the node's value.
    file += "VAL";
    // 8 bytes of header, 9 of root counts and offset, and 30 of data. A slip in the literals above
    // shows up here and not as a puzzling load error.
    ASSERT_EQ(file.size(), 8u + 9u + 30u);

    Loaded md(file);
    ASSERT_RC(0, md.rc());
    uint32_t version = 0;
    EXPECT_RC(0, KMetadataVersion(md.meta(), &version));
    EXPECT_EQ(version, 2u);
    EXPECT_EQ(md.Value("ab"), "VAL");
    EXPECT_EQ(md.Value("ab/c"), "x");

    const KMDataNode *node = nullptr;
    ASSERT_RC(0, KMetadataOpenNodeRead(md.meta(), &node, "ab"));
    char text[8];
    uint32_t size = 0;
    EXPECT_RC(0, KMDataNodeReadAttr(node, "k", text, sizeof text, &size));
    EXPECT_STREQ(text, "v");
    EXPECT_EQ(size, 1u);
    KMDataNodeRelease(node);
}

TEST(MetadataLayout, Version1Entries) {
    // A version 1 entry is the name, a NUL and the value, with no room for attributes or children.
    // The entries are given out of order, so the list below also shows that names come back
    // sorted.
    Loaded md(MetadataFile(1, {{"schema", "text of it", {}, {}},
                               {"empty", "", {}, {}},
                               {"x", std::string("\x00\x01", 2), {}, {}}}));
    ASSERT_RC(0, md.rc());
    uint32_t version = 0;
    KMetadataVersion(md.meta(), &version);
    EXPECT_EQ(version, 1u);
    EXPECT_EQ(md.Value("schema"), "text of it");
    EXPECT_EQ(md.Value("empty"), "");
    EXPECT_EQ(md.Value("x"), std::string("\x00\x01", 2));
    // A version 1 value holding a NUL after the name is value, not name.
    const KMDataNode *root = nullptr;
    ASSERT_RC(0, KMetadataOpenNodeRead(md.meta(), &root, nullptr));
    EXPECT_EQ(List(root, false), (std::vector<std::string>{"empty", "schema", "x"}));
    KMDataNodeRelease(root);
}

TEST(MetadataLayout, Version2AttributesChildrenAndNameLengths) {
    // 64 is the longest name the bits byte can express: (64 - 1) << 2 is 252, and with both flags
    // the byte is 255, its maximum.
    std::string name64(64, 'n');
    MetaNode leaf{"l", "leaf value", {{"a", "1"}, {"b", ""}}, {}};
    // Has children but no attributes, while leaf has attributes but no children, so each flag is
    // also met without the other.
    MetaNode mid{name64, "", {}, {leaf, {"m", "", {}, {}}}};
    // The attributes are stored as zz, aa and must be listed as aa, zz.
    MetaNode top{"t", "top", {{"zz", "last"}, {"aa", "first"}}, {mid}};
    Loaded md(MetadataFile(2, {top, {"u", "", {}, {}}}));
    ASSERT_RC(0, md.rc());
    EXPECT_EQ(md.Value("t"), "top");
    EXPECT_EQ(md.Value(("t/" + name64 + "/l").c_str()), "leaf value");
    EXPECT_EQ(md.Value(("t/" + name64).c_str()), "");
    EXPECT_EQ(md.Value("u"), "");

    const KMDataNode *t = nullptr;
    ASSERT_RC(0, KMetadataOpenNodeRead(md.meta(), &t, "t"));
    EXPECT_EQ(List(t, true), (std::vector<std::string>{"aa", "zz"}));
    EXPECT_EQ(List(t, false), (std::vector<std::string>{name64}));
    const KMDataNode *l = nullptr;
    ASSERT_RC(0, KMDataNodeOpenNodeRead(t, &l, "%s/l", name64.c_str()));
    char text[8];
    // Preset so that the length 0 of the empty attribute "b" must come from the call.
    uint32_t size = 99;
    EXPECT_RC(0, KMDataNodeReadAttr(l, "b", text, sizeof text, &size));
    EXPECT_EQ(size, 0u);
    EXPECT_STREQ(text, "");
    // A node without a child image gives an empty list and no error.
    EXPECT_EQ(List(l, false), std::vector<std::string>{});
    KMDataNodeRelease(l);
    KMDataNodeRelease(t);
}

TEST(MetadataLayout, DuplicateNamesAreAllKept) {
    MetaNode dup{"d",
                 "",
                 {{"k", "one"}, {"k", "two"}},
                 {{"c", "first", {}, {}}, {"c", "second", {}, {}}, {"e", "", {}, {}}}};
    Loaded md(MetadataFile(2, {dup}));
    ASSERT_RC(0, md.rc());
    const KMDataNode *d = nullptr;
    ASSERT_RC(0, KMetadataOpenNodeRead(md.meta(), &d, "d"));
    EXPECT_EQ(List(d, false), (std::vector<std::string>{"c", "c", "e"}));
    EXPECT_EQ(List(d, true), (std::vector<std::string>{"k", "k"}));
    std::string v = md.Value("d/c");
    // Lookup by name promises one of the duplicates but not which, so both are accepted. The lists
    // above must still show each of them.
    EXPECT_TRUE(v == "first" || v == "second") << v;
    char text[8];
    uint32_t size = 0;
    EXPECT_RC(0, KMDataNodeReadAttr(d, "k", text, sizeof text, &size));
    EXPECT_TRUE(std::string(text) == "one" || std::string(text) == "two") << text;
    KMDataNodeRelease(d);
}

TEST(MetadataLayout, EveryOffsetWidth) {
    // Root data of 256 bytes keeps 1-byte offsets, 257 takes 2, 65537 takes 4;
    // the child images of the last node need each width as well.
    for (size_t big : {size_t(240), size_t(300), size_t(70000)}) {
        MetaNode kid{"k", std::string(big, 'v'), {{"a", std::string(big, 'a')}}, {}};
        MetaNode node{"n", std::string(big, 'w'), {}, {kid, {"j", "jj", {}, {}}}};
        for (unsigned version : {1u, 2u}) {
            Loaded md(version == 1 ? MetadataFile(1, {{"n", std::string(big, 'w'), {}, {}},
                                                      {"m", "m", {}, {}}})
                                   : MetadataFile(2, {node, {"m", "m", {}, {}}}));
            ASSERT_RC(0, md.rc()) << big << " v" << version;
            EXPECT_EQ(md.Value("n"), std::string(big, 'w'));
            // "m" is the last root entry, so it is found only if its offset, lying beyond the
            // large entry, was read at the right width.
            EXPECT_EQ(md.Value("m"), "m");
            if (version == 2) {
                EXPECT_EQ(md.Value("n/k"), std::string(big, 'v'));
                EXPECT_EQ(md.Value("n/j"), "jj");
            }
        }
    }
}

TEST(MetadataLayout, EntryOfBitsZeroAndSizeTwo) {
    // The smallest valid entry: a bits byte of 0 means a one-byte name with no attributes and no
    // children, and nothing remains for the value.
    Loaded ok(MetadataFileRaw(0x05031988, 2, TreeImageBytes({std::string("\x00q", 2)})));
    ASSERT_RC(0, ok.rc());
    EXPECT_EQ(ok.Value("q"), "");
    // With the bits byte alone, the one-byte name would begin past the end of the entry.
    Loaded bad(MetadataFileRaw(0x05031988, 2, TreeImageBytes({std::string("\x00", 1)})));
    EXPECT_RC(kCorrupt, bad.rc());
}

// A chain of levels nodes, each the only child of the one before.
std::string Nested(unsigned levels) {
    // Built from the inside out: the innermost node has bits 0, and each turn of the loop wraps
    // the entry so far as the child image of a new node with bits 2. Nested(1) is a single node
    // without children.
    std::string entry = std::string("\x00", 1) + "z";
    for (unsigned i = 1; i < levels; ++i)
        entry = std::string("\x02", 1) + "z" + TreeImageBytes({entry});
    return MetadataFileRaw(0x05031988, 2, TreeImageBytes({entry}));
}

// One damaged file, the exact code its load must return, and a label that names it when a check
// fails.
struct CorruptCase {
    const char *what;
    std::string bytes;
    RC rc;
};

TEST(MetadataLayout, CorruptFilesAreRefused) {
    const RC header_corrupt = RC(rcDB, rcHeader, rcValidating, rcData, rcCorrupt);
    const uint32_t bom = 0x05031988;
    // A well-formed attribute image, used whole where the damage comes after it and cut by one
    // byte where the image itself is the damage.
    std::string attr_ok = TreeImageBytes({std::string("k\0v", 3)});
    // The first cases fail on the header and the rest in the tree. In the cut image, the full 12
    // bytes (two counts, one offset, three of entry) are shortened to 11. In the name case, bits 8
    // announce (8 >> 2) + 1 = 3 name bytes where only "ab" follows. The grandchild case puts its
    // damage two levels down, so an error deep in the tree has to reach the caller. The last two
    // nest beyond kMetadataMaxDepth, once by a single level and once by far.
    std::vector<CorruptCase> cases = {
        {"empty file", "", header_corrupt},
        {"short header", StoredBytes(bom, 4) + "\x02", header_corrupt},
        {"other byte order", StoredBytes(0x88190305, 4) + StoredBytes(2, 4) + StoredBytes(0, 4),
         RC(rcDB, rcHeader, rcValidating, rcByteOrder, rcIncorrect)},
        {"bad word", StoredBytes(0x12345678, 4) + StoredBytes(2, 4) + StoredBytes(0, 4),
         header_corrupt},
        {"version 0", MetadataFileRaw(bom, 0, StoredBytes(0, 4)),
         RC(rcDB, rcHeader, rcValidating, rcHeader, rcBadVersion)},
        {"version 3", MetadataFileRaw(bom, 3, StoredBytes(0, 4)),
         RC(rcDB, rcHeader, rcValidating, rcHeader, rcBadVersion)},
        {"header only", MetadataFileRaw(bom, 2, ""), kCorrupt},
        {"image cut",
         MetadataFileRaw(bom, 2,
                         TreeImageBytes({"\x04"
                                         "ab"})
                             .substr(0, 11)),
         kCorrupt},
        {"v1 entry without NUL", MetadataFileRaw(bom, 1, TreeImageBytes({"name"})), kCorrupt},
        {"v1 empty entry", MetadataFileRaw(bom, 1, TreeImageBytes({"", "a"})), kCorrupt},
        {"v2 empty entry", MetadataFileRaw(bom, 2, TreeImageBytes({"", std::string("\x00q", 2)})),
         kCorrupt},
        {"v2 name past the entry",
         MetadataFileRaw(bom, 2,
                         TreeImageBytes({"\x08"
                                         "ab"})),
         kCorrupt},
        {"v2 attribute image missing",
         MetadataFileRaw(bom, 2,
                         TreeImageBytes({"\x01"
                                         "a"})),
         kCorrupt},
        {"v2 attribute image cut",
         MetadataFileRaw(bom, 2,
                         TreeImageBytes({"\x01"
                                         "a" +
                                         attr_ok.substr(0, attr_ok.size() - 1)})),
         kCorrupt},
        {"v2 attribute without NUL",
         MetadataFileRaw(bom, 2,
                         TreeImageBytes({"\x01"
                                         "a" +
                                         TreeImageBytes({"kv"})})),
         kCorrupt},
        {"v2 empty attribute entry",
         MetadataFileRaw(bom, 2,
                         TreeImageBytes({"\x01"
                                         "a" +
                                         TreeImageBytes({"", "k\0"})})),
         kCorrupt},
        {"v2 child image cut",
         MetadataFileRaw(bom, 2,
                         TreeImageBytes({"\x03"
                                         "a" +
                                         attr_ok + StoredBytes(1, 4) + StoredBytes(9, 4)})),
         kCorrupt},
        {"v2 corrupt grandchild",
         MetadataFileRaw(bom, 2,
                         TreeImageBytes({"\x02"
                                         "a" +
                                         TreeImageBytes({"\x02"
                                                         "b" +
                                                         TreeImageBytes({"\x04"})})})),
         kCorrupt},
        {"1025 levels", Nested(kMetadataMaxDepth + 1), kCorrupt},
        {"5000 levels", Nested(5000), kCorrupt},
    };
    for (const auto &c : cases) {
        Loaded md(c.bytes);
        EXPECT_RC(c.rc, md.rc()) << c.what;
        // A refused load must not leave part of a tree behind: the root still opens, but it has no
        // children.
        if (md.meta() != nullptr) {
            const NameList *names = nullptr;
            const KMDataNode *root = nullptr;
            ASSERT_RC(0, KMetadataOpenNodeRead(md.meta(), &root, nullptr));
            ASSERT_RC(0, KMDataNodeListChildren(root, &names));
            // Starts at 1, so that the 0 expected below must have been written by NameListCount.
            uint32_t count = 1;
            NameListCount(names, &count);
            EXPECT_EQ(count, 0u) << c.what << ": a failed load leaves no nodes";
            NameListRelease(names);
            KMDataNodeRelease(root);
        }
    }
}

TEST(MetadataLayout, DeepestAcceptedNesting) {
    // Exactly at the limit, the counterpart of the case one level deeper that must be refused.
    Loaded md(Nested(kMetadataMaxDepth));
    ASSERT_RC(0, md.rc());
    std::string path = "z";
    // Names every level, so the lookup has to walk the entire chain down to the innermost node,
    // whose value is empty.
    for (unsigned i = 1; i < kMetadataMaxDepth; ++i) path += "/z";
    EXPECT_EQ(md.Value(path.c_str()), "");
}

// ---- paths and references

class MetadataNodes : public ::testing::Test {
protected:
    MetadataNodes()
        : md_(MetadataFile(2, {{"a", "A", {}, {{"b", "B", {}, {{"c", "C", {}, {}}}}}},
                               {"x", "X", {}, {}},
                               {".seq",
                                "",
                                {},
                                {{"spot", StoredBytes(0x01020304, 4), {}, {}},
                                 {"big", std::string(12, '\x01'), {}, {}}}}})) {}
    Loaded md_;
};

TEST_F(MetadataNodes, PathForms) {
    ASSERT_RC(0, md_.rc());
    // Empty steps and "." are skipped, a trailing slash changes nothing, and ".." goes up one
    // level before the path continues.
    EXPECT_EQ(md_.Value("a//b/./c"), "C");
    EXPECT_EQ(md_.Value("a/b/c/"), "C");
    EXPECT_EQ(md_.Value("a/b/../b/c"), "C");
    const KMDataNode *c = nullptr;
    ASSERT_RC(0, KMetadataOpenNodeRead(md_.meta(), &c, "a/b/c"));
    const KMDataNode *n = nullptr;
    // A leading slash starts at the root even though the call is made on "c", which has no child
    // "x".
    EXPECT_RC(0, KMDataNodeOpenNodeRead(c, &n, "/x"));
    EXPECT_EQ(std::string(static_cast<const char *>(n->value), n->vsize), "X");
    KMDataNodeRelease(n);
    EXPECT_RC(0, KMDataNodeOpenNodeRead(c, &n, ".."));
    EXPECT_EQ(std::string(n->name), "b");
    KMDataNodeRelease(n);
    EXPECT_RC(0, KMDataNodeOpenNodeRead(c, &n, nullptr));
    // A null path gives the node itself, with a reference of its own that has to be released.
    EXPECT_EQ(n, c);
    KMDataNodeRelease(n);
    // From "c" three steps up lead to b, a and the root. The fourth would leave the tree, which is
    // an invalid path and not one that was not found.
    EXPECT_RC(RC(rcDB, rcMetadata, rcSelecting, rcPath, rcInvalid),
              KMDataNodeOpenNodeRead(c, &n, "../../../.."));
    EXPECT_EQ(n, nullptr);
    EXPECT_RC(RC(rcDB, rcMetadata, rcSelecting, rcPath, rcNotFound),
              KMDataNodeOpenNodeRead(c, &n, "d"));
    // Longer than the path buffer, so it is refused for its length before any lookup.
    std::string huge(5000, 'a');
    EXPECT_RC(RC(rcDB, rcNode, rcOpening, rcPath, rcExcessive),
              KMDataNodeOpenNodeRead(c, &n, "%s", huge.c_str()));
    // The name is an argument, never the format.
    EXPECT_RC(RC(rcDB, rcMetadata, rcSelecting, rcPath, rcNotFound),
              KMetadataOpenNodeRead(md_.meta(), &n, "%s", "a/%s"));
    KMDataNodeRelease(c);

    EXPECT_RC(RC(rcDB, rcMetadata, rcOpening, rcParam, rcNull),
              KMetadataOpenNodeRead(md_.meta(), nullptr, "a"));
    // Made non-null so that the check below shows the reset on a null self.
    n = c;
    EXPECT_RC(RC(rcDB, rcMetadata, rcOpening, rcSelf, rcNull),
              KMetadataOpenNodeRead(nullptr, &n, "a"));
    EXPECT_EQ(n, nullptr);
    EXPECT_RC(RC(rcDB, rcNode, rcOpening, rcSelf, rcNull),
              KMDataNodeOpenNodeRead(nullptr, &n, "a"));
    EXPECT_RC(RC(rcDB, rcNode, rcOpening, rcParam, rcNull),
              KMDataNodeOpenNodeRead(c, nullptr, "a"));
}

TEST_F(MetadataNodes, OpenNodesKeepTheMetadata) {
    ASSERT_RC(0, md_.rc());
    KMetadata *meta = const_cast<KMetadata *>(md_.meta());
    const KMDataNode *n1 = nullptr, *n2 = nullptr;
    ASSERT_RC(0, KMetadataOpenNodeRead(meta, &n1, "a"));
    ASSERT_RC(0, KMetadataOpenNodeRead(meta, &n2, "a"));
    // Opening does not create a new object: both calls return the tree's own node, with its count
    // raised.
    EXPECT_EQ(n1, n2);
    EXPECT_EQ(meta->refcount.load(), 2);  // the owner and one for the open node
    // The metadata is counted once for the node, however many times that node is open; the second
    // open raises only the node's count.
    EXPECT_EQ(n1->refcount.load(), 2);
    KMDataNodeRelease(n1);
    KMDataNodeRelease(n2);
    EXPECT_EQ(meta->refcount.load(), 1);
    // Reading n1 after its last release is valid here because the node belongs to the tree, and
    // md_ still holds that.
    EXPECT_EQ(n1->refcount.load(), 0);
    bool reversed = true;
    EXPECT_RC(0, KMDataNodeByteOrder(n1, &reversed));
    // The loader accepts only files in this machine's byte order, so a loaded metadata is not
    // reversed.
    EXPECT_FALSE(reversed);
    EXPECT_RC(0, KMetadataByteOrder(meta, &reversed));
    EXPECT_RC(RC(rcDB, rcMetadata, rcAccessing, rcSelf, rcNull),
              KMetadataByteOrder(nullptr, &reversed));
}

TEST(MetadataRefs, NodeOutlivesTheOwnersRelease) {
    // On the heap so that the owner's reference can be dropped in the middle of the test.
    auto *md = new Loaded(MetadataFile(2, {{"a", "A", {}, {}}}));
    const KMDataNode *a = nullptr;
    ASSERT_RC(0, KMetadataOpenNodeRead(md->meta(), &a, "a"));
    const NameList *names = nullptr;
    ASSERT_RC(0, KMDataNodeListAttr(a, &names));
    delete md;  // the owner's release; the node and the list keep it alive
    EXPECT_EQ(std::string(static_cast<const char *>(a->value), a->vsize), "A");
    EXPECT_RC(0, KMDataNodeRelease(a));
    EXPECT_RC(0, NameListRelease(names));  // the last reference: freed (leak-checked)
}

TEST_F(MetadataNodes, ReadSequence) {
    ASSERT_RC(0, md_.rc());
    int64_t v = -1;
    EXPECT_RC(0, KMetadataReadSequence(md_.meta(), "spot", &v));
    // The four stored bytes come back as the same number, widened to 64 bits.
    EXPECT_EQ(v, 0x01020304);
    EXPECT_RC(0, KMetadataReadSequence(md_.meta(), "big", &v));
    // A 12-byte value is accepted, and the result holds eight bytes of 0x01. A strict integer
    // reader would refuse this length as too long.
    EXPECT_EQ(v, 0x0101010101010101);
    EXPECT_RC(RC(rcDB, rcMetadata, rcSelecting, rcPath, rcNotFound),
              KMetadataReadSequence(md_.meta(), "none", &v));
    // The failed lookup has replaced the earlier result with 0.
    EXPECT_EQ(v, 0);
    // An empty name is invalid while a null one is null: two different codes for the caller.
    EXPECT_RC(RC(rcDB, rcMetadata, rcAccessing, rcString, rcInvalid),
              KMetadataReadSequence(md_.meta(), "", &v));
    EXPECT_RC(RC(rcDB, rcMetadata, rcAccessing, rcString, rcNull),
              KMetadataReadSequence(md_.meta(), nullptr, &v));
    EXPECT_RC(RC(rcDB, rcMetadata, rcAccessing, rcParam, rcNull),
              KMetadataReadSequence(md_.meta(), "spot", nullptr));
    EXPECT_RC(RC(rcDB, rcMetadata, rcAccessing, rcSelf, rcNull),
              KMetadataReadSequence(nullptr, "spot", &v));
}

// ---- value readers

// A node of the given value, for the reader tables.
class ValueNode {
public:
    // Wraps the value in a complete file and loads it, so the readers work on a node made by the
    // loader and not on one filled in by hand.
    explicit ValueNode(const std::string &value) : md_(MetadataFile(2, {{"v", value, {}, {}}})) {
        EXPECT_RC(0, KMetadataOpenNodeRead(md_.meta(), &node_, "v"));
    }
    // Releases the node in the body, before the member md_ is destroyed and drops the metadata.
    ~ValueNode() { KMDataNodeRelease(node_); }
    const KMDataNode *node() const { return node_; }

private:
    Loaded md_;
    const KMDataNode *node_ = nullptr;
};

// Written out again and not shared with the reader's source, so a change of the codes there makes
// these tests fail.
constexpr RC kShort = RC(rcDB, rcMetadata, rcReading, rcTransfer, rcIncomplete);
constexpr RC kLong = RC(rcDB, rcMetadata, rcReading, rcNode, rcIncorrect);

TEST(MetadataValues, SizedReadersBySize) {
    // Which sizes each reader takes; 0xFF..., so that widening shows its sign.
    struct Reader {
        const char *name;
        unsigned widest;
        // 6 means 1 or 2 bytes, 0x16 adds 4 and 0x116 adds 8.
        unsigned takes;  // bit n: n bytes accepted
        // Brings readers of all output types to one signature. Signed results pass through int64_t
        // first, so a negative value fills the upper bits and can be compared as 64 bits.
        RC (*read)(const KMDataNode *, uint64_t *);
    };
    const Reader readers[] = {
        {"B8", 1, 1u << 1,
         [](const KMDataNode *n, uint64_t *v) {
             uint8_t b = 0;
             RC rc = KMDataNodeReadB8(n, &b);
             *v = b;
             return rc;
         }},
        {"B16", 2, 1u << 2,
         [](const KMDataNode *n, uint64_t *v) {
             uint16_t b = 0;
             RC rc = KMDataNodeReadB16(n, &b);
             *v = b;
             return rc;
         }},
        {"B32", 4, 1u << 4,
         [](const KMDataNode *n, uint64_t *v) {
             uint32_t b = 0;
             RC rc = KMDataNodeReadB32(n, &b);
             *v = b;
             return rc;
         }},
        {"B64", 8, 1u << 8,
         [](const KMDataNode *n, uint64_t *v) { return KMDataNodeReadB64(n, v); }},
        {"AsI16", 2, 6,
         [](const KMDataNode *n, uint64_t *v) {
             int16_t i = 0;
             RC rc = KMDataNodeReadAsI16(n, &i);
             *v = static_cast<uint64_t>(int64_t(i));
             return rc;
         }},
        {"AsU16", 2, 6,
         [](const KMDataNode *n, uint64_t *v) {
             uint16_t i = 0;
             RC rc = KMDataNodeReadAsU16(n, &i);
             *v = i;
             return rc;
         }},
        {"AsI32", 4, 0x16,
         [](const KMDataNode *n, uint64_t *v) {
             int32_t i = 0;
             RC rc = KMDataNodeReadAsI32(n, &i);
             *v = static_cast<uint64_t>(int64_t(i));
             return rc;
         }},
        {"AsU32", 4, 0x16,
         [](const KMDataNode *n, uint64_t *v) {
             uint32_t i = 0;
             RC rc = KMDataNodeReadAsU32(n, &i);
             *v = i;
             return rc;
         }},
        {"AsI64", 8, 0x116,
         [](const KMDataNode *n, uint64_t *v) {
             int64_t i = 0;
             RC rc = KMDataNodeReadAsI64(n, &i);
             *v = static_cast<uint64_t>(i);
             return rc;
         }},
        {"AsU64", 8, 0x116,
         [](const KMDataNode *n, uint64_t *v) { return KMDataNodeReadAsU64(n, v); }},
    };
    // Runs from the empty value to one byte more than the widest reader takes, so every reader
    // meets both kinds of refusal or, for the narrow ones, several lengths that are too long.
    for (unsigned size = 0; size <= 9; ++size) {
        // Bytes 0x81 then 0x02...: the top byte negative at every width.
        std::string value;
        // Size 4 gives the bytes 02 03 04 81, the number 0x81040302 on a little-endian machine.
        // All bytes differ, so a wrong order would show, and the highest one has its sign bit set.
        for (unsigned i = 0; i < size; ++i)
            value.push_back(static_cast<char>(i + 1 == size ? 0x81 : i + 2));
        // Puts the highest byte first on big-endian machines, so the number expected is the same
        // on both kinds.
        if (std::endian::native == std::endian::big) std::reverse(value.begin(), value.end());
        ValueNode vn(value);
        for (const auto &r : readers) {
            // The two readers that get this variable directly, B64 and AsU64, must clear it when
            // they refuse.
            uint64_t got = 7;
            RC rc = r.read(vn.node(), &got);
            if (r.takes & (1u << size)) {
                EXPECT_RC(0, rc) << r.name << " " << size;
                uint64_t raw = 0;
                // Rebuilds the expected number arithmetically from the highest byte down, without
                // using the loading code under test.
                for (unsigned i = size; i-- > 0;) raw = (raw << 8) | (i + 1 == size ? 0x81 : i + 2);
                // The third character of the name tells the signed readers apart: 'I' in "AsI16",
                // 'U' in "AsU16", a digit in "B16" and the terminating NUL in "B8".
                bool sign = r.name[2] == 'I';
                uint64_t want = raw;
                // Fills everything above the stored bytes with ones: size 2 turns 0x8102 into
                // 0xFFFFFFFFFFFF8102. At size 8 there is nothing to fill, and a shift by 64 would
                // be undefined.
                if (sign && size < 8) want = raw | (~UINT64_C(0) << (8 * size));
                EXPECT_EQ(got, want) << r.name << " " << size;
            } else {
                // Three bytes are short for AsI32 although two are accepted: any unsupported
                // length up to the widest counts as incomplete.
                EXPECT_RC(rc, size > r.widest ? kLong : kShort) << r.name << " " << size;
                EXPECT_EQ(got, 0u) << r.name << " " << size;
            }
        }
    }
    ValueNode one("\xFF");
    uint32_t u = 0;
    int32_t i = 0;
    EXPECT_RC(0, KMDataNodeReadAsU32(one.node(), &u));
    EXPECT_EQ(u, 255u);
    EXPECT_RC(0, KMDataNodeReadAsI32(one.node(), &i));
    EXPECT_EQ(i, -1);
    uint8_t b16[16];
    EXPECT_RC(0, KMDataNodeReadB128(ValueNode(std::string(16, 'q')).node(), b16));
    EXPECT_EQ(std::string(reinterpret_cast<char *>(b16), 16), std::string(16, 'q'));
    // The object is a temporary that lives until the end of the statement, so its node is valid
    // during the call.
    EXPECT_RC(kLong, KMDataNodeReadB128(ValueNode(std::string(17, 'q')).node(), b16));
    EXPECT_RC(kShort, KMDataNodeReadB128(ValueNode(std::string(15, 'q')).node(), b16));
    EXPECT_RC(RC(rcDB, rcNode, rcReading, rcSelf, rcNull), KMDataNodeReadB128(nullptr, b16));
    EXPECT_RC(RC(rcDB, rcNode, rcReading, rcBuffer, rcNull),
              KMDataNodeReadAsU32(one.node(), nullptr));
}

TEST(MetadataValues, Floats) {
    double d = 0;
    std::string eight(8, 0), four(4, 0);
    // 3.25 and -0.5 are exact in binary, so the comparisons need no tolerance, even after widening
    // from float.
    double pi = 3.25;
    float half = -0.5f;
    std::memcpy(eight.data(), &pi, 8);
    std::memcpy(four.data(), &half, 4);
    EXPECT_RC(0, KMDataNodeReadAsF64(ValueNode(eight).node(), &d));
    EXPECT_EQ(d, 3.25);
    EXPECT_RC(0, KMDataNodeReadAsF64(ValueNode(four).node(), &d));
    EXPECT_EQ(d, -0.5);
    // Lengths other than 4 that stay below 8. Each must also clear d, which the reads above have
    // set.
    for (size_t size : {0, 2, 5, 7}) {
        EXPECT_RC(kShort, KMDataNodeReadAsF64(ValueNode(std::string(size, '\1')).node(), &d))
            << size;
        EXPECT_EQ(d, 0.0);
    }
    EXPECT_RC(kLong, KMDataNodeReadAsF64(ValueNode(std::string(9, '\1')).node(), &d));
}

TEST(MetadataValues, ReadAndAddr) {
    ValueNode vn("0123456789");
    char buf[16];
    uint32_t num = 9, rem = 9;
    EXPECT_RC(0, KMDataNodeRead(vn.node(), 3, buf, 4, &num, &rem));
    EXPECT_EQ(std::string(buf, num), "3456");
    EXPECT_EQ(rem, 3u);
    // An offset past the end reads nothing and leaves nothing, but succeeds.
    EXPECT_RC(0, KMDataNodeRead(vn.node(), 50, buf, 4, &num, &rem));
    EXPECT_EQ(num, 0u);
    EXPECT_EQ(rem, 0u);
    EXPECT_RC(0, KMDataNodeRead(vn.node(), 0, buf, sizeof buf, &num, nullptr));
    EXPECT_EQ(num, 10u);
    rem = 9;
    EXPECT_RC(RC(rcDB, rcNode, rcReading, rcParam, rcNull),
              KMDataNodeRead(vn.node(), 0, buf, 4, nullptr, &rem));
    // The remaining count is cleared even though the call is refused for its missing num_read.
    EXPECT_EQ(rem, 0u);
    EXPECT_RC(RC(rcDB, rcNode, rcReading, rcBuffer, rcNull),
              KMDataNodeRead(vn.node(), 0, nullptr, 4, &num, &rem));
    // A null buffer is fine when no bytes are asked for; this is how a caller learns the size
    // before allocating.
    EXPECT_RC(0, KMDataNodeRead(vn.node(), 0, nullptr, 0, &num, &rem));
    EXPECT_EQ(rem, 10u);
    EXPECT_RC(RC(rcDB, rcNode, rcReading, rcSelf, rcNull),
              KMDataNodeRead(nullptr, 0, buf, 4, &num, &rem));

    const void *addr = buf;
    uint32_t size = 5;
    EXPECT_RC(RC(rcDB, rcMetadata, rcReading, rcParam, rcNull),
              KMDataNodeAddr(vn.node(), nullptr, &size));
    EXPECT_EQ(size, 0u);
    EXPECT_RC(RC(rcDB, rcMetadata, rcReading, rcSelf, rcNull),
              KMDataNodeAddr(nullptr, &addr, &size));
    EXPECT_EQ(addr, nullptr);
    EXPECT_RC(0, KMDataNodeAddr(ValueNode("").node(), &addr, &size));
    // An empty value gives a null address together with size 0, so callers must go by the size
    // before using the pointer.
    EXPECT_EQ(addr, nullptr);
    EXPECT_EQ(size, 0u);
}

TEST(MetadataValues, CString) {
    ValueNode vn("abcde");
    char buf[8];
    uint32_t size = 0;
    // 6 is the smallest buffer that works: five characters and the NUL.
    EXPECT_RC(0, KMDataNodeReadCString(vn.node(), buf, 6, &size));
    EXPECT_STREQ(buf, "abcde");
    EXPECT_EQ(size, 5u);
    // Whatever the shortage, size must report the full length of 5. With bsize 0 the buffer is
    // null, which is allowed as nothing is written.
    for (uint32_t bsize : {5u, 1u, 0u}) {
        size = 0;
        EXPECT_RC(RC(rcDB, rcMetadata, rcReading, rcBuffer, rcInsufficient),
                  KMDataNodeReadCString(vn.node(), bsize ? buf : nullptr, bsize, &size))
            << bsize;
        EXPECT_EQ(size, 5u) << bsize;
    }
    // An empty text still needs one byte for its NUL.
    EXPECT_RC(0, KMDataNodeReadCString(ValueNode("").node(), buf, 1, &size));
    EXPECT_STREQ(buf, "");
    EXPECT_RC(RC(rcDB, rcNode, rcReading, rcParam, rcNull),
              KMDataNodeReadCString(vn.node(), buf, sizeof buf, nullptr));
    EXPECT_RC(RC(rcDB, rcNode, rcReading, rcBuffer, rcNull),
              KMDataNodeReadCString(vn.node(), nullptr, 8, &size));
    EXPECT_RC(RC(rcDB, rcNode, rcReading, rcSelf, rcNull),
              KMDataNodeReadCString(nullptr, buf, 8, &size));
}

// ---- attributes

class AttrNode : public ::testing::Test {
protected:
    AttrNode() : md_(MetadataFile(2, {{"n", "", attrs(), {}}})) {
        EXPECT_RC(0, KMetadataOpenNodeRead(md_.meta(), &node_, "n"));
    }
    ~AttrNode() override { KMDataNodeRelease(node_); }
    // Static, so it can be called while md_ is still being initialised. "max" and "long" lie on
    // either side of the text limit, with 255 and 256 characters.
    static std::vector<std::pair<std::string, std::string>> attrs() {
        return {{"text", "value"}, {"long", std::string(256, '1')}, {"max", std::string(255, '0')}};
    }
    Loaded md_;
    const KMDataNode *node_ = nullptr;
};

TEST_F(AttrNode, ReadAttrArguments) {
    char buf[8] = "xxxxxxx";
    uint32_t size = 9;
    EXPECT_RC(0, KMDataNodeReadAttr(node_, "text", buf, 6, &size));
    EXPECT_STREQ(buf, "value");
    // One byte less than the call above: no room for the NUL, and size tells the length that was
    // needed.
    EXPECT_RC(RC(rcDB, rcMetadata, rcReading, rcBuffer, rcInsufficient),
              KMDataNodeReadAttr(node_, "text", buf, 5, &size));
    EXPECT_EQ(size, 5u);
    EXPECT_RC(RC(rcDB, rcMetadata, rcReading, rcAttr, rcNotFound),
              KMDataNodeReadAttr(node_, "none", buf, 5, &size));
    EXPECT_EQ(size, 0u);
    // A missing attribute empties the buffer, which still held "value" from the first read.
    EXPECT_STREQ(buf, "");
    EXPECT_RC(RC(rcDB, rcMetadata, rcReading, rcParam, rcNull),
              KMDataNodeReadAttr(node_, "text", buf, 5, nullptr));
    EXPECT_RC(RC(rcDB, rcMetadata, rcReading, rcSelf, rcNull),
              KMDataNodeReadAttr(nullptr, "text", buf, 5, &size));
    EXPECT_RC(RC(rcDB, rcMetadata, rcReading, rcString, rcNull),
              KMDataNodeReadAttr(node_, nullptr, buf, 5, &size));
    EXPECT_RC(RC(rcDB, rcMetadata, rcReading, rcString, rcEmpty),
              KMDataNodeReadAttr(node_, "", buf, 5, &size));
    EXPECT_RC(RC(rcDB, rcMetadata, rcReading, rcBuffer, rcNull),
              KMDataNodeReadAttr(node_, "text", nullptr, 5, &size));
}

TEST_F(AttrNode, NumbersFromTextOfTheLimit) {
    int64_t v = 5;
    EXPECT_RC(0, KMDataNodeReadAttrAsI64(node_, "max", &v));  // 255 zeros: octal 0
    EXPECT_EQ(v, 0);
    v = 5;
    // 256 characters leave no room for the NUL in the reader's text buffer, so the result is a
    // buffer error and not a range error.
    EXPECT_RC(RC(rcDB, rcMetadata, rcReading, rcBuffer, rcInsufficient),
              KMDataNodeReadAttrAsI64(node_, "long", &v));
    EXPECT_EQ(v, 0);
    EXPECT_RC(RC(rcDB, rcMetadata, rcReading, rcAttr, rcNotFound),
              KMDataNodeReadAttrAsI64(node_, "none", &v));
    EXPECT_RC(RC(rcDB, rcMetadata, rcReading, rcParam, rcNull),
              KMDataNodeReadAttrAsI64(node_, "max", nullptr));
    EXPECT_RC(RC(rcDB, rcMetadata, rcReading, rcSelf, rcNull),
              KMDataNodeReadAttrAsI64(nullptr, "max", &v));
    EXPECT_RC(RC(rcDB, rcMetadata, rcReading, rcString, rcEmpty),
              KMDataNodeReadAttrAsI64(node_, "", &v));
    double d = 1;
    // Text that is no number is reported as incorrect, and d goes from 1 to 0.
    EXPECT_RC(kLong, KMDataNodeReadAttrAsF64(node_, "text", &d));
    EXPECT_EQ(d, 0.0);
}

struct IntCase {
    const char *text;
    // Expected value or RC per form: i16, u16, i32, u32, i64, u64.
    int64_t value[6];
    // Where a code is nonzero the matching value is 0, since the readers clear their output before
    // parsing.
    RC rc[6];
};

constexpr RC kBadText = RC(rcDB, rcMetadata, rcReading, rcNode, rcIncorrect);
constexpr RC kRange = RC(rcDB, rcMetadata, rcReading, rcRange, rcExcessive);

TEST(MetadataAttrNumbers, IntegerForms) {
    const int64_t m1 = -1;
    // The rows around 32768, 65536 and 2^31 lie on the limits of the narrow types: 32768 fails
    // only as int16_t, while -32768 still fits it and fails in the unsigned forms below 64 bits.
    // "08" and "12abc" stop at a character that is no digit of their base, "12 " at a trailing
    // blank. Blank or empty text and a bare "0x" have no digits and read as 0.
    const IntCase cases[] = {
        {"", {0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}},
        {"   ", {0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}},
        {" -5", {-5, 0, -5, 0, -5, -5}, {0, kRange, 0, kRange, 0, 0}},
        {"+12", {12, 12, 12, 12, 12, 12}, {0, 0, 0, 0, 0, 0}},
        {"0x7FFF", {32767, 32767, 32767, 32767, 32767, 32767}, {0, 0, 0, 0, 0, 0}},
        {"0X7fff", {32767, 32767, 32767, 32767, 32767, 32767}, {0, 0, 0, 0, 0, 0}},
        {"32768", {0, 32768, 32768, 32768, 32768, 32768}, {kRange, 0, 0, 0, 0, 0}},
        {"-32768", {-32768, 0, -32768, 0, -32768, -32768}, {0, kRange, 0, kRange, 0, 0}},
        {"65536", {0, 0, 65536, 65536, 65536, 65536}, {kRange, kRange, 0, 0, 0, 0}},
        {"017", {15, 15, 15, 15, 15, 15}, {0, 0, 0, 0, 0, 0}},
        {"08", {0, 0, 0, 0, 0, 0}, {kBadText, kBadText, kBadText, kBadText, kBadText, kBadText}},
        {"12abc", {0, 0, 0, 0, 0, 0}, {kBadText, kBadText, kBadText, kBadText, kBadText, kBadText}},
        {"12 ", {0, 0, 0, 0, 0, 0}, {kBadText, kBadText, kBadText, kBadText, kBadText, kBadText}},
        {"0x", {0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}},
        {"-1", {-1, 0, -1, 0, -1, m1}, {0, kRange, 0, kRange, 0, 0}},
        {"4294967295",
         {0, 0, 0, 4294967295, 4294967295, 4294967295},
         {kRange, kRange, kRange, 0, 0, 0}},
        {"-2147483648",
         {0, 0, INT32_MIN, 0, INT32_MIN, INT32_MIN},
         {kRange, kRange, 0, kRange, 0, 0}},
        // Signed forms read the 64 bits as signed, unsigned forms as unsigned.
        {"0xffffffffffffffff", {-1, 0, -1, 0, m1, m1}, {0, kRange, 0, kRange, 0, 0}},
        {"0x8000000000000000",
         {0, 0, 0, 0, INT64_MIN, INT64_MIN},
         {kRange, kRange, kRange, kRange, 0, 0}},
        // Accumulation wraps silently at 64 bits: 2^64 + 1 reads as 1.
        {"18446744073709551617", {1, 1, 1, 1, 1, 1}, {0, 0, 0, 0, 0, 0}},
    };
    for (const auto &c : cases) {
        Loaded md(MetadataFile(2, {{"n", "", {{"a", c.text}}, {}}}));
        const KMDataNode *n = nullptr;
        ASSERT_RC(0, KMetadataOpenNodeRead(md.meta(), &n, "n"));
        // No row expects 9, so a reader that leaves its output untouched is caught.
        int16_t i16 = 9;
        uint16_t u16 = 9;
        int32_t i32 = 9;
        uint32_t u32 = 9;
        int64_t i64 = 9;
        uint64_t u64 = 9;
        RC got[6] = {KMDataNodeReadAttrAsI16(n, "a", &i16), KMDataNodeReadAttrAsU16(n, "a", &u16),
                     KMDataNodeReadAttrAsI32(n, "a", &i32), KMDataNodeReadAttrAsU32(n, "a", &u32),
                     KMDataNodeReadAttrAsI64(n, "a", &i64), KMDataNodeReadAttrAsU64(n, "a", &u64)};
        // The unsigned 64-bit result is compared as signed, which is why the table writes 2^64 - 1
        // as -1 in the last column.
        int64_t vals[6] = {i16, u16, i32, u32, i64, static_cast<int64_t>(u64)};
        for (int k = 0; k < 6; ++k) {
            EXPECT_RC(got[k], c.rc[k]) << "'" << c.text << "' form " << k;
            EXPECT_EQ(vals[k], c.value[k]) << "'" << c.text << "' form " << k;
        }
        KMDataNodeRelease(n);
    }
}

TEST(MetadataAttrNumbers, FloatText) {
    struct {
        const char *text;
        double value;
        RC rc;
    } cases[] = {{"1.5", 1.5, 0},      {" -2e3", -2000, 0},   {"", 0, 0},          {"0x10", 16, 0},
                 {"1,5", 0, kBadText}, {"1.5 ", 0, kBadText}, {"abc", 0, kBadText}};
    for (const auto &c : cases) {
        Loaded md(MetadataFile(2, {{"n", "", {{"f", c.text}}, {}}}));
        const KMDataNode *n = nullptr;
        ASSERT_RC(0, KMetadataOpenNodeRead(md.meta(), &n, "n"));
        double d = 9;
        EXPECT_RC(c.rc, KMDataNodeReadAttrAsF64(n, "f", &d)) << c.text;
        // Checked for refused text as well: "1,5" must give 0, not the 1 parsed before the comma.
        EXPECT_EQ(d, c.value) << c.text;
        KMDataNodeRelease(n);
    }
}

}  // namespace
