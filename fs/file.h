// KFile: the abstract file every file of the system is reached through. As
// with KDirectory, an implementation embeds the record first and fills a
// versioned KFileMethods table; callers use the public functions, which check
// their arguments and the version before calling a slot.
//
// A read that returns fewer bytes than asked is not an error; a read at or
// past the end returns 0 bytes unless the implementation says otherwise.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "runtime/rc.h"

struct KDirectory;
struct KFile;
struct KSysFile;

// What a file is; KFileType gives 0 for a NULL file.
enum KFileDescType : uint32_t {
    kfdInvalid = 1,
    kfdFile = 2,  // a disk file; every archive-made and wrapper file
    kfdCharDev = 3,
    kfdPipe = 6,
};

struct KFileMethods {
    uint32_t major;  // must be 1
    uint32_t minor;  // 0 or 1
    RC (*whack)(KFile *self);
    // The system file beneath and this file's offset inside it, or NULL.
    KSysFile *(*get_sysfile)(const KFile *self, uint64_t *offset);
    RC (*random_access)(const KFile *self);
    RC (*size)(const KFile *self, uint64_t *size);
    RC (*set_size)(KFile *self, uint64_t size);
    RC (*read)(const KFile *self, uint64_t pos, void *buffer, size_t bsize, size_t *num_read);
    RC (*write)(KFile *self, uint64_t pos, const void *buffer, size_t size, size_t *num_writ);
    // minor >= 1
    uint32_t (*type)(const KFile *self);
};

struct KFile {
    const KFileMethods *vt;
    // The directory that made the file and destroys it, or NULL.
    const KDirectory *dir;
    mutable std::atomic<uint32_t> refcount;
    uint8_t read_enabled;
    uint8_t write_enabled;
};

// For implementations: binds the table, dir NULL, count 1.
RC KFileInit(KFile *self, const KFileMethods *vt, bool read_enabled, bool write_enabled);

RC KFileAddRef(const KFile *self);
// At the last reference the file's directory destroys it, or its own whack;
// a failure keeps it alive with a count of 1 and is returned.
RC KFileRelease(const KFile *self);

RC KFileWhack(KFile *self);
KSysFile *KFileGetSysFile(const KFile *self, uint64_t *offset);
RC KFileRandomAccess(const KFile *self);
RC KFileSize(const KFile *self, uint64_t *size);
RC KFileSetSize(KFile *self, uint64_t size);
RC KFileRead(const KFile *self, uint64_t pos, void *buffer, size_t bsize, size_t *num_read);
RC KFileWrite(KFile *self, uint64_t pos, const void *buffer, size_t size, size_t *num_writ);
uint32_t KFileType(const KFile *self);
