// KBZipFile: a KFile that reads a bzip2 stream from another file as plain
// bytes, forward only, or compresses everything written to it into another
// file, appending only. Positions of the plain bytes are 32-bit: a stream is
// read or written up to 4 GiB.
#pragma once

#include <bzlib.h>

#include <cstdint>

#include "fs/file.h"

// stream_end when reading met data the library refused.
constexpr uint8_t kStreamRefused = 2;

struct KBZipFile {
    KFile dad;
    KFile *file;        // the wrapped file, one reference
    uint64_t file_pos;  // compressed bytes read from or written to it
    bz_stream strm;
    uint32_t plain_pos;      // plain bytes delivered or accepted so far
    uint8_t finished;        // write: the stream has been flushed and ended
    uint8_t stream_end;      // the library reported the end, or kStreamRefused on bad data
    uint8_t buffer[131072];  // compressed input or output
};

RC KBZipFileMakeRead(const KFile **f, const KFile *file);
RC KBZipFileMakeWrite(KFile **f, KFile *file);
