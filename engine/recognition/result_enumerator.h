// result_enumerator.h - cursors through a graph-form result (service slot
// 38, LabelGraphOps entries 48-61).
//
// A ResultEnumerator walks one level of a GraphResult: its candidates
// (level 1), the links {segment, path index} of one candidate (2), the
// distinct paths of a link's segment (3), the arcs of one path in reading
// order (4), the non-alias arcs of one graph node (5). Levels 2 and 4 are
// of kind A, levels 1, 3 and 5 of kind B; each entry answers for one kind.
// Enumerators are handles of the engine's cursor list (ApiOps allocCursor,
// freeCursor, isCursor); a level opens the next as its child.
//
// Checks. Every entry that takes a cursor refuses:
//   - a handle that is not a live cursor, or an enumerator of the wrong
//     kind, with QR_ERR_INVALID_OPERATION (3) and -1;
//   - a live cursor that is no result enumerator (a list-form cursor, a
//     word walk), an enumerator of another result, and a stale one, with
//     QR_ERR_INVALID_HANDLE (2) and -1: nothing is read through it.
// An enumerator goes stale when its result is freed or reset, or when its
// parent is freed (the caller should free children first; a stale one
// can still be freed, and the engine's destruction frees what is left).
//
// Scores leave as 16.16 fixed point, value x 65536 truncated toward zero
// and saturated to the i32 range (NaN gives 0); where a score is asked
// for, a negative one (or NaN) means none: error 3.
#ifndef QR_ENGINE_RECOGNITION_RESULT_ENUMERATOR_H
#define QR_ENGINE_RECOGNITION_RESULT_ENUMERATOR_H

#include "engine/core/engine.h"
#include "engine/recognition/label_graph.h"

// The first word of every result enumerator (cursors of the engine begin
// with a word that names their kind).
constexpr u32 RESULT_ENUMERATOR_TAG = 0x4D554E45;  // "ENUM"

struct ResultEnumerator;

// The operations of one level, in slot order. Each returns what the
// matching entry answers; a level that does not answer an operation records
// 3 and returns false or -1 (hasScore: plain false).
struct ResultEnumeratorOps {
    // Slot 0: moves to the next element; *end = 1 when there is none.
    bool (*advance)(EngineHandle* engine, ResultEnumerator* self, u32 level, u8* end);
    // Slot 1 (kind B) and slot 2 (kind A): the enumerator of the level
    // below over the current element, or NULL when that is empty.
    bool (*childB)(EngineHandle* engine, ResultEnumerator* self, ResultEnumerator** child);
    bool (*childA)(EngineHandle* engine, ResultEnumerator* self, ResultEnumerator** child);
    // Slots 3-5 (kind A): reversed flag (1 byte), the ink range through the
    // input engine (8 bytes), the range {start, end} (8 bytes).
    i32 (*reversed)(EngineHandle* engine, ResultEnumerator* self, u8* out);
    i32 (*emitRange)(EngineHandle* engine, ResultEnumerator* self, void* inputEngine, i16* out);
    i32 (*range)(EngineHandle* engine, ResultEnumerator* self, i32* out);
    // Slots 6-7 (kind B): the labels, 2 bytes each (out NULL measures), and
    // their score (4 bytes).
    i32 (*labels)(EngineHandle* engine, ResultEnumerator* self, u16* out);
    i32 (*labelScore)(EngineHandle* engine, ResultEnumerator* self, i32* out);
    // Slots 8-10 (kind A): has a score, the score (4 bytes), a value.
    bool (*hasScore)(EngineHandle* engine, ResultEnumerator* self);
    i32 (*score)(EngineHandle* engine, ResultEnumerator* self, i32* out);
    bool (*value)(EngineHandle* engine, ResultEnumerator* self, u32* out);
};

struct ResultEnumerator {
    u32 tag;    // RESULT_ENUMERATOR_TAG while the enumerator is allocated
    u8 level;   // 1-5
    u8 stale;   // 1: its result or an ancestor is gone; only free accepts it
    const ResultEnumeratorOps* ops;
    ResultEnumerator* parent;  // NULL at level 1
    GraphResult* result;
    union {
        u32 candidate;             // level 1: the candidate index
        GraphCandidateLink* link;  // level 2: the current link
        struct {
            GraphCandidateLink* link;
            u32 path;  // index into the link's segment's paths
        } paths;       // level 3
        struct {
            u32 count;
            u32 position;  // the handles, in reading order, follow the record
        } arcs;            // level 4
        struct {
            i32 key;
            u32 arc;
        } nodeArcs;  // level 5
    } state;
};

// Entries 48-61, as LabelGraphOps lists them.
bool ResultEnumerator_isKindA(EngineHandle* engine, GraphResult* result, const void* cursor);
bool ResultEnumerator_isKindB(EngineHandle* engine, GraphResult* result, const void* cursor);
i32 ResultEnumerator_free(EngineHandle* engine, GraphResult* result, const void* unused,
                          void** slot);
i32 ResultEnumerator_reversed(EngineHandle* engine, GraphResult* result, void* cursor, u8* out);
i32 ResultEnumerator_emitRange(EngineHandle* engine, GraphResult* result, void* cursor,
                               void* inputEngine, i16* out);
i32 ResultEnumerator_range(EngineHandle* engine, GraphResult* result, void* cursor, i32* out);
i32 ResultEnumerator_score(EngineHandle* engine, GraphResult* result, void* cursor, i32* out);
i32 ResultEnumerator_value(EngineHandle* engine, GraphResult* result, void* cursor, u32* out);
i32 ResultEnumerator_child(EngineHandle* engine, GraphResult* result, void* cursor, void** slot);
i32 ResultEnumerator_stepChild(EngineHandle* engine, GraphResult* result, void* parent,
                               u32 level, void** slot);
i32 ResultEnumerator_labels(EngineHandle* engine, GraphResult* result, void* cursor, u16* out);
i32 ResultEnumerator_labelScore(EngineHandle* engine, GraphResult* result, void* cursor,
                                i32* out);
i32 ResultEnumerator_childB(EngineHandle* engine, GraphResult* result, void* cursor,
                            void** slot);
i32 ResultEnumerator_step(EngineHandle* engine, GraphResult* result, void* cursor, void** slot);

// Makes every enumerator of the result stale (GraphResult_free and _reset
// call it before they free what enumerators point to).
void ResultEnumerator_dropResult(EngineHandle* engine, const GraphResult* result);

// 16.16 fixed point of a score or weight: value x 65536 truncated toward
// zero, saturated; NaN gives 0.
i32 Score_toFixed16(f32 value);

#endif  // QR_ENGINE_RECOGNITION_RESULT_ENUMERATOR_H
