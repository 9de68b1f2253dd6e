/*
 * Writes one small legacy table per case, opens it through a read manager and runs all eight
 * recognisers on it, comparing their answers as one string of '1' and '0'. Because the whole
 * string is compared, a case proves which recognisers refuse the table as well as which accept it.
 * The order of kRecognisers ties things together: it fixes the position of each answer in the
 * string, and the export test matches its names to the same array by index. A change to that order
 * needs the expected strings and the name list changed with it.
 */
#include "domain/table_recognisers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/manager.h"
#include "db/metadata.h"
#include "db/table.h"
#include "platform/win_module.h"
#include "runtime/writer_test.h"
#include "testing/legacy_table_writer.h"
#include "testsupport/rc_expect.h"
#include "testsupport/temp_dir.h"

using zav_testing::LegacyColumn;
using zav_testing::MetaNode;
using zav_testing::NodeNumber;

namespace {

using Recogniser = bool (*)(const KTable *, const KMetadata *);

// In the order the domain schema declares their tables.
const Recogniser kRecognisers[8] = {
    ORVA_ZAV__454__untyped_0,     ORVA_ZAV__454__untyped_1_2a,  ORVA_ZAV__454__untyped_1_2b,
    ORVA_ZAV_Illumina_untyped_0a, ORVA_ZAV_Illumina_untyped_0b, ORVA_ZAV_Illumina_untyped_1a,
    ORVA_ZAV_Illumina_untyped_1b, ORVA_ZAV_ABI_untyped_1,
};

// The value is a std::string so that its length counts, not a terminator: the case with a NUL
// inside passes 4 bytes, and the NodeNumber values may hold zero bytes. The long platform case
// uses this too, with 3 bytes of "454" and 4093 spaces making exactly 4096.
MetaNode Node(const std::string &name, const std::string &value = "") {
    return {name, value, {}, {}};
}

// Name and version are attributes of the loader node, not child nodes. An empty vers leaves the
// attribute out altogether, which is how the "no version" case is made. The cases fix how both are
// matched: "toskel-sff" passes where "toskel" does but "tosk" does not, and versions "0", "1",
// "10" and "1.2.3" pass for that loader while "2" is refused.
MetaNode Loader(const std::string &name, const std::string &vers) {
    MetaNode loader{"loader", "", {{"name", name}}, {}};
    if (!vers.empty()) loader.attrs.push_back({"vers", vers});
    return {"SOFTWARE", "", {}, {loader}};
}

// "col" with NREADS and, unless row is NULL, LINKER_SEQUENCE/row.
MetaNode ColNodes(const char *row) {
    // The number 2 stored in one byte. The case without NREADS does not use this helper and writes
    // its bare "col" node by hand.
    MetaNode col{"col", "", {}, {Node("NREADS", NodeNumber(2, 1))}};
    // NULL leaves the whole LINKER_SEQUENCE node out, while "" writes a row node with no value.
    // The cases expect the same answer for both, so a missing linker and an empty one must stay
    // alike.
    if (row != nullptr) col.children.push_back({"LINKER_SEQUENCE", "", {}, {Node("row", row)}});
    return col;
}

// NULL makes a column that has no metadata of its own, which is different from a column whose
// metadata lacks the decoding node; the latter is spelled out in its own case.
LegacyColumn Quality(const char *decoding) {
    if (decoding == nullptr) return {"QUALITY", false, {}};
    return {"QUALITY", true, {{"decoding", "", {{"type", decoding}}, {}}}};
}

// Its presence is what the 454 v1 cases turn on: the same metadata without this column is refused
// by all eight.
const LegacyColumn kReadSeg{"READ_SEG", false, {}};

// Both vectors may be empty: the "nothing" case writes a table with neither nodes nor columns and
// expects eight refusals.
struct Case {
    const char *label;
    std::vector<MetaNode> meta;
    std::vector<LegacyColumn> columns;
    const char *answers;  // '1' or '0' for each recogniser in order
};

// Most groups start from an accepted table and then change one thing. For example, "454 v1 with
// linker" expects "01000000", the second recogniser alone, and emptying the linker moves the 1 to
// the third place, "00100000". The layouts do not all exclude one another: with a channel count of
// 4 and a count of 1 in NUMBER_PRB_CHANNELS_2 the answer is "00011000", so there the order in
// which the engine asks decides.
std::vector<Case> Cases() {
    const MetaNode flow = Node("MSC454_FLOW_CHARS", "TACG");
    // Version 0 of the 454 layout needs this node as well as the flow characters; the case that
    // drops it expects no recogniser to answer yes.
    const MetaNode key = Node("MSC454_KEY_SEQUENCE", "TCAG");
    // The channel count separates the two SOLEXA layouts: 4 gives the fourth recogniser, 1 the
    // fifth. Widths of 1, 2, 4 and 8 bytes are accepted and 3 bytes is not. A 4 is also found
    // under the suffix _1 but not under _2, whereas a 1 is found under _2.
    const MetaNode solexa = Node("PLATFORM", "SOLEXA");
    const MetaNode illumina = Node("PLATFORM", "ILLUMINA");
    // Accepted with no SOFTWARE node at all, or with version 1 of either of two loaders. A
    // SOFTWARE node that holds no loader is refused, so an empty node is not the same as an absent
    // one.
    const MetaNode absolid = Node("PLATFORM", "ABSOLID");
    // With the loaders pexarin and murnel this decoding type selects the sixth recogniser; another
    // type, or none to be found, selects the seventh. The loader quibor goes to the seventh even
    // with this type.
    const std::string swapped = "ORVA:ZAV:swapped_qual4#1";
    return {
        // 454 v0: whole-text platform, no SOFTWARE, both sequences
        {"454 v0", {Node("PLATFORM", "454"), flow, key}, {}, "10000000"},
        {"454 followed by more", {Node("PLATFORM", "454x"), flow, key}, {}, "00000000"},
        {"454 with a NUL inside",
         {Node("PLATFORM", std::string("454\0", 4)), flow, key},
         {},
         "00000000"},
        {"platform of 4096 bytes",
         {Node("PLATFORM", "454" + std::string(4093, ' ')), flow, key},
         {},
         "00000000"},
        {"454 v0 with SOFTWARE",
         {Node("PLATFORM", "454"), Loader("toskel", "1"), flow, key},
         {},
         "00000000"},
        {"454 v0 without key sequence", {Node("PLATFORM", "454"), flow}, {}, "00000000"},
        // 454 v1: loader, col/NREADS, the linker row, a READ_SEG column; no platform looked at
        {"454 v1 with linker", {Loader("toskel", "1"), ColNodes("GTTGGA")}, {kReadSeg}, "01000000"},
        {"454 v1 empty linker", {Loader("toskel", "1"), ColNodes("")}, {kReadSeg}, "00100000"},
        {"454 v1 no linker", {Loader("toskel", "1"), ColNodes(nullptr)}, {kReadSeg}, "00100000"},
        {"454 v1 version 0", {Loader("toskel", "0"), ColNodes("G")}, {kReadSeg}, "01000000"},
        {"454 v1 version 10", {Loader("toskel", "10"), ColNodes("G")}, {kReadSeg}, "01000000"},
        {"454 v1 version 1.2.3",
         {Loader("toskel", "1.2.3"), ColNodes("G")},
         {kReadSeg},
         "01000000"},
        {"454 v1 version 2", {Loader("toskel", "2"), ColNodes("G")}, {kReadSeg}, "00000000"},
        {"454 v1 longer loader name",
         {Loader("toskel-sff", "1"), ColNodes("G")},
         {kReadSeg},
         "01000000"},
        {"454 v1 shorter loader name",
         {Loader("tosk", "1"), ColNodes("G")},
         {kReadSeg},
         "00000000"},
        {"454 v1 no version", {Loader("toskel", ""), ColNodes("G")}, {kReadSeg}, "00000000"},
        {"454 v1 without READ_SEG", {Loader("toskel", "1"), ColNodes("G")}, {}, "00000000"},
        {"454 v1 without col/NREADS",
         {Loader("toskel", "1"), {"col", "", {}, {}}},
         {kReadSeg},
         "00000000"},
        {"454 v1 under another platform",
         {solexa, Loader("toskel", "1"), ColNodes(nullptr)},
         {kReadSeg},
         "00100000"},
        // Illumina v0: channel counts of any integer width
        {"SOLEXA 4 channels, 1 byte",
         {solexa, Node("NUMBER_PRB_CHANNELS", NodeNumber(4, 1))},
         {},
         "00010000"},
        {"SOLEXA 4 channels, 2 bytes",
         {solexa, Node("NUMBER_PRB_CHANNELS", NodeNumber(4, 2))},
         {},
         "00010000"},
        {"SOLEXA 4 channels, 4 bytes",
         {solexa, Node("NUMBER_PRB_CHANNELS", NodeNumber(4, 4))},
         {},
         "00010000"},
        {"SOLEXA 4 channels, 8 bytes",
         {solexa, Node("NUMBER_PRB_CHANNELS", NodeNumber(4, 8))},
         {},
         "00010000"},
        {"SOLEXA 4 channels, 3 bytes",
         {solexa, Node("NUMBER_PRB_CHANNELS", NodeNumber(4, 3))},
         {},
         "00000000"},
        {"SOLEXA 4 channels in _1",
         {solexa, Node("NUMBER_PRB_CHANNELS_1", NodeNumber(4, 4))},
         {},
         "00010000"},
        {"SOLEXA 4 channels in _2",
         {solexa, Node("NUMBER_PRB_CHANNELS_2", NodeNumber(4, 4))},
         {},
         "00000000"},
        {"SOLEXA 1 channel",
         {solexa, Node("NUMBER_PRB_CHANNELS", NodeNumber(1, 1))},
         {},
         "00001000"},
        {"SOLEXA 1 channel in _2",
         {solexa, Node("NUMBER_PRB_CHANNELS_2", NodeNumber(1, 8))},
         {},
         "00001000"},
        {"SOLEXA 4 and _2 1",
         {solexa, Node("NUMBER_PRB_CHANNELS", NodeNumber(4, 4)),
          Node("NUMBER_PRB_CHANNELS_2", NodeNumber(1, 4))},
         {},
         "00011000"},
        {"SOLEXA with SOFTWARE",
         {solexa, Loader("toskel", "1"), Node("NUMBER_PRB_CHANNELS", NodeNumber(4, 1))},
         {},
         "00000000"},
        // Illumina v1: the loader, then the QUALITY column's decoding type
        {"pexarin swapped",
         {illumina, Loader("pexarin", "1")},
         {Quality(swapped.c_str())},
         "00000100"},
        {"murnel swapped",
         {illumina, Loader("murnel", "1.0")},
         {Quality(swapped.c_str())},
         "00000100"},
        {"pexarin other type",
         {illumina, Loader("pexarin", "1")},
         {Quality("ORVA:ZAV:rotated_qual4")},
         "00000010"},
        {"pexarin no column metadata",
         {illumina, Loader("pexarin", "1")},
         {Quality(nullptr)},
         "00000010"},
        {"pexarin no QUALITY", {illumina, Loader("pexarin", "1")}, {}, "00000010"},
        {"pexarin no decoding node",
         {illumina, Loader("pexarin", "1")},
         {{"QUALITY", true, {Node("other", "x")}}},
         "00000010"},
        {"pexarin version 2",
         {illumina, Loader("pexarin", "2")},
         {Quality(swapped.c_str())},
         "00000000"},
        {"quibor 0", {illumina, Loader("quibor", "0")}, {Quality(swapped.c_str())}, "00000010"},
        {"quibor 1", {illumina, Loader("quibor", "1")}, {}, "00000010"},
        {"ILLUMINA other loader",
         {illumina, Loader("vrelan", "1")},
         {Quality(swapped.c_str())},
         "00000000"},
        {"pexarin under SOLEXA",
         {solexa, Loader("pexarin", "1")},
         {Quality(swapped.c_str())},
         "00000000"},
        // ABI: no SOFTWARE at all, or one of two loaders
        {"ABSOLID no SOFTWARE", {absolid}, {}, "00000001"},
        {"ABSOLID vrelan", {absolid, Loader("vrelan", "1")}, {}, "00000001"},
        {"ABSOLID murnel", {absolid, Loader("murnel", "1")}, {}, "00000001"},
        {"ABSOLID vrelan 2", {absolid, Loader("vrelan", "2")}, {}, "00000000"},
        {"ABSOLID SOFTWARE without loader", {absolid, {"SOFTWARE", "", {}, {}}}, {}, "00000000"},
        {"nothing", {}, {}, "00000000"},
    };
}

// The manager lives strictly inside the base fixture's set-up and tear-down, and the base supplies
// the captured texts lib_ and log_ that the test reads at the end.
class TableRecognisers : public OutputTest {
protected:
    void SetUp() override {
        OutputTest::SetUp();
        // A fatal failure here keeps the test body from running, so the body can rely on mgr_.
        ASSERT_RC(0, KDBManagerMakeRead(&mgr_, nullptr));
    }
    void TearDown() override {
        // A non-fatal check, so that the base class is still torn down when the release fails.
        EXPECT_RC(0, KDBManagerRelease(mgr_));
        OutputTest::TearDown();
    }

    const KDBManager *mgr_ = nullptr;
    // Holds one subdirectory per case. It is destroyed with the fixture object, after TearDown has
    // released the manager.
    TestTempDir tmp_;
};

TEST_F(TableRecognisers, EachLayoutIsRecognisedByItsOwnTestsAlone) {
    // Lets messages up to this level through, so that the empty log checked at the end means
    // nothing was logged rather than that it was filtered out.
    ASSERT_RC(0, LogSetLevel(LogLevelInfo));
    int n = 0;
    for (const auto &c : Cases()) {
        SCOPED_TRACE(c.label);
        // The counter gives each case a directory of its own, t0, t1 and so on, so no table is
        // written over an earlier one.
        std::string dir = tmp_ / ("t" + std::to_string(n++));
        zav_testing::WriteLegacyTable(dir, c.meta, c.columns);
        const KTable *tbl = nullptr;
        // The path goes in as an argument of "%s" because the parameter is a format: a percent
        // sign in the directory name would otherwise be read as a conversion.
        ASSERT_RC(0, KDBManagerOpenTableRead(mgr_, &tbl, "%s", dir.c_str()));
        const KMetadata *meta = nullptr;
        ASSERT_RC(0, KTableOpenMetadataRead(tbl, &meta));
        std::string answers;
        // All eight share the same table and metadata handles, so a recogniser must leave both as
        // it found them for the ones after it.
        for (Recogniser r : kRecognisers) answers += r(tbl, meta) ? '1' : '0';
        EXPECT_EQ(answers, c.answers);
        EXPECT_RC(0, KMetadataRelease(meta));
        EXPECT_RC(0, KTableRelease(tbl));
    }
    // Refusals are answers, not errors.
    EXPECT_EQ(lib_.text, "");
    EXPECT_EQ(log_.text, "");
}

// The linker finds them as the program's own exports, under these names.
TEST(TableRecogniserExports, EachIsExportedUnderItsName) {
    HMODULE self = nullptr;
    // A null name asks for the running executable. With flags of 0 the call also takes a reference
    // on the module, which FreeLibrary gives back below.
    ASSERT_TRUE(GetModuleHandleExW(0, nullptr, &self));
    const char *names[8] = {"ORVA_ZAV__454__untyped_0",     "ORVA_ZAV__454__untyped_1_2a",
                            "ORVA_ZAV__454__untyped_1_2b",  "ORVA_ZAV_Illumina_untyped_0a",
                            "ORVA_ZAV_Illumina_untyped_0b", "ORVA_ZAV_Illumina_untyped_1a",
                            "ORVA_ZAV_Illumina_untyped_1b", "ORVA_ZAV_ABI_untyped_1"};
    // A missing export makes GetProcAddress return null, which cannot equal the address in
    // kRecognisers, so absent and wrong exports both fail here and the message gives the name.
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(reinterpret_cast<void *>(GetProcAddress(self, names[i])),
                  reinterpret_cast<void *>(kRecognisers[i]))
            << names[i];
    FreeLibrary(self);
}

}  // namespace
