#include "runtime/trie_image.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/byte_order.h"
#include "testsupport/rc_expect.h"

namespace {

// ---- images assembled field by field ----

struct Field {
    unsigned width;
    uint32_t value;
};

// The fields in little- or big-endian order.
std::vector<uint8_t> Assemble(const std::vector<Field> &fields, bool big) {
    std::vector<uint8_t> out;
    for (const Field &f : fields) {
        out.resize(out.size() + f.width);
        uint8_t *at = out.data() + out.size() - f.width;
        if (big)
            StoreBEN(at, f.value, f.width);
        else
            StoreLEN(at, f.value, f.width);
    }
    return out;
}

// Keys a, ab and b over the set a-c with limit 0, suffixes stored and one
// byte of caller data per value ('A', 'X', 'B'). Uses: b twice (root, a), a
// once, so the map is b, a. Breadth first: 1 root, 2 b, 3 a, 4 ab.
const std::vector<Field> kSuffixImage = {
    // header
    {4, 4},       // N: 4 nodes
    {4, 3},       // V: 3 values
    {4, 80},      // A: node area of 80 bytes
    {2, 0x0002},  // flags: suffixes, parent ids, S = 0
    {2, 2},       // C: 2 characters
    // character map
    {4, 'b'},  // index 1
    {4, 'a'},  // index 2
    // id table (T = 1): offsets / 4
    {1, 0},
    {1, 4},
    {1, 9},
    {1, 15},
    // node 1, root (offset 0)
    {1, 0},  // character index: none
    {1, 0},  // depth 0
    {1, 2},  // 2 children
    {1, 2},  // E: 2 entries
    {1, 1},  // R: 1 run
    {1, 2},  // K: 2 children
    {1, 1},
    {1, 2},     // run 1..2
    {1, 0x01},  // bitmap: run 0 has two entries
    {1, 0},     // parent id: none
    {1, 1},
    {1, 2},  // child ids - 1: nodes 2 and 3
    {4, 0},  // value image: empty tree image (N = 0)
    // node 2, b (offset 16)
    {1, 1},  // character index 1 (b)
    {1, 1},  // depth 1
    {1, 0},  // no longer keys
    {1, 0},  // E: no children
    {1, 1},  // parent id 1
    {1, 1},
    {1, 0},
    {1, 0},    // pad to 4: a value image follows
    {4, 1},    // tree image N = 1
    {4, 2},    // D = 2
    {1, 0},    // offset of value 1
    {1, 0},    // suffix "" and its NUL
    {1, 'B'},  // caller data
    {1, 0},    // pad to 4
    // node 3, a (offset 36)
    {1, 2},     // character index 2 (a)
    {1, 1},     // depth 1
    {1, 1},     // 1 child
    {1, 1},     // E: 1 entry
    {1, 1},     // R: 1 run
    {1, 1},     // K: 1 child
    {1, 1},     // run of index 1 (b) alone
    {1, 0x00},  // bitmap
    {1, 1},     // parent id 1
    {1, 3},     // child id - 1: node 4
    {1, 1},
    {1, 0},  // pad to 4: a value image follows
    {4, 1},
    {4, 2},
    {1, 0},  // tree image: 1 value of 2 bytes
    {1, 0},
    {1, 'A'},  // "" NUL, caller data
    {1, 0},    // pad to 4
    // node 4, ab (offset 60)
    {1, 1},  // character index 1 (b)
    {1, 2},  // depth 2
    {1, 0},
    {1, 0},  // no longer keys, no children
    {1, 3},  // parent id 3
    {1, 1},
    {1, 0},
    {1, 0},  // pad: a value image follows
    {4, 1},
    {4, 2},
    {1, 0},  // tree image: 1 value of 2 bytes
    {1, 0},
    {1, 'X'},  // "" NUL, caller data
    {1, 0},    // pad to 4
};

// Keys a, b, c, f, ad and ae over a-f with limit 0, no suffixes, one byte of
// data per value. Every character is used once, so indexes follow the set:
// the root's children use 1, 2, 3 and 6, which makes the runs 1..3 and 6.
// Breadth first: 1 root, 2 a, 3 b, 4 c, 5 f, 6 ad, 7 ae.
const std::vector<Field> kRunsImage = {
    {4, 7},       // N: 7 nodes
    {4, 6},       // V: 6 values
    {4, 120},     // A
    {2, 0x0001},  // flags: no suffixes, no parent ids, S = 0
    {2, 6},       // C
    {4, 'a'},
    {4, 'b'},
    {4, 'c'},
    {4, 'd'},
    {4, 'e'},
    {4, 'f'},
    {1, 0},
    {1, 4},
    {1, 10},
    {1, 14},
    {1, 18},
    {1, 22},
    {1, 26},  // id table
    {1, 0},   // pad the table to 4
    // node 1, root
    {1, 0},
    {1, 0},  // character index, depth
    {1, 4},  // 4 children
    {1, 3},  // E: 3 entries
    {1, 2},  // R: 2 runs
    {1, 4},  // K: 4 children
    {1, 1},
    {1, 3},     // run 1..3
    {1, 6},     // run 6
    {1, 0x01},  // bitmap: run 0 has two entries, run 1 one
    {1, 1},
    {1, 2},
    {1, 3},
    {1, 4},  // child ids - 1: nodes 2..5
    {1, 0},
    {1, 0},  // pad to 4: no values, the node ends
    // node 2, a
    {1, 1},
    {1, 1},
    {1, 2},  // index 1, depth 1, 2 children
    {1, 2},
    {1, 1},
    {1, 2},  // E 2, R 1, K 2
    {1, 4},
    {1, 5},     // run 4..5
    {1, 0x01},  // bitmap
    {1, 5},
    {1, 6},  // child ids - 1: nodes 6 and 7
    {1, 1},  // pad to 4: a value image follows
    {4, 1},
    {4, 1},
    {1, 0},
    {1, 'a'},  // tree image: 1 value, 1 byte
    {1, 0},
    {1, 0},  // pad to 4
    // nodes 3, 4, 5, 6, 7: leaves with one value, the image right after the fields
    {1, 2},
    {1, 1},
    {1, 0},
    {1, 0},
    {4, 1},
    {4, 1},
    {1, 0},
    {1, 'b'},
    {1, 0},
    {1, 0},
    {1, 3},
    {1, 1},
    {1, 0},
    {1, 0},
    {4, 1},
    {4, 1},
    {1, 0},
    {1, 'c'},
    {1, 0},
    {1, 0},
    {1, 6},
    {1, 1},
    {1, 0},
    {1, 0},
    {4, 1},
    {4, 1},
    {1, 0},
    {1, 'f'},
    {1, 0},
    {1, 0},
    {1, 4},
    {1, 2},
    {1, 0},
    {1, 0},
    {4, 1},
    {4, 1},
    {1, 0},
    {1, 'd'},
    {1, 0},
    {1, 0},
    {1, 5},
    {1, 2},
    {1, 0},
    {1, 0},
    {4, 1},
    {4, 1},
    {1, 0},
    {1, 'e'},
    {1, 0},
    {1, 0},
};

// ---- building tries and writing them ----

struct Value {
    TrieNode node;
    std::string key;
    std::string data;  // what aux writes
};

// Over the caller's bytes: literals stay, temporaries would not.
String Key(std::string_view s) {
    String k;
    StringInit(&k, s.data(), uint32_t(s.size()), Utf8Count(s.data(), s.size()));
    return k;
}

RC Append(void *data, const void *buffer, size_t bytes, size_t *num_writ) {
    auto *out = static_cast<std::vector<uint8_t> *>(data);
    const auto *p = static_cast<const uint8_t *>(buffer);
    out->insert(out->end(), p, p + bytes);
    *num_writ = bytes;
    return 0;
}

RC WriteData(void *, const TrieNode *value, size_t *num_writ, TreeImageWriteFn write,
             void *write_data) {
    const auto *v = reinterpret_cast<const Value *>(value);
    *num_writ = v->data.size();
    if (write == nullptr) return 0;
    return write(write_data, v->data.data(), v->data.size(), num_writ);
}

class TrieImageFixture : public ::testing::Test {
protected:
    Trie trie{};
    bool live = false;
    std::deque<Value> values;
    std::vector<uint8_t> image;
    const TrieImage *reader = nullptr;

    void TearDown() override {
        TrieImageWhack(reader);
        if (live) TrieWhack(&trie, nullptr, nullptr);
    }
    void Init(const char *accept, uint32_t limit, bool expand = false) {
        ASSERT_RC(0u, TrieInit(&trie, accept, limit, expand));
        live = true;
    }
    void Add(const std::string &key, const std::string &data) {
        values.push_back(Value{{}, key, data});
        Value &v = values.back();
        v.node.key = Key(v.key);
        ASSERT_RC(0u, TrieInsert(&trie, &v.node)) << key;
    }
    RC Persist(bool no_suffix) {
        image.clear();
        size_t measured = 0, written = 0;
        RC rc = TrieImagePersist(&trie, &measured, no_suffix, nullptr, nullptr, WriteData, nullptr);
        if (rc != 0) return rc;
        rc = TrieImagePersist(&trie, &written, no_suffix, Append, &image, WriteData, nullptr);
        EXPECT_EQ(measured, written);
        EXPECT_EQ(written, image.size());
        return rc;
    }
    void Open(const std::vector<uint8_t> &bytes, bool swapped = false) {
        TrieImageWhack(reader);
        reader = nullptr;
        ASSERT_RC(0u, TrieImageMake(&reader, bytes.data(), bytes.size(), swapped));
    }
    uint32_t Find(const std::string &key, TrieImageNode *node = nullptr,
                  TrieImageCompareFn cmp = nullptr, void *data = nullptr) {
        String k = Key(key);
        return TrieImageFind(reader, &k, node, cmp, data);
    }
    static std::string DataOf(const TrieImageNode &n) {
        return std::string(static_cast<const char *>(n.data), n.size);
    }
    std::string KeyOf(const TrieImageNode &n) {
        const String *key = nullptr;
        EXPECT_RC(0u, TrieImageNodeKey(&n, &key));
        std::string out = key == nullptr ? "" : std::string(key->addr, key->size);
        if (key != nullptr) {
            EXPECT_EQ(key->len, Utf8Count(key->addr, key->size));
        }
        StringWhack(key);
        // The caller-buffer form gives the same text, and refuses a buffer
        // without room for the NUL while still telling the size.
        std::string buffer(out.size() + 1, '#');
        size_t size = 0;
        EXPECT_RC(0u, TrieImageNodeKeyText(&n, buffer.data(), buffer.size(), &size));
        EXPECT_EQ(size, out.size());
        EXPECT_EQ(std::string(buffer.c_str()), out);
        size = 0;
        EXPECT_RC(RC(rcCont, rcNode, rcAccessing, rcBuffer, rcInsufficient),
                  TrieImageNodeKeyText(&n, buffer.data(), out.size(), &size));
        EXPECT_EQ(size, out.size());
        return out;
    }
};

int AlwaysEqual(const String *, const TrieImageNode *, void *) {
    return 0;
}

TEST_F(TrieImageFixture, WriterMakesTheSuffixImage) {
    Init("a-c", 0);
    Add("a", "A");
    Add("ab", "X");
    Add("b", "B");
    ASSERT_RC(0u, Persist(false));
    EXPECT_EQ(image, Assemble(kSuffixImage, !kNativeLittleEndian));
}

TEST_F(TrieImageFixture, WriterMakesTheRunsImage) {
    Init("a-f", 0);
    for (const char *k : {"a", "b", "c", "f", "ad", "ae"})
        Add(k, std::string(1, k[std::strlen(k) - 1]));
    ASSERT_RC(0u, Persist(true));
    EXPECT_EQ(image, Assemble(kRunsImage, !kNativeLittleEndian));
}

TEST_F(TrieImageFixture, ReadsTheSuffixImageInBothOrders) {
    for (bool big : {false, true}) {
        std::vector<uint8_t> bytes = Assemble(kSuffixImage, big);
        Open(bytes, big == kNativeLittleEndian);
        EXPECT_EQ(TrieImageCount(reader), 3u);
        EXPECT_EQ(TrieImageSize(reader), bytes.size());
        struct Want {
            const char *key;
            uint32_t id;
            const char *data;
        } wants[] = {{"a", 0x301, "A"}, {"ab", 0x401, "X"}, {"b", 0x201, "B"}};
        for (const Want &w : wants) {
            TrieImageNode node;
            EXPECT_EQ(Find(w.key, &node), w.id) << w.key;
            EXPECT_EQ(DataOf(node), w.data);
            EXPECT_EQ(node.id, w.id);
            EXPECT_EQ(KeyOf(node), w.key);
            TrieImageNode by_id;
            ASSERT_RC(0u, TrieImageGetNode(reader, &by_id, w.id));
            EXPECT_EQ(DataOf(by_id), w.data);
        }
        for (const char *absent : {"c", "abc", "ba", "aa", "x"}) {
            TrieImageNode node{reinterpret_cast<const void *>(1), 1, nullptr, 9};
            EXPECT_EQ(Find(absent, &node), 0u) << absent;
            EXPECT_EQ(node.data, nullptr);
            EXPECT_EQ(node.id, 0u);
        }
        // Values of a node before its children, children in entry order.
        std::vector<uint32_t> ids;
        TrieImageForEach(
            reader,
            [](const TrieImageNode *n, void *d) {
                static_cast<std::vector<uint32_t> *>(d)->push_back(n->id);
            },
            &ids);
        EXPECT_EQ(ids, (std::vector<uint32_t>{0x201, 0x301, 0x401}));
    }
}

// With S = 7 a value id is its node's byte offset in the area plus its index.
TEST_F(TrieImageFixture, ValueIdsByNodeOffset) {
    std::vector<Field> fields = kSuffixImage;
    fields[3].value = 0x0002 | 7 << 2;  // flags: suffixes, parent ids, S = 7
    for (bool big : {false, true}) {
        std::vector<uint8_t> bytes = Assemble(fields, big);
        Open(bytes, big == kNativeLittleEndian);
        struct Want {
            const char *key;
            uint32_t id;
        } wants[] = {{"b", 16 + 1}, {"a", 36 + 1}, {"ab", 60 + 1}};
        for (const Want &w : wants) {
            TrieImageNode node, by_id;
            EXPECT_EQ(Find(w.key, &node), w.id) << w.key;
            ASSERT_RC(0u, TrieImageGetNode(reader, &by_id, w.id)) << w.key;
            EXPECT_EQ(by_id.data, node.data);
            EXPECT_EQ(KeyOf(by_id), w.key);
        }
        TrieImageNode node;
        EXPECT_RC(RC(rcCont, rcTrie, rcAccessing, rcId, rcNotFound),
                  TrieImageGetNode(reader, &node, 16));
        EXPECT_RC(RC(rcCont, rcTree, rcAccessing, rcId, rcNotFound),
                  TrieImageGetNode(reader, &node, 62));
    }
}

TEST_F(TrieImageFixture, ReadsTheRunsImageInBothOrders) {
    for (bool big : {false, true}) {
        std::vector<uint8_t> bytes = Assemble(kRunsImage, big);
        Open(bytes, big == kNativeLittleEndian);
        const char *present[] = {"a", "b", "c", "f", "ad", "ae"};
        for (uint32_t i = 0; i < 6; ++i) {
            TrieImageNode node;
            uint32_t id = Find(present[i], &node, AlwaysEqual);
            EXPECT_EQ(id, (i + 2) << 8 | 1) << present[i];
            EXPECT_EQ(DataOf(node), std::string(1, present[i][std::strlen(present[i]) - 1]));
        }
        // d and e lie between the runs of the root; without cmp and
        // suffixes nothing can be found.
        EXPECT_EQ(Find("d", nullptr, AlwaysEqual), 0u);
        EXPECT_EQ(Find("e", nullptr, AlwaysEqual), 0u);
        EXPECT_EQ(Find("af", nullptr, AlwaysEqual), 0u);
        EXPECT_EQ(Find("a"), 0u);
        TrieImageNode node;
        ASSERT_EQ(Find("ad", &node, AlwaysEqual), 0x601u);
        const String *key = nullptr;
        EXPECT_RC(RC(rcCont, rcNode, rcAccessing, rcString, rcNotFound),
                  TrieImageNodeKey(&node, &key));
        EXPECT_EQ(key, nullptr);
    }
}

TEST_F(TrieImageFixture, EmptyTrie) {
    Init("a-z", 4);
    for (bool no_suffix : {false, true}) {
        ASSERT_RC(0u, Persist(no_suffix));
        EXPECT_EQ(image, Assemble({{4, 0}, {4, 0}, {4, 0}, {2, no_suffix ? 1u : 2u}, {2, 0}},
                                  !kNativeLittleEndian));
        Open(image);
        EXPECT_EQ(TrieImageCount(reader), 0u);
        EXPECT_EQ(Find("a"), 0u);
        TrieImageNode node;
        EXPECT_RC(RC(rcCont, rcNode, rcConstructing, rcId, rcNotFound),
                  TrieImageGetNode(reader, &node, 0x101));
    }
}

TEST_F(TrieImageFixture, GetNodeErrors) {
    std::vector<uint8_t> bytes = Assemble(kSuffixImage, !kNativeLittleEndian);
    Open(bytes);
    TrieImageNode node;
    EXPECT_RC(RC(rcCont, rcTrie, rcAccessing, rcNode, rcNull),
              TrieImageGetNode(reader, nullptr, 0x201));
    EXPECT_RC(RC(rcCont, rcTrie, rcAccessing, rcSelf, rcNull),
              TrieImageGetNode(nullptr, &node, 0x201));
    EXPECT_RC(RC(rcCont, rcTrie, rcAccessing, rcId, rcNull), TrieImageGetNode(reader, &node, 0));
    EXPECT_RC(RC(rcCont, rcNode, rcConstructing, rcId, rcNull),
              TrieImageGetNode(reader, &node, 0x01));
    EXPECT_RC(RC(rcCont, rcNode, rcConstructing, rcId, rcNotFound),
              TrieImageGetNode(reader, &node, 0x501));
    EXPECT_RC(RC(rcCont, rcTrie, rcAccessing, rcId, rcNotFound),
              TrieImageGetNode(reader, &node, 0x101));
    EXPECT_RC(RC(rcCont, rcTree, rcAccessing, rcId, rcNotFound),
              TrieImageGetNode(reader, &node, 0x202));
    EXPECT_RC(RC(rcCont, rcTree, rcAccessing, rcId, rcNull),
              TrieImageGetNode(reader, &node, 0x200));
    EXPECT_EQ(node.data, nullptr);
}

TEST(TrieImageMakeTest, SizesAndArguments) {
    std::vector<uint8_t> good = Assemble(kSuffixImage, !kNativeLittleEndian);
    const RC corrupt = RC(rcCont, rcTrie, rcAllocating, rcData, rcCorrupt);
    struct Case {
        size_t size;
        RC rc;
    } cases[] = {
        {0, RC(rcCont, rcTrie, rcAllocating, rcData, rcInvalid)},
        {15, corrupt},
        {16 + 8 + 80 - 1, corrupt},  // cut before the character map and area fit
        {16 + 8 + 80, corrupt},      // without room for the id table
        {good.size() - 1, corrupt},  // cut inside the node area
        {good.size(), 0},
        {good.size() + 5, 0},
    };
    good.resize(good.size() + 5);
    for (const Case &c : cases) {
        const TrieImage *reader = reinterpret_cast<const TrieImage *>(1);
        EXPECT_RC(c.rc, TrieImageMake(&reader, good.data(), c.size, false)) << c.size;
        EXPECT_EQ(reader == nullptr, c.rc != 0);
        if (c.rc == 0) {
            EXPECT_EQ(TrieImageSize(reader), good.size() - 5);
        }
        TrieImageWhack(reader);
    }
    const TrieImage *reader = nullptr;
    EXPECT_RC(RC(rcCont, rcTrie, rcAllocating, rcParam, rcNull),
              TrieImageMake(nullptr, good.data(), good.size(), false));
    EXPECT_RC(RC(rcCont, rcTrie, rcAllocating, rcParam, rcNull),
              TrieImageMake(&reader, nullptr, 16, false));
    EXPECT_EQ(TrieImageCount(nullptr), 0u);
    EXPECT_EQ(TrieImageSize(nullptr), 0u);
    TrieImageWhack(nullptr);
}

// ---- value id packing ----

TEST_F(TrieImageFixture, ValueIdsOfManyNodes) {
    // 300 nodes, at most 10 values in one: S = 0, value 2 of node 7 is 7 x 256 + 2.
    Init("a-z", 0);
    std::mt19937 rng(7);
    std::set<std::string> keys;
    for (char c = 'a'; c <= 'z'; ++c) keys.insert(std::string(1, c));
    while (keys.size() < 280) {
        std::string k;
        for (size_t n = 1 + rng() % 3; n > 0; --n) k += char('a' + rng() % 26);
        keys.insert(k);
    }
    for (const std::string &k : keys) Add(k, k);
    ASSERT_RC(0u, Persist(false));
    Open(image);
    uint64_t nodes = LoadN(image.data(), 4);
    EXPECT_GE(nodes, 300u);
    uint16_t flags = Load16(image.data() + 12);
    EXPECT_EQ((flags >> 2) & 7, 0);
    TrieImageNode node;
    for (const std::string &k : keys) {
        uint32_t id = Find(k, &node);
        ASSERT_NE(id, 0u) << k;
        EXPECT_EQ(DataOf(node), k);
        EXPECT_LE(id & 0xFF, 10u);
    }
    // Node 7 is the root's sixth child, by uses; it holds its one-letter key.
    ASSERT_RC(0u, TrieImageGetNode(reader, &node, 7 * 256 + 1));
    EXPECT_EQ(node.size, 1u);
    EXPECT_RC(RC(rcCont, rcTree, rcAccessing, rcId, rcNotFound),
              TrieImageGetNode(reader, &node, 7 * 256 + 2));
}

struct SplitCase {
    uint32_t values;  // in one node
    unsigned split;
};

class TrieImageSplitTest : public TrieImageFixture,
                           public ::testing::WithParamInterface<SplitCase> {};

// Equal keys gather in one node (2, where the key ends). A value index of
// 256 needs 9 bits, so a node of 256 values takes S = 1.
TEST_P(TrieImageSplitTest, IdsStayDistinct) {
    const SplitCase &c = GetParam();
    Init("a-z", 0);
    for (uint32_t i = 0; i < c.values; ++i) Add("k", std::to_string(i));
    ASSERT_RC(0u, Persist(false));
    Open(image);
    uint16_t flags = Load16(image.data() + 12);
    EXPECT_EQ((flags >> 2) & 7u, c.split);
    std::vector<std::pair<uint32_t, std::string>> walked;
    TrieImageForEach(
        reader,
        [](const TrieImageNode *n, void *d) {
            static_cast<std::vector<std::pair<uint32_t, std::string>> *>(d)->emplace_back(
                n->id, DataOf(*n));
        },
        &walked);
    ASSERT_EQ(walked.size(), c.values);
    std::set<std::string> data;
    const unsigned bits = 8 + 2 * c.split;
    for (uint32_t j = 0; j < walked.size(); ++j) {
        EXPECT_EQ(walked[j].first, (2u << bits) | (j + 1));
        TrieImageNode node;
        ASSERT_RC(0u, TrieImageGetNode(reader, &node, walked[j].first)) << j;
        EXPECT_EQ(DataOf(node), walked[j].second);
        data.insert(walked[j].second);
    }
    EXPECT_EQ(data.size(), c.values);
    EXPECT_NE(Find("k"), 0u);
}

INSTANTIATE_TEST_SUITE_P(Counts, TrieImageSplitTest,
                         ::testing::Values(SplitCase{255, 0}, SplitCase{256, 1}, SplitCase{1023, 1},
                                           SplitCase{1024, 2}));

// ---- fields that do not fit ----

struct OversizeCase {
    const char *name;
    uint32_t limit;
    std::vector<std::string> keys;
    RC rc;
};

std::vector<OversizeCase> OversizeCases() {
    const RC excessive = RC(rcCont, rcTrie, rcPersisting, rcRange, rcExcessive);
    std::vector<OversizeCase> cases;
    cases.push_back({"depth 256", 0, {std::string(256, 'a')}, excessive});
    cases.push_back({"depth 255", 0, {std::string(255, 'a')}, 0});
    std::vector<std::string> longer;
    for (int i = 0; i < 256; ++i) longer.push_back("a" + std::to_string(i));
    cases.push_back({"leaf of 256 longer keys", 300, longer, excessive});
    longer.pop_back();
    cases.push_back({"leaf of 255 longer keys", 300, longer, 0});
    return cases;
}

TEST_F(TrieImageFixture, OversizeFieldsAreRefused) {
    for (const OversizeCase &c : OversizeCases()) {
        if (live) TrieWhack(&trie, nullptr, nullptr);
        live = false;
        values.clear();
        Init("a-z0-9", c.limit);
        for (const std::string &k : c.keys) Add(k, "v");
        size_t size = 1;
        EXPECT_RC(c.rc, TrieImagePersist(&trie, &size, false, nullptr, nullptr, WriteData, nullptr))
            << c.name;
        image.clear();
        EXPECT_RC(c.rc, TrieImagePersist(&trie, &size, false, Append, &image, WriteData, nullptr))
            << c.name;
        if (c.rc != 0) {
            EXPECT_TRUE(image.empty());
            continue;
        }
        Open(image);
        for (const std::string &k : c.keys) EXPECT_NE(Find(k), 0u) << c.name;
    }
}

// 256 characters in the map make index 256, which one-byte fields cannot
// hold; 257 characters widen the fields.
TEST_F(TrieImageFixture, CharacterIndexWidth) {
    for (uint32_t chars : {256u, 257u}) {
        if (live) TrieWhack(&trie, nullptr, nullptr);
        live = false;
        values.clear();
        Init("\xc4\x80-\xcb\xbf", 0);  // U+0100..U+02FF
        for (uint32_t i = 0; i < chars; ++i) {
            char k[8] = {};
            Utf8Encode(k, k + sizeof k, 0x100 + i);
            Add(k, "v");
        }
        RC rc = Persist(false);
        if (chars == 256) {
            EXPECT_RC(RC(rcCont, rcTrie, rcPersisting, rcRange, rcExcessive), rc);
            continue;
        }
        ASSERT_RC(0u, rc);
        Open(image);
        for (const Value &v : values) EXPECT_NE(Find(v.key), 0u);
    }
}

// ---- the writer's callbacks ----

TEST_F(TrieImageFixture, WriterCallbacks) {
    Init("a-z", 0);
    Add("ab", "1");
    Add("b", "2");
    size_t size = 0;
    EXPECT_RC(RC(rcCont, rcTrie, rcPersisting, rcSelf, rcNull),
              TrieImagePersist(nullptr, &size, false, nullptr, nullptr, WriteData, nullptr));
    EXPECT_RC(RC(rcCont, rcTrie, rcPersisting, rcFunction, rcNull),
              TrieImagePersist(&trie, &size, false, nullptr, nullptr, nullptr, nullptr));
    // A write that takes less than it is given.
    auto short_write = [](void *, const void *, size_t bytes, size_t *num_writ) -> RC {
        *num_writ = bytes > 1 ? bytes - 1 : bytes;
        return 0;
    };
    EXPECT_RC(RC(rcCont, rcTrie, rcPersisting, rcTransfer, rcIncomplete),
              TrieImagePersist(&trie, &size, false, short_write, nullptr, WriteData, nullptr));
    // The first failing callback's RC comes back unchanged.
    const RC mine = RC(rcExe, rcFile, rcWriting, rcData, rcBusy);
    auto failing_write = [](void *d, const void *, size_t bytes, size_t *num_writ) -> RC {
        *num_writ = bytes;
        return ++*static_cast<int *>(d) == 3 ? RC(rcExe, rcFile, rcWriting, rcData, rcBusy) : 0;
    };
    int calls = 0;
    EXPECT_RC(mine,
              TrieImagePersist(&trie, &size, false, failing_write, &calls, WriteData, nullptr));
    EXPECT_EQ(calls, 3);
    auto failing_aux = [](void *, const TrieNode *, size_t *, TreeImageWriteFn, void *) -> RC {
        return RC(rcExe, rcFile, rcWriting, rcData, rcBusy);
    };
    EXPECT_RC(mine, TrieImagePersist(&trie, &size, false, nullptr, nullptr, failing_aux, nullptr));
    // Data that comes out longer than it was measured.
    auto growing_aux = [](void *d, const TrieNode *, size_t *num_writ, TreeImageWriteFn write,
                          void *wd) -> RC {
        *num_writ = 1;
        if (write == nullptr) return 0;
        static const char two[2] = {'x', 'y'};
        int *count = static_cast<int *>(d);
        return write(wd, two, ++*count > 1 ? 2 : 1, num_writ);
    };
    int count = 0;
    image.clear();
    EXPECT_NE(TrieImagePersist(&trie, &size, false, Append, &image, growing_aux, &count), 0u);
}

// ---- round trips over random key sets ----

struct RoundTrip {
    uint32_t seed;
    uint32_t keys;
    uint32_t limit;
    bool expand;
    bool wide;  // keys with characters beyond one-byte fields
};

class TrieImageRoundTrip : public TrieImageFixture,
                           public ::testing::WithParamInterface<RoundTrip> {};

TEST_P(TrieImageRoundTrip, EveryKeyFoundWithItsValue) {
    const RoundTrip &c = GetParam();
    std::mt19937 rng(c.seed);
    Init(c.expand ? "a" : "a-e", c.limit, c.expand);
    auto random_char = [&]() -> std::string {
        uint32_t r = rng() % 100;
        if (!c.expand || r < 70) return std::string(1, char('a' + rng() % 5));
        char buf[8] = {};
        // Far apart code points make the reader's character lookup a sorted list.
        uint32_t ch = c.wide   ? 0x400 + rng() % 600
                      : r < 85 ? 0xE9
                      : r < 95 ? 0x20AC + rng() % 3
                               : 0x1F600 + rng() % 2;
        Utf8Encode(buf, buf + sizeof buf, ch);
        return buf;
    };
    auto random_key = [&]() {
        std::string k;
        for (size_t n = 1 + rng() % 9; n > 0; --n) k += random_char();
        return k;
    };
    std::set<std::string> keys;
    while (keys.size() < c.keys) keys.insert(random_key());
    const std::vector<std::string> key_list(keys.begin(), keys.end());
    std::map<std::string, std::string> model;
    for (const std::string &k : keys) {
        std::string data = std::to_string(rng()) + "|" + k;
        Add(k, data);
        model[k] = data;
    }
    for (bool no_suffix : {false, true}) {
        ASSERT_RC(0u, Persist(no_suffix));
        Open(image);
        ASSERT_EQ(TrieImageCount(reader), model.size());
        // Without suffixes the caller's compare tells values apart: the
        // values of one node share the key's bytes before the rest.
        TrieImageCompareFn cmp = nullptr;
        if (no_suffix)
            cmp = [](const String *rest, const TrieImageNode *n, void *d) {
                const std::string &query = *static_cast<const std::string *>(d);
                std::string stored(static_cast<const char *>(n->data), n->size);
                std::string key = stored.substr(stored.find('|') + 1);
                size_t shared = query.size() - rest->size;
                std::string tail(rest->addr, rest->size);
                std::string key_tail = key.size() < shared ? std::string() : key.substr(shared);
                return tail < key_tail ? -1 : tail > key_tail ? 1 : 0;
            };
        std::map<uint32_t, std::string> by_id;
        for (const auto &[k, data] : model) {
            TrieImageNode node;
            uint32_t id = Find(k, &node, cmp, const_cast<std::string *>(&k));
            ASSERT_NE(id, 0u) << k;
            EXPECT_EQ(DataOf(node), data);
            EXPECT_TRUE(by_id.emplace(id, data).second) << "id " << id << " twice";
            TrieImageNode again;
            ASSERT_RC(0u, TrieImageGetNode(reader, &again, id));
            EXPECT_EQ(DataOf(again), data);
            if (!no_suffix) {
                EXPECT_EQ(KeyOf(node), k);
            }
        }
        if (!no_suffix) {
            // Absent keys, among them prefixes and extensions of present ones.
            for (int i = 0; i < 300; ++i) {
                std::string k = random_key();
                const std::string &near = key_list[rng() % key_list.size()];
                for (const std::string &probe :
                     {k, near.substr(0, near.size() - 1), near + random_char()}) {
                    if (probe.empty()) continue;
                    TrieImageNode node;
                    uint32_t id = Find(probe, &node);
                    auto it = model.find(probe);
                    if (it == model.end()) {
                        EXPECT_EQ(id, 0u) << probe;
                    } else {
                        EXPECT_EQ(DataOf(node), it->second) << probe;
                    }
                }
            }
        }
        std::map<uint32_t, std::string> walked;
        TrieImageForEach(
            reader,
            [](const TrieImageNode *n, void *d) {
                (*static_cast<std::map<uint32_t, std::string> *>(d))[n->id] =
                    std::string(static_cast<const char *>(n->data), n->size);
            },
            &walked);
        EXPECT_EQ(walked, by_id);
        int calls = 0;
        EXPECT_TRUE(TrieImageDoUntil(
            reader, [](const TrieImageNode *, void *d) { return ++*static_cast<int *>(d) == 5; },
            &calls));
        EXPECT_EQ(calls, 5);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Seeds, TrieImageRoundTrip,
    ::testing::Values(RoundTrip{1, 50, 0, false, false}, RoundTrip{2, 400, 2, false, false},
                      RoundTrip{3, 2000, 8, false, false}, RoundTrip{4, 300, 1, true, false},
                      RoundTrip{5, 3000, 4, true, false}, RoundTrip{6, 3000, 2, true, true},
                      RoundTrip{7, 20000, 16, false, false}, RoundTrip{8, 40000, 0, false, false}));

// Characters outside the set share the catch-all entry, which rebuilds as '?'.
TEST_F(TrieImageFixture, CatchAllCharacter) {
    Init("a-b", 0);
    Add("xa", "1");
    ASSERT_RC(0u, Persist(false));
    Open(image);
    TrieImageNode node;
    ASSERT_NE(Find("xa", &node), 0u);
    EXPECT_EQ(KeyOf(node), "?a");
    EXPECT_NE(Find("\xe2\x82\xac"
                   "a"),
              0u);  // any outside character takes the same path
    EXPECT_EQ(Find("aa"), 0u);
}

// ---- corrupt images ----

struct Corruption {
    const char *name;
    size_t at;  // byte offset in the little-endian suffix image
    uint8_t value;
    RC get_node;  // of value id 0x401 (node 4, ab)
};

// Node starts: 1 at 28, 2 at 44, 3 at 64, 4 at 88 (prefix 28 bytes).
std::vector<Corruption> Corruptions() {
    const RC corrupt = RC(rcCont, rcTrie, rcAccessing, rcData, rcCorrupt);
    return {
        {"id table entry past the area", 27, 0xFF, corrupt},
        {"id table entry at the end", 27, 20, corrupt},
        {"root child id past N", 38, 0x7F, 0},
        {"root child id to itself", 38, 0x00, 0},
        {"node 3 child id to its parent", 73, 0x00, 0},
        {"entry count past the area", 88 + 3, 0xFF, corrupt},
        {"runs beyond entries", 28 + 4, 0x09, 0},
        {"no runs", 28 + 4, 0x00, 0},
        {"bitmap disagrees", 28 + 8, 0x00, 0},
        {"bitmap bits past the runs", 28 + 8, 0x03, 0},
        {"children fewer than runs", 28 + 5, 0x00, 0},
        {"value pad marker", 88 + 5, 0x02, corrupt},
        {"value image count huge", 88 + 8 + 3, 0x40, corrupt},
        {"value data size huge", 88 + 12 + 2, 0x01, corrupt},
        {"suffix without NUL", 88 + 17, 'q', corrupt},
        {"parent id loop", 88 + 4, 0x04, 0},
        {"character index past the map", 88 + 0, 0x09, 0},
        {"depth huge", 88 + 1, 0xEE, 0},
    };
}

void Exercise(const TrieImage *reader) {
    for (const char *k : {"a", "ab", "b", "abc", "ba", "c"}) {
        String key = Key(k);
        TrieImageNode node;
        if (TrieImageFind(reader, &key, &node, nullptr, nullptr) != 0) {
            const String *full = nullptr;
            if (TrieImageNodeKey(&node, &full) == 0) StringWhack(full);
        }
    }
    for (uint32_t id : {0x101u, 0x201u, 0x301u, 0x401u, 0x402u, 0x501u, 0xFFFFFFFFu}) {
        TrieImageNode node;
        if (TrieImageGetNode(reader, &node, id) == 0) {
            const String *full = nullptr;
            if (TrieImageNodeKey(&node, &full) == 0) StringWhack(full);
        }
    }
    TrieImageForEach(
        reader,
        [](const TrieImageNode *n, void *) {
            const String *full = nullptr;
            if (TrieImageNodeKey(n, &full) == 0) StringWhack(full);
        },
        nullptr);
}

TEST(TrieImageCorruptTest, TableOfDamage) {
    const std::vector<uint8_t> good = Assemble(kSuffixImage, false);
    for (const Corruption &c : Corruptions()) {
        std::vector<uint8_t> bytes = good;
        ASSERT_LT(c.at, bytes.size()) << c.name;
        ASSERT_NE(bytes[c.at], c.value) << c.name;
        bytes[c.at] = c.value;
        const TrieImage *reader = nullptr;
        ASSERT_RC(0u, TrieImageMake(&reader, bytes.data(), bytes.size(), !kNativeLittleEndian))
            << c.name;
        TrieImageNode node;
        RC rc = TrieImageGetNode(reader, &node, 0x401);
        if (c.get_node != 0) {
            EXPECT_RC(c.get_node, rc) << c.name;
        }
        Exercise(reader);
        TrieImageWhack(reader);
    }
}

TEST(TrieImageCorruptTest, ParentLoopAndBadCharacterGiveCorruptKeys) {
    std::vector<uint8_t> bytes = Assemble(kSuffixImage, false);
    const RC corrupt = RC(rcCont, rcNode, rcAccessing, rcData, rcCorrupt);
    for (auto [at, value] :
         {std::pair<size_t, uint8_t>{88 + 4, 4}, {88 + 4, 0}, {88 + 0, 3}, {64 + 0, 0}}) {
        std::vector<uint8_t> damaged = bytes;
        damaged[at] = value;
        const TrieImage *reader = nullptr;
        ASSERT_RC(0u, TrieImageMake(&reader, damaged.data(), damaged.size(), !kNativeLittleEndian));
        TrieImageNode node;
        ASSERT_RC(0u, TrieImageGetNode(reader, &node, 0x401));
        const String *key = nullptr;
        EXPECT_RC(corrupt, TrieImageNodeKey(&node, &key)) << at;
        EXPECT_EQ(key, nullptr);
        TrieImageWhack(reader);
    }
}

// Every single-byte change and every cut of real images: whatever the
// reader makes of them, it stays inside the buffer (checked under the
// sanitizer) and ends.
TEST_F(TrieImageFixture, RandomDamageStaysInside) {
    Init("a-f", 1, true);
    std::mt19937 rng(11);
    for (int i = 0; i < 60; ++i) {
        std::string k;
        for (size_t n = 1 + rng() % 5; n > 0; --n) k += char('a' + rng() % 8);
        values.push_back(Value{{}, k, std::string(1 + rng() % 3, 'v')});
        values.back().node.key = Key(values.back().key);
        TrieInsert(&trie, &values.back().node);
    }
    ASSERT_RC(0u, Persist(false));
    std::vector<std::vector<uint8_t>> sources = {image,
                                                 Assemble(kSuffixImage, !kNativeLittleEndian),
                                                 Assemble(kRunsImage, !kNativeLittleEndian)};
    for (const std::vector<uint8_t> &source : sources) {
        for (int round = 0; round < 3000; ++round) {
            std::vector<uint8_t> bytes = source;
            size_t flips = 1 + rng() % 3;
            for (size_t f = 0; f < flips; ++f) bytes[rng() % bytes.size()] = uint8_t(rng());
            if (round % 10 == 0) bytes.resize(rng() % bytes.size());
            // A copy of exactly the size, so the sanitizer sees any overrun.
            std::unique_ptr<uint8_t[]> exact(new uint8_t[std::max<size_t>(bytes.size(), 1)]);
            std::memcpy(exact.get(), bytes.data(), bytes.size());
            const TrieImage *r = nullptr;
            if (TrieImageMake(&r, exact.get(), bytes.size(), round % 2 == 1) != 0) continue;
            Exercise(r);
            for (const Value &v : values) {
                String key = Key(v.key);
                TrieImageFind(r, &key, nullptr, nullptr, nullptr);
            }
            TrieImageWhack(r);
        }
    }
}

}  // namespace
