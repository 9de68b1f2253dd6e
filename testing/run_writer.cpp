/*
 * Writes a small run as a table directory: a schema text in the root metadata and each column as
 * one blob from row 1. StoredColumns turns the RunSpec into a list of columns; RunSchemaText
 * declares from that list and WriteRun stores from it, so an optional column left out vanishes
 * from both. SPOT_IDS_FOUND is the exception, picked out by name wherever its type or its blob is
 * made.
 */
#include "testing/run_writer.h"

#include "runtime/byte_order.h"
#include "testing/blob_writer.h"
#include "testing/metadata_writer.h"
#include "testing/table_writer.h"

namespace zav_testing {

const char kRunTableName[] = "test:run#1";

namespace {

// A column before encoding. elem_bits is the width of one element, and a row may hold several, as
// READ does.
struct Stored {
    std::string name;
    std::string type;
    uint32_t elem_bits;
    std::vector<BlobRecord> rows;
};

std::string Envelope(uint32_t elem_bits, const std::vector<BlobRecord> &records) {
    BlobSpec spec;
    spec.elem_bits = elem_bits;
    // Elements of a byte or less have no byte order to choose.
    spec.big_endian = elem_bits > 8;
    spec.records = records;
    auto bytes = BlobEnvelopeBytes(spec);
    return std::string(bytes.begin(), bytes.end());
}

// One row of one 256-bit element: four u64 words, each most significant
// byte first.
std::string FoundEnvelope(const std::vector<uint64_t> &words) {
    BlobSpec spec;
    spec.elem_bits = 64;
    spec.big_endian = true;
    spec.records = {BlobRecord{{0}, 1}};
    std::vector<uint8_t> data(32);
    // Word i starts at byte 8 * i, so {1, 1, 0, 0} sets bytes 7 and 15 to 1 and leaves the rest
    // zero. The caller must pass at least four words.
    for (size_t i = 0; i < 4; ++i) StoreBE64(data.data() + 8 * i, words[i]);
    spec.data = data;
    auto bytes = BlobEnvelopeBytes(spec);
    return std::string(bytes.begin(), bytes.end());
}

// One element of one row.
std::vector<BlobRecord> One(uint64_t v) {
    return {BlobRecord{{v}, 1}};
}

std::vector<BlobRecord> PerRow(const std::vector<uint64_t> &values) {
    std::vector<BlobRecord> rows;
    for (uint64_t v : values) rows.push_back(BlobRecord{{v}, 1});
    return rows;
}

std::vector<BlobRecord> PerRowSigned(const std::vector<int64_t> &values) {
    std::vector<BlobRecord> rows;
    // Without the cast, widening a negative value would set the upper 32 bits as well, beyond the
    // 32-bit element; -1 must become 0xFFFFFFFF.
    for (int64_t v : values) rows.push_back(BlobRecord{{static_cast<uint32_t>(v)}, 1});
    return rows;
}

std::vector<Stored> StoredColumns(const RunSpec &spec) {
    std::vector<Stored> cols;
    if (spec.spot_count_column) cols.push_back({"SPOT_COUNT", "U64", 64, One(spec.spot_count)});
    if (spec.base_count) cols.push_back({"BASE_COUNT", "U64", 64, One(*spec.base_count)});
    if (spec.min_spot_id) cols.push_back({"MIN_SPOT_ID", "U32", 32, One(*spec.min_spot_id)});
    if (spec.max_spot_id) cols.push_back({"MAX_SPOT_ID", "U32", 32, One(*spec.max_spot_id)});
    cols.push_back({"FLAGS", "U8", 8, PerRow(spec.flags)});
    std::vector<BlobRecord> reads;
    // Rows differ in length: the default reads have 3, 2, 4 and 1 bases, ten elements of 2 bits in
    // all.
    for (const auto &r : spec.reads) reads.push_back(BlobRecord{r, 1});
    cols.push_back({"READ", "PLOVA:2na:packed", 2, reads});
    std::vector<uint64_t> found(spec.spot_ids_found.begin(), spec.spot_ids_found.end());
    // The type and width here only carry the four words; WriteRun hands them to FoundEnvelope, and
    // the declared type is U64[4].
    cols.push_back({"SPOT_IDS_FOUND", "U64", 64, {BlobRecord{found, 1}}});
    cols.push_back({"X", "I32", 32, PerRowSigned(spec.x)});
    cols.push_back({"Y", "I32", 32, PerRowSigned(spec.y)});
    return cols;
}

}  // namespace

std::string RunSchemaText(const RunSpec &spec) {
    std::string text = "version 1; table test:run#1 {";
    for (const auto &c : StoredColumns(spec)) {
        // WriteRun makes the same substitution for the column's own metadata, and the two must
        // stay alike.
        std::string type = c.name == "SPOT_IDS_FOUND" ? "U64[4]" : c.type;
        text += " column " + type + " " + c.name + " = ." + c.name + ";";
        text += " physical " + type + " ." + c.name + " = " + c.name + ";";
    }
    // Goes into the text only, not into StoredColumns, so WriteRun makes no directory for it.
    if (spec.broken_column) text += " column U8 BROKEN = .BROKEN; physical U8 .BROKEN = BROKEN;";
    return text + " }";
}

void WriteRun(const std::string &dir, const RunSpec &spec) {
    TestMakeTable(dir);
    TestMakeTree(dir, {"md/"});
    std::vector<MetaNode> meta = {
        MetaNode{"schema", RunSchemaText(spec), {{"name", kRunTableName}}, {}}};
    if (spec.seq) {
        std::string seq(8, '\0');
        // The string is sized first because StoreN fills its eight bytes in place. The node may be
        // added after "schema", as MetadataFile sorts by name.
        StoreN(seq.data(), *spec.seq, 8);
        meta.push_back(MetaNode{".seq", seq, {}, {}});
    }
    TestWriteFile(dir + "/md/cur", MetadataFile(2, meta));
    for (const auto &c : StoredColumns(spec)) {
        std::string cd = dir + "/col/" + c.name;
        TestColumnSpec col;
        uint32_t rows = 0;
        // Adds up the row count of each record; all are 1 here, so four flags give 4 rows.
        for (const auto &r : c.rows) rows += r.rows;
        col.blobs.push_back(TestBlob{1, rows,
                                     c.name == "SPOT_IDS_FOUND" ? FoundEnvelope(c.rows[0].elements)
                                                                : Envelope(c.elem_bits, c.rows)});
        col.idx0 = {0};
        TestWriteColumn(cd, col);
        std::string type = c.name == "SPOT_IDS_FOUND" ? "U64[4]" : c.type;
        TestMakeTree(cd, {"md/"});
        // The type is an attribute and the node's value stays empty; raw columns need no encoding
        // expression.
        TestWriteFile(cd + "/md/cur",
                      MetadataFile(2, {MetaNode{"schema", "", {{"type", type}}, {}}}));
    }
}

}  // namespace zav_testing
