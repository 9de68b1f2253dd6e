/*
 * Keeps nodes with string keys in a trie whose transitions branch on one character each. A
 * transition starts as a leaf with a sorted tree of values, and once it holds more than the limit,
 * Split moves the longer keys into children. Child slots are numbered by the trie's character map,
 * where index 0 stands for every character outside the set. Insert, find and unlink all follow the
 * key through the same map, so a character must not change its index while a stored key uses it.
 * TrieInit has to come first, and TrieWhack releases the transitions and maps, while the value
 * nodes come from the caller.
 */
#include "runtime/trie.h"

#include <cstring>

#include "runtime/memory.h"

namespace {

// Indexes are 16 bits wide. The width counts slot 0 as well, so a set can have at most 65534
// characters.
constexpr uint32_t kMaxWidth = 65535;

// The cast relies on the TreeNode lying at the very start of TrieNode.
const TrieNode *AsTrieNode(const TreeNode *n) {
    return reinterpret_cast<const TrieNode *>(n);
}
TrieNode *AsTrieNode(TreeNode *n) {
    return reinterpret_cast<TrieNode *>(n);
}

// Compares whole keys, not the part behind the transition's depth, so the same order holds at
// every level.
int CompareNodes(const TreeNode *item, const TreeNode *node) {
    return StringCompare(&AsTrieNode(item)->key, &AsTrieNode(node)->key);
}

int CompareKey(const void *key, const TreeNode *node) {
    return StringCompare(static_cast<const String *>(key), &AsTrieNode(node)->key);
}

// The size test comes first, so memcmp reads no further than both strings reach and is skipped for
// empty ones.
bool SameBytes(const String *a, const String *b) {
    return a->size == b->size && (a->size == 0 || std::memcmp(a->addr, b->addr, a->size) == 0);
}

// ---- character set ----

struct SetElement {
    uint32_t lo;
    uint32_t hi;
};

// Calls fn(lo, hi) for every character and range of accept; false for an
// undecodable character, a range without an end or one whose end lies below
// its start.
template <typename Fn>
bool ParseAccept(const char *accept, Fn fn) {
    const char *end = accept + std::strlen(accept);
    const char *p = accept;
    while (p < end) {
        uint32_t lo;
        int n = Utf8Decode(&lo, p, end);
        if (n <= 0) return false;
        p += n;
        uint32_t hi = lo;
        // A '-' makes a range only straight after a single character. In "a-c-" the first one
        // joins a and c, while the last starts a new element and stands for itself.
        if (p < end && *p == '-') {
            n = Utf8Decode(&hi, p + 1, end);
            if (n <= 0 || hi < lo) return false;
            p += 1 + n;
        }
        // Elements are reported as they are read, so fn may already have run when a later one
        // turns out to be invalid.
        fn(lo, hi);
    }
    return true;
}

// ---- transitions ----

void FreeTransition(TrieTransition *t, uint32_t width, void (*fn)(TrieNode *, void *), void *data) {
    // Children go first, so their values reach fn before those of this transition. The width must
    // be the current one, as it bounds every child array.
    if (t->child != nullptr) {
        for (uint32_t i = 0; i < width; ++i)
            if (t->child[i] != nullptr) FreeTransition(t->child[i], width, fn, data);
        MemFree(t->child);
    }
    if (fn != nullptr) {
        // TreeWhack passes a single data pointer, so the caller's function and its data are packed
        // together. The struct needs to live just for this call.
        struct Thunk {
            void (*fn)(TrieNode *, void *);
            void *data;
        } thunk{fn, data};
        TreeWhack(
            &t->vals,
            [](TreeNode *n, void *d) {
                auto *th = static_cast<Thunk *>(d);
                th->fn(AsTrieNode(n), th->data);
            },
            &thunk);
    } else {
        TreeWhack(&t->vals, nullptr, nullptr);
    }
    MemFree(t);
}

// The first branching transitions of a failed split hold no values yet.
void FreeEmpty(TrieTransition *t) {
    // Releases the slot array but not what the slots point to, so the caller must have dealt with
    // the children before.
    MemFree(t->child);
    MemFree(t);
}

// Gives every child array below t one more empty slot, deepest first. If memory runs out halfway,
// some arrays are larger than trie->width says; nobody reads the extra slot, and a later try
// resizes to the same size.
bool GrowSlots(TrieTransition *t, uint32_t width) {
    if (t->child == nullptr) return true;
    for (uint32_t i = 0; i < width; ++i)
        if (t->child[i] != nullptr && !GrowSlots(t->child[i], width)) return false;
    void *grown = MemResize(t->child, (static_cast<size_t>(width) + 1) * sizeof(TrieTransition *));
    if (grown == nullptr) return false;
    t->child = static_cast<TrieTransition **>(grown);
    t->child[width] = nullptr;
    return true;
}

// Adds ch to the set with the index width.
RC GrowSet(Trie *trie, uint32_t ch) {
    if (trie->width >= kMaxWidth) return RC(rcCont, rcTrie, rcInserting, rcRange, rcExcessive);
    const RC no_memory = RC(rcCont, rcTrie, rcInserting, rcMemory, rcExhausted);
    // The slots must exist before the character gets its index, because that index equals the old
    // width and would lie past the end of the arrays.
    if (trie->root != nullptr && !GrowSlots(trie->root, trie->width)) return no_memory;
    if (ch < trie->first) {
        // The map has to begin earlier, so the old entries shift up. With first 'c', last 'e' and
        // a new 'a' the span is 5 and the old three entries land at offset 2; the gap stays 0,
        // meaning not in the set.
        size_t span = static_cast<size_t>(trie->last) - ch + 1;
        auto *map = static_cast<uint16_t *>(MemAllocZero(span, sizeof(uint16_t)));
        if (map == nullptr) return no_memory;
        std::memcpy(map + (trie->first - ch), trie->map,
                    (static_cast<size_t>(trie->last) - trie->first + 1) * sizeof(uint16_t));
        MemFree(trie->map);
        trie->map = map;
        trie->first = ch;
    } else if (ch > trie->last) {
        size_t old_span = static_cast<size_t>(trie->last) - trie->first + 1;
        size_t span = static_cast<size_t>(ch) - trie->first + 1;
        void *map = MemResize(trie->map, span * sizeof(uint16_t));
        if (map == nullptr) return no_memory;
        trie->map = static_cast<uint16_t *>(map);
        // The resized tail has to be cleared, since characters between the old last and ch are
        // still outside the set.
        std::memset(trie->map + old_span, 0, (span - old_span) * sizeof(uint16_t));
        trie->last = ch;
    }
    // If this fails, the wider map stays in place, but the entry of ch is still 0, so the
    // character counts as outside the set.
    void *rmap = MemResize(trie->rmap, (static_cast<size_t>(trie->width) + 1) * sizeof(uint32_t));
    if (rmap == nullptr) return no_memory;
    trie->rmap = static_cast<uint32_t *>(rmap);
    trie->rmap[trie->width] = ch;
    // The new character takes the old width as its index, and existing indexes stay as they are,
    // so no stored value has to move.
    trie->map[ch - trie->first] = trie->width;
    trie->width += 1;
    return 0;
}

// The index of ch, growing the set for it when the trie does so.
RC IndexFor(Trie *trie, uint32_t ch, uint16_t *index) {
    *index = TrieCharIndex(trie, ch);
    // Without cs_expand the 0 is kept as a valid index, and all characters outside the set share
    // that slot.
    if (*index == 0 && trie->cs_expand) {
        RC rc = GrowSet(trie, ch);
        if (rc != 0) return rc;
        *index = TrieCharIndex(trie, ch);
    }
    return 0;
}

// Takes the next character of rest and its index.
RC PopIndex(Trie *trie, String *rest, uint16_t *index) {
    uint32_t ch;
    RC rc = StringPopChar(rest, &ch);
    if (rc != 0) return rc;
    return IndexFor(trie, ch, index);
}

// The character of key at position pos (a key longer than pos).
RC CharAt(const String *key, uint32_t pos, uint32_t *ch) {
    const char *end = key->addr + key->size;
    // Positions count characters and not bytes, so beyond the start the byte address has to be
    // looked up.
    const char *p = pos == 0 ? key->addr : Utf8CharAt(key->addr, key->size, pos);
    if (p == nullptr || Utf8Decode(ch, p, end) <= 0)
        return RC(rcText, rcChar, rcRemoving, rcChar, rcInvalid);
    return 0;
}

// vcnt counts values whose key ends at this depth. tcnt counts longer keys while t is a leaf, and
// its children once it has branched.
void CountInto(TrieTransition *t, const TrieNode *node) {
    if (node->key.len == t->depth)
        ++t->vcnt;
    else
        ++t->tcnt;
}

// Values that end here cannot move down, so a leaf with nothing else is not split however many it
// holds. With limit 2, one such value and two longer ones make 3 and cause a split. The sum is
// taken in 64 bits so that it cannot wrap.
bool NeedsSplit(const Trie *trie, const TrieTransition *t) {
    return t->child == nullptr && t->tcnt != 0 &&
           static_cast<uint64_t>(t->tcnt) + t->vcnt > trie->limit;
}

// Turns a leaf into a branching transition in two passes. Everything that can fail is done in the
// first, and the values are moved in the second.
RC Split(const Trie *trie, TrieTransition *leaf) {
    const uint32_t width = trie->width;
    auto **child = static_cast<TrieTransition **>(MemAllocZero(width, sizeof(TrieTransition *)));
    if (child == nullptr) return RC(rcCont, rcTrie, rcInserting, rcMemory, rcExhausted);

    // First make every child, so that a failure can leave the leaf as it was.
    RC rc = 0;
    uint32_t made = 0;
    uint32_t seen = 0;
    // The count of longer values ends the scan early, once the last of them has been seen.
    for (TreeNode *n = TreeFirst(&leaf->vals); n != nullptr && seen < leaf->tcnt && rc == 0;
         n = TreeNodeNext(n)) {
        const TrieNode *value = AsTrieNode(n);
        if (value->key.len <= leaf->depth) continue;
        ++seen;
        uint32_t ch;
        rc = CharAt(&value->key, leaf->depth, &ch);
        if (rc != 0) break;
        uint16_t index = TrieCharIndex(trie, ch);
        // Several characters can share index 0, so the slot may already be filled by a different
        // character.
        if (child[index] == nullptr) {
            rc = TrieTransitionMake(&child[index], leaf->depth + 1);
            if (rc == 0) ++made;
        }
    }
    if (rc != 0) {
        // Slots that were not reached, or whose allocation failed, are still null and are skipped.
        for (uint32_t i = 0; i < width; ++i)
            if (child[i] != nullptr) FreeEmpty(child[i]);
        MemFree(child);
        return rc;
    }

    // Then move the longer values down, in ascending order.
    seen = 0;
    TreeNode *next = nullptr;
    for (TreeNode *n = TreeFirst(&leaf->vals); n != nullptr && seen < leaf->tcnt; n = next) {
        // The successor is fetched before the unlink, which changes the links of n.
        next = TreeNodeNext(n);
        TrieNode *value = AsTrieNode(n);
        if (value->key.len <= leaf->depth) continue;
        ++seen;
        uint32_t ch = 0;
        CharAt(&value->key, leaf->depth, &ch);
        // The map has not changed since the first pass, so this index leads to a child that was
        // made there.
        TrieTransition *to = child[TrieCharIndex(trie, ch)];
        TreeUnlink(&leaf->vals, n);
        // An equal node goes in front of its equals, so values with the same key end up in reverse
        // order in the child.
        TreeInsert(&to->vals, n, CompareNodes);
        CountInto(to, value);
    }
    leaf->child = child;
    // From here on tcnt means children instead of longer values; vcnt stays right because the
    // values that end here did not move.
    leaf->tcnt = made;

    // All values may share the next character and overfill one child. With limit 2, "abc", "abd"
    // and "abe" split at depths 0, 1 and 2 before each has its own leaf. The recursion ends
    // because keys are finite.
    for (uint32_t i = 0; i < width; ++i) {
        if (child[i] != nullptr && NeedsSplit(trie, child[i])) {
            rc = Split(trie, child[i]);
            // This transition is already complete at this point; the child that failed is still a
            // leaf with its values.
            if (rc != 0) return rc;
        }
    }
    return 0;
}

RC Insert(Trie *trie, TrieNode *node, bool unique, TrieNode **existing) {
    if (trie == nullptr) return RC(rcCont, rcTrie, rcInserting, rcSelf, rcNull);
    if (node == nullptr) return RC(rcCont, rcTrie, rcInserting, rcParam, rcNull);
    if (node->key.len == 0) return RC(rcCont, rcTrie, rcInserting, rcString, rcEmpty);

    RC rc;
    if (trie->root == nullptr) {
        rc = TrieTransitionMake(&trie->root, 0);
        if (rc != 0) return rc;
    }
    TrieTransition *t = trie->root;
    // The walk consumes a copy, so the key in the node stays whole for the comparisons.
    String rest = node->key;
    while (t->child != nullptr && t->depth < node->key.len) {
        uint16_t index;
        rc = PopIndex(trie, &rest, &index);
        if (rc != 0) return rc;
        if (t->child[index] != nullptr) {
            t = t->child[index];
            continue;
        }
        rc = TrieTransitionMake(&t->child[index], t->depth + 1);
        if (rc != 0) return rc;
        // The new child is counted in its parent, which TrieUnlink relies on to tell whether the
        // parent still has other content.
        ++t->tcnt;
        t = t->child[index];
        break;
    }

    // Later splits of this leaf need an index for every character still ahead.
    if (trie->cs_expand) {
        // Split takes a const trie and cannot add characters. One without an index would be filed
        // in slot 0, and after it was added for another key, lookups would go to a different slot.
        while (rest.len != 0) {
            uint16_t index;
            rc = PopIndex(trie, &rest, &index);
            if (rc != 0) return rc;
        }
    }

    if (unique) {
        TreeNode *held = nullptr;
        // Equal keys lead to the same transition, so searching this one tree is enough to make the
        // key unique in the whole trie.
        rc = TreeInsertUnique(&t->vals, &node->n, &held, CompareNodes);
        if (rc != 0) {
            if (existing != nullptr) *existing = AsTrieNode(held);
            return rc;
        }
    } else {
        TreeInsert(&t->vals, &node->n, CompareNodes);
    }
    // Counting waits until the node is really linked, and the split test below depends on the new
    // count.
    CountInto(t, node);
    // A failed split leaves the leaf whole; a later insert tries again.
    if (NeedsSplit(trie, t)) Split(trie, t);
    return 0;
}

// The transition where key leads, or NULL; rc gets a decoding failure.
TrieTransition *Lead(const Trie *trie, const String *key, RC *rc) {
    *rc = 0;
    // The root must not be null; the callers check that.
    TrieTransition *t = trie->root;
    String rest = *key;
    while (t->child != nullptr && rest.len != 0) {
        uint32_t ch;
        *rc = StringPopChar(&rest, &ch);
        if (*rc != 0) return nullptr;
        TrieTransition *c = t->child[TrieCharIndex(trie, ch)];
        // With no child for the character the current transition is returned, not null. The search
        // in its tree then finds nothing, as a branched transition holds just the keys that end
        // there.
        if (c == nullptr) break;
        t = c;
    }
    return t;
}

// The callable goes through the void pointer by address and is cast back to its own type, so it
// has to outlive the walk.
template <typename Fn>
bool DoUntilValues(const TrieTransition *t, bool reverse, Fn &fn) {
    return TreeDoUntil(
        &t->vals, reverse,
        [](TreeNode *n, void *d) { return (*static_cast<Fn *>(d))(AsTrieNode(n)); }, &fn);
}

// Walks transitions depth first until fn returns true.
template <typename Fn>
bool WalkUntil(const TrieTransitionPath *path, uint32_t width, Fn &fn) {
    // A transition is visited before its children, and those in index order.
    if (fn(path)) return true;
    TrieTransition *t = path->transition;
    if (t->child == nullptr) return false;
    for (uint32_t i = 0; i < width; ++i) {
        if (t->child[i] == nullptr) continue;
        // The path is a chain of stack entries that point to their parents, so a callback must not
        // keep it after returning.
        TrieTransitionPath sub{path, t->child[i], i};
        if (WalkUntil(&sub, width, fn)) return true;
    }
    return false;
}

// Values whose whole key starts text, from the deepest transition up.
template <typename Fn>
bool PrefixWalk(const Trie *trie, const TrieTransition *t, String rest, const String *text,
                Fn &fn) {
    // Going down before looking at the own values reports longer keys first: for the text "abcd",
    // a value "abc" in a child comes before "ab" in its parent.
    if (t->child != nullptr && rest.len != 0) {
        uint32_t ch;
        if (StringPopChar(&rest, &ch) == 0) {
            const TrieTransition *c = t->child[TrieCharIndex(trie, ch)];
            if (c != nullptr) {
                if (PrefixWalk(trie, c, rest, text, fn)) return true;
                // A transition with children holds only values that end at its depth, so a vcnt of
                // 0 means there is nothing left to visit here.
                if (t->vcnt == 0) return false;
            }
        }
    }
    auto visit = [text, &fn](TrieNode *value) {
        const String *key = &value->key;
        if (key->len > text->len) return false;
        // The path alone proves too little: a leaf can hold keys that differ further on, and slot
        // 0 mixes characters. All key->len characters have to match the text.
        if (Utf8MatchPrefix(key->addr, key->size, text->addr, text->size, key->len, nullptr) !=
            key->len)
            return false;
        return fn(value);
    };
    return DoUntilValues(t, true, visit);
}

// Every value, transitions depth first, until call returns true.
template <typename Fn>
bool AllValuesUntil(const Trie *trie, Fn &call) {
    if (trie == nullptr || trie->root == nullptr) return false;
    // Values are sorted within one transition but not across the trie, since children follow in
    // index order and characters added later get higher indexes.
    auto visit = [&call](const TrieTransitionPath *path) {
        return DoUntilValues(path->transition, false, call);
    };
    TrieTransitionPath top{nullptr, trie->root, 0};
    return WalkUntil(&top, trie->width, visit);
}

}  // namespace

// Reads accept twice, once to check it and find its bounds and once to fill the map. Parameter
// errors return before the trie is touched; later ones leave it without maps or root.
RC TrieInit(Trie *trie, const char *accept, uint32_t limit, bool cs_expand) {
    if (trie == nullptr) return RC(rcCont, rcTrie, rcConstructing, rcSelf, rcNull);
    if (accept == nullptr) return RC(rcCont, rcTrie, rcConstructing, rcString, rcNull);
    if (accept[0] == 0) return RC(rcCont, rcTrie, rcConstructing, rcString, rcEmpty);
    if (limit > 0xFFFF) return RC(rcCont, rcTrie, rcConstructing, rcParam, rcExcessive);
    std::memset(trie, 0, sizeof *trie);
    trie->limit = static_cast<uint16_t>(limit);
    trie->cs_expand = cs_expand ? 1 : 0;

    // These start values make the first element set both bounds; accept is not empty, so there is
    // at least one.
    uint32_t first = UINT32_MAX;
    uint32_t last = 0;
    bool too_many = false;
    if (!ParseAccept(accept, [&](uint32_t lo, uint32_t hi) {
            if (lo < first) first = lo;
            if (hi > last) last = hi;
            // One range this long already exceeds the set; no map need be made.
            if (hi - lo >= kMaxWidth - 1) too_many = true;
        }))
        return RC(rcCont, rcTrie, rcConstructing, rcChar, rcInvalid);
    // A range with hi - lo of 65534 has 65535 characters, one more than fit beside slot 0.
    if (too_many) return RC(rcCont, rcTrie, rcConstructing, rcRange, rcExcessive);

    const RC no_memory = RC(rcCont, rcTrie, rcConstructing, rcMemory, rcExhausted);
    size_t span = static_cast<size_t>(last) - first + 1;
    auto *map = static_cast<uint16_t *>(MemAllocZero(span, sizeof(uint16_t)));
    if (map == nullptr) return no_memory;
    // Marking with 1 first makes a character that is listed twice count once. The 64-bit counter
    // can step past hi even at the top of the 32-bit range.
    ParseAccept(accept, [&](uint32_t lo, uint32_t hi) {
        for (uint64_t c = lo; c <= hi; ++c) map[c - first] = 1;
    });
    uint32_t count = 0;
    // Replaces the marks by indexes that rise with the character: "ca-b" gives a, b and c the
    // indexes 1, 2 and 3, and the width becomes 4.
    for (size_t i = 0; i < span; ++i) {
        if (map[i] == 0) continue;
        if (++count >= kMaxWidth) {
            MemFree(map);
            return RC(rcCont, rcTrie, rcConstructing, rcRange, rcExcessive);
        }
        map[i] = static_cast<uint16_t>(count);
    }
    auto *rmap =
        static_cast<uint32_t *>(MemAlloc((static_cast<size_t>(count) + 1) * sizeof(uint32_t)));
    if (rmap == nullptr) {
        MemFree(map);
        return no_memory;
    }
    // Slot 0 belongs to no single character, so its reverse entry is just a filler.
    rmap[0] = 0;
    for (size_t i = 0; i < span; ++i)
        if (map[i] != 0) rmap[map[i]] = first + static_cast<uint32_t>(i);
    trie->map = map;
    trie->rmap = rmap;
    trie->first = first;
    trie->last = last;
    trie->width = static_cast<uint16_t>(count + 1);
    return 0;
}

// fn receives every value and may free it; with a null fn the nodes are left to their owner. The
// Trie struct is not freed, and it needs a new TrieInit before further use.
void TrieWhack(Trie *trie, void (*fn)(TrieNode *node, void *data), void *data) {
    if (trie == nullptr) return;
    if (trie->root != nullptr) FreeTransition(trie->root, trie->width, fn, data);
    trie->root = nullptr;
    MemFree(trie->map);
    MemFree(trie->rmap);
}

// size may be larger than TrieNode to leave room for the caller's own data. The memory is not
// cleared, so the key must be set before the node is inserted.
RC TrieNodeMake(TrieNode **node, size_t size) {
    if (node == nullptr) return RC(rcCont, rcNode, rcAllocating, rcParam, rcNull);
    *node = nullptr;
    if (size < sizeof(TrieNode)) return RC(rcCont, rcNode, rcAllocating, rcParam, rcInvalid);
    *node = static_cast<TrieNode *>(MemAlloc(size));
    if (*node == nullptr) return RC(rcCont, rcNode, rcAllocating, rcMemory, rcExhausted);
    return 0;
}

// The node must be out of the trie by now, or its neighbours would still point to it.
void TrieNodeWhack(TrieNode *node) {
    MemFree(node);
}

// A new transition is an empty leaf; depth is the number of characters that lead to it. On failure
// *tt is null, which the clean-up in Split depends on.
RC TrieTransitionMake(TrieTransition **tt, uint32_t depth) {
    if (tt == nullptr) return RC(rcCont, rcNode, rcAllocating, rcParam, rcNull);
    *tt = static_cast<TrieTransition *>(MemAlloc(sizeof(TrieTransition)));
    if (*tt == nullptr) return RC(rcCont, rcNode, rcAllocating, rcMemory, rcExhausted);
    (*tt)->child = nullptr;
    (*tt)->vals.root = nullptr;
    (*tt)->depth = depth;
    (*tt)->tcnt = 0;
    (*tt)->vcnt = 0;
    return 0;
}

// Returns 0 for a character outside the bounds as well as for a gap inside them. With first 'a',
// the character 'c' reads map[2].
uint16_t TrieCharIndex(const Trie *trie, uint32_t ch) {
    if (trie == nullptr || trie->map == nullptr || ch < trie->first || ch > trie->last) return 0;
    return trie->map[ch - trie->first];
}

// Equal keys are accepted. The node is linked and not copied, so it must stay alive with its key
// unchanged, because find and unlink follow that key.
RC TrieInsert(Trie *trie, TrieNode *node) {
    return Insert(trie, node, false, nullptr);
}

RC TrieInsertUnique(Trie *trie, TrieNode *node, TrieNode **existing) {
    // Cleared up front, so a non-null result means an equal key was found and not some other
    // failure.
    if (existing != nullptr) *existing = nullptr;
    return Insert(trie, node, true, existing);
}

// Walks down the key while remembering the deepest transition that holds more than this path, then
// removes the node and frees the transitions that became empty below that point.
bool TrieUnlink(Trie *trie, TrieNode *node) {
    if (trie == nullptr || node == nullptr || trie->root == nullptr) return false;
    TrieTransition *t = trie->root;
    TrieTransition *keep = nullptr;
    uint16_t keep_slot = 0;
    String rest = node->key;
    String keep_rest = rest;
    while (t->child != nullptr && rest.len != 0) {
        // Saved before the pop, so that keep_rest still starts with the character that leads to
        // keep_slot.
        String before = rest;
        uint32_t ch;
        if (StringPopChar(&rest, &ch) != 0) return false;
        uint16_t index = TrieCharIndex(trie, ch);
        TrieTransition *c = t->child[index];
        if (c == nullptr) break;
        // A total of 1 is just the child being followed. With "ab" and "b" stored in separate
        // branches, unlinking "ab" keeps the root, whose count is 2, and frees the chain under
        // 'a'.
        if (static_cast<uint64_t>(t->tcnt) + t->vcnt > 1) {
            keep = t;
            keep_slot = index;
            keep_rest = before;
        }
        t = c;
    }
    // Up to here nothing was changed, so a node that is not in this tree leaves the trie as it
    // was.
    if (!TreeUnlink(&t->vals, &node->n)) return false;
    // This has to mirror CountInto, or the counts would drift and the clean-up would free too much
    // or too little.
    if (node->key.len == t->depth)
        --t->vcnt;
    else
        --t->tcnt;
    if (t->tcnt + t->vcnt != 0) return true;

    // Free the chain that now holds nothing but the path down to t.
    TrieTransition *top = keep != nullptr ? keep : trie->root;
    String path = keep != nullptr ? keep_rest : node->key;
    TrieTransition *cur = top;
    if (keep != nullptr) {
        uint32_t ch;
        // Drops the character of keep_slot, so that path matches the position of cur.
        StringPopChar(&path, &ch);
        cur = keep->child[keep_slot];
        keep->child[keep_slot] = nullptr;
        --keep->tcnt;
    } else {
        // Nothing else was stored, so the whole trie goes; the next insert makes a new root.
        trie->root = nullptr;
    }
    while (cur != t) {
        uint32_t ch = 0;
        StringPopChar(&path, &ch);
        // The child is read before cur and its slot array are freed.
        TrieTransition *next = cur->child[TrieCharIndex(trie, ch)];
        FreeEmpty(cur);
        cur = next;
    }
    FreeEmpty(t);
    return true;
}

TrieNode *TrieFind(const Trie *trie, const String *key) {
    if (trie == nullptr || key == nullptr || trie->root == nullptr || key->len == 0) return nullptr;
    RC rc;
    const TrieTransition *t = Lead(trie, key, &rc);
    // A key that cannot be decoded is reported like one that is not stored.
    if (t == nullptr) return nullptr;
    // Among equal keys this is the one nearest the root of the tree, not the first in order.
    return AsTrieNode(TreeFind(&t->vals, key, CompareKey));
}

RC TrieFindAll(const Trie *trie, const String *key, TrieNode **values, uint32_t capacity,
               uint32_t *count) {
    // Set before the checks, so the caller reads 0 after any early error.
    if (count != nullptr) *count = 0;
    if (trie == nullptr) return RC(rcCont, rcTrie, rcSelecting, rcSelf, rcNull);
    if (key == nullptr) return RC(rcCont, rcTrie, rcSelecting, rcString, rcNull);
    if (key->len == 0) return RC(rcCont, rcTrie, rcSelecting, rcString, rcEmpty);
    // A null buffer with capacity 0 is allowed and serves to ask for the count.
    if (values == nullptr && capacity != 0)
        return RC(rcCont, rcTrie, rcSelecting, rcBuffer, rcNull);
    const RC not_found = RC(rcCont, rcTrie, rcSelecting, rcString, rcNotFound);
    if (trie->root == nullptr) return not_found;
    RC rc;
    const TrieTransition *t = Lead(trie, key, &rc);
    if (t == nullptr) return rc;
    const TreeNode *found = TreeFind(&t->vals, key, CompareKey);
    if (found == nullptr) return not_found;
    // The find may land in the middle of a run of equal keys, so this steps back to its first
    // value.
    for (const TreeNode *prev = TreeNodePrev(found);
         prev != nullptr && SameBytes(&AsTrieNode(prev)->key, key); prev = TreeNodePrev(prev))
        found = prev;
    uint32_t n = 0;
    for (const TreeNode *at = found; at != nullptr && SameBytes(&AsTrieNode(at)->key, key);
         at = TreeNodeNext(at)) {
        if (n < capacity) values[n] = AsTrieNode(const_cast<TreeNode *>(at));
        // Counting goes on past the capacity. Three equal values with capacity 2 store two, set
        // *count to 3 and return rcInsufficient.
        ++n;
    }
    if (count != nullptr) *count = n;
    if (n == 0) return not_found;
    if (n > capacity) return RC(rcCont, rcTrie, rcSelecting, rcBuffer, rcInsufficient);
    return 0;
}

bool TriePrefixDoUntil(const Trie *trie, const String *text, bool (*fn)(TrieNode *node, void *data),
                       void *data) {
    if (trie == nullptr || text == nullptr || trie->root == nullptr || text->len == 0 ||
        fn == nullptr)
        return false;
    auto call = [fn, data](TrieNode *value) { return fn(value, data); };
    // The text is passed twice: a copy that the descent consumes, and the whole of it for
    // comparing with the keys.
    return PrefixWalk(trie, trie->root, *text, text, call);
}

void TrieForEach(const Trie *trie, void (*fn)(TrieNode *node, void *data), void *data) {
    if (fn == nullptr) return;
    // Returning false each time keeps the shared walk going to the last value.
    auto call = [fn, data](TrieNode *value) {
        fn(value, data);
        return false;
    };
    AllValuesUntil(trie, call);
}

// True means that fn stopped the walk; an empty trie gives false.
bool TrieDoUntil(const Trie *trie, bool (*fn)(TrieNode *node, void *data), void *data) {
    if (fn == nullptr) return false;
    auto call = [fn, data](TrieNode *value) { return fn(value, data); };
    return AllValuesUntil(trie, call);
}

// The width must be that of the trie the transitions belong to, since it is used as the length of
// every child array.
void TrieTransitionWalk(TrieTransition *root, uint32_t width,
                        void (*fn)(const TrieTransitionPath *path, uint32_t width, void *data),
                        void *data) {
    if (root == nullptr || fn == nullptr) return;
    auto visit = [fn, width, data](const TrieTransitionPath *path) {
        fn(path, width, data);
        return false;
    };
    TrieTransitionPath top{nullptr, root, 0};
    WalkUntil(&top, width, visit);
}

// Like TrieTransitionWalk, but stops as soon as fn returns true and passes that result on.
bool TrieTransitionDoUntil(TrieTransition *root, uint32_t width,
                           bool (*fn)(const TrieTransitionPath *path, uint32_t width, void *data),
                           void *data) {
    if (root == nullptr || fn == nullptr) return false;
    auto visit = [fn, width, data](const TrieTransitionPath *path) {
        return fn(path, width, data);
    };
    TrieTransitionPath top{nullptr, root, 0};
    return WalkUntil(&top, width, visit);
}
