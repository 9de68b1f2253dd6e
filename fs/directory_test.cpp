// The public directory and file functions over a fake implementation: the
// order of their argument checks, version gates and reference counting.
#include "fs/directory.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "fs/file.h"
#include "fs/fs_test_util.h"
#include "runtime/name_list.h"

// The checks are driven with NULL and empty formats on purpose.
#pragma GCC diagnostic ignored "-Wformat"
#pragma GCC diagnostic ignored "-Wformat-zero-length"
#pragma GCC diagnostic ignored "-Wnonnull"

namespace {

// Counts entries into the fake slots. A public function that refuses its arguments leaves it at 0,
// and one that passes them on raises it to 1, so a test can tell a refusal from a result the slot
// produced.
int g_calls = 0;
// What FakeWhack answers. It is shared by the whole program, so a test that sets a failure has to
// put 0 back before it ends, or later releases would fail too.
RC g_whack_rc = 0;
// The format pointer FakeList was last handed, before any formatting. It keeps its value from one
// case to the next, so a case that relies on it has to clear it first.
const char *g_seen_path = nullptr;

// Counts the entry and reports success, which is why a case that reaches its slot expects an RC of
// 0.
RC Called() {
    ++g_calls;
    return 0;
}

// Frees nothing, because the directories under test are plain members or locals. That lets a test
// go on reading the refcount after a release that reached this slot.
RC FakeWhack(KDirectory *) {
    ++g_calls;
    return g_whack_rc;
}
// Records its path, unlike the other path slots, because listing accepts a NULL or empty path and
// hands the slot "." instead. The tests need to see that substitution.
RC FakeList(const KDirectory *, const NameList **, KDirectoryListFilter, void *, const char *path,
            va_list) {
    g_seen_path = path;
    return Called();
}
RC FakeVisit(const KDirectory *, bool, KDirectoryVisitFunc, void *, const char *, va_list) {
    return Called();
}
RC FakeVisitUpdate(KDirectory *, bool, KDirectoryVisitUpdateFunc, void *, const char *, va_list) {
    return Called();
}
// Answers kptFile so that a call which got through differs from the kptBadPath of a refused one.
// The RC of Called() is dropped because this slot returns a type.
uint32_t FakePathType(const KDirectory *, const char *, va_list) {
    Called();
    return kptFile;
}
// Fills both resolve_path and resolve_alias, whose signatures are the same. It leaves the buffer
// untouched.
RC FakeResolve(const KDirectory *, bool, char *, size_t, const char *, va_list) {
    return Called();
}
RC FakeRename(KDirectory *, bool, const char *, const char *) {
    return Called();
}
// Fills both remove and clear_dir, which share this signature.
RC FakeForcePath(KDirectory *, bool, const char *, va_list) {
    return Called();
}
RC FakeAccess(const KDirectory *, uint32_t *, const char *, va_list) {
    return Called();
}
RC FakeSetAccess(KDirectory *, bool, uint32_t, uint32_t, const char *, va_list) {
    return Called();
}
RC FakeCreateAlias(KDirectory *, uint32_t, uint32_t, const char *, const char *) {
    return Called();
}
// Leaves the out pointer unset even though it reports success, as do the other opening fakes, so
// tests must not use or release what they "opened".
RC FakeOpenFileRead(const KDirectory *, const KFile **, const char *, va_list) {
    return Called();
}
RC FakeOpenFileWrite(KDirectory *, KFile **, bool, const char *, va_list) {
    return Called();
}
RC FakeCreateFile(KDirectory *, KFile **, bool, uint32_t, uint32_t, const char *, va_list) {
    return Called();
}
// Stands in for file_size, date and file_locator. It does not write the number, so a 0 found there
// afterwards was stored by the public function.
RC FakeNumber(const KDirectory *, uint64_t *, const char *, va_list) {
    return Called();
}
RC FakeSetFileSize(KDirectory *, uint64_t, const char *, va_list) {
    return Called();
}
RC FakeOpenDirRead(const KDirectory *, const KDirectory **, bool, const char *, va_list) {
    return Called();
}
RC FakeOpenDirUpdate(KDirectory *, KDirectory **, bool, const char *, va_list) {
    return Called();
}
RC FakeCreateDir(KDirectory *, uint32_t, uint32_t, const char *, va_list) {
    return Called();
}
RC FakeSetDate(KDirectory *, bool, uint64_t, const char *, va_list) {
    return Called();
}
// Returns the directory's own address as a marker to compare with. The pointer does not refer to a
// real KSysDir and must not be dereferenced.
const KSysDir *FakeGetSysDir(const KDirectory *self) {
    Called();
    return reinterpret_cast<const KSysDir *>(self);
}

// Builds a table by position, so the entries must follow the slot order of KDirectoryMethods. The
// compiler cannot catch a swap between slots of one signature, such as file_size and date. The
// later slots are filled whatever the minor is, so a refusal on an old minor comes from the
// version number and not from a NULL slot. destroy_file stays NULL, which that slot allows.
constexpr KDirectoryMethods Table(uint32_t major, uint32_t minor) {
    return {major,
            minor,
            FakeWhack,
            FakeList,
            FakeVisit,
            FakeVisitUpdate,
            FakePathType,
            FakeResolve,
            FakeResolve,
            FakeRename,
            FakeForcePath,
            FakeForcePath,
            FakeAccess,
            FakeSetAccess,
            FakeCreateAlias,
            FakeOpenFileRead,
            FakeOpenFileWrite,
            FakeCreateFile,
            FakeNumber,
            FakeSetFileSize,
            FakeOpenDirRead,
            FakeOpenDirUpdate,
            FakeCreateDir,
            nullptr,
            FakeNumber,
            FakeSetDate,
            FakeGetSysDir,
            FakeNumber};
}

const KDirectoryMethods kMinor0 = Table(1, 0);
const KDirectoryMethods kMinor1 = Table(1, 1);
const KDirectoryMethods kMinor2 = Table(1, 2);
// Its minor is a valid one, so the major alone makes this table unacceptable.
const KDirectoryMethods kMajor2 = Table(2, 2);

// Expected code of a directory function: module and target are fixed, and the cases vary the
// context, the object at fault and its state.
constexpr RC D(uint32_t ctx, uint32_t obj, uint32_t state) {
    return RC(rcFS, rcDirectory, ctx, obj, state);
}
// The same for file functions. The target is the difference that shows whether a directory check
// or a file check refused a call.
constexpr RC F(uint32_t ctx, uint32_t obj, uint32_t state) {
    return RC(rcFS, rcFile, ctx, obj, state);
}

// Directories that each depart from rw in one respect: ro lacks update rights, v0 and v1 have
// older minors, and bad has a foreign major. A refusal can therefore be traced to that one
// property.
struct Dirs {
    KDirectory rw{}, ro{}, v0{}, v1{}, bad{};
    Dirs() {
        KDirectoryInit(&rw, &kMinor2, "Fake", "rw", true);
        KDirectoryInit(&ro, &kMinor2, "Fake", "ro", false);
        KDirectoryInit(&v0, &kMinor0, "Fake", "v0", true);
        KDirectoryInit(&v1, &kMinor1, "Fake", "v1", true);
        // Set up with a valid table first, because KDirectoryInit refuses major 2; the table is
        // exchanged afterwards.
        KDirectoryInit(&bad, &kMinor2, "Fake", "bad", true);
        bad.vt = &kMajor2;  // no maker accepts it; only a stale object has it
    }
};

// One call and what must come of it. calls_slot is stated apart from the RC so that a success
// which skipped the slot, or an error raised after entering it, fails the case.
struct Case {
    const char *what;
    RC expected;
    bool calls_slot;
    // Takes the directories by reference so that a case can alter one before its call.
    std::function<RC(Dirs &)> call;
};

// Runs each case on freshly built directories, so a case that sets read_only on one does not
// affect the next. Dirs has no destructor that releases them, so FakeWhack adds nothing to the
// count.
void RunCases(const std::vector<Case> &cases) {
    for (const Case &c : cases) {
        Dirs d;
        g_calls = 0;
        SCOPED_TRACE(c.what);
        EXPECT_RC(c.call(d), c.expected);
        // Compared after the call above has run. The exact count also catches a function that
        // enters its slot twice.
        EXPECT_EQ(g_calls, c.calls_slot ? 1 : 0);
    }
}

// Most refusals here break several rules at once, and the expected code names the check that must
// win. With all three arguments NULL, the read reports rcFile, so the out pointer is tested before
// the directory. The resulting order is out pointer, directory, NULL path, empty path, then
// version, with the read-only test of the writing calls coming after the path.
TEST(DirectoryInterface, OpenFileChecksInOrder) {
    const KFile *rf;
    KFile *wf;
    RunCases({
        {"read: out before dir", D(rcOpening, rcFile, rcNull), false,
         [&](Dirs &) { return KDirectoryOpenFileRead(nullptr, nullptr, nullptr); }},
        {"read: dir before path", D(rcOpening, rcSelf, rcNull), false,
         [&](Dirs &) { return KDirectoryOpenFileRead(nullptr, &rf, nullptr); }},
        {"read: NULL path before version", D(rcOpening, rcPath, rcNull), false,
         [&](Dirs &d) { return KDirectoryOpenFileRead(&d.bad, &rf, nullptr); }},
        {"read: empty path before version", D(rcOpening, rcPath, rcInvalid), false,
         [&](Dirs &d) { return KDirectoryOpenFileRead(&d.bad, &rf, ""); }},
        {"read: version", D(rcOpening, rcInterface, rcBadVersion), false,
         [&](Dirs &d) { return KDirectoryOpenFileRead(&d.bad, &rf, "x"); }},
        {"read: read-only is fine", 0, true,
         [&](Dirs &d) { return KDirectoryOpenFileRead(&d.ro, &rf, "x"); }},
        {"write: out", D(rcOpening, rcFile, rcNull), false,
         [&](Dirs &) { return KDirectoryOpenFileWrite(nullptr, nullptr, false, nullptr); }},
        {"write: dir", D(rcOpening, rcSelf, rcNull), false,
         [&](Dirs &) { return KDirectoryOpenFileWrite(nullptr, &wf, false, nullptr); }},
        {"write: path before read-only", D(rcOpening, rcPath, rcInvalid), false,
         [&](Dirs &d) { return KDirectoryOpenFileWrite(&d.ro, &wf, false, ""); }},
        {"write: read-only", D(rcOpening, rcDirectory, rcReadonly), false,
         [&](Dirs &d) { return KDirectoryOpenFileWrite(&d.ro, &wf, false, "x"); }},
        {"create: context", D(rcCreating, rcDirectory, rcReadonly), false,
         [&](Dirs &d) { return KDirectoryCreateFile(&d.ro, &wf, false, 0664, kcmInit, "x"); }},
        {"create: out", D(rcCreating, rcFile, rcNull), false,
         [&](Dirs &d) { return KDirectoryCreateFile(&d.rw, nullptr, false, 0664, kcmInit, "x"); }},
        {"create: version", D(rcCreating, rcInterface, rcBadVersion), false,
         [&](Dirs &d) { return KDirectoryCreateFile(&d.bad, &wf, false, 0664, kcmInit, "x"); }},
    });
}

// The out pointer and a read-only directory are both reported against rcDirectory, so the state,
// rcNull or rcReadonly, tells them apart.
TEST(DirectoryInterface, OpenDirChecksInOrder) {
    const KDirectory *rd;
    KDirectory *ud;
    RunCases({
        {"read: out", D(rcOpening, rcDirectory, rcNull), false,
         [&](Dirs &) { return KDirectoryOpenDirRead(nullptr, nullptr, false, nullptr); }},
        {"read: dir", D(rcOpening, rcSelf, rcNull), false,
         [&](Dirs &) { return KDirectoryOpenDirRead(nullptr, &rd, false, "x"); }},
        {"read: read-only is fine", 0, true,
         [&](Dirs &d) { return KDirectoryOpenDirRead(&d.ro, &rd, false, "x"); }},
        {"update: read-only before version", D(rcOpening, rcDirectory, rcReadonly), false,
         [&](Dirs &d) {
             // Gives bad a second fault beside its major. Getting rcReadonly back then proves that
             // update rights are tested before the version.
             d.bad.read_only = 1;
             return KDirectoryOpenDirUpdate(&d.bad, &ud, false, "x");
         }},
        {"update: NULL path", D(rcOpening, rcPath, rcNull), false,
         [&](Dirs &d) { return KDirectoryOpenDirUpdate(&d.ro, &ud, false, nullptr); }},
    });
}

// The path cases use ro on purpose: getting rcPath back shows the path is tested before update
// rights. Two contexts differ from what the function names suggest, since clearing a directory
// reports rcRemoving and making an alias reports rcCreating. Renaming tests both paths for NULL
// before either for emptiness, so "" with NULL gives rcNull, not rcInvalid.
TEST(DirectoryInterface, UpdatingChecksInOrder) {
    RunCases({
        {"remove: dir", D(rcRemoving, rcSelf, rcNull), false,
         [](Dirs &) { return KDirectoryRemove(nullptr, true, nullptr); }},
        {"remove: path", D(rcRemoving, rcPath, rcNull), false,
         [](Dirs &d) { return KDirectoryRemove(&d.ro, true, nullptr); }},
        {"remove: read-only", D(rcRemoving, rcDirectory, rcReadonly), false,
         [](Dirs &d) { return KDirectoryRemove(&d.ro, true, "x"); }},
        {"remove: version", D(rcRemoving, rcInterface, rcBadVersion), false,
         [](Dirs &d) { return KDirectoryRemove(&d.bad, true, "x"); }},
        {"clear: context is removing", D(rcRemoving, rcDirectory, rcReadonly), false,
         [](Dirs &d) { return KDirectoryClearDir(&d.ro, true, "x"); }},
        {"set access", D(rcUpdating, rcPath, rcInvalid), false,
         [](Dirs &d) { return KDirectorySetAccess(&d.ro, false, 0, 0, ""); }},
        {"set file size", D(rcUpdating, rcDirectory, rcReadonly), false,
         [](Dirs &d) { return KDirectorySetFileSize(&d.ro, 0, "x"); }},
        {"create dir", D(rcCreating, rcDirectory, rcReadonly), false,
         [](Dirs &d) { return KDirectoryCreateDir(&d.ro, 0775, kcmOpen, "x"); }},
        {"set date needs minor 1", D(rcUpdating, rcInterface, rcBadVersion), false,
         [](Dirs &d) { return KDirectorySetDate(&d.v0, false, 0, "x"); }},
        {"set date on minor 1", 0, true,
         [](Dirs &d) { return KDirectorySetDate(&d.v1, false, 0, "x"); }},
        {"rename: either path NULL before either empty", D(rcRenaming, rcPath, rcNull), false,
         [](Dirs &d) { return KDirectoryRename(&d.rw, false, "", nullptr); }},
        {"rename: empty", D(rcRenaming, rcPath, rcInvalid), false,
         [](Dirs &d) { return KDirectoryRename(&d.rw, false, "a", ""); }},
        {"rename: read-only", D(rcRenaming, rcDirectory, rcReadonly), false,
         [](Dirs &d) { return KDirectoryRename(&d.ro, false, "a", "b"); }},
        {"alias: context is creating", D(rcCreating, rcPath, rcInvalid), false,
         [](Dirs &d) { return KDirectoryCreateAlias(&d.rw, 0777, kcmOpen, "", "b"); }},
        {"alias: passes", 0, true,
         [](Dirs &d) { return KDirectoryCreateAlias(&d.rw, 0777, kcmOpen, "a", "b"); }},
    });
}

// The out numbers start at 7 so that a cleared value can be told from an untouched one.
TEST(DirectoryInterface, OutNumbersAreClearedAndGatedByMinor) {
    uint32_t access = 7;
    uint64_t number = 7;
    RunCases({
        {"access: out", D(rcAccessing, rcParam, rcNull), false,
         [&](Dirs &) { return KDirectoryAccess(nullptr, nullptr, nullptr); }},
        {"access: cleared before dir", D(rcAccessing, rcSelf, rcNull), false,
         [&](Dirs &) {
             RC rc = KDirectoryAccess(nullptr, &access, "x");
             // The call failed on its NULL directory, yet access went from 7 to 0, so the clearing
             // comes before that check. Callers find 0 there after such a failure, not an old
             // value.
             EXPECT_EQ(access, 0u);
             return rc;
         }},
        {"file size: path", D(rcAccessing, rcPath, rcInvalid), false,
         [&](Dirs &d) { return KDirectoryFileSize(&d.rw, &number, ""); }},
        {"date needs minor 1", D(rcAccessing, rcInterface, rcBadVersion), false,
         [&](Dirs &d) { return KDirectoryDate(&d.v0, &number, "x"); }},
        {"date on minor 1", 0, true, [&](Dirs &d) { return KDirectoryDate(&d.v1, &number, "x"); }},
        {"locator needs minor 2", D(rcAccessing, rcInterface, rcBadVersion), false,
         [&](Dirs &d) {
             // Earlier cases share this variable and may have cleared it, so it is set again for
             // the check below to mean something.
             number = 7;
             RC rc = KDirectoryFileLocator(&d.v1, &number, "x");
             // The slot is filled in v1's table too, so this refusal rests on minor 1 being below
             // 2, and the number is cleared all the same.
             EXPECT_EQ(number, 0u);
             return rc;
         }},
        {"locator on minor 2", 0, true,
         [&](Dirs &d) { return KDirectoryFileLocator(&d.rw, &number, "x"); }},
    });
}

// Listing is the exception among the path functions: NULL and "" mean the directory itself, so bad
// with a NULL path gets as far as the version check. Visiting refuses an empty path. Resolving
// accepts a NULL buffer when its size is 0, which is why that case fails on the path instead.
TEST(DirectoryInterface, ListVisitAndResolveChecksInOrder) {
    const NameList *list;
    // The return type is spelled out because "return 0" alone would deduce int, while
    // KDirectoryVisitFunc returns RC. The lambda captures nothing, which it needs to convert to a
    // function pointer.
    auto visit = [](const KDirectory *, uint32_t, const char *, void *) -> RC { return 0; };
    auto visit_update = [](KDirectory *, uint32_t, const char *, void *) -> RC { return 0; };
    char buf[8];
    RunCases({
        {"list: out", D(rcListing, rcParam, rcNull), false,
         [&](Dirs &) { return KDirectoryList(nullptr, nullptr, nullptr, nullptr, nullptr); }},
        {"list: dir", D(rcListing, rcSelf, rcNull), false,
         [&](Dirs &) { return KDirectoryList(nullptr, &list, nullptr, nullptr, nullptr); }},
        {"list: version", D(rcListing, rcInterface, rcBadVersion), false,
         [&](Dirs &d) { return KDirectoryList(&d.bad, &list, nullptr, nullptr, nullptr); }},
        {"list: NULL path lists the directory itself", 0, true,
         [&](Dirs &d) {
             RC rc = KDirectoryList(&d.v0, &list, nullptr, nullptr, nullptr);
             EXPECT_STREQ(g_seen_path, ".");
             return rc;
         }},
        {"list: so does an empty one", 0, true,
         [&](Dirs &d) {
             // Removes the "." left by the previous case, which would otherwise satisfy the
             // comparison even if the slot got no path.
             g_seen_path = nullptr;
             RC rc = KDirectoryList(&d.v0, &list, nullptr, nullptr, "");
             EXPECT_STREQ(g_seen_path, ".");
             return rc;
         }},
        {"visit: callback before path", D(rcVisiting, rcFunction, rcNull), false,
         [&](Dirs &d) { return KDirectoryVisit(&d.rw, false, nullptr, nullptr, nullptr); }},
        {"visit: path", D(rcVisiting, rcPath, rcInvalid), false,
         [&](Dirs &d) { return KDirectoryVisit(&d.bad, false, visit, nullptr, ""); }},
        {"visit: read-only is fine", 0, true,
         [&](Dirs &d) { return KDirectoryVisit(&d.ro, false, visit, nullptr, "."); }},
        {"visit update: read-only before version", D(rcVisiting, rcDirectory, rcReadonly), false,
         [&](Dirs &d) {
             // Two faults at once again: rcReadonly must win over the foreign major.
             d.bad.read_only = 1;
             return KDirectoryVisitUpdate(&d.bad, false, visit_update, nullptr, ".");
         }},
        {"resolve: buffer NULL with a size", D(rcResolving, rcBuffer, rcNull), false,
         [&](Dirs &d) { return KDirectoryResolvePath(&d.rw, true, nullptr, 8, nullptr); }},
        {"resolve: buffer NULL with size 0 passes on", D(rcResolving, rcPath, rcNull), false,
         [&](Dirs &d) { return KDirectoryResolvePath(&d.rw, true, nullptr, 0, nullptr); }},
        {"resolve alias: version", D(rcResolving, rcInterface, rcBadVersion), false,
         [&](Dirs &d) { return KDirectoryResolveAlias(&d.bad, true, buf, sizeof buf, "x"); }},
    });
}

// These two functions have no RC to report through, so a refusal shows as kptBadPath or a NULL
// pointer, whichever argument or version was at fault.
TEST(DirectoryInterface, PathTypeAndSysDirRefuseWithoutRC) {
    Dirs d;
    EXPECT_EQ(KDirectoryPathType(nullptr, "x"), kptBadPath);
    EXPECT_EQ(KDirectoryPathType(&d.rw, nullptr), kptBadPath);
    EXPECT_EQ(KDirectoryPathType(&d.rw, ""), kptBadPath);
    EXPECT_EQ(KDirectoryPathType(&d.bad, "x"), kptBadPath);
    EXPECT_EQ(KDirectoryPathType(&d.rw, "x"), kptFile);

    EXPECT_EQ(KDirectoryGetSysDir(nullptr), nullptr);
    // v0 does carry a get_sysdir slot; NULL comes back because that slot counts from minor 1 on.
    EXPECT_EQ(KDirectoryGetSysDir(&d.v0), nullptr);
    EXPECT_EQ(KDirectoryGetSysDir(&d.bad), nullptr);
    EXPECT_EQ(KDirectoryGetSysDir(&d.v1), reinterpret_cast<const KSysDir *>(&d.v1));
}

// A major of 0 is rcInvalid, while a major or minor above the supported ones, 2.2 or 1.3 here, is
// rcBadVersion. An implementation built for a newer minor is thus refused at construction, not at
// its first call.
TEST(DirectoryInterface, InitChecksTheTable) {
    KDirectory dir{};
    const KDirectoryMethods zero = Table(0, 0), minor3 = Table(1, 3);
    EXPECT_RC(D(rcConstructing, rcSelf, rcNull), KDirectoryInit(nullptr, &kMinor0, "C", "p", true));
    EXPECT_RC(D(rcConstructing, rcInterface, rcNull),
              KDirectoryInit(&dir, nullptr, "C", "p", true));
    EXPECT_RC(D(rcConstructing, rcInterface, rcInvalid),
              KDirectoryInit(&dir, &zero, "C", "p", true));
    EXPECT_RC(D(rcConstructing, rcInterface, rcBadVersion),
              KDirectoryInit(&dir, &kMajor2, "C", "p", true));
    EXPECT_RC(D(rcConstructing, rcInterface, rcBadVersion),
              KDirectoryInit(&dir, &minor3, "C", "p", true));
    ASSERT_RC(0, KDirectoryInit(&dir, &kMinor2, "C", "p", false));
    // The flag is the inverse of the update argument: false was passed, so read_only is 1.
    EXPECT_EQ(dir.read_only, 1);
}

// Follows the count of rw: 1 after construction, 2 after the added reference, and 1 again after
// the first release, which must not reach the whack slot.
TEST(DirectoryInterface, FailedDestroyKeepsTheObjectWithOneReference) {
    Dirs d;
    ASSERT_RC(0, KDirectoryAddRef(&d.rw));
    g_calls = 0;
    EXPECT_RC(0, KDirectoryRelease(&d.rw));
    EXPECT_EQ(g_calls, 0);
    // The next release drops the last reference and so enters the slot, which now refuses.
    g_whack_rc = D(rcDestroying, rcNoObj, rcUnknown);
    EXPECT_RC(g_whack_rc, KDirectoryRelease(&d.rw));
    // Back at 1, not 0, so the caller still owns a reference and can release again once the cause
    // is gone.
    EXPECT_EQ(d.rw.refcount.load(), 1);
    g_whack_rc = 0;
    EXPECT_RC(0, KDirectoryRelease(&d.rw));
    // One entry for the failed destroy and one for the repeated one; the release from 2 to 1 added
    // none.
    EXPECT_EQ(g_calls, 2);
    // A stale table is refused at destruction and the object kept.
    EXPECT_RC(D(rcReleasing, rcInterface, rcBadVersion), KDirectoryRelease(&d.bad));
    // Refused for its version, bad keeps its reference just as it does when the slot itself fails.
    EXPECT_EQ(d.bad.refcount.load(), 1);
}

// kcmParents is a bit beside the mode: 0x81 is 0x80 with 1, hence "kcmInit|kcmParents". The value
// 3 names no mode with or without that bit, and 0x100 lies outside both parts.
TEST(DirectoryInterface, CreateModeNames) {
    const struct {
        uint32_t mode;
        const char *name;
    } cases[] = {
        {0, "kcmOpen"},
        {1, "kcmInit"},
        {2, "kcmCreate"},
        {0x80, "kcmOpen|kcmParents"},
        {0x81, "kcmInit|kcmParents"},
        {0x82, "kcmCreate|kcmParents"},
        {3, "BAD MODE"},
        {0x83, "BAD MODE"},
        {0x100, "BAD MODE"},
    };
    for (const auto &c : cases) EXPECT_STREQ(KCreateModeName(c.mode), c.name) << c.mode;
}

// ---- files ----

RC g_file_whack_rc = 0;
// Counts entries into the file slots, apart from FileSys and FileType, which leave it alone. Tests
// set it to 0 themselves before relying on it.
int g_file_calls = 0;

struct FakeFile {
    KFile dad;
};

RC FileWhack(KFile *) {
    ++g_file_calls;
    return g_file_whack_rc;
}
// Returns the file's own address as a marker that must not be dereferenced. The offset of 12 is
// neither 0 nor the caller's starting value, so it can have come from this slot alone.
KSysFile *FileSys(const KFile *self, uint64_t *offset) {
    *offset = 12;
    return reinterpret_cast<KSysFile *>(const_cast<KFile *>(self));
}
RC FileCall(const KFile *) {
    ++g_file_calls;
    return 0;
}
RC FileSize(const KFile *, uint64_t *size) {
    *size = 5;
    ++g_file_calls;
    return 0;
}
RC FileSetSize(KFile *, uint64_t) {
    ++g_file_calls;
    return 0;
}
// Reports one byte without touching the buffer. A refused read must show 0, so an unwanted entry
// here would be visible in the count of bytes as well.
RC FileRead(const KFile *, uint64_t, void *, size_t, size_t *num) {
    *num = 1;
    ++g_file_calls;
    return 0;
}
RC FileWrite(KFile *, uint64_t, const void *, size_t, size_t *num) {
    *num = 1;
    ++g_file_calls;
    return 0;
}
// kfdPipe differs from both answers KFileType gives without asking the slot, 0 and kfdInvalid.
uint32_t FileType(const KFile *) {
    return kfdPipe;
}

// Minor 0 has no type slot, so the last entry is NULL and KFileType has to look at the minor
// before calling it.
const KFileMethods kFile0 = {1,        0,           FileWhack, FileSys,   FileCall,
                             FileSize, FileSetSize, FileRead,  FileWrite, nullptr};
const KFileMethods kFile1 = {1,        1,           FileWhack, FileSys,   FileCall,
                             FileSize, FileSetSize, FileRead,  FileWrite, FileType};
const KFileMethods kFileMajor2 = {2,        1,           FileWhack, FileSys,   FileCall,
                                  FileSize, FileSetSize, FileRead,  FileWrite, FileType};

// None of these calls may reach a slot, so one count of 0 serves them all. Reading and writing
// differ at size 0: a read reports rcInsufficient, while a write succeeds at once, without a
// buffer and even on bad, whose version is not reached. A write also accepts a NULL count.
TEST(FileInterface, ReadAndWriteChecksInOrder) {
    KFile rw{}, ro{}, wo{}, bad{};
    KFileInit(&rw, &kFile1, true, true);
    KFileInit(&ro, &kFile1, true, false);
    KFileInit(&wo, &kFile1, false, true);
    // Opened for both reading and writing, so that the permission checks pass and the later checks
    // can be observed.
    KFileInit(&bad, &kFile1, true, true);
    bad.vt = &kFileMajor2;
    char buf[4];
    size_t num = 9;
    const struct {
        const char *what;
        RC expected;
        std::function<RC()> call;
    } cases[] = {
        {"read: out", F(rcReading, rcParam, rcNull),
         [&] { return KFileRead(nullptr, 0, nullptr, 0, nullptr); }},
        {"read: file", F(rcReading, rcSelf, rcNull),
         [&] { return KFileRead(nullptr, 0, nullptr, 0, &num); }},
        {"read: permission before buffer", F(rcReading, rcFile, rcNoPerm),
         [&] { return KFileRead(&wo, 0, nullptr, 0, &num); }},
        {"read: buffer before size", F(rcReading, rcBuffer, rcNull),
         [&] { return KFileRead(&bad, 0, nullptr, 0, &num); }},
        {"read: size before version", F(rcReading, rcBuffer, rcInsufficient),
         [&] { return KFileRead(&bad, 0, buf, 0, &num); }},
        {"read: version", F(rcReading, rcInterface, rcBadVersion),
         [&] { return KFileRead(&bad, 0, buf, 1, &num); }},
        {"write: no count is fine, file first", F(rcWriting, rcSelf, rcNull),
         [&] { return KFileWrite(nullptr, 0, nullptr, 0, nullptr); }},
        {"write: permission", F(rcWriting, rcFile, rcNoPerm),
         [&] { return KFileWrite(&ro, 0, nullptr, 0, nullptr); }},
        {"write: size 0 is done even with no buffer", 0,
         [&] { return KFileWrite(&bad, 0, nullptr, 0, &num); }},
        {"write: buffer", F(rcWriting, rcBuffer, rcNull),
         [&] { return KFileWrite(&bad, 0, nullptr, 1, &num); }},
        {"write: version", F(rcWriting, rcInterface, rcBadVersion),
         [&] { return KFileWrite(&bad, 0, buf, 1, &num); }},
        {"size: out", F(rcAccessing, rcParam, rcNull), [&] { return KFileSize(&rw, nullptr); }},
        {"set size: permission before version", F(rcResizing, rcFile, rcNoPerm),
         [&] {
             // The files are shared by all cases here, unlike the directories in RunCases, so the
             // right withdrawn for this call is given back after it.
             bad.write_enabled = 0;
             RC rc = KFileSetSize(&bad, 1);
             bad.write_enabled = 1;
             return rc;
         }},
        {"random access: version", F(rcAccessing, rcInterface, rcBadVersion),
         [&] { return KFileRandomAccess(&bad); }},
        {"whack: file", F(rcDestroying, rcSelf, rcNull), [&] { return KFileWhack(nullptr); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        g_file_calls = 0;
        // Set for every case, because one that clears num would make the check for 0 below pass
        // for the next.
        num = 9;
        EXPECT_RC(c.call(), c.expected);
        EXPECT_EQ(g_file_calls, 0);
        // rfind with position 0 tests whether the label starts with "read", so the labels decide
        // which cases are checked. The first read is left out because it passes no count and num
        // stays 9.
        if (std::string(c.what).rfind("read", 0) == 0 &&
            c.expected != F(rcReading, rcParam, rcNull)) {
            EXPECT_EQ(num, 0u);
        }
    }
}

// KFileType gives 0 for a NULL file but kfdInvalid for a file whose table cannot answer, by its
// minor or its major.
TEST(FileInterface, SysFileTypeAndRelease) {
    KFile f0{}, f1{}, bad{};
    KFileInit(&f0, &kFile0, true, false);
    KFileInit(&f1, &kFile1, true, false);
    KFileInit(&bad, &kFile1, true, false);
    bad.vt = &kFileMajor2;
    uint64_t offset = 9;
    EXPECT_EQ(KFileGetSysFile(&f1, nullptr), nullptr);
    EXPECT_EQ(KFileGetSysFile(nullptr, &offset), nullptr);
    // Cleared from 9 although the file was NULL, so a failed lookup leaves no old offset behind.
    EXPECT_EQ(offset, 0u);
    EXPECT_EQ(KFileGetSysFile(&f1, &offset), reinterpret_cast<KSysFile *>(&f1));
    EXPECT_EQ(offset, 12u);

    EXPECT_EQ(KFileType(nullptr), 0u);
    EXPECT_EQ(KFileType(&f0), kfdInvalid);
    EXPECT_EQ(KFileType(&bad), kfdInvalid);
    EXPECT_EQ(KFileType(&f1), kfdPipe);

    // A failing whack leaves the count at 1 and returns its RC.
    g_file_calls = 0;
    g_file_whack_rc = F(rcDestroying, rcNoObj, rcUnknown);
    // f1 holds a single reference, so this release enters the whack slot, the first of the two
    // entries counted below.
    EXPECT_RC(g_file_whack_rc, KFileRelease(&f1));
    EXPECT_EQ(f1.refcount.load(), 1u);
    g_file_whack_rc = 0;
    // Raises the count from 1 to 2, so the release after it must leave the slot alone and the call
    // count at 1.
    KFileAddRef(&f1);
    EXPECT_RC(0, KFileRelease(&f1));
    EXPECT_EQ(g_file_calls, 1);
    EXPECT_RC(0, KFileRelease(&f1));
    EXPECT_EQ(g_file_calls, 2);
    // Files report a refused table under rcDestroying, where KDirectoryRelease uses rcReleasing.
    EXPECT_RC(F(rcDestroying, rcInterface, rcBadVersion), KFileRelease(&bad));
    EXPECT_EQ(bad.refcount.load(), 1u);
}

// A file whose dir is set is destroyed by way of that directory, and its own whack is the fallback
// when the table has no destroy_file.
TEST(FileInterface, ItsDirectoryDestroysAFileThatNamesIt) {
    Dirs d;
    KFile f{};
    KFileInit(&f, &kFile1, true, false);
    f.dir = &d.rw;  // the fake table has no destroy slot: the file's own whack
    g_file_calls = 0;
    EXPECT_RC(0, KFileRelease(&f));
    EXPECT_EQ(g_file_calls, 1);
    // The release above destroyed the file, so it is initialised again to get a reference to drop.
    KFileInit(&f, &kFile1, true, false);
    f.dir = &d.bad;
    // The code carries the directory target although a file was released, since it is the
    // directory's table that fails the version check. The file keeps its reference.
    EXPECT_RC(D(rcDestroying, rcInterface, rcBadVersion), KFileRelease(&f));
    EXPECT_EQ(f.refcount.load(), 1u);
    // Called directly without a directory it refuses instead of crashing.
    EXPECT_RC(D(rcDestroying, rcSelf, rcNull), KDirectoryDestroyFile(nullptr, &f));
}

// Files accept minors 0 and 1, so minor 2, which is valid for a directory, is rcBadVersion here.
TEST(FileInterface, InitChecksTheTable) {
    KFile f{};
    const KFileMethods zero = {0,        0,           FileWhack, FileSys,   FileCall,
                               FileSize, FileSetSize, FileRead,  FileWrite, FileType};
    const KFileMethods minor2 = {1,        2,           FileWhack, FileSys,   FileCall,
                                 FileSize, FileSetSize, FileRead,  FileWrite, FileType};
    EXPECT_RC(F(rcConstructing, rcSelf, rcNull), KFileInit(nullptr, &kFile1, true, true));
    EXPECT_RC(F(rcConstructing, rcInterface, rcNull), KFileInit(&f, nullptr, true, true));
    EXPECT_RC(F(rcConstructing, rcInterface, rcInvalid), KFileInit(&f, &zero, true, true));
    EXPECT_RC(F(rcConstructing, rcInterface, rcBadVersion), KFileInit(&f, &minor2, true, true));
    // The two rights differ on purpose: if they were stored the wrong way round, both checks below
    // would fail.
    ASSERT_RC(0, KFileInit(&f, &kFile1, false, true));
    EXPECT_EQ(f.read_enabled, 0);
    EXPECT_EQ(f.write_enabled, 1);
    EXPECT_EQ(f.dir, nullptr);
}

}  // namespace
