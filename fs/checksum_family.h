// What the MD5 and CRC-32 checksum lists and files have in common, for the
// two families' implementations only: the list record, and a family record
// that names the digest, the running state, the list line and the append
// trailer of each.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fs/checksum_list.h"
#include "fs/file.h"
#include "runtime/byte_order.h"
#include "runtime/crc32.h"
#include "runtime/md5.h"
#include "runtime/rc.h"
#include "runtime/slist.h"

struct Md5Digest {
    uint8_t bytes[16];
};

template <class Digest>
struct ChecksumListEntry {
    SListNode node;  // first, so a node is its entry
    Digest digest;
    uint8_t binary;
    char path[1];  // NUL-terminated, in the same block
};

template <class Digest>
struct ChecksumList {
    SList entries;
    KFile *file;
    std::atomic<uint32_t> refcount;
    uint32_t count;
    uint8_t read_only;
    uint8_t changed;
};

struct KMD5SumList : ChecksumList<Md5Digest> {};
struct KCRC32SumList : ChecksumList<uint32_t> {};

// The trailer's words are in the writer's own (native) order, which the order
// word records; a list written on a machine of the other order is swapped.

struct Md5Family {
    typedef Md5Digest Digest;
    typedef Md5State State;
    typedef KMD5SumList List;
    static constexpr size_t kHexDigits = 32;
    static constexpr size_t kLineMax = 4136;
    static constexpr size_t kTrailerSize = 100;
    static constexpr char kMagic[9] = "MD5CNTXT";
    static constexpr const char *kAppendName = "append-mode MD5 file";

    static int FormatLine(char *dst, size_t dsize, const Digest &d, bool binary, const char *path);
    static bool ParseDigest(const char *hex, Digest *d);
    static void Start(State *s) { Md5Init(s); }
    static void Append(State *s, const void *bytes, size_t n) { Md5Append(s, bytes, n); }
    static void Finish(State s, Digest *d) { Md5Finish(&s, d->bytes); }
    static void StoreState(const State &s, uint8_t *out);
    static void LoadState(const uint8_t *in, bool swap, State *s);
    static RC ListSet(List *list, const char *path, const Digest &d) {
        return KMD5SumListSet(list, path, d.bytes, true);
    }
    static RC ListAddRef(const List *list) { return KMD5SumListAddRef(list); }
    static RC ListRelease(const List *list) { return KMD5SumListRelease(list); }
};

struct Crc32Family {
    typedef uint32_t Digest;
    typedef uint32_t State;
    typedef KCRC32SumList List;
    static constexpr size_t kHexDigits = 8;
    static constexpr size_t kLineMax = 4112;
    static constexpr size_t kTrailerSize = 16;
    static constexpr char kMagic[9] = "CRC32CTX";
    static constexpr const char *kAppendName = "append-mode CRC32 file";

    static int FormatLine(char *dst, size_t dsize, const Digest &d, bool binary, const char *path);
    static bool ParseDigest(const char *hex, Digest *d);
    static void Start(State *s) { *s = 0; }
    static void Append(State *s, const void *bytes, size_t n) { *s = Crc32Update(*s, bytes, n); }
    static void Finish(State s, Digest *d) { *d = s; }
    static void StoreState(const State &s, uint8_t *out) { Store32(out, s); }
    static void LoadState(const uint8_t *in, bool swap, State *s) { *s = Load32(in, swap); }
    static RC ListSet(List *list, const char *path, const Digest &d) {
        return KCRC32SumListSet(list, path, d, true);
    }
    static RC ListAddRef(const List *list) { return KCRC32SumListAddRef(list); }
    static RC ListRelease(const List *list) { return KCRC32SumListRelease(list); }
};

// The hexadecimal value of c, or -1.
inline int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
