// Tests of determinisation: the numbering rule on the cases that show it
// (the literal index reading of the visiting order among them), a
// comparison with the plain transcription state by state and arc by arc on
// thousands of random graphs and on graphs of thousands of subsets, string
// lists, long chains, and every allocation failure in turn.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "tests/tools/unitforge/compiler/graph_fixture.h"
#include "tests/tools/unitforge/compiler/reference_algorithms.h"
#include "tools/unitforge/compiler/state_graph.h"

namespace {

using qrtest::Arc;
using qrtest::GraphShape;
using qrtest::L;
using qrtest::ShapeOf;

class DeterminizeTest : public qrtest::GraphTest {
protected:
    GraphShape Determinized(const GraphShape& shape) { return Applied(shape, {StateGraph_determinize}); }
};

// The graph an alternation of words gives: start 0, each word a chain of
// states of its own, numbered word after word.
GraphShape WordList(const std::vector<std::vector<u16>>& words) {
    GraphShape g{1, 0, {}, {}, 1, 0};
    for (const auto& word : words) {
        i32 from = 0;
        for (u16 symbol : word) {
            const i32 to = g.stateCount++;
            g.arcs.push_back(Arc{from, L(symbol), to});
            from = to;
        }
        g.finals.push_back(from);
    }
    g = qrtest::Normalized(g);
    g.deterministic = 0;
    return g;
}

std::vector<std::vector<u16>> RandomWords(std::mt19937& random, int count, u16 symbols) {
    std::vector<std::vector<u16>> words;
    for (int i = 0; i < count; ++i) {
        std::vector<u16> word(1 + random() % 8);
        for (u16& s : word) s = static_cast<u16>(random() % symbols);
        words.push_back(word);
    }
    return words;
}

TEST_F(DeterminizeTest, CasesThatShowTheNumbering) {
    constexpr u16 a = 0, b = 1, c = 2;
    struct Case {
        const char* what;
        GraphShape input;
        GraphShape expected;
    } cases[] = {
        {"a|ab with distinct states",
         {4, 0, {1, 3}, {{0, L(a), 1}, {0, L(a), 2}, {2, L(b), 3}}, 1, 0},
         {3, 0, {1, 2}, {{0, L(a), 1}, {1, L(b), 2}}, 1, 1}},
        {"one symbol with two frequency bytes stays two labels",
         {3, 0, {1}, {{0, L(a), 1}, {0, L(a, -1), 2}}, 1, 0},
         {3, 0, {1}, {{0, L(a), 1}, {0, L(a, -1), 2}}, 1, 1}},
        {"flagged deterministic, with an unreachable state: unchanged",
         {4, 0, {3}, {{0, L(a), 1}, {2, L(b), 3}}, 1, 1},
         {4, 0, {3}, {{0, L(a), 1}, {2, L(b), 3}}, 1, 1}},
        {"no arcs, final start", {3, 0, {0, 2}, {}, 1, 0}, {1, 0, {0}, {}, 1, 1}},
        {"no arcs", {2, 1, {0}, {}, 1, 0}, {1, 0, {}, {}, 1, 1}},
        {"an arc back into {start}",
         {2, 0, {1}, {{0, L(a), 1}, {1, L(b), 0}, {1, L(b), 1}}, 0, 0},
         {3, 0, {1, 2}, {{0, L(a), 1}, {1, L(b), 2}, {2, L(a), 1}, {2, L(b), 2}}, 1, 1}},
        // Processing {0, 2} inserts {0} ... in front of it twice in one pass:
        // the next index lands on a new entry, which is processed at once.
        {"two subsets inserted in front of the visited entry",
         {3, 0, {0, 1, 2},
          {{0, L(a), 2}, {0, L(b), 2}, {0, L(c), 0}, {1, L(a), 0}, {1, L(b), 0},
           {2, L(a), 0}, {2, L(a), 2}, {2, L(b), 1}, {2, L(c), 1}, {2, L(c), 2}},
          0, 0},
         {7, 0, {0, 1, 2, 3, 4, 5, 6},
          {{0, L(a), 1}, {0, L(b), 1}, {0, L(c), 0}, {1, L(a), 2}, {1, L(b), 3}, {1, L(c), 4},
           {2, L(a), 2}, {2, L(b), 4}, {2, L(c), 6}, {3, L(a), 0}, {3, L(b), 0}, {4, L(a), 2},
           {4, L(b), 5}, {4, L(c), 4}, {5, L(a), 2}, {5, L(b), 2}, {5, L(c), 0}, {6, L(a), 2},
           {6, L(b), 6}, {6, L(c), 6}},
          0, 1}},
    };
    for (const Case& test : cases) {
        EXPECT_EQ(qrtest::ReferenceDeterminize(test.input), test.expected) << test.what;
        EXPECT_EQ(Determinized(test.input), test.expected) << test.what;
    }
}

TEST_F(DeterminizeTest, MatchesThePlainConstructionOnRandomGraphs) {
    std::mt19937 random(1);
    for (int round = 0; round < 6000; ++round) {
        GraphShape g = qrtest::RandomShape(random, 2 + round % 7, 3, 2 + round % 15, round % 3 == 0);
        g.deterministic = 0;
        if (round % 11 == 0) g.start = g.stateCount - 1;
        ASSERT_EQ(Determinized(g), qrtest::ReferenceDeterminize(g)) << g;
    }
}

TEST_F(DeterminizeTest, MatchesThePlainConstructionWithThousandsOfSubsets) {
    // Words whose k-th symbol from the end is a: 2^k subsets, several levels
    // of the engine's order tree; a few random arcs more vary the order.
    std::mt19937 random(17);
    size_t largest = 0;
    for (int round = 0; round < 12; ++round) {
        const i32 k = 8 + round % 4;
        GraphShape g;
        g.stateCount = k + 2;
        g.arcs = {{0, L(0), 0}, {0, L(1), 0}, {0, L(0), 1}};
        for (i32 s = 1; s <= k; ++s) {
            g.arcs.push_back(Arc{s, L(0), s + 1});
            g.arcs.push_back(Arc{s, L(1), s + 1});
        }
        for (int extra = 0; extra < round % 4; ++extra) {
            g.arcs.push_back(Arc{static_cast<i32>(random() % static_cast<u32>(k + 2)),
                                 L(static_cast<u16>(random() % 3)),
                                 static_cast<i32>(random() % static_cast<u32>(k + 2))});
        }
        g.finals = {k + 1};
        if (round % 2) g.finals.push_back(static_cast<i32>(random() % static_cast<u32>(k)));
        g = qrtest::Normalized(g);
        g.deterministic = 0;
        const GraphShape expected = qrtest::ReferenceDeterminize(g);
        ASSERT_EQ(Determinized(g), expected) << g;
        largest = std::max(largest, static_cast<size_t>(expected.stateCount));
    }
    EXPECT_GE(largest, 4096u);  // more than one level of inner nodes
}

TEST_F(DeterminizeTest, AStringListBecomesItsTrie) {
    std::mt19937 random(4);
    const auto words = RandomWords(random, 400, 4);
    const GraphShape g = WordList(words);
    const GraphShape result = Determinized(g);
    EXPECT_EQ(result, qrtest::ReferenceDeterminize(g));
    std::set<std::vector<u16>> prefixes;
    for (const auto& word : words) {
        for (size_t k = 0; k <= word.size(); ++k) prefixes.emplace(word.begin(), word.begin() + static_cast<long>(k));
    }
    EXPECT_EQ(result.stateCount, static_cast<i32>(prefixes.size()));
    EXPECT_EQ(qrtest::Words(result, 8), qrtest::Words(g, 8));
}

TEST_F(DeterminizeTest, ALongChainNeedsNoDeepStack) {
    // A million states, flagged non-deterministic as after appends: every
    // subset is one state and each is found in the order tree.
    constexpr i32 n = 1000000;
    StateGraph* g = Keep(StateGraph_create(engine_, true));
    for (i32 s = 1; s < n; ++s) {
        ASSERT_EQ(Ops()->addState(engine_, g), s);
        ASSERT_TRUE(Ops()->appendArc(engine_, g, s - 1, L(static_cast<u16>(s % 3)), s));
    }
    ASSERT_TRUE(Ops()->appendArc(engine_, g, n - 1, L(0), n / 2));
    ASSERT_TRUE(Ops()->addFinal(engine_, g, n - 1));
    ASSERT_TRUE(Ops()->determinize(engine_, g));
    ASSERT_EQ(g->stateCount, n);
    ASSERT_EQ(g->arcs.count, n);
    for (i32 s = 1; s < n; ++s) ASSERT_EQ(g->arcs.data[s - 1].to, s);
    EXPECT_EQ(g->arcs.data[n - 1].to, n / 2);
    EXPECT_EQ(g->deterministic, 1);
}

TEST_F(DeterminizeTest, EveryAllocationFailureLeavesTheGraph) {
    // Enough subsets to split leaves of the order tree and grow its table.
    std::mt19937 random(9);
    const GraphShape g = WordList(RandomWords(random, 120, 3));
    ASSERT_GT(qrtest::ReferenceDeterminize(g).stateCount, 150);
    const std::vector<size_t> pushed =
        FailEachAllocation(g, StateGraph_determinize, qrtest::ReferenceDeterminize(g));
    ASSERT_GT(pushed.size(), 10u);
    EXPECT_EQ(pushed[0], 1u);  // the result graph itself: the memory service's 1 alone
}

TEST_F(DeterminizeTest, WithoutTheClassOrWithBrokenArcsNothingChanges) {
    const GraphShape g{3, 0, {2}, {{0, L(0), 1}, {0, L(0), 2}}, 1, 0};
    StateGraph* graph = Build(g);
    engine_->services->slot[SLOT_STATE_GRAPH_CLASS].table = nullptr;
    EXPECT_FALSE(Ops()->determinize(engine_, graph));
    EXPECT_EQ(DrainErrors(), std::vector<int32_t>{});
    EXPECT_EQ(ShapeOf(graph), g);
    engine_->services->slot[SLOT_STATE_GRAPH_CLASS].table = &kStateGraphClass.cls;

    for (const GraphShape& broken : {GraphShape{3, 0, {}, {{0, L(0), 3}, {0, L(0), 2}}, 1, 0},
                                     GraphShape{3, 0, {}, {{1, L(0), 2}, {0, L(0), 2}}, 1, 0}}) {
        StateGraph* b = Build(broken);
        EXPECT_FALSE(Ops()->determinize(engine_, b));
        EXPECT_EQ(DrainErrors(), std::vector<int32_t>{QR_ERR_INVALID_VALUE});
        EXPECT_EQ(ShapeOf(b), broken);
    }
}

}  // namespace
