// state_graph.cc - the state graph's containers, its class and its
// elementary operations (class descriptor in service slot 85, StateGraphOps
// in slot 89; slots 0-10 live here, the others in graph_construction.cc,
// determinize.cc and minimize.cc).
//
// A graph keeps no per-state record: a state exists once it is counted, its
// arcs are one contiguous run of the sorted arc list, found by two
// bisections (O(log m)), and its finality by one bisection of the final set.
// Sorted inserts move the tail of the array (O(m)); the node builders append
// unsorted and sort once instead, with ArcList_sortUnique (O(m log m), in
// place). Arrays grow by half their capacity through the memory service's
// realloc, so a failed growth keeps the old array and its contents.
#include "tools/unitforge/compiler/state_graph.h"

#include <cstring>

#include "tools/unitforge/compiler/sort_util.h"

namespace {

const ObjectOps* Objects(EngineHandle* engine) {
    return Service<ObjectOps>(engine, SLOT_OBJECT_MODEL);
}

// ---- Growth --------------------------------------------------------------------------------

// The common growth rule for an array of elements of elementSize bytes:
// nothing when capacity >= n, else max(n, capacity + capacity / 2), no more
// than an i32 count and a u32 byte size can address. A failure pushes error
// 1 a second time after the memory service (or once more for a size that
// cannot be addressed, as the memory service would have refused it).
bool Grow(EngineHandle* engine, void** data, i32* capacity, i32 n, u32 elementSize) {
    // A request at or below the current capacity, including zero or a negative n, succeeds without
    // touching the array, so an empty container keeps its null data pointer.
    if (*capacity >= n) return true;
    // The byte size handed to realloc is a u32 and counts are i32, so the smaller bound applies.
    // For 4-byte elements that is 4294967295 / 4 = 1073741823 elements.
    const i64 limit = static_cast<i64>(UINT32_MAX / elementSize) < INT32_MAX
                          ? static_cast<i64>(UINT32_MAX / elementSize)
                          : static_cast<i64>(INT32_MAX);
    if (n > limit) {
        RecordError(engine, QR_ERR_OUT_OF_MEMORY);
        RecordError(engine, QR_ERR_OUT_OF_MEMORY);
        return false;
    }
    // The sum is formed in 64 bits because one and a half times a large i32 capacity would
    // overflow. Capacity 10 with n = 11 grows to 15, while capacity 1 with n = 2 gives only 1 and
    // is raised to 2.
    i64 wanted = static_cast<i64>(*capacity) + *capacity / 2;
    if (wanted < n) wanted = n;
    if (wanted > limit) wanted = limit;
    void* grown = Mem(engine)->realloc(engine, *data, static_cast<u32>(wanted) * elementSize, 0, 0);
    // The caller's pointer and capacity are written only after this check, so on failure both
    // still describe the old array.
    if (grown == nullptr) {
        RecordError(engine, QR_ERR_OUT_OF_MEMORY);
        return false;
    }
    *data = grown;
    *capacity = static_cast<i32>(wanted);
    return true;
}

}  // namespace

// ---- StateSet ---------------------------------------------------------------------------------

void StateSet_init(EngineHandle* /*engine*/, StateSet* set) {
    set->data = nullptr;
    set->count = 0;
    set->capacity = 0;
}

// Ends in the freshly initialised state, so the set can be filled again or freed a second time
// without harm.
void StateSet_free(EngineHandle* engine, StateSet* set) {
    if (set->data != nullptr) Mem(engine)->free(engine, set->data);
    StateSet_init(engine, set);
}

// Only the count is reset; the array and its capacity stay for the next filling.
void StateSet_clear(EngineHandle* /*engine*/, StateSet* set) { set->count = 0; }

// Grow works on a void pointer, so the typed pointer goes through a local and is stored back only
// on success.
bool StateSet_reserve(EngineHandle* engine, StateSet* set, i32 n) {
    void* data = set->data;
    if (!Grow(engine, &data, &set->capacity, n, sizeof(i32))) return false;
    set->data = static_cast<i32*>(data);
    return true;
}

// Bisection over ascending, distinct values. On a hit, position is the element's index; on a miss
// it is the index where the value would have to be inserted. In {2, 5, 9}, looking for 6 compares
// 5, then 9, and returns false with position 2.
bool StateSet_find(EngineHandle* /*engine*/, const StateSet* set, i32 value, i32* position) {
    i32 lo = 0;
    i32 hi = set->count;
    while (lo < hi) {
        const i32 mid = lo + (hi - lo) / 2;
        const i32 v = set->data[mid];
        if (value < v) {
            hi = mid;
        } else if (value > v) {
            lo = mid + 1;
        } else {
            *position = mid;
            return true;
        }
    }
    *position = hi;
    return false;
}

// Keeps the set ascending and free of duplicates, which StateSet_find depends on. A value already
// present counts as success and changes nothing.
bool StateSet_insert(EngineHandle* engine, StateSet* set, i32 value) {
    i32 position = 0;
    if (StateSet_find(engine, set, value, &position)) return true;
    // The INT32_MAX test comes first so that count + 1 cannot overflow. Growth must precede the
    // memmove, which reads set->data again because realloc may have moved the array.
    if (set->count == INT32_MAX || !StateSet_reserve(engine, set, set->count + 1)) return false;
    std::memmove(set->data + position + 1, set->data + position,
                 static_cast<size_t>(set->count - position) * sizeof(i32));
    set->data[position] = value;
    ++set->count;
    return true;
}

// A missing value is ignored. The tail closes the gap, so the order is kept, and the capacity does
// not shrink.
void StateSet_remove(EngineHandle* engine, StateSet* set, i32 value) {
    i32 position = 0;
    if (!StateSet_find(engine, set, value, &position)) return;
    std::memmove(set->data + position, set->data + position + 1,
                 static_cast<size_t>(set->count - position - 1) * sizeof(i32));
    --set->count;
}

// Merges one element at a time, so a failure midway leaves the elements inserted so far in the
// destination.
bool StateSet_insertAll(EngineHandle* engine, StateSet* destination, const StateSet* source) {
    for (i32 i = 0; i < source->count; ++i) {
        if (!StateSet_insert(engine, destination, source->data[i])) return false;
    }
    return true;
}

// Replaces the destination's contents. The new array is allocated and filled before the old one is
// freed, so a failed allocation leaves the destination unchanged. The new capacity is exactly the
// source's count, and an empty source leaves a null array.
bool StateSet_copy(EngineHandle* engine, StateSet* destination, const StateSet* source) {
    i32* data = nullptr;
    if (source->count > 0) {
        data = static_cast<i32*>(Mem(engine)->alloc(
            engine, static_cast<u32>(source->count) * static_cast<u32>(sizeof(i32)), 0, 0));
        if (data == nullptr) return false;
        std::memcpy(data, source->data, static_cast<size_t>(source->count) * sizeof(i32));
    }
    if (destination->data != nullptr) Mem(engine)->free(engine, destination->data);
    destination->data = data;
    destination->count = source->count;
    destination->capacity = source->count;
    return true;
}

// Lexicographic order, with a set that is a prefix of the other coming first: {1, 3} < {1, 3, 4} <
// {2}. The result is -1, 0 or 1, and 0 means equal contents because both sets are kept sorted.
int StateSet_compare(const StateSet* a, const StateSet* b) {
    const i32 n = a->count < b->count ? a->count : b->count;
    for (i32 i = 0; i < n; ++i) {
        if (a->data[i] != b->data[i]) return a->data[i] < b->data[i] ? -1 : 1;
    }
    if (a->count == b->count) return 0;
    return a->count < b->count ? -1 : 1;
}

// ---- ArcList ------------------------------------------------------------------------------------

void ArcList_init(EngineHandle* /*engine*/, ArcList* list) {
    list->data = nullptr;
    list->count = 0;
    list->capacity = 0;
}

void ArcList_free(EngineHandle* engine, ArcList* list) {
    if (list->data != nullptr) Mem(engine)->free(engine, list->data);
    ArcList_init(engine, list);
}

bool ArcList_reserve(EngineHandle* engine, ArcList* list, i32 n) {
    void* data = list->data;
    if (!Grow(engine, &data, &list->capacity, n, sizeof(GraphArc))) return false;
    list->data = static_cast<GraphArc*>(data);
    return true;
}

// Bisection for one exact arc, so the list must be in GraphArc_compare order. A miss sets position
// to the insertion point, which ArcList_insert uses directly.
bool ArcList_find(EngineHandle* /*engine*/, const ArcList* list, i32 from, u32 label, i32 to,
                  i32* position) {
    const GraphArc sought{from, label, to};
    i32 lo = 0;
    i32 hi = list->count;
    while (lo < hi) {
        const i32 mid = lo + (hi - lo) / 2;
        const int c = GraphArc_compare(sought, list->data[mid]);
        if (c < 0) {
            hi = mid;
        } else if (c > 0) {
            lo = mid + 1;
        } else {
            *position = mid;
            return true;
        }
    }
    *position = hi;
    return false;
}

bool ArcList_findRecord(EngineHandle* engine, const ArcList* list, const GraphArc* arc,
                        i32* position) {
    return ArcList_find(engine, list, arc->from, arc->label, arc->to, position);
}

// Searches by (from, label) and ignores the target. True means position is an arc with that pair,
// but not necessarily the first: among (1,5,2), (1,5,4), (1,5,7) a search for (1,5) stops at index
// 1. False means position is the first arc that sorts after the pair, or the count if there is
// none.
bool ArcList_lowerBound(EngineHandle* /*engine*/, const ArcList* list, i32 from, u32 label,
                        i32* position) {
    i32 lo = 0;
    i32 hi = list->count;
    while (lo < hi) {
        const i32 mid = lo + (hi - lo) / 2;
        const GraphArc& arc = list->data[mid];
        // Once this test fails, from is at least arc.from, so the label comparison in the next
        // branch matters only when the two states are equal.
        if (from < arc.from || (from == arc.from && label < arc.label)) {
            hi = mid;
        } else if (from > arc.from || label > arc.label) {
            lo = mid + 1;
        } else {
            *position = mid;
            return true;
        }
    }
    *position = hi;
    return false;
}

// Inserts in sorted order and reports through alone whether the arc adds a second target for its
// (from, label) pair. An arc that already exists reports 1, since nothing new was added, even if
// other arcs share its pair. On failure alone is not written.
bool ArcList_insert(EngineHandle* engine, ArcList* list, i32 from, u32 label, i32 to, u8* alone) {
    i32 position = 0;
    if (ArcList_find(engine, list, from, label, to, &position)) {
        *alone = 1;
        return true;
    }
    if (list->count == INT32_MAX || !ArcList_reserve(engine, list, list->count + 1)) return false;
    std::memmove(list->data + position + 1, list->data + position,
                 static_cast<size_t>(list->count - position) * sizeof(GraphArc));
    list->data[position] = GraphArc{from, label, to};
    ++list->count;
    // Arcs with the same from and label are adjacent in the sorted list, so checking the two
    // neighbours is enough. Inserting (3,7,5) after (3,7,2) finds a sharer on the left and sets
    // alone to 0.
    const auto shares = [&](i32 i) {
        return i >= 0 && i < list->count && list->data[i].from == from &&
               list->data[i].label == label;
    };
    *alone = shares(position - 1) || shares(position + 1) ? 0 : 1;
    return true;
}

bool ArcList_insertRecord(EngineHandle* engine, ArcList* list, const GraphArc* arc, u8* alone) {
    return ArcList_insert(engine, list, arc->from, arc->label, arc->to, alone);
}

// For callers that have no use for the alone result; duplicates are still dropped.
bool ArcList_insertPlain(EngineHandle* engine, ArcList* list, i32 from, u32 label, i32 to) {
    u8 alone = 0;
    return ArcList_insert(engine, list, from, label, to, &alone);
}

bool ArcList_insertRecordPlain(EngineHandle* engine, ArcList* list, const GraphArc* arc) {
    return ArcList_insertPlain(engine, list, arc->from, arc->label, arc->to);
}

// Adds at the end without looking for order or duplicates. The bisecting functions give meaningful
// results again only after ArcList_sortUnique has run.
bool ArcList_append(EngineHandle* engine, ArcList* list, i32 from, u32 label, i32 to) {
    if (list->count == INT32_MAX || !ArcList_reserve(engine, list, list->count + 1)) return false;
    list->data[list->count++] = GraphArc{from, label, to};
    return true;
}

bool ArcList_appendRecord(EngineHandle* engine, ArcList* list, const GraphArc* arc) {
    return ArcList_append(engine, list, arc->from, arc->label, arc->to);
}

// Here last is the final arc itself, not one past it, hence the + 1 when passing the range to the
// half-open Sort.
void ArcList_sortRange(EngineHandle* /*engine*/, GraphArc* first, GraphArc* last) {
    // Equal arcs are identical, so every correct sort leaves the same bytes.
    compiler_sort::Sort(first, last + 1,
                        [](const GraphArc& a, const GraphArc& b) { return GraphArc_compare(a, b) < 0; });
}

// Restores the order and uniqueness that appends give up. It changes only the list; a graph's
// deterministic flag has to be recomputed separately with StateGraph_updateDeterministic.
void ArcList_sortUnique(EngineHandle* engine, ArcList* list) {
    // Besides saving work, this protects the empty list: kept starts at 1, so a count of 0 would
    // otherwise end up as 1.
    if (list->count < 2) return;
    ArcList_sortRange(engine, list->data, list->data + list->count - 1);
    i32 kept = 1;
    // Compacts in place by comparing each arc with the last one kept. Sorted A A B C C keeps A,
    // moves B to index 1 and C to index 2, and ends with count 3.
    for (i32 i = 1; i < list->count; ++i) {
        if (GraphArc_compare(list->data[i], list->data[kept - 1]) != 0) {
            list->data[kept++] = list->data[i];
        }
    }
    list->count = kept;
}

// ---- The class -------------------------------------------------------------------------------

bool StateGraph_init(EngineHandle* engine, void* object, const void* arg) {
    auto* graph = static_cast<StateGraph*>(object);
    if (!Objects(engine)->rootInit(engine, graph, arg)) return false;
    StateSet_init(engine, &graph->finals);
    ArcList_init(engine, &graph->arcs);
    // The default graph is a single state 0 that is the start. With no arcs, nothing enters the
    // start and no pair has two targets, so both flags begin at 1.
    graph->stateCount = 1;
    graph->start = 0;
    graph->startUnentered = 1;
    graph->deterministic = 1;

    // The length of the argument selects the form: empty or null keeps the default graph, a span
    // shorter than STATE_GRAPH_COPY_SPAN is a flag whose first byte 0 asks for no states at all,
    // and a longer one carries a pointer to a graph to copy.
    const auto* span = static_cast<const ByteSpan*>(arg);
    const size_t length = span == nullptr ? 0 : static_cast<size_t>(span->end - span->begin);
    if (length == 0) return true;
    if (length < STATE_GRAPH_COPY_SPAN) {
        if (span->begin[0] == 0) {
            graph->stateCount = 0;
            graph->start = -1;
        }
        return true;
    }
    const StateGraph* source = nullptr;
    // The span holds the address of the source, not its contents, so the source must stay alive
    // until this returns. memcpy avoids assuming that the bytes are aligned for a pointer.
    std::memcpy(&source, span->begin, sizeof source);
    // A failure from here on must undo what init has already done, since it reports that no object
    // was made. At this point the set owns no memory, so only the root part is undone; the arc
    // failure below also has to free the finals.
    if (!StateSet_reserve(engine, &graph->finals, source->finals.count)) {
        Objects(engine)->rootFini(engine, graph);
        return false;
    }
    if (!ArcList_reserve(engine, &graph->arcs, source->arcs.count)) {
        StateSet_free(engine, &graph->finals);
        Objects(engine)->rootFini(engine, graph);
        return false;
    }
    graph->stateCount = source->stateCount;
    graph->start = source->start;
    // Reserving zero elements allocates nothing and leaves data null, so the copy is skipped for
    // an empty source list.
    if (source->finals.count > 0) {
        std::memcpy(graph->finals.data, source->finals.data,
                    static_cast<size_t>(source->finals.count) * sizeof(i32));
    }
    graph->finals.count = source->finals.count;
    if (source->arcs.count > 0) {
        std::memcpy(graph->arcs.data, source->arcs.data,
                    static_cast<size_t>(source->arcs.count) * sizeof(GraphArc));
    }
    graph->arcs.count = source->arcs.count;
    graph->startUnentered = source->startUnentered;
    graph->deterministic = source->deterministic;
    return true;
}

// The graph's own arrays go first and the root part last, the reverse of the order in which init
// set them up.
void StateGraph_fini(EngineHandle* engine, void* object) {
    auto* graph = static_cast<StateGraph*>(object);
    StateSet_free(engine, &graph->finals);
    ArcList_free(engine, &graph->arcs);
    Objects(engine)->rootFini(engine, graph);
}

// Passes zero bytes for a graph with start state 0, or one zero byte for a graph with no states
// and start -1, matching the forms StateGraph_init tells apart by length.
StateGraph* StateGraph_create(EngineHandle* engine, bool withStart) {
    const ClassDescriptor* cls = StateGraphClassOf(engine);
    if (cls == nullptr) return nullptr;
    const u8 noStart = 0;
    return static_cast<StateGraph*>(
        Objects(engine)->createWithBytes(engine, cls, &noStart, withStart ? 0 : 1));
}

// Puts the pointer value at the front of a span of full copy length; that length is what makes
// StateGraph_init take its copying branch. The copy gets its own arrays.
StateGraph* StateGraph_createCopy(EngineHandle* engine, const StateGraph* source) {
    const ClassDescriptor* cls = StateGraphClassOf(engine);
    if (cls == nullptr) return nullptr;
    u8 span[STATE_GRAPH_COPY_SPAN];
    std::memcpy(span, &source, sizeof source);
    return static_cast<StateGraph*>(Objects(engine)->createWithBytes(engine, cls, span, sizeof span));
}

void StateGraph_destroy(EngineHandle* engine, StateGraph* graph) {
    if (graph != nullptr) Objects(engine)->destroy(engine, graph);
}

// ---- Slots 0-10 ----------------------------------------------------------------------------------

i32 StateGraph_addState(EngineHandle* /*engine*/, StateGraph* graph) { return graph->stateCount++; }

void StateGraph_setStart(EngineHandle* /*engine*/, StateGraph* graph, i32 s) { graph->start = s; }

bool StateGraph_addFinal(EngineHandle* engine, StateGraph* graph, i32 s) {
    return StateSet_insert(engine, &graph->finals, s);
}

bool StateGraph_isFinal(EngineHandle* engine, StateGraph* graph, i32 s) {
    i32 position = 0;
    return StateSet_find(engine, &graph->finals, s, &position);
}

// Keeps the arc list sorted and both flags current. Neither flag can go from 0 back to 1 here.
bool StateGraph_insertArc(EngineHandle* engine, StateGraph* graph, i32 from, u32 label, i32 to) {
    u8 alone = 0;
    if (!ArcList_insert(engine, &graph->arcs, from, label, to, &alone)) return false;
    // An arc that shares its (from, label) pair with a different target ends determinism;
    // inserting an existing arc again reports alone and leaves the flag as it was.
    graph->deterministic = graph->deterministic && alone ? 1 : 0;
    // A loop from the start to itself also counts as entering the start.
    graph->startUnentered = graph->startUnentered && to != graph->start ? 1 : 0;
    return true;
}

bool StateGraph_appendArc(EngineHandle* engine, StateGraph* graph, i32 from, u32 label, i32 to) {
    if (!ArcList_append(engine, &graph->arcs, from, label, to)) return false;
    // The append did not check for a shared pair, so the flag drops to 0 until ArcList_sortUnique
    // and then StateGraph_updateDeterministic have run.
    graph->deterministic = 0;
    graph->startUnentered = graph->startUnentered && to != graph->start ? 1 : 0;
    return true;
}

bool StateGraph_insertArcRecord(EngineHandle* engine, StateGraph* graph, const GraphArc* arc) {
    return StateGraph_insertArc(engine, graph, arc->from, arc->label, arc->to);
}

bool StateGraph_appendArcRecord(EngineHandle* engine, StateGraph* graph, const GraphArc* arc) {
    return StateGraph_appendArc(engine, graph, arc->from, arc->label, arc->to);
}

// Yields the half-open run of arcs leaving s and needs a sorted list. With arcs from states 0, 2,
// 2, 3, state 2 gets indices 1 to 3 and state 1 an empty run at 1. The pointers lead into the
// graph's own array, so inserting or appending arcs can invalidate them.
void StateGraph_arcsOfState(EngineHandle* engine, StateGraph* graph, i32 s, GraphArc** begin,
                            GraphArc** end) {
    // The run starts after every arc of s - 1 (for the lowest state, at the
    // start of the list) and ends after the last arc of s.
    i32 first = 0;
    // For INT32_MIN, s - 1 would overflow; no state can sort lower, so first stays 0.
    if (s != INT32_MIN) ArcList_lowerBound(engine, &graph->arcs, s - 1, ARC_LABEL_LIMIT, &first);
    i32 last = 0;
    ArcList_lowerBound(engine, &graph->arcs, s, ARC_LABEL_LIMIT, &last);
    *begin = graph->arcs.data + first;
    *end = graph->arcs.data + last;
}

u32 StateGraph_arcCount(EngineHandle* engine, StateGraph* graph, i32 s) {
    GraphArc* begin = nullptr;
    GraphArc* end = nullptr;
    StateGraph_arcsOfState(engine, graph, s, &begin, &end);
    return static_cast<u32>(end - begin);
}

// Recomputes the flag from the arcs and stores it as well as returning it. The list must be sorted
// and free of duplicates, because two identical arcs would look like a conflict.
bool StateGraph_updateDeterministic(EngineHandle* /*engine*/, StateGraph* graph) {
    const ArcList& arcs = graph->arcs;
    // A single arc is deterministic by itself; an empty list gives 0 here, unlike the 1 that a new
    // graph starts with.
    u8 deterministic = arcs.count == 1 ? 1 : 0;
    if (arcs.count >= 2) {
        deterministic = 1;
        // In sorted order two arcs with the same pair are neighbours, so one pass suffices:
        // (1,5,2) followed by (1,5,3) gives 0.
        for (i32 i = 1; i < arcs.count; ++i) {
            if (arcs.data[i].from == arcs.data[i - 1].from &&
                arcs.data[i].label == arcs.data[i - 1].label) {
                deterministic = 0;
                break;
            }
        }
    }
    graph->deterministic = deterministic;
    return deterministic != 0;
}

// Checks that source states never decrease along the list and that both ends of each arc lie in 0
// to stateCount - 1. The order of labels and targets within a state is not examined, and a graph
// without arcs passes.
bool StateGraph_hasValidArcs(const StateGraph* graph) {
    // Starting at 0 lets the order test also reject a negative source state on the first arc.
    i32 previous = 0;
    for (i32 i = 0; i < graph->arcs.count; ++i) {
        const GraphArc& arc = graph->arcs.data[i];
        if (arc.from < previous || arc.from >= graph->stateCount || arc.to < 0 ||
            arc.to >= graph->stateCount) {
            return false;
        }
        previous = arc.from;
    }
    return true;
}

// ---- The class descriptor and slot 89 --------------------------------------------------------------

// Slots 85 and 89. Slot 19 is filled by the export.
const StateGraphClass kStateGraphClass = {
    {sizeof(StateGraph), &kRootClass, StateGraph_init, StateGraph_fini, nullptr},
    {
        StateGraph_addState,
        StateGraph_setStart,
        StateGraph_addFinal,
        StateGraph_isFinal,
        StateGraph_insertArc,
        StateGraph_appendArc,
        StateGraph_insertArcRecord,
        StateGraph_appendArcRecord,
        StateGraph_arcsOfState,
        StateGraph_arcCount,
        StateGraph_updateDeterministic,
        StateGraph_isolateStart,
        StateGraph_determinize,
        StateGraph_minimize,
        StateGraph_makePlus,
        StateGraph_makeOptional,
        StateGraph_makeStar,
        StateGraph_union,
        StateGraph_concatenate,
        StateGraph_exportAutomaton,
    },
};
