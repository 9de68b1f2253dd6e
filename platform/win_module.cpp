/*
 * Implements the Windows module calls on the ELF loader. A module handle here is only an address,
 * while dlopen, dlsym and dlclose need the loader's own handle, so the calls translate: BaseOf
 * turns a loader handle into an image start, and OpenModule turns an image start back into a
 * handle with a reference of its own, which its caller must close. The executable is a special
 * case throughout, since its link map carries no usable name. Failures are reported through
 * SetLastError, and allocation failures are caught in the exported calls that build paths.
 */
#include "platform/win_module.h"

#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "platform/win_error.h"
#include "platform/win_path.h"
#include "platform/win_text.h"

namespace {

// RTLD_NOW makes an unresolved function fail the load instead of a later call. RTLD_LOCAL keeps
// one module's exports from satisfying another's references, so modules may export the same names.
constexpr int kLoadFlags = RTLD_NOW | RTLD_LOCAL;

// The object that holds the address: where its image starts and its link map.
bool ObjectAt(const void *address, void **base, struct link_map **map) {
    Dl_info info;
    struct link_map *found = nullptr;
    if (::dladdr1(address, &info, reinterpret_cast<void **>(&found), RTLD_DL_LINKMAP) == 0 ||
        found == nullptr || info.dli_fbase == nullptr) {
        return false;
    }
    *base = info.dli_fbase;
    *map = found;
    return true;
}

struct link_map *MapOf(void *handle) {
    struct link_map *map = nullptr;
    if (::dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0) return nullptr;
    return map;
}

// Found once and kept. The handle can be closed at once, since the executable stays loaded, and
// its link map with it, for the life of the process.
struct link_map *ExecutableMap() {
    static struct link_map *map = [] {
        struct link_map *found = nullptr;
        if (void *self = ::dlopen(nullptr, RTLD_LAZY)) {
            found = MapOf(self);
            ::dlclose(self);
        }
        return found;
    }();
    return map;
}

// Where the image of a loaded object starts: its dynamic section lies inside it.
HMODULE BaseOf(void *handle) {
    struct link_map *map = MapOf(handle);
    void *base = nullptr;
    struct link_map *found;
    if (map == nullptr || !ObjectAt(map->l_ld, &base, &found)) return nullptr;
    return base;
}

// A new loader reference on the module whose image starts at module, or NULL
// when no loaded object starts there.
void *OpenModule(HMODULE module, struct link_map **map) {
    void *base;
    if (module == nullptr || !ObjectAt(module, &base, map) || base != module) return nullptr;
    // The executable is reopened with a null name because the name in its link map is empty.
    if (*map == ExecutableMap()) return ::dlopen(nullptr, RTLD_LAZY);
    // RTLD_NOLOAD finds only what is already loaded, so a lookup by handle cannot bring a module
    // in.
    return ::dlopen((*map)->l_name, RTLD_LAZY | RTLD_NOLOAD);
}

bool ExecutablePath(std::string *out) {
    char buffer[4096];
    ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return false;
    }
    out->assign(buffer, static_cast<size_t>(n));
    return true;
}

// "x.dll" is a bare name, while ".\x.dll" and "C:x.dll" are paths.
bool IsPathName(LPCWSTR name) {
    if (((name[0] >= u'A' && name[0] <= u'Z') || (name[0] >= u'a' && name[0] <= u'z')) &&
        name[1] == u':') {
        return true;
    }
    for (const WCHAR *p = name; *p != 0; ++p) {
        if (*p == u'\\' || *p == u'/') return true;
    }
    return false;
}

// dlopen with the error for a failure, the loader's message dropped.
void *Open(const std::string &name, DWORD failure) {
    void *handle = ::dlopen(name.c_str(), kLoadFlags);
    if (handle == nullptr) {
        ::dlerror();
        // The loader gives only text, so the caller names the error: a bad format when the file is
        // known to exist, a missing module for the system's search.
        SetLastError(failure);
    }
    return handle;
}

void *LoadPath(LPCWSTR name) {
    std::string path;
    if (!PlatformPathToPosix(name, &path)) {
        // A drive that does not exist holds no module either.
        if (GetLastError() == ERROR_PATH_NOT_FOUND) SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    struct stat st;
    // Checked before loading, because a failed dlopen gives no code that tells a missing file from
    // one that cannot be loaded. Other errors, such as denied access, keep their own code.
    if (::stat(path.c_str(), &st) != 0) {
        DWORD code = PlatformPathError(errno, path);
        SetLastError(code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND
                         ? ERROR_MOD_NOT_FOUND
                         : code);
        return nullptr;
    }
    return Open(path, ERROR_BAD_EXE_FORMAT);
}

void *LoadBareName(LPCWSTR name) {
    std::string text;
    size_t units = 0;
    while (name[units] != 0) ++units;
    if (!PlatformWideToUtf8(name, units, &text)) {
        SetLastError(ERROR_INVALID_NAME);
        return nullptr;
    }
    std::string beside;
    if (ExecutablePath(&beside)) {
        // Keeps the directory with its slash: "/opt/app/bin" is cut to the 9 characters
        // "/opt/app/".
        beside.resize(beside.rfind('/') + 1);
        beside += text;
        struct stat st;
        // A regular file beside the executable decides the matter: if it does not load, the
        // system's search is not tried.
        if (::stat(beside.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            return Open(beside, ERROR_BAD_EXE_FORMAT);
        }
    }
    // A name without '/' never makes the system look in the working directory.
    return Open(text, ERROR_MOD_NOT_FOUND);
}

BOOL ModuleHandle(DWORD flags, const void *name, HMODULE *module) {
    if (module == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *module = nullptr;
    constexpr DWORD kKnown =
        GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT | GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS;
    bool from_address = (flags & GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS) != 0;
    if ((flags & ~kKnown) != 0 || (!from_address && name != nullptr)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    void *handle;
    HMODULE base;
    if (from_address) {
        struct link_map *map;
        if (!ObjectAt(name, &base, &map)) {
            SetLastError(ERROR_MOD_NOT_FOUND);
            return FALSE;
        }
        handle = map == ExecutableMap() ? ::dlopen(nullptr, RTLD_LAZY)
                                        : ::dlopen(map->l_name, RTLD_LAZY | RTLD_NOLOAD);
    } else {
        handle = ::dlopen(nullptr, RTLD_LAZY);
        base = handle != nullptr ? BaseOf(handle) : nullptr;
    }
    if (handle == nullptr || base == nullptr) {
        if (handle != nullptr) ::dlclose(handle);
        ::dlerror();
        SetLastError(ERROR_MOD_NOT_FOUND);
        return FALSE;
    }
    // With this flag the count ends where it began, so the result lasts only as long as someone
    // else's reference.
    if ((flags & GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT) != 0) ::dlclose(handle);
    *module = base;
    return TRUE;
}

}  // namespace

HMODULE LoadLibraryW(LPCWSTR name) {
    if (name == nullptr || name[0] == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    try {
        void *handle = IsPathName(name) ? LoadPath(name) : LoadBareName(name);
        if (handle == nullptr) return nullptr;
        // The caller gets the image start, and the loader's handle is not kept; FreeLibrary
        // recovers it from the address.
        HMODULE base = BaseOf(handle);
        if (base == nullptr) {
            ::dlclose(handle);
            SetLastError(ERROR_MOD_NOT_FOUND);
        }
        // The loader's reference stays until FreeLibrary.
        return base;
    } catch (const std::bad_alloc &) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
}

BOOL FreeLibrary(HMODULE module) {
    struct link_map *map;
    // Reopening a loaded object gives the same handle with one more reference. After a single
    // LoadLibraryW the count goes from 1 to 2, and the two closes take it to 0.
    void *handle = OpenModule(module, &map);
    if (handle == nullptr) {
        ::dlerror();
        SetLastError(ERROR_MOD_NOT_FOUND);
        return FALSE;
    }
    // Ours from OpenModule, then the caller's.
    ::dlclose(handle);
    ::dlclose(handle);
    return TRUE;
}

BOOL GetModuleHandleExW(DWORD flags, LPCWSTR name, HMODULE *module) {
    return ModuleHandle(flags, name, module);
}

BOOL GetModuleHandleExA(DWORD flags, LPCSTR name, HMODULE *module) {
    return ModuleHandle(flags, name, module);
}

DWORD GetModuleFileNameW(HMODULE module, LPWSTR buffer, DWORD size) {
    try {
        std::string path;
        if (module == nullptr) {
            if (!ExecutablePath(&path)) return 0;
        } else {
            void *base;
            struct link_map *map;
            if (!ObjectAt(module, &base, &map) || base != module) {
                SetLastError(ERROR_MOD_NOT_FOUND);
                return 0;
            }
            if (map == ExecutableMap()) {
                if (!ExecutablePath(&path)) return 0;
            } else if (map->l_name[0] == '/') {
                path = map->l_name;
            } else {
                // PlatformPathFromPosix accepts only absolute paths, so a relative loader name is
                // resolved first. realpath allocates the result, which is freed here.
                char *real = ::realpath(map->l_name, nullptr);
                if (real == nullptr) {
                    SetLastError(ERROR_MOD_NOT_FOUND);
                    return 0;
                }
                path = real;
                ::free(real);
            }
        }
        std::u16string wide;
        if (!PlatformPathFromPosix(path.c_str(), &wide)) return 0;
        if (buffer == nullptr || size == 0) {
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return 0;
        }
        // Strictly less, to leave room for the terminator: 10 units need a size of at least 11.
        // With size 10, 9 units and a terminator are stored and 10 is returned.
        if (wide.size() < size) {
            std::memcpy(buffer, wide.c_str(), (wide.size() + 1) * sizeof(WCHAR));
            return static_cast<DWORD>(wide.size());
        }
        std::memcpy(buffer, wide.data(), (size - 1) * sizeof(WCHAR));
        buffer[size - 1] = 0;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return size;
    } catch (const std::bad_alloc &) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
}

FARPROC GetProcAddress(HMODULE module, LPCSTR name) {
    // Small values are ordinals, which ELF objects do not have.
    if (name == nullptr || reinterpret_cast<uintptr_t>(name) < 0x10000) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    struct link_map *map;
    void *handle = OpenModule(module, &map);
    if (handle == nullptr) {
        ::dlerror();
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    // The reference is dropped right after the lookup; the symbol's address stays valid through
    // the caller's own reference.
    void *symbol = ::dlsym(handle, name);
    ::dlerror();
    ::dlclose(handle);
    // The system's lookup also reaches the module's libraries (for the
    // executable: every library of the process), so the symbol must lie in
    // the module itself. A symbol of the executable that a library also
    // defines is a copy or an interposer of that library's, not our own.
    void *base;
    struct link_map *owner;
    // For x.dll, strlen resolves in the C library, so its base differs from module and it is
    // refused. For the executable, a name that RTLD_NEXT finds in a later library is refused even
    // when the address lies in the executable.
    if (symbol == nullptr || !ObjectAt(symbol, &base, &owner) || base != module ||
        (owner == ExecutableMap() && ::dlsym(RTLD_NEXT, name) != nullptr)) {
        ::dlerror();
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<FARPROC>(symbol);
}
