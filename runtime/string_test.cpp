/*
 * Exercises the String functions of runtime/text.h, from construction and heap copies through
 * conversion, substrings, ordering and prefix matching to taking characters off the front. Tests
 * build String values from literals with Str, call the function under test and compare the content
 * through Bytes, checking size (bytes) apart from len (characters). Strings made on the heap go
 * into a HeapString, whose destructor hands them to StringWhack even when an ASSERT leaves the
 * test early.
 */
#include <gtest/gtest.h>

#include <string>

#include "runtime/text.h"
#include "testsupport/rc_expect.h"

namespace {

String Str(const char *text) {
    String s;
    StringInitCString(&s, text);
    return s;
}

// Reads exactly size bytes, so a substring or prefix that ends in the middle of a longer text
// compares correctly without a NUL behind it.
std::string Bytes(const String &s) {
    return std::string(s.addr, s.size);
}

// Owns a heap String for the length of a test.
struct HeapString {
    const String *s = nullptr;
    ~HeapString() { StringWhack(s); }
};

TEST(StringTest, InitOverCString) {
    // h, U+20AC and ! take 1, 3 and 1 bytes, hence size 5 but len 3.
    String s = Str("h\xE2\x82\xAC!");
    EXPECT_EQ(s.size, 5u);
    EXPECT_EQ(s.len, 3u);
    s = Str(nullptr);
    EXPECT_EQ(s.size, 0u);
    EXPECT_EQ(s.len, 0u);
    EXPECT_NE(s.addr, nullptr);
}

TEST(StringTest, HeapCopyAndConcat) {
    String a = Str("h\xC3\xA9llo");
    String b = Str(" w\xC3\xB6rld");
    HeapString copy, both;
    ASSERT_RC(0u, StringCopy(&copy.s, &a));
    EXPECT_EQ(Bytes(*copy.s), Bytes(a));
    EXPECT_EQ(copy.s->len, 5u);
    EXPECT_NE(copy.s->addr, a.addr);
    // The bytes sit just behind the record and end in a NUL.
    EXPECT_EQ(copy.s->addr, reinterpret_cast<const char *>(copy.s + 1));
    EXPECT_EQ(copy.s->addr[copy.s->size], '\0');

    ASSERT_RC(0u, StringConcat(&both.s, &a, &b));
    EXPECT_EQ(Bytes(*both.s), "h\xC3\xA9llo w\xC3\xB6rld");
    EXPECT_EQ(both.s->size, a.size + b.size);
    // a has 5 characters in 6 bytes and b has 6 in 7, so the joined string has 11 characters in 13
    // bytes.
    EXPECT_EQ(both.s->len, 11u);
    EXPECT_EQ(both.s->addr[both.s->size], '\0');
}

TEST(StringTest, HeapFormsRejectNull) {
    String a = Str("a");
    // out starts at a non-NULL value and is set again before later calls, so the NULL checks prove
    // that the failing call itself cleared it.
    const String *out = &a;
    EXPECT_RC(RC(rcText, rcString, rcCopying, rcParam, rcNull), StringCopy(&out, nullptr));
    EXPECT_EQ(out, nullptr);
    EXPECT_RC(RC(rcText, rcString, rcCopying, rcParam, rcNull), StringCopy(nullptr, &a));
    out = &a;
    EXPECT_RC(RC(rcText, rcString, rcConcatenating, rcParam, rcNull),
              StringConcat(&out, &a, nullptr));
    EXPECT_EQ(out, nullptr);
    out = &a;
    // NULL input fails here because the size is not 0; with size 0 the UTF-32 test below expects
    // an empty string instead.
    EXPECT_RC(RC(rcText, rcString, rcCopying, rcParam, rcNull),
              StringMakeFromUtf16(&out, nullptr, 2));
    EXPECT_EQ(out, nullptr);
}

TEST(StringTest, MakeFromUtf16AndUtf32) {
    // D83D DE00 is the surrogate pair of U+1F600 and becomes one four-byte character. The last
    // DC00 has no partner and is encoded by itself as ED B0 80, which makes 4 characters from 5
    // units.
    const uint16_t utf16[] = {'h', 0xD83D, 0xDE00, '!', 0xDC00};
    HeapString s16;
    // The last argument is a size in bytes, not a number of units: 10 for these five.
    ASSERT_RC(0u, StringMakeFromUtf16(&s16.s, utf16, sizeof utf16));
    EXPECT_EQ(Bytes(*s16.s), "h\xF0\x9F\x98\x80!\xED\xB0\x80");
    EXPECT_EQ(s16.s->len, 4u);
    EXPECT_EQ(s16.s->addr[s16.s->size], '\0');

    const uint32_t utf32[] = {'A', 0x20AC, 0x1F600};
    HeapString s32;
    ASSERT_RC(0u, StringMakeFromUtf32(&s32.s, utf32, sizeof utf32));
    EXPECT_EQ(Bytes(*s32.s), "A\xE2\x82\xAC\xF0\x9F\x98\x80");
    EXPECT_EQ(s32.s->len, 3u);

    HeapString empty;
    ASSERT_RC(0u, StringMakeFromUtf32(&empty.s, nullptr, 0));
    EXPECT_EQ(empty.s->size, 0u);
    EXPECT_EQ(empty.s->len, 0u);
    EXPECT_EQ(empty.s->addr[0], '\0');
}

TEST(StringTest, Substr) {
    const String src = Str("h\xC3\xA9llo");
    const struct {
        // Both are in characters. A count of 0 means up to the end ({2, 0} gives "llo"), a count
        // that is too large is cut ({0, 9} gives all 5), and an index at or past the length gives
        // no substring.
        uint32_t index, count;
        const char *expected;  // NULL: no substring
        uint32_t len;
    } cases[] = {
        {5, 0, nullptr, 0},        {9, 1, nullptr, 0}, {2, 0, "llo", 3}, {1, 2, "\xC3\xA9l", 2},
        {0, 9, "h\xC3\xA9llo", 5}, {4, 1, "o", 1},     {0, 1, "h", 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.index) + "," + std::to_string(c.count));
        String sub;
        String *r = StringSubstr(&src, &sub, c.index, c.count);
        if (c.expected == nullptr) {
            EXPECT_EQ(r, nullptr);
            continue;
        }
        ASSERT_EQ(r, &sub);
        EXPECT_EQ(Bytes(sub), c.expected);
        EXPECT_EQ(sub.len, c.len);
    }
    String sub;
    EXPECT_EQ(StringSubstr(nullptr, &sub, 0, 0), nullptr);
}

// Lets a test check just the sign of a result; StringKeyCompare is checked without it because it
// must return exactly -1, 0 or 1.
int Sign(int v) {
    return (v > 0) - (v < 0);
}

TEST(StringTest, Orders) {
    const struct {
        const char *a, *b;
        // Expected results for a against b. For "abc" and "ABD" the plain order is 1, since 'a' is
        // above 'A', while ignoring case 'c' comes before 'd' and gives -1.
        int compare, case_compare, key;
        bool case_equal;
    } cases[] = {
        {"abc", "abcd", -1, -1, -1, false},
        {"abc", "abd", -1, -1, -1, false},
        {"abc", "abc", 0, 0, 0, true},
        {"ABC", "abc", -1, 0, -1, true},
        {"abc", "ABD", 1, -1, 1, false},
        // Keys: the smaller size first, then unsigned bytes.
        {"b", "aa", 1, 1, -1, false},
        {"ab", "aa", 1, 1, 1, false},
        {"\xC3\xA9", "az", 1, 1, 1, false},
        {"", "a", -1, -1, -1, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.a) + " / " + c.b);
        String a = Str(c.a), b = Str(c.b);
        EXPECT_EQ(Sign(StringCompare(&a, &b)), c.compare);
        EXPECT_EQ(Sign(StringCompare(&b, &a)), -c.compare);
        EXPECT_EQ(Sign(StringCaseCompare(&a, &b)), c.case_compare);
        EXPECT_EQ(StringKeyCompare(&a, &b), c.key);
        EXPECT_EQ(StringKeyCompare(&b, &a), -c.key);
        EXPECT_EQ(StringCaseEqual(&a, &b), c.case_equal);
    }
    String a = Str("abc"), ab = Str("ab");
    // After the common characters the character counts decide.
    EXPECT_EQ(StringCompare(&ab, &a), -1);
    EXPECT_EQ(StringCompare(&a, &a), 0);
    // NULL sorts before a string in all three orders, and equals none.
    EXPECT_LT(StringCompare(nullptr, &a), 0);
    EXPECT_GT(StringCaseCompare(&a, nullptr), 0);
    EXPECT_EQ(StringKeyCompare(nullptr, &a), -1);
    EXPECT_EQ(StringKeyCompare(&a, nullptr), 1);
    EXPECT_FALSE(StringCaseEqual(&a, nullptr));
}

TEST(StringTest, MatchAndExtend) {
    // The literal is split because a hex escape takes in every hex digit after it, and d would be
    // read as part of \xA9.
    String a =
        Str("ab\xC3\xA9"
            "def");
    String b = Str("ab\xC3\xA9");
    String prefix;
    // The result counts characters, while prefix.size counts bytes: a, b and the two-byte
    // character make 3 and 4. The prefix points into a.
    EXPECT_EQ(StringMatch(&prefix, &a, &b), 3u);
    EXPECT_EQ(prefix.addr, a.addr);
    EXPECT_EQ(prefix.size, 4u);
    EXPECT_EQ(prefix.len, 3u);

    // The prefix is as long as b: nothing to add.
    EXPECT_EQ(StringMatchExtend(&prefix, &a, &b), 0u);
    String longer =
        Str("ab\xC3\xA9"
            "dxx");
    // After the 3 characters already in prefix, a goes on with "def" and longer with "dxx", so one
    // character is added and 1 is returned.
    EXPECT_EQ(StringMatchExtend(&prefix, &a, &longer), 1u);
    EXPECT_EQ(Bytes(prefix),
              "ab\xC3\xA9"
              "d");
    EXPECT_EQ(prefix.len, 4u);
    EXPECT_EQ(StringMatchExtend(&prefix, &a, nullptr), 0u);

    EXPECT_EQ(StringMatch(&prefix, &a, &a), a.len);
    EXPECT_EQ(prefix.addr, a.addr);
    EXPECT_EQ(prefix.size, a.size);
    // Covering a already: nothing to add.
    EXPECT_EQ(StringMatchExtend(&prefix, &a, &longer), 0u);

    EXPECT_EQ(StringMatch(&prefix, &a, nullptr), 0u);
    EXPECT_EQ(prefix.size, 0u);
    EXPECT_EQ(prefix.len, 0u);
    String x = Str("xyz");
    EXPECT_EQ(StringMatch(nullptr, &a, &x), 0u);
}

TEST(StringTest, FirstAndPopChar) {
    String s = Str("a\xE2\x82\xAC");
    uint32_t ch = 0;
    ASSERT_RC(0u, StringFirstChar(&s, &ch));
    EXPECT_EQ(ch, 'a');
    // Still delivers 'a', which shows that StringFirstChar did not consume it. The first pop
    // leaves 3 bytes, the second takes all of them as U+20AC.
    ASSERT_RC(0u, StringPopChar(&s, &ch));
    EXPECT_EQ(ch, 'a');
    EXPECT_EQ(s.size, 3u);
    EXPECT_EQ(s.len, 1u);
    ASSERT_RC(0u, StringPopChar(&s, &ch));
    EXPECT_EQ(ch, 0x20ACu);
    EXPECT_EQ(s.size, 0u);
    EXPECT_EQ(s.len, 0u);

    // 0x82 is a continuation byte and cannot start a character.
    const String bad = {"\x82z", 2, 2};
    const String empty = {"", 0, 0};
    const struct {
        const String *s;
        RC first, pop;
    } errors[] = {
        {nullptr, RC(rcText, rcString, rcAccessing, rcParam, rcNull),
         RC(rcText, rcChar, rcRemoving, rcParam, rcNull)},
        {&empty, RC(rcText, rcString, rcAccessing, rcString, rcEmpty),
         RC(rcText, rcChar, rcRemoving, rcString, rcEmpty)},
        {&bad, RC(rcText, rcString, rcAccessing, rcChar, rcInvalid),
         RC(rcText, rcChar, rcRemoving, rcChar, rcInvalid)},
    };
    for (const auto &e : errors) {
        // A value other than 0, so that the check below proves a failing call writes 0.
        ch = 7;
        EXPECT_RC(e.first, StringFirstChar(e.s, &ch));
        EXPECT_EQ(ch, 0u);
        // StringPopChar changes its argument, so it works on a copy; the unchanged addr afterwards
        // shows that a failed pop does not advance.
        String copy = e.s != nullptr ? *e.s : String{};
        ch = 7;
        EXPECT_RC(e.pop, StringPopChar(e.s != nullptr ? &copy : nullptr, &ch));
        EXPECT_EQ(ch, 0u);
        if (e.s != nullptr) {
            EXPECT_EQ(copy.addr, e.s->addr);
        }
    }
    EXPECT_RC(RC(rcText, rcString, rcAccessing, rcParam, rcNull), StringFirstChar(&s, nullptr));
}

}  // namespace
