// service_table.cc - building the engine's service table, and the install
// protocol by which later steps add their slots.
//
// The table holds 90 pointer-sized slots: slot 0 the table's own size in
// bytes, every other slot one operation table or one class descriptor, or
// NULL when no component fills it. Each component defines its table beside
// its functions; ServiceTable_build only collects them, one line a slot.
#include "engine/core/api.h"
#include "engine/core/bit_set.h"
#include "engine/core/bit_util.h"
#include "engine/core/chunk.h"
#include "engine/core/char_map.h"
#include "engine/core/engine.h"
#include "engine/core/error_stack.h"
#include "engine/core/handle_list.h"
#include "engine/core/memory.h"
#include "engine/core/object_model.h"
#include "engine/core/property_registry.h"
#include "engine/core/resource_manager.h"
#include "engine/core/stream_reader.h"
#include "engine/core/stream_writer.h"
#include "engine/core/symbol_set.h"
#include "engine/core/text_codec.h"
#include "engine/ink/char_classifier.h"
#include "engine/ink/coord_adapters.h"
#include "engine/ink/fixed_math.h"
#include "engine/ink/ink_stats_extractor.h"
#include "engine/ink/neural_net.h"
#include "engine/ink/point_features.h"
#include "engine/ink/stroke_set.h"
#include "engine/linguistic/knowledge_resource.h"
#include "engine/linguistic/subset_knowledge.h"
#include "engine/recognition/code_stack.h"
#include "engine/recognition/composite_resource.h"
#include "engine/recognition/front_end.h"
#include "engine/recognition/ink_geometry.h"
#include "engine/recognition/label_graph.h"
#include "engine/recognition/list_result.h"
#include "engine/recognition/pipeline_component.h"
#include "engine/recognition/resource_bundle.h"
#include "engine/recognition/resource_set.h"
#include "engine/recognition/score_table.h"

bool ServiceTable_build(EngineHandle* engine) {
    // The allocation below records its failure through this table.
    ServiceTable bootstrap{};
    bootstrap.slot[SLOT_SIZE].size = SERVICE_TABLE_SIZE;
    bootstrap.slot[SLOT_MEMORY].table = &kMemoryOps;
    bootstrap.slot[SLOT_ERRORS].table = &kErrorStackOps;
    engine->services = &bootstrap;

    ServiceTable* table =
        static_cast<ServiceTable*>(kMemoryOps.alloc(engine, SERVICE_TABLE_SIZE, 0, 0));
    if (table == nullptr) {
        engine->services = nullptr;
        return false;
    }
    for (u32 i = 0; i < SERVICE_SLOT_COUNT; ++i) table->slot[i].table = nullptr;
    table->slot[SLOT_SIZE].size = SERVICE_TABLE_SIZE;

    // ---- Engine core: interface, memory, handle lists, errors.
    table->slot[SLOT_API].table = &kApiOps;
    table->slot[SLOT_MEMORY].table = &kMemoryOps;
    table->slot[SLOT_HANDLE_LISTS].table = &kHandleListOps;
    table->slot[SLOT_ERRORS].table = &kErrorStackOps;

    // ---- Engine core: objects, properties, resources, streams, text,
    // symbol sets, bit sets, character map.
    table->slot[SLOT_BIT_UTIL].table = &kBitUtilOps;
    table->slot[SLOT_OBJECT_MODEL].table = &kObjectOps;
    table->slot[SLOT_PROPERTIES].table = &kPropertyRegistryOps;
    table->slot[SLOT_RESOURCES].table = &kResourceOps;
    table->slot[SLOT_CHUNKS].table = &kChunkOps;
    table->slot[SLOT_READER].table = &kStreamReaderOps;
    table->slot[SLOT_WRITER].table = &kStreamWriterOps;
    table->slot[SLOT_SYMBOL_SET].table = &kSymbolSetOps;
    table->slot[SLOT_TEXT_CODEC].table = &kTextCodecOps;
    table->slot[SLOT_SYMBOL_SET_CLASS].table = &kSymbolSetClass;
    table->slot[SLOT_BIT_SET].table = &kBitSetOps;
    table->slot[SLOT_CHAR_MAP].table = &kCharMapOps;

    // ---- Linguistic knowledge resources.
    table->slot[SLOT_SUBSET_KNOWLEDGE_KIND].table = &kSubsetKnowledgeOps;
    table->slot[SLOT_KNOWLEDGE_RESOURCE_CLASS].table = &kKnowledgeResourceOps;

    // ---- Ink features and character classifier.
    table->slot[SLOT_FIXED_MATH].table = &kFixedMathOps;
    table->slot[SLOT_NEURAL_NET].table = &kNeuralNetOps;
    table->slot[SLOT_NEURAL_NET_HANDLE].table = &kNeuralNetHandleOps;
    table->slot[SLOT_CHAR_CLASSIFIER_CLASS].table = &kCharClassifierOps;
    table->slot[SLOT_INK_RECTS].table = &kInkRectOps;
    table->slot[SLOT_STROKE_SETS].table = &kStrokeSetOps;
    table->slot[SLOT_POINT_FEATURE_EXTRACTOR].table = &kPointFeatureExtractorOps;
    table->slot[SLOT_STROKE_PAIR_FEATURES].table = &kStrokePairFeatureOps;
    table->slot[SLOT_POINT_FEATURE_SIZE].table = &kPointFeatureSizeOps;
    table->slot[SLOT_INK_STATS_EXTRACTOR].table = &kInkStatsExtractorOps;
    table->slot[SLOT_INK_STATS_EXTRACTOR_CLASS].table = &kInkStatsExtractorClass;
    table->slot[SLOT_INK_INPUT_FORWARDER].table = &kInkInputForwarderOps;
    table->slot[SLOT_I16_TO_I32_ADAPTER].table = &kI16ToI32Adapter;
    table->slot[SLOT_I16_TO_F32_ADAPTER].table = &kI16ToF32Adapter;
    table->slot[SLOT_I32_TO_I16_ADAPTER].table = &kI32ToI16Adapter;
    table->slot[SLOT_I32_TO_F32_ADAPTER].table = &kI32ToF32Adapter;
    table->slot[SLOT_F32_TO_I16_ADAPTER].table = &kF32ToI16Adapter;
    table->slot[SLOT_F32_TO_I32_ADAPTER].table = &kF32ToI32Adapter;

    // ---- Recognition pipeline. The input and recognition engine classes
    // (slots 59-64, 69, 71) stay empty: no engine class is part of the
    // system (engine/recognition/engine_classes.h).
    table->slot[SLOT_COMPOSITE_RESOURCE_CLASS].table = &kCompositeResourceClass;
    table->slot[SLOT_SCORES].table = &kScoreOps;
    table->slot[SLOT_LIST_RESULT].table = &kListResultOps;
    table->slot[SLOT_LABEL_GRAPH].table = &kLabelGraphOps;
    table->slot[SLOT_CODE_STACK].table = &kCodeStackOps;
    table->slot[SLOT_RESOURCE_BUNDLE_KIND].table = &kResourceBundleKind;
    table->slot[SLOT_GEOMETRY_SYNC].table = &kGeometrySyncOps;
    table->slot[SLOT_FRONT_END].table = &kFrontEndOps;
    table->slot[SLOT_PIPELINE].table = &kPipelineOps;
    table->slot[SLOT_INK_GEOMETRY_CLASS].table = &kInkGeometryClass;
    table->slot[SLOT_PIPELINE_COMPONENT_CLASS].table = &kPipelineComponentClass;
    table->slot[SLOT_RESOURCE_SET_CLASS].table = &kResourceSetClass;
    table->slot[SLOT_FRONT_END_CLASS].table = &kFrontEndClass;

    engine->services = table;
    return true;
}

void ServiceTable_free(EngineHandle* engine) {
    if (engine->services == nullptr) return;
    Mem(engine)->free(engine, engine->services);
    engine->services = nullptr;
}

bool ServiceTable_prepareInstall(EngineHandle* engine) {
    if (engine == nullptr || engine->data == nullptr || engine->services == nullptr) return false;
    const uintptr_t sizeWord = engine->services->slot[SLOT_SIZE].size;
    if (sizeWord == SERVICE_TABLE_SIZE) return true;

    void* grown = Mem(engine)->realloc(engine, engine->services, SERVICE_TABLE_SIZE, 0, 0);
    if (grown == nullptr) return false;
    ServiceTable* table = static_cast<ServiceTable*>(grown);
    // Slots past the old size hold nothing yet.
    constexpr uintptr_t kSlots = SERVICE_SLOT_COUNT;
    const uintptr_t oldSlots = sizeWord / sizeof(ServiceSlotValue);
    for (uintptr_t i = oldSlots < kSlots ? oldSlots : kSlots; i < kSlots; ++i) {
        table->slot[i].table = nullptr;
    }
    table->slot[SLOT_SIZE].size = SERVICE_TABLE_SIZE;
    engine->services = table;
    return true;
}
