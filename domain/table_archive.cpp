// A run's table as one single-file archive.
#include "domain/table_archive.h"

#include <cstring>

#include "db/table.h"
#include "engine/table.h"
#include "fs/arc_image_file.h"
#include "runtime/memory.h"

namespace {

// A path equal to the prefix counts as well, so "idx/fuse-" alone is a fuse index.
bool StartsWith(const char *s, const char *prefix) {
    return std::strncmp(s, prefix, std::strlen(prefix)) == 0;
}

bool IsFuseIndex(const char *path) {
    return StartsWith(path, "idx/fuse-");
}

bool IsKeyFile(const char *path) {
    return std::strcmp(path, "idx/skey") == 0 || std::strcmp(path, "idx/skey.md5") == 0 ||
           std::strcmp(path, "skey") == 0 || std::strcmp(path, "skey.md5") == 0;
}

// The columns the light form leaves out, and whose members go last.
constexpr const char *kBulkyColumns[] = {"INTENSITY", "NOISE", "POSITION", "QUALITY2", "SIGNAL"};
// NAME may stand beside NAME_FMT in either order, because a match also needs the '/' right after
// the name.
constexpr const char *kKeyColumns[] = {"NAME_FMT", "NAME", "SPOT_NAME", "X", "Y"};

// True when column is one of the names followed by '/'.
bool UnderOneOf(const char *column, const char *const *names, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const size_t n = std::strlen(names[i]);
        // Reading column[n] stays inside the string: the first n characters matched a name without
        // NULs, so the worst case is the terminator.
        if (std::strncmp(column, names[i], n) == 0 && column[n] == '/') return true;
    }
    return false;
}

int CompareRecords(const void *a, const void *b, void *) {
    return ZAVTableArchiveCompare(static_cast<const ZAVTableArchiveSortRecord *>(a),
                                  static_cast<const ZAVTableArchiveSortRecord *>(b));
}

// Frees the record alone; its path is borrowed from the vector being sorted.
void FreeRecord(void *item, void *) {
    MemFree(item);
}

}  // namespace

// The key files are tested first because they begin with 'i' or 's' and would otherwise fall out
// as kZAVArchiveOther at the test for 'c'. A path beginning with 'c' but outside "col/", such as
// "cx", still counts as a column.
uint32_t ZAVTableArchiveClass(const char *path) {
    if (path == nullptr) return kZAVArchiveOther;
    if (IsKeyFile(path)) return kZAVArchiveKey;
    if (path[0] != 'c') return kZAVArchiveOther;
    if (!StartsWith(path, "col/")) return kZAVArchiveColumn;
    const char *column = path + 4;
    if (UnderOneOf(column, kKeyColumns, sizeof kKeyColumns / sizeof *kKeyColumns))
        return kZAVArchiveKey;
    if (UnderOneOf(column, kBulkyColumns, sizeof kBulkyColumns / sizeof *kBulkyColumns))
        return kZAVArchiveBulky;
    return kZAVArchiveColumn;
}

// Compares sizes instead of subtracting them, since a 64-bit difference does not fit the int
// result. The strcmp result is reduced to -1, 0 or 1, so swapping the arguments exactly negates
// the answer.
int ZAVTableArchiveCompare(const ZAVTableArchiveSortRecord *a, const ZAVTableArchiveSortRecord *b) {
    if (a->klass != b->klass) return a->klass < b->klass ? -1 : 1;
    if (a->size != b->size) return a->size < b->size ? -1 : 1;
    // strcmp compares as unsigned bytes.
    const int c = std::strcmp(a->path, b->path);
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

// A null path is accepted, here and in the light form.
bool ZAVTableArchiveFilter(const KDirectory *, const char *path, void *) {
    return path == nullptr || !IsFuseIndex(path);
}

bool ZAVTableArchiveFilterLight(const KDirectory *, const char *path, void *) {
    if (path == nullptr) return true;
    if (IsFuseIndex(path)) return false;
    if (!StartsWith(path, "col/")) return true;
    // Only the column's own directory: nothing under it is walked then.
    for (const char *name : kBulkyColumns)
        if (std::strcmp(path + 4, name) == 0) return false;
    return true;
}

// Wraps each path in a record with its size and class, sorts the records, then copies the path
// pointers back. Nothing is written to paths until every size has been read, which is what keeps
// the order intact on failure.
RC ZAVTableArchiveSort(const KDirectory *dir, Vector *paths) {
    if (paths == nullptr) return RC(rcZAV, rcVector, rcConstructing, rcParam, rcNull);
    Vector work;
    VectorInit(&work, paths->start, paths->mask + 1);
    RC rc = 0;
    const uint32_t end = paths->start + paths->len;
    for (uint32_t i = paths->start; rc == 0 && i < end; ++i) {
        const char *path = static_cast<const char *>(VectorGet(paths, i));
        auto *rec =
            static_cast<ZAVTableArchiveSortRecord *>(MemAlloc(sizeof(ZAVTableArchiveSortRecord)));
        if (rec == nullptr) {
            rc = RC(rcZAV, rcVector, rcConstructing, rcMemory, rcExhausted);
            break;
        }
        *rec = ZAVTableArchiveSortRecord{path, 0, ZAVTableArchiveClass(path)};
        // The path goes through "%s" so that a '%' in a file name is not taken as a format
        // directive.
        rc = KDirectoryFileSize(dir, &rec->size, "%s", path);
        if (rc == 0) rc = VectorAppend(&work, nullptr, rec);
        // Until the append succeeds the record belongs to this loop; afterwards VectorWhack frees
        // it.
        if (rc != 0) MemFree(rec);
    }
    if (rc == 0) {
        VectorSort(&work, CompareRecords, nullptr);
        // The items array counts from 0 while VectorGet counts from start: with start 5 and three
        // paths, slots 0 to 2 receive entries 5 to 7.
        for (uint32_t i = 0; i < paths->len; ++i) {
            const auto *rec =
                static_cast<const ZAVTableArchiveSortRecord *>(VectorGet(&work, work.start + i));
            paths->items[i] = const_cast<char *>(rec->path);
        }
    }
    VectorWhack(&work, FreeRecord, nullptr);
    return rc;
}

RC ZAVTableMakeSingleFileArchive(const ZAVTable *self, const KFile **archive, bool light) {
    // This check must come before the output is cleared. From then on a failure with a null self
    // or an unopened table leaves the caller a null archive.
    if (archive == nullptr) return RC(rcZAV, rcFile, rcConstructing, rcParam, rcNull);
    *archive = nullptr;
    if (self == nullptr) return RC(rcZAV, rcTable, rcAccessing, rcSelf, rcNull);
    const KTable *ktbl = nullptr;
    RC rc = VTableOpenKTableRead(self->vtbl, &ktbl);
    if (rc != 0) return rc;
    const KDirectory *dir = nullptr;
    rc = KTableOpenDirectoryRead(ktbl, &dir);
    if (rc == 0) {
        // The directory walk is steered by the two callbacks: the filter decides which members
        // enter and the sort fixes their order. The 4 is the member alignment in bytes.
        rc = KTocFileMakeFromDir(dir, archive, 4,
                                 light ? ZAVTableArchiveFilterLight : ZAVTableArchiveFilter,
                                 nullptr, ZAVTableArchiveSort);
        // Released whether or not the archive was made, as is the table below; the caller is left
        // with just the archive to release.
        KDirectoryRelease(dir);
    }
    KTableRelease(ktbl);
    return rc;
}
