// Text in 8-bit code pages given by a table of the code points of 0x80..0xFF.
#include "runtime/text.h"

namespace {

// The code point of one byte, 0 for an unmappable one (NUL is itself).
uint32_t MapByte(const uint32_t table[128], char c) {
    // Plain char may be signed, in which case 0x80 and above would be negative, pass the ASCII
    // test and never reach the table.
    unsigned char b = static_cast<unsigned char>(c);
    // The table starts at byte 0x80, so 0xE9 reads entry 0x69.
    return b < 0x80 ? b : table[b - 0x80];
}

bool Mappable(const uint32_t table[128], char c) {
    // Bytes below 0x80 are tested first because NUL maps to 0, the value that marks a table entry
    // as unmappable.
    return static_cast<unsigned char>(c) < 0x80 || MapByte(table, c) != 0;
}

// Bytes of [text, text + size) before a NUL or an unmappable byte.
size_t CountUntilNul(const uint32_t table[128], const char *text, size_t size) {
    size_t n = 0;
    // Null input counts as empty text, which the functions built on this pass on as 0.
    if (table == nullptr || text == nullptr) return 0;
    while (n < size && text[n] != 0 && Mappable(table, text[n])) ++n;
    return n;
}

}  // namespace

int CodePageDecode(const uint32_t table[128], uint32_t *ch, const char *begin, const char *end) {
    // Returns the bytes consumed: 1 for a character, 0 at the end of the input, -1 for null
    // arguments or an unmappable byte.
    if (table == nullptr || ch == nullptr || begin == nullptr || end == nullptr) return -1;
    *ch = 0;
    if (begin >= end) return 0;
    // A NUL passes this test and decodes as a character with result 1, so it does not look like
    // the end of input.
    if (!Mappable(table, *begin)) return -1;
    *ch = MapByte(table, *begin);
    return 1;
}

uint32_t CodePageCount(const uint32_t table[128], const char *text) {
    // SIZE_MAX sets no real bound, so the text must hold a NUL or an unmappable byte. One byte is
    // one character, hence the byte count is the answer.
    return static_cast<uint32_t>(CountUntilNul(table, text, SIZE_MAX));
}

uint32_t CodePageCountN(const uint32_t table[128], const char *text, size_t size) {
    return static_cast<uint32_t>(CountUntilNul(table, text, size));
}

uint32_t CodePageMeasure(const uint32_t table[128], const char *text, size_t *size) {
    size_t n = CountUntilNul(table, text, SIZE_MAX);
    if (size != nullptr) *size = n;
    return static_cast<uint32_t>(n);
}

uint32_t CodePageMeasureUtf8(const uint32_t table[128], const char *text, size_t size,
                             size_t *utf8_size) {
    size_t total = 0;
    size_t n = 0;
    if (table != nullptr && text != nullptr) {
        // Unlike the counting above, a NUL does not stop this loop; it is measured like other
        // characters up to size.
        for (; n < size && Mappable(table, text[n]); ++n)
            total += static_cast<size_t>(Utf8EncodedSize(MapByte(table, text[n])));
    }
    if (utf8_size != nullptr) *utf8_size = total;
    return static_cast<uint32_t>(n);
}

uint32_t CodePageMeasureUtf8Z(const uint32_t table[128], const char *text, size_t *size,
                              size_t *utf8_size) {
    // The first pass finds the length before the NUL, and the second measures just those bytes, so
    // both agree on the count.
    size_t n = CountUntilNul(table, text, SIZE_MAX);
    if (size != nullptr) *size = n;
    return CodePageMeasureUtf8(table, text, n, utf8_size);
}

size_t CodePageToUtf8(const uint32_t table[128], char *dst, size_t dsize, const char *src,
                      size_t ssize) {
    if (dst == nullptr || dsize == 0) return 0;
    char *d = dst;
    char *dend = dst + dsize;
    if (table != nullptr && src != nullptr) {
        for (size_t i = 0; i < ssize && Mappable(table, src[i]); ++i) {
            int w = Utf8Encode(d, dend, MapByte(table, src[i]));
            // A character that does not fit ends the conversion, so the output holds whole UTF-8
            // sequences.
            if (w <= 0) break;
            d += w;
        }
    }
    // The terminator is written if a byte is left over and is not in the returned size; output
    // that fills dst exactly has no NUL, so callers must use the size.
    if (d < dend) *d = 0;
    return static_cast<size_t>(d - dst);
}
