// The front end of approximate search: makes the chosen kind beside the DP
// matcher that refines its hits, and dispatches scans by kind.
#include "search/approx_search.h"

#include "runtime/memory.h"
#include "search/approx_bits.h"

RC ApproxSearchMake(ApproxSearch **out, uint32_t flags, const char *pattern) {
    if (!out) return RC(rcText, rcString, rcSearching, rcParam, rcNull);
    *out = nullptr;
    auto *self = static_cast<ApproxSearch *>(MemAllocZero(1, sizeof(ApproxSearch)));
    if (!self) return RC(rcText, rcString, rcSearching, rcMemory, rcExhausted);
    self->flags = flags;
    RC rc = 0;
    // Kind bits are tested in this order, so with several set the first wins: 0x060 makes
    // shift-and. With none set the DP bit is added to the stored flags, which
    // ApproxSearchFindFirst hands to the DP matcher.
    if (flags & kApproxKindShift)
        rc = ApproxShiftMake(self, flags, pattern);
    else if (flags & kApproxKindMyers)
        rc = ApproxMyersMake(&self->myers, flags, pattern);
    else if (flags & kApproxKindMyersWide)
        rc = ApproxMyersWideMake(&self->myers_wide, flags, pattern);
    else
        self->flags |= kApproxKindDP;
    // The kind is made first so its error is the one returned; the DP matcher is not tried after a
    // failure.
    if (rc == 0) rc = ApproxDPMake(&self->dp, flags, pattern);
    if (rc != 0) {
        // Slots not reached are still null from the zeroed allocation, and *out stays null.
        ApproxSearchWhack(self);
        return rc;
    }
    *out = self;
    return 0;
}

void ApproxSearchWhack(ApproxSearch *self) {
    if (!self) return;
    ApproxShiftWhack(self->shift);
    ApproxMyersWhack(self->myers);
    ApproxMyersWideWhack(self->myers_wide);
    ApproxDPWhack(self->dp);
    MemFree(self);
}

void ApproxSearchKeepBest(void *data, const ApproxSearchMatch *hit, uint8_t *) {
    auto *kept = static_cast<ApproxSearchMatch *>(data);
    // A score of -1 marks an empty slot, which no edit distance can equal. The strict comparison
    // keeps the first of equal hits, and the untouched verdict lets the scan go on.
    if (kept->score == -1 || hit->score < kept->score) *kept = *hit;
}

void ApproxSearchFindAll(ApproxSearchScan *scan) {
    if (!scan || !scan->search || !scan->hit) return;
    const ApproxSearch *self = scan->search;
    // Make fills at most one of these three slots; all null means the DP kind.
    if (self->shift)
        ApproxShiftFindAll(scan);
    else if (self->myers)
        ApproxMyersFindAll(scan);
    else if (self->myers_wide)
        ApproxMyersWideFindAll(scan);
    else
        ApproxDPFindAll(scan);
}

bool ApproxSearchFindBest(const ApproxSearch *self, int32_t maximum, const char *text,
                          int32_t text_length, ApproxSearchMatch *match) {
    if (!match) return false;
    *match = ApproxSearchMatch{0, 0, -1};
    if (!self) return false;
    // The caller's match is itself the store that the hit function updates, so its score must be
    // -1 before the scan starts.
    ApproxSearchScan scan{self, text, text_length, ApproxSearchKeepBest, match, maximum};
    ApproxSearchFindAll(&scan);
    return match->score != -1;
}

bool ApproxSearchFindFirst(const ApproxSearch *self, int32_t maximum, const char *text,
                           int32_t text_length, ApproxSearchMatch *match) {
    if (!match) return false;
    *match = ApproxSearchMatch{0, 0, 0};
    if (!self || !text || text_length <= 0) return false;
    if (self->shift) return ApproxShiftFindFirst(self->shift, maximum, text, text_length, match);
    // The cast keeps the value because lengths of 0 or less returned above.
    if (self->myers)
        return ApproxMyersFindFirst(self->myers, maximum, text, uint32_t(text_length), match);
    if (self->myers_wide)
        return ApproxMyersWideFindFirst(self->myers_wide, maximum, text, uint32_t(text_length),
                                        match);
    return ApproxDPFindFirst(self->dp, maximum, self->flags, text, text_length, match);
}
