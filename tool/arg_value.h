// Converters of option values: numerals and log levels.
//
// The numeral converters call an error handler when the text is not one whole
// numeral; the default handler logs a fatal line and ends the process with
// status 10. A caller's own handler may return, and the converter then gives 0.
#pragma once

#include <cstdint>

#include "runtime/rc.h"

typedef void (*ArgNumeralErrorFn)(const char *text, void *data);

// The default handler: logs "expected numeral" at level fatal and exits 10.
[[noreturn]] void ArgNumeralError(const char *text, void *data);

// Base 0 (decimal, "0x" hexadecimal, leading 0 octal) with a sign and leading
// blanks accepted; 32-bit values saturate as the C runtime's strtoul/strtol
// do where long has 32 bits.
int32_t ArgToI32(const char *text, ArgNumeralErrorFn handler, void *data);
uint32_t ArgToU32(const char *text, ArgNumeralErrorFn handler, void *data);
int64_t ArgToI64(const char *text, ArgNumeralErrorFn handler, void *data);
uint64_t ArgToU64(const char *text, ArgNumeralErrorFn handler, void *data);

// A signed 64-bit numeral in the given base (0 or 2..36) with wrap-around;
// *end (when given) receives the first character not used.
int64_t TextToI64(const char *text, const char **end, uint32_t base);

// Log level from an option value: a number, a level name, or a run of '+'
// and '-' that raises or lowers the current level.
RC ArgSetLogLevel(const char *text);
RC ArgAdjustLogLevel(const char *text);
RC ArgSetLogLevelAbsolute(const char *text);
// An unknown name ends the process with status 10 after a fatal log line.
uint32_t ArgLogLevelByName(const char *text);
