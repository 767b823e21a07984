// lexical_unit_helpers.h - lexical units for the tests: an automaton given
// record by record, handed to a unit or read back from one, and the bytes
// of a stored unit written out from the layout, independently of the store.
#ifndef QR_TESTS_LINGUISTIC_LEXICAL_UNIT_HELPERS_H
#define QR_TESTS_LINGUISTIC_LEXICAL_UNIT_HELPERS_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <utility>
#include <vector>

#include "engine/core/object_model.h"
#include "engine/linguistic/knowledge_resource.h"
#include "engine/linguistic/lexical_automaton.h"
#include "engine/linguistic/lexical_unit.h"
#include "tests/support/byte_streams.h"

namespace qrtest {

// One record of an automaton: what enters it and its successor list.
struct RecordSpec {
    uint16_t symbol;
    int8_t frequency;
    uint8_t final;
    std::vector<uint32_t> successors;
    bool operator==(const RecordSpec&) const = default;
};

// Records 0 to S - 1 (record 0 the start); the sentinel follows from them.
struct AutomatonSpec {
    std::vector<uint16_t> alphabet;
    std::vector<RecordSpec> records;
    bool operator==(const AutomatonSpec&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const AutomatonSpec& a) {
    os << "A " << a.alphabet.size() << " S " << a.records.size() << ":";
    for (const RecordSpec& r : a.records) {
        os << " [" << r.symbol << "/" << int(r.frequency) << (r.final ? " final" : "") << " ->";
        for (uint32_t s : r.successors) os << " " << s;
        os << "]";
    }
    return os;
}

// The start record with its successors.
inline RecordSpec Start(bool final, std::vector<uint32_t> successors) {
    return {LEXICAL_NO_SYMBOL, LEXICAL_NO_FREQUENCY, static_cast<uint8_t>(final ? 1 : 0),
            std::move(successors)};
}

inline uint32_t SuccessorTotal(const AutomatonSpec& spec) {
    uint32_t t = 0;
    for (const RecordSpec& r : spec.records) t += static_cast<uint32_t>(r.successors.size());
    return t;
}

inline uint32_t LargestSuccessorCount(const AutomatonSpec& spec) {
    uint32_t m = 0;
    for (const RecordSpec& r : spec.records) {
        m = std::max(m, static_cast<uint32_t>(r.successors.size()));
    }
    return m;
}

inline LexicalUnit* UnitBody(void* resource) {
    return static_cast<LexicalUnit*>(static_cast<KnowledgeResource*>(resource)->body);
}

// Makes the automaton through the class of slot 56, as the export does, and
// gives it to the unit, which then counts as compiled.
inline void GiveAutomaton(EngineHandle* engine, void* unit, const AutomatonSpec& spec) {
    const uint32_t s = static_cast<uint32_t>(spec.records.size());
    const uint32_t t = SuccessorTotal(spec);
    const uint16_t a = static_cast<uint16_t>(spec.alphabet.size());
    uint8_t span[14];
    const uint32_t mapped = 0;
    std::memcpy(span, &mapped, 4);
    std::memcpy(span + 4, &s, 4);
    std::memcpy(span + 8, &t, 4);
    std::memcpy(span + 12, &a, 2);
    const auto* cls = static_cast<const ClassDescriptor*>(
        engine->services->slot[SLOT_LEXICAL_AUTOMATON_CLASS].table);
    auto* automaton =
        static_cast<LexicalAutomaton*>(Object_createWithBytes(engine, cls, span, sizeof span));
    ASSERT_NE(automaton, nullptr);
    for (uint32_t i = 0; i < a; ++i) StoreU16At(automaton->alphabet, i, spec.alphabet[i]);
    uint32_t next = 0;
    for (uint32_t i = 0; i < s; ++i) {
        const RecordSpec& r = spec.records[i];
        LexicalAutomaton_setState(automaton, i, {next, r.symbol, r.frequency, r.final});
        for (uint32_t succ : r.successors) LexicalAutomaton_setSuccessor(automaton, next++, succ);
    }
    LexicalAutomaton_setState(automaton, s, {next, LEXICAL_NO_SYMBOL, LEXICAL_NO_FREQUENCY, 0});
    automaton->maxSuccessors = LargestSuccessorCount(spec);
    LexicalUnit* body = UnitBody(unit);
    ASSERT_EQ(body->automaton, nullptr);
    body->automaton = automaton;
}

// An automaton as a spec (the sentinel must be the plain one).
inline AutomatonSpec SpecOf(const LexicalAutomaton* a) {
    AutomatonSpec spec;
    if (a == nullptr) return spec;
    for (uint32_t i = 0; i < a->alphabetSize; ++i) spec.alphabet.push_back(LexicalAutomaton_code(a, i));
    for (uint32_t i = 0; i < a->stateCount; ++i) {
        const LexicalState s = LexicalAutomaton_state(a, i);
        RecordSpec r{s.symbol, s.frequency, s.final, {}};
        const uint32_t end = LexicalAutomaton_firstSuccessor(a, i + 1);
        for (uint32_t k = s.firstSuccessor; k < end; ++k) {
            r.successors.push_back(LexicalAutomaton_successor(a, k));
        }
        spec.records.push_back(r);
    }
    const LexicalState sentinel = LexicalAutomaton_state(a, a->stateCount);
    EXPECT_EQ(sentinel.symbol, LEXICAL_NO_SYMBOL);
    EXPECT_EQ(sentinel.frequency, LEXICAL_NO_FREQUENCY);
    EXPECT_EQ(sentinel.final, 0);
    EXPECT_EQ(a->maxSuccessors, LargestSuccessorCount(spec));
    return spec;
}

// The unit's automaton as a spec.
inline AutomatonSpec AutomatonOf(void* unit) { return SpecOf(UnitBody(unit)->automaton); }

// ---- The worked examples -----------------------------------------------------

constexpr uint16_t kCodeA = 42;  // the engine codes of 'a', 'b' and 'c'
constexpr uint16_t kCodeB = 44;
constexpr uint16_t kCodeC = 46;

// a: the start leads to the one final record of 'a'.
inline const AutomatonSpec kWordA = {{kCodeA}, {Start(false, {1}), {0, 0, 1, {}}}};
// a*: one state, start and final, with a loop on 'a'.
inline const AutomatonSpec kStarA = {{kCodeA}, {Start(true, {1}), {0, 0, 1, {1}}}};
// a|b: two final records without successors.
inline const AutomatonSpec kAOrB = {
    {kCodeA, kCodeB}, {Start(false, {1, 2}), {0, 0, 1, {}}, {1, 0, 1, {}}}};
// a|ab: the record of 'a' is final and leads to the final record of 'b'.
inline const AutomatonSpec kAOrAB = {
    {kCodeA, kCodeB}, {Start(false, {1}), {0, 0, 1, {2}}, {1, 0, 1, {}}}};
// ab|cb (a, b, c the symbols 0, 1, 2): the minimal graph's states are 0
// (final), 1 and 2 (the start), so the pairs (0, b), (1, a), (1, c) are
// records 1 to 3, and the records of a and c share the record of b.
inline const AutomatonSpec kABOrCB = {
    {kCodeA, kCodeB, kCodeC},
    {Start(false, {2, 3}), {1, 0, 1, {}}, {0, 0, 0, {1}}, {2, 0, 0, {1}}}};

// The stored unit as a chunk, written from the layout: a unit stored alone
// has one padding byte after its 14 header bytes and two after an odd
// alphabet.
inline Bytes UnitChunk(const AutomatonSpec& spec, bool big, float scale = 1.0f) {
    ChunkBuilder c(big);
    const uint32_t s = static_cast<uint32_t>(spec.records.size());
    c.U8(KNOWLEDGE_KIND_LEXICAL_UNIT).F32(scale).U16(static_cast<uint16_t>(spec.alphabet.size()));
    c.U32(s).U32(SuccessorTotal(spec)).Align2();
    for (uint16_t code : spec.alphabet) c.U16(code);
    c.Align4();
    uint32_t next = 0;
    for (const RecordSpec& r : spec.records) {
        c.U32(next).U16(r.symbol).U8(static_cast<uint8_t>(r.frequency)).U8(r.final);
        next += static_cast<uint32_t>(r.successors.size());
    }
    c.U32(next).U16(LEXICAL_NO_SYMBOL).U8(0x80).U8(0);
    c.U32(LargestSuccessorCount(spec));
    for (const RecordSpec& r : spec.records) {
        for (uint32_t succ : r.successors) c.U32(succ);
    }
    return c.Finish();
}

}  // namespace qrtest

#endif  // QR_TESTS_LINGUISTIC_LEXICAL_UNIT_HELPERS_H
