// VProduction: a node of a cursor's read graph. Asked for a row, it gives the
// blob holding that row, and keeps the last blob it gave (one reference) to
// answer later rows inside it again while the blob's no-cache flag is clear.
//
// Kinds and the parts that follow the common record:
//   simple   (VSimpleProd)   the input production; sub-kinds retype, pass,
//                            envelope decode, envelope encode
//   function (VFunctionProd) the transform function and its parameters;
//                            sub-kind is the function's variant
//   script   (VScriptProd)   the production the script returns, and the
//                            productions it owns
//   physical (VPhysicalProd) a stored column, read through its source table
//   column                   write side; refused when reading
#pragma once

#include <cstdint>

#include "engine/blob.h"
#include "engine/transform_protocol.h"
#include "runtime/rc.h"
#include "runtime/vector.h"
#include "schema/schema.h"

enum : uint8_t {
    prodSimple = 0,
    prodFunction = 1,
    prodScript = 2,
    prodPhysical = 3,
    prodColumn = 4,
};

enum : uint8_t {
    prodSimpleCast = 0,
    prodSimplePage2Blob = 1,
    prodSimpleSerial2Blob = 2,
    prodSimpleBlob2Serial = 3,
};

enum : uint8_t {
    prodScriptReturn = 0,
};

enum : uint8_t {
    vftEncoding = 1,
    vftDecoding = 2,
    vftEither = 3,
};

struct VProduction {
    VBlob *cache;  // the last blob produced, or NULL
    VFormatdecl fd;
    VTypeDescriptor desc;  // element size = intrinsic_bits x intrinsic_dim
    VCtxId cid;            // the schema object it was built for; 0 when none
    uint32_t index;        // position in the owning vector
    uint8_t kind;
    uint8_t sub_kind;
    uint8_t direction;
    uint8_t control;   // 1: a control parameter of a page function
    const char *name;  // informative only
};

struct VSimpleProd {
    VProduction dad;
    VProduction *in;
};

struct VFunctionProd {
    VProduction dad;
    const VCursor *curs;
    const VTable *table;  // the cursor's table, handed to every call
    void *fself;
    void (*whack)(void *self);
    decltype(VFunctionDescriptor::function) u;
    Vector parms;  // parameter productions, owned elsewhere
};

struct VScriptProd {
    VProduction dad;
    VProduction *rtn;
    Vector owned;
};

// A physical production reads its blobs from a source behind a function
// table: the stored column, or a canned source in tests.
struct VPhysicalSourceVt {
    uint32_t version;  // 1
    RC (*read)(void *self, VBlob **out, int64_t row, uint32_t hint);
    RC (*id_range)(void *self, int64_t *first, int64_t *last);
    uint32_t (*fixed_row_length)(void *self, int64_t row);
    void (*whack)(void *self);
};

struct VPhysicalProd {
    VProduction dad;
    const VPhysicalSourceVt *vt;
    void *src;
};

// Allocates the zeroed record of `size` bytes and appends it to `owned` (its
// index); fd, desc and cid may be NULL.
RC VProductionMake(VProduction **out, Vector *owned, size_t size, uint8_t kind, uint8_t sub_kind,
                   const char *name, const VFormatdecl *fd, const VTypeDescriptor *desc,
                   const VCtxId *cid, uint8_t direction);
RC VSimpleProdMake(VProduction **out, Vector *owned, uint8_t sub_kind, const char *name,
                   const VFormatdecl *fd, const VTypeDescriptor *desc, const VCtxId *cid,
                   VProduction *in, uint8_t direction);
// The cursor's table and schema are handed in beside the cursor: the schema
// gives the byte-swap function of a pass production's datatype.
RC VFunctionProdMake(VProduction **out, Vector *owned, const VCursor *curs, const VTable *table,
                     const VSchema *schema, uint32_t variant, const char *name,
                     const VFormatdecl *fd, const VTypeDescriptor *desc, uint8_t direction);
RC VScriptProdMake(VProduction **out, Vector *owned, uint8_t sub_kind, const char *name,
                   const VFormatdecl *fd, const VTypeDescriptor *desc, uint8_t direction);
RC VPhysicalProdMake(VProduction **out, Vector *owned, const char *name, const VFormatdecl *fd,
                     const VTypeDescriptor *desc, const VPhysicalSourceVt *vt, void *src);
void VProductionWhack(VProduction *self, Vector *owned);

RC VProductionReadBlob(VProduction *self, VBlob **out, int64_t row, uint32_t hint);
RC VProductionColumnIdRange(const VProduction *self, int64_t *first, int64_t *last);
RC VProductionPageIdRange(VProduction *self, int64_t row, int64_t *first, int64_t *last);
uint32_t VProductionFixedRowLength(const VProduction *self, int64_t row, bool top);
uint32_t VProductionRowLength(VProduction *self, int64_t row);

RC VSimpleProdRead(VSimpleProd *self, VBlob **out, int64_t row, uint32_t hint);
RC VFunctionProdReadBlob(VFunctionProd *self, VBlob **out, int64_t row, uint32_t hint);
RC VFunctionProdRead(VFunctionProd *self, VBlob **out, int64_t row, uint32_t hint);
RC VScriptProdRead(VScriptProd *self, VBlob **out, int64_t row, uint32_t hint);

// The calls by variant, on the parameter blobs read for the rows asked. Each
// gives a new blob with one reference (blob-N: the function's; pass: the
// first parameter's).
RC VFunctionProdCallLegacyBlobFunc(VFunctionProd *self, VBlob **out, const VFunctionInfo *info,
                                   const Vector *args);
RC VFunctionProdCallDetRowFunc(VFunctionProd *self, VBlob **out, const VFunctionInfo *info,
                               const Vector *args, int64_t row, uint32_t count);
RC VFunctionProdCallPageFunc(VFunctionProd *self, VBlob **out, const VFunctionInfo *info,
                             const Vector *args);
RC VFunctionProdCallRowFunc(VFunctionProd *self, VBlob **out, const VFunctionInfo *info,
                            const Vector *args, int64_t row);
RC VFunctionProdCallArrayFunc(VFunctionProd *self, VBlob **out, const VFunctionInfo *info,
                              const Vector *args);
RC VFunctionProdCallBlobFunc(VFunctionProd *self, VBlob **out, const VFunctionInfo *info,
                             const Vector *args);
RC VFunctionProdCallBlobNFunc(VFunctionProd *self, VBlob **out, const VFunctionInfo *info,
                              const Vector *args, int64_t row);
RC VFunctionProdCallPassFunc(VFunctionProd *self, VBlob **out, const VFunctionInfo *info,
                             const Vector *args);

// The types of a function production's parameters, on the stack for up to
// 16 of them.
struct VFunctionParamsStore {
    VFunctionParams params;
    VFunctionParam local[16];
};
RC VFunctionParamsBuild(VFunctionParamsStore *self, const Vector *parms);
void VFunctionParamsWhack(VFunctionParamsStore *self);

// Calls the factory and takes its descriptor into the production. A
// factory found by name (external) must give a variant 1..6 and a function.
RC VFunctionFactoryCall(VFunctionProd *prod, const VFactoryDescriptor *factory, bool external,
                        const VFactoryInfo *info, const VFactoryParams *cp,
                        const VFunctionParams *dp);

struct VSchemaFunction;

// The constant factory arguments of one call, evaluated against the
// function's formal factory parameters; on the stack for up to 16.
struct VFactoryParamsStore {
    VFactoryParams params;
    VFactoryParam local[16];
    VSchemaExpr *local_consts[16];
    VSchemaExpr **consts;  // the evaluated constants, released by the whack
    uint32_t count;        // entries of consts
};
// args: the call's factory argument expressions, in order.
RC VFactoryParamsBuild(VFactoryParamsStore *self, const VSchema *schema,
                       const VSchemaFunction *decl, const Vector *args);
RC VFactoryParamsFill(VFactoryParamsStore *self, const VSchema *schema, const VSchemaFunction *decl,
                      const Vector *args);
void VFactoryParamsWhack(VFactoryParamsStore *self);
