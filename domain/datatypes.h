// VDatatypes: a schema's type system seen by callers that only turn type
// names into ids and sizes. It is a VSchema reference under another name.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "runtime/rc.h"
#include "schema/schema.h"

// Callers hold this type by pointer only; the address is that of a VSchema.
struct VDatatypes;

// The cast makes no new object and takes no reference, so the result is valid only as long as the
// caller's own reference.
inline const VSchema *VDatatypesSchema(const VDatatypes *self) {
    return reinterpret_cast<const VSchema *>(self);
}

RC VDatatypesAddRef(const VDatatypes *self);
RC VDatatypesRelease(const VDatatypes *self);
// The attribute lets the compiler check the arguments against text, so a name from outside belongs
// behind "%s".
RC VDatatypesResolveTypedecl(const VDatatypes *self, VTypedecl *td, const char *text, ...)
    __attribute__((format(printf, 3, 4)));
RC VDatatypesVResolveTypedecl(const VDatatypes *self, VTypedecl *td, const char *text,
                              va_list args);
RC VDatatypesResolveTypename(const VDatatypes *self, VDatatypeInfo *info, const char *name);
RC VDatatypesDescribeTypeid(const VDatatypes *self, VDatatypeInfo *info, uint32_t type_id);
RC VDatatypesSizeofTypedecl(const VDatatypes *self, uint64_t *bits, const VTypedecl *td);
RC VDatatypesSizeofTypeid(const VDatatypes *self, uint64_t *bits, uint32_t type_id, bool whole);
RC VDatatypesTypedeclToText(const VDatatypes *self, char *buffer, size_t bsize,
                            const VTypedecl *td);
// Returns false and leaves td as it was when there is no supertype.
bool VDatatypesToSupertype(const VDatatypes *self, VTypedecl *td);
RC VDatatypesWalkToIntrinsic(const VDatatypes *self, VTypedecl *td);
bool VDatatypesCastable(const VDatatypes *self, const VTypedecl *to, const VTypedecl *from);
