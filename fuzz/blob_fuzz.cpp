// Stored blob envelopes: byte 0 gives the element bits (1-64), bytes 1-2
// the rows the blob stands for (1-1024); the rest is the envelope. Every
// row is cut out as its own blob and the blob is serialized and read back,
// which must succeed.
#include <cstdlib>
#include <cstring>

#include "engine/blob.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 3) return 0;
    uint32_t elem_bits = data[0] % 64 + 1;
    int64_t rows = 1 + ((int64_t(data[1]) | int64_t(data[2]) << 8) % 1024);
    size_t n = size - 3;
    BitBuffer src{};
    if (BitBufferMake(&src, 8, n) != 0) return 0;
    if (n != 0) std::memcpy(src.base, data + 3, n);
    VBlob *blob = nullptr;
    const int64_t start = 100;
    if (VBlobDeserialize(&blob, start, start + rows - 1, &src, elem_bits) == 0) {
        (void)VBlobIsOneRepeatedRow(blob);
        (void)VBlobFixedRowLength(blob);
        for (int64_t id = start - 1; id <= start + rows; ++id) {
            VBlob *row = nullptr;
            if (VBlobSubblob(blob, &row, id) == 0) VBlobRelease(row);
        }
        BitBuffer out{};
        if (VBlobSerialize(blob, &out) == 0) {
            VBlob *again = nullptr;
            if (VBlobDeserialize(&again, start, start + rows - 1, &out, elem_bits) != 0)
                std::abort();
            VBlobRelease(again);
        }
        BitBufferWhack(&out);
        VBlobRelease(blob);
    }
    BitBufferWhack(&src);
    return 0;
}
