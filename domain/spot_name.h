// Spot names: formatting a name from its format and coordinates, rewriting
// a stored Illumina key, extracting coordinates, and the lookup of a name in
// the table's "skey" index. The kernels behind PLOVA_ZAV_format_spot_name,
// ORVA_ZAV_rewrite_spot_name, ORVA_ZAV_extract_coordinates and ORVA_ZAV_lookup.
//
// Name formats: "$X", "$Y" (either case) the decimal coordinate, optionally
// followed by '%' and a digit n adding n * 24576 to it; "$Q" the 454 code of
// X * 4096 + Y in five characters of "A..Z0..9", most significant first;
// anything else, a lone '$' included, stands for itself.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/rc.h"

constexpr size_t kZAVSpotNameMax = 1024;
constexpr int32_t kZAVCoordOffset = 0x6000;  // added per '%' digit

// name gets at most 1024 characters (no NUL).
RC ZAVFormatSpotName(const char *fmt, size_t fmt_len, int32_t x, int32_t y, char *name,
                     size_t *name_len);

// The 454 code of h < 36^5 into five characters.
void ZAV454Code(uint32_t h, char out[5]);
// The value of a five-character code; false on a character outside it.
bool ZAV454Decode(const char *code, uint32_t *h);

// Coordinates parsed from an Illumina, Helicos or ABI name: a packed key of
// ten hexadecimal characters (lane, tile, X, Y), or four decimal runs at the
// end, each behind one separator. Missing runs are 0; `kept` is the length
// of the name's part that the rewrite keeps.
struct ZAVNameCoords {
    int32_t lane;
    int32_t tile;
    int32_t x;
    int32_t y;
    bool packed;
    size_t kept;
};
void ZAVParseNameCoords(const char *name, size_t len, ZAVNameCoords *out);

// prefix, the kept part of key, then ":lane:tile:x:y". out holds at least
// prefix_len + key_len + 48 bytes; *out_len is what was written.
size_t ZAVRewriteSpotNameSize(size_t prefix_len, size_t key_len);
void ZAVRewriteSpotName(const char *prefix, size_t prefix_len, const char *key, size_t key_len,
                        char *out, size_t *out_len);

// Coordinates for platform 1 (454), 2 (Illumina), 3 (ABI) or 5 (Helicos):
// Y, X, tile / region / panel, lane, then zeros, n values in all.
RC ZAVExtractCoordinates(uint32_t platform, const char *name, size_t len, int32_t *out, uint32_t n);

// The name-format comparison: name against a stored format in which "$X" and
// "$Y" (with an optional '%' and digit) match decimal runs, read into *x and
// *y. 0 on a match, else the name's character minus the format's where they
// part.
int ZAVCompareNameFormat(const char *name, size_t name_len, const char *fmt, size_t fmt_len,
                         int32_t *x, int32_t *y);

// A version-1 query "lane:tile:x:y" (one leading ':' allowed) as the packed
// key; false when a field is out of range or missing.
bool ZAVPackedKeyOf(const char *query, size_t len, char key[11]);

// atoi over [p, end) with saturation at the I32 bounds; *used gets the
// characters read (whitespace, sign, digits) when not NULL.
int32_t ZAVSaturatedAtoi(const char *p, const char *end, size_t *used);
