/*
 * Builds and runs a reference-counted manager that ties together a database manager, an intrinsic
 * schema and a linker, and lends out reusable fixed-size buffers. Construction creates the three
 * parts in turn, then feeds search paths to the linker and schema, first from configuration and
 * then from directories found under the library's home. Later calls mostly check their arguments
 * and forward to one of those parts. Teardown happens in one place, reached when either kind of
 * reference count reports that the object is due for destruction. Public functions take a const
 * manager and cast that away where they change counts, user data or the buffer pool.
 */
#include "engine/manager.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "engine/builtins.h"
#include "fs/config/config.h"
#include "fs/directory.h"
#include "fs/dyld.h"
#include "fs/sys_dir.h"
#include "runtime/memory.h"

namespace {

constexpr const char *kClass = "WEXManager";

struct PoolBuffer {
    DListNode node;
};

// The list node lies at the very start of a pooled buffer, so freeing the node pointer frees the
// whole buffer. Buffers still lent out are not on the list and are not touched here.
void FreePool(WEXManager *self) {
    while (DListNode *n = DListPopHead(&self->pbuffers)) MemFree(n);
    self->pbcount = 0;
}

// The database manager goes first because its release is the one failure handled here. At that
// point nothing else has been freed, so the count can be set back to 1 and the manager stays whole
// for a later release to try again.
RC Whack(WEXManager *self) {
    if (self->kmgr != nullptr) {
        if (RC rc = KDBManagerRelease(self->kmgr)) {
            RefCountInit(&self->refcount, 1, kClass, "whack", "vmgr");
            return rc;
        }
        self->kmgr = nullptr;
    }
    if (self->user != nullptr && self->user_whack != nullptr) self->user_whack(self->user);
    VSchemaRelease(self->schema);
    VLinkerRelease(self->linker);
    FreePool(self);
    MemFree(self);
    return 0;
}

// Adds every non-empty ':'-separated piece of the value.
template <typename Add>
RC AddPieces(const char *text, size_t size, Add add) {
    size_t start = 0;
    // The loop runs one step past the end so that the last piece is closed without a trailing
    // colon; the bounds test comes first, so text[size] is never read. With "a::b/c" (size 6), "a"
    // is added at i=1, the empty piece is skipped at i=2, and "b/c" is added at i=6.
    for (size_t i = 0; i <= size; ++i) {
        if (i < size && text[i] != ':') continue;
        if (i > start) {
            if (RC rc = add(int(i - start), text + start)) return rc;
        }
        start = i + 1;
    }
    return 0;
}

RC AddModPath(WEXManager *self, int len, const char *text) {
    // The piece is not null-terminated, so its length must travel with it as the precision of the
    // format.
    return VLinkerAddSearchPath(self->linker, "%.*s", len, text);
}

RC AddSchemaPath(WEXManager *self, int len, const char *text) {
    return VSchemaAddIncludePath(self->schema, "%.*s", len, text);
}

bool IsDir(const KDirectory *home, const char *path) {
    // The alias bit is masked off so that a link to a directory counts as a directory too.
    return (KDirectoryPathType(home, "%s", path) & ~uint32_t(kptAlias)) == kptDir;
}

// Adds the directory home/path when it exists.
template <typename Add>
RC AddExisting(const KDirectory *home, const char *path, Add add) {
    // A missing directory is a normal case and reports success, which lets callers probe a list of
    // candidates without special handling.
    if (!IsDir(home, path)) return 0;
    char resolved[kWEXManagerPathMax];
    if (RC rc = KDirectoryResolvePath(home, true, resolved, sizeof resolved, "%s", path)) return rc;
    return add(resolved);
}

const char *const kModRead[] = {"orva/mod", "wex/mod", "../mod"};
const char *const kModUpdate[] = {"orva/wmod", "wex/wmod", "../wmod"};
const char *const kSchemaDirs[] = {"orva/schema", "wex/schema", "../schema"};

}  // namespace

RC WEXManagerMakeRead(const WEXManager **out, const KDirectory *wd) {
    if (out == nullptr) return RC(rcWEX, rcMgr, rcConstructing, rcParam, rcNull);
    *out = nullptr;
    auto *self = static_cast<WEXManager *>(MemAllocZero(1, sizeof(WEXManager)));
    if (self == nullptr) return RC(rcWEX, rcMgr, rcConstructing, rcMemory, rcExhausted);
    // Zeroed memory is not a constructed list, so the constructor is run in place before the pool
    // can be used.
    new (&self->pbuffers) DList();
    RC rc = KDBManagerMakeRead(&self->kmgr, wd);
    if (rc == 0) rc = VSchemaMakeIntrinsic(&self->schema);
    if (rc == 0) {
        uint32_t count = 0;
        const VLinkerIntrinsic *rows = WEXBuiltinTable(&count);
        rc = VLinkerMakeIntrinsic(&self->linker, rows, count);
    }
    if (rc == 0) {
        // Configured paths are added ahead of the built-in default ones; an error from either call
        // abandons the construction.
        rc = WEXManagerConfigPaths(self, false);
        if (rc == 0) rc = WEXManagerDefaultPaths(self, false);
    }
    if (rc != 0) {
        // The count is not set up yet, so the parts are released directly rather than through
        // Whack. Pointers for steps that were not reached are still null from the zeroed
        // allocation, so these release calls must accept null.
        VLinkerRelease(self->linker);
        VSchemaRelease(self->schema);
        KDBManagerRelease(self->kmgr);
        MemFree(self);
        return rc;
    }
    // The caller's single reference is created only once every step has succeeded.
    RefCountInit(&self->refcount, 1, kClass, "make-read", "vmgr");
    *out = self;
    return 0;
}

RC WEXManagerAddRef(const WEXManager *self) {
    if (self != nullptr &&
        RefCountAdd(&const_cast<WEXManager *>(self)->refcount, kClass) == RefCountLimit)
        return RC(rcWEX, rcMgr, rcAttaching, rcRange, rcExcessive);
    return 0;
}

RC WEXManagerRelease(const WEXManager *self) {
    if (self == nullptr) return 0;
    auto *m = const_cast<WEXManager *>(self);
    switch (RefCountDrop(&m->refcount, kClass)) {
    case RefCountDestroy:
        return Whack(m);
    case RefCountUnderflow:
        return RC(rcWEX, rcMgr, rcReleasing, rcRange, rcExcessive);
    default:
        return 0;
    }
}

// Uses the dependent form of the count, so it must be paired with WEXManagerDetach, not
// WEXManagerRelease. A null result means either a null manager or a count at its limit.
WEXManager *WEXManagerAttach(const WEXManager *self) {
    if (self == nullptr) return nullptr;
    auto *m = const_cast<WEXManager *>(self);
    if (RefCountAddDep(&m->refcount, kClass) == RefCountLimit) return nullptr;
    return m;
}

RC WEXManagerDetach(const WEXManager *self) {
    if (self == nullptr) return 0;
    auto *m = const_cast<WEXManager *>(self);
    switch (RefCountDropDep(&m->refcount, kClass)) {
    case RefCountDestroy:
        return Whack(m);
    case RefCountUnderflow:
        return RC(rcWEX, rcMgr, rcReleasing, rcRange, rcExcessive);
    default:
        return 0;
    }
}

RC WEXManagerVersion(const WEXManager *self, uint32_t *version) {
    if (version == nullptr) return RC(rcWEX, rcMgr, rcAccessing, rcParam, rcNull);
    if (self == nullptr) return RC(rcWEX, rcMgr, rcAccessing, rcSelf, rcNull);
    *version = kWEXManagerVersion;
    return 0;
}

RC WEXManagerOpenKDBManagerRead(const WEXManager *self, const KDBManager **kmgr) {
    if (kmgr == nullptr) return RC(rcWEX, rcMgr, rcAccessing, rcParam, rcNull);
    *kmgr = nullptr;
    if (self == nullptr) return RC(rcWEX, rcMgr, rcAccessing, rcSelf, rcNull);
    // The reference is taken before the pointer is handed out, so the caller owns it and must
    // release it; on failure the output stays null.
    if (RC rc = KDBManagerAddRef(self->kmgr)) return rc;
    *kmgr = self->kmgr;
    return 0;
}

RC WEXManagerWritable(const WEXManager *self, const char *path, ...) {
    va_list args;
    va_start(args, path);
    RC rc = WEXManagerVWritable(self, path, args);
    va_end(args);
    return rc;
}

RC WEXManagerVWritable(const WEXManager *self, const char *path, va_list args) {
    if (self == nullptr) return RC(rcWEX, rcMgr, rcAccessing, rcSelf, rcNull);
    return KDBManagerVWritable(self->kmgr, path, args);
}

RC WEXManagerAddSchemaIncludePath(const WEXManager *self, const char *path, ...) {
    va_list args;
    va_start(args, path);
    RC rc = WEXManagerVAddSchemaIncludePath(self, path, args);
    va_end(args);
    return rc;
}

RC WEXManagerVAddSchemaIncludePath(const WEXManager *self, const char *path, va_list args) {
    if (self == nullptr) return RC(rcWEX, rcMgr, rcUpdating, rcSelf, rcNull);
    // The path goes into the manager's own schema, the same one WEXManagerMakeSchema passes on
    // when it creates a new schema.
    return VSchemaVAddIncludePath(self->schema, path, args);
}

RC WEXManagerAddModPath(const WEXManager *self, const char *path, ...) {
    va_list args;
    va_start(args, path);
    RC rc = WEXManagerVAddModPath(self, path, args);
    va_end(args);
    return rc;
}

RC WEXManagerVAddModPath(const WEXManager *self, const char *path, va_list args) {
    if (self == nullptr) return RC(rcWEX, rcMgr, rcUpdating, rcSelf, rcNull);
    return VLinkerVAddSearchPath(self->linker, path, args);
}

RC WEXManagerGetUserData(const WEXManager *self, void **data) {
    if (data == nullptr) return RC(rcWEX, rcMgr, rcAccessing, rcParam, rcNull);
    *data = nullptr;
    if (self == nullptr) return RC(rcWEX, rcMgr, rcAccessing, rcSelf, rcNull);
    *data = self->user;
    return 0;
}

// The destroy callback is called from Whack, and only when both it and the data are non-null. Pass
// a null callback to keep ownership of the data.
RC WEXManagerSetUserData(const WEXManager *self, void *data, void (*destroy)(void *data)) {
    if (self == nullptr) return RC(rcWEX, rcMgr, rcUpdating, rcSelf, rcNull);
    auto *m = const_cast<WEXManager *>(self);
    m->user = data;
    m->user_whack = destroy;
    return 0;
}

RC WEXManagerGetBuffer(const WEXManager *self, void **buffer) {
    if (buffer == nullptr) return RC(rcWEX, rcMgr, rcAllocating, rcParam, rcNull);
    *buffer = nullptr;
    if (self == nullptr) return RC(rcWEX, rcMgr, rcAllocating, rcSelf, rcNull);
    auto *m = const_cast<WEXManager *>(self);
    // Reusing a pooled buffer changes only pbcount. The pballoc count covers buffers both lent and
    // pooled, so it moves only on real allocation and freeing. A reused buffer still holds old
    // contents, with list links over its first bytes.
    if (DListNode *n = DListPopHead(&m->pbuffers)) {
        --m->pbcount;
        *buffer = n;
        return 0;
    }
    if (m->pballoc > m->pblimit) return RC(rcWEX, rcMgr, rcAllocating, rcResources, rcExhausted);
    void *b = MemAlloc(kWEXManagerBufferSize);
    if (b == nullptr) return RC(rcWEX, rcMgr, rcAllocating, rcMemory, rcExhausted);
    ++m->pballoc;
    *buffer = b;
    return 0;
}

RC WEXManagerReturnBuffer(void *buffer, const WEXManager *self) {
    if (buffer == nullptr) return 0;
    auto *m = const_cast<WEXManager *>(self);
    // Below pbmax the buffer is kept, and a list node is built over its first bytes, so the caller
    // must not use it after this call. Otherwise, or with a null manager, it goes straight back to
    // the heap.
    if (m != nullptr && m->pbcount < m->pbmax) {
        auto *n = new (buffer) DListNode();
        DListPushTail(&m->pbuffers, n);
        ++m->pbcount;
        return 0;
    }
    MemFree(buffer);
    if (m != nullptr && m->pballoc > 0) --m->pballoc;
    return 0;
}

RC WEXManagerCheckReady(const WEXManager *self) {
    if (self == nullptr) return RC(rcWEX, rcMgr, rcExecuting, rcSelf, rcNull);
    // This error is raised under rcDB instead of rcWEX, which lets a caller tell a missing
    // database manager from a null WEXManager.
    if (self->kmgr == nullptr) return RC(rcDB, rcMgr, rcExecuting, rcSelf, rcNull);
    return 0;
}

RC WEXManagerMakeSchema(const WEXManager *self, VSchema **schema) {
    if (schema == nullptr) return RC(rcWEX, rcMgr, rcConstructing, rcParam, rcNull);
    *schema = nullptr;
    if (self == nullptr) return RC(rcWEX, rcMgr, rcConstructing, rcSelf, rcNull);
    return VSchemaMake(schema, self->schema);
}

// ---- search paths ----

RC WEXManagerReadConfigPath(const KConfig *cfg, const char *key, char *buffer, size_t bsize,
                            size_t *size) {
    *size = 0;
    const KConfigNode *node = nullptr;
    RC rc = KConfigOpenNodeRead(cfg, &node, "%s", key);
    if (rc != 0) return rc;
    size_t num_read = 0, remaining = 0;
    rc = KConfigNodeRead(node, 0, buffer, bsize, &num_read, &remaining);
    // A value that does not fit in the buffer is refused, since a cut-off list could end in a
    // wrong path.
    if (rc == 0 && remaining != 0) rc = RC(rcWEX, rcMgr, rcConstructing, rcPath, rcExcessive);
    // The search is bounded by num_read, so it does not depend on a terminator. One percent sign
    // rejects the whole value, not just the piece that holds it.
    if (rc == 0 && std::memchr(buffer, '%', num_read) != nullptr)
        rc = RC(rcWEX, rcMgr, rcConstructing, rcPath, rcInvalid);
    KConfigNodeRelease(node);
    if (rc == 0) *size = num_read;
    return rc;
}

RC WEXManagerConfigPaths(WEXManager *self, bool update) {
    KConfig *cfg = nullptr;
    // Configuration is optional: if it cannot be made, construction goes on with the default
    // directories.
    if (KConfigMake(&cfg, nullptr) != 0) return 0;
    char buffer[kWEXManagerPathMax];
    size_t size = 0;
    RC rc = WEXManagerReadConfigPath(cfg, update ? "wex/wmodule/paths" : "wex/module/paths", buffer,
                                     sizeof buffer, &size);
    if (rc == 0) {
        if (AddPieces(buffer, size,
                      [self](int len, const char *t) { return AddModPath(self, len, t); })) {
            KConfigRelease(cfg);
            return 0;
        }
    }
    // The buffer is reused for the schema list, and rc is overwritten, so a module list that could
    // not be read does not stop this step.
    rc = WEXManagerReadConfigPath(cfg, "wex/schema/paths", buffer, sizeof buffer, &size);
    if (rc == 0) {
        rc = AddPieces(buffer, size,
                       [self](int len, const char *t) { return AddSchemaPath(self, len, t); });
    } else if (GetRCState(rc) == rcNotFound) {
        // no configured schema directories
        rc = 0;
    }
    KConfigRelease(cfg);
    return rc;
}

RC WEXManagerDefaultPathsIn(WEXManager *self, const KDirectory *home, bool update) {
    // The update flag selects only the module directories; the schema directories are the same in
    // both modes.
    const char *const *mods = update ? kModUpdate : kModRead;
    auto add_mod = [self](const char *path) {
        return VLinkerAddSearchPath(self->linker, "%s", path);
    };
    auto add_schema = [self](const char *path) {
        return VSchemaAddIncludePath(self->schema, "%s", path);
    };
    char name[64];
    // Suffixed module directories are added before the plain ones. For reading, the first
    // candidate is "orva/mod32", and "orva/mod" is tried only after all three suffixed names.
    for (int i = 0; i < 3; ++i) {
        std::snprintf(name, sizeof name, "%s%u", mods[i], 32u);
        if (RC rc = AddExisting(home, name, add_mod)) return rc;
    }
    for (int i = 0; i < 3; ++i)
        if (RC rc = AddExisting(home, mods[i], add_mod)) return rc;
    for (int i = 0; i < 3; ++i)
        if (RC rc = AddExisting(home, kSchemaDirs[i], add_schema)) return rc;
    return 0;
}

RC WEXManagerDefaultPaths(WEXManager *self, bool update) {
    KDyld *dyld = nullptr;
    RC rc = KDyldMake(&dyld);
    if (rc != 0) return rc;
    const KDirectory *home = nullptr;
    // This function's own address is passed as the reference point for locating the home
    // directory.
    rc = KDyldOpenHomeDir(dyld, &home, reinterpret_cast<const void *>(&WEXManagerDefaultPaths));
    if (rc == 0) rc = WEXManagerDefaultPathsIn(self, home, update);
    KDirectoryRelease(home);
    KDyldRelease(dyld);
    return rc;
}
