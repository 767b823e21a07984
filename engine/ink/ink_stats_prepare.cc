// ink_stats_prepare.cc - normalising and resampling a sample, its arc
// lengths and extents, and the flag byte of each point.
//
// Normalisation brings every sample into one frame: translated to its
// bounding box and scaled by a power of two that makes the longest step
// just shorter than 128 units, unless the box would then pass 32767. The
// resampling walks each stroke from an anchor and drops chord points one
// step apart, so a sample ends with about maxPoints points whatever its
// size. Each resampled stroke is counted before it is added, so that its
// points array is allocated once at its final size. Cost O(source points
// + resampled points).
#include <cstdint>

#include "engine/ink/ink_arrays.h"
#include "engine/ink/ink_stats_prepare.h"

namespace {

i64 Abs(i64 v) { return v < 0 ? -v : v; }

i64 Square(i64 v) { return v * v; }

// value << shift, or value >> -shift (arithmetic), for shifts of -31..31.
i64 ShiftBy(i64 value, i32 shift) {
    return shift >= 0 ? value * (i64{1} << shift) : value >> -shift;
}

// The range of a compute: 0 <= first < end <= count, checked by the caller.
struct SourceBox {
    i32 minX = INT32_MAX;
    i32 minY = INT32_MAX;
    i32 maxX = INT32_MIN;
    i32 maxY = INT32_MIN;
    i64 longest = 0;  // squared length of the longest step, 0 = none
    InkPoint a{0, 0};  // its end points
    InkPoint b{0, 0};
};

SourceBox MeasureSource(const StrokeSet* source, i32 first, i32 end) {
    SourceBox box;
    for (i32 s = first; s < end; ++s) {
        const Stroke& stroke = source->strokes[s];
        for (i32 j = 0; j < stroke.count; ++j) {
            const InkPoint p = stroke.points[j];
            if (p.x < box.minX) box.minX = p.x;
            if (p.x > box.maxX) box.maxX = p.x;
            if (p.y < box.minY) box.minY = p.y;
            if (p.y > box.maxY) box.maxY = p.y;
            if (j == 0) continue;
            const InkPoint q = stroke.points[j - 1];
            const i64 sq = Square(p.x - q.x) + Square(p.y - q.y);
            if (sq > box.longest) {
                box.longest = sq;
                box.a = q;
                box.b = p;
            }
        }
    }
    return box;
}

// The power of two that brings the longest step (translated) just under
// 128 units: the doublings while its squared length stays at most 0x3FFF,
// or minus the halvings of its end points until it is.
i32 StepScale(const SourceBox& box) {
    i64 ax = box.a.x - box.minX, ay = box.a.y - box.minY;
    i64 bx = box.b.x - box.minX, by = box.b.y - box.minY;
    i32 g = 0;
    if (box.longest < 0x4000) {
        i64 dx = bx - ax, dy = by - ay;
        while (Square(2 * dx) + Square(2 * dy) <= 0x3FFF) {
            dx *= 2;
            dy *= 2;
            ++g;
        }
        return g;
    }
    while (Square(bx - ax) + Square(by - ay) > 0x3FFF) {
        ax >>= 1;
        ay >>= 1;
        bx >>= 1;
        by >>= 1;
        --g;
    }
    return g;
}

// n with h x 2^n below 32768: 15 minus the bit length of h, 14 for 0 or 1.
i32 BoxScale(i32 h) {
    i32 n = 14;
    while ((h >> 1) > 0) {
        h >>= 1;
        --n;
    }
    return n;
}

// Resamples one stroke of the scaled temporary set: its first point, then
// for each further point P whose chord from the anchor A reaches a step,
// k = G / step points along A-P, the last becoming the anchor; the last
// point unless it is the anchor. With out NULL it only counts.
i32 ResampleStroke(const Stroke& stroke, i64 step, InkPoint* out) {
    i32 count = 0;
    auto emit = [&](InkPoint p) {
        if (out != nullptr) out[count] = p;
        ++count;
    };
    InkPoint a = stroke.points[0];
    emit(a);
    if (step == 0) return count;
    for (i32 i = 1; i < stroke.count; ++i) {
        const InkPoint p = stroke.points[i];
        const i64 g = InkStats_len(p.x - a.x, p.y - a.y) + 512;
        if (g < step) continue;
        const i64 k = g / step;
        const i64 t = step * 1024 / g;
        InkPoint last = a;
        for (i64 j = 1; j <= k; ++j) {
            const i64 wp = j * t;
            const i64 wa = 1024 - wp;
            last.x = static_cast<i16>((a.x * wa + p.x * wp + 512) >> 10);
            last.y = static_cast<i16>((a.y * wa + p.y * wp + 512) >> 10);
            emit(last);
        }
        a = last;
    }
    const InkPoint end = stroke.points[stroke.count - 1];
    if (end.x != a.x || end.y != a.y) emit(end);
    return count;
}

// Gives stroke i of set room for exactly n points.
bool Reserve(EngineHandle* engine, StrokeSet* set, i32 i, i32 n) {
    return Stroke_appendPoints(engine, &set->strokes[i], nullptr, 0, nullptr, 0,
                               static_cast<i16>(n));
}

i32 StrokesWithPoints(const StrokeSet* source, i32 first, i32 end) {
    i32 n = 0;
    for (i32 s = first; s < end; ++s) n += source->strokes[s].count > 0;
    return n;
}

}  // namespace

i64 InkStats_len(i64 dx, i64 dy) {
    const i64 ax = Abs(dx), ay = Abs(dy);
    const i64 big = ax > ay ? ax : ay;
    const i64 small = ax > ay ? ay : ax;
    return 441 * small + (big < 16 * small ? 967 * big : 1007 * big);
}

// ---- Arc-length arrays --------------------------------------------------------

bool InkStatsExtractor_allocArcLengths(EngineHandle* engine, ArcLengthTable* arcs,
                                       i32 maxPoints) {
    const i32 capacity = maxPoints + maxPoints / 16;
    arcs->pointCount = 0;
    arcs->width = 1;
    arcs->height = 1;
    arcs->totalLength = 0;
    arcs->shift = 0;
    arcs->capacity = 0;
    arcs->cumulative =
        static_cast<i32*>(Mem(engine)->alloc(engine, static_cast<u32>(capacity * 4), 0, 0));
    arcs->points = nullptr;
    if (arcs->cumulative == nullptr) return false;
    arcs->points = static_cast<InkPoint*>(
        Mem(engine)->alloc(engine, static_cast<u32>(capacity * sizeof(InkPoint)), 0, 0));
    if (arcs->points == nullptr) {
        InkStatsExtractor_freeArcLengths(engine, arcs);
        return false;
    }
    arcs->capacity = capacity;
    return true;
}

void InkStatsExtractor_freeArcLengths(EngineHandle* engine, ArcLengthTable* arcs) {
    if (arcs->cumulative != nullptr) Mem(engine)->free(engine, arcs->cumulative);
    if (arcs->points != nullptr) Mem(engine)->free(engine, arcs->points);
    arcs->cumulative = nullptr;
    arcs->points = nullptr;
    arcs->capacity = 0;
    arcs->pointCount = 0;
}

// ---- Normalisation ---------------------------------------------------------------

bool InkStatsExtractor_normalizeInk(EngineHandle* engine, i32 maxPoints, i32* step,
                                    const StrokeSet* source, i16 first, i16 end,
                                    ArcLengthTable* arcs, StrokeSet* ink, i32* refLine,
                                    i32* refHeight) {
    const StrokeSetOps* ops = Strokes(engine);
    const SourceBox box = MeasureSource(source, first, end);
    const i32 boxScale = BoxScale(box.maxX - box.minX > box.maxY - box.minY
                                      ? box.maxX - box.minX
                                      : box.maxY - box.minY);

    // Every set below gets its stroke array in one growth and each stroke
    // its points array at its final size.
    const i32 strokes = StrokesWithPoints(source, first, end);
    if (box.longest == 0) {
        // Only single or repeated points: the first point of each stroke.
        // A box wider than 32767 is halved as the box limit says, so that
        // its points fit 16 bits.
        const i32 shift = boxScale < 0 ? boxScale : 0;
        if (!StrokeSet_addEmptyStrokes(engine, ink, strokes)) return false;
        for (i32 s = first, i = 0; s < end; ++s) {
            const Stroke& stroke = source->strokes[s];
            if (stroke.count <= 0) continue;
            if (!Reserve(engine, ink, i, 1)) {
                ops->free(engine, ink);
                return false;
            }
            Stroke& to = ink->strokes[i++];
            to.points[0].x = static_cast<i16>(ShiftBy(stroke.points[0].x - box.minX, shift));
            to.points[0].y = static_cast<i16>(ShiftBy(stroke.points[0].y - box.minY, shift));
            to.count = 1;
        }
        arcs->shift = shift;
        *refLine = static_cast<i32>(ShiftBy(static_cast<i64>(*refLine) - box.minY, shift));
        if (shift < 0) {
            const i64 h = ShiftBy(*refHeight, shift);
            *refHeight = h == 0 ? 1 : static_cast<i32>(h);
        }
        *step = 0;
        return true;
    }

    const i32 g = StepScale(box);
    const i32 shift = g < boxScale ? g : boxScale;
    arcs->shift = shift;

    // The translated and scaled copy, and its running arc length.
    StrokeSet scaled;
    ops->init(engine, &scaled);
    if (!StrokeSet_addEmptyStrokes(engine, &scaled, strokes)) return false;
    i64 length = 0;
    for (i32 s = first, i = 0; s < end; ++s) {
        const Stroke& stroke = source->strokes[s];
        if (stroke.count <= 0) continue;
        if (!Reserve(engine, &scaled, i, stroke.count)) {
            ops->free(engine, &scaled);
            return false;
        }
        Stroke& to = scaled.strokes[i++];
        for (i32 j = 0; j < stroke.count; ++j) {
            InkPoint p;
            p.x = static_cast<i16>(ShiftBy(stroke.points[j].x - box.minX, shift));
            p.y = static_cast<i16>(ShiftBy(stroke.points[j].y - box.minY, shift));
            if (j > 0) {
                const InkPoint q = to.points[j - 1];
                length += InkStats_len(p.x - q.x, p.y - q.y) + 512;
            }
            to.points[j] = p;
        }
        to.count = stroke.count;
    }

    *refLine = static_cast<i32>(ShiftBy(static_cast<i64>(*refLine) - box.minY, shift));
    const i64 h = ShiftBy(*refHeight, shift);
    *refHeight = static_cast<i32>(shift < 0 && h == 0 ? 1 : h);

    // A step beyond 32 bits passes over every chord of a sample whose
    // coordinates lie below 32768, as INT32_MAX does.
    const i64 s = length / maxPoints;
    *step = s > INT32_MAX ? INT32_MAX : static_cast<i32>(s);

    i64 total = 0;
    for (i32 i = 0; i < scaled.count; ++i) total += ResampleStroke(scaled.strokes[i], *step, nullptr);
    if (total > INK_MAX_SAMPLE_POINTS) {
        ops->free(engine, &scaled);
        RecordError(engine, QR_ERR_TABLE_FULL);
        return false;
    }
    bool ok = StrokeSet_addEmptyStrokes(engine, ink, scaled.count);
    for (i32 i = 0; ok && i < scaled.count; ++i) {
        const Stroke& stroke = scaled.strokes[i];
        const i32 n = ResampleStroke(stroke, *step, nullptr);
        ok = Reserve(engine, ink, i, n);
        if (ok) {
            ResampleStroke(stroke, *step, ink->strokes[i].points);
            ink->strokes[i].count = static_cast<i16>(n);
        }
    }
    if (!ok) {
        ops->free(engine, &scaled);
        ops->free(engine, ink);
        return false;
    }
    ops->free(engine, &scaled);
    return true;
}

// ---- Arc lengths ------------------------------------------------------------------

bool InkStatsExtractor_measureArcLength(EngineHandle* engine, ArcLengthTable* arcs,
                                        const StrokeSet* ink, u8 tightBox) {
    i32 n = 0;
    for (i32 s = 0; s < ink->count; ++s) n += ink->strokes[s].count;
    if (arcs->capacity < n) {
        if (!InkArray_resize(engine, &arcs->cumulative, n) ||
            !InkArray_resize(engine, &arcs->points, n)) {
            return false;
        }
        arcs->capacity = n;
    }
    arcs->pointCount = n;

    i64 length = 0;
    i32 maxX = 0, maxY = 0, i = 0;
    for (i32 s = 0; s < ink->count; ++s) {
        const Stroke& stroke = ink->strokes[s];
        for (i32 j = 0; j < stroke.count; ++j, ++i) {
            const InkPoint p = stroke.points[j];
            if (j > 0) {
                const InkPoint q = stroke.points[j - 1];
                length += InkStats_len(p.x - q.x, p.y - q.y) + 512;
            }
            arcs->cumulative[i] = static_cast<i32>(length / 1024);
            arcs->points[i] = p;
            if (p.x > maxX) maxX = p.x;
            if (p.y > maxY) maxY = p.y;
        }
    }
    arcs->totalLength = static_cast<i32>(length / 1024);
    if (tightBox != 0) {
        arcs->width = maxX > 1 ? maxX : 1;
        arcs->height = maxY > 1 ? maxY : 1;
    } else {
        const i32 u = arcs->shift >= 0 ? 1 << arcs->shift : 1;
        arcs->width = maxX + u;
        arcs->height = maxY + u;
    }
    return true;
}

// ---- Point flags --------------------------------------------------------------------

namespace {

// +1 increasing, -1 decreasing, 0 no direction yet.
i32 Sign(i32 v) { return v > 0 ? 1 : (v < 0 ? -1 : 0); }

void MarkX(u8* flag, u8 mark) { *flag = static_cast<u8>((*flag & ~POINT_X_MASK) | mark); }
void MarkY(u8* flag, u8 mark) { *flag = static_cast<u8>((*flag & ~POINT_Y_MASK) | mark); }

// The extrema and end marks of one stroke's points.
void FlagStroke(const Stroke& stroke, u8* flags) {
    const InkPoint* p = stroke.points;
    const i32 n = stroke.count;
    if (n == 1) {
        flags[0] = POINT_STROKE_FIRST | POINT_STROKE_LAST;
        return;
    }
    flags[0] = POINT_STROKE_FIRST;
    flags[n - 1] = POINT_STROKE_LAST;
    i32 xdir = 0, ydir = 0;
    for (i32 j = 1; j < n && ydir == 0; ++j) ydir = Sign(p[j].y - p[0].y);
    for (i32 j = 1; j < n && xdir == 0; ++j) xdir = Sign(p[j].x - p[0].x);
    if (ydir != 0) MarkY(&flags[0], ydir > 0 ? POINT_Y_MIN : POINT_Y_MAX);
    if (xdir != 0) MarkX(&flags[0], xdir > 0 ? POINT_X_MIN : POINT_X_MAX);
    for (i32 j = 1; j + 1 < n; ++j) {
        const i32 dy = Sign(p[j + 1].y - p[j].y);
        if (dy > 0 && ydir < 0) {
            MarkY(&flags[j], POINT_Y_MIN);
            ydir = 1;
        } else if (dy < 0 && ydir > 0) {
            MarkY(&flags[j], POINT_Y_MAX);
            ydir = -1;
        }
        const i32 dx = Sign(p[j + 1].x - p[j].x);
        if (dx > 0 && xdir < 0) {
            MarkX(&flags[j], POINT_X_MIN);
            xdir = 1;
        } else if (dx < 0 && xdir > 0) {
            MarkX(&flags[j], POINT_X_MAX);
            xdir = -1;
        }
    }
    if (ydir != 0) MarkY(&flags[n - 1], ydir > 0 ? POINT_Y_MAX : POINT_Y_MIN);
    if (xdir != 0) MarkX(&flags[n - 1], xdir > 0 ? POINT_X_MAX : POINT_X_MIN);
}

}  // namespace

bool InkStatsExtractor_pointFlags(EngineHandle* engine, PointFlagTable* points,
                                  const StrokeSet* ink, const ArcLengthTable* arcs) {
    const i32 n = arcs->pointCount;
    if (points->capacity < n) {
        if (!InkArray_resize(engine, &points->flags, n)) return false;
        points->capacity = n;
    }
    for (i32 i = 0; i < n; ++i) points->flags[i] = 0;
    i32 at = 0;
    for (i32 s = 0; s < ink->count; ++s) {
        const Stroke& stroke = ink->strokes[s];
        if (stroke.count <= 0) continue;
        FlagStroke(stroke, points->flags + at);
        at += stroke.count;
    }
    return true;
}

bool InkStatsExtractor_computeCrossings(EngineHandle* engine, PointFlagTable* points,
                                        const StrokeSet* ink, const ArcLengthTable* arcs,
                                        i32 step) {
    return InkStatsExtractor_pointFlags(engine, points, ink, arcs) &&
           InkStatsExtractor_findCrossings(engine, &points->crossings, ink, arcs, step);
}
