#include "xform/zip.h"

#include <cstring>

#include "runtime/byte_order.h"
#include "xform/xform.h"
#include "xform/zlib_oneshot.h"

namespace {

constexpr RC kUnexpected = XformExecRC(rcSelf, rcUnexpected);

constexpr ZlibOutcomeRCs kDeflateRCs = {
    XformExecRC(rcMemory, rcExhausted),  // init_memory
    XformExecRC(rcParam, rcInvalid),     // init_param
    kUnexpected,                         // init_other
    XformExecRC(rcBuffer, rcInsufficient),  // full: does not fit
    kUnexpected,                         // cut
    kUnexpected,                         // data
    kUnexpected,                         // memory
    kUnexpected,                         // other
    kUnexpected,                         // end
};

constexpr ZlibOutcomeRCs kInflateRCs = {
    XformExecRC(rcMemory, rcExhausted),     // init_memory
    XformExecRC(rcNoObj, rcUnexpected),     // init_param
    XformExecRC(rcNoObj, rcUnexpected),     // init_other
    XformExecRC(rcMemory, rcInsufficient),  // full
    XformExecRC(rcData, rcCorrupt),         // cut
    XformExecRC(rcData, rcCorrupt),         // data
    XformExecRC(rcMemory, rcExhausted),     // memory
    XformExecRC(rcNoObj, rcUnexpected),     // other
    XformExecRC(rcData, rcCorrupt),         // end
};

}  // namespace

RC ZipDeflate(void *dst, uint64_t capacity, uint64_t *written, const void *src, uint64_t size,
              const ZipSettings &settings) {
    return ZlibDeflateOnce(dst, capacity, written, src, size, settings.level, settings.strategy,
                           kDeflateRCs);
}

RC ZipInflate(void *dst, uint64_t capacity, uint64_t *written, const void *src, uint64_t size,
              int window_bits) {
    uint64_t consumed = 0;
    RC rc = ZlibInflateOnce(dst, capacity, written, src, size, &consumed, window_bits, kInflateRCs);
    // The engine's buffers are not cleared: what the stream did not reach
    // must not show old memory.
    if (rc == 0 && *written < capacity)
        std::memset(static_cast<uint8_t *>(dst) + *written, 0, capacity - *written);
    return rc;
}

RC ZipUnzipBitCount(uint64_t capacity, int64_t arg, uint64_t *bits) {
    *bits = 0;
    if (capacity == 0 || arg < 1 || arg > 7) return XformExecRC(rcData, rcCorrupt);
    *bits = 8 * (capacity - 1) + uint64_t(arg);
    return 0;
}

RC OrvaUnzipBitCount(const void *src, uint64_t size, uint32_t *bits) {
    *bits = 0;
    if (size < 4) return XformExecRC(rcData, rcInsufficient);
    *bits = LoadLE32(src);
    return 0;
}
