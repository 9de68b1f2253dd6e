// Tokenizer shared by the schema language and the configuration files.
//
// A TokenText is buffered UTF-8 text with a callback that supplies more; a
// TokenSource is a scanning position in it with a line count. TokenScan turns
// the text into Tokens of the kinds below, skipping blanks and comments, and
// rescans a token that reaches the end of the buffer once more text has been
// read. The converters turn number, version and quoted-text tokens into values.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/rc.h"
#include "runtime/text.h"

struct Symbol;
struct TokenText;

// Replaces self->str with new text that begins with the last keep bytes of
// the previous text (the unread rest) followed by further text.
typedef RC (*TokenTextReadFn)(void *data, TokenText *self, size_t keep);

struct TokenText {
    String str;            // text buffered now
    String path;           // file name, for messages
    TokenTextReadFn read;  // NULL: no more text
    void *data;
};

struct TokenSource {
    TokenText *txt;
    String str;  // unread rest of the buffered text
    uint32_t lineno;
};

struct Token {
    TokenText *txt;
    Symbol *sym;      // NULL from the scanner; set by callers after a lookup
    String str;       // the token's text in the source, quotes included
    uint32_t id;      // a TokenKind; callers may replace it by a symbol type
    uint32_t lineno;  // the line on which the token starts
};

enum TokenMode {
    TokenModeStandard = 0,  // schema text
    TokenModeLines = 1,     // as standard, with line ends returned as tokens
    TokenModeConfig = 2,    // configuration text and node paths
};

enum TokenKind {
    tokEnd = 0,
    tokUnrecognized = 1,
    tokOpenComment = 2,
    tokLineEnd = 4,
    tokDecimal = 5,
    tokHex = 6,
    tokOctal = 7,
    tokFloat = 8,
    tokExpFloat = 9,
    tokVersion = 10,
    tokOpenString = 11,
    tokString = 12,
    tokOpenEscString = 13,
    tokEscString = 14,
    tokIdent = 15,
    tokName = 16,
    tokPeriod = 17,
    tokComma = 18,
    tokColon = 19,
    tokSemicolon = 20,
    tokQuestion = 21,
    tokTilde = 22,
    tokExclam = 23,
    tokAt = 24,
    tokHash = 25,
    tokDollar = 26,
    tokPercent = 27,
    tokCaret = 28,
    tokAmp = 29,
    tokStar = 30,
    tokPlus = 31,
    tokMinus = 32,
    tokAssign = 33,
    tokSlash = 34,
    tokBackslash = 35,
    tokPipe = 36,
    tokLeftParen = 37,
    tokRightParen = 38,
    tokLeftBrace = 39,
    tokRightBrace = 40,
    tokLeftAngle = 41,
    tokRightAngle = 42,
    tokLeftBracket = 43,
    tokRightBracket = 44,
    tokDotDot = 45,
    tokColonColon = 46,
    tokEllipsis = 47,
    tokAndAnd = 48,
    tokOrOr = 49,
    tokEqualEqual = 50,
    tokNotEqual = 51,
    tokColonAssign = 52,
    tokShiftLeft = 55,
    tokShiftRight = 56,
    tokDoubleLeftBracket = 57,
    tokDoubleRightBracket = 58,
    tokNamespace = 59,  // never scanned: the symbol type of a namespace
};

// Scans the next token into tok and advances src past it; NULL when src or
// tok is NULL.
Token *TokenScan(TokenMode mode, TokenSource *src, Token *tok);

// Puts back a token that ends exactly where the unread text begins; the line
// count is left alone.
void TokenSourceReturn(TokenSource *src, const Token *tok);

// Marks all buffered text as read.
void TokenSourceConsume(TokenSource *src);

RC TokenToI32(const Token *tok, int32_t *value);
RC TokenToU32(const Token *tok, uint32_t *value);
RC TokenToI64(const Token *tok, int64_t *value);
RC TokenToU64(const Token *tok, uint64_t *value);
RC TokenToF64(const Token *tok, double *value);
// major << 24 | minor << 16 | release
RC TokenToVersion(const Token *tok, uint32_t *version);
RC TokenToText(const Token *tok, char *dst, size_t dsize, size_t *size);
RC TokenToUtf32(const Token *tok, uint32_t *dst, size_t count, size_t *num_writ);
