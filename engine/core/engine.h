// engine.h - the engine instance: its records, the service table and the
// operation tables of the spine (memory, handle lists, error stack, api).
//
// Every engine function takes the EngineHandle first and reaches another
// service through the engine's ServiceTable: pick the slot, then call one
// entry of the table it holds, passing the handle first again. There are no
// global variables; engines share only read-only built-in tables.
#ifndef QR_ENGINE_CORE_ENGINE_H
#define QR_ENGINE_CORE_ENGINE_H

#include <cstddef>
#include <cstdint>

#include "engine/core/qrhr.h"

using u8 = uint8_t;
using u16 = uint16_t;
using u32 = uint32_t;
using u64 = uint64_t;
using i8 = int8_t;
using i16 = int16_t;
using i32 = int32_t;
using i64 = int64_t;
using f32 = float;

// ---- Internal error codes ------------------------------------------------
// Raised by the stream layer; reported as QR_ERR_IO_FAILURE (10004 as
// QR_ERR_TABLE_FULL).
constexpr i32 ERR_RESERVED_10001 = 10001;
constexpr i32 ERR_BAD_CHUNK_TAG = 10002;
constexpr i32 ERR_CHUNK_OVERRUN = 10003;
constexpr i32 ERR_RESERVED_10004 = 10004;
constexpr i32 ERR_RESERVED_10005 = 10005;
constexpr i32 ERR_BLOCK_LIMIT = 10006;

// The engine data is counted as one allocation of this many bytes, whatever
// the record's real size.
constexpr u32 ENGINE_DATA_COUNTED_SIZE = 280;

// ---- Service table slots ---------------------------------------------------
enum ServiceSlot : u32 {
    SLOT_SIZE = 0,
    SLOT_API = 1,
    SLOT_FIXED_MATH = 2,
    SLOT_MEMORY = 3,
    SLOT_BIT_UTIL = 4,
    SLOT_HANDLE_LISTS = 5,
    SLOT_ERRORS = 6,
    SLOT_INK_RECTS = 7,
    SLOT_STROKE_SETS = 8,
    SLOT_OBJECT_MODEL = 9,
    SLOT_INK_INPUT_FORWARDER = 10,
    SLOT_I16_TO_I32_ADAPTER = 11,
    SLOT_I16_TO_F32_ADAPTER = 12,
    SLOT_I32_TO_I16_ADAPTER = 13,
    SLOT_I32_TO_F32_ADAPTER = 14,
    SLOT_F32_TO_I16_ADAPTER = 15,
    SLOT_F32_TO_I32_ADAPTER = 16,
    SLOT_GEOMETRY_SYNC = 17,
    SLOT_FRONT_END = 18,
    SLOT_PIPELINE = 19,
    SLOT_PROPERTIES = 20,
    SLOT_CHAR_CLASSIFIER_CLASS = 21,
    SLOT_SUBSET_KNOWLEDGE_KIND = 22,
    SLOT_SYMBOL_SET = 23,
    SLOT_COMPOSITE_RESOURCE_CLASS = 25,
    SLOT_RESOURCES = 26,
    SLOT_TEXT_CODEC = 27,
    SLOT_CHUNKS = 28,
    SLOT_READER = 29,
    SLOT_WRITER = 30,
    SLOT_POINT_FEATURE_EXTRACTOR = 31,
    SLOT_STROKE_PAIR_FEATURES = 32,
    SLOT_POINT_FEATURE_SIZE = 33,
    SLOT_NEURAL_NET = 34,
    SLOT_NEURAL_NET_HANDLE = 35,
    SLOT_SCORES = 36,
    SLOT_LIST_RESULT = 37,
    SLOT_LABEL_GRAPH = 38,
    SLOT_CODE_STACK = 39,
    SLOT_INK_STATS_EXTRACTOR = 40,
    SLOT_CLASSIFIER_MODEL1 = 41,
    SLOT_CLASSIFIER_MODEL0 = 42,
    SLOT_CLASSIFIER_MODEL3 = 43,
    SLOT_PACKED_ARC_TABLE = 44,
    SLOT_KNOWLEDGE_RESOURCE_CLASS = 45,
    SLOT_LEXICAL_UNIT_KIND = 46,
    SLOT_LEXICON_KIND = 47,
    SLOT_CLASS_BIGRAM_KIND = 48,
    SLOT_SINGLE_VALUE_KIND = 49,
    SLOT_INK_GEOMETRY_CLASS = 50,
    SLOT_PIPELINE_COMPONENT_CLASS = 51,
    SLOT_RESOURCE_SET_CLASS = 52,
    SLOT_FRONT_END_CLASS = 53,
    SLOT_INK_STATS_EXTRACTOR_CLASS = 55,
    SLOT_LEXICAL_AUTOMATON_CLASS = 56,
    SLOT_SYMBOL_SET_CLASS = 58,
    SLOT_INPUT_ENGINE_CLASS0 = 59,
    SLOT_INPUT_ENGINE_CLASS1 = 60,
    SLOT_INPUT_ENGINE_CLASS23 = 61,
    SLOT_RECOGNITION_ENGINE_CLASS = 62,
    SLOT_RECOGNITION_ENGINE_CLASS_B = 63,
    SLOT_RECOGNITION_ENGINE_CLASS_NO_LEXICON = 64,
    SLOT_RESOURCE_BUNDLE_KIND = 66,
    SLOT_CLASSIFIER_MODEL5 = 67,
    SLOT_CLASSIFIER_MODEL6 = 68,
    SLOT_INPUT_ENGINE_CLASS5 = 69,
    SLOT_INPUT_ENGINE_CLASS6 = 71,
    SLOT_BIT_SET = 72,
    SLOT_CHAR_MAP = 73,
    SLOT_REGEX_NODE_CLASS = 74,      // 74-87: expression compiler classes
    SLOT_STATE_GRAPH_CLASS = 85,
    SLOT_NAME_TRIE_CLASS = 87,
    SLOT_REGEX_DICT_OPS = 88,
    SLOT_STATE_GRAPH_OPS = 89,
    SERVICE_SLOT_COUNT = 90,
};

// Slot 0 holds the table's own size in bytes; every other slot one
// operation table or one class descriptor, or NULL.
union ServiceSlotValue {
    uintptr_t size;
    const void* table;
};

struct ServiceTable {
    ServiceSlotValue slot[SERVICE_SLOT_COUNT];
};

constexpr u32 SERVICE_TABLE_SIZE = sizeof(ServiceTable);
static_assert(SERVICE_TABLE_SIZE == SERVICE_SLOT_COUNT * sizeof(void*),
              "one pointer-sized word per slot");

// ---- Handle lists ------------------------------------------------------------
struct HandleListNode {
    void* payload;  // NULL while the node is free
    HandleListNode* next;
};

struct HandleList {
    HandleListNode** blocks;  // node blocks of 4 nodes
    u32 blockCapacity;
    u32 blockCount;
    HandleListNode* freeNodes;
    HandleListNode* used;  // most recent first
};

// ---- Character map state (its tables are the character map's) -------------
struct CharMapState {
    u32 codeToUnicodeCount;
    u32 unicodeToCodeCount;
    const void** codeToUnicodePages;
    const void** unicodeToCodePages;
};

// ---- Memory statistics --------------------------------------------------------
struct MemoryStats {
    u32 bytesInUse;
    u32 peakBytes;
    u32 poolHighWater;
    u32 allocCount;
    u32 freeCount;
    u32 reallocCount;
    u32 peakStackDepth;
    uintptr_t stackBaseMark;  // an address; reported by its low 32 bits
};

struct MemoryPool;

// ---- Engine records ----------------------------------------------------------
struct EngineData {
    u32 version;
    const i32* expTable;
    const i32* tanhTable;
    const i32* sigmoidTable;
    const i32* logTable;
    u32 reserved;
    PlatformRoutines routines;
    DotKernelTable kernels;
    CharMapState charMap;
    HandleList resources;
    HandleList objectList;
    HandleList cursors;
    HandleList trackedBlocks;
    i32 errorCodes[4];
    i32 errorTop;  // -1 = empty
    u8 reservedFlag;
    MemoryStats stats;
    MemoryPool* pool;
};

struct EngineHandle {
    EngineData* data;
    ServiceTable* services;
};

// ---- Spine operation tables ------------------------------------------------------

// Slot 3. alloc, calloc and realloc take two further arguments that every
// caller passes as 0.
struct MemoryOps {
    void (*copy)(EngineHandle* engine, const void* src, void* dst, u32 n);
    void* (*alloc)(EngineHandle* engine, u32 size, u32 reserved1, u32 reserved2);
    void* (*calloc)(EngineHandle* engine, u32 size, u32 reserved1, u32 reserved2);
    void* (*realloc)(EngineHandle* engine, void* ptr, u32 size, u32 reserved1, u32 reserved2);
    void (*free)(EngineHandle* engine, void* ptr);
    void (*swap)(EngineHandle* engine, void* a, void* b, u32 n);
};

// Slot 5.
struct HandleListOps {
    void (*init)(EngineHandle* engine, HandleList* list);
    void (*free)(EngineHandle* engine, HandleList* list);
    void* (*alloc)(EngineHandle* engine, HandleList* list, u32 size);
    void (*release)(EngineHandle* engine, HandleList* list, void* payload);
    bool (*contains)(EngineHandle* engine, HandleList* list, const void* payload);
};

// Slot 6.
struct ErrorStackOps {
    void (*push)(EngineHandle* engine, i32 code);
    i32 (*pop)(EngineHandle* engine);
};

// How the engine calls a caller's routine: fn(a, b, user).
struct CallbackCall {
    IoCallback fn;
    void* a;  // a buffer
    u32 b;    // a size
    void* user;
    u32 result;
};

using TrackedDestructor = void (*)(EngineHandle* engine, void* block);

// Slot 1: the implementations behind the public functions (entries 0-26)
// and the engine's toolbox for caller memory and callbacks (27-39).
struct ApiOps {
    i32 (*getLastError)(EngineHandle* engine);
    i32 (*getProperty)(EngineHandle* engine, u32 key, u32 property, void* handle, void* out);
    void* (*createObject)(EngineHandle* engine, u32 typeId, u32 flags);
    bool (*destroyObject)(EngineHandle* engine, void* object);
    bool (*getParameter)(EngineHandle* engine, void* object, u32 id, void* out);
    bool (*setParameter)(EngineHandle* engine, void* object, u32 id, const void* value);
    bool (*addStroke)(EngineHandle* engine, void* object, u32 format, const i16* x, u16 xStride,
                      const i16* y, u16 yStride, u16 count);
    bool (*run)(EngineHandle* engine, void* object, QrProgressFn progress, void* user);
    i32 (*resultValue)(EngineHandle* engine, void* object, u32 packedCode, void* out);
    bool (*objectCommand)(EngineHandle* engine, void* object, u32 op, const void* buffer, u32 size);
    bool (*reservedA)(EngineHandle* engine, void* object);
    bool (*reservedB)(EngineHandle* engine, void* object, u32 a, u32 b);
    bool (*beginInput)(EngineHandle* engine, void* object, u32 arg, u32 extra);
    bool (*attach)(EngineHandle* engine, void* object, void* resource);
    bool (*detach)(EngineHandle* engine, void* object, void* resource);
    i32 (*countAttached)(EngineHandle* engine, void* object);
    void* (*getAttached)(EngineHandle* engine, void* object, u32 index);
    void* (*createResource)(EngineHandle* engine, u32 typeId, const void* param, u32 paramSize);
    void* (*loadFromBlocks)(EngineHandle* engine, const void* const* blocks, const u32* sizes,
                            u32 count);
    void* (*loadFromStream)(EngineHandle* engine, IoCallback read, void* user);
    bool (*store)(EngineHandle* engine, void* resource, IoCallback write, void* user, u32 flags);
    bool (*release)(EngineHandle* engine, void* resource);
    bool (*command)(EngineHandle* engine, void* resource, u32 opcode, const void* buffer,
                    u32 size);
    i32 (*queryResult)(EngineHandle* engine, void* object, void* cursor, u32 code, void* buffer);
    bool (*endInput)(EngineHandle* engine, void* object, u32 mode);
    bool (*setText)(EngineHandle* engine, void* object, const void* text, i32 length);
    bool (*retain)(EngineHandle* engine, void* resource);
    bool (*isReadable)(const void* p, u32 n);
    bool (*isWritable)(void* p, u32 n);
    bool (*callRead)(EngineHandle* engine, CallbackCall* call);
    bool (*callWrite)(EngineHandle* engine, CallbackCall* call);
    bool (*callOptional)(EngineHandle* engine, CallbackCall* call);
    void* (*allocTracked)(EngineHandle* engine, u32 size, TrackedDestructor destructor);
    void (*freeTracked)(EngineHandle* engine, void* block);
    bool (*isTracked)(EngineHandle* engine, const void* block);
    bool (*isResource)(EngineHandle* engine, const void* handle);
    bool (*isObject)(EngineHandle* engine, const void* handle);
    // Every cursor payload begins with a u32 tag that names its kind (a word
    // walk, a result enumerator, ...), so that code walking the cursor
    // list can tell them apart.
    void* (*allocCursor)(EngineHandle* engine, u32 size);
    void (*freeCursor)(EngineHandle* engine, void* cursor);
    bool (*isCursor)(EngineHandle* engine, const void* handle);
};

// ---- Reaching a service ------------------------------------------------------------

// The table in a slot, or NULL when the slot is empty.
template <typename Ops>
inline const Ops* Service(EngineHandle* engine, ServiceSlot slot) {
    return static_cast<const Ops*>(engine->services->slot[slot].table);
}

inline const MemoryOps* Mem(EngineHandle* engine) {
    return Service<MemoryOps>(engine, SLOT_MEMORY);
}
inline const ErrorStackOps* Errors(EngineHandle* engine) {
    return Service<ErrorStackOps>(engine, SLOT_ERRORS);
}
inline const HandleListOps* Lists(EngineHandle* engine) {
    return Service<HandleListOps>(engine, SLOT_HANDLE_LISTS);
}
inline const ApiOps* Api(EngineHandle* engine) {
    return Service<ApiOps>(engine, SLOT_API);
}

// Records an error code on the engine's stack (through slot 6).
inline void RecordError(EngineHandle* engine, i32 code) {
    if (engine != nullptr && engine->services != nullptr && Errors(engine) != nullptr) {
        Errors(engine)->push(engine, code);
    }
}

// ---- Engine life (engine.cc) ------------------------------------------------------
EngineHandle* Engine_create(u32 version, const PlatformTable* platform);
void Engine_destroy(EngineHandle* engine);
bool Engine_initData(EngineHandle* engine, const PlatformRoutines* routines, void* poolBlock);
void Engine_freeData(EngineHandle* engine);
void Engine_releaseAll(EngineHandle* engine);
i32 Engine_getLastError(EngineHandle* engine);
bool ServiceTable_build(EngineHandle* engine);
void ServiceTable_free(EngineHandle* engine);
// The common part of every install step: checks the handle and makes sure
// the table has its full size. False: nothing may be written.
bool ServiceTable_prepareInstall(EngineHandle* engine);
bool Api_isValidHandle(const void* engine);

// The built-in interface table that every engine's slot 1 holds.
extern const ApiOps kApiOps;

#endif  // QR_ENGINE_CORE_ENGINE_H
