/*
 * Writes table directories for tests from plain lists of cell values. Each cell is turned into the
 * bytes of its values, regrouped into elements, wrapped in a blob envelope and stored as a column
 * with its own schema node. The table's metadata holds the schema text that types those columns.
 * The T3 run is one fixed set of columns sent down the same path, and its schema text and column
 * list are built from the same options.
 */
#include "testing/dump_fixtures.h"

#include "testing/blob_writer.h"
#include "testing/metadata_writer.h"
#include "testing/table_writer.h"

namespace zav_testing {

namespace {

// The bytes of one element, least significant first (this machine's order).
std::vector<uint64_t> Bytes(const std::string &text) {
    // Where char is signed, a byte such as 0x80 widens with its high bits set. The ascii columns
    // have values of one byte, so only the low 8 bits are stored.
    return std::vector<uint64_t>(text.begin(), text.end());
}

}  // namespace

void WriteRawRun(const std::string &dir, const std::string &schema_text, const std::string &decl,
                 const std::vector<RawColumn> &columns, const RawRunLayout &layout) {
    const std::vector<MetaNode> &extra = layout.extra;
    const uint32_t rows_per_blob = layout.rows_per_blob;
    TestMakeTable(dir);
    TestMakeTree(dir, {"md/"});
    std::vector<MetaNode> meta = {MetaNode{"schema", schema_text, {{"name", decl}}, {}}};
    meta.insert(meta.end(), extra.begin(), extra.end());
    TestWriteFile(dir + "/md/cur", MetadataFile(2, meta));
    for (const RawColumn &c : columns) {
        const uint32_t elem_bytes = c.elem_bits / 8;
        const size_t rows = c.cells.size();
        // The step must be at least 1 even for a column without rows, which gets no blob at all.
        // Three rows at two per blob give one blob of rows 1 and 2 and one of row 3.
        const size_t per_blob =
            rows_per_blob == 0 || rows == 0 ? (rows == 0 ? 1 : rows) : rows_per_blob;
        TestColumnSpec col;
        for (size_t first = 0; first < rows; first += per_blob) {
            const size_t end = first + per_blob < rows ? first + per_blob : rows;
            // The blob is marked as of this machine's order, so its bytes are
            // the values' native bytes; the writer packs each element's bits
            // from the most significant one, so an element of whole bytes is
            // its bytes read most significant first. Elements of fewer bits
            // than a byte are the values themselves.
            BlobSpec spec;
            spec.elem_bits = c.elem_bits;
            spec.big_endian = false;
            // Each row becomes a record of its own, so equal neighbouring rows are not shared.
            for (size_t r = first; r < end; ++r) {
                BlobRecord record;
                if (c.elem_bits < 8) {
                    record.elements = c.cells[r];
                } else {
                    std::vector<uint8_t> bytes;
                    for (uint64_t v : c.cells[r]) {
                        // Splits a value low byte first: 0x0102 in two bytes becomes 02 01. Bits
                        // above value_bytes are dropped.
                        for (uint32_t i = 0; i < c.value_bytes; ++i) {
                            bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
                        }
                    }
                    // An element may hold several values. The 2-byte values 0 and 4 of a 32-bit
                    // element are the bytes 00 00 04 00, read here as 0x00000400, which the packer
                    // writes out as the same four bytes. A tail shorter than an element is left
                    // out.
                    for (size_t at = 0; at + elem_bytes <= bytes.size(); at += elem_bytes) {
                        uint64_t e = 0;
                        for (uint32_t i = 0; i < elem_bytes; ++i) {
                            e = e << 8 | bytes[at + i];
                        }
                        record.elements.push_back(e);
                    }
                }
                spec.records.push_back(std::move(record));
            }
            const std::vector<uint8_t> bytes = BlobEnvelopeBytes(spec);
            // Taken before the push, so the entries are the blobs' own indexes: 0, 1, 2.
            col.idx0.push_back(col.blobs.size());
            // Row ids start at 1, while first counts from 0.
            col.blobs.push_back(TestBlob{static_cast<int64_t>(first + 1),
                                         static_cast<uint32_t>(end - first),
                                         std::string(bytes.begin(), bytes.end())});
        }
        const std::string cd = dir + "/col/" + c.name;
        TestWriteColumn(cd, col);
        TestMakeTree(cd, {"md/"});
        MetaNode schema{"schema", "", {{"type", c.type}}, {}};
        // The node names an encoding only when the layout gives one; the envelope built above is
        // the same either way.
        if (!layout.encoding.empty()) {
            schema.attrs.push_back({"expr", "< " + c.type + " > " + layout.encoding});
        }
        TestWriteFile(cd + "/md/cur", MetadataFile(2, {schema}));
    }
}

// Declares each column together with its physical twin. The names and types must agree with the
// column list in WriteT3, and MAX_SPOT_ID appears in both under the same option.
std::string T3SchemaText(const T3Options &options) {
    std::string text =
        "version 1;\n"
        "typedef U16 t3:count;\n"
        "table t3:tbl #1 {\n"
        "  column U64 SPOT_COUNT = .SPOT_COUNT; physical U64 .SPOT_COUNT = SPOT_COUNT;\n"
        "  column PLOVA:ZAV:platform_id PLATFORM = .PLATFORM;\n"
        "  physical PLOVA:ZAV:platform_id .PLATFORM = PLATFORM;\n"
        "  column U8 NREADS = .NREADS; physical U8 .NREADS = NREADS;\n"
        "  column PLOVA:ZAV:xread_type READ_TYPE = .READ_TYPE;\n"
        "  physical PLOVA:ZAV:xread_type .READ_TYPE = READ_TYPE;\n"
        "  column ORVA:ZAV:Segment READ_SEG = .READ_SEG;\n"
        "  physical ORVA:ZAV:Segment .READ_SEG = READ_SEG;\n"
        "  column ascii LABEL = .LABEL; physical ascii .LABEL = LABEL;\n"
        "  column ascii SPOT_GROUP = .SPOT_GROUP; physical ascii .SPOT_GROUP = SPOT_GROUP;\n"
        "  column PLOVA:dna:text READ = .READ; physical PLOVA:dna:text .READ = READ;\n"
        "  column U8 [ 2 ] V2 = .V2; physical U8 [ 2 ] .V2 = V2;\n"
        "  column ascii TXT = .TXT; physical ascii .TXT = TXT;\n"
        "  column I8 N = .N; physical I8 .N = N;\n"
        "  column U64 W = .W; physical U64 .W = W;\n"
        "  column F32 G = .G; physical F32 .G = G;\n"
        "  column F64 D = .D; physical F64 .D = D;\n"
        "  column PLOVA:ZAV:read_type RT = .RT; physical PLOVA:ZAV:read_type .RT = RT;\n"
        "  column t3:count C = .C; physical t3:count .C = C;\n"
        "  column U8 X = .X; physical U8 .X = X;\n"
        "  column ORVA:ZAV:encoded_qual4 B = .B; physical ORVA:ZAV:encoded_qual4 .B = B;\n";
    if (options.max_spot_id_5) {
        text +=
            "  column U64 MAX_SPOT_ID = .MAX_SPOT_ID; physical U64 .MAX_SPOT_ID = MAX_SPOT_ID;\n";
    }
    return text + "}\n";
}

void WriteT3(const std::string &dir, const T3Options &options) {
    auto three = [](std::vector<uint64_t> a, std::vector<uint64_t> b, std::vector<uint64_t> c) {
        return std::vector<std::vector<uint64_t>>{std::move(a), std::move(b), std::move(c)};
    };
    // One value per byte of the cell, the platform first and zeros after it: 32 bits give 2, 0, 0,
    // 0 by default, and 0 bits an empty cell.
    std::vector<uint64_t> platform;
    for (uint32_t i = 0; i < options.platform_bits / 8; ++i) {
        platform.push_back(i == 0 ? options.platform : 0);
    }
    // Cells hold raw bit patterns, one list per spot, except that SPOT_COUNT has a single row. In
    // N, 0xff is -1 and 0x80 is -128. The F32 patterns are 1.5, -0.25 and negative zero, the F64
    // ones 0.1, infinity and a NaN. An element of V2 takes two values, so its first row has two
    // elements and its second none. Empty lists still count as rows.
    std::vector<RawColumn> cols = {
        {"SPOT_COUNT", "U64", 64, 8, {{options.spot_count}}},
        {"PLATFORM", "PLOVA:ZAV:platform_id", 8, 1, three(platform, platform, platform)},
        {"NREADS", "U8", 8, 1, three({2}, {2}, {1})},
        {"READ_TYPE", "PLOVA:ZAV:xread_type", 8, 1, three({1, 0}, {1, 0}, {1})},
        {"READ_SEG", "ORVA:ZAV:Segment", 32, 2, three({0, 4, 4, 4}, {0, 2, 2, 2}, {0, 3})},
        {"LABEL", "ascii", 8, 1, three(Bytes("FR"), Bytes("FR"), Bytes("F"))},
        {"SPOT_GROUP", "ascii", 8, 1, three({}, Bytes("g"), {})},
        {"READ", "PLOVA:dna:text", 8, 1, three(Bytes("ACGTTGCA"), Bytes("ACGT"), Bytes("TTT"))},
        {"V2", "U8 [ 2 ]", 16, 1, three({1, 2, 3, 4}, {}, {5, 6})},
        {"TXT", "ascii", 8, 1, three(Bytes("a\tb\x80"), Bytes(""), Bytes("~"))},
        {"N", "I8", 8, 1, three({0xff, 127}, {0x80}, {0})},
        {"W", "U64", 64, 8, three({~uint64_t{0}}, {0}, {1})},
        {"G", "F32", 32, 4, three({0x3fc00000, 0xbe800000}, {}, {0x80000000})},
        {"D", "F64", 64, 8,
         three({0x3fb999999999999a}, {0x7ff0000000000000}, {0x7ff8000000000000})},
        {"RT", "PLOVA:ZAV:read_type", 8, 1, three({7, 1}, {5}, {})},
        {"C", "t3:count", 16, 2, three({65535}, {0}, {1, 2})},
        {"X", "U8", 8, 1, three({1}, {2}, {3})},
        {"B", "ORVA:ZAV:encoded_qual4", 8, 1, three({1}, {2}, {3})},
    };
    if (options.max_spot_id_5) {
        cols.push_back({"MAX_SPOT_ID", "U64", 64, 8, {{5}}});
    }
    WriteRawRun(dir, T3SchemaText(options), "t3:tbl", cols);
}

}  // namespace zav_testing
