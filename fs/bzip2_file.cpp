/*
 * Adapts bzlib to KFile in both directions. The two makers pair a method table with a library init
 * call, and cf::Make builds the KBZipFile from them. On reading, cf::Read is given Decompress as
 * the step that turns compressed input into plain bytes; on writing, the cf templates are given
 * Compressor for the library calls. The bz_stream in the record keeps its place between calls, and
 * stream_end remembers how reading ended.
 */
#include "fs/bzip2_file.h"

#include "fs/compressed_file.h"
#include "runtime/memory.h"

namespace cf = compressed_file;

namespace {

constexpr int kVerbosity = 1;
constexpr int kBlockSize = 9;  // 900 KB blocks
constexpr int kWorkFactor = 30;

KBZipFile *Self(const KFile *f) {
    return reinterpret_cast<KBZipFile *>(const_cast<KFile *>(f));
}

// A library error, like the end of the stream, ends the data: the bytes
// produced so far are still delivered.
RC Decompress(KBZipFile *self, uint8_t *dst, size_t n, size_t *got) {
    *got = 0;
    // A stream the library refused stays refused: its data is not whole.
    constexpr RC kCorrupt = RC(rcFS, rcFile, rcReading, rcData, rcCorrupt);
    if (self->stream_end == kStreamRefused) return kCorrupt;
    bz_stream &s = self->strm;
    s.next_out = reinterpret_cast<char *>(dst);
    s.avail_out = static_cast<unsigned>(n);
    // One step returns as soon as it has some output, so *got may be well below n. The loop
    // repeats only while input is consumed without yielding bytes, as a block must be read in
    // before it can be unpacked.
    while (!self->stream_end && s.avail_out == n) {
        if (s.avail_in == 0) {
            size_t read = 0;
            if (RC rc =
                    KFileRead(self->file, self->file_pos, self->buffer, sizeof self->buffer, &read))
                return rc;
            // The library would wait for input for ever.
            if (read == 0) return RC(rcFS, rcFile, rcReading, rcData, rcInsufficient);
            self->file_pos += read;
            s.next_in = reinterpret_cast<char *>(self->buffer);
            s.avail_in = static_cast<unsigned>(read);
        }
        unsigned in_before = s.avail_in;
        int br = BZ2_bzDecompress(&s);
        *got = n - s.avail_out;
        if (br == BZ_STREAM_END) {
            self->stream_end = 1;
        } else if (br != BZ_OK) {
            // The call that meets bad data may still report bytes in *got with the error; later
            // calls give 0 bytes and the same code.
            self->stream_end = kStreamRefused;
            return kCorrupt;
        }
        // Neither input taken nor output given: the library is stuck.
        else if (s.avail_in == in_before && *got == 0)
            self->stream_end = 1;
    }
    *got = n - s.avail_out;
    return 0;
}

RC ReadWhack(KFile *f) {
    KBZipFile *self = Self(f);
    // Released first, because a failure here returns with the decompressor and the record still
    // intact.
    if (RC rc = KFileRelease(self->file)) return rc;
    BZ2_bzDecompressEnd(&self->strm);
    MemFree(self);
    return 0;
}

RC Read(const KFile *f, uint64_t pos, void *buffer, size_t bsize, size_t *num_read) {
    return cf::Read(Self(f), pos, buffer, bsize, num_read, Decompress);
}

struct Compressor {
    static cf::Step Compress(bz_stream *s, bool finish) {
        // While finishing, BZ_FINISH_OK means output is still pending and the call must be
        // repeated; only BZ_STREAM_END closes the stream. A run call that can make no progress
        // gets an error code and so counts as kFailed.
        int br = BZ2_bzCompress(s, finish ? BZ_FINISH : BZ_RUN);
        if (br == BZ_STREAM_END) return cf::kEnd;
        return br == (finish ? BZ_FINISH_OK : BZ_RUN_OK) ? cf::kProgress : cf::kFailed;
    }
    static void End(bz_stream *s) { BZ2_bzCompressEnd(s); }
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
                                   cf::Type<KBZipFile>};
const KFileMethods kWriteMethods = {1,
                                    1,
                                    cf::WriteWhack<KBZipFile, Compressor>,
                                    cf::NoSysFile,
                                    cf::NoRandomAccess,
                                    cf::NoSize,
                                    cf::NoSetSize,
                                    cf::NoRead,
                                    cf::Write<KBZipFile, Compressor>,
                                    cf::Type<KBZipFile>};

}  // namespace

RC KBZipFileMakeRead(const KFile **f, const KFile *file) {
    KFile *made = nullptr;
    RC rc = cf::Make<KBZipFile>(
        f == nullptr ? nullptr : &made, file, &kReadMethods, true,
        [](bz_stream *s) { return BZ2_bzDecompressInit(s, kVerbosity, 0) == BZ_OK; });
    // made stays null unless cf::Make sets it. A null f reaches cf::Make as null, and must not be
    // stored through here.
    if (f != nullptr) *f = made;
    return rc;
}

RC KBZipFileMakeWrite(KFile **f, KFile *file) {
    return cf::Make<KBZipFile>(f, file, &kWriteMethods, false, [](bz_stream *s) {
        return BZ2_bzCompressInit(s, kBlockSize, kVerbosity, kWorkFactor) == BZ_OK;
    });
}
