// String: heap forms, substrings, orders and matching.
#include <cstring>

#include "runtime/memory.h"
#include "runtime/text.h"

namespace {

// One block: the record, then size bytes and the spare byte for a NUL.
String *StringAllocate(size_t size) {
    // The size field has 32 bits, so a larger request is refused instead of being cut short.
    if (size > UINT32_MAX) return nullptr;
    String *s = static_cast<String *>(MemAlloc(sizeof(String) + size + 1));
    if (s == nullptr) return nullptr;
    // The text starts right behind the record in the same block, so a single MemFree releases
    // both. The character count starts at 0 and the caller must set it once the bytes are in
    // place.
    StringInit(s, reinterpret_cast<const char *>(s + 1), static_cast<uint32_t>(size), 0);
    return s;
}

char *StringBytes(String *s) {
    return reinterpret_cast<char *>(s + 1);
}

// Null sorts before any string. At least one argument must be null, as two real strings would give
// 1.
int OrderNull(const String *a, const String *b) {
    return a == nullptr ? (b == nullptr ? 0 : -1) : 1;
}

// The difference of two 32-bit lengths may not fit an int, so it is taken in 64 bits and clamped:
// lengths 0 and 4294967295 give INT32_MIN, not a wrapped 1.
int LengthDifference(uint32_t a, uint32_t b) {
    int64_t diff = static_cast<int64_t>(a) - static_cast<int64_t>(b);
    if (diff > INT32_MAX) return INT32_MAX;
    if (diff < INT32_MIN) return INT32_MIN;
    return static_cast<int>(diff);
}

template <int (*Compare)(const char *, size_t, const char *, size_t, uint32_t)>
int CompareStrings(const String *a, const String *b) {
    if (a == b) return 0;
    if (a == nullptr || b == nullptr) return OrderNull(a, b);
    // Only as many characters as the shorter string has are compared. If they agree the lengths
    // decide, so "ab" against "abc" gives -1.
    int diff = Compare(a->addr, a->size, b->addr, b->size, a->len < b->len ? a->len : b->len);
    return diff != 0 ? diff : LengthDifference(a->len, b->len);
}

// Shared by StringFirstChar and StringPopChar, which differ only in context.
RC DecodeFirst(const String *s, uint32_t *ch, RCTarget target, RCContext context, int *used) {
    if (ch == nullptr) return RC(rcText, target, context, rcParam, rcNull);
    *ch = 0;
    if (s == nullptr) return RC(rcText, target, context, rcParam, rcNull);
    if (s->len == 0 || s->size == 0) return RC(rcText, target, context, rcString, rcEmpty);
    uint32_t value;
    int n = Utf8Decode(&value, s->addr, s->addr + s->size);
    // A failed decode leaves *ch at 0 and *used untouched.
    if (n <= 0) return RC(rcText, target, context, rcChar, rcInvalid);
    *ch = value;
    *used = n;
    return 0;
}

// Measures the UTF-8 size first so the conversion fills one exact block.
template <typename Unit, uint32_t (*Measure)(const Unit *, size_t, size_t *),
          size_t (*Convert)(char *, size_t, const Unit *, size_t)>
RC MakeFromUnits(const String **out, const Unit *text, size_t bytes) {
    if (out == nullptr) return RC(rcText, rcString, rcCopying, rcParam, rcNull);
    *out = nullptr;
    // Null text is accepted with a byte count of 0 and yields an empty string.
    if (text == nullptr && bytes != 0) return RC(rcText, rcString, rcCopying, rcParam, rcNull);
    size_t size = 0;
    if (text != nullptr) Measure(text, bytes, &size);
    String *s = StringAllocate(size);
    if (s == nullptr) return RC(rcText, rcString, rcCopying, rcMemory, rcInsufficient);
    // The spare byte takes the NUL.
    StringBytes(s)[0] = 0;
    if (text != nullptr) Convert(StringBytes(s), size + 1, text, bytes);
    // Characters, not units: a surrogate pair becomes one character.
    s->len = Utf8Count(StringBytes(s), size);
    *out = s;
    return 0;
}

}  // namespace

RC StringCopy(const String **out, const String *src) {
    if (out == nullptr) return RC(rcText, rcString, rcCopying, rcParam, rcNull);
    *out = nullptr;
    if (src == nullptr) return RC(rcText, rcString, rcCopying, rcParam, rcNull);
    // The copy owns its bytes and ends in a NUL even when src is a substring that points into the
    // middle of another string.
    String *s = StringAllocate(src->size);
    if (s == nullptr) return RC(rcText, rcString, rcCopying, rcMemory, rcInsufficient);
    char *bytes = StringBytes(s);
    if (src->size != 0) std::memcpy(bytes, src->addr, src->size);
    bytes[src->size] = 0;
    s->len = src->len;
    *out = s;
    return 0;
}

RC StringConcat(const String **out, const String *a, const String *b) {
    if (out == nullptr) return RC(rcText, rcString, rcConcatenating, rcParam, rcNull);
    *out = nullptr;
    if (a == nullptr || b == nullptr) return RC(rcText, rcString, rcConcatenating, rcParam, rcNull);
    // Both sums are formed in wider types than the 32-bit fields. A character count that does not
    // fit gives the same memory error as a byte size that StringAllocate refuses.
    uint64_t len = static_cast<uint64_t>(a->len) + b->len;
    String *s = len > UINT32_MAX ? nullptr : StringAllocate(static_cast<size_t>(a->size) + b->size);
    if (s == nullptr) return RC(rcText, rcString, rcConcatenating, rcMemory, rcInsufficient);
    char *bytes = StringBytes(s);
    if (a->size != 0) std::memcpy(bytes, a->addr, a->size);
    if (b->size != 0) std::memcpy(bytes + a->size, b->addr, b->size);
    bytes[s->size] = 0;
    s->len = static_cast<uint32_t>(len);
    *out = s;
    return 0;
}

RC StringMakeFromUtf16(const String **out, const uint16_t *text, size_t bytes) {
    return MakeFromUnits<uint16_t, Utf16MeasureUtf8, Utf16ToUtf8>(out, text, bytes);
}

RC StringMakeFromUtf32(const String **out, const uint32_t *text, size_t bytes) {
    return MakeFromUnits<uint32_t, Utf32MeasureUtf8, Utf32ToUtf8>(out, text, bytes);
}

// Meant for strings from the heap functions here, whose record starts the block. A String filled
// in by StringSubstr is the caller's own record and must not be passed.
void StringWhack(const String *s) {
    MemFree(const_cast<String *>(s));
}

// The result shares the bytes of src, so they must outlive it, and it is generally not
// NUL-terminated. Index and count are in characters, and a count of 0 means up to the end. For
// "abcdef", index 2 and count 3, rest is first 4, then 3, and sub covers "cde".
String *StringSubstr(const String *src, String *sub, uint32_t index, uint32_t count) {
    if (src == nullptr || sub == nullptr || index >= src->len) return nullptr;
    const char *end = src->addr + src->size;
    const char *start = Utf8CharAt(src->addr, src->size, index);
    if (start == nullptr) return nullptr;
    uint32_t rest = src->len - index;
    const char *stop = end;
    if (count != 0 && count < rest) {
        stop = Utf8CharAt(start, static_cast<size_t>(end - start), count);
        if (stop == nullptr) stop = end;
        rest = count;
    }
    // Everything needed from src has been read by now, so sub may be the same record as src.
    StringInit(sub, start, static_cast<uint32_t>(stop - start), rest);
    return sub;
}

int StringCompare(const String *a, const String *b) {
    return CompareStrings<Utf8Compare>(a, b);
}

int StringCaseCompare(const String *a, const String *b) {
    return CompareStrings<Utf8CompareNoCase>(a, b);
}

bool StringCaseEqual(const String *a, const String *b) {
    if (a == b) return true;
    // Different character counts settle the answer without reading the text. Byte sizes are not
    // compared.
    if (a == nullptr || b == nullptr || a->len != b->len) return false;
    return Utf8CompareNoCase(a->addr, a->size, b->addr, b->size, a->len) == 0;
}

// Orders by byte size first and by content only for equal sizes, so "b" comes before "aa". This is
// cheap for lookups but is not alphabetical; an array sorted by StringCompare cannot be searched
// with it.
int StringKeyCompare(const String *a, const String *b) {
    if (a == b) return 0;
    if (a == nullptr || b == nullptr) return OrderNull(a, b);
    if (a->size != b->size) return a->size < b->size ? -1 : 1;
    int diff = a->size == 0 ? 0 : std::memcmp(a->addr, b->addr, a->size);
    return diff < 0 ? -1 : diff > 0 ? 1 : 0;
}

uint32_t StringMatch(String *prefix, const String *a, const String *b) {
    if (a == nullptr || b == nullptr) {
        // The empty prefix still points at the start of a when there is one.
        if (prefix != nullptr) StringInit(prefix, a != nullptr ? a->addr : "", 0, 0);
        return 0;
    }
    if (a == b) {
        if (prefix != nullptr) *prefix = *a;
        return a->len;
    }
    size_t bytes = 0;
    uint32_t count = Utf8MatchPrefix(a->addr, a->size, b->addr, b->size,
                                     a->len < b->len ? a->len : b->len, &bytes);
    // The prefix borrows the bytes of a and is valid only as long as they are.
    if (prefix != nullptr) StringInit(prefix, a->addr, static_cast<uint32_t>(bytes), count);
    return count;
}

// Lengthens a prefix already known to match both strings. Its bytes are not compared again, so the
// caller must ensure that it starts both. With "abcd", "abce" and prefix "ab", the comparison
// starts at byte 2 with at most 2 characters, matches "c", leaves "abc" and returns 1.
uint32_t StringMatchExtend(String *prefix, const String *a, const String *b) {
    if (prefix == nullptr || a == nullptr || b == nullptr) return 0;
    if (prefix->len >= a->len || prefix->len >= b->len) return 0;
    // A prefix that is not one of a and b cannot be continued.
    if (prefix->size > a->size || prefix->size > b->size) return 0;
    size_t offset = prefix->size;
    uint32_t max_chars = (a->len < b->len ? a->len : b->len) - prefix->len;
    size_t bytes = 0;
    uint32_t added = Utf8MatchPrefix(a->addr + offset, a->size - offset, b->addr + offset,
                                     b->size - offset, max_chars, &bytes);
    // The address stays put, so the bytes behind the old prefix must be those of a or b for the
    // longer one to be right.
    prefix->size += static_cast<uint32_t>(bytes);
    prefix->len += added;
    return added;
}

RC StringFirstChar(const String *s, uint32_t *ch) {
    int used;
    return DecodeFirst(s, ch, rcString, rcAccessing, &used);
}

RC StringPopChar(String *s, uint32_t *ch) {
    int used = 0;
    RC rc = DecodeFirst(s, ch, rcChar, rcRemoving, &used);
    if (rc != 0) return rc;
    // Only the record moves on; the text is not changed. A two-byte character advances addr by 2
    // and lowers size by 2, but len by 1. On failure the string is left as it was.
    s->addr += used;
    s->size -= static_cast<uint32_t>(used);
    s->len -= 1;
    return 0;
}
