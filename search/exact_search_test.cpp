/*
 * Checks the three matchers and the three overlap functions against tables of fixed cases, and the
 * matchers also against brute-force comparison on random texts. A small owner object builds a
 * search from a list of strings and frees it at the end of its scope. The tests either ask the
 * combined search or reach through it to a single matcher. Full scans report through a callback
 * that appends to a vector, which is then compared with the expected hits.
 */
#include "search/exact_search.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "testsupport/rc_expect.h"

namespace {

// The constructor only stores the result code, because a fatal gtest assertion cannot be used in a
// constructor; the tests check rc themselves. ptrs keeps the order of the given strings, so a
// reported index also indexes the caller's vector.
struct Exact {
    ExactSearch *s = nullptr;
    RC rc = 0;
    std::vector<const char *> ptrs;
    Exact(uint8_t flags, const std::vector<std::string> &patterns) {
        for (auto &p : patterns) ptrs.push_back(p.c_str());
        rc = ExactSearchMake(&s, flags, ptrs.data(), int32_t(ptrs.size()));
    }
    ~Exact() { ExactSearchWhack(s); }
};

// match is compared only when found is true, so the zeros in the rows without a match mean
// nothing.
struct FirstCase {
    uint8_t flags;
    std::vector<std::string> patterns;
    std::string text;
    bool found;
    ExactSearchMatch match;
};

TEST(ExactSearch, FindFirstCaseTable) {
    // Flags 0x08, 0x10 and 0x20 select the trie, the shift matcher and the automaton. In the GT,
    // ACGT row the trie tries position 0 first, so ACGT wins although GT comes earlier in the
    // array. With no flag set the make still succeeds and the search finds nothing.
    const FirstCase cases[] = {
        {0x08, {"ACG", "CG"}, "TACGT", true, {1, 3, 0}},
        {0x20, {"ACG", "TT"}, "TACGT", true, {1, 3, 0}},
        {0x10, {"ACG"}, "ACG", true, {0, 3, 0}},
        {0x10, {"ACG"}, "TTACGTT", true, {2, 3, 0}},
        {0x08, {"GT", "ACGT"}, "ACGT", true, {0, 4, 1}},
        // The node of ACGT reports its own depth with the first of its outputs,
        // GT, taken over from its failure target.
        {0x20, {"GT", "ACGT"}, "ACGT", true, {0, 4, 0}},
        {0x08, {"ACG"}, "", false, {0, 0, 0}},
        {0x10, {"ACG"}, "", false, {0, 0, 0}},
        {0x20, {"ACG"}, "", false, {0, 0, 0}},
        {0x38, {"TT"}, "ACGTT", true, {3, 2, 0}},  // the plain trie answers first
        {0x00, {"ACG"}, "ACG", false, {0, 0, 0}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.flags) << " " << c.text);
        Exact e(c.flags, c.patterns);
        ASSERT_RC(0u, e.rc);
        // No row expects a 9, so a call that returns true without filling the match fails.
        ExactSearchMatch m{9, 9, 9};
        EXPECT_EQ(ExactSearchFindFirst(e.s, c.text.data(), int32_t(c.text.size()), &m), c.found);
        if (c.found) {
            EXPECT_EQ(m.position, c.match.position);
            EXPECT_EQ(m.length, c.match.length);
            EXPECT_EQ(m.index, c.match.index);
        }
    }
}

TEST(ExactSearch, PackedFind) {
    Exact e(0x20, {"GG", "CGT"});
    int32_t index = -1;
    // CGT starts at 2 and has index 1, hence 1 in the high half and 2 in the low half.
    EXPECT_EQ(ExactAhoFindFirstPacked(e.s->aho, "AACGT", 5, &index), (uint64_t(1) << 32) | 2u);
    EXPECT_EQ(index, 1);
    // Only the low half is defined for a miss, so the high half is masked off.
    EXPECT_EQ(ExactAhoFindFirstPacked(e.s->aho, "AAAA", 4, &index) & 0xFFFFFFFFu, 0xFFFFFFFFu);
}

// Leaves the verdict at its preset 1, so the scan goes on to the end of the text.
void Collect(void *data, const ExactSearchMatch *hit, uint8_t *) {
    static_cast<std::vector<ExactSearchMatch> *>(data)->push_back(*hit);
}

// Every hit is a real occurrence; the plain trie reports all of them in
// order of start, then length; the automaton finds the earliest end.
TEST(ExactSearch, RandomAgainstPlainComparison) {
    // The fixed seed gives the same rounds on each run, so a failure can be repeated.
    std::mt19937 rng(17);
    for (int round = 0; round < 60; ++round) {
        std::vector<std::string> patterns(1 + rng() % 6);
        for (auto &p : patterns) {
            p.resize(1 + rng() % 6);
            // Even rounds draw patterns from A and C only, which makes repeated and nested
            // patterns more frequent.
            for (auto &c : p) c = "ACGT"[rng() % (round % 2 ? 4 : 2)];
        }
        std::string text(rng() % 200, 'A');
        for (auto &c : text) c = "ACGT"[rng() % 4];
        SCOPED_TRACE(text);
        std::vector<ExactSearchMatch> want;
        int earliest_end = -1;
        // Start outside and length inside gives want the order in which the plain trie reports.
        for (int s = 0; s < int(text.size()); ++s)
            for (int len = 1; s + len <= int(text.size()); ++len)
                for (int i = 0; i < int(patterns.size()); ++i)
                    if (text.compare(s, len, patterns[i]) == 0) {
                        bool first = true;
                        // Equal patterns share one node and give one hit. For AC, G, AC only i = 0
                        // adds an entry, and it carries index 2.
                        for (int j = 0; j < i; ++j) first = first && patterns[j] != patterns[i];
                        // A repeated pattern marks its node with the last index.
                        int last = i;
                        for (int j = i + 1; j < int(patterns.size()); ++j)
                            if (patterns[j] == patterns[i]) last = j;
                        if (first) want.push_back({s, len, last});
                        // An exclusive end; -1 stands for no occurrence.
                        if (earliest_end < 0 || s + len < earliest_end) earliest_end = s + len;
                    }
        Exact e(0x38, patterns);
        ASSERT_RC(0u, e.rc);
        std::vector<ExactSearchMatch> got;
        ExactTrieFindAll(e.s->trie, text.data(), int32_t(text.size()), Collect, &got);
        ASSERT_EQ(got.size(), want.size());
        for (size_t k = 0; k < got.size(); ++k) {
            EXPECT_EQ(got[k].position, want[k].position);
            EXPECT_EQ(got[k].length, want[k].length);
            EXPECT_EQ(got[k].index, want[k].index);
        }
        // Collect appends, so the trie's hits must go first.
        got.clear();
        ExactShiftFindAll(e.s->shift, text.data(), int32_t(text.size()), Collect, &got);
        // The shift matcher is held only to reporting true occurrences; its list is not compared
        // with want.
        for (auto &h : got) EXPECT_EQ(text.substr(h.position, h.length), patterns[h.index]);
        ExactSearchMatch m;
        bool found = ExactAhoFindFirst(e.s->aho, text.data(), int32_t(text.size()), &m);
        ASSERT_EQ(found, earliest_end >= 0);
        if (found) {
            EXPECT_EQ(m.position + m.length, earliest_end);
            const std::string &p = patterns[m.index];
            // The reported length can exceed that of the indexed pattern, so the pattern is
            // located by counting back from the end. GT reported as position 0, length 4 in ACGT
            // ends at 4 and is found at 2.
            EXPECT_EQ(text.substr(earliest_end - p.size(), p.size()), p);
        }
    }
}

TEST(ExactSearch, HostileArguments) {
    // Starts as a non-null value to show that a failed make resets the output.
    ExactSearch *s = reinterpret_cast<ExactSearch *>(1);
    const char *with_null[] = {"ACG", nullptr};
    EXPECT_NE(ExactSearchMake(&s, 0x38, with_null, 2), 0u);
    EXPECT_EQ(s, nullptr);
    EXPECT_NE(ExactSearchMake(&s, 0x38, nullptr, 3), 0u);
    // Empty patterns never match and never stall the shifting window.
    Exact e(0x38, {"", "\xff\x01"});
    ASSERT_RC(0u, e.rc);
    // The explicit length keeps the leading zero byte, which would otherwise end the string at
    // once.
    std::string text("\x00\xff\x01\x80", 4);
    for (auto *fn : {ExactTrieFindFirst}) {
        ExactSearchMatch m;
        ASSERT_TRUE(fn(e.s->trie, text.data(), 4, &m));
        EXPECT_EQ(m.position, 1);
    }
    ExactSearchMatch m;
    EXPECT_TRUE(ExactShiftFindFirst(e.s->shift, text.data(), 4, &m));
    EXPECT_TRUE(ExactAhoFindFirst(e.s->aho, text.data(), 4, &m));
    EXPECT_FALSE(ExactSearchFindFirst(e.s, nullptr, 4, &m));
}

struct OverlapCase {
    int fn;  // 0 suffix-prefix, 1 prefix-suffix, 2 text in pattern
    const char *pattern;
    const char *text;
    bool found;
    int32_t value;
};

TEST(ExactSearch, Overlaps) {
    // Text in pattern passes over offset 0: AC is not found in ACGT, and NN is found at 1. TNN
    // matches at 3 with its N's running past the pattern's end.
    const OverlapCase cases[] = {
        {0, "ACGTAC", "ACNNN", true, 2},  {0, "ACGTAC", "NNNNN", true, 5},
        {0, "ACGTAC", "GGGGG", false, 0}, {0, "ACGTAC", "", false, 0},
        {1, "ACGTAC", "TTTAC", true, 3},  {1, "ACGTAC", "TTTNN", true, 3},
        {1, "ACGT", "", false, 0},        {1, "ACGT", "TTTT", false, 0},
        {2, "ACGT", "CG", true, 1},       {2, "ACGT", "AC", false, 0},
        {2, "ACGT", "TNN", true, 3},      {2, "ACGT", "NN", true, 1},
        {2, "ACGT", "", false, 0},
    };
    for (const auto &c : cases) {
        // No row expects -1, so the functions must write 0 even when they find nothing.
        int32_t v = -1;
        int32_t n = int32_t(strlen(c.text));
        bool r = c.fn == 0   ? SuffixPrefixOverlap(c.pattern, c.text, n, &v)
                 : c.fn == 1 ? PrefixSuffixOverlap(c.pattern, c.text, n, &v)
                             : TextInPattern(c.pattern, c.text, n, &v);
        EXPECT_EQ(r, c.found) << c.fn << " " << c.pattern << " " << c.text;
        EXPECT_EQ(v, c.value) << c.fn << " " << c.pattern << " " << c.text;
    }
}

}  // namespace
