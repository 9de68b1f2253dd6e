// Owner and dependent references of the physical database's objects, which
// all keep a RefCount named refcount and are destroyed by their own whack.
#pragma once

#include <cstdint>

#include "runtime/rc.h"
#include "runtime/refcount.h"

template <typename T, RC (*Whack)(T *)>
struct KDBObjectRef {
    static T *Mutable(const T *self) { return const_cast<T *>(self); }

    // target is the object's RC target for the count-limit failure.
    static RC AddRef(const T *self, const char *cls, uint32_t target) {
        if (self == nullptr) return 0;
        if (RefCountAdd(&Mutable(self)->refcount, cls) == RefCountLimit)
            return RC(rcDB, target, rcAttaching, rcRange, rcExcessive);
        return 0;
    }
    static RC Release(const T *self, const char *cls) {
        if (self == nullptr) return 0;
        if (RefCountDrop(&Mutable(self)->refcount, cls) == RefCountDestroy) return Whack(Mutable(self));
        return 0;
    }
    static T *Attach(const T *self, const char *cls) {
        if (self == nullptr) return nullptr;
        if (RefCountAddDep(&Mutable(self)->refcount, cls) == RefCountLimit) return nullptr;
        return Mutable(self);
    }
    static RC Detach(const T *self, const char *cls) {
        if (self == nullptr) return 0;
        if (RefCountDropDep(&Mutable(self)->refcount, cls) == RefCountDestroy) return Whack(Mutable(self));
        return 0;
    }
};
