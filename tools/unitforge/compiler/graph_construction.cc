// graph_construction.cc - the operations that combine whole state graphs
// without empty moves (StateGraphOps slots 11 and 14-18): making the start
// unentered, one or more, zero or one, zero or more, union and
// concatenation.
//
// An option makes the start final; a repetition copies the arcs that leave
// the start onto the final states; a combination merges the second graph's
// start into states of the first. Making a start final or merging it away
// adds only the intended words when no arc enters it, which isolateStart
// establishes.
//
// Numbering when a graph B is merged into a graph A of n states, B's start
// merging away: B's state s becomes n + s below B's start and n + s - 1
// above it. When B's start stays a state of its own, every s becomes n + s.
//
// Copying the start's arcs onto many final states (a large list under + or
// *) would cost one sorted insert, O(m), per copy. The copies are appended
// and the list sorted once instead, O(m log m); the flags come out as the
// inserts one by one would set them (see AddArcsAsInserts).
#include <cstring>

#include "tools/unitforge/compiler/state_graph.h"

namespace {

// The arcs appended at [first, count) of a graph whose list before them
// was sorted and unique join it as StateGraph_insertArc would have inserted
// them one by one, in any order: afterwards the list is sorted and unique,
// `deterministic` is cleared when an added arc that was not present shares
// its from and label with another arc of the list, and `startUnentered` when
// an added arc enters the start.
void AddArcsAsInserts(EngineHandle* engine, StateGraph* graph, i32 first) {
    ArcList& list = graph->arcs;
    if (first >= list.count) return;
    GraphArc* added = list.data + first;
    const i32 addedCount = list.count - first;
    ArcList_sortRange(engine, added, added + addedCount - 1);
    const ArcList old{list.data, first, first};
    bool deterministic = graph->deterministic != 0;
    bool startUnentered = graph->startUnentered != 0;
    for (i32 i = 0; i < addedCount && (deterministic || startUnentered); ++i) {
        const GraphArc& arc = added[i];
        i32 position = 0;
        if (ArcList_findRecord(engine, &old, &arc, &position)) continue;  // present: no change
        if (arc.to == graph->start) startUnentered = false;
        // Another added arc with the same from and label is a neighbour in
        // the sorted added range (equal copies are one arc); an old one is
        // found by bisection.
        const bool twinAdded =
            (i > 0 && added[i - 1].from == arc.from && added[i - 1].label == arc.label &&
             added[i - 1].to != arc.to) ||
            (i + 1 < addedCount && added[i + 1].from == arc.from &&
             added[i + 1].label == arc.label && added[i + 1].to != arc.to);
        if (twinAdded || ArcList_lowerBound(engine, &old, arc.from, arc.label, &position)) {
            deterministic = false;
        }
    }
    ArcList_sortUnique(engine, &list);
    graph->deterministic = deterministic ? 1 : 0;
    graph->startUnentered = startUnentered ? 1 : 0;
}

// Room for total arcs in the graph's list; a total that no list can hold
// fails as memory does (error 1 twice).
bool ReserveArcs(EngineHandle* engine, StateGraph* graph, i64 total) {
    if (total > INT32_MAX) {
        RecordError(engine, QR_ERR_OUT_OF_MEMORY);
        RecordError(engine, QR_ERR_OUT_OF_MEMORY);
        return false;
    }
    return ArcList_reserve(engine, &graph->arcs, static_cast<i32>(total));
}

// Slots 17 and 18 fail by destroying both arguments.
StateGraph* DestroyBoth(EngineHandle* engine, StateGraph* a, StateGraph* b) {
    StateGraph_destroy(engine, a);
    StateGraph_destroy(engine, b);
    return nullptr;
}

// The new number of state s of a graph merged after n states, with its start
// (start >= 0) merged away or (start < 0) kept.
inline i32 Renumber(i32 s, i32 n, i32 mergedStart) {
    return mergedStart >= 0 && s > mergedStart ? n + s - 1 : n + s;
}

}  // namespace

bool StateGraph_isolateStart(EngineHandle* engine, StateGraph* graph) {
    if (graph->startUnentered) return true;
    const i32 n = StateGraph_addState(engine, graph);
    if (StateGraph_isFinal(engine, graph, graph->start) && !StateGraph_addFinal(engine, graph, n)) {
        return false;
    }
    const i32 startArcs = static_cast<i32>(StateGraph_arcCount(engine, graph, graph->start));
    if (!ArcList_reserve(engine, &graph->arcs, graph->arcs.count + startArcs)) return false;
    GraphArc* begin = nullptr;
    GraphArc* end = nullptr;
    StateGraph_arcsOfState(engine, graph, graph->start, &begin, &end);
    // n is the highest state, so its copies go after every other arc.
    const i32 firstCopy = static_cast<i32>(begin - graph->arcs.data);
    for (i32 i = 0; i < startArcs; ++i) {
        GraphArc copy = graph->arcs.data[firstCopy + i];
        copy.from = n;
        graph->arcs.data[graph->arcs.count++] = copy;
    }
    graph->start = n;
    graph->startUnentered = 1;
    return true;
}

StateGraph* StateGraph_makePlus(EngineHandle* engine, StateGraph* graph) {
    if (graph == nullptr) return nullptr;
    if (!StateGraph_isolateStart(engine, graph)) {
        StateGraph_destroy(engine, graph);
        return nullptr;
    }
    const i32 startArcs = static_cast<i32>(StateGraph_arcCount(engine, graph, graph->start));
    // A final start gains nothing: its arcs are there already.
    i32 targets = graph->finals.count;
    if (StateGraph_isFinal(engine, graph, graph->start)) --targets;
    if (!ReserveArcs(engine, graph,
                     static_cast<i64>(graph->arcs.count) + static_cast<i64>(targets) * startArcs)) {
        StateGraph_destroy(engine, graph);
        return nullptr;
    }
    GraphArc* begin = nullptr;
    GraphArc* end = nullptr;
    StateGraph_arcsOfState(engine, graph, graph->start, &begin, &end);
    const i32 firstStartArc = static_cast<i32>(begin - graph->arcs.data);
    const i32 first = graph->arcs.count;
    for (i32 f = 0; f < graph->finals.count; ++f) {
        const i32 state = graph->finals.data[f];
        if (state == graph->start) continue;
        for (i32 i = 0; i < startArcs; ++i) {
            GraphArc copy = graph->arcs.data[firstStartArc + i];
            copy.from = state;
            graph->arcs.data[graph->arcs.count++] = copy;
        }
    }
    AddArcsAsInserts(engine, graph, first);
    return graph;
}

StateGraph* StateGraph_makeOptional(EngineHandle* engine, StateGraph* graph) {
    if (graph == nullptr) return nullptr;
    if (!StateGraph_addFinal(engine, graph, graph->start)) {
        StateGraph_destroy(engine, graph);
        return nullptr;
    }
    return graph;
}

StateGraph* StateGraph_makeStar(EngineHandle* engine, StateGraph* graph) {
    return StateGraph_makeOptional(engine, StateGraph_makePlus(engine, graph));
}

StateGraph* StateGraph_union(EngineHandle* engine, StateGraph* a, StateGraph* b) {
    const auto fail = [&]() { return DestroyBoth(engine, a, b); };
    if (a == nullptr || b == nullptr) return fail();
    if (!StateGraph_isolateStart(engine, a) || !StateGraph_isolateStart(engine, b)) return fail();
    // A graph without a start state accepts nothing: the union is the other
    // graph (merging into a start of -1 would make arcs of no state).
    if (a->start < 0 || b->start < 0) {
        StateGraph* kept = a->start < 0 ? b : a;
        StateGraph_destroy(engine, kept == a ? b : a);
        return kept;
    }
    StateGraph* k = a->stateCount >= b->stateCount ? a : b;
    StateGraph* o = k == a ? b : a;
    const i32 n = k->stateCount;
    if (!ReserveArcs(engine, k, static_cast<i64>(k->arcs.count) + o->arcs.count)) return fail();

    GraphArc* oBegin = nullptr;
    GraphArc* oEnd = nullptr;
    StateGraph_arcsOfState(engine, o, o->start, &oBegin, &oEnd);
    GraphArc* kBegin = nullptr;
    GraphArc* kEnd = nullptr;
    StateGraph_arcsOfState(engine, k, k->start, &kBegin, &kEnd);
    const i32 oStartArcs = static_cast<i32>(oEnd - oBegin);
    const i32 runBegin = static_cast<i32>(kBegin - k->arcs.data);
    const i32 runEnd = static_cast<i32>(kEnd - k->arcs.data);

    // One label leaving both starts makes the union non-deterministic.
    bool sharedLabel = false;
    for (const GraphArc* arc = oBegin; arc < oEnd && !sharedLabel; ++arc) {
        i32 position = 0;
        sharedLabel = ArcList_lowerBound(engine, &k->arcs, k->start, arc->label, &position);
    }
    // Make a gap after K's start run and merge both start runs backwards
    // into it; O's targets all lie above K's states, so no arc is equal.
    GraphArc* data = k->arcs.data;
    if (oStartArcs > 0 && runEnd < k->arcs.count) {
        std::memmove(data + runEnd + oStartArcs, data + runEnd,
                     static_cast<size_t>(k->arcs.count - runEnd) * sizeof(GraphArc));
    }
    k->arcs.count += oStartArcs;
    i32 kIndex = runEnd - 1;
    i32 oIndex = oStartArcs - 1;
    for (i32 out = runEnd + oStartArcs - 1; oIndex >= 0; --out) {
        GraphArc merged = oBegin[oIndex];
        merged.from = k->start;
        merged.to = Renumber(merged.to, n, o->start);
        if (kIndex >= runBegin && GraphArc_compare(data[kIndex], merged) > 0) {
            data[out] = data[kIndex--];
        } else {
            data[out] = merged;
            --oIndex;
        }
    }
    // O's other arcs after all of K's, renumbered; renumbering keeps order.
    for (i32 i = 0; i < o->arcs.count; ++i) {
        const GraphArc& arc = o->arcs.data[i];
        if (arc.from == o->start) continue;
        k->arcs.data[k->arcs.count++] =
            GraphArc{Renumber(arc.from, n, o->start), arc.label, Renumber(arc.to, n, o->start)};
    }
    for (i32 i = 0; i < o->finals.count; ++i) {
        const i32 s = o->finals.data[i];
        const i32 renumbered = s == o->start ? k->start : Renumber(s, n, o->start);
        if (!StateGraph_addFinal(engine, k, renumbered)) return fail();
    }
    k->stateCount += o->stateCount - 1;
    k->deterministic = k->deterministic && o->deterministic && !sharedLabel ? 1 : 0;
    StateGraph_destroy(engine, o);
    return k;
}

StateGraph* StateGraph_concatenate(EngineHandle* engine, StateGraph* a, StateGraph* b) {
    const auto fail = [&]() { return DestroyBoth(engine, a, b); };
    if (a == nullptr || b == nullptr) return fail();
    const i32 n = a->stateCount;
    // b's start merges away only when no arc enters it; a graph without a
    // start (-1) has nothing to merge.
    const i32 merged = b->startUnentered && b->start >= 0 ? b->start : -1;
    GraphArc* bBegin = nullptr;
    GraphArc* bEnd = nullptr;
    StateGraph_arcsOfState(engine, b, b->start, &bBegin, &bEnd);
    const i32 bStartArcs = b->start >= 0 ? static_cast<i32>(bEnd - bBegin) : 0;
    if (!ReserveArcs(engine, a,
                     static_cast<i64>(a->arcs.count) + b->arcs.count +
                         static_cast<i64>(a->finals.count) * bStartArcs)) {
        return fail();
    }

    // b's start arcs leave every final state of a.
    const i32 first = a->arcs.count;
    for (i32 f = 0; f < a->finals.count; ++f) {
        for (i32 i = 0; i < bStartArcs; ++i) {
            a->arcs.data[a->arcs.count++] =
                GraphArc{a->finals.data[f], bBegin[i].label, Renumber(bBegin[i].to, n, merged)};
        }
    }
    AddArcsAsInserts(engine, a, first);
    // b's arcs after all of a's; a merged start's own arcs were replaced.
    for (i32 i = 0; i < b->arcs.count; ++i) {
        const GraphArc& arc = b->arcs.data[i];
        if (merged >= 0 && arc.from == merged) continue;
        a->arcs.data[a->arcs.count++] =
            GraphArc{Renumber(arc.from, n, merged), arc.label, Renumber(arc.to, n, merged)};
    }
    if (!StateGraph_isFinal(engine, b, b->start)) StateSet_clear(engine, &a->finals);
    for (i32 i = 0; i < b->finals.count; ++i) {
        const i32 s = b->finals.data[i];
        if (merged >= 0 && s == merged) continue;
        if (!StateGraph_addFinal(engine, a, Renumber(s, n, merged))) return fail();
    }
    a->stateCount += merged >= 0 ? b->stateCount - 1 : b->stateCount;
    a->deterministic = a->deterministic && b->deterministic ? 1 : 0;
    StateGraph_destroy(engine, b);
    return a;
}
