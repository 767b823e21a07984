// result_store_bench.cc - costs of the result stores as they grow: adding
// nodes to the label graph's tree (O(log n) each, in random and in
// ascending key order), reading a list result's candidates in order (one
// step each), and walking a graph result's candidates and a path's arcs
// through the result enumerators (linear in what is walked). Each reports
// its complexity fit over n.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <vector>

#include "bench/bench_words.h"
#include "engine/recognition/label_graph.h"
#include "engine/recognition/list_result.h"
#include "engine/recognition/result_enumerator.h"

namespace {

using qrbench::EnginePtr;

const LabelGraphOps* Graph(EngineHandle* engine) {
    return Service<LabelGraphOps>(engine, SLOT_LABEL_GRAPH);
}

void Report(benchmark::State& state, u32 n) {
    state.SetComplexityN(n);
    state.SetItemsProcessed(state.iterations() * n);
}

// n nodes into an empty tree; the keys are distinct, shuffled or ascending.
void InsertNodes(benchmark::State& state, bool shuffled) {
    EnginePtr engine(qrbench::NewEngine());
    const u32 n = static_cast<u32>(state.range(0));
    std::vector<i32> keys(n);
    std::iota(keys.begin(), keys.end(), 0);
    if (shuffled) std::shuffle(keys.begin(), keys.end(), std::mt19937(7));
    LabelGraph graph;
    for (auto _ : state) {
        LabelGraph_init(engine.get(), &graph);
        for (i32 key : keys) LabelGraph_insertNode(engine.get(), &graph, key, nullptr);
        benchmark::DoNotOptimize(graph.root);
        state.PauseTiming();
        LabelGraph_destroy(engine.get(), &graph);
        state.ResumeTiming();
    }
    Report(state, n);
}

void BM_GraphNodesShuffled(benchmark::State& state) { InsertNodes(state, true); }
void BM_GraphNodesAscending(benchmark::State& state) { InsertNodes(state, false); }
BENCHMARK(BM_GraphNodesShuffled)->RangeMultiplier(4)->Range(1 << 10, 1 << 20)
    ->Complexity(benchmark::oNLogN);
BENCHMARK(BM_GraphNodesAscending)->RangeMultiplier(4)->Range(1 << 10, 1 << 20)
    ->Complexity(benchmark::oNLogN);

void BM_ListCandidatesInOrder(benchmark::State& state) {
    EnginePtr engine(qrbench::NewEngine());
    const u32 n = static_cast<u32>(state.range(0));
    ListResult result;
    ListResult_init(engine.get(), &result);
    for (u32 i = 0; i < n; ++i) ListResult_appendCandidate(engine.get(), &result, f32(i));
    for (auto _ : state) {
        f32 sum = 0;
        for (u32 i = 0; i < n; ++i) sum += ListResult_at(engine.get(), &result, i)->score;
        benchmark::DoNotOptimize(sum);
    }
    ListResult_freeAll(engine.get(), &result);
    Report(state, n);
}
BENCHMARK(BM_ListCandidatesInOrder)->RangeMultiplier(4)->Range(1 << 10, 1 << 18)
    ->Complexity(benchmark::oN);

// A graph result of n candidates of one code each, walked at level 1 with
// each candidate's labels.
void BM_EnumerateCandidates(benchmark::State& state) {
    EnginePtr engine(qrbench::NewEngine());
    EngineHandle* e = engine.get();
    const LabelGraphOps* ops = Graph(e);
    const u32 n = static_cast<u32>(state.range(0));
    GraphResult result;
    result.engineObject = nullptr;
    ops->resultInit(e, &result);
    for (u32 i = 0; i < n; ++i) {
        GraphCandidate* cand = ops->resultAppendCandidate(e, &result);
        LabelPath path;
        ops->pathInit(e, &path);
        const i32 key = NodeKey_make(static_cast<i32>(i % 60000), 1);
        ops->pathAppendArc(e, &path, &result.graph, key, -1, nullptr);
        const u16 label = static_cast<u16>('a' + i % 26);
        ops->pathSetLastLabel(e, &path, &result.graph, &label, 1);
        ops->candidateAddPath(e, cand, &result.graph, &result.segments, &path);
    }
    for (auto _ : state) {
        void* cursor = nullptr;
        u16 labels[4];
        u32 seen = 0;
        ops->child(e, &result, nullptr, &cursor);
        while (cursor != nullptr) {
            seen += static_cast<u32>(ops->labels(e, &result, cursor, labels));
            ops->stepChild(e, &result, nullptr, 1, &cursor);
        }
        benchmark::DoNotOptimize(seen);
    }
    ops->resultFree(e, &result);
    Report(state, n);
}
BENCHMARK(BM_EnumerateCandidates)->RangeMultiplier(4)->Range(1 << 8, 1 << 16)
    ->Complexity(benchmark::oN);

// One path of n arcs over n nodes, walked at level 4 with each arc's range.
void BM_EnumeratePathArcs(benchmark::State& state) {
    EnginePtr engine(qrbench::NewEngine());
    EngineHandle* e = engine.get();
    const LabelGraphOps* ops = Graph(e);
    const u32 n = static_cast<u32>(state.range(0));
    GraphResult result;
    result.engineObject = nullptr;
    ops->resultInit(e, &result);
    GraphCandidate* cand = ops->resultAppendCandidate(e, &result);
    LabelPath path;
    ops->pathInit(e, &path);
    for (u32 i = n; i > 0; --i) {  // the chain runs from the last label
        ops->pathAppendArc(e, &path, &result.graph, NodeKey_make(static_cast<i32>(i), 1), -1,
                           nullptr);
        const u16 label = 'x';
        ops->pathSetLastLabel(e, &path, &result.graph, &label, 1);
    }
    ops->candidateAddPath(e, cand, &result.graph, &result.segments, &path);
    void* top = nullptr;
    void* links = nullptr;
    void* paths = nullptr;
    ops->child(e, &result, nullptr, &top);
    ops->childB(e, &result, top, &links);
    ops->child(e, &result, links, &paths);
    for (auto _ : state) {
        void* arcs = nullptr;
        i32 range[2];
        i64 sum = 0;
        ops->childB(e, &result, paths, &arcs);
        while (arcs != nullptr) {
            ops->range(e, &result, arcs, range);
            sum += range[1];
            ops->step(e, &result, paths, &arcs);
        }
        benchmark::DoNotOptimize(sum);
    }
    ops->enumeratorFree(e, &result, nullptr, &paths);
    ops->enumeratorFree(e, &result, nullptr, &links);
    ops->enumeratorFree(e, &result, nullptr, &top);
    ops->resultFree(e, &result);
    Report(state, n);
}
BENCHMARK(BM_EnumeratePathArcs)->RangeMultiplier(4)->Range(1 << 6, 1 << 12)
    ->Complexity(benchmark::oNLogN);

}  // namespace
