/*
 * Resolves schema function names to factory descriptors or plain function addresses and caches the
 * results in a chain of reference-counted linkers. A lookup stacks the chain's scopes in a symbol
 * table and searches it; on a miss it builds a C name, searches the given library set and enters
 * the find in the linker that was asked. Built-ins are entered in a scope beforehand, so lookups
 * meet them before the libraries. A record is owned by its linker's vector and its symbol by the
 * scope tree, and both last until the final plain or dependent reference is dropped.
 */
#include "schema/linker.h"

#include <cstring>

#include "fs/dyld.h"
#include "runtime/memory.h"
#include "runtime/text.h"
#include "schema/schema.h"

namespace {

constexpr const char kClass[] = "VLinker";

// The C name with its NUL fits in this many bytes.
constexpr size_t kCNameSize = 1024;
// Namespaces plus the name: each part takes at least one byte and a '_'.
constexpr uint32_t kMaxNameParts = kCNameSize / 2;

constexpr RC kNameTooLong = RC(rcWEX, rcMgr, rcResolving, rcName, rcExcessive);
constexpr RC kResolveMemory = RC(rcWEX, rcMgr, rcResolving, rcMemory, rcExhausted);
constexpr RC kWrongKind = RC(rcWEX, rcMgr, rcResolving, rcName, rcIncorrect);

uint32_t Major(uint32_t version) {
    return version >> 24;
}

// The namespaces outermost first, then the name, joined by '_'.
RC MakeCName(char (&buf)[kCNameSize], const Symbol *name) {
    // The walk along dad yields the innermost part first: for lt:ns:deep the array holds deep, ns,
    // lt, and the second loop reads it backwards to write lt_ns_deep.
    const Symbol *parts[kMaxNameParts];
    uint32_t count = 0;
    for (const Symbol *s = name; s != nullptr; s = s->dad) {
        if (count == kMaxNameParts) return kNameTooLong;
        parts[count++] = s;
    }
    size_t used = 0;
    while (count-- > 0) {
        const String &part = parts[count]->name;
        const size_t need = part.size + (used != 0 ? 1 : 0);
        // Equality is refused as well, which leaves a byte for the NUL: a single part of 1023
        // bytes passes, as 1023 < 1024, and one of 1024 does not.
        if (need >= kCNameSize - used) return kNameTooLong;
        if (used != 0) buf[used++] = '_';
        used += Utf8Copy(buf + used, kCNameSize - used, part.addr, part.size);
    }
    buf[used] = 0;
    return 0;
}

// The chain's scopes, the root's first and this linker's innermost.
RC PushScopes(SymbolTable *tbl, const VLinker *self) {
    // Both callers whack the table whatever this returns, so a failure half way needs no undoing
    // here.
    RC rc = SymbolTableInit(tbl, nullptr);
    uint32_t depth = 0;
    for (const VLinker *l = self; l != nullptr; l = l->parent) ++depth;
    // Linkers point from inner to outer but scopes must be pushed from outer to inner, so each
    // round walks again from self. With three linkers depth is 2, 1, 0 in turn: the root, its
    // child, then self. The scope pushed last is the one EnterFound declares into.
    while (depth-- > 0 && rc == 0) {
        const VLinker *l = self;
        for (uint32_t i = 0; i < depth; ++i) l = l->parent;
        rc = SymbolTablePushScope(tbl, &l->scope);
    }
    return rc;
}

void WhackDescriptor(const VFactoryDescriptor &d) {
    if (d.whack != nullptr) d.whack(const_cast<void *>(d.self));
}

// The descriptor goes first, since its whack may be code of the library that the symbol comes
// from. The Symbol in name is not freed here: it belongs to the scope tree.
void WhackFactory(void *item, void *) {
    auto *f = static_cast<VLinkerFactory *>(item);
    // VLinkerEnterFactory leaves a NULL slot behind when it undoes an entry.
    if (f == nullptr) return;
    WhackDescriptor(f->descriptor);
    KSymAddrRelease(f->symbol);
    MemFree(f);
}

void WhackUntyped(void *item, void *) {
    auto *u = static_cast<VLinkerUntyped *>(item);
    if (u == nullptr) return;
    KSymAddrRelease(u->symbol);
    MemFree(u);
}

// Runs once the last plain and dependent references are gone. Records are whacked while the loader
// is still held, because their whack functions may live in its libraries. Detaching the parent can
// destroy it in turn, so releasing the innermost linker may take down a whole chain.
void Destroy(VLinker *self) {
    RefCountWhack(&self->refcount, kClass);
    VectorWhack(&self->factories, WhackFactory, nullptr);
    VectorWhack(&self->untyped, WhackUntyped, nullptr);
    TreeWhack(&self->scope, SymbolWhack, nullptr);
    KDyldRelease(self->loader);
    VLinkerDetach(self->parent);
    MemFree(self);
}

// The best candidate of a library search so far.
struct Candidate {
    uint32_t wanted;  // 0: any version
    VFactoryDescriptor best;
};

// Each export is called as a descriptor function; a candidate that is not
// kept has its state whacked, as has the one a newer candidate replaces.
bool TestCandidate(const KSymAddr *sym, void *data) {
    // The result has to agree with best: true exactly when best was replaced, so that the symbol
    // SearchFactory gets back belongs to the descriptor it stores.
    auto *c = static_cast<Candidate *>(data);
    void (*fp)() = nullptr;
    KSymAddrAsFunc(sym, &fp);
    if (fp == nullptr) return false;
    VFactoryDescriptor d = {};
    if (reinterpret_cast<VFactoryDescriptorFn>(fp)(&d) != 0) return false;
    const uint32_t v = d.interface_version;
    // With 0x01010000 wanted, 0x01020000 fits, 0x01000000 is too old and 0x02000000 has another
    // major.
    const bool fits = c->wanted == 0 || (Major(v) == Major(c->wanted) && v >= c->wanted);
    // An equal version loses, so of two candidates at 1.2 the one met first stays. best starts
    // zeroed, so a candidate of version 0 is dropped too.
    if (!fits || v <= c->best.interface_version) {
        WhackDescriptor(d);
        return false;
    }
    WhackDescriptor(c->best);
    c->best = d;
    return true;
}

// Declares the record's name again, with its namespaces, in the innermost
// scope; undoes everything on failure.
template <typename Record>
RC EnterFound(SymbolTable *tbl, Vector *vec, Record *rec, const Symbol *name, uint32_t kind) {
    // The symbol's obj is rec, through which later lookups reach the record. On success the vector
    // owns rec; on failure it stays with the caller.
    RC rc = SymbolTableDupSymbol(tbl, &rec->name, name, kind, rec);
    if (rc != 0) return kResolveMemory;
    if (VectorAppend(vec, &rec->id, rec) != 0) {
        SymbolTableRemoveSymbol(tbl, rec->name);
        SymbolWhack(&rec->name->n, nullptr);
        return kResolveMemory;
    }
    return 0;
}

RC SearchFactory(VLinker *self, SymbolTable *tbl, const KDlset *libs, const Symbol *name,
                 uint32_t wanted, VLinkerFactory **found) {
    *found = nullptr;
    char cname[kCNameSize];
    if (RC rc = MakeCName(cname, name)) return rc;
    Candidate c = {wanted, {}};
    KSymAddr *sym = nullptr;
    // When no candidate is accepted the library search's own error is returned, so exports of the
    // wrong version are not told apart from a missing name. After a success sym must end up in the
    // record or be released.
    if (RC rc = KDlsetLastSymbol(libs, &sym, cname, TestCandidate, &c)) return rc;
    auto *f = static_cast<VLinkerFactory *>(MemAllocZero(1, sizeof(VLinkerFactory)));
    RC rc = f == nullptr ? kResolveMemory : 0;
    if (rc == 0) {
        f->symbol = sym;
        f->descriptor = c.best;
        f->external = 1;
        rc = EnterFound(tbl, &self->factories, f, name, kLinkerFactorySym);
    }
    if (rc != 0) {
        WhackDescriptor(c.best);
        KSymAddrRelease(sym);
        MemFree(f);
        return rc;
    }
    *found = f;
    return 0;
}

// Steps shared by the lookups by declaration and by fixed name.
RC FindFactory(VLinker *self, const KDlset *libs, VFactoryDescriptor *desc, uint8_t *external,
               const Symbol *name, uint32_t version, bool test_version) {
    SymbolTable tbl;
    RC rc = PushScopes(&tbl, self);
    const VLinkerFactory *f = nullptr;
    if (rc == 0) {
        // Built-ins and earlier finds of self or its parents answer here. The libraries are then
        // not touched, so libs may be NULL for such names.
        const Symbol *known = SymbolTableFindSymbol(&tbl, name);
        if (known == nullptr) {
            VLinkerFactory *made;
            rc = SearchFactory(self, &tbl, libs, name, test_version ? version : 0, &made);
            f = made;
        } else if (known->type != kLinkerFactorySym) {
            rc = kWrongKind;
        } else {
            f = static_cast<const VLinkerFactory *>(known->obj);
        }
    }
    SymbolTableWhack(&tbl);
    if (rc != 0) return rc;
    // A factory from a scope has not been measured against this declaration yet: a built-in of 1.0
    // answers #1 but not #2. The descriptor given out shares its state with the linker's record,
    // so it is good for as long as that linker lives and the caller must not whack it.
    const uint32_t v = f->descriptor.interface_version;
    if (test_version && (Major(v) != Major(version) || v < version))
        return RC(rcWEX, rcMgr, rcResolving, rcInterface, rcIncorrect);
    *desc = f->descriptor;
    if (external != nullptr) *external = f->external;
    return 0;
}

// Splits "a:b:c" into a chain of temporary symbols, each the namespace of
// the next; frees them in reverse.
struct NameChain {
    // Split's length limit bounds the count: 1023 bytes hold at most 512 one-letter parts with 511
    // colons between them, so the array cannot overflow.
    Symbol *parts[kMaxNameParts];
    uint32_t count = 0;

    ~NameChain() {
        while (count > 0) MemFree(parts[--count]);
    }

    RC Split(const char *text) {
        const size_t size = std::strlen(text);
        if (size >= kCNameSize) return kNameTooLong;
        const char *start = text;
        const char *end = text + size;
        for (;;) {
            const char *colon = static_cast<const char *>(std::memchr(start, ':', end - start));
            const char *stop = colon != nullptr ? colon : end;
            // An empty text, a leading or trailing ':' and the middle of a::b all get here with
            // stop equal to start.
            if (stop == start) return RC(rcWEX, rcMgr, rcResolving, rcName, rcInvalid);
            String part;
            StringInit(&part, start, static_cast<uint32_t>(stop - start),
                       Utf8Count(start, stop - start));
            Symbol *sym;
            if (SymbolMake(&sym, &part, tokNamespace, nullptr) != 0) return kResolveMemory;
            // The dad links of the last symbol spell the full name, so callers pass parts[count -
            // 1] as the name.
            sym->dad = count > 0 ? parts[count - 1] : nullptr;
            parts[count++] = sym;
            if (colon == nullptr) return 0;
            start = colon + 1;
        }
    }
};

bool IsNameStart(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

bool IsNameChar(char c) {
    return IsNameStart(c) || (c >= '0' && c <= '9');
}

// The schema language's identifier rule for each ':'-separated part.
bool ValidName(const char *text) {
    // A ':' must be followed by another identifier: "wex:" fails when the NUL after the colon is
    // tested as a first letter.
    for (const char *p = text;;) {
        if (!IsNameStart(*p)) return false;
        while (IsNameChar(*p)) ++p;
        if (*p == 0) return true;
        if (*p++ != ':') return false;
    }
}

}  // namespace

// ---- making and releasing ----

RC VLinkerMake(VLinker **out, const VLinker *parent, KDyld *loader) {
    if (out == nullptr) return RC(rcWEX, rcMgr, rcConstructing, rcParam, rcNull);
    *out = nullptr;
    auto *self = static_cast<VLinker *>(MemAllocZero(1, sizeof(VLinker)));
    if (self == nullptr) return RC(rcWEX, rcMgr, rcConstructing, rcMemory, rcExhausted);
    if (RC rc = KDyldAddRef(loader)) {
        MemFree(self);
        return rc;
    }
    if (parent != nullptr) {
        // NULL here means that the limit on references was reached, since parent itself is not
        // NULL. The dependent reference keeps the parent's scope and records alive for lookups
        // from this linker.
        self->parent = VLinkerAttach(parent);
        if (self->parent == nullptr) {
            KDyldRelease(loader);
            MemFree(self);
            return RC(rcWEX, rcMgr, rcAttaching, rcRange, rcExcessive);
        }
    }
    self->loader = loader;
    // Ids go on from where the parent stands now: a root with 2 built-ins has start 1 and len 2,
    // so its child starts at 3. The parent may still grow afterwards, so ids are not unique across
    // a chain.
    const uint32_t fstart = parent == nullptr ? 1 : parent->factories.start + parent->factories.len;
    const uint32_t ustart = parent == nullptr ? 1 : parent->untyped.start + parent->untyped.len;
    VectorInit(&self->factories, fstart, 64);
    VectorInit(&self->untyped, ustart, 8);
    RefCountInit(&self->refcount, 1, kClass, "make", "vlinker");
    *out = self;
    return 0;
}

RC VLinkerMakeIntrinsic(VLinker **out, const VLinkerIntrinsic *rows, uint32_t count) {
    if (out == nullptr) return RC(rcWEX, rcMgr, rcConstructing, rcParam, rcNull);
    *out = nullptr;
    KDyld *loader;
    RC rc = KDyldMake(&loader);
    if (rc != 0) return rc;
    VLinker *self;
    rc = VLinkerMake(&self, nullptr, loader);
    // The linker took its own reference, so the local one goes whether or not making it succeeded.
    KDyldRelease(loader);
    if (rc != 0) return rc;
    rc = VLinkerAddIntrinsics(self, rows, count);
    if (rc != 0) {
        VLinkerRelease(self);
        return rc;
    }
    *out = self;
    return 0;
}

RC VLinkerAddIntrinsics(VLinker *self, const VLinkerIntrinsic *rows, uint32_t count) {
    if (self == nullptr) return RC(rcWEX, rcFunction, rcRegistering, rcSelf, rcNull);
    if (rows == nullptr && count != 0) return RC(rcWEX, rcFunction, rcRegistering, rcParam, rcNull);
    SymbolTable tbl;
    RC rc = SymbolTableInit(&tbl, nullptr);
    if (rc == 0) rc = SymbolTablePushScope(&tbl, &self->scope);
    // Stops at the first failing row; the rows before it stay entered.
    for (uint32_t i = 0; rc == 0 && i < count; ++i) rc = VLinkerEnterFactory(self, &tbl, &rows[i]);
    SymbolTableWhack(&tbl);
    return rc;
}

RC VLinkerEnterFactory(VLinker *self, SymbolTable *tbl, const VLinkerIntrinsic *row) {
    if (self == nullptr) return RC(rcWEX, rcFunction, rcRegistering, rcSelf, rcNull);
    if (tbl == nullptr || row == nullptr || row->describe == nullptr || row->name == nullptr)
        return RC(rcWEX, rcFunction, rcRegistering, rcParam, rcNull);
    if (!ValidName(row->name)) return RC(rcWEX, rcFunction, rcRegistering, rcName, rcInvalid);
    // The zeroed record leaves symbol NULL and external 0, as befits a built-in.
    auto *f = static_cast<VLinkerFactory *>(MemAllocZero(1, sizeof(VLinkerFactory)));
    if (f == nullptr) return RC(rcWEX, rcFunction, rcRegistering, rcMemory, rcExhausted);
    if (RC rc = row->describe(&f->descriptor)) {
        MemFree(f);
        return rc;
    }
    RC rc = VectorAppend(&self->factories, &f->id, f);
    if (rc != 0) {
        WhackFactory(f, nullptr);
        return rc;
    }
    // The namespaces are created as needed; the table's state is restored.
    NameChain chain;
    rc = chain.Split(row->name);
    if (rc == 0)
        rc =
            SymbolTableDupSymbol(tbl, &f->name, chain.parts[chain.count - 1], kLinkerFactorySym, f);
    if (rc != 0) {
        void *prior;
        // The slot is set to NULL before f is freed, or Destroy would whack f a second time.
        VectorSwap(&self->factories, f->id, nullptr, &prior);
        WhackFactory(f, nullptr);
    }
    return rc;
}

RC VLinkerAddRef(const VLinker *self) {
    if (self != nullptr && RefCountAdd(&self->refcount, kClass) == RefCountLimit)
        return RC(rcWEX, rcMgr, rcAttaching, rcRange, rcExcessive);
    return 0;
}

RC VLinkerRelease(const VLinker *self) {
    // Children hold dependent references, so a parent released by its owner lives on until the
    // last child is gone.
    if (self != nullptr && RefCountDrop(&self->refcount, kClass) == RefCountDestroy)
        Destroy(const_cast<VLinker *>(self));
    return 0;
}

VLinker *VLinkerAttach(const VLinker *self) {
    if (self != nullptr && RefCountAddDep(&self->refcount, kClass) == RefCountLimit) return nullptr;
    return const_cast<VLinker *>(self);
}

RC VLinkerDetach(const VLinker *self) {
    if (self != nullptr && RefCountDropDep(&self->refcount, kClass) == RefCountDestroy)
        Destroy(const_cast<VLinker *>(self));
    return 0;
}

// ---- libraries ----

RC VLinkerAddSearchPath(VLinker *self, const char *path, ...) {
    va_list args;
    va_start(args, path);
    RC rc = VLinkerVAddSearchPath(self, path, args);
    va_end(args);
    return rc;
}

RC VLinkerVAddSearchPath(VLinker *self, const char *path, va_list args) {
    if (self == nullptr) return RC(rcWEX, rcMgr, rcUpdating, rcSelf, rcNull);
    return KDyldVAddSearchPath(self->loader, path, args);
}

RC VLinkerOpenDlset(const VLinker *self, KDlset **set) {
    if (set == nullptr) return RC(rcWEX, rcMgr, rcOpening, rcParam, rcNull);
    *set = nullptr;
    if (self == nullptr) return RC(rcWEX, rcMgr, rcOpening, rcSelf, rcNull);
    KDlset *made;
    RC rc = KDlsetMake(self->loader, &made);
    if (rc != 0) return rc;
    rc = KDlsetAddAll(made);
    if (rc != 0) {
        KDlsetRelease(made);
        return rc;
    }
    *set = made;
    return 0;
}

// ---- lookups ----

RC VLinkerFindFactory(VLinker *self, const KDlset *libs, VFactoryDescriptor *desc,
                      const VSchemaFunction *decl, uint8_t *external) {
    if (desc == nullptr) return RC(rcWEX, rcMgr, rcResolving, rcParam, rcNull);
    *desc = {};
    if (external != nullptr) *external = 0;
    if (self == nullptr) return RC(rcWEX, rcMgr, rcResolving, rcSelf, rcNull);
    if (decl == nullptr) return RC(rcWEX, rcMgr, rcResolving, rcFunction, rcNull);
    // u.fact is read only when script is false; a script function goes by its own name.
    const Symbol *name = !decl->script && decl->u.fact != nullptr ? decl->u.fact : decl->name;
    if (name == nullptr) return RC(rcWEX, rcMgr, rcResolving, rcName, rcNull);
    return FindFactory(self, libs, desc, external, name, decl->version, true);
}

RC VLinkerFindNamedFactory(VLinker *self, const KDlset *libs, VFactoryDescriptor *desc,
                           const char *name) {
    if (desc == nullptr) return RC(rcWEX, rcMgr, rcResolving, rcParam, rcNull);
    *desc = {};
    if (self == nullptr) return RC(rcWEX, rcMgr, rcResolving, rcSelf, rcNull);
    if (name == nullptr) return RC(rcWEX, rcMgr, rcResolving, rcName, rcNull);
    // The chain lives until FindFactory returns, which is enough because EnterFound declares a
    // duplicate in the linker's scope.
    NameChain chain;
    if (RC rc = chain.Split(name)) return rc;
    return FindFactory(self, libs, desc, nullptr, chain.parts[chain.count - 1], 0, false);
}

RC VLinkerFindUntyped(VLinker *self, const KDlset *libs, VUntypedFn *fn, const Symbol *name) {
    if (fn == nullptr) return RC(rcWEX, rcMgr, rcResolving, rcParam, rcNull);
    *fn = nullptr;
    if (self == nullptr) return RC(rcWEX, rcMgr, rcResolving, rcSelf, rcNull);
    if (name == nullptr) return RC(rcWEX, rcMgr, rcResolving, rcName, rcNull);
    SymbolTable tbl;
    RC rc = PushScopes(&tbl, self);
    const VLinkerUntyped *u = nullptr;
    if (rc == 0) {
        const Symbol *known = SymbolTableFindSymbol(&tbl, name);
        if (known != nullptr) {
            if (known->type == kLinkerUntypedSym)
                u = static_cast<const VLinkerUntyped *>(known->obj);
            else
                rc = kWrongKind;
        } else {
            char cname[kCNameSize];
            KSymAddr *sym = nullptr;
            rc = MakeCName(cname, name);
            // An untyped function comes without a descriptor, so there is no version to compare
            // and no candidate test is passed.
            if (rc == 0) rc = KDlsetSymbol(libs, &sym, cname);
            VLinkerUntyped *made = nullptr;
            if (rc == 0) {
                made = static_cast<VLinkerUntyped *>(MemAllocZero(1, sizeof(VLinkerUntyped)));
                rc = made == nullptr ? kResolveMemory : 0;
            }
            if (rc == 0) {
                made->symbol = sym;
                rc = EnterFound(&tbl, &self->untyped, made, name, kLinkerUntypedSym);
            }
            if (rc != 0) {
                KSymAddrRelease(sym);
                MemFree(made);
            }
            u = made;
        }
    }
    SymbolTableWhack(&tbl);
    if (rc != 0) return rc;
    KSymAddrAsFunc(u->symbol, fn);
    return 0;
}
