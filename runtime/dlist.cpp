/*
 * Each insertion here becomes one splice of a chain between two neighbours, and each traversal one
 * walk that a callback can stop. The public functions check their arguments, then choose the
 * neighbours or the direction. A single node travels as a chain whose first and last are the same,
 * while another list is emptied into a chain before it is spliced. Pops go through the unlink,
 * which repairs the neighbours and the list's ends.
 */
#include "runtime/dlist.h"

namespace {

// Splices the chain first..last between before and after (either may be
// NULL); the list's head moves when after was it, its tail when before was.
// An empty list has both ends NULL and so takes the chain whole.
void Splice(DList *list, DListNode *before, DListNode *after, DListNode *first, DListNode *last) {
    // The chain's two outer links are overwritten without being read, so a new node may arrive
    // with any values in them; links inside the chain are kept.
    first->prev = before;
    last->next = after;
    if (before != nullptr) before->next = first;
    if (after != nullptr) after->prev = last;
    if (list == nullptr) return;
    // Appending C to A, B passes before = B and after = NULL: head is A, not NULL, so it stays,
    // while tail equals B and becomes C.
    if (list->head == after) list->head = first;
    if (list->tail == before) list->tail = last;
}

// Takes every node out of other as a chain; false when it is empty.
bool TakeChain(DList *other, DListNode **first, DListNode **last) {
    if (other == nullptr || other->head == nullptr) return false;
    *first = other->head;
    *last = other->tail;
    other->head = other->tail = nullptr;
    return true;
}

// The walk of every traversal: the following node is read before each call.
template <typename Visit>
DListNode *Walk(const DList *list, bool reverse, Visit visit) {
    if (list == nullptr) return nullptr;
    for (DListNode *at = reverse ? list->tail : list->head, *step; at != nullptr; at = step) {
        // Only the visited node may go away during the call: step already holds the following one,
        // which must outlive it.
        step = reverse ? at->prev : at->next;
        if (visit(at)) return at;
    }
    return nullptr;
}

}  // namespace

void DListPushHead(DList *list, DListNode *node) {
    if (list == nullptr || node == nullptr) return;
    Splice(list, nullptr, list->head, node, node);
}

void DListPushTail(DList *list, DListNode *node) {
    if (list == nullptr || node == nullptr) return;
    Splice(list, list->tail, nullptr, node, node);
}

DListNode *DListPopHead(DList *list) {
    if (list == nullptr || list->head == nullptr) return nullptr;
    DListNode *node = list->head;
    // The popped node keeps its old links, so after popping A from A, B its next still points at
    // B.
    DListUnlink(list, node);
    return node;
}

DListNode *DListPopTail(DList *list) {
    if (list == nullptr || list->tail == nullptr) return nullptr;
    DListNode *node = list->tail;
    DListUnlink(list, node);
    return node;
}

void DListInsertBefore(DList *list, DListNode *where, DListNode *node) {
    if (where == nullptr || node == nullptr) return;
    Splice(list, where->prev, where, node, node);
}

void DListInsertAfter(DList *list, DListNode *where, DListNode *node) {
    if (where == nullptr || node == nullptr) return;
    Splice(list, where, where->next, node, node);
}

void DListInsertListBefore(DList *list, DListNode *where, DList *other) {
    DListNode *first, *last;
    // where is tested first, so that a null where returns before other is emptied.
    if (where == nullptr || !TakeChain(other, &first, &last)) return;
    Splice(list, where->prev, where, first, last);
}

void DListInsertListAfter(DList *list, DListNode *where, DList *other) {
    DListNode *first, *last;
    if (where == nullptr || !TakeChain(other, &first, &last)) return;
    Splice(list, where, where->next, first, last);
}

void DListPrependList(DList *list, DList *other) {
    DListNode *first, *last;
    // A list joined to itself returns here unchanged.
    if (list == nullptr || other == list || !TakeChain(other, &first, &last)) return;
    Splice(list, nullptr, list->head, first, last);
}

void DListAppendList(DList *list, DList *other) {
    DListNode *first, *last;
    if (list == nullptr || other == list || !TakeChain(other, &first, &last)) return;
    Splice(list, list->tail, nullptr, first, last);
}

void DListUnlink(DList *list, DListNode *node) {
    if (node == nullptr) return;
    // The node's links must be current, since they are followed to reach the neighbours that get
    // rewritten.
    if (node->prev != nullptr) node->prev->next = node->next;
    if (node->next != nullptr) node->next->prev = node->prev;
    if (list == nullptr) return;
    // For a sole node both links are NULL, so both ends become NULL.
    if (list->head == node) list->head = node->next;
    if (list->tail == node) list->tail = node->prev;
}

void DListForEach(const DList *list, bool reverse, void (*fn)(DListNode *node, void *data),
                  void *data) {
    if (fn == nullptr) return;
    Walk(list, reverse, [&](DListNode *node) {
        fn(node, data);
        // False keeps the walk going to the far end.
        return false;
    });
}

bool DListDoUntil(const DList *list, bool reverse, bool (*fn)(DListNode *node, void *data),
                  void *data) {
    if (fn == nullptr) return false;
    return Walk(list, reverse, [&](DListNode *node) { return fn(node, data); }) != nullptr;
}

DListNode *DListFind(const DList *list, bool (*fn)(const DListNode *node)) {
    if (fn == nullptr) return nullptr;
    return Walk(list, false, fn);
}

DListNode *DListFindReverse(const DList *list, bool (*fn)(const DListNode *node)) {
    if (fn == nullptr) return nullptr;
    return Walk(list, true, fn);
}

void DListWhack(DList *list, void (*fn)(DListNode *node, void *data), void *data) {
    if (list == nullptr) return;
    // The copy keeps the old ends for the walk, so fn already finds list empty. With a null fn the
    // list is still emptied, but no node is visited.
    DList former = *list;
    list->head = list->tail = nullptr;
    DListForEach(&former, false, fn, data);
}
