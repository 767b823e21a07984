// regex_dict_import.cc - RegexDict_import (RegexDictOps slot 3): a loaded,
// compiled linguistic resource turned into a StateGraph and stored in the
// dictionary under a name, so that expressions reference it like any other
// entry.
//
// The resource is read only through its automaton view, so the import does
// not depend on how its kind stores the automaton: the graph's states are
// the view's states with the same numbers (state 0 the start), its finals
// the view's finals, and it has one arc (s, label, t) for every successor t
// of every state s, in the view's order, where the label is the dictionary
// symbol of t's entering code with the frequency byte of the step's cost.
// The resource's alphabet joins the dictionary's, so symbols are shared by
// every expression and import. A non-zero record frequency f then gives
// every arc that leaves the start the byte -f, in place, after the arcs are
// sorted (as a weighted statement does to its start arcs).
//
// The frequency byte of a cost w (8192 = 1.0) inverts the lexical unit's
// context-0 cost curve with its defaults, in f32 throughout:
//   x = (w / 8192 - 4) / 0.4, clamped to [-17, -3];
//   z = ((x + 3) / -14) x 254, so 0 <= z <= 254;
//   byte = 127 - z rounded half away from zero.
// So cost 0 gives byte 0, 22937 and above 127, -22937 and below -127, and a
// unit compiled with the defaults imports with its own frequency bytes.
//
// What the view gives is checked as it is read: a successor beyond the
// view's states or a symbol beyond its alphabet (which a loaded resource
// cannot give, but a view is outside input here) fails the import with
// QR_ERR_IO_FAILURE. Successors are read through fixed windows of 16 on the
// stack and appended unsorted, then sorted once: O(m log m) for m arcs.
#include <cmath>

#include "engine/core/object_model.h"
#include "engine/core/symbol_set.h"
#include "engine/core/type_id.h"
#include "engine/linguistic/automaton_view.h"
#include "engine/linguistic/knowledge_resource.h"
#include "engine/linguistic/lexical_unit.h"
#include "engine/linguistic/lexicon.h"
#include "tools/unitforge/compiler/regex_dict.h"
#include "tools/unitforge/compiler/state_graph.h"

namespace {

// The window of successors read at once.
constexpr u32 kWindow = 16;

// Whether a resource of a kind that has a view holds something to read: a
// lexicon and a lexical unit only once compiled (a class bigram model
// always).
bool IsCompiled(EngineHandle* engine, const KnowledgeResource* kr) {
    switch (kr->kind) {
        case KNOWLEDGE_KIND_LEXICON: {
            const LexiconOps* ops = LexiconService(engine);
            return ops != nullptr && ops->getState(engine, kr->body) == LEXICON_COMPILED;
        }
        case KNOWLEDGE_KIND_LEXICAL_UNIT: {
            const auto* ops = Service<LexicalUnitOps>(engine, SLOT_LEXICAL_UNIT_KIND);
            return ops != nullptr && ops->getState(engine, kr->body) == LEXICAL_UNIT_COMPILED;
        }
        default: return true;
    }
}

// What the import holds while it runs; released on every path.
struct ImportWork {
    EngineHandle* engine;
    const AutomatonViewOps* view;
    void* body;
    u16* symbols = nullptr;       // dictionary symbol of each view symbol
    CostTable* costs = nullptr;   // context 0, or none
    StateGraph* graph = nullptr;

    ~ImportWork() {
        if (symbols != nullptr) Mem(engine)->free(engine, symbols);
        view->freeCostTable(engine, costs);
        StateGraph_destroy(engine, graph);
    }
};

bool Fail(EngineHandle* engine, i32 code) {
    RecordError(engine, code);
    return false;
}

// The arcs of state s, from the view's successors in windows.
bool ImportState(ImportWork& w, u32 s, u32 stateCount, u16 alphabetSize) {
    EngineHandle* engine = w.engine;
    u32 states[kWindow];
    i32 costs[kWindow];
    for (u32 taken = 0;;) {
        u8 rangeForm = 0;
        const u32 k = w.view->listSuccessors(engine, w.body, w.costs, s, taken, states, costs,
                                             kWindow, &rangeForm);
        if (k == 0) return true;
        if (k > kWindow) return Fail(engine, QR_ERR_IO_FAILURE);
        for (u32 j = 0; j < k; ++j) {
            const u64 target = rangeForm ? static_cast<u64>(states[0]) + j : states[j];
            const i32 cost = rangeForm ? costs[0] : costs[j];
            if (target >= stateCount) return Fail(engine, QR_ERR_IO_FAILURE);
            const u32 t = static_cast<u32>(target);
            const u16 symbol = w.view->stateSymbol(engine, w.body, t);
            if (symbol >= alphabetSize) return Fail(engine, QR_ERR_IO_FAILURE);
            const u32 label = ArcLabel_make(w.symbols[symbol], RegexImport_frequencyByte(cost));
            if (!StateGraph_appendArc(engine, w.graph, static_cast<i32>(s), label,
                                      static_cast<i32>(t))) {
                return false;
            }
        }
        taken += k;
    }
}

}  // namespace

i8 RegexImport_frequencyByte(i32 cost) {
    f32 x = (static_cast<f32>(cost) / 8192.0f - 4.0f) / 0.4f;
    if (x > -3.0f) x = -3.0f;
    if (x < -17.0f) x = -17.0f;
    const f32 z = ((x + 3.0f) / -14.0f) * 254.0f;
    const f32 r = z > 0.0f ? std::trunc(z + 0.5f) : -std::trunc(-z + 0.5f);
    return static_cast<i8>(127 - static_cast<i32>(r));
}

bool RegexDict_import(EngineHandle* engine, RegexDict* dict, const RegexImportRecord* record) {
    if (dict->alphabet == nullptr) return Fail(engine, QR_ERR_INVALID_OPERATION);
    if (record->frequency == -128) return Fail(engine, QR_ERR_INVALID_VALUE);
    RegexCursor name =
        RegexCursor_make(record->valueWidth, record->encoding, record->nameBegin, record->nameEnd);
    if (record->nameBegin == record->nameEnd) name.position = nullptr;  // no name
    u32 key = REGEX_KEY_MAIN;
    if (!RegexDict_nameKey(engine, dict, &name, &key)) return false;

    void* resource = record->resource;
    if (!Api(engine)->isResource(engine, resource)) return Fail(engine, QR_ERR_INVALID_HANDLE);
    u32 typeId = 0;
    if (Api(engine)->getProperty(engine, 0, QR_PROP_TYPE_ID, resource, &typeId) != 4) {
        return Fail(engine, QR_ERR_INCOMPATIBLE_VALUE);
    }
    const KnowledgeResource* kr = static_cast<const KnowledgeResource*>(resource);
    if (TypeId_kind(typeId) != TYPE_KIND_RESOURCE || TypeId_class(typeId) != RESOURCE_CLASS_KNOWLEDGE ||
        kr->views == nullptr || kr->body == nullptr) {
        return Fail(engine, QR_ERR_INCOMPATIBLE_VALUE);
    }
    if (!IsCompiled(engine, kr)) return Fail(engine, QR_ERR_INVALID_OPERATION);

    ImportWork w{engine, kr->views, kr->body};
    const AutomatonViewOps* view = w.view;
    void* body = w.body;

    // The alphabet, mapped to the dictionary's symbols.
    const u16 alphabetSize = view->alphabetSize(engine, body);
    w.symbols = static_cast<u16*>(Mem(engine)->alloc(engine, 2u * alphabetSize, 0, 0));
    if (w.symbols == nullptr) return false;
    const SymbolSetOps* symbolSets = SymbolSetService(engine);
    for (u32 i = 0; i < alphabetSize; ++i) {
        const i32 id = symbolSets->intern(engine, dict->alphabet,
                                          view->alphabetSymbol(engine, body, i));
        if (id < 0) return false;
        w.symbols[i] = static_cast<u16>(id);
    }

    if (!view->createCostTable(engine, body, &w.costs, 0)) return false;

    // The graph: the view's states (at least the start), finals and arcs.
    w.graph = StateGraph_create(engine, true);
    if (w.graph == nullptr) {
        // No graph class installed, or no memory (already recorded).
        if (StateGraphClassOf(engine) == nullptr) RecordError(engine, QR_ERR_INVALID_OPERATION);
        return false;
    }
    const u32 stateCount = view->stateCount(engine, body);
    if (stateCount > static_cast<u32>(INT32_MAX)) return Fail(engine, QR_ERR_IO_FAILURE);
    if (stateCount > 1) w.graph->stateCount = static_cast<i32>(stateCount);
    for (u32 s = 0; s < stateCount; ++s) {
        if (view->isFinalState(engine, body, s) &&
            !StateGraph_addFinal(engine, w.graph, static_cast<i32>(s))) {
            return false;
        }
        if (!ImportState(w, s, stateCount, alphabetSize)) return false;
    }
    ArcList_sortUnique(engine, &w.graph->arcs);
    StateGraph_updateDeterministic(engine, w.graph);

    if (record->frequency != 0) {
        const i8 byte = static_cast<i8>(-record->frequency);
        GraphArc* begin = nullptr;
        GraphArc* end = nullptr;
        StateGraph_arcsOfState(engine, w.graph, w.graph->start, &begin, &end);
        for (GraphArc* arc = begin; arc < end; ++arc) {
            arc->label = ArcLabel_withFrequency(arc->label, byte);
        }
    }

    if (RegexDict_store(engine, dict, key, w.graph) == REGEX_KEY_NONE) return false;
    w.graph = nullptr;  // the dictionary's now
    return true;
}
