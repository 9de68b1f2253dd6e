/*
 * Exercises the tokenizer and its converters with tables of texts and with random ones. A scan row
 * gives a mode, a text and the tokens expected through tokEnd; it runs on one complete buffer and,
 * unless marked otherwise, again through a feeder that supplies a byte per read and so forces
 * rescans. Random texts carry no expected tokens, so the scan of the complete buffer is the
 * reference for the scan in chunks. Converter tables first turn a text into exactly one token,
 * then pass it to the function under test.
 */
#include "runtime/token.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "testsupport/rc_expect.h"

namespace {

// Holds a copy of the token's text, because a Token only points into a buffer that a later read
// may overwrite or replace.
struct Tok {
    uint32_t kind;
    std::string text;
    uint32_t line;
    bool operator==(const Tok &o) const {
        return kind == o.kind && text == o.text && line == o.line;
    }
};

// googletest finds this by argument-dependent lookup, so it must stay in the namespace of Tok;
// without it a mismatch would print raw bytes.
void PrintTo(const Tok &t, std::ostream *os) {
    *os << "{" << t.kind << ", \"" << t.text << "\", " << t.line << "}";
}

// Borrows the bytes without copying them, so the text must outlive the String. Size and length
// both get the byte count, even where the text holds multibyte characters.
String MakeString(const char *text, size_t size) {
    return String{text, static_cast<uint32_t>(size), static_cast<uint32_t>(size)};
}

// Hands out the text one byte per call, keeping what the scanner asks for at
// the front of one reused buffer and scribbling over the rest, so a token
// left pointing at the old place reads garbage.
class ByteFeeder {
public:
    // The buffer is sized from the member text_, which therefore has to be declared before
    // buffer_. The kept bytes are always a tail of what was handed out, so they and one new byte
    // fit within the text's size; the extra 8 keep the buffer non-empty for an empty text.
    explicit ByteFeeder(std::string text) : text_(std::move(text)), buffer_(text_.size() + 8) {
        txt_.str = MakeString(buffer_.data(), 0);
        txt_.path = MakeString("feeder", 6);
        txt_.read = Read;
        // The callback gets the object's address back through this pointer, so a feeder must not
        // be copied or moved once constructed.
        txt_.data = this;
    }
    TokenText *txt() { return &txt_; }
    const std::vector<size_t> &keeps() const { return keeps_; }

private:
    static RC Read(void *data, TokenText *self, size_t keep) {
        ByteFeeder *f = static_cast<ByteFeeder *>(data);
        f->keeps_.push_back(keep);
        EXPECT_LE(keep, self->str.size);
        // The kept bytes are the tail of the current text and may overlap their new place, hence
        // memmove. With "ab" buffered and keep 1, "b" moves to the front and the next byte of the
        // text lands at index 1.
        std::memmove(f->buffer_.data(), self->str.addr + self->str.size - keep, keep);
        std::memset(f->buffer_.data() + keep, '#', f->buffer_.size() - keep);
        size_t size = keep;
        // Once the text is used up nothing is appended: the new text is just the kept bytes and
        // the call still returns 0, which is how the scanner learns that there is no more.
        if (f->next_ < f->text_.size()) f->buffer_[size++] = f->text_[f->next_++];
        self->str = MakeString(f->buffer_.data(), size);
        return 0;
    }

    std::string text_;
    std::vector<char> buffer_;
    size_t next_ = 0;
    TokenText txt_{};
    std::vector<size_t> keeps_;
};

std::vector<Tok> ScanAll(TokenMode mode, TokenText *txt) {
    TokenSource src{txt, txt->str, 1};
    std::vector<Tok> out;
    // The bound ends the test when a faulty scanner never returns tokEnd; the result then lacks
    // its end token and the comparison fails.
    for (int guard = 0; guard < 1000; ++guard) {
        Token tok;
        EXPECT_EQ(TokenScan(mode, &src, &tok), &tok);
        // The text has to be copied here, before the next TokenScan can trigger a read that reuses
        // the buffer.
        out.push_back({tok.id, std::string(tok.str.addr, tok.str.size), tok.lineno});
        if (tok.id == tokEnd) break;
    }
    return out;
}

// Without a read callback the end of the buffer is the end of the text. The local TokenText may go
// away on return because the result holds copies.
std::vector<Tok> ScanWhole(TokenMode mode, const std::string &text) {
    TokenText txt{MakeString(text.data(), text.size()), MakeString("t", 1), nullptr, nullptr};
    return ScanAll(mode, &txt);
}

// The text is a C string, so a row cannot contain a NUL byte.
struct ScanCase {
    TokenMode mode;
    const char *text;
    std::vector<Tok> tokens;  // through tokEnd
    // Set for rows whose tokens depend on how many bytes are buffered together; OneByteAtATime
    // skips them.
    bool whole_buffer_only = false;
};

const TokenMode S = TokenModeStandard;
const TokenMode L = TokenModeLines;
const TokenMode C = TokenModeConfig;

const ScanCase kScanCases[] = {
    // Numbers.
    {S, "019", {{tokDecimal, "019", 1}, {tokEnd, "", 1}}},
    {S,
     "017 0 7",
     {{tokOctal, "017", 1}, {tokOctal, "0", 1}, {tokDecimal, "7", 1}, {tokEnd, "", 1}}},
    {S, "0x", {{tokName, "0x", 1}, {tokEnd, "", 1}}},
    {S, "0x1F 0X2a", {{tokHex, "0x1F", 1}, {tokHex, "0X2a", 1}, {tokEnd, "", 1}}},
    {S,
     "0x1g 3prime 12_",
     {{tokName, "0x1g", 1}, {tokName, "3prime", 1}, {tokName, "12_", 1}, {tokEnd, "", 1}}},
    {S, "0x1F.2", {{tokHex, "0x1F", 1}, {tokFloat, ".2", 1}, {tokEnd, "", 1}}},
    {S, "1.2.3", {{tokVersion, "1.2.3", 1}, {tokEnd, "", 1}}},
    {S, "1.2.3.4", {{tokVersion, "1.2.3", 1}, {tokFloat, ".4", 1}, {tokEnd, "", 1}}},
    {S,
     "1.5e3 1.5E3.2",
     {{tokExpFloat, "1.5e3", 1}, {tokExpFloat, "1.5E3", 1}, {tokFloat, ".2", 1}, {tokEnd, "", 1}}},
    {S,
     "1.5e-3",
     {{tokFloat, "1.5", 1},
      {tokIdent, "e", 1},
      {tokMinus, "-", 1},
      {tokDecimal, "3", 1},
      {tokEnd, "", 1}}},
    {S,
     "1. .5 1.x",
     {{tokFloat, "1.", 1},
      {tokFloat, ".5", 1},
      {tokFloat, "1.", 1},
      {tokIdent, "x", 1},
      {tokEnd, "", 1}}},
    {S, "1e5", {{tokName, "1e5", 1}, {tokEnd, "", 1}}},
    // Periods.
    {S,
     "... .. a.b",
     {{tokEllipsis, "...", 1},
      {tokPeriod, ".", 1},
      {tokPeriod, ".", 1},
      {tokIdent, "a", 1},
      {tokPeriod, ".", 1},
      {tokIdent, "b", 1},
      {tokEnd, "", 1}}},
    // Identifiers and punctuation.
    {S,
     "_a9 b-c",
     {{tokIdent, "_a9", 1},
      {tokIdent, "b", 1},
      {tokMinus, "-", 1},
      {tokIdent, "c", 1},
      {tokEnd, "", 1}}},
    {S,
     "!=::&&==<<>>[[]]||:=",
     {{tokNotEqual, "!=", 1},
      {tokColonColon, "::", 1},
      {tokAndAnd, "&&", 1},
      {tokEqualEqual, "==", 1},
      {tokShiftLeft, "<<", 1},
      {tokShiftRight, ">>", 1},
      {tokDoubleLeftBracket, "[[", 1},
      {tokDoubleRightBracket, "]]", 1},
      {tokOrOr, "||", 1},
      {tokColonAssign, ":=", 1},
      {tokEnd, "", 1}}},
    {S,
     "! : & = < > [ ] | / \\",
     {{tokExclam, "!", 1},
      {tokColon, ":", 1},
      {tokAmp, "&", 1},
      {tokAssign, "=", 1},
      {tokLeftAngle, "<", 1},
      {tokRightAngle, ">", 1},
      {tokLeftBracket, "[", 1},
      {tokRightBracket, "]", 1},
      {tokPipe, "|", 1},
      {tokSlash, "/", 1},
      {tokBackslash, "\\", 1},
      {tokEnd, "", 1}}},
    {S,
     ",;?~@#$%^*+-(){}",
     {{tokComma, ",", 1},
      {tokSemicolon, ";", 1},
      {tokQuestion, "?", 1},
      {tokTilde, "~", 1},
      {tokAt, "@", 1},
      {tokHash, "#", 1},
      {tokDollar, "$", 1},
      {tokPercent, "%", 1},
      {tokCaret, "^", 1},
      {tokStar, "*", 1},
      {tokPlus, "+", 1},
      {tokMinus, "-", 1},
      {tokLeftParen, "(", 1},
      {tokRightParen, ")", 1},
      {tokLeftBrace, "{", 1},
      {tokRightBrace, "}", 1},
      {tokEnd, "", 1}}},
    {S,
     "`\x01\x80\x7f",
     {{tokUnrecognized, "`", 1},
      {tokUnrecognized, "\x01", 1},
      {tokUnrecognized, "\x80", 1},
      {tokUnrecognized, "\x7f", 1},
      {tokEnd, "", 1}}},
    // A lead byte takes the continuation bytes that are buffered with it.
    {S, "\xc3\xa9", {{tokUnrecognized, "\xc3\xa9", 1}, {tokEnd, "", 1}}, true},
    // Quoted text; line ends inside are not counted.
    {S, "'abc' \"d'e\"", {{tokString, "'abc'", 1}, {tokString, "\"d'e\"", 1}, {tokEnd, "", 1}}},
    {S, "'it\\'s' x", {{tokEscString, "'it\\'s'", 1}, {tokIdent, "x", 1}, {tokEnd, "", 1}}},
    {S, "'a\nb' c", {{tokString, "'a\nb'", 1}, {tokIdent, "c", 1}, {tokEnd, "", 1}}},
    {S, "'open", {{tokOpenString, "'open", 1}, {tokEnd, "", 1}}},
    {S, "'ab\\", {{tokOpenEscString, "'ab\\", 1}, {tokEnd, "", 1}}},
    {S, "\"a\\\"", {{tokOpenEscString, "\"a\\\"", 1}, {tokEnd, "", 1}}},
    // Comments.
    {S,
     "a /* x\n y */ b // c\n d",
     {{tokIdent, "a", 1}, {tokIdent, "b", 2}, {tokIdent, "d", 3}, {tokEnd, "", 3}}},
    {S, "a /* open\n", {{tokIdent, "a", 1}, {tokOpenComment, "/* open\n", 1}, {tokEnd, "", 2}}},
    {S, "/*/ x */ y", {{tokIdent, "y", 1}, {tokEnd, "", 1}}},
    // The '*' right after "/*" is not the closing one.
    {S, "/**/z", {{tokOpenComment, "/**/z", 1}, {tokEnd, "", 1}}},
    {S, "/**/ x */ y", {{tokIdent, "y", 1}, {tokEnd, "", 1}}},
    {S, "/***/z", {{tokIdent, "z", 1}, {tokEnd, "", 1}}},
    {S, "/*\n*/z", {{tokIdent, "z", 2}, {tokEnd, "", 2}}},
    // Line ends: CR LF and LF CR are one each.
    {S, "a\r\n\r\nb", {{tokIdent, "a", 1}, {tokIdent, "b", 3}, {tokEnd, "", 3}}},
    {S, "a\n\rb", {{tokIdent, "a", 1}, {tokIdent, "b", 2}, {tokEnd, "", 2}}},
    {S, "a\r\r\n\nb\n", {{tokIdent, "a", 1}, {tokIdent, "b", 4}, {tokEnd, "", 5}}},
    {S, " \t\v\f", {{tokEnd, "", 1}}},
    // Line mode returns the line ends.
    {L,
     "a\r\nb\n",
     {{tokIdent, "a", 1},
      {tokLineEnd, "\r\n", 1},
      {tokIdent, "b", 2},
      {tokLineEnd, "\n", 2},
      {tokEnd, "", 3}}},
    {L,
     "a // c\n/* \n */b\n\r",
     {{tokIdent, "a", 1},
      {tokLineEnd, "\n", 1},
      {tokIdent, "b", 3},
      {tokLineEnd, "\n\r", 3},
      {tokEnd, "", 4}}},
    // Configuration mode.
    {C, "../a", {{tokDotDot, "..", 1}, {tokSlash, "/", 1}, {tokIdent, "a", 1}, {tokEnd, "", 1}}},
    {C, ".. . x", {{tokDotDot, "..", 1}, {tokPeriod, ".", 1}, {tokIdent, "x", 1}, {tokEnd, "", 1}}},
    {C,
     ".kfg ..x ...",
     {{tokName, ".kfg", 1}, {tokName, "..x", 1}, {tokName, "...", 1}, {tokEnd, "", 1}},
     true},
    {C, "#\nx # y\n#z", {{tokIdent, "x", 2}, {tokEnd, "", 3}}},
    {C,
     "a//b",
     {{tokIdent, "a", 1},
      {tokSlash, "/", 1},
      {tokSlash, "/", 1},
      {tokIdent, "b", 1},
      {tokEnd, "", 1}}},
    {C,
     "a.b-c 3prime.x-y 1.5 a/*c\n*/b",
     {{tokIdent, "a.b-c", 1},
      {tokName, "3prime.x-y", 1},
      {tokFloat, "1.5", 1},
      {tokIdent, "a", 1},
      {tokIdent, "b", 2},
      {tokEnd, "", 2}}},
    {C,
     "k = \"v\"",
     {{tokIdent, "k", 1}, {tokAssign, "=", 1}, {tokString, "\"v\"", 1}, {tokEnd, "", 1}}},
};

// Each text is complete in its buffer here, so a row failing in this test points at the token
// rules and not at the rescanning.
TEST(TokenScan, CaseTable) {
    for (const ScanCase &c : kScanCases) {
        SCOPED_TRACE(::testing::Message() << "mode " << c.mode << " text \"" << c.text << "\"");
        EXPECT_EQ(ScanWhole(c.mode, c.text), c.tokens);
    }
}

// The same texts arriving one byte at a time: every token that reaches the
// end of the buffer must be scanned again, in the new buffer, without
// counting its lines twice.
TEST(TokenScan, OneByteAtATime) {
    for (const ScanCase &c : kScanCases) {
        // Names that start with '.' in node paths, and a character that
        // starts no token, are taken as far as they are buffered.
        if (c.whole_buffer_only) continue;
        SCOPED_TRACE(::testing::Message() << "mode " << c.mode << " text \"" << c.text << "\"");
        // A new feeder for each row, since one hands out its text only once. The expected lines
        // are the same as for the whole buffer, which catches a rescan that counts a line end
        // again.
        ByteFeeder feeder(c.text);
        EXPECT_EQ(ScanAll(c.mode, feeder.txt()), c.tokens);
    }
}

// Hands out the text in chunks of random size, each in a fresh buffer of
// exactly the kept bytes and the chunk, so that reading past it shows under
// the sanitizer.
class ChunkFeeder {
public:
    ChunkFeeder(std::string text, uint32_t seed) : text_(std::move(text)), rng_(seed) {
        // The text starts as a null, empty string, so the scanner has to read before it looks at
        // any byte.
        txt_.str = MakeString(nullptr, 0);
        txt_.path = MakeString("chunks", 6);
        txt_.read = Read;
        txt_.data = this;
    }
    TokenText *txt() { return &txt_; }

private:
    static RC Read(void *data, TokenText *self, size_t keep) {
        ChunkFeeder *f = static_cast<ChunkFeeder *>(data);
        // Takes 1 to 5 bytes, capped by what is left: with 3 left, a draw of 5 gives 3. When
        // nothing is left the chunk is 0, and a text that did not grow marks the end.
        size_t chunk = std::min<size_t>(1 + f->rng_() % 5, f->text_.size() - f->next_);
        auto buffer = std::make_unique<char[]>(keep + chunk);
        // On the first call the old address is null, and memcpy must not be given a null pointer
        // even for zero bytes.
        if (keep != 0) std::memcpy(buffer.get(), self->str.addr + self->str.size - keep, keep);
        if (chunk != 0) std::memcpy(buffer.get() + keep, f->text_.data() + f->next_, chunk);
        f->next_ += chunk;
        // The address must be taken before the buffer is moved into the list, as the move leaves
        // the pointer null.
        self->str = MakeString(buffer.get(), keep + chunk);
        // Earlier buffers stay alive until the feeder is destroyed, so text that still points into
        // one of them remains readable.
        f->buffers_.push_back(std::move(buffer));
        return 0;
    }

    std::string text_;
    std::mt19937 rng_;
    size_t next_ = 0;
    TokenText txt_{};
    std::vector<std::unique_ptr<char[]>> buffers_;
};

// Random texts rich in the characters that decide kinds: however the text
// is cut into buffers, the tokens are those of the whole text. The '.' of the
// configuration's names and lead bytes above 0x7f are taken only as far as
// they are buffered, so those modes leave them out.
TEST(TokenScan, RandomTextsScanAlikeInAnyChunks) {
    const std::string common = "0123456789abexXE_ \t\r\n'\"\\/*#!:&=|<>[]-+`\x01";
    // A fixed seed, with plain remainders instead of library distributions, gives the same texts
    // on every run and platform, so a failing round can be repeated.
    std::mt19937 rng(2026);
    for (int round = 0; round < 3000; ++round) {
        // The remainder 0, 1 or 2 is itself the mode value, so the modes take turns; this relies
        // on TokenMode being numbered from 0 without gaps.
        TokenMode mode = TokenMode(round % 3);
        std::string alphabet = mode == TokenModeConfig ? common : common + ".";
        // Lengths run from 0 to 39, so the empty text is covered too.
        std::string text(rng() % 40, ' ');
        for (char &c : text) c = alphabet[rng() % alphabet.size()];
        SCOPED_TRACE(::testing::Message() << "mode " << mode << " text \"" << text << "\"");
        std::vector<Tok> whole = ScanWhole(mode, text);
        ChunkFeeder feeder(text, uint32_t(round));
        // ASSERT stops at the first differing text; EXPECT would go on and could report thousands
        // of rounds.
        ASSERT_EQ(ScanAll(mode, feeder.txt()), whole);
    }
}

// Every token of random texts through every converter, into buffers of
// exactly the size given: nothing may be written or read outside them.
TEST(TokenConvert, RandomTokensStayInTheirBuffers) {
    // The backslash stands three times among the 32 characters to make escapes frequent. The bytes
    // above 0x7f form both complete and broken UTF-8 sequences when drawn at random.
    const std::string alphabet = "0123456789.xXeE_a'\"\\\\\\0ntuU \xc3\xa9\x80-";
    std::mt19937 rng(7);
    for (int round = 0; round < 2000; ++round) {
        std::string text(rng() % 30, ' ');
        for (char &c : text) c = alphabet[rng() % alphabet.size()];
        // A heap block of exactly the text's size lets a sanitizer see a read one byte too far,
        // which the terminating NUL of a std::string would hide.
        auto storage = std::make_unique<char[]>(text.size());
        std::memcpy(storage.get(), text.data(), text.size());
        TokenText txt{MakeString(storage.get(), text.size()), MakeString("r", 1), nullptr, nullptr};
        TokenSource src{&txt, txt.str, 1};
        // A text has at most 29 bytes and a token other than tokEnd takes at least one, so a
        // scanner that advances needs no more than 30 calls.
        for (int guard = 0; guard < 100; ++guard) {
            Token tok;
            TokenScan(TokenMode(round % 3), &src, &tok);
            std::string seen(tok.str.addr, tok.str.size);
            SCOPED_TRACE(::testing::Message() << "token \"" << seen << "\" kind " << tok.id);
            // Sizes from 0 to 33 against texts of at most 29 bytes give both buffers that are too
            // small and buffers with room to spare.
            size_t dsize = rng() % 34;
            auto dst = std::make_unique<char[]>(dsize);
            size_t size = 0;
            if (TokenToText(&tok, dst.get(), dsize, &size) == 0) {
                // A reported size must stay below the buffer size for escaped text as well, though
                // that gets no NUL. The max lets a buffer of size 0 pass only with size 0.
                EXPECT_LT(size, std::max<size_t>(dsize, 1));
            }
            size_t count = rng() % 34;
            auto wide = std::make_unique<uint32_t[]>(count);
            size_t n = 0;
            if (TokenToUtf32(&tok, wide.get(), count, &n) == 0) {
                // Here the count may equal the buffer size, because no terminator is written after
                // the characters.
                EXPECT_LE(n, count);
            }
            int32_t i32;
            uint64_t u64;
            double f64;
            uint32_t version;
            // The results are ignored on purpose: most tokens are of the wrong kind, and these
            // calls only have to stay within the token's bytes.
            TokenToI32(&tok, &i32);
            TokenToU64(&tok, &u64);
            TokenToF64(&tok, &f64);
            TokenToVersion(&tok, &version);
            if (tok.id == tokEnd) break;
        }
    }
}

TEST(TokenScan, TokenRecordFields) {
    std::string text = "  \xc3\xa9 'x\xc3\xa9'";
    TokenText txt{MakeString(text.data(), text.size()), MakeString("f", 1), nullptr, nullptr};
    TokenSource src{&txt, txt.str, 7};
    Token tok;
    // A non-null value beforehand makes the later check prove that the scan itself cleared the
    // field.
    tok.sym = reinterpret_cast<Symbol *>(&tok);
    ASSERT_EQ(TokenScan(S, &src, &tok), &tok);
    EXPECT_EQ(tok.txt, &txt);
    EXPECT_EQ(tok.sym, nullptr);
    EXPECT_EQ(tok.id, uint32_t{tokUnrecognized});
    EXPECT_EQ(tok.str.addr, text.data() + 2);
    EXPECT_EQ(tok.str.size, 2u);
    // For an unrecognized character the length counts characters: two bytes, one character.
    EXPECT_EQ(tok.str.len, 1u);
    EXPECT_EQ(tok.lineno, 7u);
    ASSERT_EQ(TokenScan(S, &src, &tok), &tok);
    EXPECT_EQ(tok.id, uint32_t{tokString});
    EXPECT_EQ(tok.str.size, 5u);
    EXPECT_EQ(tok.str.len, 5u);  // bytes, not characters
    EXPECT_EQ(src.str.size, 0u);
    EXPECT_EQ(TokenScan(S, nullptr, &tok), nullptr);
    EXPECT_EQ(TokenScan(S, &src, nullptr), nullptr);
}

// A buffer "abc de" whose callback then supplies the rest of "def".
struct SplitText {
    std::string first;
    std::string rest;
    std::string buffer;
    std::vector<size_t> keeps;
    // A nonzero value makes Read fail with it and leave the text untouched.
    RC result = 0;
    TokenText txt{};

    static RC Read(void *data, TokenText *self, size_t keep) {
        SplitText *s = static_cast<SplitText *>(data);
        s->keeps.push_back(keep);
        if (s->result != 0) return s->result;
        // The kept bytes go into a temporary string first. From the second call on they lie in
        // buffer itself, so building the new text in place would overwrite them while they are
        // read.
        s->buffer = std::string(self->str.addr + self->str.size - keep, keep) + s->rest;
        // Clearing the rest makes later calls return only the kept bytes, which means the end of
        // the text.
        s->rest.clear();
        self->str = MakeString(s->buffer.data(), s->buffer.size());
        return 0;
    }
    // The TokenText points at this object and at its member first, so the object has to stay where
    // it was constructed.
    SplitText(std::string a, std::string b) : first(std::move(a)), rest(std::move(b)) {
        txt = TokenText{MakeString(first.data(), first.size()), MakeString("s", 1), Read, this};
    }
};

TEST(TokenScan, RescanKeepsTheTokenBytes) {
    SplitText split("abc de", "f g");
    TokenSource src{&split.txt, split.txt.str, 1};
    Token tok;
    TokenScan(S, &src, &tok);
    EXPECT_EQ(std::string(tok.str.addr, tok.str.size), "abc");
    TokenScan(S, &src, &tok);
    EXPECT_EQ(std::string(tok.str.addr, tok.str.size), "def");
    // "de" reaches the end of the buffer, so its two bytes are kept and "f g" is added. The new
    // buffer is "def g", and the rescanned token starts at its front.
    EXPECT_EQ(tok.str.addr, split.buffer.data());
    // A single read up to this point: "abc" is followed by a buffered blank and therefore needs no
    // further text.
    EXPECT_EQ(split.keeps, std::vector<size_t>{2});
    TokenScan(S, &src, &tok);
    EXPECT_EQ(std::string(tok.str.addr, tok.str.size), "g");
    TokenScan(S, &src, &tok);
    EXPECT_EQ(tok.id, uint32_t{tokEnd});
}

TEST(TokenScan, NothingMoreReturnsThePartScanned) {
    // A read that succeeds without adding text and one that fails must look alike to the caller:
    // first the "de" scanned so far, then an empty tokEnd.
    for (RC result : {RC{0}, RC(rcFS, rcFile, rcReading, rcFile, rcCorrupt)}) {
        SplitText split("abc de", "");
        split.result = result;
        TokenSource src{&split.txt, split.txt.str, 1};
        Token tok;
        TokenScan(S, &src, &tok);
        TokenScan(S, &src, &tok);
        EXPECT_EQ(tok.id, uint32_t{tokIdent});
        EXPECT_EQ(std::string(tok.str.addr, tok.str.size), "de");
        EXPECT_EQ(src.str.size, 0u);
        TokenScan(S, &src, &tok);
        EXPECT_EQ(tok.id, uint32_t{tokEnd});
        EXPECT_EQ(tok.str.size, 0u);
    }
}

TEST(TokenSource, ReturnAndConsume) {
    std::string text = "ab\ncd ef";
    TokenText txt{MakeString(text.data(), text.size()), MakeString("r", 1), nullptr, nullptr};
    TokenSource src{&txt, txt.str, 1};
    Token ab, cd, again;
    TokenScan(S, &src, &ab);
    TokenScan(S, &src, &cd);
    EXPECT_EQ(src.lineno, 2u);
    // "ab" ends at offset 2 while the unread text begins at offset 5.
    TokenSourceReturn(&src, &ab);  // not adjacent: ignored
    EXPECT_EQ(src.str.addr, text.data() + 5);
    // "cd" does end at offset 5, so the source moves back to offset 3 with the 5 bytes of "cd ef"
    // unread. The line stays 2, which is right because the line end before "cd" has already been
    // passed.
    TokenSourceReturn(&src, &cd);
    EXPECT_EQ(src.str.addr, text.data() + 3);
    EXPECT_EQ(src.str.size, 5u);
    EXPECT_EQ(src.lineno, 2u);
    TokenScan(S, &src, &again);
    EXPECT_EQ(std::string(again.str.addr, again.str.size), "cd");
    EXPECT_EQ(again.lineno, 2u);
    TokenSourceConsume(&src);
    EXPECT_EQ(src.str.size, 0u);
    EXPECT_EQ(src.str.len, 0u);
    TokenScan(S, &src, &again);
    EXPECT_EQ(again.id, uint32_t{tokEnd});
}

// ---- Converters ----------------------------------------------------------------

Token Scanned(TokenMode mode, const std::string &text, std::string *storage) {
    *storage = text;
    // The token returned points into the caller's storage, which must stay unchanged for as long
    // as the token is used.
    TokenText txt{MakeString(storage->data(), storage->size()), MakeString("c", 1), nullptr,
                  nullptr};
    TokenSource src{&txt, txt.str, 1};
    Token tok;
    TokenScan(mode, &src, &tok);
    // If text were left over, the converter would be tested on the first part of the case only.
    EXPECT_EQ(src.str.size, 0u) << text << " is more than one token";
    // The TokenText is local to this function, so the pointer would dangle after the return.
    tok.txt = nullptr;
    return tok;
}

// Expected when the token's kind fits but its value is too large; kIncorrect is expected when the
// kind itself cannot be converted.
const RC kExcessive = RC(rcWEX, rcToken, rcConverting, rcRange, rcExcessive);
const RC kIncorrect = RC(rcWEX, rcToken, rcConverting, rcType, rcIncorrect);

template <typename T>
struct ConvertCase {
    const char *text;
    RC rc;
    // Also checked after a failure, where the tables expect the converter to have stored 0.
    T value;
};

// T is deduced from both the table and the converter, so a table of the wrong value type does not
// compile.
template <typename T, size_t N>
void CheckConversions(const ConvertCase<T> (&cases)[N], RC (*convert)(const Token *, T *)) {
    for (const ConvertCase<T> &c : cases) {
        SCOPED_TRACE(c.text);
        std::string storage;
        Token tok = Scanned(S, c.text, &storage);
        // No table expects 9, so a converter that leaves the value unwritten is noticed on success
        // and on failure.
        T v = 9;
        EXPECT_RC(c.rc, convert(&tok, &v));
        EXPECT_EQ(v, c.value);
    }
}

TEST(TokenConvert, Integers) {
    const ConvertCase<int32_t> i32[] = {
        {"2147483647", 0, 2147483647}, {"2147483648", kExcessive, 0}, {"2147483649", kExcessive, 0},
        {"0x7fffffff", 0, 0x7fffffff}, {"0x80000000", kExcessive, 0}, {"1.5", kIncorrect, 0},
    };
    // 037777777777 is 2 bits and ten times 3 bits, all ones, hence the largest 32-bit value;
    // 040000000000 is one more. A leading 0 means octal only if the digits allow it: 017 gives 15,
    // but 019 is decimal 19.
    const ConvertCase<uint32_t> u32[] = {
        {"4294967295", 0, 4294967295u},
        {"4294967296", kExcessive, 0},
        {"4294967297", kExcessive, 0},
        {"037777777777", 0, 4294967295u},
        {"040000000000", kExcessive, 0},
        {"017", 0, 15},
        {"019", 0, 19},
        {"0", 0, 0},
        {"0x1F", 0, 31},
    };
    // Reduced to 64 bits, 100000000000000000000 would be 7766279631452241920, which fits an
    // int64_t. A range check made only after the digits were summed would miss it.
    const ConvertCase<int64_t> i64[] = {
        {"9223372036854775807", 0, INT64_MAX},
        {"9223372036854775808", kExcessive, 0},
        {"100000000000000000000", kExcessive, 0},
        {"x", kIncorrect, 0},
    };
    // Beyond 64 bits must not wrap around to a small value.
    const ConvertCase<uint64_t> u64[] = {
        {"18446744073709551615", 0, UINT64_MAX},    {"18446744073709551616", kExcessive, 0},
        {"18446744073709551617", kExcessive, 0},    {"0xFFFFFFFFFFFFFFFF", 0, UINT64_MAX},
        {"0x10000000000000001", kExcessive, 0},     {"01777777777777777777777", 0, UINT64_MAX},
        {"02000000000000000000001", kExcessive, 0}, {"3prime", kIncorrect, 0},
    };
    CheckConversions(i32, TokenToI32);
    CheckConversions(u32, TokenToU32);
    CheckConversions(i64, TokenToI64);
    CheckConversions(u64, TokenToU64);
}

TEST(TokenConvert, Floats) {
    // "0" scans as an octal token yet must convert, while "07" is refused. The expected values are
    // exact in binary, so comparing for equality is sound.
    const ConvertCase<double> cases[] = {
        {"1.5e3", 0, 1500.0},  {"1.25", 0, 1.25},       {".5", 0, 0.5},
        {"1.", 0, 1.0},        {"019", 0, 19.0},        {"0", 0, 0.0},
        {"07", kIncorrect, 0}, {"0x10", kIncorrect, 0}, {"a", kIncorrect, 0},
    };
    CheckConversions(cases, TokenToF64);
    std::string storage;
    // "1." and 253 digits make 255 bytes, the longest text accepted; one more digit is excessive.
    Token tok = Scanned(S, "1." + std::string(253, '5'), &storage);
    double v;
    EXPECT_RC(0u, TokenToF64(&tok, &v));
    tok = Scanned(S, "1." + std::string(254, '5'), &storage);
    EXPECT_RC(RC(rcWEX, rcToken, rcConverting, rcToken, rcExcessive), TokenToF64(&tok, &v));
    // A text the platform does not take whole.
    storage = "1.5x";
    // Built by hand, because the scanner would end the number before the x and never produce this
    // token.
    tok = Token{nullptr, nullptr, MakeString(storage.data(), 4), tokFloat, 1};
    EXPECT_RC(RC(rcWEX, rcToken, rcConverting, rcToken, rcInvalid), TokenToF64(&tok, &v));
}

TEST(TokenConvert, Versions) {
    // "1.2.3" packs to 1 << 24 | 2 << 16 | 3, which is 0x01020003. Parts are read as decimal even
    // in an octal token, so "010" is major 10, or 0x0a. The largest parts are 255, 255 and 65535.
    const ConvertCase<uint32_t> cases[] = {
        {"1", 0, 0x01000000},
        {"010", 0, 0x0a000000},
        {"1.2", 0, 0x01020000},
        {"1.2.3", 0, 0x01020003},
        {"255.255.65535", 0, 0xffffffff},
        {"256", kExcessive, 0},
        {"1.256", kExcessive, 0},
        {"1.2.65536", kExcessive, 0},
        {"99999999999999999999", kExcessive, 0},
        {".5", kIncorrect, 0},
        {"1.", kIncorrect, 0},
        {".5.3", kIncorrect, 0},
        {"0x1", kIncorrect, 0},
        {"v1", kIncorrect, 0},
    };
    CheckConversions(cases, TokenToVersion);
}

struct TextCase {
    const char *text;
    size_t dsize;
    RC rc;
    std::string want;  // the bytes written, NUL included where one is written
};

const RC kShort = RC(rcWEX, rcToken, rcConverting, rcBuffer, rcInsufficient);

// A hex escape needs two digits: \x41 gives A, while \X4g and \x4 just lose the backslash, as \q
// does. A lone backslash at the end of open text is dropped. Expected texts with a NUL inside are
// built with an explicit length, since a C string would stop there.
const TextCase kTextCases[] = {
    // Plain quoted text: no quotes, NUL-terminated; text and NUL must be
    // shorter than the buffer.
    {"'abc'", 5, 0, std::string("abc\0", 4)},
    {"'abc'", 4, kShort, ""},
    {"'ab", 8, 0, std::string("ab\0", 3)},
    {"''", 2, 0, std::string("\0", 1)},
    // Escapes are resolved and no NUL is written.
    {"'it\\'s'", 8, 0, "it's"},
    {"\"a\\0b\\x41\\X4g\\n\\t\\q\\\\\"", 32, 0, std::string("a\0bAX4g\n\tq\\", 11)},
    {"'\\a\\b\\f\\r\\v'", 8, 0, "\a\b\f\r\v"},
    {"'\\x4'", 8, 0, "x4"},
    {"'ab\\", 8, 0, "ab"},
    {"'a\\nb'", 4, 0, "a\nb"},
    {"'a\\nb'", 3, kShort, ""},
    // Other kinds: the text unchanged.
    {"abc", 5, 0, std::string("abc\0", 4)},
    {"abc", 4, kShort, ""},
    {"0x1F", 8, 0, std::string("0x1F\0", 5)},
};

TEST(TokenConvert, Text) {
    for (const TextCase &c : kTextCases) {
        SCOPED_TRACE(::testing::Message() << c.text << " into " << c.dsize);
        std::string storage;
        Token tok = Scanned(S, c.text, &storage);
        // Larger than any size in the table, so the byte after the expected text can be inspected.
        char dst[64];
        std::memset(dst, '~', sizeof dst);
        size_t size = 99;
        EXPECT_RC(c.rc, TokenToText(&tok, dst, c.dsize, &size));
        if (c.rc == 0) {
            EXPECT_EQ(std::string(dst, c.want.size()), c.want);
            // The byte after the expected text must still hold the fill, so neither extra text nor
            // an unexpected NUL was written.
            EXPECT_EQ(dst[c.want.size()], '~');
            size_t bytes = c.want.size();
            // The size reported leaves out the NUL: "abc" writes 4 bytes and reports 3. Escaped
            // kinds write no NUL, so their count stands as it is.
            if (tok.id != tokEscString && tok.id != tokOpenEscString) --bytes;
            EXPECT_EQ(size, bytes);
        }
    }
    Token end{nullptr, nullptr, MakeString("", 0), tokEnd, 1};
    char dst[4] = {'~', '~', '~', '~'};
    size_t size = 5;
    EXPECT_RC(0u, TokenToText(&end, dst, sizeof dst, &size));
    EXPECT_EQ(size, 0u);
    // The end token succeeds with size 0 and writes nothing at all, not even a NUL.
    EXPECT_EQ(dst[0], '~');
}

TEST(TokenConvert, Utf32) {
    struct {
        const char *text;
        size_t count;
        RC rc;
        std::vector<uint32_t> want;
    } cases[] = {
        {"'h\xc3\xa9'", 4, 0, {'h', 0xe9}},
        {"'\\u20AC\\x41\\q\\U00e9\\u12'", 8, 0, {0x20ac, 0x41, 'q', 0xe9, 'u', '1', '2'}},
        {"\"\\\xc3\xa9\"", 4, 0, {0xe9}},
        {"'abc'", 3, 0, {'a', 'b', 'c'}},
        {"'abc'", 2, RC(rcWEX, rcToken, rcConverting, rcBuffer, rcInsufficient), {}},
        {"ident", 8, 0, {'i', 'd', 'e', 'n', 't'}},
        {"'a\x80'", 8, RC(rcWEX, rcToken, rcConverting, rcString, rcCorrupt), {}},
        {"'a\xe2\x82'", 8, RC(rcWEX, rcToken, rcConverting, rcString, rcInsufficient), {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        std::string storage;
        Token tok = Scanned(S, c.text, &storage);
        // As large as the biggest count in the table, so no case is told of more room than there
        // is.
        uint32_t dst[8];
        size_t n = 99;
        EXPECT_RC(c.rc, TokenToUtf32(&tok, dst, c.count, &n));
        if (c.rc == 0) {
            EXPECT_EQ(std::vector<uint32_t>(dst, dst + n), c.want);
        }
    }
}

}  // namespace
