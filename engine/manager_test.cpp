/*
 * Tests the manager through its public calls and reads the schema's and linker's directory lists
 * directly to see which search paths were added. Counts are compared against a baseline, because
 * directories beside the test program may add entries of their own. The configuration test runs
 * one body over a table of cases, each with its own temporary tree, and makes the configuration
 * before the manager, since making the manager reads it. Tests that tune or extend a manager cast
 * away const, because it is handed out as a const pointer.
 */
#include "engine/manager.h"

#include <gtest/gtest.h>

#include <string>

#include "fs/config/config.h"
#include "fs/directory.h"
#include "fs/dyld.h"
#include "fs/sys_dir.h"
#include "testing/table_writer.h"
#include "testsupport/rc_expect.h"
#include "testsupport/temp_dir.h"

namespace {

uint32_t ModDirs(const WEXManager *m) {
    return m->linker->loader->dirs.len;
}
uint32_t SchemaDirs(const WEXManager *m) {
    return m->schema->include_dirs.len;
}

// The directories beside the test program (the build tree may have some).
void DefaultCounts(uint32_t *mods, uint32_t *schemas) {
    // A bare manager with just a schema and a linker is enough here, as the default paths are
    // added to those two. Both are released by hand, since this struct was not made by
    // WEXManagerMakeRead and is not reference counted to an end.
    WEXManager m{};
    ASSERT_RC(0, VSchemaMakeIntrinsic(&m.schema));
    ASSERT_RC(0, VLinkerMakeIntrinsic(&m.linker, nullptr, 0));
    ASSERT_RC(0, WEXManagerDefaultPaths(&m, false));
    *mods = ModDirs(&m);
    *schemas = SchemaDirs(&m);
    VSchemaRelease(m.schema);
    VLinkerRelease(m.linker);
}

TEST(WEXManager, MakeVersionAndArguments) {
    const WEXManager *mgr = nullptr;
    EXPECT_RC(RC(rcWEX, rcMgr, rcConstructing, rcParam, rcNull),
              WEXManagerMakeRead(nullptr, nullptr));
    ASSERT_RC(0, WEXManagerMakeRead(&mgr, nullptr));
    uint32_t v = 0;
    EXPECT_RC(0, WEXManagerVersion(mgr, &v));
    EXPECT_EQ(0x02000005u, v);
    EXPECT_RC(RC(rcWEX, rcMgr, rcAccessing, rcParam, rcNull), WEXManagerVersion(mgr, nullptr));
    EXPECT_RC(RC(rcWEX, rcMgr, rcAccessing, rcSelf, rcNull), WEXManagerVersion(nullptr, &v));
    EXPECT_RC(0, WEXManagerCheckReady(mgr));
    EXPECT_RC(RC(rcWEX, rcMgr, rcExecuting, rcSelf, rcNull), WEXManagerCheckReady(nullptr));

    // A made-up non-null start value, so that the null check below shows the failing call clearing
    // its out parameter.
    const KDBManager *kmgr = reinterpret_cast<const KDBManager *>(1);
    EXPECT_RC(RC(rcWEX, rcMgr, rcAccessing, rcSelf, rcNull),
              WEXManagerOpenKDBManagerRead(nullptr, &kmgr));
    EXPECT_EQ(nullptr, kmgr);
    ASSERT_RC(0, WEXManagerOpenKDBManagerRead(mgr, &kmgr));
    EXPECT_EQ(mgr->kmgr, kmgr);
    KDBManagerRelease(kmgr);

    VSchema *schema = nullptr;
    ASSERT_RC(0, WEXManagerMakeSchema(mgr, &schema));
    EXPECT_EQ(mgr->schema, schema->parent);
    VSchemaRelease(schema);
    // schema still holds the pointer released above, so this call also shows that a failure sets
    // the out parameter to null.
    EXPECT_RC(RC(rcWEX, rcMgr, rcConstructing, rcSelf, rcNull),
              WEXManagerMakeSchema(nullptr, &schema));
    EXPECT_EQ(nullptr, schema);

    static int whacked = 0;
    // The destroy callback counts its calls through the data pointer. It has to run when the last
    // reference goes, so the count is read after the release and must be exactly 1.
    EXPECT_RC(0, WEXManagerSetUserData(mgr, &whacked, [](void *d) { ++*static_cast<int *>(d); }));
    void *data = nullptr;
    EXPECT_RC(0, WEXManagerGetUserData(mgr, &data));
    EXPECT_EQ(&whacked, data);
    EXPECT_RC(0, WEXManagerRelease(mgr));
    EXPECT_EQ(1, whacked);
}

TEST(WEXManager, BufferPool) {
    const WEXManager *mgr = nullptr;
    ASSERT_RC(0, WEXManagerMakeRead(&mgr, nullptr));
    auto *m = const_cast<WEXManager *>(mgr);
    // One free buffer may be kept. With pblimit at 1, two buffers can be out before the third
    // request is refused.
    m->pbmax = 1;
    m->pblimit = 1;
    void *a = nullptr, *b = nullptr, *c = nullptr;
    ASSERT_RC(0, WEXManagerGetBuffer(mgr, &a));
    ASSERT_RC(0, WEXManagerGetBuffer(mgr, &b));
    EXPECT_RC(RC(rcWEX, rcMgr, rcAllocating, rcResources, rcExhausted),
              WEXManagerGetBuffer(mgr, &c));
    EXPECT_RC(0, WEXManagerReturnBuffer(a, mgr));  // kept
    EXPECT_RC(0, WEXManagerReturnBuffer(b, mgr));  // freed
    ASSERT_RC(0, WEXManagerGetBuffer(mgr, &c));
    // The address of a shows the kept buffer being handed out again. b was not kept, because the
    // pool already held its one buffer when b came back.
    EXPECT_EQ(a, c);
    EXPECT_RC(0, WEXManagerReturnBuffer(c, mgr));
    EXPECT_RC(0, WEXManagerRelease(mgr));
}

// The configuration is the process's: each case makes it over its own
// directory and holds it while the manager is made.
struct ConfigCase {
    const char *name;
    std::string kfg;  // "$" stands for the temporary directory
    // Expected result of making the manager. The two counts after it are what the configuration
    // adds beyond the default directories.
    RC make;
    uint32_t mods;
    uint32_t schemas;
    // When set, this key gets an overlong value written straight into the configuration tree.
    const char *long_key = nullptr;
};

class WEXManagerConfig : public ::testing::TestWithParam<ConfigCase> {};

TEST_P(WEXManagerConfig, ReadsSearchPaths) {
    const ConfigCase &c = GetParam();
    TestTempDir tmp;
    TestMakeTree(tmp.path(), {"cfg/", "m1/", "m2/", "s1/", "s2/"});
    std::string kfg = c.kfg;
    // Configured paths must name this run's directories, so each '$' is replaced before the file
    // is written; '$/m1:$/m2:' takes two rounds.
    for (size_t at; (at = kfg.find('$')) != std::string::npos;) kfg.replace(at, 1, tmp.path());
    TestWriteFile(tmp / "cfg/a.kfg", kfg);
    KDirectory *cwd = nullptr;
    ASSERT_RC(0, KDirectoryMakeCurrent(&cwd));
    const KDirectory *cfgdir = nullptr;
    ASSERT_RC(0, KDirectoryOpenDirRead(cwd, &cfgdir, false, "%s", (tmp / "cfg").c_str()));
    KConfig *cfg = nullptr;
    ASSERT_RC(0, KConfigMake(&cfg, cfgdir));
    if (c.long_key != nullptr) {
        // Longer than a ".kfg" file can give.
        KConfigNode *node = nullptr;
        ASSERT_RC(0, KConfigOpenNodeUpdate(cfg, &node, "%s", c.long_key));
        // One character more than kWEXManagerPathMax (4096).
        std::string value(4097, 'x');
        ASSERT_RC(0, KConfigNodeWrite(node, value.data(), value.size()));
        KConfigNodeRelease(node);
    }
    uint32_t mods = 0, schemas = 0;
    // Baseline of the default directories, added to each case's expected counts below.
    DefaultCounts(&mods, &schemas);
    const WEXManager *mgr = nullptr;
    EXPECT_RC(c.make, WEXManagerMakeRead(&mgr, nullptr));
    if (mgr != nullptr) {
        EXPECT_EQ(c.mods + mods, ModDirs(mgr));
        EXPECT_EQ(c.schemas + schemas, SchemaDirs(mgr));
        WEXManagerRelease(mgr);
    }
    KConfigRelease(cfg);
    KDirectoryRelease(cfgdir);
    KDirectoryRelease(cwd);
}

// Module and schema paths fail differently. A module directory that cannot be opened leaves the
// manager usable but ends the reading of paths: m2 and s1 are not added either. A module value
// that is overlong or holds a '%' is skipped alone, so s1 still counts. The same troubles in the
// schema value make the whole call fail. An empty piece after a trailing colon adds nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, WEXManagerConfig,
    ::testing::Values(
        ConfigCase{"none", "other = 'x'\n", 0, 0, 0},
        ConfigCase{"trailing_colons",
                   "wex/module/paths = '$/m1:$/m2:'\nwex/schema/paths = '$/s1:$/s2'\n", 0, 2, 2},
        ConfigCase{"bad_module_skips_schema",
                   "wex/module/paths = '$/nope:$/m2'\nwex/schema/paths = '$/s1'\n", 0, 0, 0},
        ConfigCase{"bad_schema_fails", "wex/schema/paths = '$/nope'\n",
                   RC(rcFS, rcDirectory, rcOpening, rcPath, rcIncorrect), 0, 0},
        ConfigCase{"percent_in_schema_fails", "wex/schema/paths = '$/s%d'\n",
                   RC(rcWEX, rcMgr, rcConstructing, rcPath, rcInvalid), 0, 0},
        ConfigCase{"percent_in_module_skips_it",
                   "wex/module/paths = '$/m%d'\nwex/schema/paths = '$/s1'\n", 0, 0, 1},
        ConfigCase{"long_schema_fails", "", RC(rcWEX, rcMgr, rcConstructing, rcPath, rcExcessive),
                   0, 0, "wex/schema/paths"},
        ConfigCase{"long_module_skipped", "wex/schema/paths = '$/s1'\n", 0, 0, 1,
                   "wex/module/paths"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(WEXManager, DefaultDirectoriesOfTheHome) {
    TestTempDir tmp;
    TestMakeTree(tmp.path(), {"home/wex/mod32/", "home/wex/mod/", "home/orva/schema/",
                              "home/wex/wmod/", "mod/", "schema/"});
    const WEXManager *mgr = nullptr;
    ASSERT_RC(0, WEXManagerMakeRead(&mgr, nullptr));
    auto *m = const_cast<WEXManager *>(mgr);
    // Taken after the manager is made, so that the counts below show only what the call on home
    // adds.
    uint32_t mods = ModDirs(m), schemas = SchemaDirs(m);
    KDirectory *cwd = nullptr;
    ASSERT_RC(0, KDirectoryMakeCurrent(&cwd));
    const KDirectory *home = nullptr;
    ASSERT_RC(0, KDirectoryOpenDirRead(cwd, &home, false, "%s", (tmp / "home").c_str()));
    // home/wex/wmod exists too, but with update false it adds nothing to the counts.
    ASSERT_RC(0, WEXManagerDefaultPathsIn(m, home, false));
    // wex/mod32, then wex/mod and ../mod; orva/schema and ../schema.
    ASSERT_EQ(mods + 3, ModDirs(m));
    EXPECT_EQ(schemas + 2, SchemaDirs(m));
    char path[4096];
    // Vector indexes begin at dirs.start, so start + mods is the first entry this call appended.
    auto *first = static_cast<const KDirectory *>(
        VectorGet(&m->linker->loader->dirs, m->linker->loader->dirs.start + mods));
    ASSERT_RC(0, KDirectoryResolvePath(first, true, path, sizeof path, "."));
    // "wex/mod" would match two of the directories; the longer text shows that mod32 is searched
    // first.
    EXPECT_NE(std::string::npos, std::string(path).find("wex/mod32"));
    KDirectoryRelease(home);
    KDirectoryRelease(cwd);
    WEXManagerRelease(mgr);
}

}  // namespace
