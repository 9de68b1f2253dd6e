#include "db/metadata.h"

#include <gtest/gtest.h>

#include "db/db_test_util.h"
#include "testsupport/stored_bytes.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "db/metadata_tree.h"
#include "runtime/name_list.h"
#include "testing/metadata_writer.h"

using zav_testing::MetadataFile;
using zav_testing::MetadataFileRaw;
using zav_testing::MetaNode;
using zav_testing::TreeImageBytes;

namespace {

constexpr RC kCorrupt = RC(rcDB, rcMetadata, rcConstructing, rcData, rcCorrupt);

// A metadata loaded from bytes, without a file or an owner.
class Loaded {
public:
    explicit Loaded(const std::string &bytes) {
        rc_ = KMetadataMakeRecord(&meta_, "test");
        if (rc_ == 0) rc_ = KMetadataLoad(meta_, bytes.data(), bytes.size());
    }
    ~Loaded() {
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
        if (rc == 0 && size != 0) value->assign(static_cast<const char *>(addr), size);
        KMDataNodeRelease(node);
        return rc;
    }
    std::string Value(const char *path) const {
        std::string v;
        EXPECT_RC(Value(path, &v), 0) << path;
        return v;
    }

private:
    KMetadata *meta_ = nullptr;
    RC rc_ = 0;
};

std::vector<std::string> List(const KMDataNode *node, bool attrs) {
    const NameList *names = nullptr;
    RC rc = attrs ? KMDataNodeListAttr(node, &names) : KMDataNodeListChildren(node, &names);
    EXPECT_RC(rc, 0);
    std::vector<std::string> out;
    uint32_t count = 0;
    EXPECT_RC(NameListCount(names, &count), 0);
    for (uint32_t i = 0; i < count; ++i) {
        const char *name = nullptr;
        EXPECT_RC(NameListGet(names, i, &name), 0);
        out.push_back(name);
    }
    const char *name = nullptr;
    EXPECT_RC(NameListGet(names, count, &name), RC(rcDB, rcNamelist, rcAccessing, rcParam, rcInvalid));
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
    file += std::string("\x07" "ab", 3);
    //   Attribute image: N = 1, D = 3, offset 0, entry "k", NUL, "v".
    file += StoredBytes(1, 4) + StoredBytes(3, 4) + std::string("\x00" "k\x00v", 4);
    //   Child image: N = 1, D = 3, offset 0, entry: bits 0 (1-byte name) "c", value "x".
    file += StoredBytes(1, 4) + StoredBytes(3, 4) + std::string("\x00" "\x00" "cx", 4);
    //   The rest is the node's value.
    file += "VAL";
    ASSERT_EQ(file.size(), 8u + 9u + 30u);

    Loaded md(file);
    ASSERT_RC(md.rc(), 0);
    uint32_t version = 0;
    EXPECT_RC(KMetadataVersion(md.meta(), &version), 0);
    EXPECT_EQ(version, 2u);
    EXPECT_EQ(md.Value("ab"), "VAL");
    EXPECT_EQ(md.Value("ab/c"), "x");

    const KMDataNode *node = nullptr;
    ASSERT_RC(KMetadataOpenNodeRead(md.meta(), &node, "ab"), 0);
    char text[8];
    uint32_t size = 0;
    EXPECT_RC(KMDataNodeReadAttr(node, "k", text, sizeof text, &size), 0);
    EXPECT_STREQ(text, "v");
    EXPECT_EQ(size, 1u);
    KMDataNodeRelease(node);
}

TEST(MetadataLayout, Version1Entries) {
    Loaded md(MetadataFile(1, {{"schema", "text of it", {}, {}}, {"empty", "", {}, {}},
                               {"x", std::string("\x00\x01", 2), {}, {}}}));
    ASSERT_RC(md.rc(), 0);
    uint32_t version = 0;
    KMetadataVersion(md.meta(), &version);
    EXPECT_EQ(version, 1u);
    EXPECT_EQ(md.Value("schema"), "text of it");
    EXPECT_EQ(md.Value("empty"), "");
    EXPECT_EQ(md.Value("x"), std::string("\x00\x01", 2));
    // A version 1 value holding a NUL after the name is value, not name.
    const KMDataNode *root = nullptr;
    ASSERT_RC(KMetadataOpenNodeRead(md.meta(), &root, nullptr), 0);
    EXPECT_EQ(List(root, false), (std::vector<std::string>{"empty", "schema", "x"}));
    KMDataNodeRelease(root);
}

TEST(MetadataLayout, Version2AttributesChildrenAndNameLengths) {
    std::string name64(64, 'n');
    MetaNode leaf{"l", "leaf value", {{"a", "1"}, {"b", ""}}, {}};
    MetaNode mid{name64, "", {}, {leaf, {"m", "", {}, {}}}};
    MetaNode top{"t", "top", {{"zz", "last"}, {"aa", "first"}}, {mid}};
    Loaded md(MetadataFile(2, {top, {"u", "", {}, {}}}));
    ASSERT_RC(md.rc(), 0);
    EXPECT_EQ(md.Value("t"), "top");
    EXPECT_EQ(md.Value(("t/" + name64 + "/l").c_str()), "leaf value");
    EXPECT_EQ(md.Value(("t/" + name64).c_str()), "");
    EXPECT_EQ(md.Value("u"), "");

    const KMDataNode *t = nullptr;
    ASSERT_RC(KMetadataOpenNodeRead(md.meta(), &t, "t"), 0);
    EXPECT_EQ(List(t, true), (std::vector<std::string>{"aa", "zz"}));
    EXPECT_EQ(List(t, false), (std::vector<std::string>{name64}));
    const KMDataNode *l = nullptr;
    ASSERT_RC(KMDataNodeOpenNodeRead(t, &l, "%s/l", name64.c_str()), 0);
    char text[8];
    uint32_t size = 99;
    EXPECT_RC(KMDataNodeReadAttr(l, "b", text, sizeof text, &size), 0);
    EXPECT_EQ(size, 0u);
    EXPECT_STREQ(text, "");
    EXPECT_EQ(List(l, false), std::vector<std::string>{});
    KMDataNodeRelease(l);
    KMDataNodeRelease(t);
}

TEST(MetadataLayout, DuplicateNamesAreAllKept) {
    MetaNode dup{"d", "", {{"k", "one"}, {"k", "two"}},
                 {{"c", "first", {}, {}}, {"c", "second", {}, {}}, {"e", "", {}, {}}}};
    Loaded md(MetadataFile(2, {dup}));
    ASSERT_RC(md.rc(), 0);
    const KMDataNode *d = nullptr;
    ASSERT_RC(KMetadataOpenNodeRead(md.meta(), &d, "d"), 0);
    EXPECT_EQ(List(d, false), (std::vector<std::string>{"c", "c", "e"}));
    EXPECT_EQ(List(d, true), (std::vector<std::string>{"k", "k"}));
    std::string v = md.Value("d/c");
    EXPECT_TRUE(v == "first" || v == "second") << v;
    char text[8];
    uint32_t size = 0;
    EXPECT_RC(KMDataNodeReadAttr(d, "k", text, sizeof text, &size), 0);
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
            ASSERT_RC(md.rc(), 0) << big << " v" << version;
            EXPECT_EQ(md.Value("n"), std::string(big, 'w'));
            EXPECT_EQ(md.Value("m"), "m");
            if (version == 2) {
                EXPECT_EQ(md.Value("n/k"), std::string(big, 'v'));
                EXPECT_EQ(md.Value("n/j"), "jj");
            }
        }
    }
}

TEST(MetadataLayout, EntryOfBitsZeroAndSizeTwo) {
    Loaded ok(MetadataFileRaw(0x05031988, 2, TreeImageBytes({std::string("\x00q", 2)})));
    ASSERT_RC(ok.rc(), 0);
    EXPECT_EQ(ok.Value("q"), "");
    Loaded bad(MetadataFileRaw(0x05031988, 2, TreeImageBytes({std::string("\x00", 1)})));
    EXPECT_RC(bad.rc(), kCorrupt);
}

// A chain of levels nodes, each the only child of the one before.
std::string Nested(unsigned levels) {
    std::string entry = std::string("\x00", 1) + "z";
    for (unsigned i = 1; i < levels; ++i) entry = std::string("\x02", 1) + "z" + TreeImageBytes({entry});
    return MetadataFileRaw(0x05031988, 2, TreeImageBytes({entry}));
}

struct CorruptCase {
    const char *what;
    std::string bytes;
    RC rc;
};

TEST(MetadataLayout, CorruptFilesAreRefused) {
    const RC header_corrupt = RC(rcDB, rcHeader, rcValidating, rcData, rcCorrupt);
    const uint32_t bom = 0x05031988;
    std::string attr_ok = TreeImageBytes({std::string("k\0v", 3)});
    std::vector<CorruptCase> cases = {
        {"empty file", "", header_corrupt},
        {"short header", StoredBytes(bom, 4) + "\x02", header_corrupt},
        {"other byte order", StoredBytes(0x88190305, 4) + StoredBytes(2, 4) + StoredBytes(0, 4),
         RC(rcDB, rcHeader, rcValidating, rcByteOrder, rcIncorrect)},
        {"bad word", StoredBytes(0x12345678, 4) + StoredBytes(2, 4) + StoredBytes(0, 4), header_corrupt},
        {"version 0", MetadataFileRaw(bom, 0, StoredBytes(0, 4)),
         RC(rcDB, rcHeader, rcValidating, rcHeader, rcBadVersion)},
        {"version 3", MetadataFileRaw(bom, 3, StoredBytes(0, 4)),
         RC(rcDB, rcHeader, rcValidating, rcHeader, rcBadVersion)},
        {"header only", MetadataFileRaw(bom, 2, ""), kCorrupt},
        {"image cut", MetadataFileRaw(bom, 2, TreeImageBytes({"\x04" "ab"}).substr(0, 11)), kCorrupt},
        {"v1 entry without NUL", MetadataFileRaw(bom, 1, TreeImageBytes({"name"})), kCorrupt},
        {"v1 empty entry", MetadataFileRaw(bom, 1, TreeImageBytes({"", "a"})), kCorrupt},
        {"v2 empty entry", MetadataFileRaw(bom, 2, TreeImageBytes({"", std::string("\x00q", 2)})),
         kCorrupt},
        {"v2 name past the entry", MetadataFileRaw(bom, 2, TreeImageBytes({"\x08" "ab"})), kCorrupt},
        {"v2 attribute image missing", MetadataFileRaw(bom, 2, TreeImageBytes({"\x01" "a"})),
         kCorrupt},
        {"v2 attribute image cut",
         MetadataFileRaw(bom, 2, TreeImageBytes({"\x01" "a" + attr_ok.substr(0, attr_ok.size() - 1)})),
         kCorrupt},
        {"v2 attribute without NUL",
         MetadataFileRaw(bom, 2, TreeImageBytes({"\x01" "a" + TreeImageBytes({"kv"})})), kCorrupt},
        {"v2 empty attribute entry",
         MetadataFileRaw(bom, 2, TreeImageBytes({"\x01" "a" + TreeImageBytes({"", "k\0"})})),
         kCorrupt},
        {"v2 child image cut",
         MetadataFileRaw(bom, 2, TreeImageBytes({"\x03" "a" + attr_ok + StoredBytes(1, 4) + StoredBytes(9, 4)})),
         kCorrupt},
        {"v2 corrupt grandchild",
         MetadataFileRaw(bom, 2,
                         TreeImageBytes({"\x02" "a" + TreeImageBytes({"\x02" "b" + TreeImageBytes({"\x04"})})})),
         kCorrupt},
        {"1025 levels", Nested(kMetadataMaxDepth + 1), kCorrupt},
        {"5000 levels", Nested(5000), kCorrupt},
    };
    for (const auto &c : cases) {
        Loaded md(c.bytes);
        EXPECT_RC(md.rc(), c.rc) << c.what;
        if (md.meta() != nullptr) {
            const NameList *names = nullptr;
            const KMDataNode *root = nullptr;
            ASSERT_RC(KMetadataOpenNodeRead(md.meta(), &root, nullptr), 0);
            ASSERT_RC(KMDataNodeListChildren(root, &names), 0);
            uint32_t count = 1;
            NameListCount(names, &count);
            EXPECT_EQ(count, 0u) << c.what << ": a failed load leaves no nodes";
            NameListRelease(names);
            KMDataNodeRelease(root);
        }
    }
}

TEST(MetadataLayout, DeepestAcceptedNesting) {
    Loaded md(Nested(kMetadataMaxDepth));
    ASSERT_RC(md.rc(), 0);
    std::string path = "z";
    for (unsigned i = 1; i < kMetadataMaxDepth; ++i) path += "/z";
    EXPECT_EQ(md.Value(path.c_str()), "");
}

// ---- paths and references

class MetadataNodes : public ::testing::Test {
protected:
    MetadataNodes()
        : md_(MetadataFile(2, {{"a", "A", {}, {{"b", "B", {}, {{"c", "C", {}, {}}}}}},
                               {"x", "X", {}, {}},
                               {".seq", "", {}, {{"spot", StoredBytes(0x01020304, 4), {}, {}},
                                                 {"big", std::string(12, '\x01'), {}, {}}}}})) {}
    Loaded md_;
};

TEST_F(MetadataNodes, PathForms) {
    ASSERT_RC(md_.rc(), 0);
    EXPECT_EQ(md_.Value("a//b/./c"), "C");
    EXPECT_EQ(md_.Value("a/b/c/"), "C");
    EXPECT_EQ(md_.Value("a/b/../b/c"), "C");
    const KMDataNode *c = nullptr;
    ASSERT_RC(KMetadataOpenNodeRead(md_.meta(), &c, "a/b/c"), 0);
    const KMDataNode *n = nullptr;
    EXPECT_RC(KMDataNodeOpenNodeRead(c, &n, "/x"), 0);
    EXPECT_EQ(std::string(static_cast<const char *>(n->value), n->vsize), "X");
    KMDataNodeRelease(n);
    EXPECT_RC(KMDataNodeOpenNodeRead(c, &n, ".."), 0);
    EXPECT_EQ(std::string(n->name), "b");
    KMDataNodeRelease(n);
    EXPECT_RC(KMDataNodeOpenNodeRead(c, &n, nullptr), 0);
    EXPECT_EQ(n, c);
    KMDataNodeRelease(n);
    EXPECT_RC(KMDataNodeOpenNodeRead(c, &n, "../../../.."),
              RC(rcDB, rcMetadata, rcSelecting, rcPath, rcInvalid));
    EXPECT_EQ(n, nullptr);
    EXPECT_RC(KMDataNodeOpenNodeRead(c, &n, "d"), RC(rcDB, rcMetadata, rcSelecting, rcPath, rcNotFound));
    std::string huge(5000, 'a');
    EXPECT_RC(KMDataNodeOpenNodeRead(c, &n, "%s", huge.c_str()),
              RC(rcDB, rcNode, rcOpening, rcPath, rcExcessive));
    // The name is an argument, never the format.
    EXPECT_RC(KMetadataOpenNodeRead(md_.meta(), &n, "%s", "a/%s"),
              RC(rcDB, rcMetadata, rcSelecting, rcPath, rcNotFound));
    KMDataNodeRelease(c);

    EXPECT_RC(KMetadataOpenNodeRead(md_.meta(), nullptr, "a"), RC(rcDB, rcMetadata, rcOpening, rcParam, rcNull));
    n = c;
    EXPECT_RC(KMetadataOpenNodeRead(nullptr, &n, "a"), RC(rcDB, rcMetadata, rcOpening, rcSelf, rcNull));
    EXPECT_EQ(n, nullptr);
    EXPECT_RC(KMDataNodeOpenNodeRead(nullptr, &n, "a"), RC(rcDB, rcNode, rcOpening, rcSelf, rcNull));
    EXPECT_RC(KMDataNodeOpenNodeRead(c, nullptr, "a"), RC(rcDB, rcNode, rcOpening, rcParam, rcNull));
}

TEST_F(MetadataNodes, OpenNodesKeepTheMetadata) {
    ASSERT_RC(md_.rc(), 0);
    KMetadata *meta = const_cast<KMetadata *>(md_.meta());
    const KMDataNode *n1 = nullptr, *n2 = nullptr;
    ASSERT_RC(KMetadataOpenNodeRead(meta, &n1, "a"), 0);
    ASSERT_RC(KMetadataOpenNodeRead(meta, &n2, "a"), 0);
    EXPECT_EQ(n1, n2);
    EXPECT_EQ(meta->refcount.load(), 2);  // the owner and one for the open node
    EXPECT_EQ(n1->refcount.load(), 2);
    KMDataNodeRelease(n1);
    KMDataNodeRelease(n2);
    EXPECT_EQ(meta->refcount.load(), 1);
    EXPECT_EQ(n1->refcount.load(), 0);
    bool reversed = true;
    EXPECT_RC(KMDataNodeByteOrder(n1, &reversed), 0);
    EXPECT_FALSE(reversed);
    EXPECT_RC(KMetadataByteOrder(meta, &reversed), 0);
    EXPECT_RC(KMetadataByteOrder(nullptr, &reversed), RC(rcDB, rcMetadata, rcAccessing, rcSelf, rcNull));
}

TEST(MetadataRefs, NodeOutlivesTheOwnersRelease) {
    auto *md = new Loaded(MetadataFile(2, {{"a", "A", {}, {}}}));
    const KMDataNode *a = nullptr;
    ASSERT_RC(KMetadataOpenNodeRead(md->meta(), &a, "a"), 0);
    const NameList *names = nullptr;
    ASSERT_RC(KMDataNodeListAttr(a, &names), 0);
    delete md;  // the owner's release; the node and the list keep it alive
    EXPECT_EQ(std::string(static_cast<const char *>(a->value), a->vsize), "A");
    EXPECT_RC(KMDataNodeRelease(a), 0);
    EXPECT_RC(NameListRelease(names), 0);  // the last reference: freed (leak-checked)
}

TEST_F(MetadataNodes, ReadSequence) {
    ASSERT_RC(md_.rc(), 0);
    int64_t v = -1;
    EXPECT_RC(KMetadataReadSequence(md_.meta(), "spot", &v), 0);
    EXPECT_EQ(v, 0x01020304);
    EXPECT_RC(KMetadataReadSequence(md_.meta(), "big", &v), 0);
    EXPECT_EQ(v, 0x0101010101010101);
    EXPECT_RC(KMetadataReadSequence(md_.meta(), "none", &v),
              RC(rcDB, rcMetadata, rcSelecting, rcPath, rcNotFound));
    EXPECT_EQ(v, 0);
    EXPECT_RC(KMetadataReadSequence(md_.meta(), "", &v), RC(rcDB, rcMetadata, rcAccessing, rcString, rcInvalid));
    EXPECT_RC(KMetadataReadSequence(md_.meta(), nullptr, &v), RC(rcDB, rcMetadata, rcAccessing, rcString, rcNull));
    EXPECT_RC(KMetadataReadSequence(md_.meta(), "spot", nullptr), RC(rcDB, rcMetadata, rcAccessing, rcParam, rcNull));
    EXPECT_RC(KMetadataReadSequence(nullptr, "spot", &v), RC(rcDB, rcMetadata, rcAccessing, rcSelf, rcNull));
}

// ---- value readers

// A node of the given value, for the reader tables.
class ValueNode {
public:
    explicit ValueNode(const std::string &value) : md_(MetadataFile(2, {{"v", value, {}, {}}})) {
        EXPECT_RC(KMetadataOpenNodeRead(md_.meta(), &node_, "v"), 0);
    }
    ~ValueNode() { KMDataNodeRelease(node_); }
    const KMDataNode *node() const { return node_; }

private:
    Loaded md_;
    const KMDataNode *node_ = nullptr;
};

constexpr RC kShort = RC(rcDB, rcMetadata, rcReading, rcTransfer, rcIncomplete);
constexpr RC kLong = RC(rcDB, rcMetadata, rcReading, rcNode, rcIncorrect);

TEST(MetadataValues, SizedReadersBySize) {
    // Which sizes each reader takes; 0xFF..., so that widening shows its sign.
    struct Reader {
        const char *name;
        unsigned widest;
        unsigned takes;  // bit n: n bytes accepted
        RC (*read)(const KMDataNode *, uint64_t *);
    };
    const Reader readers[] = {
        {"B8", 1, 1u << 1, [](const KMDataNode *n, uint64_t *v) { uint8_t b = 0; RC rc = KMDataNodeReadB8(n, &b); *v = b; return rc; }},
        {"B16", 2, 1u << 2, [](const KMDataNode *n, uint64_t *v) { uint16_t b = 0; RC rc = KMDataNodeReadB16(n, &b); *v = b; return rc; }},
        {"B32", 4, 1u << 4, [](const KMDataNode *n, uint64_t *v) { uint32_t b = 0; RC rc = KMDataNodeReadB32(n, &b); *v = b; return rc; }},
        {"B64", 8, 1u << 8, [](const KMDataNode *n, uint64_t *v) { return KMDataNodeReadB64(n, v); }},
        {"AsI16", 2, 6, [](const KMDataNode *n, uint64_t *v) { int16_t i = 0; RC rc = KMDataNodeReadAsI16(n, &i); *v = static_cast<uint64_t>(int64_t(i)); return rc; }},
        {"AsU16", 2, 6, [](const KMDataNode *n, uint64_t *v) { uint16_t i = 0; RC rc = KMDataNodeReadAsU16(n, &i); *v = i; return rc; }},
        {"AsI32", 4, 0x16, [](const KMDataNode *n, uint64_t *v) { int32_t i = 0; RC rc = KMDataNodeReadAsI32(n, &i); *v = static_cast<uint64_t>(int64_t(i)); return rc; }},
        {"AsU32", 4, 0x16, [](const KMDataNode *n, uint64_t *v) { uint32_t i = 0; RC rc = KMDataNodeReadAsU32(n, &i); *v = i; return rc; }},
        {"AsI64", 8, 0x116, [](const KMDataNode *n, uint64_t *v) { int64_t i = 0; RC rc = KMDataNodeReadAsI64(n, &i); *v = static_cast<uint64_t>(i); return rc; }},
        {"AsU64", 8, 0x116, [](const KMDataNode *n, uint64_t *v) { return KMDataNodeReadAsU64(n, v); }},
    };
    for (unsigned size = 0; size <= 9; ++size) {
        // Bytes 0x81 then 0x02...: the top byte negative at every width.
        std::string value;
        for (unsigned i = 0; i < size; ++i) value.push_back(static_cast<char>(i + 1 == size ? 0x81 : i + 2));
        if (std::endian::native == std::endian::big) std::reverse(value.begin(), value.end());
        ValueNode vn(value);
        for (const auto &r : readers) {
            uint64_t got = 7;
            RC rc = r.read(vn.node(), &got);
            if (r.takes & (1u << size)) {
                EXPECT_RC(rc, 0) << r.name << " " << size;
                uint64_t raw = 0;
                for (unsigned i = size; i-- > 0;) raw = (raw << 8) | (i + 1 == size ? 0x81 : i + 2);
                bool sign = r.name[2] == 'I';
                uint64_t want = raw;
                if (sign && size < 8) want = raw | (~UINT64_C(0) << (8 * size));
                EXPECT_EQ(got, want) << r.name << " " << size;
            } else {
                EXPECT_RC(rc, size > r.widest ? kLong : kShort) << r.name << " " << size;
                EXPECT_EQ(got, 0u) << r.name << " " << size;
            }
        }
    }
    ValueNode one("\xFF");
    uint32_t u = 0;
    int32_t i = 0;
    EXPECT_RC(KMDataNodeReadAsU32(one.node(), &u), 0);
    EXPECT_EQ(u, 255u);
    EXPECT_RC(KMDataNodeReadAsI32(one.node(), &i), 0);
    EXPECT_EQ(i, -1);
    uint8_t b16[16];
    EXPECT_RC(KMDataNodeReadB128(ValueNode(std::string(16, 'q')).node(), b16), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(b16), 16), std::string(16, 'q'));
    EXPECT_RC(KMDataNodeReadB128(ValueNode(std::string(17, 'q')).node(), b16), kLong);
    EXPECT_RC(KMDataNodeReadB128(ValueNode(std::string(15, 'q')).node(), b16), kShort);
    EXPECT_RC(KMDataNodeReadB128(nullptr, b16), RC(rcDB, rcNode, rcReading, rcSelf, rcNull));
    EXPECT_RC(KMDataNodeReadAsU32(one.node(), nullptr), RC(rcDB, rcNode, rcReading, rcBuffer, rcNull));
}

TEST(MetadataValues, Floats) {
    double d = 0;
    std::string eight(8, 0), four(4, 0);
    double pi = 3.25;
    float half = -0.5f;
    std::memcpy(eight.data(), &pi, 8);
    std::memcpy(four.data(), &half, 4);
    EXPECT_RC(KMDataNodeReadAsF64(ValueNode(eight).node(), &d), 0);
    EXPECT_EQ(d, 3.25);
    EXPECT_RC(KMDataNodeReadAsF64(ValueNode(four).node(), &d), 0);
    EXPECT_EQ(d, -0.5);
    for (size_t size : {0, 2, 5, 7}) {
        EXPECT_RC(KMDataNodeReadAsF64(ValueNode(std::string(size, '\1')).node(), &d), kShort) << size;
        EXPECT_EQ(d, 0.0);
    }
    EXPECT_RC(KMDataNodeReadAsF64(ValueNode(std::string(9, '\1')).node(), &d), kLong);
}

TEST(MetadataValues, ReadAndAddr) {
    ValueNode vn("0123456789");
    char buf[16];
    uint32_t num = 9, rem = 9;
    EXPECT_RC(KMDataNodeRead(vn.node(), 3, buf, 4, &num, &rem), 0);
    EXPECT_EQ(std::string(buf, num), "3456");
    EXPECT_EQ(rem, 3u);
    EXPECT_RC(KMDataNodeRead(vn.node(), 50, buf, 4, &num, &rem), 0);
    EXPECT_EQ(num, 0u);
    EXPECT_EQ(rem, 0u);
    EXPECT_RC(KMDataNodeRead(vn.node(), 0, buf, sizeof buf, &num, nullptr), 0);
    EXPECT_EQ(num, 10u);
    rem = 9;
    EXPECT_RC(KMDataNodeRead(vn.node(), 0, buf, 4, nullptr, &rem), RC(rcDB, rcNode, rcReading, rcParam, rcNull));
    EXPECT_EQ(rem, 0u);
    EXPECT_RC(KMDataNodeRead(vn.node(), 0, nullptr, 4, &num, &rem), RC(rcDB, rcNode, rcReading, rcBuffer, rcNull));
    EXPECT_RC(KMDataNodeRead(vn.node(), 0, nullptr, 0, &num, &rem), 0);
    EXPECT_EQ(rem, 10u);
    EXPECT_RC(KMDataNodeRead(nullptr, 0, buf, 4, &num, &rem), RC(rcDB, rcNode, rcReading, rcSelf, rcNull));

    const void *addr = buf;
    uint32_t size = 5;
    EXPECT_RC(KMDataNodeAddr(vn.node(), nullptr, &size), RC(rcDB, rcMetadata, rcReading, rcParam, rcNull));
    EXPECT_EQ(size, 0u);
    EXPECT_RC(KMDataNodeAddr(nullptr, &addr, &size), RC(rcDB, rcMetadata, rcReading, rcSelf, rcNull));
    EXPECT_EQ(addr, nullptr);
    EXPECT_RC(KMDataNodeAddr(ValueNode("").node(), &addr, &size), 0);
    EXPECT_EQ(addr, nullptr);
    EXPECT_EQ(size, 0u);
}

TEST(MetadataValues, CString) {
    ValueNode vn("abcde");
    char buf[8];
    uint32_t size = 0;
    EXPECT_RC(KMDataNodeReadCString(vn.node(), buf, 6, &size), 0);
    EXPECT_STREQ(buf, "abcde");
    EXPECT_EQ(size, 5u);
    for (uint32_t bsize : {5u, 1u, 0u}) {
        size = 0;
        EXPECT_RC(KMDataNodeReadCString(vn.node(), bsize ? buf : nullptr, bsize, &size),
                  RC(rcDB, rcMetadata, rcReading, rcBuffer, rcInsufficient))
            << bsize;
        EXPECT_EQ(size, 5u) << bsize;
    }
    EXPECT_RC(KMDataNodeReadCString(ValueNode("").node(), buf, 1, &size), 0);
    EXPECT_STREQ(buf, "");
    EXPECT_RC(KMDataNodeReadCString(vn.node(), buf, sizeof buf, nullptr), RC(rcDB, rcNode, rcReading, rcParam, rcNull));
    EXPECT_RC(KMDataNodeReadCString(vn.node(), nullptr, 8, &size), RC(rcDB, rcNode, rcReading, rcBuffer, rcNull));
    EXPECT_RC(KMDataNodeReadCString(nullptr, buf, 8, &size), RC(rcDB, rcNode, rcReading, rcSelf, rcNull));
}

// ---- attributes

class AttrNode : public ::testing::Test {
protected:
    AttrNode() : md_(MetadataFile(2, {{"n", "", attrs(), {}}})) {
        EXPECT_RC(KMetadataOpenNodeRead(md_.meta(), &node_, "n"), 0);
    }
    ~AttrNode() override { KMDataNodeRelease(node_); }
    static std::vector<std::pair<std::string, std::string>> attrs() {
        return {{"text", "value"}, {"long", std::string(256, '1')}, {"max", std::string(255, '0')}};
    }
    Loaded md_;
    const KMDataNode *node_ = nullptr;
};

TEST_F(AttrNode, ReadAttrArguments) {
    char buf[8] = "xxxxxxx";
    uint32_t size = 9;
    EXPECT_RC(KMDataNodeReadAttr(node_, "text", buf, 6, &size), 0);
    EXPECT_STREQ(buf, "value");
    EXPECT_RC(KMDataNodeReadAttr(node_, "text", buf, 5, &size), RC(rcDB, rcMetadata, rcReading, rcBuffer, rcInsufficient));
    EXPECT_EQ(size, 5u);
    EXPECT_RC(KMDataNodeReadAttr(node_, "none", buf, 5, &size), RC(rcDB, rcMetadata, rcReading, rcAttr, rcNotFound));
    EXPECT_EQ(size, 0u);
    EXPECT_STREQ(buf, "");
    EXPECT_RC(KMDataNodeReadAttr(node_, "text", buf, 5, nullptr), RC(rcDB, rcMetadata, rcReading, rcParam, rcNull));
    EXPECT_RC(KMDataNodeReadAttr(nullptr, "text", buf, 5, &size), RC(rcDB, rcMetadata, rcReading, rcSelf, rcNull));
    EXPECT_RC(KMDataNodeReadAttr(node_, nullptr, buf, 5, &size), RC(rcDB, rcMetadata, rcReading, rcString, rcNull));
    EXPECT_RC(KMDataNodeReadAttr(node_, "", buf, 5, &size), RC(rcDB, rcMetadata, rcReading, rcString, rcEmpty));
    EXPECT_RC(KMDataNodeReadAttr(node_, "text", nullptr, 5, &size), RC(rcDB, rcMetadata, rcReading, rcBuffer, rcNull));
}

TEST_F(AttrNode, NumbersFromTextOfTheLimit) {
    int64_t v = 5;
    EXPECT_RC(KMDataNodeReadAttrAsI64(node_, "max", &v), 0);  // 255 zeros: octal 0
    EXPECT_EQ(v, 0);
    v = 5;
    EXPECT_RC(KMDataNodeReadAttrAsI64(node_, "long", &v), RC(rcDB, rcMetadata, rcReading, rcBuffer, rcInsufficient));
    EXPECT_EQ(v, 0);
    EXPECT_RC(KMDataNodeReadAttrAsI64(node_, "none", &v), RC(rcDB, rcMetadata, rcReading, rcAttr, rcNotFound));
    EXPECT_RC(KMDataNodeReadAttrAsI64(node_, "max", nullptr), RC(rcDB, rcMetadata, rcReading, rcParam, rcNull));
    EXPECT_RC(KMDataNodeReadAttrAsI64(nullptr, "max", &v), RC(rcDB, rcMetadata, rcReading, rcSelf, rcNull));
    EXPECT_RC(KMDataNodeReadAttrAsI64(node_, "", &v), RC(rcDB, rcMetadata, rcReading, rcString, rcEmpty));
    double d = 1;
    EXPECT_RC(KMDataNodeReadAttrAsF64(node_, "text", &d), kLong);
    EXPECT_EQ(d, 0.0);
}

struct IntCase {
    const char *text;
    // Expected value or RC per form: i16, u16, i32, u32, i64, u64.
    int64_t value[6];
    RC rc[6];
};

constexpr RC kBadText = RC(rcDB, rcMetadata, rcReading, rcNode, rcIncorrect);
constexpr RC kRange = RC(rcDB, rcMetadata, rcReading, rcRange, rcExcessive);

TEST(MetadataAttrNumbers, IntegerForms) {
    const int64_t m1 = -1;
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
        {"4294967295", {0, 0, 0, 4294967295, 4294967295, 4294967295}, {kRange, kRange, kRange, 0, 0, 0}},
        {"-2147483648", {0, 0, INT32_MIN, 0, INT32_MIN, INT32_MIN}, {kRange, kRange, 0, kRange, 0, 0}},
        // Signed forms read the 64 bits as signed, unsigned forms as unsigned.
        {"0xffffffffffffffff", {-1, 0, -1, 0, m1, m1}, {0, kRange, 0, kRange, 0, 0}},
        {"0x8000000000000000", {0, 0, 0, 0, INT64_MIN, INT64_MIN}, {kRange, kRange, kRange, kRange, 0, 0}},
        // Accumulation wraps silently at 64 bits: 2^64 + 1 reads as 1.
        {"18446744073709551617", {1, 1, 1, 1, 1, 1}, {0, 0, 0, 0, 0, 0}},
    };
    for (const auto &c : cases) {
        Loaded md(MetadataFile(2, {{"n", "", {{"a", c.text}}, {}}}));
        const KMDataNode *n = nullptr;
        ASSERT_RC(KMetadataOpenNodeRead(md.meta(), &n, "n"), 0);
        int16_t i16 = 9;
        uint16_t u16 = 9;
        int32_t i32 = 9;
        uint32_t u32 = 9;
        int64_t i64 = 9;
        uint64_t u64 = 9;
        RC got[6] = {KMDataNodeReadAttrAsI16(n, "a", &i16), KMDataNodeReadAttrAsU16(n, "a", &u16),
                     KMDataNodeReadAttrAsI32(n, "a", &i32), KMDataNodeReadAttrAsU32(n, "a", &u32),
                     KMDataNodeReadAttrAsI64(n, "a", &i64), KMDataNodeReadAttrAsU64(n, "a", &u64)};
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
    } cases[] = {{"1.5", 1.5, 0}, {" -2e3", -2000, 0}, {"", 0, 0}, {"0x10", 16, 0},
                 {"1,5", 0, kBadText}, {"1.5 ", 0, kBadText}, {"abc", 0, kBadText}};
    for (const auto &c : cases) {
        Loaded md(MetadataFile(2, {{"n", "", {{"f", c.text}}, {}}}));
        const KMDataNode *n = nullptr;
        ASSERT_RC(KMetadataOpenNodeRead(md.meta(), &n, "n"), 0);
        double d = 9;
        EXPECT_RC(KMDataNodeReadAttrAsF64(n, "f", &d), c.rc) << c.text;
        EXPECT_EQ(d, c.value) << c.text;
        KMDataNodeRelease(n);
    }
}

}  // namespace
