/*
 * Decodes records of the older column layouts and publishes the decoders as factories. An exported
 * entry fills a factory descriptor; the factory it names fills a function descriptor, and for the
 * table decoders the self value there is the decoder number that is later passed to LegacyDecode.
 * The table-driven decoders open the record, inflating it into the scratch buffer if needed, check
 * that the stated count fits the data, size the result and only then read symbols. Packed bases
 * take another path, LegacyUnpackBases, which uses no table. A failed decode can leave a partly
 * written result.
 */
#include "domain/legacy_decode.h"

#include <zlib.h>

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <cstring>

#include "domain/legacy_codes.h"
#include "engine/transform_protocol.h"
#include "platform/export.h"
#include "runtime/byte_order.h"

namespace {

constexpr RC kFailed = kLegacyDecodeFailed;
// The most an element buffer holds (its u32 allocation, page-rounded).
constexpr uint64_t kMaxBufferBytes = 0xFFFFF000u - sizeof(BitBufferBlock);
// DecodeIlluminaFloat can ask for almost twice this: a 32-bit count gives count / 2 values of 4
// bytes each.
constexpr uint64_t kMaxResultBytes = 0xFFFFFFFFu;

// dst resized to `bytes` 8-bit elements; *out its first byte.
RC ResultBytes(BitBuffer *dst, uint64_t bytes, uint8_t **out) {
    *out = nullptr;
    if (bytes > kMaxResultBytes) return kFailed;
    RC rc;
    if (dst->block == nullptr || dst->elem_bits != 8) {
        BitBufferWhack(dst);
        rc = BitBufferMake(dst, 8, bytes);
    } else {
        rc = BitBufferResize(dst, bytes);
    }
    if (rc != 0) return rc;
    *out = dst->base;
    return 0;
}

// The bytes a decoder reads: stored, or inflated into the scratch buffer.
struct Record {
    const uint8_t *p;
    uint64_t n;
};

// Opens a record behind a short (3) or long (5) header, inflating type 2
// into a buffer of count + slack bytes.
RC OpenRecord(const uint8_t *src, uint64_t size, unsigned header, uint64_t slack,
              BitBuffer *scratch, Record *rec) {
    *rec = Record{src, size};
    // The header must be complete even for records that are not inflated, since CountOf does no
    // check of its own.
    if (size < header) return kFailed;
    if (src[0] != 2) return 0;
    // The outer count only limits the inflated size, together with slack. The decoders use the
    // count in the inner header, which CountOf reads from the inflated bytes.
    const uint64_t count = header == 3 ? LoadBE16(src + 1) : LoadBE32(src + 1);
    uint64_t produced = 0;
    if (!LegacyInflate(src + header, size - header, count + slack, scratch, &produced))
        return kFailed;
    *rec = Record{scratch->base, produced};
    // One level of inflation only.
    if (produced < header || rec->p[0] == 2) return kFailed;
    return 0;
}

uint64_t CountOf(const Record &rec, unsigned header) {
    return header == 3 ? LoadBE16(rec.p + 1) : LoadBE32(rec.p + 1);
}

// Whether n symbols of at least `shortest` bits fit the bits after `from`.
bool CanCarry(const Record &rec, uint64_t from_bits, uint64_t n, uint64_t shortest) {
    // Callers test this before they size the result, so a short record with a huge count is
    // refused cheaply. Three bytes after the header, 24 bits, carry at most 12 symbols of 2 bits.
    const uint64_t bits = rec.n * 8;
    if (from_bits > bits) return false;
    uint64_t need;
    return !__builtin_mul_overflow(n, shortest, &need) && need <= bits - from_bits;
}

// One symbol of a table read through its 16-bit lookup, with the literal
// after the escape. False when the code or literal runs past the data.
inline bool Next16(LegacyBitReader *r, uint64_t end, const uint16_t *lookup,
                   const LegacyCode *codes, uint32_t escape, unsigned literal_bits,
                   uint32_t *symbol, uint32_t *value) {
    // The lookup has an entry for each 16-bit value, so every input gives a valid symbol. Past the
    // end the reader supplies zeros and the overrun shows only in the position, which is why that
    // test comes last.
    const uint32_t s = lookup[LegacyBitReaderPeek32(r) >> 16];
    r->pos += codes[s].length;
    *symbol = s;
    *value = s == escape ? LegacyBitReaderTake(r, literal_bits) : s;
    return r->pos <= end;
}

// Each symbol is one output byte: "01" gives 27, while the 16-bit escape code is followed by the
// byte itself. The type byte is compared only with 2, in OpenRecord; other values are read as
// coded data.
RC Decode454Quality(BitBuffer *dst, BitBuffer *scratch, const uint8_t *src, uint64_t size) {
    Record rec;
    RC rc = OpenRecord(src, size, 3, 200, scratch, &rec);
    if (rc != 0) return rc;
    const uint64_t count = CountOf(rec, 3);
    const LegacyCodeTable *t = LegacyCodeTableGet(lct454Quality);
    if (!CanCarry(rec, 24, count, t->min_length)) return kFailed;
    uint8_t *out;
    if ((rc = ResultBytes(dst, count, &out)) != 0) return rc;
    const uint16_t *lookup = LegacyCodeLookup16(lct454Quality);
    LegacyBitReader r{rec.p, rec.n, 24};
    const uint64_t end = rec.n * 8;
    for (uint64_t i = 0; i < count; ++i) {
        uint32_t s, v;
        if (!Next16(&r, end, lookup, t->codes, uint32_t(t->escape), 8, &s, &v)) return kFailed;
        out[i] = uint8_t(v);
    }
    return 0;
}

// The header counts bytes, not values: a count of 7 gives three 16-bit values and one byte more.
RC Decode454Signal(BitBuffer *dst, BitBuffer *scratch, const uint8_t *src, uint64_t size) {
    Record rec;
    RC rc = OpenRecord(src, size, 3, 100, scratch, &rec);
    if (rc != 0) return rc;
    const uint64_t count = CountOf(rec, 3), n = count / 2;
    const LegacyCodeTable *t = LegacyCodeTableGet(lct454Signal);
    if (!CanCarry(rec, 24, n, t->min_length)) return kFailed;
    uint8_t *out;
    if ((rc = ResultBytes(dst, count, &out)) != 0) return rc;
    const uint16_t *lookup = LegacyCodeLookup16(lct454Signal);
    LegacyBitReader r{rec.p, rec.n, 24};
    const uint64_t end = rec.n * 8;
    for (uint64_t i = 0; i < n; ++i) {
        uint32_t s, v;
        if (!Next16(&r, end, lookup, t->codes, uint32_t(t->escape), 16, &s, &v)) return kFailed;
        StoreLE16(out + 2 * i, uint16_t(v));
    }
    // An odd last byte belongs to no value and would otherwise stay unwritten.
    if (count % 2 != 0) out[count - 1] = 0;
    return 0;
}

// Each symbol is a step from the previous position, so the codes "10", "11" and "001" (3, 0 and 1)
// give the positions 3, 3 and 4. The count is in positions, of two bytes each.
RC Decode454Position(BitBuffer *dst, BitBuffer *scratch, const uint8_t *src, uint64_t size) {
    Record rec;
    RC rc = OpenRecord(src, size, 3, 100, scratch, &rec);
    if (rc != 0) return rc;
    const uint64_t count = CountOf(rec, 3);
    const LegacyCodeTable *t = LegacyCodeTableGet(lct454Position);
    if (!CanCarry(rec, 24, count, t->min_length)) return kFailed;
    uint8_t *out;
    if ((rc = ResultBytes(dst, 2 * count, &out)) != 0) return rc;
    LegacyBitReader r{rec.p, rec.n, 24};
    const uint64_t end = rec.n * 8;
    uint16_t position = 0;
    for (uint64_t i = 0; i < count; ++i) {
        // These codes reach 19 bits, beyond a 16-bit lookup, hence the bisection over 32 bits.
        const uint32_t s = LegacyCodePositionFind(LegacyBitReaderPeek32(&r));
        r.pos += t->codes[s].length;
        const uint32_t v = s == uint32_t(t->escape) ? LegacyBitReaderTake(&r, 8) : s;
        if (r.pos > end) return kFailed;
        position = uint16_t(position + v);
        StoreLE16(out + 2 * i, position);
    }
    return 0;
}

// No type byte is tested here: what follows the 5-byte header is inflated in all cases. The stated
// length must be reached; output beyond it, for which 100 bytes are left, is dropped.
RC DecodeClip(BitBuffer *dst, BitBuffer *scratch, const uint8_t *src, uint64_t size) {
    if (size < 5) return kFailed;
    const uint64_t length = LoadBE32(src + 1);
    uint64_t produced = 0;
    if (!LegacyInflate(src + 5, size - 5, length + 100, scratch, &produced) || produced < length)
        return kFailed;
    uint8_t *out;
    RC rc = ResultBytes(dst, length, &out);
    if (rc != 0) return rc;
    if (length != 0) std::memcpy(out, scratch->base, length);
    return 0;
}

// Bytes 5 and 6 hold the signed fill values l and m, and the payload starts at byte 9, bit 72.
// Type 0 is a plain copy, type 1 is coded in groups of four values, and other types give zeros.
RC DecodeIlluminaQuality(BitBuffer *dst, BitBuffer *scratch, const uint8_t *src, uint64_t size) {
    Record rec;
    RC rc = OpenRecord(src, size, 5, 100, scratch, &rec);
    if (rc != 0) return rc;
    if (rec.n < 9) return kFailed;
    const uint64_t count = CountOf(rec, 5);
    const int8_t l = int8_t(rec.p[5]), m = int8_t(rec.p[6]);
    const uint8_t type = rec.p[0];
    uint8_t *out;
    if (type == 0) {
        if (count > rec.n - 9) return kFailed;
        if ((rc = ResultBytes(dst, count, &out)) != 0) return rc;
        if (count != 0) std::memcpy(out, rec.p + 9, count);
        return 0;
    }
    if (type != 1) {
        if (!CanCarry(rec, 0, count, 1)) return kFailed;  // keeps the zero fill bounded
        if ((rc = ResultBytes(dst, count, &out)) != 0) return rc;
        if (count != 0) std::memset(out, 0, count);
        return 0;
    }
    // Rounded up: 10 values take 3 groups, and the last group decodes four values of which two are
    // stored.
    const uint64_t groups = count / 4 + (count % 4 != 0);
    const LegacyCodeTable *t = LegacyCodeTableGet(lctIlluminaQualityGroups);
    if (!CanCarry(rec, 72, groups, t->min_length)) return kFailed;
    if ((rc = ResultBytes(dst, count, &out)) != 0) return rc;
    const uint8_t *lookup = LegacyCodeGroupLookup();
    LegacyBitReader r{rec.p, rec.n, 72};
    const uint64_t end = rec.n * 8;
    for (uint64_t g = 0; g < groups; ++g) {
        const uint32_t s = lookup[LegacyBitReaderPeek32(&r) >> 24];
        r.pos += t->codes[s].length;
        int8_t q[4];
        switch (s) {
        case 0:
            q[0] = m, q[1] = q[2] = q[3] = l;
            break;
        case 1:
            q[0] = q[1] = q[2] = q[3] = -5;
            break;
        case 2:
        case 3:
        case 4: {
            // The 6-bit number goes first and its negative into slot s - 1: symbol 3 with u = 20
            // gives 20, l, -20, l.
            const int8_t u = int8_t(LegacyBitReaderTake(&r, 6));
            q[0] = u, q[1] = q[2] = q[3] = l;
            q[s - 1] = int8_t(-u);
            break;
        }
        // Symbols 5 and 6 are treated alike: four literal bytes, lowest byte of the word first, so
        // 0x01020304 gives 4, 3, 2, 1.
        default: {
            const uint32_t w = LegacyBitReaderTake(&r, 32);
            for (int j = 0; j < 4; ++j) q[j] = int8_t(w >> (8 * j));
            break;
        }
        }
        if (r.pos > end) return kFailed;
        // The last group may reach past the count: only what lies within it.
        for (uint64_t j = 0; j < 4 && 4 * g + j < count; ++j) out[4 * g + j] = uint8_t(q[j]);
    }
    return 0;
}

// Floats in a record are big-endian; StoreFloat writes the results little-endian.
float FloatAt(const uint8_t *p) {
    return std::bit_cast<float>(LoadBE32(p));
}

void StoreFloat(uint8_t *p, float f) {
    StoreLE32(p, std::bit_cast<uint32_t>(f));
}

// Two counted units make one value, so the result is 4 * (count / 2) bytes, except for the zero
// fill, which is count bytes long. Types 0 and 5 hold 16-bit values with an offset, type 4 scaled
// ones, and type 1 prefix codes. The table id matters only for type 1.
RC DecodeIlluminaFloat(uint32_t table, BitBuffer *dst, BitBuffer *scratch, const uint8_t *src,
                       uint64_t size) {
    Record rec;
    RC rc = OpenRecord(src, size, 5, 100, scratch, &rec);
    if (rc != 0) return rc;
    const uint64_t count = CountOf(rec, 5), n = count / 2;
    const uint8_t type = rec.p[0];
    uint8_t *out;
    switch (type) {
    case 0:
    case 5: {
        if (rec.n < 11 || n > (rec.n - 11) / 2) return kFailed;
        if ((rc = ResultBytes(dst, 4 * n, &out)) != 0) return rc;
        const uint32_t o = LoadBE32(rec.p + 7);
        for (uint64_t i = 0; i < n; ++i) {
            const uint32_t v = LoadBE16(rec.p + 11 + 2 * i);
            // The subtraction wraps in unsigned arithmetic and the cast brings the sign back: 100
            // - 300 becomes -200.
            StoreFloat(out + 4 * i, float(int32_t(v - o)));
        }
        return 0;
    }
    case 4: {
        if (rec.n < 13 || n > (rec.n - 13) / 2) return kFailed;
        if ((rc = ResultBytes(dst, 4 * n, &out)) != 0) return rc;
        const float d = float(int16_t(LoadBE16(rec.p + 7)));
        const float s = FloatAt(rec.p + 9);
        for (uint64_t i = 0; i < n; ++i) {
            const float v = float(int16_t(LoadBE16(rec.p + 13 + 2 * i)));
            // With d = 10 and s = 0.5, a stored 6 becomes 13.
            const float scaled = v * s;
            StoreFloat(out + 4 * i, scaled + d);
        }
        return 0;
    }
    case 1:
        break;
    default:
        if (!CanCarry(rec, 0, count, 1)) return kFailed;  // keeps the zero fill bounded
        if ((rc = ResultBytes(dst, count, &out)) != 0) return rc;
        if (count != 0) std::memset(out, 0, count);
        return 0;
    }
    // The coded form has a longer header: the period at byte 5, a at byte 7, b at byte 11, and the
    // codes from byte 15, bit 120.
    if (rec.n < 15) return kFailed;
    const LegacyCodeTable *t = LegacyCodeTableGet(table);
    if (!CanCarry(rec, 120, n, t->min_length)) return kFailed;
    if ((rc = ResultBytes(dst, 4 * n, &out)) != 0) return rc;
    const uint32_t period = LoadBE16(rec.p + 5);
    const float a = FloatAt(rec.p + 7), b = FloatAt(rec.p + 11);
    const uint16_t *lookup = LegacyCodeLookup16(table);
    LegacyBitReader r{rec.p, rec.n, 120};
    const uint64_t end = rec.n * 8;
    // The 16-bit values go to the front of the result, then become floats
    // from the back, so no value is overwritten before it is read.
    for (uint64_t i = 0; i < n; ++i) {
        uint32_t s, literal;
        if (!Next16(&r, end, lookup, t->codes, uint32_t(t->escape), 16, &s, &literal))
            return kFailed;
        // Ordinary symbols are centred on 255: 0 means -255, 255 means 0 and 510 means 255. The
        // literal after an escape is taken as it is, without this shift.
        const uint16_t v = s == uint32_t(t->escape) ? uint16_t(literal) : uint16_t(s - 255);
        std::memcpy(out + 2 * i, &v, 2);
    }
    const uint64_t groups = n / 4 + (n % 4 != 0);
    bool previous_kept = false;
    // A group that is not kept holds differences to the group before it, slot by slot. Going
    // forwards, that group is already restored when it is added; the sums wrap at 16 bits.
    for (uint64_t g = 0; g < groups; ++g) {
        // Multiples of the period are kept, unless the group before was kept;
        // a period of 0 keeps group 0 alone.
        const bool kept = g == 0 || (period != 0 && g % period == 0 && !previous_kept);
        // With a period of 3, groups 0, 3 and 6 are kept. With a period of 1 the rule about the
        // group before takes effect: group 1 is a difference and group 2 is kept.
        if (!kept) {
            for (uint64_t i = 4 * g; i < 4 * g + 4 && i < n; ++i) {
                uint16_t v, before;
                std::memcpy(&v, out + 2 * i, 2);
                std::memcpy(&before, out + 2 * (i - 4), 2);
                v = uint16_t(v + before);
                std::memcpy(out + 2 * i, &v, 2);
            }
        }
        previous_kept = kept;
    }
    for (uint64_t i = n; i-- > 0;) {
        uint16_t v;
        std::memcpy(&v, out + 2 * i, 2);
        const double x = double(int16_t(v));
        // Slot 0 of each group has its own scale and adds a, the others add b. A value of 256
        // gives exp(0.125) / 10 + a in slot 0 and exp(1) / 10 + b elsewhere.
        const float e = i % 4 == 0 ? float(std::exp(x / 2048.0)) : float(std::exp(x / 256.0));
        const float tenth = e / 10.0f;
        StoreFloat(out + 4 * i, tenth + (i % 4 == 0 ? a : b));
    }
    return 0;
}

}  // namespace

bool LegacyInflate(const uint8_t *in, uint64_t in_size, uint64_t stated, BitBuffer *out,
                   uint64_t *produced) {
    *produced = 0;
    // The stated size is an upper limit, not a size that must be reached; on success out is cut to
    // the bytes produced.
    stated = std::min(stated, kMaxBufferBytes);
    // The buffer follows the output: a record claiming more than it holds
    // costs what it really inflates to.
    uint64_t cap = std::min(stated, std::max<uint64_t>(uint64_t(1) << 16, in_size * 4));
    if (out->block == nullptr || out->elem_bits != 8) {
        BitBufferWhack(out);
        if (BitBufferMake(out, 8, cap) != 0) return false;
    } else if (BitBufferResize(out, cap) != 0) {
        return false;
    }
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return false;
    uint64_t in_left = in_size;
    const uint8_t *next_in = in;
    bool ok = false;
    for (;;) {
        // zlib counts input and output in uInt, so larger amounts are handed over in pieces.
        if (z.avail_in == 0 && in_left != 0) {
            const uInt take = uInt(std::min<uint64_t>(in_left, UINT_MAX));
            z.next_in = const_cast<Bytef *>(next_in);
            z.avail_in = take;
            next_in += take;
            in_left -= take;
        }
        // The buffer grows only when it is full and the limit leaves room: 64 KiB for a 1,000-byte
        // input, then 128 KiB, and so on up to stated.
        if (*produced == cap && cap < stated) {
            const uint64_t grown = std::min(stated, std::max<uint64_t>(cap * 2, 1));
            if (BitBufferResize(out, grown) != 0) break;
            cap = grown;
        }
        const uInt room = uInt(std::min<uint64_t>(cap - *produced, UINT_MAX));
        // Set afresh each turn, in case growing the buffer has changed its base.
        z.next_out = out->base + *produced;
        z.avail_out = room;
        const int ret = inflate(&z, Z_FINISH);
        *produced += room - z.avail_out;
        if (ret == Z_STREAM_END) {
            ok = true;
            break;
        }
        if (ret == Z_OK) continue;
        // With Z_FINISH, zlib returns Z_BUF_ERROR when it runs out of input or room, which is not
        // fatal. The loop goes on only if more of either can be supplied.
        if (ret == Z_BUF_ERROR &&
            ((z.avail_out == 0 && cap < stated) || (z.avail_in == 0 && in_left != 0)))
            continue;
        if (ret == Z_MEM_ERROR) break;
        // Damaged or cut short: a later flush point still saves what came out.
        ok = inflateSync(&z) == Z_OK;
        // Decoding does not resume at the flush point; the result ends with what was produced
        // before the search.
        break;
    }
    inflateEnd(&z);
    if (ok) BitBufferResize(out, *produced);
    return ok;
}

RC LegacyDecode(uint32_t decoder, BitBuffer *dst, BitBuffer *scratch, const uint8_t *src,
                uint64_t size) {
    if (dst == nullptr || scratch == nullptr || (src == nullptr && size != 0))
        return RC(rcZAV, rcBlob, rcUnpacking, rcParam, rcNull);
    // The decoders use the table pointers without a null test, so the build must have succeeded
    // before the switch.
    if (!LegacyCodesBuild()) return kFailed;
    switch (decoder) {
    case ldc454Quality:
        return Decode454Quality(dst, scratch, src, size);
    case ldcIlluminaQuality:
        return DecodeIlluminaQuality(dst, scratch, src, size);
    case ldc454Signal:
        return Decode454Signal(dst, scratch, src, size);
    case ldcIlluminaSignal:
        return DecodeIlluminaFloat(lctIlluminaSignal, dst, scratch, src, size);
    case ldcIlluminaIntensity:
        return DecodeIlluminaFloat(lctIlluminaIntensity, dst, scratch, src, size);
    case ldcIlluminaNoise:
        return DecodeIlluminaFloat(lctIlluminaNoise, dst, scratch, src, size);
    case ldcClip:
        return DecodeClip(dst, scratch, src, size);
    case ldc454Position:
        return Decode454Position(dst, scratch, src, size);
    default:
        return RC(rcZAV, rcBlob, rcUnpacking, rcParam, rcInvalid);
    }
}

// Yields the packed bases as 2-bit elements without decoding them. Behind a header of 3 bytes for
// platform 1, or 5 for other values, each byte carries four bases.
RC LegacyUnpackBases(uint32_t platform, BitBuffer *dst, const BitBuffer *src) {
    if (dst == nullptr || src == nullptr) return RC(rcZAV, rcBlob, rcUnpacking, rcParam, rcNull);
    const unsigned header = platform == 1 ? 3 : 5;
    BitBuffer bytes{};
    RC rc = BitBufferCast(src, &bytes, 8, false);
    if (rc != 0) return rc;
    if (bytes.elem_count < header) {
        BitBufferWhack(&bytes);
        return kFailed;
    }
    uint8_t head[5] = {};
    // The source may begin inside a byte, so the header is copied to an aligned place before its
    // count is loaded.
    BitCopy(head, 0, bytes.base, bytes.bit_offset, header * 8);
    const uint64_t count = header == 3 ? LoadBE16(head + 1) : LoadBE32(head + 1);
    // The count may be smaller than the bytes allow, as the last byte can be partly used, but not
    // larger: 8 bytes with a 3-byte header carry at most 20 bases.
    if (count > (bytes.elem_count - header) * 4) {
        BitBufferWhack(&bytes);
        return kFailed;
    }
    // Each step makes a new buffer from the one before and releases that one before testing the
    // result, so the early returns have no input left to release.
    BitBuffer tail{}, bases{}, view{};
    rc = BitBufferSub(&bytes, &tail, header, UINT64_MAX);
    BitBufferWhack(&bytes);
    if (rc != 0) return rc;
    rc = BitBufferCast(&tail, &bases, 2, false);
    BitBufferWhack(&tail);
    if (rc != 0) return rc;
    rc = BitBufferSub(&bases, &view, 0, count);
    BitBufferWhack(&bases);
    if (rc != 0) return rc;
    // dst is replaced only after all steps have succeeded; on failure its old content remains. It
    // takes over view, which is therefore not released here.
    BitBufferWhack(dst);
    *dst = view;
    return 0;
}

namespace {

constexpr uint32_t kInterfaceV1 = 0x01000000;  // 1.0
constexpr RC kParamInvalid = RC(rcZAV, rcFunction, rcConstructing, rcParam, rcInvalid);

// The platform constant: the first byte of the first factory argument.
RC PlatformOf(const VFactoryParams *cp, uint32_t *platform) {
    *platform = 0;
    if (cp == nullptr || cp->argc < 1 || cp->argv[0].count < 1 || cp->argv[0].data == nullptr)
        return kParamInvalid;
    const uint8_t p = *static_cast<const uint8_t *>(cp->argv[0].data);
    // Only 1 and 2 pass, so the factories may treat anything but 1 as 2.
    if (p != 1 && p != 2) return kParamInvalid;
    *platform = p;
    return 0;
}

RC Unpack454(void *, const VFunctionInfo *, VLegacyBlobResult *rslt, const BitBuffer *src) {
    return LegacyUnpackBases(1, rslt->dst, src);
}

RC UnpackIllumina(void *, const VFunctionInfo *, VLegacyBlobResult *rslt, const BitBuffer *src) {
    return LegacyUnpackBases(2, rslt->dst, src);
}

// The table decoder: the decoder number is the self value.
RC TableDecoder(void *self, const VFunctionInfo *, VLegacyBlobResult *rslt, const BitBuffer *src) {
    const uint32_t decoder = uint32_t(reinterpret_cast<uintptr_t>(self));
    uint64_t bits;
    if (__builtin_mul_overflow(src->elem_bits, src->elem_count, &bits)) return kFailed;
    const uint64_t size = bits / 8 + (bits % 8 != 0);
    BitBuffer scratch{};
    RC rc = BitBufferMake(&scratch, 8, 0);
    if (rc != 0) return rc;
    const uint8_t *bytes = src->base;
    BitBuffer aligned{};
    if (src->bit_offset != 0) {
        // A window that starts inside a byte: decode from a copy that does not.
        rc = BitBufferMake(&aligned, 8, size);
        if (rc != 0) {
            BitBufferWhack(&scratch);
            return rc;
        }
        // BitCopy is asked for exactly the source's bits, so the unused tail of the last byte is
        // cleared first.
        if (size != 0) aligned.base[size - 1] = 0;
        BitCopy(aligned.base, 0, src->base, src->bit_offset, bits);
        bytes = aligned.base;
    }
    rc = LegacyDecode(decoder, rslt->dst, &scratch, bytes, size);
    // The decoder may have been reading from aligned, so it is released only after the call.
    BitBufferWhack(&aligned);
    BitBufferWhack(&scratch);
    return rc;
}

RC DescribeLegacy(VFunctionDescriptor *rslt, VLegacyBlobFunc fn, uint32_t decoder) {
    rslt->self = reinterpret_cast<void *>(uintptr_t(decoder));
    // The self value is a number, not memory, so there is nothing to release.
    rslt->whack = nullptr;
    rslt->function.legacy = fn;
    rslt->variant = vftLegacyBlob;
    return 0;
}

RC TableDecoderMake(VFunctionDescriptor *rslt, uint32_t decoder) {
    // Building here reports a table failure when the function is made, not at the first blob.
    // LegacyDecode repeats the call, which then only tests a flag.
    if (!LegacyCodesBuild()) return RC(rcZAV, rcFunction, rcConstructing, rcTable, rcCorrupt);
    return DescribeLegacy(rslt, TableDecoder, decoder);
}

// Unpacking bases needs no table, so nothing is built here, and the platform is settled by the
// choice of function rather than by self.
RC MakeRead(const void *, const VFactoryInfo *, VFunctionDescriptor *rslt, const VFactoryParams *cp,
            const VFunctionParams *) {
    uint32_t platform;
    RC rc = PlatformOf(cp, &platform);
    if (rc != 0) return rc;
    rslt->self = nullptr;
    rslt->whack = nullptr;
    rslt->function.legacy = platform == 1 ? Unpack454 : UnpackIllumina;
    rslt->variant = vftLegacyBlob;
    return 0;
}

RC MakeQuality(const void *, const VFactoryInfo *, VFunctionDescriptor *rslt,
               const VFactoryParams *cp, const VFunctionParams *) {
    uint32_t platform;
    RC rc = PlatformOf(cp, &platform);
    if (rc != 0) return rc;
    return TableDecoderMake(rslt, platform == 1 ? ldc454Quality : ldcIlluminaQuality);
}

RC MakeSignal(const void *, const VFactoryInfo *, VFunctionDescriptor *rslt,
              const VFactoryParams *cp, const VFunctionParams *) {
    uint32_t platform;
    RC rc = PlatformOf(cp, &platform);
    if (rc != 0) return rc;
    return TableDecoderMake(rslt, platform == 1 ? ldc454Signal : ldcIlluminaSignal);
}

// A factory for layouts with a single decoder: the factory arguments are ignored, and the decoder
// number is a template parameter, so each instance is a plain function that needs no self value.
template <uint32_t kDecoder>
RC MakeFixed(const void *, const VFactoryInfo *, VFunctionDescriptor *rslt, const VFactoryParams *,
             const VFunctionParams *) {
    return TableDecoderMake(rslt, kDecoder);
}

RC Describe(VFactoryDescriptor *desc, VFactoryFn factory) {
    desc->self = nullptr;
    desc->whack = nullptr;
    desc->factory = factory;
    desc->interface_version = kInterfaceV1;
    return 0;
}

}  // namespace

ZAV_EXPORT RC ORVA_ZAV_decode_READ(VFactoryDescriptor *desc);
ZAV_EXPORT RC ORVA_ZAV_decode_QUALITY(VFactoryDescriptor *desc);
ZAV_EXPORT RC ORVA_ZAV_decode_SIGNAL(VFactoryDescriptor *desc);
ZAV_EXPORT RC ORVA_ZAV_decode_INTENSITY(VFactoryDescriptor *desc);
ZAV_EXPORT RC ORVA_ZAV_decode_NOISE(VFactoryDescriptor *desc);
ZAV_EXPORT RC ORVA_ZAV_decode_CLIP(VFactoryDescriptor *desc);
ZAV_EXPORT RC ORVA_ZAV_decode_POSITION(VFactoryDescriptor *desc);

ZAV_EXPORT RC ORVA_ZAV_decode_READ(VFactoryDescriptor *desc) {
    return Describe(desc, MakeRead);
}
ZAV_EXPORT RC ORVA_ZAV_decode_QUALITY(VFactoryDescriptor *desc) {
    return Describe(desc, MakeQuality);
}
ZAV_EXPORT RC ORVA_ZAV_decode_SIGNAL(VFactoryDescriptor *desc) {
    return Describe(desc, MakeSignal);
}
// This entry and the three after it use MakeFixed, so they need no platform argument.
ZAV_EXPORT RC ORVA_ZAV_decode_INTENSITY(VFactoryDescriptor *desc) {
    return Describe(desc, MakeFixed<ldcIlluminaIntensity>);
}
ZAV_EXPORT RC ORVA_ZAV_decode_NOISE(VFactoryDescriptor *desc) {
    return Describe(desc, MakeFixed<ldcIlluminaNoise>);
}
ZAV_EXPORT RC ORVA_ZAV_decode_CLIP(VFactoryDescriptor *desc) {
    return Describe(desc, MakeFixed<ldcClip>);
}
ZAV_EXPORT RC ORVA_ZAV_decode_POSITION(VFactoryDescriptor *desc) {
    return Describe(desc, MakeFixed<ldc454Position>);
}
