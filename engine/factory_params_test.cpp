// The factory arguments of a call, evaluated against the function's formal
// factory parameters of a parsed declaration.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/production.h"
#include "schema/expression.h"
#include "schema/parser.h"
#include "schema/schema_test_util.h"
#include "testsupport/rc_expect.h"

namespace {

// The fixture collects factory arguments in args_, against a schema that the test parses first. It
// owns the expressions in args_; the vector holds bare pointers to them.
class FactoryParamsTest : public SchemaTest {
protected:
    // Returns the first overload of the name, or null if there is no such symbol. The cast relies
    // on the name being that of a function.
    const VSchemaFunction *Func(const char *name) const {
        const Symbol *sym = Find(name);
        if (sym == nullptr) return nullptr;
        auto *o = static_cast<const VSchemaOverloads *>(sym->obj);
        // The overloads are read at the vector's own start index, which need not be 0.
        return static_cast<const VSchemaFunction *>(VectorGet(&o->items, o->items.start));
    }
    // Constant argument expressions of one type, one element each.
    void Args(const char *type, const std::vector<uint32_t> &values) {
        // A failed ASSERT here leaves this helper, not the calling test.
        const VSchemaDatatype *dt = Datatype(type);
        ASSERT_NE(nullptr, dt);
        for (uint32_t v : values) {
            VSchemaExpr *e = nullptr;
            // The value is handed over as one element of 32 bits, so type must name a 32-bit type.
            ASSERT_RC(0, SchemaMakeConst(&e, dt->id, 1, 32, &v));
            ASSERT_RC(0, VectorAppend(&args_, nullptr, e));
        }
    }
    void SetUp() override {
        SchemaTest::SetUp();
        VectorInit(&args_, 0, 8);
    }
    void TearDown() override {
        // The expressions go first: the whack below gets no element destructor, so it would lose
        // them.
        for (uint32_t i = 0; i < args_.len; ++i)
            VSchemaExprRelease(static_cast<VSchemaExpr *>(VectorGet(&args_, i)));
        VectorWhack(&args_, nullptr, nullptr);
        SchemaTest::TearDown();
    }
    Vector args_;
};

TEST_F(FactoryParamsTest, ConstantsOfTheFormalsTypes) {
    ASSERT_RC(0, Parse("extern function U8 f#1<U32 k, U32 m>(U8 a);")) << Log();
    const VSchemaFunction *f = Func("f");
    ASSERT_NE(nullptr, f);
    Args("U32", {7, 9});
    VFactoryParamsStore store;
    ASSERT_RC(0, VFactoryParamsBuild(&store, schema_, f, &args_));
    ASSERT_EQ(2u, store.params.argc);
    EXPECT_EQ(0u, store.params.reserved);
    for (uint32_t i = 0; i < 2; ++i) {
        EXPECT_EQ(32u, store.params.argv[i].desc.intrinsic_bits);
        EXPECT_EQ(vtdUint, store.params.argv[i].desc.domain);
        EXPECT_EQ(1u, store.params.argv[i].count);
        uint32_t v = 0;
        // The data is an untyped pointer, so the value is copied out rather than read through a
        // cast.
        std::memcpy(&v, store.params.argv[i].data, 4);
        EXPECT_EQ(i == 0 ? 7u : 9u, v);
    }
    VFactoryParamsWhack(&store);
}

TEST_F(FactoryParamsTest, VarargsBeyondTheStackTakeTheLastFormal) {
    ASSERT_RC(0, Parse("extern function U8 f#1<U32 k, ...>(U8 a);")) << Log();
    std::vector<uint32_t> values;
    // The values are 0, 3, 6 and so on, so the twentieth, at index 19, is 57.
    for (uint32_t i = 0; i < 20; ++i) values.push_back(i * 3);
    Args("U32", values);
    VFactoryParamsStore store;
    ASSERT_RC(0, VFactoryParamsBuild(&store, schema_, Func("f"), &args_));
    ASSERT_EQ(20u, store.params.argc);
    uint32_t v = 0;
    std::memcpy(&v, store.params.argv[19].data, 4);
    EXPECT_EQ(57u, v);
    VFactoryParamsWhack(&store);
}

TEST_F(FactoryParamsTest, FunctionFormalIsRefused) {
    ASSERT_RC(0, Parse("extern function U8 f#1<function g>(U8 a);")) << Log();
    // One argument for one formal: the counts agree, which leaves the formal's kind as the cause
    // of the refusal.
    Args("U32", {1});
    VFactoryParamsStore store;
    EXPECT_RC(RC(rcWEX, rcFunction, rcConstructing, rcType, rcNull),
              VFactoryParamsBuild(&store, schema_, Func("f"), &args_));
    EXPECT_NE(std::string::npos, Log().find("function factory with function param")) << Log();
}

}  // namespace
