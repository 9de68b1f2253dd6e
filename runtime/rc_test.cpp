/*
 * Checks the packing of result codes and their printed forms against literal expectations. One
 * table of codes is run through the names form and both prose forms, and another probes the
 * single-field lookups at the edges of their tables. Further tests shrink the buffer to force the
 * numeric fallback and the cut names form. The last one shows that the RC macro also works as a
 * type name in function pointer declarations.
 */
#include "runtime/rc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "testsupport/rc_expect.h"

namespace {

// One code with its expected output in each form; the expected lengths are taken from these
// strings, so they need no field.
struct RCCase {
    RC rc;
    const char *names;
    const char *short_prose;
    const char *long_prose;
};

// The out-of-range rows use the first value past each table: 0x78000000 >> 27 is module 15, then
// target 55, context 59, object 78 and state 44. The all-ones row sets each field to its maximum.
const RCCase kCases[] = {
    {0, "RC(rcNoErr)", "", "no error"},
    {RC(rcDB, rcColumn, rcOpening, rcFile, rcNotFound),
     "RC(rcDB,rcColumn,rcOpening,rcFile,rcNotFound)", "file not found",
     "file not found while opening column within database module"},
    {RC(rcCont, rcTree, rcInserting, rcNode, rcExists),
     "RC(rcCont,rcTree,rcInserting,rcNode,rcExists)", "node exists",
     "node exists while inserting tree within container module"},
    // The aliased last enumerators print only their names.
    {RC(rcKFG, rcProduction, rcFlushing, rcLink, rcOpen),
     "RC(rcKFG,rcProduction,rcFlushing,rcLink,rcOpen)", "symbolic link open",
     "symbolic link open while flushing schema production within configuration module"},
    {RC(rcExe, rcNoTarg, rcAllocating, rcItem, rcUndefined),
     "RC(rcExe,rcNoTarg,rcAllocating,rcItem,rcUndefined)", "item undefined",
     "item undefined while allocating"},
    // Object 0 has no prose; module 0 has none either.
    {RC(rcExe, rcTable, rcReading, rcNoObj, rcNull), "RC(rcExe,rcTable,rcReading,rcNoObj,rcNull)",
     "NULL", "NULL while reading table"},
    {RC(rcApp, rcArgv, rcParsing, rcName, rcInvalid), "RC(rcApp,rcArgv,rcParsing,rcName,rcInvalid)",
     "name invalid", "name invalid while parsing argument list within application support module"},
    {RC(rcXF, rcFunction, rcExecuting, rcMode, rcNoErr),
     "RC(rcXF,rcFunction,rcExecuting,rcMode,rcNoErr)", "mode no error",
     "mode no error while executing function within transform module"},
    // Out-of-range fields.
    {0x78000000u, "RC(INVALID,rcNoTarg,rcAllocating,rcNoObj,rcNoErr)", "no error",
     "no error while allocating within <INVALID-MODULE> module"},
    {(55u << 21) | 1, "RC(rcExe,INVALID,rcAllocating,rcNoObj,rcDone)", "done",
     "done while allocating <INVALID-TARGET>"},
    {(59u << 14) | 1, "RC(rcExe,rcNoTarg,INVALID,rcNoObj,rcDone)", "done",
     "done while <INVALID-CONTEXT>"},
    {(78u << 6) | 1, "RC(rcExe,rcNoTarg,rcAllocating,INVALID,rcDone)", "<INVALID-OBJECT> done",
     "<INVALID-OBJECT> done while allocating"},
    {44u, "RC(rcExe,rcNoTarg,rcAllocating,rcNoObj,INVALID)", "<INVALID-STATE>",
     "<INVALID-STATE> while allocating"},
    {0xFFFFFFFFu, "RC(INVALID,INVALID,INVALID,INVALID,INVALID)", "<INVALID-OBJECT> <INVALID-STATE>",
     "<INVALID-OBJECT> <INVALID-STATE> while <INVALID-CONTEXT> <INVALID-TARGET> within "
     "<INVALID-MODULE> module"},
};

TEST(RCTest, NamesAndProseForms) {
    for (const RCCase &c : kCases) {
        SCOPED_TRACE(c.names);
        char buf[256];
        size_t n = RCFormatNames(c.rc, buf, sizeof buf);
        EXPECT_EQ(std::string(buf), c.names);
        EXPECT_EQ(n, std::string(c.names).size());

        // A start value that no row produces, so the zero count expected for rc 0 proves that
        // RCExplain stored it.
        size_t count = 999;
        EXPECT_RC(0u, RCExplain(c.rc, buf, sizeof buf, &count, 1));
        EXPECT_EQ(std::string(buf), c.short_prose);
        EXPECT_EQ(count, std::string(c.short_prose).size());
        // Form 0 must give the same text as form 1, since RCExplain treats only 2 as long.
        EXPECT_RC(0u, RCExplain(c.rc, buf, sizeof buf, &count, 0));
        EXPECT_EQ(std::string(buf), c.short_prose);

        EXPECT_RC(0u, RCExplainLong(c.rc, buf, sizeof buf, &count));
        EXPECT_EQ(std::string(buf), c.long_prose);
        EXPECT_EQ(count, std::string(c.long_prose).size());
    }
}

TEST(RCTest, FieldsPackAndExtract) {
    // rcRow is 74, which does not fit in six bits, so this also checks that the object field is
    // wider than the target and state fields.
    RC rc = RC(rcZAV, rcCursor, rcResolving, rcRow, rcAmbiguous);
    EXPECT_EQ(GetRCModule(rc), static_cast<uint32_t>(rcZAV));
    EXPECT_EQ(GetRCTarget(rc), static_cast<uint32_t>(rcCursor));
    EXPECT_EQ(GetRCContext(rc), static_cast<uint32_t>(rcResolving));
    EXPECT_EQ(GetRCObject(rc), static_cast<uint32_t>(rcRow));
    EXPECT_EQ(GetRCState(rc), static_cast<uint32_t>(rcAmbiguous));
    // The round trip above would still pass if the macro and the getters moved a field together;
    // the literal shifts pin the layout itself.
    EXPECT_EQ(RC(rcRuntime, rcLog, rcLogging, rcBuffer, rcInsufficient),
              (1u << 27) | (27u << 21) | (50u << 14) | (8u << 6) | 20u);
}

TEST(RCTest, FieldLookups) {
    struct Lookup {
        // The lookups share one signature, which lets a single loop call them all.
        const char *(*fn)(uint32_t);
        uint32_t value;
        const char *expect;  // NULL: no prose
    };
    // Names are expected whole, alias included, unlike in RCFormatNames. Objects 54 and below come
    // from the target tables, while 55 is the first entry of the objects' own table.
    const Lookup lookups[] = {
        {RCModuleName, 14, "rcKFG = rcLastModule_v1_0"},
        {RCModuleName, 15, "<INVALID-MODULE>"},
        {RCModuleText, 0, nullptr},
        {RCModuleText, 13, "zav"},
        {RCTargetName, 54, "rcProduction = rcLastTarget_v1_0"},
        {RCTargetText, 0, nullptr},
        {RCTargetText, 55, "<INVALID-TARGET>"},
        {RCContextName, 58, "rcFlushing = rcLastContext_v1_0"},
        {RCContextText, 52, "(de)multiplexing"},
        {RCContextText, 59, "<INVALID-CONTEXT>"},
        {RCObjectName, 0, "rcNoTarg"},
        {RCObjectText, 0, nullptr},
        {RCObjectName, 10, "rcColumn"},
        {RCObjectText, 10, "column"},
        {RCObjectName, 55, "rcLink = ( int ) rcLastTarget_v1_1"},
        {RCObjectName, 60, "rcName"},
        {RCObjectText, 60, "name"},
        {RCObjectName, 76, "rcItem = rcLastObject_v1_0"},
        {RCObjectName, 77, "rcMode"},
        {RCObjectText, 78, "<INVALID-OBJECT>"},
        {RCStateName, 41, "rcOpen = rcLastState_v1_0"},
        {RCStateText, 38, "path out of this KDirectory FS"},
        {RCStateText, 44, "<INVALID-STATE>"},
    };
    for (const Lookup &l : lookups) {
        SCOPED_TRACE(l.value);
        const char *got = l.fn(l.value);
        if (l.expect == nullptr) {
            EXPECT_EQ(got, nullptr);
        } else {
            // A null result ends the whole test here, so the rows after it are not checked.
            ASSERT_NE(got, nullptr);
            EXPECT_STREQ(got, l.expect);
        }
    }
}

TEST(RCTest, SmallBufferFallsBackToNumericForm) {
    const RC rc = RC(rcDB, rcColumn, rcOpening, rcFile, rcNotFound);
    char buf[64];
    size_t count = 0;
    // 10 bytes: the numeric form "rc = 9.10.20.17.24" is cut as well.
    std::memset(buf, '#', sizeof buf);
    // "file" fits in 10 bytes but " not found" does not; the numeric text then needs 19 bytes, so
    // it is cut to 10 and the error is returned.
    EXPECT_RC(RC(rcRuntime, rcLog, rcLogging, rcBuffer, rcInsufficient),
              RCExplainLong(rc, buf, 10, &count));
    EXPECT_EQ(count, 10u);
    EXPECT_EQ(std::string(buf, 10), "rc = 9.10.");
    // The byte after the given size keeps its filler, which shows that neither the prose attempt
    // nor the fallback wrote past dsize.
    EXPECT_EQ(buf[10], '#');

    // Too small for the sentence but big enough for the numbers.
    EXPECT_RC(0u, RCExplainLong(rc, buf, 30, &count));
    // In 30 bytes the prose reaches "file not found while opening", 28 characters, and " column"
    // no longer fits. The numeric form replaces it from the start.
    EXPECT_STREQ(buf, "rc = 9.10.20.17.24");
    EXPECT_EQ(count, 18u);

    // Exactly the sentence's length leaves no room for the NUL.
    const std::string sentence = "file not found while opening column within database module";
    // The sentence has 58 characters. With 58 bytes the last piece misses by the NUL alone, and
    // with 59 it fits.
    EXPECT_RC(0u, RCExplainLong(rc, buf, sentence.size(), &count));
    EXPECT_STREQ(buf, "rc = 9.10.20.17.24");
    EXPECT_RC(0u, RCExplainLong(rc, buf, sentence.size() + 1, &count));
    EXPECT_EQ(std::string(buf), sentence);
}

TEST(RCTest, NamesFormCutToBuffer) {
    char buf[8];
    size_t n = RCFormatNames(RC(rcDB, rcColumn, rcOpening, rcFile, rcNotFound), buf, sizeof buf);
    // The return value is the length of the uncut text, while the buffer keeps seven characters
    // and the NUL.
    EXPECT_EQ(n, 45u);
    EXPECT_STREQ(buf, "RC(rcDB");
}

}  // namespace

namespace {

// A function table slot declared with the type name followed by a declarator.
struct SlotTable {
    // The preprocessor sees RC with the single argument *run and expands it to the type followed
    // by that declarator, leaving the parameter list as it stands. Five arguments, as in RunSlot's
    // return, build a code instead.
    RC (*run)(int value);
};

RC RunSlot(int value) {
    return value == 0 ? 0 : RC(rcExe, rcNoTarg, rcExecuting, rcParam, rcInvalid);
}

TEST(RCTest, TypeNameInFunctionPointerDeclarations) {
    SlotTable table{RunSlot};
    EXPECT_EQ(table.run(0), 0u);
    EXPECT_EQ(table.run(1), RC(rcExe, rcNoTarg, rcExecuting, rcParam, rcInvalid));
    // The same expansion has to work for a local variable with an initializer.
    RC (*direct)(int) = RunSlot;
    EXPECT_EQ(direct(2), table.run(1));
}

}  // namespace
