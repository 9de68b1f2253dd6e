// Bit unpacking (wex_unpack; ORVA_unpack when choice bit 7 is set) of
// stored fields: byte 0 the choice (bits 0-1 the result width 8, 16, 32 or
// 64), byte 1 the field width (1-64, as B1[width]); the rest holds the
// fields, as many whole ones as fit.
#include <cstdlib>
#include <cstring>
#include <memory>

#include "fuzz/transform_call.h"

extern "C" RC wex_unpack(VFactoryDescriptor *desc);
extern "C" RC ORVA_unpack(VFactoryDescriptor *desc);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) return 0;
    static const uint32_t kBits[4] = {8, 16, 32, 64};
    uint32_t to = kBits[data[0] & 3];
    uint32_t width = data[1] % 64 + 1;
    size_t bytes = size - 2;
    uint64_t n = uint64_t(bytes) * 8 / width;

    VTypeDescriptor result{to, 1, vtdUint};
    VFunctionParam arg{};
    arg.desc = VTypeDescriptor{1, width, vtdUint};
    VFunctionParams dp{1, 0, &arg};
    uint32_t consts[2] = {width, to};
    VFactoryParam cargs[2] = {{VTypeDescriptor{32, 1, vtdUint}, 1, &consts[0]},
                              {VTypeDescriptor{32, 1, vtdUint}, 1, &consts[1]}};
    VFactoryParams cp{2, 0, cargs};
    bool orva = data[0] & 0x80;
    fuzz::Transform t(orva ? ORVA_unpack : wex_unpack, result, &dp, &cp);
    if (t.rc != 0 || t.fd.function.array == nullptr) return 0;

    fuzz::Input src(data + 2, size_t((n * width + 7) / 8));
    size_t out_bytes = size_t(n * to / 8);
    std::unique_ptr<uint8_t[]> dst(new uint8_t[out_bytes == 0 ? 1 : out_bytes]);
    VFunctionInfo info{};
    info.desc = result;
    t.fd.function.array(t.fd.self, &info, dst.get(), src.data(), n);
    return 0;
}
