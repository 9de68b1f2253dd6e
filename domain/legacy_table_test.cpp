// The 454 table of the oldest layout as the writer stores it, read back
// through the physical layer and decoded column by column.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/column.h"
#include "db/manager.h"
#include "db/metadata.h"
#include "db/table.h"
#include "domain/legacy_decode.h"
#include "runtime/byte_order.h"
#include "testing/legacy_column_writer.h"
#include "testsupport/rc_expect.h"
#include "testsupport/temp_dir.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Reads one cell whole: a single read into a 64 KiB buffer, with remaining checked to be 0, so a
// larger blob fails the test instead of being compared cut short. The result is then trimmed to
// the bytes actually read.
Bytes BlobBytes(const KTable *tbl, const char *column, int64_t row) {
    const KColumn *col = nullptr;
    EXPECT_RC(0, KTableOpenColumnRead(tbl, &col, "%s", column)) << column;
    const KColumnBlob *blob = nullptr;
    EXPECT_RC(0, KColumnOpenBlobRead(col, &blob, row)) << column << " " << row;
    Bytes out(1 << 16);
    uint32_t got = 0, remaining = 0;
    EXPECT_RC(0, KColumnBlobRead(blob, 0, out.data(), uint32_t(out.size()), &got, &remaining));
    EXPECT_EQ(remaining, 0u);
    out.resize(got);
    KColumnBlobRelease(blob);
    KColumnRelease(col);
    return out;
}

// Both buffers start empty and the decoder fills them. The copy treats elem_count as a byte count,
// so 16-bit columns come back as raw bytes and go through U16s next.
Bytes Decoded(uint32_t decoder, const Bytes &src) {
    BitBuffer dst{}, scratch{};
    EXPECT_RC(0, BitBufferMake(&dst, 8, 0));
    EXPECT_RC(0, BitBufferMake(&scratch, 8, 0));
    EXPECT_RC(0, LegacyDecode(decoder, &dst, &scratch, src.data(), src.size())) << decoder;
    Bytes out(dst.base, dst.base + dst.elem_count);
    BitBufferWhack(&dst);
    BitBufferWhack(&scratch);
    return out;
}

std::vector<uint16_t> U16s(const Bytes &b) {
    std::vector<uint16_t> out;
    // Testing i + 1 keeps an empty input from wrapping below zero and drops an odd last byte.
    // Bytes 2C 01 give 300.
    for (size_t i = 0; i + 1 < b.size(); i += 2) out.push_back(LoadLE16(&b[i]));
    return out;
}

std::string Node(const KMetadata *meta, const char *path) {
    const KMDataNode *node = nullptr;
    if (KMetadataOpenNodeRead(meta, &node, "%s", path) != 0) return "<missing>";
    char buf[256];
    uint32_t got = 0, remaining = 0;
    EXPECT_RC(0, KMDataNodeRead(node, 0, buf, sizeof buf, &got, &remaining));
    KMDataNodeRelease(node);
    return std::string(buf, got);
}

TEST(Legacy454Table, ColumnsHoldTheEncodersRecords) {
    Legacy454Table table;
    // The first spot has six bases, which end in the middle of a packed byte, and values above 255
    // that need both bytes of a 16-bit element. The second is shorter and has clips of zero.
    table.spots = {
        {{0, 1, 2, 3, 3, 2},
         {27, 26, 28, 40, 99, 120},
         {100, 8, 9, 700, 12, 0, 5, 1000},
         {5, 8, 258, 508, 509, 600},
         1,
         6,
         2,
         5},
        {{3, 3, 3}, {0, 1, 2}, {1, 2, 3, 4}, {1, 2, 3}, 0, 0, 1, 3},
    };
    // The same expectations must hold with and without zlib; each pass writes its table into a new
    // directory.
    for (bool zlib : {false, true}) {
        table.zlib = zlib;
        TestTempDir tmp;
        LegacyWrite454Table(tmp / "t", table);

        const KDBManager *mgr = nullptr;
        ASSERT_RC(0, KDBManagerMakeRead(&mgr, nullptr));
        const KTable *tbl = nullptr;
        ASSERT_RC(0, KDBManagerOpenTableRead(mgr, &tbl, "%s", (tmp / "t").c_str()));
        const KMetadata *meta = nullptr;
        ASSERT_RC(0, KTableOpenMetadataRead(tbl, &meta));
        EXPECT_EQ(Node(meta, "PLATFORM"), "454");
        EXPECT_EQ(Node(meta, "MSC454_FLOW_CHARS"), "TACG");
        EXPECT_EQ(Node(meta, "MSC454_KEY_SEQUENCE"), "TCAG");
        EXPECT_EQ(Node(meta, "schema"), "<missing>");
        const std::string seq = Node(meta, ".seq");
        // The size is asserted first because LoadLE64 reads eight bytes. The value equals the
        // number of spots written.
        ASSERT_EQ(seq.size(), 8u);
        EXPECT_EQ(LoadLE64(seq.data()), 2u);
        KMetadataRelease(meta);

        for (size_t i = 0; i < table.spots.size(); ++i) {
            const Legacy454Spot &s = table.spots[i];
            // Row ids start at 1, so spot 0 is row 1.
            const int64_t row = int64_t(i + 1);
            EXPECT_EQ(Decoded(ldc454Quality, BlobBytes(tbl, "QUALITY", row)), s.quality);
            EXPECT_EQ(U16s(Decoded(ldc454Signal, BlobBytes(tbl, "SIGNAL", row))), s.signal);
            EXPECT_EQ(U16s(Decoded(ldc454Position, BlobBytes(tbl, "POSITION", row))), s.position);
            // Comparing with a one-element vector checks the length too: a clip cell must decode
            // to exactly one 16-bit value.
            const struct {
                const char *column;
                uint16_t value;
            } clips[] = {{"CLIP_ADAPTER_LEFT", s.clip_adapter_left},
                         {"CLIP_ADAPTER_RIGHT", s.clip_adapter_right},
                         {"CLIP_QUALITY_LEFT", s.clip_quality_left},
                         {"CLIP_QUALITY_RIGHT", s.clip_quality_right}};
            for (const auto &c : clips)
                EXPECT_EQ(U16s(Decoded(ldcClip, BlobBytes(tbl, c.column, row))),
                          std::vector<uint16_t>{c.value})
                    << c.column;

            const Bytes read = BlobBytes(tbl, "READ", row);
            BitBuffer src{}, bases{};
            ASSERT_RC(0, BitBufferMake(&src, 8, read.size()));
            std::memcpy(src.base, read.data(), read.size());
            ASSERT_RC(0, LegacyUnpackBases(1, &bases, &src));
            ASSERT_EQ(bases.elem_count, s.bases.size());
            // The unpacked bases are 2 bits each, four to a byte, the first in the top bits. Base
            // 5 is in byte 1 at shift 4; bases 0, 1, 2, 3 make the byte 0x1B.
            for (size_t b = 0; b < s.bases.size(); ++b)
                EXPECT_EQ((bases.base[b / 4] >> (6 - 2 * (b % 4))) & 3, s.bases[b]) << b;
            BitBufferWhack(&bases);
            BitBufferWhack(&src);
        }
        KTableRelease(tbl);
        KDBManagerRelease(mgr);
    }
}

}  // namespace
