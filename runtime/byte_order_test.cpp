/*
 * Checks the byte-order helpers against byte arrays with known contents. The fixed-order loads and
 * stores must give the same result on any machine, while the native ones are compared with each
 * other and with the fixed order that matches the machine.
 */
#include "runtime/byte_order.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

TEST(ByteOrder, FixedOrdersReadAndWriteTheSpelledBytes) {
    // The leading 0xFF is no part of an expected value, so a load that started one byte early
    // would show it.
    const uint8_t bytes[9] = {0xFF, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
    const uint8_t *at = bytes + 1;  // unaligned on purpose
    EXPECT_EQ(0x0201u, LoadLE16(at));
    EXPECT_EQ(0x0102u, LoadBE16(at));
    EXPECT_EQ(0x04030201u, LoadLE32(at));
    EXPECT_EQ(0x01020304u, LoadBE32(at));
    EXPECT_EQ(0x0807060504030201ull, LoadLE64(at));
    EXPECT_EQ(0x0102030405060708ull, LoadBE64(at));
    EXPECT_EQ(0x030201ull, LoadLEN(at, 3));
    EXPECT_EQ(0x010203ull, LoadBEN(at, 3));

    uint8_t out[8] = {};
    StoreBE32(out, 0x01020304u);
    EXPECT_EQ(0, std::memcmp(out, at, 4));
    StoreLE64(out, 0x0807060504030201ull);
    EXPECT_EQ(0, std::memcmp(out, at, 8));
    StoreBEN(out, 0x010203, 3);
    EXPECT_EQ(0, std::memcmp(out, at, 3));
}

TEST(ByteOrder, SwappedIsTheOppositeOfNative) {
    const uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(ByteSwap32(Load32(bytes)), Load32(bytes, true));
    // Swapped native order equals the fixed order this machine does not use.
    EXPECT_EQ(kNativeLittleEndian ? LoadBE64(bytes) : LoadLE64(bytes), Load64(bytes, true));
    EXPECT_EQ(LoadN(bytes, 2, true), Load16(bytes, true));
    uint8_t out[8];
    // Swapped on both load and store, so the bytes must come back unchanged.
    Store64(out, Load64(bytes, true), true);
    EXPECT_EQ(0, std::memcmp(out, bytes, 8));
    static_assert(ByteSwap16(0x1234) == 0x3412);
    static_assert(SignExtendBytes(0xFF, 1) == -1);
    static_assert(SignExtendBytes(0x7F, 1) == 127);
}

}  // namespace
