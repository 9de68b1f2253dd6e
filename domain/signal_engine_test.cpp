// The exports under the engine's own calls: the buffers it hands over and
// takes back, the header it reads from, the blobs it keeps.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/production_test_util.h"
#include "testing/qual4_encoder.h"
#include "testsupport/rc_expect.h"

extern "C" {
RC ORVA_ZAV_make_position(VFactoryDescriptor *desc);
RC ORVA_ZAV_qual4_decode(VFactoryDescriptor *desc);
RC ORVA_ZAV_rotate(VFactoryDescriptor *desc);
}

namespace {

using namespace prodtest;

template <class T>
std::vector<T> Native(const VBlob *b) {
    std::vector<T> v(b->data.elem_count * b->data.elem_bits / (8 * sizeof(T)));
    if (!v.empty()) std::memcpy(v.data(), b->data.base, v.size() * sizeof(T));
    return v;
}

// A later row that outgrows the ramp leaves the blob the engine made for an
// earlier row as it was.
TEST(SignalEngine, MakePositionRowsOutgrowTheRampWhileEarlierBlobsLive) {
    Source src;
    src.blobs.push_back(MakeBlob(1, 8, {std::vector<uint64_t>(5, 0)}));
    src.blobs.push_back(MakeBlob(2, 8, {std::vector<uint64_t>(5000, 0)}));
    Graph g;
    const uint32_t start = 1;
    VFactoryParam p{VTypeDescriptor{32, 1, vtdInt}, 1, &start};
    VFactoryParams cp{1, 0, &p};
    Made pos = FromFactory(g, ORVA_ZAV_make_position, {32, 1, vtdInt}, {g.Physical(&src)}, &cp);
    ASSERT_RC(0, pos.rc);
    BlobRef first, second;
    ASSERT_RC(0, VProductionReadBlob(&pos.prod->dad, &first, 1, 1));
    ASSERT_RC(0, VProductionReadBlob(&pos.prod->dad, &second, 2, 1));
    std::vector<uint32_t> want(5000);
    for (uint32_t i = 0; i < 5000; ++i) want[i] = 1 + i;
    EXPECT_EQ(std::vector<uint32_t>(want.begin(), want.begin() + 5), Native<uint32_t>(first));
    EXPECT_EQ(want, Native<uint32_t>(second));
}

// The decoder reads its parameters from the blob's head frame and the
// output's count from the frame's source size.
TEST(SignalEngine, Qual4DecodeUnderTheBlobCall) {
    const std::vector<int8_t> groups{-5, -5, -5, -5, 12, 3, 3, 3, 30, -5, -4, -3};
    zav_testing::Qual4EncodedBlob enc;
    ASSERT_TRUE(zav_testing::Qual4EncodeBlob(reinterpret_cast<const uint8_t *>(groups.data()), 3, 3,
                                             12, &enc));
    for (int64_t extra : {0, 4}) {
        Source src;
        std::vector<uint64_t> code(enc.code.begin(), enc.code.end());
        VBlob *in = MakeBlob(1, 8, {code});
        // A stored page map counts the decoded row: three groups of four.
        PageMapRelease(in->pm);
        in->pm = nullptr;
        ASSERT_RC(0, PageMapNew(&in->pm, 1));
        ASSERT_RC(0, PageMapAppendRows(in->pm, groups.size() / 4, 1, false));
        zav_testing::BlobFrame frame = enc.frames[1];  // the qual4 frame, as unzip leaves it
        frame.source_size += extra;
        const std::vector<uint8_t> chain = zav_testing::BlobHeaderChainBytes({frame});
        ASSERT_RC(0, VBlobHeadersDeserialize(&in->headers, chain.data(), chain.size()));
        src.blobs.push_back(in);
        Graph g;
        Made dec = FromFactory(g, ORVA_ZAV_qual4_decode, {8, 4, vtdInt}, {g.Physical(&src)});
        ASSERT_RC(0, dec.rc);
        BlobRef out;
        const RC rc = VProductionReadBlob(&dec.prod->dad, &out, 1, 1);
        if (extra != 0) {
            EXPECT_RC(RC(rcZAV, rcFunction, rcExecuting, rcData, rcInvalid), rc);
            continue;
        }
        ASSERT_RC(0, rc);
        EXPECT_EQ(32u, out->data.elem_bits);
        EXPECT_EQ(groups, Native<int8_t>(out));
        EXPECT_EQ(0u, out->byte_order);
    }
}

TEST(SignalEngine, RotateUnderThePageCall) {
    Source channels, called;
    // Two rows of F32 x 4 elements: (1, 2, 3, 4) twice, then once.
    VBlob *c = nullptr;
    ASSERT_RC(0, VBlobNew(&c, 1, 2, "test"));
    const std::vector<float> values{1, 2, 3, 4, 1, 2, 3, 4, 1, 2, 3, 4};
    ASSERT_RC(0, BitBufferMake(&c->data, 128, 3));
    std::memcpy(c->data.base, values.data(), 48);
    ASSERT_RC(0, PageMapNew(&c->pm, 2));
    ASSERT_RC(0, PageMapAppendRows(c->pm, 2, 1, false));
    ASSERT_RC(0, PageMapAppendRows(c->pm, 1, 1, false));
    channels.blobs.push_back(c);
    called.blobs.push_back(MakeBlob(1, 8, {{1, 3}, {2}}));
    Graph g;
    const uint8_t decoding = 0;
    VFactoryParam p{VTypeDescriptor{8, 1, vtdBool}, 1, &decoding};
    VFactoryParams cp{1, 0, &p};
    Made rot = FromFactory(g, ORVA_ZAV_rotate, {32, 4, vtdFloat},
                           {g.Physical(&channels, 128), g.Physical(&called)}, &cp);
    ASSERT_RC(0, rot.rc);
    EXPECT_EQ(vftPage, rot.prod->dad.sub_kind);
    BlobRef out;
    ASSERT_RC(0, VProductionReadBlob(&rot.prod->dad, &out, 1, 2));
    EXPECT_EQ((std::vector<float>{4, 1, 2, 3, 2, 3, 4, 1, 3, 4, 1, 2}), Native<float>(out));
}

}  // namespace
