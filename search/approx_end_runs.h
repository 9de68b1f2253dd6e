// The forward-scan reporting rules every matcher kind shares: the maximum
// score, best-match runs of neighbouring ends with their tie rules, and the
// verdict that stops a scan.
#pragma once

#include <cstdint>

#include "search/approx_search.h"

class ApproxEndRuns {
public:
    // With `prefix` the match is anchored at the text's start and hits go to
    // the scan's own callback; otherwise end hits go to the refinement.
    ApproxEndRuns(ApproxSearchScan *scan, bool prefix)
        : scan_(scan),
          prefix_(prefix),
          best_((scan->search->flags & (kApproxBestLast | kApproxBestFirst)) != 0),
          later_wins_((scan->search->flags & kApproxBestLast) != 0) {}

    // Feeds the best score of the end at text index i; false once a verdict
    // has stopped the scan.
    bool Step(int32_t i, int32_t s) {
        if (s > scan_->maximum) {
            if (!pending_) return true;
            pending_ = false;
            return Report(end_, score_) == 2;
        }
        if (!best_) return Report(i, s) == 2;
        if (!pending_) {
            pending_ = true;
            end_ = i;
            score_ = s;
            return true;
        }
        if (s < score_) {
            end_ = i;
            score_ = s;
            return true;
        }
        if (s == score_) {
            if (later_wins_) end_ = i;
            return true;
        }
        pending_ = false;
        return Report(end_, score_) == 2;
    }

    // Reports a run still open at the end of the text; its verdict is moot.
    void Finish() {
        if (pending_) {
            pending_ = false;
            Report(end_, score_);
        }
    }

private:
    uint8_t Report(int32_t i, int32_t s) {
        uint8_t verdict = 2;
        if (prefix_) {
            ApproxSearchMatch hit{0, i + 1, s};
            scan_->hit(scan_->data, &hit, &verdict);
        } else {
            ApproxSearchMatch hit{i, -1, s};
            ApproxDPRefineHit(scan_, &hit, &verdict);
        }
        return verdict;
    }

    ApproxSearchScan *scan_;
    bool prefix_;
    bool best_;
    bool later_wins_;
    bool pending_ = false;
    int32_t end_ = 0;
    int32_t score_ = 0;
};
