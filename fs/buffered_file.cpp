/*
 * Serves reads from two adjoining windows that only move forward over a source file. KBufFileMake
 * puts the record and both buffers in one block and hands out its KFile, whose calls arrive
 * through kMethods. Read tops up the windows, moves them if the position lies past both, copies
 * what they hold, and fetches the rest straight into the caller's buffer. Even a read through a
 * const KFile therefore changes the state that the next read starts from.
 */
#include "fs/buffered_file.h"

#include <cstring>
#include <utility>

#include "runtime/memory.h"

namespace {

constexpr size_t kMinBuffer = 4096;

KBufFile *Self(const KFile *f) {
    return reinterpret_cast<KBufFile *>(const_cast<KFile *>(f));
}

// One read request's state: a read that gave 0 bytes or failed stops all
// further reading of the source for it.
struct Request {
    const KFile *source;
    bool stopped = false;
    RC rc = 0;

    // Reads [pos, limit) into dst, repeating short reads; returns the
    // position reached.
    uint64_t Fill(uint64_t pos, uint64_t limit, uint8_t *dst) {
        while (!stopped && pos < limit) {
            size_t got = 0;
            RC r = KFileRead(source, pos, dst, static_cast<size_t>(limit - pos), &got);
            if (r != 0) rc = r;
            // Bytes reported along with an error are not counted: pos moves only after a good
            // read.
            if (r != 0 || got == 0) {
                stopped = true;
                break;
            }
            pos += got;
            dst += got;
        }
        return pos;
    }
    void FillWindow(KBufWindow *w, uint64_t limit) {
        if (limit > w->end) limit = w->end;
        if (w->filled < limit)
            w->filled = Fill(w->filled, limit, w->buffer + (w->filled - w->start));
    }
};

void Place(KBufWindow *w, uint64_t start, size_t b) {
    w->start = start;
    w->filled = start;
    w->end = start + b;
}

RC Read(const KFile *f, uint64_t pos, void *buffer, size_t bsize, size_t *num_read) {
    size_t ignored;
    if (num_read == nullptr) num_read = &ignored;
    KBufFile *self = Self(f);
    const uint64_t b = self->buffer_size;
    KBufWindow *cur = &self->window[self->current];
    KBufWindow *next = &self->window[1 - self->current];
    // Bytes before the current window are gone and the source is not read backwards. With the
    // window at [12288, 16384), pos 12287 is refused.
    if (pos < cur->start) return RC(rcFS, rcFile, rcReading, rcOffset, rcOutofrange);
    *num_read = 0;
    if (bsize == 0) return 0;
    // Far enough out that the windows could not be placed there, there are
    // no bytes.
    if (pos > UINT64_MAX - 4 * b) return 0;
    uint64_t n = bsize;
    // Ending 4 * b below the top keeps the window ends computed below from wrapping round.
    if (n > UINT64_MAX - 4 * b - pos) n = UINT64_MAX - 4 * b - pos;
    const uint64_t e = pos + n;
    uint8_t *out = static_cast<uint8_t *>(buffer);
    Request req{self->source};

    if (e > cur->filled && cur->filled < cur->end) req.FillWindow(cur, e);
    // The next window takes bytes only once the current one is full, so the source is read without
    // a gap.
    if (e > next->filled && next->filled < next->end && cur->filled == cur->end)
        req.FillWindow(next, e);

    if (pos >= next->end) {
        // Each round drops the older window and reads the following b bytes. With b 4096 and next
        // ending at 8192, pos 20000 takes two rounds, then the steps below leave [12288, 16384)
        // and [16384, 20480).
        while (pos - next->end >= b) {
            if (req.stopped) {
                // Nothing more is read: place the windows at once.
                uint64_t skip = (pos - next->end) / b * b;
                // Lands where the rounds would have: from an end of 8192 to pos 50000, skip is
                // 40960 and next becomes [45056, 49152).
                uint64_t start = next->start + skip;
                Place(cur, start - b, b);
                Place(next, start, b);
                break;
            }
            Place(cur, next->end, b);
            req.FillWindow(cur, cur->end);
            self->current = 1 - self->current;
            std::swap(cur, next);
        }
        self->current = 1 - self->current;
        std::swap(cur, next);
        Place(next, cur->end, b);
        req.FillWindow(next, e);
    }

    uint64_t copied = 0;
    if (e <= cur->filled) {
        std::memcpy(out, cur->buffer + (pos - cur->start), static_cast<size_t>(n));
        *num_read = static_cast<size_t>(n);
        return req.rc;
    }
    if (pos < cur->filled) {
        copied = cur->filled - pos;
        std::memcpy(out, cur->buffer + (pos - cur->start), static_cast<size_t>(copied));
    }
    uint64_t from = pos > next->start ? pos : next->start;
    uint64_t to = e <= next->filled ? e : next->filled;
    if (from < to) {
        std::memcpy(out + (from - pos), next->buffer + (from - next->start),
                    static_cast<size_t>(to - from));
        copied = to - pos;
    }
    if (e <= next->filled) {
        *num_read = static_cast<size_t>(copied);
        return req.rc;
    }
    // Both windows are used up, so the rest goes straight into the caller's buffer, and its tail
    // is copied back for later reads.
    if (next->filled == next->end) {
        const uint64_t end = next->end;
        uint64_t h = req.Fill(end, e, out + (end - pos));
        if (h > end) copied = h - pos;
        // The tail fits one window, so it becomes the next one: a read of 10000 bytes at 0 leaves
        // [8192, 12288) filled to 10000.
        if (h <= end + b) {
            KBufWindow *other = cur;
            self->current = 1 - self->current;
            Place(other, end, b);
            other->filled = h;
            std::memcpy(other->buffer, out + (end - pos), static_cast<size_t>(h - end));
        } else {
            // Reading on from 10000 to 25000 then makes [20904, 25000) current; windows need not
            // start at multiples of b.
            Place(cur, h - b, b);
            cur->filled = h;
            std::memcpy(cur->buffer, out + (h - b - pos), static_cast<size_t>(b));
            Place(next, h, b);
        }
    }
    *num_read = static_cast<size_t>(copied);
    // After a failed source read, the bytes copied before it are still counted, alongside its
    // code.
    return req.rc;
}

RC Whack(KFile *f) {
    if (RC rc = KFileRelease(Self(f)->source)) return rc;
    MemFree(f);
    return 0;
}
KSysFile *SysFile(const KFile *f, uint64_t *offset) {
    return KFileGetSysFile(Self(f)->source, offset);
}
RC RandomAccess(const KFile *) {
    return 0;
}
RC Size(const KFile *f, uint64_t *size) {
    return KFileSize(Self(f)->source, size);
}
RC SetSize(KFile *, uint64_t) {
    return RC(rcFS, rcFile, rcUpdating, rcSelf, rcUnsupported);
}
RC Write(KFile *, uint64_t, const void *, size_t, size_t *num_writ) {
    *num_writ = 0;
    return RC(rcFS, rcFile, rcWriting, rcSelf, rcUnsupported);
}
uint32_t Type(const KFile *f) {
    return KFileType(Self(f)->source);
}

const KFileMethods kMethods = {1,    1,       Whack, SysFile, RandomAccess,
                               Size, SetSize, Read,  Write,   Type};

}  // namespace

RC KBufFileMake(const KFile **f, const KFile *source, size_t buffer_size) {
    if (f == nullptr) return RC(rcFS, rcFile, rcConstructing, rcParam, rcNull);
    *f = nullptr;
    if (source == nullptr) return RC(rcFS, rcFile, rcConstructing, rcParam, rcNull);
    size_t b = kMinBuffer;
    while (b < buffer_size) {
        // The doubled b needs sizeof(KBufFile) + 2 * b bytes; this bound keeps that sum within
        // size_t.
        if (b > (SIZE_MAX - sizeof(KBufFile)) / 4)
            return RC(rcFS, rcFile, rcConstructing, rcMemory, rcExhausted);
        b *= 2;
    }
    KBufFile *self = static_cast<KBufFile *>(MemAllocZero(1, sizeof(KBufFile) + 2 * b));
    if (self == nullptr) return RC(rcFS, rcFile, rcConstructing, rcMemory, rcExhausted);
    if (RC rc = KFileInit(&self->dad, &kMethods, true, false)) {
        MemFree(self);
        return rc;
    }
    // From here the record owns the caller's reference; the failures above leave it with the
    // caller.
    self->source = source;
    self->buffer_size = b;
    uint8_t *buffers = reinterpret_cast<uint8_t *>(self + 1);
    for (int i = 0; i < 2; ++i) {
        self->window[i].buffer = buffers + i * b;
        Place(&self->window[i], i * b, b);
    }
    *f = &self->dad;
    return 0;
}
