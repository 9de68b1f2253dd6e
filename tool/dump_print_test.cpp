// The printers and the output buffer, against the C library's formatting of
// the same values.
#include <gtest/gtest.h>

#include <cctype>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "runtime/writer.h"
#include "testsupport/rc_expect.h"
#include "tool/dump.h"
#include "tool/dump_out.h"

namespace {

// Runs the cell printers and the output buffer against what snprintf gives for the same values.
// The fixture swaps the process's output writer for CaptureWrite, which appends to a Capture, and
// opens the buffer. Print clears the captured text, runs one printer on a cell and flushes, so a
// test compares exactly the bytes that cell produced. The last two tests fill the buffer
// beforehand or make the writer fail, to check reservations near the buffer's end and the keeping
// of a write error.
struct Capture {
    std::string text;
    std::vector<size_t> writes;
    bool fail = false;
};

auto CaptureWrite(void *data, const char *buffer, size_t bytes, size_t *num_writ) -> RC {
    auto *c = static_cast<Capture *>(data);
    *num_writ = 0;
    if (c->fail) {
        // This code differs from the one the buffer is expected to report, so the failure test
        // also shows that the buffer puts its own error in place of the writer's.
        return RC(rcApp, rcLog, rcWriting, rcTransfer, rcUnknown);
    }
    c->text.append(buffer, bytes);
    // One entry per call: the sizes show how the buffer groups its output, which the joined text
    // cannot.
    c->writes.push_back(bytes);
    *num_writ = bytes;
    return 0;
}

// Public: the checks below take its printing helpers by member pointer.
class DumpPrintTest : public testing::Test {
public:
    void SetUp() override {
        saved_writer_ = OutWriterGet();
        saved_data_ = OutWriterData();
        // The writer keeps a pointer to cap_, so the fixture must stay in place until TearDown
        // puts the saved writer back.
        ASSERT_RC(0, OutWriterSet(CaptureWrite, &cap_));
        ASSERT_RC(0, DumpOutOpen());
    }
    void TearDown() override {
        // Closing comes before the writer is restored, so bytes still buffered go to the capture
        // and not to the real output.
        DumpOutClose();
        OutWriterSet(saved_writer_, saved_data_);
    }
    // What the printer writes for the cell.
    std::string Print(DumpPrinter print, const void *cell, uint64_t bits) {
        // Only the captured text is cleared here, not the buffer: bytes a test wrote earlier and
        // left unflushed come out in front of the cell's text. CellsPrintTheSameAtTheBufferEnd
        // relies on this.
        cap_.text.clear();
        print(static_cast<const uint8_t *>(cell), bits);
        EXPECT_RC(0, DumpOutFlush());
        return cap_.text;
    }
    template <typename T>
    std::string PrintAll(DumpPrinter print, const std::vector<T> &values) {
        // Printers take the cell's length in bits, so three uint16_t values are passed as 48.
        return Print(print, values.data(), values.size() * sizeof(T) * 8);
    }

    Capture cap_;
    WriterFn saved_writer_ = nullptr;
    void *saved_data_ = nullptr;
};

// The C library's text of the values: format for each, "," between them.
template <typename T, typename Wide>
std::string Expected(const char *format, const std::vector<T> &values) {
    std::string text;
    // The longest text is the largest negative double under "%f": a separator, a sign, 309 digits,
    // the point and 6 decimals, 318 characters in all.
    char one[400];
    for (size_t i = 0; i < values.size(); ++i) {
        // The format takes the separator first, through "%s". The cast to Wide gives the variadic
        // call the argument type its conversion expects, such as long long for "%lld".
        std::snprintf(one, sizeof one, format, i == 0 ? "" : ",", static_cast<Wide>(values[i]));
        text += one;
    }
    return text;
}

template <typename T>
std::vector<T> Extremes() {
    using L = std::numeric_limits<T>;
    // Besides the limits, 9, 10, 99 and 100 sit where the number of digits changes. The casts are
    // needed because arithmetic on the narrow types is done in int. For unsigned types -1 becomes
    // the maximum, so some values repeat, which does no harm.
    return {0,
            1,
            static_cast<T>(-1),
            L::min(),
            L::max(),
            static_cast<T>(L::min() + 1),
            static_cast<T>(L::max() - 1),
            9,
            10,
            99,
            100,
            static_cast<T>(L::max() / 10)};
}

// PrintAll is a template member of the fixture, so the caller passes the instance for T as a
// member pointer. The generator is passed by pointer, so each type continues the sequence where
// the previous one stopped.
template <typename T, typename Wide>
void CheckIntegers(DumpPrintTest *t, DumpPrinter print, const char *format, std::mt19937_64 *rng,
                   std::string (DumpPrintTest::*fn)(DumpPrinter, const std::vector<T> &)) {
    std::vector<T> values = Extremes<T>();
    // The extra parentheses keep the comma in Expected<T, Wide> from splitting the macro's
    // arguments.
    EXPECT_EQ((t->*fn)(print, values), (Expected<T, Wide>(format, values)));
    // Values of every magnitude: random bits shifted right by a random amount.
    values.clear();
    for (int i = 0; i < 1000000; ++i) {
        const uint64_t bits = (*rng)();
        // The low six bits choose the shift, so it stays within 0 to 63 and is defined for a
        // 64-bit value. A shift of 56, for example, leaves a number below 256.
        values.push_back(static_cast<T>(bits >> (bits & 63)));
    }
    EXPECT_EQ((t->*fn)(print, values), (Expected<T, Wide>(format, values)));
}

TEST_F(DumpPrintTest, IntegersAsTheCLibraryPrintsThem) {
    // The fixed seed makes a failing value come back on every run.
    std::mt19937_64 rng(12345);
    CheckIntegers<int8_t, int>(this, PrintI8, "%s%d", &rng, &DumpPrintTest::PrintAll<int8_t>);
    CheckIntegers<uint8_t, unsigned>(this, PrintU8, "%s%u", &rng,
                                     &DumpPrintTest::PrintAll<uint8_t>);
    CheckIntegers<int16_t, int>(this, PrintI16, "%s%d", &rng, &DumpPrintTest::PrintAll<int16_t>);
    CheckIntegers<uint16_t, unsigned>(this, PrintU16, "%s%u", &rng,
                                      &DumpPrintTest::PrintAll<uint16_t>);
    CheckIntegers<int32_t, int>(this, PrintI32, "%s%d", &rng, &DumpPrintTest::PrintAll<int32_t>);
    CheckIntegers<uint32_t, unsigned>(this, PrintU32, "%s%u", &rng,
                                      &DumpPrintTest::PrintAll<uint32_t>);
    CheckIntegers<int64_t, long long>(this, PrintI64, "%s%lld", &rng,
                                      &DumpPrintTest::PrintAll<int64_t>);
    CheckIntegers<uint64_t, unsigned long long>(this, PrintU64, "%s%llu", &rng,
                                                &DumpPrintTest::PrintAll<uint64_t>);
}

template <typename T>
std::vector<T> FloatCases() {
    using L = std::numeric_limits<T>;
    // The cases cover the sign of zero and of NaN, values that print as zero though they are not,
    // and decimals ending in 5 at the seventh place, where the nearest binary value decides the
    // rounding. 0.9999995 may carry into the integer part.
    return {0.0,
            -0.0,
            1.0,
            -1.0,
            0.5,
            1.5,
            -0.25,
            0.1,
            0.0000005,
            0.0000015,
            0.0000025,
            0.9999995,
            2.5,
            1e15,
            123456.7890125,
            L::min(),
            L::denorm_min(),
            -L::denorm_min(),
            L::max(),
            -L::max(),
            L::infinity(),
            -L::infinity(),
            L::quiet_NaN(),
            -L::quiet_NaN(),
            L::epsilon()};
}

TEST_F(DumpPrintTest, FloatsAsTheCLibraryPrintsThem) {
    std::vector<double> d = FloatCases<double>();
    EXPECT_EQ(PrintAll(PrintF64, d), (Expected<double, double>("%s%f", d)));
    std::vector<float> f = FloatCases<float>();
    // Wide is double for floats too: a float is promoted when passed to snprintf, and PrintFloat
    // converts it the same way before formatting.
    EXPECT_EQ(PrintAll(PrintF32, f), (Expected<float, double>("%s%f", f)));

    // Random bit patterns reach NaNs with payloads, subnormals and extremes;
    // values near the rounding boundary of the sixth decimal are the halfway
    // cases.
    std::mt19937_64 rng(777);
    d.clear();
    f.clear();
    for (int i = 0; i < 1000000; ++i) {
        const uint64_t bits = rng();
        double x;
        float y;
        if (i % 2 == 0) {
            std::memcpy(&x, &bits, sizeof x);
            // The float takes the low 32 bits as its own pattern; converting x instead would lose
            // most float payloads and subnormals.
            const uint32_t low = static_cast<uint32_t>(bits);
            std::memcpy(&y, &low, sizeof y);
        } else {
            // The numerator runs from -10000000 to 10000000, so x lies within -5 to 5 in steps of
            // 0.0000005. A numerator of 15625 gives 0.0078125, exact in binary and a true tie,
            // which rounds to the even 0.007812.
            x = (static_cast<double>(bits % 20000001) - 10000000) / 2e6;  // k / 2e6: ties
            // Eighths up to 500000 have numerators below 2^24, so the float holds each one
            // exactly.
            y = static_cast<float>(static_cast<double>(bits % 4000001) / 8.0);
        }
        d.push_back(x);
        f.push_back(y);
    }
    EXPECT_EQ(PrintAll(PrintF64, d), (Expected<double, double>("%s%f", d)));
    EXPECT_EQ(PrintAll(PrintF32, f), (Expected<float, double>("%s%f", f)));
}

TEST_F(DumpPrintTest, TextWritesPrintableBytesAndHexForTheRest) {
    uint8_t all[256];
    std::string expected;
    for (int b = 0; b < 256; ++b) {
        all[b] = static_cast<uint8_t>(b);
        char one[8];
        // The "C" locale's printable set.
        if (std::isprint(b)) {
            one[0] = static_cast<char>(b);
            one[1] = 0;
        } else {
            std::snprintf(one, sizeof one, "\\x%2x", b);
        }
        expected += one;
    }
    EXPECT_EQ(Print(PrintText, all, sizeof all * 8), expected);
    // Four bytes: the tab is 9 and prints as "\x 9" with a blank for the missing digit, while 0x80
    // needs no padding.
    EXPECT_EQ(Print(PrintText, "a\tb\x80", 32), "a\\x 9b\\x80");
    // The length alone decides: with 0 bits nothing is read or printed, though the pointer leads
    // to text.
    EXPECT_EQ(Print(PrintText, "abc", 0), "");
}

// Long cells are checked for unprintable bytes many at a time: one such
// byte of any value, anywhere, among printable bytes at either edge of the
// printable set, must still be escaped.
TEST_F(DumpPrintTest, TextFindsOneUnprintableByteAnywhereInALongCell) {
    auto expected_of = [](const std::string &cell) {
        std::string text;
        // The bytes are taken as unsigned char because isprint is undefined for negative values
        // other than EOF, which a plain char of 0x80 or more could give.
        for (unsigned char b : cell) {
            char one[8];
            if (std::isprint(b)) {
                one[0] = static_cast<char>(b);
                one[1] = 0;
            } else {
                std::snprintf(one, sizeof one, "\\x%2x", b);
            }
            text += one;
        }
        return text;
    };
    for (const char filler : {' ', '~', 'a'}) {
        // Nineteen bytes make two eight-byte words and a tail of three, so the odd byte visits
        // each position of both words and of the byte-by-byte tail in AllPrintable.
        for (size_t at = 0; at < 19; ++at) {
            std::string cell(19, filler);
            for (int b = 0; b < 256; ++b) {
                cell[at] = static_cast<char>(b);
                ASSERT_EQ(Print(PrintText, cell.data(), cell.size() * 8), expected_of(cell))
                    << "filler " << filler << " byte " << b << " at " << at;
            }
        }
    }
    // A cell longer than the buffer, with an escape near its end.
    std::string big(3 * kDumpOutSize + 5, 'q');
    // The newline is the third byte from the end, so earlier batches are copied whole and a late
    // one has to fall back to escaping byte by byte.
    big[big.size() - 3] = '\n';
    EXPECT_EQ(Print(PrintText, big.data(), big.size() * 8), expected_of(big));
}

TEST_F(DumpPrintTest, EnumerationsByNameOrNumber) {
    uint8_t all[256];
    for (int b = 0; b < 256; ++b) {
        all[b] = static_cast<uint8_t>(b);
    }
    const char *const read_types[] = {
        "ZAV_READ_TYPE_TECHNICAL",
        "ZAV_READ_TYPE_BIOLOGICAL",
        "ZAV_READ_TYPE_TECHNICAL|ZAV_READ_TYPE_FORWARD",
        "ZAV_READ_TYPE_BIOLOGICAL|ZAV_READ_TYPE_FORWARD",
        "ZAV_READ_TYPE_TECHNICAL|ZAV_READ_TYPE_REVERSE",
        "ZAV_READ_TYPE_BIOLOGICAL|ZAV_READ_TYPE_REVERSE",
    };
    const char *const filters[] = {"ZAV_READ_FILTER_PASS", "ZAV_READ_FILTER_REJECT",
                                   "ZAV_READ_FILTER_CRITERIA", "ZAV_READ_FILTER_REDACTED"};
    const char *const platforms[] = {"ZAV_PLATFORM_UNDEFINED",         "ZAV_PLATFORM_454",
                                     "ZAV_PLATFORM_ILLUMINA",          "ZAV_PLATFORM_ABSOLID",
                                     "ZAV_PLATFORM_COMPLETE_GENOMICS", "ZAV_PLATFORM_HELICOS"};
    std::string types, filter;
    // Bytes past the end of a table must print as numbers: 6 is the first for read types and
    // platforms, 4 for filters.
    for (int b = 0; b < 256; ++b) {
        const char *sep = b == 0 ? "" : ",";
        types += sep + (b < 6 ? std::string(read_types[b]) : std::to_string(b));
        filter += sep + (b < 4 ? std::string(filters[b]) : std::to_string(b));
        const std::string platform = b < 6 ? platforms[b] : std::to_string(b);
        // Platforms are printed one byte at a time, because PrintPlatform accepts only 8-bit
        // cells; the other two take all 256 bytes as one cell.
        EXPECT_EQ(Print(PrintPlatform, &all[b], 8), platform);
    }
    EXPECT_EQ(Print(PrintReadType, all, sizeof all * 8), types);
    EXPECT_EQ(Print(PrintReadFilter, all, sizeof all * 8), filter);
    EXPECT_EQ(Print(PrintReadType, all, 0), "");
    // Only a cell of one byte names a platform.
    EXPECT_EQ(Print(PrintPlatform, all, 0), "(null)");
    EXPECT_EQ(Print(PrintPlatform, all, 16), "(null)");
}

TEST_F(DumpPrintTest, CellsOfNoneOneAndManyValues) {
    const uint16_t v[] = {1, 65535, 300};
    struct Case {
        uint64_t bits;
        const char *text;
    } cases[] = {{0, ""}, {16, "1"}, {24, "1"}, {48, "1,65535,300"}, {47, "1,65535"}};
    // The count is rounded down to whole values: 24 bits hold one uint16_t and 47 bits hold two,
    // and the leftover bits are not printed.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bits);
        EXPECT_EQ(Print(PrintU16, v, c.bits), c.text);
    }
    // Values at any alignment.
    const uint8_t raw[] = {0, 0xff, 0xff, 0xff, 0x7f};
    // The value starts one byte into the array, which LoadValue allows because it copies the
    // bytes. On a little-endian host ff ff ff 7f is 0x7fffffff.
    EXPECT_EQ(Print(PrintI32, raw + 1, 32), "2147483647");
}

// The printers store whole blocks past each value (names, a byte's text
// with its comma, a batch of text): with the buffer filled to within a few
// bytes of its end, every cell still prints exactly as from an empty buffer,
// and nothing is written past the buffer. Cells are exact allocations.
TEST_F(DumpPrintTest, CellsPrintTheSameAtTheBufferEnd) {
    std::mt19937 rng(99);
    const DumpPrinter printers[] = {PrintText,       PrintU8,       PrintI8, PrintReadType,
                                    PrintReadFilter, PrintPlatform, PrintU16};
    const std::string pad(kDumpOutSize, '.');
    // The sizes lie around the eight-byte words of AllPrintable, the 4096-value batch of PrintU8
    // and the 16384-byte batch of PrintText, where an off-by-one would show.
    for (size_t n : {0, 1, 2, 7, 8, 9, 16, 17, 4096, 4097, 16384, 16385}) {
        for (bool widest : {false, true}) {
            std::unique_ptr<uint8_t[]> cell(new uint8_t[n]);
            // Small values (names) and any bytes (numbers, escapes) mixed, or
            // only bytes of the longest texts.
            for (size_t k = 0; k < n; ++k)
                cell[k] = uint8_t(widest ? 200 + rng() % 56 : rng() % 2 ? rng() % 8 : rng());
            for (DumpPrinter print : printers) {
                const std::string alone = Print(print, cell.get(), n * 8);
                // PrintNamed reserves 49 bytes, a separator and a 48-byte name, so 0 to 64 bytes
                // left gives reservations that just fit and ones that do not.
                for (size_t left = 0; left <= 64; ++left) {
                    // The Print before this flushed the buffer, so the padding leaves exactly left
                    // bytes free. It reaches the captured text ahead of the cell, and the substr
                    // below drops it.
                    DumpOutWrite(pad.data(), kDumpOutSize - left);
                    const std::string text = Print(print, cell.get(), n * 8);
                    ASSERT_EQ(text.substr(kDumpOutSize - left), alone)
                        << "cell of " << n << " bytes, " << left << " bytes left";
                }
            }
        }
    }
}

TEST_F(DumpPrintTest, BufferIsWrittenInLargeWritesAndKeepsAFailure) {
    const std::string chunk(1000, 'x');
    cap_.text.clear();
    cap_.writes.clear();
    for (int i = 0; i < 3000; ++i) {
        DumpOutWrite(chunk.data(), chunk.size());
    }
    EXPECT_RC(0, DumpOutFlush());
    EXPECT_EQ(cap_.text.size(), 3000000u);
    // Three writes for 3000000 bytes hold only while kDumpOutSize is at least 1000000 and below
    // 1500000; a new buffer size needs new numbers here.
    ASSERT_EQ(cap_.writes.size(), 3u);
    EXPECT_EQ(cap_.writes[0], kDumpOutSize);
    EXPECT_EQ(cap_.writes[1], kDumpOutSize);
    // Reservations do not split a value across writes.
    cap_.writes.clear();
    for (int i = 0; i < 200000; ++i) {
        // Each call prints the 20 digits of 18446744073709551615 with no separator, 4000000 bytes
        // in all, so the buffer fills several times.
        PrintU64(reinterpret_cast<const uint8_t *>("\xff\xff\xff\xff\xff\xff\xff\xff"), 64);
    }
    EXPECT_RC(0, DumpOutFlush());
    // The last write is whatever remained and may be short, so it is left out. Writing the bound
    // as i + 1 avoids wrapping below zero when there are no writes.
    for (size_t i = 0; i + 1 < cap_.writes.size(); ++i) {
        // A reservation that does not fit sends the buffer out early, so a write may fall short of
        // full by less than one reservation. The bound leaves room for a batch of 64 numbers.
        EXPECT_GE(cap_.writes[i], kDumpOutSize - kDumpOutNumberRoom * 65);
    }

    cap_.fail = true;
    DumpOutWrite("abc", 3);
    const RC failed = RC(rcExe, rcFile, rcWriting, rcTransfer, rcIncomplete);
    EXPECT_RC(failed, DumpOutFlush());
    // The writer works again from here, yet the flush and the status must still give the first
    // failure: output with a gap must not end up reported as complete.
    cap_.fail = false;
    DumpOutWrite("abc", 3);
    EXPECT_RC(failed, DumpOutFlush());
    EXPECT_RC(failed, DumpOutStatus());
}

}  // namespace
