// Reading node values and attributes: raw bytes, sized integers and floats
// (values are in this machine's order), text, and attribute text converted
// to numbers.

#include <locale.h>

#include <bit>
#include <clocale>
#include <cstdlib>
#include <cstring>

#include "db/metadata.h"
#include "db/metadata_tree.h"
#include "runtime/byte_order.h"

namespace {

// The value readers report a null node under rcNode, while KMDataNodeAddr and the attribute
// functions use rcMetadata. Callers and tests compare whole codes, so the two sets are not
// interchangeable.
constexpr RC kNodeSelfNull = RC(rcDB, rcNode, rcReading, rcSelf, rcNull);
constexpr RC kNodeOutNull = RC(rcDB, rcNode, rcReading, rcBuffer, rcNull);
constexpr RC kTooLong = RC(rcDB, rcMetadata, rcReading, rcNode, rcIncorrect);
constexpr RC kTooShort = RC(rcDB, rcMetadata, rcReading, rcTransfer, rcIncomplete);

// Value of exactly size bytes into out.
RC ReadExact(const KMDataNode *self, void *out, uint32_t size) {
    // The output is cleared before the node is looked at, so each failure except a null out leaves
    // zeros there instead of stale bytes.
    if (out == nullptr) return kNodeOutNull;
    std::memset(out, 0, size);
    if (self == nullptr) return kNodeSelfNull;
    if (self->vsize > size) return kTooLong;
    if (self->vsize < size) return kTooShort;
    std::memcpy(out, self->value, size);
    return 0;
}

// An integer value of one of the widths in mask (bit w set for w bytes),
// the widest being the full width; signed widens by sign extension.
template <typename T>
RC ReadInt(const KMDataNode *self, T *out, unsigned mask) {
    if (out == nullptr) return kNodeOutNull;
    *out = 0;
    if (self == nullptr) return kNodeSelfNull;
    uint32_t size = self->vsize;
    // Must come before the mask test: it bounds size to 8 at most, which keeps the shift below
    // within the width of unsigned.
    if (size > sizeof(T)) return kTooLong;
    // A width that fits but is not in the mask counts as too short: 3 bytes read as a 32-bit
    // integer give rcIncomplete, not rcIncorrect.
    if (size == 0 || (mask & (1u << size)) == 0) return kTooShort;
    uint64_t raw = LoadN(self->value, size);
    // The same byte widens differently by target type: 0xFF becomes -1 in an int32_t and 255 in a
    // uint32_t.
    if constexpr (static_cast<T>(-1) < 0)
        *out = static_cast<T>(SignExtendBytes(raw, size));
    else
        *out = static_cast<T>(raw);
    return 0;
}

// Bit positions are byte counts, so the 16-bit readers pass 6 (1 or 2 bytes), the 32-bit ones 0x16
// and the 64-bit ones 0x116.
constexpr unsigned kW1 = 1u << 1, kW2 = 1u << 2, kW4 = 1u << 4, kW8 = 1u << 8;

}  // namespace

// Copies a window of the value and reports what is left after it. For "0123456789" with offset 3
// and bsize 4, avail is 7, so "3456" is copied and remaining is 3. A null buffer with bsize 0 is
// allowed and asks just for the remaining size.
RC KMDataNodeRead(const KMDataNode *self, uint32_t offset, void *buffer, uint32_t bsize,
                  uint32_t *num_read, uint32_t *remaining) {
    if (remaining != nullptr) *remaining = 0;
    if (num_read == nullptr) return RC(rcDB, rcNode, rcReading, rcParam, rcNull);
    *num_read = 0;
    if (self == nullptr) return kNodeSelfNull;
    if (buffer == nullptr && bsize > 0) return RC(rcDB, rcNode, rcReading, rcBuffer, rcNull);
    uint32_t size = self->vsize;
    // An offset past the end is no error: it is moved to the end and reads 0 bytes with 0
    // remaining. It also keeps the subtraction below from wrapping.
    if (offset > size) offset = size;
    uint32_t avail = size - offset;
    uint32_t n = avail < bsize ? avail : bsize;
    // An empty value may have a null address, and memcpy must not be given null even for zero
    // bytes.
    if (n != 0) std::memcpy(buffer, static_cast<const char *>(self->value) + offset, n);
    *num_read = n;
    if (remaining != nullptr) *remaining = avail - n;
    return 0;
}

// Hands out the node's own bytes, not a copy, so the pointer is good only while the node's
// metadata lives. The bytes need not end in NUL; use size for the length.
RC KMDataNodeAddr(const KMDataNode *self, const void **addr, uint32_t *size) {
    if (size != nullptr) *size = 0;
    if (addr == nullptr) return RC(rcDB, rcMetadata, rcReading, rcParam, rcNull);
    *addr = nullptr;
    if (self == nullptr) return RC(rcDB, rcMetadata, rcReading, rcSelf, rcNull);
    *addr = self->value;
    if (size != nullptr) *size = self->vsize;
    return 0;
}

RC KMDataNodeReadB8(const KMDataNode *self, void *b8) {
    return ReadExact(self, b8, 1);
}
RC KMDataNodeReadB16(const KMDataNode *self, void *b16) {
    return ReadExact(self, b16, 2);
}
RC KMDataNodeReadB32(const KMDataNode *self, void *b32) {
    return ReadExact(self, b32, 4);
}
RC KMDataNodeReadB64(const KMDataNode *self, void *b64) {
    return ReadExact(self, b64, 8);
}
RC KMDataNodeReadB128(const KMDataNode *self, void *b128) {
    return ReadExact(self, b128, 16);
}

RC KMDataNodeReadAsI16(const KMDataNode *self, int16_t *i) {
    return ReadInt(self, i, kW1 | kW2);
}
RC KMDataNodeReadAsU16(const KMDataNode *self, uint16_t *u) {
    return ReadInt(self, u, kW1 | kW2);
}
RC KMDataNodeReadAsI32(const KMDataNode *self, int32_t *i) {
    return ReadInt(self, i, kW1 | kW2 | kW4);
}
RC KMDataNodeReadAsU32(const KMDataNode *self, uint32_t *u) {
    return ReadInt(self, u, kW1 | kW2 | kW4);
}
RC KMDataNodeReadAsI64(const KMDataNode *self, int64_t *i) {
    return ReadInt(self, i, kW1 | kW2 | kW4 | kW8);
}
RC KMDataNodeReadAsU64(const KMDataNode *self, uint64_t *u) {
    return ReadInt(self, u, kW1 | kW2 | kW4 | kW8);
}

// Takes exactly 8 bytes as a double or 4 as a float, which widens without loss. Other lengths up
// to 7 are too short and anything above 8 is too long; *f is then 0.
RC KMDataNodeReadAsF64(const KMDataNode *self, double *f) {
    if (f == nullptr) return kNodeOutNull;
    *f = 0;
    if (self == nullptr) return kNodeSelfNull;
    if (self->vsize > 8) return kTooLong;
    if (self->vsize == 8) {
        *f = std::bit_cast<double>(Load64(self->value));
    } else if (self->vsize == 4) {
        *f = std::bit_cast<float>(Load32(self->value));
    } else {
        return kTooShort;
    }
    return 0;
}

RC KMDataNodeReadCString(const KMDataNode *self, char *buffer, uint32_t bsize, uint32_t *size) {
    if (size == nullptr) return RC(rcDB, rcNode, rcReading, rcParam, rcNull);
    *size = 0;
    if (self == nullptr) return kNodeSelfNull;
    if (buffer == nullptr && bsize > 0) return kNodeOutNull;
    // Equality fails too, because the NUL needs a byte: "abcde" needs bsize 6. The buffer is left
    // alone and *size gives the length without the NUL, so a retry needs *size + 1. With bsize 0
    // this test is always true, so a null buffer never reaches the writes below.
    if (self->vsize >= bsize) {
        *size = self->vsize;
        return RC(rcDB, rcMetadata, rcReading, rcBuffer, rcInsufficient);
    }
    if (self->vsize != 0) std::memcpy(buffer, self->value, self->vsize);
    buffer[self->vsize] = 0;
    *size = self->vsize;
    return 0;
}

RC KMDataNodeReadAttr(const KMDataNode *self, const char *name, char *buffer, uint32_t bsize,
                      uint32_t *size) {
    if (size == nullptr) return RC(rcDB, rcMetadata, rcReading, rcParam, rcNull);
    *size = 0;
    if (self == nullptr) return RC(rcDB, rcMetadata, rcReading, rcSelf, rcNull);
    if (name == nullptr) return RC(rcDB, rcMetadata, rcReading, rcString, rcNull);
    if (name[0] == 0) return RC(rcDB, rcMetadata, rcReading, rcString, rcEmpty);
    if (buffer == nullptr && bsize > 0) return RC(rcDB, rcMetadata, rcReading, rcBuffer, rcNull);
    // With duplicate attribute names, callers cannot rely on which one is found.
    const KMAttrNode *attr = KMDataNodeFindAttr(self, name);
    if (attr == nullptr) {
        // A missing attribute leaves an empty string, unlike a buffer that is too small, which
        // stays as it was.
        if (bsize > 0) buffer[0] = 0;
        return RC(rcDB, rcMetadata, rcReading, rcAttr, rcNotFound);
    }
    *size = attr->vsize;
    // The same rule as in KMDataNodeReadCString: one byte more than the text is needed, and *size
    // already tells the caller how much text there is.
    if (attr->vsize >= bsize) return RC(rcDB, rcMetadata, rcReading, rcBuffer, rcInsufficient);
    if (attr->vsize != 0) std::memcpy(buffer, attr->value, attr->vsize);
    buffer[attr->vsize] = 0;
    return 0;
}

// ---- attribute text as numbers

namespace {

// Includes the terminating NUL, so the longest attribute text that can be converted to a number
// has 255 characters.
constexpr uint32_t kAttrText = 256;

// A fixed set, so that the process locale cannot change which characters may precede a number.
bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

int DigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    // Larger than any base in use, so the digit loop stops at any other character, the terminating
    // NUL included.
    return 99;
}

// The attribute text into buf: the NULL-argument and not-found RCs of
// KMDataNodeReadAttr, or rcInsufficient for 256 bytes or more.
RC AttrText(const KMDataNode *self, const char *name, char (&buf)[kAttrText]) {
    uint32_t size = 0;
    return KMDataNodeReadAttr(self, name, buf, sizeof buf, &size);
}

// C integer text into 64 bits; wraps as the accumulation does.
RC ParseInteger(const KMDataNode *self, const char *name, uint64_t *value) {
    *value = 0;
    char buf[kAttrText];
    RC rc = AttrText(self, name, buf);
    if (rc != 0) return rc;
    const char *p = buf;
    while (IsBlank(*p)) ++p;
    bool negative = false;
    // At most one sign is taken. The increment happens for both signs, and only '-' sets the flag.
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    unsigned base = 10;
    // The prefix is consumed without asking for a digit after it, so "0x" alone reads as 0. In the
    // octal case the leading 0 stays and is read as a digit.
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        base = 16;
        p += 2;
    } else if (p[0] == '0') {
        base = 8;
    }
    uint64_t v = 0;
    for (int d; (d = DigitValue(*p)) < static_cast<int>(base); ++p) v = v * base + d;
    // Whatever stopped the loop must be the end of the text. "08" fails here because 8 is no octal
    // digit, and "12 " because blanks are accepted only in front. Empty text passes and gives 0.
    if (*p != 0) return RC(rcDB, rcMetadata, rcReading, rcNode, rcIncorrect);
    *value = negative ? 0 - v : v;
    return 0;
}

template <typename T>
RC ReadAttrInt(const KMDataNode *self, const char *name, T *out) {
    if (out == nullptr) return RC(rcDB, rcMetadata, rcReading, rcParam, rcNull);
    *out = 0;
    uint64_t v = 0;
    RC rc = ParseInteger(self, name, &v);
    if (rc != 0) return rc;
    // 64-bit targets skip the range test; for them the shift by the full width would be undefined.
    if constexpr (sizeof(T) < 8) {
        bool in_range;
        if constexpr (static_cast<T>(-1) < 0) {
            // The 64 bits are judged as signed, so "-5" fits an int16_t. For an unsigned target
            // the same bits are 2^64 - 5, far above the limit, and the result is rcExcessive.
            auto s = static_cast<int64_t>(v);
            in_range = s >= INT64_C(-1) << (8 * sizeof(T) - 1) && s < INT64_C(1)
                                                                          << (8 * sizeof(T) - 1);
        } else {
            in_range = v < UINT64_C(1) << (8 * sizeof(T));
        }
        if (!in_range) return RC(rcDB, rcMetadata, rcReading, rcRange, rcExcessive);
    }
    *out = static_cast<T>(v);
    return 0;
}

// Created on first use and kept for the life of the process. A failed creation is kept as well, so
// later calls see the same null.
locale_t CLocale() {
    static locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return c;
}

}  // namespace

RC KMDataNodeReadAttrAsI16(const KMDataNode *self, const char *attr, int16_t *i) {
    return ReadAttrInt(self, attr, i);
}
RC KMDataNodeReadAttrAsU16(const KMDataNode *self, const char *attr, uint16_t *u) {
    return ReadAttrInt(self, attr, u);
}
RC KMDataNodeReadAttrAsI32(const KMDataNode *self, const char *attr, int32_t *i) {
    return ReadAttrInt(self, attr, i);
}
RC KMDataNodeReadAttrAsU32(const KMDataNode *self, const char *attr, uint32_t *u) {
    return ReadAttrInt(self, attr, u);
}
RC KMDataNodeReadAttrAsI64(const KMDataNode *self, const char *attr, int64_t *i) {
    return ReadAttrInt(self, attr, i);
}
RC KMDataNodeReadAttrAsU64(const KMDataNode *self, const char *attr, uint64_t *u) {
    return ReadAttrInt(self, attr, u);
}

RC KMDataNodeReadAttrAsF64(const KMDataNode *self, const char *attr, double *f) {
    if (f == nullptr) return RC(rcDB, rcMetadata, rcReading, rcParam, rcNull);
    *f = 0;
    char buf[kAttrText];
    RC rc = AttrText(self, attr, buf);
    if (rc != 0) return rc;
    locale_t c = CLocale();
    if (c == static_cast<locale_t>(0))
        return RC(rcDB, rcMetadata, rcReading, rcMemory, rcExhausted);
    char *end = nullptr;
    // The "C" locale fixes '.' as the decimal point, whatever the process has set; "1,5" stops at
    // the comma and is refused. Empty text converts nothing, leaves end at its NUL and gives 0.
    double v = strtod_l(buf, &end, c);
    if (*end != 0) return RC(rcDB, rcMetadata, rcReading, rcNode, rcIncorrect);
    *f = v;
    return 0;
}
