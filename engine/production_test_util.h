// Test productions: a source that hands out canned blobs per row range and
// counts its reads, and helpers that build blobs and function productions.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/blob.h"
#include "engine/page_map.h"
#include "engine/production.h"

namespace prodtest {

// Element k of a buffer as an unsigned value, bits numbered from the most
// significant bit of each byte.
inline uint64_t Element(const BitBuffer &b, uint64_t k) {
    uint64_t v = 0, eb = b.elem_bits, at = b.bit_offset + k * eb;
    for (uint64_t i = 0; i < eb; ++i, ++at) v = v << 1 | ((b.base[at / 8] >> (7 - at % 8)) & 1);
    return v;
}

inline void SetElement(uint8_t *base, uint64_t bit0, uint64_t eb, uint64_t k, uint64_t v) {
    uint64_t at = bit0 + k * eb;
    for (uint64_t i = 0; i < eb; ++i, ++at) {
        uint8_t mask = uint8_t(0x80 >> (at % 8));
        if ((v >> (eb - 1 - i)) & 1)
            base[at / 8] |= mask;
        else
            base[at / 8] &= uint8_t(~mask);
    }
}

inline std::vector<uint64_t> Elements(const VBlob *b) {
    std::vector<uint64_t> v;
    for (uint64_t k = 0; k < b->data.elem_count; ++k) v.push_back(Element(b->data, k));
    return v;
}

// The elements of row `row` of a blob, through its page map.
inline std::vector<uint64_t> Row(const VBlob *b, int64_t row) {
    uint32_t first = 0;
    uint32_t len = PageMapFindRow(b->pm, uint32_t(row - b->start), &first);
    std::vector<uint64_t> v;
    for (uint32_t k = 0; k < len; ++k) v.push_back(Element(b->data, first + k));
    return v;
}

// A blob over [start, start + rows.size() - 1], one record per row (or no
// page map when with_map is false: the values are then laid out as given).
inline VBlob *MakeBlob(int64_t start, uint64_t elem_bits,
                       const std::vector<std::vector<uint64_t>> &rows, bool with_map = true) {
    VBlob *b = nullptr;
    EXPECT_EQ(0u, VBlobNew(&b, start, int64_t(uint64_t(start) + rows.size() - 1), "test"));
    uint64_t total = 0;
    for (auto &r : rows) total += r.size();
    EXPECT_EQ(0u, BitBufferMake(&b->data, elem_bits, total));
    if (total > 0) std::memset(b->data.base, 0, (elem_bits * total + 7) / 8);
    uint64_t k = 0;
    for (auto &r : rows)
        for (uint64_t v : r) SetElement(b->data.base, 0, elem_bits, k++, v);
    if (with_map) {
        EXPECT_EQ(0u, PageMapNew(&b->pm, uint32_t(rows.size())));
        for (auto &r : rows) EXPECT_EQ(0u, PageMapAppendRows(b->pm, r.size(), 1, false));
    }
    return b;
}

// A physical production over canned blobs.
struct Source {
    std::vector<VBlob *> blobs;
    int reads = 0;
    RC fail = 0;              // returned instead of a blob when set
    bool none = false;        // yields no blob
    bool answer_any = false;  // answers every row with the first blob
    ~Source() {
        for (VBlob *b : blobs) VBlobRelease(b);
    }
    static RC Read(void *self, VBlob **out, int64_t row, uint32_t) {
        auto *s = static_cast<Source *>(self);
        ++s->reads;
        if (s->fail != 0) return s->fail;
        if (s->none) return 0;
        if (s->answer_any && !s->blobs.empty()) {
            VBlobAddRef(s->blobs[0]);
            *out = s->blobs[0];
            return 0;
        }
        for (VBlob *b : s->blobs)
            if (b->start <= row && row <= b->stop) {
                VBlobAddRef(b);
                *out = b;
                return 0;
            }
        return RC(rcWEX, rcColumn, rcReading, rcRow, rcNotFound);
    }
    static RC Range(void *self, int64_t *first, int64_t *last) {
        auto *s = static_cast<Source *>(self);
        if (s->blobs.empty()) return RC(rcWEX, rcColumn, rcReading, rcRange, rcEmpty);
        *first = s->blobs.front()->start;
        *last = s->blobs.back()->stop;
        return 0;
    }
    static uint32_t Fixed(void *self, int64_t) {
        auto *s = static_cast<Source *>(self);
        uint32_t len = 0;
        for (VBlob *b : s->blobs) {
            uint32_t l = VBlobFixedRowLength(b);
            if (l == 0 || (len != 0 && l != len)) return 0;
            len = l;
        }
        return len;
    }
};

inline const VPhysicalSourceVt kSourceVt = {1, Source::Read, Source::Range, Source::Fixed, nullptr};

// Owns the productions of one test.
struct Graph {
    Vector owned;
    Graph() { VectorInit(&owned, 0, 8); }
    ~Graph() {
        for (uint32_t i = 0; i < owned.len; ++i)
            VProductionWhack(static_cast<VProduction *>(VectorGet(&owned, i)), &owned);
        VectorWhack(&owned, nullptr, nullptr);
    }
    VProduction *Physical(Source *s, uint32_t bits = 8) {
        VProduction *p = nullptr;
        VTypeDescriptor desc{bits, 1, 0};
        EXPECT_EQ(0u, VPhysicalProdMake(&p, &owned, "src", nullptr, &desc, &kSourceVt, s));
        return p;
    }
    VFunctionProd *Function(uint32_t variant, void (*fn)(), std::vector<VProduction *> params,
                            uint32_t bits = 8, void *self = nullptr,
                            uint8_t direction = vftDecoding) {
        VProduction *p = nullptr;
        VFormatdecl fd{{10, 1}, 0};
        VTypeDescriptor desc{bits, 1, 0};
        EXPECT_EQ(0u, VFunctionProdMake(&p, &owned, nullptr, nullptr, nullptr, variant, "fn", &fd,
                                        &desc, direction));
        auto *f = reinterpret_cast<VFunctionProd *>(p);
        f->u.any = fn;
        f->fself = self;
        for (VProduction *q : params) {
            uint32_t idx = 0;
            EXPECT_EQ(0u, VectorAppend(&f->parms, &idx, q));
        }
        return f;
    }
};

struct BlobRef {
    VBlob *blob = nullptr;
    ~BlobRef() { VBlobRelease(blob); }
    VBlob **operator&() { return &blob; }
    VBlob *operator->() const { return blob; }
    operator VBlob *() const { return blob; }
};

template <typename F>
void (*Any(F f))() {
    return reinterpret_cast<void (*)()>(f);
}

}  // namespace prodtest

namespace prodtest {

// A function production made by a factory, as a resolved call makes it.
struct Made {
    VFunctionProd *prod = nullptr;
    RC rc = 0;
};

inline Made FromFactory(Graph &g, RC (*describe)(VFactoryDescriptor *), VTypeDescriptor result,
                        std::vector<VProduction *> params, const VFactoryParams *cp = nullptr) {
    Made m;
    VFactoryDescriptor fd{};
    EXPECT_EQ(0u, describe(&fd));
    EXPECT_EQ(0x01000000u, fd.interface_version);
    VProduction *p = nullptr;
    VFormatdecl fmt{{10, result.intrinsic_dim}, 0};
    EXPECT_EQ(0u, VFunctionProdMake(&p, &g.owned, nullptr, nullptr, nullptr, vftRow, "builtin",
                                    &fmt, &result, vftDecoding));
    m.prod = reinterpret_cast<VFunctionProd *>(p);
    for (VProduction *q : params) {
        uint32_t idx = 0;
        EXPECT_EQ(0u, VectorAppend(&m.prod->parms, &idx, q));
    }
    VFactoryInfo info{};
    info.fd = fmt;
    info.desc = result;
    VFunctionParamsStore dp;
    EXPECT_EQ(0u, VFunctionParamsBuild(&dp, &m.prod->parms));
    VFactoryParams none{};
    m.rc = VFunctionFactoryCall(m.prod, &fd, false, &info, cp != nullptr ? cp : &none, &dp.params);
    VFunctionParamsWhack(&dp);
    return m;
}

// A physical production of a typed source.
inline VProduction *Typed(Graph &g, Source *s, VTypeDescriptor desc) {
    VProduction *p = nullptr;
    EXPECT_EQ(0u, VPhysicalProdMake(&p, &g.owned, "src", nullptr, &desc, &kSourceVt, s));
    return p;
}

// A blob of raw little-endian bytes as elements of elem_bits, one row.
inline VBlob *RawBlob(int64_t start, int64_t stop, uint64_t elem_bits, const void *bytes,
                      uint64_t count) {
    VBlob *b = nullptr;
    EXPECT_EQ(0u, VBlobNew(&b, start, stop, "raw"));
    EXPECT_EQ(0u, BitBufferMake(&b->data, elem_bits, count));
    if (count > 0) std::memcpy(b->data.base, bytes, (elem_bits * count + 7) / 8);
    return b;
}

}  // namespace prodtest
