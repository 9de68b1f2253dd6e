// Stored runs for the dump tool's tests: a table over raw physical columns
// typed by a stored schema that names the domain types, and T3, the 3-spot
// run behind the dump's end-to-end cases, with its variants.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "testing/metadata_writer.h"

namespace zav_testing {

// One physical column: its stored type, the bits of one element of it, the
// bytes of one value inside an element, and one cell per row (the values of
// that row, stored in this machine's order).
struct RawColumn {
    std::string name;
    std::string type;
    uint32_t elem_bits = 8;
    uint32_t value_bytes = 1;
    std::vector<std::vector<uint64_t>> cells;
};

// A table at dir: "md/cur" holds the schema text and the name of its
// table declaration, then the extra nodes; every column has its "schema"
// node naming its type (and, when encoding is given, the physical encoding
// "< type > encoding" its blobs were written with), and its rows in blobs of
// rows_per_blob rows (0: one blob of all of them).
struct RawRunLayout {
    std::vector<MetaNode> extra;
    uint32_t rows_per_blob = 0;
    std::string encoding;
};
void WriteRawRun(const std::string &dir, const std::string &schema_text, const std::string &decl,
                 const std::vector<RawColumn> &columns, const RawRunLayout &layout = {});

struct T3Options {
    uint64_t platform = 2;
    uint32_t platform_bits = 8;  // 0 leaves the cell empty
    uint64_t spot_count = 3;
    bool max_spot_id_5 = false;  // MAX_SPOT_ID 5 while column X has 3 rows
};

// The schema text T3 is typed by.
std::string T3SchemaText(const T3Options &options);
void WriteT3(const std::string &dir, const T3Options &options = {});

}  // namespace zav_testing
