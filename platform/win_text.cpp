/*
 * Converts between UTF-16 and UTF-8 one code point at a time, appending to the caller's string.
 * The wide-to-UTF-8 direction joins surrogate pairs and writes the bytes itself; the other
 * direction decodes with DecodeUtf8 and writes through AppendWide. Neither direction clears the
 * output first or rolls it back on failure.
 */
#include "platform/win_text.h"

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one well-formed UTF-8 sequence at text[0..left); returns its length
// or 0 when the bytes there are not one.
size_t DecodeUtf8(const unsigned char *text, size_t left, char32_t *code) {
    unsigned char lead = text[0];
    if (lead < 0x80) {
        *code = lead;
        return 1;
    }
    size_t length;
    char32_t value;
    char32_t least;
    // 0xC0 and 0xC1 are left out because they could only start overlong forms of values below
    // 0x80.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1F;
        least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0F;
        least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07;
        least = 0x10000;
    } else {
        return 0;
    }
    // Must come before the loop, which would otherwise read past the end of a truncated sequence.
    if (left < length) return 0;
    for (size_t i = 1; i < length; ++i) {
        if ((text[i] & 0xC0) != 0x80) return 0;
        value = (value << 6) | (text[i] & 0x3F);
    }
    // least catches overlong forms: E0 80 AF decodes to 0x2F, below 0x800.
    if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
    *code = value;
    return length;
}

// U+1F600 less 0x10000 is 0xF600, whose upper ten bits 0x3D and lower ten bits 0x200 give D83D
// DE00.
void AppendWide(char32_t code, std::u16string *out) {
    if (code < 0x10000) {
        out->push_back(static_cast<char16_t>(code));
    } else {
        code -= 0x10000;
        out->push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
        out->push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
    }
}

}  // namespace

bool PlatformWideToUtf8(const WCHAR *text, size_t units, std::string *out) {
    for (size_t i = 0; i < units; ++i) {
        char32_t code = text[i];
        if (code >= 0xD800 && code <= 0xDFFF) {
            // Refuses a low surrogate that comes first, a high one at the end and a high one not
            // followed by a low one. The bound is tested before text[i + 1] is read.
            if (code > 0xDBFF || i + 1 >= units || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) {
                return false;
            }
            code = 0x10000 + ((code - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        }
        if (code < 0x80) {
            out->push_back(static_cast<char>(code));
        } else if (code < 0x800) {
            out->push_back(static_cast<char>(0xC0 | (code >> 6)));
            out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else if (code < 0x10000) {
            out->push_back(static_cast<char>(0xE0 | (code >> 12)));
            out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else {
            out->push_back(static_cast<char>(0xF0 | (code >> 18)));
            out->push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
            out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
        }
    }
    return true;
}

bool PlatformUtf8ToWide(const char *text, size_t bytes, bool replace, std::u16string *out) {
    const auto *p = reinterpret_cast<const unsigned char *>(text);
    size_t i = 0;
    while (i < bytes) {
        char32_t code;
        size_t length = DecodeUtf8(p + i, bytes - i, &code);
        if (length == 0) {
            if (!replace) return false;
            code = kReplacement;
            // Only one byte is skipped, then decoding resumes at the next: E2 82 z gives two
            // U+FFFD and z.
            length = 1;
        }
        AppendWide(code, out);
        i += length;
    }
    return true;
}
