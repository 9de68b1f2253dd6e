/*
 * Finds the path library's entry on first use, keeps it for the process, and forwards each
 * operation through the object's function table. ZAVPathMake gets the entry from FindEntry and has
 * it create the object; the other wrappers check object and arguments, then return what the slot
 * gives. Output parameters are cleared before the object is checked, so a refused call leaves
 * null, zero or an empty string. The lock covers only the search for the entry, not the calls
 * through the slots.
 */
#include "domain/zav_path.h"

#include <mutex>

#include "fs/dyld.h"

namespace {

// Once found, the library and its entry stay for the life of the process.
std::mutex g_entry_lock;
KSymAddr *volatile g_entry_sym = nullptr;  // kept for the process
// Non-null means the search has succeeded. It is read and written only under g_entry_lock.
ZAVPathMakeImplFn g_entry = nullptr;

// Only success is remembered: after a failure g_entry is still null and the next call searches
// again. The lock is held during loading, so two threads cannot both load the library.
RC FindEntry(ZAVPathMakeImplFn *entry) {
    std::lock_guard<std::mutex> hold(g_entry_lock);
    if (g_entry != nullptr) {
        *entry = g_entry;
        return 0;
    }
    KDyld *dyld = nullptr;
    RC rc = KDyldMake(&dyld);
    if (rc != 0) return rc;
    KDylib *lib = nullptr;
    rc = KDyldLoadLib(dyld, &lib, "%s", "libzav-path.dll");
    // A null name stands for the executable itself. This is tried only when the library does not
    // load; a library that loads but lacks the entry ends the search.
    if (rc != 0) rc = KDyldLoadLib(dyld, &lib, nullptr);
    KSymAddr *sym = nullptr;
    if (rc == 0) {
        rc = KDylibSymbol(lib, &sym, "ZAVPathMakeImpl");
        // Dropped whether or not the symbol was found. After success the symbol is the handle that
        // is kept; after failure nothing is.
        KDylibRelease(lib);
    }
    KDyldRelease(dyld);
    if (rc != 0) return rc;
    void (*fp)() = nullptr;
    KSymAddrAsFunc(sym, &fp);
    if (fp == nullptr) {
        KSymAddrRelease(sym);
        return RC(rcFS, rcDylib, rcLoading, rcPath, rcNotFound);
    }
    // Held without a release, because g_entry points into the library's code.
    g_entry_sym = sym;
    g_entry = reinterpret_cast<ZAVPathMakeImplFn>(fp);
    *entry = g_entry;
    return 0;
}

constexpr RC Fail(uint32_t ctx, uint32_t obj, uint32_t state) {
    return RC(rcZAV, rcMgr, ctx, obj, state);
}

// The checks every wrapper starts with: a live object of interface version 1.
RC CheckSelf(const ZAVPath *self, uint32_t ctx) {
    if (self == nullptr || self->vt == nullptr) return Fail(ctx, rcSelf, rcNull);
    // The version is the table's first field, so it can be read before anything is assumed about
    // the slots. Only exactly 1 passes.
    if (self->vt->version != 1) return Fail(ctx, rcInterface, rcBadVersion);
    return 0;
}

RC CheckText(const char *text, uint32_t ctx, uint32_t obj) {
    if (text == nullptr) return Fail(ctx, obj, rcNull);
    if (text[0] == 0) return Fail(ctx, obj, rcEmpty);
    return 0;
}

// A size of at least 1 is what lets the callers write path[0] straight after this check.
RC CheckBuffer(const char *buffer, size_t size, uint32_t ctx) {
    if (buffer == nullptr) return Fail(ctx, rcBuffer, rcNull);
    if (size == 0) return Fail(ctx, rcBuffer, rcInsufficient);
    return 0;
}

}  // namespace

RC ZAVPathMake(ZAVPath **path, const KDirectory *dir) {
    if (path == nullptr) return RC(rcZAV, rcMgr, rcConstructing, rcParam, rcNull);
    *path = nullptr;
    ZAVPathMakeImplFn entry = nullptr;
    // Every reason for not finding the entry becomes this one code, while an error from the entry
    // itself is passed on unchanged.
    if (FindEntry(&entry) != 0) return RC(rcFS, rcDylib, rcLoading, rcPath, rcNotFound);
    RC rc = entry(path, dir);
    // The entry may have written to *path before it failed.
    if (rc != 0) *path = nullptr;
    return rc;
}

RC ZAVPathAddRef(const ZAVPath *self) {
    // Null counts as success here and in ZAVPathRelease, unlike in the other wrappers.
    if (self == nullptr) return 0;
    if (RC rc = CheckSelf(self, rcReleasing)) return rc;
    return self->vt->add_ref(self);
}

RC ZAVPathRelease(const ZAVPath *self) {
    if (self == nullptr) return 0;
    if (RC rc = CheckSelf(self, rcReleasing)) return rc;
    return self->vt->release(self);
}

RC ZAVPathVersion(const ZAVPath *self, uint32_t *version) {
    if (version == nullptr) return Fail(rcAccessing, rcParam, rcNull);
    *version = 0;
    if (RC rc = CheckSelf(self, rcAccessing)) return rc;
    return self->vt->get_version(self, version);
}

RC ZAVPathClear(ZAVPath *self) {
    if (RC rc = CheckSelf(self, rcResetting)) return rc;
    return self->vt->clear(self);
}

RC ZAVPathAddRepPath(ZAVPath *self, const char *rep) {
    if (RC rc = CheckSelf(self, rcUpdating)) return rc;
    if (RC rc = CheckText(rep, rcUpdating, rcPath)) return rc;
    return self->vt->add_rep_path(self, rep);
}

RC ZAVPathAddVolPath(ZAVPath *self, const char *vol) {
    if (RC rc = CheckSelf(self, rcUpdating)) return rc;
    if (RC rc = CheckText(vol, rcUpdating, rcPath)) return rc;
    return self->vt->add_vol_path(self, vol);
}

RC ZAVPathFull(const ZAVPath *self, const char *rep, const char *vol, const char *accession,
               char *path, size_t size) {
    if (RC rc = CheckBuffer(path, size, rcAccessing)) return rc;
    path[0] = 0;
    if (RC rc = CheckSelf(self, rcAccessing)) return rc;
    if (RC rc = CheckText(accession, rcAccessing, rcString)) return rc;
    // The repository and volume are optional: null becomes "", so the slot gets a string for both.
    return self->vt->full(self, rep != nullptr ? rep : "", vol != nullptr ? vol : "", accession,
                          path, size);
}

// A bad object or accession also gives false, so false alone does not tell a refusal from an
// error.
bool ZAVPathTest(const ZAVPath *self, const char *accession) {
    if (CheckSelf(self, rcAccessing) != 0 || CheckText(accession, rcAccessing, rcString) != 0)
        return false;
    return self->vt->test(self, accession) != 0;
}

RC ZAVPathFindWithFlags(const ZAVPath *self, const char *accession, char *path, size_t size,
                        uint32_t flags) {
    if (RC rc = CheckBuffer(path, size, rcSelecting)) return rc;
    path[0] = 0;
    if (RC rc = CheckSelf(self, rcSelecting)) return rc;
    if (RC rc = CheckText(accession, rcSelecting, rcString)) return rc;
    return self->vt->find_with_flags(self, accession, path, size, flags);
}

RC ZAVPathFind(const ZAVPath *self, const char *accession, char *path, size_t size) {
    return ZAVPathFindWithFlags(self, accession, path, size, 0);
}

RC ZAVPathList(const ZAVPath *self, const NameList **list, uint32_t flags) {
    if (list == nullptr) return Fail(rcListing, rcParam, rcNull);
    *list = nullptr;
    if (RC rc = CheckSelf(self, rcListing)) return rc;
    return self->vt->list(self, list, flags);
}
