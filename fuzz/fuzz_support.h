// Shared pieces of the fuzz targets: the input as a heap copy of exactly its
// size, a read-only KFile over such a copy, a per-process scratch directory
// for readers that open files by path, a silenced log, and the caps that
// keep a legitimately large result from looking like a hang.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "fs/directory.h"
#include "fs/file.h"
#include "fs/sys_dir.h"
#include "runtime/log.h"
#include "runtime/rc.h"

namespace fuzz {

// Work done on one input is bounded by these, whatever it claims.
constexpr size_t kMaxOutputBytes = 1 << 22;
constexpr uint32_t kMaxItems = 4096;

// The fuzzer's buffer may sit inside a larger allocation; a copy of exactly
// its size puts a read one past the end under the sanitizer's eye.
struct Input {
    std::unique_ptr<uint8_t[]> bytes;
    size_t size;
    Input(const uint8_t *data, size_t n) : bytes(new uint8_t[n == 0 ? 1 : n]), size(n) {
        if (n != 0) std::memcpy(bytes.get(), data, n);
    }
    const uint8_t *data() const { return bytes.get(); }
};

// Splits an input into parts: a part is a little-endian u16 length (cut to
// what is left) and its bytes; the last part takes the rest.
struct Parts {
    const uint8_t *p;
    size_t left;
    Parts(const uint8_t *data, size_t n) : p(data), left(n) {}
    bool Next(const uint8_t **part, size_t *n, bool last = false) {
        if (last) {
            *part = p;
            *n = left;
            p += left;
            left = 0;
            return true;
        }
        if (left < 2) return false;
        size_t want = size_t(p[0]) | size_t(p[1]) << 8;
        p += 2;
        left -= 2;
        if (want > left) want = left;
        *part = p;
        *n = want;
        p += want;
        left -= want;
        return true;
    }
};

inline RC DropLog(void *, const char *, size_t bytes, size_t *num_writ) {
    if (num_writ != nullptr) *num_writ = bytes;
    return 0;
}

// Messages are still formatted (stored names reach the formatter), only
// not written.
inline void QuietLog() {
    static bool done = false;
    if (done) return;
    done = true;
    LogLibWriterSet(DropLog, nullptr);
    LogAppWriterSet(DropLog, nullptr);
}

// A read-only KFile over a heap copy of exactly the bytes given.
struct MemKFile {
    KFile dad;
    uint8_t *bytes;
    size_t size;

    static MemKFile *Of(const KFile *f) {
        return reinterpret_cast<MemKFile *>(const_cast<KFile *>(f));
    }
    static RC Whack(KFile *f) {
        delete[] Of(f)->bytes;
        delete Of(f);
        return 0;
    }
    static KSysFile *SysFile(const KFile *, uint64_t *) { return nullptr; }
    static RC RandomAccess(const KFile *) { return 0; }
    static RC Size(const KFile *f, uint64_t *size) {
        *size = Of(f)->size;
        return 0;
    }
    static RC SetSize(KFile *, uint64_t) {
        return RC(rcFS, rcFile, rcUpdating, rcFile, rcReadonly);
    }
    static RC Read(const KFile *f, uint64_t pos, void *buffer, size_t bsize, size_t *num_read) {
        const MemKFile *self = Of(f);
        *num_read = 0;
        if (pos >= self->size) return 0;
        size_t n = self->size - pos < bsize ? size_t(self->size - pos) : bsize;
        std::memcpy(buffer, self->bytes + pos, n);
        *num_read = n;
        return 0;
    }
    static RC Write(KFile *, uint64_t, const void *, size_t, size_t *num_writ) {
        *num_writ = 0;
        return RC(rcFS, rcFile, rcWriting, rcFile, rcReadonly);
    }
    static uint32_t Type(const KFile *) { return kfdFile; }

    // One reference for the caller.
    static const KFile *Make(const uint8_t *data, size_t n) {
        static const KFileMethods kMethods = {1,    1,       Whack, SysFile, RandomAccess,
                                              Size, SetSize, Read,  Write,   Type};
        MemKFile *f = new MemKFile{};
        KFileInit(&f->dad, &kMethods, true, false);
        f->bytes = new uint8_t[n == 0 ? 1 : n];
        if (n != 0) std::memcpy(f->bytes, data, n);
        f->size = n;
        return &f->dad;
    }
};

// Reads a file from 0 to its end (or the cap), as a reader copying it out.
inline void Drain(const KFile *f) {
    uint64_t size = 0;
    KFileSize(f, &size);
    uint8_t buf[4096];
    uint64_t pos = 0;
    while (pos < kMaxOutputBytes) {
        size_t n = 0;
        if (KFileRead(f, pos, buf, sizeof buf, &n) != 0 || n == 0) break;
        pos += n;
    }
    // Past the end, at the edge, and an odd small read.
    size_t n = 0;
    KFileRead(f, size, buf, 1, &n);
    if (size > 0) KFileRead(f, size - 1, buf, 7, &n);
}

// A scratch directory of this process (removed at exit), on tmpfs when there
// is one: readers that open their files by path get them from here.
struct Scratch {
    std::string path;
    KDirectory *dir = nullptr;  // the scratch directory itself

    // Never destroyed: the exit handler below still needs the path.
    static Scratch &Get() {
        static Scratch *s = new Scratch;
        return *s;
    }
    Scratch() {
        const char *base = std::getenv("ZAV_FUZZ_TMP");
        if (base == nullptr) base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        std::string tmpl = std::string(base) + "/zav-fuzz-XXXXXX";
        char *made = mkdtemp(tmpl.data());
        if (made == nullptr) std::abort();
        path = made;
        KDirectory *cwd = nullptr;
        if (KDirectoryMakeCurrent(&cwd) != 0 ||
            KDirectoryOpenDirUpdate(cwd, &dir, false, "%s", path.c_str()) != 0)
            std::abort();
        KDirectoryRelease(cwd);
        std::atexit([] {
            Scratch &s = Get();
            std::string cmd = "rm -rf '" + s.path + "'";
            if (std::system(cmd.c_str()) != 0) {
            }
        });
    }
    // Writes name (relative, no '/') with the bytes; true when it is there.
    bool Put(const char *name, const uint8_t *data, size_t n) {
        std::string file = path + "/" + name;
        FILE *f = std::fopen(file.c_str(), "wb");
        if (f == nullptr) return false;
        bool ok = n == 0 || std::fwrite(data, 1, n, f) == n;
        return std::fclose(f) == 0 && ok;
    }
    void Drop(const char *name) { std::remove((path + "/" + name).c_str()); }
};

}  // namespace fuzz
