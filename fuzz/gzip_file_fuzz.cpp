// gzip files through the gzip reader.
#include "fs/gzip_file.h"
#include "fuzz/compressed_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::ReadCompressed(data, size, KGZipFileMakeRead);
    return 0;
}
