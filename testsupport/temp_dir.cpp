#include "testsupport/temp_dir.h"

#include <filesystem>
#include <random>

TestTempDir::TestTempDir() {
    std::random_device rd;
    std::filesystem::path base = std::filesystem::temp_directory_path();
    for (;;) {
        std::filesystem::path p = base / ("zt" + std::to_string(rd() % 100000000u));
        std::error_code ec;
        if (std::filesystem::create_directory(p, ec)) {
            path_ = p.string();
            return;
        }
        if (ec) throw std::filesystem::filesystem_error("temporary directory", p, ec);
    }
}

TestTempDir::~TestTempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}
