/*
 * Builds object directories and column files byte by byte from a spec. TestWriteColumn lays out
 * the data blobs first, because the idx2 blocks, idx1 records and idx0 locators quote the page
 * numbers and stored sizes settled there. The header follows once both end offsets are known. The
 * images are composed in memory and reach the disk through TestWriteFile, which also makes missing
 * parent directories.
 */
#include "testing/table_writer.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "runtime/crc32.h"
#include "runtime/md5.h"
#include "testsupport/stored_bytes.h"

namespace fs = std::filesystem;

namespace {

// Goes through the same swap as the other integers, so with other_order set it reads back as
// 0x88190305 in this machine's order.
constexpr uint32_t kByteOrderWord = 0x05031988;

// Bytes of a stored image, each integer in the chosen order.
class Image {
public:
    explicit Image(bool swap) : swap_(swap) {}
    void U8(uint8_t v) { bytes_.push_back(static_cast<char>(v)); }
    void U32(uint32_t v) { bytes_ += TestU32(v, swap_); }
    void U64(uint64_t v) { bytes_ += TestU64(v, swap_); }
    void I64(int64_t v) { U64(static_cast<uint64_t>(v)); }
    void Raw(const std::string &s) { bytes_ += s; }
    // Only grows the image; a size at or below the current one changes nothing.
    void PadTo(size_t size) {
        if (bytes_.size() < size) bytes_.append(size - bytes_.size(), '\0');
    }
    size_t size() const { return bytes_.size(); }
    const std::string &bytes() const { return bytes_; }

private:
    bool swap_;
    std::string bytes_;
};

// Throws std::invalid_argument for a bad spec and for a file error alike.
void Require(bool ok, const char *what) {
    if (!ok) throw std::invalid_argument(what);
}

}  // namespace

std::string TestU32(uint32_t v, bool swap) {
    return StoredBytes(v, 4, swap);
}

std::string TestU64(uint64_t v, bool swap) {
    return StoredBytes(v, 8, swap);
}

void TestWriteFile(const std::string &path, const std::string &bytes) {
    fs::path p(path);
    if (p.has_parent_path()) fs::create_directories(p.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    Require(out.good(), "write failed");
}

std::string TestReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    Require(in.good(), "read failed");
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void TestPatchFile(const std::string &path, uint64_t offset, const std::string &bytes) {
    std::string all = TestReadFile(path);
    // The patch has to lie within the existing bytes, so the file keeps its length: in a 10-byte
    // file, 4 bytes fit at offset 6 but not at 7.
    Require(offset + bytes.size() <= all.size(), "patch beyond the file");
    all.replace(offset, bytes.size(), bytes);
    TestWriteFile(path, all);
}

void TestTruncateFile(const std::string &path, uint64_t size) {
    // A size above the current one lengthens the file with zero bytes.
    fs::resize_file(path, size);
}

// The root is made even when there are no entries, and a file entry that already exists is
// emptied.
void TestMakeTree(const std::string &root, const std::vector<std::string> &entries) {
    fs::create_directories(root);
    for (const std::string &e : entries) {
        if (!e.empty() && e.back() == '/')
            fs::create_directories(root + "/" + e);
        else
            TestWriteFile(root + "/" + e, "");
    }
}

namespace {

// kNone adds no entry; for kDir the trailing slash is what makes TestMakeTree create a directory.
void AddMarker(std::vector<std::string> *entries, const char *name, TestMarker m) {
    if (m == TestMarker::kFile)
        entries->push_back(name);
    else if (m == TestMarker::kDir)
        entries->push_back(std::string(name) + "/");
}

std::vector<std::string> CommonEntries(const TestObjectLayout &layout) {
    std::vector<std::string> entries;
    if (layout.idx) entries.push_back("idx/");
    if (layout.md) entries.push_back("md/cur");
    AddMarker(&entries, "lock", layout.lock);
    AddMarker(&entries, "sealed", layout.sealed);
    return entries;
}

}  // namespace

void TestMakeDatabase(const std::string &dir, const TestObjectLayout &layout) {
    std::vector<std::string> entries = CommonEntries(layout);
    entries.push_back("tbl/");
    entries.push_back("db/");
    TestMakeTree(dir, entries);
}

void TestMakeTable(const std::string &dir, const TestObjectLayout &layout) {
    std::vector<std::string> entries = CommonEntries(layout);
    entries.push_back("col/");
    TestMakeTree(dir, entries);
}

void TestMakeLegacyTable(const std::string &dir, bool meta) {
    TestMakeTree(dir, {"col/", meta ? "meta" : "skey"});
}

// The checks and the whole layout come before the first write, so a rejected spec leaves the
// directory untouched.
TestColumnLayout TestWriteColumn(const std::string &dir, const TestColumnSpec &spec) {
    Require(spec.version >= 1 && spec.version <= 3, "version");
    Require(spec.page_size > 0, "page size");
    const bool swap = spec.other_order;
    TestColumnLayout layout;

    // data: blobs at page boundaries, each followed by its checksum
    Image data(swap);
    for (const TestBlob &b : spec.blobs) {
        // Rounds up to a page start: with page_size 8 and 13 bytes so far, the blob begins at byte
        // 16, which is page 2.
        size_t start = (data.size() + spec.page_size - 1) / spec.page_size * spec.page_size;
        data.PadTo(start);
        data.Raw(b.payload);
        if (spec.checksum == 1) {
            data.U32(Crc32Update(0, b.payload.data(), b.payload.size()));
        } else if (spec.checksum == 2) {
            Md5State md5;
            Md5Init(&md5);
            Md5Append(&md5, b.payload.data(), b.payload.size());
            uint8_t digest[16];
            Md5Finish(&md5, digest);
            // The digest is a string of bytes, so unlike the CRC-32 it is never swapped.
            data.Raw(std::string(reinterpret_cast<const char *>(digest), 16));
        }
        layout.pages.push_back(start / spec.page_size);
        // Padding is added only when the next blob starts, so this counts payload and checksum
        // alone: 10 payload bytes with MD5 give 26.
        layout.stored_sizes.push_back(static_cast<uint32_t>(data.size() - start));
    }
    data.PadTo((data.size() + spec.page_size - 1) / spec.page_size * spec.page_size);
    layout.data_eof = data.size();

    // idx2 blocks and their idx1 records
    Image idx2(swap);
    // Kept apart from the header, because in version 1 the records follow its 40 bytes in idx1,
    // but in versions 2 and 3 they follow an 8-byte prefix.
    Image records(swap);
    for (const TestIdx2Group &g : spec.groups) {
        Require(!g.blobs.empty(), "empty group");
        const size_t n = g.blobs.size();
        const TestBlob &head = spec.blobs.at(g.blobs.front());
        const TestBlob &tail = spec.blobs.at(g.blobs.back());
        // Heads come first, then the per-blob arrays. Id encoding 1 with page encoding 2 over 3
        // blobs gives a 4-byte count, an 8-byte page, three 8-byte ids and three 4-byte sizes, 48
        // bytes in all. Heads are read from the first blob only, so the other blobs have to fit
        // the chosen encoding.
        Image block(swap);
        // id head
        if (g.id_encoding == 1) block.U32(head.count);
        if (g.id_encoding == 2) block.I64(head.first);
        // page head
        if (g.page_encoding == 1) block.U32(layout.stored_sizes[g.blobs.front()]);
        if (g.page_encoding == 2) block.U64(layout.pages[g.blobs.front()]);
        if (g.page_encoding == 3) {
            block.U64(layout.pages[g.blobs.front()]);
            block.U32(layout.stored_sizes[g.blobs.front()]);
        }
        // first row ids, pages, spans, sizes
        if (g.id_encoding <= 1)
            for (size_t i : g.blobs) block.I64(spec.blobs.at(i).first);
        if (g.page_encoding <= 1)
            for (size_t i : g.blobs) block.U64(layout.pages[i]);
        if (g.id_encoding == 0 || g.id_encoding == 2)
            for (size_t i : g.blobs) block.U32(spec.blobs.at(i).count);
        if (g.page_encoding == 0 || g.page_encoding == 2)
            for (size_t i : g.blobs) block.U32(layout.stored_sizes[i]);

        // When both sides are uniform, nothing in the block tells how many blobs it covers, so the
        // low bits hold that number instead of the byte size: 5 blobs give 5, although the block
        // has 12 bytes.
        uint32_t low = g.id_encoding == 3 && g.page_encoding == 3
                           ? static_cast<uint32_t>(n)
                           : static_cast<uint32_t>(block.size());
        // A larger value would spill into the id encoding, which starts at bit 27.
        Require(low < (1u << 27), "block too large");
        // The encodings have two bits each and must be 0 to 3. Size 48 with id encoding 1 and page
        // encoding 2 gives 0x48000030.
        uint32_t word = low | (g.id_encoding << 27) | (g.page_encoding << 29) |
                        (g.compressed ? 0x80000000u : 0);
        uint32_t count = g.record_count;
        // Gaps between blobs count as rows: a head at id 1 and a tail at id 21 with 5 rows give
        // 25.
        if (count == 0) count = static_cast<uint32_t>(tail.first + tail.count - head.first);
        layout.block_pos.push_back(idx2.size());
        layout.block_word.push_back(word);
        // The size before the block is appended is the block's start offset. A record takes 24
        // bytes: position, word, row count and first id.
        records.U64(idx2.size());
        records.U32(word);
        records.U32(count);
        records.I64(head.first);
        idx2.Raw(block.bytes());
    }
    layout.idx2_eof = idx2.size();

    Image idx0(swap);
    // Entries keep the order of the spec and are not sorted by row id.
    for (size_t i : spec.idx0) {
        const TestBlob &b = spec.blobs.at(i);
        idx0.U64(layout.pages[i]);
        idx0.U32(layout.stored_sizes[i]);
        idx0.U32(b.count);
        idx0.I64(b.first);
    }

    // the 40-byte column header
    Image header(swap);
    header.U32(kByteOrderWord);
    header.U32(spec.version);
    header.U64(layout.data_eof);
    header.U64(layout.idx2_eof);
    const uint32_t idx1_count = static_cast<uint32_t>(spec.groups.size());
    if (spec.version == 1) {
        header.U32(idx1_count);
        header.U32(spec.page_size);
        header.U8(spec.checksum);
    } else {
        // Version 2 has this field but holds 0 in it, even when the spec lists idx0 blobs; version
        // 1 has no such field.
        header.U32(spec.version == 3 ? static_cast<uint32_t>(spec.idx0.size()) : 0);
        header.U32(idx1_count);
        header.U32(spec.page_size);
        header.U8(spec.checksum);
    }
    // The fields end at byte 33 in version 1 and at byte 37 in the others; zeros fill the rest.
    header.PadTo(40);

    fs::create_directories(dir);
    if (spec.version == 1) {
        TestWriteFile(dir + "/idx1", header.bytes() + records.bytes());
    } else {
        Image idx1(swap);
        idx1.U32(kByteOrderWord);
        idx1.U32(spec.version);
        TestWriteFile(dir + "/idx1", idx1.bytes() + records.bytes());
        TestWriteFile(dir + "/idx", header.bytes());
    }
    // With no locators or no groups the file is not written at all, rather than written empty.
    if (!spec.idx0.empty()) TestWriteFile(dir + "/idx0", idx0.bytes());
    if (!spec.groups.empty()) TestWriteFile(dir + "/idx2", idx2.bytes());
    TestWriteFile(dir + "/data", data.bytes());
    return layout;
}
