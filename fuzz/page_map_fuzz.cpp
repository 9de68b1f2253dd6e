// Serialized page maps: two bytes give the row count the blob would state
// (up to 65535), the rest is the map. Every row is found and iterated, and
// the map is serialized and read back, which must succeed and agree.
#include <cstdlib>

#include "engine/page_map.h"
#include "fuzz/fuzz_support.h"

namespace {

void Walk(const PageMap *map, uint32_t rows, uint64_t *sum) {
    uint32_t limit = rows < fuzz::kMaxItems ? rows : fuzz::kMaxItems;
    for (uint32_t r = 0; r < limit; ++r) {
        uint32_t first = 0;
        *sum += PageMapFindRow(map, r, &first) + first;
    }
    PageMapIterator it{};
    if (PageMapIteratorInit(map, &it, 0, 0, true) == 0 && it.end_row > 0) {
        for (uint32_t n = 0; n < fuzz::kMaxItems; ++n) {
            *sum += PageMapIteratorRowLength(&it) + PageMapIteratorFirstElem(&it);
            uint32_t repeat = PageMapIteratorRepeatCount(&it);
            if (!PageMapIteratorAdvance(&it, repeat > 0 ? repeat : 1)) break;
        }
    }
    if (PageMapIteratorInit(map, &it, rows / 2, 3, false) == 0 && it.end_row > it.cur_row)
        *sum += PageMapIteratorRowLength(&it);
    *sum += PageMapLastRowLength(map) + PageMapSimpleRowLength(map) + PageMapSingleRecordRows(map) +
            PageMapHasData(map);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) return 0;
    uint32_t rows = uint32_t(data[0]) | uint32_t(data[1]) << 8;
    fuzz::Input in(data + 2, size - 2);
    PageMap *map = nullptr;
    // No bytes: no map, and nothing to walk.
    if (PageMapDeserialize(&map, in.data(), in.size, rows) != 0 || map == nullptr) return 0;
    uint64_t sum = 0;
    Walk(map, rows, &sum);

    BitBuffer out{};
    uint64_t written = 0;
    if (PageMapSerialize(map, &out, 0, &written) != 0) std::abort();
    fuzz::Input again_bytes(out.base, size_t(written));
    PageMap *again = nullptr;
    if (PageMapDeserialize(&again, again_bytes.data(), again_bytes.size, rows) != 0) std::abort();
    for (uint32_t r = 0; r < rows && r < fuzz::kMaxItems; ++r) {
        uint32_t a = 0, b = 0;
        if (PageMapFindRow(map, r, &a) != PageMapFindRow(again, r, &b) || a != b) std::abort();
    }
    PageMapRelease(again);
    BitBufferWhack(&out);
    PageMapRelease(map);
    return 0;
}
