// Stored header chains: every frame of the chain read to its last op and
// argument, then the chain serialized and read back, which must succeed and
// give the same frames.
#include <cstdlib>
#include <vector>

#include "engine/blob_header.h"
#include "fuzz/fuzz_support.h"

namespace {

// The decoded content of one header link. The defaulted equality compares ops and args element by
// element, so a changed order or count also makes two frames differ.
struct Frame {
    uint8_t version, flags;
    int32_t format;
    int64_t source_size;
    std::vector<uint8_t> ops;
    std::vector<int64_t> args;
    bool operator==(const Frame &) const = default;
};

std::vector<Frame> Read(VBlobHeaders *chain) {
    std::vector<Frame> frames;
    // Ends at the last link or after 4096 frames, so a very long chain cannot look like a hang.
    for (VBlobHeaders *link = chain; link != nullptr && frames.size() < fuzz::kMaxItems;
         link = VBlobHeadersNext(link)) {
        VBlobHeader *h = VBlobHeaderMakeReader(link);
        if (h == nullptr) break;
        Frame f{VBlobHeaderVersion(h),
                VBlobHeaderFlags(h),
                VBlobHeaderFormat(h),
                VBlobHeaderSourceSize(h),
                {},
                {}};
        uint8_t op;
        // Each call moves the reader on by one op; a non-zero RC ends the list, leaving op unused.
        while (f.ops.size() < fuzz::kMaxOutputBytes && VBlobHeaderNextOp(h, &op) == 0)
            f.ops.push_back(op);
        int64_t arg;
        while (f.args.size() < fuzz::kMaxOutputBytes && VBlobHeaderNextArg(h, &arg) == 0)
            f.args.push_back(arg);
        // The copy is made after the ops and args were read, and has its own reference to release
        // besides h's.
        VBlobHeader *copy = nullptr;
        if (VBlobHeaderCopyStandalone(h, &copy) == 0) VBlobHeaderRelease(copy);
        VBlobHeaderRelease(h);
        frames.push_back(std::move(f));
    }
    return frames;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::Input in(data, size);
    VBlobHeaders *chain = nullptr;
    if (VBlobHeadersDeserialize(&chain, in.data(), in.size) != 0) return 0;
    std::vector<Frame> frames = Read(chain);

    BitBuffer out{};
    uint64_t written = 0;
    if (VBlobHeadersSerialize(chain, &out, 0, &written) == 0) {
        // Only the first written bytes of out are passed on, in a heap copy of exactly that size.
        fuzz::Input again_bytes(out.base, size_t(written));
        VBlobHeaders *again = nullptr;
        if (VBlobHeadersDeserialize(&again, again_bytes.data(), again_bytes.size) != 0)
            std::abort();
        // Both chains are read under the same caps, so cut-off lists still compare like with like.
        if (Read(again) != frames) std::abort();
        VBlobHeadersRelease(again);
    }
    BitBufferWhack(&out);
    VBlobHeadersRelease(chain);
    return 0;
}
