// Memory maps over files of a temporary tree: whole files and windows, views
// at granule boundaries and between them, moves and their refusals.
#include "fs/mem_map.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "fs/file.h"
#include "fs/fs_test_util.h"
#include "fs/sys_dir.h"

namespace {

constexpr RC M(uint32_t ctx, uint32_t obj, uint32_t state) {
    return RC(rcFS, rcMemMap, ctx, obj, state);
}
// The sizes and positions expected below hold where the system's allocation granularity is 65536.
constexpr uint64_t kGranule = 65536;

// Bytes that differ at every position of a granule and between granules.
std::string Pattern(size_t n) {
    std::string s(n, '\0');
    // The product alone repeats every 256 bytes, so a view of the wrong granule would still match.
    // The quotient breaks that: byte 0 is 0 and byte 65536 is 5.
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
    return s;
}

class MemMapTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_RC(0, KSysDirMake(&dir_, tree_.win().c_str(), true, false)); }
    void TearDown() override { KDirectoryRelease(dir_); }

    // The caller releases the returned file.
    const KFile *Open(const std::string &name, const std::string &bytes) {
        tree_.Write(name, bytes);
        const KFile *f = nullptr;
        EXPECT_RC(0, KDirectoryOpenFileRead(dir_, &f, "%s", name.c_str()));
        return f;
    }

    // The map offers exactly bytes [pos, pos + size) of the file's contents.
    static void ExpectOffers(const KMemMap *map, const std::string &contents, uint64_t pos,
                             uint32_t size) {
        uint32_t got_size = 0;
        // Starting at 1 shows up a getter that leaves its output alone when the expected position
        // is 0.
        uint64_t got_pos = 1;
        const void *addr = nullptr;
        ASSERT_RC(0, KMemMapSize(map, &got_size));
        ASSERT_RC(0, KMemMapPosition(map, &got_pos));
        ASSERT_RC(0, KMemMapAddrRead(map, &addr));
        EXPECT_EQ(got_pos, pos);
        // Fatal on a mismatch, because memcmp would otherwise compare bytes the map does not
        // offer.
        ASSERT_EQ(got_size, size);
        EXPECT_EQ(std::memcmp(addr, contents.data() + pos, size), 0);
        // The view starts at the granule that holds pos.
        EXPECT_EQ(map->page_offset, pos % kGranule);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(map->addr - map->page_offset) % 4096, 0u);
    }

    TempTree tree_;
    KDirectory *dir_ = nullptr;
};

TEST_F(MemMapTest, AnEmptyFileCannotBeMapped) {
    const KFile *f = Open("empty", "");
    // The non-null start value proves that a failed maker clears its output. Both forms end up
    // with a length of 0 here, so no view can be made.
    const KMemMap *map = reinterpret_cast<const KMemMap *>(1);
    EXPECT_RC(M(rcConstructing, rcNoObj, rcUnknown), KMemMapMakeRead(&map, f));
    EXPECT_EQ(map, nullptr);
    EXPECT_RC(M(rcConstructing, rcNoObj, rcUnknown), KMemMapMakeReadWindow(&map, f));
    KFileRelease(f);
}

TEST_F(MemMapTest, WholeFilesAtAndAcrossAGranule) {
    // The sizes lie below one granule, exactly on it, one byte past it and several granules on.
    for (size_t n : {size_t{1}, size_t{65536}, size_t{65537}, size_t{200000}}) {
        SCOPED_TRACE(n);
        std::string bytes = Pattern(n);
        const KFile *f = Open("f" + std::to_string(n), bytes);
        const KMemMap *map = nullptr;
        ASSERT_RC(0, KMemMapMakeRead(&map, f));
        ExpectOffers(map, bytes, 0, static_cast<uint32_t>(n));
        EXPECT_EQ(map->rest, 0u);  // the view ends at the file's end
        KMemMapRelease(map);
        // These files are all below kMemMapMaxWindow, so the window form must offer the same bytes
        // as the whole form.
        ASSERT_RC(0, KMemMapMakeReadWindow(&map, f));
        ExpectOffers(map, bytes, 0, static_cast<uint32_t>(n));
        KMemMapRelease(map);
        KFileRelease(f);  // the maps held their own references
    }
}

TEST_F(MemMapTest, MovesInsideAGranuleKeepTheView) {
    std::string bytes = Pattern(65537);
    const KFile *f = Open("f", bytes);
    const KMemMap *map = nullptr;
    ASSERT_RC(0, KMemMapMakeRead(&map, f));
    const uint8_t *view = map->addr;
    uint32_t size = 0;
    // The view covers bytes 0 to 65536, so from position 3 there are 65537 - 3 = 65534 bytes, and
    // the 3 skipped ones go to rest.
    ASSERT_RC(0, KMemMapReposition(map, 3, &size));
    EXPECT_EQ(size, 65534u);  // up to the view's end
    EXPECT_EQ(map->addr, view + 3);
    EXPECT_EQ(map->rest, 3u);
    ExpectOffers(map, bytes, 3, 65534);
    // Moving back regains bytes, because size is counted anew to the view's end: 65537 - 1 =
    // 65536.
    ASSERT_RC(0, KMemMapReposition(map, 1, &size));
    EXPECT_EQ(map->addr, view + 1);
    ExpectOffers(map, bytes, 1, 65536);

    // The next granule is a new view: the old size, cut at the file's end.
    ASSERT_RC(0, KMemMapReposition(map, 65536, &size));
    EXPECT_EQ(size, 1u);
    ExpectOffers(map, bytes, 65536, 1);
    KMemMapRelease(map);
    KFileRelease(f);
}

TEST_F(MemMapTest, ViewsAtUnalignedPositions) {
    std::string bytes = Pattern(300000);
    const KFile *f = Open("f", bytes);
    const KMemMap *map = nullptr;
    ASSERT_RC(0, KMemMapMakeReadWindow(&map, f));
    uint32_t size = 0;
    // The positions take both paths: 131071 shares a granule with 70001 and moves in place, while
    // the others need a new view. The size shrinks to what the file has left, so 299999 offers one
    // byte, and 12345 then keeps that size of 1.
    for (uint64_t pos : {70001u, 131071u, 131072u, 299999u, 12345u}) {
        SCOPED_TRACE(pos);
        ASSERT_RC(0, KMemMapReposition(map, pos, &size));
        ExpectOffers(map, bytes, pos, size);
    }
    // A failed move leaves nothing mapped until a later one succeeds.
    EXPECT_RC(M(rcConstructing, rcParam, rcInvalid), KMemMapReposition(map, 300000, &size));
    EXPECT_EQ(size, 0u);
    // Added to a length of 300000, this position would wrap round to 299997 and seem to lie inside
    // the file.
    EXPECT_RC(M(rcConstructing, rcParam, rcInvalid),
              KMemMapReposition(map, ~uint64_t{0} - 2, &size));
    const void *addr = reinterpret_cast<const void *>(1);
    EXPECT_RC(M(rcAccessing, rcMemMap, rcInvalid), KMemMapAddrRead(map, &addr));
    EXPECT_EQ(addr, nullptr);
    // The failed moves left a size of 0, which Map takes as the whole file, so this one offers
    // 300000 - 5 bytes and not the single byte offered before them.
    ASSERT_RC(0, KMemMapReposition(map, 5, &size));
    ExpectOffers(map, bytes, 5, size);
    EXPECT_EQ(size, 299995u);
    KMemMapRelease(map);
    KFileRelease(f);
}

TEST_F(MemMapTest, SharedMapsMoveOnlyInPlace) {
    std::string bytes = Pattern(70000);
    const KFile *f = Open("f", bytes);
    const KMemMap *map = nullptr;
    ASSERT_RC(0, KMemMapMakeRead(&map, f));
    KMemMapAddRef(map);
    uint32_t size = 0;
    // Staying at the current position is allowed even with two references, and still reports the
    // size.
    EXPECT_RC(0, KMemMapReposition(map, 0, &size));
    EXPECT_EQ(size, 70000u);
    // Position 10 lies inside the present view, but the reference count is checked before that
    // path is tried.
    EXPECT_RC(M(rcPositioning, rcMemMap, rcBusy), KMemMapReposition(map, 10, &size));
    EXPECT_EQ(size, 0u);
    KMemMapRelease(map);
    // With one reference left the same move succeeds, and a null size is accepted.
    EXPECT_RC(0, KMemMapReposition(map, 10, nullptr));
    void *waddr = reinterpret_cast<void *>(1);
    // The cast gets past the const type, so the refusal comes from the read_only field.
    EXPECT_RC(M(rcAccessing, rcMemMap, rcReadonly),
              KMemMapAddrUpdate(const_cast<KMemMap *>(map), &waddr));
    EXPECT_EQ(waddr, nullptr);
    KMemMapRelease(map);
    KFileRelease(f);
}

TEST_F(MemMapTest, UpdateMapsGrowTheFileToAGranule) {
    tree_.Write("u", "0123456789");
    KFile *f = nullptr;
    ASSERT_RC(0, KDirectoryOpenFileWrite(dir_, &f, true, "u"));
    KMemMap *map = nullptr;
    ASSERT_RC(0, KMemMapMakeUpdate(&map, f));
    uint32_t size = 0;
    KMemMapSize(map, &size);
    // The view is 65536 bytes long, yet just the original 10 are offered; the other 65526 are
    // counted in rest.
    EXPECT_EQ(size, 10u);
    void *addr = nullptr;
    ASSERT_RC(0, KMemMapAddrUpdate(map, &addr));
    std::memcpy(addr, "ABC", 3);
    KMemMapRelease(map);
    uint64_t fsize = 0;
    KFileSize(f, &fsize);
    // The growth made for the view outlives the map.
    EXPECT_EQ(fsize, kGranule);
    char buf[10];
    size_t got = 0;
    ASSERT_RC(0, KFileRead(f, 0, buf, sizeof buf, &got));
    // The first three bytes came through the map and the other seven were in the file before.
    EXPECT_EQ(std::string(buf, got), "ABC3456789");
    KFileRelease(f);

    // Update maps need a file open for both reading and writing.
    const KFile *ro = Open("r", "r");
    EXPECT_RC(M(rcConstructing, rcFile, rcNoPerm),
              KMemMapMakeUpdate(&map, const_cast<KFile *>(ro)));
    // map still held the released pointer before this call, so null here shows that the maker
    // cleared it.
    EXPECT_EQ(map, nullptr);
    KFileRelease(ro);
}

TEST_F(MemMapTest, ArgumentChecks) {
    const KMemMap *map = nullptr;
    // Both arguments are null, and the result shows that the output pointer is checked before the
    // file.
    EXPECT_RC(M(rcConstructing, rcParam, rcNull), KMemMapMakeRead(nullptr, nullptr));
    EXPECT_RC(M(rcConstructing, rcFile, rcNull), KMemMapMakeRead(&map, nullptr));
    KFile *wo = nullptr;
    ASSERT_RC(0, KDirectoryCreateFile(dir_, &wo, false, 0664, kcmInit, "w"));
    // The file was created without read access, which even a read-only map needs.
    EXPECT_RC(M(rcConstructing, rcFile, rcNoPerm), KMemMapMakeRead(&map, wo));
    KFileRelease(wo);
    uint32_t size = 5;
    uint64_t pos = 5;
    // size, pos and addr start out nonzero so that the checks below can see each one cleared on
    // failure.
    const void *addr = &size;
    EXPECT_RC(M(rcAccessing, rcParam, rcNull), KMemMapSize(nullptr, nullptr));
    EXPECT_RC(M(rcAccessing, rcSelf, rcNull), KMemMapSize(nullptr, &size));
    EXPECT_EQ(size, 0u);
    EXPECT_RC(M(rcAccessing, rcSelf, rcNull), KMemMapPosition(nullptr, &pos));
    EXPECT_EQ(pos, 0u);
    EXPECT_RC(M(rcAccessing, rcSelf, rcNull), KMemMapAddrRead(nullptr, &addr));
    EXPECT_EQ(addr, nullptr);
    EXPECT_RC(M(rcPositioning, rcSelf, rcNull), KMemMapReposition(nullptr, 0, &size));
    EXPECT_RC(0, KMemMapRelease(nullptr));
}

}  // namespace
