/*
 * Splits UTF-8 text into tokens and converts tokens to numbers, versions and text. TokenScan runs
 * a fresh Lexer over the buffered text, skips blanks and comments, counts lines and hands out one
 * token whose text points into the buffer. When a lexeme could change with more text, ReadMore
 * asks the callback of the TokenText for it and the lexeme is scanned again from its start, so
 * nothing may be counted before it is settled. The token kind chosen there steers the converters,
 * which rely on what the Lexer guarantees for it, such as the prefix of a tokHex.
 */
#include "runtime/token.h"

#include <cstdlib>
#include <cstring>

namespace {

// The character tests take an int, as Lexer::At gives -1 at the end of the text, which falls
// outside all their ranges and so ends a run.
bool IsDigit(int c) {
    return c >= '0' && c <= '9';
}
bool IsAlpha(int c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool IsHex(int c) {
    return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool IsLineEnd(int c) {
    return c == '\r' || c == '\n';
}
bool IsBlank(int c) {
    return c == ' ' || c == '\t' || c == '\v' || c == '\f';
}

// Characters that go on in identifiers and names; the configuration's node
// paths also take '.' and '-'.
bool IsNameChar(TokenMode mode, int c) {
    return IsAlpha(c) || IsDigit(c) || c == '_' ||
           (mode == TokenModeConfig && (c == '.' || c == '-'));
}

// A lexeme is a token or a stretch of blanks or comment that scanning skips.
constexpr uint32_t kSkip = UINT32_MAX;

struct Lexeme {
    uint32_t kind = kSkip;
    size_t size = 0;
    uint32_t lines = 0;
    // The scan looked past the end of the buffered text, so more text could
    // change the result.
    bool hit_end = false;
    // Whether more text is worth reading for it then.
    bool continuable = true;
    // A line comment ran to the end of the buffer and goes on in the next.
    bool in_comment = false;
};

// Scans one lexeme and is then used up: lx_ is filled in by the methods and not reset, so a rescan
// needs a new Lexer. That also drops the line count of the abandoned attempt.
class Lexer {
public:
    Lexer(TokenMode mode, const char *begin, const char *end)
        : mode_(mode),
          p_(reinterpret_cast<const unsigned char *>(begin)),
          avail_(static_cast<size_t>(end - begin)) {}

    // Unless in_comment is set, at least one byte must be there, since p_[0] is read unchecked;
    // TokenScan handles an empty source before it gets here.
    Lexeme Scan(bool in_comment);

private:
    // Looking beyond the buffer is what sets hit_end; loops that test avail_ themselves do not set
    // it.
    int At(size_t i) {
        if (i < avail_) return p_[i];
        lx_.hit_end = true;
        return -1;
    }
    void Set(uint32_t kind, size_t size) {
        lx_.kind = kind;
        lx_.size = size;
    }
    void LineComment(size_t i);
    void BlockComment();
    void Number();
    size_t Fraction(size_t i);
    size_t NameRun(size_t i);
    void Quoted();
    void Period();
    void Unrecognized();
    void Pair(int second, uint32_t both, uint32_t single) {
        if (At(1) == second)
            Set(both, 2);
        else
            Set(single, 1);
    }

    TokenMode mode_;
    const unsigned char *p_;
    size_t avail_;
    Lexeme lx_;
};

Lexeme Lexer::Scan(bool in_comment) {
    if (in_comment) {
        LineComment(0);
        return lx_;
    }
    int c = p_[0];
    if (IsBlank(c)) {
        size_t i = 1;
        while (i < avail_ && IsBlank(p_[i])) ++i;
        lx_.continuable = false;
        Set(kSkip, i);
        return lx_;
    }
    if (IsLineEnd(c)) {
        // CR LF and LF CR are one line end; a lone CR at the end of the
        // buffer waits for the next byte so that no line counts twice.
        int next = At(1);
        // Two different line-end bytes form one end, two equal ones are two: CR LF has size 2, LF
        // LF is taken one byte at a time.
        size_t size = IsLineEnd(next) && next != c ? 2 : 1;
        Set(mode_ == TokenModeLines ? uint32_t{tokLineEnd} : kSkip, size);
        lx_.lines = 1;
        return lx_;
    }
    if (IsDigit(c)) {
        Number();
        return lx_;
    }
    if (IsAlpha(c) || c == '_') {
        Set(tokIdent, NameRun(1));
        return lx_;
    }
    switch (c) {
    case '\'':
    case '"':
        Quoted();
        break;
    case '.':
        Period();
        break;
    case '/':
        // Block comments do not depend on the mode; the comment to the line end starts with //
        // outside the configuration mode and with # inside it.
        if (At(1) == '*')
            BlockComment();
        else if (mode_ != TokenModeConfig && At(1) == '/')
            LineComment(2);
        else
            Set(tokSlash, 1);
        break;
    case '#':
        if (mode_ == TokenModeConfig)
            LineComment(1);
        else
            Set(tokHash, 1);
        break;
    case ',':
        Set(tokComma, 1);
        break;
    case ';':
        Set(tokSemicolon, 1);
        break;
    case '?':
        Set(tokQuestion, 1);
        break;
    case '~':
        Set(tokTilde, 1);
        break;
    case '@':
        Set(tokAt, 1);
        break;
    case '$':
        Set(tokDollar, 1);
        break;
    case '%':
        Set(tokPercent, 1);
        break;
    case '^':
        Set(tokCaret, 1);
        break;
    case '*':
        Set(tokStar, 1);
        break;
    case '+':
        Set(tokPlus, 1);
        break;
    case '-':
        Set(tokMinus, 1);
        break;
    case '\\':
        Set(tokBackslash, 1);
        break;
    case '(':
        Set(tokLeftParen, 1);
        break;
    case ')':
        Set(tokRightParen, 1);
        break;
    case '{':
        Set(tokLeftBrace, 1);
        break;
    case '}':
        Set(tokRightBrace, 1);
        break;
    case '!':
        Pair('=', tokNotEqual, tokExclam);
        break;
    case '&':
        Pair('&', tokAndAnd, tokAmp);
        break;
    case '=':
        Pair('=', tokEqualEqual, tokAssign);
        break;
    case '|':
        Pair('|', tokOrOr, tokPipe);
        break;
    case '<':
        Pair('<', tokShiftLeft, tokLeftAngle);
        break;
    case '>':
        Pair('>', tokShiftRight, tokRightAngle);
        break;
    case '[':
        Pair('[', tokDoubleLeftBracket, tokLeftBracket);
        break;
    case ']':
        Pair(']', tokDoubleRightBracket, tokRightBracket);
        break;
    case ':': {
        int next = At(1);
        if (next == ':')
            Set(tokColonColon, 2);
        else if (next == '=')
            Set(tokColonAssign, 2);
        else
            Set(tokColon, 1);
        break;
    }
    default:
        Unrecognized();
        break;
    }
    return lx_;
}

// Skips to the line end, which is left for the blank skipping.
void Lexer::LineComment(size_t i) {
    while (i < avail_ && !IsLineEnd(p_[i])) ++i;
    // Stopping at the end of the buffer, not at a line end, means the comment goes on; TokenScan
    // passes the flag to the next Scan.
    lx_.in_comment = i == avail_;
    lx_.continuable = false;
    Set(kSkip, i);
}

void Lexer::BlockComment() {
    size_t i = 2;
    for (;;) {
        int c = At(i);
        if (c < 0) {
            // The open comment takes all buffered text. It becomes a token only after TokenScan
            // has failed to get more.
            Set(tokOpenComment, avail_);
            return;
        }
        // The character right after "/*" never closes it: "/**/" stays open.
        if (c == '*' && i > 2 && At(i + 1) == '/') {
            Set(kSkip, i + 2);
            return;
        }
        if (IsLineEnd(c)) {
            int next = At(i + 1);
            i += IsLineEnd(next) && next != c ? 2 : 1;
            lx_.lines += 1;
        } else {
            ++i;
        }
    }
}

size_t Lexer::NameRun(size_t i) {
    while (IsNameChar(mode_, At(i))) ++i;
    return i;
}

// The digits after a fraction point, then a version part or an exponent.
size_t Lexer::Fraction(size_t i) {
    lx_.kind = tokFloat;
    while (IsDigit(At(i))) ++i;
    int c = At(i);
    // The mark has to be followed by a digit, or it is left for the next lexeme: 1.2.3 is a
    // tokVersion and 1.5e3 a tokExpFloat, while 1.2.x gives the tokFloat 1.2 and leaves .x behind.
    // The digits after the first point may be missing, so 1. is a tokFloat too.
    if ((c == '.' || c == 'e' || c == 'E') && IsDigit(At(i + 1))) {
        lx_.kind = c == '.' ? tokVersion : tokExpFloat;
        i += 2;
        while (IsDigit(At(i))) ++i;
    }
    return i;
}

void Lexer::Number() {
    size_t i;
    uint32_t kind;
    int x = At(1);
    // Without a hexadecimal digit after the x this is no number: in 0xg the 0 is taken as octal,
    // then the letter behind it turns the whole into a tokName.
    if (p_[0] == '0' && (x == 'x' || x == 'X') && IsHex(At(2))) {
        kind = tokHex;
        i = 3;
        while (IsHex(At(i))) ++i;
    } else {
        // A leading 0 means octal until an 8 or 9 turns up: 017 is tokOctal, 089 tokDecimal. A
        // lone 0 is tokOctal as well, which the converters allow for.
        kind = p_[0] == '0' ? tokOctal : tokDecimal;
        i = 1;
        for (int c = At(i); IsDigit(c); c = At(++i))
            if (c >= '8') kind = tokDecimal;
        if (At(i) == '.') {
            size_t end = Fraction(i + 1);
            Set(lx_.kind, end);
            return;
        }
    }
    int c = At(i);
    if (IsAlpha(c) || c == '_') {
        Set(tokName, NameRun(i + 1));
        return;
    }
    Set(kind, i);
}

void Lexer::Quoted() {
    int quote = p_[0];
    bool escaped = false;
    bool closed = false;
    size_t i = 1;
    for (;;) {
        int c = At(i);
        if (c < 0) break;
        if (c == '\\') {
            escaped = true;
            // Steps over the escaped character too, so an escaped quote does not close the string.
            // A backslash as the last byte counts 1, which keeps i within the buffer.
            i += At(i + 1) < 0 ? 1 : 2;
            continue;
        }
        ++i;
        if (c == quote) {
            closed = true;
            break;
        }
    }
    if (escaped)
        Set(closed ? tokEscString : tokOpenEscString, i);
    else
        Set(closed ? tokString : tokOpenString, i);
}

void Lexer::Period() {
    int next = At(1);
    if (mode_ != TokenModeConfig) {
        if (IsDigit(next)) {
            size_t end = Fraction(1);
            Set(lx_.kind, end);
        } else if (next == '.' && At(2) == '.') {
            Set(tokEllipsis, 3);
        } else {
            Set(tokPeriod, 1);
        }
        return;
    }
    auto starts_name = [](int c) {
        return IsAlpha(c) || IsDigit(c) || c == '.' || c == '-' || c == '_';
    };
    // In the configuration mode .. followed by a slash is tokDotDot, but ..a or ... is a tokName,
    // as points and hyphens may start a name.
    if (next == '.' && !starts_name(At(2))) {
        Set(tokDotDot, 2);
    } else if (starts_name(next)) {
        // Only the characters that decide the kind are worth more text; the
        // name itself is taken as far as it is buffered.
        bool decided_at_end = lx_.hit_end;
        Set(tokName, NameRun(2));
        // Puts back the flag from before NameRun, so a name that merely reaches the end of the
        // buffer is not read further.
        lx_.hit_end = decided_at_end;
    } else {
        Set(tokPeriod, 1);
    }
}

// One character that starts no token, a UTF-8 lead byte with its
// continuation bytes.
void Lexer::Unrecognized() {
    int c = p_[0];
    size_t n = c >= 0xFC && c <= 0xFD   ? 6
               : c >= 0xF8 && c <= 0xFB ? 5
               : c >= 0xF0 && c <= 0xF7 ? 4
               : c >= 0xE0 && c <= 0xEF ? 3
               : c >= 0xC0 && c <= 0xDF ? 2
                                        : 1;
    // Stops early at a byte that is no continuation, so the next token can begin there: 0xE2
    // followed by a letter gives a size of 1.
    size_t i = 1;
    while (i < n && i < avail_ && (p_[i] & 0xC0) == 0x80) ++i;
    lx_.continuable = false;
    Set(tokUnrecognized, i);
}

uint32_t CountChars(const char *text, size_t size) {
    uint32_t n = 0;
    for (size_t i = 0; i < size; ++i)
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ++n;
    return n;
}

void Advance(TokenSource *src, size_t size) {
    uint32_t chars = CountChars(src->str.addr, size);
    src->str.addr += size;
    src->str.size -= static_cast<uint32_t>(size);
    src->str.len = src->str.len > chars ? src->str.len - chars : 0;
}

// Asks the text's callback for more; on success the source is re-pointed at
// the new buffer, whose first keep bytes are the ones kept.
bool ReadMore(TokenSource *src, size_t keep) {
    TokenText *txt = src->txt;
    if (txt == nullptr || txt->read == nullptr) return false;
    // The callback is told how many unread bytes of the old buffer have to open the new one. A
    // result other than 0 counts as no more text.
    if (txt->read(txt->data, txt, keep) != 0) return false;
    src->str = txt->str;
    // No growth beyond the kept bytes means the end, which stops TokenScan from rescanning the
    // same text for ever.
    return txt->str.size > keep;
}

}  // namespace

Token *TokenScan(TokenMode mode, TokenSource *src, Token *tok) {
    if (src == nullptr || tok == nullptr) return nullptr;
    tok->txt = src->txt;
    tok->sym = nullptr;
    // final: the lexeme at the start of the source has been rescanned with
    // all the text there will be.
    bool final = false;
    bool in_comment = false;
    for (;;) {
        if (src->str.size == 0) {
            if (!ReadMore(src, 0)) {
                tok->str = String{src->str.addr + src->str.size, 0, 0};
                tok->id = tokEnd;
                tok->lineno = src->lineno;
                return tok;
            }
            final = false;
        }
        const char *start = src->str.addr;
        Lexeme lx = Lexer(mode, start, start + src->str.size).Scan(in_comment);
        // Suppose the buffer ends in "fo" and the text goes on with "o ": the first scan gives
        // "fo" with hit_end set, ReadMore keeps its 2 bytes, and the second scan finds "foo". If
        // there is no more, final lets the second scan of "fo" stand.
        if (lx.hit_end && lx.continuable && !final) {
            // Set back to the lexeme's start and scan it again with more text;
            // nothing of it has been counted yet.
            final = !ReadMore(src, src->str.size);
            continue;
        }
        final = false;
        in_comment = lx.in_comment;
        // Saved before the lexeme's own lines are added, so a token reports the line it starts on,
        // even an open comment that spans several.
        uint32_t lineno = src->lineno;
        src->lineno += lx.lines;
        Advance(src, lx.size);
        if (lx.kind == kSkip) continue;
        tok->str = String{start, static_cast<uint32_t>(lx.size), static_cast<uint32_t>(lx.size)};
        if (lx.kind == tokUnrecognized) tok->str.len = 1;
        tok->id = lx.kind;
        tok->lineno = lineno;
        return tok;
    }
}

void TokenSourceReturn(TokenSource *src, const Token *tok) {
    if (src == nullptr || tok == nullptr) return;
    // Works for the token scanned last: its end must be where the source now begins. Otherwise the
    // call does nothing.
    if (tok->str.addr + tok->str.size != src->str.addr) return;
    src->str.addr = tok->str.addr;
    src->str.size += tok->str.size;
    src->str.len += tok->str.len;
}

void TokenSourceConsume(TokenSource *src) {
    if (src == nullptr) return;
    src->str.size = 0;
    src->str.len = 0;
}

// ---- Converters --------------------------------------------------------------

namespace {

constexpr RC ConvertRC(uint32_t object, uint32_t state) {
    return RC(rcWEX, rcToken, rcConverting, object, state);
}

// Accumulates digits of a base, refusing a value that does not fit 64 bits
// rather than letting it wrap.
RC Accumulate(const char *text, size_t size, unsigned base, uint64_t *value) {
    uint64_t v = 0;
    for (size_t i = 0; i < size; ++i) {
        int c = static_cast<unsigned char>(text[i]);
        int d = IsHex(c) ? HexDigitValue(c) : 99;
        if (d >= static_cast<int>(base)) return ConvertRC(rcToken, rcInvalid);
        // Tests before multiplying, by turning v * base + d <= UINT64_MAX round. In base 10 with v
        // = 1844674407370955161 a 5 still fits and gives the maximum, a 6 is refused.
        if (v > (UINT64_MAX - static_cast<uint64_t>(d)) / base)
            return ConvertRC(rcRange, rcExcessive);
        v = v * base + static_cast<uint64_t>(d);
    }
    *value = v;
    return 0;
}

RC ToInteger(const Token *tok, unsigned bits, uint64_t *value) {
    if (tok == nullptr) return ConvertRC(rcParam, rcNull);
    const char *text = tok->str.addr;
    size_t size = tok->str.size;
    unsigned base;
    switch (tok->id) {
    case tokDecimal:
        base = 10;
        break;
    case tokHex:
        base = 16;
        text += 2;
        size -= 2;
        break;
    case tokOctal:
        base = 8;
        // The token 0 leaves no digits here, and Accumulate then succeeds with the value 0.
        text += 1;
        size -= 1;
        break;
    default:
        return ConvertRC(rcType, rcIncorrect);
    }
    uint64_t v = 0;
    RC rc = Accumulate(text, size, base, &v);
    if (rc != 0) return rc;
    // Shifting a 64-bit value by 64 is undefined, hence the test of bits first.
    if (bits < 64 && (v >> bits) != 0) return ConvertRC(rcRange, rcExcessive);
    *value = v;
    return 0;
}

template <typename T>
RC ToIntegerOut(const Token *tok, unsigned bits, T *out) {
    if (out == nullptr) return ConvertRC(rcParam, rcNull);
    *out = 0;
    uint64_t v = 0;
    RC rc = ToInteger(tok, bits, &v);
    if (rc == 0) *out = static_cast<T>(v);
    return rc;
}

}  // namespace

RC TokenToI32(const Token *tok, int32_t *value) {
    // 31 bits, not 32, keep the value within the positive range, up to 2147483647; a minus sign is
    // a token of its own and does not get here.
    return ToIntegerOut(tok, 31, value);
}
RC TokenToU32(const Token *tok, uint32_t *value) {
    return ToIntegerOut(tok, 32, value);
}
RC TokenToI64(const Token *tok, int64_t *value) {
    return ToIntegerOut(tok, 63, value);
}
RC TokenToU64(const Token *tok, uint64_t *value) {
    return ToIntegerOut(tok, 64, value);
}

RC TokenToF64(const Token *tok, double *value) {
    if (value == nullptr || tok == nullptr) return ConvertRC(rcParam, rcNull);
    *value = 0;
    switch (tok->id) {
    case tokDecimal:
    case tokFloat:
    case tokExpFloat:
        break;
    case tokOctal:
        // The Lexer types a lone 0 as octal, but as a floating value it is plain 0; 017 is
        // refused.
        if (tok->str.size == 1 && tok->str.addr[0] == '0') break;
        return ConvertRC(rcType, rcIncorrect);
    default:
        return ConvertRC(rcType, rcIncorrect);
    }
    char buffer[256];
    if (tok->str.size >= sizeof buffer) return ConvertRC(rcToken, rcExcessive);
    // strtod needs a NUL, which the token's text need not have, so up to 255 bytes are copied.
    std::memcpy(buffer, tok->str.addr, tok->str.size);
    buffer[tok->str.size] = 0;
    char *end = nullptr;
    double v = std::strtod(buffer, &end);
    if (end != buffer + tok->str.size) return ConvertRC(rcToken, rcInvalid);
    *value = v;
    return 0;
}

RC TokenToVersion(const Token *tok, uint32_t *version) {
    if (version == nullptr || tok == nullptr) return ConvertRC(rcParam, rcNull);
    *version = 0;
    unsigned parts;
    switch (tok->id) {
    case tokDecimal:
    case tokOctal:
        parts = 1;
        break;
    case tokFloat:
        parts = 2;
        break;
    case tokVersion:
        parts = 3;
        break;
    default:
        return ConvertRC(rcType, rcIncorrect);
    }
    // Split from the end: release, then minor; what is left is the major.
    const char *text = tok->str.addr;
    size_t size = tok->str.size;
    uint64_t value[3] = {0, 0, 0};
    // For 1.2.3 the passes yield value[2] = 3, value[1] = 2 and value[0] = 1, the first two
    // shortening size to just before the point they found; packed, that is 0x01020003. Digits are
    // read in base 10 even for tokOctal, so 010 is major version 10.
    for (unsigned k = parts; k-- > 0;) {
        size_t start = 0;
        if (k > 0) {
            start = size;
            while (start > 0 && text[start - 1] != '.') --start;
            if (start == 0) return ConvertRC(rcType, rcIncorrect);
        }
        // An empty part, as after the point in 1., is refused rather than read as 0.
        if (start == size) return ConvertRC(rcType, rcIncorrect);
        RC rc = Accumulate(text + start, size - start, 10, &value[k]);
        if (rc != 0) return rc;
        size = start > 0 ? start - 1 : 0;
    }
    if (value[0] > 255 || value[1] > 255 || value[2] > 65535)
        return ConvertRC(rcRange, rcExcessive);
    *version = static_cast<uint32_t>(value[0] << 24 | value[1] << 16 | value[2]);
    return 0;
}

namespace {

// The text of a token without its quotes.
void TokenBody(const Token *tok, const char **begin, const char **end) {
    const char *b = tok->str.addr;
    const char *e = b + tok->str.size;
    switch (tok->id) {
    case tokString:
    case tokEscString:
        // Taking off the closing quote needs 2 bytes, so that opening and closing are not the same
        // one; then the opening quote goes as for an open string.
        if (e - b >= 2) --e;
        [[fallthrough]];
    case tokOpenString:
    case tokOpenEscString:
        if (e > b) ++b;
        break;
    default:
        break;
    }
    *begin = b;
    *end = e;
}

bool IsEscaped(uint32_t id) {
    return id == tokEscString || id == tokOpenEscString;
}

// Resolves the escape at p (a backslash, with at least one byte after it).
// Returns false for a backslash before any other character, which stands for
// that character. \u and \U take four hexadecimal digits when wide is set.
bool Escape(const char *p, const char *end, bool wide, uint32_t *value, size_t *used) {
    int c = static_cast<unsigned char>(p[1]);
    *used = 2;
    switch (c) {
    case '0':
        *value = 0;
        return true;
    case 'a':
        *value = 7;
        return true;
    case 'b':
        *value = 8;
        return true;
    case 'f':
        *value = 12;
        return true;
    case 'n':
        *value = 10;
        return true;
    case 'r':
        *value = 13;
        return true;
    case 't':
        *value = 9;
        return true;
    case 'v':
        *value = 11;
        return true;
    default:
        break;
    }
    size_t digits = (c == 'x' || c == 'X') ? 2 : (wide && (c == 'u' || c == 'U')) ? 4 : 0;
    // Too few characters or a wrong digit also make it no escape: \x4 at the end then yields x4.
    if (digits == 0 || end - p < static_cast<ptrdiff_t>(2 + digits)) return false;
    uint32_t v = 0;
    for (size_t i = 0; i < digits; ++i) {
        int d = static_cast<unsigned char>(p[2 + i]);
        if (!IsHex(d)) return false;
        v = v << 4 | static_cast<uint32_t>(HexDigitValue(d));
    }
    *value = v;
    *used = 2 + digits;
    return true;
}

}  // namespace

RC TokenToText(const Token *tok, char *dst, size_t dsize, size_t *size) {
    if (size == nullptr || tok == nullptr || dst == nullptr) return ConvertRC(rcParam, rcNull);
    *size = 0;
    if (tok->id == tokEnd) return 0;
    const char *p;
    const char *end;
    TokenBody(tok, &p, &end);
    size_t bytes = static_cast<size_t>(end - p);
    if (!IsEscaped(tok->id)) {
        if (bytes + 1 >= dsize) return ConvertRC(rcBuffer, rcInsufficient);
        // Quoted text is copied by whole characters and ends at an invalid one, so size can be
        // less than bytes; other tokens are copied as they are.
        if (tok->id == tokString || tok->id == tokOpenString) {
            *size = Utf8Copy(dst, dsize, p, bytes);
        } else {
            std::memcpy(dst, p, bytes);
            dst[bytes] = 0;
            *size = bytes;
        }
        return 0;
    }
    size_t written = 0;
    while (p < end) {
        if (written + 1 >= dsize) return ConvertRC(rcBuffer, rcInsufficient);
        if (*p != '\\') {
            dst[written++] = *p++;
            continue;
        }
        if (end - p == 1) break;  // a backslash at the very end is dropped
        uint32_t value;
        size_t used;
        if (Escape(p, end, false, &value, &used)) {
            dst[written++] = static_cast<char>(value);
            p += used;
        } else {
            dst[written++] = p[1];
            p += 2;
        }
    }
    *size = written;
    return 0;
}

RC TokenToUtf32(const Token *tok, uint32_t *dst, size_t count, size_t *num_writ) {
    if (num_writ == nullptr || tok == nullptr || dst == nullptr) return ConvertRC(rcParam, rcNull);
    *num_writ = 0;
    const char *p;
    const char *end;
    TokenBody(tok, &p, &end);
    bool escaped = IsEscaped(tok->id);
    size_t n = 0;
    while (p < end) {
        uint32_t ch = 0;
        size_t used = 0;
        if (escaped && *p == '\\') {
            if (end - p == 1) break;  // a backslash at the very end is dropped
            if (!Escape(p, end, true, &ch, &used)) {
                // Stepping over the backslash and decoding from there lets a character of several
                // bytes follow it.
                ++p;  // the escaped character stands for itself
                used = 0;
            }
        }
        if (used == 0) {
            int k = Utf8Decode(&ch, p, end);
            if (k < 0) return ConvertRC(rcString, rcCorrupt);
            if (k == 0) return ConvertRC(rcString, rcInsufficient);
            used = static_cast<size_t>(k);
        }
        // Tested before storing, so exactly count characters fit; on failure num_writ is still 0,
        // though dst may have been partly filled.
        if (n == count) return ConvertRC(rcBuffer, rcInsufficient);
        dst[n++] = ch;
        p += used;
    }
    *num_writ = n;
    return 0;
}
