/*
 * Formats text printf-style into a caller's buffer. Engine::Run copies literal runs and gives each
 * conversion to Conversion, which collects its text, takes '*' values and a callback from the
 * arguments, and hands over to Convert or CallbackConversion for the value. Both write through one
 * Out, which holds the buffer and the count. The arguments come from a single va_list, so each
 * must be read in order even when its value ends up unused. While formatting goes on, the count
 * stays below dsize and a NUL has room; a full buffer ends the run without one. FormatTextStd
 * stands apart and wraps vsnprintf alone.
 */
#include "runtime/format.h"

#include <cstdio>
#include <cstring>

#include "runtime/memory.h"
#include "runtime/rc.h"
#include "runtime/symbol.h"
#include "runtime/text.h"

namespace {

constexpr size_t kSpecSize = 128;          // '%' and up to 127 more characters
constexpr size_t kSmallScratch = 128;      // %R and %V texts
constexpr size_t kStringLimit = 3999;      // bytes of a %S text
constexpr size_t kSymbolScratch = 1024;    // %N text
constexpr size_t kCallbackScratch = 8192;  // text of a callback conversion
constexpr size_t kCutScratch = 512;        // a platform piece that is cut
// 513 levels: 512 of them at two bytes each fill the 1024 bytes, and one more covers a last name
// that has no ':' behind it.
constexpr size_t kMaxSymbolDepth = kSymbolScratch / 2 + 1;

const char kFmtError[] = "<FMT-ERROR>\n";
const char kFmtOverflow[] = "<FMT-OVERFLOW>\n";
const char kNullText[] = "(null)";

// The caller's buffer and the count written into it. Each append reports
// whether formatting may go on: once the count reaches dsize the text is cut.
struct Out {
    char *dst;
    size_t dsize;
    size_t count;

    // A piece that fills the space exactly counts as cut too. With dsize 3 and "abc", n is not
    // below the space of 3, so three bytes are copied, count becomes 3 and the result is false. A
    // true result therefore leaves at least one byte for Terminate.
    bool Put(const char *text, size_t n) {
        size_t space = dsize - count;
        if (n < space) {
            if (n > 0) std::memcpy(dst + count, text, n);
            count += n;
            return true;
        }
        std::memcpy(dst + count, text, space);
        count = dsize;
        return false;
    }
    // Keeps the same contract as Put. The fill is clipped to the space left before memset, so a
    // huge width costs no more than the buffer.
    bool Fill(char c, size_t n) {
        size_t space = dsize - count;
        if (n < space) {
            std::memset(dst + count, c, n);
            count += n;
            return true;
        }
        std::memset(dst + count, c, space);
        count = dsize;
        return false;
    }
    // After a cut, count equals dsize, and the test keeps the NUL from landing one byte behind the
    // buffer.
    void Terminate() {
        if (count < dsize) dst[count] = '\0';
    }
};

bool IsSpecChar(char c) {
    switch (c) {
    case '#':
    case '+':
    case '-':
    case '.':
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9':
    case 'L':
    case 'h':
    case 'j':
    case 'l':
    case 't':
    case 'z':
        return true;
    default:
        return false;
    }
}

bool IsLengthModifier(char c) {
    return c == 'L' || c == 'h' || c == 'j' || c == 'l' || c == 't' || c == 'z';
}

// The bytes of a String as "%.*s" of its size and address would print them:
// at most kStringLimit, ending at a NUL among them.
size_t StringTextLength(const String &s, const char **text) {
    // The limit applies before the search for a NUL: size 5000 without one gives 3999, and
    // "ab\0cd" with size 5 gives 2.
    size_t n = s.size < kStringLimit ? s.size : kStringLimit;
    // Size is tested before the address, so a null address with size 0 prints nothing, while one
    // with size 4 prints "(null)".
    if (n == 0) {
        *text = "";
        return 0;
    }
    if (s.addr == nullptr) {
        *text = kNullText;
        return sizeof kNullText - 1;
    }
    *text = s.addr;
    const void *nul = std::memchr(s.addr, '\0', n);
    return nul != nullptr ? static_cast<size_t>(static_cast<const char *>(nul) - s.addr) : n;
}

// "a:b:x" for a symbol x in namespace b in namespace a, outermost first.
size_t SymbolPathText(const Symbol *sym, char *dst, size_t dsize) {
    // The local Out clips the path at dsize. No NUL is written, so the caller must go by the
    // returned length.
    Out out{dst, dsize, 0};
    if (sym == nullptr) {
        out.Put(kNullText, sizeof kNullText - 1);
        return out.count;
    }
    // Every level adds at least a name byte and a ':', so no more levels than
    // these can show in the text.
    const Symbol *chain[kMaxSymbolDepth];
    size_t depth = 0;
    // The dad links lead outward, the reverse of print order. For x in b in a the chain holds x,
    // b, a, and the loop below walks it backwards to give "a:", "b:" and "x".
    for (const Symbol *s = sym; s != nullptr && depth < kMaxSymbolDepth; s = s->dad)
        chain[depth++] = s;
    for (size_t i = depth; i-- > 0;) {
        const char *text;
        size_t len = StringTextLength(chain[i]->name, &text);
        if (!out.Put(text, len)) break;
        // Index 0 is the symbol itself, which takes no ':' after its name.
        if (i > 0 && !out.Put(":", 1)) break;
    }
    return out.count;
}

// Width, precision and justification of a conversion printed as a string.
struct StringSpec {
    bool left = false;
    size_t width = 0;
    // Tells a precision of 0, which prints none of the text, from no precision, which prints all
    // of it.
    bool has_prec = false;
    size_t prec = 0;
};

// Ceiling for width and precision, 1073741824. A value held at or below it can take another digit
// without wrapping a 64-bit size_t, however many digits the conversion text has.
constexpr size_t kFieldCap = 1u << 30;

size_t Grow(size_t v, char digit) {
    v = v * 10 + static_cast<size_t>(digit - '0');
    return v < kFieldCap ? v : kFieldCap;
}

// Reads the collected text from behind the '%'. '#', '+' and length modifiers match no branch and
// so have no effect on a string. In "%-16l" the '-' sets left and the digits take width from 0 to
// 1 to 16.
StringSpec ParseStringSpec(const char *spec, size_t len, int width_arg, int prec_arg) {
    StringSpec s;
    bool in_prec = false;
    for (size_t i = 1; i < len; ++i) {
        char c = spec[i];
        if (c == '-') {
            s.left = true;
        } else if (c == '.') {
            in_prec = true;
            s.has_prec = true;
            // A '.' with no digits after it leaves precision 0, so "%.s" prints an empty field.
            s.prec = 0;
        } else if (c == '*') {
            if (in_prec) {
                // A negative precision argument counts as none: "%.*s" with -1 and "abc" prints
                // all three bytes.
                s.has_prec = prec_arg >= 0;
                s.prec = prec_arg >= 0 ? static_cast<size_t>(prec_arg) : 0;
            } else if (width_arg < 0) {
                s.left = true;
                // Widened before the negation because -INT_MIN does not fit an int. An argument of
                // -4 gives left justification and width 4.
                s.width = static_cast<size_t>(-static_cast<int64_t>(width_arg));
            } else {
                s.width = static_cast<size_t>(width_arg);
            }
        } else if (c >= '0' && c <= '9') {
            if (in_prec)
                s.prec = Grow(s.prec, c);
            else if (c != '0' || s.width != 0)  // a leading '0' is the zero flag
                s.width = Grow(s.width, c);
        }
    }
    // A width from '*' does not pass through Grow and can reach 2147483648, so the ceiling is
    // applied here as well.
    if (s.width > kFieldCap) s.width = kFieldCap;
    return s;
}

// Precision cuts the text first and the padding is worked out from what remains: width 5,
// precision 3 and "abcdef" give two blanks and "abc". Padding is blanks even when the conversion
// has a '0' flag.
bool PutString(Out &out, const StringSpec &s, const char *text, size_t len) {
    if (s.has_prec && s.prec < len) len = s.prec;
    size_t pad = s.width > len ? s.width - len : 0;
    if (!s.left && pad > 0 && !out.Fill(' ', pad)) return false;
    if (!out.Put(text, len)) return false;
    if (s.left && pad > 0 && !out.Fill(' ', pad)) return false;
    return true;
}

// A decimal without flags or width, as the platform prints it; the commonest
// conversion does not need the platform's whole machinery.
bool PutDecimal(Out &out, uint64_t magnitude, bool negative) {
    // The longest result has 20 characters: UINT64_MAX with its 20 digits, or a '-' and the 19
    // digits of 2^63.
    char digits[24];
    char *end = digits + sizeof digits, *p = end;
    // Digits come out lowest first, so they are stored from the end backwards. The test stands at
    // the bottom so that 0 still yields one digit.
    do {
        *--p = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (negative) *--p = '-';
    return out.Put(p, static_cast<size_t>(end - p));
}

// One conversion through the platform formatter into the space left. glibc
// keeps the last byte for its NUL, so a piece that does not fit is formatted
// again whole to hand over exactly the characters that fit.
template <typename... T>
bool PutPlatform(Out &out, const char *pspec, T... values) {
    size_t space = out.dsize - out.count;
    // The return value is the length the whole piece needs, not what was stored, which is how a
    // cut shows up below.
    int n = std::snprintf(out.dst + out.count, space, pspec, values...);
    if (n < 0) {
        // A failed conversion adds nothing to the count. The NUL is put back because the call may
        // have written over the old one.
        out.Terminate();
        return true;
    }
    size_t len = static_cast<size_t>(n);
    if (len < space) {
        out.count += len;
        return true;
    }
    char cut[kCutScratch];
    // "%5d" of 42 with 4 bytes left needs 5, so it is printed whole into cut as "   42", and "
    // 4" is copied out.
    if (len < sizeof cut) {
        std::snprintf(cut, sizeof cut, pspec, values...);
        std::memcpy(out.dst + out.count, cut, space);
    } else if (char *whole = static_cast<char *>(MemAlloc(len + 1)); whole != nullptr) {
        // Only a piece wider than the scratch that is also cut comes here.
        std::snprintf(whole, len + 1, pspec, values...);
        std::memcpy(out.dst + out.count, whole, space);
        MemFree(whole);
    }
    out.count = out.dsize;
    return false;
}

// The platform call needs exactly as many int arguments as the text has '*'. Conversion accepts
// one for the width and one for the precision, in that order, so stars is 0, 1 or 2.
template <typename T>
bool PutPlatformStars(Out &out, const char *pspec, int stars, int first, int second, T value) {
    switch (stars) {
    case 0:
        return PutPlatform(out, pspec, value);
    case 1:
        return PutPlatform(out, pspec, first, value);
    default:
        return PutPlatform(out, pspec, first, second, value);
    }
}

// State of one formatting run. The fields of a conversion are reset by Conversion and then shared
// by the methods it calls, so conversions are handled strictly one after another.
class Engine {
public:
    // Works on a copy of the arguments, so the caller's va_list is not advanced by the run. The
    // destructor ends the copy, which is why an Engine must not be copied itself.
    Engine(char *dst, size_t dsize, va_list args) : out_{dst, dsize, 0} { va_copy(ap_, args); }
    ~Engine() { va_end(ap_); }
    Engine(const Engine &) = delete;
    Engine &operator=(const Engine &) = delete;

    size_t Run(const char *format);

private:
    enum class Step { kGoOn, kStop };

    Step Conversion(const char *&p);
    Step Convert(char conv);
    // Kept out of line so that its kCallbackScratch bytes of stack are taken only when a callback
    // conversion runs.
    __attribute__((noinline)) Step CallbackConversion(char conv);
    Step Error(char offending);
    Step Overflow();
    void BuildPlatformSpec(const char *modifier, char conv);
    // No flags, width or precision: only length modifiers.
    bool PlainSpec() const {
        // Starts behind the '%'. "%ld" qualifies, while "%5d", "%+d" and "%.*d" do not and take
        // the platform's way.
        for (size_t i = 1; i < plain_len_; ++i)
            if (!IsLengthModifier(plain_[i])) return false;
        return true;
    }
    StringSpec StrSpec() const { return ParseStringSpec(plain_, plain_len_, width_, prec_); }
    // Turns an append result into a step. The NUL is renewed after every conversion that fits, so
    // the buffer holds a finished string before the next one begins.
    Step Done(bool go_on) {
        if (!go_on) return Step::kStop;
        out_.Terminate();
        return Step::kGoOn;
    }
    // The type of value must match modifier and conv, since the platform reads the argument by the
    // text built here.
    template <typename T>
    Step Platform(const char *modifier, char conv, T value) {
        BuildPlatformSpec(modifier, conv);
        return Done(
            PutPlatformStars(out_, pspec_, stars_, star_values_[0], star_values_[1], value));
    }
    Step AsString(const char *text, size_t len) {
        return Done(PutString(out_, StrSpec(), text, len));
    }

    Out out_;
    va_list ap_;

    // The conversion text as collected, with any callback text, and its plain part
    // (without the callback text) that the conversion itself is printed with.
    char spec_[kSpecSize + 1];
    size_t spec_len_ = 0;
    char plain_[kSpecSize + 1];
    size_t plain_len_ = 0;
    // Holds at most 127 plain characters, a two-character modifier, the conversion and a NUL.
    char pspec_[kSpecSize + 8];
    // Position and length of the callback text within spec_, both parentheses included. They mean
    // something only while has_paren_ is set.
    size_t paren_at_ = 0;
    size_t paren_len_ = 0;
    bool has_paren_ = false;
    FormatCallbackFn callback_ = nullptr;
    int stars_ = 0;
    int star_values_[2] = {0, 0};
    int width_ = 0;
    int prec_ = -1;
};

size_t Engine::Run(const char *format) {
    const char *p = format;
    while (*p != '\0') {
        if (*p != '%') {
            // Scans from p + 1 because *p is already known to be neither NUL nor '%', so a literal
            // run has at least one character.
            const char *q = p + 1;
            while (*q != '\0' && *q != '%') ++q;
            if (!out_.Put(p, static_cast<size_t>(q - p))) return out_.count;
            out_.Terminate();
            p = q;
            continue;
        }
        // Only two adjacent signs make a percent. In "%5%" the second one reaches Convert as an
        // unknown conversion.
        if (p[1] == '%') {
            if (!out_.Put("%", 1)) return out_.count;
            out_.Terminate();
            p += 2;
            continue;
        }
        if (Conversion(p) == Step::kStop) break;
    }
    return out_.count;
}

// Collects one conversion text from the '%' at p and prints its conversion; p moves past
// what was taken.
Engine::Step Engine::Conversion(const char *&p) {
    spec_len_ = 0;
    spec_[spec_len_++] = '%';
    has_paren_ = false;
    callback_ = nullptr;
    stars_ = 0;
    width_ = 0;
    prec_ = -1;
    // dot decides whether a '*' belongs to the width or the precision. only_flags holds until
    // something other than a flag is taken, and '(' is accepted only up to then.
    bool dot = false, width_star = false, prec_star = false, only_flags = true;
    ++p;
    for (;;) {
        char c = *p;
        if (IsSpecChar(c)) {
            spec_[spec_len_++] = c;
            ++p;
            if (c == '.') dot = true;
            if (c != '#' && c != '+' && c != '-' && c != '0') only_flags = false;
        } else if (c == '*') {
            bool &taken = dot ? prec_star : width_star;
            if (taken) {
                ++p;
                return Error(c);
            }
            taken = true;
            spec_[spec_len_++] = c;
            ++p;
            int v = va_arg(ap_, int);
            // Kept in order of appearance for the platform call, and once more by meaning in
            // width_ or prec_ for text printed as a string.
            star_values_[stars_++] = v;
            (dot ? prec_ : width_) = v;
            only_flags = false;
        } else if (c == '(' && only_flags && !has_paren_) {
            has_paren_ = true;
            only_flags = false;
            // For "%-(hex)16ld" paren_at_ is 2 and paren_len_ becomes 5, which leaves "%-16l" as
            // the plain text.
            paren_at_ = spec_len_;
            spec_[spec_len_++] = c;
            ++p;
            while (*p != ')') {
                if (*p == '\0') return Error('\0');
                if (spec_len_ == kSpecSize) return Overflow();
                spec_[spec_len_++] = *p++;
            }
            if (spec_len_ == kSpecSize) return Overflow();
            spec_[spec_len_++] = ')';
            ++p;
            paren_len_ = spec_len_ - paren_at_;
            // Read as soon as the ')' is taken. A '*' before the '(' would have cleared
            // only_flags, so the callback comes ahead of any star value.
            callback_ = va_arg(ap_, FormatCallbackFn);
        } else {
            ++p;
            // Steps back so that p never moves past the end of the format.
            if (c == '\0') --p;
            // The plain conversion text leaves out the callback text.
            plain_len_ = 0;
            for (size_t i = 0; i < spec_len_; ++i)
                if (!has_paren_ || i < paren_at_ || i >= paren_at_ + paren_len_)
                    plain_[plain_len_++] = spec_[i];
            return has_paren_ ? CallbackConversion(c) : Convert(c);
        }
        // Every append ends here or in a check of its own, so a conversion is reached with at most
        // 127 characters collected, and Error still has room for one more.
        if (spec_len_ == kSpecSize) return Overflow();
    }
}

// The platform conversion text: the plain conversion text without length modifiers, then the given
// modifier and the conversion.
void Engine::BuildPlatformSpec(const char *modifier, char conv) {
    // Modifiers are dropped wherever they stand: "%l5d" becomes "%5d", "%+jd" becomes "%+lld" and
    // "%.1Lf" becomes "%.1f", in step with the type Convert has read.
    size_t n = 0;
    for (size_t i = 0; i < plain_len_; ++i)
        if (!IsLengthModifier(plain_[i])) pspec_[n++] = plain_[i];
    while (*modifier != '\0') pspec_[n++] = *modifier++;
    pspec_[n++] = conv;
    pspec_[n] = '\0';
}

Engine::Step Engine::Convert(char conv) {
    // The character before the conversion picks the integer width.
    const char last = spec_len_ > 1 ? spec_[spec_len_ - 1] : '\0';
    const bool wide = last == 'l' || last == 'j';
    const bool size = last == 'z' || last == 't';
    switch (conv) {
    case 'd':
    case 'i': {
        int64_t v = wide   ? va_arg(ap_, int64_t)
                    : size ? static_cast<int64_t>(static_cast<ptrdiff_t>(va_arg(ap_, size_t)))
                           : va_arg(ap_, int);
        // A short arrives promoted to int, so it is narrowed here: 65537 becomes 1.
        if (!wide && !size && last == 'h') v = static_cast<short>(v);
        if (PlainSpec()) {
            // Negating as unsigned is defined for INT64_MIN too and gives 2^63, where -v would
            // overflow.
            uint64_t magnitude = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
            return Done(PutDecimal(out_, magnitude, v < 0));
        }
        if (wide) return Platform("ll", conv, static_cast<long long>(v));
        if (size) return Platform("z", conv, static_cast<size_t>(v));
        return Platform(last == 'h' ? "h" : "", conv, static_cast<int>(v));
    }
    case 'o':
    case 'u':
    case 'x':
    case 'X': {
        uint64_t v = wide   ? va_arg(ap_, uint64_t)
                     : size ? va_arg(ap_, size_t)
                            : va_arg(ap_, unsigned int);
        if (!wide && !size && last == 'h') v = static_cast<unsigned short>(v);
        if (conv == 'u' && PlainSpec()) return Done(PutDecimal(out_, v, false));
        if (wide) return Platform("ll", conv, static_cast<unsigned long long>(v));
        if (size) return Platform("z", conv, static_cast<size_t>(v));
        return Platform(last == 'h' ? "h" : "", conv, static_cast<unsigned int>(v));
    }
    case 'e':
    case 'f':
    case 'g':
    case 'E':
    case 'F':
    case 'G':
        return Platform("", conv, va_arg(ap_, double));
    case 'c': {
        int v = va_arg(ap_, int);
        // Written directly as one byte, so a character of 0 counts like any other: "a%cb" with 0
        // gives three characters.
        if (spec_len_ == 1) {
            char ch = static_cast<char>(v);
            return Done(out_.Put(&ch, 1));
        }
        return Platform("", conv, v);
    }
    case 's': {
        const char *s = va_arg(ap_, const char *);
        StringSpec ss = StrSpec();
        if (s == nullptr) {
            // Whatever the precision, a NULL prints whole.
            ss.has_prec = false;
            return Done(PutString(out_, ss, kNullText, sizeof kNullText - 1));
        }
        // strnlen looks at no more than precision bytes, so text with a large enough buffer but no
        // NUL can be printed with "%.*s".
        size_t len = ss.has_prec ? strnlen(s, ss.prec) : std::strlen(s);
        return Done(PutString(out_, ss, s, len));
    }
    case 'p':
        return Platform("", conv, va_arg(ap_, const void *));
    case 'n': {
        int *where = va_arg(ap_, int *);
        // Stores the count before this conversion; nothing is printed, and a null pointer is
        // skipped after its argument has been read.
        if (where != nullptr) *where = static_cast<int>(out_.count);
        out_.Terminate();
        return Step::kGoOn;
    }
    case 'R': {
        RC rc = va_arg(ap_, RC);
        char text[kSmallScratch];
        size_t len;
        // '#' chooses the long prose here and has no further effect, since the string form ignores
        // it. Both lengths are held within text before AsString reads it.
        bool hash = std::memchr(plain_, '#', plain_len_) != nullptr;
        if (hash) {
            size_t writ = 0;
            RCExplainLong(rc, text, sizeof text, &writ);
            len = writ < sizeof text ? writ : sizeof text;
        } else {
            len = RCFormatNames(rc, text, sizeof text);
            if (len >= sizeof text) len = sizeof text - 1;
        }
        return AsString(text, len);
    }
    case 'V': {
        uint32_t v = va_arg(ap_, uint32_t);
        char text[kSmallScratch];
        int n;
        // The fields are the top byte, the next byte and the low 16 bits. A low part forces the
        // middle one out even when it is 0: 0x01000005 gives "1.0.5", while 0x01020000 gives
        // "1.2".
        if ((v & 0xffff) != 0)
            n = std::snprintf(text, sizeof text, "%u.%u.%u", v >> 24, (v >> 16) & 0xff, v & 0xffff);
        else if ((v & 0xff0000) != 0)
            n = std::snprintf(text, sizeof text, "%u.%u", v >> 24, (v >> 16) & 0xff);
        else
            n = std::snprintf(text, sizeof text, "%u", v >> 24);
        return AsString(text, n > 0 ? static_cast<size_t>(n) : 0);
    }
    case 'S': {
        const String *s = va_arg(ap_, const String *);
        // Unlike a null %s, this goes through the precision as well, so "%.3S" of a null pointer
        // prints "(nu".
        if (s == nullptr) return AsString(kNullText, sizeof kNullText - 1);
        const char *text;
        size_t len = StringTextLength(*s, &text);
        return AsString(text, len);
    }
    case 'N': {
        const Symbol *sym = va_arg(ap_, const Symbol *);
        char text[kSymbolScratch];
        size_t len = SymbolPathText(sym, text, sizeof text);
        return AsString(text, len);
    }
    default:
        return Error(conv);
    }
}

Engine::Step Engine::CallbackConversion(char conv) {
    FormatValue value{};
    value.conversion = conv;
    const char last = spec_len_ > 1 ? spec_[spec_len_ - 1] : '\0';
    switch (conv) {
    case 'd':
    case 'i':
    case 'o':
    case 'x':
    case 'X':
        value.wide = last == 'l' || last == 'j';
        // An int is sign-extended into the 64-bit field, so the callback can read i whether or not
        // wide is set.
        value.i = value.wide ? va_arg(ap_, int64_t) : va_arg(ap_, int);
        break;
    case 'e':
    case 'f':
    case 'g':
    case 'E':
    case 'F':
    case 'G':
        value.f = va_arg(ap_, double);
        break;
    case 'p':
        value.p = va_arg(ap_, const void *);
        break;
    default:
        return Error(conv);
    }
    // Tested only after the value has been read, so the conversions that follow still find their
    // own arguments.
    if (callback_ == nullptr) return AsString(kNullText, sizeof kNullText - 1);
    char text[kCallbackScratch];
    text[0] = '\0';
    // Passes the text without its parentheses: for "(hex)" it starts one further on and has 5 - 2
    // = 3 characters.
    callback_(text, sizeof text, spec_ + paren_at_ + 1, paren_len_ - 2, &value);
    // With the first byte cleared before the call and the last one after it, strlen stays inside
    // the scratch whatever the callback leaves there.
    text[sizeof text - 1] = '\0';
    return AsString(text, std::strlen(text));
}

// Writes the conversion text so far with the offending character and the error text;
// formatting ends.
Engine::Step Engine::Error(char offending) {
    // A NUL means the format ended inside the conversion, so there is no character to show.
    if (offending != '\0') spec_[spec_len_++] = offending;
    if (out_.Put(spec_, spec_len_) && out_.Put(kFmtError, sizeof kFmtError - 1)) out_.Terminate();
    return Step::kStop;
}

Engine::Step Engine::Overflow() {
    // The mark goes ahead of the collected text, the reverse of Error. Run then goes on with the
    // character after the 128th, which prints as ordinary text.
    if (!out_.Put(kFmtOverflow, sizeof kFmtOverflow - 1)) return Step::kStop;
    return Done(out_.Put(spec_, spec_len_));
}

}  // namespace

size_t FormatTextV(char *dst, size_t dsize, const char *format, va_list args) {
    // Engine needs at least one free byte at the start, so dsize 0 must end here. An empty format
    // returns with dst untouched.
    if (dst == nullptr || dsize == 0 || format == nullptr || format[0] == '\0') return 0;
    Engine engine(dst, dsize, args);
    return engine.Run(format);
}

size_t FormatText(char *dst, size_t dsize, const char *format, ...) {
    va_list args;
    va_start(args, format);
    size_t n = FormatTextV(dst, dsize, format, args);
    va_end(args);
    return n;
}

int FormatTextStd(char *dst, size_t dsize, const char *format, ...) {
    if (format == nullptr) return -1;
    // With no buffer the call below only measures, and any text that is not empty then counts as
    // too long.
    if (dst == nullptr) dsize = 0;
    va_list args, again;
    va_start(args, format);
    // The first vsnprintf uses up args, so a second pass needs its own copy, made before that
    // call.
    va_copy(again, args);
    int n = std::vsnprintf(dst, dsize, format, args);
    int result = n;
    if (n < 0 || static_cast<size_t>(n) > dsize) {
        result = -1;
    } else if (n > 0 && static_cast<size_t>(n) == dsize) {
        // The text fills the buffer exactly: glibc gave up its last character
        // for a NUL that has no room, so format it again whole.
        char local[kCutScratch];
        // One byte more than the text, so that the NUL falls behind the last character. The n > 0
        // test above means dsize is not 0 and dst is not null here.
        size_t need = static_cast<size_t>(n) + 1;
        char *whole = need <= sizeof local ? local : static_cast<char *>(MemAlloc(need));
        if (whole == nullptr) {
            result = -1;
        } else {
            std::vsnprintf(whole, need, format, again);
            // Copies the characters without the NUL: "123-ab" into 6 bytes fills all six.
            std::memcpy(dst, whole, dsize);
            if (whole != local) MemFree(whole);
        }
    }
    va_end(again);
    va_end(args);
    return result;
}
