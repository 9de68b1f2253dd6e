/*
 * Loads Windows libraries through a reference-counted loader, wraps each module handle in a
 * counted record, and resolves symbols in one library or across an ordered set. A loader tries its
 * search directories in turn, or leaves the search to Windows when it has none. A set starts with
 * the running executable and looks symbols up in the order libraries were added. Each found symbol
 * attaches to its library and each set to its loader, so the thing depended on outlives its users.
 * Results are an RC, zero for success, and most calls clear their output pointer before doing any
 * work.
 */
#include "fs/dyld.h"

#include <cstdio>
#include <cstring>
#include <cwctype>
#include <new>

#include "fs/directory.h"
#include "fs/sys_dir.h"
#include "platform/windows.h"
#include "runtime/memory.h"
#include "runtime/text.h"

namespace {

constexpr RC DyRC(uint32_t ctx, uint32_t obj, uint32_t state) {
    return RC(rcFS, rcDylib, ctx, obj, state);
}

// The public calls take const pointers, yet the reference count sits inside the object and has to
// change, so the constness is dropped here.
template <typename T>
T *Mutable(const T *p) {
    return const_cast<T *>(p);
}

size_t UnitLength(const WCHAR *text) {
    size_t n = 0;
    while (text[n] != 0) ++n;
    return n;
}

// ---- KDyld ----

void ReleaseDir(void *item, void *) {
    KDirectoryRelease(static_cast<const KDirectory *>(item));
}

// Runs once a drop reports RefCountDestroy. The vector owns one reference to each directory, so
// those go before the block that holds the vector.
void WhackDyld(KDyld *self) {
    VectorWhack(&self->dirs, ReleaseDir, nullptr);
    RefCountWhack(&self->refcount, "KDyld");
    MemFree(self);
}

// ---- KDylib ----

// A library record with its path in the same block; the handle is not set.
RC MakeLib(KDylib **out, const WCHAR *path, size_t units, uint32_t ctx) {
    // One allocation holds the record and then the text plus its terminator, so a single MemFree
    // releases both and path.addr must never be freed alone.
    auto *self = static_cast<KDylib *>(MemAlloc(sizeof(KDylib) + (units + 1) * sizeof(WCHAR)));
    if (self == nullptr) return DyRC(ctx, rcMemory, rcExhausted);
    auto *text = reinterpret_cast<WCHAR *>(self + 1);
    if (units != 0) std::memcpy(text, path, units * sizeof(WCHAR));
    text[units] = 0;
    // Counts characters rather than units by skipping low surrogates, so a surrogate pair counts
    // once. The units 0061 D83D DE00 give size 6 bytes and len 2.
    uint32_t chars = 0;
    for (size_t i = 0; i < units; ++i)
        if (text[i] < 0xDC00 || text[i] > 0xDFFF) ++chars;
    self->handle = nullptr;
    self->path.addr = text;
    self->path.size = static_cast<uint32_t>(units * sizeof(WCHAR));
    self->path.len = chars;
    // MemAlloc returns raw memory, so the count object has to be constructed in place before it is
    // initialised.
    new (&self->refcount) RefCount;
    RefCountInit(&self->refcount, 1, "KDylib", "make", "lib");
    *out = self;
    return 0;
}

RC LoadPath(KDylib **out, const WCHAR *path, size_t units) {
    KDylib *lib;
    if (RC rc = MakeLib(&lib, path, units, rcLoading)) return rc;
    lib->handle = LoadLibraryW(lib->path.addr);
    if (lib->handle == nullptr) {
        // The error code is read before MemFree, since later calls may overwrite the thread's last
        // error.
        DWORD err = GetLastError();
        // Freed directly rather than released: there is no module handle yet, and a release would
        // end in FreeLibrary.
        MemFree(lib);
        // Windows also reports this code when the library exists but one it depends on is missing.
        // The not-found state matters to KDyldVLoadLib, which goes on to the next directory for it
        // and stops for any other failure.
        return err == ERROR_MOD_NOT_FOUND ? DyRC(rcLoading, rcPath, rcNotFound)
                                          : DyRC(rcLoading, rcNoObj, rcUnknown);
    }
    *out = lib;
    return 0;
}

// Loads the library that name (a format with args, or a plain name when args
// is NULL) names relative to a Windows directory.
RC LoadFromDir(const KSysDir *dir, KDylib **out, const char *name, va_list *args) {
    WCHAR path[MAX_PATH];
    if (RC rc = KSysDirMakePath(dir, rcLoading, true, path, sizeof path, name, args)) return rc;
    return LoadPath(out, path, UnitLength(path));
}

// Makes a record for the running program, with an empty path. KDylibPath therefore yields an empty
// string for it, and ComparePaths sorts it ahead of every library that has a path.
RC LoadExecutable(KDylib **out) {
    KDylib *lib;
    if (RC rc = MakeLib(&lib, nullptr, 0, rcLoading)) return rc;
    HMODULE handle = nullptr;
    // A null name selects the program's own module. With flags of 0 the call takes a reference on
    // it, which the FreeLibrary in WhackLib later gives back.
    if (!GetModuleHandleExW(0, nullptr, &handle)) {
        MemFree(lib);
        return DyRC(rcLoading, rcNoObj, rcUnknown);
    }
    lib->handle = handle;
    *out = lib;
    return 0;
}

// The last reference went: unload. A failing unload keeps the record.
RC WhackLib(KDylib *self) {
    if (!FreeLibrary(static_cast<HMODULE>(self->handle))) {
        // The count has run out by this point, so it restarts at one to match the record that
        // stays in memory.
        RefCountInit(&self->refcount, 1, "KDylib", "failed-release", "orphan");
        return DyRC(rcClosing, rcNoObj, rcUnknown);
    }
    MemFree(self);
    return 0;
}

// Library paths: UTF-16, case-insensitively over the shorter length, then
// the shorter first.
int ComparePaths(const void *key, const void *item) {
    const auto *a = static_cast<const KDylib *>(key);
    const auto *b = static_cast<const KDylib *>(item);
    // Sizes are in bytes, so the shorter one is divided down to units. Paths C:\A.dll and c:\a.DLL
    // compare equal, while C:\a sorts before C:\ab because the common part matches and the first
    // is shorter.
    uint32_t n = (a->path.size < b->path.size ? a->path.size : b->path.size) / sizeof(WCHAR);
    for (uint32_t i = 0; i < n; ++i) {
        wint_t x = std::towlower(static_cast<wint_t>(a->path.addr[i]));
        wint_t y = std::towlower(static_cast<wint_t>(b->path.addr[i]));
        if (x != y) return x < y ? -1 : 1;
    }
    if (a->path.size == b->path.size) return 0;
    return a->path.size < b->path.size ? -1 : 1;
}

// ---- KDlset ----

void ReleaseLib(void *item, void *) {
    KDylibRelease(static_cast<const KDylib *>(item));
}

void WhackSet(KDlset *self) {
    // by_path only borrows its pointers, so it gets no release function. The references belong to
    // by_order, and releasing from both would drop each library twice.
    VectorWhack(&self->by_path, nullptr, nullptr);
    VectorWhack(&self->by_order, ReleaseLib, nullptr);
    if (self->dyld != nullptr) KDyldDetach(self->dyld);
    RefCountWhack(&self->refcount, "KDlset");
    MemFree(self);
}

// Returns 0 in every case, so a file that is skipped, fails to load or is already in the set is
// not reported as an error.
RC AddAllVisit(const KDirectory *dir, uint32_t type, const char *name, void *data) {
    if ((type & kptTypeMask) != kptFile) return 0;
    // Finds the first .dll in the name and requires the name to end right after it: a.dll passes,
    // a.dll.bak does not.
    const char *dll = std::strstr(name, ".dll");
    if (dll == nullptr || dll[4] != 0) return 0;
    const KSysDir *sys = KDirectoryGetSysDir(dir);
    if (sys == nullptr) return 0;
    KDylib *lib;
    // The entry's name is a plain path, never a format.
    if (LoadFromDir(sys, &lib, name, nullptr) != 0) return 0;
    // The set keeps its own reference; a library it already has stays out.
    KDlsetAddLib(static_cast<KDlset *>(data), lib);
    // Drops the reference from loading. If the set took the library its own reference keeps it
    // loaded; otherwise this can unload it.
    KDylibRelease(lib);
    return 0;
}

void AddAllInDir(void *item, void *data) {
    if (item != nullptr)
        KDirectoryVisit(static_cast<const KDirectory *>(item), false, AddAllVisit, data, ".");
}

// The shared argument check of the set lookups. The output pointer is tested first and then
// cleared, so every later failure leaves the caller with null.
RC CheckLookup(const KDlset *set, KSymAddr **sym, const char *name) {
    if (sym == nullptr) return DyRC(rcSelecting, rcParam, rcNull);
    *sym = nullptr;
    if (set == nullptr) return DyRC(rcSelecting, rcSelf, rcNull);
    if (name == nullptr) return DyRC(rcSelecting, rcName, rcNull);
    if (name[0] == 0) return DyRC(rcSelecting, rcName, rcEmpty);
    return 0;
}

// Walks the libraries in load order. Without last, the first candidate that
// test accepts (every one without test) wins; with last, the last accepted.
RC Lookup(const KDlset *set, KSymAddr **out, const char *name, KDlsetTest test, void *data,
          bool last) {
    KSymAddr *held = nullptr;
    RC walk = 0;
    for (uint32_t i = 0; i < set->by_order.len; ++i) {
        auto *lib = static_cast<const KDylib *>(VectorGet(&set->by_order, set->by_order.start + i));
        KSymAddr *sym;
        walk = KDylibSymbol(lib, &sym, name);
        if (walk != 0) continue;
        // A refused symbol is still owned here and has to be released before moving on, which also
        // detaches it from its library.
        if (test != nullptr && !test(sym, data)) {
            KSymAddrRelease(sym);
            continue;
        }
        if (!last) {
            *out = sym;
            return 0;
        }
        // Only the latest accepted symbol is kept. On the first pass held is null, which
        // KSymAddrRelease ignores.
        KSymAddrRelease(held);
        held = sym;
    }
    if (held != nullptr) {
        *out = held;
        return 0;
    }
    // walk holds the result for the last library visited. It is 0 when the set is empty or when
    // test refused that library's symbol, and both cases end as not found.
    if (walk != 0 && GetRCState(walk) != rcNotFound) return walk;
    return DyRC(rcSelecting, rcName, rcNotFound);
}

}  // namespace

// ---- KDyld ----

RC KDyldMake(KDyld **dyld) {
    if (dyld == nullptr) return DyRC(rcConstructing, rcParam, rcNull);
    *dyld = nullptr;
    auto *self = static_cast<KDyld *>(MemAlloc(sizeof(KDyld)));
    if (self == nullptr) return DyRC(rcConstructing, rcMemory, rcExhausted);
    VectorInit(&self->dirs, 1, 8);
    new (&self->refcount) RefCount;
    RefCountInit(&self->refcount, 1, "KDyld", "make", "dyld");
    *dyld = self;
    return 0;
}

// A null object counts as success here and in the other count calls below. Only reaching the
// count's limit is an error.
RC KDyldAddRef(const KDyld *dyld) {
    if (dyld != nullptr && RefCountAdd(&Mutable(dyld)->refcount, "KDyld") == RefCountLimit)
        return DyRC(rcAttaching, rcRange, rcExcessive);
    return 0;
}

RC KDyldRelease(const KDyld *dyld) {
    if (dyld != nullptr && RefCountDrop(&Mutable(dyld)->refcount, "KDyld") == RefCountDestroy)
        WhackDyld(Mutable(dyld));
    return 0;
}

// Attach and detach use the dependency side of the count, for objects that hold this one
// internally, such as a set holding its loader. Whichever kind of drop reports RefCountDestroy
// frees the object.
RC KDyldAttach(const KDyld *dyld) {
    if (dyld != nullptr && RefCountAddDep(&Mutable(dyld)->refcount, "KDyld") == RefCountLimit)
        return DyRC(rcAttaching, rcRange, rcExcessive);
    return 0;
}

RC KDyldDetach(const KDyld *dyld) {
    if (dyld != nullptr && RefCountDropDep(&Mutable(dyld)->refcount, "KDyld") == RefCountDestroy)
        WhackDyld(Mutable(dyld));
    return 0;
}

RC KDyldAddSearchPath(KDyld *dyld, const char *path, ...) {
    va_list args;
    va_start(args, path);
    RC rc = KDyldVAddSearchPath(dyld, path, args);
    va_end(args);
    return rc;
}

RC KDyldVAddSearchPath(KDyld *dyld, const char *path, va_list args) {
    if (dyld == nullptr) return DyRC(rcUpdating, rcSelf, rcNull);
    KDirectory *cur;
    // The current directory serves only as the base for opening path, and is released on both
    // outcomes.
    if (RC rc = KDirectoryMakeCurrent(&cur)) return rc;
    const KDirectory *dir;
    RC rc = KDirectoryVOpenDirRead(cur, &dir, false, path, args);
    if (rc == 0) {
        // On success the vector takes over the reference from the open, and WhackDyld drops it
        // later. If the append fails, nobody else owns the directory, so it is released here.
        rc = VectorAppend(&dyld->dirs, nullptr, dir);
        if (rc != 0) KDirectoryRelease(dir);
    }
    KDirectoryRelease(cur);
    return rc;
}

// Visits the directories in the order they were added. Vector indexes begin at dirs.start, not at
// zero, so the loop adds it. The callback is lent each directory without a new reference.
void KDyldForEach(const KDyld *dyld, void (*f)(const KDirectory *dir, void *data), void *data) {
    if (dyld == nullptr || f == nullptr) return;
    for (uint32_t i = 0; i < dyld->dirs.len; ++i)
        f(static_cast<const KDirectory *>(VectorGet(&dyld->dirs, dyld->dirs.start + i)), data);
}

// Finds the module that contains addr and opens the directory its file lives in. The address may
// be any code or data inside a loaded module.
RC KDyldOpenHomeDir(const KDyld *dyld, const KDirectory **dir, const void *addr) {
    if (dir == nullptr) return DyRC(rcSearching, rcParam, rcNull);
    *dir = nullptr;
    if (dyld == nullptr) return DyRC(rcSearching, rcSelf, rcNull);
    if (addr == nullptr) return DyRC(rcSearching, rcFunction, rcNull);
    HMODULE module = nullptr;
    // The unchanged-refcount flag means no module reference is taken, so no FreeLibrary is needed
    // on any path out.
    if (!GetModuleHandleExA(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            static_cast<LPCSTR>(addr), &module))
        return DyRC(rcSearching, rcLibrary, rcNotFound);
    WCHAR path[MAX_PATH];
    DWORD n = GetModuleFileNameW(module, path, MAX_PATH);
    if (n == 0) return DyRC(rcSearching, rcNoObj, rcUnknown);
    // A return equal to the buffer length means the name was cut off, so it is refused rather than
    // opened as a wrong directory.
    if (n >= MAX_PATH) return DyRC(rcSearching, rcPath, rcExcessive);
    path[n] = 0;
    // Cuts the text at the last backslash, leaving the directory: C:\app\bin\x.dll becomes
    // C:\app\bin.
    for (DWORD i = n; i > 0; --i) {
        if (path[i - 1] == u'\\') {
            path[i - 1] = 0;
            break;
        }
    }
    KDirectory *home = nullptr;
    RC rc = KSysDirMake(&home, path, false, false);
    *dir = home;
    return rc;
}

RC KDyldLoadLib(KDyld *dyld, KDylib **lib, const char *name, ...) {
    va_list args;
    va_start(args, name);
    RC rc = KDyldVLoadLib(dyld, lib, name, args);
    va_end(args);
    return rc;
}

RC KDyldVLoadLib(KDyld *dyld, KDylib **lib, const char *name, va_list args) {
    if (lib == nullptr) return DyRC(rcLoading, rcParam, rcNull);
    *lib = nullptr;
    if (dyld == nullptr) return DyRC(rcLoading, rcSelf, rcNull);
    // A null or empty name asks for the running program, so neither the search directories nor the
    // arguments are used.
    if (name == nullptr || name[0] == 0) return LoadExecutable(lib);

    va_list copy;
    va_copy(copy, args);
    RC rc = DyRC(rcLoading, rcPath, rcNotFound);
    if (dyld->dirs.len != 0) {
        for (uint32_t i = 0; i < dyld->dirs.len; ++i) {
            auto *dir =
                static_cast<const KDirectory *>(VectorGet(&dyld->dirs, dyld->dirs.start + i));
            const KSysDir *sys = KDirectoryGetSysDir(dir);
            // A directory with no plain Windows directory behind it cannot give LoadLibraryW a
            // path, so the search ends with an error instead of skipping it.
            if (sys == nullptr) {
                rc = DyRC(rcLoading, rcDirectory, rcIncorrect);
                break;
            }
            rc = LoadFromDir(sys, lib, name, &copy);
            // Only not found moves on to the next directory. A library that is present but fails
            // to load for another reason ends the search, so a later copy does not hide the
            // failure.
            if (rc == 0 || GetRCState(rc) != rcNotFound) break;
        }
        // Not-found results can come from building the path or from the load, so they are brought
        // to one code.
        if (rc != 0 && GetRCState(rc) == rcNotFound) rc = DyRC(rcLoading, rcPath, rcNotFound);
    } else {
        // No search directories: the system's own search, on the name as given.
        char text[kPathBufferBytes];
        int n = std::vsnprintf(text, sizeof text, name, copy);
        // vsnprintf returns the full length it needed, so a value above kPathBufferBytes - 1 means
        // the text was cut short.
        if (n < 0 || n > static_cast<int>(kPathBufferBytes) - 1) {
            rc = DyRC(rcLoading, rcPath, rcExcessive);
        } else if (KSysDirWideUnits(text, static_cast<size_t>(n)) < 0) {
            rc = DyRC(rcLoading, rcPath, rcInvalid);
        } else {
            // UTF-8 never turns into more UTF-16 units than it has bytes, so at most
            // kPathBufferBytes - 1 units are written and the terminator always fits.
            WCHAR wide[kPathBufferBytes];
            uint32_t units = Utf8ToWide(wide, sizeof wide, text, static_cast<size_t>(n));
            wide[units] = 0;
            rc = LoadPath(lib, wide, units);
        }
    }
    va_end(copy);
    if (rc != 0) *lib = nullptr;
    return rc;
}

// ---- KDylib ----

RC KDylibAddRef(const KDylib *lib) {
    if (lib != nullptr && RefCountAdd(&Mutable(lib)->refcount, "KDylib") == RefCountLimit)
        return DyRC(rcAttaching, rcRange, rcExcessive);
    return 0;
}

// Dropping the last reference unloads the module, so unlike the loader and set releases this one
// can return an error, from FreeLibrary.
RC KDylibRelease(const KDylib *lib) {
    if (lib != nullptr && RefCountDrop(&Mutable(lib)->refcount, "KDylib") == RefCountDestroy)
        return WhackLib(Mutable(lib));
    return 0;
}

RC KDylibAttach(const KDylib *lib) {
    if (lib != nullptr && RefCountAddDep(&Mutable(lib)->refcount, "KDylib") == RefCountLimit)
        return DyRC(rcAttaching, rcRange, rcExcessive);
    return 0;
}

RC KDylibDetach(const KDylib *lib) {
    if (lib != nullptr && RefCountDropDep(&Mutable(lib)->refcount, "KDylib") == RefCountDestroy)
        return WhackLib(Mutable(lib));
    return 0;
}

RC KDylibPath(const KDylib *lib, char *buffer, size_t size) {
    if (size == 0) return DyRC(rcAccessing, rcBuffer, rcInsufficient);
    if (buffer == nullptr) return DyRC(rcAccessing, rcBuffer, rcNull);
    buffer[0] = 0;
    if (lib == nullptr) return DyRC(rcAccessing, rcSelf, rcNull);
    const WCHAR *text = lib->path.addr;
    size_t units = lib->path.size / sizeof(WCHAR);
    size_t at = 0;
    size_t from = 0;
    // The drive letter must be ASCII because it is stored as a single byte. Both the letter and
    // the colon are then skipped in the conversion, since the slash and letter already stand for
    // them.
    if (units >= 2 && text[1] == u':' && text[0] < 0x80) {
        if (size < 3) return DyRC(rcAccessing, rcBuffer, rcInsufficient);
        buffer[at++] = '/';
        buffer[at++] = static_cast<char>(text[0]);
        from = 2;
    }
    size_t utf8;
    WideCountUtf8(text + from, (units - from) * sizeof(WCHAR), &utf8);
    // Uses >= so that one byte is left for the terminator.
    if (at + utf8 >= size) {
        buffer[0] = 0;
        return DyRC(rcAccessing, rcBuffer, rcInsufficient);
    }
    at += WideToUtf8(buffer + at, size - at, text + from, (units - from) * sizeof(WCHAR));
    // Replacing bytes after the conversion is sound because every byte of a multibyte UTF-8
    // sequence is 0x80 or above and cannot equal a backslash.
    for (size_t i = 0; i < at; ++i)
        if (buffer[i] == '\\') buffer[i] = '/';
    buffer[at] = 0;
    return 0;
}

RC KDylibSymbol(const KDylib *lib, KSymAddr **sym, const char *name) {
    if (sym == nullptr) return DyRC(rcSelecting, rcParam, rcNull);
    *sym = nullptr;
    if (lib == nullptr) return DyRC(rcSelecting, rcSelf, rcNull);
    if (name == nullptr) return DyRC(rcSelecting, rcName, rcNull);
    if (name[0] == 0) return DyRC(rcSelecting, rcName, rcEmpty);
    FARPROC addr = GetProcAddress(static_cast<HMODULE>(lib->handle), name);
    if (addr == nullptr) return DyRC(rcSelecting, rcName, rcNotFound);
    auto *self = static_cast<KSymAddr *>(MemAlloc(sizeof(KSymAddr)));
    if (self == nullptr) return DyRC(rcConstructing, rcMemory, rcExhausted);
    // The attachment keeps the module loaded while the symbol exists, even after the caller
    // releases the library. If it fails, lib stays null and KSymAddrRelease skips the detach.
    self->lib = KDylibAttach(lib) == 0 ? Mutable(lib) : nullptr;
    self->addr = reinterpret_cast<void *>(addr);
    new (&self->refcount) RefCount;
    RefCountInit(&self->refcount, 1, "KSymAddr", "make", name);
    *sym = self;
    return 0;
}

// ---- KSymAddr ----

RC KSymAddrAddRef(const KSymAddr *sym) {
    if (sym != nullptr && RefCountAdd(&Mutable(sym)->refcount, "KSymAddr") == RefCountLimit)
        return DyRC(rcAttaching, rcRange, rcExcessive);
    return 0;
}

RC KSymAddrRelease(const KSymAddr *sym) {
    if (sym == nullptr || RefCountDrop(&Mutable(sym)->refcount, "KSymAddr") != RefCountDestroy)
        return 0;
    KSymAddr *self = Mutable(sym);
    // This detach may be the last hold on the library and so unload it, after which the address
    // must no longer be used.
    if (self->lib != nullptr) KDylibDetach(self->lib);
    MemFree(self);
    return 0;
}

// Leaves *fp untouched when sym is null, so a caller that may pass null should set it beforehand.
// The pointer handed out carries no reference of its own.
void KSymAddrAsFunc(const KSymAddr *sym, void (**fp)()) {
    if (sym != nullptr && fp != nullptr) *fp = reinterpret_cast<void (*)()>(sym->addr);
}

void *KSymAddrAsObj(const KSymAddr *sym) {
    return sym == nullptr ? nullptr : sym->addr;
}

// ---- KDlset ----

RC KDlsetMake(KDyld *dyld, KDlset **set) {
    if (set == nullptr) return DyRC(rcConstructing, rcParam, rcNull);
    *set = nullptr;
    if (dyld == nullptr) return DyRC(rcConstructing, rcSelf, rcNull);
    auto *self = static_cast<KDlset *>(MemAlloc(sizeof(KDlset)));
    if (self == nullptr) return DyRC(rcConstructing, rcMemory, rcExhausted);
    VectorInit(&self->by_path, 0, 16);
    VectorInit(&self->by_order, 0, 16);
    new (&self->refcount) RefCount;
    RefCountInit(&self->refcount, 1, "KDlset", "make", "dlset");
    self->dyld = KDyldAttach(dyld) == 0 ? dyld : nullptr;
    KDylib *exe;
    // The program goes in first, so Lookup tries its exports before those of any library added
    // later.
    RC rc = LoadExecutable(&exe);
    if (rc == 0) {
        rc = KDlsetAddLib(self, exe);
        // The set took its own reference in KDlsetAddLib, so the one from loading is dropped
        // whether or not the add worked.
        KDylibRelease(exe);
    }
    if (rc != 0) {
        // Both vectors, the count and dyld are already set up, so the ordinary release can tear
        // down the partly built set.
        KDlsetRelease(self);
        return rc;
    }
    *set = self;
    return 0;
}

RC KDlsetAddRef(const KDlset *set) {
    if (set != nullptr && RefCountAdd(&Mutable(set)->refcount, "KDlset") == RefCountLimit)
        return DyRC(rcAttaching, rcRange, rcExcessive);
    return 0;
}

RC KDlsetRelease(const KDlset *set) {
    if (set != nullptr && RefCountDrop(&Mutable(set)->refcount, "KDlset") == RefCountDestroy)
        WhackSet(Mutable(set));
    return 0;
}

// Takes one new reference for the set, and the caller keeps its own. The library must enter both
// vectors or neither: by_order gives the lookup order and owns the reference, by_path rejects
// duplicates.
RC KDlsetAddLib(KDlset *set, KDylib *lib) {
    if (set == nullptr) return DyRC(rcInserting, rcSelf, rcNull);
    if (lib == nullptr) return DyRC(rcInserting, rcDylib, rcNull);
    if (RC rc = KDylibAddRef(lib)) return rc;
    uint32_t idx;
    RC rc = VectorAppend(&set->by_order, &idx, lib);
    if (rc == 0) {
        // Fails if an equal path is already present. The append is then undone through idx and the
        // new reference dropped, leaving the set as it was, and the caller sees the error.
        rc = VectorInsertSortedUnique(&set->by_path, lib, nullptr, ComparePaths);
        if (rc != 0) {
            void *removed;
            VectorRemove(&set->by_order, idx, &removed);
        }
    }
    if (rc != 0) KDylibRelease(lib);
    return rc;
}

RC KDlsetAddAll(KDlset *set) {
    if (set == nullptr) return DyRC(rcInserting, rcSelf, rcNull);
    // Libraries join in search directory order. A set whose attach to its loader failed has a null
    // dyld and adds nothing.
    if (set->dyld != nullptr) VectorForEach(&set->dyld->dirs, false, AddAllInDir, set);
    return 0;
}

// Passes no test, so the first library in load order that exports the name decides the result. The
// caller owns the returned symbol and must release it.
RC KDlsetSymbol(const KDlset *set, KSymAddr **sym, const char *name) {
    if (RC rc = CheckLookup(set, sym, name)) return rc;
    return Lookup(set, sym, name, nullptr, nullptr, false);
}

RC KDlsetFirstSymbol(const KDlset *set, KSymAddr **sym, const char *name, KDlsetTest test,
                     void *data) {
    if (RC rc = CheckLookup(set, sym, name)) return rc;
    if (test == nullptr) return DyRC(rcSelecting, rcFunction, rcNull);
    return Lookup(set, sym, name, test, data, false);
}

// Looks through every library instead of stopping at the first match, so test runs on each
// candidate and any state behind data sees them all in load order.
RC KDlsetLastSymbol(const KDlset *set, KSymAddr **sym, const char *name, KDlsetTest test,
                    void *data) {
    if (RC rc = CheckLookup(set, sym, name)) return rc;
    if (test == nullptr) return DyRC(rcSelecting, rcFunction, rcNull);
    return Lookup(set, sym, name, test, data, true);
}
