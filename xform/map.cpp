/*
 * Translates arrays of bit patterns through a table built from a list of key and value pairs.
 * MapMake checks the constants and the parameters, has MapSelfMake build the table, and installs
 * either the array or the page entry point. A call then goes from that entry point through the
 * routine pointer kept in MapSelf to one instance of MapRoutineOf, picked once for the key width,
 * the value width and whether a fallback exists. The routines trust those widths, so MapMake's
 * checks must come before anything is installed. Calls only read the table, and MapSelfWhack frees
 * it.
 */
#include "xform/map.h"

#include <cstring>

#include "engine/transform_protocol.h"
#include "runtime/memory.h"
#include "xform/arith_kernels.h"
#include "xform/arith_support.h"
#include "xform/xform.h"

namespace {

using xarith::LoadAt;
using xarith::StoreAt;

// Result of a call that meets an absent key and has no fallback; refusals while making the
// function carry rcConstructing instead.
constexpr RC kNotFound = RC(rcWEX, rcFunction, rcExecuting, rcConstraint, rcViolated);

// Byte keys index the table directly, while wider keys are searched for one by one, so their cost
// grows with the length of the list. K and V serve as plain bit containers. Without kFallback the
// fallback pointer is not read.
template <class K, class V, bool kFallback>
RC MapRoutineOf(const MapSelf *self, void *dst, const void *keys, const void *fallback,
                uint64_t n) {
    if constexpr (sizeof(K) == 1) {
        const uint8_t *present = self->table;
        const uint8_t *values = self->values;
        const auto *k = static_cast<const uint8_t *>(keys);
        if constexpr (!kFallback) {
            // Blocks without a test per element: the block's destination is
            // kept first and put back from the first missing key on, so a
            // failing call leaves exactly the elements before it written.
            constexpr uint64_t kBlock = 16;
            auto *out = static_cast<uint8_t *>(dst);
            uint64_t j = 0;
            // Only whole blocks run here: with n = 20, elements 0 to 15 go through the block and
            // 16 to 19 through the loop after it.
            for (; j + kBlock <= n; j += kBlock) {
                uint8_t kept[kBlock * sizeof(V)];
                std::memcpy(kept, out + j * sizeof(V), sizeof kept);
                bool missing;
                if constexpr (sizeof(V) == 1) {
                    // One load per key: the value with 0x100 marking an absent key.
                    const uint16_t *tagged = self->tagged;
                    uint16_t any = 0;
#pragma GCC unroll 16
                    for (uint64_t q = 0; q < kBlock; ++q) {
                        const uint16_t t = tagged[k[j + q]];
                        out[j + q] = uint8_t(t);
                        // Values reach at most 0xFF, so bit 0x100 survives the OR only when some
                        // key was absent: 0x0041 and 0x0100 give 0x0141.
                        any |= t;
                    }
                    missing = (any & 0x100) != 0;
                } else {
                    uint8_t all = 0xFF;
                    for (uint64_t q = 0; q < kBlock; ++q) {
                        const uint8_t key = k[j + q];
                        // Presence bytes are 0xFF or 0, so a single absent key clears the whole
                        // mask.
                        all &= present[key];
                        // An absent byte key still has a slot, which holds zero, so the load stays
                        // inside the table; the stored zero is undone below.
                        StoreAt<V>(dst, j + q, LoadAt<V>(values, key));
                    }
                    missing = all != 0xFF;
                }
                if (missing) {
                    // Needs no bound: the block is known to hold an absent key, and the scan stops
                    // at the first one.
                    uint64_t q = 0;
                    while (present[k[j + q]] != 0) ++q;
                    // With the first absent key at q = 3, elements 0 to 2 keep their new values
                    // and the other 13 get their old bytes back.
                    std::memcpy(out + (j + q) * sizeof(V), kept + q * sizeof(V),
                                (kBlock - q) * sizeof(V));
                    return kNotFound;
                }
            }
            // Here the test comes before the store, so a failure leaves nothing to put back.
            for (; j < n; ++j) {
                const uint8_t key = k[j];
                if (present[key] == 0) return kNotFound;
                StoreAt<V>(dst, j, LoadAt<V>(values, key));
            }
            return 0;
        }
        // A select rather than a branch: keys outside the table may be common.
        for (uint64_t j = 0; j < n; ++j) {
            const uint8_t key = k[j];
            // Both sides are loaded for every element, so fallback must be readable for all n
            // elements, even where the key is present.
            const V hit = LoadAt<V>(values, key), miss = LoadAt<V>(fallback, j);
            StoreAt<V>(dst, j, present[key] != 0 ? hit : miss);
        }
    } else {
        const uint32_t count = self->count;
        const uint8_t *from = self->table;
        const uint8_t *values = self->values;
        for (uint64_t j = 0; j < n; ++j) {
            const K key = LoadAt<K>(keys, j);
            // Stopping at the first match makes the first pair of a repeated key win; i == count
            // afterwards means the key is absent.
            uint32_t i = 0;
            while (i < count && LoadAt<K>(from, i) != key) ++i;
            if (i < count) {
                StoreAt<V>(dst, j, LoadAt<V>(values, i));
            } else if constexpr (kFallback) {
                StoreAt<V>(dst, j, LoadAt<V>(fallback, j));
            } else {
                return kNotFound;
            }
        }
    }
    return 0;
}

// Turns the runtime flag into a template argument, so the loops carry no test for it.
template <class K, class V>
MapRoutine Pick(bool fallback) {
    return fallback ? MapRoutineOf<K, V, true> : MapRoutineOf<K, V, false>;
}

// Values travel as unsigned integers whatever their domain, so a 32-bit float is copied as
// uint32_t. A null result tells MapSelfMake that the width is unsupported.
template <class K>
MapRoutine PickValue(uint32_t value_bits, bool fallback) {
    switch (value_bits) {
    case 8:
        return Pick<K, uint8_t>(fallback);
    case 16:
        return Pick<K, uint16_t>(fallback);
    case 32:
        return Pick<K, uint32_t>(fallback);
    case 64:
        return Pick<K, uint64_t>(fallback);
    default:
        return nullptr;
    }
}

// Fixes the key width, then leaves the value width and the fallback to the helpers: 4 x 4 x 2 = 32
// possible routines.
MapRoutine PickRoutine(uint32_t key_bits, uint32_t value_bits, bool fallback) {
    switch (key_bits) {
    case 8:
        return PickValue<uint8_t>(value_bits, fallback);
    case 16:
        return PickValue<uint16_t>(value_bits, fallback);
    case 32:
        return PickValue<uint32_t>(value_bits, fallback);
    case 64:
        return PickValue<uint64_t>(value_bits, fallback);
    default:
        return nullptr;
    }
}

}  // namespace

// Copies both lists, so from and to need not outlive the call. On success the caller owns *out and
// releases it with MapSelfWhack; on a later failure *out is null. The lists may be null only when
// count is 0.
RC MapSelfMake(MapSelf **out, uint32_t key_bits, uint32_t value_bits, bool fallback,
               const void *from, const void *to, uint32_t count) {
    if (out == nullptr) return RC(rcWEX, rcFunction, rcConstructing, rcParam, rcNull);
    *out = nullptr;
    // Picked before any allocation, because this also validates the widths that the sizes below
    // are computed from.
    MapRoutine routine = PickRoutine(key_bits, value_bits, fallback);
    if (routine == nullptr) return RC(rcWEX, rcFunction, rcConstructing, rcType, rcInvalid);
    if (count != 0 && (from == nullptr || to == nullptr))
        return RC(rcWEX, rcFunction, rcConstructing, rcParam, rcNull);
    auto *self = static_cast<MapSelf *>(MemAllocZero(1, sizeof(MapSelf)));
    if (self == nullptr) return RC(rcWEX, rcFunction, rcConstructing, rcMemory, rcExhausted);
    const size_t kb = key_bits / 8, vb = value_bits / 8;
    const size_t entries = key_bits == 8 ? 256 : count;
    // Presence bytes or keys, then values; count is a u32, so this fits.
    // 8-bit keys to 8-bit values also keep each entry as one 16-bit word.
    const size_t tagged = key_bits == 8 && value_bits == 8 ? 256 * sizeof(uint16_t) : 0;
    // For example, 8-bit keys with 16-bit values take 256 * 3 = 768 bytes, 8-bit keys with 8-bit
    // values 512 + 512 = 1024, and ten 32-bit keys with 16-bit values 10 * 6 = 60.
    const size_t bytes = entries * ((key_bits == 8 ? 1 : kb) + vb) + tagged;
    // The zero fill matters: a presence byte nobody sets must read as absent.
    self->table = static_cast<uint8_t *>(MemAllocZero(1, bytes));
    if (self->table == nullptr) {
        MemFree(self);
        return RC(rcWEX, rcFunction, rcConstructing, rcMemory, rcExhausted);
    }
    self->routine = routine;
    self->key_bytes = uint32_t(kb);
    self->value_bytes = uint32_t(vb);
    if (key_bits == 8) {
        self->count = 256;
        self->values = self->table + 256;
        const auto *keys = static_cast<const uint8_t *>(from);
        for (uint32_t i = 0; i < count; ++i) {
            // Pairs are entered in list order, so a later pair overwrites an earlier one: keys {1,
            // 1} with values {5, 6} leave 6.
            self->table[keys[i]] = 0xFF;
            std::memcpy(self->values + size_t(keys[i]) * vb,
                        static_cast<const uint8_t *>(to) + size_t(i) * vb, vb);
        }
        if (tagged != 0) {
            // The words follow 256 presence bytes and 256 one-byte values. They are filled after
            // the pairs, when repeated keys are already settled.
            auto *words = reinterpret_cast<uint16_t *>(self->table + 512);
            for (int key = 0; key < 256; ++key)
                words[key] = self->table[key] != 0 ? self->values[key] : uint16_t(0x100);
            self->tagged = words;
        }
    } else {
        self->count = count;
        self->values = self->table + size_t(count) * kb;
        // The lists may be null when count is 0, and memcpy must not be given null pointers even
        // for zero bytes.
        if (count != 0) {
            std::memcpy(self->table, from, size_t(count) * kb);
            std::memcpy(self->values, to, size_t(count) * vb);
        }
    }
    *out = self;
    return 0;
}

// Accepts null. values and tagged point into the table block, so freeing table releases them too.
void MapSelfWhack(void *self) {
    auto *m = static_cast<MapSelf *>(self);
    if (m == nullptr) return;
    MemFree(m->table);
    MemFree(m);
}

// ---- the exported function ----

namespace {

// Hands the input over as keys and as fallback; if the routine was picked with a fallback, an
// unmapped element is taken from the input itself.
RC MapArray(void *self, const VFunctionInfo *, void *dst, const void *src, uint64_t n) {
    const auto *m = static_cast<const MapSelf *>(self);
    return m->routine(m, dst, src, src, n);
}

// Runs one row: argv[0] holds the keys, argv[1] the fallbacks, and the result's row length gives
// the element count for both.
RC MapPage(void *self, const VFunctionInfo *, int64_t, const VRowArg *rslt, uint32_t argc,
           const VRowArg argv[]) {
    if (argc < 2) return XformExecRC(rcParam, rcInvalid);
    const auto *m = static_cast<const MapSelf *>(self);
    return m->routine(m, xarith::RowStartMut(*rslt), xarith::RowStart(argv[0]),
                      xarith::RowStart(argv[1]), rslt->row_len);
}

// Keys and values the table can hold: integers of 8 to 64 bits, floating
// point of 32 or 64, text of 8.
bool MapTypeValid(const VTypeDescriptor &d) {
    if (d.domain == vtdAscii) return d.intrinsic_bits == 8;
    return xarith::IsNumericDesc(d);
}

// The cast comes before the multiplication so that the product is formed in 64 bits; 8 bits with
// dimension 4 counts as 32.
uint64_t ElementWidth(const VTypeDescriptor &d) {
    return uint64_t(d.intrinsic_bits) * d.intrinsic_dim;
}

bool MapWidth(uint32_t bits) {
    return bits == 8 || bits == 16 || bits == 32 || bits == 64;
}

// The first constant lists the keys and the second their values. One input yields an array
// function, two a page function whose second input is the fallback. rslt is written only once
// everything has succeeded.
RC MapMake(const void *, const VFactoryInfo *info, VFunctionDescriptor *rslt,
           const VFactoryParams *cp, const VFunctionParams *dp) {
    if (cp == nullptr || cp->argc < 2 || cp->argv == nullptr)
        return RC(rcWEX, rcFunction, rcConstructing, rcParam, rcInvalid);
    const VFactoryParam &from = cp->argv[0], &to = cp->argv[1];
    if (from.count != to.count)
        return RC(rcWEX, rcFunction, rcConstructing, rcConstraint, rcViolated);
    if (dp == nullptr || (dp->argc != 1 && dp->argc != 2) || dp->argv == nullptr)
        return RC(rcWEX, rcFunction, rcConstructing, rcParam, rcInvalid);
    constexpr RC kTypeInvalid = RC(rcWEX, rcFunction, rcConstructing, rcType, rcInvalid);
    const bool two = dp->argc == 2;
    if ((two && !MapTypeValid(to.desc)) || !MapTypeValid(from.desc)) return kTypeInvalid;
    // With one input the value type has not been through MapTypeValid, so an odd width such as 24
    // bits is caught here.
    if (!MapWidth(to.desc.intrinsic_bits)) return kTypeInvalid;
    // The routines read keys and fallbacks and write values at the
    // constants' widths: the result and the inputs must have them too.
    const uint64_t key_width = ElementWidth(from.desc), value_width = ElementWidth(to.desc);
    if (ElementWidth(info->desc) != value_width || ElementWidth(dp->argv[0].desc) != key_width ||
        (two && ElementWidth(dp->argv[1].desc) != value_width))
        return kTypeInvalid;
    bool fallback = two;
    if (!two) {
        VTypedecl ancestor{};
        uint32_t distance = 0;
        // With a single input, unmapped elements pass through only if the input's and the result's
        // declared types share an ancestor in the schema; without a schema an absent key ends the
        // call.
        fallback =
            info->schema != nullptr && VTypedeclCommonAncestor(&dp->argv[0].fd.td, info->schema,
                                                               &info->fd.td, &ancestor, &distance);
    }
    MapSelf *self = nullptr;
    RC rc = MapSelfMake(&self, from.desc.intrinsic_bits, to.desc.intrinsic_bits, fallback,
                        from.data, to.data, from.count);
    if (rc != 0) return rc;
    // From here on the descriptor holds the table, and whack is how it gets released.
    rslt->self = self;
    rslt->whack = MapSelfWhack;
    if (two) {
        rslt->function.page = MapPage;
        rslt->variant = vftPage;
    } else {
        rslt->function.array = MapArray;
        rslt->variant = vftArray;
    }
    return 0;
}

}  // namespace

XFORM_DESCRIBE(wex_map, MapMake, kXformInterfaceV1)
