/*
 * Builds, reads and frees the nodes of a read graph and answers questions about row ranges and row
 * lengths. A read enters at VProductionReadBlob, which tries the node's cached blob first and then
 * dispatches on kind; simple, script and function nodes call back into it for their inputs, so a
 * request travels down until a physical source supplies blobs. References travel back up: a blob
 * handed out carries one reference for the caller, and a second one stays in the node's cache. The
 * Make functions zero the record before filling it, so parts not yet set read as null.
 * VProductionWhack undoes a Make.
 */
#include "engine/production.h"

#include <cstring>

#include "engine/production_rows.h"
#include "runtime/memory.h"

namespace {

// A production may succeed and still give no blob. Callers that cannot go on without one turn that
// case into this error.
constexpr RC kNoBlob = RC(rcWEX, rcProduction, rcReading, rcBlob, rcNull);

// Element size in bits, widened to 64 bits before the multiply: 8 bits with dimension 4 gives 32.
uint64_t ElemBits(const VProduction *p) {
    return uint64_t(p->desc.intrinsic_bits) * p->desc.intrinsic_dim;
}

// Gives back the one reference held for each blob in the vector, then frees the vector's own
// storage. The null callback means VectorWhack does nothing to the entries, so the loop has to
// come first.
void DropParams(Vector *blobs) {
    for (uint32_t i = 0; i < blobs->len; ++i)
        VBlobDropRef(static_cast<VBlob *>(VectorGet(blobs, blobs->start + i)));
    VectorWhack(blobs, nullptr, nullptr);
}

// Takes a position from 0 and adds the vector's start, since VectorGet is addressed by index and
// not by position. The caller keeps i below parms.len.
VProduction *Param(const VFunctionProd *self, uint32_t i) {
    return static_cast<VProduction *>(VectorGet(&self->parms, self->parms.start + i));
}

// Compare: walks both sides in stretches over which their rows stay in step
// and hands each stretch to the function once.
RC CompareRead(VFunctionProd *self, int64_t row, uint32_t hint) {
    // Two parameters are read, so fewer is an error. No blob is produced: when the sides match,
    // the reader above sees rc 0 with a null blob.
    if (self->parms.len < 2) return RC(rcWEX, rcFunction, rcReading, rcParam, rcInsufficient);
    constexpr RC kCorrupt = RC(rcWEX, rcBlob, rcValidating, rcBlob, rcCorrupt);
    VBlob *a = nullptr, *b = nullptr;
    RC rc = VProductionReadBlob(Param(self, 0), &a, row, hint);
    if (rc == 0 && a == nullptr) rc = kNoBlob;
    if (rc == 0) rc = VProductionReadBlob(Param(self, 1), &b, row, hint);
    if (rc == 0 && b == nullptr) rc = kNoBlob;
    // Zeroed here because the cleanup at the end whacks both maps even when an earlier step failed
    // and neither was set up.
    VBlobRowMap ma{}, mb{};
    // The function is given raw elements of both sides, so width and byte order must agree before
    // any row is looked at.
    if (rc == 0 && (a->data.elem_bits != b->data.elem_bits || a->byte_order != b->byte_order))
        rc = kCorrupt;
    if (rc == 0) rc = VBlobRowMapInit(&ma, a);
    if (rc == 0) rc = VBlobRowMapInit(&mb, b);
    // The walk covers the whole of the first blob from its start, not just the row asked for.
    int64_t r = a != nullptr ? a->start : 0;
    while (rc == 0 && r <= a->stop) {
        // The second side must reach back to r, otherwise this row has nothing to be compared
        // with.
        if (r < b->start) {
            rc = kCorrupt;
            break;
        }
        if (r > b->stop) {
            // The second side ends first: its next blob covers the rest.
            VBlobRowMapWhack(&mb);
            VBlobDropRef(b);
            b = nullptr;
            // Rows still to compare, r included, cut to what the 32-bit hint can hold. With
            // a->stop 20 and r 15 this is 6.
            uint64_t left = uint64_t(a->stop) - uint64_t(r) + 1;
            rc = VProductionReadBlob(Param(self, 1), &b, r,
                                     left > UINT32_MAX ? UINT32_MAX : uint32_t(left));
            if (rc == 0 && b == nullptr) rc = kNoBlob;
            // The replacement blob has to pass the same checks as the first one, as it may be laid
            // out differently.
            if (rc == 0 &&
                (b->data.elem_bits != a->data.elem_bits || b->byte_order != a->byte_order))
                rc = kCorrupt;
            // The new blob must hold r itself. This lets the index below be taken from b->start
            // without wrapping.
            if (rc == 0 && (r < b->start || r > b->stop)) rc = kCorrupt;
            if (rc == 0) rc = VBlobRowMapInit(&mb, b);
            if (rc != 0) break;
        }
        // Positions of the same row within each blob. For row 105, a blob starting at 100 gives 5
        // and one starting at 103 gives 2.
        uint64_t ia = uint64_t(r) - uint64_t(a->start), ib = uint64_t(r) - uint64_t(b->start);
        // The row map may describe fewer rows than the blob's id range claims, so both positions
        // are checked before lookup.
        if (ia >= ma.map->row_count || ib >= mb.map->row_count) {
            rc = kCorrupt;
            break;
        }
        uint32_t fa = 0, fb = 0;
        uint32_t la = PageMapFindRow(ma.map, uint32_t(ia), &fa);
        uint32_t lb = PageMapFindRow(mb.map, uint32_t(ib), &fb);
        // A row whose length differs between the sides is a mismatch, found without calling the
        // function.
        if (la != lb) {
            rc = kCorrupt;
            break;
        }
        // Rows of one length on both sides that run on in storage form one
        // stretch: walk while both stay contiguous.
        uint64_t n = 1, elems = la;
        // Rows each map has left from r on. With limit, they keep the walk inside both blobs and
        // inside the first blob's range.
        uint64_t max_a = ma.map->row_count - ia, max_b = mb.map->row_count - ib;
        uint64_t limit = uint64_t(a->stop) - uint64_t(r) + 1;
        while (n < limit && n < max_a && n < max_b) {
            uint32_t na = 0, nb = 0;
            uint32_t lna = PageMapFindRow(ma.map, uint32_t(ia + n), &na);
            uint32_t lnb = PageMapFindRow(mb.map, uint32_t(ib + n), &nb);
            // Each next row must begin exactly where the stretch ends on both sides. With rows of
            // 3, 3 and 2 elements at offsets 0, 3 and 6, elems goes 3, 6, 8 and n reaches 3. A row
            // that reuses earlier storage fails the test and starts a new stretch.
            if (lna != lnb || uint64_t(na) != fa + elems || uint64_t(nb) != fb + elems) break;
            elems += lna;
            ++n;
        }
        uint64_t ebits = a->data.elem_bits;
        // The buffer's bit offset is turned into whole elements and added to the row's offset: 16
        // bits at 8 bits per element adds 2. A width of 0 is replaced by 1 to avoid dividing by
        // zero.
        VRowArg ra{elems, ebits, fa + uint64_t(a->data.bit_offset) / (ebits ? ebits : 1),
                   a->data.base, 0};
        VRowArg rb{elems, ebits, fb + uint64_t(b->data.bit_offset) / (ebits ? ebits : 1),
                   b->data.base, 0};
        // The stretch must end within the elements each buffer holds. An empty stretch may have a
        // null base and still goes to the function.
        if (elems != 0 && (a->data.base == nullptr || b->data.base == nullptr ||
                           fa + elems > a->data.elem_count || fb + elems > b->data.elem_count)) {
            rc = kCorrupt;
            break;
        }
        // A nonzero result from the function ends the walk and becomes the result of the read.
        if ((rc = self->u.compare(self->fself, &ra, &rb)) != 0) break;
        // Tested before r moves, so r never steps past a->stop; adding first could overflow when
        // a->stop is INT64_MAX.
        if (uint64_t(a->stop) - uint64_t(r) + 1 <= n) break;
        r += int64_t(n);
    }
    VBlobRowMapWhack(&ma);
    VBlobRowMapWhack(&mb);
    VBlobDropRef(a);
    VBlobDropRef(b);
    return rc;
}

}  // namespace

// Common part of the other Make functions. They pass the size of their own record, which begins
// with a VProduction, and fill in the rest afterwards. On failure *out is null and nothing stays
// allocated.
RC VProductionMake(VProduction **out, Vector *owned, size_t size, uint8_t kind, uint8_t sub_kind,
                   const char *name, const VFormatdecl *fd, const VTypeDescriptor *desc,
                   const VCtxId *cid, uint8_t direction) {
    if (out == nullptr) return RC(rcWEX, rcProduction, rcResolving, rcParam, rcNull);
    *out = nullptr;
    if (size < sizeof(VProduction)) return RC(rcWEX, rcProduction, rcResolving, rcParam, rcInvalid);
    auto *p = static_cast<VProduction *>(MemAllocZero(1, size));
    if (p == nullptr) return RC(rcWEX, rcProduction, rcResolving, rcMemory, rcExhausted);
    if (owned != nullptr) {
        // The vector writes the slot number into p->index, which VProductionWhack later uses to
        // find and clear the slot.
        RC rc = VectorAppend(owned, &p->index, p);
        if (rc != 0) {
            MemFree(p);
            return RC(rcWEX, rcProduction, rcResolving, rcMemory, rcExhausted);
        }
    }
    p->kind = kind;
    p->sub_kind = sub_kind;
    // Only the pointer is kept, so the text must outlive the production; fd, desc and cid are
    // copied by value.
    p->name = name;
    if (fd != nullptr) p->fd = *fd;
    if (desc != nullptr) p->desc = *desc;
    if (cid != nullptr) p->cid = *cid;
    p->direction = direction;
    *out = p;
    return 0;
}

// The input is only referenced: whacking this production leaves `in` alone.
RC VSimpleProdMake(VProduction **out, Vector *owned, uint8_t sub_kind, const char *name,
                   const VFormatdecl *fd, const VTypeDescriptor *desc, const VCtxId *cid,
                   VProduction *in, uint8_t direction) {
    RC rc = VProductionMake(out, owned, sizeof(VSimpleProd), prodSimple, sub_kind, name, fd, desc,
                            cid, direction);
    if (rc == 0) reinterpret_cast<VSimpleProd *>(*out)->in = in;
    return rc;
}

// Leaves fself, whack and the function itself zero, and parms empty. Apart from the swap function
// of a pass production, they are filled in after this returns.
RC VFunctionProdMake(VProduction **out, Vector *owned, const VCursor *curs, const VTable *table,
                     const VSchema *schema, uint32_t variant, const char *name,
                     const VFormatdecl *fd, const VTypeDescriptor *desc, uint8_t direction) {
    RC rc = VProductionMake(out, owned, sizeof(VFunctionProd), prodFunction, uint8_t(variant), name,
                            fd, desc, nullptr, direction);
    if (rc != 0) return rc;
    auto *f = reinterpret_cast<VFunctionProd *>(*out);
    f->curs = curs;
    f->table = table;
    VectorInit(&f->parms, 0, variant == vftPass ? 1 : 4);
    if (variant == vftPass && schema != nullptr && fd != nullptr) {
        // A datatype that is not found is no error here; u.swap then keeps its zero from the
        // allocation.
        const VSchemaDatatype *dt = VSchemaFindDatatype(schema, fd->td.type_id);
        if (dt != nullptr) f->u.swap = dt->byte_swap;
    }
    return 0;
}

// The script starts with no return production. Until rtn is set, reading it fails with the
// null-self error of VProductionReadBlob.
RC VScriptProdMake(VProduction **out, Vector *owned, uint8_t sub_kind, const char *name,
                   const VFormatdecl *fd, const VTypeDescriptor *desc, uint8_t direction) {
    RC rc = VProductionMake(out, owned, sizeof(VScriptProd), prodScript, sub_kind, name, fd, desc,
                            nullptr, direction);
    if (rc == 0) VectorInit(&reinterpret_cast<VScriptProd *>(*out)->owned, 0, 4);
    return rc;
}

RC VPhysicalProdMake(VProduction **out, Vector *owned, const char *name, const VFormatdecl *fd,
                     const VTypeDescriptor *desc, const VPhysicalSourceVt *vt, void *src) {
    // The table is checked once, here, so readers can call vt->read without testing it. The other
    // entries are optional and are tested where they are used.
    if (vt == nullptr || vt->version != 1 || vt->read == nullptr) {
        if (out != nullptr) *out = nullptr;
        return RC(rcWEX, rcProduction, rcResolving, rcInterface, rcBadVersion);
    }
    // The source is taken over only on success. After a failure its whack has not been called, and
    // src is still the caller's to release.
    RC rc = VProductionMake(out, owned, sizeof(VPhysicalProd), prodPhysical, 1, name, fd, desc,
                            nullptr, vftDecoding);
    if (rc != 0) return rc;
    auto *p = reinterpret_cast<VPhysicalProd *>(*out);
    p->vt = vt;
    p->src = src;
    return 0;
}

// Frees one production. Inputs and parameters are left alone, as their owning vector is
// responsible for them; a script also whacks the productions in its own vector. Pass the vector
// the production was made in, or null if there was none.
void VProductionWhack(VProduction *self, Vector *owned) {
    if (self == nullptr) return;
    // The unsigned subtraction also rejects an index below start: index 2 with start 5 wraps to a
    // huge number. The slot must still hold this very production before it is cleared.
    if (owned != nullptr && self->index - owned->start < owned->len &&
        VectorGet(owned, self->index) == self) {
        // An occupied slot is cleared by a swap; a set would leave it.
        void *prior = nullptr;
        VectorSwap(owned, self->index, nullptr, &prior);
    }
    VBlobDropRef(self->cache);
    self->cache = nullptr;
    switch (self->kind) {
    case prodFunction: {
        auto *f = reinterpret_cast<VFunctionProd *>(self);
        // Frees the list alone; the null callback leaves the parameter productions untouched.
        VectorWhack(&f->parms, nullptr, nullptr);
        if (f->whack != nullptr) f->whack(f->fself);
        break;
    }
    case prodScript: {
        auto *s = reinterpret_cast<VScriptProd *>(self);
        // Inner productions may be whacked in any order; each clears its slot.
        for (uint32_t i = 0; i < s->owned.len; ++i) {
            auto *inner = static_cast<VProduction *>(VectorGet(&s->owned, s->owned.start + i));
            VProductionWhack(inner, &s->owned);
        }
        VectorWhack(&s->owned, nullptr, nullptr);
        break;
    }
    case prodPhysical: {
        auto *p = reinterpret_cast<VPhysicalProd *>(self);
        if (p->vt != nullptr && p->vt->whack != nullptr) p->vt->whack(p->src);
        break;
    }
    default:
        break;
    }
    MemFree(self);
}

// On success the caller owns one reference to *out and must drop it. A result of 0 with a null
// *out means the source had no blob, and callers have to test for it.
RC VProductionReadBlob(VProduction *self, VBlob **out, int64_t row, uint32_t hint) {
    if (out == nullptr) return RC(rcWEX, rcProduction, rcReading, rcParam, rcNull);
    *out = nullptr;
    if (self == nullptr) return RC(rcWEX, rcProduction, rcReading, rcSelf, rcNull);
    VBlob *cached = self->cache;
    if (cached != nullptr) {
        // A no-cache blob is still stored below but is never served again, so each request for it
        // goes back to the source.
        if (!cached->no_cache && cached->start <= row && row <= cached->stop) {
            RC rc = VBlobAddRef(cached);
            if (rc != 0) return rc;
            *out = cached;
            return 0;
        }
        // The old blob is let go before the new read starts, so a failed read leaves the cache
        // empty.
        self->cache = nullptr;
        VBlobDropRef(cached);
    }
    VBlob *blob = nullptr;
    RC rc = 0;
    switch (self->kind) {
    case prodSimple:
        rc = VSimpleProdRead(reinterpret_cast<VSimpleProd *>(self), &blob, row, hint);
        break;
    case prodFunction:
        rc = VFunctionProdReadBlob(reinterpret_cast<VFunctionProd *>(self), &blob, row, hint);
        break;
    case prodScript:
        rc = VScriptProdRead(reinterpret_cast<VScriptProd *>(self), &blob, row, hint);
        break;
    case prodPhysical: {
        auto *p = reinterpret_cast<VPhysicalProd *>(self);
        rc = p->vt->read(p->src, &blob, row, hint);
        break;
    }
    case prodColumn:
        return RC(rcWEX, rcColumn, rcReading, rcSchema, rcInvalid);
    default:
        return RC(rcWEX, rcProduction, rcReading, rcType, rcUnknown);
    }
    if (rc != 0) {
        // A reader may have set its blob before failing; that reference is dropped here and *out
        // stays null.
        VBlobDropRef(blob);
        return rc;
    }
    if (blob == nullptr) return 0;
    // The reader's reference goes to the cache, and this added one goes to the caller.
    if ((rc = VBlobAddRef(blob)) != 0) {
        VBlobDropRef(blob);
        return rc;
    }
    self->cache = blob;
    *out = blob;
    return 0;
}

RC VSimpleProdRead(VSimpleProd *self, VBlob **out, int64_t row, uint32_t hint) {
    *out = nullptr;
    VBlob *in = nullptr;
    // Refused before the input is read, so the default case below can only mean blob to serial.
    if (self->dad.sub_kind > prodSimpleBlob2Serial)
        return RC(rcWEX, rcProduction, rcReading, rcProduction, rcCorrupt);
    RC rc = VProductionReadBlob(self->in, &in, row, hint);
    // An input without a blob is passed on as rc 0 with a null *out.
    if (rc != 0 || in == nullptr) return rc;
    uint64_t bits = ElemBits(&self->dad);
    switch (self->dad.sub_kind) {
    case prodSimpleCast:
        // The buffer is cast when the widths differ or the input is wider than 32 bits. With a
        // target of 8 x 4 = 32 bits, 8-bit input is cast and 32-bit input passes as it is, while
        // 64-bit input is cast even to 64.
        if (self->dad.fd.fmt == 0 && self->dad.fd.td.type_id > 2 && bits != 0 &&
            (bits != in->data.elem_bits || in->data.elem_bits > 32)) {
            rc = BitBufferCast(&in->data, &in->data, bits, true);
            if (rc != 0) {
                VBlobDropRef(in);
                return rc;
            }
        }
        *out = in;
        return 0;
    case prodSimplePage2Blob:
        *out = in;
        return 0;
    case prodSimpleSerial2Blob: {
        BitBuffer bytes{};
        // The envelope is decoded as bytes, whatever element width the input carried. Both the
        // byte buffer and the input are released whether or not decoding worked.
        rc = BitBufferCast(&in->data, &bytes, 8, true);
        if (rc == 0) rc = VBlobDeserialize(out, in->start, in->stop, &bytes, uint32_t(bits));
        BitBufferWhack(&bytes);
        VBlobDropRef(in);
        return rc;
    }
    default: {
        VBlob *blob = nullptr;
        rc = VBlobNew(&blob, in->start, in->stop, "blob2serial");
        if (rc == 0) {
            blob->data.elem_bits = 8;
            // The new blob shares the input's page map, so it takes its own reference; the input
            // is dropped below.
            blob->pm = in->pm;
            PageMapAddRef(in->pm);
            rc = VBlobSerialize(in, &blob->data);
            if (rc != 0) {
                VBlobRelease(blob);
                blob = nullptr;
            }
        }
        VBlobDropRef(in);
        *out = blob;
        return rc;
    }
    }
}

RC VScriptProdRead(VScriptProd *self, VBlob **out, int64_t row, uint32_t hint) {
    return VProductionReadBlob(self->rtn, out, row, hint);
}

RC VFunctionProdReadBlob(VFunctionProd *self, VBlob **out, int64_t row, uint32_t hint) {
    *out = nullptr;
    if (self->dad.sub_kind != vftSelect) return VFunctionProdRead(self, out, row, hint);
    VBlob *blob = nullptr;
    RC rc = 0;
    // Select: parameters are tried in order and the first blob with elements wins. A not-found
    // error, a null blob or an empty one moves on to the next; other errors stop the search. If
    // none has elements, the last parameter's outcome is returned, be it an error or an empty
    // blob.
    for (uint32_t i = 0; i < self->parms.len; ++i) {
        VBlobDropRef(blob);
        blob = nullptr;
        rc = VProductionReadBlob(Param(self, i), &blob, row, hint);
        if (rc == 0 && blob != nullptr && blob->data.elem_count > 0) break;
        if (rc != 0 && GetRCState(rc) != rcNotFound) break;
    }
    if (rc != 0) {
        VBlobDropRef(blob);
        return rc;
    }
    *out = blob;
    return 0;
}

// Reads the parameter blobs once for the row asked, then calls the function until its blobs cover
// hint rows or a call fails.
RC VFunctionProdRead(VFunctionProd *self, VBlob **out, int64_t row, uint32_t hint) {
    *out = nullptr;
    if (hint == 0) hint = 1;
    VFunctionInfo info{self->table, &self->dad, self->dad.fd, self->dad.desc};
    if (self->dad.sub_kind == vftCompare) return CompareRead(self, row, hint);

    Vector args;
    VectorInit(&args, 0, self->parms.len > 0 ? self->parms.len : 1);
    uint8_t no_cache = 0;
    RC rc = 0;
    for (uint32_t i = 0; i < self->parms.len && rc == 0; ++i) {
        VBlob *b = nullptr;
        rc = VProductionReadBlob(Param(self, i), &b, row, hint);
        if (rc == 0 && b == nullptr) rc = kNoBlob;
        if (rc == 0) {
            // One no-cache parameter is enough to mark the result, since a cached result would
            // hide a change in that input.
            no_cache |= b->no_cache;
            uint32_t idx = 0;
            if (VectorAppend(&args, &idx, b) != 0) {
                VBlobDropRef(b);
                rc = RC(rcWEX, rcProduction, rcReading, rcMemory, rcExhausted);
            }
        } else {
            VBlobDropRef(b);
        }
    }
    // Last row wanted, held at INT64_MAX instead of overflowing. Row 10 with hint 20 gives 29.
    int64_t last = uint64_t(hint) - 1 > (uint64_t(INT64_MAX) - uint64_t(row))
                       ? INT64_MAX
                       : row + (int64_t(hint) - 1);
    VBlob *result = nullptr;
    int64_t next = row;
    while (rc == 0) {
        VBlob *blob = nullptr;
        // next never passes last inside the loop, so at least one row is left.
        uint64_t left = uint64_t(last) - uint64_t(next) + 1;
        uint32_t count = left > UINT32_MAX ? UINT32_MAX : uint32_t(left);
        // Just the per-row variants and blob-N are told which row is wanted; the others work from
        // the parameter blobs alone.
        switch (self->dad.sub_kind) {
        case vftLegacyBlob:
            rc = VFunctionProdCallLegacyBlobFunc(self, &blob, &info, &args);
            break;
        case vftDetRow:
            rc = VFunctionProdCallDetRowFunc(self, &blob, &info, &args, next, count);
            break;
        case vftPage:
            rc = VFunctionProdCallPageFunc(self, &blob, &info, &args);
            break;
        case vftRow:
            rc = VFunctionProdCallRowFunc(self, &blob, &info, &args, next);
            break;
        case vftArray:
            rc = VFunctionProdCallArrayFunc(self, &blob, &info, &args);
            break;
        case vftBlob:
            rc = VFunctionProdCallBlobFunc(self, &blob, &info, &args);
            break;
        case vftBlobN:
            rc = VFunctionProdCallBlobNFunc(self, &blob, &info, &args, next);
            break;
        case vftPass:
            rc = VFunctionProdCallPassFunc(self, &blob, &info, &args);
            break;
        default:
            rc = RC(rcWEX, rcFunction, rcReading, rcProduction, rcCorrupt);
            break;
        }
        if (rc != 0) {
            VBlobDropRef(blob);
            break;
        }
        if (blob == nullptr) {
            rc = RC(rcWEX, rcFunction, rcReading, rcProduction, rcNull);
            break;
        }
        // A blob that does not hold the row asked would be asked for again
        // and again.
        if (blob->start > next || blob->stop < next) {
            VBlobDropRef(blob);
            rc = RC(rcWEX, rcBlob, rcReading, rcRange, rcInsufficient);
            break;
        }
        if (result == nullptr) {
            result = blob;
        } else if (blob->start > row) {
            // A blob that starts after the requested row only continues the result. With row 10
            // and a result of 10..14, a blob 15..19 is appended.
            rc = VBlobAppend(result, blob);
            VBlobDropRef(blob);
            if (rc != 0) break;
        } else {
            // This blob starts at or before the requested row and also holds next, so it covers
            // all that was gathered from row on and can replace it. With row 10 and a result of
            // 10..14, a blob 8..20 takes over.
            VBlobDropRef(result);
            result = blob;
        }
        result->no_cache |= no_cache;
        if (result->stop >= last) break;
        // Cannot overflow, as result->stop is below last here.
        next = result->stop + 1;
    }
    // Reached on success and failure alike, so the parameter references are given back either way.
    DropParams(&args);
    if (rc != 0) {
        VBlobDropRef(result);
        return rc;
    }
    *out = result;
    return 0;
}

// Follows simple and script nodes down to the node that decides. A function answers with the span
// of its parameters: 1..10 and 5..30 give 1..30.
RC VProductionColumnIdRange(const VProduction *self, int64_t *first, int64_t *last) {
    if (first == nullptr || last == nullptr)
        return RC(rcWEX, rcProduction, rcReading, rcParam, rcNull);
    *first = 0;
    *last = 0;
    const VProduction *p = self;
    for (;;) {
        if (p == nullptr) return RC(rcWEX, rcProduction, rcReading, rcSelf, rcNull);
        if (p->kind == prodSimple)
            p = reinterpret_cast<const VSimpleProd *>(p)->in;
        else if (p->kind == prodScript)
            p = reinterpret_cast<const VScriptProd *>(p)->rtn;
        else
            break;
    }
    switch (p->kind) {
    case prodFunction: {
        auto *f = reinterpret_cast<const VFunctionProd *>(p);
        bool any = false;
        int64_t lo = 0, hi = 0;
        for (uint32_t i = 0; i < f->parms.len; ++i) {
            int64_t a = 0, b = 0;
            RC rc = VProductionColumnIdRange(Param(f, i), &a, &b);
            if (rc != 0) {
                // A parameter with no id range of its own, such as a source without id_range, does
                // not limit the others. Other errors end the search.
                if (GetRCObject(rc) == rcRange && GetRCState(rc) == rcEmpty) continue;
                return rc;
            }
            if (!any || a < lo) lo = a;
            if (!any || b > hi) hi = b;
            any = true;
        }
        *first = any ? lo : 1;
        *last = any ? hi : 0;
        return 0;
    }
    case prodPhysical: {
        auto *ph = reinterpret_cast<const VPhysicalProd *>(p);
        if (ph->vt->id_range == nullptr) return RC(rcWEX, rcColumn, rcReading, rcRange, rcEmpty);
        return ph->vt->id_range(ph->src, first, last);
    }
    case prodColumn:
        return RC(rcWEX, rcColumn, rcAccessing, rcRange, rcEmpty);
    default:
        return RC(rcWEX, rcColumn, rcAccessing, rcType, rcUnknown);
    }
}

// The range is that of the blob holding the row, so the blob is really read, and it stays in the
// production's cache.
RC VProductionPageIdRange(VProduction *self, int64_t row, int64_t *first, int64_t *last) {
    if (first == nullptr || last == nullptr)
        return RC(rcWEX, rcProduction, rcReading, rcParam, rcNull);
    *first = *last = 0;
    VBlob *blob = nullptr;
    RC rc = VProductionReadBlob(self, &blob, row, 1);
    if (rc != 0) return rc;
    if (blob == nullptr) return kNoBlob;
    *first = blob->start;
    *last = blob->stop;
    VBlobDropRef(blob);
    return 0;
}

// Returns the row length if it is known to be fixed, else 0. `top` says that no script or function
// has been passed on the way down; simple nodes do not change it.
uint32_t VProductionFixedRowLength(const VProduction *self, int64_t row, bool top) {
    const VProduction *p = self;
    for (;;) {
        if (p == nullptr) return 0;
        if (p->kind == prodSimple) {
            p = reinterpret_cast<const VSimpleProd *>(p)->in;
        } else if (p->kind == prodScript) {
            top = false;
            p = reinterpret_cast<const VScriptProd *>(p)->rtn;
        } else {
            break;
        }
    }
    if (p->kind == prodPhysical) {
        auto *ph = reinterpret_cast<const VPhysicalProd *>(p);
        return ph->vt->fixed_row_length != nullptr ? ph->vt->fixed_row_length(ph->src, row) : 0;
    }
    if (p->kind != prodFunction) return 0;
    // Below the top, a per-row function counts as having no fixed length. At the top it is judged
    // by its parameters like other functions.
    if (!top && (p->sub_kind == vftDetRow || p->sub_kind == vftRow)) return 0;
    auto *f = reinterpret_cast<const VFunctionProd *>(p);
    uint32_t length = 0;
    for (uint32_t i = 0; i < f->parms.len; ++i) {
        const VProduction *q = Param(f, i);
        // Control parameters do not shape the rows, so their lengths are not compared.
        if (q == nullptr || q->control) continue;
        uint32_t l = VProductionFixedRowLength(q, row, false);
        // All remaining parameters must agree: 4 and 4 give 4, while 4 and 8 give 0. With none to
        // look at, the result is also 0.
        if (l == 0 || (length != 0 && l != length)) return 0;
        length = l;
    }
    return length;
}

// Length of one row, taken from the blob that holds it. A failed read and an empty row both give
// 0, so callers cannot tell them apart.
uint32_t VProductionRowLength(VProduction *self, int64_t row) {
    VBlob *blob = nullptr;
    if (VProductionReadBlob(self, &blob, row, 1) != 0 || blob == nullptr) return 0;
    uint32_t length = 0;
    VBlobRowMap map{};
    if (VBlobRowMapInit(&map, blob) == 0) {
        // Position of the row in its blob: row 105 in a blob starting at 100 is 5. It is checked
        // against the map before being cut to 32 bits.
        uint64_t i = uint64_t(row) - uint64_t(blob->start);
        if (i < map.map->row_count) length = PageMapFindRow(map.map, uint32_t(i), nullptr);
    }
    VBlobRowMapWhack(&map);
    VBlobDropRef(blob);
    return length;
}
