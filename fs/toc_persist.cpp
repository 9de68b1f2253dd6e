// The persisted form of a KToc: laying out members and writing the image
// (KTocPersist), finding a member by archive offset, and reading an image
// back (KTocInflate).
#include <cstring>

#include "fs/arc_header.h"
#include "fs/arc_log.h"
#include "fs/toc.h"
#include "fs/toc_private.h"
#include "runtime/byte_order.h"
#include "runtime/memory.h"
#include "runtime/tree_image.h"

namespace {

// Bytes of a payload that do not depend on the entry: name length, mtime, access and type, 15 in
// all. The name text and the body for the type come on top.
constexpr size_t kPayloadFixed = 2 + 8 + 4 + 1;

// Output state for SinkWrite. Both pos and cap count from the start of buffer, and pos never
// passes cap, so cap - pos is the room left.
struct Sink {
    uint8_t *buffer;
    size_t pos;
    size_t cap;
};

// Writes a piece whole or not at all: one that does not fit leaves pos where it was and reports
// rcTooShort.
RC SinkWrite(void *data, const void *bytes, size_t size, size_t *num_writ) {
    Sink *s = static_cast<Sink *>(data);
    *num_writ = 0;
    // Comparing with the room left avoids computing pos + size, which could wrap.
    if (size > s->cap - s->pos) return RC(rcFS, rcTocEntry, rcPersisting, rcBuffer, rcTooShort);
    if (size != 0) std::memcpy(s->buffer + s->pos, bytes, size);
    s->pos += size;
    *num_writ = size;
    return 0;
}

// Recursive partner of PersistEntry: a directory's payload holds the image of its children. With
// write NULL it only measures.
RC PersistChildren(const Tree *children, size_t *size, TreeImageWriteFn write, void *write_data);

// One entry payload: measured when write is NULL, else written.
RC PersistEntry(void *, const TreeNode *node, size_t *num_writ, TreeImageWriteFn write,
                void *write_data) {
    *num_writ = 0;
    const KTocEntry *e = KTocEntryOfNode(node);
    size_t body = 0;
    size_t nested = 0;
    const String *text = nullptr;
    RC rc = 0;
    switch (e->type) {
    case ktocentrytype_dir:
        // The nested size is needed for total in the writing pass too, so the children are
        // measured here in both passes.
        rc = PersistChildren(&e->children, &nested, nullptr, nullptr);
        if (rc != 0) return rc;
        body = nested;
        break;
    case ktocentrytype_file:
        body = 16;
        break;
    case ktocentrytype_chunked:
        // The 12 bytes are the u64 size and the u32 count. Two chunks give 12 + 2 * 24 = 60.
        body = 12 + sizeof(KTocChunk) * e->chunk_count;
        break;
    case ktocentrytype_softlink:
        text = &e->link;
        break;
    case ktocentrytype_hardlink:
        text = &e->target->name;
        break;
    case ktocentrytype_emptyfile:
        break;
    case ktocentrytype_notfound:
        rc = RC(rcFS, rcTocEntry, rcPersisting, rcTocEntry, rcCorrupt);
        ArcLog(LogLevelInt, rc, "malformed tree node not found ");
        return rc;
    default:
        // Zombie files land here as well, so a single one in the tree makes the whole persist
        // fail.
        rc = RC(rcFS, rcTocEntry, rcPersisting, rcTocEntry, rcInvalid);
        ArcLog(LogLevelErr, rc, "malformed node with bad type");
        return rc;
    }
    // Both lengths are stored as u16. This check comes before the casts below, which would
    // otherwise cut a longer length short.
    if (e->name.size > UINT16_MAX || (text != nullptr && text->size > UINT16_MAX))
        return RC(rcFS, rcTocEntry, rcPersisting, rcName, rcExcessive);
    if (text != nullptr) body = 2 + text->size;
    // A soft link named "a" with the text "bc" takes 15 + 1 + (2 + 2) = 20 bytes. The total must
    // equal what the write calls below produce, since the measuring pass reports the same number.
    size_t total = kPayloadFixed + e->name.size + body;
    if (write == nullptr) {
        *num_writ = total;
        return 0;
    }

    // Scratch space for the fixed-width pieces; the largest, a file's offset and size, needs 16
    // bytes, one more than kPayloadFixed.
    uint8_t fixed[kPayloadFixed > 16 ? kPayloadFixed : 16];
    size_t n = 0;
    Store16(fixed, static_cast<uint16_t>(e->name.size));
    if ((rc = write(write_data, fixed, 2, &n)) != 0) return rc;
    if ((rc = write(write_data, e->name.addr, e->name.size, &n)) != 0) return rc;
    // mtime goes to bytes 0 to 7, access to 8 to 11 and type to 12. These 13 bytes and the 2 of
    // the name length make up kPayloadFixed.
    Store64(fixed, e->mtime);
    Store32(fixed + 8, e->access);
    fixed[12] = static_cast<uint8_t>(e->type);
    if ((rc = write(write_data, fixed, 13, &n)) != 0) return rc;
    switch (e->type) {
    case ktocentrytype_dir:
        rc = PersistChildren(&e->children, &n, write, write_data);
        break;
    case ktocentrytype_file:
        Store64(fixed, e->offset);
        Store64(fixed + 8, e->size);
        rc = write(write_data, fixed, 16, &n);
        break;
    case ktocentrytype_chunked:
        Store64(fixed, e->size);
        Store32(fixed + 8, e->chunk_count);
        rc = write(write_data, fixed, 12, &n);
        for (uint32_t i = 0; rc == 0 && i < e->chunk_count; ++i) {
            uint8_t c[sizeof(KTocChunk)];
            Store64(c, e->chunks[i].logical_position);
            Store64(c + 8, e->chunks[i].source_position);
            Store64(c + 16, e->chunks[i].size);
            rc = write(write_data, c, sizeof c, &n);
        }
        break;
    case ktocentrytype_softlink:
    case ktocentrytype_hardlink:
        // For both link types text was set in the first switch, to the link text or the target's
        // name.
        Store16(fixed, static_cast<uint16_t>(text->size));
        rc = write(write_data, fixed, 2, &n);
        if (rc == 0) rc = write(write_data, text->addr, text->size, &n);
        break;
    default:
        break;
    }
    // After a failed write the count stays 0, even if some pieces have already gone out.
    if (rc == 0) *num_writ = total;
    return rc;
}

RC PersistChildren(const Tree *children, size_t *size, TreeImageWriteFn write, void *write_data) {
    return TreeImagePersist(children, size, write, write_data, PersistEntry, nullptr);
}

// Orders records by offset, then by size. A zero-length member can share its offset with the next
// one and then sorts before it, which is the order FindOffsetKey relies on to step past it. The
// casts need node to be the first field of KTocOffsetRecord.
int CompareOffsetRecords(const TreeNode *item, const TreeNode *node) {
    const KTocOffsetRecord *a = reinterpret_cast<const KTocOffsetRecord *>(item);
    const KTocOffsetRecord *b = reinterpret_cast<const KTocOffsetRecord *>(node);
    if (a->offset != b->offset) return a->offset < b->offset ? -1 : 1;
    uint64_t as = a->size, bs = b->size;
    return as < bs ? -1 : as > bs ? 1 : 0;
}

// The node is the start of the record, and the path text lies in the same block, so one MemFree
// releases it all.
void FreeRecord(TreeNode *node, void *) {
    MemFree(node);
}

RC Unresolved(RC rc, const char *message) {
    ArcLog(LogLevelErr, rc, message);
    return rc;
}

// Gives each member of paths its place after the data offset.
RC LayOut(KToc *self, const Vector *paths, uint64_t *running) {
    uint64_t pos = 0;
    // Rounding with a mask works only for an alignment that is a power of two. With alignment 4
    // the mask is 3, and position 10 becomes (10 + 3) & ~3 = 12.
    uint64_t mask = static_cast<uint64_t>(self->alignment) - 1;
    for (uint32_t i = 0; paths != nullptr && i < paths->len; ++i) {
        // The vector's indexes begin at paths->start, not at 0. Empty slots are passed over.
        const char *path = static_cast<const char *>(VectorGet(paths, paths->start + i));
        if (path == nullptr) continue;
        const KTocEntry *found = nullptr;
        KTocEntryType type = 0;
        const char *rest = nullptr;
        size_t length = std::strlen(path);
        RC rc = KTocResolvePath(self, &found, path, length, &type, &rest);
        // The failure is only logged; the checks below decide by type, whose initial 0 equals
        // ktocentrytype_notfound.
        if (rc != 0) ArcLog(LogLevelErr, rc, "Unable to resolve path");
        if (type == ktocentrytype_notfound)
            return Unresolved(RC(rcFS, rcToc, rcReindexing, rcTocEntry, rcNotFound),
                              "Unable to handle path");
        if (type == ktocentrytype_unknown)
            return Unresolved(RC(rcFS, rcToc, rcReindexing, rcTocEntry, rcUnknown),
                              "Unable to handle path");
        if (type > ktocentrytype_zombiefile)
            return Unresolved(RC(rcFS, rcToc, rcReindexing, rcTocEntry, rcInvalid),
                              "Unable to handle path");
        // Directories, links, empty files and zombie files occupy no place in the data, so naming
        // them in paths has no effect.
        if (type != ktocentrytype_file && type != ktocentrytype_chunked) continue;
        KTocEntry *e = const_cast<KTocEntry *>(found);
        // Checks the rounding first and the member's end second. The order matters because the
        // second test computes pos + mask itself.
        if (pos > UINT64_MAX - mask || e->size > UINT64_MAX - ((pos + mask) & ~mask))
            return RC(rcFS, rcToc, rcReindexing, rcOffset, rcExcessive);
        pos = (pos + mask) & ~mask;
        if (type == ktocentrytype_file) {
            // Positions count from the data offset, which is also how the image stores them;
            // InflateNode adds the data offset back when reading.
            e->offset = pos;
        } else {
            // The member is laid out whole, holes included.
            KTocChunk *chunks = const_cast<KTocChunk *>(e->chunks);
            // Holes keep their room, so a chunk sits at its logical position within the member:
            // with pos 4096, a chunk at logical position 100 gets source position 4196.
            for (uint32_t k = 0; k < e->chunk_count; ++k)
                chunks[k].source_position = pos + chunks[k].logical_position;
        }
        // One block holds the record, the path text and its NUL. A path given twice gets two
        // records, and the entry keeps the later position.
        KTocOffsetRecord *r =
            static_cast<KTocOffsetRecord *>(MemAllocZero(1, sizeof(KTocOffsetRecord) + length + 1));
        if (r == nullptr) {
            RC mrc = RC(rcFS, rcToc, rcReindexing, rcMemory, rcExhausted);
            ArcLog(LogLevelErr, mrc, "Out of memory creating new path");
            return mrc;
        }
        char *text = reinterpret_cast<char *>(r + 1);
        std::memcpy(text, path, length + 1);
        StringInit(&r->path, text, static_cast<uint32_t>(length), Utf8Count(text, length));
        r->entry = e;
        r->offset = pos;
        r->size = e->size;
        TreeInsert(&self->offsets, &r->node, CompareOffsetRecords);
        pos += e->size;
    }
    *running = pos;
    return 0;
}

}  // namespace

// Works in two passes over the tree: measure the image, make the header, lay out the members, then
// write the image. The measured size still holds after the layout, because LayOut changes only
// fixed-width values and no lengths. On success the toc owns the buffer and *header is only
// borrowed.
RC KTocPersist(KToc *self, const void **header, size_t *header_size, uint64_t *archive_size,
               const Vector *paths) {
    if (header != nullptr) *header = nullptr;
    if (header_size != nullptr) *header_size = 0;
    if (archive_size != nullptr) *archive_size = 0;
    if (self == nullptr) return RC(rcFS, rcToc, rcPersisting, rcSelf, rcNull);
    if (header == nullptr || header_size == nullptr || archive_size == nullptr)
        return RC(rcFS, rcToc, rcPersisting, rcParam, rcNull);
    // The previous layout and header go first, so a header pointer or offset record from an
    // earlier call is dead even if this call fails.
    TreeWhack(&self->offsets, FreeRecord, nullptr);
    MemFree(self->header);
    self->header = nullptr;

    size_t image_size = 0;
    RC rc = PersistChildren(&self->root.children, &image_size, nullptr, nullptr);
    if (rc != 0) {
        ArcLog(LogLevelErr, rc, "Failure to Persist Toc Root Entry");
        return rc;
    }
    void *h = nullptr;
    rc = KArcHeaderMake(&h, image_size, self->alignment);
    if (rc != 0) {
        rc = RC(rcFS, rcToc, rcPersisting, rcMemory, rcExhausted);
        ArcLog(LogLevelErr, rc, "Failure to allocate buffer for header");
        return rc;
    }
    // The data offset follows from the header and image size. The buffer is grown up to it, so it
    // also covers the padding between the image and the first member.
    uint64_t data_offset = KArcHeaderDataOffset(h);
    // On platforms with a 32-bit size_t the offset may not fit; that counts as a failed
    // allocation. MemResize leaves h allocated on failure, hence the MemFree below.
    void *grown = data_offset > SIZE_MAX ? nullptr : MemResize(h, static_cast<size_t>(data_offset));
    if (grown == nullptr) {
        MemFree(h);
        rc = RC(rcFS, rcToc, rcPersisting, rcMemory, rcExhausted);
        ArcLog(LogLevelErr, rc, "Failure to allocate buffer for persisted header");
        return rc;
    }
    h = grown;
    // The image does not reach up to the data offset when there is padding, and these zeros give
    // the padding bytes a defined value.
    std::memset(static_cast<uint8_t *>(h) + kArcHeaderSize, 0,
                static_cast<size_t>(data_offset) - kArcHeaderSize);

    uint64_t running = 0;
    // Must run before the image is written, since the image records the positions assigned here.
    rc = LayOut(self, paths, &running);
    if (rc == 0) {
        // Writing begins just behind the header and may not go beyond the data offset.
        Sink sink{static_cast<uint8_t *>(h), kArcHeaderSize, static_cast<size_t>(data_offset)};
        size_t written = 0;
        rc = PersistChildren(&self->root.children, &written, SinkWrite, &sink);
    }
    if (rc == 0 && running > UINT64_MAX - data_offset)
        rc = RC(rcFS, rcToc, rcPersisting, rcOffset, rcExcessive);
    if (rc != 0) {
        // The offset records are dropped with the buffer, so KTocFindByOffset finds nothing after
        // a failed persist.
        MemFree(h);
        TreeWhack(&self->offsets, FreeRecord, nullptr);
        return rc;
    }
    // The reported header size leaves out the padding, while the archive size includes it. With a
    // data offset of 64 and 100 bytes of members the archive size is 164.
    self->header = h;
    *header = h;
    *header_size = kArcHeaderSize + image_size;
    *archive_size = data_offset + running;
    return 0;
}

namespace {
// Matches the half-open range of a member: offset 96 with size 10 covers 96 to 105. The first test
// keeps the subtraction from wrapping. A zero-length record never matches and sends the search to
// the right, where a longer member at the same offset sorts.
int FindOffsetKey(const void *key, const TreeNode *node) {
    uint64_t off = *static_cast<const uint64_t *>(key);
    const KTocOffsetRecord *r = reinterpret_cast<const KTocOffsetRecord *>(node);
    if (off < r->offset) return -1;
    if (off - r->offset >= r->size) return 1;
    return 0;
}
}  // namespace

// The offset is compared with the positions from LayOut, so it counts from the data offset and not
// from the start of the header. Before a successful KTocPersist there are no records to find.
// member may be NULL, member_offset may not.
RC KTocFindByOffset(const KToc *self, const KTocOffsetRecord **member, uint64_t *member_offset,
                    uint64_t archive_offset) {
    if (member != nullptr) *member = nullptr;
    if (member_offset != nullptr) *member_offset = 0;
    if (self == nullptr) return RC(rcFS, rcToc, rcSearching, rcSelf, rcNull);
    if (member_offset == nullptr) return RC(rcFS, rcToc, rcSearching, rcParam, rcNull);
    // Members are laid out in order without overlap, so the offset decides.
    const TreeNode *n = TreeFind(&self->offsets, &archive_offset, FindOffsetKey);
    // Also the result for an offset in the alignment gap between two members.
    if (n == nullptr) return RC(rcFS, rcToc, rcSearching, rcOffset, rcNotFound);
    const KTocOffsetRecord *r = reinterpret_cast<const KTocOffsetRecord *>(n);
    if (member != nullptr) *member = r;
    *member_offset = archive_offset - r->offset;
    return 0;
}

namespace {

// What InflateOne needs for each node of one image. Every directory level has its own, so a nested
// image cannot disturb the base, depth or result of the level above.
struct Inflater {
    KToc *toc;
    uint64_t archive_size;
    uint64_t data_offset;
    bool swap;
    const char *base;
    size_t base_size;
    uint32_t depth;
    KTocEntry *dir;  // the directory the image fills; NULL at the top, below base
    RC rc;
};

// Declared early because InflateNode calls it for a directory's nested image.
RC InflateImage(KToc *toc, uint64_t archive_size, const void *image, size_t size,
                uint64_t data_offset, bool swap, const char *base, size_t base_size, uint32_t depth,
                KTocEntry *dir);

RC TooShort() {
    return RC(rcFS, rcTocEntry, rcParsing, rcBuffer, rcTooShort);
}
RC Corrupt() {
    return RC(rcFS, rcTocEntry, rcParsing, rcFile, rcCorrupt);
}

// Stored text must be one plain piece: no NUL, and a name no '/'.
bool PlainText(const uint8_t *p, size_t n, bool name) {
    for (size_t i = 0; i < n; ++i)
        if (p[i] == 0 || (name && p[i] == '/')) return false;
    return true;
}

// Decodes one payload and makes its entry through the KTocCreate functions. Every length is
// checked against the bytes left before it is used, and bytes left over after the body are
// ignored.
RC InflateNode(Inflater *in, const uint8_t *p, size_t size) {
    const uint8_t *end = p + size;
    if (size < 2) return TooShort();
    size_t n = Load16(p, in->swap);
    p += 2;
    // The 13 bytes are mtime, access and type. With a name of 4 bytes a payload needs at least 2 +
    // 4 + 13 = 19.
    if (static_cast<size_t>(end - p) < n + 13) return TooShort();
    const uint8_t *name = p;
    p += n;
    uint64_t mtime = Load64(p, in->swap);
    uint32_t access = Load32(p + 8, in->swap);
    // Read as signed, so a byte of 255 becomes -1 and ends in the default case as corrupt.
    int8_t type = static_cast<int8_t>(p[12]);
    p += 13;
    // A '/' in a name would turn it into a path and place the entry in another directory; an empty
    // name would name no entry.
    if (n == 0 || !PlainText(name, n, true)) return Corrupt();

    // Room for base, '/' and name, though only the name is used below the top or with an empty
    // base.
    size_t path_size = in->base_size + 1 + n;
    char *path = static_cast<char *>(MemAlloc(path_size + 1));
    if (path == nullptr) return RC(rcFS, rcTocEntry, rcInflating, rcMemory, rcExhausted);
    // Below the top an entry is made by its name inside its directory.
    size_t at = 0;
    // Base "lib" and name "a" give "lib/a". The base is copied by its size, because trimmed
    // slashes may still follow it.
    if (in->dir == nullptr && in->base_size != 0) {
        std::memcpy(path, in->base, in->base_size);
        path[in->base_size] = '/';
        at = in->base_size + 1;
    }
    std::memcpy(path + at, name, n);
    path[at + n] = 0;
    path_size = at + n;

    // kcmParents lets the directories of base come into being along with the first entry below it.
    uint32_t mode = kcmInit | kcmParents;
    size_t left = static_cast<size_t>(end - p);
    RC rc = 0;
    // Tells the entry makers which directory the name belongs to. The cases below leave by break
    // and not by return, so that start is cleared again and path is freed.
    in->toc->start = in->dir;
    switch (type) {
    case ktocentrytype_dir:
        // Each nested directory is another level of recursion, so this limit also bounds the stack
        // an image can use.
        if (in->depth + 1 > kTocDepthMax) {
            rc = RC(rcFS, rcTocEntry, rcInflating, rcData, rcExcessive);
            break;
        }
        rc = KTocCreateDir(in->toc, mtime, access, mode, "%s", path);
        // last_dir is taken right after the directory is made, and handed on as the nested image's
        // directory, because inner directories go through KTocCreateDir too.
        if (rc == 0 && in->toc->last_dir == nullptr) rc = Corrupt();
        if (rc == 0)
            rc = InflateImage(in->toc, in->archive_size, p, left, in->data_offset, in->swap, path,
                              path_size, in->depth + 1, in->toc->last_dir);
        break;
    case ktocentrytype_file: {
        if (left < 16) {
            rc = TooShort();
            break;
        }
        uint64_t offset = Load64(p, in->swap);
        uint64_t fsize = Load64(p + 8, in->swap);
        // Tested before the addition below, which could otherwise wrap to a small offset that
        // looks valid.
        if (offset > UINT64_MAX - in->data_offset) {
            rc = Corrupt();
            break;
        }
        offset += in->data_offset;
        // The size is tested first so that archive_size - fsize cannot wrap. In an archive of 1000
        // bytes, offset 900 with size 100 is inside; size 101 is not, and the file is kept as a
        // zombie entry.
        bool inside = fsize <= in->archive_size && offset <= in->archive_size - fsize;
        rc = inside ? KTocCreateFile(in->toc, offset, fsize, mtime, access, mode, "%s", path)
                    : KTocCreateZombieFile(in->toc, offset, fsize, mtime, access, mode, "%s", path);
        break;
    }
    case ktocentrytype_chunked: {
        if (left < 12) {
            rc = TooShort();
            break;
        }
        uint64_t fsize = Load64(p, in->swap);
        uint32_t count = Load32(p + 8, in->swap);
        p += 12;
        // Dividing the bytes left avoids a product of count and 24 that could overflow, and it
        // bounds the allocation by the image's real size.
        if ((left - 12) / sizeof(KTocChunk) < count) {
            rc = TooShort();
            break;
        }
        // A count of 0 still asks for one chunk, so a null result means only that memory ran out.
        KTocChunk *chunks =
            static_cast<KTocChunk *>(MemAlloc(sizeof(KTocChunk) * (count == 0 ? 1 : count)));
        if (chunks == nullptr) {
            rc = RC(rcFS, rcTocEntry, rcParsing, rcMemory, rcExhausted);
            break;
        }
        for (uint32_t i = 0; rc == 0 && i < count; ++i, p += sizeof(KTocChunk)) {
            KTocChunk &c = chunks[i];
            c.logical_position = Load64(p, in->swap);
            c.source_position = Load64(p + 8, in->swap);
            c.size = Load64(p + 16, in->swap);
            if (c.source_position > UINT64_MAX - in->data_offset) {
                rc = Corrupt();
                break;
            }
            c.source_position += in->data_offset;
            // A chunk outside the archive fails the whole image, whereas a plain file in that
            // position becomes a zombie.
            if (c.size > in->archive_size || c.source_position > in->archive_size - c.size)
                rc = Corrupt();
        }
        if (rc == 0)
            rc = KTocCreateChunkedFile(in->toc, fsize, mtime, access, mode, count, chunks, "%s",
                                       path);
        // An rcInvalid code with target rcToc is reported as a corrupt image, as the values came
        // from there. Codes from Corrupt itself carry another target and state and pass unchanged.
        if (GetRCState(rc) == rcInvalid && GetRCTarget(rc) == rcToc) rc = Corrupt();
        MemFree(chunks);
        break;
    }
    case ktocentrytype_softlink:
    case ktocentrytype_hardlink: {
        if (left < 2) {
            rc = TooShort();
            break;
        }
        size_t m = Load16(p, in->swap);
        p += 2;
        if (left - 2 < m) {
            rc = TooShort();
            break;
        }
        // Link text may contain '/', but a NUL would cut it short once it is passed on as a C
        // string.
        if (!PlainText(p, m, false)) {
            rc = Corrupt();
            break;
        }
        char *text = static_cast<char *>(MemAlloc(m + 1));
        if (text == nullptr) {
            rc = RC(rcFS, rcTocEntry, rcParsing, rcMemory, rcExhausted);
            break;
        }
        std::memcpy(text, p, m);
        text[m] = 0;
        rc = type == ktocentrytype_softlink
                 ? KTocCreateSoftLink(in->toc, mtime, access, mode, text, "%s", path)
                 : KTocCreateHardLink(in->toc, mtime, access, mode, text, "%s", path);
        MemFree(text);
        break;
    }
    case ktocentrytype_emptyfile:
        rc = KTocCreateFile(in->toc, 0, 0, mtime, access, mode, "%s", path);
        break;
    default:
        rc = Corrupt();
        break;
    }
    in->toc->start = nullptr;
    MemFree(path);
    return rc;
}

// Returning true ends the traversal, so the first failing node stops the image and its code stays
// in rc.
bool InflateOne(const TreeImageNode *node, void *data) {
    Inflater *in = static_cast<Inflater *>(data);
    in->rc = InflateNode(in, static_cast<const uint8_t *>(node->data), node->size);
    return in->rc != 0;
}

// Fills one directory from one image. rc starts at 0, so an image without nodes succeeds.
RC InflateImage(KToc *toc, uint64_t archive_size, const void *image, size_t size,
                uint64_t data_offset, bool swap, const char *base, size_t base_size, uint32_t depth,
                KTocEntry *dir) {
    const TreeImage *tree = nullptr;
    RC rc = TreeImageMake(&tree, image, size, swap);
    if (rc != 0) return rc;
    Inflater in{toc, archive_size, data_offset, swap, base, base_size, depth, dir, 0};
    TreeImageDoUntil(tree, false, InflateOne, &in);
    TreeImageWhack(tree);
    return in.rc;
}

}  // namespace

// Adds to whatever the toc already holds. Entries made before a failure remain, as nothing here
// takes them out again.
RC KTocInflate(KToc *self, uint64_t archive_size, const void *image, size_t image_size,
               uint64_t data_offset, bool swap, const char *base) {
    if (self == nullptr) return RC(rcFS, rcToc, rcInflating, rcSelf, rcNull);
    if (image == nullptr) return RC(rcFS, rcToc, rcInflating, rcParam, rcNull);
    if (base == nullptr) base = "";
    // Trailing slashes are cut by length alone: "lib//" counts as "lib", and "/" becomes empty,
    // which means the root.
    size_t base_size = std::strlen(base);
    while (base_size > 0 && base[base_size - 1] == '/') --base_size;
    try {
        return InflateImage(self, archive_size, image, image_size, data_offset, swap, base,
                            base_size, 0, nullptr);
    } catch (...) {
        // An exception skips the reset at the end of InflateNode, and a start left behind would
        // make later entries land in that directory.
        self->start = nullptr;
        return RC(rcFS, rcTocEntry, rcInflating, rcMemory, rcExhausted);
    }
}
