/*
 * Finds the lowest set bit of a number through a byte table filled at compile time, and builds
 * table slots for data widths and types on top of it. A type lookup asks for the width's slot,
 * which asks for the lowest bit; -1 from one step makes the next return -1 too.
 */
#include "xform/xform.h"

namespace {

constexpr int8_t LowestSetBitOf(unsigned byte) {
    // Zero has no set bit, so the loop below would never end.
    if (byte == 0) return -1;
    int8_t bit = 0;
    while ((byte & 1u) == 0) {
        byte >>= 1;
        ++bit;
    }
    return bit;
}

struct LowestSetBitTable {
    int8_t bit[256];
    constexpr LowestSetBitTable() : bit{} {
        for (unsigned i = 0; i < 256; ++i) bit[i] = LowestSetBitOf(i);
    }
};

constexpr LowestSetBitTable kTable;

}  // namespace

const int8_t kXformLowestSetBit[256] = {
#define XFORM_ROW(r)                                                                               \
    kTable.bit[r + 0], kTable.bit[r + 1], kTable.bit[r + 2], kTable.bit[r + 3], kTable.bit[r + 4], \
        kTable.bit[r + 5], kTable.bit[r + 6], kTable.bit[r + 7]
    XFORM_ROW(0),   XFORM_ROW(8),   XFORM_ROW(16),  XFORM_ROW(24),  XFORM_ROW(32),  XFORM_ROW(40),
    XFORM_ROW(48),  XFORM_ROW(56),  XFORM_ROW(64),  XFORM_ROW(72),  XFORM_ROW(80),  XFORM_ROW(88),
    XFORM_ROW(96),  XFORM_ROW(104), XFORM_ROW(112), XFORM_ROW(120), XFORM_ROW(128), XFORM_ROW(136),
    XFORM_ROW(144), XFORM_ROW(152), XFORM_ROW(160), XFORM_ROW(168), XFORM_ROW(176), XFORM_ROW(184),
    XFORM_ROW(192), XFORM_ROW(200), XFORM_ROW(208), XFORM_ROW(216), XFORM_ROW(224), XFORM_ROW(232),
    XFORM_ROW(240), XFORM_ROW(248),
#undef XFORM_ROW
};

int XformLowestSetBit(uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8) {
        // For 0x0200 byte 0 gives -1 and byte 1 gives 1, so the result is 8 + 1 = 9.
        int bit = kXformLowestSetBit[(v >> shift) & 0xFF];
        if (bit >= 0) return shift + bit;
    }
    return -1;
}

int XformWidthIndex(uint32_t bits) {
    // 24 gives 3 but is not 1 << 3, so it is refused. The range tests come first, which keeps
    // zero's -1 out of the shift.
    int log2 = XformLowestSetBit(bits);
    // Only exact powers of two from 8 to 64 have a slot.
    if (log2 < 3 || log2 > 6 || bits != (1u << log2)) return -1;
    return log2 - 3;
}

int XformTypeSlot(uint32_t domain, uint32_t bits) {
    int w = XformWidthIndex(bits);
    if (w < 0) return -1;
    // Four slots per domain: signed 64 bits is 4 + 3 = 7.
    switch (domain) {
    case vtdUint:
        return w;
    case vtdInt:
        return 4 + w;
    case vtdFloat:
        return 8 + w;
    default:
        return -1;
    }
}
