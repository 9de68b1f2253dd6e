// The protocol between the engine and every transform function: the records
// a factory and a function are handed, the call shape of each variant, and
// the descriptor a factory fills. Transforms and domain functions include
// only this header (and the blob, header and buffer headers it pulls in).
//
// What the engine passes is read-only unless a field says otherwise.
#pragma once

#include <cstdint>

#include "engine/blob.h"
#include "engine/blob_header.h"
#include "runtime/bit_buffer.h"
#include "runtime/rc.h"
#include "schema/factory_descriptor.h"
#include "schema/schema.h"

struct WEXManager;
struct VTable;
struct VCursor;
struct VProduction;

// Given to the factory.
struct VFactoryInfo {
    const WEXManager *mgr;  // the manager of the cursor's table
    const VSchema *schema;  // the cursor's schema
    const VTable *table;    // the cursor's table
    const VCursor *cursor;  // the cursor
    VFormatdecl fd;         // the function's resolved return type
    VTypeDescriptor desc;   // its storage description
};

// One constant factory argument.
struct VFactoryParam {
    VTypeDescriptor desc;  // of the argument's declared type
    uint32_t count;        // elements
    const void *data;      // the constant's elements, packed
};

// The constant factory arguments, in declaration order. The constants die
// when the factory returns: a factory copies what it keeps.
struct VFactoryParams {
    uint32_t argc;
    uint32_t reserved;  // 0
    VFactoryParam *argv;
};

// The type of one parameter production.
struct VFunctionParam {
    VFormatdecl fd;
    VTypeDescriptor desc;
};

// The types of the function's parameter productions, in parameter order.
struct VFunctionParams {
    uint32_t argc;
    uint32_t reserved;  // 0
    VFunctionParam *argv;
};

// The call shapes; also the sub-kind of a function production.
enum : uint32_t {
    vftLegacyBlob = 1,
    vftDetRow = 2,
    vftPage = 3,
    vftRow = 4,
    vftArray = 5,
    vftBlob = 6,
    vftBlobN = 7,
    vftSelect = 8,
    vftCompare = 9,
    vftPass = 10,
};

// Given to every call except compare.
struct VFunctionInfo {
    const VTable *table;            // the cursor's table
    const VProduction *production;  // the calling production
    VFormatdecl fd;                 // the production's type
    VTypeDescriptor desc;           // its storage description
};

// One parameter of a row, deterministic-row or page call; also the result of
// a page call and each side of a compare. The row's elements start at bit
// (first_elem * elem_bits) from base.
struct VRowArg {
    uint64_t row_len;     // elements in the row (or in the stretch)
    uint64_t elem_bits;   // bits per element of the data
    uint64_t first_elem;  // index of the row's first element from base
    const void *base;     // start of the blob's data
    uint8_t control;      // page calls: 1 marks a control parameter
};

// The output of a row or deterministic-row call.
struct VRowResult {
    uint64_t count;      // elements written; 0 before the call
    uint64_t elem_bits;  // the production's element size
    BitBuffer *data;     // may be resized, or pointed at the function's own buffer
    uint8_t no_cache;    // set: the blob must not answer later reads
};

// The input of a blob call.
struct VBlobFuncSrc {
    uint64_t elem_bits;
    uint64_t elem_count;
    const void *base;
    uint8_t byte_order;  // vboNative, vboLittleEndian, vboBigEndian (or 0)
};

// The output of a blob call.
struct VBlobFuncDst {
    uint64_t elem_bits;
    uint64_t elem_count;
    void *base;
    VBlobHeader *header;  // NULL on entry; an encoder may set a standalone header
    uint8_t byte_order;
};

// The result record of a legacy blob call.
struct VLegacyBlobResult {
    BitBuffer *dst;
    uint32_t byte_order;
};

// Variant 1: legacy blob.
typedef RC (*VLegacyBlobFunc)(void *self, const VFunctionInfo *info, VLegacyBlobResult *rslt,
                              const BitBuffer *src);
// Variant 2: deterministic row.
typedef RC (*VDetRowFunc)(void *self, const VFunctionInfo *info, int64_t row_id, VRowResult *rslt,
                          uint32_t argc, const VRowArg argv[]);
// Variant 3: page. The function writes rslt->row_len elements through
// rslt->base from rslt->first_elem on.
typedef RC (*VPageFunc)(void *self, const VFunctionInfo *info, int64_t first_row_id,
                        const VRowArg *rslt, uint32_t argc, const VRowArg argv[]);
// Variant 4: row.
typedef RC (*VRowFunc)(void *self, const VFunctionInfo *info, int64_t row_id, VRowResult *rslt,
                       uint32_t argc, const VRowArg argv[]);
// Variant 5: array.
typedef RC (*VArrayFunc)(void *self, const VFunctionInfo *info, void *dst, const void *src,
                         uint64_t elem_count);
// Variant 6: blob.
typedef RC (*VBlobFunc)(void *self, const VFunctionInfo *info, VBlobFuncDst *dst,
                        const VBlobFuncSrc *src, VBlobHeader *hdr);
// Variant 7: blob-N. The blob comes back with one reference for the caller.
typedef RC (*VBlobNFunc)(void *self, const VFunctionInfo *info, int64_t row_id, VBlob **rslt,
                         uint32_t argc, const VBlob *argv[]);
// Variant 8 (select) calls no function.
// Variant 9: compare; 0 when equal.
typedef RC (*VCompareFunc)(void *self, const VRowArg *a, const VRowArg *b);
// Variant 10: pass; the datatype's byte-swap routine (VByteSwapFn), or none.

// Filled by the factory; the engine zeroes it before the call.
struct VFunctionDescriptor {
    void *self;                 // passed back as the first argument of every call
    void (*whack)(void *self);  // called on self when the production goes; NULL for none
    union {                     // the member of the variant
        void (*any)();
        VLegacyBlobFunc legacy;
        VDetRowFunc det_row;
        VPageFunc page;
        VRowFunc row;
        VArrayFunc array;
        VBlobFunc blob;
        VBlobNFunc blob_n;
        VCompareFunc compare;
        VByteSwapFn swap;
    } function;
    uint32_t variant;  // vftLegacyBlob .. vftPass
};
