// Fixture for the schema tests: a root and a child schema, the library log
// captured line by line.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "runtime/memory.h"
#include "runtime/writer_test.h"
#include "schema/expression.h"
#include "schema/schema.h"

// Each test gets a root schema made by the library and a child below it, into which Parse reads
// the test's text. What the library logs meanwhile collects in lib_ from the base class, and Lines
// and Log cut it into bare messages that can be compared. Find and Datatype search the child first
// and then its parents, so a test can check what a parse left behind.
class SchemaTest : public OutputTest {
protected:
    void SetUp() override {
        OutputTest::SetUp();
        ASSERT_EQ(VSchemaMakeIntrinsic(&root_), 0u);
        ASSERT_EQ(VSchemaMake(&schema_, root_), 0u);
    }
    void TearDown() override {
        // The child goes before the root it was made on. This runs even after a failed assertion
        // in SetUp, when a pointer may still hold its initial null.
        VSchemaRelease(schema_);
        VSchemaRelease(root_);
        OutputTest::TearDown();
    }

    RC Parse(const std::string &text) { return ParseIn(schema_, "t.vschema", text); }
    static RC ParseIn(VSchema *schema, const char *name, const std::string &text) {
        return VSchemaParseText(schema, name, text.data(), text.size());
    }

    // The library log lines without timestamp and application prefix.
    std::vector<std::string> Lines() const {
        std::vector<std::string> lines;
        size_t at = 0;
        // A last line without a newline ends with the text, and stepping past it stops the loop;
        // two newlines in a row give an empty line.
        while (at < lib_.text.size()) {
            size_t end = lib_.text.find('\n', at);
            if (end == std::string::npos) end = lib_.text.size();
            std::string line = AfterTimestamp(lib_.text.substr(at, end - at));
            const std::string prefix = "zav-dump.2.0.2 ";
            if (line.compare(0, prefix.size(), prefix) == 0) line = line.substr(prefix.size());
            lines.push_back(line);
            at = end + 1;
        }
        return lines;
    }
    std::string Log() const {
        std::string all;
        for (const auto &l : Lines()) all += l + "\n";
        return all;
    }

    const Symbol *Find(const char *name) const {
        String s;
        StringInitCString(&s, name);
        for (const VSchema *at = schema_; at != nullptr; at = at->parent) {
            auto *sym =
                reinterpret_cast<const Symbol *>(TreeFind(&at->scope, &s, SymbolCompareKey));
            if (sym != nullptr) return sym;
        }
        return nullptr;
    }
    const VSchemaDatatype *Datatype(const char *name) const {
        const Symbol *sym = Find(name);
        // What obj points at depends on the symbol's kind, so the cast is made only once the type
        // is known to be symDatatype.
        return sym != nullptr && sym->type == symDatatype
                   ? static_cast<const VSchemaDatatype *>(sym->obj)
                   : nullptr;
    }

    // Enters a name with its declarations by hand, as the statements of
    // functions and tables will; the schema frees the record.
    void EnterOverloads(const char *text, uint32_t kind, Vector VSchema::*names,
                        std::vector<const void *> items) {
        auto *o = static_cast<VSchemaOverloads *>(MemAllocZero(1, sizeof(VSchemaOverloads)));
        VectorInit(&o->items, 0, 4);
        for (const void *item : items) VectorAppend(&o->items, nullptr, item);
        SymbolTable tbl;
        ASSERT_EQ(SymbolTableInit(&tbl, nullptr), 0u);
        // Only the child's own scope is pushed, so the symbol is made there even if the root has a
        // name of the same spelling.
        ASSERT_EQ(SymbolTablePushScope(&tbl, &schema_->scope), 0u);
        String name;
        StringInitCString(&name, text);
        Symbol *sym;
        ASSERT_EQ(SymbolTableCreateSymbol(&tbl, &sym, &name, kind, o), 0u);
        SymbolTableWhack(&tbl);
        o->name = sym;
        ASSERT_EQ(VectorAppend(&(schema_->*names), &o->index, o), 0u);
    }

    VSchema *root_ = nullptr;
    VSchema *schema_ = nullptr;
};
