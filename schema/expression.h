// Schema expressions: shared, reference-counted records of one of sixteen
// kinds (constants, type expressions, references, calls, casts, negations,
// conditionals, vectors), and the evaluation of constant expressions into
// typed constants.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "schema/schema.h"

enum VSchemaExprKind : uint32_t {
    eTypeExpr = 0,
    eConstExpr = 1,
    eParamExpr = 2,
    eFormalParamExpr = 3,
    eProdExpr = 4,
    eFwdExpr = 5,
    eFuncParamExpr = 6,
    eColExpr = 7,
    ePhysExpr = 8,
    eFuncExpr = 9,
    eScriptExpr = 10,
    ePhysEncExpr = 11,
    eCastExpr = 12,
    eNegateExpr = 13,
    eCondExpr = 14,
    eVectorExpr = 15,
};

struct VSchemaExpr {
    uint32_t kind;
    std::atomic<int32_t> refcount;
};

struct VSchemaTypeExpr {
    VSchemaExpr dad;
    const VSchemaFormat *fmt;
    const VSchemaDatatype *dt;
    const VSchemaTypeset *ts;
    const VSchemaIndirect *id;
    VSchemaExpr *dim;
    VFormatdecl fd;
    uint8_t resolved;
};

// The element data follows the typedecl, at offset 16 of the record.
struct VSchemaConstExpr {
    VSchemaExpr dad;
    VTypedecl td;  // td.dim is the element count
    uint64_t u[1];
};
static_assert(offsetof(VSchemaConstExpr, u) == 16);

struct VSchemaSymExpr {
    VSchemaExpr dad;
    const Symbol *sym;
    uint8_t alt;  // written with a leading '@'
};

struct VSchemaFuncExpr {
    VSchemaExpr dad;
    const VSchemaFunction *func;
    Vector schem;
    Vector pfact;
    Vector pfunc;
    uint32_t version;
    uint8_t version_requested;
    uint8_t untyped;
};

struct VSchemaPhysEncExpr {
    VSchemaExpr dad;
    const VSchemaPhysical *phys;
    Vector schem;
    Vector pfact;
    uint32_t version;
    uint8_t version_requested;
};

struct VSchemaUnaryExpr {
    VSchemaExpr dad;
    VSchemaExpr *expr;
};

struct VSchemaBinExpr {
    VSchemaExpr dad;
    VSchemaExpr *left;
    VSchemaExpr *right;
};

struct VSchemaVectorExpr {
    VSchemaExpr dad;
    Vector expr;
};

// Bytes of a constant's element data.
inline uint8_t *VSchemaConstData(VSchemaConstExpr *self) {
    return reinterpret_cast<uint8_t *>(self->u);
}
inline const uint8_t *VSchemaConstData(const VSchemaConstExpr *self) {
    return reinterpret_cast<const uint8_t *>(self->u);
}

void VSchemaExprAddRef(const VSchemaExpr *self);
int32_t VSchemaExprRelease(const VSchemaExpr *self);

RC VSchemaExprEvalConst(const VSchema *self, const VTypedecl *td, const VSchemaExpr *expr,
                        VSchemaExpr **value);
RC VSchemaExprEvalU32(const VSchema *self, const VSchemaExpr *expr, uint32_t *value);
RC VSchemaExprEvalU32Count(const VSchema *self, const VSchemaExpr *expr, uint32_t count,
                           uint32_t *value);
RC VSchemaExprEvalU64(const VSchema *self, const VSchemaExpr *expr, uint64_t *value);
RC VSchemaExprValidate(const VSchemaExpr *self);
RC VSchemaExprToFormatdecl(const VSchemaExpr *self, const VSchema *schema, VFormatdecl *fd);
RC VSchemaExprToTypedecl(const VSchemaExpr *self, const VSchema *schema, VTypedecl *td);

// Reads a physical encoding expression from text in the schema chain's
// scopes; with td, also the column type it gives.
RC VSchemaParsePhysicalEncoding(const VSchema *self, VTypedecl *td, VSchemaExpr **expr,
                                const char *text, const char *name);

// Ids of the intrinsic types that literals take, looked up once by name.
enum VSchemaLiteralType {
    litU32,
    litU64,
    litI8,
    litI16,
    litI32,
    litI64,
    litF64,
    litBool,
    litAscii,
    litUtf8,
    litCount,
};
uint32_t VSchemaLiteralTypeId(const VSchema *self, VSchemaLiteralType which);
