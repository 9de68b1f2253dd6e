// Checksum lists: text files of one line per file, a digest, a blank, a mode
// character ('*' binary, blank text) and a path, kept in memory in the file's
// order and written back when the last reference goes, if changed.
//
//   MD5 line:    32 lower-case hex digits, ' ', mode, path, '\n'
//   CRC-32 line: 8 lower-case hex digits, ' ', mode, path, '\n'
//
// Empty lines and lines starting with '#' are skipped when loading; a
// carriage return before the line feed is dropped.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/rc.h"

struct KFile;
struct KMD5SumList;
struct KCRC32SumList;

// Both makers add a reference to the file. A read list is never written back,
// and checksum files will not record into it.
RC KMD5SumListMakeRead(KMD5SumList **list, const KFile *file);
// The file must be writable; a readable one is loaded first.
RC KMD5SumListMakeUpdate(KMD5SumList **list, KFile *file);
RC KMD5SumListAddRef(const KMD5SumList *self);
// At the last reference a changed list is written back; a failure keeps the
// list alive and is returned.
RC KMD5SumListRelease(const KMD5SumList *self);
RC KMD5SumListCount(const KMD5SumList *self, uint32_t *count);
// binary may be NULL.
RC KMD5SumListGet(const KMD5SumList *self, uint32_t idx, char *path, size_t bsize,
                  uint8_t digest[16], bool *binary);
RC KMD5SumListFind(const KMD5SumList *self, const char *path, uint8_t digest[16], bool *binary);
RC KMD5SumListSet(KMD5SumList *self, const char *path, const uint8_t digest[16], bool binary);
RC KMD5SumListRemove(KMD5SumList *self, const char *path);
RC KMD5SumListRename(KMD5SumList *self, const char *from, const char *to);

RC KCRC32SumListMakeRead(KCRC32SumList **list, const KFile *file);
RC KCRC32SumListMakeUpdate(KCRC32SumList **list, KFile *file);
RC KCRC32SumListAddRef(const KCRC32SumList *self);
RC KCRC32SumListRelease(const KCRC32SumList *self);
RC KCRC32SumListCount(const KCRC32SumList *self, uint32_t *count);
RC KCRC32SumListGet(const KCRC32SumList *self, uint32_t idx, char *path, size_t bsize,
                    uint32_t *crc, bool *binary);
RC KCRC32SumListFind(const KCRC32SumList *self, const char *path, uint32_t *crc, bool *binary);
RC KCRC32SumListSet(KCRC32SumList *self, const char *path, uint32_t crc, bool binary);
RC KCRC32SumListRemove(KCRC32SumList *self, const char *path);
RC KCRC32SumListRename(KCRC32SumList *self, const char *from, const char *to);
