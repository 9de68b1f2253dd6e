// Shift-and matching with one 64-bit state word per error level. The state
// words are shifted arithmetically, so the always-set bits m..63 start a new
// match at every text position.
#include <cstring>

#include "runtime/memory.h"
#include "search/approx_bits.h"
#include "search/approx_end_runs.h"
#include "search/approx_letters.h"

namespace {

// State words of levels 0..k for one position, and the step to the next.
class ShiftLevels {
public:
    ShiftLevels(const uint64_t *masks, uint64_t start, int32_t k)
        : masks_(masks), start_(start), k_(k) {
        block_ = static_cast<int64_t *>(MemAlloc(2 * (size_t(k) + 1) * sizeof(int64_t)));
        if (block_) {
            r_ = block_;
            next_ = block_ + k + 1;
            for (int32_t i = 0; i <= k; ++i) r_[i] = int64_t(start_) >> i;
        }
    }
    ~ShiftLevels() { MemFree(block_); }
    ShiftLevels(const ShiftLevels &) = delete;
    ShiftLevels &operator=(const ShiftLevels &) = delete;

    bool ok() const { return block_ != nullptr; }

    // Takes one text byte; returns the lowest level whose bit 0 is set among
    // levels 0..limit, or -1.
    int32_t Step(uint8_t byte, int32_t limit) {
        int64_t b = int64_t(masks_[byte]);
        next_[0] = (r_[0] >> 1) & b;
        for (int32_t i = 1; i <= k_; ++i)
            next_[i] = ((r_[i] >> 1) & b) | ((r_[i - 1] | next_[i - 1]) >> 1) | r_[i - 1];
        int64_t *t = r_;
        r_ = next_;
        next_ = t;
        for (int32_t i = 0; i <= limit && i <= k_; ++i)
            if (r_[i] & 1) return i;
        return -1;
    }

private:
    const uint64_t *masks_;
    uint64_t start_;
    int32_t k_;
    int64_t *block_ = nullptr;
    int64_t *r_ = nullptr;
    int64_t *next_ = nullptr;
};

// Levels above m never decide a score: level m matches everywhere.
int32_t Levels(int32_t maximum, int32_t m) {
    return maximum < m ? maximum : m;
}

bool ApproxShiftFindEnd(const ApproxShiftMatcher *self, int32_t k, const char *text,
                        int32_t text_length, int32_t *end, int32_t *level) {
    ShiftLevels levels(self->forward, self->start, Levels(k, self->m));
    if (!levels.ok()) return false;
    bool run = false;
    for (int32_t i = 0; i < text_length && text[i] != 0; ++i) {
        int32_t l = levels.Step(uint8_t(text[i]), k);
        if (l == 0) {
            *end = i;
            *level = 0;
            return true;
        }
        if (l < 0) {
            if (run) break;
            continue;
        }
        if (!run || l <= *level) {
            run = true;
            *end = i;
            *level = l;
        }
    }
    return run;
}

// The walk goes on past positions without a hit until the first one: a
// walk that stopped at the first position without a hit would stop at once
// whenever m > k + 1 (the end position alone cannot match the whole
// pattern), and the fallback end - m - k would then give a start too early
// (ACGT, maximum 0, text TTACGTTT: start 1, length 5 instead of 2, 4).
bool ApproxShiftFindStart(const ApproxShiftMatcher *self, int32_t k, const char *text, int32_t end,
                          int32_t *start) {
    ShiftLevels levels(self->reversed, self->start, Levels(k, self->m));
    if (!levels.ok()) return false;
    bool found = false;
    int32_t limit = k;
    for (int32_t p = end; p >= 0; --p) {
        int32_t l = levels.Step(uint8_t(text[p]), limit);
        if (l == 0) {
            *start = p;
            return true;
        }
        if (l < 0) {
            if (found) break;
            continue;
        }
        found = true;
        *start = p;
        limit = l - 1;
    }
    return found;
}

}  // namespace

RC ApproxShiftMake(ApproxSearch *search, uint32_t flags, const char *pattern) {
    if (!search) return RC(rcText, rcString, rcSearching, rcParam, rcNull);
    search->shift = nullptr;
    int32_t m = 0;
    if (RC rc = ApproxBitsCheck(flags, pattern, 63, &m)) return rc;
    auto *self = static_cast<ApproxShiftMatcher *>(MemAllocZero(1, sizeof(ApproxShiftMatcher)));
    if (!self) return RC(rcText, rcString, rcSearching, rcMemory, rcExhausted);
    self->pattern = static_cast<char *>(MemAlloc(size_t(m) + 1));
    if (!self->pattern) {
        MemFree(self);
        return RC(rcText, rcString, rcSearching, rcMemory, rcExhausted);
    }
    memcpy(self->pattern, pattern, size_t(m) + 1);
    self->m = m;
    self->start = ~uint64_t(0) << m;
    for (int b = 0; b < 256; ++b) self->forward[b] = self->reversed[b] = self->start;
    for (int32_t j = 0; j < m; ++j) {
        auto add = [&](uint8_t b) {
            self->forward[b] |= uint64_t(1) << (m - 1 - j);
            self->reversed[b] |= uint64_t(1) << j;
        };
        if (flags & kApproxIupac)
            ApproxForEachIupacByte(pattern[j], flags, add);
        else
            add(uint8_t(pattern[j]));
    }
    search->shift = self;
    return 0;
}

void ApproxShiftWhack(ApproxShiftMatcher *self) {
    if (!self) return;
    MemFree(self->pattern);
    MemFree(self);
}

namespace {

// The forward scan over the whole text, its ends handed to the end-run rules.
void ApproxShiftScan(ApproxSearchScan *scan, const ApproxShiftMatcher *self) {
    ShiftLevels levels(self->forward, self->start, Levels(scan->maximum, self->m));
    if (!levels.ok()) return;
    ApproxEndRuns runs(scan, false);
    for (int32_t i = 0; i < scan->text_length; ++i) {
        int32_t l = levels.Step(uint8_t(scan->text[i]), scan->maximum);
        if (!runs.Step(i, l < 0 ? scan->maximum + 1 : l)) return;
    }
    runs.Finish();
}

}  // namespace

void ApproxShiftFindAll(ApproxSearchScan *scan) {
    const ApproxShiftMatcher *self = scan->search->shift;
    if (!self || !scan->text || scan->text_length <= 0 || scan->maximum < 0) return;
    ApproxShiftScan(scan, self);
}

bool ApproxShiftFindFirst(const ApproxShiftMatcher *self, int32_t maximum, const char *text,
                          int32_t text_length, ApproxSearchMatch *match) {
    *match = ApproxSearchMatch{0, 0, 0};
    if (!self || !text || text_length <= 0 || maximum < 0) return false;
    int32_t end = 0, level = 0, start = 0;
    if (!ApproxShiftFindEnd(self, maximum, text, text_length, &end, &level)) return false;
    if (!ApproxShiftFindStart(self, maximum, text, end, &start)) {
        int64_t s = int64_t(end) - self->m - maximum;
        start = s < 0 ? 0 : int32_t(s);
    }
    *match = ApproxSearchMatch{start, end - start + 1, level};
    return true;
}
