// KMD5File: a KFile over another that keeps the MD5 digest of what passes
// through it. The read kinds digest the file from the start as it is read
// (reads ahead of the digest digest the gap first) and, at the end, compare
// the digest with an expected one or record it in a checksum list; the write
// kind records the digest of what was written, in order, from the start; the
// append kind continues a digest saved at the end of the file:
//
//   append trailer, 100 bytes after the data:
//     offset 0   "MD5CNTXT"
//     offset 8   "0016" in the writer's byte order ("6100" read swapped)
//     offset 12  the 88-byte running state (runtime/md5.h), writer's order
//
// Every maker takes over the caller's reference to the file beneath when it
// succeeds; a failed maker leaves it with the caller. Recording kinds add a
// reference to the list and record under path with the binary flag set.
#pragma once

#include <cstdint>

#include "runtime/rc.h"

struct KFile;
struct KMD5SumList;

// The end of the data gives RC(rcFS,rcFile,rcReading,rcFile,rcCorrupt) when
// the digest differs from expected.
RC KMD5FileMakeRead(const KFile **f, const KFile *file, const uint8_t expected[16]);
// Releasing it reads the rest first, so the digest is always recorded.
RC KMD5FileMakeReadSum(const KFile **f, const KFile *file, KMD5SumList *list, const char *path);
// Writes only at the next position; releasing cuts the file there.
RC KMD5FileMakeWrite(KFile **f, KFile *file, KMD5SumList *list, const char *path);
// Appends after the data of a file written by this kind (or an empty one);
// releasing writes the trailer.
RC KMD5FileMakeAppend(KFile **f, KFile *file, KMD5SumList *list, const char *path);
