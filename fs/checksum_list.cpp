/*
 * Parses, edits and writes back digest lists, with one set of templates serving both MD5 and
 * CRC-32. Make checks the file's permissions and loads readable files through ParseLine into a
 * linked list; Get, Find, Set, Remove and Rename then work in memory, and edits merely raise the
 * changed flag. The last Release writes the whole list from position 0 and frees it, so edits
 * reach the file at that point and not before. The reference count is atomic, but the entries are
 * changed without a lock, so callers sharing a list must serialize access themselves. The exported
 * functions at the end choose the family and convert raw digest bytes.
 */
#include "fs/checksum_list.h"

#include <new>

#include "fs/checksum_family.h"
#include "fs/file.h"
#include "runtime/format.h"
#include "runtime/memory.h"

// Produces the 34-character prefix, the path and a line feed. The result is passed through, and
// WriteBack takes a negative one to mean that the line did not fit.
int Md5Family::FormatLine(char *dst, size_t dsize, const Digest &d, bool binary, const char *path) {
    const uint8_t *b = d.bytes;
    return FormatTextStd(dst, dsize,
                         "%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x"
                         " %c%s\n",
                         b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11],
                         b[12], b[13], b[14], b[15], binary ? '*' : ' ', path);
}

// Reads up to 32 characters without a length check, so the caller must have made sure they are
// there. On failure, *d may already hold the leading bytes.
bool Md5Family::ParseDigest(const char *hex, Digest *d) {
    for (size_t i = 0; i < 16; ++i) {
        const int hi = HexValue(hex[2 * i]), lo = HexValue(hex[2 * i + 1]);
        if (hi < 0 || lo < 0) return false;
        // The first digit of a pair is the high half: "ab" gives 10 and 11, hence 0xab.
        d->bytes[i] = uint8_t(hi << 4 | lo);
    }
    return true;
}

// Fills 88 bytes of out: the two count words at 0 and 4, the four state words at 8 to 23, and the
// block at 24 to 87. LoadState relies on the same offsets.
void Md5Family::StoreState(const State &s, uint8_t *out) {
    Store32(out, s.count[0]);
    Store32(out + 4, s.count[1]);
    for (int i = 0; i < 4; ++i) Store32(out + 8 + 4 * i, s.abcd[i]);
    memcpy(out + 24, s.block, 64);
}

void Md5Family::LoadState(const uint8_t *in, bool swap, State *s) {
    // Just the six words go through swap; the block is a plain byte sequence and is copied as it
    // stands.
    auto word = [&](size_t at) { return Load32(in + at, swap); };
    s->count[0] = word(0);
    s->count[1] = word(4);
    for (int i = 0; i < 4; ++i) s->abcd[i] = word(8 + 4 * i);
    memcpy(s->block, in + 24, 64);
}

// Zero padding keeps the digits at the fixed width ParseLine expects: 0x1a is written as
// "0000001a".
int Crc32Family::FormatLine(char *dst, size_t dsize, const Digest &d, bool binary,
                            const char *path) {
    return FormatTextStd(dst, dsize, "%08x %c%s\n", unsigned(d), binary ? '*' : ' ', path);
}

// Exactly eight digits: the blank after them is checked by the line parser.
bool Crc32Family::ParseDigest(const char *hex, Digest *d) {
    // Collected in a local so that *d stays untouched when a digit is bad.
    uint32_t v = 0;
    for (size_t i = 0; i < 8; ++i) {
        const int x = HexValue(hex[i]);
        if (x < 0) return false;
        v = v << 4 | uint32_t(x);
    }
    *d = v;
    return true;
}

namespace {

// Fixes the first two parts of every code made here, leaving callers to name context, object and
// state.
constexpr RC ListRC(uint32_t ctx, uint32_t obj, uint32_t state) {
    return RC(rcFS, rcFile, ctx, obj, state);
}

template <class F>
using Entry = ChecksumListEntry<typename F::Digest>;

// The cast holds as long as node is the entry's first member. FreeNode depends on that too, since
// it hands the node's address to MemFree.
template <class F>
Entry<F> *EntryOf(SListNode *node) {
    return reinterpret_cast<Entry<F> *>(node);
}

// Linear search by exact, case-sensitive comparison. Loading does not merge repeated paths, so the
// first of several equal ones is found here, while Get can still reach the others by index.
template <class F>
Entry<F> *FindEntry(const typename F::List *self, const char *path) {
    for (SListNode *n = self->entries.head; n != nullptr; n = n->next)
        if (strcmp(EntryOf<F>(n)->path, path) == 0) return EntryOf<F>(n);
    return nullptr;
}

// Puts the entry and its path in one block, so a single MemFree releases both. The path need not
// be terminated: ParseLine passes a slice of the file text.
template <class F>
Entry<F> *MakeEntry(const char *path, size_t len, const typename F::Digest &d, bool binary) {
    // Counts from the offset of path, not from sizeof, and adds one byte for the terminator.
    auto *e = static_cast<Entry<F> *>(MemAlloc(offsetof(Entry<F>, path) + len + 1));
    if (e == nullptr) return nullptr;
    e->node.next = nullptr;
    e->digest = d;
    e->binary = binary ? 1 : 0;
    memcpy(e->path, path, len);
    e->path[len] = 0;
    return e;
}

void FreeNode(SListNode *node, void *) {
    MemFree(node);
}

// Also cleans up after a failed load, so Make must have taken its file reference before this can
// run.
template <class F>
void ListFree(typename F::List *self) {
    SListWhack(&self->entries, FreeNode, nullptr);
    KFileRelease(self->file);
    MemFree(self);
}

// One line without its line feed.
template <class F>
RC ParseLine(typename F::List *self, const char *line, size_t len) {
    // Digits, blank and mode character: 34 for MD5, 10 for CRC-32. The path starts at this offset.
    constexpr size_t kPrefix = F::kHexDigits + 2;
    if (len == 0 || line[0] == '#') return 0;
    // Rejecting short lines first keeps the fixed-offset reads below within the line. A lone
    // carriage return is let through as an empty line.
    if (len <= kPrefix) {
        if (len == 1 && line[0] == '\r') return 0;
        return ListRC(rcParsing, rcData, rcInsufficient);
    }
    // Drops a single trailing carriage return; those inside the path stay. An MD5 line of 35
    // characters ending in one shrinks to 34, which leaves plen at 0 and is refused below.
    if (line[len - 1] == '\r') --len;
    typename F::Digest d;
    const char *path = line + kPrefix;
    const size_t plen = len - kPrefix;
    // An empty path (a carriage return was all that followed) or one with a
    // NUL in it cannot be a name.
    if (plen == 0 || memchr(path, 0, plen) != nullptr || !F::ParseDigest(line, &d) ||
        line[F::kHexDigits] != ' ' || (line[kPrefix - 1] != ' ' && line[kPrefix - 1] != '*'))
        return ListRC(rcConverting, rcFormat, rcInvalid);
    Entry<F> *e = MakeEntry<F>(path, plen, d, line[kPrefix - 1] == '*');
    if (e == nullptr) return ListRC(rcConstructing, rcMemory, rcExhausted);
    // Appending keeps the file's order. The changed flag stays clear, because loading is not an
    // edit.
    SListPushTail(&self->entries, &e->node);
    ++self->count;
    return 0;
}

// Reads the whole file into memory, then splits it at line feeds. Parsing stops at the first bad
// line, and the entries added so far are left for Make to free.
template <class F>
RC Load(typename F::List *self) {
    uint64_t size = 0;
    if (RC rc = KFileSize(self->file, &size)) return rc;
    if (size == 0) return 0;
    // Keeps the cast to size_t exact and leaves room for end + 1 below to be computed without
    // wrapping.
    if (size >= SIZE_MAX) return ListRC(rcConstructing, rcMemory, rcExhausted);
    char *text = static_cast<char *>(MemAlloc(size_t(size)));
    if (text == nullptr) return ListRC(rcConstructing, rcMemory, rcExhausted);
    RC rc = 0;
    for (size_t got = 0, n = 0; rc == 0 && got < size; got += n) {
        rc = KFileRead(self->file, got, text + got, size_t(size) - got, &n);
        // A read of nothing before the expected size would otherwise repeat forever.
        if (rc == 0 && n == 0) rc = ListRC(rcReading, rcTransfer, rcIncomplete);
    }
    for (size_t at = 0; rc == 0 && at < size;) {
        const char *lf = static_cast<const char *>(memchr(text + at, '\n', size_t(size) - at));
        // The last line may lack its line feed. For "ab\ncd", the first pass has end 2 and goes on
        // at 3; the second has end 5 and sets at to 6, past the size of 5, which ends the loop.
        const size_t end = lf != nullptr ? size_t(lf - text) : size_t(size);
        rc = ParseLine<F>(self, text + at, end - at);
        at = end + 1;
    }
    MemFree(text);
    return rc;
}

// Rewrites every entry from position 0. The changed flag is cleared as the last step, so after an
// error a later Release tries again from the start.
template <class F>
RC WriteBack(typename F::List *self) {
    char line[F::kLineMax];
    uint64_t pos = 0;
    for (SListNode *n = self->entries.head; n != nullptr; n = n->next) {
        const Entry<F> *e = EntryOf<F>(n);
        const int len = F::FormatLine(line, sizeof line, e->digest, e->binary != 0, e->path);
        if (len < 0) return ListRC(rcFormatting, rcString, rcExcessive);
        size_t writ = 0;
        if (RC rc = KFileWrite(self->file, pos, line, size_t(len), &writ)) return rc;
        if (writ != size_t(len)) return ListRC(rcFormatting, rcTransfer, rcIncomplete);
        pos += writ;
    }
    // Cuts off what remains of the old content when the new text is shorter, as after a removal.
    if (RC rc = KFileSetSize(self->file, pos)) return rc;
    self->changed = 0;
    return 0;
}

// Sets *out to null before the other checks, so a failure leaves the caller no stale pointer.
template <class F>
RC Make(typename F::List **out, const KFile *file, bool update) {
    if (out == nullptr) return ListRC(rcConstructing, rcParam, rcNull);
    *out = nullptr;
    if (file == nullptr) return ListRC(rcConstructing, rcFile, rcNull);
    if (update && !file->write_enabled)
        return ListRC(rcConstructing, rcFile, file->read_enabled ? rcReadonly : rcNoPerm);
    if (!update && !file->read_enabled) return ListRC(rcConstructing, rcFile, rcNoPerm);
    auto *self = static_cast<typename F::List *>(MemAllocZero(1, sizeof(typename F::List)));
    if (self == nullptr) return ListRC(rcConstructing, rcMemory, rcExhausted);
    // The zeroed block already gives an empty, unchanged list; the atomic still has to be
    // constructed in place.
    new (&self->refcount) std::atomic<uint32_t>(1);
    self->file = const_cast<KFile *>(file);
    // The list holds its own reference, so callers may release theirs as soon as this returns.
    KFileAddRef(file);
    self->read_only = update ? 0 : 1;
    // A write-only file cannot be loaded, so its list starts empty; once changed, it replaces the
    // file's whole content.
    if (file->read_enabled) {
        if (RC rc = Load<F>(self)) {
            ListFree<F>(self);
            return rc;
        }
    }
    *out = self;
    return 0;
}

template <class F>
RC Release(const typename F::List *cself) {
    if (cself == nullptr) return 0;
    auto *self = const_cast<typename F::List *>(cself);
    // fetch_sub returns the previous count, so an old value of 1 gives 0 and the work below goes
    // ahead.
    if (self->refcount.fetch_sub(1) - 1 > 0) return 0;
    // Set and Remove accept a read list too; read_only is what keeps such edits out of the file.
    if (self->changed && !self->read_only) {
        if (RC rc = WriteBack<F>(self)) {
            // Gives the caller the reference back, so it can correct the list and release it
            // again.
            self->refcount.store(1);
            return rc;
        }
    }
    ListFree<F>(self);
    return 0;
}

template <class F>
RC Count(const typename F::List *self, uint32_t *count) {
    if (count == nullptr) return ListRC(rcAccessing, rcParam, rcNull);
    *count = 0;
    if (self == nullptr) return ListRC(rcAccessing, rcSelf, rcNull);
    *count = self->count;
    return 0;
}

// Clears path and binary before the checks, so a failed call leaves an empty string. The walk from
// the head makes the cost grow with idx.
template <class F>
RC Get(const typename F::List *self, uint32_t idx, char *path, size_t bsize,
       typename F::Digest *digest, bool *binary) {
    if (path != nullptr && bsize > 0) path[0] = 0;
    if (binary != nullptr) *binary = false;
    if (self == nullptr) return ListRC(rcAccessing, rcSelf, rcNull);
    if (idx >= self->count) return ListRC(rcAccessing, rcId, rcNotFound);
    if (path == nullptr) return ListRC(rcAccessing, rcBuffer, rcNull);
    if (digest == nullptr) return ListRC(rcAccessing, rcParam, rcNull);
    SListNode *n = self->entries.head;
    for (uint32_t i = 0; i < idx && n != nullptr; ++i) n = n->next;
    if (n == nullptr) return ListRC(rcAccessing, rcId, rcNotFound);
    const Entry<F> *e = EntryOf<F>(n);
    const size_t len = strlen(e->path);
    // The terminator must fit as well: a 15-character path needs a bsize of 16.
    if (len >= bsize) return ListRC(rcAccessing, rcBuffer, rcInsufficient);
    memcpy(path, e->path, len + 1);
    *digest = e->digest;
    if (binary != nullptr) *binary = e->binary != 0;
    return 0;
}

// Takes context and object from the caller so that the code tells which operation refused the
// path.
template <class F>
RC CheckPath(const char *path, uint32_t ctx, uint32_t obj) {
    if (path == nullptr) return ListRC(ctx, obj, rcNull);
    if (path[0] == 0) return ListRC(ctx, obj, rcEmpty);
    return 0;
}

template <class F>
RC Find(const typename F::List *self, const char *path, typename F::Digest *digest, bool *binary) {
    if (binary != nullptr) *binary = false;
    if (digest == nullptr) return ListRC(rcAccessing, rcParam, rcNull);
    if (self == nullptr) return ListRC(rcAccessing, rcSelf, rcNull);
    if (RC rc = CheckPath<F>(path, rcAccessing, rcPath)) return rc;
    const Entry<F> *e = FindEntry<F>(self, path);
    if (e == nullptr) return ListRC(rcAccessing, rcPath, rcNotFound);
    *digest = e->digest;
    if (binary != nullptr) *binary = e->binary != 0;
    return 0;
}

// A known path is updated in place and keeps its position; a new one goes to the end.
template <class F>
RC Set(typename F::List *self, const char *path, const typename F::Digest *digest, bool binary) {
    if (self == nullptr) return ListRC(rcUpdating, rcSelf, rcNull);
    if (RC rc = CheckPath<F>(path, rcUpdating, rcString)) return rc;
    if (digest == nullptr) return ListRC(rcUpdating, rcParam, rcNull);
    if (Entry<F> *e = FindEntry<F>(self, path)) {
        // Storing identical values leaves the flag alone, which spares the file a rewrite.
        if (memcmp(&e->digest, digest, sizeof *digest) != 0 || (e->binary != 0) != binary) {
            e->digest = *digest;
            e->binary = binary ? 1 : 0;
            self->changed = 1;
        }
        return 0;
    }
    Entry<F> *e = MakeEntry<F>(path, strlen(path), *digest, binary);
    if (e == nullptr) return ListRC(rcUpdating, rcMemory, rcExhausted);
    SListPushTail(&self->entries, &e->node);
    ++self->count;
    self->changed = 1;
    return 0;
}

template <class F>
RC Remove(typename F::List *self, const char *path) {
    if (self == nullptr) return ListRC(rcRemoving, rcSelf, rcNull);
    if (RC rc = CheckPath<F>(path, rcRemoving, rcPath)) return rc;
    Entry<F> *e = FindEntry<F>(self, path);
    if (e == nullptr) return ListRC(rcRemoving, rcPath, rcNotFound);
    // Must come before MemFree, as the link to the next entry lives inside the block being freed.
    SListUnlink(&self->entries, &e->node);
    MemFree(e);
    --self->count;
    self->changed = 1;
    return 0;
}

// Copies the entry under the new path, then removes the old one, so it moves to the end. If the
// new path already exists, that entry is overwritten where it stands.
template <class F>
RC Rename(typename F::List *self, const char *from, const char *to) {
    typename F::Digest d;
    bool binary = false;
    if (RC rc = Find<F>(self, from, &d, &binary)) return rc;
    // Setting and then removing one and the same path would lose the entry.
    if (to != nullptr && strcmp(from, to) == 0) return 0;
    // Adding first means that a bad new path or a lack of memory leaves the old entry in place.
    if (RC rc = Set<F>(self, to, &d, binary)) return rc;
    return Remove<F>(self, from);
}

template <class F>
RC AddRef(const typename F::List *self) {
    if (self != nullptr) const_cast<typename F::List *>(self)->refcount.fetch_add(1);
    return 0;
}

}  // namespace

RC KMD5SumListMakeRead(KMD5SumList **list, const KFile *file) {
    return Make<Md5Family>(list, file, false);
}
RC KMD5SumListMakeUpdate(KMD5SumList **list, KFile *file) {
    return Make<Md5Family>(list, file, true);
}
RC KMD5SumListAddRef(const KMD5SumList *self) {
    return AddRef<Md5Family>(self);
}
RC KMD5SumListRelease(const KMD5SumList *self) {
    return Release<Md5Family>(self);
}
RC KMD5SumListCount(const KMD5SumList *self, uint32_t *count) {
    return Count<Md5Family>(self, count);
}
RC KMD5SumListGet(const KMD5SumList *self, uint32_t idx, char *path, size_t bsize,
                  uint8_t digest[16], bool *binary) {
    if (digest != nullptr) memset(digest, 0, 16);
    Md5Digest d;
    // A null digest is passed on as null for Get to refuse, so the copy below runs with a valid
    // target. After any other failure the caller sees zeros.
    RC rc = Get<Md5Family>(self, idx, path, bsize, digest != nullptr ? &d : nullptr, binary);
    if (rc == 0) memcpy(digest, d.bytes, 16);
    return rc;
}
RC KMD5SumListFind(const KMD5SumList *self, const char *path, uint8_t digest[16], bool *binary) {
    if (digest != nullptr) memset(digest, 0, 16);
    Md5Digest d;
    RC rc = Find<Md5Family>(self, path, digest != nullptr ? &d : nullptr, binary);
    if (rc == 0) memcpy(digest, d.bytes, 16);
    return rc;
}
RC KMD5SumListSet(KMD5SumList *self, const char *path, const uint8_t digest[16], bool binary) {
    Md5Digest d;
    if (digest != nullptr) memcpy(d.bytes, digest, 16);
    // Keeps a null digest null instead of passing the unfilled local.
    return Set<Md5Family>(self, path, digest != nullptr ? &d : nullptr, binary);
}
RC KMD5SumListRemove(KMD5SumList *self, const char *path) {
    return Remove<Md5Family>(self, path);
}
RC KMD5SumListRename(KMD5SumList *self, const char *from, const char *to) {
    return Rename<Md5Family>(self, from, to);
}

RC KCRC32SumListMakeRead(KCRC32SumList **list, const KFile *file) {
    return Make<Crc32Family>(list, file, false);
}
RC KCRC32SumListMakeUpdate(KCRC32SumList **list, KFile *file) {
    return Make<Crc32Family>(list, file, true);
}
RC KCRC32SumListAddRef(const KCRC32SumList *self) {
    return AddRef<Crc32Family>(self);
}
RC KCRC32SumListRelease(const KCRC32SumList *self) {
    return Release<Crc32Family>(self);
}
RC KCRC32SumListCount(const KCRC32SumList *self, uint32_t *count) {
    return Count<Crc32Family>(self, count);
}
RC KCRC32SumListGet(const KCRC32SumList *self, uint32_t idx, char *path, size_t bsize,
                    uint32_t *crc, bool *binary) {
    if (crc != nullptr) *crc = 0;
    // The caller's integer is already the family's digest type, so no copy is needed.
    return Get<Crc32Family>(self, idx, path, bsize, crc, binary);
}
RC KCRC32SumListFind(const KCRC32SumList *self, const char *path, uint32_t *crc, bool *binary) {
    if (crc != nullptr) *crc = 0;
    return Find<Crc32Family>(self, path, crc, binary);
}
RC KCRC32SumListSet(KCRC32SumList *self, const char *path, uint32_t crc, bool binary) {
    // The value arrives by copy, so the null digest error cannot occur for this family.
    return Set<Crc32Family>(self, path, &crc, binary);
}
RC KCRC32SumListRemove(KCRC32SumList *self, const char *path) {
    return Remove<Crc32Family>(self, path);
}
RC KCRC32SumListRename(KCRC32SumList *self, const char *from, const char *to) {
    return Rename<Crc32Family>(self, from, to);
}
