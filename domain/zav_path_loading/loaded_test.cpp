// The path module beside the executable, in the variant this program was
// built with: the module is found once per process, so each variant has a
// program of its own.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "domain/manager.h"
#include "domain/zav_table.h"
#include "testing/run_writer.h"
#include "testsupport/rc_expect.h"
#include "testsupport/temp_dir.h"

namespace {

std::string ModulePath() {
    char exe[4096] = {};
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    std::string path(exe, n > 0 ? size_t(n) : 0);
    return path.substr(0, path.rfind('/') + 1) + "libzav-path.dll";
}

// The module when it is loaded, else NULL; the reference taken is dropped.
[[maybe_unused]] bool ModuleLoaded() {
    void *h = dlopen(ModulePath().c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (h != nullptr) dlclose(h);
    return h != nullptr;
}

[[maybe_unused]] int Counter(const char *name) {
    void *h = dlopen(ModulePath().c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (h == nullptr) return -1;
    auto fn = reinterpret_cast<int (*)()>(dlsym(h, name));
    int v = fn != nullptr ? fn() : -1;
    dlclose(h);
    return v;
}

[[maybe_unused]] int Loads() {
    const char *loads = std::getenv("ZAV_TEST_PATH_LOADS");
    return loads != nullptr ? std::atoi(loads) : 0;
}

#if defined(ZAV_PATH_VARIANT_NORMAL)

TEST(PathModule, LoadedOnceAndReferencesBalance) {
    const ZAVMgr *a = nullptr, *b = nullptr;
    ASSERT_RC(0, ZAVMgrMakeRead(&a));
    ASSERT_RC(0, ZAVMgrMakeRead(&b));
    EXPECT_EQ(1, Loads());
    EXPECT_EQ(2, Counter("ZAVTestPathMakeCalls"));
    EXPECT_EQ(2, Counter("ZAVTestPathRefs"));
    const ZAVPath *path = nullptr;
    ASSERT_RC(0, ZAVMgrGetZAVPath(a, &path));
    ASSERT_NE(nullptr, path);
    EXPECT_EQ(3, Counter("ZAVTestPathRefs"));
    uint32_t version = 0;
    EXPECT_RC(0, ZAVPathVersion(path, &version));
    EXPECT_EQ(0x01000000u, version);
    EXPECT_RC(0, ZAVPathRelease(path));
    EXPECT_RC(0, ZAVMgrRelease(a));
    EXPECT_RC(0, ZAVMgrRelease(b));
    EXPECT_EQ(0, Counter("ZAVTestPathRefs"));
    EXPECT_EQ(0, Counter("ZAVTestPathWhackCalls"));
    // Library and entry stay for the process.
    EXPECT_TRUE(ModuleLoaded());
    ASSERT_RC(0, ZAVMgrMakeRead(&a));
    EXPECT_EQ(1, Loads());
    EXPECT_RC(0, ZAVMgrRelease(a));
    EXPECT_EQ(0, Counter("ZAVTestPathRefs"));
}

TEST(PathModule, AnAccessionOpensItsMappedRun) {
    TestTempDir tmp;
    const std::string dir = tmp / "run";
    zav_testing::RunSpec spec;
    spec.spot_count = 3;
    zav_testing::WriteRun(dir, spec);
    setenv("ZAV_TEST_PATH_MAP", ("ACC1=" + dir).c_str(), 1);
    const ZAVMgr *mgr = nullptr;
    ASSERT_RC(0, ZAVMgrMakeRead(&mgr));
    const ZAVTable *tbl = nullptr;
    ASSERT_RC(0, ZAVMgrOpenTableRead(mgr, &tbl, "%s", "ACC1"));
    uint64_t spots = 0;
    EXPECT_RC(0, ZAVTableSpotCount(tbl, &spots));
    EXPECT_EQ(3u, spots);
    EXPECT_RC(0, ZAVTableRelease(tbl));
    // Test true: the name itself, which is no table here.
    RC rc = ZAVMgrOpenTableRead(mgr, &tbl, "%s", "local-ACC1");
    EXPECT_EQ(uint32_t(rcNotFound), GetRCState(rc)) << RCNamesText(rc);
    EXPECT_RC(0, ZAVMgrRelease(mgr));
    unsetenv("ZAV_TEST_PATH_MAP");
    EXPECT_EQ(0, Counter("ZAVTestPathRefs"));
}

#elif defined(ZAV_PATH_VARIANT_VERSION2)

TEST(PathModule, AnotherInterfaceVersionIsRefusedByEveryWrapper) {
    // A run named like an accession, in the directory the manager works in.
    TestTempDir tmp;
    zav_testing::WriteRun(tmp / "ACC1");
    char cwd[4096] = {};
    ASSERT_NE(nullptr, getcwd(cwd, sizeof cwd));
    ASSERT_EQ(0, chdir(tmp.path().c_str()));
    const ZAVMgr *mgr = nullptr;
    ASSERT_RC(0, ZAVMgrMakeRead(&mgr));
    ZAVPath *path = mgr->path;
    ASSERT_NE(nullptr, path);
    // Each wrapper gives its own context.
    auto refused = [](RC rc) {
        return GetRCTarget(rc) == rcMgr && GetRCObject(rc) == rcInterface &&
               GetRCState(rc) == rcBadVersion;
    };
    char buf[16] = "x";
    uint32_t version = 5;
    const NameList *list = nullptr;
    EXPECT_TRUE(refused(ZAVPathAddRef(path)));
    EXPECT_TRUE(refused(ZAVPathRelease(path)));
    EXPECT_TRUE(refused(ZAVPathVersion(path, &version)));
    EXPECT_EQ(0u, version);
    EXPECT_TRUE(refused(ZAVPathClear(path)));
    EXPECT_TRUE(refused(ZAVPathAddRepPath(path, "r")));
    EXPECT_TRUE(refused(ZAVPathAddVolPath(path, "v")));
    EXPECT_TRUE(refused(ZAVPathFull(path, "r", "v", "A", buf, sizeof buf)));
    EXPECT_TRUE(refused(ZAVPathFind(path, "A", buf, sizeof buf)));
    EXPECT_TRUE(refused(ZAVPathList(path, &list, 0)));
    EXPECT_FALSE(ZAVPathTest(path, "local1"));
    const ZAVPath *got = path;
    EXPECT_TRUE(refused(ZAVMgrGetZAVPath(mgr, &got)));
    EXPECT_EQ(nullptr, got);

    // Names are taken as paths.
    const ZAVTable *tbl = nullptr;
    EXPECT_RC(0, ZAVMgrOpenTableRead(mgr, &tbl, "%s", "ACC1"));
    EXPECT_RC(0, ZAVTableRelease(tbl));
    EXPECT_EQ(0, Counter("ZAVTestPathWhackCalls"));
    EXPECT_RC(0, ZAVMgrRelease(mgr));
    // The wrapper refused the manager's release too: drop it through the slot.
    EXPECT_EQ(1, Counter("ZAVTestPathRefs"));
    path->vt->release(path);
    EXPECT_EQ(0, Counter("ZAVTestPathRefs"));
    EXPECT_EQ(0, chdir(cwd));
}

#elif defined(ZAV_PATH_VARIANT_NO_ENTRY)

TEST(PathModule, WithoutAnEntryTheManagerWorksAndTriesAgain) {
    const ZAVMgr *mgr = nullptr;
    ASSERT_RC(0, ZAVMgrMakeRead(&mgr));
    const ZAVPath *path = nullptr;
    EXPECT_RC(0, ZAVMgrGetZAVPath(mgr, &path));
    EXPECT_EQ(nullptr, path);
    EXPECT_EQ(1, Loads());
    EXPECT_RC(0, ZAVMgrRelease(mgr));
    ASSERT_RC(0, ZAVMgrMakeRead(&mgr));
    EXPECT_RC(0, ZAVMgrGetZAVPath(mgr, &path));
    EXPECT_EQ(nullptr, path);
#ifndef __SANITIZE_ADDRESS__
    // Nothing is kept, and the next make loads the library again. (The
    // address sanitizer's runtime keeps a closed library mapped.)
    EXPECT_EQ(2, Loads());
    EXPECT_RC(0, ZAVMgrRelease(mgr));
    EXPECT_FALSE(ModuleLoaded());
#else
    EXPECT_RC(0, ZAVMgrRelease(mgr));
#endif
    ZAVPath *made = reinterpret_cast<ZAVPath *>(&mgr);
    EXPECT_RC(RC(rcFS, rcDylib, rcLoading, rcPath, rcNotFound), ZAVPathMake(&made, nullptr));
    EXPECT_EQ(nullptr, made);
}

#elif defined(ZAV_PATH_VARIANT_FAILING)

TEST(PathModule, AFailingEntryFailsTheMake) {
    const ZAVMgr *mgr = reinterpret_cast<const ZAVMgr *>(&mgr);
    EXPECT_RC(RC(rcZAV, rcMgr, rcConstructing, rcMemory, rcExhausted), ZAVMgrMakeRead(&mgr));
    EXPECT_EQ(nullptr, mgr);
    EXPECT_EQ(1, Counter("ZAVTestPathMakeCalls"));
    EXPECT_EQ(0, Counter("ZAVTestPathRefs"));
}

#endif

}  // namespace
