/*
 * Turns 64-bit integers into runs of 7-bit groups and back. An encoder first computes the exact
 * byte count, stores it for the caller, and writes only when the destination holds that many
 * bytes. The single decoders take byte 0 themselves and leave the rest to ScanGroups, which tells
 * truncated input from oversized values. The array decoders try an eight-byte word first and fall
 * back to the single-value routines near the end of the input or for longer values. Null pointers
 * and empty input are checked in the outer functions and templates, because the inner routines
 * read byte 0 unasked.
 */
#include "runtime/varint.h"

#include <bit>
#include <cstring>

#include "runtime/byte_order.h"

namespace {

constexpr RC kNull = RC(rcXF, rcFunction, rcExecuting, rcParam, rcNull);
constexpr RC kNoInput = RC(rcXF, rcFunction, rcExecuting, rcParam, rcInvalid);
constexpr RC kShortDst = RC(rcXF, rcFunction, rcExecuting, rcBuffer, rcInsufficient);
constexpr RC kShortSrc = RC(rcXF, rcFunction, rcExecuting, rcData, rcInsufficient);
constexpr RC kSignedBad = RC(rcXF, rcFunction, rcExecuting, rcData, rcInvalid);
// DecodeUnsigned returns this for truncated input too, where DecodeSigned has kShortSrc.
constexpr RC kUnsignedBad = RC(rcRuntime, rcFunction, rcExecuting, rcData, rcInvalid);

// Nine groups of 7 carry 63 bits, so a full 64-bit value needs a tenth byte.
constexpr uint32_t kMaxBytes = 10;

uint32_t SignificantBits(uint64_t v) {
    // The | 1 makes zero count as one significant bit, so 0 still takes one byte.
    return 64 - uint32_t(std::countl_zero(v | 1));
}

// 7 bits a byte.
uint32_t UnsignedSize(uint64_t v) {
    // Rounds up: 300 has 9 significant bits, and (9 + 6) / 7 = 2 bytes.
    return (SignificantBits(v) + 6) / 7;
}
// 6 bits in the first byte, 7 in each further one.
uint32_t SignedSize(uint64_t magnitude) {
    // 63 has 6 bits and gives 1 + 0 = 1 byte, 64 has 7 and gives 2, and the 64 bits of 2^63 give 1
    // + 9 = 10.
    return 1 + SignificantBits(magnitude) / 7;
}

uint64_t Magnitude(int64_t v) {
    // Negating in unsigned arithmetic keeps INT64_MIN defined: it gives 2^63, which -v could not
    // hold.
    return v < 0 ? 0 - uint64_t(v) : uint64_t(v);
}

// The low groups of v, most significant first, after byte 0 (written by the
// caller); every byte but the last carries the continuation bit.
void PutGroups(uint8_t *dst, uint32_t size, uint64_t v) {
    for (uint32_t i = 1; i < size; ++i) {
        // The last byte gets shift 0 and each earlier one 7 bits more; byte 1 of 300 is 300 & 0x7F
        // = 0x2C.
        uint8_t b = uint8_t((v >> (7 * (size - 1 - i))) & 0x7F);
        dst[i] = i + 1 < size ? uint8_t(b | 0x80) : b;
    }
}

uint8_t Continue(uint32_t size) {
    return size > 1 ? 0x80 : 0;
}

void PutUnsigned(uint8_t *dst, uint32_t size, uint64_t v) {
    // size must come from UnsignedSize, or top groups are lost. For 300, 300 >> 7 = 2 and the
    // continuation bit make 0x82.
    dst[0] = uint8_t(((v >> (7 * (size - 1))) & 0x7F) | Continue(size));
    PutGroups(dst, size, v);
}

void PutSigned(uint8_t *dst, uint32_t size, int64_t v) {
    uint64_t m = Magnitude(v);
    // SignedSize leaves at most 6 bits for this byte, so bit 6 is free for the sign. For -100 the
    // top group is 0, giving 0x40 | 0x80 = 0xC0.
    dst[0] = uint8_t(((m >> (7 * (size - 1))) & 0x3F) | (v < 0 ? 0x40 : 0) | Continue(size));
    PutGroups(dst, size, m);
}

// Continues a value whose first byte gave acc: bytes 1.. of at most ten.
// Returns 0 and the byte count, or which way the input is bad.
enum Scan { ScanOk, ScanShort, ScanBad };

// acc is tested before each shift, so leading zero groups pass and only significant bits count.
// With 0x82, eight 0x80 and 0x00, acc has reached 2^57 before the tenth byte and the value is
// refused. used is written only on ScanOk.
Scan ScanGroups(const uint8_t *src, uint64_t src_bytes, uint64_t *acc, uint64_t *used) {
    uint64_t limit = src_bytes < kMaxBytes ? src_bytes : kMaxBytes;
    for (uint64_t i = 1; i < limit; ++i) {
        // A shift that pushes bits out of 64 means more than 64 significant bits.
        if ((*acc >> 57) != 0) return ScanBad;
        uint8_t b = src[i];
        *acc = (*acc << 7) | (b & 0x7F);
        if ((b & 0x80) == 0) {
            *used = i + 1;
            return ScanOk;
        }
    }
    // Ten bytes without an end are bad however much input follows; fewer mean the input stopped
    // inside the value.
    return limit == kMaxBytes ? ScanBad : ScanShort;
}

RC DecodeUnsigned(uint64_t *value, const uint8_t *src, uint64_t src_bytes, uint64_t *used) {
    uint8_t b = src[0];
    if ((b & 0x80) == 0) {
        *value = b;
        *used = 1;
        return 0;
    }
    uint64_t acc = b & 0x7F;
    if (ScanGroups(src, src_bytes, &acc, used) != ScanOk) return kUnsignedBad;
    *value = acc;
    return 0;
}

// The negative range is one larger: magnitude 2^63 is accepted with the sign and refused without
// it. Byte 0x40, a zero with the sign bit set, comes out as plain 0.
RC SignedResult(int64_t *value, bool negative, uint64_t magnitude) {
    // Magnitudes beyond int64 would wrap on the way out.
    if (magnitude > (negative ? uint64_t(1) << 63 : uint64_t(INT64_MAX))) return kSignedBad;
    *value = negative ? int64_t(0 - magnitude) : int64_t(magnitude);
    return 0;
}

// Needs src_bytes of at least 1. used may already be set when SignedResult refuses the magnitude,
// so callers must test the result code first.
RC DecodeSigned(int64_t *value, const uint8_t *src, uint64_t src_bytes, uint64_t *used) {
    uint8_t b = src[0];
    bool negative = (b & 0x40) != 0;
    uint64_t acc = b & 0x3F;
    if ((b & 0x80) == 0) {
        *used = 1;
        return SignedResult(value, negative, acc);
    }
    switch (ScanGroups(src, src_bytes, &acc, used)) {
    case ScanOk:
        return SignedResult(value, negative, acc);
    case ScanShort:
        return kShortSrc;
    default:
        return kSignedBad;
    }
}

// Values that end within the next 8 bytes are read from one word: at most
// 7 * 8 bits, so they can neither wrap nor need the per-byte bounds checks.
// Returns the size, or 0 when the value goes on past the word.
uint32_t WordSize(uint64_t w) {
    // Marks bit 7 of each byte that ends a value; the lowest mark is the first end. For 0x82 0x2C
    // that is bit 15, and 15 / 8 + 1 = 2 bytes.
    uint64_t ends = ~w & 0x8080808080808080ull;
    return ends == 0 ? 0 : uint32_t(std::countr_zero(ends)) / 8 + 1;
}

uint64_t WordGroups(uint64_t w, uint32_t size, uint64_t acc) {
    // The little-endian load puts byte i at bit 8 * i. For 0x82 0x2C, acc starts at 2 and becomes
    // 2 * 128 + 44 = 300.
    for (uint32_t i = 1; i < size; ++i) acc = (acc << 7) | ((w >> (8 * i)) & 0x7F);
    return acc;
}

// Loads eight bytes whatever the value's size, so the caller must guarantee them. At most 6 + 7 *
// 7 = 55 magnitude bits arise, which is why no range check follows. On false, nothing has been
// written.
bool DecodeSignedWord(int64_t *value, const uint8_t *src, uint64_t *used) {
    uint64_t w = LoadLE64(src);
    uint32_t size = WordSize(w);
    if (size == 0) return false;
    uint64_t m = WordGroups(w, size, w & 0x3F);
    *value = (w & 0x40) != 0 ? int64_t(0 - m) : int64_t(m);
    *used = size;
    return true;
}

bool DecodeUnsignedWord(uint64_t *value, const uint8_t *src, uint64_t *used) {
    uint64_t w = LoadLE64(src);
    uint32_t size = WordSize(w);
    if (size == 0) return false;
    *value = WordGroups(w, size, w & 0x7F);
    *used = size;
    return true;
}

template <typename Put>
RC EncodeOne(void *dst, uint64_t dst_bytes, uint64_t *size, uint32_t need, Put put) {
    if (size == nullptr) return kNull;
    *size = need;
    // size is already stored here, so a failed call still tells the caller how much room to
    // provide.
    if (dst == nullptr || dst_bytes < need) return kShortDst;
    put(static_cast<uint8_t *>(dst), need);
    return 0;
}

template <typename T, typename SizeOf, typename Put>
RC EncodeArray(void *dst, uint64_t dst_bytes, uint64_t *total_size, const T *values, uint64_t count,
               SizeOf size_of, Put put) {
    if (total_size != nullptr) *total_size = 0;
    if (total_size == nullptr || (values == nullptr && count != 0)) return kNull;
    uint8_t *out = static_cast<uint8_t *>(dst);
    uint64_t total = 0;
    RC rc = 0;
    // A null dst is a plain measuring run and returns 0, unlike EncodeOne, which returns kShortDst
    // for it.
    bool writing = out != nullptr;
    for (uint64_t i = 0; i < count; ++i) {
        uint32_t need = size_of(values[i]);
        // While writing holds, total never exceeds dst_bytes, so the subtraction cannot wrap; once
        // it is false the test is skipped.
        if (writing && dst_bytes - total < need) {
            writing = false;
            rc = kShortDst;
        }
        if (writing) put(out + total, need, values[i]);
        total += need;
    }
    *total_size = total;
    return rc;
}

template <typename T, typename Fast, typename Slow>
RC DecodeArray(T *values, uint64_t count, const void *src, uint64_t src_bytes, uint64_t *bytes_used,
               Fast fast, Slow slow) {
    if (bytes_used != nullptr) *bytes_used = 0;
    if (values == nullptr || src == nullptr) return kNull;
    if (src_bytes == 0) return kNoInput;
    // Every value takes at least one byte, so this count cannot be met; refusing here leaves
    // values untouched.
    if (count > src_bytes) return kShortSrc;
    const uint8_t *in = static_cast<const uint8_t *>(src);
    uint64_t pos = 0;
    for (uint64_t i = 0; i < count; ++i) {
        uint64_t used = 0;
        // Ten remaining bytes cover the eight-byte load. Values of nine or ten bytes make fast
        // return false and go to slow even far from the end.
        if (src_bytes - pos < kMaxBytes || !fast(&values[i], in + pos, &used)) {
            // slow reads its first byte without a check, so exhausted input has to be caught here.
            if (pos == src_bytes) return kShortSrc;
            RC rc = slow(&values[i], in + pos, src_bytes - pos, &used);
            // Values decoded before the error stay in the array, while bytes_used remains 0.
            if (rc != 0) return rc;
        }
        pos += used;
    }
    if (bytes_used != nullptr) *bytes_used = pos;
    return 0;
}

}  // namespace

RC VarIntEncode(void *dst, uint64_t dst_bytes, uint64_t *size, int64_t value) {
    return EncodeOne(dst, dst_bytes, size, SignedSize(Magnitude(value)),
                     [value](uint8_t *out, uint32_t n) { PutSigned(out, n, value); });
}

RC VarUIntEncode(void *dst, uint64_t dst_bytes, uint64_t *size, uint64_t value) {
    return EncodeOne(dst, dst_bytes, size, UnsignedSize(value),
                     [value](uint8_t *out, uint32_t n) { PutUnsigned(out, n, value); });
}

RC VarIntDecode(int64_t *value, const void *src, uint64_t src_bytes, uint64_t *bytes_used) {
    if (value != nullptr) *value = 0;
    if (bytes_used != nullptr) *bytes_used = 0;
    if (value == nullptr || src == nullptr) return kNull;
    if (src_bytes == 0) return kNoInput;
    // A local count keeps bytes_used at 0 when the magnitude is refused after the scan succeeded,
    // and lets the caller pass a null bytes_used.
    uint64_t used = 0;
    RC rc = DecodeSigned(value, static_cast<const uint8_t *>(src), src_bytes, &used);
    if (rc == 0 && bytes_used != nullptr) *bytes_used = used;
    return rc;
}

RC VarUIntDecode(uint64_t *value, const void *src, uint64_t src_bytes, uint64_t *bytes_used) {
    // One-byte values (most lengths and counts) before anything else.
    if (value != nullptr && src != nullptr && bytes_used != nullptr && src_bytes != 0) {
        uint8_t b = *static_cast<const uint8_t *>(src);
        if (b < 0x80) {
            *value = b;
            *bytes_used = 1;
            return 0;
        }
    }
    if (value != nullptr) *value = 0;
    if (bytes_used != nullptr) *bytes_used = 0;
    if (value == nullptr || src == nullptr || bytes_used == nullptr) return kNull;
    if (src_bytes == 0) return kNoInput;
    // bytes_used can be passed straight through because DecodeUnsigned writes it, like value, only
    // on success.
    return DecodeUnsigned(value, static_cast<const uint8_t *>(src), src_bytes, bytes_used);
}

RC VarIntEncodeArray(void *dst, uint64_t dst_bytes, uint64_t *total_size, const int64_t *values,
                     uint64_t count) {
    return EncodeArray(
        dst, dst_bytes, total_size, values, count,
        [](int64_t v) { return SignedSize(Magnitude(v)); },
        [](uint8_t *out, uint32_t n, int64_t v) { PutSigned(out, n, v); });
}

RC VarUIntEncodeArray(void *dst, uint64_t dst_bytes, uint64_t *total_size, const uint64_t *values,
                      uint64_t count) {
    return EncodeArray(
        dst, dst_bytes, total_size, values, count, [](uint64_t v) { return UnsignedSize(v); },
        [](uint8_t *out, uint32_t n, uint64_t v) { PutUnsigned(out, n, v); });
}

RC VarIntDecodeArray(int64_t *values, uint64_t count, const void *src, uint64_t src_bytes,
                     uint64_t *bytes_used) {
    return DecodeArray(values, count, src, src_bytes, bytes_used, DecodeSignedWord, DecodeSigned);
}

RC VarUIntDecodeArray(uint64_t *values, uint64_t count, const void *src, uint64_t src_bytes,
                      uint64_t *bytes_used) {
    return DecodeArray(values, count, src, src_bytes, bytes_used, DecodeUnsignedWord,
                       DecodeUnsigned);
}
