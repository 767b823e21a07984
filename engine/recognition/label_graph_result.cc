// label_graph_result.cc - segments, the sorted segment list, candidates and
// the graph result that owns them (service slot 38, entries 25-47).
//
// The segment list is singly linked, sorted by end and then start; nodes
// of one end form a group and each node's skip link names the first node
// of the next group, so finding a segment steps over whole groups and then
// walks one group. A segment's path array grows by half its size; the
// result's candidate array grows to the next multiple of 10 candidates.
// Freeing or resetting a result makes its result enumerators stale, since
// they point into what is freed.
#include "engine/recognition/label_graph.h"

#include "engine/recognition/result_enumerator.h"

// ---- The segment list ----------------------------------------------------------------

void SegmentList_init(EngineHandle* /*engine*/, SegmentList* list) { list->head = nullptr; }

void SegmentList_free(EngineHandle* engine, SegmentList* list) {
    SegmentList_freeNodes(engine, list);
}

void SegmentList_freeNodes(EngineHandle* engine, SegmentList* list) {
    SegmentListNode* node = list->head;
    while (node != nullptr) {
        SegmentListNode* next = node->next;
        GraphSegment_free(engine, &node->segment);
        Mem(engine)->free(engine, node);
        node = next;
    }
    list->head = nullptr;
}

namespace {

// Where the group of an end is: its first node (NULL when there is none),
// the first node of the group before it and that group's last node (both
// NULL at the head). Steps over groups, then walks the one before.
struct GroupPlace {
    SegmentListNode* group;
    SegmentListNode* previousGroup;
    SegmentListNode* previousLast;
};

GroupPlace FindGroup(const SegmentList* list, i32 end) {
    GroupPlace place{list->head, nullptr, nullptr};
    while (place.group != nullptr && place.group->segment.end < end) {
        place.previousGroup = place.group;
        place.group = place.group->skip;
    }
    if (place.previousGroup != nullptr) {
        place.previousLast = place.previousGroup;
        while (place.previousLast->next != place.group) {
            place.previousLast = place.previousLast->next;
        }
    }
    return place;
}

}  // namespace

SegmentListNode* SegmentList_find(EngineHandle* /*engine*/, const SegmentList* list, i32 end,
                                  SegmentListNode** before) {
    const GroupPlace place = FindGroup(list, end);
    if (before != nullptr) *before = place.previousLast;
    return place.group != nullptr && place.group->segment.end == end ? place.group : nullptr;
}

SegmentListNode* SegmentList_locate(EngineHandle* engine, const SegmentList* list, i32 start,
                                    i32 end, SegmentListNode** before) {
    SegmentListNode* previous;
    SegmentListNode* node = SegmentList_find(engine, list, end, &previous);
    if (node != nullptr) {
        SegmentListNode* const nextGroup = node->skip;
        while (node != nextGroup && node->segment.start < start) {
            previous = node;
            node = node->next;
        }
        if (node == nextGroup || node->segment.start != start) node = nullptr;
    }
    if (before != nullptr) *before = previous;
    return node;
}

GraphSegment* SegmentList_insert(EngineHandle* engine, SegmentList* list, i32 start, i32 end) {
    const GroupPlace place = FindGroup(list, end);
    // Within the group of that end, the first node that does not start
    // before start.
    SegmentListNode* previous = place.previousLast;
    SegmentListNode* following = place.group;
    if (following != nullptr && following->segment.end == end) {
        SegmentListNode* const nextGroup = following->skip;
        while (following != nextGroup && following->segment.start < start) {
            previous = following;
            following = following->next;
        }
        if (following != nextGroup && following->segment.start == start) {
            return &following->segment;
        }
    }

    auto* node =
        static_cast<SegmentListNode*>(Mem(engine)->alloc(engine, sizeof(SegmentListNode), 0, 0));
    if (node == nullptr) return nullptr;
    GraphSegment_init(engine, &node->segment, start, end);
    node->next = following;
    // Within an existing group the node shares its skip; as the first of a
    // new group it skips to the group that follows.
    const bool joinsFollowing = following != nullptr && following->segment.end == end;
    const bool joinsPrevious = previous != nullptr && previous->segment.end == end;
    node->skip = joinsFollowing ? following->skip : joinsPrevious ? previous->skip : following;
    if (previous == nullptr) {
        list->head = node;
    } else {
        previous->next = node;
    }
    // A node that starts a group (new or not) is what the group before
    // skips to.
    if (!joinsPrevious) {
        for (SegmentListNode* n = place.previousGroup; n != nullptr && n != node; n = n->next) {
            n->skip = node;
        }
    }
    return &node->segment;
}

// ---- Segments ----------------------------------------------------------------------------

void GraphSegment_init(EngineHandle* /*engine*/, GraphSegment* seg, i32 start, i32 end) {
    seg->start = start;
    seg->end = end;
    seg->pathCount = 0;
    seg->paths = nullptr;
    seg->capacity = 0;
    seg->score = NO_SCORE;
}

void GraphSegment_free(EngineHandle* engine, GraphSegment* seg) {
    const u32 n = seg->pathCount & SEGMENT_COUNT_MASK;
    for (u32 i = 0; i < n; ++i) LabelPath_fini(engine, &seg->paths[i]);
    if (seg->paths != nullptr) Mem(engine)->free(engine, seg->paths);
    seg->paths = nullptr;
    seg->pathCount = 0;
    seg->capacity = 0;
}

i32 GraphSegment_appendPath(EngineHandle* engine, GraphSegment* seg, const LabelGraph* /*graph*/,
                            const LabelPath* path) {
    const u32 count = seg->pathCount & SEGMENT_COUNT_MASK;
    if (count + 1u > seg->capacity) {
        // Paths are 8 bytes: the array stays below 4 GiB and its count below
        // the flag bit.
        constexpr u32 kMaxPaths = 0x1FFFFFFFu;
        u32 capacity = seg->capacity + seg->capacity / 2u;
        if (capacity < count + 1u) capacity = count + 1u;
        if (capacity > kMaxPaths) capacity = kMaxPaths;
        if (count + 1u > capacity) {
            RecordError(engine, QR_ERR_OUT_OF_MEMORY);
            return -1;
        }
        void* grown = Mem(engine)->realloc(engine, seg->paths,
                                           capacity * static_cast<u32>(sizeof(LabelPath)), 0, 0);
        if (grown == nullptr) return -1;
        seg->paths = static_cast<LabelPath*>(grown);
        seg->capacity = capacity;
    }
    seg->paths[count] = *path;
    seg->pathCount = (seg->pathCount & SEGMENT_COMPLETE) | (count + 1u);
    return static_cast<i32>(count);
}

bool GraphSegment_isDistinctPath(EngineHandle* engine, const GraphSegment* seg,
                                 const LabelGraph* graph, u32 i) {
    for (u32 j = 0; j < i; ++j) {
        if (LabelPath_sameLabels(engine, &seg->paths[j], &seg->paths[i], graph)) return false;
    }
    return true;
}

u32 GraphSegment_countPaths(EngineHandle* engine, const GraphSegment* seg,
                            const LabelGraph* graph, u8 distinct) {
    const u32 n = seg->pathCount & SEGMENT_COUNT_MASK;
    if (!distinct) return n;
    u32 count = 0;
    for (u32 i = 0; i < n; ++i) {
        count += GraphSegment_isDistinctPath(engine, seg, graph, i) ? 1u : 0u;
    }
    return count;
}

LabelPath* GraphSegment_pathAt(EngineHandle* engine, const GraphSegment* seg,
                               const LabelGraph* graph, u32 i, u8 distinct) {
    const u32 n = seg->pathCount & SEGMENT_COUNT_MASK;
    if (!distinct) return i < n ? &seg->paths[i] : nullptr;
    for (u32 j = 0; j < n; ++j) {
        if (!GraphSegment_isDistinctPath(engine, seg, graph, j)) continue;
        if (i == 0) return &seg->paths[j];
        --i;
    }
    return nullptr;
}

// ---- Candidates ----------------------------------------------------------------------

void GraphCandidate_init(EngineHandle* /*engine*/, GraphCandidate* cand) {
    cand->score = 0.0f;
    cand->links = nullptr;
}

void GraphCandidate_free(EngineHandle* engine, GraphCandidate* cand) {
    GraphCandidateLink* link = cand->links;
    while (link != nullptr) {
        GraphCandidateLink* next = link->next;
        Mem(engine)->free(engine, link);
        link = next;
    }
    cand->links = nullptr;
}

void GraphCandidate_reset(EngineHandle* engine, GraphCandidate* cand) {
    GraphCandidate_free(engine, cand);
    GraphCandidate_init(engine, cand);
}

GraphCandidateLink* GraphCandidate_addPath(EngineHandle* engine, GraphCandidate* cand,
                                           const LabelGraph* graph, SegmentList* list,
                                           const LabelPath* path) {
    // The link first: once the path is in its segment nothing can fail.
    auto* link = static_cast<GraphCandidateLink*>(
        Mem(engine)->alloc(engine, sizeof(GraphCandidateLink), 0, 0));
    if (link == nullptr) return nullptr;
    i32 start;
    i32 end;
    LabelPath_range(engine, path, graph, &start, &end);
    GraphSegment* seg = SegmentList_insert(engine, list, start, end);
    const i32 index = seg == nullptr ? -1 : GraphSegment_appendPath(engine, seg, graph, path);
    if (index < 0) {
        Mem(engine)->free(engine, link);
        return nullptr;
    }
    link->segment = seg;
    link->pathIndex = static_cast<u32>(index);
    link->next = cand->links;
    cand->links = link;
    return link;
}

u32 GraphCandidate_count(EngineHandle* /*engine*/, const GraphCandidate* cand) {
    u32 n = 0;
    for (const GraphCandidateLink* link = cand->links; link != nullptr; link = link->next) ++n;
    return n;
}

GraphCandidateLink* GraphCandidate_at(EngineHandle* /*engine*/, const GraphCandidate* cand,
                                      u32 i) {
    GraphCandidateLink* link = cand->links;
    for (; link != nullptr && i > 0; --i) link = link->next;
    return link;
}

// ---- The result ----------------------------------------------------------------------

void GraphResult_init(EngineHandle* engine, GraphResult* result) {
    LabelGraph_init(engine, &result->graph);
    SegmentList_init(engine, &result->segments);
    result->candidateCount = 0;
    result->candidates = nullptr;
    result->capacity = 0;
    result->score = NO_SCORE;
}

namespace {

void FreeCandidates(EngineHandle* engine, GraphResult* result) {
    for (u32 i = 0; i < result->candidateCount; ++i) {
        GraphCandidate_free(engine, &result->candidates[i]);
    }
    result->candidateCount = 0;
}

}  // namespace

void GraphResult_free(EngineHandle* engine, GraphResult* result) {
    ResultEnumerator_dropResult(engine, result);
    LabelGraph_destroy(engine, &result->graph);
    SegmentList_free(engine, &result->segments);
    FreeCandidates(engine, result);
    if (result->candidates != nullptr) Mem(engine)->free(engine, result->candidates);
    result->candidates = nullptr;
    result->capacity = 0;
}

void GraphResult_reset(EngineHandle* engine, GraphResult* result) {
    ResultEnumerator_dropResult(engine, result);
    LabelGraph_clear(engine, &result->graph);
    SegmentList_freeNodes(engine, &result->segments);
    FreeCandidates(engine, result);
    result->score = NO_SCORE;
}

GraphCandidate* GraphResult_appendCandidate(EngineHandle* engine, GraphResult* result) {
    const u32 count = result->candidateCount;
    if (count + 1u > result->capacity) {
        constexpr u32 kMaxCandidates = 0xFFFFFFFFu / sizeof(GraphCandidate) / 10u * 10u;
        if (count + 1u > kMaxCandidates) {
            RecordError(engine, QR_ERR_OUT_OF_MEMORY);
            return nullptr;
        }
        const u32 capacity = (count + 1u + 9u) / 10u * 10u;
        void* grown = Mem(engine)->realloc(
            engine, result->candidates, capacity * static_cast<u32>(sizeof(GraphCandidate)), 0, 0);
        if (grown == nullptr) return nullptr;
        result->candidates = static_cast<GraphCandidate*>(grown);
        result->capacity = capacity;
    }
    GraphCandidate* cand = &result->candidates[count];
    GraphCandidate_init(engine, cand);
    result->candidateCount = count + 1u;
    return cand;
}

u32 GraphResult_candidateCount(EngineHandle* /*engine*/, const GraphResult* result) {
    return result->candidateCount;
}

GraphCandidate* GraphResult_candidateAt(EngineHandle* /*engine*/, const GraphResult* result,
                                        u32 i) {
    return i < result->candidateCount ? &result->candidates[i] : nullptr;
}
