// Spot names: formatting, rewriting stored keys, extracting coordinates.
#include "domain/spot_name.h"

#include <climits>
#include <cstdint>
#include <cstring>

#include "domain/read_desc.h"
#include "engine/transform_protocol.h"

namespace {

// A character's position is its digit value: A to Z are 0 to 25, and 0 to 9 are 26 to 35.
// ZAV454Decode repeats this mapping by arithmetic, so the two must change together.
constexpr char kCodeAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
// 60466176, the first value that five characters cannot hold.
constexpr uint32_t kCodeLimit = 36u * 36 * 36 * 36 * 36;  // 36^5

constexpr RC kNameTooBig = RC(rcXF, rcFunction, rcDecoding, rcRange, rcTooBig);
constexpr RC kNameFull = RC(rcXF, rcFunction, rcDecoding, rcBuffer, rcInsufficient);

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}
bool IsLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
// The digit's value in either case, or -1, which callers also use to find where a hexadecimal run
// ends.
int HexValue(char c) {
    if (IsDigit(c)) return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// "%d" of v into p; returns the characters written (at most 11).
size_t Decimal(int32_t v, char *p) {
    // Ten digits are enough for 2147483648, the largest magnitude; the sign goes straight into p.
    char digits[10];
    size_t n = 0;
    // Negating in unsigned arithmetic keeps INT32_MIN defined: its magnitude 2147483648 does not
    // fit in int32_t.
    uint32_t u = v < 0 ? 0u - uint32_t(v) : uint32_t(v);
    // Digits come out lowest first and are reversed below. The body runs at least once, so 0 gives
    // "0".
    do {
        digits[n++] = char('0' + u % 10);
        u /= 10;
    } while (u != 0);
    size_t w = 0;
    if (v < 0) p[w++] = '-';
    while (n > 0) p[w++] = digits[--n];
    return w;
}

// Adds in 32-bit two's complement.
int32_t Wrap(int64_t v) {
    // Keeps the low 32 bits, so 2147483647 + 24576 becomes -2147459073 rather than overflowing a
    // signed type.
    return int32_t(uint32_t(uint64_t(v)));
}

}  // namespace

// Without any digits the result is 0, and *used still counts the whitespace and sign passed over,
// so a caller that must tell "no number" from zero has to check for a digit itself.
int32_t ZAVSaturatedAtoi(const char *p, const char *end, size_t *used) {
    const char *begin = p;
    while (p < end && (*p == ' ' || (*p >= '\t' && *p <= '\r'))) ++p;
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
    int64_t v = 0;
    for (; p < end && IsDigit(*p); ++p) {
        v = v * 10 + (*p - '0');
        // Clamping at each step keeps v from overflowing however long the digit run is. The cap is
        // 2147483648, one above INT32_MAX, so that a negative number can still reach INT32_MIN.
        if (v > int64_t(INT32_MAX) + 1) v = int64_t(INT32_MAX) + 1;
    }
    if (used != nullptr) *used = size_t(p - begin);
    if (negative) return int32_t(-v);
    return v > INT32_MAX ? INT32_MAX : int32_t(v);
}

// Fills from the right, lowest digit last. For h = 4097 the remainders are 29, 5, 3, 0, 0, giving
// "AADF3". Anything from 36^5 up would silently lose its top digits, so callers check the limit
// first.
void ZAV454Code(uint32_t h, char out[5]) {
    for (int i = 4; i >= 0; --i) {
        out[i] = kCodeAlphabet[h % 36];
        h /= 36;
    }
}

// Reads exactly five characters, which the caller must have. Lower case is refused, and *h is left
// alone on failure. "AADF3" goes 0, 0, 3, 3 * 36 + 5 = 113, 113 * 36 + 29 = 4097.
bool ZAV454Decode(const char *code, uint32_t *h) {
    uint32_t v = 0;
    for (int i = 0; i < 5; ++i) {
        const char c = code[i];
        uint32_t d;
        if (c >= 'A' && c <= 'Z')
            d = uint32_t(c - 'A');
        else if (IsDigit(c))
            d = uint32_t(c - '0') + 26;
        else
            return false;
        v = v * 36 + d;
    }
    *h = v;
    return true;
}

RC ZAVFormatSpotName(const char *fmt, size_t fmt_len, int32_t x, int32_t y, char *name,
                     size_t *name_len) {
    // n never exceeds kZAVSpotNameMax, so the remaining-space subtractions below cannot wrap.
    // *name_len stays 0 on every error return, even though name may already hold some characters.
    size_t n = 0;
    *name_len = 0;
    for (size_t i = 0; i < fmt_len; ++i) {
        const char c = fmt[i];
        const char next = i + 1 < fmt_len ? fmt[i + 1] : 0;
        if (c == '$' && (next == 'Q' || next == 'q')) {
            if (kZAVSpotNameMax - n < 5) return kNameFull;
            // Y has the low 12 bits of the code, so 4095 is its largest value; a larger one would
            // spill into X.
            if (y < 0 || y > 4095 || x < 0) return kNameTooBig;
            const uint64_t h = uint64_t(x) * 4096 + uint64_t(y);
            // Worked out in 64 bits so that a large X cannot wrap past this check. The largest X
            // is 14762, and it fits only with Y up to 1023, as 14762 * 4096 = 60465152.
            if (h >= kCodeLimit) return kNameTooBig;
            ZAV454Code(uint32_t(h), name + n);
            n += 5;
            ++i;
        } else if (c == '$' && (next == 'X' || next == 'x' || next == 'Y' || next == 'y')) {
            // Asks for the longest possible number, "-2147483648", before writing, even when the
            // actual one is shorter.
            if (kZAVSpotNameMax - n < 11) return kNameFull;
            // v refers to the parameter itself, so an offset applied here also holds for later
            // placeholders of that coordinate: "$X%1 $X" with X = 5 gives "24581 24581".
            int32_t &v = next == 'X' || next == 'x' ? x : y;
            ++i;
            // i now stands on the coordinate letter. A '%' with no digit after it is not consumed
            // and gets copied as ordinary text by the next round.
            if (i + 2 < fmt_len && fmt[i + 1] == '%' && IsDigit(fmt[i + 2])) {
                v = Wrap(int64_t(v) + int64_t(fmt[i + 2] - '0') * kZAVCoordOffset);
                i += 2;
            }
            n += Decimal(v, name + n);
        } else {
            if (n >= kZAVSpotNameMax) return kNameFull;
            name[n++] = c;
        }
    }
    *name_len = n;
    return 0;
}

void ZAVParseNameCoords(const char *name, size_t len, ZAVNameCoords *out) {
    *out = ZAVNameCoords{};
    // k is the length of the hexadecimal run at the end of the name. Eight or more such characters
    // in a name of at least ten select the packed form; otherwise the name is read as separated
    // decimal runs.
    size_t k = 0;
    while (k < len && HexValue(name[len - 1 - k]) >= 0) ++k;
    if (k >= 8 && len >= 10) {
        // Lane, tile, X and Y in the first ten characters, 1, 3, 3 and 3 wide.
        static constexpr size_t kAt[5] = {0, 1, 4, 7, 10};
        int32_t fields[4];
        for (int f = 0; f < 4; ++f) {
            int32_t v = 0;
            // Field f covers characters kAt[f] up to kAt[f + 1] and stops early at one that is not
            // hexadecimal. "30010A00FF" splits into 3, 001, 0A0, 0FF: lane 3, tile 1, X 160, Y
            // 255.
            for (size_t i = kAt[f]; i < kAt[f + 1] && HexValue(name[i]) >= 0; ++i)
                v = v * 16 + HexValue(name[i]);
            fields[f] = v;
        }
        out->lane = fields[0], out->tile = fields[1], out->x = fields[2], out->y = fields[3];
        out->packed = true;
        if (len > 10) {
            out->kept = len - 10;
        } else {
            // For exactly ten characters, keep what precedes the last non-hexadecimal one and drop
            // that character as the separator. A key that is hexadecimal throughout keeps nothing.
            size_t j = len;
            while (j > 0 && HexValue(name[j - 1]) >= 0) --j;
            out->kept = j > 0 ? j - 1 : 0;
        }
        return;
    }
    // From the end: Y, X, tile, lane, each behind one separator.
    int32_t *fields[4] = {&out->y, &out->x, &out->tile, &out->lane};
    // pos is the end of the run still to be read. Each round moves it just before the separator;
    // once the start is reached it stays 0 and the remaining fields read as 0.
    size_t pos = len, lane_start = 0;
    for (int f = 0; f < 4; ++f) {
        size_t s = pos;
        while (s > 0 && IsDigit(name[s - 1])) --s;
        *fields[f] = ZAVSaturatedAtoi(name + s, name + pos, nullptr);
        lane_start = s;
        pos = s > 0 ? s - 1 : 0;
    }
    // The lane run begins the name, so there is nothing before it to keep.
    if (lane_start == 0) return;
    size_t kept = lane_start - 1;  // the separator before the lane
    // One more character is dropped if it is not a letter. "run:3:12:100:200" keeps "run", and so
    // does "run_:3:12:100:200".
    if (kept > 0 && !IsLetter(name[kept - 1])) --kept;
    out->kept = kept;
}

// Each of the four numbers takes a ':' and at most 11 characters, hence 4 * 12. The kept part is
// never longer than the key.
size_t ZAVRewriteSpotNameSize(size_t prefix_len, size_t key_len) {
    return prefix_len + key_len + 4 * 12;
}

// Writes no NUL and does no bounds checks, so out must have the size given by
// ZAVRewriteSpotNameSize. Prefix "P" and key "30010A00FF" give "P:3:1:160:255". Zero-length parts
// skip memcpy because their pointers may be null.
void ZAVRewriteSpotName(const char *prefix, size_t prefix_len, const char *key, size_t key_len,
                        char *out, size_t *out_len) {
    ZAVNameCoords c;
    ZAVParseNameCoords(key, key_len, &c);
    size_t n = 0;
    if (prefix_len > 0) std::memcpy(out, prefix, prefix_len);
    n += prefix_len;
    if (c.kept > 0) std::memcpy(out + n, key, c.kept);
    n += c.kept;
    for (int32_t v : {c.lane, c.tile, c.x, c.y}) {
        out[n++] = ':';
        n += Decimal(v, out + n);
    }
    *out_len = n;
}

RC ZAVExtractCoordinates(uint32_t platform, const char *name, size_t len, int32_t *out,
                         uint32_t n) {
    // Zeroed before anything can fail, so every return leaves n defined values, and positions past
    // the parsed ones read 0.
    std::memset(out, 0, size_t(n) * sizeof *out);
    int32_t v[4] = {0, 0, 0, 0};
    uint32_t have = 0;
    if (platform == 1) {
        if (len < 7) return RC(rcZAV, rcName, rcParsing, rcString, rcInsufficient);
        // The last seven characters are two decimal digits and the five-character code. "02AADF3"
        // gives h = 4097, hence Y = 1 and X = 1, with 2 as the third value.
        const char *t = name + len - 7;
        uint32_t h = 0;
        if (!IsDigit(t[0]) || !IsDigit(t[1]) || !ZAV454Decode(t + 2, &h))
            return RC(rcZAV, rcName, rcParsing, rcString, rcCorrupt);
        v[0] = int32_t(h % 4096);
        v[1] = int32_t(h / 4096);
        v[2] = (t[0] - '0') * 10 + (t[1] - '0');
        have = 3;
    } else if (platform == 2 || platform == 3 || platform == 5) {
        ZAVNameCoords c;
        ZAVParseNameCoords(name, len, &c);
        v[0] = c.y, v[1] = c.x, v[2] = c.tile, v[3] = c.lane;
        // The parser fills a lane for platform 3 as well, but it is not reported, so the fourth
        // value stays 0.
        have = platform == 3 ? 3 : 4;
    } else {
        return RC(rcZAV, rcFunction, rcExecuting, rcType, rcUnsupported);
    }
    for (uint32_t i = 0; i < n && i < have; ++i) out[i] = v[i];
    return 0;
}

// Walks both strings together. *x and *y are written as each run is met, so they may have changed
// even when the result is not 0; a coordinate that the format lacks is left as the caller set it.
int ZAVCompareNameFormat(const char *name, size_t name_len, const char *fmt, size_t fmt_len,
                         int32_t *x, int32_t *y) {
    size_t i = 0, j = 0;
    while (i < name_len && j < fmt_len) {
        const char f = fmt[j];
        const char g = j + 1 < fmt_len ? fmt[j + 1] : 0;
        // A placeholder needs at least one digit in the name. Without one, '$' is compared as an
        // ordinary character.
        if (f == '$' && (g == 'X' || g == 'x' || g == 'Y' || g == 'y') && IsDigit(name[i])) {
            size_t s = i;
            while (i < name_len && IsDigit(name[i])) ++i;
            int32_t v = ZAVSaturatedAtoi(name + s, name + i, nullptr);
            j += 2;
            // The formatter added n * 24576 for a '%' and digit n: undo it.
            if (j + 1 < fmt_len && fmt[j] == '%' && IsDigit(fmt[j + 1])) {
                // With format "s$X%1" the name "s24581" gives X = 24581 - 24576 = 5.
                v = Wrap(int64_t(v) - int64_t(fmt[j + 1] - '0') * kZAVCoordOffset);
                j += 2;
            }
            *(g == 'X' || g == 'x' ? x : y) = v;
            continue;
        }
        if (name[i] != f) break;
        ++i, ++j;
    }
    // The end of either string counts as 0, so a name that stops early compares lower and one with
    // text left over compares higher. Bytes are taken as unsigned, which keeps those above 127
    // positive.
    const int a = i < name_len ? static_cast<unsigned char>(name[i]) : 0;
    const int b = j < fmt_len ? static_cast<unsigned char>(fmt[j]) : 0;
    return a - b;
}

bool ZAVPackedKeyOf(const char *query, size_t len, char key[11]) {
    const char *p = query, *end = query + len;
    if (p < end && *p == ':') ++p;
    // -1 marks a field not read. Cast to unsigned it is far above both limits below, so one
    // comparison rejects missing, negative and too large fields alike.
    int32_t fields[4] = {-1, -1, -1, -1};
    for (int f = 0; f < 4; ++f) {
        if (f > 0) {
            if (p >= end || *p != ':') break;
            ++p;
        }
        // "%d": whitespace, a sign, at least one digit.
        const char *q = p;
        while (q < end && (*q == ' ' || (*q >= '\t' && *q <= '\r'))) ++q;
        if (q < end && (*q == '+' || *q == '-')) ++q;
        // ZAVSaturatedAtoi returns 0 when there is no digit, which would pass for a real
        // coordinate, so the digit is checked first. Parsing then restarts from p, so that used
        // covers the whitespace and sign too.
        if (q >= end || !IsDigit(*q)) break;
        size_t used = 0;
        fields[f] = ZAVSaturatedAtoi(p, end, &used);
        p += used;
    }
    // The lane has one hexadecimal digit in the key and the other fields three, hence 15 and 4095.
    // Both checks come before the first write, so key is untouched on false.
    if (uint32_t(fields[0]) > 15) return false;
    for (int f = 1; f < 4; ++f)
        if (uint32_t(fields[f]) > 4095) return false;
    static constexpr char kHex[] = "0123456789ABCDEF";
    key[0] = kHex[fields[0]];
    for (int f = 1; f < 4; ++f) {
        const uint32_t v = uint32_t(fields[f]);
        // Field f takes positions 3f - 2 to 3f, after the lane at 0. "3:1:160:255" becomes
        // "30010A00FF", the layout that ZAVParseNameCoords reads.
        key[3 * f - 2] = kHex[v >> 8];
        key[3 * f - 1] = kHex[(v >> 4) & 15];
        key[3 * f] = kHex[v & 15];
    }
    key[10] = 0;
    return true;
}

// ---- the protocol ----

namespace {

constexpr RC kShortRow = kZAVShortRow;

// The result buffer as count elements of bits each, for the caller to fill.
RC ResultSpace(VRowResult *rslt, uint64_t bits, uint64_t count, uint8_t **out) {
    *out = nullptr;
    BitBuffer *data = rslt->data;
    // The element width may change only while the buffer is empty, since elements already in it
    // would be read at the wrong size.
    if (data->elem_bits != bits) {
        if (data->elem_count != 0) return RC(rcZAV, rcFunction, rcExecuting, rcType, rcInvalid);
        data->elem_bits = bits;
    }
    RC rc = BitBufferResize(data, count);
    if (rc != 0) return rc;
    // Only the width is set here; rslt->count is left to the caller, who knows how many elements
    // end up valid. The base pointer is taken after the resize.
    rslt->elem_bits = bits;
    *out = data->base;
    return 0;
}

const char *Text(const ZAVRow &row) {
    return reinterpret_cast<const char *>(row.base);
}

// The arguments are format, X, Y and optionally the stored spot name. An empty format returns the
// stored name as it is, and having neither is an error.
RC FormatRow(void *, const VFunctionInfo *, int64_t, VRowResult *rslt, uint32_t argc,
             const VRowArg argv[]) {
    if (argc < 3) return kShortRow;
    const ZAVRow fmt = ZAVRowOf(argv[0]);
    uint8_t *out = nullptr;
    if (fmt.len == 0) {
        const ZAVRow spot = argc > 3 ? ZAVRowOf(argv[3]) : ZAVRow{};
        if (spot.len == 0) return RC(rcZAV, rcColumn, rcReading, rcRow, rcNull);
        // One byte more than the name, for a NUL that the count below leaves out.
        RC rc = ResultSpace(rslt, 8, spot.len + 1, &out);
        if (rc != 0) return rc;
        std::memcpy(out, spot.base, spot.len);
        out[spot.len] = 0;
        rslt->count = spot.len;
        return 0;
    }
    const ZAVRow xr = ZAVRowOf(argv[1]), yr = ZAVRowOf(argv[2]);
    if (xr.len == 0 || yr.len == 0) return kShortRow;
    // The length is known only after formatting, so the name is built here first; a formatting
    // error then leaves the result buffer untouched.
    char name[kZAVSpotNameMax];
    size_t n = 0;
    RC rc = ZAVFormatSpotName(Text(fmt), fmt.len, int32_t(uint32_t(ZAVRowAt(xr, 0))),
                              int32_t(uint32_t(ZAVRowAt(yr, 0))), name, &n);
    if (rc != 0) return rc;
    rc = ResultSpace(rslt, 8, n, &out);
    if (rc != 0) return rc;
    if (n > 0) std::memcpy(out, name, n);
    rslt->count = n;
    return 0;
}

RC FormatMake(const void *, const VFactoryInfo *, VFunctionDescriptor *rslt, const VFactoryParams *,
              const VFunctionParams *) {
    rslt->function.det_row = FormatRow;
    rslt->variant = vftDetRow;
    return 0;
}

// The platform constant; 0 when there is none.
uint32_t PlatformOf(const VFactoryParams *cp) {
    // Zero matches no supported platform, so the factories that ask for one refuse a missing or
    // empty constant.
    if (cp->argc < 1 || cp->argv[0].data == nullptr || cp->argv[0].count == 0) return 0;
    return *static_cast<const uint8_t *>(cp->argv[0].data);
}

constexpr RC kNoPlatform = RC(rcZAV, rcFunction, rcConstructing, rcType, rcUnsupported);

RC RewriteRow(void *, const VFunctionInfo *, int64_t, VRowResult *rslt, uint32_t argc,
              const VRowArg argv[]) {
    if (argc < 1) return kShortRow;
    const ZAVRow key = ZAVRowOf(argv[0]);
    const ZAVRow prefix = argc > 1 ? ZAVRowOf(argv[1]) : ZAVRow{};
    uint8_t *out = nullptr;
    // Reserves the largest possible size first, because the length is known only once the key has
    // been parsed.
    RC rc = ResultSpace(rslt, 8, ZAVRewriteSpotNameSize(prefix.len, key.len), &out);
    if (rc != 0) return rc;
    size_t n = 0;
    ZAVRewriteSpotName(Text(prefix), prefix.len, Text(key), key.len, reinterpret_cast<char *>(out),
                       &n);
    // Cuts the buffer back from the reserved size to the characters actually written.
    rslt->data->elem_count = n;
    rslt->count = n;
    return 0;
}

RC RewriteMake(const void *, const VFactoryInfo *, VFunctionDescriptor *rslt,
               const VFactoryParams *cp, const VFunctionParams *) {
    if (PlatformOf(cp) != 2) return kNoPlatform;
    rslt->function.row = RewriteRow;
    rslt->variant = vftRow;
    return 0;
}

template <uint32_t kPlatform>
RC ExtractRow(void *self, const VFunctionInfo *, int64_t, VRowResult *rslt, uint32_t argc,
              const VRowArg argv[]) {
    if (argc < 1) return kShortRow;
    // self is not a pointer to anything: ExtractMake stores the number of values in it, so there
    // is no state to allocate or release.
    const uint32_t n = uint32_t(reinterpret_cast<uintptr_t>(self));
    const ZAVRow name = ZAVRowOf(argv[0]);
    uint8_t *out = nullptr;
    // The row is one element of n 32-bit values, so n = 4 gives a single 128-bit element.
    RC rc = ResultSpace(rslt, uint64_t(n) * 32, 1, &out);
    if (rc != 0) return rc;
    // ExtractMake refuses more than 64 values, which is what keeps n within this array; the two
    // limits must change together.
    int32_t coords[64];
    rc = ZAVExtractCoordinates(kPlatform, Text(name), name.len, coords, n);
    if (rc != 0) return rc;
    std::memcpy(out, coords, size_t(n) * sizeof *coords);
    rslt->count = 1;
    return 0;
}

RC ExtractMake(const void *, const VFactoryInfo *info, VFunctionDescriptor *rslt,
               const VFactoryParams *cp, const VFunctionParams *) {
    // A dimension of 0 is taken as a single value, which is Y, the first one ZAVExtractCoordinates
    // delivers.
    uint32_t n = info->fd.td.dim == 0 ? 1 : info->fd.td.dim;
    if (n > 64) return RC(rcZAV, rcFunction, rcConstructing, rcType, rcExcessive);
    switch (PlatformOf(cp)) {
    case 1:
        rslt->function.det_row = ExtractRow<1>;
        break;
    case 2:
    // Platforms 2 and 5 are parsed alike and both report a lane, so they share one instance.
    case 5:
        rslt->function.det_row = ExtractRow<2>;
        break;
    case 3:
        rslt->function.det_row = ExtractRow<3>;
        break;
    default:
        return kNoPlatform;
    }
    rslt->self = reinterpret_cast<void *>(uintptr_t(n));
    rslt->variant = vftDetRow;
    return 0;
}

}  // namespace

ZAV_DOMAIN_DESCRIBE(PLOVA_ZAV_format_spot_name, FormatMake)
ZAV_DOMAIN_DESCRIBE(ORVA_ZAV_rewrite_spot_name, RewriteMake)
ZAV_DOMAIN_DESCRIBE(ORVA_ZAV_extract_coordinates, ExtractMake)
