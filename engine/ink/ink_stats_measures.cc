// ink_stats_measures.cc - segments, cell grids and the statistics records
// of the ink statistics extractor.
//
// Points are reached by their global index in the arc-length table's flat
// copy, so every statistic is one pass over its points (two with the
// second moments). A uniform grid places a point by one division per axis,
// a quantile grid by a binary search of its borders after an O(N log N)
// sort. The second moments stay within 32 bits by shifting the running
// sums, and every later term, right whenever one passes 0x1FFFFF.
#include <cstdint>

#include "engine/ink/ink_arrays.h"
#include "engine/ink/ink_stats_measures.h"

namespace {

// Ratios can grow large when the divisor is small; they stop at the i32 limits instead of
// wrapping.
i32 Sat32(i64 v) {
    return v > INT32_MAX ? INT32_MAX : (v < INT32_MIN ? INT32_MIN : static_cast<i32>(v));
}

// The points of a cell, or all points when idx is NULL.
struct PointList {
    // Borrowed from a cell's slice of the pool. Position i in the list is turned into a global
    // point index by at(), which returns i itself when the list stands for all points.
    const i16* idx;
    i32 count;
    i32 at(i32 i) const { return idx != nullptr ? idx[i] : i; }
};

// Sums, extremes and class counts over a list of points.
struct Sums {
    // The extremes start inverted so that the first point replaces them. An empty list leaves them
    // inverted, which is why callers test the count before using them.
    i64 x = 0, y = 0, cumulative = 0;
    i32 minX = INT32_MAX, maxX = INT32_MIN, minY = INT32_MAX, maxY = INT32_MIN;
    i32 starts = 0, ends = 0, xMaxima = 0, xMinima = 0, yMinima = 0, yMaxima = 0;
    i32 self = 0, other = 0, inside = 0;
};

// One global index k reaches the coordinates, cumulative lengths, point flags and crossing flags,
// so these arrays must all describe the same sample.
Sums Sum(const ArcLengthTable* arcs, const PointFlagTable* points, const PointList& list) {
    Sums s;
    for (i32 i = 0; i < list.count; ++i) {
        const i32 k = list.at(i);
        const InkPoint p = arcs->points[k];
        s.x += p.x;
        s.y += p.y;
        s.cumulative += arcs->cumulative[k];
        if (p.x < s.minX) s.minX = p.x;
        if (p.x > s.maxX) s.maxX = p.x;
        if (p.y < s.minY) s.minY = p.y;
        if (p.y > s.maxY) s.maxY = p.y;
        const u8 f = points->flags[k];
        if ((f & POINT_STROKE_FIRST) != 0) ++s.starts;
        if ((f & POINT_STROKE_LAST) != 0) ++s.ends;
        // The x and y fields are masked out separately, so one point can count as an extremum on
        // both axes.
        if ((f & POINT_X_MASK) == POINT_X_MAX) ++s.xMaxima;
        if ((f & POINT_X_MASK) == POINT_X_MIN) ++s.xMinima;
        if ((f & POINT_Y_MASK) == POINT_Y_MIN) ++s.yMinima;
        if ((f & POINT_Y_MASK) == POINT_Y_MAX) ++s.yMaxima;
        // The crossing flag is a single value rather than a set of bits, so a point adds to at
        // most one of the three counters.
        switch (points->crossings.crossingFlags[k]) {
            case CROSSING_SELF: ++s.self; break;
            case CROSSING_OTHER: ++s.other; break;
            case CROSSING_INSIDE_LOOP: ++s.inside; break;
            default: break;
        }
    }
    return s;
}

// x spread, y spread and covariance of the list's points into out[0..2].
void Moments(const ArcLengthTable* arcs, const PointList& list, const Sums& sums, i32* out) {
    // Divides by the count, so the list must not be empty. The means are truncated to whole units.
    const i64 mx = sums.x / list.count, my = sums.y / list.count;
    i64 sxx = 0, syy = 0, sxy = 0;
    i32 s = 0;
    for (i32 i = 0; i < list.count; ++i) {
        const InkPoint p = arcs->points[list.at(i)];
        const i64 dx = p.x - mx, dy = p.y - my;
        // New terms are shifted by the same s as the sums already were; otherwise later points
        // would weigh more than earlier ones.
        syy += (dy * dy) >> s;
        sxy += (dy * dx) >> s;
        sxx += (dx * dx) >> s;
        // All three sums are halved together, so their ratios survive. A sum of 3000000 becomes
        // 1500000 with s = 1, and every later term is halved as well. It is a loop because one
        // large term may need several halvings. The covariance needs no test of its own, since
        // apart from rounding it can't exceed half of sxx + syy.
        while (sxx > 0x1FFFFF || syy > 0x1FFFFF) {
            ++s;
            sxx >>= 1;
            syy >>= 1;
            sxy >>= 1;
        }
    }
    const i64 t = sxx + syy;
    // A single point, or points that all coincide, have no spread; zeros are stored instead of
    // dividing by zero.
    if (t <= 0) {
        out[0] = out[1] = out[2] = 0;
        return;
    }
    // The results are shares of the total spread: sxx = 300 and syy = 100 give 768 and 256. The
    // two spreads add up to about 1024 whatever the size of the ink.
    out[0] = static_cast<i32>(sxx * 1024 / t);
    out[1] = static_cast<i32>(syy * 1024 / t);
    out[2] = static_cast<i32>(sxy * 1024 / t);
}

// The extent margin: 0 with a tight box, else one source unit when the ink
// was enlarged and 0 when it was reduced.
i64 Margin(const ArcLengthTable* arcs, u8 tightBox) {
    // A shift of 3 gives a margin of 8 and a shift of 0 gives 1. A negative shift has to be caught
    // first, because shifting by a negative amount is undefined.
    return tightBox != 0 || arcs->shift < 0 ? 0 : i64{1} << arcs->shift;
}

// Segment values 0-15 of a non-empty list.
void SegmentValues(const ArcLengthTable* arcs, const PointList& list, const Sums& s, u8 tightBox,
                   i32* v) {
    // Width, height and the count all serve as divisors below, so none of them may be zero.
    const i64 k = list.count, w = arcs->width, h = arcs->height, u = Margin(arcs, tightBox);
    // The mean position as a fraction of the width: a mean of 300 in a width of 1200 gives 256.
    v[0] = Sat32(s.x / k * 1024 / w);
    v[1] = Sat32(s.y / k * 1024 / h);
    // The margin is added to the extent before scaling, so with a nonzero margin even a single
    // point has some width.
    v[2] = Sat32((s.maxX - s.minX + u) * 1024 / w);
    v[3] = Sat32((s.maxY - s.minY + u) * 1024 / h);
    v[4] = s.starts;
    v[5] = s.ends;
    // Fills values 6, 7 and 8.
    Moments(arcs, list, s, v + 6);
    v[9] = s.xMaxima;
    v[10] = s.xMinima;
    v[11] = s.yMinima;
    v[12] = s.yMaxima;
    v[13] = s.self;
    v[14] = s.other;
    // Divided by the points of the whole sample, not of this list. The writers' divisors for value
    // 15 rely on that.
    v[15] = static_cast<i32>(static_cast<i64>(s.inside) * 1024 / arcs->pointCount);
}

// A cleared cell has NULL points, which PointList would read as all points. Only its count of 0
// keeps the two apart, so users must look at the count first.
PointList ListOf(const PointCell* cell) { return PointList{cell->points, cell->count}; }

// Makes the pool hold at least n entries (exactly n when it grows) and
// empties every cell.
bool PreparePool(EngineHandle* engine, PointCell* cells, i32 cellCount, i16** pool, i32* capacity,
                 i32* used, i32 n) {
    // The cells point into the pool, and growing it may move it, so they are emptied before that
    // can happen. If growing fails, they are left empty rather than dangling.
    for (i32 i = 0; i < cellCount; ++i) CellTable_clear(&cells[i]);
    *used = 0;
    if (*capacity >= n) return true;
    if (!InkArray_resize(engine, pool, n)) return false;
    *capacity = n;
    return true;
}

// Hands cell i the next count entries of the pool; its count restarts at 0
// for the placing pass.
void TakeSlice(PointCell* cell, i16* pool, i32* used, i32 count) {
    // The slices follow each other without gaps. Since every point goes to one cell, they add up
    // to the point count for which PreparePool made room.
    cell->points = pool + *used;
    cell->count = 0;
    *used += count;
}

bool AllocCells(EngineHandle* engine, PointCell** cells, i32 n) {
    *cells = nullptr;
    // A count of zero or less succeeds with a NULL array, so callers need no special case for it.
    if (n <= 0) return true;
    *cells = static_cast<PointCell*>(
        Mem(engine)->alloc(engine, static_cast<u32>(n * sizeof(PointCell)), 0, 0));
    if (*cells == nullptr) return false;
    for (i32 i = 0; i < n; ++i) CellTable_clear(&(*cells)[i]);
    return true;
}

bool AllocPool(EngineHandle* engine, i16** pool, i32* capacity, i32 maxPoints) {
    // A tenth more than maxPoints: 1000 points get 1100 entries of two bytes. A sample beyond that
    // makes PreparePool enlarge the pool.
    const i32 n = maxPoints + maxPoints / 10;
    *pool = nullptr;
    *capacity = 0;
    if (n <= 0) return true;
    *pool = static_cast<i16*>(Mem(engine)->calloc(engine, static_cast<u32>(n * 2), 0, 0));
    if (*pool == nullptr) return false;
    *capacity = n;
    return true;
}

// The pointers are set to NULL afterwards, so freeing twice, or freeing a table that was only
// partly built, does nothing further.
void FreeCells(EngineHandle* engine, PointCell** cells, i16** pool, i32* capacity) {
    if (*cells != nullptr) Mem(engine)->free(engine, *cells);
    if (*pool != nullptr) Mem(engine)->free(engine, *pool);
    *cells = nullptr;
    *pool = nullptr;
    *capacity = 0;
}

}  // namespace

void CellTable_clear(PointCell* cell) {
    cell->count = 0;
    cell->points = nullptr;
}

// Only the cell's reference is dropped; the pool itself stays allocated.
void CellTable_clearPool(PointCell* cell) { CellTable_clear(cell); }

// ---- Segments -----------------------------------------------------------------

bool SegmentTable_init(EngineHandle* engine, SegmentTable* table, i32 segmentCount,
                       i32 maxPoints) {
    // The fields are cleared before anything is allocated, so that SegmentTable_free can run if
    // the pool fails.
    table->segmentCount = 0;
    table->used = 0;
    table->pool = nullptr;
    table->poolCapacity = 0;
    if (!AllocCells(engine, &table->cells, segmentCount)) return false;
    if (!AllocPool(engine, &table->pool, &table->poolCapacity, maxPoints)) {
        SegmentTable_free(engine, table);
        return false;
    }
    // Set only after both allocations, so the count never covers cells that don't exist.
    table->segmentCount = segmentCount > 0 ? segmentCount : 0;
    return true;
}

void SegmentTable_free(EngineHandle* engine, SegmentTable* table) {
    FreeCells(engine, &table->cells, &table->pool, &table->poolCapacity);
    table->segmentCount = 0;
    table->used = 0;
}

void SegmentTable_reset(EngineHandle* /*engine*/, SegmentTable* table) {
    // Cells and pool stay allocated for the next sample; only the references into the pool go.
    for (i32 i = 0; i < table->segmentCount; ++i) CellTable_clear(&table->cells[i]);
    table->used = 0;
}

bool SegmentTable_splitByArcLength(EngineHandle* engine, SegmentTable* table,
                                   const ArcLengthTable* arcs) {
    const i32 n = table->segmentCount, points = arcs->pointCount;
    if (!PreparePool(engine, table->cells, n, &table->pool, &table->poolCapacity, &table->used,
                     points)) {
        return false;
    }
    if (n <= 0) return true;
    // Must be called with consecutive ranges, so the slices lie in the pool in the order of the
    // points.
    auto give = [&](i32 segment, i32 from, i32 to) {  // points [from, to)
        PointCell* cell = &table->cells[segment];
        TakeSlice(cell, table->pool, &table->used, to - from);
        for (i32 j = from; j < to; ++j) cell->points[cell->count++] = static_cast<i16>(j);
    };
    // With at least as many segments as points, each point gets its own segment and the rest stay
    // empty: 3 points in 5 segments leave the last two without any.
    if (n >= points) {
        for (i32 i = 0; i < points; ++i) give(i, i, i + 1);
        return true;
    }
    // The segment length in 1/1024 units, which keeps the fraction. A total of 1000 in 4 segments
    // gives b = 256000.
    const i64 b = static_cast<i64>(arcs->totalLength) * 1024 / n;
    // The extra 512 is half a unit, so borders are rounded when shifted down. In the same example
    // the first border is 256512 >> 10 = 250, and the first point beyond 250 opens segment 1.
    i64 c = b + 512;
    i32 segment = 0, start = 0;
    for (i32 j = 1; j < points; ++j) {
        // The last segment takes the rest, whatever rounding would add.
        if (segment == n - 1) break;
        if ((c >> 10) < arcs->cumulative[j]) {
            give(segment, start, j);
            // The border moves on by one segment per point. A point that jumps over several
            // borders still opens only the next segment, and the following points catch up. Every
            // segment handed out therefore has at least one point, though trailing segments may
            // stay empty.
            c += b;
            ++segment;
            start = j;
        }
    }
    // Hands out the open range, which always includes the last point.
    give(segment, start, points);
    return true;
}

// ---- Grids ---------------------------------------------------------------------------

bool CellGrid_init(EngineHandle* engine, CellGrid* grid, i32 rows, i32 columns, i32 maxPoints) {
    grid->rows = 0;
    grid->columns = 0;
    grid->cellCount = 0;
    grid->used = 0;
    grid->pool = nullptr;
    grid->poolCapacity = 0;
    // A side of zero or less gives a grid without cells, which the fill functions accept as
    // nothing to do.
    const i32 cells = rows > 0 && columns > 0 ? rows * columns : 0;
    if (!AllocCells(engine, &grid->cells, cells)) return false;
    if (!AllocPool(engine, &grid->pool, &grid->poolCapacity, maxPoints)) {
        CellGrid_free(engine, grid);
        return false;
    }
    grid->rows = rows;
    grid->columns = columns;
    grid->cellCount = cells;
    return true;
}

void CellGrid_free(EngineHandle* engine, CellGrid* grid) {
    FreeCells(engine, &grid->cells, &grid->pool, &grid->poolCapacity);
    // Rows and columns keep their old values; a cell count of 0 is what marks the grid as empty.
    grid->cellCount = 0;
    grid->used = 0;
}

void CellGrid_reset(EngineHandle* /*engine*/, CellGrid* grid) {
    for (i32 i = 0; i < grid->cellCount; ++i) CellTable_clear(&grid->cells[i]);
    grid->used = 0;
}

namespace {

// The counting and placing passes over a cell function.
template <typename CellOf>
void Place(CellGrid* grid, i32 points, CellOf cellOf) {
    // Counts first, so that each slice can be cut to its exact size. This relies on PreparePool
    // having zeroed the counts, and on cellOf giving the same answer in both passes.
    for (i32 i = 0; i < points; ++i) ++grid->cells[cellOf(i)].count;
    for (i32 c = 0; c < grid->cellCount; ++c) {
        PointCell* cell = &grid->cells[c];
        if (cell->count > 0) TakeSlice(cell, grid->pool, &grid->used, cell->count);
    }
    for (i32 i = 0; i < points; ++i) {
        PointCell* cell = &grid->cells[cellOf(i)];
        // The count now serves as the write position within the slice. Points are visited in
        // ascending order, so the indexes in each cell ascend too.
        cell->points[cell->count++] = static_cast<i16>(i);
    }
}

// The first cell c with c x size <= v x 1024 < (c + 1) x size, the last
// when there is none.
i32 UniformCell(i64 v, i64 size, i32 cells) {
    // Ink without extent on this axis has a cell size of 0; all its points go to the last cell and
    // the division is avoided.
    if (size <= 0) return cells - 1;
    const i64 c = v * 1024 / size;
    // The cap catches the far edge. For a width of 100 in 3 columns the size is 34133, and v = 100
    // gives 102400 / 34133 = 3, which becomes cell 2.
    return c < cells ? static_cast<i32>(c) : cells - 1;
}

// The first cell c with borders[c] <= v < borders[c + 1], the last when
// there is none (the borders ascend and borders[0] is the smallest value).
i32 QuantileCell(const i16* borders, i32 cells, i32 v) {
    // Repeated borders leave the cells between them empty. With borders 0, 5, 5, 9 the value 5
    // goes to cell 2, since borders[3] is the first border above it.
    i32 lo = 0, hi = cells;  // the first c in [0, cells) with borders[c + 1] > v
    while (lo < hi) {
        const i32 mid = (lo + hi) / 2;
        if (borders[mid + 1] > v) {
            hi = mid;
        } else {
            lo = mid + 1;
        }
    }
    // The largest value equals the last border and finds no border above it, so it is put in the
    // last cell.
    return lo < cells ? lo : cells - 1;
}

// The sort's frame against the mark of the engine-object operation that
// runs it: the stack grows downward.
void RaisePeakStack(EngineHandle* engine) {
    // A local whose address stands for the current stack position; volatile keeps the compiler
    // from dropping it.
    volatile u8 here = 0;
    MemoryStats& stats = engine->data->stats;
    const uintptr_t mark = stats.stackBaseMark;
    const uintptr_t at = reinterpret_cast<uintptr_t>(&here);
    // Without a mark, or with a frame that isn't below it, there is no depth to record.
    if (mark == 0 || at >= mark) return;
    const uintptr_t depth = mark - at;
    const u32 d = depth > UINT32_MAX ? UINT32_MAX : static_cast<u32>(depth);
    if (d > stats.peakStackDepth) stats.peakStackDepth = d;
}

// A quicksort of v[lo..hi], both ends included; an empty or single-value range returns at once.
void SortRange(EngineHandle* engine, i16* v, i32 lo, i32 hi) {
    // Run on every recursive call, so the deepest frame is the one that sets the peak.
    RaisePeakStack(engine);
    while (lo < hi) {
        // Copied by value, because the swaps below may move the element it came from.
        const i16 pivot = v[(lo + hi) / 2];
        i32 i = lo, j = hi;
        while (i <= j) {
            while (v[i] < pivot) ++i;
            while (v[j] > pivot) --j;
            // Values equal to the pivot are swapped as well and both indexes move on, so the loop
            // ends even when all values are the same.
            if (i <= j) {
                const i16 t = v[i];
                v[i] = v[j];
                v[j] = t;
                ++i;
                --j;
            }
        }
        // Recursing into the smaller part and looping over the larger one keeps the depth
        // logarithmic: about 15 levels for 30840 values, even with poor pivots.
        if (j - lo < hi - i) {
            SortRange(engine, v, lo, j);
            lo = i;
        } else {
            SortRange(engine, v, i, hi);
            hi = j;
        }
    }
}

// borders[0..cells] at the quantiles of the sorted values.
void Quantiles(const i16* sorted, i32 n, i32 cells, i16* borders) {
    // For 10 values and 4 cells the borders are sorted entries 0, 2, 5 and 7, with the largest
    // value as the closing one. With fewer values than cells some entries repeat, which leaves
    // cells empty.
    for (i32 i = 0; i < cells; ++i) borders[i] = sorted[static_cast<i64>(i) * n / cells];
    borders[cells] = sorted[n - 1];
}

}  // namespace

void CellGrid_sortValues(EngineHandle* engine, i16* values, i16 lo, i16 hi) {
    SortRange(engine, values, lo, hi);
}

bool CellGrid_fillUniform(EngineHandle* engine, CellGrid* grid, const ArcLengthTable* arcs) {
    const i32 n = arcs->pointCount;
    if (!PreparePool(engine, grid->cells, grid->cellCount, &grid->pool, &grid->poolCapacity,
                     &grid->used, n)) {
        return false;
    }
    // Has to come before the divisions, as a grid without cells may have zero rows or columns.
    if (grid->cellCount == 0) return true;
    const i64 cw = static_cast<i64>(arcs->width) * 1024 / grid->columns;
    const i64 ch = static_cast<i64>(arcs->height) * 1024 / grid->rows;
    Place(grid, n, [&](i32 i) {
        const InkPoint p = arcs->points[i];
        // Cells are numbered row by row: column 1 of row 2 in a grid of 4 columns is cell 1 + 4 *
        // 2 = 9.
        return UniformCell(p.x, cw, grid->columns) + grid->columns * UniformCell(p.y, ch, grid->rows);
    });
    return true;
}

bool CellGrid_fillQuantile(EngineHandle* engine, CellGrid* grid, const ArcLengthTable* arcs) {
    const i32 n = arcs->pointCount;
    if (!PreparePool(engine, grid->cells, grid->cellCount, &grid->pool, &grid->poolCapacity,
                     &grid->used, n)) {
        return false;
    }
    if (grid->cellCount == 0 || n == 0) return true;
    // One scratch array serves both axes in turn. If this allocation fails, the cells have already
    // been emptied by PreparePool.
    i16* values = static_cast<i16*>(Mem(engine)->alloc(engine, static_cast<u32>(n * 2), 0, 0));
    if (values == nullptr) return false;
    // Both border lists share one block: columns + 1 entries for x, then rows + 1 for y, hence the
    // 2 in the size. Freeing qx therefore frees qy too.
    i16* qx = static_cast<i16*>(
        Mem(engine)->alloc(engine, static_cast<u32>((grid->columns + grid->rows + 2) * 2), 0, 0));
    if (qx == nullptr) {
        Mem(engine)->free(engine, values);
        return false;
    }
    i16* qy = qx + grid->columns + 1;
    for (i32 i = 0; i < n; ++i) values[i] = arcs->points[i].x;
    CellGrid_sortValues(engine, values, 0, static_cast<i16>(n - 1));
    // Each axis is split on its own, so columns and rows each hold roughly equal numbers of
    // points, but single cells may still be crowded or empty.
    Quantiles(values, n, grid->columns, qx);
    for (i32 i = 0; i < n; ++i) values[i] = arcs->points[i].y;
    CellGrid_sortValues(engine, values, 0, static_cast<i16>(n - 1));
    Quantiles(values, n, grid->rows, qy);
    Place(grid, n, [&](i32 i) {
        const InkPoint p = arcs->points[i];
        return QuantileCell(qx, grid->columns, p.x) + grid->columns * QuantileCell(qy, grid->rows, p.y);
    });
    Mem(engine)->free(engine, qx);
    Mem(engine)->free(engine, values);
    return true;
}

// ---- Statistics ----------------------------------------------------------------------

void GlobalStats_clear(GlobalStats* stats) {
    for (i32& v : stats->values) v = 0;
}

void GlobalStats_compute(EngineHandle* /*engine*/, GlobalStats* stats, const StrokeSet* ink,
                         const ArcLengthTable* arcs, const PointFlagTable* points) {
    GlobalStats_clear(stats);
    const PointList all{nullptr, arcs->pointCount};
    if (all.count <= 0) return;
    const Sums s = Sum(arcs, points, all);
    const i64 w = arcs->width, h = arcs->height, n = all.count;
    i32* v = stats->values;
    // The shape as two shares: a width of 300 and a height of 100 give 768 and 256.
    v[0] = static_cast<i32>(w * 1024 / (h + w));
    v[1] = static_cast<i32>(h * 1024 / (h + w));
    v[2] = ink->count;
    v[3] = Sat32(arcs->totalLength * i64{1024} / (w + h));
    v[4] = Sat32(s.x / n * 1024 / w);
    v[5] = Sat32(s.y / n * 1024 / h);
    Moments(arcs, all, s, v + 6);
    v[9] = s.xMaxima;
    v[10] = s.xMinima;
    v[11] = s.yMinima;
    v[12] = s.yMaxima;
    v[13] = s.self;
    v[14] = s.other;
    // Loops are counted once for the whole sample in the crossings table and can't be derived from
    // the per-point sums.
    v[15] = points->crossings.loopCount;
    v[16] = static_cast<i32>(s.inside * i64{1024} / n);
}

void BandStats_clear(BandStats* stats) {
    for (i32& v : stats->values) v = 0;
}

void BandStats_compute(EngineHandle* /*engine*/, BandStats* stats, const ArcLengthTable* arcs,
                       i32 refLine, i32 refHeight) {
    BandStats_clear(stats);
    const i64 n = arcs->pointCount;
    if (n <= 0) return;
    // A zero reference height is replaced by 1, since nearly every value below is divided by it.
    const i64 r = refLine, hr = refHeight == 0 ? 1 : refHeight;
    i64 sumY = 0, above = 0, inside = 0, below = 0;
    for (i32 i = 0; i < n; ++i) {
        const i64 y = arcs->points[i].y;
        sumY += y;
        if (y < r - hr) {
            ++above;
        } else if (y <= r) {
            ++inside;
        } else {
            ++below;
        }
    }
    i32* v = stats->values;
    v[0] = Sat32(arcs->width * i64{1024} / hr);
    v[1] = Sat32(arcs->height * i64{1024} / hr);
    v[2] = Sat32(arcs->totalLength * i64{1024} / hr);
    v[3] = Sat32((sumY / n - r) * 1024 / hr);
    v[4] = Sat32((r - hr) * 1024 / hr);
    v[5] = Sat32((arcs->height - r) * 1024 / hr);
    v[6] = static_cast<i32>(above * 1024 / n);
    v[7] = static_cast<i32>(inside * 1024 / n);
    v[8] = static_cast<i32>(below * 1024 / n);
}

void SegmentStats_clear(SegmentStats* stats) {
    for (i32& v : stats->values) v = 0;
}

void SegmentStats_compute(EngineHandle* /*engine*/, SegmentStats* stats,
                          const ArcLengthTable* arcs, const PointFlagTable* points,
                          const PointCell* cell, u8 tightBox) {
    SegmentStats_clear(stats);
    const PointList list = ListOf(cell);
    // An empty segment keeps its zeros; going on would divide by its count.
    if (list.count == 0) return;
    SegmentValues(arcs, list, Sum(arcs, points, list), tightBox, stats->values);
}

void CellStats_clear(CellStats* stats) {
    for (i32& v : stats->values) v = 0;
}

void CellStats_compute(EngineHandle* /*engine*/, CellStats* stats, const ArcLengthTable* arcs,
                       const PointFlagTable* points, const PointCell* cell, u8 tightBox) {
    CellStats_clear(stats);
    const PointList list = ListOf(cell);
    if (list.count == 0) return;
    const Sums s = Sum(arcs, points, list);
    // Cells reuse the segment values but drop the mean position and move the two extents to slots
    // 0 and 1. Values 4 to 15 keep their places, so one writer routine can serve both records for
    // the shared slots.
    i32 seg[SEGMENT_STATS_COUNT];
    SegmentValues(arcs, list, s, tightBox, seg);
    i32* v = stats->values;
    v[0] = seg[2];
    v[1] = seg[3];
    v[2] = static_cast<i32>(static_cast<i64>(list.count) * 1024 / arcs->pointCount);
    const i64 last = arcs->cumulative[arcs->pointCount - 1];
    const i64 mean = s.cumulative / list.count;
    // Tells how far along the ink the cell's points lie on average: a mean of 250 in a length of
    // 1000 gives 256. For ink of zero length the mean is stored undivided.
    v[3] = Sat32(last != 0 ? mean * 1024 / last : mean);
    for (i32 i = 4; i < CELL_STATS_COUNT; ++i) v[i] = seg[i];
}

void DirectionStats_clear(DirectionStats* stats) {
    for (i32& b : stats->bins) b = 0;
}

void DirectionStats_compute(EngineHandle* /*engine*/, DirectionStats* stats,
                            const ArcLengthTable* arcs, const PointFlagTable* points,
                            const PointCell* cell) {
    DirectionStats_clear(stats);
    i32* bin = stats->bins;
    for (i32 i = 0; i < cell->count; ++i) {
        const i32 k = cell->points[i];
        // The last point of a stroke has no step of its own, as the next point starts another
        // stroke. The second test keeps k + 1 inside the table.
        if ((points->flags[k] & POINT_STROKE_LAST) != 0 || k + 1 >= arcs->pointCount) continue;
        // A step belongs wholly to the cell of its first point, even when it ends in another cell.
        const InkPoint p0 = arcs->points[k], p1 = arcs->points[k + 1];
        const i32 dx = p1.x - p0.x;
        const i32 n = p0.y - p1.y;  // positive toward smaller y
        // Each step is split into a diagonal part and a straight rest. With dx = 5 and n = 3, east
        // gets 2 and north-east gets (3 * 1448) >> 10 = 4, near the 4.24 of a 3 by 3 diagonal. The
        // other three branches mirror this.
        if (n > 0 && dx > 0) {
            if (dx > n) {
                bin[DIRECTION_EAST] += dx - n;
            } else {
                bin[DIRECTION_NORTH] += n - dx;
            }
            bin[DIRECTION_NORTH_EAST] += ((dx < n ? dx : n) * 1448) >> 10;
        } else if (n > 0) {
            // dx may be 0 here: a step straight up adds n to north and nothing to the diagonal.
            const i32 w = -dx;
            if (w < n) {
                bin[DIRECTION_NORTH] += n - w;
            } else {
                bin[DIRECTION_WEST] += w - n;
            }
            bin[DIRECTION_NORTH_WEST] += ((w < n ? w : n) * 1448) >> 10;
        } else if (dx < 0) {
            // n may be 0 here, so a step straight to the left goes entirely to west.
            const i32 s = -n, w = -dx;
            if (s >= w) {
                bin[DIRECTION_SOUTH] += s - w;
            } else {
                bin[DIRECTION_WEST] += w - s;
            }
            bin[DIRECTION_SOUTH_WEST] += ((w < s ? w : s) * 1448) >> 10;
        } else {
            // Takes steps straight right and straight down as well as the diagonals between them.
            // Two coinciding points also end up here and add 0.
            const i32 s = -n;
            if (dx >= s) {
                bin[DIRECTION_EAST] += dx - s;
            } else {
                bin[DIRECTION_SOUTH] += s - dx;
            }
            bin[DIRECTION_SOUTH_EAST] += ((dx < s ? dx : s) * 1448) >> 10;
        }
    }
}
