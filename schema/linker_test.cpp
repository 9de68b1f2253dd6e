// The function linker over fake built-ins, the program's own exports and the
// two test modules a.dll and b.dll: which candidate wins, the version tests,
// the cache in the linker that searched, and whacking what is not kept.
#include "schema/linker.h"

#include <gtest/gtest.h>

#include <string>

#include "fs/dyld.h"
#include "platform/export.h"
#include "schema/schema_test_util.h"
#include "testsupport/rc_expect.h"

namespace {

// Each g_whacked counter serves as the self of one descriptor below, so a whack can be traced to
// the export it came from; g_counted_calls counts calls of a descriptor function instead.
int g_whacked_newest = 0;
int g_whacked_tie = 0;
int g_whacked_counted = 0;
int g_counted_calls = 0;

void CountWhack(void *self) {
    ++*static_cast<int *>(self);
}

}  // namespace

// The program's own candidates, always first in load order.
// Older than b.dll's: superseded, so its state is whacked.
ZAV_EXPORT RC lt_newest(VFactoryDescriptor *desc) {
    // Defined outside the unnamed namespace, where a function would have internal linkage and
    // could not be exported for the library search to find.
    desc->self = &g_whacked_newest;
    desc->whack = CountWhack;
    desc->interface_version = 0x01010000;
    return 0;
}
// Another major: rejected by a "#1" declaration, whacked.
ZAV_EXPORT RC lt_tie(VFactoryDescriptor *desc) {
    desc->self = &g_whacked_tie;
    desc->whack = CountWhack;
    desc->interface_version = 0x02000000;
    return 0;
}
// Only here; counts how often the libraries are searched.
ZAV_EXPORT RC lt_counted(VFactoryDescriptor *desc) {
    ++g_counted_calls;
    desc->self = &g_whacked_counted;
    desc->whack = CountWhack;
    desc->interface_version = 0x01000000;
    return 0;
}

namespace {

// The state of a built-in is a readable string, by which SelfText tells which factory answered. It
// is static, so the descriptors set no whack.
const char kCastSelf[] = "cast";
const char kReadSelf[] = "attr read";

RC DescribeCast(VFactoryDescriptor *desc) {
    desc->self = kCastSelf;
    desc->interface_version = 0x01000000;
    return 0;
}
RC DescribeAttrRead(VFactoryDescriptor *desc) {
    desc->self = kReadSelf;
    desc->interface_version = 0x01000000;
    return 0;
}
RC DescribeFails(VFactoryDescriptor *) {
    return RC(rcXF, rcFunction, rcConstructing, rcMemory, rcExhausted);
}

const VLinkerIntrinsic kBuiltins[] = {
    {DescribeCast, "wex:cast"},
    {DescribeAttrRead, "meta:attr:read"},
};

// Also the result when exports exist but none has an acceptable version. kWrongVersion comes from
// the later test, once a factory has been found.
const RC kNotExported = RC(rcFS, rcDylib, rcSelecting, rcName, rcNotFound);
const RC kWrongVersion = RC(rcWEX, rcMgr, rcResolving, rcInterface, rcIncorrect);
const RC kWrongKind = RC(rcWEX, rcMgr, rcResolving, rcName, rcIncorrect);

// The program's descriptors carry counters, not text, so they are recognised by address before
// self is read as a string. A descriptor cleared by a failed lookup gives an empty text.
std::string SelfText(const VFactoryDescriptor &d) {
    if (d.self == &g_whacked_newest || d.self == &g_whacked_tie || d.self == &g_whacked_counted)
        return "exe";
    return d.self == nullptr ? "" : static_cast<const char *>(d.self);
}

class LinkerTest : public SchemaTest {
protected:
    void SetUp() override {
        SchemaTest::SetUp();
        // The counters are global, so whacks from an earlier test would otherwise be counted here.
        g_whacked_newest = g_whacked_tie = g_whacked_counted = g_counted_calls = 0;
        ASSERT_RC(0, VLinkerMakeIntrinsic(&root_linker_, kBuiltins, 2));
        // The path is added before the set is opened, as opening takes in the modules of the
        // search directories. Passing the directory as an argument keeps a '%' in it from being
        // read as a format.
        ASSERT_RC(0, VLinkerAddSearchPath(root_linker_, "/c%s", ZAV_SCHEMA_MODULE_DIR));
        ASSERT_RC(0, VLinkerOpenDlset(root_linker_, &libs_));
    }
    void TearDown() override {
        KDlsetRelease(libs_);
        VLinkerRelease(root_linker_);
        SchemaTest::TearDown();
    }

    // A child shares the root's loader and, through the chain, its built-ins. The test that asks
    // for it has to release it.
    VLinker *Child(const VLinker *parent) {
        VLinker *l = nullptr;
        EXPECT_RC(0, VLinkerMake(&l, parent, root_linker_->loader));
        return l;
    }
    const VSchemaFunction *Function(const char *name) {
        uint32_t type;
        auto *f = static_cast<const VSchemaFunction *>(
            VSchemaFind(schema_, nullptr, &type, name, "test", true));
        EXPECT_NE(f, nullptr) << name;
        return f;
    }

    VLinker *root_linker_ = nullptr;
    KDlset *libs_ = nullptr;
};

TEST_F(LinkerTest, DeclarationsPickTheNewestAcceptableCandidate) {
    ASSERT_RC(0, Parse("extern function U8 lt_tie#1.2(U8 a);"
                       "extern function U8 v1#1(U8 a) = lt_newest;"
                       "extern function U8 v11#1.1(U8 a) = lt_newest;"
                       "extern function U8 v13#1.3(U8 a) = lt_newest;"
                       "extern function U8 v2#2(U8 a) = lt_newest;"
                       "extern function U8 tie#1(U8 a) = lt_tie;"
                       "extern function U8 failing#1(U8 a) = lt_fails;"
                       "extern function U8 deep#1(U8 a) = lt:ns:deep;"
                       "extern function U8 abort#1(U8 a);"
                       "extern function any cast#1(any in) = wex:cast;"
                       "extern function any cast0(any in) = wex:cast;"
                       "extern function any cast2#2(any in) = wex:cast;"))
        << Log();
    // cast0 and cast2 find the built-in of 1.0 in the root's scope and fail on the major, 1
    // against 0 and 1 against 2. v13 and v2 fail earlier, in the library search.
    const struct {
        const char *decl;
        RC rc;
        const char *self;
        uint32_t version;
        uint8_t external;
    } cases[] = {
        {"v1", 0, "b", 0x01020000, 1},   // 1.0 in a.dll, 1.2 in b.dll
        {"v11", 0, "b", 0x01020000, 1},  // 1.2 is not older than 1.1
        {"v13", kNotExported, "", 0, 0},
        {"v2", kNotExported, "", 0, 0},
        {"tie", 0, "a", 0x01020000, 1},  // 1.2 in both: the first loaded
        {"failing", 0, "b", 0x01000000, 1},
        {"deep", 0, "a", 0x01000000, 1},     // the C name lt_ns_deep
        {"lt_tie", 0, "a", 0x01020000, 1},   // its own name when no factory is named
        {"abort", kNotExported, "", 0, 0},   // not among the program's exports
        {"cast", 0, "cast", 0x01000000, 0},  // a built-in
        {"cast0", kWrongVersion, "", 0, 0},  // no "#": version 0
        {"cast2", kWrongVersion, "", 0, 0},
    };
    for (const auto &c : cases) {
        // A fresh child for each case keeps one case's cached find from answering the next. For v1
        // the program's 1.1 fits and is taken, then b.dll's 1.2 replaces it; a.dll's 1.0 is too
        // low against either.
        VLinker *table = Child(root_linker_);
        // Junk in the outputs shows that a failing lookup clears them.
        VFactoryDescriptor d = {reinterpret_cast<void *>(1), nullptr, nullptr, 7};
        uint8_t external = 9;
        EXPECT_RC(c.rc, VLinkerFindFactory(table, libs_, &d, Function(c.decl), &external))
            << c.decl;
        EXPECT_EQ(SelfText(d), c.self) << c.decl;
        EXPECT_EQ(d.interface_version, c.version) << c.decl;
        EXPECT_EQ(external, c.external) << c.decl;
        VLinkerRelease(table);
    }
    // The program's candidates, each whacked when dropped: lt_newest
    // superseded by b.dll's for v1 and v11 and rejected for v13 and v2;
    // lt_tie rejected for tie and lt_tie.
    EXPECT_EQ(g_whacked_newest, 4);
    // Releasing the tables adds nothing to either counter, since the program's candidates were
    // already dropped during the searches.
    EXPECT_EQ(g_whacked_tie, 2);
}

TEST_F(LinkerTest, BuiltinsAreFoundWithoutLibraries) {
    ASSERT_RC(0, Parse("extern function any cast#1(any in) = wex:cast;"));
    VFactoryDescriptor d;
    uint8_t external = 9;
    // No library set is given, so the answer must come from the root's own scope.
    ASSERT_RC(0, VLinkerFindFactory(root_linker_, nullptr, &d, Function("cast"), &external));
    EXPECT_EQ(SelfText(d), "cast");
    EXPECT_EQ(external, 0);
    ASSERT_RC(0, VLinkerFindNamedFactory(root_linker_, nullptr, &d, "meta:attr:read"));
    EXPECT_EQ(SelfText(d), "attr read");
    // Namespaces alone are not factories.
    EXPECT_RC(kWrongKind, VLinkerFindNamedFactory(root_linker_, nullptr, &d, "meta:attr"));
}

TEST_F(LinkerTest, NamedFactoriesTakeAnyVersion) {
    VLinker *table = Child(root_linker_);
    const struct {
        std::string name;
        RC rc;
        const char *self;
    } cases[] = {
        {"wex:cast", 0, "cast"},
        {"lt_newest", 0, "b"},
        {"lt:ns:deep", 0, "a"},
        {"lt_tie", 0, "exe"},  // 2.0 in the program, then 1.2 twice
        {"nothing", kNotExported, ""},
        {std::string(1023, 'n'), kNotExported, ""},
        {std::string(1024, 'n'), RC(rcWEX, rcMgr, rcResolving, rcName, rcExcessive), ""},
        {std::string(511, 'a') + ":" + std::string(512, 'b'),
         RC(rcWEX, rcMgr, rcResolving, rcName, rcExcessive), ""},
        {"a::b", RC(rcWEX, rcMgr, rcResolving, rcName, rcInvalid), ""},
        {"", RC(rcWEX, rcMgr, rcResolving, rcName, rcInvalid), ""},
    };
    // One linker serves the whole table, so finds pile up in it and are whacked together at the
    // release below. The two names of 1024 bytes are refused by Split, because the C name needs a
    // NUL as well; 1023 bytes pass and reach the libraries.
    for (const auto &c : cases) {
        VFactoryDescriptor d;
        EXPECT_RC(c.rc, VLinkerFindNamedFactory(table, libs_, &d, c.name.c_str()))
            << c.name.substr(0, 20);
        EXPECT_EQ(SelfText(d), c.self) << c.name.substr(0, 20);
    }
    EXPECT_EQ(g_whacked_newest, 1);
    // Taken, so kept until the linker goes.
    EXPECT_EQ(g_whacked_tie, 0);
    VLinkerRelease(table);
    EXPECT_EQ(g_whacked_tie, 1);
}

TEST_F(LinkerTest, TheLinkerThatSearchedKeepsWhatItFound) {
    VLinker *table = Child(root_linker_);
    // inner is made while table is still empty, which matters for the ids below. sibling shares
    // just the root, so it cannot see what table finds.
    VLinker *inner = Child(table);
    VLinker *sibling = Child(root_linker_);
    VFactoryDescriptor d;
    ASSERT_RC(0, VLinkerFindNamedFactory(table, libs_, &d, "lt_counted"));
    ASSERT_RC(0, VLinkerFindNamedFactory(table, libs_, &d, "lt_counted"));
    EXPECT_EQ(g_counted_calls, 1);
    // Below the linker that found it, the scopes answer.
    ASSERT_RC(0, VLinkerFindNamedFactory(inner, nullptr, &d, "lt_counted"));
    EXPECT_EQ(g_counted_calls, 1);
    ASSERT_RC(0, VLinkerFindNamedFactory(sibling, libs_, &d, "lt_counted"));
    // The sibling's chain is itself and the root, so it had to search again.
    EXPECT_EQ(g_counted_calls, 2);
    // The two built-ins took ids 1 and 2, so table starts at 3.
    EXPECT_EQ(table->factories.start, root_linker_->factories.start + 2);
    EXPECT_EQ(table->factories.len, 1u);
    // Made before the search: its ids start where its parent's did then.
    EXPECT_EQ(inner->factories.start, table->factories.start);

    // The two searches produced a descriptor each; this drops the sibling's.
    VLinkerRelease(sibling);
    EXPECT_EQ(g_whacked_counted, 1);
    // The inner linker keeps its parent alive.
    VLinkerRelease(table);
    // table has lost its owner's reference but inner still depends on it, so its record is intact.
    EXPECT_EQ(g_whacked_counted, 1);
    ASSERT_RC(0, VLinkerFindNamedFactory(inner, nullptr, &d, "lt_counted"));
    // Destroying inner detaches table, whose last reference this was, so the second descriptor is
    // whacked as well.
    VLinkerRelease(inner);
    EXPECT_EQ(g_whacked_counted, 2);
}

TEST_F(LinkerTest, UntypedFunctionsAndFactoriesDoNotMix) {
    ASSERT_RC(0, Parse("extern function U8 lt_recognise#1(U8 a);"
                       "extern function U8 lt_newest#1(U8 a);"));
    VLinker *table = Child(root_linker_);
    const VSchemaFunction *recognise = Function("lt_recognise");
    VUntypedFn fn = nullptr;
    ASSERT_RC(0, VLinkerFindUntyped(table, libs_, &fn, recognise->name));
    EXPECT_NE(fn, nullptr);
    VUntypedFn again = nullptr;
    // Works without libraries because the first call cached the record in table.
    ASSERT_RC(0, VLinkerFindUntyped(table, nullptr, &again, recognise->name));
    EXPECT_EQ(again, fn);
    VFactoryDescriptor d;
    // The name is already declared as an untyped function, so the factory lookup stops on its kind
    // instead of searching.
    EXPECT_RC(kWrongKind, VLinkerFindFactory(table, libs_, &d, recognise, nullptr));

    const VSchemaFunction *newest = Function("lt_newest");
    ASSERT_RC(0, VLinkerFindFactory(table, libs_, &d, newest, nullptr));
    EXPECT_RC(kWrongKind, VLinkerFindUntyped(table, libs_, &fn, newest->name));
    // fn held the address found above, so this shows that it is cleared even when the lookup
    // fails.
    EXPECT_EQ(fn, nullptr);
    EXPECT_EQ(table->untyped.len, 1u);

    // A name that nothing exports.
    ASSERT_RC(0, Parse("extern function U8 lt_none#1(U8 a);"));
    EXPECT_RC(kNotExported, VLinkerFindUntyped(table, libs_, &fn, Function("lt_none")->name));
    VLinkerRelease(table);
}

TEST_F(LinkerTest, MakingTheRootFailsWithItsBuiltins) {
    const struct {
        VLinkerIntrinsic row;
        RC rc;
    } cases[] = {
        {{DescribeFails, "wex:bad"}, RC(rcXF, rcFunction, rcConstructing, rcMemory, rcExhausted)},
        {{DescribeCast, "9bad"}, RC(rcWEX, rcFunction, rcRegistering, rcName, rcInvalid)},
        {{DescribeCast, "wex:"}, RC(rcWEX, rcFunction, rcRegistering, rcName, rcInvalid)},
        {{DescribeCast, nullptr}, RC(rcWEX, rcFunction, rcRegistering, rcParam, rcNull)},
        // The same name twice.
        {{DescribeCast, "wex:cast"}, RC(rcCont, rcTree, rcInserting, rcNode, rcExists)},
    };
    for (const auto &c : cases) {
        // A good row comes first, so the failure strikes a linker that already holds a built-in,
        // and the last case finds its name taken by that row.
        const VLinkerIntrinsic rows[] = {kBuiltins[0], c.row};
        VLinker *l = reinterpret_cast<VLinker *>(1);
        EXPECT_RC(c.rc, VLinkerMakeIntrinsic(&l, rows, 2));
        EXPECT_EQ(l, nullptr);
    }
}

TEST_F(LinkerTest, ArgumentsAreChecked) {
    VFactoryDescriptor d;
    // decl is NULL too, and the result shows that desc is checked first.
    EXPECT_RC(RC(rcWEX, rcMgr, rcResolving, rcParam, rcNull),
              VLinkerFindFactory(root_linker_, libs_, nullptr, nullptr, nullptr));
    EXPECT_RC(RC(rcWEX, rcMgr, rcResolving, rcSelf, rcNull),
              VLinkerFindNamedFactory(nullptr, libs_, &d, "x"));
    EXPECT_RC(RC(rcWEX, rcMgr, rcResolving, rcFunction, rcNull),
              VLinkerFindFactory(root_linker_, libs_, &d, nullptr, nullptr));
    EXPECT_RC(RC(rcWEX, rcMgr, rcUpdating, rcSelf, rcNull), VLinkerAddSearchPath(nullptr, "/x"));
    KDlset *set = reinterpret_cast<KDlset *>(1);
    EXPECT_RC(RC(rcWEX, rcMgr, rcOpening, rcSelf, rcNull), VLinkerOpenDlset(nullptr, &set));
    EXPECT_EQ(set, nullptr);
}

}  // namespace
