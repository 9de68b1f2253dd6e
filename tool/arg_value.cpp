// Converters of option values: numerals and log levels.
#include "tool/arg_value.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "runtime/log.h"
#include "tool/args.h"

namespace {

// A base-0 numeral as the C runtime's strtoul/strtol read it: blanks, one
// sign, then digits; the magnitude saturates at 64 bits.
struct Numeral {
    // Kept apart from the magnitude so that ReadU32 and ReadI32 can each apply their own limit
    // before they negate.
    bool negative;
    bool overflow;
    uint64_t magnitude;
};

// True when the whole non-empty text is one numeral.
bool ReadNumeral(const char *text, Numeral *out) {
    *out = Numeral{false, false, 0};
    if (text == nullptr || text[0] == '\0') {
        return false;
    }
    const char *p = text;
    // The cast keeps a byte above 0x7F from reaching isspace as a negative int, which would be
    // undefined behaviour.
    while (isspace(static_cast<unsigned char>(*p))) {
        ++p;
    }
    if (*p == '+' || *p == '-') {
        out->negative = *p == '-';
        ++p;
    }
    // Only a digit can start the magnitude; the C runtime would otherwise
    // convert nothing.
    if (!isdigit(static_cast<unsigned char>(*p))) {
        return false;
    }
    char *end = nullptr;
    // strtoull sets errno on overflow but never clears it, so a stale ERANGE from an earlier call
    // would otherwise be taken for this one's.
    errno = 0;
    out->magnitude = strtoull(p, &end, 0);
    out->overflow = errno == ERANGE;
    // Base 0 reads "08" as octal, takes the "0" alone and leaves end at the '8', so the text is
    // refused.
    return *end == '\0';
}

// The value a 32-bit strtoul gives: out of range saturates, a sign negates.
bool ReadU32(const char *text, uint32_t *value) {
    Numeral n;
    const bool whole = ReadNumeral(text, &n);
    // The limit is tested before the sign is applied: "-4294967296" gives UINT32_MAX instead of
    // wrapping to 0, while "-1" gives 0 - 1 = 4294967295.
    if (n.overflow || n.magnitude > UINT32_MAX) {
        *value = UINT32_MAX;
    } else {
        const uint32_t magnitude = static_cast<uint32_t>(n.magnitude);
        *value = n.negative ? 0u - magnitude : magnitude;
    }
    return whole;
}

// The value a 32-bit strtol gives: out of range saturates at either end.
bool ReadI32(const char *text, int32_t *value) {
    Numeral n;
    const bool whole = ReadNumeral(text, &n);
    // The negative side reaches one further: "-2147483648" fits exactly, while 2147483648 without
    // a sign is cut to INT32_MAX.
    const uint64_t limit = n.negative ? uint64_t{1} << 31 : INT32_MAX;
    if (n.overflow || n.magnitude > limit) {
        *value = n.negative ? INT32_MIN : INT32_MAX;
    } else {
        // Widened to 64 bits because the magnitude 2147483648 has no positive int32_t that could
        // be negated.
        const int64_t magnitude = static_cast<int64_t>(n.magnitude);
        *value = static_cast<int32_t>(n.negative ? -magnitude : magnitude);
    }
    return whole;
}

// A TextToI64 numeral that must take the whole non-empty text.
bool ReadI64(const char *text, int64_t *value) {
    *value = 0;
    if (text == nullptr || text[0] == '\0') {
        return false;
    }
    const char *end = nullptr;
    *value = TextToI64(text, &end, 0);
    return *end == '\0';
}

int DigitValue(unsigned char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'z') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'Z') {
        return c - 'A' + 10;
    }
    // Above the highest base, 36, so TextToI64 stops at a character that is neither digit nor
    // letter, the final NUL included.
    return 99;
}

// ArgLogLevelByName indexes LogLevelNames() up to this count, so that table must hold at least as
// many entries.
constexpr uint32_t kLogLevelCount = 6;

// The value of a whole numeral, or 0 after the handler (when it returns).
template <typename T>
T Convert(bool (*read)(const char *, T *), const char *text, ArgNumeralErrorFn handler,
          void *data) {
    T value = 0;
    if (!read(text, &value)) {
        (handler != nullptr ? handler : ArgNumeralError)(text, data);
        // A reader may store a partial result for a text it refuses, such as 12 for "12abc", so
        // value must not be returned here.
        return 0;
    }
    return value;
}

}  // namespace

void ArgNumeralError(const char *text, void *) {
    RC rc = RC(rcApp, rcNumeral, rcConverting, rcString, rcInvalid);
    if (text == nullptr) {
        rc = RC(rcApp, rcNumeral, rcConverting, rcString, rcNull);
    } else if (text[0] == '\0') {
        rc = RC(rcApp, rcNumeral, rcConverting, rcString, rcEmpty);
    }
    LogAppRc(LogLevelFatal, rc, "expected numeral");
    ArgsExit(10);
}

int32_t ArgToI32(const char *text, ArgNumeralErrorFn handler, void *data) {
    return Convert(ReadI32, text, handler, data);
}

uint32_t ArgToU32(const char *text, ArgNumeralErrorFn handler, void *data) {
    return Convert(ReadU32, text, handler, data);
}

int64_t ArgToI64(const char *text, ArgNumeralErrorFn handler, void *data) {
    return Convert(ReadI64, text, handler, data);
}

uint64_t ArgToU64(const char *text, ArgNumeralErrorFn handler, void *data) {
    // The cast keeps the 64 bits as they are: "-1" becomes UINT64_MAX, and "0xffffffffffffffff"
    // passes through the signed type unchanged.
    return static_cast<uint64_t>(ArgToI64(text, handler, data));
}

int64_t TextToI64(const char *text, const char **end, uint32_t base) {
    // Refused input uses no characters: *end gets text itself, which is null when text is null.
    if (text == nullptr || base == 1 || base > 36) {
        if (end != nullptr) {
            *end = text;
        }
        return 0;
    }
    const char *p = text;
    while (isspace(static_cast<unsigned char>(*p))) {
        ++p;
    }
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    if (base == 0) {
        // Looked at after the sign, so "-0x10" is hexadecimal too. With an explicit base 16 the
        // 'x' ends the number instead.
        if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
            base = 16;
            p += 2;
        } else if (p[0] == '0') {
            base = 8;
            ++p;
        } else {
            base = 10;
        }
    }
    uint64_t value = 0;
    for (;; ++p) {
        const int digit = DigitValue(static_cast<unsigned char>(*p));
        if (static_cast<uint32_t>(digit) >= base) {
            break;
        }
        // Unsigned arithmetic wraps modulo 2^64, where signed overflow would be undefined:
        // "18446744073709551617" gives 1.
        value = value * base + static_cast<uint64_t>(digit);
    }
    if (end != nullptr) {
        *end = p;
    }
    return static_cast<int64_t>(negative ? 0 - value : value);
}

RC ArgSetLogLevel(const char *text) {
    if (text == nullptr) {
        return RC(rcApp, rcArgv, rcParsing, rcString, rcNull);
    }
    // A leading sign means steps and not a signed number, so "-1" goes to ArgAdjustLogLevel and is
    // refused at the '1'.
    if (text[0] == '+' || text[0] == '-') {
        return ArgAdjustLogLevel(text);
    }
    return ArgSetLogLevelAbsolute(text);
}

RC ArgAdjustLogLevel(const char *text) {
    if (text == nullptr) {
        return RC(rcApp, rcArgv, rcParsing, rcString, rcNull);
    }
    int32_t delta = 0;
    for (const char *p = text; *p != '\0'; ++p) {
        if (*p == '+') {
            ++delta;
        } else if (*p == '-') {
            --delta;
        } else {
            return RC(rcApp, rcArgv, rcParsing, rcToken, rcUnrecognized);
        }
    }
    // Applied once, after the whole text has passed: "+x" leaves the level alone, and "+-+" moves
    // it by 1.
    LogAdjustLevel(delta);
    return 0;
}

RC ArgSetLogLevelAbsolute(const char *text) {
    uint32_t level = 0;
    // A numeral wins over a name, and its range is left to LogSetLevel. A null text is no numeral
    // either, so it reaches ArgLogLevelByName and ends the process.
    if (!ReadU32(text, &level)) {
        level = ArgLogLevelByName(text);
    }
    return LogSetLevel(level);
}

uint32_t ArgLogLevelByName(const char *text) {
    if (text != nullptr) {
        const char *const *names = LogLevelNames();
        for (uint32_t level = 0; level < kLogLevelCount; ++level) {
            if (strcmp(text, names[level]) == 0) {
                return level;
            }
        }
    }
    LogAppRcArgs(LogLevelFatal, RC(rcApp, rcArgv, rcParsing, rcRange, rcInvalid),
                 "log level '$(lvl)' is unrecognized", "lvl=%s", text != nullptr ? text : "");
    ArgsExit(10);
}
