// Tests of the graph construction operations: the cases that show their
// numbering and flags, a comparison of one-or-more with the arc-by-arc
// inserts it stands for, the languages of every operation on random graphs,
// and allocation failures met at every step.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <set>
#include <vector>

#include "tests/tools/unitforge/compiler/graph_fixture.h"
#include "tools/unitforge/compiler/state_graph.h"

namespace {

using qrtest::Arc;
using qrtest::GraphShape;
using qrtest::InsertOne;
using qrtest::L;
using qrtest::ShapeOf;
using qrtest::Word;
using qrtest::Words;
using WordSet = std::set<Word>;

constexpr size_t kMaxLength = 4;

WordSet Concat(const WordSet& a, const WordSet& b) {
    WordSet out;
    for (const Word& x : a) {
        for (const Word& y : b) {
            if (x.size() + y.size() > kMaxLength) continue;
            Word w = x;
            w.insert(w.end(), y.begin(), y.end());
            out.insert(w);
        }
    }
    return out;
}

WordSet Plus(const WordSet& a) {
    WordSet out = a;
    for (;;) {
        WordSet more = Concat(out, a);
        const size_t before = out.size();
        out.insert(more.begin(), more.end());
        if (out.size() == before) return out;
    }
}

WordSet Union(WordSet a, const WordSet& b) {
    a.insert(b.begin(), b.end());
    return a;
}

// One-or-more as written: isolate the start, then one insert per final state
// and start arc.
GraphShape LiteralPlus(GraphShape g) {
    if (!g.startUnentered) {
        const i32 n = g.stateCount++;
        if (std::count(g.finals.begin(), g.finals.end(), g.start)) g.finals.push_back(n);
        std::vector<Arc> copies;
        for (const Arc& a : g.arcs) {
            if (a.from == g.start) copies.push_back(Arc{n, a.label, a.to});
        }
        g.arcs.insert(g.arcs.end(), copies.begin(), copies.end());
        g.start = n;
        g.startUnentered = 1;
    }
    std::vector<Arc> startArcs;
    for (const Arc& a : g.arcs) {
        if (a.from == g.start) startArcs.push_back(a);
    }
    for (i32 f : g.finals) {
        for (const Arc& a : startArcs) InsertOne(g, Arc{f, a.label, a.to});
    }
    return g;
}

class GraphConstructionTest : public qrtest::GraphTest {
protected:
    // Runs an operation that takes over its graph; the fixture no longer
    // owns the arguments, it owns the result.
    StateGraph* Take(StateGraph* result, std::initializer_list<StateGraph*> arguments) {
        for (StateGraph* g : arguments) Forget(g);
        return Keep(result);
    }
};

const GraphShape kSymbolA{2, 0, {1}, {{0, L(0), 1}}, 1, 1};

TEST_F(GraphConstructionTest, RepetitionsOfOneSymbol) {
    StateGraph* g = Build(kSymbolA);
    StateGraph* plus = Take(Ops()->makePlus(engine_, g), {g});
    ASSERT_EQ(plus, g);
    EXPECT_EQ(ShapeOf(plus), (GraphShape{2, 0, {1}, {{0, L(0), 1}, {1, L(0), 1}}, 1, 1}));

    g = Build(kSymbolA);
    StateGraph* star = Take(Ops()->makeStar(engine_, g), {g});
    EXPECT_EQ(ShapeOf(star), (GraphShape{2, 0, {0, 1}, {{0, L(0), 1}, {1, L(0), 1}}, 1, 1}));

    g = Build(kSymbolA);
    StateGraph* optional = Take(Ops()->makeOptional(engine_, g), {g});
    EXPECT_EQ(ShapeOf(optional), (GraphShape{2, 0, {0, 1}, {{0, L(0), 1}}, 1, 1}));
    // A start that is final already: nothing changes.
    EXPECT_EQ(Ops()->makeOptional(engine_, optional), optional);
    EXPECT_EQ(ShapeOf(optional), (GraphShape{2, 0, {0, 1}, {{0, L(0), 1}}, 1, 1}));
}

TEST_F(GraphConstructionTest, IsolateStartCopiesTheStartArcsToANewState) {
    const GraphShape entered{2, 0, {1}, {{0, L(0), 1}, {1, L(1), 0}}, 0, 1};
    StateGraph* g = Build(entered);
    ASSERT_TRUE(Ops()->isolateStart(engine_, g));
    EXPECT_EQ(ShapeOf(g), (GraphShape{3, 2, {1}, {{0, L(0), 1}, {1, L(1), 0}, {2, L(0), 1}}, 1, 1}));

    GraphShape finalStart = entered;
    finalStart.finals = {0, 1};
    g = Build(finalStart);
    ASSERT_TRUE(Ops()->isolateStart(engine_, g));
    EXPECT_EQ(ShapeOf(g).finals, (std::vector<i32>{0, 1, 2}));

    // Unentered already: not even the state count changes.
    g = Build(kSymbolA);
    ASSERT_TRUE(Ops()->isolateStart(engine_, g));
    EXPECT_EQ(ShapeOf(g), kSymbolA);
}

TEST_F(GraphConstructionTest, PlusOfAGraphWithoutFinalsAddsNothing) {
    const GraphShape noFinals{3, 0, {}, {{0, L(0), 1}, {1, L(1), 2}}, 1, 1};
    StateGraph* g = Build(noFinals);
    StateGraph* plus = Take(Ops()->makePlus(engine_, g), {g});
    EXPECT_EQ(ShapeOf(plus), noFinals);
}

TEST_F(GraphConstructionTest, PlusClearsDeterministicOnlyForNewSharedLabels) {
    // State 2 is final and has an arc on the start's label 0 already: the
    // copy 2 -0-> 1 makes the graph non-deterministic; the copy of 0 -1-> 3
    // onto 3 joins nothing.
    GraphShape g{4, 0, {2, 3}, {{0, L(0), 1}, {0, L(1), 3}, {1, L(2), 2}, {2, L(0), 2}}, 1, 1};
    StateGraph* graph = Build(g);
    StateGraph* plus = Take(Ops()->makePlus(engine_, graph), {graph});
    EXPECT_EQ(ShapeOf(plus), LiteralPlus(g));
    EXPECT_EQ(plus->deterministic, 0);
    // The same copy present already changes nothing.
    g.arcs = {{0, L(0), 1}, {1, L(2), 2}, {2, L(0), 1}};
    g.finals = {2};
    graph = Build(g);
    plus = Take(Ops()->makePlus(engine_, graph), {graph});
    EXPECT_EQ(ShapeOf(plus), g);
    EXPECT_EQ(plus->deterministic, 1);
}

TEST_F(GraphConstructionTest, PlusEqualsOneInsertPerFinalAndStartArc) {
    std::mt19937 random(21);
    for (int round = 0; round < 2000; ++round) {
        GraphShape g = qrtest::RandomShape(random, 6, 3, 12, round % 2 == 0);
        if (round % 3 == 0) g.deterministic = 0;  // a flag that is already clear stays clear
        StateGraph* graph = Build(g);
        StateGraph* plus = Take(Ops()->makePlus(engine_, graph), {graph});
        ASSERT_NE(plus, nullptr);
        ASSERT_EQ(ShapeOf(plus), LiteralPlus(g)) << g;
        Destroy(plus);
    }
}

TEST_F(GraphConstructionTest, LanguagesOfTheOperations) {
    std::mt19937 random(8);
    for (int round = 0; round < 400; ++round) {
        const GraphShape a = qrtest::RandomShape(random, 5, 2, 8, true);
        const GraphShape b = qrtest::RandomShape(random, 5, 2, 8, round % 2 == 0);
        const WordSet wa = Words(a, kMaxLength);
        const WordSet wb = Words(b, kMaxLength);
        const WordSet empty{Word{}};
        struct Case {
            const char* what;
            std::function<StateGraph*()> run;
            WordSet expected;
        } cases[] = {
            {"plus", [&] { StateGraph* g = Build(b); return Take(Ops()->makePlus(engine_, g), {g}); },
             Plus(wb)},
            {"star", [&] { StateGraph* g = Build(a); return Take(Ops()->makeStar(engine_, g), {g}); },
             Union(Plus(wa), empty)},
            {"optional",
             [&] { StateGraph* g = Build(a); return Take(Ops()->makeOptional(engine_, g), {g}); },
             Union(wa, empty)},
            {"union",
             [&] {
                 StateGraph* x = Build(a);
                 StateGraph* y = Build(b);
                 return Take(Ops()->unite(engine_, x, y), {x, y});
             },
             Union(wa, wb)},
            {"concatenate",
             [&] {
                 StateGraph* x = Build(a);
                 StateGraph* y = Build(b);
                 return Take(Ops()->concatenate(engine_, x, y), {x, y});
             },
             Concat(wa, wb)},
            {"isolateStart",
             [&] {
                 StateGraph* g = Build(b);
                 EXPECT_TRUE(Ops()->isolateStart(engine_, g));
                 return g;
             },
             wb},
        };
        for (const Case& c : cases) {
            StateGraph* result = c.run();
            ASSERT_NE(result, nullptr) << c.what;
            const GraphShape shape = ShapeOf(result);
            EXPECT_EQ(Words(shape, kMaxLength), c.expected) << c.what << " of " << a << " and " << b;
            // The list is sorted and unique, and the flags never promise
            // what does not hold.
            const GraphShape truth = qrtest::Normalized(shape);
            EXPECT_EQ(shape.arcs, truth.arcs) << c.what;
            EXPECT_EQ(shape.finals, truth.finals) << c.what;
            EXPECT_LE(shape.deterministic, truth.deterministic) << c.what << " " << shape;
            EXPECT_LE(shape.startUnentered, truth.startUnentered) << c.what << " " << shape;
            for (const Arc& arc : shape.arcs) {
                EXPECT_GE(arc.from, 0);
                EXPECT_LT(arc.to, shape.stateCount);
            }
            Destroy(result);
        }
    }
}

TEST_F(GraphConstructionTest, UnionMergesTheStartsInArcOrder) {
    // Both starts leave on symbol 5: the kept start has both arcs and the
    // union is not deterministic.
    const GraphShape a{3, 0, {2}, {{0, L(1), 1}, {0, L(5), 2}, {1, L(7), 2}}, 1, 1};
    const GraphShape b{2, 0, {1}, {{0, L(5), 1}}, 1, 1};
    StateGraph* x = Build(a);
    StateGraph* y = Build(b);
    StateGraph* u = Take(Ops()->unite(engine_, x, y), {x, y});
    ASSERT_EQ(u, x);  // more states survive
    EXPECT_EQ(ShapeOf(u),
              (GraphShape{4, 0, {2, 3}, {{0, L(1), 1}, {0, L(5), 2}, {0, L(5), 3}, {1, L(7), 2}}, 1, 0}));

    // b survives when it has more states; a's states follow b's, a's start
    // merged into b's (a's final start makes b's start final).
    const GraphShape small{2, 0, {0, 1}, {{0, L(2), 1}}, 1, 1};
    const GraphShape large{3, 1, {2}, {{0, L(3), 2}, {1, L(4), 0}}, 1, 1};
    x = Build(small);
    y = Build(large);
    u = Take(Ops()->unite(engine_, x, y), {x, y});
    ASSERT_EQ(u, y);
    EXPECT_EQ(ShapeOf(u), (GraphShape{4, 1, {1, 2, 3}, {{0, L(3), 2}, {1, L(2), 3}, {1, L(4), 0}}, 1, 1}));
}

TEST_F(GraphConstructionTest, ConcatenationMergesTheSecondStart) {
    // b accepts the empty word: a's finals stay final.
    const GraphShape a{2, 0, {1}, {{0, L(0), 1}}, 1, 1};
    const GraphShape b{2, 0, {0, 1}, {{0, L(1), 1}}, 1, 1};
    StateGraph* x = Build(a);
    StateGraph* y = Build(b);
    StateGraph* c = Take(Ops()->concatenate(engine_, x, y), {x, y});
    ASSERT_EQ(c, x);
    EXPECT_EQ(ShapeOf(c), (GraphShape{3, 0, {1, 2}, {{0, L(0), 1}, {1, L(1), 2}}, 1, 1}));

    // b's start is entered: it stays a state of its own (n + s), its arcs
    // are copied and also leave a's finals; a's finals stop being final.
    const GraphShape loop{2, 0, {1}, {{0, L(1), 1}, {1, L(2), 0}}, 0, 1};
    x = Build(a);
    y = Build(loop);
    c = Take(Ops()->concatenate(engine_, x, y), {x, y});
    EXPECT_EQ(ShapeOf(c),
              (GraphShape{4, 0, {3}, {{0, L(0), 1}, {1, L(1), 3}, {2, L(1), 3}, {3, L(2), 2}}, 1, 1}));
}

TEST_F(GraphConstructionTest, NullArgumentsGiveNullAndDestroyTheOther) {
    EXPECT_EQ(Ops()->makePlus(engine_, nullptr), nullptr);
    EXPECT_EQ(Ops()->makeOptional(engine_, nullptr), nullptr);
    EXPECT_EQ(Ops()->makeStar(engine_, nullptr), nullptr);
    StateGraph* g = Build(kSymbolA);
    EXPECT_EQ(Take(Ops()->unite(engine_, g, nullptr), {g}), nullptr);
    g = Build(kSymbolA);
    EXPECT_EQ(Take(Ops()->concatenate(engine_, nullptr, g), {g}), nullptr);
    // A graph without a start accepts nothing; the union is the other one.
    StateGraph* none = Keep(StateGraph_create(engine_, false));
    g = Build(kSymbolA);
    EXPECT_EQ(Take(Ops()->unite(engine_, none, g), {none, g}), g);
    EXPECT_EQ(ShapeOf(g), kSymbolA);
}

TEST_F(GraphConstructionTest, EveryAllocationFailureFailsCleanly) {
    const GraphShape a{4, 0, {1, 3}, {{0, L(0), 1}, {0, L(1), 2}, {1, L(0), 0}, {2, L(2), 3}}, 0, 1};
    const GraphShape b{3, 0, {0, 2}, {{0, L(1), 1}, {1, L(0), 2}, {2, L(1), 1}}, 1, 1};
    // Slots 14-18 take over their arguments (b only for 17 and 18) and
    // answer NULL or the result, which is destroyed here.
    const auto takes = [&](StateGraph* (*op)(EngineHandle*, StateGraph*)) {
        return [this, op](StateGraph* x, StateGraph* y) {
            Destroy(y);
            Forget(x);
            StateGraph* r = op(engine_, x);
            StateGraph_destroy(engine_, r);
            return r != nullptr;
        };
    };
    const auto takesBoth = [&](StateGraph* (*op)(EngineHandle*, StateGraph*, StateGraph*)) {
        return [this, op](StateGraph* x, StateGraph* y) {
            Forget(x);
            Forget(y);
            StateGraph* r = op(engine_, x, y);
            StateGraph_destroy(engine_, r);
            return r != nullptr;
        };
    };
    struct Case {
        const char* what;
        std::function<bool(StateGraph*, StateGraph*)> run;
    } cases[] = {
        {"isolateStart",
         [&](StateGraph* x, StateGraph* y) {
             Destroy(y);
             const bool ok = Ops()->isolateStart(engine_, x);
             if (!ok) {
                 EXPECT_TRUE(Ops()->insertArc(engine_, x, 0, L(9), 1));  // still usable
             }
             Destroy(x);
             return ok;
         }},
        {"plus", takes(StateGraph_makePlus)},
        {"star", takes(StateGraph_makeStar)},
        {"union", takesBoth(StateGraph_union)},
        {"concatenate", takesBoth(StateGraph_concatenate)},
    };
    for (const Case& c : cases) {
        bool succeeded = false;
        for (int n = 1; !succeeded && n < 100; ++n) {
            const u32 bytes = qrtest::BytesInUse(engine_);
            StateGraph* x = Build(a);
            StateGraph* y = Build(b);
            qrtest::FailAllocationAt(n);
            succeeded = c.run(x, y);
            qrtest::FailAllocationAt(0);
            const std::vector<int32_t> errors = DrainErrors();
            if (!succeeded) {
                ASSERT_FALSE(errors.empty()) << c.what << " " << n;
                for (int32_t e : errors) EXPECT_EQ(e, QR_ERR_OUT_OF_MEMORY) << c.what << " " << n;
                // A failed reserve pushes its own 1 after the memory service's.
                EXPECT_EQ(errors.size(), 2u) << c.what << " " << n;
            } else {
                EXPECT_TRUE(errors.empty()) << c.what;
            }
            EXPECT_EQ(qrtest::BytesInUse(engine_), bytes) << c.what << " " << n;
        }
        EXPECT_TRUE(succeeded) << c.what;
    }
}

}  // namespace
