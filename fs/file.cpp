/*
 * Dispatches calls on an abstract file to the method table its implementation supplied. Arguments,
 * the enabled flags and the table's major version are checked before a slot is reached, and
 * outputs are zeroed early, so that a failed check leaves a defined result. KFileInit starts a
 * file with one reference; KFileRelease destroys it at the last one, through its directory when it
 * has one and otherwise through its own whack.
 */
#include "fs/file.h"

#include <new>

#include "fs/directory.h"

namespace {

constexpr RC FileRC(uint32_t ctx, uint32_t obj, uint32_t state) {
    return RC(rcFS, rcFile, ctx, obj, state);
}

// Reads self->vt, so callers rule out a NULL file first; ctx puts the caller's own operation into
// the error.
RC CheckVersion(const KFile *self, uint32_t ctx) {
    return self->vt->major != 1 ? FileRC(ctx, rcInterface, rcBadVersion) : 0;
}

}  // namespace

RC KFileInit(KFile *self, const KFileMethods *vt, bool read_enabled, bool write_enabled) {
    if (self == nullptr) return FileRC(rcConstructing, rcSelf, rcNull);
    if (vt == nullptr) return FileRC(rcConstructing, rcInterface, rcNull);
    // Major 0 is invalid rather than a wrong version; 2.0 and 1.2 both give rcBadVersion. Nothing
    // is written to self until the table has passed.
    if (vt->major == 0) return FileRC(rcConstructing, rcInterface, rcInvalid);
    if (vt->major != 1 || vt->minor > 1) return FileRC(rcConstructing, rcInterface, rcBadVersion);
    self->vt = vt;
    self->dir = nullptr;
    new (&self->refcount) std::atomic<uint32_t>(1);  // implementations hand in raw blocks
    self->read_enabled = read_enabled ? 1 : 0;
    self->write_enabled = write_enabled ? 1 : 0;
    return 0;
}

RC KFileAddRef(const KFile *self) {
    if (self != nullptr) self->refcount.fetch_add(1);
    return 0;
}

RC KFileRelease(const KFile *self) {
    if (self == nullptr) return 0;
    // fetch_sub returns the count before the drop: 2 leaves 1 and the file lives on, 1 leaves 0
    // and it is destroyed.
    if (self->refcount.fetch_sub(1) - 1 > 0) return 0;
    KFile *f = const_cast<KFile *>(self);
    RC rc;
    if (self->dir != nullptr)
        rc = KDirectoryDestroyFile(self->dir, f);
    else if (self->vt->major != 1)
        rc = FileRC(rcDestroying, rcInterface, rcBadVersion);
    else
        rc = self->vt->whack(f);
    // The count is 0 by now; restoring the reference lets the caller release again. After a
    // success self may already be freed, so it must not be touched.
    if (rc != 0) self->refcount.store(1);
    return rc;
}

RC KFileWhack(KFile *self) {
    if (self == nullptr) return FileRC(rcDestroying, rcSelf, rcNull);
    if (RC rc = CheckVersion(self, rcDestroying)) return rc;
    return self->vt->whack(self);
}

KSysFile *KFileGetSysFile(const KFile *self, uint64_t *offset) {
    if (offset == nullptr) return nullptr;
    *offset = 0;
    if (self == nullptr || self->vt->major != 1) return nullptr;
    return self->vt->get_sysfile(self, offset);
}

RC KFileRandomAccess(const KFile *self) {
    if (self == nullptr) return FileRC(rcAccessing, rcSelf, rcNull);
    if (RC rc = CheckVersion(self, rcAccessing)) return rc;
    return self->vt->random_access(self);
}

RC KFileSize(const KFile *self, uint64_t *size) {
    if (size == nullptr) return FileRC(rcAccessing, rcParam, rcNull);
    *size = 0;
    if (self == nullptr) return FileRC(rcAccessing, rcSelf, rcNull);
    if (RC rc = CheckVersion(self, rcAccessing)) return rc;
    return self->vt->size(self, size);
}

RC KFileSetSize(KFile *self, uint64_t size) {
    if (self == nullptr) return FileRC(rcResizing, rcSelf, rcNull);
    if (!self->write_enabled) return FileRC(rcResizing, rcFile, rcNoPerm);
    if (RC rc = CheckVersion(self, rcResizing)) return rc;
    return self->vt->set_size(self, size);
}

RC KFileRead(const KFile *self, uint64_t pos, void *buffer, size_t bsize, size_t *num_read) {
    if (num_read == nullptr) return FileRC(rcReading, rcParam, rcNull);
    *num_read = 0;
    if (self == nullptr) return FileRC(rcReading, rcSelf, rcNull);
    if (!self->read_enabled) return FileRC(rcReading, rcFile, rcNoPerm);
    if (buffer == nullptr) return FileRC(rcReading, rcBuffer, rcNull);
    if (bsize == 0) return FileRC(rcReading, rcBuffer, rcInsufficient);
    if (RC rc = CheckVersion(self, rcReading)) return rc;
    return self->vt->read(self, pos, buffer, bsize, num_read);
}

RC KFileWrite(KFile *self, uint64_t pos, const void *buffer, size_t size, size_t *num_writ) {
    size_t ignored;
    if (num_writ == nullptr) num_writ = &ignored;
    *num_writ = 0;
    if (self == nullptr) return FileRC(rcWriting, rcSelf, rcNull);
    if (!self->write_enabled) return FileRC(rcWriting, rcFile, rcNoPerm);
    // Comes before the buffer check, so writing 0 bytes from a NULL buffer succeeds on a writable
    // file, whereas KFileRead refuses a size of 0.
    if (size == 0) return 0;
    if (buffer == nullptr) return FileRC(rcWriting, rcBuffer, rcNull);
    if (RC rc = CheckVersion(self, rcWriting)) return rc;
    return self->vt->write(self, pos, buffer, size, num_writ);
}

uint32_t KFileType(const KFile *self) {
    if (self == nullptr) return 0;
    // A table of minor 0 need not fill the type slot, so it must not be called.
    if (self->vt->major != 1 || self->vt->minor < 1) return kfdInvalid;
    return self->vt->type(self);
}
