// regex_dict_import_test.cc - the import of compiled resources into the
// expression dictionary: the frequency bytes of costs, lexicons, lexical
// units and class bigram models read back as graphs, the successor
// windows, the resources that are refused, and every allocation failure.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/linguistic/automaton_view.h"
#include "tests/linguistic/lexical_unit_helpers.h"
#include "tests/linguistic/lexicon_helpers.h"
#include "tests/tools/unitforge/compiler/regex_fixture.h"

namespace qrtest {
namespace {

class ImportTest : public RegexTest {
protected:
    void TearDown() override {
        for (void* r : resources_) EXPECT_TRUE(qrReleaseResource(engine_, r));
        RegexTest::TearDown();
    }
    void* Keep(void* r) {
        EXPECT_NE(r, nullptr);
        if (r != nullptr) resources_.push_back(r);
        return r;
    }
    void* CompiledLexicon(const std::vector<std::string>& words) {
        void* lex = Keep(NewLexicon(engine_));
        for (const std::string& w : words) EXPECT_TRUE(AddText(engine_, lex, w));
        EXPECT_TRUE(Compile(engine_, lex));
        return lex;
    }
    void* UnitOf(const AutomatonSpec& spec) {
        void* unit = Keep(qrCreateResource(engine_, QR_TYPE_LEXICAL_UNIT, nullptr, 0));
        GiveAutomaton(engine_, unit, spec);
        return unit;
    }
    bool Import(const std::string& name, void* resource, i8 frequency = 0) {
        RegexImportRecord r{};
        r.mode = 1;
        r.valueWidth = 0;
        r.encoding = 3;
        r.nameBegin = name.data();
        r.nameEnd = name.data() + name.size();
        r.resource = resource;
        r.frequency = frequency;
        return RegexDictService(engine_)->import(engine_, dict_, &r);
    }
    StateGraph* Graph(const std::string& name) { return static_cast<StateGraph*>(Value(name)); }

    // The words of a graph, as strings of the characters of its symbols.
    std::set<std::string> WordsOf(const std::string& name, size_t maxLength) {
        std::set<std::string> out;
        for (const Word& w : Words(ShapeOf(Graph(name)), maxLength)) {
            std::string s;
            for (u32 label : w) s.append(SymbolText(ArcLabel_symbol(label)));
            out.insert(s);
        }
        return out;
    }

    std::vector<void*> resources_;
};

TEST_F(ImportTest, FrequencyBytesOfCosts) {
    struct Case {
        i32 cost;
        i8 byte;
    };
    const Case cases[] = {{0, 0},          {22937, 127},  {100000, 127}, {INT32_MAX, 127},
                          {-22937, -127},  {-100000, -127}, {INT32_MIN, -127}, {180, 1},
                          {-180, -1},      {11559, 64},   {-11559, -64}, {COST_INFINITE, 127}};
    for (const Case& c : cases) EXPECT_EQ(RegexImport_frequencyByte(c.cost), c.byte) << c.cost;
    // Every byte of a unit's context-0 table with the defaults comes back.
    void* unit = UnitOf({{}, {Start(false, {})}});
    const AutomatonViewOps* view = static_cast<KnowledgeResource*>(unit)->views;
    CostTable* table = nullptr;
    ASSERT_TRUE(view->createCostTable(engine_, UnitBody(unit), &table, 0));
    const i32* costs = reinterpret_cast<const i32*>(table);
    for (int b = -127; b <= 127; ++b) EXPECT_EQ(RegexImport_frequencyByte(costs[b]), b) << b;
    EXPECT_EQ(RegexImport_frequencyByte(costs[-128]), -127);
    view->freeCostTable(engine_, table);
}

TEST_F(ImportTest, LexiconGivesExactlyItsWords) {
    const std::vector<std::string> words = {"a", "ab", "abc", "b", "ba", "cab", "cabbage"};
    void* lex = CompiledLexicon(words);
    ASSERT_TRUE(Import("words", lex));
    EXPECT_EQ(WordsOf("words", 10), std::set<std::string>(words.begin(), words.end()));
    // Range form, cost 0: every byte is 0; the states are the arcs.
    const GraphShape shape = ShapeOf(Graph("words"));
    EXPECT_EQ(static_cast<u32>(shape.stateCount), Body(lex)->automata[0].arcCount);
    for (const Arc& arc : shape.arcs) EXPECT_EQ(ArcLabel_frequency(arc.label), 0);
    EXPECT_EQ(shape.startUnentered, 1);
    EXPECT_EQ(shape.deterministic, 1);
    // A record frequency of 50 gives the start's arcs the byte -50 alone.
    ASSERT_TRUE(Import("weighted", lex, 50));
    for (const Arc& arc : ShapeOf(Graph("weighted")).arcs) {
        EXPECT_EQ(ArcLabel_frequency(arc.label), arc.from == 0 ? -50 : 0) << arc;
    }
    // The resource itself is untouched.
    EXPECT_EQ(WordCount(engine_, lex), words.size());
}

TEST_F(ImportTest, LexicalUnitGivesItsLanguageAndBytes) {
    // kWeighted of the unit tests: bytes 64, -64, 0 and 127 on its records.
    const AutomatonSpec spec = {
        {42, 44, 46},
        {Start(false, {1, 2}), {0, 64, 0, {3, 4}}, {1, -64, 0, {3}}, {2, 0, 1, {}}, {1, 127, 1, {4, 3}}}};
    void* unit = UnitOf(spec);
    ASSERT_TRUE(Import("u", unit));
    const GraphShape shape = ShapeOf(Graph("u"));
    EXPECT_EQ(shape.stateCount, 5);
    EXPECT_EQ(shape.finals, (std::vector<i32>{3, 4}));
    // One arc per successor, its label the entered record's symbol (now a
    // dictionary symbol) and byte.
    std::multiset<std::tuple<i32, u16, i8, i32>> arcs;
    for (const Arc& a : shape.arcs) {
        arcs.insert({a.from, dict_->alphabet->codes[ArcLabel_symbol(a.label)],
                     ArcLabel_frequency(a.label), a.to});
    }
    const std::multiset<std::tuple<i32, u16, i8, i32>> expected = {
        {0, 42, 64, 1}, {0, 44, -64, 2}, {1, 46, 0, 3}, {1, 44, 127, 4},
        {2, 46, 0, 3},  {4, 44, 127, 4}, {4, 46, 0, 3}};
    EXPECT_EQ(arcs, expected);
    // A code already in the dictionary's alphabet keeps its symbol: the
    // symbols are shared by every expression and import.
    ResetDict();
    const u16 b = SymCode(44);
    ASSERT_TRUE(Import("u", unit));
    EXPECT_EQ(dict_->alphabet->count, 3u);
    for (const Arc& a : ShapeOf(Graph("u")).arcs) {
        if (dict_->alphabet->codes[ArcLabel_symbol(a.label)] == 44) {
            EXPECT_EQ(ArcLabel_symbol(a.label), b);
        }
    }
}

TEST_F(ImportTest, SuccessorWindowsOfSixteen) {
    // Starts with 16 and 17 successors: one full window then none, or a
    // second window of one.
    for (u32 n : {15u, 16u, 17u, 33u}) {
        AutomatonSpec spec;
        spec.records.push_back(Start(false, {}));
        for (u32 i = 0; i < n; ++i) {
            spec.alphabet.push_back(static_cast<u16>(300 + i));
            spec.records[0].successors.push_back(i + 1);
            spec.records.push_back({static_cast<u16>(i), 0, 1, {}});
        }
        void* unit = UnitOf(spec);
        std::string name = std::to_string(n);
        name.insert(name.begin(), 'w');
        ASSERT_TRUE(Import(name, unit));
        const GraphShape shape = ShapeOf(Graph(name));
        ASSERT_EQ(shape.arcs.size(), n);
        std::set<i32> targets;
        for (const Arc& a : shape.arcs) targets.insert(a.to);
        EXPECT_EQ(targets.size(), n);
    }
}

TEST_F(ImportTest, ClassBigramModel) {
    ChunkBuilder c(false);
    c.U8(KNOWLEDGE_KIND_CLASS_BIGRAM).U8(0).U8(1).U8(1).U8(1).U8(2).U8(0).Align4();
    for (float f : {1.0f, 2.0f, 3.0f, 1.0f, 2.0f, 3.0f, 1.0f, 2.0f, 3.0f}) c.F32(f);
    for (u16 code : {42, 44, 46}) c.U16(code);
    void* model = Keep(LoadCopy(engine_, c.Finish()));
    ASSERT_TRUE(Import("m", model));
    // a ends; b and c chain into b and c.
    EXPECT_EQ(WordsOf("m", 3), (std::set<std::string>{"", "a", "b", "c", "bb", "bc", "cb", "cc",
                                                       "bbb", "bbc", "bcb", "bcc", "cbb", "cbc",
                                                       "ccb", "ccc"}));
    // An empty model is the empty language... and the start.
    void* empty = Keep(qrCreateResource(engine_, QR_TYPE_CLASS_BIGRAM, nullptr, 0));
    ASSERT_TRUE(Import("e", empty));
    EXPECT_EQ(ShapeOf(Graph("e")), (GraphShape{1, 0, {}, {}, 1, 0}));
}

TEST_F(ImportTest, ResourcesThatCannotBeImported) {
    void* lex = CompiledLexicon({"ab"});
    void* editing = Keep(NewLexicon(engine_));
    ASSERT_TRUE(AddText(engine_, editing, "ab"));
    void* subset = Keep(qrCreateResource(engine_, QR_TYPE_SUBSET_KNOWLEDGE, nullptr, 0));
    const u16 v = 7;
    void* single = Keep(qrCreateResource(engine_, QR_TYPE_SINGLE_VALUE, &v, 2));
    void* uncompiled = Keep(qrCreateResource(engine_, QR_TYPE_LEXICAL_UNIT, nullptr, 0));
    int local = 0;
    // A unit whose automaton leads outside its states or its alphabet.
    void* beyondStates = UnitOf({{42}, {Start(false, {1}), {0, 0, 1, {2}}}});
    void* beyondAlphabet = UnitOf({{42}, {Start(false, {1}), {1, 0, 1, {}}}});
    // Made last, so that no later resource takes its place.
    void* freed = qrCreateResource(engine_, QR_TYPE_LEXICON, nullptr, 0);
    ASSERT_TRUE(qrReleaseResource(engine_, freed));
    struct Case {
        const char* name;
        std::string key;
        void* resource;
        i8 frequency;
        i32 error;
    };
    EXPECT_EQ(DrainErrors(), std::vector<i32>{});
    const Case cases[] = {
        {"a freed resource", "x", freed, 0, QR_ERR_INVALID_HANDLE},
        {"not a resource", "x", &local, 0, QR_ERR_INVALID_HANDLE},
        {"subset knowledge", "x", subset, 0, QR_ERR_INCOMPATIBLE_VALUE},
        {"a single value", "x", single, 0, QR_ERR_INCOMPATIBLE_VALUE},
        {"an editable lexicon", "x", editing, 0, QR_ERR_INVALID_OPERATION},
        {"a unit not compiled", "x", uncompiled, 0, QR_ERR_INVALID_OPERATION},
        {"frequency -128", "x", lex, -128, QR_ERR_INVALID_VALUE},
        {"a bad name", "1x", lex, 0, QR_ERR_REGEX_INVALID_CHARACTER},
        {"a successor beyond the states", "x", beyondStates, 0, QR_ERR_IO_FAILURE},
        {"a symbol beyond the alphabet", "x", beyondAlphabet, 0, QR_ERR_IO_FAILURE},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(Import(c.key, c.resource, c.frequency)) << c.name;
        const std::vector<i32> errors = DrainErrors();
        EXPECT_EQ(errors, std::vector<i32>{c.error}) << c.name;
        EXPECT_EQ(Holder("x"), nullptr) << c.name;
    }
    // A resource of another engine.
    PlatformTable platform{ToolStyleRoutines(), nullptr, nullptr};
    EngineHandle* other = qrCreateEngine(QR_ENGINE_VERSION, &platform);
    ASSERT_NE(other, nullptr);
    ASSERT_TRUE(qrInstallLinguisticKinds(other));
    void* foreign = qrCreateResource(other, QR_TYPE_LEXICAL_UNIT, nullptr, 0);
    EXPECT_FALSE(Import("x", foreign));
    EXPECT_EQ(DrainErrors().front(), QR_ERR_INVALID_HANDLE);
    EXPECT_TRUE(qrReleaseResource(other, foreign));
    qrDestroyEngine(other);
}

TEST_F(ImportTest, EveryAllocationFailure) {
    void* lex = CompiledLexicon({"ab", "abc", "b", "cab"});
    for (i64 n = 1;; ++n) {
        // The name's trie nodes and the lexicon's symbols, which a failed
        // import keeps, are made first.
        ResetDict();
        Key("name");
        for (char32_t c : {U'a', U'b', U'c'}) Sym(c);
        const u32 before = BytesInUse(engine_);
        FailAllocationAt(n);
        const bool ok = Import("name", lex);
        FailAllocationAt(0);
        if (ok) {
            EXPECT_EQ(WordsOf("name", 5), (std::set<std::string>{"ab", "abc", "b", "cab"}));
            EXPECT_GT(n, 3);
            break;
        }
        EXPECT_EQ(DrainErrors().back(), QR_ERR_OUT_OF_MEMORY) << n;
        EXPECT_EQ(Holder("name"), nullptr) << n;
        EXPECT_EQ(BytesInUse(engine_), before) << n;
    }
}

// The 663,473 words of the largest English word list (Debian package
// wamerican-insane), as a compiled lexicon, imported whole.
TEST_F(ImportTest, LargeWordList) {
    std::ifstream in("/usr/share/dict/american-english-insane");
    if (!in) GTEST_SKIP() << "no /usr/share/dict/american-english-insane";
    void* lex = Keep(NewLexicon(engine_));
    std::set<std::string> words;
    for (std::string line; std::getline(in, line);) {
        if (line.empty()) continue;
        ASSERT_TRUE(AddText(engine_, lex, line, 3)) << line;
        words.insert(line);
    }
    ASSERT_TRUE(Compile(engine_, lex));
    ASSERT_TRUE(Import("all", lex));
    // Walk the graph: every path to a final state is one word of the list.
    const StateGraph* g = Graph("all");
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(static_cast<u32>(g->stateCount), Body(lex)->automata[0].arcCount);
    size_t found = 0;
    size_t missing = 0;
    struct Item {
        i32 state;
        std::string prefix;
    };
    std::vector<Item> todo = {{g->start, ""}};
    while (!todo.empty()) {
        Item item = todo.back();
        todo.pop_back();
        i32 position = 0;
        if (StateSet_find(engine_, &g->finals, item.state, &position)) {
            ++found;
            if (words.count(item.prefix) == 0) ++missing;
        }
        GraphArc* begin = nullptr;
        GraphArc* end = nullptr;
        StateGraph_arcsOfState(engine_, const_cast<StateGraph*>(g), item.state, &begin, &end);
        for (GraphArc* a = begin; a < end; ++a) {
            Item next{a->to, item.prefix};
            next.prefix.append(SymbolText(ArcLabel_symbol(a->label)));
            todo.push_back(std::move(next));
        }
    }
    EXPECT_EQ(found, words.size());
    EXPECT_EQ(missing, 0u);
}

}  // namespace
}  // namespace qrtest
