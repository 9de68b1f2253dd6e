/*
 * Finds, creates, duplicates and removes symbols through a stack of trees held in a vector.
 * Lookups go from the innermost scope outwards and descend each tree by KeyOrder, the order that
 * insertion also uses through SymbolCompare. New symbols go into the innermost scope with the
 * current namespace as their dad, and creation is refused while no scope lies above the intrinsic
 * one. Entering a namespace pushes its member tree and sets ns together, so pushes and pops must
 * nest for the two to agree. Removal works upwards through the dads and frees namespaces that
 * become empty.
 */
#include "runtime/symbol.h"

#include <cstring>

#include "runtime/memory.h"
#include "runtime/token.h"

namespace {

// Namespace symbols carry the tokenizer's namespace kind as their type.
constexpr uint32_t kNamespaceType = tokNamespace;

constexpr RC kInsertNoMemory = RC(rcText, rcTree, rcInserting, rcMemory, rcExhausted);
constexpr RC kInsertReadonly = RC(rcText, rcTree, rcInserting, rcTree, rcReadonly);

// Relies on n being the first member of Symbol, so that node and symbol share one address. Const
// is dropped because lookups through const trees return symbols the caller may change.
Symbol *AsSymbol(const TreeNode *node) {
    return const_cast<Symbol *>(reinterpret_cast<const Symbol *>(node));
}

// Tells which half of the union is valid, so it has to be asked before members is used on a symbol
// of unknown kind.
bool IsNamespace(const Symbol *sym) {
    return sym->type == kNamespaceType;
}

uint32_t ScopeCount(const SymbolTable *self) {
    return self->scopes.len;
}

// Scopes by position from the bottom: 0 is the outermost.
Tree *Scope(const SymbolTable *self, uint32_t at) {
    return static_cast<Tree *>(self->scopes.items[at]);
}

// Also true for a table without scopes (0 <= 0), so creating there is refused and popping does
// nothing.
bool OnlyIntrinsic(const SymbolTable *self) {
    return ScopeCount(self) <= self->intrinsic;
}

// Creating functions call this after ruling out OnlyIntrinsic, so they never insert into the
// shared intrinsic tree.
Tree *Innermost(const SymbolTable *self) {
    return static_cast<Tree *>(VectorLast(&self->scopes));
}

bool UsableName(const String *name) {
    return name != nullptr && name->size != 0;
}

// StringKeyCompare's order for names that are never NULL, inline: every
// lookup of the parser walks several scopes, and the calls cost more than
// the comparing. Most names differ in size or in the first byte.
inline int KeyOrder(const String *a, const String *b) {
    if (a->size != b->size) return a->size < b->size ? -1 : 1;
    // Two empty names are equal; returning here keeps the next lines from reading a first byte
    // that does not exist.
    if (a->size == 0) return 0;
    // Compared as unsigned to agree with memcmp below. With a signed char, 0xC3 would sort before
    // 'a', and lookups would take a different branch than the order demands.
    const auto x = static_cast<unsigned char>(a->addr[0]);
    const auto y = static_cast<unsigned char>(b->addr[0]);
    if (x != y) return x < y ? -1 : 1;
    int diff = std::memcmp(a->addr, b->addr, a->size);
    return diff < 0 ? -1 : diff > 0 ? 1 : 0;
}

// Bytes 1-127 only: no NUL and nothing of a multi-byte character.
bool PlainAscii(const char *text, uint32_t size) {
    for (uint32_t i = 0; i < size; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == 0 || c >= 0x80) return false;
    }
    return true;
}

Symbol *FindIn(const Tree *scope, const String *name) {
    return SymbolScopeFind(scope, name);
}

// Scopes [low, high), innermost first.
Symbol *FindDown(const SymbolTable *self, uint32_t high, uint32_t low, const String *name,
                 uint32_t *found_at = nullptr) {
    // at stays one above the scope it visits, so the unsigned counter can stop at low without
    // wrapping below 0. With high 3 and low 1 it visits scopes 2 and 1.
    for (uint32_t at = high; at > low; --at) {
        Symbol *sym = FindIn(Scope(self, at - 1), name);
        if (sym != nullptr) {
            if (found_at != nullptr) *found_at = at - 1;
            return sym;
        }
    }
    return nullptr;
}

// Namespaces enclosing sym; its dad is at level depth - 1, the outermost at 0.
uint32_t Depth(const Symbol *sym) {
    uint32_t depth = 0;
    for (const Symbol *dad = sym->dad; dad != nullptr; dad = dad->dad) ++depth;
    return depth;
}

// The symbol at level of sym's path (level depth is sym itself).
const Symbol *PathAt(const Symbol *sym, uint32_t depth, uint32_t level) {
    // For c in a:b:c the depth is 2: level 0 climbs two dads to a, level 1 climbs one to b, and
    // level 2 returns c.
    for (; depth > level; --depth) sym = sym->dad;
    return sym;
}

// The tree that holds a linked node: the root its parent chain ends at.
const TreeNode *RootOf(const TreeNode *node) {
    for (const TreeNode *dad; (dad = TreeNodeParent(node)) != nullptr;) node = dad;
    return node;
}

// A namespace whose member tree is one of the table's scopes, or that is
// current, must outlive its emptiness.
bool InUse(const SymbolTable *self, const Symbol *ns) {
    // The current namespace and its dads are checked besides the scopes because new symbols take
    // their dad from ns; freeing one of these would leave dangling pointers.
    for (const Symbol *at = self->ns; at != nullptr; at = at->dad)
        if (at == ns) return true;
    for (uint32_t at = 0; at < ScopeCount(self); ++at)
        if (Scope(self, at) == &ns->members) return true;
    return false;
}

// Unlinks a top-level symbol from the first writable scope, innermost first,
// that holds it.
RC UnlinkTopLevel(SymbolTable *self, const Symbol *sym) {
    for (uint32_t at = ScopeCount(self); at > self->intrinsic; --at)
        if (TreeUnlink(Scope(self, at - 1), const_cast<TreeNode *>(&sym->n))) return 0;
    // Decides between two errors by name: if the intrinsic scope has a symbol of this name the
    // failure counts as read-only, otherwise as not found.
    if (self->intrinsic != 0 && FindDown(self, self->intrinsic, 0, &sym->name) != nullptr)
        return RC(rcText, rcTree, rcRemoving, rcTree, rcReadonly);
    return RC(rcText, rcTree, rcRemoving, rcNode, rcNotFound);
}

// What creating a symbol or a namespace checks first, in this order.
RC CheckCreate(const SymbolTable *self, const String *name) {
    if (self == nullptr) return RC(rcText, rcTree, rcInserting, rcSelf, rcNull);
    if (name == nullptr) return RC(rcText, rcTree, rcInserting, rcString, rcNull);
    if (name->size == 0) return RC(rcText, rcTree, rcInserting, rcString, rcEmpty);
    if (OnlyIntrinsic(self)) return kInsertReadonly;
    return 0;
}

RC MakeInTable(const SymbolTable *self, Symbol **out, const String *name, uint32_t type,
               const void *obj) {
    // Both callers have run CheckCreate, so the name is neither NULL nor empty and memory is the
    // one cause of failure left.
    if (SymbolMake(out, name, type, obj) != 0) return kInsertNoMemory;
    (*out)->dad = self->ns;
    return 0;
}

}  // namespace

RC SymbolInit(Symbol *self, const String *name, uint32_t type, const void *obj) {
    if (self == nullptr) return RC(rcText, rcString, rcConstructing, rcSelf, rcNull);
    if (name == nullptr) return RC(rcText, rcString, rcConstructing, rcName, rcNull);
    if (name->size == 0) return RC(rcText, rcString, rcConstructing, rcName, rcEmpty);
    char *copy = reinterpret_cast<char *>(self + 1);
    // Whole characters only: a damaged name is cut at its first bad byte.
    // Names are nearly always plain ASCII, whole characters byte by byte.
    size_t size = name->size;
    if (PlainAscii(name->addr, name->size)) {
        std::memcpy(copy, name->addr, size);
    } else {
        size = Utf8Copy(copy, static_cast<size_t>(name->size) + 1, name->addr, name->size);
        // Keeps the NUL written below within the name->size + 1 bytes behind the record.
        if (size > name->size) size = name->size;
    }
    copy[size] = '\0';
    // The node belongs to no tree until a caller inserts it.
    self->n = TreeNode{0, nullptr, nullptr};
    // A new namespace passes NULL here, which through the union leaves its member tree without a
    // root, that is, empty.
    self->obj = obj;
    self->spare = 0;
    self->dad = nullptr;
    // The caller's character count holds only if every byte was kept. If a 3-byte name is cut to 2
    // bytes, the characters are counted again from the copy.
    StringInit(&self->name, copy, static_cast<uint32_t>(size),
               size == name->size ? name->len : Utf8Count(copy, size));
    self->type = type;
    return 0;
}

RC SymbolMake(Symbol **out, const String *name, uint32_t type, const void *obj) {
    if (out == nullptr) return RC(rcText, rcString, rcConstructing, rcParam, rcNull);
    *out = nullptr;
    // Tested here as well as in SymbolInit because name->size is needed for the allocation before
    // SymbolInit runs.
    if (name == nullptr) return RC(rcText, rcString, rcConstructing, rcName, rcNull);
    if (name->size == 0) return RC(rcText, rcString, rcConstructing, rcName, rcEmpty);
    Symbol *sym = static_cast<Symbol *>(MemAlloc(sizeof(Symbol) + name->size + 1));
    if (sym == nullptr) return RC(rcText, rcString, rcConstructing, rcMemory, rcExhausted);
    RC rc = SymbolInit(sym, name, type, obj);
    if (rc != 0) {
        MemFree(sym);
        return rc;
    }
    *out = sym;
    return 0;
}

void SymbolWhack(TreeNode *node, void *data) {
    if (node == nullptr) return;
    Symbol *sym = AsSymbol(node);
    // Members go first, since the root of their tree lies inside the record freed next. For other
    // kinds obj is not touched; it stays the caller's.
    if (IsNamespace(sym)) TreeWhack(&sym->members, SymbolWhack, data);
    MemFree(sym);
}

Symbol *SymbolScopeFind(const Tree *scope, const String *name) {
    if (scope == nullptr || name == nullptr) return nullptr;
    // TreeFind's rule: the equal node nearest the root.
    for (TreeNode *at = scope->root; at != nullptr;) {
        // The name is the left operand, so a negative result leads left. Swapping the operands
        // would search the wrong half of the tree.
        int diff = KeyOrder(name, &AsSymbol(at)->name);
        if (diff == 0) return AsSymbol(at);
        at = diff < 0 ? at->left : at->right;
    }
    return nullptr;
}

int SymbolCompareKey(const void *key, const TreeNode *sym) {
    // KeyOrder reads through both pointers, so a NULL key goes to StringKeyCompare, which sorts
    // NULL first.
    if (key == nullptr) return StringKeyCompare(nullptr, &AsSymbol(sym)->name);
    return KeyOrder(static_cast<const String *>(key), &AsSymbol(sym)->name);
}

int SymbolCompare(const TreeNode *item, const TreeNode *sym) {
    return KeyOrder(&AsSymbol(item)->name, &AsSymbol(sym)->name);
}

RC SymbolTableInit(SymbolTable *self, const Tree *intrinsic) {
    if (self == nullptr) return RC(rcText, rcTree, rcConstructing, rcSelf, rcNull);
    self->ns = nullptr;
    VectorInit(&self->scopes, 0, 16);
    self->intrinsic = 0;
    if (intrinsic == nullptr) return 0;
    RC rc = VectorAppend(&self->scopes, nullptr, intrinsic);
    // Counted only after the append succeeded, so intrinsic never exceeds the number of scopes,
    // also when this function fails.
    if (rc == 0) self->intrinsic = 1;
    return rc;
}

void SymbolTableWhack(SymbolTable *self) {
    if (self == nullptr) return;
    VectorWhack(&self->scopes, nullptr, nullptr);
    self->ns = nullptr;
    self->intrinsic = 0;
}

RC SymbolTablePushScope(SymbolTable *self, const Tree *scope) {
    return VectorAppend(self != nullptr ? &self->scopes : nullptr, nullptr, scope);
}

void SymbolTablePopScope(SymbolTable *self) {
    if (self == nullptr || OnlyIntrinsic(self)) return;
    void *dropped;
    // Takes off the last entry. The tree pointer in dropped is ignored because the tree belongs to
    // someone else.
    VectorRemove(&self->scopes, self->scopes.start + self->scopes.len - 1, &dropped);
}

RC SymbolTablePushNamespace(SymbolTable *self, Symbol *ns) {
    if (self == nullptr) return RC(rcText, rcTree, rcInserting, rcSelf, rcNull);
    if (ns == nullptr) return RC(rcText, rcTree, rcInserting, rcParam, rcNull);
    RC rc = SymbolTablePushScope(self, &ns->members);
    // Set only after the push succeeded; a failure leaves both the scopes and the current
    // namespace as they were.
    if (rc == 0) self->ns = ns;
    return rc;
}

void SymbolTablePopNamespace(SymbolTable *self) {
    if (self == nullptr || self->ns == nullptr) return;
    // Drops whatever scope is innermost, so plain scopes pushed after the namespace have to be
    // popped before this call.
    SymbolTablePopScope(self);
    // Goes back to the dad, not to a remembered earlier value. Namespaces should therefore be
    // entered from the outside in: a, then b inside a, so that leaving b makes a current again.
    self->ns = self->ns->dad;
}

RC SymbolTableCreateNamespace(SymbolTable *self, Symbol **ns, const String *name) {
    if (ns == nullptr) return RC(rcText, rcTree, rcInserting, rcParam, rcNull);
    *ns = nullptr;
    RC rc = CheckCreate(self, name);
    if (rc != 0) return rc;
    Tree *scope = Innermost(self);
    Symbol *found = FindIn(scope, name);
    if (found != nullptr) {
        // A symbol of another kind already holds the name, and its union holds an object rather
        // than members, so it cannot be entered.
        if (!IsNamespace(found)) return RC(rcText, rcTree, rcInserting, rcName, rcExists);
        *ns = found;
        return 0;
    }
    Symbol *made;
    rc = MakeInTable(self, &made, name, kNamespaceType, nullptr);
    if (rc != 0) return rc;
    // The lookup above found no equal name in this scope, so the plain insert cannot create a
    // duplicate.
    TreeInsert(scope, &made->n, SymbolCompare);
    *ns = made;
    return 0;
}

RC SymbolTableCreateSymbol(SymbolTable *self, Symbol **sym, const String *name, uint32_t type,
                           const void *obj) {
    if (sym != nullptr) *sym = nullptr;
    RC rc = CheckCreate(self, name);
    if (rc != 0) return rc;
    Symbol *made;
    rc = MakeInTable(self, &made, name, type, obj);
    if (rc != 0) return rc;
    // Uniqueness is enforced in the innermost scope alone; a symbol may hide one of the same name
    // further out.
    rc = TreeInsertUnique(Innermost(self), &made->n, nullptr, SymbolCompare);
    if (rc != 0) {
        MemFree(made);  // never linked, and its object is the caller's
        return rc;
    }
    if (sym != nullptr) *sym = made;
    return 0;
}

RC SymbolTableDupSymbol(SymbolTable *self, Symbol **dup, const Symbol *sym, uint32_t type,
                        const void *obj) {
    if (dup != nullptr) *dup = nullptr;
    if (self == nullptr) return RC(rcText, rcTree, rcInserting, rcSelf, rcNull);
    if (sym == nullptr) return RC(rcText, rcTree, rcInserting, rcString, rcNull);
    if (OnlyIntrinsic(self)) return kInsertReadonly;
    Symbol *saved_ns = self->ns;
    uint32_t saved_scopes = ScopeCount(self);
    uint32_t depth = Depth(sym);
    RC rc = 0;
    // Rebuilds the path from the outermost name inwards, starting in the current innermost scope.
    // For a:b:c it finds or makes a and enters it, does the same for b inside a, and then c is
    // created in b. Entering each level is what gives the next one its dad. Namespaces made before
    // a failure stay in place.
    for (uint32_t level = 0; level < depth && rc == 0; ++level) {
        Symbol *ns;
        rc = SymbolTableCreateNamespace(self, &ns, &PathAt(sym, depth, level)->name);
        if (rc == 0) rc = SymbolTablePushNamespace(self, ns);
    }
    if (rc == 0) rc = SymbolTableCreateSymbol(self, dup, &sym->name, type, obj);
    while (ScopeCount(self) > saved_scopes) SymbolTablePopScope(self);
    // Restored from the saved value because popping scopes alone does not change ns.
    self->ns = saved_ns;
    return rc;
}

RC SymbolTableRemoveSymbol(SymbolTable *self, const Symbol *sym) {
    if (self == nullptr) return RC(rcText, rcTree, rcRemoving, rcSelf, rcNull);
    if (sym == nullptr) return RC(rcText, rcTree, rcRemoving, rcParam, rcNull);
    // Each pass unlinks one symbol; a namespace it leaves empty is the next.
    for (const Symbol *gone = sym;;) {
        // Read before anything is freed: further down gone itself may be released, and the loop
        // still needs its dad.
        Symbol *dad = gone->dad;
        RC rc = 0;
        if (dad == nullptr)
            rc = UnlinkTopLevel(self, gone);
        else if (!TreeUnlink(&dad->members, const_cast<TreeNode *>(&gone->n)))
            rc = RC(rcText, rcTree, rcRemoving, rcNode, rcCorrupt);
        // The first pass handles sym, which stays the caller's. Later passes handle emptied
        // namespaces, which are freed, but only once they are unlinked.
        if (gone != sym) {
            if (rc != 0) return rc;
            SymbolWhack(const_cast<TreeNode *>(&gone->n), nullptr);
        }
        // Stops on an error, at top level, or at a dad that still has members or is in use. If c
        // is the only member of b and b the only member of a, removing a:b:c unlinks c, then frees
        // b, then a.
        if (rc != 0 || dad == nullptr || dad->members.root != nullptr || InUse(self, dad))
            return rc;
        gone = dad;
    }
}

Symbol *SymbolTableFind(const SymbolTable *self, const String *name) {
    if (self == nullptr || !UsableName(name)) return nullptr;
    return FindDown(self, ScopeCount(self), 0, name);
}

Symbol *SymbolTableFindLocal(const SymbolTable *self, const String *name) {
    if (self == nullptr || !UsableName(name)) return nullptr;
    return FindIn(Innermost(self), name);
}

Symbol *SymbolTableFindIntrinsic(const SymbolTable *self, const String *name) {
    if (self == nullptr || !UsableName(name)) return nullptr;
    // Limited to the scope count so that Scope never reads past the end of the vector.
    return FindDown(self, self->intrinsic < ScopeCount(self) ? self->intrinsic : ScopeCount(self),
                    0, name);
}

Symbol *SymbolTableFindGlobal(const SymbolTable *self, const String *name) {
    if (self == nullptr || !UsableName(name)) return nullptr;
    if (ScopeCount(self) > self->intrinsic) {
        // Positions count from the bottom, so this index is the first scope above the intrinsic
        // ones: 1 with an intrinsic scope, 0 without.
        Symbol *sym = FindIn(Scope(self, self->intrinsic), name);
        if (sym != nullptr) return sym;
    }
    return SymbolTableFindIntrinsic(self, name);
}

Symbol *SymbolTableFindSymbol(const SymbolTable *self, const Symbol *sym) {
    if (self == nullptr || sym == nullptr) return nullptr;
    uint32_t depth = Depth(sym);
    if (depth == 0) return SymbolTableFind(self, &sym->name);
    const String *outermost = &PathAt(sym, depth, 0)->name;
    // A scope matches only if the whole path can be followed in it. If an inner scope has a
    // without b, the search for a:b goes on outwards and may succeed in another a.
    for (uint32_t at = ScopeCount(self); at > 0; --at) {
        Symbol *step = FindIn(Scope(self, at - 1), outermost);
        // Each step must be a namespace before its members are searched, since for other kinds
        // that storage holds an object pointer. A failed step ends this scope's descent.
        for (uint32_t level = 1; step != nullptr && level <= depth; ++level)
            step = IsNamespace(step) ? FindIn(&step->members, &PathAt(sym, depth, level)->name)
                                     : nullptr;
        if (step != nullptr) return step;
    }
    return nullptr;
}

Symbol *SymbolTableFindNext(const SymbolTable *self, const Symbol *sym, uint32_t *pos) {
    // The old position is read before it is cleared, so every later return without a result leaves
    // 0 behind.
    uint32_t from = pos != nullptr ? *pos : 0;
    if (pos != nullptr) *pos = 0;
    if (self == nullptr || sym == nullptr) return nullptr;
    uint32_t count = ScopeCount(self);
    uint32_t below;  // search the scopes under this position
    if (from != 0 && from <= count) {
        // The position is the last result's index + 1, so below becomes that index and the search
        // starts just under it. A hit in scope 2 stores 3, and the next call searches scopes 1 and
        // 0.
        below = from - 1;
    } else {
        // A symbol does not record its scope, so the scope is recognized by the root of the tree
        // the node is linked in. Members of a namespace that is not on the stack match no scope
        // and give NULL.
        const TreeNode *root = RootOf(&sym->n);
        uint32_t at = count;
        while (at > 0 && Scope(self, at - 1)->root != root) --at;
        if (at == 0) return nullptr;
        below = at - 1;
    }
    // FindDown sets this only on a hit, and it is read only then.
    uint32_t found_at;
    Symbol *next = FindDown(self, below, 0, &sym->name, &found_at);
    if (next != nullptr && pos != nullptr) *pos = found_at + 1;
    return next;
}
