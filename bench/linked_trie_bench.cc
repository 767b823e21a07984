// linked_trie_bench.cc - how fast word lists go into a LinkedTrie and are
// compiled into a PackedArcTable, for a small alphabet (letters) and a
// large one (ideographs), at two list sizes, so that the growth from one
// size to the next shows whether insertion and compile stay linear.
//
//   insert/A/N    N random words of 1-6 codes over A codes into a new trie
//   compile/A/N   the same trie compiled (linearize, layout choice, fill)
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "bench/bench_words.h"
#include "engine/core/engine.h"
#include "engine/linguistic/linked_trie.h"
#include "engine/linguistic/packed_arc_table.h"

namespace {

// One engine for every benchmark, made as wordforge makes it.
EngineHandle* Engine() {
    static EngineHandle* engine = qrbench::NewEngine();
    return engine;
}

std::vector<std::vector<u16>> Words(u32 alphabet, u32 count) {
    std::mt19937 random(alphabet * 31u + count);
    std::vector<std::vector<u16>> words(count);
    for (auto& word : words) {
        for (u32 k = 0, n = 1 + random() % 6; k < n; ++k) {
            word.push_back(static_cast<u16>(1 + random() % alphabet));
        }
    }
    return words;
}

void Fill(LinkedTrie* trie, const std::vector<std::vector<u16>>& words) {
    LinkedTrie_init(Engine(), trie, 0);
    for (const auto& word : words) {
        LinkedTrie_insert(Engine(), trie, nullptr, word.data(), static_cast<u32>(word.size()), 1,
                          0, 0);
    }
}

void BM_Insert(benchmark::State& state) {
    auto words = Words(static_cast<u32>(state.range(0)), static_cast<u32>(state.range(1)));
    for (auto _ : state) {
        LinkedTrie trie{};
        Fill(&trie, words);
        benchmark::DoNotOptimize(trie.root);
        LinkedTrie_free(Engine(), &trie);
    }
    state.SetItemsProcessed(state.iterations() * state.range(1));
}

void BM_Compile(benchmark::State& state) {
    auto words = Words(static_cast<u32>(state.range(0)), static_cast<u32>(state.range(1)));
    for (auto _ : state) {
        state.PauseTiming();
        LinkedTrie trie{};
        Fill(&trie, words);
        PackedArcTable table{};
        state.ResumeTiming();
        benchmark::DoNotOptimize(PackedArcTable_buildFromTrie(Engine(), &table, &trie));
        state.PauseTiming();
        PackedArcTable_free(Engine(), &table);
        LinkedTrie_free(Engine(), &trie);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(1));
}

}  // namespace

BENCHMARK(BM_Insert)->ArgsProduct({{60, 7000}, {100000, 1000000}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Compile)->ArgsProduct({{60, 7000}, {100000, 1000000}})->Unit(benchmark::kMillisecond);
