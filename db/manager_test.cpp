// The manager: its version, the stored header check, the registry of open
// objects and the reference counts.
#include "db/manager.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/db_test_util.h"
#include "runtime/symbol.h"

namespace {

using ManagerTest = DbTest;

// A null out-pointer is blamed on rcParam and a null manager on rcSelf, so a caller can tell the
// two mistakes apart.
TEST_F(ManagerTest, Version) {
    uint32_t version = 0;
    EXPECT_RC(0, KDBManagerVersion(mgr_, &version));
    EXPECT_EQ(0x01010003u, version);
    EXPECT_RC(RC(rcDB, rcMgr, rcAccessing, rcParam, rcNull), KDBManagerVersion(mgr_, nullptr));
    EXPECT_RC(RC(rcDB, rcMgr, rcAccessing, rcSelf, rcNull), KDBManagerVersion(nullptr, &version));
    // A null directory is accepted elsewhere in these tests, so this error comes from the null
    // out-pointer.
    EXPECT_RC(RC(rcDB, rcMgr, rcConstructing, rcParam, rcNull),
              KDBManagerMakeRead(nullptr, nullptr));
}

TEST(KDBHeaderTest, Validate) {
    // size is passed on its own, so the second case can offer 7 bytes of an otherwise good 8-byte
    // header.
    struct Case {
        std::string bytes;
        size_t size;
        RC rc;
    };
    const RC corrupt = RC(rcDB, rcHeader, rcValidating, rcData, rcCorrupt);
    const RC bad_version = RC(rcDB, rcHeader, rcValidating, rcHeader, rcBadVersion);
    // A word in the other byte order gets its own error, while 0x05031989 matches neither order
    // and counts as corrupt.
    const std::vector<Case> cases = {
        {TestU32(0x05031988) + TestU32(2), 8, 0},
        {TestU32(0x05031988) + TestU32(2), 7, corrupt},
        {TestU32(0x05031988, true) + TestU32(2, true), 8,
         RC(rcDB, rcHeader, rcValidating, rcByteOrder, rcIncorrect)},
        {TestU32(0x05031989) + TestU32(2), 8, corrupt},
        {TestU32(0x05031988) + TestU32(0), 8, bad_version},
        {TestU32(0x05031988) + TestU32(1), 8, bad_version},
        {TestU32(0x05031988) + TestU32(3), 8, 0},
        {TestU32(0x05031988) + TestU32(4), 8, bad_version},
    };
    // The range 2 to 3 includes both ends: versions 2 and 3 pass, while 0, 1 and 4 are refused.
    for (const Case &c : cases) EXPECT_RC(c.rc, KDBHeaderValidate(c.bytes.data(), c.size, 2, 3));
}

TEST_F(ManagerTest, Registry) {
    auto make = [](const char *path, uint32_t kind) {
        String name;
        StringInitCString(&name, path);
        Symbol *sym = nullptr;
        EXPECT_RC(0, SymbolMake(&sym, &name, kind, nullptr));
        return sym;
    };
    KDBManager *mgr = const_cast<KDBManager *>(mgr_);
    Symbol *tbl = make("/x/t", kdbTable);
    Symbol *col = make("/x/t/col/c", kdbColumn);
    EXPECT_RC(0, KDBManagerRegister(mgr, tbl));
    EXPECT_RC(0, KDBManagerRegister(mgr, col));
    EXPECT_TRUE(KDBManagerIsRegistered(mgr_, "/x/t"));
    // Lookup takes the whole path, so "/x" is not found although "/x/t" lies under it.
    EXPECT_FALSE(KDBManagerIsRegistered(mgr_, "/x"));
    EXPECT_EQ(col, KDBManagerRegistryFindPath(mgr_, "/x/t/col/c"));
    EXPECT_RC(RC(rcDB, rcMgr, rcAccessing, rcTable, rcBusy), KDBManagerCheckOpen(mgr_, "/x/t"));
    EXPECT_RC(0, KDBManagerCheckOpen(mgr_, "/x/u"));
    // target is the RC object expected in the busy error when an object of this kind already holds
    // the path.
    struct Busy {
        uint32_t kind;
        uint32_t target;
    };
    for (Busy b :
         {Busy{kdbDatabase, rcDatabase}, Busy{kdbTable, rcTable}, Busy{kdbLegacyTable, rcTable},
          Busy{kdbIndex, rcIndex}, Busy{kdbColumn, rcColumn}, Busy{kdbMetadata, rcMetadata},
          Busy{kptFile, rcToc}}) {
        Symbol *first = make("/y", b.kind);
        // The newcomer is a database in each round, so the expected target has to come from the
        // object already registered.
        Symbol *again = make("/y", kdbDatabase);
        EXPECT_RC(0, KDBManagerRegister(mgr, first));
        EXPECT_RC(RC(rcDB, rcMgr, rcInserting, b.target, rcBusy), KDBManagerRegister(mgr, again));
        EXPECT_RC(0, KDBManagerUnregister(mgr, first));
        // The refused symbol never entered the registry, and the one that held "/y" has just been
        // removed.
        EXPECT_RC(RC(rcDB, rcMgr, rcRemoving, rcNode, rcNotFound),
                  KDBManagerUnregister(mgr, again));
        // The test still owns its symbols after unregistering them. They must leave the registry
        // first, or it would keep links to freed nodes.
        SymbolWhack(&first->n, nullptr);
        SymbolWhack(&again->n, nullptr);
    }
    EXPECT_RC(0, KDBManagerUnregister(mgr, nullptr));
    EXPECT_RC(0, KDBManagerUnregister(mgr, tbl));
    EXPECT_RC(0, KDBManagerUnregister(mgr, col));
    EXPECT_FALSE(KDBManagerIsRegistered(mgr_, "/x/t"));
    SymbolWhack(&tbl->n, nullptr);
    SymbolWhack(&col->n, nullptr);
}

// Dependents keep the manager after its owners let go.
TEST_F(ManagerTest, DependentsOutliveOwners) {
    const KDBManager *mgr = nullptr;
    ASSERT_RC(0, KDBManagerMakeRead(&mgr, nullptr));
    EXPECT_RC(0, KDBManagerAddRef(mgr));
    KDBManager *dep = KDBManagerAttach(mgr);
    EXPECT_EQ(mgr, dep);
    // These two calls give back the references from KDBManagerMakeRead and KDBManagerAddRef,
    // leaving only the dependent one, yet the version call must still work.
    EXPECT_RC(0, KDBManagerRelease(mgr));
    EXPECT_RC(0, KDBManagerRelease(mgr));
    uint32_t version = 0;
    EXPECT_RC(0, KDBManagerVersion(dep, &version));
    // This drops the last reference, so neither mgr nor dep may be used below.
    EXPECT_RC(0, KDBManagerDetach(dep));
    EXPECT_RC(0, KDBManagerRelease(nullptr));
    EXPECT_EQ(nullptr, KDBManagerAttach(nullptr));
    EXPECT_EQ(uint32_t(kptBadPath), KDBManagerPathType(nullptr, "x"));
    EXPECT_FALSE(KDBManagerExists(nullptr, kdbTable, "x"));
}

}  // namespace
