/*
 * Binds the shared checksum-file templates to MD5: each maker adapts its arguments and leaves the
 * work to MakeRead, MakeReadSum or MakeWrite with Md5Family.
 */
#include "fs/md5_file.h"

#include "fs/checksum_file_impl.h"

using namespace checksum_file;

RC KMD5FileMakeRead(const KFile **f, const KFile *file, const uint8_t expected[16]) {
    Md5Digest d;
    // A null expected reaches MakeRead as null, not as a digest of unset bytes.
    if (expected != nullptr) memcpy(d.bytes, expected, 16);
    KFile *made = nullptr;
    // A null f is likewise passed on as null, so the template decides the result.
    RC rc = MakeRead<Md5Family>(f != nullptr ? &made : nullptr, file,
                                expected != nullptr ? &d : nullptr);
    if (f != nullptr) *f = made;
    return rc;
}

RC KMD5FileMakeReadSum(const KFile **f, const KFile *file, KMD5SumList *list, const char *path) {
    KFile *made = nullptr;
    RC rc = MakeReadSum<Md5Family>(f != nullptr ? &made : nullptr, file, list, path);
    if (f != nullptr) *f = made;
    return rc;
}

RC KMD5FileMakeWrite(KFile **f, KFile *file, KMD5SumList *list, const char *path) {
    return MakeWrite<Md5Family>(f, file, list, path, false);
}

RC KMD5FileMakeAppend(KFile **f, KFile *file, KMD5SumList *list, const char *path) {
    return MakeWrite<Md5Family>(f, file, list, path, true);
}
