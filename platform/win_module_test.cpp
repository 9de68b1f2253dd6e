/*
 * Tests loading, symbol lookup, file names and reference counts on real shared objects in the test
 * module directory and on the test program itself. The program and the test modules export one
 * function under the same name, each returning its own text, so calling it through a handle shows
 * which module the handle stands for. Each successful load is paired with a FreeLibrary. The
 * modules must be built in advance: in that directory, and beside.dll next to the program.
 */
#include "platform/win_module.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <climits>
#include <cstdlib>
#include <string>

#include "platform/export.h"
#include "platform/testdata/temp_tree.h"
#include "platform/win_error.h"
#include "platform/win_path.h"

// Found by name through the executable's own handle.
ZAV_EXPORT int zav_platform_test_export() {
    return 42;
}

// The name the test modules export too: each handle finds its own.
ZAV_EXPORT const char *zav_test_module_name() {
    return "executable";
}

namespace {

typedef const char *(*NameFunction)();

const std::string kModuleDir = ZAV_TEST_MODULE_DIR;

std::u16string WinPath(const std::string &posix) {
    std::u16string out;
    EXPECT_TRUE(PlatformPathFromPosix(posix.c_str(), &out)) << posix;
    return out;
}

// A failed lookup gives "(none)", so a comparison fails with a readable text instead of calling
// through null.
std::string ModuleName(HMODULE module) {
    auto name = reinterpret_cast<NameFunction>(GetProcAddress(module, "zav_test_module_name"));
    return name == nullptr ? std::string("(none)") : std::string(name());
}

std::u16string FileName(HMODULE module) {
    WCHAR buffer[1024];
    DWORD n = GetModuleFileNameW(module, buffer, 1024);
    return std::u16string(buffer, n);
}

std::string RealPath(const std::string &path) {
    char *real = ::realpath(path.c_str(), nullptr);
    std::string out = real == nullptr ? std::string() : std::string(real);
    std::free(real);
    return out;
}

TEST(PlatformModuleTest, LoadsModulesBySameNamedExports) {
    HMODULE x = LoadLibraryW(WinPath(kModuleDir + "/x.dll").c_str());
    HMODULE y = LoadLibraryW(WinPath(kModuleDir + "/y.dll").c_str());
    ASSERT_NE(x, nullptr);
    ASSERT_NE(y, nullptr);
    EXPECT_NE(x, y);
    EXPECT_EQ(ModuleName(x), "x.dll");
    EXPECT_EQ(ModuleName(y), "y.dll");
    // The other spellings are separate files.
    HMODULE upper = LoadLibraryW(WinPath(kModuleDir + "/x.DLL").c_str());
    ASSERT_NE(upper, nullptr);
    EXPECT_EQ(ModuleName(upper), "x.DLL");
    EXPECT_TRUE(FreeLibrary(upper));

    EXPECT_EQ(FileName(x), WinPath(RealPath(kModuleDir + "/x.dll")));
    // The module that holds an address, and the same handle again.
    FARPROC function = GetProcAddress(y, "zav_test_module_name");
    HMODULE holder = nullptr;
    // With the reference count unchanged, holder needs no FreeLibrary, and the single one for y at
    // the end stays right.
    ASSERT_TRUE(GetModuleHandleExA(
        GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
        reinterpret_cast<LPCSTR>(function), &holder));
    EXPECT_EQ(holder, y);
    // Loading again gives the same module; each load needs its FreeLibrary.
    HMODULE again = LoadLibraryW(WinPath(kModuleDir + "/x.dll").c_str());
    // Two loads of x.dll give one module with two references: freeing again leaves one, so the
    // export of x can still be called afterwards.
    EXPECT_EQ(again, x);
    EXPECT_TRUE(FreeLibrary(again));
    EXPECT_EQ(ModuleName(x), "x.dll");
    EXPECT_TRUE(FreeLibrary(x));
    EXPECT_TRUE(FreeLibrary(y));
}

TEST(PlatformModuleTest, OnlyTheModulesOwnSymbols) {
    HMODULE x = LoadLibraryW(WinPath(kModuleDir + "/x.dll").c_str());
    ASSERT_NE(x, nullptr);
    EXPECT_NE(GetProcAddress(x, "zav_test_module_length"), nullptr);
    // The first three are in the C library, which a lookup through x.dll also reaches; the last is
    // meant to be nowhere.
    for (const char *name : {"strlen", "printf", "abort", "nothing_like_this"}) {
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(GetProcAddress(x, name), nullptr) << name;
        EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND) << name;
    }
    EXPECT_EQ(GetProcAddress(x, nullptr), nullptr);
    // 7 is below 0x10000, so it is taken as an ordinal and never read as a string.
    EXPECT_EQ(GetProcAddress(x, reinterpret_cast<LPCSTR>(7)), nullptr);
    EXPECT_TRUE(FreeLibrary(x));
}

TEST(PlatformModuleTest, TheExecutable) {
    // zlib is a library of this program, so the system's lookup would find it.
    ASSERT_NE(crc32(0, nullptr, 0), 1u);
    HMODULE self = nullptr;
    ASSERT_TRUE(GetModuleHandleExW(0, nullptr, &self));
    ASSERT_NE(self, nullptr);
    auto exported = reinterpret_cast<int (*)()>(GetProcAddress(self, "zav_platform_test_export"));
    ASSERT_NE(exported, nullptr);
    EXPECT_EQ(exported(), 42);
    EXPECT_EQ(ModuleName(self), "executable");
    // Loading a module with the same export must not change what the executable's handle finds.
    HMODULE x = LoadLibraryW(WinPath(kModuleDir + "/x.dll").c_str());
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(ModuleName(self), "executable");
    EXPECT_EQ(ModuleName(x), "x.dll");
    EXPECT_TRUE(FreeLibrary(x));
    // stderr and environ are data, which a linker may copy into the executable; such a copy must
    // not count as the program's own symbol.
    for (const char *name : {"abort", "crc32", "printf", "malloc", "stderr", "environ"}) {
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(GetProcAddress(self, name), nullptr) << name;
        EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND) << name;
    }
    HMODULE holder = nullptr;
    ASSERT_TRUE(GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                                   reinterpret_cast<LPCSTR>(&zav_platform_test_export), &holder));
    EXPECT_EQ(holder, self);
    EXPECT_TRUE(FreeLibrary(holder));

    char exe[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    ASSERT_GT(n, 0);
    const std::u16string expected = WinPath(std::string(exe, static_cast<size_t>(n)));
    EXPECT_EQ(FileName(nullptr), expected);
    EXPECT_EQ(FileName(self), expected);
    EXPECT_EQ(expected.substr(0, 3), u"C:\\");
    EXPECT_TRUE(FreeLibrary(self));

    // A buffer too small: what fits, terminated, and its size.
    WCHAR small[4];
    SetLastError(ERROR_SUCCESS);
    // Three units and the terminator fit in 4, which leaves "C:\"; the result is the buffer's
    // size, not the path's length.
    EXPECT_EQ(GetModuleFileNameW(nullptr, small, 4), 4u);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(std::u16string(small), expected.substr(0, 3));
}

TEST(PlatformModuleTest, BareNamesBesideTheExecutableOrBySystemSearch) {
    CurrentDirectoryGuard guard;
    // Never from the working directory, even when the file is there.
    ASSERT_EQ(::chdir(kModuleDir.c_str()), 0);
    SetLastError(ERROR_SUCCESS);
    // The working directory now holds y.dll, so only the search rule can make this fail.
    EXPECT_EQ(LoadLibraryW(u"y.dll"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
    HMODULE beside = LoadLibraryW(u"beside.dll");
    ASSERT_NE(beside, nullptr);
    EXPECT_EQ(ModuleName(beside), "beside.dll");
    EXPECT_TRUE(FreeLibrary(beside));
    HMODULE zlib = LoadLibraryW(u"libz.so.1");
    ASSERT_NE(zlib, nullptr);
    EXPECT_NE(GetProcAddress(zlib, "crc32"), nullptr);
    EXPECT_TRUE(FreeLibrary(zlib));
    // A path relative to the working directory is a path.
    HMODULE relative = LoadLibraryW(u".\\y.dll");
    // The separator sends the name through LoadPath, which completes it from the working
    // directory.
    ASSERT_NE(relative, nullptr);
    EXPECT_EQ(ModuleName(relative), "y.dll");
    EXPECT_TRUE(FreeLibrary(relative));
}

TEST(PlatformModuleTest, Failures) {
    TempTree tree;
    tree.File("not-a-module.dll", "plain text");
    struct Case {
        std::u16string name;
        DWORD error;
    };
    // A missing file and a missing directory both end as ERROR_MOD_NOT_FOUND, and so does the
    // drive D:. The network name keeps ERROR_BAD_NETPATH, since LoadPath translates only the
    // not-found codes.
    const Case cases[] = {
        {tree.Win("missing.dll"), ERROR_MOD_NOT_FOUND},
        {tree.Win("missing/x.dll"), ERROR_MOD_NOT_FOUND},
        {tree.Win("not-a-module.dll"), ERROR_BAD_EXE_FORMAT},
        {u"no-such-module.dll", ERROR_MOD_NOT_FOUND},
        {u"D:\\x.dll", ERROR_MOD_NOT_FOUND},
        {u"\\\\host\\share\\x.dll", ERROR_BAD_NETPATH},
        {u"", ERROR_INVALID_PARAMETER},
    };
    for (const Case &c : cases) {
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(LoadLibraryW(c.name.c_str()), nullptr);
        EXPECT_EQ(GetLastError(), c.error);
    }
    int local = 0;
    // A value other than null shows that the failing call clears its output.
    HMODULE module = reinterpret_cast<HMODULE>(1);
    SetLastError(ERROR_SUCCESS);
    EXPECT_FALSE(GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                                    reinterpret_cast<LPCSTR>(&local), &module));
    EXPECT_EQ(module, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
    // Not the start of a module.
    HMODULE inside =
        reinterpret_cast<HMODULE>(reinterpret_cast<uintptr_t>(&zav_platform_test_export));
    // The function lies inside the executable but not at its image start, so the three calls must
    // refuse the address.
    EXPECT_EQ(GetProcAddress(inside, "zav_platform_test_export"), nullptr);
    EXPECT_FALSE(FreeLibrary(inside));
    EXPECT_EQ(GetModuleFileNameW(inside, nullptr, 0), 0u);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
}

}  // namespace
