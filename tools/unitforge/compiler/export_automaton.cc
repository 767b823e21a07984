// export_automaton.cc - StateGraph_exportAutomaton (StateGraphOps slot 19):
// a finished graph turned into the LexicalAutomaton that a lexical unit
// stores.
//
// The compiled form puts a symbol on the record that an arc enters, not on
// the arc: every distinct (target, label) pair of the graph is one record,
// and a record's successors are the records of the arcs that leave its
// target. The numbering, which the stored bytes follow:
//   - the pairs sorted by target (signed), then label (unsigned); pair i is
//     record i + 1;
//   - record 0 stands for the start (symbol 0xFFFF, frequency byte -128,
//     final when the start is), its successors one per arc that leaves the
//     start;
//   - record i + 1 has the pair's symbol (label bits 0-15) and frequency
//     byte (bits 16-23), is final when its target is, and its successors are
//     one per arc that leaves the target;
//   - successor lists follow the arc list's order (by label, then target),
//     each arc written as 1 + the position of its own pair;
//   - a sentinel record S = n + 1 (0xFFFF, -128, not final) holds the
//     successor total T.
// States that no arc enters, other than the start, have no record; the
// graph need not be deterministic or minimal.
//
// Cost: the pairs are gathered from the arc list and sorted once
// (O(m log m) for m arcs, with the arc list's own non-recursive sort), and
// every successor is found by bisection among them; records and successors
// are written in one pass each. The graph and the alphabet are only read.
#include "engine/core/object_model.h"
#include "engine/core/symbol_set.h"
#include "engine/linguistic/lexical_automaton.h"
#include "tools/unitforge/compiler/state_graph.h"

namespace {

const ObjectOps* Objects(EngineHandle* engine) {
    return Service<ObjectOps>(engine, SLOT_OBJECT_MODEL);
}

// The pair index: one entry per distinct (target, label), held as a
// GraphArc {to, label, index of the first such arc} so that the arc list's
// sort orders it by target, then label.
struct PairIndex {
    GraphArc* pairs;
    i32 count;
};

// The record of an arc: 1 + the position of its pair.
u32 RecordOf(const PairIndex& index, const GraphArc& arc) {
    i32 lo = 0;
    i32 hi = index.count;
    while (lo < hi) {
        const i32 mid = lo + (hi - lo) / 2;
        const GraphArc& p = index.pairs[mid];
        if (p.from < arc.to || (p.from == arc.to && p.label < arc.label)) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    return static_cast<u32>(lo) + 1;
}

// Builds the index of the graph's arcs; false with error 1 twice.
bool BuildIndex(EngineHandle* engine, const StateGraph* graph, PairIndex* index) {
    const i32 m = graph->arcs.count;
    index->pairs = static_cast<GraphArc*>(
        Mem(engine)->alloc(engine, static_cast<u32>(m) * static_cast<u32>(sizeof(GraphArc)), 0, 0));
    if (index->pairs == nullptr) {
        RecordError(engine, QR_ERR_OUT_OF_MEMORY);
        return false;
    }
    for (i32 i = 0; i < m; ++i) {
        const GraphArc& arc = graph->arcs.data[i];
        index->pairs[i] = GraphArc{arc.to, arc.label, i};
    }
    if (m > 1) ArcList_sortRange(engine, index->pairs, index->pairs + m - 1);
    i32 n = 0;
    for (i32 i = 0; i < m; ++i) {
        const GraphArc& p = index->pairs[i];
        if (n > 0 && index->pairs[n - 1].from == p.from && index->pairs[n - 1].label == p.label) {
            continue;
        }
        index->pairs[n++] = p;
    }
    index->count = n;
    return true;
}

// Writes the successors of the arcs of state s from position `at`.
u32 WriteSuccessors(EngineHandle* engine, StateGraph* graph, const PairIndex& index, i32 s,
                    LexicalAutomaton* automaton, u32 at) {
    GraphArc* begin = nullptr;
    GraphArc* end = nullptr;
    StateGraph_arcsOfState(engine, graph, s, &begin, &end);
    for (const GraphArc* arc = begin; arc < end; ++arc) {
        LexicalAutomaton_setSuccessor(automaton, at++, RecordOf(index, *arc));
    }
    return at;
}

}  // namespace

LexicalAutomaton* StateGraph_exportAutomaton(EngineHandle* engine, StateGraph* graph,
                                             SymbolSet* alphabet) {
    PairIndex index{nullptr, 0};
    if (!BuildIndex(engine, graph, &index)) return nullptr;
    auto drop = [&](LexicalAutomaton* automaton) -> LexicalAutomaton* {
        if (automaton != nullptr) Objects(engine)->destroy(engine, automaton);
        Mem(engine)->free(engine, index.pairs);
        return nullptr;
    };

    // The records: the start, one per pair, the sentinel.
    const u32 stateCount = static_cast<u32>(index.count) + 1;
    const ClassDescriptor* cls = Service<ClassDescriptor>(engine, SLOT_LEXICAL_AUTOMATON_CLASS);
    if (cls == nullptr) return drop(nullptr);
    const u16 alphabetSize = alphabet->count;
    u8 span[10];
    StoreU32At(span, 0, 0);
    StoreU32At(span + 4, 0, stateCount);
    StoreU16At(span + 8, 0, alphabetSize);
    auto* automaton =
        static_cast<LexicalAutomaton*>(Objects(engine)->createWithBytes(engine, cls, span, sizeof span));
    if (automaton == nullptr) return drop(nullptr);
    for (u32 i = 0; i < alphabetSize; ++i) StoreU16At(automaton->alphabet, i, alphabet->codes[i]);

    const i32 start = graph->start;
    u64 next = StateGraph_arcCount(engine, graph, start);
    u32 largest = static_cast<u32>(next);
    LexicalAutomaton_setState(automaton, 0,
                              {0, LEXICAL_NO_SYMBOL, LEXICAL_NO_FREQUENCY,
                               static_cast<u8>(StateGraph_isFinal(engine, graph, start) ? 1 : 0)});
    for (i32 i = 0; i < index.count; ++i) {
        const GraphArc& pair = index.pairs[i];
        const u32 count = StateGraph_arcCount(engine, graph, pair.from);
        const u8 final = StateGraph_isFinal(engine, graph, pair.from) ? 1 : 0;
        LexicalAutomaton_setState(automaton, static_cast<u32>(i) + 1,
                                  {static_cast<u32>(next), ArcLabel_symbol(pair.label),
                                   ArcLabel_frequency(pair.label), final});
        next += count;
        if (count > largest) largest = count;
        if (next > 0xFFFFFFFFu / 4) {
            // More successors than a successor array can address.
            RecordError(engine, QR_ERR_TABLE_FULL);
            return drop(automaton);
        }
    }
    const u32 total = static_cast<u32>(next);
    LexicalAutomaton_setState(automaton, stateCount,
                              {total, LEXICAL_NO_SYMBOL, LEXICAL_NO_FREQUENCY, 0});
    automaton->maxSuccessors = largest;

    automaton->successors = Mem(engine)->alloc(engine, 4 * total, 0, 0);
    if (automaton->successors == nullptr) return drop(automaton);
    u32 at = WriteSuccessors(engine, graph, index, start, automaton, 0);
    for (i32 i = 0; i < index.count; ++i) {
        at = WriteSuccessors(engine, graph, index, index.pairs[i].from, automaton, at);
    }
    Mem(engine)->free(engine, index.pairs);
    return automaton;
}
