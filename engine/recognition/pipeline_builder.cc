// pipeline_builder.cc - makes a recognizer's engines from what its resource
// set holds (service slot 19, PipelineOps).
//
// A build keeps the engines of an earlier build unless they no longer fit:
// the recognition engine goes when the knowledge resources changed between
// none and some (its class takes them or not), the input engine when it
// works with another classifier than the set's. It then creates what is
// missing from the engine classes in the service table, hands each engine
// what the set holds, and attaches both to the front end. A new input
// engine is configured from the mode tables below, chosen by the
// classifier's sub-model: which of its part words are set (the part mask)
// and its family.
#include <cstring>

#include "engine/ink/char_classifier.h"
#include "engine/linguistic/knowledge_resource.h"
#include "engine/recognition/engine_classes.h"
#include "engine/recognition/front_end.h"
#include "engine/recognition/resource_set.h"

namespace {

// ---- The mode tables -------------------------------------------------------------------

// Byte offsets of the part words in the sub-model data, by family.
constexpr u32 kPartsFamily0[] = {56, 128, 200, 272};
constexpr u32 kPartsFamily1[] = {60, 132, 204, 276};
constexpr u32 kPartsFamily2[] = {112, 184, 256, 328};
constexpr u32 kPartsFamily56[] = {452, 524, 596, 668, 740};

// The mode bits of each part mask that has a mode group, for families 0-2
// and for families 5 and 6 (-1: no group).
struct ModeGroup {
    u32 mask;
    i32 lowFamilies;
    i32 highFamilies;
};
constexpr ModeGroup kModeGroups[] = {
    {1, 0x302, 0x700}, {3, 0x300, 0x300}, {12, 0x003, 0x201}, {15, 0x000, 0x000},
    {29, -1, 0x000},   {17, -1, 0x300},   {20, -1, 0x201},
};
// The builder's bits of the mode word.
constexpr u32 kModeBits = 0x003 | 0x700;

// Indexed by the nibble of parameter 11.
constexpr i32 kModeValue[16] = {20, 30, 40, 50, 60, 70, 80, 90, 90, 90, 90, 90, 90, 90, 90, 90};
constexpr i32 kDepthFamilies01[16] = {3, 4, 5, 6, 5, 6, 7, 8, 10, 20, 25, 30, 35, 40, 45, 50};
constexpr i32 kDepthFamily2[16] = {3, 4, 5, 6, 5, 6, 7, 8, 20, 30, 40, 50, 75, 90, 110, 127};
// Indexed by parameter 12.
constexpr i32 kC1[4] = {20, 16, 12, 6};
constexpr i32 kC2[4] = {30, 20, 15, 10};
constexpr i32 kC3[4] = {30, 20, 15, 10};

const ObjectOps* Objects(EngineHandle* engine) {
    return Service<ObjectOps>(engine, SLOT_OBJECT_MODEL);
}
const FrontEndOps* FrontEnds(EngineHandle* engine) {
    return Service<FrontEndOps>(engine, SLOT_FRONT_END);
}

const ClassDescriptor* ClassIn(EngineHandle* engine, u32 slot) {
    return slot == 0 ? nullptr
                     : static_cast<const ClassDescriptor*>(engine->services->slot[slot].table);
}

const void* BodyOf(const void* knowledge) {
    return knowledge == nullptr ? nullptr : static_cast<const KnowledgeResource*>(knowledge)->body;
}

// Configures a new input engine: its mode word from the classifier's part
// mask, and the parameters that are still unset from the value tables.
bool ApplyModes(EngineHandle* engine, ResourceSet* set, void* in) {
    u32 mask = 0;
    u32 family = 0;
    const ModeGroup* group = nullptr;
    if (PipelineBuilder_classifierParts(engine, set->classifier, &mask, &family)) {
        for (const ModeGroup& g : kModeGroups) {
            if (g.mask == mask) group = &g;
        }
    }
    const i32 bits =
        group == nullptr ? -1 : family >= 5 ? group->highFamilies : group->lowFamilies;
    if (bits < 0) {
        // Whatever the build reports: the classifier cannot be used.
        RecordError(engine, QR_ERR_INTERNAL);
        return false;
    }
    if (family >= 5) family -= 5;  // families 5 and 6 count as 0 and 1
    const InputEngineClass* cls = InputEngine_class(in);
    const u32 mode = (cls->mode(engine, in) & ~kModeBits) | static_cast<u32>(bits);
    if (!cls->setMode(engine, in, mode)) return false;

    const u32 nibble = set->nibble11 & 0xF;
    set->modeValue = kModeValue[nibble];
    if (set->words208[0] == 0 && set->words208[4] == -1) {
        const i32* depth = family == 2 ? kDepthFamily2 : kDepthFamilies01;
        set->words208[4] = mask == 1 && nibble == 4 ? 6 : depth[nibble];
    }
    if (set->words207[0] == -1) set->words207[0] = 0;
    const u32 c = set->bits12 & 3;
    if (set->words207[2] == -1 && set->words208[2] == -1) {
        set->words207[2] = set->words208[2] = family == 2 ? kC2[c] : kC1[c];
    }
    if (set->words207[3] == -1) set->words207[3] = kC3[c];
    return true;
}

// Lets the input engine go: out of the front end and the recognition
// engine, destroyed.
void DropInputEngine(EngineHandle* engine, ResourceSet* set, FrontEnd* fe) {
    void* in = set->inputEngine;
    FrontEnds(engine)->attachInputEngine(engine, fe, nullptr);
    if (set->recognitionEngine != nullptr) {
        RecognitionEngine_class(set->recognitionEngine)
            ->takeInputEngine(engine, set->recognitionEngine, nullptr);
    }
    set->inputEngine = nullptr;
    Objects(engine)->destroy(engine, in);
}

void DropRecognitionEngine(EngineHandle* engine, ResourceSet* set, FrontEnd* fe) {
    void* rec = set->recognitionEngine;
    FrontEnds(engine)->attachRecognitionEngine(engine, fe, nullptr);
    set->recognitionEngine = nullptr;
    Objects(engine)->destroy(engine, rec);
}

// Gives the recognition engine every knowledge resource it does not hold
// yet, from the last to the first.
bool AttachKnowledge(EngineHandle* engine, ResourceSet* set, void* rec) {
    const RecognitionEngineClass* cls = RecognitionEngine_class(rec);
    const u32 n = set->knowledge.count;
    if (n == 0) return true;
    u8* held = static_cast<u8*>(Mem(engine)->calloc(engine, n, 0, 0));
    if (held == nullptr) return false;
    for (u32 i = cls->knowledgeCount(engine, rec); i-- > 0;) {
        const void* item = cls->knowledgeAt(engine, rec, i);
        for (u32 k = 0; k < n; ++k) {
            if (set->knowledge.items[k] == item) held[k] = 1;
        }
    }
    bool ok = true;
    for (u32 k = n; ok && k-- > 0;) {
        if (!held[k]) ok = cls->attachKnowledge(engine, rec, set->knowledge.items[k]);
    }
    Mem(engine)->free(engine, held);
    return ok;
}

}  // namespace

u32 PipelineBuilder_inputEngineSlot(u32 modelType) {
    switch (modelType) {
        case 0: return SLOT_INPUT_ENGINE_CLASS0;
        case 1: return SLOT_INPUT_ENGINE_CLASS1;
        case 2:
        case 3: return SLOT_INPUT_ENGINE_CLASS23;
        case 5: return SLOT_INPUT_ENGINE_CLASS5;
        case 6: return SLOT_INPUT_ENGINE_CLASS6;
        default: return 0;
    }
}

bool PipelineBuilder_classifierParts(EngineHandle* engine, const void* classifier, u32* mask,
                                     u32* family) {
    const auto* c = static_cast<const CharClassifier*>(classifier);
    const u32* parts = nullptr;
    u32 count = 4;
    switch (c->modelType) {
        case 0: parts = kPartsFamily0; *family = 0; break;
        case 1: parts = kPartsFamily1; *family = 1; break;
        case 2:
        case 3: parts = kPartsFamily2; *family = 2; break;
        case 5:
        case 6:
            parts = kPartsFamily56;
            count = 5;
            *family = c->modelType;
            break;
        default: return false;
    }
    // A part word beyond the sub-model's private block reads as 0.
    const uintptr_t size =
        CharClassifier_modelEntry(engine, c->modelType, CLASSIFIER_MODEL_PRIVATE_SIZE);
    *mask = 0;
    for (u32 n = 0; n < count; ++n) {
        u32 word = 0;
        if (c->model != nullptr && parts[n] + 4 <= size) {
            std::memcpy(&word, static_cast<const u8*>(c->model) + parts[n], sizeof word);
        }
        if (word != 0) *mask |= 1u << n;
    }
    return true;
}

bool PipelineBuilder_build(EngineHandle* engine, ResourceSet* set, FrontEnd* fe, u8 report,
                           u8* inputCreated) {
    auto fail = [&](i32 code) {
        if (report) RecordError(engine, code);
        return false;
    };
    if (inputCreated != nullptr) *inputCreated = 0;

    // 1, 2: engines that no longer fit go.
    if (set->recognitionEngine != nullptr) {
        const bool takesKnowledge =
            RecognitionEngine_class(set->recognitionEngine)->attachKnowledge != nullptr;
        if (takesKnowledge != (set->knowledge.count != 0)) DropRecognitionEngine(engine, set, fe);
    }
    if (set->inputEngine != nullptr &&
        InputEngine_class(set->inputEngine)->classifier(engine, set->inputEngine) !=
            set->classifier) {
        DropInputEngine(engine, set, fe);
    }

    // 3-5: the input engine.
    bool created = false;
    if (set->inputEngine == nullptr) {
        if (set->classifier == nullptr) return fail(QR_ERR_INVALID_OPERATION);
        const u8 type = static_cast<const CharClassifier*>(set->classifier)->modelType;
        const ClassDescriptor* cls = ClassIn(engine, PipelineBuilder_inputEngineSlot(type));
        if (cls == nullptr) return false;
        void* in = Objects(engine)->create(engine, cls, nullptr);
        if (in == nullptr) return false;
        if (!InputEngine_class(in)->setClassifier(
                engine, in, static_cast<CharClassifier*>(set->classifier))) {
            Objects(engine)->destroy(engine, in);
            return false;
        }
        set->inputEngine = in;
        created = true;
    }
    void* in = set->inputEngine;
    const auto* subset = static_cast<const SubsetKnowledge*>(BodyOf(set->subset));
    bool ok = InputEngine_class(in)->setSubset(engine, in, subset) &&
              FrontEnds(engine)->attachInputEngine(engine, fe, in) &&
              (!created || ApplyModes(engine, set, in));
    if (!ok) {
        // A new engine that could not be set up goes again, so that the
        // next build starts it afresh.
        if (created) DropInputEngine(engine, set, fe);
        return false;
    }
    if (inputCreated != nullptr) *inputCreated = created ? 1 : 0;

    // 6-8: the recognition engine.
    if (set->recognitionEngine == nullptr) {
        u32 slot = 0;
        if (set->knowledge.count == 0) {
            slot = SLOT_RECOGNITION_ENGINE_CLASS_NO_LEXICON;
        } else if (set->words208[0] == 0) {
            slot = set->creationA == 0 && set->words208[4] <= 8 ? SLOT_RECOGNITION_ENGINE_CLASS
                                                                 : SLOT_RECOGNITION_ENGINE_CLASS_B;
        }
        const ClassDescriptor* cls = ClassIn(engine, slot);
        void* rec = cls == nullptr ? nullptr : Objects(engine)->create(engine, cls, nullptr);
        if (rec == nullptr) return fail(QR_ERR_INVALID_OPERATION);
        set->recognitionEngine = rec;
    }
    void* rec = set->recognitionEngine;
    const RecognitionEngineClass* recognizer = RecognitionEngine_class(rec);
    if (!recognizer->takeInputEngine(engine, rec, in)) return false;
    if (recognizer->attachKnowledge != nullptr && !AttachKnowledge(engine, set, rec)) return false;
    if (!recognizer->setSingleValue(engine, rec, BodyOf(set->singleValue))) return false;
    FrontEnds(engine)->attachRecognitionEngine(engine, fe, rec);
    fe->resourceSet = set;
    return true;
}

// Slot 19.
const PipelineOps kPipelineOps = {
    PipelineBuilder_build,
};
