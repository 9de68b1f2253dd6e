// Tests of the option-value converters: numerals in every base, the 32-bit
// saturation of the C runtime's conversions, bad numerals, and log levels by
// name, number and relative form.
#include "tool/arg_value.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "runtime/log.h"
#include "testsupport/rc_expect.h"
#include "tool/dump_main.h"

namespace {

// A handler that returns, so that the converter gives 0 and the test goes on.
struct Refusals {
    int count = 0;
    std::string text;
};

// The data pointer is the Refusals that CheckNumerals passed through the converter. A null text is
// replaced because a std::string must not be built from a null pointer.
void Refuse(const char *text, void *data) {
    Refusals *refusals = static_cast<Refusals *>(data);
    ++refusals->count;
    refusals->text = text != nullptr ? text : "(null)";
}

struct NumeralCase {
    const char *text;
    bool ok;
    // Negative results are written as unsigned bits. CheckNumerals casts them back to the
    // converter's type, so 0x80000000 stands for INT32_MIN in a 32-bit signed table.
    uint64_t value;  // the converter's result, as its bits
};

// Runs one table against one converter. Each row must call the handler exactly once when the text
// is bad and not at all when it is good, and the value is compared in both cases.
template <typename T>
void CheckNumerals(T (*convert)(const char *, ArgNumeralErrorFn, void *), const NumeralCase *cases,
                   size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const NumeralCase &c = cases[i];
        SCOPED_TRACE(c.text != nullptr ? std::string("'") + c.text + "'" : std::string("NULL"));
        // Fresh for each row, so the count is 0 or 1 and does not add up over the table.
        Refusals refusals;
        const T value = convert(c.text, Refuse, &refusals);
        EXPECT_EQ(refusals.count, c.ok ? 0 : 1);
        EXPECT_EQ(value, static_cast<T>(c.value));
    }
}

// Covers both sides of the 2^32 limit, the sign applied after the limit, and texts with something
// before or after the digits. "- 5" fails because a digit must follow the sign directly, and "12 "
// because only leading blanks are skipped.
TEST(ArgValueTest, U32LikeA32BitStrtoul) {
    const NumeralCase cases[] = {
        {"0", true, 0},
        {"12", true, 12},
        {"0x10", true, 16},
        {"0X1f", true, 31},
        {"010", true, 8},
        {" \t7", true, 7},
        {"+7", true, 7},
        {"-1", true, 4294967295u},
        {"-0x10", true, 4294967280u},
        {"4294967295", true, 4294967295u},
        {"4294967296", true, 4294967295u},
        {"0x100000000", true, 4294967295u},
        {"-4294967296", true, 4294967295u},
        {"99999999999999999999999", true, 4294967295u},
        {"12abc", false, 0},
        {"08", false, 0},
        {"0x", false, 0},
        {"", false, 0},
        {nullptr, false, 0},
        {"abc", false, 0},
        {" ", false, 0},
        {"--5", false, 0},
        {"- 5", false, 0},
        {"12 ", false, 0},
    };
    CheckNumerals<uint32_t>(ArgToU32, cases, sizeof cases / sizeof cases[0]);
}

// The limits are tried at their last fitting value and one beyond: 2147483647 and 2147483648, then
// the same pair below zero, where the fitting value is one larger in magnitude.
TEST(ArgValueTest, I32LikeA32BitStrtol) {
    const NumeralCase cases[] = {
        {"2147483647", true, 2147483647},
        {"2147483648", true, 2147483647},
        {"-2147483648", true, static_cast<uint32_t>(INT32_MIN)},
        {"-2147483649", true, static_cast<uint32_t>(INT32_MIN)},
        {"0x7fffffff", true, 2147483647},
        {"-010", true, static_cast<uint32_t>(-8)},
        {"-0", true, 0},
        {"1e3", false, 0},
        {"", false, 0},
    };
    CheckNumerals<int32_t>(ArgToI32, cases, sizeof cases / sizeof cases[0]);
}

// In contrast to the 32-bit converters nothing saturates: 9223372036854775808 is 2^63 and comes
// back as INT64_MIN, and 2^64 + 1 comes back as 1.
TEST(ArgValueTest, SixtyFourBitNumeralsWrapAround) {
    const NumeralCase signed_cases[] = {
        {"0XfF", true, 255},
        {"-0x1", true, static_cast<uint64_t>(-1)},
        {"0777", true, 511},
        {"9223372036854775807", true, INT64_MAX},
        {"9223372036854775808", true, static_cast<uint64_t>(INT64_MIN)},
        {"18446744073709551617", true, 1},
        {"  -12", true, static_cast<uint64_t>(-12)},
        {"12abc", false, 0},
        {"09", false, 0},
        {"", false, 0},
        {nullptr, false, 0},
    };
    CheckNumerals<int64_t>(ArgToI64, signed_cases, sizeof signed_cases / sizeof signed_cases[0]);
    const NumeralCase unsigned_cases[] = {
        {"-1", true, UINT64_MAX},
        {"0xffffffffffffffff", true, UINT64_MAX},
        {"4294967296", true, 4294967296u},
        {"x", false, 0},
    };
    CheckNumerals<uint64_t>(ArgToU64, unsigned_cases,
                            sizeof unsigned_cases / sizeof unsigned_cases[0]);
}

// Each row checks the value and where reading stopped. "1012" in base 2 reads 101, which is 5, and
// stops at the '2' after three characters; "Az" in base 11 takes 'A' as 10 and stops at 'z', worth
// 35.
TEST(ArgValueTest, TextToI64InEveryBase) {
    struct Case {
        const char *text;
        uint32_t base;
        int64_t value;
        size_t used;  // characters before *end
    };
    const Case cases[] = {
        {"1012", 2, 5, 3},
        {"789", 8, 7, 1},
        {"ff", 16, 255, 2},
        {"0x1f", 16, 0, 1},  // only base 0 takes the prefix
        {"zZ!", 36, 35 * 36 + 35, 2},
        {"9a", 10, 9, 1},
        {"Az", 11, 10, 1},
        {"0x", 0, 0, 2},
        {"0", 0, 0, 1},
        {" +42 ", 0, 42, 4},
        {"-", 0, 0, 1},
        {"12", 1, 0, 0},
        {"12", 37, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.text) + " base " + std::to_string(c.base));
        const char *end = nullptr;
        EXPECT_EQ(TextToI64(c.text, &end, c.base), c.value);
        EXPECT_EQ(static_cast<size_t>(end - c.text), c.used);
    }
    // Starts non-null so that the check below proves *end was overwritten with the null text.
    const char *end = "x";
    EXPECT_EQ(TextToI64(nullptr, &end, 0), 0);
    EXPECT_EQ(end, nullptr);
    EXPECT_EQ(TextToI64("17", nullptr, 0), 17);
}

// The log level is state shared by the whole process, so each test puts it back to warn for
// whatever runs next.
class ArgLogLevelTest : public testing::Test {
protected:
    // The fatal lines that the exit test matches begin with a program name and version, which are
    // handed over here.
    static void SetUpTestSuite() { ASSERT_RC(0u, AppOutputInit("/bin/zav-dump", DumpVersion())); }
    void TearDown() override { LogSetLevel(LogLevelWarn); }
};

// Rows set a starting level, apply the text and compare both the code and the resulting level.
// Steps stop at the ends: "+++" from warn (4) stays at info (5), and "-----" stays at fatal (0).
TEST_F(ArgLogLevelTest, ByNameNumberAndSteps) {
    struct Case {
        uint32_t before;
        const char *text;
        RC rc;
        uint32_t after;
    };
    // The code LogSetLevel gives for a number above the last level; ArgSetLogLevel hands it on
    // unchanged, and the level stays as it was.
    const RC refused = RC(rcRuntime, rcLog, rcUpdating, rcRange, rcInvalid);
    const Case cases[] = {
        {LogLevelWarn, "5", 0, LogLevelInfo},
        {LogLevelWarn, "info", 0, LogLevelInfo},
        {LogLevelWarn, "fatal", 0, LogLevelFatal},
        {LogLevelWarn, "sys", 0, LogLevelSys},
        {LogLevelWarn, "int", 0, LogLevelInt},
        {LogLevelFatal, "err", 0, LogLevelErr},
        {LogLevelFatal, "warn", 0, LogLevelWarn},
        {LogLevelWarn, "0", 0, LogLevelFatal},
        {LogLevelWarn, "0x3", 0, LogLevelErr},
        {LogLevelWarn, " 2", 0, LogLevelInt},
        {LogLevelErr, "++", 0, LogLevelInfo},
        {LogLevelWarn, "+++", 0, LogLevelInfo},
        {LogLevelWarn, "--", 0, LogLevelInt},
        {LogLevelWarn, "-----", 0, LogLevelFatal},
        {LogLevelWarn, "+-+", 0, LogLevelInfo},
        {LogLevelWarn, "+x", RC(rcApp, rcArgv, rcParsing, rcToken, rcUnrecognized), LogLevelWarn},
        {LogLevelWarn, "-1", RC(rcApp, rcArgv, rcParsing, rcToken, rcUnrecognized), LogLevelWarn},
        {LogLevelWarn, "9", refused, LogLevelWarn},
        {LogLevelWarn, "6", refused, LogLevelWarn},
        // 2^32 saturates to the largest level number, as a 32-bit strtoul does.
        {LogLevelWarn, "4294967296", refused, LogLevelWarn},
        {LogLevelWarn, nullptr, RC(rcApp, rcArgv, rcParsing, rcString, rcNull), LogLevelWarn},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text != nullptr ? c.text : "NULL");
        // Without a known start the relative rows would depend on the row before them.
        ASSERT_RC(0u, LogSetLevel(c.before));
        EXPECT_RC(c.rc, ArgSetLogLevel(c.text));
        EXPECT_EQ(LogGetLevel(), c.after);
    }
}

// EXPECT_EXIT runs each statement in a child process and matches its standard error, so ending the
// process does not stop the test run.
TEST_F(ArgLogLevelTest, UnknownNamesAndBadNumeralsEndTheProcess) {
    const std::string line = "[0-9T:-]+ zav-dump\\.2\\.0\\.2 fatal: .* - ";
    // Names are compared with strcmp, so "Info" is unknown although "info" is a level.
    EXPECT_EXIT(ArgSetLogLevel("Info"), testing::ExitedWithCode(10),
                line + "log level 'Info' is unrecognized\n");
    EXPECT_EXIT(ArgSetLogLevel(""), testing::ExitedWithCode(10),
                line + "log level '' is unrecognized\n");
    // A null handler selects ArgNumeralError, whose exit status is the expected 10.
    EXPECT_EXIT(ArgToU32("12abc", nullptr, nullptr), testing::ExitedWithCode(10),
                line + "expected numeral\n");
    EXPECT_EXIT(ArgToI64(nullptr, nullptr, nullptr), testing::ExitedWithCode(10),
                line + "expected numeral\n");
}

}  // namespace
