/*
 * Runs the file calls against real entries in a temporary tree and compares results, last errors
 * and what is left on disk. The fixture builds the same tree for each test, so a test may delete
 * or rename entries without disturbing the next. Many tests walk a table of cases and set the last
 * error to a known value before the call, so that a code left by an earlier one cannot pass for
 * the expected one. Contents are checked through the tree's own helpers, apart from the calls
 * under test.
 */
#include "platform/win_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "platform/testdata/temp_tree.h"
#include "platform/win_error.h"
#include "platform/win_handle.h"

namespace {

// GoogleTest creates a new fixture object, and with it a new tree_, for every test.
class PlatformFileTest : public ::testing::Test {
protected:
    // Tests rely on these names and contents: "file" has five bytes, "dir" is not empty, "empty"
    // is, and "missing" must not be created, since the dangling link points to it.
    void SetUp() override {
        tree_.File("file", "hello");
        tree_.Dir("dir");
        tree_.Dir("dir/nested");
        tree_.Dir("empty");
        tree_.File("dir/inner", "x");
        tree_.File("readonly", "ro");
        ::chmod(tree_.Posix("readonly").c_str(), 0444);
        tree_.Link(tree_.Posix("file"), "link-file");
        tree_.Link(tree_.Posix("dir"), "link-dir");
        tree_.Link(tree_.Posix("missing"), "dangling");
        tree_.Fifo("fifo");
    }

    // The returned string lives until the end of the full expression, so W(...).c_str() may be
    // passed straight to a call but must not be kept.
    std::u16string W(const std::string &relative) const { return tree_.Win(relative); }

    // Fixes the arguments that the tests do not vary. The caller has to close the handle it gets.
    HANDLE Open(const std::string &relative, DWORD access, DWORD disposition) {
        return CreateFileW(W(relative).c_str(), access, FILE_SHARE_READ, nullptr, disposition,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    }

    TempTree tree_;
};

TEST_F(PlatformFileTest, Attributes) {
    struct Case {
        std::string name;
        DWORD attributes;
    };
    // The empty name stands for the root of the tree. The two links get the attributes of what
    // they point to, and "readonly" has mode 0444, so no write bit is set.
    const Case cases[] = {
        {"", FILE_ATTRIBUTE_DIRECTORY},
        {"dir", FILE_ATTRIBUTE_DIRECTORY},
        {"dir/nested", FILE_ATTRIBUTE_DIRECTORY},
        {"file", FILE_ATTRIBUTE_ARCHIVE},
        {"readonly", FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY},
        {"link-file", FILE_ATTRIBUTE_ARCHIVE},
        {"link-dir", FILE_ATTRIBUTE_DIRECTORY},
        {"fifo", FILE_ATTRIBUTE_DEVICE},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(GetFileAttributesW(W(c.name).c_str()), c.attributes) << c.name;
    }
    // The C: drive leads to the POSIX root, so this is the null device, and the next line the root
    // directory.
    EXPECT_EQ(GetFileAttributesW(u"C:\\dev\\null"), FILE_ATTRIBUTE_DEVICE);
    EXPECT_EQ(GetFileAttributesW(u"C:\\"), FILE_ATTRIBUTE_DIRECTORY);
}

TEST_F(PlatformFileTest, AttributeDataHasSizesAndTimes) {
    // utimensat takes the access time first and the modification time second. The 500 ns become 5
    // ticks of 100 ns.
    struct timespec times[2] = {{1000000000, 0}, {1234567890, 500}};
    ASSERT_EQ(::utimensat(AT_FDCWD, tree_.Posix("file").c_str(), times, 0), 0);
    WIN32_FILE_ATTRIBUTE_DATA data;
    // Asks through the link, so size and times have to be those of "file", whose times were set
    // above.
    ASSERT_TRUE(GetFileAttributesExW(W("link-file").c_str(), GetFileExInfoStandard, &data));
    EXPECT_EQ(data.dwFileAttributes, FILE_ATTRIBUTE_ARCHIVE);
    EXPECT_EQ(data.nFileSizeHigh, 0u);
    EXPECT_EQ(data.nFileSizeLow, 5u);
    auto ticks = [](const FILETIME &t) {
        return (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
    };
    // Comes to 128790414900000005: the seconds in ticks, 5 for the nanoseconds, and the distance
    // from 1601 to 1970.
    EXPECT_EQ(ticks(data.ftLastWriteTime), 1234567890ull * 10000000ull + 5 + 116444736000000000ull);
    EXPECT_EQ(ticks(data.ftLastAccessTime), 1000000000ull * 10000000ull + 116444736000000000ull);
    ASSERT_TRUE(GetFileAttributesExW(W("dir").c_str(), GetFileExInfoStandard, &data));
    // A directory reports 0 even where the file system gives it a size of its own.
    EXPECT_EQ(data.nFileSizeLow, 0u);
    SetLastError(ERROR_SUCCESS);
    EXPECT_FALSE(GetFileAttributesExW(W("nothing").c_str(), GetFileExInfoStandard, &data));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(PlatformFileTest, MissingPathsTellTheLastComponentFromTheWay) {
    struct Case {
        std::u16string name;
        DWORD error;
    };
    // A missing last component gives ERROR_FILE_NOT_FOUND, and so does a link whose target is
    // missing. If something before the last component is missing or is a file, it is
    // ERROR_PATH_NOT_FOUND. A drive other than C: counts as a missing path here, and a server name
    // has its own code.
    const Case cases[] = {
        {W("nothing"), ERROR_FILE_NOT_FOUND},          {W("dir/nothing"), ERROR_FILE_NOT_FOUND},
        {W("dangling"), ERROR_FILE_NOT_FOUND},         {W("nothing/x"), ERROR_PATH_NOT_FOUND},
        {W("nothing/deeper/x"), ERROR_PATH_NOT_FOUND}, {W("dangling/x"), ERROR_PATH_NOT_FOUND},
        {W("file/x"), ERROR_PATH_NOT_FOUND},           {u"D:\\tmp", ERROR_PATH_NOT_FOUND},
        {u"\\\\server\\share\\x", ERROR_BAD_NETPATH},
    };
    for (const Case &c : cases) {
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(GetFileAttributesW(c.name.c_str()), INVALID_FILE_ATTRIBUTES);
        EXPECT_EQ(GetLastError(), c.error);
        SetLastError(ERROR_SUCCESS);
        // Opening has to report the same code as asking for attributes, so both calls share one
        // table.
        EXPECT_EQ(CreateFileW(c.name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              0, nullptr),
                  INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), c.error);
    }
}

TEST_F(PlatformFileTest, Dispositions) {
    struct Case {
        // Serves both as the name of the file in the tree and as the label of a failed check.
        const char *name;
        bool exists;
        DWORD disposition;
        DWORD access;
        DWORD error;  // of a failure, or the last error of a success
        bool opened;
        const char *after;  // the file's contents after the call, NULL: no file
    };
    const DWORD rw = GENERIC_READ | GENERIC_WRITE;
    // Rows that fail on an existing file expect "old" afterwards, which shows that a refused call
    // did not truncate it. CREATE_ALWAYS and OPEN_ALWAYS report the same error on an existing file
    // but differ in what they leave: nothing against "old".
    const Case cases[] = {
        {"create-new existing", true, CREATE_NEW, rw, ERROR_FILE_EXISTS, false, "old"},
        {"create-new missing", false, CREATE_NEW, rw, 0, true, ""},
        {"create-always existing", true, CREATE_ALWAYS, GENERIC_WRITE, ERROR_ALREADY_EXISTS, true,
         ""},
        {"create-always missing", false, CREATE_ALWAYS, GENERIC_WRITE, ERROR_SUCCESS, true, ""},
        {"open-existing existing", true, OPEN_EXISTING, GENERIC_READ, 0, true, "old"},
        {"open-existing missing", false, OPEN_EXISTING, GENERIC_READ, ERROR_FILE_NOT_FOUND, false,
         nullptr},
        {"open-always existing", true, OPEN_ALWAYS, rw, ERROR_ALREADY_EXISTS, true, "old"},
        {"open-always missing", false, OPEN_ALWAYS, rw, ERROR_SUCCESS, true, ""},
        {"truncate existing", true, TRUNCATE_EXISTING, GENERIC_WRITE, 0, true, ""},
        {"truncate missing", false, TRUNCATE_EXISTING, GENERIC_WRITE, ERROR_FILE_NOT_FOUND, false,
         nullptr},
        {"truncate read-only access", true, TRUNCATE_EXISTING, GENERIC_READ,
         ERROR_INVALID_PARAMETER, false, "old"},
        {"bad disposition", true, 9, GENERIC_READ, ERROR_INVALID_PARAMETER, false, "old"},
    };
    for (const Case &c : cases) {
        if (c.exists) tree_.File(c.name, "old");
        // A value that no row expects, so an expected error must have been set by this call.
        SetLastError(0x1234);
        HANDLE h = Open(c.name, c.access, c.disposition);
        EXPECT_EQ(h != INVALID_HANDLE_VALUE, c.opened) << c.name;
        if (c.error != 0) {
            EXPECT_EQ(GetLastError(), c.error) << c.name;
        }
        if (h != INVALID_HANDLE_VALUE) {
            EXPECT_TRUE(CloseHandle(h));
        }
        // A null after means that the call must not have left a file behind.
        EXPECT_EQ(tree_.Exists(c.name), c.after != nullptr) << c.name;
        if (c.after != nullptr) {
            EXPECT_EQ(tree_.Read(c.name), c.after) << c.name;
        }
    }
}

TEST_F(PlatformFileTest, DirectoriesAreNotFiles) {
    // Reading and writing fail at different points: the system refuses to open a directory for
    // writing, while for reading the open succeeds and CreateFileW turns it down after fstat.
    // Callers must see one code for both.
    for (DWORD access : {GENERIC_READ, GENERIC_WRITE, GENERIC_READ | GENERIC_WRITE}) {
        for (DWORD disposition : {OPEN_EXISTING, OPEN_ALWAYS}) {
            SetLastError(ERROR_SUCCESS);
            EXPECT_EQ(Open("dir", access, disposition), INVALID_HANDLE_VALUE);
            EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED) << access << ' ' << disposition;
        }
    }
}

TEST_F(PlatformFileTest, PermissionsRefuseWriting) {
    // Root passes over permission bits, so the opening would succeed and the test would fail.
    if (::geteuid() == 0) GTEST_SKIP() << "root may write anything";
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(Open("readonly", GENERIC_WRITE, OPEN_EXISTING), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

TEST_F(PlatformFileTest, FifoOpensWithoutBlockingAndIsAPipe) {
    auto start = std::chrono::steady_clock::now();
    // A plain blocking open for reading would wait here until some process opened the FIFO for
    // writing.
    HANDLE h = Open("fifo", GENERIC_READ, OPEN_EXISTING);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetFileType(h), FILE_TYPE_PIPE);
    char buffer[4];
    // Starts at 7 so that the zero below has to come from ReadFile.
    DWORD n = 7;
    // No writer: the end at once, not a wait.
    EXPECT_TRUE(ReadFile(h, buffer, sizeof buffer, &n, nullptr));
    EXPECT_EQ(n, 0u);
    EXPECT_TRUE(CloseHandle(h));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST_F(PlatformFileTest, FileTypes) {
    HANDLE file = Open("file", GENERIC_READ, OPEN_EXISTING);
    // Opened for writing and with no share mode, neither of which changes the type.
    HANDLE null =
        CreateFileW(u"C:\\dev\\null", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    ASSERT_NE(null, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetFileType(file), FILE_TYPE_DISK);
    EXPECT_EQ(GetFileType(null), FILE_TYPE_CHAR);
    CloseHandle(file);
    CloseHandle(null);
    SetLastError(ERROR_SUCCESS);
    // FILE_TYPE_UNKNOWN alone may be a valid answer, so the last error is what marks the failure.
    EXPECT_EQ(GetFileType(INVALID_HANDLE_VALUE), FILE_TYPE_UNKNOWN);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

// One handle goes through the whole sequence, so each step depends on the pointer and size left by
// those before it.
TEST_F(PlatformFileTest, ReadWriteSeekSizeTruncate) {
    HANDLE h = Open("data", GENERIC_READ | GENERIC_WRITE, CREATE_NEW);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD n = 0;
    ASSERT_TRUE(WriteFile(h, "hello world", 11, &n, nullptr));
    EXPECT_EQ(n, 11u);
    LARGE_INTEGER size{};
    ASSERT_TRUE(GetFileSizeEx(h, &size));
    EXPECT_EQ(size.QuadPart, 11);

    LARGE_INTEGER to{};
    LARGE_INTEGER at{};
    to.QuadPart = 6;
    ASSERT_TRUE(SetFilePointerEx(h, to, &at, FILE_BEGIN));
    EXPECT_EQ(at.QuadPart, 6);
    char buffer[16] = {};
    // Three bytes from offset 6 of "hello world", which leaves the pointer at 9.
    ASSERT_TRUE(ReadFile(h, buffer, 3, &n, nullptr));
    EXPECT_EQ(std::string(buffer, n), "wor");
    // Reads go on where the last one ended.
    ASSERT_TRUE(ReadFile(h, buffer, sizeof buffer, &n, nullptr));
    EXPECT_EQ(std::string(buffer, n), "ld");
    // At the end of the file a read succeeds with zero bytes.
    ASSERT_TRUE(ReadFile(h, buffer, sizeof buffer, &n, nullptr));
    EXPECT_EQ(n, 0u);

    // Size 11 less 5 is 6, and two further is 8.
    EXPECT_EQ(SetFilePointer(h, -5, nullptr, FILE_END), 6u);
    EXPECT_EQ(SetFilePointer(h, 2, nullptr, FILE_CURRENT), 8u);
    to.QuadPart = -9;
    SetLastError(ERROR_SUCCESS);
    // 8 - 9 would be -1, before the start.
    EXPECT_FALSE(SetFilePointerEx(h, to, &at, FILE_CURRENT));
    EXPECT_EQ(GetLastError(), ERROR_NEGATIVE_SEEK);
    // Moving by 0 from the current position just reports the pointer, which proves that the failed
    // seek left it at 8.
    EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_CURRENT), 8u);
    EXPECT_FALSE(SetFilePointerEx(h, to, &at, 3));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

    // Beyond the end: reads find nothing, a write fills the gap with zeroes.
    EXPECT_EQ(SetFilePointer(h, 13, nullptr, FILE_BEGIN), 13u);
    ASSERT_TRUE(ReadFile(h, buffer, sizeof buffer, &n, nullptr));
    EXPECT_EQ(n, 0u);
    ASSERT_TRUE(WriteFile(h, "!", 1, &n, nullptr));
    // The length is given because the literal contains zero bytes: 11 of text, 2 of gap and the
    // one written at offset 13 make 14.
    EXPECT_EQ(tree_.Read("data"), std::string("hello world\0\0!", 14));

    EXPECT_EQ(SetFilePointer(h, 5, nullptr, FILE_BEGIN), 5u);
    // Cuts at the pointer, so the 14 bytes become the first 5.
    ASSERT_TRUE(SetEndOfFile(h));
    ASSERT_TRUE(GetFileSizeEx(h, &size));
    EXPECT_EQ(size.QuadPart, 5);
    EXPECT_EQ(tree_.Read("data"), "hello");

    // The 32-bit form: a distance with its upper half, and without it no
    // result of 4 GiB or more.
    LONG high = 1;
    // The distance is 1 * 4 GiB + 16. The low half is returned and the upper one comes back in
    // high.
    EXPECT_EQ(SetFilePointer(h, 16, &high, FILE_BEGIN), 16u);
    EXPECT_EQ(high, 1);
    ASSERT_TRUE(SetFilePointerEx(h, LARGE_INTEGER{}, &at, FILE_CURRENT));
    EXPECT_EQ(at.QuadPart, (1ll << 32) + 16);
    // Extends the file from 5 bytes to 4 GiB + 16. The new part is a hole where the file system
    // supports them, so it takes up little space.
    ASSERT_TRUE(SetEndOfFile(h));
    ASSERT_TRUE(GetFileSizeEx(h, &size));
    EXPECT_EQ(size.QuadPart, (1ll << 32) + 16);
    // The end is now at 4294967312, which does not fit the 32-bit form without high.
    EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_END), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // A success has to clear the error left by the refused seek above.
    EXPECT_EQ(SetFilePointer(h, 3, nullptr, FILE_BEGIN), 3u);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);

    // Reading at an offset moves the pointer past what it read.
    ASSERT_TRUE(PlatformReadAt(h, 1, buffer, 3, &n));
    EXPECT_EQ(std::string(buffer, n), "ell");
    ASSERT_TRUE(ReadFile(h, buffer, 1, &n, nullptr));
    EXPECT_EQ(std::string(buffer, n), "o");
    EXPECT_TRUE(CloseHandle(h));
}

TEST_F(PlatformFileTest, WritingNeedsWriteAccess) {
    HANDLE h = Open("file", GENERIC_READ, OPEN_EXISTING);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // Starts at 9, so the zero shows that a failed write still sets the count.
    DWORD n = 9;
    EXPECT_FALSE(WriteFile(h, "x", 1, &n, nullptr));
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    // Truncating needs write access too, and its error has to match that of the write.
    EXPECT_FALSE(SetEndOfFile(h));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    CloseHandle(h);
    EXPECT_EQ(tree_.Read("file"), "hello");
}

TEST_F(PlatformFileTest, InvalidHandles) {
    // A zeroed structure that PlatformHandleNew did not make: a valid address, yet not an open
    // handle.
    PlatformHandle foreign{};
    char buffer[1];
    DWORD n;
    // The three stand for no handle, the value of a failed opening, and a pointer to something
    // that was not opened.
    for (HANDLE h :
         {static_cast<HANDLE>(nullptr), INVALID_HANDLE_VALUE, static_cast<HANDLE>(&foreign)}) {
        SetLastError(ERROR_SUCCESS);
        EXPECT_FALSE(ReadFile(h, buffer, 1, &n, nullptr));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
        SetLastError(ERROR_SUCCESS);
        EXPECT_FALSE(CloseHandle(h));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    }
}

TEST_F(PlatformFileTest, CreateAndRemoveDirectories) {
    EXPECT_TRUE(CreateDirectoryW(W("new").c_str(), nullptr));
    EXPECT_EQ(GetFileAttributesW(W("new").c_str()), FILE_ATTRIBUTE_DIRECTORY);
    struct Case {
        std::string name;
        DWORD error;
    };
    // Anything that has the name blocks creation, even a file or a dangling link, because mkdir
    // does not follow a link in the last component.
    const Case create[] = {
        {"new", ERROR_ALREADY_EXISTS},      {"file", ERROR_ALREADY_EXISTS},
        {"dangling", ERROR_ALREADY_EXISTS}, {"missing/new", ERROR_PATH_NOT_FOUND},
        {"file/new", ERROR_PATH_NOT_FOUND},
    };
    for (const Case &c : create) {
        SetLastError(ERROR_SUCCESS);
        EXPECT_FALSE(CreateDirectoryW(W(c.name).c_str(), nullptr)) << c.name;
        EXPECT_EQ(GetLastError(), c.error) << c.name;
    }
    // "file" exists but is no directory, which must be told apart from "missing", where there is
    // no entry, and "missing/x", where the way there fails.
    const Case remove[] = {
        {"dir", ERROR_DIR_NOT_EMPTY},
        {"file", ERROR_DIRECTORY},
        {"missing", ERROR_FILE_NOT_FOUND},
        {"missing/x", ERROR_PATH_NOT_FOUND},
    };
    for (const Case &c : remove) {
        SetLastError(ERROR_SUCCESS);
        EXPECT_FALSE(RemoveDirectoryW(W(c.name).c_str())) << c.name;
        EXPECT_EQ(GetLastError(), c.error) << c.name;
    }
    // Both are empty, "new" from the start of this test and "empty" from SetUp.
    EXPECT_TRUE(RemoveDirectoryW(W("new").c_str()));
    EXPECT_TRUE(RemoveDirectoryW(W("empty").c_str()));
    EXPECT_FALSE(tree_.Exists("empty"));
}

TEST_F(PlatformFileTest, DeleteFiles) {
    struct Case {
        std::string name;
        DWORD error;
    };
    // A directory is refused whether it has entries or not, so DeleteFileW cannot stand in for
    // RemoveDirectoryW.
    const Case cases[] = {
        {"dir", ERROR_ACCESS_DENIED},
        {"empty", ERROR_ACCESS_DENIED},
        {"missing", ERROR_FILE_NOT_FOUND},
        {"missing/x", ERROR_PATH_NOT_FOUND},
    };
    for (const Case &c : cases) {
        SetLastError(ERROR_SUCCESS);
        EXPECT_FALSE(DeleteFileW(W(c.name).c_str())) << c.name;
        EXPECT_EQ(GetLastError(), c.error) << c.name;
    }
    // A link goes, not what it names.
    EXPECT_TRUE(DeleteFileW(W("link-dir").c_str()));
    EXPECT_FALSE(tree_.Exists("link-dir"));
    // The file inside the linked directory shows that the target survived.
    EXPECT_TRUE(tree_.Exists("dir/inner"));
    // The link can be deleted although asking for its attributes fails, because unlink works on
    // the link itself.
    EXPECT_TRUE(DeleteFileW(W("dangling").c_str()));
    EXPECT_TRUE(DeleteFileW(W("file").c_str()));
    EXPECT_FALSE(tree_.Exists("file"));
}

TEST_F(PlatformFileTest, MoveNeverReplaces) {
    struct Case {
        std::string from;
        std::string to;
        DWORD error;
    };
    // In the first four rows the target exists, among them an empty directory and a dangling link,
    // which rename alone would replace. In the rest a path is missing, and the code depends on
    // whether source or target is to blame.
    const Case cases[] = {
        {"file", "readonly", ERROR_ALREADY_EXISTS},    {"file", "dir", ERROR_ALREADY_EXISTS},
        {"dir", "empty", ERROR_ALREADY_EXISTS},        {"file", "dangling", ERROR_ALREADY_EXISTS},
        {"missing", "new", ERROR_FILE_NOT_FOUND},      {"missing/x", "new", ERROR_PATH_NOT_FOUND},
        {"file", "missing/new", ERROR_PATH_NOT_FOUND},
    };
    for (const Case &c : cases) {
        SetLastError(ERROR_SUCCESS);
        EXPECT_FALSE(MoveFileW(W(c.from).c_str(), W(c.to).c_str())) << c.from << " -> " << c.to;
        EXPECT_EQ(GetLastError(), c.error) << c.from << " -> " << c.to;
    }
    // After all the refused moves, source and target still have their contents.
    EXPECT_EQ(tree_.Read("file"), "hello");
    EXPECT_EQ(tree_.Read("readonly"), "ro");
    EXPECT_TRUE(MoveFileW(W("file").c_str(), W("dir/moved").c_str()));
    EXPECT_EQ(tree_.Read("dir/moved"), "hello");
    // Moving a directory takes its entries along, so "inner" is found under the new name.
    EXPECT_TRUE(MoveFileW(W("dir").c_str(), W("dir2").c_str()));
    EXPECT_EQ(tree_.Read("dir2/inner"), "x");
}

}  // namespace
