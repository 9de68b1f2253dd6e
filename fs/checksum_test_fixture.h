// Fixture of the checksum list and file tests: a fresh directory of the
// test's own opened as a KDirectory, files written and read back whole, and
// coreutils commands run inside the directory.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "fs/directory.h"
#include "fs/file.h"
#include "fs/fs_test_util.h"
#include "fs/sys_dir.h"

class ChecksumTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_RC(0, KSysDirMake(&dir_, tree_.win().c_str(), true, false)); }
    void TearDown() override { KDirectoryRelease(dir_); }

    std::string ReadAll(const std::string &name) const {
        std::ifstream in(tree_.path() / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // Opened for reading and writing, created empty when missing.
    KFile *OpenUpdate(const std::string &name) {
        KFile *f = nullptr;
        EXPECT_RC(0, KDirectoryCreateFile(dir_, &f, true, 0664, kcmOpen, "%s", name.c_str()));
        return f;
    }
    const KFile *OpenRead(const std::string &name) {
        const KFile *f = nullptr;
        EXPECT_RC(0, KDirectoryOpenFileRead(dir_, &f, "%s", name.c_str()));
        return f;
    }
    // Standard output of a shell command run in the directory; *status gets
    // its exit status.
    std::string Run(const std::string &command, int *status) const {
        const std::string full = "cd '" + tree_.str() + "' && " + command + " 2>&1";
        FILE *pipe = popen(full.c_str(), "r");
        EXPECT_NE(pipe, nullptr) << full;
        if (pipe == nullptr) return "";
        std::string out;
        char chunk[256];
        for (size_t n; (n = fread(chunk, 1, sizeof chunk, pipe)) > 0;) out.append(chunk, n);
        const int rc = pclose(pipe);
        *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
        return out;
    }
    // The first word md5sum prints for a file of the directory.
    std::string Md5sumHex(const std::string &name) const {
        int status = 0;
        const std::string out = Run("md5sum -b '" + name + "'", &status);
        EXPECT_EQ(status, 0) << out;
        return out.substr(0, out.find(' '));
    }
    static std::string RandomText(size_t size, uint32_t seed) {
        std::mt19937 gen(seed);
        std::string out(size, 0);
        for (auto &c : out) c = char(gen());
        return out;
    }

    TempTree tree_;
    KDirectory *dir_ = nullptr;
};

inline std::string Hex(const uint8_t *bytes, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}
