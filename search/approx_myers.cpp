// Myers' bit-vector edit distance: the pattern's columns of the DP matrix as
// vertical and horizontal delta bits, in one 64-bit word (m <= 63) or over
// multi-word vectors (any m).
#include <climits>

#include "runtime/memory.h"
#include "search/approx_bits.h"
#include "search/approx_letters.h"
#include "search/approx_myers_walk.h"

namespace {

// One DP column in a 64-bit word: bit i of pv_ says the cell of row i + 1 is one more than the
// cell above it, bit i of mv_ one less. Only the bottom row's score is kept as a number, adjusted
// by the horizontal delta at top_. The masks in eq_ are borrowed and must outlive the engine. With
// m = 0, top_ is 0 and the score stays 0.
class WordEngine {
public:
    WordEngine(const uint64_t *eq, int32_t m)
        : eq_(eq), m_(m), top_(m > 0 ? uint64_t(1) << (m - 1) : 0) {}
    bool ok() const { return true; }
    void Reset() {
        // Column zero of the matrix rises by one per pattern letter, so all vertical deltas are +1
        // and the bottom row holds m.
        pv_ = ~uint64_t(0);
        mv_ = 0;
        score_ = m_;
    }
    int32_t Step(uint8_t byte) {
        uint64_t eq = eq_[byte];
        uint64_t xv = eq | mv_;
        // The addition carries a match down a run of +1 deltas. For pattern A and a first text A,
        // eq is 1 and pv_ all ones: the sum wraps to 0, xh becomes all ones, mh has top_ set and
        // the score drops from 1 to 0.
        uint64_t xh = (((eq & pv_) + pv_) ^ pv_) | eq;
        uint64_t ph = mv_ | ~(xh | pv_);
        uint64_t mh = pv_ & xh;
        if (ph & top_)
            ++score_;
        else if (mh & top_)
            --score_;
        // The score must be read from ph and mh before this shift moves them down a row. The
        // shifts bring in 0 at the lowest bit, which keeps row 0 at zero so that a match may begin
        // at any text position.
        ph <<= 1;
        mh <<= 1;
        pv_ = mh | ~(xv | ph);
        mv_ = ph & xv;
        return score_;
    }

private:
    const uint64_t *eq_;
    int32_t m_;
    uint64_t top_;
    uint64_t pv_ = ~uint64_t(0), mv_ = 0;
    int32_t score_ = 0;
};

class WideEngine {
public:
    WideEngine(ApproxBitVector *const *eq, int32_t m) : eq_(eq), m_(m) {
        int32_t count = m / 32 + 1;
        ok_ = true;
        for (auto *&v : work_) {
            v = ApproxBitVectorMake(count);
            ok_ = ok_ && v;
        }
    }
    ~WideEngine() {
        for (auto *v : work_) ApproxBitVectorFree(v);
    }
    // A copy would free the same two vectors a second time.
    WideEngine(const WideEngine &) = delete;
    WideEngine &operator=(const WideEngine &) = delete;

    bool ok() const { return ok_; }
    void Reset() {
        ApproxBitVectorSetAll(pv());
        ApproxBitVectorClear(mv());
        score_ = m_;
    }
    // One pass over the words from the least significant: the addition's
    // carry and both shifts' carries run along with it.
    int32_t Step(uint8_t byte) {
        const uint32_t *eq = eq_[byte]->words;
        uint32_t *pvw = work_[0]->words, *mvw = work_[1]->words;
        int32_t count = work_[0]->count;
        // words[count - 1] holds the lowest pattern rows, so the bottom row's word is counted back
        // from the end: m = 32 gives count 2, word 1, bit 31, and m = 33 gives word 0, bit 0. With
        // m = 0 the index -1 matches no word.
        int32_t top_word = m_ > 0 ? count - (m_ - 1) / 32 - 1 : -1;
        uint32_t top_bit = m_ > 0 ? uint32_t(1) << ((m_ - 1) % 32) : 0;
        uint64_t carry = 0;
        uint32_t ph_in = 0, mh_in = 0;
        for (int32_t i = count - 1; i >= 0; --i) {
            uint32_t e = eq[i], p = pvw[i], v = mvw[i];
            uint32_t xv = e | v;
            uint64_t sum = uint64_t(e & p) + p + carry;
            carry = sum >> 32;
            uint32_t xh = (uint32_t(sum) ^ p) | e;
            uint32_t ph = v | ~(xh | p);
            uint32_t mh = p & xh;
            if (i == top_word) {
                if (ph & top_bit)
                    ++score_;
                else if (mh & top_bit)
                    --score_;
            }
            uint32_t ph_s = (ph << 1) | ph_in, mh_s = (mh << 1) | mh_in;
            ph_in = ph >> 31;
            mh_in = mh >> 31;
            // Overwriting in place works because p and v were read above and higher words take
            // only the carry, ph_in and mh_in from this one.
            pvw[i] = mh_s | ~(xv | ph_s);
            mvw[i] = ph_s & xv;
        }
        return score_;
    }

private:
    ApproxBitVector *pv() { return work_[0]; }
    ApproxBitVector *mv() { return work_[1]; }

    ApproxBitVector *const *eq_;
    int32_t m_;
    bool ok_ = false;
    // Pv and Mv; the other four vectors of the step live one word at a time.
    ApproxBitVector *work_[2] = {};
    int32_t score_ = 0;
};

int32_t TextLength(uint32_t n) {
    // Longer texts are scanned only up to INT32_MAX bytes, since positions are int32_t.
    return n > uint32_t(INT32_MAX) ? INT32_MAX : int32_t(n);
}

}  // namespace

RC ApproxMyersMake(ApproxMyersMatcher **out, uint32_t flags, const char *pattern) {
    if (!out) return RC(rcText, rcString, rcSearching, rcParam, rcNull);
    *out = nullptr;
    int32_t m = 0;
    if (RC rc = ApproxBitsCheck(flags, pattern, 63, &m)) return rc;
    auto *self = static_cast<ApproxMyersMatcher *>(MemAllocZero(1, sizeof(ApproxMyersMatcher)));
    if (!self) return RC(rcText, rcString, rcSearching, rcMemory, rcExhausted);
    self->m = m;
    ApproxMyersForEachMatch(pattern, m, flags, [&](uint8_t b, int32_t j) {
        self->forward[b] |= uint64_t(1) << j;
        // The backward walk reads the text from the end, so its masks are mirrored: for ACGT, A
        // sets bit 0 forward and bit 3 reversed.
        self->reversed[b] |= uint64_t(1) << (m - 1 - j);
    });
    *out = self;
    return 0;
}

void ApproxMyersWhack(ApproxMyersMatcher *self) {
    MemFree(self);
}

void ApproxMyersFindAll(ApproxSearchScan *scan) {
    const ApproxMyersMatcher *self = scan->search->myers;
    if (!self || !scan->text || scan->text_length <= 0) return;
    WordEngine forward(self->forward, self->m);
    ApproxMyersWalkAll(forward, scan);
}

bool ApproxMyersFindFirst(const ApproxMyersMatcher *self, int32_t maximum, const char *text,
                          uint32_t text_length, ApproxSearchMatch *match) {
    *match = ApproxSearchMatch{0, 0, 0};
    // The match is already zeroed, so on failure its score reads 0 and only the return value tells
    // whether something was found.
    if (!self || !text) return false;
    WordEngine forward(self->forward, self->m), reverse(self->reversed, self->m);
    return ApproxMyersWalkFirst(forward, reverse, maximum, text, TextLength(text_length), match);
}

int32_t ApproxMyersBestEnd(const ApproxMyersMatcher *self, const char *text, uint32_t text_length,
                           int32_t *start, int32_t *length) {
    *start = 0;
    *length = 0;
    if (!self) return 0;
    if (!text) return self->m;
    WordEngine forward(self->forward, self->m), reverse(self->reversed, self->m);
    // Ends count only when they score below m, so if none does the result is m with start and
    // length 0.
    return ApproxMyersWalkBestEnd(forward, reverse, self->m, text, TextLength(text_length), start,
                                  length);
}

RC ApproxMyersWideMake(ApproxMyersWideMatcher **out, uint32_t flags, const char *pattern) {
    if (!out) return RC(rcText, rcString, rcSearching, rcParam, rcNull);
    *out = nullptr;
    int32_t m = 0;
    if (RC rc = ApproxBitsCheck(flags, pattern, size_t(INT32_MAX) / 2, &m)) return rc;
    auto *self =
        static_cast<ApproxMyersWideMatcher *>(MemAllocZero(1, sizeof(ApproxMyersWideMatcher)));
    if (!self) return RC(rcText, rcString, rcSearching, rcMemory, rcExhausted);
    self->m = m;
    for (int b = 0; b < 256; ++b) {
        self->forward[b] = ApproxBitVectorMake(m / 32 + 1);
        self->reversed[b] = ApproxBitVectorMake(m / 32 + 1);
        if (!self->forward[b] || !self->reversed[b]) {
            // The zeroed allocation leaves slots not yet made null, so this whack depends on
            // ApproxBitVectorFree accepting null.
            ApproxMyersWideWhack(self);
            return RC(rcText, rcString, rcSearching, rcMemory, rcExhausted);
        }
    }
    ApproxMyersForEachMatch(pattern, m, flags, [&](uint8_t b, int32_t j) {
        ApproxBitVectorSetBit(self->forward[b], j);
        ApproxBitVectorSetBit(self->reversed[b], m - 1 - j);
    });
    *out = self;
    return 0;
}

void ApproxMyersWideWhack(ApproxMyersWideMatcher *self) {
    if (!self) return;
    for (int b = 0; b < 256; ++b) {
        ApproxBitVectorFree(self->forward[b]);
        ApproxBitVectorFree(self->reversed[b]);
    }
    MemFree(self);
}

void ApproxMyersWideFindAll(ApproxSearchScan *scan) {
    const ApproxMyersWideMatcher *self = scan->search->myers_wide;
    if (!self || !scan->text || scan->text_length <= 0) return;
    WideEngine forward(self->forward, self->m);
    if (forward.ok()) ApproxMyersWalkAll(forward, scan);
}

bool ApproxMyersWideFindFirst(const ApproxMyersWideMatcher *self, int32_t maximum, const char *text,
                              uint32_t text_length, ApproxSearchMatch *match) {
    *match = ApproxSearchMatch{0, 0, 0};
    if (!self || !text) return false;
    WideEngine forward(self->forward, self->m), reverse(self->reversed, self->m);
    if (!forward.ok() || !reverse.ok()) return false;
    return ApproxMyersWalkFirst(forward, reverse, maximum, text, TextLength(text_length), match);
}

int32_t ApproxMyersWideBestEnd(const ApproxMyersWideMatcher *self, const char *text,
                               uint32_t text_length, int32_t *start, int32_t *length) {
    *start = 0;
    *length = 0;
    if (!self) return 0;
    if (!text) return self->m;
    WideEngine forward(self->forward, self->m), reverse(self->reversed, self->m);
    // An engine without its vectors must not step; the answer is then m, as when no end scores
    // lower.
    if (!forward.ok() || !reverse.ok()) return self->m;
    return ApproxMyersWalkBestEnd(forward, reverse, self->m, text, TextLength(text_length), start,
                                  length);
}
