#include "testing/sample_run.h"

#include <cstdio>
#include <vector>

#include "testing/dump_fixtures.h"

namespace zav_testing {

namespace {

// A small deterministic generator (64-bit linear congruential, high bits).
struct SampleRandom {
    uint64_t state;
    uint32_t Next(uint32_t bound) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<uint32_t>((state >> 33) % bound);
    }
};

std::string U64Bytes(uint64_t v) {
    std::string s;
    for (int i = 0; i < 8; ++i) {
        s.push_back(static_cast<char>(v >> (8 * i)));
    }
    return s;
}

std::vector<uint64_t> Text(const std::string &s) {
    return std::vector<uint64_t>(s.begin(), s.end());
}

}  // namespace

void WriteSampleRun(const std::string &dir, const SampleRunOptions &options) {
    SampleRandom rnd{options.seed};
    RawColumn platform{"PLATFORM", "PLOVA:ZAV:platform_id", 8, 1, {}};
    RawColumn nreads{"NREADS", "U8", 8, 1, {}};
    RawColumn read_type{"READ_TYPE", "PLOVA:ZAV:xread_type", 8, 1, {}};
    RawColumn read_start{"READ_START", "PLOVA:coord:zero", 32, 4, {}};
    RawColumn read_len{"READ_LEN", "PLOVA:coord:len", 32, 4, {}};
    RawColumn filter{"RD_FILTER", "PLOVA:ZAV:read_filter", 8, 1, {}};
    RawColumn group{"SPOT_GROUP", "ascii", 8, 1, {}};
    RawColumn read{"READ", "PLOVA:2na:packed", 2, 1, {}};
    RawColumn quality{"QUALITY", "PLOVA:quality:phred", 8, 1, {}};
    RawColumn name{"SPOT_NAME", "ascii", 8, 1, {}};
    uint64_t bases = 0;
    for (uint32_t spot = 1; spot <= options.spots; ++spot) {
        const uint32_t len = 24 + rnd.Next(32);
        bases += len;
        platform.cells.push_back({5});
        nreads.cells.push_back({1});
        read_type.cells.push_back({1});
        read_start.cells.push_back({0});
        read_len.cells.push_back({len});
        filter.cells.push_back({rnd.Next(20) == 0 ? 1u : 0u});
        group.cells.push_back(Text(spot % 2 == 0 ? "S2" : "S1"));
        std::vector<uint64_t> r, q;
        for (uint32_t i = 0; i < len; ++i) {
            r.push_back(rnd.Next(4));
            // Qualities fall along the read, as they do in real runs.
            q.push_back(40 - (i * 30) / len - rnd.Next(5));
        }
        read.cells.push_back(std::move(r));
        quality.cells.push_back(std::move(q));
        char text[64];
        std::snprintf(text, sizeof text, "VHE-%u-%u-%u", 240 + spot % 3, 1 + spot / 1000, spot);
        name.cells.push_back(Text(text));
    }
    const MetaNode stats{"STATS",
                         "",
                         {},
                         {MetaNode{"TABLE",
                                   "",
                                   {},
                                   {MetaNode{"BASE_COUNT", U64Bytes(bases), {}, {}},
                                    MetaNode{"SPOT_COUNT", U64Bytes(options.spots), {}, {}},
                                    MetaNode{"SPOT_MAX", U64Bytes(options.spots), {}, {}},
                                    MetaNode{"SPOT_MIN", U64Bytes(1), {}, {}}}}}};
    // The run's own schema adds one physical encoding: blobs as they are.
    RawRunLayout layout;
    layout.extra = {stats};
    layout.rows_per_blob = options.rows_per_blob;
    layout.encoding = "sample:raw#1";
    WriteRawRun(
        dir, "version 1; physical < type T > T sample:raw#1 { decode { return @; } }",
        "ORVA:ZAV:Helicos:tbl:v2#1",
        {platform, nreads, read_type, read_start, read_len, filter, group, read, quality, name},
        layout);
}

}  // namespace zav_testing
