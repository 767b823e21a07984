// engine.cc - engine creation and destruction, and the last-error report.
//
// An engine is one independent instance of the library: its memory is
// counted per engine, its errors are recorded per engine, and everything it
// hands out (objects, resources, cursors, tracked blocks) is owned by it and
// destroyed with it. The handle holds the engine data and the service table;
// while the engine is created and destroyed, the handle points at a small
// bootstrap table or at a copy of the table held on the stack, so that the
// memory service and the handle lists can run before the real table exists
// and after it is gone.
#include "engine/core/api.h"
#include "engine/core/char_map.h"
#include "engine/core/dot_kernels.h"
#include "engine/core/engine.h"
#include "engine/core/error_stack.h"
#include "engine/core/handle_list.h"
#include "engine/core/memory.h"
#include "engine/core/memory_pool.h"
#include "engine/core/resource_manager.h"
#include "engine/ink/fixed_math.h"

namespace {

// A resource bundle is a composite resource (class 7) of sub-kind 2; it
// holds references to other resources. The class byte opens every
// resource's header, and a composite resource's sub-kind byte is its first
// field after the header.
constexpr u8 kBundleSubKind = 2;
constexpr size_t kCompositeSubKindOffset = sizeof(ResourceHeader);

bool Engine_isResourceBundle(const void* resource) {
    const ResourceHeader* header = static_cast<const ResourceHeader*>(resource);
    return header->resourceClass == RESOURCE_CLASS_COMPOSITE &&
           static_cast<const u8*>(resource)[kCompositeSubKindOffset] == kBundleSubKind;
}

// Puts the built-in code-to-Unicode pages into the character map, when the
// engine has a character map (slot 73). False when memory runs out: an
// engine without those pages would fail its text operations later with
// unrelated-looking errors, so creation fails instead.
bool Engine_installBuiltinCharMap(EngineHandle* engine) {
    const CharMapOps* charMap = CharMapService(engine);
    if (charMap == nullptr) return true;
    charMap->clear(engine);
    return charMap->installCodeToUnicode(engine, kBuiltinCodeToUnicodePages,
                                         CHAR_MAP_BUILTIN_CODE_PAGES);
}

// Frees the character map's page arrays, when the engine has a character
// map (slot 73).
void Engine_freeCharMap(EngineHandle* engine) {
    const CharMapOps* charMap = CharMapService(engine);
    if (charMap != nullptr) charMap->freeAll(engine);
}

// Gives the handle back to the host (a handle in a pool stays there).
void Engine_freeHandle(EngineHandle* engine, const PlatformRoutines& routines, bool inPool) {
    if (!inPool && routines.free != nullptr) routines.free(engine);
}

// Destroys the newest payload of a list with destroy, which must take it
// out of the list; a payload that stays is released from the list here, so
// that tear-down always ends.
void Engine_destroyFirst(EngineHandle* engine, HandleList* list,
                         void (*destroy)(EngineHandle*, void*)) {
    void* payload = list->used->payload;
    if (destroy != nullptr) destroy(engine, payload);
    if (list->used != nullptr && list->used->payload == payload) {
        Lists(engine)->release(engine, list, payload);
    }
}

void Engine_freeTrackedBlock(EngineHandle* engine, void* block) {
    if (Api(engine) != nullptr) Api(engine)->freeTracked(engine, block);
}
void Engine_destroyObject(EngineHandle* engine, void* object) {
    if (Api(engine) != nullptr) Api(engine)->destroyObject(engine, object);
}
void Engine_freeCursor(EngineHandle* engine, void* cursor) {
    if (Api(engine) != nullptr) Api(engine)->freeCursor(engine, cursor);
}

}  // namespace

EngineHandle* Engine_create(u32 version, const PlatformTable* platform) {
    DotKernelTable kernels = kDefaultDotKernels;
    if (version != 0 && version != QR_ENGINE_VERSION) return nullptr;
    if (platform == nullptr || !Api_isReadable(platform, sizeof(PlatformTable))) return nullptr;
    if (platform->routines == nullptr ||
        !Api_isReadable(platform->routines, sizeof(PlatformRoutines))) {
        return nullptr;
    }

    const PlatformRoutines routines = *platform->routines;
    void* poolBlock = nullptr;
    u32 poolSize = 0;
    if (platform->pool != nullptr) {
        if (!Api_isReadable(platform->pool, sizeof(MemoryPoolSpec))) return nullptr;
        poolBlock = platform->pool->block;
        poolSize = platform->pool->size;
    }
    if (platform->kernels != nullptr) {
        if (!Api_isReadable(platform->kernels, sizeof(DotKernelTable))) return nullptr;
        const DotKernelTable& custom = *platform->kernels;
        if (custom.begin != nullptr) kernels.begin = custom.begin;
        if (custom.dotI16 != nullptr) kernels.dotI16 = custom.dotI16;
        if (custom.dotI8 != nullptr) kernels.dotI8 = custom.dotI8;
        if (custom.dotQ4 != nullptr) kernels.dotQ4 = custom.dotQ4;
        if (custom.dualDotI16 != nullptr) kernels.dualDotI16 = custom.dualDotI16;
        if (custom.dualDotI8 != nullptr) kernels.dualDotI8 = custom.dualDotI8;
        if (custom.dualDotQ4 != nullptr) kernels.dualDotQ4 = custom.dualDotQ4;
        if (custom.end != nullptr) kernels.end = custom.end;
    }

    // The handle: from the pool (no fallback to the host heap), else from
    // the host's calloc.
    EngineHandle* engine = nullptr;
    const bool inPool = poolBlock != nullptr;
    if (inPool) {
        if (!Api_isWritable(poolBlock, poolSize)) return nullptr;
        MemoryPool* pool = MemoryPool_init(poolBlock, poolSize);
        if (pool == nullptr) return nullptr;
        engine = static_cast<EngineHandle*>(MemoryPool_alloc(pool, sizeof(EngineHandle)));
        if (engine == nullptr) return nullptr;
        *engine = EngineHandle{};
    } else {
        if (routines.calloc == nullptr) return nullptr;
        engine = static_cast<EngineHandle*>(routines.calloc(1, sizeof(EngineHandle)));
        if (engine == nullptr) return nullptr;
    }

    ServiceTable bootstrap{};
    bootstrap.slot[SLOT_SIZE].size = SERVICE_TABLE_SIZE;
    bootstrap.slot[SLOT_MEMORY].table = &kMemoryOps;
    bootstrap.slot[SLOT_HANDLE_LISTS].table = &kHandleListOps;
    engine->services = &bootstrap;

    if (!Engine_initData(engine, &routines, poolBlock)) {
        Engine_freeHandle(engine, routines, inPool);
        return nullptr;
    }
    engine->data->kernels = kernels;
    engine->data->version = QR_ENGINE_VERSION;

    if (!ServiceTable_build(engine)) {
        engine->services = &bootstrap;
        Engine_freeData(engine);
        Engine_freeHandle(engine, routines, inPool);
        return nullptr;
    }
    if (!Engine_installBuiltinCharMap(engine)) {
        Engine_destroy(engine);
        return nullptr;
    }
    return engine;
}

bool Engine_initData(EngineHandle* engine, const PlatformRoutines* routines, void* poolBlock) {
    MemoryPool* pool = static_cast<MemoryPool*>(poolBlock);
    EngineData* data = nullptr;
    if (pool != nullptr) {
        data = static_cast<EngineData*>(MemoryPool_alloc(pool, sizeof(EngineData)));
        if (data != nullptr) *data = EngineData{};
    } else if (routines->calloc != nullptr) {
        data = static_cast<EngineData*>(routines->calloc(1, sizeof(EngineData)));
    }
    if (data == nullptr) return false;

    engine->data = data;
    data->pool = pool;
    data->routines = *routines;
    data->stats.bytesInUse = ENGINE_DATA_COUNTED_SIZE;
    data->stats.peakBytes = ENGINE_DATA_COUNTED_SIZE;
    data->stats.allocCount = 1;
    data->expTable = kFixedExpTable;
    data->tanhTable = kFixedTanhTable;
    data->sigmoidTable = kFixedSigmoidTable;
    data->logTable = kFixedLogTable;
    const HandleListOps* lists = Lists(engine);
    lists->init(engine, &data->resources);
    lists->init(engine, &data->objectList);
    lists->init(engine, &data->cursors);
    lists->init(engine, &data->trackedBlocks);
    data->errorTop = -1;
    return true;
}

void Engine_destroy(EngineHandle* engine) {
    EngineData* data = engine->data;
    if (data == nullptr) return;
    const PlatformRoutines routines = data->routines;
    const bool inPool = data->pool != nullptr;

    // The tear-down runs through a copy of the table, since the table
    // itself is freed first.
    ServiceTable working{};
    if (engine->services != nullptr) {
        working = *engine->services;
    } else {
        working.slot[SLOT_SIZE].size = SERVICE_TABLE_SIZE;
        working.slot[SLOT_API].table = &kApiOps;
        working.slot[SLOT_MEMORY].table = &kMemoryOps;
        working.slot[SLOT_HANDLE_LISTS].table = &kHandleListOps;
        working.slot[SLOT_ERRORS].table = &kErrorStackOps;
        engine->services = &working;
    }
    Engine_freeCharMap(engine);
    ServiceTable_free(engine);
    engine->services = &working;
    Engine_freeData(engine);
    engine->services = nullptr;
    Engine_freeHandle(engine, routines, inPool);
}

void Engine_freeData(EngineHandle* engine) {
    EngineData* data = engine->data;
    if (data == nullptr) return;
    Engine_releaseAll(engine);
    const HandleListOps* lists = Lists(engine);
    lists->free(engine, &data->resources);
    lists->free(engine, &data->objectList);
    lists->free(engine, &data->cursors);
    lists->free(engine, &data->trackedBlocks);
    Mem(engine)->free(engine, data);
    engine->data = nullptr;
}

void Engine_releaseAll(EngineHandle* engine) {
    EngineData* data = engine->data;
    while (data->trackedBlocks.used != nullptr) {
        Engine_destroyFirst(engine, &data->trackedBlocks, Engine_freeTrackedBlock);
    }
    while (data->objectList.used != nullptr) {
        Engine_destroyFirst(engine, &data->objectList, Engine_destroyObject);
    }
    // Bundles first, so that they release their members before those are
    // destroyed; destroying one changes the list, so the scan starts over.
    for (bool found = true; found;) {
        found = false;
        for (HandleListNode* node = data->resources.used; node != nullptr; node = node->next) {
            if (!Engine_isResourceBundle(node->payload)) continue;
            void* bundle = node->payload;
            Resource_destroy(engine, bundle);
            if (Lists(engine)->contains(engine, &data->resources, bundle)) {
                Lists(engine)->release(engine, &data->resources, bundle);
            }
            found = true;
            break;
        }
    }
    while (data->resources.used != nullptr) {
        Engine_destroyFirst(engine, &data->resources, Resource_destroy);
    }
    while (data->cursors.used != nullptr) {
        Engine_destroyFirst(engine, &data->cursors, Engine_freeCursor);
    }
}

i32 Engine_getLastError(EngineHandle* engine) {
    return ErrorStack_reportedCode(Errors(engine)->pop(engine));
}
