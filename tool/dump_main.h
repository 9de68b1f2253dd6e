// The dump tool's main and its face on the command line: the options start
// and stop, the positional table and column specifications, the usage texts
// and the version.
#pragma once

#include <cstdint>

#include "runtime/rc.h"
#include "tool/args.h"

// What one dump is asked to print. The texts point into the parsed
// arguments; the array of column specifications belongs to DumpMain.
struct DumpParams {
    const char *table;     // path or accession
    const char **columns;  // column specifications, NULL when none
    uint32_t column_count;
    uint32_t first_row;  // start; 0 = not given
    uint32_t last_row;   // stop; 0 = not given
};

// The options start and stop, each at most once with a numeral value.
extern const ArgsOptionDef DumpOptions[2];

RC DumpMain(int argc, char *argv[]);
// 2.0.2: major in the top byte, minor in the next, release in the low 16 bits.
uint32_t DumpVersion();
// The whole help text; called by the standard help option.
RC DumpUsage(const Args *args);
// The usage head and a pointer to --help.
RC DumpMiniUsage(const Args *args);
// The usage head alone.
RC DumpUsageSummary(const char *progname);

// The table dump.
RC DumpRun(const DumpParams *params);
