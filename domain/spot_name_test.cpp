/*
 * Checks that spot names are built correctly from coordinates and that coordinates are read back
 * out of names. The first five tests call the functions directly, each running a table of cases
 * and comparing the outcome with the row. The last two build the exported transforms and pass rows
 * through them, which adds the rules for absent names, refused platforms and output width.
 */
#include "domain/spot_name.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "domain/read_desc_test_util.h"
#include "testsupport/rc_expect.h"

namespace {

constexpr RC kTooBig = RC(rcXF, rcFunction, rcDecoding, rcRange, rcTooBig);
constexpr RC kFull = RC(rcXF, rcFunction, rcDecoding, rcBuffer, rcInsufficient);

// The size starts at 99 so that a success which leaves it unset shows up as a wrong name. After a
// failure the buffer is not read, which is why failing cases expect an empty name.
std::string Format(const std::string &fmt, int32_t x, int32_t y, RC *rc) {
    char name[kZAVSpotNameMax];
    size_t n = 99;
    *rc = ZAVFormatSpotName(fmt.data(), fmt.size(), x, y, name, &n);
    return std::string(name, *rc == 0 ? n : 0);
}

// $Q writes x * 4096 + y as five base-36 digits, A to Z and then 0 to 9: for 1 and 0 that is 4096
// = 3 * 1296 + 5 * 36 + 28, or AADF2. A digit after % adds that many times 24576 to x, so 5 with
// %2 gives 49157.
TEST(FormatSpotName, FormatsAndLimits) {
    // A name may take 1024 characters. $X needs room for eleven, the length of -2147483648,
    // whatever its value: after 1013 characters it fits, after 1014 it fails even for 1. $Q needs
    // five.
    struct Case {
        std::string fmt;
        int32_t x, y;
        RC rc;
        std::string name;
    } cases[] = {
        {"$X_$Y", 12, 34, 0, "12_34"},
        {"$x:$y", -12, 0, 0, "-12:0"},
        {"$X%2", 5, 0, 0, "49157"},
        {"$X%1_$X", 1, 0, 0, "24577_24577"},  // the offset stays for the format's rest
        {"$Y%", 7, 8, 0, "8%"},
        {"$Q", 0, 0, 0, "AAAAA"},
        {"r01$q", 1, 0, 0, "r01AADF2"},
        {"$Q", 14762, 1023, 0, "99999"},  // 36^5 - 1
        {"$Q", 14762, 1024, kTooBig, ""},
        {"$Q", 0, 4096, kTooBig, ""},
        {"$Q", 0, -1, kTooBig, ""},
        {"$Q", -1, 0, kTooBig, ""},
        {"$Q", 14763, 0, kTooBig, ""},  // 36^5 and beyond: outside the alphabet
        {"a$", 1, 2, 0, "a$"},
        {"$Z$", 1, 2, 0, "$Z$"},
        {"$X", INT32_MIN, 0, 0, "-2147483648"},
        {"$X%9", INT32_MAX, 0, 0, "-2147262465"},  // 32-bit two's complement
        {std::string(1024, 'n'), 0, 0, 0, std::string(1024, 'n')},
        {std::string(1025, 'n'), 0, 0, kFull, ""},
        {std::string(1013, 'n') + "$X", 1, 0, 0, std::string(1013, 'n') + "1"},
        {std::string(1014, 'n') + "$X", 1, 0, kFull, ""},
        {std::string(1019, 'n') + "$Q", 0, 0, 0, std::string(1019, 'n') + "AAAAA"},
        {std::string(1020, 'n') + "$Q", 0, 0, kFull, ""},
    };
    for (const Case &c : cases) {
        RC rc = 0;
        const std::string got = Format(c.fmt, c.x, c.y, &rc);
        EXPECT_RC(c.rc, rc) << c.fmt.substr(0, 20);
        EXPECT_EQ(c.name, got) << c.fmt.substr(0, 20);
    }
}

// Decimal fields are taken from the end of the name, and absent leading ones are 0. A packed key
// has one hexadecimal digit of lane and three each of tile, x and y: 604903D9A1 is 6, 0x049 = 73,
// 0x03D = 61 and 0x9A1 = 2465. In SLX604903D9A1 the fields are S, LX6, 049 and 03D, and the first
// two have no leading digit, so they become 0. A decimal beyond 32 bits stops at 2147483647.
TEST(SpotNameCoords, ParsesAndRewrites) {
    struct Case {
        std::string name;
        bool packed;
        int32_t lane, tile, x, y;
        std::string rewritten;
    } cases[] = {
        {"HWUSI-EAS100R:6:73:941:1973", false, 6, 73, 941, 1973, "HWUSI-EAS100R:6:73:941:1973"},
        {"s_6_73_941_1973", false, 6, 73, 941, 1973, "s:6:73:941:1973"},
        {"run1_6_73_941_1973", false, 6, 73, 941, 1973, "run:6:73:941:1973"},
        {"604903D9A1", true, 6, 73, 61, 2465, ":6:73:61:2465"},
        // The first ten characters, their leading hexadecimal digits per field.
        {"SLX604903D9A1", true, 0, 0, 73, 61, "SLX:0:0:73:61"},
        {"s:04903D9A1", true, 0, 0, 0x903, 0xD9A, "s:0:0:2307:3482"},
        {"s:04903D9A", true, 0, 0, 0x903, 0xD9A, "s:0:0:2307:3482"},
        {"04903D9A1", false, 0, 4903, 9, 1, ":0:4903:9:1"},  // nine: not a packed key
        {"6:73:941:1973", false, 6, 73, 941, 1973, ":6:73:941:1973"},
        {"73:941:1973", false, 0, 73, 941, 1973, ":0:73:941:1973"},
        {"", false, 0, 0, 0, 0, ":0:0:0:0"},
        {"a:99999999999:1:2:3", false, 2147483647, 1, 2, 3, "a:2147483647:1:2:3"},
    };
    for (const Case &c : cases) {
        ZAVNameCoords got;
        ZAVParseNameCoords(c.name.data(), c.name.size(), &got);
        EXPECT_EQ(c.packed, got.packed) << c.name;
        EXPECT_EQ((std::vector<int32_t>{c.lane, c.tile, c.x, c.y}),
                  (std::vector<int32_t>{got.lane, got.tile, got.x, got.y}))
            << c.name;
        // The null, zero-length leading arguments supply no text, so whatever precedes the lane
        // comes from the name itself.
        std::string out(ZAVRewriteSpotNameSize(0, c.name.size()), '\0');
        size_t n = 0;
        ZAVRewriteSpotName(nullptr, 0, c.name.data(), c.name.size(), out.data(), &n);
        EXPECT_EQ(c.rewritten, out.substr(0, n)) << c.name;
    }
}

// Coordinates come out last field first, and slots without a number are 0. Platform 1 uses the
// last seven characters, two decimal digits and five base-36 ones: DPNDM is 5755656 = 1405 * 4096
// + 776, so 01DPNDM gives 776, 1405, 1. Too few characters and a wrong character have different
// codes.
TEST(SpotNameCoords, ExtractPerPlatform) {
    struct Case {
        uint32_t platform;
        std::string name;
        uint32_t n;
        RC rc;
        std::vector<int32_t> coords;
    } cases[] = {
        {1, "E4G6AYK01DPNDM", 3, 0, {776, 1405, 1}},
        {1, "E4G6AYK01DPNDM", 5, 0, {776, 1405, 1, 0, 0}},
        {1, "01DPNDM", 2, 0, {776, 1405}},
        {1, "1DPNDM", 3, RC(rcZAV, rcName, rcParsing, rcString, rcInsufficient), {0, 0, 0}},
        {1, "x1DPNDM", 3, RC(rcZAV, rcName, rcParsing, rcString, rcCorrupt), {0, 0, 0}},
        {1, "01DPnDM", 3, RC(rcZAV, rcName, rcParsing, rcString, rcCorrupt), {0, 0, 0}},
        {1, "01DP-DM", 3, RC(rcZAV, rcName, rcParsing, rcString, rcCorrupt), {0, 0, 0}},
        {2, "HWUSI-EAS100R:6:73:941:1973", 4, 0, {1973, 941, 73, 6}},
        {5, "VHE-1:6:73:941:1973", 5, 0, {1973, 941, 73, 6, 0}},
        {2, "604903D9A1", 3, 0, {2465, 61, 73}},
        {3, "VAB_1_2_3_4", 4, 0, {4, 3, 2, 0}},
    };
    for (const Case &c : cases) {
        // The fill of -7 exposes a slot that was not written; a failed call has to leave zeros
        // too.
        std::vector<int32_t> out(c.n, -7);
        EXPECT_RC(c.rc,
                  ZAVExtractCoordinates(c.platform, c.name.data(), c.name.size(), out.data(), c.n))
            << c.name;
        EXPECT_EQ(c.coords, out) << c.name;
    }
}

// Zero means the name fits the format, and the coordinates are then recovered with the offset
// taken off: 49157 - 49152 = 5. A name that ends early compares below its format, one with text
// left over above it.
TEST(SpotNameCoords, NameFormatComparison) {
    struct Case {
        std::string name, fmt;
        int sign;  // of the result
        int32_t x, y;
    } cases[] = {
        {"E4G_12_34", "E4G_$X_$Y", 0, 12, 34},   {"E4G_12_34", "E4G_$X_$y", 0, 12, 34},
        {"E4G_49157_3", "E4G_$X%2_$Y", 0, 5, 3}, {"E4G_12", "E4G_$X_$Y", -1, 12, 0},
        {"E4G_12_34x", "E4G_$X_$Y", 1, 12, 34},  {"E4H_12_34", "E4G_$X_$Y", 1, 0, 0},
        {"E4G_a_34", "E4G_$X_$Y", 1, 0, 0},
    };
    for (const Case &c : cases) {
        int32_t x = 0, y = 0;
        int got =
            ZAVCompareNameFormat(c.name.data(), c.name.size(), c.fmt.data(), c.fmt.size(), &x, &y);
        EXPECT_EQ(c.sign, (got > 0) - (got < 0)) << c.name << " " << c.fmt;
        if (c.sign == 0) {
            EXPECT_EQ(c.x, x) << c.name;
            EXPECT_EQ(c.y, y) << c.name;
        }
    }
}

// The decimal fields become one and three times three hexadecimal digits: 6, 049, 3AD, 7B5. That
// limits the lane to 15 and the others to 4095, and all four must be present.
TEST(SpotNameCoords, VersionOneQueries) {
    struct Case {
        std::string query;
        bool ok;
        std::string key;
    } cases[] = {
        {"6:73:941:1973", true, "60493AD7B5"},
        {":6:73:941:1973", true, "60493AD7B5"},
        {"15:4095:0:4095", true, "FFFF000FFF"},
        {"16:1:1:1", false, ""},
        {"6:73:941", false, ""},
        {"6:73:4096:1", false, ""},
        {"6:-1:1:1", false, ""},
        {"6:73:941:99999999999", false, ""},
    };
    for (const Case &c : cases) {
        // Room for ten digits and a terminator; the array starts zero-filled, so ten written
        // characters already form a string.
        char key[11] = "";
        EXPECT_EQ(c.ok, ZAVPackedKeyOf(c.query.data(), c.query.size(), key)) << c.query;
        if (c.ok) {
            EXPECT_EQ(c.key, std::string(key)) << c.query;
        }
    }
}

// ---- through the exports ----

TEST(SpotNameExports, FormatRows) {
    FindTransformExport("PLOVA_ZAV_format_spot_name");
    TransformFunction fn("PLOVA_ZAV_format_spot_name");
    ASSERT_RC(0, fn.rc);
    EXPECT_EQ(vftDetRow, fn.desc.variant);
    const std::vector<int32_t> x{12}, y{34}, none;
    RowCallResult r = CallRow(fn.desc, {TextRow("$X_$Y"), RowOf(x), RowOf(y)}, 8);
    EXPECT_RC(0, r.rc);
    EXPECT_EQ("12_34", r.bytes);
    // An empty format falls back to the name in the fourth row. If that row is absent or empty
    // too, the call fails.
    r = CallRow(fn.desc, {TextRow(""), RowOf(x), RowOf(y), TextRow("SPOT")}, 8);
    EXPECT_RC(0, r.rc);
    EXPECT_EQ("SPOT", r.bytes);
    const RC null_name = RC(rcZAV, rcColumn, rcReading, rcRow, rcNull);
    EXPECT_RC(null_name, CallRow(fn.desc, {TextRow(""), RowOf(x), RowOf(y)}, 8).rc);
    EXPECT_RC(null_name, CallRow(fn.desc, {TextRow(""), RowOf(x), RowOf(y), TextRow("")}, 8).rc);
    EXPECT_RC(RC(rcZAV, rcFunction, rcExecuting, rcData, rcInvalid),
              CallRow(fn.desc, {TextRow("$X"), RowOf(none), RowOf(y)}, 8).rc);
}

TEST(SpotNameExports, RewriteAndExtractFactories) {
    const uint8_t two = 2, four = 4, one = 1;
    // Each parameter is a single 8-bit platform number held by pointer, so these locals must stay
    // alive while a factory reads them.
    VFactoryParam p2{{8, 1, vtdUint}, 1, &two}, p4{{8, 1, vtdUint}, 1, &four},
        p1{{8, 1, vtdUint}, 1, &one};
    VFactoryParams illumina{1, 0, &p2}, platform4{1, 0, &p4}, p454{1, 0, &p1};
    const RC unsupported = RC(rcZAV, rcFunction, rcConstructing, rcType, rcUnsupported);

    TransformFunction rewrite("ORVA_ZAV_rewrite_spot_name", nullptr, &illumina);
    ASSERT_RC(0, rewrite.rc);
    EXPECT_EQ(vftRow, rewrite.desc.variant);
    RowCallResult r = CallRow(rewrite.desc, {TextRow("604903D9A1"), TextRow("SLX")}, 8);
    EXPECT_RC(0, r.rc);
    EXPECT_EQ("SLX:6:73:61:2465", r.bytes);
    r = CallRow(rewrite.desc, {TextRow("s_6_73_941_1973")}, 8);
    EXPECT_EQ("s:6:73:941:1973", r.bytes);
    EXPECT_RC(unsupported, TransformFunction("ORVA_ZAV_rewrite_spot_name", nullptr, &p454).rc);
    EXPECT_RC(unsupported, TransformFunction("ORVA_ZAV_rewrite_spot_name").rc);

    VFactoryInfo info{};
    // The dimension sets how many coordinates a row yields: three 32-bit values make the 96-bit
    // element below, four make 128.
    info.fd.td.dim = 3;
    TransformFunction extract("ORVA_ZAV_extract_coordinates", &info, &p454);
    ASSERT_RC(0, extract.rc);
    EXPECT_EQ(vftDetRow, extract.desc.variant);
    r = CallRow(extract.desc, {TextRow("E4G6AYK01DPNDM")}, 96);
    EXPECT_RC(0, r.rc);
    EXPECT_EQ((std::vector<int32_t>{776, 1405, 1}), AsValues<int32_t>(r.bytes));
    EXPECT_RC(RC(rcZAV, rcName, rcParsing, rcString, rcInsufficient),
              CallRow(extract.desc, {TextRow("")}, 96).rc);
    info.fd.td.dim = 4;
    TransformFunction helicos("ORVA_ZAV_extract_coordinates", &info, &illumina);
    r = CallRow(helicos.desc, {TextRow("HWUSI-EAS100R:6:73:941:1973")}, 128);
    EXPECT_EQ((std::vector<int32_t>{1973, 941, 73, 6}), AsValues<int32_t>(r.bytes));
    EXPECT_RC(unsupported, TransformFunction("ORVA_ZAV_extract_coordinates", &info, &platform4).rc);
}

}  // namespace
