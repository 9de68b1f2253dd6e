// Schema text: parsed into a schema over the intrinsic one, dumped whole,
// and the dump parsed again into a fresh schema.
#include <string>

#include "fuzz/fuzz_support.h"
#include "schema/dumper.h"
#include "schema/schema.h"

namespace {

// Parses the input into a fresh schema over a shared intrinsic one and, if that succeeds, dumps it
// into a string and parses the dump into a second fresh schema. Collect receives the dump piece by
// piece and refuses a piece that would take the string past kMaxOutputBytes. A dump that fails
// skips the second parse, whose own result is not looked at.
RC Collect(void *data, const char *bytes, size_t count) {
    auto *out = static_cast<std::string *>(data);
    if (out->size() + count > fuzz::kMaxOutputBytes)
        return RC(rcWEX, rcSchema, rcWriting, rcBuffer, rcExhausted);
    out->append(bytes, count);
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // Made on the first input and kept for the whole process, since both schemas of each run are
    // built over it.
    static VSchema *intrinsic = [] {
        fuzz::QuietLog();
        VSchema *s = nullptr;
        if (VSchemaMakeIntrinsic(&s) != 0) std::abort();
        return s;
    }();
    fuzz::Input in(data, size);
    VSchema *schema = nullptr;
    if (VSchemaMake(&schema, intrinsic) != 0) return 0;
    if (VSchemaParseText(schema, "fuzz", reinterpret_cast<const char *>(in.data()), in.size) == 0) {
        std::string dump;
        if (VSchemaDump(schema, sdmAll, nullptr, Collect, &dump) == 0) {
            VSchema *again = nullptr;
            if (VSchemaMake(&again, intrinsic) == 0) {
                VSchemaParseText(again, "dump", dump.data(), dump.size());
                VSchemaRelease(again);
            }
        }
    }
    VSchemaRelease(schema);
    return 0;
}
