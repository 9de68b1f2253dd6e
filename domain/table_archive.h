// A run's table presented as one single-file archive without writing it: a
// read-only KFile of the archive header, its table of contents and then every
// member file of the table's directory, aligned to 4 bytes. Small and
// descriptive members come first and the bulky signal columns last, each
// class from its smallest member to its largest; the light form leaves the
// signal columns out.
#pragma once

#include <cstdint>

#include "domain/zav_table.h"
#include "fs/directory.h"
#include "fs/file.h"
#include "runtime/rc.h"
#include "runtime/vector.h"

// Member classes, in archive order.
enum : uint32_t {
    kZAVArchiveOther = 0,   // indices, metadata, locks and the like
    kZAVArchiveColumn = 1,  // the other columns
    kZAVArchiveKey = 2,     // the name index and the name and coordinate columns
    kZAVArchiveBulky = 3,   // signals, intensities, noise, positions, second qualities
};

// One member while the order is decided.
struct ZAVTableArchiveSortRecord {
    const char *path;  // borrowed from the vector being sorted
    uint64_t size;
    uint32_t klass;
};

RC ZAVTableMakeSingleFileArchive(const ZAVTable *self, const KFile **archive, bool light);

// Member filters for the directory walk (paths relative to the table).
bool ZAVTableArchiveFilter(const KDirectory *dir, const char *path, void *data);
bool ZAVTableArchiveFilterLight(const KDirectory *dir, const char *path, void *data);

// Reorders the member paths in place; on failure the order is unchanged.
RC ZAVTableArchiveSort(const KDirectory *dir, Vector *paths);

uint32_t ZAVTableArchiveClass(const char *path);
// By class, then size, then path in byte order.
int ZAVTableArchiveCompare(const ZAVTableArchiveSortRecord *a, const ZAVTableArchiveSortRecord *b);
