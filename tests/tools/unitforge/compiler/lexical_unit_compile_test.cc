// lexical_unit_compile_test.cc - a lexical unit built through its commands
// with the expression compiler installed: definitions and imports reach the
// dictionary, the compile gives the stored examples byte for byte, a unit of
// thousands of random words holds exactly those words and is minimal, and
// every allocation failure of a compile leaves the unit as it should be.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/linguistic/automaton_view.h"
#include "tests/linguistic/lexical_unit_helpers.h"
#include "tests/linguistic/lexicon_helpers.h"
#include "tests/support/engine_fixture.h"
#include "tools/unitforge/compiler/regex_dict.h"
#include "tools/unitforge/compiler/state_graph.h"

namespace qrtest {
namespace {


// The compile's argument: version 1, then whether to skip determinisation
// and minimisation.
struct CompileArgs {
    uint8_t bytes[8];
};
constexpr CompileArgs kExportOnly = {{1, 0, 0, 0, 1, 1, 0, 0}};

class CompileTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        ASSERT_TRUE(qrInstallExpressionCompiler(engine_));
        startBytes_ = BytesInUse(engine_);
    }
    void TearDown() override {
        FailAllocationAt(0);
        for (void* r : resources_) EXPECT_TRUE(qrReleaseResource(engine_, r));
        EngineTest::TearDown();
    }
    void* Keep(void* r) {
        EXPECT_NE(r, nullptr);
        if (r != nullptr) resources_.push_back(r);
        return r;
    }
    void Release(void* r) {
        resources_.erase(std::find(resources_.begin(), resources_.end(), r));
        EXPECT_TRUE(qrReleaseResource(engine_, r));
    }
    void* NewUnit() { return Keep(qrCreateResource(engine_, QR_TYPE_LEXICAL_UNIT, nullptr, 0)); }

    bool Define(void* unit, const std::string& name, const std::string& text, int8_t frequency = 0) {
        RegexDefineRecord r{};
        r.mode = 1;
        r.encoding = 3;
        r.nameBegin = name.data();
        r.nameEnd = name.data() + name.size();
        r.textBegin = text.data();
        r.textEnd = text.data() + text.size();
        r.frequency = frequency;
        return qrSendResourceCommand(engine_, unit, QR_CMD_DEFINE_EXPRESSION, &r, sizeof r);
    }
    bool Import(void* unit, const std::string& name, void* resource, int8_t frequency = 0) {
        RegexImportRecord r{};
        r.mode = 1;
        r.encoding = 3;
        r.nameBegin = name.data();
        r.nameEnd = name.data() + name.size();
        r.resource = resource;
        r.frequency = frequency;
        return qrSendResourceCommand(engine_, unit, QR_CMD_IMPORT_RESOURCE, &r, sizeof r);
    }
    bool CompileUnit(void* unit, const CompileArgs* args = nullptr) {
        return args == nullptr ? qrSendResourceCommand(engine_, unit, QR_CMD_COMPILE, nullptr, 0)
                               : qrSendResourceCommand(engine_, unit, QR_CMD_COMPILE, args->bytes, 8);
    }
    int32_t Error() {
        const std::vector<int32_t> codes = DrainErrors();
        return codes.empty() ? 0 : codes.front();
    }

    // The unit's words through its view, as strings of codes.
    std::set<std::vector<uint16_t>> ViewWords(void* unit, size_t maxLength = 64) {
        const AutomatonViewOps* v = static_cast<KnowledgeResource*>(unit)->views;
        void* body = static_cast<KnowledgeResource*>(unit)->body;
        std::set<std::vector<uint16_t>> words;
        std::vector<std::pair<uint32_t, std::vector<uint16_t>>> todo = {{0, {}}};
        while (!todo.empty()) {
            auto [state, prefix] = todo.back();
            todo.pop_back();
            if (v->isFinalState(engine_, body, state)) words.insert(prefix);
            if (prefix.size() == maxLength) continue;
            uint32_t states[16];
            int32_t costs[16];
            uint8_t range = 0;
            for (uint32_t start = 0;;) {
                const uint32_t k =
                    v->listSuccessors(engine_, body, nullptr, state, start, states, costs, 16, &range);
                if (k == 0) break;
                for (uint32_t i = 0; i < k; ++i) {
                    std::vector<uint16_t> word = prefix;
                    word.push_back(v->alphabetSymbol(engine_, body, v->stateSymbol(engine_, body, states[i])));
                    todo.push_back({states[i], word});
                }
                start += k;
            }
        }
        return words;
    }

    std::vector<void*> resources_;
};

std::vector<uint16_t> CodesOf(const std::string& word) {
    std::vector<uint16_t> codes;
    for (char ch : word) codes.push_back(static_cast<uint16_t>(kCodeA + 2 * (ch - 'a')));
    return codes;
}

// ---- Worked examples -------------------------------------------------------------------

TEST_F(CompileTest, ExportedAsBuilt) {
    // Without determinisation and minimisation the graph of the expression
    // is exported as the nodes built it: for these three that is already
    // the minimal form.
    struct Case {
        const char* text;
        const AutomatonSpec* spec;
    };
    const Case cases[] = {{"a", &kWordA}, {"a*", &kStarA}, {"a|b", &kAOrB}};
    for (const Case& c : cases) {
        void* unit = NewUnit();
        ASSERT_TRUE(Define(unit, "", c.text));
        ASSERT_TRUE(CompileUnit(unit, &kExportOnly)) << c.text;
        EXPECT_EQ(AutomatonOf(unit), *c.spec) << c.text;
        Bytes file;
        ASSERT_TRUE(Store(engine_, unit, 0, &file));
        EXPECT_EQ(file, UnitChunk(*c.spec, false)) << c.text;
        Release(unit);
    }
    // a|ab as built: two records of a, one of them leading to b.
    void* unit = NewUnit();
    ASSERT_TRUE(Define(unit, "", "a|ab"));
    ASSERT_TRUE(CompileUnit(unit, &kExportOnly));
    const AutomatonSpec asBuilt = {
        {kCodeA, kCodeB}, {Start(false, {1, 2}), {0, 0, 1, {}}, {0, 0, 0, {3}}, {1, 0, 1, {}}}};
    EXPECT_EQ(AutomatonOf(unit), asBuilt);
}

TEST_F(CompileTest, WorkedExamplesByteForByte) {
    struct Case {
        const char* text;
        const AutomatonSpec* spec;
    };
    const Case cases[] = {{"a", &kWordA},   {"a|ab", &kAOrAB}, {"a*", &kStarA},
                          {"a|b", &kAOrB}, {"ab|cb", &kABOrCB}};
    for (const Case& c : cases) {
        for (bool big : {false, true}) {
            void* unit = NewUnit();
            ASSERT_TRUE(Define(unit, "", c.text));
            // The store compiles first.
            Bytes file;
            ASSERT_TRUE(Store(engine_, unit, big ? QR_STORE_BIG_ENDIAN : 0, &file)) << c.text;
            EXPECT_EQ(file, UnitChunk(*c.spec, big)) << c.text << " big " << big;
            EXPECT_EQ(AutomatonOf(unit), *c.spec) << c.text;
            Release(unit);
        }
    }
}

// ---- Commands --------------------------------------------------------------------------

TEST_F(CompileTest, CommandsBeforeTheCompile) {
    void* unit = NewUnit();
    LexicalUnit* body = UnitBody(unit);
    // The size is looked at once the dictionary is made.
    RegexDefineRecord define{};
    EXPECT_FALSE(qrSendResourceCommand(engine_, unit, QR_CMD_DEFINE_EXPRESSION, &define,
                                       sizeof define - 1));
    EXPECT_EQ(Error(), QR_ERR_INVALID_VALUE);
    EXPECT_NE(body->source, nullptr);
    RegexImportRecord import{};
    EXPECT_FALSE(qrSendResourceCommand(engine_, unit, QR_CMD_IMPORT_RESOURCE, &import,
                                       sizeof import + 1));
    EXPECT_EQ(Error(), QR_ERR_INVALID_VALUE);
    // Only named entries: nothing to compile, and the dictionary stays.
    ASSERT_TRUE(Define(unit, "x", "ab"));
    EXPECT_FALSE(CompileUnit(unit));
    EXPECT_EQ(Error(), QR_ERR_INVALID_OPERATION);
    EXPECT_NE(body->source, nullptr);
    // A bad argument is refused before anything else.
    const CompileArgs version2 = {{2, 0, 0, 0, 0, 0, 0, 0}};
    EXPECT_FALSE(CompileUnit(unit, &version2));
    EXPECT_EQ(Error(), QR_ERR_INVALID_VALUE);
    // A failed definition keeps what was defined.
    EXPECT_FALSE(Define(unit, "", "(a"));
    EXPECT_EQ(Error(), QR_ERR_REGEX_UNBALANCED_GROUP);
    ASSERT_TRUE(Define(unit, "", "{x}|c"));
    ASSERT_TRUE(CompileUnit(unit, &kExportOnly));
    EXPECT_EQ(body->source, nullptr);
    EXPECT_EQ(ViewWords(unit), (std::set<std::vector<uint16_t>>{CodesOf("ab"), CodesOf("c")}));
    // Compiled: no more building.
    EXPECT_FALSE(Define(unit, "", "a"));
    EXPECT_EQ(Error(), QR_ERR_INVALID_OPERATION);
    EXPECT_FALSE(CompileUnit(unit));
    EXPECT_EQ(Error(), QR_ERR_INVALID_OPERATION);
    const float half = 0.5f;
    EXPECT_TRUE(qrSendResourceCommand(engine_, unit, QR_CMD_SET_FREQUENCY_SCALE, &half, 4));
    Bytes file;
    ASSERT_TRUE(Store(engine_, unit, 0, &file));
    void* back = Keep(LoadCopy(engine_, file));
    EXPECT_EQ(UnitBody(back)->frequencyScale, 0.5f);
    EXPECT_EQ(AutomatonOf(back), AutomatonOf(unit));
}

TEST_F(CompileTest, ImportedMainExpressionCompilesFromACopy) {
    void* lex = Keep(NewLexicon(engine_));
    for (const char* w : {"ab", "abc", "b"}) ASSERT_TRUE(AddText(engine_, lex, w));
    ASSERT_TRUE(Compile(engine_, lex));
    void* unit = NewUnit();
    ASSERT_TRUE(Import(unit, "", lex));
    ASSERT_TRUE(CompileUnit(unit));
    const std::set<std::vector<uint16_t>> words = {CodesOf("ab"), CodesOf("abc"), CodesOf("b")};
    EXPECT_EQ(ViewWords(unit), words);
    // A unit imported into another: its language, with its frequency bytes.
    void* outer = NewUnit();
    ASSERT_TRUE(Import(outer, "inner", unit));
    ASSERT_TRUE(Define(outer, "", "{inner}c"));
    ASSERT_TRUE(CompileUnit(outer));
    EXPECT_EQ(ViewWords(outer),
              (std::set<std::vector<uint16_t>>{CodesOf("abc"), CodesOf("abcc"), CodesOf("bc")}));
}

// ---- Many words ------------------------------------------------------------------------

// The number of states of the minimal automaton of a finite set of words:
// the distinct right languages of the trie's nodes, by hash-consing.
size_t MinimalStateCount(const std::set<std::vector<uint16_t>>& words) {
    struct Node {
        bool final = false;
        std::map<uint16_t, size_t> children;
    };
    std::vector<Node> trie(1);
    for (const auto& w : words) {
        size_t at = 0;
        for (uint16_t c : w) {
            auto it = trie[at].children.find(c);
            if (it == trie[at].children.end()) {
                trie.push_back({});
                it = trie[at].children.emplace(c, trie.size() - 1).first;
            }
            at = it->second;
        }
        trie[at].final = true;
    }
    // Children are created after their parents: number them bottom-up.
    std::map<std::pair<bool, std::vector<std::pair<uint16_t, size_t>>>, size_t> classes;
    std::vector<size_t> id(trie.size());
    for (size_t i = trie.size(); i-- > 0;) {
        std::vector<std::pair<uint16_t, size_t>> signature;
        for (const auto& [c, child] : trie[i].children) signature.push_back({c, id[child]});
        id[i] = classes.emplace(std::make_pair(trie[i].final, signature), classes.size()).first->second;
    }
    return classes.size();
}

TEST_F(CompileTest, ThousandsOfRandomWords) {
    std::mt19937 random(1515);
    std::set<std::string> list;
    while (list.size() < 3000) {
        std::string w;
        const size_t length = 1 + random() % 9;
        for (size_t i = 0; i < length; ++i) w.push_back(static_cast<char>('a' + random() % 6));
        list.insert(w);
    }
    // Sent as a string list is: the first word, then {0}|word for each
    // further one.
    void* unit = NewUnit();
    bool first = true;
    std::set<std::vector<uint16_t>> words;
    for (const std::string& w : list) {
        ASSERT_TRUE(Define(unit, "", first ? w : "{0}|" + w)) << w;
        first = false;
        words.insert(CodesOf(w));
    }
    ASSERT_TRUE(CompileUnit(unit));
    EXPECT_EQ(ViewWords(unit), words);
    const AutomatonSpec spec = AutomatonOf(unit);
    Bytes file;
    ASSERT_TRUE(Store(engine_, unit, 0, &file));
    void* back = Keep(LoadCopy(engine_, file));
    EXPECT_EQ(AutomatonOf(back), spec);
    // Minimal: records that share a successor list and finality come from
    // one state of the graph, and the graph has as many states as the
    // minimal automaton of the words.
    std::set<std::pair<uint8_t, std::vector<uint32_t>>> targets;
    for (size_t r = 1; r < spec.records.size(); ++r) {
        targets.insert({spec.records[r].final, spec.records[r].successors});
    }
    EXPECT_EQ(targets.size() + 1, MinimalStateCount(words));
}

// ---- Allocation failures ----------------------------------------------------------------

TEST_F(CompileTest, EveryAllocationFailureOfACompile) {
    int buildFailures = 0;  // the dictionary kept
    int laterFailures = 0;  // the dictionary gone
    for (int64_t n = 1;; ++n) {
        void* unit = NewUnit();
        ASSERT_TRUE(Define(unit, "x", "ab|cb"));
        ASSERT_TRUE(Define(unit, "", "{x}c*|a"));
        const uint32_t before = BytesInUse(engine_);
        FailAllocationAt(n);
        const bool ok = CompileUnit(unit);
        FailAllocationAt(0);
        LexicalUnit* body = UnitBody(unit);
        if (ok) {
            EXPECT_EQ(ViewWords(unit, 5),
                      (std::set<std::vector<uint16_t>>{CodesOf("a"), CodesOf("ab"), CodesOf("abc"),
                                                       CodesOf("abcc"), CodesOf("abccc"),
                                                       CodesOf("cb"), CodesOf("cbc"),
                                                       CodesOf("cbcc"), CodesOf("cbccc")}));
            EXPECT_GT(n, 4);
            Release(unit);
            break;
        }
        EXPECT_EQ(Error(), QR_ERR_OUT_OF_MEMORY) << n;
        EXPECT_EQ(body->automaton, nullptr) << n;
        if (body->source != nullptr) {
            // The build failed: the dictionary stays, without its alphabet,
            // so nothing can be compiled from it again.
            EXPECT_LT(BytesInUse(engine_), before) << n;
            ++buildFailures;
        } else {
            // The dictionary went: the unit holds nothing at all.
            Bytes file;
            EXPECT_FALSE(Store(engine_, unit, 0, &file)) << n;
            ++laterFailures;
        }
        EXPECT_FALSE(CompileUnit(unit)) << n;
        EXPECT_EQ(Error(), QR_ERR_INVALID_OPERATION) << n;
        Release(unit);
        // Every resource released, the engine is back where it was.
        EXPECT_EQ(BytesInUse(engine_), startBytes_) << n;
    }
    EXPECT_GT(buildFailures, 0);
    EXPECT_GT(laterFailures, 0);
}

}  // namespace
}  // namespace qrtest
