// Tests of the frame's argument conversion: drive paths, "/cygdrive/",
// root- and drive-relative paths made absolute against a fixed current
// directory, network paths, texts that are no paths, and the 260-unit limit.
#include "tool/app_main.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "runtime/memory.h"
#include "testsupport/temp_dir.h"

namespace {

class WideArgToPathTest : public testing::Test {
protected:
    void SetUp() override {
        saved_ = std::filesystem::current_path();
        std::filesystem::current_path(dir_);
        cwd_ = std::filesystem::current_path().string();
    }
    void TearDown() override { std::filesystem::current_path(saved_); }

    static std::string Convert(const std::u16string &arg) {
        char *path = WideArgToPath(arg.c_str());
        if (path == nullptr) {
            return "(NULL)";
        }
        std::string text(path);
        MemFree(path);
        return text;
    }

    std::filesystem::path saved_;
    TestTempDir tmp_;
    const std::filesystem::path dir_ = tmp_.path();
    std::string cwd_;  // POSIX form, "/tmp/..."
};

TEST_F(WideArgToPathTest, Cases) {
    struct Case {
        std::u16string arg;
        std::string path;
    };
    const Case cases[] = {
        // drive paths
        {u"C:\\data\\run1", "/C/data/run1"},
        {u"c:/x", "/c/x"},
        {u"C:\\", "/C/"},
        // "/cygdrive/" only with forward slashes
        {u"/cygdrive/d/runs/x", "/d/runs/x"},
        {u"\\cygdrive\\d\\runs\\x", "C:/cygdrive/d/runs/x"},
        {u"/cygdrivex/d", "C:/cygdrivex/d"},
        // root-relative paths take the current drive
        {u"\\runs\\x", "C:/runs/x"},
        {u"/runs/x", "C:/runs/x"},
        {u"/", "C:/"},
        // network paths
        {u"\\\\host\\share\\file", "//host/share/file"},
        {u"//host/share", "//host/share"},
        // drive-relative paths take the drive's current directory
        {u"C:rel", "/C" + cwd_ + "/rel"},
        {u"C:", "/C" + cwd_},
        // texts that are no paths: only backslashes change
        {u"--start", "--start"},
        {u"(U8)READ:R", "(U8)READ:R"},
        {u"a\\b", "a/b"},
        {u"", ""},
        // a first unit at or above 0x80 disables every other rewriting
        {u"\u00e9\\x", "\xc3\xa9/x"},
        {u"\u20ac:\\x", "\xe2\x82\xac:/x"},
        {u"x\u00e9", "x\xc3\xa9"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.arg.begin(), c.arg.end()));
        EXPECT_EQ(Convert(c.arg), c.path);
    }
}

TEST_F(WideArgToPathTest, AColumnSpecWithOneLetterIsADriveRelativePath) {
    // The full-path lookup names the drive in upper case.
    EXPECT_EQ(Convert(u"c:READ"), "/C" + cwd_ + "/READ");
    // No drive but C exists, so no full path can be made.
    EXPECT_EQ(Convert(u"d:READ"), "(NULL)");
}

TEST_F(WideArgToPathTest, AbsoluteFormsOf260UnitsOrMoreFail) {
    // "C:\" and the name: 259 units fit with their NUL, 260 do not.
    EXPECT_EQ(Convert(u"\\" + std::u16string(256, u'a')), "C:/" + std::string(256, 'a'));
    EXPECT_EQ(Convert(u"\\" + std::u16string(257, u'a')), "(NULL)");
    // "C:" + the current directory + "\" + the name.
    const size_t room = 259 - (2 + cwd_.size() + 1);
    EXPECT_EQ(Convert(u"C:" + std::u16string(room, u'b')),
              "/C" + cwd_ + "/" + std::string(room, 'b'));
    EXPECT_EQ(Convert(u"C:" + std::u16string(room + 1, u'b')), "(NULL)");
    // Paths that are not made absolute have no limit.
    EXPECT_EQ(Convert(u"C:\\" + std::u16string(400, u'c')), "/C/" + std::string(400, 'c'));
}

}  // namespace
