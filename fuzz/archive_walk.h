// Opens an archive through the archive directory and uses it as a reader
// would: every entry visited, its type, size, date and alias resolved, every
// file opened and read to its end.
#pragma once

#include "fs/arc_dir.h"
#include "fs/toc.h"
#include "fuzz/fuzz_support.h"
#include "runtime/name_list.h"

namespace fuzz {

struct ArcWalk {
    uint32_t items = 0;
};

inline RC ArcVisit(const KDirectory *dir, uint32_t type, const char *name, void *data) {
    auto *w = static_cast<ArcWalk *>(data);
    if (++w->items > kMaxItems) return RC(rcFS, rcDirectory, rcVisiting, rcData, rcExcessive);
    uint64_t size = 0, date = 0, locator = 0;
    uint32_t access = 0;
    char resolved[4096];
    KDirectoryPathType(dir, "%s", name);
    KDirectoryFileSize(dir, &size, "%s", name);
    KDirectoryDate(dir, &date, "%s", name);
    KDirectoryAccess(dir, &access, "%s", name);
    KDirectoryFileLocator(dir, &locator, "%s", name);
    KDirectoryResolvePath(dir, true, resolved, sizeof resolved, "%s", name);
    KDirectoryResolveAlias(dir, false, resolved, sizeof resolved, "%s", name);
    if ((type & kptTypeMask) == kptFile) {
        const KFile *f = nullptr;
        if (KDirectoryOpenFileRead(dir, &f, "%s", name) == 0) {
            Drain(f);
            KFileRelease(f);
        }
    } else if ((type & kptTypeMask) == kptDir) {
        const NameList *list = nullptr;
        if (KDirectoryList(dir, &list, nullptr, nullptr, "%s", name) == 0) {
            uint32_t n = 0;
            NameListCount(list, &n);
            NameListRelease(list);
        }
    }
    return 0;
}

// Writes the bytes as the scratch file "archive" and walks what opens.
inline void WalkArchive(const uint8_t *data, size_t size, KArcParseFn parse) {
    QuietLog();
    Scratch &s = Scratch::Get();
    if (!s.Put("archive", data, size)) return;
    const KDirectory *root = nullptr;
    // An incomplete archive still gives its root, with a non-zero RC.
    KArcDirOpen(s.dir, &root, false, "archive", ktocArchiveFile, parse, nullptr, nullptr);
    if (root != nullptr) {
        ArcWalk w;
        KDirectoryVisit(root, true, ArcVisit, &w, ".");
        KDirectoryRelease(root);
    }
}

}  // namespace fuzz
