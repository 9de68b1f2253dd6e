#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "engine/production_test_util.h"
#include "engine/transform_protocol.h"
#include "runtime/memory.h"
#include "testing/encoded_column_writer.h"
#include "testsupport/rc_expect.h"
#include "xform/codec_test_util.h"

extern "C" RC wex_unzip(VFactoryDescriptor *);
extern "C" RC wex_unpack(VFactoryDescriptor *);

namespace {

using Bytes = std::vector<uint8_t>;

constexpr VTypeDescriptor U8{8, 1, vtdUint};

// A packing function made from the result's type, the input's type and the
// factory constants (from, to), as the engine would hand them over.
struct Packer {
    VFactoryInfo finfo{};
    VFunctionParam arg{};
    VFunctionParams dp{1, 0, &arg};
    uint32_t consts[2];
    VFactoryParam cargs[2];
    VFactoryParams cp{};
    VFunctionInfo info{};
    TransformFunction *fn = nullptr;

    Packer(const char *name, VTypeDescriptor in, VTypeDescriptor result, uint32_t from = 0,
           uint32_t to = 0)
        : consts{from, to} {
        finfo.desc = result;
        arg.desc = in;
        info.desc = result;
        cargs[0] = VFactoryParam{VTypeDescriptor{32, 1, vtdUint}, 1, &consts[0]};
        cargs[1] = VFactoryParam{VTypeDescriptor{32, 1, vtdUint}, 1, &consts[1]};
        if (from != 0) cp = VFactoryParams{2, 0, cargs};
        fn = new TransformFunction(name, &finfo, &cp, &dp);
    }
    ~Packer() { delete fn; }

    // Calls the function over n elements into a buffer of the size the engine
    // allocates (n elements of the result type), with guard bytes after it.
    RC Run(const void *src, uint64_t n, Bytes *out) {
        uint64_t bytes = (uint64_t(info.desc.intrinsic_bits) * info.desc.intrinsic_dim * n + 7) / 8;
        out->assign(bytes + 8, 0xEE);
        RC rc = fn->desc.function.array(fn->desc.self, &info, out->data(), src, n);
        for (uint64_t i = bytes; i < out->size(); ++i)
            EXPECT_EQ(0xEE, (*out)[i]) << "past the buffer";
        out->resize(bytes);
        return rc;
    }
};

TEST(PackTransforms, FactoriesAndExports) {
    for (const char *name : {"wex_pack", "wex_unpack", "ORVA_unpack"}) {
        SCOPED_TRACE(name);
        Packer p(name, U8, U8, 4, 8);
        ASSERT_RC(0, p.fn->rc);
        EXPECT_EQ(vftArray, p.fn->desc.variant);
        EXPECT_NE(nullptr, p.fn->desc.self);
        EXPECT_EQ(reinterpret_cast<void (*)(void *)>(MemFree), p.fn->desc.whack);
    }
    // Schema text that declares ORVA:unpack without its constants.
    VFunctionDescriptor desc;
    VFunctionParam arg{};
    VFunctionParams dp{1, 0, &arg};
    EXPECT_RC(RC(rcWEX, rcFunction, rcConstructing, rcParam, rcInvalid),
              CallTransformFactory("ORVA_unpack", nullptr, nullptr, &dp, &desc));
}

TEST(PackTransforms, PackAndUnpackFields) {
    // 0, 1, 2, 3 as one byte each -> 2-bit fields (B1[2]) -> back.
    const uint8_t codes[4] = {0, 1, 2, 3};
    Bytes packed, back;
    Packer pack2("wex_pack", U8, VTypeDescriptor{1, 2, 0});
    ASSERT_RC(0, pack2.Run(codes, 4, &packed));
    EXPECT_EQ((Bytes{0x1B}), packed);
    Packer unpack2("wex_unpack", VTypeDescriptor{1, 2, 0}, U8);
    ASSERT_RC(0, unpack2.Run(packed.data(), 4, &back));
    EXPECT_EQ(Bytes(codes, codes + 4), back);

    // Booleans: U8 0/1 -> B1 -> U8.
    const uint8_t flags[9] = {1, 0, 1, 1, 0, 0, 0, 1, 1};
    Packer pack1("wex_pack", U8, VTypeDescriptor{1, 1, 0});
    ASSERT_RC(0, pack1.Run(flags, 9, &packed));
    EXPECT_EQ((Bytes{0xB1, 0x80}), packed);
    Packer unpack1("wex_unpack", VTypeDescriptor{1, 1, 0}, U8);
    ASSERT_RC(0, unpack1.Run(packed.data(), 9, &back));
    EXPECT_EQ(Bytes(flags, flags + 9), back);

    // ORVA:unpack<4, 8> over 4-bit elements, most significant field first.
    const uint8_t nibbles[2] = {0x12, 0x34};
    Packer orva("ORVA_unpack", VTypeDescriptor{1, 4, 0}, U8, 4, 8);
    ASSERT_RC(0, orva.Run(nibbles, 4, &back));
    EXPECT_EQ((Bytes{0x01, 0x02, 0x03, 0x04}), back);
}

TEST(PackTransforms, RoundTrips) {
    std::mt19937 gen(108);
    for (uint32_t width : {1u, 2u, 4u}) {
        SCOPED_TRACE(width);
        Bytes values(1001);
        for (auto &v : values) v = uint8_t(gen() & ((1u << width) - 1));
        Bytes packed, back;
        Packer pack("wex_pack", U8, VTypeDescriptor{1, width, 0});
        ASSERT_RC(0, pack.Run(values.data(), values.size(), &packed));
        EXPECT_EQ((values.size() * width + 7) / 8, packed.size());
        Packer unpack("wex_unpack", VTypeDescriptor{1, width, 0}, U8);
        ASSERT_RC(0, unpack.Run(packed.data(), values.size(), &back));
        EXPECT_EQ(values, back);
    }
    // 16-bit values in 12-bit fields and back.
    std::vector<uint16_t> wide(77);
    for (auto &v : wide) v = uint16_t(gen() & 0xFFF);
    Bytes packed, back;
    Packer pack("wex_pack", VTypeDescriptor{16, 1, vtdUint}, VTypeDescriptor{1, 12, 0});
    ASSERT_RC(0, pack.Run(wide.data(), wide.size(), &packed));
    Packer unpack("wex_unpack", VTypeDescriptor{1, 12, 0}, VTypeDescriptor{16, 1, vtdUint});
    ASSERT_RC(0, unpack.Run(packed.data(), wide.size(), &back));
    ASSERT_EQ(wide.size() * 2, back.size());
    EXPECT_EQ(0, std::memcmp(wide.data(), back.data(), back.size()));
}

// Widths worked out from the parameters that ask for more than the engine's
// buffer holds are refused by the bit routines, and nothing is written past it.
TEST(PackTransforms, WidthsBeyondTheResultAreRefused) {
    const uint8_t pairs[8] = {0, 1, 2, 3, 3, 2, 1, 0};
    Bytes out;
    Packer pack("wex_pack", VTypeDescriptor{8, 2, vtdUint}, VTypeDescriptor{1, 2, 0});
    EXPECT_RC(RC(rcXF, rcBuffer, rcPacking, rcBuffer, rcInsufficient), pack.Run(pairs, 4, &out));

    Packer orva("ORVA_unpack", VTypeDescriptor{1, 4, 0}, U8, 4, 16);
    EXPECT_RC(RC(rcXF, rcBuffer, rcUnpacking, rcBuffer, rcInsufficient), orva.Run(pairs, 4, &out));

    // Widths the bit routines do not support fail at the call.
    Packer wider("wex_pack", U8, VTypeDescriptor{1, 9, 0});
    EXPECT_RC(RC(rcXF, rcBuffer, rcPacking, rcParam, rcInvalid), wider.Run(pairs, 4, &out));
}

// The rows of a stored bool blob, read as a bool column reads them: the
// envelope in 1-bit elements, unzipped to B1, unpacked to one byte per value.
std::vector<std::vector<uint64_t>> ReadBoolBlob(const std::vector<uint8_t> &stored, uint32_t rows) {
    using namespace prodtest;
    std::vector<std::vector<uint64_t>> got;
    BitBuffer src{};
    EXPECT_RC(0, BitBufferMake(&src, 8, stored.size()));
    std::memcpy(src.base, stored.data(), stored.size());
    VBlob *raw = nullptr;
    RC rc = VBlobDeserialize(&raw, 1, rows, &src, 1);
    BitBufferWhack(&src);
    EXPECT_RC(0, rc);
    if (rc != 0) return got;
    Source s;
    s.blobs.push_back(raw);
    Graph g;
    const VTypeDescriptor b1{1, 1, 0};
    Made unzip = FromFactory(g, wex_unzip, b1, {Typed(g, &s, b1)});
    EXPECT_RC(0, unzip.rc);
    Made unpack = FromFactory(g, wex_unpack, U8, {&unzip.prod->dad});
    EXPECT_RC(0, unpack.rc);
    if (unzip.rc != 0 || unpack.rc != 0) return got;
    for (uint32_t r = 1; r <= rows; ++r) {
        BlobRef out;
        EXPECT_RC(0, VProductionReadBlob(&unpack.prod->dad, &out, r, 1));
        if (out.blob == nullptr) break;
        got.push_back(Row(out, r));
    }
    return got;
}

// Booleans too few for deflate to gain anything are stored as the packed bits
// themselves, flagged in the frame; they must read back as the values, not as
// the bits of one byte per value.
TEST(PackTransforms, BoolBlobsStoredAsTheyAreReadBack) {
    const struct {
        const char *what;
        zav_testing::EncodedRows rows;
        std::vector<uint8_t> stored;  // empty: only written and read back
    } cases[] = {
        {"one value",
         {{1}},
         {
             0x80, 0x08, 0x02,  // version 2, all 8 bits of the last byte, header 8, page map 2
             0x00,              // chain version
             0x01, 0x02,        // frame: flags 1 (stored as it is), version 2 (a partial byte)
             0x00, 0x01,        // format 0, source size 1 byte
             0x00, 0x01,        // no ops, one arg
             0x01,              // arg: 1 bit used in the last byte
             0x00, 0x01,        // page map: one row of 1 value
             0x80,              // the packed bit 1
         }},
        {"two values",
         {{1, 1}},
         {
             0x80, 0x08, 0x02,  // version 2, header 8, page map 2
             0x00,              // chain version
             0x01, 0x02,        // flags 1, version 2
             0x00, 0x01,        // format 0, source size 1 byte
             0x00, 0x01,        // no ops, one arg
             0x02,              // arg: 2 bits used
             0x00, 0x02,        // page map: one row of 2 values
             0xC0,              // the packed bits 1 1
         }},
        {"eight values",
         {{1, 0, 1, 0, 1, 0, 1, 0}},
         {
             0x80, 0x07, 0x02,  // version 2, header 7, page map 2
             0x00,              // chain version
             0x01, 0x01,        // flags 1, version 1 (whole bytes)
             0x00, 0x01,        // format 0, source size 1 byte
             0x00, 0x00,        // no ops, no args
             0x00, 0x08,        // page map: one row of 8 values
             0xAA,              // the packed bits
         }},
        {"three values", {{1, 0, 1}}, {}},
        {"rows of one and two", {{0, 1}, {1}, {1, 0}}, {}},
        {"nine values", {{1, 0, 1, 1, 0, 0, 0, 1, 1}}, {}},
        {"a row without values", {{}, {1}}, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<uint8_t> written = zav_testing::BoolEncodedBlob(c.rows);
        if (!c.stored.empty()) {
            EXPECT_EQ(c.stored, written);
            EXPECT_EQ(c.rows, ReadBoolBlob(c.stored, uint32_t(c.rows.size())));
        }
        EXPECT_EQ(c.rows, ReadBoolBlob(written, uint32_t(c.rows.size())));
    }
    // The same bit counted exactly (1 valid bit in the last byte) reads the same.
    const std::vector<uint8_t> exact = {0x81, 0x08, 0x02, 0x00, 0x01, 0x02, 0x00,
                                        0x01, 0x00, 0x01, 0x01, 0x00, 0x01, 0x80};
    EXPECT_EQ((zav_testing::EncodedRows{{1}}), ReadBoolBlob(exact, 1));
    // A row long enough to deflate still reads back.
    zav_testing::EncodedRows long_row(1);
    for (int i = 0; i < 300; ++i) long_row[0].push_back(i % 3 == 0);
    const std::vector<uint8_t> deflated = zav_testing::BoolEncodedBlob(long_row);
    ASSERT_EQ(0x80, deflated[0] & 0xF0);  // a 3-byte envelope: the frame's flags at 4
    EXPECT_EQ(0, deflated[4]);
    EXPECT_EQ(long_row, ReadBoolBlob(deflated, 1));
}

}  // namespace
