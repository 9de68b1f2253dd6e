// The value printers: every value of a cell formatted into the dump output
// buffer, values after the first preceded by ",".
#include <cstring>

#include "tool/dump.h"
#include "tool/dump_out.h"

namespace {

template <typename T>
T LoadValue(const uint8_t *p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Values are formatted in batches so a reservation covers many of them.
template <typename T, typename Fmt>
void PrintValues(const uint8_t *cell, uint64_t bits, size_t room, Fmt fmt) {
    const uint64_t n = bits / (sizeof(T) * 8);
    constexpr uint64_t kBatch = 64;
    for (uint64_t i = 0; i < n;) {
        const uint64_t end = n - i > kBatch ? i + kBatch : n;
        char *p = DumpOutReserve((room + 1) * (end - i));
        for (; i < end; ++i) {
            if (i != 0) {
                *p++ = ',';
            }
            p = fmt(p, LoadValue<T>(cell + i * sizeof(T)));
        }
        DumpOutCommit(p);
    }
}

template <typename T>
void PrintSigned(const uint8_t *cell, uint64_t bits) {
    PrintValues<T>(cell, bits, 20, [](char *p, T v) { return DumpFormatI64(p, v); });
}

template <typename T>
void PrintUnsigned(const uint8_t *cell, uint64_t bits) {
    PrintValues<T>(cell, bits, 20, [](char *p, T v) { return DumpFormatU64(p, v); });
}

template <typename T>
void PrintFloat(const uint8_t *cell, uint64_t bits) {
    PrintValues<T>(cell, bits, kDumpOutNumberRoom,
                   [](char *p, T v) { return DumpFormatF64(p, static_cast<double>(v)); });
}

void PrintWord(const char *text) {
    DumpOutWrite(text, std::strlen(text));
}

// Each byte by its name, or its number when the table has none.
void PrintNamed(const uint8_t *cell, uint64_t bits, const char *const *names, uint32_t count) {
    const uint64_t n = bits / 8;
    for (uint64_t i = 0; i < n; ++i) {
        if (i != 0) {
            DumpOutWrite(",", 1);
        }
        if (cell[i] < count) {
            PrintWord(names[cell[i]]);
        } else {
            char *p = DumpOutReserve(4);
            DumpOutCommit(DumpFormatU64(p, cell[i]));
        }
    }
}

const char *const kPlatformNames[] = {
    "ZAV_PLATFORM_UNDEFINED",         "ZAV_PLATFORM_454",
    "ZAV_PLATFORM_ILLUMINA",          "ZAV_PLATFORM_ABSOLID",
    "ZAV_PLATFORM_COMPLETE_GENOMICS", "ZAV_PLATFORM_HELICOS",
};

const char *const kReadTypeNames[] = {
    "ZAV_READ_TYPE_TECHNICAL",
    "ZAV_READ_TYPE_BIOLOGICAL",
    "ZAV_READ_TYPE_TECHNICAL|ZAV_READ_TYPE_FORWARD",
    "ZAV_READ_TYPE_BIOLOGICAL|ZAV_READ_TYPE_FORWARD",
    "ZAV_READ_TYPE_TECHNICAL|ZAV_READ_TYPE_REVERSE",
    "ZAV_READ_TYPE_BIOLOGICAL|ZAV_READ_TYPE_REVERSE",
};

const char *const kReadFilterNames[] = {
    "ZAV_READ_FILTER_PASS",
    "ZAV_READ_FILTER_REJECT",
    "ZAV_READ_FILTER_CRITERIA",
    "ZAV_READ_FILTER_REDACTED",
};

constexpr char kHexDigits[] = "0123456789abcdef";

}  // namespace

void PrintText(const uint8_t *cell, uint64_t bits) {
    const uint64_t n = bits / 8;
    uint64_t i = 0;
    while (i < n) {
        // A run of printable bytes is copied whole.
        uint64_t j = i;
        while (j < n && cell[j] >= 0x20 && cell[j] <= 0x7e) {
            ++j;
        }
        DumpOutWrite(reinterpret_cast<const char *>(cell + i), j - i);
        if (j < n) {
            // "\x%2x": blank-padded to two columns.
            const uint8_t b = cell[j];
            char text[4] = {'\\', 'x', b < 16 ? ' ' : kHexDigits[b >> 4], kHexDigits[b & 15]};
            DumpOutWrite(text, sizeof text);
            ++j;
        }
        i = j;
    }
}

void PrintI8(const uint8_t *cell, uint64_t bits) {
    PrintSigned<int8_t>(cell, bits);
}
namespace {

// Every byte's decimal text, so a byte's value is one four-byte copy.
struct ByteDecimals {
    char text[256][4];
    uint8_t len[256];
    ByteDecimals() {
        for (unsigned v = 0; v < 256; ++v) {
            char *end = DumpFormatU64(text[v], v);
            len[v] = static_cast<uint8_t>(end - text[v]);
        }
    }
};

const ByteDecimals kByteDecimals;

}  // namespace

void PrintU8(const uint8_t *cell, uint64_t bits) {
    const uint64_t n = bits / 8;
    constexpr uint64_t kBatch = 4096;
    for (uint64_t i = 0; i < n;) {
        const uint64_t end = n - i > kBatch ? i + kBatch : n;
        // Four bytes of text and a separator per value, and slack for the
        // whole-word copies.
        char *p = DumpOutReserve(5 * (end - i) + 4);
        for (; i < end; ++i) {
            if (i != 0) {
                *p++ = ',';
            }
            const uint8_t v = cell[i];
            std::memcpy(p, kByteDecimals.text[v], 4);
            p += kByteDecimals.len[v];
        }
        DumpOutCommit(p);
    }
}
void PrintI16(const uint8_t *cell, uint64_t bits) {
    PrintSigned<int16_t>(cell, bits);
}
void PrintU16(const uint8_t *cell, uint64_t bits) {
    PrintUnsigned<uint16_t>(cell, bits);
}
void PrintI32(const uint8_t *cell, uint64_t bits) {
    PrintSigned<int32_t>(cell, bits);
}
void PrintU32(const uint8_t *cell, uint64_t bits) {
    PrintUnsigned<uint32_t>(cell, bits);
}
void PrintI64(const uint8_t *cell, uint64_t bits) {
    PrintSigned<int64_t>(cell, bits);
}
void PrintU64(const uint8_t *cell, uint64_t bits) {
    PrintUnsigned<uint64_t>(cell, bits);
}
void PrintF32(const uint8_t *cell, uint64_t bits) {
    PrintFloat<float>(cell, bits);
}
void PrintF64(const uint8_t *cell, uint64_t bits) {
    PrintFloat<double>(cell, bits);
}

void PrintPlatform(const uint8_t *cell, uint64_t bits) {
    if (bits != 8) {
        // What "%s" of a missing name printed.
        PrintWord("(null)");
        return;
    }
    PrintNamed(cell, bits, kPlatformNames, 6);
}

void PrintReadType(const uint8_t *cell, uint64_t bits) {
    PrintNamed(cell, bits, kReadTypeNames, 6);
}

void PrintReadFilter(const uint8_t *cell, uint64_t bits) {
    PrintNamed(cell, bits, kReadFilterNames, 4);
}
