// A table whose stored schema and columns come from the input, read cell by
// cell through a cursor. The input is a run of parts (fuzz_support.h's u16
// LE length, then the bytes): the schema text, the name of its table
// declaration, then per column (at most three) its name, the type of its
// own "schema" node (empty: the column has no metadata) and its blob, whose
// first byte is the blob's row count - 1 and the rest the stored envelope.
// The table is written into the process's scratch directory, opened, every
// readable column added, and every row of each column's range read (capped).
#include <filesystem>
#include <string>
#include <vector>

#include "engine/cursor.h"
#include "engine/manager.h"
#include "engine/table.h"
#include "fuzz/fuzz_support.h"
#include "runtime/name_list.h"
#include "testing/metadata_writer.h"
#include "testing/table_writer.h"

namespace {

constexpr uint32_t kMaxColumns = 8;
constexpr uint64_t kMaxRows = 256;

// A column directory name from the input: letters, digits and '_' only.
std::string ColumnName(const uint8_t *p, size_t n) {
    std::string s;
    for (size_t i = 0; i < n && s.size() < 32; ++i) {
        const char c = char(p[i]);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')
            s += c;
    }
    return s;
}

bool WriteTable(const std::string &dir, const uint8_t *data, size_t size) {
    fuzz::Parts parts(data, size);
    const uint8_t *p = nullptr;
    size_t n = 0;
    if (!parts.Next(&p, &n)) return false;
    const std::string text(reinterpret_cast<const char *>(p), n);
    if (!parts.Next(&p, &n)) return false;
    const std::string decl(reinterpret_cast<const char *>(p), n);
    TestMakeTable(dir);
    TestMakeTree(dir, {"md/"});
    TestWriteFile(dir + "/md/cur",
                  zav_testing::MetadataFile(2, {{"schema", text, {{"name", decl}}, {}}}));
    for (int c = 0; c < 3; ++c) {
        const uint8_t *name = nullptr, *type = nullptr, *blob = nullptr;
        size_t name_n = 0, type_n = 0, blob_n = 0;
        if (!parts.Next(&name, &name_n) || !parts.Next(&type, &type_n) ||
            !parts.Next(&blob, &blob_n) || blob_n == 0)
            break;
        const std::string col = ColumnName(name, name_n);
        if (col.empty() || std::filesystem::exists(dir + "/col/" + col)) continue;
        TestColumnSpec spec;
        spec.blobs.push_back(
            TestBlob{1, uint32_t(blob[0]) + 1, std::string(blob + 1, blob + blob_n)});
        spec.idx0 = {0};
        const std::string cd = dir + "/col/" + col;
        TestWriteColumn(cd, spec);
        if (type_n != 0) {
            TestMakeTree(cd, {"md/"});
            const std::string t(reinterpret_cast<const char *>(type), type_n);
            TestWriteFile(cd + "/md/cur",
                          zav_testing::MetadataFile(2, {{"schema", "", {{"type", t}}, {}}}));
        }
    }
    return true;
}

void ReadTable(const VTable *tbl) {
    const VCursor *curs = nullptr;
    if (VTableCreateCursorRead(tbl, &curs) != 0) return;
    const NameList *names = nullptr;
    std::vector<uint32_t> idx;
    if (VCursorListReadableColumns(const_cast<VCursor *>(curs), &names) == 0) {
        uint32_t count = 0;
        NameListCount(names, &count);
        for (uint32_t i = 0; i < count && idx.size() < kMaxColumns; ++i) {
            const char *name = nullptr;
            uint32_t at = 0;
            // Listing already added the readable columns; adding one again
            // gives its index with an "exists" RC.
            if (NameListGet(names, i, &name) != 0 || name == nullptr) continue;
            if (VCursorAddColumn(curs, &at, "%s", name) == 0 ||
                VCursorGetColumnIdx(curs, &at, "%s", name) == 0)
                idx.push_back(at);
        }
        NameListRelease(names);
    }
    if (!idx.empty() && VCursorOpen(curs) == 0) {
        for (uint32_t col : idx) {
            int64_t first = 0;
            uint64_t count = 0;
            if (VCursorIdRange(curs, col, &first, &count) != 0) continue;
            if (count > kMaxRows) count = kMaxRows;
            for (uint64_t r = 0; r < count; ++r) {
                int64_t row = 0;
                if (__builtin_add_overflow(first, int64_t(r), &row)) break;
                uint32_t bits = 0, boff = 0, len = 0;
                const void *base = nullptr;
                if (VCursorCellDataDirect(curs, row, col, &bits, &base, &boff, &len) != 0 ||
                    base == nullptr)
                    continue;
                // The cell's bits, as a reader copying it out would touch them.
                const uint64_t total = uint64_t(bits) * len + boff;
                if (total == 0) continue;
                volatile uint8_t last = static_cast<const uint8_t *>(base)[(total + 7) / 8 - 1];
                (void)last;
            }
        }
    }
    VCursorRelease(curs);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const WEXManager *mgr = [] {
        fuzz::QuietLog();
        const WEXManager *m = nullptr;
        if (WEXManagerMakeRead(&m, nullptr) != 0) std::abort();
        return m;
    }();
    static uint64_t made = 0;
    const std::string dir = fuzz::Scratch::Get().path + "/t" + std::to_string(++made);
    fuzz::Input in(data, size);
    bool written = false;
    try {
        written = WriteTable(dir, in.data(), in.size);
    } catch (...) {
        written = false;
    }
    if (written) {
        const VTable *tbl = nullptr;
        if (WEXManagerOpenTableRead(mgr, &tbl, nullptr, "%s", dir.c_str()) == 0) {
            ReadTable(tbl);
            VTableRelease(tbl);
        }
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return 0;
}
