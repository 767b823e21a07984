// api.cc - the programming interface: the 30 public functions of qrhr.h
// and the interface table ApiOps (service slot 1).
//
// Every public function is a thin gate. It checks, in this order, the
// engine handle (NULL: the failure value, nothing recorded), the handle
// arguments against the engine's lists (2), the values (4 or 5) and the
// caller's buffers (8); the first failing check records its code and
// decides. Otherwise it calls one entry of the engine's ApiOps, whose result
// is the function's result. ApiOps entries 27-39 are also the engine's own
// toolbox for caller memory and caller callbacks.
#include "engine/core/api.h"

#include <cstring>

#include "engine/core/char_map.h"
#include "engine/core/engine.h"
#include "engine/core/error_stack.h"
#include "engine/core/handle_list.h"
#include "engine/core/platform_probe.h"
#include "engine/core/resource_manager.h"
#include "engine/core/type_id.h"
#include "engine/recognition/recognizer.h"

// ---- Checks shared by the gates ------------------------------------------

namespace {

// The resource types that qrCreateResource accepts, and the type each is
// created as.
constexpr struct {
    // The type id as the caller of qrCreateResource passes it.
    u32 publicType;
    // The type id handed on to the resource manager. It differs from the public one in the last
    // row only. It must not be 0, because qrCreateResource takes 0 to mean that no row matched.
    u32 createdType;
} kCreatableTypes[] = {
    {QR_TYPE_CHAR_CLASSIFIER, QR_TYPE_CHAR_CLASSIFIER},
    {QR_TYPE_LEXICON, QR_TYPE_LEXICON},
    {QR_TYPE_RESOURCE_BUNDLE, QR_TYPE_RESOURCE_BUNDLE},
    {QR_TYPE_CLASS_BIGRAM, QR_TYPE_CLASS_BIGRAM},
    {QR_TYPE_SINGLE_VALUE, QR_TYPE_SINGLE_VALUE},
    {QR_TYPE_LEXICAL_UNIT, QR_TYPE_LEXICAL_UNIT},
    {QR_TYPE_SUBSET_KNOWLEDGE, QR_TYPE_SUBSET_KNOWLEDGE_INTERNAL},
};

// Accepts 0, 1, 100 to 108 and 1001 to 1004; 109 and 1000, for example, are refused. Only the
// number is judged here, not whether the buffer sent along suits the command.
bool IsResourceOpcode(u32 opcode) {
    return opcode == 0 || opcode == 1 || (opcode >= 100 && opcode <= 108) ||
           (opcode >= 1001 && opcode <= 1004);
}

// A probe over a size that may exceed 32 bits (such a range is refused).
bool IsReadableSpan(const void* p, u64 n) {
    // The comparison has to come before the cast. A size of 0x100000004 cut to 32 bits would
    // become 4, and the probe would pass after looking at 4 bytes.
    return n <= 0xffffffffu && Api_isReadable(p, static_cast<u32>(n));
}

// Records code and gives the failure value.
bool Fail(EngineHandle* engine, i32 code) {
    // For gates that answer with a truth value; the public functions return it as the int 0.
    RecordError(engine, code);
    return false;
}
// The same for gates that return a handle, where NULL is the failure value.
void* FailNull(EngineHandle* engine, i32 code) {
    RecordError(engine, code);
    return nullptr;
}
// The same for gates that return a size or a count. Failure is -1 there because 0 can be a real
// answer, such as the success value of the memory statistics.
i32 FailSize(EngineHandle* engine, i32 code) {
    RecordError(engine, code);
    return -1;
}

// Whether the Unicode-to-code pages of the character map are installed;
// without a character map (slot 73) there are none.
bool Api_hasUnicodeToCodePages(EngineHandle* engine) {
    const CharMapOps* charMap = CharMapService(engine);
    return charMap != nullptr && charMap->hasUnicodeToCode(engine);
}

// The answers of engine objects and resources to property queries.
i32 Api_objectProperty(EngineHandle* engine, u32 key, u32 property, void* object, void* out) {
    return EngineObject_getProperty(engine, key, property, object, out);
}
i32 Api_resourceAttribute(EngineHandle* engine, u32 key, u32 property, void* resource,
                          void* out) {
    return Resource_getAttribute(engine, key, property, resource, out);
}

#ifdef QR_ACCESS_KEY
// The access-key branch: a caller without an engine obtains the address of
// one of the interface's internal routines by selector.
using AnyRoutine = void (*)();

// The selectors run without a gap from 0x1B000001 to 0x1B00000F. Two routines have no entry in
// ApiOps and are named directly; the others are taken from kApiOps, so they follow any change to
// that table. The returned pointer has lost its signature, and the caller must cast it back to the
// routine's real type before calling it.
AnyRoutine Api_routineFor(u32 selector) {
    switch (selector) {
        case 0x1B000001: return reinterpret_cast<AnyRoutine>(&Api_isValidHandle);
        case 0x1B000002: return reinterpret_cast<AnyRoutine>(kApiOps.isReadable);
        case 0x1B000003: return reinterpret_cast<AnyRoutine>(kApiOps.isWritable);
        case 0x1B000004: return reinterpret_cast<AnyRoutine>(kApiOps.callRead);
        case 0x1B000005: return reinterpret_cast<AnyRoutine>(kApiOps.callWrite);
        case 0x1B000006: return reinterpret_cast<AnyRoutine>(kApiOps.callOptional);
        case 0x1B000007: return reinterpret_cast<AnyRoutine>(&ErrorStack_push);
        case 0x1B000008: return reinterpret_cast<AnyRoutine>(kApiOps.allocTracked);
        case 0x1B000009: return reinterpret_cast<AnyRoutine>(kApiOps.freeTracked);
        case 0x1B00000A: return reinterpret_cast<AnyRoutine>(kApiOps.isTracked);
        case 0x1B00000B: return reinterpret_cast<AnyRoutine>(kApiOps.isResource);
        case 0x1B00000C: return reinterpret_cast<AnyRoutine>(kApiOps.isObject);
        case 0x1B00000D: return reinterpret_cast<AnyRoutine>(kApiOps.allocCursor);
        case 0x1B00000E: return reinterpret_cast<AnyRoutine>(kApiOps.freeCursor);
        case 0x1B00000F: return reinterpret_cast<AnyRoutine>(kApiOps.isCursor);
        default: return nullptr;
    }
}

// Answers in two steps: with out NULL it returns only the size of a routine pointer, 8 on a 64-bit
// platform; with a buffer it copies the pointer there and returns the same size.
i32 Api_accessKeyProperty(EngineHandle* engine, u32 selector, void* handle, void* out) {
    if (engine != nullptr || handle != nullptr) return FailSize(engine, QR_ERR_INVALID_VALUE);
    const AnyRoutine routine = Api_routineFor(selector);
    // At this point engine is known to be NULL, so there is nowhere to record a code and the plain
    // failure value has to do.
    if (routine == nullptr) return -1;
    constexpr u32 size = sizeof(AnyRoutine);
    if (out == nullptr) return size;
    if (!Api_isWritable(out, size)) return -1;
    // Copied as bytes, so out need not be aligned for a pointer.
    std::memcpy(out, &routine, size);
    return size;
}
#endif

// Writes a u32 answer to a caller's buffer already probed.
void WriteU32(void* out, u32 value) { std::memcpy(out, &value, sizeof value); }

}  // namespace

// ---- ApiOps entries of the interface itself -----------------------------------

bool Api_isValidHandle(const void* engine) { return engine != nullptr; }

// The key is split in two: its low 24 bits are a type id and its top byte a scope that chooses who
// answers. Special cases come first, in an order that matters: the access key where it is built
// in, the missing engine, then the memory statistics, which are answered before the type id is
// checked. A result of -1 is failure; version queries return the size of the answer in bytes,
// statistics return 0.
i32 Api_getProperty(EngineHandle* engine, u32 key, u32 property, void* handle, void* out) {
#ifdef QR_ACCESS_KEY
    // This test stands before the NULL test of engine because the branch serves callers that have
    // no engine; after it, they would get -1 at once.
    if (key == static_cast<u32>(QR_ACCESS_KEY)) {
        return Api_accessKeyProperty(engine, property, handle, out);
    }
#endif
    if (engine == nullptr) return -1;

    // Memory statistics: 0 on success, no size-only form.
    if (key == 0 && handle == nullptr && out != nullptr && property >= QR_PROP_BYTES_IN_USE &&
        property <= QR_PROP_POOL_HIGH_WATER) {
        // The condition above lets only a non-NULL out through, so this probe is the one check the
        // buffer needs. It comes before the switch, so a bad buffer is reported even when the pool
        // is missing too.
        if (!Api_isWritable(out, 4)) return FailSize(engine, QR_ERR_INVALID_USER_BUFFER);
        const MemoryStats& stats = engine->data->stats;
        u32 value = 0;
        switch (property) {
            case QR_PROP_BYTES_IN_USE: value = stats.bytesInUse; break;
            case QR_PROP_PEAK_BYTES: value = stats.peakBytes; break;
            case QR_PROP_ALLOC_COUNT: value = stats.allocCount; break;
            case QR_PROP_FREE_COUNT: value = stats.freeCount; break;
            case QR_PROP_REALLOC_COUNT: value = stats.reallocCount; break;
            case QR_PROP_PEAK_STACK: value = stats.peakStackDepth; break;
            default:
                // What the cases above leave of the id range ends here. The value has a meaning
                // only for an engine with a pool; without one the query fails with
                // QR_ERR_INVALID_OPERATION rather than answering 0.
                if (engine->data->pool == nullptr) {
                    return FailSize(engine, QR_ERR_INVALID_OPERATION);
                }
                value = stats.poolHighWater;
                break;
        }
        WriteU32(out, value);
        return 0;
    }

    // Only the low 24 bits are tested as a type id, whatever the scope. A key of 0x02000005, for
    // example, is type 5 in scope 2. An unknown type is refused before the scope or the handle is
    // looked at.
    if (!TypeId_isValid(engine, key & 0xFFFFFFu)) return FailSize(engine, QR_ERR_INVALID_VALUE);
    const u32 scope = key >> 24;
    if (scope == 0) {
        switch (property) {
            case QR_PROP_API_VERSION:
            case QR_PROP_LIBRARY_VERSION:
            case QR_PROP_ENGINE_VARIANT: {
                // A NULL out asks for the size only: the answer is 4 and nothing is written. A
                // caller can use this to size its buffer before the real query.
                if (out == nullptr) return 4;
                if (!Api_isWritable(out, 4)) return FailSize(engine, QR_ERR_INVALID_USER_BUFFER);
                // The interface version is read from this engine's data; the other two answers do
                // not depend on the engine.
                const u32 value = property == QR_PROP_API_VERSION       ? engine->data->version
                                  : property == QR_PROP_LIBRARY_VERSION ? QR_LIBRARY_VERSION
                                                                        : 3u;
                WriteU32(out, value);
                return 4;
            }
            case QR_PROP_TYPE_ID:
            case 4:
            case 12:
                // In scope 0 the key does not say what kind of handle was passed, so the engine's
                // lists decide: objects first, then resources. A handle on neither list ends in
                // QR_ERR_INVALID_HANDLE.
                if (Api(engine)->isObject(engine, handle)) {
                    return Api_objectProperty(engine, key, property, handle, out);
                }
                if (Api(engine)->isResource(engine, handle)) {
                    return Api_resourceAttribute(engine, key, property, handle, out);
                }
                return FailSize(engine, QR_ERR_INVALID_HANDLE);
            default:
                return FailSize(engine, QR_ERR_INVALID_VALUE);
        }
    }
    if (scope <= 3) {
        // In scopes 1 to 3 the lowest three bits of the key choose the side, 1 for objects and 2
        // for resources. A key ending in 0x0A gives 0x0A & 7 = 2 and goes to the resources; other
        // remainders are refused.
        switch (key & 7u) {
            case 1: return Api_objectProperty(engine, key, property, handle, out);
            case 2: return Api_resourceAttribute(engine, key, property, handle, out);
            default: return FailSize(engine, QR_ERR_INVALID_VALUE);
        }
    }
    return FailSize(engine, QR_ERR_INVALID_VALUE);
}

// The two probes take no engine and record nothing, so whoever calls them picks the code: the
// public gates report QR_ERR_INVALID_USER_BUFFER, the callback helpers below QR_ERR_INTERNAL.
bool Api_isReadable(const void* p, u32 n) { return PlatformProbe_isReadable(p, n); }

bool Api_isWritable(void* p, u32 n) { return PlatformProbe_isWritable(p, n); }

// The callback is to fill a with at most b bytes and return how many it delivered, so the buffer
// must be writable before the call. With b equal to 0 there is nothing to probe, but the callback
// is still called.
bool Api_callRead(EngineHandle* engine, CallbackCall* call) {
    if (call->b != 0 && !Api_isWritable(call->a, call->b)) return Fail(engine, QR_ERR_INTERNAL);
    call->result = call->fn(call->a, call->b, call->user);
    // A short read is no failure: for b = 512 a result of 100 gives true, and the calling code
    // finds the 100 in call->result. A result of 513 claims more than there was room for and
    // fails.
    if (call->result > call->b) return Fail(engine, QR_ERR_INVALID_CALLBACK);
    return true;
}

// The mirror of Api_callRead: the callback reads from the buffer, so it is probed for reading. The
// callback's result is stored but not judged; true means only that the call was made, and the
// calling code has to look at call->result to learn the outcome.
bool Api_callWrite(EngineHandle* engine, CallbackCall* call) {
    if (call->b != 0 && !Api_isReadable(call->a, call->b)) return Fail(engine, QR_ERR_INTERNAL);
    call->result = call->fn(call->a, call->b, call->user);
    return true;
}

bool Api_callOptional(EngineHandle* /*engine*/, CallbackCall* call) {
    // A missing callback counts as the answer 1. The mask belongs to the call alone, since & binds
    // tighter than the conditional operator. Only the low byte of an answer counts: 0x101 becomes
    // 1 and 0x100 becomes 0.
    call->result = call->fn == nullptr ? 1u : call->fn(call->a, call->b, call->user) & 0xffu;
    return true;
}

// The block begins with the destructor pointer and the returned address is that of this first
// word, so the owner's data must start after it. Writing over the word would change what
// Api_freeTracked calls. For size 24 on a 64-bit platform, 32 bytes are requested. A NULL
// destructor is allowed and means that nothing runs before the release.
void* Api_allocTracked(EngineHandle* engine, u32 size, TrackedDestructor destructor) {
    constexpr u32 kWord = sizeof(TrackedDestructor);
    // Keeps size + kWord from wrapping. With an 8-byte word the largest size accepted is
    // 0xfffffff7; one more would make the sum 0.
    if (size > 0xffffffffu - kWord) return FailNull(engine, QR_ERR_OUT_OF_MEMORY);
    void* block = Lists(engine)->alloc(engine, &engine->data->trackedBlocks, size + kWord);
    if (block != nullptr) std::memcpy(block, &destructor, kWord);
    return block;
}

// An address that is not on the tracked list is ignored and no error is recorded. The test must
// come first, because the next step reads the destructor out of the block itself.
void Api_freeTracked(EngineHandle* engine, void* block) {
    if (!Lists(engine)->contains(engine, &engine->data->trackedBlocks, block)) return;
    TrackedDestructor destructor;
    std::memcpy(&destructor, block, sizeof destructor);
    // The destructor runs while the block is still allocated and listed, so it can use the
    // contents. It must not call Api_freeTracked on the same block: the block would still be found
    // on the list and the destructor would be entered again.
    if (destructor != nullptr) destructor(engine, block);
    Lists(engine)->release(engine, &engine->data->trackedBlocks, block);
}

// Only the start address that Api_allocTracked returned is meant here, not the address of the data
// behind the first word.
bool Api_isTracked(EngineHandle* engine, const void* block) {
    return Lists(engine)->contains(engine, &engine->data->trackedBlocks, block);
}

// The engine's own resource list decides, so a resource that belongs to another engine is refused.
// The gates rely on this test before they pass a handle on.
bool Api_isResource(EngineHandle* engine, const void* handle) {
    return Lists(engine)->contains(engine, &engine->data->resources, handle);
}

bool Api_isObject(EngineHandle* engine, const void* handle) {
    return Lists(engine)->contains(engine, &engine->data->objectList, handle);
}

bool Api_isCursor(EngineHandle* engine, const void* handle) {
    return Lists(engine)->contains(engine, &engine->data->cursors, handle);
}

// Being on the cursor list is what makes Api_isCursor, and through it qrQueryResult, accept the
// handle later. Unlike a tracked block, a cursor has no hidden first word: all size bytes belong
// to its owner.
void* Api_allocCursor(EngineHandle* engine, u32 size) {
    return Lists(engine)->alloc(engine, &engine->data->cursors, size);
}

// No destructor is run here, so whatever a cursor owns besides its own block has to be given back
// before this call.
void Api_freeCursor(EngineHandle* engine, void* cursor) {
    Lists(engine)->release(engine, &engine->data->cursors, cursor);
}

// Slot 1.
const ApiOps kApiOps = {
    Engine_getLastError,       // 0
    Api_getProperty,           // 1
    EngineObject_create,        // 2
    EngineObject_destroy,       // 3
    EngineObject_getParameter,  // 4
    EngineObject_setParameter,  // 5
    EngineObject_addStroke,     // 6
    EngineObject_run,           // 7
    EngineObject_resultValue,   // 8
    EngineObject_command,       // 9
    EngineObject_reservedA,     // 10
    EngineObject_reservedB,     // 11
    EngineObject_beginInput,    // 12
    EngineObject_attach,        // 13
    EngineObject_detach,        // 14
    EngineObject_countAttached, // 15
    EngineObject_getAttached,   // 16
    // ---- Resource manager entries 17-22.
    Resource_createRetained,    // 17
    Resource_loadFromBlocks,    // 18
    Resource_loadFromCallback,  // 19
    Resource_store,             // 20
    Resource_releaseChecked,    // 21
    Resource_command,           // 22
    EngineObject_queryResult,  // 23
    EngineObject_endInput,     // 24
    EngineObject_setText,      // 25
    Resource_retainChecked,  // 26
    Api_isReadable,          // 27
    Api_isWritable,          // 28
    Api_callRead,            // 29
    Api_callWrite,           // 30
    Api_callOptional,        // 31
    Api_allocTracked,        // 32
    Api_freeTracked,         // 33
    Api_isTracked,           // 34
    Api_isResource,          // 35
    Api_isObject,            // 36
    Api_allocCursor,         // 37
    Api_freeCursor,          // 38
    Api_isCursor,            // 39
};

// ---- The public functions ---------------------------------------------------------

EngineHandle* qrCreateEngine(uint32_t version, const PlatformTable* platform) {
    // There is no engine yet, hence no interface table to go through and no place to record an
    // error; the result of Engine_create is all the caller learns.
    return Engine_create(version, platform);
}

// A NULL engine is ignored. The call goes straight to Engine_destroy because ApiOps has no entry
// for it.
void qrDestroyEngine(EngineHandle* engine) {
    if (!Api_isValidHandle(engine)) return;
    Engine_destroy(engine);
}

int32_t qrGetLastError(EngineHandle* engine) {
    // Without an engine there is no recorded error to fetch, so the code itself is the answer, the
    // one case where a gate reports a missing engine by more than its failure value.
    if (!Api_isValidHandle(engine)) return QR_ERR_INVALID_HANDLE;
    return Api(engine)->getLastError(engine);
}

int32_t qrGetProperty(EngineHandle* engine, uint32_t key, uint32_t property, void* handle,
                      void* out) {
    // This gate goes on even without an engine, using the constant table because there is no
    // engine to take one from. Api_getProperty then gives -1, except for the access key where that
    // is built in.
    if (!Api_isValidHandle(engine)) return kApiOps.getProperty(nullptr, key, property, handle, out);
    // Key, property and buffer are not tested in this gate; Api_getProperty has to sort out the
    // kind of query before it can tell what to check.
    return Api(engine)->getProperty(engine, key, property, handle, out);
}

void* qrCreateObject(EngineHandle* engine, uint32_t typeId, uint32_t flags) {
    if (!Api_isValidHandle(engine)) return nullptr;
    // Just two object types can be made from outside, and flags must be 0. The entry is therefore
    // given a literal 0.
    if ((typeId != QR_TYPE_RECOGNIZER && typeId != QR_TYPE_RESTRICTED_RECOGNIZER) || flags != 0) {
        return FailNull(engine, QR_ERR_INVALID_VALUE);
    }
    return Api(engine)->createObject(engine, typeId, 0);
}

int qrDestroyObject(EngineHandle* engine, void* object) {
    if (!Api_isValidHandle(engine)) return false;
    // Only the object list is searched, so a resource handle passed by mistake is refused here as
    // well.
    if (!Api(engine)->isObject(engine, object)) return Fail(engine, QR_ERR_INVALID_HANDLE);
    return Api(engine)->destroyObject(engine, object);
}

void* qrCreateResource(EngineHandle* engine, uint32_t typeId, const void* param,
                       uint32_t paramSize) {
    if (!Api_isValidHandle(engine)) return nullptr;
    u32 createdType = 0;
    for (const auto& type : kCreatableTypes) {
        if (type.publicType == typeId) createdType = type.createdType;
    }
    // createdType is still 0 when no row of the table matched. An unknown type is reported as
    // QR_ERR_INVALID_OPERATION here, while qrCreateObject reports QR_ERR_INVALID_VALUE.
    if (createdType == 0) return FailNull(engine, QR_ERR_INVALID_OPERATION);
    // paramSize decides whether there is a parameter. With a size, NULL is a wrong value and an
    // unreadable address a wrong buffer. With size 0 the pointer is dropped, even if it was not
    // NULL, so the entry sees either a probed parameter or NULL and 0.
    if (paramSize != 0) {
        if (param == nullptr) return FailNull(engine, QR_ERR_INVALID_VALUE);
        if (!Api_isReadable(param, paramSize)) return FailNull(engine, QR_ERR_INVALID_USER_BUFFER);
    } else {
        param = nullptr;
    }
    return Api(engine)->createResource(engine, createdType, param, paramSize);
}

void* qrLoadResource(EngineHandle* engine, IoCallback read, void* user) {
    if (!Api_isValidHandle(engine)) return nullptr;
    // Only the callback is required. user is not looked at and may be anything the callback
    // understands, NULL included.
    if (read == nullptr) return FailNull(engine, QR_ERR_INVALID_VALUE);
    return Api(engine)->loadFromStream(engine, read, user);
}

void* qrLoadResourceFromMemory(EngineHandle* engine, const void* data, uint32_t size) {
    if (!Api_isValidHandle(engine)) return nullptr;
    if (!Api_isReadable(data, size)) return FailNull(engine, QR_ERR_INVALID_USER_BUFFER);
    // A single block is passed as two arrays of length 1, made from the addresses of the
    // parameters. These arrays exist only during this call, unlike the bytes that data points to.
    return Api(engine)->loadFromBlocks(engine, &data, &size, 1);
}

void* qrLoadResourceFromBlocks(EngineHandle* engine, const void* const* blocks,
                               const uint32_t* sizes, uint32_t count) {
    if (!Api_isValidHandle(engine)) return nullptr;
    // The two arrays are probed before the loop below reads their entries. The products are formed
    // in 64 bits: with 8-byte pointers a count of 0x20000000 gives 0x100000000, which is refused,
    // where 32 bits would have wrapped to 0.
    if (!IsReadableSpan(blocks, static_cast<u64>(count) * sizeof(const void*)) ||
        !IsReadableSpan(sizes, static_cast<u64>(count) * sizeof(u32))) {
        return FailNull(engine, QR_ERR_INVALID_USER_BUFFER);
    }
    // All blocks are probed before loading starts, so one bad block refuses the whole call and no
    // resource is begun from the good ones.
    for (u32 i = 0; i < count; ++i) {
        if (!Api_isReadable(blocks[i], sizes[i])) {
            return FailNull(engine, QR_ERR_INVALID_USER_BUFFER);
        }
    }
    return Api(engine)->loadFromBlocks(engine, blocks, sizes, count);
}

int qrStoreResource(EngineHandle* engine, void* resource, IoCallback write, void* user,
                    uint32_t flags) {
    if (!Api_isValidHandle(engine)) return false;
    // The callback is tested before the handle, so a call with both wrong records
    // QR_ERR_INVALID_VALUE. flags are passed on as they came.
    if (write == nullptr) return Fail(engine, QR_ERR_INVALID_VALUE);
    if (!Api(engine)->isResource(engine, resource)) return Fail(engine, QR_ERR_INVALID_HANDLE);
    return Api(engine)->store(engine, resource, write, user, flags);
}

int qrReleaseResource(EngineHandle* engine, void* resource) {
    if (!Api_isValidHandle(engine)) return false;
    // The handle must be on the resource list at the time of the call; an object handle fails
    // here.
    if (!Api(engine)->isResource(engine, resource)) return Fail(engine, QR_ERR_INVALID_HANDLE);
    return Api(engine)->release(engine, resource);
}

int qrRetainResource(EngineHandle* engine, void* resource) {
    if (!Api_isValidHandle(engine)) return false;
    if (!Api(engine)->isResource(engine, resource)) return Fail(engine, QR_ERR_INVALID_HANDLE);
    return Api(engine)->retain(engine, resource);
}

int qrSendResourceCommand(EngineHandle* engine, void* resource, uint32_t opcode,
                          const void* buffer, uint32_t size) {
    if (!Api_isValidHandle(engine)) return false;
    // This test comes even before the handle. While the pages are missing, every command ends in
    // QR_ERR_INVALID_OPERATION, whatever the other arguments are.
    if (!Api_hasUnicodeToCodePages(engine)) return Fail(engine, QR_ERR_INVALID_OPERATION);
    if (!Api(engine)->isResource(engine, resource)) return Fail(engine, QR_ERR_INVALID_HANDLE);
    if (!IsResourceOpcode(opcode)) return Fail(engine, QR_ERR_INVALID_VALUE);
    // The same rule as for the parameter of qrCreateResource: a size needs a readable buffer, and
    // with size 0 the pointer is replaced by NULL, so the entry gets no address that was not
    // probed.
    if (size != 0) {
        if (buffer == nullptr) return Fail(engine, QR_ERR_INVALID_VALUE);
        if (!Api_isReadable(buffer, size)) return Fail(engine, QR_ERR_INVALID_USER_BUFFER);
    } else {
        buffer = nullptr;
    }
    return Api(engine)->command(engine, resource, opcode, buffer, size);
}

int qrAttachResource(EngineHandle* engine, void* object, void* resource) {
    if (!Api_isValidHandle(engine)) return false;
    // Both handles fail with the same code, so the recorded error alone does not tell the caller
    // which of them was wrong.
    if (!Api(engine)->isObject(engine, object)) return Fail(engine, QR_ERR_INVALID_HANDLE);
    if (!Api(engine)->isResource(engine, resource)) return Fail(engine, QR_ERR_INVALID_HANDLE);
    return Api(engine)->attach(engine, object, resource);
}

int qrDetachResource(EngineHandle* engine, void* object, void* resource) {
    if (!Api_isValidHandle(engine)) return false;
    if (!Api(engine)->isObject(engine, object)) return Fail(engine, QR_ERR_INVALID_HANDLE);
    // The gate establishes that both handles are known to the engine, not that the resource is
    // attached to this object.
    if (!Api(engine)->isResource(engine, resource)) return Fail(engine, QR_ERR_INVALID_HANDLE);
    return Api(engine)->detach(engine, object, resource);
}

int32_t qrCountAttachedResources(EngineHandle* engine, void* object) {
    if (!Api_isValidHandle(engine)) return -1;
    // Failure is -1, which keeps it apart from 0, an object with nothing attached.
    if (!Api(engine)->isObject(engine, object)) return FailSize(engine, QR_ERR_INVALID_HANDLE);
    return Api(engine)->countAttached(engine, object);
}

void* qrGetAttachedResource(EngineHandle* engine, void* object, uint32_t index) {
    if (!Api_isValidHandle(engine)) return nullptr;
    if (!Api(engine)->isObject(engine, object)) return FailNull(engine, QR_ERR_INVALID_HANDLE);
    // index is not compared with the number of attached resources here; it reaches the entry as
    // given.
    return Api(engine)->getAttached(engine, object, index);
}

int qrGetParameter(EngineHandle* engine, void* object, uint32_t id, void* out) {
    if (!Api_isValidHandle(engine)) return false;
    if (!Api(engine)->isObject(engine, object)) return Fail(engine, QR_ERR_INVALID_HANDLE);
    return Api(engine)->getParameter(engine, object, id, out);
}

int qrSetParameter(EngineHandle* engine, void* object, uint32_t id, const void* value) {
    if (!Api_isValidHandle(engine)) return false;
    if (!Api(engine)->isObject(engine, object)) return Fail(engine, QR_ERR_INVALID_HANDLE);
    return Api(engine)->setParameter(engine, object, id, value);
}

int qrAddStroke(EngineHandle* engine, void* object, uint32_t format, const int16_t* x,
                uint16_t xStride, const int16_t* y, uint16_t yStride, uint16_t count) {
    if (!Api_isValidHandle(engine)) return false;
    if (!Api(engine)->isObject(engine, object)) return Fail(engine, QR_ERR_INVALID_HANDLE);
    // A count of 0 has to be refused here, because the spans below use count - 1, which would wrap
    // to a huge number.
    if (count == 0 || format != 3 || xStride == 0 || yStride == 0) {
        return Fail(engine, QR_ERR_INVALID_VALUE);
    }
    // A stride is the distance in bytes from one coordinate to the next, and a coordinate takes 2
    // bytes, so a stride of 1 would make neighbours overlap. A stride of 0 was already refused
    // above with a different code.
    if (xStride < 2 || yStride < 2) return Fail(engine, QR_ERR_INCOMPATIBLE_VALUE);
    // Exactly the bytes about to be read: the last point by its 2 bytes.
    const u32 xSpan = static_cast<u32>(xStride) * (count - 1u) + 2u;
    // Three points with a stride of 4 span 4 * 2 + 2 = 10 bytes, not 12, so the padding after the
    // last point need not be readable. The largest case, 65535 * 65534 + 2 = 4294770692, still
    // fits in 32 bits.
    const u32 ySpan = static_cast<u32>(yStride) * (count - 1u) + 2u;
    if (!Api_isReadable(x, xSpan) || !Api_isReadable(y, ySpan)) {
        return Fail(engine, QR_ERR_INVALID_USER_BUFFER);
    }
    return Api(engine)->addStroke(engine, object, 3, x, xStride, y, yStride, count);
}

int qrBeginInput(EngineHandle* engine, void* object, uint32_t arg) {
    if (!Api_isValidHandle(engine)) return false;
    if (!Api(engine)->isObject(engine, object)) return Fail(engine, QR_ERR_INVALID_HANDLE);
    // The caller supplies only arg; the last argument of the entry is fixed at 0 for calls from
    // outside.
    return Api(engine)->beginInput(engine, object, arg, 0);
}

int qrEndInput(EngineHandle* engine, void* object, uint32_t mode) {
    if (!Api_isValidHandle(engine)) return false;
    if (!Api(engine)->isObject(engine, object)) return Fail(engine, QR_ERR_INVALID_HANDLE);
    // Modes 0 to 3 are accepted; the value is unsigned, so the upper bound is enough.
    if (mode > 3) return Fail(engine, QR_ERR_INVALID_VALUE);
    return Api(engine)->endInput(engine, object, mode);
}

int qrSetText(EngineHandle* engine, void* object, const void* text, int32_t length) {
    if (!Api_isValidHandle(engine)) return false;
    if (!Api(engine)->isObject(engine, object)) return Fail(engine, QR_ERR_INVALID_HANDLE);
    // length has two forms: a positive number counts 16-bit units, and -1 says that text points to
    // a TextDescriptor instead. 0 and anything below -1 have no meaning and are refused.
    if (text == nullptr || length == 0 || length < -1) return Fail(engine, QR_ERR_INVALID_VALUE);
    // Five units give a span of 10 bytes. The product is taken in 64 bits because a 32-bit signed
    // one would overflow from 0x40000000 units on; the largest length gives 0xfffffffe, which
    // still passes the size limit of IsReadableSpan. For a descriptor the probe covers the record
    // itself.
    const u64 span = length == -1 ? sizeof(TextDescriptor) : static_cast<u64>(length) * 2u;
    if (!IsReadableSpan(text, span)) return Fail(engine, QR_ERR_INVALID_USER_BUFFER);
    return Api(engine)->setText(engine, object, text, length);
}

int qrSendObjectCommand(EngineHandle* engine, void* object, uint32_t op, const void* buffer,
                        uint32_t size) {
    if (!Api_isValidHandle(engine)) return false;
    if (!Api(engine)->isObject(engine, object)) return Fail(engine, QR_ERR_INVALID_HANDLE);
    // op, buffer and size go to the entry as they came, whereas qrSendResourceCommand checks its
    // opcode and buffer in the gate.
    return Api(engine)->objectCommand(engine, object, op, buffer, size);
}

int qrRun(EngineHandle* engine, void* object, QrProgressFn progress, void* user) {
    if (!Api_isValidHandle(engine)) return false;
    if (!Api(engine)->isObject(engine, object)) return Fail(engine, QR_ERR_INVALID_HANDLE);
    // progress is not tested here, so NULL is passed on, unlike the callbacks of qrLoadResource
    // and qrStoreResource, which are required.
    return Api(engine)->run(engine, object, progress, user);
}

int32_t qrGetResultValue(EngineHandle* engine, void* object, uint32_t packedCode, void* out) {
    if (!Api_isValidHandle(engine)) return -1;
    // Only the handle is checked in this gate; packedCode and out go on unchanged.
    if (!Api(engine)->isObject(engine, object)) return FailSize(engine, QR_ERR_INVALID_HANDLE);
    return Api(engine)->resultValue(engine, object, packedCode, out);
}

namespace {

// How qrQueryResult probes a caller's buffer for each code.
enum class QueryProbe { None, Write, ReadWrite };

// One row per query code: how the buffer is probed and over how many bytes. The row describes only
// the probe; the answer itself comes from the queryResult entry.
struct QueryCode {
    u32 code;
    QueryProbe probe;
    // Bytes the probe covers, which must match what is written for the code. kSlot is the size of
    // a pointer, so those rows follow the platform: 8 bytes on a 64-bit one.
    u32 size;
};

// A cursor slot holds a cursor handle; it is read and, when the cursor
// ends, set to NULL, so it must be readable and writable.
constexpr u32 kSlot = sizeof(void*);

// This list is also the gate's set of accepted codes: a new query needs a row here, or
// qrQueryResult refuses it with QR_ERR_INVALID_VALUE. Codes must not repeat, since the search
// keeps the last match.
constexpr QueryCode kQueryCodes[] = {
    {100, QueryProbe::Write, 4},
    {101, QueryProbe::Write, 4},
    {102, QueryProbe::Write, 1},
    {103, QueryProbe::Write, 8},
    {200, QueryProbe::ReadWrite, kSlot},
    {300, QueryProbe::Write, 1},
    {301, QueryProbe::Write, 8},
    {302, QueryProbe::Write, 4},
    {303, QueryProbe::Write, kSlot},
    {400, QueryProbe::None, 0},
    {401, QueryProbe::Write, 4},
    {402, QueryProbe::Write, kSlot},
    {403, QueryProbe::ReadWrite, kSlot},
    {404, QueryProbe::ReadWrite, sizeof(TextDescriptor)},
    {405, QueryProbe::Write, 4},
    {0x10130, QueryProbe::ReadWrite, kSlot},
    {0x20130, QueryProbe::ReadWrite, kSlot},
    {0x30130, QueryProbe::ReadWrite, kSlot},
};

}  // namespace

int32_t qrQueryResult(EngineHandle* engine, void* object, void* cursor, uint32_t code,
                      void* buffer) {
    if (!Api_isValidHandle(engine)) return -1;
    if (!Api(engine)->isObject(engine, object)) return FailSize(engine, QR_ERR_INVALID_HANDLE);
    // A cursor is optional: NULL goes through, but any other value must be on the engine's cursor
    // list.
    if (cursor != nullptr && !Api(engine)->isCursor(engine, cursor)) {
        return FailSize(engine, QR_ERR_INVALID_HANDLE);
    }
    const QueryCode* entry = nullptr;
    for (const QueryCode& candidate : kQueryCodes) {
        if (candidate.code == code) entry = &candidate;
    }
    if (entry == nullptr) return FailSize(engine, QR_ERR_INVALID_VALUE);
    // A NULL buffer skips the probe for every code and is passed on to the entry as NULL.
    if (buffer != nullptr) {
        // None asks for nothing, Write only for a writable buffer, and ReadWrite for both,
        // readable first. Code 404, for example, needs a whole TextDescriptor that can be read and
        // written, while code 102 needs one writable byte.
        const bool usable =
            entry->probe == QueryProbe::None ||
            ((entry->probe != QueryProbe::ReadWrite || Api_isReadable(buffer, entry->size)) &&
             Api_isWritable(buffer, entry->size));
        if (!usable) return FailSize(engine, QR_ERR_INVALID_USER_BUFFER);
    }
    return Api(engine)->queryResult(engine, object, cursor, code, buffer);
}

int qrReservedOperationA(EngineHandle* engine, void* object) {
    if (!Api_isValidHandle(engine)) return false;
    if (!Api(engine)->isObject(engine, object)) return Fail(engine, QR_ERR_INVALID_HANDLE);
    // The engine and the object are checked as in the other gates; the result is whatever the
    // entry returns.
    return Api(engine)->reservedA(engine, object);
}

int qrReservedOperationB(EngineHandle* engine, void* object, uint32_t a, uint32_t b) {
    if (!Api_isValidHandle(engine)) return false;
    if (!Api(engine)->isObject(engine, object)) return Fail(engine, QR_ERR_INVALID_HANDLE);
    // The two numbers are handed on without a range check.
    return Api(engine)->reservedB(engine, object, a, b);
}
