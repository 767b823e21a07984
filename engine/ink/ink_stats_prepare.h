// ink_stats_prepare.h - the first stage of the ink statistics extractor:
// normalising and resampling a sample, its arc lengths and extents, a flag
// byte per point and the crossing detector.
//
// Every step is integer arithmetic: quotients truncate toward zero, right
// shifts are arithmetic, and every product that can pass 32 bits is taken
// in 64. Arc lengths use the octagonal approximation InkStats_len in units
// of 1/1024, with 512 added per step wherever a running length is summed.
// The normalised ink (at most INK_MAX_SAMPLE_POINTS points) lies in
// [0, 32767] on both axes with its minima at 0.
//
// ink_stats_prepare.cc holds the normalisation, the arc lengths and the
// point flags; ink_crossings.cc the crossing detector.
#ifndef QR_ENGINE_INK_INK_STATS_PREPARE_H
#define QR_ENGINE_INK_INK_STATS_PREPARE_H

#include "engine/core/engine.h"
#include "engine/ink/stroke_set.h"

// The flag byte of a point: an x extremum in bits 0-2, a y extremum in bits
// 3-5, the stroke position in bits 6-7.
constexpr u8 POINT_X_MIN = 0x01;  // x turns from decreasing to increasing
constexpr u8 POINT_X_MAX = 0x02;  // x turns from increasing to decreasing
constexpr u8 POINT_X_MASK = 0x07;
constexpr u8 POINT_Y_MAX = 0x08;  // y turns from increasing to decreasing
constexpr u8 POINT_Y_MIN = 0x10;  // y turns from decreasing to increasing
constexpr u8 POINT_Y_MASK = 0x38;
constexpr u8 POINT_STROKE_FIRST = 0x40;
constexpr u8 POINT_STROKE_LAST = 0x80;

// The crossing flag of a point.
constexpr i16 CROSSING_NONE = 0;
constexpr i16 CROSSING_INSIDE_LOOP = 1;
constexpr i16 CROSSING_SELF = 2;
constexpr i16 CROSSING_OTHER = 3;

// The bucket table of the crossing detector: never more than this many
// buckets per axis.
constexpr i32 CROSSING_MAX_BUCKETS = 10;

struct ArcLengthTable {
    i32 pointCount;   // points of the normalised ink
    i32 capacity;     // entries of cumulative and points
    i32 width;        // horizontal extent (at least 1)
    i32 height;       // vertical extent (at least 1)
    i32 totalLength;  // arc length inside strokes
    i32* cumulative;  // arc length from the first point to each point
    i32 shift;        // the ink was scaled by 2^shift (negative: divided)
    // The ink's points in order over all strokes, so that the statistics
    // find a point by its global index at once rather than by walking the
    // strokes.
    InkPoint* points;
};

// A segment of the sample in a bucket of the crossing detector. The stroke
// number takes 16 bits so that every stroke of a sample is told apart.
struct CrossingNode {
    CrossingNode* next;
    i16 stroke;
    i16 segment;  // index of its start point within the stroke
    i16 point;    // global index of its start point
};

struct CrossingTable {
    i32 capacity;  // entries of crossingFlags and nodes
    i32 cellFactor;
    i32 xBucketCount;  // the bucket table's size (CROSSING_MAX_BUCKETS)
    i32 yBucketCount;
    CrossingNode** buckets;  // [x bucket * yBucketCount + y bucket], NULL = empty
    CrossingNode* nodes;
    i32 nodeCount;
    i16* crossingFlags;  // per point, CROSSING_...
    i32 loopCount;
    // Per point and one more: the point itself while its crossing flag is
    // 0, else a later point on the way to the next one whose flag is 0, so
    // that a loop marks its unflagged points without walking the others.
    i32* nextUnflagged;
};

struct PointFlagTable {
    i32 capacity;  // bytes of flags
    u8* flags;     // POINT_... per point
    CrossingTable crossings;
};

// len(dx, dy) = 441 m + (967 M when M < 16 m, else 1007 M), M and m the
// larger and smaller magnitude, in 1/1024 units.
i64 InkStats_len(i64 dx, i64 dy);

// Allocates the cumulative and point arrays for maxPoints + maxPoints / 16
// points; frees them. A failure leaves the table empty (error 1 recorded).
bool InkStatsExtractor_allocArcLengths(EngineHandle* engine, ArcLengthTable* arcs,
                                       i32 maxPoints);
void InkStatsExtractor_freeArcLengths(EngineHandle* engine, ArcLengthTable* arcs);

// Normalises strokes [first, end) of source into ink (which must be empty):
// translated to the bounding box, scaled by a power of two chosen from the
// longest step and bounded by the box, and resampled at a constant arc
// length step = S / maxPoints. refLine and refHeight are transformed alike.
// Sets arcs->shift and *step. Empty source strokes are left out. The range
// must hold a point. False when memory fails (error 1) or when the
// resampled ink would pass INK_MAX_SAMPLE_POINTS points (error 7); ink is
// then empty.
bool InkStatsExtractor_normalizeInk(EngineHandle* engine, i32 maxPoints, i32* step,
                                    const StrokeSet* source, i16 first, i16 end,
                                    ArcLengthTable* arcs, StrokeSet* ink, i32* refLine,
                                    i32* refHeight);

// The point count, cumulative lengths, flat point copy, total length and
// extents of ink. False when the arrays cannot grow (error 1).
bool InkStatsExtractor_measureArcLength(EngineHandle* engine, ArcLengthTable* arcs,
                                        const StrokeSet* ink, u8 tightBox);

// Allocates the point flags and the crossing detector (crossing flags and
// nodes for maxPoints + maxPoints / 16 points, a 10 x 10 bucket table);
// frees them. A failure frees what was allocated (error 1 recorded).
bool InkStatsExtractor_initCrossings(EngineHandle* engine, PointFlagTable* points,
                                     i32 cellFactor, i32 maxPoints);
void InkStatsExtractor_freeCrossings(EngineHandle* engine, PointFlagTable* points);
bool CrossingTable_init(EngineHandle* engine, CrossingTable* table, i32 cellFactor,
                        i32 capacity);
void CrossingTable_free(EngineHandle* engine, CrossingTable* table);

// The point flags of ink, then its crossings. Needs the measured arcs.
// False when a table cannot grow (error 1).
bool InkStatsExtractor_computeCrossings(EngineHandle* engine, PointFlagTable* points,
                                        const StrokeSet* ink, const ArcLengthTable* arcs,
                                        i32 step);
bool InkStatsExtractor_pointFlags(EngineHandle* engine, PointFlagTable* points,
                                  const StrokeSet* ink, const ArcLengthTable* arcs);
bool InkStatsExtractor_findCrossings(EngineHandle* engine, CrossingTable* table,
                                     const StrokeSet* ink, const ArcLengthTable* arcs, i32 step);

// A segment from (x1, y1) to (x2, y2).
struct InkSegment {
    i32 x1;
    i32 y1;
    i32 x2;
    i32 y2;
};

// Whether two segments meet, and where (in fixed-point slopes and
// intercepts of 1/1024).
bool InkStatsExtractor_segmentsIntersect(const InkSegment* s1, const InkSegment* s2,
                                         InkPoint* x);

#endif  // QR_ENGINE_INK_INK_STATS_PREPARE_H
