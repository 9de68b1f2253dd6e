/*
 * Exercises binding and restoring of schema and factory parameters on real declarations. The
 * fixture parses four functions that cover type, constant, optional, vararg and function
 * parameters, and hands out addresses of dummy expressions as arguments. The tests compare those
 * addresses with the slots in the declaration records, then restore and expect the slots to be
 * null again. Since the records are shared, a bind left without its restore would show up in later
 * checks of the same test.
 */
#include <gtest/gtest.h>

#include <string>

#include "schema/schema_test_util.h"
#include "testsupport/rc_expect.h"

namespace {

// Declarations parsed from text; the arguments are stand-in expressions,
// since binding only hands them to the parameters.
class BindTest : public SchemaTest {
protected:
    // f takes one type and one constant, cut takes more than it declares, sum has an optional
    // parameter after the star, and g has a "function" parameter that binds in the other slot.
    void SetUp() override {
        SchemaTest::SetUp();
        ASSERT_RC(0u, Parse("function <type T, U32 N> T f#1(T a);"
                            "function U8 cut#1<U32 idx, ...>(U8 a);"
                            "function <type T> T sum#1<*T k>(T a, ...);"
                            "function U8 g#1<U32 a, function b>(U8 x);"))
            << Log();
        for (auto &e : args_) e.kind = eConstExpr;
    }
    // Takes the first version in the overloads record, which suffices because each name here is
    // declared once.
    const VSchemaFunction *Func(const char *name) const {
        auto *o = static_cast<const VSchemaOverloads *>(Find(name)->obj);
        return static_cast<const VSchemaFunction *>(VectorFirst(&o->items));
    }
    // The vector holds addresses of args_, so n may be at most 4, and the caller frees the vector
    // but not the expressions.
    Vector Args(uint32_t n) {
        Vector v;
        VectorInit(&v, 0, 4);
        for (uint32_t i = 0; i < n; ++i) VectorAppend(&v, nullptr, &args_[i]);
        return v;
    }
    static VSchemaParam *Fact(const VSchemaFunction *f, uint32_t i) {
        return static_cast<VSchemaParam *>(VectorGet(&f->fact.parms, f->fact.parms.start + i));
    }
    // Kept in the fixture so that the addresses stay the same for the whole test; they alone tell
    // the arguments apart.
    VSchemaExpr args_[4] = {};
};

// f declares two schema parameters, so 2 arguments bind while 3 and 1 are refused, each with a
// warning that names both counts.
TEST_F(BindTest, SchemaParametersBindByPosition) {
    const VSchemaFunction *f = Func("f");
    auto *t = static_cast<const VSchemaIndirect *>(VectorFirst(&f->type));
    auto *n = static_cast<const VSchemaParam *>(VectorFirst(&f->schem));
    struct {
        uint32_t count;
        RC rc;
        const char *log;
    } cases[] = {
        {2, 0, ""},
        {3, RC(rcWEX, rcFunction, rcEvaluating, rcParam, rcExcessive),
         "warn: param excessive while evaluating function within virtual database module - schema "
         "parameter count "
         "mismatch - function: 'f'; expected 2, received 3\n"},
        {1, RC(rcWEX, rcFunction, rcEvaluating, rcParam, rcInsufficient),
         "warn: param insufficient while evaluating function within virtual database module - "
         "schema parameter count "
         "mismatch - function: 'f'; expected 2, received 1\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.count);
        lib_.text.clear();
        Vector args = Args(c.count), saved;
        EXPECT_RC(c.rc, VSchemaFunctionBindSchemaParams(f, &saved, &args));
        EXPECT_EQ(Log(), c.log);
        if (c.rc == 0) {
            EXPECT_EQ(t->binding, &args_[0]);
            EXPECT_EQ(n->value_binding, &args_[1]);
            // A nested instantiation saves the outer bindings.
            Vector inner, saved_inner;
            VectorInit(&inner, 0, 4);
            // The same two arguments in reverse order, so the inner bindings differ from the outer
            // ones.
            VectorAppend(&inner, nullptr, &args_[1]);
            VectorAppend(&inner, nullptr, &args_[0]);
            ASSERT_RC(0u, VSchemaFunctionBindSchemaParams(f, &saved_inner, &inner));
            EXPECT_EQ(t->binding, &args_[1]);
            // Innermost first: this brings back the outer argument, and the next restore brings
            // back null.
            VSchemaFunctionRestoreSchemaParams(f, &saved_inner);
            EXPECT_EQ(t->binding, &args_[0]);
            VSchemaFunctionRestoreSchemaParams(f, &saved);
            VectorWhack(&inner, nullptr, nullptr);
        }
        // Reached by the refused counts as well, where it shows that a failed bind changed
        // nothing.
        EXPECT_EQ(t->binding, nullptr);
        EXPECT_EQ(n->value_binding, nullptr);
        VectorWhack(&args, nullptr, nullptr);
    }
}

// One declared parameter and three arguments make two appended records.
TEST_F(BindTest, VarargFactoryArgumentsGetRecordsOfTheirOwn) {
    const VSchemaFunction *cut = Func("cut");
    Vector args = Args(3), saved;
    ASSERT_RC(0u, VSchemaFunctionBindFactParams(cut, &saved, &args));
    ASSERT_EQ(cut->fact.parms.len, 3u);
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(Fact(cut, i)->value_binding, &args_[i]);
        // A copy gets its own position instead of keeping that of the parameter it was made from.
        EXPECT_EQ(Fact(cut, i)->pos, i);
    }
    // The copies share the name symbol of the declared parameter.
    EXPECT_EQ(Fact(cut, 2)->name, Fact(cut, 0)->name);
    VSchemaFunctionRestoreFactParams(cut, &saved);
    // The restore has removed the two copies, so the declaration is as it was parsed.
    EXPECT_EQ(cut->fact.parms.len, 1u);
    EXPECT_EQ(Fact(cut, 0)->value_binding, nullptr);
    VectorWhack(&args, nullptr, nullptr);
}

// sum accepts 0 or 1 arguments since its one parameter is optional, and g needs both of its own.
// The message for sum gives the declared count, the one for g the mandatory count.
TEST_F(BindTest, FactoryArgumentCounts) {
    struct {
        const char *func;
        uint32_t count;
        RC rc;
        const char *log;
    } cases[] = {
        {"sum", 0, 0, ""},
        {"sum", 1, 0, ""},
        {"sum", 2, RC(rcWEX, rcFunction, rcEvaluating, rcParam, rcExcessive),
         "warn: param excessive while evaluating function within virtual database module - extra "
         "factory parameters - "
         "function: 'sum'; expected 1, received 2\n"},
        {"g", 1, RC(rcWEX, rcFunction, rcEvaluating, rcParam, rcInsufficient),
         "warn: param insufficient while evaluating function within virtual database module - "
         "missing mandatory "
         "factory parameters - function: 'g'; expected 2, received 1\n"},
        {"g", 2, 0, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.func) + " " + std::to_string(c.count));
        lib_.text.clear();
        const VSchemaFunction *f = Func(c.func);
        Vector args = Args(c.count), saved;
        EXPECT_RC(c.rc, VSchemaFunctionBindFactParams(f, &saved, &args));
        EXPECT_EQ(Log(), c.log);
        // Of the rows that succeed, only g has two arguments.
        if (c.rc == 0 && c.count == 2) {
            // A "function" parameter binds in its function slot.
            EXPECT_EQ(Fact(f, 1)->func_binding, &args_[1]);
            EXPECT_EQ(Fact(f, 1)->value_binding, nullptr);
        }
        // Restored after success alone, because a refused bind leaves an empty saved list and has
        // nothing to undo.
        if (c.rc == 0) VSchemaFunctionRestoreFactParams(f, &saved);
        // Runs for refused rows too, to show that the slots were not touched.
        for (uint32_t i = 0; i < f->fact.parms.len; ++i) {
            EXPECT_EQ(Fact(f, i)->value_binding, nullptr);
            EXPECT_EQ(Fact(f, i)->func_binding, nullptr);
        }
        VectorWhack(&args, nullptr, nullptr);
    }
}

// saved is deliberately left uninitialised, because the bind itself has to prepare it.
TEST_F(BindTest, MissingArgumentsAreRefused) {
    Vector args = Args(1), saved;
    const RC no_self = RC(rcWEX, rcFunction, rcEvaluating, rcSelf, rcNull);
    const RC no_param = RC(rcWEX, rcFunction, rcEvaluating, rcParam, rcNull);
    EXPECT_RC(no_self, VSchemaFunctionBindSchemaParams(nullptr, &saved, &args));
    // The list was set up before the null function was noticed.
    EXPECT_EQ(saved.len, 0u);
    EXPECT_RC(no_param, VSchemaFunctionBindFactParams(Func("cut"), &saved, nullptr));
    EXPECT_RC(no_param, VSchemaFunctionBindFactParams(Func("cut"), nullptr, &args));
    // The physical variants must report a null self through the same code as the function ones.
    EXPECT_RC(no_self, VSchemaPhysicalBindSchemaParams(nullptr, &saved, &args));
    EXPECT_RC(no_self, VSchemaPhysicalRestoreFactParams(nullptr, &saved));
    VectorWhack(&args, nullptr, nullptr);
}

}  // namespace
