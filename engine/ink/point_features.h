// point_features.h - the point feature extractor: PointFeatureSizeOps
// (service slot 33), PointFeatureExtractorOps (service slot 31) and
// StrokePairFeatureOps (service slot 32).
//
// An extraction turns a range of strokes into one vector of i16 features in
// units U = 1 << s, in four optional parts, in this order:
//   trajectory   n points resampled over the strokes and the gaps between
//                them: direction and turn balances, pen, position,
//                direction cosines and sines (5n + 4 values, or 7n with the
//                turn values of the long form);
//   globals      7 values of the whole shape;
//   reference    9 values against a reference line and height;
//   raster       6 or 12 profile values per band of an R x R raster,
//                R = k x m (k bands of m pixels).
// A second operation gives 20 values relating two strokes' boxes. The
// caller owns the record, the output vector, the strokes and the tables.
//
// What init accepts (false with QR_ERR_INVALID_VALUE otherwise): n >= 2,
// k >= 1, m >= 1, 3 <= R <= POINT_FEATURE_MAX_SIDE, s <= 14. An extraction
// needs n >= 2 S - 1 for the S strokes with points in its range.
#ifndef QR_ENGINE_INK_POINT_FEATURES_H
#define QR_ENGINE_INK_POINT_FEATURES_H

#include "engine/core/engine.h"
#include "engine/ink/stroke_set.h"

// Flag nibbles: the trajectory part (bit 0x0002 short form, else 0x0001
// long form), globals (any of 0x00F0), reference values (any of 0x0F00),
// raster profiles (nibble 0x2000: 6 values a band, any other: 12).
constexpr u16 POINT_FEATURE_SHORT_TRAJECTORY = 0x0002;
constexpr u16 POINT_FEATURE_LONG_TRAJECTORY = 0x0001;
constexpr u16 POINT_FEATURE_GLOBALS = 0x00F0;
constexpr u16 POINT_FEATURE_REFERENCE = 0x0F00;
constexpr u16 POINT_FEATURE_RASTER = 0xF000;
constexpr u16 POINT_FEATURE_RASTER_6 = 0x2000;  // the whole nibble equal to 2
constexpr i32 POINT_FEATURE_GLOBAL_VALUES = 7;
constexpr i32 POINT_FEATURE_REFERENCE_VALUES = 9;
constexpr i32 STROKE_PAIR_VALUES = 20;

// The largest raster side: squared distances in 1/16 pixel, (16 (R - 1))^2
// twice, must fit the 32-bit argument of the integer square root.
constexpr i32 POINT_FEATURE_MAX_SIDE = 2897;
constexpr u16 POINT_FEATURE_MAX_SHIFT = 14;

struct PointFeatureExtractor;

// The step functions, called through the record.
using PointFeatureResampleFn = void (*)(EngineHandle* engine, PointFeatureExtractor* pf);
using PointFeatureDirectionsFn = void (*)(const PointFeatureExtractor* pf, i64 a, i64 b,
                                          i16* out);
using PointFeatureRasterizeFn = bool (*)(EngineHandle* engine, PointFeatureExtractor* pf);
using PointFeatureMapReferenceFn = void (*)(const PointFeatureExtractor* pf, i32 line,
                                            i32 height, i64* mappedLine, i64* mappedHeight,
                                            i64* inkLength);
using PointFeatureSinglePointReferenceFn = void (*)(const PointFeatureExtractor* pf, i32 y,
                                                    i32 line, i32 height, i16* out);

// A stroke of the range with points: where its points start in the point
// work array and how many it has.
struct PointFeatureStroke {
    i32 first;
    i32 count;
};

// A part of the resampling: stroke j is part 2j, the gap after it part
// 2j + 1.
struct PointFeaturePart {
    i64 length;     // in 1/16 pixel
    i64 remaining;  // what is left to share out
    i32 points;     // resampled points given to it
};

// A point of the range, normalised, with the length (1/16 pixel) of the
// segment to the next point of its stroke.
struct PointFeaturePoint {
    i32 x;
    i32 y;
    i32 length;
};

// A resampled point, with the step to the next one in 1/16 pixel.
struct PointFeatureSample {
    i32 x;
    i32 y;
    i32 dx;
    i32 dy;
    i32 length;
    i16 pen;  // U on a stroke, -U on a gap
};

struct PointFeatureCell {
    i16 x;
    i16 y;
};

struct PointFeatureExtractor {
    u16 flags;
    u16 n;  // resampled points
    i16 k;  // bands
    i16 m;  // pixels per band
    u16 s;  // fraction bits
    i16 unit;  // U = 1 << s

    PointFeatureResampleFn resample;
    PointFeatureDirectionsFn directions;
    PointFeatureRasterizeFn rasterize;
    PointFeatureMapReferenceFn mapReference;
    PointFeatureSinglePointReferenceFn singlePointReference;

    // The output vector and its parts (NULL for an absent part).
    i16* out;
    i16* trajectoryPart;
    i16* globalPart;
    i16* referencePart;
    i16* rasterPart;

    // The range and its strokes with points.
    const StrokeSet* strokes;
    i16 first;
    i16 end;
    i32 strokeCount;

    // Work arrays, grown by each extraction and kept for the next.
    PointFeatureStroke* strokeWork;
    i32 strokeCapacity;
    PointFeaturePart* parts;  // 2 x strokeCapacity - 1 entries
    i32* partHeap;            // the parts ordered for the share-out
    i32 partCapacity;
    PointFeaturePoint* pointWork;
    i32 pointCapacity;
    PointFeatureSample* samples;  // n entries once allocated
    i32 pointCount;

    // The normalisation: input minima, scale (1024 = 1.0), the centring
    // offset and its axis, the normalised bounds.
    i32 inputMinX;
    i32 inputMinY;
    i64 scale;
    i32 offset;
    u8 centredY;
    i32 minX;
    i32 maxX;
    i32 minY;
    i32 maxY;
    u8 singlePoint;
    i64 totalLength;  // strokes and gaps, 1/16 pixel
    i32 partCount;

    // Totals over the resampled stroke points.
    i32 totalPoints;
    i64 sumX;
    i64 sumY;
    i64 inkLength;        // segments inside strokes, 1/16 pixel
    i64 resampledLength;  // all n - 1 segments

    // The raster block: the profile arrays, then (R + 2)^2 raster bytes
    // with a one-cell border; cell (x, y) is byte (y + 1)(R + 2) + x + 1.
    void* profileBlock;
    u8 twelvePerBand;
    i16* rowRuns;
    i16* columnRuns;
    i16* antiRuns;  // 2R - 1 anti-diagonals, index x + y
    i16* mainRuns;  // 2R - 1 main diagonals, index x - y + R - 1
    i16* firstLeft;
    i16* firstTop;
    i16* firstRight;
    i16* firstBottom;
    i16* antiFromTopRight;
    i16* mainFromTopLeft;
    i16* antiFromBottomLeft;
    i16* mainFromBottomRight;
    u8* raster;

    // The cells that the rasterisation turned from 0 to 1.
    PointFeatureCell* cells;
    i32 cellCount;
    i32 cellCapacity;
};

// ---- Sizes (slot 33) -----------------------------------------------------------

// The whole vector's length: the parts the flags turn on.
i32 PointFeatureSize_total(EngineHandle* engine, u16 flags, u16 n, i16 k);
i32 PointFeatureSize_zero(EngineHandle* engine);
// The trajectory part plus the globals and reference values the flags turn
// on; 0 without a trajectory part.
i32 PointFeatureSize_pointPartTotal(EngineHandle* engine, u16 flags, u16 n);
// The trajectory part: 5n + 4, 7n or 0.
i32 PointFeatureSize_pointPart(EngineHandle* engine, u16 flags, u16 n);
// The raster part plus the globals and reference values the flags turn on;
// 0 without a raster part. n is not used.
i32 PointFeatureSize_gridPartTotal(EngineHandle* engine, u16 flags, u16 n, i16 k);

struct PointFeatureSizeOps {
    i32 (*total)(EngineHandle* engine, u16 flags, u16 n, i16 k);
    i32 (*zero)(EngineHandle* engine);
    i32 (*pointPartTotal)(EngineHandle* engine, u16 flags, u16 n);
    i32 (*pointPart)(EngineHandle* engine, u16 flags, u16 n);
    i32 (*gridPartTotal)(EngineHandle* engine, u16 flags, u16 n, i16 k);
};

extern const PointFeatureSizeOps kPointFeatureSizeOps;

// ---- The extractor (slot 31) -------------------------------------------------------

// Sets the record up: the parameters, the step functions, no work arrays;
// with any flag of 0xFF00 the profile block with a clear raster. False with
// QR_ERR_INVALID_VALUE for parameters outside the limits above, or with
// QR_ERR_OUT_OF_MEMORY when the block cannot be allocated; the record then
// holds nothing to free.
bool PointFeatureExtractor_init(EngineHandle* engine, PointFeatureExtractor* pf, u16 flags,
                                u16 n, i16 k, i16 m, u16 s);
// Frees every work array, the profile block and the cell list (NULL: nothing).
void PointFeatureExtractor_free(EngineHandle* engine, PointFeatureExtractor* pf);
// The same, but keeps the profile block and its raster for a later
// extraction.
void PointFeatureExtractor_freeKeepGrid(EngineHandle* engine, PointFeatureExtractor* pf);
// Extracts strokes [first, end) of the set into out
// (PointFeatureSize_total values), against the reference line and height in
// the ink's coordinates; with both tables (little-endian i16, one entry per
// value) every value v with low != high becomes
// ((v - low) << (s + 1)) / (high - low) - U. False with QR_ERR_INVALID_VALUE
// for a NULL record, output or set, a range outside the set or without
// points, or more strokes than n allows; with QR_ERR_OUT_OF_MEMORY when a
// work array or the cell list cannot grow (the output is then incomplete;
// the raster is left clear whatever happens).
bool PointFeatureExtractor_extract(EngineHandle* engine, PointFeatureExtractor* pf, i16* out,
                                   const StrokeSet* strokes, i16 first, i16 end, i16 line,
                                   i16 height, const i16* low, const i16* high);

struct PointFeatureExtractorOps {
    bool (*init)(EngineHandle* engine, PointFeatureExtractor* pf, u16 flags, u16 n, i16 k, i16 m,
                 u16 s);
    void (*free)(EngineHandle* engine, PointFeatureExtractor* pf);
    void (*freeKeepGrid)(EngineHandle* engine, PointFeatureExtractor* pf);
    bool (*extract)(EngineHandle* engine, PointFeatureExtractor* pf, i16* out,
                    const StrokeSet* strokes, i16 first, i16 end, i16 line, i16 height,
                    const i16* low, const i16* high);
};

extern const PointFeatureExtractorOps kPointFeatureExtractorOps;

// ---- The raster side (point_features_raster.cc) ------------------------------------

// Marks the cells of every stroke part of the resampled points (a 3 x 3
// block for a part of one point) and lists the cells it turned on. False
// when the cell list cannot grow; the raster is then clear again.
bool PointFeatureExtractor_rasterize(EngineHandle* engine, PointFeatureExtractor* pf);
// The run counts and first-ink distances of the listed cells.
void PointFeatureExtractor_scanProfiles(PointFeatureExtractor* pf);
// The raster part from the profiles.
void PointFeatureExtractor_gridFeatures(PointFeatureExtractor* pf);
// Turns the listed cells back to 0.
void PointFeatureExtractor_clearRaster(PointFeatureExtractor* pf);

// ---- Stroke pairs (slot 32) ------------------------------------------------------

// Writes the first count (at most 20) values relating the boxes of strokes
// i and j of the set, in units u = 1 << (s & 31), each stored as its low 16
// bits. Strokes outside the set or without points give zeros. True.
bool StrokePair_features(EngineHandle* engine, u16 s, i16* out, i32 count,
                         const StrokeSet* strokes, i16 i, i16 j);

struct StrokePairFeatureOps {
    bool (*features)(EngineHandle* engine, u16 s, i16* out, i32 count, const StrokeSet* strokes,
                     i16 i, i16 j);
};

extern const StrokePairFeatureOps kStrokePairFeatureOps;

#endif  // QR_ENGINE_INK_POINT_FEATURES_H
