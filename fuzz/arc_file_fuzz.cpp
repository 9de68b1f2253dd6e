// Single-file archives through the archive directory.
#include "fs/arc_header.h"
#include "fuzz/archive_walk.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::Input in(data, size);
    fuzz::WalkArchive(in.data(), in.size, KTocParseArcFile);
    return 0;
}
