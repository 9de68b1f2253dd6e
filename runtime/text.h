// Text: all text inside the system is UTF-8.
//
// String: a reference to UTF-8 bytes {addr, size in bytes, len in characters};
// the bytes need not be NUL-terminated and are not owned, except by a heap
// String: one allocation of the record, then size bytes and one spare byte
// (a NUL), freed with StringWhack.
//
// UTF-8 is the six-byte form (lead bytes C0-DF, E0-EF, F0-F7, F8-FB, FC-FD
// start 2 to 6 byte sequences, 80-BF and FE-FF are never leads); overlong
// forms, surrogates and values above 0x10FFFF are not checked.
//
// The primitives on byte ranges [begin, end) report problems by their counts
// (0 for the end or a cut sequence, -1 for invalid input); only the String
// operations and the formatter return RCs.
//
// Case mappings are ASCII-only and need no locale.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/win_types.h"
#include "runtime/rc.h"

struct String {
    const char *addr;
    uint32_t size;
    uint32_t len;
};

// ---- UTF-8 primitives ----

// Bytes used (1..6) and the code point; 0 at end or for a sequence cut by
// end; -1 for an invalid lead or continuation byte or a NULL argument.
int Utf8Decode(uint32_t *ch, const char *begin, const char *end);
// Bytes written (1..6); 0 when they do not fit before end; -1 for NULL.
int Utf8Encode(char *dst, const char *end, uint32_t ch);
// Bytes Utf8Encode writes for ch.
int Utf8EncodedSize(uint32_t ch);

// Characters of a sized range by lead bytes, up to a NUL or an invalid lead;
// a last sequence cut by the end still counts.
uint32_t Utf8Count(const char *text, size_t size);
// Characters of a NUL-terminated text up to the NUL or an invalid lead, and
// their byte size; a sequence that would reach past the NUL is not counted.
uint32_t Utf8Measure(const char *text, size_t *size);

// Copies whole characters from at most min(dsize, ssize) source bytes,
// stopping at an invalid or cut character or one that does not fit; writes a
// NUL when a byte is left. Returns the bytes written (dsize: no NUL).
size_t Utf8Copy(char *dst, size_t dsize, const char *src, size_t ssize);
size_t Utf8CopyCString(char *dst, size_t dsize, const char *src);
size_t Utf8CopyLower(char *dst, size_t dsize, const char *src, size_t ssize);
size_t Utf8CopyUpper(char *dst, size_t dsize, const char *src, size_t ssize);

// -1, 0 or 1 over at most max_chars characters; a range that ends (or holds
// an invalid or cut character) first makes the total byte sizes decide.
int Utf8Compare(const char *a, size_t asize, const char *b, size_t bsize, uint32_t max_chars);
int Utf8CompareNoCase(const char *a, size_t asize, const char *b, size_t bsize, uint32_t max_chars);

// Leading characters common to a and b (at most max_chars) and the bytes of
// a they take (a_bytes may be NULL).
uint32_t Utf8MatchPrefix(const char *a, size_t asize, const char *b, size_t bsize,
                         uint32_t max_chars, size_t *a_bytes);
uint32_t Utf8MatchPrefixNoCase(const char *a, size_t asize, const char *b, size_t bsize,
                               uint32_t max_chars, size_t *a_bytes);

// Searches stop at an invalid character and give NULL when nothing is found.
const char *Utf8FindChar(const char *text, size_t size, uint32_t ch);
const char *Utf8FindLastChar(const char *text, size_t size, uint32_t ch);
// The character with the 0-based index.
const char *Utf8CharAt(const char *text, size_t size, uint32_t index);

// ---- String ----

inline void StringInit(String *s, const char *addr, uint32_t size, uint32_t len) {
    s->addr = addr;
    s->size = size;
    s->len = len;
}

// A String over a C string (NULL gives the empty String).
inline void StringInitCString(String *s, const char *cstr) {
    if (cstr == nullptr) {
        StringInit(s, "", 0, 0);
        return;
    }
    size_t size = std::strlen(cstr);
    StringInit(s, cstr, static_cast<uint32_t>(size), Utf8Count(cstr, size));
}

// Heap copies; each is freed with StringWhack.
RC StringCopy(const String **out, const String *src);
RC StringConcat(const String **out, const String *a, const String *b);
// From 16-bit or 32-bit units given by their byte size; NULL text with size 0
// gives an empty String.
RC StringMakeFromUtf16(const String **out, const uint16_t *text, size_t bytes);
RC StringMakeFromUtf32(const String **out, const uint32_t *text, size_t bytes);
void StringWhack(const String *s);

// sub refers to src's bytes from character index on, count characters (0 or
// beyond the end: to the end). NULL for NULL arguments or index >= src->len.
String *StringSubstr(const String *src, String *sub, uint32_t index, uint32_t count);

// NULL orders first; code points decide, then the character counts.
int StringCompare(const String *a, const String *b);
int StringCaseCompare(const String *a, const String *b);
bool StringCaseEqual(const String *a, const String *b);
// The order of keys in trees and tables: smaller byte size first, then the
// bytes as unsigned values. -1, 0 or 1.
int StringKeyCompare(const String *a, const String *b);

// Leading characters common to a and b; prefix (may be NULL) refers to them in a.
uint32_t StringMatch(String *prefix, const String *a, const String *b);
// Extends a prefix that StringMatch began; returns the characters added.
uint32_t StringMatchExtend(String *prefix, const String *a, const String *b);

RC StringFirstChar(const String *s, uint32_t *ch);
// Removes the first character from s.
RC StringPopChar(String *s, uint32_t *ch);

// ---- C strings, formatting, hashing ----

size_t TextSize(const char *text);
// Heap copies of whole characters, NUL-terminated, freed with MemFree; NULL
// for NULL text or no memory. size (may be NULL) gets the bytes copied.
char *TextDup(const char *text, size_t *size);
char *TextDupN(const char *text, size_t size);

// Formats with the platform formatter. Fits: count = characters, 0. Does not
// fit: count = characters needed + 1 and rcInsufficient.
RC TextVPrintf(char *buffer, size_t bsize, size_t *count, const char *format, va_list args);
RC TextPrintf(char *buffer, size_t bsize, size_t *count, const char *format, ...)
    __attribute__((format(printf, 4, 5)));

uint32_t TextHash(const void *bytes, size_t size);
// The value of a character already known to be a hexadecimal digit.
int HexDigitValue(int ch);

// ---- 16-bit and 32-bit text ----
//
// Sized texts are given by their byte size; a text shorter than one unit has
// 0 units. A valid UTF-16 surrogate pair is one character and converts to its
// 4-byte UTF-8 sequence; a lone surrogate converts on its own (3 bytes). The
// wide forms take the platform's WCHAR and behave as the UTF-16 forms.
//
// Size: bytes before the NUL unit. Count: units of a sized text. Measure:
// units and byte size of a NUL-terminated text. MeasureUtf8 / CountUtf8:
// units (a pair is two) and UTF-8 size of a sized text. MeasureUtf8Z /
// WideMeasureUtf8: units, byte size and UTF-8 size of a NUL-terminated text. ToUtf8:
// converts a sized text, stopping when the next character does not fit, and
// writes a NUL when a byte is left; returns the bytes written.

size_t Utf16Size(const uint16_t *text);
uint32_t Utf16Count(const uint16_t *text, size_t bytes);
uint32_t Utf16Measure(const uint16_t *text, size_t *bytes);
uint32_t Utf16MeasureUtf8(const uint16_t *text, size_t bytes, size_t *utf8_size);
uint32_t Utf16MeasureUtf8Z(const uint16_t *text, size_t *bytes, size_t *utf8_size);
size_t Utf16ToUtf8(char *dst, size_t dsize, const uint16_t *src, size_t bytes);

size_t WideSize(const WCHAR *text);
uint32_t WideCount(const WCHAR *text, size_t bytes);
uint32_t WideMeasure(const WCHAR *text, size_t *bytes);
uint32_t WideCountUtf8(const WCHAR *text, size_t bytes, size_t *utf8_size);
uint32_t WideMeasureUtf8(const WCHAR *text, size_t *bytes, size_t *utf8_size);
size_t WideToUtf8(char *dst, size_t dsize, const WCHAR *src, size_t bytes);

size_t Utf32Size(const uint32_t *text);
uint32_t Utf32Count(const uint32_t *text, size_t bytes);
uint32_t Utf32Measure(const uint32_t *text, size_t *bytes);
uint32_t Utf32MeasureUtf8(const uint32_t *text, size_t bytes, size_t *utf8_size);
uint32_t Utf32MeasureUtf8Z(const uint32_t *text, size_t *bytes, size_t *utf8_size);
size_t Utf32ToUtf8(char *dst, size_t dsize, const uint32_t *src, size_t bytes);

// Decodes UTF-8 into wide units (a surrogate pair above U+FFFF), stopping at
// an invalid or cut character, a code point beyond U+10FFFF or when the next
// character does not fit; NUL-terminates when a unit is left. Returns units
// written.
uint32_t Utf8ToWide(WCHAR *dst, size_t dst_bytes, const char *src, size_t ssize);

// ---- 8-bit code pages ----
//
// table holds the code points of the bytes 0x80..0xFF, 0 for a byte that has
// none; bytes below 0x80 are themselves.

// 1 and the code point; 0 at end; -1 for NULL or an unmappable byte.
int CodePageDecode(const uint32_t table[128], uint32_t *ch, const char *begin, const char *end);
// Characters up to the NUL, the size or the first unmappable byte.
uint32_t CodePageCount(const uint32_t table[128], const char *text);
uint32_t CodePageCountN(const uint32_t table[128], const char *text, size_t size);
uint32_t CodePageMeasure(const uint32_t table[128], const char *text, size_t *size);
// Characters up to the first unmappable byte and their UTF-8 size.
uint32_t CodePageMeasureUtf8(const uint32_t table[128], const char *text, size_t size,
                             size_t *utf8_size);
// The same up to the NUL; size gets the bytes read (one per character).
uint32_t CodePageMeasureUtf8Z(const uint32_t table[128], const char *text, size_t *size,
                              size_t *utf8_size);
// Stops at an unmappable byte or a character that does not fit; writes a NUL
// when a byte is left. Returns the bytes written.
size_t CodePageToUtf8(const uint32_t table[128], char *dst, size_t dsize, const char *src,
                      size_t ssize);
