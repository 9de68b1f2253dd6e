// Byte buffers that the serializers of blobs, headers and page maps write into.
#pragma once

#include <cstdint>

#include "runtime/bit_buffer.h"
#include "runtime/rc.h"

// out holds at least bytes 8-bit elements afterwards (an empty buffer gets a
// block); the elements already there are kept.
RC VBlobBytesReserve(BitBuffer *out, uint64_t bytes);
