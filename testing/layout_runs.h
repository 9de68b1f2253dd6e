// Writes current-layout runs for the tests: a table whose "md/cur" holds a
// "schema" node naming its table declaration, and whose physical columns are
// stored in their real encodings, each column's "schema" node naming its
// stored type and, when given, the physical encoding expression.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "testing/encoded_column_writer.h"
#include "testing/metadata_writer.h"

namespace zav_testing {

enum class ColumnEncoding { kRaw, kZip, kIzip, kIzipSigned, kBool };

struct EncodedColumn {
    std::string name;         // without the leading '.'
    std::string type;         // the stored type
    std::string expr;         // the encoding expression; empty: none stored
    uint32_t elem_bits = 8;
    ColumnEncoding encoding = ColumnEncoding::kRaw;
    EncodedRows rows;
    uint32_t rows_per_blob = 0;  // 0: one blob of all of them
};

// The blob of rows [first, end) of the column.
std::vector<uint8_t> EncodedColumnBlob(const EncodedColumn &column, size_t first, size_t end);

// A table at dir (made with its parents): "md/cur" of metadata version 2
// holds the "schema" node (the text, its "name" attribute decl) and extra.
void WriteEncodedRun(const std::string &dir, const std::string &schema_text,
                     const std::string &decl, const std::vector<EncodedColumn> &columns,
                     const std::vector<MetaNode> &extra = {});

}  // namespace zav_testing
