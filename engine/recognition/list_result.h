// list_result.h - the list form of a recognition result (service slot 37,
// ListResultOps).
//
// A ListResult holds candidates in insertion order; a candidate is a
// sequence of ink segments, pushed at its front (so an engine pushes them
// last first); a segment holds label alternatives in descending score
// order, at most one per distinct label sequence when they are added with
// insertSorted. A recognition engine whose class has the list-result
// operation fills one; the front end allocates, clears and reads it.
// Scores are floats; -1.0 means that there is no score.
#ifndef QR_ENGINE_RECOGNITION_LIST_RESULT_H
#define QR_ENGINE_RECOGNITION_LIST_RESULT_H

#include "engine/core/engine.h"
#include "engine/recognition/code_stack.h"

constexpr f32 NO_SCORE = -1.0f;

// The longest label sequence of one alternative (its count is 16 bits).
constexpr u32 LIST_ALTERNATIVE_MAX_LABELS = 0xFFFF;

struct ListAlternative {
    u16* labels;
    u16 labelCount;
    f32 score;
    ListAlternative* next;
};

struct ListSegment {
    u32 first;   // first ink position
    u32 second;  // second ink position
    f32 score;
    ListAlternative* firstAlternative;
    ListAlternative* lastAlternative;
    ListSegment* next;
    u32 alternativeCount;
};

struct ListCandidate {
    f32 score;
    ListSegment* firstSegment;
    ListSegment* lastSegment;
    ListCandidate* next;
    u32 segmentCount;
};

struct ListResult {
    u32 engineWord;       // -1 after init
    u8 engineState[16];   // the filling engine's, never touched here
    ListCandidate* firstCandidate;
    ListCandidate* lastCandidate;
    f32 score;
    u32 candidateCount;
    // The candidate that at answered last, so that reading the candidates
    // in order costs one step each.
    ListCandidate* lastRead;
    u32 lastReadIndex;
};

// The cursor through a list-form result, a handle of the engine's cursor
// list: the indexes of a candidate, a segment and an alternative, -1 for a
// level not entered. Its tag tells it from the graph form's result
// enumerators, which live in the same list.
constexpr u32 RESULT_CURSOR_TAG = 0x5453494C;  // "LIST"

struct ResultCursor {
    u32 tag;  // RESULT_CURSOR_TAG
    i32 candidate;
    i32 segment;
    i32 alternative;
};

// ---- Alternatives
// labels[i] = the stack's value at index i. False when the array cannot be
// allocated (1) or the stack holds more than LIST_ALTERNATIVE_MAX_LABELS
// codes (4); the alternative then owns nothing.
bool ListAlternative_init(EngineHandle* engine, ListAlternative* alt, const CodeStack* stack,
                          f32 score);
void ListAlternative_free(EngineHandle* engine, ListAlternative* alt);

// ---- Segments
void ListSegment_init(EngineHandle* engine, ListSegment* seg, u32 first, u32 second);
void ListSegment_freeAll(EngineHandle* engine, ListSegment* seg);
// A new alternative at the end; NULL on failure (nothing added).
ListAlternative* ListSegment_append(EngineHandle* engine, ListSegment* seg,
                                    const CodeStack* stack, f32 score);
// Keeps one alternative per label sequence, in descending score order: an
// alternative with the same labels and a higher score is returned as it
// is; otherwise a new alternative takes the place after every alternative
// scoring at least as much, and the one it replaces is freed. NULL on
// failure, with the segment unchanged.
ListAlternative* ListSegment_insertSorted(EngineHandle* engine, ListSegment* seg,
                                          const CodeStack* stack, f32 score);
u32 ListSegment_count(EngineHandle* engine, const ListSegment* seg);
ListAlternative* ListSegment_at(EngineHandle* engine, const ListSegment* seg, u32 i);

// ---- Candidates
void ListCandidate_init(EngineHandle* engine, ListCandidate* cand, f32 score);
void ListCandidate_freeAll(EngineHandle* engine, ListCandidate* cand);
// A new segment in front of the others; NULL on failure.
ListSegment* ListCandidate_pushSegment(EngineHandle* engine, ListCandidate* cand, u32 first,
                                       u32 second);
u32 ListCandidate_count(EngineHandle* engine, const ListCandidate* cand);
ListSegment* ListCandidate_at(EngineHandle* engine, const ListCandidate* cand, u32 i);

// ---- Results
void ListResult_init(EngineHandle* engine, ListResult* result);
// Frees every candidate; the result is then empty (its score and engine
// words are kept).
void ListResult_freeAll(EngineHandle* engine, ListResult* result);
// A new candidate at the end; NULL on failure.
ListCandidate* ListResult_appendCandidate(EngineHandle* engine, ListResult* result, f32 score);
u32 ListResult_count(EngineHandle* engine, const ListResult* result);
// The i-th candidate or NULL; reading i after i - 1 takes one step.
ListCandidate* ListResult_at(EngineHandle* engine, ListResult* result, u32 i);

// Slot 37, in slot order.
struct ListResultOps {
    bool (*alternativeInit)(EngineHandle* engine, ListAlternative* alt, const CodeStack* stack,
                            f32 score);
    void (*alternativeFree)(EngineHandle* engine, ListAlternative* alt);
    void (*segmentInit)(EngineHandle* engine, ListSegment* seg, u32 first, u32 second);
    void (*segmentFreeAll)(EngineHandle* engine, ListSegment* seg);
    ListAlternative* (*segmentAppend)(EngineHandle* engine, ListSegment* seg,
                                      const CodeStack* stack, f32 score);
    ListAlternative* (*segmentInsertSorted)(EngineHandle* engine, ListSegment* seg,
                                            const CodeStack* stack, f32 score);
    u32 (*segmentCount)(EngineHandle* engine, const ListSegment* seg);
    ListAlternative* (*segmentAt)(EngineHandle* engine, const ListSegment* seg, u32 i);
    void (*candidateInit)(EngineHandle* engine, ListCandidate* cand, f32 score);
    void (*candidateFreeAll)(EngineHandle* engine, ListCandidate* cand);
    ListSegment* (*candidatePushSegment)(EngineHandle* engine, ListCandidate* cand, u32 first,
                                         u32 second);
    u32 (*candidateCount)(EngineHandle* engine, const ListCandidate* cand);
    ListSegment* (*candidateAt)(EngineHandle* engine, const ListCandidate* cand, u32 i);
    void (*resultInit)(EngineHandle* engine, ListResult* result);
    void (*resultFreeAll)(EngineHandle* engine, ListResult* result);
    ListCandidate* (*resultAppendCandidate)(EngineHandle* engine, ListResult* result, f32 score);
    u32 (*resultCount)(EngineHandle* engine, const ListResult* result);
    ListCandidate* (*resultAt)(EngineHandle* engine, ListResult* result, u32 i);
};

extern const ListResultOps kListResultOps;

#endif  // QR_ENGINE_RECOGNITION_LIST_RESULT_H
