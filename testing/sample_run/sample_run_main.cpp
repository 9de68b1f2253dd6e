// zav-sample-run DIR [SPOTS [ROWS-PER-BLOB]]: writes the sample run at DIR
// (replacing whatever DIR held).
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "testing/sample_run.h"

int main(int argc, char **argv) {
    if (argc < 2 || argc > 4) {
        std::fprintf(stderr, "usage: %s DIR [SPOTS [ROWS-PER-BLOB]]\n", argv[0]);
        return 2;
    }
    zav_testing::SampleRunOptions options;
    if (argc > 2) options.spots = static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10));
    if (argc > 3) options.rows_per_blob = static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10));
    std::error_code ec;
    std::filesystem::remove_all(argv[1], ec);
    zav_testing::WriteSampleRun(argv[1], options);
    return 0;
}
