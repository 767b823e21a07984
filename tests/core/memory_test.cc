// memory_test.cc - the memory service and its counting.
#include "engine/core/memory.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <cstring>
#include <vector>

#include "tests/support/engine_fixture.h"

namespace {

using qrtest::Stat;

// Takes a snapshot of the engine's memory counters, runs calls of the memory service and compares
// the counters afterwards. What counts as bytes in use depends on the host routines: one per live
// block in the MemoryTest fixture, the usable size with the sized routines, and nothing per block
// when blockSize is null. Failure tests make a chosen host allocation fail with FailAllocationAt
// and switch that off with 0 before going on.
struct Counters {
    u32 bytes, peak, allocs, frees, reallocs;
};

Counters Read(EngineHandle* engine) {
    // The values are matched to the fields by position, so this order must follow the declaration
    // of Counters.
    return Counters{Stat(engine, QR_PROP_BYTES_IN_USE), Stat(engine, QR_PROP_PEAK_BYTES),
                    Stat(engine, QR_PROP_ALLOC_COUNT), Stat(engine, QR_PROP_FREE_COUNT),
                    Stat(engine, QR_PROP_REALLOC_COUNT)};
}

class MemoryTest : public qrtest::EngineTest {};

TEST_F(MemoryTest, ToolStyleCountingCountsLiveBlocks) {
    const Counters before = Read(engine_);
    void* blocks[10];
    for (void*& block : blocks) {
        block = Memory_alloc(engine_, 100, 0, 0);
        ASSERT_NE(block, nullptr);
    }
    // Ten blocks of 100 bytes add 10 and not 1000.
    EXPECT_EQ(before.bytes + 10, Stat(engine_, QR_PROP_BYTES_IN_USE));
    for (void* block : blocks) Memory_free(engine_, block);
    const Counters after = Read(engine_);
    EXPECT_EQ(before.bytes, after.bytes);
    EXPECT_EQ(before.allocs + 10, after.allocs);
    EXPECT_EQ(before.frees + 10, after.frees);
    // Only a lower bound, since the peak may have been reached before this test's blocks existed.
    EXPECT_GE(after.peak, before.bytes + 10);
    u32 highWater = 99;
    // Without a pool the property is refused: the call returns -1 and records a code.
    EXPECT_EQ(-1, qrGetProperty(engine_, 0, QR_PROP_POOL_HIGH_WATER, nullptr, &highWater));
    EXPECT_EQ((std::vector<int32_t>{QR_ERR_INVALID_OPERATION}), DrainErrors());
    EXPECT_EQ(0u, engine_->data->stats.poolHighWater);
}

TEST_F(MemoryTest, FreeOfNullCountsAFreeOnly) {
    const Counters before = Read(engine_);
    Memory_free(engine_, nullptr);
    const Counters after = Read(engine_);
    EXPECT_EQ(before.bytes, after.bytes);
    EXPECT_EQ(before.frees + 1, after.frees);
}

TEST_F(MemoryTest, FailuresRecordOutOfMemoryAndKeepTheOldBlock) {
    char* block = static_cast<char*>(Memory_alloc(engine_, 16, 0, 0));
    ASSERT_NE(block, nullptr);
    // Fifteen characters and the terminator fill the block exactly.
    std::memcpy(block, "fifteen letters", 16);
    const Counters before = Read(engine_);
    const struct {
        const char* name;
        // The entries are lambdas without captures, which convert to plain function pointers, so
        // the engine and the block are passed in.
        void* (*call)(EngineHandle*, void*);
    } cases[] = {
        {"alloc", [](EngineHandle* e, void*) { return Memory_alloc(e, 8, 0, 0); }},
        {"calloc", [](EngineHandle* e, void*) { return Memory_calloc(e, 8, 0, 0); }},
        {"realloc", [](EngineHandle* e, void* p) { return Memory_realloc(e, p, 4096, 0, 0); }},
        {"realloc of NULL", [](EngineHandle* e, void*) { return Memory_realloc(e, nullptr, 8, 0, 0); }},
    };
    for (const auto& c : cases) {
        qrtest::FailAllocationAt(1);
        EXPECT_EQ(nullptr, c.call(engine_, block)) << c.name;
        qrtest::FailAllocationAt(0);
        // One failed call must leave exactly one code. Draining it here also keeps it out of the
        // next case.
        EXPECT_EQ((std::vector<int32_t>{QR_ERR_OUT_OF_MEMORY}), DrainErrors()) << c.name;
        const Counters after = Read(engine_);
        EXPECT_EQ(before.bytes, after.bytes) << c.name;
        EXPECT_EQ(before.allocs, after.allocs) << c.name;
        EXPECT_EQ(before.reallocs, after.reallocs) << c.name;
    }
    // A failed realloc leaves the old block with its contents and its owner, so it still has to be
    // freed.
    EXPECT_STREQ("fifteen letters", block);
    Memory_free(engine_, block);
}

TEST_F(MemoryTest, CallocClearsAndReallocKeepsTheBytes) {
    unsigned char* block = static_cast<unsigned char*>(Memory_calloc(engine_, 64, 0, 0));
    ASSERT_NE(block, nullptr);
    for (int i = 0; i < 64; ++i) ASSERT_EQ(0, block[i]);
    for (int i = 0; i < 64; ++i) block[i] = static_cast<unsigned char>(i);
    block = static_cast<unsigned char*>(Memory_realloc(engine_, block, 100000, 0, 0));
    ASSERT_NE(block, nullptr);
    // Only the first 64 bytes are defined after growing; the rest is not checked.
    for (int i = 0; i < 64; ++i) ASSERT_EQ(i, block[i]);
    Memory_free(engine_, block);
}

TEST(MemoryCounting, SizedHostCountsUsableBytesAndMovesAsReallocations) {
    const int64_t live = qrtest::Host().liveBlocks;
    PlatformTable platform{qrtest::SizedRoutines(), nullptr, nullptr};
    EngineHandle* engine = qrCreateEngine(0, &platform);
    ASSERT_NE(engine, nullptr);
    const Counters before = Read(engine);

    void* small = Memory_alloc(engine, 100, 0, 0);
    ASSERT_NE(small, nullptr);
    // The allocator may give more than the 100 bytes asked for, so the expected count comes from
    // the block itself.
    const u32 smallSize = static_cast<u32>(malloc_usable_size(small));
    EXPECT_GE(smallSize, 100u);
    EXPECT_EQ(before.bytes + smallSize, Stat(engine, QR_PROP_BYTES_IN_USE));
    EXPECT_EQ(before.bytes + smallSize, Stat(engine, QR_PROP_PEAK_BYTES));

    void* big = Memory_realloc(engine, small, 1 << 20, 0, 0);
    ASSERT_NE(big, nullptr);
    const u32 bigSize = static_cast<u32>(malloc_usable_size(big));
    EXPECT_EQ(before.bytes + bigSize, Stat(engine, QR_PROP_BYTES_IN_USE));
    // The reallocation counter rises only when the block changed its address. A block grown in
    // place leaves it alone, and in neither case is a second allocation counted.
    EXPECT_EQ(before.reallocs + (big != small ? 1u : 0u), Stat(engine, QR_PROP_REALLOC_COUNT));
    EXPECT_EQ(before.allocs + 1, Stat(engine, QR_PROP_ALLOC_COUNT));

    Memory_free(engine, big);
    EXPECT_EQ(before.bytes, Stat(engine, QR_PROP_BYTES_IN_USE));
    // The peak holds the big block alone on top of the starting bytes: the old and new blocks are
    // not counted together during the move, and freeing does not lower it.
    EXPECT_EQ(before.bytes + bigSize, Stat(engine, QR_PROP_PEAK_BYTES));
    qrtest::DestroyChecked(engine, before.bytes, live);
}

TEST(MemoryCounting, AHostWithoutBlockSizeCountsNothing) {
    const int64_t live = qrtest::Host().liveBlocks;
    // Works on a copy, so that clearing blockSize does not change the table other tests use.
    PlatformRoutines routines = *qrtest::SizedRoutines();
    routines.blockSize = nullptr;
    PlatformTable platform{&routines, nullptr, nullptr};
    EngineHandle* engine = qrCreateEngine(0, &platform);
    ASSERT_NE(engine, nullptr);
    // This fixed amount is there from creation. The 1000-byte block adds nothing to it, as its
    // size cannot be asked for.
    EXPECT_EQ(ENGINE_DATA_COUNTED_SIZE, Stat(engine, QR_PROP_BYTES_IN_USE));
    void* block = Memory_alloc(engine, 1000, 0, 0);
    EXPECT_EQ(ENGINE_DATA_COUNTED_SIZE, Stat(engine, QR_PROP_BYTES_IN_USE));
    Memory_free(engine, block);
    qrtest::DestroyChecked(engine, ENGINE_DATA_COUNTED_SIZE, live);
}

TEST_F(MemoryTest, CopyGoesForwardAndSwapExchangesEveryByte) {
    char text[] = "abcdefgh";
    // The source comes before the destination. Bytes 0 and 1 land at 2 and 3, are then read again
    // and land at 4 and 5, which gives "ababab".
    Memory_copy(engine_, text, text + 2, 4);  // forward: the leading bytes repeat
    EXPECT_STREQ("ababab" "gh", text);
    char back[] = "abcdefgh";
    Memory_copy(engine_, back + 2, back, 4);
    EXPECT_STREQ("cdefefgh", back);

    // Covers nothing, odd and even lengths, and the full array.
    for (u32 n : {0u, 1u, 2u, 3u, 4u, 7u, 11u}) {
        unsigned char a[11];
        unsigned char b[11];
        for (int i = 0; i < 11; ++i) {
            a[i] = static_cast<unsigned char>(i);
            b[i] = static_cast<unsigned char>(100 + i);
        }
        Memory_swap(engine_, a, b, n);
        for (u32 i = 0; i < 11; ++i) {
            // Elements from n on must keep their old values, which shows a swap that runs too far.
            EXPECT_EQ(i < n ? 100 + i : i, a[i]) << n;
            EXPECT_EQ(i < n ? i : 100 + i, b[i]) << n;
        }
    }
}

}  // namespace
