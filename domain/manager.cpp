/*
 * Builds and shares a reference-counted manager that ties together an engine manager, a schema and
 * an optional path object. Construction makes the schema first, then the path object, and takes
 * over the engine manager only once both steps have succeeded. Getters add a reference before
 * handing out a held object, so callers release what they get, while the two Use functions replace
 * the held schema or path. Table dates and writability checks are passed on to the engine and
 * database managers.
 */
#include "domain/manager.h"

#include <new>

#include "domain/zav_schema.h"
#include "domain/zav_table.h"
#include "runtime/memory.h"

namespace {

constexpr char kClass[] = "ZAVMgr";

// Runs once the last reference is gone. The destructor is called by hand because the object was
// placed in a MemAlloc block, which MemFree then returns.
RC Whack(ZAVMgr *self) {
    VSchemaRelease(self->schema);
    WEXManagerRelease(self->mgr);
    if (self->path != nullptr) ZAVPathRelease(self->path);
    RefCountWhack(&self->refcount, kClass);
    self->~ZAVMgr();
    MemFree(self);
    return 0;
}

// The public functions take const pointers, yet the count, schema and path must change behind
// them.
ZAVMgr *Mut(const ZAVMgr *self) {
    return const_cast<ZAVMgr *>(self);
}

// The out pointer is tested first, so when both are null the error names the parameter. Callers
// clear a non-null out themselves on failure.
RC CheckAccess(const ZAVMgr *self, const void *out) {
    if (out == nullptr) return RC(rcZAV, rcMgr, rcAccessing, rcParam, rcNull);
    if (self == nullptr) return RC(rcZAV, rcMgr, rcAccessing, rcSelf, rcNull);
    return 0;
}

}  // namespace

RC WEXManagerMakeZAVSchema(const WEXManager *self, VSchema **schema) {
    return ZAVSchemaMake(schema, self);
}

// On failure the caller still owns wmgr, since it is stored only at the end.
RC ZAVMgrMake(ZAVMgr **out, const WEXManager *wmgr, const KDirectory *wd) {
    if (out == nullptr) return RC(rcZAV, rcMgr, rcConstructing, rcParam, rcNull);
    *out = nullptr;
    void *block = MemAlloc(sizeof(ZAVMgr));
    if (block == nullptr) return RC(rcZAV, rcMgr, rcConstructing, rcMemory, rcExhausted);
    // Value initialization sets all the pointers to null before any step can fail.
    auto *self = new (block) ZAVMgr{};
    RC rc = WEXManagerMakeZAVSchema(wmgr, &self->schema);
    if (rc == 0) {
        rc = ZAVPathMake(&self->path, wd);
        // A path library that cannot be loaded, or lacks its entry, is no
        // failure: names are then always paths.
        if (GetRCTarget(rc) == rcDylib && GetRCState(rc) == rcNotFound) {
            // Null marks the path object as absent; Whack and ZAVMgrGetZAVPath test for it.
            self->path = nullptr;
            rc = 0;
        }
        if (rc != 0) VSchemaRelease(self->schema);
    }
    if (rc != 0) {
        // The count is not initialized yet, so a failed object is taken apart here and not through
        // Whack.
        self->~ZAVMgr();
        MemFree(block);
        return rc;
    }
    RefCountInit(&self->refcount, 1, kClass, "ZAVMgrMake", "zavmgr");
    self->mgr = wmgr;
    *out = self;
    return 0;
}

// The engine manager made here passes to the new object only on success; on failure it must be
// released here.
RC ZAVMgrMakeReadWithDir(const ZAVMgr **out, const KDirectory *wd) {
    if (out == nullptr) return RC(rcZAV, rcMgr, rcConstructing, rcParam, rcNull);
    *out = nullptr;
    const WEXManager *wmgr = nullptr;
    RC rc = WEXManagerMakeRead(&wmgr, wd);
    if (rc != 0) return rc;
    ZAVMgr *made = nullptr;
    rc = ZAVMgrMake(&made, wmgr, wd);
    if (rc != 0) {
        WEXManagerRelease(wmgr);
        return rc;
    }
    *out = made;
    return 0;
}

RC ZAVMgrMakeRead(const ZAVMgr **out) {
    return ZAVMgrMakeReadWithDir(out, nullptr);
}

// Goes back to the schema maker instead of returning self->schema, so a schema set through
// ZAVMgrUseSchemaRead has no effect on the result.
RC ZAVMgrMakeSchema(const ZAVMgr *self, VSchema **schema) {
    if (self == nullptr) {
        if (schema != nullptr) *schema = nullptr;
        return RC(rcZAV, rcMgr, rcAccessing, rcSelf, rcNull);
    }
    return WEXManagerMakeZAVSchema(self->mgr, schema);
}

RC ZAVMgrAddRef(const ZAVMgr *self) {
    if (self != nullptr && RefCountAdd(&Mut(self)->refcount, kClass) == RefCountLimit)
        return RC(rcZAV, rcMgr, rcAttaching, rcRange, rcExcessive);
    return 0;
}

RC ZAVMgrRelease(const ZAVMgr *self) {
    if (self == nullptr) return 0;
    // An underflow is ignored.
    if (RefCountDrop(&Mut(self)->refcount, kClass) == RefCountDestroy) return Whack(Mut(self));
    return 0;
}

// Takes a dependent reference, to be given back with ZAVMgrDetach. Null comes back both for a null
// self and when the count is at its limit.
ZAVMgr *ZAVMgrAttach(const ZAVMgr *self) {
    if (self == nullptr) return nullptr;
    if (RefCountAddDep(&Mut(self)->refcount, kClass) == RefCountLimit) return nullptr;
    return Mut(self);
}

// Unlike ZAVMgrRelease, this reports an underflow as an error.
RC ZAVMgrDetach(const ZAVMgr *self) {
    if (self == nullptr) return 0;
    switch (RefCountDropDep(&Mut(self)->refcount, kClass)) {
    case RefCountDestroy:
        return Whack(Mut(self));
    case RefCountUnderflow:
        return RC(rcZAV, rcMgr, rcReleasing, rcRange, rcExcessive);
    default:
        return 0;
    }
}

RC ZAVMgrVersion(const ZAVMgr *self, uint32_t *version) {
    if (RC rc = CheckAccess(self, version)) {
        if (version != nullptr) *version = 0;
        return rc;
    }
    *version = kZAVMgrVersion;
    return 0;
}

// On success the caller owns one reference to the schema; on failure a non-null out is left null.
RC ZAVMgrGetSchemaRead(const ZAVMgr *self, const VSchema **schema) {
    if (schema == nullptr) return RC(rcZAV, rcSchema, rcOpening, rcParam, rcNull);
    *schema = nullptr;
    if (self == nullptr) return RC(rcZAV, rcMgr, rcAccessing, rcSelf, rcNull);
    if (RC rc = VSchemaAddRef(self->schema)) return rc;
    *schema = self->schema;
    return 0;
}

// The datatypes object is the manager's schema under another pointer type, so the reference added
// is one on the schema.
RC ZAVMgrOpenDatatypesRead(const ZAVMgr *self, const VDatatypes **dt) {
    return ZAVMgrGetSchemaRead(self, reinterpret_cast<const VSchema **>(dt));
}

// The new reference is taken before the old one is dropped, so a failure leaves the manager with
// its former schema. Passing the schema already held changes nothing, not even its count.
RC ZAVMgrUseSchemaRead(const ZAVMgr *self, const VSchema *schema) {
    if (self == nullptr) return RC(rcZAV, rcMgr, rcUpdating, rcSelf, rcNull);
    if (schema == nullptr) return RC(rcZAV, rcMgr, rcUpdating, rcSchema, rcNull);
    if (schema == self->schema) return 0;
    if (RC rc = VSchemaAddRef(schema)) return rc;
    VSchemaRelease(self->schema);
    Mut(self)->schema = const_cast<VSchema *>(schema);
    return 0;
}

RC ZAVMgrOpenWEXManagerRead(const ZAVMgr *self, const WEXManager **wmgr) {
    if (RC rc = CheckAccess(self, wmgr)) {
        if (wmgr != nullptr) *wmgr = nullptr;
        return rc;
    }
    *wmgr = nullptr;
    if (RC rc = WEXManagerAddRef(self->mgr)) return rc;
    *wmgr = self->mgr;
    return 0;
}

RC ZAVMgrOpenKDBManagerRead(const ZAVMgr *self, const KDBManager **kmgr) {
    if (RC rc = CheckAccess(self, kmgr)) {
        if (kmgr != nullptr) *kmgr = nullptr;
        return rc;
    }
    return WEXManagerOpenKDBManagerRead(self->mgr, kmgr);
}

// Success does not promise an object: without a path library the result is 0 with a null path.
RC ZAVMgrGetZAVPath(const ZAVMgr *self, const ZAVPath **path) {
    if (RC rc = CheckAccess(self, path)) {
        if (path != nullptr) *path = nullptr;
        return rc;
    }
    *path = nullptr;
    if (self->path == nullptr) return 0;
    if (RC rc = ZAVPathAddRef(self->path)) return rc;
    *path = self->path;
    return 0;
}

// Null is accepted here, unlike for the schema, and drops the current path object.
RC ZAVMgrUseZAVPath(const ZAVMgr *self, const ZAVPath *path) {
    if (self == nullptr) return RC(rcZAV, rcMgr, rcUpdating, rcSelf, rcNull);
    if (path == self->path) return 0;
    if (path != nullptr)
        if (RC rc = ZAVPathAddRef(path)) return rc;
    if (self->path != nullptr) ZAVPathRelease(self->path);
    Mut(self)->path = const_cast<ZAVPath *>(path);
    return 0;
}

RC ZAVMgrVWritable(const ZAVMgr *self, const char *path, va_list args) {
    if (self == nullptr) return RC(rcZAV, rcMgr, rcAccessing, rcSelf, rcNull);
    return WEXManagerVWritable(self->mgr, path, args);
}

RC ZAVMgrWritable(const ZAVMgr *self, const char *path, ...) {
    va_list args;
    va_start(args, path);
    RC rc = ZAVMgrVWritable(self, path, args);
    va_end(args);
    return rc;
}

// The name is resolved to a table path first, then the database manager is asked for the date. The
// time is zeroed before any check, so early failures leave 0 in it.
RC ZAVMgrVGetTableModDate(const ZAVMgr *self, uint64_t *mtime, const char *path, va_list args) {
    if (mtime != nullptr) *mtime = 0;
    if (RC rc = CheckAccess(self, mtime)) return rc;
    char resolved[kZAVTablePathMax];
    RC rc = ZAVMgrResolveTablePath(self, resolved, sizeof resolved, path, args);
    if (rc != 0) return rc;
    const KDBManager *kmgr = nullptr;
    rc = WEXManagerOpenKDBManagerRead(self->mgr, &kmgr);
    if (rc != 0) return rc;
    // The resolved path goes through "%s" so that a percent sign in it is not read as a format.
    rc = KDBManagerModDate(kmgr, mtime, "%s", resolved);
    KDBManagerRelease(kmgr);
    return rc;
}

RC ZAVMgrGetTableModDate(const ZAVMgr *self, uint64_t *mtime, const char *path, ...) {
    va_list args;
    va_start(args, path);
    RC rc = ZAVMgrVGetTableModDate(self, mtime, path, args);
    va_end(args);
    return rc;
}

// Raises the count directly and treats null as success; each call is paired with
// ZAVNamelistRelease.
RC ZAVNamelistAddRef(const NameList *list) {
    if (list != nullptr) const_cast<NameList *>(list)->refcount.fetch_add(1);
    return 0;
}
RC ZAVNamelistRelease(const NameList *list) {
    return NameListRelease(list);
}
RC ZAVNamelistCount(const NameList *list, uint32_t *count) {
    return NameListCount(list, count);
}
RC ZAVNamelistGet(const NameList *list, uint32_t index, const char **name) {
    return NameListGet(list, index, name);
}
