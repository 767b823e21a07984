// lexicon_build_bench.cc - building a lexicon: inserting the words into the
// linked trie, and compiling the trie into the packed arc table.
//
//   trie_insert          LinkedTrie_insert of every word, already mapped to
//                        engine codes, into a new trie (node kind 0, as
//                        wordforge's lexicon), then LinkedTrie_free
//   lexicon_add_entry    the same words as wordforge sends them: a new
//                        lexicon, command 105 per line with its UTF-8 text
//                        (the programming interface's checks, decoding,
//                        mapping and insertion), then releasing it
//   trie_compile         PackedArcTable_buildFromTrie (linearize and fill)
//                        on a trie of the list; the trie is built outside
//                        the timing
//   lexicon_compile      command 101 on a lexicon of the list, built outside
//                        the timing
//
// Besides the time, each reports the engine's peak bytes (usable sizes of
// the host blocks) over the run as peak_bytes, and per word as
// bytes_per_word; for the compiles, the arcs of the table as arcs.
#include "bench/bench_words.h"
#include "engine/linguistic/linked_trie.h"
#include "engine/linguistic/packed_arc_table.h"

namespace {

using qrbench::CodedWords;
using qrbench::EnginePtr;
using qrbench::ListOf;
using qrbench::WordList;

const PackedArcTableOps* Arcs(EngineHandle* engine) {
    return Service<PackedArcTableOps>(engine, SLOT_PACKED_ARC_TABLE);
}

bool FillTrie(EngineHandle* engine, LinkedTrie* trie, const CodedWords& coded) {
    if (!LinkedTrie_init(engine, trie, 0)) return false;
    for (const auto& [begin, count] : coded.words) {
        if (LinkedTrie_insert(engine, trie, nullptr, coded.codes.data() + begin, count, 1, 0, 0) ==
            nullptr) {
            return false;
        }
    }
    return true;
}

void ReportMemory(benchmark::State& state, EngineHandle* engine, u32 baseline, size_t words) {
    const double peak = static_cast<double>(qrbench::EngineStat(engine, QR_PROP_PEAK_BYTES) -
                                            baseline);
    state.counters["peak_bytes"] = peak;
    state.counters["bytes_per_word"] = peak / static_cast<double>(words);
}

void BM_TrieInsert(benchmark::State& state) {
    const WordList& list = ListOf(state);
    EnginePtr engine(qrbench::NewEngine());
    const CodedWords coded = qrbench::Encode(engine.get(), list);
    const u32 baseline = qrbench::EngineStat(engine.get(), QR_PROP_BYTES_IN_USE);
    for (auto _ : state) {
        LinkedTrie trie;
        if (!FillTrie(engine.get(), &trie, coded)) {
            state.SkipWithError("insert failed");
            break;
        }
        LinkedTrie_free(engine.get(), &trie);
    }
    ReportMemory(state, engine.get(), baseline, coded.words.size());
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * coded.words.size()));
}

void BM_LexiconAddEntry(benchmark::State& state) {
    const WordList& list = ListOf(state);
    EnginePtr engine(qrbench::NewEngine());
    const u32 baseline = qrbench::EngineStat(engine.get(), QR_PROP_BYTES_IN_USE);
    for (auto _ : state) {
        void* lexicon = qrCreateResource(engine.get(), QR_TYPE_LEXICON, nullptr, 0);
        if (lexicon == nullptr || !qrbench::AddLines(engine.get(), lexicon, list)) {
            state.SkipWithError("command 105 failed");
            break;
        }
        qrReleaseResource(engine.get(), lexicon);
    }
    ReportMemory(state, engine.get(), baseline, list.lines.size());
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * list.lines.size()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * list.text.size()));
}

void BM_TrieCompile(benchmark::State& state) {
    const WordList& list = ListOf(state);
    EnginePtr engine(qrbench::NewEngine());
    const CodedWords coded = qrbench::Encode(engine.get(), list);
    const PackedArcTableOps* arcs = Arcs(engine.get());
    u32 arcCount = 0;
    for (auto _ : state) {
        state.PauseTiming();
        LinkedTrie trie;
        PackedArcTable table{};
        if (!FillTrie(engine.get(), &trie, coded)) {
            state.SkipWithError("insert failed");
            break;
        }
        state.ResumeTiming();
        const bool built = arcs->buildFromTrie(engine.get(), &table, &trie);
        state.PauseTiming();
        if (!built) {
            state.SkipWithError("compile failed");
            break;
        }
        arcCount = table.arcCount;
        arcs->free(engine.get(), &table);
        LinkedTrie_free(engine.get(), &trie);
        state.ResumeTiming();
    }
    state.counters["arcs"] = arcCount;
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * coded.words.size()));
}

void BM_LexiconCompile(benchmark::State& state) {
    const WordList& list = ListOf(state);
    EnginePtr engine(qrbench::NewEngine());
    const u32 baseline = qrbench::EngineStat(engine.get(), QR_PROP_BYTES_IN_USE);
    for (auto _ : state) {
        state.PauseTiming();
        void* lexicon = qrCreateResource(engine.get(), QR_TYPE_LEXICON, nullptr, 0);
        if (lexicon == nullptr || !qrbench::AddLines(engine.get(), lexicon, list)) {
            state.SkipWithError("command 105 failed");
            break;
        }
        state.ResumeTiming();
        const bool compiled =
            qrSendResourceCommand(engine.get(), lexicon, QR_CMD_COMPILE, nullptr, 0);
        state.PauseTiming();
        if (!compiled) {
            state.SkipWithError("command 101 failed");
            break;
        }
        qrReleaseResource(engine.get(), lexicon);
        state.ResumeTiming();
    }
    ReportMemory(state, engine.get(), baseline, list.lines.size());
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * list.lines.size()));
}

const int kRegistered = [] {
    qrbench::RegisterForLists("trie_insert", BM_TrieInsert);
    qrbench::RegisterForLists("lexicon_add_entry", BM_LexiconAddEntry);
    qrbench::RegisterForLists("trie_compile", BM_TrieCompile);
    qrbench::RegisterForLists("lexicon_compile", BM_LexiconCompile);
    return 0;
}();

}  // namespace
