// Three-spot runs of the eight older layouts, known only by their
// recognisers, dumped whole by the zav-dump program with no column named:
// each run's default columns for its platform, a column that its layout
// cannot resolve left out. The expected text is worked out from the runs'
// contents (testing/legacy_matrix_run.h) and the layouts' productions.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "domain/manager.h"
#include "domain/zav_table.h"
#include "engine/table.h"
#include "testing/legacy_matrix_run.h"
#include "testsupport/rc_expect.h"
#include "testsupport/temp_dir.h"

namespace {

// Dumps whole runs of the older layouts with the dump program and compares the output byte for
// byte with fixed text. Each row of kCases ties a layout name to a function that writes a run and
// to the dump expected of it. The test writes the run, checks through Layout that opening it
// yields that layout, then runs the program on it through the shell and reads back its output and
// error files with ReadAll. The run must exist before either step, and the program must have ended
// before its files are read.
std::string ReadAll(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    // Copies the file in one go, newlines included. A file that is empty or cannot be opened gives
    // an empty string, not an error, so a missing output file shows up as a mismatch with the
    // expected text.
    text << in.rdbuf();
    return text.str();
}

// The table declaration the run's recogniser gave it.
std::string Layout(const std::string &dir) {
    const ZAVMgr *mgr = nullptr;
    const ZAVTable *tbl = nullptr;
    const VTable *vtbl = nullptr;
    // Zeroed, so that a table that would not open gives an empty string, which matches no layout
    // in kCases. The longest declaration there, ORVA:ZAV:Illumina:tbl:v0a#1, has 27 characters, 28
    // with its terminator, so it fits in 128 bytes.
    char spec[128] = {};
    // EXPECT and not ASSERT here, since the fatal form returns without a value and so does not
    // compile in a function that returns a string. The code therefore goes on after a failed open,
    // and the handles start as null for the test on tbl below.
    EXPECT_RC(0, ZAVMgrMakeRead(&mgr));
    // The path is passed as an argument to the format, so a percent sign in it is not read as a
    // conversion.
    EXPECT_RC(0, ZAVMgrOpenTableRead(mgr, &tbl, "%s", dir.c_str()));
    // A VTable that fails to open raises no failure of its own at this point. The spec stays
    // empty, and the caller's comparison with the expected layout reports it.
    if (tbl != nullptr && ZAVTableOpenVTableRead(tbl, &vtbl) == 0) {
        EXPECT_RC(0, VTableTypespec(vtbl, spec, sizeof spec));
        VTableRelease(vtbl);
    }
    ZAVTableRelease(tbl);
    ZAVMgrRelease(mgr);
    return spec;
}

// One layout's input and its wanted output. The three members belong together: the text holds only
// for the contents that write produces, so a change to a run's spots calls for a change to its
// text as well.
struct Case {
    const char *layout;  // the table declaration
    void (*write)(const std::string &dir);
    // The program's entire standard output, down to the newline after the last spot's last column.
    // The order of columns and spots counts as much as the values. A column that the layout lacks
    // has no line at all, whereas an empty value such as SPOT_GROUP keeps its line with nothing
    // after the colon and space.
    const char *expected;
};

// 454, oldest layout: platform, key and labels made by the layout, reads
// found by the key, no linker node so no LINKER_SEQUENCE; a quality of 0
// reads N.
const char k454V0[] =
    "1. PLATFORM: ZAV_PLATFORM_454\n"
    "1. NREADS: 2\n"
    "1. READ_TYPE: ZAV_READ_TYPE_TECHNICAL,ZAV_READ_TYPE_BIOLOGICAL\n"
    "1. READ_SEG: {0,4},{4,4}\n"
    "1. LABEL_SEG: {0,7},{7,8}\n"
    "1. LABEL: AdapterFragment\n"
    "1. READ_FILTER: ZAV_READ_FILTER_PASS,ZAV_READ_FILTER_PASS\n"
    "1. SPOT_GROUP: \n"
    "1. FLOW_CHARS: TACG\n"
    "1. KEY_SEQUENCE: TCAG\n"
    "1. READ: TCAGACGT\n"
    "1. QUALITY: 30,31,32,33,34,35,36,37\n"
    "1. CLIP_ADAPTER_LEFT: 0\n"
    "1. CLIP_ADAPTER_RIGHT: 0\n"
    "1. CLIP_QUALITY_LEFT: 5\n"
    "1. CLIP_QUALITY_RIGHT: 8\n"
    "1. SIGNAL: 100,0,210,95\n"
    "1. POSITION: 1,2,4,5,7,8,9,12\n"
    "2. PLATFORM: ZAV_PLATFORM_454\n"
    "2. NREADS: 2\n"
    "2. READ_TYPE: ZAV_READ_TYPE_TECHNICAL,ZAV_READ_TYPE_BIOLOGICAL\n"
    "2. READ_SEG: {0,4},{4,2}\n"
    "2. LABEL_SEG: {0,7},{7,8}\n"
    "2. LABEL: AdapterFragment\n"
    "2. READ_FILTER: ZAV_READ_FILTER_PASS,ZAV_READ_FILTER_PASS\n"
    "2. SPOT_GROUP: \n"
    "2. FLOW_CHARS: TACG\n"
    "2. KEY_SEQUENCE: TCAG\n"
    "2. READ: TCNGGG\n"
    "2. QUALITY: 20,20,0,20,20,20\n"
    "2. CLIP_ADAPTER_LEFT: 1\n"
    "2. CLIP_ADAPTER_RIGHT: 6\n"
    "2. CLIP_QUALITY_LEFT: 5\n"
    "2. CLIP_QUALITY_RIGHT: 6\n"
    "2. SIGNAL: 80,600\n"
    "2. POSITION: 1,3,5,7,9,11\n"
    "3. PLATFORM: ZAV_PLATFORM_454\n"
    "3. NREADS: 2\n"
    "3. READ_TYPE: ZAV_READ_TYPE_TECHNICAL,ZAV_READ_TYPE_BIOLOGICAL\n"
    "3. READ_SEG: {0,4},{4,5}\n"
    "3. LABEL_SEG: {0,7},{7,8}\n"
    "3. LABEL: AdapterFragment\n"
    "3. READ_FILTER: ZAV_READ_FILTER_PASS,ZAV_READ_FILTER_PASS\n"
    "3. SPOT_GROUP: \n"
    "3. FLOW_CHARS: TACG\n"
    "3. KEY_SEQUENCE: TCAG\n"
    "3. READ: TCAGTTTAC\n"
    "3. QUALITY: 9,8,7,6,5,4,3,2,1\n"
    "3. CLIP_ADAPTER_LEFT: 0\n"
    "3. CLIP_ADAPTER_RIGHT: 0\n"
    "3. CLIP_QUALITY_LEFT: 5\n"
    "3. CLIP_QUALITY_RIGHT: 0\n"
    "3. SIGNAL: 1,2,3\n"
    "3. POSITION: 2,3,4,5,6,7,8,9,10\n";

// 454, second layout with a linker: everything stored; segments past the
// spot cut to it; positions below their predecessor raised by 256s, a
// stored value above 32,767 taken by its low byte first.
const char k454V1Linker[] =
    "1. PLATFORM: ZAV_PLATFORM_454\n"
    "1. NREADS: 4\n"
    "1. READ_TYPE: ZAV_READ_TYPE_TECHNICAL,ZAV_READ_TYPE_BIOLOGICAL,"
    "ZAV_READ_TYPE_TECHNICAL,ZAV_READ_TYPE_BIOLOGICAL\n"
    "1. READ_SEG: {0,4},{4,2},{6,4},{10,2}\n"
    "1. LABEL_SEG: {0,7},{7,5},{12,6},{18,5}\n"
    "1. LABEL: AdapterMate1LinkerMate2\n"
    "1. READ_FILTER: ZAV_READ_FILTER_PASS,ZAV_READ_FILTER_PASS,ZAV_READ_FILTER_PASS,"
    "ZAV_READ_FILTER_PASS\n"
    "1. SPOT_GROUP: \n"
    "1. FLOW_CHARS: TACG\n"
    "1. KEY_SEQUENCE: TCAG\n"
    "1. LINKER_SEQUENCE: GTTGGAACCG\n"
    "1. READ: TCAGACGTTGTT\n"
    "1. QUALITY: 10,11,12,13,14,15,16,17,18,19,20,21\n"
    "1. CLIP_ADAPTER_LEFT: 0\n"
    "1. CLIP_ADAPTER_RIGHT: 0\n"
    "1. CLIP_QUALITY_LEFT: 5\n"
    "1. CLIP_QUALITY_RIGHT: 12\n"
    "1. SIGNAL: 100,0,210\n"
    "1. POSITION: 1,2,4,5,7,8,9,12,13,15,16,18\n"
    "2. PLATFORM: ZAV_PLATFORM_454\n"
    "2. NREADS: 4\n"
    "2. READ_TYPE: ZAV_READ_TYPE_TECHNICAL,ZAV_READ_TYPE_BIOLOGICAL,"
    "ZAV_READ_TYPE_TECHNICAL,ZAV_READ_TYPE_BIOLOGICAL\n"
    "2. READ_SEG: {0,4},{4,2},{6,2},{8,0}\n"
    "2. LABEL_SEG: {0,7},{7,5},{12,6},{18,5}\n"
    "2. LABEL: AdapterMate1LinkerMate2\n"
    "2. READ_FILTER: ZAV_READ_FILTER_PASS,ZAV_READ_FILTER_REJECT,ZAV_READ_FILTER_CRITERIA,"
    "ZAV_READ_FILTER_REDACTED\n"
    "2. SPOT_GROUP: \n"
    "2. FLOW_CHARS: TACG\n"
    "2. KEY_SEQUENCE: TCAG\n"
    "2. LINKER_SEQUENCE: GTTGGAACCG\n"
    "2. READ: TCAGGGNT\n"
    "2. QUALITY: 20,20,20,20,20,20,0,20\n"
    "2. CLIP_ADAPTER_LEFT: 1\n"
    "2. CLIP_ADAPTER_RIGHT: 7\n"
    "2. CLIP_QUALITY_LEFT: 2\n"
    "2. CLIP_QUALITY_RIGHT: 0\n"
    "2. SIGNAL: 80,600\n"
    "2. POSITION: 1,2,250,260,261,516,771,776\n"
    "3. PLATFORM: ZAV_PLATFORM_454\n"
    "3. NREADS: 4\n"
    "3. READ_TYPE: ZAV_READ_TYPE_TECHNICAL,ZAV_READ_TYPE_BIOLOGICAL|ZAV_READ_TYPE_FORWARD,"
    "ZAV_READ_TYPE_TECHNICAL,ZAV_READ_TYPE_BIOLOGICAL\n"
    "3. READ_SEG: {0,4},{4,1},{5,0},{5,0}\n"
    "3. LABEL_SEG: {0,7},{7,5},{12,6},{18,5}\n"
    "3. LABEL: AdapterMate1LinkerMate2\n"
    "3. READ_FILTER: ZAV_READ_FILTER_PASS,ZAV_READ_FILTER_PASS,ZAV_READ_FILTER_PASS,"
    "ZAV_READ_FILTER_PASS\n"
    "3. SPOT_GROUP: \n"
    "3. FLOW_CHARS: TACG\n"
    "3. KEY_SEQUENCE: TCAG\n"
    "3. LINKER_SEQUENCE: GTTGGAACCG\n"
    "3. READ: TCAGA\n"
    "3. QUALITY: 40,39,38,37,36\n"
    "3. CLIP_ADAPTER_LEFT: 0\n"
    "3. CLIP_ADAPTER_RIGHT: 0\n"
    "3. CLIP_QUALITY_LEFT: 1\n"
    "3. CLIP_QUALITY_RIGHT: 5\n"
    "3. SIGNAL: 7\n"
    "3. POSITION: 1,2,3,4,64\n";

// 454, second layout without a linker: no labels, and no LINKER_SEQUENCE
// in the layout at all; the platform and the filters made by the layout.
const char k454V1[] =
    "1. PLATFORM: ZAV_PLATFORM_454\n"
    "1. NREADS: 2\n"
    "1. READ_TYPE: ZAV_READ_TYPE_TECHNICAL,ZAV_READ_TYPE_BIOLOGICAL\n"
    "1. READ_SEG: {0,4},{4,4}\n"
    "1. READ_FILTER: ZAV_READ_FILTER_PASS,ZAV_READ_FILTER_PASS\n"
    "1. SPOT_GROUP: \n"
    "1. FLOW_CHARS: TACG\n"
    "1. KEY_SEQUENCE: TCAG\n"
    "1. READ: TCAGACGT\n"
    "1. QUALITY: 30,31,32,33,34,35,36,37\n"
    "1. CLIP_ADAPTER_LEFT: 0\n"
    "1. CLIP_ADAPTER_RIGHT: 0\n"
    "1. CLIP_QUALITY_LEFT: 5\n"
    "1. CLIP_QUALITY_RIGHT: 8\n"
    "1. SIGNAL: 100,0,210,95\n"
    "1. POSITION: 1,2,4,5,7,8,9,12\n"
    "2. PLATFORM: ZAV_PLATFORM_454\n"
    "2. NREADS: 2\n"
    "2. READ_TYPE: ZAV_READ_TYPE_TECHNICAL,ZAV_READ_TYPE_BIOLOGICAL\n"
    "2. READ_SEG: {0,4},{4,2}\n"
    "2. READ_FILTER: ZAV_READ_FILTER_PASS,ZAV_READ_FILTER_PASS\n"
    "2. SPOT_GROUP: \n"
    "2. FLOW_CHARS: TACG\n"
    "2. KEY_SEQUENCE: TCAG\n"
    "2. READ: TCNGGG\n"
    "2. QUALITY: 20,20,0,20,20,20\n"
    "2. CLIP_ADAPTER_LEFT: 1\n"
    "2. CLIP_ADAPTER_RIGHT: 6\n"
    "2. CLIP_QUALITY_LEFT: 5\n"
    "2. CLIP_QUALITY_RIGHT: 6\n"
    "2. SIGNAL: 80,600\n"
    "2. POSITION: 250,260,263,300,514,521\n"
    "3. PLATFORM: ZAV_PLATFORM_454\n"
    "3. NREADS: 2\n"
    "3. READ_TYPE: ZAV_READ_TYPE_TECHNICAL,ZAV_READ_TYPE_BIOLOGICAL\n"
    "3. READ_SEG: {0,4},{4,5}\n"
    "3. READ_FILTER: ZAV_READ_FILTER_PASS,ZAV_READ_FILTER_PASS\n"
    "3. SPOT_GROUP: \n"
    "3. FLOW_CHARS: TACG\n"
    "3. KEY_SEQUENCE: TCAG\n"
    "3. READ: TCAGTTTAC\n"
    "3. QUALITY: 9,8,7,6,5,4,3,2,1\n"
    "3. CLIP_ADAPTER_LEFT: 0\n"
    "3. CLIP_ADAPTER_RIGHT: 0\n"
    "3. CLIP_QUALITY_LEFT: 5\n"
    "3. CLIP_QUALITY_RIGHT: 0\n"
    "3. SIGNAL: 1,2,3\n"
    "3. POSITION: 2,3,4,5,6,7,8,9,10\n";

// Illumina, oldest layout, four qualities: one read over the spot; the
// qualities rotated back to base order; an A whose four qualities are all
// -5 reads N. No labels; the phred qualities are asked for under names the
// layouts do not have (PHYS_QUALITY, QUALITY2).
const char kIlluminaV0a[] =
    "1. PLATFORM: ZAV_PLATFORM_ILLUMINA\n"
    "1. NREADS: 1\n"
    "1. READ_TYPE: ZAV_READ_TYPE_BIOLOGICAL\n"
    "1. READ_SEG: {0,4}\n"
    "1. READ_FILTER: ZAV_READ_FILTER_PASS\n"
    "1. SPOT_GROUP: \n"
    "1. READ: NCGT\n"
    "1. QUALITY: {-5,-5,-5,-5},{-5,20,-3,-4},{-5,-5,-5,-5},{1,2,3,40}\n"
    "2. PLATFORM: ZAV_PLATFORM_ILLUMINA\n"
    "2. NREADS: 1\n"
    "2. READ_TYPE: ZAV_READ_TYPE_BIOLOGICAL\n"
    "2. READ_SEG: {0,2}\n"
    "2. READ_FILTER: ZAV_READ_FILTER_PASS\n"
    "2. SPOT_GROUP: \n"
    "2. READ: GG\n"
    "2. QUALITY: {-5,-5,30,-5},{-1,-2,10,0}\n"
    "3. PLATFORM: ZAV_PLATFORM_ILLUMINA\n"
    "3. NREADS: 1\n"
    "3. READ_TYPE: ZAV_READ_TYPE_BIOLOGICAL\n"
    "3. READ_SEG: {0,3}\n"
    "3. READ_FILTER: ZAV_READ_FILTER_PASS\n"
    "3. SPOT_GROUP: \n"
    "3. READ: TAC\n"
    "3. QUALITY: {6,7,8,5},{12,-5,-5,-5},{-5,-5,-5,-5}\n";

// Illumina, oldest layout, one quality: NREADS 2 splits each spot in two
// equal reads, the odd base left out; a quality of 0 reads N. No column
// of the defaults holds these qualities.
const char kIlluminaV0b[] =
    "1. PLATFORM: ZAV_PLATFORM_ILLUMINA\n"
    "1. NREADS: 2\n"
    "1. READ_TYPE: ZAV_READ_TYPE_BIOLOGICAL,ZAV_READ_TYPE_BIOLOGICAL\n"
    "1. READ_SEG: {0,3},{3,3}\n"
    "1. READ_FILTER: ZAV_READ_FILTER_PASS,ZAV_READ_FILTER_PASS\n"
    "1. SPOT_GROUP: \n"
    "1. READ: ACNTAC\n"
    "2. PLATFORM: ZAV_PLATFORM_ILLUMINA\n"
    "2. NREADS: 2\n"
    "2. READ_TYPE: ZAV_READ_TYPE_BIOLOGICAL,ZAV_READ_TYPE_BIOLOGICAL\n"
    "2. READ_SEG: {0,2},{2,2}\n"
    "2. READ_FILTER: ZAV_READ_FILTER_PASS,ZAV_READ_FILTER_PASS\n"
    "2. SPOT_GROUP: \n"
    "2. READ: GGTT\n"
    "3. PLATFORM: ZAV_PLATFORM_ILLUMINA\n"
    "3. NREADS: 2\n"
    "3. READ_TYPE: ZAV_READ_TYPE_BIOLOGICAL,ZAV_READ_TYPE_BIOLOGICAL\n"
    "3. READ_SEG: {0,2},{2,2}\n"
    "3. READ_FILTER: ZAV_READ_FILTER_PASS,ZAV_READ_FILTER_PASS\n"
    "3. SPOT_GROUP: \n"
    "3. READ: AAAAA\n";

// Illumina, second layout, four qualities: the stored read layout; the
// qualities swapped back (channels 0 and the called base's).
const char kIlluminaV1a[] =
    "1. PLATFORM: ZAV_PLATFORM_ILLUMINA\n"
    "1. NREADS: 1\n"
    "1. READ_TYPE: ZAV_READ_TYPE_BIOLOGICAL\n"
    "1. READ_SEG: {0,4}\n"
    "1. READ_FILTER: ZAV_READ_FILTER_PASS\n"
    "1. SPOT_GROUP: \n"
    "1. READ: NCGT\n"
    "1. QUALITY: {-5,-5,-5,-5},{-3,20,-4,-5},{-5,-5,-5,-5},{3,1,2,40}\n"
    "2. PLATFORM: ZAV_PLATFORM_ILLUMINA\n"
    "2. NREADS: 2\n"
    "2. READ_TYPE: ZAV_READ_TYPE_TECHNICAL,ZAV_READ_TYPE_BIOLOGICAL\n"
    "2. READ_SEG: {0,1},{1,1}\n"
    "2. READ_FILTER: ZAV_READ_FILTER_PASS,ZAV_READ_FILTER_PASS\n"
    "2. SPOT_GROUP: \n"
    "2. READ: GG\n"
    "2. QUALITY: {-5,-5,30,-5},{-1,0,10,-2}\n"
    "3. PLATFORM: ZAV_PLATFORM_ILLUMINA\n"
    "3. NREADS: 1\n"
    "3. READ_TYPE: ZAV_READ_TYPE_BIOLOGICAL\n"
    "3. READ_SEG: {0,3}\n"
    "3. READ_FILTER: ZAV_READ_FILTER_PASS\n"
    "3. SPOT_GROUP: \n"
    "3. READ: TAC\n"
    "3. QUALITY: {8,6,7,5},{12,-5,-5,-5},{-5,-5,-5,-5}\n";

// Illumina, second layout, one quality: the stored read layout.
const char kIlluminaV1b[] =
    "1. PLATFORM: ZAV_PLATFORM_ILLUMINA\n"
    "1. NREADS: 2\n"
    "1. READ_TYPE: ZAV_READ_TYPE_TECHNICAL,ZAV_READ_TYPE_BIOLOGICAL\n"
    "1. READ_SEG: {0,2},{2,4}\n"
    "1. READ_FILTER: ZAV_READ_FILTER_PASS,ZAV_READ_FILTER_PASS\n"
    "1. SPOT_GROUP: \n"
    "1. READ: ACNTAC\n"
    "2. PLATFORM: ZAV_PLATFORM_ILLUMINA\n"
    "2. NREADS: 1\n"
    "2. READ_TYPE: ZAV_READ_TYPE_BIOLOGICAL\n"
    "2. READ_SEG: {0,4}\n"
    "2. READ_FILTER: ZAV_READ_FILTER_PASS\n"
    "2. SPOT_GROUP: \n"
    "2. READ: GGTT\n"
    "3. PLATFORM: ZAV_PLATFORM_ILLUMINA\n"
    "3. NREADS: 1\n"
    "3. READ_TYPE: ZAV_READ_TYPE_BIOLOGICAL\n"
    "3. READ_SEG: {0,5}\n"
    "3. READ_FILTER: ZAV_READ_FILTER_PASS\n"
    "3. SPOT_GROUP: \n"
    "3. READ: AAAAA\n";

// ABI, older layout: colours as text, a colour of quality 0 unknown.
const char kAbiV1[] =
    "1. PLATFORM: ZAV_PLATFORM_ABSOLID\n"
    "1. NREADS: 1\n"
    "1. READ_TYPE: ZAV_READ_TYPE_BIOLOGICAL\n"
    "1. READ_SEG: {0,4}\n"
    "1. READ_FILTER: ZAV_READ_FILTER_PASS\n"
    "1. SPOT_GROUP: \n"
    "1. CS_KEY: T\n"
    "1. CSREAD: 3131\n"
    "1. QUALITY: 30,31,32,33\n"
    "2. PLATFORM: ZAV_PLATFORM_ABSOLID\n"
    "2. NREADS: 1\n"
    "2. READ_TYPE: ZAV_READ_TYPE_BIOLOGICAL\n"
    "2. READ_SEG: {0,4}\n"
    "2. READ_FILTER: ZAV_READ_FILTER_PASS\n"
    "2. SPOT_GROUP: \n"
    "2. CS_KEY: T\n"
    "2. CSREAD: 0.23\n"
    "2. QUALITY: 20,0,20,20\n"
    "3. PLATFORM: ZAV_PLATFORM_ABSOLID\n"
    "3. NREADS: 2\n"
    "3. READ_TYPE: ZAV_READ_TYPE_BIOLOGICAL,ZAV_READ_TYPE_BIOLOGICAL\n"
    "3. READ_SEG: {0,2},{2,2}\n"
    "3. READ_FILTER: ZAV_READ_FILTER_PASS,ZAV_READ_FILTER_PASS\n"
    "3. SPOT_GROUP: \n"
    "3. CS_KEY: TG\n"
    "3. CSREAD: 3102\n"
    "3. QUALITY: 5,6,7,8\n";

// The name in each row has to match the typespec in full, suffix #1 included. Layouts that differ
// by one letter dump differently: the text of v0a has QUALITY lines with four values a base, that
// of v0b has none. The segments can be checked by hand: spot 3 of v0b has 5 bases and NREADS 2, so
// each read gets 5 / 2 = 2 bases, the segments are {0,2},{2,2}, and READ still prints all five
// bases.
const Case kCases[] = {
    {"ORVA:ZAV:_454_:tbl:v0#1", WriteLegacy454V0Run, k454V0},
    {"ORVA:ZAV:_454_:tbl:v1_2a#1", WriteLegacy454V1LinkerRun, k454V1Linker},
    {"ORVA:ZAV:_454_:tbl:v1_2b#1", WriteLegacy454V1Run, k454V1},
    {"ORVA:ZAV:Illumina:tbl:v0a#1", WriteLegacyIlluminaV0aRun, kIlluminaV0a},
    {"ORVA:ZAV:Illumina:tbl:v0b#1", WriteLegacyIlluminaV0bRun, kIlluminaV0b},
    {"ORVA:ZAV:Illumina:tbl:v1a#1", WriteLegacyIlluminaV1aRun, kIlluminaV1a},
    {"ORVA:ZAV:Illumina:tbl:v1b#1", WriteLegacyIlluminaV1bRun, kIlluminaV1b},
    {"ORVA:ZAV:ABI:tbl:v1#1", WriteLegacyAbiV1Run, kAbiV1},
};

// Takes the layouts one after another, each with a directory object of its own, so the names run,
// out and err can be used again. All checks but one record a failure and go on, so a single pass
// can show a wrong layout, a bad exit status and a text difference together.
TEST(LegacyDump, DefaultColumnsOfEachLayout) {
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.layout);
        TestTempDir tmp;
        const std::string run = tmp / "run";
        c.write(run);
        // Checked apart from the dump, since a run recognised as another layout could still give
        // text that is partly right. The comparison is by content, because one side is a
        // std::string.
        EXPECT_EQ(c.layout, Layout(run));
        // Only the run's path is given, so the program chooses the columns itself. The single
        // quotes keep the shell from splitting or expanding the paths. Output and messages go to
        // separate files, so a message cannot land in the middle of the compared text, and input
        // comes from /dev/null, so a read of standard input ends at once instead of waiting. The
        // leading std::string is needed, as two C strings cannot be joined with a plus sign.
        const std::string command = std::string("'") + ZAV_DUMP_PATH + "' '" + run + "' >'" +
                                    (tmp / "out") + "' 2>'" + (tmp / "err") + "' </dev/null";
        // Returns once the shell has ended, so both files are complete when they are read. The
        // value is a wait status, not an exit code: on Linux an exit code of 1 comes back as 256,
        // which is why the macros below take it apart.
        const int status = std::system(command.c_str());
        // Fatal, because WEXITSTATUS has a meaning only after a normal exit; a failure here also
        // ends the test, so the layouts after this one are not tried. A status of -1, which
        // std::system returns when it cannot start a child, stops here too.
        ASSERT_TRUE(WIFEXITED(status));
        // A program that the shell cannot find shows here as 127, and one killed by a signal may
        // show as 128 plus the signal's number, since the shell reports it that way.
        EXPECT_EQ(0, WEXITSTATUS(status));
        // Leaving out a column must be silent. For v0b the expected text has no QUALITY, and for
        // the 454 layout v1_2b no LABEL or LINKER_SEQUENCE, yet nothing may be written here. A
        // single warning fails the test even with exit status 0.
        EXPECT_EQ("", ReadAll(tmp / "err"));
        EXPECT_EQ(c.expected, ReadAll(tmp / "out"));
    }
}

}  // namespace
