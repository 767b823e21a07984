// lexical_unit_view_test.cc - a compiled lexical unit read through its
// automaton view: the cost tables of the three contexts with their f32
// rounding, the scales that cannot give costs, saturation, successor
// windows and the answers beyond the states.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "engine/linguistic/automaton_view.h"
#include "tests/linguistic/lexical_unit_helpers.h"
#include "tests/support/engine_fixture.h"

namespace {

using namespace qrtest;

class LexicalUnitViewTest : public EngineTest {
protected:
    void* NewUnit(const AutomatonSpec* spec = nullptr) {
        void* unit = qrCreateResource(engine_, QR_TYPE_LEXICAL_UNIT, nullptr, 0);
        EXPECT_NE(unit, nullptr);
        if (spec != nullptr) GiveAutomaton(engine_, unit, *spec);
        units_.push_back(unit);
        return unit;
    }
    // The units belong to the engine, so they have to be released before the base class finishes
    // with it.
    void TearDown() override {
        for (void* unit : units_) EXPECT_TRUE(qrReleaseResource(engine_, unit));
        EngineTest::TearDown();
    }
    static const AutomatonViewOps* View(void* unit) {
        return static_cast<KnowledgeResource*>(unit)->views;
    }
    static void* Body(void* unit) { return static_cast<KnowledgeResource*>(unit)->body; }

    // The 256 entries of a cost table, byte -128 first.
    std::vector<int32_t> Table(void* unit, uint8_t context) {
        // The table pointer addresses the entry of byte 0, with the negative bytes in front of it,
        // so a signed frequency byte can serve as the index directly. The entries are copied out
        // because the table is freed before returning. A failed creation gives an empty vector.
        CostTable* table = nullptr;
        EXPECT_TRUE(View(unit)->createCostTable(engine_, Body(unit), &table, context));
        std::vector<int32_t> entries;
        if (table == nullptr) return entries;
        const int32_t* p = reinterpret_cast<const int32_t*>(table);
        for (int i = -128; i <= 127; ++i) entries.push_back(p[i]);
        View(unit)->freeCostTable(engine_, table);
        return entries;
    }
    // Shifts the signed byte to a vector index: -128 is entry 0 and 127 is entry 255.
    static int32_t At(const std::vector<int32_t>& entries, int byte) { return entries[byte + 128]; }

    // The ASSERT ends only this helper, not the calling test.
    void SetInfoScale(void* unit, float scale) {
        KnowledgeInfo info{};
        info.flags = KNOWLEDGE_INFO_COST_SCALE;
        info.costScale = scale;
        ASSERT_TRUE(qrSendResourceCommand(engine_, unit, QR_CMD_SET_INFO, &info, sizeof info));
    }

    std::vector<void*> units_;
};

TEST_F(LexicalUnitViewTest, CostTablesOfTheThreeContexts) {
    void* unit = NewUnit();
    struct Case {
        uint8_t context;
        float scale;
        int byte;
        int32_t cost;
    };
    // Costs grow linearly with the byte and are cut toward zero. At scale 1, context 1 gives half
    // and context 2 three eighths of context 0: 22937, 11468 and 8601 for byte 127. The cut comes
    // after scaling, so byte 1 at scale 2 costs 361 and not twice 180. Byte -128 stands outside
    // the line and costs -155648 whatever the context or scale.
    const Case cases[] = {
        {0, 1.0f, -128, -155648}, {0, 1.0f, -127, -22937}, {0, 1.0f, -64, -11559},
        {0, 1.0f, -1, -180},      {0, 1.0f, 0, 0},         {0, 1.0f, 1, 180},
        {0, 1.0f, 64, 11559},     {0, 1.0f, 127, 22937},   {1, 1.0f, -127, -11468},
        {1, 1.0f, 127, 11468},    {2, 1.0f, -127, -8601},  {2, 1.0f, 127, 8601},
        {1, 1.0f, -128, -155648}, {0, 2.0f, -127, -45875}, {0, 2.0f, -1, -361},
        {0, 2.0f, 1, 361},        {0, 2.0f, 127, 45875},   {0, 2.0f, -128, -155648},
    };
    for (const Case& c : cases) {
        // Written straight into the body; the next table picks it up because each call of Table
        // builds a new one.
        UnitBody(unit)->frequencyScale = c.scale;
        EXPECT_EQ(At(Table(unit, c.context), c.byte), c.cost)
            << "context " << int(c.context) << " scale " << c.scale << " byte " << c.byte;
    }
    // The table runs monotonically from the most to the least frequent byte.
    UnitBody(unit)->frequencyScale = 1.0f;
    const std::vector<int32_t> t = Table(unit, 0);
    for (int b = -126; b <= 127; ++b) EXPECT_LT(At(t, b - 1), At(t, b)) << b;
    // Contexts 5 and 6 are 0 and 1.
    EXPECT_EQ(Table(unit, 5), Table(unit, 0));
    EXPECT_EQ(Table(unit, 6), Table(unit, 1));
}

TEST_F(LexicalUnitViewTest, ContextsBeyondTheParametersAreRefused) {
    void* unit = NewUnit();
    for (uint8_t context : {3, 4, 7, 255}) {
        // Any non-null pointer would do: it shows that a refused call sets the output to null
        // instead of leaving it alone.
        CostTable* table = reinterpret_cast<CostTable*>(this);
        EXPECT_FALSE(View(unit)->createCostTable(engine_, Body(unit), &table, context));
        EXPECT_EQ(table, nullptr);
        EXPECT_EQ(DrainErrors(), std::vector<int32_t>{QR_ERR_INVALID_VALUE});
    }
    View(unit)->freeCostTable(engine_, nullptr);
}

TEST_F(LexicalUnitViewTest, InformationCostScale) {
    void* unit = NewUnit();
    // A usable information scale multiplies the frequency scale.
    SetInfoScale(unit, 2.0f);
    EXPECT_EQ(At(Table(unit, 0), 127), 45875);
    // Any other makes every entry the infinite cost, as in the other kinds.
    const float inf = std::numeric_limits<float>::infinity();
    // The last case pairs two scales of 1e-30. Each is positive and finite, but their product
    // underflows to 0 as a 32-bit float, so the check has to look at the product. Even bytes 0 and
    // -128 become infinite here.
    for (float scale : {0.0f, -1.0f, inf, std::numeric_limits<float>::quiet_NaN(), 1e-30f}) {
        UnitBody(unit)->frequencyScale = scale == 1e-30f ? 1e-30f : 1.0f;
        SetInfoScale(unit, scale);
        const std::vector<int32_t> t = Table(unit, 0);
        ASSERT_EQ(t.size(), 256u);
        for (int32_t v : t) ASSERT_EQ(v, COST_INFINITE) << scale;
    }
}

TEST_F(LexicalUnitViewTest, LargeScalesSaturate) {
    void* unit = NewUnit();
    // Byte 127 would cost about 2.3e10, far beyond 32 bits, and has to stop at the limit instead
    // of wrapping. Byte -128 keeps its fixed cost and so ends up above byte -127.
    UnitBody(unit)->frequencyScale = 1e6f;
    const std::vector<int32_t> t = Table(unit, 0);
    EXPECT_EQ(At(t, -127), INT32_MIN);
    EXPECT_EQ(At(t, 127), INT32_MAX);
    EXPECT_EQ(At(t, 0), 0);
    EXPECT_EQ(At(t, -128), -155648);
}

TEST_F(LexicalUnitViewTest, StatesAndSuccessorWindows) {
    // A start with 17 successors whose frequency bytes are 10 apart.
    AutomatonSpec spec;
    spec.records.push_back(Start(true, {}));
    for (uint16_t i = 0; i < 17; ++i) {
        spec.alphabet.push_back(static_cast<uint16_t>(200 + i));
        // The successors run from 17 down to 1, so a listing that sorted them or assumed
        // consecutive states would show. State i + 1 has symbol 16 - i, a frequency byte from -80
        // to 80 and is final for odd i.
        spec.records[0].successors.push_back(17u - i);
        spec.records.push_back({static_cast<uint16_t>(16 - i), static_cast<int8_t>(i * 10 - 80),
                                static_cast<uint8_t>(i % 2), {}});
    }
    void* unit = NewUnit(&spec);
    const AutomatonViewOps* v = View(unit);
    void* body = Body(unit);
    EXPECT_EQ(v->stateCount(engine_, body), 18u);
    EXPECT_EQ(v->alphabetSize(engine_, body), 17u);
    EXPECT_EQ(v->alphabetSymbol(engine_, body, 3), 203u);
    EXPECT_EQ(v->alphabetSymbol(engine_, body, 17), 0xFFFFu);
    EXPECT_EQ(v->stateSymbol(engine_, body, 0), LEXICAL_NO_SYMBOL);
    EXPECT_EQ(v->stateSymbol(engine_, body, 1), 16u);
    EXPECT_TRUE(v->isFinalState(engine_, body, 0));
    EXPECT_FALSE(v->isFinalState(engine_, body, 1));
    EXPECT_TRUE(v->isFinalState(engine_, body, 2));
    EXPECT_EQ(v->successorCount(engine_, body, 0), 17u);
    EXPECT_EQ(v->successorCount(engine_, body, 5), 0u);
    uint8_t range = 9;
    EXPECT_EQ(v->maxSuccessorCount(engine_, body, &range), 17u);
    EXPECT_EQ(range, 0);
    // Beyond the states there is nothing.
    EXPECT_EQ(v->stateSymbol(engine_, body, 18), 0xFFFFu);
    EXPECT_FALSE(v->isFinalState(engine_, body, 18));
    EXPECT_EQ(v->successorCount(engine_, body, 0xFFFFFFFF), 0u);

    CostTable* table = nullptr;
    ASSERT_TRUE(v->createCostTable(engine_, body, &table, 0));
    const int32_t* costs = reinterpret_cast<const int32_t*>(table);
    // Windows of 16: one full, one of 1, then nothing.
    uint32_t states[16];
    int32_t out[16];
    std::vector<uint32_t> seen;
    // The start advances by the window size and not by the number returned, so the calls begin at
    // 0, 16 and 32 and yield 16, 1 and 0 successors.
    for (uint32_t start = 0;; start += 16) {
        const uint32_t k = v->listSuccessors(engine_, body, table, 0, start, states, out, 16, &range);
        EXPECT_EQ(range, 0);
        if (k == 0) {
            EXPECT_EQ(start, 32u);
            break;
        }
        EXPECT_EQ(k, start == 0 ? 16u : 1u);
        for (uint32_t i = 0; i < k; ++i) {
            seen.push_back(states[i]);
            // The cost of a step comes from the frequency byte of the state it leads to, which
            // indexes the table directly even when negative.
            EXPECT_EQ(out[i], costs[spec.records[states[i]].frequency]);
        }
    }
    EXPECT_EQ(seen, spec.records[0].successors);
    // A window in the middle, a short one, and none beyond.
    EXPECT_EQ(v->listSuccessors(engine_, body, table, 0, 15, states, out, 3, &range), 2u);
    EXPECT_EQ(states[0], 2u);
    EXPECT_EQ(states[1], 1u);
    EXPECT_EQ(v->listSuccessors(engine_, body, table, 0, 17, states, out, 16, &range), 0u);
    EXPECT_EQ(v->listSuccessors(engine_, body, table, 18, 0, states, out, 16, &range), 0u);
    // Without a table every cost is 0.
    EXPECT_EQ(v->listSuccessors(engine_, body, nullptr, 0, 0, states, out, 2, &range), 2u);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], 0);
    v->freeCostTable(engine_, table);
}

TEST_F(LexicalUnitViewTest, FixedAnswers) {
    const AutomatonSpec spec = {{1, 1120}, {Start(false, {1}), {1, 0, 1, {}}}};
    void* unit = NewUnit(&spec);
    const AutomatonViewOps* v = View(unit);
    void* body = Body(unit);
    EXPECT_EQ(v->reserved0(engine_, body), 0u);
    EXPECT_TRUE(v->hasSuccessorCosts(engine_, body));
    EXPECT_FALSE(v->hasWordBins(engine_, body));
    EXPECT_FALSE(v->hasWordClasses(engine_, body));
    EXPECT_FALSE(v->hasClassTrigrams(engine_, body));
    EXPECT_FALSE(v->hasBracketedEntries(engine_, body));
    EXPECT_EQ(v->wordClassCount(engine_, body), 1u);
    EXPECT_EQ(v->arcWordClass(engine_, body, 0, 1), 0u);
    EXPECT_EQ(v->wordCost(engine_, body, nullptr, 1), 0);
    // Casing rules: enabled unless the information block disables them.
    EXPECT_TRUE(v->casingRulesEnabled(engine_, body));
    KnowledgeInfo info{};
    info.flags = KNOWLEDGE_INFO_CASING;
    info.casingRulesDisabled = 1;
    ASSERT_TRUE(qrSendResourceCommand(engine_, unit, QR_CMD_SET_INFO, &info, sizeof info));
    EXPECT_FALSE(v->casingRulesEnabled(engine_, body));
}

TEST_F(LexicalUnitViewTest, PseudoSymbolsAreTestedOnce) {
    struct Case {
        std::vector<uint16_t> alphabet;
        bool pseudo;
    };
    const Case cases[] = {{{1}, false}, {{1120}, false}, {{40, 98}, true},
                          {{0}, true},  {{1119}, true},  {{965, 44}, true}};
    // Each case needs a new unit, because the answer is kept after the first question.
    for (const Case& c : cases) {
        AutomatonSpec spec{c.alphabet, {Start(false, {})}};
        void* unit = NewUnit(&spec);
        EXPECT_EQ(View(unit)->hasPseudoSymbols(engine_, Body(unit)), c.pseudo) << c.alphabet[0];
        // The answer is cached and never reset.
        StoreU16At(UnitBody(unit)->automaton->alphabet, 0, c.pseudo ? 1 : 98);
        EXPECT_EQ(View(unit)->hasPseudoSymbols(engine_, Body(unit)), c.pseudo);
    }
}

TEST_F(LexicalUnitViewTest, UnitWithoutAutomatonShowsNothing) {
    // A new unit has its view before it has an automaton, so these calls must cope with the
    // missing one and answer 0 or false.
    void* unit = NewUnit();
    const AutomatonViewOps* v = View(unit);
    void* body = Body(unit);
    EXPECT_EQ(v->stateCount(engine_, body), 0u);
    EXPECT_EQ(v->alphabetSize(engine_, body), 0u);
    EXPECT_FALSE(v->hasPseudoSymbols(engine_, body));
    uint32_t states[1];
    int32_t costs[1];
    uint8_t range = 0;
    EXPECT_EQ(v->listSuccessors(engine_, body, nullptr, 0, 0, states, costs, 1, &range), 0u);
    EXPECT_EQ(v->maxSuccessorCount(engine_, body, &range), 0u);
}

}  // namespace
