// Tests of minimisation: the numbering rule on the cases that show it, a
// comparison with the plain rounds state by state and arc by arc on
// thousands of random graphs (deterministic or not, with unreachable
// states and cycles), after determinisation, on string lists and on graphs
// that need as many rounds as states, and every allocation failure in turn.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "tests/tools/unitforge/compiler/graph_fixture.h"
#include "tests/tools/unitforge/compiler/reference_algorithms.h"
#include "tools/unitforge/compiler/state_graph.h"

namespace {

using qrtest::Arc;
using qrtest::GraphShape;
using qrtest::L;
using qrtest::ShapeOf;

class MinimizeTest : public qrtest::GraphTest {
protected:
    GraphShape Minimized(const GraphShape& shape) { return Applied(shape, {StateGraph_minimize}); }
    GraphShape DeterminizedAndMinimized(const GraphShape& shape) {
        return Applied(shape, {StateGraph_determinize, StateGraph_minimize});
    }
};

// A ring of n states on one symbol, with a second symbol from every state
// to a state 7 further on, and one final state: every state is told apart
// only by its distance to the final one, one more each round.
GraphShape Ring(i32 n) {
    GraphShape g{n, 0, {n - 1}, {}, 0, 1};
    for (i32 s = 0; s < n; ++s) {
        g.arcs.push_back(Arc{s, L(0), (s + 1) % n});
        g.arcs.push_back(Arc{s, L(1), (s + 7) % n});
    }
    return qrtest::Normalized(g);
}

TEST_F(MinimizeTest, CasesThatShowTheNumbering) {
    constexpr u16 a = 0, b = 1, c = 2;
    struct Case {
        const char* what;
        GraphShape input;
        GraphShape expected;
    } cases[] = {
        {"a*", {2, 0, {0, 1}, {{0, L(a), 1}, {1, L(a), 1}}, 1, 1}, {1, 0, {0}, {{0, L(a), 0}}, 0, 1}},
        {"a+ is minimal: unchanged",
         {2, 0, {1}, {{0, L(a), 1}, {1, L(a), 1}}, 1, 1},
         {2, 0, {1}, {{0, L(a), 1}, {1, L(a), 1}}, 1, 1}},
        {"a|b: the finals' block first",
         {3, 0, {1, 2}, {{0, L(a), 1}, {0, L(b), 2}}, 1, 1},
         {2, 1, {0}, {{1, L(a), 0}, {1, L(b), 0}}, 1, 1}},
        {"ab|cb: founded in the order the lists meet the classes",
         {5, 0, {2, 4}, {{0, L(a), 1}, {0, L(c), 3}, {1, L(b), 2}, {3, L(b), 4}}, 1, 1},
         {3, 2, {0}, {{1, L(b), 0}, {2, L(a), 1}, {2, L(c), 1}}, 1, 1}},
        {"no final state: one block, then only the runs tell states apart",
         {3, 0, {}, {{0, L(a), 1}, {1, L(a), 2}, {2, L(a), 0}}, 0, 1},
         {1, 0, {}, {{0, L(a), 0}}, 0, 1}},
        {"no final state, runs that differ",
         {3, 0, {}, {{0, L(a), 1}, {1, L(b), 2}, {2, L(a), 0}}, 0, 1},
         {3, 0, {}, {{0, L(a), 1}, {1, L(b), 2}, {2, L(a), 0}}, 0, 1}},
        {"already minimal, numbering kept",
         {3, 2, {0}, {{1, L(b), 0}, {2, L(a), 1}, {2, L(c), 1}}, 1, 1},
         {3, 2, {0}, {{1, L(b), 0}, {2, L(a), 1}, {2, L(c), 1}}, 1, 1}},
        {"not deterministic: runs compared in list order",
         {4, 0, {3}, {{0, L(a), 1}, {0, L(a), 2}, {1, L(b), 3}, {2, L(b), 3}}, 1, 0},
         {3, 2, {0}, {{1, L(b), 0}, {2, L(a), 1}}, 1, 1}},
        {"unreachable states stay",
         {4, 0, {1, 3}, {{0, L(a), 1}, {2, L(a), 3}}, 1, 1},
         {2, 1, {0}, {{1, L(a), 0}}, 1, 1}},
    };
    for (const Case& test : cases) {
        EXPECT_EQ(qrtest::ReferenceMinimize(test.input), test.expected) << test.what;
        EXPECT_EQ(Minimized(test.input), test.expected) << test.what;
    }
}

// The alternation of random words as a string list gives it: start 0 and a
// chain of states per word, each word of shortest + (0 to spread - 1)
// symbols below symbols.
GraphShape StringList(std::mt19937& random, int words, int shortest, int spread, u16 symbols) {
    GraphShape g{1, 0, {}, {}, 1, 0};
    for (int w = 0; w < words; ++w) {
        i32 from = 0;
        const int length = shortest + static_cast<int>(random() % static_cast<u32>(spread));
        for (int k = 0; k < length; ++k) {
            const i32 to = g.stateCount++;
            g.arcs.push_back(Arc{from, L(static_cast<u16>(random() % symbols)), to});
            from = to;
        }
        g.finals.push_back(from);
    }
    g = qrtest::Normalized(g);
    g.deterministic = 0;
    return g;
}

TEST_F(MinimizeTest, MatchesThePlainRoundsOnRandomGraphs) {
    std::mt19937 random(2);
    for (int round = 0; round < 6000; ++round) {
        GraphShape g = qrtest::RandomShape(random, 1 + round % 9, 1 + round % 3, 1 + round % 18,
                                           round % 2 == 0);
        if (round % 5 == 0) {  // many states with equal runs
            for (Arc& arc : g.arcs) arc.label = L(0);
            g = qrtest::Normalized(g);
        }
        ASSERT_EQ(Minimized(g), qrtest::ReferenceMinimize(g)) << g;
    }
}

TEST_F(MinimizeTest, MatchesThePlainRoundsAfterDeterminisation) {
    std::mt19937 random(3);
    for (int round = 0; round < 3000; ++round) {
        GraphShape g = qrtest::RandomShape(random, 2 + round % 6, 2, 3 + round % 12, round % 2 == 0);
        g.deterministic = 0;
        ASSERT_EQ(DeterminizedAndMinimized(g),
                  qrtest::ReferenceMinimize(qrtest::ReferenceDeterminize(g)))
            << g;
    }
}

TEST_F(MinimizeTest, MatchesThePlainRoundsOnLargerGraphs) {
    std::mt19937 random(5);
    // String lists: a trie whose suffixes merge over many rounds.
    for (int list = 0; list < 4; ++list) {
        const GraphShape trie = qrtest::ReferenceDeterminize(StringList(random, 150, 1, 9, 3));
        ASSERT_EQ(Minimized(trie), qrtest::ReferenceMinimize(trie));
    }
    // Random graphs of a few hundred states, with few labels and finals.
    for (int round = 0; round < 20; ++round) {
        GraphShape g = qrtest::RandomShape(random, 300, 2, 500, false);
        ASSERT_EQ(Minimized(g), qrtest::ReferenceMinimize(g));
    }
    // Rounds that touch thousands of states: a trie of many words, and
    // random graphs with cycles.
    const GraphShape wordTrie = qrtest::ReferenceDeterminize(StringList(random, 3000, 3, 8, 6));
    ASSERT_GT(wordTrie.stateCount, 8000);
    ASSERT_EQ(Minimized(wordTrie), qrtest::ReferenceMinimize(wordTrie));
    for (int round = 0; round < 4; ++round) {
        GraphShape g;
        do {
            g = qrtest::RandomShape(random, 8000, static_cast<u16>(1 + round), 12000, round % 2 == 0);
        } while (g.stateCount < 5000);
        ASSERT_EQ(Minimized(g), qrtest::ReferenceMinimize(g)) << round;
    }
    // As many rounds as states, and a ring whose states all merge.
    const GraphShape ring = Ring(301);
    EXPECT_EQ(Minimized(ring), ring);
    EXPECT_EQ(qrtest::ReferenceMinimize(ring), ring);
    GraphShape merging = Ring(300);
    merging.finals = {0, 100, 200};  // period 100
    const GraphShape merged = Minimized(merging);
    EXPECT_EQ(merged, qrtest::ReferenceMinimize(merging));
    EXPECT_EQ(merged.stateCount, 100);
}

TEST_F(MinimizeTest, AMillionRoundsNeedNoDeepStack) {
    // A ring of a million states needs a million rounds; it is minimal.
    constexpr i32 n = 1000000;
    StateGraph* g = Keep(StateGraph_create(engine_, true));
    for (i32 s = 1; s < n; ++s) Ops()->addState(engine_, g);
    for (i32 s = 0; s < n; ++s) {
        ASSERT_TRUE(Ops()->appendArc(engine_, g, s, L(0), (s + 1) % n));
        ASSERT_TRUE(Ops()->appendArc(engine_, g, s, L(1), (s + 7) % n));
    }
    ArcList_sortUnique(engine_, &g->arcs);
    ASSERT_TRUE(Ops()->addFinal(engine_, g, n - 1));
    ASSERT_TRUE(Ops()->minimize(engine_, g));
    EXPECT_EQ(g->stateCount, n);
    // With every state final, all merge into one in a single round.
    for (i32 s = 0; s < n - 1; ++s) ASSERT_TRUE(Ops()->addFinal(engine_, g, s));
    ASSERT_TRUE(Ops()->minimize(engine_, g));
    EXPECT_EQ(ShapeOf(g), (GraphShape{1, 0, {0}, {{0, L(0), 0}, {0, L(1), 0}}, 0, 1}));
}

TEST_F(MinimizeTest, EveryAllocationFailureLeavesTheGraph) {
    std::mt19937 random(6);
    const GraphShape g = qrtest::RandomShape(random, 60, 2, 100, false);
    const GraphShape expected = qrtest::ReferenceMinimize(g);
    ASSERT_LT(expected.stateCount, g.stateCount);
    const std::vector<size_t> pushed = FailEachAllocation(g, StateGraph_minimize, expected);
    // The partitions and the rebuild's reserves push a second 1; only the
    // result graph's own creation pushes one.
    ASSERT_GT(pushed.size(), 10u);
    EXPECT_EQ(pushed[0], 2u);
    EXPECT_EQ(std::count(pushed.begin(), pushed.end(), 1u), 1);
}

TEST_F(MinimizeTest, WithoutTheClassTheGraphStays) {
    const GraphShape g{3, 0, {1, 2}, {{0, L(0), 1}, {0, L(1), 2}}, 1, 1};
    StateGraph* graph = Build(g);
    engine_->services->slot[SLOT_STATE_GRAPH_CLASS].table = nullptr;
    EXPECT_FALSE(Ops()->minimize(engine_, graph));
    engine_->services->slot[SLOT_STATE_GRAPH_CLASS].table = &kStateGraphClass.cls;
    EXPECT_EQ(DrainErrors(), std::vector<int32_t>{});
    EXPECT_EQ(ShapeOf(graph), g);
}

TEST_F(MinimizeTest, BrokenArcsAreRefused) {
    const GraphShape broken{2, 0, {1}, {{0, L(0), 1}, {1, L(0), -1}}, 1, 1};
    StateGraph* g = Build(broken);
    EXPECT_FALSE(Ops()->minimize(engine_, g));
    EXPECT_EQ(DrainErrors(), std::vector<int32_t>{QR_ERR_INVALID_VALUE});
    EXPECT_EQ(ShapeOf(g), broken);
}

}  // namespace
