// Name lists: reference-counted, read-only lists of UTF-8 names handed out by
// listing operations, behind a small versioned table of functions so that
// each producer keeps its names in whatever form it has. VectorNameList is
// the runtime's own: heap copies of the names in a Vector.
#pragma once

#include <cstdint>

#include "runtime/rc.h"
#include "runtime/refcount.h"
#include "runtime/vector.h"

struct NameList;

struct NameListMethods {
    uint32_t major;  // must be 1
    uint32_t minor;
    RC (*whack)(NameList *self);
    RC (*count)(const NameList *self, uint32_t *count);
    RC (*get)(const NameList *self, uint32_t index, const char **name);
};

// The first member of every implementation's record.
struct NameList {
    const NameListMethods *vt;
    RefCount refcount;
};

RC NameListInit(NameList *list, const NameListMethods *vt);
RC NameListAddRef(const NameList *list);
RC NameListRelease(const NameList *list);
RC NameListCount(const NameList *list, uint32_t *count);
// The name stays valid while the caller holds a reference.
RC NameListGet(const NameList *list, uint32_t index, const char **name);

struct VectorNameList {
    NameList dad;
    Vector names;  // heap copies, start 0
};

RC VectorNameListMake(VectorNameList **list, uint32_t block);
RC VectorNameListAppend(VectorNameList *list, const char *name);
// Hands the list out as a NameList with a new reference.
RC VectorNameListCast(const VectorNameList *list, const NameList **cast);
RC VectorNameListRelease(const VectorNameList *list);
