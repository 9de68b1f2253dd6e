// One-shot deflate and inflate: one call with Z_FINISH over the caller's
// buffers, no loop and no scratch. Each codec reports zlib's outcomes with
// codes of its own, so the caller hands in its table of outcome -> RC.
#pragma once

#include <cstdint>

#include "runtime/rc.h"

// What one call came to, and the code the caller gives each. An entry of 0
// turns that outcome into success.
struct ZlibOutcomeRCs {
    RC init_memory;  // init: Z_MEM_ERROR
    RC init_param;   // init: Z_STREAM_ERROR (deflate: a bad level or strategy)
    RC init_other;   // init: any other failure
    RC full;         // the output room ran out before the stream ended
    RC cut;          // inflate: the input ran out before the stream ended
    RC data;         // inflate: Z_DATA_ERROR, Z_NEED_DICT
    RC memory;       // Z_MEM_ERROR during the call
    RC other;        // Z_STREAM_ERROR, Z_ERRNO and anything else
    RC end;          // deflateEnd / inflateEnd failing after a complete stream
};

// Window bits of the two stream shapes read and written here.
constexpr int kZlibRawWindow = -15;     // RFC 1951, no wrapper
constexpr int kZlibWrappedWindow = 15;  // RFC 1950: header and Adler-32

// Compresses size bytes of src into dst (capacity bytes). written is the
// stream's length, or 0 when it does not fit (then the full entry is returned
// and deflateEnd's complaint about the unfinished stream is ignored).
RC ZlibDeflateOnce(void *dst, uint64_t capacity, uint64_t *written, const void *src, uint64_t size,
                   int level, int strategy, const ZlibOutcomeRCs &rcs);

// Inflates one stream from src (size bytes) into dst (capacity bytes).
// written: bytes produced; consumed: input bytes the stream took (streams may
// follow one another). Both are set, even on failure, to what zlib reached.
RC ZlibInflateOnce(void *dst, uint64_t capacity, uint64_t *written, const void *src, uint64_t size,
                   uint64_t *consumed, int window_bits, const ZlibOutcomeRCs &rcs);
