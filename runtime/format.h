// The text formatter: a printf-like engine over a caller's buffer that prints
// the system's own types in place and hands every other conversion, one at a
// time, to the platform's formatter.
//
// Own conversions:
//   %R   an RC in its names form, "RC(rcDB,rcColumn,...)"; %#R its long prose
//   %V   a packed version u32: "1.2.3", "1.2" or "1"
//   %S   a const String *: its bytes (at most 3999, up to a NUL among them)
//   %N   a const Symbol *: its namespaces outermost first, each with ':', then
//        its name ("a:b:x"); NULL prints "(null)"
// Each is printed as a string with the conversion's '-', width and precision.
// Integer length modifiers: 'l' and 'j' read 64-bit values, 'z' and 't' read
// size_t; 'L' on a floating conversion reads a double.
//
// A conversion text may carry a callback text "%(text)d": the arguments then supply a
// FormatCallbackFn first, then any '*' width and precision, then the value.
// The callback leaves NUL-terminated text in the scratch it is given, which is
// printed as a string with the conversion text. Accepted conversions: d i o x X (int, or
// 64-bit after 'l' or 'j'), e f g E F G (double) and p.
//
// Errors inside the format are written into the text: an unknown character
// ends formatting with the conversion text so far and "<FMT-ERROR>\n"; a conversion text of 128
// characters without a conversion is written as "<FMT-OVERFLOW>\n" and the
// conversion text, and formatting goes on after it.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

// The value a callback conversion formats. `conversion` is the conversion
// character; `wide` is set for a 64-bit integer.
struct FormatValue {
    char conversion;
    bool wide;
    union {
        int64_t i;
        double f;
        const void *p;
    };
};

// Callback of "%(text)c": text is the part between the parentheses (not
// NUL-terminated). Must leave NUL-terminated text in dst.
typedef void (*FormatCallbackFn)(char *dst, size_t dsize, const char *text, size_t text_len,
                                 const FormatValue *value);

// Returns the number of characters written, never more than dsize. A count
// equal to dsize means the text was cut: the buffer is full and has no NUL.
// Otherwise a NUL follows the text (except for an empty format).
// (No printf format attribute: the compiler would reject %R, %V, %S and %N.)
size_t FormatText(char *dst, size_t dsize, const char *format, ...);
size_t FormatTextV(char *dst, size_t dsize, const char *format, va_list args);

// The platform formatter alone over a bounded buffer: the number of characters
// when the text fits (followed by a NUL when a byte is left), negative when it
// does not fit.
int FormatTextStd(char *dst, size_t dsize, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
