/*
 * Checks the colour-space conversion at two levels: the row kernels through Convert, and the two
 * exports called by name as row functions. Convert keeps the order the kernels need:
 * ColorSpaceResultLength checks the row and gives the result length, then a buffer of that length
 * is made, then the conversion fills it. The direct tests compare worked rows in both directions
 * and then rows that must be refused. The export tests add what the kernels do not see: row
 * offsets, declared row lengths and element sizes.
 */
#include "domain/color.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "domain/signal_test_util.h"
#include "testsupport/rc_expect.h"

namespace {

// The default matrix: p XOR c between A, C, G, T; any step from or to N is 4.
std::vector<uint8_t> DefaultMatrix() {
    // The fill covers row 4 and column 4, the steps from and to N, which the loops leave alone.
    // XOR undoes itself, so one matrix serves both directions: from T (3) to C (1) entry 16 holds
    // 2, and T with colour 2 reads entry 17, which holds 1.
    std::vector<uint8_t> m(25, 4);
    for (int p = 0; p < 4; ++p)
        for (int c = 0; c < 4; ++c) m[p * 5 + c] = uint8_t(p ^ c);
    return m;
}

// Parallel columns with one element per read; some refusal cases give them unequal lengths on
// purpose.
struct Reads {
    std::vector<int32_t> starts;
    std::vector<uint32_t> lengths;
    std::string keys;
};

// The row only borrows its pointers, so the vectors and the key string must outlive it.
ColorSpaceRow RowOver(const std::vector<uint8_t> &codes, const Reads &r,
                      const std::vector<uint8_t> &matrix) {
    return ColorSpaceRow{codes.data(),     codes.size(),     r.starts.data(), r.starts.size(),
                         r.lengths.data(), r.lengths.size(), r.keys.data(),   r.keys.size(),
                         matrix.data(),    matrix.size()};
}

// Converts through the kernel; an empty vector for a refused row.
std::vector<uint8_t> Convert(bool to_color, const std::vector<uint8_t> &codes, const Reads &r,
                             const std::vector<uint8_t> &matrix, RC *rc_out = nullptr) {
    const ColorSpaceRow row = RowOver(codes, r, matrix);
    uint64_t n = 0;
    RC rc = ColorSpaceResultLength(row, &n);
    // The code tells a refused row from an accepted one without reads, since both give an empty
    // vector.
    if (rc_out != nullptr) *rc_out = rc;
    if (rc != 0) return {};
    std::vector<uint8_t> out(n);
    (to_color ? ColorFromDnaRow : DnaFromColorRow)(row, out.data());
    return out;
}

using Codes = std::vector<uint8_t>;

// Decoding uses each base it produces as the previous base of the next step, so a 4 spreads to the
// end of the read; encoding looks at the bases themselves and recovers after an N. Key T before
// ACGT gives 3^0, 0^1, 1^2, 2^3, that is 3, 1, 3, 1. Results follow the order of the reads, not
// their place in the spot: with starts 2 and 0, elements 2 and 3 are converted first.
TEST(ColorSpace, ConvertsReadByReadFromTheirKeys) {
    const Codes m = DefaultMatrix();
    struct Case {
        const char *what;
        bool to_color;
        Codes in;
        Reads reads;
        Codes out;
    } cases[] = {
        {"key T, ACGT", true, {0, 1, 2, 3}, {{0}, {4}, "T"}, {3, 1, 3, 1}},
        {"and back", false, {3, 1, 3, 1}, {{0}, {4}, "T"}, {0, 1, 2, 3}},
        {"colour 4 makes the rest N", false, {3, 4, 1, 3}, {{0}, {4}, "T"}, {0, 4, 4, 4}},
        {"key N decodes to N", false, {0, 1, 2}, {{0}, {3}, "N"}, {4, 4, 4}},
        {"key N: first colour 4", true, {0, 1, 2}, {{0}, {3}, "N"}, {4, 1, 3}},
        {"lower case key is N", false, {0}, {{0}, {1}, "a"}, {4}},
        // 8 values; the second read's first colour comes from its own key G.
        {"reads of 3 and 5",
         true,
         {0, 1, 2, 3, 3, 2, 1, 0},
         {{0, 3}, {3, 5}, "TG"},
         {3, 1, 3, 1, 0, 1, 3, 1}},
        {"reads of 3 and 5 back",
         false,
         {3, 1, 3, 1, 0, 1, 3, 1},
         {{0, 3}, {3, 5}, "TG"},
         {0, 1, 2, 3, 3, 2, 1, 0}},
        {"reads out of order", true, {0, 1, 2, 3}, {{2, 0}, {2, 2}, "AA"}, {2, 1, 0, 1}},
        {"an empty read", true, {0, 1}, {{0, 2}, {2, 0}, "AA"}, {0, 1}},
        {"no reads", true, {0, 1}, {{}, {}, ""}, {}},
        // Codes above 4 are N: base 7 is a step to N, colour 9 unknown.
        {"base above 4", true, {0, 7, 1}, {{0}, {3}, "A"}, {0, 4, 4}},
        {"colour above 4", false, {1, 9, 1}, {{0}, {3}, "A"}, {1, 4, 4}},
    };
    for (const Case &c : cases) {
        RC rc = 0;
        EXPECT_EQ(c.out, Convert(c.to_color, c.in, c.reads, m, &rc)) << c.what;
        EXPECT_RC(0, rc) << c.what;
    }
}

TEST(ColorSpace, MatrixEntriesAboveFourCountAsFour) {
    Codes m = DefaultMatrix();
    // Entry 16 gives base 4 for the first colour, and row 4 then holds nothing but 4 for the two
    // colours after it.
    m[3 * 5 + 1] = 9;    // T then colour 1
    // Only the first colour is affected: the next step starts from base C itself, not from the
    // colour written, so C to A is still 1.
    m[0 * 5 + 1] = 200;  // A to C
    // Decoding: the entry becomes the next base; as N it ends the read.
    EXPECT_EQ((Codes{4, 4, 4}), Convert(false, {1, 0, 0}, {{0}, {3}, "T"}, m));
    // Encoding: the colour written is 4.
    EXPECT_EQ((Codes{4, 1}), Convert(true, {1, 0}, {{0}, {2}, "A"}, m));
}

// The bad starts and lengths are chosen to slip past a check of the sum alone: -2 + 2 is 0, and 1
// + UINT32_MAX wraps to 0 in 32 bits, both within a spot of 4.
TEST(ColorSpace, RefusesReadsOutsideTheSpotAndShortRows) {
    const Codes m = DefaultMatrix();
    const Codes spot{0, 1, 2, 3};
    struct Case {
        const char *what;
        Reads reads;
        Codes matrix;
    } cases[] = {
        {"start + length past the spot", {{1}, {4}, "A"}, m},
        {"negative start", {{-2}, {2}, "A"}, m},
        {"most negative start", {{INT32_MIN}, {1}, "A"}, m},
        {"length near 2^32", {{1}, {UINT32_MAX}, "A"}, m},
        {"fewer starts than reads", {{0}, {1, 1}, "AA"}, m},
        {"fewer keys than reads", {{0, 1}, {1, 1}, "A"}, m},
        {"24-value matrix", {{0}, {1}, "A"}, Codes(m.begin(), m.end() - 1)},
        {"26-value matrix",
         {{0}, {1}, "A"},
         [&] {
             Codes x = m;
             x.push_back(0);
             return x;
         }()},
    };
    for (const Case &c : cases)
        for (bool to_color : {true, false}) {
            RC rc = 0;
            Convert(to_color, spot, c.reads, c.matrix, &rc);
            EXPECT_RC(RC(rcXF, rcFunction, rcExecuting, rcData, rcInvalid), rc) << c.what;
        }
}

// Both exports as the engine calls them: deterministic row functions of five
// parameters, writing 8-bit codes.
TEST(ColorSpace, ExportsAreRowFunctions) {
    const Codes m = DefaultMatrix();
    // The two 9s count as N, so reading from element 0 instead would give 4, 4, 4, 1 and not the
    // expected 3, 1, 3, 1.
    const Codes bases{9, 9, 0, 1, 2, 3};  // the row starts at element 2
    const std::vector<int32_t> starts{0};
    const std::vector<uint32_t> lengths{4};
    const std::string keys = "T";
    for (const char *name : {"ORVA_color_from_dna", "ORVA_dna_from_color"}) {
        SignalFunction fn(name, VTypeDescriptor{8, 1, vtdUint});
        ASSERT_RC(0, fn.rc) << name;
        EXPECT_EQ(uint32_t(vftDetRow), fn.desc.variant) << name;
        // Neither self nor whack is set: the functions carry no state between rows and have
        // nothing to free.
        EXPECT_EQ(nullptr, fn.desc.self) << name;
        EXPECT_EQ(nullptr, fn.desc.whack) << name;
    }
    SignalFunction to_color("ORVA_color_from_dna", VTypeDescriptor{8, 1, vtdUint});
    VRowArg spot = RowOf(bases);
    spot.first_elem = 2;
    spot.row_len = 4;
    const std::vector<VRowArg> args{spot, RowOf(starts), RowOf(lengths),
                                    VRowArg{1, 8, 0, keys.data(), 0}, RowOf(m)};
    DetRowOutcome got = CallDetRow(to_color.desc, 8, args);
    ASSERT_RC(0, got.rc);
    EXPECT_EQ((Codes{3, 1, 3, 1}), got.bytes);

    SignalFunction to_dna("ORVA_dna_from_color", VTypeDescriptor{8, 1, vtdUint});
    const Codes colors{3, 1, 3, 1};
    std::vector<VRowArg> back = args;
    back[0] = RowOf(colors);
    got = CallDetRow(to_dna.desc, 8, back);
    ASSERT_RC(0, got.rc);
    EXPECT_EQ((Codes{0, 1, 2, 3}), got.bytes);

    // The buffer still holds all 25 entries; only the declared row length is short, and that alone
    // must cause the refusal.
    back[4].row_len = 24;
    EXPECT_RC(RC(rcXF, rcFunction, rcExecuting, rcData, rcInvalid),
              CallDetRow(to_dna.desc, 8, back).rc);
}

// The functions write 8-bit codes and read 32-bit starts and lengths: a
// schema that declares them over other element sizes gets a refusal, not
// writes past a result of smaller elements or reads past shorter rows.
TEST(ColorSpace, ExportsRefuseOtherElementSizes) {
    const Codes m = DefaultMatrix();
    // The length makes a wrong element size matter: 5000 one-bit results fill 625 bytes, while
    // 8-bit writes would need 5000.
    const Codes bases(5000, 1);
    const std::vector<int32_t> starts{0};
    const std::vector<uint32_t> lengths{5000};
    const std::string keys = "T";
    const std::vector<VRowArg> good{RowOf(bases), RowOf(starts), RowOf(lengths),
                                    VRowArg{1, 8, 0, keys.data(), 0}, RowOf(m)};
    // Four bytes hold each narrowed argument as declared: one 8-bit start or length, two 16-bit
    // codes, or 25 one-bit matrix entries.
    const uint8_t narrow[4] = {};
    const struct {
        const char *what;
        uint64_t result_bits;
        int arg;  // the argument given 1-byte storage of 8-bit elements, or -1
        uint64_t arg_bits;
    } cases[] = {
        {"1-bit result", 1, -1, 0}, {"4-bit result", 4, -1, 0}, {"8-bit starts", 8, 1, 8},
        {"8-bit lengths", 8, 2, 8}, {"16-bit codes", 8, 0, 16}, {"1-bit matrix", 8, 4, 1},
    };
    for (const char *name : {"ORVA_color_from_dna", "ORVA_dna_from_color"}) {
        SignalFunction fn(name, VTypeDescriptor{8, 1, vtdUint});
        ASSERT_RC(0, fn.rc) << name;
        // The unchanged arguments must pass first, so that a refusal below can only come from the
        // one size that differs.
        EXPECT_RC(0, CallDetRow(fn.desc, 8, good).rc) << name;
        for (const auto &c : cases) {
            std::vector<VRowArg> args = good;
            if (c.arg >= 0) {
                args[size_t(c.arg)].elem_bits = c.arg_bits;
                args[size_t(c.arg)].base = narrow;
                if (c.arg == 4) args[4].row_len = 25;
                if (c.arg == 0) args[0].row_len = 2;
            }
            EXPECT_RC(RC(rcXF, rcFunction, rcExecuting, rcParam, rcInvalid),
                      CallDetRow(fn.desc, c.result_bits, args).rc)
                << name << ": " << c.what;
        }
    }
}

}  // namespace
