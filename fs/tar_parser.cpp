// Tar archives into a table of contents.
#include "fs/tar_parser.h"

#include <cstring>

#include "fs/arc_log.h"
#include "fs/file.h"
#include "fs/mem_map.h"
#include "runtime/memory.h"

namespace {

// Walks a tar archive block by block through a movable memory window and adds each member it
// supports to a KToc. KTocParseTar sets up the KTAR state and the map, and Parse then calls Step
// once per entry, moving the window and repeating the entry when it does not fit. Step classifies
// headers, gathers long names and links into KTAR, and hands the finished entry to MakeEntry,
// which also takes the name, link and sparse chunks from there. Data is never copied: entries
// record archive offsets. Numbers from headers are bounded before use, because sizes and offsets
// drive the walk.
constexpr uint64_t kBlock = 512;

// The values serve as indexes into kKindNames after adding 1, so a new kind needs a name at the
// matching place.
enum HeaderKind : int {
    kindInvalid = -1,
    kindZero = 0,
    kindCpio = 1,
    kindV7 = 2,
    kindPosix = 3,
    kindSun = 4,
    kindStar85 = 5,
    kindStar89 = 6,
    kindGnu89 = 7,
    kindSparseExtension = 8,
};

// Indexed by kind + 1.
const char *const kKindNames[] = {"Undefined", "Zero Block", "CPIO",     "V7",      "POSIX",
                                  "SUN",       "STAR(85)",   "STAR(89)", "GNU(89)", ""};

const char *TypeflagName(uint8_t t) {
    switch (t) {
    case 0:
    case '0':
        return "normal file (old)";
    case '1':
        return "hard link";
    case '2':
        return "soft link";
    case '3':
        return "character device";
    case '4':
        return "block device";
    case '5':
        return "directory";
    case '6':
        return "fifo";
    case '7':
        return "contiguous file";
    case 'A':
        return "ACL (Sun)";
    case 'D':
        return "dumpdir";
    case 'E':
        return "Extended Header (Sun)";
    case 'I':
        return "inode";
    case 'K':
        return "long link";
    case 'L':
        return "long name";
    case 'M':
        return "multi-volume";
    case 'N':
        return "long name (gnu89)";
    case 'S':
        return "sparse";
    case 'V':
        return "volume name";
    case 'X':
        return "extended";
    case 'g':
        return "xglobal";
    case 'x':
        return "xhdr";
    default:
        return "undefined";
    }
}

// A growable text: long names and links.
struct Text {
    // Null until the first TextAssign; KTocParseTar frees it at the end of the parse.
    char *text;
    size_t size;
    // Counts the terminating zero, so it is at least size + 1 once a text is held.
    size_t cap;
    // For long_name and long_link, tells whether the text belongs to the current entry. Step
    // clears it but keeps the buffer for reuse.
    bool set;
};

// Copies the bytes and ends them with a zero, so the text stays valid after the window moves. If
// memory runs out, the old text is kept and false is returned.
bool TextAssign(Text *t, const uint8_t *src, size_t n) {
    if (n + 1 > t->cap) {
        char *grown = static_cast<char *>(MemResize(t->text, n + 1));
        if (grown == nullptr) return false;
        t->text = grown;
        t->cap = n + 1;
    }
    if (n != 0) std::memcpy(t->text, src, n);
    t->text[n] = 0;
    t->size = n;
    t->set = true;
    return true;
}

struct KTAR {
    const KFile *file;
    const KMemMap *map;
    const uint8_t *addr;
    uint64_t position;  // file position of the window's first byte
    uint64_t size;      // bytes in the window
    uint64_t end;       // position + size
    uint64_t file_size;
    // Borrowed from the caller. Entries already added stay there when a later one fails.
    KToc *toc;
    KTocChunk *chunks;
    // Parse sets this to 0 after each Step, so chunks never carry over to another entry or to a
    // retry.
    uint32_t chunk_count;
    uint32_t chunk_cap;
    // Set by the first zero block. The block after it must be zero as well, which sets
    // end_reached; otherwise the parse fails.
    bool zero_seen;
    bool end_reached;
    Text long_name;
    Text long_link;
    Text name;
    Text link;
};

bool AppendChunk(KTAR *tar, uint64_t offset, uint64_t size) {
    if (tar->chunk_count == tar->chunk_cap) {
        uint32_t cap = tar->chunk_cap == 0 ? 16 : tar->chunk_cap * 2;
        // Doubling 2^31 wraps to 0, which this catches before a tiny buffer is requested.
        if (cap < tar->chunk_cap) return false;
        KTocChunk *grown =
            static_cast<KTocChunk *>(MemResize(tar->chunks, sizeof(KTocChunk) * cap));
        if (grown == nullptr) return false;
        tar->chunks = grown;
        tar->chunk_cap = cap;
    }
    KTocChunk &c = tar->chunks[tar->chunk_count++];
    c.logical_position = offset;
    // Not known yet, since extension blocks may still push the data further on; MakeEntry fills it
    // in.
    c.source_position = 0;
    c.size = size;
    return true;
}

// numNegative: a well-formed value below zero, which only a time may hold.
enum NumberStatus { numOk, numNotNumber, numInvalid, numNegative };

// Gives -1 for other characters, which ParseNumberField skips.
int Base64Digit(uint8_t c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// A tar number. Values that are negative or do not fit 63 bits are refused:
// sizes and offsets must never wrap.
NumberStatus ParseNumberField(const uint8_t *f, size_t n, uint64_t *out) {
    *out = 0;
    if (n > 23) n = 23;
    uint8_t b0 = f[0];
    uint64_t v = 0;
    // The first byte alone selects the encoding: octal here, then an all-zero field, base 64 and
    // binary. Octal stops at the first other character, so "0000644" followed by a zero gives 6*64
    // + 4*8 + 4 = 420. A field of blanks gives 0.
    if ((b0 >= '0' && b0 <= '7') || b0 == ' ') {
        size_t i = 0;
        while (i < n && f[i] == ' ') ++i;
        // A sign is met here only after leading blanks; one in the first byte means base 64
        // instead.
        if (i < n && (f[i] == '+' || f[i] == '-')) {
            if (f[i] == '-') {
                // "-0" is still zero; anything else is negative.
                for (size_t k = i + 1; k < n && f[k] >= '0' && f[k] <= '7'; ++k)
                    if (f[k] != '0') return numNegative;
            }
            ++i;
        }
        for (; i < n && f[i] >= '0' && f[i] <= '7'; ++i) {
            // Checked before the shift: v may be at most 2^60 - 1, so adding three bits gives at
            // most 2^63 - 1.
            if (v > (static_cast<uint64_t>(INT64_MAX) >> 3)) return numInvalid;
            v = (v << 3) | static_cast<uint64_t>(f[i] - '0');
        }
        *out = v;
        return numOk;
    }
    // An empty field counts as 0, but a zero byte followed by anything else is not a number.
    if (b0 == 0) {
        for (size_t i = 0; i < n; ++i)
            if (f[i] != 0) return numNotNumber;
        return numOk;
    }
    if (b0 == '+' || b0 == '-') {
        // Each digit adds six bits: "+BA" gives 1*64 + 0 = 64.
        for (size_t i = 1; i < n; ++i) {
            int d = Base64Digit(f[i]);
            if (d < 0) continue;
            if (v > (static_cast<uint64_t>(INT64_MAX) >> 6)) return numInvalid;
            v = (v << 6) | static_cast<uint64_t>(d);
        }
        if (b0 == '-' && v != 0) return numNegative;
        *out = v;
        return numOk;
    }
    if (b0 == 0x80 || b0 == 0xFF) {
        if (b0 == 0xFF) return numNegative;
        // The marker bit is dropped, leaving 0 as the top byte. The rest is big-endian, so final
        // bytes 2 and 0 give 2*256 = 512.
        v = b0 & 0x7f;
        for (size_t i = 1; i < n; ++i) {
            if (v > (static_cast<uint64_t>(INT64_MAX) >> 8)) return numInvalid;
            v = (v << 8) | f[i];
        }
        *out = v;
        return numOk;
    }
    return numNotNumber;
}

// Reads a number the way headers use them: not a number logs and gives 0,
// a refused value fails.
bool ReadNumber(const uint8_t *f, size_t n, uint64_t *out) {
    NumberStatus s = ParseNumberField(f, n, out);
    if (s == numNotNumber) {
        // Prints eight bytes whatever n is, so fields must be at least that long; the callers pass
        // 8 or 12.
        ArcLogArgs(LogLevelErr, 0,
                   "unknown integer storage type $(B0)$(B1)$(B2)$(B3)$(B4)$(B5)$(B6)$(B7)",
                   "B0=%c,B1=%c,B2=%c,B3=%c,B4=%c,B5=%c,B6=%c,B7=%c", f[0], f[1], f[2], f[3], f[4],
                   f[5], f[6], f[7]);
        *out = 0;
        return true;
    }
    return s == numOk;
}

// Reads a modification time: files from before 1970 are legitimate, but the
// table of contents keeps unsigned seconds, so they are dated at the epoch.
bool ReadTime(const uint8_t *f, size_t n, uint64_t *out) {
    // Only a negative time is turned into 0. Other fields are parsed again by ReadNumber, so bad
    // text is still logged and a value that is too large still fails.
    if (ParseNumberField(f, n, out) == numNegative) {
        *out = 0;
        return true;
    }
    return ReadNumber(f, n, out);
}

// The header checksum: the octal sum of the block with the checksum field
// read as blanks. Writers disagree on whether bytes are signed.
bool ChecksumMatches(const uint8_t *b) {
    uint64_t stored = 0;
    // The checksum field takes up bytes 148 to 155.
    size_t i = 148;
    while (i < 156 && b[i] == ' ') ++i;
    size_t digits = 0;
    for (; i < 156 && b[i] >= '0' && b[i] <= '7'; ++i, ++digits)
        stored = (stored << 3) | (b[i] - '0');
    // Without this, a field of blanks would count as a stored sum of 0.
    if (digits == 0) return false;
    for (; i < 156; ++i)
        if (b[i] != 0 && b[i] != ' ') return false;
    // Sum everything, then put blanks in place of the checksum field.
    uint32_t usum = 0;
    // A byte of 0x80 adds 128 to one sum and -128 to the other, so the two differ by 256 for each
    // byte with its top bit set.
    int32_t ssum = 0;
    for (size_t k = 0; k < kBlock; ++k) {
        usum += b[k];
        ssum += static_cast<int8_t>(b[k]);
    }
    for (size_t k = 148; k < 156; ++k) {
        usum -= b[k];
        ssum -= static_cast<int8_t>(b[k]);
    }
    // Eight blanks of 32 each add 256 to both sums.
    usum += 8 * ' ';
    ssum += 8 * ' ';
    return stored == usum || static_cast<int64_t>(stored) == ssum;
}

bool IsV7Typeflag(uint8_t t) {
    return t == 0 || (t >= '0' && t <= '7') || t == 'K' || t == 'L' || t == 'N';
}

// The order of the tests matters. Zero and CPIO blocks are recognised before the checksum, which
// they would not pass, and the magic is compared only once the checksum agrees.
int Classify(const uint8_t *b) {
    bool magic_empty = b[257] == 0;
    // A name cannot start with a control byte here: such a block is either zero throughout or
    // invalid.
    if (magic_empty && (b[0] < 0x20 || b[0] == 0x7f)) {
        for (size_t i = 0; i < kBlock; ++i)
            if (b[i] != 0) return kindInvalid;
        return kindZero;
    }
    if (std::memcmp(b, "070707", 6) == 0) return kindCpio;
    if (!ChecksumMatches(b)) return kindInvalid;
    if (magic_empty) return IsV7Typeflag(b[156]) ? kindV7 : kindInvalid;
    // Compares two blanks and a zero after "ustar", so it cannot be confused with the next test,
    // which wants the zero at once.
    if (std::memcmp(b + 257, "ustar  \0", 8) == 0) return kindGnu89;
    if (std::memcmp(b + 257, "ustar\0", 6) == 0) {
        if (std::memcmp(b + 508, "tar", 3) == 0) return kindStar89;
        if (b[500] != 0 && b[501] != 0) return kindSun;
        return kindPosix;
    }
    if (std::memcmp(b + 257, "ustar", 5) == 0 && std::memcmp(b + 508, "tar", 3) == 0)
        return kindStar89;
    // The header's magic need not end in a zero, so it is copied and terminated before being
    // printed.
    char magic[9];
    std::memcpy(magic, b + 257, 8);
    magic[8] = 0;
    ArcLogArgs(LogLevelErr, 0, "unknown header type magic [$(magic)]", "magic=%s", magic);
    return kindInvalid;
}

// A field filled to its last byte has no terminating zero; its length is then n.
size_t FieldLength(const uint8_t *f, size_t n) {
    const void *nul = std::memchr(f, 0, n);
    return nul == nullptr ? n : static_cast<size_t>(static_cast<const uint8_t *>(nul) - f);
}

// Works because kBlock is a power of two: 0 stays 0, 1 and 512 give 512, and 513 gives 1024. Sizes
// below 2^63 cannot make the sum wrap.
uint64_t RoundUp(uint64_t v) {
    return (v + kBlock - 1) & ~(kBlock - 1);
}

// The start of a member path inside an archive: tar writers drop leading
// '/' and "./", and links name their targets that way.
const char *MemberPath(const char *p) {
    // Repeats until neither prefix is left: "/./a/b" becomes "a/b". A leading "../" stays, since
    // its second character is not a slash.
    for (;;) {
        if (p[0] == '/') {
            ++p;
        } else if (p[0] == '.' && p[1] == '/') {
            p += 2;
        } else {
            return p;
        }
    }
}

// stepNoFit asks Parse to move the window and run the same entry again; stepFailed ends the parse.
enum StepResult { stepDone, stepNoFit, stepFailed };

struct Header {
    uint8_t typeflag;
    uint64_t size;
    uint64_t mtime;
    uint64_t mode;
    uint64_t data;       // archive offset of the data
    uint64_t real_size;  // sparse
};

void MakeEntry(KTAR *tar, const Header &h) {
    const char *name = tar->name.text != nullptr ? tar->name.text : "";
    uint32_t access = static_cast<uint32_t>(h.mode & 07777);
    uint32_t mode = kcmInit | kcmParents;
    // Compares by subtraction so that data + size is never formed. With a file of 2048 bytes, 1000
    // bytes at 1536 are outside, because 1536 is above 2048 - 1000 = 1048.
    bool inside = h.size <= tar->file_size && h.data <= tar->file_size - h.size;
    switch (h.typeflag) {
    case 0:
    case '0':
    case '7':
        if (inside)
            KTocCreateFile(tar->toc, h.size == 0 ? 0 : h.data, h.size, h.mtime, access, mode, "%s",
                           name);
        else
            KTocCreateZombieFile(tar->toc, h.data, h.size, h.mtime, access, mode, "%s", name);
        break;
    case '1':
        // The target is looked up from the archive's root, so its leading "/" and "./" go. A soft
        // link below keeps its text as written.
        KTocCreateHardLinkFromRoot(tar->toc, h.mtime, access, mode, MemberPath(tar->link.text),
                                   name);
        break;
    case '2':
        KTocCreateSoftLink(tar->toc, h.mtime, access, mode, tar->link.text, "%s", name);
        break;
    case '5':
        KTocCreateDir(tar->toc, h.mtime, access, kcmOpen | kcmParents, "%s", name);
        break;
    case 'S': {
        // The chunks lie back to back in the archive: with data at 1024 and sizes 512 and 100,
        // they start at 1024 and 1536. The holes take no space there.
        uint64_t source = h.data;
        for (uint32_t i = 0; i < tar->chunk_count; ++i) {
            tar->chunks[i].source_position = source;
            source += tar->chunks[i].size;
        }
        // A member cut by the archive's end is left out; the parse reports it.
        if (source - h.data <= tar->file_size && h.data <= tar->file_size - (source - h.data))
            KTocCreateChunkedFile(tar->toc, h.real_size, h.mtime, access, mode, tar->chunk_count,
                                  tar->chunks, "%s", name);
        break;
    }
    default:
        break;
    }
}

// The sparse map of a header and its extension blocks. Pairs must come in
// order without overlap, inside the real size, and hold no more bytes than
// the member stores.
StepResult ReadSparse(KTAR *tar, uint64_t cur, Header *h, uint64_t *next) {
    const uint8_t *b = tar->addr + (cur - tar->position);
    if (!ReadNumber(b + 483, 12, &h->real_size)) return stepFailed;
    uint64_t logical_end = 0;
    uint64_t stored = 0;
    // Returns 0 when the block's pairs are in order and -1 when one is bad. A pair of size 0 ends
    // the list within its block.
    auto add_pairs = [&](const uint8_t *p, int count) -> int {
        for (int i = 0; i < count; ++i, p += 24) {
            uint64_t off = 0, size = 0;
            if (!ReadNumber(p, 12, &off) || !ReadNumber(p + 12, 12, &size)) return -1;
            if (size == 0) return 0;
            // With a real size of 1000 and logical_end at 600, a pair at 500 overlaps, and 200
            // bytes at 900 run past the end, since 900 is above 1000 - 200.
            if (off < logical_end || size > h->real_size || off > h->real_size - size) return -1;
            // stored never exceeds h->size, so the subtraction cannot wrap.
            if (size > h->size - stored) return -1;
            logical_end = off + size;
            stored += size;
            if (!AppendChunk(tar, off, size)) return -1;
        }
        return 0;
    };
    // Four pairs of 24 bytes run from 386 to 482, where the extension flag stands.
    if (add_pairs(b + 386, 4) != 0) return stepFailed;
    uint64_t at = cur + kBlock;
    bool extended = b[482] != 0;
    if (extended && (cur > tar->end || tar->end - cur < 2 * kBlock)) return stepNoFit;
    while (extended) {
        // Chunks gathered so far are dropped by Parse, and the whole entry is read again with the
        // moved window.
        if (at > tar->end || tar->end - at < kBlock) return stepNoFit;
        const uint8_t *e = tar->addr + (at - tar->position);
        // Here 21 pairs of 24 bytes fill 504 bytes, which puts the next flag at 504.
        if (add_pairs(e, 21) != 0) return stepFailed;
        extended = e[504] != 0;
        at += kBlock;
    }
    // The data starts after the last extension block, not right after the header, so both this and
    // next replace what Step worked out.
    h->data = at;
    *next = at + RoundUp(h->size);
    return stepDone;
}

// One entry: headers are walked from o until one is complete. consumed is
// 0 when the entry does not fit in the window.
StepResult Step(KTAR *tar, uint64_t o, uint64_t *consumed) {
    *consumed = 0;
    // A long name applies only to the entry it precedes. A retry starts at o again, so it meets
    // the long headers once more.
    tar->long_name.set = false;
    tar->long_link.set = false;
    uint64_t cur = o;
    for (;;) {
        // The header must lie wholly inside the window. The comparisons come first so that the
        // subtraction cannot wrap.
        if (cur < tar->position || cur > tar->end || tar->end - cur < kBlock) return stepNoFit;
        const uint8_t *b = tar->addr + (cur - tar->position);
        int kind = Classify(b);
        if (tar->zero_seen) {
            if (kind == kindZero) {
                tar->end_reached = true;
                *consumed = cur + kBlock - o;
                return stepDone;
            }
            ArcLogArgs(LogLevelErr, 0, "Found Extra Header after a block of zeros $(O)", "O=%ju",
                       static_cast<uintmax_t>(cur));
            return stepFailed;
        }
        if (kind == kindZero) {
            tar->zero_seen = true;
            *consumed = cur + kBlock - o;
            return stepDone;
        }
        if (kind != kindV7 && kind != kindPosix && kind != kindGnu89) {
            ArcLogArgs(LogLevelErr, 0, "unsupported header type $(Type) $(string)",
                       "type=%d,string=%s", kind, kKindNames[kind + 1]);
            // A recognised but unsupported kind uses up only its own block, while an invalid one
            // ends the parse.
            if (kind != kindInvalid) {
                *consumed = cur + kBlock - o;
                return stepDone;
            }
            ArcLogArgs(LogLevelErr, 0, "Unhandled Header Block Type $(type):$(typeint)\n",
                       "type=%c,typeint=%d", b[156], b[156]);
            return stepFailed;
        }

        Header h{};
        h.typeflag = b[156];
        if (!ReadNumber(b + 124, 12, &h.size) || !ReadTime(b + 136, 12, &h.mtime) ||
            !ReadNumber(b + 100, 8, &h.mode))
            return stepFailed;
        h.data = cur + kBlock;
        // A header at 512 with size 700 has its data at 1024, padded to 1024 bytes, so next is
        // 2048.
        uint64_t next = h.data + RoundUp(h.size);

        if (tar->long_name.set) {
            if (!TextAssign(&tar->name, reinterpret_cast<const uint8_t *>(tar->long_name.text),
                            tar->long_name.size))
                return stepFailed;
        } else {
            // Room for the longest prefix, a slash and the longest name: 256 bytes, with the
            // terminating zero left to TextAssign.
            uint8_t full[155 + 1 + 100];
            size_t n = 0;
            // Only kindPosix uses the bytes at 345 as a prefix: "usr/lib" and "a.so" join to
            // "usr/lib/a.so".
            if (kind == kindPosix && b[345] != 0) {
                size_t p = FieldLength(b + 345, 155);
                std::memcpy(full, b + 345, p);
                full[p] = '/';
                n = p + 1;
            }
            size_t m = FieldLength(b, 100);
            std::memcpy(full + n, b, m);
            if (!TextAssign(&tar->name, full, n + m)) return stepFailed;
        }

        switch (h.typeflag) {
        case 0:
        case '0':
        case '5':
        case '7':
            // A type of 0 has no way of its own to mark a directory, so a trailing slash or
            // backslash does it. Type '0' is left as a file.
            if (h.typeflag == 0 && tar->name.size > 0 &&
                (tar->name.text[tar->name.size - 1] == '/' ||
                 tar->name.text[tar->name.size - 1] == '\\'))
                h.typeflag = '5';
            MakeEntry(tar, h);
            *consumed = next - o;
            return stepDone;
        case '1':
        case '2':
            // A link text from a 'K' header replaces the field, which holds at most 100 bytes.
            // MakeEntry reads tar->link, so it must be filled first.
            if (tar->long_link.set) {
                if (!TextAssign(&tar->link, reinterpret_cast<const uint8_t *>(tar->long_link.text),
                                tar->long_link.size))
                    return stepFailed;
            } else if (!TextAssign(&tar->link, b + 157, FieldLength(b + 157, 100))) {
                return stepFailed;
            }
            MakeEntry(tar, h);
            *consumed = next - o;
            return stepDone;
        // These members get no entry, but their padded data is still stepped over.
        case '3':
        case '4':
        case '6':
        case 'V':
            ArcLogArgs(LogLevelInfo, 0, "ignored link type ($(type)) $(typestring) at $(offset)",
                       "type=$%X,typestring=%s,offset=%lld", h.typeflag, TypeflagName(h.typeflag),
                       static_cast<long long>(cur));
            *consumed = next - o;
            return stepDone;
        case 'K':
        case 'L': {
            // The whole text must be in the window before it is copied. Otherwise the entry is
            // retried from its first header.
            if (h.data > tar->end || tar->end - h.data < h.size) return stepNoFit;
            const uint8_t *text = tar->addr + (h.data - tar->position);
            Text *t = h.typeflag == 'L' ? &tar->long_name : &tar->long_link;
            if (!TextAssign(t, text, FieldLength(text, static_cast<size_t>(h.size))))
                return stepFailed;
            // Leaves only the switch: the walk goes on to the header this text belongs to, and
            // consumed will cover both, as it is counted from o.
            break;
        }
        case 'M':
        case 'X':
        case 'g':
        case 'x':
            ArcLogArgs(LogLevelErr, 0, "unsupported link type ($(type)) $(typestring) at $(offset)",
                       "type=0x%X,typestring=%s,offset=%lld", h.typeflag, TypeflagName(h.typeflag),
                       static_cast<long long>(cur));
            return stepFailed;
        case 'S': {
            // Passes next by address because extension blocks lengthen the member.
            StepResult r = ReadSparse(tar, cur, &h, &next);
            if (r != stepDone) return r;
            MakeEntry(tar, h);
            *consumed = next - o;
            return stepDone;
        }
        default:
            ArcLogArgs(LogLevelWarn, 0,
                       "unsupported link type ($(type)) $(typestring) at $(offset)",
                       "type=$%X,typestring=%s,offset=%lld", h.typeflag, TypeflagName(h.typeflag),
                       static_cast<long long>(cur));
            break;
        }
        cur = next;
    }
}

// Must follow each move of the map: addr, position and end describe the same window, and Step
// turns file positions into pointers with them.
RC MapWindow(KTAR *tar) {
    const void *addr = nullptr;
    uint64_t position = 0;
    uint32_t size = 0;
    RC rc = KMemMapAddrRead(tar->map, &addr);
    if (rc == 0) rc = KMemMapPosition(tar->map, &position);
    if (rc == 0) rc = KMemMapSize(tar->map, &size);
    if (rc != 0) return rc;
    tar->addr = static_cast<const uint8_t *>(addr);
    tar->position = position;
    tar->size = size;
    tar->end = position + size;
    return 0;
}

RC Parse(KTAR *tar) {
    uint64_t offset = 0;
    while (offset < tar->file_size && !tar->end_reached) {
        uint64_t consumed = 0;
        StepResult r = Step(tar, offset, &consumed);
        tar->chunk_count = 0;
        if (r == stepFailed) return RC(rcFS, rcArc, rcParsing, rcArc, rcUnexpected);
        if (r == stepNoFit) {
            // Moving the window can help only if it does not already start at this entry and the
            // file goes on beyond its end. Otherwise the entry is cut off.
            if (tar->position == offset || tar->end >= tar->file_size)
                return RC(rcFS, rcArc, rcParsing, rcToc, rcIncomplete);
            uint32_t n = 0;
            RC rc = KMemMapReposition(tar->map, offset, &n);
            if (rc == 0) rc = MapWindow(tar);
            if (rc != 0) return rc;
            // offset is unchanged, so the same entry is tried again.
            continue;
        }
        offset += consumed;
    }
    // A file of 1024 bytes whose first member claims 2000 ends up at 512 + 2048 = 2560 and is
    // incomplete. Stopping exactly at the file's end is accepted even without zero blocks.
    if (offset > tar->file_size) return RC(rcFS, rcArc, rcParsing, rcToc, rcIncomplete);
    return 0;
}

}  // namespace

// kfile must point to a KFile, which stays the caller's. The filter and the last argument are
// ignored.
RC KTocParseTar(KToc *self, const void *kfile, KDirectoryListFilter, void *) {
    const KFile *file = static_cast<const KFile *>(kfile);
    if (file == nullptr) {
        RC rc = RC(rcFS, rcArc, rcParsing, rcParam, rcNull);
        ArcLog(LogLevelFatal, rc, "Called with a bad KFile parameter");
        return rc;
    }
    if (self == nullptr) {
        RC rc = RC(rcFS, rcArc, rcParsing, rcSelf, rcNull);
        ArcLog(LogLevelErr, rc, "Called with a bad KToc parameter");
        return rc;
    }
    // Zeroed memory gives null buffers, a null map and clear flags, so the cleanup at the end
    // suits whichever step failed.
    KTAR *tar = static_cast<KTAR *>(MemAllocZero(1, sizeof(KTAR)));
    if (tar == nullptr) {
        RC rc = RC(rcFS, rcArc, rcParsing, rcMemory, rcExhausted);
        ArcLog(LogLevelErr, rc, "failed to allocate KTAR private data");
        return rc;
    }
    tar->file = file;
    tar->toc = self;
    RC rc = KFileSize(file, &tar->file_size);
    if (rc != 0) {
        ArcLog(LogLevelErr, rc, "Failed to get file size of tarfile");
    } else if (tar->file_size == 0) {
        rc = RC(rcFS, rcArc, rcAccessing, rcArc, rcEmpty);
        ArcLog(LogLevelErr, rc, "Empty file");
    } else {
        rc = KMemMapMakeReadWindow(&tar->map, file);
        if (rc != 0) {
            ArcLogArgs(LogLevelErr, rc, "Failed to $(operation) of size $(size)",
                       "operation=%s,size=%u", "mmap", static_cast<unsigned>(tar->file_size));
        } else {
            rc = MapWindow(tar);
            if (rc == 0) rc = Parse(tar);
        }
    }
    // Every path after the allocation ends here. The map is still null if the size check failed.
    // The names can go, as the walk that reads them is over.
    KMemMapRelease(tar->map);
    MemFree(tar->chunks);
    MemFree(tar->long_name.text);
    MemFree(tar->long_link.text);
    MemFree(tar->name.text);
    MemFree(tar->link.text);
    MemFree(tar);
    return rc;
}
