#include "xform/zlib_oneshot.h"

#include <zlib.h>

#include <climits>

namespace {

// zlib counts in uInt. Output room beyond that is never needed by one blob;
// input beyond it cannot be handed over in one call and reads as cut short.
uInt ClampToUInt(uint64_t v) {
    return v > UINT_MAX ? UINT_MAX : static_cast<uInt>(v);
}

// Z_FINISH never gives Z_OK for a stream that cannot end: both a full
// output and an exhausted input come back as Z_BUF_ERROR (or Z_OK), told
// apart only by the room left.
RC Unfinished(const z_stream &zs, const ZlibOutcomeRCs &rcs) {
    return zs.avail_out == 0 ? rcs.full : rcs.cut;
}

}  // namespace

RC ZlibDeflateOnce(void *dst, uint64_t capacity, uint64_t *written, const void *src, uint64_t size,
                   int level, int strategy, const ZlibOutcomeRCs &rcs) {
    *written = 0;
    z_stream zs{};
    // The installed zlib's version and stream size, through its own macro.
    int zr = deflateInit2(&zs, level, Z_DEFLATED, kZlibRawWindow, 9, strategy);
    if (zr != Z_OK) {
        if (zr == Z_MEM_ERROR) return rcs.init_memory;
        if (zr == Z_STREAM_ERROR) return rcs.init_param;
        return rcs.init_other;
    }
    zs.next_in = static_cast<Bytef *>(const_cast<void *>(src));
    zs.avail_in = ClampToUInt(size);
    Bytef no_room = 0;
    zs.next_out = dst != nullptr ? static_cast<Bytef *>(dst) : &no_room;
    zs.avail_out = dst != nullptr ? ClampToUInt(capacity) : 0;
    zr = deflate(&zs, Z_FINISH);
    RC rc = 0;
    bool fits = false;
    if (zr == Z_STREAM_END && zs.total_in == size) {
        fits = true;
    } else if (zr == Z_STREAM_END || zr == Z_OK || zr == Z_BUF_ERROR) {
        rc = rcs.full;  // does not fit
    } else if (zr == Z_MEM_ERROR) {
        rc = rcs.memory;
    } else {
        rc = rcs.other;
    }
    uint64_t out = zs.total_out;
    int er = deflateEnd(&zs);
    if (!fits) return rc;
    if (er != Z_OK) return rcs.end;
    *written = out;
    return 0;
}

RC ZlibInflateOnce(void *dst, uint64_t capacity, uint64_t *written, const void *src, uint64_t size,
                   uint64_t *consumed, int window_bits, const ZlibOutcomeRCs &rcs) {
    *written = 0;
    *consumed = 0;
    z_stream zs{};
    zs.next_in = static_cast<Bytef *>(const_cast<void *>(src));
    zs.avail_in = ClampToUInt(size);
    int zr = inflateInit2(&zs, window_bits);
    if (zr != Z_OK) return zr == Z_MEM_ERROR ? rcs.init_memory : rcs.init_other;
    // zlib refuses a null output even with no room; an empty plane has none.
    Bytef no_room = 0;
    zs.next_out = dst != nullptr ? static_cast<Bytef *>(dst) : &no_room;
    zs.avail_out = dst != nullptr ? ClampToUInt(capacity) : 0;
    zr = inflate(&zs, Z_FINISH);
    RC rc = 0;
    switch (zr) {
    case Z_STREAM_END:
        break;
    case Z_OK:
    case Z_BUF_ERROR:
        rc = Unfinished(zs, rcs);
        break;
    case Z_DATA_ERROR:
    case Z_NEED_DICT:
        rc = rcs.data;
        break;
    case Z_MEM_ERROR:
        rc = rcs.memory;
        break;
    default:
        rc = rcs.other;
        break;
    }
    *written = zs.total_out;
    *consumed = zs.total_in;
    int er = inflateEnd(&zs);
    if (zr == Z_STREAM_END && er != Z_OK) return rcs.end;
    return rc;
}
