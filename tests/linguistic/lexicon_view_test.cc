// lexicon_view_test.cc - a compiled lexicon read through its automaton
// view: its words walked through the successor windows, the cost tables of
// the bin and word-class model with their rounding, word costs with the
// triple index and its backoff, and the answers that a model cannot give.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <list>
#include <set>
#include <vector>

#include "engine/linguistic/automaton_view.h"
#include "tests/linguistic/lexicon_helpers.h"
#include "tests/support/engine_fixture.h"

namespace {

using namespace qrtest;

class LexiconViewTest : public EngineTest {
protected:
    void* Keep(void* r) {
        EXPECT_NE(r, nullptr);
        kept_.push_back(r);
        return r;
    }
    void TearDown() override {
        for (void* r : kept_) EXPECT_TRUE(qrReleaseResource(engine_, r));
        EngineTest::TearDown();
    }
    static const AutomatonViewOps* View(void* r) { return static_cast<KnowledgeResource*>(r)->views; }

    // A compiled lexicon of the words, each with its values.
    // The parameter block is kept for the lexicon's life, which points into
    // it.
    void* Compiled(const Bytes& param, const WordList& words) {
        params_.push_back(param);
        void* lex = Keep(NewLexicon(engine_, params_.back()));
        for (const auto& w : words) {
            void* node = nullptr;
            EXPECT_TRUE(AddFrom(engine_, lex, &node, w.first, 1, w.second.first, w.second.second));
        }
        EXPECT_TRUE(Compile(engine_, lex));
        return lex;
    }

    // Every word the view holds, by a walk from state 0 through windows of
    // three successors.
    std::set<Codes> ViewWords(void* r) {
        const AutomatonViewOps* v = View(r);
        void* body = Body(r);
        std::set<Codes> words;
        struct Item {
            uint32_t state;
            Codes prefix;
        };
        std::vector<Item> todo = {{0, {}}};
        while (!todo.empty()) {
            Item item = todo.back();
            todo.pop_back();
            const uint32_t n = v->successorCount(engine_, body, item.state);
            uint32_t seen = 0;
            for (uint32_t start = 0;; start += 3) {
                uint32_t states[3];
                int32_t costs[3];
                uint8_t range = 0;
                const uint32_t k =
                    v->listSuccessors(engine_, body, nullptr, item.state, start, states, costs, 3, &range);
                EXPECT_EQ(range, 1);
                if (k == 0) break;
                EXPECT_EQ(k, std::min(3u, n - start));
                EXPECT_EQ(costs[0], 0);
                for (uint32_t i = 0; i < k; ++i) {
                    const uint32_t t = states[0] + i;
                    Codes word = item.prefix;
                    word.push_back(v->alphabetSymbol(engine_, body, v->stateSymbol(engine_, body, t)));
                    if (v->isFinalState(engine_, body, t)) words.insert(word);
                    todo.push_back({t, word});
                }
                seen += k;
            }
            EXPECT_EQ(seen, n);
        }
        return words;
    }

    std::vector<int32_t> Table(void* r, uint8_t context, size_t count) {
        CostTable* table = nullptr;
        EXPECT_TRUE(View(r)->createCostTable(engine_, Body(r), &table, context));
        std::vector<int32_t> entries;
        if (table == nullptr) return entries;
        const int32_t* p = reinterpret_cast<const int32_t*>(table);
        entries.assign(p, p + count);
        View(r)->freeCostTable(engine_, table);
        return entries;
    }

    // The final arc of a word.
    uint32_t ArcOf(void* r, const Codes& word) {
        const AutomatonViewOps* v = View(r);
        void* body = Body(r);
        uint32_t state = 0;
        for (uint16_t code : word) {
            const uint32_t n = v->successorCount(engine_, body, state);
            uint32_t states[1];
            int32_t costs[1];
            uint8_t range = 0;
            v->listSuccessors(engine_, body, nullptr, state, 0, states, costs, 1, &range);
            uint32_t next = 0xFFFFFFFF;
            for (uint32_t i = 0; i < n; ++i) {
                const uint32_t t = states[0] + i;
                if (v->alphabetSymbol(engine_, body, v->stateSymbol(engine_, body, t)) == code) next = t;
            }
            EXPECT_NE(next, 0xFFFFFFFFu);
            state = next;
        }
        return state;
    }

    std::vector<void*> kept_;
    std::list<Bytes> params_;
};

// A full model over N = 2 classes whose maps stay inside their parts:
// B = 4 bins, class part 3 bins with map {0, 2}, pair part 4 bins with map
// {0, 1, 2, 3}, backoff part 2 bins with map {1, 0, 0, 1}, and the triples
// (0, 0, 1) -> bin 0 and (1, 1, 0) -> bin 1 of a 2-bin triple part.
Bytes FullModel() {
    ParamBuilder b(3);
    b.U16(2).Bins(0.0f, 2.0f, -1.0f, 4);
    b.F32(-1.0f).F32(1.0f).U16(3).U8(0).U8(2);
    b.F32(-2.0f).F32(2.0f).U16(4).U8(0).U8(1).U8(2).U8(3);
    b.F32(-0.5f).F32(0.5f).U16(2).U8(1).U8(0).U8(0).U8(1);
    b.U32(0).U32(1).U32(2);        // first
    b.U32(2).U8(0).U8(1);          // M, second
    b.U32(0).U32(1).U32(2);        // secondFirst
    b.U32(2).U8(1).U8(0);          // K, third
    b.F32(-3.0f).F32(3.0f).U16(2).U8(0).U8(1);
    return b.bytes();
}

TEST_F(LexiconViewTest, WordsWalkedThroughTheView) {
    WordList words;
    for (int i = 0; i < 300; ++i) {
        Codes w;
        for (int k = 0, x = i * 7919 + 13; k < 1 + i % 6; ++k, x /= 5) w.push_back(40 + x % 5);
        words.push_back({w, {0, 0}});
    }
    words = Normalized(words);
    void* lex = Compiled({}, words);
    std::set<Codes> expected;
    for (const auto& w : words) expected.insert(w.first);
    EXPECT_EQ(ViewWords(lex), expected);
    const AutomatonViewOps* v = View(lex);
    // The largest successor count over every arc, in range form.
    uint32_t largest = 0;
    for (uint32_t s = 0; s < v->stateCount(engine_, Body(lex)); ++s) {
        largest = std::max(largest, v->successorCount(engine_, Body(lex), s));
    }
    uint8_t range = 0;
    EXPECT_EQ(v->maxSuccessorCount(engine_, Body(lex), &range), largest);
    EXPECT_EQ(range, 1);
    // Beyond the arcs there is nothing.
    const uint32_t n = v->stateCount(engine_, Body(lex));
    EXPECT_EQ(v->successorCount(engine_, Body(lex), n), 0u);
    EXPECT_FALSE(v->isFinalState(engine_, Body(lex), n));
    EXPECT_EQ(v->stateSymbol(engine_, Body(lex), n), 0xFFFFu);

    // A raw image loaded in place: the aligned view exactly when the
    // alphabet lies at an even address; both read the same words.
    Bytes file;
    ASSERT_TRUE(Store(engine_, lex, QR_STORE_RAW, &file));
    for (size_t offset = 0; offset < 4; ++offset) {
        std::vector<uint8_t> storage(file.size() + 8);
        uint8_t* base = storage.data();
        while (reinterpret_cast<uintptr_t>(base) % 4 != 0) ++base;
        std::memcpy(base + offset, file.data(), file.size());
        void* mapped = Keep(qrLoadResourceFromMemory(engine_, base + offset,
                                                     static_cast<uint32_t>(file.size())));
        const bool even = (reinterpret_cast<uintptr_t>(Body(mapped)->automata[0].alphabet) & 1) == 0;
        EXPECT_EQ(View(mapped), even ? &kLexiconView : &kLexiconViewUnaligned) << offset;
        EXPECT_EQ(ViewWords(mapped), expected) << offset;
        EXPECT_TRUE(qrReleaseResource(engine_, mapped));
        kept_.pop_back();
    }
    // A lexicon that is only created shows nothing.
    void* empty = Keep(NewLexicon(engine_));
    EXPECT_EQ(View(empty), &kLexiconViewUnaligned);
    EXPECT_EQ(View(empty)->stateCount(engine_, Body(empty)), 0u);
    EXPECT_EQ(View(empty)->alphabetSize(engine_, Body(empty)), 0u);
}

TEST_F(LexiconViewTest, LexiconWithoutValuesHasNoTable) {
    void* lex = Compiled({}, {{{42, 44}, {0, 0}}});
    const AutomatonViewOps* v = View(lex);
    CostTable* table = reinterpret_cast<CostTable*>(this);
    EXPECT_TRUE(v->createCostTable(engine_, Body(lex), &table, 0));
    EXPECT_EQ(table, nullptr);
    EXPECT_EQ(v->wordCost(engine_, Body(lex), nullptr, 2), 0);
    EXPECT_FALSE(v->hasWordBins(engine_, Body(lex)));
    EXPECT_FALSE(v->hasWordClasses(engine_, Body(lex)));
    EXPECT_FALSE(v->hasClassTrigrams(engine_, Body(lex)));
    EXPECT_FALSE(v->hasSuccessorCosts(engine_, Body(lex)));
    EXPECT_FALSE(v->hasBracketedEntries(engine_, Body(lex)));
    EXPECT_FALSE(v->hasPseudoSymbols(engine_, Body(lex)));
    EXPECT_TRUE(v->casingRulesEnabled(engine_, Body(lex)));
    EXPECT_EQ(v->wordClassCount(engine_, Body(lex)), 0u);
    EXPECT_FALSE(v->createCostTable(engine_, Body(lex), &table, 4));
    EXPECT_EQ(DrainErrors(), std::vector<int32_t>{QR_ERR_INVALID_VALUE});
    v->freeCostTable(engine_, nullptr);

    // Code 98 is a pseudo symbol; 953 at both ends of an entry brackets it.
    void* pseudo = Keep(NewLexicon(engine_));
    void* node = nullptr;
    ASSERT_TRUE(AddFrom(engine_, pseudo, &node, {953, 98, 953}));
    ASSERT_TRUE(Compile(engine_, pseudo));
    EXPECT_TRUE(View(pseudo)->hasPseudoSymbols(engine_, Body(pseudo)));
    EXPECT_TRUE(View(pseudo)->hasBracketedEntries(engine_, Body(pseudo)));
}

TEST_F(LexiconViewTest, BinPartEntries) {
    // B = 4 from 0 to 2 with bin 0 at -1, context 0's curve offset 4 and
    // weight 0.5: (4 + 0.5 x score) x 8192.
    const Bytes param = ParamBuilder(1).Bins(0.0f, 2.0f, -1.0f, 4).F32(4.0f).F32(0.5f).bytes();
    void* lex = Compiled(param, {{{42}, {3, 0}}});
    EXPECT_TRUE(View(lex)->hasWordBins(engine_, Body(lex)));
    EXPECT_EQ(Table(lex, 0, 4), (std::vector<int32_t>{28672, 32768, 36864, 40960}));
    // Context 1 keeps its defaults (offset 2, weight 0.2); 2.2 and 2.4 are
    // rounded to f32 before the product by 8192.
    EXPECT_EQ(Table(lex, 1, 4), (std::vector<int32_t>{14745, 16384, 18022, 19660}));
    EXPECT_EQ(Table(lex, 5, 4), Table(lex, 0, 4));

    // A bin part of 2 has a single interpolated bin, which takes the low
    // score.
    const Bytes two = ParamBuilder(1).Bins(1.0f, 2.0f, -1.0f, 2).F32(4.0f).F32(0.5f).bytes();
    void* lex2 = Compiled(two, {{{42}, {1, 0}}});
    EXPECT_EQ(Table(lex2, 0, 2), (std::vector<int32_t>{28672, 36864}));

    // Cost scales that cannot give costs make every entry infinite.
    KnowledgeInfo info{};
    info.flags = KNOWLEDGE_INFO_COST_SCALE;
    for (float scale : {0.0f, -1.0f, std::numeric_limits<float>::infinity()}) {
        info.costScale = scale;
        ASSERT_TRUE(qrSendResourceCommand(engine_, lex, QR_CMD_SET_INFO, &info, sizeof info));
        EXPECT_EQ(Table(lex, 0, 4), std::vector<int32_t>(4, COST_INFINITE)) << scale;
    }
    info.costScale = 0.5f;
    ASSERT_TRUE(qrSendResourceCommand(engine_, lex, QR_CMD_SET_INFO, &info, sizeof info));
    EXPECT_EQ(Table(lex, 0, 4), (std::vector<int32_t>{14336, 16384, 18432, 20480}));
    // A scale too large for the int32 range saturates.
    info.costScale = 1e30f;
    ASSERT_TRUE(qrSendResourceCommand(engine_, lex, QR_CMD_SET_INFO, &info, sizeof info));
    EXPECT_EQ(Table(lex, 0, 4), std::vector<int32_t>(4, INT32_MAX));
}

TEST_F(LexiconViewTest, WordCostsOfTheFullModel) {
    // Words with bin b and class c.
    const WordList words = {{{42}, {3, 1}}, {{44}, {0, 0}}, {{46}, {9, 1}}, {{48}, {1, 5}}};
    void* lex = Compiled(FullModel(), words);
    const AutomatonViewOps* v = View(lex);
    void* body = Body(lex);
    EXPECT_TRUE(v->hasWordBins(engine_, body));
    EXPECT_TRUE(v->hasWordClasses(engine_, body));
    EXPECT_TRUE(v->hasClassTrigrams(engine_, body));
    EXPECT_EQ(v->wordClassCount(engine_, body), 2u);
    // Parts: bin 0-3, class 4-6, pair 7-10, backoff 11-12, triple 13-14.
    CostTable* table = nullptr;
    ASSERT_TRUE(v->createCostTable(engine_, body, &table, 0));
    ASSERT_NE(table, nullptr);
    const int32_t* t = reinterpret_cast<const int32_t*>(table);
    const uint32_t a42 = ArcOf(lex, {42});
    const uint32_t a44 = ArcOf(lex, {44});
    const uint32_t a46 = ArcOf(lex, {46});
    const uint32_t a48 = ArcOf(lex, {48});
    EXPECT_EQ(v->arcWordClass(engine_, body, 0, a42), 1);
    const int32_t inf = COST_INFINITE;
    struct Case {
        const char* name;
        int32_t got;
        int64_t expected;
    };
    const Case cases[] = {
        {"word 42", v->wordCost(engine_, body, table, a42), int64_t{t[3]} + t[4 + 2]},
        {"word 44", v->wordCost(engine_, body, table, a44), int64_t{t[0]} + t[4 + 0]},
        {"after class 0", v->wordCostAfterClass(engine_, body, table, 0, a42),
         int64_t{t[3]} + t[7 + 1]},
        {"after class 1", v->wordCostAfterClass(engine_, body, table, 1, a44),
         int64_t{t[0]} + t[7 + 2]},
        {"triple (0, 0, 1)", v->wordCostAfterTwoClasses(engine_, body, table, 0, 0, a42),
         int64_t{t[3]} + t[13 + 0]},
        {"triple (1, 1, 0)", v->wordCostAfterTwoClasses(engine_, body, table, 1, 1, a44),
         int64_t{t[0]} + t[13 + 1]},
        {"no triple (0, 1, 1): backoff", v->wordCostAfterTwoClasses(engine_, body, table, 0, 1, a42),
         int64_t{t[3]} + t[7 + 3] + t[11 + 0]},
        {"no triple (1, 0, 0): backoff", v->wordCostAfterTwoClasses(engine_, body, table, 1, 0, a44),
         int64_t{t[0]} + t[7 + 0] + t[11 + 0]},
        // A bin beyond the bin part, a class beyond the model's classes.
        {"bin 9", v->wordCost(engine_, body, table, a46), int64_t{inf} + t[4 + 2]},
        {"class 5", v->wordCost(engine_, body, table, a48), int64_t{t[1]} + inf},
        {"previous class 7", v->wordCostAfterClass(engine_, body, table, 7, a42),
         int64_t{t[3]} + inf},
        {"no table", v->wordCost(engine_, body, nullptr, a42), 0},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.expected) << c.name;
    v->freeCostTable(engine_, table);

    // The triple index itself.
    uint32_t bin = 9;
    EXPECT_TRUE(LexiconModel_findTriple(Body(lex), 0, 0, 1, &bin));
    EXPECT_EQ(bin, 0u);
    EXPECT_TRUE(LexiconModel_findTriple(Body(lex), 1, 1, 0, &bin));
    EXPECT_EQ(bin, 1u);
    EXPECT_FALSE(LexiconModel_findTriple(Body(lex), 0, 0, 0, &bin));
    EXPECT_FALSE(LexiconModel_findTriple(Body(lex), 0, 1, 1, &bin));
    EXPECT_FALSE(LexiconModel_findTriple(Body(lex), 2, 0, 0, &bin));
}

TEST_F(LexiconViewTest, PartsBeyondSixteenBitsOfEntries) {
    // 40000 + 30000 + 3 entries: counted in 32 bits, the table holds every
    // one, and the last bins of both parts are read where they lie.
    ParamBuilder b(2);
    b.U16(1).Bins(0.0f, 1.0f, 0.0f, 40000).F32(0.0f).F32(1.0f).U16(30000).U8(200);
    b.F32(0.0f).F32(1.0f).U16(3).U8(2);
    const WordList words = {{{42}, {255, 0}}};
    void* lex = Compiled(b.bytes(), words);
    const AutomatonViewOps* v = View(lex);
    CostTable* table = nullptr;
    ASSERT_TRUE(v->createCostTable(engine_, Body(lex), &table, 0));
    const int32_t* t = reinterpret_cast<const int32_t*>(table);
    const uint32_t arc = ArcOf(lex, {42});
    EXPECT_EQ(v->wordCost(engine_, Body(lex), table, arc), int64_t{t[255]} + t[40000 + 200]);
    EXPECT_EQ(v->wordCostAfterClass(engine_, Body(lex), table, 0, arc),
              int64_t{t[255]} + t[70000 + 2]);
    // The last entry of the pair part: high score 1.0 at weight 0.4.
    EXPECT_EQ(t[70002], static_cast<int32_t>(0.4f * 8192));
    v->freeCostTable(engine_, table);
}

}  // namespace
