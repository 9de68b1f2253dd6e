// The deflate decoders (wex_unzip; ORVA_unzip when the choice byte is odd)
// over a stored blob.
#include <vector>

#include "fuzz/transform_call.h"

extern "C" RC wex_unzip(VFactoryDescriptor *desc);
extern "C" RC ORVA_unzip(VFactoryDescriptor *desc);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::StoredFrame f;
    if (!fuzz::ParseFrame(data, size, &f)) return 0;
    const VTypeDescriptor u8{8, 1, vtdUint};
    static const fuzz::Transform plain(wex_unzip, u8), orva(ORVA_unzip, u8);
    if ((f.choice & 1) == 0) {
        fuzz::DecodeBlob(plain, f, u8, 8);
        return 0;
    }
    // The legacy form sizes its output from a stored bit count (up to 512 MiB,
    // zero-filled past the stream); kept under the output cap here so a
    // legitimately large blob is not taken for a hang.
    std::vector<uint8_t> payload(f.payload, f.payload + f.payload_size);
    if (payload.size() >= 4 && LoadLE32(payload.data()) > 8 * fuzz::kMaxOutputBytes)
        StoreLE32(payload.data(), LoadLE32(payload.data()) % (8 * fuzz::kMaxOutputBytes));
    f.payload = payload.data();
    fuzz::DecodeBlob(orva, f, u8, 8);
    return 0;
}
