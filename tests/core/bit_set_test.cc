// Tests of the bit set: sizing, assignment, fills and the forward searches.
#include "engine/core/bit_set.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "tests/support/engine_fixture.h"

namespace {

// These tests drive the bit set through the engine's operation table, with one shared set_ that
// each test initializes and the teardown frees. They pin down two separate limits: bitCount, the
// valid bits, bounds the searches and testChecked, while byteCount, the storage, bounds plain test
// and assign. Direct reads of bytes, byteCount and bitCount check the layout behind the answers.
// The last test compares both searches with a std::vector<bool> over random contents.
class BitSetTest : public qrtest::EngineTest {
protected:
    // The set goes first because free needs engine_, before the base fixture tears down. A test
    // may leave set_ zeroed, never initialized or already freed, so free has to accept that state.
    void TearDown() override {
        Ops()->free(engine_, &set_);
        EngineTest::TearDown();
    }
    const BitSetOps* Ops() { return BitSetService(engine_); }

    BitSet set_{};
};

TEST_F(BitSetTest, SlotHoldsTheTable) {
    EXPECT_EQ(Ops(), &kBitSetOps);
}

TEST_F(BitSetTest, InitSizesBytesWithASpareByte) {
    // The size is bits / 8 + 1, so a multiple of 8 still gets an extra byte: 8 gives 2, 16 gives
    // 3, and 17 also gives 3.
    struct Case {
        i32 bits;
        u32 bytes;
    } cases[] = {{0, 1}, {1, 1}, {7, 1}, {8, 2}, {16, 3}, {17, 3}, {65536, 8193}};
    for (const Case& c : cases) {
        ASSERT_TRUE(Ops()->init(engine_, &set_, c.bits));
        EXPECT_EQ(set_.byteCount, c.bytes) << c.bits;
        EXPECT_EQ(set_.bitCount, static_cast<u32>(c.bits));
        for (u32 i = 0; i < set_.byteCount; ++i) ASSERT_EQ(set_.bytes[i], 0);
        Ops()->free(engine_, &set_);
        EXPECT_EQ(set_.bytes, nullptr);
        EXPECT_EQ(set_.byteCount, 0u);
        EXPECT_EQ(set_.bitCount, 0u);
    }
}

TEST_F(BitSetTest, SearchesFindSetAndClearBits) {
    ASSERT_TRUE(Ops()->init(engine_, &set_, 16));
    EXPECT_EQ(set_.byteCount, 3u);
    EXPECT_EQ(Ops()->nextSet(engine_, &set_, 0), -1);
    EXPECT_TRUE(Ops()->assign(engine_, &set_, 9, 1));
    // Bit 9 lies in byte 9 / 8 = 1 at position 9 % 8 = 1, counted from the lowest bit, hence 0x02.
    EXPECT_EQ(set_.bytes[1], 0x02);
    EXPECT_EQ(Ops()->nextSet(engine_, &set_, 0), 9);
    // The search includes its starting bit, so a loop over the set bits must continue from the
    // result plus one.
    EXPECT_EQ(Ops()->nextSet(engine_, &set_, 9), 9);
    EXPECT_EQ(Ops()->nextSet(engine_, &set_, 10), -1);
    EXPECT_EQ(Ops()->nextClear(engine_, &set_, 9), 10);
    EXPECT_EQ(Ops()->nextClear(engine_, &set_, 0), 0);
    // A negative start counts as 0, while a start at bitCount or beyond finds nothing.
    EXPECT_EQ(Ops()->nextSet(engine_, &set_, -5), 9);
    EXPECT_EQ(Ops()->nextSet(engine_, &set_, 16), -1);
    EXPECT_TRUE(Ops()->assign(engine_, &set_, 9, 0));
    EXPECT_EQ(Ops()->nextSet(engine_, &set_, 0), -1);
}

// The searches stop at the valid bits even when the spare bits are set.
TEST_F(BitSetTest, SearchesStopAtTheValidBits) {
    // Ten bits take 10 / 8 + 1 = 2 bytes, which leaves bits 10 to 15 stored but not valid.
    ASSERT_TRUE(Ops()->init(engine_, &set_, 10));
    EXPECT_TRUE(Ops()->fill(engine_, &set_, 1));
    EXPECT_EQ(set_.bytes[1], 0xFF);
    EXPECT_EQ(Ops()->nextClear(engine_, &set_, 0), -1);
    EXPECT_EQ(Ops()->nextSet(engine_, &set_, 9), 9);
    // Bit 10 shows the two limits apart: testChecked refuses it by bitCount, while test reads the
    // spare bit that the fill set.
    EXPECT_FALSE(Ops()->testChecked(engine_, &set_, 10));
    EXPECT_TRUE(Ops()->test(engine_, &set_, 10));
    EXPECT_TRUE(Ops()->fill(engine_, &set_, 0));
    EXPECT_EQ(Ops()->nextSet(engine_, &set_, 0), -1);
    EXPECT_TRUE(Ops()->assign(engine_, &set_, 12, 1));  // in the bytes, past the valid bits
    EXPECT_EQ(Ops()->nextSet(engine_, &set_, 0), -1);
}

TEST_F(BitSetTest, AssignGrowMakesTheBitValid) {
    ASSERT_TRUE(Ops()->init(engine_, &set_, 10));
    EXPECT_TRUE(Ops()->fill(engine_, &set_, 1));
    EXPECT_TRUE(Ops()->assignGrow(engine_, &set_, 12, 1));
    // Bit 12 already fits the two bytes, so only the valid count moves, to 12 + 1.
    EXPECT_EQ(set_.bitCount, 13u);
    EXPECT_TRUE(Ops()->testChecked(engine_, &set_, 12));
    // Spare bits that a fill set become valid and stay set.
    EXPECT_TRUE(Ops()->testChecked(engine_, &set_, 10));
    EXPECT_TRUE(Ops()->testChecked(engine_, &set_, 11));
    // Growing into new bytes zeroes them.
    EXPECT_TRUE(Ops()->assignGrow(engine_, &set_, 40, 1));
    // Bit 40 needs 41 valid bits and 41 / 8 + 1 = 6 bytes. Bits 0 to 15 keep the fill, so the
    // first clear bit is 16, the start of the new bytes.
    EXPECT_EQ(set_.byteCount, 6u);
    EXPECT_EQ(set_.bitCount, 41u);
    EXPECT_EQ(Ops()->nextSet(engine_, &set_, 16), 40);
    EXPECT_EQ(Ops()->nextClear(engine_, &set_, 0), 16);
    // A smaller reserve never shrinks.
    EXPECT_TRUE(BitSet_reserve(engine_, &set_, 3));
    EXPECT_EQ(set_.bitCount, 41u);
    EXPECT_EQ(set_.byteCount, 6u);
}

TEST_F(BitSetTest, RefusesBitsOutsideTheSet) {
    ASSERT_TRUE(Ops()->init(engine_, &set_, 8));
    EXPECT_FALSE(Ops()->assignGrow(engine_, &set_, -5, 1));
    EXPECT_EQ(DrainErrors(), std::vector<int32_t>{QR_ERR_INVALID_VALUE});
    // Eight bits occupy two bytes, so 16 is the first index that plain assign and test refuse.
    EXPECT_FALSE(Ops()->assign(engine_, &set_, 16, 1));  // past the bytes
    EXPECT_FALSE(Ops()->assign(engine_, &set_, -1, 1));
    EXPECT_FALSE(Ops()->test(engine_, &set_, 16));
    EXPECT_FALSE(Ops()->test(engine_, &set_, -1));
    EXPECT_FALSE(Ops()->testChecked(engine_, &set_, -1));
    EXPECT_EQ(set_.bytes[0], 0);
    EXPECT_EQ(set_.bytes[1], 0);
    BitSet other{};
    EXPECT_FALSE(Ops()->init(engine_, &other, -1));
    // A single error is expected here, from the failed init: the refused assign and test calls
    // above return false without pushing any.
    EXPECT_EQ(DrainErrors(), std::vector<int32_t>{QR_ERR_INVALID_VALUE});
    EXPECT_EQ(other.bytes, nullptr);
}

TEST_F(BitSetTest, MemoryFailureKeepsTheSet) {
    ASSERT_TRUE(Ops()->init(engine_, &set_, 8));
    ASSERT_TRUE(Ops()->assign(engine_, &set_, 3, 1));
    // Arms a failure of the next allocation; 0 disarms it again. Bit 100 needs 101 / 8 + 1 = 13
    // bytes, so growing from two has to allocate.
    qrtest::FailAllocationAt(1);
    EXPECT_FALSE(Ops()->assignGrow(engine_, &set_, 100, 1));
    qrtest::FailAllocationAt(0);
    EXPECT_EQ(DrainErrors(), std::vector<int32_t>{QR_ERR_OUT_OF_MEMORY});
    EXPECT_EQ(set_.byteCount, 2u);
    EXPECT_EQ(set_.bitCount, 8u);
    EXPECT_TRUE(Ops()->testChecked(engine_, &set_, 3));
}

// The searches against a plain model of the bits.
TEST_F(BitSetTest, SearchesMatchAModel) {
    // The fixed seed makes a failing round repeatable.
    std::mt19937 random(99);
    for (int round = 0; round < 50; ++round) {
        const i32 bits = static_cast<i32>(random() % 200);
        ASSERT_TRUE(Ops()->init(engine_, &set_, bits));
        std::vector<bool> model(bits, false);
        const u32 density = random() % 4;  // sparse to dense
        for (i32 i = 0; i < bits; ++i) {
            // Density 0 sets about one bit in 50, and 1 to 3 set one to three quarters, so both
            // long gaps and long runs occur.
            const bool on = density == 0 ? random() % 50 == 0 : random() % 4 < density;
            model[i] = on;
            Ops()->assign(engine_, &set_, i, on);
        }
        if (round % 3 == 0) {  // noise past the valid bits
            // With 10 valid bits this sets bits 10 to 15. The model knows nothing of them, so a
            // search that strays past bitCount gives a different answer.
            for (u32 i = set_.bitCount; i < set_.byteCount * 8; ++i) {
                set_.bytes[i / 8] |= static_cast<u8>(1u << (i % 8));
            }
        }
        // The starts run from one before the first bit to one past bitCount, so both out-of-range
        // sides are compared too, even for an empty set.
        for (i32 from = -1; from <= bits + 1; ++from) {
            i32 set = -1;
            i32 clear = -1;
            for (i32 i = from < 0 ? 0 : from; i < bits; ++i) {
                if (set < 0 && model[i]) set = i;
                if (clear < 0 && !model[i]) clear = i;
            }
            ASSERT_EQ(Ops()->nextSet(engine_, &set_, from), set) << bits << " " << from;
            ASSERT_EQ(Ops()->nextClear(engine_, &set_, from), clear) << bits << " " << from;
        }
        Ops()->free(engine_, &set_);
    }
}

}  // namespace
