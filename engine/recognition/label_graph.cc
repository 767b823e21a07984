// label_graph.cc - the label graph's node tree, its arcs and the paths that
// chain them (service slot 38, entries 0-24; the table itself is at the end
// of this file).
//
// Nodes live in an AVL tree ordered by key: insertion is Knuth's Algorithm
// 6.2.3A, which walks down once, remembers the deepest node whose balance
// was not 0 and rebalances there with at most a double rotation, so finding
// or adding a node costs O(log n) with no recursion and no stack. The tree
// is destroyed by rotating left children up until each node has none, then
// freeing it and moving right: O(n), no stack either.
//
// A node's arcs are an array that grows by half its size (at most 512
// arcs, the handle format's limit). A path's chain is walked through
// arcByHandle (one tree search per arc); every walk is bounded by the
// graph's arc count, and appendArc refuses to link an arc that is already on
// the chain, so chains stay open.
#include "engine/recognition/label_graph.h"

#include "engine/recognition/result_enumerator.h"

namespace {

// ---- Nodes ---------------------------------------------------------------------------------

LabelGraphNode* NewNode(EngineHandle* engine, i32 key) {
    auto* node =
        static_cast<LabelGraphNode*>(Mem(engine)->alloc(engine, sizeof(LabelGraphNode), 0, 0));
    if (node == nullptr) return nullptr;
    node->left = nullptr;
    node->right = nullptr;
    node->key = key;
    node->arcCount = 0;
    node->arcCapacity = 0;
    node->balance = 0;
    node->arcs = nullptr;
    node->score = NO_SCORE;
    return node;
}

void DestroyNode(EngineHandle* engine, LabelGraphNode* node) {
    if (node->arcs != nullptr) Mem(engine)->free(engine, node->arcs);
    Mem(engine)->free(engine, node);
}

void LabelArc_init(LabelArc* arc, i32 value) {
    arc->keyWord = static_cast<u16>((static_cast<u32>(value) & 0x3FFFu) | (ARC_KIND_ALIAS << 14));
    arc->label = ARC_NO_LABEL;
    arc->weight = 1.0f;
    arc->next = ARC_NONE;
}

void SetKind(LabelArc* arc, u16 kind, u16 label) {
    arc->keyWord = static_cast<u16>((arc->keyWord & 0x3FFFu) | (kind << 14));
    arc->label = label;
}

bool IsAlias(const LabelArc* arc) { return LabelArc_kind(arc) == ARC_KIND_ALIAS; }

// The index of the arc that arc i of the node stands for: aliases refer to
// earlier arcs, so following them ends; an arc without a label, or an alias
// that does not point backwards, stands for itself.
u32 ResolveIndex(const LabelGraphNode* node, u32 i) {
    while (IsAlias(&node->arcs[i]) && node->arcs[i].label < i) i = node->arcs[i].label;
    return i;
}

// The node and arc index of a handle, or NULL.
LabelGraphNode* NodeOfHandle(EngineHandle* engine, const LabelGraph* graph, u32 handle,
                             u32* index) {
    const i32 i = ArcHandle_index(handle);
    if (i < 0) return nullptr;
    LabelGraphNode* node = LabelGraph_findNode(engine, graph, ArcHandle_key(handle));
    if (node == nullptr || static_cast<u32>(i) >= node->arcCount) return nullptr;
    *index = static_cast<u32>(i);
    return node;
}

// The labels of a resolved arc: first label and how many times it repeats.
u32 ArcLabels(const LabelArc* arc, u16* label) {
    switch (LabelArc_kind(arc)) {
        case ARC_KIND_CODE:
            *label = arc->label;
            return 1;
        case ARC_KIND_RUN:
            *label = static_cast<u16>(LABEL_RUN_FIRST + (arc->label & 3u));
            return arc->label >> 2;
        default:
            *label = LABEL_NONE;
            return 0;
    }
}

}  // namespace

// ---- The tree --------------------------------------------------------------------------------

void LabelGraph_init(EngineHandle* /*engine*/, LabelGraph* graph) {
    graph->root = nullptr;
    graph->nodeCount = 0;
    graph->arcCount = 0;
}

void LabelGraph_destroy(EngineHandle* engine, LabelGraph* graph) {
    LabelGraphNode* node = graph->root;
    while (node != nullptr) {
        if (node->left != nullptr) {
            LabelGraphNode* left = node->left;
            node->left = left->right;
            left->right = node;
            node = left;
        } else {
            LabelGraphNode* right = node->right;
            DestroyNode(engine, node);
            node = right;
        }
    }
    graph->root = nullptr;
    graph->nodeCount = 0;
    graph->arcCount = 0;
}

void LabelGraph_clear(EngineHandle* engine, LabelGraph* graph) {
    LabelGraph_destroy(engine, graph);
    LabelGraph_init(engine, graph);
}

LabelGraphNode* LabelGraph_findNode(EngineHandle* /*engine*/, const LabelGraph* graph, i32 key) {
    LabelGraphNode* node = graph->root;
    while (node != nullptr && node->key != key) node = key < node->key ? node->left : node->right;
    return node;
}

LabelGraphNode* LabelGraph_insertNode(EngineHandle* engine, LabelGraph* graph, i32 key,
                                      u8* created) {
    if (created != nullptr) *created = 0;
    if (!NodeKey_isValid(key)) {
        RecordError(engine, QR_ERR_INVALID_VALUE);
        return nullptr;
    }
    if (graph->root == nullptr) {
        LabelGraphNode* node = NewNode(engine, key);
        if (node == nullptr) return nullptr;
        graph->root = node;
        ++graph->nodeCount;
        if (created != nullptr) *created = 1;
        return node;
    }
    // Down to the insertion point, remembering the deepest node s whose
    // balance is not 0 and the link that holds it.
    LabelGraphNode** sLink = &graph->root;
    LabelGraphNode* s = graph->root;
    LabelGraphNode* p = graph->root;
    LabelGraphNode* q;
    for (;;) {
        if (key == p->key) return p;
        LabelGraphNode** link = key < p->key ? &p->left : &p->right;
        if (*link == nullptr) {
            q = NewNode(engine, key);
            if (q == nullptr) return nullptr;
            *link = q;
            break;
        }
        if ((*link)->balance != 0) {
            sLink = link;
            s = *link;
        }
        p = *link;
    }
    ++graph->nodeCount;
    if (created != nullptr) *created = 1;

    // Every node between s and q was balanced and now leans towards q.
    const i8 a = key < s->key ? -1 : 1;
    LabelGraphNode* r = a < 0 ? s->left : s->right;
    for (LabelGraphNode* n = r; n != q;) {
        if (key < n->key) {
            n->balance = -1;
            n = n->left;
        } else {
            n->balance = 1;
            n = n->right;
        }
    }
    if (s->balance == 0) {  // s is the root and was balanced: the tree grew
        s->balance = a;
        return q;
    }
    if (s->balance == -a) {  // the shorter side grew
        s->balance = 0;
        return q;
    }
    // s leaned towards q already: rotate.
    LabelGraphNode* top;
    if (r->balance == a) {
        if (a < 0) {
            s->left = r->right;
            r->right = s;
        } else {
            s->right = r->left;
            r->left = s;
        }
        s->balance = 0;
        r->balance = 0;
        top = r;
    } else {
        LabelGraphNode* m;
        if (a < 0) {
            m = r->right;
            r->right = m->left;
            m->left = r;
            s->left = m->right;
            m->right = s;
        } else {
            m = r->left;
            r->left = m->right;
            m->right = r;
            s->right = m->left;
            m->left = s;
        }
        if (m->balance == a) {
            s->balance = static_cast<i8>(-a);
            r->balance = 0;
        } else if (m->balance == 0) {
            s->balance = 0;
            r->balance = 0;
        } else {
            s->balance = 0;
            r->balance = a;
        }
        m->balance = 0;
        top = m;
    }
    *sLink = top;
    return q;
}

// ---- Arcs ------------------------------------------------------------------------------------

i32 LabelGraph_addArc(EngineHandle* engine, LabelGraph* graph, i32 key, i32 value, u8* found) {
    if (found != nullptr) *found = 0;
    LabelGraphNode* node = LabelGraph_insertNode(engine, graph, key, nullptr);
    if (node == nullptr) return -1;
    if (value != -1) {
        for (u32 i = 0; i < node->arcCount; ++i) {
            if (LabelArc_value(&node->arcs[i]) == value) {
                if (found != nullptr) *found = 1;
                return static_cast<i32>(i);
            }
        }
    }
    if (node->arcCount >= NODE_MAX_ARCS) {
        RecordError(engine, QR_ERR_TABLE_FULL);
        return -1;
    }
    if (node->arcCount == node->arcCapacity) {
        u32 capacity = node->arcCapacity + node->arcCapacity / 2u;
        if (capacity < node->arcCount + 1u) capacity = node->arcCount + 1u;
        if (capacity > NODE_MAX_ARCS) capacity = NODE_MAX_ARCS;
        void* grown = Mem(engine)->realloc(engine, node->arcs,
                                           capacity * static_cast<u32>(sizeof(LabelArc)), 0, 0);
        if (grown == nullptr) return -1;
        node->arcs = static_cast<LabelArc*>(grown);
        node->arcCapacity = static_cast<u16>(capacity);
    }
    const u32 index = node->arcCount++;
    ++graph->arcCount;
    LabelArc_init(&node->arcs[index], value);
    return static_cast<i32>(index);
}

u32 LabelGraph_countArcs(EngineHandle* engine, const LabelGraph* graph, i32 key, u8 distinct) {
    const LabelGraphNode* node = LabelGraph_findNode(engine, graph, key);
    if (node == nullptr) return 0;
    if (!distinct) return node->arcCount;
    u32 n = 0;
    for (u32 i = 0; i < node->arcCount; ++i) n += IsAlias(&node->arcs[i]) ? 0u : 1u;
    return n;
}

LabelArc* LabelGraph_arcAt(EngineHandle* engine, const LabelGraph* graph, i32 key, u32 i,
                           u8 distinct) {
    LabelGraphNode* node = LabelGraph_findNode(engine, graph, key);
    if (node == nullptr) return nullptr;
    if (!distinct) return i < node->arcCount ? &node->arcs[i] : nullptr;
    for (u32 j = 0; j < node->arcCount; ++j) {
        if (IsAlias(&node->arcs[j])) continue;
        if (i == 0) return &node->arcs[j];
        --i;
    }
    return nullptr;
}

LabelArc* LabelGraph_arcByHandle(EngineHandle* engine, const LabelGraph* graph, u32 handle) {
    u32 index;
    LabelGraphNode* node = NodeOfHandle(engine, graph, handle, &index);
    return node == nullptr ? nullptr : &node->arcs[index];
}

LabelArc* LabelGraph_resolveArc(EngineHandle* engine, const LabelGraph* graph, u32 handle) {
    u32 index;
    LabelGraphNode* node = NodeOfHandle(engine, graph, handle, &index);
    return node == nullptr ? nullptr : &node->arcs[ResolveIndex(node, index)];
}

u32 LabelGraph_arcRank(EngineHandle* engine, const LabelGraph* graph, u32 handle) {
    u32 index;
    const LabelGraphNode* node = NodeOfHandle(engine, graph, handle, &index);
    if (node == nullptr) return 0;
    const u32 resolved = ResolveIndex(node, index);
    // An arc without a label is none of the node's non-alias arcs: it
    // answers their count, a rank that none of them has.
    const u32 before = IsAlias(&node->arcs[resolved]) ? node->arcCount : resolved;
    u32 rank = 0;
    for (u32 i = 0; i < before; ++i) rank += IsAlias(&node->arcs[i]) ? 0u : 1u;
    return rank;
}

bool LabelGraph_setArcLabel(EngineHandle* engine, LabelGraph* graph, u32 handle,
                            const u16* label, u32 run) {
    u32 index;
    LabelGraphNode* node = NodeOfHandle(engine, graph, handle, &index);
    if (node == nullptr || (run > 0 && label == nullptr)) {
        RecordError(engine, QR_ERR_INVALID_VALUE);
        return false;
    }
    u16 kind = ARC_KIND_RUN;
    u16 value = 0;
    if (run > 0) {
        if (*label >= LABEL_RUN_FIRST && *label <= LABEL_RUN_LAST) {
            // A longer run does not fit the 14 bits left beside k.
            if (run > ARC_MAX_RUN) {
                RecordError(engine, QR_ERR_INVALID_VALUE);
                return false;
            }
            value = static_cast<u16>((run << 2) | static_cast<u32>(*label - LABEL_RUN_FIRST));
        } else {
            kind = ARC_KIND_CODE;
            value = *label;
        }
    }
    for (u32 i = 0; i < index; ++i) {
        const LabelArc* earlier = &node->arcs[i];
        if (LabelArc_kind(earlier) == kind && earlier->label == value) {
            SetKind(&node->arcs[index], ARC_KIND_ALIAS, static_cast<u16>(i));
            return true;
        }
    }
    SetKind(&node->arcs[index], kind, value);
    return true;
}

u16* LabelGraph_copyArcLabel(EngineHandle* engine, const LabelGraph* graph, u32 handle,
                             u16* begin, u16* end) {
    const LabelArc* arc = LabelGraph_resolveArc(engine, graph, handle);
    if (arc == nullptr) return nullptr;
    u16 label;
    const u32 n = ArcLabels(arc, &label);
    if (static_cast<uintptr_t>(end - begin) < n) return nullptr;
    for (u32 i = 0; i < n; ++i) *--end = label;
    return end;
}

u32 LabelGraph_arcLabelCount(EngineHandle* engine, const LabelGraph* graph, u32 handle) {
    const LabelArc* arc = LabelGraph_resolveArc(engine, graph, handle);
    u16 label;
    return arc == nullptr ? 0u : ArcLabels(arc, &label);
}

LabelGraphNode* LabelGraph_dropLastArc(EngineHandle* engine, LabelGraph* graph, i32 key) {
    LabelGraphNode* node = LabelGraph_findNode(engine, graph, key);
    if (node != nullptr && node->arcCount > 0) {
        --node->arcCount;
        --graph->arcCount;
    }
    return node;
}

// ---- Paths -----------------------------------------------------------------------------------

namespace {

// Walks a chain from a handle: arc() is the current arc, NULL at the end.
// The walk ends at a handle without an arc and after as many arcs as the
// graph holds.
class ChainWalk {
public:
    ChainWalk(EngineHandle* engine, const LabelGraph* graph, u32 handle)
        : engine_(engine), graph_(graph), handle_(handle), budget_(graph->arcCount) {
        Load();
    }
    LabelArc* arc() const { return arc_; }
    u32 handle() const { return handle_; }
    void Next() {
        handle_ = arc_->next;
        Load();
    }

private:
    void Load() {
        arc_ = nullptr;
        if (budget_ == 0 || handle_ == ARC_NONE) return;
        --budget_;
        arc_ = LabelGraph_arcByHandle(engine_, graph_, handle_);
    }
    EngineHandle* engine_;
    const LabelGraph* graph_;
    u32 handle_;
    u32 budget_;
    LabelArc* arc_ = nullptr;
};

// Reads a chain's labels one at a time, runs expanded, in chain order.
class LabelWalk {
public:
    LabelWalk(EngineHandle* engine, const LabelGraph* graph, u32 first)
        : engine_(engine), graph_(graph), chain_(engine, graph, first) {
        Fill();
    }
    bool done() const { return left_ == 0; }
    u16 label() const { return label_; }
    void Next() {
        if (--left_ == 0) {
            chain_.Next();
            Fill();
        }
    }

private:
    // Moves to the next arc that has labels.
    void Fill() {
        for (; chain_.arc() != nullptr; chain_.Next()) {
            const LabelArc* arc = LabelGraph_resolveArc(engine_, graph_, chain_.handle());
            left_ = ArcLabels(arc, &label_);
            if (left_ > 0) return;
        }
        left_ = 0;
    }
    EngineHandle* engine_;
    const LabelGraph* graph_;
    ChainWalk chain_;
    u16 label_ = LABEL_NONE;
    u32 left_ = 0;
};

// The last handle of the chain that starts at a handle, ARC_NONE when that
// handle has no arc.
u32 ChainEnd(EngineHandle* engine, const LabelGraph* graph, u32 handle) {
    u32 last = ARC_NONE;
    for (ChainWalk walk(engine, graph, handle); walk.arc() != nullptr; walk.Next()) {
        last = walk.handle();
    }
    return last;
}

u16 ResolvedLabel(EngineHandle* engine, const LabelGraph* graph, u32 handle) {
    const LabelArc* arc = LabelGraph_resolveArc(engine, graph, handle);
    if (arc == nullptr) return LABEL_NONE;
    u16 label;
    ArcLabels(arc, &label);
    return label;
}

}  // namespace

void LabelPath_init(EngineHandle* /*engine*/, LabelPath* path) {
    path->first = ARC_NONE;
    path->weight = 1.0f;
}

void LabelPath_fini(EngineHandle* /*engine*/, LabelPath* /*path*/) {}

void LabelPath_reset(EngineHandle* engine, LabelPath* path) {
    LabelPath_fini(engine, path);
    LabelPath_init(engine, path);
}

u32 LabelPath_lastArc(EngineHandle* engine, const LabelPath* path, const LabelGraph* graph) {
    return ChainEnd(engine, graph, path->first);
}

u32 LabelPath_length(EngineHandle* engine, const LabelPath* path, const LabelGraph* graph) {
    u32 n = 0;
    for (ChainWalk walk(engine, graph, path->first); walk.arc() != nullptr; walk.Next()) ++n;
    return n;
}

u32 LabelPath_labelLength(EngineHandle* engine, const LabelPath* path, const LabelGraph* graph) {
    // At most 2^32 arcs of at most 2^14 labels each: a 64-bit sum cannot
    // overflow, and the answer saturates.
    u64 n = 0;
    for (ChainWalk walk(engine, graph, path->first); walk.arc() != nullptr; walk.Next()) {
        u16 label;
        n += ArcLabels(LabelGraph_resolveArc(engine, graph, walk.handle()), &label);
    }
    return n > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<u32>(n);
}

void LabelPath_copyLabels(EngineHandle* engine, const LabelPath* path, const LabelGraph* graph,
                          u16* out, u32 n) {
    // The chain runs from the last label to the first: each arc's labels go
    // just before those written already.
    u16* end = out + n;
    for (ChainWalk walk(engine, graph, path->first); walk.arc() != nullptr && end != nullptr;
         walk.Next()) {
        end = LabelGraph_copyArcLabel(engine, graph, walk.handle(), out, end);
    }
}

bool LabelPath_appendArc(EngineHandle* engine, LabelPath* path, LabelGraph* graph, i32 key,
                         i32 value, u8* found) {
    // The chain's end is taken before the arc is added: a chain may still
    // link to the handle of an arc dropped since, and a new arc that takes
    // that handle over would otherwise read as the end and be linked to
    // itself.
    const u32 last = LabelPath_lastArc(engine, path, graph);
    u8 existing = 0;
    const i32 index = LabelGraph_addArc(engine, graph, key, value, &existing);
    if (found != nullptr) *found = existing;
    if (index < 0) return false;
    const u32 handle = ArcHandle_make(key, static_cast<u32>(index));
    if (last == ARC_NONE) {
        path->first = handle;
        return true;
    }
    if (existing) {
        // An arc found again may already lead to the path's end: linking it
        // there would close a loop.
        if (ChainEnd(engine, graph, handle) == last) {
            RecordError(engine, QR_ERR_INVALID_VALUE);
            return false;
        }
    }
    LabelGraph_arcByHandle(engine, graph, last)->next = handle;
    return true;
}

bool LabelPath_setLastLabel(EngineHandle* engine, LabelPath* path, LabelGraph* graph,
                            const u16* label, u32 run) {
    const u32 last = LabelPath_lastArc(engine, path, graph);
    if (last == ARC_NONE) {
        RecordError(engine, QR_ERR_INVALID_OPERATION);
        return false;
    }
    return LabelGraph_setArcLabel(engine, graph, last, label, run);
}

i32 LabelPath_range(EngineHandle* engine, const LabelPath* path, const LabelGraph* graph,
                    i32* start, i32* end) {
    const u32 last = LabelPath_lastArc(engine, path, graph);
    i32 s = -1;
    i32 e = -1;
    if (last != ARC_NONE) {
        const i32 lastKey = ArcHandle_key(last);
        s = NodeKey_position(lastKey) - NodeKey_extent(lastKey);
        e = NodeKey_position(ArcHandle_key(path->first));
    }
    if (start != nullptr) *start = s;
    if (end != nullptr) *end = e;
    return e;
}

u32 LabelPath_arcAt(EngineHandle* engine, const LabelPath* path, const LabelGraph* graph, u32 i) {
    const u32 n = LabelPath_length(engine, path, graph);
    if (i >= n) return ARC_NONE;
    ChainWalk walk(engine, graph, path->first);
    for (u32 steps = n - 1u - i; steps > 0; --steps) walk.Next();
    return walk.handle();
}

u16 LabelPath_lastLabel(EngineHandle* engine, const LabelPath* path, const LabelGraph* graph) {
    return ResolvedLabel(engine, graph, LabelPath_lastArc(engine, path, graph));
}

u16 LabelPath_firstLabel(EngineHandle* engine, const LabelPath* path, const LabelGraph* graph) {
    return ResolvedLabel(engine, graph, path->first);
}

bool LabelPath_sameLabels(EngineHandle* engine, const LabelPath* a, const LabelPath* b,
                          const LabelGraph* graph) {
    if (LabelPath_labelLength(engine, a, graph) != LabelPath_labelLength(engine, b, graph)) {
        return false;
    }
    LabelWalk x(engine, graph, a->first);
    LabelWalk y(engine, graph, b->first);
    for (; !x.done() && !y.done(); x.Next(), y.Next()) {
        if (x.label() != y.label()) return false;
    }
    return x.done() && y.done();
}

// Slot 38.
const LabelGraphOps kLabelGraphOps = {
    LabelGraph_init,
    LabelGraph_destroy,
    LabelGraph_clear,
    LabelGraph_findNode,
    LabelGraph_addArc,
    LabelGraph_countArcs,
    LabelGraph_arcAt,
    LabelGraph_arcByHandle,
    LabelGraph_resolveArc,
    LabelGraph_arcRank,
    LabelGraph_setArcLabel,
    LabelGraph_copyArcLabel,
    LabelGraph_dropLastArc,
    LabelPath_init,
    LabelPath_fini,
    LabelPath_reset,
    LabelPath_lastArc,
    LabelPath_length,
    LabelPath_labelLength,
    LabelPath_appendArc,
    LabelPath_setLastLabel,
    LabelPath_range,
    LabelPath_arcAt,
    LabelPath_lastLabel,
    LabelPath_firstLabel,
    SegmentList_init,
    SegmentList_free,
    SegmentList_freeNodes,
    SegmentList_insert,
    SegmentList_find,
    SegmentList_locate,
    GraphSegment_init,
    GraphSegment_free,
    GraphSegment_appendPath,
    GraphSegment_countPaths,
    GraphSegment_pathAt,
    GraphCandidate_init,
    GraphCandidate_free,
    GraphCandidate_reset,
    GraphCandidate_addPath,
    GraphCandidate_count,
    GraphCandidate_at,
    GraphResult_init,
    GraphResult_free,
    GraphResult_reset,
    GraphResult_appendCandidate,
    GraphResult_candidateCount,
    GraphResult_candidateAt,
    ResultEnumerator_isKindA,
    ResultEnumerator_isKindB,
    ResultEnumerator_free,
    ResultEnumerator_reversed,
    ResultEnumerator_emitRange,
    ResultEnumerator_range,
    ResultEnumerator_score,
    ResultEnumerator_value,
    ResultEnumerator_child,
    ResultEnumerator_stepChild,
    ResultEnumerator_labels,
    ResultEnumerator_labelScore,
    ResultEnumerator_childB,
    ResultEnumerator_step,
};
