/*
 * Gives the shared checksum templates plain CRC-32 entry points by instantiating them with
 * Crc32Family; checks and file behaviour come from the templates.
 */
#include "fs/crc32_file.h"

#include "fs/checksum_file_impl.h"

using namespace checksum_file;

RC KCRC32FileMakeRead(const KFile **f, const KFile *file, uint32_t expected) {
    KFile *made = nullptr;
    // The template fills a non-const pointer, hence the local. A null f is passed on as null, so
    // the template gets to judge it.
    RC rc = MakeRead<Crc32Family>(f != nullptr ? &made : nullptr, file, &expected);
    if (f != nullptr) *f = made;
    return rc;
}

RC KCRC32FileMakeReadSum(const KFile **f, const KFile *file, KCRC32SumList *list,
                         const char *path) {
    KFile *made = nullptr;
    RC rc = MakeReadSum<Crc32Family>(f != nullptr ? &made : nullptr, file, list, path);
    if (f != nullptr) *f = made;
    return rc;
}

RC KCRC32FileMakeWrite(KFile **f, KFile *file, KCRC32SumList *list, const char *path) {
    return MakeWrite<Crc32Family>(f, file, list, path, false);
}

RC KCRC32FileMakeAppend(KFile **f, KFile *file, KCRC32SumList *list, const char *path) {
    // The last argument is what separates appending from plain writing.
    return MakeWrite<Crc32Family>(f, file, list, path, true);
}
