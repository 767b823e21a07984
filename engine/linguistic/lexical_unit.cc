// lexical_unit.cc - the lexical unit: creation, its commands, its
// attributes and the compile that drives the expression compiler (service
// slot 46). The stored form is lexical_unit_store.cc, the view
// lexical_unit_view.cc.
//
// The compile: the dictionary's main expression (key 0) is built into a
// state graph over the dictionary's alphabet, which the unit takes over;
// the dictionary is destroyed; the graph is determinised and minimised
// (unless the command's argument skips either) and exported as the unit's
// automaton; the graph and the alphabet are then destroyed, also when a
// step fails. A compile that fails after the dictionary is gone leaves the
// unit with neither dictionary nor automaton: it can no longer be compiled
// or stored.
#include "engine/linguistic/lexical_unit.h"

#include <cmath>
#include <cstring>

#include "engine/core/bit_util.h"
#include "engine/core/object_model.h"
#include "engine/linguistic/knowledge_resource.h"
#include "engine/linguistic/lexical_automaton.h"
// The expression compiler's records and operation tables; the unit reaches
// its operations only through the service table.
#include "tools/unitforge/compiler/regex_dict.h"
#include "tools/unitforge/compiler/regex_node.h"
#include "tools/unitforge/compiler/state_graph.h"

namespace {

const ObjectOps* Objects(EngineHandle* engine) {
    return Service<ObjectOps>(engine, SLOT_OBJECT_MODEL);
}

LexicalUnit* AsUnit(void* body) { return static_cast<LexicalUnit*>(body); }

// The scoring defaults. Only the frequency scale is stored; a loaded unit
// has the others from its creation.
constexpr f32 kHighFrequencyScore = -3.0f;
constexpr f32 kLowFrequencyScore = -17.0f;
constexpr f32 kMarkerByteScore = -19.0f;
constexpr CostCurveParams kCurve = {{4.0f, 2.0f, 1.5f}, {0.4f, 0.2f, 0.15f}};

void Fail(EngineHandle* engine, i32 code) { RecordError(engine, code); }

// Command 101: no argument, or LexicalCompileArgs of 6 or 8 bytes.
bool CompileCommand(EngineHandle* engine, LexicalUnit* unit, const void* buffer, u32 size) {
    bool skipDeterminize = false;
    bool skipMinimize = false;
    if (size == 0) {
        if (buffer != nullptr) {
            Fail(engine, QR_ERR_INVALID_VALUE);
            return false;
        }
    } else if (size == 6 || size == 8) {
        if (!Api(engine)->isReadable(buffer, 6)) {
            Fail(engine, QR_ERR_INVALID_USER_BUFFER);
            return false;
        }
        const u8* args = static_cast<const u8*>(buffer);
        if (LoadU32At(args, 0) != LEXICAL_COMPILE_ARGS_VERSION) {
            Fail(engine, QR_ERR_INVALID_VALUE);
            return false;
        }
        skipDeterminize = args[4] != 0;
        skipMinimize = args[5] != 0;
    } else {
        Fail(engine, QR_ERR_INVALID_VALUE);
        return false;
    }
    return LexicalUnit_compile(engine, unit, skipDeterminize, skipMinimize);
}

// Commands 103 and 104: refused once compiled; the dictionary is made on
// the first of them (before the size is looked at), and the record goes to
// its define or import. Records are copied, since the caller's may sit at
// any address.
bool DictionaryCommand(EngineHandle* engine, LexicalUnit* unit, u32 opcode, const void* buffer,
                       u32 size) {
    if (unit->automaton != nullptr) {
        Fail(engine, QR_ERR_INVALID_OPERATION);
        return false;
    }
    if (unit->source == nullptr) {
        const ClassDescriptor* cls = Service<ClassDescriptor>(engine, SLOT_REGEX_DICT_CLASS);
        if (cls == nullptr) {
            // Without the expression compiler there is no dictionary to make;
            // the command says so rather than failing without a code.
            Fail(engine, QR_ERR_INVALID_OPERATION);
            return false;
        }
        unit->source = Objects(engine)->createWithBytes(engine, cls, nullptr, 0);
        if (unit->source == nullptr) return false;
    }
    RegexDict* dict = static_cast<RegexDict*>(unit->source);
    const RegexDictOps* ops = RegexDictService(engine);
    if (opcode == QR_CMD_DEFINE_EXPRESSION) {
        if (size != sizeof(RegexDefineRecord)) {
            Fail(engine, QR_ERR_INVALID_VALUE);
            return false;
        }
        if (ops == nullptr || ops->define == nullptr) {
            Fail(engine, QR_ERR_INVALID_OPERATION);
            return false;
        }
        RegexDefineRecord record;
        std::memcpy(&record, buffer, sizeof record);
        return ops->define(engine, dict, &record);
    }
    if (size != sizeof(RegexImportRecord)) {
        Fail(engine, QR_ERR_INVALID_VALUE);
        return false;
    }
    if (ops == nullptr || ops->import == nullptr) {
        Fail(engine, QR_ERR_INVALID_OPERATION);
        return false;
    }
    RegexImportRecord record;
    std::memcpy(&record, buffer, sizeof record);
    return ops->import(engine, dict, &record);
}

// The graph of the dictionary's main value: a syntax tree's build, or a
// copy of an imported graph. NULL on failure (the builder or the object
// service recorded why).
StateGraph* BuildMain(EngineHandle* engine, EntryHolder* main, SymbolSet* alphabet) {
    const ClassDescriptor* nodeClass = Service<ClassDescriptor>(engine, SLOT_REGEX_NODE_CLASS);
    if (nodeClass != nullptr && Objects(engine)->isKindOf(engine, main->value, nodeClass)) {
        const auto* cls = reinterpret_cast<const RegexNodeClass*>(Object_classOf(main->value));
        if (cls->build == nullptr) {
            Fail(engine, QR_ERR_INTERNAL);
            return nullptr;
        }
        return cls->build(engine, static_cast<RegexNode*>(main->value), alphabet);
    }
    const ClassDescriptor* graphClass = Service<ClassDescriptor>(engine, SLOT_STATE_GRAPH_CLASS);
    if (graphClass == nullptr) {
        Fail(engine, QR_ERR_INVALID_OPERATION);
        return nullptr;
    }
    u8 span[STATE_GRAPH_COPY_SPAN];
    std::memcpy(span, &main->value, sizeof main->value);
    return static_cast<StateGraph*>(
        Objects(engine)->createWithBytes(engine, graphClass, span, sizeof span));
}

// Command 106: a positive, finite f32. An infinite scale would make every
// cost of the unit's tables meaningless, so it is refused as 0 is.
bool SetFrequencyScale(EngineHandle* engine, LexicalUnit* unit, const void* buffer, u32 size) {
    if (size != 4) {
        Fail(engine, QR_ERR_INVALID_VALUE);
        return false;
    }
    if (!Api(engine)->isReadable(buffer, 4)) {
        Fail(engine, QR_ERR_INVALID_USER_BUFFER);
        return false;
    }
    const f32 scale = LoadF32At(buffer, 0);
    if (!(scale > 0.0f) || !std::isfinite(scale)) {
        Fail(engine, QR_ERR_INVALID_VALUE);
        return false;
    }
    unit->frequencyScale = scale;
    return true;
}

}  // namespace

u32 LexicalUnit_getState(EngineHandle* /*engine*/, void* body) {
    return AsUnit(body)->automaton != nullptr ? LEXICAL_UNIT_COMPILED : LEXICAL_UNIT_EDITING;
}

bool LexicalUnit_create(EngineHandle* /*engine*/, void* body, KnowledgeResource* owner,
                        const void* /*param*/, u32 /*size*/) {
    LexicalUnit* unit = AsUnit(body);
    unit->owner = owner;
    unit->source = nullptr;
    unit->automaton = nullptr;
    unit->highFrequencyScore = kHighFrequencyScore;
    unit->lowFrequencyScore = kLowFrequencyScore;
    unit->markerByteScore = kMarkerByteScore;
    unit->curve = kCurve;
    unit->frequencyScale = 1.0f;
    unit->mapped = 0;
    unit->pseudoSymbols = -1;
    owner->views = &kLexicalUnitView;
    return true;
}

void LexicalUnit_destroy(EngineHandle* engine, void* body) {
    LexicalUnit* unit = AsUnit(body);
    if (unit->source != nullptr) Objects(engine)->destroy(engine, unit->source);
    if (unit->automaton != nullptr) Objects(engine)->destroy(engine, unit->automaton);
    unit->source = nullptr;
    unit->automaton = nullptr;
}

bool LexicalUnit_compile(EngineHandle* engine, LexicalUnit* unit, bool skipDeterminize,
                         bool skipMinimize) {
    const RegexDictOps* dictOps = RegexDictService(engine);
    const StateGraphOps* graphOps = StateGraphService(engine);
    if (unit->automaton != nullptr || unit->source == nullptr || dictOps == nullptr ||
        graphOps == nullptr) {
        Fail(engine, QR_ERR_INVALID_OPERATION);
        return false;
    }
    RegexDict* dict = static_cast<RegexDict*>(unit->source);
    EntryHolder* main = dictOps->lookup(engine, dict, REGEX_KEY_MAIN);
    // A compile whose build failed has given the alphabet away: the
    // dictionary is kept, but nothing can be built from it any more.
    SymbolSet* alphabet = main != nullptr ? dictOps->takeAlphabet(engine, dict, 1) : nullptr;
    if (alphabet == nullptr) {
        Fail(engine, QR_ERR_INVALID_OPERATION);
        return false;
    }
    // From here the alphabet is the unit's, and so is the graph once built:
    // both are destroyed on every path.
    StateGraph* graph = BuildMain(engine, main, alphabet);
    if (graph == nullptr) {
        Objects(engine)->destroy(engine, alphabet);
        return false;
    }
    Objects(engine)->destroy(engine, unit->source);
    unit->source = nullptr;

    bool ok = true;
    const struct {
        bool skip;
        bool (*step)(EngineHandle*, StateGraph*);
    } steps[] = {{skipDeterminize, graphOps->determinize}, {skipMinimize, graphOps->minimize}};
    for (const auto& step : steps) {
        if (!ok || step.skip) continue;
        if (step.step == nullptr) {
            Fail(engine, QR_ERR_INVALID_OPERATION);
            ok = false;
        } else {
            ok = step.step(engine, graph);
        }
    }
    if (ok && graphOps->exportAutomaton == nullptr) {
        Fail(engine, QR_ERR_INVALID_OPERATION);
        ok = false;
    }
    if (ok) unit->automaton = graphOps->exportAutomaton(engine, graph, alphabet);
    Objects(engine)->destroy(engine, graph);
    Objects(engine)->destroy(engine, alphabet);
    return unit->automaton != nullptr;
}

bool LexicalUnit_command(EngineHandle* engine, void* body, u32 opcode, const void* buffer,
                         u32 size) {
    LexicalUnit* unit = AsUnit(body);
    switch (opcode) {
        case QR_CMD_COMPILE: return CompileCommand(engine, unit, buffer, size);
        case QR_CMD_DEFINE_EXPRESSION:
        case QR_CMD_IMPORT_RESOURCE: return DictionaryCommand(engine, unit, opcode, buffer, size);
        case QR_CMD_SET_FREQUENCY_SCALE: return SetFrequencyScale(engine, unit, buffer, size);
        default: Fail(engine, QR_ERR_INVALID_VALUE); return false;
    }
}

i32 LexicalUnit_getAttribute(EngineHandle* engine, void* /*body*/, u32 key, u32 property,
                             void* out) {
    return KnowledgeResource_kindAttribute(engine, key, property, out, QR_TYPE_LEXICAL_UNIT,
                                           QR_TYPE_LEXICAL_UNIT, property == 4 ? 0 : -1);
}

// Slot 46.
const LexicalUnitOps kLexicalUnitOps = {
    LexicalUnit_getState,
    LexicalUnit_create,
    LexicalUnit_destroy,
    LexicalUnit_loadCopy,
    LexicalUnit_loadInPlace,
    LexicalUnit_storedSize,
    LexicalUnit_store,
    LexicalUnit_command,
    LexicalUnit_getAttribute,
};
