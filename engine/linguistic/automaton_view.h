// automaton_view.h - the read-only automaton views of the linguistic kinds
// (AutomatonViewOps) and their cost tables.
//
// Three kinds can be read as a weighted automaton: the lexicon (290), the
// class bigram model (418) and the lexical unit (674). Each supplies one
// table of 23 operations, and its create stores a pointer to the table in
// the owning KnowledgeResource (`views`), so that whoever holds a compiled
// resource walks it without knowing its kind: the alphabet, the states with
// their symbols and final flags, the successors of a state in windows, and
// the cost of each step from a CostTable built for one cost context.
//
// The automaton: states 0 to stateCount - 1, state 0 the start; every other
// state is entered by one symbol (an index into the view's alphabet of
// 16-bit character codes) and may be final. Successors are asked for in
// windows (a start position and a maximum count); every window of a state
// but the last is full, and a window that starts at or past the end answers
// 0. In range form the successors are consecutive state numbers and a
// window is reported by its first state alone. Costs are int32 with
// 8192 = 1.0, lower is better.
//
// The implementations: lexicon_view.cc (LexiconView and
// LexiconViewUnaligned), class_bigram_view.cc (ClassBigramView) and
// lexical_unit_view.cc (LexicalUnitView). Every operation checks its state
// or arc number against the view's count (answering 0, false or 0xFFFF
// beyond it), so that a view never reads outside its arrays, whatever a
// caller passes or a loaded file held.
#ifndef QR_ENGINE_LINGUISTIC_AUTOMATON_VIEW_H
#define QR_ENGINE_LINGUISTIC_AUTOMATON_VIEW_H

#include "engine/core/engine.h"

struct KnowledgeResource;

// One cost curve: cost = (offset + weight x score) x 8192, one (offset,
// weight) pair per cost context 0-2.
struct CostCurveParams {
    f32 offset[3];
    f32 weight[3];
};

// A cost table, in the layout of the view that built it; the caller owns it
// from createCostTable to freeCostTable of the same view.
struct CostTable;

// 1.0 in costs.
constexpr i32 COST_ONE = 8192;
// 8192 x 8192: what the class bigram's and the lexicon's tables give every
// entry when the cost scale is not usable, and the class bigram's cap.
constexpr i32 COST_INFINITE = 0x4000000;

// The number of cost contexts (each curve has one pair per context).
constexpr u32 COST_CONTEXT_COUNT = 3;

struct AutomatonViewOps {
    u32 (*reserved0)(EngineHandle* engine, void* body);
    u16 (*alphabetSize)(EngineHandle* engine, void* body);
    u16 (*alphabetSymbol)(EngineHandle* engine, void* body, u32 index);
    bool (*casingRulesEnabled)(EngineHandle* engine, void* body);
    u32 (*stateCount)(EngineHandle* engine, void* body);
    // Contexts 0-2, and 5 and 6 for 0 and 1; *out is NULL on failure. A
    // view may answer true with no table (then every cost is 0).
    bool (*createCostTable)(EngineHandle* engine, void* body, CostTable** out, u8 context);
    // NULL is ignored.
    void (*freeCostTable)(EngineHandle* engine, CostTable* table);
    bool (*hasSuccessorCosts)(EngineHandle* engine, void* body);
    bool (*hasWordBins)(EngineHandle* engine, void* body);
    bool (*hasWordClasses)(EngineHandle* engine, void* body);
    bool (*hasClassTrigrams)(EngineHandle* engine, void* body);
    bool (*hasPseudoSymbols)(EngineHandle* engine, void* body);
    bool (*hasBracketedEntries)(EngineHandle* engine, void* body);
    u16 (*stateSymbol)(EngineHandle* engine, void* body, u32 state);
    bool (*isFinalState)(EngineHandle* engine, void* body, u32 state);
    u32 (*successorCount)(EngineHandle* engine, void* body, u32 state);
    u32 (*maxSuccessorCount)(EngineHandle* engine, void* body, u8* rangeForm);
    // Writes min(successors after windowStart, max) successors and their
    // costs (in range form the first successor and one cost) and answers
    // their number. A NULL table gives costs 0.
    u32 (*listSuccessors)(EngineHandle* engine, void* body, const CostTable* table, u32 state,
                          u32 windowStart, u32* outStates, i32* outCosts, u32 max,
                          u8* rangeForm);
    u16 (*wordClassCount)(EngineHandle* engine, void* body);
    u8 (*arcWordClass)(EngineHandle* engine, void* body, u32 unused, u32 arc);
    i32 (*wordCost)(EngineHandle* engine, void* body, const CostTable* table, u32 arc);
    i32 (*wordCostAfterClass)(EngineHandle* engine, void* body, const CostTable* table,
                              u8 previousClass, u32 arc);
    i32 (*wordCostAfterTwoClasses)(EngineHandle* engine, void* body, const CostTable* table,
                                   u8 classBeforePrevious, u8 previousClass, u32 arc);
};

extern const AutomatonViewOps kLexiconView;
extern const AutomatonViewOps kLexiconViewUnaligned;
extern const AutomatonViewOps kClassBigramView;
extern const AutomatonViewOps kLexicalUnitView;

// ---- Helpers the views share (automaton_view.cc) --------------------------------

// The parameter index of a cost context: 0, 1 and 2 themselves, 5 and 6
// for 0 and 1. Any other value would index past the three-entry parameter
// arrays: it records QR_ERR_INVALID_VALUE and answers false.
bool AutomatonView_contextIndex(EngineHandle* engine, u8 context, u32* index);

// The owner's cost scale: the information block's when its flag bit 4 is
// set, else 1.0.
f32 AutomatonView_costScale(const KnowledgeResource* owner);

// A scale that costs can be computed with: positive and finite. With any
// other scale every entry of a table is COST_INFINITE.
bool AutomatonView_usableScale(f32 scale);

// The casing answer of the lexicon and the lexical unit: with the owner's
// flag bit 3 set, whether its casing byte is 0; without it, true.
bool AutomatonView_casingRulesEnabled(const KnowledgeResource* owner);

// A value converted to a cost: truncated toward zero, saturated to the
// int32 range (2^31 and above give 2147483647, below -2^31 gives
// -2147483648); NaN gives COST_INFINITE.
i32 AutomatonView_saturate(double value);

// The sum of cost terms, saturated to the int32 range.
i32 AutomatonView_addCosts(i64 a, i64 b);

// The pseudo-symbol test over count codes stored at any address, cached in
// *cache (-1 unknown, else 0 or 1): whether any code is one of the codes
// that stand for something other than a character (0, 2, 3, 98, 953, 954,
// 965, 971, 972 and 1111 to 1119).
bool AutomatonView_hasPseudoSymbols(i32* cache, const void* codes, u32 count);

// Fixed answers that several views give: slot 0, the flag slots, and the
// word-class slots of the kinds that have no word classes (one class, no
// class on an arc, word costs 0).
u32 AutomatonView_zero(EngineHandle* engine, void* body);
bool AutomatonView_true(EngineHandle* engine, void* body);
bool AutomatonView_false(EngineHandle* engine, void* body);
u16 AutomatonView_oneWordClass(EngineHandle* engine, void* body);
u8 AutomatonView_noArcClass(EngineHandle* engine, void* body, u32 unused, u32 arc);
i32 AutomatonView_noWordCost(EngineHandle* engine, void* body, const CostTable* table, u32 arc);
i32 AutomatonView_noWordCostAfterClass(EngineHandle* engine, void* body, const CostTable* table,
                                       u8 previousClass, u32 arc);
i32 AutomatonView_noWordCostAfterTwoClasses(EngineHandle* engine, void* body,
                                            const CostTable* table, u8 classBeforePrevious,
                                            u8 previousClass, u32 arc);

#endif  // QR_ENGINE_LINGUISTIC_AUTOMATON_VIEW_H
