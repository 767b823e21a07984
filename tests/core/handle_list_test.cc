// handle_list_test.cc - handle lists: node blocks of 4, release, contains.
#include "engine/core/handle_list.h"

#include <gtest/gtest.h>

#include "tests/support/engine_fixture.h"

namespace {

// Hands out payloads from a handle list and checks the list's own fields afterwards: the chain of
// used nodes, the free nodes and the block counts. list_ is initialised after the base SetUp and
// freed before the base TearDown, because both calls need engine_.
class HandleListTest : public qrtest::EngineTest {
protected:
    void SetUp() override {
        qrtest::EngineTest::SetUp();
        HandleList_init(engine_, &list_);
    }
    void TearDown() override {
        HandleList_free(engine_, &list_);
        qrtest::EngineTest::TearDown();
    }
    HandleList list_{};
};

TEST_F(HandleListTest, TheFifthPayloadAddsASecondNodeBlock) {
    void* payloads[5];
    for (int i = 0; i < 4; ++i) {
        payloads[i] = HandleList_alloc(engine_, &list_, 8);
        ASSERT_NE(payloads[i], nullptr);
    }
    // Four payloads use up the first node block, so freeNodes is null and the fifth call has to
    // add a block and grow the block array from 1 to 2.
    EXPECT_EQ(1u, list_.blockCount);
    EXPECT_EQ(1u, list_.blockCapacity);
    EXPECT_EQ(nullptr, list_.freeNodes);
    payloads[4] = HandleList_alloc(engine_, &list_, 8);
    ASSERT_NE(payloads[4], nullptr);
    EXPECT_EQ(2u, list_.blockCount);
    EXPECT_EQ(2u, list_.blockCapacity);
    // Most recent first.
    EXPECT_EQ(payloads[4], list_.used->payload);
    EXPECT_EQ(payloads[3], list_.used->next->payload);
    for (void* p : payloads) EXPECT_TRUE(HandleList_contains(engine_, &list_, p));
}

TEST_F(HandleListTest, ReleasingTwiceChangesNothingTheSecondTime) {
    void* a = HandleList_alloc(engine_, &list_, 16);
    void* b = HandleList_alloc(engine_, &list_, 16);
    ASSERT_TRUE(a != nullptr && b != nullptr);
    // Read before the first release: of the four releases that follow (a, a again, null, a foreign
    // address) one may count as a free.
    const u32 frees = qrtest::Stat(engine_, QR_PROP_FREE_COUNT);
    HandleList_release(engine_, &list_, a);
    EXPECT_FALSE(HandleList_contains(engine_, &list_, a));
    EXPECT_TRUE(HandleList_contains(engine_, &list_, b));
    HandleList_release(engine_, &list_, a);
    HandleList_release(engine_, &list_, nullptr);
    int outsider = 0;
    HandleList_release(engine_, &list_, &outsider);
    EXPECT_EQ(frees + 1, qrtest::Stat(engine_, QR_PROP_FREE_COUNT));
    EXPECT_EQ(b, list_.used->payload);
    EXPECT_EQ(nullptr, list_.used->next);
    // The freed node is reused without a new block.
    void* c = HandleList_alloc(engine_, &list_, 16);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(1u, list_.blockCount);
    EXPECT_FALSE(HandleList_contains(engine_, &list_, nullptr));
}

TEST_F(HandleListTest, AFailedPayloadLeavesTheListUnchangedButKeepsTheNewBlock) {
    qrtest::FailAllocationAt(3);  // block array, node block, then the payload
    EXPECT_EQ(nullptr, HandleList_alloc(engine_, &list_, 8));
    // Ends the forced failure so that the retry below can succeed.
    qrtest::FailAllocationAt(0);
    EXPECT_EQ((std::vector<int32_t>{QR_ERR_OUT_OF_MEMORY}), DrainErrors());
    // The node block was obtained before the payload failed, so it stays with its nodes free,
    // while no node without a payload may appear in used.
    EXPECT_EQ(nullptr, list_.used);
    EXPECT_EQ(1u, list_.blockCount);
    EXPECT_NE(nullptr, list_.freeNodes);
    void* p = HandleList_alloc(engine_, &list_, 8);
    EXPECT_TRUE(HandleList_contains(engine_, &list_, p));
}

}  // namespace
