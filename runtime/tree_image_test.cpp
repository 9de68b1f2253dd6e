/*
 * Checks reading, searching, walking and writing of tree images against bytes laid out by hand.
 * The reading tests pass images of both byte orders to TreeImageMake, with SwappedOnHost deciding
 * whether this host has to swap, and a Reader releases the result at scope exit. A random test
 * compares acceptance with LayoutHolds, which states the layout rules a second time without using
 * the reader. The writer tests fill a Tree with Record objects, persist it into a byte vector, and
 * match that with the hand-built image or read it back. Image bytes are declared before the reader
 * over them, because the reader only points into them.
 */
#include "runtime/tree_image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "runtime/byte_order.h"
#include "runtime/tree.h"
#include "testsupport/rc_expect.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A little-endian image is native on a little-endian host and swapped on the
// other kind; a big-endian one the reverse.
bool SwappedOnHost(bool little_endian_image) {
    return little_endian_image != kNativeLittleEndian;
}

// head is taken by value, so a shared table entry such as header_le is copied and stays unchanged
// for the next round.
Bytes Concat(Bytes head, const Bytes &tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// The step of 7 is odd, so the bytes run through all 256 values before repeating. A node read from
// an offset that is off by one therefore gives different text and fails the comparison.
Bytes Pattern(size_t size, uint8_t seed) {
    Bytes b(size);
    for (size_t i = 0; i < size; ++i) b[i] = static_cast<uint8_t>(seed + i * 7);
    return b;
}

// Owns one reader handle. tree stays null when making it failed, so the destructor relies on
// TreeImageWhack accepting null, which AccessErrors checks. Do not copy a Reader: both copies
// would whack the same handle.
struct Reader {
    const TreeImage *tree = nullptr;
    ~Reader() { TreeImageWhack(tree); }
};

// Collects every node by id, which runs from 1 to the count inclusive. The strings are built with
// an explicit length, so empty nodes give "" and zero bytes inside a node are kept.
std::vector<std::string> NodeTexts(const TreeImage *tree) {
    std::vector<std::string> out;
    for (uint32_t id = 1; id <= TreeImageCount(tree); ++id) {
        const void *data;
        uint32_t size;
        EXPECT_RC(0u, TreeImageGetData(tree, &data, &size, id));
        out.emplace_back(static_cast<const char *>(data), size);
    }
    return out;
}

// --- Hand-built images ------------------------------------------------------

// Three nodes of 10, 0 and 5 bytes.
const Bytes kThreeLE = {
    0x03, 0x00, 0x00, 0x00,                            // N = 3
    0x0f, 0x00, 0x00, 0x00,                            // D = 15
    0x00, 0x0a, 0x0a,                                  // offsets 0, 10, 10 (w = 1)
    'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j',  // node 1
    /* node 2 is empty */
    'v', 'w', 'x', 'y', 'z',  // node 3
};
// Only N and D differ from kThreeLE, since one-byte offsets and node data have no byte order. The
// writer test also expects exactly these bytes on a big-endian host.
const Bytes kThreeBE = {
    0x00, 0x00, 0x00, 0x03,  // N = 3
    0x00, 0x00, 0x00, 0x0f,  // D = 15
    0x00, 0x0a, 0x0a,        // offsets 0, 10, 10 (w = 1, no order)
    'a',  'b',  'c',  'd',  'e', 'f', 'g', 'h', 'i', 'j', 'v', 'w', 'x', 'y', 'z',
};

// N = 0 reads the same in both orders, so the swapped flag must make no difference. With no nodes,
// even id 1 is beyond the count and gives rcNotFound.
TEST(TreeImageLayout, EmptyImage) {
    const Bytes empty = {0x00, 0x00, 0x00, 0x00};  // N = 0
    for (bool swapped : {false, true}) {
        Reader r;
        ASSERT_RC(0u, TreeImageMake(&r.tree, empty.data(), empty.size(), swapped));
        EXPECT_EQ(TreeImageCount(r.tree), 0u);
        EXPECT_EQ(TreeImageDepth(r.tree), 0u);
        EXPECT_EQ(TreeImageSize(r.tree), 4u);
        TreeImageNode node;
        EXPECT_RC(RC(rcCont, rcTree, rcAccessing, rcId, rcNotFound),
                  TreeImageGetNode(r.tree, &node, 1));
    }
}

TEST(TreeImageLayout, ThreeNodesBothByteOrders) {
    for (bool little : {true, false}) {
        const Bytes &image = little ? kThreeLE : kThreeBE;
        ASSERT_EQ(image.size(), 26u);
        Reader r;
        ASSERT_RC(0u, TreeImageMake(&r.tree, image.data(), image.size(), SwappedOnHost(little)));
        EXPECT_EQ(TreeImageCount(r.tree), 3u);
        // Depth is the number of levels of a balanced search tree: 3 nodes fill 2 levels, as 7
        // nodes fill 3 in the Depth test below.
        EXPECT_EQ(TreeImageDepth(r.tree), 2u);
        EXPECT_EQ(TreeImageSize(r.tree), 26u);
        EXPECT_EQ(NodeTexts(r.tree), (std::vector<std::string>{"abcdefghij", "", "vwxyz"}));

        TreeImageNode node;
        ASSERT_RC(0u, TreeImageGetNode(r.tree, &node, 2));
        EXPECT_EQ(node.size, 0u);
        EXPECT_EQ(node.id, 2u);
        EXPECT_EQ(node.tree, r.tree);
        // An empty node still has an address: 8 header bytes, 3 offset bytes and the 10 bytes of
        // node 1 come before it. That is also where node 3 starts.
        EXPECT_EQ(node.data, image.data() + 8 + 3 + 10);
    }
}

// One header in both byte orders plus the node sizes it describes. The sizes must add up to the
// header's D and their running sums must equal its offsets, because the test builds the node data
// from sizes alone.
struct WidthCase {
    const char *what;
    Bytes header_le;  // N, D, offsets in little-endian order
    Bytes header_be;
    std::vector<size_t> sizes;
};

// Node data follows each header; the sizes pick the width from D.
const WidthCase kWidthCases[] = {
    {"D = 256 keeps 1-byte offsets",
     {0x02, 0x00, 0x00, 0x00,  // N = 2
      0x00, 0x01, 0x00, 0x00,  // D = 256
      0x00, 0xff},             // offsets 0, 255
     {0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x01, 0x00, 0x00, 0xff},
     {255, 1}},
    {"D = 257 takes 2-byte offsets",
     {0x02, 0x00, 0x00, 0x00,  // N = 2
      0x01, 0x01, 0x00, 0x00,  // D = 257
      0x00, 0x00,              // offset 0
      0x01, 0x00},             // offset 1
     {0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x01, 0x01, 0x00, 0x00, 0x00, 0x01},
     {1, 256}},
    {"D = 65536 keeps 2-byte offsets",
     {0x02, 0x00, 0x00, 0x00,  // N = 2
      0x00, 0x00, 0x01, 0x00,  // D = 65536
      0x00, 0x00,              // offset 0
      0xff, 0xff},             // offset 65535
     {0x00, 0x00, 0x00, 0x02, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0xff, 0xff},
     {65535, 1}},
    {"D = 65537 takes 4-byte offsets",
     {0x03, 0x00, 0x00, 0x00,   // N = 3
      0x01, 0x00, 0x01, 0x00,   // D = 65537
      0x00, 0x00, 0x00, 0x00,   // offset 0
      0x00, 0x00, 0x01, 0x00,   // offset 65536
      0x01, 0x00, 0x01, 0x00},  // offset 65537 (an empty last node)
     {0x00, 0x00, 0x00, 0x03, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00,
      0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01},
     {65536, 1, 0}},
};

TEST(TreeImageLayout, OffsetWidths) {
    for (const WidthCase &c : kWidthCases) {
        SCOPED_TRACE(c.what);
        Bytes data;
        std::vector<std::string> want;
        for (size_t i = 0; i < c.sizes.size(); ++i) {
            // The seed differs per node, so neighbouring nodes start with different bytes and a
            // swapped or shifted node shows up.
            Bytes node = Pattern(c.sizes[i], static_cast<uint8_t>(i + 1));
            want.emplace_back(node.begin(), node.end());
            data = Concat(data, node);
        }
        for (bool little : {true, false}) {
            Bytes image = Concat(little ? c.header_le : c.header_be, data);
            Reader r;
            ASSERT_RC(0u,
                      TreeImageMake(&r.tree, image.data(), image.size(), SwappedOnHost(little)));
            // The size computed from the header must account for every byte given. For D = 257
            // that is 8 + 2 * 2 + 257 = 269.
            EXPECT_EQ(TreeImageSize(r.tree), image.size());
            EXPECT_EQ(NodeTexts(r.tree), want);
            // One byte short of the layout is corrupt.
            const TreeImage *cut = nullptr;
            EXPECT_RC(RC(rcCont, rcTree, rcConstructing, rcData, rcCorrupt),
                      TreeImageMake(&cut, image.data(), image.size() - 1, SwappedOnHost(little)));
            EXPECT_EQ(cut, nullptr);
        }
    }
}

TEST(TreeImageLayout, SmallImagesTheWriterMakes) {
    // One node of one byte: 10 bytes in all.
    const Bytes one = {0x01, 0x00, 0x00, 0x00,  // N = 1
                       0x01, 0x00, 0x00, 0x00,  // D = 1
                       0x00,                    // offset 0
                       'x'};
    // Two empty nodes: no data at all.
    const Bytes empties = {0x02, 0x00, 0x00, 0x00,  // N = 2
                           0x00, 0x00, 0x00, 0x00,  // D = 0
                           0x00, 0x00};             // offsets 0, 0
    // Both images take 10 bytes. D = 0 still selects one-byte offsets, so the two empty nodes need
    // 2 offset bytes and no data, and the last one ends at D = 0.
    Reader a, b;
    ASSERT_RC(0u, TreeImageMake(&a.tree, one.data(), one.size(), SwappedOnHost(true)));
    EXPECT_EQ(NodeTexts(a.tree), std::vector<std::string>{"x"});
    ASSERT_RC(0u, TreeImageMake(&b.tree, empties.data(), empties.size(), SwappedOnHost(true)));
    EXPECT_EQ(NodeTexts(b.tree), (std::vector<std::string>{"", ""}));
}

// An image to refuse and the code expected for it. The bytes are little-endian on every host,
// hence SwappedOnHost(true) in the test.
struct CorruptCase {
    const char *what;
    Bytes image;  // little-endian
    RC rc;
};

// Must stay above the table that copies it, since namespace-scope objects that need run-time
// initialisation get it in order of definition.
const RC kCorrupt = RC(rcCont, rcTree, rcConstructing, rcData, rcCorrupt);

// Too few bytes to hold N is rcInvalid; later failures are rcCorrupt. "data cut off" needs 8 + 2 +
// 4 = 14 bytes and has 13. "last offset past the data" has spare bytes at the end, so offset 5
// still lies inside the buffer and only the comparison with D = 3 catches it. In the last case N
// and D are both 0xffffffff with 4-byte offsets; summed in 32 bits the needed size would wrap to 3
// and look as if it fitted in 12 bytes.
const CorruptCase kCorruptCases[] = {
    {"shorter than N", {0x03, 0x00, 0x00}, RC(rcCont, rcTree, rcConstructing, rcData, rcInvalid)},
    {"N without D", {0x01, 0x00, 0x00, 0x00, 0x01, 0x00}, kCorrupt},
    {"offsets cut off", {0x03, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00}, kCorrupt},
    {"data cut off",
     {0x02, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0x02, 'a', 'b', 'c'},
     kCorrupt},
    {"offsets out of order",
     {0x03, 0x00, 0x00, 0x00,  // N = 3
      0x06, 0x00, 0x00, 0x00,  // D = 6
      0x00, 0x04, 0x02,        // 4 then 2
      'a', 'b', 'c', 'd', 'e', 'f'},
     kCorrupt},
    {"last offset past the data",
     {0x02, 0x00, 0x00, 0x00,  // N = 2
      0x03, 0x00, 0x00, 0x00,  // D = 3
      0x00, 0x05,              // 5 > D
      'a', 'b', 'c', 0, 0, 0},
     kCorrupt},
    {"wide offset past the data",
     {0x02, 0x00, 0x00, 0x00,  // N = 2
      0x01, 0x01, 0x00, 0x00,  // D = 257, w = 2
      0x00, 0x00,              // 0
      0x00, 0x80},             // 0x8000 > D
     kCorrupt},
    {"count far beyond the image",
     {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x00, 0x00, 0x00, 0x00},
     kCorrupt},
};

TEST(TreeImageLayout, CorruptImagesAreRefused) {
    for (const CorruptCase &c : kCorruptCases) {
        SCOPED_TRACE(c.what);
        // Starts as a non-null junk pointer that is never followed, so the null check below proves
        // that a failed make clears the output.
        const TreeImage *tree = reinterpret_cast<const TreeImage *>(&c);
        EXPECT_RC(c.rc, TreeImageMake(&tree, c.image.data(), c.image.size(), SwappedOnHost(true)));
        EXPECT_EQ(tree, nullptr);
    }
}

// The verdict the layout asks for: enough bytes for header, offsets and
// data, and offsets that never decrease nor pass the data.
bool LayoutHolds(const Bytes &image, size_t size, bool little) {
    // Builds the value from single bytes by shifting, so the result does not depend on the host.
    // The bytes 01 00 with w = 2 give 1 when little-endian and 256 when big-endian.
    auto load = [&](size_t at, unsigned w) {
        uint32_t v = 0;
        for (unsigned i = 0; i < w; ++i) {
            unsigned shift = little ? 8 * i : 8 * (w - 1 - i);
            v |= uint32_t(image[at + i]) << shift;
        }
        return v;
    };
    if (size < 4) return false;
    uint32_t n = load(0, 4);
    // An empty image needs only its first 4 bytes; whatever follows them is not looked at.
    if (n == 0) return true;
    if (size < 8) return false;
    // Held in 64 bits so that the size sum below cannot wrap for a large N or D.
    uint64_t d = load(4, 4);
    unsigned w = d <= 256 ? 1 : d <= 65536 ? 2 : 4;
    // This has to come before the loop: it guarantees that all N offsets lie within size, so load
    // never indexes past the image.
    if (size < 8 + uint64_t(n) * w + d) return false;
    uint32_t prev = 0;
    for (uint32_t k = 0; k < n; ++k) {
        uint32_t off = load(8 + size_t(k) * w, w);
        // prev starts at 0, so a first offset above 0 is accepted, as are equal offsets, which
        // mean an empty node.
        if (off < prev) return false;
        prev = off;
    }
    // The offsets ascend, so checking the last one covers them all. Equality with D is allowed and
    // means an empty last node.
    return prev <= d;
}

// Negative means the key sorts before the node, positive after it. An empty node counts as 0, so
// its data pointer is not read.
int CompareByFirstByte(const void *key, const TreeImageNode *node, void *) {
    int k = *static_cast<const uint8_t *>(key);
    int n = node->size == 0 ? 0 : *static_cast<const uint8_t *>(node->data);
    return k - n;
}

// Rejects every node, which makes a find-next walk run to the end of the image and then restore
// its handle.
bool Never(const TreeImageNode *) {
    return false;
}

// Random headers, offsets and data, cut or padded at random, in both byte
// orders: an image is taken exactly when its layout holds, and then every
// node of it, however reached, lies inside the bytes given.
TEST(TreeImageLayout, RandomImagesStayInsideTheirBytes) {
    // The fixed seed makes a failing round repeatable. Adding or removing one draw changes every
    // image after it.
    std::mt19937 rng(4711);
    int taken = 0;
    for (int round = 0; round < 4000; ++round) {
        bool little = rng() & 1;
        // One round in four takes any 32-bit count, the others fewer than 24 nodes. D is drawn
        // mostly below 600 or just from 65536 up, so both changes of offset width, after 256 and
        // after 65536, are covered.
        uint32_t n = rng() % 4 == 0 ? rng() : rng() % 24;
        uint32_t d = rng() % 8 == 0 ? 65536 + rng() % 300 : rng() % 8 == 0 ? rng() : rng() % 600;
        unsigned w = d <= 256 ? 1 : d <= 65536 ? 2 : 4;
        // The caps of 64 offsets and 70000 data bytes keep the buffer small. When N or D exceeds
        // its cap, the buffer is shorter than its own header demands and must be refused;
        // otherwise full is exactly the layout size.
        size_t full = 8 + size_t(std::min<uint32_t>(n, 64)) * w + std::min<uint32_t>(d, 70000);
        Bytes image(full);
        for (uint8_t &b : image) b = uint8_t(rng());
        // The inverse of load in LayoutHolds. It keeps only the low bytes that fit the width, so
        // with D = 256 an offset of 257 is stored as 1.
        auto store = [&](size_t at, unsigned width, uint32_t v) {
            for (unsigned i = 0; i < width; ++i)
                image[at + i] = uint8_t(v >> (little ? 8 * i : 8 * (width - 1 - i)));
        };
        store(0, 4, n);
        store(4, 4, d);
        // In the remaining quarter of the rounds the offsets keep the random bytes filled in
        // above.
        if (rng() % 4 != 0) {
            // Mostly ascending offsets, some within the data and some not.
            std::vector<uint32_t> offs(std::min<uint32_t>(n, 64));
            // The range reaches D + 2, so some offsets pass the data. The sum is made in 64 bits
            // because D = 0xfffffffd would otherwise wrap to 0 and divide by zero.
            for (uint32_t &o : offs) o = rng() % (uint64_t(d) + 3);
            if (rng() % 3 != 0) std::sort(offs.begin(), offs.end());
            for (size_t k = 0; k < offs.size(); ++k) store(8 + k * w, w, offs[k]);
        }
        size_t size = rng() % 3 == 0 ? rng() % (full + 1) : full;
        Bytes exact(image.begin(), image.begin() + size);  // a read past it shows
        SCOPED_TRACE(::testing::Message()
                     << "round " << round << " N " << n << " D " << d << " size " << size);

        Reader r;
        RC rc = TreeImageMake(&r.tree, exact.data(), exact.size(), SwappedOnHost(little));
        // LayoutHolds gets the uncut image with the cut size and reads nothing at or beyond that
        // size, so both sides judge the same bytes.
        ASSERT_EQ(rc == 0, size != 0 && LayoutHolds(image, size, little)) << rc;
        if (rc != 0) {
            EXPECT_EQ(r.tree, nullptr);
            continue;
        }
        ++taken;
        const uint8_t *lo = exact.data();
        const uint8_t *hi = exact.data() + exact.size();
        // Compares the size with the room left instead of forming p + size, which could itself run
        // out of range. p == hi is accepted for an empty node at the very end.
        auto inside = [&](const TreeImageNode &node) {
            const uint8_t *p = static_cast<const uint8_t *>(node.data);
            return p >= lo && p <= hi && node.size <= size_t(hi - p);
        };
        uint32_t count = TreeImageCount(r.tree);
        // Not an equality: an image with N = 0 measures 4 bytes even when more bytes follow.
        EXPECT_LE(TreeImageSize(r.tree), exact.size());
        unsigned sum = 0;
        for (uint32_t id = 1; id <= count; ++id) {
            TreeImageNode node;
            ASSERT_RC(0u, TreeImageGetNode(r.tree, &node, id));
            ASSERT_TRUE(inside(node)) << "node " << id;
            const uint8_t *p = static_cast<const uint8_t *>(node.data);
            sum = std::accumulate(p, p + node.size, sum);  // touches every byte
        }
        TreeImageNode node;
        uint8_t key = uint8_t(rng());
        // The data is unsorted, so which node is found, if one is, carries no meaning. Only its
        // bounds are checked.
        uint32_t found = TreeImageFind(r.tree, &node, &key, CompareByFirstByte, nullptr);
        if (found != 0) {
            EXPECT_TRUE(inside(node));
        }
        if (count != 0) {
            ASSERT_RC(0u, TreeImageGetNode(r.tree, &node, 1));
            // No node matches, so the handle has to come back to id 1 after the whole walk.
            EXPECT_EQ(TreeImageNodeFindNext(&node, Never), 0u);
            EXPECT_EQ(node.id, 1u);
        }
    }
    EXPECT_GT(taken, 500);  // the walks above saw many images
}

// Each argument error has its own code: a null output is rcParam, a size of 0 is rcInvalid even
// with valid bytes, and a null image with a non-zero size is rcNull.
TEST(TreeImageLayout, MakeArguments) {
    const TreeImage *tree = nullptr;
    EXPECT_RC(RC(rcCont, rcTree, rcConstructing, rcParam, rcNull),
              TreeImageMake(nullptr, kThreeLE.data(), kThreeLE.size(), false));
    EXPECT_RC(RC(rcCont, rcTree, rcConstructing, rcData, rcInvalid),
              TreeImageMake(&tree, kThreeLE.data(), 0, false));
    EXPECT_RC(RC(rcCont, rcTree, rcConstructing, rcData, rcNull),
              TreeImageMake(&tree, nullptr, 26, false));
    EXPECT_EQ(tree, nullptr);
}

// --- Access and search --------------------------------------------------------

int CompareKey(const void *key, const TreeImageNode *node, void *) {
    // key has to point at a std::string. It passes through void pointers, so a plain character
    // pointer would compile and be misread.
    const std::string &k = *static_cast<const std::string *>(key);
    std::string n(static_cast<const char *>(node->data), node->size);
    return k < n ? -1 : k > n ? 1 : 0;
}

class TreeImageSorted : public ::testing::Test {
protected:
    // Nodes "b", "d", ..., "n": seven sorted one-byte records.
    void SetUp() override {
        image_ = {0x07, 0x00, 0x00, 0x00,               // N = 7
                  0x07, 0x00, 0x00, 0x00,               // D = 7
                  0,    1,    2,    3,    4,   5,   6,  // offsets
                  'b',  'd',  'f',  'h',  'j', 'l', 'n'};
        ASSERT_RC(0u, TreeImageMake(&r_.tree, image_.data(), image_.size(), SwappedOnHost(true)));
    }
    // Must be declared before r_ and left alone after SetUp. The reader points into this buffer,
    // and members are destroyed in reverse order, so r_ goes first.
    Bytes image_;
    Reader r_;
};

TEST_F(TreeImageSorted, FindEveryNodeAndMisses) {
    const char *names = "bdfhjln";
    for (uint32_t i = 0; i < 7; ++i) {
        std::string key(1, names[i]);
        TreeImageNode node;
        EXPECT_EQ(TreeImageFind(r_.tree, &node, &key, CompareKey, nullptr), i + 1) << key;
        EXPECT_EQ(node.id, i + 1);
        EXPECT_EQ(*static_cast<const char *>(node.data), names[i]);
    }
    // The misses fall before the first node, between b and d, between l and n, and after the last,
    // so the search runs out at both ends and inside.
    for (const char *miss : {"a", "c", "m", "z"}) {
        std::string key(miss);
        TreeImageNode node;
        EXPECT_EQ(TreeImageFind(r_.tree, &node, &key, CompareKey, nullptr), 0u) << miss;
        EXPECT_EQ(node.data, nullptr);
        EXPECT_EQ(node.size, 0u);
        EXPECT_EQ(node.id, 0u);
    }
    std::string key("h");
    // The handle is optional; with null the search still returns the id, 4 for "h".
    EXPECT_EQ(TreeImageFind(r_.tree, nullptr, &key, CompareKey, nullptr), 4u);
}

TEST_F(TreeImageSorted, Depth) {
    EXPECT_EQ(TreeImageDepth(r_.tree), 3u);
}

TEST_F(TreeImageSorted, WalksInBothDirections) {
    std::string seen;
    // A lambda without captures converts to the plain function pointer the walk takes, so its
    // state has to travel through data.
    auto collect = [](const TreeImageNode *node, void *data) {
        static_cast<std::string *>(data)->push_back(*static_cast<const char *>(node->data));
    };
    TreeImageForEach(r_.tree, false, collect, &seen);
    EXPECT_EQ(seen, "bdfhjln");
    seen.clear();
    TreeImageForEach(r_.tree, true, collect, &seen);
    EXPECT_EQ(seen, "nljhfdb");

    auto stop_at_h = [](const TreeImageNode *node, void *data) {
        // The node is recorded before the test, so the node that stops the walk appears in the
        // result: "nljh".
        static_cast<std::string *>(data)->push_back(*static_cast<const char *>(node->data));
        return *static_cast<const char *>(node->data) == 'h';
    };
    seen.clear();
    EXPECT_TRUE(TreeImageDoUntil(r_.tree, true, stop_at_h, &seen));
    EXPECT_EQ(seen, "nljh");
    seen.clear();
    auto never = [](const TreeImageNode *, void *) { return false; };
    EXPECT_FALSE(TreeImageDoUntil(r_.tree, false, never, nullptr));
}

TEST_F(TreeImageSorted, NodeSteps) {
    TreeImageNode node;
    ASSERT_RC(0u, TreeImageGetNode(r_.tree, &node, 6));
    EXPECT_EQ(TreeImageNodeNext(&node), 7u);
    // Stepping past the last node returns 0 but leaves the handle on node 7, so it stays usable.
    EXPECT_EQ(TreeImageNodeNext(&node), 0u);
    EXPECT_EQ(node.id, 7u);
    EXPECT_EQ(*static_cast<const char *>(node.data), 'n');

    ASSERT_RC(0u, TreeImageGetNode(r_.tree, &node, 2));
    EXPECT_EQ(TreeImageNodePrev(&node), 1u);
    EXPECT_EQ(TreeImageNodePrev(&node), 0u);
    EXPECT_EQ(node.id, 1u);

    auto is_j = [](const TreeImageNode *n) { return *static_cast<const char *>(n->data) == 'j'; };
    ASSERT_RC(0u, TreeImageGetNode(r_.tree, &node, 1));
    EXPECT_EQ(TreeImageNodeFindNext(&node, is_j), 5u);
    EXPECT_EQ(node.id, 5u);
    // The search starts after the current node, so it does not find 5 again. It tries 6 and 7,
    // fails and puts the handle back on 5.
    EXPECT_EQ(TreeImageNodeFindNext(&node, is_j), 0u);
    EXPECT_EQ(node.id, 5u);
    ASSERT_RC(0u, TreeImageGetNode(r_.tree, &node, 7));
    EXPECT_EQ(TreeImageNodeFindPrev(&node, is_j), 5u);
    EXPECT_EQ(TreeImageNodeFindPrev(&node, is_j), 0u);
    EXPECT_EQ(node.id, 5u);
}

TEST_F(TreeImageSorted, AccessErrors) {
    TreeImageNode node;
    // Preset so that the zero seen after the failed call must have been written by it.
    node.size = 99;
    // Id 0 has its own code, rcNull, while an id above the count, here 8 of 7, is rcNotFound. Both
    // output fields are cleared on failure.
    EXPECT_RC(RC(rcCont, rcTree, rcAccessing, rcId, rcNull), TreeImageGetNode(r_.tree, &node, 0));
    EXPECT_EQ(node.data, nullptr);
    EXPECT_EQ(node.size, 0u);
    EXPECT_RC(RC(rcCont, rcTree, rcAccessing, rcId, rcNotFound),
              TreeImageGetNode(r_.tree, &node, 8));
    EXPECT_RC(RC(rcCont, rcTree, rcAccessing, rcNode, rcNull),
              TreeImageGetNode(r_.tree, nullptr, 1));
    EXPECT_RC(RC(rcCont, rcTree, rcAccessing, rcSelf, rcNull), TreeImageGetNode(nullptr, &node, 1));
    const void *data = &node;
    uint32_t size = 5;
    EXPECT_RC(RC(rcCont, rcTree, rcAccessing, rcId, rcNotFound),
              TreeImageGetData(r_.tree, &data, &size, 8));
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(size, 0u);
    // The plain getters have no way to report an error, so a null reader counts as empty and gives
    // 0.
    EXPECT_EQ(TreeImageCount(nullptr), 0u);
    EXPECT_EQ(TreeImageDepth(nullptr), 0u);
    EXPECT_EQ(TreeImageSize(nullptr), 0u);
    EXPECT_RC(0u, TreeImageWhack(nullptr));
}

// --- Writer ------------------------------------------------------------------

struct Record {
    // Must stay the first member: the callbacks get a TreeNode pointer and cast it straight to
    // Record.
    TreeNode n;
    std::string key;
    std::string data;
};

// The sign orders item relative to node by key, and this alone decides the node order in the
// image.
int CompareRecords(const TreeNode *item, const TreeNode *node) {
    const Record *a = reinterpret_cast<const Record *>(item);
    const Record *b = reinterpret_cast<const Record *>(node);
    return a->key.compare(b->key);
}

RC AppendBytes(void *data, const void *buffer, size_t bytes, size_t *num_writ) {
    Bytes *out = static_cast<Bytes *>(data);
    const uint8_t *p = static_cast<const uint8_t *>(buffer);
    out->insert(out->end(), p, p + bytes);
    *num_writ = bytes;
    return 0;
}

// Called in two modes. Without write it only reports the size, from which the offsets are
// computed; with write it sends the bytes. Both must agree, because the offsets are already
// written when the data follows.
RC WriteRecord(void *, const TreeNode *node, size_t *num_writ, TreeImageWriteFn write,
               void *write_data) {
    const Record *r = reinterpret_cast<const Record *>(node);
    if (write == nullptr) {
        *num_writ = r->data.size();
        return 0;
    }
    return write(write_data, r->data.data(), r->data.size(), num_writ);
}

// Records inserted into a tree by key, so they come out sorted.
class TreeImageWriter : public ::testing::Test {
protected:
    void Add(std::string key, std::string data) {
        // Each record is allocated on its own because the tree refers to nodes by address. When
        // the vector grows, only the pointers move.
        records_.push_back(new Record{{}, std::move(key), std::move(data)});
        TreeInsert(&tree_, &records_.back()->n, CompareRecords);
    }
    // Frees the records but leaves tree_ and records_ pointing at them. A test that calls this
    // itself must reset both before adding more or returning, since the framework calls it again
    // at the end.
    void TearDown() override {
        for (Record *r : records_) delete r;
    }
    RC Persist(Bytes *out, size_t *size) {
        return TreeImagePersist(&tree_, size, AppendBytes, out, WriteRecord, nullptr);
    }
    Tree tree_{};
    std::vector<Record *> records_;
};

TEST_F(TreeImageWriter, EmptyTree) {
    Bytes out;
    size_t size = 99;
    // With a null write the call only measures, so no output buffer is needed. An empty tree still
    // takes the 4 bytes of N.
    ASSERT_RC(0u, TreeImagePersist(&tree_, &size, nullptr, nullptr, WriteRecord, nullptr));
    EXPECT_EQ(size, 4u);
    ASSERT_RC(0u, Persist(&out, &size));
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(out, Bytes(4, 0));
}

TEST_F(TreeImageWriter, WritesTheHandBuiltLayout) {
    // Inserted out of key order on purpose: the image must come out as a, b, c. Its size is 8 + 3
    // + 15 = 26, the same measured and written.
    Add("c", "vwxyz");
    Add("a", "abcdefghij");
    Add("b", "");
    Bytes out;
    size_t size = 0;
    ASSERT_RC(0u, TreeImagePersist(&tree_, &size, nullptr, nullptr, WriteRecord, nullptr));
    EXPECT_EQ(size, 26u);
    ASSERT_RC(0u, Persist(&out, &size));
    EXPECT_EQ(size, 26u);
    EXPECT_EQ(out, kNativeLittleEndian ? kThreeLE : kThreeBE);
}

TEST_F(TreeImageWriter, ReadsBackAtEveryWidth) {
    for (size_t total : {size_t{0}, size_t{1}, size_t{256}, size_t{257}, size_t{65536},
                         size_t{65537}, size_t{70000}}) {
        SCOPED_TRACE(total);
        // Starts each total with an empty tree; the order matters, as the records must be freed
        // before the vector forgets them.
        TearDown();
        records_.clear();
        tree_ = Tree{};
        // Three nodes: two halves and a one-byte-or-empty middle.
        size_t first = total / 2;
        // A total of 1 gives sizes 0, 1 and 0. For 256 they are 128, 1 and 127, so the last offset
        // is 129 and fits one byte even though D itself does not.
        size_t middle = total > 0 ? 1 : 0;
        Add("1", std::string(first, 'p'));
        Add("2", std::string(middle, 'q'));
        Add("3", std::string(total - first - middle, 'r'));
        Bytes out;
        size_t size = 0;
        ASSERT_RC(0u, Persist(&out, &size));
        ASSERT_EQ(size, out.size());
        unsigned width = total <= 256 ? 1 : total <= 65536 ? 2 : 4;
        EXPECT_EQ(out.size(), 8 + 3 * width + total);
        Reader r;
        ASSERT_RC(0u, TreeImageMake(&r.tree, out.data(), out.size(), false));
        EXPECT_EQ(NodeTexts(r.tree),
                  (std::vector<std::string>{std::string(first, 'p'), std::string(middle, 'q'),
                                            std::string(total - first - middle, 'r')}));

        // The same image in the other byte order reads the same.
        Bytes swapped = out;
        // Reversing N, D and each offset in place gives the image a host of the other order would
        // write. The node data is left as it is, and for width 1 reversing an offset changes
        // nothing.
        auto swap4 = [&](size_t at) {
            std::reverse(swapped.begin() + at, swapped.begin() + at + 4);
        };
        swap4(0);
        swap4(4);
        for (size_t k = 0; k < 3; ++k)
            std::reverse(swapped.begin() + 8 + k * width, swapped.begin() + 8 + (k + 1) * width);
        Reader s;
        ASSERT_RC(0u, TreeImageMake(&s.tree, swapped.data(), swapped.size(), true));
        EXPECT_EQ(NodeTexts(s.tree), NodeTexts(r.tree));
    }
}

TEST_F(TreeImageWriter, RefusesAnUnrepresentableLastOffset) {
    // D = 256 gives 1-byte offsets, but the empty last node would start at 256.
    Add("a", std::string(256, 'x'));
    // An offset can equal D only when the nodes from there on are empty. Here it would be 256,
    // which one byte would store as 0.
    Add("b", "");
    Bytes out;
    size_t size = 0;
    const RC refused = RC(rcCont, rcTree, rcPersisting, rcOffset, rcExcessive);
    // Measuring already refuses, so a caller learns this before writing. The real write must fail
    // just as early, leaving out empty and size 0.
    EXPECT_RC(refused, TreeImagePersist(&tree_, &size, nullptr, nullptr, WriteRecord, nullptr));
    EXPECT_RC(refused, Persist(&out, &size));
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(size, 0u);
}

RC FailingWrite(void *, const void *, size_t, size_t *num_writ) {
    *num_writ = 0;
    return RC(rcFS, rcFile, rcWriting, rcTransfer, rcIncomplete);
}

RC FailingAux(void *data, const TreeNode *, size_t *num_writ, TreeImageWriteFn write, void *) {
    *num_writ = 1;
    // Fails in the pass given by data: 0 measuring, 1 writing.
    bool writing = write != nullptr;
    // True when the current mode is the one chosen to fail. With data 0, measuring gives false ==
    // false and fails at once. With data 1, measuring succeeds with a size of 1 and the later
    // writing call fails.
    return (*static_cast<int *>(data) == 1) == writing
               ? RC(rcExe, rcNoTarg, rcWriting, rcData, rcInvalid)
               : 0;
}

TEST_F(TreeImageWriter, CallbackFailuresPassThrough) {
    Add("a", "xyz");
    Bytes out;
    size_t size = 7;
    // Measuring succeeds here, so the error comes from the write callback and has to be returned
    // unchanged.
    EXPECT_RC(RC(rcFS, rcFile, rcWriting, rcTransfer, rcIncomplete),
              TreeImagePersist(&tree_, &size, FailingWrite, nullptr, WriteRecord, nullptr));
    // pass goes to FailingAux by address. In pass 1 the 9 bytes already written are N, D and one
    // single-byte offset.
    for (int pass : {0, 1}) {
        out.clear();
        EXPECT_RC(RC(rcExe, rcNoTarg, rcWriting, rcData, rcInvalid),
                  TreeImagePersist(&tree_, &size, AppendBytes, &out, FailingAux, &pass));
        // Measuring fails before anything is written; writing after the header.
        EXPECT_EQ(out.size(), pass == 0 ? 0u : 9u);
    }
    EXPECT_RC(RC(rcCont, rcTree, rcPersisting, rcSelf, rcNull),
              TreeImagePersist(nullptr, &size, nullptr, nullptr, WriteRecord, nullptr));
    EXPECT_RC(RC(rcCont, rcTree, rcPersisting, rcFunction, rcNull),
              TreeImagePersist(&tree_, &size, nullptr, nullptr, nullptr, nullptr));
}

}  // namespace
