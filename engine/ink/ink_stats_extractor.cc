// ink_stats_extractor.cc - the ink statistics feature extractor (class
// descriptor in service slot 55, InkStatsExtractorOps in service slot 40).
//
// compute brings the sample into the extractor's frame and measures it
// (ink_stats_prepare.cc, ink_crossings.cc), then fills the statistics and
// partitions the prepared flags ask for (ink_stats_measures.cc); the three
// writers scale them into i16 features, segment statistics being computed
// at write time. Every scaling is taken in 64 bits and saturated to 16.
//
// The writers follow the prepared flags and the counts cover every group
// that either the prepared or the asked flags turn on, so a buffer sized by
// a count always holds what its writer writes; a writer whose set was not
// prepared (count 0) writes nothing.
#include "engine/ink/ink_stats_extractor.h"

#include <cstdint>

namespace {

// Clamps before narrowing, so 40000 becomes 32767 instead of wrapping to a negative number.
i16 Sat16(i64 v) {
    return static_cast<i16>(v > INT16_MAX ? INT16_MAX : (v < INT16_MIN ? INT16_MIN : v));
}

// A value from 0 to s becomes -1024 to 1024.
i16 Scaled(i64 v, i64 s) { return Sat16(v * 2048 / s - 1024); }
// 0 gives -1024, 1 gives 1024, 2 gives 3072.
i16 Count(i64 v) { return Sat16(v * 2048 - 1024); }
// Takes the covariance share from Moments, which lies between about -512 and 512. Adding 512 first
// makes -512 give -1024, 0 give 0 and 512 give 1024.
i16 Covariance(i64 v) { return Sat16((v + 512) * 2048 / 1024 - 1024); }

// Selects which vector FeatureCount and Write handle. kDirections is the set taken from grid B.
enum class FeatureSet { kSegments, kGridA, kDirections };

// The result is a mask of several bits, so callers test it against the flags with != 0: either bit
// of a grid turns that grid on. The closing return 0 is a group that is never on.
u16 GroupOf(FeatureSet set) {
    switch (set) {
        case FeatureSet::kSegments: return INK_STATS_SEGMENTS;
        case FeatureSet::kGridA: return INK_STATS_GRID_A;
        case FeatureSet::kDirections: return INK_STATS_GRID_B;
    }
    return 0;
}

// Reads the counts of the prepared tables, so the answer is known after prepare and doesn't depend
// on a sample.
i32 OwnValues(const InkStatsExtractor* ex, FeatureSet set) {
    switch (set) {
        case FeatureSet::kSegments: return SEGMENT_STATS_COUNT * ex->segments.segmentCount;
        case FeatureSet::kGridA: return CELL_STATS_COUNT * ex->gridA.cellCount;
        case FeatureSet::kDirections: return DIRECTION_STATS_COUNT * ex->gridB.cellCount;
    }
    return 0;
}

// With 16 segments, globals and band the result is 18 + 16 * 16 + 9 = 283.
i16 FeatureCount(const InkStatsExtractor* ex, FeatureSet set, u32 flags) {
    if (ex->maxPoints == 0 || (ex->flags & GroupOf(set)) == 0) return 0;
    const u32 on = flags | ex->flags;
    const i32 n = ((on & INK_STATS_GLOBALS) != 0 ? INK_STATS_GLOBAL_VALUES : 0) +
                  OwnValues(ex, set) + ((on & INK_STATS_BAND) != 0 ? INK_STATS_BAND_VALUES : 0);
    // The narrowing is covered by the cell limits that prepare enforces: 27 + 16 * 2046 and 27 + 8
    // * 4092 are both 32763, just under the i16 maximum.
    return static_cast<i16>(n);
}

// Slot 0 holds the unit, so statistic i lands in out[i + 1] throughout.
void WriteGlobals(const GlobalStats& g, i16* out) {
    const i32* v = g.values;
    out[0] = INK_FEATURE_UNIT;
    out[1] = Scaled(v[0], 1024);
    out[2] = Scaled(v[1], 1024);
    // The stroke count: 1 stroke gives -1024 and 6 strokes give (12288 - 2048) / 5 - 1024 = 1024.
    // Larger counts go on rising until Sat16 stops them.
    out[3] = Sat16((static_cast<i64>(v[2]) * 2048 - 2048) / 5 - 1024);
    // Ink length against width plus height, where 1024 means equal. A length of three times that
    // sum gives 1024.
    out[4] = Scaled(v[3], 3072);
    for (i32 i = 4; i < 8; ++i) out[i + 1] = Scaled(v[i], 1024);
    out[9] = Covariance(v[8]);
    // Extrema, crossings and loops of the whole shape are scaled by 3, so 0 gives -1024 and 3
    // gives 1024. The same kinds of counts in a segment or cell go through the steeper Count.
    for (i32 i = 9; i < 16; ++i) out[i + 1] = Scaled(v[i], 3);
    out[17] = Scaled(v[16], 1024);
}

// Values 4-14 of a segment or cell: stroke ends, spreads, covariance,
// extrema and crossings.
void WriteShared(const i32* v, i16* out) {
    // Slots 0 to 3 and 15 are left to the caller, because segments and cells define them
    // differently.
    out[4] = Count(v[4]);
    out[5] = Count(v[5]);
    out[6] = Scaled(v[6], 1024);
    out[7] = Scaled(v[7], 1024);
    out[8] = Covariance(v[8]);
    for (i32 i = 9; i < 15; ++i) out[i] = Count(v[i]);
}

void WriteSegment(const InkStatsExtractor* ex, const SegmentStats& s, i16* out) {
    const i32* v = s.values;
    for (i32 i = 0; i < 4; ++i) out[i] = Scaled(v[i], 1024);
    WriteShared(v, out);
    // Value 15 is the segment's looped points as a share of the whole sample, so the scale shrinks
    // with the number of segments. With 16 segments the divisor is 128: a value of 64 gives 0 and
    // 128 gives 1024. The limit of 513 segments keeps the divisor above zero.
    out[15] = Sat16(static_cast<i64>(v[15]) * 2048 / (2048 / ex->segments.segmentCount) - 1024);
}

void WriteCell(const InkStatsExtractor* ex, const CellStats& c, i16* out) {
    const i32* v = c.values;
    const i64 rows = ex->gridA.rows, columns = ex->gridA.columns;
    // With 4 rows and 4 columns this is 256. The side limit of 1024 keeps rows + columns at 2048
    // or less, so the share is at least 1 and can be divided by.
    const i64 share = 2048 / (rows + columns);
    // The cell's ink width is measured against an equal column. With 4 columns that is 256, so ink
    // spanning 256 of 1024 gives 1024 and ink spanning half of it gives 0.
    out[0] = Sat16(static_cast<i64>(v[0]) * 2048 / (1024 / columns) - 1024);
    out[1] = Sat16(static_cast<i64>(v[1]) * 2048 / (1024 / rows) - 1024);
    out[2] = Sat16(static_cast<i64>(v[2]) * 2048 / share - 1024);
    out[3] = Scaled(v[3], 1024);
    WriteShared(v, out);
    out[15] = Sat16(static_cast<i64>(v[15]) * 2048 / share - 1024);
}

void WriteBand(const BandStats& b, i16* out) {
    const i32* v = b.values;
    // The band values are multiples of the reference height in 1/1024, so ink four heights wide
    // (4096) gives 1024.
    out[0] = Scaled(v[0], 4096);
    out[1] = Scaled(v[1], 4096);
    out[2] = Scaled(v[2], 8192);
    // The mean offset from the line is signed, hence the shift by 4096: a mean on the line gives
    // 0, and four heights to either side give -1024 or 1024.
    out[3] = Sat16((static_cast<i64>(v[3]) + 4096) * 2048 / 8192 - 1024);
    out[4] = Scaled(v[4], 4096);
    out[5] = Scaled(v[5], 4096);
    for (i32 i = 6; i < 9; ++i) out[i] = Scaled(v[i], 1024);
}

// Normalises out[s..n-1] by the bounds: value k by entry k; equal bounds
// leave a value.
void Normalize(i16* out, i32 n, i32 s, const i16* low, const i16* high) {
    // The low bound maps to -1024 and the high bound to 1024. With bounds -1024 and 0, a value of
    // -512 becomes 512 * 2048 / 1024 - 1024 = 0. Both tables are read up to entry n - 1, so they
    // must be at least that long.
    for (i32 k = s; k < n; ++k) {
        const i64 lo = low[k], hi = high[k];
        if (hi != lo) out[k] = Sat16((out[k] - lo) * 2048 / (hi - lo) - 1024);
    }
}

// Builds the vector in a fixed order: globals, the set's own records, normalisation in place, then
// the band. The running offset n ties these steps together, and each one relies on it counting
// exactly what was written before.
void Write(EngineHandle* engine, InkStatsExtractor* ex, FeatureSet set, const i16* low,
           const i16* high, i16* out) {
    if (out == nullptr || ex->computed == 0 || (ex->flags & GroupOf(set)) == 0) return;
    const bool globals = (ex->flags & INK_STATS_GLOBALS) != 0;
    i32 n = 0;
    if (globals) {
        WriteGlobals(ex->globals, out);
        n = INK_STATS_GLOBAL_VALUES;
    }
    switch (set) {
        case FeatureSet::kSegments:
            for (i32 i = 0; i < ex->segments.segmentCount; ++i, n += SEGMENT_STATS_COUNT) {
                // The record is worked out here from the cell's point list and isn't kept, so the
                // sample has to stay in the extractor until the last writer has run. An empty cell
                // yields zeros, which the scaling turns mostly into -1024 rather than 0.
                SegmentStats s;
                SegmentStats_compute(engine, &s, &ex->arcs, &ex->points, &ex->segments.cells[i],
                                     ex->tightBox);
                WriteSegment(ex, s, out + n);
            }
            break;
        case FeatureSet::kGridA:
            for (i32 i = 0; i < ex->gridA.cellCount; ++i, n += CELL_STATS_COUNT) {
                CellStats c;
                CellStats_compute(engine, &c, &ex->arcs, &ex->points, &ex->gridA.cells[i],
                                  ex->tightBox);
                WriteCell(ex, c, out + n);
            }
            break;
        case FeatureSet::kDirections: {
            // The length that maps to 1024 in a bin. With a total length of 16000 and a 4 by 4
            // grid it is 16000 / 16 = 1000, so a bin of 1000 gives 1024 and one of 500 gives 0.
            const i64 d = ex->arcs.totalLength / (2 * (static_cast<i64>(ex->gridB.rows) +
                                                       ex->gridB.columns));
            for (i32 i = 0; i < ex->gridB.cellCount; ++i, n += DIRECTION_STATS_COUNT) {
                DirectionStats ds;
                DirectionStats_compute(engine, &ds, &ex->arcs, &ex->points, &ex->gridB.cells[i]);
                for (i32 b = 0; b < DIRECTION_STATS_COUNT; ++b) {
                    // Ink shorter than 2 * (rows + columns) makes d zero; the bins are then
                    // written as 0 instead of being divided by it.
                    out[n + b] = d == 0 ? 0 : Scaled(ds.bins[b], d);
                }
            }
            break;
        }
    }
    // 274 is 18 + 16 * 16, so the defaults apply only with globals and exactly 16 records. A
    // direction vector of 32 cells also has 274 values, 18 + 32 * 8, and is kept out by the second
    // test.
    if (n == INK_STATS_NORM_TABLE_SIZE && set != FeatureSet::kDirections) {
        const bool segments = set == FeatureSet::kSegments;
        // Each bound falls back on its own, so a caller may replace one table and keep the default
        // for the other.
        if (low == nullptr) low = segments ? kInkStatsNormTables.segmentLow : kInkStatsNormTables.gridLow;
        if (high == nullptr) {
            high = segments ? kInkStatsNormTables.segmentHigh : kInkStatsNormTables.gridHigh;
        }
    }
    // If a bound is still missing here, the scaled values stay as they are.
    if (low != nullptr && high != nullptr) Normalize(out, n, globals ? 0 : 18, low, high);
    // Written after the normalisation, so the bounds never touch the band values and their tables
    // need no entries for them.
    if ((ex->flags & INK_STATS_BAND) != 0) WriteBand(ex->band, out + n);
}

// Returns the extractor to the unprepared state. It serves fini, the start of prepare and a
// prepare that failed halfway.
void FreeTables(EngineHandle* engine, InkStatsExtractor* ex) {
    Strokes(engine)->free(engine, &ex->ink);
    InkStatsExtractor_freeArcLengths(engine, &ex->arcs);
    InkStatsExtractor_freeCrossings(engine, &ex->points);
    SegmentTable_free(engine, &ex->segments);
    CellGrid_free(engine, &ex->gridA);
    CellGrid_free(engine, &ex->gridB);
    // A zero maxPoints is what makes compute refuse and the feature counts return 0.
    ex->maxPoints = 0;
    ex->flags = 0;
    ex->computed = 0;
}

// A grid whose group is off passes with any sizes, since nothing will be allocated for it. The
// sides are checked before the product, which therefore stays within 1024 * 1024 and can't
// overflow.
bool GridFits(u32 flags, u16 group, i32 rows, i32 columns, i32 maxCells) {
    if ((flags & group) == 0) return true;
    if (rows < 1 || columns < 1 || rows > INK_STATS_MAX_GRID_SIDE ||
        columns > INK_STATS_MAX_GRID_SIDE) {
        return false;
    }
    return rows * columns <= maxCells;
}

// Drops the sample: its strokes and every partition.
void DropSample(EngineHandle* engine, InkStatsExtractor* ex) {
    Strokes(engine)->free(engine, &ex->ink);
    // The resets empty the cells but keep the memory, along with the flags and maxPoints, so
    // another compute needs no new prepare.
    SegmentTable_reset(engine, &ex->segments);
    CellGrid_reset(engine, &ex->gridA);
    CellGrid_reset(engine, &ex->gridB);
    ex->computed = 0;
}

// Strokes without points are skipped. A stroke that claims points but has no array sets broken,
// which is never cleared here, so the caller has to start it at false.
bool HasPoints(const StrokeSet* strokes, i32 first, i32 end, bool* broken) {
    bool any = false;
    for (i32 s = first; s < end; ++s) {
        const Stroke& stroke = strokes->strokes[s];
        if (stroke.count <= 0) continue;
        if (stroke.points == nullptr) *broken = true;
        any = true;
    }
    return any;
}

}  // namespace

bool InkStatsExtractor_init(EngineHandle* engine, void* object, const void* arg) {
    if (!Object_rootInit(engine, object, arg)) return false;
    InkStatsExtractor* ex = static_cast<InkStatsExtractor*>(object);
    // The assignment below clears the whole object, so the class pointer is carried across it.
    const ClassDescriptor* cls = ex->cls;
    *ex = InkStatsExtractor{};
    ex->cls = cls;
    return true;
}

void InkStatsExtractor_fini(EngineHandle* engine, void* object) {
    // The tables go first, while the object's fields can still be used; the root part is finished
    // last.
    FreeTables(engine, static_cast<InkStatsExtractor*>(object));
    Object_rootFini(engine, object);
}

bool InkStatsExtractor_prepare(EngineHandle* engine, InkStatsExtractor* ex, u32 flags,
                               i32 maxPoints, i32 cellFactor, i32 segmentCount,
                               i32 gridAColumns, i32 gridARows, i32 gridBRows,
                               i32 gridBColumns) {
    // Only the low 16 bits carry flag groups; higher bits of the argument are dropped.
    const u16 f = static_cast<u16>(flags);
    const bool sizesOk =
        maxPoints >= 1 && maxPoints <= INK_STATS_MAX_POINTS &&
        ((f & INK_STATS_SEGMENTS) == 0 ||
         (segmentCount >= 1 && segmentCount <= INK_STATS_MAX_SEGMENTS)) &&
        GridFits(f, INK_STATS_GRID_A, gridARows, gridAColumns, INK_STATS_MAX_GRID_A_CELLS) &&
        GridFits(f, INK_STATS_GRID_B, gridBRows, gridBColumns, INK_STATS_MAX_GRID_B_CELLS);
    if (!sizesOk) {
        RecordError(engine, QR_ERR_INVALID_VALUE);
        return false;
    }
    // Comes after the size check, so refused sizes leave the old tables in use. From here on the
    // old sample is gone too, and the writers stay silent until the next compute.
    FreeTables(engine, ex);
    Strokes(engine)->init(engine, &ex->ink);
    bool ok = InkStatsExtractor_allocArcLengths(engine, &ex->arcs, maxPoints) &&
              InkStatsExtractor_initCrossings(engine, &ex->points, cellFactor, maxPoints);
    if (ok && (f & INK_STATS_SEGMENTS) != 0) {
        ok = SegmentTable_init(engine, &ex->segments, segmentCount, maxPoints);
    }
    if (ok && (f & INK_STATS_GRID_A) != 0) {
        ok = CellGrid_init(engine, &ex->gridA, gridARows, gridAColumns, maxPoints);
    }
    if (ok && (f & INK_STATS_GRID_B) != 0) {
        ok = CellGrid_init(engine, &ex->gridB, gridBRows, gridBColumns, maxPoints);
    }
    // Tables that were not reached are still in the freed state left by the FreeTables call above,
    // so one call cleans up after a failure at any step.
    if (!ok) {
        FreeTables(engine, ex);
        return false;
    }
    // Set only once every table exists, so a half-built extractor never passes for a prepared one.
    ex->flags = f;
    ex->maxPoints = maxPoints;
    ex->step = 0;
    return true;
}

i16 InkStatsExtractor_segmentFeatureCount(EngineHandle* /*engine*/, InkStatsExtractor* ex,
                                          u32 flags) {
    return FeatureCount(ex, FeatureSet::kSegments, flags);
}

i16 InkStatsExtractor_gridFeatureCount(EngineHandle* /*engine*/, InkStatsExtractor* ex,
                                       u32 flags) {
    return FeatureCount(ex, FeatureSet::kGridA, flags);
}

i16 InkStatsExtractor_directionFeatureCount(EngineHandle* /*engine*/, InkStatsExtractor* ex,
                                            u32 flags) {
    return FeatureCount(ex, FeatureSet::kDirections, flags);
}

i32 InkStatsExtractor_unit(EngineHandle* /*engine*/, InkStatsExtractor* /*ex*/) {
    return INK_FEATURE_UNIT;
}

bool InkStatsExtractor_compute(EngineHandle* engine, InkStatsExtractor* ex,
                               const StrokeSet* strokes, i16 first, i16 end, i16 refLine,
                               i16 refHeight, u8 tightBox) {
    if (ex->maxPoints == 0) {
        RecordError(engine, QR_ERR_INVALID_OPERATION);
        return false;
    }
    // Runs before the arguments are checked, so even a rejected call discards the previous sample.
    DropSample(engine, ex);
    bool broken = false;
    // The order matters: the NULL test guards strokes->count, and the range test guards the
    // indexing in HasPoints.
    if (strokes == nullptr || first < 0 || end > strokes->count || first >= end ||
        !HasPoints(strokes, first, end, &broken) || broken) {
        RecordError(engine, QR_ERR_INVALID_VALUE);
        return false;
    }
    ex->tightBox = tightBox;
    // Working copies that normalizeInk receives by address. They reach the object only if all
    // three measuring steps succeed.
    i32 line = refLine, height = refHeight;
    const u16 f = ex->flags;
    // Each step reads what the one before it produced: the prepared ink, then its arc lengths,
    // then the crossings, which need both and the step.
    bool ok = InkStatsExtractor_normalizeInk(engine, ex->maxPoints, &ex->step, strokes, first, end,
                                             &ex->arcs, &ex->ink, &line, &height) &&
              InkStatsExtractor_measureArcLength(engine, &ex->arcs, &ex->ink, tightBox) &&
              InkStatsExtractor_computeCrossings(engine, &ex->points, &ex->ink, &ex->arcs,
                                                 ex->step);
    if (ok) {
        ex->refLine = line;
        ex->refHeight = height;
        if ((f & INK_STATS_GLOBALS) != 0) {
            // Globals and band are computed now and stored, while the segment and grid calls below
            // only sort point indexes into cells.
            GlobalStats_compute(engine, &ex->globals, &ex->ink, &ex->arcs, &ex->points);
        }
        if ((f & INK_STATS_BAND) != 0) BandStats_compute(engine, &ex->band, &ex->arcs, line, height);
    }
    if (ok && (f & INK_STATS_SEGMENTS) != 0) {
        ok = SegmentTable_splitByArcLength(engine, &ex->segments, &ex->arcs);
    }
    if (ok && (f & INK_STATS_GRID_A) != 0) {
        ok = (f & INK_STATS_GRID_A_UNIFORM) != 0
                 ? CellGrid_fillUniform(engine, &ex->gridA, &ex->arcs)
                 : CellGrid_fillQuantile(engine, &ex->gridA, &ex->arcs);
    }
    if (ok && (f & INK_STATS_GRID_B) != 0) {
        ok = (f & INK_STATS_GRID_B_UNIFORM) != 0
                 ? CellGrid_fillUniform(engine, &ex->gridB, &ex->arcs)
                 : CellGrid_fillQuantile(engine, &ex->gridB, &ex->arcs);
    }
    if (!ok) {
        // A failure in the last grid also discards the segments and grid A, so no writer can
        // combine finished and unfinished parts.
        DropSample(engine, ex);
        return false;
    }
    // Set last, because it is the flag that opens the writers.
    ex->computed = 1;
    return true;
}

void InkStatsExtractor_writeSegmentFeatures(EngineHandle* engine, InkStatsExtractor* ex,
                                            const i16* low, const i16* high, i16* out) {
    Write(engine, ex, FeatureSet::kSegments, low, high, out);
}

void InkStatsExtractor_writeGridFeatures(EngineHandle* engine, InkStatsExtractor* ex,
                                         const i16* low, const i16* high, i16* out) {
    Write(engine, ex, FeatureSet::kGridA, low, high, out);
}

void InkStatsExtractor_writeDirectionFeatures(EngineHandle* engine, InkStatsExtractor* ex,
                                              const i16* low, const i16* high, i16* out) {
    Write(engine, ex, FeatureSet::kDirections, low, high, out);
}

void InkStatsExtractor_release(EngineHandle* engine, InkStatsExtractor* ex) {
    // The tables of prepare survive, so the next sample can go straight to compute.
    DropSample(engine, ex);
}

// Slot 40.
const InkStatsExtractorOps kInkStatsExtractorOps = {
    InkStatsExtractor_prepare,
    InkStatsExtractor_segmentFeatureCount,
    InkStatsExtractor_gridFeatureCount,
    InkStatsExtractor_directionFeatureCount,
    InkStatsExtractor_unit,
    InkStatsExtractor_compute,
    InkStatsExtractor_writeSegmentFeatures,
    InkStatsExtractor_writeGridFeatures,
    InkStatsExtractor_writeDirectionFeatures,
    InkStatsExtractor_release,
};

// Slot 55.
const ClassDescriptor kInkStatsExtractorClass = {
    sizeof(InkStatsExtractor),
    &kRootClass,
    InkStatsExtractor_init,
    InkStatsExtractor_fini,
    nullptr,
};
