// The table dump: manager, datatypes and table opened, the printer tree
// built, the columns opened and every row of the range printed.
#include <cctype>
#include <cstring>

#include "domain/manager.h"
#include "runtime/log.h"
#include "runtime/memory.h"
#include "tool/app_main.h"
#include "tool/dump.h"
#include "tool/dump_out.h"

// Dumps a table as text, one line for each row and column. DumpRun opens the output buffer,
// manager, datatypes and table, and DumpTable then maps type ids to printers in a tree, opens the
// requested columns or the platform's default ones, and walks the row range. A printer is looked
// up once, when its column opens, so DumpRow only reads the cell, writes the line head and calls
// the stored function. Errors travel up as RC values, while columns whose type cannot be printed
// or which the table lacks are left out.
const char *const DumpTypeNames[kDumpTypeNameCount] = {
    "I8",
    "U8",
    "I16",
    "U16",
    "I32",
    "U32",
    "I64",
    "U64",
    "F32",
    "F64",
    "utf8",
    "ascii",
    "PLOVA:ZAV:platform_id",
    "ORVA:ZAV:platform_id",
    "PLOVA:ZAV:xread_type",
    "PLOVA:ZAV:read_type",
    "ORVA:ZAV:read_type",
    "PLOVA:ZAV:read_filter",
    "ORVA:ZAV:read_filter",
};

namespace {

// Entry i prints the type named by DumpTypeNames[i], so a type must be added at the same index in
// both arrays; entry 12, for example, pairs "PLOVA:ZAV:platform_id" with PrintPlatform. The
// compiler does not notice a shifted or short list: missing entries become null pointers.
const DumpPrinter kTypePrinters[kDumpTypeNameCount] = {
    PrintI8,       PrintU8,       PrintI16,        PrintU16,        PrintI32,
    PrintU32,      PrintI64,      PrintU64,        PrintF32,        PrintF64,
    PrintText,     PrintText,     PrintPlatform,   PrintPlatform,   PrintReadType,
    PrintReadType, PrintReadType, PrintReadFilter, PrintReadFilter,
};

// The longest type declaration or column name a specification may hold.
constexpr size_t kSpecTextMax = 127;

// The row number's text and a column's prefix are copied as blocks of these
// sizes (the room of each is at least that big): a fixed-size copy is a few
// stores, a byte loop or a library call is not.
constexpr size_t kRowTextCopy = 16;
constexpr size_t kPrefixCopy = 32;

// Seven specifications, with no comma after the last, meant to stand inside an initializer list.
// Their order is the order of the printed lines.
#define DUMP_COMMON_DEFAULTS                                                                 \
    "(U8)NREADS", "(PLOVA:ZAV:xread_type)READ_TYPE", "(ORVA:ZAV:Segment)READ_SEG",           \
        "(ORVA:ZAV:Segment)LABEL_SEG", "(ascii)LABEL", "(PLOVA:ZAV:read_filter)READ_FILTER", \
        "(ascii)SPOT_GROUP"

// Each entry has the form "(type)column" or "(type)column:label", which DumpColumnOpen takes
// apart. A table need not have all of them, since DumpTable passes over the ones it cannot open.
const char *kDefaults454[] = {
    "(PLOVA:ZAV:platform_id)PLATFORM",     DUMP_COMMON_DEFAULTS,
    "(PLOVA:dna:text)FLOW_CHARS",          "(PLOVA:dna:text)KEY_SEQUENCE",
    "(PLOVA:dna:text)LINKER_SEQUENCE",     "(PLOVA:dna:text)READ",
    "(PLOVA:quality:phred)QUALITY",        "(PLOVA:coord:one)CLIP_ADAPTER_LEFT",
    "(PLOVA:coord:one)CLIP_ADAPTER_RIGHT", "(PLOVA:coord:one)CLIP_QUALITY_LEFT",
    "(PLOVA:coord:one)CLIP_QUALITY_RIGHT", "(ORVA:isamp1)SIGNAL",
    "(PLOVA:coord:one)POSITION",
};

// Two entries share the label QUALITY but ask for different columns and types; each one that opens
// prints its own line.
const char *kDefaultsIllumina[] = {
    "(PLOVA:ZAV:platform_id)PLATFORM",
    DUMP_COMMON_DEFAULTS,
    "(PLOVA:dna:text)READ",
    "(ORVA:qual4)QUALITY:QUALITY",
    "(PLOVA:quality:phred)PHYS_QUALITY:QUALITY",
    "(PLOVA:quality:phred)QUALITY2",
};

// Its first entry keeps the leading blank it has always had.
const char *kDefaultsAbsolid[] = {
    " (PLOVA:ZAV:platform_id)PLATFORM", DUMP_COMMON_DEFAULTS,           "(PLOVA:dna:text)CS_KEY",
    "(PLOVA:color:text)CSREAD",         "(PLOVA:quality:phred)QUALITY",
};

// Used for every platform number other than 1, 2 and 3.
const char *kDefaultsOther[] = {
    "(PLOVA:ZAV:platform_id)PLATFORM",
    DUMP_COMMON_DEFAULTS,
    "(PLOVA:dna:text)READ",
    "(PLOVA:quality:phred)QUALITY",
};

#undef DUMP_COMMON_DEFAULTS

// The counts catch a lost comma, which would silently join two neighbouring string literals into
// one specification. Here it is PLATFORM, the seven common entries and eleven more.
static_assert(sizeof kDefaults454 / sizeof kDefaults454[0] == 19);
static_assert(sizeof kDefaultsIllumina / sizeof kDefaultsIllumina[0] == 12);
static_assert(sizeof kDefaultsAbsolid / sizeof kDefaultsAbsolid[0] == 11);
static_assert(sizeof kDefaultsOther / sizeof kDefaultsOther[0] == 10);

// Every log line of the dump follows the rows printed before it.
void LogInt(RC rc, const char *message) {
    // The flush's result can be dropped: the buffer keeps a failed write, and DumpOutStatus still
    // reports it later.
    DumpOutFlush();
    LogAppRc(LogLevelInt, rc, message);
}

// Orders nodes by type id. The ids are compared rather than subtracted, because the difference of
// two uint32_t values may not fit an int. The cast needs the TreeNode to be the first member of
// DumpTypeNode, as NodeFree does too.
int NodeCompare(const TreeNode *item, const TreeNode *node) {
    const uint32_t a = reinterpret_cast<const DumpTypeNode *>(item)->type_id;
    const uint32_t b = reinterpret_cast<const DumpTypeNode *>(node)->type_id;
    return a < b ? -1 : a > b ? 1 : 0;
}

// Must give the same order as NodeCompare, or lookups would take the wrong branch in the tree that
// NodeCompare built. The key points to a bare uint32_t, not to a node.
int KeyCompare(const void *key, const TreeNode *node) {
    const uint32_t a = *static_cast<const uint32_t *>(key);
    const uint32_t b = reinterpret_cast<const DumpTypeNode *>(node)->type_id;
    return a < b ? -1 : a > b ? 1 : 0;
}

// The TreeNode sits at the start of its DumpTypeNode, so freeing its address frees the whole
// allocation made in DumpTypePrintersMake.
void NodeFree(TreeNode *node, void *) {
    MemFree(node);
}

// Gives null when no printer is registered for the id; DumpColumnOpen uses that to try the type's
// base next.
const DumpTypeNode *FindPrinter(const Tree *tree, uint32_t type_id) {
    return reinterpret_cast<const DumpTypeNode *>(TreeFind(tree, &type_id, KeyCompare));
}

// The cast keeps bytes of 0x80 and above from reaching isspace as negative values, for which it is
// undefined.
bool IsSpace(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

// Copies size bytes of text into a buffer of kSpecTextMax + 1 bytes.
RC CopySpecText(char *buffer, const char *text, size_t size) {
    // The limit leaves one byte for the terminator. The error's state is rcExcessive, which
    // SkipsSilently accepts, so an overlong specification drops its column and does not end the
    // dump.
    if (size > kSpecTextMax) {
        return RC(rcExe, rcColumn, rcOpening, rcString, rcExcessive);
    }
    std::memcpy(buffer, text, size);
    buffer[size] = 0;
    return 0;
}

// ". <name>: ", in room of at least kPrefixCopy bytes so a short one is
// copied as one fixed-size block.
RC MakePrefix(DumpColumn *column) {
    const size_t n = std::strlen(column->name);
    // prefix_len is 32 bits wide and counts four bytes besides the name, so a longer name would
    // wrap it.
    if (n > UINT32_MAX - 4) {
        return RC(rcExe, rcColumn, rcOpening, rcString, rcExcessive);
    }
    // The name "READ" makes the 8-byte prefix ". READ: " in 32 bytes of room, while a 40-byte name
    // gets exactly the 44 it needs. DumpRow copies the full 32 bytes of a short prefix, so the
    // rest has to be allocated and is zeroed.
    const size_t room = n + 4 > kPrefixCopy ? n + 4 : kPrefixCopy;
    char *p = static_cast<char *>(MemAllocZero(1, room));
    if (p == nullptr) {
        return RC(rcExe, rcColumn, rcOpening, rcMemory, rcExhausted);
    }
    p[0] = '.';
    p[1] = ' ';
    std::memcpy(p + 2, column->name, n);
    p[n + 2] = ':';
    p[n + 3] = ' ';
    column->prefix = p;
    column->prefix_len = static_cast<uint32_t>(n + 4);
    return 0;
}

// The states that cost only the one column: a type without a printer or usable size, text over the
// limit, or a column the table does not have. Others, such as exhausted memory, stop the dump.
bool SkipsSilently(RC rc) {
    const uint32_t state = GetRCState(rc);
    return state == rcUnsupported || state == rcExcessive || state == rcNotFound;
}

}  // namespace

// Adds one node per known type name to the caller's tree. After a failure the nodes already
// inserted stay there, so the caller must call DumpTypePrintersWhack in that case as well.
RC DumpTypePrintersMake(Tree *tree, const VDatatypes *datatypes) {
    for (uint32_t i = 0; i < kDumpTypeNameCount; ++i) {
        auto *node = static_cast<DumpTypeNode *>(MemAllocZero(1, sizeof(DumpTypeNode)));
        if (node == nullptr) {
            const RC rc = RC(rcExe, rcType, rcAllocating, rcMemory, rcExhausted);
            DumpOutFlush();
            LogAppRc(LogLevelSys, rc, "failed to populate basetypes table");
            return rc;
        }
        VDatatypeInfo info{};
        const RC rc = VDatatypesResolveTypename(datatypes, &info, DumpTypeNames[i]);
        if (rc != 0) {
            // The node is not in the tree yet, so nothing else would free it.
            MemFree(node);
            DumpOutFlush();
            LogAppRcArgs(LogLevelInt, rc, "failed to resolve typename '$(typename)'", "typename=%s",
                         DumpTypeNames[i]);
            return rc;
        }
        node->print = kTypePrinters[i];
        node->type_id = info.type_id;
        // The id must be set before this call, since NodeCompare reads it to place the node. From
        // here on the tree owns the node.
        TreeInsert(tree, &node->node, NodeCompare);
    }
    return 0;
}

void DumpTypePrintersWhack(Tree *tree) {
    TreeWhack(tree, NodeFree, nullptr);
}

// The list refers to static arrays, so the caller must not free it. Platform 0 would get the
// general list, but DumpDefaultColumns turns it away first.
DumpDefaultList DumpDefaultListFor(uint8_t platform) {
    switch (platform) {
    case 1:
        return {kDefaults454, sizeof kDefaults454 / sizeof kDefaults454[0]};
    case 2:
        return {kDefaultsIllumina, sizeof kDefaultsIllumina / sizeof kDefaultsIllumina[0]};
    case 3:
        return {kDefaultsAbsolid, sizeof kDefaultsAbsolid / sizeof kDefaultsAbsolid[0]};
    default:
        return {kDefaultsOther, sizeof kDefaultsOther / sizeof kDefaultsOther[0]};
    }
}

// Picks the default columns from the platform byte of row 1 and uses them for the whole table.
// params changes only on success; on failure the cause has been logged and the code is returned.
RC DumpDefaultColumns(const ZAVTable *table, DumpParams *params) {
    const ZAVColumn *col = nullptr;
    RC rc = ZAVTableOpenColumnRead(table, &col, "PLATFORM", "PLOVA:ZAV:platform_id");
    if (rc != 0) {
        LogInt(rc, "failed to determine table platform");
        return rc;
    }
    const void *base = nullptr;
    uint64_t boff = 0;
    uint64_t bits = 0;
    rc = ZAVColumnRead(col, 1, &base, &boff, &bits);
    if (rc != 0) {
        LogInt(rc, "failed to read table platform");
    } else if (boff != 0 || bits % 8 != 0 || bits == 0) {
        // An empty cell has no first byte to look at.
        rc = RC(rcExe, rcColumn, rcReading, rcData, rcCorrupt);
        DumpOutFlush();
        LogAppRcArgs(LogLevelInt, rc, "bit offset $(boff), row bits $(bits)", "boff=%u,bits=%u",
                     static_cast<unsigned>(boff), static_cast<unsigned>(bits));
    } else {
        const uint8_t platform = *static_cast<const uint8_t *>(base);
        if (platform == 0) {
            rc = RC(rcExe, rcTable, rcReading, rcType, rcInvalid);
            LogInt(rc, "table platform undefined");
        } else {
            const DumpDefaultList list = DumpDefaultListFor(platform);
            // The cast only fits the type of the params field; the specifications are read and not
            // written.
            params->columns = const_cast<const char **>(list.specs);
            params->column_count = list.count;
        }
    }
    ZAVColumnRelease(col);
    return rc;
}

// Opens one column from a specification. "(U8)X:N" asks for column X as U8 and labels its lines N;
// without a colon the column's own name is the label, and without parentheses no type is
// requested. On failure the column is left zeroed and owns nothing. The label is not copied but
// points into spec, so spec must outlive the column.
RC DumpColumnOpen(const Tree *tree, const char *spec, const ZAVTable *table, DumpColumn *column) {
    *column = DumpColumn{};
    char typedecl[kSpecTextMax + 1] = "";
    char name[kSpecTextMax + 1];
    bool typed = false;
    const char *rest = spec;
    // The first ")" is found and then a "(" before it. Text ahead of the "(" is ignored, which is
    // how the entry with a leading blank still works. A ")" without an earlier "(" leaves the
    // specification untyped.
    const char *rp = std::strchr(spec, ')');
    const char *lp =
        rp != nullptr
            ? static_cast<const char *>(std::memchr(spec, '(', static_cast<size_t>(rp - spec)))
            : nullptr;
    if (lp != nullptr) {
        const char *b = lp + 1;
        const char *e = rp;
        while (b < e && IsSpace(*b)) {
            ++b;
        }
        while (e > b && IsSpace(e[-1])) {
            --e;
        }
        if (RC rc = CopySpecText(typedecl, b, static_cast<size_t>(e - b))) {
            return rc;
        }
        typed = true;
        rest = rp + 1;
        while (IsSpace(*rest)) {
            ++rest;
        }
    }
    // The search starts after the declaration because type names contain colons themselves. In
    // "(PLOVA:quality:phred)PHYS_QUALITY:QUALITY" it finds the one after PHYS_QUALITY, so that
    // column is read and labelled QUALITY.
    const char *colon = std::strchr(rest, ':');
    const char *display = rest;
    if (colon != nullptr) {
        if (RC rc = CopySpecText(name, rest, static_cast<size_t>(colon - rest))) {
            return rc;
        }
        display = colon + 1;
    } else if (RC rc = CopySpecText(name, rest, std::strlen(rest))) {
        return rc;
    }

    const ZAVColumn *col = nullptr;
    if (RC rc = ZAVTableOpenColumnRead(table, &col, name, typed ? typedecl : nullptr)) {
        return rc;
    }
    VTypedecl td{};
    VDatatypeInfo info{};
    RC rc = ZAVColumnDatatype(col, &td, &info);
    uint64_t elem_bits = 0;
    if (rc == 0) {
        // The size of one element of the requested type: a dim of 2 over single 32-bit values
        // gives 64. The first factor is widened so that a product just over 32 bits reaches the
        // check below instead of wrapping.
        elem_bits = uint64_t{td.dim} * info.elem_bits * info.dim;
        // A zero size would divide every cell by zero.
        if (elem_bits == 0 || elem_bits > UINT32_MAX) {
            rc = RC(rcExe, rcColumn, rcOpening, rcType, rcUnsupported);
        }
    }
    const DumpTypeNode *node = nullptr;
    if (rc == 0) {
        // The type itself is looked up first, so that one with its own printer, such as a platform
        // id, prints as names. Only without a match is td walked down to its intrinsic type, whose
        // id is then tried.
        node = FindPrinter(tree, td.type_id);
        if (node == nullptr && VDatatypesWalkToIntrinsic(ZAVTableGetSchema(table), &td) == 0) {
            node = FindPrinter(tree, td.type_id);
        }
        if (node == nullptr) {
            rc = RC(rcExe, rcColumn, rcOpening, rcType, rcUnsupported);
        }
    }
    if (rc == 0) {
        column->name = display;
        column->print = node->print;
        column->col = col;
        column->td = td;
        column->elem_bits = static_cast<uint32_t>(elem_bits);
        // Comes last because it builds the prefix from column->name. If it fails, the block below
        // undoes the fields already set.
        rc = MakePrefix(column);
    }
    if (rc != 0) {
        // The handle is released through col, and the column is then cleared so that it holds no
        // stale pointer to it. DumpTable reuses the same slot for the next specification.
        ZAVColumnRelease(col);
        *column = DumpColumn{};
    }
    return rc;
}

// Releases the handle and prefix the column owns. The name is left alone because it belongs to the
// specification text.
void DumpColumnWhack(DumpColumn *column) {
    ZAVColumnRelease(column->col);
    MemFree(column->prefix);
    *column = DumpColumn{};
}

// Prints one line per column. A cell is read and checked before its line head is written, so an
// error leaves whole lines of the earlier columns and no half-written one.
RC DumpRow(const DumpColumn *columns, uint32_t count, uint32_t row) {
    // A uint32_t has at most 10 digits, so the text fits in 16 bytes. The zeros matter because the
    // whole block is copied below, not just the digits.
    char row_text[kRowTextCopy] = {};
    const size_t row_len = static_cast<size_t>(DumpFormatU64(row_text, row) - row_text);
    for (uint32_t i = 0; i < count; ++i) {
        const DumpColumn &c = columns[i];
        const void *base = nullptr;
        uint64_t boff = 0;
        uint64_t bits = 0;
        RC rc = ZAVColumnRead(c.col, row, &base, &boff, &bits);
        if (rc != 0) {
            DumpOutFlush();
            LogAppRcArgs(LogLevelInt, rc, "failed to read column '$(name)' row $(row)",
                         "name=%s,row=%u", c.name, row);
            return rc;
        }
        // Printers start at a byte address and count whole bytes, so a cell that begins or ends
        // inside a byte cannot be handed to them.
        if (boff != 0 || bits % 8 != 0) {
            rc = RC(rcExe, rcColumn, rcReading, rcType, rcUnsupported);
            DumpOutFlush();
            LogAppRcArgs(LogLevelInt, rc, "non-byte-aligned data in column '$(name)' row $(row)",
                         "name=%s,row=%u", c.name, row);
            return rc;
        }
        // Names of up to 28 bytes take this path. For row 12 and column READ, "12" is stored as 16
        // bytes, the prefix block lands at offset 2 over the spare zeros, and the commit keeps 2 +
        // 8 bytes: "12. READ: ". At most 10 + 32 bytes are touched, within the 48 reserved.
        if (c.prefix_len <= kPrefixCopy) {
            char *p = DumpOutReserve(kRowTextCopy + kPrefixCopy);
            std::memcpy(p, row_text, kRowTextCopy);
            p += row_len;
            std::memcpy(p, c.prefix, kPrefixCopy);
            DumpOutCommit(p + c.prefix_len);
        } else {
            DumpOutWrite(row_text, row_len);
            DumpOutWrite(c.prefix, c.prefix_len);
        }
        const auto *cell = static_cast<const uint8_t *>(base);
        // With a dim of 1 the whole cell goes to the printer in one call, and the printer puts the
        // commas between the values.
        if (c.td.dim == 1) {
            c.print(cell, bits);
            DumpOutWrite("\n", 1);
        } else {
            // Each element goes to the printer separately, in braces. With 64-bit elements of two
            // 32-bit values, a 128-bit cell of 0, 5, 5, 3 gives n = 2 and step = 8, and prints
            // "{0,5},{5,3}". The division is defined because DumpColumnOpen refuses an element
            // size of zero.
            const uint64_t n = bits / c.elem_bits;
            const uint64_t step = c.elem_bits / 8;
            for (uint64_t k = 0; k < n; ++k) {
                if (k == 0) {
                    DumpOutWrite("{", 1);
                } else {
                    DumpOutWrite("},{", 3);
                }
                c.print(cell + k * step, c.elem_bits);
            }
            DumpOutWrite("}\n", 2);
        }
    }
    return 0;
}

// Prints first_row to last_row, both included, and stops at the first error. An empty range counts
// as success.
RC DumpRows(uint32_t count, const DumpParams *params, const DumpColumn *columns) {
    if (params->first_row > params->last_row) {
        return 0;
    }
    // The loop ends on equality, tested before the increment: with last_row at UINT32_MAX a "row
    // <= last_row" test would stay true after row wraps to 0. The check above makes sure that
    // equality is reached.
    for (uint32_t row = params->first_row;; ++row) {
        RC rc = AppQuitCheck();
        if (rc == 0) {
            rc = DumpRow(columns, count, row);
        }
        if (rc == 0) {
            // Asked after every row, so a failed write ends the dump instead of letting the
            // remaining rows be formatted for nothing.
            rc = DumpOutStatus();
        }
        if (rc != 0 || row == params->last_row) {
            return rc;
        }
    }
}

RC DumpTable(const DumpParams *params, const ZAVTable *table, const VDatatypes *datatypes) {
    Tree tree{};
    RC rc = DumpTypePrintersMake(&tree, datatypes);
    if (rc != 0) {
        // The tree may already hold some of its nodes.
        DumpTypePrintersWhack(&tree);
        return rc;
    }
    // Default columns and the adjusted row range go into this copy; the caller's params stay as
    // they were.
    DumpParams p = *params;
    if (p.column_count == 0 || p.columns == nullptr) {
        p.columns = nullptr;
        p.column_count = 0;
        rc = DumpDefaultColumns(table, &p);
    }
    DumpColumn *columns = nullptr;
    uint32_t opened = 0;
    if (rc == 0) {
        columns = static_cast<DumpColumn *>(
            MemAllocZero(p.column_count == 0 ? 1 : p.column_count, sizeof(DumpColumn)));
        if (columns == nullptr) {
            rc = RC(rcExe, rcTable, rcReading, rcMemory, rcExhausted);
        }
    }
    for (uint32_t i = 0; rc == 0 && i < p.column_count; ++i) {
        // Columns are packed: opened moves on only after a success, so a skipped specification's
        // slot is filled by the next one. With the second of three missing, slots 0 and 1 hold the
        // first and third. DumpRows and the cleanup loop both count on this.
        rc = DumpColumnOpen(&tree, p.columns[i], table, &columns[opened]);
        if (rc == 0) {
            ++opened;
        } else if (SkipsSilently(rc)) {
            rc = 0;
        }
    }
    if (rc == 0) {
        uint32_t max_id = 0;
        rc = ZAVTableMaxSpotId(table, &max_id);
        if (rc != 0) {
            LogInt(rc, "failed to read max spot id");
        } else {
            // Zero stands for an open end of the range. With 41 spots, 0 to 100 becomes 1 to 41,
            // while a first row of 50 is left as it is and DumpRows prints nothing.
            if (p.first_row == 0) {
                p.first_row = 1;
            }
            if (p.last_row == 0 || p.last_row > max_id) {
                p.last_row = max_id;
            }
            // Without spots there is no row, not even row 1.
            if (max_id != 0) {
                rc = DumpRows(opened, &p, columns);
            }
        }
    }
    for (uint32_t i = 0; i < opened; ++i) {
        DumpColumnWhack(&columns[i]);
    }
    MemFree(columns);
    DumpTypePrintersWhack(&tree);
    return rc;
}

RC DumpRun(const DumpParams *params) {
    // The buffer comes first because later error paths flush it before logging. Each return after
    // this point has to close it.
    RC rc = DumpOutOpen();
    if (rc != 0) {
        LogAppRc(LogLevelSys, rc, "failed to allocate output buffer");
        return rc;
    }
    const ZAVMgr *mgr = nullptr;
    rc = ZAVMgrMakeRead(&mgr);
    if (rc != 0) {
        LogInt(rc, "failed to open ZAVMgr");
        DumpOutClose();
        return rc;
    }
    const VDatatypes *datatypes = nullptr;
    rc = ZAVMgrOpenDatatypesRead(mgr, &datatypes);
    if (rc != 0) {
        LogInt(rc, "failed to open VDatatypes");
    } else {
        const ZAVTable *table = nullptr;
        // The path goes in through "%s" because the call takes a format: a percent sign in the
        // path must not be read as a conversion.
        rc = ZAVMgrOpenTableRead(mgr, &table, "%s", params->table);
        if (rc != 0) {
            DumpOutFlush();
            LogAppRcArgs(LogLevelInt, rc, "failed to open ZAVTable '$(spec)'", "spec=%s",
                         params->table);
            const ZAVPath *path = nullptr;
            // The hint is given only when it can explain the failure: nothing was found, the name
            // has no slash and so may be an accession, and the manager has no path resolver.
            if (GetRCState(rc) == rcNotFound && std::strchr(params->table, '/') == nullptr &&
                ZAVMgrGetZAVPath(mgr, &path) == 0 && path == nullptr) {
                LogAppRc(LogLevelInt, rc,
                         "accessions are not resolved without the accession path library "
                         "\"libzav-path.dll\"");
            }
            ZAVPathRelease(path);
        } else {
            rc = DumpTable(params, table, datatypes);
            ZAVTableRelease(table);
        }
        VDatatypesRelease(datatypes);
    }
    ZAVMgrRelease(mgr);
    // Closing can still fail on output not yet written, so its result counts even when each row
    // succeeded. An earlier error stays the return value; the write error is logged either way.
    const RC wrc = DumpOutClose();
    if (wrc != 0) {
        LogAppRc(LogLevelInt, wrc, "failed to write output");
        if (rc == 0) {
            rc = wrc;
        }
    }
    return rc;
}
