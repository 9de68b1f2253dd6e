// Helpers of the configuration tests: a temporary directory of their own, the
// three search variables set aside, the application log captured, and value
// lookups that return std::optional.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>

#include "fs/config/config.h"
#include "fs/directory.h"
#include "fs/sys_dir.h"
#include "runtime/log.h"
#include "testsupport/capture_writer.h"
#include "testsupport/temp_dir.h"

namespace kfg_test {

namespace fs = std::filesystem;

class TempDir {
public:
    TempDir() : path_(dir_.path()) {}
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    const fs::path &path() const { return path_; }
    std::string Sub(const std::string &name) const { return (path_ / name).string(); }

    std::string Write(const std::string &name, const std::string &text) const {
        fs::path p = path_ / name;
        fs::create_directories(p.parent_path());
        std::ofstream out(p, std::ios::binary);
        out << text;
        return p.string();
    }
    std::string MakeDir(const std::string &name) const {
        fs::create_directories(path_ / name);
        return Sub(name);
    }

private:
    TestTempDir dir_;
    fs::path path_;
};

// Sets KLIB_CONFIG, WEX_CONFIG and WEXCONFIG aside for the life of the guard.
class SearchEnv {
public:
    static constexpr const char *kNames[3] = {"KLIB_CONFIG", "WEX_CONFIG", "WEXCONFIG"};

    SearchEnv() {
        for (int i = 0; i < 3; ++i) {
            const char *v = getenv(kNames[i]);
            saved_[i] = v != nullptr ? std::optional<std::string>(v) : std::nullopt;
            unsetenv(kNames[i]);
        }
    }
    ~SearchEnv() {
        for (int i = 0; i < 3; ++i) {
            if (saved_[i])
                setenv(kNames[i], saved_[i]->c_str(), 1);
            else
                unsetenv(kNames[i]);
        }
    }
    void Set(const char *name, const std::string &value) { setenv(name, value.c_str(), 1); }

private:
    std::optional<std::string> saved_[3];
};

// Collects the application log's lines while it lives.
class LogCapture {
public:
    LogCapture() : writer_(LogAppWriterGet()), data_(LogAppWriterData()), level_(LogGetLevel()) {
        LogAppWriterSet(CaptureWrite, &capture_);
        LogSetLevel(LogLevelErr);
    }
    ~LogCapture() {
        LogAppWriterSet(writer_, data_);
        LogSetLevel(level_);
    }
    const std::string &text() const { return capture_.text; }
    void Clear() { capture_.text.clear(); }

    // The line's text after its timestamp and application name: the
    // severity, ": " and the message.
    static std::string Tail(const std::string &line, const char *severity) {
        std::string key = std::string(" ") + severity + ": ";
        size_t at = line.find(key);
        return at == std::string::npos ? line : line.substr(at + 1);
    }

private:
    WriterFn writer_;
    void *data_;
    LogLevel level_;
    Capture capture_;
};

// A read-only directory on an absolute path.
inline const KDirectory *OpenDir(const std::string &path) {
    KDirectory *wd = nullptr;
    if (KDirectoryMakeCurrent(&wd) != 0) return nullptr;
    const KDirectory *dir = nullptr;
    KDirectoryOpenDirRead(wd, &dir, false, "%s", path.c_str());
    KDirectoryRelease(wd);
    return dir;
}

// Makes the process configuration from the ".kfg" files of dir.
inline KConfig *MakeConfig(const std::string &dir_path) {
    const KDirectory *dir = OpenDir(dir_path);
    EXPECT_NE(dir, nullptr) << dir_path;
    KConfig *cfg = nullptr;
    EXPECT_EQ(KConfigMake(&cfg, dir), 0u);
    KDirectoryRelease(dir);
    return cfg;
}

inline std::string ReadAll(const KConfigNode *node) {
    std::string value;
    char buffer[7];  // small, so values longer than one read are walked
    for (uint32_t offset = 0;;) {
        size_t num_read = 0, remaining = 0;
        if (KConfigNodeRead(node, offset, buffer, sizeof buffer, &num_read, &remaining) != 0 ||
            num_read == 0)
            break;
        value.append(buffer, num_read);
        offset += static_cast<uint32_t>(num_read);
    }
    return value;
}

// The value at path, or nullopt when the node does not exist.
inline std::optional<std::string> Value(const KConfig *cfg, const char *path) {
    const KConfigNode *node = nullptr;
    RC rc = KConfigOpenNodeRead(cfg, &node, "%s", path);
    if (rc != 0) {
        EXPECT_EQ(rc, RC(rcKFG, rcNode, rcOpening, rcPath, rcNotFound)) << path;
        return std::nullopt;
    }
    std::string value = ReadAll(node);
    KConfigNodeRelease(node);
    return value;
}

}  // namespace kfg_test
