// Conversions of 16-bit (UTF-16, wide) and 32-bit text to and from UTF-8.
#include "runtime/text.h"

namespace {

// The next character of [p, end): its code point and the units it takes.
// In 16-bit text a valid surrogate pair is one character; a lone surrogate
// stands alone, so that no unit is ever lost.
template <typename Unit>
uint32_t NextChar(const Unit *p, const Unit *end, uint32_t *ch) {
    // Needs p < end: the first unit is read without a check, and the loops below test this before
    // each call.
    uint32_t hi = static_cast<uint32_t>(p[0]);
    if constexpr (sizeof(Unit) == 2) {
        // The length test comes before p[1] is read, so a high surrogate in the last unit is never
        // paired with what lies beyond the end. 32-bit units skip this block, and values in the
        // surrogate range pass as they are.
        if (hi >= 0xD800 && hi <= 0xDBFF && end - p >= 2) {
            // For 0xD83D 0xDE00 the high half gives 0x3D << 10 = 0xF400 and the low half 0x200;
            // with 0x10000 added the result is 0x1F600.
            uint32_t lo = static_cast<uint32_t>(p[1]);
            if (lo >= 0xDC00 && lo <= 0xDFFF) {
                *ch = 0x10000 + ((hi - 0xD800) << 10) + (lo - 0xDC00);
                return 2;
            }
        }
    }
    *ch = hi;
    return 1;
}

// Needs a non-null text that ends in a zero unit; SizeZ keeps null away from it.
template <typename Unit>
size_t UnitsBeforeNul(const Unit *text) {
    size_t n = 0;
    while (text[n] != 0) ++n;
    return n;
}

// Bytes, not units, and without the closing NUL.
template <typename Unit>
size_t SizeZ(const Unit *text) {
    return text == nullptr ? 0 : UnitsBeforeNul(text) * sizeof(Unit);
}

// The division drops a partial last unit: 5 bytes of 16-bit text count as 2.
template <typename Unit>
uint32_t CountUnits(const Unit *text, size_t bytes) {
    return text == nullptr ? 0 : static_cast<uint32_t>(bytes / sizeof(Unit));
}

template <typename Unit>
uint32_t MeasureZ(const Unit *text, size_t *bytes) {
    size_t size = SizeZ(text);
    if (bytes != nullptr) *bytes = size;
    return static_cast<uint32_t>(size / sizeof(Unit));
}

// The units of the text (a pair counts two) and the UTF-8 size it converts to.
template <typename Unit>
uint32_t MeasureUtf8(const Unit *text, size_t bytes, size_t *utf8_size) {
    size_t total = 0;
    if (text != nullptr) {
        // Set at a whole unit, so stray bytes at the end are never read.
        const Unit *end = text + bytes / sizeof(Unit);
        for (const Unit *p = text; p < end;) {
            uint32_t ch;
            // Stepping by characters keeps the size right: a pair adds 4 bytes, where its halves
            // on their own would add 3 each.
            p += NextChar(p, end, &ch);
            total += static_cast<size_t>(Utf8EncodedSize(ch));
        }
    }
    if (utf8_size != nullptr) *utf8_size = total;
    return CountUnits(text, bytes);
}

// Passes over the text twice, first to find the NUL and then to add up the sizes.
template <typename Unit>
uint32_t MeasureUtf8Z(const Unit *text, size_t *bytes, size_t *utf8_size) {
    size_t size = SizeZ(text);
    if (bytes != nullptr) *bytes = size;
    return MeasureUtf8(text, size, utf8_size);
}

// Returns the bytes written, without a NUL. Conversion stops at the first character that can't be
// encoded in the room left, so the output never ends inside a character.
template <typename Unit>
size_t ToUtf8(char *dst, size_t dsize, const Unit *src, size_t bytes) {
    if (dst == nullptr || dsize == 0) return 0;
    char *d = dst;
    char *dend = dst + dsize;
    if (src != nullptr) {
        const Unit *end = src + bytes / sizeof(Unit);
        for (const Unit *p = src; p < end;) {
            uint32_t ch;
            uint32_t used = NextChar(p, end, &ch);
            int w = Utf8Encode(d, dend, ch);
            if (w <= 0) break;
            d += w;
            p += used;
        }
    }
    // The NUL is written just when a byte is left. "A" and U+1F600 take 5 bytes, so a dsize of 5
    // gives no NUL and 6 does; callers must rely on the returned length.
    if (d < dend) *d = 0;
    return static_cast<size_t>(d - dst);
}

}  // namespace

size_t Utf16Size(const uint16_t *text) {
    return SizeZ(text);
}
uint32_t Utf16Count(const uint16_t *text, size_t bytes) {
    return CountUnits(text, bytes);
}
uint32_t Utf16Measure(const uint16_t *text, size_t *bytes) {
    return MeasureZ(text, bytes);
}
uint32_t Utf16MeasureUtf8(const uint16_t *text, size_t bytes, size_t *utf8_size) {
    return MeasureUtf8(text, bytes, utf8_size);
}
uint32_t Utf16MeasureUtf8Z(const uint16_t *text, size_t *bytes, size_t *utf8_size) {
    return MeasureUtf8Z(text, bytes, utf8_size);
}
size_t Utf16ToUtf8(char *dst, size_t dsize, const uint16_t *src, size_t bytes) {
    return ToUtf8(dst, dsize, src, bytes);
}

// The same templates over WCHAR. Surrogates are paired here too, as the choice in NextChar depends
// on the unit's size and not on its type.
size_t WideSize(const WCHAR *text) {
    return SizeZ(text);
}
uint32_t WideCount(const WCHAR *text, size_t bytes) {
    return CountUnits(text, bytes);
}
uint32_t WideMeasure(const WCHAR *text, size_t *bytes) {
    return MeasureZ(text, bytes);
}
uint32_t WideCountUtf8(const WCHAR *text, size_t bytes, size_t *utf8_size) {
    return MeasureUtf8(text, bytes, utf8_size);
}
uint32_t WideMeasureUtf8(const WCHAR *text, size_t *bytes, size_t *utf8_size) {
    return MeasureUtf8Z(text, bytes, utf8_size);
}
size_t WideToUtf8(char *dst, size_t dsize, const WCHAR *src, size_t bytes) {
    return ToUtf8(dst, dsize, src, bytes);
}

// With 32-bit units nothing is paired, so units and characters are the same count.
size_t Utf32Size(const uint32_t *text) {
    return SizeZ(text);
}
uint32_t Utf32Count(const uint32_t *text, size_t bytes) {
    return CountUnits(text, bytes);
}
uint32_t Utf32Measure(const uint32_t *text, size_t *bytes) {
    return MeasureZ(text, bytes);
}
uint32_t Utf32MeasureUtf8(const uint32_t *text, size_t bytes, size_t *utf8_size) {
    return MeasureUtf8(text, bytes, utf8_size);
}
uint32_t Utf32MeasureUtf8Z(const uint32_t *text, size_t *bytes, size_t *utf8_size) {
    return MeasureUtf8Z(text, bytes, utf8_size);
}
size_t Utf32ToUtf8(char *dst, size_t dsize, const uint32_t *src, size_t bytes) {
    return ToUtf8(dst, dsize, src, bytes);
}

// Returns the units written, without a NUL. Malformed or cut-off input ends the conversion, and
// what came before it is kept.
uint32_t Utf8ToWide(WCHAR *dst, size_t dst_bytes, const char *src, size_t ssize) {
    size_t room = dst_bytes / sizeof(WCHAR);
    if (dst == nullptr || room == 0) return 0;
    size_t n = 0;
    if (src != nullptr) {
        const char *end = src + ssize;
        while (src < end) {
            uint32_t ch;
            int used = Utf8Decode(&ch, src, end);
            // A larger value would not fit the 20 bits that a surrogate pair carries.
            if (used <= 0 || ch > 0x10FFFF) break;
            if (ch > 0xFFFF) {
                // n never exceeds room, so the subtraction can't wrap. With one unit left the pair
                // is given up whole.
                if (room - n < 2) break;
                // 0x1F600 becomes 0xF600: its upper bits, 0x3D, give 0xD83D and its low ten bits,
                // 0x200, give 0xDE00.
                ch -= 0x10000;
                dst[n++] = static_cast<WCHAR>(0xD800 + (ch >> 10));
                dst[n++] = static_cast<WCHAR>(0xDC00 + (ch & 0x3FF));
            } else {
                if (n == room) break;
                dst[n++] = static_cast<WCHAR>(ch);
            }
            src += used;
        }
    }
    // A full buffer gets no NUL, so the returned count is what marks the end.
    if (n < room) dst[n] = 0;
    return static_cast<uint32_t>(n);
}
