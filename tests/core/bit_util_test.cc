// Tests of the byte order helpers and the unaligned accessors.
#include "engine/core/bit_util.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Checks the bit length, byte swaps, reversal, string length and indexed load and store helpers on
// small buffers. The swap and accessor tests move their base address through successive byte
// offsets, so that the helpers cannot depend on alignment.
TEST(BitUtil, BitLength) {
    struct Case {
        uint32_t value, bits;
    } cases[] = {{0, 0}, {1, 1}, {2, 2}, {255, 8}, {256, 9}, {0x7FFFFFFF, 31},
                 {0x80000000u, 32}, {0xFFFFFFFFu, 32}};
    for (const Case& c : cases) EXPECT_EQ(c.bits, BitUtil_bitLength(c.value)) << c.value;
}

TEST(BitUtil, SwapsAndReversalAtAnyAddress) {
    alignas(8) uint8_t buffer[16] = {};
    for (size_t offset = 0; offset < 4; ++offset) {
        uint8_t* p = buffer + offset + 1;  // never 4-aligned when offset is 0
        const uint8_t bytes[] = {1, 2, 3, 4};
        std::memcpy(p, bytes, 4);
        BitUtil_swap32(reinterpret_cast<uint32_t*>(p));
        EXPECT_EQ((std::vector<uint8_t>{4, 3, 2, 1}), std::vector<uint8_t>(p, p + 4));
        // Swaps only the first two bytes of the word reversed above: 4, 3 becomes 3, 4 and the
        // rest stays.
        BitUtil_swap16(reinterpret_cast<uint16_t*>(p));
        EXPECT_EQ((std::vector<uint8_t>{3, 4, 2, 1}), std::vector<uint8_t>(p, p + 4));
    }
    uint8_t odd[] = {1, 2, 3, 4, 5};
    BitUtil_reverseBytes(odd, 5);
    EXPECT_EQ((std::vector<uint8_t>{5, 4, 3, 2, 1}), std::vector<uint8_t>(odd, odd + 5));
    // Lengths 1 and 0 must leave the buffer alone.
    BitUtil_reverseBytes(odd, 1);
    BitUtil_reverseBytes(odd, 0);
    EXPECT_EQ(5, odd[0]);
}

TEST(BitUtil, StringLength) {
    EXPECT_EQ(0u, BitUtil_stringLength(nullptr));
    EXPECT_EQ(0u, BitUtil_stringLength(""));
    EXPECT_EQ(5u, BitUtil_stringLength("hello"));
}

TEST(BitUtil, AccessorsReadAndWriteAtEveryOffset) {
    alignas(8) uint8_t buffer[32];
    for (uint32_t offset = 0; offset < 4; ++offset) {
        std::memset(buffer, 0xEE, sizeof buffer);
        uint8_t* base = buffer + offset;
        // The index counts elements of the accessor's own width, from base: U32 1 covers bytes 4
        // to 7, U16 5 bytes 10 and 11, F32 3 bytes 12 to 15, and I32 4 bytes 16 to 19. None
        // overlap, so each value survives the later stores.
        StoreU32At(base, 1, 0x11223344u);
        StoreU16At(base, 5, 0xABCD);
        StoreF32At(base, 3, -0.5f);
        StoreI32At(base, 4, -7);
        EXPECT_EQ(0x11223344u, LoadU32At(base, 1));
        EXPECT_EQ(0xABCD, LoadU16At(base, 5));
        // The same two bytes read as signed give 43981 - 65536 = -21555.
        EXPECT_EQ(static_cast<int16_t>(0xABCD), LoadI16At(base, 5));
        EXPECT_EQ(-0.5f, LoadF32At(base, 3));
        EXPECT_EQ(-7, LoadI32At(base, 4));
        // Nothing was stored in bytes 0 to 3, so the fill pattern shows that no store reached
        // below its place.
        EXPECT_EQ(0xEEEEEEEEu, LoadU32At(base, 0));
    }
}

}  // namespace
