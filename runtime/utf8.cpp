// UTF-8 primitives on byte ranges.
#include "runtime/text.h"

namespace {

// Sequence length announced by a lead byte, 0 when it cannot lead.
int LeadLength(unsigned char c) {
    // The bounds rise, so each test only needs its upper limit: 0xE2 fails the first three and
    // gets 3. Continuation bytes, 0x80 to 0xBF, and the bytes 0xFE and 0xFF get 0.
    if (c < 0x80) return 1;
    if (c < 0xC0) return 0;
    if (c < 0xE0) return 2;
    if (c < 0xF0) return 3;
    if (c < 0xF8) return 4;
    if (c < 0xFC) return 5;
    if (c < 0xFE) return 6;
    return 0;
}

uint32_t AsciiLower(uint32_t ch) {
    return ch >= 'A' && ch <= 'Z' ? ch + ('a' - 'A') : ch;
}
uint32_t AsciiUpper(uint32_t ch) {
    return ch >= 'a' && ch <= 'z' ? ch - ('a' - 'A') : ch;
}
// Identity map, so that the exact functions can share the templates with the case-mapping ones.
uint32_t SameCase(uint32_t ch) {
    return ch;
}

// Decodes, maps and re-encodes one character at a time and returns the bytes written, the
// terminator not counted. A bad or cut character ends the copy, and what came before it is kept.
template <uint32_t (*Map)(uint32_t)>
size_t CopyMapped(char *dst, size_t dsize, const char *src, size_t ssize) {
    if (dst == nullptr || src == nullptr || dsize == 0) return 0;
    const char *s = src;
    // The source is clipped to dsize bytes, so a character straddling that limit decodes as cut
    // and is dropped whole.
    const char *send = src + (ssize < dsize ? ssize : dsize);
    char *d = dst;
    char *dend = dst + dsize;
    while (s < send) {
        uint32_t ch;
        int n = Utf8Decode(&ch, s, send);
        if (n <= 0) break;
        int w = Utf8Encode(d, dend, Map(ch));
        if (w <= 0) break;
        s += n;
        d += w;
    }
    // A copy that fills dst exactly gets no terminator, so callers must go by the returned length.
    if (d < dend) *d = 0;
    return static_cast<size_t>(d - dst);
}

template <uint32_t (*Fold)(uint32_t)>
int Compare(const char *a, size_t asize, const char *b, size_t bsize, uint32_t max_chars) {
    if (a == nullptr || b == nullptr) return asize < bsize ? -1 : asize > bsize ? 1 : 0;
    const char *aend = a + asize;
    const char *bend = b + bsize;
    for (uint32_t i = 0; i < max_chars; ++i) {
        uint32_t ca, cb;
        int na = Utf8Decode(&ca, a, aend);
        int nb = Utf8Decode(&cb, b, bend);
        // When either side ends or turns invalid, the sizes of the whole ranges decide, not what
        // is left of them: "ab" against "abc" gives -1.
        if (na <= 0 || nb <= 0) return asize < bsize ? -1 : asize > bsize ? 1 : 0;
        // Folding is needed only where the raw code points differ. The order then follows the
        // folded values, which can reverse it: '[' is above 'A' but below 'a'.
        if (ca != cb) {
            ca = Fold(ca);
            cb = Fold(cb);
            if (ca != cb) return ca < cb ? -1 : 1;
        }
        a += na;
        b += nb;
    }
    return 0;
}

template <uint32_t (*Fold)(uint32_t)>
uint32_t MatchPrefix(const char *a, size_t asize, const char *b, size_t bsize, uint32_t max_chars,
                     size_t *a_bytes) {
    uint32_t count = 0;
    const char *start = a;
    if (a != nullptr && b != nullptr) {
        const char *aend = a + asize;
        const char *bend = b + bsize;
        while (count < max_chars) {
            uint32_t ca, cb;
            int na = Utf8Decode(&ca, a, aend);
            int nb = Utf8Decode(&cb, b, bend);
            if (na <= 0 || nb <= 0) break;
            if (ca != cb && Fold(ca) != Fold(cb)) break;
            a += na;
            b += nb;
            ++count;
        }
    }
    // Counts bytes of a only, and is 0 when either text is null because a has not moved.
    if (a_bytes != nullptr) *a_bytes = static_cast<size_t>(a - start);
    return count;
}

// The first character for which found(code point, index) holds; NULL at the
// end or at an invalid or cut character.
template <typename Found>
const char *FindForward(const char *text, size_t size, Found found) {
    if (text == nullptr) return nullptr;
    const char *end = text + size;
    // The index i counts characters while text moves by bytes, so i is not an offset.
    for (uint32_t i = 0; text < end; ++i) {
        uint32_t c;
        int n = Utf8Decode(&c, text, end);
        if (n <= 0) return nullptr;
        if (found(c, i)) return text;
        text += n;
    }
    return nullptr;
}

}  // namespace

// Returns the bytes consumed, 0 for an empty range or a cut sequence, and -1 for null pointers or
// invalid bytes. Loops here treat both 0 and -1 as the end.
int Utf8Decode(uint32_t *ch, const char *begin, const char *end) {
    if (ch == nullptr || begin == nullptr || end == nullptr) return -1;
    *ch = 0;
    if (begin >= end) return 0;
    const unsigned char *p = reinterpret_cast<const unsigned char *>(begin);
    int n = LeadLength(p[0]);
    if (n == 0) return -1;
    if (n == 1) {
        *ch = p[0];
        return 1;
    }
    // Must precede the loop, which reads p[1] to p[n - 1]. It also means a short sequence reports
    // 0 even if the bytes present are bad.
    if (end - begin < n) return 0;
    // The lead keeps 7 - n value bits.
    uint32_t value = p[0] & (0x7Fu >> n);
    // Each continuation byte adds six low bits. For E2 82 AC the value goes 0x2, 0x82, 0x20AC.
    for (int i = 1; i < n; ++i) {
        if ((p[i] & 0xC0) != 0x80) return -1;
        value = (value << 6) | (p[i] & 0x3F);
    }
    *ch = value;
    return n;
}

// A sequence of n bytes, n from 2 to 6, holds 5n + 1 bits, which gives the limits: 11 bits for two
// bytes, 16 for three, 31 for six.
int Utf8EncodedSize(uint32_t ch) {
    if (ch < 0x80) return 1;
    if (ch < 0x800) return 2;
    if (ch < 0x10000) return 3;
    if (ch < 0x200000) return 4;
    if (ch < 0x4000000) return 5;
    return 6;
}

int Utf8Encode(char *dst, const char *end, uint32_t ch) {
    if (dst == nullptr || end == nullptr) return -1;
    int n = Utf8EncodedSize(ch);
    // Tested before any store, so a character that does not fit leaves dst untouched.
    if (end - dst < n) return 0;
    if (n == 1) {
        dst[0] = static_cast<char>(ch);
        return 1;
    }
    static const unsigned char kMarker[7] = {0, 0, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC};
    // Filled from the back so that the bits left over belong to the lead byte. For 0xE9 the last
    // byte is 0xA9, 3 remains, and the lead becomes 0xC3.
    for (int i = n - 1; i > 0; --i) {
        dst[i] = static_cast<char>(0x80 | (ch & 0x3F));
        ch >>= 6;
    }
    dst[0] = static_cast<char>(kMarker[n] | ch);
    return n;
}

// Looks at lead bytes only and jumps by the announced length. Continuation bytes go unchecked, and
// a last sequence running past size still counts.
uint32_t Utf8Count(const char *text, size_t size) {
    if (text == nullptr) return 0;
    const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
    uint32_t count = 0;
    for (size_t i = 0; i < size;) {
        // LeadLength gives 1 for a zero byte, so the stop at NUL needs its own test.
        int n = p[i] == 0 ? 0 : LeadLength(p[i]);
        if (n == 0) break;
        ++count;
        i += static_cast<size_t>(n);
    }
    return count;
}

// The text must be NUL-terminated, as no size bounds the scan. The size reported covers only the
// characters counted.
uint32_t Utf8Measure(const char *text, size_t *size) {
    if (size != nullptr) *size = 0;
    if (text == nullptr) return 0;
    const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
    uint32_t count = 0;
    size_t i = 0;
    while (p[i] != 0) {
        int n = LeadLength(p[i]);
        if (n == 0) break;
        // Stepping byte by byte finds a NUL inside a sequence before anything beyond it is read;
        // such a sequence is not counted.
        int k = 1;
        while (k < n && p[i + k] != 0) ++k;
        if (k < n) break;
        ++count;
        i += static_cast<size_t>(n);
    }
    if (size != nullptr) *size = i;
    return count;
}

size_t Utf8Copy(char *dst, size_t dsize, const char *src, size_t ssize) {
    return CopyMapped<SameCase>(dst, dsize, src, ssize);
}

size_t Utf8CopyCString(char *dst, size_t dsize, const char *src) {
    // Reads no further than the copy could reach.
    size_t ssize = 0;
    if (src != nullptr) {
        while (ssize < dsize && src[ssize] != 0) ++ssize;
    }
    return Utf8Copy(dst, dsize, src, ssize);
}

size_t Utf8CopyLower(char *dst, size_t dsize, const char *src, size_t ssize) {
    return CopyMapped<AsciiLower>(dst, dsize, src, ssize);
}

size_t Utf8CopyUpper(char *dst, size_t dsize, const char *src, size_t ssize) {
    return CopyMapped<AsciiUpper>(dst, dsize, src, ssize);
}

int Utf8Compare(const char *a, size_t asize, const char *b, size_t bsize, uint32_t max_chars) {
    return Compare<SameCase>(a, asize, b, bsize, max_chars);
}

int Utf8CompareNoCase(const char *a, size_t asize, const char *b, size_t bsize,
                      uint32_t max_chars) {
    return Compare<AsciiLower>(a, asize, b, bsize, max_chars);
}

uint32_t Utf8MatchPrefix(const char *a, size_t asize, const char *b, size_t bsize,
                         uint32_t max_chars, size_t *a_bytes) {
    return MatchPrefix<SameCase>(a, asize, b, bsize, max_chars, a_bytes);
}

uint32_t Utf8MatchPrefixNoCase(const char *a, size_t asize, const char *b, size_t bsize,
                               uint32_t max_chars, size_t *a_bytes) {
    return MatchPrefix<AsciiLower>(a, asize, b, bsize, max_chars, a_bytes);
}

const char *Utf8FindChar(const char *text, size_t size, uint32_t ch) {
    return FindForward(text, size, [ch](uint32_t c, uint32_t) { return c == ch; });
}

// Walks backwards and decodes each character it passes, so a bad sequence after the last match
// hides that match and yields null.
const char *Utf8FindLastChar(const char *text, size_t size, uint32_t ch) {
    if (text == nullptr) return nullptr;
    const char *end = text + size;
    while (end > text) {
        // Backs up over continuation bytes to a possible lead, stopping at text so it cannot leave
        // the range.
        const char *start = end - 1;
        while (start > text && (static_cast<unsigned char>(*start) & 0xC0) == 0x80) --start;
        uint32_t c;
        // The sequence must fill exactly the bytes stepped over.
        if (Utf8Decode(&c, start, end) != end - start) return nullptr;
        if (c == ch) return start;
        end = start;
    }
    return nullptr;
}

// Indexes start at 0; one equal to the number of characters yields null.
const char *Utf8CharAt(const char *text, size_t size, uint32_t index) {
    return FindForward(text, size, [index](uint32_t, uint32_t i) { return i == index; });
}
