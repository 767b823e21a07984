// lexical_automaton.h - the LexicalAutomaton, the compiled automaton of a
// lexical unit: a class of the object model whose descriptor is in service
// slot 56.
//
// The symbol of an arc sits on the record that the arc enters: every record
// but the first stands for one (target state, label) pair of the minimised
// graph, and entering it consumes its symbol with its frequency byte.
// Record 0 is the start and record S a sentinel, so that the successors of
// record i are successors[states[i].firstSuccessor] up to
// successors[states[i + 1].firstSuccessor], exclusive.
//
// Invariants of a compiled automaton (the export makes them, a load checks
// them): firstSuccessor never decreases, record 0's is 0 and the
// sentinel's is T, the successor total; every successor number lies in
// 1 .. S - 1 (record 0 is the record of no arc); every symbol of records 1
// to S - 1 is below A; maxSuccessors is the largest successor count of
// records 0 to S - 1. The start and the sentinel carry the symbol 0xFFFF
// and the frequency byte -128.
//
// The three arrays belong to the automaton, or, when mapped, lie in a
// caller's buffer loaded in place, at any address: every access goes
// through the accessors below.
#ifndef QR_ENGINE_LINGUISTIC_LEXICAL_AUTOMATON_H
#define QR_ENGINE_LINGUISTIC_LEXICAL_AUTOMATON_H

#include <cstddef>
#include <cstring>

#include "engine/core/bit_util.h"
#include "engine/core/engine.h"
#include "engine/core/object_model.h"

// One record, also its stored form.
struct LexicalState {
    u32 firstSuccessor;  // index into successors
    u16 symbol;          // symbol id of the arc that enters the record; 0xFFFF on start and sentinel
    i8 frequency;        // that arc's frequency byte; -128 on start and sentinel
    u8 final;            // 1: a word may end here
};
static_assert(sizeof(LexicalState) == 8);
static_assert(offsetof(LexicalState, firstSuccessor) == 0);
static_assert(offsetof(LexicalState, symbol) == 4);
static_assert(offsetof(LexicalState, frequency) == 6);
static_assert(offsetof(LexicalState, final) == 7);

// The symbol and frequency byte of the start and the sentinel.
constexpr u16 LEXICAL_NO_SYMBOL = 0xFFFF;
constexpr i8 LEXICAL_NO_FREQUENCY = -128;

struct LexicalAutomaton {
    const ClassDescriptor* cls;
    void* alphabet;     // A u16 character codes in symbol-id order
    u16 alphabetSize;   // A
    u32 stateCount;     // S, the records without the sentinel
    void* states;       // S + 1 LexicalState records
    u32 maxSuccessors;  // largest successor count of records 0 to S - 1
    void* successors;   // T u32 record numbers
    u8 mapped;          // the arrays lie in a caller's buffer (nothing to free)
};

// ---- Accessors ------------------------------------------------------------------

inline u16 LexicalAutomaton_code(const LexicalAutomaton* a, u32 index) {
    return LoadU16At(a->alphabet, index);
}
inline LexicalState LexicalAutomaton_state(const LexicalAutomaton* a, u32 record) {
    return BitUtil_loadAt<LexicalState>(a->states, record);
}
inline void LexicalAutomaton_setState(LexicalAutomaton* a, u32 record, const LexicalState& s) {
    BitUtil_storeAt<LexicalState>(a->states, record, s);
}
inline u32 LexicalAutomaton_firstSuccessor(const LexicalAutomaton* a, u32 record) {
    return LoadU32At(static_cast<const u8*>(a->states) + static_cast<size_t>(record) * 8, 0);
}
inline u32 LexicalAutomaton_successor(const LexicalAutomaton* a, u32 index) {
    return LoadU32At(a->successors, index);
}
inline void LexicalAutomaton_setSuccessor(LexicalAutomaton* a, u32 index, u32 record) {
    StoreU32At(a->successors, index, record);
}
// T, the successor total: the sentinel's firstSuccessor.
inline u32 LexicalAutomaton_successorTotal(const LexicalAutomaton* a) {
    return LexicalAutomaton_firstSuccessor(a, a->stateCount);
}

// ---- Class operations -------------------------------------------------------------

// Init over a byte span (a ByteSpan), read field by field while bytes
// remain: u32 mapped flag (its low byte; fewer than 4 bytes: 0), u32 S
// (fewer than 4 bytes: S 0 and nothing more is read), u32 T (fewer than 4
// bytes: no successor array, and the bytes stay for the next field), u16 A
// (fewer than 2 bytes: A 0). Unless mapped it allocates S + 1 zeroed
// records, with T given the sentinel's firstSuccessor T and T zeroed
// successors, and room for A codes; mapped, all three arrays stay NULL.
// An allocation failure frees what init took and answers false.
bool LexicalAutomaton_init(EngineHandle* engine, void* object, const void* arg);

// Frees the arrays unless mapped, then the root fini.
void LexicalAutomaton_fini(EngineHandle* engine, void* object);

// Checks the invariants above over the whole automaton (O(S + T)); false
// with QR_ERR_IO_FAILURE recorded when one does not hold. Loads call it
// before they hand the automaton out.
bool LexicalAutomaton_check(EngineHandle* engine, const LexicalAutomaton* automaton);

// The base class: the descriptor word alone, no base of its own.
extern const ClassDescriptor kLexicalAutomatonBaseClass;
// The class of slot 56.
extern const ClassDescriptor kLexicalAutomatonClass;

#endif  // QR_ENGINE_LINGUISTIC_LEXICAL_AUTOMATON_H
