// Tests of the code stack through its slot: chunking, the order of values,
// clearing, comparing, and a failed chunk allocation.
#include "engine/recognition/code_stack.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/support/engine_fixture.h"
#include "tests/support/test_host.h"

namespace {

class CodeStackTest : public qrtest::EngineTest {
protected:
    void SetUp() override {
        qrtest::EngineTest::SetUp();
        ops_ = Service<CodeStackOps>(engine_, SLOT_CODE_STACK);
        ASSERT_NE(ops_, nullptr);
        ops_->init(engine_, &stack_);
    }
    void TearDown() override {
        ops_->free(engine_, &stack_);
        qrtest::EngineTest::TearDown();
    }
    void Push(u32 n, u16 first = 0) {
        for (u32 i = 0; i < n; ++i) ASSERT_TRUE(ops_->push(engine_, &stack_, u16(first + i)));
    }
    u32 Chunks() const {
        u32 n = 0;
        for (const CodeChunk* c = stack_.head; c != nullptr; c = c->next) ++n;
        return n;
    }
    const CodeStackOps* ops_ = nullptr;
    CodeStack stack_{};
};

TEST_F(CodeStackTest, ValuesComeBackNewestFirstAcrossChunks) {
    Push(130, 1000);
    EXPECT_EQ(2u, Chunks());
    EXPECT_EQ(130u, ops_->count(engine_, &stack_));
    for (u32 i = 0; i < 130; ++i) EXPECT_EQ(u16(1129 - i), ops_->at(engine_, &stack_, i)) << i;
    // Past the end: 0, and nothing is read beyond the last chunk.
    EXPECT_EQ(0u, ops_->at(engine_, &stack_, 130));
    EXPECT_EQ(0u, ops_->at(engine_, &stack_, 0xFFFFFFFFu));
}

TEST_F(CodeStackTest, ClearKeepsOneEmptyChunkForTheNextPushes) {
    Push(300);
    ASSERT_EQ(3u, Chunks());
    ops_->clear(engine_, &stack_);
    EXPECT_EQ(1u, Chunks());
    EXPECT_EQ(0u, ops_->count(engine_, &stack_));
    const u32 allocations = qrtest::Stat(engine_, QR_PROP_ALLOC_COUNT);
    Push(128, 7);
    EXPECT_EQ(allocations, qrtest::Stat(engine_, QR_PROP_ALLOC_COUNT));
    EXPECT_EQ(7u + 127u, ops_->at(engine_, &stack_, 0));
    Push(1);
    EXPECT_EQ(2u, Chunks());

    // A stack that never had a chunk stays without one.
    CodeStack empty;
    ops_->init(engine_, &empty);
    ops_->clear(engine_, &empty);
    EXPECT_EQ(nullptr, empty.head);
    EXPECT_EQ(0u, ops_->count(engine_, &empty));
}

TEST_F(CodeStackTest, EqualsComparesEveryValueInIndexOrder) {
    // Two 200-code sequences that differ only in their first pushed code.
    Push(200, 1);
    std::vector<u16> codes;
    for (u32 i = 0; i < 200; ++i) codes.push_back(ops_->at(engine_, &stack_, i));
    EXPECT_TRUE(ops_->equals(engine_, &stack_, codes.data(), 200));
    std::vector<u16> other = codes;
    other[199] = 0;  // index 199 is the first value pushed
    EXPECT_FALSE(ops_->equals(engine_, &stack_, other.data(), 200));
    other = codes;
    other[0] = 0;
    EXPECT_FALSE(ops_->equals(engine_, &stack_, other.data(), 200));
    EXPECT_FALSE(ops_->equals(engine_, &stack_, codes.data(), 199));
    // An empty stack equals the empty sequence only.
    CodeStack empty;
    ops_->init(engine_, &empty);
    EXPECT_TRUE(ops_->equals(engine_, &empty, nullptr, 0));
    EXPECT_FALSE(ops_->equals(engine_, &empty, codes.data(), 1));
}

TEST_F(CodeStackTest, AFailedChunkLeavesTheStackAsItWas) {
    Push(128);
    qrtest::FailAllocationAt(1);
    EXPECT_FALSE(ops_->push(engine_, &stack_, 5));
    qrtest::FailAllocationAt(0);
    EXPECT_EQ((std::vector<int32_t>{QR_ERR_OUT_OF_MEMORY}), DrainErrors());
    EXPECT_EQ(128u, ops_->count(engine_, &stack_));
    EXPECT_EQ(1u, Chunks());
    EXPECT_EQ(127u, ops_->at(engine_, &stack_, 0));
    EXPECT_TRUE(ops_->push(engine_, &stack_, 5));
    EXPECT_EQ(5u, ops_->at(engine_, &stack_, 0));
}

}  // namespace
