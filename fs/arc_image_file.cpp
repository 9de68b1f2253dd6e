// KTocFile: a directory read as a single-file archive image.
#include "fs/arc_image_file.h"

#include <cstddef>
#include <cstring>

#include "fs/arc_header.h"
#include "fs/arc_log.h"
#include "fs/toc_private.h"
#include "runtime/memory.h"

namespace {

// The tree hands out pointers to the node embedded in a member; subtracting the node's offset
// gives the member around it.
KTocFileMember *MemberOfNode(TreeNode *node) {
    return reinterpret_cast<KTocFileMember *>(reinterpret_cast<char *>(node) -
                                              offsetof(KTocFileMember, node));
}
// A plain cast, which needs link to stay the first field of KTocFileMember.
KTocFileMember *MemberOfLink(DListNode *link) {
    return reinterpret_cast<KTocFileMember *>(link);
}

// Drops const because even a read opens, closes and reorders members. The cast needs dad to stay
// at the start of KTocFile.
KTocFile *Self(const KFile *f) {
    return reinterpret_cast<KTocFile *>(const_cast<KFile *>(f));
}

int ComparePathKey(const void *key, const TreeNode *node) {
    return std::strcmp(static_cast<const char *>(key),
                       MemberOfNode(const_cast<TreeNode *>(node))->path);
}

// Goes through ComparePathKey so that inserting and finding use one order; if they differed, open
// members would not be found again.
int CompareMembers(const TreeNode *item, const TreeNode *node) {
    return ComparePathKey(MemberOfNode(const_cast<TreeNode *>(item))->path, node);
}

// The head of the list has no predecessor either, so a null prev alone does not mean unlisted.
// This relies on links being zero while off the list.
bool Listed(const KTocFile *self, const KTocFileMember *m) {
    return self->recently_used.head == &m->link || m->link.prev != nullptr;
}

// Takes a member out of both indexes and closes its file.
RC CloseMember(KTocFile *self, KTocFileMember *m) {
    TreeUnlink(&self->open_members, &m->node);
    // The member may already be off the list, as in the second loop of Whack. Both unlinks must
    // come before the MemFree, and the member is freed even when closing its file fails.
    if (Listed(self, m)) DListUnlink(&self->recently_used, &m->link);
    --self->open_count;
    RC rc = KFileRelease(m->file);
    MemFree(m);
    return rc;
}

RC CloseLeastRecentlyUsed(KTocFile *self) {
    DListNode *oldest = self->recently_used.head;
    if (oldest == nullptr) return 0;
    return CloseMember(self, MemberOfLink(oldest));
}

void MoveToMostRecent(KTocFile *self, KTocFileMember *m) {
    if (self->recently_used.tail == &m->link) return;
    DListUnlink(&self->recently_used, &m->link);
    // Clears the old neighbours before the link is appended again, as Listed reads prev.
    m->link.next = m->link.prev = nullptr;
    DListPushTail(&self->recently_used, &m->link);
}

// Returns the open file for a path, from the open members if it is there. The caller borrows it:
// the reference stays with the member, and a later call may close it to make room.
RC OpenMember(KTocFile *self, const char *path, const KFile **file) {
    *file = nullptr;
    TreeNode *found = TreeFind(&self->open_members, path, ComparePathKey);
    if (found != nullptr) {
        KTocFileMember *m = MemberOfNode(found);
        if (!Listed(self, m)) return RC(rcFS, rcFile, rcOpening, rcToc, rcCorrupt);
        MoveToMostRecent(self, m);
        *file = m->file;
        return 0;
    }
    const KFile *f = nullptr;
    RC rc = 0;
    for (;;) {
        // Makes room before opening, so the number of open members does not pass kTocFileOpenMax.
        if (self->open_count >= kTocFileOpenMax) CloseLeastRecentlyUsed(self);
        rc = KDirectoryOpenFileRead(self->dir, &f, "%s", path);
        if (rc == 0) break;
        // Out of file descriptors: give one of ours back and try again.
        if (GetRCObject(rc) != rcFileDesc || GetRCState(rc) != rcExhausted || self->open_count == 0)
            return rc;
        // Each eviction lowers open_count, and at 0 the error goes to the caller, which ends the
        // retries.
        CloseLeastRecentlyUsed(self);
    }
    KTocFileMember *m = static_cast<KTocFileMember *>(MemAllocZero(1, sizeof(KTocFileMember)));
    if (m == nullptr) {
        KFileRelease(f);
        return RC(rcFS, rcFile, rcOpening, rcMemory, rcExhausted);
    }
    // Keeps the pointer, not a copy. The path belongs to the table of contents, so members must be
    // closed before that is released.
    m->path = path;
    m->file = f;
    TreeInsert(&self->open_members, &m->node, CompareMembers);
    DListPushTail(&self->recently_used, &m->link);
    ++self->open_count;
    *file = f;
    return 0;
}

// Rounds up with a mask, so the alignment must be a power of two; 70000 at 4096 gives 73728. A
// value too close to the top yields UINT64_MAX instead of wrapping to a small one.
uint64_t AlignUp(uint64_t v, uint32_t alignment) {
    uint64_t mask = static_cast<uint64_t>(alignment) - 1;
    return v > UINT64_MAX - mask ? UINT64_MAX : (v + mask) & ~mask;
}

struct AlignedKey {
    uint64_t offset;  // after the data offset
    uint32_t alignment;
};

// A member holds an offset from its start up to its end rounded up to the
// alignment, so the padding after it reads as part of it.
int FindAligned(const void *key, const TreeNode *node) {
    // The search passes just the key and the node, so the alignment travels in the key. With
    // offset 8, size 5 and alignment 8 a record matches 8 to 15. An empty record at an aligned
    // offset covers nothing and is never found.
    const AlignedKey *k = static_cast<const AlignedKey *>(key);
    const KTocOffsetRecord *r = reinterpret_cast<const KTocOffsetRecord *>(node);
    if (k->offset < r->offset) return -1;
    uint64_t end = r->size > UINT64_MAX - r->offset ? UINT64_MAX : r->offset + r->size;
    if (k->offset >= AlignUp(end, k->alignment)) return 1;
    return 0;
}

RC ReadHeaderArea(const KTocFile *self, uint64_t pos, uint8_t *buffer, size_t bsize,
                  size_t *num_read) {
    // Comparing the remaining distance avoids an overflow in pos + bsize. A read stops at the data
    // offset, and the caller continues from there with the next one.
    uint64_t end = self->data_offset - pos < bsize ? self->data_offset : pos + bsize;
    size_t n = static_cast<size_t>(end - pos);
    size_t copied = 0;
    // With a header of 100 bytes, 50 bytes read from 90 are 10 from the header and 40 zeros, if
    // the data offset is far enough away. Past the header copied stays 0 and all is padding.
    if (pos < self->header_size) {
        copied = static_cast<size_t>(self->header_size - pos) < n
                     ? static_cast<size_t>(self->header_size - pos)
                     : n;
        std::memcpy(buffer, static_cast<const uint8_t *>(self->header) + pos, copied);
    }
    std::memset(buffer + copied, 0, n - copied);
    *num_read = n;
    return 0;
}

RC ReadMember(KTocFile *self, uint64_t pos, uint8_t *buffer, size_t bsize, size_t *num_read) {
    AlignedKey key{pos - self->data_offset, self->alignment};
    const TreeNode *node = TreeFind(&self->toc->offsets, &key, FindAligned);
    // No member covers this position: success with the 0 bytes that Read has already set.
    if (node == nullptr) return 0;
    const KTocOffsetRecord *r = reinterpret_cast<const KTocOffsetRecord *>(node);
    uint64_t rel = key.offset;
    uint64_t pad_end = AlignUp(r->offset + r->size, self->alignment);
    // One call serves one member and its padding, never the start of the next, so a large request
    // may come back short.
    uint64_t limit = pad_end - rel < bsize ? pad_end : rel + bsize;

    uint64_t size = 0;
    // Asks for the size as it is now, since the file may have changed since the table was made.
    RC rc = KDirectoryFileSize(self->dir, &size, "%s", r->path.addr);
    if (rc != 0) return rc;
    // A member that grew since making still stays inside its own range.
    uint64_t member_end = size > pad_end - r->offset ? pad_end : r->offset + size;
    // Padding, or the missing tail of a file that shrank, is filled with zeros without opening the
    // member.
    if (rel >= member_end) {
        std::memset(buffer, 0, static_cast<size_t>(limit - rel));
        *num_read = static_cast<size_t>(limit - rel);
        return 0;
    }
    size_t want = static_cast<size_t>((member_end < limit ? member_end : limit) - rel);
    const KFile *f = nullptr;
    if ((rc = OpenMember(self, r->path.addr, &f)) != 0) return rc;
    size_t got = 0;
    rc = KFileRead(f, rel - r->offset, buffer, want, &got);
    *num_read = got;
    // Zeros may follow only once the member's last byte has been read. After a short read the
    // count stays as it is; padding there would put zeros in place of data.
    if (rc != 0 || rel + got != member_end) return rc;
    size_t zeros = static_cast<size_t>(limit - member_end);
    std::memset(buffer + got, 0, zeros);
    *num_read = got + zeros;
    return 0;
}

// Releases everything even after a failure and returns the first error. Members go first because
// their paths point into the table of contents.
RC Whack(KFile *f) {
    KTocFile *self = Self(f);
    RC rc = 0;
    while (self->recently_used.head != nullptr) {
        RC r = CloseLeastRecentlyUsed(self);
        if (rc == 0) rc = r;
    }
    // Members that somehow left the list are closed all the same.
    while (self->open_members.root != nullptr) {
        RC r = CloseMember(self, MemberOfNode(self->open_members.root));
        if (rc == 0) rc = r;
    }
    RC r = KTocRelease(self->toc);
    if (rc == 0) rc = r;
    r = KDirectoryRelease(self->dir);
    if (rc == 0) rc = r;
    MemFree(self);
    return rc;
}

KSysFile *GetSysFile(const KFile *, uint64_t *offset) {
    *offset = 0;
    return nullptr;
}

RC RandomAccess(const KFile *) {
    return 0;
}

RC Size(const KFile *f, uint64_t *size) {
    *size = Self(f)->total;
    return 0;
}

RC SetSize(KFile *, uint64_t) {
    return RC(rcFS, rcFile, rcUpdating, rcToc, rcUnsupported);
}

RC Read(const KFile *f, uint64_t pos, void *buffer, size_t bsize, size_t *num_read) {
    *num_read = 0;
    KTocFile *self = Self(f);
    if (pos >= self->total) return 0;
    // Clips the request to the image, so pos + bsize cannot overflow in the two readers.
    if (bsize > self->total - pos) bsize = static_cast<size_t>(self->total - pos);
    uint8_t *out = static_cast<uint8_t *>(buffer);
    if (pos < self->data_offset) return ReadHeaderArea(self, pos, out, bsize, num_read);
    return ReadMember(self, pos, out, bsize, num_read);
}

RC Write(KFile *, uint64_t, const void *, size_t, size_t *num_writ) {
    if (num_writ != nullptr) *num_writ = 0;
    return RC(rcFS, rcFile, rcWriting, rcToc, rcUnsupported);
}

uint32_t Type(const KFile *) {
    return kfdFile;
}

const KFileMethods kTocFileMethods = {1,    1,       Whack, GetSysFile, RandomAccess,
                                      Size, SetSize, Read,  Write,      Type};

}  // namespace

RC KTocFileMake(const KFile **file, const KToc *toc, const KDirectory *dir, const void *header,
                uint64_t total, size_t header_size) {
    if (file == nullptr) return RC(rcFS, rcFile, rcConstructing, rcParam, rcNull);
    *file = nullptr;
    if (toc == nullptr || dir == nullptr || header == nullptr)
        return RC(rcFS, rcFile, rcConstructing, rcParam, rcNull);
    uint32_t alignment = 0;
    RC rc = KTocGetAlignment(toc, &alignment);
    if (rc != 0) return rc;
    uint64_t data_offset = KArcHeaderDataOffset(header);
    // Establishes header size <= data offset <= total, which the subtractions in the read
    // functions rely on. The upper bound is there because the size is stored in 32 bits.
    if (header_size < KArcHeaderSize() || header_size > UINT32_MAX || data_offset < header_size ||
        data_offset > total)
        return RC(rcFS, rcFile, rcConstructing, rcParam, rcInvalid);

    KTocFile *self = static_cast<KTocFile *>(MemAllocZero(1, sizeof(KTocFile)));
    if (self == nullptr) {
        rc = RC(rcFS, rcFile, rcConstructing, rcMemory, rcExhausted);
        ArcLog(LogLevelErr, rc, "Out of memory in KTocFileMake");
        return rc;
    }
    rc = KFileInit(&self->dad, &kTocFileMethods, true, false);
    if (rc != 0) {
        ArcLog(LogLevelErr, rc, "Init failure in KTocFileMake");
        MemFree(self);
        return rc;
    }
    // References are taken after the last step that can fail, so the error paths free just the
    // block. The header is kept as a bare pointer and must stay valid as long as the file does.
    KTocAddRef(toc);
    KDirectoryAddRef(dir);
    self->toc = toc;
    self->dir = dir;
    self->header = header;
    self->total = total;
    self->data_offset = data_offset;
    self->alignment = alignment;
    self->header_size = static_cast<uint32_t>(header_size);
    *file = &self->dad;
    return 0;
}

RC KTocFileMakeFromDir(const KDirectory *dir, const KFile **file, uint32_t alignment,
                       KDirectoryListFilter filter, void *filter_data, KArcDirPersistSort sort) {
    if (file != nullptr) *file = nullptr;
    if (dir == nullptr) {
        RC rc = RC(rcFS, rcDirectory, rcConstructing, rcSelf, rcNull);
        ArcLog(LogLevelErr, rc, "Directory NULL in constructing a TocFile");
        return rc;
    }
    if (file == nullptr) {
        RC rc = RC(rcFS, rcDirectory, rcConstructing, rcParam, rcNull);
        ArcLog(LogLevelErr, rc, "file pointer parameter NULL in constructing a TocFile");
        return rc;
    }
    const KDirectory *root = nullptr;
    RC rc = KArcDirOpen(dir, &root, false, ".", ktocArchiveDirectory, KTocParseKDir, filter,
                        filter_data);
    if (rc != 0) {
        ArcLog(LogLevelErr, rc, "Failure to parse directory to TOC");
        KDirectoryRelease(root);
        return rc;
    }
    const KArcDir *arc = nullptr;
    const KToc *toc = nullptr;
    const void *header = nullptr;
    size_t header_size = 0;
    uint64_t total = 0;
    rc = KArcDirCast(root, &arc);
    if (rc == 0) rc = KArcDirPersist(arc, &header, &header_size, &total, alignment, sort);
    if (rc == 0) rc = KArcDirGetToc(arc, &toc);
    if (rc == 0) {
        rc = KTocFileMake(file, toc, dir, header, total, header_size);
        if (rc != 0) ArcLog(LogLevelErr, rc, "Failure to make KTocFile");
    }
    // The new file holds its own references to the table and to dir, so both of these are released
    // on success and failure alike.
    if (arc != nullptr) KDirectoryRelease(&arc->dad);
    KDirectoryRelease(root);
    return rc;
}
