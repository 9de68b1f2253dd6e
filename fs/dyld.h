// The dynamic loader. KDyld loads libraries by name from an ordered list of
// search directories, or through the system's own search when it has none;
// KDylib is one loaded library; KSymAddr an exported symbol, keeping its
// library loaded; KDlset a set of libraries searched for a symbol in the
// order they were added, the executable itself always first.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "platform/win_types.h"
#include "runtime/rc.h"
#include "runtime/refcount.h"
#include "runtime/vector.h"

struct KDirectory;

struct KDyld {
    Vector dirs;  // search directories, one reference each; start 1
    RefCount refcount;
};

struct KDylib {
    void *handle;  // the Windows module handle
    struct {
        const WCHAR *addr;  // in the same block, NUL-terminated; empty for the executable
        uint32_t size;      // bytes
        uint32_t len;       // characters
    } path;
    RefCount refcount;
};

struct KDlset {
    KDyld *dyld;      // a dependency reference, NULL when the count was at its limit
    Vector by_path;   // sorted by path, no references: only rejects duplicates
    Vector by_order;  // in the order added, one reference each
    RefCount refcount;
};

struct KSymAddr {
    KDylib *lib;  // a dependency reference, NULL when the count was at its limit
    void *addr;
    RefCount refcount;
};

RC KDyldMake(KDyld **dyld);
RC KDyldAddRef(const KDyld *dyld);
RC KDyldRelease(const KDyld *dyld);
RC KDyldAttach(const KDyld *dyld);
RC KDyldDetach(const KDyld *dyld);

RC KDyldAddSearchPath(KDyld *dyld, const char *path, ...) __attribute__((format(printf, 2, 3)));
RC KDyldVAddSearchPath(KDyld *dyld, const char *path, va_list args);
void KDyldForEach(const KDyld *dyld, void (*f)(const KDirectory *dir, void *data), void *data);

// The folder of the module that holds the code address, as a read-only
// directory.
RC KDyldOpenHomeDir(const KDyld *dyld, const KDirectory **dir, const void *addr);

// A NULL or empty name loads the executable itself.
RC KDyldLoadLib(KDyld *dyld, KDylib **lib, const char *name, ...)
    __attribute__((format(printf, 3, 4)));
RC KDyldVLoadLib(KDyld *dyld, KDylib **lib, const char *name, va_list args);

RC KDylibAddRef(const KDylib *lib);
RC KDylibRelease(const KDylib *lib);
RC KDylibAttach(const KDylib *lib);
RC KDylibDetach(const KDylib *lib);
// The path as UTF-8 with '/' for '\' and "/C" for a leading "C:".
RC KDylibPath(const KDylib *lib, char *buffer, size_t size);
RC KDylibSymbol(const KDylib *lib, KSymAddr **sym, const char *name);

RC KSymAddrAddRef(const KSymAddr *sym);
RC KSymAddrRelease(const KSymAddr *sym);
void KSymAddrAsFunc(const KSymAddr *sym, void (**fp)());
void *KSymAddrAsObj(const KSymAddr *sym);

// test(sym, data) returns true to accept a candidate.
typedef bool (*KDlsetTest)(const KSymAddr *sym, void *data);

RC KDlsetMake(KDyld *dyld, KDlset **set);
RC KDlsetAddRef(const KDlset *set);
RC KDlsetRelease(const KDlset *set);
RC KDlsetAddLib(KDlset *set, KDylib *lib);
// Adds every ".dll" file of the loader's search directories.
RC KDlsetAddAll(KDlset *set);
RC KDlsetSymbol(const KDlset *set, KSymAddr **sym, const char *name);
RC KDlsetFirstSymbol(const KDlset *set, KSymAddr **sym, const char *name, KDlsetTest test,
                     void *data);
RC KDlsetLastSymbol(const KDlset *set, KSymAddr **sym, const char *name, KDlsetTest test,
                    void *data);
