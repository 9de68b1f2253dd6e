// Row layout of any blob, for the consumers that need rows: its own page
// map, or, for a blob without one, a fixed row length map made for it (as
// the pass call gives one).
#pragma once

#include "engine/blob.h"
#include "engine/page_map.h"

struct VBlobRowMap {
    const PageMap *map;
    PageMap *owned;  // the map made here, or NULL
};

// rcBlob rcCorrupt when a map-less blob's elements do not divide into its rows.
RC VBlobRowMapInit(VBlobRowMap *self, const VBlob *blob);
void VBlobRowMapWhack(VBlobRowMap *self);

// The page map a map-less blob of `count` elements over [start, stop] gets.
RC VBlobFixedRowMap(PageMap **out, int64_t start, int64_t stop, uint64_t count);
