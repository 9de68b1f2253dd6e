// WEXManager: the root of the engine. It owns the physical manager over a
// working directory, the root schema with the intrinsic declarations and the
// root linker with the built-in functions; tables and databases are opened
// through it. Its search paths (module and schema include directories) come
// from the configuration and from directories beside the program.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "db/manager.h"
#include "runtime/dlist.h"
#include "runtime/rc.h"
#include "runtime/refcount.h"
#include "schema/linker.h"
#include "schema/schema.h"

struct KConfig;

constexpr uint32_t kWEXManagerVersion = 0x02000005;
constexpr uint32_t kWEXManagerBufferSize = 32776;
constexpr uint32_t kWEXManagerPathMax = 4096;

struct WEXManager {
    const KDBManager *kmgr;
    VSchema *schema;
    VLinker *linker;
    void *user;
    void (*user_whack)(void *data);
    DList pbuffers;  // free pooled buffers
    uint32_t pbmax;  // most kept
    uint32_t pbcount;
    uint32_t pblimit;
    uint32_t pballoc;
    RefCount refcount;
};

RC WEXManagerMakeRead(const WEXManager **out, const KDirectory *wd);
RC WEXManagerAddRef(const WEXManager *self);
RC WEXManagerRelease(const WEXManager *self);
WEXManager *WEXManagerAttach(const WEXManager *self);
RC WEXManagerDetach(const WEXManager *self);

RC WEXManagerVersion(const WEXManager *self, uint32_t *version);
RC WEXManagerOpenKDBManagerRead(const WEXManager *self, const KDBManager **kmgr);
RC WEXManagerWritable(const WEXManager *self, const char *path, ...)
    __attribute__((format(printf, 2, 3)));
RC WEXManagerVWritable(const WEXManager *self, const char *path, va_list args);
RC WEXManagerAddSchemaIncludePath(const WEXManager *self, const char *path, ...)
    __attribute__((format(printf, 2, 3)));
RC WEXManagerVAddSchemaIncludePath(const WEXManager *self, const char *path, va_list args);
RC WEXManagerAddModPath(const WEXManager *self, const char *path, ...)
    __attribute__((format(printf, 2, 3)));
RC WEXManagerVAddModPath(const WEXManager *self, const char *path, va_list args);
RC WEXManagerGetUserData(const WEXManager *self, void **data);
RC WEXManagerSetUserData(const WEXManager *self, void *data, void (*destroy)(void *data));
RC WEXManagerGetBuffer(const WEXManager *self, void **buffer);
RC WEXManagerReturnBuffer(void *buffer, const WEXManager *self);
RC WEXManagerCheckReady(const WEXManager *self);

// A new schema whose parent is the root schema.
RC WEXManagerMakeSchema(const WEXManager *self, VSchema **schema);

// Search paths. The default directories are looked up in home (the
// program's directory when made); exposed so that a chosen home can be used.
RC WEXManagerReadConfigPath(const KConfig *cfg, const char *key, char *buffer, size_t bsize,
                            size_t *size);
RC WEXManagerConfigPaths(WEXManager *self, bool update);
RC WEXManagerDefaultPathsIn(WEXManager *self, const KDirectory *home, bool update);
RC WEXManagerDefaultPaths(WEXManager *self, bool update);
