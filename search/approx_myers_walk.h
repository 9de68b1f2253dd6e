// The scans both Myers kinds share, written once over an engine that holds
// one Myers state (a 64-bit word or multi-word vectors): Reset() starts a
// fresh state, Step(byte) takes one text byte and returns the score of the
// best text piece ending there.
#pragma once

#include <cstdint>

#include "search/approx_end_runs.h"
#include "search/approx_search.h"

// Backward walk from `end` with a fresh state over the reversed masks: the
// first position whose score is not above `score` is the start; 0 when the
// walk runs off the text.
template <class Engine>
int32_t ApproxMyersWalkStart(Engine &reverse, const char *text, int32_t end, int32_t score) {
    reverse.Reset();
    for (int32_t p = end; p >= 0; --p)
        if (reverse.Step(uint8_t(text[p])) <= score) return p;
    return 0;
}

template <class Engine>
void ApproxMyersWalkAll(Engine &forward, ApproxSearchScan *scan) {
    forward.Reset();
    ApproxEndRuns runs(scan, false);
    for (int32_t i = 0; i < scan->text_length; ++i)
        if (!runs.Step(i, forward.Step(uint8_t(scan->text[i])))) return;
    runs.Finish();
}

template <class Engine>
bool ApproxMyersWalkFirst(Engine &forward, Engine &reverse, int32_t maximum, const char *text,
                          int32_t text_length, ApproxSearchMatch *match) {
    forward.Reset();
    int32_t i = 0, score = 0;
    for (; i < text_length; ++i) {
        score = forward.Step(uint8_t(text[i]));
        if (score <= maximum) break;
    }
    if (i >= text_length) return false;
    int32_t end = i;
    for (++i; i < text_length; ++i) {
        int32_t s = forward.Step(uint8_t(text[i]));
        if (s >= score) break;
        end = i;
        score = s;
    }
    int32_t start = ApproxMyersWalkStart(reverse, text, end, score);
    *match = ApproxSearchMatch{start, end - start + 1, score};
    return true;
}

template <class Engine>
int32_t ApproxMyersWalkBestEnd(Engine &forward, Engine &reverse, int32_t m, const char *text,
                               int32_t text_length, int32_t *start, int32_t *length) {
    forward.Reset();
    int32_t best = m, end = -1;
    for (int32_t i = 0; i < text_length; ++i) {
        int32_t s = forward.Step(uint8_t(text[i]));
        if (s < best) {
            best = s;
            end = i;
        }
    }
    if (end < 0) return m;
    *start = ApproxMyersWalkStart(reverse, text, end, best);
    *length = end - *start + 1;
    return best;
}
