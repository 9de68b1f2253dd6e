// KCRC32File: the CRC-32 (runtime/crc32.h, from 0) counterpart of KMD5File
// (fs/md5_file.h), with the same kinds and behaviour; its append trailer:
//
//   16 bytes after the data:
//     offset 0   "CRC32CTX"
//     offset 8   "0016" in the writer's byte order ("6100" read swapped)
//     offset 12  u32 running CRC, writer's order
#pragma once

#include <cstdint>

#include "runtime/rc.h"

struct KFile;
struct KCRC32SumList;

RC KCRC32FileMakeRead(const KFile **f, const KFile *file, uint32_t expected);
RC KCRC32FileMakeReadSum(const KFile **f, const KFile *file, KCRC32SumList *list, const char *path);
RC KCRC32FileMakeWrite(KFile **f, KFile *file, KCRC32SumList *list, const char *path);
RC KCRC32FileMakeAppend(KFile **f, KFile *file, KCRC32SumList *list, const char *path);
