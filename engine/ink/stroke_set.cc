// stroke_set.cc - ink strokes, stroke sets (service slot 8) and rectangles
// (service slot 7).
//
// Growth is exact on purpose: a stroke's capacity is visible to its owner
// and equals the points it was asked to hold. Callers that append point by
// point therefore reserve first (the extractors count what they will
// append before they add a stroke). Coordinates are read byte-wise, because
// a caller's strides may leave them at odd addresses.
#include "engine/ink/stroke_set.h"

#include <cstring>

namespace {

i16 ReadI16(const u8* p) {
    i16 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// The pointer leads into the stroke array, which CommitStroke may move, so use it before another
// stroke is added.
Stroke* LastStroke(StrokeSet* set) {
    return set->strokes != nullptr && set->count > 0 ? &set->strokes[set->count - 1] : nullptr;
}

// Appends a stroke built in a local record: the record is committed only
// when the stroke array grew; otherwise its points are freed.
bool CommitStroke(EngineHandle* engine, StrokeSet* set, Stroke* local) {
    void* grown = Mem(engine)->realloc(engine, set->strokes,
                                       static_cast<u32>((set->count + 1) * sizeof(Stroke)), 0, 0);
    // The set's pointer and count change only after this test, so on failure the set keeps its
    // earlier strokes.
    if (grown == nullptr) {
        Stroke_free(engine, local);
        return false;
    }
    set->strokes = static_cast<Stroke*>(grown);
    // The copy hands the point array over to the set; the caller must not free its local record
    // afterwards.
    set->strokes[set->count] = *local;
    ++set->count;
    return true;
}

}  // namespace

// ---- Strokes ---------------------------------------------------------------

void Stroke_clear(Stroke* stroke) {
    // Nothing is freed here: this is for raw records, or for ones whose points are already gone.
    stroke->points = nullptr;
    stroke->count = 0;
    stroke->capacity = 0;
}

// The record ends up cleared, so a second call finds no points and frees nothing.
void Stroke_free(EngineHandle* engine, Stroke* stroke) {
    if (stroke->points != nullptr) Mem(engine)->free(engine, stroke->points);
    Stroke_clear(stroke);
}

// Works as an append, or as a pure reservation when x or y is null. Strides are in bytes:
// interleaved i16 pairs use 4 for both, with y starting 2 bytes after x.
bool Stroke_appendPoints(EngineHandle* engine, Stroke* stroke, const i16* x, u16 xStride,
                         const i16* y, u16 yStride, i16 n) {
    if (n < 0) return false;
    // Summed as i32, so two large i16 counts cannot wrap before the limit is tested.
    const i32 needed = stroke->count + n;
    if (stroke->capacity < needed) {
        if (needed > STROKE_MAX_POINTS) return false;
        void* grown = Mem(engine)->realloc(engine, stroke->points,
                                           static_cast<u32>(needed * sizeof(InkPoint)), 0, 0);
        // Points, count and capacity are still the old ones here, so a failed growth loses no
        // stored point.
        if (grown == nullptr) return false;
        stroke->points = static_cast<InkPoint*>(grown);
        stroke->capacity = static_cast<i16>(needed);
    }
    // Only the capacity has grown. With count 10 and n = 5 it is now at least 15 while count stays
    // 10, so the next 5 points need no reallocation.
    if (x == nullptr || y == nullptr) return true;
    // The sources are read after the growth, so they must not point into this stroke's own array
    // when it may have to move.
    const u8* px = reinterpret_cast<const u8*>(x);
    const u8* py = reinterpret_cast<const u8*>(y);
    InkPoint* to = stroke->points + stroke->count;
    for (i32 j = 0; j < n; ++j) {
        to[j].x = ReadI16(px + static_cast<size_t>(j) * xStride);
        to[j].y = ReadI16(py + static_cast<size_t>(j) * yStride);
    }
    stroke->count = static_cast<i16>(needed);
    return true;
}

// The box must already hold a point. A point that moves left is not tested against right, so an
// inverted start box (left at the maximum, right at the minimum) would keep a wrong right edge
// after a single point.
void Stroke_extendBox(const Stroke* stroke, InkRect* box) {
    for (i32 i = 0; i < stroke->count; ++i) {
        const InkPoint p = stroke->points[i];
        if (p.x < box->left) {
            box->left = p.x;
        } else if (p.x > box->right) {
            box->right = p.x;
        }
        if (p.y < box->top) {
            box->top = p.y;
        } else if (p.y > box->bottom) {
            box->bottom = p.y;
        }
    }
}

// ---- Stroke sets -------------------------------------------------------------

void StrokeSet_init(EngineHandle* /*engine*/, StrokeSet* set) {
    // Overwrites without freeing, so on a set that still owns strokes the array would be lost.
    set->strokes = nullptr;
    set->count = 0;
}

void StrokeSet_free(EngineHandle* engine, StrokeSet* set) {
    // The points go first, because their pointers live in the array freed next.
    for (i32 i = 0; i < set->count; ++i) Stroke_free(engine, &set->strokes[i]);
    if (set->strokes != nullptr) Mem(engine)->free(engine, set->strokes);
    StrokeSet_init(engine, set);
}

void StrokeSet_release(EngineHandle* engine, StrokeSet* set) { StrokeSet_free(engine, set); }

bool StrokeSet_addStroke(EngineHandle* engine, StrokeSet* set, const i16* x, u16 xStride,
                         const i16* y, u16 yStride, i16 n) {
    if (n < 0 || set->count >= STROKE_SET_MAX_STROKES) return false;
    Stroke local;
    Stroke_clear(&local);
    // Stroke_appendPoints fails only before it takes a new block, so the local record has nothing
    // to free here. With n = 0 the stroke is added with null points.
    if (n > 0 && !Stroke_appendPoints(engine, &local, x, xStride, y, yStride, n)) return false;
    return CommitStroke(engine, set, &local);
}

bool StrokeSet_addEmptyStroke(EngineHandle* engine, StrokeSet* set, i16 n) {
    if (set->count >= STROKE_SET_MAX_STROKES) return false;
    Stroke local;
    Stroke_clear(&local);
    // Null coordinates make this reserve room for n points while the stroke's count stays 0. A
    // negative n reserves nothing and still adds a stroke, whereas StrokeSet_addStroke refuses it.
    if (n > 0 && !Stroke_appendPoints(engine, &local, nullptr, 0, nullptr, 0, n)) return false;
    return CommitStroke(engine, set, &local);
}

bool StrokeSet_addEmptyStrokes(EngineHandle* engine, StrokeSet* set, i32 n) {
    if (n <= 0) return true;
    // Subtracting from the limit avoids the overflow that count + n could have for a huge n.
    if (n > STROKE_SET_MAX_STROKES - set->count) return false;
    const i32 count = set->count + n;
    void* grown =
        Mem(engine)->realloc(engine, set->strokes, static_cast<u32>(count * sizeof(Stroke)), 0, 0);
    if (grown == nullptr) return false;
    set->strokes = static_cast<Stroke*>(grown);
    // The new records must be cleared before count includes them, since StrokeSet_free would
    // otherwise read indeterminate pointers.
    for (i32 i = set->count; i < count; ++i) Stroke_clear(&set->strokes[i]);
    set->count = static_cast<i16>(count);
    return true;
}

bool StrokeSet_appendPoint(EngineHandle* engine, StrokeSet* set, i16 x, i16 y) {
    Stroke* last = LastStroke(set);
    // With a single point the offset is 0 times the stride, so the 4 has no effect on what is
    // read.
    return last != nullptr && Stroke_appendPoints(engine, last, &x, 4, &y, 4, 1);
}

bool StrokeSet_appendPoints(EngineHandle* engine, StrokeSet* set, const i16* x, u16 xStride,
                            const i16* y, u16 yStride, i16 n) {
    Stroke* last = LastStroke(set);
    return last != nullptr && Stroke_appendPoints(engine, last, x, xStride, y, yStride, n);
}

// The records remain as empty strokes, so the indices of later strokes do not shift;
// StrokeSet_dropFirst removes the records too.
void StrokeSet_freePoints(EngineHandle* engine, StrokeSet* set, i16 n) {
    const i32 end = n < set->count ? n : set->count;
    for (i32 i = 0; i < end; ++i) Stroke_free(engine, &set->strokes[i]);
}

void StrokeSet_dropFirst(EngineHandle* engine, StrokeSet* set, i16 n) {
    if (n <= 0) return;
    const i32 drop = n < set->count ? n : set->count;
    // Free before the move below, which overwrites these records. Dropping 2 of 5 strokes makes
    // old stroke 2 the new stroke 0 and leaves count at 3.
    for (i32 i = 0; i < drop; ++i) Stroke_free(engine, &set->strokes[i]);
    const i32 rest = set->count - drop;
    if (rest > 0) {
        // The two ranges can overlap, hence memmove. Each record carries its point array along,
        // and the stale copies past the new count are no longer owned.
        std::memmove(set->strokes, set->strokes + drop, static_cast<size_t>(rest) * sizeof(Stroke));
    }
    // The stroke array itself is kept even at count 0; StrokeSet_free tests the pointer, not the
    // count, and so still releases it.
    set->count = static_cast<i16>(rest);
}

// Null also comes back for a valid stroke that has no point array. The pointer holds only until
// that stroke's points are reallocated or freed.
InkPoint* StrokeSet_strokeBegin(EngineHandle* /*engine*/, StrokeSet* set, i16 i) {
    if (i < 0 || i >= set->count) return nullptr;
    return set->strokes[i].points;
}

InkPoint* StrokeSet_strokeEnd(EngineHandle* /*engine*/, StrokeSet* set, i16 i) {
    if (i < 0 || i >= set->count || set->strokes[i].points == nullptr) return nullptr;
    // One past the last counted point, not the end of the reserved capacity.
    return set->strokes[i].points + set->strokes[i].count;
}

InkPoint* StrokeSet_pointAt(EngineHandle* /*engine*/, StrokeSet* set, i16 k) {
    if (k < 0) return nullptr;
    i32 s = 0;
    for (i32 i = 0; i < set->count; ++i) {
        const Stroke& stroke = set->strokes[i];
        // Here s is the number of points before stroke i. With counts 3, 0, 4 and k = 3, the first
        // two strokes fail the test and the third gives its point 0.
        if (k < s + stroke.count) return &stroke.points[k - s];
        s += stroke.count;
    }
    return nullptr;
}

void StrokeSet_boundingBox(EngineHandle* /*engine*/, const StrokeSet* set, i16 first, i16 end,
                           InkRect* out) {
    if (out == nullptr) return;
    *out = InkRect{0, 0, 0, 0};
    // A bad range leaves the zero box, which looks the same as a single point at the origin;
    // callers that must tell them apart check for points first, as StrokePair_features does.
    if (first < 0 || first >= end || end > set->count) return;
    i32 i = first;
    while (i < end && set->strokes[i].count <= 0) ++i;
    if (i == end) return;
    // The box starts from a real point, as Stroke_extendBox requires; starting from the zero box
    // would pull the origin in. Its right and bottom are the largest coordinates themselves, not
    // one past them.
    const InkPoint start = set->strokes[i].points[0];
    *out = InkRect{start.x, start.y, start.x, start.y};
    for (; i < end; ++i) Stroke_extendBox(&set->strokes[i], out);
}

// Slot 8.
const StrokeSetOps kStrokeSetOps = {
    StrokeSet_init,
    StrokeSet_free,
    StrokeSet_addStroke,
    StrokeSet_addEmptyStroke,
    StrokeSet_appendPoint,
    StrokeSet_appendPoints,
    StrokeSet_release,
    StrokeSet_freePoints,
    StrokeSet_dropFirst,
    StrokeSet_strokeBegin,
    StrokeSet_strokeEnd,
    StrokeSet_pointAt,
    StrokeSet_boundingBox,
};

// ---- Rectangles ------------------------------------------------------------------

void InkRect_unite(EngineHandle* /*engine*/, InkRect* r, const InkRect* other) {
    // No rectangle counts as empty: uniting with a zero box stretches r to the origin.
    if (other->left < r->left) r->left = other->left;
    if (other->top < r->top) r->top = other->top;
    if (other->right > r->right) r->right = other->right;
    if (other->bottom > r->bottom) r->bottom = other->bottom;
}

void InkRect_intersect(EngineHandle* /*engine*/, InkRect* r, const InkRect* other) {
    // Disjoint rectangles leave an inverted result: 0..10 with 20..30 gives left 20, right 10.
    // Test for that before InkRect_normalize, which would turn it into 10..20.
    if (other->left > r->left) r->left = other->left;
    if (other->top > r->top) r->top = other->top;
    if (other->right < r->right) r->right = other->right;
    if (other->bottom < r->bottom) r->bottom = other->bottom;
}

void InkRect_normalize(EngineHandle* /*engine*/, InkRect* r) {
    if (r->right < r->left) {
        const i16 t = r->left;
        r->left = r->right;
        r->right = t;
    }
    if (r->bottom < r->top) {
        const i16 t = r->top;
        r->top = r->bottom;
        r->bottom = t;
    }
}

// Zero means inside; a corner region sets two bits. Right and bottom are exclusive here, so the
// rightmost point of a box from StrokeSet_boundingBox gets bit 4. For 0..10 both ways, the point
// (10, -1) gives 4 | 2 = 6.
u32 InkRect_outcode(EngineHandle* /*engine*/, const InkRect* r, const InkPoint* p) {
    u32 code = 0;
    if (p->x < r->left) {
        code |= 1;
    } else if (p->x >= r->right) {
        code |= 4;
    }
    if (p->y < r->top) {
        code |= 2;
    } else if (p->y >= r->bottom) {
        code |= 8;
    }
    return code;
}

// Slot 7.
const InkRectOps kInkRectOps = {
    InkRect_unite,
    InkRect_intersect,
    InkRect_normalize,
    InkRect_outcode,
};
