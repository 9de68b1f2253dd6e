/*
 * Matches, casts, describes and prints type declarations, pairs of a type id and a dim, against
 * the type tree of a schema. A cast climbs from the source type through its supers, multiplying
 * the dim by that of each type it leaves, until it meets the target; a common ancestor climbs from
 * both sides. Typesets are tried member by member, and format declarations add a walk up the
 * format chain to the same type match. The matching functions work in locals and fill the caller's
 * outputs on success, so a failed match leaves those untouched, while the describe functions clear
 * theirs first.
 */
#include <cstring>

#include "runtime/format.h"
#include "runtime/log.h"
#include "schema/dumper.h"
#include "schema/schema.h"

namespace {

// A declaration whose text does not fit here fails to print, and SameText then reports no match.
constexpr uint32_t kTextSize = 100;

// Gives the parent for a climb, or null at the top. A super in domain vtdNone counts as no parent,
// so climbs stop below it and two types cannot match merely by sharing it.
const VSchemaDatatype *Up(const VSchemaDatatype *dt) {
    return dt->super != nullptr && dt->super->domain != vtdNone ? dt->super : nullptr;
}

// Settles the dims of a match: from's 0 takes to's.
bool SettleDims(uint32_t type, uint32_t from_dim, uint32_t to_dim, VTypedecl *out) {
    // Two open dims leave nothing to settle on, so U8[*] does not match even itself.
    if (from_dim == 0) {
        if (to_dim == 0) return false;
        *out = VTypedecl{type, to_dim};
        return true;
    }
    // A fixed dim must be met exactly, so U8[2] to U8 fails; an open one takes from's.
    if (to_dim != 0) {
        if (from_dim != to_dim) return false;
        *out = VTypedecl{type, to_dim};
        return true;
    }
    *out = VTypedecl{type, from_dim};
    return true;
}

// Lets two different ids count as one type when they print alike. A print that fails counts as a
// difference.
bool SameText(const VSchema *s, const VTypedecl &a, const VTypedecl &b) {
    char x[kTextSize], y[kTextSize];
    if (VTypedeclToText(&a, s, x, sizeof x) != 0 || VTypedeclToText(&b, s, y, sizeof y) != 0)
        return false;
    return std::strcmp(x, y) == 0;
}

// Id 0 on one side is a wildcard: the other side is taken whole, dim included, at distance 0. Two
// wildcards fail, as there is no type to return.
bool DatatypeToDatatype(const VSchema *s, VTypedecl from, VTypedecl to, VTypedecl *out,
                        uint32_t *dist) {
    if (from.type_id == 0) {
        if (to.type_id == 0) return false;
        *out = to;
        *dist = 0;
        return true;
    }
    if (to.type_id == 0) {
        *out = from;
        *dist = 0;
        return true;
    }
    if (from.type_id == to.type_id) {
        *dist = 0;
        return SettleDims(to.type_id, from.dim, to.dim, out);
    }
    if (from.dim == to.dim && SameText(s, from, to)) {
        *out = to;
        *dist = 0;
        return true;
    }
    // Climbs from the source to the target, counting the links as the distance. For T, a U8 of dim
    // 4, to B8[4], the dim goes from 1 to 4 on leaving T, stays 4 on leaving U8, and B8 is met
    // after 2 steps.
    const VSchemaDatatype *dt = VSchemaFindDatatype(s, from.type_id);
    uint64_t dim = from.dim;
    for (uint32_t steps = 0; dt != nullptr; ++steps) {
        if (dt->id == to.type_id) {
            // The dim is gathered in 64 bits so that a product too big for a VTypedecl is refused
            // here rather than cut short.
            if (dim > UINT32_MAX) return false;
            *dist = steps;
            return SettleDims(to.type_id, static_cast<uint32_t>(dim), to.dim, out);
        }
        // Relies on a super having a lower id than its subtypes: once below the target's id, the
        // climb can no longer reach it.
        if (dt->id < to.type_id) return false;
        // The dim belongs to the type being left, so it must be multiplied in before dt moves up.
        dim *= dt->dim;
        dt = Up(dt);
    }
    return false;
}

// Finds the nearest level of from's chain that is a member of the set. U8 to {U16, B8} finds no U8
// member, climbs once and returns B8 at distance 1.
bool DatatypeToTypeset(const VSchema *s, VTypedecl from, const VSchemaTypeset *ts, uint32_t to_dim,
                       VTypedecl *out, uint32_t *dist) {
    // A set of one behaves as its member, so the wildcard and open dim rules of DatatypeToDatatype
    // apply; larger sets refuse id 0.
    if (ts->count == 1)
        return DatatypeToDatatype(s, from, VTypedecl{ts->td[0].type_id, ts->td[0].dim * to_dim},
                                  out, dist);
    if (from.type_id == 0) return false;
    const VSchemaDatatype *dt = VSchemaFindDatatype(s, from.type_id);
    uint64_t dim = from.dim;
    for (uint32_t steps = 0; dt != nullptr; ++steps) {
        for (uint32_t i = 0; i < ts->count; ++i) {
            if (ts->td[i].type_id != dt->id) continue;
            // Dims must be equal here, since 0 is not treated as open. The product is widened so
            // that it cannot wrap into a false match.
            if (static_cast<uint64_t>(ts->td[i].dim) * to_dim == dim) {
                *out = VTypedecl{dt->id, static_cast<uint32_t>(dim)};
                *dist = steps;
                return true;
            }
            break;
        }
        dim *= dt->dim;
        dt = Up(dt);
    }
    return false;
}

// Splits a source set into members first and calls itself for each, so the target's kind is looked
// at once from is no longer a set. With want false, the first match will do; otherwise the nearest
// one is chosen.
bool ToTypedecl(const VSchema *s, VTypedecl from, VTypedecl to, VTypedecl *out, uint32_t *dist,
                bool want) {
    const bool from_set = from.type_id >= kVTypesetIdStart && from.type_id < kVIndirectIdStart;
    const bool to_set = to.type_id >= kVTypesetIdStart && to.type_id < kVIndirectIdStart;
    if (from_set) {
        const VSchemaTypeset *ts = VSchemaFindTypeset(s, from.type_id);
        if (ts == nullptr || ts->count == 0) return false;
        bool found = false;
        for (uint32_t i = 0; i < ts->count; ++i) {
            // A dim on the set applies to its members, so a member of dim 2 in a set of dim 3
            // becomes 6.
            VTypedecl m{ts->td[i].type_id, ts->td[i].dim * from.dim};
            VTypedecl r;
            uint32_t d;
            if (!ToTypedecl(s, m, to, &r, &d, want)) continue;
            if (!want) {
                *out = r;
                *dist = d;
                return true;
            }
            // The strict comparison keeps the earlier member on a tie.
            if (!found || d < *dist) {
                *out = r;
                *dist = d;
                found = true;
            }
            // No later member can beat a distance of 0.
            if (d == 0) return true;
        }
        return found;
    }
    if (to_set) {
        const VSchemaTypeset *ts = VSchemaFindTypeset(s, to.type_id);
        if (ts == nullptr || ts->count == 0) return false;
        return DatatypeToTypeset(s, from, ts, to.dim, out, dist);
    }
    return DatatypeToDatatype(s, from, to, out, dist);
}

// Finds the nearest type both sides can be cast to; the distance is the sum of the steps on both
// sides. A wildcard on either side is left to ToTypedecl.
bool Ancestor(const VSchema *s, VTypedecl a, VTypedecl b, VTypedecl *out, uint32_t *dist) {
    if (a.type_id == 0 || b.type_id == 0) return ToTypedecl(s, a, b, out, dist, true);
    const bool a_set = a.type_id >= kVTypesetIdStart && a.type_id < kVIndirectIdStart;
    const bool b_set = b.type_id >= kVTypesetIdStart && b.type_id < kVIndirectIdStart;
    if (a_set || b_set) {
        // When both sides are sets, a is expanded first and the recursive call expands b, so the
        // pairs of members are compared and the smallest distance wins.
        const VTypedecl &set = a_set ? a : b;
        const VSchemaTypeset *ts = VSchemaFindTypeset(s, set.type_id);
        if (ts == nullptr) return false;
        bool found = false;
        for (uint32_t i = 0; i < ts->count; ++i) {
            VTypedecl m{ts->td[i].type_id, ts->td[i].dim * set.dim};
            VTypedecl r;
            uint32_t d;
            if (!(a_set ? Ancestor(s, m, b, &r, &d) : Ancestor(s, a, m, &r, &d))) continue;
            if (!found || d < *dist) {
                *out = r;
                *dist = d;
                found = true;
            }
        }
        return found;
    }
    const VSchemaDatatype *x = VSchemaFindDatatype(s, a.type_id);
    const VSchemaDatatype *y = VSchemaFindDatatype(s, b.type_id);
    uint64_t xd = a.dim, yd = b.dim;
    uint32_t steps = 0;
    // The side with the higher id moves up, which again relies on supers having lower ids. For T
    // and U8[4], T moves first, its dim becomes 4, and the two meet at U8 after 1 step.
    while (x != nullptr && y != nullptr) {
        if (x->id == y->id) {
            if (xd > UINT32_MAX || yd > UINT32_MAX) return false;
            VTypedecl r;
            // An open dim on the a side takes b's; after that the two must be equal and not 0.
            if (xd == 0) xd = yd;
            if (xd == 0 || xd != yd) return false;
            r = VTypedecl{x->id, static_cast<uint32_t>(xd)};
            *out = r;
            *dist = steps;
            return true;
        }
        ++steps;
        if (x->id > y->id) {
            xd *= x->dim;
            x = Up(x);
        } else {
            yd *= y->dim;
            y = Up(y);
        }
    }
    return false;
}

// Counts the super links between two formats. The count means nothing when the result is false.
bool FormatSteps(const VSchema *s, uint32_t from, uint32_t to, uint32_t *steps) {
    *steps = 0;
    for (const VSchemaFormat *f = VSchemaFindFormat(s, from); f != nullptr; f = f->super, ++*steps)
        if (f->id == to) return true;
    return false;
}

// Matches the format and type halves separately. The ancestor flag changes the type half alone:
// two different formats must still lead from self up to to.
bool FormatdeclMatch(const VFormatdecl *self, const VSchema *schema, const VFormatdecl *to,
                     VFormatdecl *cast, uint32_t distances[2], bool ancestor) {
    if (self == nullptr || schema == nullptr || to == nullptr) return false;
    VFormatdecl r{};
    uint32_t fsteps = 0, tdist = 0;
    if (self->fmt != 0 && to->fmt != 0 && self->fmt != to->fmt) {
        if (!FormatSteps(schema, self->fmt, to->fmt, &fsteps)) return false;
        r.fmt = to->fmt;
    } else {
        r.fmt = self->fmt != 0 ? self->fmt : to->fmt;
    }
    // Two missing types would fail as a pair of wildcards, so a match on format alone gets type 0
    // with dim 1 here.
    if ((self->fmt != 0 || to->fmt != 0) && self->td.type_id == 0 && to->td.type_id == 0) {
        r.td = VTypedecl{0, 1};
    } else {
        bool ok = ancestor ? Ancestor(schema, self->td, to->td, &r.td, &tdist)
                           : ToTypedecl(schema, self->td, to->td, &r.td, &tdist, true);
        if (!ok) return false;
    }
    if (cast != nullptr) *cast = r;
    if (distances != nullptr) {
        distances[0] = fsteps;
        distances[1] = tdist;
    }
    return true;
}

}  // namespace

// Reduces a declaration to its root type: T[2] gives 2 * 4 = 8 elements of 8 bits. Clearing desc
// before the other checks means a failed call leaves it zeroed.
RC VSchemaDescribeTypedecl(const VSchema *self, VTypeDescriptor *desc, const VTypedecl *td) {
    if (desc == nullptr) return RC(rcWEX, rcSchema, rcAccessing, rcParam, rcNull);
    *desc = VTypeDescriptor{};
    if (self == nullptr) return RC(rcWEX, rcSchema, rcAccessing, rcSelf, rcNull);
    if (td == nullptr) return RC(rcWEX, rcSchema, rcAccessing, rcParam, rcNull);
    const VSchemaDatatype *dt = VSchemaFindDatatype(self, td->type_id);
    if (dt == nullptr) return RC(rcWEX, rcSchema, rcAccessing, rcType, rcNotFound);
    uint64_t dim = td->dim == 0 ? 1 : td->dim;
    // Must be read before the loop, which moves dt to the root. The size comes from that root, but
    // the domain stays that of the declared type.
    const uint32_t domain = dt->domain;
    for (const VSchemaDatatype *up; (up = Up(dt)) != nullptr; dt = up) dim *= dt->dim;
    if (dim > UINT32_MAX) return RC(rcWEX, rcSchema, rcAccessing, rcType, rcExcessive);
    *desc = VTypeDescriptor{dt->size, static_cast<uint32_t>(dim), domain};
    return 0;
}

// Looks at one level and does not climb. It reads super directly instead of through Up, so a super
// in domain vtdNone still shows in super_id and elem_bits.
RC VSchemaDescribeDatatype(const VSchema *self, VDatatypeInfo *info, uint32_t type_id) {
    if (info == nullptr) return RC(rcWEX, rcSchema, rcAccessing, rcParam, rcNull);
    *info = VDatatypeInfo{};
    if (self == nullptr) return RC(rcWEX, rcSchema, rcAccessing, rcSelf, rcNull);
    const VSchemaDatatype *dt = VSchemaFindDatatype(self, type_id);
    if (dt == nullptr) return RC(rcWEX, rcSchema, rcAccessing, rcType, rcNotFound);
    info->type_id = dt->id;
    info->super_id = dt->super != nullptr ? dt->super->id : 0;
    info->elem_bits = dt->super != nullptr ? dt->super->size : dt->size;
    info->dim = dt->dim;
    info->is_signed = dt->domain == vtdInt || dt->domain == vtdFloat;
    return 0;
}

uint32_t VTypeDescriptorBits(const VTypeDescriptor *desc) {
    return desc == nullptr ? 0 : desc->intrinsic_bits * desc->intrinsic_dim;
}

// Goes up a single level, turning T into U8[4]. It fails for a type without a parent, as Up
// defines it.
bool VTypedeclToSupertype(const VTypedecl *self, const VSchema *schema, VTypedecl *cast) {
    if (self == nullptr || schema == nullptr || cast == nullptr) return false;
    const VSchemaDatatype *dt = VSchemaFindDatatype(schema, self->type_id);
    if (dt == nullptr || Up(dt) == nullptr) return false;
    const uint64_t dim = static_cast<uint64_t>(dt->dim) * self->dim;
    if (dim > UINT32_MAX) return false;
    *cast = VTypedecl{dt->super->id, static_cast<uint32_t>(dim)};
    return true;
}

// The size is checked before the pointer, so a zero size gives rcInsufficient even with a null
// buffer. The buffer is emptied next, so a null self or schema leaves an empty string.
RC VTypedeclToText(const VTypedecl *self, const VSchema *schema, char *buffer, size_t bsize) {
    if (bsize == 0) return RC(rcWEX, rcType, rcConverting, rcBuffer, rcInsufficient);
    if (buffer == nullptr) return RC(rcWEX, rcType, rcConverting, rcBuffer, rcNull);
    buffer[0] = '\0';
    if (self == nullptr) return RC(rcWEX, rcType, rcConverting, rcSelf, rcNull);
    if (schema == nullptr) return RC(rcWEX, rcType, rcConverting, rcSchema, rcNull);
    return VSchemaDumpTypedecl(schema, self, buffer, bsize);
}

RC VFormatdeclToText(const VFormatdecl *, const VSchema *, char *, size_t) {
    if (LogLibWriterGet() != nullptr && LogLevelWarn <= LogGetLevel())
        LogLibArgs(LogLevelWarn, "TDB: $(msg)", "msg=%s", "handle VFormatdeclToText ");
    return 0xFFFFFFFFu;
}

bool VTypedeclToTypedecl(const VTypedecl *self, const VSchema *schema, const VTypedecl *to,
                         VTypedecl *cast, uint32_t *distance) {
    if (self == nullptr || schema == nullptr || to == nullptr) return false;
    VTypedecl r;
    uint32_t d;
    // A caller that wants neither output lets a source set stop at its first matching member; the
    // answer is the same.
    if (!ToTypedecl(schema, *self, *to, &r, &d, cast != nullptr || distance != nullptr))
        return false;
    if (cast != nullptr) *cast = r;
    if (distance != nullptr) *distance = d;
    return true;
}

// The distance covers both climbs: U8 and I8 each take one step to B8, giving 2.
bool VTypedeclCommonAncestor(const VTypedecl *self, const VSchema *schema, const VTypedecl *peer,
                             VTypedecl *ancestor, uint32_t *distance) {
    if (self == nullptr || schema == nullptr || peer == nullptr) return false;
    VTypedecl r;
    uint32_t d;
    if (!Ancestor(schema, *self, *peer, &r, &d)) return false;
    if (ancestor != nullptr) *ancestor = r;
    if (distance != nullptr) *distance = d;
    return true;
}

// Direction matters: g/U8 goes to f/B8, but not the reverse. distances[0] counts format steps and
// distances[1] type steps.
bool VFormatdeclToFormatdecl(const VFormatdecl *self, const VSchema *schema, const VFormatdecl *to,
                             VFormatdecl *cast, uint32_t distances[2]) {
    return FormatdeclMatch(self, schema, to, cast, distances, false);
}

// The peers are not interchangeable when their formats differ, since self's format must descend
// from peer's.
bool VFormatdeclCommonAncestor(const VFormatdecl *self, const VSchema *schema,
                               const VFormatdecl *peer, VFormatdecl *ancestor,
                               uint32_t distances[2]) {
    return FormatdeclMatch(self, schema, peer, ancestor, distances, true);
}
