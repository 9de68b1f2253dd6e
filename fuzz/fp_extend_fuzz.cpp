// The floating-point extension decoder (ORVA_fp_extend, legacy blob) over a
// stored blob. Byte 0 gives the constant, the largest mantissa width
// accepted (modulo 23, plus 1); the rest is the blob. Every value of the
// result is then read.
#include <cstring>

#include "fuzz/transform_call.h"

extern "C" RC ORVA_fp_extend(VFactoryDescriptor *desc);

namespace {

fuzz::Transform *Make(uint32_t bits) {
    static uint32_t widths[23];
    widths[bits - 1] = bits;
    VFactoryParam p{VTypeDescriptor{32, 1, vtdUint}, 1, &widths[bits - 1]};
    VFactoryParams cp{1, 0, &p};
    return new fuzz::Transform(ORVA_fp_extend, VTypeDescriptor{32, 1, vtdFloat}, nullptr, &cp);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    static fuzz::Transform *decoders[23] = {};
    const uint32_t bits = data[0] % 23 + 1;
    if (decoders[bits - 1] == nullptr) decoders[bits - 1] = Make(bits);
    const fuzz::Transform &t = *decoders[bits - 1];
    if (t.rc != 0 || t.fd.variant != vftLegacyBlob) std::abort();

    BitBuffer src{}, dst{};
    if (BitBufferMake(&src, 8, size - 1) != 0) return 0;
    if (size > 1) std::memcpy(src.base, data + 1, size - 1);
    if (BitBufferMake(&dst, 8, 0) == 0) {
        VFunctionInfo info{};
        info.desc = VTypeDescriptor{32, 1, vtdFloat};
        VLegacyBlobResult out{&dst, vboLittleEndian};
        if (t.fd.function.legacy(t.fd.self, &info, &out, &src) == 0) {
            if (dst.elem_bits != 32) std::abort();
            volatile float sum = 0;
            for (uint64_t i = 0; i < dst.elem_count; ++i) {
                float v;
                std::memcpy(&v, dst.base + i * 4, 4);
                sum = sum + v;
            }
            (void)sum;
        }
    }
    BitBufferWhack(&dst);
    BitBufferWhack(&src);
    return 0;
}
