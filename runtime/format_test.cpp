/*
 * Checks the formatter by its returned counts, its exact bytes and what it leaves untouched. Most
 * cases are rows of one table, each a call wrapped in a function that a single loop runs against a
 * buffer with guard bytes. Cases that need output arguments, a callback, a deep symbol chain or
 * FormatTextStd have tests of their own. The strings, symbols and long formats the rows point to
 * are globals that live as long as the program and are built from top to bottom.
 */
#include "runtime/format.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "runtime/rc.h"
#include "runtime/symbol.h"
#include "runtime/text.h"

namespace {

const std::string kErr = "<FMT-ERROR>\n";
const std::string kOverflow = "<FMT-OVERFLOW>\n";

// A symbol x in namespace b in namespace a.
Symbol MakeSymbol(const char *name, Symbol *dad) {
    // Value-initialized so that fields not set here are zero. The name is set from a C string,
    // which the callers give as a literal that outlives the symbol.
    Symbol s{};
    StringInitCString(&s.name, name);
    s.dad = dad;
    return s;
}
// The three are linked by address, x to b to a, so they must stay separate objects that are not
// moved.
Symbol sym_a = MakeSymbol("a", nullptr);
Symbol sym_b = MakeSymbol("b", &sym_a);
Symbol sym_x = MakeSymbol("x", &sym_b);

// Six bytes stand behind a size of 3, so the text has to end by size and not at the literal's NUL.
const String kAbcdef3 = {"abcdef", 3, 3};
const String kAbcdef6 = {"abcdef", 6, 6};
// The NUL at index 2 lies inside the size of 5, so only "ab" may be printed.
const String kInnerNul = {"ab\0cd", 5, 5};
// Longer than the 3999 bytes a %S prints. It is defined before kLong, which keeps a pointer to its
// data.
const std::string kLongBytes(5000, 'q');
const String kLong = {kLongBytes.data(), 5000, 5000};
// A null address with a size prints "(null)"; the next one has size 0 and prints nothing.
const String kNullAddr = {nullptr, 4, 4};
const String kEmptyNull = {nullptr, 0, 0};

// '%' and 127 flag characters fill the conversion text; 126 and a conversion do not.
const std::string kFullSpec = "%" + std::string(127, '1');
// The 'd' comes after the conversion text is full, so "d!" is expected as literal text and the
// argument stays unread.
const std::string kFullSpecThenD = kFullSpec + "d!";
// 127 characters before the 'd', the longest text that still converts. Repeated '-' without a
// width changes nothing, so 5 prints as "5".
const std::string kAlmostFull = "%" + std::string(126, '-') + "d!";

const RC kColumnRc = RC(rcDB, rcColumn, rcOpening, rcFile, rcNotFound);

// One row of the table. call is a plain function pointer, so the lambdas behind it can capture
// nothing and use only constants and globals.
struct FormatCase {
    const char *what;
    size_t dsize;
    size_t (*call)(char *dst, size_t dsize);
    std::string text;  // the first count characters
    size_t count;
};

// Wraps a format and its arguments in a lambda that takes the buffer from the loop, so a row can
// be written before any buffer exists.
#define F(...) [](char *d, size_t n) { return FormatText(d, n, __VA_ARGS__); }
// Takes the length from the array and not from a NUL, so "a\0b" gives a string of three
// characters.
#define T(lit) std::string(lit, sizeof(lit) - 1)

// Many rows come in groups around the edge of the buffer: 12345 has count 5 with dsize 5 and with
// dsize 6, but only the second leaves room for a NUL. In the overflow rows the mark has 15
// characters, the conversion text 128 and "d!" 2, so the count is 15 + 130; with dsize 20 the mark
// and "%1111" remain.
const FormatCase kCases[] = {
    // Literal text, the percent sign, empty formats.
    {"empty format", 16, F(""), "", 0},
    {"dsize 0", 0, F("abc"), "", 0},
    {"literal", 16, F("abc"), "abc", 3},
    {"literal cut", 5, F("hello world"), "hello", 5},
    {"literal fills exactly", 3, F("abc"), "abc", 3},
    {"percent", 16, F("100%%"), "100%", 4},
    {"percent cut", 3, F("100%%"), "100", 3},
    // Integers and their length modifiers.
    {"d", 32, F("%d|%i", -5, 42), "-5|42", 5},
    {"o u x X", 64, F("%o %u %x %X", 8, 4294967295u, 255, 255), "10 4294967295 ff FF", 19},
    {"ld", 32, F("%ld", static_cast<int64_t>(-1234567890123)), "-1234567890123", 14},
    {"lu then u", 32, F("%lu %u", static_cast<uint64_t>(1) << 40, 7u), "1099511627776 7", 15},
    {"lu max", 32, F("%lu", UINT64_MAX), "18446744073709551615", 20},
    {"jx", 32, F("%jx", static_cast<uint64_t>(0x123456789abull)), "123456789ab", 11},
    {"lld", 32, F("%lld", static_cast<int64_t>(-3)), "-3", 2},
    {"zu then d", 32, F("%zu %d", SIZE_MAX, 9), "18446744073709551615 9", 22},
    {"td", 32, F("%td", static_cast<size_t>(12)), "12", 2},
    {"hd", 32, F("%hd", 65537), "1", 1},
    {"hu", 32, F("%hu|%hd", 65535 + 2, 65535), "1|-1", 4},
    {"extremes", 64, F("%d %ld %zd", INT32_MIN, INT64_MIN, SIZE_MAX),
     "-2147483648 -9223372036854775808 -1", 35},
    {"extremes through the platform", 64, F("%+d %+ld %1zd", INT32_MIN, INT64_MIN, SIZE_MAX),
     "-2147483648 -9223372036854775808 -1", 35},
    {"hh is h", 32, F("%hhd", 257), "257", 3},
    {"l not last", 32, F("%l5d|", 3), "    3|", 6},
    {"width flags", 64, F("[%5d][%-5d][%05d][%+d]", 42, 42, 42, 42), "[   42][42   ][00042][+42]",
     26},
    {"star width", 32, F("[%*d]", 4, 7), "[   7]", 6},
    {"star negative width", 32, F("[%*d]", -4, 7), "[7   ]", 6},
    {"star precision", 32, F("[%.*d]", 3, 7), "[007]", 5},
    {"both stars", 32, F("[%*.*d]", 5, 3, 7), "[  007]", 7},
    {"int cut", 3, F("%d", 12345), "123", 3},
    {"int fills", 5, F("%d", 12345), "12345", 5},
    {"int one short", 6, F("%d", 12345), "12345", 5},
    {"int cut after text", 4, F("ab%d", 12345), "ab12", 4},
    {"padded cut", 4, F("%5d", 42), "   4", 4},
    {"wide cut", 5, F("%lu", UINT64_MAX), "18446", 5},
    // Floating conversions (plain texts only).
    {"f", 32, F("%.2f|%.1e", 1.5, 250.0), "1.50|2.5e+02", 12},
    {"L reads a double", 32, F("%.1Lf %d", 2.5, 3), "2.5 3", 5},
    {"float cut", 3, F("%.3f", 1.0), "1.0", 3},
    // Characters.
    {"c", 16, F("%c", 'x'), "x", 1},
    {"c of NUL", 16, F("a%cb", 0), T("a\0b"), 3},
    {"c width", 16, F("[%3c]", 'x'), "[  x]", 5},
    {"c fills", 3, F("ab%c", 'c'), "abc", 3},
    // Strings.
    {"s", 16, F("%s", "abc"), "abc", 3},
    {"s fills", 10, F("%s", "abcdefghij"), "abcdefghij", 10},
    {"s precision and width", 32, F("[%.3s][%6s][%-6s]", "abcdef", "ab", "ab"),
     "[abc][    ab][ab    ]", 21},
    {"s zero flag pads blanks", 16, F("[%05s]", "ab"), "[   ab]", 7},
    {"s star precision", 16, F("[%.*s]", 2, "abcdef"), "[ab]", 4},
    {"s negative precision", 16, F("[%.*s]", -1, "abc"), "[abc]", 5},
    {"s NULL", 16, F("%s", static_cast<const char *>(nullptr)), "(null)", 6},
    {"s NULL any precision", 16, F("[%.2s]", static_cast<const char *>(nullptr)), "[(null)]", 8},
    {"s NULL width", 16, F("[%8s]", static_cast<const char *>(nullptr)), "[  (null)]", 10},
    // Result codes.
    {"R zero", 32, F("%R", 0u), "RC(rcNoErr)", 11},
    {"#R zero", 32, F("%#R", 0u), "no error", 8},
    {"R", 64, F("%R", kColumnRc), "RC(rcDB,rcColumn,rcOpening,rcFile,rcNotFound)", 45},
    {"#R", 80, F("%#R", kColumnRc), "file not found while opening column within database module",
     58},
    {"R width", 32, F("[%13R]", 0u), "[  RC(rcNoErr)]", 15},
    {"R precision", 32, F("%.5R", kColumnRc), "RC(rc", 5},
    {"R cut", 5, F("%R", 0u), "RC(rc", 5},
    // Versions.
    {"V three", 16, F("%V", 0x01020003u), "1.2.3", 5},
    {"V two", 16, F("%V", 0x01020000u), "1.2", 3},
    {"V one", 16, F("%V", 0x01000000u), "1", 1},
    {"V zero minor", 16, F("%V", 0x01000005u), "1.0.5", 5},
    {"V width", 16, F("[%10V]", 0x02000002u), "[     2.0.2]", 12},
    {"V left", 16, F("[%-6V]", 0x02000002u), "[2.0.2 ]", 8},
    // Strings of the system.
    {"S size", 16, F("%S", &kAbcdef3), "abc", 3},
    {"S precision", 16, F("%.3S", &kAbcdef6), "abc", 3},
    {"S width", 16, F("[%8S]", &kAbcdef6), "[  abcdef]", 10},
    {"S stops at NUL", 16, F("%S|", &kInnerNul), "ab|", 3},
    {"S cut to 3999", 8192, F("%S", &kLong), std::string(3999, 'q'), 3999},
    {"S NULL", 16, F("%S", static_cast<const String *>(nullptr)), "(null)", 6},
    {"S NULL bytes", 16, F("%S", &kNullAddr), "(null)", 6},
    {"S empty", 16, F("[%S]", &kEmptyNull), "[]", 2},
    // Symbols.
    {"N path", 16, F("%N", &sym_x), "a:b:x", 5},
    {"N top level", 16, F("%N", &sym_a), "a", 1},
    {"N NULL", 16, F("%N", static_cast<const Symbol *>(nullptr)), "(null)", 6},
    {"N width", 16, F("[%-7N]", &sym_x), "[a:b:x  ]", 9},
    {"N precision", 16, F("%.3N", &sym_x), "a:b", 3},
    // Errors in the format.
    {"unknown conversion", 32, F("ab%qcd"), "ab%q" + kErr, 4 + kErr.size()},
    {"blank", 32, F("% d", 1), "% " + kErr, 2 + kErr.size()},
    {"I", 32, F("%5I", 1), "%5I" + kErr, 3 + kErr.size()},
    {"percent at end", 32, F("abc%"), "abc%" + kErr, 4 + kErr.size()},
    {"end inside spec", 32, F("abc%-5"), "abc%-5" + kErr, 6 + kErr.size()},
    {"second width star", 32, F("%**d", 1, 2), "%**" + kErr, 3 + kErr.size()},
    {"second precision star", 32, F("%.**d", 1, 2), "%.**" + kErr, 4 + kErr.size()},
    {"error cut", 5, F("%q"), "%q<FM", 5},
    {"error after text cut", 4, F("abc%q"), "abc%", 4},
    {"overflow", 512, F(kFullSpecThenD.c_str(), 1), kOverflow + kFullSpec + "d!",
     kOverflow.size() + 130},
    {"overflow cut", 20, F(kFullSpecThenD.c_str(), 1), kOverflow + "%1111", 20},
    {"spec of 128 with conversion", 32, F(kAlmostFull.c_str(), 5), "5!", 2},
};

#undef F
#undef T

TEST(FormatTextTest, CaseTable) {
    for (const FormatCase &c : kCases) {
        SCOPED_TRACE(c.what);
        // The 16 bytes behind dsize are guards, and the '#' filling also shows whether an empty
        // format wrote anything.
        std::vector<char> buf(c.dsize + 16, '#');
        size_t n = c.call(buf.data(), c.dsize);
        // Stops the test on a wrong count, because n is used below as a length and an index into
        // buf.
        ASSERT_EQ(n, c.count);
        EXPECT_EQ(std::string(buf.data(), n), c.text);
        // A count equal to dsize leaves no place for a NUL, and an empty format writes none, so
        // both are left out of this check.
        if (n < c.dsize && c.count > 0) {
            EXPECT_EQ(buf[n], '\0') << "no NUL behind the text";
        }
        if (c.count == 0 && c.dsize > 0) {
            EXPECT_EQ(buf[0], '#') << "an empty format writes nothing";
        }
        // Starts at dsize and not at n, since the formatter may use any byte before dsize. For the
        // row with dsize 0 this covers the whole buffer.
        for (size_t i = c.dsize; i < buf.size(); ++i)
            ASSERT_EQ(buf[i], '#') << "written past dsize at " << i;
    }
}

TEST(FormatTextTest, NStoresTheCountSoFar) {
    char buf[32];
    int at = -1, at2 = -1;
    // The first %n stands after "abc" and stores 3, the second at the end stores 5. Neither adds
    // to the returned count.
    EXPECT_EQ(FormatText(buf, sizeof buf, "abc%nde%n", &at, &at2), 5u);
    EXPECT_STREQ(buf, "abcde");
    EXPECT_EQ(at, 3);
    EXPECT_EQ(at2, 5);
}

// The callback sees the text in the parentheses and the value; its result is
// printed as a string with the conversion's width.
void Bracket(char *dst, size_t dsize, const char *text, size_t len, const FormatValue *v) {
    // The text has no NUL of its own, so it is printed by length. Reading i suits only the integer
    // conversions this callback is used with.
    std::snprintf(dst, dsize, "<%.*s:%c:%lld:%d>", static_cast<int>(len), text, v->conversion,
                  static_cast<long long>(v->i), v->wide ? 1 : 0);
}

TEST(FormatTextTest, CallbackConversion) {
    char buf[64];
    FormatCallbackFn cb = Bracket;
    // Each callback comes before its value. The width of 16 stands after the parentheses and the
    // '-' before them, and both must reach the padding of the result.
    size_t n =
        FormatText(buf, sizeof buf, "[%-(hex)16ld][%(x)d]", cb, static_cast<int64_t>(-7), cb, 3);
    // "<hex:d:-7:1>" has 12 characters, so four blanks follow it. The second conversion has no
    // 'l', so wide shows as 0.
    EXPECT_EQ(std::string(buf, n), "[<hex:d:-7:1>    ][<x:d:3:0>]");
    // An unclosed text and a conversion the callback form does not take end
    // formatting.
    n = FormatText(buf, sizeof buf, "%(abc");
    // The format ends before the ')', so no callback is read from the arguments, and none is
    // passed.
    EXPECT_EQ(std::string(buf, n), "%(abc" + kErr);
    n = FormatText(buf, sizeof buf, "%(t)s", cb, "x");
    // The callback is read at the ')', but 's' is refused before any value is taken, so "x" is
    // never touched.
    EXPECT_EQ(std::string(buf, n), "%(t)s" + kErr);
}

TEST(FormatTextTest, NestedNamespacesFillTheSymbolText) {
    // 600 levels of "n": the text holds the outermost names up to its 1024
    // characters.
    std::vector<Symbol> chain;
    chain.reserve(600);  // the dad pointers must stay put
    for (size_t i = 0; i < 600; ++i)
        chain.push_back(MakeSymbol("n", i > 0 ? &chain[i - 1] : nullptr));
    // Larger than the symbol text, so the cut at 1024 comes from that text and not from this
    // buffer.
    char buf[2048];
    size_t n = FormatText(buf, sizeof buf, "%N", &chain.back());
    ASSERT_EQ(n, 1024u);
    // Each level gives "n:", so 512 levels make 1024 characters, with names at even positions and
    // ':' at odd ones, the last included.
    for (size_t i = 0; i < n; ++i) ASSERT_EQ(buf[i], i % 2 == 0 ? 'n' : ':');
}

TEST(FormatTextStdTest, FitsExactlyOrNot) {
    char buf[8];
    // Filled with '#' so that a byte the call does not write can be told from a NUL.
    std::memset(buf, '#', sizeof buf);
    EXPECT_EQ(FormatTextStd(buf, sizeof buf, "%d-%s", 12, "ab"), 5);
    EXPECT_STREQ(buf, "12-ab");
    // Exactly full: every character is there and no NUL.
    std::memset(buf, '#', sizeof buf);
    EXPECT_EQ(FormatTextStd(buf, 6, "%d-%s", 123, "ab"), 6);
    // Reads one byte more than dsize: the seventh must still be '#', which shows that the NUL was
    // neither kept nor written behind the buffer.
    EXPECT_EQ(std::string(buf, 7), "123-ab#");
    // "1234-ab" has 7 characters, one more than the 6 bytes allowed.
    EXPECT_LT(FormatTextStd(buf, 6, "%d-%s", 1234, "ab"), 0);
    // With no space at all, only an empty text fits; the next call has one character and must
    // fail.
    EXPECT_EQ(FormatTextStd(buf, 0, "%s", ""), 0);
    EXPECT_LT(FormatTextStd(buf, 0, "x"), 0);
}

}  // namespace
