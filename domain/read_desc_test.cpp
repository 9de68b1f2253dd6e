/*
 * Checks the read layouts and packed descriptors at two levels. The first tests call the kernels
 * directly with rows built from vectors, and compare whole results, including what is left behind
 * on errors. The later ones go through the exported factories, where the choice of row function,
 * the argument checks and the result widths come into play. The READ_n tests at the end write real
 * tables to a temporary directory, because that factory takes its layout from table metadata.
 */
#include "domain/read_desc.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "db/manager.h"
#include "domain/read_desc_test_util.h"
#include "runtime/memory.h"
#include "testing/spot_name_tables.h"
#include "testing/table_writer.h"
#include "testsupport/rc_expect.h"
#include "testsupport/temp_dir.h"

using zav_testing::ReadnNodes;
using zav_testing::SpotTableSpec;
using zav_testing::WriteSpotTable;

namespace {

// The codes are spelled out here instead of being taken from the header, so a changed code in the
// kernels shows up as a failing test.
constexpr RC kShort = RC(rcZAV, rcFunction, rcExecuting, rcData, rcInvalid);
constexpr RC kNoBio = RC(rcZAV, rcFunction, rcSearching, rcData, rcNotFound);
constexpr RC kKeyLong = RC(rcZAV, rcFunction, rcExecuting, rcData, rcCorrupt);
constexpr RC kLinkerLong = RC(rcZAV, rcFunction, rcExecuting, rcData, rcExcessive);

// The row borrows the vector's memory, so the vector must outlive it and must not grow meanwhile.
// Elements are 32 bits wide.
ZAVRow Row(const std::vector<uint32_t> &v) {
    return ZAVRow{reinterpret_cast<const uint8_t *>(v.data()), 32, v.size()};
}

// Base codes of the letters of text.
std::vector<uint8_t> Codes(const std::string &text) {
    std::vector<uint8_t> out;
    // The index in "ACGT" is the code, so A is 0 and T is 3. The text must hold these four letters
    // alone, as another one would not give a code.
    for (char c : text) out.push_back(uint8_t(std::string("ACGT").find(c)));
    return out;
}

std::string RandomBases(size_t n, unsigned seed) {
    // A fixed seed gives the same bases on each run, since the sequence of mt19937 is set by the
    // C++ standard.
    std::mt19937 gen(seed);
    std::string s;
    for (size_t i = 0; i < n; ++i) s.push_back("ACGT"[gen() % 4]);
    return s;
}

const std::string kLinker = "TCGTATAACTTCGTATAATGTATGCTATACGAAGTTATTACGAC";  // 44 bases

std::vector<std::vector<uint32_t>> Triples(const std::vector<uint32_t> &flat) {
    std::vector<std::vector<uint32_t>> out;
    // Groups the flat values by three, as type, start and length; an incomplete group at the end
    // is dropped.
    for (size_t i = 0; i + 2 < flat.size(); i += 3)
        out.push_back({flat[i], flat[i + 1], flat[i + 2]});
    return out;
}
std::vector<std::vector<uint32_t>> Triples(const ZAVDynRead *r, size_t n) {
    std::vector<std::vector<uint32_t>> out;
    for (size_t i = 0; i < n; ++i) out.push_back({r[i].type, r[i].start, r[i].len});
    return out;
}

using Reads = std::vector<std::vector<uint32_t>>;

TEST(BioStart, FirstBiologicalReadAndShortRows) {
    struct Case {
        const char *what;
        std::vector<uint32_t> starts;
        std::vector<uint32_t> types;
        RC rc;
        int32_t start;
    } cases[] = {
        {"second read", {0, 4, 50}, {0, 1, 1}, 0, 4},
        {"bit 0 only counts", {0, 4, 9}, {2, 2, 3}, 0, 9},
        {"first read", {7}, {1}, 0, 7},
        {"no biological read", {0, 4}, {0, 0}, kNoBio, 0},
        {"empty rows", {}, {}, kNoBio, 0},
        {"starts shorter than types", {0}, {0, 1}, kShort, 0},
    };
    for (const Case &c : cases) {
        // Starts at -1, so the expected 0 in the failing cases shows that the kernel cleared it.
        int32_t start = -1;
        EXPECT_RC(c.rc, ZAVBioStart(Row(c.starts), Row(c.types), &start)) << c.what;
        EXPECT_EQ(c.start, start) << c.what;
    }
}

TEST(DynamicReadDesc, KeyAndLinkerLayouts) {
    const std::string plain = "TCAG" + RandomBases(96, 1);
    // The parts add up to 4 + 30 + 44 + 22 = 100. The linker thus begins 30 bases behind the key,
    // at 34 of the spot, and ends at 78.
    const std::string linked = "TCAG" + RandomBases(30, 2) + kLinker + RandomBases(22, 3);
    ASSERT_EQ(100u, linked.size());
    struct Case {
        const char *what;
        std::string spot;
        int32_t max_distance;
        Reads reads;
    } cases[] = {
        {"no linker in the spot", plain, 0, {{0, 0, 4}, {1, 4, 96}, {0, 100, 0}, {1, 100, 0}}},
        {"linker at 30", linked, 0, {{0, 0, 4}, {1, 4, 30}, {0, 34, 44}, {1, 78, 22}}},
        {"linker at 30, distance 5", linked, 5, {{0, 0, 4}, {1, 4, 30}, {0, 34, 44}, {1, 78, 22}}},
        {"key alone", "TCAG", 0, {{0, 0, 4}, {1, 4, 0}, {0, 4, 0}, {1, 4, 0}}},
    };
    for (const Case &c : cases) {
        // Each case gets a search of its own, because the allowed distance is set at Init.
        ZAV454LinkerSearch search;
        ZAV454LinkerSearchInit(&search, c.max_distance);
        ZAVDynRead reads[4];
        const std::vector<uint8_t> codes = Codes(c.spot);
        EXPECT_RC(0, ZAV454LinkerReads(&search, codes.data(), codes.size(), 4, kLinker.data(),
                                       kLinker.size(), reads))
            << c.what;
        EXPECT_EQ(c.reads, Triples(reads, 4)) << c.what;
        ZAV454LinkerSearchFini(&search);
    }
    ZAVDynRead two[2];
    // The same spot length without a linker row: two reads, and the second runs to the end.
    EXPECT_RC(0, ZAV454KeyReads(100, 4, two));
    EXPECT_EQ((Reads{{0, 0, 4}, {1, 4, 96}}), Triples(two, 2));
}

TEST(DynamicReadDesc, ErrorsAndTheKeptSearch) {
    ZAV454LinkerSearch search;
    ZAV454LinkerSearchInit(&search, 0);
    ZAVDynRead reads[4];
    // 4 + 30 + 44 = 78 bases, with the linker at the very end.
    const std::vector<uint8_t> codes = Codes("TCAG" + RandomBases(30, 4) + kLinker);
    EXPECT_RC(kKeyLong, ZAV454KeyReads(3, 4, reads));
    // The key is checked ahead of the linker, so this call fails without making a search.
    EXPECT_RC(kKeyLong, ZAV454LinkerReads(&search, codes.data(), 3, 4, "ACGT", 4, reads));
    // The two sides of the limit: 4095 characters and their NUL just fill the linker buffer, one
    // more does not fit.
    const std::string longest(4095, 'A'), too_long(4096, 'A');
    EXPECT_RC(0, ZAV454LinkerReads(&search, codes.data(), codes.size(), 4, longest.data(),
                                   longest.size(), reads));
    EXPECT_RC(kLinkerLong, ZAV454LinkerReads(&search, codes.data(), codes.size(), 4,
                                             too_long.data(), too_long.size(), reads));
    // Linkers alternating between spots: each search is the one for its text.
    const std::string other = "GGGGGGGGCCCCCCCC";
    // Two rounds, so that each linker also comes back after the other one has replaced it. A
    // search kept for the wrong text would give the other's layout.
    for (int round = 0; round < 2; ++round) {
        EXPECT_RC(0, ZAV454LinkerReads(&search, codes.data(), codes.size(), 4, kLinker.data(),
                                       kLinker.size(), reads));
        // Nothing follows the linker, so the last read is empty and starts at the spot's end, 78.
        EXPECT_EQ((Reads{{0, 0, 4}, {1, 4, 30}, {0, 34, 44}, {1, 78, 0}}), Triples(reads, 4));
        EXPECT_RC(0, ZAV454LinkerReads(&search, codes.data(), codes.size(), 4, other.data(),
                                       other.size(), reads));
        // This linker is not in the spot and distance 0 allows no edits, so the 74 bases behind
        // the key stay one read.
        EXPECT_EQ((Reads{{0, 0, 4}, {1, 4, 74}, {0, 78, 0}, {1, 78, 0}}), Triples(reads, 4));
    }
    ZAV454LinkerSearchFini(&search);
}

TEST(SpotDesc, PackedLittleEndianWithZeroTail) {
    // The spot length and the number of reads are wider than their fields on purpose, to pin down
    // that the low bits are kept.
    std::vector<uint32_t> spot{0x10203}, fixed{400}, sig{0}, trim_start{4}, trim_len{96},
        nreads{0x104};
    ZAVRow rows[6] = {Row(spot), Row(fixed), Row(sig), Row(trim_start), Row(trim_len), Row(nreads)};
    uint8_t out[16];
    // Filled with a pattern, so bytes 9 to 15 can be zero only if the kernel wrote them.
    std::memset(out, 0xAA, sizeof out);
    ASSERT_RC(0, ZAVMakeSpotDesc(rows, out));
    const uint8_t want[16] = {
        0x03, 0x02,  // spot length, low 16 bits of 0x10203
        0x90, 0x01,  // fixed length 400
        0x00, 0x00,  // signal length
        0x64, 0x00,  // trim end 4 + 96
        0x04,        // reads, low 8 bits
        0,    0,    0, 0, 0, 0, 0,
    };
    EXPECT_EQ(0, std::memcmp(want, out, 16));
    std::vector<uint32_t> empty;
    // Empties one row at a time; any one of the six is enough to refuse the spot.
    for (int i = 0; i < 6; ++i) {
        ZAVRow shorter[6] = {rows[0], rows[1], rows[2], rows[3], rows[4], rows[5]};
        shorter[i] = Row(empty);
        EXPECT_RC(kShort, ZAVMakeSpotDesc(shorter, out)) << "row " << i;
    }
}

// Holds the nine rows of a read descriptor call in vectors and strings. The rows that Fill sets
// point into this object, so it must stay alive and unchanged while they are in use. The filters
// and label starts can stay empty, since the kernels do not read them.
struct ReadDescRows {
    std::vector<uint32_t> n, starts, lens, types, filters, label_starts, label_lens;
    std::string keys, labels;
    void Fill(ZAVRow rows[9]) const {
        rows[0] = Row(n), rows[1] = Row(starts), rows[2] = Row(lens), rows[3] = Row(types);
        rows[4] = Row(filters);
        // Keys and labels are text and so 8 bits wide, unlike the other rows.
        rows[5] = ZAVRow{reinterpret_cast<const uint8_t *>(keys.data()), 8, keys.size()};
        rows[6] = Row(label_starts), rows[7] = Row(label_lens);
        rows[8] = ZAVRow{reinterpret_cast<const uint8_t *>(labels.data()), 8, labels.size()};
    }
};

TEST(ReadDesc, LabelsCutToTheLabelRowAndFieldsCleared) {
    // Longer than the 74 bytes of the label field, and followed by another label, so both the cut
    // and the place where the next label begins are tested.
    const std::string long_label(80, 'L');
    ReadDescRows r{{3},
                   {0, 0x10004, 30},
                   {4, 26, 70},
                   {0, 1, 3},
                   {},
                   {},
                   {7, 80, 9},
                   "TGx",
                   "Adapter" + long_label + "Frag"};
    ZAVRow rows[9];
    r.Fill(rows);
    uint32_t n = 0;
    ASSERT_RC(0, ZAVReadDescCount(rows, &n));
    ASSERT_EQ(3u, n);
    // The pattern would show through wherever a descriptor is not cleared before it is filled.
    std::vector<uint8_t> out(3 * 80, 0xAA);
    ASSERT_RC(0, ZAVMakeReadDesc(rows, out.data(), n));
    // Read 0: start 0, length 4, technical, key 'T', "Adapter" then zeros.
    std::vector<uint8_t> want0(80, 0);
    // Byte 2 is the low half of the length and byte 5 the key character. Start, type and the high
    // length byte stay 0.
    want0[2] = 4, want0[5] = 'T';
    std::memcpy(&want0[6], "Adapter", 7);
    EXPECT_EQ(want0, std::vector<uint8_t>(out.begin(), out.begin() + 80));
    // Read 1: start 0x10004 keeps its low 16 bits; 74 label bytes, no NUL.
    EXPECT_EQ(0x04, out[80]);
    // The second byte of the start: 0x10004 loses its bit 16 and leaves 04 00.
    EXPECT_EQ(0x00, out[81]);
    EXPECT_EQ(1, out[84]);
    EXPECT_EQ('G', out[85]);
    // The label field of read 1 spans bytes 86 to 159 and is filled to its last byte.
    EXPECT_EQ(std::string(74, 'L'), std::string(out.begin() + 86, out.begin() + 160));
    // Read 2: 9 asked, 4 left in the label row; type 3 has the biological bit.
    EXPECT_EQ(1, out[164]);
    // Reading it as a C string also proves the NUL behind the four bytes.
    EXPECT_EQ("Frag", std::string(reinterpret_cast<const char *>(&out[166])));
    // The four label bytes end at 160 + 6 + 4 = 170, and the rest of the descriptor must be zero.
    EXPECT_EQ(std::vector<uint8_t>(70, 0), std::vector<uint8_t>(out.begin() + 170, out.end()));
}

TEST(ReadDesc, RowsShorterThanTheCount) {
    // The accepted form that the cases below shorten one row at a time. Its filter, label start
    // and label rows are empty, which shows that these are not required.
    const ReadDescRows full{{2}, {0, 4}, {4, 6}, {0, 1}, {}, {}, {0, 0}, "TT", ""};
    struct Case {
        const char *what;
        ReadDescRows rows;
    } cases[] = {
        {"no count", {{}, {0, 4}, {4, 6}, {0, 1}, {}, {}, {0, 0}, "TT", ""}},
        {"starts", {{2}, {0}, {4, 6}, {0, 1}, {}, {}, {0, 0}, "TT", ""}},
        {"lengths", {{2}, {0, 4}, {}, {0, 1}, {}, {}, {0, 0}, "TT", ""}},
        {"types", {{2}, {0, 4}, {4, 6}, {0}, {}, {}, {0, 0}, "TT", ""}},
        {"keys", {{2}, {0, 4}, {4, 6}, {0, 1}, {}, {}, {0, 0}, "T", ""}},
        {"label lengths", {{2}, {0, 4}, {4, 6}, {0, 1}, {}, {}, {0}, "TT", ""}},
    };
    ZAVRow rows[9];
    uint32_t n = 0;
    full.Fill(rows);
    // Checked first, so the failures that follow come from the shortened row and not from the
    // rest.
    EXPECT_RC(0, ZAVReadDescCount(rows, &n));
    for (const Case &c : cases) {
        c.rows.Fill(rows);
        EXPECT_RC(kShort, ZAVReadDescCount(rows, &n)) << c.what;
    }
}

TEST(Readn, ParsingValues) {
    // The cases cover labels that are absent, plain, cut by a second colon or led by a blank, then
    // lengths with blanks, trailing text or too many digits. The last three lack a valid type, the
    // second bar or any type at all.
    struct Case {
        const char *text;
        RC rc;
        uint32_t type, len, label_len;
    } cases[] = {
        {"T|25|x", 0, 0, 25, 0},
        {"B|36|x", 0, 1, 36, 0},
        {"B:Mate1|36|", 0, 1, 36, 5},
        {"T:Link:er|44|x|y", 0, 0, 44, 4},
        {"B: 12|  7 junk|", 0, 1, 7, 3},
        {"B|99999999999|x", 0, 1, 2147483647u, 0},
        {"X|25|x", RC(rcZAV, rcTable, rcOpening, rcMetadata, rcCorrupt), 0, 0, 0},
        {"B|36", RC(rcZAV, rcTable, rcOpening, rcMetadata, rcCorrupt), 0, 0, 0},
        {"|36|x", RC(rcZAV, rcTable, rcOpening, rcMetadata, rcCorrupt), 0, 0, 0},
    };
    for (const Case &c : cases) {
        // Preset to 9, so the zeros expected beside an error show that the record is cleared even
        // when parsing fails.
        ZAVReadSeg rec{9, 9, 9, 9, 9};
        EXPECT_RC(c.rc, ZAVReadnParse(c.text, std::strlen(c.text), &rec)) << c.text;
        EXPECT_EQ(c.type, rec.type) << c.text;
        EXPECT_EQ(c.len, rec.len) << c.text;
        EXPECT_EQ(c.label_len, rec.label_len) << c.text;
    }
}

std::vector<std::vector<uint32_t>> Segs(const ZAVReadSeg *r, size_t n) {
    std::vector<std::vector<uint32_t>> out;
    for (size_t i = 0; i < n; ++i)
        out.push_back({r[i].type, r[i].start, r[i].len, r[i].label_start, r[i].label_len});
    return out;
}

TEST(Readn, StoredLayoutAndEqualSplit) {
    // The two records cover 25 + 36 = 61 bases and their labels 3 + 5 = 8 characters. Padding
    // reads in the cases below therefore carry label start 8.
    const ZAVReadSeg stored[2] = {{0, 0, 25, 0, 3}, {1, 25, 36, 3, 5}};
    EXPECT_FALSE(ZAVReadnIsEqualSplit(stored, 2));
    // The spot lengths fall on the records' end, inside the second read and inside the first. The
    // counts asked are below, equal to and above the two stored.
    struct Case {
        const char *what;
        uint32_t nreads, spot_len;
        Reads want;
    } cases[] = {
        {"as stored", 2, 61, {{0, 0, 25, 0, 3}, {1, 25, 36, 3, 5}}},
        {"clipped to 50", 2, 50, {{0, 0, 25, 0, 3}, {1, 25, 25, 3, 5}}},
        {"second beyond 20", 2, 20, {{0, 0, 20, 0, 3}, {1, 20, 0, 3, 5}}},
        {"one asked", 1, 61, {{0, 0, 25, 0, 3}}},
        {"padded",
         4,
         61,
         {{0, 0, 25, 0, 3}, {1, 25, 36, 3, 5}, {0, 61, 0, 8, 0}, {0, 61, 0, 8, 0}}},
        {"none asked", 0, 61, {}},
    };
    for (const Case &c : cases) {
        ZAVReadSeg out[8];
        ZAVReadsStored(stored, 2, c.nreads, c.spot_len, out);
        EXPECT_EQ(c.want, Segs(out, c.nreads)) << c.what;
    }
    // A technical read before a last one ending at 0: all to read 0.
    const ZAVReadSeg ends_at_zero[2] = {{0, 0, 0, 0, 0}, {1, 0, 0, 0, 0}};
    // The first read is technical, so the equal split does not apply although the end is 0.
    EXPECT_FALSE(ZAVReadnIsEqualSplit(ends_at_zero, 2));
    ZAVReadSeg out[3];
    ZAVReadsStored(ends_at_zero, 2, 2, 70, out);
    EXPECT_EQ((Reads{{0, 0, 70, 0, 0}, {1, 70, 0, 0, 0}}), Segs(out, 2));

    const ZAVReadSeg bio_zero[2] = {{1, 0, 0, 0, 0}, {1, 0, 0, 0, 0}};
    // The same lengths with a biological first read: now nothing is described and the split
    // applies.
    EXPECT_TRUE(ZAVReadnIsEqualSplit(bio_zero, 2));
    EXPECT_TRUE(ZAVReadnIsEqualSplit(nullptr, 0));
    ZAVReadsEqualSplit(3, 100, out);
    // 100 / 3 is 33, so the reads end at 99 and one base is left over.
    EXPECT_EQ((Reads{{1, 0, 33, 0, 0}, {1, 33, 33, 0, 0}, {1, 66, 33, 0, 0}}), Segs(out, 3));
}

TEST(FixReadSeg, SegmentsClippedToTheSpot) {
    const std::vector<uint16_t> segs{10, 20, 30, 5, 5, 5, 25, 0};
    // Two 16-bit values make one 32-bit element, so eight numbers are a row of four.
    ZAVRow row{reinterpret_cast<const uint8_t *>(segs.data()), 32, 4};
    uint32_t out[255][2];
    uint64_t n = 0;
    ASSERT_RC(0, ZAVFixReadSeg(row, 25, out, &n));
    ASSERT_EQ(4u, n);
    // {10, 20} would end at 30 and is cut to 15 bases, {30, 5} begins past the spot and moves to
    // its end, and {5, 5} fits. {25, 0} sits exactly on the end and stays as it is.
    const uint32_t want[4][2] = {{10, 15}, {25, 0}, {5, 5}, {25, 0}};
    EXPECT_EQ(0, std::memcmp(want, out, sizeof want));
    // The row length is taken modulo 256.
    std::vector<uint16_t> many(2 * 257, 1);
    // 257 modulo 256 leaves one segment, which must not be taken for an error or for 257.
    row = ZAVRow{reinterpret_cast<const uint8_t *>(many.data()), 32, 257};
    ASSERT_RC(0, ZAVFixReadSeg(row, 25, out, &n));
    EXPECT_EQ(1u, n);
}

// ---- through the exports ----

TEST(ReadDescExports, FactoriesAndRows) {
    for (const char *name :
         {"ORVA_ZAV_bio_start", "ORVA_ZAV__454__dynamic_read_desc", "ORVA_ZAV_make_spot_desc",
          "ORVA_ZAV_make_read_desc", "ORVA_ZAV_read_seg_from_readn", "ORVA_ZAV_fix_read_seg"})
        FindTransformExport(name);

    const std::vector<int32_t> starts{0, 4};
    const std::vector<uint8_t> types{0, 1};
    TransformFunction bio("ORVA_ZAV_bio_start");
    ASSERT_RC(0, bio.rc);
    EXPECT_EQ(vftDetRow, bio.desc.variant);
    // The last argument matches the element width that the row function writes: 32 bits here, 64
    // for a segment, 128 and 640 for the descriptors.
    RowCallResult r = CallRow(bio.desc, {RowOf(starts), RowOf(types)}, 32);
    EXPECT_RC(0, r.rc);
    EXPECT_EQ(std::vector<int32_t>{4}, AsValues<int32_t>(r.bytes));
    // One argument is missing, which the row function refuses before it reads any row.
    EXPECT_RC(kShort, CallRow(bio.desc, {RowOf(starts)}, 32).rc);

    const std::vector<uint16_t> segs{10, 20};
    const std::vector<uint32_t> len25{25}, none;
    TransformFunction fix("ORVA_ZAV_fix_read_seg");
    const VRowArg seg_row{1, 32, 0, segs.data(), 0};  // one U16[2] element
    r = CallRow(fix.desc, {seg_row, RowOf(len25)}, 64);
    EXPECT_RC(0, r.rc);
    EXPECT_EQ((std::vector<uint32_t>{10, 15}), AsValues<uint32_t>(r.bytes));
    // The spot length row is present but empty, so there is nothing to clip against.
    EXPECT_RC(kShort, CallRow(fix.desc, {seg_row, RowOf(none)}, 64).rc);

    const std::vector<uint32_t> one{1};
    const std::vector<uint8_t> n1{1};
    TransformFunction spot("ORVA_ZAV_make_spot_desc");
    r = CallRow(spot.desc,
                {RowOf(len25), RowOf(len25), RowOf(one), RowOf(one), RowOf(len25), RowOf(n1)}, 128);
    EXPECT_RC(0, r.rc);
    EXPECT_EQ(1u, r.count);
    // 0x19 is 25, and 0x1a is the trim end 1 + 25. The explicit size 16 is needed because the
    // literal contains NUL bytes.
    EXPECT_EQ(std::string("\x19\0\x19\0\x01\0\x1a\0\x01\0\0\0\0\0\0\0", 16), r.bytes);

    TransformFunction rd("ORVA_ZAV_make_read_desc");
    const std::vector<uint8_t> n2{2}, filt{0, 0};
    const std::vector<int32_t> label_starts{0, 1};
    const std::vector<uint32_t> lens{4, 21}, label_lens{1, 2};
    r = CallRow(rd.desc,
                {RowOf(n2), RowOf(starts), RowOf(lens), RowOf(types), RowOf(filt), TextRow("TT"),
                 RowOf(label_starts), RowOf(label_lens), TextRow("abc")},
                640);
    EXPECT_RC(0, r.rc);
    ASSERT_EQ(2u, r.count);
    // The first label is one character, "a", behind the key 'T'; the second takes the next two,
    // "bc". The seven written bytes and 73 zeros make 80.
    EXPECT_EQ(std::string("\0\0\x04\0\0Ta", 7) + std::string(73, '\0'), r.bytes.substr(0, 80));
    EXPECT_EQ(std::string("\x04\0\x15\0\x01Tbc", 8) + std::string(72, '\0'), r.bytes.substr(80));
}

TEST(ReadDescExports, DynamicReadDescVariants) {
    // The factory chooses by the number of parameters alone, so their descriptions can stay at
    // default values.
    const std::vector<VFunctionParam> two_params(2), three_params(3);
    VFunctionParams two{2, 0, const_cast<VFunctionParam *>(two_params.data())};
    VFunctionParams three{3, 0, const_cast<VFunctionParam *>(three_params.data())};
    const std::string spot_text = "TCAG" + RandomBases(30, 5) + kLinker + RandomBases(22, 6);
    std::string damaged = spot_text;
    // The linker covers positions 34 to 77, so this changes one of its bases and leaves the spot's
    // length alone.
    damaged[40] = damaged[40] == 'A' ? 'C' : 'A';  // one edit inside the linker
    const std::vector<uint8_t> spot = Codes(spot_text), spot1 = Codes(damaged);

    TransformFunction key_only("ORVA_ZAV__454__dynamic_read_desc", nullptr, nullptr, &two);
    ASSERT_RC(0, key_only.rc);
    EXPECT_EQ(vftRow, key_only.desc.variant);
    // The layout by key length needs nothing kept between rows.
    EXPECT_EQ(nullptr, key_only.desc.self);
    RowCallResult r = CallRow(key_only.desc, {RowOf(spot), TextRow("TCAG")}, 96);
    EXPECT_EQ((Reads{{0, 0, 4}, {1, 4, 96}}), Triples(AsValues<uint32_t>(r.bytes)));
    EXPECT_RC(kKeyLong,
              CallRow(key_only.desc, {RowOf(std::vector<uint8_t>{0}), TextRow("TCAG")}, 96).rc);

    // Without a constant the distance is 5; the constant 0 asks an exact match.
    const uint32_t zero = 0;
    // 32 bits times a dimension of 1 is the smallest constant the factory accepts.
    VFactoryParam c0{{32, 1, vtdUint}, 1, &zero};
    VFactoryParams exact{1, 0, &c0};
    TransformFunction near("ORVA_ZAV__454__dynamic_read_desc", nullptr, nullptr, &three);
    TransformFunction strict("ORVA_ZAV__454__dynamic_read_desc", nullptr, &exact, &three);
    ASSERT_RC(0, near.rc);
    ASSERT_RC(0, strict.rc);
    EXPECT_EQ(vftDetRow, near.desc.variant);
    EXPECT_NE(nullptr, near.desc.whack);
    // The default distance is read straight from the state that the factory made.
    EXPECT_EQ(5, static_cast<ZAV454LinkerSearch *>(near.desc.self)->max_distance);
    const Reads found{{0, 0, 4}, {1, 4, 30}, {0, 34, 44}, {1, 78, 22}};
    const Reads missed{{0, 0, 4}, {1, 4, 96}, {0, 100, 0}, {1, 100, 0}};
    std::vector<VRowArg> args{RowOf(spot1), TextRow("TCAG"), TextRow(kLinker)};
    // One substitution is within distance 5, so the linker is still found at 30. The exact search
    // below misses it and gives the layout without a linker.
    EXPECT_EQ(found, Triples(AsValues<uint32_t>(CallRow(near.desc, args, 96).bytes)));
    EXPECT_EQ(missed, Triples(AsValues<uint32_t>(CallRow(strict.desc, args, 96).bytes)));
    args[0] = RowOf(spot);
    // The undamaged spot shows that the strict search does find an exact linker, so the miss
    // before came from the edit.
    EXPECT_EQ(found, Triples(AsValues<uint32_t>(CallRow(strict.desc, args, 96).bytes)));
    // The limit on the linker's length reaches the caller through the row function too.
    args[2] = TextRow(std::string(4096, 'A'));
    EXPECT_RC(kLinkerLong, CallRow(strict.desc, args, 96).rc);
}

// Writes tables with chosen metadata and runs the READ_n factory over them. The table opened last
// is the one that Call uses; earlier ones stay open until the test ends, so a test can hold
// several at once.
class ReadnTable : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_RC(0, KDBManagerMakeRead(&mgr_, nullptr)); }
    void TearDown() override {
        // The tables go before the manager that opened them.
        KTableRelease(tbl_);
        for (const KTable *t : kept_) KTableRelease(t);
        KDBManagerRelease(mgr_);
    }
    const KTable *Open(const SpotTableSpec &spec) {
        // A number per table keeps their directories apart within one test.
        const std::string dir = tmp_ / ("t" + std::to_string(opened_++));
        WriteSpotTable(dir, spec);
        if (tbl_ != nullptr) kept_.push_back(tbl_);
        tbl_ = nullptr;
        EXPECT_RC(0, KDBManagerOpenTableRead(mgr_, &tbl_, "%s", dir.c_str()));
        return tbl_;
    }
    int opened_ = 0;
    std::vector<const KTable *> kept_;
    // The reads of a spot through the factory over the table.
    Reads Call(uint8_t nreads, uint32_t spot_len, RC *rc) {
        VFactoryInfo info{};
        info.table = PhysicalTableServices::TableOf(tbl_);
        TransformFunction fn("ORVA_ZAV_read_seg_from_readn", &info);
        *rc = fn.rc;
        // A failed factory gives no reads, and its code is left in *rc; no row is called.
        if (fn.rc != 0) return {};
        // Holds for the stored layout and for the equal split alike.
        EXPECT_EQ(vftRow, fn.desc.variant);
        const std::vector<uint8_t> n{nreads};
        const std::vector<uint32_t> len{spot_len};
        RowCallResult r = CallRow(fn.desc, {RowOf(n), RowOf(len)}, 160);
        *rc = r.rc;
        std::vector<uint32_t> flat = AsValues<uint32_t>(r.bytes);
        Reads out;
        // Five 32-bit values make one read of 160 bits.
        for (size_t i = 0; i + 4 < flat.size(); i += 5)
            out.push_back({flat[i], flat[i + 1], flat[i + 2], flat[i + 3], flat[i + 4]});
        return out;
    }
    PhysicalTableServices services_;
    const KDBManager *mgr_ = nullptr;
    const KTable *tbl_ = nullptr;
    TestTempDir tmp_;
};

TEST_F(ReadnTable, LayoutFromTheMetadata) {
    // READ_3 after a gap is never read; the gap ends the list.
    SpotTableSpec spec;
    spec.metadata = ReadnNodes({"T:Adapter|25|x", "B|36|x"});
    spec.metadata.push_back({"READ_3", "B|99|x", {}, {}});
    Open(spec);
    RC rc = 0;
    // The spot is shorter than the 61 bases of the records, so the second read is cut from 36 to
    // 25.
    EXPECT_EQ((Reads{{0, 0, 25, 0, 7}, {1, 25, 25, 7, 0}}), Call(2, 50, &rc));
    EXPECT_RC(0, rc);
    // The third read is padding at 61 with label start 7, not the 99 bases of READ_3.
    EXPECT_EQ((Reads{{0, 0, 25, 0, 7}, {1, 25, 36, 7, 0}, {0, 61, 0, 7, 0}}), Call(3, 61, &rc));

    // Empty rows of either parameter, for both row functions.
    SpotTableSpec none;
    // Metadata without READ_0, so this table gets the equal split.
    none.metadata = {{"NREADS", "1", {}, {}}};
    // A braced list is evaluated left to right, so tbl_ is read before Open replaces it. The first
    // table has the stored layout, the second the equal split, and both are still open.
    for (const KTable *tbl : {tbl_, Open(none)}) {
        VFactoryInfo info{};
        info.table = PhysicalTableServices::TableOf(tbl);
        TransformFunction fn("ORVA_ZAV_read_seg_from_readn", &info);
        ASSERT_RC(0, fn.rc);
        const std::vector<uint8_t> n{1}, no_n;
        const std::vector<uint32_t> len{10}, no_len;
        EXPECT_RC(kShort, CallRow(fn.desc, {RowOf(no_n), RowOf(len)}, 160).rc);
        EXPECT_RC(kShort, CallRow(fn.desc, {RowOf(n), RowOf(no_len)}, 160).rc);
        // With both rows filled the same function succeeds, so the failures above come from the
        // empty rows.
        EXPECT_RC(0, CallRow(fn.desc, {RowOf(n), RowOf(len)}, 160).rc);
    }
}

TEST_F(ReadnTable, EqualSplitWithoutNodesAndErrors) {
    SpotTableSpec spec;
    // "bad" has no bars and does not parse, so loading ends with no records and no error. The 3 in
    // the expected split comes from the call's argument.
    spec.metadata = {{"NREADS", "3", {}, {}}, {"READ_0", "bad", {}, {}}};
    Open(spec);
    RC rc = 0;
    EXPECT_EQ((Reads{{1, 0, 33, 0, 0}, {1, 33, 33, 0, 0}, {1, 66, 33, 0, 0}}), Call(3, 100, &rc));
    EXPECT_RC(0, rc);
    // Zero reads must give an empty result and not a division by zero.
    EXPECT_EQ(Reads{}, Call(0, 100, &rc));

    // No metadata: the open's failure is the factory's.
    static const ZAVTableServices no_metadata{
        [](const VTable *, const KMetadata **meta) {
            *meta = nullptr;
            return RC(rcZAV, rcTable, rcAccessing, rcFunction, rcUnsupported);
        },
        PhysicalTableServices::OpenIndex, PhysicalTableServices::FindParam};
    ZAVTableServicesSet(&no_metadata);
    // The reads are not looked at; what counts is the factory's code in rc.
    Call(1, 10, &rc);
    EXPECT_RC(RC(rcZAV, rcTable, rcAccessing, rcFunction, rcUnsupported), rc);
}

}  // namespace
