// A program that is its own path library: without "libzav-path.dll" beside
// it, the entry is found in the executable.
#include <gtest/gtest.h>

#include "domain/manager.h"
#include "platform/export.h"
#include "testsupport/rc_expect.h"

namespace {

// Raised by the entry and by AddRef, lowered by Release; zero at the end shows that the references
// balance.
int g_refs = 0;

RC AddRef(const ZAVPath *) {
    return ++g_refs, 0;
}
RC Release(const ZAVPath *) {
    return --g_refs, 0;
}
RC Version(const ZAVPath *, uint32_t *v) {
    return *v = 42, 0;
}

// The null slots, from clear onwards and whack, must not be reached by the test.
const ZAVPath_vt_v1 kVt = {1,       nullptr, AddRef,  Release, Version, nullptr,
                           nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
ZAVPath g_path = {&kVt};

}  // namespace

// Outside the unnamed namespace, since the name must be visible as an export.
ZAV_EXPORT RC ZAVPathMakeImpl(ZAVPath **out, const KDirectory *) {
    ++g_refs;
    *out = &g_path;
    return 0;
}

namespace {

TEST(PathEntryInTheExecutable, IsFound) {
    const ZAVMgr *mgr = nullptr;
    ASSERT_RC(0, ZAVMgrMakeRead(&mgr));
    const ZAVPath *path = nullptr;
    ASSERT_RC(0, ZAVMgrGetZAVPath(mgr, &path));
    EXPECT_EQ(&g_path, path);
    uint32_t v = 0;
    EXPECT_RC(0, ZAVPathVersion(path, &v));
    EXPECT_EQ(42u, v);
    EXPECT_RC(0, ZAVPathRelease(path));
    EXPECT_RC(0, ZAVMgrRelease(mgr));
    // The make gives 1, ZAVMgrGetZAVPath 2, and the two releases return it to 0.
    EXPECT_EQ(0, g_refs);
}

}  // namespace
