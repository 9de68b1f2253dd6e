// A schema: one scope of declarations (formats, datatypes, typesets,
// constants, functions, physical encodings, tables, databases), each under a
// name in a symbol tree and kept in a vector by its id. Schemas form a chain;
// a child continues every id space of its parent, so an id alone says in
// which schema of the chain its record lives. The root is the intrinsic
// schema with the keywords and the built-in datatypes.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "runtime/name_list.h"
#include "runtime/rc.h"
#include "runtime/refcount.h"
#include "runtime/symbol.h"
#include "runtime/token.h"
#include "runtime/tree.h"
#include "runtime/vector.h"

struct KDirectory;
struct VSchemaExpr;

// Symbol kinds of the schema language, continuing TokenKind.
enum VSchemaSymKind : uint32_t {
    symConst = tokNamespace + 1,  // 60
    symFormat,
    symDatatype,
    symTypeset,
    symFactoryName,
    symFunction,
    symUntypedFunc,
    symRowLengthFunc,
    symScriptFunc,
    symSchemaType,
    symSchemaConst,  // 70
    symFactParam,
    symFormalParam,
    symProduction,
    symPhysical,
    symPhysMember,
    symColumn,
    symForward,
    symVirtual,
    symTable,
    symTableMember,  // 80
    symDatabase,
    symDbMember,
};

// Keyword kinds: one symbol each in the intrinsic scope, no object.
enum VSchemaKeyword : uint32_t {
    kw_alias = symDbMember + 1,  // 83
    kw_column,
    kw_const,
    kw_control,
    kw_database,
    kw_decode,
    kw_default,
    kw_encode,
    kw_extern,
    kw_false,
    kw_fmtdef,
    kw_function,
    kw_include,
    kw_index,
    kw_limit,
    kw_physical,
    kw_read,
    kw_readonly,
    kw_return,
    kw_schema,
    kw_static,
    kw_table,
    kw_template,
    kw_trigger,
    kw_true,
    kw_type,
    kw_typedef,
    kw_typeset,
    kw_validate,
    kw_version,
    kw_virtual,
    kw_void,
    kw_writeonly,
    kw___untyped,
    kw___row_length,
    kw___no_header,  // 118
};

// Type id spaces: datatypes below, then typesets, then schema type parameters.
constexpr uint32_t kVTypesetIdStart = 0x40000000;
constexpr uint32_t kVIndirectIdStart = 0x80000000;

// Data domains of datatypes.
enum : uint16_t {
    vtdNone = 0,
    vtdBool = 1,
    vtdUint = 2,
    vtdInt = 3,
    vtdFloat = 4,
    vtdAscii = 5,
    vtdUnicode = 6,
};

struct VTypedecl {
    uint32_t type_id;
    uint32_t dim;  // 0: any dimension, "[*]"
};

struct VFormatdecl {
    VTypedecl td;
    uint32_t fmt;  // 0: none
};

struct VTypeDescriptor {
    uint32_t intrinsic_bits;
    uint32_t intrinsic_dim;
    uint32_t domain;
};

struct VDatatypeInfo {
    uint32_t type_id;
    uint32_t super_id;
    uint32_t elem_bits;
    uint32_t reserved;
    uint32_t dim;
    uint32_t is_signed;
};

typedef void (*VByteSwapFn)(void *dst, const void *src, uint64_t count);

struct VSchemaDatatype {
    const Symbol *name;
    const VSchemaDatatype *super;
    VByteSwapFn byte_swap;
    uint32_t id;
    uint32_t dim;
    uint32_t size;  // bits
    uint16_t domain;
    uint8_t marked;
};

struct VSchemaFormat {
    const Symbol *name;
    const VSchemaFormat *super;
    uint32_t id;
    uint8_t marked;
};

struct VSchemaTypeset {
    const Symbol *name;
    uint32_t id;
    uint8_t marked;
    uint16_t count;
    VTypedecl td[1];  // count members, ordered by type id then dim
};

struct VSchemaConst {
    const Symbol *name;
    VSchemaExpr *value;  // as written
    VTypedecl td;
    uint32_t id;
    uint8_t marked;
};

struct VSchemaIndirect {
    const Symbol *name;
    const VSchemaExpr *binding;  // borrowed while a function is instantiated
    uint32_t id;
    uint32_t pos;
};

struct VSchemaParam {
    const Symbol *name;
    const VSchemaExpr *value_binding;
    const VSchemaExpr *func_binding;
    VSchemaExpr *type;  // NULL for a "function" parameter
    uint32_t pos;
};

struct VSchemaParamList {
    Vector parms;
    uint16_t mandatory;
    uint16_t vararg;
};

struct VSchemaProduction {
    const Symbol *name;
    VSchemaExpr *value;
    VSchemaExpr *type;
    uint32_t context;
    uint32_t id;
    uint8_t trigger;
    uint8_t control;
};

// One name of a function, physical encoding, table, database or column with
// its declarations ordered by major version (columns by typedecl).
struct VSchemaOverloads {
    const Symbol *name;
    Vector items;
    uint32_t context;
    uint32_t index;
};

// Records of functions, physical encodings, tables and databases. Table and
// database statements are not read yet; their records are here so that the
// schema's vectors, lookups and expressions have their final shape.
struct VSchemaFunction {
    const Symbol *name;
    VSchemaExpr *rt;  // return type
    union {
        const Symbol *fact;  // extern and validate functions: factory name or NULL
        VSchemaExpr *rtn;    // script functions: return value
    } u;
    Vector prod;  // script productions
    Tree sscope;  // schema parameters
    Tree fscope;  // factory and formal parameters
    VSchemaParamList fact;
    VSchemaParamList func;
    Vector type;  // VSchemaIndirect *, owned by the schema's indirect vector
    uint32_t version;
    Vector schem;  // VSchemaParam *, schema constant parameters
    uint32_t id;
    uint8_t script;
    uint8_t marked;
    uint8_t validate;
    uint8_t untyped;
    uint8_t row_length;
};

struct VSchemaPhysical {
    const Symbol *name;
    const VSchemaFunction *row_length;
    VSchemaFunction encode;
    VSchemaFunction decode;
    VSchemaExpr *td;  // column type
    uint32_t version;
    uint32_t id;
    uint8_t marked;
    uint8_t read_only;
    uint8_t no_hdr;
};

struct VSchemaTable {
    const Symbol *name;
    const VSchemaFunction *untyped;
    VSchemaExpr *limit;  // default column limit
    Tree scope;
    Vector parents;    // VSchemaTable *, block 4
    Vector overrides;  // VSchemaTableOverride *, block 4, by table id
    Vector col;        // VSchemaColumn *, block 16
    Vector cname;      // VSchemaOverloads *, block 16
    Vector phys;       // VSchemaPhysMember *, block 16
    Vector prod;       // VSchemaProduction *, block 64
    Vector vprods;     // Symbol * virtual names, start 1, block 16
    Vector syms;       // Symbol * owned virtual symbols, start 1, block 32
    uint32_t version;
    uint32_t id;
    uint8_t marked;
};

struct VSchemaTableOverride {
    const VSchemaTable *dad;
    Vector by_parent;  // copy of that table's virtual names
    uint32_t ctx;
};

struct VSchemaColumn {
    const Symbol *name;
    VSchemaExpr *read;
    VSchemaExpr *validate;
    VSchemaExpr *limit;
    VSchemaExpr *ptype;  // physical encoding of a simple column, else NULL
    VTypedecl td;
    uint32_t cid_ctx;  // table id
    uint32_t cid_id;   // member id
    uint8_t dflt;
    uint8_t read_only;
    uint8_t simple;
};

struct VSchemaPhysMember {
    const Symbol *name;  // text begins with '.'
    VSchemaExpr *type;
    VSchemaExpr *expr;
    VTypedecl td;
    uint32_t cid_ctx;
    uint32_t cid_id;
    uint8_t stat;
    uint8_t implicit;
};

struct VSchemaDatabase {
    const Symbol *name;
    Tree scope;
    const VSchemaDatabase *dad;
    Vector db;   // VSchemaDbMember * database members
    Vector tbl;  // VSchemaDbMember * table members
    uint32_t version;
    uint32_t id;
    uint8_t marked;
};

struct VSchemaDbMember {
    const Symbol *name;
    const void *decl;  // VSchemaDatabase or VSchemaTable
    uint32_t id;
    uint8_t tmpl;
};

struct VSchema {
    const VSchema *parent;
    Tree scope;
    Tree included;
    Vector include_dirs;
    Vector aliases;
    Vector formats;
    Vector datatypes;
    Vector typesets;
    Vector indirect;
    Vector constants;
    Vector functions;
    Vector function_names;
    Vector physicals;
    Vector physical_names;
    Vector tables;
    Vector table_names;
    Vector databases;
    Vector database_names;
    mutable RefCount refcount;
    uint32_t include_counter;
    // Declarations replaced by a newer version of their major: out of every
    // lookup, but still pointed to by what was parsed before, so they live
    // until the schema goes.
    Vector retired;
};

// ---- the schema object ----
RC VSchemaMake(VSchema **out, const VSchema *parent);
RC VSchemaMakeIntrinsic(VSchema **out);
RC VSchemaAddRef(const VSchema *self);
RC VSchemaRelease(const VSchema *self);
VSchema *VSchemaAttach(const VSchema *self);
RC VSchemaDetach(const VSchema *self);

RC VSchemaAddIncludePath(VSchema *self, const char *path, ...)
    __attribute__((format(printf, 2, 3)));
RC VSchemaVAddIncludePath(VSchema *self, const char *path, va_list args);

RC VSchemaParseText(VSchema *self, const char *name, const char *text, size_t bytes);
RC VSchemaParseTextCallback(VSchema *self, const char *name, TokenTextReadFn reader, void *data);
RC VSchemaParseFile(VSchema *self, const char *path, ...) __attribute__((format(printf, 2, 3)));
RC VSchemaVParseFile(VSchema *self, const char *path, va_list args);

RC VSchemaResolve(const VSchema *self, VFormatdecl *fd, const char *decl, ...)
    __attribute__((format(printf, 3, 4)));
RC VSchemaVResolve(const VSchema *self, VFormatdecl *fd, const char *decl, va_list args);
RC VSchemaResolveTypedecl(const VSchema *self, VTypedecl *td, const char *decl, ...)
    __attribute__((format(printf, 3, 4)));
RC VSchemaVResolveTypedecl(const VSchema *self, VTypedecl *td, const char *decl, va_list args);
RC VSchemaResolveDatatype(const VSchema *self, VTypedecl *td, const char *decl, ...)
    __attribute__((format(printf, 3, 4)));
RC VSchemaVResolveDatatype(const VSchema *self, VTypedecl *td, const char *decl, va_list args);

// The object named by "[(typedecl)] name [#version] [;]", or NULL.
const void *VSchemaFind(const VSchema *self, const VSchemaOverloads **name, uint32_t *type,
                        const char *text, const char *ctx, bool dflt);

uint32_t VSchemaLastIntrinsicTypeId(const VSchema *self);
RC VSchemaListIncludes(const VSchema *self, const NameList **list);
// name#version of every table of the chain with an untyped function.
RC VSchemaListUntypedTables(const VSchema *self, const NameList **list);

const VSchemaFormat *VSchemaFindFormat(const VSchema *self, uint32_t id);
const VSchemaDatatype *VSchemaFindDatatype(const VSchema *self, uint32_t id);
const VSchemaTypeset *VSchemaFindTypeset(const VSchema *self, uint32_t id);
const VSchemaIndirect *VSchemaFindIndirect(const VSchema *self, uint32_t id);

// ---- tables and databases ----
// A member across a table hierarchy: the declaring table's id and an index
// there. A virtual name's symbol carries one as its object.
struct VCtxId {
    uint32_t ctx;
    uint32_t id;
};
VCtxId VSchemaVirtualId(const Symbol *sym);

// The chain's scopes, then every ancestor's in the order of the overrides,
// then the table's own.
RC VSchemaTablePushScopes(SymbolTable *tbl, const VSchema *schema, const VSchemaTable *table);
// VSchemaFind inside the table; cast gets the "(typedecl)" written first.
const void *VSchemaTableFind(const VSchemaTable *self, const VSchema *schema, VTypedecl *cast,
                             const VSchemaOverloads **name, uint32_t *type, const char *text,
                             const char *ctx, bool dflt);
// The symbol that provides a virtual name in this table, or NULL.
const Symbol *VSchemaTableFindOverride(const VSchemaTable *self, const VCtxId *cid);
// The ancestor of the override record at idx, NULL outside the overrides.
const VSchemaTable *VSchemaTableOverrideTable(const VSchemaTable *self, uint32_t idx);
int VSchemaColumnCompareTypedecl(const VSchemaColumn *a, const VSchemaColumn *b);
// Run-time extension for stored columns the declaration does not mention.
RC VSchemaTableAddImplicitPhysMember(VSchemaTable *self, const VTypedecl *td, Symbol *sym,
                                     const String *name);
RC VSchemaTableAddImplicitColumn(VSchemaTable *self, const String *member, const String *name);
// A table of the source's name and version whose only parent is the source,
// put in the source's place among its name's versions.
RC VSchemaTableExtend(const VSchemaTable *self, VSchemaTable **out, VSchema *schema);

// VSchemaFind inside the database and its ancestors.
const void *VSchemaDatabaseFind(const VSchemaDatabase *self, const VSchema *schema,
                                const VSchemaOverloads **name, uint32_t *type, const char *text,
                                const char *ctx);

// ---- type algebra ----
RC VSchemaDescribeTypedecl(const VSchema *self, VTypeDescriptor *desc, const VTypedecl *td);
RC VSchemaDescribeDatatype(const VSchema *self, VDatatypeInfo *info, uint32_t type_id);
uint32_t VTypeDescriptorBits(const VTypeDescriptor *desc);
bool VTypedeclToSupertype(const VTypedecl *self, const VSchema *schema, VTypedecl *cast);
RC VTypedeclToText(const VTypedecl *self, const VSchema *schema, char *buffer, size_t bsize);
RC VFormatdeclToText(const VFormatdecl *self, const VSchema *schema, char *buffer, size_t bsize);
bool VTypedeclToTypedecl(const VTypedecl *self, const VSchema *schema, const VTypedecl *to,
                         VTypedecl *cast, uint32_t *distance);
bool VTypedeclCommonAncestor(const VTypedecl *self, const VSchema *schema, const VTypedecl *peer,
                             VTypedecl *ancestor, uint32_t *distance);
bool VFormatdeclToFormatdecl(const VFormatdecl *self, const VSchema *schema, const VFormatdecl *to,
                             VFormatdecl *cast, uint32_t distances[2]);
bool VFormatdeclCommonAncestor(const VFormatdecl *self, const VSchema *schema,
                               const VFormatdecl *peer, VFormatdecl *ancestor,
                               uint32_t distances[2]);

// ---- instantiation ----
// Bind a function's schema or factory parameters to actual arguments (a
// Vector of expressions) for one instantiation, saving the bindings they
// had; restore puts those back. A physical's decode record holds the
// parameters of both its bodies.
RC VSchemaFunctionBindSchemaParams(const VSchemaFunction *self, Vector *prior, const Vector *subst);
RC VSchemaFunctionRestoreSchemaParams(const VSchemaFunction *self, Vector *prior);
RC VSchemaFunctionBindFactParams(const VSchemaFunction *self, Vector *prior, const Vector *subst);
RC VSchemaFunctionRestoreFactParams(const VSchemaFunction *self, Vector *prior);
RC VSchemaPhysicalBindSchemaParams(const VSchemaPhysical *self, Vector *prior, const Vector *subst);
RC VSchemaPhysicalRestoreSchemaParams(const VSchemaPhysical *self, Vector *prior);
RC VSchemaPhysicalBindFactParams(const VSchemaPhysical *self, Vector *prior, const Vector *subst);
RC VSchemaPhysicalRestoreFactParams(const VSchemaPhysical *self, Vector *prior);
