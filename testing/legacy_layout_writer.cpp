/*
 * Turns in-memory spot descriptions into table directories of the older Illumina and ABI layouts.
 * The four Illumina functions are thin choices over two shared writers: the v0 pair differ in one
 * root node, the v1 pair in how QUALITY is coded. Each path makes the table directory, writes the
 * columns with one blob per spot, adds column metadata where the layout has it, and ends with the
 * root metadata. Values are stored in the order the spots give them, so any rotating or swapping
 * of channels is the caller's work.
 */
#include "testing/legacy_layout_writer.h"

#include <functional>

#include "runtime/byte_order.h"
#include "testing/blob_writer.h"
#include "testing/legacy_encoder.h"
#include "testing/legacy_table_writer.h"
#include "testing/qual4_encoder.h"
#include "testing/table_writer.h"

namespace {

using zav_testing::MetaNode;

// One blob per spot, each the record `encode` makes of it.
// envelope: bytes stored before each record.
void WriteSpotColumn(const std::string &dir, const std::vector<LegacyLayoutSpot> &spots,
                     const std::function<LegacyBytes(const LegacyLayoutSpot &)> &encode,
                     const std::string &envelope = "") {
    TestColumnSpec spec;
    // A spot with no data still gets its blob, so row numbers stay equal across columns. encode
    // runs before this function returns, which is why callers may pass lambdas that capture by
    // reference.
    for (size_t i = 0; i < spots.size(); ++i) {
        const LegacyBytes r = encode(spots[i]);
        // The envelope goes in front of the encoded record: with a two-byte envelope, a 10-byte
        // record makes a 12-byte blob.
        spec.blobs.push_back({int64_t(i + 1), 1, envelope + std::string(r.begin(), r.end())});
        spec.idx0.push_back(i);
    }
    TestWriteColumn(dir, spec);
}

// Shared by both v0 layouts. roots comes by value because the spot count and the caller's further
// nodes are appended to the layout's own before the file is written. The spots' read_type,
// read_start and read_len are not stored here, so a v0 table that needs a read count must carry it
// in table.metadata.
void WriteIllumina(const std::string &dir, const LegacyLayoutTable &table,
                   std::vector<MetaNode> roots) {
    TestMakeTable(dir);
    const std::string col = dir + "/col/";
    WriteSpotColumn(col + "READ", table.spots,
                    [](const LegacyLayoutSpot &s) { return LegacyEncodeBases(2, s.bases); });
    WriteSpotColumn(col + "QUALITY", table.spots, [&](const LegacyLayoutSpot &s) {
        return LegacyEncodeIlluminaQuality(table.quality_type, table.background, 0, s.quality);
    });
    // One offset serves SIGNAL, INTENSITY and NOISE: with offset 5, a channel value of 12 reads
    // back as 7.
    WriteSpotColumn(col + "SIGNAL", table.spots, [&](const LegacyLayoutSpot &s) {
        return LegacyEncodeIlluminaPlain(0, table.offset, s.signal);
    });
    WriteSpotColumn(col + "INTENSITY", table.spots, [&](const LegacyLayoutSpot &s) {
        return LegacyEncodeIlluminaPlain(0, table.offset, s.intensity);
    });
    WriteSpotColumn(col + "NOISE", table.spots, [&](const LegacyLayoutSpot &s) {
        return LegacyEncodeIlluminaPlain(0, table.offset, s.noise);
    });
    roots.push_back({".seq", TestU64(table.spots.size()), {}, {}});
    roots.insert(roots.end(), table.metadata.begin(), table.metadata.end());
    TestMakeTree(dir, {"md/"});
    TestWriteFile(dir + "/md/cur", zav_testing::MetadataFile(1, roots));
}

}  // namespace

void LegacyWriteIlluminaV0aTable(const std::string &dir, const LegacyLayoutTable &table) {
    WriteIllumina(dir, table,
                  {{"PLATFORM", "SOLEXA", {}, {}},
                   {"NUMBER_PRB_CHANNELS", zav_testing::NodeNumber(4, 1), {}, {}}});
}

// The length of each spot's quality is not checked here; it must match the channel count declared
// below, one value per base.
void LegacyWriteIlluminaV0bTable(const std::string &dir, const LegacyLayoutTable &table) {
    WriteIllumina(dir, table,
                  {{"PLATFORM", "SOLEXA", {}, {}},
                   {"NUMBER_PRB_CHANNELS", zav_testing::NodeNumber(1, 1), {}, {}}});
}

namespace {

// A column's own metadata as the loaders of this layout left it: the stored
// type and the function that decodes each blob, declared by the text.
void WriteDecoding(const std::string &cdir, const char *type, const char *function,
                   const std::string &text) {
    // A column's md directory lies inside the column's own directory, apart from the table's md,
    // so cdir must be the path the column was written to.
    TestMakeTree(cdir, {"md/"});
    TestWriteFile(cdir + "/md/cur",
                  zav_testing::MetadataFile(
                      2, {{"decoding", text, {{"type", type}, {"schema", function}}, {}}}));
}

// The qualities in the four-quality code behind their u32 little-endian count.
LegacyBytes Qual4Legacy(const std::vector<int8_t> &q) {
    // q holds four values per base, so q.size() / 4 is the number of groups: 16 qualities for 4
    // bases make 4 groups. The cast keeps the bits, so -5 is handed over as 0xFB. If the encoder
    // reports failure, the record is empty, without even the count.
    std::vector<uint8_t> code;
    if (!zav_testing::Qual4EncodeGroups(reinterpret_cast<const uint8_t *>(q.data()), q.size() / 4,
                                        -40, 40, &code))
        return {};
    // The count is of qualities, not of coded bytes: 16 qualities give the bytes 10 00 00 00 (hex)
    // whatever the length of the code.
    LegacyBytes out(4);
    StoreLE32(out.data(), uint32_t(q.size()));
    out.insert(out.end(), code.begin(), code.end());
    return out;
}

}  // namespace

namespace {

// A column whose "schema" node gives its stored type; each row one blob.
void WriteTypedColumn(const std::string &cdir, const char *type, uint32_t elem_bits,
                      const std::vector<std::vector<uint64_t>> &rows) {
    TestColumnSpec spec;
    // An empty row still gets its blob, so the rows after it keep their numbers.
    for (size_t i = 0; i < rows.size(); ++i) {
        zav_testing::BlobSpec blob;
        blob.elem_bits = elem_bits;
        blob.big_endian = elem_bits > 8;  // the writer packs elements most significant bit first
        blob.records = {{rows[i], 1}};
        const std::vector<uint8_t> bytes = zav_testing::BlobEnvelopeBytes(blob);
        spec.blobs.push_back({int64_t(i + 1), 1, std::string(bytes.begin(), bytes.end())});
        spec.idx0.push_back(i);
    }
    TestWriteColumn(cdir, spec);
    TestMakeTree(cdir, {"md/"});
    TestWriteFile(cdir + "/md/cur",
                  zav_testing::MetadataFile(2, {{"schema", "", {{"type", type}}, {}}}));
}

// Widens values to the 64-bit elements WriteTypedColumn takes. Going through uint32_t keeps a
// negative value within 32 bits: an int32_t of -1 becomes 4294967295, not 64 one bits.
template <class T>
std::vector<uint64_t> Elements(const T &values) {
    std::vector<uint64_t> out;
    for (auto v : values) out.push_back(uint64_t(uint32_t(v)));
    return out;
}

// NREADS and READ_TYPE of the spots that give reads, with READ_START and
// READ_LEN when segments; nothing when no spot gives reads.
template <class Spot>
void WriteReadLayout(const std::string &col, const std::vector<Spot> &spots, bool segments) {
    // One spot with reads is enough to store the columns for all spots; a spot without reads then
    // has NREADS 0 and an empty READ_TYPE row.
    bool any = false;
    for (const Spot &s : spots) any = any || !s.read_type.empty();
    if (!any) return;
    std::vector<std::vector<uint64_t>> nreads, type, start, len;
    for (const Spot &s : spots) {
        // NREADS is the length of read_type and is kept in 8 bits, so a spot may have at most 255
        // reads. read_start and read_len must be as long as read_type for the columns to agree.
        nreads.push_back({s.read_type.size()});
        type.push_back(Elements(s.read_type));
        start.push_back(Elements(s.read_start));
        len.push_back(Elements(s.read_len));
    }
    WriteTypedColumn(col + "NREADS", "U8", 8, nreads);
    WriteTypedColumn(col + "READ_TYPE", "PLOVA:ZAV:xread_type", 8, type);
    // The ABI writer passes false because it has already stored both columns itself.
    if (segments) {
        WriteTypedColumn(col + "READ_START", "PLOVA:coord:zero", 32, start);
        WriteTypedColumn(col + "READ_LEN", "PLOVA:coord:len", 32, len);
    }
}

// Shared by both v1 layouts. qual4 picks the coding of QUALITY and, further down, the decoding
// node that describes it, so the two choices must change together. table.quality_type is not read
// here: the one-value form uses type 0, and the four-quality form ignores table.background as
// well.
void WriteIlluminaV1(const std::string &dir, const LegacyLayoutTable &table, bool qual4) {
    TestMakeTable(dir);
    const std::string col = dir + "/col/";
    // The length 2 is needed: built from the literal alone, the string would stop at the zero byte
    // and hold one byte.
    const std::string env("\x02\x00", 2);  // version 1, little-endian, no row lengths
    WriteSpotColumn(
        col + "READ", table.spots,
        [](const LegacyLayoutSpot &s) { return LegacyEncodeBases(2, s.bases); }, env);
    WriteSpotColumn(
        col + "QUALITY", table.spots,
        [&](const LegacyLayoutSpot &s) {
            return qual4 ? Qual4Legacy(s.quality)
                         : LegacyEncodeIlluminaQuality(0, table.background, 0, s.quality);
        },
        env);
    WriteSpotColumn(
        col + "SIGNAL", table.spots,
        [&](const LegacyLayoutSpot &s) {
            return LegacyEncodeIlluminaPlain(0, table.offset, s.signal);
        },
        env);
    WriteSpotColumn(
        col + "INTENSITY", table.spots,
        [&](const LegacyLayoutSpot &s) {
            return LegacyEncodeIlluminaPlain(0, table.offset, s.intensity);
        },
        env);
    WriteSpotColumn(
        col + "NOISE", table.spots,
        [&](const LegacyLayoutSpot &s) {
            return LegacyEncodeIlluminaPlain(0, table.offset, s.noise);
        },
        env);
    // The node names lt:read and its text declares that function, which passes the blob on with 2,
    // the same platform number LegacyEncodeBases was given.
    WriteDecoding(col + "READ", "PLOVA:2na:packed", "lt:read",
                  "schema function PLOVA:2na:packed lt:read#1 ( in ) "
                  "{ return ORVA:ZAV:decode:READ#1 ( 2, in ); }");
    // With qual4 the node names the decoder itself and its text declares no function; otherwise
    // the text wraps the decoder in lt:quality.
    if (qual4)
        WriteDecoding(col + "QUALITY", "ORVA:ZAV:swapped_qual4", "ORVA:ZAV:qual4_decompress_v1",
                      "typedef U8 lt:byte;");
    else
        WriteDecoding(col + "QUALITY", "PLOVA:quality:phred", "lt:quality",
                      "schema function PLOVA:quality:phred lt:quality#1 ( in ) "
                      "{ return ORVA:ZAV:decode:QUALITY#1 ( 2, in ); }");
    WriteReadLayout(col, table.spots, true);
    WriteDecoding(col + "SIGNAL", "ORVA:ZAV:swapped_fsamp4", "lt:signal",
                  "schema function ORVA:ZAV:swapped_fsamp4 lt:signal#1 ( in ) "
                  "{ return ORVA:ZAV:decode:SIGNAL#1 ( 2, in ); }");
    WriteDecoding(col + "INTENSITY", "ORVA:ZAV:swapped_fsamp4", "ORVA:ZAV:decode:INTENSITY",
                  "typedef U8 lt:byte;");
    WriteDecoding(col + "NOISE", "ORVA:fsamp4", "ORVA:ZAV:decode:NOISE", "typedef U8 lt:byte;");
    // The loader's name and version are attributes of a child of SOFTWARE, whose own value is
    // empty.
    std::vector<MetaNode> roots = {
        {"PLATFORM", "ILLUMINA", {}, {}},
        {"SOFTWARE", "", {}, {{"loader", "", {{"name", "pexarin"}, {"vers", "1.0"}}, {}}}},
        {".seq", TestU64(table.spots.size()), {}, {}},
    };
    roots.insert(roots.end(), table.metadata.begin(), table.metadata.end());
    TestMakeTree(dir, {"md/"});
    TestWriteFile(dir + "/md/cur", zav_testing::MetadataFile(2, roots));
}

}  // namespace

void LegacyWriteIlluminaV1aTable(const std::string &dir, const LegacyLayoutTable &table) {
    WriteIlluminaV1(dir, table, true);
}

void LegacyWriteIlluminaV1bTable(const std::string &dir, const LegacyLayoutTable &table) {
    WriteIlluminaV1(dir, table, false);
}

// Stores plain typed elements, not coded records, in the columns other than SIGNAL. READ_START and
// READ_LEN are written in any case, NREADS and READ_TYPE when some spot has read types, SIGNAL
// when some spot has signals.
void LegacyWriteAbiV1Table(const std::string &dir, const LegacyAbiTable &table) {
    TestMakeTable(dir);
    const std::string col = dir + "/col/";
    std::vector<std::vector<uint64_t>> csread, key, quality, start, len;
    for (const LegacyAbiSpot &s : table.spots) {
        csread.push_back(Elements(s.colors));
        // The characters become uint8_t first: a negative char would otherwise widen to a 32-bit
        // value too large for the 8-bit column.
        key.push_back(Elements(std::vector<uint8_t>(s.cs_key.begin(), s.cs_key.end())));
        quality.push_back(Elements(s.quality));
        start.push_back(Elements(s.read_start));
        len.push_back(Elements(s.read_len));
    }
    // Colours take 2 bits each, so a value above 3 would not fit.
    WriteTypedColumn(col + "CSREAD", "PLOVA:2cs:packed", 2, csread);
    WriteTypedColumn(col + "CS_KEY", "PLOVA:dna:text", 8, key);
    WriteTypedColumn(col + "QUALITY", "PLOVA:quality:phred", 8, quality);
    WriteTypedColumn(col + "READ_START", "PLOVA:coord:zero", 32, start);
    WriteTypedColumn(col + "READ_LEN", "PLOVA:coord:len", 32, len);
    WriteReadLayout(col, table.spots, false);
    bool signal = false;
    for (const LegacyAbiSpot &s : table.spots) signal = signal || !s.signal.empty();
    if (signal) {
        TestColumnSpec spec;
        for (size_t i = 0; i < table.spots.size(); ++i) {
            // Offset 0 makes the value read equal the value given. A spot without signals still
            // gets a blob, which keeps the rows aligned.
            const LegacyBytes r = LegacyEncodeIlluminaPlain(0, 0, table.spots[i].signal);
            // version 1, little-endian, no row lengths
            spec.blobs.push_back(
                {int64_t(i + 1), 1, std::string("\x02\x00", 2) + std::string(r.begin(), r.end())});
            spec.idx0.push_back(i);
        }
        TestWriteColumn(col + "SIGNAL", spec);
        WriteDecoding(col + "SIGNAL", "ORVA:ZAV:swapped_fsamp4", "lt:signal",
                      "schema function ORVA:ZAV:swapped_fsamp4 lt:signal#1 ( in ) "
                      "{ return ORVA:ZAV:decode:SIGNAL#1 ( 2, in ); }");
    }
    std::vector<MetaNode> roots = {
        {"PLATFORM", "ABSOLID", {}, {}},
        {".seq", TestU64(table.spots.size()), {}, {}},
    };
    // The matrix goes in as raw bytes, and its length is not checked here.
    if (!table.color_matrix.empty())
        roots.push_back({"COLOR_MATRIX",
                         std::string(table.color_matrix.begin(), table.color_matrix.end()),
                         {},
                         {}});
    TestMakeTree(dir, {"md/"});
    TestWriteFile(dir + "/md/cur", zav_testing::MetadataFile(2, roots));
}
