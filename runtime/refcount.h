// Atomic reference counts of shared objects.
//
// RefCount: one signed 32-bit count of owners and dependents together.
// SplitRefCount: owners in bits 31..16, dependents in bits 15..0, each at most
// 0x7fff (used by the configuration).
// Every operation reports what the caller must do next as a RefCountResult.
// The name arguments identify the object for tracing and change nothing.
#pragma once

#include <atomic>
#include <cstdint>

typedef std::atomic<int32_t> RefCount;
typedef std::atomic<int32_t> SplitRefCount;

static_assert(sizeof(RefCount) == 4 && std::atomic<int32_t>::is_always_lock_free);

enum RefCountResult {
    RefCountOk = 0,
    RefCountDestroy = 1,
    RefCountZero = 2,
    RefCountLimit = 3,
    RefCountUnderflow = 4,
};

void RefCountInit(RefCount *refcount, int32_t value, const char *clsname, const char *op,
                  const char *instance);
void RefCountWhack(RefCount *refcount, const char *clsname);
RefCountResult RefCountAdd(RefCount *refcount, const char *clsname);
RefCountResult RefCountDrop(RefCount *refcount, const char *clsname);
RefCountResult RefCountAddDep(RefCount *refcount, const char *clsname);
RefCountResult RefCountDropDep(RefCount *refcount, const char *clsname);

RefCountResult SplitRefCountInit(SplitRefCount *refcount, int32_t owners, int32_t dependents,
                                 const char *clsname, const char *op, const char *instance);
RefCountResult SplitRefCountAdd(SplitRefCount *refcount, const char *clsname);
RefCountResult SplitRefCountDrop(SplitRefCount *refcount, const char *clsname);
RefCountResult SplitRefCountAddDep(SplitRefCount *refcount, const char *clsname);
RefCountResult SplitRefCountDropDep(SplitRefCount *refcount, const char *clsname);
