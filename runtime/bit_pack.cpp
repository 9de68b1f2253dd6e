#include "runtime/bit_pack.h"

#include <bit>
#include <cstring>

#include "runtime/byte_order.h"

namespace {

constexpr RC kPackInvalid = RC(rcXF, rcBuffer, rcPacking, rcParam, rcInvalid);
constexpr RC kPackNull = RC(rcXF, rcBuffer, rcPacking, rcParam, rcNull);
constexpr RC kPackExcessive = RC(rcXF, rcBuffer, rcPacking, rcBuffer, rcExcessive);
constexpr RC kPackInsufficient = RC(rcXF, rcBuffer, rcPacking, rcBuffer, rcInsufficient);
constexpr RC kPackOffset = RC(rcXF, rcBuffer, rcPacking, rcOffset, rcUnsupported);

constexpr RC kUnpackInvalid = RC(rcXF, rcBuffer, rcUnpacking, rcParam, rcInvalid);
constexpr RC kUnpackNull = RC(rcXF, rcBuffer, rcUnpacking, rcParam, rcNull);
constexpr RC kUnpackInsufficient = RC(rcXF, rcBuffer, rcUnpacking, rcBuffer, rcInsufficient);
constexpr RC kUnpackOffset = RC(rcXF, rcBuffer, rcUnpacking, rcOffset, rcUnsupported);

// Source bytes above this would make more than 2^32 packed bits.
constexpr uint64_t kMaxPackSrcBytes = 0x1FFFFFFF;

typedef unsigned __int128 u128;

bool WidthsValid(uint32_t unpacked, uint32_t packed) {
    return (unpacked == 8 || unpacked == 16 || unpacked == 32 || unpacked == 64) && packed >= 1 &&
           packed <= unpacked;
}

constexpr uint64_t LowMask(uint32_t bits) {
    return bits >= 64 ? ~uint64_t(0) : (uint64_t(1) << bits) - 1;
}

template <typename T>
T LoadNative(const uint8_t *p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <typename T>
void StoreNative(uint8_t *p, T v) {
    std::memcpy(p, &v, sizeof v);
}

// Forward packing through an accumulator twice the width of the word written:
// a 64-bit one emitting 32-bit words for fields up to 32 bits, a 128-bit one
// emitting 64-bit words for wider fields.
template <typename T, typename Acc, typename Word>
void PackFields(const uint8_t *src, uint64_t count, uint32_t packed, uint8_t *dst) {
    constexpr uint32_t kWordBits = sizeof(Word) * 8;
    const uint64_t mask = LowMask(packed);
    Acc acc = 0;
    uint32_t have = 0;
    for (uint64_t i = 0; i < count; ++i) {
        uint64_t v = uint64_t(LoadNative<T>(src + i * sizeof(T))) & mask;
        acc = (acc << packed) | v;
        have += packed;
        if (have >= kWordBits) {
            have -= kWordBits;
            if constexpr (sizeof(Word) == 4)
                StoreBE32(dst, Word(acc >> have));
            else
                StoreBE64(dst, Word(acc >> have));
            dst += sizeof(Word);
        }
    }
    // The rest left-aligned in as many bytes as it needs; padding bits are 0.
    if (have != 0) {
        Word tail = Word(acc & Acc(LowMask(have))) << (kWordBits - have);
        for (uint32_t b = 0; b * 8 < have; ++b) dst[b] = uint8_t(tail >> (kWordBits - 8 - b * 8));
    }
}

void PackAll(uint32_t unpacked, uint32_t packed, const uint8_t *src, uint64_t count, uint8_t *dst) {
    if (packed == unpacked) {
        std::memmove(dst, src, count * (unpacked / 8));
        return;
    }
    switch (unpacked) {
    case 8:
        PackFields<uint8_t, uint64_t, uint32_t>(src, count, packed, dst);
        break;
    case 16:
        PackFields<uint16_t, uint64_t, uint32_t>(src, count, packed, dst);
        break;
    case 32:
        PackFields<uint32_t, uint64_t, uint32_t>(src, count, packed, dst);
        break;
    default:
        if (packed <= 32)
            PackFields<uint64_t, uint64_t, uint32_t>(src, count, packed, dst);
        else
            PackFields<uint64_t, u128, uint64_t>(src, count, packed, dst);
        break;
    }
}

// One field read byte by byte, touching only the bytes that hold it; used
// near the end of the source where a whole word would reach past it.
uint64_t ReadFieldBounded(const uint8_t *src, uint64_t bit, uint32_t packed) {
    uint64_t first = bit >> 3, last = (bit + packed - 1) >> 3;
    u128 acc = 0;
    for (uint64_t i = first; i <= last; ++i) acc = (acc << 8) | src[i];
    uint32_t trailing = 7 - uint32_t((bit + packed - 1) & 7);
    return uint64_t(acc >> trailing) & LowMask(packed);
}

// Fields taken at random from a big-endian word at the field's byte; one word
// covers a field of up to 57 bits at any bit position, a ninth byte the rest.
// Going from the last field down keeps in-place unpacking safe: field k lies
// wholly below byte (k+1)*u/8, where the values already stored begin, and
// bits of the word past the field are shifted away.
template <typename T, bool kWide>
void UnpackFields(const uint8_t *src, uint64_t count, uint32_t packed, uint8_t *dst) {
    const uint64_t limit = (count * packed + 7) / 8;  // bytes that hold fields
    constexpr uint64_t kReach = kWide ? 9 : 8;
    uint64_t k = count;
    while (k > 0 && (((k - 1) * packed) >> 3) + kReach > limit) {
        --k;
        StoreNative<T>(dst + k * sizeof(T), T(ReadFieldBounded(src, k * packed, packed)));
    }
    const uint32_t down = 64 - packed;
    while (k > 0) {
        --k;
        uint64_t bit = k * packed;
        const uint8_t *at = src + (bit >> 3);
        uint32_t shift = uint32_t(bit & 7);
        uint64_t window = LoadBE64(at) << shift;
        if constexpr (kWide) window |= (uint64_t(at[8]) << shift) >> 8;
        StoreNative<T>(dst + k * sizeof(T), T(window >> down));
    }
}

// Bytes of fields of 1, 2 or 4 bits spread to one byte per field.
template <uint32_t P>
struct SpreadTable {
    uint8_t out[256][8 / P];
};

template <uint32_t P>
constexpr SpreadTable<P> MakeSpreadTable() {
    SpreadTable<P> t{};
    for (uint32_t b = 0; b < 256; ++b)
        for (uint32_t j = 0; j < 8 / P; ++j)
            t.out[b][j] = uint8_t((b >> (8 - P * (j + 1))) & ((1u << P) - 1));
    return t;
}

template <uint32_t P>
constexpr SpreadTable<P> kSpread = MakeSpreadTable<P>();

// Byte i of the source becomes bytes [i*8/P, (i+1)*8/P), never below i, so the
// walk from the end works in place (a group of source bytes is loaded before
// its values are stored).
template <uint32_t P>
void UnpackSpread(const uint8_t *src, uint64_t count, uint8_t *dst) {
    constexpr uint64_t kPer = 8 / P;
    uint64_t full = count / kPer;
    uint64_t rest = count % kPer;
    if (rest != 0) {
        uint8_t last = src[full];
        for (uint64_t j = rest; j-- > 0;) dst[full * kPer + j] = kSpread<P>.out[last][j];
    }
    uint64_t i = full;
    if constexpr (P == 4 && kNativeLittleEndian) {
        // Four bytes at a time: each byte moved to its own 16-bit lane, then
        // its high nibble to the lane's first byte and its low one to the second.
        for (; i % 4 != 0; --i) std::memcpy(dst + (i - 1) * kPer, kSpread<P>.out[src[i - 1]], kPer);
        for (; i != 0; i -= 4) {
            uint32_t x;
            std::memcpy(&x, src + i - 4, sizeof x);
            uint64_t t = x;
            t = (t | (t << 16)) & 0x0000FFFF0000FFFFull;
            t = (t | (t << 8)) & 0x00FF00FF00FF00FFull;
            uint64_t out = ((t >> 4) & 0x000F000F000F000Full) | ((t & 0x000F000F000F000Full) << 8);
            std::memcpy(dst + (i - 4) * kPer, &out, sizeof out);
        }
    }
    for (; i-- > 0;) std::memcpy(dst + i * kPer, kSpread<P>.out[src[i]], kPer);
}

void UnpackAll(uint32_t packed, uint32_t unpacked, const uint8_t *src, uint64_t count,
               uint8_t *dst) {
    if (packed == unpacked) {
        std::memmove(dst, src, count * (unpacked / 8));
        return;
    }
    if (unpacked == 8) {
        switch (packed) {
        case 1:
            return UnpackSpread<1>(src, count, dst);
        case 2:
            return UnpackSpread<2>(src, count, dst);
        case 4:
            return UnpackSpread<4>(src, count, dst);
        default:
            return UnpackFields<uint8_t, false>(src, count, packed, dst);
        }
    }
    switch (unpacked) {
    case 16:
        return UnpackFields<uint16_t, false>(src, count, packed, dst);
    case 32:
        return UnpackFields<uint32_t, false>(src, count, packed, dst);
    default:
        if (packed <= 57) return UnpackFields<uint64_t, false>(src, count, packed, dst);
        return UnpackFields<uint64_t, true>(src, count, packed, dst);
    }
}

}  // namespace

RC BitPack(uint32_t unpacked_bits, uint32_t packed_bits, const void *src, uint64_t src_bytes,
           uint64_t *src_bytes_used, void *dst, uint64_t dst_bit_offset, uint64_t dst_capacity_bits,
           uint64_t *bits_written) {
    if (src_bytes_used != nullptr) *src_bytes_used = 0;
    if (bits_written != nullptr) *bits_written = 0;
    if (!WidthsValid(unpacked_bits, packed_bits)) return kPackInvalid;
    if (bits_written == nullptr) return kPackNull;
    if (src_bytes == 0) return 0;
    if (src == nullptr || dst == nullptr) return kPackNull;
    if (src_bytes > kMaxPackSrcBytes) return kPackExcessive;
    if (dst_bit_offset % 8 != 0) return kPackOffset;

    const uint64_t unit = unpacked_bits / 8;
    uint64_t count = src_bytes / unit;
    // The capacity counts from the byte at the offset.
    const uint64_t room = dst_capacity_bits;
    if (count * packed_bits > room) {
        if (src_bytes_used == nullptr) return kPackInsufficient;
        count = room / packed_bits;
    }
    PackAll(unpacked_bits, packed_bits, static_cast<const uint8_t *>(src), count,
            static_cast<uint8_t *>(dst) + dst_bit_offset / 8);
    *bits_written = count * packed_bits;
    if (src_bytes_used != nullptr) *src_bytes_used = count * unit;
    return 0;
}

RC BitUnpack(uint32_t packed_bits, uint32_t unpacked_bits, const void *src, uint64_t src_bit_offset,
             uint64_t src_bits, uint64_t *src_bits_used, void *dst, uint64_t dst_bytes,
             uint64_t *bytes_written) {
    if (src_bits_used != nullptr) *src_bits_used = 0;
    if (bytes_written != nullptr) *bytes_written = 0;
    if (!WidthsValid(unpacked_bits, packed_bits)) return kUnpackInvalid;
    if (bytes_written == nullptr || src == nullptr || dst == nullptr) return kUnpackNull;
    // The source bits count from the byte at the offset.
    uint64_t count = src_bits / packed_bits;
    if (count == 0) return 0;
    if (src_bit_offset % 8 != 0) return kUnpackOffset;

    const uint64_t unit = unpacked_bits / 8;
    if (count > dst_bytes / unit) {
        if (src_bits_used == nullptr) return kUnpackInsufficient;
        count = dst_bytes / unit;
    }
    UnpackAll(packed_bits, unpacked_bits, static_cast<const uint8_t *>(src) + src_bit_offset / 8,
              count, static_cast<uint8_t *>(dst));
    *bytes_written = count * unit;
    if (src_bits_used != nullptr) *src_bits_used = count * packed_bits;
    return 0;
}
