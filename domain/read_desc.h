// Read layouts of a spot and its packed descriptors: the kernels behind the
// exported schema functions ORVA_ZAV_bio_start, ORVA_ZAV__454__dynamic_read_desc,
// ORVA_ZAV_make_spot_desc, ORVA_ZAV_make_read_desc, ORVA_ZAV_read_seg_from_readn
// and ORVA_ZAV_fix_read_seg, over plain rows.
//
// ORVA:ZAV:SpotDesc, 16 bytes, little-endian fields:
//   0  u16 spot length        2  u16 fixed spot length
//   4  u16 signal length      6  u16 trim start + trim length
//   8  u8  number of reads    9..15 zero
// ORVA:ZAV:ReadDesc, 80 bytes, little-endian fields:
//   0  u16 read start         2  u16 read length
//   4  u8  1 when biological  5  u8  colour-space key character
//   6  74 bytes of label, NUL-terminated when shorter, zero after the NUL
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/export.h"
#include "runtime/rc.h"
#include "schema/factory_descriptor.h"

struct ApproxSearch;
struct KMetadata;
struct VRowArg;

// A row of integer elements of 8, 16, 32 or 64 bits, byte-aligned, native
// order: what a row function gets for each parameter.
struct ZAVRow {
    const uint8_t *base;
    uint64_t elem_bits;
    uint64_t len;  // elements
};

ZAVRow ZAVRowOf(const VRowArg &arg);
// Element i (i < len) zero-extended; an element wider than 64 bits gives its
// first 64.
uint64_t ZAVRowAt(const ZAVRow &row, uint64_t i);

// The exported descriptor function `name` of a factory, interface 1.0.
#define ZAV_DOMAIN_DESCRIBE(name, fn)                                 \
    ZAV_EXPORT RC name(VFactoryDescriptor *desc);                     \
    ZAV_EXPORT RC name(VFactoryDescriptor *desc) {                    \
        *desc = VFactoryDescriptor{nullptr, nullptr, fn, 0x01000000}; \
        return 0;                                                     \
    }

// Every short row: what a row holds is fewer elements than must be read.
constexpr RC kZAVShortRow = RC(rcZAV, rcFunction, rcExecuting, rcData, rcInvalid);

// One read of a 454 spot: type (0 technical, 1 biological), start, length.
struct ZAVDynRead {
    uint32_t type;
    uint32_t start;
    uint32_t len;
};

// One read of a READ_n layout.
struct ZAVReadSeg {
    uint32_t type;
    uint32_t start;
    uint32_t len;
    uint32_t label_start;
    uint32_t label_len;
};
static_assert(sizeof(ZAVReadSeg) == 20);

constexpr size_t kZAVSpotDescBytes = 16;
constexpr size_t kZAVReadDescBytes = 80;
constexpr size_t kZAVReadDescLabel = 74;
constexpr uint32_t kZAVMaxReadn = 16;
constexpr size_t kZAVLinkerMax = 4096;  // with its NUL

// The start of the first biological read.
RC ZAVBioStart(const ZAVRow &starts, const ZAVRow &types, int32_t *start);

// Key only: the two reads of a spot of spot_len bases behind a key.
RC ZAV454KeyReads(uint64_t spot_len, uint64_t key_len, ZAVDynRead out[2]);

// Key and linker: the search for the linker, kept across spots while the
// linker text stays the same.
struct ZAV454LinkerSearch {
    int32_t max_distance;
    char linker[kZAVLinkerMax];
    size_t linker_len;
    ApproxSearch *search;  // for linker, or NULL
};
void ZAV454LinkerSearchInit(ZAV454LinkerSearch *self, int32_t max_distance);
void ZAV454LinkerSearchFini(ZAV454LinkerSearch *self);
// bases are the spot's base codes (0..3).
RC ZAV454LinkerReads(ZAV454LinkerSearch *self, const uint8_t *bases, uint64_t spot_len,
                     uint64_t key_len, const char *linker, uint64_t linker_len, ZAVDynRead out[4]);

// The six rows in the order of the schema function's parameters.
RC ZAVMakeSpotDesc(const ZAVRow rows[6], uint8_t out[kZAVSpotDescBytes]);

// The nine rows in the order of the schema function's parameters. The count
// n is the first element of rows[0], checked against the rows read per
// read; out gets n * 80 bytes.
RC ZAVReadDescCount(const ZAVRow rows[9], uint32_t *n);
RC ZAVMakeReadDesc(const ZAVRow rows[9], uint8_t *out, uint32_t n);

// One READ_n value ("B:label|36|..."); rcCorrupt when it does not parse.
RC ZAVReadnParse(const char *text, size_t size, ZAVReadSeg *rec);
// Records 0..n-1 of the metadata, starts laid end to end; *n is 0 without
// READ_0.
void ZAVReadnLoad(const KMetadata *meta, ZAVReadSeg recs[kZAVMaxReadn], uint32_t *n);
// True when the stored records describe nothing: the equal split applies.
bool ZAVReadnIsEqualSplit(const ZAVReadSeg *recs, uint32_t n);
// nreads reads of a spot; out has room for nreads records.
void ZAVReadsEqualSplit(uint32_t nreads, uint32_t spot_len, ZAVReadSeg *out);
void ZAVReadsStored(const ZAVReadSeg *recs, uint32_t count, uint32_t nreads, uint32_t spot_len,
                    ZAVReadSeg *out);

// Stored segments (pairs of u16) clipped to the spot; out has room for
// row.len % 256 pairs.
RC ZAVFixReadSeg(const ZAVRow &segs, uint32_t spot_len, uint32_t (*out)[2], uint64_t *count);
