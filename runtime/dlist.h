// Intrusive doubly linked list: a DListNode sits at the start of the caller's
// record. The list allocates and owns nothing; whoever ends its life passes a
// callback that disposes of each member.
#pragma once

struct DListNode {
    DListNode *next;
    DListNode *prev;
};

struct DList {
    DListNode *head = nullptr;
    DListNode *tail = nullptr;
};

// NULL list (where it is required), node or where arguments are ignored.
void DListPushHead(DList *list, DListNode *node);
void DListPushTail(DList *list, DListNode *node);
DListNode *DListPopHead(DList *list);
DListNode *DListPopTail(DList *list);

// Link node next to where; the list, when given, has its head or tail fixed
// when where was its first or last node.
void DListInsertBefore(DList *list, DListNode *where, DListNode *node);
void DListInsertAfter(DList *list, DListNode *where, DListNode *node);
// Move every node of other, in order, next to where (or to the front or the
// end of list); other becomes empty.
void DListInsertListBefore(DList *list, DListNode *where, DList *other);
void DListInsertListAfter(DList *list, DListNode *where, DList *other);
void DListPrependList(DList *list, DList *other);
void DListAppendList(DList *list, DList *other);

// Unlinks node from its neighbours; its own links are left as they were.
void DListUnlink(DList *list, DListNode *node);

// From the head along next, or with reverse from the tail along prev. The
// following node is read before each call, so fn may unlink or free the node.
void DListForEach(const DList *list, bool reverse, void (*fn)(DListNode *node, void *data),
                  void *data);
bool DListDoUntil(const DList *list, bool reverse, bool (*fn)(DListNode *node, void *data),
                  void *data);
DListNode *DListFind(const DList *list, bool (*fn)(const DListNode *node));
DListNode *DListFindReverse(const DList *list, bool (*fn)(const DListNode *node));

// Empties the list, then gives every former node, from the head on, to fn.
void DListWhack(DList *list, void (*fn)(DListNode *node, void *data), void *data);
