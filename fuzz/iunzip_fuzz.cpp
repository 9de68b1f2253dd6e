// The integer decoder over a stored blob, for a result of 8, 16, 32 or 64
// bits, signed or not (choice bits 0-1 and 2); frame version 0 takes the
// legacy integer decoder.
#include "fuzz/transform_call.h"

extern "C" RC wex_iunzip(VFactoryDescriptor *desc);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::StoredFrame f;
    if (!fuzz::ParseFrame(data, size, &f)) return 0;
    static const uint32_t kBits[4] = {8, 16, 32, 64};
    uint32_t bits = kBits[f.choice & 3];
    VTypeDescriptor result{bits, 1, (f.choice & 4) ? uint32_t(vtdInt) : uint32_t(vtdUint)};
    fuzz::Transform t(wex_iunzip, result);
    fuzz::DecodeBlob(t, f, result, bits);
    return 0;
}
