/*
 * Generates a run of random spots and writes it as encoded columns. Each spot adds one row to
 * every column; when a blob is full, EndBlob encodes the gathered rows of all columns, so their
 * blobs cover the same row ranges. The root metadata and the column directories are written after
 * the last spot. All random values come from one generator, so adding, dropping or moving a draw
 * changes everything generated after it.
 */
#include "testing/sample_run.h"

#include <cstdio>
#include <vector>

#include "testing/layout_runs.h"
#include "testing/metadata_writer.h"
#include "testing/table_writer.h"

namespace zav_testing {

namespace {

// A small deterministic generator (64-bit linear congruential, high bits).
struct SampleRandom {
    uint64_t state;
    uint32_t Next(uint32_t bound) {
        // Unsigned overflow is wanted here: it reduces the product modulo 2^64.
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        // The low bits of such a generator repeat with short periods, so the top 31 are used. The
        // result lies in 0 to bound - 1, and bound must not be 0.
        return static_cast<uint32_t>((state >> 33) % bound);
    }
};

std::vector<uint64_t> Text(const std::string &s) {
    // One element for each character: "S1" becomes {83, 49}.
    return std::vector<uint64_t>(s.begin(), s.end());
}

// A column of the run: its stored shape, the rows of the blob being made
// and the blobs made so far.
struct SampleColumn {
    EncodedColumn shape;
    TestColumnSpec stored;
};

SampleColumn Encoded(const std::string &name, const std::string &type, uint32_t bits,
                     ColumnEncoding encoding) {
    // Stays empty for raw columns, and WriteSampleRun then leaves out the "expr" attribute. U8
    // with zip gives "< U8 > zip_encoding#1"; both izip kinds share one expression.
    std::string expr;
    if (encoding == ColumnEncoding::kZip) {
        expr = "< " + type + " > zip_encoding#1";
    } else if (encoding != ColumnEncoding::kRaw) {
        expr = "< " + type + " > izip_encoding#1";
    }
    return SampleColumn{EncodedColumn{name, type, expr, bits, encoding, {}, 0}, {}};
}

// The rows gathered so far become the column's next blob.
void EndBlob(SampleColumn &c, uint32_t first_row) {
    const size_t n = c.shape.rows.size();
    const std::vector<uint8_t> bytes = EncodedColumnBlob(c.shape, 0, n);
    // Taken before the push, so the size is the index of the blob about to be added, 0 for the
    // first.
    c.stored.idx0.push_back(c.stored.blobs.size());
    c.stored.blobs.push_back(
        TestBlob{first_row, uint32_t(n), std::string(bytes.begin(), bytes.end())});
    // Only the encoded bytes are kept, and the next blob starts from an empty list.
    c.shape.rows.clear();
}

}  // namespace

void WriteSampleRun(const std::string &dir, const SampleRunOptions &options) {
    SampleRandom rnd{options.seed};
    // The order must match the list of columns below, since rows are added by these indexes; the
    // static_assert checks only their number.
    enum {
        kPlatform,
        kNreads,
        kReadType,
        kReadStart,
        kReadLen,
        kFilter,
        kGroup,
        kRead,
        kQuality,
        kName,
        kColumns
    };
    std::vector<SampleColumn> cols = {
        Encoded("PLATFORM", "PLOVA:ZAV:platform_id", 8, ColumnEncoding::kZip),
        Encoded("NREADS", "U8", 8, ColumnEncoding::kZip),
        Encoded("READ_TYPE", "PLOVA:ZAV:xread_type", 8, ColumnEncoding::kZip),
        Encoded("READ_START", "PLOVA:coord:zero", 32, ColumnEncoding::kIzipSigned),
        Encoded("READ_LEN", "PLOVA:coord:len", 32, ColumnEncoding::kIzip),
        Encoded("RD_FILTER", "PLOVA:ZAV:read_filter", 8, ColumnEncoding::kZip),
        Encoded("SPOT_GROUP", "ascii", 8, ColumnEncoding::kZip),
        Encoded("READ", "PLOVA:2na:packed", 2, ColumnEncoding::kRaw),
        Encoded("QUALITY", "PLOVA:quality:phred", 8, ColumnEncoding::kIzip),
        Encoded("SPOT_NAME", "ascii", 8, ColumnEncoding::kZip),
    };
    // A blob holds at least one row when its size is tested, so a limit of 0 would never match and
    // all spots would end up in one blob.
    const uint32_t per = options.rows_per_blob == 0 ? 1 : options.rows_per_blob;
    uint64_t bases = 0;
    uint32_t blob_first = 1;
    for (uint32_t spot = 1; spot <= options.spots; ++spot) {
        // Lengths run from 24 to 55, so the division by len below is never by zero.
        const uint32_t len = 24 + rnd.Next(32);
        bases += len;
        cols[kPlatform].shape.rows.push_back({5});
        cols[kNreads].shape.rows.push_back({1});
        cols[kReadType].shape.rows.push_back({1});
        cols[kReadStart].shape.rows.push_back({0});
        cols[kReadLen].shape.rows.push_back({len});
        cols[kFilter].shape.rows.push_back({rnd.Next(20) == 0 ? 1u : 0u});
        cols[kGroup].shape.rows.push_back(Text(spot % 2 == 0 ? "S2" : "S1"));
        std::vector<uint64_t> r, q;
        // Each base is drawn before its quality. With len 30, i = 15 gives 40 - 15 less 0 to 4, so
        // 21 to 25. The slope takes off at most 29 and the draw 4, so the unsigned result stays
        // between 7 and 40.
        for (uint32_t i = 0; i < len; ++i) {
            r.push_back(rnd.Next(4));
            // Qualities fall along the read, as they do in real runs.
            q.push_back(40 - (i * 30) / len - rnd.Next(5));
        }
        cols[kRead].shape.rows.push_back(std::move(r));
        cols[kQuality].shape.rows.push_back(std::move(q));
        char text[64];
        // Spot 1000 becomes "VHE-241-2-1000": 240 + 1000 % 3, then 1 + 1000 / 1000, then the spot
        // itself.
        std::snprintf(text, sizeof text, "VHE-%u-%u-%u", 240 + spot % 3, 1 + spot / 1000, spot);
        cols[kName].shape.rows.push_back(Text(text));
        // The second test closes a short last blob. 250 spots at 100 rows give blobs that start at
        // rows 1, 101 and 201, the last with 50 rows.
        if (spot - blob_first + 1 == per || spot == options.spots) {
            for (SampleColumn &c : cols) EndBlob(c, blob_first);
            blob_first = spot + 1;
        }
    }
    static_assert(kColumns == 10);

    // The table as the current layout stores it: the schema node naming the
    // table's declaration and the counts in "md/cur", each column's stored
    // type and encoding in its own "md/cur".
    TestMakeTable(dir);
    TestMakeTree(dir, {"md/"});
    // Has to wait for the loop, because the statistics node needs the total of bases.
    TestWriteFile(
        dir + "/md/cur",
        MetadataFile(2,
                     {MetaNode{"schema", "version 1;", {{"name", "ORVA:ZAV:Helicos:tbl:v2#1"}}, {}},
                      LayoutStatsNode(options.spots, bases)}));
    for (const SampleColumn &c : cols) {
        const std::string cd = dir + "/col/" + c.shape.name;
        TestWriteColumn(cd, c.stored);
        TestMakeTree(cd, {"md/"});
        MetaNode schema{"schema", "", {{"type", c.shape.type}}, {}};
        if (!c.shape.expr.empty()) schema.attrs.push_back({"expr", c.shape.expr});
        TestWriteFile(cd + "/md/cur", MetadataFile(2, {schema}));
    }
}

}  // namespace zav_testing
