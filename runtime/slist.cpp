/*
 * Links and unlinks caller-owned nodes in a chain that is tracked by both its ends. Pushing at the
 * tail and popping the head take constant time, while popping the tail and unlinking walk from the
 * head because nodes have no back link. An empty list has both ends null, and each change must
 * keep the two in step.
 */
#include "runtime/slist.h"

void SListPushTail(SList *list, SListNode *node) {
    if (list == nullptr || node == nullptr) return;
    node->next = nullptr;
    if (list->tail == nullptr)
        list->head = node;
    else
        list->tail->next = node;
    list->tail = node;
}

SListNode *SListPopHead(SList *list) {
    if (list == nullptr || list->head == nullptr) return nullptr;
    SListNode *node = list->head;
    list->head = node->next;
    // Otherwise the tail would still name the popped node, and the next push would append to that
    // node and leave the head null.
    if (list->head == nullptr) list->tail = nullptr;
    return node;
}

SListNode *SListPopTail(SList *list) {
    if (list == nullptr || list->tail == nullptr) return nullptr;
    SListNode *node = list->tail;
    if (list->head == node) {
        list->head = list->tail = nullptr;
        return node;
    }
    // The sole-node case has returned above, so some node precedes the tail and the walk ends
    // there.
    SListNode *before = list->head;
    while (before->next != node) before = before->next;
    before->next = nullptr;
    list->tail = before;
    return node;
}

void SListUnlink(SList *list, SListNode *node) {
    if (list == nullptr || node == nullptr) return;
    SListNode *before = nullptr;
    for (SListNode *at = list->head; at != nullptr; before = at, at = at->next) {
        if (at != node) continue;
        if (before == nullptr)
            list->head = node->next;
        else
            before->next = node->next;
        // When the only node goes, before is still null, so the tail becomes null together with
        // the head.
        if (list->tail == node) list->tail = before;
        return;
    }
}

void SListForEach(const SList *list, void (*fn)(SListNode *node, void *data), void *data) {
    if (list == nullptr || fn == nullptr) return;
    for (SListNode *at = list->head, *next; at != nullptr; at = next) {
        next = at->next;
        fn(at, data);
    }
}

bool SListDoUntil(const SList *list, bool (*fn)(SListNode *node, void *data), void *data) {
    if (list == nullptr || fn == nullptr) return false;
    for (SListNode *at = list->head, *next; at != nullptr; at = next) {
        next = at->next;
        if (fn(at, data)) return true;
    }
    return false;
}

SListNode *SListFind(const SList *list, bool (*fn)(const SListNode *node)) {
    if (list == nullptr || fn == nullptr) return nullptr;
    for (SListNode *at = list->head, *next; at != nullptr; at = next) {
        next = at->next;
        if (fn(at)) return at;
    }
    return nullptr;
}

void SListWhack(SList *list, void (*fn)(SListNode *node, void *data), void *data) {
    if (list == nullptr) return;
    SListNode *at = list->head;
    list->head = list->tail = nullptr;
    // Without a callback the nodes are merely detached; their links stay as they were.
    if (fn == nullptr) return;
    for (SListNode *next; at != nullptr; at = next) {
        next = at->next;
        fn(at, data);
    }
}
