// Test fixture for checking digests against outside tools (coreutils cksum
// and md5sum): writes files into a fresh temporary directory of its own and
// reads what a command prints about them.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "testsupport/temp_dir.h"

inline std::vector<uint8_t> RandomBytes(size_t size, std::mt19937 &gen) {
    std::vector<uint8_t> out(size);
    for (auto &b : out) b = uint8_t(gen());
    return out;
}

class ChecksumOracleTest : public ::testing::Test {
protected:
    // Writes data to a new file in the directory and returns the tool's
    // output for it; the command is run as "<tool> '<path>'".
    std::string ToolOutput(const char *tool, const std::vector<uint8_t> &data) {
        const std::filesystem::path file = dir_ / ("data" + std::to_string(files_++));
        FILE *f = fopen(file.c_str(), "wb");
        EXPECT_NE(f, nullptr);
        if (f == nullptr) return "";
        const size_t written = data.empty() ? 0 : fwrite(data.data(), 1, data.size(), f);
        EXPECT_EQ(written, data.size());
        EXPECT_EQ(fclose(f), 0);

        const std::string command = std::string(tool) + " '" + file.string() + "'";
        FILE *pipe = popen(command.c_str(), "r");
        EXPECT_NE(pipe, nullptr) << command;
        if (pipe == nullptr) return "";
        std::string out;
        char chunk[256];
        for (size_t n; (n = fread(chunk, 1, sizeof chunk, pipe)) > 0;) out.append(chunk, n);
        EXPECT_EQ(pclose(pipe), 0) << command;
        return out;
    }

    TestTempDir tmp_;
    const std::filesystem::path dir_ = tmp_.path();
    int files_ = 0;
};
