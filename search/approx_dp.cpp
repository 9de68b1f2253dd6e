// The dynamic-programming matcher: the edit-distance column, the forward scan,
// the backward refinement that finds each end hit's start, find-first, and the
// fits with proportional error allowances.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "runtime/memory.h"
#include "search/approx_end_runs.h"
#include "search/approx_search.h"

namespace {

// A letter's position is its set of bases, with A = 1, C = 2, G = 4 and T = 8. M sits at 3 (A or
// C), R at 5 (A or G) and N at 15 (all four).
constexpr const char kIupacLetters[] = " ACMGRSVTWYHKDBN";

// Index of every byte in the letter table, -1 outside it; the DP looks a
// letter up for every cell, so a table beats a search.
struct LetterTable {
    int8_t index[256];
    constexpr LetterTable() : index() {
        for (auto &i : index) i = -1;
        // Stopping at 16 keeps the string's terminator out of the table. The space gets index 0,
        // so it counts as a known letter whose set is empty.
        for (int8_t i = 0; i < 16; ++i) index[uint8_t(kIupacLetters[i])] = i;
    }
};
constexpr LetterTable kLetterTable;

int32_t LetterIndex(char c) {
    return kLetterTable.index[uint8_t(c)];
}

// Two DP columns of m + 1 values, freed with the scan that owns them.
class Columns {
public:
    explicit Columns(int32_t m) : m_(m) {
        // A negative m or a failed allocation leaves the block null, and Step would then write
        // through null pointers, so users must test ok() first.
        if (m >= 0)
            block_ = static_cast<int32_t *>(MemAlloc(2 * (size_t(m) + 1) * sizeof(int32_t)));
        if (block_) {
            prev_ = block_;
            next_ = block_ + m + 1;
            ApproxDPInitColumn(prev_, m);
        }
    }
    ~Columns() { MemFree(block_); }
    // A copy would free the same block a second time.
    Columns(const Columns &) = delete;
    Columns &operator=(const Columns &) = delete;

    bool ok() const { return block_ != nullptr; }
    // One text byte; returns the whole-pattern distance.
    int32_t Step(int32_t row0, const char *pattern, uint32_t flags, char byte) {
        ApproxDPColumn(prev_, m_, row0, pattern, flags, byte, next_);
        // Swapping the pointers makes the new column the input of the next step without copying;
        // the old one is overwritten then.
        int32_t *t = prev_;
        prev_ = next_;
        next_ = t;
        return prev_[m_];
    }
    void Reset() { ApproxDPInitColumn(prev_, m_); }

private:
    int32_t m_;
    int32_t *block_ = nullptr;
    int32_t *prev_ = nullptr;
    int32_t *next_ = nullptr;
};

bool UsableText(const char *text, int32_t length) {
    return text != nullptr && length > 0;
}

int32_t LowestStart(int32_t end, int32_t m, int32_t maximum) {
    // A match with at most `maximum` errors spans at most m + maximum characters, and this bound
    // leaves two to spare. For end = 50, m = 10 and maximum = 2 it gives 37, while the longest
    // match starts at 39. The 64-bit arithmetic keeps large values from overflowing.
    int64_t low = int64_t(end) - m - maximum - 1;
    return low < 0 ? 0 : int32_t(low);
}

// Global distance of `pattern` (length m) against `length` text characters
// read by `at(k)`, k = 0, 1, ...; the k-th column has row-0 value k.
template <class At>
int32_t AlignedDistance(const char *pattern, int32_t m, int32_t length, At at, bool *ok) {
    Columns cols(m);
    *ok = cols.ok();
    if (!cols.ok()) return 0;
    // With no text to read, the distance is m, since every pattern letter goes unmatched.
    int32_t d = m;
    for (int32_t k = 0; k < length; ++k) d = cols.Step(k, pattern, 0, at(k));
    return d;
}

// The run of lengths L = from, from - 1, ... down to 8 shared by the two fits
// at the text's ends: the first L within its allowance opens the run, which
// goes on while the distance does not grow.
template <class Distance>
bool FitRun(int32_t from, int32_t m, int32_t allowed, Distance distance, int32_t *best_l,
            int32_t *best_d) {
    bool open = false;
    // Lengths under 8 are not tried, so a shorter pattern or text finds nothing. That also keeps m
    // = 0 away from the division below.
    for (int32_t L = from; L >= 8; --L) {
        bool ok = false;
        int32_t d = distance(L, &ok);
        // A failed allocation ends the search but keeps a run that is already open.
        if (!ok) break;
        if (!open) {
            // The allowance shrinks with the length: for m = 20, allowed = 2 and L = 10 it is
            // round(1.0) + 1 = 2. It is tested only to open the run; after that, distances are
            // compared with the best so far.
            float allowance = ApproxRound(float(L) * float(allowed) / float(m)) + 1.0f;
            if (float(d) <= allowance) {
                open = true;
                *best_l = L;
                *best_d = d;
            }
        } else if (d <= *best_d) {
            *best_l = L;
            *best_d = d;
        } else {
            break;
        }
    }
    return open;
}

}  // namespace

uint8_t ApproxIupacSet(char letter) {
    int32_t i = LetterIndex(letter);
    // A letter outside the table counts as 15, the same set as N.
    return uint8_t(i < 0 ? 15 : i);
}

// The text letter must be a plain upper-case base; anything else keeps bit 0 and matches no set.
// Pattern R (5) against text G (4) gives 5 & 4 = 4, a match.
bool ApproxIupacMatch(char pattern_letter, char text_letter) {
    uint8_t bit = 0;
    switch (text_letter) {
    case 'A':
        bit = 1;
        break;
    case 'C':
        bit = 2;
        break;
    case 'G':
        bit = 4;
        break;
    case 'T':
        bit = 8;
        break;
    default:
        break;
    }
    return (ApproxIupacSet(pattern_letter) & bit) != 0;
}

// Lower-case letters are invalid, while an empty pattern passes.
bool ApproxPatternInvalid(const char *pattern) {
    for (const char *p = pattern; *p; ++p)
        if (LetterIndex(*p) < 0) return true;
    return false;
}

// The caller owns the copy and releases it with MemFree.
char *ApproxReverse(const char *text) {
    size_t n = strlen(text);
    char *copy = static_cast<char *>(MemAlloc(n + 1));
    if (!copy) return nullptr;
    for (size_t i = 0; i < n; ++i) copy[i] = text[n - 1 - i];
    copy[n] = 0;
    return copy;
}

// Halves round away from zero: 2.5 gives 3 and -2.5 gives -3.
float ApproxRound(float x) {
    return x < 0 ? std::ceil(x - 0.5f) : std::floor(x + 0.5f);
}

RC ApproxDPMake(ApproxDPMatcher **out, uint32_t flags, const char *pattern) {
    if (!out) return RC(rcText, rcString, rcSearching, rcParam, rcNull);
    *out = nullptr;
    if (!pattern) return RC(rcText, rcString, rcSearching, rcParam, rcNull);
    if (!(flags & kApproxNoCheck) && ApproxPatternInvalid(pattern))
        return RC(rcText, rcString, rcSearching, rcParam, rcUnrecognized);
    size_t n = strlen(pattern);
    // The limit keeps m and m + 1 within int32_t for the column indexes.
    if (n > size_t(INT32_MAX) / 2) return RC(rcText, rcString, rcSearching, rcParam, rcExcessive);
    auto *self = static_cast<ApproxDPMatcher *>(MemAllocZero(1, sizeof(ApproxDPMatcher)));
    if (!self) return RC(rcText, rcString, rcSearching, rcMemory, rcExhausted);
    self->pattern = static_cast<char *>(MemAlloc(n + 1));
    if (self->pattern) memcpy(self->pattern, pattern, n + 1);
    self->m = int32_t(n);
    self->flags = flags;
    self->reversed = self->pattern ? ApproxReverse(pattern) : nullptr;
    // A null here means that either of the two string allocations failed, so one test covers both,
    // and the half-built matcher is released before the error is returned.
    if (!self->reversed) {
        ApproxDPWhack(self);
        return RC(rcText, rcString, rcSearching, rcMemory, rcExhausted);
    }
    *out = self;
    return 0;
}

void ApproxDPWhack(ApproxDPMatcher *self) {
    if (!self) return;
    MemFree(self->pattern);
    MemFree(self->reversed);
    MemFree(self);
}

// This is the column before any text is read: the first i pattern letters against nothing cost i
// errors.
void ApproxDPInitColumn(int32_t *column, int32_t m) {
    for (int32_t i = 0; i <= m; ++i) column[i] = i;
}

// Each cell takes the cheapest of pairing the two letters, skipping a pattern letter (out[i] + 1)
// or skipping the text byte (previous[i + 1] + 1). `out` must not overlap `previous`, whose old
// values are still read after out is written. Pattern "AC" with text A and row0 = 0 turns 0, 1, 2
// into 0, 0, 1.
void ApproxDPColumn(const int32_t *previous, int32_t m, int32_t row0, const char *pattern,
                    uint32_t flags, char text_byte, int32_t *out) {
    char t = text_byte;
    // Only bytes 0 to 4 are translated, so ordinary letters still work with this flag set.
    if ((flags & kApproxTextCodes) && uint8_t(t) <= 4) t = "ACGTN"[uint8_t(t)];
    bool iupac = (flags & kApproxIupac) != 0;
    out[0] = row0;
    for (int32_t i = 0; i < m; ++i) {
        // Literal equality comes first, so an N in the text still matches an N in the pattern,
        // although ApproxIupacMatch rejects every text N.
        int32_t cost = (pattern[i] == t || (iupac && ApproxIupacMatch(pattern[i], t))) ? 0 : 1;
        int32_t v = previous[i] + cost;
        if (out[i] + 1 < v) v = out[i] + 1;
        if (previous[i + 1] + 1 < v) v = previous[i + 1] + 1;
        out[i + 1] = v;
    }
}

namespace {

// The forward scan: every end within the maximum goes to the scan's end-run
// rules (refined, or in prefix mode reported straight to the caller).
void ApproxDPScan(ApproxSearchScan *scan, const ApproxDPMatcher *dp) {
    bool prefix = (scan->search->flags & kApproxPrefix) != 0;
    int32_t cover = scan->text_length;
    if (prefix) {
        // An anchored match pays one error for each text character beyond m, so nothing past m +
        // maximum can score within the limit. With m = 10 and maximum = 2 the scan stops after 13
        // characters.
        int64_t limit = int64_t(dp->m) + scan->maximum + 1;
        if (limit < cover) cover = limit < 0 ? 0 : int32_t(limit);
    }
    Columns cols(dp->m);
    if (!cols.ok()) return;
    ApproxEndRuns runs(scan, prefix);
    for (int32_t i = 0; i < cover; ++i) {
        // Row 0 decides the anchoring: i + 1 charges for every text character skipped before the
        // match, while 0 lets a match begin anywhere for free.
        int32_t s = cols.Step(prefix ? i + 1 : 0, dp->pattern, dp->flags, scan->text[i]);
        // A stop verdict leaves at once. Otherwise Finish has to follow the loop, or a best-match
        // run that reaches the last character would go unreported.
        if (!runs.Step(i, s)) return;
    }
    runs.Finish();
}

}  // namespace

void ApproxDPFindAll(ApproxSearchScan *scan) {
    const ApproxDPMatcher *dp = scan->search->dp;
    if (!dp || !UsableText(scan->text, scan->text_length)) return;
    ApproxDPScan(scan, dp);
}

// Adapts ApproxDPRefine to the shape of a hit callback. `data` must be the scan itself, and the
// hit's length is not used.
void ApproxDPRefineHit(void *data, const ApproxSearchMatch *hit, uint8_t *verdict) {
    *verdict = ApproxDPRefine(static_cast<ApproxSearchScan *>(data), hit->position, hit->score);
}

// Walks the text backwards from `end` with the reversed pattern, so each column's last value is
// the distance of the stretch from j to `end`. Verdict 2 means carry on; any other value from the
// callback stops the walk and is handed back to stop the forward scan too.
uint8_t ApproxDPRefine(ApproxSearchScan *scan, int32_t end, int32_t end_score) {
    const ApproxSearch *search = scan->search;
    const ApproxDPMatcher *dp = search->dp;
    if (!dp || !scan->text || end < 0 || end >= scan->text_length) return 2;
    int32_t low = LowestStart(end, dp->m, scan->maximum);
    if (end < low) return 2;
    // With kApproxStartWithinEnd a start may not score worse than its end: for maximum = 3 and
    // end_score = 1, only starts with at most one error count.
    int32_t threshold = (search->flags & kApproxStartWithinEnd) ? end_score : scan->maximum;
    bool best = (search->flags & (kApproxBestLast | kApproxBestFirst)) != 0;
    bool later_wins = (search->flags & kApproxBestLast) != 0;
    Columns cols(dp->m);
    if (!cols.ok()) return 2;

    bool pending = false;
    int32_t run_start = 0, run_score = 0;
    auto report = [&](int32_t j, int32_t f) {
        ApproxSearchMatch hit{j, end - j + 1, f};
        // Starting from 2 means a callback that leaves the verdict alone lets the search go on.
        uint8_t verdict = 2;
        scan->hit(scan->data, &hit, &verdict);
        return verdict;
    };
    for (int32_t j = end, k = 1; j >= low; --j, ++k) {
        // Row 0 is k, the number of characters read so far, which pins the match to `end`.
        int32_t f = cols.Step(k, dp->reversed, dp->flags, scan->text[j]);
        // Skipping a start over the threshold does not close an open run, so a run can continue
        // across such a gap.
        if (f > threshold) continue;
        if (!best) {
            uint8_t v = report(j, f);
            if (v != 2) return v;
        } else if (!pending) {
            pending = true;
            run_start = j;
            run_score = f;
        } else if (f < run_score) {
            run_start = j;
            run_score = f;
        } else if (f == run_score && later_wins) {
            // The walk goes backwards, so the later tie is the one further left in the text and
            // gives the longer hit.
            run_start = j;
        } else {
            // A worse score, or a tie when later_wins is off, closes the run; position j itself
            // does not open a new one. With later_wins and scores 2, 1, 1, 2, all within the
            // threshold, the second 1 is reported when the last 2 arrives.
            pending = false;
            uint8_t v = report(run_start, run_score);
            if (v != 2) return v;
        }
    }
    return pending ? report(run_start, run_score) : 2;
}

// Finds the best end in the first stretch of ends within `maximum`; if there is none, the outputs
// keep 1 and 10000. The flags come from the caller, not from the matcher.
bool ApproxDPFindEnd(const ApproxDPMatcher *self, int32_t maximum, uint32_t flags, const char *text,
                     int32_t text_length, int32_t *end, int32_t *score) {
    *end = 1;
    *score = 10000;
    if (!self || !UsableText(text, text_length)) return false;
    Columns cols(self->m);
    if (!cols.ok()) return false;
    bool found = false;
    for (int32_t i = 0; i < text_length; ++i) {
        int32_t s = cols.Step(0, self->pattern, flags, text[i]);
        if (s > maximum) {
            if (found) break;
            continue;
        }
        // Ties move the end to the right, and a worse score within the maximum does not end the
        // stretch. For maximum = 2 and scores 3, 2, 1, 1, 2, 3 the result is index 3 with score 1.
        if (!found || s <= *score) {
            found = true;
            *end = i;
            *score = s;
        }
    }
    return found;
}

// Returns the leftmost start of the first stretch within `maximum`, not the best-scoring one. With
// maximum = 2 and distances 3, 2, 1, 2, 3 going left from `end`, it picks the fourth position. No
// text length is passed, so the caller must make sure that `end` lies inside the text.
bool ApproxDPFindStart(const ApproxDPMatcher *self, int32_t maximum, uint32_t flags,
                       const char *text, int32_t end, int32_t *start) {
    *start = 0;
    if (!self || !text || end < 0) return false;
    Columns cols(self->m);
    if (!cols.ok()) return false;
    bool found = false;
    int32_t low = LowestStart(end, self->m, maximum);
    for (int32_t j = end, k = 1; j >= low; --j, ++k) {
        int32_t f = cols.Step(k, self->reversed, flags, text[j]);
        if (f <= maximum) {
            found = true;
            *start = j;
        } else if (found) {
            break;
        }
    }
    return found;
}

bool ApproxDPFindFirst(const ApproxDPMatcher *self, int32_t maximum, uint32_t flags,
                       const char *text, int32_t text_length, ApproxSearchMatch *match) {
    *match = ApproxSearchMatch{0, 0, 0};
    int32_t end = 0, score = 0, start = 0;
    if (!ApproxDPFindEnd(self, maximum, flags, text, text_length, &end, &score)) return false;
    if (!ApproxDPFindStart(self, maximum, flags, text, end, &start)) return false;
    *match = ApproxSearchMatch{start, end - start + 1, score};
    return true;
}

void ApproxDPPrefixRate(const char *pattern, int32_t allowed, const char *text, int32_t text_length,
                        int32_t *end, int32_t *good_steps, int32_t *error_steps) {
    *end = 0;
    *good_steps = 0;
    *error_steps = 0;
    if (!pattern) return;
    int32_t m = int32_t(strlen(pattern));
    // An empty pattern allows no errors at all rather than dividing by zero.
    float rate = m > 0 ? float(allowed) / float(m) : 0.0f;
    printf("Err rate is %f\n", rate);
    if (!UsableText(text, text_length)) {
        *end = -1;
        return;
    }
    Columns cols(m);
    if (!cols.ok()) return;
    int32_t previous = m, read = 0, trailing_errors = 0;
    while (read < text_length) {
        int32_t d = cols.Step(read, pattern, 0, text[read]);
        ++read;
        // The whole-pattern distance starts at m and drops by one whenever a character extends the
        // match, so any other change counts as an error.
        if (d == previous - 1) {
            ++*good_steps;
            trailing_errors = 0;
        } else {
            ++*error_steps;
            ++trailing_errors;
        }
        previous = d;
        // Reading goes on while the errors stay below rate * read + 1. With allowed = 1 and m = 4
        // the bound after four characters is 2, so a second error there stops it.
        if (!(rate * float(read) + 1.0f > float(*error_steps))) break;
    }
    *end = read - trailing_errors - 1;
}

bool ApproxDPSuffixAtStart(const char *pattern, int32_t allowed, const char *text, int32_t *length,
                           int32_t *score) {
    *length = 0;
    *score = 0;
    if (!pattern || !text) return false;
    int32_t m = int32_t(strlen(pattern));
    // The text is read as far as its terminator, never beyond.
    int32_t n = int32_t(strnlen(text, size_t(m)));
    return FitRun(
        n < m ? n : m, m, allowed,
        [&](int32_t L, bool *ok) {
            // Compares the last L pattern letters with the first L text characters. For m = 20 and
            // L = 12 the pattern is read from letter 8.
            return AlignedDistance(
                pattern + m - L, L, L, [&](int32_t k) { return text[k]; }, ok);
        },
        length, score);
}

bool ApproxDPPrefixAtEnd(const char *pattern, int32_t allowed, const char *text,
                         int32_t text_length, int32_t *text_offset, int32_t *score) {
    *text_offset = 0;
    *score = 0;
    if (!pattern || !UsableText(text, text_length)) return false;
    int32_t m = int32_t(strlen(pattern));
    int32_t best_l = 0;
    bool found = FitRun(
        text_length < m ? text_length : m, m, allowed,
        [&](int32_t L, bool *ok) {
            // The match is anchored at the text's end, so both sides are read backwards: the first
            // L pattern letters are copied in reverse and the text is read from its last
            // character. The copy is needed because the pattern's own reversal would begin with
            // its last letter, not letter L - 1.
            char *prefix = static_cast<char *>(MemAlloc(size_t(L) + 1));
            *ok = prefix != nullptr;
            if (!prefix) return 0;
            for (int32_t i = 0; i < L; ++i) prefix[i] = pattern[L - 1 - i];
            prefix[L] = 0;
            int32_t d = AlignedDistance(
                prefix, L, L, [&](int32_t k) { return text[text_length - 1 - k]; }, ok);
            MemFree(prefix);
            return d;
        },
        &best_l, score);
    // The offset is where the last best_l characters begin: a length of 12 in a text of 100 gives
    // 88.
    if (found) *text_offset = text_length - best_l;
    return found;
}

bool ApproxDPFindRated(const char *pattern, int32_t m, int32_t k, const char *text,
                       int32_t text_length, int32_t *end, int32_t *score) {
    *end = 0;
    *score = 0;
    if (!pattern || m < 0 || !UsableText(text, text_length)) return false;
    // The errors are scaled by pattern length over text length: m = 10, k = 3 and 20 characters
    // give 1.5, rounded to 2, plus 1 makes 3.
    float allowance = ApproxRound(float(m) * float(k) / float(text_length)) + 1.0f;
    Columns cols(m);
    if (!cols.ok()) return false;
    bool open = false;
    for (int32_t i = 0; i < text_length; ++i) {
        int32_t d = cols.Step(0, pattern, 0, text[i]);
        if (!open) {
            if (float(d) <= allowance) {
                open = true;
                *end = i;
                *score = d;
            }
        } else if (d <= *score && float(d) <= allowance) {
            *end = i;
            *score = d;
        } else {
            // Only the first run counts. It ends at the first distance worse than its best, even
            // one still within the allowance.
            break;
        }
    }
    return open;
}
