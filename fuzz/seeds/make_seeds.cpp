// Writes the committed seed corpora: fuzz_make_seeds <corpus dir>. Each
// seed is a small valid input made by the writers in testing/ or by the
// system's own encoders, so the fuzzer starts past the format checks.
#include <bzlib.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "domain/legacy_codes.h"
#include "engine/blob_header.h"
#include "engine/transform_protocol.h"
#include "runtime/byte_order.h"
#include "runtime/text.h"
#include "runtime/trie.h"
#include "runtime/trie_image.h"
#include "schema/factory_descriptor.h"
#include "testing/archive_writer.h"
#include "testing/blob_writer.h"
#include "testing/index_writer.h"
#include "testing/legacy_encoder.h"
#include "testing/metadata_writer.h"
#include "testing/qual4_encoder.h"
#include "testing/table_writer.h"

// Builds small inputs group by group and hands them to Seed, which writes each to <corpus
// dir>/<target>/<name>. main sets g_root before the groups run, because Seed reads it, and makes
// the work directory in which Archives and Physical build real files to read back. Where a target
// expects a frame around its payload, Framed and the local lambdas add the leading bytes, so their
// layouts must stay in step with the targets' parsers. An encoder that reports failure to
// Transforms, Domain or Cursor leaves its seed out, while a failure in the trie, gzip or bzip2
// steps aborts.
extern "C" RC wex_zip(VFactoryDescriptor *desc);
extern "C" RC wex_izip(VFactoryDescriptor *desc);
extern "C" RC wex_rlencode(VFactoryDescriptor *desc);
extern "C" RC wex_fzip(VFactoryDescriptor *desc);

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

fs::path g_root;

// Makes the target's directory on demand and truncates an existing file, so a second run replaces
// seeds of the same name and leaves others in place.
void Seed(const char *target, const std::string &name, const std::string &bytes) {
    fs::path dir = g_root / target;
    fs::create_directories(dir);
    std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
}
void Seed(const char *target, const std::string &name, const Bytes &bytes) {
    Seed(target, name, std::string(bytes.begin(), bytes.end()));
}

// A file that cannot be opened gives an empty string, just as an empty file does, so callers that
// must tell them apart check for existence first.
std::string ReadFile(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Low byte first: 300 gives 2c 01. Only the low 16 bits are kept, so a length written with it must
// stay below 65536.
std::string U16(size_t n) {
    return std::string{char(n & 0xff), char(n >> 8 & 0xff)};
}

// ---- images ----

struct TrieValue {
    // Must stay the first member: WriteTrieData is handed the address of the node and casts it
    // back to the TrieValue around it.
    TrieNode node;
    std::string key, data;
};

// Here data is the image string. Append takes the whole buffer or throws, so the full count is
// always reported as written.
RC AppendTo(void *data, const void *buffer, size_t bytes, size_t *num_writ) {
    static_cast<std::string *>(data)->append(static_cast<const char *>(buffer), bytes);
    *num_writ = bytes;
    return 0;
}

// With a null write this only reports the size of the value; otherwise it passes the bytes on. The
// size is set before the null test so that the first kind of call gets it too.
RC WriteTrieData(void *, const TrieNode *value, size_t *num_writ, TreeImageWriteFn write,
                 void *write_data) {
    const auto *v = reinterpret_cast<const TrieValue *>(value);
    *num_writ = v->data.size();
    if (write == nullptr) return 0;
    return write(write_data, v->data.data(), v->data.size(), num_writ);
}

std::string TrieImageOf(const std::vector<std::string> &keys, bool no_suffix) {
    Trie trie{};
    if (TrieInit(&trie, "a-zA-Z0-9_", 16, true) != 0) std::abort();
    // The trie holds pointers to the nodes inside these elements. A deque leaves existing elements
    // where they are on push_back; a vector would move them and break the links.
    std::deque<TrieValue> values;
    for (const std::string &k : keys) {
        values.push_back(TrieValue{{}, k, "v" + k});
        TrieValue &v = values.back();
        // The key is taken from the element already in the deque. A short std::string can keep its
        // characters inside the object itself, so a pointer taken before the move into the deque
        // could dangle.
        StringInit(&v.node.key, v.key.data(), uint32_t(v.key.size()), uint32_t(v.key.size()));
        if (TrieInsert(&trie, &v.node) != 0) std::abort();
    }
    std::string image;
    size_t size = 0;
    if (TrieImagePersist(&trie, &size, no_suffix, AppendTo, &image, WriteTrieData, nullptr) != 0)
        std::abort();
    // No callback for the nodes is given, as they belong to values, which frees them on return.
    TrieWhack(&trie, nullptr, nullptr);
    return image;
}

void Images() {
    Seed("tree_image", "empty", zav_testing::TreeImageBytes({}));
    Seed("tree_image", "three", zav_testing::TreeImageBytes({"a", "bb", "ccc"}));
    std::vector<std::string> wide;
    // Forty strings of ten bytes make 400 bytes, more than a one-byte offset can reach. The
    // letters wrap after z, so the first 14 strings occur twice.
    for (int i = 0; i < 40; ++i) wide.push_back(std::string(10, char('a' + i % 26)));
    Seed("tree_image", "wide_offsets", zav_testing::TreeImageBytes(wide));
    Seed("trie_image", "few", TrieImageOf({"apple", "apricot", "b", "banana"}, false));
    Seed("trie_image", "no_suffix", TrieImageOf({"x", "xy", "xyz", "q1"}, true));
    std::vector<std::string> many;
    // Distinct keys of uneven length, from k0 and k7919 up to k2367781.
    for (int i = 0; i < 300; ++i) many.push_back("k" + std::to_string(i * 7919));
    Seed("trie_image", "many", TrieImageOf(many, false));
}

// ---- archives ----

std::string TarHeader(const std::string &name, size_t size, char type) {
    // One 512-byte ustar header, zero where nothing is written. Numbers are octal text ended by a
    // null: a size of 700 becomes 00000001274. The name must fit the 100 bytes before the mode
    // field.
    std::string h(512, '\0');
    std::memcpy(&h[0], name.data(), name.size());
    std::snprintf(&h[100], 8, "%07o", 0644);
    std::snprintf(&h[108], 8, "%07o", 0);
    std::snprintf(&h[116], 8, "%07o", 0);
    std::snprintf(&h[124], 12, "%011zo", size);
    std::snprintf(&h[136], 12, "%011o", 1700000000);
    h[156] = type;
    // The literal is split because "\000" in one piece would be read as a single octal escape. The
    // eight bytes are the magic with its null, then the version "00".
    std::memcpy(&h[257],
                "ustar\0"
                "00",
                8);
    // The checksum counts its own eight bytes as spaces, so they are blanked after the other
    // fields are filled in and before the sum is taken. The field then holds six octal digits, the
    // null from snprintf and a space.
    std::memset(&h[148], ' ', 8);
    unsigned sum = 0;
    // The cast keeps bytes above 127 from being subtracted where char is signed.
    for (char c : h) sum += uint8_t(c);
    std::snprintf(&h[148], 8, "%06o", sum);
    h[155] = ' ';
    return h;
}

std::string TarMember(const std::string &name, const std::string &data, char type = '0') {
    std::string m = TarHeader(name, data.size(), type) + data;
    // Fills up to the next 512-byte block: 6 bytes of data get 506 zeros. The outer modulo turns
    // 512 into 0, so empty data or a full block gets no extra block.
    m.append((512 - data.size() % 512) % 512, '\0');
    return m;
}

void Archives(const fs::path &work) {
    // A tar archive ends with two blocks of zeros.
    std::string end(1024, '\0');
    Seed("tar", "one_file", TarMember("a.txt", "hello\n") + end);
    // Type 5 is a directory and type 2 a symbolic link, whose link name stays empty here. The
    // 700-byte member needs two data blocks.
    Seed("tar", "dir_and_files",
         TarMember("d/", "", '5') + TarMember("d/x", std::string(700, 'x')) +
             TarMember("d/y", "y") + TarMember("l", "", '2') + end);

    fs::path src = work / "tree";
    fs::create_directories(src / "sub");
    // The stream is a temporary, closed at the end of the statement, so the file is complete on
    // disk before the archive writer reads the tree.
    std::ofstream(src / "a.txt") << "alpha";
    std::ofstream(src / "sub" / "b.bin") << std::string(300, 'b');
    fs::path out = work / "tree.arc";
    std::string error;
    if (!TestWriteSingleFileArchive(src.string(), out.string(), 4, &error)) {
        std::fprintf(stderr, "single-file archive: %s\n", error.c_str());
        std::exit(1);
    }
    Seed("arc_file", "tree", ReadFile(out));
}

// ---- text ----

void Texts() {
    // The backslashes are doubled for C++, so the stored text holds the escape sequences
    // themselves and the configuration parser has to resolve them.
    Seed("kfg", "assignments",
         "/a/b = \"value\"\n/a/c=\"x$(a/b)y\"\n# comment\n/path/with/escapes = \"\\t\\x41\\\"\"\n");
    Seed("kfg", "references", "/root = \"$(HOME)/r\"\n/r/s = \"$(/root)/s\"\n/empty = \"\"\n");
    Seed("schema_text", "types",
         "version 1;\ntypedef U32 my_id;\ntypeset nums { U8, U16, U32 };\n"
         "fmtdef my_fmt;\nconst U32 K = 4;\n");
    Seed("schema_text", "table",
         "version 1;\nfunction U8 f#1 (U8 a) = wex:zip;\n"
         "table t #1.0 { column U8 A; column U32 B = < U32 > echo < 1 > (); };\n"
         "database d #1 { table t #1 T; };\n");
#ifdef ZAV_SOURCE_DIR
    // The domain's own schema text, the largest real one.
    fs::path domain = fs::path(ZAV_SOURCE_DIR) / "domain" / "zav_schema.txt";
    if (fs::exists(domain)) Seed("schema_text", "domain", ReadFile(domain));
#endif
}

// ---- physical database files ----

void Physical(const fs::path &work) {
    using zav_testing::MetaNode;
    // The value under .seq/spot is 5 as a 64-bit little-endian integer, with its length given
    // because it contains nulls. The name "spot" matches the sequence that metadata_fuzz.cpp asks
    // for.
    std::vector<MetaNode> roots = {
        {".seq", "", {}, {{"spot", std::string("\x05\0\0\0\0\0\0\0", 8), {}, {}}}},
        {"s", "text value", {{"v", "077"}, {"f", "1.5"}}, {}},
        {"w", std::string(300, 'w'), {}, {{"deep", "1", {}, {{"deeper", "22", {}, {}}}}}},
    };
    Seed("metadata", "v1", zav_testing::MetadataFile(1, roots));
    Seed("metadata", "v2", zav_testing::MetadataFile(2, roots));

    // Read as first row and row count, the keys are sorted and do not overlap: "b" covers rows 4
    // to 8 and "banana" 12 to 14, which leaves 9 to 11 without a key.
    std::vector<zav_testing::IndexKey> keys = {
        {"apple", 1, 2}, {"apricot", 3, 1}, {"b", 4, 5}, {"banana", 12, 3}, {"cherry", 20, 1}};
    for (unsigned version : {1u, 2u, 3u}) {
        for (auto form : {zav_testing::IndexForm::kNone, zav_testing::IndexForm::kDense,
                          zav_testing::IndexForm::kSparse}) {
            // Leaves eight seeds: three forms for versions 2 and 3, two for version 1.
            if (version == 1 && form == zav_testing::IndexForm::kSparse) continue;
            zav_testing::TextIndexSpec spec;
            spec.version = version;
            spec.first = 1;
            spec.last = 24;
            spec.form = form;
            spec.keys = keys;
            // Five bits reach 31, enough for the last row id, 24, and three bits reach 7, enough
            // for the longest count, 5. Larger rows or counts in keys need wider fields here.
            if (version > 1) {
                spec.id_bits = 5;
                spec.span_bits = 3;
            }
            Seed("kindex", "text_v" + std::to_string(version) + "_" + std::to_string(int(form)),
                 zav_testing::TextIndexBytes(spec).bytes);
        }
    }
    // Read as key and size, the second entry ends at 15 and leaves a gap before 20, and the third
    // ends at exactly UINT64_MAX, the farthest it can go without wrapping.
    Seed("kindex", "u64",
         zav_testing::U64IndexBytes({{0, 10, 1, 5}, {10, 5, 6, 2}, {20, UINT64_MAX - 20, 8, 1}}));

    // Columns: the files the column index reads, framed as the target wants.
    struct Case {
        // Names both the column's directory under work and its seed.
        const char *name;
        TestColumnSpec spec;
    };
    // Read as first row, row count and data: rows 1 to 4, 5 to 6 and 7 to 16, without a gap. The
    // groups and idx0 lists below refer to these blobs by position.
    std::vector<TestBlob> blobs = {{1, 4, "aaaa"}, {5, 2, "bb"}, {7, 10, "cccccccccc"}};
    std::vector<Case> cases;
    {
        TestColumnSpec s;
        s.version = 1;
        s.blobs = blobs;
        s.groups = {{{0, 1, 2}, 0, 0, 0, false}};
        cases.push_back({"v1_explicit", s});
    }
    {
        TestColumnSpec s;
        s.version = 2;
        s.blobs = blobs;
        s.groups = {{{0, 1}, 2, 2, 0, false}, {{2}, 3, 3, 0, false}};
        cases.push_back({"v2_contiguous", s});
    }
    {
        TestColumnSpec s;
        s.version = 3;
        s.page_size = 4;
        s.checksum = 1;
        s.blobs = blobs;
        // Blob 2 is listed in idx0 and blobs 0 and 1 in the group, so a lookup has two places to
        // search and no blob is in both.
        s.idx0 = {2};
        s.groups = {{{0, 1}, 1, 1, 0, false}};
        cases.push_back({"v3_idx0_crc", s});
    }
    {
        TestColumnSpec s;
        s.version = 3;
        s.other_order = true;
        s.blobs = blobs;
        s.idx0 = {0, 1, 2};
        cases.push_back({"v3_swapped_idx0", s});
    }
    // The position of a name is its bit in the leading byte: idx1 is 1, idx is 2, idx0 is 4 and
    // idx2 is 8.
    const char *names[4] = {"idx1", "idx", "idx0", "idx2"};
    for (const Case &c : cases) {
        fs::path dir = work / c.name;
        TestWriteColumn(dir.string(), c.spec);
        std::string framed(1, '\0'), rest;
        for (int i = 0; i < 4; ++i) {
            if (!fs::exists(dir / names[i])) continue;
            framed[0] = char(framed[0] | 1 << i);
            std::string bytes = ReadFile(dir / names[i]);
            // The first three files carry a 16-bit length in front; idx2 comes last and needs
            // none, as it runs to the end of the input. A column with only idx1 and idx2 starts
            // with the byte 9.
            rest += i == 3 ? bytes : U16(bytes.size()) + bytes;
        }
        // idx2 takes the rest: a missing one still leaves the others framed.
        Seed("column_idx", c.name, framed + rest);
    }
}

// ---- engine stored forms ----

void Engine() {
    using zav_testing::BlobFrame;
    using zav_testing::BlobRecord;
    using zav_testing::BlobSpec;
    // Each record is the elements of a row and the number of rows that share them: 1 + 3 + 1 + 2
    // makes 7 rows, the count given to the page map seed and to both v2 envelopes. Changing a
    // repeat count means changing those too.
    std::vector<BlobRecord> records = {{{1, 2, 3}, 1}, {{4, 5, 6}, 3}, {{7}, 1}, {{8, 9}, 2}};
    std::vector<BlobFrame> frames = {{0, 1, 2, 100, {3, 4}, {-1, 7}}, {0, 0, 0, 9, {}, {63}}};
    Seed("blob_header", "two_frames", zav_testing::BlobHeaderChainBytes(frames));
    Seed("blob_header", "one_frame", zav_testing::BlobHeaderChainBytes({frames[1]}));
    Bytes pm = zav_testing::BlobPageMapBytes(records);
    Bytes rows = {7, 0};  // the rows the records stand for
    Bytes framed = rows;
    framed.insert(framed.end(), pm.begin(), pm.end());
    Seed("page_map", "records", framed);
    Bytes one = {4, 0};
    Bytes pm1 = zav_testing::BlobPageMapBytes({{{1, 2}, 4}});
    one.insert(one.end(), pm1.begin(), pm1.end());
    Seed("page_map", "one_record", one);

    // Element bits and row count are stored less one, the count low byte first: 8 bits and 7 rows
    // give 07 06 00. Both must therefore be at least 1.
    auto envelope = [&](const char *name, uint32_t bits, uint32_t nrows, BlobSpec spec) {
        Bytes b = {uint8_t(bits - 1), uint8_t((nrows - 1) & 0xff), uint8_t((nrows - 1) >> 8)};
        Bytes e = zav_testing::BlobEnvelopeBytes(spec);
        b.insert(b.end(), e.begin(), e.end());
        Seed("blob", name, b);
    };
    envelope("v1_fixed", 8, 3, BlobSpec{8, {{{1, 2}, 3}}, {}, false, 1, {}, {}});
    envelope("v2_rows", 8, 7, BlobSpec{8, records, frames, false, 2, {}, {}});
    // Five-bit elements make rows start inside a byte; the largest value in records, 9, still
    // fits.
    envelope("v2_bits", 5, 7, BlobSpec{5, records, {}, true, 2, {}, {}});
}

// ---- compressed files ----

void Compressed() {
    std::string text;
    for (int i = 0; i < 200; ++i) text += "ACGT read " + std::to_string(i) + "\n";
    for (int level : {1, 9}) {
        z_stream zs{};
        // Window bits of 31 are 15 plus 16, which tells zlib to write a gzip header and trailer in
        // place of its own.
        if (deflateInit2(&zs, level, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) != Z_OK) std::abort();
        // The 64 spare bytes cover the gzip wrapper, which is larger than the zlib one that
        // compressBound allows for. The whole stream must fit, as a single deflate call has to
        // finish it.
        std::string out(compressBound(uLong(text.size())) + 64, '\0');
        zs.next_in = reinterpret_cast<Bytef *>(text.data());
        zs.avail_in = uInt(text.size());
        zs.next_out = reinterpret_cast<Bytef *>(out.data());
        zs.avail_out = uInt(out.size());
        if (deflate(&zs, Z_FINISH) != Z_STREAM_END) std::abort();
        out.resize(zs.total_out);
        deflateEnd(&zs);
        Seed("gzip_file", "level" + std::to_string(level), out);
        // A gzip file may hold several members in a row, so a reader has to go on after the first
        // trailer.
        if (level == 9) Seed("gzip_file", "two_members", out + out);
    }
    // bzip2 asks for room of one percent plus 600 bytes beyond the input. The text is 2690 bytes,
    // so 627 would do and 1024 leaves a margin.
    std::string out(text.size() + 1024, '\0');
    unsigned n = unsigned(out.size());
    // On entry n is the room in out, on return the compressed size.
    if (BZ2_bzBuffToBuffCompress(out.data(), &n, text.data(), unsigned(text.size()), 1, 0, 0) !=
        BZ_OK)
        std::abort();
    out.resize(n);
    Seed("bzip2_file", "text", out);
    Seed("bzip2_file", "two_streams", out + out);
}

// ---- transforms: the system's own encoders make the stored blobs ----

struct Encoded {
    uint8_t version = 0;
    std::vector<uint8_t> ops;
    std::vector<int64_t> args;
    Bytes payload;
    // Size of the data before encoding in bytes, with a partial last byte counted as a whole one.
    uint64_t source_size = 0;
};

// Runs one encoder directly: the factory fills in the function descriptor, the blob function
// writes the payload and notes its version, ops and arguments in a header, and a reader over the
// same chain takes them back out. Returns false when the factory or the encoder fails, and callers
// then write no seed. The result type, parameters and constants must suit the encoder named by
// describe.
bool Encode(VFactoryDescriptorFn describe, const VTypeDescriptor &result, const VFunctionParams &dp,
            const VFactoryParams &cp, const void *src, uint32_t bits, uint64_t count, Encoded *e) {
    VFactoryDescriptor desc{};
    describe(&desc);
    VFactoryInfo finfo{};
    finfo.desc = result;
    VFunctionDescriptor fd{};
    if (desc.factory(desc.self, &finfo, &fd, &cp, &dp) != 0) return false;
    VBlobHeaders *chain = nullptr;
    VBlobHeadersMake(&chain);
    VBlobHeader *writer = VBlobHeaderMakeWriter(chain);
    e->source_size = (uint64_t(bits) * count + 7) / 8;
    VBlobHeaderSetSourceSize(writer, int64_t(e->source_size));
    // Encoded data can be larger than its source, above all when the source is short: 57 bytes of
    // source get 178 bytes of room.
    Bytes room(e->source_size * 2 + 64);
    VFunctionInfo info{};
    info.desc = result;
    VBlobFuncSrc s{bits, count, src, vboNative};
    // The element count goes in as the room available and is read back after the call as the
    // amount written.
    VBlobFuncDst d{8, room.size(), room.data(), nullptr, vboNative};
    RC rc = fd.function.blob(fd.self, &info, &d, &s, writer);
    VBlobHeaderRelease(writer);
    if (fd.whack != nullptr) fd.whack(fd.self);
    if (rc == 0) {
        // Computed from the width and count the encoder left in d, rounded up to whole bytes: 13
        // elements of one bit take 2 bytes.
        room.resize((d.elem_bits * d.elem_count + 7) / 8);
        e->payload = room;
        VBlobHeader *reader = VBlobHeaderMakeReader(chain);
        e->version = VBlobHeaderVersion(reader);
        uint8_t op;
        while (VBlobHeaderNextOp(reader, &op) == 0) e->ops.push_back(op);
        int64_t arg;
        while (VBlobHeaderNextArg(reader, &arg) == 0) e->args.push_back(arg);
        VBlobHeaderRelease(reader);
    }
    VBlobHeadersRelease(chain);
    return rc == 0;
}

// The stored-frame layout the transform targets read.
std::string Framed(uint8_t choice, const Encoded &e) {
    // The source size is stored low byte first in 20 bits, so 576 becomes 40 02 00 and a size of 1
    // MiB or more would lose its top bits. The op and argument counts have one byte each, which
    // limits both to 255. The payload has no length, as it runs to the end of the input.
    std::string s;
    s += char(choice);
    s += char(e.version);
    s += char(e.source_size & 0xff);
    s += char(e.source_size >> 8 & 0xff);
    s += char(e.source_size >> 16 & 0x0f);
    s += char(e.ops.size());
    for (uint8_t op : e.ops) s += char(op);
    s += char(e.args.size());
    for (int64_t a : e.args) {
        char b[8];
        StoreLE64(b, uint64_t(a));
        s.append(b, 8);
    }
    s.append(e.payload.begin(), e.payload.end());
    return s;
}

void Transforms() {
    const VFactoryParams no_consts{};
    const VFunctionParams no_args{};
    const VTypeDescriptor u8{8, 1, vtdUint};
    std::string text;
    for (int i = 0; i < 64; ++i) text += "ACGTTGCA" + std::to_string(i % 7);
    Encoded e;
    if (Encode(wex_zip, u8, no_args, no_consts, text.data(), 8, text.size(), &e))
        Seed("unzip", "text", Framed(0, e));

    // Integers of each width and sign, a few shapes.
    const uint32_t widths[4] = {8, 16, 32, 64};
    for (int w = 0; w < 4; ++w) {
        for (int sign = 0; sign < 2; ++sign) {
            uint32_t bits = widths[w];
            std::vector<uint8_t> raw(bits / 8 * 50);
            // Modulo 13 keeps the bytes of the unsigned shapes at 12 or less, while modulo 251
            // takes those of the signed ones past 127, so that sign bits are set.
            for (size_t i = 0; i < raw.size(); ++i) raw[i] = uint8_t((i * 37) % (sign ? 251 : 13));
            VFunctionParam p{};
            p.desc = VTypeDescriptor{bits, 1, sign ? uint32_t(vtdInt) : uint32_t(vtdUint)};
            // The integer type goes in as a function parameter, since the result type passed to
            // Encode describes the packed bytes.
            VFunctionParams dp{1, 0, &p};
            Encoded ie;
            // The choice byte is built the way iunzip_fuzz.cpp takes it apart: w = 2 with sign = 1
            // gives 6, a signed 32-bit result.
            if (Encode(wex_izip, u8, dp, no_consts, raw.data(), bits, 50, &ie))
                Seed("iunzip", "i" + std::to_string(bits) + (sign ? "s" : "u"),
                     Framed(uint8_t(w | sign << 2), ie));
        }
    }

    // 57 bytes: runs of 40 and 9 equal letters with single letters between and after them, so the
    // encoder meets both repeats and plain stretches.
    std::string runs = std::string(40, 'A') + "BCD" + std::string(9, 'E') + "FGHIJ";
    Encoded re;
    if (Encode(wex_rlencode, u8, no_args, no_consts, runs.data(), 8, runs.size(), &re))
        Seed("rldecode", "runs", Framed(0, re));

    std::vector<float> values;
    for (int i = 0; i < 40; ++i) values.push_back(float(i) * 0.37f - 3.0f);
    uint32_t mantissa = 12;
    // cp points at arg and arg at mantissa, so all three have to live until Encode returns.
    VFactoryParam arg{VTypeDescriptor{32, 1, vtdUint}, 1, &mantissa};
    VFactoryParams cp{1, 0, &arg};
    Encoded fe;
    const VTypeDescriptor f32{32, 1, vtdFloat};
    if (Encode(wex_fzip, f32, no_args, cp, values.data(), 32, values.size(), &fe))
        Seed("funzip", "floats", Framed(0, fe));

    // Version 0 frames go to the legacy integer decoder: a direct blob (mode
    // 2, base 1000, offsets 0, 5, 255) and a modelled line (mode 0, n 4),
    // both from the decoder's test fixtures.
    auto legacy = [](uint8_t choice, uint32_t source_size, const std::string &hex) {
        // The same seven leading bytes as Framed with no ops and no arguments. Only one byte of
        // the source size is filled in, so it must stay below 256: three 16-bit results take 6
        // bytes, four 64-bit results take 32.
        std::string s = {char(choice), 0, char(source_size), 0, 0, 0, 0};
        for (size_t i = 0; i + 1 < hex.size(); i += 2)
            s += char(std::stoi(hex.substr(i, 2), nullptr, 16));
        return s;
    };
    Seed("iunzip", "legacy_direct",
         legacy(1, 6,
                "0203000000E80300000000000000"
                "05FF"));
    Seed("iunzip", "legacy_line",
         legacy(3, 32,
                "00"
                "04000000"
                "13111103"
                "01000000"
                "00000000"
                "00000000"
                "04000000"
                "01000000"
                "01000000"
                "01000000"
                "01000000"
                "00000000"
                "0000000000000000"
                "0400000000000000"
                "0100000000000000"
                "0200000000000000"
                "FDFFFFFFFFFFFFFF"
                "0000000000000000"));

    // Packed fields: result width choice, field width, the fields.
    Seed("unpack", "two_bit", std::string("\x00\x01\x1b\xe4\x1b\xe4", 6));
    // The second byte is the field width less one, so 09 stands for ten bits. The eight bytes
    // after it hold six whole fields and four bits over.
    Seed("unpack", "ten_bit_orva", std::string("\x81\x09\x12\x34\x56\x78\x9a\xbc\xde\xf0", 10));
}

// ---- domain stored payloads ----

void Domain() {
    // The legacy decoders: byte 0 picks the decoder (see legacy_decode_fuzz.cpp).
    auto legacy = [](const char *name, uint8_t decoder, const LegacyBytes &record) {
        Bytes b = {decoder};
        b.insert(b.end(), record.begin(), record.end());
        Seed("legacy_decode", name, b);
    };
    std::vector<uint8_t> bases;
    // Runs 0, 3, 2, 1 over and over. 37 is not a multiple of four, so at two bits a base the data
    // ends inside a byte.
    for (int i = 0; i < 37; ++i) bases.push_back(uint8_t(i * 7 % 4));
    std::vector<uint8_t> q454 = {0, 1, 5, 10, 20, 30, 40, 40, 39, 12, 3, 60, 2};
    std::vector<uint16_t> sig = {0, 5, 100, 250, 1000, 65535, 7, 7, 7, 300};
    std::vector<uint16_t> pos = {1, 3, 8, 20, 21, 200, 455, 456};
    std::vector<int8_t> iq = {-5, 10, -5, -5, 40, -40, -40, -40, 12, -12, -40, -40, 3, 4, 5, 6};
    std::vector<uint16_t> plain = {10, 20, 30, 40, 500, 600, 700, 800};
    std::vector<int16_t> scaled = {-3, 0, 3, 100, -100, 7, 8, 9};
    std::vector<int16_t> coded = {0, 1, -1, 2, 5, -5, 10, 3, 0, 0, 0, 0, 1, 1, 1, 1};
    legacy("bases_454", 0, LegacyEncodeBases(1, bases));
    legacy("bases_illumina", 1, LegacyEncodeBases(2, bases));
    {
        // The record 3 bits into the blob's first byte (a window cut mid-byte).
        const LegacyBytes rec = LegacyEncode454Quality(q454);
        // One byte longer than the record, for the bits pushed out of its last byte. The upper
        // five bits of a byte land at the bottom of one output byte and the lower three at the top
        // of the next: ff becomes 1f e0.
        LegacyBytes shifted(rec.size() + 1, 0);
        for (size_t i = 0; i < rec.size(); ++i) {
            shifted[i] = uint8_t(shifted[i] | rec[i] >> 3);
            shifted[i + 1] = uint8_t(rec[i] << 5);
        }
        // Gives b2: the top bit asks for a bit window, the next three hold the shift of 3, which
        // must match the loop above, and the low nibble picks decoder 2.
        legacy("quality_454_window", 0x80 | 3 << 4 | 2, shifted);
    }
    legacy("quality_454", 2, LegacyEncode454Quality(q454));
    legacy("quality_454_zlib", 2, LegacyWrapZlib(LegacyEncode454Quality(q454), false));
    legacy("quality_454_damaged", 2, LegacyWrapZlib(LegacyEncode454Quality(q454), false, true));
    legacy("quality_illumina_plain", 3, LegacyEncodeIlluminaQuality(0, -5, -40, iq));
    legacy("quality_illumina_groups", 3, LegacyEncodeIlluminaQuality(1, -5, -40, iq));
    legacy("signal_454", 4, LegacyEncode454Signal(sig));
    legacy("signal_illumina_plain", 5, LegacyEncodeIlluminaPlain(0, 3, plain));
    legacy("signal_illumina_coded", 5,
           LegacyEncodeIlluminaCoded(lctIlluminaSignal, 2, 1.5f, -0.5f, coded));
    legacy("signal_illumina_zlib", 5, LegacyWrapZlib(LegacyEncodeIlluminaPlain(0, 3, plain), true));
    legacy("intensity_scaled", 6, LegacyEncodeIlluminaScaled(2, 0.25f, scaled));
    legacy("intensity_coded", 6,
           LegacyEncodeIlluminaCoded(lctIlluminaIntensity, 3, 0.5f, 2.0f, coded));
    legacy("noise_plain", 7, LegacyEncodeIlluminaPlain(5, 1, plain));
    legacy("noise_coded", 7, LegacyEncodeIlluminaCoded(lctIlluminaNoise, 1, 1.0f, 1.0f, coded));
    legacy("clip", 8, LegacyEncodeClip({0, 12, 65535, 4}));
    legacy("position_454", 9, LegacyEncode454Position(pos));

    // Four-quality code: the blob form in its frame (choice even), the
    // legacy form (odd): count, then the code.
    std::vector<uint8_t> groups = {0xfb, 0xfb, 0xfb, 0xfb, 40, 0xd8, 0xd8, 0xd8,
                                   10,   0xf6, 0xd8, 0xd8, 1,  2,    3,    4};
    auto qual4 = [](uint8_t choice, uint8_t version, uint32_t source_size,
                    const std::vector<uint8_t> &ops, const std::vector<uint8_t> &payload) {
        // The layout of Framed for a code that did not come from Encode: the ops are given by hand
        // and the argument count is zero.
        std::string s = {char(choice),
                         char(version),
                         char(source_size & 0xff),
                         char(source_size >> 8 & 0xff),
                         char(source_size >> 16 & 0x0f),
                         char(ops.size())};
        for (uint8_t op : ops) s += char(op);
        s += char(0);
        s.append(payload.begin(), payload.end());
        return s;
    };
    std::vector<uint8_t> code;
    if (zav_testing::Qual4EncodeGroups(groups.data(), groups.size() / 4, -40, 40, &code)) {
        // The two ops are the bounds given to the encoder plus 40: -40 and 40 become 0 and 80, and
        // below, -30 and 35 become 10 and 75. Bounds and ops have to change together.
        Seed("qual4", "blob", qual4(0, 1, uint32_t(groups.size()), {0, 80}, code));
        std::vector<uint8_t> stored(4);
        StoreLE32(stored.data(), uint32_t(groups.size()));
        stored.insert(stored.end(), code.begin(), code.end());
        // Version, source size and ops stay zero or empty, as the legacy form carries its own
        // count, 16, in the first four bytes of the payload.
        Seed("qual4", "legacy", qual4(1, 0, 0, {}, stored));
    }
    code.clear();
    // A choice of 2 is even like 0, so this seed also takes the blob function.
    if (zav_testing::Qual4EncodeGroups(groups.data(), groups.size() / 4, -30, 35, &code))
        Seed("qual4", "blob_params", qual4(2, 1, uint32_t(groups.size()), {10, 75}, code));

    // Floating-point extension: byte 0 the width constant - 1, then the blob
    // (mantissas, exponents, count, trailer).
    auto fp = [](uint8_t max_bits, uint32_t bits, bool is_signed, bool wide_count,
                 bool raw_exponents, const std::vector<uint32_t> &m, const std::vector<int8_t> &e) {
        Bytes b = {uint8_t(max_bits - 1)};
        Bytes packed((bits * m.size() + 7) / 8, 0);
        for (size_t i = 0; i < m.size(); ++i)
            for (uint32_t k = 0; k < bits; ++k)
                if (m[i] >> (bits - 1 - k) & 1) {
                    // Counts bits from the top of the first byte, so fields follow one another
                    // with their highest bit first: the value 1 in the second 12-bit field sets
                    // bit 23, the lowest bit of the third byte.
                    uint64_t at = i * bits + k;
                    packed[at / 8] = uint8_t(packed[at / 8] | 0x80 >> (at % 8));
                }
        b.insert(b.end(), packed.begin(), packed.end());
        if (raw_exponents) {
            b.insert(b.end(), e.begin(), e.end());
        } else {
            uLongf n = compressBound(e.size());
            Bytes z(n);
            // Replaces the room in n with the compressed length, and only that many bytes are
            // appended.
            compress(z.data(), &n, reinterpret_cast<const Bytef *>(e.data()), e.size());
            b.insert(b.end(), z.begin(), z.begin() + long(n));
        }
        uint8_t c[8];
        StoreLE64(c, m.size());
        // All eight bytes are filled in, but with the low byte first the leading four already hold
        // the whole count in the narrow form.
        b.insert(b.end(), c, c + (wide_count ? 8 : 4));
        // The trailer comes last, and nothing before it states the field width, the sign, the
        // width of the count or the form of the exponents.
        Bytes t = {uint8_t(bits), uint8_t(is_signed), uint8_t(wide_count), uint8_t(raw_exponents)};
        b.insert(b.end(), t.begin(), t.end());
        return b;
    };
    // The seeds pack these in 12 bits, whose largest value is 4095; a larger one would lose its
    // top bits. There is one exponent in e for each mantissa.
    std::vector<uint32_t> m = {0, 1, 100, 4095, 2048, 7, 900, 3000};
    std::vector<int8_t> e = {0, 1, -3, 12, 5, 0, -20, 30};
    Seed("fp_extend", "raw", fp(12, 12, false, false, true, m, e));
    Seed("fp_extend", "signed_zlib", fp(16, 12, true, false, false, m, e));
    Seed("fp_extend", "wide_count", fp(23, 12, false, true, true, m, e));
}

// ---- tables read through a cursor ----

void Cursor() {
    using zav_testing::BlobRecord;
    using zav_testing::BlobSpec;
    // A string with its 16-bit length in front; an empty one is just two zero bytes.
    auto part = [](const std::string &bytes) { return U16(bytes.size()) + bytes; };
    auto envelope = [](uint32_t bits, const std::vector<BlobRecord> &records) {
        BlobSpec spec;
        spec.elem_bits = bits;
        // Byte order means nothing for one-byte elements, so only the wider columns are marked
        // big-endian.
        spec.big_endian = bits > 8;
        spec.records = records;
        Bytes b = zav_testing::BlobEnvelopeBytes(spec);
        return std::string(b.begin(), b.end());
    };
    struct Column {
        // An empty type is written as a part of length zero, as the u32_no_column_md and zip seeds
        // do.
        std::string name, type, blob;
        uint8_t rows;
    };
    auto table = [&](const char *name, const std::string &text, const std::vector<Column> &cols) {
        std::string s = part(text) + part("t");
        // The row count is stored less one as the first byte of the blob part, so 3 rows give 02.
        // It has to equal the sum of the repeat counts in the column's envelope.
        for (const Column &c : cols)
            s += part(c.name) + part(c.type) + part(std::string(1, char(c.rows - 1)) + c.blob);
        Seed("cursor", name, s);
    };
    table("u8", "version 1; table t#1 { column U8 c = .c; physical U8 .c = c; }",
          {{"c", "U8", envelope(8, {{{7, 8}, 1}, {{9}, 2}}), 3}});
    // Both columns cover the same 3 rows, a with repeats of 2 and 1, b with three single rows of
    // which the second has no elements.
    table("u16_two",
          "version 1; table t#1 { column U16 a = .a; column U8 b = .b;"
          " physical U16 .a = a; physical U8 .b = b; }",
          {{"a", "U16", envelope(16, {{{1, 2, 3}, 2}, {{0xffff}, 1}}), 3},
           {"b", "U8", envelope(8, {{{65, 66}, 1}, {{}, 1}, {{67}, 1}}), 3}});
    table("u32_no_column_md", "version 1; table t#1 { column U32 c = .c; physical U32 .c = c; }",
          {{"c", "", envelope(32, {{{100000, 5}, 4}}), 4}});

    // A zip-encoded column: the envelope holds the deflated rows and the
    // frame the decoder reads.
    std::vector<BlobRecord> rows = {{{65, 67, 71, 84}, 1}, {{65, 65, 65, 65}, 2}, {{84, 84}, 1}};
    std::string raw;
    // Each record's elements go in once, whatever its repeat count: 4 + 4 + 2 makes 10 bytes for
    // the 4 rows.
    for (const BlobRecord &r : rows)
        for (uint64_t v : r.elements) raw += char(v);
    Encoded e;
    const VFactoryParams no_consts{};
    const VFunctionParams no_args{};
    if (Encode(wex_zip, VTypeDescriptor{8, 1, vtdUint}, no_args, no_consts, raw.data(), 8,
               raw.size(), &e)) {
        BlobSpec spec;
        spec.records = rows;
        // The frame passes on what the encoder noted, with the source size of 10, since the
        // decoder cannot work from the payload alone. The records still describe the rows after
        // decoding.
        spec.frames = {{0, e.version, 0, int64_t(e.source_size), e.ops, e.args}};
        spec.data = e.payload;
        Bytes b = zav_testing::BlobEnvelopeBytes(spec);
        table("zip",
              "version 1; fmtdef zlib_fmt;"
              " extern function any unzip#1 ( zlib_fmt in ) = wex:unzip;"
              " physical < type T > T zip_encoding#1 { decode { return unzip#1 ( @ ); } }"
              " table t#1 { column U8 c = .c; physical column < U8 > zip_encoding#1 .c = c; }",
              {{"c", "", std::string(b.begin(), b.end()), 4}});
    }
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_make_seeds <corpus dir>\n");
        return 2;
    }
    g_root = argv[1];
    // The process id in the name keeps two runs at the same time out of each other's files.
    fs::path work = fs::temp_directory_path() / ("zav-seeds-" + std::to_string(getpid()));
    fs::create_directories(work);
    Images();
    Archives(work);
    Texts();
    Physical(work);
    Engine();
    Compressed();
    Transforms();
    Domain();
    Cursor();
    fs::remove_all(work);
    return 0;
}
