// Helpers of the wrapped-file tests: a file in memory that records the reads
// it serves, seeded random bytes, outside tools run on a temporary file, and
// reading a file from 0 to its end.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "fs/file.h"
#include "fs/fs_test_util.h"

// A KFile over a string. Asking its size can be made to fail (a stream) and
// its writes limited, down to taking nothing.
struct MemFile {
    KFile dad;
    std::string *bytes;
    std::vector<std::pair<uint64_t, size_t>> *reads;  // (position, size) asked
    RC size_rc;                                       // when set, what asking the size gives
    size_t write_limit;

    static MemFile *Of(const KFile *f) {
        return reinterpret_cast<MemFile *>(const_cast<KFile *>(f));
    }
    static RC Whack(KFile *f) {
        delete Of(f)->bytes;
        delete Of(f)->reads;
        delete Of(f);
        return 0;
    }
    static KSysFile *SysFile(const KFile *, uint64_t *) { return nullptr; }
    static RC RandomAccess(const KFile *) { return 0; }
    static RC Size(const KFile *f, uint64_t *size) {
        if (Of(f)->size_rc != 0) return Of(f)->size_rc;
        *size = Of(f)->bytes->size();
        return 0;
    }
    static RC SetSize(KFile *f, uint64_t size) {
        Of(f)->bytes->resize(size);
        return 0;
    }
    static RC Read(const KFile *f, uint64_t pos, void *buffer, size_t bsize, size_t *num_read) {
        MemFile *self = Of(f);
        self->reads->emplace_back(pos, bsize);
        *num_read = 0;
        if (pos >= self->bytes->size()) return 0;
        size_t n = std::min<uint64_t>(bsize, self->bytes->size() - pos);
        self->bytes->copy(static_cast<char *>(buffer), n, pos);
        *num_read = n;
        return 0;
    }
    static RC Write(KFile *f, uint64_t pos, const void *buffer, size_t size, size_t *num_writ) {
        MemFile *self = Of(f);
        size = std::min(size, self->write_limit);
        if (self->bytes->size() < pos + size) self->bytes->resize(pos + size);
        self->bytes->replace(pos, size, static_cast<const char *>(buffer), size);
        *num_writ = size;
        return 0;
    }
    static uint32_t Type(const KFile *) { return kfdFile; }

    // A new file holding bytes, with one reference for the caller.
    static MemFile *Make(std::string bytes = {}) {
        static const KFileMethods kMethods = {1,    1,       Whack, SysFile, RandomAccess,
                                              Size, SetSize, Read,  Write,   Type};
        MemFile *f = new MemFile{};
        KFileInit(&f->dad, &kMethods, true, true);
        f->bytes = new std::string(std::move(bytes));
        f->reads = new std::vector<std::pair<uint64_t, size_t>>;
        f->write_limit = SIZE_MAX;
        return f;
    }
};

inline std::string RandomBytes(size_t n, uint32_t seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (auto &c : s) c = static_cast<char>(gen() & 0xff);
    return s;
}

// Bytes that compress well but not trivially: random words from a few.
inline std::string TextBytes(size_t n, uint32_t seed) {
    static const char *kWords[] = {"ACGT",     "read ",  "spot",      "\n",
                                   "quality ", "TTAGGG", "0123456789"};
    std::mt19937 gen(seed);
    std::string s;
    while (s.size() < n) s += kWords[gen() % 7];
    s.resize(n);
    return s;
}

inline std::string ReadHostFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs a shell command of the test's own making; true when it succeeded.
inline bool RunTool(const std::string &command) {
    return std::system(command.c_str()) == 0;
}

// Reads f from 0 in pieces of `piece` bytes until it gives 0 bytes or an RC;
// returns the RC and appends the bytes to *out.
inline RC ReadToEnd(const KFile *f, std::string *out, size_t piece = 70000) {
    std::vector<char> buf(piece);
    uint64_t pos = 0;
    for (;;) {
        size_t got = 0;
        RC rc = KFileRead(f, pos, buf.data(), buf.size(), &got);
        out->append(buf.data(), got);
        pos += got;
        if (rc != 0 || got == 0) return rc;
    }
}
