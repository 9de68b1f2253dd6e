/*
 * Checks the UTF-8 functions of runtime/text.h against tables of byte strings and expected
 * results. Most tests loop over a local table, with SCOPED_TRACE naming the failing row, and then
 * try null or zero-size arguments where these matter. The tables centre on the edges: the limits
 * of each sequence length, cut and invalid sequences, full buffers and embedded NULs. Output
 * variables and buffers often start with a filler value, so that a missing or surplus write shows
 * up. The tests share no changing state and can run in any order.
 */
#include <gtest/gtest.h>

#include <string>

#include "runtime/text.h"

namespace {

// The field ch is compared only where result is positive; in the failing rows it is just a
// placeholder.
struct DecodeCase {
    std::string bytes;
    int result;
    uint32_t ch;
};

// Result 0 marks an empty or cut sequence, -1 an invalid one. The NUL row uses the fill
// constructor because a plain "\0" literal would give an empty string.
const DecodeCase kDecodeCases[] = {
    {"A", 1, 0x41},
    {std::string(1, '\0'), 1, 0},
    {"", 0, 0},
    {"\xC3\xA9", 2, 0xE9},
    {"\xE2\x82\xAC", 3, 0x20AC},
    {"\xE2\x82", 0, 0},
    {"\xF0\x9F\x98\x80", 4, 0x1F600},
    {"\xF0\x9F\x98", 0, 0},
    {"\xF8\x88\x80\x80\x80", 5, 0x200000},
    {"\xFC\x84\x80\x80\x80\x80", 6, 0x4000000},
    {"\xFD\xBF\xBF\xBF\xBF\xBF", 6, 0x7FFFFFFF},
    {"\xFC\x84\x80\x80\x80", 0, 0},
    // Surrogates and overlong forms are not checked.
    {"\xED\xA0\xBD", 3, 0xD83D},
    {"\xC0\x80", 2, 0},
    {"\x82", -1, 0},
    {"\xC3\x41", -1, 0},
    {"\xE2\x41\x82", -1, 0},
    {"\xFE", -1, 0},
    {"\xFF\x80", -1, 0},
};

TEST(Utf8Test, DecodesTheSixByteForm) {
    for (const DecodeCase &c : kDecodeCases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        // Starts nonzero so that the rows expecting code point 0 prove that a value was stored.
        uint32_t ch = 0xDEAD;
        EXPECT_EQ(Utf8Decode(&ch, c.bytes.data(), c.bytes.data() + c.bytes.size()), c.result);
        if (c.result > 0) {
            EXPECT_EQ(ch, c.ch);
        }
        // One byte short of a whole sequence is a cut, never a character.
        if (c.result > 1) {
            EXPECT_EQ(Utf8Decode(&ch, c.bytes.data(), c.bytes.data() + c.result - 1), 0);
        }
    }
    uint32_t ch;
    const char *text = "a";
    EXPECT_EQ(Utf8Decode(nullptr, text, text + 1), -1);
    EXPECT_EQ(Utf8Decode(&ch, nullptr, text + 1), -1);
}

// The rows sit on both sides of each length limit, such as 0x7FF with two bytes and 0x800 with
// three, so a limit off by one fails here.
TEST(Utf8Test, EncodesEachLengthAndRoundTrips) {
    const struct {
        uint32_t ch;
        std::string bytes;
    } cases[] = {
        {0x41, "A"},
        {0x7F, "\x7F"},
        {0x80, "\xC2\x80"},
        {0x7FF, "\xDF\xBF"},
        {0x800, "\xE0\xA0\x80"},
        {0xFFFF, "\xEF\xBF\xBF"},
        {0x10000, "\xF0\x90\x80\x80"},
        {0x1FFFFF, "\xF7\xBF\xBF\xBF"},
        {0x200000, "\xF8\x88\x80\x80\x80"},
        {0x3FFFFFF, "\xFB\xBF\xBF\xBF\xBF"},
        {0x4000000, "\xFC\x84\x80\x80\x80\x80"},
        {0x7FFFFFFF, "\xFD\xBF\xBF\xBF\xBF\xBF"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.ch);
        // Two bytes more than the longest sequence, so the first encode cannot fail for lack of
        // room.
        char buf[8];
        int n = Utf8Encode(buf, buf + sizeof buf, c.ch);
        // An assertion that ends the test, since the lines below use n as a length into buf.
        ASSERT_EQ(n, static_cast<int>(c.bytes.size()));
        EXPECT_EQ(Utf8EncodedSize(c.ch), n);
        EXPECT_EQ(std::string(buf, n), c.bytes);
        uint32_t back;
        // The range ends exactly at the sequence, so the decoder has to accept a character that
        // touches the end.
        EXPECT_EQ(Utf8Decode(&back, buf, buf + n), n);
        EXPECT_EQ(back, c.ch);
        // One byte less does not fit.
        EXPECT_EQ(Utf8Encode(buf, buf + n - 1, c.ch), 0);
    }
}

// 0x20AC needs three bytes and only two are there. The old contents must survive, which rules out
// a partly written sequence.
TEST(Utf8Test, EncodeThatDoesNotFitWritesNothing) {
    char buf[2] = {'x', 'y'};
    EXPECT_EQ(Utf8Encode(buf, buf + 2, 0x20AC), 0);
    EXPECT_EQ(buf[0], 'x');
    EXPECT_EQ(buf[1], 'y');
    EXPECT_EQ(Utf8Encode(nullptr, buf + 2, 0x41), -1);
}

TEST(Utf8Test, CountAndMeasure) {
    // Some literals are split because a hex escape takes in every hex digit that follows: "\x82c"
    // would be read as one escape.
    const struct {
        std::string text;
        uint32_t count;    // Utf8Count over the whole range
        uint32_t measure;  // Utf8Measure of the same bytes NUL-terminated
        size_t measured_size;
    } cases[] = {
        {"a\xE2\x82\xAC"
         "b",
         3, 3, 5},
        // A cut last sequence counts in a range but not before a NUL.
        {"a\xE2\x82", 2, 1, 1},
        {std::string("a\0b", 3), 1, 1, 1},
        {"ab\x82"
         "c",
         2, 2, 2},
        {"ab\xFF", 2, 2, 2},
        {"", 0, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        EXPECT_EQ(Utf8Count(c.text.data(), c.text.size()), c.count);
        size_t size = 99;
        // Reads up to the first NUL rather than to a size, so "a\0b" measures 1 just as it counts
        // 1.
        EXPECT_EQ(Utf8Measure(c.text.c_str(), &size), c.measure);
        EXPECT_EQ(size, c.measured_size);
    }
    EXPECT_EQ(Utf8Measure("x", nullptr), 1u);
    EXPECT_EQ(Utf8Count(nullptr, 4), 0u);
}

TEST(Utf8Test, CopiesWholeCharacters) {
    const struct {
        std::string src;
        size_t dsize;
        std::string copied;
        // Whether a terminator follows the copy; false where the characters fill dsize exactly.
        bool nul;
    } cases[] = {
        {"h\xC3\xA9llo", 16, "h\xC3\xA9llo", true},
        {"h\xC3\xA9llo", 6, "h\xC3\xA9llo", false},
        // The source is read no further than dsize bytes.
        {"h\xC3\xA9", 2, "h", true},
        {"h\xC3\xA9", 3, "h\xC3\xA9", false},
        {"ab\x82"
         "cd",
         16, "ab", true},
        {"ab\xE2\x82", 16, "ab", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.src) + " into " + std::to_string(c.dsize));
        // One byte more than the largest dsize in the table, so dst[n] can be read even after a
        // full copy.
        char dst[17];
        memset(dst, '#', sizeof dst);
        size_t n = Utf8Copy(dst, c.dsize, c.src.data(), c.src.size());
        EXPECT_EQ(std::string(dst, n), c.copied);
        // The '#' filler tells the cases apart: if the copy is full, the byte after it must be
        // unchanged.
        EXPECT_EQ(dst[n], c.nul ? '\0' : '#');
        memset(dst, '#', sizeof dst);
        // None of the sources holds a NUL, so the C string variant must stop at the same place as
        // the sized one.
        EXPECT_EQ(Utf8CopyCString(dst, c.dsize, c.src.c_str()), n);
        EXPECT_EQ(std::string(dst, n), c.copied);
    }
    char dst[4];
    EXPECT_EQ(Utf8Copy(dst, 0, "a", 1), 0u);
    EXPECT_EQ(Utf8Copy(nullptr, 4, "a", 1), 0u);
}

TEST(Utf8Test, CaseCopiesMapAsciiOnly) {
    // Holds both cases of an accented letter, C3 A9 and C3 89; neither copy may change them, while
    // the ASCII letters around them do change.
    const std::string src =
        "AbC-\xC3\xA9\xC3\x89-z\xF0\x9F\x98\x80"
        "q";
    char dst[32];
    size_t n = Utf8CopyLower(dst, sizeof dst, src.data(), src.size());
    EXPECT_EQ(std::string(dst, n),
              "abc-\xC3\xA9\xC3\x89-z\xF0\x9F\x98\x80"
              "q");
    n = Utf8CopyUpper(dst, sizeof dst, src.data(), src.size());
    EXPECT_EQ(std::string(dst, n),
              "ABC-\xC3\xA9\xC3\x89-Z\xF0\x9F\x98\x80"
              "Q");
}

TEST(Utf8Test, Compares) {
    const struct {
        std::string a, b;
        uint32_t max;
        // The two differ only where ASCII case matters. The row C3 89 against C3 A9 gives -1 in
        // both, as folding leaves non-ASCII letters alone.
        int exact, nocase;
    } cases[] = {
        {"abc", "abd", 3, -1, -1},
        {"abc", "abc", 3, 0, 0},
        {"abc", "abd", 2, 0, 0},
        {"ab", "abc", 5, -1, -1},
        {"abc", "ab", 5, 1, 1},
        // Code points compare unsigned.
        {"\xC3\xA9", "z", 1, 1, 1},
        {"ABC", "abc", 3, -1, 0},
        // Folding is to lower case: '[' lies between 'Z' and 'a'.
        {"[", "A", 1, 1, -1},
        {"\xC3\x89", "\xC3\xA9", 1, -1, -1},
        // An invalid character ends both ranges; the byte sizes decide.
        {"a\x82", "a\x83", 5, 0, 0},
        {"a\x82", "a\x83x", 5, -1, -1},
        {"a", "b", 0, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.a + " / " + c.b);
        EXPECT_EQ(Utf8Compare(c.a.data(), c.a.size(), c.b.data(), c.b.size(), c.max), c.exact);
        EXPECT_EQ(Utf8CompareNoCase(c.a.data(), c.a.size(), c.b.data(), c.b.size(), c.max),
                  c.nocase);
    }
}

TEST(Utf8Test, MatchesPrefixes) {
    const struct {
        std::string a, b;
        uint32_t max;
        uint32_t exact;
        // Bytes matched in a, not characters: the row with a two-byte and a three-byte character
        // matches 2 characters in 5 bytes.
        size_t exact_bytes;
        uint32_t nocase;
        size_t nocase_bytes;
    } cases[] = {
        {"abcdef", "abcxyz", 10, 3, 3, 3, 3},
        {"\xC3\xA9\xE2\x82\xAC"
         "x",
         "\xC3\xA9\xE2\x82\xAC"
         "y",
         10, 2, 5, 2, 5},
        {"HeLLo", "help", 10, 0, 0, 3, 3},
        {"abcdef", "abcdef", 2, 2, 2, 2, 2},
        {"abc", "", 10, 0, 0, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.a + " / " + c.b);
        // Filled with 99 so that a match of nothing must still store 0.
        size_t bytes = 99;
        EXPECT_EQ(Utf8MatchPrefix(c.a.data(), c.a.size(), c.b.data(), c.b.size(), c.max, &bytes),
                  c.exact);
        EXPECT_EQ(bytes, c.exact_bytes);
        EXPECT_EQ(
            Utf8MatchPrefixNoCase(c.a.data(), c.a.size(), c.b.data(), c.b.size(), c.max, &bytes),
            c.nocase);
        EXPECT_EQ(bytes, c.nocase_bytes);
    }
}

TEST(Utf8Test, FindsCharacters) {
    const std::string text =
        "a\xE2\x82\xAC"
        "b\xE2\x82\xAC"
        "c";
    const char *p = text.data();
    const size_t n = text.size();
    EXPECT_EQ(Utf8FindChar(p, n, 0x20AC), p + 1);
    EXPECT_EQ(Utf8FindLastChar(p, n, 0x20AC), p + 5);
    EXPECT_EQ(Utf8FindLastChar(p, n, 'a'), p);
    EXPECT_EQ(Utf8FindChar(p, n, 'z'), nullptr);
    EXPECT_EQ(Utf8FindLastChar(p, n, 'z'), nullptr);
    // Byte offsets of the five characters; the gaps of three are the two E2 82 AC sequences, at 1
    // and 5.
    const uint32_t at[] = {0, 1, 4, 5, 8};
    for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(Utf8CharAt(p, n, i), p + at[i]) << i;
    EXPECT_EQ(Utf8CharAt(p, n, 5), nullptr);

    // Each search stops at an invalid character.
    const struct {
        std::string text;
        uint32_t ch;
        // Picks the search direction. Each row does contain ch, but a bad or cut sequence lies
        // between it and the end where the search starts.
        bool forward;
    } stops[] = {
        {"a\x82\xE2\x82\xAC", 0x20AC, true},
        {"\xE2\x82\xAC\x82", 0x20AC, false},
        {"\xE2\x82\xAC"
         "ab\x82",
         0x20AC, false},
        {"x\xE2\x82", 'x', false},
    };
    for (const auto &s : stops) {
        SCOPED_TRACE(testing::PrintToString(s.text));
        const char *found = s.forward ? Utf8FindChar(s.text.data(), s.text.size(), s.ch)
                                      : Utf8FindLastChar(s.text.data(), s.text.size(), s.ch);
        EXPECT_EQ(found, nullptr);
    }
    // Index 2 would be 'b' if bytes were counted, but the walk ends at the stray 0x82 and never
    // gets there.
    EXPECT_EQ(Utf8CharAt("a\x82"
                         "b",
                         3, 2),
              nullptr);
}

}  // namespace
