/*
 * Checks approximate search on each of its four kinds, first by hand-worked tables and then by
 * random patterns and texts whose expected hits come from a full-matrix reference. The tests reach
 * the matchers mostly through a small owner that makes and frees one, and a hit function that
 * collects what a scan reports. Random inputs come from fixed seeds, so a failure repeats, and
 * planted copies of the pattern make sure there is something to find. The last tests feed
 * arbitrary bytes and extreme limits, then try the DP helpers on their own.
 */
#include "search/approx_search.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "runtime/memory.h"
#include "search/approx_bits.h"
#include "search/approx_reference_test.h"
#include "testsupport/rc_expect.h"

// Matches compare and print whole in the expectations below.
bool operator==(const ApproxSearchMatch &a, const ApproxSearchMatch &b) {
    return a.position == b.position && a.length == b.length && a.score == b.score;
}

// Both operators stand outside the unnamed namespace because gtest finds them by
// argument-dependent lookup, which searches the global namespace where ApproxSearchMatch is
// declared.
std::ostream &operator<<(std::ostream &os, const ApproxSearchMatch &m) {
    return os << "{" << m.position << ", " << m.length << ", " << m.score << "}";
}

namespace {

constexpr RC kUnrecognized = RC(rcText, rcString, rcSearching, rcParam, rcUnrecognized);
constexpr RC kExcessive = RC(rcText, rcString, rcSearching, rcParam, rcExcessive);
constexpr RC kUnsupported = RC(rcText, rcString, rcSearching, rcParam, rcUnsupported);
constexpr RC kNull = RC(rcText, rcString, rcSearching, rcParam, rcNull);

// Owns one ApproxSearch for a test.
struct Search {
    ApproxSearch *s = nullptr;
    RC rc = 0;
    // A failed make leaves s null, which the destructor's whack accepts, so tests may build a
    // Search that is expected to fail. Do not copy one: both copies would free the same matcher.
    Search(uint32_t flags, const char *pattern) { rc = ApproxSearchMake(&s, flags, pattern); }
    ~Search() { ApproxSearchWhack(s); }
};

// Leaves the verdict at its preset, so the scan runs to the end and each hit is kept in the order
// reported.
void Collect(void *data, const ApproxSearchMatch *hit, uint8_t *) {
    static_cast<std::vector<ApproxSearchMatch> *>(data)->push_back(*hit);
}

std::vector<ApproxSearchMatch> FindAll(const ApproxSearch *s, int32_t maximum,
                                       const std::string &text) {
    std::vector<ApproxSearchMatch> hits;
    ApproxSearchScan scan{s, text.data(), int32_t(text.size()), Collect, &hits, maximum};
    ApproxSearchFindAll(&scan);
    return hits;
}

const uint32_t kKinds[] = {kApproxKindDP, kApproxKindShift, kApproxKindMyers, kApproxKindMyersWide};

struct MakeCase {
    uint32_t flags;
    std::string pattern;
    RC rc;
    const char *kind;  // which matcher slot is filled
};

// The flags are written in hex to combine kind bits: 0x060 asks for shift-and and Myers and gets
// shift-and, 0x0C0 asks for both Myers kinds and gets the one-word kind. 0x018 is DP with the
// letter check off, so its lowercase g passes.
TEST(ApproxSearchMake, KindsLimitsAndChecksInOrder) {
    // 63 letters is the longest pattern the one-word kinds take; 64 is the first length they
    // refuse, while the wide kind accepts it.
    const std::string p63(63, 'A'), p64(64, 'C');
    const MakeCase cases[] = {
        {0x000, "ACGT", 0, "dp"},
        {0x010, "ACGT", 0, "dp"},
        {0x060, "ACGT", 0, "shift"},
        {0x0C0, "ACGT", 0, "myers"},
        {0x080, "ACGT", 0, "wide"},
        {0x020, p63, 0, "shift"},
        {0x040, p63, 0, "myers"},
        {0x020, p64, kExcessive, nullptr},
        {0x040, p64, kExcessive, nullptr},
        {0x080, p64, 0, "wide"},
        {0x010, "ACgT", kUnrecognized, nullptr},
        {0x040, "ACgT", kUnrecognized, nullptr},
        {0x018, "ACgT", 0, "dp"},
        {0x010, "AC-T", kUnrecognized, nullptr},
        {0x010, " MRSVWYHKDBN", 0, "dp"},
        {0x810, "ACGT", 0, "dp"},
        {0x820, "ACGT", kUnsupported, nullptr},
        {0x840, "ACGT", kUnsupported, nullptr},
        {0x880, "ACGT", kUnsupported, nullptr},
        // Prefix mode is refused before the length, the length before the letters.
        {0x820, p64 + "x", kUnsupported, nullptr},
        {0x040, p64 + "x", kExcessive, nullptr},
        {0x080, p64 + "x", kUnrecognized, nullptr},
        {0x000, "", 0, "dp"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.flags << " " << c.pattern);
        Search s(c.flags, c.pattern.c_str());
        EXPECT_RC(s.rc, c.rc);
        if (!c.kind) {
            EXPECT_EQ(s.s, nullptr);
            continue;
        }
        ASSERT_NE(s.s, nullptr);
        std::string kind = s.s->shift        ? "shift"
                           : s.s->myers      ? "myers"
                           : s.s->myers_wide ? "wide"
                                             : "dp";
        EXPECT_EQ(kind, c.kind);
        EXPECT_NE(s.s->dp, nullptr);
        // Only the fallback changes the stored flags: 0x000 becomes 0x010, while a flag word that
        // already has the bit stays as it is.
        EXPECT_EQ(s.s->flags, kind == "dp" ? c.flags | 0x10 : c.flags);
    }
}

TEST(ApproxSearchMake, NullArguments) {
    EXPECT_RC(kNull, ApproxSearchMake(nullptr, 0, "ACGT"));
    // A made-up address, never followed, shows that make clears *out even when it then fails on
    // the null pattern.
    ApproxSearch *s = reinterpret_cast<ApproxSearch *>(1);
    for (uint32_t kind : kKinds) {
        EXPECT_RC(kNull, ApproxSearchMake(&s, kind, nullptr));
        EXPECT_EQ(s, nullptr);
    }
}

struct BestCase {
    uint32_t flags;
    const char *pattern;
    int32_t maximum;
    std::string text;
    bool found;
    ApproxSearchMatch match;
};

TEST(ApproxSearchFindBest, CaseTableOnEveryKind) {
    // The explicit length is needed because the first byte is zero and would end a plain C string.
    const std::string codes("\0\1\2\3", 4);
    // With 0x6 the bytes 0 to 3 are bases: R is A or G, so it hits code 0 at once, and in the text
    // 1, 2, 3 it hits code 2 at position 1. A position of -1 marks a tie where only the score is
    // compared.
    const BestCase cases[] = {
        {0, "ACGT", 0, "TTACGTTT", true, {2, 4, 0}},
        {0, "ACGT", 1, "ACTT", true, {-1, 0, 1}},  // ends 2 and 3 tie
        {0x6, "R", 0, codes, true, {0, 1, 0}},
        {0x6, "R", 0, codes.substr(1), true, {1, 1, 0}},
        {0x6, "Y", 0, codes, true, {1, 1, 0}},
        {0x6, "Y", 0, codes.substr(2), true, {1, 1, 0}},
        {0, "ACGT", -1, "ACGT", false, {0, 0, -1}},
        {0, "ACGT", 2, "", false, {0, 0, -1}},
        // Scores 1 then 0: the lower score wins whichever comes first.
        {0, "ACGTAC", 1, "ACGTTCGGGGGGGGGGACGTAC", true, {16, 6, 0}},
        {0, "ACGTAC", 1, "ACGTACGGGGGGGGGGACGTTC", true, {0, 6, 0}},
        // Equal scores: the first reported stays.
        {0x400, "ACGTAC", 1, "ACGTTCGGGGGGGGGGACCTAC", true, {0, 6, 1}},
    };
    for (const auto &c : cases)
        for (uint32_t kind : kKinds)
            for (uint32_t best : {0u, 0x100u, 0x200u}) {
                SCOPED_TRACE(testing::Message() << c.pattern << " kind " << kind << " best " << best
                                                << " text " << c.text);
                Search s(c.flags | kind | best, c.pattern);
                ASSERT_RC(0u, s.rc);
                // Odd starting values show that the call writes the match even when nothing is
                // found; the score must then be -1.
                ApproxSearchMatch m{7, 7, 7};
                EXPECT_EQ(
                    ApproxSearchFindBest(s.s, c.maximum, c.text.data(), int32_t(c.text.size()), &m),
                    c.found);
                EXPECT_EQ(m.score, c.match.score);
                if (c.found && c.match.position >= 0) {
                    EXPECT_EQ(m, c.match);
                }
            }
}

TEST(ApproxSearchFindAll, PrefixModeCoversPatternPlusMaximum) {
    Search s(0x810, "ACGT");
    ASSERT_RC(0u, s.rc);
    // ACG lacks the T and ACGA ends in a wrong letter, one edit each; AC and ACGAA would need two.
    // FindBest then keeps the first of the two equal scores.
    std::vector<ApproxSearchMatch> want = {{0, 3, 1}, {0, 4, 1}};
    EXPECT_EQ(FindAll(s.s, 1, "ACGAAAAA"), want);
    ApproxSearchMatch m;
    ASSERT_TRUE(ApproxSearchFindBest(s.s, 1, "ACGAAAAA", 8, &m));
    EXPECT_EQ(m, (ApproxSearchMatch{0, 3, 1}));
    // Beyond m + maximum + 1 characters nothing is read.
    EXPECT_TRUE(FindAll(s.s, 1, std::string("AAAAAAACGT")).empty());
}

TEST(ApproxSearchFindAll, BestMatchRunsAndTies) {
    struct Case {
        uint32_t flags;
        std::vector<ApproxSearchMatch> want;
    };
    // Ends 1 and 2 of AAA both score 0 against AA.
    const Case cases[] = {
        {0x400, {{0, 2, 0}, {1, 2, 0}}},
        {0x600, {{0, 2, 0}}},
        {0x500, {{1, 2, 0}}},
        {0x700, {{1, 2, 0}}},
    };
    // 0x400 limits starts to the end's own score. 0x700 sets both run bits, and its expected hit
    // at position 1 shows that best-last takes precedence.
    for (const auto &c : cases)
        for (uint32_t kind : kKinds) {
            SCOPED_TRACE(testing::Message() << std::hex << c.flags << " kind " << kind);
            Search s(c.flags | kind, "AA");
            ASSERT_RC(0u, s.rc);
            EXPECT_EQ(FindAll(s.s, 0, "AAA"), c.want);
        }
}

TEST(ApproxSearchFindAll, OnlyTheRunsBestEndIsRefined) {
    // Ends 2, 3 and 4 of ACGTT score 1, 0 and 1 against ACGT.
    for (uint32_t kind : kKinds) {
        SCOPED_TRACE(kind);
        Search best(kind | 0x600, "ACGT"), all(kind | 0x400, "ACGT");
        ASSERT_EQ(best.rc | all.rc, 0u);
        // One end can be reported with several starts, so equal neighbouring ends are folded into
        // one. The last character of a hit is at position + length - 1.
        auto ends = [](const std::vector<ApproxSearchMatch> &hits) {
            std::vector<int32_t> e;
            for (auto &h : hits)
                if (e.empty() || e.back() != h.position + h.length - 1)
                    e.push_back(h.position + h.length - 1);
            return e;
        };
        EXPECT_EQ(ends(FindAll(best.s, 1, "ACGTT")), std::vector<int32_t>({3}));
        EXPECT_EQ(ends(FindAll(all.s, 1, "ACGTT")), std::vector<int32_t>({2, 3, 4}));
    }
}

void StopAtOnce(void *data, const ApproxSearchMatch *, uint8_t *verdict) {
    ++*static_cast<int *>(data);
    *verdict = 0;
}

TEST(ApproxSearchFindAll, AVerdictStopsTheScan) {
    for (uint32_t kind : kKinds)
        for (uint32_t best : {0u, 0x200u}) {
            Search s(kind | best, "AC");
            ASSERT_RC(0u, s.rc);
            int calls = 0;
            // AC scores at most 1 at ends 0 to 2, 4 to 6 and 8 to 10, so a scan that ignored the
            // verdict would call back more than once, with or without best-match runs.
            std::string text = "ACGTACGTACGT";
            ApproxSearchScan scan{s.s, text.data(), int32_t(text.size()), StopAtOnce, &calls, 1};
            ApproxSearchFindAll(&scan);
            EXPECT_EQ(calls, 1) << kind << " " << best;
        }
}

TEST(ApproxSearchLetters, WhichTextBytesMatch) {
    struct Case {
        uint32_t flags;
        const char *pattern;
        std::string text;
        bool found;  // at score 0
    };
    const Case cases[] = {
        // Shift-and without IUPAC sets matches only equal bytes, so codes never.
        {0x22, "T", "\3", false},
        {0x26, "T", "\3", true},
        {0x26, "N", std::string("\3", 1), true},
        // A text N matches a pattern N in the Myers kinds, not in shift-and.
        {0x44, "N", "N", true},
        {0x84, "N", "N", true},
        {0x24, "N", "N", false},
        {0x24, "N", "n", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.flags << " " << c.pattern);
        Search s(c.flags, c.pattern);
        ASSERT_RC(0u, s.rc);
        // The kinds' own find-first, without the DP's letter rules.
        ApproxSearchMatch m;
        // Each text is a single byte, hence the length 1. No case has the DP kind, so a matcher
        // that is neither shift-and nor one-word Myers is the wide one.
        bool forward = s.s->shift ? ApproxShiftFindFirst(s.s->shift, 0, c.text.data(), 1, &m)
                       : s.s->myers
                           ? ApproxMyersFindFirst(s.s->myers, 0, c.text.data(), 1, &m)
                           : ApproxMyersWideFindFirst(s.s->myers_wide, 0, c.text.data(), 1, &m);
        EXPECT_EQ(forward, c.found);
    }
    // A lowercase a outside the table counts as N and also matches a and t.
    for (uint32_t kind : {0x48u, 0x88u}) {
        Search s(kind, "a");
        ASSERT_RC(0u, s.rc);
        for (char t : std::string("atACGT")) {
            ApproxSearchMatch m;
            // &t points at one char with no zero after it, so the length of 1 alone bounds the
            // read.
            bool hit = kind == 0x48 ? ApproxMyersFindFirst(s.s->myers, 0, &t, 1, &m)
                                    : ApproxMyersWideFindFirst(s.s->myers_wide, 0, &t, 1, &m);
            EXPECT_TRUE(hit) << t;
        }
        ApproxSearchMatch m;
        EXPECT_FALSE(ApproxMyersWideFindFirst(nullptr, 0, "c", 1, &m));
    }
    // With flags 8 and 4 the DP lets an unchecked letter match any base.
    Search dp(0x1C, "AgT");
    ASSERT_RC(0u, dp.rc);
    ApproxSearchMatch m;
    ASSERT_TRUE(ApproxSearchFindBest(dp.s, 0, "CACTC", 5, &m));
    EXPECT_EQ(m, (ApproxSearchMatch{1, 3, 0}));
}

TEST(ApproxShiftFindFirst, AZeroByteEndsTheText) {
    Search s(0x24, "GT");
    ASSERT_RC(0u, s.rc);
    ApproxSearchMatch m;
    // The length of 5 covers the GT behind the zero byte, yet the scan stops at that byte and
    // finds nothing.
    EXPECT_FALSE(ApproxShiftFindFirst(s.s->shift, 0, "AC\0GT", 5, &m));
    ASSERT_TRUE(ApproxShiftFindFirst(s.s->shift, 0, "ACGT", 4, &m));
    EXPECT_EQ(m, (ApproxSearchMatch{2, 2, 0}));
}

// ---- Every kind against the textbook reference on seeded random inputs ----

std::string RandomText(std::mt19937 &rng, size_t n, const char *alphabet) {
    std::string s(n, 'A');
    size_t k = strlen(alphabet);
    // Taking the generator's output modulo k, rather than using a library distribution, gives the
    // same strings with each standard library. Repeated letters in the alphabet weight the draw.
    for (auto &c : s) c = alphabet[rng() % k];
    return s;
}

// Copies the pattern's bases (an N becomes a random base) into the text with
// a few edits.
void Plant(std::mt19937 &rng, std::string &text, const std::string &pattern, int edits) {
    std::string piece;
    for (char c : pattern) {
        char b;
        // Redraws until the base belongs to the letter's set. This ends only for letters that have
        // a base: a space, whose set is empty, would loop forever.
        do b = "ACGT"[rng() % 4];
        while (!approx_ref::Matches(c, b));
        piece += b;
    }
    // Each edit changes one letter, possibly to itself, so the piece ends up at most that many
    // edits from the pattern. The emptiness test guards the modulo below, since a one-letter piece
    // can be erased.
    for (int e = 0; e < edits && !piece.empty(); ++e) {
        size_t at = rng() % piece.size();
        switch (rng() % 3) {
        case 0:
            piece[at] = "ACGT"[rng() % 4];
            break;
        case 1:
            piece.erase(at, 1);
            break;
        default:
            piece.insert(at, 1, "ACGT"[rng() % 4]);
            break;
        }
    }
    // A piece as long as the text is dropped; otherwise the difference is at least 1 and the
    // modulo is defined.
    if (piece.size() >= text.size()) return;
    text.replace(rng() % (text.size() - piece.size()), piece.size(), piece);
}

// The hits of a scan without best-match runs: every end within the maximum,
// then its starts from the end downwards.
std::vector<ApproxSearchMatch> ReferenceHits(const std::string &p, const std::string &t,
                                             int maximum, bool start_within_end) {
    std::vector<ApproxSearchMatch> hits;
    std::vector<int> ends = approx_ref::EndScores(p, t);
    for (int e = 0; e < int(t.size()); ++e) {
        if (ends[e] > maximum) continue;
        int threshold = start_within_end ? ends[e] : maximum;
        // A piece longer than p.size() + maximum needs more than maximum insertions, so no start
        // below this bound can count. For 4 letters, maximum 1 and end 9 the walk goes down to 3,
        // though no piece starting before 5 can qualify.
        int low = std::max(0, e - int(p.size()) - maximum - 1);
        for (int j = e; j >= low; --j) {
            int f = approx_ref::Global(p, t.substr(j, e - j + 1));
            if (f <= threshold) hits.push_back({j, e - j + 1, f});
        }
    }
    return hits;
}

struct RandomCase {
    int m;
    std::vector<uint32_t> kinds;
};

class ApproxSearchRandom : public testing::TestWithParam<RandomCase> {};

TEST_P(ApproxSearchRandom, EveryKindAgreesWithTheReference) {
    const RandomCase &c = GetParam();
    std::mt19937 rng(1234 + c.m);
    for (int round = 0; round < 3; ++round) {
        std::string pattern = RandomText(rng, c.m, "ACGTACGTACGTNRYKMSWHBVD");
        std::string text = RandomText(rng, 160 + c.m * 2, "ACGT");
        // Between 0 and 3 edits, plus one for every 16 letters: 97 letters allow 6 to 9.
        int maximum = int(rng() % 4) + c.m / 16;
        Plant(rng, text, pattern, maximum + 1);
        Plant(rng, text, pattern, maximum / 2);  // last, so nothing overwrites it
        SCOPED_TRACE(testing::Message()
                     << "pattern " << pattern << " max " << maximum << " text " << text);
        std::vector<int> ends = approx_ref::EndScores(pattern, text);
        int lowest = *std::min_element(ends.begin(), ends.end());
        auto want_all = ReferenceHits(pattern, text, maximum, false);
        auto want_tight = ReferenceHits(pattern, text, maximum, true);
        // The second planting used at most maximum / 2 edits, so an empty expectation would mean
        // the reference or the planting is broken.
        EXPECT_FALSE(want_tight.empty());
        for (uint32_t kind : c.kinds) {
            SCOPED_TRACE(testing::Message() << "kind " << kind);
            Search all(kind | 0x4, pattern.c_str()), tight(kind | 0x404, pattern.c_str());
            ASSERT_EQ(all.rc | tight.rc, 0u);
            EXPECT_EQ(FindAll(all.s, maximum, text), want_all);
            EXPECT_EQ(FindAll(tight.s, maximum, text), want_tight);

            for (uint32_t best : {0x200u, 0x100u}) {
                Search s(kind | 0x404 | best, pattern.c_str());
                ApproxSearchMatch m;
                bool found =
                    ApproxSearchFindBest(s.s, maximum, text.data(), int32_t(text.size()), &m);
                ASSERT_EQ(found, lowest <= maximum);
                if (!found) continue;
                EXPECT_EQ(m.score, lowest);
                // Ties leave the position open, so the check is that the reported piece really has
                // the reported distance.
                EXPECT_EQ(approx_ref::Global(pattern, text.substr(m.position, m.length)), m.score);
            }
        }
    }
}

// The lengths sit on both sides of the 32-bit word edges, where the wide engine's carries and top
// bit change place: at 32 the bottom row is bit 31 of the lowest word, at 33 bit 0 of the next.
// From 64 on the one-word kinds refuse the pattern, so only DP and wide remain.
INSTANTIATE_TEST_SUITE_P(Lengths, ApproxSearchRandom,
                         testing::Values(RandomCase{1, {0x10, 0x20, 0x40, 0x80}},
                                         RandomCase{7, {0x10, 0x20, 0x40, 0x80}},
                                         RandomCase{31, {0x10, 0x20, 0x40, 0x80}},
                                         RandomCase{32, {0x10, 0x20, 0x40, 0x80}},
                                         RandomCase{33, {0x10, 0x20, 0x40, 0x80}},
                                         RandomCase{63, {0x10, 0x20, 0x40, 0x80}},
                                         RandomCase{64, {0x10, 0x80}}, RandomCase{65, {0x10, 0x80}},
                                         RandomCase{96, {0x10, 0x80}},
                                         RandomCase{97, {0x10, 0x80}}));

// Find-first and best-end rules over the reference's end scores.
TEST(ApproxSearchRandomFirst, FindFirstAndBestEndFollowTheEndScores) {
    std::mt19937 rng(99);
    for (int m : {5, 20, 33, 63, 64, 90}) {
        std::string pattern = RandomText(rng, m, "ACGT");
        std::string text = RandomText(rng, 200 + m, "ACGT");
        // One more edit than will be planted: 5 letters allow 1 and plant 0, 90 allow 10 and plant
        // 9. An end within the limit therefore exists, as the assertion below requires.
        int maximum = 1 + m / 10;
        Plant(rng, text, pattern, maximum - 1);
        SCOPED_TRACE(testing::Message() << "pattern " << pattern << " text " << text);
        std::vector<int> ends = approx_ref::EndScores(pattern, text);
        int n = int(text.size());
        // Forward end: the first within the maximum, then on while strictly lower.
        int end = 0;
        while (end < n && ends[end] > maximum) ++end;
        ASSERT_LT(end, n);
        while (end + 1 < n && ends[end + 1] < ends[end]) ++end;
        int score = ends[end];
        // Start: walking back, the first position whose best piece (ending
        // anywhere up to the end) scores no more.
        auto walk_start = [&](int e, int sc) {
            for (int p = e; p >= 0; --p) {
                // The reverse engine also leaves its far side open, so the score at p belongs to
                // the best piece that starts there and may end before e. That is why q runs over
                // all ends.
                int b = INT32_MAX;
                for (int q = p; q <= e; ++q)
                    b = std::min(b, approx_ref::Global(pattern, text.substr(p, q - p + 1)));
                if (b <= sc) return p;
            }
            return 0;
        };
        ApproxSearchMatch want{walk_start(end, score), 0, score};
        want.length = end - want.position + 1;
        // min_element returns the first of equal minima, matching the strict comparison in
        // ApproxMyersWalkBestEnd.
        int best_end = int(std::min_element(ends.begin(), ends.end()) - ends.begin());
        int best = ends[best_end];
        int best_start = walk_start(best_end, best);

        ApproxSearchMatch got;
        ApproxMyersWideMatcher *wide = nullptr;
        ASSERT_RC(0u, ApproxMyersWideMake(&wide, 0, pattern.c_str()));
        ASSERT_TRUE(ApproxMyersWideFindFirst(wide, maximum, text.data(), uint32_t(n), &got));
        EXPECT_EQ(got, want);
        int32_t s = -1, len = -1;
        EXPECT_EQ(ApproxMyersWideBestEnd(wide, text.data(), uint32_t(n), &s, &len), best);
        EXPECT_EQ(s, best_start);
        EXPECT_EQ(len, best_end - best_start + 1);
        ApproxMyersWideWhack(wide);
        if (m <= 63) {
            ApproxMyersMatcher *one = nullptr;
            ASSERT_RC(0u, ApproxMyersMake(&one, 0, pattern.c_str()));
            ASSERT_TRUE(ApproxMyersFindFirst(one, maximum, text.data(), uint32_t(n), &got));
            EXPECT_EQ(got, want);
            EXPECT_EQ(ApproxMyersBestEnd(one, text.data(), uint32_t(n), &s, &len), best);
            EXPECT_EQ(s, best_start);
            ApproxMyersWhack(one);
        }
        // Shift-and: an end of score 0 ends the search at once; otherwise the
        // lowest score of the first run, ties to the later end. The start walk
        // lowers the levels it accepts after each hit.
        if (m <= 63) {
            int se = -1;
            for (int i = 0; i < n; ++i) {
                if (ends[i] == 0) {
                    se = i;
                    break;
                }
                if (ends[i] > maximum) {
                    if (se >= 0) break;
                    continue;
                }
                // With maximum 2, end scores 3, 2, 1, 1, 3 settle on index 3.
                if (se < 0 || ends[i] <= ends[se]) se = i;
            }
            int limit = maximum, start = -1;
            for (int p = se; p >= 0; --p) {
                int b = INT32_MAX;
                for (int q = p; q <= se; ++q)
                    b = std::min(b, approx_ref::Global(pattern, text.substr(p, q - p + 1)));
                if (b > limit) {
                    if (start >= 0) break;
                    continue;
                }
                start = p;
                if (b == 0) break;
                // Further starts must score strictly lower: after a start with score 2 the next
                // needs 1 or less, and the walk ends at the first position that does not manage
                // it.
                limit = b - 1;
            }
            if (start < 0) start = std::max(0, se - m - maximum);
            Search shift(0x24, pattern.c_str());
            ASSERT_TRUE(ApproxSearchFindFirst(shift.s, maximum, text.data(), n, &got));
            EXPECT_EQ(got, (ApproxSearchMatch{start, se - start + 1, ends[se]}));
        }
        // The DP kind's end: the lowest score of the first run, ties to the later end.
        int dp_end = -1;
        // Unlike the shift-and loop this one runs on after a 0: scores 1, 0, 0, 1 with maximum 1
        // give index 2 here and index 1 there.
        for (int i = 0; i < n; ++i) {
            if (ends[i] > maximum) {
                if (dp_end >= 0) break;
                continue;
            }
            if (dp_end < 0 || ends[i] <= ends[dp_end]) dp_end = i;
        }
        Search dp(0x10, pattern.c_str());
        ASSERT_TRUE(ApproxSearchFindFirst(dp.s, maximum, text.data(), n, &got));
        EXPECT_EQ(got.score, ends[dp_end]);
        EXPECT_EQ(got.position + got.length - 1, dp_end);
        EXPECT_LE(approx_ref::Global(pattern, text.substr(got.position, got.length)), maximum);
    }
}

TEST(ApproxMyersBestEnd, NothingBelowPatternLength) {
    ApproxMyersMatcher *one = nullptr;
    ASSERT_RC(0u, ApproxMyersMake(&one, 0, "ACGT"));
    int32_t s = -1, len = -1;
    // On empty text no end beats the pattern length, so the score is 4 and the -1 values must have
    // been replaced by 0.
    EXPECT_EQ(ApproxMyersBestEnd(one, "", 0, &s, &len), 4);
    EXPECT_EQ(s, 0);
    EXPECT_EQ(len, 0);
    ApproxMyersWhack(one);
}

// ---- Hostile inputs: any bytes in pattern and text, never a crash ----

TEST(ApproxSearchHostile, ArbitraryBytesAndSizes) {
    std::mt19937 rng(7);
    for (int round = 0; round < 40; ++round) {
        std::string pattern(1 + rng() % 80, 'A');
        // Zero is left out of the pattern, where it would end the string, but allowed in the text.
        for (auto &c : pattern) c = char(1 + rng() % 255);
        std::string text(rng() % 300, 'A');
        for (auto &c : text) c = char(rng() % 256);
        int32_t maximum = int32_t(rng() % 8) - 1;
        if (round % 10 == 9) maximum = INT32_MAX;
        for (uint32_t kind : kKinds)
            for (uint32_t extra : {0x00Cu, 0x60Eu, 0x50Au}) {
                Search s(kind | extra, pattern.c_str());
                // All three extras carry the no-check bit 0x008, so the only error left is the
                // length, met by patterns of 64 to 80 letters in the one-word kinds.
                if (s.rc) {
                    EXPECT_RC(s.rc, kExcessive);
                    continue;
                }
                ApproxSearchMatch m;
                if (ApproxSearchFindBest(s.s, maximum, text.data(), int32_t(text.size()), &m)) {
                    EXPECT_LE(m.score, maximum);
                    EXPECT_GE(m.position, 0);
                    EXPECT_LE(int64_t(m.position) + m.length, int64_t(text.size()));
                }
                if (ApproxSearchFindFirst(s.s, maximum, text.data(), int32_t(text.size()), &m)) {
                    EXPECT_GE(m.position, 0);
                    EXPECT_LE(int64_t(m.position) + m.length, int64_t(text.size()));
                }
            }
        // Here the letter check is on, and the DP kind takes up to 80 letters, so the letters
        // alone decide the result.
        Search unchecked(0x10, pattern.c_str());
        EXPECT_EQ(unchecked.rc, ApproxPatternInvalid(pattern.c_str()) ? kUnrecognized : 0u);
    }
    Search s(0x40, "ACGT");
    ApproxSearchMatch m;
    // Null text and a negative length pass through the front end's FindAll and are turned away by
    // ApproxMyersFindAll.
    EXPECT_FALSE(ApproxSearchFindBest(s.s, 1, nullptr, 10, &m));
    EXPECT_FALSE(ApproxSearchFindBest(s.s, 1, "ACGT", -5, &m));
    EXPECT_FALSE(ApproxSearchFindFirst(s.s, 1, nullptr, 10, &m));
    EXPECT_FALSE(ApproxSearchFindBest(nullptr, 1, "ACGT", 4, &m));
}

// ---- DP helpers and proportional fits ----

TEST(ApproxDP, RoundHalfAwayFromZero) {
    // 2.5 is exact in binary, so it is a true tie: rounding to even would give 2, not 3.
    const float cases[][2] = {{0.5f, 1},   {1.49f, 1},  {2.5f, 3}, {-0.5f, -1},
                              {-1.5f, -2}, {-1.4f, -1}, {0, 0}};
    for (auto &c : cases) EXPECT_EQ(ApproxRound(c[0]), c[1]) << c[0];
}

TEST(ApproxDP, IupacMatchAndReverse) {
    EXPECT_TRUE(ApproxIupacMatch('R', 'A'));
    EXPECT_TRUE(ApproxIupacMatch('R', 'G'));
    EXPECT_FALSE(ApproxIupacMatch('R', 'C'));
    // A space has an empty set and matches no base, x is outside the table and acts as N, and a
    // text N is no base, so even a pattern N does not match it.
    EXPECT_FALSE(ApproxIupacMatch(' ', 'A'));
    EXPECT_TRUE(ApproxIupacMatch('x', 'T'));
    EXPECT_FALSE(ApproxIupacMatch('N', 'N'));
    char *r = ApproxReverse("ACGTT");
    EXPECT_STREQ(r, "TTGCA");
    MemFree(r);
}

TEST(ApproxDP, PrefixRateWritesItsRate) {
    int32_t end = -9, good = -9, errors = -9;
    // The function prints its rate, 2 / 8 = 0.25, so stdout is captured around the call.
    testing::internal::CaptureStdout();
    ApproxDPPrefixRate("ACGTACGT", 2, "ACGTACGTTTTTTTTT", 16, &end, &good, &errors);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Err rate is 0.250000\n");
    // Eight good steps, then error steps until 0.25 * read + 1 no longer
    // exceeds them: stops after 12 characters with 4 errors.
    EXPECT_EQ(good, 8);
    EXPECT_EQ(errors, 4);
    // Taking off the 4 errors and 1 from the 12 characters read gives 7, the index of the last
    // matching letter.
    EXPECT_EQ(end, 12 - 4 - 1);
}

TEST(ApproxDP, FitsAtTheTextEnds) {
    int32_t a = -1, b = -1;
    // The last 10 letters of the pattern begin the text.
    ASSERT_TRUE(ApproxDPSuffixAtStart("GGGGGACGTACGTAC", 1, "ACGTACGTACTTTTTTTTTT", &a, &b));
    EXPECT_GE(a, 8);
    EXPECT_FALSE(ApproxDPSuffixAtStart("ACGT", 1, "ACGT", &a, &b));  // shorter than 8
    ASSERT_TRUE(ApproxDPPrefixAtEnd("ACGTACGTAC", 0, "TTTTTTTTACGTACGTAC", 18, &a, &b));
    EXPECT_EQ(a, 8);
    EXPECT_FALSE(ApproxDPPrefixAtEnd("ACGTACGTAC", 0, "", 0, &a, &b));
    ASSERT_TRUE(ApproxDPFindRated("ACGT", 4, 0, "TTACGTT", 7, &a, &b));
    EXPECT_EQ(b, 0);
    EXPECT_FALSE(ApproxDPFindRated("ACGT", 4, 0, "TTACGTT", 0, &a, &b));
}

}  // namespace
