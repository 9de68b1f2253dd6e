// The dump's output: one process-wide buffer of kDumpOutSize bytes that the
// printers fill with their own integer and float formatting, written to the
// plain output channel in large writes (when full, before every log line and
// at the end). After a failed write the rest is dropped and the failure kept.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/rc.h"

constexpr size_t kDumpOutSize = size_t{1} << 20;
// Room every number conversion may ask for: the longest "%f" of a double
// (309 integer digits, a sign, the point and six decimals) with margin.
constexpr size_t kDumpOutNumberRoom = 330;

// Allocates the buffer; 0 or RC(rcExe,rcBuffer,rcAllocating,rcMemory,rcExhausted).
RC DumpOutOpen();
// Flushes and frees; returns the first failure of any write.
RC DumpOutClose();
// Writes what is buffered. A failure is
// RC(rcExe,rcFile,rcWriting,rcTransfer,rcIncomplete), kept for every later call.
RC DumpOutFlush();
// The failure kept, or 0.
RC DumpOutStatus();

// The buffer, exposed so the small writes of every value stay inline.
struct DumpOutState {
    char *buffer;
    size_t used;
    RC status;
};
extern DumpOutState DumpOutCurrent;

// Writes what is buffered to make room; used by the inline calls below.
void DumpOutMakeRoom();
// Copies text of any size, flushing as often as needed.
void DumpOutWriteLarge(const char *text, size_t size);

// A pointer to at least room free bytes (room <= kDumpOutSize), flushing
// first when needed; DumpOutCommit then says how many were written.
inline char *DumpOutReserve(size_t room) {
    if (kDumpOutSize - DumpOutCurrent.used < room) {
        DumpOutMakeRoom();
    }
    return DumpOutCurrent.buffer + DumpOutCurrent.used;
}
inline void DumpOutCommit(char *end) {
    DumpOutCurrent.used = static_cast<size_t>(end - DumpOutCurrent.buffer);
}
// Short texts are copied byte by byte: cheaper than a library call.
inline char *DumpCopySmall(char *p, const char *text, size_t size) {
    for (size_t i = 0; i < size; ++i) {
        p[i] = text[i];
    }
    return p + size;
}
inline void DumpOutWrite(const char *text, size_t size) {
    if (size <= 16 && kDumpOutSize - DumpOutCurrent.used >= 16) {
        DumpOutCurrent.used += static_cast<size_t>(
            DumpCopySmall(DumpOutCurrent.buffer + DumpOutCurrent.used, text, size) -
            (DumpOutCurrent.buffer + DumpOutCurrent.used));
        return;
    }
    DumpOutWriteLarge(text, size);
}

// Decimal text of a value at p; the end of the text is returned.
char *DumpFormatU64(char *p, uint64_t value);
char *DumpFormatI64(char *p, int64_t value);
// The "%f" text of a value (six decimals, correctly rounded, "nan", "-nan",
// "inf", "-inf"); p must have kDumpOutNumberRoom bytes.
char *DumpFormatF64(char *p, double value);
