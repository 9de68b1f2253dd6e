/*
 * Answers questions about types by handing them to the schema behind the VDatatypes pointer, which
 * S recovers by a cast. Some functions only forward, a few with the arguments in another order;
 * the others join several schema calls, such as name to id to description, or repeat the step to a
 * supertype. The ones that return sizes or a description clear the result before the lookup, so a
 * failed lookup leaves zeros.
 */
#include "domain/datatypes.h"

namespace {

const VSchema *S(const VDatatypes *self) {
    return VDatatypesSchema(self);
}

}  // namespace

RC VDatatypesAddRef(const VDatatypes *self) {
    return VSchemaAddRef(S(self));
}
RC VDatatypesRelease(const VDatatypes *self) {
    return VSchemaRelease(S(self));
}

RC VDatatypesVResolveTypedecl(const VDatatypes *self, VTypedecl *td, const char *text,
                              va_list args) {
    return VSchemaVResolveDatatype(S(self), td, text, args);
}

RC VDatatypesResolveTypedecl(const VDatatypes *self, VTypedecl *td, const char *text, ...) {
    va_list args;
    va_start(args, text);
    RC rc = VDatatypesVResolveTypedecl(self, td, text, args);
    // The argument list must be ended on success and failure alike, so the result is held until
    // after this call.
    va_end(args);
    return rc;
}

RC VDatatypesResolveTypename(const VDatatypes *self, VDatatypeInfo *info, const char *name) {
    if (info == nullptr) return RC(rcZAV, rcSchema, rcResolving, rcParam, rcNull);
    *info = VDatatypeInfo{};
    VTypedecl td{};
    // The name goes through "%s" so that a percent sign in it is not taken as a format. A null
    // name is looked up as empty text.
    RC rc = VSchemaResolveDatatype(S(self), &td, "%s", name != nullptr ? name : "");
    if (rc == 0) rc = VSchemaDescribeDatatype(S(self), info, td.type_id);
    // Clears again whatever a failed description may have filled in.
    if (rc != 0) *info = VDatatypeInfo{};
    return rc;
}

RC VDatatypesDescribeTypeid(const VDatatypes *self, VDatatypeInfo *info, uint32_t type_id) {
    return VSchemaDescribeDatatype(S(self), info, type_id);
}

RC VDatatypesSizeofTypedecl(const VDatatypes *self, uint64_t *bits, const VTypedecl *td) {
    if (bits == nullptr) return RC(rcZAV, rcSchema, rcAccessing, rcParam, rcNull);
    *bits = 0;
    VTypeDescriptor desc{};
    RC rc = VSchemaDescribeTypedecl(S(self), &desc, td);
    // Widened before multiplying, so the product is formed in 64 bits; 8 bits by 4 elements gives
    // 32.
    if (rc == 0) *bits = static_cast<uint64_t>(desc.intrinsic_bits) * desc.intrinsic_dim;
    return rc;
}

// For a type of four 8-bit elements, whole gives 32 and otherwise 8.
RC VDatatypesSizeofTypeid(const VDatatypes *self, uint64_t *bits, uint32_t type_id, bool whole) {
    if (bits == nullptr) return RC(rcWEX, rcType, rcAccessing, rcParam, rcNull);
    *bits = 0;
    if (self == nullptr) return RC(rcWEX, rcType, rcAccessing, rcSelf, rcNull);
    VDatatypeInfo info{};
    RC rc = VSchemaDescribeDatatype(S(self), &info, type_id);
    if (rc != 0) return rc;
    *bits = whole ? static_cast<uint64_t>(info.elem_bits) * info.dim : info.elem_bits;
    return 0;
}

RC VDatatypesTypedeclToText(const VDatatypes *self, char *buffer, size_t bsize,
                            const VTypedecl *td) {
    return VTypedeclToText(td, S(self), buffer, bsize);
}

bool VDatatypesToSupertype(const VDatatypes *self, VTypedecl *td) {
    if (td == nullptr) return false;
    // The supertype goes to a local first, so td keeps its value when there is none.
    VTypedecl up{};
    if (!VTypedeclToSupertype(td, S(self), &up)) return false;
    *td = up;
    return true;
}

// Type ids up to the last intrinsic one count as intrinsic. The walk replaces td step by step
// until its id falls in that range, and also ends, still with 0, at a type that has no supertype.
RC VDatatypesWalkToIntrinsic(const VDatatypes *self, VTypedecl *td) {
    if (self == nullptr) return RC(rcZAV, rcType, rcCasting, rcSelf, rcNull);
    if (td == nullptr) return RC(rcZAV, rcType, rcCasting, rcParam, rcNull);
    const uint32_t last = VSchemaLastIntrinsicTypeId(S(self));
    if (last == 0) return RC(rcZAV, rcType, rcCasting, rcSelf, rcInvalid);
    while (td->type_id > last)
        if (!VDatatypesToSupertype(self, td)) break;
    return 0;
}

bool VDatatypesCastable(const VDatatypes *self, const VTypedecl *to, const VTypedecl *from) {
    if (self == nullptr || to == nullptr || from == nullptr) return false;
    VTypedecl cast{};
    uint32_t distance = 0;
    // Only whether a cast exists is reported; the resulting type and distance are dropped. Note
    // that the source type comes first here, unlike in this function's own parameters.
    return VTypedeclToTypedecl(from, S(self), to, &cast, &distance);
}
