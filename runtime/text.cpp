// Helpers on C strings: size, heap copies, formatting, hashing.
#include "runtime/text.h"

#include <cstdio>
#include <cstring>

#include "runtime/memory.h"

size_t TextSize(const char *text) {
    return text == nullptr ? 0 : std::strlen(text);
}

namespace {

// Returns null, and leaves written alone, for null text, for a size where adding the NUL would
// wrap to 0, and when memory runs out; TextDup therefore starts its count at 0.
char *DupWhole(const char *text, size_t size, size_t *written) {
    if (text == nullptr || size == SIZE_MAX) return nullptr;
    char *copy = static_cast<char *>(MemAlloc(size + 1));
    if (copy == nullptr) return nullptr;
    // Re-encoding never grows the text, so the NUL always fits.
    *written = Utf8Copy(copy, size + 1, text, size);
    return copy;
}

}  // namespace

char *TextDup(const char *text, size_t *size) {
    size_t written = 0;
    char *copy = DupWhole(text, TextSize(text), &written);
    if (size != nullptr) *size = written;
    return copy;
}

char *TextDupN(const char *text, size_t size) {
    size_t written;
    return DupWhole(text, size, &written);
}

RC TextVPrintf(char *buffer, size_t bsize, size_t *count, const char *format, va_list args) {
    if (count != nullptr) *count = 0;
    if (format == nullptr || (buffer == nullptr && bsize != 0))
        return RC(rcText, rcString, rcFormatting, rcParam, rcNull);
    // The formatter reports the whole length even when the text is cut.
    int n = std::vsnprintf(buffer, bsize, format, args);
    if (n < 0) return RC(rcText, rcString, rcFormatting, rcFormat, rcInvalid);
    size_t needed = static_cast<size_t>(n);
    // Equality does not fit, as the NUL needs a byte too: 20 characters in a 20-byte buffer report
    // 21 and rcInsufficient, in 21 bytes they report 20 and 0.
    if (needed < bsize) {
        if (count != nullptr) *count = needed;
        return 0;
    }
    if (count != nullptr) *count = needed + 1;
    return RC(rcText, rcString, rcFormatting, rcBuffer, rcInsufficient);
}

RC TextPrintf(char *buffer, size_t bsize, size_t *count, const char *format, ...) {
    va_list args;
    va_start(args, format);
    RC rc = TextVPrintf(buffer, bsize, count, format, args);
    va_end(args);
    return rc;
}

uint32_t TextHash(const void *bytes, size_t size) {
    if (bytes == nullptr) return 0;
    const unsigned char *p = static_cast<const unsigned char *>(bytes);
    uint32_t h = 0;
    // Unsigned arithmetic, so overflow wraps. For "abc" h goes 0x61, then 0xC2 ^ 0x62 = 0xA0, then
    // 0x140 ^ 0x63 = 0x123; the high half is still 0, so the final fold changes nothing.
    for (size_t i = 0; i < size; ++i) h = ((h << 1) - (h >> 16)) ^ p[i];
    return h ^ (h >> 16);
}

// Does no check of its own: whatever is neither a decimal digit nor a to f is taken as A to F, so
// callers test the character first.
int HexDigitValue(int ch) {
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    return ch - 'A' + 10;
}
