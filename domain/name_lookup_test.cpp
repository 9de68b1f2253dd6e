/*
 * Runs the ORVA_ZAV_lookup factory and its row function directly on a text index written to a
 * temporary directory. A test first calls Open, since Find passes the open table to the factory;
 * Find then sets the query parameter, makes one row call and splits the 256-bit result into four
 * integers. The parameter is static state that outlasts a Find, so each call sets or clears it.
 * The cases cover the three key versions, the prefix argument and the failures of the factory.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/manager.h"
#include "domain/read_desc_test_util.h"
#include "runtime/log.h"
#include "testing/spot_name_tables.h"
#include "testsupport/capture_writer.h"
#include "testsupport/rc_expect.h"
#include "testsupport/temp_dir.h"

using zav_testing::IndexForm;
using zav_testing::IndexKey;
using zav_testing::SpotTableSpec;
using zav_testing::WriteSpotTable;

namespace {

// Returned before the index is searched: the query lacks the prefix or cannot be packed into a
// key. kNotInIndex means that a search was made and found no match.
constexpr RC kNoName = RC(rcWEX, rcIndex, rcSearching, rcData, rcNotFound);
constexpr RC kNotInIndex = RC(rcDB, rcIndex, rcSelecting, rcString, rcNotFound);

// The spot ids found: first, count, X, Y.
struct Found {
    RC rc = 0;
    // Also empty when the factory or the call failed, so rc tells a failure from an unset
    // parameter.
    std::vector<int64_t> ids;  // empty: no element
    uint8_t no_cache = 0;
};

class Lookup : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_RC(0, KDBManagerMakeRead(&mgr_, nullptr)); }
    void TearDown() override {
        KTableRelease(tbl_);
        KDBManagerRelease(mgr_);
    }
    void Open(const SpotTableSpec &spec) {
        // The directory name is fixed and tbl_ is overwritten, so a test calls Open once.
        const std::string dir = tmp_ / "t";
        WriteSpotTable(dir, spec);
        ASSERT_RC(0, KDBManagerOpenTableRead(mgr_, &tbl_, "%s", dir.c_str()));
    }
    static SpotTableSpec Keys(std::vector<IndexKey> keys) {
        SpotTableSpec spec;
        spec.skey = std::move(keys);
        return spec;
    }
    // The factory for index "skey", parameter "QUERY_BY_NAME" and version,
    // then one row with the query set (unless NULL) and the prefix row.
    Found Find(uint8_t version, const char *query, const char *prefix = nullptr,
               const char *index = "skey") {
        // The constants below point into these strings, which must therefore live until the
        // factory has run; LookupMake makes its own copy of the parameter name.
        const std::string index_name = index, param = "QUERY_BY_NAME";
        VFactoryParam consts[3] = {
            {{8, 1, vtdAscii}, uint32_t(index_name.size()), index_name.data()},
            {{8, 1, vtdAscii}, uint32_t(param.size()), param.data()},
            {{8, 1, vtdUint}, 1, &version}};
        VFactoryParams cp{3, 0, consts};
        VFactoryInfo info{};
        info.table = PhysicalTableServices::TableOf(tbl_);
        TransformFunction fn("ORVA_ZAV_lookup", &info, &cp);
        Found out;
        out.rc = fn.rc;
        // Without a successful factory there is no row function to call.
        if (fn.rc != 0) return out;
        EXPECT_EQ(vftRow, fn.desc.variant);
        EXPECT_NE(nullptr, fn.desc.whack);
        if (query != nullptr)
            PhysicalTableServices::SetParam(param, query);
        else
            PhysicalTableServices::param_set = false;
        std::vector<VRowArg> args;
        // Declared outside the if so that the prefix's bytes last until CallRow is done.
        const std::string prefix_text = prefix != nullptr ? prefix : "";
        if (prefix != nullptr) args.push_back(TextRow(prefix_text));
        RowCallResult r = CallRow(fn.desc, args, 256);
        out.rc = r.rc;
        out.no_cache = r.no_cache;
        for (int64_t v : AsValues<int64_t>(r.bytes)) out.ids.push_back(v);
        return out;
    }
    PhysicalTableServices services_;
    const KDBManager *mgr_ = nullptr;
    const KTable *tbl_ = nullptr;
    TestTempDir tmp_;
};

TEST_F(Lookup, NamesAsStored) {
    const std::string long_key(1024, 'A');
    Open(Keys({{"E4G6AYK01DPNDM", 1, 1}, {"E4G6AYK01DPNDN", 2, 2}, {long_key, 4, 1}}));
    struct Case {
        const char *what;
        std::string query;
        RC rc;
        std::vector<int64_t> ids;
    } cases[] = {
        {"one row", "E4G6AYK01DPNDM", 0, {1, 1, 0, 0}},
        {"two rows", "E4G6AYK01DPNDN", 0, {2, 2, 0, 0}},
        {"absent", "E4G6AYK01DPNDX", kNotInIndex, {}},
        {"1,024 characters", long_key, 0, {4, 1, 0, 0}},
        // A longer query is another name, however it begins.
        {"1,025 characters", long_key + "B", kNotInIndex, {}},
    };
    for (const Case &c : cases) {
        Found f = Find(0, c.query.c_str());
        EXPECT_RC(c.rc, f.rc) << c.what;
        EXPECT_EQ(c.ids, f.ids) << c.what;
        // The result depends on the query parameter, which can change between calls for the same
        // row, so it must not be cached.
        if (c.rc == 0) {
            EXPECT_EQ(1, f.no_cache) << c.what;
        }
    }
    // Without the parameter the row is empty and the call succeeds.
    Found unset = Find(0, nullptr);
    // LookupRow turns the "name not found" error of find_param into an empty row; other errors
    // would be passed on.
    EXPECT_RC(0, unset.rc);
    EXPECT_TRUE(unset.ids.empty());
}

TEST_F(Lookup, PackedKeysBehindAPrefix) {
    // The second key is 6, then 73, 61 and 2465 as three hex digits each: 049, 03D, 9A1. A tile of
    // 4096 is 1000 in hex and does not fit. Removing the prefix SLX leaves ":6:73:61:2465", so the
    // packing has to accept a leading colon.
    Open(Keys({{"60493AD7B5", 5, 1}, {"604903D9A1", 6, 1}}));
    struct Case {
        const char *what;
        const char *query;
        const char *prefix;
        RC rc;
        std::vector<int64_t> ids;
    } cases[] = {
        {"plain", "6:73:941:1973", nullptr, 0, {5, 1, 0, 0}},
        {"behind the prefix", "SLX:6:73:61:2465", "SLX", 0, {6, 1, 0, 0}},
        {"other prefix", "ABC:6:73:61:2465", "SLX", kNoName, {}},
        {"shorter than the prefix", "SL", "SLX", kNoName, {}},
        {"a field missing", "6:73:61", nullptr, kNoName, {}},
        {"tile too big", "6:4096:61:2465", nullptr, kNoName, {}},
    };
    for (const Case &c : cases) {
        Found f = Find(1, c.query, c.prefix);
        EXPECT_RC(c.rc, f.rc) << c.what;
        EXPECT_EQ(c.ids, f.ids) << c.what;
    }
    // Version 0 takes the query as the key.
    EXPECT_EQ((std::vector<int64_t>{6, 1, 0, 0}), Find(0, "604903D9A1").ids);
}

TEST_F(Lookup, NameFormatsGiveXAndY) {
    // For $X%1 the expected X is the number less 24576: 24589 gives 13, and 5 gives -24571, which
    // stays negative because LookupRow sign-extends X to 64 bits. The whole name must match, so a
    // trailing underscore finds nothing.
    Open(Keys({{"ABC:$X%1:$Y", 1, 2}, {"E4G_$X_$Y", 3, 1}}));
    struct Case {
        const char *query;
        RC rc;
        std::vector<int64_t> ids;
    } cases[] = {
        {"E4G_12_34", 0, {3, 1, 12, 34}},  {"E4G_0_7", 0, {3, 1, 0, 7}},
        {"ABC:24589:7", 0, {1, 2, 13, 7}}, {"ABC:5:7", 0, {1, 2, 5 - 24576, 7}},
        {"E4G_12_34_", kNotInIndex, {}},   {"E4G_12", kNotInIndex, {}},
    };
    for (const Case &c : cases) {
        Found f = Find(2, c.query);
        EXPECT_RC(c.rc, f.rc) << c.query;
        EXPECT_EQ(c.ids, f.ids) << c.query;
    }
}

TEST_F(Lookup, FactoryFailures) {
    Open(Keys({{"A", 1, 1}}));
    Capture log;
    LogLibWriterSet(CaptureWrite, &log);
    const LogLevel level = LogGetLevel();
    LogSetLevel(LogLevelErr);
    Found f = Find(0, "A", nullptr, "nokey");
    // Only the state is compared; the other parts of the code are left open.
    EXPECT_EQ(GetRCState(RC(rcDB, rcIndex, rcOpening, rcPath, rcNotFound)), GetRCState(f.rc));
    EXPECT_NE(std::string::npos, log.text.find("Failed to open index 'nokey'")) << log.text;
    EXPECT_EQ(1, log.calls);
    // Below the error level nothing is logged.
    log.text.clear();
    // The writer stays installed, so the silence comes from the level alone, and the factory must
    // still return its error.
    LogSetLevel(LogLevelInt);
    EXPECT_NE(0u, Find(0, "A", nullptr, "nokey").rc);
    EXPECT_EQ("", log.text);
    LogSetLevel(level);
    LogLibWriterSet(nullptr, nullptr);
}

TEST_F(Lookup, AnIndexWithoutProjection) {
    SpotTableSpec spec = Keys({{"A", 1, 1}});
    // The index opens, but its type is not kdbIndexProjection, so it is LookupMake's type check
    // that refuses it.
    spec.form = IndexForm::kNone;
    Open(spec);
    EXPECT_RC(RC(rcWEX, rcFunction, rcConstructing, rcIndex, rcIncorrect), Find(0, "A").rc);
}

}  // namespace
