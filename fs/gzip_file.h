// KGZipFile: a KFile that reads a gzip stream from another file as plain
// bytes, forward only, or compresses everything written to it into another
// file, appending only. Positions of the plain bytes are 32-bit: a stream is
// read or written up to 4 GiB.
#pragma once

#include <zlib.h>

#include <cstdint>

#include "fs/file.h"

struct KGZipFile {
    KFile dad;
    KFile *file;        // the wrapped file, one reference
    uint64_t file_pos;  // compressed bytes read from or written to it
    z_stream strm;
    uint32_t plain_pos;      // plain bytes delivered or accepted so far
    uint8_t finished;        // write: the stream has been flushed and ended
    uint8_t stream_end;      // the library reported the end of the stream
    uint8_t buffer[131072];  // compressed input or output
};

RC KGZipFileMakeRead(const KFile **f, const KFile *file);
RC KGZipFileMakeWrite(KFile **f, KFile *file);
