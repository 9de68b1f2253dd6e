/*
 * Exercises the code page functions with a small table set up anew for each test. Decoding,
 * counting, measuring and conversion to UTF-8 all run against that table, so one set of mapped and
 * unmapped bytes shows where each function stops. Output variables and buffers are filled with
 * marker values first, which makes a missing or unwanted write visible.
 */
#include <gtest/gtest.h>

#include <string>

#include "runtime/text.h"

namespace {

// A small page: 0x80 is the euro sign, 0xE9 and 0xFF are themselves, every
// other high byte has no code point.
class CodePageTest : public testing::Test {
protected:
    void SetUp() override {
        table_[0x80 - 0x80] = 0x20AC;
        table_[0xE9 - 0x80] = 0xE9;
        table_[0xFF - 0x80] = 0xFF;
    }
    // Zeroed entries mean unmappable, so SetUp needs to fill in just the three mapped ones.
    uint32_t table_[128] = {};
};

TEST_F(CodePageTest, Decodes) {
    const struct {
        std::string bytes;
        int result;
        uint32_t ch;
    } cases[] = {
        {"A", 1, 'A'},   {"\x80", 1, 0x20AC}, {"\xE9z", 1, 0xE9},
        {"\x81", -1, 0}, {"", 0, 0},          {std::string(1, '\0'), 1, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        // Starts at 7, which no case expects, so a decode that left ch unset would fail the
        // comparison.
        uint32_t ch = 7;
        EXPECT_EQ(CodePageDecode(table_, &ch, c.bytes.data(), c.bytes.data() + c.bytes.size()),
                  c.result);
        if (c.result >= 0) {
            EXPECT_EQ(ch, c.ch);
        }
    }
    uint32_t ch;
    const char *a = "a";
    EXPECT_EQ(CodePageDecode(nullptr, &ch, a, a + 1), -1);
    EXPECT_EQ(CodePageDecode(table_, nullptr, a, a + 1), -1);
}

TEST_F(CodePageTest, CountsAndMeasures) {
    const struct {
        std::string text;
        uint32_t chars;  // up to the NUL or the first unmappable byte
        size_t utf8;     // UTF-8 size of those characters
    } cases[] = {
        {"ab\x80\xE9", 4, 1 + 1 + 3 + 2},
        {"a\x81"
         "b",
         1, 1},
        {"\xFF", 1, 2},
        {"", 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        // The terminated variants get c_str() and find the end themselves; the sized ones get the
        // exact length, and both must stop at the same character.
        EXPECT_EQ(CodePageCount(table_, c.text.c_str()), c.chars);
        EXPECT_EQ(CodePageCountN(table_, c.text.data(), c.text.size()), c.chars);
        size_t size = 99, utf8 = 99;
        EXPECT_EQ(CodePageMeasure(table_, c.text.c_str(), &size), c.chars);
        // Size in bytes equals the character count, as each character is one byte in the page.
        EXPECT_EQ(size, c.chars);
        EXPECT_EQ(CodePageMeasureUtf8(table_, c.text.data(), c.text.size(), &utf8), c.chars);
        EXPECT_EQ(utf8, c.utf8);
        size = utf8 = 99;
        EXPECT_EQ(CodePageMeasureUtf8Z(table_, c.text.c_str(), &size, &utf8), c.chars);
        EXPECT_EQ(size, c.chars);
        EXPECT_EQ(utf8, c.utf8);
    }
    // The size ends the first count before the c, and the NUL ends the second although the size
    // would allow more.
    EXPECT_EQ(CodePageCountN(table_, "abc", 2), 2u);
    EXPECT_EQ(CodePageCountN(table_, "a\0b", 3), 1u);
}

TEST_F(CodePageTest, ConvertsToUtf8) {
    const std::string src = "a\x80\xE9";
    const struct {
        size_t dsize;
        std::string out;
        bool nul;
    } cases[] = {
        {16, "a\xE2\x82\xAC\xC3\xA9", true},
        {6, "a\xE2\x82\xAC\xC3\xA9", false},
        // The euro sign takes three bytes and does not fit into two.
        {3, "a", true},
        {4, "a\xE2\x82\xAC", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.dsize);
        char dst[17];
        // The marker shows whether a terminator was written; the 17th byte keeps dst[n] readable
        // for the largest dsize, 16.
        memset(dst, '#', sizeof dst);
        size_t n = CodePageToUtf8(table_, dst, c.dsize, src.data(), src.size());
        EXPECT_EQ(std::string(dst, n), c.out);
        // With dsize 6 the text takes 1 + 3 + 2 bytes and fills it, so dst[6] must still be the
        // marker. With dsize 3 the output stops after "a" and dst[1] is the NUL.
        EXPECT_EQ(dst[n], c.nul ? '\0' : '#');
    }
    char dst[8];
    // The literal is split because a hex escape takes as many hex digits as follow, and b is one.
    EXPECT_EQ(CodePageToUtf8(table_, dst, sizeof dst,
                             "a\x81"
                             "b",
                             3),
              1u);
    // Reading dst as a C string relies on the terminator written after the "a".
    EXPECT_EQ(std::string(dst), "a");
}

}  // namespace
