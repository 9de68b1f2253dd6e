// KMemMap: a read-only or writable map of a window of a KFile, through the
// Windows file-mapping services. The view starts at a multiple of the
// system's allocation granularity and ends at the next multiple after the
// window, or at the system file's end when that comes first.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/win_types.h"
#include "runtime/rc.h"

struct KFile;

struct KMemMap {
    uint64_t offset;       // the file's offset inside its system file
    uint64_t position;     // file position of the first byte offered
    uint32_t size;         // bytes offered from position
    uint8_t *addr;         // the byte at position inside the view
    const KFile *file;     // one reference
    HANDLE mapping;        // NULL when nothing is mapped
    uint32_t page_offset;  // from the view's start to addr
    uint32_t rest;         // the view's other bytes: size + rest is its length
    std::atomic<uint32_t> refcount;
    uint8_t read_only;
};

// The largest window the window forms map.
constexpr uint32_t kMemMapMaxWindow = 0x5dc00000;

RC KMemMapMakeRead(const KMemMap **map, const KFile *file);
RC KMemMapMakeReadWindow(const KMemMap **map, const KFile *file);
RC KMemMapMakeUpdate(KMemMap **map, KFile *file);
RC KMemMapMakeUpdateWindow(KMemMap **map, KFile *file);

RC KMemMapAddRef(const KMemMap *map);
RC KMemMapRelease(const KMemMap *map);

RC KMemMapSize(const KMemMap *map, uint32_t *size);
RC KMemMapPosition(const KMemMap *map, uint64_t *position);
RC KMemMapAddrRead(const KMemMap *map, const void **addr);
RC KMemMapAddrUpdate(KMemMap *map, void **addr);

// Moves the window to position with the same size; size (may be NULL) gets
// the bytes now offered. A shared map refuses to move.
RC KMemMapReposition(const KMemMap *map, uint64_t position, uint32_t *size);
