// The legacy column decoders, each through its exported legacy blob
// function with the input as the stored blob. Byte 0 picks the decoder
// (low nibble, modulo 10): the bases of platform 1 or 2, then the table
// decoders (quality and signal per platform, intensity, noise, clip,
// position). With bit 7 set the blob is handed over as a bit window that
// starts (byte 0 >> 4) & 7 bits into its first byte, as a column of bits
// cut mid-byte would be. The result's every byte is then read.
#include <cstring>

#include "fuzz/transform_call.h"

extern "C" RC ORVA_ZAV_decode_READ(VFactoryDescriptor *desc);
extern "C" RC ORVA_ZAV_decode_QUALITY(VFactoryDescriptor *desc);
extern "C" RC ORVA_ZAV_decode_SIGNAL(VFactoryDescriptor *desc);
extern "C" RC ORVA_ZAV_decode_INTENSITY(VFactoryDescriptor *desc);
extern "C" RC ORVA_ZAV_decode_NOISE(VFactoryDescriptor *desc);
extern "C" RC ORVA_ZAV_decode_CLIP(VFactoryDescriptor *desc);
extern "C" RC ORVA_ZAV_decode_POSITION(VFactoryDescriptor *desc);

namespace {

// A factory made once with the platform constant (0: none).
fuzz::Transform *Make(VFactoryDescriptorFn describe, uint8_t platform) {
    static const uint8_t platforms[3] = {0, 1, 2};
    VFactoryParam p{VTypeDescriptor{8, 1, vtdUint}, 1, &platforms[platform]};
    VFactoryParams cp{platform == 0 ? 0u : 1u, 0, &p};
    const VTypeDescriptor u8{8, 1, vtdUint};
    return new fuzz::Transform(describe, u8, nullptr, &cp);
}

void ReadAll(const BitBuffer &b) {
    const uint64_t bits = b.elem_bits * b.elem_count + b.bit_offset;
    if (b.base == nullptr || bits == 0) return;
    volatile uint8_t sum = 0;
    for (uint64_t i = 0; i < (bits + 7) / 8; ++i) sum = uint8_t(sum + b.base[i]);
    (void)sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    static fuzz::Transform *const decoders[10] = {
        Make(ORVA_ZAV_decode_READ, 1),      Make(ORVA_ZAV_decode_READ, 2),
        Make(ORVA_ZAV_decode_QUALITY, 1),   Make(ORVA_ZAV_decode_QUALITY, 2),
        Make(ORVA_ZAV_decode_SIGNAL, 1),    Make(ORVA_ZAV_decode_SIGNAL, 2),
        Make(ORVA_ZAV_decode_INTENSITY, 0), Make(ORVA_ZAV_decode_NOISE, 0),
        Make(ORVA_ZAV_decode_CLIP, 0),      Make(ORVA_ZAV_decode_POSITION, 0),
    };
    const fuzz::Transform &t = *decoders[(data[0] & 0x0f) % 10];
    if (t.rc != 0 || t.fd.variant != vftLegacyBlob) std::abort();
    const uint8_t *blob = data + 1;
    const size_t n = size - 1;

    BitBuffer whole{}, src{}, dst{};
    if (BitBufferMake(&whole, 8, n) != 0) return 0;
    if (n != 0) std::memcpy(whole.base, blob, n);
    RC rc = 0;
    if ((data[0] & 0x80) != 0) {
        // A window of bits starting inside the first byte.
        BitBuffer bits{};
        const uint64_t skip = (data[0] >> 4) & 7;
        rc = BitBufferCast(&whole, &bits, 1, false);
        if (rc == 0) rc = BitBufferSub(&bits, &src, skip, UINT64_MAX);
        BitBufferWhack(&bits);
    } else {
        rc = BitBufferSub(&whole, &src, 0, UINT64_MAX);
    }
    if (rc == 0) rc = BitBufferMake(&dst, 8, 0);
    if (rc == 0) {
        VFunctionInfo info{};
        info.desc = VTypeDescriptor{8, 1, vtdUint};
        VLegacyBlobResult out{&dst, vboLittleEndian};
        if (t.fd.function.legacy(t.fd.self, &info, &out, &src) == 0) ReadAll(dst);
    }
    BitBufferWhack(&dst);
    BitBufferWhack(&src);
    BitBufferWhack(&whole);
    return 0;
}
