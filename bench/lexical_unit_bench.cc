// lexical_unit_bench.cc - the compiler side's road for word lists: a
// compiled lexicon imported into a lexical unit, and the unit compiled from
// it and stored.
//
//   import/<list>        command 104 of a compiled lexicon of the list into
//                        a new lexical unit (the unit's dictionary made on
//                        the way), then the unit released
//   export/<list>        a lexical unit whose main expression is that
//                        import, compiled as built (neither determinised
//                        nor minimised: the export of the imported graph),
//                        and stored into memory
//   compile/<list>       the same unit compiled whole: the copy of the
//                        imported graph determinised, minimised and
//                        exported, then stored
//
// Counters: arcs is the imported graph's arc count, file_bytes the stored
// unit's size; peak_engine_bytes the engine's peak bytes in use.
#include "bench/bench_words.h"
#include "engine/linguistic/knowledge_resource.h"
#include "engine/linguistic/lexical_unit.h"
#include "tools/unitforge/compiler/regex_dict.h"
#include "tools/unitforge/compiler/state_graph.h"

namespace {

using qrbench::EnginePtr;
using qrbench::ListOf;

struct Compiled {
    EnginePtr engine;
    void* lexicon = nullptr;
};

Compiled& CompiledFor(const benchmark::State& state) {
    static std::vector<Compiled> compiled(qrbench::Lists().size());
    Compiled& entry = compiled[static_cast<size_t>(state.range(0))];
    if (entry.lexicon == nullptr) {
        entry.engine.reset(qrbench::NewEngine());
        if (!qrInstallExpressionCompiler(entry.engine.get())) std::abort();
        entry.lexicon = qrbench::CompiledLexicon(entry.engine.get(), ListOf(state));
    }
    return entry;
}

// A new unit holding the lexicon imported as its main expression.
void* UnitWithImport(EngineHandle* engine, void* lexicon) {
    void* unit = qrCreateResource(engine, QR_TYPE_LEXICAL_UNIT, nullptr, 0);
    RegexImportRecord record{};
    record.mode = 1;
    record.encoding = 3;
    record.resource = lexicon;
    if (unit == nullptr ||
        !qrSendResourceCommand(engine, unit, QR_CMD_IMPORT_RESOURCE, &record, sizeof record)) {
        std::fprintf(stderr, "bench: import failed (error %d)\n", qrGetLastError(engine));
        std::abort();
    }
    return unit;
}

void BM_Import(benchmark::State& state) {
    Compiled& c = CompiledFor(state);
    EngineHandle* engine = c.engine.get();
    double arcs = 0;
    for (auto _ : state) {
        void* unit = UnitWithImport(engine, c.lexicon);
        state.PauseTiming();
        RegexDict* dict = static_cast<RegexDict*>(
            static_cast<LexicalUnit*>(static_cast<KnowledgeResource*>(unit)->body)->source);
        const EntryHolder* main = RegexDictService(engine)->lookup(engine, dict, REGEX_KEY_MAIN);
        arcs = static_cast<const StateGraph*>(main->value)->arcs.count;
        state.ResumeTiming();
        qrReleaseResource(engine, unit);
    }
    state.counters["arcs"] = arcs;
    state.counters["peak_engine_bytes"] =
        static_cast<double>(qrbench::EngineStat(engine, QR_PROP_PEAK_BYTES));
}

// state.range(1): 1 to export the graph as built, 0 to compile it whole.
void BM_Compile(benchmark::State& state) {
    Compiled& c = CompiledFor(state);
    EngineHandle* engine = c.engine.get();
    const uint8_t skip = state.range(1) != 0 ? 1 : 0;
    const uint8_t args[8] = {1, 0, 0, 0, skip, skip, 0, 0};
    size_t bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        void* unit = UnitWithImport(engine, c.lexicon);
        state.ResumeTiming();
        if (!qrSendResourceCommand(engine, unit, QR_CMD_COMPILE, args, sizeof args)) {
            state.SkipWithError("compile failed");
            break;
        }
        bytes = qrbench::Stored(engine, unit, 0).size();
        qrReleaseResource(engine, unit);
    }
    state.counters["file_bytes"] = static_cast<double>(bytes);
    state.counters["peak_engine_bytes"] =
        static_cast<double>(qrbench::EngineStat(engine, QR_PROP_PEAK_BYTES));
}

const int kRegistered = [] {
    qrbench::RegisterForLists("import", BM_Import);
    qrbench::RegisterForLists("export", BM_Compile, {1});
    qrbench::RegisterForLists("compile", BM_Compile, {0});
    return 0;
}();

}  // namespace
