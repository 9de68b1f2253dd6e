// The floating-point decoder over a stored blob.
#include "fuzz/transform_call.h"

extern "C" RC wex_funzip(VFactoryDescriptor *desc);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::StoredFrame f;
    if (!fuzz::ParseFrame(data, size, &f)) return 0;
    const VTypeDescriptor f32{32, 1, vtdFloat};
    // Built once, on the first input that parses as a frame, then reused for later inputs, so
    // setup is not repeated.
    static const fuzz::Transform t(wex_funzip, f32);
    fuzz::DecodeBlob(t, f, f32, 32);
    return 0;
}
