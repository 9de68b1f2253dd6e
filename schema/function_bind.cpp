// Binding a function's schema and factory parameters to the actual
// arguments of one instantiation, and undoing it. The bindings live in the
// shared declaration records, so nested instantiations save and restore the
// outer ones.
#include "runtime/log.h"
#include "runtime/memory.h"
#include "schema/expression.h"
#include "schema/schema.h"

namespace {

// Asked before a message is built, so nothing is formatted when no library log writer is set or
// the level is switched off.
bool LibLogOn(LogLevel level) {
    return LogLibWriterGet() != nullptr && level <= LogGetLevel();
}

// Given as int because it serves as the precision of "%.*s". With NameText it prints an unnamed
// function as empty text, and a name needs no terminator.
int NameSize(const VSchemaFunction *f) {
    return f->name != nullptr ? static_cast<int>(f->name->name.size) : 0;
}
const char *NameText(const VSchemaFunction *f) {
    return f->name != nullptr ? f->name->name.addr : "";
}

// A parameter declared with the keyword "function" has no type, and that is what picks the slot.
// The other slot is left alone, so save, bind and restore must all come through here to agree.
const VSchemaExpr **Slot(VSchemaParam *pm) {
    return pm->type != nullptr ? &pm->value_binding : &pm->func_binding;
}

// The index counts from zero, while the vector may start elsewhere.
VSchemaParam *ParamAt(const Vector &v, uint32_t i) {
    return static_cast<VSchemaParam *>(VectorGet(&v, v.start + i));
}

const VSchemaExpr *ExprAt(const Vector *v, uint32_t i) {
    return static_cast<const VSchemaExpr *>(VectorGet(v, v->start + i));
}

// Positions need not arrive in rising order. For <U32 N, type T> the type at position 1 is saved
// before the constant at position 0, which then lies within the length and replaces the entry
// there. A null binding is saved like any other.
RC Save(Vector *prior, uint32_t pos, const VSchemaExpr *binding) {
    void *old;
    if (pos < prior->len) return VectorSwap(prior, prior->start + pos, binding, &old);
    return VectorSet(prior, prior->start + pos, binding);
}

// The saved list is made empty before the other checks, so after a refusal for a null function or
// argument list the caller still holds a valid vector.
RC CheckArgs(const VSchemaFunction *self, Vector *prior, const Vector *subst) {
    if (prior == nullptr) return RC(rcWEX, rcFunction, rcEvaluating, rcParam, rcNull);
    VectorInit(prior, 0, 0);
    if (self == nullptr) return RC(rcWEX, rcFunction, rcEvaluating, rcSelf, rcNull);
    if (subst == nullptr) return RC(rcWEX, rcFunction, rcEvaluating, rcParam, rcNull);
    return 0;
}

}  // namespace

// Works in two rounds: first every current binding is saved by position, then the arguments are
// put in place. Whatever can fail happens in the first round, so an error leaves the outer
// bindings as they were.
RC VSchemaFunctionBindSchemaParams(const VSchemaFunction *self, Vector *prior,
                                   const Vector *subst) {
    if (RC rc = CheckArgs(self, prior, subst); rc != 0) return rc;
    const uint32_t count = subst->len;
    VectorInit(prior, 0, count);
    // Types and constants share one numbering but sit in two lists. <type T, U32 N> expects 2
    // arguments, with T at position 0 and N at position 1.
    const uint32_t expected = self->type.len + self->schem.len;
    if (count != expected) {
        const RC rc = RC(rcWEX, rcFunction, rcEvaluating, rcParam,
                         count < expected ? rcInsufficient : rcExcessive);
        if (LibLogOn(LogLevelWarn))
            LogLibRcArgs(LogLevelWarn, rc,
                         "schema parameter count mismatch - function: '$(f)'; expected $(i), "
                         "received $(count)",
                         "f=%.*s,count=%u,i=%u", NameSize(self), NameText(self), count, expected);
        return rc;
    }
    for (uint32_t i = 0; i < self->type.len; ++i) {
        auto *ind = static_cast<VSchemaIndirect *>(VectorGet(&self->type, self->type.start + i));
        // The position also indexes the arguments later on, so one beyond the count is refused
        // here.
        RC rc = ind->pos < count ? Save(prior, ind->pos, ind->binding)
                                 : RC(rcWEX, rcFunction, rcEvaluating, rcParam, rcInvalid);
        if (rc != 0) {
            VectorWhack(prior, nullptr, nullptr);
            return rc;
        }
    }
    for (uint32_t i = 0; i < self->schem.len; ++i) {
        VSchemaParam *pm = ParamAt(self->schem, i);
        RC rc = pm->pos < count ? Save(prior, pm->pos, *Slot(pm))
                                : RC(rcWEX, rcFunction, rcEvaluating, rcParam, rcInvalid);
        if (rc != 0) {
            VectorWhack(prior, nullptr, nullptr);
            return rc;
        }
    }
    // Nothing below can fail, since the loops above checked each position against the count.
    for (uint32_t i = 0; i < self->type.len; ++i) {
        auto *ind = static_cast<VSchemaIndirect *>(VectorGet(&self->type, self->type.start + i));
        // The argument is borrowed without a reference, so the expressions in subst must outlive
        // the binding.
        ind->binding = ExprAt(subst, ind->pos);
    }
    for (uint32_t i = 0; i < self->schem.len; ++i) {
        VSchemaParam *pm = ParamAt(self->schem, i);
        *Slot(pm) = ExprAt(subst, pm->pos);
    }
    return 0;
}

// Undoes one successful bind. Nested binds have to be undone innermost first, each with its own
// saved list; a list from a failed bind is empty and must not be passed.
RC VSchemaFunctionRestoreSchemaParams(const VSchemaFunction *self, Vector *prior) {
    if (self == nullptr) return RC(rcWEX, rcFunction, rcEvaluating, rcSelf, rcNull);
    if (prior == nullptr) return RC(rcWEX, rcFunction, rcEvaluating, rcParam, rcNull);
    for (uint32_t i = 0; i < self->type.len; ++i) {
        auto *ind = static_cast<VSchemaIndirect *>(VectorGet(&self->type, self->type.start + i));
        ind->binding = ExprAt(prior, ind->pos);
    }
    for (uint32_t i = 0; i < self->schem.len; ++i) {
        VSchemaParam *pm = ParamAt(self->schem, i);
        *Slot(pm) = ExprAt(prior, pm->pos);
    }
    // The saved list is used up by this, so a second restore needs a new bind.
    VectorWhack(prior, nullptr, nullptr);
    return 0;
}

// Arguments bind in order of declaration. With cut<U32 idx, ...> and 3 arguments, the first goes
// to idx and the other two get records appended to the list, which the restore takes away again.
RC VSchemaFunctionBindFactParams(const VSchemaFunction *self, Vector *prior, const Vector *subst) {
    if (RC rc = CheckArgs(self, prior, subst); rc != 0) return rc;
    const uint32_t count = subst->len;
    // Within a nested instantiation this includes the copies the outer one appended, so they are
    // saved and restored like declared parameters.
    const uint32_t declared = self->fact.parms.len;
    VectorInit(prior, 0, declared);
    const char *message = nullptr;
    // The count shown in the message: the mandatory number when there are too few, the declared
    // one when there are too many. For sum<*T k> with 2 arguments it says 1, not 0.
    uint32_t mand = self->fact.mandatory;
    RC rc = 0;
    if (count < self->fact.mandatory) {
        message =
            "missing mandatory factory parameters - function: '$(func)'; expected $(mand), "
            "received $(count)";
        rc = RC(rcWEX, rcFunction, rcEvaluating, rcParam, rcInsufficient);
    } else if (count > declared && self->fact.vararg == 0) {
        message =
            "extra factory parameters - function: '$(func)'; expected $(mand), received $(count)";
        rc = RC(rcWEX, rcFunction, rcEvaluating, rcParam, rcExcessive);
        mand = declared;
    }
    if (rc != 0) {
        if (LibLogOn(LogLevelWarn))
            LogLibRcArgs(LogLevelWarn, rc, message, "func=%.*s,mand=%u,count=%u", NameSize(self),
                         NameText(self), mand, count);
        return rc;
    }
    for (uint32_t i = 0; i < declared; ++i) {
        rc = Save(prior, i, *Slot(ParamAt(self->fact.parms, i)));
        if (rc != 0) {
            VectorWhack(prior, nullptr, nullptr);
            return rc;
        }
    }
    for (uint32_t i = 0; i < declared && i < count; ++i)
        *Slot(ParamAt(self->fact.parms, i)) = ExprAt(subst, i);
    // Arguments beyond the list bind to copies of its last parameter.
    auto *list = const_cast<Vector *>(&self->fact.parms);
    // The parser refuses "..." before the first parameter, so a vararg list has a last parameter
    // to copy.
    for (uint32_t i = declared; i < count; ++i) {
        auto *pm = static_cast<VSchemaParam *>(MemAlloc(sizeof(VSchemaParam)));
        // The record joins the list before it is filled in. If that fails, the restore removes the
        // copies already appended and puts the old bindings back.
        if (pm == nullptr || VectorAppend(list, nullptr, pm) != 0) {
            MemFree(pm);
            VSchemaFunctionRestoreFactParams(self, prior);
            return RC(rcWEX, rcFunction, rcEvaluating, rcMemory, rcExhausted);
        }
        *pm = *ParamAt(self->fact.parms, declared - 1);
        // The copy shares the type of the original, and the restore releases one reference per
        // copy.
        VSchemaExprAddRef(pm->type);
        pm->pos = i;
        // The last parameter was bound just above, and the copy brought that binding along.
        pm->value_binding = pm->func_binding = nullptr;
        *Slot(pm) = ExprAt(subst, i);
    }
    return 0;
}

// The length of the saved list marks where the declared parameters ended. Records beyond it are
// the copies made by the bind and are freed from the end before the old bindings go back.
RC VSchemaFunctionRestoreFactParams(const VSchemaFunction *self, Vector *prior) {
    if (self == nullptr) return RC(rcWEX, rcFunction, rcEvaluating, rcSelf, rcNull);
    if (prior == nullptr) return RC(rcWEX, rcFunction, rcEvaluating, rcParam, rcNull);
    auto *list = const_cast<Vector *>(&self->fact.parms);
    while (list->len > prior->len) {
        void *removed = nullptr;
        VectorRemove(list, list->start + list->len - 1, &removed);
        auto *pm = static_cast<VSchemaParam *>(removed);
        // Just the type is released; the name is the original's symbol and the binding is
        // borrowed.
        if (pm != nullptr) VSchemaExprRelease(pm->type);
        MemFree(pm);
    }
    for (uint32_t i = 0; i < list->len; ++i) *Slot(ParamAt(*list, i)) = ExprAt(prior, i);
    VectorWhack(prior, nullptr, nullptr);
    return 0;
}

// A physical type takes its parameters through its decode function. A null self is passed on as
// null, since the address of a member of nothing would get past the check there.
RC VSchemaPhysicalBindSchemaParams(const VSchemaPhysical *self, Vector *prior,
                                   const Vector *subst) {
    return VSchemaFunctionBindSchemaParams(self != nullptr ? &self->decode : nullptr, prior, subst);
}

RC VSchemaPhysicalRestoreSchemaParams(const VSchemaPhysical *self, Vector *prior) {
    return VSchemaFunctionRestoreSchemaParams(self != nullptr ? &self->decode : nullptr, prior);
}

RC VSchemaPhysicalBindFactParams(const VSchemaPhysical *self, Vector *prior, const Vector *subst) {
    return VSchemaFunctionBindFactParams(self != nullptr ? &self->decode : nullptr, prior, subst);
}

RC VSchemaPhysicalRestoreFactParams(const VSchemaPhysical *self, Vector *prior) {
    return VSchemaFunctionRestoreFactParams(self != nullptr ? &self->decode : nullptr, prior);
}
