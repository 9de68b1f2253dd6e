#include "runtime/sort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// Elements are byte strings of a fixed size; the key is a prefix of them and
// the rest is payload, so equal keys carry different bytes and a lost or
// doubled element shows.
struct Layout {
    size_t elem_size;
    size_t key_size;
    int calls;  // compares counted through the data pointer
};

int CompareKeys(const void *a, const void *b, void *data) {
    Layout *layout = static_cast<Layout *>(data);
    ++layout->calls;
    return memcmp(a, b, layout->key_size);
}

std::vector<std::string> Elements(const std::vector<uint8_t> &bytes, size_t elem_size) {
    std::vector<std::string> out;
    for (size_t at = 0; at < bytes.size(); at += elem_size)
        out.emplace_back(reinterpret_cast<const char *>(bytes.data() + at), elem_size);
    return out;
}

enum class Shape { kRandom, kSorted, kReversed, kEqualKeys };

std::vector<uint8_t> MakeArray(size_t count, size_t elem_size, size_t key_size, Shape shape,
                               std::mt19937 &gen) {
    std::vector<uint8_t> bytes(count * elem_size);
    for (auto &b : bytes) b = uint8_t(gen());
    for (size_t i = 0; i < count; ++i) {
        uint8_t *key = bytes.data() + i * elem_size;
        // Few distinct first bytes, so runs of equal keys are common.
        key[0] = shape == Shape::kEqualKeys ? 0x42 : uint8_t(gen() % 7);
        if (shape == Shape::kEqualKeys) memset(key, 0x42, key_size);
    }
    if (shape == Shape::kSorted || shape == Shape::kReversed) {
        std::vector<std::string> elems = Elements(bytes, elem_size);
        std::sort(elems.begin(), elems.end(), [&](const std::string &a, const std::string &b) {
            int c = memcmp(a.data(), b.data(), key_size);
            return shape == Shape::kSorted ? c < 0 : c > 0;
        });
        for (size_t i = 0; i < count; ++i)
            memcpy(bytes.data() + i * elem_size, elems[i].data(), elem_size);
    }
    return bytes;
}

struct SortCase {
    size_t elem_size;
    size_t key_size;
};

const SortCase kSortCases[] = {{1, 1}, {3, 2}, {8, 3}, {24, 8}};

// Sorted by key and a permutation of the input, over element sizes, counts
// around the small-range limit and larger, and input shapes.
TEST(ArraySort, SortsAndPermutes) {
    const size_t counts[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 16, 33, 100, 1000, 5000};
    const Shape shapes[] = {Shape::kRandom, Shape::kSorted, Shape::kReversed, Shape::kEqualKeys};
    std::mt19937 gen(1234);
    for (const SortCase &c : kSortCases) {
        for (size_t count : counts) {
            for (Shape shape : shapes) {
                std::vector<uint8_t> bytes = MakeArray(count, c.elem_size, c.key_size, shape, gen);
                std::vector<std::string> before = Elements(bytes, c.elem_size);
                Layout layout{c.elem_size, c.key_size, 0};
                ArraySort(bytes.data(), count, c.elem_size, CompareKeys, &layout);

                std::vector<std::string> after = Elements(bytes, c.elem_size);
                SCOPED_TRACE("size " + std::to_string(c.elem_size) + " count " +
                             std::to_string(count) + " shape " + std::to_string(int(shape)));
                for (size_t i = 1; i < count; ++i)
                    ASSERT_LE(memcmp(after[i - 1].data(), after[i].data(), c.key_size), 0) << i;
                std::sort(before.begin(), before.end());
                std::sort(after.begin(), after.end());
                ASSERT_EQ(before, after);
                if (count < 2)
                    EXPECT_EQ(layout.calls, 0);
                else
                    EXPECT_GT(layout.calls, 0);
            }
        }
    }
}

int CompareFirst(const void *a, const void *b, void *) {
    return int(*static_cast<const uint8_t *>(a)) - int(*static_cast<const uint8_t *>(b));
}

// Callers depend on where equal keys end up, so two orders traced by hand
// from the method pin it. Elements are a key byte and a tag letter.
struct OrderCase {
    const char *input;  // key, tag, key, tag, ...
    const char *tags;   // the tags in the order expected after the sort
};

const OrderCase kOrderCases[] = {
    // Median of three makes 0f,0b,1a,0d,1e,1c with the pivot 1a at index 2;
    // one swap (2,4) splits [0,3] and [4,5], both small; the insertion pass
    // moves only 0d, in front of 1e.
    {"1a0b1c0d1e0f", "fbdeac"},
    // All equal: the scans stop at once, swapping (1,5) and (2,4) and
    // meeting at the pivot; insertion moves nothing.
    {"0a0b0c0d0e0f0g", "afedcbg"},
    // The pivot 1d moves with the swap (3,5) and the scans go on against it
    // at index 5; [0,4] holds five elements, so it is partitioned again
    // around 0c, swapping (1,3); [5,6] is left alone.
    {"0a0b0c1d0e0f1g", "afcbedg"},
    // Four elements: no partitioning; the smallest goes to the front by the
    // swap (0,2), which puts 1a behind 1b, and insertion moves nothing.
    {"1a1b0c1d", "cbad"},
};

TEST(ArraySort, OrderOfEqualKeys) {
    for (const OrderCase &c : kOrderCases) {
        std::string bytes = c.input;
        const size_t count = bytes.size() / 2;
        ArraySort(bytes.data(), count, 2, CompareFirst, nullptr);
        std::string tags;
        for (size_t i = 0; i < count; ++i) tags += bytes[2 * i + 1];
        EXPECT_EQ(tags, c.tags) << c.input;
    }
}

// A comparator that is no order must not take the sort outside the array.
int CompareInconsistent(const void *, const void *, void *data) {
    auto *gen = static_cast<std::mt19937 *>(data);
    return int((*gen)() % 3) - 1;
}

TEST(ArraySort, InconsistentCompareStaysInside) {
    std::mt19937 gen(99);
    for (size_t count : {5, 6, 17, 300, 4000}) {
        std::vector<uint8_t> bytes(count * 3);
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i);
        std::vector<std::string> before = Elements(bytes, 3);
        ArraySort(bytes.data(), count, 3, CompareInconsistent, &gen);
        std::vector<std::string> after = Elements(bytes, 3);
        std::sort(before.begin(), before.end());
        std::sort(after.begin(), after.end());
        EXPECT_EQ(before, after) << count;
    }
}

int SearchKey(const void *key, const void *element, void *data) {
    Layout *layout = static_cast<Layout *>(data);
    ++layout->calls;
    return memcmp(key, element, layout->key_size);
}

TEST(ArraySearch, FindsEveryKeyAndNoOther) {
    std::mt19937 gen(77);
    for (const SortCase &c : kSortCases) {
        for (size_t count : {0, 1, 2, 5, 64, 999}) {
            std::vector<uint8_t> bytes =
                MakeArray(count, c.elem_size, c.key_size, Shape::kSorted, gen);
            Layout layout{c.elem_size, c.key_size, 0};
            for (size_t i = 0; i < count; ++i) {
                const uint8_t *key = bytes.data() + i * c.elem_size;
                auto *found = static_cast<const uint8_t *>(
                    ArraySearch(key, bytes.data(), count, c.elem_size, SearchKey, &layout));
                ASSERT_NE(found, nullptr);
                ASSERT_EQ((found - bytes.data()) % c.elem_size, 0);
                ASSERT_EQ(memcmp(found, key, c.key_size), 0);
            }
            // Keys 0x07.. and 0xFF.. lie outside the generated first bytes.
            std::vector<uint8_t> missing(c.key_size, 0x07);
            EXPECT_EQ(
                ArraySearch(missing.data(), bytes.data(), count, c.elem_size, SearchKey, &layout),
                nullptr);
            missing.assign(c.key_size, 0xFF);
            EXPECT_EQ(
                ArraySearch(missing.data(), bytes.data(), count, c.elem_size, SearchKey, &layout),
                nullptr);
        }
    }
}

TEST(ArraySearch, EmptyAndHalving) {
    const uint8_t key = 5;
    int calls = 0;
    auto count_calls = [](const void *k, const void *e, void *data) {
        ++*static_cast<int *>(data);
        return CompareFirst(k, e, nullptr);
    };
    EXPECT_EQ(ArraySearch(&key, nullptr, 0, 1, count_calls, &calls), nullptr);
    EXPECT_EQ(ArraySearch(&key, &key, 0, 1, count_calls, &calls), nullptr);
    EXPECT_EQ(calls, 0);

    // Among equal elements the first probe of the halving is taken.
    const uint8_t seven[7] = {5, 5, 5, 5, 5, 5, 5};
    EXPECT_EQ(ArraySearch(&key, seven, 7, 1, count_calls, &calls), seven + 3);
    const uint8_t eight[8] = {1, 2, 3, 4, 5, 5, 5, 5};
    EXPECT_EQ(ArraySearch(&key, eight, 8, 1, count_calls, &calls), eight + 4);
    const uint8_t low[8] = {1, 5, 5, 6, 7, 8, 9, 9};
    // probes index 4 (7), then 2 (5)
    EXPECT_EQ(ArraySearch(&key, low, 8, 1, count_calls, &calls), low + 2);
}

}  // namespace
