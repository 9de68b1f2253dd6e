/*
 * Sends count, get and destruction of a list through its function table, and supplies one such
 * list over a Vector of copied strings. A list starts with one reference, and the release that
 * drops the last one runs the table's whack. The major version is tested before each call through
 * the table, because the slots are known for major 1 alone.
 */
#include "runtime/name_list.h"

#include "runtime/memory.h"
#include "runtime/text.h"

namespace {

constexpr const char kClass[] = "NameList";

// Holders have const pointers, but taking or dropping a reference must still change the count.
NameList *Mutable(const NameList *list) {
    return const_cast<NameList *>(list);
}

RC CheckAccess(const NameList *list) {
    if (list == nullptr) return RC(rcCont, rcNamelist, rcAccessing, rcSelf, rcNull);
    if (list->vt->major != 1) return RC(rcCont, rcNamelist, rcAccessing, rcInterface, rcBadVersion);
    return 0;
}

void FreeName(void *name, void *) {
    MemFree(name);
}

// The cast works because dad is the first member of the record. The names go before the record,
// which contains the vector that points to them.
RC VectorNameListWhack(NameList *self) {
    VectorNameList *list = reinterpret_cast<VectorNameList *>(self);
    VectorWhack(&list->names, FreeName, nullptr);
    RefCountWhack(&self->refcount, kClass);
    MemFree(list);
    return 0;
}

RC VectorNameListCount(const NameList *self, uint32_t *count) {
    *count = reinterpret_cast<const VectorNameList *>(self)->names.len;
    return 0;
}

RC VectorNameListGet(const NameList *self, uint32_t index, const char **name) {
    const VectorNameList *list = reinterpret_cast<const VectorNameList *>(self);
    // Indexes start at 0, so len itself is the first one refused.
    if (index >= list->names.len) return RC(rcCont, rcNamelist, rcAccessing, rcParam, rcExcessive);
    *name = static_cast<const char *>(VectorGet(&list->names, index));
    return 0;
}

const NameListMethods kVectorNameListMethods = {
    1, 0, VectorNameListWhack, VectorNameListCount, VectorNameListGet,
};

}  // namespace

RC NameListInit(NameList *list, const NameListMethods *vt) {
    if (list == nullptr || vt == nullptr)
        return RC(rcCont, rcNamelist, rcConstructing, rcSelf, rcNull);
    // Major 0 is an invalid table and a higher one a bad version; minor is not looked at.
    if (vt->major == 0) return RC(rcCont, rcNamelist, rcConstructing, rcInterface, rcInvalid);
    if (vt->major > 1) return RC(rcCont, rcNamelist, rcConstructing, rcInterface, rcBadVersion);
    list->vt = vt;
    RefCountInit(&list->refcount, 1, kClass, "init", "");
    return 0;
}

RC NameListAddRef(const NameList *list) {
    if (list != nullptr) RefCountAdd(&Mutable(list)->refcount, kClass);
    return 0;
}

RC NameListRelease(const NameList *list) {
    if (list == nullptr) return 0;
    NameList *self = Mutable(list);
    if (RefCountDrop(&self->refcount, kClass) != RefCountDestroy) return 0;
    if (self->vt->major != 1) {
        // The count has already dropped to zero, so it is set back to 1: the caller still owns the
        // list and can release it again.
        RefCountInit(&self->refcount, 1, kClass, "revive", "");
        return RC(rcCont, rcNamelist, rcReleasing, rcInterface, rcBadVersion);
    }
    RC rc = self->vt->whack(self);
    // A whack that reports failure must leave the record in place, as the count is written into it
    // here.
    if (rc != 0) RefCountInit(&self->refcount, 1, kClass, "revive", "");
    return rc;
}

RC NameListCount(const NameList *list, uint32_t *count) {
    if (count == nullptr) return RC(rcCont, rcNamelist, rcAccessing, rcParam, rcNull);
    *count = 0;
    RC rc = CheckAccess(list);
    return rc != 0 ? rc : list->vt->count(list, count);
}

RC NameListGet(const NameList *list, uint32_t index, const char **name) {
    if (name == nullptr) return RC(rcCont, rcNamelist, rcAccessing, rcParam, rcNull);
    *name = nullptr;
    RC rc = CheckAccess(list);
    return rc != 0 ? rc : list->vt->get(list, index, name);
}

RC VectorNameListMake(VectorNameList **list, uint32_t block) {
    if (list == nullptr) return RC(rcCont, rcNamelist, rcConstructing, rcParam, rcNull);
    *list = nullptr;
    VectorNameList *self = static_cast<VectorNameList *>(MemAlloc(sizeof *self));
    if (self == nullptr) return RC(rcCont, rcNamelist, rcListing, rcParam, rcNull);
    VectorInit(&self->names, 0, block);
    RC rc = NameListInit(&self->dad, &kVectorNameListMethods);
    if (rc != 0) {
        // Freed directly, as no reference has been set up that could be released.
        MemFree(self);
        return rc;
    }
    *list = self;
    return 0;
}

RC VectorNameListAppend(VectorNameList *list, const char *name) {
    if (list == nullptr) return RC(rcCont, rcNamelist, rcInserting, rcSelf, rcNull);
    if (name == nullptr) return RC(rcCont, rcNamelist, rcInserting, rcString, rcNull);
    if (name[0] == 0) return RC(rcCont, rcNamelist, rcInserting, rcString, rcEmpty);
    char *copy = TextDup(name, nullptr);
    if (copy == nullptr) return RC(rcCont, rcNamelist, rcInserting, rcMemory, rcExhausted);
    RC rc = VectorAppend(&list->names, nullptr, copy);
    // The list owns the copy only once the append has succeeded.
    if (rc != 0) MemFree(copy);
    return rc;
}

RC VectorNameListCast(const VectorNameList *list, const NameList **cast) {
    if (cast == nullptr) return RC(rcCont, rcNamelist, rcCasting, rcParam, rcNull);
    *cast = nullptr;
    if (list == nullptr) return RC(rcCont, rcNamelist, rcCasting, rcSelf, rcNull);
    // The cast pointer carries its own reference, so it and the original must each be released.
    NameListAddRef(&list->dad);
    *cast = &list->dad;
    return 0;
}

RC VectorNameListRelease(const VectorNameList *list) {
    return list == nullptr ? 0 : NameListRelease(&list->dad);
}
