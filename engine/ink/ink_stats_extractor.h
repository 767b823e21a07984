// ink_stats_extractor.h - the ink statistics feature extractor: a class of
// the object model (descriptor in service slot 55) with its operations
// InkStatsExtractorOps (service slot 40).
//
// It turns a range of strokes into fixed-point feature vectors in units of
// INK_FEATURE_UNIT (1024 = 1.0): values of the whole shape, per arc-length
// segment, per cell of grid A, an eight-direction histogram per cell of
// grid B, and values against a reference line and height. Calling order:
// create; prepare (again at will: it replaces the tables); per sample
// compute, any of the writers, release; destroy. The feature counts size
// the writers' output arrays.
//
// What prepare accepts, so that no later step divides by zero, writes past
// a table or wraps a 16-bit index or count (false with QR_ERR_INVALID_VALUE
// otherwise, the extractor unchanged): maxPoints 1 to
// INK_STATS_MAX_POINTS; with segments, 1 to INK_STATS_MAX_SEGMENTS
// segments; with a grid, 1 to INK_STATS_MAX_GRID_SIDE rows and columns and
// at most INK_STATS_MAX_GRID_A_CELLS or INK_STATS_MAX_GRID_B_CELLS cells.
#ifndef QR_ENGINE_INK_INK_STATS_EXTRACTOR_H
#define QR_ENGINE_INK_INK_STATS_EXTRACTOR_H

#include "engine/core/engine.h"
#include "engine/core/object_model.h"
#include "engine/ink/ink_stats_measures.h"
#include "engine/ink/ink_stats_prepare.h"
#include "engine/ink/stroke_set.h"

constexpr i32 INK_FEATURE_UNIT = 1024;

// Flag groups; a group is on when any of its bits is set. With both bits of
// a grid set, equal cells win.
constexpr u16 INK_STATS_SEGMENTS = 0x000F;
constexpr u16 INK_STATS_GLOBALS = 0x00F0;
constexpr u16 INK_STATS_BAND = 0x0F00;
constexpr u16 INK_STATS_GRID_A_UNIFORM = 0x1000;
constexpr u16 INK_STATS_GRID_A_QUANTILE = 0x2000;
constexpr u16 INK_STATS_GRID_B_UNIFORM = 0x4000;
constexpr u16 INK_STATS_GRID_B_QUANTILE = 0x8000;
constexpr u16 INK_STATS_GRID_A = 0x3000;
constexpr u16 INK_STATS_GRID_B = 0xC000;

// The leading 1024 and the 17 global values; the band values.
constexpr i32 INK_STATS_GLOBAL_VALUES = 18;
constexpr i32 INK_STATS_BAND_VALUES = 9;

// The largest maxPoints whose tables (maxPoints + maxPoints / 16 entries)
// are indexed in 16 bits.
constexpr i32 INK_STATS_MAX_POINTS = 30840;
// More segments than this can round to one segment more than the table.
constexpr i32 INK_STATS_MAX_SEGMENTS = 513;
// The writers scale grid values by 1024 / columns, 1024 / rows and
// 2048 / (rows + columns).
constexpr i32 INK_STATS_MAX_GRID_SIDE = 1024;
// The largest grids whose feature counts fit 16 bits with the globals and
// the band: 27 + 16 x cells and 27 + 8 x cells.
constexpr i32 INK_STATS_MAX_GRID_A_CELLS = 2046;
constexpr i32 INK_STATS_MAX_GRID_B_CELLS = 4092;

// The default bounds of a 274-value vector (globals, 16 segments or 16
// grid-A cells) for the writers' normalisation: ink_stats_norm_tables.cc.
constexpr i32 INK_STATS_NORM_TABLE_SIZE = 274;
struct InkStatsNormTables {
    i16 segmentLow[INK_STATS_NORM_TABLE_SIZE];
    i16 segmentHigh[INK_STATS_NORM_TABLE_SIZE];
    i16 gridLow[INK_STATS_NORM_TABLE_SIZE];
    i16 gridHigh[INK_STATS_NORM_TABLE_SIZE];
};
extern const InkStatsNormTables kInkStatsNormTables;

struct InkStatsExtractor {
    const ClassDescriptor* cls;
    StrokeSet ink;  // the normalised, resampled copy of the sample
    ArcLengthTable arcs;
    u16 flags;  // the prepared flags
    u8 tightBox;
    i32 maxPoints;  // 0 until prepared
    i32 step;       // resampling step of the last sample, arc length x 1024 per point
    PointFlagTable points;
    GlobalStats globals;
    BandStats band;
    SegmentTable segments;
    CellGrid gridA;
    CellGrid gridB;
    // The transformed reference line and height of the last sample.
    i32 refLine;
    i32 refHeight;
    // Whether the last compute succeeded and its sample was not released:
    // the writers write only then.
    u8 computed;
};

// Creation clears every field, so that destroying an extractor that was
// never prepared frees nothing it does not own.
bool InkStatsExtractor_init(EngineHandle* engine, void* object, const void* arg);
// Frees every table and the sample, then the root fini.
void InkStatsExtractor_fini(EngineHandle* engine, void* object);

// Checks the sizes (see above), frees the tables of an earlier prepare and
// allocates the tables the flags ask for. False with QR_ERR_INVALID_VALUE
// for sizes outside the limits (nothing changed), or with
// QR_ERR_OUT_OF_MEMORY when a table cannot be allocated (the extractor is
// then unprepared).
bool InkStatsExtractor_prepare(EngineHandle* engine, InkStatsExtractor* ex, u32 flags,
                               i32 maxPoints, i32 cellFactor, i32 segmentCount,
                               i32 gridAColumns, i32 gridARows, i32 gridBRows,
                               i32 gridBColumns);
// The length of a writer's vector: 0 unless the extractor was prepared with
// the set's own group; else (globals ? 18 : 0) + the set's values + (band ?
// 9 : 0), each group counted when the argument flags or the prepared flags
// turn it on, so that the answer is never less than what the writer writes
// (and equals it for the prepared flags).
i16 InkStatsExtractor_segmentFeatureCount(EngineHandle* engine, InkStatsExtractor* ex, u32 flags);
i16 InkStatsExtractor_gridFeatureCount(EngineHandle* engine, InkStatsExtractor* ex, u32 flags);
i16 InkStatsExtractor_directionFeatureCount(EngineHandle* engine, InkStatsExtractor* ex,
                                            u32 flags);
i32 InkStatsExtractor_unit(EngineHandle* engine, InkStatsExtractor* ex);
// Normalises, resamples and measures strokes [first, end) and computes the
// statistics the prepared flags ask for. False with QR_ERR_INVALID_OPERATION
// before prepare; with QR_ERR_INVALID_VALUE for a NULL set, a range outside
// it or a range without points; with QR_ERR_TABLE_FULL when the resampled
// sample would pass INK_MAX_SAMPLE_POINTS points; with QR_ERR_OUT_OF_MEMORY
// when a table cannot grow. A failed compute leaves no sample.
bool InkStatsExtractor_compute(EngineHandle* engine, InkStatsExtractor* ex,
                               const StrokeSet* strokes, i16 first, i16 end, i16 refLine,
                               i16 refHeight, u8 tightBox);
// Write the segment, grid-A or direction vector of the last compute into
// out (its feature count of values). Nothing is written for a NULL out,
// without a computed sample, or when the set's group was not prepared.
// The caller's low and high tables (NULL: the defaults for a 274-value
// segment or grid vector) normalise every value before the band values.
void InkStatsExtractor_writeSegmentFeatures(EngineHandle* engine, InkStatsExtractor* ex,
                                            const i16* low, const i16* high, i16* out);
void InkStatsExtractor_writeGridFeatures(EngineHandle* engine, InkStatsExtractor* ex,
                                         const i16* low, const i16* high, i16* out);
void InkStatsExtractor_writeDirectionFeatures(EngineHandle* engine, InkStatsExtractor* ex,
                                              const i16* low, const i16* high, i16* out);
// Empties the grids and the segment table and frees the sample's strokes.
void InkStatsExtractor_release(EngineHandle* engine, InkStatsExtractor* ex);

// Slot 40, in slot order.
struct InkStatsExtractorOps {
    bool (*prepare)(EngineHandle* engine, InkStatsExtractor* ex, u32 flags, i32 maxPoints,
                    i32 cellFactor, i32 segmentCount, i32 gridAColumns, i32 gridARows,
                    i32 gridBRows, i32 gridBColumns);
    i16 (*segmentFeatureCount)(EngineHandle* engine, InkStatsExtractor* ex, u32 flags);
    i16 (*gridFeatureCount)(EngineHandle* engine, InkStatsExtractor* ex, u32 flags);
    i16 (*directionFeatureCount)(EngineHandle* engine, InkStatsExtractor* ex, u32 flags);
    i32 (*unit)(EngineHandle* engine, InkStatsExtractor* ex);
    bool (*compute)(EngineHandle* engine, InkStatsExtractor* ex, const StrokeSet* strokes,
                    i16 first, i16 end, i16 refLine, i16 refHeight, u8 tightBox);
    void (*writeSegmentFeatures)(EngineHandle* engine, InkStatsExtractor* ex, const i16* low,
                                 const i16* high, i16* out);
    void (*writeGridFeatures)(EngineHandle* engine, InkStatsExtractor* ex, const i16* low,
                              const i16* high, i16* out);
    void (*writeDirectionFeatures)(EngineHandle* engine, InkStatsExtractor* ex, const i16* low,
                                   const i16* high, i16* out);
    void (*release)(EngineHandle* engine, InkStatsExtractor* ex);
};

extern const InkStatsExtractorOps kInkStatsExtractorOps;
// Slot 55.
extern const ClassDescriptor kInkStatsExtractorClass;

#endif  // QR_ENGINE_INK_INK_STATS_EXTRACTOR_H
