/*
 * Checks the path functions against real directories and fixed strings. The fixture makes a
 * directory w, moves the process into it and keeps its Windows form in cwd_, from which the
 * expected results for relative names are built. The tables pair a result with the last error
 * expected on failure. Conversions from POSIX need no working directory, so they run outside the
 * fixture.
 */
#include "platform/win_path.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "platform/testdata/temp_tree.h"
#include "platform/win_error.h"

namespace {

// Widens byte by byte, so the text must be ASCII: a UTF-8 sequence would come out as one unit per
// byte.
std::u16string Widen(const std::string &text) {
    std::u16string out;
    for (char c : text) out.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
    return out;
}

std::string Narrow(const std::u16string &text) {
    std::string out;
    for (char16_t c : text) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    return out;
}

// The working directory is a fresh directory, so relative cases have a known base.
class PlatformPathTest : public ::testing::Test {
protected:
    void SetUp() override {
        tree_.Dir("w");
        ASSERT_EQ(::chdir(tree_.Posix("w").c_str()), 0);
        cwd_ = Narrow(tree_.Win("w"));
    }

    std::string Full(const std::string &name, DWORD *error) {
        WCHAR buffer[1024];
        std::u16string wide = Widen(name);
        // Clears any error left by an earlier case, so that the value read after a failure comes
        // from this call.
        SetLastError(ERROR_SUCCESS);
        DWORD n = GetFullPathNameW(wide.c_str(), 1024, buffer, nullptr);
        *error = n == 0 ? GetLastError() : ERROR_SUCCESS;
        return n == 0 ? std::string() : Narrow(std::u16string(buffer, n));
    }

    // Declared before tree_, so it is constructed first and destroyed last.
    CurrentDirectoryGuard guard_;
    TempTree tree_;
    std::string cwd_;  // C:\...\w
};

TEST_F(PlatformPathTest, FullPathCases) {
    std::string parent = cwd_.substr(0, cwd_.rfind('\\'));
    struct Case {
        std::string name;
        std::string full;  // empty: fails with error
        DWORD error;
    };
    const Case cases[] = {
        {"C:\\a\\b", "C:\\a\\b", 0},
        {"c:/a//b/", "c:\\a\\b\\", 0},
        {"C:\\a\\.\\b\\..\\c", "C:\\a\\c", 0},
        {"C:\\a\\b\\..", "C:\\a", 0},
        {"C:\\a\\b\\..\\", "C:\\a\\", 0},
        {"C:\\..\\..\\x", "C:\\x", 0},
        {"C:\\", "C:\\", 0},
        {"C:/", "C:\\", 0},
        {"C:", cwd_, 0},
        {"C:rel\\x", cwd_ + "\\rel\\x", 0},
        {"c:rel", cwd_ + "\\rel", 0},
        {"\\top\\x", "C:\\top\\x", 0},
        {"/top/./x/..", "C:\\top", 0},
        {"rel", cwd_ + "\\rel", 0},
        {"rel/a\\\\b", cwd_ + "\\rel\\a\\b", 0},
        {".", cwd_, 0},
        {"./", cwd_ + "\\", 0},
        {"..", parent, 0},
        {"../../../../../../../../..", "C:\\", 0},
        {"Name.Ext", cwd_ + "\\Name.Ext", 0},
        {"D:\\x", "", ERROR_PATH_NOT_FOUND},
        {"z:/x", "", ERROR_PATH_NOT_FOUND},
        {"d:rel", "", ERROR_PATH_NOT_FOUND},
        {"\\\\srv\\share\\f", "", ERROR_BAD_NETPATH},
        {"//srv/share", "", ERROR_BAD_NETPATH},
        {"\\/x", "", ERROR_BAD_NETPATH},
        {"", "", ERROR_INVALID_NAME},
    };
    for (const Case &c : cases) {
        DWORD error;
        EXPECT_EQ(Full(c.name, &error), c.full) << c.name;
        EXPECT_EQ(error, c.error) << c.name;
    }
}

TEST_F(PlatformPathTest, FullPathReturnsLengthOrSizeNeeded) {
    const std::u16string name = u"C:\\abc\\def";  // 10 units
    WCHAR buffer[16];
    // A marker that no expected path begins with, so a write on the too-small call would show.
    std::fill(std::begin(buffer), std::end(buffer), u'#');
    LPWSTR part = nullptr;
    // Too small by the terminator: the size needed, the buffer untouched.
    EXPECT_EQ(GetFullPathNameW(name.c_str(), 10, buffer, &part), 11u);
    EXPECT_EQ(buffer[0], u'#');
    EXPECT_EQ(part, nullptr);
    EXPECT_EQ(GetFullPathNameW(name.c_str(), 0, nullptr, nullptr), 11u);
    EXPECT_EQ(GetFullPathNameW(name.c_str(), 11, buffer, &part), 10u);
    EXPECT_EQ(std::u16string(buffer), name);
    EXPECT_EQ(part, buffer + 7);
    // A path ending in a separator has no file part.
    EXPECT_EQ(GetFullPathNameW(u"C:\\abc\\", 16, buffer, &part), 7u);
    // part still pointed at def from the call before, so NULL here shows that the call resets it.
    EXPECT_EQ(part, nullptr);
}

TEST_F(PlatformPathTest, CurrentDirectory) {
    WCHAR buffer[1024];
    DWORD n = GetCurrentDirectoryW(1024, buffer);
    EXPECT_EQ(Narrow(std::u16string(buffer, n)), cwd_);
    // Size n holds the path but not its terminator, so the answer is n + 1 rather than n.
    EXPECT_EQ(GetCurrentDirectoryW(n, buffer), n + 1);
    EXPECT_EQ(GetCurrentDirectoryW(0, nullptr), n + 1);
}

TEST_F(PlatformPathTest, AtTheRoot) {
    ASSERT_EQ(::chdir("/"), 0);
    WCHAR buffer[16];
    EXPECT_EQ(GetCurrentDirectoryW(16, buffer), 3u);
    EXPECT_EQ(Narrow(buffer), "C:\\");
    DWORD error;
    EXPECT_EQ(Full("x", &error), "C:\\x");
    EXPECT_EQ(Full("..", &error), "C:\\");
    EXPECT_EQ(Full("C:", &error), "C:\\");
    // y is cancelled by the first .., the second stops at the root, and z remains.
    EXPECT_EQ(Full("C:y\\..\\..\\z", &error), "C:\\z");
    std::string posix;
    ASSERT_TRUE(PlatformPathToPosix(u"x\\y", &posix));
    EXPECT_EQ(posix, "/x/y");
}

TEST_F(PlatformPathTest, ToPosix) {
    struct Case {
        std::u16string name;
        std::string posix;
        DWORD error;
    };
    // The emoji is a surrogate pair in the name and must become one 4-byte sequence; the lone
    // 0xD800 has no UTF-8 form. A failed case expects posix to stay empty.
    const Case cases[] = {
        {u"C:\\", "/", 0},
        {u"c:\\data\\x", "/data/x", 0},
        {u"C:/data/x/", "/data/x/", 0},
        {u"\\data", "/data", 0},
        {u"C:\\caf\u00e9\\\U0001F600", "/caf\xc3\xa9/\xf0\x9f\x98\x80", 0},
        {std::u16string(u"C:\\a") + char16_t(0xD800), "", ERROR_INVALID_NAME},
        {u"D:\\data", "", ERROR_PATH_NOT_FOUND},
        {u"\\\\host\\share", "", ERROR_BAD_NETPATH},
    };
    for (const Case &c : cases) {
        std::string posix;
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(PlatformPathToPosix(c.name.c_str(), &posix), c.error == 0) << Narrow(c.name);
        EXPECT_EQ(posix, c.posix) << Narrow(c.name);
        if (c.error != 0) {
            EXPECT_EQ(GetLastError(), c.error) << Narrow(c.name);
        }
    }
    // The fixture makes no directory sub, so .. has to be folded by text alone.
    std::string posix;
    ASSERT_TRUE(PlatformPathToPosix(u"sub\\..\\f", &posix));
    EXPECT_EQ(posix, tree_.Posix("w/f"));
}

TEST_F(PlatformPathTest, FullPathsOfMaxPathUnitsAreRefused) {
    // "C:\" plus the name: 259 units fit with the terminator, 260 do not.
    for (size_t length : {259u, 260u}) {
        // A length of 259 gives 256 letters after C:\, and the terminator brings it to MAX_PATH.
        std::u16string name = u"C:\\" + std::u16string(length - 3, u'a');
        std::string posix;
        SetLastError(ERROR_SUCCESS);
        bool made = PlatformPathToPosix(name.c_str(), &posix);
        EXPECT_EQ(made, length == 259) << length;
        if (made) {
            EXPECT_EQ(posix, "/" + std::string(length - 3, 'a'));
        } else {
            EXPECT_EQ(GetLastError(), ERROR_FILENAME_EXCED_RANGE);
        }
    }
    // The limit is on the full path, not on what was written.
    std::string posix;
    // cwd_, a separator and this name make exactly 260 units: with a cwd_ of 40 units the name has
    // 219. Dropping one letter brings the full path to 259, which is accepted.
    std::u16string relative(260 - cwd_.size() - 1, u'b');
    EXPECT_FALSE(PlatformPathToPosix(relative.c_str(), &posix));
    relative.pop_back();
    EXPECT_TRUE(PlatformPathToPosix(relative.c_str(), &posix));
    // Components that fold away do not count.
    std::u16string folded = u"C:\\" + std::u16string(300, u'c') + u"\\..\\d";
    EXPECT_TRUE(PlatformPathToPosix(folded.c_str(), &posix));
    EXPECT_EQ(posix, "/d");
}

TEST(PlatformPathFromPosixTest, Cases) {
    // Reused without clearing, so each success must replace the old text, not append to it.
    std::u16string out;
    ASSERT_TRUE(PlatformPathFromPosix("/", &out));
    EXPECT_EQ(out, u"C:\\");
    ASSERT_TRUE(PlatformPathFromPosix("/usr/lib/x.dll", &out));
    EXPECT_EQ(out, u"C:\\usr\\lib\\x.dll");
    ASSERT_TRUE(PlatformPathFromPosix("/caf\xc3\xa9", &out));
    EXPECT_EQ(out, u"C:\\caf\u00e9");
    for (const char *bad : {"/a\\b", "/\xff", "relative", ""}) {
        SetLastError(ERROR_SUCCESS);
        EXPECT_FALSE(PlatformPathFromPosix(bad, &out)) << bad;
        EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
    }
}

}  // namespace
