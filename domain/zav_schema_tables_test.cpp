/*
 * Pins down the table declarations of the parsed domain schema against lists written out by hand.
 * The fixture supplies the schema and the lookups by name; the tests compare table order, versions
 * and parents, the recognisers of untyped tables, the complete column sets, and the production
 * names left without a declaration. Column lists are built by adding up fragments, roughly as the
 * tables inherit from one another, so a change to one shared fragment alters the expectation for
 * several tables. A deliberate change to the schema text therefore has to be matched here, in
 * kTables and in the fragments or sums it touches.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "domain/domain_schema_fixture.h"
#include "runtime/name_list.h"
#include "testsupport/rc_expect.h"

namespace {

using ZavSchemaTables = DomainSchemaTest;

// The digit after '#' must be the last character of the name, because the test derives the
// expected version from it. Parents are the direct ones only, in declaration order, since they are
// compared position by position.
struct TableCase {
    const char *name;  // with its version
    std::vector<const char *> parents;
};

// Every table of the text in the text's order, with its direct parents.
const std::vector<TableCase> kTables = {
    {"PLOVA:tbl:sequence#1", {}},
    {"PLOVA:ZAV:tbl:spotname#1", {}},
    {"PLOVA:ZAV:tbl:spotdesc#1", {"PLOVA:tbl:sequence#1"}},
    {"PLOVA:ZAV:tbl:stats#1", {}},
    {"PLOVA:ZAV:tbl:zav#1",
     {"PLOVA:tbl:sequence#1", "PLOVA:ZAV:tbl:spotname#1", "PLOVA:ZAV:tbl:spotdesc#1",
      "PLOVA:ZAV:tbl:stats#1"}},
    {"ORVA:tbl:n_encoding#1", {}},
    {"ORVA:tbl:base_space_common#1",
     {"PLOVA:tbl:sequence#1", "PLOVA:ZAV:tbl:spotdesc#1", "PLOVA:ZAV:tbl:stats#1"}},
    {"ORVA:tbl:base_space_nocol#1", {"ORVA:tbl:base_space_common#1", "ORVA:tbl:n_encoding#1"}},
    {"ORVA:tbl:base_space#1", {"ORVA:tbl:base_space_nocol#1"}},
    {"ORVA:tbl:base_space#2", {"ORVA:tbl:base_space_common#1"}},
    {"ORVA:tbl:color_space_common#1",
     {"PLOVA:tbl:sequence#1", "PLOVA:ZAV:tbl:spotdesc#1", "PLOVA:ZAV:tbl:stats#1"}},
    {"ORVA:tbl:color_space_nocol#1", {"ORVA:tbl:color_space_common#1", "ORVA:tbl:n_encoding#1"}},
    {"ORVA:tbl:color_space#1", {"ORVA:tbl:color_space_nocol#1"}},
    {"ORVA:tbl:color_space#2", {"ORVA:tbl:color_space_common#1"}},
    {"ORVA:tbl:phred_quality_nocol#1", {"PLOVA:tbl:sequence#1", "ORVA:tbl:n_encoding#1"}},
    {"ORVA:tbl:phred_quality#1", {"ORVA:tbl:phred_quality_nocol#1"}},
    {"ORVA:tbl:phred_quality#2", {"PLOVA:tbl:sequence#1"}},
    {"ORVA:tbl:log_odds_quality_nocol#1", {"PLOVA:tbl:sequence#1", "ORVA:tbl:n_encoding#1"}},
    {"ORVA:tbl:log_odds_quality#1", {"ORVA:tbl:log_odds_quality_nocol#1"}},
    {"ORVA:tbl:log_odds_quality_nocol#2", {"PLOVA:tbl:sequence#1"}},
    {"ORVA:tbl:log_odds_quality#2", {"ORVA:tbl:log_odds_quality_nocol#2"}},
    {"ORVA:ZAV:tbl:skeyname#1", {"PLOVA:ZAV:tbl:spotname#1"}},
    {"ORVA:ZAV:tbl:skeyname_nocol#2", {"PLOVA:ZAV:tbl:spotname#1"}},
    {"ORVA:ZAV:tbl:skeyname#2", {"ORVA:ZAV:tbl:skeyname_nocol#2"}},
    {"ORVA:ZAV:tbl:skeyname#3", {"PLOVA:ZAV:tbl:spotname#1"}},
    {"ORVA:ZAV:tbl:stats#1", {"PLOVA:ZAV:tbl:stats#1", "PLOVA:ZAV:tbl:zav#1"}},
    {"ORVA:ZAV:tbl:spotdesc_nocol#1", {"PLOVA:tbl:sequence#1", "PLOVA:ZAV:tbl:spotdesc#1"}},
    {"ORVA:ZAV:tbl:spotdesc_nophys#1", {"ORVA:ZAV:tbl:spotdesc_nocol#1"}},
    {"ORVA:ZAV:tbl:spotdesc#1", {"ORVA:ZAV:tbl:spotdesc_nophys#1"}},
    {"ORVA:ZAV:tbl:pos#1", {"PLOVA:tbl:sequence#1"}},
    {"ORVA:ZAV:tbl:zav_nopos#1", {"PLOVA:ZAV:tbl:zav#1", "ORVA:ZAV:tbl:spotdesc_nocol#1"}},
    {"ORVA:ZAV:tbl:zav#1", {"ORVA:ZAV:tbl:zav_nopos#1", "ORVA:ZAV:tbl:pos#1"}},
    {"ORVA:ZAV:tbl:zav_nopos#2",
     {"PLOVA:ZAV:tbl:zav#1", "ORVA:ZAV:tbl:skeyname#3", "ORVA:ZAV:tbl:spotdesc#1",
      "ORVA:ZAV:tbl:stats#1"}},
    {"ORVA:ZAV:tbl:zav#2",
     {"PLOVA:ZAV:tbl:zav#1", "ORVA:ZAV:tbl:skeyname#3", "ORVA:ZAV:tbl:spotdesc#1",
      "ORVA:ZAV:tbl:stats#1", "ORVA:ZAV:tbl:pos#1"}},
    {"ORVA:ZAV:_454_:common#1", {"PLOVA:ZAV:tbl:zav#1"}},
    {"ORVA:ZAV:_454_:tbl:v2#1",
     {"ORVA:ZAV:tbl:zav_nopos#2", "ORVA:tbl:base_space#2", "ORVA:tbl:phred_quality#2",
      "ORVA:ZAV:_454_:common#1"}},
    {"ORVA:ZAV:Illumina:qual4_nocol#1",
     {"PLOVA:tbl:sequence#1", "ORVA:tbl:log_odds_quality_nocol#1"}},
    {"ORVA:ZAV:Illumina:qual4#1", {"ORVA:ZAV:Illumina:qual4_nocol#1"}},
    {"ORVA:ZAV:Illumina:qual4#2", {"ORVA:tbl:base_space#2", "ORVA:tbl:log_odds_quality_nocol#2"}},
    {"ORVA:ZAV:Illumina:common#1", {"PLOVA:ZAV:tbl:zav#1"}},
    {"ORVA:ZAV:Illumina:tbl:v2#1",
     {"ORVA:ZAV:tbl:zav#2", "ORVA:tbl:base_space#2", "ORVA:ZAV:Illumina:common#1"}},
    {"ORVA:ZAV:Illumina:tbl:q4:v2#1", {"ORVA:ZAV:Illumina:tbl:v2#1", "ORVA:ZAV:Illumina:qual4#2"}},
    {"ORVA:ZAV:Illumina:tbl:q1:v2#1",
     {"ORVA:ZAV:Illumina:tbl:v2#1", "ORVA:tbl:log_odds_quality#2"}},
    {"ORVA:ZAV:Illumina:tbl:phred:v2#1",
     {"ORVA:ZAV:Illumina:tbl:v2#1", "ORVA:tbl:phred_quality#2"}},
    {"ORVA:ZAV:ABI:common#1", {"PLOVA:ZAV:tbl:zav#1"}},
    {"ORVA:ZAV:ABI:tbl:v2#1",
     {"ORVA:ZAV:tbl:zav#2", "ORVA:tbl:color_space#2", "ORVA:tbl:phred_quality#2",
      "ORVA:ZAV:ABI:common#1"}},
    {"ORVA:ZAV:Helicos:tbl:v2#1",
     {"ORVA:ZAV:tbl:zav#2", "ORVA:tbl:base_space#2", "ORVA:tbl:phred_quality#2"}},
    {"ORVA:ZAV:_454_:legacy#1",
     {"ORVA:ZAV:tbl:zav_nopos#1", "ORVA:tbl:base_space_nocol#1", "ORVA:tbl:phred_quality_nocol#1",
      "ORVA:ZAV:tbl:skeyname#1", "ORVA:ZAV:_454_:common#1"}},
    {"ORVA:ZAV:_454_:tbl:v0#1", {"ORVA:ZAV:_454_:legacy#1"}},
    {"ORVA:ZAV:_454_:tbl:v1#1", {"ORVA:ZAV:_454_:legacy#1", "ORVA:ZAV:tbl:spotdesc_nophys#1"}},
    {"ORVA:ZAV:_454_:tbl:v1_2a#1", {"ORVA:ZAV:_454_:tbl:v1#1"}},
    {"ORVA:ZAV:_454_:tbl:v1_2b#1", {"ORVA:ZAV:_454_:tbl:v1#1"}},
    {"ORVA:ZAV:Illumina:legacy#1",
     {"ORVA:ZAV:tbl:zav#1", "ORVA:tbl:base_space_nocol#1", "ORVA:ZAV:Illumina:common#1"}},
    {"ORVA:ZAV:Illumina:tbl:v0#1", {"ORVA:ZAV:Illumina:legacy#1", "ORVA:ZAV:tbl:skeyname#1"}},
    {"ORVA:ZAV:Illumina:tbl:v0a#1",
     {"ORVA:ZAV:Illumina:tbl:v0#1", "ORVA:ZAV:Illumina:qual4_nocol#1"}},
    {"ORVA:ZAV:Illumina:tbl:v0b#1",
     {"ORVA:ZAV:Illumina:tbl:v0#1", "ORVA:tbl:phred_quality_nocol#1"}},
    {"ORVA:ZAV:Illumina:tbl:v1#1",
     {"ORVA:ZAV:Illumina:legacy#1", "ORVA:ZAV:tbl:spotdesc_nophys#1",
      "ORVA:ZAV:tbl:skeyname_nocol#2"}},
    {"ORVA:ZAV:Illumina:tbl:v1a#1",
     {"ORVA:ZAV:Illumina:tbl:v1#1", "ORVA:ZAV:Illumina:qual4_nocol#1"}},
    {"ORVA:ZAV:Illumina:tbl:v1b#1",
     {"ORVA:ZAV:Illumina:tbl:v1#1", "ORVA:tbl:phred_quality_nocol#1"}},
    {"ORVA:ZAV:ABI:legacy#1",
     {"ORVA:ZAV:tbl:zav#1", "ORVA:tbl:phred_quality_nocol#1", "ORVA:ZAV:ABI:common#1"}},
    {"ORVA:ZAV:ABI:tbl:v1#1",
     {"ORVA:ZAV:ABI:legacy#1", "ORVA:tbl:color_space_nocol#1", "ORVA:ZAV:tbl:spotdesc_nophys#1",
      "ORVA:ZAV:tbl:skeyname_nocol#2"}},
};

// The size checks and the loop work together: 61 names are found, their ids strictly increase, so
// they are 61 different tables, and the schema holds exactly that many. An extra, lost or
// reordered table therefore fails even if the others are right.
TEST_F(ZavSchemaTables, SixtyOneTablesInOrderWithTheirParents) {
    ASSERT_EQ(kTables.size(), 61u);
    EXPECT_EQ(schema_->tables.len, 61u);
    // Starting at -1 in a signed 64-bit type lets a first table with id 0 pass the strict
    // comparison.
    int64_t last_id = -1;
    for (const auto &c : kTables) {
        const VSchemaTable *t = Table(c.name);
        ASSERT_NE(t, nullptr) << c.name;
        // The major version sits in the top byte, so "#2" gives 0x01000000 * 2 = 0x02000000. Only
        // the last character is read, which limits the listed versions to a single digit.
        EXPECT_EQ(t->version, 0x01000000u * uint32_t(std::string(c.name).back() - '0')) << c.name;
        // Ids need only grow, not follow one another directly, so gaps between tables are accepted
        // while a duplicate or a swap is not.
        EXPECT_GT(int64_t(t->id), last_id) << c.name;
        last_id = t->id;
        // This has to be fatal: the loop below indexes the schema's parent vector by the expected
        // length.
        ASSERT_EQ(t->parents.len, c.parents.size()) << c.name;
        // Vector positions count from the vector's own start value, hence start + i. Parents are
        // compared as pointers, so each must be the very table object that a lookup by name
        // returns, not merely one with an equal name.
        for (uint32_t i = 0; i < c.parents.size(); ++i)
            EXPECT_EQ(VectorGet(&t->parents, t->parents.start + i), Table(c.parents[i]))
                << c.name << " " << i;
    }
}

// Intermediate tables such as ORVA:ZAV:Illumina:tbl:v0#1 must not appear in the list; only v0a and
// v0b, which derive from it, do. The order matters because it is the same as in kTables, and a
// legacy table that several recognisers accept goes to the earlier one.
TEST_F(ZavSchemaTables, TheEightLegacyLayoutsAreTheUntypedTablesInOrder) {
    const NameList *list = nullptr;
    ASSERT_RC(0, VSchemaListUntypedTables(schema_, &list));
    std::vector<std::string> names;
    uint32_t count = 0;
    ASSERT_RC(0, NameListCount(list, &count));
    for (uint32_t i = 0; i < count; ++i) {
        const char *name = nullptr;
        ASSERT_RC(0, NameListGet(list, i, &name));
        // The text is copied into a std::string here, so the comparison still works after the list
        // has been released.
        names.push_back(name);
    }
    NameListRelease(list);
    EXPECT_EQ(names, (std::vector<std::string>{
                         "ORVA:ZAV:_454_:tbl:v0#1", "ORVA:ZAV:_454_:tbl:v1_2a#1",
                         "ORVA:ZAV:_454_:tbl:v1_2b#1", "ORVA:ZAV:Illumina:tbl:v0a#1",
                         "ORVA:ZAV:Illumina:tbl:v0b#1", "ORVA:ZAV:Illumina:tbl:v1a#1",
                         "ORVA:ZAV:Illumina:tbl:v1b#1", "ORVA:ZAV:ABI:tbl:v1#1"}));
    // Each names its own recogniser.
    for (const auto &[table, fn] : std::vector<std::pair<const char *, const char *>>{
             {"ORVA:ZAV:_454_:tbl:v0#1", "ORVA:ZAV:_454_:untyped_0"},
             {"ORVA:ZAV:_454_:tbl:v1_2b#1", "ORVA:ZAV:_454_:untyped_1_2b"},
             {"ORVA:ZAV:Illumina:tbl:v1a#1", "ORVA:ZAV:Illumina:untyped_1a"},
             {"ORVA:ZAV:ABI:tbl:v1#1", "ORVA:ZAV:ABI:untyped_1"}})
        EXPECT_EQ(Table(table)->untyped, Find(fn)) << table;
}

// Columns as the table declarations give them: name, type, and D (default)
// or R (read-only) marks.
struct Col {
    // Marks is "", "D", "R" or, in principle, "DR", with D first, because the test builds the same
    // string from the schema column and compares it exactly. One name may appear with several
    // types, but at most one of them can carry D, since a lookup by bare name yields a single
    // column.
    const char *name, *type, *marks;
};
using Cols = std::vector<Col>;

// Takes the left side by value and appends to that copy, so the shared fragments stay unchanged.
// Nothing is merged: a column present in both operands stays twice and is reported when the test
// builds its set. The order of the sum has no effect on the result.
Cols operator+(Cols a, const Cols &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// READ is listed in six types and CSREAD in four, each with the text form as the default. A bare
// "READ" must therefore give the same column as "(PLOVA:dna:text)READ".
const Cols kSequence = {
    {"READ", "PLOVA:dna:text", "D"},     {"READ", "PLOVA:4na:bin", ""},
    {"READ", "PLOVA:4na:packed", ""},    {"READ", "PLOVA:x2na:bin", ""},
    {"READ", "PLOVA:2na:bin", ""},       {"READ", "PLOVA:2na:packed", ""},
    {"CSREAD", "PLOVA:color:text", "D"}, {"CSREAD", "PLOVA:x2cs:bin", ""},
    {"CSREAD", "PLOVA:2cs:bin", ""},     {"CSREAD", "PLOVA:2cs:packed", ""},
    {"CS_NATIVE", "bool", "R"},          {"CS_KEY", "PLOVA:dna:text", ""},
    {"COLOR_MATRIX", "U8", ""},          {"QUALITY", "PLOVA:quality:phred", "D"},
};
// X and Y each have a default in PLOVA:coord:val and a read-only U16 form, so the bare names must
// not resolve to the U16 column.
const Cols kSpotname = {
    {"NAME", "ascii", ""},
    {"X", "PLOVA:coord:val", "D"},
    {"Y", "PLOVA:coord:val", "D"},
    {"X", "U16", "R"},
    {"Y", "U16", "R"},
    {"SPOT_IDS_FOUND", "PLOVA:ZAV:spot_ids_found", "R"},
};
// READ_START comes in three types with the zero-based one as default. LABEL_START also has
// three-way relatives in spirit but only two types and no D, so the test checks its typed lookups
// and leaves the bare name open.
const Cols kSpotdesc = {
    {"NREADS", "U8", ""},
    {"SPOT_LEN", "PLOVA:coord:len", "R"},
    {"FIXED_SPOT_LEN", "PLOVA:coord:len", "R"},
    {"TRIM_START", "PLOVA:coord:zero", "R"},
    {"TRIM_START", "PLOVA:coord:one", "R"},
    {"TRIM_LEN", "PLOVA:coord:len", "R"},
    {"LABEL", "ascii", ""},
    {"LABEL_START", "PLOVA:coord:zero", ""},
    {"LABEL_LEN", "PLOVA:coord:len", ""},
    {"LABEL_START", "U16", "R"},
    {"LABEL_LEN", "U16", "R"},
    {"READ_TYPE", "PLOVA:ZAV:xread_type", "D"},
    {"READ_TYPE", "PLOVA:ZAV:read_type", "R"},
    {"READ_START", "PLOVA:coord:zero", "D"},
    {"READ_START", "PLOVA:coord:one", ""},
    {"READ_LEN", "PLOVA:coord:len", ""},
    {"READ_START", "U16", "R"},
    {"READ_LEN", "U16", "R"},
    {"READ_FILTER", "PLOVA:ZAV:read_filter", ""},
    {"RD_FILTER", "PLOVA:ZAV:read_filter", "R"},
};
const Cols kStats = {
    {"MIN_SPOT_ID", "PLOVA:ZAV:spotid_t", "R"},
    {"MAX_SPOT_ID", "PLOVA:ZAV:spotid_t", "R"},
    {"SPOT_COUNT", "U64", "R"},
    {"BASE_COUNT", "U64", "R"},
    {"BIO_BASE_COUNT", "U64", "R"},
};
// PLATFORM has two types and neither is marked D, so what the bare name resolves to is not part of
// this expectation.
const Cols kZavOwn = {
    {"PLATFORM", "PLOVA:ZAV:platform_id", ""},
    {"PLATFORM", "ascii", "R"},
    {"SPOT_ID", "PLOVA:ZAV:spotid_t", ""},
    {"SPOT_GROUP", "ascii", ""},
};
const Cols kSpotdescNocol = {
    {"LABEL_SEG", "ORVA:ZAV:Segment", "R"},  {"READ_SEG", "ORVA:ZAV:Segment", "R"},
    {"READ_DESC", "ORVA:ZAV:ReadDesc", "R"}, {"SPOT_DESC", "ORVA:ZAV:SpotDesc", "R"},
    {"SIGNAL_LEN", "PLOVA:coord:len", "R"},  {"SIGNAL_LEN", "U16", "R"},
};
// Differs from kPositionZav2 only in the first entry, where POSITION as PLOVA:coord:one has no
// mark here and R there. Marks are part of the comparison key, so using the wrong one of the two
// shows up as one missing and one extra column.
const Cols kPositionNopos = {{"POSITION", "PLOVA:coord:one", ""},
                             {"POSITION", "U16", "R"},
                             {"POSITION", "PLOVA:coord:zero", "R"}};
// Belongs to tables built on ORVA:ZAV:tbl:zav#2, where all three forms of POSITION are read-only.
const Cols kPositionZav2 = {{"POSITION", "PLOVA:coord:one", "R"},
                            {"POSITION", "U16", "R"},
                            {"POSITION", "PLOVA:coord:zero", "R"}};
// The four CLIP columns each come in three types: one-based without a mark, then U16 and
// zero-based as read-only. Those twelve and the four other columns make sixteen entries.
const Cols k454Common = {
    {"CLIP_ADAPTER_LEFT", "PLOVA:coord:one", ""},
    {"CLIP_ADAPTER_RIGHT", "PLOVA:coord:one", ""},
    {"CLIP_QUALITY_LEFT", "PLOVA:coord:one", ""},
    {"CLIP_QUALITY_RIGHT", "PLOVA:coord:one", ""},
    {"CLIP_ADAPTER_LEFT", "U16", "R"},
    {"CLIP_ADAPTER_RIGHT", "U16", "R"},
    {"CLIP_QUALITY_LEFT", "U16", "R"},
    {"CLIP_QUALITY_RIGHT", "U16", "R"},
    {"CLIP_ADAPTER_LEFT", "PLOVA:coord:zero", "R"},
    {"CLIP_ADAPTER_RIGHT", "PLOVA:coord:zero", "R"},
    {"CLIP_QUALITY_LEFT", "PLOVA:coord:zero", "R"},
    {"CLIP_QUALITY_RIGHT", "PLOVA:coord:zero", "R"},
    {"FLOW_CHARS", "PLOVA:dna:text", ""},
    {"KEY_SEQUENCE", "PLOVA:dna:text", ""},
    {"LINKER_SEQUENCE", "PLOVA:dna:text", ""},
    {"SIGNAL", "ORVA:isamp1", ""},
};
const Cols kRegion = {{"REGION", "PLOVA:coord:val", "R"}};
// Adds a second QUALITY type beside the phred default from kSequence, so the bare name must still
// give the phred column in tables that include this fragment.
const Cols kLogOdds = {{"QUALITY", "PLOVA:quality:log_odds", ""}};
// Used for the legacy layouts v0a and v1a. The q4:v2 table takes kQual4 instead, which has the
// same name and type but no R mark, so the two cannot be exchanged.
const Cols kQual4Readonly = {{"QUALITY", "ORVA:qual4", "R"}};
const Cols kQual4 = {{"QUALITY", "ORVA:qual4", ""}};
const Cols kIlluminaCommon = {{"LANE", "PLOVA:coord:val", "R"}, {"TILE", "PLOVA:coord:val", "R"}};
const Cols kIlluminaSignals = {
    {"SIGNAL", "ORVA:fsamp4", ""}, {"NOISE", "ORVA:fsamp4", ""}, {"INTENSITY", "ORVA:fsamp4", ""}};
const Cols kAbiCommon = {{"PANEL", "PLOVA:coord:val", ""}, {"SIGNAL", "ORVA:fsamp4", ""}};
// Only the v2 table of this platform adds these five; the v1 sum stops at kAbiCommon.
const Cols kAbiChannels = {
    {"FTC", "ORVA:fsamp1", ""}, {"FAM", "ORVA:fsamp1", ""}, {"CY3", "ORVA:fsamp1", ""},
    {"TXR", "ORVA:fsamp1", ""}, {"CY5", "ORVA:fsamp1", ""},
};
// There is no SIGNAL column here, which fits the later check that this platform's table leaves
// out_signal undeclared.
const Cols kHelicos = {
    {"CHANNEL", "PLOVA:coord:val", "R"},
    {"FIELD", "PLOVA:coord:val", "R"},
    {"CAMERA", "PLOVA:coord:val", "R"},
    {"POS", "PLOVA:coord:val", "R"},
};

// The first four fragments follow the parents that kTables gives for PLOVA:ZAV:tbl:zav#1, and
// kZavOwn adds the rest: 14 + 6 + 20 + 5 + 4 = 49 columns. The run sums add 6 and 3 more to reach
// 58.
const Cols kPlovaZav = kSequence + kSpotname + kSpotdesc + kStats + kZavOwn;
const Cols kRunV1 = kPlovaZav + kSpotdescNocol + kPositionNopos;  // ORVA zav_nopos#1 and zav#1
const Cols kRunV2 = kPlovaZav + kSpotdescNocol + kPositionZav2;
const Cols k454Legacy = kRunV1 + k454Common + kRegion;
const Cols kIlluminaLegacy = kRunV1 + kIlluminaCommon + kIlluminaSignals;
const Cols kIlluminaV2 = kRunV2 + kIlluminaCommon + kIlluminaSignals;
const Cols kAbiLegacy = kRunV1 + kAbiCommon;

// The list covers inherited columns as well as the table's own, because it is compared with
// everything the schema table holds.
struct TableCols {
    const char *table;
    Cols cols;
};

// ORVA:ZAV:_454_:tbl:v2#1 takes kPositionNopos because it derives from zav_nopos#2, while the
// other platforms' v2 tables derive from zav#2 and get the read-only form through kRunV2. Tables
// with equal sums, such as v1_2a and v1_2b, differ only in their productions, which the
// undeclared-name test looks at.
const std::vector<TableCols> kTableCols = {
    {"ORVA:ZAV:tbl:zav_nopos#1", kRunV1},
    {"ORVA:ZAV:tbl:zav#1", kRunV1},
    {"ORVA:ZAV:tbl:zav_nopos#2", kPlovaZav + kSpotdescNocol + kPositionNopos},
    {"ORVA:ZAV:tbl:zav#2", kRunV2},
    {"ORVA:ZAV:_454_:tbl:v2#1", kPlovaZav + kSpotdescNocol + kPositionNopos + k454Common + kRegion},
    {"ORVA:ZAV:_454_:tbl:v0#1", k454Legacy},
    {"ORVA:ZAV:_454_:tbl:v1_2a#1", k454Legacy},
    {"ORVA:ZAV:_454_:tbl:v1_2b#1", k454Legacy},
    {"ORVA:ZAV:Illumina:tbl:v2#1", kIlluminaV2},
    {"ORVA:ZAV:Illumina:tbl:q4:v2#1", kIlluminaV2 + kLogOdds + kQual4},
    {"ORVA:ZAV:Illumina:tbl:q1:v2#1", kIlluminaV2 + kLogOdds},
    {"ORVA:ZAV:Illumina:tbl:phred:v2#1", kIlluminaV2},
    {"ORVA:ZAV:Illumina:tbl:v0a#1", kIlluminaLegacy + kLogOdds + kQual4Readonly},
    {"ORVA:ZAV:Illumina:tbl:v0b#1", kIlluminaLegacy},
    {"ORVA:ZAV:Illumina:tbl:v1a#1", kIlluminaLegacy + kLogOdds + kQual4Readonly},
    {"ORVA:ZAV:Illumina:tbl:v1b#1", kIlluminaLegacy},
    {"ORVA:ZAV:ABI:tbl:v2#1", kRunV2 + kAbiCommon + kAbiChannels},
    {"ORVA:ZAV:ABI:tbl:v1#1", kAbiLegacy},
    {"ORVA:ZAV:Helicos:tbl:v2#1", kRunV2 + kHelicos},
};

using ColKey =
    std::tuple<std::string, uint32_t, uint32_t, std::string>;  // name, type id, dim, marks

// Builds the string from address and size, so the source needs no terminating zero.
std::string Text(const String &s) {
    return std::string(s.addr, s.size);
}

// Expected and actual columns are reduced to the same key of name, type id, dimension and marks,
// then compared in both directions. A column whose marks alone changed is reported twice, once as
// missing with the old marks and once as extra with the new ones. A second pass then goes through
// the lookup function, which the set comparison does not touch.
TEST_F(ZavSchemaTables, PlatformAndRunTablesHaveExactlyTheirColumns) {
    for (const auto &tc : kTableCols) {
        SCOPED_TRACE(tc.table);
        const VSchemaTable *t = Table(tc.table);
        ASSERT_NE(t, nullptr);
        std::set<ColKey> want, have;
        for (const auto &c : tc.cols) {
            VTypedecl td = Type(c.type);
            // Stops at a type name the schema does not know, so a misspelling in the lists is
            // reported by name instead of as a missing column.
            ASSERT_NE(td.type_id, ~0u) << c.type;
            // insert reports false when the key is already there, which catches a fragment added
            // twice to a sum or two type names that resolve to the same type and dimension.
            EXPECT_TRUE(want.insert({c.name, td.type_id, td.dim, c.marks}).second)
                << c.name << " " << c.type;
        }
        // The outer vector holds one entry per column name and the inner one holds that name's
        // columns, one for each type. READ is thus a single outer entry with six inner ones.
        for (uint32_t i = 0; i < t->cname.len; ++i) {
            auto *o =
                static_cast<const VSchemaOverloads *>(VectorGet(&t->cname, t->cname.start + i));
            for (uint32_t j = 0; j < o->items.len; ++j) {
                auto *col =
                    static_cast<const VSchemaColumn *>(VectorGet(&o->items, o->items.start + j));
                // D is appended before R, matching the spelling used in the lists. A non-null dflt
                // is what counts as default.
                std::string marks = std::string(col->dflt ? "D" : "") + (col->read_only ? "R" : "");
                have.insert({Text(o->name->name), col->td.type_id, col->td.dim, marks});
            }
        }
        for (const auto &k : want)
            EXPECT_TRUE(have.count(k)) << "missing " << std::get<0>(k) << " type " << std::get<1>(k)
                                       << " marks '" << std::get<3>(k) << "'";
        for (const auto &k : have)
            EXPECT_TRUE(want.count(k)) << "extra " << std::get<0>(k) << " type " << std::get<1>(k)
                                       << " marks '" << std::get<3>(k) << "'";

        // Through the table lookup: "(type)NAME" finds that column, "NAME"
        // the default one where a default exists.
        for (const auto &c : tc.cols) {
            // Produces specs such as "(U16)POSITION". The cast is needed because most repeated
            // names would otherwise be ambiguous between their types.
            std::string spec = std::string("(") + c.type + ")" + c.name;
            VTypedecl cast{};
            const VSchemaOverloads *name = nullptr;
            uint32_t kind = 0;
            auto *col = static_cast<const VSchemaColumn *>(
                VSchemaTableFind(t, schema_, &cast, &name, &kind, spec.c_str(), "test", false));
            ASSERT_NE(col, nullptr) << spec;
            EXPECT_EQ(kind, uint32_t(symColumn)) << spec;
            EXPECT_EQ(col->td.type_id, Type(c.type).type_id) << spec;
            // Names without a D entry are skipped, since the lists say nothing about what their
            // bare form should give.
            if (std::string(c.marks).find('D') != std::string::npos) {
                // The result is compared by pointer with the column found through the cast, so it
                // must be the same declaration and not just one of equal type. The output
                // variables are reused and not read again after this call.
                auto *dflt = static_cast<const VSchemaColumn *>(
                    VSchemaTableFind(t, schema_, &cast, &name, &kind, c.name, "test", true));
                EXPECT_EQ(dflt, col) << c.name;
            }
        }
    }
}

// The names a table reads but neither it nor an ancestor declares.
std::set<std::string> UnresolvedNames(const VSchemaTable *t) {
    std::set<std::string> names;
    // Picks out entries whose symbol is still virtual, meaning that no declaration has replaced
    // them. Null slots are skipped, and the set merges a name that turns up in several vectors.
    auto scan = [&](const Vector &v) {
        for (uint32_t j = 0; j < v.len; ++j) {
            auto *s = static_cast<const Symbol *>(VectorGet(&v, v.start + j));
            if (s != nullptr && s->type == symVirtual) names.insert(Text(s->name));
        }
    };
    scan(t->vprods);
    // Each override entry carries its own by_parent vector, so names left virtual there are
    // collected too, not just those in the table's own vprods.
    for (uint32_t k = 0; k < t->overrides.len; ++k)
        scan(static_cast<const VSchemaTableOverride *>(
                 VectorGet(&t->overrides, t->overrides.start + k))
                 ->by_parent);
    return names;
}

TEST_F(ZavSchemaTables, LayoutsLeaveOnlyOptionalNamesUndeclared) {
    // Stored columns come from the table itself, and these productions are
    // alternatives that a layout may lack; any other undeclared name is a
    // misspelt one.
    const std::set<std::string> optional = {"static_fixed_spot_len",
                                            "base_space_spot_len",
                                            "base_space_fixed_spot_len",
                                            "color_space_spot_len",
                                            "color_space_fixed_spot_len",
                                            "in_dna_text",
                                            "in_color_text",
                                            "in_cs_key",
                                            "in_stats_bin",
                                            "out_label_seg",
                                            "out_read_seg",
                                            "out_label_seg32",
                                            "out_read_seg32",
                                            "out_label",
                                            "out_label_start",
                                            "out_label_len",
                                            "out_rd_filter",
                                            "min_spot_id",
                                            "max_spot_id",
                                            "bio_base_count",
                                            "out_name_fmt",
                                            "out_spot_name",
                                            "out_slx_prefix",
                                            "rewritten_spot_name",
                                            "out_platform",
                                            "out_signal",
                                            "out_linker_sequence",
                                            "out_qual4_swapped",
                                            "out_qual4_rotated"};
    // The first six are the v2 layouts and the other eight are the legacy layouts that the untyped
    // list names. Abstract parents are left out, because a name they leave open may be declared by
    // a table deriving from them.
    for (const char *name :
         {"ORVA:ZAV:_454_:tbl:v2#1", "ORVA:ZAV:Illumina:tbl:q4:v2#1",
          "ORVA:ZAV:Illumina:tbl:q1:v2#1", "ORVA:ZAV:Illumina:tbl:phred:v2#1",
          "ORVA:ZAV:ABI:tbl:v2#1", "ORVA:ZAV:Helicos:tbl:v2#1", "ORVA:ZAV:_454_:tbl:v0#1",
          "ORVA:ZAV:_454_:tbl:v1_2a#1", "ORVA:ZAV:_454_:tbl:v1_2b#1", "ORVA:ZAV:Illumina:tbl:v0a#1",
          "ORVA:ZAV:Illumina:tbl:v0b#1", "ORVA:ZAV:Illumina:tbl:v1a#1",
          "ORVA:ZAV:Illumina:tbl:v1b#1", "ORVA:ZAV:ABI:tbl:v1#1"}) {
        const VSchemaTable *t = Table(name);
        ASSERT_NE(t, nullptr) << name;
        // Names beginning with a dot are accepted without being listed, as they refer to stored
        // columns. Anything else must be in the optional set, so a new optional production has to
        // be added there before a layout may lack it.
        for (const auto &u : UnresolvedNames(t))
            EXPECT_TRUE(u[0] == '.' || optional.count(u)) << name << " reads undeclared " << u;
    }
    // The layouts without a linker or a signal really lack them.
    EXPECT_TRUE(UnresolvedNames(Table("ORVA:ZAV:_454_:tbl:v1_2b#1")).count("out_linker_sequence"));
    // The counterpart of the check above: the layout with a linker does declare the production.
    // Without it, a name that was always reported as undeclared would go unnoticed, because the
    // optional set accepts it.
    EXPECT_FALSE(UnresolvedNames(Table("ORVA:ZAV:_454_:tbl:v1_2a#1")).count("out_linker_sequence"));
    EXPECT_TRUE(UnresolvedNames(Table("ORVA:ZAV:Helicos:tbl:v2#1")).count("out_signal"));
}

// Asks only whether each typed column can be found, not whether it yields data. LINKER_SEQUENCE is
// therefore expected in v1_2b too, although that layout leaves out_linker_sequence undeclared.
TEST_F(ZavSchemaTables, TheDumpDefaultColumnsOfEachPlatformAreThere) {
    const std::vector<const char *> common = {
        "(PLOVA:ZAV:platform_id)PLATFORM",    "(U8)NREADS",
        "(PLOVA:ZAV:xread_type)READ_TYPE",    "(ORVA:ZAV:Segment)READ_SEG",
        "(ORVA:ZAV:Segment)LABEL_SEG",        "(ascii)LABEL",
        "(PLOVA:ZAV:read_filter)READ_FILTER", "(ascii)SPOT_GROUP"};
    // Groups tables that must offer the same columns, so legacy and current layouts of a platform
    // are held to one list of specs.
    struct Platform {
        std::vector<const char *> tables, specs;
    };
    // Illumina is split in two groups because only the first has QUALITY as ORVA:qual4. The ABI
    // group asks for CS_KEY and CSREAD where the others ask for READ.
    const std::vector<Platform> platforms = {
        {{"ORVA:ZAV:_454_:tbl:v0#1", "ORVA:ZAV:_454_:tbl:v1_2a#1", "ORVA:ZAV:_454_:tbl:v1_2b#1",
          "ORVA:ZAV:_454_:tbl:v2#1"},
         {"(PLOVA:dna:text)FLOW_CHARS", "(PLOVA:dna:text)KEY_SEQUENCE",
          "(PLOVA:dna:text)LINKER_SEQUENCE", "(PLOVA:dna:text)READ", "(PLOVA:quality:phred)QUALITY",
          "(PLOVA:coord:one)CLIP_ADAPTER_LEFT", "(PLOVA:coord:one)CLIP_ADAPTER_RIGHT",
          "(PLOVA:coord:one)CLIP_QUALITY_LEFT", "(PLOVA:coord:one)CLIP_QUALITY_RIGHT",
          "(ORVA:isamp1)SIGNAL", "(PLOVA:coord:one)POSITION"}},
        {{"ORVA:ZAV:Illumina:tbl:v0a#1", "ORVA:ZAV:Illumina:tbl:v1a#1",
          "ORVA:ZAV:Illumina:tbl:q4:v2#1"},
         {"(PLOVA:dna:text)READ", "(ORVA:qual4)QUALITY", "(PLOVA:quality:phred)QUALITY"}},
        {{"ORVA:ZAV:Illumina:tbl:v0b#1", "ORVA:ZAV:Illumina:tbl:v1b#1",
          "ORVA:ZAV:Illumina:tbl:phred:v2#1"},
         {"(PLOVA:dna:text)READ", "(PLOVA:quality:phred)QUALITY"}},
        {{"ORVA:ZAV:ABI:tbl:v1#1", "ORVA:ZAV:ABI:tbl:v2#1"},
         {"(PLOVA:dna:text)CS_KEY", "(PLOVA:color:text)CSREAD", "(PLOVA:quality:phred)QUALITY"}},
        {{"ORVA:ZAV:Helicos:tbl:v2#1"}, {"(PLOVA:dna:text)READ", "(PLOVA:quality:phred)QUALITY"}},
    };
    for (const auto &p : platforms) {
        for (const char *table : p.tables) {
            const VSchemaTable *t = Table(table);
            ASSERT_NE(t, nullptr) << table;
            // Starts from a new copy of the common list for each table, so specs of one platform
            // do not carry over to the next. For a 454 table this gives 8 + 11 = 19 lookups.
            std::vector<const char *> specs = common;
            specs.insert(specs.end(), p.specs.begin(), p.specs.end());
            for (const char *spec : specs) {
                VTypedecl cast{};
                const VSchemaOverloads *name = nullptr;
                uint32_t kind = 0;
                // A non-fatal check, so one run reports the missing columns of every table
                // together.
                EXPECT_NE(VSchemaTableFind(t, schema_, &cast, &name, &kind, spec, "test", false),
                          nullptr)
                    << table << " " << spec;
            }
        }
    }
}

}  // namespace
