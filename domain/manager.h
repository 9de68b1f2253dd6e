// ZAVMgr: the entry of the sequence-read domain library. It holds an engine
// manager, the domain schema parsed once for it, and the accession path
// object when the path library is present. Runs are opened through it
// (domain/zav_table.h) and its schema is handed out as VDatatypes.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "db/manager.h"
#include "domain/zav_path.h"
#include "engine/manager.h"
#include "runtime/name_list.h"
#include "runtime/rc.h"
#include "runtime/refcount.h"
#include "schema/schema.h"

struct VDatatypes;

constexpr uint32_t kZAVMgrVersion = 0x03000002;

struct ZAVMgr {
    const WEXManager *mgr;  // owned reference
    VSchema *schema;        // owned reference
    ZAVPath *path;          // owned reference, or NULL
    RefCount refcount;
};

RC ZAVMgrMakeRead(const ZAVMgr **mgr);
RC ZAVMgrMakeReadWithDir(const ZAVMgr **mgr, const KDirectory *wd);
// On success the manager takes over the caller's reference to wmgr.
RC ZAVMgrMake(ZAVMgr **mgr, const WEXManager *wmgr, const KDirectory *wd);
RC WEXManagerMakeZAVSchema(const WEXManager *self, VSchema **schema);
RC ZAVMgrMakeSchema(const ZAVMgr *self, VSchema **schema);

RC ZAVMgrAddRef(const ZAVMgr *self);
RC ZAVMgrRelease(const ZAVMgr *self);
ZAVMgr *ZAVMgrAttach(const ZAVMgr *self);
RC ZAVMgrDetach(const ZAVMgr *self);

RC ZAVMgrVersion(const ZAVMgr *self, uint32_t *version);
RC ZAVMgrOpenDatatypesRead(const ZAVMgr *self, const VDatatypes **dt);
RC ZAVMgrGetSchemaRead(const ZAVMgr *self, const VSchema **schema);
RC ZAVMgrUseSchemaRead(const ZAVMgr *self, const VSchema *schema);
RC ZAVMgrOpenWEXManagerRead(const ZAVMgr *self, const WEXManager **wmgr);
RC ZAVMgrOpenKDBManagerRead(const ZAVMgr *self, const KDBManager **kmgr);
RC ZAVMgrGetZAVPath(const ZAVMgr *self, const ZAVPath **path);
RC ZAVMgrUseZAVPath(const ZAVMgr *self, const ZAVPath *path);
RC ZAVMgrWritable(const ZAVMgr *self, const char *path, ...) __attribute__((format(printf, 2, 3)));
RC ZAVMgrVWritable(const ZAVMgr *self, const char *path, va_list args);
RC ZAVMgrGetTableModDate(const ZAVMgr *self, uint64_t *mtime, const char *path, ...)
    __attribute__((format(printf, 3, 4)));
RC ZAVMgrVGetTableModDate(const ZAVMgr *self, uint64_t *mtime, const char *path, va_list args);

RC ZAVNamelistAddRef(const NameList *list);
RC ZAVNamelistRelease(const NameList *list);
RC ZAVNamelistCount(const NameList *list, uint32_t *count);
RC ZAVNamelistGet(const NameList *list, uint32_t index, const char **name);
