// Blob headers: the frames that encoding functions leave on a blob for their
// decoding twins (version, source size, format word, op bytes, arguments).
// Each encoding step pushes one frame; a blob holds the chain, newest first.
// VBlobHeader is the handle through which a function reads or writes a frame.
//
// Serialized chain:
//   byte 0: 0
//   per frame, head first, until the bytes end:
//     u8 flags, u8 version, then signed varints: format, source size,
//     op count, arg count; the op bytes; the arguments as signed varints.
#pragma once

#include <atomic>
#include <cstdint>

#include "runtime/bit_buffer.h"
#include "runtime/rc.h"

struct VBlobHeaderFrame {
    int64_t *args;
    uint8_t *ops;
    uint32_t arg_count;
    uint32_t op_count;
    std::atomic<int32_t> refcount;
    int64_t source_size;
    int32_t format;
    uint8_t flags;
    uint8_t version;
    uint8_t from_storage;
    uint8_t args_owned;
    uint8_t ops_owned;
};

struct VBlobHeaders {
    VBlobHeaderFrame *frame;
    VBlobHeaders *next;
    std::atomic<int32_t> refcount;
};

struct VBlobHeader;
struct VBlobHeaderVt {
    RC (*whack)(VBlobHeader *self);
};

struct VBlobHeader {
    const VBlobHeaderVt *vt;
    std::atomic<int32_t> refcount;
    VBlobHeaders *link;
    VBlobHeaderFrame *held;  // the frame written through this handle, or NULL
    // Reading: positions and limits. Writing: the limits are the capacities.
    uint32_t op_pos;
    uint32_t op_limit;
    uint32_t arg_pos;
    uint32_t arg_limit;
};

RC VBlobHeadersMake(VBlobHeaders **out);
RC VBlobHeadersPush(VBlobHeaders *older, VBlobHeaders **out);
void VBlobHeadersAddRef(VBlobHeaders *self);
void VBlobHeadersRelease(VBlobHeaders *self);
VBlobHeaders *VBlobHeadersNext(const VBlobHeaders *self);
VBlobHeaders *VBlobHeadersPop(VBlobHeaders *self);
// Writes the chain at byte position pos of out (grown as needed).
RC VBlobHeadersSerialize(const VBlobHeaders *self, BitBuffer *out, uint64_t pos, uint64_t *size);
RC VBlobHeadersDeserialize(VBlobHeaders **out, const void *bytes, uint64_t size);

VBlobHeader *VBlobHeaderMakeReader(VBlobHeaders *link);
VBlobHeader *VBlobHeaderMakeWriter(VBlobHeaders *link);
VBlobHeader *VBlobHeaderMakeStandalone(uint8_t version, int32_t format, uint8_t flags,
                                       int64_t source_size);
RC VBlobHeaderCopyStandalone(const VBlobHeader *self, VBlobHeader **out);
RC VBlobHeaderReplace(VBlobHeader *self, VBlobHeader *standalone);
void VBlobHeaderAddRef(VBlobHeader *self);
void VBlobHeaderRelease(VBlobHeader *self);

RC VBlobHeaderAddOp(VBlobHeader *self, uint8_t op);
RC VBlobHeaderAddArg(VBlobHeader *self, int64_t arg);
RC VBlobHeaderNextOp(VBlobHeader *self, uint8_t *op);
RC VBlobHeaderNextArg(VBlobHeader *self, int64_t *arg);

uint8_t VBlobHeaderVersion(const VBlobHeader *self);
void VBlobHeaderSetVersion(VBlobHeader *self, uint8_t version);
uint8_t VBlobHeaderFlags(const VBlobHeader *self);
void VBlobHeaderSetFlags(VBlobHeader *self, uint8_t flags);
int32_t VBlobHeaderFormat(const VBlobHeader *self);
void VBlobHeaderSetFormat(VBlobHeader *self, int32_t format);
int64_t VBlobHeaderSourceSize(const VBlobHeader *self);
void VBlobHeaderSetSourceSize(VBlobHeader *self, int64_t source_size);
