/*
 * Holds the fixed data of eight small legacy runs and hands each to the writer of its layout.
 * Helpers turn base text and number patterns into spots; the public functions gather these in a
 * table struct, set what applies to the whole run, and pass it on with the directory. The Illumina
 * spot sets are shared between two layouts each, so changing one alters two runs. The header lists
 * the same values, so data and header must change together.
 */
#include "testing/legacy_matrix_run.h"

#include <cstring>
#include <vector>

#include "testing/legacy_454v1_run.h"
#include "testing/legacy_column_writer.h"
#include "testing/legacy_layout_writer.h"
#include "testing/legacy_table_writer.h"

namespace {

// A letter's position in "ACGT" is its code, so "TCAG" gives 3 1 0 2. The text must hold just
// these four letters, since strchr finds no position for others.
std::vector<uint8_t> Bases(const char *text) {
    std::vector<uint8_t> out;
    for (const char *c = text; *c != 0; ++c)
        out.push_back(uint8_t(std::strchr("ACGT", *c) - "ACGT"));
    return out;
}

// The sum is taken in int before the cast, so step may be negative: Rising(40, -1, 5) gives 40 39
// 38 37 36. Results outside 0 to 255 would wrap.
std::vector<uint8_t> Rising(uint8_t first, int step, size_t n) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i < n; ++i) out.push_back(uint8_t(first + step * int(i)));
    return out;
}

// clips is read by position: adapter left, adapter right, quality left, quality right. It must
// hold four values, as the indexing does not check.
Legacy454Spot Spot454(const char *bases, std::vector<uint8_t> quality, std::vector<uint16_t> signal,
                      std::vector<uint16_t> position, std::vector<uint16_t> clips) {
    Legacy454Spot s;
    s.bases = Bases(bases);
    s.quality = std::move(quality);
    s.signal = std::move(signal);
    s.position = std::move(position);
    s.clip_adapter_left = clips[0];
    s.clip_adapter_right = clips[1];
    s.clip_quality_left = clips[2];
    s.clip_quality_right = clips[3];
    return s;
}

// Takes clips in the order Spot454 does. types and segments run in parallel, one entry per read.
Legacy454V1Spot Spot454V1(const char *bases, std::vector<uint8_t> quality,
                          std::vector<uint16_t> signal, std::vector<uint16_t> position,
                          std::vector<uint16_t> clips, std::vector<uint8_t> types,
                          std::vector<std::pair<uint16_t, uint16_t>> segments) {
    Legacy454V1Spot s;
    s.bases = Bases(bases);
    s.quality = std::move(quality);
    s.signal = std::move(signal);
    s.position = std::move(position);
    s.clip_adapter_left = clips[0];
    s.clip_adapter_right = clips[1];
    s.clip_quality_left = clips[2];
    s.clip_quality_right = clips[3];
    s.read_type = std::move(types);
    s.read_seg = std::move(segments);
    return s;
}

std::vector<uint16_t> Positions(uint16_t first, size_t n) {
    std::vector<uint16_t> out;
    for (size_t i = 0; i < n; ++i) out.push_back(uint16_t(first + i));
    return out;
}

// quality is taken as given, so its length decides whether the spot suits a four-channel or a
// one-channel layout.
LegacyLayoutSpot IlluminaSpot(const char *bases, std::vector<int8_t> quality) {
    LegacyLayoutSpot s;
    s.bases = Bases(bases);
    s.quality = std::move(quality);
    // Channel values play no part in the default columns.
    s.signal = s.intensity = s.noise = std::vector<uint16_t>(4 * s.bases.size(), 1);
    return s;
}

// Four qualities per base.
std::vector<LegacyLayoutSpot> FourChannelSpots() {
    // Each run of four values belongs to one base: 16 values for the 4 bases of the first spot, 8
    // for 2, then 12 for 3.
    return {
        IlluminaSpot("ACGT", {-5, -5, -5, -5, 20, -3, -4, -5, -5, -5, -5, -5, 40, 1, 2, 3}),
        IlluminaSpot("GG", {30, -5, -5, -5, 10, 0, -1, -2}),
        IlluminaSpot("TAC", {5, 6, 7, 8, 12, -5, -5, -5, -5, -5, -5, -5}),
    };
}

// One phred quality per base.
std::vector<LegacyLayoutSpot> OneChannelSpots() {
    return {
        IlluminaSpot("ACGTAC", {30, 31, 0, 33, 34, 35}),
        IlluminaSpot("GGTT", {10, 10, 10, 10}),
        IlluminaSpot("AAAAA", {1, 2, 3, 4, 5}),
    };
}

// The three vectors must be equally long, because the stored read count comes from types alone.
void SetReads(LegacyLayoutSpot *s, std::vector<uint8_t> types, std::vector<int32_t> starts,
              std::vector<uint32_t> lengths) {
    s->read_type = std::move(types);
    s->read_start = std::move(starts);
    s->read_len = std::move(lengths);
}

}  // namespace

void WriteLegacy454V0Run(const std::string &dir) {
    Legacy454Table t;
    // The number of signals is independent of the number of bases: the first spot has 4 signals
    // for 8 bases, the second 2 for 6.
    t.spots = {
        Spot454("TCAGACGT", Rising(30, 1, 8), {100, 0, 210, 95}, {1, 2, 4, 5, 7, 8, 9, 12},
                {0, 0, 5, 8}),
        Spot454("TCAGGG", {20, 20, 0, 20, 20, 20}, {80, 600}, {1, 3, 5, 7, 9, 11}, {1, 6, 5, 6}),
        Spot454("TCAGTTTAC", Rising(9, -1, 9), {1, 2, 3}, Positions(2, 9), {0, 0, 5, 0}),
    };
    LegacyWrite454Table(dir, t);
}

void WriteLegacy454V1LinkerRun(const std::string &dir) {
    Legacy454V1Table t;
    t.linker_sequence = "GTTGGAACCG";
    t.platform = 1;
    // Each spot carries four types, segments, label pieces and filters to match this count. In the
    // first spot the segment lengths add up to its bases: 4 + 2 + 4 + 2 = 12.
    t.nreads = 4;
    t.spots = {
        Spot454V1("TCAGACGTTGTT", Rising(10, 1, 12), {100, 0, 210},
                  {1, 2, 4, 5, 7, 8, 9, 12, 13, 15, 16, 18}, {0, 0, 5, 12}, {0, 1, 0, 1},
                  {{0, 4}, {4, 2}, {6, 4}, {10, 2}}),
        Spot454V1("TCAGGGGT", {20, 20, 20, 20, 20, 20, 0, 20}, {80, 600},
                  {1, 2, 250, 4, 5, 260, 3, 8}, {1, 7, 2, 0}, {0, 1, 0, 1},
                  {{0, 4}, {4, 2}, {6, 4}, {10, 2}}),
        Spot454V1("TCAGA", Rising(40, -1, 5), {7}, {1, 2, 3, 4, 40000}, {0, 0, 1, 5}, {0, 3, 0, 1},
                  {{0, 4}, {4, 1}, {5, 0}, {5, 0}}),
    };
    // One row per spot, taken by index in the loop, so a spot added above needs a row here too.
    const std::vector<std::vector<uint8_t>> filters = {{0, 0, 0, 0}, {0, 1, 2, 3}, {0, 0, 0, 0}};
    for (size_t i = 0; i < t.spots.size(); ++i) {
        // Four names run together, cut by start and length: 7 characters from 0 are Adapter, 5
        // from 7 Mate1, 6 from 12 Linker and 5 from 18 Mate2.
        t.spots[i].label = "AdapterMate1LinkerMate2";
        t.spots[i].label_start = {0, 7, 12, 18};
        t.spots[i].label_len = {7, 5, 6, 5};
        t.spots[i].rd_filter = filters[i];
    }
    LegacyWrite454V1Table(dir, t);
}

void WriteLegacy454V1Run(const std::string &dir) {
    // linker_sequence, platform and nreads keep the struct's defaults, and each spot has two types
    // and two segments instead of four.
    Legacy454V1Table t;
    t.spots = {
        Spot454V1("TCAGACGT", Rising(30, 1, 8), {100, 0, 210, 95}, {1, 2, 4, 5, 7, 8, 9, 12},
                  {0, 0, 5, 8}, {0, 1}, {{0, 4}, {4, 4}}),
        Spot454V1("TCAGGG", {20, 20, 0, 20, 20, 20}, {80, 600}, {250, 4, 7, 300, 2, 9},
                  {1, 6, 5, 6}, {0, 1}, {{0, 4}, {4, 2}}),
        Spot454V1("TCAGTTTAC", Rising(9, -1, 9), {1, 2, 3}, Positions(2, 9), {0, 0, 5, 0}, {0, 1},
                  {{0, 4}, {4, 9}}),
    };
    LegacyWrite454V1Table(dir, t);
}

void WriteLegacyIlluminaV0aRun(const std::string &dir) {
    LegacyLayoutTable t;
    t.spots = FourChannelSpots();
    LegacyWriteIlluminaV0aTable(dir, t);
}

void WriteLegacyIlluminaV0bRun(const std::string &dir) {
    LegacyLayoutTable t;
    t.spots = OneChannelSpots();
    // The v0 writer stores no read columns, so the read count goes in as a root node for the whole
    // table.
    t.metadata = {{"NREADS", zav_testing::NodeNumber(2, 1), {}, {}}};
    LegacyWriteIlluminaV0bTable(dir, t);
}

void WriteLegacyIlluminaV1aRun(const std::string &dir) {
    LegacyLayoutTable t;
    t.spots = FourChannelSpots();
    // The read lengths add up to each spot's bases: 4, then 1 + 1 = 2, then 3. The spots must be
    // assigned before they are indexed.
    SetReads(&t.spots[0], {1}, {0}, {4});
    SetReads(&t.spots[1], {0, 1}, {0, 1}, {1, 1});
    SetReads(&t.spots[2], {1}, {0}, {3});
    LegacyWriteIlluminaV1aTable(dir, t);
}

void WriteLegacyIlluminaV1bRun(const std::string &dir) {
    LegacyLayoutTable t;
    t.spots = OneChannelSpots();
    // The second read starts where the first ends, at 2, and 2 + 4 covers the 6 bases.
    SetReads(&t.spots[0], {0, 1}, {0, 2}, {2, 4});
    SetReads(&t.spots[1], {1}, {0}, {4});
    SetReads(&t.spots[2], {1}, {0}, {5});
    LegacyWriteIlluminaV1bTable(dir, t);
}

void WriteLegacyAbiV1Run(const std::string &dir) {
    LegacyAbiTable t;
    // signal and color_matrix stay empty in this run, so no SIGNAL column and no COLOR_MATRIX node
    // are written.
    t.spots.resize(3);
    // In the usual two-base colour code, key T followed by 3 1 3 1 spells A C G T.
    t.spots[0].colors = {3, 1, 3, 1};
    t.spots[0].cs_key = "T";
    t.spots[0].quality = {30, 31, 32, 33};
    t.spots[0].read_start = {0};
    t.spots[0].read_len = {4};
    t.spots[0].read_type = {1};
    t.spots[1].colors = {0, 1, 2, 3};
    t.spots[1].cs_key = "T";
    t.spots[1].quality = {20, 0, 20, 20};
    t.spots[1].read_start = {0};
    t.spots[1].read_len = {4};
    t.spots[1].read_type = {1};
    t.spots[2].colors = {3, 1, 0, 2};
    // Two reads need two key bases. Each read starts afresh from its own key: T with 3 1 gives AC,
    // G with 0 2 gives GA.
    t.spots[2].cs_key = "TG";
    t.spots[2].quality = {5, 6, 7, 8};
    t.spots[2].read_start = {0, 2};
    t.spots[2].read_len = {2, 2};
    t.spots[2].read_type = {1, 1};
    LegacyWriteAbiV1Table(dir, t);
}
