// A fresh parse of the embedded domain schema for the tests: a child of the
// intrinsic schema, with every log channel captured.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "domain/zav_schema_text.h"
#include "runtime/writer_test.h"
#include "schema/schema.h"

class DomainSchemaTest : public OutputTest {
protected:
    // The base class comes first, so that output is already captured when the schemas are made and
    // parsed.
    void SetUp() override {
        OutputTest::SetUp();
        ASSERT_EQ(VSchemaMakeIntrinsic(&root_), 0u);
        schema_ = Parse();
        ASSERT_NE(schema_, nullptr);
    }
    // Undoes SetUp in reverse: the child schema goes before its parent, and the capture ends last.
    void TearDown() override {
        VSchemaRelease(schema_);
        VSchemaRelease(root_);
        OutputTest::TearDown();
    }

    // Each call gives a new child of root_ that the caller owns and must release; null if it
    // cannot be made or parsed.
    VSchema *Parse() {
        VSchema *schema = nullptr;
        if (VSchemaMake(&schema, root_) != 0) return nullptr;
        if (VSchemaParseText(schema, "zav-schema", ZAVSchemaText, ZAVSchemaTextSize) != 0) {
            VSchemaRelease(schema);
            return nullptr;
        }
        return schema;
    }

    // Searches schema_ unless another schema is given. kind becomes 0 when nothing is found,
    // whatever the lookup left in type.
    const void *Find(const std::string &text, uint32_t *kind = nullptr,
                     VSchema *in = nullptr) const {
        uint32_t type = 0;
        const VSchemaOverloads *name = nullptr;
        const void *found =
            VSchemaFind(in != nullptr ? in : schema_, &name, &type, text.c_str(), "test", true);
        if (kind != nullptr) *kind = found != nullptr ? type : 0;
        return found;
    }
    const VSchemaTable *Table(const std::string &text) const {
        uint32_t kind = 0;
        const void *found = Find(text, &kind);
        // The cast is valid only for a table symbol; a name of another kind gives null.
        return kind == symTable ? static_cast<const VSchemaTable *>(found) : nullptr;
    }
    // A failed lookup gives type id ~0u with dimension 0, which stands apart from a zeroed
    // declaration.
    VTypedecl Type(const std::string &name, VSchema *in = nullptr) const {
        VTypedecl td{};
        if (VSchemaResolveTypedecl(in != nullptr ? in : schema_, &td, "%s", name.c_str()) != 0)
            return {~0u, 0};
        return td;
    }

    VSchema *root_ = nullptr;
    VSchema *schema_ = nullptr;
};
