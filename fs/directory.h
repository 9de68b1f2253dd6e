// KDirectory: the abstract directory every directory of the system is reached
// through. An implementation embeds the record at the start of its own and
// fills a KDirectoryMethods table; callers use only the public functions
// below, which check their arguments and the table's version before calling
// a slot.
//
// Paths are UTF-8, '/'-separated, and given as a printf format with its
// arguments (formatted with vsnprintf). Names that come from outside are
// always arguments ("%s"), never the format.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "runtime/rc.h"
#include "runtime/refcount.h"

struct KDirectory;
struct KFile;
struct KSysDir;
struct NameList;

// The kind of a path; callers take type & kptTypeMask to ignore kptAlias.
enum KPathType : uint32_t {
    kptNotFound = 0,
    kptBadPath = 1,
    kptFile = 2,
    kptDir = 3,
    kptCharDev = 4,
    kptZombieFile = 7,  // an archive member whose data runs past the archive's end
    kptAlias = 0x80,    // the path was reached through an alias
};

// A path type without its kptAlias bit.
constexpr uint32_t kptTypeMask = 0x7f;

// Path buffers of the directory layer and the layers above it: a path with
// its terminator fits this many bytes.
constexpr size_t kPathBufferBytes = 4096;

// Implementations take mode & 0x7f.
enum KCreateMode : uint32_t {
    kcmOpen = 0,    // open an existing object or create it
    kcmInit = 1,    // create, or empty an existing object
    kcmCreate = 2,  // create; an existing object is an error
    kcmParents = 0x80,
};

typedef bool (*KDirectoryListFilter)(const KDirectory *dir, const char *name, void *data);
typedef RC (*KDirectoryVisitFunc)(const KDirectory *dir, uint32_t type, const char *name,
                                  void *data);
typedef RC (*KDirectoryVisitUpdateFunc)(KDirectory *dir, uint32_t type, const char *name,
                                        void *data);

// The slots in table order. Minor 1 adds date, set_date and get_sysdir;
// minor 2 adds file_locator.
struct KDirectoryMethods {
    uint32_t major;  // must be 1
    uint32_t minor;  // 0, 1 or 2
    RC (*whack)(KDirectory *self);
    RC(*list)
    (const KDirectory *self, const NameList **list, KDirectoryListFilter filter, void *data,
     const char *path, va_list args);
    RC(*visit)
    (const KDirectory *self, bool recurse, KDirectoryVisitFunc f, void *data, const char *path,
     va_list args);
    RC(*visit_update)
    (KDirectory *self, bool recurse, KDirectoryVisitUpdateFunc f, void *data, const char *path,
     va_list args);
    uint32_t (*path_type)(const KDirectory *self, const char *path, va_list args);
    RC(*resolve_path)
    (const KDirectory *self, bool absolute, char *resolved, size_t rsize, const char *path,
     va_list args);
    RC(*resolve_alias)
    (const KDirectory *self, bool absolute, char *resolved, size_t rsize, const char *alias,
     va_list args);
    RC (*rename)(KDirectory *self, bool force, const char *from, const char *to);
    RC (*remove)(KDirectory *self, bool force, const char *path, va_list args);
    RC (*clear_dir)(KDirectory *self, bool force, const char *path, va_list args);
    RC (*access)(const KDirectory *self, uint32_t *access, const char *path, va_list args);
    RC(*set_access)
    (KDirectory *self, bool recurse, uint32_t access, uint32_t mask, const char *path,
     va_list args);
    RC(*create_alias)
    (KDirectory *self, uint32_t access, uint32_t mode, const char *targ, const char *alias);
    RC (*open_file_read)(const KDirectory *self, const KFile **f, const char *path, va_list args);
    RC (*open_file_write)(KDirectory *self, KFile **f, bool update, const char *path, va_list args);
    RC(*create_file)
    (KDirectory *self, KFile **f, bool update, uint32_t access, uint32_t mode, const char *path,
     va_list args);
    RC (*file_size)(const KDirectory *self, uint64_t *size, const char *path, va_list args);
    RC (*set_file_size)(KDirectory *self, uint64_t size, const char *path, va_list args);
    RC(*open_dir_read)
    (const KDirectory *self, const KDirectory **sub, bool chroot, const char *path, va_list args);
    RC(*open_dir_update)
    (KDirectory *self, KDirectory **sub, bool chroot, const char *path, va_list args);
    RC(*create_dir)
    (KDirectory *self, uint32_t access, uint32_t mode, const char *path, va_list args);
    RC (*destroy_file)(const KDirectory *self, KFile *f);  // may be NULL
    // minor >= 1
    RC (*date)(const KDirectory *self, uint64_t *date, const char *path, va_list args);
    RC (*set_date)(KDirectory *self, bool recurse, uint64_t date, const char *path, va_list args);
    const KSysDir *(*get_sysdir)(const KDirectory *self);
    // minor >= 2
    RC (*file_locator)(const KDirectory *self, uint64_t *locator, const char *path, va_list args);
};

struct KDirectory {
    const KDirectoryMethods *vt;
    mutable RefCount refcount;
    uint8_t read_only;  // 1 when opened without update rights
};

// For implementations: binds the table, read_only = !update, count 1.
RC KDirectoryInit(KDirectory *self, const KDirectoryMethods *vt, const char *classname,
                  const char *path, bool update);

RC KDirectoryAddRef(const KDirectory *self);
// Destroys at the last reference; a failed destroy keeps the object alive
// with a count of 1 and returns the failure.
RC KDirectoryRelease(const KDirectory *self);

RC KDirectoryList(const KDirectory *self, const NameList **list, KDirectoryListFilter filter,
                  void *data, const char *path, ...) __attribute__((format(printf, 5, 6)));
RC KDirectoryVList(const KDirectory *self, const NameList **list, KDirectoryListFilter filter,
                   void *data, const char *path, va_list args);
RC KDirectoryVisit(const KDirectory *self, bool recurse, KDirectoryVisitFunc f, void *data,
                   const char *path, ...) __attribute__((format(printf, 5, 6)));
RC KDirectoryVVisit(const KDirectory *self, bool recurse, KDirectoryVisitFunc f, void *data,
                    const char *path, va_list args);
RC KDirectoryVisitUpdate(KDirectory *self, bool recurse, KDirectoryVisitUpdateFunc f, void *data,
                         const char *path, ...) __attribute__((format(printf, 5, 6)));
RC KDirectoryVVisitUpdate(KDirectory *self, bool recurse, KDirectoryVisitUpdateFunc f, void *data,
                          const char *path, va_list args);
uint32_t KDirectoryPathType(const KDirectory *self, const char *path, ...)
    __attribute__((format(printf, 2, 3)));
uint32_t KDirectoryVPathType(const KDirectory *self, const char *path, va_list args);
RC KDirectoryResolvePath(const KDirectory *self, bool absolute, char *resolved, size_t rsize,
                         const char *path, ...) __attribute__((format(printf, 5, 6)));
RC KDirectoryVResolvePath(const KDirectory *self, bool absolute, char *resolved, size_t rsize,
                          const char *path, va_list args);
RC KDirectoryResolveAlias(const KDirectory *self, bool absolute, char *resolved, size_t rsize,
                          const char *alias, ...) __attribute__((format(printf, 5, 6)));
RC KDirectoryVResolveAlias(const KDirectory *self, bool absolute, char *resolved, size_t rsize,
                           const char *alias, va_list args);
// Plain paths, no format.
RC KDirectoryRename(KDirectory *self, bool force, const char *from, const char *to);
RC KDirectoryRemove(KDirectory *self, bool force, const char *path, ...)
    __attribute__((format(printf, 3, 4)));
RC KDirectoryVRemove(KDirectory *self, bool force, const char *path, va_list args);
RC KDirectoryClearDir(KDirectory *self, bool force, const char *path, ...)
    __attribute__((format(printf, 3, 4)));
RC KDirectoryVClearDir(KDirectory *self, bool force, const char *path, va_list args);
RC KDirectoryAccess(const KDirectory *self, uint32_t *access, const char *path, ...)
    __attribute__((format(printf, 3, 4)));
RC KDirectoryVAccess(const KDirectory *self, uint32_t *access, const char *path, va_list args);
RC KDirectorySetAccess(KDirectory *self, bool recurse, uint32_t access, uint32_t mask,
                       const char *path, ...) __attribute__((format(printf, 5, 6)));
RC KDirectoryVSetAccess(KDirectory *self, bool recurse, uint32_t access, uint32_t mask,
                        const char *path, va_list args);
// Plain paths, no format.
RC KDirectoryCreateAlias(KDirectory *self, uint32_t access, uint32_t mode, const char *targ,
                         const char *alias);
RC KDirectoryOpenFileRead(const KDirectory *self, const KFile **f, const char *path, ...)
    __attribute__((format(printf, 3, 4)));
RC KDirectoryVOpenFileRead(const KDirectory *self, const KFile **f, const char *path, va_list args);
RC KDirectoryOpenFileWrite(KDirectory *self, KFile **f, bool update, const char *path, ...)
    __attribute__((format(printf, 4, 5)));
RC KDirectoryVOpenFileWrite(KDirectory *self, KFile **f, bool update, const char *path,
                            va_list args);
RC KDirectoryCreateFile(KDirectory *self, KFile **f, bool update, uint32_t access, uint32_t mode,
                        const char *path, ...) __attribute__((format(printf, 6, 7)));
RC KDirectoryVCreateFile(KDirectory *self, KFile **f, bool update, uint32_t access, uint32_t mode,
                         const char *path, va_list args);
RC KDirectoryFileSize(const KDirectory *self, uint64_t *size, const char *path, ...)
    __attribute__((format(printf, 3, 4)));
RC KDirectoryVFileSize(const KDirectory *self, uint64_t *size, const char *path, va_list args);
RC KDirectorySetFileSize(KDirectory *self, uint64_t size, const char *path, ...)
    __attribute__((format(printf, 3, 4)));
RC KDirectoryVSetFileSize(KDirectory *self, uint64_t size, const char *path, va_list args);
RC KDirectoryOpenDirRead(const KDirectory *self, const KDirectory **sub, bool chroot,
                         const char *path, ...) __attribute__((format(printf, 4, 5)));
RC KDirectoryVOpenDirRead(const KDirectory *self, const KDirectory **sub, bool chroot,
                          const char *path, va_list args);
RC KDirectoryOpenDirUpdate(KDirectory *self, KDirectory **sub, bool chroot, const char *path, ...)
    __attribute__((format(printf, 4, 5)));
RC KDirectoryVOpenDirUpdate(KDirectory *self, KDirectory **sub, bool chroot, const char *path,
                            va_list args);
RC KDirectoryCreateDir(KDirectory *self, uint32_t access, uint32_t mode, const char *path, ...)
    __attribute__((format(printf, 4, 5)));
RC KDirectoryVCreateDir(KDirectory *self, uint32_t access, uint32_t mode, const char *path,
                        va_list args);
RC KDirectoryDestroyFile(const KDirectory *self, KFile *f);
RC KDirectoryDate(const KDirectory *self, uint64_t *date, const char *path, ...)
    __attribute__((format(printf, 3, 4)));
RC KDirectoryVDate(const KDirectory *self, uint64_t *date, const char *path, va_list args);
RC KDirectorySetDate(KDirectory *self, bool recurse, uint64_t date, const char *path, ...)
    __attribute__((format(printf, 4, 5)));
RC KDirectoryVSetDate(KDirectory *self, bool recurse, uint64_t date, const char *path,
                      va_list args);
// The underlying Windows directory, or NULL.
const KSysDir *KDirectoryGetSysDir(const KDirectory *self);
RC KDirectoryFileLocator(const KDirectory *self, uint64_t *locator, const char *path, ...)
    __attribute__((format(printf, 3, 4)));
RC KDirectoryVFileLocator(const KDirectory *self, uint64_t *locator, const char *path,
                          va_list args);

// "kcmOpen", ..., "kcmCreate|kcmParents"; "BAD MODE" for anything else.
const char *KCreateModeName(uint32_t mode);
