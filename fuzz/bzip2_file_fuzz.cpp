// bzip2 files through the bzip2 reader.
#include "fs/bzip2_file.h"
#include "fuzz/compressed_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::ReadCompressed(data, size, KBZipFileMakeRead);
    return 0;
}
