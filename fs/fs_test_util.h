// Helpers shared by the file-system tests: RC expectations, and a fresh
// temporary directory of the test's own with its Windows path.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <system_error>

#include "platform/win_types.h"
#include "runtime/rc.h"
#include "testsupport/rc_expect.h"
#include "testsupport/temp_dir.h"

// The Windows form of an absolute POSIX path: "C:" and backslashes.
inline std::u16string WinPath(const std::string &posix) {
    std::u16string out = u"C:";
    for (char c : posix)
        out += c == '/' ? u'\\' : static_cast<char16_t>(static_cast<unsigned char>(c));
    return out;
}

// A fresh temporary directory (TestTempDir) with the file-system tests' own
// helpers: its Windows path, files and directories made in it.
class TempTree {
public:
    TempTree() : path_(dir_.path()) {}
    TempTree(const TempTree &) = delete;
    TempTree &operator=(const TempTree &) = delete;

    const std::filesystem::path &path() const { return path_; }
    std::string str() const { return path_.string(); }
    std::u16string win() const { return WinPath(path_.string()); }
    // Writes a file, making the directories on its way.
    void Write(const std::string &rel, const std::string &bytes) const {
        std::filesystem::create_directories((path_ / rel).parent_path());
        std::ofstream out(path_ / rel, std::ios::binary);
        out << bytes;
    }
    void MakeDir(const std::string &rel) const { std::filesystem::create_directories(path_ / rel); }

private:
    TestTempDir dir_;
    std::filesystem::path path_;
};

// True when the process runs as root, which ignores permission bits.
inline bool RunningAsRoot() {
    return geteuid() == 0;
}
