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

// The Windows form of an absolute POSIX path: "C:" and backslashes.
inline std::u16string WinPath(const std::string &posix) {
    std::u16string out = u"C:";
    for (char c : posix)
        out += c == '/' ? u'\\' : static_cast<char16_t>(static_cast<unsigned char>(c));
    return out;
}

// A fresh directory under the system's temporary directory, removed with
// everything in it (write bits restored first) when the object goes.
class TempTree {
  public:
    TempTree() {
        std::string pattern = (std::filesystem::temp_directory_path() / "zavfsXXXXXX").string();
        char *made = mkdtemp(pattern.data());
        if (made == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = made;
    }
    ~TempTree() {
        std::error_code ec;
        for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
             it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
            if (!it->is_symlink(ec))
                std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                             std::filesystem::perm_options::add, ec);
        }
        std::filesystem::remove_all(path_, ec);
    }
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
    std::filesystem::path path_;
};

// True when the process runs as root, which ignores permission bits.
inline bool RunningAsRoot() {
    return geteuid() == 0;
}
