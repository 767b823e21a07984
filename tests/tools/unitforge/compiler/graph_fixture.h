// graph_fixture.h - what the state graph tests share: a plain description of
// a graph (GraphShape) to build graphs from and compare them with, the words
// a graph accepts up to a length, random small graphs, and a fixture with
// the expression compiler installed that destroys the graphs a test leaves
// and checks the engine for leaks.
#ifndef QR_TESTS_TOOLS_UNITFORGE_COMPILER_GRAPH_FIXTURE_H
#define QR_TESTS_TOOLS_UNITFORGE_COMPILER_GRAPH_FIXTURE_H

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <ostream>
#include <random>
#include <set>
#include <tuple>
#include <vector>

#include "tests/support/engine_fixture.h"
#include "tools/unitforge/compiler/state_graph.h"

namespace qrtest {

struct Arc {
    i32 from;
    u32 label;
    i32 to;
    auto key() const { return std::make_tuple(from, label, to); }
    bool operator<(const Arc& o) const { return key() < o.key(); }
    bool operator==(const Arc& o) const { return key() == o.key(); }
};

inline std::ostream& operator<<(std::ostream& out, const Arc& a) {
    return out << a.from << "-" << std::hex << a.label << std::dec << "->" << a.to;
}

// A label from a symbol id and a frequency byte.
constexpr u32 L(u16 symbol, i8 frequency = 0) { return ArcLabel_make(symbol, frequency); }

struct GraphShape {
    i32 stateCount = 1;
    i32 start = 0;
    std::vector<i32> finals;
    std::vector<Arc> arcs;  // in list order
    u8 startUnentered = 1;
    u8 deterministic = 1;

    auto key() const {
        return std::tie(stateCount, start, finals, arcs, startUnentered, deterministic);
    }
    bool operator==(const GraphShape& o) const { return key() == o.key(); }
};

inline std::ostream& operator<<(std::ostream& out, const GraphShape& g) {
    out << "{states " << g.stateCount << ", start " << g.start << ", finals [";
    for (i32 f : g.finals) out << " " << f;
    out << " ], arcs [";
    for (const Arc& a : g.arcs) out << " " << a;
    return out << " ], unentered " << int(g.startUnentered) << ", det " << int(g.deterministic)
               << "}";
}

inline GraphShape ShapeOf(const StateGraph* g) {
    GraphShape s;
    s.stateCount = g->stateCount;
    s.start = g->start;
    s.finals.assign(g->finals.data, g->finals.data + g->finals.count);
    for (i32 i = 0; i < g->arcs.count; ++i) {
        s.arcs.push_back(Arc{g->arcs.data[i].from, g->arcs.data[i].label, g->arcs.data[i].to});
    }
    s.startUnentered = g->startUnentered;
    s.deterministic = g->deterministic;
    return s;
}

// The shape with its arcs sorted and unique, its finals sorted and unique,
// and both flags as they truly are (deterministic also 1 without arcs).
inline GraphShape Normalized(GraphShape s) {
    std::sort(s.arcs.begin(), s.arcs.end());
    s.arcs.erase(std::unique(s.arcs.begin(), s.arcs.end()), s.arcs.end());
    std::sort(s.finals.begin(), s.finals.end());
    s.finals.erase(std::unique(s.finals.begin(), s.finals.end()), s.finals.end());
    s.startUnentered = 1;
    s.deterministic = 1;
    for (size_t i = 0; i < s.arcs.size(); ++i) {
        if (s.arcs[i].to == s.start) s.startUnentered = 0;
        if (i > 0 && s.arcs[i].from == s.arcs[i - 1].from &&
            s.arcs[i].label == s.arcs[i - 1].label) {
            s.deterministic = 0;
        }
    }
    return s;
}

// StateGraph_insertArc as the list of a shape would take it, one arc at a
// time: a sorted unique insert with the determinism report.
inline void InsertOne(GraphShape& g, const Arc& arc) {
    auto it = std::lower_bound(g.arcs.begin(), g.arcs.end(), arc);
    if (it != g.arcs.end() && *it == arc) return;
    it = g.arcs.insert(it, arc);
    const auto shares = [&](std::vector<Arc>::iterator other) {
        return other->from == arc.from && other->label == arc.label;
    };
    const bool alone = !((it != g.arcs.begin() && shares(it - 1)) ||
                         (it + 1 != g.arcs.end() && shares(it + 1)));
    g.deterministic = g.deterministic && alone;
    g.startUnentered = g.startUnentered && arc.to != g.start;
}

using Word = std::vector<u32>;

// Every word of at most maxLength labels that the graph accepts.
inline std::set<Word> Words(const GraphShape& g, size_t maxLength) {
    std::set<Word> words;
    if (g.start < 0) return words;
    std::multimap<i32, Arc> out;
    for (const Arc& a : g.arcs) out.emplace(a.from, a);
    const std::set<i32> finals(g.finals.begin(), g.finals.end());
    std::map<Word, std::set<i32>> level{{Word{}, {g.start}}};
    for (size_t length = 0;; ++length) {
        std::map<Word, std::set<i32>> next;
        for (const auto& [word, states] : level) {
            for (i32 s : states) {
                if (finals.count(s)) words.insert(word);
                if (length == maxLength) continue;
                auto [b, e] = out.equal_range(s);
                for (auto it = b; it != e; ++it) {
                    Word longer = word;
                    longer.push_back(it->second.label);
                    next[longer].insert(it->second.to);
                }
            }
        }
        if (length == maxLength || next.empty()) break;
        level.swap(next);
    }
    return words;
}

// A random graph of 1 to maxStates states over `symbols` symbols, each with
// up to two frequency bytes (0 and -1, so that one symbol makes two labels).
inline GraphShape RandomShape(std::mt19937& random, i32 maxStates, u16 symbols, i32 maxArcs,
                              bool startUnentered) {
    GraphShape g;
    g.stateCount = 1 + static_cast<i32>(random() % static_cast<u32>(maxStates));
    g.start = 0;
    const i32 arcCount = static_cast<i32>(random() % static_cast<u32>(maxArcs + 1));
    for (i32 i = 0; i < arcCount; ++i) {
        i32 to = static_cast<i32>(random() % static_cast<u32>(g.stateCount));
        if (startUnentered && to == 0) {
            if (g.stateCount == 1) continue;
            to = 1 + static_cast<i32>(random() % static_cast<u32>(g.stateCount - 1));
        }
        const u16 symbol = static_cast<u16>(random() % symbols);
        const i8 frequency = random() % 4 == 0 ? -1 : 0;
        g.arcs.push_back(Arc{static_cast<i32>(random() % static_cast<u32>(g.stateCount)),
                             L(symbol, frequency), to});
    }
    for (i32 s = 0; s < g.stateCount; ++s) {
        if (random() % 3 == 0) g.finals.push_back(s);
    }
    return Normalized(g);
}

class GraphTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        ASSERT_TRUE(qrInstallExpressionCompiler(engine_));
        startBytes_ = BytesInUse(engine_);
    }
    void TearDown() override {
        FailAllocationAt(0);
        for (StateGraph* g : graphs_) StateGraph_destroy(engine_, g);
        graphs_.clear();
        EngineTest::TearDown();
    }

    const StateGraphOps* Ops() { return StateGraphService(engine_); }

    // A graph that the fixture destroys at the end unless Forget is called.
    StateGraph* Keep(StateGraph* g) {
        if (g != nullptr) graphs_.push_back(g);
        return g;
    }
    void Forget(StateGraph* g) { graphs_.erase(std::remove(graphs_.begin(), graphs_.end(), g), graphs_.end()); }
    void Destroy(StateGraph* g) {
        Forget(g);
        StateGraph_destroy(engine_, g);
    }

    // A graph holding exactly the shape (arcs and flags as given).
    StateGraph* Build(const GraphShape& s) {
        StateGraph* g = Keep(StateGraph_create(engine_, false));
        EXPECT_NE(g, nullptr);
        if (g == nullptr) return nullptr;
        for (i32 i = 0; i < s.stateCount; ++i) Ops()->addState(engine_, g);
        Ops()->setStart(engine_, g, s.start);
        for (i32 f : s.finals) EXPECT_TRUE(Ops()->addFinal(engine_, g, f));
        for (const Arc& a : s.arcs) EXPECT_TRUE(Ops()->appendArc(engine_, g, a.from, a.label, a.to));
        g->startUnentered = s.startUnentered;
        g->deterministic = s.deterministic;
        return g;
    }

    using Operation = bool (*)(EngineHandle*, StateGraph*);

    // The engine's result of the operations, in order, on a graph of the
    // shape (each must succeed; the graph is destroyed after).
    GraphShape Applied(const GraphShape& shape, std::initializer_list<Operation> operations) {
        StateGraph* g = Build(shape);
        for (Operation op : operations) EXPECT_TRUE(op(engine_, g));
        GraphShape result = ShapeOf(g);
        Destroy(g);
        return result;
    }

    // Runs op on a graph of the shape with the nth allocation failing, for
    // n = 1, 2, ... until it succeeds, which must give expected. Every
    // failure must leave the graph and the engine's bytes in use as they
    // were and push error 1 once or twice, nothing else. Answers how many
    // errors each failed run pushed, in order.
    std::vector<size_t> FailEachAllocation(const GraphShape& shape, Operation op,
                                           const GraphShape& expected) {
        std::vector<size_t> pushed;
        for (int n = 1;; ++n) {
            StateGraph* graph = Build(shape);
            const u32 bytes = BytesInUse(engine_);
            FailAllocationAt(n);
            const bool succeeded = op(engine_, graph);
            FailAllocationAt(0);
            const std::vector<int32_t> errors = DrainErrors();
            const GraphShape result = ShapeOf(graph);
            const u32 bytesAfter = BytesInUse(engine_);
            Destroy(graph);
            if (succeeded) {
                EXPECT_TRUE(errors.empty());
                EXPECT_EQ(result, expected);
                return pushed;
            }
            EXPECT_TRUE(errors.size() == 1 || errors.size() == 2) << n;
            for (int32_t e : errors) EXPECT_EQ(e, QR_ERR_OUT_OF_MEMORY) << n;
            EXPECT_EQ(result, shape) << n;
            EXPECT_EQ(bytesAfter, bytes) << n;
            pushed.push_back(errors.size());
            if (n == 1000) {
                ADD_FAILURE() << "no success after 1000 failures";
                return pushed;
            }
        }
    }

    std::vector<StateGraph*> graphs_;
};

}  // namespace qrtest

#endif  // QR_TESTS_TOOLS_UNITFORGE_COMPILER_GRAPH_FIXTURE_H
