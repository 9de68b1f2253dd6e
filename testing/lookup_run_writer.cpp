/*
 * Writes a test run whose root metadata carries a schema text and whose columns are raw blobs.
 * Columns turns the spec into one list, and both the schema text and the stored blobs are made
 * from it, so declarations and data agree. WriteLookupRun makes the table, then the root metadata,
 * then the columns with their types, and last the text index if there are keys.
 */
#include "testing/lookup_run_writer.h"

#include "testing/blob_writer.h"
#include "testing/table_writer.h"

namespace zav_testing {

namespace {

struct Column {
    std::string name;
    std::string type;
    uint32_t elem_bits;
    std::vector<uint64_t> rows;  // one element each
};

std::vector<Column> Columns(const LookupRunSpec &spec) {
    const uint64_t rows = spec.x.size();
    std::vector<uint64_t> x, y;
    // Keeps the low 32 bits, which is how an I32 is stored: -1 becomes 0xFFFFFFFF and not a 64-bit
    // value too wide for the element.
    for (int64_t v : spec.x) x.push_back(static_cast<uint32_t>(v));
    for (int64_t v : spec.y) y.push_back(static_cast<uint32_t>(v));
    // The row count comes from x alone, so nreads, spot_len and y need as many entries. The first
    // three columns hold a single row each, here 4, 1 and 4 for the default spec.
    return {{"SPOT_COUNT", "U64", 64, {rows}},
            {"MIN_SPOT_ID", "U32", 32, {1}},
            {"MAX_SPOT_ID", "U32", 32, {rows}},
            {"NREADS", "U8", 8, spec.nreads},
            {"SPOT_LEN", "U32", 32, spec.spot_len},
            {"X", "I32", 32, x},
            {"Y", "I32", 32, y}};
}

}  // namespace

std::string LookupRunSchemaText(const LookupRunSpec &spec) {
    // A stored schema declares all it uses, as a loader leaves it.
    std::string text =
        "version 1; typedef U64 PLOVA:ZAV:spot_ids_found [ 4 ];"
        " extern function PLOVA:ZAV:spot_ids_found ORVA:ZAV:lookup#1 < ascii index_name,"
        " ascii query_by_name, U8 name_fmt_version > ( * ascii name_prefix );"
        " extern function U32 [ 5 ] ORVA:ZAV:read_seg_from_readn#1 ( U8 nreads, U32 spot_len );"
        " table test:lookup#1 {";
    for (const Column &c : Columns(spec)) {
        text += " column " + c.type + " " + c.name + " = ." + c.name + ";";
        text += " physical " + c.type + " ." + c.name + " = " + c.name + ";";
    }
    text +=
        " readonly column PLOVA:ZAV:spot_ids_found SPOT_IDS_FOUND = "
        "( PLOVA:ZAV:spot_ids_found ) ORVA:ZAV:lookup#1 < \"skey\", \"QUERY_BY_NAME\", " +
        std::to_string(spec.lookup_version) + " > ();";
    text += " column U32 [ 5 ] READ_SEG = ORVA:ZAV:read_seg_from_readn#1 ( .NREADS, .SPOT_LEN );";
    return text + " }";
}

void WriteLookupRun(const std::string &dir, const LookupRunSpec &spec) {
    TestObjectLayout layout;
    layout.idx = !spec.skey.empty();
    layout.md = true;
    TestMakeTable(dir, layout);
    std::vector<MetaNode> meta = {
        MetaNode{"schema", LookupRunSchemaText(spec), {{"name", "test:lookup#1"}}, {}}};
    meta.insert(meta.end(), spec.metadata.begin(), spec.metadata.end());
    TestWriteFile(dir + "/md/cur", MetadataFile(2, meta));
    for (const Column &c : Columns(spec)) {
        BlobSpec blob;
        blob.elem_bits = c.elem_bits;
        // Byte order means nothing for one-byte elements, so only wider ones are marked.
        blob.big_endian = c.elem_bits > 8;
        for (uint64_t v : c.rows) blob.records.push_back(BlobRecord{{v}, 1});
        const auto bytes = BlobEnvelopeBytes(blob);
        TestColumnSpec col;
        col.blobs.push_back(TestBlob{1, uint32_t(c.rows.size()), {bytes.begin(), bytes.end()}});
        col.idx0 = {0};
        const std::string cd = dir + "/col/" + c.name;
        TestWriteColumn(cd, col);
        TestMakeTree(cd, {"md/"});
        TestWriteFile(cd + "/md/cur",
                      MetadataFile(2, {MetaNode{"schema", "", {{"type", c.type}}, {}}}));
    }
    if (!spec.skey.empty()) {
        TextIndexSpec idx;
        idx.keys = spec.skey;
        idx.first = spec.skey.front().id;
        // The last key covers span ids from its own: id 5 with span 3 ends at 5 + 3 - 1 = 7. Keys
        // must come in ascending id order, since front and back are taken without sorting.
        idx.last = spec.skey.back().id + int64_t(spec.skey.back().span) - 1;
        idx.form = IndexForm::kDense;
        TestWriteFile(dir + "/idx/skey", TextIndexBytes(idx).bytes);
    }
}

}  // namespace zav_testing
