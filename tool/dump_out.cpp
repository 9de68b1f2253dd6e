#include "tool/dump_out.h"

#include <charconv>
#include <cstring>

#include "runtime/memory.h"
#include "runtime/writer.h"

namespace {

DumpOutState &out = DumpOutCurrent;

// Pairs of decimal digits, "00" to "99".
constexpr char kDigitPairs[201] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

}  // namespace

DumpOutState DumpOutCurrent = {nullptr, 0, 0};

RC DumpOutOpen() {
    if (out.buffer == nullptr) {
        out.buffer = static_cast<char *>(MemAlloc(kDumpOutSize));
        if (out.buffer == nullptr) {
            return RC(rcExe, rcBuffer, rcAllocating, rcMemory, rcExhausted);
        }
    }
    out.used = 0;
    out.status = 0;
    return 0;
}

RC DumpOutFlush() {
    if (out.used != 0 && out.status == 0) {
        WriterHolder *holder = OutWriterHolder();
        // No writer: the plain output channel is off and the text is dropped.
        if (holder != nullptr && holder->writer != nullptr &&
            WriterWriteAll(holder, out.buffer, out.used) != 0) {
            out.status = RC(rcExe, rcFile, rcWriting, rcTransfer, rcIncomplete);
        }
    }
    out.used = 0;
    return out.status;
}

RC DumpOutClose() {
    const RC rc = DumpOutFlush();
    MemFree(out.buffer);
    out.buffer = nullptr;
    out.used = 0;
    out.status = 0;
    return rc;
}

RC DumpOutStatus() {
    return out.status;
}

void DumpOutMakeRoom() {
    DumpOutFlush();
}

void DumpOutWriteLarge(const char *text, size_t size) {
    while (size != 0) {
        if (out.used == kDumpOutSize) {
            DumpOutFlush();
        }
        size_t n = kDumpOutSize - out.used;
        if (n > size) {
            n = size;
        }
        std::memcpy(out.buffer + out.used, text, n);
        out.used += n;
        text += n;
        size -= n;
    }
}

namespace {

uint32_t DecimalDigits(uint64_t v) {
    uint32_t n = 1;
    for (;;) {
        if (v < 10) return n;
        if (v < 100) return n + 1;
        if (v < 1000) return n + 2;
        if (v < 10000) return n + 3;
        v /= 10000;
        n += 4;
    }
}

}  // namespace

char *DumpFormatU64(char *p, uint64_t value) {
    // Written from the last digit back, two at a time.
    char *end = p + DecimalDigits(value);
    char *t = end;
    while (value >= 100) {
        const unsigned pair = static_cast<unsigned>(value % 100) * 2;
        value /= 100;
        *--t = kDigitPairs[pair + 1];
        *--t = kDigitPairs[pair];
    }
    if (value >= 10) {
        const unsigned pair = static_cast<unsigned>(value) * 2;
        *--t = kDigitPairs[pair + 1];
        *--t = kDigitPairs[pair];
    } else {
        *--t = static_cast<char>('0' + value);
    }
    return end;
}

char *DumpFormatI64(char *p, int64_t value) {
    if (value < 0) {
        *p++ = '-';
        // The magnitude in unsigned arithmetic, so the most negative value works.
        return DumpFormatU64(p, 0 - static_cast<uint64_t>(value));
    }
    return DumpFormatU64(p, static_cast<uint64_t>(value));
}

char *DumpFormatF64(char *p, double value) {
    // The standard library's fixed conversion with six decimals: exact
    // decimal expansion, correctly rounded, and the C library's texts for
    // the special values.
    const std::to_chars_result r =
        std::to_chars(p, p + kDumpOutNumberRoom, value, std::chars_format::fixed, 6);
    return r.ptr;
}
