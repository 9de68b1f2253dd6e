// The argument parser: option and alias trees, the argument copies, the parse,
// the queries and the handling of the standard options.
#include "tool/args.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/log.h"
#include "runtime/memory.h"
#include "runtime/text.h"
#include "runtime/tree.h"
#include "runtime/vector.h"
#include "runtime/writer.h"
#include "tool/arg_value.h"
#include "tool/dump_main.h"

// Holds a program's command line: options are defined, the arguments parsed once, and the results
// then queried. Definitions go into the names tree, and aliases into a second tree whose entries
// point back at their option. ArgsParse first copies the arguments into argv, then walks the
// copies, sending "--" texts to ParseLongOption, other "-" texts to ParseAliasCluster and the rest
// to params. Queries hand out pointers into this storage, so they are valid until ArgsWhack.
// ArgsMakeAndHandle runs the whole sequence with the standard options, of which help and version
// end the process.
struct Args {
    Tree names;     // ArgsOption by name
    Tree aliases;   // ArgsAlias by alias text
    Vector argv;    // owned copies of every argument, argv[0] included
    Vector params;  // positional parameters, pointing at the copies above
};

namespace {

// One block: this record, then the name and its NUL.
struct ArgsOption {
    // Must stay the first member: tree functions deal in TreeNode pointers, and the code casts
    // them straight to ArgsOption.
    TreeNode node;
    Vector values;  // owned copies; only for options that take a value
    // Accepted occurrences, counted whether or not the option takes a value; CheckRequired and the
    // flag handlers rely on it.
    uint32_t count;
    // Zero means no limit.
    uint32_t max_count;
    uint8_t needs_value;
    uint8_t required;
    uint32_t name_size;
};

// One block: this record, then the alias (one UTF-8 character) and its NUL.
struct ArgsAlias {
    // Must stay first, for the same cast as in ArgsOption.
    TreeNode node;
    // Several aliases may share one option, as "h" and "?" do for help. The options stay in the
    // names tree until ArgsWhack, which keeps this pointer valid.
    ArgsOption *option;  // not owned
    uint32_t alias_size;
};

const char *OptionName(const ArgsOption *option) {
    // option + 1 is the first byte past the record, where ArgsOptionMake copied the name.
    return reinterpret_cast<const char *>(option + 1);
}

const char *AliasText(const ArgsAlias *alias) {
    return reinterpret_cast<const char *>(alias + 1);
}

// A text with its size, so a lookup can use part of a longer string, such as one character of an
// alias cluster, without a NUL after it.
struct NameKey {
    const char *text;
    size_t size;
};

// Names and aliases order character by character; every character takes at
// least one byte, so the larger byte size bounds the characters to compare.
int NameCompare(const char *a, size_t asize, const char *b, size_t bsize) {
    const size_t most = asize > bsize ? asize : bsize;
    return Utf8Compare(a, asize, b, bsize, static_cast<uint32_t>(most));
}

NameKey KeyOf(const ArgsOption *option) {
    return {OptionName(option), option->name_size};
}

NameKey KeyOf(const ArgsAlias *alias) {
    return {AliasText(alias), alias->alias_size};
}

// KeyOf is overloaded for both record types, so one comparison serves both trees. The cast from
// TreeNode relies on node being the first member.
template <typename T>
int FindCmp(const void *key, const TreeNode *node) {
    const NameKey *k = static_cast<const NameKey *>(key);
    const NameKey n = KeyOf(reinterpret_cast<const T *>(node));
    return NameCompare(k->text, k->size, n.text, n.size);
}

template <typename T>
int SortCmp(const TreeNode *item, const TreeNode *node) {
    const NameKey key = KeyOf(reinterpret_cast<const T *>(item));
    // Insertion goes through FindCmp so that nodes are placed in the same order that lookups
    // follow; if the two differed, stored names could not be found.
    return FindCmp<T>(&key, node);
}

ArgsOption *FindOption(const Args *self, const char *name, size_t size) {
    const NameKey key = {name, size};
    return reinterpret_cast<ArgsOption *>(TreeFind(&self->names, &key, FindCmp<ArgsOption>));
}

ArgsAlias *FindAlias(const Args *self, const char *alias, size_t size) {
    const NameKey key = {alias, size};
    return reinterpret_cast<ArgsAlias *>(TreeFind(&self->aliases, &key, FindCmp<ArgsAlias>));
}

void TextWhack(void *item, void *) {
    MemFree(item);
}

void OptionWhack(ArgsOption *option) {
    // The vector is initialised in ArgsOptionMake under the same condition, so the two tests must
    // change together.
    if (option->needs_value) {
        VectorWhack(&option->values, TextWhack, nullptr);
    }
    MemFree(option);
}

void OptionNodeWhack(TreeNode *node, void *) {
    OptionWhack(reinterpret_cast<ArgsOption *>(node));
}

void AliasNodeWhack(TreeNode *node, void *) {
    MemFree(node);
}

// A name is not empty, does not start with '-' and holds no white-space or
// control character.
bool ArgsNameValid(const char *name, size_t size) {
    if (name == nullptr || size == 0 || name[0] == '-') {
        return false;
    }
    for (size_t i = 0; i < size; ++i) {
        // The character class functions accept only unsigned char values or EOF, and bytes of a
        // multi-byte character may be negative as plain char.
        const unsigned char c = static_cast<unsigned char>(name[i]);
        if (isspace(c) || iscntrl(c)) {
            return false;
        }
    }
    return true;
}

RC ArgsOptionMake(ArgsOption **out, const ArgsOptionDef *def, size_t name_size) {
    *out = nullptr;
    ArgsOption *option = static_cast<ArgsOption *>(MemAlloc(sizeof(ArgsOption) + name_size + 1));
    if (option == nullptr) {
        return RC(rcRuntime, rcArgv, rcConstructing, rcMemory, rcExhausted);
    }
    // Starts count at 0 and gives a flag option an empty values vector. It must precede
    // VectorInit, whose settings it would otherwise wipe.
    memset(option, 0, sizeof(ArgsOption));
    if (def->needs_value) {
        VectorInit(&option->values, 0, 4);
    }
    option->max_count = def->max_count;
    option->needs_value = def->needs_value;
    option->required = def->required;
    option->name_size = static_cast<uint32_t>(name_size);
    char *name = reinterpret_cast<char *>(option + 1);
    // The name is copied, so lookups and messages do not depend on the definition's text staying
    // alive.
    memcpy(name, def->name, name_size);
    name[name_size] = '\0';
    *out = option;
    return 0;
}

RC ArgsAliasMake(ArgsAlias **out, ArgsOption *option, const char *text, size_t size) {
    *out = nullptr;
    ArgsAlias *alias = static_cast<ArgsAlias *>(MemAlloc(sizeof(ArgsAlias) + size + 1));
    if (alias == nullptr) {
        return RC(rcRuntime, rcArgv, rcConstructing, rcMemory, rcExhausted);
    }
    memset(alias, 0, sizeof(ArgsAlias));
    alias->option = option;
    alias->alias_size = static_cast<uint32_t>(size);
    char *dst = reinterpret_cast<char *>(alias + 1);
    memcpy(dst, text, size);
    dst[size] = '\0';
    *out = alias;
    return 0;
}

// Every UTF-8 character of the string becomes one alias: "h?" defines 'h' and '?'. The first
// failure stops the loop, and aliases added before it stay in the tree.
RC AddAliases(Args *self, ArgsOption *option, const char *aliases) {
    const char *p = aliases;
    const char *end = aliases + strlen(aliases);
    while (p < end) {
        uint32_t ch = 0;
        const int n = Utf8Decode(&ch, p, end);
        // A count of 0 or less would leave p in place or move it back, and 4 bytes is the longest
        // UTF-8 character, which fits in text with its NUL.
        if (n <= 0 || n > 4) {
            fprintf(stderr, "Error parsing UTF-8 string %s\n", p);
            return RC(rcRuntime, rcArgv, rcConstructing, rcName, rcCorrupt);
        }
        char text[8];
        memcpy(text, p, static_cast<size_t>(n));
        text[n] = '\0';
        // Among others this refuses '-', which could not be told from the start of a long option.
        if (!ArgsNameValid(text, static_cast<size_t>(n))) {
            fprintf(stderr, "Error using invalid alias name %s", text);
            return RC(rcRuntime, rcArgv, rcConstructing, rcName, rcInvalid);
        }
        ArgsAlias *alias = nullptr;
        RC rc = ArgsAliasMake(&alias, option, text, static_cast<size_t>(n));
        if (rc != 0) {
            fprintf(stderr, "Error creating structure for alias %s for parameter %s\n", text,
                    OptionName(option));
            return rc;
        }
        TreeNode *existing = nullptr;
        rc = TreeInsertUnique(&self->aliases, &alias->node, &existing, SortCmp<ArgsAlias>);
        if (rc != 0) {
            if (GetRCState(rc) == rcExists) {
                fprintf(stderr, "duplicate alias name %s\n", text);
                rc = RC(rcRuntime, rcArgv, rcConstructing, rcName, rcExists);
            } else {
                fprintf(stderr, "%d unknown error inserting alias %s\n", static_cast<int>(rc),
                        text);
            }
            // A failed insert leaves the record outside the tree, where ArgsWhack would not find
            // it, so it is freed here. The option belongs to the names tree and stays.
            MemFree(alias);
            return rc;
        }
        p += n;
    }
    return 0;
}

// A heap copy of whole UTF-8 characters of the text, NUL-terminated.
RC ArgsCopyParam(char **out, const char *text, size_t size) {
    *out = nullptr;
    char *copy = static_cast<char *>(MemAlloc(size + 1));
    if (copy == nullptr) {
        fprintf(stderr, "Error allocating memory for option parameter %s\n", text);
        return RC(rcRuntime, rcArgv, rcConstructing, rcMemory, rcExhausted);
    }
    const size_t written = Utf8Copy(copy, size + 1, text, size);
    // The clamp keeps the NUL inside the size + 1 bytes allocated, even if the reported length
    // were larger than size.
    copy[written <= size ? written : size] = '\0';
    *out = copy;
    return 0;
}

// One occurrence of an option, with its value when it takes one.
RC ArgsOptionAddValue(ArgsOption *option, const char *value, size_t size) {
    option->count += 1;
    // The count is raised first and taken back on refusal: with max_count 1 a second occurrence
    // makes it 2, fails and leaves 1.
    if (option->max_count != 0 && option->count > option->max_count) {
        option->count -= 1;
        fprintf(stderr, "Too many occurances of %s option\n", OptionName(option));
        return RC(rcRuntime, rcArgv, rcInserting, rcData, rcExcessive);
    }
    if (!option->needs_value) {
        return 0;
    }
    char *copy = nullptr;
    RC rc = ArgsCopyParam(&copy, value, size);
    if (rc != 0) {
        return rc;
    }
    rc = VectorAppend(&option->values, nullptr, copy);
    if (rc != 0) {
        fprintf(stderr, "error capturing parameter %s\n", OptionName(option));
        // The vector did not take the copy, so this function still owns it.
        MemFree(copy);
    }
    return rc;
}

RC ParseLongOption(Args *self, const char *text, int *position, int argc) {
    // The name, '=' and an attached value share the first 31 bytes.
    char name[32];
    size_t kept = Utf8Copy(name, sizeof name - 1, text, strlen(text));
    // The NUL goes to index 31 at most, the last byte of name.
    if (kept > sizeof name - 1) {
        kept = sizeof name - 1;
    }
    name[kept] = '\0';
    char *equals = strchr(name, '=');
    if (equals != nullptr) {
        *equals = '\0';
    }
    // ArgsNameValid refuses empty names at definition, so a bare "--" finds nothing and is
    // reported as unknown.
    ArgsOption *option = FindOption(self, name, strlen(name));
    if (option == nullptr) {
        fprintf(stderr, "Unknown argument %s\n", name);
        return RC(rcApp, rcArgv, rcParsing, rcParam, rcUnknown);
    }
    if (!option->needs_value) {
        return ArgsOptionAddValue(option, nullptr, 0);
    }
    const char *value = nullptr;
    if (equals != nullptr) {
        // Points into the local buffer; this works because ArgsOptionAddValue makes its own copy
        // before the function returns.
        value = equals + 1;
    } else {
        // Moves *position on to the argument it takes, so the loop in ArgsParse does not read the
        // value again as an option or parameter.
        const RC rc = ArgsNextArg(self, position, argc, &value);
        if (rc != 0) {
            return rc;
        }
    }
    return ArgsOptionAddValue(option, value, strlen(value));
}

// Walks the characters after a single '-'. "-vvL5" counts verbose twice and gives log-level the
// value "5"; "-L=5" and "-L 5" give the same value.
RC ParseAliasCluster(Args *self, const char *text, int *position, int argc) {
    const char *p = text;
    const char *end = text + strlen(text);
    // An unknown alias does not stop the walk, so later ones are reported as well. The error is
    // remembered here and returned at the end.
    RC pending = 0;
    while (p < end) {
        uint32_t ch = 0;
        int n = Utf8Decode(&ch, p, end);
        const ArgsAlias *alias = nullptr;
        if (n > 0) {
            alias = FindAlias(self, p, static_cast<size_t>(n));
        } else {
            n = 1;  // a byte that starts no character names no alias
        }
        if (alias == nullptr) {
            char unknown[8];
            memcpy(unknown, p, static_cast<size_t>(n));
            unknown[n] = '\0';
            fprintf(stderr, "Unknown argument %s", unknown);
            pending = RC(rcApp, rcArgv, rcParsing, rcParam, rcUnknown);
            p += n;
            continue;
        }
        ArgsOption *option = alias->option;
        // Past the alias before any value is looked for, so p now stands at an attached value, at
        // '=' or at the end of the text.
        p += n;
        if (!option->needs_value) {
            const RC rc = ArgsOptionAddValue(option, nullptr, 0);
            if (rc != 0) {
                return rc;
            }
            continue;
        }
        // An option with a value ends the cluster.
        const char *value = nullptr;
        // With nothing left *p is the terminating NUL, so this read stays inside the argument.
        if (*p == '=') {
            if (p[1] == '\0') {
                fprintf(stderr, "Value missing with alias followed by =\n");
                return RC(rcRuntime, rcArgv, rcParsing, rcParam, rcExhausted);
            }
            value = p + 1;
        } else if (p < end) {
            value = p;
        } else {
            // Nothing is attached, so the value is the following argument and *position moves with
            // it.
            const RC rc = ArgsNextArg(self, position, argc, &value);
            if (rc != 0) {
                return rc;
            }
        }
        // After an unknown alias the value is not recorded, since the parse is going to fail
        // anyway.
        if (pending != 0) {
            return pending;
        }
        return ArgsOptionAddValue(option, value, strlen(value));
    }
    return pending;
}

// The first required option (in name order) that did not occur.
RC CheckRequired(const Args *self) {
    for (const TreeNode *node = TreeFirst(&self->names); node != nullptr;
         node = TreeNodeNext(node)) {
        const ArgsOption *option = reinterpret_cast<const ArgsOption *>(node);
        // Tests the count and not the stored values, so a required option without a value works
        // too.
        if (option->required && option->count == 0) {
            fprintf(stderr, "Error missing required parameter %.*s\n",
                    static_cast<int>(option->name_size), OptionName(option));
            return RC(rcRuntime, rcArgv, rcParsing, rcParam, rcNotFound);
        }
    }
    return 0;
}

// The shared checks of the option queries, in a fixed order: self, then the pointers, then the
// name. The out pointer is only tested for null, which is why const void * serves callers with
// different result types.
RC FindQueried(const Args *self, const char *option_name, const void *out,
               const ArgsOption **option) {
    *option = nullptr;
    if (self == nullptr) {
        return RC(rcRuntime, rcArgv, rcAccessing, rcSelf, rcNull);
    }
    if (out == nullptr || option_name == nullptr) {
        return RC(rcRuntime, rcArgv, rcAccessing, rcParam, rcNull);
    }
    *option = FindOption(self, option_name, strlen(option_name));
    if (*option == nullptr) {
        return RC(rcRuntime, rcArgv, rcAccessing, rcName, rcNotFound);
    }
    return 0;
}

// The parameter and argument queries differ only in their vector and codes.
RC VectorCountQuery(const Args *self, Vector Args::*which, RC null_self, uint32_t *count) {
    // Cleared before the checks, so a caller that ignores the code reads 0 and not an old value.
    if (count != nullptr) {
        *count = 0;
    }
    if (self == nullptr) {
        return null_self;
    }
    if (count == nullptr) {
        return RC(rcRuntime, rcArgv, rcAccessing, rcParam, rcNull);
    }
    *count = (self->*which).len;
    return 0;
}

// The caller supplies the codes for a null self and for an index past the end, since parameters
// and arguments report these differently. An index equal to len is already past the end.
RC VectorValueQuery(const Args *self, Vector Args::*which, RC null_self, RC past_end,
                    uint32_t index, const char **value) {
    if (value != nullptr) {
        *value = nullptr;
    }
    if (self == nullptr) {
        return null_self;
    }
    if (value == nullptr) {
        return RC(rcRuntime, rcArgv, rcAccessing, rcParam, rcNull);
    }
    if (index >= (self->*which).len) {
        return past_end;
    }
    *value = static_cast<const char *>(VectorGet(&(self->*which), index));
    return 0;
}

const char *help_help[] = {"Output a brief explantion for the program.", nullptr};
const char *version_help[] = {"Display the version of the program then quit.", nullptr};
// The second and third lines are filled at usage time.
const char *log_level_help[] = {"Logging level as number or enum string.", "", "", nullptr};
const char *verbose_help[] = {"Increase the verbosity level of the program.",
                              "Use multiple times for more verbosity.", nullptr};
const char *debug_help[] = {"Turn on debug output for module.", "All flags if not specified.",
                            nullptr};

}  // namespace

// The handlers below look these options up by their literal names, so a renamed row makes its
// handler fail with rcNotFound. The array size is written out and must grow with a new row.
const ArgsOptionDef StandardOptions[5] = {
    {"help", "h?", nullptr, help_help, 0, 0, 0},
    {"version", "V", nullptr, version_help, 0, 0, 0},
    {"log-level", "L", ArgsLogLevelHelp, log_level_help, 0, 1, 0},
    {"verbose", "v", nullptr, verbose_help, 0, 0, 0},
    {"debug", "+", nullptr, debug_help, 0, 1, 0},
};

RC ArgsMake(Args **out) {
    if (out == nullptr) {
        return RC(rcRuntime, rcArgv, rcConstructing, rcParam, rcNull);
    }
    *out = nullptr;
    // Zeroed memory serves as two empty trees; only the vectors need a call to set them up.
    Args *self = static_cast<Args *>(MemAllocZero(1, sizeof(Args)));
    if (self == nullptr) {
        return RC(rcRuntime, rcArgv, rcConstructing, rcMemory, rcExhausted);
    }
    VectorInit(&self->argv, 0, 8);
    VectorInit(&self->params, 0, 8);
    *out = self;
    return 0;
}

RC ArgsWhack(Args *self) {
    if (self != nullptr) {
        // The aliases still point at the options freed here, which does no harm because
        // AliasNodeWhack frees its node without following that pointer.
        TreeWhack(&self->names, OptionNodeWhack, nullptr);
        TreeWhack(&self->aliases, AliasNodeWhack, nullptr);
        VectorWhack(&self->argv, TextWhack, nullptr);
        // No callback for the items: they are pointers to copies owned by argv, and freeing them
        // here would free them twice.
        VectorWhack(&self->params, nullptr, nullptr);
        MemFree(self);
    }
    return 0;
}

RC ArgsAddOption(Args *self, const ArgsOptionDef *def) {
    if (self == nullptr) {
        fprintf(stderr, "Error calling %s with NULL first parameter\n", "ArgsAddOption");
        return RC(rcRuntime, rcArgv, rcConstructing, rcSelf, rcNull);
    }
    if (def == nullptr) {
        fprintf(stderr, "Error calling %s with NULL second parameter\n", "ArgsAddOption");
        return RC(rcRuntime, rcArgv, rcConstructing, rcParam, rcNull);
    }
    const size_t name_size = TextSize(def->name);
    if (!ArgsNameValid(def->name, name_size)) {
        fprintf(stderr, "Error using illegal option name %s\n", def->name ? def->name : "(null)");
        return RC(rcRuntime, rcArgv, rcConstructing, rcName, rcInvalid);
    }
    ArgsOption *option = nullptr;
    RC rc = ArgsOptionMake(&option, def, name_size);
    if (rc != 0) {
        fprintf(stderr, "Error initializing structures to parase parameters\n");
        return rc;
    }
    TreeNode *existing = nullptr;
    rc = TreeInsertUnique(&self->names, &option->node, &existing, SortCmp<ArgsOption>);
    if (rc != 0) {
        // A repeated name is reported as rcBusy, while AddAliases reports a repeated alias as
        // rcExists, so the two can be told apart by the code.
        if (GetRCState(rc) == rcExists) {
            fprintf(stderr, "duplicate option name %s\n", def->name);
            rc = RC(rcRuntime, rcArgv, rcConstructing, rcName, rcBusy);
        } else {
            fprintf(stderr, "unknown error inserting %s\n", def->name);
        }
        // The option never entered the tree, so ArgsWhack would not reach it.
        OptionWhack(option);
        return rc;
    }
    // On an alias failure the option stays defined.
    return def->aliases != nullptr ? AddAliases(self, option, def->aliases) : 0;
}

RC ArgsAddOptionArray(Args *self, const ArgsOptionDef *defs, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        // A null table fails on its first row with a null-parameter code, while a count of 0
        // succeeds whatever defs is. Rows added before a failure stay defined.
        const RC rc = ArgsAddOption(self, defs != nullptr ? &defs[i] : nullptr);
        if (rc != 0) {
            return rc;
        }
    }
    return 0;
}

RC ArgsAddStandardOptions(Args *self) {
    return ArgsAddOptionArray(
        self, StandardOptions,
        static_cast<uint32_t>(sizeof StandardOptions / sizeof StandardOptions[0]));
}

RC ArgsMakeStandardOptions(Args **out) {
    if (out == nullptr) {
        return RC(rcRuntime, rcArgv, rcConstructing, rcParam, rcNull);
    }
    *out = nullptr;
    Args *self = nullptr;
    RC rc = ArgsMake(&self);
    if (rc != 0) {
        return rc;
    }
    rc = ArgsAddStandardOptions(self);
    if (rc != 0) {
        // Frees whatever was added before the failure; *out is still null, so the caller has
        // nothing to release.
        ArgsWhack(self);
        return rc;
    }
    *out = self;
    return 0;
}

// After the fixed parameters come table_count pairs, each a pointer to option definitions and its
// row count. The caller's tables are added after the standard options, so a row that reuses one of
// their names or aliases fails as a duplicate.
RC ArgsMakeAndHandle(Args **out, int argc, char *argv[], uint32_t table_count, ...) {
    if (out == nullptr) {
        return RC(rcRuntime, rcArgv, rcConstructing, rcParam, rcNull);
    }
    *out = nullptr;
    Args *self = nullptr;
    RC rc = ArgsMakeStandardOptions(&self);
    if (rc != 0) {
        return rc;
    }
    va_list ap;
    va_start(ap, table_count);
    for (uint32_t t = 0; rc == 0 && t < table_count; ++t) {
        const ArgsOptionDef *rows = va_arg(ap, const ArgsOptionDef *);
        // va_arg reads exactly the type named, so callers must pass a uint32_t; a bare sizeof
        // quotient has type size_t and would be undefined behaviour where that is wider.
        const uint32_t count = va_arg(ap, uint32_t);
        rc = ArgsAddOptionArray(self, rows, count);
    }
    // Reached also when a table fails, because the loop ends through its condition instead of
    // returning.
    va_end(ap);
    if (rc == 0) {
        rc = ArgsParse(self, argc, argv);
    }
    if (rc == 0) {
        rc = ArgsHandleStandardOptions(self);
    }
    // Any failure releases the object here. When help or version was given, control does not come
    // back this far, since their handlers release it and exit.
    if (rc != 0) {
        ArgsWhack(self);
        return rc;
    }
    *out = self;
    return 0;
}

// Needs an Args that has not been parsed before: the second loop uses the same indexes for the
// copies as for argv[], which holds only if the vector was empty at the start.
RC ArgsParse(Args *self, int argc, char *argv[]) {
    if (self == nullptr) {
        return RC(rcRuntime, rcArgv, rcParsing, rcSelf, rcNull);
    }
    if (argc > 0 && argv == nullptr) {
        return RC(rcRuntime, rcArgv, rcParsing, rcParam, rcNull);
    }
    // All arguments are copied before any is interpreted, so that ArgsNextArg can take a later
    // argument from the copies as an option's value.
    for (int i = 0; i < argc; ++i) {
        // A null entry becomes an empty string, which keeps the indexes aligned and counts as a
        // positional parameter.
        const char *arg = argv[i] != nullptr ? argv[i] : "";
        char *copy = nullptr;
        RC rc = ArgsCopyParam(&copy, arg, strlen(arg));
        if (rc != 0) {
            return rc;
        }
        rc = VectorAppend(&self->argv, nullptr, copy);
        if (rc != 0) {
            // Copies already appended belong to self and are released by ArgsWhack; only this one
            // has no owner.
            MemFree(copy);
            return rc;
        }
    }
    // Starts at 1 because argv[0] is the program's path.
    for (int i = 1; i < argc; ++i) {
        const char *arg =
            static_cast<const char *>(VectorGet(&self->argv, static_cast<uint32_t>(i)));
        RC rc = 0;
        if (arg[0] != '-') {
            rc = VectorAppend(&self->params, nullptr, arg);
        } else if (arg[1] == '-') {
            // Both parsers get the address of i. When an option takes the next argument, i moves
            // to it and the loop's ++i then goes past it.
            rc = ParseLongOption(self, arg + 2, &i, argc);
        } else {
            rc = ParseAliasCluster(self, arg + 1, &i, argc);
        }
        if (rc != 0) {
            return rc;
        }
    }
    // Can be decided only after the last argument, since a required option may stand anywhere.
    return CheckRequired(self);
}

RC ArgsOptionCount(const Args *self, const char *option_name, uint32_t *count) {
    if (count != nullptr) {
        *count = 0;
    }
    const ArgsOption *option = nullptr;
    // Passes count for its null check, so the write below happens only when the pointer is valid.
    const RC rc = FindQueried(self, option_name, count, &option);
    if (rc == 0) {
        *count = option->count;
    }
    return rc;
}

RC ArgsOptionValue(const Args *self, const char *option_name, uint32_t index, const char **value) {
    if (value != nullptr) {
        *value = nullptr;
    }
    const ArgsOption *option = nullptr;
    const RC rc = FindQueried(self, option_name, value, &option);
    if (rc != 0) {
        return rc;
    }
    // The index runs over stored values, from 0. An option without a value gives the same code as
    // an index past the end.
    if (!option->needs_value || index >= option->values.len) {
        return RC(rcRuntime, rcArgv, rcAccessing, rcIndex, rcExcessive);
    }
    *value = static_cast<const char *>(VectorGet(&option->values, index));
    return 0;
}

RC ArgsParamCount(const Args *self, uint32_t *count) {
    return VectorCountQuery(self, &Args::params, RC(rcRuntime, rcArgv, rcAccessing, rcSelf, rcNull),
                            count);
}

RC ArgsParamValue(const Args *self, uint32_t index, const char **value) {
    return VectorValueQuery(self, &Args::params, RC(rcRuntime, rcArgv, rcAccessing, rcSelf, rcNull),
                            RC(rcRuntime, rcArgv, rcAccessing, rcParam, rcExcessive), index, value);
}

RC ArgsArgvCount(const Args *self, uint32_t *count) {
    // Same query as ArgsParamCount, except that a null self is reported as rcArgv instead of
    // rcSelf.
    return VectorCountQuery(self, &Args::argv, RC(rcRuntime, rcArgv, rcAccessing, rcArgv, rcNull),
                            count);
}

RC ArgsArgvValue(const Args *self, uint32_t index, const char **value) {
    return VectorValueQuery(self, &Args::argv, RC(rcRuntime, rcArgv, rcAccessing, rcArgv, rcNull),
                            RC(rcRuntime, rcArgv, rcAccessing, rcArgv, rcExcessive), index, value);
}

// Takes the following argument whatever it starts with, so "--log-level -v" gives the value "-v"
// and does not count verbose. On failure *position keeps its value.
RC ArgsNextArg(const Args *self, int *position, int argc, const char **next) {
    if (next != nullptr) {
        *next = nullptr;
    }
    if (self == nullptr) {
        return RC(rcRuntime, rcArgv, rcAccessing, rcSelf, rcNull);
    }
    if (position == nullptr || next == nullptr) {
        return RC(rcRuntime, rcArgv, rcAccessing, rcParam, rcNull);
    }
    const int after = *position + 1;
    // The negative test must come before the cast, which would turn a negative index into a large
    // unsigned one. The last test bounds the index by the copies really made, whatever argc the
    // caller passes.
    if (after < 0 || after >= argc || static_cast<uint32_t>(after) >= self->argv.len) {
        return RC(rcApp, rcArgv, rcAccessing, rcString, rcNotFound);
    }
    *next = static_cast<const char *>(VectorGet(&self->argv, static_cast<uint32_t>(after)));
    *position = after;
    return 0;
}

// Both outputs are filled even when the code reports a failure, so a caller can print a name
// without testing it; "[unknown]" stands in for a missing argv[0].
RC ArgsProgram(const Args *self, const char **fullpath, const char **progname) {
    const char *full = nullptr;
    RC rc = ArgsArgvValue(self, 0, &full);
    // ArgsArgvValue reports a null self as rcArgv; here the code is replaced by rcSelf.
    if (self == nullptr) {
        rc = RC(rcRuntime, rcArgv, rcAccessing, rcSelf, rcNull);
    }
    if (full == nullptr) {
        full = "[unknown]";
    }
    if (fullpath != nullptr) {
        *fullpath = full;
    }
    if (progname != nullptr) {
        *progname = ArgsBaseName(full);
    }
    return rc;
}

const char *ArgsBaseName(const char *path) {
    if (path == nullptr) {
        return nullptr;
    }
    const char *slash = strrchr(path, '/');
    // Returns a pointer into path and not a copy: "/bin/zav-dump" gives "zav-dump", and a path
    // that ends in '/' gives an empty string.
    return slash != nullptr ? slash + 1 : path;
}

// Help and version come first because they end the process, so a bad log level beside "--help" is
// never looked at. The standard options must have been added, or the first lookup fails with
// rcNotFound.
RC ArgsHandleStandardOptions(Args *self) {
    RC rc = ArgsHandleHelp(self);
    if (rc == 0) {
        rc = ArgsHandleVersion(self);
    }
    if (rc == 0) {
        rc = ArgsHandleLogLevel(self);
    }
    if (rc == 0) {
        rc = ArgsHandleVerbose(self);
    }
    return rc;
}

RC ArgsHandleHelp(Args *self) {
    uint32_t count = 0;
    const RC rc = ArgsOptionCount(self, "help", &count);
    if (rc == 0 && count != 0) {
        DumpUsage(self);
        // Only after DumpUsage, which still needs the object. The caller's pointer is dead from
        // here on, which is harmless because ArgsExit does not return.
        ArgsWhack(self);
        ArgsExit(0);
    }
    return rc;
}

RC ArgsHandleVersion(Args *self) {
    uint32_t count = 0;
    const RC rc = ArgsOptionCount(self, "version", &count);
    if (rc == 0 && count != 0) {
        const char *program = nullptr;
        ArgsArgvValue(self, 0, &program);
        ArgsPrintVersion(program != nullptr ? program : "???", DumpVersion());
        // program points into the copies owned by self, so they may be freed only after the
        // version is printed.
        ArgsWhack(self);
        ArgsExit(0);
    }
    return rc;
}

RC ArgsHandleLogLevel(const Args *self) {
    uint32_t count = 0;
    RC rc = ArgsOptionCount(self, "log-level", &count);
    // Applied in command-line order, so "-L err -L +" first sets err and then raises it by one
    // step. The first value refused with a code ends the loop, and the levels set before it stay
    // in force.
    for (uint32_t i = 0; rc == 0 && i < count; ++i) {
        const char *value = nullptr;
        rc = ArgsOptionValue(self, "log-level", i, &value);
        if (rc == 0) {
            rc = ArgSetLogLevel(value);
        }
    }
    return rc;
}

RC ArgsHandleVerbose(const Args *self) {
    uint32_t count = 0;
    const RC rc = ArgsOptionCount(self, "verbose", &count);
    if (rc == 0) {
        // Also called when the count is 0, so the status level always follows the command line:
        // none gives 0, "-vv" gives 2.
        StatusSetLevel(count);
    }
    return rc;
}

void ArgsExit(int status) {
    // A null argument flushes every open output stream, before exit starts running the registered
    // exit handlers.
    fflush(nullptr);
    exit(status);
}
