// ink_features_bench.cc - extraction time of both ink feature extractors
// against the length of the stroke, from 10 to 10,000 points.
//
//   ink_stats/<points>       InkStatsExtractor_compute (globals, band, 16
//                            segments, a uniform 4 x 4 grid A and a quantile
//                            4 x 4 grid B, maxPoints 64) and its three
//                            writers, through slot 40
//   point_features/<points>  PointFeatureExtractor_extract of every part (n
//                            32, 4 bands of 8 pixels, the 12-per-band
//                            layout), through slot 31
//   ink_stats_dense/<points> InkStatsExtractor_compute (globals) of one
//                            stroke of random points in a 31 x 31 box,
//                            maxPoints the point count (at most 30840;
//                            32000 points resample to 11522): ink that
//                            crosses itself at nearly every step
//
// ink_stats_dense, CPU time of one compute (Release, on a loaded shared
// machine), before and after loop marking stopped walking every point
// between the ends of each self-crossing:
//   points     1000     2000     4000      8000       32000
//   before     6.3 ms   65 ms    530 ms    5204 ms    306578 ms
//   after      4.5 ms   19 ms    70 ms     262 ms     3098 ms
// What remains grows with the pairs of segments that share buckets.
//
// The stroke is a spiral with a point every unit or so, so that its length
// grows with its point count. Both extractors resample to a fixed number of
// points, so the time should grow linearly with the input; each benchmark
// reports the fitted complexity (BigO) and its deviation (RMS).
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "bench/bench_words.h"
#include "engine/core/object_model.h"
#include "engine/ink/ink_stats_extractor.h"
#include "engine/ink/point_features.h"

namespace {

using qrbench::EnginePtr;

// A spiral of n points, in one stroke of the engine's set.
void Spiral(EngineHandle* engine, StrokeSet* set, int n) {
    std::vector<i16> xy;
    for (int i = 0; i < n; ++i) {
        const double a = 0.05 * i, r = 20 + 0.5 * i;
        xy.push_back(static_cast<i16>(std::lround(8000 + r * std::cos(a))));
        xy.push_back(static_cast<i16>(std::lround(8000 + r * std::sin(a))));
    }
    const StrokeSetOps* ops = Service<StrokeSetOps>(engine, SLOT_STROKE_SETS);
    ops->init(engine, set);
    ops->addStroke(engine, set, xy.data(), 4, xy.data() + 1, 4, static_cast<i16>(n));
}

void InkStats(benchmark::State& state) {
    EnginePtr engine(qrbench::NewEngine());
    EngineHandle* e = engine.get();
    StrokeSet set;
    Spiral(e, &set, static_cast<int>(state.range(0)));
    const auto* ops = Service<InkStatsExtractorOps>(e, SLOT_INK_STATS_EXTRACTOR);
    const auto* objects = Service<ObjectOps>(e, SLOT_OBJECT_MODEL);
    auto* ex = static_cast<InkStatsExtractor*>(objects->create(e, &kInkStatsExtractorClass, nullptr));
    const u32 flags = 0x9FFF;
    ops->prepare(e, ex, flags, 64, 2, 16, 4, 4, 4, 4);
    std::vector<i16> out(static_cast<size_t>(ops->segmentFeatureCount(e, ex, flags)) +
                         ops->gridFeatureCount(e, ex, flags) +
                         ops->directionFeatureCount(e, ex, flags));
    for (auto _ : state) {
        if (!ops->compute(e, ex, &set, 0, 1, 8000, 200, 1)) state.SkipWithError("compute failed");
        ops->writeSegmentFeatures(e, ex, nullptr, nullptr, out.data());
        ops->writeGridFeatures(e, ex, nullptr, nullptr, out.data());
        ops->writeDirectionFeatures(e, ex, nullptr, nullptr, out.data());
        ops->release(e, ex);
        benchmark::DoNotOptimize(out.data());
    }
    objects->destroy(e, ex);
    Service<StrokeSetOps>(e, SLOT_STROKE_SETS)->free(e, &set);
    state.SetComplexityN(state.range(0));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// One stroke of n random points in a 31 x 31 box: every step crosses
// earlier ones and closes loops, the crossing detector's worst case.
void DenseInkStats(benchmark::State& state) {
    EnginePtr engine(qrbench::NewEngine());
    EngineHandle* e = engine.get();
    const int n = static_cast<int>(state.range(0));
    std::vector<i16> xy;
    uint32_t h = 99;
    for (int i = 0; i < n; ++i) {
        h = h * 1103515245u + 12345u;
        xy.push_back(static_cast<i16>((h >> 8) % 31));
        xy.push_back(static_cast<i16>((h >> 20) % 31));
    }
    StrokeSet set;
    const StrokeSetOps* strokes = Service<StrokeSetOps>(e, SLOT_STROKE_SETS);
    strokes->init(e, &set);
    strokes->addStroke(e, &set, xy.data(), 4, xy.data() + 1, 4, static_cast<i16>(n));
    const auto* ops = Service<InkStatsExtractorOps>(e, SLOT_INK_STATS_EXTRACTOR);
    const auto* objects = Service<ObjectOps>(e, SLOT_OBJECT_MODEL);
    auto* ex = static_cast<InkStatsExtractor*>(objects->create(e, &kInkStatsExtractorClass, nullptr));
    ops->prepare(e, ex, 0x00F0, n < 30840 ? n : 30840, 2, 1, 1, 1, 1, 1);
    for (auto _ : state) {
        if (!ops->compute(e, ex, &set, 0, 1, 0, 1, 1)) state.SkipWithError("compute failed");
        benchmark::DoNotOptimize(ex->points.crossings.loopCount);
        ops->release(e, ex);
    }
    objects->destroy(e, ex);
    strokes->free(e, &set);
    state.SetComplexityN(n);
    state.SetItemsProcessed(state.iterations() * n);
}

void PointFeatures(benchmark::State& state) {
    EnginePtr engine(qrbench::NewEngine());
    EngineHandle* e = engine.get();
    StrokeSet set;
    Spiral(e, &set, static_cast<int>(state.range(0)));
    const auto* ops = Service<PointFeatureExtractorOps>(e, SLOT_POINT_FEATURE_EXTRACTOR);
    const auto* sizes = Service<PointFeatureSizeOps>(e, SLOT_POINT_FEATURE_SIZE);
    const u16 flags = 0xFFF1;
    PointFeatureExtractor pf;
    ops->init(e, &pf, flags, 32, 4, 8, 10);
    std::vector<i16> out(static_cast<size_t>(sizes->total(e, flags, 32, 4)));
    for (auto _ : state) {
        if (!ops->extract(e, &pf, out.data(), &set, 0, 1, 8000, 200, nullptr, nullptr)) {
            state.SkipWithError("extract failed");
        }
        benchmark::DoNotOptimize(out.data());
    }
    ops->free(e, &pf);
    Service<StrokeSetOps>(e, SLOT_STROKE_SETS)->free(e, &set);
    state.SetComplexityN(state.range(0));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

BENCHMARK(InkStats)->Name("ink_stats")->RangeMultiplier(4)->Range(10, 10000)->Complexity();
BENCHMARK(DenseInkStats)
    ->Name("ink_stats_dense")
    ->Arg(1000)
    ->Arg(2000)
    ->Arg(4000)
    ->Arg(8000)
    ->Arg(32000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(PointFeatures)->Name("point_features")->RangeMultiplier(4)->Range(10, 10000)->Complexity();

}  // namespace
