/*
 * Writes small sequencing runs to disk as column directories with metadata, one layout per
 * platform. WriteEncodedRun makes the table, its schema node and the columns, calling
 * EncodedColumnBlob for each range of rows; WriteStoredColumn then adds columns whose blobs were
 * encoded elsewhere, so it runs second on the same directory. The fixtures are literal rows, one
 * per spot, and their columns depend on each other: read lengths, bases, qualities and the
 * statistics node must agree. Signal-like columns are first rearranged by the base or colour code
 * of each position.
 */
#include "testing/layout_runs.h"

#include <array>
#include <stdexcept>
#include <utility>

#include "testing/blob_writer.h"
#include "testing/float_column_writer.h"
#include "testing/index_writer.h"
#include "testing/qual4_encoder.h"
#include "testing/table_writer.h"

namespace zav_testing {

namespace {

// The column's "md/cur": its stored type and, when given, its encoding.
void WriteColumnSchema(const std::string &cd, const std::string &type, const std::string &expr) {
    TestMakeTree(cd, {"md/"});
    MetaNode schema{"schema", "", {{"type", type}}, {}};
    // Raw columns pass an empty expr, and their schema node then has no such attribute at all.
    if (!expr.empty()) schema.attrs.push_back({"expr", expr});
    TestWriteFile(cd + "/md/cur", MetadataFile(2, {schema}));
}

}  // namespace

// Encodes the rows from first up to, but not including, end; indexes are 0-based and end must not
// exceed the number of rows.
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
    // Raw columns get no header frame: the blob holds the decoded image itself, with one record
    // per row.
    BlobSpec spec;
    spec.elem_bits = column.elem_bits;
    for (const std::vector<uint64_t> &row : rows) spec.records.push_back(BlobRecord{row, 1});
    uint64_t bits = 0;
    spec.data = DecodedImage(rows, column.elem_bits, &bits);
    // The bit count tells a reader where the data stops within the last byte: 19 bases of 2 bits
    // make 38 bits, leaving 2 bits of the fifth byte unused.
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
        // A rows_per_blob of 0 puts the whole column in one blob. With no rows, per is 1 and the
        // loop below never runs, so the column is written without blobs.
        const size_t per = c.rows_per_blob == 0 || n == 0 ? (n == 0 ? 1 : n) : c.rows_per_blob;
        TestColumnSpec col;
        for (size_t first = 0; first < n; first += per) {
            // The last blob takes what is left: 5 rows at 2 per blob make blobs of 2, 2 and 1
            // rows.
            const size_t end = first + per < n ? first + per : n;
            const std::vector<uint8_t> bytes = EncodedColumnBlob(c, first, end);
            // Taken before the push below, so the size is the position of the blob about to be
            // added.
            col.idx0.push_back(col.blobs.size());
            // Row ids on disk start at 1 while first counts from 0.
            col.blobs.push_back(TestBlob{int64_t(first + 1), uint32_t(end - first),
                                         std::string(bytes.begin(), bytes.end())});
        }
        const std::string cd = dir + "/col/" + c.name;
        TestWriteColumn(cd, col);
        WriteColumnSchema(cd, c.type, c.expr);
    }
}

// Stores an already encoded blob as a column of one blob starting at row 1. rows is written as
// given, so it must match the number of rows the blob was built from.
void WriteStoredColumn(const std::string &dir, const std::string &name, const std::string &type,
                       const std::string &expr, const std::vector<uint8_t> &blob, uint32_t rows) {
    TestColumnSpec col;
    col.idx0 = {0};
    col.blobs = {TestBlob{1, rows, std::string(blob.begin(), blob.end())}};
    const std::string cd = dir + "/col/" + name;
    TestWriteColumn(cd, col);
    WriteColumnSchema(cd, type, expr);
}

}  // namespace zav_testing

namespace zav_testing {

namespace {

std::string U64Bytes(uint64_t v) {
    std::string s;
    // Least significant byte first, whatever the machine's order: 19 becomes 0x13 and seven zero
    // bytes.
    for (int i = 0; i < 8; ++i) s.push_back(char(v >> (8 * i)));
    return s;
}

std::vector<uint64_t> Text(const std::string &s) {
    return std::vector<uint64_t>(s.begin(), s.end());
}

std::vector<uint64_t> Bases2na(const std::string &s) {
    std::vector<uint64_t> out;
    // Any letter other than A, C or G becomes 3, so the input should hold just A, C, G and T.
    for (char c : s) out.push_back(c == 'A' ? 0 : c == 'C' ? 1 : c == 'G' ? 2 : 3);
    return out;
}

EncodedColumn Zip(const std::string &name, const std::string &type, uint32_t bits,
                  EncodedRows rows) {
    // The expression is built from the type, so the two cannot disagree; the closing 0 is
    // rows_per_blob, which keeps all rows in one blob.
    return {
        name, type, "< " + type + " > zip_encoding#1", bits, ColumnEncoding::kZip, std::move(rows),
        0};
}

// The signed flag does not show in the expression; it decides how the encoder extends the minimum
// it stores.
EncodedColumn Izip(const std::string &name, const std::string &type, uint32_t bits, bool is_signed,
                   EncodedRows rows) {
    return {name,
            type,
            "< " + type + " > izip_encoding#1",
            bits,
            is_signed ? ColumnEncoding::kIzipSigned : ColumnEncoding::kIzip,
            std::move(rows),
            0};
}

}  // namespace

// Nests the counts as STATS/TABLE children with 8-byte values. Spots are taken to run from 1 to
// spots, and each base is counted as biological too, so both base counts are equal.
MetaNode LayoutStatsNode(uint64_t spots, uint64_t bases) {
    return MetaNode{"STATS",
                    "",
                    {},
                    {MetaNode{"TABLE",
                              "",
                              {},
                              {MetaNode{"BASE_COUNT", U64Bytes(bases), {}, {}},
                               MetaNode{"BIO_BASE_COUNT", U64Bytes(bases), {}, {}},
                               MetaNode{"SPOT_COUNT", U64Bytes(spots), {}, {}},
                               MetaNode{"SPOT_MAX", U64Bytes(spots), {}, {}},
                               MetaNode{"SPOT_MIN", U64Bytes(1), {}, {}}}}}};
}

void WriteIlluminaV2Run(const std::string &dir) {
    std::vector<uint64_t> q1;
    // Eight qualities, 10 to 17, one for each base of the first spot.
    for (uint64_t q = 10; q < 18; ++q) q1.push_back(q);
    // Each inner list is one spot. The first has two reads of 4 bases starting at 0 and 4, the
    // others one read each of 6 and 5, so READ and QUALITY hold 8, 6 and 5 elements.
    const std::vector<EncodedColumn> columns = {
        Zip("PLATFORM", "PLOVA:ZAV:platform_id", 8, {{2}, {2}, {2}}),
        Zip("NREADS", "U8", 8, {{2}, {1}, {1}}),
        Zip("READ_TYPE", "PLOVA:ZAV:xread_type", 8, {{0, 1}, {1}, {1}}),
        Izip("READ_START", "PLOVA:coord:zero", 32, true, {{0, 4}, {0}, {0}}),
        Izip("READ_LEN", "PLOVA:coord:len", 32, false, {{4, 4}, {6}, {5}}),
        Zip("RD_FILTER", "PLOVA:ZAV:read_filter", 8, {{0, 0}, {0}, {1}}),
        Zip("SPOT_GROUP", "ascii", 8, {{}, Text("G1"), {}}),
        {"READ",
         "PLOVA:2na:packed",
         "",
         2,
         ColumnEncoding::kRaw,
         {Bases2na("ACGTTGCA"), Bases2na("GGGCCC"), Bases2na("ATATA")},
         0},
        Izip("QUALITY", "PLOVA:quality:phred", 8, false,
             {q1, {30, 31, 32, 33, 34, 35}, {2, 2, 2, 2, 2}}),
        Zip("SPOT_NAME", "ascii", 8,
            {Text("IL9_1:5:10:300:400"), Text("IL9_1:5:11:7:8"), Text("IL9_1:6:1:0:1234")}),
    };
    // The 19 bases are 8 + 6 + 5; a change to any read length has to be carried into this count.
    WriteEncodedRun(dir, "version 1;", "ORVA:ZAV:Illumina:tbl:phred:v2#1", columns,
                    {LayoutStatsNode(3, 19)});
}

void WriteHelicosV2Run(const std::string &dir) {
    // X and Y repeat the last two numbers of each spot name, as 0 and 1234 for the first, so name
    // and coordinates must be changed together. The read lengths 6, 4 and 3 add up to the 13 bases
    // in the statistics.
    const std::vector<EncodedColumn> columns = {
        Zip("PLATFORM", "PLOVA:ZAV:platform_id", 8, {{5}, {5}, {5}}),
        Zip("NREADS", "U8", 8, {{1}, {1}, {1}}),
        Zip("READ_TYPE", "PLOVA:ZAV:xread_type", 8, {{1}, {1}, {1}}),
        Izip("READ_START", "PLOVA:coord:zero", 32, true, {{0}, {0}, {0}}),
        Izip("READ_LEN", "PLOVA:coord:len", 32, false, {{6}, {4}, {3}}),
        Zip("RD_FILTER", "PLOVA:ZAV:read_filter", 8, {{0}, {0}, {0}}),
        Zip("SPOT_GROUP", "ascii", 8, {{}, {}, Text("S3")}),
        {"READ",
         "PLOVA:2na:packed",
         "",
         2,
         ColumnEncoding::kRaw,
         {Bases2na("ACGTAC"), Bases2na("TTTT"), Bases2na("GCA")},
         0},
        Izip("QUALITY", "PLOVA:quality:phred", 8, false,
             {{20, 21, 22, 23, 24, 25}, {5, 6, 7, 8}, {40, 40, 40}}),
        Zip("SPOT_NAME", "ascii", 8,
            {Text("VHE-2424611-1-12-0-1234"), Text("VHE-2424611-2-7-1-5"),
             Text("VHE-2424611-25-3-0-99")}),
        Izip("X", "PLOVA:coord:val", 32, true, {{0}, {1}, {0}}),
        Izip("Y", "PLOVA:coord:val", 32, true, {{1234}, {5}, {99}}),
    };
    WriteEncodedRun(dir, "version 1;", "ORVA:ZAV:Helicos:tbl:v2#1", columns,
                    {LayoutStatsNode(3, 13)});
}

namespace {

// Each row's running differences, as the position encoding stores them.
EncodedRows Derivs(const EncodedRows &rows) {
    EncodedRows out;
    for (const std::vector<uint64_t> &row : rows) {
        std::vector<uint64_t> d;
        // The first element is kept as it is and each later one becomes its step: 1, 2, 4, 5 is
        // stored as 1, 1, 2, 1. The elements are unsigned, so a falling position would wrap; the
        // rows passed in here only rise.
        for (size_t i = 0; i < row.size(); ++i) d.push_back(i == 0 ? row[0] : row[i] - row[i - 1]);
        out.push_back(std::move(d));
    }
    return out;
}

// Like Izip, but the caller gives the whole expression, because these columns name an encoding of
// their own instead of the plain izip one.
EncodedColumn Izip454(const std::string &name, const std::string &type, const std::string &expr,
                      uint32_t bits, bool is_signed, EncodedRows rows) {
    return {name,
            type,
            expr,
            bits,
            is_signed ? ColumnEncoding::kIzipSigned : ColumnEncoding::kIzip,
            std::move(rows),
            0};
}

}  // namespace

void Write454V2Run(const std::string &dir) {
    // One position per base, so the rows have 8, 6 and 9 entries like READ. They are written here
    // as absolute values and turned into differences when the column is built.
    const EncodedRows positions = {
        {1, 2, 4, 5, 7, 8, 9, 12}, {1, 3, 5, 7, 9, 11}, {2, 3, 4, 5, 6, 7, 8, 9, 10}};
    std::vector<uint64_t> q1;
    for (uint64_t i = 0; i < 8; ++i) q1.push_back(30 + i);
    const std::string clip = "ORVA:ZAV:_454_:encoding:CLIP#2";
    // Each spot is a 4-base read, TCAG as in KEY_SEQUENCE, followed by a second read of 4, 2 or 5
    // bases. CLIP_QUALITY_LEFT is 5, the first base after that key counting from 1;
    // CLIP_QUALITY_RIGHT is the last base, 8 and 6, in the first two spots and 0 in the third.
    const std::vector<EncodedColumn> columns = {
        Zip("PLATFORM", "PLOVA:ZAV:platform_id", 8, {{1}, {1}, {1}}),
        Zip("NREADS", "U8", 8, {{2}, {2}, {2}}),
        Zip("READ_TYPE", "PLOVA:ZAV:xread_type", 8, {{0, 1}, {0, 1}, {0, 1}}),
        Izip("READ_START", "PLOVA:coord:zero", 32, true, {{0, 4}, {0, 4}, {0, 4}}),
        Izip("READ_LEN", "PLOVA:coord:len", 32, false, {{4, 4}, {4, 2}, {4, 5}}),
        Zip("RD_FILTER", "PLOVA:ZAV:read_filter", 8, {{0, 0}, {0, 0}, {0, 0}}),
        {"READ",
         "PLOVA:2na:packed",
         "",
         2,
         ColumnEncoding::kRaw,
         {Bases2na("TCAGACGT"), Bases2na("TCAGGG"), Bases2na("TCAGTTTAC")},
         0},
        Izip("QUALITY", "PLOVA:quality:phred", 8, false,
             {q1, {20, 20, 20, 20, 20, 20}, {9, 8, 7, 6, 5, 4, 3, 2, 1}}),
        Zip("FLOW_CHARS", "PLOVA:dna:text", 8,
            {Text("TACGTACG"), Text("TACGTACG"), Text("TACGTACG")}),
        Zip("KEY_SEQUENCE", "PLOVA:dna:text", 8, {Text("TCAG"), Text("TCAG"), Text("TCAG")}),
        Zip("LINKER_SEQUENCE", "PLOVA:dna:text", 8,
            {Text("GTTGGAACCG"), Text("GTTGGAACCG"), Text("GTTGGAACCG")}),
        Izip454("CLIP_ADAPTER_LEFT", "PLOVA:coord:one", clip, 32, true, {{0}, {0}, {0}}),
        Izip454("CLIP_ADAPTER_RIGHT", "PLOVA:coord:one", clip, 32, true, {{0}, {0}, {0}}),
        Izip454("CLIP_QUALITY_LEFT", "PLOVA:coord:one", clip, 32, true, {{5}, {5}, {5}}),
        Izip454("CLIP_QUALITY_RIGHT", "PLOVA:coord:one", clip, 32, true, {{8}, {6}, {0}}),
        Izip454("SIGNAL", "ORVA:isamp1", "ORVA:ZAV:_454_:encoding:SIGNAL#2", 16, false,
                {{100, 0, 210, 95}, {80, 300}, {1, 2, 3}}),
        Izip454("POSITION", "PLOVA:coord:one", "ORVA:ZAV:_454_:encoding:POSITION#2", 32, true,
                Derivs(positions)),
        // Formats live in the name index; the column's rows are left empty.
        Zip("NAME_FMT", "ascii", 8, {{}, {}, {}}),
        Izip("X", "PLOVA:coord:val", 32, true, {{1}, {100}, {4095}}),
        Izip("Y", "PLOVA:coord:val", 32, true, {{2}, {200}, {4095}}),
    };
    WriteEncodedRun(dir, "version 1;", "ORVA:ZAV:_454_:tbl:v2#1", columns,
                    {LayoutStatsNode(3, 23)});
    // The one name format, for every row, kept in the name index.
    TextIndexSpec idx;
    // The bit widths stay 0, so the trie value is just the row id 1; the span of 3 shows in the
    // dense projection, where all three rows carry this key's id.
    idx.keys = {IndexKey{"EV5BUIX01$Q", 1, 3}};
    idx.first = 1;
    idx.last = 3;
    idx.form = IndexForm::kDense;
    // WriteEncodedRun makes no idx directory, so it is created before the index is written.
    TestMakeTree(dir, {"idx/"});
    TestWriteFile(dir + "/idx/skey", TextIndexBytes(idx).bytes);
}

void WriteAbiV2Run(const std::string &dir) {
    // CSREAD rows are given directly as 2-bit colour codes, with one CS_KEY letter per spot beside
    // them. The rows of 4, 4 and 2 colours match READ_LEN and QUALITY and add up to the 10 in the
    // statistics.
    const std::vector<EncodedColumn> columns = {
        Zip("PLATFORM", "PLOVA:ZAV:platform_id", 8, {{3}, {3}, {3}}),
        Zip("NREADS", "U8", 8, {{1}, {1}, {1}}),
        Zip("READ_TYPE", "PLOVA:ZAV:xread_type", 8, {{1}, {1}, {1}}),
        Izip("READ_START", "PLOVA:coord:zero", 32, true, {{0}, {0}, {0}}),
        Izip("READ_LEN", "PLOVA:coord:len", 32, false, {{4}, {4}, {2}}),
        Zip("RD_FILTER", "PLOVA:ZAV:read_filter", 8, {{0}, {0}, {0}}),
        Zip("CS_KEY", "PLOVA:dna:text", 8, {Text("T"), Text("T"), Text("G")}),
        {"CSREAD",
         "PLOVA:2cs:packed",
         "",
         2,
         ColumnEncoding::kRaw,
         {{0, 1, 2, 3}, {3, 3, 0, 2}, {1, 1}},
         0},
        Izip("QUALITY", "PLOVA:quality:phred", 8, false,
             {{10, 11, 12, 13}, {5, 5, 5, 5}, {33, 34}}),
        Zip("SPOT_NAME", "ascii", 8,
            {Text("VAB_1_5_100_200"), Text("VAB_1_6_7_8"), Text("VAB_2_9_0_1")}),
    };
    WriteEncodedRun(dir, "version 1;", "ORVA:ZAV:ABI:tbl:v2#1", columns, {LayoutStatsNode(3, 10)});
}

namespace {

using Channels = std::vector<std::array<float, 4>>;

// Channels 0 and c exchanged: the stored layout keeps the called channel
// first.
std::array<float, 4> Swapped(std::array<float, 4> v, uint64_t c) {
    // Code 0 is already in front, and codes above 3 change nothing. Swapping twice with the same
    // code restores the order.
    if (c >= 1 && c <= 3) std::swap(v[0], v[c]);
    return v;
}

// Intensities keep the called A's or G's neighbour as a difference.
std::array<float, 4> Normalised(std::array<float, 4> v, uint64_t c) {
    // Works on channels in A, C, G, T order, so it has to run before Swapped. Code 0 turns 1000,
    // 1001.5, 2, 3 into 1000, 1.5, 2, 3; codes 1 and 3 leave the values alone.
    if (c == 0) v[1] -= v[0];
    if (c == 2) v[3] -= v[2];
    return v;
}

// The stored rows of per-base channels, each base rewritten by its code.
FloatRows StoredChannels(const std::vector<Channels> &rows, const EncodedRows &codes,
                         bool normalise) {
    // Flattens each row to four floats per base. codes must have a row for each row and a code for
    // each base, as it is indexed by the same positions without a check.
    FloatRows out;
    for (size_t r = 0; r < rows.size(); ++r) {
        std::vector<float> row;
        for (size_t i = 0; i < rows[r].size(); ++i) {
            const uint64_t c = codes[r][i];
            // For code 2, the values 1, 2, 1000, 1001.75 are first normalised to 1, 2, 1000, 1.75
            // and then swapped to 1000, 2, 1, 1.75.
            const std::array<float, 4> v =
                Swapped(normalise ? Normalised(rows[r][i], c) : rows[r][i], c);
            row.insert(row.end(), v.begin(), v.end());
        }
        out.push_back(std::move(row));
    }
    return out;
}

}  // namespace

void WriteAbiV2SignalRun(const std::string &dir) {
    // The base run comes first because it makes the table that SIGNAL is added to.
    WriteAbiV2Run(dir);
    // Channels are listed unswapped, one group of four per colour. The values exercise the
    // rounding: 8000.5 is a called value and fits in 14 bits exactly, while 1001.5 in the second
    // group is not the called one and, as a tie at 10 bits, is stored as 1001.
    const std::vector<Channels> signal = {
        {{1000.25f, 3.5f, -2.25f, 0},
         {1001.5f, 700, 1, 2},
         {1001.75f, 5, 8000.5f, 6},
         {7, 8, 9, 0.125f}},
        {{-1.5f, 10, 20, 30}, {0, 0, 0, 0}, {12345, 1, 2, 3}, {1023, 4, 16383, 5}},
        {{0.1f, 50, 60, 70}, {-0.0f, 1, 2, 3}},
    };
    // These are the CSREAD rows of WriteAbiV2Run again; they must stay equal, since the codes a
    // reader finds there decide which channels are swapped back.
    const EncodedRows colours = {{0, 1, 2, 3}, {3, 3, 0, 2}, {1, 1}};
    WriteStoredColumn(dir, "SIGNAL", "ORVA:ZAV:swapped_fsamp4", "ORVA:ZAV:ABI:encoding:SIGNAL#2",
                      Fsamp4EncodedBlob(StoredChannels(signal, colours, false), 14, 10), 3);
}

namespace {

// Used both for the READ column and for choosing the called channel in the signal and quality
// data, so the two cannot drift apart.
const EncodedRows kQ4Bases = {{0, 1, 2, 3}, {2, 2}, {3, 1, 0}};

// The columns the three Illumina runs of four, one and phred qualities
// share, over the spots "ACGT", "GG", "TCA".
std::vector<EncodedColumn> IlluminaSpots() {
    // QUALITY is left out, since each run stores it in a different form and adds it itself.
    return {
        Zip("PLATFORM", "PLOVA:ZAV:platform_id", 8, {{2}, {2}, {2}}),
        Zip("NREADS", "U8", 8, {{1}, {1}, {1}}),
        Zip("READ_TYPE", "PLOVA:ZAV:xread_type", 8, {{1}, {1}, {1}}),
        Izip("READ_START", "PLOVA:coord:zero", 32, true, {{0}, {0}, {0}}),
        Izip("READ_LEN", "PLOVA:coord:len", 32, false, {{4}, {2}, {3}}),
        Zip("RD_FILTER", "PLOVA:ZAV:read_filter", 8, {{0}, {0}, {0}}),
        Zip("SPOT_GROUP", "ascii", 8, {{}, Text("L2"), {}}),
        {"READ", "PLOVA:2na:packed", "", 2, ColumnEncoding::kRaw, kQ4Bases, 0},
        Zip("SPOT_NAME", "ascii", 8,
            {Text("IL7_2:1:2:3:4"), Text("IL7_2:1:2:5:6"), Text("IL7_2:3:4:7:8")}),
    };
}

}  // namespace

void WriteIlluminaQ4V2Run(const std::string &dir) {
    WriteEncodedRun(dir, "version 1;", "ORVA:ZAV:Illumina:tbl:q4:v2#1", IlluminaSpots(),
                    {LayoutStatsNode(3, 9)});
    using Q = std::array<int8_t, 4>;
    // One group of four qualities per base, in the order of the base codes, shaped like kQ4Bases:
    // 4, 2 and 3 groups.
    const std::vector<std::vector<Q>> quality = {
        {{30, -5, -10, -20}, {-5, -5, -5, -5}, {-5, -5, 40, -5}, {-5, -20, -5, 20}},
        {{-5, -11, 12, -5}, {-4, -5, 3, -5}},
        {{3, 1, 2, 0}, {-5, -5, -5, -5}, {40, -40, 0, 7}},
    };
    std::vector<uint8_t> groups;
    BlobSpec q4;
    // One element is a whole group, four qualities of 8 bits, so the records below count bases.
    q4.elem_bits = 32;
    for (size_t r = 0; r < quality.size(); ++r) {
        for (size_t i = 0; i < quality[r].size(); ++i) {
            const uint64_t c = kQ4Bases[r][i];
            Q q = quality[r][i];
            // The called base's quality moves to the front: -5, -5, 40, -5 with code 2 becomes 40,
            // -5, -5, -5.
            if (c >= 1 && c <= 3) std::swap(q[0], q[c]);
            for (int8_t v : q) groups.push_back(uint8_t(v));
        }
        q4.records.push_back(BlobRecord{std::vector<uint64_t>(quality[r].size()), 1});
    }
    Qual4EncodedBlob coded;
    // The encoder is given the number of groups, not bytes. If it fails, the run's other columns
    // are already on disk but QUALITY is not.
    if (!Qual4EncodeBlob(groups.data(), groups.size() / 4, -5, 40, &coded))
        throw std::runtime_error("qual4 encode");
    // The frames come from the encoder along with the data they describe, and both must go into
    // the same envelope.
    q4.frames = coded.frames;
    q4.data = coded.data;
    WriteStoredColumn(dir, "QUALITY", "ORVA:ZAV:swapped_qual4", "ORVA:ZAV:qual4_encoding#1",
                      BlobEnvelopeBytes(q4), 3);

    // In the third group 9000.5 is the called value; at 14 bits it lies halfway between 9000 and
    // 9001 and is stored as 9000.
    const std::vector<Channels> signal = {
        {{1.5f, 2.5f, 3.5f, 4.5f}, {1001.5f, 640, -8, 0.25f}, {0, 0, 9000.5f, 1}, {2, 4, 6, 8}},
        {{100, 200, 300, 400}, {-1, -2, -3, -4}},
        {{0.5f, 0.75f, 1.25f, 1000}, {5, 6, 7, 8}, {1, 1, 1, 1}},
    };
    // The called A and G groups are stored with a difference, which may be negative: 100, 50, 0, 0
    // with code 0 becomes 100, -50, 0, 0.
    const std::vector<Channels> intensity = {
        {{1000, 1001.5f, 2, 3}, {10, 20, 30, 40}, {1, 2, 1000, 1001.75f}, {4, 3, 2, 1}},
        {{0, 0, 50, 75}, {5, 5, 5, 5}},
        {{1, 2, 3, 4}, {8, 8, 8, 8}, {100, 50, 0, 0}},
    };
    // Already flat, four values per base, giving 16, 8 and 12 floats. At 10 bits the opening 2049,
    // 2050 and 2051 are stored as 2048, 2048 and 2052.
    const FloatRows noise = {
        {2049, 2050, 2051, 1, 0.5f, 0, 0, 0, 3, 3, 3, 3, 10, 20, 30, 40},
        {7, 7, 7, 7, 1.5f, -1.5f, 2, -2},
        {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12},
    };
    WriteStoredColumn(dir, "SIGNAL", "ORVA:ZAV:swapped_fsamp4",
                      "ORVA:ZAV:Illumina:encoding:SIGNAL#2",
                      Fsamp4EncodedBlob(StoredChannels(signal, kQ4Bases, false), 14, 10), 3);
    WriteStoredColumn(dir, "INTENSITY", "ORVA:ZAV:swapped_fsamp4",
                      "ORVA:ZAV:Illumina:encoding:INTENSITY#2",
                      Fsamp4EncodedBlob(StoredChannels(intensity, kQ4Bases, true), 14, 10), 3);
    // NOISE has no called channel, so it skips the swap and is one fzip part with all four
    // channels at 10 bits; dim 4 makes the page map count bases.
    WriteStoredColumn(dir, "NOISE", "ORVA:fsamp4", "ORVA:ZAV:Illumina:encoding:NOISE#2",
                      FzipEncodedBlob(noise, 4, 10), 3);
}

void WriteIlluminaQ1V2Run(const std::string &dir) {
    std::vector<EncodedColumn> columns = IlluminaSpots();
    // One signed quality per base. The rows hold unsigned elements, so a negative value is given
    // as its byte, -5 as 251, and the signed form of izip is used.
    columns.push_back(Izip("QUALITY", "PLOVA:quality:log_odds", 8, true,
                           {{30, uint8_t(-5), 40, 20}, {12, 3}, {0, uint8_t(-6), 40}}));
    WriteEncodedRun(dir, "version 1;", "ORVA:ZAV:Illumina:tbl:q1:v2#1", columns,
                    {LayoutStatsNode(3, 9)});
}

}  // namespace zav_testing
