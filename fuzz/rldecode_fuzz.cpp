// The run-length decoder over a stored blob.
#include "fuzz/transform_call.h"

// Parses the input as a stored frame and decodes it to bytes through one transform, made on the
// first frame that parses and then reused.
extern "C" RC wex_rldecode(VFactoryDescriptor *desc);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::StoredFrame f;
    if (!fuzz::ParseFrame(data, size, &f)) return 0;
    const VTypeDescriptor u8{8, 1, vtdUint};
    static const fuzz::Transform t(wex_rldecode, u8);
    fuzz::DecodeBlob(t, f, u8, 8);
    return 0;
}
