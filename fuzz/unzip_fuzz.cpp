// The deflate decoders (wex_unzip; ORVA_unzip when the choice byte is odd)
// over a stored blob.
#include "fuzz/transform_call.h"

extern "C" RC wex_unzip(VFactoryDescriptor *desc);
extern "C" RC ORVA_unzip(VFactoryDescriptor *desc);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::StoredFrame f;
    if (!fuzz::ParseFrame(data, size, &f)) return 0;
    const VTypeDescriptor u8{8, 1, vtdUint};
    static const fuzz::Transform plain(wex_unzip, u8), orva(ORVA_unzip, u8);
    fuzz::DecodeBlob(f.choice & 1 ? orva : plain, f, u8, 8);
    return 0;
}
