// Single-file archives: a hand-built archive spelled out from its layout,
// its byte-swapped and damaged variants, and archives persisted from real
// directories read back and compared with their sources.
#include "fs/arc_header.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "fs/arc_test_fixture.h"
#include "runtime/memory.h"
#include "testsupport/rc_expect.h"

using namespace arc_test;

namespace {

// One file "a" of 3 bytes, little-endian.
const unsigned char kArchive[] = {
    'O', 'R', 'V', 'A', '.', 'z', 'a', 'v',  // magic
    0x88, 0x19, 0x03, 0x05,                  // byte order 0x05031988
    0x01, 0x00, 0x00, 0x00,                  // version 1
    0x41, 0, 0, 0, 0, 0, 0, 0,               // data offset 65
    // table of contents: a tree image
    0x01, 0x00, 0x00, 0x00,  // 24: N = 1 node
    0x20, 0x00, 0x00, 0x00,  // 28: D = 32 bytes of node data
    0x00,                    // 32: offset of node 1 (1-byte offsets)
    // 33: node 1, an entry payload
    0x01, 0x00,                                      // 33: name length 1
    'a',                                             // 35: name
    0x00, 0x10, 0x5e, 0x5f, 0x00, 0x00, 0x00, 0x00,  // 36: mtime 1600000000
    0xa4, 0x01, 0x00, 0x00,                          // 44: access 0644
    0x02,                                            // 48: type file
    0x00, 0, 0, 0, 0, 0, 0, 0,                       // 49: offset 0 after the data offset
    0x03, 0, 0, 0, 0, 0, 0, 0,                       // 57: size 3
    'x', 'y', 'z',                                   // 65: the data
};

// The numbers of kArchive (offset, width), to swap it into the other order.
const std::pair<size_t, size_t> kNumbers[] = {{8, 4},  {12, 4}, {16, 8}, {24, 4}, {28, 4},
                                              {33, 2}, {36, 8}, {44, 4}, {49, 8}, {57, 8}};

// The length is passed because the array is full of zero bytes; built as a C string it would stop
// at offset 13, inside the version field, instead of carrying all 68 bytes.
std::string Archive() {
    return std::string(reinterpret_cast<const char *>(kArchive), sizeof kArchive);
}

// Reverses each number of kNumbers in place on its own copy of the archive, so 88 19 03 05 at
// offset 8 becomes 05 03 19 88. The magic, the name, the type byte, the 1-byte node offset and the
// data have no byte order and stay as they are. A number added to kArchive needs its entry in
// kNumbers too.
std::string Swapped(std::string a) {
    for (auto [at, width] : kNumbers) std::reverse(a.begin() + at, a.begin() + at + width);
    return a;
}

using ArcFileTest = TarCompareTest;

// Both variants must give the same answers, so every expectation below holds for the native and
// the swapped archive alike.
TEST_F(ArcFileTest, HandBuiltArchiveInBothByteOrders) {
    for (const std::string &bytes : {Archive(), Swapped(Archive())}) {
        WriteHostFile(Path("a.zav"), bytes);
        const KDirectory *root = nullptr;
        ASSERT_RC(0u, OpenArcFile("a.zav", &root)) << log_.text;
        EXPECT_EQ(ReadAll(root, "a"), "xyz");
        uint64_t mtime = 0;
        uint32_t access = 0;
        EXPECT_RC(0u, KDirectoryDate(root, &mtime, "a"));
        EXPECT_EQ(mtime, 1600000000u);
        EXPECT_RC(0u, KDirectoryAccess(root, &access, "a"));
        // The archive stores 0644 (0x1a4 at offset 44), but the opened directory reports 0444: the
        // write bits do not come through.
        EXPECT_EQ(access, 0444u);
        uint64_t locator = 0;
        EXPECT_RC(0u, KDirectoryFileLocator(root, &locator, "a"));
        // The locator counts from the start of the archive: data offset 65 plus the entry's own
        // offset 0.
        EXPECT_EQ(locator, 65u);
        KDirectoryRelease(root);
    }
}

// Overwrites a few bytes of the good archive per case and expects the exact code of the check that
// catches them. The codes differ by stage: the fixed header, the node tree, then the single entry.
TEST_F(ArcFileTest, DamagedHeaders) {
    // Worked values: 0x1b puts the data offset at 27, leaving 3 bytes for a table whose node count
    // alone takes 4. 0x45 puts it at 69, one past the 68-byte archive. 0x40 in byte 23, the top
    // byte, makes it larger than 2^62. Eight 0xff bytes make the entry offset 2^64 - 1, so adding
    // the size 3 wraps to 2. Cases given as std::string(text, length) need the length where the
    // byte is zero.
    struct Case {
        const char *what;
        size_t at;
        std::string bytes;
        RC rc;
    } cases[] = {
        {"magic", 0, "ORVB", RC(rcFS, rcArc, rcParsing, rcHeader, rcInvalid)},
        {"byte order", 8, std::string("\x88\x19\x03\x06", 4),
         RC(rcFS, rcArc, rcParsing, rcHeader, rcCorrupt)},
        {"version 2", 12, std::string("\x02", 1),
         RC(rcFS, rcArc, rcParsing, rcHeader, rcUnsupported)},
        {"version 0", 12, std::string("\x00", 1),
         RC(rcFS, rcToc, rcParsing, rcFileFormat, rcBadVersion)},
        {"data offset 27", 16, std::string("\x1b", 1),
         RC(rcFS, rcArc, rcParsing, rcHeader, rcCorrupt)},
        {"data offset past the end", 16, std::string("\x45", 1),
         RC(rcFS, rcArc, rcParsing, rcHeader, rcCorrupt)},
        {"huge data offset", 23, std::string("\x40", 1),
         RC(rcFS, rcArc, rcParsing, rcHeader, rcCorrupt)},
        {"node count", 24, std::string("\x07", 1),
         RC(rcCont, rcTree, rcConstructing, rcData, rcCorrupt)},
        {"name past its node", 33, std::string("\x40", 1),
         RC(rcFS, rcTocEntry, rcParsing, rcBuffer, rcTooShort)},
        {"name with a slash", 35, "/", RC(rcFS, rcTocEntry, rcParsing, rcFile, rcCorrupt)},
        {"unknown type", 48, std::string("\x09", 1),
         RC(rcFS, rcTocEntry, rcParsing, rcFile, rcCorrupt)},
        {"offset wraps", 49, std::string(8, '\xff'),
         RC(rcFS, rcTocEntry, rcParsing, rcFile, rcCorrupt)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string a = Archive();
        // As many bytes go out as come in, so the archive keeps its 68 bytes and all later offsets
        // still hold.
        a.replace(c.at, c.bytes.size(), c.bytes);
        WriteHostFile(Path("a.zav"), a);
        const KDirectory *root = nullptr;
        EXPECT_RC(c.rc, OpenArcFile("a.zav", &root)) << log_.text;
        // A refused open must leave no directory behind, which is also why the loop has nothing to
        // release.
        EXPECT_EQ(root, nullptr);
    }
    // Ten bytes hold the magic and half of the byte-order word, so the file ends inside the
    // 24-byte header.
    WriteHostFile(Path("short.zav"), Archive().substr(0, 10));
    const KDirectory *root = nullptr;
    EXPECT_RC(RC(rcFS, rcToc, rcParsing, rcFile, rcTooShort), OpenArcFile("short.zav", &root));
    EXPECT_NE(log_.text.find("File header invalid for .zav header"), std::string::npos);
    EXPECT_NE(log_.text.find("Incompatible file version"), std::string::npos);
}

// A plain file whose range leaves the archive does not make the open fail; the entry is shown with
// its own path type. A chunk that does the same is refused, see BuiltImagesThatAreRefused.
TEST_F(ArcFileTest, DataPastTheEndIsAZombie) {
    std::string a = Archive();
    // Offset 57 is the low byte of the little-endian size. With 4 the data would end at 65 + 4 =
    // 69, and the archive ends at 68.
    a[57] = 4;  // one byte more than the archive holds
    WriteHostFile(Path("a.zav"), a);
    const KDirectory *root = nullptr;
    ASSERT_RC(0u, OpenArcFile("a.zav", &root));
    EXPECT_EQ(KDirectoryPathType(root, "a"), uint32_t(kptZombieFile));
    KDirectoryRelease(root);
}

// Every file below a directory, as '/'-paths from its top.
RC CollectFiles(const KDirectory *dir, uint32_t type, const char *name, void *data) {
    // The mask drops flag bits such as kptAlias before the comparison. Anything that is not a file
    // is skipped with 0, which is not an error.
    if ((type & kptTypeMask) != kptFile) return 0;
    char path[4096];
    // The name goes through "%s" so that a percent sign in it is not taken as a format.
    RC rc = KDirectoryResolvePath(dir, true, path, sizeof path, "%s", name);
    if (rc == 0) static_cast<std::vector<std::string> *>(data)->push_back(path);
    return rc;
}

// A directory persisted with the table of contents' own writer, the member
// bytes placed where the layout says, read back as a single-file archive.
TEST_F(ArcFileTest, PersistedDirectoriesReadBack) {
    // The tree covers an empty file, an empty directory, a nested directory and a 70000-byte file,
    // which at alignment 4096 takes 18 units (73728 bytes). The touch comes last because writing
    // d/f would set its time again.
    Sh("mkdir -p src/d/e src/empty && cd src && printf hello > d/f && : > zero && head -c 70000 "
       "/dev/urandom > "
       "d/e/big && printf 1 > one && chmod 0750 d && touch -d @1234567890 d/f");
    // Alignment 1 means no padding at all, while 8 and 4096 leave gaps after the header and
    // between members.
    for (uint32_t alignment : {1u, 8u, 4096u}) {
        SCOPED_TRACE(alignment);
        const KDirectory *src = nullptr;
        ASSERT_RC(0u, KArcDirOpen(cwd_, &src, false, Path("src").c_str(), ktocArchiveDirectory,
                                  KTocParseKDir, nullptr, nullptr))
            << log_.text;
        std::vector<std::string> members;
        ASSERT_RC(0u, KDirectoryVisit(src, true, CollectFiles, &members, "."));
        std::string top = Path("src") + "/";
        for (std::string &m : members) {
            // rfind with position 0 matches at the start alone, so this is a prefix test. It has
            // to pass before the erase, which cuts that many characters unseen.
            ASSERT_EQ(m.rfind(top, 0), 0u) << m;
            m.erase(0, top.size());
        }
        // Sorting makes the comparison independent of the order in which the visit meets the
        // files. The directory "empty" is absent because CollectFiles keeps files alone.
        std::sort(members.begin(), members.end());
        ASSERT_EQ(members, (std::vector<std::string>{"d/e/big", "d/f", "one", "zero"}));
        // Read from the source rather than written as 0750, so that the final check compares what
        // the two directories report.
        uint32_t dir_access = 0;
        ASSERT_RC(0u, KDirectoryAccess(src, &dir_access, "d"));

        const KArcDir *arc = nullptr;
        ASSERT_RC(0u, KArcDirCast(src, &arc));
        const void *header = nullptr;
        size_t header_size = 0;
        uint64_t total = 0;
        ASSERT_RC(0u, KArcDirPersist(arc, &header, &header_size, &total, alignment, nullptr))
            << log_.text;
        uint64_t data_offset = KArcHeaderDataOffset(header);
        EXPECT_EQ(data_offset % alignment, 0u);
        // The header bytes are copied out while arc is still held; the pointer is not used after
        // the releases below.
        std::string image(static_cast<const char *>(header), header_size);
        // total is the size of the whole archive. Growing to it with zeros first gives every
        // member its place and leaves the padding zero.
        image.resize(static_cast<size_t>(total), '\0');
        for (const std::string &m : members) {
            uint64_t locator = 0;
            ASSERT_RC(0u, KDirectoryFileLocator(src, &locator, "%s", m.c_str()));
            // Here the locator counts from the data offset, not from the start of the archive as
            // in the hand-built test, so data_offset is added when the bytes are placed.
            EXPECT_EQ(locator % alignment, 0u);
            std::string bytes = ReadHostFile(Path("src/" + m));
            // Replaces exactly as many bytes as it inserts, so the image keeps its size; for the
            // empty file "zero" nothing changes.
            image.replace(static_cast<size_t>(data_offset + locator), bytes.size(), bytes);
        }
        WriteHostFile(Path("p.zav"), image);
        // The cast gave a reference of its own, so arc and src are released separately.
        KDirectoryRelease(&arc->dad);
        KDirectoryRelease(src);

        const KDirectory *root = nullptr;
        ASSERT_RC(0u, OpenArcFile("p.zav", &root)) << log_.text;
        for (const std::string &m : members) {
            SCOPED_TRACE(m);
            EXPECT_EQ(ReadAll(root, m), ReadHostFile(Path("src/" + m)));
        }
        uint64_t mtime = 0;
        uint32_t access = 0;
        EXPECT_RC(0u, KDirectoryDate(root, &mtime, "d/f"));
        EXPECT_EQ(mtime, 1234567890u);
        EXPECT_RC(0u, KDirectoryAccess(root, &access, "d"));
        EXPECT_EQ(access, dir_access);
        EXPECT_EQ(KDirectoryPathType(root, "empty"), uint32_t(kptDir));
        EXPECT_EQ(KDirectoryPathType(root, "d/e"), uint32_t(kptDir));
        KDirectoryRelease(root);
    }
}

// ---- images built here field by field, in either byte order ----

struct Writer {
    // Put starts from the host's byte order, so swap asks for the opposite of the host's order
    // rather than for a fixed one. Text and single bytes are appended to out directly and are not
    // swapped.
    bool swap;
    std::string out;
    template <typename T>
    void Put(T v) {
        char b[sizeof(T)];
        std::memcpy(b, &v, sizeof v);
        if (swap) std::reverse(b, b + sizeof b);
        out.append(b, sizeof b);
    }
};

// One entry before it is turned into bytes. The body is already encoded in the chosen byte order,
// and its layout depends on the type. The type is a plain number so that values outside the known
// kinds can be written.
struct Node {
    std::string name;
    int8_t type;
    std::string body;  // the bytes after the type
};

// Lays out the node count, the total size of the node data, one offset per node and then the nodes
// end to end. Two nodes of 20 and 30 bytes give the count 2, the total 50, the offsets 0 and 20,
// and 50 bytes of data.
std::string TreeImageOf(bool swap, const std::vector<std::string> &nodes) {
    Writer w{swap, {}};
    w.Put<uint32_t>(static_cast<uint32_t>(nodes.size()));
    // An empty tree is the 4-byte count alone, with no total and no offsets after it.
    if (nodes.empty()) return w.out;
    uint32_t total = 0;
    for (const std::string &n : nodes) total += static_cast<uint32_t>(n.size());
    w.Put<uint32_t>(total);
    uint32_t at = 0;
    for (const std::string &n : nodes) {
        // The total picks one offset width for the whole table. Nodes are never empty here, so at
        // a total of 256 the last offset is at most 255 and still fits one byte; the same holds
        // for two bytes at 65536.
        if (total <= 256)
            w.out += static_cast<char>(at);
        else if (total <= 65536)
            w.Put<uint16_t>(static_cast<uint16_t>(at));
        else
            w.Put<uint32_t>(at);
        // Offsets count from the start of the node data, not from the start of the image, so the
        // first is 0.
        at += static_cast<uint32_t>(n.size());
    }
    for (const std::string &n : nodes) w.out += n;
    return w.out;
}

// Encodes the part that all kinds share: name length, name, time, access and type, 15 bytes plus
// the name. The body follows directly. With the name "a" and a 16-byte file body that makes 32
// bytes, the node size in kArchive.
std::string PayloadOf(bool swap, const Node &n) {
    Writer w{swap, {}};
    w.Put<uint16_t>(static_cast<uint16_t>(n.name.size()));
    w.out += n.name;
    w.Put<uint64_t>(1000);
    w.Put<uint32_t>(0644);
    w.out += static_cast<char>(n.type);
    return w.out + n.body;
}

// For a file entry the two numbers are the offset after the data offset and the size.
std::string Body(bool swap, std::initializer_list<uint64_t> u64s) {
    Writer w{swap, {}};
    for (uint64_t v : u64s) w.Put<uint64_t>(v);
    return w.out;
}

// A chunked body is 12 bytes, the full size and the chunk count, plus 24 per chunk, so one chunk
// gives 36 bytes and two give 60. The count sits at byte 8, where other helpers patch it.
std::string ChunkedBody(bool swap, uint64_t size, std::initializer_list<KTocChunk> chunks) {
    Writer w{swap, {}};
    w.Put<uint64_t>(size);
    w.Put<uint32_t>(static_cast<uint32_t>(chunks.size()));
    for (const KTocChunk &c : chunks) {
        w.Put<uint64_t>(c.logical_position);
        w.Put<uint64_t>(c.source_position);
        w.Put<uint64_t>(c.size);
    }
    return w.out;
}

// The body of both link kinds: a 2-byte length and the text without a terminator, so the text may
// itself hold a NUL.
std::string TextBody(bool swap, const std::string &text) {
    Writer w{swap, {}};
    w.Put<uint16_t>(static_cast<uint16_t>(text.size()));
    return w.out + text;
}

// Header, image and data; the data offset follows the image directly.
std::string ArchiveOf(bool swap, const std::string &image, const std::string &data) {
    // The magic goes in as text and is the same in either byte order.
    Writer w{swap, "ORVA.zav"};
    w.Put<uint32_t>(0x05031988);
    w.Put<uint32_t>(1);
    w.Put<uint64_t>(24 + image.size());
    return w.out + image + data;
}

// An image with an entry of every kind; deep is the one in directory d.
std::string EveryKind(bool swap, const Node &deep) {
    // A directory's body is itself a complete tree image, so nesting means wrapping the finished
    // inner image as a body.
    std::string inner = TreeImageOf(swap, {PayloadOf(swap, deep)});
    std::string image = TreeImageOf(
        swap, {PayloadOf(swap, {"d", ktocentrytype_dir, inner}),
               PayloadOf(swap, {"file", ktocentrytype_file, Body(swap, {2, 3})}),
               PayloadOf(swap, {"hard", ktocentrytype_hardlink, TextBody(swap, "file")}),
               PayloadOf(swap, {"soft", ktocentrytype_softlink, TextBody(swap, "d/deep")}),
               PayloadOf(swap, {"sparse", ktocentrytype_chunked,
                                ChunkedBody(swap, 16, {{0, 0, 4}, {8, 4, 4}})})});
    return image;
}

TEST_F(ArcFileTest, BuiltImagesOfEveryKind) {
    for (bool swap : {false, true}) {
        SCOPED_TRACE(swap);
        WriteHostFile(
            Path("b.zav"),
            ArchiveOf(swap, EveryKind(swap, {"deep", ktocentrytype_emptyfile, ""}), "AAAABBBB"));
        const KDirectory *root = nullptr;
        ASSERT_RC(0u, OpenArcFile("b.zav", &root)) << log_.text;
        // Offset 2 and size 3 cut "AAB" out of "AAAABBBB". The hard link names "file" and so reads
        // the same bytes.
        EXPECT_EQ(ReadAll(root, "file"), "AAB");
        EXPECT_EQ(ReadAll(root, "hard"), "AAB");
        // The chunks fill bytes 0 to 3 and 8 to 11 of a file of size 16. The ranges 4 to 7 and 12
        // to 15 belong to no chunk and read as zeros.
        EXPECT_EQ(ReadAll(root, "sparse"), std::string("AAAA\0\0\0\0BBBB\0\0\0\0", 16));
        // The link is reported with the type of what it points to, here the empty file d/deep,
        // plus the alias flag.
        EXPECT_EQ(KDirectoryPathType(root, "soft"), uint32_t(kptFile | kptAlias));
        EXPECT_EQ(KDirectoryPathType(root, "d/deep"), uint32_t(kptFile));
        KDirectoryRelease(root);
    }
}

// A chunked body claiming two chunks where it holds one.
std::string CountOfTwo(std::string body) {
    // Byte 8 is the low byte of the count in a little-endian body, the one order it is used with.
    // Two chunks would need 60 bytes where the body has 36.
    body[8] = 2;
    return body;
}

TEST_F(ArcFileTest, BuiltImagesThatAreRefused) {
    const RC corrupt = RC(rcFS, rcTocEntry, rcParsing, rcFile, rcCorrupt);
    // Each image holds this one entry, so the code can come from nothing else. With 8 data bytes,
    // a chunk from 4 of size 8 ends at 12. The overlapping pair covers 0 to 3 and 2 to 5, and a
    // chunk of 4 at position 2 ends at 6 in a file of size 4.
    struct Case {
        const char *what;
        Node node;
        RC rc;
    } cases[] = {
        {"chunk past the archive",
         {"s", ktocentrytype_chunked, ChunkedBody(false, 16, {{0, 4, 8}})},
         corrupt},
        {"chunks overlapping",
         {"s", ktocentrytype_chunked, ChunkedBody(false, 16, {{0, 0, 4}, {2, 4, 4}})},
         corrupt},
        {"chunk past the size",
         {"s", ktocentrytype_chunked, ChunkedBody(false, 4, {{2, 0, 4}})},
         corrupt},
        {"chunk count past the node",
         {"s", ktocentrytype_chunked, CountOfTwo(ChunkedBody(false, 16, {{0, 0, 4}}))},
         RC(rcFS, rcTocEntry, rcParsing, rcBuffer, rcTooShort)},
        {"link text with a NUL",
         {"l", ktocentrytype_softlink, TextBody(false, std::string("a\0b", 3))},
         corrupt},
        {"hard link to nothing",
         {"h", ktocentrytype_hardlink, TextBody(false, "none")},
         RC(rcFS, rcToc, rcAliasing, rcArcHardLink, rcNotFound)},
        {"name \"..\"",
         {"..", ktocentrytype_file, Body(false, {0, 1})},
         RC(rcFS, rcToc, rcConstructing, rcPath, rcInvalid)},
        {"a zombie type", {"z", ktocentrytype_zombiefile, Body(false, {0, 1})}, corrupt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        WriteHostFile(Path("b.zav"),
                      ArchiveOf(false, TreeImageOf(false, {PayloadOf(false, c.node)}), "AAAABBBB"));
        const KDirectory *root = nullptr;
        EXPECT_RC(c.rc, OpenArcFile("b.zav", &root)) << log_.text;
        EXPECT_EQ(root, nullptr);
    }
    // Directories nested deeper than any archive may go.
    std::string image = TreeImageOf(false, {PayloadOf(false, {"f", ktocentrytype_emptyfile, ""})});
    // Wraps the image from the inside out into 1100 directories. DeepImagesCostTheirSize opens
    // 1000 levels, so the depth limit has to lie between the two.
    for (int i = 0; i < 1100; ++i)
        image = TreeImageOf(false, {PayloadOf(false, {"d", ktocentrytype_dir, image})});
    WriteHostFile(Path("deep.zav"), ArchiveOf(false, image, ""));
    const KDirectory *root = nullptr;
    EXPECT_RC(RC(rcFS, rcTocEntry, rcInflating, rcData, rcExcessive),
              OpenArcFile("deep.zav", &root));
}

// Random bytes written over an image of every kind of entry: opened or
// refused, nothing is read outside the archive.
TEST_F(ArcFileTest, DamagedImagesStayInside) {
    for (bool swap : {false, true}) {
        std::string base = ArchiveOf(
            swap, EveryKind(swap, {"deep", ktocentrytype_file, Body(swap, {0, 2})}), "AAAABBBB");
        // Fixed seeds, one per byte order, make a failing round repeatable.
        std::mt19937 rng(swap ? 99 : 98);
        for (int round = 0; round < 500; ++round) {
            std::string a = base;
            for (int k = 0, n = 1 + static_cast<int>(rng() % 3); k < n; ++k) {
                // The 24 header bytes are left alone; damage there would mostly end the open
                // before the table of contents is looked at.
                size_t at = 24 + rng() % (a.size() - 24);
                // Half of the changes add one to the old byte, which gives lengths and offsets
                // that are just slightly off; the rest are arbitrary.
                a[at] = rng() % 2 ? static_cast<char>(rng()) : static_cast<char>(a[at] + 1);
            }
            WriteHostFile(Path("r.zav"), a);
            const KDirectory *root = nullptr;
            // Either outcome of the open is accepted. An image that opens is then walked and its
            // files read, so bad ranges are exercised as well as parsed.
            if (OpenArcFile("r.zav", &root) == 0) {
                KDirectoryVisit(root, true, ReadEnds, nullptr, ".");
                KDirectoryRelease(root);
            }
        }
    }
}

// Random images built node by node: names that try to leave their directory,
// every type and some that are none, numbers at their limits, hard links to
// anything. Opened or refused, nothing is read outside the archive and the
// names shown stay single components.
std::string RandomImage(std::mt19937 &rng, bool swap, int depth) {
    // Serves for entry names and for link texts, so links can point at "..", at nothing or at an
    // entry that exists.
    static const char *const names[] = {"a", "b", ".", "..", "a", "d", "x/y", "", "/", "deep"};
    // The large values sit where sums overflow: 0xfffffffffffffff0 plus 16 is exactly 0 in 64
    // bits.
    static const uint64_t numbers[] = {
        0, 1, 4, 8, 16, 0x7fffffffffffffffull, 0xffffffffffffffffull, 0xfffffffffffffff0ull};
    auto num = [&rng]() {
        // Three of four numbers are 0 to 7, so offset plus size is usually at most 14 and fits the
        // 16 data bytes. Without that bias few images would open.
        return rng() % 4 != 0 ? rng() % 8 : numbers[rng() % (sizeof numbers / sizeof numbers[0])];
    };
    auto name = [&rng]() {
        return rng() % 4 != 0 ? std::string(1, "abcdef"[rng() % 6])
                              : names[rng() % (sizeof names / sizeof names[0])];
    };
    std::vector<std::string> nodes;
    for (int i = 0, n = static_cast<int>(rng() % 5); i < n; ++i) {
        // Four of five types are 1 to 6; the others range from -1 to 8. Types without a case below
        // keep an empty body.
        int type =
            rng() % 5 != 0 ? 1 + static_cast<int>(rng() % 6) : static_cast<int>(rng() % 10) - 1;
        Node node{name(), static_cast<int8_t>(type), ""};
        switch (node.type) {
        case ktocentrytype_dir:
            // Ends the recursion: a directory at depth 4 keeps an empty body, which lacks even the
            // node count.
            if (depth < 4) node.body = RandomImage(rng, swap, depth + 1);
            break;
        case ktocentrytype_file:
            node.body = Body(swap, {num(), num()});
            break;
        case ktocentrytype_chunked:
            node.body = ChunkedBody(swap, num(), {{num(), num(), num()}, {num(), num(), num()}});
            // Patches one byte of the chunk count, the low byte in a little-endian body and the
            // high byte in a big-endian one, where a 1 claims over 16 million chunks.
            if (rng() % 3 == 0) node.body[8] = static_cast<char>(rng());
            break;
        case ktocentrytype_softlink:
        case ktocentrytype_hardlink:
            node.body = TextBody(swap, name());
            break;
        default:
            break;
        }
        // Cuts one body in twenty to a shorter length, possibly 0. The empty test comes first
        // because a remainder by zero is undefined.
        if (rng() % 20 == 0 && !node.body.empty()) node.body.resize(rng() % node.body.size());
        nodes.push_back(PayloadOf(swap, node));
    }
    return TreeImageOf(swap, nodes);
}

TEST_F(ArcFileTest, RandomImagesStayInside) {
    std::mt19937 rng(4321);
    size_t opened = 0, reached = 0;
    for (int round = 0; round < 800; ++round) {
        bool swap = rng() % 2 != 0;
        WriteHostFile(Path("r.zav"),
                      ArchiveOf(swap, RandomImage(rng, swap, 0), "AAAABBBBCCCCDDDD"));
        const KDirectory *root = nullptr;
        if (OpenArcFile("r.zav", &root) == 0) {
            ++opened;
            // Unlike in DamagedImagesStayInside, the visit of an opened image must succeed here.
            EXPECT_RC(0u, KDirectoryVisit(root, true, CheckNameAndRead, &reached, "."));
            KDirectoryRelease(root);
        }
    }
    // These guard against a test that passes because almost every image was refused and nothing
    // was checked.
    EXPECT_GT(opened, 100u);
    EXPECT_GT(reached, 100u);
}

// Peak resident memory of the process, in KiB.
long PeakKiB() {
    struct rusage u;
    getrusage(RUSAGE_SELF, &u);
    // Linux reports ru_maxrss in KiB. It is a high-water mark that does not fall when memory is
    // freed, so callers compare two readings.
    return u.ru_maxrss;
}

// A chain of 1,000 directories with names of 1,000 bytes: an image of 1 MB
// whose paths reach 1 MB. Inflating it must not hold a path per level.
TEST_F(ArcFileTest, DeepImagesCostTheirSize) {
    const std::string name(1000, 'n');
    std::string image =
        TreeImageOf(false, {PayloadOf(false, {"leaf", ktocentrytype_file, Body(false, {0, 4})})});
    for (int i = 0; i < 1000; ++i)
        image = TreeImageOf(false, {PayloadOf(false, {name, ktocentrytype_dir, image})});
    WriteHostFile(Path("deep.zav"), ArchiveOf(false, image, "AAAA"));
    // Gives the test's own copy back before the open. The first reading is taken after the image
    // is built, so that building it is not charged to the open.
    image.clear();
    image.shrink_to_fit();
    long before = PeakKiB();
    const KDirectory *root = nullptr;
    ASSERT_RC(0u, OpenArcFile("deep.zav", &root)) << log_.text;
    // A path held at each level would add up to 1001 bytes times 1 + 2 + ... + 1000, about 500 MB,
    // far beyond the 200 MiB allowed.
    EXPECT_LT(PeakKiB() - before, 200L * 1024);
    std::string leaf;
    for (int i = 0; i < 1000; ++i) leaf += name + "/";
    // Looks the leaf up by its full path of about 1 MB, so lookup has to manage such a path as
    // well.
    EXPECT_EQ(ReadAll(root, leaf + "leaf"), "AAAA");
    KDirectoryRelease(root);
}

}  // namespace
