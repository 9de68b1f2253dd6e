// The command-line parser of the application frame.
//
// A tool declares its options as static tables of ArgsOptionDef rows;
// ArgsMakeAndHandle builds an Args with the standard options (help, version,
// log-level, verbose, debug) plus the tool's tables, parses the argument
// array and acts on the standard options at once: help and version end the
// process, log-level and verbose change the log and status levels. The tool
// then asks for occurrence counts, option values and positional parameters.
//
// Options are written "--name", "--name=value" or "--name value"; aliases are
// single UTF-8 characters written after one dash, clustered ("-vvv") and with
// a value attached ("-L5", "-L=5") or following ("-L 5"). Options and
// parameters mix in any order; there is no end-of-options marker.
#pragma once

#include <cstdint>

#include "runtime/rc.h"

struct Args;

// Fills help lines of an option at usage time (only log-level has one).
typedef void (*ArgsHelpGenFn)(const char **help);

// One row of a tool's option table.
struct ArgsOptionDef {
    const char *name;        // long name, used after two dashes
    const char *aliases;     // every UTF-8 character is one alias; NULL or "" for none
    ArgsHelpGenFn help_gen;  // NULL for most options
    const char **help;       // NULL-terminated help lines
    uint16_t max_count;      // most occurrences allowed; 0 = unlimited
    uint8_t needs_value;     // 1: every occurrence carries a value
    uint8_t required;        // checked after parsing
};

// The five standard options, in the order they are added.
extern const ArgsOptionDef StandardOptions[5];

// Construction and definition.
RC ArgsMake(Args **out);
RC ArgsWhack(Args *self);
RC ArgsAddOption(Args *self, const ArgsOptionDef *def);
RC ArgsAddOptionArray(Args *self, const ArgsOptionDef *defs, uint32_t count);
RC ArgsAddStandardOptions(Args *self);
RC ArgsMakeStandardOptions(Args **out);
// After argv: the number of tables, then for each a (const ArgsOptionDef *,
// uint32_t row count) pair.
RC ArgsMakeAndHandle(Args **out, int argc, char *argv[], uint32_t table_count, ...);
RC ArgsParse(Args *self, int argc, char *argv[]);

// Queries; the texts belong to the Args and die with it.
RC ArgsOptionCount(const Args *self, const char *option_name, uint32_t *count);
RC ArgsOptionValue(const Args *self, const char *option_name, uint32_t index, const char **value);
RC ArgsParamCount(const Args *self, uint32_t *count);
RC ArgsParamValue(const Args *self, uint32_t index, const char **value);
RC ArgsArgvCount(const Args *self, uint32_t *count);
RC ArgsArgvValue(const Args *self, uint32_t index, const char **value);
RC ArgsNextArg(const Args *self, int *position, int argc, const char **next);
RC ArgsProgram(const Args *self, const char **fullpath, const char **progname);
const char *ArgsBaseName(const char *path);

// Standard option handling; help and version end the process.
RC ArgsHandleStandardOptions(Args *self);
RC ArgsHandleHelp(Args *self);
RC ArgsHandleVersion(Args *self);
RC ArgsHandleLogLevel(const Args *self);
RC ArgsHandleVerbose(const Args *self);

// Usage printers, all through the plain output channel; they print nothing
// while that channel has no writer.
void ArgsPrintOption(const char *alias, const char *option_name, const char *value_name,
                     const char **help);
void ArgsPrintParam(const char *param_name, const char **help);
void ArgsPrintStandardOptions();
void ArgsPrintVersion(const char *program, uint32_t version);
void ArgsLogLevelHelp(const char **help);

// Ends the process from inside the parser; what the program buffered is
// flushed first.
[[noreturn]] void ArgsExit(int status);
