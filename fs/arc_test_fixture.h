// Test helpers for the archive code: a fresh temporary directory per test,
// shell commands (GNU tar makes the fixtures), whole-file reads through KFile,
// and capture of the library log.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "fs/arc_dir.h"
#include "fs/arc_header.h"
#include "fs/directory.h"
#include "fs/file.h"
#include "fs/sys_dir.h"
#include "fs/tar_parser.h"
#include "fs/toc.h"
#include "runtime/log.h"
#include "runtime/name_list.h"
#include "testsupport/capture_writer.h"
#include "testsupport/rc_expect.h"
#include "testsupport/temp_dir.h"

namespace arc_test {

inline std::string ReadHostFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void WriteHostFile(const std::string &path, const std::string &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Single-quoted for the shell.
inline std::string Quote(const std::string &s) {
    std::string q = "'";
    for (char c : s) {
        if (c == '\'')
            q += "'\\''";
        else
            q += c;
    }
    return q + "'";
}

class ArcTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_RC(0u, KDirectoryMakeCurrent(&cwd_));
        saved_level_ = LogGetLevel();
        LogLibWriterSet(CaptureWrite, &log_);
        LogSetLevel(LogLevelInfo);
    }
    void TearDown() override {
        LogLibWriterSet(nullptr, nullptr);
        LogSetLevel(saved_level_);
        KDirectoryRelease(cwd_);
    }

    std::string Path(const std::string &name) const { return dir_ + "/" + name; }

    // Runs a shell script inside the test directory; its output.
    std::string Sh(const std::string &script, int *status = nullptr) {
        std::string out = dir_ + "/.out";
        std::string cmd = "cd " + Quote(dir_) + " && (" + script + ") >" + Quote(out) + " 2>&1";
        int st = std::system(cmd.c_str());
        if (status != nullptr)
            *status = st;
        else
            EXPECT_EQ(st, 0) << script << "\n" << ReadHostFile(out);
        return ReadHostFile(out);
    }

    RC OpenTar(const std::string &name, const KDirectory **root) {
        return KArcDirOpen(cwd_, root, false, Path(name).c_str(), ktocArchiveFile, KTocParseTar,
                           nullptr, nullptr);
    }
    RC OpenArcFile(const std::string &name, const KDirectory **root) {
        return KArcDirOpen(cwd_, root, false, Path(name).c_str(), ktocArchiveFile, KTocParseArcFile,
                           nullptr, nullptr);
    }

    TestTempDir tmp_;
    const std::string dir_ = tmp_.path();
    KDirectory *cwd_ = nullptr;
    Capture log_;  // everything the library log writes while a test runs
    LogLevel saved_level_ = LogLevelErr;
};

// The whole content of a file of a directory, or "<error>".
inline std::string ReadAll(const KDirectory *dir, const std::string &path, RC *out_rc = nullptr) {
    const KFile *f = nullptr;
    RC rc = KDirectoryOpenFileRead(dir, &f, "%s", path.c_str());
    if (out_rc != nullptr) *out_rc = rc;
    if (rc != 0) return "<error>";
    std::string bytes;
    std::vector<char> buffer(65536);
    uint64_t pos = 0;
    for (;;) {
        size_t n = 0;
        rc = KFileRead(f, pos, buffer.data(), buffer.size(), &n);
        if (rc != 0 || n == 0) break;
        bytes.append(buffer.data(), n);
        pos += n;
    }
    if (out_rc != nullptr) *out_rc = rc;
    KFileRelease(f);
    return bytes;
}

// Reads the first and the last 64 KiB of a file, whatever its size: damaged
// archives may claim members of any size.
inline RC ReadEnds(const KDirectory *dir, uint32_t type, const char *name, void *) {
    if ((type & kptTypeMask) != kptFile) return 0;
    const KFile *f = nullptr;
    if (KDirectoryOpenFileRead(dir, &f, "%s", name) != 0) return 0;
    uint64_t size = 0;
    if (KFileSize(f, &size) == 0) {
        // Each read stays within the member: it gives bytes up to its end,
        // nothing past it, or an RC.
        std::vector<char> buffer(65536);
        for (uint64_t pos :
             {uint64_t(0), size > buffer.size() ? size - buffer.size() : 0, size, size + 1}) {
            size_t n = 0;
            RC rc = KFileRead(f, pos, buffer.data(), buffer.size(), &n);
            if (rc != 0) continue;
            uint64_t left = pos < size ? size - pos : 0;
            EXPECT_LE(n, left) << name << " at " << pos << " of " << size;
            if (left != 0) {
                EXPECT_GT(n, 0u) << name << " at " << pos << " of " << size;
            }
        }
    }
    KFileRelease(f);
    return 0;
}

}  // namespace arc_test

namespace arc_test {

// One member as `tar --utc --full-time --numeric-owner --quoting-style=literal -tvf` lists it.
struct Listed {
    char kind;      // '-', 'd', 'l', 'h', ...
    uint32_t mode;  // permission bits
    uint64_t size;
    std::string when;  // "YYYY-MM-DD HH:MM:SS" UTC
    std::string name;  // as listed
    std::string link;  // soft link text or hard link target
};

inline uint32_t ModeBits(const std::string &perm) {
    uint32_t m = 0;
    for (size_t i = 1; i < 10 && i < perm.size(); ++i)
        if (perm[i] != '-') m |= 1u << (9 - i);
    return m;
}

inline std::vector<Listed> ParseListing(const std::string &text) {
    std::vector<Listed> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string perm, owner, date, time;
        Listed l{};
        if (!(ls >> perm >> owner >> l.size >> date >> time)) continue;
        l.kind = perm[0];
        l.mode = ModeBits(perm);
        l.when = date + " " + time;
        std::string rest;
        std::getline(ls, rest);
        if (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
        const char *sep = l.kind == 'l' ? " -> " : l.kind == 'h' ? " link to " : nullptr;
        size_t at = sep != nullptr ? rest.find(sep) : std::string::npos;
        if (at != std::string::npos) {
            l.link = rest.substr(at + std::strlen(sep));
            rest.erase(at);
        }
        l.name = rest;
        out.push_back(l);
    }
    return out;
}

// A member name as a path of the archive directory: no leading "./" or '/',
// no trailing '/'. "" is the archive's top.
inline std::string MemberName(std::string n) {
    for (;;) {
        if (n.rfind("./", 0) == 0)
            n.erase(0, 2);
        else if (!n.empty() && n[0] == '/')
            n.erase(0, 1);
        else
            break;
    }
    while (!n.empty() && n.back() == '/') n.pop_back();
    if (n == ".") n.clear();
    return n;
}

inline std::string UtcText(uint64_t t) {
    time_t tt = static_cast<time_t>(t);
    struct tm tm;
    gmtime_r(&tt, &tm);
    char b[96];
    std::snprintf(b, sizeof b, "%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return b;
}

// A visit callback: names as the archive directory shows them are single
// components, never "." nor "..", whatever the archive said; files are read
// at both ends. data counts the calls.
inline RC CheckNameAndRead(const KDirectory *dir, uint32_t type, const char *name, void *data) {
    std::string n = name;
    EXPECT_TRUE(!n.empty() && n != "." && n != ".." && n.find('/') == std::string::npos) << n;
    ++*static_cast<size_t *>(data);
    return ReadEnds(dir, type, name, nullptr);
}

inline RC CountVisited(const KDirectory *, uint32_t, const char *, void *data) {
    ++*static_cast<size_t *>(data);
    return 0;
}

}  // namespace arc_test

// Compares what the archive directory shows with GNU tar's own listing and
// member bytes with `tar -xOf`.
class TarCompareTest : public arc_test::ArcTest {
protected:
    void CompareWithTar(const std::string &archive, const KDirectory *root, bool bytes = true) {
        using namespace arc_test;
        std::string listing = Sh(
            "tar --utc --full-time --numeric-owner --quoting-style=literal -tvf " + Quote(archive));
        std::vector<Listed> members = ParseListing(listing);
        ASSERT_FALSE(members.empty()) << listing;
        std::set<std::string> names;
        for (const Listed &m : members) {
            std::string p = MemberName(m.name);
            if (p.empty()) continue;
            names.insert(p);
            SCOPED_TRACE(p);
            uint32_t type = KDirectoryPathType(root, "%s", p.c_str());
            uint64_t mtime = 0;
            uint32_t access = 0;
            EXPECT_RC(0u, KDirectoryDate(root, &mtime, "%s", p.c_str()));
            if (m.kind != 'l') {
                EXPECT_EQ(UtcText(mtime), m.when);
            }
            EXPECT_RC(0u, KDirectoryAccess(root, &access, "%s", p.c_str()));
            switch (m.kind) {
            case 'd':
                EXPECT_EQ(type, uint32_t(kptDir));
                EXPECT_EQ(access, m.mode & ~0222u);
                break;
            case '-':
            case 'h': {
                EXPECT_EQ(type, uint32_t(kptFile));
                EXPECT_EQ(access, m.mode & ~0222u);
                std::string source = m.kind == 'h' ? m.link : m.name;
                uint64_t size = 0;
                EXPECT_RC(0u, KDirectoryFileSize(root, &size, "%s", p.c_str()));
                if (m.kind == '-') {
                    EXPECT_EQ(size, m.size);
                }
                if (bytes) {
                    std::string want = Sh("tar -xOf " + Quote(archive) + " " + Quote(source));
                    EXPECT_EQ(ReadAll(root, p), want);
                }
                break;
            }
            case 'l': {
                EXPECT_EQ(type & kptAlias, uint32_t(kptAlias));
                char text[kPathBufferBytes];
                EXPECT_RC(0u,
                          KDirectoryResolveAlias(root, false, text, sizeof text, "%s", p.c_str()));
                EXPECT_EQ(std::string(text), m.link);
                break;
            }
            default:
                ADD_FAILURE() << "unexpected kind " << m.kind;
            }
        }
        // Nothing more than tar lists.
        size_t visited = 0;
        EXPECT_RC(0u, KDirectoryVisit(root, true, CountVisited, &visited, "."));
        EXPECT_EQ(visited, names.size());
    }
};
