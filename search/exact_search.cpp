// Exact multi-pattern matchers over byte strings and the N-tolerant overlaps.
#include "search/exact_search.h"

#include <cstring>

#include "runtime/memory.h"

namespace {

constexpr RC kNoMemory = RC(rcText, rcString, rcSearching, rcMemory, rcExhausted);
constexpr RC kNullParam = RC(rcText, rcString, rcSearching, rcParam, rcNull);

// Appends a pointer; the pool also serves as stack and queue of the builds.
bool PoolPush(ExactNodePool *pool, void *item) {
    // Capacity goes 64, 128, 256 and so on. When the resize fails, the pool's own fields are left
    // as they were.
    if (pool->count == pool->capacity) {
        size_t cap = pool->capacity ? pool->capacity * 2 : 64;
        void *grown = MemResize(pool->nodes, cap * sizeof(void *));
        if (!grown) return false;
        pool->nodes = static_cast<void **>(grown);
        pool->capacity = cap;
    }
    pool->nodes[pool->count++] = item;
    return true;
}

// A zeroed node, remembered by the pool; NULL when memory runs out.
template <class Node>
Node *PoolNew(ExactNodePool *pool) {
    auto *node = static_cast<Node *>(MemAllocZero(1, sizeof(Node)));
    // The pool is what owns the nodes, so one that cannot be recorded is released at once;
    // PoolFree would not find it later.
    if (node && !PoolPush(pool, node)) {
        MemFree(node);
        return nullptr;
    }
    return node;
}

// For pools that own their items. The stack in LowerSubtree and the queue in AhoBuild hold
// borrowed nodes, so those two release just the pointer array.
void PoolFree(ExactNodePool *pool) {
    for (size_t i = 0; i < pool->count; ++i) MemFree(pool->nodes[i]);
    MemFree(pool->nodes);
    *pool = ExactNodePool{nullptr, 0, 0};
}

// A count of zero passes even with a null array; a null entry among the first count patterns
// rejects the whole set.
bool CheckPatterns(const char *const *patterns, int32_t count) {
    if (count < 0 || (count > 0 && !patterns)) return false;
    for (int32_t i = 0; i < count; ++i)
        if (!patterns[i]) return false;
    return true;
}

// The cast keeps bytes above 127 from becoming negative indexes into the children tables where
// char is signed.
uint8_t At(const char *text, int32_t i) {
    return uint8_t(text[i]);
}

void Report(ExactSearchHitFn hit, void *data, ExactSearchMatch m, bool *stop) {
    // The verdict is preset to 1, so a callback that leaves it alone lets the search go on; a
    // different value stops it.
    uint8_t verdict = 1;
    hit(data, &m, &verdict);
    *stop = verdict != 1;
}

// ---- reversed-pattern trie ----

ExactShiftNode *ShiftChild(ExactShiftMatcher *self, ExactShiftNode *node, uint8_t c, uint8_t on,
                           int32_t shift1, bool *failed) {
    // An existing child is returned untouched, so its on_pattern mark and shifts stay those of the
    // call that created it. ShiftBuild depends on this when it adds suffixes after whole patterns.
    if (node->children[c]) return node->children[c];
    auto *child = PoolNew<ExactShiftNode>(&self->pool);
    if (!child) {
        *failed = true;
        return nullptr;
    }
    child->on_pattern = on;
    child->depth = node->depth + 1;
    child->shift1 = shift1;
    // The shortest pattern length is the largest step a window may take; ShiftBuild lowers it
    // later where a pattern could end sooner.
    child->shift2 = self->m_min;
    node->children[c] = child;
    return child;
}

// Lowers shift1 and shift2 to `limit` in the node and all below it.
bool LowerSubtree(ExactShiftNode *top, int32_t limit) {
    // An explicit stack replaces recursion, whose depth would follow the pattern length. If a push
    // fails, part of the subtree may already be lowered, and the caller has to give up the build.
    ExactNodePool stack{nullptr, 0, 0};
    auto push = [&](ExactShiftNode *n) { return PoolPush(&stack, n); };
    bool ok = push(top);
    while (ok && stack.count) {
        auto *n = static_cast<ExactShiftNode *>(stack.nodes[--stack.count]);
        if (n->shift1 > limit) n->shift1 = limit;
        if (n->shift2 > limit) n->shift2 = limit;
        for (auto *c : n->children)
            if (c && !(ok = push(c))) break;
    }
    MemFree(stack.nodes);
    return ok;
}

RC ShiftBuild(ExactShiftMatcher *self, const char *const *patterns, int32_t count) {
    bool failed = false;
    // Whole reversed patterns go in first, marked as on a pattern. Reading text backwards from a
    // window's end then follows a pattern from its last letter to its first.
    for (int32_t i = 0; i < count; ++i) {
        const char *r = self->reversed[i];
        ExactShiftNode *node = self->root;
        for (const char *p = r; *p && node; ++p)
            node = ShiftChild(self, node, uint8_t(*p), 1, self->m_min, &failed);
        if (failed) return kNoMemory;
        // The end mark points into the matcher's own reversed copy. Of two equal patterns the
        // later one overwrites the index, so a hit carries the last index.
        node->pattern = r;
        node->index = i;
    }
    // Next come the proper suffixes of each reversed pattern, which are its prefixes read
    // backwards. This has to follow the first pass: nodes shared with a whole pattern keep their
    // mark, and a node created here has no marked node below it.
    for (int32_t n = 0; n < count; ++n) {
        const char *r = self->reversed[n];
        int32_t L = int32_t(strlen(r));
        for (int32_t i = 1; i < L; ++i) {
            ExactShiftNode *node = self->root;
            for (int32_t k = i; k < L && node; ++k)
                node = ShiftChild(self, node, uint8_t(r[k]), 0, i, &failed);
            if (failed) return kNoMemory;
        }
    }
    for (int32_t n = 0; n < count; ++n) {
        const char *p = patterns[n], *r = self->reversed[n];
        int32_t L = int32_t(strlen(r));
        for (int32_t j = 1; j < L; ++j) {
            ExactShiftNode *node = self->root;
            for (int32_t k = j; k < L - 1 && node; ++k) {
                node = node->children[uint8_t(r[k])];
                if (node && node->shift1 > j) node->shift1 = j;
            }
        }
        // If the text before a window's end finishes with the first q letters of a pattern of
        // length L, that pattern may end L - q further on. Whatever is read before those letters
        // does not change this, so the whole subtree is lowered. For ACG, the node reached by C
        // then A (q = 2) gets shift 1, and the node reached by A (q = 1) gets shift 2.
        for (int32_t q = 1; q < L; ++q) {
            ExactShiftNode *node = self->root;
            for (int32_t k = q - 1; k >= 0 && node; --k) node = node->children[uint8_t(p[k])];
            if (node && !LowerSubtree(node, L - q)) return kNoMemory;
        }
    }
    // The walk ends at the root when the window's last byte occurs in no pattern. No match can
    // cover that byte, so the full shortest length may be skipped.
    self->root->shift1 = 1;
    self->root->shift2 = self->m_min;
    return 0;
}

// One window of the reversed-trie scan, ending before text[e]: marked nodes go
// to on_match, which answers whether to stop; returns the window's shift.
template <class OnMatch>
int32_t ShiftWindow(const ExactShiftMatcher *self, const char *text, int32_t e, OnMatch on_match,
                    bool *stop) {
    const ExactShiftNode *node = self->root;
    // Reads backwards from the window's end. With pattern ACG and text TACG, the window e = 3
    // reads C, A and fails on T, which gives shift 1; the window e = 4 reads G, C, A and matches
    // at position 1.
    int32_t pos = e - 1;
    while (pos >= 0) {
        const ExactShiftNode *child = node->children[At(text, pos)];
        if (!child) break;
        // Below an unmarked node no pattern can be completed, so the rest of the walk reports
        // nothing. It still goes as deep as it can, because deeper nodes may carry a smaller
        // shift, and stopping early could jump over a match.
        if (!child->on_pattern) {
            node = child;
            for (--pos; pos >= 0 && node->children[At(text, pos)]; --pos)
                node = node->children[At(text, pos)];
            break;
        }
        node = child;
        // The walk goes left, so pos is the match's start and the depth its length. Patterns
        // sharing an end come out shortest first.
        if (node->pattern && on_match(ExactSearchMatch{pos, node->depth, node->index})) {
            *stop = true;
            return 0;
        }
        --pos;
    }
    // A window never stands still, even for an empty shortest pattern.
    return node->shift2 > 0 ? node->shift2 : 1;
}

// ---- automaton ----

bool AhoAddOutput(ExactAhoNode *node, const char *pattern, int32_t index) {
    // Outputs are prepended, so among equal patterns the one added last heads the list.
    auto *out = static_cast<ExactAhoOutput *>(MemAlloc(sizeof(ExactAhoOutput)));
    if (!out) return false;
    *out = ExactAhoOutput{node->outputs, pattern, index};
    node->outputs = out;
    return true;
}

// Copies the failure target's outputs, in their order, in front of the node's own.
bool AhoInheritOutputs(ExactAhoNode *node, const ExactAhoNode *from) {
    // The list is copied, not shared, so that each node owns its outputs and ExactAhoWhack can
    // free them node by node without releasing one twice.
    ExactAhoOutput *head = nullptr, **tail = &head;
    for (const ExactAhoOutput *o = from->outputs; o; o = o->next) {
        auto *copy = static_cast<ExactAhoOutput *>(MemAlloc(sizeof(ExactAhoOutput)));
        if (!copy) {
            // On failure just the partial copy is released; the node's own list has not been
            // touched yet.
            while (head) {
                ExactAhoOutput *next = head->next;
                MemFree(head);
                head = next;
            }
            return false;
        }
        *copy = ExactAhoOutput{nullptr, o->pattern, o->index};
        *tail = copy;
        tail = &copy->next;
    }
    *tail = node->outputs;
    node->outputs = head;
    return true;
}

RC AhoBuild(ExactAhoMatcher *self, const char *const *patterns, int32_t count) {
    // First the plain trie of all patterns; failure links come afterwards because they may point
    // into a branch built by a later pattern.
    for (int32_t i = 0; i < count; ++i) {
        ExactAhoNode *node = self->root;
        for (const char *p = patterns[i]; *p; ++p) {
            ExactAhoNode *&child = node->children[uint8_t(*p)];
            if (!child) {
                child = PoolNew<ExactAhoNode>(&self->pool);
                if (!child) return kNoMemory;
                child->depth = node->depth + 1;
            }
            node = child;
        }
        if (!AhoAddOutput(node, patterns[i], i)) return kNoMemory;
    }
    // Breadth first: the pool already lists nodes by creation, not by depth,
    // so a FIFO of our own gives the order failure links need.
    ExactNodePool queue{nullptr, 0, 0};
    auto push = [&](ExactAhoNode *n) { return PoolPush(&queue, n); };
    RC rc = 0;
    for (auto *c : self->root->children)
        if (c) {
            // Nodes of depth one fall back to the root. The root's own failure stays null from the
            // zeroed allocation, and that null ends each failure chain.
            c->failure = self->root;
            if (!push(c)) rc = kNoMemory;
        }
    for (size_t head = 0; rc == 0 && head < queue.count; ++head) {
        auto *r = static_cast<ExactAhoNode *>(queue.nodes[head]);
        for (int c = 0; c < 256 && rc == 0; ++c) {
            ExactAhoNode *x = r->children[c];
            if (!x) continue;
            if (!push(x)) {
                rc = kNoMemory;
                break;
            }
            // The parent's failure chain is searched for a node that also continues with c. For
            // patterns ACG and CG, the node AC fails to C, so ACG fails to CG and takes over its
            // output. The target is shallower than x, so breadth-first order guarantees that its
            // own outputs are already complete.
            ExactAhoNode *f = r->failure;
            while (f && !f->children[c]) f = f->failure;
            x->failure = f ? f->children[c] : self->root;
            if (!AhoInheritOutputs(x, x->failure)) rc = kNoMemory;
        }
    }
    // The queue borrowed its nodes from the matcher's pool, so the array alone is freed.
    MemFree(queue.nodes);
    return rc;
}

// The cap is also the result for an empty set: with count zero and a cap of 10000 this returns
// 10000.
int32_t MinLength(const char *const *patterns, int32_t count, size_t cap) {
    size_t m = cap;
    for (int32_t i = 0; i < count; ++i) {
        size_t n = strlen(patterns[i]);
        if (n < m) m = n;
    }
    return int32_t(m);
}

// The tolerance is one-sided: N in the text fits each pattern letter, while N in the pattern fits
// just N in the text.
bool Same(char pattern_letter, char text_letter) {
    return text_letter == 'N' || pattern_letter == text_letter;
}

}  // namespace

// ---- plain trie ----

RC ExactTrieMake(ExactTrieMatcher **out, const char *const *patterns, int32_t count) {
    if (!out) return kNullParam;
    *out = nullptr;
    if (!CheckPatterns(patterns, count)) return kNullParam;
    auto *self = static_cast<ExactTrieMatcher *>(MemAllocZero(1, sizeof(ExactTrieMatcher)));
    if (!self) return kNoMemory;
    self->root = PoolNew<ExactTrieNode>(&self->pool);
    for (int32_t i = 0; self->root && i < count; ++i) {
        ExactTrieNode *node = self->root;
        for (const char *p = patterns[i]; *p && node; ++p) {
            ExactTrieNode *&child = node->children[uint8_t(*p)];
            // The child is a reference into the parent's table, so the new node is linked by the
            // assignment itself. When memory runs out it becomes null and ends the loop.
            if (!child && (child = PoolNew<ExactTrieNode>(&self->pool)) != nullptr)
                child->depth = node->depth + 1;
            node = child;
        }
        if (!node) {
            ExactTrieWhack(self);
            return kNoMemory;
        }
        // The caller's pointer is stored, not a copy, and the search uses it as an end mark. A
        // repeated pattern replaces the earlier index.
        node->pattern = patterns[i];
        node->index = i;
    }
    if (!self->root) {
        ExactTrieWhack(self);
        return kNoMemory;
    }
    *out = self;
    return 0;
}

void ExactTrieWhack(ExactTrieMatcher *self) {
    if (!self) return;
    PoolFree(&self->pool);
    MemFree(self);
}

// Tries each start from left to right, and at one start reports shorter patterns before longer
// ones. Patterns are zero-terminated, so no node has a child for byte 0 and a match cannot run
// across one.
void ExactTrieFindAll(const ExactTrieMatcher *self, const char *text, int32_t length,
                      ExactSearchHitFn hit, void *data) {
    if (!self || !text || !hit) return;
    for (int32_t s = 0; s < length; ++s) {
        const ExactTrieNode *node = self->root;
        for (int32_t i = s; i < length && (node = node->children[At(text, i)]) != nullptr; ++i) {
            if (!node->pattern) continue;
            bool stop = false;
            Report(hit, data, ExactSearchMatch{s, node->depth, node->index}, &stop);
            if (stop) return;
        }
    }
}

namespace {
// Callback for the first-hit search: it copies the hit and sets the verdict to 0, which ends the
// scan.
void KeepFirst(void *data, const ExactSearchMatch *hit, uint8_t *verdict) {
    auto *kept = static_cast<ExactSearchMatch *>(data);
    *kept = *hit;
    *verdict = 0;
}
}  // namespace

bool ExactTrieFindFirst(const ExactTrieMatcher *self, const char *text, int32_t length,
                        ExactSearchMatch *match) {
    *match = ExactSearchMatch{0, 0, -1};
    // The index preset to -1 tells a miss from a hit, since real indexes start at 0. The result is
    // the leftmost start and the shortest pattern there: AC and ACG in TACG give position 1,
    // length 2.
    ExactTrieFindAll(self, text, length, KeepFirst, match);
    return match->index >= 0;
}

// ---- reversed-pattern trie ----

RC ExactShiftMake(ExactShiftMatcher **out, const char *const *patterns, int32_t count) {
    if (!out) return kNullParam;
    *out = nullptr;
    if (!CheckPatterns(patterns, count)) return kNullParam;
    if (count > 10000) return RC(rcText, rcString, rcSearching, rcParam, rcExcessive);
    auto *self = static_cast<ExactShiftMatcher *>(MemAllocZero(1, sizeof(ExactShiftMatcher)));
    if (!self) return kNoMemory;
    self->m_min = MinLength(patterns, count, 10000);
    // The extra slot keeps the request above zero bytes when count is 0, so a null result can be
    // treated as a failure.
    self->reversed = static_cast<char **>(MemAllocZero(size_t(count) + 1, sizeof(char *)));
    self->root = PoolNew<ExactShiftNode>(&self->pool);
    RC rc = self->reversed && self->root ? 0 : kNoMemory;
    for (int32_t i = 0; rc == 0 && i < count; ++i) {
        size_t n = strlen(patterns[i]);
        char *r = static_cast<char *>(MemAlloc(n + 1));
        if (!r) {
            rc = kNoMemory;
            break;
        }
        for (size_t k = 0; k < n; ++k) r[k] = patterns[i][n - 1 - k];
        r[n] = 0;
        self->reversed[i] = r;
        // The count advances after the row is stored, so ExactShiftWhack frees exactly the filled
        // rows when a later step fails.
        self->count = i + 1;
    }
    if (rc == 0) {
        self->root->shift1 = self->root->shift2 = self->m_min;
        rc = ShiftBuild(self, patterns, count);
    }
    if (rc) {
        ExactShiftWhack(self);
        return rc;
    }
    *out = self;
    return 0;
}

void ExactShiftWhack(ExactShiftMatcher *self) {
    if (!self) return;
    // Also runs on a half-built matcher, where the row table itself may be missing. The nodes'
    // pattern pointers refer to these rows and are not freed separately.
    for (int32_t i = 0; self->reversed && i < self->count; ++i) MemFree(self->reversed[i]);
    MemFree(self->reversed);
    PoolFree(&self->pool);
    MemFree(self);
}

bool ExactShiftFindFirst(const ExactShiftMatcher *self, const char *text, int32_t length,
                         ExactSearchMatch *match) {
    *match = ExactSearchMatch{0, 0, 0};
    if (!self || !text) return false;
    bool stop = false;
    // The first window ends after m_min bytes, as no match can end earlier. The 64-bit e cannot
    // overflow when a shift is added near the largest length, and e fits int32_t inside the loop
    // because it is at most length.
    for (int64_t e = self->m_min; e <= length && !stop;)
        e += ShiftWindow(
            self, text, int32_t(e),
            [&](const ExactSearchMatch &m) {
                *match = m;
                return true;
            },
            &stop);
    return stop;
}

void ExactShiftFindAll(const ExactShiftMatcher *self, const char *text, int32_t length,
                       ExactSearchHitFn hit, void *data) {
    if (!self || !text || !hit) return;
    bool stop = false;
    // Hits come in order of their end, not their start. The callback's wish to stop passes through
    // the lambda's result to ShiftWindow, which then returns shift 0 and ends this loop.
    for (int64_t e = self->m_min; e <= length && !stop;)
        e += ShiftWindow(
            self, text, int32_t(e),
            [&](const ExactSearchMatch &m) {
                bool s = false;
                Report(hit, data, m, &s);
                return s;
            },
            &stop);
}

// ---- automaton ----

RC ExactAhoMake(ExactAhoMatcher **out, const char *const *patterns, int32_t count) {
    if (!out) return kNullParam;
    *out = nullptr;
    if (!CheckPatterns(patterns, count)) return kNullParam;
    auto *self = static_cast<ExactAhoMatcher *>(MemAllocZero(1, sizeof(ExactAhoMatcher)));
    if (!self) return kNoMemory;
    self->m_min = MinLength(patterns, count, 10000);
    self->root = PoolNew<ExactAhoNode>(&self->pool);
    RC rc = self->root ? AhoBuild(self, patterns, count) : kNoMemory;
    if (rc) {
        ExactAhoWhack(self);
        return rc;
    }
    *out = self;
    return 0;
}

void ExactAhoWhack(ExactAhoMatcher *self) {
    if (!self) return;
    // Outputs are allocated outside the pool, so they have to go before PoolFree releases the
    // nodes that lead to them.
    for (size_t i = 0; i < self->pool.count; ++i) {
        auto *node = static_cast<ExactAhoNode *>(self->pool.nodes[i]);
        while (node->outputs) {
            ExactAhoOutput *next = node->outputs->next;
            MemFree(node->outputs);
            node->outputs = next;
        }
    }
    PoolFree(&self->pool);
    MemFree(self);
}

bool ExactAhoFindFirst(const ExactAhoMatcher *self, const char *text, int32_t length,
                       ExactSearchMatch *match) {
    *match = ExactSearchMatch{0, 0, 0};
    if (!self || !text) return false;
    const ExactAhoNode *state = self->root;
    // The index advances only when a byte is consumed; after a failure step the same byte is tried
    // again from the shorter state. With patterns ACG and CT and text ACT, the state AC has no T,
    // falls back to C, and then reaches CT with the same T.
    for (int32_t i = 0; i < length;) {
        if (const ExactAhoNode *child = state->children[At(text, i)]) {
            state = child;
            ++i;
        } else if (state->failure) {
            state = state->failure;
        } else {
            // At the root with no matching child, no pattern can start with this byte, so it is
            // dropped.
            ++i;
        }
        if (state->outputs) {
            *match = ExactSearchMatch{i - state->depth, state->depth, state->outputs->index};
            return true;
        }
    }
    return false;
}

// Packs the index into the upper 32 bits and the position into the lower: index 2 at position 5
// gives 0x0000000200000005. A miss returns 0xFFFFFFFF, whose low half cannot be a real position
// because positions are not negative.
uint64_t ExactAhoFindFirstPacked(const ExactAhoMatcher *self, const char *text, int32_t length,
                                 int32_t *index) {
    *index = 0;
    ExactSearchMatch m;
    if (!ExactAhoFindFirst(self, text, length, &m)) return 0xFFFFFFFFu;
    *index = m.index;
    return (uint64_t(uint32_t(m.index)) << 32) | uint32_t(m.position);
}

// ---- front end ----

RC ExactSearchMake(ExactSearch **out, uint8_t flags, const char *const *patterns, int32_t count) {
    if (!out) return kNullParam;
    *out = nullptr;
    auto *self = static_cast<ExactSearch *>(MemAllocZero(1, sizeof(ExactSearch)));
    if (!self) return kNoMemory;
    self->flags = flags;
    RC rc = 0;
    // Several flags may be set, and each builds its own matcher from the same patterns. The first
    // error skips the rest, and ExactSearchWhack accepts the members still null. With none of the
    // three flags the object is made but finds nothing.
    if (flags & kExactTrie) rc = ExactTrieMake(&self->trie, patterns, count);
    if (rc == 0 && (flags & kExactShift)) rc = ExactShiftMake(&self->shift, patterns, count);
    if (rc == 0 && (flags & kExactAho)) rc = ExactAhoMake(&self->aho, patterns, count);
    if (rc) {
        ExactSearchWhack(self);
        return rc;
    }
    *out = self;
    return 0;
}

bool ExactSearchFindFirst(const ExactSearch *self, const char *text, int32_t length,
                          ExactSearchMatch *match) {
    if (!match) return false;
    *match = ExactSearchMatch{0, 0, 0};
    if (!self) return false;
    // The order matters when several matchers exist, since they rank hits differently. For
    // patterns ACGT and CG in text ACGT, the trie reports ACGT at 0 (leftmost start), while the
    // shift matcher reports CG at 1 (earliest end).
    if (self->trie) return ExactTrieFindFirst(self->trie, text, length, match);
    if (self->shift) return ExactShiftFindFirst(self->shift, text, length, match);
    if (self->aho) return ExactAhoFindFirst(self->aho, text, length, match);
    return false;
}

void ExactSearchWhack(ExactSearch *self) {
    if (!self) return;
    ExactTrieWhack(self->trie);
    ExactShiftWhack(self->shift);
    ExactAhoWhack(self->aho);
    MemFree(self);
}

// ---- overlaps ----

bool SuffixPrefixOverlap(const char *pattern, const char *text, int32_t n, int32_t *length) {
    *length = 0;
    if (!pattern || !text || n <= 0) return false;
    int32_t m = int32_t(strlen(pattern));
    // Compares the pattern's last L letters with the text's first L, longest first, so the largest
    // overlap wins. Pattern ACGT and text GTA fail at L = 3 (CGT against GTA) and fit at L = 2,
    // giving length 2.
    for (int32_t L = n < m ? n : m; L >= 1; --L) {
        int32_t i = 0;
        while (i < L && Same(pattern[m - L + i], text[i])) ++i;
        if (i == L) {
            *length = L;
            return true;
        }
    }
    return false;
}

bool PrefixSuffixOverlap(const char *pattern, const char *text, int32_t n, int32_t *offset) {
    *offset = 0;
    if (!pattern || !text || n <= 0) return false;
    int32_t m = int32_t(strlen(pattern));
    // The mirror case: the pattern's first L letters against the text's last L, again longest
    // first. Pattern ACGT and text TTAC fit at L = 2, so the offset into the text is 4 - 2 = 2.
    for (int32_t L = n < m ? n : m; L >= 1; --L) {
        int32_t i = 0;
        while (i < L && Same(pattern[i], text[n - L + i])) ++i;
        if (i == L) {
            *offset = n - L;
            return true;
        }
    }
    return false;
}

bool TextInPattern(const char *pattern, const char *text, int32_t n, int32_t *offset) {
    *offset = 0;
    if (!pattern || !text || n <= 0) return false;
    int32_t m = int32_t(strlen(pattern));
    // Looks for the smallest offset k from 1 upwards at which the whole text fits the pattern.
    // Text reaching past the pattern's end is accepted where it is N: pattern ACGT and text GTN
    // give offset 2. At k = m nothing of the pattern is left, so a text of N alone would fit
    // there.
    for (int32_t k = 1; k <= m; ++k) {
        int32_t i = 0;
        while (i < n && (text[i] == 'N' || (int64_t(k) + i < m && pattern[k + i] == text[i]))) ++i;
        if (i == n) {
            *offset = k;
            return true;
        }
    }
    return false;
}
