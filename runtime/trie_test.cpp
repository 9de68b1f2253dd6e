/*
 * Tests the trie that maps UTF-8 keys to caller-owned nodes: building character sets, splitting
 * leaves, growing the set, looking up, unlinking and walking. The fixture keeps records in a
 * deque, links them into one trie and takes that trie down before the records go. Small cases
 * assert exact shapes and return codes, while Check walks a whole trie and returns the text of a
 * broken rule, or an empty string. The random test drives the same fixture from a seed and
 * compares lookups, prefix walks and removals with a multimap.
 */
#include "runtime/trie.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "testsupport/rc_expect.h"

namespace {

// The node must stay the first member: callbacks and tree walks cast node pointers straight back
// to Value, which works only while both start at the same address.
struct Value {
    TrieNode node;
    std::string text;
    // Tells records with equal keys apart, so tests can check which one was linked and in what
    // order.
    int tag;
};

// Owns the values; the trie only links them.
class TrieFixture : public ::testing::Test {
protected:
    Trie trie{};
    // A deque, because push_back leaves references to existing elements valid. The trie holds
    // pointers to these nodes, and each key points into its own record's text, so a vector that
    // moved its elements would break both.
    std::deque<Value> values;
    // True while trie holds a successful TrieInit that still needs a TrieWhack.
    bool live = false;

    // May be called more than once in a test: the earlier trie is taken down first. If TrieInit
    // fails, the assertion returns from here with live still false, so TearDown leaves the trie
    // alone.
    void Init(const char *accept, uint32_t limit, bool expand = false) {
        if (live) TrieWhack(&trie, nullptr, nullptr);
        live = false;
        ASSERT_RC(0u, TrieInit(&trie, accept, limit, expand));
        live = true;
    }
    // Runs before the fixture's members are destroyed, so the trie is taken down while the records
    // it links still exist.
    void TearDown() override {
        if (live) TrieWhack(&trie, nullptr, nullptr);
    }
    // Creates a record without linking it, for tests that expect an insert to fail or that need a
    // second record with an equal key.
    Value *Make(const std::string &key, int tag = 0) {
        values.push_back(Value{});
        Value *v = &values.back();
        v->text = key;
        v->tag = tag;
        // Set only once the record is in its final place, since the key borrows text's buffer. It
        // carries both a byte size and a character count: a two-byte character such as "\xc3\xa9"
        // has size 2 but length 1, and trie depth is compared with the length.
        StringInit(&v->node.key, v->text.data(), uint32_t(v->text.size()),
                   Utf8Count(v->text.data(), v->text.size()));
        return v;
    }
    // A failed insert is reported but does not stop the test, and the record is returned either
    // way.
    Value *Add(const std::string &key, int tag = 0) {
        Value *v = Make(key, tag);
        EXPECT_RC(0u, TrieInsert(&trie, &v->node)) << key;
        return v;
    }
    // Over the caller's bytes: literals stay, temporaries would not.
    static String Key(std::string_view s) {
        String k;
        StringInit(&k, s.data(), uint32_t(s.size()), Utf8Count(s.data(), s.size()));
        return k;
    }
    // The lookup key borrows s, which outlives the call. With duplicates, the result is one of the
    // equal records.
    TrieNode *Find(const std::string &s) const {
        String k = Key(s);
        return TrieFind(&trie, &k);
    }
    // Tags in TrieForEach order.
    std::vector<int> Tags() const {
        std::vector<int> out;
        TrieForEach(
            &trie,
            [](TrieNode *n, void *d) {
                static_cast<std::vector<int> *>(d)->push_back(reinterpret_cast<Value *>(n)->tag);
            },
            &out);
        return out;
    }
    // Takes one byte as the code point, so it suits ASCII only. The cast to uint8_t keeps a
    // negative char from widening into a huge code point.
    uint16_t Index(char c) const { return TrieCharIndex(&trie, uint8_t(c)); }
};

// Relies on two nestings: the tree node begins the TrieNode, and the TrieNode begins the Value.
const Value *AsValue(const TreeNode *n) {
    return reinterpret_cast<const Value *>(n);
}

std::vector<std::string> KeysOf(const TrieTransition *t) {
    std::vector<std::string> out;
    for (const TreeNode *n = TreeFirst(&t->vals); n != nullptr; n = TreeNodeNext(n))
        out.push_back(AsValue(n)->text);
    return out;
}

// Checks the structure below t: depths, counts, placement and split state.
void CheckTransition(const Trie &trie, const TrieTransition *t, uint32_t depth, std::string *err) {
    if (!err->empty()) return;
    if (t->depth != depth) *err = "depth";
    // Splits the values held here into those whose key ends at this depth and those with
    // characters left, since the two are counted separately.
    uint32_t ending = 0, longer = 0;
    for (const TreeNode *n = TreeFirst(&t->vals); n != nullptr; n = TreeNodeNext(n)) {
        uint32_t len = AsValue(n)->node.key.len;
        if (len < depth) *err = "value above its transition";
        (len == depth ? ending : longer) += 1;
    }
    // In a leaf, vcnt counts ending values and tcnt the longer ones. The limit binds only when a
    // longer value is present, because splitting cannot separate keys that end here: with limit 2,
    // three records "a" at depth 1 give vcnt 3 and tcnt 0, which is valid.
    if (t->child == nullptr) {
        if (t->vcnt != ending || t->tcnt != longer) *err = "leaf counts";
        if (t->tcnt != 0 && t->tcnt + t->vcnt > trie.limit) *err = "leaf over its limit";
        return;
    }
    // Once a transition branches, tcnt changes meaning and counts the occupied child slots instead
    // of longer values.
    uint32_t kids = 0;
    for (uint32_t i = 0; i < trie.width; ++i) {
        const TrieTransition *c = t->child[i];
        if (c == nullptr) continue;
        ++kids;
        // Every value below goes through slot i at this depth.
        std::vector<const TrieTransition *> todo{c};
        while (!todo.empty()) {
            const TrieTransition *x = todo.back();
            todo.pop_back();
            for (const TreeNode *n = TreeFirst(&x->vals); n != nullptr; n = TreeNodeNext(n)) {
                const String &k = AsValue(n)->node.key;
                const char *p = Utf8CharAt(k.addr, k.size, depth);
                uint32_t ch = 0;
                Utf8Decode(&ch, p, k.addr + k.size);
                if (TrieCharIndex(&trie, ch) != i) *err = "value under the wrong slot";
            }
            if (x->child != nullptr)
                for (uint32_t j = 0; j < trie.width; ++j)
                    if (x->child[j] != nullptr) todo.push_back(x->child[j]);
        }
        CheckTransition(trie, c, depth + 1, err);
    }
    // After a split, longer values must have moved into children; only keys that end exactly here
    // may remain.
    if (longer != 0) *err = "longer value in a branching transition";
    if (t->tcnt != kids || t->vcnt != ending) *err = "branching counts";
}

// An empty string means no broken rule was found. A trie without a root passes, as there is
// nothing to check.
std::string Check(const Trie &trie) {
    std::string err;
    if (trie.root != nullptr) CheckTransition(trie, trie.root, 0, &err);
    return err;
}

// ---- character set ----

struct InitCase {
    // The set to accept, where a dash between two characters forms a range.
    const char *accept;
    uint32_t limit;
    RC rc;
    // Null for the cases that must fail, where it is not read.
    const char *members;  // in index order
};

TEST(TrieInitTest, CharacterSets) {
    const RC invalid = RC(rcCont, rcTrie, rcConstructing, rcChar, rcInvalid);
    // A dash is literal when it cannot form a range: alone, or right after a finished range, so
    // "a-c-e" is a to c, then a dash, then e. In "--0" the first dash starts a range that runs up
    // to 0. Members come out sorted with duplicates dropped, so "zaa" gives "az". A range left
    // open, one that runs backwards and malformed UTF-8 are refused.
    const InitCase cases[] = {
        {"-", 0, 0, "-"},
        {"a-", 0, invalid, nullptr},
        {"c-a", 0, invalid, nullptr},
        {"a-c-e", 0, 0, "-abce"},
        {"a-cx", 0, 0, "abcx"},
        {"--0", 0, 0, "-./0"},
        {"zaa", 0, 0, "az"},
        {"a\xff", 0, invalid, nullptr},
        {"a\xc3", 0, invalid, nullptr},
        {"", 0, RC(rcCont, rcTrie, rcConstructing, rcString, rcEmpty), nullptr},
        {"a", 0x10000, RC(rcCont, rcTrie, rcConstructing, rcParam, rcExcessive), nullptr},
    };
    for (const InitCase &c : cases) {
        Trie trie{};
        ASSERT_RC(c.rc, TrieInit(&trie, c.accept, c.limit, false)) << c.accept;
        // A failed init must leave no map behind, which is why these cases skip TrieWhack.
        if (c.rc != 0) {
            EXPECT_EQ(trie.map, nullptr);
            continue;
        }
        std::string members;
        // Index 0 is kept for characters outside the set, so members start at 1 and width is one
        // more than their number: "a-cx" has four members and width 5.
        for (uint32_t i = 1; i < trie.width; ++i) members += char(trie.rmap[i]);
        EXPECT_EQ(members, c.members) << c.accept;
        EXPECT_EQ(trie.rmap[0], 0u);
        // rmap takes an index to its character and TrieCharIndex goes the other way, so the round
        // trip must give back the same index.
        for (uint32_t i = 1; i < trie.width; ++i) EXPECT_EQ(TrieCharIndex(&trie, trie.rmap[i]), i);
        EXPECT_EQ(TrieCharIndex(&trie, 0x10000), 0);
        TrieWhack(&trie, nullptr, nullptr);
    }
    EXPECT_RC(RC(rcCont, rcTrie, rcConstructing, rcSelf, rcNull), TrieInit(nullptr, "a", 0, false));
    Trie trie{};
    EXPECT_RC(RC(rcCont, rcTrie, rcConstructing, rcString, rcNull),
              TrieInit(&trie, nullptr, 0, false));
}

TEST(TrieInitTest, SetSizeLimit) {
    // U+0100..U+FFFE is 65279 characters; adding 255 more reaches 65534 (width 65535).
    std::string fits = "\x01-\xc3\xbf\xc4\x80-\xef\xbf\xbe";  // 1..0xFF and 0x100..0xFFFE
    Trie trie{};
    ASSERT_RC(0u, TrieInit(&trie, fits.c_str(), 0, false));
    EXPECT_EQ(trie.width, 65535);
    TrieWhack(&trie, nullptr, nullptr);
    const RC excessive = RC(rcCont, rcTrie, rcConstructing, rcRange, rcExcessive);
    std::string over = fits + "\xef\xbf\xbf";  // one more: 65535 characters
    // The refused init reuses the struct taken down above, and must still leave map null.
    EXPECT_RC(excessive, TrieInit(&trie, over.c_str(), 0, false));
    EXPECT_EQ(trie.map, nullptr);
    // One huge range is refused without building a map for it.
    EXPECT_RC(excessive, TrieInit(&trie, "\x01-\xfd\xbf\xbf\xbf\xbf\xbf", 0, false));
    EXPECT_EQ(trie.map, nullptr);
}

// ---- splitting and placement ----

TEST_F(TrieFixture, SplitsWhenLeafExceedsLimit) {
    // With limit 2, "ab" and "ac" fit in the root leaf. "ad" makes three longer values, so the
    // root splits; all three go under 'a', where they again exceed the limit, and that transition
    // splits too. They come to rest in separate leaves at depth 2.
    Init("a-z", 2);
    Add("ab");
    Add("ac");
    EXPECT_EQ(trie.root->child, nullptr);
    Add("ad");
    ASSERT_NE(trie.root->child, nullptr);
    // One occupied slot, although three values lie below it.
    EXPECT_EQ(trie.root->tcnt, 1u);
    const TrieTransition *a = trie.root->child[Index('a')];
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->depth, 1u);
    ASSERT_NE(a->child, nullptr);
    EXPECT_EQ(a->tcnt, 3u);
    for (char c : std::string("bcd")) {
        const TrieTransition *leaf = a->child[Index(c)];
        ASSERT_NE(leaf, nullptr) << c;
        EXPECT_EQ(leaf->child, nullptr);
        EXPECT_EQ(leaf->depth, 2u);
        EXPECT_EQ(KeysOf(leaf), std::vector<std::string>{std::string("a") + c});
    }
    EXPECT_EQ(Check(trie), "");
}

TEST_F(TrieFixture, LimitZeroPlacesValuesAtTheirLength) {
    // At limit 0 a leaf may not hold any longer value, so each key is pushed down until its depth
    // equals its length.
    Init("a-z", 0);
    for (const char *k : {"abc", "a", "ab", "b", "abd"}) Add(k);
    EXPECT_EQ(Check(trie), "");
    std::function<void(const TrieTransition *)> walk = [&](const TrieTransition *t) {
        for (const TreeNode *n = TreeFirst(&t->vals); n != nullptr; n = TreeNodeNext(n))
            EXPECT_EQ(AsValue(n)->node.key.len, t->depth) << AsValue(n)->text;
        if (t->child != nullptr)
            for (uint32_t i = 0; i < trie.width; ++i)
                if (t->child[i] != nullptr) walk(t->child[i]);
    };
    walk(trie.root);
}

TEST_F(TrieFixture, CharactersOutsideTheSetShareSlotZero) {
    // None of x, y and z is in the set, so both keys take slot 0 twice and land in the same leaf.
    // The path no longer tells them apart; the key comparison inside the leaf does.
    Init("a-c", 0);
    Value *xz = Add("xz", 1);
    Value *yz = Add("yz", 2);
    const TrieTransition *zero = trie.root->child[0];
    ASSERT_NE(zero, nullptr);
    EXPECT_EQ(trie.root->tcnt, 1u);
    const TrieTransition *leaf = zero->child[0];
    ASSERT_NE(leaf, nullptr);
    EXPECT_EQ(KeysOf(leaf), (std::vector<std::string>{"xz", "yz"}));
    EXPECT_EQ(Find("xz"), &xz->node);
    EXPECT_EQ(Find("yz"), &yz->node);
    // Follows the same path to the same leaf, so a lookup that trusted the path alone would
    // wrongly return a record.
    EXPECT_EQ(Find("qz"), nullptr);
}

TEST_F(TrieFixture, ExpandingSetGrowsEveryBranchingTransition) {
    // Slot 0 plus 'a' at 1 and 'b' at 2 gives width 3. New characters are numbered in order of
    // arrival, not by code point, because existing child arrays are already indexed by the old
    // numbers.
    Init("ab", 0, true);
    Add("ab");
    ASSERT_NE(trie.root->child, nullptr);
    EXPECT_EQ(trie.width, 3);
    Add("q");
    EXPECT_EQ(trie.width, 4);
    EXPECT_EQ(Index('q'), 3);
    EXPECT_EQ(trie.rmap[3], uint32_t('q'));
    // The new slot exists (and is reachable) in the transitions made before.
    const TrieTransition *a = trie.root->child[Index('a')];
    ASSERT_NE(a, nullptr);
    ASSERT_NE(a->child, nullptr);
    // This array was made when width was 3, so slot 3 is there only if it was grown. It is empty
    // because "q" hangs off the root.
    EXPECT_EQ(a->child[3], nullptr);
    // Below the first code point, between and above: all get new indexes in order.
    Add("a!b~");
    EXPECT_EQ(Index('!'), 4);
    EXPECT_EQ(Index('~'), 5);
    // first and last widen to cover the new code points, while the indexes of 'a' and 'b' stay as
    // they were.
    EXPECT_EQ(trie.first, uint32_t('!'));
    EXPECT_EQ(trie.last, uint32_t('~'));
    EXPECT_EQ(Index('b'), 2);
    EXPECT_EQ(Check(trie), "");
    EXPECT_NE(Find("a!b~"), nullptr);
}

TEST_F(TrieFixture, ExpansionStopsAtWidthLimit) {
    // 65533 characters: one more fits, a second is refused.
    Init("\x01-\xc3\xbf\xc4\x80-\xef\xbf\xbd", 0, true);
    ASSERT_EQ(trie.width, 65534);
    Add("\xef\xbf\xbe");
    EXPECT_EQ(trie.width, 65535);
    Value *v = Make("\xef\xbf\xbf");
    EXPECT_RC(RC(rcCont, rcTrie, rcInserting, rcRange, rcExcessive), TrieInsert(&trie, &v->node));
    // The refused insert must leave the trie as it was: the key is not found and the structure
    // still checks out.
    EXPECT_EQ(Find("\xef\xbf\xbf"), nullptr);
    EXPECT_EQ(Check(trie), "");
}

TEST_F(TrieFixture, UniqueAndDuplicateKeys) {
    Init("a-z", 4);
    Value *first = Add("key", 1);
    Value *again = Make("key", 2);
    TrieNode *existing = nullptr;
    // The refusal carries the tree's code, not the trie's, and existing names the record already
    // linked. The new record stays unlinked, as the tags show.
    EXPECT_RC(RC(rcCont, rcTree, rcInserting, rcNode, rcExists),
              TrieInsertUnique(&trie, &again->node, &existing));
    EXPECT_EQ(existing, &first->node);
    EXPECT_EQ(Tags(), std::vector<int>{1});
    Add("key", 3);
    // A plain insert accepts the duplicate and places it in front of its equal.
    EXPECT_EQ(Tags(), (std::vector<int>{3, 1}));
    EXPECT_RC(0u, TrieInsertUnique(&trie, &Make("kez", 4)->node, &existing));
    // A successful insert clears existing, which still pointed at the first record from the
    // refused call.
    EXPECT_EQ(existing, nullptr);
}

TEST_F(TrieFixture, ArgumentErrors) {
    Init("a-z", 4);
    EXPECT_RC(RC(rcCont, rcTrie, rcInserting, rcSelf, rcNull),
              TrieInsert(nullptr, &Make("a")->node));
    EXPECT_RC(RC(rcCont, rcTrie, rcInserting, rcParam, rcNull), TrieInsert(&trie, nullptr));
    EXPECT_RC(RC(rcCont, rcTrie, rcInserting, rcString, rcEmpty),
              TrieInsert(&trie, &Make("")->node));
    Init("a-z", 0);  // splits at once, so the bad character is decoded
    Add("ab");
    // The failure comes from decoding the character, so its code belongs to the text module rather
    // than to the trie.
    EXPECT_RC(RC(rcText, rcChar, rcRemoving, rcChar, rcInvalid),
              TrieInsert(&trie, &Make("a\xc3")->node));
    TrieNode *node = nullptr;
    // The size covers the whole allocation including the node itself, so anything below
    // sizeof(TrieNode) is refused and larger sizes leave room for the caller's data.
    EXPECT_RC(RC(rcCont, rcNode, rcAllocating, rcParam, rcInvalid),
              TrieNodeMake(&node, sizeof(TrieNode) - 1));
    EXPECT_RC(RC(rcCont, rcNode, rcAllocating, rcParam, rcNull), TrieNodeMake(nullptr, 64));
    ASSERT_RC(0u, TrieNodeMake(&node, sizeof(TrieNode) + 8));
    TrieNodeWhack(node);
}

TEST_F(TrieFixture, FindAll) {
    Init("a-z", 1);
    for (int i = 0; i < 3; ++i) Add("dup", i);
    Add("dupe", 9);
    Add("du", 8);
    TrieNode *got[4] = {};
    // A nonzero start, so the checks show that the call writes the count itself.
    uint32_t count = 7;
    String k = Key("dup");
    // With too small a buffer the call fills what fits and still reports the full number of
    // matches, so a caller can retry with enough room. "du" and "dupe" are not counted, since only
    // whole keys match.
    EXPECT_RC(RC(rcCont, rcTrie, rcSelecting, rcBuffer, rcInsufficient),
              TrieFindAll(&trie, &k, got, 1, &count));
    EXPECT_EQ(count, 3u);
    EXPECT_NE(got[0], nullptr);
    EXPECT_EQ(got[1], nullptr);
    ASSERT_RC(0u, TrieFindAll(&trie, &k, got, 4, &count));
    ASSERT_EQ(count, 3u);
    std::vector<int> tags;
    for (uint32_t i = 0; i < count; ++i) tags.push_back(reinterpret_cast<Value *>(got[i])->tag);
    // Sorted so that the test does not depend on the order in which equal keys are returned.
    std::sort(tags.begin(), tags.end());
    EXPECT_EQ(tags, (std::vector<int>{0, 1, 2}));
    String missing = Key("dun");
    EXPECT_RC(RC(rcCont, rcTrie, rcSelecting, rcString, rcNotFound),
              TrieFindAll(&trie, &missing, got, 4, &count));
    EXPECT_EQ(count, 0u);
    EXPECT_RC(RC(rcCont, rcTrie, rcSelecting, rcBuffer, rcNull),
              TrieFindAll(&trie, &k, nullptr, 1, &count));
    // Limit 1 has split the transition for "du", so finding the third character's slot means
    // decoding the broken byte.
    String bad = Key("du\xc3");
    EXPECT_RC(RC(rcText, rcChar, rcRemoving, rcChar, rcInvalid),
              TrieFindAll(&trie, &bad, got, 4, &count));
}

TEST_F(TrieFixture, PrefixWalkLongestFirst) {
    Init("a-z", 1);
    for (const char *k : {"a", "ab", "abc", "abd", "b"}) Add(k);
    std::vector<std::string> seen;
    String text = Key("abcz");
    // Returns false when no callback asked to stop. "abcz" itself is not stored, so the walk
    // begins with "abc"; "abd" and "b" are not prefixes of the text.
    EXPECT_FALSE(TriePrefixDoUntil(
        &trie, &text,
        [](TrieNode *n, void *d) {
            static_cast<std::vector<std::string> *>(d)->push_back(
                reinterpret_cast<Value *>(n)->text);
            return false;
        },
        &seen));
    EXPECT_EQ(seen, (std::vector<std::string>{"abc", "ab", "a"}));
    seen.clear();
    // Returning true at "ab" ends the walk there, so "a" is not visited.
    EXPECT_TRUE(TriePrefixDoUntil(
        &trie, &text,
        [](TrieNode *n, void *d) {
            static_cast<std::vector<std::string> *>(d)->push_back(
                reinterpret_cast<Value *>(n)->text);
            return reinterpret_cast<Value *>(n)->text == "ab";
        },
        &seen));
    EXPECT_EQ(seen, (std::vector<std::string>{"abc", "ab"}));
}

TEST_F(TrieFixture, UnlinkFreesEmptiedPath) {
    Init("a-z", 0);
    Value *only = Add("abc");
    EXPECT_TRUE(TrieUnlink(&trie, &only->node));
    // The only value is gone, so the whole chain down to it is freed, the root included.
    EXPECT_EQ(trie.root, nullptr);
    // Unlinking a record that is no longer linked reports false.
    EXPECT_FALSE(TrieUnlink(&trie, &only->node));
    Value *ab = Add("ab");
    Value *abcd = Add("abcd");
    Value *abx = Add("abx");
    // ab ends at a branching transition; its children stay.
    EXPECT_TRUE(TrieUnlink(&trie, &ab->node));
    EXPECT_EQ(Find("ab"), nullptr);
    EXPECT_EQ(Find("abcd"), &abcd->node);
    EXPECT_EQ(Check(trie), "");
    // Removing abcd frees its chain below the transition for "ab".
    EXPECT_TRUE(TrieUnlink(&trie, &abcd->node));
    const TrieTransition *b = trie.root->child[Index('a')]->child[Index('b')];
    EXPECT_EQ(b->child[Index('c')], nullptr);
    // Only the slot for 'x' remains of the two that were occupied.
    EXPECT_EQ(b->tcnt, 1u);
    EXPECT_EQ(Check(trie), "");
    // Unlinking goes by the record, not by its key, so "abx" stays linked.
    EXPECT_FALSE(TrieUnlink(&trie, &Make("abx")->node));  // equal key, other record
    EXPECT_TRUE(TrieUnlink(&trie, &abx->node));
    EXPECT_EQ(trie.root, nullptr);
}

TEST_F(TrieFixture, EqualKeysReverseThroughSplit) {
    // Two records fit in the root leaf, newest first. The third exceeds the limit, and the split
    // moves R, Q, P one by one into the child, each in front of its equals, which turns the order
    // into P, Q, R. The child then holds three ending values and does not split further.
    Init("a-z", 2);
    Add("a", 'P');
    Add("a", 'Q');
    EXPECT_EQ(Tags(), (std::vector<int>{'Q', 'P'}));
    Add("a", 'R');
    ASSERT_NE(trie.root->child, nullptr);
    EXPECT_EQ(Tags(), (std::vector<int>{'P', 'Q', 'R'}));
}

// ---- against a model over random keys ----

struct RandomCase {
    uint32_t seed;
    uint32_t limit;
    bool expand;
};

// Joins the fixture to a parameter, so each case gets a fresh trie and its own seed.
class TrieRandomTest : public TrieFixture, public ::testing::WithParamInterface<RandomCase> {};

TEST_P(TrieRandomTest, MatchesModel) {
    const RandomCase &c = GetParam();
    std::mt19937 rng(c.seed);
    // Expanding tries start small and meet a few non-ASCII characters.
    const char *accept = c.expand ? "ab" : "a-h";
    Init(accept, c.limit, c.expand);
    // Without expansion all these letters lie in the accepted set. With it, the characters after
    // "a" and "b" force the set to grow during the inserts.
    const std::vector<std::string> alphabet =
        c.expand ? std::vector<std::string>{"a", "b", "c", "d", "\xc3\xa9", "\xe2\x82\xac"}
                 : std::vector<std::string>{"a", "b", "c", "d", "e", "f", "g", "h"};
    // Two draws in three pick from the first two letters only, so keys share long prefixes and
    // repeat often. max_len counts characters, not bytes.
    auto random_key = [&](size_t max_len) {
        std::string k;
        size_t len = 1 + rng() % max_len;
        for (size_t i = 0; i < len; ++i)
            k += alphabet[rng() % 3 == 0 ? rng() % alphabet.size() : rng() % 2];
        return k;
    };
    // Equal keys stay as separate entries, each pointing at its own record in the fixture's deque.
    std::multimap<std::string, Value *> model;
    for (int i = 0; i < 400; ++i) {
        Value *v = Add(random_key(7), i);
        model.emplace(v->text, v);
    }
    ASSERT_EQ(Check(trie), "");

    // The assertion inside returns only from this lambda, so after a failure here the test itself
    // goes on.
    auto verify = [&]() {
        for (const auto &[key, v] : model) {
            TrieNode *found = Find(key);
            ASSERT_NE(found, nullptr) << key;
            EXPECT_EQ(reinterpret_cast<Value *>(found)->text, key);
            uint32_t count = 0;
            String k = Key(key);
            // A null buffer of capacity 0 only asks for the count. It returns success when nothing
            // matches and an error when something does, so the test compares the two conditions
            // rather than expecting zero.
            EXPECT_EQ(TrieFindAll(&trie, &k, nullptr, 0, &count) == 0, model.count(key) == 0);
            EXPECT_EQ(count, model.count(key)) << key;
        }
        for (int i = 0; i < 200; ++i) {
            // Up to 8 characters, one more than the stored keys, so some lookups run past the
            // deepest value.
            std::string k = random_key(8);
            EXPECT_EQ(Find(k) != nullptr, model.count(k) != 0) << k;
            // Prefix walk: every key that starts k, longest first.
            std::vector<std::string> want, got;
            // Shortens by one byte at a time. A cut inside a multi-byte character matches nothing,
            // as stored keys consist of whole characters. Duplicates appear once per record, as in
            // the trie's walk.
            for (size_t n = k.size(); n > 0; --n) {
                auto range = model.equal_range(k.substr(0, n));
                for (auto it = range.first; it != range.second; ++it) want.push_back(it->first);
            }
            String text = Key(k);
            TriePrefixDoUntil(
                &trie, &text,
                [](TrieNode *n, void *d) {
                    static_cast<std::vector<std::string> *>(d)->push_back(
                        reinterpret_cast<Value *>(n)->text);
                    return false;
                },
                &got);
            EXPECT_EQ(got, want) << k;
        }
        size_t visited = 0;
        std::string prev;
        bool sorted = true;
        TrieForEach(
            &trie,
            [](TrieNode *n, void *d) {
                ++*static_cast<size_t *>(d);
                (void)n;
            },
            &visited);
        EXPECT_EQ(visited, model.size());
        // Over a fixed set, index order is code point order: the walk is sorted.
        if (!c.expand) {
            std::vector<std::string> keys;
            TrieForEach(
                &trie,
                [](TrieNode *n, void *d) {
                    static_cast<std::vector<std::string> *>(d)->push_back(
                        reinterpret_cast<Value *>(n)->text);
                },
                &keys);
            sorted = std::is_sorted(keys.begin(), keys.end());
        }
        EXPECT_TRUE(sorted);
    };
    verify();

    // Remove about half, then check everything again.
    for (auto it = model.begin(); it != model.end();) {
        if (rng() % 2 == 0) {
            ASSERT_TRUE(TrieUnlink(&trie, &it->second->node)) << it->first;
            it = model.erase(it);
        } else {
            ++it;
        }
    }
    ASSERT_EQ(Check(trie), "");
    verify();
    for (auto &[key, v] : model) ASSERT_TRUE(TrieUnlink(&trie, &v->node));
    // With the last value removed, no transition may be left over.
    EXPECT_EQ(trie.root, nullptr);
}

// Limits from 0 to 32 cover tries that split at once as well as ones with large leaves, over both
// fixed and growing sets.
INSTANTIATE_TEST_SUITE_P(Seeds, TrieRandomTest,
                         ::testing::Values(RandomCase{1, 0, false}, RandomCase{2, 1, false},
                                           RandomCase{3, 4, false}, RandomCase{4, 32, false},
                                           RandomCase{5, 0, true}, RandomCase{6, 3, true},
                                           RandomCase{7, 16, true}));

TEST(TrieWhackTest, GivesEveryValueToFn) {
    Trie trie{};
    ASSERT_RC(0u, TrieInit(&trie, "a-z", 1, false));
    const char *keys[] = {"x", "xy", "xyz", "q", "qq"};
    for (const char *k : keys) {
        TrieNode *n = nullptr;
        ASSERT_RC(0u, TrieNodeMake(&n, sizeof(TrieNode)));
        // The key borrows the literal, which outlives the node.
        StringInitCString(&n->key, k);
        ASSERT_RC(0u, TrieInsert(&trie, n));
    }
    int freed = 0;
    // Here the nodes are allocated one by one, so the callback frees each as it is handed over.
    // Five keys must give five calls.
    TrieWhack(
        &trie,
        [](TrieNode *n, void *d) {
            ++*static_cast<int *>(d);
            TrieNodeWhack(n);
        },
        &freed);
    EXPECT_EQ(freed, 5);
    // Taking down a null trie must be harmless.
    TrieWhack(nullptr, nullptr, nullptr);
}

TEST_F(TrieFixture, TransitionWalkPaths) {
    Init("a-z", 0);
    Add("ab");
    Add("b");
    // Every path record leads back to the root with the slots taken.
    std::vector<std::string> paths;
    TrieTransitionWalk(
        trie.root, trie.width,
        [](const TrieTransitionPath *p, uint32_t, void *d) {
            std::string s;
            // The root's record has no parent and adds nothing, so its path is empty. Climbing
            // yields the last character first, hence the insert at the front. In "a-z" the letter
            // 'a' has index 1, so index 2 gives 'b'.
            for (; p->parent != nullptr; p = p->parent)
                s.insert(s.begin(), char('a' - 1 + p->index));
            static_cast<std::vector<std::string> *>(d)->push_back(s);
        },
        &paths);
    // A transition comes before its children, and children come in slot order.
    EXPECT_EQ(paths, (std::vector<std::string>{"", "a", "ab", "b"}));
    int calls = 0;
    // The callback returns true on its second call, which must end the walk after two of the four
    // transitions.
    EXPECT_TRUE(TrieTransitionDoUntil(
        trie.root, trie.width,
        [](const TrieTransitionPath *, uint32_t, void *d) { return ++*static_cast<int *>(d) == 2; },
        &calls));
    EXPECT_EQ(calls, 2);
}

}  // namespace
