// Text and u64-key index files: opened from the bytes, every key the trie
// holds found again, row ids at the edges and around the stored range
// projected, u64 offsets at the edges looked up; again after the last row id
// is raised.
#include <cstring>
#include <vector>

#include "db/kindex.h"
#include "db/kindex_records.h"
#include "fuzz/fuzz_support.h"
#include "runtime/trie_image.h"

namespace {

// Opens the input as an index image and runs Exercise over it twice, the second time with the
// maximum row id set to INT64_MAX. Exercise gathers up to 64 keys from the trie and looks them up,
// then probes the index with a list of row ids. The results of the lookups are ignored. The three
// Note callbacks share one counter per pass and return 1 once it exceeds kMaxItems, to stop a long
// iteration.
RC NoteSpan(int64_t, uint64_t, void *data) {
    return ++*static_cast<uint32_t *>(data) > fuzz::kMaxItems ? 1 : 0;
}
RC NoteProjection(int64_t, uint64_t, const char *key, void *data) {
    // The volatile keeps the strlen in the build, so the key is read up to its terminator.
    volatile size_t n = std::strlen(key);
    (void)n;
    return ++*static_cast<uint32_t *>(data) > fuzz::kMaxItems ? 1 : 0;
}
RC NoteU64(uint64_t, uint64_t, int64_t, uint64_t, void *data) {
    return ++*static_cast<uint32_t *>(data) > fuzz::kMaxItems ? 1 : 0;
}

struct Keys {
    std::vector<std::string> keys;
};

void CollectKey(const TrieImageNode *node, void *data) {
    auto *k = static_cast<Keys *>(data);
    if (k->keys.size() >= 64) return;
    char text[256];
    size_t n = 0;
    // A key of 256 bytes or more does not fit the buffer and is left out.
    if (TrieImageNodeKeyText(node, text, sizeof text, &n) == 0 && n < sizeof text)
        k->keys.emplace_back(text, n);
}

void Exercise(const KIndex *idx) {
    int64_t start;
    uint64_t count;
    char key[16];
    size_t size;
    uint32_t calls = 0;
    Keys keys;
    KIndexType type = kdbIndexU64;
    // The type starts as kdbIndexU64, so a failed KIndexGetType keeps both text branches off and
    // u.txt unread.
    if (KIndexGetType(idx, &type) == 0 && (type & ~kdbIndexProjection) == kdbIndexText &&
        idx->u.txt.trie)
        TrieImageForEach(idx->u.txt.trie, CollectKey, &keys);
    // Tried even when the trie gave no keys.
    keys.keys.emplace_back("");
    for (const std::string &k : keys.keys) {
        KIndexFindText(idx, k.c_str(), &start, &count, nullptr, nullptr);
        KIndexFindAllText(idx, k.c_str(), NoteSpan, &calls);
    }
    std::vector<int64_t> ids = {INT64_MIN, INT64_MIN + 1, -1, 0, 1, INT64_MAX - 1, INT64_MAX};
    if ((type & ~kdbIndexProjection) == kdbIndexText) {
        const KTextIndex &t = idx->u.txt;
        for (int64_t base : {t.first, t.last}) {
            for (int64_t d = -2; d <= 2; ++d) {
                int64_t id;
                // With first = INT64_MIN the steps -2 and -1 would overflow and are left out.
                if (!__builtin_add_overflow(base, d, &id)) ids.push_back(id);
            }
        }
    }
    for (int64_t id : ids) {
        KIndexProjectText(idx, id, &start, &count, key, sizeof key, &size);
        // The same projection with room for a single byte, for keys that do not fit.
        KIndexProjectText(idx, id, &start, &count, key, 1, &size);
        KIndexProjectAllText(idx, id, NoteProjection, &calls);
        uint64_t k, ks, qty;
        int64_t row;
        // The cast turns -1 into UINT64_MAX, so the signed list covers the top of the unsigned
        // range too.
        KIndexFindU64(idx, uint64_t(id), &k, &ks, &row, &qty);
        KIndexFindAllU64(idx, uint64_t(id), NoteU64, &calls);
    }
    uint32_t version;
    KIndexVersion(idx, &version);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::QuietLog();
    fuzz::Input in(data, size);
    KIndex *idx = nullptr;
    if (KIndexMakeImage(&idx, in.data(), in.size, "idx/fuzz") != 0) return 0;
    Exercise(idx);
    KIndexSetMaxRowId(idx, INT64_MAX);
    Exercise(idx);
    KIndexRelease(idx);
    return 0;
}
