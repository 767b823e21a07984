// unit_checks.h - what the targets that build lexical units share: the
// commands that define, import and compile, and the checks on a compiled
// unit that need no second implementation of the compiler.
//
// A unit's automaton is compared with another by its shape: the records
// reachable from the start, numbered in the order a walk meets them with
// each record's successors taken by (character code, frequency byte), and
// for each record its final flag and its successors. Two deterministic
// automata have the same shape exactly when they are the same up to the
// numbering of their records.
//
// Importing a compiled unit into a fresh one (frequency scale 1.0, record
// frequency 0) gives back every frequency byte, so compiling that import
// gives the determinised and minimised automaton of the same language,
// which a unit compiled whole already is. Whether two units accept the same
// words is found without the engine's own determinisation and
// minimisation, so that a fault there cannot hide behind itself.
#ifndef QR_FUZZ_UNIT_CHECKS_H
#define QR_FUZZ_UNIT_CHECKS_H

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <tuple>
#include <utility>
#include <vector>

#include "engine/linguistic/knowledge_resource.h"
#include "engine/linguistic/lexical_automaton.h"
#include "engine/linguistic/lexical_unit.h"
#include "fuzz/fuzz_support.h"

namespace qrfuzz {

// What the targets that compile units let the host hold at once (see
// HostHeldLimit). An automaton of tens of thousands of arcs costs seconds
// under the sanitizers and reaches no path that a smaller one does not,
// while an input that needs more than this fails cleanly for want of
// memory, a path worth its share of inputs.
constexpr size_t kCompileHeldLimit = size_t{1} << 20;

inline void* NewUnit(EngineHandle* engine) {
    void* unit = qrCreateResource(engine, QR_TYPE_LEXICAL_UNIT, nullptr, 0);
    FUZZ_CHECK(unit != nullptr);  // the body is small: no host limit reaches it
    return unit;
}

// Text of a definition or a name, as the define and import records carry it.
struct UnitText {
    const void* begin;
    const void* end;
};

inline bool DefineIn(EngineHandle* engine, void* unit, uint32_t valueWidth, uint32_t encoding,
                     UnitText name, UnitText text, int8_t frequency) {
    RegexDefineRecord record{};
    record.mode = 1;
    record.valueWidth = valueWidth;
    record.encoding = encoding;
    record.nameBegin = name.begin;
    record.nameEnd = name.end;
    record.textBegin = text.begin;
    record.textEnd = text.end;
    record.frequency = frequency;
    return qrSendResourceCommand(engine, unit, QR_CMD_DEFINE_EXPRESSION, &record, sizeof record) != 0;
}

inline bool ImportIn(EngineHandle* engine, void* unit, uint32_t valueWidth, uint32_t encoding,
                     UnitText name, void* resource, int8_t frequency) {
    RegexImportRecord record{};
    record.mode = 1;
    record.valueWidth = valueWidth;
    record.encoding = encoding;
    record.nameBegin = name.begin;
    record.nameEnd = name.end;
    record.resource = resource;
    record.frequency = frequency;
    return qrSendResourceCommand(engine, unit, QR_CMD_IMPORT_RESOURCE, &record, sizeof record) != 0;
}

// Command 101; skipping neither step sends no argument, as unitforge does.
inline bool CompileUnit(EngineHandle* engine, void* unit, bool skipDeterminize = false,
                        bool skipMinimize = false) {
    if (!skipDeterminize && !skipMinimize) {
        return qrSendResourceCommand(engine, unit, QR_CMD_COMPILE, nullptr, 0) != 0;
    }
    uint8_t args[8] = {};
    StoreU32At(args, 0, LEXICAL_COMPILE_ARGS_VERSION);
    args[4] = skipDeterminize ? 1 : 0;
    args[5] = skipMinimize ? 1 : 0;
    return qrSendResourceCommand(engine, unit, QR_CMD_COMPILE, args, sizeof args) != 0;
}

// Pops every pending error; each must be one of codes.
inline void DrainExpected(EngineHandle* engine, std::initializer_list<int32_t> codes) {
    for (int32_t c = qrGetLastError(engine); c != 0; c = qrGetLastError(engine)) {
        if (std::find(codes.begin(), codes.end(), c) == codes.end()) {
            std::fprintf(stderr, "unexpected error %d\n", c);
            FUZZ_CHECK(!"an error that this step cannot have");
        }
    }
}

inline const LexicalAutomaton* AutomatonOf(void* unit) {
    auto* kr = static_cast<KnowledgeResource*>(unit);
    FUZZ_CHECK(kr->kind == KNOWLEDGE_KIND_LEXICAL_UNIT);
    const LexicalAutomaton* a = static_cast<const LexicalUnit*>(kr->body)->automaton;
    FUZZ_CHECK(a != nullptr);
    return a;
}

struct UnitShape {
    bool deterministic = true;  // no record has two successors of one code and byte
    std::vector<uint32_t> words;
    bool operator==(const UnitShape& o) const { return words == o.words; }
};

// The shape of a compiled unit (see the top of the file).
inline UnitShape ShapeOf(void* unit) {
    const LexicalAutomaton* a = AutomatonOf(unit);
    UnitShape shape;
    std::vector<int64_t> number(a->stateCount, -1);
    std::vector<uint32_t> order{0};
    number[0] = 0;
    // (code, byte, record) of one record's successors.
    std::vector<std::tuple<uint16_t, uint8_t, uint32_t>> next;
    for (size_t i = 0; i < order.size(); ++i) {
        const uint32_t r = order[i];
        const uint32_t first = LexicalAutomaton_firstSuccessor(a, r);
        const uint32_t end = LexicalAutomaton_firstSuccessor(a, r + 1);
        next.clear();
        for (uint32_t k = first; k < end; ++k) {
            const uint32_t s = LexicalAutomaton_successor(a, k);
            FUZZ_CHECK(s >= 1 && s < a->stateCount);
            const LexicalState state = LexicalAutomaton_state(a, s);
            FUZZ_CHECK(state.symbol < a->alphabetSize);
            next.emplace_back(LexicalAutomaton_code(a, state.symbol),
                              static_cast<uint8_t>(state.frequency), s);
        }
        std::sort(next.begin(), next.end());
        shape.words.push_back(LexicalAutomaton_state(a, r).final);
        shape.words.push_back(static_cast<uint32_t>(next.size()));
        for (size_t k = 0; k < next.size(); ++k) {
            const auto& [code, byte, s] = next[k];
            if (k > 0 && std::get<0>(next[k - 1]) == code && std::get<1>(next[k - 1]) == byte) {
                shape.deterministic = false;
            }
            if (number[s] < 0) {
                number[s] = static_cast<int64_t>(order.size());
                order.push_back(s);
            }
            shape.words.push_back(code);
            shape.words.push_back(byte);
            shape.words.push_back(static_cast<uint32_t>(number[s]));
        }
    }
    return shape;
}

// A fresh unit whose main expression is an import of a compiled unit,
// compiled whole; NULL (errors drained) when memory ran out on the way, the
// only reason it may fail.
inline void* Reimport(EngineHandle* engine, void* unit) {
    void* again = NewUnit(engine);
    if (!ImportIn(engine, again, 0, 0, {nullptr, nullptr}, unit, 0) || !CompileUnit(engine, again)) {
        DrainExpected(engine, {QR_ERR_OUT_OF_MEMORY});
        FUZZ_CHECK(qrReleaseResource(engine, again));
        return nullptr;
    }
    return again;
}

// The records of a compiled unit from which a final record can be reached.
inline std::vector<bool> LiveRecords(const LexicalAutomaton* a) {
    const uint32_t n = a->stateCount;
    std::vector<std::vector<uint32_t>> into(n);
    std::vector<bool> live(n, false);
    std::vector<uint32_t> work;
    for (uint32_t r = 0; r < n; ++r) {
        for (uint32_t k = LexicalAutomaton_firstSuccessor(a, r);
             k < LexicalAutomaton_firstSuccessor(a, r + 1); ++k) {
            into[LexicalAutomaton_successor(a, k)].push_back(r);
        }
        if (LexicalAutomaton_state(a, r).final) {
            live[r] = true;
            work.push_back(r);
        }
    }
    for (size_t i = 0; i < work.size(); ++i) {
        for (uint32_t p : into[work[i]]) {
            if (!live[p]) {
                live[p] = true;
                work.push_back(p);
            }
        }
    }
    return live;
}

// Whether two compiled units accept the same words (character codes with
// their frequency bytes), found without the engine's determinisation or
// minimisation: both are determinised here together, set of records by set
// of records, and every pair of sets that one word reaches must agree on
// being final and on the steps that lead on to a word. True as well when
// the walk grows past a bound (small automata are what it is for).
inline bool SameLanguage(void* first, void* second) {
    const LexicalAutomaton* automata[2] = {AutomatonOf(first), AutomatonOf(second)};
    const std::vector<bool> live[2] = {LiveRecords(automata[0]), LiveRecords(automata[1])};
    using Set = std::vector<uint32_t>;
    using Pair = std::pair<Set, Set>;
    std::map<Pair, bool> seen;
    std::vector<Pair> work;
    const auto startOf = [&](int side) {
        return live[side][0] ? Set{0} : Set{};
    };
    work.push_back({startOf(0), startOf(1)});
    seen[work.back()] = true;
    constexpr size_t kBound = 4096;
    // (code, byte, record) of the live successors of one side's set.
    std::vector<std::tuple<uint16_t, uint8_t, uint32_t>> steps[2];
    for (size_t i = 0; i < work.size(); ++i) {
        if (work.size() > kBound) return true;
        const Pair pair = work[i];
        bool final[2] = {false, false};
        for (int side = 0; side < 2; ++side) {
            const LexicalAutomaton* a = automata[side];
            const Set& set = side == 0 ? pair.first : pair.second;
            steps[side].clear();
            for (uint32_t r : set) {
                if (LexicalAutomaton_state(a, r).final) final[side] = true;
                for (uint32_t k = LexicalAutomaton_firstSuccessor(a, r);
                     k < LexicalAutomaton_firstSuccessor(a, r + 1); ++k) {
                    const uint32_t t = LexicalAutomaton_successor(a, k);
                    if (!live[side][t]) continue;
                    const LexicalState state = LexicalAutomaton_state(a, t);
                    steps[side].emplace_back(LexicalAutomaton_code(a, state.symbol),
                                             static_cast<uint8_t>(state.frequency), t);
                }
            }
            std::sort(steps[side].begin(), steps[side].end());
            steps[side].erase(std::unique(steps[side].begin(), steps[side].end()), steps[side].end());
        }
        if (final[0] != final[1]) return false;
        // Both sides' steps by (code, byte): each must have the other.
        size_t at[2] = {0, 0};
        while (at[0] < steps[0].size() || at[1] < steps[1].size()) {
            const auto labelAt = [&](int side) {
                return std::pair{std::get<0>(steps[side][at[side]]), std::get<1>(steps[side][at[side]])};
            };
            if (at[0] == steps[0].size() || at[1] == steps[1].size() || labelAt(0) != labelAt(1)) {
                return false;
            }
            const auto label = labelAt(0);
            Pair next;
            for (int side = 0; side < 2; ++side) {
                Set& set = side == 0 ? next.first : next.second;
                for (; at[side] < steps[side].size() && labelAt(side) == label; ++at[side]) {
                    set.push_back(std::get<2>(steps[side][at[side]]));
                }
            }
            if (seen.emplace(next, true).second) work.push_back(std::move(next));
        }
    }
    return true;
}

// The checks of a unit compiled whole whose language is also given by
// other (another route to the same language, compiled, or NULL): its
// re-import compiles to its own shape when it is deterministic, or at
// least to its language; other has its language. minimal: the unit's flags
// were exact throughout, so that it came out minimised (frequency rewrites
// of start arcs keep a graph's flag as it was).
inline void CheckLanguage(EngineHandle* engine, void* unit, void* other, bool minimal) {
    if (other != nullptr) FUZZ_CHECK(SameLanguage(unit, other));
    void* again = Reimport(engine, unit);
    if (again == nullptr) return;
    const UnitShape shape = ShapeOf(unit);
    const UnitShape shapeAgain = ShapeOf(again);
    FUZZ_CHECK(shapeAgain.deterministic);
    if (minimal && shape.deterministic) {
        FUZZ_CHECK(shape == shapeAgain);
    } else {
        FUZZ_CHECK(SameLanguage(unit, again));
    }
    FUZZ_CHECK(qrReleaseResource(engine, again));
}

}  // namespace qrfuzz

#endif  // QR_FUZZ_UNIT_CHECKS_H
