// export_automaton_test.cc - the export of a state graph to the lexical
// automaton: the records of small graphs exactly, the language of random
// graphs kept record for record, and every failure leaving nothing behind.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <vector>

#include "engine/core/symbol_set.h"
#include "engine/linguistic/lexical_automaton.h"
#include "tests/linguistic/lexical_unit_helpers.h"
#include "tests/tools/unitforge/compiler/graph_fixture.h"

namespace qrtest {
namespace {

class ExportTest : public GraphTest {
protected:
    void SetUp() override {
        GraphTest::SetUp();
        alphabet_ = static_cast<SymbolSet*>(Service<ObjectOps>(engine_, SLOT_OBJECT_MODEL)
                                                ->create(engine_, &kSymbolSetClass, nullptr));
        ASSERT_NE(alphabet_, nullptr);
        for (u16 code : {42, 44, 46, 48}) SymbolSet_intern(engine_, alphabet_, code);
    }
    void TearDown() override {
        Object_destroy(engine_, alphabet_);
        GraphTest::TearDown();
    }

    // The export of a shape, as a spec; the automaton is destroyed.
    AutomatonSpec Exported(const GraphShape& shape) {
        StateGraph* g = Build(shape);
        LexicalAutomaton* a = Ops()->exportAutomaton(engine_, g, alphabet_);
        EXPECT_NE(a, nullptr);
        if (a == nullptr) return {};
        EXPECT_TRUE(LexicalAutomaton_check(engine_, a)) << shape;
        AutomatonSpec spec = SpecOf(a);
        Object_destroy(engine_, a);
        Destroy(g);
        return spec;
    }

    SymbolSet* alphabet_ = nullptr;
};

const std::vector<u16> kCodes = {42, 44, 46, 48};

// Every word of at most maxLength labels (symbol and frequency byte) that
// the records spell.
std::set<Word> AutomatonWords(const AutomatonSpec& a, size_t maxLength) {
    std::set<Word> words;
    std::map<Word, std::set<u32>> level{{Word{}, {0}}};
    for (size_t length = 0;; ++length) {
        std::map<Word, std::set<u32>> next;
        for (const auto& [word, records] : level) {
            for (u32 r : records) {
                if (a.records[r].final) words.insert(word);
                if (length == maxLength) continue;
                for (u32 s : a.records[r].successors) {
                    Word longer = word;
                    longer.push_back(L(a.records[s].symbol, a.records[s].frequency));
                    next[longer].insert(s);
                }
            }
        }
        if (length == maxLength || next.empty()) break;
        level.swap(next);
    }
    return words;
}

TEST_F(ExportTest, RecordsOfSmallGraphs) {
    const u16 a = 0, b = 1;
    struct Case {
        const char* name;
        GraphShape graph;
        AutomatonSpec expected;
    };
    const Case cases[] = {
        {"one state, start and final, no arcs", {1, 0, {0}, {}}, {kCodes, {Start(true, {})}}},
        {"a*: one state looping on a", {1, 0, {0}, {{0, L(a), 0}}, 0},
         {kCodes, {Start(true, {1}), {a, 0, 1, {1}}}}},
        {"a|b minimised: the start is state 1",
         {2, 1, {0}, {{1, L(a), 0}, {1, L(b), 0}}},
         {kCodes, {Start(false, {1, 2}), {a, 0, 1, {}}, {b, 0, 1, {}}}}},
        {"one target, one symbol, two frequency bytes: two records",
         {2, 0, {1}, {{0, L(a), 1}, {0, L(a, 5), 1}}, 1, 1},
         {kCodes, {Start(false, {1, 2}), {a, 0, 1, {}}, {a, 5, 1, {}}}}},
        {"arcs from two states share the record of their pair",
         {3, 0, {2}, {{0, L(a), 1}, {0, L(b), 2}, {1, L(b), 2}}},
         {kCodes, {Start(false, {1, 2}), {a, 0, 0, {2}}, {b, 0, 1, {}}}}},
        {"successors by label, the byte read unsigned: 0, 127, -1",
         {4, 0, {1, 2, 3}, {{0, L(b), 1}, {0, L(a, 127), 2}, {0, L(a, -1), 3}}},
         {kCodes, {Start(false, {1, 2, 3}), {b, 0, 1, {}}, {a, 127, 1, {}}, {a, -1, 1, {}}}}},
        {"a state that no arc enters has no record",
         {3, 0, {1}, {{0, L(a), 1}, {2, L(b), 1}}},
         {kCodes, {Start(false, {1}), {a, 0, 1, {}}, {b, 0, 1, {}}}}},
    };
    for (const Case& c : cases) EXPECT_EQ(Exported(c.graph), c.expected) << c.name;
}

TEST_F(ExportTest, RandomGraphsKeepTheirLanguage) {
    std::mt19937 random(15);
    for (int round = 0; round < 300; ++round) {
        const GraphShape shape = RandomShape(random, 7, 3, 14, round % 2 == 0);
        const AutomatonSpec spec = Exported(shape);
        ASSERT_FALSE(spec.records.empty());
        EXPECT_EQ(AutomatonWords(spec, 5), Words(shape, 5)) << shape;
        // One record per distinct (target, label) pair, and the start.
        std::set<std::pair<i32, u32>> pairs;
        for (const Arc& arc : shape.arcs) pairs.insert({arc.to, arc.label});
        EXPECT_EQ(spec.records.size(), pairs.size() + 1) << shape;
    }
}

TEST_F(ExportTest, FailuresLeaveNothingBehind) {
    StateGraph* g = Build({3, 0, {2}, {{0, L(0), 1}, {0, L(1), 2}, {1, L(1), 2}}});
    const u32 before = BytesInUse(engine_);
    // The pair index, the automaton, its records and its alphabet, then the
    // successors: each failing in turn.
    for (i64 n = 1;; ++n) {
        FailAllocationAt(n);
        LexicalAutomaton* a = Ops()->exportAutomaton(engine_, g, alphabet_);
        FailAllocationAt(0);
        if (a != nullptr) {
            EXPECT_EQ(n, 6);
            Object_destroy(engine_, a);
            break;
        }
        const std::vector<i32> errors = DrainErrors();
        // The pair index's failure is recorded twice.
        const std::vector<i32> expected(n == 1 ? 2 : 1, QR_ERR_OUT_OF_MEMORY);
        EXPECT_EQ(errors, expected) << n;
        EXPECT_EQ(BytesInUse(engine_), before) << n;
    }
    // Without the automaton's class there is no automaton, and no error.
    const void* cls = engine_->services->slot[SLOT_LEXICAL_AUTOMATON_CLASS].table;
    engine_->services->slot[SLOT_LEXICAL_AUTOMATON_CLASS].table = nullptr;
    EXPECT_EQ(Ops()->exportAutomaton(engine_, g, alphabet_), nullptr);
    EXPECT_TRUE(DrainErrors().empty());
    engine_->services->slot[SLOT_LEXICAL_AUTOMATON_CLASS].table = cls;
}

}  // namespace
}  // namespace qrtest
