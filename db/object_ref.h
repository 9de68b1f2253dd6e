// Owner and dependent references of the physical database's objects, which
// all keep a RefCount named refcount and are destroyed by their own whack.
#pragma once

#include <cstdint>

#include "db/manager.h"
#include "fs/directory.h"
#include "runtime/memory.h"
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
        if (RefCountDrop(&Mutable(self)->refcount, cls) == RefCountDestroy)
            return Whack(Mutable(self));
        return 0;
    }
    static T *Attach(const T *self, const char *cls) {
        if (self == nullptr) return nullptr;
        if (RefCountAddDep(&Mutable(self)->refcount, cls) == RefCountLimit) return nullptr;
        return Mutable(self);
    }
    static RC Detach(const T *self, const char *cls) {
        if (self == nullptr) return 0;
        if (RefCountDropDep(&Mutable(self)->refcount, cls) == RefCountDestroy)
            return Whack(Mutable(self));
        return 0;
    }
};

// Hands out a new owner reference of what self holds (get(self)); NULL
// held gives NULL and 0. target is self's RC target.
template <typename T, typename M, typename Get>
RC KDBOpenHeld(const T *self, const M **out, uint32_t target, Get get, RC (*addref)(const M *)) {
    if (out == nullptr) return RC(rcDB, target, rcAccessing, rcParam, rcNull);
    *out = nullptr;
    if (self == nullptr) return RC(rcDB, target, rcAccessing, rcSelf, rcNull);
    const M *held = get(self);
    if (held == nullptr) return 0;
    if (RC rc = addref(held)) return rc;
    *out = held;
    return 0;
}

// The end of an object's whack: drops its dependent references on the object
// it was opened from (through detach) and on the manager, then releases its
// directory and frees it. A failed detach leaves the object alive with a
// count of 1 and is returned.
template <typename T, typename P>
RC KDBWhackHeld(T *self, const char *cls, P **parent, RC (*detach)(const P *)) {
    if (*parent != nullptr) {
        if (RC rc = detach(*parent)) {
            RefCountInit(&self->refcount, 1, cls, "whack", self->path);
            return rc;
        }
        *parent = nullptr;
    }
    if (RC rc = KDBManagerDetach(self->mgr)) {
        RefCountInit(&self->refcount, 1, cls, "whack", self->path);
        return rc;
    }
    KDirectoryRelease(self->dir);
    MemFree(self);
    return 0;
}
