/*
 * Writes a 454 table column by column, one blob per spot, then the table's own metadata. Coded
 * columns go through WriteRecords, which takes an encoder as a callback and stores the text naming
 * the decoder beside the data. Plain columns are first gathered as little-endian bytes per spot
 * and then handed to WriteTyped. Both helpers take the spots in the same order and number rows
 * from 1, which keeps a spot on the same row in each column.
 */
#include "testing/legacy_454v1_run.h"

#include <functional>

#include "testing/blob_writer.h"
#include "testing/legacy_encoder.h"
#include "testing/metadata_writer.h"
#include "testing/table_writer.h"

namespace {

using zav_testing::MetaNode;

// Each stored blob: version 1, little-endian, no row lengths; then the record.
const std::string kEnvelope("\x02\x00", 2);

// Runs record once per spot and stores each result behind kEnvelope as a one-row blob. The
// callback is used only during the call, so it may hold references to the caller's locals.
void WriteRecords(const std::string &cdir, const std::vector<Legacy454V1Spot> &spots,
                  const std::function<LegacyBytes(const Legacy454V1Spot &)> &record,
                  const char *type, const char *function, const std::string &text) {
    TestColumnSpec spec;
    for (size_t i = 0; i < spots.size(); ++i) {
        const LegacyBytes r = record(spots[i]);
        // Row ids count from 1, but idx0 takes the blob's zero-based place in spec.blobs: the
        // third spot is row 3, entry 2.
        spec.blobs.push_back({int64_t(i + 1), 1, kEnvelope + std::string(r.begin(), r.end())});
        spec.idx0.push_back(i);
    }
    TestWriteColumn(cdir, spec);
    TestMakeTree(cdir, {"md/"});
    TestWriteFile(cdir + "/md/cur",
                  zav_testing::MetadataFile(
                      2, {{"decoding", text, {{"type", type}, {"schema", function}}, {}}}));
}

// A column of elem_bits-wide elements given as their little-endian bytes, so
// the blob is little-endian and read without swapping.
void WriteTyped(const std::string &cdir, const char *type, uint32_t elem_bits,
                const std::vector<std::vector<uint8_t>> &rows) {
    const uint32_t width = elem_bits / 8;
    TestColumnSpec spec;
    for (size_t i = 0; i < rows.size(); ++i) {
        zav_testing::BlobSpec blob;
        blob.elem_bits = elem_bits;
        std::vector<uint64_t> elements;
        // The blob writer packs each element most significant bit first.
        for (size_t at = 0; at + width <= rows[i].size(); at += width) {
            // The first byte of an element ends up highest in v, so the writer's packing puts the
            // bytes back in the order they came. The 16-bit value 258 arrives as 02 01, becomes v
            // = 0x0201 and is packed as 02 01. A tail shorter than one element is dropped.
            uint64_t v = 0;
            for (uint32_t b = 0; b < width; ++b) v = v << 8 | rows[i][at + b];
            elements.push_back(v);
        }
        // An empty row still gets its blob, with no elements in the record, so later rows keep
        // their ids.
        blob.records = {{elements, 1}};
        const std::vector<uint8_t> bytes = zav_testing::BlobEnvelopeBytes(blob);
        spec.blobs.push_back({int64_t(i + 1), 1, std::string(bytes.begin(), bytes.end())});
        spec.idx0.push_back(i);
    }
    TestWriteColumn(cdir, spec);
    TestMakeTree(cdir, {"md/"});
    TestWriteFile(cdir + "/md/cur",
                  zav_testing::MetadataFile(2, {{"schema", "", {{"type", type}}, {}}}));
}

// Shifts the value instead of copying its memory, so the result doesn't depend on the machine's
// byte order: a uint16_t 300 gives 2C 01.
template <class T>
void PutLE(std::vector<uint8_t> *out, T v) {
    for (size_t b = 0; b < sizeof(T); ++b) out->push_back(uint8_t(uint64_t(v) >> (8 * b)));
}

template <class T>
std::vector<uint8_t> LE(const std::vector<T> &values) {
    std::vector<uint8_t> out;
    for (T v : values) PutLE(&out, v);
    return out;
}

MetaNode Static(const char *name, const char *type, const std::string &row) {
    return {name, "", {{"type", type}}, {{"row", row, {}, {}}}};
}

}  // namespace

void LegacyWrite454V1Table(const std::string &dir, const Legacy454V1Table &table) {
    TestMakeTable(dir);
    const std::string col = dir + "/col/";
    const auto &spots = table.spots;
    // Platform 1 selects the short record header in LegacyEncodeBases; the decoder call in the
    // text passes the same 1.
    WriteRecords(
        col + "READ", spots, [](const Legacy454V1Spot &s) { return LegacyEncodeBases(1, s.bases); },
        "PLOVA:2na:packed", "lt:read",
        "schema function PLOVA:2na:packed lt:read#1 ( in ) "
        "{ return ORVA:ZAV:decode:READ#1 ( 1, in ); }");
    WriteRecords(
        col + "QUALITY", spots,
        [](const Legacy454V1Spot &s) { return LegacyEncode454Quality(s.quality); },
        "PLOVA:quality:phred", "lt:quality",
        "schema function PLOVA:quality:phred lt:quality#1 ( in ) "
        "{ return ORVA:ZAV:decode:QUALITY#1 ( 1, in ); }");
    WriteRecords(
        col + "SIGNAL", spots,
        [](const Legacy454V1Spot &s) { return LegacyEncode454Signal(s.signal); }, "ORVA:isamp1",
        "lt:signal",
        "schema function ORVA:isamp1 lt:signal#1 ( in ) "
        "{ return ORVA:ZAV:decode:SIGNAL#1 ( 1, in ); }");
    struct Clip {
        const char *name;
        uint16_t Legacy454V1Spot::*value;
    } clips[] = {
        {"CLIP_ADAPTER_LEFT", &Legacy454V1Spot::clip_adapter_left},
        {"CLIP_ADAPTER_RIGHT", &Legacy454V1Spot::clip_adapter_right},
        {"CLIP_QUALITY_LEFT", &Legacy454V1Spot::clip_quality_left},
        {"CLIP_QUALITY_RIGHT", &Legacy454V1Spot::clip_quality_right},
    };
    // The lambda reads the clip through a member pointer, so one loop serves the four columns.
    // Capturing c by reference works because WriteRecords is done with the lambda before c
    // changes.
    for (const Clip &c : clips)
        WriteRecords(
            col + c.name, spots,
            [&c](const Legacy454V1Spot &s) { return LegacyEncodeClip({s.*c.value}); }, "U16",
            "ORVA:ZAV:decode:CLIP", "typedef U8 lt:byte;");

    std::vector<std::vector<uint8_t>> position, type, seg, label, lstart, llen, filter;
    bool labels = false, filters = false;
    for (const Legacy454V1Spot &s : spots) {
        position.push_back(LE(s.position));
        type.push_back(s.read_type);
        std::vector<uint8_t> pairs;
        // Each read becomes one 32-bit element, start before length: (4, 8) gives 04 00 08 00.
        for (const auto &[start, len] : s.read_seg) PutLE(&pairs, start), PutLE(&pairs, len);
        seg.push_back(pairs);
        label.push_back(std::vector<uint8_t>(s.label.begin(), s.label.end()));
        lstart.push_back(LE(s.label_start));
        llen.push_back(LE(s.label_len));
        filter.push_back(s.rd_filter);
        // One spot with a label text is enough to write the three label columns for all rows.
        // Starts and lengths given without any text are not written.
        labels = labels || !s.label.empty();
        filters = filters || !s.rd_filter.empty();
    }
    WriteTyped(col + "POSITION", "U16", 16, position);
    WriteTyped(col + "READ_TYPE", "PLOVA:ZAV:xread_type", 8, type);
    WriteTyped(col + "READ_SEG", "U16[2]", 32, seg);
    if (labels) {
        WriteTyped(col + "LABEL", "ascii", 8, label);
        WriteTyped(col + "LABEL_START", "PLOVA:coord:zero", 32, lstart);
        WriteTyped(col + "LABEL_LEN", "PLOVA:coord:len", 32, llen);
    }
    if (filters) WriteTyped(col + "RD_FILTER", "PLOVA:ZAV:read_filter", 8, filter);

    std::vector<MetaNode> statics = {
        Static("NREADS", "U8", std::string(1, char(table.nreads))),
        Static("FLOW_CHARS", "PLOVA:dna:text", table.flow_chars),
        Static("KEY_SEQUENCE", "PLOVA:dna:text", table.key_sequence),
    };
    if (!table.linker_sequence.empty())
        statics.push_back(Static("LINKER_SEQUENCE", "PLOVA:dna:text", table.linker_sequence));
    // Zero is a real value here and gets its row; only a negative platform leaves the node out.
    if (table.platform >= 0)
        statics.push_back(
            Static("PLATFORM", "PLOVA:ZAV:platform_id", std::string(1, char(table.platform))));
    const std::string count = TestU64(spots.size());
    const std::vector<MetaNode> roots = {
        {"SOFTWARE",
         "",
         {},
         {{"loader", "", {{"name", "toskel"}, {"vers", table.loader_version}}, {}}}},
        {"col", "", {}, statics},
        {".seq", count, {}, {{"spot", count, {}, {}}}},
    };
    TestMakeTree(dir, {"md/"});
    TestWriteFile(dir + "/md/cur", zav_testing::MetadataFile(2, roots));
}
