// KDBManager: the entry object of the physical database. It owns the working
// directory every path is resolved against and a registry of open objects
// (a Tree of Symbols keyed by resolved path; nothing registers in this build).
//
// KDBHeader, the 8 bytes that begin every column header, metadata file and
// index file:
//   offset 0  u32 byte-order word 0x05031988 in the writer's order
//             (read as 0x88190305 when written in the other order)
//   offset 4  u32 format version
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "fs/directory.h"
#include "runtime/rc.h"
#include "runtime/refcount.h"
#include "runtime/symbol.h"
#include "runtime/tree.h"

// Continues KPathType; the alias flag 0x80 is carried over.
enum KDBObjectKind : uint32_t {
    kdbDatabase = 8,
    kdbTable = 9,
    kdbIndex = 10,
    kdbColumn = 11,
    kdbMetadata = 12,
    kdbLegacyTable = 13,
};

constexpr uint32_t kKDBByteOrder = 0x05031988;
constexpr uint32_t kKDBByteOrderSwapped = 0x88190305;
constexpr uint32_t kKDBHeaderSize = 8;
constexpr uint32_t kKDBManagerVersion = 0x01010003;

struct KDBHeader {
    uint32_t endian;
    uint32_t version;
};

struct KDBManager {
    const KDirectory *wd;  // one owned reference
    Tree registry;         // Symbols of open objects
    RefCount refcount;
};

RC KDBManagerMakeRead(const KDBManager **mgr, const KDirectory *wd);
RC KDBManagerMake(KDBManager **mgr, const KDirectory *wd, const char *op);
RC KDBManagerAddRef(const KDBManager *self);
RC KDBManagerRelease(const KDBManager *self);
KDBManager *KDBManagerAttach(const KDBManager *self);
RC KDBManagerDetach(const KDBManager *self);
RC KDBManagerWhack(KDBManager *self);
RC KDBManagerVersion(const KDBManager *self, uint32_t *version);

// The header bytes in their stored order; size is what was read.
RC KDBHeaderValidate(const void *header, size_t size, uint32_t min_vers, uint32_t max_vers);

uint32_t KDBManagerVPathType(const KDBManager *self, const char *path, va_list args);
uint32_t KDBManagerPathType(const KDBManager *self, const char *path, ...)
    __attribute__((format(printf, 2, 3)));
bool KDBManagerVExists(const KDBManager *self, uint32_t kind, const char *path, va_list args);
bool KDBManagerExists(const KDBManager *self, uint32_t kind, const char *path, ...)
    __attribute__((format(printf, 3, 4)));
RC KDBManagerVWritable(const KDBManager *self, const char *path, va_list args);
RC KDBManagerWritable(const KDBManager *self, const char *path, ...)
    __attribute__((format(printf, 2, 3)));
RC KDBManagerVModDate(const KDBManager *self, uint64_t *mtime, const char *path, va_list args);
RC KDBManagerModDate(const KDBManager *self, uint64_t *mtime, const char *path, ...)
    __attribute__((format(printf, 3, 4)));

// The registry of open objects.
const Symbol *KDBManagerRegistryFind(const KDBManager *self, const String *path);
const Symbol *KDBManagerRegistryFindPath(const KDBManager *self, const char *path);
bool KDBManagerIsRegistered(const KDBManager *self, const char *path);
RC KDBManagerRegister(KDBManager *self, Symbol *obj);
RC KDBManagerUnregister(KDBManager *self, Symbol *obj);
RC KDBManagerCheckOpen(const KDBManager *self, const char *path);
