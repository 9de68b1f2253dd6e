// What the gzip and bzip2 files share: the forward-only read frame over a
// decompressor, the writes of whole output buffers to the wrapped file, and
// the slots that neither kind supports.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fs/file.h"
#include "runtime/memory.h"
#include "runtime/rc.h"

namespace compressed_file {

constexpr size_t kSkipPiece = 32768;
constexpr uint64_t kPlainLimit = UINT32_MAX;  // plain positions are 32-bit

// Writes every byte to the wrapped file at *pos, advancing it; a write that
// takes nothing without an RC would never end, so it is reported.
inline RC WriteAll(KFile *file, uint64_t *pos, const uint8_t *data, size_t size) {
    while (size != 0) {
        size_t writ = 0;
        if (RC rc = KFileWrite(file, *pos, data, size, &writ)) return rc;
        if (writ == 0) return RC(rcFS, rcFile, rcWriting, rcTransfer, rcIncomplete);
        *pos += writ;
        data += writ;
        size -= writ;
    }
    return 0;
}

// The read slot of both kinds. produce(self, dst, n, &got) decompresses into
// dst, giving at least one byte or 0 at the end of the data; the plain
// position never passes 4 GiB, which is where the data ends for these files.
template <class File, class Produce>
RC Read(File *self, uint64_t pos, void *buffer, size_t bsize, size_t *num_read, Produce produce) {
    size_t ignored;
    if (num_read == nullptr) num_read = &ignored;
    *num_read = 0;
    if (buffer == nullptr) return RC(rcFS, rcFile, rcReading, rcParam, rcNull);
    if (bsize == 0) return 0;
    if (pos < self->plain_pos) return RC(rcFS, rcFile, rcReading, rcParam, rcInvalid);
    // A target at or past the limit is never reached: decompress to the end.
    const uint64_t target = pos < kPlainLimit ? pos : kPlainLimit;
    uint8_t scratch[kSkipPiece];
    while (self->plain_pos < target) {
        uint64_t want = target - self->plain_pos;
        size_t got = 0;
        if (RC rc = produce(self, scratch,
                            want < kSkipPiece ? static_cast<size_t>(want) : kSkipPiece, &got))
            return rc;
        if (got == 0) return 0;
        self->plain_pos += static_cast<uint32_t>(got);
    }
    if (pos >= kPlainLimit) {
        for (;;) {
            size_t got = 0;
            if (RC rc = produce(self, scratch, sizeof scratch, &got)) return rc;
            if (got == 0) return 0;
        }
    }
    uint64_t room = kPlainLimit - self->plain_pos;
    size_t n = bsize < room ? bsize : static_cast<size_t>(room);
    if (n == 0) return 0;
    size_t got = 0;
    RC rc = produce(self, static_cast<uint8_t *>(buffer), n, &got);
    self->plain_pos += static_cast<uint32_t>(got);
    *num_read = got;
    return rc;
}

inline KSysFile *NoSysFile(const KFile *, uint64_t *) {
    return nullptr;
}
inline RC NoRandomAccess(const KFile *) {
    return RC(rcFS, rcFile, rcAccessing, rcFunction, rcUnsupported);
}
inline RC NoSize(const KFile *, uint64_t *) {
    return RC(rcFS, rcFile, rcAccessing, rcFunction, rcUnsupported);
}
inline RC NoSetSize(KFile *, uint64_t) {
    return RC(rcFS, rcFile, rcUpdating, rcFunction, rcUnsupported);
}
inline RC NoRead(const KFile *, uint64_t, void *, size_t, size_t *num_read) {
    if (num_read != nullptr) *num_read = 0;
    return RC(rcFS, rcFile, rcReading, rcFunction, rcUnsupported);
}
inline RC NoWrite(KFile *, uint64_t, const void *, size_t, size_t *num_writ) {
    if (num_writ != nullptr) *num_writ = 0;
    return RC(rcFS, rcFile, rcWriting, rcFunction, rcUnsupported);
}

template <class File>
uint32_t Type(const KFile *self) {
    return KFileType(reinterpret_cast<const File *>(self)->file);
}

// Checks a write position and cuts the size so the plain position stays
// 32-bit.
template <class File>
RC CheckWrite(const File *self, uint64_t pos, size_t *size) {
    if (pos != self->plain_pos || pos >= kPlainLimit)
        return RC(rcFS, rcFile, rcWriting, rcParam, rcInvalid);
    uint64_t room = kPlainLimit - pos;
    if (*size > room) *size = static_cast<size_t>(room);
    return 0;
}

// The write side, over a codec with
//   static Step Compress(stream *s, bool finish);  // one library call
//   static void End(stream *s);                     // ends a compressing stream
enum Step { kProgress, kEnd, kFailed };

// Writes the output buffer when it is full, or whatever it holds once the
// stream has ended; it is emptied only after the wrapped file took it all,
// so a failed write is tried again by the next call.
template <class File>
RC Drain(File *self, bool all) {
    size_t held = sizeof self->buffer - self->strm.avail_out;
    if (held == 0 || (!all && self->strm.avail_out != 0)) return 0;
    if (RC rc = WriteAll(self->file, &self->file_pos, self->buffer, held)) return rc;
    self->strm.next_out = reinterpret_cast<decltype(self->strm.next_out)>(self->buffer);
    self->strm.avail_out = sizeof self->buffer;
    return 0;
}

template <class File, class Codec>
RC Write(KFile *f, uint64_t pos, const void *buffer, size_t size, size_t *num_writ) {
    size_t ignored;
    if (num_writ == nullptr) num_writ = &ignored;
    *num_writ = 0;
    File *self = reinterpret_cast<File *>(f);
    if (RC rc = CheckWrite(self, pos, &size)) return rc;
    if (self->finished) return RC(rcFS, rcFile, rcWriting, rcSelf, rcInvalid);
    auto &s = self->strm;
    s.next_in = reinterpret_cast<decltype(s.next_in)>(const_cast<void *>(buffer));
    s.avail_in = static_cast<decltype(s.avail_in)>(size);
    RC rc = 0;
    while (s.avail_in != 0) {
        if ((rc = Drain(self, false)) != 0) break;
        if (Codec::Compress(&s, false) != kProgress) {
            rc = RC(rcFS, rcFile, rcWriting, rcFile, rcUnknown);
            break;
        }
    }
    if (rc == 0) rc = Drain(self, false);
    size_t used = size - s.avail_in;
    s.avail_in = 0;
    self->plain_pos += static_cast<uint32_t>(used);
    *num_writ = used;
    return rc;
}

// Flushes the stream to its end and ends it, once.
template <class File, class Codec>
RC Finish(File *self) {
    if (self->finished) return 0;
    self->strm.avail_in = 0;
    while (!self->stream_end) {
        if (RC rc = Drain(self, false)) return rc;
        Step step = Codec::Compress(&self->strm, true);
        if (step == kEnd)
            self->stream_end = 1;
        else if (step == kFailed)
            return RC(rcFS, rcFile, rcWriting, rcFile, rcUnknown);
    }
    if (RC rc = Drain(self, true)) return rc;
    Codec::End(&self->strm);
    self->finished = 1;
    return 0;
}

template <class File, class Codec>
RC WriteWhack(KFile *f) {
    File *self = reinterpret_cast<File *>(f);
    if (RC rc = Finish<File, Codec>(self)) return rc;
    if (RC rc = KFileRelease(self->file)) return rc;
    MemFree(self);
    return 0;
}

// Makes either kind; init(stream) starts the library's stream and tells
// whether it could.
template <class File, class Init>
RC Make(KFile **out, const KFile *file, const KFileMethods *vt, bool read, Init init) {
    if (out == nullptr) return RC(rcFS, rcFile, rcConstructing, rcParam, rcNull);
    *out = nullptr;
    if (file == nullptr) return RC(rcFS, rcFile, rcConstructing, rcParam, rcNull);
    File *self = static_cast<File *>(MemAllocZero(1, sizeof(File)));
    if (self == nullptr) return RC(rcFS, rcFile, rcConstructing, rcMemory, rcExhausted);
    if (RC rc = KFileInit(&self->dad, vt, read, !read)) {
        MemFree(self);
        return rc;
    }
    if (!init(&self->strm)) {
        MemFree(self);
        return RC(rcFS, rcFile, rcConstructing, rcNoObj, rcUnknown);
    }
    self->strm.next_out = reinterpret_cast<decltype(self->strm.next_out)>(self->buffer);
    self->strm.avail_out = sizeof self->buffer;
    KFileAddRef(file);
    self->file = const_cast<KFile *>(file);
    *out = &self->dad;
    return 0;
}

}  // namespace compressed_file
