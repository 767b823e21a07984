// ink_features_fuzz.cc - arbitrary strokes through both feature extractors
// (the ink statistics of slots 40 and 55, the point features of slots 31
// and 33) and the stroke-pair values of slot 32.
//
// Input: 22 parameter bytes, then strokes, each a count byte followed by
// its points. Bytes 0-1: the statistics flags; 2: maxPoints (1 + b: the
// crossing detector costs up to the square of it on dense ink);
// 3: cellFactor (signed); 4: segments (1 + b % 40; 255: 600, refused);
// 5-8: grid A columns and rows, grid B rows and columns (1 + b % 12; 255:
// 0, refused); 9: tightBox; 10-13: reference line and height; 14-15: the
// point flags; 16: n (2 + b); 17, 18: k, m (1 + b % 8); 19: s (b % 16, 15
// refused); 20: an allocation to fail in the repeat of each extraction (0:
// none); 21: points as raw i16 pairs (0) or as i8 steps times the byte.
//
// Whatever the strokes: an extraction either succeeds or fails with the
// code its cause calls for; every writer writes exactly its count and
// nothing behind it; the leading values and the clamped ones lie where
// they must; the raster is clear afterwards; a repeat after a failed
// allocation gives what the first extraction gave; nothing leaks.
#include <vector>

#include "engine/core/object_model.h"
#include "engine/ink/ink_stats_extractor.h"
#include "engine/ink/point_features.h"
#include "fuzz/fuzz_support.h"

namespace qrfuzz::ink_features {

constexpr size_t kHeader = 22;
constexpr size_t kGuards = 8;
constexpr int16_t kGuard = 0x6B6B;

struct Params {
    u16 statsFlags;
    i32 maxPoints, cellFactor, segments, aColumns, aRows, bRows, bColumns;
    u8 tightBox;
    i16 line, height;
    u16 pointFlags, n;
    i16 k, m;
    u16 s;
    uint8_t failAt, stepScale;
};

i16 I16(const uint8_t* p) { return static_cast<i16>(p[0] | p[1] << 8); }

i32 Side(uint8_t b) { return b == 255 ? 0 : 1 + b % 12; }

Params ParamsOf(const uint8_t* d) {
    Params p;
    p.statsFlags = static_cast<u16>(I16(d));
    p.maxPoints = 1 + d[2];
    p.cellFactor = static_cast<int8_t>(d[3]);
    p.segments = d[4] == 255 ? 600 : 1 + d[4] % 40;
    p.aColumns = Side(d[5]);
    p.aRows = Side(d[6]);
    p.bRows = Side(d[7]);
    p.bColumns = Side(d[8]);
    p.tightBox = d[9] & 1;
    p.line = I16(d + 10);
    p.height = I16(d + 12);
    p.pointFlags = static_cast<u16>(I16(d + 14));
    p.n = static_cast<u16>(2 + d[16]);
    p.k = static_cast<i16>(1 + d[17] % 8);
    p.m = static_cast<i16>(1 + d[18] % 8);
    p.s = d[19] % 16;
    p.failAt = d[20];
    p.stepScale = d[21];
    return p;
}

// The strokes the bytes describe.
void BuildStrokes(EngineHandle* engine, StrokeSet* set, const uint8_t* d, size_t size,
                  uint8_t stepScale) {
    const StrokeSetOps* ops = Service<StrokeSetOps>(engine, SLOT_STROKE_SETS);
    size_t at = 0;
    int32_t x = 0, y = 0;
    while (at < size && set->count < 200) {
        const size_t count = d[at++];
        const size_t width = stepScale == 0 ? 4 : 2;
        const size_t n = (size - at) / width < count ? (size - at) / width : count;
        std::vector<i16> xy(2 * n);
        for (size_t i = 0; i < n; ++i, at += width) {
            if (stepScale == 0) {
                xy[2 * i] = I16(d + at);
                xy[2 * i + 1] = I16(d + at + 2);
            } else {
                x += static_cast<int8_t>(d[at]) * stepScale;
                y += static_cast<int8_t>(d[at + 1]) * stepScale;
                xy[2 * i] = static_cast<i16>(x);
                xy[2 * i + 1] = static_cast<i16>(y);
            }
        }
        FUZZ_CHECK(ops->addStroke(engine, set, n > 0 ? xy.data() : nullptr, 4,
                                  n > 0 ? xy.data() + 1 : nullptr, 4, static_cast<i16>(n)));
    }
}

// Pops the pending errors; true when there were some and all were code.
bool OnlyErrors(EngineHandle* engine, int32_t code, int32_t other = -1) {
    bool any = false;
    for (int32_t c = qrGetLastError(engine); c != 0; c = qrGetLastError(engine)) {
        if (c != code && c != other) return false;
        any = true;
    }
    return any;
}

// ---- Ink statistics --------------------------------------------------------------

// The three vectors of the last compute, each checked against its count.
std::vector<int16_t> StatsVectors(EngineHandle* engine, InkStatsExtractor* ex) {
    const InkStatsExtractorOps* ops = Service<InkStatsExtractorOps>(engine, SLOT_INK_STATS_EXTRACTOR);
    std::vector<int16_t> all;
    for (int set = 0; set < 3; ++set) {
        i16 (*count)(EngineHandle*, InkStatsExtractor*, u32) =
            set == 0 ? ops->segmentFeatureCount
                     : (set == 1 ? ops->gridFeatureCount : ops->directionFeatureCount);
        void (*write)(EngineHandle*, InkStatsExtractor*, const i16*, const i16*, i16*) =
            set == 0 ? ops->writeSegmentFeatures
                     : (set == 1 ? ops->writeGridFeatures : ops->writeDirectionFeatures);
        const i16 n = count(engine, ex, ex->flags);
        FUZZ_CHECK(n >= 0);
        std::vector<int16_t> out(static_cast<size_t>(n) + kGuards, kGuard);
        write(engine, ex, nullptr, nullptr, out.data());
        for (size_t i = 0; i < kGuards; ++i) FUZZ_CHECK(out[static_cast<size_t>(n) + i] == kGuard);
        if (n > 0 && (ex->flags & INK_STATS_GLOBALS) != 0) FUZZ_CHECK(out[0] == 1024);
        all.insert(all.end(), out.begin(), out.begin() + n);
    }
    return all;
}

void Stats(EngineHandle* engine, const Params& p, const StrokeSet* set) {
    const InkStatsExtractorOps* ops = Service<InkStatsExtractorOps>(engine, SLOT_INK_STATS_EXTRACTOR);
    const ObjectOps* objects = Service<ObjectOps>(engine, SLOT_OBJECT_MODEL);
    auto* ex = static_cast<InkStatsExtractor*>(
        objects->create(engine, &kInkStatsExtractorClass, nullptr));
    FUZZ_CHECK(ex != nullptr);
    if (!ops->prepare(engine, ex, p.statsFlags, p.maxPoints, p.cellFactor, p.segments, p.aColumns,
                      p.aRows, p.bRows, p.bColumns)) {
        FUZZ_CHECK(OnlyErrors(engine, QR_ERR_INVALID_VALUE));
        objects->destroy(engine, ex);
        return;
    }
    auto compute = [&] {
        return ops->compute(engine, ex, set, 0, set->count, p.line, p.height, p.tightBox);
    };
    if (!compute()) {
        FUZZ_CHECK(OnlyErrors(engine, QR_ERR_INVALID_VALUE, QR_ERR_TABLE_FULL));
        objects->destroy(engine, ex);
        return;
    }
    FUZZ_CHECK(ex->arcs.pointCount > 0 && ex->arcs.pointCount <= INK_MAX_SAMPLE_POINTS);
    for (i32 i = 0; i < ex->arcs.pointCount; ++i) {
        FUZZ_CHECK(ex->arcs.points[i].x >= 0 && ex->arcs.points[i].y >= 0);
        FUZZ_CHECK(i == 0 || ex->arcs.cumulative[i] >= ex->arcs.cumulative[i - 1]);
    }
    const std::vector<int16_t> first = StatsVectors(engine, ex);
    if (p.failAt != 0) {
        ArmFailure(p.failAt);
        const bool ok = compute();
        ArmFailure(0);
        if (!ok) {
            FUZZ_CHECK(OnlyErrors(engine, QR_ERR_OUT_OF_MEMORY));
            FUZZ_CHECK(ex->computed == 0);
            FUZZ_CHECK(compute());
        }
    } else {
        FUZZ_CHECK(compute());
    }
    FUZZ_CHECK(StatsVectors(engine, ex) == first);
    ops->release(engine, ex);
    objects->destroy(engine, ex);
}

// ---- Point features -------------------------------------------------------------

bool RasterClear(const PointFeatureExtractor& pf) {
    if (pf.raster == nullptr) return true;
    const i32 side = pf.k * pf.m + 2;
    for (i32 i = 0; i < side * side; ++i) {
        if (pf.raster[i] != 0) return false;
    }
    return true;
}

// The values the extractor clamps lie within [-U, U].
void CheckClamps(const PointFeatureExtractor& pf, const std::vector<int16_t>& v) {
    const i32 u = pf.unit, n = pf.n;
    auto within = [&](size_t from, size_t to) {
        for (size_t i = from; i < to; ++i) FUZZ_CHECK(v[i] >= -u && v[i] <= u);
    };
    size_t at;
    if (pf.trajectoryPart != nullptr) {
        within(0, 6);
        for (i32 i = 0; i < n; ++i) FUZZ_CHECK(v[6 + i] == u || v[6 + i] == -u);
        within(static_cast<size_t>(n) + 6, 5 * static_cast<size_t>(n) + 4);
    }
    if (pf.globalPart != nullptr) {
        at = static_cast<size_t>(pf.globalPart - pf.out);
        FUZZ_CHECK(v[at] == u && v[at + 1] <= u);
        within(at + 5, at + 6);
    }
    if (pf.referencePart != nullptr) {
        at = static_cast<size_t>(pf.referencePart - pf.out);
        within(at + 2, at + 3);
        within(at + 4, at + 7);
        if (pf.singlePoint == 0) within(at + 7, at + 9);
    }
    if (pf.rasterPart != nullptr && pf.singlePoint == 0) {
        at = static_cast<size_t>(pf.rasterPart - pf.out);
        within(at, at + (pf.twelvePerBand != 0 ? 4 : 2) * static_cast<size_t>(pf.k));
    }
}

void Points(EngineHandle* engine, const Params& p, const StrokeSet* set, uint32_t hash) {
    const PointFeatureExtractorOps* ops =
        Service<PointFeatureExtractorOps>(engine, SLOT_POINT_FEATURE_EXTRACTOR);
    const PointFeatureSizeOps* sizes = Service<PointFeatureSizeOps>(engine, SLOT_POINT_FEATURE_SIZE);
    PointFeatureExtractor pf;
    if (!ops->init(engine, &pf, p.pointFlags, p.n, p.k, p.m, p.s)) {
        FUZZ_CHECK(OnlyErrors(engine, QR_ERR_INVALID_VALUE, QR_ERR_OUT_OF_MEMORY));
        ops->free(engine, &pf);
        return;
    }
    const i32 length = sizes->total(engine, p.pointFlags, p.n, p.k);
    FUZZ_CHECK(length >= 0);
    auto extract = [&](std::vector<int16_t>* out) {
        out->assign(static_cast<size_t>(length) + kGuards, kGuard);
        const bool ok = ops->extract(engine, &pf, out->data(), set, 0, set->count, p.line,
                                     p.height, nullptr, nullptr);
        for (size_t i = 0; i < kGuards; ++i) FUZZ_CHECK((*out)[static_cast<size_t>(length) + i] == kGuard);
        FUZZ_CHECK(RasterClear(pf));
        out->resize(static_cast<size_t>(length));
        return ok;
    };
    std::vector<int16_t> first, again;
    if (!extract(&first)) {
        FUZZ_CHECK(OnlyErrors(engine, QR_ERR_INVALID_VALUE));
        ops->free(engine, &pf);
        return;
    }
    CheckClamps(pf, first);
    if (p.failAt != 0) {
        ops->freeKeepGrid(engine, &pf);
        ArmFailure(p.failAt);
        const bool ok = extract(&again);
        ArmFailure(0);
        if (!ok) FUZZ_CHECK(OnlyErrors(engine, QR_ERR_OUT_OF_MEMORY));
    }
    FUZZ_CHECK(extract(&again));
    FUZZ_CHECK(again == first);

    // Tables with equal bounds leave the vector.
    std::vector<int16_t> same(static_cast<size_t>(length) + 1, static_cast<int16_t>(hash));
    std::vector<int16_t> out(static_cast<size_t>(length) + kGuards, kGuard);
    FUZZ_CHECK(ops->extract(engine, &pf, out.data(), set, 0, set->count, p.line, p.height,
                            same.data(), same.data()));
    FUZZ_CHECK(std::vector<int16_t>(out.begin(), out.begin() + length) == first);
    ops->free(engine, &pf);

    // Stroke pairs of any two indices, any count.
    const StrokePairFeatureOps* pairs = Service<StrokePairFeatureOps>(engine, SLOT_STROKE_PAIR_FEATURES);
    const i16 i = static_cast<i16>(static_cast<i32>(hash % (set->count + 2u)) - 1);
    const i16 j = static_cast<i16>(static_cast<i32>((hash >> 8) % (set->count + 2u)) - 1);
    const i32 count = static_cast<i32>((hash >> 16) % 26);
    std::vector<int16_t> pair(STROKE_PAIR_VALUES + kGuards, kGuard);
    FUZZ_CHECK(pairs->features(engine, p.s, pair.data(), count, set, i, j));
    const size_t written = static_cast<size_t>(count < STROKE_PAIR_VALUES ? count : STROKE_PAIR_VALUES);
    for (size_t k = written; k < pair.size(); ++k) FUZZ_CHECK(pair[k] == kGuard);
}

int InkFeaturesOne(const uint8_t* data, size_t size) {
    if (size < kHeader) return 0;
    if (size > 4096) size = 4096;
    const Params p = ParamsOf(data);
    Engine engine(false);
    StrokeSet set;
    Service<StrokeSetOps>(engine, SLOT_STROKE_SETS)->init(engine, &set);
    BuildStrokes(engine, &set, data + kHeader, size - kHeader, p.stepScale);
    Stats(engine, p, &set);
    Points(engine, p, &set, HashOf(data, size));
    Service<StrokeSetOps>(engine, SLOT_STROKE_SETS)->free(engine, &set);
    FUZZ_CHECK(!DrainErrors(engine));
    engine.Check();
    return 0;
}

}  // namespace qrfuzz::ink_features

#ifndef QR_FUZZ_NO_ENTRY
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return qrfuzz::ink_features::InkFeaturesOne(data, size);
}
#endif
