// Test helpers for the colour, signal, quality and position exports: each is
// reached by its exported name in this executable, as the linker reaches it,
// and called with hand-made protocol records.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/transform_protocol.h"
#include "platform/win_module.h"
#include "runtime/bit_buffer.h"

// The descriptor of the export name; fails the test when it is missing or
// has another interface version.
inline VFactoryDescriptor FindSignalExport(const char *name) {
    VFactoryDescriptor fd{};
    HMODULE self = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT, nullptr, &self)) {
        ADD_FAILURE() << "no executable module";
        return fd;
    }
    auto fn = reinterpret_cast<VFactoryDescriptorFn>(GetProcAddress(self, name));
    if (fn == nullptr) {
        ADD_FAILURE() << name << " is not exported";
        return fd;
    }
    EXPECT_EQ(0u, fn(&fd)) << name;
    EXPECT_EQ(0x01000000u, fd.interface_version) << name;
    EXPECT_EQ(nullptr, fd.self) << name;
    EXPECT_EQ(nullptr, fd.whack) << name;
    EXPECT_NE(nullptr, fd.factory) << name;
    return fd;
}

// A function made by the export's factory, whacked when it goes.
struct SignalFunction {
    VFunctionDescriptor desc{};
    RC rc = 0;
    SignalFunction(const char *name, const VTypeDescriptor &result,
                   const std::vector<VFactoryParam> &consts = {}) {
        VFactoryDescriptor fd = FindSignalExport(name);
        if (fd.factory == nullptr) {
            rc = RC(rcXF, rcFunction, rcConstructing, rcFunction, rcNotFound);
            return;
        }
        VFactoryInfo info{};
        info.desc = result;
        std::vector<VFactoryParam> cv = consts;
        VFactoryParams cp{uint32_t(cv.size()), 0, cv.data()};
        VFunctionParams dp{};
        rc = fd.factory(fd.self, &info, &desc, &cp, &dp);
    }
    ~SignalFunction() {
        if (desc.whack != nullptr) desc.whack(desc.self);
    }
    SignalFunction(const SignalFunction &) = delete;
    SignalFunction &operator=(const SignalFunction &) = delete;
};

// A row argument over the whole vector.
template <class T>
VRowArg RowOf(const std::vector<T> &v, uint64_t elem_bits = sizeof(T) * 8) {
    return VRowArg{v.size() * sizeof(T) * 8 / elem_bits, elem_bits, 0, v.data(), 0};
}

// The outcome of one deterministic-row call: the result's bytes, as the
// engine would take them.
struct DetRowOutcome {
    RC rc = 0;
    std::vector<uint8_t> bytes;
    uint64_t count = 0;
};

inline DetRowOutcome CallDetRow(const VFunctionDescriptor &fn, uint64_t elem_bits,
                                const std::vector<VRowArg> &args, int64_t row = 1) {
    DetRowOutcome out;
    BitBuffer buf{};
    if (BitBufferMake(&buf, elem_bits, 0) != 0) {
        ADD_FAILURE() << "no buffer";
        return out;
    }
    VRowResult result{0, elem_bits, &buf, 0};
    out.rc =
        fn.function.det_row(fn.self, nullptr, row, &result, uint32_t(args.size()), args.data());
    if (out.rc == 0) {
        out.count = result.count;
        const uint8_t *p = result.data->base;
        out.bytes.assign(p, p + result.count * elem_bits / 8);
    }
    if (result.data != &buf) BitBufferWhack(result.data);
    BitBufferWhack(&buf);
    return out;
}

// The elements of a byte vector as values of T.
template <class T>
std::vector<T> ValuesOf(const std::vector<uint8_t> &bytes) {
    std::vector<T> v(bytes.size() / sizeof(T));
    if (!v.empty()) std::memcpy(v.data(), bytes.data(), v.size() * sizeof(T));
    return v;
}
