// Test helpers for the domain's row functions: rows from vectors, a call
// through the function a factory gave, the result as bytes; and table
// services over a physical table, standing for the engine's.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "db/kindex.h"
#include "db/metadata.h"
#include "db/table.h"
#include "domain/read_desc_table.h"
#include "engine/transform_protocol.h"
#include "runtime/bit_buffer.h"
#include "xform/codec_test_util.h"

template <class T>
VRowArg RowOf(const std::vector<T> &v) {
    return VRowArg{v.size(), sizeof(T) * 8, 0, v.empty() ? nullptr : v.data(), 0};
}
inline VRowArg TextRow(const std::string &s) {
    return VRowArg{s.size(), 8, 0, s.empty() ? nullptr : s.data(), 0};
}

struct RowCallResult {
    RC rc = 0;
    uint64_t count = 0;
    std::string bytes;  // count elements
    uint8_t no_cache = 0;
};

// One call of the descriptor's row or deterministic-row function with a
// fresh result buffer of elem_bits elements, as the engine makes it.
inline RowCallResult CallRow(const VFunctionDescriptor &desc, const std::vector<VRowArg> &args,
                             uint64_t elem_bits, int64_t row = 1) {
    RowCallResult out;
    BitBuffer data{};
    EXPECT_EQ(0u, BitBufferMake(&data, elem_bits, 0));
    VRowResult r{0, elem_bits, &data, 0};
    VFunctionInfo info{};
    auto fn = desc.variant == vftDetRow ? desc.function.det_row : desc.function.row;
    out.rc = fn(desc.self, &info, row, &r, uint32_t(args.size()), args.data());
    out.count = r.count;
    out.no_cache = r.no_cache;
    if (out.rc == 0 && r.count > 0)
        out.bytes.assign(reinterpret_cast<const char *>(data.base), r.count * r.elem_bits / 8);
    BitBufferWhack(&data);
    return out;
}

template <class T>
std::vector<T> AsValues(const std::string &bytes) {
    std::vector<T> v(bytes.size() / sizeof(T));
    if (!v.empty()) std::memcpy(v.data(), bytes.data(), v.size() * sizeof(T));
    return v;
}

// The table services over a physical table: a factory's "table" is a KTable
// standing in for the engine's, and the cursor parameter one text.
struct PhysicalTableServices {
    static inline std::string param_name;
    static inline std::string param_value;
    static inline bool param_set = false;
    static inline BitBuffer param{};

    static const VTable *TableOf(const KTable *t) { return reinterpret_cast<const VTable *>(t); }
    static RC OpenMetadata(const VTable *table, const KMetadata **meta) {
        return KTableOpenMetadataRead(reinterpret_cast<const KTable *>(table), meta);
    }
    static RC OpenIndex(const VTable *table, const KIndex **idx, const char *name, size_t size) {
        return KTableOpenIndexRead(reinterpret_cast<const KTable *>(table), idx, "%.*s", int(size),
                                   name);
    }
    static RC FindParam(const VCursor *, const char *name, const BitBuffer **value) {
        *value = nullptr;
        if (!param_set || param_name != name)
            return RC(rcWEX, rcCursor, rcAccessing, rcName, rcNotFound);
        param = BitBuffer{};
        param.base = reinterpret_cast<uint8_t *>(param_value.data());
        param.elem_bits = 8;
        param.elem_count = param_value.size();
        *value = &param;
        return 0;
    }
    PhysicalTableServices() {
        static const ZAVTableServices services{OpenMetadata, OpenIndex, FindParam};
        ZAVTableServicesSet(&services);
        param_set = false;
    }
    ~PhysicalTableServices() { ZAVTableServicesSet(nullptr); }
    static void SetParam(const std::string &name, const std::string &value) {
        param_name = name;
        param_value = value;
        param_set = true;
    }
};
