// The function linker: turns a schema function declaration into the factory
// that implements it. Factories are either built-ins handed over by the
// engine when the root linker is made, or exported descriptor functions of
// the executable and of loaded modules, found by a C name made of the
// function's namespaces and name joined by '_'.
//
// Linkers form a chain like schemas: the root holds the built-ins, and every
// table's linker caches in its own scope what it found, so a second lookup
// of the same function never touches the libraries again.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "runtime/rc.h"
#include "runtime/refcount.h"
#include "runtime/symbol.h"
#include "runtime/tree.h"
#include "runtime/vector.h"
#include "schema/factory_descriptor.h"

struct KDyld;
struct KDlset;
struct KSymAddr;
struct VSchemaFunction;

// Kinds of the linker's own scopes (the two never mix).
enum : uint32_t {
    kLinkerFactorySym = 60,
    kLinkerUntypedSym = 61,
};

struct VLinker {
    KDyld *loader;          // one reference
    const VLinker *parent;  // a dependent reference, or NULL at the root
    Tree scope;             // Symbols of kind 60 and 61
    Vector factories;       // VLinkerFactory *; start 1 at the root, else after the parent's
    Vector untyped;         // VLinkerUntyped *; the same starts
    mutable RefCount refcount;
};

struct VLinkerFactory {
    KSymAddr *symbol;  // NULL for a built-in
    Symbol *name;      // kind 60, in the linker's scope
    VFactoryDescriptor descriptor;
    uint32_t id;
    uint8_t external;  // 1 when found in a library
};

struct VLinkerUntyped {
    KSymAddr *symbol;
    Symbol *name;  // kind 61
    uint32_t id;
};

// One row of the engine's built-in table: the descriptor function and the
// fully qualified schema name ("wex:cast", "meta:attr:read").
struct VLinkerIntrinsic {
    VFactoryDescriptorFn describe;
    const char *name;
};

// The type of an untyped (table recognition) function found by name.
typedef void (*VUntypedFn)();

RC VLinkerMake(VLinker **out, const VLinker *parent, KDyld *loader);
// The root linker with a new loader and the given built-ins entered.
RC VLinkerMakeIntrinsic(VLinker **out, const VLinkerIntrinsic *rows, uint32_t count);
RC VLinkerAddIntrinsics(VLinker *self, const VLinkerIntrinsic *rows, uint32_t count);
// Declares one built-in in the table's innermost scope (the linker's).
RC VLinkerEnterFactory(VLinker *self, SymbolTable *tbl, const VLinkerIntrinsic *row);

RC VLinkerAddRef(const VLinker *self);
RC VLinkerRelease(const VLinker *self);
VLinker *VLinkerAttach(const VLinker *self);
RC VLinkerDetach(const VLinker *self);

RC VLinkerAddSearchPath(VLinker *self, const char *path, ...) __attribute__((format(printf, 2, 3)));
RC VLinkerVAddSearchPath(VLinker *self, const char *path, va_list args);
// The executable and every ".dll" of the loader's search directories.
RC VLinkerOpenDlset(const VLinker *self, KDlset **set);

// The factory of an extern or validate function: its factory name
// ("= name") when it has one, else its own name.
RC VLinkerFindFactory(VLinker *self, const KDlset *libs, VFactoryDescriptor *desc,
                      const VSchemaFunction *decl, uint8_t *external);
// The factory of a fixed name such as "wex:compare", of any version.
RC VLinkerFindNamedFactory(VLinker *self, const KDlset *libs, VFactoryDescriptor *desc,
                           const char *name);
RC VLinkerFindUntyped(VLinker *self, const KDlset *libs, VUntypedFn *fn, const Symbol *name);
