// KMetadata: the tree of named nodes that a database, table or column keeps
// beside its data. Each node has a byte value, named text attributes and
// child nodes. The whole file is loaded into memory when it is opened; every
// value and attribute is an owned copy, so nothing refers to the file after.
//
// Stored file ("md/cur", "md/r%.3u" for revision N >= 1, or "meta" of a
// table of the older layout), in the writer's byte order, which must be this
// machine's:
//   0   8   KDBHeader: u32 0x05031988, u32 version (1 or 2)
//   8       TreeImage whose nodes are the entries of the root's children
// Version 1 entry: name, NUL, value (the rest). No attributes, no children.
// Version 2 entry:
//   u8 bits     bits 7..2 name length - 1 (1 to 64 bytes), bit 0 an attribute
//               image follows the name, bit 1 a child image follows
//   name        no NUL
//   [TreeImage] attribute entries: name, NUL, value
//   [TreeImage] child entries, version 2, recursively
//   value       the rest of the entry
// Children and attributes are kept ordered by name (unsigned bytes); equal
// names may occur and a lookup finds one of them.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "runtime/rc.h"

struct KColumn;
struct KDatabase;
struct KMDataNode;
struct KMetadata;
struct KTable;
struct NameList;

RC KDatabaseOpenMetadataRead(const KDatabase *self, const KMetadata **meta);
RC KTableOpenMetadataRead(const KTable *self, const KMetadata **meta);
RC KColumnOpenMetadataRead(const KColumn *self, const KMetadata **meta);
// Revision 0 is "md/cur"; a revision never opens a legacy "meta".
RC KMetadataOpenRevision(const KMetadata *self, const KMetadata **meta, uint32_t revision);

RC KMetadataAddRef(const KMetadata *self);
RC KMetadataRelease(const KMetadata *self);
KMetadata *KMetadataAttach(const KMetadata *self);
RC KMetadataDetach(const KMetadata *self);

RC KMetadataVersion(const KMetadata *self, uint32_t *version);
RC KMetadataRevision(const KMetadata *self, uint32_t *revision);
RC KMetadataByteOrder(const KMetadata *self, bool *reversed);
// The largest N of the entries 'r' + decimal digits in "md"; 0 when none.
RC KMetadataMaxRevision(const KMetadata *self, uint32_t *revision);

RC KMetadataOpenNodeRead(const KMetadata *self, const KMDataNode **node, const char *path, ...)
    __attribute__((format(printf, 3, 4)));
RC KMetadataVOpenNodeRead(const KMetadata *self, const KMDataNode **node, const char *path,
                          va_list args);
// Up to 8 bytes of node ".seq/<name>" into a zeroed integer, as stored.
RC KMetadataReadSequence(const KMetadata *self, const char *seq, int64_t *val);

RC KMDataNodeOpenNodeRead(const KMDataNode *self, const KMDataNode **node, const char *path, ...)
    __attribute__((format(printf, 3, 4)));
RC KMDataNodeVOpenNodeRead(const KMDataNode *self, const KMDataNode **node, const char *path,
                           va_list args);
RC KMDataNodeAddRef(const KMDataNode *self);
RC KMDataNodeRelease(const KMDataNode *self);
RC KMDataNodeByteOrder(const KMDataNode *self, bool *reversed);

RC KMDataNodeListChildren(const KMDataNode *self, const NameList **names);
RC KMDataNodeListAttr(const KMDataNode *self, const NameList **names);

RC KMDataNodeRead(const KMDataNode *self, uint32_t offset, void *buffer, uint32_t bsize,
                  uint32_t *num_read, uint32_t *remaining);
RC KMDataNodeAddr(const KMDataNode *self, const void **addr, uint32_t *size);

// Values of exactly 1, 2, 4, 8 or 16 bytes, copied raw.
RC KMDataNodeReadB8(const KMDataNode *self, void *b8);
RC KMDataNodeReadB16(const KMDataNode *self, void *b16);
RC KMDataNodeReadB32(const KMDataNode *self, void *b32);
RC KMDataNodeReadB64(const KMDataNode *self, void *b64);
RC KMDataNodeReadB128(const KMDataNode *self, void *b128);

// Integers of the full width, or narrower ones widened (signed forms
// sign-extend); a float value widens to double.
RC KMDataNodeReadAsI16(const KMDataNode *self, int16_t *i);
RC KMDataNodeReadAsU16(const KMDataNode *self, uint16_t *u);
RC KMDataNodeReadAsI32(const KMDataNode *self, int32_t *i);
RC KMDataNodeReadAsU32(const KMDataNode *self, uint32_t *u);
RC KMDataNodeReadAsI64(const KMDataNode *self, int64_t *i);
RC KMDataNodeReadAsU64(const KMDataNode *self, uint64_t *u);
RC KMDataNodeReadAsF64(const KMDataNode *self, double *f);

// The value and a NUL; bsize counts the NUL.
RC KMDataNodeReadCString(const KMDataNode *self, char *buffer, uint32_t bsize, uint32_t *size);

RC KMDataNodeReadAttr(const KMDataNode *self, const char *name, char *buffer, uint32_t bsize,
                      uint32_t *size);
// Attribute text as a C integer: blanks, sign, "0x" hexadecimal or leading 0
// octal, nothing after the digits.
RC KMDataNodeReadAttrAsI16(const KMDataNode *self, const char *attr, int16_t *i);
RC KMDataNodeReadAttrAsU16(const KMDataNode *self, const char *attr, uint16_t *u);
RC KMDataNodeReadAttrAsI32(const KMDataNode *self, const char *attr, int32_t *i);
RC KMDataNodeReadAttrAsU32(const KMDataNode *self, const char *attr, uint32_t *u);
RC KMDataNodeReadAttrAsI64(const KMDataNode *self, const char *attr, int64_t *i);
RC KMDataNodeReadAttrAsU64(const KMDataNode *self, const char *attr, uint64_t *u);
RC KMDataNodeReadAttrAsF64(const KMDataNode *self, const char *attr, double *f);
