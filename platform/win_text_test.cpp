/*
 * Tests both conversions on text of each UTF-8 length and on malformed input, with the strict and
 * the replacing mode run over the same table.
 */
#include "platform/win_text.h"

#include <gtest/gtest.h>

namespace {

TEST(PlatformTextTest, WideToUtf8CodesEveryLengthAndPairs) {
    // Five units, since the emoji takes two, that become 1 + 2 + 3 + 4 = 10 bytes; the terminator
    // is not passed.
    const char16_t wide[] = u"a\u00e9\u20ac\U0001F600";
    std::string out;
    ASSERT_TRUE(PlatformWideToUtf8(wide, 5, &out));
    EXPECT_EQ(out, "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80");
}

TEST(PlatformTextTest, WideToUtf8RefusesUnpairedSurrogates) {
    // A high surrogate before a letter, a low one with no high one before it, and a high one as
    // the last unit.
    const char16_t cases[][2] = {{0xD800, u'a'}, {0xDC00, u'a'}, {u'a', 0xD83D}};
    for (const auto &units : cases) {
        std::string out;
        EXPECT_FALSE(PlatformWideToUtf8(units, 2, &out))
            << std::hex << static_cast<unsigned>(units[0]) << ' '
            << static_cast<unsigned>(units[1]);
    }
}

TEST(PlatformTextTest, Utf8ToWideStrictAndReplacing) {
    struct Case {
        const char *text;
        bool valid;
        std::u16string replaced;
    };
    // A broken sequence costs one U+FFFD per byte, not one per sequence.
    const Case cases[] = {
        {"a\xc3\xa9", true, u"a\u00e9"},
        {"\xf0\x9f\x98\x80", true, u"\U0001F600"},
        {"\xf4\x8f\xbf\xbf", true, u"\U0010FFFF"},
        {"\x80z", false, u"\uFFFDz"},                              // stray continuation
        {"\xc3", false, u"\uFFFD"},                                // truncated
        {"\xc0\xaf", false, u"\uFFFD\uFFFD"},                      // overlong
        {"\xed\xa0\x80", false, u"\uFFFD\uFFFD\uFFFD"},            // encoded surrogate
        {"\xf4\x90\x80\x80", false, u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
        {"\xe2\x82z", false, u"\uFFFD\uFFFDz"},
    };
    for (const Case &c : cases) {
        std::u16string strict;
        // Built up to the first zero byte, so a case cannot contain one.
        std::string text = c.text;
        EXPECT_EQ(PlatformUtf8ToWide(text.data(), text.size(), false, &strict), c.valid) << c.text;
        std::u16string lenient;
        EXPECT_TRUE(PlatformUtf8ToWide(text.data(), text.size(), true, &lenient));
        EXPECT_EQ(lenient, c.replaced) << c.text;
    }
}

}  // namespace
