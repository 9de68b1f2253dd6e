// The checksum file of either family: a KFile wrapper that digests what is
// read from or written to the file beneath. For md5_file.cpp and
// crc32_file.cpp only.
#pragma once

#include <cstring>

#include "fs/arc_log.h"
#include "fs/checksum_family.h"
#include "fs/file.h"
#include "runtime/memory.h"

namespace checksum_file {

constexpr RC FileRC(uint32_t ctx, uint32_t obj, uint32_t state) {
    return RC(rcFS, rcFile, ctx, obj, state);
}

enum Kind : uint8_t { kReadCheck, kReadSum, kWrite, kAppend };

// Self casts a KFile to this record, so dad has to stay first, and Allocate gives path its room
// past the end, so path has to stay last.
template <class F>
struct File {
    KFile dad;
    // Until done is set, state covers exactly the file's bytes [0, position); the two have to
    // change together, or the digest no longer matches the data.
    uint64_t position;
    typename F::State state;
    KFile *file;
    // Holds its own reference from the maker until the digest is recorded; null for kReadCheck
    // and, once the end was reached, for kReadSum.
    typename F::List *list;
    uint8_t mode;  // 0 checks against expected, 1 records into the list
    uint8_t kind;
    uint8_t done;  // digest compared or recorded; or frozen
    // The write kinds' record of how far the file beneath reaches, trailer aside; above position
    // it tells WhackWrite that old bytes are left to cut off.
    uint64_t size;
    typename F::Digest expected;
    // While frozen: the state and position the trailer is written from.
    typename F::State frozen_state;
    uint64_t frozen_position;
    RC end_rc;  // the mismatch, once found
    char path[1];
};

template <class F>
File<F> *Self(const KFile *f) {
    return reinterpret_cast<File<F> *>(const_cast<KFile *>(f));
}

template <class F>
void Free(File<F> *self) {
    MemFree(self);
}

// The digest of everything up to the position is complete.
template <class F>
RC FinishRead(File<F> *self) {
    // A second arrival at the end repeats the first verdict, so a reader of a corrupt file gets
    // the mismatch there again.
    if (self->done) return self->end_rc;
    typename F::Digest d;
    // Finish takes the state by value, so a failed ListSet below leaves it intact; done stays 0
    // and the next read at the end tries again.
    F::Finish(self->state, &d);
    if (self->mode == 0) {
        if (memcmp(&d, &self->expected, sizeof d) != 0)
            self->end_rc = FileRC(rcReading, rcFile, rcCorrupt);
    } else {
        if (RC rc = F::ListSet(self->list, self->path, d)) return rc;
        F::ListRelease(self->list);
        self->list = nullptr;
    }
    self->done = 1;
    return self->end_rc;
}

// Reads at the digest position, digests, advances; 0 bytes ends the digest.
template <class F>
RC ReadAtPosition(File<F> *self, void *buffer, size_t bsize, size_t *num_read) {
    *num_read = 0;
    size_t n = 0;
    if (RC rc = KFileRead(self->file, self->position, buffer, bsize, &n)) return rc;
    // bsize has to be above 0 here, as 0 bytes read is taken for the end of the file; Read sees to
    // that.
    if (n == 0) return FinishRead(self);
    if (!self->done) F::Append(&self->state, buffer, n);
    self->position += n;
    *num_read = n;
    return 0;
}

template <class F>
RC Read(const KFile *f, uint64_t pos, void *buffer, size_t bsize, size_t *num_read) {
    File<F> *self = Self<F>(f);
    *num_read = 0;
    if (bsize == 0) return 0;
    // Bytes before the position are in the digest already, so they are read straight from the file
    // beneath. With position 100, pos 60 and bsize 100, the first 40 bytes go that way and the
    // other 60 through ReadAtPosition.
    if (pos < self->position) {
        const uint64_t before = self->position - pos;
        if (bsize <= before) return KFileRead(self->file, pos, buffer, bsize, num_read);
        size_t n = 0;
        if (RC rc = KFileRead(self->file, pos, buffer, size_t(before), &n)) return rc;
        if (n < before) {
            *num_read = n;
            return 0;
        }
        size_t more = 0;
        RC rc = ReadAtPosition(self, static_cast<char *>(buffer) + n, bsize - n, &more);
        *num_read = n + more;
        // Once bytes are delivered, the call succeeds. A mismatch found behind them is not lost:
        // end_rc keeps it for the next read at the end.
        return *num_read != 0 ? 0 : rc;
    }
    // The digest cannot skip bytes, so the gap is read and digested in a scratch buffer. From
    // position 0 to pos 70000 this takes pieces of 32768, 32768 and 4464 bytes, if no read comes
    // back short.
    if (pos > self->position) {
        constexpr size_t kPiece = 32768;
        uint8_t *gap = static_cast<uint8_t *>(MemAlloc(kPiece));
        if (gap == nullptr) return FileRC(rcReading, rcMemory, rcExhausted);
        RC rc = 0;
        size_t n = 1;
        while (rc == 0 && n != 0 && pos > self->position) {
            const uint64_t want = pos - self->position;
            rc = ReadAtPosition(self, gap, want < kPiece ? size_t(want) : kPiece, &n);
        }
        MemFree(gap);
        // Success while still short of pos means the file ended inside the gap, and the caller
        // gets 0 bytes.
        if (rc != 0 || pos > self->position) return rc;
    }
    return ReadAtPosition(self, buffer, bsize, num_read);
}

template <class F>
RC ReadThrough(const KFile *f, uint64_t pos, void *buffer, size_t bsize, size_t *num_read) {
    return KFileRead(Self<F>(f)->file, pos, buffer, bsize, num_read);
}

template <class F>
RC WriteRefused(KFile *, uint64_t, const void *, size_t, size_t *num_writ) {
    *num_writ = 0;
    return FileRC(rcReading, rcFile, rcReadonly);
}

template <class F>
RC Write(KFile *f, uint64_t pos, const void *buffer, size_t size, size_t *num_writ) {
    File<F> *self = Self<F>(f);
    *num_writ = 0;
    // The digest takes bytes in file order, so a write must begin exactly where the last one
    // stopped.
    if (pos != self->position) return FileRC(rcWriting, rcParam, rcInvalid);
    size_t n = 0;
    if (RC rc = KFileWrite(self->file, pos, buffer, size, &n)) return rc;
    F::Append(&self->state, buffer, n);
    self->position += n;
    if (self->position > self->size) self->size = self->position;
    *num_writ = n;
    return 0;
}

template <class F>
KSysFile *GetSysFile(const KFile *, uint64_t *offset) {
    *offset = 0;
    return nullptr;
}

template <class F>
RC RandomAccessThrough(const KFile *f) {
    return KFileRandomAccess(Self<F>(f)->file);
}

template <class F>
RC RandomAccessRefused(const KFile *) {
    return FileRC(rcAccessing, rcFunction, rcUnsupported);
}

template <class F>
RC SizeThrough(const KFile *f, uint64_t *size) {
    return KFileSize(Self<F>(f)->file, size);
}

template <class F>
RC SizeOfWrite(const KFile *f, uint64_t *size) {
    const File<F> *self = Self<F>(f);
    // While appending, the file beneath may still end in the old trailer, which is not content: an
    // MD5 file of 1100 bytes opens with size 1000.
    if (self->kind == kAppend) {
        *size = self->position;
        return 0;
    }
    return KFileSize(self->file, size);
}

template <class F>
RC SetSizeRefused(KFile *, uint64_t) {
    return FileRC(rcUpdating, rcFunction, rcUnsupported);
}

template <class F>
RC SetSize(KFile *f, uint64_t size) {
    File<F> *self = Self<F>(f);
    // Setting the size already reached does nothing, even when an older file beneath is longer;
    // WhackWrite cuts that tail. Otherwise only 0 can be served, as the state cannot be wound back
    // to an earlier byte.
    if (size == self->position) return 0;
    if (size != 0) return FileRC(rcUpdating, rcFunction, rcUnsupported);
    if (self->done) return FileRC(rcUpdating, rcFile, rcBusy);
    if (RC rc = KFileSetSize(self->file, 0)) return rc;
    F::Start(&self->state);
    self->position = self->size = 0;
    return 0;
}

template <class F>
uint32_t TypeThrough(const KFile *f) {
    return KFileType(Self<F>(f)->file);
}

// The comparison is made by a read that reaches the end; releasing sooner gives no verdict.
template <class F>
RC WhackReadCheck(KFile *f) {
    File<F> *self = Self<F>(f);
    if (RC rc = KFileRelease(self->file)) return rc;
    Free(self);
    return 0;
}

// Reads the rest through itself first, so the digest always reaches the list.
template <class F>
RC WhackReadSum(KFile *f) {
    File<F> *self = Self<F>(f);
    constexpr size_t kPiece = 65536;
    if (!self->done) {
        uint8_t *rest = static_cast<uint8_t *>(MemAlloc(kPiece));
        if (rest == nullptr) return FileRC(rcDestroying, rcMemory, rcExhausted);
        RC rc = 0;
        // Reading at position goes straight to ReadAtPosition, and the read that gives 0 bytes
        // sets done through FinishRead. FinishRead has dropped the list by then, so there is no
        // ListRelease below.
        while (rc == 0 && !self->done) {
            size_t n = 0;
            rc = Read<F>(f, self->position, rest, kPiece, &n);
        }
        MemFree(rest);
        if (rc != 0) return rc;
    }
    if (RC rc = KFileRelease(self->file)) return rc;
    Free(self);
    return 0;
}

template <class F>
RC WhackWrite(KFile *f) {
    File<F> *self = Self<F>(f);
    // Overwriting a 500-byte file with 200 bytes leaves size 500 and position 200; the 300 old
    // bytes were never digested and must go.
    if (self->size > self->position) {
        if (RC rc = KFileSetSize(self->file, self->position)) return rc;
        self->size = self->position;
    }
    typename F::Digest d;
    F::Finish(self->done ? self->frozen_state : self->state, &d);
    // Recording comes before the releases: if it or the file's release fails, the record still
    // holds its list and the release can be repeated.
    if (RC rc = F::ListSet(self->list, self->path, d)) return rc;
    if (RC rc = KFileRelease(self->file)) return rc;
    F::ListRelease(self->list);
    Free(self);
    return 0;
}

template <class F>
RC WhackAppend(KFile *f) {
    File<F> *self = Self<F>(f);
    if (self->position == 0) return WhackWrite<F>(f);
    if (!self->dad.write_enabled) return FileRC(rcFreezing, rcFile, rcReadonly);
    if (self->done) return FileRC(rcFreezing, rcFile, rcBusy);
    self->frozen_state = self->state;
    self->frozen_position = self->position;
    self->done = 1;
    // 8 bytes of magic, 4 of byte order, then the state: 88 bytes for MD5, 4 for CRC-32.
    uint8_t trailer[F::kTrailerSize];
    memcpy(trailer, F::kMagic, 8);
    memcpy(trailer + 8, "0016", 4);
    F::StoreState(self->frozen_state, trailer + 12);
    size_t n = 0;
    // Written to the file beneath and not through Write, which would digest the trailer and move
    // position past it.
    RC rc = KFileWrite(self->file, self->frozen_position, trailer, sizeof trailer, &n);
    if (rc == 0 && n != sizeof trailer) rc = FileRC(rcDestroying, rcTransfer, rcIncomplete);
    if (rc == 0) rc = WhackWrite<F>(f);
    // On success WhackWrite has freed self, so it may be touched only on failure. Clearing done
    // lets a later release pass the busy check and write the trailer anew.
    if (rc != 0) self->done = 0;
    return rc;
}

// Within this struct the names hide the Kind enumerators spelled the same; elsewhere plain kAppend
// is the enumerator, and the table has to be named through Tables.
template <class F>
struct Tables {
    static constexpr KFileMethods kReadCheck = {1,
                                                1,
                                                WhackReadCheck<F>,
                                                GetSysFile<F>,
                                                RandomAccessThrough<F>,
                                                SizeThrough<F>,
                                                SetSizeRefused<F>,
                                                Read<F>,
                                                WriteRefused<F>,
                                                TypeThrough<F>};
    static constexpr KFileMethods kReadSum = {1,
                                              1,
                                              WhackReadSum<F>,
                                              GetSysFile<F>,
                                              RandomAccessThrough<F>,
                                              SizeThrough<F>,
                                              SetSizeRefused<F>,
                                              Read<F>,
                                              WriteRefused<F>,
                                              TypeThrough<F>};
    static constexpr KFileMethods kWrite = {1,
                                            0,
                                            WhackWrite<F>,
                                            GetSysFile<F>,
                                            RandomAccessRefused<F>,
                                            SizeOfWrite<F>,
                                            SetSize<F>,
                                            ReadThrough<F>,
                                            Write<F>,
                                            nullptr};
    static constexpr KFileMethods kAppend = {1,
                                             0,
                                             WhackAppend<F>,
                                             GetSysFile<F>,
                                             RandomAccessRefused<F>,
                                             SizeOfWrite<F>,
                                             SetSize<F>,
                                             ReadThrough<F>,
                                             Write<F>,
                                             nullptr};
};

// Checks common to every maker; the list and path checks of the recording kinds.
template <class F>
RC CheckMaker(KFile **out, const KFile *file) {
    if (out == nullptr) return FileRC(rcConstructing, rcParam, rcNull);
    *out = nullptr;
    if (file == nullptr) return FileRC(rcConstructing, rcFile, rcNull);
    return 0;
}

template <class F>
RC CheckList(const typename F::List *list, const char *path) {
    if (list == nullptr) return FileRC(rcConstructing, rcParam, rcNull);
    if (list->read_only) return FileRC(rcConstructing, rcFile, rcReadonly);
    if (path == nullptr) return FileRC(rcConstructing, rcPath, rcNull);
    if (path[0] == 0) return FileRC(rcConstructing, rcPath, rcEmpty);
    return 0;
}

template <class F>
RC Allocate(File<F> **out, const KFileMethods *vt, KFile *file, bool read, bool write,
            const char *path) {
    const size_t plen = path != nullptr ? strlen(path) : 0;
    // path is declared with one byte, but plen + 1 bytes are reserved from its offset. Zeroed
    // memory supplies the closing NUL and starts position, size, done and end_rc at 0.
    auto *self = static_cast<File<F> *>(MemAllocZero(1, offsetof(File<F>, path) + plen + 1));
    if (self == nullptr) return FileRC(rcConstructing, rcMemory, rcExhausted);
    if (RC rc = KFileInit(&self->dad, vt, read, write)) {
        MemFree(self);
        return rc;
    }
    // No reference is added: on success the caller's own passes to the wrapper, which releases it
    // in its Whack method. A maker that fails later only frees the record, so the file stays with
    // the caller.
    self->file = file;
    F::Start(&self->state);
    if (plen != 0) memcpy(self->path, path, plen);
    *out = self;
    return 0;
}

template <class F>
RC MakeRead(KFile **out, const KFile *file, const typename F::Digest *expected) {
    if (RC rc = CheckMaker<F>(out, file)) return rc;
    if (expected == nullptr) return FileRC(rcConstructing, rcParam, rcNull);
    if (!file->read_enabled) return FileRC(rcConstructing, rcFile, rcNoPerm);
    File<F> *self = nullptr;
    if (RC rc = Allocate<F>(&self, &Tables<F>::kReadCheck, const_cast<KFile *>(file), true, false,
                            nullptr))
        return rc;
    self->kind = kReadCheck;
    self->mode = 0;
    self->expected = *expected;
    *out = &self->dad;
    return 0;
}

template <class F>
RC MakeReadSum(KFile **out, const KFile *file, typename F::List *list, const char *path) {
    if (RC rc = CheckMaker<F>(out, file)) return rc;
    if (!file->read_enabled) return FileRC(rcConstructing, rcFile, rcNoPerm);
    if (RC rc = CheckList<F>(list, path)) return rc;
    File<F> *self = nullptr;
    if (RC rc =
            Allocate<F>(&self, &Tables<F>::kReadSum, const_cast<KFile *>(file), true, false, path))
        return rc;
    self->kind = kReadSum;
    self->mode = 1;
    self->list = list;
    F::ListAddRef(list);
    *out = &self->dad;
    return 0;
}

// The logged form of a maker's failure: arguments at level int, memory and
// size at level sys, the trailer at level err.
template <class F>
RC Logged(bool append, LogLevel level, RC rc) {
    if (append && rc != 0) ArcLog(level, rc, F::kAppendName);
    return rc;
}

template <class F>
RC ReadTrailer(File<F> *self) {
    uint64_t size = 0;
    if (RC rc = KFileSize(self->file, &size)) return Logged<F>(true, LogLevelSys, rc);
    // An empty file is a new one: the state Allocate started and position 0 are already right.
    if (size == 0) return 0;
    if (size < F::kTrailerSize)
        return Logged<F>(true, LogLevelErr, FileRC(rcConstructing, rcFile, rcIncorrect));
    uint8_t trailer[F::kTrailerSize];
    const uint64_t at = size - F::kTrailerSize;
    size_t n = 0;
    RC rc = KFileRead(self->file, at, trailer, sizeof trailer, &n);
    if (rc == 0 && n != sizeof trailer) rc = FileRC(rcConstructing, rcTransfer, rcIncomplete);
    if (rc == 0 && memcmp(trailer, F::kMagic, 8) != 0)
        rc = FileRC(rcConstructing, rcFile, rcIncorrect);
    // The state's words are taken as they stand for 0016 and swapped on loading for 6100; other
    // text here counts as corrupt.
    const bool same = rc == 0 && memcmp(trailer + 8, "0016", 4) == 0;
    const bool swapped = rc == 0 && memcmp(trailer + 8, "6100", 4) == 0;
    if (rc == 0 && !same && !swapped) rc = FileRC(rcConstructing, rcFile, rcCorrupt);
    if (rc != 0) return Logged<F>(true, LogLevelErr, rc);
    F::LoadState(trailer + 12, swapped, &self->state);
    // For a CRC-32 file of 1016 bytes both become 1000, so the next write goes over the trailer.
    // With size left at 1016 and nothing appended, WhackWrite would cut off the new trailer.
    self->position = self->size = at;
    return 0;
}

template <class F>
RC MakeWrite(KFile **out, KFile *file, typename F::List *list, const char *path, bool append) {
    if (RC rc = CheckMaker<F>(out, file)) return Logged<F>(append, LogLevelInt, rc);
    if (!file->write_enabled)
        return Logged<F>(
            append, LogLevelInt,
            FileRC(rcConstructing, rcFile, file->read_enabled ? rcReadonly : rcNoPerm));
    if (RC rc = CheckList<F>(list, path)) return Logged<F>(append, LogLevelInt, rc);
    File<F> *self = nullptr;
    const KFileMethods *vt = append ? &Tables<F>::kAppend : &Tables<F>::kWrite;
    if (RC rc = Allocate<F>(&self, vt, file, file->read_enabled != 0, true, path))
        return Logged<F>(append, LogLevelSys, rc);
    self->kind = append ? kAppend : kWrite;
    self->mode = 1;
    // An append takes its start from the trailer; a plain write notes the old length, so
    // WhackWrite can cut what was not overwritten.
    if (append) {
        if (RC rc = ReadTrailer<F>(self)) {
            Free(self);
            return rc;
        }
    } else if (RC rc = KFileSize(file, &self->size)) {
        Free(self);
        return rc;
    }
    // The list reference is taken after the last step that can fail, so the failure paths above
    // have none to give back.
    self->list = list;
    F::ListAddRef(list);
    *out = &self->dad;
    return 0;
}

}  // namespace checksum_file
