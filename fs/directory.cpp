/*
 * Checks the arguments of directory operations and then calls the implementation through its
 * method table. The variadic functions mostly just wrap their arguments in a va_list and call the
 * V form, where the checks are made. Results handed back through a pointer to an object or number
 * are cleared before the remaining checks, so a refused call leaves null or zero there. An
 * object's life starts in KDirectoryInit with one reference and ends when KDirectoryRelease drops
 * the last one and calls whack.
 */
#include "fs/directory.h"

#include <new>

#include "fs/file.h"
#include "runtime/name_list.h"

namespace {

// Fixes the first two parts of the code, so callers give the operation, the object at fault and
// its state.
constexpr RC DirRC(uint32_t ctx, uint32_t obj, uint32_t state) {
    return RC(rcFS, rcDirectory, ctx, obj, state);
}

// The path checks every operation with a path makes: NULL before empty.
RC CheckPath(const char *path, uint32_t ctx) {
    // Null has to be ruled out before the first character is read.
    if (path == nullptr) return DirRC(ctx, rcPath, rcNull);
    // For the operations that take arguments this looks at the format, not the expanded text: "%s"
    // with an empty string passes here.
    if (path[0] == 0) return DirRC(ctx, rcPath, rcInvalid);
    return 0;
}

RC CheckVersion(const KDirectory *self, uint32_t min_minor, uint32_t ctx) {
    if (self->vt->major != 1 || self->vt->minor < min_minor)
        return DirRC(ctx, rcInterface, rcBadVersion);
    return 0;
}

RC CheckReadOnly(const KDirectory *self, uint32_t ctx) {
    return self->read_only ? DirRC(ctx, rcDirectory, rcReadonly) : 0;
}

// The checks of the operations with an out number: out, dir, path, version.
template <typename T>
RC CheckOutNumber(const KDirectory *self, T *out, const char *path, uint32_t min_minor,
                  uint32_t ctx) {
    // The out pointer comes first so that the number can be zeroed before any other check fails.
    if (out == nullptr) return DirRC(ctx, rcParam, rcNull);
    *out = 0;
    if (self == nullptr) return DirRC(ctx, rcSelf, rcNull);
    if (RC rc = CheckPath(path, ctx)) return rc;
    // The version comes last because it is read through self, which must be known not to be null.
    return CheckVersion(self, min_minor, ctx);
}

// The checks of the updating operations with a path: dir, path, read-only, version.
RC CheckUpdate(const KDirectory *self, const char *path, uint32_t min_minor, uint32_t ctx) {
    if (self == nullptr) return DirRC(ctx, rcSelf, rcNull);
    // The path is judged before the access mode, so a null path on a read-only directory is
    // reported as a path error.
    if (RC rc = CheckPath(path, ctx)) return rc;
    if (RC rc = CheckReadOnly(self, ctx)) return rc;
    return CheckVersion(self, min_minor, ctx);
}

// Rename and CreateAlias: two plain paths.
RC CheckTwoPaths(const KDirectory *self, const char *a, const char *b, uint32_t ctx) {
    if (self == nullptr) return DirRC(ctx, rcSelf, rcNull);
    // Both pointers are tested before either string is read. The code returned does not tell which
    // of the two was at fault.
    if (a == nullptr || b == nullptr) return DirRC(ctx, rcPath, rcNull);
    if (a[0] == 0 || b[0] == 0) return DirRC(ctx, rcPath, rcInvalid);
    if (RC rc = CheckReadOnly(self, ctx)) return rc;
    return CheckVersion(self, 0, ctx);
}

// Checks shared by the reading and the updating visit. The callback arrives as a plain pointer
// because the two have different function types. The version is left to the callers, as the
// updating visit tests for read-only first.
RC CheckVisit(const KDirectory *self, const void *f, const char *path) {
    if (self == nullptr) return DirRC(rcVisiting, rcSelf, rcNull);
    if (f == nullptr) return DirRC(rcVisiting, rcFunction, rcNull);
    return CheckPath(path, rcVisiting);
}

RC CheckResolve(const KDirectory *self, const char *resolved, size_t rsize, const char *path) {
    if (self == nullptr) return DirRC(rcResolving, rcSelf, rcNull);
    // A null buffer passes when its size is 0; what happens then is up to the implementation.
    if (resolved == nullptr && rsize != 0) return DirRC(rcResolving, rcBuffer, rcNull);
    if (RC rc = CheckPath(path, rcResolving)) return rc;
    return CheckVersion(self, 0, rcResolving);
}

}  // namespace

// Called by an implementation on the block it has allocated, before the object is used through the
// functions below. The object is written to after the checks, so a refused call leaves it as it
// was.
RC KDirectoryInit(KDirectory *self, const KDirectoryMethods *vt, const char *classname,
                  const char *path, bool update) {
    if (self == nullptr) return DirRC(rcConstructing, rcSelf, rcNull);
    if (vt == nullptr) return DirRC(rcConstructing, rcInterface, rcNull);
    // Major 0 gets a code of its own, apart from versions that are merely unsupported.
    if (vt->major == 0) return DirRC(rcConstructing, rcInterface, rcInvalid);
    // Accepts 1.0, 1.1 and 1.2; both 1.3 and 2.0 are refused. A new minor version with more
    // methods needs this limit raised.
    if (vt->major != 1 || vt->minor > 2) return DirRC(rcConstructing, rcInterface, rcBadVersion);
    self->vt = vt;
    // The flag is stored inverted: a directory opened for update has read_only 0, which
    // CheckReadOnly tests.
    self->read_only = update ? 0 : 1;
    // Implementations hand in raw blocks: the count begins its life here.
    new (&self->refcount) RefCount;
    // The first reference belongs to whoever made the object.
    RefCountInit(&self->refcount, 1, classname, "init", path);
    return 0;
}

RC KDirectoryAddRef(const KDirectory *self) {
    // A null directory is accepted and counts as success, here and in KDirectoryRelease.
    if (self == nullptr) return 0;
    if (RefCountAdd(&self->refcount, "KDirectory") == RefCountLimit)
        return DirRC(rcAttaching, rcRange, rcExcessive);
    return 0;
}

RC KDirectoryRelease(const KDirectory *self) {
    if (self == nullptr) return 0;
    // Other holders remain, so there is nothing to destroy and the call succeeds.
    if (RefCountDrop(&self->refcount, "KDirectory") != RefCountDestroy) return 0;
    // On success whack has ended the object's life, so self must not be touched afterwards.
    RC rc = self->vt->major == 1 ? self->vt->whack(const_cast<KDirectory *>(self))
                                 : DirRC(rcReleasing, rcInterface, rcBadVersion);
    // The object outlives a failed whack with its count used up. Setting the count back to 1 lets
    // the caller release it again.
    if (rc != 0) RefCountInit(&self->refcount, 1, "KDirectory", "failed-release", "orphan");
    return rc;
}

RC KDirectoryList(const KDirectory *self, const NameList **list, KDirectoryListFilter filter,
                  void *data, const char *path, ...) {
    va_list args;
    va_start(args, path);
    // The result is kept in rc because va_end has to run before the function returns. The other
    // variadic functions here follow the same pattern.
    RC rc = KDirectoryVList(self, list, filter, data, path, args);
    va_end(args);
    return rc;
}

RC KDirectoryVList(const KDirectory *self, const NameList **list, KDirectoryListFilter filter,
                   void *data, const char *path, va_list args) {
    if (list == nullptr) return DirRC(rcListing, rcParam, rcNull);
    *list = nullptr;
    if (self == nullptr) return DirRC(rcListing, rcSelf, rcNull);
    // Unlike the other operations, listing takes a null or empty path to mean the directory
    // itself. The replacement has no format directives, so args goes unread.
    if (path == nullptr || path[0] == 0) path = ".";
    if (RC rc = CheckVersion(self, 0, rcListing)) return rc;
    // The filter and its data are passed on without a check.
    return self->vt->list(self, list, filter, data, path, args);
}

RC KDirectoryVisit(const KDirectory *self, bool recurse, KDirectoryVisitFunc f, void *data,
                   const char *path, ...) {
    va_list args;
    va_start(args, path);
    RC rc = KDirectoryVVisit(self, recurse, f, data, path, args);
    va_end(args);
    return rc;
}

RC KDirectoryVVisit(const KDirectory *self, bool recurse, KDirectoryVisitFunc f, void *data,
                    const char *path, va_list args) {
    // The callback is cast just for the null test; the implementation gets it with its real type.
    if (RC rc = CheckVisit(self, reinterpret_cast<const void *>(f), path)) return rc;
    if (RC rc = CheckVersion(self, 0, rcVisiting)) return rc;
    return self->vt->visit(self, recurse, f, data, path, args);
}

RC KDirectoryVisitUpdate(KDirectory *self, bool recurse, KDirectoryVisitUpdateFunc f, void *data,
                         const char *path, ...) {
    va_list args;
    va_start(args, path);
    RC rc = KDirectoryVVisitUpdate(self, recurse, f, data, path, args);
    va_end(args);
    return rc;
}

RC KDirectoryVVisitUpdate(KDirectory *self, bool recurse, KDirectoryVisitUpdateFunc f, void *data,
                          const char *path, va_list args) {
    if (RC rc = CheckVisit(self, reinterpret_cast<const void *>(f), path)) return rc;
    // Read-only is tested even though the visit itself may change nothing, because the callback is
    // of the updating kind.
    if (RC rc = CheckReadOnly(self, rcVisiting)) return rc;
    if (RC rc = CheckVersion(self, 0, rcVisiting)) return rc;
    return self->vt->visit_update(self, recurse, f, data, path, args);
}

uint32_t KDirectoryPathType(const KDirectory *self, const char *path, ...) {
    // The result is a type and not an error code, so bad arguments and a foreign major version all
    // come out as kptBadPath. The order matters: vt is read once self is known not to be null.
    if (self == nullptr || path == nullptr || path[0] == 0 || self->vt->major != 1)
        return kptBadPath;
    va_list args;
    va_start(args, path);
    uint32_t type = self->vt->path_type(self, path, args);
    va_end(args);
    return type;
}

uint32_t KDirectoryVPathType(const KDirectory *self, const char *path, va_list args) {
    // KDirectoryPathType calls the method table itself and not this function, so the same test
    // stands in both and a change to one belongs in the other.
    if (self == nullptr || path == nullptr || path[0] == 0 || self->vt->major != 1)
        return kptBadPath;
    return self->vt->path_type(self, path, args);
}

RC KDirectoryResolvePath(const KDirectory *self, bool absolute, char *resolved, size_t rsize,
                         const char *path, ...) {
    va_list args;
    va_start(args, path);
    RC rc = KDirectoryVResolvePath(self, absolute, resolved, rsize, path, args);
    va_end(args);
    return rc;
}

RC KDirectoryVResolvePath(const KDirectory *self, bool absolute, char *resolved, size_t rsize,
                          const char *path, va_list args) {
    // The buffer is not cleared on a refused call, so the caller should look at it only after
    // success.
    if (RC rc = CheckResolve(self, resolved, rsize, path)) return rc;
    return self->vt->resolve_path(self, absolute, resolved, rsize, path, args);
}

RC KDirectoryResolveAlias(const KDirectory *self, bool absolute, char *resolved, size_t rsize,
                          const char *alias, ...) {
    va_list args;
    va_start(args, alias);
    RC rc = KDirectoryVResolveAlias(self, absolute, resolved, rsize, alias, args);
    va_end(args);
    return rc;
}

RC KDirectoryVResolveAlias(const KDirectory *self, bool absolute, char *resolved, size_t rsize,
                           const char *alias, va_list args) {
    // An alias goes through the same checks as a path and reports the same context, rcResolving;
    // the two operations part at the method called.
    if (RC rc = CheckResolve(self, resolved, rsize, alias)) return rc;
    return self->vt->resolve_alias(self, absolute, resolved, rsize, alias, args);
}

RC KDirectoryRename(KDirectory *self, bool force, const char *from, const char *to) {
    // The two names go on as they are, with no argument list, so a percent sign in them has no
    // special meaning at this level.
    if (RC rc = CheckTwoPaths(self, from, to, rcRenaming)) return rc;
    return self->vt->rename(self, force, from, to);
}

RC KDirectoryRemove(KDirectory *self, bool force, const char *path, ...) {
    va_list args;
    va_start(args, path);
    RC rc = KDirectoryVRemove(self, force, path, args);
    va_end(args);
    return rc;
}

RC KDirectoryVRemove(KDirectory *self, bool force, const char *path, va_list args) {
    // The 0 says that the method is in every 1.x table; the version check then comes down to the
    // major number.
    if (RC rc = CheckUpdate(self, path, 0, rcRemoving)) return rc;
    return self->vt->remove(self, force, path, args);
}

RC KDirectoryClearDir(KDirectory *self, bool force, const char *path, ...) {
    va_list args;
    va_start(args, path);
    RC rc = KDirectoryVClearDir(self, force, path, args);
    va_end(args);
    return rc;
}

RC KDirectoryVClearDir(KDirectory *self, bool force, const char *path, va_list args) {
    // Clearing reports its errors under rcRemoving, just like removing, so the code alone does not
    // tell the two apart.
    if (RC rc = CheckUpdate(self, path, 0, rcRemoving)) return rc;
    return self->vt->clear_dir(self, force, path, args);
}

RC KDirectoryAccess(const KDirectory *self, uint32_t *access, const char *path, ...) {
    va_list args;
    va_start(args, path);
    RC rc = KDirectoryVAccess(self, access, path, args);
    va_end(args);
    return rc;
}

RC KDirectoryVAccess(const KDirectory *self, uint32_t *access, const char *path, va_list args) {
    // The access value is zero after a refused call, so zero means nothing unless the result is
    // checked too.
    if (RC rc = CheckOutNumber(self, access, path, 0, rcAccessing)) return rc;
    return self->vt->access(self, access, path, args);
}

RC KDirectorySetAccess(KDirectory *self, bool recurse, uint32_t access, uint32_t mask,
                       const char *path, ...) {
    va_list args;
    va_start(args, path);
    RC rc = KDirectoryVSetAccess(self, recurse, access, mask, path, args);
    va_end(args);
    return rc;
}

RC KDirectoryVSetAccess(KDirectory *self, bool recurse, uint32_t access, uint32_t mask,
                        const char *path, va_list args) {
    // Access, mask and recurse go to the implementation unexamined.
    if (RC rc = CheckUpdate(self, path, 0, rcUpdating)) return rc;
    return self->vt->set_access(self, recurse, access, mask, path, args);
}

RC KDirectoryCreateAlias(KDirectory *self, uint32_t access, uint32_t mode, const char *targ,
                         const char *alias) {
    // The target comes first and the alias second. Either one being null or empty is refused with
    // the same code.
    if (RC rc = CheckTwoPaths(self, targ, alias, rcCreating)) return rc;
    return self->vt->create_alias(self, access, mode, targ, alias);
}

RC KDirectoryOpenFileRead(const KDirectory *self, const KFile **f, const char *path, ...) {
    va_list args;
    va_start(args, path);
    RC rc = KDirectoryVOpenFileRead(self, f, path, args);
    va_end(args);
    return rc;
}

RC KDirectoryVOpenFileRead(const KDirectory *self, const KFile **f, const char *path,
                           va_list args) {
    // A missing out pointer is reported against rcFile here, not against rcParam as in the
    // operations that return a number.
    if (f == nullptr) return DirRC(rcOpening, rcFile, rcNull);
    *f = nullptr;
    if (self == nullptr) return DirRC(rcOpening, rcSelf, rcNull);
    if (RC rc = CheckPath(path, rcOpening)) return rc;
    // There is no read-only test, since opening for reading is allowed on either kind of
    // directory.
    if (RC rc = CheckVersion(self, 0, rcOpening)) return rc;
    return self->vt->open_file_read(self, f, path, args);
}

RC KDirectoryOpenFileWrite(KDirectory *self, KFile **f, bool update, const char *path, ...) {
    va_list args;
    va_start(args, path);
    RC rc = KDirectoryVOpenFileWrite(self, f, update, path, args);
    va_end(args);
    return rc;
}

RC KDirectoryVOpenFileWrite(KDirectory *self, KFile **f, bool update, const char *path,
                            va_list args) {
    if (f == nullptr) return DirRC(rcOpening, rcFile, rcNull);
    *f = nullptr;
    // CheckUpdate covers the null directory as well, so no separate test is needed as in the
    // reading form. A read-only directory is refused here before the implementation is asked.
    if (RC rc = CheckUpdate(self, path, 0, rcOpening)) return rc;
    return self->vt->open_file_write(self, f, update, path, args);
}

RC KDirectoryCreateFile(KDirectory *self, KFile **f, bool update, uint32_t access, uint32_t mode,
                        const char *path, ...) {
    va_list args;
    va_start(args, path);
    RC rc = KDirectoryVCreateFile(self, f, update, access, mode, path, args);
    va_end(args);
    return rc;
}

RC KDirectoryVCreateFile(KDirectory *self, KFile **f, bool update, uint32_t access, uint32_t mode,
                         const char *path, va_list args) {
    if (f == nullptr) return DirRC(rcCreating, rcFile, rcNull);
    *f = nullptr;
    // Access and mode are not looked at here; a mode KCreateModeName would call bad still reaches
    // the implementation.
    if (RC rc = CheckUpdate(self, path, 0, rcCreating)) return rc;
    return self->vt->create_file(self, f, update, access, mode, path, args);
}

RC KDirectoryFileSize(const KDirectory *self, uint64_t *size, const char *path, ...) {
    va_list args;
    va_start(args, path);
    RC rc = KDirectoryVFileSize(self, size, path, args);
    va_end(args);
    return rc;
}

RC KDirectoryVFileSize(const KDirectory *self, uint64_t *size, const char *path, va_list args) {
    // The size is zeroed first, so after an error it looks like that of an empty file; the result
    // code tells them apart.
    if (RC rc = CheckOutNumber(self, size, path, 0, rcAccessing)) return rc;
    return self->vt->file_size(self, size, path, args);
}

RC KDirectorySetFileSize(KDirectory *self, uint64_t size, const char *path, ...) {
    va_list args;
    va_start(args, path);
    RC rc = KDirectoryVSetFileSize(self, size, path, args);
    va_end(args);
    return rc;
}

RC KDirectoryVSetFileSize(KDirectory *self, uint64_t size, const char *path, va_list args) {
    // Resizing changes the directory's contents and so takes the updating checks, while asking for
    // the size above does not.
    if (RC rc = CheckUpdate(self, path, 0, rcUpdating)) return rc;
    return self->vt->set_file_size(self, size, path, args);
}

RC KDirectoryOpenDirRead(const KDirectory *self, const KDirectory **sub, bool chroot,
                         const char *path, ...) {
    va_list args;
    va_start(args, path);
    RC rc = KDirectoryVOpenDirRead(self, sub, chroot, path, args);
    va_end(args);
    return rc;
}

RC KDirectoryVOpenDirRead(const KDirectory *self, const KDirectory **sub, bool chroot,
                          const char *path, va_list args) {
    // The new directory's pointer is reported as rcDirectory when null, and a null self as rcSelf,
    // so the two mistakes can be told apart.
    if (sub == nullptr) return DirRC(rcOpening, rcDirectory, rcNull);
    *sub = nullptr;
    if (self == nullptr) return DirRC(rcOpening, rcSelf, rcNull);
    if (RC rc = CheckPath(path, rcOpening)) return rc;
    if (RC rc = CheckVersion(self, 0, rcOpening)) return rc;
    return self->vt->open_dir_read(self, sub, chroot, path, args);
}

RC KDirectoryOpenDirUpdate(KDirectory *self, KDirectory **sub, bool chroot, const char *path, ...) {
    va_list args;
    va_start(args, path);
    RC rc = KDirectoryVOpenDirUpdate(self, sub, chroot, path, args);
    va_end(args);
    return rc;
}

RC KDirectoryVOpenDirUpdate(KDirectory *self, KDirectory **sub, bool chroot, const char *path,
                            va_list args) {
    if (sub == nullptr) return DirRC(rcOpening, rcDirectory, rcNull);
    *sub = nullptr;
    // An updatable directory cannot be had from a read-only one: the check refuses before the
    // implementation sees the request.
    if (RC rc = CheckUpdate(self, path, 0, rcOpening)) return rc;
    return self->vt->open_dir_update(self, sub, chroot, path, args);
}

RC KDirectoryCreateDir(KDirectory *self, uint32_t access, uint32_t mode, const char *path, ...) {
    va_list args;
    va_start(args, path);
    RC rc = KDirectoryVCreateDir(self, access, mode, path, args);
    va_end(args);
    return rc;
}

RC KDirectoryVCreateDir(KDirectory *self, uint32_t access, uint32_t mode, const char *path,
                        va_list args) {
    // The same checks and context as creating a file, but no object is handed back; the new
    // directory has to be opened separately.
    if (RC rc = CheckUpdate(self, path, 0, rcCreating)) return rc;
    return self->vt->create_dir(self, access, mode, path, args);
}

RC KDirectoryDestroyFile(const KDirectory *self, KFile *f) {
    // Only the directory is checked here. The file is passed on as it is, and read_only plays no
    // part.
    if (self == nullptr) return DirRC(rcDestroying, rcSelf, rcNull);
    if (self->vt->major != 1) return DirRC(rcDestroying, rcInterface, rcBadVersion);
    // This slot may be null in a valid table, in which case the file is destroyed by the general
    // KFileWhack.
    if (self->vt->destroy_file != nullptr) return self->vt->destroy_file(self, f);
    return KFileWhack(f);
}

RC KDirectoryDate(const KDirectory *self, uint64_t *date, const char *path, ...) {
    va_list args;
    va_start(args, path);
    RC rc = KDirectoryVDate(self, date, path, args);
    va_end(args);
    return rc;
}

RC KDirectoryVDate(const KDirectory *self, uint64_t *date, const char *path, va_list args) {
    // Dates need minor version 1. On a 1.0 table the caller gets rcBadVersion and a date of 0.
    if (RC rc = CheckOutNumber(self, date, path, 1, rcAccessing)) return rc;
    return self->vt->date(self, date, path, args);
}

RC KDirectorySetDate(KDirectory *self, bool recurse, uint64_t date, const char *path, ...) {
    va_list args;
    va_start(args, path);
    RC rc = KDirectoryVSetDate(self, recurse, date, path, args);
    va_end(args);
    return rc;
}

RC KDirectoryVSetDate(KDirectory *self, bool recurse, uint64_t date, const char *path,
                      va_list args) {
    // The same minimum as for reading the date, after the path and read-only checks.
    if (RC rc = CheckUpdate(self, path, 1, rcUpdating)) return rc;
    return self->vt->set_date(self, recurse, date, path, args);
}

const KSysDir *KDirectoryGetSysDir(const KDirectory *self) {
    // A null answer covers a null directory, a foreign major version and a 1.0 table, since there
    // is no code to tell them apart. The implementation's own answer is returned unchanged.
    if (self == nullptr || self->vt->major != 1 || self->vt->minor < 1) return nullptr;
    return self->vt->get_sysdir(self);
}

RC KDirectoryFileLocator(const KDirectory *self, uint64_t *locator, const char *path, ...) {
    va_list args;
    va_start(args, path);
    RC rc = KDirectoryVFileLocator(self, locator, path, args);
    va_end(args);
    return rc;
}

RC KDirectoryVFileLocator(const KDirectory *self, uint64_t *locator, const char *path,
                          va_list args) {
    // The one method here that needs minor version 2; both 1.0 and 1.1 tables are refused.
    if (RC rc = CheckOutNumber(self, locator, path, 2, rcAccessing)) return rc;
    return self->vt->file_locator(self, locator, path, args);
}

// Turns a creation mode into text. The strings are literals, so the caller must not free them.
const char *KCreateModeName(uint32_t mode) {
    switch (mode) {
    case kcmOpen:
        return "kcmOpen";
    case kcmInit:
        return "kcmInit";
    case kcmCreate:
        return "kcmCreate";
    // The whole value has to match, so kcmParents is spelled out with each base mode. The name
    // puts the base mode first.
    case kcmParents | kcmOpen:
        return "kcmOpen|kcmParents";
    case kcmParents | kcmInit:
        return "kcmInit|kcmParents";
    case kcmParents | kcmCreate:
        return "kcmCreate|kcmParents";
    // Any other value ends here, including a known mode with further bits set.
    default:
        return "BAD MODE";
    }
}
