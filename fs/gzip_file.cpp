/*
 * Connects zlib to the file interface: one method table decompresses a wrapped file as it is read,
 * the other compresses what is written into it. The shared code of compressed_file makes the
 * records and drives both directions, with Inflate doing the work for reads and Deflate for
 * writes. Inflate refills the record's buffer from the wrapped file at file_pos and reports the
 * end only once CheckTrailing has found nothing behind the stream.
 */
#include "fs/gzip_file.h"

#include "fs/compressed_file.h"
#include "runtime/memory.h"

namespace cf = compressed_file;

namespace {

// The version text the stream record was laid out for; the library only
// checks that its major number matches.
constexpr const char *kZlibVersion = "1.2.5";
constexpr int kGzipWindowBits = 31;  // 15 bits, gzip wrapper only

KGZipFile *Self(const KFile *f) {
    return reinterpret_cast<KGZipFile *>(const_cast<KFile *>(f));
}

RC ReadError(uint32_t obj, uint32_t state) {
    return RC(rcFS, rcFile, rcReading, obj, state);
}

// After the end of the stream nothing may follow it, neither unused input
// nor more bytes of the wrapped file.
RC CheckTrailing(KGZipFile *self) {
    if (self->strm.avail_in != 0) return ReadError(rcData, rcExcessive);
    uint8_t probe[4096];
    size_t got = 0;
    // With no unused input file_pos is exactly the end of the stream. It is not advanced, so a
    // later call finds the same bytes and fails again.
    if (RC rc = KFileRead(self->file, self->file_pos, probe, sizeof probe, &got)) return rc;
    return got != 0 ? ReadError(rcData, rcExcessive) : 0;
}

// Returns as soon as a turn yields output, so *got may be less than n; 0 bytes without an error
// mean the end of the stream. Bytes produced in the same turn as an error are still counted in
// *got.
RC Inflate(KGZipFile *self, uint8_t *dst, size_t n, size_t *got) {
    *got = 0;
    z_stream &s = self->strm;
    s.next_out = dst;
    s.avail_out = static_cast<uInt>(n);
    while (s.avail_out == n) {
        if (!self->stream_end && s.avail_in == 0) {
            size_t read = 0;
            if (RC rc =
                    KFileRead(self->file, self->file_pos, self->buffer, sizeof self->buffer, &read))
                return rc;
            if (read == 0) return ReadError(rcData, rcInsufficient);
            self->file_pos += read;
            s.next_in = self->buffer;
            s.avail_in = static_cast<uInt>(read);
        }
        // After the end inflate is not called again; the turn goes straight to the trailing check
        // with *got 0.
        int zr = self->stream_end ? Z_STREAM_END : inflate(&s, Z_NO_FLUSH);
        *got = n - s.avail_out;
        switch (zr) {
        case Z_OK:
            break;
        case Z_STREAM_END:
            self->stream_end = 1;
            return CheckTrailing(self);
        case Z_BUF_ERROR:
            // No progress is only possible for want of input, which the next
            // turn fetches; with input in hand it would loop for ever.
            if (s.avail_in != 0) return ReadError(rcFile, rcUnknown);
            break;
        case Z_DATA_ERROR:
            return ReadError(rcData, rcCorrupt);
        case Z_STREAM_ERROR:
            return ReadError(rcSelf, rcCorrupt);
        default:
            return ReadError(rcFile, rcUnknown);
        }
    }
    *got = n - s.avail_out;
    return 0;
}

RC ReadWhack(KFile *f) {
    KGZipFile *self = Self(f);
    // First, because a failure here must leave the stream and the record whole for another
    // release.
    if (RC rc = KFileRelease(self->file)) return rc;
    inflateEnd(&self->strm);
    MemFree(self);
    return 0;
}

RC Read(const KFile *f, uint64_t pos, void *buffer, size_t bsize, size_t *num_read) {
    return cf::Read(Self(f), pos, buffer, bsize, num_read, Inflate);
}

struct Deflate {
    // zlib wants Z_FINISH repeated until it returns Z_STREAM_END; until then a good call is
    // kProgress, and so is Z_BUF_ERROR when the output has merely filled up.
    static cf::Step Compress(z_stream *s, bool finish) {
        int zr = deflate(s, finish ? Z_FINISH : Z_NO_FLUSH);
        if (zr == Z_STREAM_END) return cf::kEnd;
        // Called with room for output, so a call that could make no progress
        // has failed.
        return zr == Z_OK || (zr == Z_BUF_ERROR && s->avail_out == 0) ? cf::kProgress : cf::kFailed;
    }
    static void End(z_stream *s) { deflateEnd(s); }
};

const KFileMethods kReadMethods = {1,
                                   1,
                                   ReadWhack,
                                   cf::NoSysFile,
                                   cf::NoRandomAccess,
                                   cf::NoSize,
                                   cf::NoSetSize,
                                   Read,
                                   cf::NoWrite,
                                   cf::Type<KGZipFile>};
const KFileMethods kWriteMethods = {1,
                                    1,
                                    cf::WriteWhack<KGZipFile, Deflate>,
                                    cf::NoSysFile,
                                    cf::NoRandomAccess,
                                    cf::NoSize,
                                    cf::NoSetSize,
                                    cf::NoRead,
                                    cf::Write<KGZipFile, Deflate>,
                                    cf::Type<KGZipFile>};

}  // namespace

RC KGZipFileMakeRead(const KFile **f, const KFile *file) {
    // Make fills a non-const pointer, so the result goes through made; it starts NULL, which is
    // what *f receives on failure. A NULL f is passed on for Make to refuse.
    KFile *made = nullptr;
    RC rc = cf::Make<KGZipFile>(
        f == nullptr ? nullptr : &made, file, &kReadMethods, true, [](z_stream *s) {
            // Called in its underscored form because the inflateInit2 macro would pass the
            // header's own version text instead of kZlibVersion.
            return inflateInit2_(s, kGzipWindowBits, kZlibVersion,
                                 static_cast<int>(sizeof(z_stream))) == Z_OK;
        });
    if (f != nullptr) *f = made;
    return rc;
}

RC KGZipFileMakeWrite(KFile **f, KFile *file) {
    return cf::Make<KGZipFile>(f, file, &kWriteMethods, false, [](z_stream *s) {
        return deflateInit2_(s, Z_DEFAULT_COMPRESSION, Z_DEFLATED, kGzipWindowBits, 8,
                             Z_DEFAULT_STRATEGY, kZlibVersion,
                             static_cast<int>(sizeof(z_stream))) == Z_OK;
    });
}
