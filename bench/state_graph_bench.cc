// state_graph_bench.cc - determinisation and minimisation of the expression
// compiler's state graphs at two sizes ten times apart, so that the growth
// from one to the next shows whether both stay near-linear in time and in
// memory.
//
//   determinize/words/L, minimize/words/L   the alternation of the words of
//       generated list L (1: 10^5 words, 2: 10^6; bench_words.h), built as a
//       string list gives it: start 0 and a chain of states per word; then
//       its determinised form (the list's trie) minimised
//   determinize/ring/N, minimize/ring/N   a ring of N states on one symbol,
//       a second symbol from each state to the state 7 further on, one final
//       state, flagged not deterministic as after unsorted appends; it is
//       minimal, and minimisation needs about N / 7 rounds to show it
//   determinize/chain/10^7, minimize/chain/10^7   once each: a chain of ten
//       million states, to show that nothing recurses on graph size
//
// Counters: states and arcs of the input, and peak_MB, the most engine
// memory the operation held beyond its input graph (the engine's peak
// bytes, taken with block sizes the host reports).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

#include "bench/bench_words.h"
#include "engine/core/engine.h"
#include "engine/core/qrhr.h"
#include "tools/unitforge/compiler/state_graph.h"
#include "tools/wordforge/tool_platform.h"

namespace {

// The engine as unitforge makes it: the tools' host routines, which give
// the pages of freed blocks back to the system and back large blocks with
// large pages, so that every size runs as one compile does, on memory
// fresh from the system; block sizes in bytes for peak_MB.
EngineHandle* Engine() {
    static PlatformRoutines routines = [] {
        PlatformRoutines r = ToolPlatformRoutines;
        r.blockSize = qrbench::UsableSize;
        return r;
    }();
    static EngineHandle* engine = [] {
        PlatformTable platform{&routines, nullptr, nullptr};
        EngineHandle* e = qrCreateEngine(QR_ENGINE_VERSION, &platform);
        if (e == nullptr || !qrInstallExpressionCompiler(e)) std::abort();
        return e;
    }();
    return engine;
}

const StateGraphOps* Ops() { return StateGraphService(Engine()); }

// The alternation of a list's words: each byte a symbol id in the order
// bytes are first met, each word a chain of states of its own.
StateGraph* WordGraph(const qrbench::WordList& list) {
    StateGraph* g = StateGraph_create(Engine(), true);
    i32 symbolOf[256];
    for (i32& s : symbolOf) s = -1;
    i32 symbols = 0;
    for (const auto& [begin, length] : list.lines) {
        i32 from = 0;
        for (u32 k = 0; k < length; ++k) {
            const u8 byte = static_cast<u8>(list.text[begin + k]);
            if (symbolOf[byte] < 0) symbolOf[byte] = symbols++;
            const i32 to = Ops()->addState(Engine(), g);
            Ops()->appendArc(Engine(), g, from, static_cast<u32>(symbolOf[byte]), to);
            from = to;
        }
        Ops()->addFinal(Engine(), g, from);
    }
    ArcList_sortUnique(Engine(), &g->arcs);
    Ops()->updateDeterministic(Engine(), g);
    return g;
}

StateGraph* Ring(i32 n) {
    StateGraph* g = StateGraph_create(Engine(), true);
    for (i32 s = 1; s < n; ++s) Ops()->addState(Engine(), g);
    for (i32 s = 0; s < n; ++s) {
        Ops()->appendArc(Engine(), g, s, 0, (s + 1) % n);
        Ops()->appendArc(Engine(), g, s, 1, (s + 7) % n);
    }
    ArcList_sortUnique(Engine(), &g->arcs);
    Ops()->addFinal(Engine(), g, n - 1);
    g->deterministic = 0;
    return g;
}

StateGraph* Chain(i32 n) {
    StateGraph* g = StateGraph_create(Engine(), true);
    for (i32 s = 1; s < n; ++s) {
        Ops()->addState(Engine(), g);
        Ops()->appendArc(Engine(), g, s - 1, static_cast<u32>(s % 5), s);
    }
    Ops()->addFinal(Engine(), g, n - 1);
    g->deterministic = 0;
    return g;
}

using Operation = bool (*)(EngineHandle*, StateGraph*);

// Times op on a fresh copy of input per iteration; reports the input's size
// and the operation's peak memory beyond the copy.
void Run(benchmark::State& state, const StateGraph* input, Operation op) {
    EngineHandle* engine = Engine();
    double peakMB = 0;
    for (auto _ : state) {
        state.PauseTiming();
        StateGraph* g = StateGraph_createCopy(engine, input);
        MemoryStats& stats = engine->data->stats;
        const u32 before = stats.bytesInUse;
        stats.peakBytes = before;
        state.ResumeTiming();
        if (!op(engine, g)) state.SkipWithError("the operation failed");
        state.PauseTiming();
        peakMB = static_cast<double>(stats.peakBytes - before) / (1024.0 * 1024.0);
        StateGraph_destroy(engine, g);
        state.ResumeTiming();
    }
    state.counters["states"] = input->stateCount;
    state.counters["arcs"] = input->arcs.count;
    state.counters["peak_MB"] = peakMB;
}

// The inputs, made once: the word graphs and their determinised forms.
const StateGraph* Words(int list, bool determinized) {
    static StateGraph* graphs[3][2] = {};
    StateGraph*& g = graphs[list][determinized ? 1 : 0];
    if (g == nullptr) {
        g = WordGraph(qrbench::Lists()[static_cast<size_t>(list)]);
        if (determinized) StateGraph_determinize(Engine(), g);
    }
    return g;
}

void BM_DeterminizeWords(benchmark::State& state) {
    Run(state, Words(static_cast<int>(state.range(0)), false), StateGraph_determinize);
}
void BM_MinimizeWords(benchmark::State& state) {
    Run(state, Words(static_cast<int>(state.range(0)), true), StateGraph_minimize);
}

void RunOnce(benchmark::State& state, StateGraph* (*make)(i32), Operation op) {
    StateGraph* input = make(static_cast<i32>(state.range(0)));
    Run(state, input, op);
    StateGraph_destroy(Engine(), input);
}

void BM_DeterminizeRing(benchmark::State& state) { RunOnce(state, Ring, StateGraph_determinize); }
void BM_MinimizeRing(benchmark::State& state) { RunOnce(state, Ring, StateGraph_minimize); }
void BM_DeterminizeChain(benchmark::State& state) { RunOnce(state, Chain, StateGraph_determinize); }
void BM_MinimizeChain(benchmark::State& state) { RunOnce(state, Chain, StateGraph_minimize); }

BENCHMARK(BM_DeterminizeWords)->Name("determinize/words")->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MinimizeWords)->Name("minimize/words")->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeterminizeRing)->Name("determinize/ring")->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MinimizeRing)->Name("minimize/ring")->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeterminizeChain)->Name("determinize/chain")->Arg(10000000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MinimizeChain)->Name("minimize/chain")->Arg(10000000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
