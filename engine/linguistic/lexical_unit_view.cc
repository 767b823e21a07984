// lexical_unit_view.cc - LexicalUnitView, a compiled lexical unit read as a
// weighted automaton (installed by LexicalUnit_create).
//
// The view's states are the automaton's records: record i is entered by
// its symbol, is final when its final byte is set, and its successors are
// its successor list, each costed by the cost table's entry for the
// successor's frequency byte. A unit that is not compiled shows no state.
//
// The cost table holds 256 int32 entries, one per frequency byte -128..127;
// its handle points at the entry of byte 0, 512 bytes into the block. For
// cost context c, with s the frequency scale (times the information block's
// cost scale when that is set), e = s x offset[c], f = s x weight[c] and
// g = -(e / f), the score whose cost is 0:
//   byte -128: markerByteScore x 8192;
//   bytes -127..-1: the score runs from highFrequencyScore to g, bytes
//   1..127 from g to lowFrequencyScore, each entry (e + f x score) x -8192;
//   byte 0: 0.
// s, e, f, g, t, the score, f x score and e + f x score are each rounded to
// f32 (the score is computed in double from t and its two ends before that);
// the product by -8192 is truncated toward zero. With the defaults and
// context 0 the entries run from -22937 at byte -127 through 0 at byte 0 to
// 22937 at 127.
//
// A scale that is not positive and finite (the information block's cost
// scale may be 0, negative or infinite, or the product may overflow) makes
// every entry COST_INFINITE, as the other kinds' tables do; an entry beyond
// the int32 range saturates.
#include "engine/linguistic/automaton_view.h"
#include "engine/linguistic/knowledge_resource.h"
#include "engine/linguistic/lexical_automaton.h"
#include "engine/linguistic/lexical_unit.h"

namespace {

LexicalUnit* AsUnit(void* body) { return static_cast<LexicalUnit*>(body); }
const LexicalAutomaton* Automaton(void* body) { return AsUnit(body)->automaton; }

// The entries below and above byte 0.
constexpr u32 kEntriesBelowZero = 128;
constexpr u32 kTableEntries = 256;

i32 CostAt(const CostTable* table, i8 frequency) {
    return reinterpret_cast<const i32*>(table)[frequency];
}

u16 AlphabetSize(EngineHandle*, void* body) {
    const LexicalAutomaton* a = Automaton(body);
    return a != nullptr ? a->alphabetSize : 0;
}

u16 AlphabetSymbol(EngineHandle*, void* body, u32 index) {
    const LexicalAutomaton* a = Automaton(body);
    return a != nullptr && index < a->alphabetSize ? LexicalAutomaton_code(a, index) : 0xFFFF;
}

bool CasingRulesEnabled(EngineHandle*, void* body) {
    return AutomatonView_casingRulesEnabled(AsUnit(body)->owner);
}

u32 StateCount(EngineHandle*, void* body) {
    const LexicalAutomaton* a = Automaton(body);
    return a != nullptr ? a->stateCount : 0;
}

// One entry of bytes -127..-1 or 1..127: the score at t between the two
// ends, then its cost.
i32 CurveEntry(f32 e, f32 f, f32 t, f32 from, f32 to) {
    const double td = t;
    const f32 score = static_cast<f32>((1.0 - td) * from + td * to);
    const f32 fx = f * score;
    const f32 v = e + fx;
    return AutomatonView_saturate(static_cast<double>(v) * -static_cast<double>(COST_ONE));
}

bool CreateCostTable(EngineHandle* engine, void* body, CostTable** out, u8 context) {
    *out = nullptr;
    u32 c = 0;
    if (!AutomatonView_contextIndex(engine, context, &c)) return false;
    const LexicalUnit* unit = AsUnit(body);
    i32* block = static_cast<i32*>(Mem(engine)->alloc(engine, 4 * kTableEntries, 0, 0));
    if (block == nullptr) return false;
    i32* p = block + kEntriesBelowZero;

    f32 s = unit->frequencyScale;
    if ((unit->owner->info.flags & KNOWLEDGE_INFO_COST_SCALE) != 0) {
        s = s * unit->owner->info.costScale;
    }
    if (!AutomatonView_usableScale(s)) {
        for (u32 i = 0; i < kTableEntries; ++i) block[i] = COST_INFINITE;
        *out = reinterpret_cast<CostTable*>(p);
        return true;
    }
    const f32 e = s * unit->curve.offset[c];
    const f32 f = s * unit->curve.weight[c];
    const f32 g = -(e / f);
    p[-128] = AutomatonView_saturate(static_cast<double>(unit->markerByteScore) * COST_ONE);
    for (i32 i = -127; i <= -1; ++i) {
        const f32 t = static_cast<f32>(static_cast<double>(i + 127) / 127.0);
        p[i] = CurveEntry(e, f, t, unit->highFrequencyScore, g);
    }
    p[0] = 0;
    for (i32 i = 1; i <= 127; ++i) {
        const f32 t = static_cast<f32>(static_cast<double>(i) / 127.0);
        p[i] = CurveEntry(e, f, t, g, unit->lowFrequencyScore);
    }
    *out = reinterpret_cast<CostTable*>(p);
    return true;
}

void FreeCostTable(EngineHandle* engine, CostTable* table) {
    if (table == nullptr) return;
    Mem(engine)->free(engine, reinterpret_cast<i32*>(table) - kEntriesBelowZero);
}

bool HasPseudoSymbols(EngineHandle*, void* body) {
    LexicalUnit* unit = AsUnit(body);
    const LexicalAutomaton* a = unit->automaton;
    if (a == nullptr) return false;
    return AutomatonView_hasPseudoSymbols(&unit->pseudoSymbols, a->alphabet, a->alphabetSize);
}

u16 StateSymbol(EngineHandle*, void* body, u32 state) {
    const LexicalAutomaton* a = Automaton(body);
    if (a == nullptr || state >= a->stateCount) return 0xFFFF;
    return LexicalAutomaton_state(a, state).symbol;
}

bool IsFinalState(EngineHandle*, void* body, u32 state) {
    const LexicalAutomaton* a = Automaton(body);
    return a != nullptr && state < a->stateCount && LexicalAutomaton_state(a, state).final != 0;
}

u32 SuccessorCount(EngineHandle*, void* body, u32 state) {
    const LexicalAutomaton* a = Automaton(body);
    if (a == nullptr || state >= a->stateCount) return 0;
    return LexicalAutomaton_firstSuccessor(a, state + 1) - LexicalAutomaton_firstSuccessor(a, state);
}

u32 MaxSuccessorCount(EngineHandle*, void* body, u8* rangeForm) {
    *rangeForm = 0;
    const LexicalAutomaton* a = Automaton(body);
    return a != nullptr ? a->maxSuccessors : 0;
}

u32 ListSuccessors(EngineHandle*, void* body, const CostTable* table, u32 state,
                   u32 windowStart, u32* outStates, i32* outCosts, u32 max, u8* rangeForm) {
    *rangeForm = 0;
    const LexicalAutomaton* a = Automaton(body);
    if (a == nullptr || state >= a->stateCount) return 0;
    const u32 first = LexicalAutomaton_firstSuccessor(a, state);
    const u32 n = LexicalAutomaton_firstSuccessor(a, state + 1) - first;
    if (windowStart >= n) return 0;
    const u32 count = n - windowStart < max ? n - windowStart : max;
    for (u32 k = 0; k < count; ++k) {
        const u32 record = LexicalAutomaton_successor(a, first + windowStart + k);
        outStates[k] = record;
        outCosts[k] =
            table != nullptr ? CostAt(table, LexicalAutomaton_state(a, record).frequency) : 0;
    }
    return count;
}

}  // namespace

const AutomatonViewOps kLexicalUnitView = {
    AutomatonView_zero,
    AlphabetSize,
    AlphabetSymbol,
    CasingRulesEnabled,
    StateCount,
    CreateCostTable,
    FreeCostTable,
    AutomatonView_true,   // hasSuccessorCosts
    AutomatonView_false,  // hasWordBins
    AutomatonView_false,  // hasWordClasses
    AutomatonView_false,  // hasClassTrigrams
    HasPseudoSymbols,
    AutomatonView_false,  // hasBracketedEntries
    StateSymbol,
    IsFinalState,
    SuccessorCount,
    MaxSuccessorCount,
    ListSuccessors,
    AutomatonView_oneWordClass,
    AutomatonView_noArcClass,
    AutomatonView_noWordCost,
    AutomatonView_noWordCostAfterClass,
    AutomatonView_noWordCostAfterTwoClasses,
};
