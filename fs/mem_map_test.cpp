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
constexpr uint64_t kGranule = 65536;

// Bytes that differ at every position of a granule and between granules.
std::string Pattern(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
    return s;
}

class MemMapTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_RC(KSysDirMake(&dir_, tree_.win().c_str(), true, false), 0); }
    void TearDown() override { KDirectoryRelease(dir_); }

    const KFile *Open(const std::string &name, const std::string &bytes) {
        tree_.Write(name, bytes);
        const KFile *f = nullptr;
        EXPECT_RC(KDirectoryOpenFileRead(dir_, &f, "%s", name.c_str()), 0);
        return f;
    }

    // The map offers exactly bytes [pos, pos + size) of the file's contents.
    static void ExpectOffers(const KMemMap *map, const std::string &contents, uint64_t pos,
                             uint32_t size) {
        uint32_t got_size = 0;
        uint64_t got_pos = 1;
        const void *addr = nullptr;
        ASSERT_RC(KMemMapSize(map, &got_size), 0);
        ASSERT_RC(KMemMapPosition(map, &got_pos), 0);
        ASSERT_RC(KMemMapAddrRead(map, &addr), 0);
        EXPECT_EQ(got_pos, pos);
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
    const KMemMap *map = reinterpret_cast<const KMemMap *>(1);
    EXPECT_RC(KMemMapMakeRead(&map, f), M(rcConstructing, rcNoObj, rcUnknown));
    EXPECT_EQ(map, nullptr);
    EXPECT_RC(KMemMapMakeReadWindow(&map, f), M(rcConstructing, rcNoObj, rcUnknown));
    KFileRelease(f);
}

TEST_F(MemMapTest, WholeFilesAtAndAcrossAGranule) {
    for (size_t n : {size_t{1}, size_t{65536}, size_t{65537}, size_t{200000}}) {
        SCOPED_TRACE(n);
        std::string bytes = Pattern(n);
        const KFile *f = Open("f" + std::to_string(n), bytes);
        const KMemMap *map = nullptr;
        ASSERT_RC(KMemMapMakeRead(&map, f), 0);
        ExpectOffers(map, bytes, 0, static_cast<uint32_t>(n));
        EXPECT_EQ(map->rest, 0u);  // the view ends at the file's end
        KMemMapRelease(map);
        ASSERT_RC(KMemMapMakeReadWindow(&map, f), 0);
        ExpectOffers(map, bytes, 0, static_cast<uint32_t>(n));
        KMemMapRelease(map);
        KFileRelease(f);  // the maps held their own references
    }
}

TEST_F(MemMapTest, MovesInsideAGranuleKeepTheView) {
    std::string bytes = Pattern(65537);
    const KFile *f = Open("f", bytes);
    const KMemMap *map = nullptr;
    ASSERT_RC(KMemMapMakeRead(&map, f), 0);
    const uint8_t *view = map->addr;
    uint32_t size = 0;
    ASSERT_RC(KMemMapReposition(map, 3, &size), 0);
    EXPECT_EQ(size, 65534u);  // up to the view's end
    EXPECT_EQ(map->addr, view + 3);
    EXPECT_EQ(map->rest, 3u);
    ExpectOffers(map, bytes, 3, 65534);
    ASSERT_RC(KMemMapReposition(map, 1, &size), 0);
    EXPECT_EQ(map->addr, view + 1);
    ExpectOffers(map, bytes, 1, 65536);

    // The next granule is a new view: the old size, cut at the file's end.
    ASSERT_RC(KMemMapReposition(map, 65536, &size), 0);
    EXPECT_EQ(size, 1u);
    ExpectOffers(map, bytes, 65536, 1);
    KMemMapRelease(map);
    KFileRelease(f);
}

TEST_F(MemMapTest, ViewsAtUnalignedPositions) {
    std::string bytes = Pattern(300000);
    const KFile *f = Open("f", bytes);
    const KMemMap *map = nullptr;
    ASSERT_RC(KMemMapMakeReadWindow(&map, f), 0);
    uint32_t size = 0;
    for (uint64_t pos : {70001u, 131071u, 131072u, 299999u, 12345u}) {
        SCOPED_TRACE(pos);
        ASSERT_RC(KMemMapReposition(map, pos, &size), 0);
        ExpectOffers(map, bytes, pos, size);
    }
    // A failed move leaves nothing mapped until a later one succeeds.
    EXPECT_RC(KMemMapReposition(map, 300000, &size), M(rcConstructing, rcParam, rcInvalid));
    EXPECT_EQ(size, 0u);
    EXPECT_RC(KMemMapReposition(map, ~uint64_t{0} - 2, &size),
              M(rcConstructing, rcParam, rcInvalid));
    const void *addr = reinterpret_cast<const void *>(1);
    EXPECT_RC(KMemMapAddrRead(map, &addr), M(rcAccessing, rcMemMap, rcInvalid));
    EXPECT_EQ(addr, nullptr);
    ASSERT_RC(KMemMapReposition(map, 5, &size), 0);
    ExpectOffers(map, bytes, 5, size);
    EXPECT_EQ(size, 299995u);
    KMemMapRelease(map);
    KFileRelease(f);
}

TEST_F(MemMapTest, SharedMapsMoveOnlyInPlace) {
    std::string bytes = Pattern(70000);
    const KFile *f = Open("f", bytes);
    const KMemMap *map = nullptr;
    ASSERT_RC(KMemMapMakeRead(&map, f), 0);
    KMemMapAddRef(map);
    uint32_t size = 0;
    EXPECT_RC(KMemMapReposition(map, 0, &size), 0);
    EXPECT_EQ(size, 70000u);
    EXPECT_RC(KMemMapReposition(map, 10, &size), M(rcPositioning, rcMemMap, rcBusy));
    EXPECT_EQ(size, 0u);
    KMemMapRelease(map);
    EXPECT_RC(KMemMapReposition(map, 10, nullptr), 0);
    void *waddr = reinterpret_cast<void *>(1);
    EXPECT_RC(KMemMapAddrUpdate(const_cast<KMemMap *>(map), &waddr),
              M(rcAccessing, rcMemMap, rcReadonly));
    EXPECT_EQ(waddr, nullptr);
    KMemMapRelease(map);
    KFileRelease(f);
}

TEST_F(MemMapTest, UpdateMapsGrowTheFileToAGranule) {
    tree_.Write("u", "0123456789");
    KFile *f = nullptr;
    ASSERT_RC(KDirectoryOpenFileWrite(dir_, &f, true, "u"), 0);
    KMemMap *map = nullptr;
    ASSERT_RC(KMemMapMakeUpdate(&map, f), 0);
    uint32_t size = 0;
    KMemMapSize(map, &size);
    EXPECT_EQ(size, 10u);
    void *addr = nullptr;
    ASSERT_RC(KMemMapAddrUpdate(map, &addr), 0);
    std::memcpy(addr, "ABC", 3);
    KMemMapRelease(map);
    uint64_t fsize = 0;
    KFileSize(f, &fsize);
    EXPECT_EQ(fsize, kGranule);
    char buf[10];
    size_t got = 0;
    ASSERT_RC(KFileRead(f, 0, buf, sizeof buf, &got), 0);
    EXPECT_EQ(std::string(buf, got), "ABC3456789");
    KFileRelease(f);

    // Update maps need a file open for both reading and writing.
    const KFile *ro = Open("r", "r");
    EXPECT_RC(KMemMapMakeUpdate(&map, const_cast<KFile *>(ro)),
              M(rcConstructing, rcFile, rcNoPerm));
    EXPECT_EQ(map, nullptr);
    KFileRelease(ro);
}

TEST_F(MemMapTest, ArgumentChecks) {
    const KMemMap *map = nullptr;
    EXPECT_RC(KMemMapMakeRead(nullptr, nullptr), M(rcConstructing, rcParam, rcNull));
    EXPECT_RC(KMemMapMakeRead(&map, nullptr), M(rcConstructing, rcFile, rcNull));
    KFile *wo = nullptr;
    ASSERT_RC(KDirectoryCreateFile(dir_, &wo, false, 0664, kcmInit, "w"), 0);
    EXPECT_RC(KMemMapMakeRead(&map, wo), M(rcConstructing, rcFile, rcNoPerm));
    KFileRelease(wo);
    uint32_t size = 5;
    uint64_t pos = 5;
    const void *addr = &size;
    EXPECT_RC(KMemMapSize(nullptr, nullptr), M(rcAccessing, rcParam, rcNull));
    EXPECT_RC(KMemMapSize(nullptr, &size), M(rcAccessing, rcSelf, rcNull));
    EXPECT_EQ(size, 0u);
    EXPECT_RC(KMemMapPosition(nullptr, &pos), M(rcAccessing, rcSelf, rcNull));
    EXPECT_EQ(pos, 0u);
    EXPECT_RC(KMemMapAddrRead(nullptr, &addr), M(rcAccessing, rcSelf, rcNull));
    EXPECT_EQ(addr, nullptr);
    EXPECT_RC(KMemMapReposition(nullptr, 0, &size), M(rcPositioning, rcSelf, rcNull));
    EXPECT_RC(KMemMapRelease(nullptr), 0);
}

}  // namespace
