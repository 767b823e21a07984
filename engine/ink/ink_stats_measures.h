// ink_stats_measures.h - the partitions of a normalised sample (arc-length
// segments, and grids of equal or quantile cells) and the five statistics
// records of the ink statistics extractor.
//
// A partition never copies points: a cell is a slice of one pool of global
// point indices (i16: a sample holds at most INK_MAX_SAMPLE_POINTS points),
// filled by a counting pass and a placing pass. Every statistic is an i32;
// shares and ratios are in 1/1024, counts are plain counts; quotients
// truncate toward zero. The extractor's writers turn them into features.
#ifndef QR_ENGINE_INK_INK_STATS_MEASURES_H
#define QR_ENGINE_INK_INK_STATS_MEASURES_H

#include "engine/core/engine.h"
#include "engine/ink/ink_stats_prepare.h"
#include "engine/ink/stroke_set.h"

constexpr i32 GLOBAL_STATS_COUNT = 17;
constexpr i32 BAND_STATS_COUNT = 9;
constexpr i32 SEGMENT_STATS_COUNT = 16;
constexpr i32 CELL_STATS_COUNT = 16;
constexpr i32 DIRECTION_STATS_COUNT = 8;

// The direction bins, in order; north is toward smaller y.
enum DirectionBin : i32 {
    DIRECTION_EAST = 0,
    DIRECTION_NORTH_EAST = 1,
    DIRECTION_NORTH = 2,
    DIRECTION_NORTH_WEST = 3,
    DIRECTION_WEST = 4,
    DIRECTION_SOUTH_WEST = 5,
    DIRECTION_SOUTH = 6,
    DIRECTION_SOUTH_EAST = 7,
};

struct PointCell {
    u16 count;
    i16* points;  // a slice of the owner's pool; NULL when empty
};

struct SegmentTable {
    i32 segmentCount;
    PointCell* cells;
    i16* pool;
    i32 used;  // pool entries handed out
    i32 poolCapacity;
};

// Cells in row-major order: cell = column + columns x row; row 0 holds the
// smallest y, column 0 the smallest x.
struct CellGrid {
    i32 rows;
    i32 columns;
    i32 cellCount;
    PointCell* cells;
    i16* pool;
    i32 used;
    i32 poolCapacity;
};

// 0 width share, 1 height share, 2 stroke count, 3 length ratio, 4 mean x,
// 5 mean y, 6 x spread, 7 y spread, 8 covariance, 9 x maxima, 10 x minima,
// 11 y minima, 12 y maxima, 13 self-crossing points, 14 inter-stroke
// crossing points, 15 loops, 16 loop-interior share.
struct GlobalStats {
    i32 values[GLOBAL_STATS_COUNT];
};

// Against the reference line R and height Hr: 0 width, 1 height, 2 length,
// 3 mean position, 4 top margin, 5 bottom margin, 6 above, 7 inside and
// 8 below shares.
struct BandStats {
    i32 values[BAND_STATS_COUNT];
};

// 0 mean x, 1 mean y, 2 x extent, 3 y extent, 4 stroke starts, 5 stroke
// ends, 6 x spread, 7 y spread, 8 covariance, 9 x maxima, 10 x minima,
// 11 y minima, 12 y maxima, 13 self-crossing points, 14 inter-stroke
// crossing points, 15 loop-interior share.
struct SegmentStats {
    i32 values[SEGMENT_STATS_COUNT];
};

// 0 x extent, 1 y extent, 2 point share, 3 arc position, 4-15 as the
// segment values 4-15.
struct CellStats {
    i32 values[CELL_STATS_COUNT];
};

struct DirectionStats {
    i32 bins[DIRECTION_STATS_COUNT];
};

// Set a cell to count 0 and no points.
void CellTable_clear(PointCell* cell);
void CellTable_clearPool(PointCell* cell);

// segmentCount empty cells (none for 0) and a zeroed pool of maxPoints +
// maxPoints / 10 entries. A failure frees what was allocated (error 1).
bool SegmentTable_init(EngineHandle* engine, SegmentTable* table, i32 segmentCount,
                       i32 maxPoints);
void SegmentTable_free(EngineHandle* engine, SegmentTable* table);
void SegmentTable_reset(EngineHandle* engine, SegmentTable* table);
// Splits the points at the rounded multiples of totalLength / segmentCount
// along the arc, a boundary point starting the next segment; with at least
// as many segments as points, one point a segment. False when the pool
// cannot grow (error 1).
bool SegmentTable_splitByArcLength(EngineHandle* engine, SegmentTable* table,
                                   const ArcLengthTable* arcs);

bool CellGrid_init(EngineHandle* engine, CellGrid* grid, i32 rows, i32 columns, i32 maxPoints);
void CellGrid_free(EngineHandle* engine, CellGrid* grid);
void CellGrid_reset(EngineHandle* engine, CellGrid* grid);
// Cells of equal size over the extents; a point on a border goes to the
// higher cell, one past the last border to the last cell.
bool CellGrid_fillUniform(EngineHandle* engine, CellGrid* grid, const ArcLengthTable* arcs);
// Borders at the quantiles of the sorted x and y values; equal borders
// leave cells empty. False when a pool or a temporary array cannot be
// allocated (error 1); the temporaries are freed in any case.
bool CellGrid_fillQuantile(EngineHandle* engine, CellGrid* grid, const ArcLengthTable* arcs);
// Sorts values[lo..hi] ascending (quicksort, middle pivot). Raises the
// engine's peakStackDepth to the distance between its stackBaseMark and
// the sort's frame when a mark is set. The recursion takes the smaller part
// and the loop the larger, so the depth stays logarithmic.
void CellGrid_sortValues(EngineHandle* engine, i16* values, i16 lo, i16 hi);

void GlobalStats_clear(GlobalStats* stats);
void GlobalStats_compute(EngineHandle* engine, GlobalStats* stats, const StrokeSet* ink,
                         const ArcLengthTable* arcs, const PointFlagTable* points);
void BandStats_clear(BandStats* stats);
// A reference height of 0 counts as 1.
void BandStats_compute(EngineHandle* engine, BandStats* stats, const ArcLengthTable* arcs,
                       i32 refLine, i32 refHeight);
void SegmentStats_clear(SegmentStats* stats);
void SegmentStats_compute(EngineHandle* engine, SegmentStats* stats, const ArcLengthTable* arcs,
                          const PointFlagTable* points, const PointCell* cell, u8 tightBox);
void CellStats_clear(CellStats* stats);
void CellStats_compute(EngineHandle* engine, CellStats* stats, const ArcLengthTable* arcs,
                       const PointFlagTable* points, const PointCell* cell, u8 tightBox);
void DirectionStats_clear(DirectionStats* stats);
void DirectionStats_compute(EngineHandle* engine, DirectionStats* stats,
                            const ArcLengthTable* arcs, const PointFlagTable* points,
                            const PointCell* cell);

#endif  // QR_ENGINE_INK_INK_STATS_MEASURES_H
