// The four-quality decoders over a stored blob: ORVA_ZAV_qual4_decode (blob
// function, its parameters from the frame's op bytes) when the choice byte
// is even, ORVA_ZAV_qual4_decompress_v1 (legacy blob: count, then the code)
// when it is odd.
#include "fuzz/transform_call.h"

extern "C" RC ORVA_ZAV_qual4_decode(VFactoryDescriptor *desc);
extern "C" RC ORVA_ZAV_qual4_decompress_v1(VFactoryDescriptor *desc);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::StoredFrame f;
    if (!fuzz::ParseFrame(data, size, &f)) return 0;
    const VTypeDescriptor u8{8, 4, vtdUint};
    static const fuzz::Transform blob(ORVA_ZAV_qual4_decode, u8),
        legacy(ORVA_ZAV_qual4_decompress_v1, u8);
    fuzz::DecodeBlob((f.choice & 1) == 0 ? blob : legacy, f, u8, 32);
    return 0;
}
