// Tests of the list form of a result through slots 37 and 39: the order of
// candidates, segments and alternatives, deduplication by label sequence,
// long lists, and every allocation failure of building one.
#include "engine/recognition/list_result.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "tests/support/engine_doubles.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/test_host.h"

namespace {

using Labels = std::vector<u16>;
using Alternatives = std::vector<std::pair<Labels, f32>>;

// Builds list results through two operation tables fetched from the engine, one for results and
// one for the stack of labels, and checks the linked structure that comes back. SetUp initializes
// stack_ and result_, which the tests then share. Insert fills the stack and hands it over as the
// label sequence of an alternative, Read copies a segment back out for comparison, and
// ExpectConsistent follows the chains themselves. TearDown frees the stack and the result before
// the base TearDown runs, so a test may leave result_ filled, but it has to free the alternatives
// of a segment it keeps in a local.
class ListResultTest : public qrtest::EngineTest {
protected:
    void SetUp() override {
        qrtest::EngineTest::SetUp();
        ops_ = Service<ListResultOps>(engine_, SLOT_LIST_RESULT);
        stacks_ = Service<CodeStackOps>(engine_, SLOT_CODE_STACK);
        ASSERT_TRUE(ops_ != nullptr && stacks_ != nullptr);
        stacks_->init(engine_, &stack_);
        ops_->resultInit(engine_, &result_);
    }
    void TearDown() override {
        stacks_->free(engine_, &stack_);
        ops_->resultFreeAll(engine_, &result_);
        qrtest::EngineTest::TearDown();
    }
    // Puts the labels on the stack so that index i holds labels[i].
    void Stack(const Labels& labels) {
        stacks_->clear(engine_, &stack_);
        // Index 0 is the top of the stack, so the labels go on from last to first: for {5, 6} the
        // pushes are 6, then 5.
        for (auto l = labels.rbegin(); l != labels.rend(); ++l) {
            // A failed assertion returns from this helper only, so the caller still goes on, with
            // a stack that is too short.
            ASSERT_TRUE(stacks_->push(engine_, &stack_, *l));
        }
    }
    // The stack is cleared and refilled on each call, so nothing of an earlier sequence remains.
    // The answer is the alternative that now stands for the labels, or null when the insertion
    // failed.
    ListAlternative* Insert(ListSegment* seg, const Labels& labels, f32 score) {
        Stack(labels);
        return ops_->segmentInsertSorted(engine_, seg, &stack_, score);
    }
    Alternatives Read(const ListSegment* seg) {
        Alternatives out;
        for (u32 i = 0; i < ops_->segmentCount(engine_, seg); ++i) {
            const ListAlternative* a = ops_->segmentAt(engine_, seg, i);
            // The labels are copied out by their count, so the list read here stays valid after
            // the segment is freed.
            out.push_back({Labels(a->labels, a->labels + a->labelCount), a->score});
        }
        // The index equal to the count is the first one out of range and has to answer null.
        EXPECT_EQ(nullptr, ops_->segmentAt(engine_, seg, ops_->segmentCount(engine_, seg)));
        return out;
    }
    // Counts against the chains, last pointers at the tails, alternatives in
    // descending score order.
    void ExpectConsistent(ListResult* result) {
        u32 candidates = 0;
        // Starts as null so that an empty chain requires a null last pointer as well; the same
        // holds for lastSeg and lastAlt below.
        const ListCandidate* lastCand = nullptr;
        for (const ListCandidate* c = result->firstCandidate; c != nullptr; c = c->next) {
            ++candidates;
            lastCand = c;
            u32 segments = 0;
            const ListSegment* lastSeg = nullptr;
            for (const ListSegment* s = c->firstSegment; s != nullptr; s = s->next) {
                ++segments;
                lastSeg = s;
                u32 alts = 0;
                const ListAlternative* lastAlt = nullptr;
                for (const ListAlternative* a = s->firstAlternative; a != nullptr; a = a->next) {
                    if (lastAlt != nullptr) {
                        // Equal neighbours are allowed, since alternatives of the same score may
                        // stand side by side.
                        EXPECT_GE(lastAlt->score, a->score);
                    }
                    ++alts;
                    lastAlt = a;
                }
                EXPECT_EQ(alts, s->alternativeCount);
                EXPECT_EQ(lastAlt, s->lastAlternative);
            }
            EXPECT_EQ(segments, c->segmentCount);
            EXPECT_EQ(lastSeg, c->lastSegment);
        }
        EXPECT_EQ(candidates, ops_->resultCount(engine_, result));
        EXPECT_EQ(lastCand, result->lastCandidate);
    }
    const ListResultOps* ops_ = nullptr;
    const CodeStackOps* stacks_ = nullptr;
    CodeStack stack_{};
    ListResult result_{};
};

TEST_F(ListResultTest, InitSetsTheEngineWordAndNoScore) {
    EXPECT_EQ(0xFFFFFFFFu, result_.engineWord);
    EXPECT_EQ(-1.0f, result_.score);
    EXPECT_EQ(0u, ops_->resultCount(engine_, &result_));
    EXPECT_EQ(nullptr, ops_->resultAt(engine_, &result_, 0));
}

TEST_F(ListResultTest, InsertSortedKeepsOneAlternativePerLabelSequenceInScoreOrder) {
    struct Case {
        const char* name;
        Alternatives inserts;
        Alternatives expected;
    };
    // In the second case the new {5, 6} does not take over the old place: the old entry goes, and
    // the new one is put behind {7}, which has the same 0.4. In the fourth, {1} rises from 0.2 at
    // the end to 0.7 at the front and the count stays at 2.
    const Case cases[] = {
        {"a lower score keeps the first", {{{5, 6}, 0.4f}, {{5, 6}, 0.3f}}, {{{5, 6}, 0.4f}}},
        {"an equal score replaces it, after the others of that score",
         {{{5, 6}, 0.4f}, {{7}, 0.4f}, {{5, 6}, 0.4f}},
         {{{7}, 0.4f}, {{5, 6}, 0.4f}}},
        {"ties keep the older first",
         {{{1}, 0.9f}, {{2}, 0.5f}, {{3}, 0.5f}, {{4}, 0.5f}},
         {{{1}, 0.9f}, {{2}, 0.5f}, {{3}, 0.5f}, {{4}, 0.5f}}},
        {"a higher score moves it up",
         {{{1}, 0.2f}, {{2}, 0.5f}, {{1}, 0.7f}},
         {{{1}, 0.7f}, {{2}, 0.5f}}},
        {"prefixes are other sequences",
         {{{1, 2}, 0.5f}, {{1}, 0.6f}, {{1, 2, 3}, 0.4f}},
         {{{1}, 0.6f}, {{1, 2}, 0.5f}, {{1, 2, 3}, 0.4f}}},
        {"the empty sequence is one sequence", {{{}, 0.1f}, {{}, 0.2f}}, {{{}, 0.2f}}},
        {"no score sorts last", {{{1}, -1.0f}, {{2}, 0.0f}}, {{{2}, 0.0f}, {{1}, -1.0f}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ListSegment seg;
        ops_->segmentInit(engine_, &seg, 3, 4);
        for (const auto& [labels, score] : c.inserts) {
            ASSERT_NE(nullptr, Insert(&seg, labels, score));
        }
        EXPECT_EQ(c.expected, Read(&seg));
        // The last pointer follows: an appended alternative ends the list.
        Stack({99});
        // The score -1.0 is no higher than any in the cases, so appending without a search keeps
        // the descending order, even after the last case, which already ends with -1.0.
        ASSERT_NE(nullptr, ops_->segmentAppend(engine_, &seg, &stack_, -1.0f));
        EXPECT_EQ(Labels{99}, Read(&seg).back().first);
        // Frees the alternatives and resets the count; the segment itself is a local of the loop
        // body.
        ops_->segmentFreeAll(engine_, &seg);
        EXPECT_EQ(0u, ops_->segmentCount(engine_, &seg));
    }
}

TEST_F(ListResultTest, InsertSortedAnswersTheBetterAlternativeItKeeps) {
    ListSegment seg;
    ops_->segmentInit(engine_, &seg, 0, 0);
    ListAlternative* first = Insert(&seg, {5, 6}, 0.4f);
    // The lower score is dropped and the existing node is the answer, so the caller gets the same
    // pointer as before.
    EXPECT_EQ(first, Insert(&seg, {5, 6}, 0.3f));
    // An equal score replaces the node, so first must not be used from here on.
    ListAlternative* replaced = Insert(&seg, {5, 6}, 0.4f);
    ASSERT_NE(nullptr, replaced);
    EXPECT_EQ(replaced, ops_->segmentAt(engine_, &seg, 0));
    EXPECT_EQ(1u, ops_->segmentCount(engine_, &seg));
    ops_->segmentFreeAll(engine_, &seg);
}

TEST_F(ListResultTest, AFailedReplacementKeepsTheOldAlternative) {
    for (int64_t n = 1; n <= 2; ++n) {  // the node, then its labels
        SCOPED_TRACE(n);
        ListSegment seg;
        ops_->segmentInit(engine_, &seg, 0, 0);
        ASSERT_NE(nullptr, Insert(&seg, {1}, 0.9f));
        ASSERT_NE(nullptr, Insert(&seg, {5, 6}, 0.3f));
        // The stack is filled before the failure is armed. Going through Insert would let an
        // allocation made by a push use up the count meant for the node or its labels.
        Stack({5, 6});
        qrtest::FailAllocationAt(n);
        // With 0.95 a success would move {5, 6} from the end to the front, so the unchanged order
        // read below shows that nothing was unlinked before both allocations had succeeded.
        EXPECT_EQ(nullptr, ops_->segmentInsertSorted(engine_, &seg, &stack_, 0.95f));
        qrtest::FailAllocationAt(0);
        EXPECT_EQ((std::vector<int32_t>{QR_ERR_OUT_OF_MEMORY}), DrainErrors());
        EXPECT_EQ((Alternatives{{{1}, 0.9f}, {{5, 6}, 0.3f}}), Read(&seg));
        // The old alternative was the tail; had it been taken out early, the last pointer would
        // now be wrong.
        EXPECT_EQ(seg.lastAlternative, ops_->segmentAt(engine_, &seg, 1));
        ops_->segmentFreeAll(engine_, &seg);
    }
}

TEST_F(ListResultTest, AnAlternativeOfMoreThan65535LabelsIsRefused) {
    // Pushes 65536 labels, one more than the limit; the values 0 to 65535 themselves all fit a
    // u16.
    for (u32 i = 0; i < 65536; ++i) ASSERT_TRUE(stacks_->push(engine_, &stack_, u16(i)));
    ListSegment seg;
    ops_->segmentInit(engine_, &seg, 0, 0);
    EXPECT_EQ(nullptr, ops_->segmentAppend(engine_, &seg, &stack_, 0.5f));
    EXPECT_EQ((std::vector<int32_t>{QR_ERR_INVALID_VALUE}), DrainErrors());
    EXPECT_EQ(0u, ops_->segmentCount(engine_, &seg));
    // One fewer fits, the first label pushed last in the array.
    stacks_->clear(engine_, &stack_);
    // The values run from 0 to 65534. The last one pushed is on top and becomes labels[0], and the
    // 0 pushed first ends at labels[65534].
    for (u32 i = 0; i < 65535; ++i) ASSERT_TRUE(stacks_->push(engine_, &stack_, u16(i)));
    ListAlternative* alt = ops_->segmentAppend(engine_, &seg, &stack_, 0.5f);
    ASSERT_NE(nullptr, alt);
    EXPECT_EQ(65535u, alt->labelCount);
    EXPECT_EQ(65534u, alt->labels[0]);
    EXPECT_EQ(0u, alt->labels[65534]);
    ops_->segmentFreeAll(engine_, &seg);
}

TEST_F(ListResultTest, SegmentsArePushedInFrontAndCandidatesAppended) {
    ListCandidate* a = ops_->resultAppendCandidate(engine_, &result_, 0.8f);
    ListCandidate* b = ops_->resultAppendCandidate(engine_, &result_, 0.6f);
    ASSERT_TRUE(a != nullptr && b != nullptr);
    EXPECT_EQ(a, ops_->resultAt(engine_, &result_, 0));
    EXPECT_EQ(b, ops_->resultAt(engine_, &result_, 1));
    EXPECT_EQ(nullptr, ops_->resultAt(engine_, &result_, 2));
    EXPECT_EQ(0u, ops_->candidateCount(engine_, a));
    // The later segment goes in first because each push puts its segment at the head; pushing 5 to
    // 9 and then 0 to 4 gives reading order.
    ListSegment* late = ops_->candidatePushSegment(engine_, a, 5, 9);
    ListSegment* early = ops_->candidatePushSegment(engine_, a, 0, 4);
    ASSERT_TRUE(late != nullptr && early != nullptr);
    EXPECT_EQ(-1.0f, early->score);
    EXPECT_EQ(2u, ops_->candidateCount(engine_, a));
    EXPECT_EQ(early, ops_->candidateAt(engine_, a, 0));
    EXPECT_EQ(late, ops_->candidateAt(engine_, a, 1));
    EXPECT_EQ(nullptr, ops_->candidateAt(engine_, a, 2));
    // Only the first push into an empty candidate sets the last pointer; a push in front of it
    // must leave it alone.
    EXPECT_EQ(late, a->lastSegment);
    ExpectConsistent(&result_);
    // TearDown frees result_ once more, so freeing a result that is already empty has to be
    // harmless.
    ops_->resultFreeAll(engine_, &result_);
    EXPECT_EQ(0u, ops_->resultCount(engine_, &result_));
    EXPECT_EQ(nullptr, ops_->resultAt(engine_, &result_, 0));
}

TEST_F(ListResultTest, AHundredThousandCandidatesReadInAnyOrder) {
    constexpr u32 kCount = 100000;
    for (u32 i = 0; i < kCount; ++i) {
        // Each index is its own score, which a 32-bit float holds exactly up to 2^24, so the score
        // read back tells which candidate was reached.
        ASSERT_NE(nullptr, ops_->resultAppendCandidate(engine_, &result_, f32(i)));
    }
    EXPECT_EQ(kCount, ops_->resultCount(engine_, &result_));
    // Reading in ascending order profits from the remembered position. Walking from the head each
    // time would take about 5 billion steps for 100000 candidates.
    for (u32 i = 0; i < kCount; ++i) {
        ASSERT_EQ(f32(i), ops_->resultAt(engine_, &result_, i)->score) << i;
    }
    // Backwards and scattered reads start from the head again.
    for (u32 i : {99999u, 5u, 50000u, 49999u, 0u, 99998u}) {
        EXPECT_EQ(f32(i), ops_->resultAt(engine_, &result_, i)->score) << i;
    }
    // Appending after reads keeps the remembered position right.
    ASSERT_NE(nullptr, ops_->resultAppendCandidate(engine_, &result_, -5.0f));
    EXPECT_EQ(-5.0f, ops_->resultAt(engine_, &result_, kCount)->score);
    // Freeing has to forget the remembered position too, which is at index 100000 by now;
    // otherwise a later read could continue from a freed candidate.
    ops_->resultFreeAll(engine_, &result_);
    EXPECT_EQ(nullptr, ops_->resultAt(engine_, &result_, 0));
    ASSERT_NE(nullptr, ops_->resultAppendCandidate(engine_, &result_, 3.0f));
    EXPECT_EQ(3.0f, ops_->resultAt(engine_, &result_, 0)->score);
}

TEST_F(ListResultTest, EveryAllocationFailureOfABuildLeavesAConsistentResult) {
    // The first segment names {1, 2} twice, at 0.7 and then 0.9, so the failures also hit the
    // replacement of an alternative in the middle of a build.
    const qrtest::ListSpec spec = {
        {{0.9f,
          {{0, 3, 0.5f, {{{1, 2}, 0.7f}, {{3}, 0.8f}, {{1, 2}, 0.9f}}},
           {4, 6, -1.0f, {{std::vector<u16>(200, 7), 0.1f}}}}},
         {0.2f, {{0, 6, 0.3f, {{{9}, 0.3f}}}}}},
        0.75f,
    };
    // Fails the first allocation, then the second, and so on, until n is larger than the number of
    // allocations a build makes. That last build succeeds and stays in result_ for the checks
    // after the loop.
    for (int64_t n = 1;; ++n) {
        SCOPED_TRACE(n);
        qrtest::FailAllocationAt(n);
        const bool built = qrtest::BuildListResult(engine_, &result_, spec);
        const bool failed = qrtest::Host().attempts >= n;
        qrtest::FailAllocationAt(0);
        // Checked before anything is freed, so a half-built result also has to have matching
        // counts and last pointers.
        ExpectConsistent(&result_);
        if (!failed) {
            ASSERT_TRUE(built);
            break;
        }
        EXPECT_FALSE(built);
        EXPECT_EQ((std::vector<int32_t>{QR_ERR_OUT_OF_MEMORY}), DrainErrors());
        // Both the result and the fixture's stack are emptied first, because the leak check
        // compares with the bytes in use at the start.
        ops_->resultFreeAll(engine_, &result_);
        stacks_->free(engine_, &stack_);
        qrtest::ExpectNoLeaks(engine_, startBytes_);
    }
    // What the script says, segments in reading order.
    EXPECT_EQ(0.75f, result_.score);
    ListCandidate* first = ops_->resultAt(engine_, &result_, 0);
    ASSERT_EQ(2u, ops_->candidateCount(engine_, first));
    EXPECT_EQ(0u, ops_->candidateAt(engine_, first, 0)->first);
    EXPECT_EQ(4u, ops_->candidateAt(engine_, first, 1)->first);
    // The 0.7 entry of {1, 2} is gone, and its 0.9 entry stands above {3} at 0.8 although it was
    // inserted last.
    EXPECT_EQ((Alternatives{{{1, 2}, 0.9f}, {{3}, 0.8f}}),
              Read(ops_->candidateAt(engine_, first, 0)));
    EXPECT_EQ(0.2f, ops_->resultAt(engine_, &result_, 1)->score);
}

}  // namespace
