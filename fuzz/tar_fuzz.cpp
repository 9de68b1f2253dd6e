// Tar archives through the archive directory. Every 512-byte block gets a
// correct header checksum first, so mutations reach the fields behind the
// checksum test; an input one byte past a whole block is taken as it is
// (that byte dropped), so the test itself is fuzzed too.
#include <cstdio>
#include <cstring>

#include "fs/tar_parser.h"
#include "fuzz/archive_walk.h"

namespace {

void FixChecksums(uint8_t *p, size_t size) {
    for (size_t at = 0; at + 512 <= size; at += 512) {
        uint8_t *h = p + at;
        std::memset(h + 148, ' ', 8);
        unsigned sum = 0;
        for (int i = 0; i < 512; ++i) sum += h[i];
        char field[9];
        std::snprintf(field, sizeof field, "%06o", sum & 0777777);
        std::memcpy(h + 148, field, 6);
        h[154] = 0;
        h[155] = ' ';
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::Input in(data, size);
    size_t n = in.size;
    if (n % 512 == 1)
        --n;
    else
        FixChecksums(in.bytes.get(), n);
    fuzz::WalkArchive(in.data(), n, KTocParseTar);
    return 0;
}
