// The four index files of a column, from one input: a byte of which files
// exist (bit 0 "idx1", 1 "idx", 2 "idx0", 3 "idx2"), then each present file
// in that order as a u16 length and its bytes, "idx2" taking the rest. They
// are written into a scratch directory, opened, and every blob located from
// the first row id to the last, with ids at the edges of the range.
#include <sys/stat.h>

#include "db/column_index.h"
#include "fuzz/fuzz_support.h"

namespace {

constexpr const char *kNames[4] = {"idx1", "idx", "idx0", "idx2"};

// Row ids from stored data: the harness must not overflow on them itself.
int64_t Plus(int64_t a, int64_t b) {
    int64_t r;
    return __builtin_add_overflow(a, b, &r) ? (b > 0 ? INT64_MAX : INT64_MIN) : r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const KDirectory *col = [] {
        fuzz::QuietLog();
        fuzz::Scratch &s = fuzz::Scratch::Get();
        mkdir((s.path + "/col").c_str(), 0700);
        const KDirectory *d = nullptr;
        if (KDirectoryOpenDirRead(s.dir, &d, false, "col") != 0) std::abort();
        return d;
    }();
    if (size == 0) return 0;
    fuzz::Scratch &s = fuzz::Scratch::Get();
    uint8_t present = data[0];
    fuzz::Parts parts(data + 1, size - 1);
    for (int i = 0; i < 4; ++i) {
        std::string name = std::string("col/") + kNames[i];
        const uint8_t *p = nullptr;
        size_t n = 0;
        if ((present >> i & 1) && parts.Next(&p, &n, i == 3))
            s.Put(name.c_str(), p, n);
        else
            s.Drop(name.c_str());
    }

    KColumnIdx idx{};
    uint64_t eof = 0;
    uint32_t pgsize = 0, checksum = 0;
    if (KColumnIdxOpen(&idx, col, &eof, &pgsize, &checksum) != 0) return 0;
    int64_t first = 0, last = 0;
    if (KColumnIdxIdRange(&idx, &first, &last) == 0) {
        KColumnBlobLocator loc{};
        int64_t id = first;
        for (uint32_t n = 0; n < fuzz::kMaxItems && id <= last; ++n) {
            int64_t next = Plus(id, 1);
            if (KColumnIdxLocateBlob(&idx, &loc, id, next) == 0 && loc.id_range > 0 &&
                loc.start_id <= id && Plus(loc.start_id, loc.id_range) > id)
                next = Plus(loc.start_id, loc.id_range);
            if (next <= id || id == INT64_MAX) break;
            id = next;
        }
        for (int64_t at : {Plus(first, -1), first, last, Plus(last, 1), INT64_MIN, INT64_MAX - 1}) {
            KColumnIdxLocateBlob(&idx, &loc, at, Plus(at, 1));
            KColumnIdxLocateBlob(&idx, &loc, first, at);
        }
    }
    KColumnIdxClose(&idx);
    return 0;
}
