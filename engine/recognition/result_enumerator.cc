// result_enumerator.cc - the five levels of result enumerators and the
// entries through which the front end reaches them (service slot 38,
// entries 48-61).
//
// Each level is a table of eleven operations; an enumerator points to the
// table of its level, so its kind follows from its level and a caller's
// handle is trusted only after three checks: it is a live cursor, its first
// word is RESULT_ENUMERATOR_TAG, and neither it nor an ancestor is stale.
// Staleness is set, never cleared: freeing or resetting a result marks
// every enumerator of that result, and freeing an enumerator marks its
// children (a grandchild sees its stale parent on the walk up). Both scan
// the engine's cursor list once.
//
// Completing a segment: before a level-3 or level-5 enumerator advances,
// the segment it walks is completed once by the recognition engine that
// filled the result (its class's completeSegment), and then flagged.
#include "engine/recognition/result_enumerator.h"

#include "engine/recognition/engine_classes.h"

namespace {

// Kinds alternate down the levels: 2 and 4 are kind A; 1, 3 and 5 are kind B. So a kind-A
// enumerator opens kind-B children and the other way round, and the entries use the kind to refuse
// a handle from the wrong depth.
bool IsKindALevel(u32 level) { return level == 2 || level == 4; }

ResultEnumerator* AsEnumerator(void* cursor) { return static_cast<ResultEnumerator*>(cursor); }

// The tag is read after isCursor has confirmed the pointer, because reading through an unknown
// pointer is not allowed. Staleness is not looked at, so the two kind queries still answer for a
// stale enumerator.
bool IsLiveEnumerator(EngineHandle* engine, const void* cursor) {
    return cursor != nullptr && Api(engine)->isCursor(engine, cursor) &&
           static_cast<const ResultEnumerator*>(cursor)->tag == RESULT_ENUMERATOR_TAG;
}

// The links are cleared because the result or parent may be gone by the next call. Tag and level
// stay: Checked can then still report a stale handle as such, and ResultEnumerator_free can still
// release it.
void MarkStale(ResultEnumerator* e) {
    e->stale = 1;
    e->parent = nullptr;
    e->result = nullptr;
}

// Calls mark on every live enumerator for which match is true.
template <typename Match>
void MarkEnumerators(EngineHandle* engine, Match match) {
    // Marking frees nothing and leaves the list alone, so reading node->next after the body is
    // sound. A match that released cursors here would break the walk.
    for (HandleListNode* node = engine->data->cursors.used; node != nullptr; node = node->next) {
        auto* e = static_cast<ResultEnumerator*>(node->payload);
        if (e->tag == RESULT_ENUMERATOR_TAG && !e->stale && match(e)) MarkStale(e);
    }
}

// Frees an enumerator; its children go stale.
void Release(EngineHandle* engine, ResultEnumerator* e) {
    // Children must be marked while e still exists. Otherwise their parent links would point to
    // freed memory, which Checked would read on its walk up. Grandchildren keep a valid link to
    // the child, which stays allocated until its own release marks them in turn.
    MarkEnumerators(engine, [e](const ResultEnumerator* other) { return other->parent == e; });
    e->tag = 0;
    Api(engine)->freeCursor(engine, e);
}

// Any is for StepSlot, which steps enumerators of both kinds; the other entries name the kind they
// need.
enum class Kind { Any, A, B };

// The enumerator behind a caller's handle, or NULL with the error recorded.
ResultEnumerator* Checked(EngineHandle* engine, const GraphResult* result, void* cursor,
                          Kind kind) {
    // The order of the tests matters: the cursor test comes before the first read of the record,
    // and the tag test before its links are used. NULL is refused here too, so entries that give
    // NULL a meaning handle it before they call.
    if (cursor == nullptr || !Api(engine)->isCursor(engine, cursor)) {
        RecordError(engine, QR_ERR_INVALID_OPERATION);
        return nullptr;
    }
    ResultEnumerator* e = AsEnumerator(cursor);
    if (e->tag != RESULT_ENUMERATOR_TAG) {
        RecordError(engine, QR_ERR_INVALID_HANDLE);
        return nullptr;
    }
    // An ancestor that is not stale is live: its parent link can be read.
    for (const ResultEnumerator* up = e; up != nullptr; up = up->parent) {
        // The loop starts at e itself, then climbs. A level-5 enumerator whose level-3 ancestor
        // was freed is caught here: the level-4 one between them was marked, although the level-5
        // one was not.
        if (up->stale) {
            RecordError(engine, QR_ERR_INVALID_HANDLE);
            return nullptr;
        }
    }
    // This must follow the stale test. A stale enumerator has a NULL result, which would otherwise
    // match a caller that passes a NULL result.
    if (e->result != result) {
        RecordError(engine, QR_ERR_INVALID_HANDLE);
        return nullptr;
    }
    // A sound handle at the wrong level is an operation error (3), not a handle error (2), so a
    // caller can tell the two cases apart.
    if ((kind == Kind::A && !IsKindALevel(e->level)) ||
        (kind == Kind::B && IsKindALevel(e->level))) {
        RecordError(engine, QR_ERR_INVALID_OPERATION);
        return nullptr;
    }
    return e;
}

// Entries that answer a byte size use -1 for failure, so a size of 0, as for an empty label,
// remains a valid answer.
i32 Fail(EngineHandle* engine, i32 code) {
    RecordError(engine, code);
    return -1;
}

// ---- Shared pieces of the levels ---------------------------------------------------------

const ResultEnumeratorOps* LevelOps(u32 level);

// A new enumerator of a level below parent (NULL at level 1), with extra
// bytes after the record; NULL when allocCursor fails.
ResultEnumerator* Open(EngineHandle* engine, GraphResult* result, ResultEnumerator* parent,
                       u8 level, u32 extra) {
    // Only the common fields are set here. The state depends on the level, so each caller must
    // fill it before it hands the enumerator out.
    auto* e = static_cast<ResultEnumerator*>(
        Api(engine)->allocCursor(engine, static_cast<u32>(sizeof(ResultEnumerator)) + extra));
    if (e == nullptr) return nullptr;
    e->tag = RESULT_ENUMERATOR_TAG;
    e->level = level;
    e->stale = 0;
    e->ops = LevelOps(level);
    e->parent = parent;
    e->result = result;
    return e;
}

// The trailing bytes begin right after the record. Only level 4 is opened with extra bytes, one
// u32 per arc, so this may be used on level-4 enumerators alone.
u32* Handles(ResultEnumerator* e) { return reinterpret_cast<u32*>(e + 1); }

i32 OutOfRange(EngineHandle* engine) { return Fail(engine, QR_ERR_INVALID_OPERATION); }

// The 2n-byte size of n labels, or -1 (4) when it does not fit the answer.
i32 LabelBytes(EngineHandle* engine, u64 n) {
    // The limit is the largest n whose doubled value fits an i32: 2 * 0x3FFFFFFF is 0x7FFFFFFE,
    // while one label more would give 0x80000000, a negative answer.
    if (n > 0x3FFFFFFFu) return Fail(engine, QR_ERR_INVALID_VALUE);
    return static_cast<i32>(2u * n);
}

// The count is masked because pathCount also carries the SEGMENT_COMPLETE flag; unmasked, a
// completed segment would seem to have far more paths. A link whose index is not below the count
// has no path, and callers must skip it.
const LabelPath* PathOfLink(const GraphCandidateLink* link) {
    const GraphSegment* seg = link->segment;
    return link->pathIndex < (seg->pathCount & SEGMENT_COUNT_MASK) ? &seg->paths[link->pathIndex]
                                                                   : nullptr;
}

// The input engine's range of two positions into out (8 bytes).
i32 EmitRange(EngineHandle* engine, void* inputEngine, i32 first, i32 second, i16* out) {
    // A NULL out asks for the size and succeeds even without an input engine. The engine and its
    // optional inkRange matter only once there is something to write.
    if (out == nullptr) return 8;
    if (inputEngine == nullptr || InputEngine_class(inputEngine)->inkRange == nullptr) {
        return Fail(engine, QR_ERR_INVALID_OPERATION);
    }
    InputEngine_class(inputEngine)->inkRange(engine, inputEngine, first, second, out);
    return 8;
}

i32 Range(i32 start, i32 end, i32* out) {
    if (out != nullptr) {
        out[0] = start;
        out[1] = end;
    }
    return 8;
}

// A score that must be there: negative (or NaN) is none, error 3.
i32 GivenScore(EngineHandle* engine, f32 score, i32* out) {
    // The negated comparison is deliberate: NaN fails every comparison, so score < 0.0f would let
    // it pass. The test also precedes the look at out, so a size query fails when there is no
    // score.
    if (!(score >= 0.0f)) return Fail(engine, QR_ERR_INVALID_OPERATION);
    if (out != nullptr) *out = Score_toFixed16(score);
    return 4;
}

// Unlike GivenScore, this lets negative values through, since for these scores and weights the
// sign does not mean absence.
i32 AnyScore(f32 score, i32* out) {
    if (out != nullptr) *out = Score_toFixed16(score);
    return 4;
}

// Completes the segment of a link once; false when the engine failed, or
// when it made the enumerator stale meanwhile (2).
bool Complete(EngineHandle* engine, ResultEnumerator* self, GraphCandidateLink* link) {
    // The flag lives in the segment, not in the enumerator, so several enumerators over one
    // segment, at level 3 or level 5, share a single completion.
    if (link->segment->pathCount & SEGMENT_COMPLETE) return true;
    GraphResult* result = self->result;
    void* recognizer = result->engineObject;
    if (recognizer != nullptr) {
        const RecognitionEngineClass* cls = RecognitionEngine_class(recognizer);
        // When the engine fails, the flag stays unset, so the next advance tries the completion
        // again. A result without an engine, or an engine class without this operation, has
        // nothing to add and is flagged at once.
        if (cls->completeSegment != nullptr &&
            !cls->completeSegment(engine, recognizer, result, link)) {
            return false;
        }
        // The engine call may have dropped the result. Then self->result is NULL and link may no
        // longer exist, so neither may be touched after this point.
        if (self->stale) {
            RecordError(engine, QR_ERR_INVALID_HANDLE);
            return false;
        }
    }
    // The flag is set after the engine call and with OR, which keeps whatever path count the
    // engine left in the same word.
    link->segment->pathCount |= SEGMENT_COMPLETE;
    return true;
}

// ---- Operations a level does not answer --------------------------------------------------

bool NoChild(EngineHandle* engine, ResultEnumerator*, ResultEnumerator**) {
    // *child is left unwritten, so a caller may read it only after a true answer; both child
    // entries return -1 before they would use it.
    RecordError(engine, QR_ERR_INVALID_OPERATION);
    return false;
}
i32 NoFlag(EngineHandle* engine, ResultEnumerator*, u8*) { return OutOfRange(engine); }
i32 NoEmit(EngineHandle* engine, ResultEnumerator*, void*, i16*) { return OutOfRange(engine); }
i32 NoI32(EngineHandle* engine, ResultEnumerator*, i32*) { return OutOfRange(engine); }
i32 NoLabels(EngineHandle* engine, ResultEnumerator*, u16*) { return OutOfRange(engine); }
// No error is recorded: having no score is a plain answer to this question, not a failed request.
bool NoScore(EngineHandle*, ResultEnumerator*) { return false; }
bool NoValue(EngineHandle* engine, ResultEnumerator*, u32*) {
    RecordError(engine, QR_ERR_INVALID_OPERATION);
    return false;
}

// ---- Level 1: the candidates of the result ---------------------------------------------------

GraphCandidate* CurrentCandidate(ResultEnumerator* self) {
    // The position is an index checked against the count on each use, so a position past the last
    // candidate gives NULL rather than a wild pointer.
    GraphResult* result = self->result;
    return self->state.candidate < result->candidateCount
               ? &result->candidates[self->state.candidate]
               : nullptr;
}

bool AdvanceCandidate(EngineHandle*, ResultEnumerator* self, u32, u8* end) {
    // With two candidates, the first step moves to 1 and leaves end at 0; the second moves to 2
    // and sets it, upon which StepSlot frees the enumerator.
    ++self->state.candidate;
    *end = self->state.candidate >= self->result->candidateCount ? 1 : 0;
    return true;
}

bool OpenLinks(EngineHandle* engine, ResultEnumerator* self, ResultEnumerator** child) {
    const GraphCandidate* cand = CurrentCandidate(self);
    if (cand == nullptr) return NoChild(engine, self, child);
    *child = nullptr;
    // A candidate without links is a success with a NULL child, not an error. It also keeps the
    // rule that a level-2 enumerator always starts on a link.
    if (cand->links == nullptr) return true;
    ResultEnumerator* e = Open(engine, self->result, self, 2, 0);
    if (e == nullptr) return false;
    e->state.link = cand->links;
    *child = e;
    return true;
}

// Works in two passes over the links: the first adds up the label lengths, the second copies. Both
// skip links without a path, so they agree on the size. Paths of 3 and 2 labels answer 10 bytes,
// and the second path is written at out + 3. No terminator is added.
i32 CandidateLabels(EngineHandle* engine, ResultEnumerator* self, u16* out) {
    const GraphCandidate* cand = CurrentCandidate(self);
    if (cand == nullptr) return OutOfRange(engine);
    const LabelGraph* graph = &self->result->graph;
    // A 64-bit sum, so that many 32-bit lengths cannot wrap to a small total and slip past the
    // limit in LabelBytes.
    u64 total = 0;
    for (const GraphCandidateLink* link = cand->links; link != nullptr; link = link->next) {
        const LabelPath* path = PathOfLink(link);
        if (path != nullptr) total += LabelPath_labelLength(engine, path, graph);
    }
    const i32 size = LabelBytes(engine, total);
    // A NULL out is the size query. With a buffer, the caller must provide at least the size
    // answered here, as no capacity is passed in.
    if (size < 0 || out == nullptr) return size;
    for (const GraphCandidateLink* link = cand->links; link != nullptr; link = link->next) {
        const LabelPath* path = PathOfLink(link);
        if (path == nullptr) continue;
        const u32 n = LabelPath_labelLength(engine, path, graph);
        LabelPath_copyLabels(engine, path, graph, out, n);
        out += n;
    }
    return size;
}

i32 CandidateScore(EngineHandle* engine, ResultEnumerator* self, i32* out) {
    const GraphCandidate* cand = CurrentCandidate(self);
    if (cand == nullptr) return OutOfRange(engine);
    return AnyScore(cand->score, out);
}

// ---- Level 2: the links of one candidate ------------------------------------------------------

bool AdvanceByLink(EngineHandle*, ResultEnumerator* self, u32, u8* end) {
    // The link is not NULL on entry: OpenLinks starts on a real link, and StepSlot frees the
    // enumerator as soon as the list ends. The other level-2 operations rely on this and do not
    // test it.
    self->state.link = self->state.link->next;
    *end = self->state.link == nullptr ? 1 : 0;
    return true;
}

bool OpenPaths(EngineHandle* engine, ResultEnumerator* self, ResultEnumerator** child) {
    GraphCandidateLink* link = self->state.link;
    *child = nullptr;
    // The masked count is tested, since the completion flag alone would make the word nonzero for
    // a segment without paths. Such a segment gives a NULL child and success.
    if ((link->segment->pathCount & SEGMENT_COUNT_MASK) == 0) return true;
    ResultEnumerator* e = Open(engine, self->result, self, 3, 0);
    if (e == nullptr) return false;
    e->state.paths.link = link;
    // The walk starts at path 0 without the distinctness test, which applies from the first step
    // on.
    e->state.paths.path = 0;
    *child = e;
    return true;
}

i32 LinkReversed(EngineHandle*, ResultEnumerator* self, u8* out) {
    // Start 4 and end 9 give 0; start 9 and end 4 give 1. A start of -1 also counts as reversed,
    // whatever the end is.
    const GraphSegment* seg = self->state.link->segment;
    if (out != nullptr) *out = (seg->start == -1 || seg->end < seg->start) ? 1 : 0;
    return 1;
}

i32 LinkEmitRange(EngineHandle* engine, ResultEnumerator* self, void* inputEngine, i16* out) {
    const GraphSegment* seg = self->state.link->segment;
    return EmitRange(engine, inputEngine, seg->start, seg->end, out);
}

i32 LinkRange(EngineHandle*, ResultEnumerator* self, i32* out) {
    // The positions are given as stored, so a reversed segment yields a first value larger than
    // the second.
    const GraphSegment* seg = self->state.link->segment;
    return Range(seg->start, seg->end, out);
}

bool LinkHasScore(EngineHandle*, ResultEnumerator* self) {
    return self->state.link->segment->score >= 0.0f;
}

i32 LinkScore(EngineHandle* engine, ResultEnumerator* self, i32* out) {
    return GivenScore(engine, self->state.link->segment->score, out);
}

// The index of the path that this candidate uses, counted over all paths of the segment. The
// level-3 walk skips repeated paths, so this is not the number of steps needed to reach that path
// there.
bool LinkValue(EngineHandle*, ResultEnumerator* self, u32* out) {
    *out = self->state.link->pathIndex;
    return true;
}

// ---- Level 3: the distinct paths of a link's segment ------------------------------------------

const LabelPath* CurrentPath(ResultEnumerator* self) {
    // Compared with the masked count, because the flag bit shares the word.
    const GraphSegment* seg = self->state.paths.link->segment;
    return self->state.paths.path < (seg->pathCount & SEGMENT_COUNT_MASK)
               ? &seg->paths[self->state.paths.path]
               : nullptr;
}

bool AdvanceDistinctPath(EngineHandle* engine, ResultEnumerator* self, u32, u8* end) {
    GraphCandidateLink* link = self->state.paths.link;
    // Completion comes first because it may change the segment's paths; the segment and its count
    // are therefore read after it. On failure the position is unchanged, and the caller can step
    // again.
    if (!Complete(engine, self, link)) return false;
    const GraphSegment* seg = link->segment;
    const LabelGraph* graph = &self->result->graph;
    const u32 n = seg->pathCount & SEGMENT_COUNT_MASK;
    // Looks for the next path that is distinct. With 4 paths of which path 1 is a repeat, a step
    // from 0 skips 1 and stops at 2. If no distinct path is left, i reaches n and the walk ends.
    u32 i = self->state.paths.path + 1u;
    while (i < n && !GraphSegment_isDistinctPath(engine, seg, graph, i)) ++i;
    self->state.paths.path = i;
    *end = i >= n ? 1 : 0;
    return true;
}

bool OpenArcs(EngineHandle* engine, ResultEnumerator* self, ResultEnumerator** child) {
    const LabelPath* path = CurrentPath(self);
    if (path == nullptr) return NoChild(engine, self, child);
    const LabelGraph* graph = &self->result->graph;
    *child = nullptr;
    const u32 n = LabelPath_length(engine, path, graph);
    if (n == 0) return true;
    // Keeps the record size plus 4 * n within 32 bits. A wrapped sum would allocate a block too
    // small for the loop that fills it.
    if (n > (0xFFFFFFFFu - sizeof(ResultEnumerator)) / 4u) {
        RecordError(engine, QR_ERR_OUT_OF_MEMORY);
        return false;
    }
    ResultEnumerator* e = Open(engine, self->result, self, 4, 4u * n);
    if (e == nullptr) return false;
    e->state.arcs.count = n;
    e->state.arcs.position = 0;
    // Element n - 1 holds the path's first handle, element 0 the chain's
    // last arc: reading order.
    u32* handles = Handles(e);
    // The chain links run from the last arc in reading order to the first, so it cannot be walked
    // forward; copying the handles into an array makes that possible. A chain a, b, c is stored as
    // c, b, a, and position 0 is then c.
    u32 handle = path->first;
    for (u32 i = n; i > 0; --i) {
        handles[i - 1u] = handle;
        handle = LabelGraph_arcByHandle(engine, graph, handle)->next;
    }
    *child = e;
    return true;
}

i32 PathLabels(EngineHandle* engine, ResultEnumerator* self, u16* out) {
    const LabelPath* path = CurrentPath(self);
    if (path == nullptr) return OutOfRange(engine);
    const LabelGraph* graph = &self->result->graph;
    const u32 n = LabelPath_labelLength(engine, path, graph);
    const i32 size = LabelBytes(engine, n);
    // The test for a positive size covers both an empty path, with nothing to copy, and the -1 of
    // a path that is too long.
    if (size > 0 && out != nullptr) LabelPath_copyLabels(engine, path, graph, out, n);
    return size;
}

i32 PathWeight(EngineHandle* engine, ResultEnumerator* self, i32* out) {
    const LabelPath* path = CurrentPath(self);
    if (path == nullptr) return OutOfRange(engine);
    return AnyScore(path->weight, out);
}

// ---- Level 4: the arcs of one path, in reading order -----------------------------------------

u32 CurrentHandle(ResultEnumerator* self) { return Handles(self)[self->state.arcs.position]; }

// The node is looked up by its key on each call and no pointer is kept, so callers must expect
// NULL when the graph has no such node.
LabelGraphNode* CurrentNode(EngineHandle* engine, ResultEnumerator* self) {
    return LabelGraph_findNode(engine, &self->result->graph, ArcHandle_key(CurrentHandle(self)));
}

// The position is valid on entry, since OpenArcs opens no enumerator for an empty path and
// StepSlot frees this one once the count is reached.
bool AdvanceByCount(EngineHandle*, ResultEnumerator* self, u32, u8* end) {
    ++self->state.arcs.position;
    *end = self->state.arcs.position >= self->state.arcs.count ? 1 : 0;
    return true;
}

// The first arc from index i on that is not an alias: level 5 walks the
// arcs that the node's distinct count counts, so an arc without a label
// (kept as an alias of none) is never an alternative.
u32 NextNodeArc(const LabelGraphNode* node, u32 i) {
    while (i < node->arcCount && LabelArc_kind(&node->arcs[i]) == ARC_KIND_ALIAS) ++i;
    return i;
}

bool OpenNodeArcs(EngineHandle* engine, ResultEnumerator* self, ResultEnumerator** child) {
    const LabelGraphNode* node = CurrentNode(engine, self);
    *child = nullptr;
    if (node == nullptr) return true;
    const u32 first = NextNodeArc(node, 0);
    // A node that holds nothing but aliases has no alternatives to walk, so it gives a NULL child
    // and success, as does a missing node.
    if (first >= node->arcCount) return true;
    ResultEnumerator* e = Open(engine, self->result, self, 5, 0);
    if (e == nullptr) return false;
    // Key and index are kept instead of an arc pointer, because AdvanceArc may run the engine's
    // completion, after which an old pointer into the graph might not hold.
    e->state.nodeArcs.key = node->key;
    e->state.nodeArcs.arc = first;
    *child = e;
    return true;
}

i32 ArcReversed(EngineHandle*, ResultEnumerator* self, u8* out) {
    // Bit 20 is the sign of the node's extent.
    if (out != nullptr) *out = static_cast<u8>((CurrentHandle(self) >> 20) & 1u);
    return 1;
}

i32 ArcEmitRange(EngineHandle* engine, ResultEnumerator* self, void* inputEngine, i16* out) {
    const i32 key = ArcHandle_key(CurrentHandle(self));
    // The node's position is the end of its range and the extent leads back to the start. Position
    // 12 with extent 5 gives 7 to 12; extent -3 gives 15 to 12, a reversed range, in line with the
    // sign bit that ArcReversed reads.
    const i32 position = NodeKey_position(key);
    return EmitRange(engine, inputEngine, position - NodeKey_extent(key), position, out);
}

i32 ArcRange(EngineHandle*, ResultEnumerator* self, i32* out) {
    const i32 key = ArcHandle_key(CurrentHandle(self));
    const i32 position = NodeKey_position(key);
    return Range(position - NodeKey_extent(key), position, out);
}

bool ArcHasScore(EngineHandle* engine, ResultEnumerator* self) {
    const LabelGraphNode* node = CurrentNode(engine, self);
    // A missing node is answered with false and no error here, while ArcScore records error 3 for
    // the same case.
    return node != nullptr && node->score >= 0.0f;
}

i32 ArcScore(EngineHandle* engine, ResultEnumerator* self, i32* out) {
    const LabelGraphNode* node = CurrentNode(engine, self);
    if (node == nullptr) return OutOfRange(engine);
    return GivenScore(engine, node->score, out);
}

bool ArcValue(EngineHandle* engine, ResultEnumerator* self, u32* out) {
    *out = LabelGraph_arcRank(engine, &self->result->graph, CurrentHandle(self));
    return true;
}

// ---- Level 5: the non-alias arcs of one node ---------------------------------------------------

u32 CurrentNodeArc(ResultEnumerator* self) {
    // Rebuilds the handle of the current arc from the stored key and index, in the form the
    // graph's lookup functions take.
    return ArcHandle_make(self->state.nodeArcs.key, self->state.nodeArcs.arc);
}

bool AdvanceArc(EngineHandle* engine, ResultEnumerator* self, u32, u8* end) {
    // The segment is that of the level-3 enumerator above the path.
    const ResultEnumerator* paths = self->parent->parent;
    // The chain is 5, 4, 3, because each level is opened only from the one above it. Checked has
    // just found no stale ancestor, so both parent links can be followed.
    if (paths != nullptr && paths->level == 3 && !Complete(engine, self, paths->state.paths.link)) {
        return false;
    }
    // The lookup must come after the completion, which may have changed the node's arcs or the
    // graph's storage.
    const LabelGraphNode* node =
        LabelGraph_findNode(engine, &self->result->graph, self->state.nodeArcs.key);
    u32 i = self->state.nodeArcs.arc + 1u;
    // Aliases are skipped as they were when the enumerator was opened. With arcs 0 to 3 and arc 2
    // an alias, a step from 1 lands on 3. If the node is gone, the walk ends.
    if (node != nullptr) i = NextNodeArc(node, i);
    self->state.nodeArcs.arc = i;
    *end = node == nullptr || i >= node->arcCount ? 1 : 0;
    return true;
}

// Level 5 is the lowest. Asking for its child succeeds with NULL, unlike NoChild, so a caller can
// descend generically and stop at the first NULL.
bool NoNodeChild(EngineHandle*, ResultEnumerator*, ResultEnumerator** child) {
    *child = nullptr;
    return true;
}

i32 NodeArcLabels(EngineHandle* engine, ResultEnumerator* self, u16* out) {
    const LabelGraph* graph = &self->result->graph;
    const u32 handle = CurrentNodeArc(self);
    // Tested first so that an arc that cannot be found is reported as error 3 and not mistaken for
    // an arc with an empty label.
    if (LabelGraph_arcByHandle(engine, graph, handle) == nullptr) return OutOfRange(engine);
    const u32 n = LabelGraph_arcLabelCount(engine, graph, handle);
    if (out != nullptr) LabelGraph_copyArcLabel(engine, graph, handle, out, out + n);
    return LabelBytes(engine, n);
}

i32 NodeArcWeight(EngineHandle* engine, ResultEnumerator* self, i32* out) {
    const LabelArc* arc =
        LabelGraph_arcByHandle(engine, &self->result->graph, CurrentNodeArc(self));
    if (arc == nullptr) return OutOfRange(engine);
    return AnyScore(arc->weight, out);
}

// ---- The level tables --------------------------------------------------------------------------

constexpr ResultEnumeratorOps kOverResult = {
    AdvanceCandidate, OpenLinks, NoChild,         NoFlag,  NoEmit, NoI32,
    CandidateLabels,  CandidateScore, NoScore,    NoI32,   NoValue,
};
// Kind-A tables (levels 2 and 4) fill the third slot and the direction, range, score and value
// operations; kind-B tables fill the second slot and the label operations. Checked compares the
// kind first, so the entries do not reach the fillers. The order must match the members of
// ResultEnumeratorOps.
constexpr ResultEnumeratorOps kOverLinks = {
    AdvanceByLink, NoChild, OpenPaths, LinkReversed, LinkEmitRange, LinkRange,
    NoLabels,      NoI32,   LinkHasScore, LinkScore, LinkValue,
};
constexpr ResultEnumeratorOps kOverDistinctPaths = {
    AdvanceDistinctPath, OpenArcs, NoChild, NoFlag,  NoEmit, NoI32,
    PathLabels,          PathWeight, NoScore, NoI32, NoValue,
};
constexpr ResultEnumeratorOps kOverPathElements = {
    AdvanceByCount, NoChild, OpenNodeArcs, ArcReversed, ArcEmitRange, ArcRange,
    NoLabels,       NoI32,   ArcHasScore,  ArcScore,    ArcValue,
};
constexpr ResultEnumeratorOps kOverNodeArcs = {
    AdvanceArc,    NoNodeChild,   NoChild, NoFlag,  NoEmit, NoI32,
    NodeArcLabels, NodeArcWeight, NoScore, NoI32,   NoValue,
};

// Open is called with levels 1 to 5 only, so the default case stands for level 5. A new level
// needs its own case, or it would silently get the level-5 table.
const ResultEnumeratorOps* LevelOps(u32 level) {
    switch (level) {
        case 1: return &kOverResult;
        case 2: return &kOverLinks;
        case 3: return &kOverDistinctPaths;
        case 4: return &kOverPathElements;
        default: return &kOverNodeArcs;
    }
}

// Steps the enumerator in *slot; frees it and clears the slot at its end.
i32 StepSlot(EngineHandle* engine, GraphResult* result, u32 level, void** slot) {
    // An empty slot is a success, so a caller may step once more after the end without an error.
    if (slot == nullptr || *slot == nullptr) return 4;
    ResultEnumerator* e = Checked(engine, result, *slot, Kind::Any);
    if (e == nullptr) return -1;
    u8 end = 0;
    // When the advance fails, the enumerator stays in the slot at its old position. A successful
    // step does not touch its children: those opened at an earlier position stay usable until this
    // enumerator is freed.
    if (!e->ops->advance(engine, e, level, &end)) return -1;
    if (end) {
        Release(engine, e);
        *slot = nullptr;
    }
    return 4;
}

// The candidate-0 range that the entries without a cursor answer.
bool ResultRange(EngineHandle* engine, const GraphResult* result, i32* start, i32* end) {
    // A range needs a first and a last link, so a result without candidates, or whose best-placed
    // candidate 0 has no links, is error 3.
    if (result == nullptr || result->candidateCount == 0 ||
        result->candidates[0].links == nullptr) {
        RecordError(engine, QR_ERR_INVALID_OPERATION);
        return false;
    }
    // The range runs from the start of the first link's segment to the end of the last one's.
    // Segments 0 to 14 and 15 to 30 give 0 and 30; the ones between are not looked at.
    const GraphCandidateLink* first = result->candidates[0].links;
    const GraphCandidateLink* last = first;
    while (last->next != nullptr) last = last->next;
    *start = first->segment->start;
    *end = last->segment->end;
    return true;
}

}  // namespace

// Converts to 16.16 fixed point, cutting toward zero: 1.5 gives 98304 and 0.75 gives 49152. Values
// out of range are clamped, so 32768.0 gives 0x7FFFFFFF.
i32 Score_toFixed16(f32 value) {
    const double scaled = static_cast<double>(value) * 65536.0;
    // Only NaN differs from itself. It has to be caught here, as it would pass both clamps and
    // reach a cast whose result is undefined.
    if (scaled != scaled) return 0;
    if (scaled >= 2147483647.0) return 0x7FFFFFFF;
    // Written as a subtraction because 2147483648 does not fit an int, so the minimum cannot be
    // written as one negated int literal.
    if (scaled <= -2147483648.0) return static_cast<i32>(-2147483647 - 1);
    return static_cast<i32>(scaled);
}

// To be called while the result is going away or being reset. Enumerators of every level carry the
// result pointer, so one pass marks them all; their memory remains until each is freed.
void ResultEnumerator_dropResult(EngineHandle* engine, const GraphResult* result) {
    MarkEnumerators(engine, [result](const ResultEnumerator* e) { return e->result == result; });
}

// ---- Entries 48-61 ------------------------------------------------------------------------------

bool ResultEnumerator_isKindA(EngineHandle* engine, GraphResult* /*result*/, const void* cursor) {
    // NULL stands for the result as a whole and counts as kind A, which matches the kind-A
    // entries: they accept a NULL cursor and answer for the result.
    if (cursor == nullptr) return true;
    return IsLiveEnumerator(engine, cursor) &&
           IsKindALevel(static_cast<const ResultEnumerator*>(cursor)->level);
}

bool ResultEnumerator_isKindB(EngineHandle* engine, GraphResult* /*result*/, const void* cursor) {
    return IsLiveEnumerator(engine, cursor) &&
           !IsKindALevel(static_cast<const ResultEnumerator*>(cursor)->level);
}

i32 ResultEnumerator_free(EngineHandle* engine, GraphResult* result, const void* /*unused*/,
                          void** slot) {
    if (slot == nullptr || *slot == nullptr) return 4;
    void* cursor = *slot;
    // Checked is not used here because it refuses stale enumerators, and those must still be freed
    // or their memory would stay with the engine.
    if (!Api(engine)->isCursor(engine, cursor)) return Fail(engine, QR_ERR_INVALID_OPERATION);
    ResultEnumerator* e = AsEnumerator(cursor);
    if (e->tag != RESULT_ENUMERATOR_TAG) return Fail(engine, QR_ERR_INVALID_HANDLE);
    // A stale enumerator can always be freed; a live one only by its result.
    if (!e->stale && e->result != result) return Fail(engine, QR_ERR_INVALID_HANDLE);
    Release(engine, e);
    *slot = nullptr;
    return 4;
}

i32 ResultEnumerator_reversed(EngineHandle* engine, GraphResult* result, void* cursor, u8* out) {
    if (cursor == nullptr) {
        // A result as a whole is never reported as reversed, but it needs at least one candidate
        // for the question to make sense.
        if (result == nullptr || result->candidateCount == 0) {
            return Fail(engine, QR_ERR_INVALID_OPERATION);
        }
        if (out != nullptr) *out = 0;
        return 1;
    }
    ResultEnumerator* e = Checked(engine, result, cursor, Kind::A);
    return e == nullptr ? -1 : e->ops->reversed(engine, e, out);
}

i32 ResultEnumerator_emitRange(EngineHandle* engine, GraphResult* result, void* cursor,
                               void* inputEngine, i16* out) {
    if (cursor == nullptr) {
        i32 start;
        i32 end;
        if (!ResultRange(engine, result, &start, &end)) return -1;
        return EmitRange(engine, inputEngine, start, end, out);
    }
    ResultEnumerator* e = Checked(engine, result, cursor, Kind::A);
    return e == nullptr ? -1 : e->ops->emitRange(engine, e, inputEngine, out);
}

i32 ResultEnumerator_range(EngineHandle* engine, GraphResult* result, void* cursor, i32* out) {
    if (cursor == nullptr) {
        i32 start;
        i32 end;
        if (!ResultRange(engine, result, &start, &end)) return -1;
        return Range(start, end, out);
    }
    ResultEnumerator* e = Checked(engine, result, cursor, Kind::A);
    return e == nullptr ? -1 : e->ops->range(engine, e, out);
}

i32 ResultEnumerator_score(EngineHandle* engine, GraphResult* result, void* cursor, i32* out) {
    if (cursor == nullptr) {
        // The result's own score is used here, so unlike the range entries this does not need a
        // candidate; a negative score is still error 3.
        if (result == nullptr) return Fail(engine, QR_ERR_INVALID_OPERATION);
        return GivenScore(engine, result->score, out);
    }
    ResultEnumerator* e = Checked(engine, result, cursor, Kind::A);
    return e == nullptr ? -1 : e->ops->score(engine, e, out);
}

i32 ResultEnumerator_value(EngineHandle* engine, GraphResult* result, void* cursor, u32* out) {
    ResultEnumerator* e = nullptr;
    if (cursor != nullptr) {
        // The handle is checked before out is looked at, so a bad cursor fails even in a size
        // query.
        e = Checked(engine, result, cursor, Kind::A);
        if (e == nullptr) return -1;
    }
    if (out == nullptr) return 4;
    if (e == nullptr) {
        *out = 0;
        return 4;
    }
    return e->ops->value(engine, e, out) ? 4 : -1;
}

i32 ResultEnumerator_child(EngineHandle* engine, GraphResult* result, void* cursor, void** slot) {
    if (cursor == nullptr) {
        if (slot == nullptr) return 4;
        // An empty result is a success with a NULL slot, so a caller's loop over candidates simply
        // does not start.
        if (result == nullptr || result->candidateCount == 0) {
            *slot = nullptr;
            return 4;
        }
        // The top enumerator has no parent, which ends the walk in Checked. The slot is
        // overwritten without freeing what it held, so the caller must release an earlier
        // enumerator first.
        ResultEnumerator* top = Open(engine, result, nullptr, 1, 0);
        if (top == nullptr) return -1;
        top->state.candidate = 0;
        *slot = top;
        return 4;
    }
    ResultEnumerator* e = Checked(engine, result, cursor, Kind::A);
    if (e == nullptr) return -1;
    if (slot == nullptr) return 4;
    ResultEnumerator* child;
    if (!e->ops->childA(engine, e, &child)) return -1;
    *slot = child;
    return 4;
}

i32 ResultEnumerator_stepChild(EngineHandle* engine, GraphResult* result, void* parent,
                               u32 level, void** slot) {
    // The parent is only validated; it is not compared with the parent of the enumerator in the
    // slot. The level is passed on to advance, and none of the five advance operations uses it.
    if (parent != nullptr && Checked(engine, result, parent, Kind::A) == nullptr) return -1;
    return StepSlot(engine, result, level, slot);
}

i32 ResultEnumerator_labels(EngineHandle* engine, GraphResult* result, void* cursor, u16* out) {
    // There is no NULL case in the kind-B entries: Checked turns a NULL cursor into error 3.
    ResultEnumerator* e = Checked(engine, result, cursor, Kind::B);
    return e == nullptr ? -1 : e->ops->labels(engine, e, out);
}

i32 ResultEnumerator_labelScore(EngineHandle* engine, GraphResult* result, void* cursor,
                                i32* out) {
    ResultEnumerator* e = Checked(engine, result, cursor, Kind::B);
    return e == nullptr ? -1 : e->ops->labelScore(engine, e, out);
}

i32 ResultEnumerator_childB(EngineHandle* engine, GraphResult* result, void* cursor,
                            void** slot) {
    ResultEnumerator* e = Checked(engine, result, cursor, Kind::B);
    if (e == nullptr) return -1;
    if (slot == nullptr) return 4;
    ResultEnumerator* child;
    if (!e->ops->childB(engine, e, &child)) return -1;
    *slot = child;
    return 4;
}

i32 ResultEnumerator_step(EngineHandle* engine, GraphResult* result, void* cursor, void** slot) {
    // The cursor is checked as kind B, but the enumerator that moves is the one in the slot, which
    // StepSlot accepts at either kind.
    if (Checked(engine, result, cursor, Kind::B) == nullptr) return -1;
    return StepSlot(engine, result, 0, slot);
}
