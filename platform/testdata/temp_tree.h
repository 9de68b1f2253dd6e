// A fresh temporary directory for one test and helpers to fill it; removed
// with everything in it when the test ends.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/win_types.h"
#include "testsupport/temp_dir.h"

class TempTree {
public:
    TempTree() : root_(dir_.path()) {}
    TempTree(const TempTree &) = delete;
    TempTree &operator=(const TempTree &) = delete;

    const std::string &root() const { return root_; }

    // The POSIX path of a name relative to the tree ("" is the tree itself).
    std::string Posix(const std::string &relative) const {
        return relative.empty() ? root_ : root_ + "/" + relative;
    }
    // The same in Windows form, C: plus backslashes (ASCII names only).
    std::u16string Win(const std::string &relative) const { return WinOf(Posix(relative)); }

    static std::u16string WinOf(const std::string &posix) {
        std::u16string out = u"C:";
        for (char c : posix)
            out.push_back(c == '/' ? u'\\' : static_cast<char16_t>(static_cast<unsigned char>(c)));
        return out;
    }

    void File(const std::string &relative, const std::string &contents = "") const {
        std::ofstream(Posix(relative), std::ios::binary) << contents;
    }
    void Dir(const std::string &relative) const { ::mkdir(Posix(relative).c_str(), 0777); }
    void Link(const std::string &target, const std::string &relative) const {
        (void)::symlink(target.c_str(), Posix(relative).c_str());
    }
    void Fifo(const std::string &relative) const { ::mkfifo(Posix(relative).c_str(), 0666); }
    bool Exists(const std::string &relative) const {
        struct stat st;
        return ::lstat(Posix(relative).c_str(), &st) == 0;
    }
    std::string Read(const std::string &relative) const {
        std::ifstream in(Posix(relative), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

private:
    TestTempDir dir_;
    std::string root_;
};

// Keeps the working directory of the test and restores it.
class CurrentDirectoryGuard {
public:
    CurrentDirectoryGuard() {
        char buffer[4096];
        if (::getcwd(buffer, sizeof buffer) != nullptr) saved_ = buffer;
    }
    ~CurrentDirectoryGuard() {
        if (!saved_.empty()) (void)::chdir(saved_.c_str());
    }
    CurrentDirectoryGuard(const CurrentDirectoryGuard &) = delete;
    CurrentDirectoryGuard &operator=(const CurrentDirectoryGuard &) = delete;

private:
    std::string saved_;
};
