// stroke_set.h - ink strokes and rectangles: StrokeSetOps (service slot 8)
// and InkRectOps (service slot 7).
//
// Ink is a set of strokes of 16-bit points. A stroke owns its points array,
// which grows to exactly the number of points it needs and never more, so
// that its capacity is what a caller sees; a set owns its stroke array,
// which grows by exactly one record per added stroke. Adds build the new
// stroke in a local record and commit it only when every step succeeded:
// a failed add leaves the set as it was. The feature extractors keep their
// ink in these types.
//
// The 16-bit limits, one policy for every container of ink in the engine:
//   - a stroke holds at most STROKE_MAX_POINTS points and a set at most
//     STROKE_SET_MAX_STROKES strokes; an add or append that would pass
//     either answers false, records nothing and changes nothing;
//   - stroke indices and point indices over a whole set are i16, so a
//     negative index is out of range like one at or past the count;
//   - the extractors index the points of their normalised samples in 16
//     bits, so a sample that would hold more than INK_MAX_SAMPLE_POINTS
//     points is refused (QR_ERR_TABLE_FULL), and their point counts are
//     bounded at set-up so that their tables' indices fit.
#ifndef QR_ENGINE_INK_STROKE_SET_H
#define QR_ENGINE_INK_STROKE_SET_H

#include "engine/core/engine.h"

constexpr i32 STROKE_MAX_POINTS = 0x7fff;
constexpr i32 STROKE_SET_MAX_STROKES = 0x7fff;
constexpr i32 INK_MAX_SAMPLE_POINTS = 0x7fff;

struct InkPoint {
    i16 x;
    i16 y;
};

struct Stroke {
    InkPoint* points;  // NULL while the stroke has no room
    i16 count;
    i16 capacity;
};

struct StrokeSet {
    Stroke* strokes;  // NULL while the set is empty
    i16 count;
};

// For point classification the half-open area left <= x < right,
// top <= y < bottom.
struct InkRect {
    i16 left;
    i16 top;
    i16 right;
    i16 bottom;
};

// ---- Strokes ---------------------------------------------------------------

// Zeroes a record (no points, no room).
void Stroke_clear(Stroke* stroke);
// Frees the stroke's points and zeroes the record.
void Stroke_free(EngineHandle* engine, Stroke* stroke);
// Makes room for count + n points (the array grows to exactly that) and,
// when both x and y are given, appends n points read from them, each array
// advanced by its own stride in bytes per point (any stride: the values are
// read byte-wise). With either array NULL the call only reserves room.
// False, with the stroke unchanged, when n is negative, when the stroke
// would pass STROKE_MAX_POINTS points, or when the array cannot grow (the
// memory service recorded QR_ERR_OUT_OF_MEMORY).
bool Stroke_appendPoints(EngineHandle* engine, Stroke* stroke, const i16* x, u16 xStride,
                         const i16* y, u16 yStride, i16 n);
// Extends a box by every point of the stroke.
void Stroke_extendBox(const Stroke* stroke, InkRect* box);

// ---- Stroke sets (slot 8) ----------------------------------------------------

void StrokeSet_init(EngineHandle* engine, StrokeSet* set);
// Frees every stroke's points and the stroke array; the set is then empty
// and reusable. StrokeSet_release is the same.
void StrokeSet_free(EngineHandle* engine, StrokeSet* set);
void StrokeSet_release(EngineHandle* engine, StrokeSet* set);
// Appends a stroke holding the n points read from the two strided arrays
// (room only when either is NULL; an empty stroke without an array for
// n = 0). False, with the set unchanged, for a negative n, a full set, a
// stroke past STROKE_MAX_POINTS points or a failed allocation.
bool StrokeSet_addStroke(EngineHandle* engine, StrokeSet* set, const i16* x, u16 xStride,
                         const i16* y, u16 yStride, i16 n);
// Appends a stroke with room for n points and none in it (n < 1: no room
// and no array). False as StrokeSet_addStroke.
bool StrokeSet_addEmptyStroke(EngineHandle* engine, StrokeSet* set, i16 n);
// Appends n empty strokes without room in one growth of the stroke array
// (the array still ends exactly count records long). For code that knows
// how many strokes it will add; not in the slot. False as
// StrokeSet_addEmptyStroke.
bool StrokeSet_addEmptyStrokes(EngineHandle* engine, StrokeSet* set, i32 n);
// Append one point, or n strided points, to the last stroke. False for a
// set without strokes and as Stroke_appendPoints.
bool StrokeSet_appendPoint(EngineHandle* engine, StrokeSet* set, i16 x, i16 y);
bool StrokeSet_appendPoints(EngineHandle* engine, StrokeSet* set, const i16* x, u16 xStride,
                            const i16* y, u16 yStride, i16 n);
// Frees the points of the first n strokes (at most the count); their
// records stay, empty.
void StrokeSet_freePoints(EngineHandle* engine, StrokeSet* set, i16 n);
// Frees the first n strokes (n above the count: all of them) and moves the
// rest down; the array is not shrunk. n <= 0 changes nothing.
void StrokeSet_dropFirst(EngineHandle* engine, StrokeSet* set, i16 n);
// The first point of stroke i and one past its last point; NULL when i is
// negative or not below the count (and for a stroke without an array).
InkPoint* StrokeSet_strokeBegin(EngineHandle* engine, StrokeSet* set, i16 i);
InkPoint* StrokeSet_strokeEnd(EngineHandle* engine, StrokeSet* set, i16 i);
// Point k counted over all strokes in order; NULL for a negative k or one
// past the last point. O(strokes).
InkPoint* StrokeSet_pointAt(EngineHandle* engine, StrokeSet* set, i16 k);
// The box of the points of strokes first to end - 1, from the first point
// of the first of them that has one. The zero box {0, 0, 0, 0} when the
// range is empty or reaches outside the set, or holds no point; no stroke
// is read then.
void StrokeSet_boundingBox(EngineHandle* engine, const StrokeSet* set, i16 first, i16 end,
                           InkRect* out);

// Slot 8, in slot order.
struct StrokeSetOps {
    void (*init)(EngineHandle* engine, StrokeSet* set);
    void (*free)(EngineHandle* engine, StrokeSet* set);
    bool (*addStroke)(EngineHandle* engine, StrokeSet* set, const i16* x, u16 xStride,
                      const i16* y, u16 yStride, i16 n);
    bool (*addEmptyStroke)(EngineHandle* engine, StrokeSet* set, i16 n);
    bool (*appendPoint)(EngineHandle* engine, StrokeSet* set, i16 x, i16 y);
    bool (*appendPoints)(EngineHandle* engine, StrokeSet* set, const i16* x, u16 xStride,
                         const i16* y, u16 yStride, i16 n);
    void (*release)(EngineHandle* engine, StrokeSet* set);
    void (*freePoints)(EngineHandle* engine, StrokeSet* set, i16 n);
    void (*dropFirst)(EngineHandle* engine, StrokeSet* set, i16 n);
    InkPoint* (*strokeBegin)(EngineHandle* engine, StrokeSet* set, i16 i);
    InkPoint* (*strokeEnd)(EngineHandle* engine, StrokeSet* set, i16 i);
    InkPoint* (*pointAt)(EngineHandle* engine, StrokeSet* set, i16 k);
    void (*boundingBox)(EngineHandle* engine, const StrokeSet* set, i16 first, i16 end,
                        InkRect* out);
};

extern const StrokeSetOps kStrokeSetOps;

// ---- Rectangles (slot 7) -------------------------------------------------------

// r grows to cover other: left and top take the smaller value, right and
// bottom the larger.
void InkRect_unite(EngineHandle* engine, InkRect* r, const InkRect* other);
// r shrinks to the common part: left and top take the larger value, right
// and bottom the smaller (an empty intersection leaves left > right or
// top > bottom).
void InkRect_intersect(EngineHandle* engine, InkRect* r, const InkRect* other);
// Swaps left and right when right < left, top and bottom when bottom < top.
void InkRect_normalize(EngineHandle* engine, InkRect* r);
// 1 when x < left, else 4 when x >= right; plus 2 when y < top, else 8 when
// y >= bottom; 0 inside the half-open box.
u32 InkRect_outcode(EngineHandle* engine, const InkRect* r, const InkPoint* p);

// Slot 7, in slot order.
struct InkRectOps {
    void (*unite)(EngineHandle* engine, InkRect* r, const InkRect* other);
    void (*intersect)(EngineHandle* engine, InkRect* r, const InkRect* other);
    void (*normalize)(EngineHandle* engine, InkRect* r);
    u32 (*outcode)(EngineHandle* engine, const InkRect* r, const InkPoint* p);
};

extern const InkRectOps kInkRectOps;

inline const StrokeSetOps* Strokes(EngineHandle* engine) {
    return Service<StrokeSetOps>(engine, SLOT_STROKE_SETS);
}
inline const InkRectOps* Rects(EngineHandle* engine) {
    return Service<InkRectOps>(engine, SLOT_INK_RECTS);
}

#endif  // QR_ENGINE_INK_STROKE_SET_H
