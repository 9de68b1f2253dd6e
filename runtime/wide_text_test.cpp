/*
 * Checks the conversions between UTF-8 and 16-bit, wide and 32-bit text, for both the sizes they
 * report and the bytes they write. One table of UTF-16 samples is run through the 16-bit and the
 * wide functions, which must agree. Further tables cover buffers that are too small and UTF-8
 * input that is malformed or cut off. Sizes and outputs are preset to values that no case expects,
 * so a result that was never written shows up.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/text.h"
#include "testsupport/rc_expect.h"

namespace {

// units has no closing NUL. chars counts a valid pair once, unlike the measuring functions, which
// count it as two units.
struct Utf16Case {
    std::vector<uint16_t> units;
    std::string utf8;
    uint32_t chars;
};

// In the last case the first 0xD83D stands alone because no low surrogate follows it, while the
// second starts a pair: 3 + 4 bytes. Literals such as "\xBD" "A" are split because a hex escape
// would otherwise take in the A.
const Utf16Case kUtf16Cases[] = {
    {{'h', 'i'}, "hi", 2},
    {{0x7FF, 0x800}, "\xDF\xBF\xE0\xA0\x80", 2},
    {{0x20AC}, "\xE2\x82\xAC", 1},
    // A valid pair is one character of four bytes.
    {{0xD83D, 0xDE00}, "\xF0\x9F\x98\x80", 1},
    {{0xDBFF, 0xDFFF}, "\xF4\x8F\xBF\xBF", 1},
    // Lone surrogates convert on their own.
    {{0xD83D}, "\xED\xA0\xBD", 1},
    {{0xDE00}, "\xED\xB8\x80", 1},
    {{0xDE00, 0xD83D}, "\xED\xB8\x80\xED\xA0\xBD", 2},
    {{0xD83D, 'A'},
     "\xED\xA0\xBD"
     "A",
     2},
    {{0xD83D, 0xD83D, 0xDE00}, "\xED\xA0\xBD\xF0\x9F\x98\x80", 2},
};

TEST(WideTextTest, Utf16AndWideMeasureAndConvert) {
    for (const Utf16Case &c : kUtf16Cases) {
        SCOPED_TRACE(c.utf8);
        const size_t bytes = c.units.size() * 2;
        // The functions that look for the end themselves need this terminated copy; the others get
        // c.units and a byte size.
        std::vector<uint16_t> z = c.units;
        z.push_back(0);
        std::vector<WCHAR> wide(z.begin(), z.end());

        // The measures count units: a valid pair is two, though it
        // converts to one character.
        const uint32_t units = static_cast<uint32_t>(c.units.size());
        size_t utf8 = 99, size = 99;
        EXPECT_EQ(Utf16MeasureUtf8(c.units.data(), bytes, &utf8), units);
        EXPECT_EQ(utf8, c.utf8.size());
        EXPECT_EQ(Utf16MeasureUtf8Z(z.data(), &size, &utf8), units);
        EXPECT_EQ(size, bytes);
        EXPECT_EQ(utf8, c.utf8.size());
        EXPECT_EQ(WideCountUtf8(wide.data(), bytes, &utf8), units);
        EXPECT_EQ(utf8, c.utf8.size());
        EXPECT_EQ(WideMeasureUtf8(wide.data(), &size, &utf8), units);
        EXPECT_EQ(size, bytes);
        // A String made from the text counts characters.
        const String *made = nullptr;
        ASSERT_RC(0, StringMakeFromUtf16(&made, c.units.data(), bytes));
        EXPECT_EQ(made->len, c.chars);
        EXPECT_EQ(std::string(made->addr, made->size), c.utf8);
        // The String was made for this case and is released before the next one.
        StringWhack(made);

        char dst[32];
        // One byte more than the text is the smallest buffer that still gets a NUL.
        size_t n = Utf16ToUtf8(dst, c.utf8.size() + 1, c.units.data(), bytes);
        EXPECT_EQ(std::string(dst, n), c.utf8);
        EXPECT_EQ(dst[n], '\0');
        n = WideToUtf8(dst, sizeof dst, wide.data(), bytes);
        EXPECT_EQ(std::string(dst, n), c.utf8);
    }
}

TEST(WideTextTest, UnitCountsAndSizes) {
    const uint16_t utf16[] = {'a', 0xD83D, 0xDE00, 0};
    const WCHAR wide[] = {'a', 0xD83D, 0xDE00, 0};
    size_t bytes = 99;
    EXPECT_EQ(Utf16Size(utf16), 6u);
    EXPECT_EQ(Utf16Measure(utf16, &bytes), 3u);
    EXPECT_EQ(bytes, 6u);
    EXPECT_EQ(WideSize(wide), 6u);
    EXPECT_EQ(WideMeasure(wide, &bytes), 3u);
    EXPECT_EQ(Utf16Count(utf16, 6), 3u);
    // The odd fifth byte makes no unit: 5 / 2 is 2.
    EXPECT_EQ(WideCount(wide, 5), 2u);

    // Less than one unit is nothing.
    size_t utf8 = 99;
    EXPECT_EQ(Utf16MeasureUtf8(utf16, 1, &utf8), 0u);
    EXPECT_EQ(utf8, 0u);
    const uint32_t one[] = {'a'};
    EXPECT_EQ(Utf32MeasureUtf8(one, 3, &utf8), 0u);
    EXPECT_EQ(utf8, 0u);
    // A pair cut by the byte size is a lone surrogate.
    EXPECT_EQ(Utf16MeasureUtf8(utf16, 5, &utf8), 2u);
    // One byte for 'a' and three for the high surrogate left alone.
    EXPECT_EQ(utf8, 4u);

    EXPECT_EQ(Utf16Size(nullptr), 0u);
    EXPECT_EQ(Utf16Measure(nullptr, &bytes), 0u);
    EXPECT_EQ(bytes, 0u);
}

TEST(WideTextTest, Utf32) {
    // The last value is far above the Unicode range but still has a six-byte form here, so the
    // text takes 1 + 3 + 4 + 6 = 14 bytes.
    const uint32_t text[] = {'A', 0x20AC, 0x1F600, 0x7FFFFFFF, 0};
    const std::string utf8 = "A\xE2\x82\xAC\xF0\x9F\x98\x80\xFD\xBF\xBF\xBF\xBF\xBF";
    size_t size = 99, bytes = 99;
    EXPECT_EQ(Utf32Size(text), 16u);
    EXPECT_EQ(Utf32Count(text, 7), 1u);
    EXPECT_EQ(Utf32Measure(text, &bytes), 4u);
    EXPECT_EQ(bytes, 16u);
    EXPECT_EQ(Utf32MeasureUtf8(text, 16, &size), 4u);
    EXPECT_EQ(size, utf8.size());
    EXPECT_EQ(Utf32MeasureUtf8Z(text, &bytes, &size), 4u);
    EXPECT_EQ(bytes, 16u);
    EXPECT_EQ(size, utf8.size());
    char dst[32];
    size_t n = Utf32ToUtf8(dst, sizeof dst, text, 16);
    EXPECT_EQ(std::string(dst, n), utf8);
    EXPECT_EQ(dst[n], '\0');
}

TEST(WideTextTest, ToUtf8StopsWhenTheNextCharacterDoesNotFit) {
    const uint16_t text[] = {'A', 0xD83D, 0xDE00, 'B'};
    // With 4 bytes, 'A' leaves three and the next character needs four. Conversion ends there,
    // though the 'B' after it would fit, and the NUL goes into the free room. With 1, 5 or 6 bytes
    // the output fills the buffer exactly and no NUL is written.
    const struct {
        size_t dsize;
        std::string out;
        bool nul;
    } cases[] = {
        {4, "A", true},
        {5, "A\xF0\x9F\x98\x80", false},
        {6,
         "A\xF0\x9F\x98\x80"
         "B",
         false},
        {1, "A", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.dsize);
        char dst[8];
        // The filler shows whether a NUL was written just behind the output, or the buffer's limit
        // was respected.
        memset(dst, '#', sizeof dst);
        size_t n = Utf16ToUtf8(dst, c.dsize, text, sizeof text);
        EXPECT_EQ(std::string(dst, n), c.out);
        EXPECT_EQ(dst[n], c.nul ? '\0' : '#');
    }
    char dst[4];
    EXPECT_EQ(Utf16ToUtf8(dst, 0, text, sizeof text), 0u);
}

TEST(WideTextTest, Utf8ToWide) {
    // The pair needs two units: after 'a' in a room of 2 one is left, which takes the NUL instead.
    // A stray \x82 stops the conversion, so the 'c' behind it is never reached.
    const struct {
        std::string utf8;
        size_t room;  // units
        std::vector<WCHAR> units;
        bool nul;
    } cases[] = {
        {"h\xE2\x82\xAC", 8, {'h', 0x20AC}, true},
        {"\xF0\x9F\x98\x80", 8, {0xD83D, 0xDE00}, true},
        {"\xF4\x8F\xBF\xBF", 2, {0xDBFF, 0xDFFF}, false},
        // A pair goes whole or not at all.
        {"a\xF0\x9F\x98\x80", 2, {'a'}, true},
        {"abc", 2, {'a', 'b'}, false},
        {"ab\x82"
         "c",
         8,
         {'a', 'b'},
         true},
        {"a\xE2\x82", 8, {'a'}, true},
        // Beyond U+10FFFF has no UTF-16 form.
        {"a\xF4\x90\x80\x80"
         "b",
         8,
         {'a'},
         true},
        {"", 8, {}, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.utf8));
        // One unit more than the largest room, so dst[n] can be read even behind a full buffer.
        WCHAR dst[9];
        std::fill(dst, dst + 9, WCHAR(0x2323));
        uint32_t n = Utf8ToWide(dst, c.room * sizeof(WCHAR), c.utf8.data(), c.utf8.size());
        ASSERT_EQ(n, c.units.size());
        EXPECT_EQ(std::vector<WCHAR>(dst, dst + n), c.units);
        EXPECT_EQ(dst[n], c.nul ? WCHAR(0) : WCHAR(0x2323));
    }
    WCHAR one;
    // One byte holds no whole unit, so the result is 0 and nothing is stored.
    EXPECT_EQ(Utf8ToWide(&one, 1, "a", 1), 0u);
}

TEST(WideTextTest, RoundTripThroughWide) {
    // Characters of one to four bytes, among them U+10000, the lowest that needs a pair. The 12
    // characters give 14 units, because two of them are pairs.
    const std::string text = "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xF0\x90\x80\x80 z";
    WCHAR wide[32];
    uint32_t units = Utf8ToWide(wide, sizeof wide, text.data(), text.size());
    ASSERT_EQ(units, 14u);
    char back[64];
    // The count is in units while the function takes bytes, hence the factor.
    size_t n = WideToUtf8(back, sizeof back, wide, units * sizeof(WCHAR));
    EXPECT_EQ(std::string(back, n), text);
}

}  // namespace
