/*
 * Checks symbols and the table of scopes that resolves them, using gtest. Free-standing tests
 * build symbols and trees by hand; the SymbolTableTest fixture sets up a table over an intrinsic
 * scope and keeps two more trees, outer and inner, for tests to push. A tree handed to the table
 * stays the test's own: the table is whacked first, then the tree, which frees the symbols still
 * in it. A symbol removed from its tree belongs to the test, which frees it with MemFree. Many
 * results are compared by address, since several scopes can hold the same name.
 */
#include "runtime/symbol.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "runtime/memory.h"
#include "testsupport/rc_expect.h"

namespace {

constexpr uint32_t kNamespace = 59;  // the tokenizer's namespace kind
constexpr uint32_t kDecl = 60;

// The String refers to text without copying it, so text has to outlive it; the callers pass
// literals or pointers to them.
String Str(const char *text) {
    String s;
    StringInitCString(&s, text);
    return s;
}

std::string Name(const Symbol *sym) {
    return std::string(sym->name.addr, sym->name.size);
}

// The qualified name, dads first, each followed by ':'.
std::string Qualified(const Symbol *sym) {
    std::string name = Name(sym);
    // Walks from the symbol outwards and puts each dad in front: x in b in a grows from "x" to
    // "b:x" to "a:b:x". A symbol without a dad keeps its bare name.
    for (const Symbol *dad = sym->dad; dad != nullptr; dad = dad->dad)
        name = Name(dad) + ":" + name;
    return name;
}

TEST(SymbolTest, MakeCopiesTheNameBehindTheRecord) {
    int object = 0;
    String name = Str("h\xC3\xA9llo");
    Symbol *sym = nullptr;
    ASSERT_RC(0u, SymbolMake(&sym, &name, kDecl, &object));
    ASSERT_NE(sym, nullptr);
    // The name bytes start right behind the record, so one MemFree of the symbol releases both, as
    // the removal tests do.
    EXPECT_EQ(sym->name.addr, reinterpret_cast<const char *>(sym + 1));
    EXPECT_NE(sym->name.addr, name.addr);
    EXPECT_EQ(sym->name.size, 6u);
    EXPECT_EQ(sym->name.len, 5u);
    EXPECT_EQ(sym->name.addr[6], '\0');
    EXPECT_EQ(Name(sym), "h\xC3\xA9llo");
    EXPECT_EQ(sym->type, kDecl);
    EXPECT_EQ(sym->obj, &object);
    EXPECT_EQ(sym->dad, nullptr);
    SymbolWhack(&sym->n, nullptr);

    // Only whole characters are copied.
    String cut = {
        "ab\xFF"
        "c",
        4, 4};
    // 0xFF starts no character, so the copy ends after "ab", and size and len are counted anew
    // instead of taken over as 4 and 4. The literal is split because the hex escape would
    // otherwise swallow the "c" after it.
    ASSERT_RC(0u, SymbolMake(&sym, &cut, kDecl, nullptr));
    EXPECT_EQ(Name(sym), "ab");
    EXPECT_EQ(sym->name.len, 2u);
    SymbolWhack(&sym->n, nullptr);
}

TEST(SymbolTest, MakeErrorsLeaveNoSymbol) {
    String empty = Str("");
    String name = Str("x");
    struct Case {
        bool out;
        const String *name;
        RC rc;
    } cases[] = {
        {false, &name, RC(rcText, rcString, rcConstructing, rcParam, rcNull)},
        {true, nullptr, RC(rcText, rcString, rcConstructing, rcName, rcNull)},
        {true, &empty, RC(rcText, rcString, rcConstructing, rcName, rcEmpty)},
    };
    for (const Case &c : cases) {
        // Starts as a non-null pointer that is not to be followed; finding nullptr later shows
        // that SymbolMake cleared it on failure.
        Symbol *sym = reinterpret_cast<Symbol *>(&name);
        EXPECT_RC(c.rc, SymbolMake(c.out ? &sym : nullptr, c.name, kDecl, nullptr));
        if (c.out) {
            EXPECT_EQ(sym, nullptr);
        }
    }
}

TEST(SymbolTest, NamesOrderByByteSizeFirst) {
    struct Case {
        const char *a, *b;
        // The expected sign. "b" precedes "aa" because one byte is less than two; the accented
        // letter follows "zz" because both take two bytes and 0xC3 is above 0x7A as an unsigned
        // byte, while a signed one would be negative.
        int sign;
    } cases[] = {{"b", "aa", -1}, {"ab", "aa", 1}, {"aa", "aa", 0}, {"\xC3\xA9", "zz", 1}};
    for (const Case &c : cases) {
        Symbol *a, *b;
        String sa = Str(c.a), sb = Str(c.b);
        ASSERT_RC(0u, SymbolMake(&a, &sa, kDecl, nullptr));
        ASSERT_RC(0u, SymbolMake(&b, &sb, kDecl, nullptr));
        int cmp = SymbolCompare(&a->n, &b->n);
        EXPECT_EQ((cmp > 0) - (cmp < 0), c.sign) << c.a << " " << c.b;
        // The key comparison has to agree with the node comparison: a tree ordered by one is
        // searched with the other, and a differing sign would send the search down the wrong
        // branch.
        int key = SymbolCompareKey(&sa, &b->n);
        EXPECT_EQ((key > 0) - (key < 0), c.sign) << c.a << " " << c.b;
        SymbolWhack(&a->n, nullptr);
        SymbolWhack(&b->n, nullptr);
    }
}

// The inline scope search must find exactly what TreeFind finds with
// SymbolCompareKey, duplicates included (the one nearest the root).
TEST(SymbolTest, ScopeFindAgreesWithTreeFind) {
    Tree scope;
    const char *names[] = {"a",  "b", "aa", "ab", "ba", "U8", "U16", "U32", "column", "\xC3\xA9",
                           "zz", "z", "ab", "ab", "aa", "_x", "x_",  "~",   "\x7F",   "\xC3\xA9"};
    for (const char *n : names) {
        String s = Str(n);
        Symbol *sym;
        ASSERT_RC(0u, SymbolMake(&sym, &s, kDecl, nullptr));
        TreeInsert(&scope, &sym->n, SymbolCompare);
    }
    const char *probes[] = {"a", "ab",  "aa",  "U16",   "column",   "\xC3\xA9", "~", "\x7F",
                            "c", "abc", "U64", "colum", "\xC3\xA8", "A",        ""};
    for (const char *n : probes) {
        String s = Str(n);
        // Casting the node to a Symbol relies on n being at the start of the record; a null node
        // stays a null symbol. Comparing addresses also tells which of several equal names was
        // found.
        EXPECT_EQ(SymbolScopeFind(&scope, &s),
                  reinterpret_cast<Symbol *>(TreeFind(&scope, &s, SymbolCompareKey)))
            << n;
    }
    String a = Str("a");
    EXPECT_EQ(SymbolScopeFind(nullptr, &a), nullptr);
    EXPECT_EQ(SymbolScopeFind(&scope, nullptr), nullptr);
    Tree empty;
    EXPECT_EQ(SymbolScopeFind(&empty, &a), nullptr);
    TreeWhack(&scope, SymbolWhack, nullptr);
}

// A table over an intrinsic scope of "int" and "float", with the caller's
// trees kept in the fixture and whacked at the end.
class SymbolTableTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char *names[] = {"int", "float"};
        for (int n = 0; n < 2; ++n) {
            String s = Str(names[n]);
            ASSERT_RC(0u, SymbolMake(&builtin[n], &s, kDecl, nullptr));
            TreeInsert(&intrinsic, &builtin[n]->n, SymbolCompare);
        }
        ASSERT_RC(0u, SymbolTableInit(&table, &intrinsic));
    }
    // The table goes first, while the trees its scopes refer to still exist.
    void TearDown() override {
        SymbolTableWhack(&table);
        for (Tree *tree : {&intrinsic, &outer, &inner}) TreeWhack(tree, SymbolWhack, nullptr);
    }
    // Creates in the innermost scope and checks the code against want. The pointer starts non-null
    // so that a failure has to clear it. EXPECT is used because a fatal assertion of gtest needs a
    // function returning void.
    Symbol *Create(const char *name, uint32_t type = kDecl, RC want = 0) {
        Symbol *sym = reinterpret_cast<Symbol *>(&table);
        String s = Str(name);
        EXPECT_RC(want, SymbolTableCreateSymbol(&table, &sym, &s, type, nullptr)) << name;
        if (want != 0) {
            EXPECT_EQ(sym, nullptr);
        }
        return sym;
    }
    Symbol *Namespace(const char *name, RC want = 0) {
        Symbol *ns = reinterpret_cast<Symbol *>(&table);
        String s = Str(name);
        EXPECT_RC(want, SymbolTableCreateNamespace(&table, &ns, &s)) << name;
        if (want != 0) {
            EXPECT_EQ(ns, nullptr);
        }
        return ns;
    }
    Symbol *Find(Symbol *(*find)(const SymbolTable *, const String *), const char *name) {
        String s = Str(name);
        return find(&table, &s);
    }
    Tree intrinsic, outer, inner;
    Symbol *builtin[2];
    SymbolTable table;
};

TEST_F(SymbolTableTest, TheIntrinsicScopeIsReadOnly) {
    const RC readonly = RC(rcText, rcTree, rcInserting, rcTree, rcReadonly);
    Create("x", kDecl, readonly);
    Namespace("a", readonly);
    SymbolTablePopScope(&table);  // the intrinsic scope stays
    EXPECT_EQ(table.scopes.len, 1u);
    EXPECT_EQ(table.intrinsic, 1u);
    Symbol *found = Find(SymbolTableFind, "int");
    ASSERT_NE(found, nullptr);
    EXPECT_RC(RC(rcText, rcTree, rcRemoving, rcTree, rcReadonly),
              SymbolTableRemoveSymbol(&table, found));
    EXPECT_EQ(Find(SymbolTableFind, "int"), found);
    String name = Str("x");
    Symbol sym_probe{};
    EXPECT_RC(readonly, SymbolTableDupSymbol(&table, nullptr, &sym_probe, kDecl, nullptr));
    EXPECT_RC(RC(rcText, rcTree, rcInserting, rcSelf, rcNull),
              SymbolTableCreateSymbol(nullptr, nullptr, &name, kDecl, nullptr));
    EXPECT_RC(RC(rcText, rcTree, rcConstructing, rcSelf, rcNull),
              SymbolTableInit(nullptr, nullptr));
}

TEST_F(SymbolTableTest, DuplicatesAndShadowsThroughScopes) {
    ASSERT_RC(0u, SymbolTablePushScope(&table, &outer));
    Create("", kDecl, RC(rcText, rcTree, rcInserting, rcString, rcEmpty));
    EXPECT_RC(RC(rcText, rcTree, rcInserting, rcString, rcNull),
              SymbolTableCreateSymbol(&table, nullptr, nullptr, kDecl, nullptr));
    Symbol *x_outer = Create("x");
    Symbol *int_outer = Create("int");
    Create("x", kDecl, RC(rcCont, rcTree, rcInserting, rcNode, rcExists));
    ASSERT_RC(0u, SymbolTablePushScope(&table, &inner));
    Symbol *x_inner = Create("x");
    Symbol *y_inner = Create("y");
    ASSERT_NE(x_inner, nullptr);
    EXPECT_NE(x_inner, x_outer);

    const Symbol *int_intrinsic = builtin[0];
    // SymbolTableFind takes the innermost match, SymbolTableFindLocal looks in the innermost scope
    // alone, SymbolTableFindGlobal in outer, the first one above the intrinsic scope, and
    // SymbolTableFindIntrinsic in the intrinsic scope. So "int" gives int_outer from the first,
    // nothing locally and builtin[0] from the last.
    struct Case {
        Symbol *(*find)(const SymbolTable *, const String *);
        const char *name;
        const Symbol *want;
    } cases[] = {
        {SymbolTableFind, "x", x_inner},
        {SymbolTableFind, "int", int_outer},
        {SymbolTableFind, "float", builtin[1]},
        {SymbolTableFind, "zz", nullptr},
        {SymbolTableFind, "", nullptr},
        {SymbolTableFindLocal, "x", x_inner},
        {SymbolTableFindLocal, "int", nullptr},
        {SymbolTableFindGlobal, "x", x_outer},
        {SymbolTableFindGlobal, "int", int_outer},
        {SymbolTableFindGlobal, "y", nullptr},
        {SymbolTableFindIntrinsic, "int", int_intrinsic},
        {SymbolTableFindIntrinsic, "x", nullptr},
    };
    for (const Case &c : cases) EXPECT_EQ(Find(c.find, c.name), c.want) << c.name;
    String none = Str("x");
    EXPECT_EQ(SymbolTableFind(&table, nullptr), nullptr);
    EXPECT_EQ(SymbolTableFind(nullptr, &none), nullptr);

    // Shadowed declarations, from the inner one outwards.
    uint32_t pos = 0;
    // With pos at 0 the search begins below the scope that holds the symbol. A hit stores the
    // index of its scope plus one: intrinsic is 0, outer 1 and inner 2, so x_outer gives 2 and the
    // next call goes on below index 1.
    EXPECT_EQ(SymbolTableFindNext(&table, x_inner, &pos), x_outer);
    EXPECT_EQ(pos, 2u);
    EXPECT_EQ(SymbolTableFindNext(&table, x_outer, &pos), nullptr);
    EXPECT_EQ(pos, 0u);
    EXPECT_EQ(SymbolTableFindNext(&table, x_outer, nullptr), nullptr);
    EXPECT_EQ(SymbolTableFindNext(&table, y_inner, nullptr), nullptr);
    pos = 0;
    EXPECT_EQ(SymbolTableFindNext(&table, int_outer, &pos), int_intrinsic);
    EXPECT_EQ(pos, 1u);
    EXPECT_EQ(SymbolTableFindNext(&table, int_intrinsic, &pos), nullptr);
    pos = 9;  // beyond the scopes: starts from the one holding the symbol
    EXPECT_EQ(SymbolTableFindNext(&table, x_inner, &pos), x_outer);
    EXPECT_EQ(pos, 2u);
    // Has a name that exists in two scopes but is in no tree itself; the lookup goes by the symbol
    // and not by its name, and still resets pos.
    Symbol stranger{};
    stranger.name = Str("x");
    pos = 5;
    EXPECT_EQ(SymbolTableFindNext(&table, &stranger, &pos), nullptr);
    EXPECT_EQ(pos, 0u);

    // Popping the inner scope uncovers the outer declaration.
    SymbolTablePopScope(&table);
    // The popped tree keeps its symbols, x_inner and y_inner; TearDown frees them.
    EXPECT_EQ(Find(SymbolTableFind, "x"), x_outer);
    EXPECT_EQ(Find(SymbolTableFindLocal, "y"), nullptr);
}

TEST_F(SymbolTableTest, NamespacesNestAndAreShared) {
    ASSERT_RC(0u, SymbolTablePushScope(&table, &outer));
    Symbol *a = Namespace("a");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->type, kNamespace);
    EXPECT_EQ(a->dad, nullptr);
    // Pushing a namespace makes its members the innermost scope and the namespace the current one,
    // so what is created next lands in it and gets it as dad.
    ASSERT_RC(0u, SymbolTablePushNamespace(&table, a));
    EXPECT_EQ(table.ns, a);
    Symbol *b = Namespace("b");
    ASSERT_RC(0u, SymbolTablePushNamespace(&table, b));
    Symbol *x = Create("x");
    EXPECT_EQ(x->dad, b);
    EXPECT_EQ(b->dad, a);
    EXPECT_EQ(Qualified(x), "a:b:x");
    EXPECT_EQ(Find(SymbolTableFindLocal, "x"), x);
    SymbolTablePopNamespace(&table);
    EXPECT_EQ(table.ns, a);
    EXPECT_EQ(Find(SymbolTableFind, "x"), nullptr);
    SymbolTablePopNamespace(&table);
    EXPECT_EQ(table.ns, nullptr);
    EXPECT_EQ(table.scopes.len, 2u);
    SymbolTablePopNamespace(&table);  // no namespace current: nothing
    EXPECT_EQ(table.scopes.len, 2u);

    // Declaring the namespace again shares its members; another kind of symbol refuses.
    EXPECT_EQ(Namespace("a"), a);
    Create("plain");
    Namespace("plain", RC(rcText, rcTree, rcInserting, rcName, rcExists));
    Namespace("", RC(rcText, rcTree, rcInserting, rcString, rcEmpty));

    // A symbol of another table with the same path resolves to this one's.
    SymbolTable other;
    Tree other_scope;
    // Without an intrinsic tree the table starts with no scope, which is why one push gives a
    // length of 1 below.
    ASSERT_RC(0u, SymbolTableInit(&other, nullptr));
    ASSERT_RC(0u, SymbolTablePushScope(&other, &other_scope));
    Symbol *dup = nullptr;
    // The copy rebuilds the path, making a and b in the other table before x. Type and object come
    // from the arguments, here kDecl + 1 and the table's address, not from x.
    ASSERT_RC(0u, SymbolTableDupSymbol(&other, &dup, x, kDecl + 1, &other));
    ASSERT_NE(dup, nullptr);
    EXPECT_EQ(Qualified(dup), "a:b:x");
    EXPECT_EQ(dup->type, kDecl + 1);
    EXPECT_EQ(dup->obj, &other);
    EXPECT_EQ(other.scopes.len, 1u);
    EXPECT_EQ(other.ns, nullptr);
    EXPECT_EQ(SymbolTableFindSymbol(&table, dup), x);
    EXPECT_EQ(SymbolTableFindSymbol(&other, x), dup);
    EXPECT_EQ(SymbolTableFindSymbol(&other, b), dup->dad);
    // A second copy fails in the last step and still restores the table.
    EXPECT_RC(RC(rcCont, rcTree, rcInserting, rcNode, rcExists),
              SymbolTableDupSymbol(&other, nullptr, x, kDecl, nullptr));
    EXPECT_EQ(other.scopes.len, 1u);
    EXPECT_EQ(other.ns, nullptr);
    SymbolTableWhack(&other);
    TreeWhack(&other_scope, SymbolWhack, nullptr);
}

TEST_F(SymbolTableTest, FindSymbolGoesOnInOuterScopes) {
    // The inner scope has an "a" that is no namespace; the path resolves in the outer one.
    ASSERT_RC(0u, SymbolTablePushScope(&table, &outer));
    Symbol *a = Namespace("a");
    ASSERT_RC(0u, SymbolTablePushNamespace(&table, a));
    Symbol *x = Create("x");
    SymbolTablePopNamespace(&table);
    ASSERT_RC(0u, SymbolTablePushScope(&table, &inner));
    Create("a");
    // In inner "a" is a plain symbol without members, so the path a:x cannot go on there and the
    // search moves out to outer. Namespace, by contrast, looks at the innermost "a" and refuses
    // it.
    EXPECT_EQ(SymbolTableFindSymbol(&table, x), x);
    Symbol *a2 = Namespace("a", RC(rcText, rcTree, rcInserting, rcName, rcExists));
    EXPECT_EQ(a2, nullptr);
}

TEST_F(SymbolTableTest, RemovingTheLastMemberRemovesEmptyNamespacesUpwards) {
    ASSERT_RC(0u, SymbolTablePushScope(&table, &outer));
    Symbol *keep = Create("keep");
    Symbol *a = Namespace("a");
    ASSERT_RC(0u, SymbolTablePushNamespace(&table, a));
    Symbol *b = Namespace("b");
    ASSERT_RC(0u, SymbolTablePushNamespace(&table, b));
    Symbol *x = Create("x");
    SymbolTablePopNamespace(&table);
    SymbolTablePopNamespace(&table);

    // After this a and b are dangling, and x, taken out but not freed, belongs to the test.
    EXPECT_RC(0u, SymbolTableRemoveSymbol(&table, x));  // b, then a, are freed
    EXPECT_EQ(Find(SymbolTableFind, "a"), nullptr);
    EXPECT_EQ(Find(SymbolTableFind, "keep"), keep);
    EXPECT_EQ(outer.root, &keep->n);
    // A symbol that claims a namespace without being one of its members.
    Symbol *c = Namespace("c");
    ASSERT_RC(0u, SymbolTablePushNamespace(&table, c));
    Create("y");
    SymbolTablePopNamespace(&table);
    // Replaces the dad that was freed above. The member y keeps c from being empty, and x is not
    // in c's tree, which is what rcCorrupt reports; c has to survive the attempt.
    x->dad = c;
    EXPECT_RC(RC(rcText, rcTree, rcRemoving, rcNode, rcCorrupt),
              SymbolTableRemoveSymbol(&table, x));
    EXPECT_EQ(Find(SymbolTableFind, "c"), c);
    MemFree(x);

    // Removal does not free, so keep can be passed again to see rcNotFound before it goes to
    // MemFree.
    EXPECT_RC(0u, SymbolTableRemoveSymbol(&table, keep));
    EXPECT_EQ(outer.root, &c->n);
    EXPECT_RC(RC(rcText, rcTree, rcRemoving, rcNode, rcNotFound),
              SymbolTableRemoveSymbol(&table, keep));
    MemFree(keep);
    EXPECT_RC(RC(rcText, rcTree, rcRemoving, rcSelf, rcNull),
              SymbolTableRemoveSymbol(nullptr, keep));
    EXPECT_RC(RC(rcText, rcTree, rcRemoving, rcParam, rcNull),
              SymbolTableRemoveSymbol(&table, nullptr));
}

TEST_F(SymbolTableTest, RemovalKeepsANamespaceThatIsInUse) {
    ASSERT_RC(0u, SymbolTablePushScope(&table, &outer));
    Symbol *a = Namespace("a");
    ASSERT_RC(0u, SymbolTablePushNamespace(&table, a));
    Symbol *x = Create("x");
    // x is the last member, but a is still pushed; freeing it would leave a scope pointing at
    // freed members.
    EXPECT_RC(0u, SymbolTableRemoveSymbol(&table, x));
    MemFree(x);
    EXPECT_EQ(Find(SymbolTableFind, "a"), a);  // its tree is still a scope
    SymbolTablePopNamespace(&table);
    EXPECT_EQ(a->members.root, nullptr);
}

}  // namespace
