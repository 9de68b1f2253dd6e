// Intrusive singly linked list: an SListNode sits at the start of the
// caller's record. The list allocates and owns nothing; whoever ends its life
// passes a callback that disposes of each member.
#pragma once

struct SListNode {
    SListNode *next;
};

struct SList {
    SListNode *head = nullptr;
    SListNode *tail = nullptr;
};

// NULL list or node arguments are ignored by every operation.
void SListPushTail(SList *list, SListNode *node);
SListNode *SListPopHead(SList *list);
// Walks to the node before the tail.
SListNode *SListPopTail(SList *list);
// A node not in the list is left alone.
void SListUnlink(SList *list, SListNode *node);

// The walks read the next link before each call, so the callback may unlink
// or free the node it is given.
void SListForEach(const SList *list, void (*fn)(SListNode *node, void *data), void *data);
bool SListDoUntil(const SList *list, bool (*fn)(SListNode *node, void *data), void *data);
SListNode *SListFind(const SList *list, bool (*fn)(const SListNode *node));

// Empties the list, then gives every former node, from the head on, to fn.
void SListWhack(SList *list, void (*fn)(SListNode *node, void *data), void *data);
