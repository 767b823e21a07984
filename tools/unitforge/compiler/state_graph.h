// state_graph.h - the weighted automaton that the expression compiler
// builds, combines, determinises, minimises and exports (class descriptor in
// service slot 85, operation table StateGraphOps in slot 89).
//
// A StateGraph is a set of states numbered 0 to stateCount - 1, one start
// state, a sorted set of final states and one sorted list of labelled arcs.
// There are no empty moves: every arc consumes one symbol. A label holds a
// symbol id of the expression dictionary's alphabet in bits 0-15 and a signed
// frequency byte in bits 16-23; the byte belongs to the label everywhere, so
// two arcs that differ only in it are different arcs with different labels.
//
// Arc order is by `from` (signed), then `label` compared as one unsigned
// 32-bit number, then `to` (signed): among labels the frequency byte decides
// first, read unsigned (0, 1 to 127, -128 to -1), then the symbol id. The
// stored automaton's successor order follows from it, and the state numbers
// that determinisation and minimisation give follow fixed rules (see
// determinize.cc and minimize.cc), so both are part of the file format.
//
// Ownership: a graph is an object of the class system, made with one of the
// three creation forms below and destroyed through the object service. The
// graph owns its two arrays, which come from the engine's memory service.
// A memory failure in a container pushes QR_ERR_OUT_OF_MEMORY twice (once
// by the memory service, once by the container's reserve) and leaves the
// container as it was.
#ifndef QR_TOOLS_UNITFORGE_COMPILER_STATE_GRAPH_H
#define QR_TOOLS_UNITFORGE_COMPILER_STATE_GRAPH_H

#include "engine/core/engine.h"
#include "engine/core/object_model.h"

struct SymbolSet;
struct LexicalAutomaton;

// ---- Labels and arcs -----------------------------------------------------------

// A label value above every possible label (labels never use bits 24-31):
// the search value that finds the first arc after all arcs of a state.
constexpr u32 ARC_LABEL_LIMIT = 0x1000000;

// The label of a symbol id with a frequency byte (0 = no frequency).
constexpr u32 ArcLabel_make(u16 symbol, i8 frequency) {
    return static_cast<u32>(symbol) | (static_cast<u32>(static_cast<u8>(frequency)) << 16);
}
constexpr u16 ArcLabel_symbol(u32 label) { return static_cast<u16>(label & 0xFFFFu); }
constexpr i8 ArcLabel_frequency(u32 label) {
    return static_cast<i8>(static_cast<u8>((label >> 16) & 0xFFu));
}
// The label with its frequency byte replaced.
constexpr u32 ArcLabel_withFrequency(u32 label, i8 frequency) {
    return ArcLabel_make(ArcLabel_symbol(label), frequency);
}

struct GraphArc {
    i32 from;   // source state
    u32 label;  // bits 0-15 symbol id, bits 16-23 frequency byte, 24-31 zero
    i32 to;     // target state
};
static_assert(sizeof(GraphArc) == 12, "three 32-bit fields");

// -1, 0 or 1 as a is below, equal to or above b in arc order.
inline int GraphArc_compare(const GraphArc& a, const GraphArc& b) {
    if (a.from != b.from) return a.from < b.from ? -1 : 1;
    if (a.label != b.label) return a.label < b.label ? -1 : 1;
    if (a.to != b.to) return a.to < b.to ? -1 : 1;
    return 0;
}

// ---- StateSet: a sorted set of state numbers --------------------------------------

// Values in ascending signed order without duplicates; a new set has no
// array. It holds a graph's final states, the entry and exit sets of the
// node builders and the subsets of determinisation.
struct StateSet {
    i32* data;
    i32 count;
    i32 capacity;
};

// Empty: no array, count and capacity 0.
void StateSet_init(EngineHandle* engine, StateSet* set);
// Frees the array when there is one; the set is empty again.
void StateSet_free(EngineHandle* engine, StateSet* set);
// Count 0; the array is kept for reuse.
void StateSet_clear(EngineHandle* engine, StateSet* set);
// Room for n values: nothing when capacity >= n, else the capacity becomes
// max(n, capacity + capacity / 2). False with error 1 pushed twice when the
// memory runs out (or n values cannot be addressed); the set is unchanged.
bool StateSet_reserve(EngineHandle* engine, StateSet* set, i32 n);
// Bisection. True with *position the value's index when present; false with
// *position the index where it would be inserted.
bool StateSet_find(EngineHandle* engine, const StateSet* set, i32 value, i32* position);
// Inserts value in order; present already: true, nothing changes. False when
// the set cannot grow (errors as StateSet_reserve).
bool StateSet_insert(EngineHandle* engine, StateSet* set, i32 value);
// Takes a present value out; an absent one changes nothing.
void StateSet_remove(EngineHandle* engine, StateSet* set, i32 value);
// Inserts the source's values in ascending order; false at the first failed
// insert (the values inserted before it stay).
bool StateSet_insertAll(EngineHandle* engine, StateSet* destination, const StateSet* source);
// Makes destination an exact copy of source in an array of exactly count
// values (memory service alloc; failure: error 1 once, false, destination
// unchanged). The destination's old array is freed.
bool StateSet_copy(EngineHandle* engine, StateSet* destination, const StateSet* source);
// -1, 0 or 1: value by value from the first (signed), the first difference
// decides; a set that is a prefix of the other is the smaller. So {1, 5} <
// {2} and {1} < {1, 2}.
int StateSet_compare(const StateSet* a, const StateSet* b);

// ---- ArcList: the sorted arcs of a graph -----------------------------------------------

// Arcs in arc order without duplicates, except between unsorted appends and
// the ArcList_sortUnique that follows them.
struct ArcList {
    GraphArc* data;
    i32 count;
    i32 capacity;
};

void ArcList_init(EngineHandle* engine, ArcList* list);
void ArcList_free(EngineHandle* engine, ArcList* list);
// As StateSet_reserve: max(n, capacity + capacity / 2); failure pushes error
// 1 twice and keeps the list.
bool ArcList_reserve(EngineHandle* engine, ArcList* list, i32 n);
// Bisection in arc order over (from, label, to): true with *position the
// arc's index when present, false with the insertion index.
bool ArcList_find(EngineHandle* engine, const ArcList* list, i32 from, u32 label, i32 to,
                  i32* position);
bool ArcList_findRecord(EngineHandle* engine, const ArcList* list, const GraphArc* arc,
                        i32* position);
// Sorted unique insert. *alone: 1 when the arc was present already or when
// neither neighbour shares its from and label, else 0. False when the list
// cannot grow; then nothing changes.
bool ArcList_insert(EngineHandle* engine, ArcList* list, i32 from, u32 label, i32 to, u8* alone);
bool ArcList_insertRecord(EngineHandle* engine, ArcList* list, const GraphArc* arc, u8* alone);
// The same without the report.
bool ArcList_insertPlain(EngineHandle* engine, ArcList* list, i32 from, u32 label, i32 to);
bool ArcList_insertRecordPlain(EngineHandle* engine, ArcList* list, const GraphArc* arc);
// Writes the arc at the end, unsorted.
bool ArcList_append(EngineHandle* engine, ArcList* list, i32 from, u32 label, i32 to);
bool ArcList_appendRecord(EngineHandle* engine, ArcList* list, const GraphArc* arc);
// Bisection over (from, label) only: true with the index of an arc that has
// both (not necessarily the first), false with the insertion index. With
// ARC_LABEL_LIMIT it never finds an arc and gives the index of the first arc
// whose from is above the given state.
bool ArcList_lowerBound(EngineHandle* engine, const ArcList* list, i32 from, u32 label,
                        i32* position);
// Sorts first..last, both included, in arc order, in place, allocating
// nothing: an introspective quicksort with an explicit stack (no recursion).
void ArcList_sortRange(EngineHandle* engine, GraphArc* first, GraphArc* last);
// Sorts the whole list and keeps the first of every run of equal arcs; with
// 0 or 1 arcs nothing happens.
void ArcList_sortUnique(EngineHandle* engine, ArcList* list);

// ---- StateGraph ------------------------------------------------------------------------

struct StateGraph {
    const ClassDescriptor* cls;  // every object's descriptor word
    i32 stateCount;              // the states are 0 to stateCount - 1
    i32 start;                   // start state; -1 = none
    StateSet finals;
    ArcList arcs;
    u8 startUnentered;  // 1: no arc has to = start (only creation and isolateStart set it)
    u8 deterministic;   // 1: no two arcs share from and label (0 may be stale)
};

// Creation forms, chosen by the length of the byte span handed to init:
//   0 bytes                          one state 0, the start; no finals, no arcs
//   1 to STATE_GRAPH_COPY_SPAN - 1   one byte withStart: non-zero as for 0 bytes,
//                                    0: no state (stateCount 0, start -1)
//   STATE_GRAPH_COPY_SPAN or more    the address of a StateGraph, copied: the same
//                                    states, start, finals, arcs and flags in
//                                    arrays of its own
// The first two forms set both flags to 1. The address takes a pointer's
// width; write it with std::memcpy.
constexpr u32 STATE_GRAPH_COPY_SPAN = sizeof(const StateGraph*);

// The class's init (arg: a const ByteSpan*, NULL as an empty span). A copy
// whose arrays cannot be reserved answers false and keeps no allocation
// (error 1 twice).
bool StateGraph_init(EngineHandle* engine, void* graph, const void* arg);
// Frees both arrays, then the root class's fini.
void StateGraph_fini(EngineHandle* engine, void* graph);

// Slots 0-10 (state_graph.cc). Every operation takes the engine and the graph.
// The new state's number (the old stateCount); stateCount + 1.
i32 StateGraph_addState(EngineHandle* engine, StateGraph* graph);
void StateGraph_setStart(EngineHandle* engine, StateGraph* graph, i32 s);
// s joins the finals (false: memory, graph unchanged).
bool StateGraph_addFinal(EngineHandle* engine, StateGraph* graph, i32 s);
bool StateGraph_isFinal(EngineHandle* engine, StateGraph* graph, i32 s);
// Sorted insert; deterministic &= the insert's `alone`, startUnentered &=
// (to != start). An arc already present changes nothing; a failure neither.
bool StateGraph_insertArc(EngineHandle* engine, StateGraph* graph, i32 from, u32 label, i32 to);
// Appends unsorted; deterministic = 0, startUnentered &= (to != start).
bool StateGraph_appendArc(EngineHandle* engine, StateGraph* graph, i32 from, u32 label, i32 to);
bool StateGraph_insertArcRecord(EngineHandle* engine, StateGraph* graph, const GraphArc* arc);
bool StateGraph_appendArcRecord(EngineHandle* engine, StateGraph* graph, const GraphArc* arc);
// The run of arcs that leave s, by two bisections; begin = end when there is
// none. Valid until the arc list next changes. The list must be sorted.
void StateGraph_arcsOfState(EngineHandle* engine, StateGraph* graph, i32 s, GraphArc** begin,
                            GraphArc** end);
u32 StateGraph_arcCount(EngineHandle* engine, StateGraph* graph, i32 s);
// Recomputes deterministic from the sorted list and returns it: with 0 or 1
// arcs it is 1 exactly when there is 1 arc (a graph without arcs reports 0,
// so that determinisation runs on it); else 1 when no two neighbouring arcs
// share from and label.
bool StateGraph_updateDeterministic(EngineHandle* engine, StateGraph* graph);

// Slots 11 and 14-18 (graph_construction.cc).
// Gives the graph a start that no arc enters: when one does, a new state
// (final when the start is) takes copies of the start's arcs and becomes the
// start. False on memory failure (the graph keeps one more state and stays
// usable).
bool StateGraph_isolateStart(EngineHandle* engine, StateGraph* graph);
// Slots 14-18 take over their graph arguments: they return one of them,
// changed in place, or NULL after destroying every argument. A NULL argument
// gives NULL at once (the other argument of 17 and 18 is destroyed).
// One or more: isolateStart, then the start's arcs are copied onto every
// other final state.
StateGraph* StateGraph_makePlus(EngineHandle* engine, StateGraph* graph);
// Zero or one: the start becomes final. The start must be unentered.
StateGraph* StateGraph_makeOptional(EngineHandle* engine, StateGraph* graph);
// makeOptional(makePlus(graph)).
StateGraph* StateGraph_makeStar(EngineHandle* engine, StateGraph* graph);
// The union: the graph with more states (a on a tie) survives, the other's
// start merging into its start.
StateGraph* StateGraph_union(EngineHandle* engine, StateGraph* a, StateGraph* b);
// a's words followed by b's: a survives, b's start merging into a's finals
// (or staying a state of its own when arcs enter it).
StateGraph* StateGraph_concatenate(EngineHandle* engine, StateGraph* a, StateGraph* b);

// Slots 12 and 13 (determinize.cc, minimize.cc): the graph is replaced in
// place; false with the graph unchanged on failure (error 1 on memory;
// error 4 for a graph whose arcs are not grouped by source or leave or
// reach no state of it, see StateGraph_hasValidArcs).
bool StateGraph_determinize(EngineHandle* engine, StateGraph* graph);
bool StateGraph_minimize(EngineHandle* engine, StateGraph* graph);

// Whether every arc leaves and reaches a state of the graph (0 to
// stateCount - 1) and the arcs are grouped by their source in ascending
// order, which the runs of a state need.
bool StateGraph_hasValidArcs(const StateGraph* graph);

// Slot 19 (the export to the lexical automaton): the graph and the alphabet
// are only read; the automaton belongs to the caller.
LexicalAutomaton* StateGraph_exportAutomaton(EngineHandle* engine, StateGraph* graph,
                                             SymbolSet* alphabet);

// Slot 89, and the methods of the StateGraph class, in slot order.
struct StateGraphOps {
    i32 (*addState)(EngineHandle* engine, StateGraph* graph);                         // 0
    void (*setStart)(EngineHandle* engine, StateGraph* graph, i32 s);                 // 1
    bool (*addFinal)(EngineHandle* engine, StateGraph* graph, i32 s);                 // 2
    bool (*isFinal)(EngineHandle* engine, StateGraph* graph, i32 s);                  // 3
    bool (*insertArc)(EngineHandle* engine, StateGraph* graph, i32 from, u32 label,  // 4
                      i32 to);
    bool (*appendArc)(EngineHandle* engine, StateGraph* graph, i32 from, u32 label,  // 5
                      i32 to);
    bool (*insertArcRecord)(EngineHandle* engine, StateGraph* graph,                 // 6
                            const GraphArc* arc);
    bool (*appendArcRecord)(EngineHandle* engine, StateGraph* graph,                 // 7
                            const GraphArc* arc);
    void (*arcsOfState)(EngineHandle* engine, StateGraph* graph, i32 s,              // 8
                        GraphArc** begin, GraphArc** end);
    u32 (*arcCount)(EngineHandle* engine, StateGraph* graph, i32 s);                  // 9
    bool (*updateDeterministic)(EngineHandle* engine, StateGraph* graph);             // 10
    bool (*isolateStart)(EngineHandle* engine, StateGraph* graph);                    // 11
    bool (*determinize)(EngineHandle* engine, StateGraph* graph);                     // 12
    bool (*minimize)(EngineHandle* engine, StateGraph* graph);                        // 13
    StateGraph* (*makePlus)(EngineHandle* engine, StateGraph* graph);                 // 14
    StateGraph* (*makeOptional)(EngineHandle* engine, StateGraph* graph);             // 15
    StateGraph* (*makeStar)(EngineHandle* engine, StateGraph* graph);                 // 16
    StateGraph* (*unite)(EngineHandle* engine, StateGraph* a, StateGraph* b);         // 17
    StateGraph* (*concatenate)(EngineHandle* engine, StateGraph* a, StateGraph* b);   // 18
    LexicalAutomaton* (*exportAutomaton)(EngineHandle* engine, StateGraph* graph,     // 19
                                         SymbolSet* alphabet);
};

// The StateGraph class: base the root class, init StateGraph_init, fini
// StateGraph_fini, and the 20 operations of StateGraphOps as its methods.
// Slot 85 holds &kStateGraphClass.cls, slot 89 &kStateGraphClass.methods.
struct StateGraphClass {
    ClassDescriptor cls;
    StateGraphOps methods;
};
extern const StateGraphClass kStateGraphClass;

// ---- Reaching the graph through the service table ---------------------------------------

inline const StateGraphOps* StateGraphService(EngineHandle* engine) {
    return Service<StateGraphOps>(engine, SLOT_STATE_GRAPH_OPS);
}
inline const ClassDescriptor* StateGraphClassOf(EngineHandle* engine) {
    return Service<ClassDescriptor>(engine, SLOT_STATE_GRAPH_CLASS);
}

// Creation through the object service with the class of slot 85, as every
// part of the compiler makes its graphs: the empty span (withStart non-zero:
// state 0, the start) or the one-byte span 0 (no state), and the copy span.
// NULL when slot 85 is empty (nothing recorded) or memory runs out.
StateGraph* StateGraph_create(EngineHandle* engine, bool withStart);
StateGraph* StateGraph_createCopy(EngineHandle* engine, const StateGraph* source);
// Destroys a graph through the object service; NULL does nothing.
void StateGraph_destroy(EngineHandle* engine, StateGraph* graph);

#endif  // QR_TOOLS_UNITFORGE_COMPILER_STATE_GRAPH_H
