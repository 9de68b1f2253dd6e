// Test harness for the blob transforms: finds an export by name in the test
// executable, runs its factory, and calls blob functions over byte vectors
// with a header frame written and read back as the engine would.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "engine/blob_header.h"
#include "engine/transform_protocol.h"
#include "platform/win_module.h"
#include "runtime/rc.h"

namespace xform_test {

using Bytes = std::vector<uint8_t>;

// Hex digits; anything else (spaces, line breaks) separates.
inline Bytes Hex(const char *text) {
    Bytes out;
    int hi = -1;
    for (const char *p = text; *p; ++p) {
        if (!std::isxdigit(static_cast<unsigned char>(*p))) continue;
        int v =
            std::isdigit(static_cast<unsigned char>(*p)) ? *p - '0' : (std::tolower(*p) - 'a' + 10);
        if (hi < 0) {
            hi = v;
        } else {
            out.push_back(uint8_t(hi << 4 | v));
            hi = -1;
        }
    }
    return out;
}

// The descriptor an export fills, found by name in this executable.
inline bool Describe(const char *name, VFactoryDescriptor *desc) {
    *desc = VFactoryDescriptor{};
    HMODULE self = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT, nullptr, &self))
        return false;
    auto fn = reinterpret_cast<VFactoryDescriptorFn>(GetProcAddress(self, name));
    return fn != nullptr && fn(desc) == 0;
}

// A function descriptor made by an export's factory; whacks its self.
struct Function {
    VFunctionDescriptor fd{};
    RC rc = 0;
    ~Function() {
        if (fd.whack != nullptr) fd.whack(fd.self);
    }
};

inline VFactoryInfo InfoOf(uint32_t bits, uint32_t domain) {
    VFactoryInfo info{};
    info.desc = VTypeDescriptor{bits, 1, domain};
    return info;
}

// Runs the factory of `name` with the given constants and parameter types.
inline std::unique_ptr<Function> Make(const char *name, const VFactoryInfo &info,
                                      std::vector<VFactoryParam> constants = {},
                                      std::vector<VFunctionParam> params = {}) {
    auto f = std::make_unique<Function>();
    VFactoryDescriptor desc;
    if (!Describe(name, &desc)) {
        ADD_FAILURE() << name << " not found";
        f->rc = RC(rcXF, rcFunction, rcResolving, rcFunction, rcNotFound);
        return f;
    }
    VFactoryParams cp{static_cast<uint32_t>(constants.size()), 0, constants.data()};
    VFunctionParams dp{static_cast<uint32_t>(params.size()), 0, params.data()};
    f->rc = desc.factory(desc.self, &info, &f->fd, &cp, &dp);
    return f;
}

// A blob call's outcome.
struct BlobOut {
    RC rc = 0;
    Bytes data;  // the destination's bytes
    uint64_t elem_bits = 0;
    uint64_t elem_count = 0;
    uint8_t byte_order = 0;
    // The header frame an encoder wrote.
    uint8_t version = 0;
    std::vector<uint8_t> ops;
    std::vector<int64_t> args;
};

// Encodes src (count elements of bits each) with a blob function: the
// destination holds the source, as the engine gives it, and slack bytes more
// (tiny sources never fit their own size).
inline BlobOut Encode(const Function &f, const void *src, uint64_t bits, uint64_t count,
                      uint64_t dst_bits, uint8_t byte_order = 1, uint64_t slack = 0) {
    BlobOut out;
    VBlobHeaders *chain = nullptr;
    EXPECT_EQ(0u, VBlobHeadersMake(&chain));
    VBlobHeader *writer = VBlobHeaderMakeWriter(chain);
    uint64_t src_bytes = (bits * count + 7) / 8;
    uint64_t dst_count = (bits * count + 8 * slack + dst_bits - 1) / dst_bits;
    out.data.assign((dst_count * dst_bits + 7) / 8 + 1, 0xAA);
    VBlobFuncSrc s{bits, count, src, byte_order};
    VBlobFuncDst d{dst_bits, dst_count, out.data.data(), nullptr, byte_order};
    VBlobHeaderSetSourceSize(writer, int64_t(src_bytes));
    out.rc = f.fd.function.blob(f.fd.self, nullptr, &d, &s, writer);
    VBlobHeaderRelease(writer);
    out.elem_bits = d.elem_bits;
    out.elem_count = d.elem_count;
    out.byte_order = d.byte_order;
    if (out.rc == 0) out.data.resize((d.elem_bits * d.elem_count + 7) / 8);
    VBlobHeader *reader = VBlobHeaderMakeReader(chain);
    out.version = VBlobHeaderVersion(reader);
    uint8_t op;
    while (VBlobHeaderNextOp(reader, &op) == 0) out.ops.push_back(op);
    int64_t arg;
    while (VBlobHeaderNextArg(reader, &arg) == 0) out.args.push_back(arg);
    VBlobHeaderRelease(reader);
    VBlobHeadersRelease(chain);
    return out;
}

// Decodes src (bytes) with a blob function under a header frame of the given
// version, ops and args. The destination is source_size bytes seen as
// elements of dst_bits, filled with fill first (the engine does not clear it).
inline BlobOut Decode(const Function &f, const Bytes &src, uint8_t version,
                      const std::vector<uint8_t> &ops, const std::vector<int64_t> &args,
                      uint64_t source_size, uint64_t dst_bits, uint8_t byte_order = 1,
                      uint8_t fill = 0xAA) {
    BlobOut out;
    VBlobHeaders *chain = nullptr;
    EXPECT_EQ(0u, VBlobHeadersMake(&chain));
    VBlobHeader *writer = VBlobHeaderMakeWriter(chain);
    VBlobHeaderSetVersion(writer, version);
    VBlobHeaderSetSourceSize(writer, int64_t(source_size));
    for (uint8_t op : ops) EXPECT_EQ(0u, VBlobHeaderAddOp(writer, op));
    for (int64_t arg : args) EXPECT_EQ(0u, VBlobHeaderAddArg(writer, arg));
    VBlobHeaderRelease(writer);
    VBlobHeader *reader = VBlobHeaderMakeReader(chain);
    // Exactly the source's bytes, so a read past them shows under the sanitizers.
    std::unique_ptr<uint8_t[]> in(new uint8_t[src.size() == 0 ? 1 : src.size()]);
    if (!src.empty()) std::memcpy(in.get(), src.data(), src.size());
    std::unique_ptr<uint8_t[]> dst(new uint8_t[source_size == 0 ? 1 : source_size]);
    std::memset(dst.get(), fill, source_size);
    VBlobFuncSrc s{8, src.size(), in.get(), byte_order};
    VBlobFuncDst d{dst_bits, source_size * 8 / dst_bits, dst.get(), nullptr, byte_order};
    out.rc = f.fd.function.blob(f.fd.self, nullptr, &d, &s, reader);
    VBlobHeaderRelease(reader);
    VBlobHeadersRelease(chain);
    out.elem_bits = d.elem_bits;
    out.elem_count = d.elem_count;
    out.byte_order = d.byte_order;
    out.data.assign(dst.get(), dst.get() + source_size);
    return out;
}

// Seeded test data of a few shapes.
enum class Shape { random, narrow, smooth, equal, extremes };

template <class T>
std::vector<T> Values(Shape shape, size_t n, uint32_t seed) {
    std::mt19937_64 gen(seed);
    std::vector<T> v(n);
    for (size_t i = 0; i < n; ++i) {
        uint64_t r = gen();
        switch (shape) {
        case Shape::random:
            v[i] = static_cast<T>(r);
            break;
        case Shape::narrow:
            v[i] = static_cast<T>(static_cast<T>(r % 13) - 6);
            break;
        case Shape::smooth:
            v[i] = static_cast<T>(i / 3 + (r % 3));
            break;
        case Shape::equal:
            v[i] = static_cast<T>(0x5A5A5A5A5A5A5A5Aull);
            break;
        case Shape::extremes:
            v[i] = (r & 1) ? std::numeric_limits<T>::max() : std::numeric_limits<T>::min();
            break;
        }
    }
    return v;
}

}  // namespace xform_test
