#include "testing/layout_runs.h"

#include "testing/blob_writer.h"
#include "testing/table_writer.h"

namespace zav_testing {

std::vector<uint8_t> EncodedColumnBlob(const EncodedColumn &column, size_t first, size_t end) {
    const EncodedRows rows(column.rows.begin() + first, column.rows.begin() + end);
    switch (column.encoding) {
        case ColumnEncoding::kZip:
            return ZipEncodedBlob(rows, column.elem_bits);
        case ColumnEncoding::kIzip:
            return IzipEncodedBlob(rows, column.elem_bits, false);
        case ColumnEncoding::kIzipSigned:
            return IzipEncodedBlob(rows, column.elem_bits, true);
        case ColumnEncoding::kBool:
            return BoolEncodedBlob(rows);
        case ColumnEncoding::kRaw:
            break;
    }
    BlobSpec spec;
    spec.elem_bits = column.elem_bits;
    for (const std::vector<uint64_t> &row : rows) spec.records.push_back(BlobRecord{row, 1});
    uint64_t bits = 0;
    spec.data = DecodedImage(rows, column.elem_bits, &bits);
    spec.data_bits = bits;
    return BlobEnvelopeBytes(spec);
}

void WriteEncodedRun(const std::string &dir, const std::string &schema_text,
                     const std::string &decl, const std::vector<EncodedColumn> &columns,
                     const std::vector<MetaNode> &extra) {
    TestMakeTable(dir);
    TestMakeTree(dir, {"md/"});
    std::vector<MetaNode> meta = {MetaNode{"schema", schema_text, {{"name", decl}}, {}}};
    meta.insert(meta.end(), extra.begin(), extra.end());
    TestWriteFile(dir + "/md/cur", MetadataFile(2, meta));
    for (const EncodedColumn &c : columns) {
        const size_t n = c.rows.size();
        const size_t per = c.rows_per_blob == 0 || n == 0 ? (n == 0 ? 1 : n) : c.rows_per_blob;
        TestColumnSpec col;
        for (size_t first = 0; first < n; first += per) {
            const size_t end = first + per < n ? first + per : n;
            const std::vector<uint8_t> bytes = EncodedColumnBlob(c, first, end);
            col.idx0.push_back(col.blobs.size());
            col.blobs.push_back(TestBlob{int64_t(first + 1), uint32_t(end - first),
                                         std::string(bytes.begin(), bytes.end())});
        }
        const std::string cd = dir + "/col/" + c.name;
        TestWriteColumn(cd, col);
        TestMakeTree(cd, {"md/"});
        MetaNode schema{"schema", "", {{"type", c.type}}, {}};
        if (!c.expr.empty()) schema.attrs.push_back({"expr", c.expr});
        TestWriteFile(cd + "/md/cur", MetadataFile(2, {schema}));
    }
}

}  // namespace zav_testing
