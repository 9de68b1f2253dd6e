/*
 * Drives the engine's function calls end to end: a test builds input blobs by hand, puts a
 * function production over their source and reads it through VProductionReadBlob. The functions
 * are small local ones, and most get a Calls object as self, which tells them how to misbehave and
 * records how often they ran. That object must therefore outlive the reads. Results are checked by
 * elements and row range, and by pointer where data or maps are shared. The factory tests at the
 * end call the factory step directly, without reading a blob.
 */
#include <gtest/gtest.h>

#include "engine/production.h"
#include "engine/production_test_util.h"
#include "testsupport/rc_expect.h"

using namespace prodtest;

namespace {

// Handed to the functions as an untyped self and cast back there, so a test must pass this type to
// a function that uses it.
struct Calls {
    int n = 0;
    uint64_t count_bonus = 0;    // added to the reported count: a function that lies
    int64_t start_shift = 0;     // blob-N: the blob starts this far after the row
    bool refuse_encode = false;  // blob codec: the output does not fit
    std::vector<int64_t> rows;   // row ids called with
};

// Deterministic row: a constant row {42, 43}.
RC Constant(void *self, const VFunctionInfo *, int64_t row, VRowResult *rslt, uint32_t,
            const VRowArg *) {
    auto *c = static_cast<Calls *>(self);
    ++c->n;
    c->rows.push_back(row);
    RC rc = BitBufferResize(rslt->data, 2);
    if (rc != 0) return rc;
    rslt->data->base[0] = 42;
    rslt->data->base[1] = 43;
    // The buffer really holds 2 elements; a bonus makes just the report larger.
    rslt->count = 2 + c->count_bonus;
    return 0;
}

// Deterministic row: the input's row length as one element.
RC LengthOf(void *self, const VFunctionInfo *, int64_t row, VRowResult *rslt, uint32_t,
            const VRowArg *argv) {
    auto *c = static_cast<Calls *>(self);
    ++c->n;
    c->rows.push_back(row);
    RC rc = BitBufferResize(rslt->data, 1);
    if (rc != 0) return rc;
    // Returning the length makes the result depend on the input's row structure alone, so the
    // input's bytes need no values.
    rslt->data->base[0] = uint8_t(argv[0].row_len);
    rslt->count = 1;
    return 0;
}

TEST(DetRowCall, WithoutInputsCalledOnceForEveryRowId) {
    Graph g;
    Calls calls;
    VFunctionProd *fn = g.Function(vftDetRow, Any(Constant), {}, 8, &calls);
    // The ids lie on both sides of zero and out of order; the first read has to serve them all.
    for (int64_t r : {5, 7, -1000000}) {
        BlobRef b;
        ASSERT_RC(0, VProductionReadBlob(&fn->dad, &b, r, 1));
        EXPECT_EQ(INT64_MIN, b->start);
        EXPECT_EQ(INT64_MAX, b->stop);
        EXPECT_EQ((std::vector<uint64_t>{42, 43}), Elements(b));
    }
    // The first blob covers every row id, so the second and third reads find it without another
    // call.
    EXPECT_EQ(1, calls.n);
}

TEST(DetRowCall, CalledOncePerRunAndRepeatsStoredOnce) {
    // Rows 1-3 share one record, 4 has its own, 5 has the same length as 4.
    VBlob *in = nullptr;
    ASSERT_RC(0, VBlobNew(&in, 1, 5, "in"));
    // Five elements are enough for five rows: 2 shared by rows 1 to 3, 1 for row 4 and 2 for row
    // 5.
    ASSERT_RC(0, BitBufferMake(&in->data, 8, 5));
    ASSERT_RC(0, PageMapNew(&in->pm, 4));
    // The arguments are the row length, the number of rows and whether they repeat the data before
    // them.
    ASSERT_RC(0, PageMapAppendRows(in->pm, 2, 3, false));
    ASSERT_RC(0, PageMapAppendRows(in->pm, 1, 1, false));
    ASSERT_RC(0, PageMapAppendRows(in->pm, 2, 1, false));
    Source src;
    src.blobs.push_back(in);
    Graph g;
    Calls calls;
    VFunctionProd *fn = g.Function(vftDetRow, Any(LengthOf), {g.Physical(&src)}, 8, &calls);
    BlobRef b;
    ASSERT_RC(0, VProductionReadBlob(&fn->dad, &b, 1, 5));
    // The call for row 1 answers rows 2 and 3 as well, since the input repeats there.
    EXPECT_EQ((std::vector<int64_t>{1, 4, 5}), calls.rows);
    EXPECT_EQ(1, b->start);
    EXPECT_EQ(5, b->stop);
    // Row 5 gives the same result as row 1 but is stored again: a result is compared with the row
    // stored just before it, here the 1 of row 4.
    EXPECT_EQ((std::vector<uint64_t>{2, 1, 2}), Elements(b));
    EXPECT_EQ((std::vector<uint64_t>{2}), Row(b, 3));
    EXPECT_EQ((std::vector<uint64_t>{1}), Row(b, 4));
}

// A constant (a function without inputs) covers every row id with one
// record; as a parameter it answers any row, far beyond the 2^32 - 1 rows a
// page map can count from its start.
TEST(DetRowCall, ConstantParameterAnswersEveryRow) {
    // Two functions share the constant as parameter, one called per run and one per row, so both
    // ways of locating the parameter's row are covered.
    Graph g;
    Calls constant, det, row;
    VFunctionProd *c = g.Function(vftDetRow, Any(Constant), {}, 8, &constant);
    VFunctionProd *d = g.Function(vftDetRow, Any(LengthOf), {&c->dad}, 8, &det);
    VFunctionProd *r = g.Function(vftRow, Any(LengthOf), {&c->dad}, 8, &row);
    // Counted from the constant's start at INT64_MIN, row 1 is already more than 2^63 rows in, far
    // outside a 32-bit index.
    for (int64_t id : {int64_t(1), int64_t(7), INT64_MAX, INT64_MIN + 5}) {
        BlobRef b;
        ASSERT_RC(0, VProductionReadBlob(&d->dad, &b, id, 1)) << id;
        // The constant's row has two elements, so its length is 2 whatever the row id.
        EXPECT_EQ((std::vector<uint64_t>{2}), Row(b, id)) << id;
        BlobRef rb;
        ASSERT_RC(0, VProductionReadBlob(&r->dad, &rb, id, 1)) << id;
        EXPECT_EQ((std::vector<uint64_t>{2}), Row(rb, id)) << id;
    }
    // Eight reads through two functions still call the constant once.
    EXPECT_EQ(1, constant.n);
}

TEST(DetRowCall, CountBeyondBufferIsRefused) {
    Graph g;
    Calls calls;
    // The report becomes 2^30 + 2 elements for a buffer that was sized for 2.
    calls.count_bonus = 1u << 30;
    VFunctionProd *fn = g.Function(vftDetRow, Any(Constant), {}, 8, &calls);
    BlobRef b;
    EXPECT_RC(RC(rcWEX, rcFunction, rcExecuting, rcData, rcCorrupt),
              VProductionReadBlob(&fn->dad, &b, 1, 1));
}

// Page: copies its input, first parameter.
RC PageCopy(void *self, const VFunctionInfo *, int64_t, const VRowArg *rslt, uint32_t,
            const VRowArg *argv) {
    // Reads no parameter but the first; tests with two parameters use it to check what the engine
    // does around the call.
    ++static_cast<Calls *>(self)->n;
    // A bare view without a block, made so that Element can read the argument at its own bit
    // width. Its count stays 0, so the loop keeps the limit.
    BitBuffer in{nullptr, (uint8_t *)argv[0].base, argv[0].elem_bits, 0, 0};
    // The target starts at first_elem of the shared result buffer. Rows narrower than a byte thus
    // begin in the middle of one.
    for (uint64_t k = 0; k < rslt->row_len; ++k)
        SetElement((uint8_t *)rslt->base, 0, rslt->elem_bits, rslt->first_elem + k,
                   Element(in, argv[0].first_elem + k));
    return 0;
}

TEST(PageCall, CopiesAndStoresIdenticalRowsOnce) {
    // 2-bit rows: {1,2} {1,2} {1,3} {2,1}; sub-byte rows that differ only in
    // bits after the first whole byte must not be taken as repeats.
    Source src;
    // The second row repeats the first. The third differs from it in its last two bits, and the
    // fourth in both elements.
    src.blobs.push_back(MakeBlob(1, 2, {{1, 2}, {1, 2}, {1, 3}, {2, 1}}));
    Graph g;
    Calls calls;
    VFunctionProd *fn = g.Function(vftPage, Any(PageCopy), {g.Physical(&src, 2)}, 2, &calls);
    BlobRef b;
    ASSERT_RC(0, VProductionReadBlob(&fn->dad, &b, 1, 1));
    // The repeat is found by comparing results after the call, so it saves storage and not calls.
    EXPECT_EQ(4, calls.n);
    // Of 8 elements computed, the 2 of the repeated row are not stored.
    EXPECT_EQ((std::vector<uint64_t>{1, 2, 1, 3, 2, 1}), Elements(b));
    for (int64_t r = 1; r <= 4; ++r) EXPECT_EQ(Row(src.blobs[0], r), Row(b, r)) << r;
}

TEST(PageCall, SubByteRowsDifferingInLastBitsAreKept) {
    // Rows of three 2-bit elements: the 6 bits fit one byte, and the rows
    // differ only in the last element.
    Source src;
    // The rows start out alike for 4 of their 6 bits. A comparison of whole bytes would see none
    // of the bits and call the rows equal.
    src.blobs.push_back(MakeBlob(1, 2, {{1, 2, 3}, {1, 2, 0}}));
    Graph g;
    Calls calls;
    VFunctionProd *fn = g.Function(vftPage, Any(PageCopy), {g.Physical(&src, 2)}, 2, &calls);
    BlobRef b;
    ASSERT_RC(0, VProductionReadBlob(&fn->dad, &b, 1, 1));
    EXPECT_EQ((std::vector<uint64_t>{1, 2, 3}), Row(b, 1));
    EXPECT_EQ((std::vector<uint64_t>{1, 2, 0}), Row(b, 2));
}

// The first and third case fail on the totals, 6 against 8 and 0 against 2. The second has 4 on
// both sides and fails on its first row. The last shows that uneven rows are accepted when both
// sides match.
TEST(PageCall, InputsMustAgreeRowByRow) {
    struct Case {
        const char *name;
        std::vector<std::vector<uint64_t>> a, b;
        RC expected;
    } cases[] = {
        {"totals differ",
         {{1, 2, 3}, {1, 2, 3}},
         {{1, 2, 3, 4}, {1, 2, 3, 4}},
         RC(rcWEX, rcFunction, rcExecuting, rcParam, rcInvalid)},
        {"same totals, rows differ",
         {{1}, {1, 2, 3}},
         {{1, 2, 3}, {1}},
         RC(rcWEX, rcFunction, rcExecuting, rcParam, rcInvalid)},
        {"one side empty",
         {{}, {}},
         {{1}, {2}},
         RC(rcWEX, rcFunction, rcExecuting, rcParam, rcInvalid)},
        {"agree", {{1}, {1, 2, 3}}, {{4}, {5, 6, 7}}, 0},
    };
    for (const Case &c : cases) {
        Source a, b;
        a.blobs.push_back(MakeBlob(1, 8, c.a));
        b.blobs.push_back(MakeBlob(1, 8, c.b));
        Graph g;
        Calls calls;
        VFunctionProd *fn =
            g.Function(vftPage, Any(PageCopy), {g.Physical(&a), g.Physical(&b)}, 8, &calls);
        BlobRef out;
        // The name is printed with a failure, as the cases share this one line.
        EXPECT_RC(c.expected, VProductionReadBlob(&fn->dad, &out, 1, 1)) << c.name;
    }
}

// Empty input rows (a run's empty spots) give empty result rows; the
// function has nothing to be called on.
TEST(PageCall, EmptyRowsGiveEmptyRows) {
    Source a, b;
    a.blobs.push_back(MakeBlob(1, 8, {{}, {}, {}}));
    b.blobs.push_back(MakeBlob(1, 8, {{}, {}, {}}));
    Graph g;
    Calls calls;
    VFunctionProd *fn =
        g.Function(vftPage, Any(PageCopy), {g.Physical(&a), g.Physical(&b)}, 8, &calls);
    BlobRef out;
    // Row 2 is asked for, but the page call answers the whole window the parameters share, so rows
    // 1 to 3 come back.
    ASSERT_RC(0, VProductionReadBlob(&fn->dad, &out, 2, 1));
    // Row lengths that are all 0 give a total of 0, and the engine returns before a call.
    EXPECT_EQ(0, calls.n);
    EXPECT_EQ(1, out->start);
    EXPECT_EQ(3, out->stop);
    for (int64_t r = 1; r <= 3; ++r) EXPECT_EQ(std::vector<uint64_t>{}, Row(out, r)) << r;
}

TEST(PageCall, WindowAndControlParameters) {
    Source a, b;
    a.blobs.push_back(MakeBlob(1, 8, {{1}, {2}, {3}}));
    // The blob holds row 20 alone. With answer_any the source hands it out for row 1 too, so the
    // call meets ranges 1 to 3 and 20 to 20, which share nothing.
    b.blobs.push_back(MakeBlob(20, 8, {{1}}));
    b.answer_any = true;
    Graph g;
    Calls calls;
    VProduction *pb = g.Physical(&b);
    VFunctionProd *disjoint = g.Function(vftPage, Any(PageCopy), {g.Physical(&a), pb}, 8, &calls);
    BlobRef out;
    EXPECT_RC(RC(rcWEX, rcFunction, rcExecuting, rcRange, rcEmpty),
              VProductionReadBlob(&disjoint->dad, &out, 1, 1));
    // The flag sits on the production and is read at call time, so it holds for the functions made
    // below.
    pb->control = 1;
    // A control parameter gives no row length, and with nothing else there the call is refused.
    VFunctionProd *only_control = g.Function(vftPage, Any(PageCopy), {pb}, 8, &calls);
    EXPECT_RC(RC(rcWEX, rcFunction, rcExecuting, rcParam, rcInvalid),
              VProductionReadBlob(&only_control->dad, &out, 20, 1));
    // A control parameter takes no part in the window.
    VFunctionProd *with_control =
        g.Function(vftPage, Any(PageCopy), {g.Physical(&a), pb}, 8, &calls);
    ASSERT_RC(0, VProductionReadBlob(&with_control->dad, &out, 1, 1));
    // The window is that of the first parameter, although the control's blob does not overlap it.
    EXPECT_EQ((std::vector<uint64_t>{1, 2, 3}), Elements(out));
}

TEST(PageCall, OneRepeatedRowIsCalledOnce) {
    VBlob *in = nullptr;
    ASSERT_RC(0, VBlobNew(&in, 1, 1000, "in"));
    ASSERT_RC(0, BitBufferMake(&in->data, 8, 2));
    in->data.base[0] = 5;
    in->data.base[1] = 6;
    // One record of 2 elements stands for 1000 rows.
    ASSERT_RC(0, PageMapNewSingle(&in->pm, 1000, 2));
    Source src;
    src.blobs.push_back(in);
    Graph g;
    Calls calls;
    VFunctionProd *fn = g.Function(vftPage, Any(PageCopy), {g.Physical(&src)}, 8, &calls);
    BlobRef b;
    // The read in the middle yields the whole range, so row 999 can be looked up in the same blob.
    ASSERT_RC(0, VProductionReadBlob(&fn->dad, &b, 500, 1));
    EXPECT_EQ(1, calls.n);
    EXPECT_EQ((std::vector<uint64_t>{5, 6}), Row(b, 999));
}

// Row: a function whose reported count exceeds what it wrote.
RC RowLiar(void *self, const VFunctionInfo *, int64_t, VRowResult *rslt, uint32_t,
           const VRowArg *) {
    auto *c = static_cast<Calls *>(self);
    RC rc = BitBufferResize(rslt->data, 1);
    if (rc != 0) return rc;
    // The value is 1 whatever the input, so tests can use this function where just the rows
    // matter.
    rslt->data->base[0] = 1;
    // With a bonus of 0 the report is honest, which lets one function serve the refused and the
    // accepted case.
    rslt->count = 1 + c->count_bonus;
    return 0;
}

// Row: answers with a buffer of its own.
RC RowOwnBuffer(void *, const VFunctionInfo *, int64_t row, VRowResult *rslt, uint32_t,
                const VRowArg *) {
    // The engine takes the elements and whacks the record's buffer.
    static thread_local BitBuffer keep;
    // The buffer is made anew for each call, because the engine whacked the last one after taking
    // its elements.
    RC rc = BitBufferMake(&keep, 8, 3);
    if (rc != 0) return rc;
    // The row id is written into the data, so the test can see which row was computed.
    keep.base[0] = uint8_t(row);
    keep.base[1] = 2;
    keep.base[2] = 3;
    // Pointing the result elsewhere is how a function replaces the buffer it was offered.
    rslt->data = &keep;
    rslt->count = 3;
    return 0;
}

TEST(RowCall, ReportedCountMustFitTheBuffer) {
    Source src;
    src.blobs.push_back(MakeBlob(1, 8, {{1}}));
    Graph g;
    Calls calls;
    calls.count_bonus = 1u << 20;
    VFunctionProd *fn = g.Function(vftRow, Any(RowLiar), {g.Physical(&src)}, 8, &calls);
    BlobRef b;
    EXPECT_RC(RC(rcWEX, rcFunction, rcExecuting, rcData, rcCorrupt),
              VProductionReadBlob(&fn->dad, &b, 1, 1));
    // The same production is read again without the bonus: the refused call has left nothing
    // behind that would fail this one.
    calls.count_bonus = 0;
    ASSERT_RC(0, VProductionReadBlob(&fn->dad, &b, 1, 1));
    EXPECT_EQ((std::vector<uint64_t>{1}), Row(b, 1));
}

TEST(RowCall, FunctionsOwnBufferBecomesTheData) {
    Graph g;
    // No Calls object is passed, as RowOwnBuffer ignores self.
    VFunctionProd *fn = g.Function(vftRow, Any(RowOwnBuffer), {}, 8);
    BlobRef b;
    ASSERT_RC(0, VProductionReadBlob(&fn->dad, &b, 7, 1));
    EXPECT_EQ(7, b->start);
    EXPECT_EQ(7, b->stop);
    EXPECT_EQ((std::vector<uint64_t>{7, 2, 3}), Row(b, 7));
}

TEST(RowCall, RowOutsideParameterBlob) {
    // A parameter whose blob does not hold the row (a source that answers
    // with a neighbouring blob) is corrupt, not read out of range.
    struct Wrong {
        // Ignores the row asked for and hands out its blob. It adds a reference for the reader,
        // who drops one later.
        static RC Read(void *self, VBlob **out, int64_t, uint32_t) {
            VBlob *b = static_cast<VBlob *>(self);
            VBlobAddRef(b);
            *out = b;
            return 0;
        }
    };
    static const VPhysicalSourceVt vt = {1, Wrong::Read, nullptr, nullptr, nullptr};
    // The blob holds row 10 alone, while the test asks for row 1.
    VBlob *blob = MakeBlob(10, 8, {{1}});
    Graph g;
    VProduction *p = nullptr;
    VTypeDescriptor d{8, 1, 0};
    // The blob is passed as the source's self, which is what Read casts back.
    ASSERT_RC(0, VPhysicalProdMake(&p, &g.owned, "w", nullptr, &d, &vt, blob));
    Calls calls;
    VFunctionProd *fn = g.Function(vftRow, Any(RowLiar), {p}, 8, &calls);
    BlobRef b;
    EXPECT_RC(RC(rcWEX, rcFunction, rcExecuting, rcBlob, rcCorrupt),
              VProductionReadBlob(&fn->dad, &b, 1, 1));
    // Releases the test's own reference, which no Source holds here.
    VBlobRelease(blob);
}

// Array: negation of signed bytes.
RC Negate(void *, const VFunctionInfo *, void *dst, const void *src, uint64_t n) {
    // The negation is done in int and then narrowed to a byte again: 1 becomes 0xFF, 2 becomes
    // 0xFE and 0xFF, which is -1, becomes 1.
    for (uint64_t k = 0; k < n; ++k)
        static_cast<int8_t *>(dst)[k] = int8_t(-static_cast<const int8_t *>(src)[k]);
    return 0;
}

TEST(ArrayCall, NegatesAndSharesThePageMap) {
    Source src;
    src.blobs.push_back(MakeBlob(1, 8, {{1, 2}, {0xFF}}));
    Graph g;
    VFunctionProd *fn = g.Function(vftArray, Any(Negate), {g.Physical(&src)});
    BlobRef b;
    ASSERT_RC(0, VProductionReadBlob(&fn->dad, &b, 2, 1));
    // The same pointer, not an equal copy: an array function cannot change row lengths, so the map
    // is shared.
    EXPECT_EQ(src.blobs[0]->pm, b->pm);
    EXPECT_EQ((std::vector<uint64_t>{0xFF, 0xFE, 1}), Elements(b));
}

// Blob codec: encoding stores every byte xor the header's argument, and
// records the key; decoding reverses it from the source size.
RC XorCodec(void *self, const VFunctionInfo *info, VBlobFuncDst *dst, const VBlobFuncSrc *src,
            VBlobHeader *hdr) {
    // One function serves both directions and tells them apart by the production. Applying xor
    // twice gives back the input, so the loop is the same for both.
    auto *c = static_cast<Calls *>(self);
    ++c->n;
    uint64_t bytes = (src->elem_bits * src->elem_count + 7) / 8;
    int64_t key = 0x5A;
    // This is the error that makes the engine store the input raw. It is returned before the
    // header gets an argument.
    if (c->refuse_encode && info->production->direction == vftEncoding)
        return RC(rcXF, rcBuffer, rcWriting, rcBuffer, rcInsufficient);
    if (info->production->direction == vftDecoding) {
        // A standalone header carries no key: the default one.
        if (VBlobHeaderNextArg(hdr, &key) != 0) key = 0x5A;
        // The size comes from the header, so it is compared with the input's bytes before the loop
        // reads that many.
        uint64_t size = uint64_t(VBlobHeaderSourceSize(hdr));
        if (size > bytes) return RC(rcXF, rcBlob, rcReading, rcData, rcInsufficient);
        bytes = size;
    } else {
        // The key travels in the header frame, from where decoding reads it as its next argument.
        RC rc = VBlobHeaderAddArg(hdr, key);
        if (rc != 0) return rc;
    }
    for (uint64_t k = 0; k < bytes; ++k)
        static_cast<uint8_t *>(dst->base)[k] =
            uint8_t(static_cast<const uint8_t *>(src->base)[k] ^ key);
    // The width is reported along with the count, because the engine takes both from dst.
    dst->elem_bits = 8;
    dst->elem_count = bytes;
    return 0;
}

TEST(BlobCall, EncodeThenDecodeThroughTheHeaderChain) {
    Source src;
    // Rows of 3 and 2 bytes make a source size of 5.
    src.blobs.push_back(MakeBlob(1, 8, {{1, 2, 3}, {4, 5}}));
    Graph g;
    Calls enc_calls, dec_calls;
    VFunctionProd *enc =
        g.Function(vftBlob, Any(XorCodec), {g.Physical(&src)}, 8, &enc_calls, vftEncoding);
    // The encoder is the decoder's parameter, so the header chain passes from one to the other
    // through the engine.
    VFunctionProd *dec =
        g.Function(vftBlob, Any(XorCodec), {&enc->dad}, 8, &dec_calls, vftDecoding);
    BlobRef e;
    ASSERT_RC(0, VProductionReadBlob(&enc->dad, &e, 1, 1));
    ASSERT_NE(nullptr, e->headers);
    EXPECT_EQ(5, e->headers->frame->source_size);
    EXPECT_EQ((std::vector<uint64_t>{1 ^ 0x5A, 2 ^ 0x5A, 3 ^ 0x5A, 4 ^ 0x5A, 5 ^ 0x5A}),
              Elements(e));
    BlobRef d;
    ASSERT_RC(0, VProductionReadBlob(&dec->dad, &d, 2, 1));
    // Decoding took off the frame that encoding had pushed, and there was no other.
    EXPECT_EQ(nullptr, d->headers);
    // The page map came through both calls unchanged, so the row still starts behind the 3
    // elements of row 1.
    EXPECT_EQ((std::vector<uint64_t>{4, 5}), Row(d, 2));
    EXPECT_EQ(1, dec_calls.n);
}

TEST(BlobCall, OutputThatDoesNotFitIsStoredRaw) {
    Source src;
    src.blobs.push_back(MakeBlob(1, 8, {{7, 8}}));
    Graph g;
    Calls enc_calls, dec_calls;
    // The encoder reports a lack of room on its first call, although the output would fit.
    enc_calls.refuse_encode = true;
    VFunctionProd *enc =
        g.Function(vftBlob, Any(XorCodec), {g.Physical(&src)}, 8, &enc_calls, vftEncoding);
    VFunctionProd *dec =
        g.Function(vftBlob, Any(XorCodec), {&enc->dad}, 8, &dec_calls, vftDecoding);
    BlobRef e;
    ASSERT_RC(0, VProductionReadBlob(&enc->dad, &e, 1, 1));
    ASSERT_NE(nullptr, e->headers);
    // The lowest flag bit marks the data as stored raw.
    EXPECT_EQ(1, e->headers->frame->flags & 1);
    EXPECT_EQ((std::vector<uint64_t>{7, 8}), Elements(e));
    BlobRef d;
    ASSERT_RC(0, VProductionReadBlob(&dec->dad, &d, 1, 1));
    EXPECT_EQ((std::vector<uint64_t>{7, 8}), Elements(d));
    // The decoder sees the flag and copies, so the codec is not called.
    EXPECT_EQ(0, dec_calls.n);
}

TEST(BlobCall, StandaloneHeaderFromRowsWhenThereIsNoChain) {
    // Decoding a blob without headers: the source size is rows x first row
    // length; a blob without page map gets the fixed row length map first.
    Source src;
    // The last argument leaves out the page map. Two rows of 2 bytes give a source size of 4, and
    // with no key in the header the codec uses its default.
    src.blobs.push_back(MakeBlob(1, 8, {{1 ^ 0x5A, 2 ^ 0x5A}, {3 ^ 0x5A, 4 ^ 0x5A}}, false));
    Graph g;
    Calls calls;
    VFunctionProd *dec =
        g.Function(vftBlob, Any(XorCodec), {g.Physical(&src)}, 8, &calls, vftDecoding);
    BlobRef d;
    ASSERT_RC(0, VProductionReadBlob(&dec->dad, &d, 1, 1));
    EXPECT_EQ((std::vector<uint64_t>{1, 2, 3, 4}), Elements(d));
}

// Blob codec that claims more output than its buffer holds.
RC BlobLiar(void *, const VFunctionInfo *, VBlobFuncDst *dst, const VBlobFuncSrc *, VBlobHeader *) {
    // The width and the buffer stay as the engine set them; the count alone is false.
    dst->elem_count = uint64_t(1) << 40;
    return 0;
}

TEST(BlobCall, ReportedCountMustFitTheBuffer) {
    Source src;
    src.blobs.push_back(MakeBlob(1, 8, {{1, 2}}));
    Graph g;
    VFunctionProd *dec = g.Function(vftBlob, Any(BlobLiar), {g.Physical(&src)});
    BlobRef d;
    EXPECT_RC(RC(rcWEX, rcFunction, rcExecuting, rcData, rcCorrupt),
              VProductionReadBlob(&dec->dad, &d, 1, 1));
}

// Legacy blob: identity, reporting big-endian data.
RC LegacyIdentity(void *self, const VFunctionInfo *, VLegacyBlobResult *rslt,
                  const BitBuffer *src) {
    auto *c = static_cast<Calls *>(self);
    uint64_t bytes = (src->elem_bits * src->elem_count + 7) / 8;
    // The engine hands over an empty buffer, so it is sized before the copy.
    RC rc = BitBufferResize(rslt->dst, bytes + c->count_bonus);
    if (rc != 0) return rc;
    std::memcpy(rslt->dst->base, src->base, bytes);
    // The width stays at 8 bits; the engine regroups the bytes into its declared elements
    // afterwards.
    rslt->dst->elem_count = bytes + c->count_bonus;
    rslt->byte_order = vboBigEndian;
    return 0;
}

RC LegacyLiar(void *, const VFunctionInfo *, VLegacyBlobResult *rslt, const BitBuffer *) {
    // The count is raised without a resize, so the buffer holds none of the elements claimed.
    rslt->dst->elem_count = uint64_t(1) << 40;
    return 0;
}

TEST(LegacyBlobCall, IdentityKeepsPageMapAndTakesByteOrder) {
    Source src;
    // The function returns these 4 bytes as 4 elements, which the engine casts to 2 elements of 16
    // bits.
    src.blobs.push_back(MakeBlob(1, 16, {{0x0102}, {0x0304}}));
    Graph g;
    Calls calls;
    VFunctionProd *fn =
        g.Function(vftLegacyBlob, Any(LegacyIdentity), {g.Physical(&src, 16)}, 16, &calls);
    BlobRef b;
    ASSERT_RC(0, VProductionReadBlob(&fn->dad, &b, 1, 1));
    // The engine would have assumed little-endian, so this value shows that the function's report
    // was taken.
    EXPECT_EQ(vboBigEndian, b->byte_order);
    EXPECT_EQ(src.blobs[0]->pm, b->pm);
    // The bytes are not swapped here: the order is recorded in the blob and the value reads as it
    // was stored.
    EXPECT_EQ((std::vector<uint64_t>{0x0304}), Row(b, 2));

    VFunctionProd *liar =
        g.Function(vftLegacyBlob, Any(LegacyLiar), {g.Physical(&src, 16)}, 16, &calls);
    BlobRef bad;
    EXPECT_RC(RC(rcWEX, rcFunction, rcExecuting, rcData, rcCorrupt),
              VProductionReadBlob(&liar->dad, &bad, 1, 1));
}

// Blob-N: hands back a blob for the row, shifted when asked to misbehave.
RC BlobN(void *self, const VFunctionInfo *, int64_t row, VBlob **out, uint32_t argc,
         const VBlob *argv[]) {
    auto *c = static_cast<Calls *>(self);
    ++c->n;
    // Ends the test with an error instead of a hang, should a reader keep asking for the same row.
    if (c->n > 100) return RC(rcXF, rcFunction, rcExecuting, rcSelf, rcExcessive);
    if (argc == 1 && c->start_shift == 0) {
        // The parameter's blob itself is the result, so it needs a further reference for the
        // caller.
        VBlobAddRef(const_cast<VBlob *>(argv[0]));
        *out = const_cast<VBlob *>(argv[0]);
        return 0;
    }
    *out = MakeBlob(row + c->start_shift, 8, {{1}});
    return 0;
}

TEST(BlobNCall, BlobMustHoldTheRowAsked) {
    Source src;
    src.blobs.push_back(MakeBlob(1, 8, {{1}, {2}}));
    Graph g;
    Calls ok, after, before;
    // For row 5 the first blob starts at 6 and the second holds row 4 alone, so neither covers the
    // row.
    after.start_shift = 1;
    before.start_shift = -1;
    VFunctionProd *fn = g.Function(vftBlobN, Any(BlobN), {g.Physical(&src)}, 8, &ok);
    BlobRef b;
    ASSERT_RC(0, VProductionReadBlob(&fn->dad, &b, 2, 1));
    // The very blob of the source comes back, with no copy in between.
    EXPECT_EQ(src.blobs[0], b.blob);
    // A blob ending before the row would be asked for again and again.
    for (Calls *c : {&after, &before}) {
        VFunctionProd *bad = g.Function(vftBlobN, Any(BlobN), {}, 8, c);
        BlobRef out;
        EXPECT_RC(RC(rcWEX, rcBlob, rcReading, rcRange, rcInsufficient),
                  VProductionReadBlob(&bad->dad, &out, 5, 1));
        // The refusal comes after the first answer, without a second try.
        EXPECT_EQ(1, c->n);
    }
}

// A row function answers one row per call, so the 3 rows asked for have to be joined from single
// blobs.
TEST(FunctionRead, RowsAskedAreCoveredByAppending) {
    Source src;
    src.blobs.push_back(MakeBlob(1, 8, {{1}, {2}, {3}}));
    Graph g;
    Calls calls;
    VFunctionProd *fn = g.Function(vftRow, Any(RowLiar), {g.Physical(&src)}, 8, &calls);
    BlobRef b;
    ASSERT_RC(0, VProductionReadBlob(&fn->dad, &b, 1, 3));
    EXPECT_EQ(1, b->start);
    EXPECT_EQ(3, b->stop);
    EXPECT_EQ((std::vector<uint64_t>{1}), Row(b, 3));
}

TEST(FunctionRead, RowIdsAtTheEnds) {
    // Hints that reach past the largest row id, and rows far below zero.
    Source high, low;
    // These are the last two row ids there are, so 100 rows asked from the first of them reach
    // past the end.
    high.blobs.push_back(MakeBlob(INT64_MAX - 1, 8, {{1}, {2}}));
    low.blobs.push_back(MakeBlob(INT64_MIN, 8, {{3}, {4}}));
    Graph g;
    Calls calls;
    VFunctionProd *up = g.Function(vftRow, Any(RowLiar), {g.Physical(&high)}, 8, &calls);
    VFunctionProd *down = g.Function(vftRow, Any(RowLiar), {g.Physical(&low)}, 8, &calls);
    BlobRef b, c;
    ASSERT_RC(0, VProductionReadBlob(&up->dad, &b, INT64_MAX - 1, 100));
    EXPECT_EQ(INT64_MAX - 1, b->start);
    // The range ends at the largest id and does not wrap around.
    EXPECT_EQ(INT64_MAX, b->stop);
    ASSERT_RC(0, VProductionReadBlob(&down->dad, &c, INT64_MIN, 2));
    // Two rows from the smallest id end at the next one, so a negative start is counted like any
    // other.
    EXPECT_EQ(INT64_MIN + 1, c->stop);
}

void Swap16(void *dst, const void *src, uint64_t n) {
    auto *d = static_cast<uint8_t *>(dst);
    auto *s = static_cast<const uint8_t *>(src);
    for (uint64_t k = 0; k < n; ++k) {
        // Both bytes are read before either is written, because the engine calls the swap with
        // source and target being the same.
        uint8_t a = s[2 * k], b = s[2 * k + 1];
        d[2 * k] = b;
        d[2 * k + 1] = a;
    }
}

TEST(PassCall, FixedRowLengthForMaplessBlobs) {
    // The blob spans 4 rows: 12 elements make rows of 3, 13 do not divide, 0 make empty rows, and
    // 2 are too few to give each row the same whole length.
    struct Case {
        uint64_t elements;
        RC expected;
        uint32_t length;
    } cases[] = {
        {12, 0, 3},
        {13, RC(rcWEX, rcBlob, rcReading, rcBlob, rcCorrupt), 0},
        {0, 0, 0},
        {2, RC(rcWEX, rcBlob, rcReading, rcBlob, rcCorrupt), 0},
    };
    for (const Case &c : cases) {
        VBlob *in = nullptr;
        ASSERT_RC(0, VBlobNew(&in, 1, 4, "in"));
        // Set by hand for the empty case, in which no buffer is made that would carry the width.
        in->data.elem_bits = 8;
        if (c.elements > 0) {
            ASSERT_RC(0, BitBufferMake(&in->data, 8, c.elements));
        }
        Source src;
        src.blobs.push_back(in);
        Graph g;
        VFunctionProd *fn = g.Function(vftPass, nullptr, {g.Physical(&src)});
        BlobRef b;
        EXPECT_RC(c.expected, VProductionReadBlob(&fn->dad, &b, 1, 1)) << c.elements;
        if (c.expected == 0) {
            ASSERT_NE(nullptr, b->pm);
            // Index 3 is the last of the 4 rows, so the map is shown to reach to the end.
            EXPECT_EQ(c.length, PageMapFindRow(b->pm, 3, nullptr));
            // The pass function adds the map to the parameter's own blob and returns that.
            EXPECT_EQ(in, b.blob);
        }
    }
}

TEST(PassCall, SwapsBigEndianDataIntoACopy) {
    VBlob *in = MakeBlob(1, 16, {{0x0102, 0x0304}});
    in->byte_order = vboBigEndian;
    Source src;
    src.blobs.push_back(in);
    VBlob *keep = nullptr;  // another holder of the stored data
    Graph g;
    VFunctionProd *fn = g.Function(vftPass, nullptr, {g.Physical(&src, 16)}, 16);
    // The swap is put in directly, since the production was made without a function.
    fn->u.swap = Swap16;
    BlobRef b;
    BitBuffer before{};
    // A second view of the same data, taken before the read, so that a swap in place would show in
    // it.
    ASSERT_RC(0, BitBufferSub(&in->data, &before, 0, UINT64_MAX));
    ASSERT_RC(0, VProductionReadBlob(&fn->dad, &b, 1, 1));
    EXPECT_EQ(vboNative, b->byte_order);
    // Each 16-bit value has its two bytes exchanged, 0x0102 to 0x0201.
    EXPECT_EQ((std::vector<uint64_t>{0x0201, 0x0403}), Elements(b));
    EXPECT_EQ(0x0102u, Element(before, 0));  // the shared block is untouched
    BitBufferWhack(&before);
    (void)keep;
}

// Compare: equal when the stretches' bits agree; counts calls.
RC CompareBits(void *self, const VRowArg *a, const VRowArg *b) {
    ++static_cast<Calls *>(self)->n;
    // The lengths are compared first, so the loop below can use one limit for both sides.
    if (a->row_len != b->row_len) return RC(rcXF, rcFunction, rcExecuting, rcData, rcInconsistent);
    // Each side is read at its own width, through views without a block.
    BitBuffer ba{nullptr, (uint8_t *)a->base, a->elem_bits, 0, 0},
        bb{nullptr, (uint8_t *)b->base, b->elem_bits, 0, 0};
    for (uint64_t k = 0; k < a->row_len; ++k)
        if (Element(ba, a->first_elem + k) != Element(bb, b->first_elem + k))
            return RC(rcXF, rcFunction, rcExecuting, rcData, rcInconsistent);
    return 0;
}

TEST(CompareCall, WalksBothSidesAcrossBlobs) {
    Source a, b, c;
    a.blobs.push_back(MakeBlob(1, 8, {{1}, {2, 3}, {4}}));
    b.blobs.push_back(MakeBlob(1, 8, {{1}, {2, 3}}));
    // The second side is cut after row 2 while the first is one blob, so the comparison has to go
    // on within one side and fetch a new blob for the other.
    b.blobs.push_back(MakeBlob(3, 8, {{4}}));
    // One element of row 2 differs, 9 instead of 3, while the row lengths agree.
    c.blobs.push_back(MakeBlob(1, 8, {{1}, {2, 9}, {4}}));
    Graph g;
    Calls same, diff;
    VFunctionProd *eq =
        g.Function(vftCompare, Any(CompareBits), {g.Physical(&a), g.Physical(&b)}, 8, &same);
    BlobRef none;
    EXPECT_RC(0, VProductionReadBlob(&eq->dad, &none, 1, 1));
    // A comparison answers with its return code alone and yields no blob.
    EXPECT_EQ(nullptr, none.blob);
    EXPECT_EQ(2, same.n);  // rows 1-2 in one stretch, row 3 from b's next blob
    VFunctionProd *ne =
        g.Function(vftCompare, Any(CompareBits), {g.Physical(&a), g.Physical(&c)}, 8, &diff);
    EXPECT_RC(RC(rcXF, rcFunction, rcExecuting, rcData, rcInconsistent),
              VProductionReadBlob(&ne->dad, &none, 1, 1));

    Source wide;
    // The values are equal but stored at 16 bits against 8. The code expected below is the
    // engine's own and not the one CompareBits returns.
    wide.blobs.push_back(MakeBlob(1, 16, {{1}, {2, 3}, {4}}));
    VFunctionProd *bits =
        g.Function(vftCompare, Any(CompareBits), {g.Physical(&a), g.Physical(&wide)}, 8, &diff);
    EXPECT_RC(RC(rcWEX, rcBlob, rcValidating, rcBlob, rcCorrupt),
              VProductionReadBlob(&bits->dad, &none, 1, 1));
}

// A case serves as the factory's self as well, so the factory acts out what the case describes.
struct FactoryCase {
    const char *name;
    bool external;
    uint32_t variant;
    RC factory_rc;
    RC expected;
};

RC TestFactory(const void *self, const VFactoryInfo *, VFunctionDescriptor *rslt,
               const VFactoryParams *, const VFunctionParams *) {
    const auto *c = static_cast<const FactoryCase *>(self);
    // A failing factory returns before it touches the descriptor.
    if (c->factory_rc != 0) return c->factory_rc;
    rslt->variant = c->variant;
    // Negate just fills the slot; the test makes the factory call and does not run the function.
    rslt->function.any = Any(Negate);
    return 0;
}

TEST(FactoryCall, VariantsAndFailures) {
    // In the first case the factory's own module code is exchanged for the engine's, while object
    // and state come through. The pair of blob-N cases differs in external alone, which shows that
    // this flag decides the refusal.
    const FactoryCase cases[] = {
        {"factory failure keeps object and state", false, vftArray,
         RC(rcXF, rcFunction, rcConstructing, rcParam, rcInvalid),
         RC(rcWEX, rcFunction, rcConstructing, rcParam, rcInvalid)},
        {"external blob-N refused", true, vftBlobN, 0,
         RC(rcWEX, rcFunction, rcConstructing, rcType, rcInvalid)},
        {"built-in blob-N accepted", false, vftBlobN, 0, 0},
        {"external variant 0", true, 0, 0,
         RC(rcWEX, rcFunction, rcConstructing, rcType, rcInvalid)},
        {"external array", true, vftArray, 0, 0},
    };
    for (const FactoryCase &c : cases) {
        Graph g;
        // Starts as an array function without a function pointer; the factory has to supply both.
        VFunctionProd *fn = g.Function(vftArray, nullptr, {});
        VFactoryDescriptor fd{&c, nullptr, TestFactory, 0x01000000};
        VFactoryInfo info{};
        VFactoryParams cp{};
        VFunctionParamsStore dp;
        ASSERT_RC(0, VFunctionParamsBuild(&dp, &fn->parms));
        EXPECT_RC(c.expected, VFunctionFactoryCall(fn, &fd, c.external, &info, &cp, &dp.params))
            << c.name;
        if (c.expected == 0) {
            // The variant chosen by the factory has become the production's kind.
            EXPECT_EQ(c.variant, fn->dad.sub_kind) << c.name;
        }
        VFunctionParamsWhack(&dp);
    }
}

TEST(FactoryCall, ParameterTypesBeyondTheStack) {
    Source src;
    Graph g;
    std::vector<VProduction *> params;
    // The widths run from 1 to 20 bits, so a parameter's width tells its position.
    for (int i = 0; i < 20; ++i) params.push_back(g.Physical(&src, uint32_t(i + 1)));
    VFunctionProd *fn = g.Function(vftRow, nullptr, params);
    VFunctionParamsStore dp;
    ASSERT_RC(0, VFunctionParamsBuild(&dp, &fn->parms));
    ASSERT_EQ(20u, dp.params.argc);
    // The last one has 20 bits, so the order is kept beyond the part that fits on the stack.
    EXPECT_EQ(20u, dp.params.argv[19].desc.intrinsic_bits);
    VFunctionParamsWhack(&dp);
}

}  // namespace
