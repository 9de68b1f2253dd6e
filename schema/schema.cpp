/*
 * Creates and frees schemas, enters the built-in keywords and types, parses text and files, and
 * finds declarations by id, name or type text. Schemas form a chain: a child holds a dependency on
 * its parent, continues the parent's id ranges and copies its overloads records, and id lookups
 * walk from the child to the root. Ranges and copies are taken when the child is made, so the
 * parent has to be complete by then. Parsing and lookups by text run a SchemaParser for the length
 * of one call. Parsed files are recorded by resolved path, so a schema parses one path once.
 */
#include "schema/schema.h"

#include <cstdio>
#include <cstring>

#include "fs/directory.h"
#include "fs/file.h"
#include "fs/mem_map.h"
#include "fs/sys_dir.h"
#include "runtime/memory.h"
#include "schema/expression.h"
#include "schema/function_parser.h"
#include "schema/parser.h"

namespace {

constexpr const char kClass[] = "VSchema";

// The tree and the free function see just a pointer to n and cast it back to the record, so n must
// stay the first member. The tree is ordered by path; order keeps the sequence in which files were
// taken in, for the listing.
struct IncludeRecord {
    TreeNode n;
    uint32_t order;
    char path[1];
};

int IncludeCompareKey(const void *key, const TreeNode *node) {
    return std::strcmp(static_cast<const char *>(key),
                       reinterpret_cast<const IncludeRecord *>(node)->path);
}

int IncludeCompare(const TreeNode *item, const TreeNode *node) {
    return IncludeCompareKey(reinterpret_cast<const IncludeRecord *>(item)->path, node);
}

void FreeItem(void *item, void *) {
    MemFree(item);
}
void FreeNode(TreeNode *node, void *) {
    MemFree(node);
}

void ReleaseDir(void *item, void *) {
    KDirectoryRelease(static_cast<const KDirectory *>(item));
}

void WhackConst(void *item, void *) {
    auto *c = static_cast<VSchemaConst *>(item);
    if (c == nullptr) return;
    VSchemaExprRelease(c->value);
    MemFree(c);
}

// Frees the record and its list, but not the declarations listed. Those belong to the functions,
// physicals, tables and databases vectors, and in a child some may belong to the parent, so a
// destructor here would free them twice.
void WhackOverloads(void *item, void *) {
    auto *o = static_cast<VSchemaOverloads *>(item);
    if (o == nullptr) return;
    VectorWhack(&o->items, nullptr, nullptr);
    MemFree(o);
}

// The vectors continue the parent's id spaces.
void InitVector(Vector *v, const Vector *parent, uint32_t root_start, uint32_t block) {
    // A child's first id is the one after the parent's last. With the 24 intrinsic types at ids 0
    // to 23 in the parent, a child's datatypes start at 24. Without a parent, root_start applies.
    VectorInit(v, parent != nullptr ? parent->start + parent->len : root_start, block);
}

void InitVectors(VSchema *s, const VSchema *parent) {
    const bool p = parent != nullptr;
    InitVector(&s->include_dirs, nullptr, 0, 4);
    InitVector(&s->aliases, nullptr, 0, 16);
    // Formats start at 1, which leaves 0 free to mean that a declaration has no format.
    InitVector(&s->formats, p ? &parent->formats : nullptr, 1, 16);
    InitVector(&s->datatypes, p ? &parent->datatypes : nullptr, 0, 128);
    InitVector(&s->typesets, p ? &parent->typesets : nullptr, kVTypesetIdStart, 16);
    InitVector(&s->indirect, p ? &parent->indirect : nullptr, kVIndirectIdStart + 1, 32);
    InitVector(&s->constants, p ? &parent->constants : nullptr, 0, 32);
    InitVector(&s->functions, p ? &parent->functions : nullptr, 0, 64);
    InitVector(&s->physicals, p ? &parent->physicals : nullptr, 0, 32);
    InitVector(&s->tables, p ? &parent->tables : nullptr, 0, 16);
    InitVector(&s->databases, p ? &parent->databases : nullptr, 0, 4);
    VectorInit(&s->function_names, 0, 64);
    VectorInit(&s->physical_names, 0, 32);
    VectorInit(&s->table_names, 0, 16);
    VectorInit(&s->database_names, 0, 4);
    VectorInit(&s->retired, 0, 16);
}

// Runs when the last reference goes, and also to undo a child whose copying failed halfway, so it
// depends on the vectors and the reference count being set up already. A root has a null parent,
// which VSchemaDetach ignores.
void Destroy(VSchema *s) {
    RefCountWhack(&s->refcount, kClass);
    VSchemaDetach(s->parent);
    // First: a retired function still writes to the type parameters it made.
    SchemaFreeRetired(s);
    TreeWhack(&s->scope, SymbolWhack, nullptr);
    TreeWhack(&s->included, FreeNode, nullptr);
    VectorWhack(&s->include_dirs, ReleaseDir, nullptr);
    VectorWhack(&s->aliases, nullptr, nullptr);
    VectorWhack(&s->formats, FreeItem, nullptr);
    VectorWhack(&s->datatypes, FreeItem, nullptr);
    VectorWhack(&s->typesets, FreeItem, nullptr);
    VectorWhack(&s->indirect, FreeItem, nullptr);
    VectorWhack(&s->constants, WhackConst, nullptr);
    VectorWhack(&s->functions, SchemaFunctionFree, nullptr);
    VectorWhack(&s->function_names, WhackOverloads, nullptr);
    VectorWhack(&s->physicals, SchemaPhysicalFree, nullptr);
    VectorWhack(&s->physical_names, WhackOverloads, nullptr);
    VectorWhack(&s->tables, SchemaTableFree, nullptr);
    VectorWhack(&s->table_names, WhackOverloads, nullptr);
    VectorWhack(&s->databases, SchemaDatabaseFree, nullptr);
    VectorWhack(&s->database_names, WhackOverloads, nullptr);
    MemFree(s);
}

// A child starts with copies of its parent's overloads records, so a later
// declaration changes only the child's copy.
RC CopyOverloads(SymbolTable *tbl, Vector *dst, const Vector *src) {
    for (uint32_t i = 0; i < src->len; ++i) {
        auto *from = static_cast<const VSchemaOverloads *>(VectorGet(src, src->start + i));
        if (from == nullptr) continue;
        auto *copy = static_cast<VSchemaOverloads *>(MemAllocZero(1, sizeof(VSchemaOverloads)));
        if (copy == nullptr) return RC(rcWEX, rcSchema, rcConstructing, rcMemory, rcExhausted);
        copy->context = from->context;
        RC rc = VectorCopy(&from->items, &copy->items);
        Symbol *sym = nullptr;
        if (rc == 0) rc = SymbolTableDupSymbol(tbl, &sym, from->name, from->name->type, copy);
        if (rc == 0) {
            copy->name = sym;
            rc = VectorAppend(dst, &copy->index, copy);
        }
        // The record belongs to dst once VectorAppend has succeeded, so until then it is freed
        // here. Records of earlier rounds are in dst already and are left to the caller's cleanup.
        if (rc != 0) {
            // A symbol already made points at the record; clear it first.
            if (sym != nullptr) sym->obj = nullptr;
            VectorWhack(&copy->items, nullptr, nullptr);
            MemFree(copy);
            return rc;
        }
    }
    return 0;
}

void ByteSwap16(void *dst, const void *src, uint64_t count) {
    auto *d = static_cast<uint8_t *>(dst);
    auto *s = static_cast<const uint8_t *>(src);
    for (uint64_t i = 0; i < count; ++i, d += 2, s += 2) {
        // Both bytes are read before either is written, so dst may equal src; 12 34 becomes 34 12.
        // count is in elements, not bytes.
        uint8_t a = s[0], b = s[1];
        d[0] = b;
        d[1] = a;
    }
}

void ByteSwap32(void *dst, const void *src, uint64_t count) {
    auto *d = static_cast<uint8_t *>(dst);
    auto *s = static_cast<const uint8_t *>(src);
    for (uint64_t i = 0; i < count; ++i, d += 4, s += 4) {
        uint8_t t[4] = {s[3], s[2], s[1], s[0]};
        std::memcpy(d, t, 4);
    }
}

void ByteSwap64(void *dst, const void *src, uint64_t count) {
    auto *d = static_cast<uint8_t *>(dst);
    auto *s = static_cast<const uint8_t *>(src);
    for (uint64_t i = 0; i < count; ++i, d += 8, s += 8) {
        uint8_t t[8] = {s[7], s[6], s[5], s[4], s[3], s[2], s[1], s[0]};
        std::memcpy(d, t, 8);
    }
}

// Position decides a word's kind: the first gets kw_alias, the second kw_alias + 1 and so on, with
// template and trigger set by name. Adding or moving a word therefore needs the same change in the
// kw_ values.
const char *const kKeywords[] = {
    "alias",   "column", "const",     "control",   "database",     "decode",
    "default", "encode", "extern",    "false",     "fmtdef",       "function",
    "include", "index",  "limit",     "physical",  "read",         "readonly",
    "return",  "schema", "static",    "table",     "template",     "trigger",
    "true",    "type",   "typedef",   "typeset",   "validate",     "version",
    "virtual", "void",   "writeonly", "__untyped", "__row_length", "__no_header",
};
// "template" is entered before "trigger" although its kind is the smaller.
static_assert(sizeof kKeywords / sizeof kKeywords[0] == 36);

// A type is described relative to super, which must name an earlier row because it is looked up
// while the table is being entered. dim multiplies the size of the super, and a null byte_swap
// means the super's function is used, if there is one.
struct IntrinsicType {
    const char *name;
    const char *super;
    VByteSwapFn byte_swap;
    uint8_t dim;
    uint8_t domain;
};

const IntrinsicType kIntrinsicTypes[] = {
    {"any", nullptr, nullptr, 1, vtdNone},      {"void", nullptr, nullptr, 1, vtdNone},
    {"opaque", nullptr, nullptr, 1, vtdNone},   {"B1", "opaque", nullptr, 1, vtdUint},
    {"B8", "opaque", nullptr, 8, vtdUint},      {"B16", "opaque", ByteSwap16, 16, vtdUint},
    {"B32", "opaque", ByteSwap32, 32, vtdUint}, {"B64", "opaque", ByteSwap64, 64, vtdUint},
    {"U1", "B1", nullptr, 1, vtdUint},          {"U8", "B8", nullptr, 1, vtdUint},
    {"U16", "B16", nullptr, 1, vtdUint},        {"U32", "B32", nullptr, 1, vtdUint},
    {"U64", "B64", nullptr, 1, vtdUint},        {"I8", "B8", nullptr, 1, vtdInt},
    {"I16", "B16", nullptr, 1, vtdInt},         {"I32", "B32", nullptr, 1, vtdInt},
    {"I64", "B64", nullptr, 1, vtdInt},         {"F32", "B32", nullptr, 1, vtdFloat},
    {"F64", "B64", nullptr, 1, vtdFloat},       {"bool", "U8", nullptr, 1, vtdBool},
    {"utf8", "B8", nullptr, 1, vtdUnicode},     {"utf16", "B16", nullptr, 1, vtdUnicode},
    {"utf32", "B32", nullptr, 1, vtdUnicode},   {"ascii", "utf8", nullptr, 1, vtdAscii},
};

// Keywords go in before the types. void is in both lists, so by the time its type row comes up the
// symbol exists as a keyword and stays one; the datatype just uses it as its name.
RC EnterIntrinsics(VSchema *s, SymbolTable *tbl) {
    constexpr RC kNoMemory = RC(rcWEX, rcSchema, rcConstructing, rcMemory, rcExhausted);
    uint32_t kind = kw_alias;
    for (const char *kw : kKeywords) {
        String name;
        StringInitCString(&name, kw);
        uint32_t k = kind++;
        if (std::strcmp(kw, "template") == 0) k = kw_template;
        if (std::strcmp(kw, "trigger") == 0) k = kw_trigger;
        RC rc = SymbolTableCreateSymbol(tbl, nullptr, &name, k, nullptr);
        if (rc != 0) return rc;
    }
    for (const IntrinsicType &row : kIntrinsicTypes) {
        const VSchemaDatatype *super = nullptr;
        if (row.super != nullptr) {
            String sname;
            StringInitCString(&sname, row.super);
            const Symbol *ssym = SymbolTableFind(tbl, &sname);
            if (ssym == nullptr || ssym->type != symDatatype)
                return RC(rcWEX, rcSchema, rcConstructing, rcType, rcNotFound);
            super = static_cast<const VSchemaDatatype *>(ssym->obj);
        }
        auto *dt = static_cast<VSchemaDatatype *>(MemAllocZero(1, sizeof(VSchemaDatatype)));
        if (dt == nullptr) return kNoMemory;
        dt->super = super;
        // A row's own function wins, else the super's is inherited: U16 gets ByteSwap16 from B16,
        // while ascii gets null through utf8 and B8.
        dt->byte_swap = row.byte_swap != nullptr ? row.byte_swap
                        : super != nullptr       ? super->byte_swap
                                                 : nullptr;
        dt->dim = row.dim;
        // opaque has no super and gets 1 * 1 = 1, B16 on top of it 1 * 16 = 16, and U16 on top of
        // that 16 * 1 = 16.
        dt->size = (super != nullptr ? super->size : 1) * row.dim;
        dt->domain = row.domain;
        String name;
        StringInitCString(&name, row.name);
        Symbol *sym = SymbolTableFind(tbl, &name);
        RC rc = 0;
        if (sym == nullptr) rc = SymbolTableCreateSymbol(tbl, &sym, &name, symDatatype, dt);
        if (rc == 0) rc = VectorAppend(&s->datatypes, &dt->id, dt);
        // dt is not owned by the vector yet, so it is freed here, after a symbol that points at it
        // has been cleared. The obj test spares the void keyword, whose symbol does not lead to
        // dt. Running out of memory in a called function is reported with this function's own
        // code.
        if (rc != 0) {
            if (sym != nullptr && sym->obj == dt) sym->obj = nullptr;
            MemFree(dt);
            return GetRCState(rc) == rcExhausted ? kNoMemory : rc;
        }
        dt->name = sym;
    }
    return 0;
}

const VSchema *Root(const VSchema *s) {
    while (s->parent != nullptr) s = s->parent;
    return s;
}

// Looks an id up from s towards the root.
const void *FindById(const VSchema *s, const Vector VSchema::*vec, uint32_t id) {
    // Ids below start belong to an ancestor, so that vector is passed over. If a child's datatypes
    // start at 24, id 9 is looked up in its parent. An id that no schema of the chain holds
    // answers null.
    for (; s != nullptr; s = s->parent) {
        const Vector *v = &(s->*vec);
        if (id >= v->start) {
            const void *item = VectorGet(v, id);
            if (item != nullptr) return item;
        }
    }
    return nullptr;
}

}  // namespace

// ---- making and releasing ----

RC VSchemaMake(VSchema **out, const VSchema *parent) {
    if (out == nullptr) return RC(rcWEX, rcMgr, rcConstructing, rcParam, rcNull);
    *out = nullptr;
    auto *s = static_cast<VSchema *>(MemAllocZero(1, sizeof(VSchema)));
    if (s == nullptr) return RC(rcWEX, rcMgr, rcConstructing, rcMemory, rcExhausted);
    if (parent != nullptr) {
        s->parent = VSchemaAttach(parent);
        // Nothing but the bare record exists at this point, so it is freed directly; Destroy needs
        // the vectors and the count that are set up below.
        if (s->parent == nullptr) {
            MemFree(s);
            return RC(rcWEX, rcMgr, rcAttaching, rcRange, rcExcessive);
        }
    }
    InitVectors(s, parent);
    // The count of 1 is the caller's reference. From here on a failure can go through Destroy,
    // which also gives the parent's dependency back.
    RefCountInit(&s->refcount, 1, kClass, "make", "vschema");
    s->include_counter = 0;
    if (parent != nullptr) {
        SymbolTable tbl;
        RC rc = SymbolTableInit(&tbl, nullptr);
        // Pushing the schema's own scope makes the temporary table enter the symbols there, so
        // they outlive the table. A root has nothing to copy and skips this block.
        if (rc == 0) rc = SymbolTablePushScope(&tbl, &s->scope);
        if (rc == 0) rc = CopyOverloads(&tbl, &s->function_names, &parent->function_names);
        if (rc == 0) rc = CopyOverloads(&tbl, &s->physical_names, &parent->physical_names);
        if (rc == 0) rc = CopyOverloads(&tbl, &s->table_names, &parent->table_names);
        if (rc == 0) rc = CopyOverloads(&tbl, &s->database_names, &parent->database_names);
        SymbolTableWhack(&tbl);
        if (rc != 0) {
            Destroy(s);
            return rc;
        }
    }
    *out = s;
    return 0;
}

RC VSchemaMakeIntrinsic(VSchema **out) {
    if (out == nullptr) return RC(rcWEX, rcSchema, rcConstructing, rcParam, rcNull);
    *out = nullptr;
    VSchema *s;
    RC rc = VSchemaMake(&s, nullptr);
    if (rc != 0) return rc;
    SymbolTable tbl;
    rc = SymbolTableInit(&tbl, nullptr);
    if (rc == 0) rc = SymbolTablePushScope(&tbl, &s->scope);
    if (rc == 0) rc = EnterIntrinsics(s, &tbl);
    SymbolTableWhack(&tbl);
    if (rc != 0) {
        VSchemaRelease(s);
        return rc;
    }
    *out = s;
    return 0;
}

// Pairs with VSchemaRelease, as VSchemaAttach does with VSchemaDetach. The two pairs use different
// operations on the same refcount, so a reference taken by one must be given back by its own
// partner. Null is accepted and does nothing.
RC VSchemaAddRef(const VSchema *self) {
    if (self != nullptr && RefCountAdd(&self->refcount, kClass) == RefCountLimit)
        return RC(rcWEX, rcMgr, rcAttaching, rcRange, rcExcessive);
    return 0;
}

RC VSchemaRelease(const VSchema *self) {
    if (self != nullptr && RefCountDrop(&self->refcount, kClass) == RefCountDestroy)
        Destroy(const_cast<VSchema *>(self));
    return 0;
}

VSchema *VSchemaAttach(const VSchema *self) {
    if (self != nullptr && RefCountAddDep(&self->refcount, kClass) == RefCountLimit) return nullptr;
    return const_cast<VSchema *>(self);
}

RC VSchemaDetach(const VSchema *self) {
    if (self != nullptr && RefCountDropDep(&self->refcount, kClass) == RefCountDestroy)
        Destroy(const_cast<VSchema *>(self));
    return 0;
}

// ---- lookups by id ----

const VSchemaFormat *VSchemaFindFormat(const VSchema *self, uint32_t id) {
    return static_cast<const VSchemaFormat *>(FindById(self, &VSchema::formats, id));
}
const VSchemaDatatype *VSchemaFindDatatype(const VSchema *self, uint32_t id) {
    return static_cast<const VSchemaDatatype *>(FindById(self, &VSchema::datatypes, id));
}
const VSchemaTypeset *VSchemaFindTypeset(const VSchema *self, uint32_t id) {
    return static_cast<const VSchemaTypeset *>(FindById(self, &VSchema::typesets, id));
}
const VSchemaIndirect *VSchemaFindIndirect(const VSchema *self, uint32_t id) {
    return static_cast<const VSchemaIndirect *>(FindById(self, &VSchema::indirect, id));
}

uint32_t VSchemaLastIntrinsicTypeId(const VSchema *self) {
    if (self == nullptr) return 0;
    const VSchema *root = Root(self);
    return root->datatypes.len == 0 ? 0 : root->datatypes.start + root->datatypes.len - 1;
}

// ---- include paths and files ----

RC VSchemaAddIncludePath(VSchema *self, const char *path, ...) {
    va_list args;
    va_start(args, path);
    RC rc = VSchemaVAddIncludePath(self, path, args);
    va_end(args);
    return rc;
}

RC VSchemaVAddIncludePath(VSchema *self, const char *path, va_list args) {
    if (self == nullptr) return RC(rcWEX, rcSchema, rcUpdating, rcSelf, rcNull);
    KDirectory *cwd;
    // A relative path is taken from the current directory at the time of this call, not at the
    // time of a later include, since the opened directory is what gets stored.
    RC rc = KDirectoryMakeCurrent(&cwd);
    if (rc != 0) return rc;
    const KDirectory *dir;
    rc = KDirectoryVOpenDirRead(cwd, &dir, false, path, args);
    KDirectoryRelease(cwd);
    if (rc != 0) return rc;
    rc = VectorAppend(&self->include_dirs, nullptr, dir);
    if (rc != 0) KDirectoryRelease(dir);
    return rc;
}

RC VSchemaParseFile(VSchema *self, const char *path, ...) {
    va_list args;
    va_start(args, path);
    RC rc = VSchemaVParseFile(self, path, args);
    va_end(args);
    return rc;
}

RC VSchemaVParseFile(VSchema *self, const char *path, va_list args) {
    return SchemaParseFileAt(self, 0, path, args);
}

namespace {

constexpr size_t kPathMax = 4096;

enum class Attempt { kOpened, kIncluded, kFailed };

// Resolves the path against dir; an already included file answers kIncluded.
Attempt TryOpen(const VSchema *s, const KDirectory *dir, const char *path, va_list args,
                char *resolved, const KFile **file, RC *rc) {
    // One va_list serves several directories in turn, and reading its arguments uses it up, so
    // each attempt works on a copy.
    va_list copy;
    va_copy(copy, args);
    *rc = KDirectoryVResolvePath(dir, true, resolved, kPathMax, path, copy);
    va_end(copy);
    if (*rc != 0) return Attempt::kFailed;
    // The test uses the resolved path, so two spellings that resolve to one name count as one
    // file. The open that follows passes this path through "%s", because a percent sign in it must
    // not be taken as a format.
    if (TreeFind(&s->included, resolved, IncludeCompareKey) != nullptr) return Attempt::kIncluded;
    *rc = KDirectoryOpenFileRead(dir, file, "%s", resolved);
    return *rc == 0 ? Attempt::kOpened : Attempt::kFailed;
}

RC ParseTextAt(VSchema *self, uint32_t include_depth, const char *name, const char *text,
               size_t bytes) {
    SchemaParser p;
    RC rc = SchemaParserInit(&p, self, name, text, bytes, nullptr, nullptr);
    if (rc != 0) return rc;
    p.include_depth = include_depth;
    rc = SchemaParseStatements(&p);
    SchemaParserWhack(&p);
    return rc;
}

}  // namespace

// Tries the schema's own include directories in the order they were added, then those of its
// ancestors, then the current directory. The first file that opens is parsed; a path this schema
// already has on record ends the call with 0. The record consulted is that of self, even when the
// directory comes from an ancestor.
RC SchemaParseFileAt(VSchema *self, uint32_t include_depth, const char *path, va_list args) {
    if (self == nullptr) return RC(rcWEX, rcSchema, rcOpening, rcSelf, rcNull);
    if (path == nullptr) return RC(rcWEX, rcSchema, rcOpening, rcPath, rcNull);
    if (path[0] == '\0') return RC(rcWEX, rcSchema, rcOpening, rcPath, rcEmpty);
    // A file parsed from here runs at include_depth + 1, so a chain of nested includes ends with
    // this error instead of exhausting the stack.
    if (include_depth >= kMaxIncludeDepth)
        return RC(rcWEX, rcSchema, rcOpening, rcPath, rcExcessive);
    char *resolved = static_cast<char *>(MemAlloc(kPathMax));
    if (resolved == nullptr) return RC(rcWEX, rcSchema, rcOpening, rcMemory, rcExhausted);
    const KFile *file = nullptr;
    RC rc = 0;
    bool found = false;
    for (const VSchema *s = self; s != nullptr && !found && rc == 0; s = s->parent) {
        for (uint32_t i = 0; i < s->include_dirs.len; ++i) {
            auto *dir = static_cast<const KDirectory *>(
                VectorGet(&s->include_dirs, s->include_dirs.start + i));
            Attempt a = TryOpen(self, dir, path, args, resolved, &file, &rc);
            if (a == Attempt::kIncluded) {
                MemFree(resolved);
                return 0;
            }
            if (a == Attempt::kOpened) {
                found = true;
                break;
            }
            if (GetRCState(rc) != rcNotFound) break;
            rc = 0;
        }
    }
    if (!found) {
        KDirectory *cwd;
        rc = KDirectoryMakeCurrent(&cwd);
        if (rc == 0) {
            Attempt a = TryOpen(self, cwd, path, args, resolved, &file, &rc);
            KDirectoryRelease(cwd);
            if (a == Attempt::kIncluded) {
                MemFree(resolved);
                return 0;
            }
        }
        if (rc != 0) {
            MemFree(resolved);
            return rc;
        }
    }
    const KMemMap *map = nullptr;
    const void *addr = nullptr;
    uint32_t size = 0;
    uint64_t fsize = 0;
    rc = KFileSize(file, &fsize);
    // An empty file is not mapped: addr stays null and size 0, yet the file is still recorded and
    // passed on as empty text.
    if (rc == 0 && fsize != 0) {
        rc = KMemMapMakeRead(&map, file);
        if (rc == 0) rc = KMemMapAddrRead(map, &addr);
        if (rc == 0) rc = KMemMapSize(map, &size);
    }
    if (rc == 0) {
        size_t len = std::strlen(resolved);
        // path already has one byte in the struct, which covers the terminator, so len more bytes
        // are enough for the len + 1 copied below.
        auto *rec = static_cast<IncludeRecord *>(MemAlloc(sizeof(IncludeRecord) + len));
        if (rec == nullptr) {
            rc = RC(rcWEX, rcSchema, rcOpening, rcMemory, rcExhausted);
        } else {
            std::memcpy(rec->path, resolved, len + 1);
            rec->order = self->include_counter++;
            // Recorded before the parse, so a file that includes itself, directly or through
            // another, is found on record and skipped. The record stays when the parse fails.
            TreeInsert(&self->included, &rec->n, IncludeCompare);
            // The parser is given rec->path rather than resolved, as the record lives as long as
            // the schema while resolved is freed at the end of this call.
            rc = ParseTextAt(self, include_depth + 1, rec->path, static_cast<const char *>(addr),
                             size);
        }
    }
    // Not before the parse has ended: the text is read straight from the mapping.
    KMemMapRelease(map);
    KFileRelease(file);
    MemFree(resolved);
    return rc;
}

// ---- parsing entries ----

RC VSchemaParseText(VSchema *self, const char *name, const char *text, size_t bytes) {
    if (self == nullptr) return RC(rcWEX, rcSchema, rcParsing, rcSelf, rcNull);
    if (bytes == 0) return 0;
    if (text == nullptr) return RC(rcWEX, rcSchema, rcParsing, rcParam, rcNull);
    if (name == nullptr || name[0] == '\0') name = "<unnamed>";
    return ParseTextAt(self, 0, name, text, bytes);
}

RC VSchemaParseTextCallback(VSchema *self, const char *name, TokenTextReadFn reader, void *data) {
    if (self == nullptr) return RC(rcWEX, rcSchema, rcParsing, rcSelf, rcNull);
    if (name == nullptr) return RC(rcWEX, rcSchema, rcParsing, rcName, rcNull);
    SchemaParser p;
    RC rc = SchemaParserInit(&p, self, name, nullptr, 0, reader, data);
    if (rc != 0) return rc;
    rc = SchemaParseStatements(&p);
    SchemaParserWhack(&p);
    return rc;
}

// ---- resolving types from text ----

RC VSchemaVResolve(const VSchema *self, VFormatdecl *fd, const char *decl, va_list args) {
    if (fd == nullptr) return RC(rcWEX, rcSchema, rcResolving, rcParam, rcNull);
    *fd = VFormatdecl{};
    if (self == nullptr) return RC(rcWEX, rcSchema, rcResolving, rcSelf, rcNull);
    if (decl == nullptr) return RC(rcWEX, rcSchema, rcResolving, rcType, rcNull);
    if (decl[0] == '\0') return RC(rcWEX, rcSchema, rcResolving, rcType, rcEmpty);
    char text[256];
    int n = std::vsnprintf(text, sizeof text, decl, args);
    // vsnprintf returns the length the full text would need. 255 characters and the terminator
    // fill the buffer exactly; 256 or more are refused rather than cut short.
    if (n < 0 || n > 255) return RC(rcWEX, rcSchema, rcResolving, rcType, rcExcessive);
    SchemaParser p;
    RC rc = SchemaParserInit(&p, const_cast<VSchema *>(self), "VSchemaResolve", text,
                             static_cast<size_t>(n), nullptr, nullptr);
    if (rc != 0) return rc;
    rc = SchemaNext(&p);
    if (rc == 0) rc = SchemaReadFmtdecl(&p, fd);
    SchemaParserWhack(&p);
    if (rc != 0) *fd = VFormatdecl{};
    return rc;
}

RC VSchemaResolve(const VSchema *self, VFormatdecl *fd, const char *decl, ...) {
    va_list args;
    va_start(args, decl);
    RC rc = VSchemaVResolve(self, fd, decl, args);
    va_end(args);
    return rc;
}

RC VSchemaVResolveTypedecl(const VSchema *self, VTypedecl *td, const char *decl, va_list args) {
    if (td == nullptr) return RC(rcWEX, rcSchema, rcResolving, rcParam, rcNull);
    *td = VTypedecl{};
    VFormatdecl fd;
    RC rc = VSchemaVResolve(self, &fd, decl, args);
    if (rc != 0) return rc;
    // Narrows the result of VSchemaVResolve to a plain type: format ids start at 1, so a nonzero
    // fmt means the text named a format. td stays cleared in that case.
    if (fd.fmt != 0) return RC(rcWEX, rcSchema, rcResolving, rcType, rcIncorrect);
    *td = fd.td;
    return 0;
}

RC VSchemaResolveTypedecl(const VSchema *self, VTypedecl *td, const char *decl, ...) {
    va_list args;
    va_start(args, decl);
    RC rc = VSchemaVResolveTypedecl(self, td, decl, args);
    va_end(args);
    return rc;
}

RC VSchemaVResolveDatatype(const VSchema *self, VTypedecl *td, const char *decl, va_list args) {
    RC rc = VSchemaVResolveTypedecl(self, td, decl, args);
    // Typeset ids begin at kVTypesetIdStart, so an id from there up is no single datatype. The
    // declaration already filled in is cleared again before the error goes out.
    if (rc == 0 && td->type_id >= kVTypesetIdStart) {
        *td = VTypedecl{};
        return RC(rcWEX, rcSchema, rcResolving, rcType, rcIncorrect);
    }
    return rc;
}

RC VSchemaResolveDatatype(const VSchema *self, VTypedecl *td, const char *decl, ...) {
    va_list args;
    va_start(args, decl);
    RC rc = VSchemaVResolveDatatype(self, td, decl, args);
    va_end(args);
    return rc;
}

// ---- finding named objects ----

namespace {

// decl carries no tag, so kind decides the cast and must be the kind of the symbol that led to
// decl. A kind not listed counts as version 0.
uint32_t VersionOf(uint32_t kind, const void *decl) {
    switch (kind) {
    case symFunction:
    case symScriptFunc:
    case symUntypedFunc:
    case symRowLengthFunc:
        return static_cast<const VSchemaFunction *>(decl)->version;
    case symPhysical:
        return static_cast<const VSchemaPhysical *>(decl)->version;
    case symTable:
        return static_cast<const VSchemaTable *>(decl)->version;
    case symDatabase:
        return static_cast<const VSchemaDatabase *>(decl)->version;
    default:
        return 0;
    }
}

// The declaration of the wanted major whose version is not older; items are
// ordered by major with at most one per major.
}  // namespace

const void *SchemaFindVersion(const VSchemaOverloads *o, uint32_t kind, uint32_t version) {
    uint32_t lo = 0, hi = o->items.len;
    while (lo < hi) {
        uint32_t mid = lo + (hi - lo) / 2;
        const void *item = VectorGet(&o->items, o->items.start + mid);
        uint32_t v = item != nullptr ? VersionOf(kind, item) : 0;
        if ((v >> 24) < (version >> 24))
            lo = mid + 1;
        else if ((v >> 24) > (version >> 24))
            hi = mid;
        else
            return v >= version ? item : nullptr;
    }
    return nullptr;
}

namespace {

const void *Newest(const VSchemaOverloads *o) {
    return o->items.len == 0 ? nullptr : VectorLast(&o->items);
}

// Of the columns of one name: the closest to the wanted typedecl, else one
// still without a type; without a wanted typedecl the last default one, or
// the first in (table id, member id) order.
const void *PickColumn(const VSchema *schema, const VSchemaOverloads *o, const VTypedecl *wanted) {
    const VSchemaColumn *best = nullptr;
    if (wanted != nullptr) {
        uint32_t best_distance = 0;
        // A column counts as untyped when type_id and dim are both 0. The dim matters, since
        // type_id 0 by itself is also the id of any.
        const VSchemaColumn *untyped = nullptr;
        for (uint32_t i = 0; i < o->items.len; ++i) {
            auto *col =
                static_cast<const VSchemaColumn *>(VectorGet(&o->items, o->items.start + i));
            if (col == nullptr) continue;
            uint32_t d;
            if (VTypedeclToTypedecl(&col->td, schema, wanted, nullptr, &d)) {
                if (best == nullptr || d < best_distance) {
                    best = col;
                    best_distance = d;
                }
            } else if (untyped == nullptr && col->td.type_id == 0 && col->td.dim == 0) {
                untyped = col;
            }
        }
        return best != nullptr ? best : untyped;
    }
    const VSchemaColumn *first = nullptr;
    for (uint32_t i = 0; i < o->items.len; ++i) {
        auto *col = static_cast<const VSchemaColumn *>(VectorGet(&o->items, o->items.start + i));
        if (col == nullptr) continue;
        auto before = [](const VSchemaColumn *a, const VSchemaColumn *b) {
            return a->cid_ctx != b->cid_ctx ? a->cid_ctx < b->cid_ctx : a->cid_id < b->cid_id;
        };
        // first keeps the smallest in that order and best the largest of the default columns. With
        // (1,1) plain and (1,2) and (1,5) default, best is (1,5); without defaults, first gives
        // (1,1).
        if (first == nullptr || before(col, first)) first = col;
        if (col->dflt && (best == nullptr || before(best, col))) best = col;
    }
    return best != nullptr ? best : first;
}

}  // namespace

// Reads an optional typedecl in parentheses, an optional period, a name, an optional # with a
// version and an optional semicolon, then wants the end of the text. name, type and cast may be
// null. For an overloaded kind the record of the name can come back through name while the result
// is null, as when no version was given and dflt is false.
const void *SchemaFindIn(SchemaParser *pp, const VSchemaOverloads **name, uint32_t *type,
                         VTypedecl *cast, bool dflt) {
    SchemaParser &p = *pp;
    const VSchema *self = p.schema;
    const void *found = nullptr;
    const VSchemaOverloads *overloads = nullptr;
    uint32_t kind = 0;
    VTypedecl td{};
    bool typed = false;
    RC rc = SchemaNext(&p);
    if (rc == 0 && SchemaIs(&p, tokLeftParen)) {
        rc = SchemaNext(&p);
        if (rc == 0) rc = SchemaReadTypedecl(&p, &td);
        if (rc == 0) rc = SchemaExpect(&p, tokRightParen, ")");
        typed = rc == 0;
    }
    if (rc == 0 && SchemaIs(&p, tokPeriod)) SchemaJoinPeriodName(&p);
    if (rc == 0) rc = SchemaReadName(&p);
    if (rc == 0) {
        // Taken before SchemaNext, which moves on to the next token. If that call fails, what the
        // switch finds is thrown away further down.
        const Symbol *sym = p.cur.t.sym;
        kind = sym->type;
        rc = SchemaNext(&p);
        switch (kind) {
        case symConst:
        case symFormat:
        case symDatatype:
        case symTypeset:
        case symPhysMember:
        case symTableMember:
        case symDbMember:
            found = sym->obj;
            break;
        case symFunction:
        case symScriptFunc:
        case symPhysical:
        case symTable:
        case symDatabase:
            overloads = static_cast<const VSchemaOverloads *>(sym->obj);
            if (overloads == nullptr) break;
            // A written version goes to SchemaFindVersion and may match nothing; without one, dflt
            // decides whether the newest is taken.
            if (rc == 0 && SchemaIs(&p, tokHash)) {
                uint32_t version = 0;
                rc = SchemaNext(&p);
                if (rc == 0) rc = TokenToVersion(&p.cur.t, &version);
                if (rc == 0) rc = SchemaNext(&p);
                if (rc == 0) found = SchemaFindVersion(overloads, kind, version);
            } else if (dflt) {
                found = Newest(overloads);
            }
            break;
        // No version is read for this kind, so a # would still be there after the switch and void
        // the result.
        case symUntypedFunc:
            overloads = static_cast<const VSchemaOverloads *>(sym->obj);
            if (overloads != nullptr && dflt) found = Newest(overloads);
            break;
        case symColumn:
            overloads = static_cast<const VSchemaOverloads *>(sym->obj);
            if (overloads != nullptr) found = PickColumn(self, overloads, typed ? &td : nullptr);
            break;
        default:
            break;
        }
        if (rc == 0 && SchemaIs(&p, tokSemicolon)) rc = SchemaNext(&p);
        // Leftover text means that the input was more than a name, so both results are dropped.
        if (rc != 0 || !SchemaIs(&p, tokEnd)) {
            found = nullptr;
            overloads = nullptr;
        }
    }
    if (name != nullptr) *name = overloads;
    // Written on a hit alone; VSchemaFind sets it to 0 beforehand so its caller has a value either
    // way.
    if (rc == 0 && type != nullptr && (found != nullptr || overloads != nullptr)) *type = kind;
    if (cast != nullptr && typed) *cast = td;
    return found;
}

const void *VSchemaFind(const VSchema *self, const VSchemaOverloads **name, uint32_t *type,
                        const char *text, const char *ctx, bool dflt) {
    if (name != nullptr) *name = nullptr;
    if (type != nullptr) *type = 0;
    if (self == nullptr || text == nullptr) return nullptr;
    SchemaParser p;
    if (SchemaParserInit(&p, const_cast<VSchema *>(self), ctx, text, std::strlen(text), nullptr,
                         nullptr) != 0)
        return nullptr;
    const void *found = SchemaFindIn(&p, name, type, nullptr, dflt);
    SchemaParserWhack(&p);
    return found;
}

// ---- listings ----

RC VSchemaListIncludes(const VSchema *self, const NameList **list) {
    if (list == nullptr) return RC(rcWEX, rcSchema, rcListing, rcParam, rcNull);
    *list = nullptr;
    if (self == nullptr) return RC(rcWEX, rcSchema, rcListing, rcSelf, rcNull);
    // The tree is sorted by path, so its nodes are gathered here and sorted by order. The vector
    // borrows them and is whacked without a destructor.
    Vector order;
    VectorInit(&order, 0, 16);
    RC rc = 0;
    for (const TreeNode *n = TreeFirst(&self->included); n != nullptr && rc == 0;
         n = TreeNodeNext(n))
        rc = VectorAppend(&order, nullptr, n);
    if (rc != 0) {
        VectorWhack(&order, nullptr, nullptr);
        return RC(rcWEX, rcSchema, rcListing, rcMemory, rcExhausted);
    }
    VectorSort(
        &order,
        [](const void *a, const void *b, void *) {
            // The pointers were stored as TreeNode and are read as IncludeRecord, which holds
            // because n comes first. Comparing instead of subtracting avoids wrong signs with
            // unsigned values.
            uint32_t x = static_cast<const IncludeRecord *>(a)->order;
            uint32_t y = static_cast<const IncludeRecord *>(b)->order;
            return x < y ? -1 : x > y ? 1 : 0;
        },
        nullptr);
    VectorNameList *names;
    rc = VectorNameListMake(&names, 16);
    for (uint32_t i = 0; i < order.len && rc == 0; ++i)
        if (VectorNameListAppend(
                names, static_cast<const IncludeRecord *>(VectorGet(&order, i))->path) != 0)
            rc = RC(rcWEX, rcSchema, rcListing, rcMemory, rcExhausted);
    VectorWhack(&order, nullptr, nullptr);
    if (rc == 0) rc = VectorNameListCast(names, list);
    VectorNameListRelease(names);
    return rc;
}
