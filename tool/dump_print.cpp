// The value printers: every value of a cell formatted into the dump output
// buffer, values after the first preceded by ",".
#include <cstring>

#include "runtime/byte_order.h"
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

// Room of every name, so a name is copied as one fixed-size block.
constexpr size_t kNameRoom = 48;

// A table of names, each in kNameRoom bytes, with their lengths.
struct NameTable {
    char text[8][kNameRoom];
    uint8_t len[8];
    uint32_t count;
};

// Each byte by its name, or its number when the table has none.
void PrintNamed(const uint8_t *cell, uint64_t bits, const NameTable &table) {
    const uint64_t n = bits / 8;
    for (uint64_t i = 0; i < n; ++i) {
        const uint8_t v = cell[i];
        char *p = DumpOutReserve(1 + kNameRoom);
        if (i != 0) {
            *p++ = ',';
        }
        if (v < table.count) {
            std::memcpy(p, table.text[v], kNameRoom);
            DumpOutCommit(p + table.len[v]);
        } else {
            DumpOutCommit(DumpFormatU64(p, v));
        }
    }
}

NameTable MakeNameTable(const char *const *names, uint32_t count) {
    NameTable t{};
    t.count = count;
    for (uint32_t i = 0; i < count; ++i) {
        const size_t n = std::strlen(names[i]);
        std::memcpy(t.text[i], names[i], n);
        t.len[i] = static_cast<uint8_t>(n);
    }
    return t;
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

const NameTable kPlatformTable = MakeNameTable(kPlatformNames, 6);
const NameTable kReadTypeTable = MakeNameTable(kReadTypeNames, 6);
const NameTable kReadFilterTable = MakeNameTable(kReadFilterNames, 4);

constexpr char kHexDigits[] = "0123456789abcdef";

bool IsPrintable(uint8_t b) {
    return static_cast<uint8_t>(b - 0x20) < 0x5f;
}

// Whether every byte of [p, p + n) is printable, eight at a time: a word has
// a byte below 0x20 when subtracting 0x20 from each byte borrows into its
// top bit, and one above 0x7E when adding 1 to each sets its top bit.
bool AllPrintable(const uint8_t *p, uint64_t n) {
    constexpr uint64_t kOnes = 0x0101010101010101ULL;
    constexpr uint64_t kTops = 0x8080808080808080ULL;
    uint64_t bad = 0;
    uint64_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const uint64_t w = Load64(p + i);
        bad |= ((w - kOnes * 0x20) & ~w) | ((w & ~kTops) + kOnes) | w;
    }
    bad &= kTops;
    for (; i < n; ++i) {
        bad |= IsPrintable(p[i]) ? 0 : 1;
    }
    return bad == 0;
}

}  // namespace

void PrintText(const uint8_t *cell, uint64_t bits) {
    const uint64_t n = bits / 8;
    // Four bytes of text at most per byte, so a batch fits any reservation.
    constexpr uint64_t kBatch = 16384;
    for (uint64_t i = 0; i < n;) {
        const uint64_t end = n - i > kBatch ? i + kBatch : n;
        char *p = DumpOutReserve(4 * (end - i));
        // Mostly every byte is printable: copy the batch whole, then check.
        std::memcpy(p, cell + i, end - i);
        if (AllPrintable(cell + i, end - i)) {
            DumpOutCommit(p + (end - i));
            i = end;
            continue;
        }
        for (; i < end; ++i) {
            const uint8_t b = cell[i];
            if (IsPrintable(b)) {
                *p++ = static_cast<char>(b);
            } else {
                // "\x%2x": blank-padded to two columns.
                p[0] = '\\';
                p[1] = 'x';
                p[2] = b < 16 ? ' ' : kHexDigits[b >> 4];
                p[3] = kHexDigits[b & 15];
                p += 4;
            }
        }
        DumpOutCommit(p);
    }
}

void PrintI8(const uint8_t *cell, uint64_t bits) {
    PrintSigned<int8_t>(cell, bits);
}
namespace {

// Every byte's decimal text after a ",", in eight bytes, so a byte's value
// and its separator are one eight-byte copy.
struct ByteDecimals {
    char text[256][8];
    uint8_t len[256];  // with the ","
    ByteDecimals() {
        for (unsigned v = 0; v < 256; ++v) {
            text[v][0] = ',';
            char *end = DumpFormatU64(text[v] + 1, v);
            len[v] = static_cast<uint8_t>(end - text[v]);
            while (end < text[v] + 8) {
                *end++ = 0;
            }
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
        // whole-block copies.
        char *p = DumpOutReserve(5 * (end - i) + 8);
        if (i == 0) {
            // The first value has no separator.
            const uint8_t v = cell[0];
            std::memcpy(p, kByteDecimals.text[v] + 1, 4);
            p += kByteDecimals.len[v] - 1;
            ++i;
        }
        for (; i < end; ++i) {
            const uint8_t v = cell[i];
            std::memcpy(p, kByteDecimals.text[v], 8);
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
    PrintNamed(cell, bits, kPlatformTable);
}

void PrintReadType(const uint8_t *cell, uint64_t bits) {
    PrintNamed(cell, bits, kReadTypeTable);
}

void PrintReadFilter(const uint8_t *cell, uint64_t bits) {
    PrintNamed(cell, bits, kReadFilterTable);
}
