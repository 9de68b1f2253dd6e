// A test path module, built as "libzav-path.dll". Self-contained: it uses
// nothing of the program but the shared header. Test is true for names
// beginning "local"; Find answers from the map in ZAV_TEST_PATH_MAP
// ("ACC1=dir/run;ACC2=other"). Extra exports count the live references,
// the entry's calls and the calls of slot 1.
//
// Variants, chosen when built: ZAV_PATH_MODULE_NO_ENTRY (no entry at all),
// ZAV_PATH_MODULE_FAILING (the entry fails with rcMemory),
// ZAV_PATH_MODULE_VERSION (the interface version of the table).
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

#include "domain/zav_path.h"
#include "platform/export.h"

#ifndef ZAV_PATH_MODULE_VERSION
#define ZAV_PATH_MODULE_VERSION 1
#endif

namespace {

std::atomic<int> g_refs{0};
std::atomic<int> g_whack_calls{0};
std::atomic<int> g_make_calls{0};

struct TestPath {
    ZAVPath base;
    std::atomic<int> refs;
};

TestPath *Self(const ZAVPath *p) {
    return reinterpret_cast<TestPath *>(const_cast<ZAVPath *>(p));
}

RC Whack(ZAVPath *) {
    ++g_whack_calls;
    return 0;
}

RC AddRef(const ZAVPath *p) {
    ++Self(p)->refs;
    ++g_refs;
    return 0;
}

RC Release(const ZAVPath *p) {
    --g_refs;
    if (--Self(p)->refs == 0) delete Self(p);
    return 0;
}

RC Version(const ZAVPath *, uint32_t *version) {
    *version = 0x01000000;
    return 0;
}

RC Nothing(ZAVPath *) {
    return 0;
}
RC NothingWith(ZAVPath *, const char *) {
    return 0;
}

RC Full(const ZAVPath *, const char *rep, const char *vol, const char *acc, char *path,
        uint64_t size) {
    std::string full = std::string(rep) + "/" + vol + "/" + acc;
    if (full.size() >= size) return RC(rcZAV, rcMgr, rcAccessing, rcBuffer, rcInsufficient);
    std::memcpy(path, full.c_str(), full.size() + 1);
    return 0;
}

int32_t Test(const ZAVPath *, const char *acc) {
    return std::strncmp(acc, "local", 5) == 0;
}

RC Find(const ZAVPath *, const char *acc, char *path, uint64_t size, uint32_t) {
    const char *map = std::getenv("ZAV_TEST_PATH_MAP");
    std::string entries = map != nullptr ? map : "";
    const std::string key = std::string(acc) + "=";
    size_t at = 0;
    while (at < entries.size()) {
        size_t end = entries.find(';', at);
        if (end == std::string::npos) end = entries.size();
        std::string entry = entries.substr(at, end - at);
        if (entry.compare(0, key.size(), key) == 0) {
            std::string found = entry.substr(key.size());
            if (found.size() >= size)
                return RC(rcZAV, rcMgr, rcSelecting, rcBuffer, rcInsufficient);
            std::memcpy(path, found.c_str(), found.size() + 1);
            return 0;
        }
        at = end + 1;
    }
    return RC(rcZAV, rcMgr, rcSelecting, rcPath, rcNotFound);
}

RC List(const ZAVPath *, const NameList **list, uint32_t) {
    *list = nullptr;
    return RC(rcZAV, rcMgr, rcListing, rcFunction, rcUnsupported);
}

const ZAVPath_vt_v1 kVt = {
    ZAV_PATH_MODULE_VERSION,
    Whack,
    AddRef,
    Release,
    Version,
    Nothing,
    NothingWith,
    NothingWith,
    Full,
    Test,
    Find,
    List,
};

// Each load of the module counts in the environment, which outlives an
// unload.
__attribute__((constructor)) void CountLoad() {
    const char *loads = std::getenv("ZAV_TEST_PATH_LOADS");
    std::string next = std::to_string((loads != nullptr ? std::atoi(loads) : 0) + 1);
    setenv("ZAV_TEST_PATH_LOADS", next.c_str(), 1);
}

}  // namespace

#ifndef ZAV_PATH_MODULE_NO_ENTRY
ZAV_EXPORT RC ZAVPathMakeImpl(ZAVPath **out, const KDirectory *) {
    ++g_make_calls;
#ifdef ZAV_PATH_MODULE_FAILING
    *out = nullptr;
    return RC(rcZAV, rcMgr, rcConstructing, rcMemory, rcExhausted);
#else
    auto *p = new TestPath{{&kVt}, {1}};
    ++g_refs;
    *out = &p->base;
    return 0;
#endif
}
#endif

ZAV_EXPORT int ZAVTestPathRefs() {
    return g_refs;
}
ZAV_EXPORT int ZAVTestPathWhackCalls() {
    return g_whack_calls;
}
ZAV_EXPORT int ZAVTestPathMakeCalls() {
    return g_make_calls;
}
