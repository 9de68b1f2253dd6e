// The accession path object: what "libzav-path.dll" hands out through its
// entry ZAVPathMakeImpl. The object's first word points to its function
// table: the interface version (1), then eleven slots in the order below.
// This header is shared by the program and by path modules alike, so it is
// plain C with fixed-width types.
#ifndef ZAV_DOMAIN_ZAV_PATH_H
#define ZAV_DOMAIN_ZAV_PATH_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t RC;
struct KDirectory;
struct NameList;
typedef struct ZAVPath ZAVPath;

typedef struct ZAVPath_vt_v1 {
    uint32_t version;                                          /* 1 */
    RC (*whack)(ZAVPath *self);                                /* 1: never called */
    RC (*add_ref)(const ZAVPath *self);                        /* 2 */
    RC (*release)(const ZAVPath *self);                        /* 3 */
    RC (*get_version)(const ZAVPath *self, uint32_t *version); /* 4 */
    RC (*clear)(ZAVPath *self);                                /* 5 */
    RC (*add_rep_path)(ZAVPath *self, const char *rep);        /* 6 */
    RC (*add_vol_path)(ZAVPath *self, const char *vol);        /* 7 */
    RC(*full)
    (const ZAVPath *self, const char *rep, const char *vol, const char *accession, char *path,
     uint64_t size);                                             /* 8 */
    int32_t (*test)(const ZAVPath *self, const char *accession); /* 9: nonzero is true */
    RC(*find_with_flags)
    (const ZAVPath *self, const char *accession, char *path, uint64_t size,
     uint32_t flags);                                                              /* 10 */
    RC (*list)(const ZAVPath *self, const struct NameList **list, uint32_t flags); /* 11 */
} ZAVPath_vt_v1;

struct ZAVPath {
    const ZAVPath_vt_v1 *vt;
};

/* The entry of a path module: one new reference in *path. */
typedef RC (*ZAVPathMakeImplFn)(ZAVPath **path, const struct KDirectory *dir);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
#include "runtime/rc.h"

// The wrappers: argument checks, then the slot.
RC ZAVPathMake(ZAVPath **path, const KDirectory *dir);
RC ZAVPathAddRef(const ZAVPath *self);
RC ZAVPathRelease(const ZAVPath *self);
RC ZAVPathVersion(const ZAVPath *self, uint32_t *version);
RC ZAVPathClear(ZAVPath *self);
RC ZAVPathAddRepPath(ZAVPath *self, const char *rep);
RC ZAVPathAddVolPath(ZAVPath *self, const char *vol);
RC ZAVPathFull(const ZAVPath *self, const char *rep, const char *vol, const char *accession,
               char *path, size_t size);
bool ZAVPathTest(const ZAVPath *self, const char *accession);
RC ZAVPathFind(const ZAVPath *self, const char *accession, char *path, size_t size);
RC ZAVPathFindWithFlags(const ZAVPath *self, const char *accession, char *path, size_t size,
                        uint32_t flags);
RC ZAVPathList(const ZAVPath *self, const NameList **list, uint32_t flags);
#endif

#endif
