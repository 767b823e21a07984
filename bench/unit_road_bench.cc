// unit_road_bench.cc - unitforge's road for a string list, step by step:
// each generated list of bench_words.h (and american-english-insane when it
// is there) compiled as unitforge compiles a string list with
// --encoding=UTF-8.
//
//   parse/<list>          the list read by the LUDEF parser from a file
//                         (every line a definition of the unit's main
//                         expression), then the unit released
//   build/<list>          the state graph of the parsed main expression
//   determinize/<list>    that graph determinised (on a fresh copy)
//   minimize/<list>       the determinised graph minimised (fresh copy)
//   export/<list>         the minimal graph exported to the unit's automaton
//   store/<list>          the compiled unit stored raw in host order into
//                         memory
//   load_in_place/<list>  qrLoadResourceFromMemory of those bytes, then
//                         qrReleaseResource; each iteration also copies the
//                         same bytes with memcpy, timed apart, so that
//                         in_place_per_memcpy (the load's time over the
//                         copy's) is measured side by side in one run
//
// Counters: states and arcs of the step's input graph, peak_MB the most
// engine memory the step held beyond what it started with (engine peak
// bytes, with the block sizes the host reports), file_bytes the stored
// unit's size.
#include <stdlib.h>
#include <unistd.h>

#include "bench/bench_words.h"
#include "engine/linguistic/knowledge_resource.h"
#include "engine/linguistic/lexical_unit.h"
#include "tools/unitforge/compiler/regex_dict.h"
#include "tools/unitforge/compiler/regex_node.h"
#include "tools/unitforge/compiler/state_graph.h"
#include "tools/unitforge/file_io_mgr.h"
#include "tools/unitforge/ludef_parser.h"
#include "tools/unitforge/unit_tool.h"

namespace {

using qrbench::EnginePtr;
using qrbench::ListOf;
using qrbench::WordList;

EnginePtr NewCompilerEngine() {
    EnginePtr engine(qrbench::NewEngine());
    if (!qrInstallExpressionCompiler(engine.get())) std::abort();
    return engine;
}

// The list's text in a file of a scratch folder, named as a string list.
const std::string& ListFile(const benchmark::State& state) {
    static std::string folder;
    static std::vector<std::string> files(qrbench::Lists().size());
    if (folder.empty()) {
        char pattern[] = "/tmp/unit-road-bench.XXXXXX";
        if (mkdtemp(pattern) == nullptr) std::abort();
        folder = pattern;
        std::atexit([] {
            for (const std::string& file : files) {
                if (!file.empty()) unlink(file.c_str());
            }
            rmdir(folder.c_str());
        });
    }
    std::string& file = files[static_cast<size_t>(state.range(0))];
    if (file.empty()) {
        file = folder + "/list-" + std::to_string(state.range(0)) + ".sl";
        FILE* out = std::fopen(file.c_str(), "wb");
        const std::string& text = ListOf(state).text;
        if (out == nullptr || std::fwrite(text.data(), 1, text.size(), out) != text.size() ||
            std::fclose(out) != 0) {
            std::abort();
        }
    }
    return file;
}

// A parser over its own file manager: the unit is parser.resource once
// Parse succeeded.
struct Parsed {
    FileIOMgr files{};
    LudefParser parser{};

    Parsed(EngineHandle* engine, const std::string& file) {
        if (!FileIOMgr_init(&files, FILE_CATEGORY_COUNT, stderr, nullptr) ||
            !UnitTool_fillCategories(&files)) {
            std::abort();
        }
        LudefParser_init(&parser, engine, &files, LUDEF_ENCODING_8BITS);
        if (LudefParser_setEncoding(&parser, nullptr, "UTF-8", nullptr) != LUDEF_OK) std::abort();
        LudefInput* input = LudefParser_openInput(&parser, nullptr, FILE_CATEGORY_STRING_LIST,
                                                  file.c_str(), nullptr);
        if (input == nullptr) std::abort();
        const int code = LudefParser_readInput(&parser, input);
        LudefParser_closeInput(&parser, input);
        if (code != LUDEF_OK) std::abort();
    }
    ~Parsed() {
        LudefParser_fini(&parser);
        FileIOMgr_fini(&files);
    }
    Parsed(const Parsed&) = delete;
    Parsed& operator=(const Parsed&) = delete;
};

RegexDict* DictionaryOf(void* unit) {
    return static_cast<RegexDict*>(
        static_cast<LexicalUnit*>(static_cast<KnowledgeResource*>(unit)->body)->source);
}

// What each step starts from, made once per list on one engine: the parsed
// unit, its graph as built, determinised and minimised, and the stored
// compiled unit.
struct Road {
    EnginePtr engine;
    Parsed* parsed = nullptr;
    SymbolSet* alphabet = nullptr;
    RegexNode* main = nullptr;
    StateGraph* built = nullptr;
    StateGraph* determinized = nullptr;
    StateGraph* minimized = nullptr;
    std::string stored;
};

StateGraph* Build(EngineHandle* engine, RegexNode* main, SymbolSet* alphabet) {
    const auto* cls = reinterpret_cast<const RegexNodeClass*>(Object_classOf(main));
    return cls->build(engine, main, alphabet);
}

StateGraph* Stepped(EngineHandle* engine, const StateGraph* input,
                    bool (*step)(EngineHandle*, StateGraph*)) {
    StateGraph* g = StateGraph_createCopy(engine, input);
    if (g == nullptr || !step(engine, g)) std::abort();
    return g;
}

Road& RoadFor(const benchmark::State& state) {
    static std::vector<Road> roads(qrbench::Lists().size());
    Road& road = roads[static_cast<size_t>(state.range(0))];
    if (road.parsed != nullptr) return road;
    road.engine = NewCompilerEngine();
    EngineHandle* engine = road.engine.get();
    road.parsed = new Parsed(engine, ListFile(state));
    RegexDict* dict = DictionaryOf(road.parsed->parser.resource);
    const RegexDictOps* ops = RegexDictService(engine);
    road.alphabet = ops->takeAlphabet(engine, dict, 0);
    road.main = static_cast<RegexNode*>(ops->lookup(engine, dict, REGEX_KEY_MAIN)->value);
    road.built = Build(engine, road.main, road.alphabet);
    if (road.built == nullptr) std::abort();
    road.determinized = Stepped(engine, road.built, StateGraph_determinize);
    road.minimized = Stepped(engine, road.determinized, StateGraph_minimize);
    // The stored unit: a second parse of the list, compiled whole.
    Parsed compiled(engine, ListFile(state));
    if (LudefParser_compile(&compiled.parser) != LUDEF_OK) std::abort();
    road.stored = qrbench::Stored(engine, compiled.parser.resource, QR_STORE_RAW);
    return road;
}

// The engine's peak bytes from now on, as seen by PeakMB.
u32 StartPeak(EngineHandle* engine) {
    MemoryStats& stats = engine->data->stats;
    stats.peakBytes = stats.bytesInUse;
    return stats.bytesInUse;
}

double PeakMB(EngineHandle* engine, u32 start) {
    return static_cast<double>(engine->data->stats.peakBytes - start) / (1024.0 * 1024.0);
}

void GraphCounters(benchmark::State& state, const StateGraph* input, double peakMB) {
    state.counters["states"] = input->stateCount;
    state.counters["arcs"] = input->arcs.count;
    state.counters["peak_MB"] = peakMB;
}

void BM_Parse(benchmark::State& state) {
    const std::string& file = ListFile(state);
    EnginePtr engine = NewCompilerEngine();
    double peakMB = 0;
    for (auto _ : state) {
        const u32 start = StartPeak(engine.get());
        Parsed parsed(engine.get(), file);
        peakMB = PeakMB(engine.get(), start);
    }
    state.counters["peak_MB"] = peakMB;
}

// Times make(engine, road) per iteration; release takes what it made, out
// of the timing. counted is the graph the counters describe.
template <typename Make, typename Release>
void RunMaking(benchmark::State& state, const StateGraph* counted, Make make, Release release) {
    Road& road = RoadFor(state);
    EngineHandle* engine = road.engine.get();
    double peakMB = 0;
    for (auto _ : state) {
        const u32 start = StartPeak(engine);
        auto* made = make(engine, road);
        if (made == nullptr) {
            state.SkipWithError("the step failed");
            break;
        }
        peakMB = PeakMB(engine, start);
        state.PauseTiming();
        release(engine, made);
        state.ResumeTiming();
    }
    GraphCounters(state, counted, peakMB);
}

void BM_Build(benchmark::State& state) {
    RunMaking(
        state, RoadFor(state).built,
        [](EngineHandle* engine, Road& road) { return Build(engine, road.main, road.alphabet); },
        [](EngineHandle* engine, StateGraph* g) { StateGraph_destroy(engine, g); });
}

// Times step on a fresh copy of input per iteration.
void RunStep(benchmark::State& state, const StateGraph* input,
             bool (*step)(EngineHandle*, StateGraph*)) {
    EngineHandle* engine = RoadFor(state).engine.get();
    double peakMB = 0;
    for (auto _ : state) {
        state.PauseTiming();
        StateGraph* g = StateGraph_createCopy(engine, input);
        const u32 start = StartPeak(engine);
        state.ResumeTiming();
        if (g == nullptr || !step(engine, g)) {
            state.SkipWithError("the step failed");
            break;
        }
        state.PauseTiming();
        peakMB = PeakMB(engine, start);
        StateGraph_destroy(engine, g);
        state.ResumeTiming();
    }
    GraphCounters(state, input, peakMB);
}

void BM_Determinize(benchmark::State& state) {
    RunStep(state, RoadFor(state).built, StateGraph_determinize);
}

void BM_Minimize(benchmark::State& state) {
    RunStep(state, RoadFor(state).determinized, StateGraph_minimize);
}

void BM_Export(benchmark::State& state) {
    RunMaking(
        state, RoadFor(state).minimized,
        [](EngineHandle* engine, Road& road) {
            return StateGraph_exportAutomaton(engine, road.minimized, road.alphabet);
        },
        [](EngineHandle* engine, LexicalAutomaton* automaton) {
            Service<ObjectOps>(engine, SLOT_OBJECT_MODEL)->destroy(engine, automaton);
        });
}

void BM_Store(benchmark::State& state) {
    Road& road = RoadFor(state);
    EnginePtr engine = NewCompilerEngine();
    void* unit = qrLoadResourceFromMemory(engine.get(), road.stored.data(),
                                          static_cast<uint32_t>(road.stored.size()));
    if (unit == nullptr) std::abort();
    std::string bytes;
    bytes.reserve(road.stored.size());
    for (auto _ : state) {
        bytes.clear();
        if (!qrStoreResource(engine.get(), unit, qrbench::AppendTo, &bytes, QR_STORE_RAW)) {
            state.SkipWithError("store failed");
            break;
        }
        benchmark::DoNotOptimize(bytes.data());
    }
    qrReleaseResource(engine.get(), unit);
    state.counters["file_bytes"] = static_cast<double>(bytes.size());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

void BM_LoadInPlace(benchmark::State& state) {
    qrbench::LoadInPlaceAgainstMemcpy(state, RoadFor(state).stored);
}

const int kRegistered = [] {
    qrbench::RegisterForLists("parse", BM_Parse);
    qrbench::RegisterForLists("build", BM_Build);
    qrbench::RegisterForLists("determinize", BM_Determinize);
    qrbench::RegisterForLists("minimize", BM_Minimize);
    qrbench::RegisterForLists("export", BM_Export);
    qrbench::RegisterForLists("store", BM_Store);
    const std::vector<WordList>& lists = qrbench::Lists();
    for (size_t i = 0; i < lists.size(); ++i) {
        benchmark::RegisterBenchmark(("load_in_place/" + lists[i].name).c_str(), BM_LoadInPlace)
            ->Args({static_cast<int64_t>(i)})
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
    return 0;
}();

}  // namespace
