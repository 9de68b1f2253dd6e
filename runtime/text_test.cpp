/*
 * Checks the C string helpers: size and heap copies, formatting into a bounded buffer, the hash
 * and the value of a hexadecimal digit. Tables of cases put inputs next to expected results, and
 * the size and count outputs start at 99, so that a value left unwritten is noticed. Copies that
 * succeed are freed by the test with MemFree.
 */
#include "runtime/text.h"

#include <gtest/gtest.h>

#include <string>

#include "runtime/memory.h"
#include "testsupport/rc_expect.h"

namespace {

TEST(TextTest, SizeAndDup) {
    EXPECT_EQ(TextSize(nullptr), 0u);
    EXPECT_EQ(TextSize("h\xC3\xA9"), 3u);

    const struct {
        const char *text;
        std::string copied;
    } cases[] = {
        {"h\xC3\xA9llo", "h\xC3\xA9llo"},
        {"", ""},
        // Only whole characters are copied.
        {"ab\x82"
         "cd",
         "ab"},
        {"ab\xE2\x82", "ab"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
        size_t size = 99;
        char *copy = TextDup(c.text, &size);
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(std::string(copy), c.copied);
        EXPECT_EQ(size, c.copied.size());
        MemFree(copy);
    }
    size_t size = 99;
    EXPECT_EQ(TextDup(nullptr, &size), nullptr);
    EXPECT_EQ(size, 0u);

    // The size limits the bytes read, so the copy ends well before the NUL of the source.
    char *part = TextDupN("abcdef", 3);
    ASSERT_NE(part, nullptr);
    EXPECT_EQ(std::string(part), "abc");
    MemFree(part);
    EXPECT_EQ(TextDupN(nullptr, 3), nullptr);
}

TEST(TextTest, PrintfReportsWhatFits) {
    // The result below is 20 characters.
    const struct {
        // 20 characters plus the NUL need 21 bytes, so 20 is the largest size that fails and 21
        // the smallest that fits.
        size_t bsize;
        size_t count;
        RC rc;
    } cases[] = {
        {10, 21, RC(rcText, rcString, rcFormatting, rcBuffer, rcInsufficient)},
        {20, 21, RC(rcText, rcString, rcFormatting, rcBuffer, rcInsufficient)},
        {21, 20, 0},
        {64, 20, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.bsize);
        char buf[64];
        size_t count = 99;
        EXPECT_RC(c.rc, TextPrintf(buf, c.bsize, &count, "%s=%04d", "abcdefghijklmno", 42));
        EXPECT_EQ(count, c.count);
        if (c.rc == 0) {
            EXPECT_EQ(std::string(buf), "abcdefghijklmno=0042");
        }
    }
    // A null buffer of size 0 just measures: five digits and the NUL give 6.
    size_t count = 99;
    EXPECT_RC(RC(rcText, rcString, rcFormatting, rcBuffer, rcInsufficient),
              TextPrintf(nullptr, 0, &count, "%d", 12345));
    EXPECT_EQ(count, 6u);
    char buf[4];
    EXPECT_RC(0u, TextPrintf(buf, sizeof buf, nullptr, "%s", "ab"));
    EXPECT_EQ(std::string(buf), "ab");
}

TEST(TextTest, Hash) {
    EXPECT_EQ(TextHash("abc", 3), 0x123u);
    // Longer input reaches the h >> 16 terms, which "abc" leaves at 0.
    EXPECT_EQ(TextHash("abcdefghijklmnopqrstuvwxyz", 26), 0x804002d0u);
    // Bytes are unsigned.
    const std::string high(40, '\xFF');
    EXPECT_EQ(TextHash(high.data(), high.size()), 0xab259334u);
    EXPECT_EQ(TextHash("", 0), 0u);
    EXPECT_EQ(TextHash(nullptr, 5), 0u);
}

TEST(TextTest, HexDigitValue) {
    const struct {
        char ch;
        int value;
    } cases[] = {{'0', 0}, {'9', 9}, {'a', 10}, {'f', 15}, {'A', 10}, {'F', 15}, {'c', 12}};
    for (const auto &c : cases) EXPECT_EQ(HexDigitValue(c.ch), c.value) << c.ch;
}

}  // namespace
