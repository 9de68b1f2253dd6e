// A compressed-file reader over the input: read to its end in odd-sized
// pieces (capped), then backwards seeks, which restart the stream.
#pragma once

#include "fs/file.h"
#include "fuzz/fuzz_support.h"

namespace fuzz {

inline void ReadCompressed(const uint8_t *data, size_t size,
                           RC (*make)(const KFile **f, const KFile *file)) {
    QuietLog();
    const KFile *raw = MemKFile::Make(data, size);
    const KFile *f = nullptr;
    if (make(&f, raw) == 0) {
        uint8_t buf[1021];
        uint64_t pos = 0;
        while (pos < kMaxOutputBytes) {
            size_t n = 0;
            if (KFileRead(f, pos, buf, sizeof buf, &n) != 0 || n == 0) break;
            pos += n;
        }
        size_t n = 0;
        if (pos > 0) KFileRead(f, pos / 2, buf, 17, &n);
        KFileRead(f, 0, buf, 1, &n);
        uint64_t fsize = 0;
        KFileSize(f, &fsize);
        KFileRelease(f);
    }
    KFileRelease(raw);
}

}  // namespace fuzz
