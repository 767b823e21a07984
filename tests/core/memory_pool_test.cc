// memory_pool_test.cc - the memory pool, and engines that live in one.
#include "engine/core/memory_pool.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "engine/core/memory.h"
#include "tests/support/engine_fixture.h"

namespace {

// A caller block for a pool, 8-byte aligned, plus a spare word so that a
// misaligned start can be tried.
struct PoolBuffer {
    // Rounds up to whole words and adds the spare one: 4096 bytes give 4111 / 8 = 513 words, 4104
    // bytes. The pool lives in this storage, so the buffer must outlive it.
    explicit PoolBuffer(size_t bytes) : words((bytes + 15) / 8) {}
    void* start() { return words.data(); }
    std::vector<uint64_t> words;
};

// Distance in bytes from the start of the pool, which is also the start of the caller's block.
u32 OffsetOf(MemoryPool* pool, const void* payload) {
    return static_cast<u32>(static_cast<const char*>(payload) - reinterpret_cast<char*>(pool));
}

// MemoryPool_stats takes null for each figure that is not wanted.
u32 FreeBytes(MemoryPool* pool) {
    u32 freeBytes = 0;
    MemoryPool_stats(pool, nullptr, &freeBytes, nullptr, nullptr);
    return freeBytes;
}

TEST(MemoryPool, BlockSizesAndBins) {
    // A block is the request plus 4 bytes, rounded up to a multiple of 8 and never below 16: 12 +
    // 4 = 16 fits exactly, 13 + 4 = 17 becomes 24, and 29 + 4 = 33 becomes 40.
    const struct {
        u32 request;
        u32 block;
    } cases[] = {{0, 16}, {1, 16}, {8, 16}, {12, 16}, {13, 24}, {29, 40}, {0x1fff4, 0x1fff8}};
    for (const auto& c : cases) EXPECT_EQ(c.block, MemoryPool_blockSizeFor(c.request)) << c.request;
    // 0x1fff5 + 4 = 0x1fff9 rounds up to 0x20000, past the largest block.
    EXPECT_GT(MemoryPool_blockSizeFor(0x1fff5), MEMORY_POOL_MAX_BLOCK);
    // A bin covers one power of two, numbered by the exponent less 2: 32 to 63 is 2^5 and up, bin
    // 3, and 65536 is 2^16, bin 14. The largest block, 0x1fff8, is still below 2^17 and shares bin
    // 14.
    const struct {
        u32 size;
        u32 bin;
    } bins[] = {{16, 2}, {31, 2}, {32, 3}, {63, 3}, {64, 4}, {65536, 14}, {0x1fff8, 14}};
    for (const auto& b : bins) EXPECT_EQ(b.bin, MemoryPool_binOf(b.size)) << b.size;
}

TEST(MemoryPool, InitRefusesBlocksThatCannotHoldAPool) {
    PoolBuffer buffer(4096);
    char* base = static_cast<char*>(buffer.start());
    // The size is rounded down to a multiple of 8 before it is compared with the minimum, so 223
    // counts as 216 and is refused, while 1213 gives a pool of 1208.
    const struct {
        const char* name;
        void* block;
        u32 size;
        bool accepted;
        u32 poolSize;
    } cases[] = {
        {"NULL", nullptr, 4096, false, 0},
        {"not 8-byte aligned", base + 4, 1000, false, 0},
        {"below 224", base, 216, false, 0},
        {"223 rounds down below 224", base, 223, false, 0},
        {"smallest", base, 224, true, 224},
        {"rounded down to 8", base, 1213, true, 1208},
    };
    for (const auto& c : cases) {
        MemoryPool* pool = MemoryPool_init(c.block, c.size);
        EXPECT_EQ(c.accepted, pool != nullptr) << c.name;
        if (pool == nullptr) continue;
        u32 size = 0;
        u32 header = 0;
        u32 highWater = 0;
        MemoryPool_stats(pool, &size, nullptr, &header, &highWater);
        EXPECT_EQ(c.poolSize, size) << c.name;
        EXPECT_EQ(MEMORY_POOL_HEADER_SIZE, header) << c.name;
        // The framing takes 208 bytes, so the smallest pool of 224 has 16 free bytes, just one
        // block of the smallest size.
        EXPECT_EQ(c.poolSize - MEMORY_POOL_FRAMING, FreeBytes(pool)) << c.name;
        // With nothing allocated yet, the high-water mark stands at the offset of the first block.
        EXPECT_EQ(MEMORY_POOL_FIRST_BLOCK, highWater) << c.name;
    }
}

TEST(MemoryPool, FirstAllocationSplitsTheOnlyBlock) {
    // 208 bytes go to the pool's framing, which leaves a round 1000 free. Other tests here use the
    // same sum.
    PoolBuffer buffer(208 + 1000);
    MemoryPool* pool = MemoryPool_init(buffer.start(), 208 + 1000);
    ASSERT_NE(pool, nullptr);
    EXPECT_EQ(1000u, FreeBytes(pool));
    void* p = MemoryPool_alloc(pool, 1);
    ASSERT_NE(p, nullptr);
    // The payload starts 4 bytes into its block. A request for 1 byte takes a 16-byte block, so 12
    // bytes are usable and 1000 - 16 = 984 stay free.
    EXPECT_EQ(MEMORY_POOL_FIRST_BLOCK + 4, OffsetOf(pool, p));
    EXPECT_EQ(12u, MemoryPool_payloadSize(pool, p));
    EXPECT_EQ(984u, FreeBytes(pool));
    u32 highWater = 0;
    MemoryPool_stats(pool, nullptr, nullptr, nullptr, &highWater);
    // The mark moves to the end of the block just handed out.
    EXPECT_EQ(MEMORY_POOL_FIRST_BLOCK + 16, highWater);
    EXPECT_TRUE(MemoryPool_contains(pool, p));
    // Neither the pool's own header nor the address just past its last byte counts as inside.
    EXPECT_FALSE(MemoryPool_contains(pool, pool));
    EXPECT_FALSE(MemoryPool_contains(pool, reinterpret_cast<char*>(pool) + 1208));
}

TEST(MemoryPool, EveryPayloadIsEightByteAligned) {
    PoolBuffer buffer(8192);
    MemoryPool* pool = MemoryPool_init(buffer.start(), 8192);
    // The sizes mix 16-byte blocks with larger ones, so later payloads start at varied offsets. As
    // a payload lies 4 bytes into its block, blocks must start 4 bytes off an 8-byte boundary for
    // this to hold.
    for (u32 size : {0u, 1u, 3u, 5u, 9u, 12u, 13u, 17u, 31u, 100u, 7u}) {
        void* p = MemoryPool_alloc(pool, size);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(p) % 8) << size;
        EXPECT_GE(MemoryPool_payloadSize(pool, p), size);
    }
}

TEST(MemoryPool, RequestsAboveTheLargestBlockAreRefused) {
    PoolBuffer buffer(300000);
    // Large enough to hold any of the first two requests, so they are refused for the block limit
    // and not for lack of space.
    MemoryPool* pool = MemoryPool_init(buffer.start(), 300000);
    ASSERT_NE(pool, nullptr);
    EXPECT_EQ(nullptr, MemoryPool_alloc(pool, 0x1fff5));
    EXPECT_EQ(nullptr, MemoryPool_alloc(pool, 0x1fffc));
    // Adding 4 to this size wraps to 3 in 32 bits, so a plain sum would make it look like a tiny
    // request.
    EXPECT_EQ(nullptr, MemoryPool_alloc(pool, 0xffffffffu));
    void* largest = MemoryPool_alloc(pool, 0x1fff4);
    ASSERT_NE(largest, nullptr);
    EXPECT_EQ(0x1fff4u, MemoryPool_payloadSize(pool, largest));
}

TEST(MemoryPool, NeighboursMergeOnFree) {
    PoolBuffer buffer(208 + 1000);
    MemoryPool* pool = MemoryPool_init(buffer.start(), 208 + 1000);
    // Each request for 20 bytes takes a 24-byte block, and the three lie side by side at the front
    // of the pool.
    void* a = MemoryPool_alloc(pool, 20);
    void* b = MemoryPool_alloc(pool, 20);
    void* c = MemoryPool_alloc(pool, 20);
    ASSERT_TRUE(a && b && c);
    MemoryPool_free(pool, b);
    MemoryPool_free(pool, a);  // merges forward with b
    // 2 * 24 - 4 = 44 bytes need a 48-byte block, which is exactly a and b joined. Getting address
    // a back shows that they merged.
    EXPECT_EQ(a, MemoryPool_alloc(pool, 2 * 24 - 4));  // one block of A and B
    MemoryPool_free(pool, a);
    MemoryPool_free(pool, c);  // merges with A+B and with the free rest
    EXPECT_EQ(1000u, FreeBytes(pool));
    // The free total alone would also be 1000 for scattered pieces. A request of 996 + 4 bytes
    // succeeds only if they form one block again.
    void* whole = MemoryPool_alloc(pool, 996);
    EXPECT_EQ(a, whole);
}

TEST(MemoryPool, ASecondFreeChangesNothing) {
    PoolBuffer buffer(208 + 1000);
    MemoryPool* pool = MemoryPool_init(buffer.start(), 208 + 1000);
    void* a = MemoryPool_alloc(pool, 20);
    void* b = MemoryPool_alloc(pool, 20);
    // Stays in use so that a and b merge with each other but not with the free rest of the pool.
    void* guard = MemoryPool_alloc(pool, 20);
    ASSERT_TRUE(a && b && guard);
    MemoryPool_free(pool, a);
    MemoryPool_free(pool, b);  // absorbed backwards into a
    const u32 freeBytes = FreeBytes(pool);
    // A copy of the whole buffer, headers and links included. Comparing it afterwards shows that
    // the repeated frees wrote nothing, which the free total could not.
    std::vector<uint64_t> before = buffer.words;
    MemoryPool_free(pool, b);
    MemoryPool_free(pool, a);
    EXPECT_FALSE(MemoryPool_isAllocated(pool, a));
    EXPECT_FALSE(MemoryPool_isAllocated(pool, b));
    EXPECT_EQ(freeBytes, FreeBytes(pool));
    EXPECT_EQ(before, buffer.words);
}

TEST(MemoryPool, TakesTheLargestBlockOfTheBinUnlessOneFitsExactly) {
    PoolBuffer buffer(4096);
    MemoryPool* pool = MemoryPool_init(buffer.start(), 4096);
    // Free blocks of 40, 56 and 48 bytes, kept apart by blocks in use.
    void* b40 = MemoryPool_alloc(pool, 36);
    void* g1 = MemoryPool_alloc(pool, 4);
    void* b56 = MemoryPool_alloc(pool, 52);
    void* g2 = MemoryPool_alloc(pool, 4);
    void* b48 = MemoryPool_alloc(pool, 44);
    void* g3 = MemoryPool_alloc(pool, 4);
    ASSERT_TRUE(b40 && g1 && b56 && g2 && b48 && g3);
    MemoryPool_free(pool, b40);
    MemoryPool_free(pool, b56);
    MemoryPool_free(pool, b48);
    const u32 freeBytes = FreeBytes(pool);

    // A 32-byte block (requests 21..28) has no exact fit in its bin: the
    // 56-byte block is split, leaving 24 bytes.
    void* p = MemoryPool_alloc(pool, 28);
    EXPECT_EQ(b56, p);
    EXPECT_EQ(28u, MemoryPool_payloadSize(pool, p));
    // Only the 32 bytes handed out leave the free total; the 24 left over from 56 go back as a
    // free block.
    EXPECT_EQ(freeBytes - 32, FreeBytes(pool));
    // Exactly 48 bytes: the 48-byte block.
    EXPECT_EQ(b48, MemoryPool_alloc(pool, 44));
    // The 40-byte block was passed over by both earlier requests and is now the exact fit for 36 +
    // 4.
    EXPECT_EQ(b40, MemoryPool_alloc(pool, 36));
}

TEST(MemoryPool, MergesStopAtTheLargestBlock) {
    // Two full-size pieces and a remainder of 16 bytes: the last piece is
    // shortened so that no tail is too small to hold a free block.
    const u32 size = MEMORY_POOL_FRAMING + 2 * MEMORY_POOL_MAX_BLOCK + 8;
    PoolBuffer buffer(size);
    MemoryPool* pool = MemoryPool_init(buffer.start(), size);
    ASSERT_NE(pool, nullptr);
    EXPECT_EQ(size - MEMORY_POOL_FRAMING, FreeBytes(pool));
    void* first = MemoryPool_alloc(pool, MEMORY_POOL_MAX_BLOCK - 4);
    // After the first full block, MAX + 8 bytes remain. A second full block would leave a tail of
    // 8, below the 16-byte minimum, so the second piece is MAX - 8 and the tail 16. Each request
    // is its block less 4.
    void* second = MemoryPool_alloc(pool, MEMORY_POOL_MAX_BLOCK - 12);
    void* tail = MemoryPool_alloc(pool, 12);
    ASSERT_TRUE(first && second && tail);
    EXPECT_EQ(0u, FreeBytes(pool));
    MemoryPool_free(pool, first);
    MemoryPool_free(pool, tail);
    // first and second together would be 2 * MAX - 8, and second and tail MAX + 8.
    MemoryPool_free(pool, second);  // merges with neither: both sums are too large
    EXPECT_EQ(size - MEMORY_POOL_FRAMING, FreeBytes(pool));
    // Each piece comes back at its old address, which shows that the three stayed separate.
    EXPECT_EQ(tail, MemoryPool_alloc(pool, 12));
    EXPECT_EQ(first, MemoryPool_alloc(pool, MEMORY_POOL_MAX_BLOCK - 4));
    // The piece still free is 8 bytes shorter than this request needs.
    EXPECT_EQ(nullptr, MemoryPool_alloc(pool, MEMORY_POOL_MAX_BLOCK - 4));
    EXPECT_EQ(second, MemoryPool_alloc(pool, MEMORY_POOL_MAX_BLOCK - 12));
}

// ---- Engines in a pool -------------------------------------------------------

class PoolEngineTest : public ::testing::Test {
protected:
    // Called by each test, since the pool size differs. The host counters are read before the
    // engine is created, so a host allocation made during creation shows up in later comparisons.
    void Create(u32 size) {
        buffer_ = std::make_unique<PoolBuffer>(size);
        spec_ = MemoryPoolSpec{buffer_->start(), size};
        platform_ = PlatformTable{qrtest::SizedRoutines(), &spec_, nullptr};
        hostLive_ = qrtest::Host().liveBlocks;
        hostAllocations_ = qrtest::Host().allocations;
        engine_ = qrCreateEngine(0, &platform_);
    }
    void TearDown() override {
        // engine_ stays null when creation was refused. Otherwise the test must have set
        // startBytes_, the count that DestroyChecked is given. The engine is destroyed here while
        // buffer_, which holds its memory, still exists.
        if (engine_ != nullptr) {
            qrtest::DestroyChecked(engine_, startBytes_, hostLive_);
        }
        // Clears a forced failure left behind by a test that stopped at an ASSERT.
        qrtest::FailAllocationAt(0);
    }
    std::unique_ptr<PoolBuffer> buffer_;
    MemoryPoolSpec spec_{};
    PlatformTable platform_{};
    EngineHandle* engine_ = nullptr;
    u32 startBytes_ = 0;
    int64_t hostLive_ = 0;
    int64_t hostAllocations_ = 0;
};

TEST_F(PoolEngineTest, LivesEntirelyInThePool) {
    Create(64 * 1024);
    ASSERT_NE(engine_, nullptr);
    MemoryPool* pool = engine_->data->pool;
    EXPECT_TRUE(MemoryPool_contains(pool, engine_));
    EXPECT_TRUE(MemoryPool_contains(pool, engine_->data));
    EXPECT_TRUE(MemoryPool_contains(pool, engine_->services));
    // Read before the cursors are allocated, as the figure for the engine alone.
    startBytes_ = qrtest::Stat(engine_, QR_PROP_BYTES_IN_USE);
    u32 highWater = 0;
    EXPECT_EQ(0, qrGetProperty(engine_, 0, QR_PROP_POOL_HIGH_WATER, nullptr, &highWater));
    EXPECT_GT(highWater, MEMORY_POOL_FIRST_BLOCK);

    // All nine are held at once, so the pool has to reach beyond its earlier mark.
    void* cursors[9];
    for (void*& c : cursors) {
        c = Api(engine_)->allocCursor(engine_, 40);
        ASSERT_NE(c, nullptr);
        EXPECT_TRUE(MemoryPool_contains(pool, c));
    }
    // hostAllocations_ dates from before creation, so this covers the engine itself as well as the
    // cursors.
    EXPECT_EQ(hostAllocations_, qrtest::Host().allocations) << "no host allocation";
    u32 raised = 0;
    EXPECT_EQ(0, qrGetProperty(engine_, 0, QR_PROP_POOL_HIGH_WATER, nullptr, &raised));
    EXPECT_GT(raised, highWater);
    for (void* c : cursors) Api(engine_)->freeCursor(engine_, c);
}

TEST_F(PoolEngineTest, LargeRequestsFallBackToTheHostAndKeepTheirBytes) {
    Create(64 * 1024);
    ASSERT_NE(engine_, nullptr);
    startBytes_ = qrtest::Stat(engine_, QR_PROP_BYTES_IN_USE);
    unsigned char* block = static_cast<unsigned char*>(Memory_alloc(engine_, 1000, 0, 0));
    ASSERT_NE(block, nullptr);
    EXPECT_TRUE(MemoryPool_contains(engine_->data->pool, block));
    // The count rises by what the pool block can hold and not by what was asked: 1000 + 4 rounds
    // up to a 1008-byte block with 1004 bytes of payload.
    EXPECT_EQ(startBytes_ + MemoryPool_payloadSize(engine_->data->pool, block),
              qrtest::Stat(engine_, QR_PROP_BYTES_IN_USE));
    // A pattern that can be recognised after the block has moved.
    for (int i = 0; i < 1000; ++i) block[i] = static_cast<unsigned char>(i * 7);

    // Equal or smaller: the same block, nothing counted.
    const u32 reallocs = qrtest::Stat(engine_, QR_PROP_REALLOC_COUNT);
    const u32 bytes = qrtest::Stat(engine_, QR_PROP_BYTES_IN_USE);
    EXPECT_EQ(block, Memory_realloc(engine_, block, 500, 0, 0));
    EXPECT_EQ(reallocs, qrtest::Stat(engine_, QR_PROP_REALLOC_COUNT));
    EXPECT_EQ(bytes, qrtest::Stat(engine_, QR_PROP_BYTES_IN_USE));

    // Larger than any pool block: one host allocation.
    block = static_cast<unsigned char*>(Memory_realloc(engine_, block, 200000, 0, 0));
    ASSERT_NE(block, nullptr);
    EXPECT_FALSE(MemoryPool_contains(engine_->data->pool, block));
    EXPECT_EQ(hostAllocations_ + 1, qrtest::Host().allocations);
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(block) % 8);
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(static_cast<unsigned char>(i * 7), block[i]);
    // Fills the grown part too, so that the next move is checked over all 200000 bytes and not
    // just the first 1000.
    for (int i = 1000; i < 200000; ++i) block[i] = static_cast<unsigned char>(i);

    // A host block grows again with all its bytes, whatever blockSize says.
    block = static_cast<unsigned char*>(Memory_realloc(engine_, block, 300000, 0, 0));
    ASSERT_NE(block, nullptr);
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(static_cast<unsigned char>(i * 7), block[i]);
    for (int i = 1000; i < 200000; ++i) ASSERT_EQ(static_cast<unsigned char>(i), block[i]);
    Memory_free(engine_, block);
    // Back at the starting count, so neither the pool block nor the host blocks left anything
    // behind in it.
    EXPECT_EQ(startBytes_, qrtest::Stat(engine_, QR_PROP_BYTES_IN_USE));
}

TEST_F(PoolEngineTest, ADoubleFreeIsCountedButChangesNothingElse) {
    Create(16 * 1024);
    ASSERT_NE(engine_, nullptr);
    startBytes_ = qrtest::Stat(engine_, QR_PROP_BYTES_IN_USE);
    void* a = Memory_alloc(engine_, 24, 0, 0);
    void* b = Memory_alloc(engine_, 24, 0, 0);
    ASSERT_TRUE(a && b);
    Memory_free(engine_, a);
    Memory_free(engine_, b);
    // Read after the two proper frees, so the difference below comes from the repeated ones only.
    const u32 frees = qrtest::Stat(engine_, QR_PROP_FREE_COUNT);
    Memory_free(engine_, b);
    Memory_free(engine_, a);
    EXPECT_EQ(frees + 2, qrtest::Stat(engine_, QR_PROP_FREE_COUNT));
    EXPECT_EQ(startBytes_, qrtest::Stat(engine_, QR_PROP_BYTES_IN_USE));
}

TEST_F(PoolEngineTest, APoolTooSmallForTheEngineIsRefused) {
    // The smallest size the pool accepts has no room for an engine. Creation must then give null
    // without turning to the host, and TearDown has nothing to destroy.
    Create(MEMORY_POOL_MIN_SIZE);
    EXPECT_EQ(nullptr, engine_);
    EXPECT_EQ(hostAllocations_, qrtest::Host().allocations);
}

TEST_F(PoolEngineTest, AFullPoolFallsBackToTheHostAndFailsWithoutIt) {
    Create(4096);
    ASSERT_NE(engine_, nullptr);
    startBytes_ = qrtest::Stat(engine_, QR_PROP_BYTES_IN_USE);
    MemoryPool* pool = engine_->data->pool;
    std::vector<void*> blocks;
    void* p = nullptr;
    // Runs until the first block outside the pool. That block is kept in the list too, so exactly
    // one host allocation is expected and it is freed with the rest.
    do {
        p = Memory_alloc(engine_, 64, 0, 0);
        ASSERT_NE(p, nullptr);
        blocks.push_back(p);
    } while (MemoryPool_contains(pool, p));
    EXPECT_EQ(hostAllocations_ + 1, qrtest::Host().allocations);

    // With a failing host, a full pool records 1.
    qrtest::FailAllocationAt(1, true);
    EXPECT_EQ(nullptr, Memory_alloc(engine_, 64, 0, 0));
    EXPECT_EQ(nullptr, Memory_calloc(engine_, 64, 0, 0));
    qrtest::FailAllocationAt(0);
    // Two failed calls left two codes. Each read removes one, and the third finds nothing.
    EXPECT_EQ(QR_ERR_OUT_OF_MEMORY, qrGetLastError(engine_));
    EXPECT_EQ(QR_ERR_OUT_OF_MEMORY, qrGetLastError(engine_));
    EXPECT_EQ(0, qrGetLastError(engine_));
    // Returns the pool blocks and the host block before TearDown hands the starting counts to
    // DestroyChecked.
    for (void* block : blocks) Memory_free(engine_, block);
}

TEST_F(PoolEngineTest, EveryFailedHostAllocationDuringCreationIsHarmless) {
    // The pool engine asks the host for nothing during creation.
    qrtest::FailAllocationAt(1, true);
    // The failure is set before this call, so creation succeeds only if it makes no host request.
    Create(64 * 1024);
    qrtest::FailAllocationAt(0);
    ASSERT_NE(engine_, nullptr);
    startBytes_ = qrtest::Stat(engine_, QR_PROP_BYTES_IN_USE);
}

}  // namespace
