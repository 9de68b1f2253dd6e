#include "runtime/bit_buffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "testsupport/rc_expect.h"

namespace {

typedef std::vector<uint8_t> Bytes;

constexpr RC kConstructNull = RC(rcRuntime, rcBuffer, rcConstructing, rcParam, rcNull);
constexpr RC kTooBig = RC(rcRuntime, rcBuffer, rcConstructing, rcParam, rcTooBig);

uint8_t *Data(const BitBuffer &b) {
    return reinterpret_cast<uint8_t *>(b.block + 1);
}
int32_t Refs(const BitBuffer &b) {
    return b.block->refcount.load();
}

bool GetBit(const uint8_t *p, uint64_t bit) {
    return (p[bit / 8] >> (7 - bit % 8)) & 1;
}
void SetBit(uint8_t *p, uint64_t bit, bool on) {
    uint8_t m = uint8_t(0x80 >> (bit % 8));
    p[bit / 8] = on ? uint8_t(p[bit / 8] | m) : uint8_t(p[bit / 8] & ~m);
}

// Element i of a buffer, read bit by bit from its base and offset.
uint64_t Element(const BitBuffer &b, uint64_t i) {
    uint64_t v = 0;
    for (uint64_t j = 0; j < b.elem_bits; ++j)
        v = (v << 1) | GetBit(b.base, b.bit_offset + i * b.elem_bits + j);
    return v;
}

void SetElement(BitBuffer &b, uint64_t i, uint64_t v) {
    for (uint64_t j = 0; j < b.elem_bits; ++j)
        SetBit(b.base, b.bit_offset + i * b.elem_bits + j, (v >> (b.elem_bits - 1 - j)) & 1);
}

std::vector<uint64_t> Elements(const BitBuffer &b) {
    std::vector<uint64_t> out;
    for (uint64_t i = 0; i < b.elem_count; ++i) out.push_back(Element(b, i));
    return out;
}

// A fresh buffer of n elements of the given width holding 1, 2, 3, ...
BitBuffer Counting(uint64_t bits, uint64_t n) {
    BitBuffer b{};
    EXPECT_RC(0u, BitBufferMake(&b, bits, n));
    std::memset(b.base, 0, (bits * n + 7) / 8);
    for (uint64_t i = 0; i < n; ++i) SetElement(b, i, (i + 1) & ((uint64_t(1) << bits) - 1));
    return b;
}

struct Holder {
    BitBuffer b{};
    ~Holder() { BitBufferWhack(&b); }
};

struct MakeCase {
    uint64_t bits, count;
    uint32_t allocated;
};

const MakeCase kMakeCases[] = {
    {1, 1, 4096},     {0, 0, 4096}, {8, 4088, 4096}, {8, 4089, 8192}, {1, 4088 * 8 + 1, 8192},
    {3, 11000, 8192},
};

TEST(BitBufferTest, MakeRoundsToPages) {
    for (const MakeCase &c : kMakeCases) {
        SCOPED_TRACE(testing::Message() << c.bits << " x " << c.count);
        Holder h;
        ASSERT_RC(0u, BitBufferMake(&h.b, c.bits, c.count));
        EXPECT_EQ(h.b.block->allocated, c.allocated);
        EXPECT_EQ(h.b.base, Data(h.b));
        EXPECT_EQ(h.b.bit_offset, 0);
        EXPECT_EQ(h.b.elem_bits, c.bits);
        EXPECT_EQ(h.b.elem_count, c.count);
        EXPECT_EQ(Refs(h.b), 1);
        EXPECT_TRUE(BitBufferIsExclusive(&h.b));
        std::memset(h.b.base, 0xAB, c.allocated - 8);  // the whole data area is ours
    }
}

// Sizes whose allocation would not fit the 32-bit allocated-bytes field, or
// whose bit count does not fit 64 bits, are refused before allocating.
TEST(BitBufferTest, RefusesSizesThatOverflow) {
    struct {
        uint64_t bits, count;
    } const cases[] = {
        {8, 0xFFFFEFF9},  // first size whose page-rounded allocation passes 2^32 - 1
        {8, uint64_t(1) << 32},
        {1, UINT64_MAX},
        {UINT64_MAX, 2},
        {2, uint64_t(1) << 63},
        {uint64_t(1) << 32, uint64_t(1) << 32},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.bits << " x " << c.count);
        BitBuffer b{};
        EXPECT_RC(kTooBig, BitBufferMake(&b, c.bits, c.count));
        EXPECT_EQ(b.block, nullptr);
    }
    EXPECT_RC(kConstructNull, BitBufferMake(nullptr, 8, 1));

    Holder h;
    h.b = Counting(8, 4);
    EXPECT_RC(kTooBig, BitBufferResize(&h.b, 0xFFFFEFF9));
    EXPECT_RC(kTooBig, BitBufferResize(&h.b, UINT64_MAX));
    EXPECT_EQ(h.b.elem_count, 4u);
    EXPECT_RC(RC(rcRuntime, rcBuffer, rcResizing, rcParam, rcNull), BitBufferResize(nullptr, 1));

    // A buffer without a block of absurd size cannot be made writable either.
    BitBuffer huge{nullptr, nullptr, UINT64_MAX, 3, 0};
    BitBuffer w{};
    EXPECT_RC(kTooBig, BitBufferMakeWritable(&huge, &w));
    EXPECT_EQ(w.block, nullptr);
}

struct SubCase {
    uint64_t bits, n, start, count;
    uint64_t want_count, byte_advance;
    uint8_t want_offset;
};

const SubCase kSubCases[] = {
    {8, 5, 3, 10, 2, 3, 0},          // count clipped to what follows start
    {8, 5, 7, 1, 0, 5, 0},           // start clipped to the end
    {8, 5, 0, UINT64_MAX, 5, 0, 0},  // the whole buffer
    {3, 5, 1, 1, 1, 0, 3},           // within the base byte
    {3, 5, 3, 2, 2, 1, 1},           // bit 9
    {13, 100, 7, 3, 3, 11, 3},       // bit 91
};

TEST(BitBufferTest, SubClipsAndMovesTheBase) {
    for (const SubCase &c : kSubCases) {
        SCOPED_TRACE(testing::Message()
                     << c.bits << "-bit, start " << c.start << " count " << c.count);
        Holder src, dst;
        src.b = Counting(c.bits, c.n);
        ASSERT_RC(0u, BitBufferSub(&src.b, &dst.b, c.start, c.count));
        EXPECT_EQ(dst.b.block, src.b.block);
        EXPECT_EQ(Refs(src.b), 2);
        EXPECT_EQ(dst.b.elem_count, c.want_count);
        EXPECT_EQ(dst.b.base, src.b.base + c.byte_advance);
        EXPECT_EQ(dst.b.bit_offset, c.want_offset);
        for (uint64_t i = 0; i < dst.b.elem_count; ++i)
            EXPECT_EQ(Element(dst.b, i), c.start + i + 1);

        // Narrowing in place takes no new reference.
        ASSERT_RC(0u, BitBufferSub(&src.b, &src.b, c.start, c.count));
        EXPECT_EQ(Refs(src.b), 2);
        EXPECT_EQ(src.b.base, dst.b.base);
        EXPECT_EQ(src.b.elem_count, c.want_count);
    }

    BitBuffer empty{}, out{};
    EXPECT_RC(0u, BitBufferSub(&empty, &out, 0, UINT64_MAX));
    EXPECT_EQ(out.block, nullptr);
    EXPECT_RC(kConstructNull, BitBufferSub(&empty, &out, 0, 5));
    EXPECT_RC(kConstructNull, BitBufferSub(&empty, &out, 1, UINT64_MAX));
    EXPECT_RC(kConstructNull, BitBufferSub(nullptr, &out, 0, 1));
    EXPECT_RC(kConstructNull, BitBufferSub(&empty, nullptr, 0, 1));
}

TEST(BitBufferTest, CastReinterpretsTheBits) {
    Holder src, dst;
    src.b = Counting(16, 3);
    constexpr RC kInvalid = RC(rcRuntime, rcBuffer, rcCasting, rcParam, rcInvalid);
    EXPECT_RC(kInvalid, BitBufferCast(&src.b, &dst.b, 32, false));
    EXPECT_EQ(dst.b.block, nullptr);
    EXPECT_EQ(Refs(src.b), 1);
    ASSERT_RC(0u, BitBufferCast(&src.b, &dst.b, 32, true));
    EXPECT_EQ(dst.b.elem_count, 1u);
    EXPECT_EQ(Element(dst.b, 0), 0x00010002u);
    EXPECT_EQ(Refs(src.b), 2);
    BitBufferWhack(&dst.b);
    ASSERT_RC(0u, BitBufferCast(&src.b, &dst.b, 8, false));
    EXPECT_EQ(Elements(dst.b), (std::vector<uint64_t>{0, 1, 0, 2, 0, 3}));
    ASSERT_RC(0u, BitBufferCast(&src.b, &src.b, 48, false));
    EXPECT_EQ(src.b.elem_count, 1u);
    EXPECT_EQ(Refs(src.b), 2);
    BitBufferWhack(&dst.b);
    EXPECT_RC(kInvalid, BitBufferCast(&src.b, &dst.b, 0, true));
    EXPECT_RC(RC(rcRuntime, rcBuffer, rcCasting, rcSelf, rcNull),
              BitBufferCast(nullptr, &dst.b, 8, true));
    EXPECT_RC(RC(rcRuntime, rcBuffer, rcCasting, rcParam, rcNull),
              BitBufferCast(&src.b, nullptr, 8, true));
}

// The four ways to a writable buffer.
TEST(BitBufferTest, MakeWritableWithoutBlockMakesOne) {
    BitBuffer src{nullptr, nullptr, 12, 5, 0};
    Holder dst;
    ASSERT_RC(0u, BitBufferMakeWritable(&src, &dst.b));
    ASSERT_NE(dst.b.block, nullptr);
    EXPECT_EQ(dst.b.elem_bits, 12u);
    EXPECT_EQ(dst.b.elem_count, 5u);
    EXPECT_TRUE(BitBufferIsExclusive(&dst.b));
    BitBuffer out{};
    EXPECT_RC(kConstructNull, BitBufferMakeWritable(nullptr, &out));
    EXPECT_RC(kConstructNull, BitBufferMakeWritable(&src, nullptr));
}

TEST(BitBufferTest, MakeWritableSoleHolderSharesItsBlock) {
    Holder src, dst;
    src.b = Counting(8, 4);
    BitBufferBlock *block = src.b.block;
    ASSERT_RC(0u, BitBufferMakeWritable(&src.b, &src.b));
    EXPECT_EQ(src.b.block, block);
    EXPECT_EQ(Refs(src.b), 1);

    ASSERT_RC(0u, BitBufferSub(&src.b, &src.b, 1, 2));  // a window still counts as sole holder
    ASSERT_RC(0u, BitBufferMakeWritable(&src.b, &dst.b));
    EXPECT_EQ(dst.b.block, block);
    EXPECT_EQ(dst.b.base, src.b.base);
    EXPECT_EQ(dst.b.elem_count, 2u);
    EXPECT_EQ(Refs(dst.b), 2);
    BitBufferWhack(&src.b);
    EXPECT_TRUE(BitBufferIsExclusive(&dst.b));
    EXPECT_EQ(Elements(dst.b), (std::vector<uint64_t>{2, 3}));
}

TEST(BitBufferTest, MakeWritableSharedAtStartCopiesTheWholeBlock) {
    Holder src, other, dst;
    src.b = Counting(8, 5000);
    std::memset(src.b.base + 5000, 0x77, src.b.block->allocated - 8 - 5000);
    ASSERT_RC(0u, BitBufferSub(&src.b, &other.b, 0, UINT64_MAX));
    ASSERT_RC(0u, BitBufferSub(&src.b, &src.b, 0, 10));  // same start, fewer elements
    ASSERT_RC(0u, BitBufferMakeWritable(&src.b, &dst.b));
    ASSERT_NE(dst.b.block, src.b.block);
    EXPECT_EQ(dst.b.block->allocated, src.b.block->allocated);
    EXPECT_EQ(Refs(dst.b), 1);
    EXPECT_EQ(Refs(src.b), 2);
    EXPECT_EQ(dst.b.elem_count, 10u);
    EXPECT_EQ(dst.b.base, Data(dst.b));
    EXPECT_EQ(std::memcmp(Data(dst.b), Data(src.b), src.b.block->allocated - 8), 0);

    // Replacing src's own block releases its reference on the old one.
    BitBufferBlock *old = src.b.block;
    ASSERT_RC(0u, BitBufferMakeWritable(&src.b, &src.b));
    EXPECT_NE(src.b.block, old);
    EXPECT_EQ(Refs(other.b), 1);
    EXPECT_EQ(Refs(src.b), 1);
}

TEST(BitBufferTest, MakeWritableSharedWindowCopiesItsBits) {
    Holder src, other, dst;
    src.b = Counting(3, 40);
    ASSERT_RC(0u, BitBufferSub(&src.b, &other.b, 0, UINT64_MAX));
    ASSERT_RC(0u, BitBufferSub(&src.b, &src.b, 5, 7));  // starts at bit 15
    ASSERT_EQ(src.b.bit_offset, 7);
    std::vector<uint64_t> before = Elements(src.b);
    std::vector<uint64_t> all = Elements(other.b);

    ASSERT_RC(0u, BitBufferMakeWritable(&src.b, &dst.b));
    EXPECT_NE(dst.b.block, src.b.block);
    EXPECT_EQ(dst.b.block->allocated, 4096u);
    EXPECT_EQ(dst.b.base, Data(dst.b));
    EXPECT_EQ(dst.b.bit_offset, 0);
    EXPECT_EQ(Elements(dst.b), before);
    EXPECT_EQ(dst.b.base[2] & 0x1F, 0);  // the last byte's unused bits

    // The usual pattern: drop the source, write the copy; other holders of
    // the old block see nothing change.
    BitBufferWhack(&src.b);
    EXPECT_EQ(Refs(other.b), 1);
    for (uint64_t i = 0; i < dst.b.elem_count; ++i) SetElement(dst.b, i, 0);
    EXPECT_EQ(Elements(other.b), all);

    // In place: src takes the copy and lets go of the shared block.
    ASSERT_RC(0u, BitBufferSub(&other.b, &src.b, 1, 3));
    EXPECT_EQ(Refs(other.b), 2);
    ASSERT_RC(0u, BitBufferMakeWritable(&src.b, &src.b));
    EXPECT_EQ(Refs(other.b), 1);
    EXPECT_EQ(src.b.bit_offset, 0);
    EXPECT_EQ(Elements(src.b), (std::vector<uint64_t>{2, 3, 4}));
}

TEST(BitBufferTest, Resize) {
    {  // Count 0 and growth within the allocation change only the count.
        Holder h;
        h.b = Counting(8, 10);
        BitBufferBlock *block = h.b.block;
        ASSERT_RC(0u, BitBufferResize(&h.b, 0));
        EXPECT_EQ(h.b.block, block);
        ASSERT_RC(0u, BitBufferResize(&h.b, 4088));
        EXPECT_EQ(h.b.block, block);
        EXPECT_EQ(h.b.elem_count, 4088u);
    }
    {  // A shared block cannot grow past its allocation, even for a window.
        Holder h, other;
        h.b = Counting(8, 10);
        ASSERT_RC(0u, BitBufferSub(&h.b, &other.b, 0, UINT64_MAX));
        ASSERT_RC(0u, BitBufferSub(&h.b, &h.b, 2, 3));
        EXPECT_RC(0u, BitBufferResize(&h.b, 4086));
        EXPECT_RC(RC(rcRuntime, rcBuffer, rcResizing, rcSelf, rcReadonly),
                  BitBufferResize(&h.b, 4087));
        EXPECT_EQ(h.b.elem_count, 4086u);
    }
    {  // At the start of an exclusive block: the block grows, data kept.
        Holder h;
        h.b = Counting(8, 100);
        ASSERT_RC(0u, BitBufferResize(&h.b, 10000));
        EXPECT_EQ(h.b.block->allocated, 12288u);
        EXPECT_EQ(h.b.base, Data(h.b));
        EXPECT_EQ(Element(h.b, 99), 100u);
        std::memset(h.b.base, 0, 10000);
    }
    {  // A window with a bit offset moves to a block of its own, offset kept.
        Holder h;
        h.b = Counting(5, 50);
        ASSERT_RC(0u, BitBufferSub(&h.b, &h.b, 3, 4));
        ASSERT_EQ(h.b.bit_offset, 7);
        ASSERT_RC(0u, BitBufferResize(&h.b, 8000));
        EXPECT_EQ(h.b.base, Data(h.b));
        EXPECT_EQ(h.b.bit_offset, 7);
        EXPECT_EQ(h.b.block->allocated, 8192u);
        EXPECT_EQ(Refs(h.b), 1);
        for (uint64_t i = 0; i < 4; ++i) EXPECT_EQ(Element(h.b, i), i + 4);
        SetElement(h.b, 7999, 31);
    }
    {  // No block yet: a new one.
        Holder h;
        h.b.elem_bits = 16;
        ASSERT_RC(0u, BitBufferResize(&h.b, 3000));
        ASSERT_NE(h.b.block, nullptr);
        EXPECT_EQ(h.b.block->allocated, 8192u);
        EXPECT_EQ(h.b.elem_count, 3000u);
    }
}

TEST(BitBufferTest, WhackAndExclusive) {
    EXPECT_RC(0u, BitBufferWhack(nullptr));
    BitBuffer empty{};
    EXPECT_FALSE(BitBufferIsExclusive(&empty));
    EXPECT_FALSE(BitBufferIsExclusive(nullptr));
    BitBuffer a = Counting(8, 1), b{};
    ASSERT_RC(0u, BitBufferSub(&a, &b, 0, 1));
    EXPECT_FALSE(BitBufferIsExclusive(&a));
    EXPECT_RC(0u, BitBufferWhack(&a));
    EXPECT_EQ(a.block, nullptr);
    EXPECT_EQ(a.base, nullptr);
    EXPECT_TRUE(BitBufferIsExclusive(&b));
    BitBufferWhack(&b);
}

// Windows taken and dropped on several threads at once leave the count where
// it started.
TEST(BitBufferTest, ReferencesFromManyThreads) {
    Holder src;
    src.b = Counting(8, 64);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&src] {
            for (int i = 0; i < 20000; ++i) {
                BitBuffer w{};
                if (BitBufferSub(&src.b, &w, uint64_t(i % 64), 1) != 0) return;
                BitBufferWhack(&w);
            }
        });
    for (auto &t : threads) t.join();
    EXPECT_EQ(Refs(src.b), 1);
}

// The bits a buffer shows, one bool each.
std::vector<bool> Bits(const BitBuffer &b) {
    std::vector<bool> out(b.elem_bits * b.elem_count);
    for (uint64_t i = 0; i < out.size(); ++i) out[i] = GetBit(b.base, b.bit_offset + i);
    return out;
}

// Every view lies inside the data of its block.
bool InsideBlock(const BitBuffer &b) {
    if (b.block == nullptr) return true;
    uint64_t lead = uint64_t(b.base - Data(b));
    uint64_t bytes = (b.bit_offset + b.elem_bits * b.elem_count + 7) / 8;
    return b.base >= Data(b) && lead + bytes <= b.block->allocated - sizeof(BitBufferBlock);
}

// Random windows, casts, writable copies and resizes over a few buffers that
// share blocks, checked against what each buffer should show: no view leaves
// its block, a writer never changes what another holder sees, and a resize
// keeps the elements it had.
TEST(BitBufferTest, RandomOperationsKeepEveryView) {
    std::mt19937_64 rng(1913);
    constexpr int kSlots = 4;
    BitBuffer slot[kSlots] = {};
    std::vector<bool> model[kSlots];
    int refused = 0, grown = 0;
    for (int step = 0; step < 4000; ++step) {
        int a = int(rng() % kSlots), b = int(rng() % kSlots);
        SCOPED_TRACE(testing::Message() << "step " << step << " slots " << a << " " << b);
        switch (rng() % 6) {
        case 0: {  // a fresh buffer with random bits
            BitBufferWhack(&slot[a]);
            uint64_t bits = 1 + rng() % 13, count = rng() % 700;
            ASSERT_RC(0u, BitBufferMake(&slot[a], bits, count));
            for (uint64_t i = 0; i < bits * count; ++i) SetBit(slot[a].base, i, rng() & 1);
            model[a] = Bits(slot[a]);
            break;
        }
        case 1: {  // a window of a into b
            if (a == b || slot[a].block == nullptr) break;
            BitBufferWhack(&slot[b]);
            uint64_t n = slot[a].elem_count;
            uint64_t start = rng() % (n + 2), count = rng() % (n + 2);
            ASSERT_RC(0u, BitBufferSub(&slot[a], &slot[b], start, count));
            start = std::min(start, n);
            count = std::min(count, n - start);
            uint64_t w = slot[a].elem_bits;
            auto from = model[a].begin() + long(start * w);
            model[b].assign(from, from + long(count * w));
            break;
        }
        case 2: {  // another element size over the same bits
            if (a == b) break;
            BitBufferWhack(&slot[b]);
            uint64_t bits = 1 + rng() % 16;
            ASSERT_RC(0u, BitBufferCast(&slot[a], &slot[b], bits, true));
            size_t whole = model[a].size() / bits * bits;
            model[b].assign(model[a].begin(), model[a].begin() + long(whole));
            break;
        }
        case 3: {  // a writable copy in b (the source let go of), then written
            if (a != b) BitBufferWhack(&slot[b]);
            ASSERT_RC(0u, BitBufferMakeWritable(&slot[a], &slot[b]));
            if (a != b) {
                model[b] = model[a];
                BitBufferWhack(&slot[a]);
                model[a].clear();
            }
            for (uint64_t i = 0; i < model[b].size(); i += 1 + rng() % 7) {
                bool on = rng() & 1;
                SetBit(slot[b].base, slot[b].bit_offset + i, on);
                model[b][i] = on;
            }
            break;
        }
        case 4: {  // a new count; the elements kept stay as they were
            uint64_t count = rng() % 4 == 0 ? rng() % 6000 : rng() % 1200;
            uint64_t bits = slot[a].elem_bits;
            bool shared = slot[a].block != nullptr && !BitBufferIsExclusive(&slot[a]);
            const BitBufferBlock *before = slot[a].block;
            RC rc = BitBufferResize(&slot[a], count);
            if (rc != 0) {
                ASSERT_TRUE(shared);
                ASSERT_RC(RC(rcRuntime, rcBuffer, rcResizing, rcSelf, rcReadonly), rc);
                ++refused;
                break;
            }
            if (before != nullptr && slot[a].block->allocated > 4096) ++grown;
            std::vector<bool> now = Bits(slot[a]);
            size_t kept = std::min<size_t>(model[a].size(), count * bits);
            ASSERT_TRUE(std::equal(model[a].begin(), model[a].begin() + long(kept), now.begin()));
            model[a] = now;
            break;
        }
        default:
            BitBufferWhack(&slot[a]);
            model[a].clear();
            break;
        }
        for (int k = 0; k < kSlots; ++k) {
            ASSERT_TRUE(InsideBlock(slot[k])) << "slot " << k;
            ASSERT_EQ(Bits(slot[k]), model[k]) << "slot " << k;
        }
    }
    for (BitBuffer &b : slot) BitBufferWhack(&b);
    EXPECT_GT(refused, 5);
    EXPECT_GT(grown, 20);
}

// Every phase of source against destination, short and long runs, checked
// against a bit-by-bit model; bits around the range stay as they were.
TEST(BitCopyTest, MatchesBitwiseModel) {
    std::mt19937_64 rng(7);
    Bytes src(64), dst(64);
    for (uint64_t soff = 0; soff < 16; ++soff) {
        for (uint64_t doff = 0; doff < 16; ++doff) {
            for (uint64_t n : {1u, 5u, 8u, 9u, 63u, 64u, 65u, 200u, 300u}) {
                SCOPED_TRACE(testing::Message() << "src " << soff << " dst " << doff << " n " << n);
                for (auto &b : src) b = uint8_t(rng());
                for (auto &b : dst) b = uint8_t(rng());
                // Sized to end with the range so over-reads show.
                Bytes s(src.begin(), src.begin() + (soff + n + 7) / 8);
                Bytes d(dst.begin(), dst.begin() + (doff + n + 7) / 8);
                Bytes want = d;
                for (uint64_t i = 0; i < n; ++i)
                    SetBit(want.data(), doff + i, GetBit(s.data(), soff + i));
                uint64_t last = BitCopy(d.data(), doff, s.data(), soff, n);
                EXPECT_EQ(d, want);
                uint64_t tail = (n - 1) % 64 + 1, model = 0;
                for (uint64_t i = n - tail; i < n; ++i)
                    model = (model << 1) | GetBit(s.data(), soff + i);
                EXPECT_EQ(last, model);
            }
        }
    }
    uint8_t one = 0x5A;
    EXPECT_EQ(BitCopy(&one, 3, &one, 0, 0), 0u);
    EXPECT_EQ(one, 0x5A);
}

}  // namespace
