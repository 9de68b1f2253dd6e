/*
 * Exercises file mappings end to end: files are written into a temporary tree, opened, mapped and
 * read back through views, and the bytes are compared with what was written. The handles are
 * closed in stages, file first and then mapping, while a view stays in use, because views must not
 * depend on them. The last error tells which rule refused a call.
 */
#include "platform/win_map.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/testdata/temp_tree.h"
#include "platform/win_error.h"
#include "platform/win_file.h"
#include "platform/win_handle.h"

namespace {

constexpr DWORD kGranule = 65536;

// The period of 23 does not divide the granule: 65536 % 23 is 9, so the text at offset 65536
// starts with 'j', not 'a'. A view of the wrong granule therefore shows different bytes.
std::string Pattern(size_t size) {
    std::string text(size, '\0');
    for (size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + i % 23);
    return text;
}

class PlatformMapTest : public ::testing::Test {
protected:
    HANDLE Open(const std::string &name, DWORD access) {
        return CreateFileW(tree_.Win(name).c_str(), access, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           0, nullptr);
    }

    TempTree tree_;
};

TEST(PlatformSystemInfoTest, GranularityAndPage) {
    SYSTEM_INFO info;
    // Filled with ones first, so that the page size and granularity below cannot match unless the
    // call writes them.
    std::memset(&info, 0xFF, sizeof info);
    GetSystemInfo(&info);
    EXPECT_EQ(info.dwPageSize, 4096u);
    EXPECT_EQ(info.dwAllocationGranularity, 65536u);
    EXPECT_GE(info.dwNumberOfProcessors, 1u);
}

TEST_F(PlatformMapTest, EmptyFileCannotBeMapped) {
    tree_.File("empty", "");
    HANDLE file = Open("empty", GENERIC_READ);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    // Cleared so that the code checked afterwards must come from the refused call, not from an
    // earlier one.
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(CreateFileMappingA(file, nullptr, PAGE_READONLY, 0, 0, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILE_INVALID);
    CloseHandle(file);
}

TEST_F(PlatformMapTest, WindowsAtGranuleOffsets) {
    // One full granule, one byte more, and 196708 bytes: the last view is a full granule, then one
    // byte, then 100 bytes.
    for (size_t size : {size_t{kGranule}, size_t{kGranule} + 1, size_t{3} * kGranule + 100}) {
        const std::string contents = Pattern(size);
        tree_.File("f", contents);
        HANDLE file = Open("f", GENERIC_READ);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        HANDLE mapping = CreateFileMappingA(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
        ASSERT_NE(mapping, nullptr) << size;
        // The views outlive the handles.
        EXPECT_TRUE(CloseHandle(file));
        auto *whole = static_cast<const char *>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0));
        ASSERT_NE(whole, nullptr) << size;
        for (DWORD offset = 0; offset < size; offset += kGranule) {
            // A view of 0 bytes runs to the end of the mapping: with size 65537 and offset 65536,
            // rest is 1.
            size_t rest = size - offset;
            auto *view =
                static_cast<const char *>(MapViewOfFile(mapping, FILE_MAP_READ, 0, offset, 0));
            ASSERT_NE(view, nullptr) << size << '@' << offset;
            EXPECT_EQ(std::string(view, rest), contents.substr(offset)) << size << '@' << offset;
            EXPECT_TRUE(UnmapViewOfFile(view));
            auto *one =
                static_cast<const char *>(MapViewOfFile(mapping, FILE_MAP_READ, 0, offset, 1));
            ASSERT_NE(one, nullptr);
            EXPECT_EQ(*one, contents[offset]);
            EXPECT_TRUE(UnmapViewOfFile(one));
        }
        struct Bad {
            DWORD offset;
            SIZE_T bytes;
            DWORD error;
        };
        // Rounded up to a granule so that only the range check can refuse it: 65537 gives 131072,
        // while 65536 stays 65536 and is already the end.
        const DWORD end = static_cast<DWORD>((size + kGranule - 1) / kGranule * kGranule);
        const Bad bad[] = {
            {4096, 0, ERROR_MAPPED_ALIGNMENT},
            {1, 1, ERROR_MAPPED_ALIGNMENT},
            {end, 0, ERROR_ACCESS_DENIED},
            {0, size + 1, ERROR_ACCESS_DENIED},
        };
        for (const Bad &b : bad) {
            SetLastError(ERROR_SUCCESS);
            EXPECT_EQ(MapViewOfFile(mapping, FILE_MAP_READ, 0, b.offset, b.bytes), nullptr)
                << b.offset;
            EXPECT_EQ(GetLastError(), b.error) << b.offset;
        }
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0), nullptr);
        EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
        EXPECT_TRUE(CloseHandle(mapping));
        EXPECT_EQ(std::string(whole, size), contents);
        EXPECT_TRUE(UnmapViewOfFile(whole));
        SetLastError(ERROR_SUCCESS);
        EXPECT_FALSE(UnmapViewOfFile(whole));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_ADDRESS);
    }
}

TEST_F(PlatformMapTest, WritableMappingsGrowTheFileAndWriteThrough) {
    tree_.File("f", "abc");
    HANDLE reader = Open("f", GENERIC_READ);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(CreateFileMappingA(reader, nullptr, PAGE_READWRITE, 0, 0, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    // A read-only mapping cannot pass the end of the file.
    EXPECT_EQ(CreateFileMappingA(reader, nullptr, PAGE_READONLY, 0, kGranule, nullptr), nullptr);
    CloseHandle(reader);

    HANDLE file = Open("f", GENERIC_READ | GENERIC_WRITE);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    HANDLE mapping = CreateFileMappingA(file, nullptr, PAGE_READWRITE, 0, kGranule, nullptr);
    ASSERT_NE(mapping, nullptr);
    LARGE_INTEGER size{};
    ASSERT_TRUE(GetFileSizeEx(file, &size));
    // Creating the mapping already grows the file from 3 to 65536 bytes, before a view exists.
    EXPECT_EQ(size.QuadPart, kGranule);
    auto *view = static_cast<char *>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    ASSERT_NE(view, nullptr);
    // The explicit length 4 takes in the byte after "abc", which the growth must have filled with
    // zero.
    EXPECT_EQ(std::string(view, 4), std::string("abc\0", 4));
    view[0] = 'X';
    EXPECT_TRUE(UnmapViewOfFile(view));
    EXPECT_TRUE(CloseHandle(mapping));
    char first = 0;
    DWORD n = 0;
    ASSERT_TRUE(ReadFile(file, &first, 1, &n, nullptr));
    EXPECT_EQ(first, 'X');
    CloseHandle(file);
}

TEST_F(PlatformMapTest, MappingHandlesAreChecked) {
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READONLY, 0, 1, nullptr),
              nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    // Standard input is not a mapping, so it stands for a handle of the wrong kind.
    EXPECT_EQ(MapViewOfFile(GetStdHandle(STD_INPUT_HANDLE), FILE_MAP_READ, 0, 0, 0), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

}  // namespace
