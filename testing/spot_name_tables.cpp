/*
 * Writes a table directory and then fills in the metadata and text index its spec asks for. An
 * empty list in the spec leaves out both the file and its directory entry.
 */
#include "testing/spot_name_tables.h"

#include "testing/table_writer.h"

namespace zav_testing {

void WriteSpotTable(const std::string &dir, const SpotTableSpec &spec) {
    TestObjectLayout layout;
    layout.idx = !spec.skey.empty();
    layout.md = !spec.metadata.empty();
    // Leaves md/cur empty and idx without files; the writes below supply the contents.
    TestMakeTable(dir, layout);
    if (!spec.metadata.empty()) TestWriteFile(dir + "/md/cur", MetadataFile(2, spec.metadata));
    if (!spec.skey.empty()) {
        TextIndexSpec idx;
        idx.version = spec.index_version;
        idx.keys = spec.skey;
        idx.first = spec.skey.front().id;
        // The last id is inclusive: a final key at id 11 with span 5 gives 15. The range is taken
        // from the front and back keys, so the keys must be in row order.
        idx.last = spec.skey.back().id + int64_t(spec.skey.back().span) - 1;
        idx.form = spec.form;
        TestWriteFile(dir + "/idx/skey", TextIndexBytes(idx).bytes);
    }
}

std::vector<MetaNode> ReadnNodes(const std::vector<std::string> &values) {
    std::vector<MetaNode> nodes;
    for (size_t i = 0; i < values.size(); ++i)
        nodes.push_back({"READ_" + std::to_string(i), values[i], {}, {}});
    return nodes;
}

}  // namespace zav_testing
