/*
 * Checks how productions answer blob reads, row ranges and row lengths, using canned blobs from a
 * Source that counts its reads. A test wires productions together in a Graph, then calls
 * VProductionReadBlob on one of them, which pulls blobs from its parameters. RowPlusOne is the row
 * function behind the caching tests. A Calls object, handed over as the production's fself,
 * carries its settings in and its call count out. BlobRef releases the blob a read hands out when
 * its scope ends.
 */
#include "engine/production.h"

#include <gtest/gtest.h>

#include "engine/production_test_util.h"
#include "testsupport/rc_expect.h"

using namespace prodtest;

namespace {

struct Calls {
    int n = 0;
    bool no_cache = false;
    uint64_t count_bonus = 0;  // added to the reported count: a function that lies
    int64_t start_shift = 0;   // blob-N: the blob starts this far from the row
};

// Row function: every element + 1.
RC RowPlusOne(void *self, const VFunctionInfo *, int64_t, VRowResult *rslt, uint32_t argc,
              const VRowArg argv[]) {
    auto *c = static_cast<Calls *>(self);
    // Counted before the argument check, so a call that is refused shows up in n too.
    ++c->n;
    if (argc != 1) return RC(rcXF, rcFunction, rcExecuting, rcParam, rcInvalid);
    // SetElement writes in place and never grows the buffer, so the room has to be made first.
    RC rc = BitBufferResize(rslt->data, argv[0].row_len);
    if (rc != 0) return rc;
    for (uint64_t k = 0; k < argv[0].row_len; ++k) {
        // A view of the argument's bytes that lets Element read them. The row's position comes
        // from first_elem + k, so the view itself starts at bit 0.
        BitBuffer in{nullptr, (uint8_t *)argv[0].base, argv[0].elem_bits, 0, 0};
        // The result is written 8 bits wide and SetElement keeps the low bits: 255 + 1 is stored
        // as 0.
        SetElement(rslt->data->base, rslt->data->bit_offset, 8, k,
                   Element(in, argv[0].first_elem + k) + 1);
    }
    rslt->count = argv[0].row_len + c->count_bonus;
    rslt->no_cache = c->no_cache;
    return 0;
}

TEST(Production, CachedBlobAnswersRowsInsideIt) {
    Source src;
    std::vector<std::vector<uint64_t>> rows;
    // Row ids start at 1, so row r holds r - 1 and the function's result for it is r.
    for (int i = 0; i < 100; ++i) rows.push_back({uint64_t(i)});
    src.blobs.push_back(MakeBlob(1, 8, rows));
    Graph g;
    VProduction *phys = g.Physical(&src);
    Calls calls;
    VFunctionProd *fn = g.Function(vftRow, Any(RowPlusOne), {phys}, 8, &calls);
    for (int64_t r = 1; r <= 3; ++r) {
        BlobRef b;
        ASSERT_RC(0, VProductionReadBlob(&fn->dad, &b, r, 1));
        ASSERT_NE(nullptr, b.blob);
        EXPECT_EQ(r, b->start);
        EXPECT_EQ((std::vector<uint64_t>{uint64_t(r)}), Row(b, r));
        // b still holds its reference here, so an equal pointer means the same cached blob and not
        // a new one at a reused address.
        BlobRef again;
        ASSERT_RC(0, VProductionReadBlob(&fn->dad, &again, r, 1));
        EXPECT_EQ(b.blob, again.blob);
    }
    // One source blob covers rows 1 to 100 and is read once. Each result blob covers a single row,
    // so three rows take three calls, and the repeated reads add none.
    EXPECT_EQ(1, src.reads);
    EXPECT_EQ(3, calls.n);
}

TEST(Production, NoCacheBlobIsProducedAgain) {
    Source src;
    src.blobs.push_back(MakeBlob(1, 8, {{7}}));
    Graph g;
    Calls calls;
    calls.no_cache = true;
    VFunctionProd *fn = g.Function(vftRow, Any(RowPlusOne), {g.Physical(&src)}, 8, &calls);
    for (int i = 0; i < 2; ++i) {
        BlobRef b;
        ASSERT_RC(0, VProductionReadBlob(&fn->dad, &b, 1, 1));
        EXPECT_TRUE(b->no_cache);
    }
    // The flag set by the function reaches the blob and keeps it from answering the second read,
    // so the function runs once per read.
    EXPECT_EQ(2, calls.n);
}

TEST(Production, Errors) {
    Graph g;
    BlobRef b;
    EXPECT_RC(RC(rcWEX, rcProduction, rcReading, rcSelf, rcNull),
              VProductionReadBlob(nullptr, &b, 1, 1));
    VProduction *col = nullptr;
    // A column production with nothing but the common VProduction part: making it succeeds, and
    // the read and the range query each report their own error.
    ASSERT_RC(0, VProductionMake(&col, &g.owned, sizeof(VProduction), prodColumn, 0, "c", nullptr,
                                 nullptr, nullptr, vftDecoding));
    EXPECT_RC(RC(rcWEX, rcColumn, rcReading, rcSchema, rcInvalid),
              VProductionReadBlob(col, &b, 1, 1));
    int64_t first = 0, last = 0;
    EXPECT_RC(RC(rcWEX, rcColumn, rcAccessing, rcRange, rcEmpty),
              VProductionColumnIdRange(col, &first, &last));

    // A parameter that yields no blob.
    Source none;
    // Source::Read then returns 0 and leaves the blob pointer alone. The reader has to turn that
    // into an error before the row function runs, hence zero calls below.
    none.none = true;
    Calls calls;
    VFunctionProd *fn = g.Function(vftRow, Any(RowPlusOne), {g.Physical(&none)}, 8, &calls);
    EXPECT_RC(RC(rcWEX, rcProduction, rcReading, rcBlob, rcNull),
              VProductionReadBlob(&fn->dad, &b, 1, 1));
    EXPECT_EQ(nullptr, b.blob);
    EXPECT_EQ(0, calls.n);
}

TEST(Production, SimpleKinds) {
    Source src;
    src.blobs.push_back(MakeBlob(1, 8, {{1, 2}, {3, 4}}));
    Graph g;
    VProduction *phys = g.Physical(&src);
    VFormatdecl fd{{10, 1}, 0};
    VTypeDescriptor d16{16, 1, 0};
    VProduction *cast = nullptr, *enc = nullptr, *dec = nullptr;
    ASSERT_RC(0, VSimpleProdMake(&cast, &g.owned, prodSimpleCast, "cast", &fd, &d16, nullptr, phys,
                                 vftDecoding));
    BlobRef b;
    ASSERT_RC(0, VProductionReadBlob(cast, &b, 1, 1));
    EXPECT_EQ(16u, b->data.elem_bits);
    // The same bits regrouped, first byte highest: 1, 2 becomes 0x0102, and four 8-bit elements
    // become two of 16 bits.
    EXPECT_EQ((std::vector<uint64_t>{0x0102, 0x0304}), Elements(b));

    VTypeDescriptor d8{8, 1, 0};
    ASSERT_RC(0, VSimpleProdMake(&enc, &g.owned, prodSimpleBlob2Serial, "enc", &fd, &d8, nullptr,
                                 phys, vftEncoding));
    // Takes enc as its input, so one read runs the source blob through both steps. Finding row 2
    // afterwards shows that the row layout survives the round trip.
    ASSERT_RC(0, VSimpleProdMake(&dec, &g.owned, prodSimpleSerial2Blob, "dec", &fd, &d8, nullptr,
                                 enc, vftDecoding));
    BlobRef round;
    ASSERT_RC(0, VProductionReadBlob(dec, &round, 2, 1));
    EXPECT_EQ((std::vector<uint64_t>{3, 4}), Row(round, 2));

    VProduction *bad = nullptr;
    // An unknown kind is accepted when the production is made and refused when it is read.
    ASSERT_RC(0, VSimpleProdMake(&bad, &g.owned, 9, "bad", &fd, &d8, nullptr, phys, vftDecoding));
    BlobRef none;
    EXPECT_RC(RC(rcWEX, rcProduction, rcReading, rcProduction, rcCorrupt),
              VProductionReadBlob(bad, &none, 1, 1));
}

TEST(Production, SelectTakesFirstNonEmpty) {
    Source missing, empty, full;
    missing.fail = RC(rcWEX, rcColumn, rcReading, rcRow, rcNotFound);
    // One row without elements, not a blob without rows: the read succeeds, yet select passes it
    // over.
    empty.blobs.push_back(MakeBlob(1, 8, {{}}));
    full.blobs.push_back(MakeBlob(1, 8, {{9}}));
    Graph g;
    VFunctionProd *sel = g.Function(vftSelect, nullptr,
                                    {g.Physical(&missing), g.Physical(&empty), g.Physical(&full)});
    BlobRef b;
    ASSERT_RC(0, VProductionReadBlob(&sel->dad, &b, 1, 1));
    // Select hands on the parameter's own blob, not a copy.
    EXPECT_EQ(full.blobs[0], b.blob);

    Source broken;
    // Only a not-found error lets select move on in these cases. A corrupt one is returned at
    // once, although the next parameter could answer.
    broken.fail = RC(rcWEX, rcColumn, rcReading, rcData, rcCorrupt);
    VFunctionProd *sel2 = g.Function(vftSelect, nullptr, {g.Physical(&broken), g.Physical(&full)});
    BlobRef b2;
    EXPECT_RC(broken.fail, VProductionReadBlob(&sel2->dad, &b2, 1, 1));

    // Every parameter passed over: the last one's answer.
    VFunctionProd *sel3 =
        g.Function(vftSelect, nullptr, {g.Physical(&empty), g.Physical(&missing)});
    BlobRef b3;
    EXPECT_RC(missing.fail, VProductionReadBlob(&sel3->dad, &b3, 1, 1));
}

TEST(Production, RangesAndLengths) {
    Source four, two, other;
    four.blobs.push_back(MakeBlob(3, 8, {{1, 2, 3, 4}, {5, 6, 7, 8}}));
    other.blobs.push_back(MakeBlob(1, 8, {{1, 2, 3, 4}}));
    two.blobs.push_back(MakeBlob(10, 8, {{1, 2}}));
    Graph g;
    VProduction *p4 = g.Physical(&four), *p4b = g.Physical(&other), *p2 = g.Physical(&two);
    VFunctionProd *same = g.Function(vftArray, nullptr, {p4, p4b});
    VFunctionProd *mixed = g.Function(vftArray, nullptr, {p4, p2});
    VFunctionProd *row = g.Function(vftRow, nullptr, {p4, p4b});
    EXPECT_EQ(4u, VProductionFixedRowLength(&same->dad, 1, false));
    // Lengths 4 and 2 disagree, and 0 stands for no fixed length.
    EXPECT_EQ(0u, VProductionFixedRowLength(&mixed->dad, 1, false));
    EXPECT_EQ(0u, VProductionFixedRowLength(&row->dad, 1, false));
    EXPECT_EQ(4u, VProductionFixedRowLength(&row->dad, 1, true));

    int64_t first = 0, last = 0;
    // The range spans both parameters, 3 to 4 and 10 to 10, including rows 5 to 9 that neither of
    // them holds.
    ASSERT_RC(0, VProductionColumnIdRange(&mixed->dad, &first, &last));
    EXPECT_EQ(3, first);
    EXPECT_EQ(10, last);
    Source empty;
    VFunctionProd *only_empty = g.Function(vftArray, nullptr, {g.Physical(&empty)});
    // The source reports rcEmpty, which becomes success with last below first, an empty range.
    ASSERT_RC(0, VProductionColumnIdRange(&only_empty->dad, &first, &last));
    EXPECT_EQ(1, first);
    EXPECT_EQ(0, last);

    ASSERT_RC(0, VProductionPageIdRange(p4, 4, &first, &last));
    EXPECT_EQ(3, first);
    EXPECT_EQ(4, last);
    EXPECT_EQ(4u, VProductionRowLength(p4, 4));
    // No blob holds row 99. The call has no RC to return, so the failed read shows as length 0.
    EXPECT_EQ(0u, VProductionRowLength(p4, 99));
}

}  // namespace
