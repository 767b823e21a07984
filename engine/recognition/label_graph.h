// label_graph.h - the graph form of a recognition result (service slot 38,
// LabelGraphOps).
//
// A LabelGraph stores labelled arcs grouped in nodes keyed by ink position;
// a LabelPath is a chain of arcs through it (one reading of a piece of
// ink); a GraphSegment collects the paths that cover one ink range; a
// SegmentList keeps the segments sorted; a GraphCandidate is a sequence of
// (segment, path) choices; a GraphResult owns all of it. A recognition
// engine whose class has the graph-result operation fills a GraphResult;
// the front end and the result enumerators (result_enumerator.h, entries
// 48-61 of the same table) read it.
//
// Files: label_graph.cc holds the node tree, the arcs and the paths;
// label_graph_result.cc the segments, the segment list, the candidates and
// the result. No operation recurses, and every walk along a chain of arcs
// stops after as many steps as the graph has arcs, so a chain that an
// engine looped cannot hang a reader.
//
// Scores and weights are floats; a score of -1.0 means that there is none.
#ifndef QR_ENGINE_RECOGNITION_LABEL_GRAPH_H
#define QR_ENGINE_RECOGNITION_LABEL_GRAPH_H

#include "engine/core/engine.h"
#include "engine/recognition/list_result.h"

// ---- Node keys and arc handles ------------------------------------------------------

// A node key: bits 0-16 a signed position, bits 17-20 a signed extent,
// bits 21-31 zero. The node covers the ink from position - extent to
// position. A key with a high bit set is outside the handle format and is
// refused (QR_ERR_INVALID_VALUE).
constexpr u32 NODE_KEY_MASK = 0x1FFFFF;

inline bool NodeKey_isValid(i32 key) { return (static_cast<u32>(key) & ~NODE_KEY_MASK) == 0; }
inline i32 NodeKey_position(i32 key) {
    return static_cast<i32>((static_cast<u32>(key) & 0x1FFFF) ^ 0x10000) - 0x10000;
}
inline i32 NodeKey_extent(i32 key) {
    return static_cast<i32>(((static_cast<u32>(key) >> 17) & 0xF) ^ 0x8) - 0x8;
}
// The key of a position in [-65536, 65535] and an extent in [-8, 7].
inline i32 NodeKey_make(i32 position, i32 extent) {
    return static_cast<i32>((static_cast<u32>(position) & 0x1FFFF) |
                            ((static_cast<u32>(extent) & 0xF) << 17));
}

// An ArcHandle (u32): node key | arc index << 21, the index read as a
// signed 10-bit value; all bits set means none. A node holds at most 512
// arcs (indexes 0-511); one more is refused (QR_ERR_TABLE_FULL).
constexpr u32 ARC_NONE = 0xFFFFFFFFu;
constexpr u32 NODE_MAX_ARCS = 512;

inline i32 ArcHandle_key(u32 handle) { return static_cast<i32>(handle & NODE_KEY_MASK); }
inline i32 ArcHandle_index(u32 handle) {
    return static_cast<i32>(((handle >> 21) & 0x3FF) ^ 0x200) - 0x200;
}
inline u32 ArcHandle_make(i32 key, u32 index) {
    return ((index & 0x3FFu) << 21) | (static_cast<u32>(key) & NODE_KEY_MASK);
}

// ---- Records ------------------------------------------------------------------------------

// Label kinds, in bits 14-15 of an arc's key word.
constexpr u16 ARC_KIND_CODE = 0;   // label: the code
constexpr u16 ARC_KIND_RUN = 1;    // label: (run << 2) + k, label 0xFFF9 + k repeated run times
constexpr u16 ARC_KIND_ALIAS = 2;  // label: the index of an earlier arc with the same label
// The label word of an alias arc that has no label yet.
constexpr u16 ARC_NO_LABEL = 0xFFFF;
// Labels 0xFFF9-0xFFFC are stored as special runs.
constexpr u16 LABEL_RUN_FIRST = 0xFFF9;
constexpr u16 LABEL_RUN_LAST = 0xFFFC;
constexpr u32 ARC_MAX_RUN = 0x3FFF;
// What a reader answers for a label it cannot give.
constexpr u16 LABEL_NONE = 0xFFFF;

struct LabelArc {
    u16 keyWord;  // bits 0-13 the arc value (14-bit signed), bits 14-15 the label kind
    u16 label;
    f32 weight;   // 1.0
    u32 next;     // the next arc of a path (ArcHandle), ARC_NONE at the end
};

inline u16 LabelArc_kind(const LabelArc* arc) { return static_cast<u16>(arc->keyWord >> 14); }
inline i32 LabelArc_value(const LabelArc* arc) {
    return static_cast<i32>((arc->keyWord & 0x3FFFu) ^ 0x2000u) - 0x2000;
}

struct LabelGraphNode {
    LabelGraphNode* left;   // smaller keys
    LabelGraphNode* right;  // larger keys
    i32 key;
    u16 arcCount;
    u16 arcCapacity;
    i8 balance;  // height of the right subtree minus that of the left, -1 to 1
    LabelArc* arcs;
    f32 score;
};

// An AVL tree of nodes, ordered by key.
struct LabelGraph {
    LabelGraphNode* root;
    u32 nodeCount;
    u32 arcCount;  // arcs of all nodes: the longest chain a walk can meet
};

// A chain of arcs through their next handles. The chain runs from the last
// label of the reading to the first, so whoever writes a path's labels
// into a buffer writes them from the end backwards.
struct LabelPath {
    u32 first;   // ArcHandle, ARC_NONE = empty
    f32 weight;  // 1.0
};

// Bit 31 of a segment's path count: its paths are complete (the result
// enumerators have asked the engine to complete them).
constexpr u32 SEGMENT_COMPLETE = 0x80000000u;
constexpr u32 SEGMENT_COUNT_MASK = 0x7FFFFFFFu;

struct GraphSegment {
    i32 start;
    i32 end;
    u32 pathCount;  // with the SEGMENT_COMPLETE flag
    LabelPath* paths;
    u32 capacity;
    f32 score;
};

// Nodes are sorted by segment end and, within the same end, by start;
// nodes with the same end form a group, and every node's skip link points
// to the first node of the next group.
struct SegmentListNode {
    SegmentListNode* next;
    SegmentListNode* skip;
    GraphSegment segment;
};

struct SegmentList {
    SegmentListNode* head;
};

struct GraphCandidateLink {
    GraphSegment* segment;
    u32 pathIndex;
    GraphCandidateLink* next;
};

struct GraphCandidate {
    f32 score;  // 0 at init; set by the filling engine
    GraphCandidateLink* links;
};

// Candidates are an array that grows: a GraphCandidate* from
// appendCandidate or candidateAt is good until the next append. The result
// enumerators ask engineObject to complete segments, so whoever destroys
// that engine clears the word (or resets the result) first.
struct GraphResult {
    void* engineObject;  // the recognition engine that filled it (written by that engine)
    LabelGraph graph;
    SegmentList segments;
    u32 candidateCount;
    GraphCandidate* candidates;
    u32 capacity;
    f32 score;
};

// ---- Graph, nodes and arcs (label_graph.cc) ---------------------------------------------

void LabelGraph_init(EngineHandle* engine, LabelGraph* graph);
// Frees every node and its arcs, iteratively.
void LabelGraph_destroy(EngineHandle* engine, LabelGraph* graph);
void LabelGraph_clear(EngineHandle* engine, LabelGraph* graph);
LabelGraphNode* LabelGraph_findNode(EngineHandle* engine, const LabelGraph* graph, i32 key);
// The node of the key, created when there is none (created = 1; the tree
// is rebalanced). NULL for an invalid key (4) or on memory failure (1).
LabelGraphNode* LabelGraph_insertNode(EngineHandle* engine, LabelGraph* graph, i32 key,
                                      u8* created);
// The index of the node's arc with this value, found = 1; else a new arc,
// found = 0. Value -1 always adds an arc. -1 on failure (4, 7 or 1).
// found may be NULL.
i32 LabelGraph_addArc(EngineHandle* engine, LabelGraph* graph, i32 key, i32 value, u8* found);
// The node's arc count; with distinct, the arcs that are not aliases.
u32 LabelGraph_countArcs(EngineHandle* engine, const LabelGraph* graph, i32 key, u8 distinct);
LabelArc* LabelGraph_arcAt(EngineHandle* engine, const LabelGraph* graph, i32 key, u32 i,
                           u8 distinct);
LabelArc* LabelGraph_arcByHandle(EngineHandle* engine, const LabelGraph* graph, u32 handle);
// The arc, or, for an alias, the arc it refers to. An arc without a label
// resolves to itself.
LabelArc* LabelGraph_resolveArc(EngineHandle* engine, const LabelGraph* graph, u32 handle);
// The arc's position among its node's non-alias arcs (an alias answers for
// the arc it refers to; an arc without a label, their count).
u32 LabelGraph_arcRank(EngineHandle* engine, const LabelGraph* graph, u32 handle);
// Run 0: the empty label (a special run of length 0). Run r > 0: *label,
// as a special run when it is 0xFFF9-0xFFFC (r at most ARC_MAX_RUN, else
// 4), else as a code. The arc becomes an alias of the first earlier arc of
// its node with the same label. False (4) when there is no such arc.
bool LabelGraph_setArcLabel(EngineHandle* engine, LabelGraph* graph, u32 handle,
                            const u16* label, u32 run);
// Writes the resolved arc's labels (one code, or its run expanded) just
// before end, backwards, and returns the new end; NULL, with nothing
// written, when fewer slots lie between begin and end.
u16* LabelGraph_copyArcLabel(EngineHandle* engine, const LabelGraph* graph, u32 handle,
                             u16* begin, u16* end);
// How many labels copyArcLabel writes for the arc (0 without an arc).
u32 LabelGraph_arcLabelCount(EngineHandle* engine, const LabelGraph* graph, u32 handle);
// Drops the node's last arc (the array keeps its capacity); nothing when
// the node has none. Returns the node, NULL when there is none.
LabelGraphNode* LabelGraph_dropLastArc(EngineHandle* engine, LabelGraph* graph, i32 key);

// ---- Paths (label_graph.cc) --------------------------------------------------------------

void LabelPath_init(EngineHandle* engine, LabelPath* path);
void LabelPath_fini(EngineHandle* engine, LabelPath* path);
void LabelPath_reset(EngineHandle* engine, LabelPath* path);
// The chain's last handle, ARC_NONE when the path is empty.
u32 LabelPath_lastArc(EngineHandle* engine, const LabelPath* path, const LabelGraph* graph);
u32 LabelPath_length(EngineHandle* engine, const LabelPath* path, const LabelGraph* graph);
// Labels after run expansion (a special run counts its run length).
u32 LabelPath_labelLength(EngineHandle* engine, const LabelPath* path, const LabelGraph* graph);
// Writes the path's labels, runs expanded, in reading order into out[0, n),
// n being LabelPath_labelLength (with less room the walk stops at the
// first arc that does not fit).
void LabelPath_copyLabels(EngineHandle* engine, const LabelPath* path, const LabelGraph* graph,
                          u16* out, u32 n);
// Adds the arc (key, value) and links it at the end of the chain. False
// when the arc cannot be added, or when it is already on the chain, where
// linking it would close a loop (4).
bool LabelPath_appendArc(EngineHandle* engine, LabelPath* path, LabelGraph* graph, i32 key,
                         i32 value, u8* found);
// setArcLabel on the chain's last arc; false (3) for an empty path.
bool LabelPath_setLastLabel(EngineHandle* engine, LabelPath* path, LabelGraph* graph,
                            const u16* label, u32 run);
// start = position - extent of the node of the chain's last arc, end = the
// position of the node of its first arc; returns end. An empty path gives
// -1 and -1.
i32 LabelPath_range(EngineHandle* engine, const LabelPath* path, const LabelGraph* graph,
                    i32* start, i32* end);
// The handle i steps from the end of the chain (i = 0: the chain's last
// arc, the first label of the reading); ARC_NONE unless i < length.
u32 LabelPath_arcAt(EngineHandle* engine, const LabelPath* path, const LabelGraph* graph, u32 i);
// The resolved label of the chain's last (first) arc; a special run gives
// 0xFFF9 + k; LABEL_NONE for an empty path or an arc without a label.
u16 LabelPath_lastLabel(EngineHandle* engine, const LabelPath* path, const LabelGraph* graph);
u16 LabelPath_firstLabel(EngineHandle* engine, const LabelPath* path, const LabelGraph* graph);
// Whether the two paths read the same labels, runs expanded.
bool LabelPath_sameLabels(EngineHandle* engine, const LabelPath* a, const LabelPath* b,
                          const LabelGraph* graph);

// ---- Segments, the segment list, candidates, the result (label_graph_result.cc) ---

void SegmentList_init(EngineHandle* engine, SegmentList* list);
void SegmentList_free(EngineHandle* engine, SegmentList* list);
void SegmentList_freeNodes(EngineHandle* engine, SegmentList* list);
// The segment with that range, made at its sorted place when there is none;
// NULL on memory failure.
GraphSegment* SegmentList_insert(EngineHandle* engine, SegmentList* list, i32 start, i32 end);
// The first node of the group with that end, or NULL; *before (may be
// NULL) receives the node after which that group begins or would begin
// (NULL: at the head).
SegmentListNode* SegmentList_find(EngineHandle* engine, const SegmentList* list, i32 end,
                                  SegmentListNode** before);
// The node with that range, or NULL; *before (may be NULL) receives its
// predecessor, or the node after which it would go (NULL: at the head).
SegmentListNode* SegmentList_locate(EngineHandle* engine, const SegmentList* list, i32 start,
                                    i32 end, SegmentListNode** before);

void GraphSegment_init(EngineHandle* engine, GraphSegment* seg, i32 start, i32 end);
void GraphSegment_free(EngineHandle* engine, GraphSegment* seg);
// Copies the path in; returns its index, -1 on memory failure.
i32 GraphSegment_appendPath(EngineHandle* engine, GraphSegment* seg, const LabelGraph* graph,
                            const LabelPath* path);
// Paths (the flag excluded); with distinct, those whose labels differ from
// every earlier path.
u32 GraphSegment_countPaths(EngineHandle* engine, const GraphSegment* seg,
                            const LabelGraph* graph, u8 distinct);
LabelPath* GraphSegment_pathAt(EngineHandle* engine, const GraphSegment* seg,
                               const LabelGraph* graph, u32 i, u8 distinct);
// True when no path before i reads the same labels.
bool GraphSegment_isDistinctPath(EngineHandle* engine, const GraphSegment* seg,
                                 const LabelGraph* graph, u32 i);

void GraphCandidate_init(EngineHandle* engine, GraphCandidate* cand);
void GraphCandidate_free(EngineHandle* engine, GraphCandidate* cand);
void GraphCandidate_reset(EngineHandle* engine, GraphCandidate* cand);
// Appends the path to the segment of its range and links that choice at
// the candidate's front, so a candidate lists its segments in the reverse
// order of addition. NULL on memory failure, the candidate unchanged.
GraphCandidateLink* GraphCandidate_addPath(EngineHandle* engine, GraphCandidate* cand,
                                           const LabelGraph* graph, SegmentList* list,
                                           const LabelPath* path);
u32 GraphCandidate_count(EngineHandle* engine, const GraphCandidate* cand);
GraphCandidateLink* GraphCandidate_at(EngineHandle* engine, const GraphCandidate* cand, u32 i);

// Init leaves the engine word as it is. Free and reset make every result
// enumerator of the result stale: any later use of one is refused.
void GraphResult_init(EngineHandle* engine, GraphResult* result);
void GraphResult_free(EngineHandle* engine, GraphResult* result);
void GraphResult_reset(EngineHandle* engine, GraphResult* result);
// The array grows to the next multiple of 10 candidates; NULL on failure.
GraphCandidate* GraphResult_appendCandidate(EngineHandle* engine, GraphResult* result);
u32 GraphResult_candidateCount(EngineHandle* engine, const GraphResult* result);
GraphCandidate* GraphResult_candidateAt(EngineHandle* engine, const GraphResult* result, u32 i);

// ---- Slot 38 ---------------------------------------------------------------------------------

// In slot order; entries 48-61 are the result enumerators'.
struct LabelGraphOps {
    void (*graphInit)(EngineHandle* engine, LabelGraph* graph);
    void (*graphDestroy)(EngineHandle* engine, LabelGraph* graph);
    void (*graphClear)(EngineHandle* engine, LabelGraph* graph);
    LabelGraphNode* (*findNode)(EngineHandle* engine, const LabelGraph* graph, i32 key);
    i32 (*addArc)(EngineHandle* engine, LabelGraph* graph, i32 key, i32 value, u8* found);
    u32 (*countArcs)(EngineHandle* engine, const LabelGraph* graph, i32 key, u8 distinct);
    LabelArc* (*arcAt)(EngineHandle* engine, const LabelGraph* graph, i32 key, u32 i,
                       u8 distinct);
    LabelArc* (*arcByHandle)(EngineHandle* engine, const LabelGraph* graph, u32 handle);
    LabelArc* (*resolveArc)(EngineHandle* engine, const LabelGraph* graph, u32 handle);
    u32 (*arcRank)(EngineHandle* engine, const LabelGraph* graph, u32 handle);
    bool (*setArcLabel)(EngineHandle* engine, LabelGraph* graph, u32 handle, const u16* label,
                        u32 run);
    u16* (*copyArcLabel)(EngineHandle* engine, const LabelGraph* graph, u32 handle, u16* begin,
                         u16* end);
    LabelGraphNode* (*dropLastArc)(EngineHandle* engine, LabelGraph* graph, i32 key);
    void (*pathInit)(EngineHandle* engine, LabelPath* path);
    void (*pathFini)(EngineHandle* engine, LabelPath* path);
    void (*pathReset)(EngineHandle* engine, LabelPath* path);
    u32 (*pathLastArc)(EngineHandle* engine, const LabelPath* path, const LabelGraph* graph);
    u32 (*pathLength)(EngineHandle* engine, const LabelPath* path, const LabelGraph* graph);
    u32 (*pathLabelLength)(EngineHandle* engine, const LabelPath* path,
                           const LabelGraph* graph);
    bool (*pathAppendArc)(EngineHandle* engine, LabelPath* path, LabelGraph* graph, i32 key,
                          i32 value, u8* found);
    bool (*pathSetLastLabel)(EngineHandle* engine, LabelPath* path, LabelGraph* graph,
                             const u16* label, u32 run);
    i32 (*pathRange)(EngineHandle* engine, const LabelPath* path, const LabelGraph* graph,
                     i32* start, i32* end);
    u32 (*pathArcAt)(EngineHandle* engine, const LabelPath* path, const LabelGraph* graph,
                     u32 i);
    u16 (*pathLastLabel)(EngineHandle* engine, const LabelPath* path, const LabelGraph* graph);
    u16 (*pathFirstLabel)(EngineHandle* engine, const LabelPath* path, const LabelGraph* graph);
    void (*listInit)(EngineHandle* engine, SegmentList* list);
    void (*listFree)(EngineHandle* engine, SegmentList* list);
    void (*listFreeNodes)(EngineHandle* engine, SegmentList* list);
    GraphSegment* (*listInsert)(EngineHandle* engine, SegmentList* list, i32 start, i32 end);
    SegmentListNode* (*listFind)(EngineHandle* engine, const SegmentList* list, i32 end,
                                 SegmentListNode** before);
    SegmentListNode* (*listLocate)(EngineHandle* engine, const SegmentList* list, i32 start,
                                   i32 end, SegmentListNode** before);
    void (*segmentInit)(EngineHandle* engine, GraphSegment* seg, i32 start, i32 end);
    void (*segmentFree)(EngineHandle* engine, GraphSegment* seg);
    i32 (*segmentAppendPath)(EngineHandle* engine, GraphSegment* seg, const LabelGraph* graph,
                             const LabelPath* path);
    u32 (*segmentCountPaths)(EngineHandle* engine, const GraphSegment* seg,
                             const LabelGraph* graph, u8 distinct);
    LabelPath* (*segmentPathAt)(EngineHandle* engine, const GraphSegment* seg,
                                const LabelGraph* graph, u32 i, u8 distinct);
    void (*candidateInit)(EngineHandle* engine, GraphCandidate* cand);
    void (*candidateFree)(EngineHandle* engine, GraphCandidate* cand);
    void (*candidateReset)(EngineHandle* engine, GraphCandidate* cand);
    GraphCandidateLink* (*candidateAddPath)(EngineHandle* engine, GraphCandidate* cand,
                                            const LabelGraph* graph, SegmentList* list,
                                            const LabelPath* path);
    u32 (*candidateCount)(EngineHandle* engine, const GraphCandidate* cand);
    GraphCandidateLink* (*candidateAt)(EngineHandle* engine, const GraphCandidate* cand, u32 i);
    void (*resultInit)(EngineHandle* engine, GraphResult* result);
    void (*resultFree)(EngineHandle* engine, GraphResult* result);
    void (*resultReset)(EngineHandle* engine, GraphResult* result);
    GraphCandidate* (*resultAppendCandidate)(EngineHandle* engine, GraphResult* result);
    u32 (*resultCandidateCount)(EngineHandle* engine, const GraphResult* result);
    GraphCandidate* (*resultCandidateAt)(EngineHandle* engine, const GraphResult* result, u32 i);
    // 48-61: result enumerators (result_enumerator.h). A cursor argument is
    // a caller's handle and is checked before use; a slot holds one.
    bool (*isKindA)(EngineHandle* engine, GraphResult* result, const void* cursor);
    bool (*isKindB)(EngineHandle* engine, GraphResult* result, const void* cursor);
    i32 (*enumeratorFree)(EngineHandle* engine, GraphResult* result, const void* unused,
                          void** slot);
    i32 (*reversed)(EngineHandle* engine, GraphResult* result, void* cursor, u8* out);
    i32 (*emitRange)(EngineHandle* engine, GraphResult* result, void* cursor, void* inputEngine,
                     i16* out);
    i32 (*range)(EngineHandle* engine, GraphResult* result, void* cursor, i32* out);
    i32 (*score)(EngineHandle* engine, GraphResult* result, void* cursor, i32* out);
    i32 (*value)(EngineHandle* engine, GraphResult* result, void* cursor, u32* out);
    i32 (*child)(EngineHandle* engine, GraphResult* result, void* cursor, void** slot);
    i32 (*stepChild)(EngineHandle* engine, GraphResult* result, void* parent, u32 level,
                     void** slot);
    i32 (*labels)(EngineHandle* engine, GraphResult* result, void* cursor, u16* out);
    i32 (*labelScore)(EngineHandle* engine, GraphResult* result, void* cursor, i32* out);
    i32 (*childB)(EngineHandle* engine, GraphResult* result, void* cursor, void** slot);
    i32 (*step)(EngineHandle* engine, GraphResult* result, void* cursor, void** slot);
};

extern const LabelGraphOps kLabelGraphOps;

#endif  // QR_ENGINE_RECOGNITION_LABEL_GRAPH_H
