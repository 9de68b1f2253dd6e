// Test harness for the transforms: finds an export by name in the test
// executable, calls its factory with hand-made protocol records, and calls
// the function it made in each call shape.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "engine/transform_protocol.h"
#include "platform/win_module.h"
#include "runtime/bit_buffer.h"

namespace xtest {

template <class T>
constexpr uint32_t DomainOf() {
    if constexpr (std::is_floating_point_v<T>)
        return vtdFloat;
    else if constexpr (std::is_signed_v<T>)
        return vtdInt;
    else
        return vtdUint;
}

template <class T>
VTypeDescriptor DescOf(uint32_t dim = 1) {
    return VTypeDescriptor{uint32_t(sizeof(T) * 8), dim, DomainOf<T>()};
}

// The factory descriptor an export fills, found by name in this executable.
inline VFactoryDescriptor Describe(const char *name) {
    VFactoryDescriptor d{};
    HMODULE exe = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT, nullptr, &exe)) return d;
    auto fn = reinterpret_cast<VFactoryDescriptorFn>(GetProcAddress(exe, name));
    if (fn == nullptr) return d;
    d.interface_version = 0xFFFFFFFF;
    if (fn(&d) != 0) d = VFactoryDescriptor{};
    return d;
}

// A constant factory argument of T values.
struct Const {
    VTypeDescriptor desc;
    std::vector<uint8_t> bytes;
    uint32_t count;
};

template <class T>
Const ConstOf(std::vector<T> values, uint32_t dim = 1) {
    Const c{DescOf<T>(dim), std::vector<uint8_t>(values.size() * sizeof(T)),
            uint32_t(values.size() / dim)};
    if (!values.empty()) std::memcpy(c.bytes.data(), values.data(), c.bytes.size());
    return c;
}

// One function made by a factory; whacked at the end.
struct Made {
    VFactoryInfo info{};
    VFunctionInfo finfo{};
    VFunctionDescriptor fn{};
    RC rc = 0;

    Made() = default;
    Made(const Made &) = delete;
    Made &operator=(const Made &) = delete;
    ~Made() {
        if (fn.whack != nullptr) fn.whack(fn.self);
    }

    // result: the production's descriptor; consts and params as the engine
    // would build them.
    RC Make(const char *name, VTypeDescriptor result, const std::vector<Const> &consts,
            const std::vector<VFunctionParam> &params, const VSchema *schema = nullptr,
            VTypedecl result_td = VTypedecl{0, 1}) {
        VFactoryDescriptor d = Describe(name);
        if (d.factory == nullptr) return rc = RC(rcXF, rcFunction, rcResolving, rcName, rcNotFound);
        EXPECT_EQ(0x01000000u, d.interface_version) << name;
        info.schema = schema;
        info.desc = result;
        info.fd.td = result_td;
        finfo.desc = result;
        finfo.fd = info.fd;
        std::vector<VFactoryParam> cv;
        for (const Const &c : consts)
            cv.push_back(
                VFactoryParam{c.desc, c.count, c.bytes.empty() ? nullptr : c.bytes.data()});
        std::vector<VFunctionParam> pv = params;
        VFactoryParams cp{uint32_t(cv.size()), 0, cv.empty() ? nullptr : cv.data()};
        VFunctionParams dp{uint32_t(pv.size()), 0, pv.empty() ? nullptr : pv.data()};
        return rc = d.factory(d.self, &info, &fn, &cp, &dp);
    }

    uint64_t ResultBits() const {
        return uint64_t(info.desc.intrinsic_bits) * info.desc.intrinsic_dim;
    }

    // Array call: n input elements.
    RC Array(void *dst, const void *src, uint64_t n) {
        EXPECT_EQ(uint32_t(vftArray), fn.variant);
        return fn.function.array(fn.self, &finfo, dst, src, n);
    }

    // Page call: one row of n result elements at dst from first_elem on.
    RC Page(void *dst, uint64_t n, const std::vector<VRowArg> &in, uint64_t first_elem = 0,
            int64_t row = 1) {
        EXPECT_EQ(uint32_t(vftPage), fn.variant);
        VRowArg r{n, ResultBits(), first_elem, dst, 0};
        return fn.function.page(fn.self, &finfo, row, &r, uint32_t(in.size()),
                                in.empty() ? nullptr : in.data());
    }

    // Row or deterministic-row call into a fresh result buffer; out gets the
    // bytes written (count elements of the result buffer's element bits).
    RC Row(int64_t row, const std::vector<VRowArg> &in, std::vector<uint8_t> *out,
           uint64_t *count) {
        EXPECT_TRUE(fn.variant == vftRow || fn.variant == vftDetRow) << fn.variant;
        BitBuffer buf{};
        EXPECT_EQ(0u, BitBufferMake(&buf, ResultBits(), 0));
        VRowResult r{0, ResultBits(), &buf, 0};
        RC got = (fn.variant == vftRow ? fn.function.row : fn.function.det_row)(
            fn.self, &finfo, row, &r, uint32_t(in.size()), in.empty() ? nullptr : in.data());
        *count = r.count;
        out->clear();
        if (got == 0 && r.count != 0) {
            uint64_t bits = r.count * r.data->elem_bits;
            out->resize(size_t((bits + 7) / 8));
            BitCopy(out->data(), 0, r.data->base, r.data->bit_offset, bits);
        }
        BitBufferWhack(&buf);
        return got;
    }
};

inline VFunctionParam Param(VTypeDescriptor desc, VTypedecl td = VTypedecl{0, 1}) {
    return VFunctionParam{VFormatdecl{td, 0}, desc};
}

template <class T>
VRowArg RowOf(const std::vector<T> &v, uint64_t first = 0, uint64_t len = UINT64_MAX) {
    return VRowArg{len == UINT64_MAX ? v.size() - first : len, sizeof(T) * 8, first, v.data(), 0};
}

template <class T>
std::vector<T> As(const std::vector<uint8_t> &bytes) {
    std::vector<T> v(bytes.size() / sizeof(T));
    if (!v.empty()) std::memcpy(v.data(), bytes.data(), v.size() * sizeof(T));
    return v;
}

}  // namespace xtest
