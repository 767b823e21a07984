// Tests of segments, the segment list, candidates and the graph result
// through slot 38: sorted groups with skip links, the completion flag,
// distinct paths, the order of a candidate's links, the growth and reset of
// the result, and every allocation failure of building one.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "engine/recognition/label_graph.h"
#include "tests/recognition/graph_checks.h"
#include "tests/support/engine_doubles.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/test_host.h"

namespace {

using Range = std::pair<i32, i32>;

// The position is the end of the range a node covers and the extent is its length, so Key(4, 2)
// stands for 2 to 4.
i32 Key(i32 position, i32 extent = 1) { return NodeKey_make(position, extent); }

// A path of one code over the node that covers [position - extent, position].
qrtest::PathSpec One(i32 position, u16 label, i32 extent = 1, f32 weight = 1.0f) {
    // The -1 is the arc value for which addArc makes a new arc each time instead of finding an old
    // one.
    return {{{Key(position, extent), -1, label, 1}}, weight};
}

class GraphResultTest : public qrtest::EngineTest {
protected:
    // The base class comes first because the service lookup and resultInit both take engine_.
    void SetUp() override {
        qrtest::EngineTest::SetUp();
        ops_ = Service<LabelGraphOps>(engine_, SLOT_LABEL_GRAPH);
        ASSERT_NE(ops_, nullptr);
        result_.engineObject = &result_;  // any word: init leaves it
        ops_->resultInit(engine_, &result_);
    }
    void TearDown() override {
        // Freed before the base class's own teardown, since the call still needs engine_.
        ops_->resultFree(engine_, &result_);
        qrtest::EngineTest::TearDown();
    }
    // Follows next through each node and leaves the skip links aside, so the groups come out flat
    // and in list order.
    std::vector<Range> Ranges(const SegmentList& list) {
        std::vector<Range> out;
        for (const SegmentListNode* n = list.head; n != nullptr; n = n->next) {
            out.push_back({n->segment.start, n->segment.end});
        }
        return out;
    }
    // The arcs are built in result_.graph, so the path can be read only together with that graph.
    // EXPECT is used because a gtest ASSERT cannot stand in a function that returns a value.
    LabelPath Path(const qrtest::PathSpec& spec) {
        LabelPath path;
        EXPECT_TRUE(qrtest::BuildPath(engine_, &result_.graph, spec, &path));
        return path;
    }
    const LabelGraphOps* ops_ = nullptr;
    GraphResult result_{};
};

TEST_F(GraphResultTest, SegmentsStaySortedInGroupsWithSkipLinks) {
    SegmentList& list = result_.segments;
    // Thirteen inserts of eleven ranges. The group that ends at 5 is entered at its front by {1,
    // 5}, at its back by {4, 5} and in its middle by {2, 5}.
    const Range inserts[] = {{3, 5}, {1, 5}, {0, 2}, {4, 5}, {2, 9}, {-1, 2}, {0, 0},
                             {6, 9}, {1, 5}, {2, 5}, {-7, 12}, {0, 2}, {8, 9}};
    std::vector<GraphSegment*> made;
    for (const Range& r : inserts) {
        GraphSegment* seg = ops_->listInsert(engine_, &list, r.first, r.second);
        ASSERT_NE(nullptr, seg);
        EXPECT_EQ(r, Range(seg->start, seg->end));
        EXPECT_EQ(-1.0f, seg->score);
        // These pointers are compared after later inserts, so a segment has to keep its address
        // while the list grows.
        made.push_back(seg);
        // Checked after each insert, so a broken link shows up at the range that caused it.
        qrtest::CheckSegmentList(list);
    }
    // A range inserted again is the segment it already has.
    EXPECT_EQ(made[1], made[8]);
    EXPECT_EQ(made[2], made[11]);
    // The order is by end, then by start: {2, 9} follows {4, 5} although it starts earlier, and
    // {-7, 12} comes last.
    const std::vector<Range> expected = {{0, 0},  {-1, 2}, {0, 2}, {1, 5}, {2, 5},
                                         {3, 5},  {4, 5},  {2, 9}, {6, 9}, {8, 9},
                                         {-7, 12}};
    EXPECT_EQ(expected, Ranges(list));

    SegmentListNode* before = nullptr;
    // listFind takes only an end and answers with the first node of that group. before is the node
    // directly in front, {0, 2}, and not {-1, 2}, the head of the previous group.
    SegmentListNode* group = ops_->listFind(engine_, &list, 5, &before);
    ASSERT_NE(nullptr, group);
    EXPECT_EQ(Range(1, 5), Range(group->segment.start, group->segment.end));
    EXPECT_EQ(Range(0, 2), Range(before->segment.start, before->segment.end));
    // No group ends at 7. before is then the last node with a smaller end, the place after which
    // such a group would be linked in.
    EXPECT_EQ(nullptr, ops_->listFind(engine_, &list, 7, &before));
    EXPECT_EQ(Range(4, 5), Range(before->segment.start, before->segment.end));
    // -3 lies below each end in the list, so nothing comes before it and before is set to null.
    EXPECT_EQ(nullptr, ops_->listFind(engine_, &list, -3, &before));
    EXPECT_EQ(nullptr, before);
    // listLocate needs the exact range, so before may lie inside the same group.
    SegmentListNode* node = ops_->listLocate(engine_, &list, 3, 5, &before);
    ASSERT_NE(nullptr, node);
    EXPECT_EQ(made[0], &node->segment);
    EXPECT_EQ(Range(2, 5), Range(before->segment.start, before->segment.end));
    // {5, 5} would sort behind {4, 5} and ahead of {2, 9}; a miss still reports that place.
    EXPECT_EQ(nullptr, ops_->listLocate(engine_, &list, 5, 5, &before));
    EXPECT_EQ(Range(4, 5), Range(before->segment.start, before->segment.end));

    // The list belongs to result_, which TearDown frees again, so no pointer to a freed node may
    // stay in head.
    ops_->listFreeNodes(engine_, &list);
    EXPECT_EQ(nullptr, list.head);
}

TEST_F(GraphResultTest, AppendingAPathKeepsTheCompleteFlag) {
    GraphSegment seg;
    ops_->segmentInit(engine_, &seg, 0, 1);
    const LabelPath a = Path(One(1, 'a'));
    EXPECT_EQ(0, ops_->segmentAppendPath(engine_, &seg, &result_.graph, &a));
    // The flag shares one word with the number of paths, so code that wants the number has to mask
    // the flag out.
    seg.pathCount |= SEGMENT_COMPLETE;
    // Index 1 shows that the flag did not leak into the index of the new path.
    EXPECT_EQ(1, ops_->segmentAppendPath(engine_, &seg, &result_.graph, &a));
    EXPECT_EQ(SEGMENT_COMPLETE | 2u, seg.pathCount);
    // The last argument selects what is counted: 0 takes all paths, 1 only those whose labels
    // differ. The same path added twice gives 2 and 1.
    EXPECT_EQ(2u, ops_->segmentCountPaths(engine_, &seg, &result_.graph, 0));
    EXPECT_EQ(1u, ops_->segmentCountPaths(engine_, &seg, &result_.graph, 1));
    EXPECT_EQ(nullptr, ops_->segmentPathAt(engine_, &seg, &result_.graph, 2, 0));
    // Many paths: the array grows by half, not by one.
    const u32 reallocs = qrtest::Stat(engine_, QR_PROP_REALLOC_COUNT);
    for (i32 i = 2; i < 10000; ++i) {
        ASSERT_EQ(i, ops_->segmentAppendPath(engine_, &seg, &result_.graph, &a));
    }
    // 1.5 to the power of 23 is above 10000, so some 23 reallocations do, plus a few while the
    // array is small. Growing by one would take thousands.
    EXPECT_LT(qrtest::Stat(engine_, QR_PROP_REALLOC_COUNT) - reallocs, 40u);
    EXPECT_EQ(SEGMENT_COMPLETE | 10000u, seg.pathCount);
    // seg is a local that was never put in the list, so TearDown's resultFree would not reach its
    // paths. The flag is cleared along with the count.
    ops_->segmentFree(engine_, &seg);
    EXPECT_EQ(0u, seg.pathCount);
}

TEST_F(GraphResultTest, PathsWithTheSameLabelsCountOnce) {
    GraphSegment seg;
    ops_->segmentInit(engine_, &seg, 0, 2);
    // Expanded, the paths read ab, ab, a, and twice a pair of 0xFFFA, so paths 0, 2 and 3 are the
    // distinct ones. The weights differ so that a path can be recognised by its weight.
    const qrtest::PathSpec specs[] = {
        {{{Key(1), -1, 'a', 1}, {Key(2), -1, 'b', 1}}, 0.9f},
        {{{Key(2, 2), -1, 'a', 1}, {Key(2, 0), -1, 'b', 1}}, 0.8f},  // same labels, other nodes
        {{{Key(2, 2), -1, 'a', 1}}, 0.7f},
        {{{Key(2, 2), -1, 0xFFFA, 2}}, 0.6f},
        {{{Key(1), -1, 0xFFFA, 1}, {Key(2), -1, 0xFFFA, 1}}, 0.5f},  // the run again
    };
    for (const qrtest::PathSpec& spec : specs) {
        const LabelPath path = Path(spec);
        ASSERT_GE(ops_->segmentAppendPath(engine_, &seg, &result_.graph, &path), 0);
    }
    EXPECT_EQ(5u, ops_->segmentCountPaths(engine_, &seg, &result_.graph, 0));
    EXPECT_EQ(3u, ops_->segmentCountPaths(engine_, &seg, &result_.graph, 1));
    // The first path with given labels stands for its repeats: 0.9 is kept, not 0.8, and 0.6, not
    // 0.5.
    const f32 distinctWeights[] = {0.9f, 0.7f, 0.6f};
    for (u32 i = 0; i < 3; ++i) {
        const LabelPath* path = ops_->segmentPathAt(engine_, &seg, &result_.graph, i, 1);
        ASSERT_NE(nullptr, path);
        EXPECT_EQ(distinctWeights[i], path->weight);
    }
    EXPECT_EQ(nullptr, ops_->segmentPathAt(engine_, &seg, &result_.graph, 3, 1));
    // This index counts all stored paths: 4 is the last one, which repeats path 3.
    EXPECT_FALSE(GraphSegment_isDistinctPath(engine_, &seg, &result_.graph, 4));
    ops_->segmentFree(engine_, &seg);
}

TEST_F(GraphResultTest, ACandidateListsItsSegmentsInReverseOrderOfAddition) {
    GraphCandidate* cand = ops_->resultAppendCandidate(engine_, &result_);
    ASSERT_NE(nullptr, cand);
    EXPECT_EQ(0.0f, cand->score);
    const LabelPath first = Path(One(2, 'x', 2));   // range 0-2
    const LabelPath second = Path(One(4, 'y', 2));  // range 2-4
    const LabelPath again = Path(One(2, 'z', 2));   // range 0-2 again
    // candidateAddPath finds or inserts the segment for the path's range, appends the path to it
    // and puts a link to both at the front of the candidate.
    GraphCandidateLink* l1 = ops_->candidateAddPath(engine_, cand, &result_.graph,
                                                    &result_.segments, &first);
    GraphCandidateLink* l2 = ops_->candidateAddPath(engine_, cand, &result_.graph,
                                                    &result_.segments, &second);
    GraphCandidateLink* l3 = ops_->candidateAddPath(engine_, cand, &result_.graph,
                                                    &result_.segments, &again);
    ASSERT_TRUE(l1 != nullptr && l2 != nullptr && l3 != nullptr);
    // Links are counted, not segments: three links share two segments.
    EXPECT_EQ(3u, ops_->candidateCount(engine_, cand));
    EXPECT_EQ(l3, ops_->candidateAt(engine_, cand, 0));
    EXPECT_EQ(l2, ops_->candidateAt(engine_, cand, 1));
    EXPECT_EQ(l1, ops_->candidateAt(engine_, cand, 2));
    EXPECT_EQ(nullptr, ops_->candidateAt(engine_, cand, 3));
    // The same range leads to the same segment, and pathIndex tells the two paths in it apart.
    EXPECT_EQ(l1->segment, l3->segment);
    EXPECT_EQ(0u, l1->pathIndex);
    EXPECT_EQ(1u, l3->pathIndex);
    EXPECT_EQ(Range(2, 4), Range(l2->segment->start, l2->segment->end));
    EXPECT_EQ((std::vector<Range>{{0, 2}, {2, 4}}), Ranges(result_.segments));
    qrtest::CheckGraphResult(result_);
    ops_->candidateReset(engine_, cand);
    EXPECT_EQ(0u, ops_->candidateCount(engine_, cand));
}

TEST_F(GraphResultTest, TheCandidateArrayGrowsByTensAndResetKeepsIt) {
    const std::pair<u32, u32> growth[] = {{1, 10}, {10, 10}, {11, 20}, {20, 20}, {21, 30}};
    u32 count = 0;
    for (const auto& [n, capacity] : growth) {
        while (count < n) {
            GraphCandidate* cand = ops_->resultAppendCandidate(engine_, &result_);
            ASSERT_NE(nullptr, cand);
            // The score records the order of creation, so the lookup of index 20 below can be
            // checked against 20.0.
            cand->score = f32(count++);
        }
        EXPECT_EQ(capacity, result_.capacity) << n;
        EXPECT_EQ(n, ops_->resultCandidateCount(engine_, &result_));
    }
    EXPECT_EQ(20.0f, ops_->resultCandidateAt(engine_, &result_, 20)->score);
    EXPECT_EQ(nullptr, ops_->resultCandidateAt(engine_, &result_, 21));
    const LabelPath path = Path(One(3, 'q'));
    // Fetched after the last append, so no growth of the array comes between this pointer and its
    // use.
    GraphCandidate* first = ops_->resultCandidateAt(engine_, &result_, 0);
    // Gives the reset a graph node, a segment and a link to clear; without them the null checks
    // below would prove nothing.
    ASSERT_NE(nullptr, ops_->candidateAddPath(engine_, first, &result_.graph, &result_.segments,
                                              &path));
    result_.score = 0.5f;

    ops_->resultReset(engine_, &result_);
    EXPECT_EQ(0u, ops_->resultCandidateCount(engine_, &result_));
    EXPECT_EQ(30u, result_.capacity);
    EXPECT_EQ(-1.0f, result_.score);
    EXPECT_EQ(nullptr, result_.graph.root);
    EXPECT_EQ(nullptr, result_.segments.head);
    EXPECT_EQ(&result_, result_.engineObject);
    // The array still has room for 30, so the lookup must be bounded by the count and not by the
    // capacity.
    EXPECT_EQ(nullptr, ops_->resultCandidateAt(engine_, &result_, 0));
}

TEST_F(GraphResultTest, EveryAllocationFailureOfABuildLeavesAConsistentResult) {
    const qrtest::GraphSpec spec = {
        {{{{{{Key(1), 1, 'a', 1}, {Key(2), 2, 'b', 1}}, 0.9f}, One(4, 'c', 2)}, 0.6f},
         {{One(2, 'd', 2), {{{Key(4, 2), 5, 0xFFF9, 3}}, 0.4f}}, 0.3f},
         {{One(2, 'e', 2)}, 0.1f}},
        0.8f,
        {},
    };
    // Round n makes the nth allocation fail. The loop has no upper limit: it ends in the first
    // round in which the build needs fewer than n allocations.
    for (int64_t n = 1;; ++n) {
        SCOPED_TRACE(n);
        qrtest::FailAllocationAt(n);
        const bool built = qrtest::BuildGraphResult(engine_, &result_, spec);
        const bool failed = qrtest::Host().attempts >= n;
        // Switched off before the checks and the cleanup, so that only the build meets the
        // failure.
        qrtest::FailAllocationAt(0);
        // Runs for failed builds too: what was built up to the failure must already satisfy the
        // checks.
        qrtest::CheckGraphResult(result_);
        if (!failed) {
            ASSERT_TRUE(built);
            break;
        }
        EXPECT_FALSE(built);
        EXPECT_EQ((std::vector<int32_t>{QR_ERR_OUT_OF_MEMORY}), DrainErrors());
        ops_->resultFree(engine_, &result_);
        qrtest::ExpectNoLeaks(engine_, startBytes_);
        // The next round needs an empty result, and TearDown needs an initialised one.
        ops_->resultInit(engine_, &result_);
    }
    EXPECT_EQ(3u, ops_->resultCandidateCount(engine_, &result_));
    EXPECT_EQ(0.8f, result_.score);
    EXPECT_EQ((std::vector<Range>{{0, 2}, {2, 4}}), Ranges(result_.segments));
    const GraphCandidate* first = ops_->resultCandidateAt(engine_, &result_, 0);
    EXPECT_EQ(0.6f, first->score);
    ASSERT_EQ(2u, ops_->candidateCount(engine_, first));
    // Link 0 is the leftmost segment, the first path of the spec, although links list in reverse
    // order of addition.
    EXPECT_EQ(0, ops_->candidateAt(engine_, first, 0)->segment->start);
    // Segment 0-2 holds the paths of candidates 1, 2 (first path) and 3.
    EXPECT_EQ(3u, result_.segments.head->segment.pathCount);
}

}  // namespace
