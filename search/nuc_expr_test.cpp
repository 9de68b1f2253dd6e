/*
 * Checks the parser and evaluator of base-search expressions against fixed tables and against a
 * slow reference search. A test packs its bases, parses its text into an owning tree and evaluates
 * that over a window given by a start offset and a base count. A plain tree answers 1 or 0, a
 * positional one the 1-based place of the match in the window. The random test draws the same
 * terms and sequences on each run.
 */
#include "search/nuc_expr.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <random>
#include <string>
#include <vector>

namespace {

// Packs base letters 2 bits each, the first base in the top bits of a byte.
std::vector<uint8_t> Pack(const std::string &bases) {
    std::vector<uint8_t> out((bases.size() + 3) / 4 + 1, 0);
    for (size_t i = 0; i < bases.size(); ++i) {
        uint8_t code = uint8_t(std::string("ACGT").find(bases[i]));
        // The letters must all be from ACGT. CGT is 01 10 11 and packs to 0x6C, with the last two
        // bits left zero.
        out[i / 4] |= uint8_t(code << (6 - 2 * (i % 4)));
    }
    out.pop_back();  // nothing past the last base's byte
    return out;
}

// Owns one parse result, so a test that stops at a failed ASSERT still frees its tree. The
// destructor also runs on the null pointer of a failed parse.
struct Tree {
    NucExpr *t = nullptr;
    int err = 0;
    Tree(const std::string &text, bool positional = false) {
        err = NucExprParse(&t, positional, text.data(), text.size());
    }
    ~Tree() { NucExprFree(t); }
};

TEST(NucExprParse, ResultsAndErrors) {
    struct Case {
        std::string text;
        int err;
        int32_t kind;  // of the root, when parsed
    };
    // Term lengths end where the shifted copies fill a 64-bit word: 29 bases of 2 bits plus a
    // shift of 6 bits, or 13 letters of 4 bits plus a shift of 12. One more gives E2BIG. 5000
    // negations before a valid term are refused too, so nesting is bounded.
    const Case cases[] = {
        {"ACGT", 0, kNucExprCodeHas},
        {"acgt", 0, kNucExprCodeHas},
        {"ACNT", 0, kNucExprIupacHas},
        {"AC-T", 0, kNucExprIupacHas},
        {std::string(29, 'A'), 0, kNucExprCodeHas},
        {std::string(30, 'A'), E2BIG, 0},
        {std::string(13, 'N'), 0, kNucExprIupacHas},
        {std::string(14, 'N'), E2BIG, 0},
        {"ACG & !TT", 0, kNucExprBinary},
        {" ( ACG ) ", 0, kNucExprUnary},
        {"'ACG' || \"TT\"", 0, kNucExprBinary},
        {"^ACG", 0, kNucExprUnary},
        {"TTT$", 0, kNucExprUnary},
        {"^(ACG)", EINVAL, 0},
        {"'ACG\"", EINVAL, 0},
        {"(ACG", EINVAL, 0},
        {"ACG )", EINVAL, 0},
        {"!", EINVAL, 0},
        {"ACG +", EINVAL, 0},
        {"ACG &", EINVAL, 0},
        {"()", EINVAL, 0},
        {"", EINVAL, 0},
        {"   ", EINVAL, 0},
        {"^ACG$", EINVAL, 0},
        {"\xc3\x81"
         "CG",
         EINVAL, 0},
        {std::string(5000, '('), EINVAL, 0},
        {std::string(5000, '!') + "A", EINVAL, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text.substr(0, 40));
        Tree t(c.text);
        EXPECT_EQ(t.err, c.err);
        if (c.err) {
            EXPECT_EQ(t.t, nullptr);
            continue;
        }
        ASSERT_NE(t.t, nullptr);
        EXPECT_EQ(t.t->kind, c.kind);
    }
    NucExpr *t = nullptr;
    EXPECT_EQ(NucExprParse(nullptr, false, "A", 1), EINVAL);
    EXPECT_EQ(NucExprParse(&t, false, nullptr, 3), EINVAL);
    // The length bounds the text: the G beyond it is not read.
    ASSERT_EQ(NucExprParse(&t, false, "ACG", 2), 0);
    EXPECT_EQ(t->length, 2);
    NucExprFree(t);
}

TEST(NucExprParse, TermPacking) {
    Tree code("CGT"), iupac("RN-");
    ASSERT_EQ(code.err | iupac.err, 0);
    EXPECT_EQ(code.t->pattern[0], uint64_t(0x1B) << 58);  // 01 10 11
    EXPECT_EQ(code.t->mask[0], uint64_t(0x3F) << 58);
    // Entry 3 is entry 0 moved right by three bases of 2 bits; the mask checked below moves by two
    // letters of 4 bits.
    EXPECT_EQ(code.t->pattern[3], code.t->pattern[0] >> 6);
    EXPECT_EQ(iupac.t->pattern[0], uint64_t(0x5F0) << 52);  // R=5, N=15, -=0
    EXPECT_EQ(iupac.t->mask[2], (uint64_t(0xFFF) << 52) >> 8);
}

TEST(NucExprEval, CaseTable) {
    struct Case {
        std::string expr;
        bool positional;
        std::string bases;
        uint32_t a, n;
        int result;
    };
    // With a = 2 the leading TT of TTACGTCA lies outside the window and the negated term holds;
    // with a = 0 it does not. Positions count from the window's start, so ACG in GGTTACGT from
    // base 2 is at 3. An or reports its left operand here, TT at 5, and an and its right one, ACG
    // at 2. AC- finds nothing because - stands for no base.
    const Case cases[] = {
        {"ACG & !TT", false, "TTACGTCA", 2, 6, 1},
        {"ACG & !TT", false, "TTACGTCA", 0, 8, 0},
        {"^ACG", false, "ACGTT", 0, 5, 1},
        {"^ACG", false, "TACGT", 0, 5, 0},
        {"TTT$", false, "ACTTT", 0, 5, 1},
        {"TTT$", false, "TTTAC", 0, 5, 0},
        {"ACG", true, "TTACGT", 0, 6, 3},
        {"ACG", true, "GGTTACGT", 2, 6, 3},
        {"RCG", true, "TTGCGT", 0, 6, 3},
        {"AC-", false, "ACGACT", 0, 6, 0},
        {"ACGTACGT", false, "ACGT", 0, 4, 0},
        {"TT | ACG", true, "GACGTT", 0, 6, 5},
        {"TT & ACG", true, "GACGTT", 0, 6, 2},
        {"(GG)", false, "AGGA", 0, 4, 1},
        {"GG", false, "AGGA", 0, 0, 0},
        {std::string(29, 'C'), true, "A" + std::string(29, 'C'), 0, 30, 2},
        {"NNNNNNNNNNNNT", true, std::string(20, 'A') + "T", 0, 21, 9},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.expr + " on " + c.bases);
        Tree t(c.expr, c.positional);
        ASSERT_EQ(t.err, 0);
        std::vector<uint8_t> seq = Pack(c.bases);
        int32_t len = -1;
        EXPECT_EQ(NucExprEval(t.t, seq.data(), c.a, c.n, &len), c.result);
    }
    Tree t("ACG");
    // A null sequence or a null tree counts as no match, and the length output may be null.
    EXPECT_EQ(NucExprEval(t.t, nullptr, 0, 4, nullptr), 0);
    EXPECT_EQ(NucExprEval(nullptr, Pack("ACG").data(), 0, 3, nullptr), 0);
    int32_t len = -1;
    std::vector<uint8_t> seq = Pack("TTACG");
    EXPECT_EQ(NucExprEval(t.t, seq.data(), 0, 5, &len), 1);
    EXPECT_EQ(len, 3);
}

// Every term matcher against a base-by-base comparison, at every offset
// within a byte and near the end of the sequence, which is never overread.
TEST(NucExprEval, TermsAgainstPlainComparison) {
    std::mt19937 rng(23);
    const std::string letters = "ACGTMRWSYKVHDBN-";
    auto in_set = [](char p, char b) {
        // A letter's index is its set of bases, from bit 0 for A to bit 3 for T: R is at 5, binary
        // 0101, so it takes A and G.
        static const char *const sets = "-ACMGRSVTWYHKDBN";
        int set = int(std::string(sets).find(p));
        return (set >> std::string("ACGT").find(b)) & 1;
    };
    int matched = 0;
    for (int round = 0; round < 400; ++round) {
        bool iupac = round % 2;
        std::string term(1 + rng() % (iupac ? 13 : 29), 'A');
        for (auto &c : term) c = iupac ? letters[rng() % 16] : "ACGT"[rng() % 4];
        if (iupac) term[0] = 'N';  // keep it an IUPAC term
        std::string bases(rng() % 70, 'A');
        for (auto &c : bases) c = "ACGT"[rng() % (round % 3 ? 4 : 2)];
        // Plants the term in about half of the rounds, since a long one would hardly turn up by
        // chance. A plant near the end is cut short and must not match there. The tries are capped
        // because no base satisfies -.
        if (!bases.empty() && rng() % 2) {
            size_t at = rng() % bases.size();
            for (size_t i = 0; i < term.size() && at + i < bases.size(); ++i)
                for (int tries = 0; tries < 8 && !(iupac ? in_set(term[i], bases[at + i])
                                                         : term[i] == bases[at + i]);
                     ++tries)
                    bases[at + i] = iupac ? "ACGT"[rng() % 4] : term[i];
        }
        // The start may equal the length, which leaves an empty window.
        uint32_t a = bases.empty() ? 0 : uint32_t(rng() % (bases.size() + 1));
        uint32_t n = uint32_t(bases.size() - a);
        SCOPED_TRACE(term + " in " + bases + " from " + std::to_string(a));
        int want = 0;
        // Tries only starts where the whole term fits, and the first hit wins: a = 2 with a match
        // at base 4 gives 3.
        for (uint32_t s = a; want == 0 && s + term.size() <= a + n; ++s) {
            bool ok = true;
            for (size_t i = 0; ok && i < term.size(); ++i)
                ok = iupac ? in_set(term[i], bases[s + i]) : term[i] == bases[s + i];
            if (ok) want = int(s - a + 1);
        }
        // An exact-size heap copy, so the sanitizer sees any overread.
        std::vector<uint8_t> packed = Pack(bases);
        auto *seq = new uint8_t[packed.size() + (packed.empty() ? 1 : 0)];
        std::copy(packed.begin(), packed.end(), seq);
        Tree has(term, false), find(term, true);
        ASSERT_EQ(has.err | find.err, 0);
        EXPECT_EQ(NucExprEval(find.t, seq, a, n, nullptr), want);
        EXPECT_EQ(NucExprEval(has.t, seq, a, n, nullptr), want ? 1 : 0);
        delete[] seq;
        matched += want != 0;
    }
    // Without enough real matches the comparisons above would mostly expect 0 and prove little.
    EXPECT_GT(matched, 50);
}

}  // namespace
