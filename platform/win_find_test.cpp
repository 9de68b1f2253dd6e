/*
 * Tests directory searches against real files made in a temporary tree. The Search helper drives a
 * complete first, next and close cycle and returns copies of what was reported, together with the
 * last error that ended it. The tests compare those lists with exact names, attributes and sizes,
 * so a tree must hold nothing beyond what its test created. Two tests call the search functions
 * directly, because they have to act while a handle is still open.
 */
#include "platform/win_find.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/testdata/temp_tree.h"
#include "platform/win_error.h"
#include "platform/win_handle.h"

namespace {

// A copy of the fields under test, needed because each step of a search overwrites the same
// WIN32_FIND_DATAW.
struct Found {
    std::u16string name;
    DWORD attributes;
    uint64_t size;
};

// Every entry a search reports, in order; false when it fails at once.
bool Search(const std::u16string &pattern, std::vector<Found> *out, DWORD *error) {
    out->clear();
    WIN32_FIND_DATAW data;
    // Clears any code left by an earlier call, so the value read later comes from this search.
    SetLastError(ERROR_SUCCESS);
    HANDLE h = FindFirstFileW(pattern.c_str(), &data);
    if (h == INVALID_HANDLE_VALUE) {
        *error = GetLastError();
        return false;
    }
    // FindFirstFileW has already delivered an entry, so the body must run once before the first
    // FindNextFileW.
    do {
        out->push_back({data.cFileName, data.dwFileAttributes,
                        (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow});
    } while (FindNextFileW(h, &data));
    *error = GetLastError();
    // The error was read before this call because closing might replace it.
    EXPECT_TRUE(FindClose(h));
    return true;
}

std::vector<std::u16string> Names(const std::vector<Found> &found) {
    std::vector<std::u16string> names;
    for (const Found &f : found) names.push_back(f.name);
    return names;
}

// The framework builds a new fixture object for each test, so tests do not see each other's files.
class PlatformFindTest : public ::testing::Test {
protected:
    TempTree tree_;
};

TEST_F(PlatformFindTest, ListsDotsFirstThenByUpperCasedName) {
    // The five bytes of content are what the size checks below expect, both for "A" and for
    // "link", which leads to "c.txt".
    for (const char *name : {"b", "a", "A", "B2", "_u", "c.txt", "Z"}) tree_.File(name, "12345");
    tree_.File("caf\xc3\xa9", "");
    tree_.Dir("sub");
    tree_.Link(tree_.Posix("c.txt"), "link");
    tree_.Link(tree_.Posix("nowhere"), "dangling");
    tree_.Fifo("pipe");
    // Names no Windows path can hold.
    tree_.File("back\\slash", "");
    // The byte 0xFF cannot occur in UTF-8, so the strict conversion rejects this name.
    tree_.File("bad\xff", "");
    std::vector<Found> found;
    DWORD error;
    for (const char *pattern : {"*", "*.*"}) {
        ASSERT_TRUE(Search(tree_.Win(pattern), &found, &error)) << pattern;
        EXPECT_EQ(error, ERROR_NO_MORE_FILES);
        // "c.txt" precedes the accented name because '.' sorts below 'A'. "_u" comes last because
        // keys are upper-cased: '_' is 0x5F, above 'Z' at 0x5A but below 'a' at 0x61.
        const std::vector<std::u16string> expected = {
            u".",         u"..",       u"A",    u"a",    u"b",   u"B2", u"c.txt",
            u"caf\u00e9", u"dangling", u"link", u"pipe", u"sub", u"Z",  u"_u"};
        EXPECT_EQ(Names(found), expected) << pattern;
    }
    // Twelve listable names plus the two dots. The indexes below follow the order of the expected
    // list, and found holds the result of the second pattern.
    ASSERT_EQ(found.size(), 14u);
    EXPECT_EQ(found[0].attributes, FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_EQ(found[1].attributes, FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_EQ(found[2].attributes, FILE_ATTRIBUTE_ARCHIVE);
    EXPECT_EQ(found[2].size, 5u);
    EXPECT_EQ(found[8].attributes, FILE_ATTRIBUTE_ARCHIVE);  // dangling: still an entry
    EXPECT_EQ(found[9].attributes, FILE_ATTRIBUTE_ARCHIVE);  // link, followed
    EXPECT_EQ(found[9].size, 5u);
    EXPECT_EQ(found[10].attributes, FILE_ATTRIBUTE_DEVICE);
    EXPECT_EQ(found[11].attributes, FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_EQ(found[11].size, 0u);
}

TEST_F(PlatformFindTest, EmptyDirectoryAndRootStillHaveDots) {
    tree_.Dir("empty");
    std::vector<Found> found;
    DWORD error;
    ASSERT_TRUE(Search(tree_.Win("empty/*"), &found, &error));
    EXPECT_EQ(Names(found), (std::vector<std::u16string>{u".", u".."}));
    EXPECT_EQ(error, ERROR_NO_MORE_FILES);
    ASSERT_TRUE(Search(u"C:\\*.*", &found, &error));
    // The root's content is unknown, so the test asks just for the dots and at least one real
    // entry.
    ASSERT_GE(found.size(), 3u);
    EXPECT_EQ(found[0].name, u".");
    EXPECT_EQ(found[1].name, u"..");
}

TEST_F(PlatformFindTest, SnapshotSurvivesRemovals) {
    for (const char *name : {"1", "2", "3"}) tree_.File(name, "");
    WIN32_FIND_DATAW data;
    HANDLE h = FindFirstFileW(tree_.Win("*").c_str(), &data);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    std::vector<std::u16string> names = {data.cFileName};
    while (FindNextFileW(h, &data)) {
        names.push_back(data.cFileName);
        // At this point ".", ".." and "1" have been reported. Removing all three files now shows
        // that "2" and "3" come from the snapshot and not from the disk.
        if (names.size() == 3) {
            for (const char *name : {"1", "2", "3"}) ::unlink(tree_.Posix(name).c_str());
        }
    }
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
    EXPECT_TRUE(FindClose(h));
    EXPECT_EQ(names, (std::vector<std::u16string>{u".", u"..", u"1", u"2", u"3"}));
}

TEST_F(PlatformFindTest, OtherPathsNameOneEntry) {
    tree_.File("c.txt", "abc");
    tree_.Dir("sub");
    tree_.Link(tree_.Posix("nowhere"), "dangling");
    struct Case {
        std::string path;
        // Zero marks a path that must fail with ERROR_FILE_NOT_FOUND.
        DWORD attributes;
    };
    const Case cases[] = {
        {"c.txt", FILE_ATTRIBUTE_ARCHIVE},
        {"sub", FILE_ATTRIBUTE_DIRECTORY},
        {"sub/../c.txt", FILE_ATTRIBUTE_ARCHIVE},
        {"dangling", FILE_ATTRIBUTE_ARCHIVE},
        {"*x", 0},  // other patterns are names
    };
    for (const Case &c : cases) {
        std::vector<Found> found;
        DWORD error;
        bool any = Search(tree_.Win(c.path), &found, &error);
        if (c.attributes == 0) {
            EXPECT_FALSE(any) << c.path;
            EXPECT_EQ(error, ERROR_FILE_NOT_FOUND) << c.path;
            continue;
        }
        ASSERT_TRUE(any) << c.path;
        ASSERT_EQ(found.size(), 1u) << c.path;
        // Without a slash rfind gives npos, and npos + 1 wraps to 0, so "c.txt" is kept whole. For
        // "sub/../c.txt" the slash is at 6 and the name starts at 7.
        std::string last = c.path.substr(c.path.rfind('/') + 1);
        // Widening byte by byte is correct here because the case names are ASCII.
        EXPECT_EQ(found[0].name, std::u16string(last.begin(), last.end()));
        EXPECT_EQ(found[0].attributes, c.attributes);
        EXPECT_EQ(error, ERROR_NO_MORE_FILES);
    }
}

// Checks which error each kind of failure gives. A missing last component is a missing file, while
// a missing or non-directory component before it is a missing path, although stat reports ENOENT
// for both "missing" and "missing/x".
TEST_F(PlatformFindTest, Failures) {
    tree_.File("file", "");
    struct Case {
        std::u16string pattern;
        DWORD error;
    };
    const Case cases[] = {
        {tree_.Win("missing"), ERROR_FILE_NOT_FOUND},
        {tree_.Win("missing/*"), ERROR_PATH_NOT_FOUND},
        {tree_.Win("missing/x"), ERROR_PATH_NOT_FOUND},
        {tree_.Win("file/*"), ERROR_PATH_NOT_FOUND},
        {tree_.Win("") + u"\\", ERROR_FILE_NOT_FOUND},
        {u"D:\\*", ERROR_PATH_NOT_FOUND},
        {u"\\\\host\\share\\*", ERROR_BAD_NETPATH},
    };
    for (const Case &c : cases) {
        std::vector<Found> found;
        DWORD error;
        EXPECT_FALSE(Search(c.pattern, &found, &error));
        EXPECT_EQ(error, c.error);
    }
    // A search handle is not a file handle, nor the other way round.
    WIN32_FIND_DATAW data;
    HANDLE h = FindFirstFileW(tree_.Win("*").c_str(), &data);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // The refused call must leave the handle usable, which the successful FindClose at the end
    // confirms.
    EXPECT_FALSE(CloseHandle(h));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    // Standard output is a valid record of the file kind, so it is the kind check that refuses it.
    EXPECT_FALSE(FindClose(GetStdHandle(STD_OUTPUT_HANDLE)));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_TRUE(FindClose(h));
}

}  // namespace
