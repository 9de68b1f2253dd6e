/*
 * Maps a KFile, or a window of it, into memory and hands out the address of its bytes. The makers
 * all go through Make, which takes a reference on the file and calls Map; Map finds the system
 * file beneath, rounds the range to allocation granules and fills in the fields. A move either
 * slides those fields inside the present view or runs Unmap and then Map again. The last release
 * unmaps first and destroys the object only if that worked.
 */
#include "fs/mem_map.h"

#include <new>

#include "fs/file.h"
#include "fs/sys_file.h"
#include "platform/windows.h"
#include "runtime/memory.h"

namespace {

constexpr uint64_t k4GiB = uint64_t{1} << 32;

constexpr RC MapRC(uint32_t ctx, uint32_t obj, uint32_t state) {
    return RC(rcFS, rcMemMap, ctx, obj, state);
}

// A failure of the file beneath, told as the map's own.
RC AsMapRC(RC rc) {
    // Fourteen low bits of rc survive, six of state and eight of object above them; the map's own
    // constructing context replaces the rest.
    constexpr RC kKeep = (0xffu << 6) | 0x3fu;  // object and state
    return (rc & kKeep) | MapRC(rcConstructing, 0, 0);
}

uint64_t Granularity() {
    static const uint64_t granularity = [] {
        SYSTEM_INFO info;
        GetSystemInfo(&info);
        // A zero would break the rounding masks in Map and the divisions in KMemMapReposition.
        return info.dwAllocationGranularity != 0 ? uint64_t{info.dwAllocationGranularity}
                                                 : uint64_t{65536};
    }();
    return granularity;
}

KMemMap *Mutable(const KMemMap *map) {
    return const_cast<KMemMap *>(map);
}

// UnmapViewOfFile needs the very address MapViewOfFile returned, so page_offset is taken back off
// addr.
uint8_t *ViewOf(const KMemMap *self) {
    return self->addr == nullptr ? nullptr : self->addr - self->page_offset;
}

// Drops the view and the mapping handle; false when the handle does not close.
bool Unmap(KMemMap *self) {
    // The view goes before the fields are cleared, because ViewOf needs both addr and page_offset.
    if (uint8_t *view = ViewOf(self)) UnmapViewOfFile(view);
    self->addr = nullptr;
    self->size = self->rest = self->page_offset = 0;
    if (self->mapping == nullptr) return true;
    if (!CloseHandle(self->mapping)) return false;
    self->mapping = nullptr;
    return true;
}

// Maps n bytes (0: the whole file) from file position pos.
RC Map(KMemMap *self, uint64_t pos, uint64_t n) {
    bool update = self->read_only == 0;
    uint64_t offset;
    KSysFile *sys = KFileGetSysFile(self->file, &offset);
    if (sys == nullptr) return MapRC(rcConstructing, rcFile, rcIncorrect);
    // A writable map must start at byte 0 of its system file, and PAGE_READWRITE needs a handle
    // open for both reading and writing.
    if (update && (offset != 0 || !sys->dad.read_enabled || !sys->dad.write_enabled))
        return MapRC(rcConstructing, rcFile, rcNoPerm);

    uint64_t file_size;
    if (RC rc = KFileSize(self->file, &file_size)) return rc;
    if (n == 0) {
        // size is a uint32_t, so a whole file of 4 GiB or more is refused rather than cut.
        if (file_size >= k4GiB) return MapRC(rcConstructing, rcParam, rcExcessive);
        n = file_size;
    }
    // Comparing with file_size - pos avoids the overflow that pos + n could have. In a file of
    // 65537 bytes, pos 65536 with n 65536 is cut to n = 1.
    if (pos > file_size || n > file_size - pos) {
        if (pos >= file_size) return MapRC(rcConstructing, rcParam, rcInvalid);
        n = file_size - pos;
    }
    uint64_t abs = pos;
    uint64_t sys_size = file_size;
    // Granules are counted in the system file, so the position and the end limit are converted
    // when the file starts further in.
    if (offset != 0) {
        abs = pos + offset;
        if (RC rc = KFileSize(&sys->dad, &sys_size)) return AsMapRC(rc);
    }

    uint64_t g = Granularity();
    // The masks need g to be a power of two. With g 65536, abs 70001 and n 65536, start is 65536
    // and end 196608; page_offset becomes 4465 and rest 65536, which counts the unoffered bytes on
    // both sides of the window.
    uint64_t start = abs & ~(g - 1);
    uint64_t end = (abs + n + g - 1) & ~(g - 1);
    if (!update && end > sys_size) end = sys_size;
    if (end - start >= k4GiB) return MapRC(rcConstructing, rcParam, rcExcessive);
    bool grown = false;
    // A view cannot reach past the mapped file, so an update map first grows it to the granule's
    // end: 10 bytes become 65536. Unmap does not cut it back.
    if (update && end > file_size) {
        if (RC rc = KFileSetSize(const_cast<KFile *>(self->file), end)) return AsMapRC(rc);
        grown = true;
    }

    // The zero maximum size means the file's current size, so any growth has to come first.
    HANDLE mapping = CreateFileMappingA(sys->handle, nullptr,
                                        update ? PAGE_READWRITE : PAGE_READONLY, 0, 0, nullptr);
    void *view = nullptr;
    if (mapping != nullptr) {
        // Stored before the view is tried, so that after a failed view the next Unmap still closes
        // the handle.
        self->mapping = mapping;
        // An empty view maps nothing; Windows refuses it the same way.
        if (end > start)
            view = MapViewOfFile(mapping, update ? FILE_MAP_ALL_ACCESS : FILE_MAP_READ,
                                 static_cast<DWORD>(start >> 32), static_cast<DWORD>(start),
                                 static_cast<SIZE_T>(end - start));
    }
    if (view == nullptr) {
        if (grown) KFileSetSize(const_cast<KFile *>(self->file), file_size);
        return MapRC(rcConstructing, rcNoObj, rcUnknown);
    }
    self->page_offset = static_cast<uint32_t>(abs - start);
    self->addr = static_cast<uint8_t *>(view) + self->page_offset;
    self->rest = static_cast<uint32_t>((end - start) - n);
    self->position = pos;
    self->size = static_cast<uint32_t>(n);
    self->offset = offset;
    return 0;
}

// After KMemMapRelease has unmapped, the Unmap here finds nothing left to do.
void Destroy(KMemMap *self) {
    Unmap(self);
    KFileRelease(self->file);
    self->~KMemMap();
    MemFree(self);
}

RC Make(KMemMap **out, const KFile *file, bool update, bool window) {
    if (out == nullptr) return MapRC(rcConstructing, rcParam, rcNull);
    *out = nullptr;
    if (file == nullptr) return MapRC(rcConstructing, rcFile, rcNull);
    if (!file->read_enabled || (update && !file->write_enabled))
        return MapRC(rcConstructing, rcFile, rcNoPerm);
    // A length of 0 asks Map for the whole file; the window forms pass a capped length, so a
    // larger file has just its beginning mapped.
    uint64_t n = 0;
    if (window) {
        if (RC rc = KFileSize(file, &n)) return rc;
        if (n > kMemMapMaxWindow) n = kMemMapMaxWindow;
    }
    void *block = MemAllocZero(1, sizeof(KMemMap));
    if (block == nullptr) return MapRC(rcConstructing, rcMemory, rcExhausted);
    auto *self = new (block) KMemMap{};
    KFileAddRef(file);
    self->file = file;
    self->refcount.store(1);
    self->read_only = update ? 0 : 1;
    // The file reference is already held, so Destroy can undo everything, including a mapping
    // handle left by Map.
    if (RC rc = Map(self, 0, n)) {
        Destroy(self);
        return rc;
    }
    *out = self;
    return 0;
}

RC MakeConst(const KMemMap **out, const KFile *file, bool window) {
    if (out == nullptr) return MapRC(rcConstructing, rcParam, rcNull);
    KMemMap *map = nullptr;
    RC rc = Make(&map, file, false, window);
    *out = map;
    return rc;
}

}  // namespace

RC KMemMapMakeRead(const KMemMap **map, const KFile *file) {
    return MakeConst(map, file, false);
}

RC KMemMapMakeReadWindow(const KMemMap **map, const KFile *file) {
    return MakeConst(map, file, true);
}

RC KMemMapMakeUpdate(KMemMap **map, KFile *file) {
    return Make(map, file, true, false);
}

RC KMemMapMakeUpdateWindow(KMemMap **map, KFile *file) {
    return Make(map, file, true, true);
}

RC KMemMapAddRef(const KMemMap *map) {
    if (map != nullptr) Mutable(map)->refcount.fetch_add(1);
    return 0;
}

RC KMemMapRelease(const KMemMap *map) {
    if (map == nullptr) return 0;
    KMemMap *self = Mutable(map);
    if (self->refcount.fetch_sub(1) != 1) return 0;
    if (!Unmap(self)) {
        // The caller keeps its reference when the handle does not close, and can release again.
        self->refcount.store(1);
        return MapRC(rcDestroying, rcNoObj, rcUnknown);
    }
    Destroy(self);
    return 0;
}

RC KMemMapSize(const KMemMap *map, uint32_t *size) {
    if (size == nullptr) return MapRC(rcAccessing, rcParam, rcNull);
    *size = 0;
    if (map == nullptr) return MapRC(rcAccessing, rcSelf, rcNull);
    *size = map->size;
    return 0;
}

RC KMemMapPosition(const KMemMap *map, uint64_t *position) {
    if (position == nullptr) return MapRC(rcAccessing, rcParam, rcNull);
    *position = 0;
    if (map == nullptr) return MapRC(rcAccessing, rcSelf, rcNull);
    *position = map->position;
    return 0;
}

RC KMemMapAddrRead(const KMemMap *map, const void **addr) {
    if (addr == nullptr) return MapRC(rcAccessing, rcParam, rcNull);
    *addr = nullptr;
    if (map == nullptr) return MapRC(rcAccessing, rcSelf, rcNull);
    // A failed move leaves a live object with nothing mapped, which is told here.
    if (map->mapping == nullptr || map->addr == nullptr)
        return MapRC(rcAccessing, rcMemMap, rcInvalid);
    *addr = map->addr;
    return 0;
}

RC KMemMapAddrUpdate(KMemMap *map, void **addr) {
    if (addr == nullptr) return MapRC(rcAccessing, rcParam, rcNull);
    *addr = nullptr;
    if (map == nullptr) return MapRC(rcAccessing, rcSelf, rcNull);
    if (map->read_only) return MapRC(rcAccessing, rcMemMap, rcReadonly);
    if (map->mapping == nullptr || map->addr == nullptr)
        return MapRC(rcAccessing, rcMemMap, rcInvalid);
    *addr = map->addr;
    return 0;
}

RC KMemMapReposition(const KMemMap *map, uint64_t position, uint32_t *size) {
    if (size != nullptr) *size = 0;
    if (map == nullptr) return MapRC(rcPositioning, rcSelf, rcNull);
    KMemMap *self = Mutable(map);
    if (position == self->position) {
        if (size != nullptr) *size = self->size;
        return 0;
    }
    // Other holders may be using the present address, so a shared map moves nowhere, not even
    // inside its view.
    if (self->refcount.load() > 1) return MapRC(rcPositioning, rcMemMap, rcBusy);

    uint64_t g = Granularity();
    uint64_t cur = self->position + self->offset;
    uint64_t target = position + self->offset;
    uint64_t view_start = cur - self->page_offset;
    uint64_t view_end = view_start + self->size + self->rest;
    // The view starts at the granule that holds cur, so a target in the same granule cannot lie
    // before it; moves back work as well as moves forward.
    if (self->addr != nullptr && target / g == cur / g && target < view_end) {
        // Inside the granule of the view: only the bookkeeping moves.
        self->addr += static_cast<int64_t>(target - cur);
        self->page_offset = static_cast<uint32_t>(target - view_start);
        // Everything from target to the view's end is now offered, so only the bytes before it are
        // left over.
        self->rest = self->page_offset;
        self->size = static_cast<uint32_t>(view_end - target);
        self->position = position;
        if (size != nullptr) *size = self->size;
        return 0;
    }
    // Read before Unmap clears it. It is 0 after an earlier failed move, and Map then offers all
    // that follows position.
    uint32_t old_size = self->size;
    if (!Unmap(self)) return MapRC(rcPositioning, rcNoObj, rcUnknown);
    if (RC rc = Map(self, position, old_size)) return rc;
    if (size != nullptr) *size = self->size;
    return 0;
}
