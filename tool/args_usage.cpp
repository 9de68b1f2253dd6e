// Printers of the option and parameter lines of a usage text.
//
// An entry is two blanks, the option or parameter, then its first help line
// at column 35; further help lines stand at column 35 on lines of their own.
#include <cstring>

#include "runtime/format.h"
#include "runtime/log.h"
#include "runtime/writer.h"
#include "tool/args.h"

namespace {

constexpr int kHelpColumn = 35;

bool OutputOn() {
    return OutWriterGet() != nullptr;
}

// The help lines after an entry that took `written` columns; an entry that
// reaches the help column gets two blanks instead of padding when `wide_ok`.
void PrintHelpLines(int written, const char **help, bool wide_ok) {
    if (help == nullptr || help[0] == nullptr) {
        OutPrint("\n");
        return;
    }
    if (wide_ok && written >= kHelpColumn) {
        OutPrint("  %s\n", help[0]);
    } else {
        OutPrint("%*s%s\n", kHelpColumn - written, "", help[0]);
    }
    for (size_t i = 1; help[i] != nullptr; ++i) {
        OutPrint("%*s%s\n", kHelpColumn, "", help[i]);
    }
}

// Formats into a line buffer of the log-level help, always NUL-terminated.
template <size_t N, typename... T>
void FormatHelpLine(char (&line)[N], const char *format, T... values) {
    const size_t count = FormatText(line, N, format, values...);
    line[count < N ? count : N - 1] = '\0';
}

const ArgsOptionDef &StandardOption(size_t index) {
    return StandardOptions[index];
}

char level_choices[81];
char level_current[81];

}  // namespace

void ArgsPrintOption(const char *alias, const char *option_name, const char *value_name,
                     const char **help) {
    if (!OutputOn()) {
        return;
    }
    const bool has_alias = alias != nullptr && alias[0] != '\0';
    int written = 0;
    if (has_alias && value_name != nullptr) {
        OutPrint("%*s-%s|--%s <%s>%n", 2, " ", alias, option_name, value_name, &written);
    } else if (has_alias) {
        OutPrint("%*s-%s|--%s%n", 2, " ", alias, option_name, &written);
    } else if (value_name != nullptr) {
        OutPrint("%*s--%s <%s>%n", 2, " ", option_name, value_name, &written);
    } else {
        OutPrint("%*s--%s%n", 2, " ", option_name, &written);
    }
    PrintHelpLines(written, help, true);
}

void ArgsPrintParam(const char *param_name, const char **help) {
    if (!OutputOn()) {
        return;
    }
    int written = 0;
    OutPrint("%*s%s%n", 2, " ", param_name, &written);
    PrintHelpLines(written, help, false);
}

void ArgsPrintStandardOptions() {
    ArgsPrintOption("h", StandardOption(0).name, nullptr, StandardOption(0).help);
    ArgsPrintOption("V", StandardOption(1).name, nullptr, StandardOption(1).help);
    ArgsLogLevelHelp(StandardOption(2).help);
    ArgsPrintOption("L", StandardOption(2).name, "level", StandardOption(2).help);
    ArgsPrintOption("v", StandardOption(3).name, nullptr, StandardOption(3).help);
}

void ArgsPrintVersion(const char *program, uint32_t version) {
    if (OutputOn()) {
        OutPrint("\n%s : %V\n\n", program, version);
    }
}

void ArgsLogLevelHelp(const char **help) {
    if (help == nullptr) {
        return;
    }
    // "fatal|sys|...": a name that cannot be fetched leaves the line empty.
    char names[81];
    size_t used = 0;
    bool complete = true;
    for (uint32_t level = 0; complete && level <= 5; ++level) {
        if (level != 0) {
            if (used + 1 >= sizeof names) {
                complete = false;
                break;
            }
            names[used++] = '|';
        }
        size_t count = 0;
        complete = LogLevelText(level, names + used, sizeof names - used, &count) == 0 &&
                   used + count < sizeof names;
        used += complete ? count : 0;
    }
    level_choices[0] = '\0';
    if (complete) {
        names[used] = '\0';
        FormatHelpLine(level_choices, "One of (%s) or (%u-%u)", names, 0u, 5u);
    }
    char current[81];
    size_t count = 0;
    level_current[0] = '\0';
    if (LogLevelText(LogGetLevel(), current, sizeof current - 1, &count) == 0 &&
        count < sizeof current) {
        current[count] = '\0';
        FormatHelpLine(level_current, "Current/default is %s", current);
    }
    help[1] = level_choices;
    help[2] = level_current;
}
