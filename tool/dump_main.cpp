// The dump tool's main, its options and its usage texts.
#include "tool/dump_main.h"

#include "runtime/memory.h"
#include "runtime/writer.h"
#include "tool/arg_value.h"

namespace {

// The usage printer gets these lists without a length, so the nullptr at the end marks where each
// one stops.
const char *start_help[] = {"beginning spot id (default 1)", nullptr};
const char *stop_help[] = {"ending spot id (default max)", nullptr};
const char *name_help[] = {"simple column name", nullptr};
const char *typed_name_help[] = {"specifically typed column name", nullptr};

// The head's trailing conversion has no text of its own; it gets "".
const char kUsageHead[] =
    "\nUsage:\n  %s [ options ] table [ column-spec ... ]\n\n"
    "Summary:\n  Dump all data in table for specified or all columns\n\n%s";

const char kDefaultProgram[] = "zav-dump";

// Drops the text when there is no plain output writer. It goes through "%s", so a percent sign in
// it is printed as it stands.
void PrintText(const char *text) {
    if (OutWriterGet() != nullptr) {
        OutPrint("%s", text);
    }
}

// The row of a start or stop option given once; a bad numeral ends the process.
RC RowOption(const Args *args, const char *option_name, uint32_t *row) {
    uint32_t count = 0;
    RC rc = ArgsOptionCount(args, option_name, &count);
    // An absent option leaves *row untouched, so the zero DumpMain put there keeps its meaning of
    // "not given".
    if (rc == 0 && count == 1) {
        const char *value = nullptr;
        rc = ArgsOptionValue(args, option_name, 0, &value);
        if (rc == 0) {
            *row = ArgToU32(value, nullptr, nullptr);
        }
    }
    return rc;
}

// Needs param_count of at least 1, since the table is taken off before the columns are counted.
// With 3 parameters, parameter 0 is the table and column_count is 2, filled from parameters 1 and
// 2.
RC RunDump(const Args *args, uint32_t param_count, DumpParams *params) {
    RC rc = ArgsParamValue(args, 0, &params->table);
    if (rc != 0) {
        return rc;
    }
    params->column_count = param_count - 1;
    if (params->column_count != 0) {
        params->columns =
            static_cast<const char **>(MemAllocZero(params->column_count, sizeof(char *)));
        if (params->columns == nullptr) {
            return RC(rcExe, rcArgv, rcParsing, rcMemory, rcExhausted);
        }
        // Stops at the first failing parameter; the dump is then skipped, but the array is still
        // freed below.
        for (uint32_t i = 0; rc == 0 && i < params->column_count; ++i) {
            rc = ArgsParamValue(args, i + 1, &params->columns[i]);
        }
    }
    if (rc == 0) {
        rc = DumpRun(params);
    }
    // Only the array is owned here; the strings it points to belong to the parsed arguments.
    MemFree(params->columns);
    params->columns = nullptr;
    return rc;
}

}  // namespace

// DumpMain and DumpUsage pick these by index, 0 for start and 1 for stop, so the order matters.
const ArgsOptionDef DumpOptions[2] = {
    {"start", nullptr, nullptr, start_help, 1, 1, 0},
    {"stop", nullptr, nullptr, stop_help, 1, 1, 0},
};

// Parsing comes first, then the row range, then the choice between a dump and the short usage.
// Once parsing has succeeded, later failures fall through to ArgsWhack instead of returning early.
RC DumpMain(int argc, char *argv[]) {
    RC rc = StatusAppWriterUseStderr();
    if (rc != 0) {
        return rc;
    }
    Args *args = nullptr;
    rc = ArgsMakeAndHandle(&args, argc, argv, 1, DumpOptions,
                           static_cast<uint32_t>(sizeof DumpOptions / sizeof DumpOptions[0]));
    if (rc != 0) {
        return rc;
    }
    DumpParams params = {};
    rc = RowOption(args, DumpOptions[0].name, &params.first_row);
    if (rc == 0) {
        rc = RowOption(args, DumpOptions[1].name, &params.last_row);
    }
    uint32_t param_count = 0;
    if (rc == 0) {
        rc = ArgsParamCount(args, &param_count);
    }
    if (rc == 0) {
        if (param_count == 0) {
            // A missing table is no error.
            PrintText("missing source table\n");
            // The result is that of the program name lookup, so a missing table gives 0 when the
            // name is found.
            rc = DumpMiniUsage(args);
        } else {
            rc = RunDump(args, param_count, &params);
        }
    }
    // Must follow RunDump, because the table and column texts in params point into args.
    ArgsWhack(args);
    return rc;
}

uint32_t DumpVersion() {
    return 0x02000002;
}

RC DumpUsageSummary(const char *progname) {
    if (OutWriterGet() == nullptr) {
        return 0;
    }
    return OutPrint(kUsageHead, progname, "");
}

// A failed name lookup still prints the usage, under the default name, and the failure is returned
// afterwards.
RC DumpMiniUsage(const Args *args) {
    const char *progname = nullptr;
    const RC rc = ArgsProgram(args, nullptr, &progname);
    DumpUsageSummary(rc == 0 ? progname : kDefaultProgram);
    PrintText("\nUse option --help for more information.\n\n");
    return rc;
}

RC DumpUsage(const Args *args) {
    const char *fullpath = nullptr;
    const char *progname = nullptr;
    RC rc = ArgsProgram(args, &fullpath, &progname);
    // Replaces whatever the lookup returned, so null arguments give this code and the default
    // program name.
    if (args == nullptr) {
        rc = RC(rcApp, rcArgv, rcAccessing, rcSelf, rcNull);
    }
    DumpUsageSummary(rc == 0 ? progname : kDefaultProgram);
    PrintText("table:\n  path to table or accession id within ORVA\n\ncolumn-spec:\n");
    ArgsPrintParam("NAME", name_help);
    ArgsPrintParam("(typedecl)NAME", typed_name_help);
    PrintText("\nOptions:\n");
    ArgsPrintOption(nullptr, DumpOptions[0].name, "ID", DumpOptions[0].help);
    ArgsPrintOption(nullptr, DumpOptions[1].name, "ID", DumpOptions[1].help);
    ArgsPrintStandardOptions();
    ArgsPrintVersion(fullpath, DumpVersion());
    return rc;
}
