// Tests of the label graph's node tree, arcs and paths through slot 38:
// finding and adding arcs, labels of the three kinds, the limits of the
// handle format, a large balanced tree, chains read both ways, loops
// refused or cut short, and allocation failures.
#include "engine/recognition/label_graph.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <utility>
#include <vector>

#include "tests/recognition/graph_checks.h"
#include "tests/support/engine_doubles.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/test_host.h"

namespace {

using Labels = std::vector<u16>;

// The stored form is the run times four plus the distance of the label from 0xFFF9, so a run of
// three of these is stored as 3 * 4 + 1 = 13.
constexpr u16 kRun1 = 0xFFFA;  // a special label: stored as a run

class LabelGraphTest : public qrtest::EngineTest {
protected:
    void SetUp() override {
        qrtest::EngineTest::SetUp();
        ops_ = Service<LabelGraphOps>(engine_, SLOT_LABEL_GRAPH);
        ASSERT_NE(ops_, nullptr);
        ops_->graphInit(engine_, &graph_);
    }
    void TearDown() override {
        ops_->graphDestroy(engine_, &graph_);
        qrtest::EngineTest::TearDown();
    }
    // Adds or finds the arc and packs key and index into a handle. With a value of -1 each call
    // gives a new arc; other values lead back to the arc they already have.
    u32 Handle(i32 key, i32 value) {
        const i32 index = ops_->addArc(engine_, &graph_, key, value, nullptr);
        EXPECT_GE(index, 0);
        return ArcHandle_make(key, u32(index));
    }
    bool Label(u32 handle, u16 label, u32 run) {
        return ops_->setArcLabel(engine_, &graph_, handle, &label, run);
    }
    // copyArcLabel fills the region from its end and returns where the labels begin. The marker
    // 0xDEAD keeps a refused copy apart from an empty label, which gives an empty vector.
    Labels ArcLabels(u32 handle) {
        u16 buffer[16];
        u16* begin = ops_->copyArcLabel(engine_, &graph_, handle, buffer, buffer + 16);
        return begin == nullptr ? Labels{0xDEAD} : Labels(begin, buffer + 16);
    }
    // The path's labels in reading order, written backwards as readers do.
    Labels Read(const LabelPath& path) {
        // The chain runs from the last label to the first, so each copy ends where the previous
        // one began. For A B C and a run of two, n is 5: the run fills 3 and 4, then C goes to 2,
        // B to 1 and A to 0.
        const u32 n = ops_->pathLabelLength(engine_, &path, &graph_);
        Labels out(n);
        u16* end = out.data() + n;
        for (u32 h = path.first; h != ARC_NONE;) {
            end = ops_->copyArcLabel(engine_, &graph_, h, out.data(), end);
            // A null here means the labels did not fit the length counted above, or the arc could
            // not be read.
            if (end == nullptr) return {0xDEAD};
            h = ops_->arcByHandle(engine_, &graph_, h)->next;
        }
        return out;
    }
    // The arcs are listed in reading order, the reverse of the chain that results.
    LabelPath Path(const std::vector<qrtest::ArcSpec>& arcs) {
        LabelPath path;
        EXPECT_TRUE(qrtest::BuildPath(engine_, &graph_, {arcs, 1.0f}, &path));
        return path;
    }
    const LabelGraphOps* ops_ = nullptr;
    LabelGraph graph_{};
};

i32 Key(i32 position, i32 extent = 1) { return NodeKey_make(position, extent); }

TEST_F(LabelGraphTest, AnArcIsFoundByItsValueAndMinusOneAlwaysAddsOne) {
    const i32 key = Key(7);
    struct Step {
        i32 value;
        i32 index;
        u8 found;
    };
    // The second 5 finds arc 0, while each -1 adds an arc. Only -1 is special: -3 is found again
    // like any other value. 8191 and -8192 are the ends of a signed 14-bit range.
    const Step steps[] = {{5, 0, 0}, {5, 0, 1}, {-1, 1, 0}, {-1, 2, 0}, {-3, 3, 0},
                          {-3, 3, 1}, {8191, 4, 0}, {-8192, 5, 0}, {8191, 4, 1}};
    for (const Step& s : steps) {
        SCOPED_TRACE(s.value);
        // 9 is neither answer, so a call that leaves found unwritten fails the check.
        u8 found = 9;
        EXPECT_EQ(s.index, ops_->addArc(engine_, &graph_, key, s.value, &found));
        EXPECT_EQ(s.found, found);
    }
    // Nine calls, of which three found an existing arc.
    EXPECT_EQ(6u, ops_->countArcs(engine_, &graph_, key, 0));
    EXPECT_EQ(6u, graph_.arcCount);
    const LabelArc* arc = ops_->arcAt(engine_, &graph_, key, 5, 0);
    ASSERT_NE(nullptr, arc);
    // The sign survives the packing of value and kind into one arc.
    EXPECT_EQ(-8192, LabelArc_value(arc));
    // A new arc has the alias kind but ARC_NO_LABEL as its label. A true alias holds an arc index
    // there instead, so the kind alone does not tell the two apart.
    EXPECT_EQ(ARC_KIND_ALIAS, LabelArc_kind(arc));
    EXPECT_EQ(ARC_NO_LABEL, arc->label);
    EXPECT_EQ(1.0f, arc->weight);
    EXPECT_EQ(ARC_NONE, arc->next);
    EXPECT_EQ(nullptr, ops_->arcAt(engine_, &graph_, key, 6, 0));
    EXPECT_EQ(0u, ops_->countArcs(engine_, &graph_, Key(8), 0));
    const LabelGraphNode* node = ops_->findNode(engine_, &graph_, key);
    ASSERT_NE(nullptr, node);
    EXPECT_EQ(-1.0f, node->score);
}

TEST_F(LabelGraphTest, LabelsOfTheThreeKinds) {
    const i32 key = Key(3);
    struct Case {
        const char* name;
        u16 label;
        u32 run;
        u16 kind;
        u16 stored;
        Labels expands;
    };
    // A code is stored as it is and its run is ignored. The labels 0xFFF9 to 0xFFFC are stored as
    // run * 4 + (label - 0xFFF9): 0xFFFC with run 2 gives 2 * 4 + 3 = 11. Run 0 is stored as 0
    // even if the label is a code.
    const Case cases[] = {
        {"a code", 0x41, 1, ARC_KIND_CODE, 0x41, {0x41}},
        {"a code ignores its run", 0x42, 5, ARC_KIND_CODE, 0x42, {0x42}},
        {"a special label becomes a run", kRun1, 3, ARC_KIND_RUN, 13, {kRun1, kRun1, kRun1}},
        {"the last special label", 0xFFFC, 2, ARC_KIND_RUN, 11, {0xFFFC, 0xFFFC}},
        {"0xFFFD is a code", 0xFFFD, 2, ARC_KIND_CODE, 0xFFFD, {0xFFFD}},
        {"run 0 is the empty label", 0x41, 0, ARC_KIND_RUN, 0, {}},
        {"the longest run", 0xFFF9, ARC_MAX_RUN, ARC_KIND_RUN, u16(ARC_MAX_RUN << 2),
         Labels(ARC_MAX_RUN, 0xFFF9)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case uses the same key and value, so without the clear it would find the arc of the
        // case before.
        ops_->graphClear(engine_, &graph_);
        const u32 h = Handle(key, 1);
        ASSERT_TRUE(Label(h, c.label, c.run));
        const LabelArc* arc = ops_->arcByHandle(engine_, &graph_, h);
        EXPECT_EQ(c.kind, LabelArc_kind(arc));
        EXPECT_EQ(c.stored, arc->label);
        EXPECT_EQ(1, LabelArc_value(arc));  // the value is kept
        // Two spare units in front of the expected labels show that the copy is aligned to the end
        // and does not write ahead of what it returns.
        std::vector<u16> buffer(c.expands.size() + 2, 0x1111);
        u16* end = buffer.data() + buffer.size();
        u16* begin = ops_->copyArcLabel(engine_, &graph_, h, buffer.data(), end);
        ASSERT_NE(nullptr, begin);
        EXPECT_EQ(c.expands, Labels(begin, end));
        EXPECT_EQ(0x1111, buffer[0]);
        // The empty label counts as a label as well; an arc that was never labelled would give 0
        // here.
        EXPECT_EQ(1u, ops_->countArcs(engine_, &graph_, key, 1));
    }
}

TEST_F(LabelGraphTest, ARunTooLongOrAMissingArcIsRefused) {
    const u32 h = Handle(Key(3), 1);
    ASSERT_TRUE(Label(h, 0x41, 1));
    // One more than the longest run. The refusal must leave the label set above in place, as the
    // last check shows.
    EXPECT_FALSE(Label(h, kRun1, ARC_MAX_RUN + 1));
    // Three ways for an arc to be missing: an index past the node's arcs, a key without a node,
    // and the null handle. Each reports one error.
    EXPECT_FALSE(Label(ArcHandle_make(Key(3), 1), 0x41, 1));
    EXPECT_FALSE(Label(ArcHandle_make(Key(4), 0), 0x41, 1));
    EXPECT_FALSE(Label(ARC_NONE, 0x41, 1));
    EXPECT_EQ((std::vector<int32_t>{QR_ERR_INVALID_VALUE, QR_ERR_INVALID_VALUE,
                                    QR_ERR_INVALID_VALUE, QR_ERR_INVALID_VALUE}),
              DrainErrors());
    EXPECT_EQ(Labels{0x41}, ArcLabels(h));
}

TEST_F(LabelGraphTest, AnArcWithTheLabelOfAnEarlierOneBecomesItsAlias) {
    const i32 key = Key(10, 2);
    // The values differ so that the calls give five separate arcs; sharing depends on the labels
    // alone.
    const u32 a0 = Handle(key, 0);
    const u32 a1 = Handle(key, 1);
    const u32 a2 = Handle(key, 2);
    const u32 a3 = Handle(key, 3);
    ASSERT_TRUE(Label(a0, 0x41, 1));
    ASSERT_TRUE(Label(a1, 0x41, 1));
    ASSERT_TRUE(Label(a2, kRun1, 2));
    ASSERT_TRUE(Label(a3, kRun1, 2));
    // The same value as a code is another label than the run.
    const u32 a4 = Handle(key, 4);
    ASSERT_TRUE(Label(a4, 9, 1));  // kind 0, value 9 = the run's stored value
    const LabelArc* arc1 = ops_->arcByHandle(engine_, &graph_, a1);
    EXPECT_EQ(ARC_KIND_ALIAS, LabelArc_kind(arc1));
    // An alias stores the index of the arc it stands for within the same node, here 0 for a0.
    EXPECT_EQ(0u, arc1->label);
    EXPECT_EQ(ops_->arcByHandle(engine_, &graph_, a0), ops_->resolveArc(engine_, &graph_, a1));
    EXPECT_EQ(ops_->arcByHandle(engine_, &graph_, a2), ops_->resolveArc(engine_, &graph_, a3));
    EXPECT_EQ(Labels({0x41}), ArcLabels(a1));
    EXPECT_EQ(Labels({kRun1, kRun1}), ArcLabels(a3));
    EXPECT_EQ(5u, ops_->countArcs(engine_, &graph_, key, 0));
    // The distinct arcs are a0, a2 and a4, so the two aliases drop out.
    EXPECT_EQ(3u, ops_->countArcs(engine_, &graph_, key, 1));
    // With the last argument 1 the index skips aliases: position 1 is a2, whose index in the node
    // is 2.
    EXPECT_EQ(ops_->arcByHandle(engine_, &graph_, a2), ops_->arcAt(engine_, &graph_, key, 1, 1));
    EXPECT_EQ(ops_->arcByHandle(engine_, &graph_, a4), ops_->arcAt(engine_, &graph_, key, 2, 1));
    EXPECT_EQ(nullptr, ops_->arcAt(engine_, &graph_, key, 3, 1));
    // Ranks among the non-alias arcs; an alias answers for its arc.
    const std::pair<u32, u32> ranks[] = {{a0, 0}, {a1, 0}, {a2, 1}, {a3, 1}, {a4, 2}};
    for (const auto& [h, rank] : ranks) EXPECT_EQ(rank, ops_->arcRank(engine_, &graph_, h));
}

TEST_F(LabelGraphTest, AnArcWithoutALabelResolvesToItselfAndHasNoLabels) {
    const u32 h = Handle(Key(1), 4);
    // Its kind is alias, but there is no target index to follow, so resolving has to stop at the
    // arc itself.
    EXPECT_EQ(ops_->arcByHandle(engine_, &graph_, h), ops_->resolveArc(engine_, &graph_, h));
    u16 buffer[2] = {7, 7};
    // Returning the end of the region means no labels, which is a success and not the null of a
    // failed copy.
    EXPECT_EQ(buffer + 2, ops_->copyArcLabel(engine_, &graph_, h, buffer, buffer + 2));
    EXPECT_EQ(7u, buffer[1]);
    EXPECT_EQ(0u, ops_->countArcs(engine_, &graph_, Key(1), 1));
    // Its rank equals the number of non-alias arcs in the node, which is 0 for now and 1 once x is
    // labelled.
    EXPECT_EQ(0u, ops_->arcRank(engine_, &graph_, h));
    // A labelled arc after it is the node's first non-alias arc; the arc
    // without a label ranks past every one of them.
    const u32 x = Handle(Key(1), 5);
    ASSERT_TRUE(Label(x, 'x', 1));
    EXPECT_EQ(0u, ops_->arcRank(engine_, &graph_, x));
    EXPECT_EQ(1u, ops_->arcRank(engine_, &graph_, h));
}

TEST_F(LabelGraphTest, CopyingIntoTooSmallARegionWritesNothing) {
    const u32 h = Handle(Key(2), 0);
    ASSERT_TRUE(Label(h, kRun1, 3));
    u16 buffer[2] = {1, 2};
    // The run needs three units and the region has two. The copy is refused whole instead of being
    // cut to fit.
    EXPECT_EQ(nullptr, ops_->copyArcLabel(engine_, &graph_, h, buffer, buffer + 2));
    EXPECT_EQ(1u, buffer[0]);
    EXPECT_EQ(2u, buffer[1]);
    EXPECT_EQ(nullptr, ops_->copyArcLabel(engine_, &graph_, ARC_NONE, buffer, buffer + 2));
}

TEST_F(LabelGraphTest, KeysAndArcCountsOutsideTheHandleFormatAreRefused) {
    // A key has 21 bits, 17 for the position and 4 for the extent, so 0x200000 is the first value
    // too large. Negative keys are refused too.
    for (i32 key : {0x200000, -1, i32(0x80000000u), 0x7FFFFFFF}) {
        SCOPED_TRACE(key);
        EXPECT_EQ(-1, ops_->addArc(engine_, &graph_, key, 1, nullptr));
        EXPECT_EQ((std::vector<int32_t>{QR_ERR_INVALID_VALUE}), DrainErrors());
    }
    // The key is checked before a node is made for it.
    EXPECT_EQ(nullptr, graph_.root);
    // 512 arcs fit; handles carry every index; the 513th is refused.
    const i32 key = Key(-65536, -8);  // the smallest position and extent: key 0x110000
    // The position fills the low 17 bits, where -65536 is 0x10000, and the extent the four above,
    // where -8 is 0x100000.
    EXPECT_EQ(0x110000, key);
    for (i32 i = 0; i < 512; ++i) {
        // The values run from -256 to 255 without a repeat, so each call adds an arc; -1 comes up
        // once, at index 255, and would add one in any case.
        ASSERT_EQ(i, ops_->addArc(engine_, &graph_, key, i - 256, nullptr));
    }
    // -1 needs a new arc, so it meets the limit. The lookup of 44 below needs none and finds index
    // 44 + 256 = 300.
    EXPECT_EQ(-1, ops_->addArc(engine_, &graph_, key, -1, nullptr));
    EXPECT_EQ((std::vector<int32_t>{QR_ERR_TABLE_FULL}), DrainErrors());
    // A value found again is still answered at the limit.
    u8 found = 0;
    EXPECT_EQ(300, ops_->addArc(engine_, &graph_, key, 44, &found));
    EXPECT_EQ(1, found);
    const u32 last = ArcHandle_make(key, 511);
    EXPECT_EQ(key, ArcHandle_key(last));
    EXPECT_EQ(511, ArcHandle_index(last));
    // The graph has a single node, so the root is the node that owns the arcs.
    EXPECT_EQ(&graph_.root->arcs[511], ops_->arcByHandle(engine_, &graph_, last));
    EXPECT_EQ(-1, ArcHandle_index(ARC_NONE));
    EXPECT_EQ(nullptr, ops_->arcByHandle(engine_, &graph_, ARC_NONE));
    EXPECT_EQ(-65536, NodeKey_position(key));
    EXPECT_EQ(-8, NodeKey_extent(key));
    EXPECT_EQ(65535, NodeKey_position(Key(65535, 7)));
    EXPECT_EQ(7, NodeKey_extent(Key(65535, 7)));
}

TEST_F(LabelGraphTest, DroppingTheLastArcStopsAtAnEmptyNode) {
    const i32 key = Key(5);
    Handle(key, 1);
    Handle(key, 2);
    LabelGraphNode* node = ops_->dropLastArc(engine_, &graph_, key);
    ASSERT_NE(nullptr, node);
    EXPECT_EQ(1u, node->arcCount);
    // Dropping lowers the count and keeps the array, so the next arc needs no new memory.
    EXPECT_EQ(2u, node->arcCapacity);
    ops_->dropLastArc(engine_, &graph_, key);
    // The third drop on a node that had two arcs. It must not take either count below zero, and
    // the node stays in the tree.
    ops_->dropLastArc(engine_, &graph_, key);
    EXPECT_EQ(0u, node->arcCount);
    EXPECT_EQ(0u, graph_.arcCount);
    EXPECT_EQ(nullptr, ops_->dropLastArc(engine_, &graph_, Key(6)));
    // A handle to a dropped arc no longer resolves, since its index is now past the count.
    EXPECT_EQ(nullptr, ops_->arcByHandle(engine_, &graph_, ArcHandle_make(key, 0)));
}

TEST_F(LabelGraphTest, AMillionNodesInAscendingOrderStayBalanced) {
    constexpr i32 kCount = 1000000;
    // Ascending keys are the worst case for a tree that does not rebalance: it would become a list
    // a million nodes deep. The numbers serve as keys directly and stay below 0x200000.
    for (i32 key = 0; key < kCount; ++key) {
        u8 created = 0;
        ASSERT_NE(nullptr, LabelGraph_insertNode(engine_, &graph_, key, &created));
        ASSERT_EQ(1, created);
    }
    u8 created = 1;
    // A key that exists gives back its node and sets created to 0.
    EXPECT_EQ(ops_->findNode(engine_, &graph_, 4711),
              LabelGraph_insertNode(engine_, &graph_, 4711, &created));
    EXPECT_EQ(0, created);
    const u32 height = qrtest::CheckTree(graph_);
    // The height limit of an AVL tree. For a million nodes it works out at 28.4, so at most 28
    // levels.
    EXPECT_LE(height, u32(1.4405 * std::log2(kCount + 2.0) - 0.3277));
    // In key order: every key is found.
    for (i32 key = 0; key < kCount; key += 9973) {
        ASSERT_NE(nullptr, ops_->findNode(engine_, &graph_, key));
    }
    EXPECT_EQ(nullptr, ops_->findNode(engine_, &graph_, kCount));
    // TearDown destroys the graph again, so the call must leave it in a state that can be
    // destroyed twice.
    ops_->graphDestroy(engine_, &graph_);
    EXPECT_EQ(nullptr, graph_.root);
}

TEST_F(LabelGraphTest, KeysInRandomOrderGiveAValidTree) {
    std::vector<i32> keys(200000);
    // The largest key is 199999 * 7 = 1399993, still inside the 21 bits of a key.
    for (i32 i = 0; i < i32(keys.size()); ++i) keys[i] = i * 7;
    // The fixed seed keeps the order the same from run to run, so a failure can be repeated.
    std::shuffle(keys.begin(), keys.end(), std::mt19937(42));
    for (i32 key : keys) ASSERT_NE(nullptr, LabelGraph_insertNode(engine_, &graph_, key, nullptr));
    // A few duplicates change nothing.
    for (i32 i = 0; i < 100; ++i) LabelGraph_insertNode(engine_, &graph_, keys[i], nullptr);
    // nodeCount may not rise for the hundred keys inserted twice.
    EXPECT_EQ(keys.size(), graph_.nodeCount);
    const u32 height = qrtest::CheckTree(graph_);
    // For 200000 nodes the limit is 25 levels.
    EXPECT_LE(height, u32(1.4405 * std::log2(keys.size() + 2.0) - 0.3277));
}

TEST_F(LabelGraphTest, APathReadsForwardsAndBackwards) {
    // "A B C" over three nodes, then a run of two 0xFFF9 over the fourth.
    const LabelPath path = Path({{Key(1), 10, 'A', 1},
                                 {Key(2), 20, 'B', 1},
                                 {Key(3), 30, 'C', 1},
                                 {Key(5, 2), 40, 0xFFF9, 2}});
    EXPECT_EQ(4u, ops_->pathLength(engine_, &path, &graph_));
    // Arcs and labels are counted apart: the run is one arc but two labels.
    EXPECT_EQ(5u, ops_->pathLabelLength(engine_, &path, &graph_));
    EXPECT_EQ(Labels({'A', 'B', 'C', 0xFFF9, 0xFFF9}), Read(path));
    // The chain starts at the last label; its last arc is the first label.
    EXPECT_EQ(Key(5, 2), ArcHandle_key(path.first));
    const u32 last = ops_->pathLastArc(engine_, &path, &graph_);
    EXPECT_EQ(Key(1), ArcHandle_key(last));
    // First and last follow the chain, not the text: the last label is the one read first, 'A',
    // and the first is the one read last.
    EXPECT_EQ(u16('A'), ops_->pathLastLabel(engine_, &path, &graph_));
    EXPECT_EQ(u16(0xFFF9), ops_->pathFirstLabel(engine_, &path, &graph_));
    const i32 expectedKeys[] = {Key(1), Key(2), Key(3), Key(5, 2)};
    for (u32 i = 0; i < 4; ++i) {
        // pathArcAt counts in reading order, so index 0 is the arc at the far end of the chain.
        EXPECT_EQ(expectedKeys[i], ArcHandle_key(ops_->pathArcAt(engine_, &path, &graph_, i)));
    }
    EXPECT_EQ(ARC_NONE, ops_->pathArcAt(engine_, &path, &graph_, 4));
    i32 start = 0;
    i32 end = 0;
    // The start comes from the arc read first and the end from the position of the arc read last,
    // here 5 from Key(5, 2).
    EXPECT_EQ(5, ops_->pathRange(engine_, &path, &graph_, &start, &end));
    EXPECT_EQ(0, start);  // position 1 - extent 1
    EXPECT_EQ(5, end);

    LabelPath empty;
    ops_->pathInit(engine_, &empty);
    EXPECT_EQ(0u, ops_->pathLength(engine_, &empty, &graph_));
    EXPECT_EQ(ARC_NONE, ops_->pathLastArc(engine_, &empty, &graph_));
    EXPECT_EQ(LABEL_NONE, ops_->pathFirstLabel(engine_, &empty, &graph_));
    EXPECT_EQ(-1, ops_->pathRange(engine_, &empty, &graph_, &start, &end));
    EXPECT_EQ(-1, start);
    EXPECT_FALSE(ops_->pathSetLastLabel(engine_, &empty, &graph_, nullptr, 0));
    // Only setting a label on an empty path is an error. The queries before it answer with none,
    // zero or -1 and report nothing.
    EXPECT_EQ((std::vector<int32_t>{QR_ERR_INVALID_OPERATION}), DrainErrors());
}

TEST_F(LabelGraphTest, PathsShareArcsFoundAgainButNeverLoop) {
    const LabelPath ab = Path({{Key(1), 1, 'A', 1}, {Key(2), 2, 'B', 1}});
    // "X A B": the chain B -> A is found again and ends at A, so X follows.
    LabelPath xab;
    ops_->pathInit(engine_, &xab);
    u8 found = 0;
    // The arc with value 2 already links to A, so appending it to an empty path brings the rest of
    // that chain along.
    ASSERT_TRUE(ops_->pathAppendArc(engine_, &xab, &graph_, Key(2), 2, &found));
    EXPECT_EQ(1, found);
    EXPECT_EQ(2u, ops_->pathLength(engine_, &xab, &graph_));  // B -> A, shared
    // Value 9 is new at this node. The arc is linked behind A, and ab runs through A too.
    ASSERT_TRUE(ops_->pathAppendArc(engine_, &xab, &graph_, Key(0), 9, &found));
    EXPECT_EQ(0, found);
    const u16 x = 'X';
    // The label goes to the arc appended last, which is the one read first.
    ASSERT_TRUE(ops_->pathSetLastLabel(engine_, &xab, &graph_, &x, 1));
    EXPECT_EQ(Labels({'X', 'A', 'B'}), Read(xab));
    // The shared chain grew for both paths: that is what sharing means.
    EXPECT_EQ(Labels({'X', 'A', 'B'}), Read(ab));

    // Appending an arc that is on the chain already would close a loop.
    const std::pair<i32, i32> onTheChain[] = {{Key(0), 9}, {Key(1), 1}, {Key(2), 2}};
    for (const auto& [key, value] : onTheChain) {
        SCOPED_TRACE(value);
        EXPECT_FALSE(ops_->pathAppendArc(engine_, &xab, &graph_, key, value, &found));
        // found reports that the arc exists even though the append is refused, and the chain keeps
        // its three arcs.
        EXPECT_EQ(1, found);
        EXPECT_EQ((std::vector<int32_t>{QR_ERR_INVALID_VALUE}), DrainErrors());
        EXPECT_EQ(3u, ops_->pathLength(engine_, &xab, &graph_));
    }
}

TEST_F(LabelGraphTest, AnArcAppendedAgainAfterItsDropReadsOnce) {
    // The first arc keeps its link to the dropped arc's handle, which the
    // arc appended next takes over: the path must read what was appended.
    const u16 a = 'a';
    const u16 b = 'b';
    LabelPath path;
    ops_->pathInit(engine_, &path);
    ASSERT_TRUE(ops_->pathAppendArc(engine_, &path, &graph_, Key(1), 1, nullptr));
    ASSERT_TRUE(ops_->pathSetLastLabel(engine_, &path, &graph_, &a, 1));
    ASSERT_TRUE(ops_->pathAppendArc(engine_, &path, &graph_, Key(2), 2, nullptr));
    // Removes the arc from its node but does not touch the link that the arc at Key(1) holds to
    // it.
    ops_->dropLastArc(engine_, &graph_, Key(2));
    // A link to a handle that no longer resolves ends the walk, so only the first arc is counted.
    EXPECT_EQ(1u, ops_->pathLength(engine_, &path, &graph_));
    u8 found = 1;
    // The new arc gets index 0 again and with it the old handle, so the chain already leads to it
    // before it is appended. Taking that for a loop, or linking the arc to itself, would be wrong.
    ASSERT_TRUE(ops_->pathAppendArc(engine_, &path, &graph_, Key(2), 2, &found));
    EXPECT_EQ(0, found);
    ASSERT_TRUE(ops_->pathSetLastLabel(engine_, &path, &graph_, &b, 1));
    // Arcs elsewhere in the graph lengthen no walk.
    for (i32 i = 0; i < 3; ++i) Handle(Key(9), -1);
    const u32 last = ops_->pathLastArc(engine_, &path, &graph_);
    // The arc must end the chain and not point to itself.
    EXPECT_EQ(ARC_NONE, ops_->arcByHandle(engine_, &graph_, last)->next);
    EXPECT_EQ(2u, ops_->pathLength(engine_, &path, &graph_));
    EXPECT_EQ(2u, ops_->pathLabelLength(engine_, &path, &graph_));
    // b was appended last and is therefore read first.
    EXPECT_EQ(Labels({'b', 'a'}), Read(path));
    EXPECT_EQ(Key(1), ArcHandle_key(ops_->pathArcAt(engine_, &path, &graph_, 1)));
    EXPECT_EQ(Key(2), ArcHandle_key(ops_->pathArcAt(engine_, &path, &graph_, 0)));
    EXPECT_TRUE(DrainErrors().empty());
}

TEST_F(LabelGraphTest, ALoopWrittenByAnEngineCannotHangAWalk) {
    LabelPath path = Path({{Key(1), 1, 'A', 1}, {Key(2), 2, 'B', 1}, {Key(3), 3, 'C', 1}});
    // The chain's last arc ('A') pointed back at its first ('C').
    LabelArc* a = ops_->arcByHandle(engine_, &graph_, ops_->pathLastArc(engine_, &path, &graph_));
    // The chain now runs C, B, A and back to C with no end, so only a limit on the number of steps
    // can stop a walk.
    a->next = path.first;
    // The graph has three arcs, and a chain without a loop cannot be longer than that.
    EXPECT_LE(ops_->pathLength(engine_, &path, &graph_), graph_.arcCount);
    EXPECT_LE(ops_->pathLabelLength(engine_, &path, &graph_), graph_.arcCount);
    EXPECT_NE(ARC_NONE, ops_->pathLastArc(engine_, &path, &graph_));
    EXPECT_TRUE(LabelPath_sameLabels(engine_, &path, &path, &graph_));
    // True for any handle: what is tested is that the call returns.
    EXPECT_LE(ops_->pathArcAt(engine_, &path, &graph_, 0), 0xFFFFFFFFu);
    // With the loop opened the old length is back, so the walks above changed nothing in the
    // chain.
    a->next = ARC_NONE;
    EXPECT_EQ(3u, ops_->pathLength(engine_, &path, &graph_));
}

TEST_F(LabelGraphTest, PathsCompareByTheirExpandedLabels) {
    struct Case {
        const char* name;
        std::vector<qrtest::ArcSpec> a;
        std::vector<qrtest::ArcSpec> b;
        bool same;
    };
    // The comparison goes label by label and not arc by arc, so a run may match several arcs and
    // an arc with run 0 adds nothing. In the alias case both paths use one node, and the second
    // arc becomes an alias of the first.
    const Case cases[] = {
        {"the same codes on other nodes",
         {{Key(1), -1, 'A', 1}, {Key(2), -1, 'B', 1}},
         {{Key(7), -1, 'A', 1}, {Key(8), -1, 'B', 1}},
         true},
        {"a run of two against two runs of one",
         {{Key(1), -1, 0xFFF9, 2}},
         {{Key(3), -1, 0xFFF9, 1}, {Key(4), -1, 0xFFF9, 1}},
         true},
        {"an alias reads as its arc",
         {{Key(1), -1, 'A', 1}},
         {{Key(1), -1, 'A', 1}},
         true},
        {"empty labels are skipped",
         {{Key(1), -1, 'A', 1}, {Key(2), -1, 0, 0}},
         {{Key(3), -1, 'A', 1}},
         true},
        {"one label differs", {{Key(1), -1, 'A', 1}, {Key(2), -1, 'B', 1}},
         {{Key(1), -1, 'A', 1}, {Key(2), -1, 'C', 1}}, false},
        {"a prefix", {{Key(1), -1, 'A', 1}}, {{Key(1), -1, 'A', 1}, {Key(2), -1, 'B', 1}}, false},
        {"the order counts", {{Key(1), -1, 'A', 1}, {Key(2), -1, 'B', 1}},
         {{Key(1), -1, 'B', 1}, {Key(2), -1, 'A', 1}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Keeps arcs of earlier cases out of the nodes, where they would turn new arcs into
        // aliases.
        ops_->graphClear(engine_, &graph_);
        const LabelPath a = Path(c.a);
        const LabelPath b = Path(c.b);
        EXPECT_EQ(c.same, LabelPath_sameLabels(engine_, &a, &b, &graph_));
        // Compared both ways, because a prefix must fail whichever path is the shorter one.
        EXPECT_EQ(c.same, LabelPath_sameLabels(engine_, &b, &a, &graph_));
    }
    LabelPath e1;
    LabelPath e2;
    ops_->pathInit(engine_, &e1);
    ops_->pathInit(engine_, &e2);
    EXPECT_TRUE(LabelPath_sameLabels(engine_, &e1, &e2, &graph_));
}

TEST_F(LabelGraphTest, AllocationFailuresOfAddingArcsLeaveTheGraphUsable) {
    // A new node (its record), then a grown arc array.
    for (int64_t n = 1; n <= 2; ++n) {
        SCOPED_TRACE(n);
        ops_->graphClear(engine_, &graph_);
        // Gives the second round a node whose arc array is full, so the next arc has to grow it.
        if (n == 2) Handle(Key(1), 0);
        // The first allocation fails in both rounds; n chooses the situation, not the allocation.
        qrtest::FailAllocationAt(1);
        EXPECT_EQ(-1, ops_->addArc(engine_, &graph_, n == 1 ? Key(9) : Key(1), 5, nullptr));
        qrtest::FailAllocationAt(0);
        EXPECT_EQ((std::vector<int32_t>{QR_ERR_OUT_OF_MEMORY}), DrainErrors());
        // The failed call may leave neither an empty node in the first round nor a counted arc in
        // the second.
        EXPECT_EQ(n == 1 ? 0u : 1u, graph_.arcCount);
        EXPECT_EQ(n == 1 ? 0u : 1u, graph_.nodeCount);
        // In the second round this repeats the add that just failed; in the first it makes a new
        // node in the empty graph.
        EXPECT_GE(ops_->addArc(engine_, &graph_, Key(1), 5, nullptr), 0);
    }
}

}  // namespace
