#include "engine/production_rows.h"

RC VBlobFixedRowMap(PageMap **out, int64_t start, int64_t stop, uint64_t count) {
    *out = nullptr;
    constexpr RC kCorrupt = RC(rcWEX, rcBlob, rcReading, rcBlob, rcCorrupt);
    if (stop < start) return kCorrupt;
    uint64_t span = uint64_t(stop) - uint64_t(start);
    if (count == 0) {
        // Rows without elements: one record, however many rows.
        return PageMapNewSingle(out, span >= UINT32_MAX ? UINT32_MAX : span + 1, 0);
    }
    // Every row holds at least one element, so the rows are bounded by the data.
    if (span >= count) return kCorrupt;
    uint64_t rows = span + 1;
    if (count % rows != 0) return kCorrupt;
    if (rows > UINT32_MAX) return kCorrupt;
    return PageMapNewFixedRowLength(out, uint32_t(rows), count / rows);
}

RC VBlobRowMapInit(VBlobRowMap *self, const VBlob *blob) {
    *self = VBlobRowMap{};
    if (blob->pm != nullptr) {
        self->map = blob->pm;
        return 0;
    }
    RC rc = VBlobFixedRowMap(&self->owned, blob->start, blob->stop, blob->data.elem_count);
    self->map = self->owned;
    return rc;
}

void VBlobRowMapWhack(VBlobRowMap *self) {
    PageMapRelease(self->owned);
    *self = VBlobRowMap{};
}
