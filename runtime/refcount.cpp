/*
 * Implements atomic reference counts in two layouts: a plain 32-bit count, and a split one with
 * owners in the upper 16 bits and dependents in the lower 16. The value seen before a change
 * decides the result, so concurrent callers learn from it who dropped the last reference. The
 * functions only report that outcome; destroying the object is left to the caller.
 */
#include "runtime/refcount.h"

#include <climits>

namespace {

constexpr int32_t kSplitOwner = 0x10000;
constexpr int32_t kSplitHalfMax = 0x7fff;

// Adds delta while the current value satisfies allowed(value); returns the
// value seen before the change, or the refused value when nothing was added.
template <typename Allowed>
int32_t ConditionalAdd(std::atomic<int32_t> *count, int32_t delta, Allowed allowed, bool *added) {
    int32_t seen = count->load(std::memory_order_relaxed);
    while (allowed(seen)) {
        // Wrap-around is the defined two's-complement add of the interlocked op.
        int32_t next =
            static_cast<int32_t>(static_cast<uint32_t>(seen) + static_cast<uint32_t>(delta));
        // A failed exchange reloads seen, so the loop tests allowed again on the fresh value
        // before it retries.
        if (count->compare_exchange_weak(seen, next, std::memory_order_acq_rel,
                                         std::memory_order_relaxed)) {
            *added = true;
            return seen;
        }
    }
    *added = false;
    return seen;
}

// Interlocked exchange-add with defined wrap-around; returns the value before.
int32_t ExchangeAdd(std::atomic<int32_t> *count, int32_t delta) {
    return count->fetch_add(delta, std::memory_order_acq_rel);
}

}  // namespace

void RefCountInit(RefCount *refcount, int32_t value, const char *, const char *, const char *) {
    refcount->store(value, std::memory_order_release);
}

void RefCountWhack(RefCount *, const char *) {}

RefCountResult RefCountAdd(RefCount *refcount, const char *) {
    bool added = false;
    // A negative or full count is refused and left unchanged; zero is raised to 1 but reported as
    // RefCountZero.
    int32_t prior = ConditionalAdd(
        refcount, 1, [](int32_t v) { return v >= 0 && v != INT32_MAX; }, &added);
    if (!added) return prior < 0 ? RefCountUnderflow : RefCountLimit;
    return prior == 0 ? RefCountZero : RefCountOk;
}

RefCountResult RefCountDrop(RefCount *refcount, const char *) {
    // The subtraction stands even when underflow is reported: 0 becomes -1, and RefCountAdd then
    // refuses the counter.
    int32_t prior = ExchangeAdd(refcount, -1);
    if (prior > 1) return RefCountOk;
    if (prior == 1) return RefCountDestroy;
    return RefCountUnderflow;
}

RefCountResult RefCountAddDep(RefCount *refcount, const char *) {
    int32_t prior = ExchangeAdd(refcount, 1);
    if (prior < 0) return RefCountUnderflow;
    if (prior == 0) return RefCountZero;
    if (prior == INT32_MAX) {
        // The add has wrapped INT32_MAX to INT32_MIN, so it is taken back.
        ExchangeAdd(refcount, -1);
        return RefCountLimit;
    }
    return RefCountOk;
}

RefCountResult RefCountDropDep(RefCount *refcount, const char *clsname) {
    return RefCountDrop(refcount, clsname);
}

RefCountResult SplitRefCountInit(SplitRefCount *refcount, int32_t owners, int32_t dependents,
                                 const char *, const char *, const char *) {
    if (owners < 0 || dependents < 0 || owners > kSplitHalfMax || dependents > kSplitHalfMax)
        return RefCountLimit;
    // One owner and two dependents are stored as 0x10002. Refused arguments leave the counter
    // unset.
    refcount->store((owners << 16) | dependents, std::memory_order_release);
    return RefCountOk;
}

RefCountResult SplitRefCountAdd(SplitRefCount *refcount, const char *) {
    bool added = false;
    int32_t prior = ConditionalAdd(
        refcount, kSplitOwner, [](int32_t v) { return v < 0x7fff0000; }, &added);
    if (!added) return RefCountLimit;
    if (prior < 0) return RefCountUnderflow;
    return prior == 0 ? RefCountZero : RefCountOk;
}

RefCountResult SplitRefCountDrop(SplitRefCount *refcount, const char *) {
    bool removed = false;
    int32_t prior = ConditionalAdd(
        refcount, -kSplitOwner, [](int32_t v) { return v >= kSplitOwner; }, &removed);
    if (!removed) return RefCountUnderflow;
    // Only a prior of exactly 0x10000 means last owner and no dependents. From 0x10002 the result
    // is RefCountOk, and the last dependent's drop reports RefCountDestroy.
    return prior == kSplitOwner ? RefCountDestroy : RefCountOk;
}

RefCountResult SplitRefCountAddDep(SplitRefCount *refcount, const char *) {
    bool added = false;
    int32_t prior = ConditionalAdd(
        refcount, 1, [](int32_t v) { return v >= 0; }, &added);
    if (!added) return RefCountUnderflow;
    // The loop only checked the sign of the whole value, so the lower half is checked here and the
    // add undone at its limit of 0x7fff.
    int32_t deps = prior & 0xffff;
    if (deps > kSplitHalfMax) {
        ExchangeAdd(refcount, -1);
        return RefCountUnderflow;
    }
    if (deps == kSplitHalfMax) {
        ExchangeAdd(refcount, -1);
        return RefCountLimit;
    }
    return prior == 0 ? RefCountZero : RefCountOk;
}

RefCountResult SplitRefCountDropDep(SplitRefCount *refcount, const char *) {
    int32_t prior = ExchangeAdd(refcount, -1);
    if (prior <= 0) {
        ExchangeAdd(refcount, 1);
        return RefCountUnderflow;
    }
    if (prior == 1) return RefCountDestroy;
    // The last dependent is gone but owners remain, as when 0x10001 becomes 0x10000.
    if ((prior & 0xffff) == 1) return RefCountZero;
    return RefCountOk;
}
