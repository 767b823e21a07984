// api.h - the implementations behind the public functions and the engine's
// toolbox for caller memory and caller callbacks (ApiOps, service slot 1).
#ifndef QR_ENGINE_CORE_API_H
#define QR_ENGINE_CORE_API_H

#include "engine/core/engine.h"

// Answers a property query (entry 1): engine properties 0-2, memory
// statistics 5-11, and the routing of object and resource properties.
// Returns the value size, 0 for a statistic, or -1 with a code recorded.
i32 Api_getProperty(EngineHandle* engine, u32 key, u32 property, void* handle, void* out);

// The caller-buffer probes (entries 27, 28; no engine): false when p is
// NULL or n is 0, else whether the n bytes at p can be read (written)
// without a fault.
bool Api_isReadable(const void* p, u32 n);
bool Api_isWritable(void* p, u32 n);

// Guarded calls of a caller's routine as fn(a, b, user) (entries 29-31).
// callRead: a must be writable for b bytes (else 10); a result above b is
// refused with 9. callWrite: a must be readable for b bytes (else 10); the
// caller judges the result. A size of 0 is passed on without a probe.
// callOptional: no routine gives result 1, else the routine's low byte;
// always true.
bool Api_callRead(EngineHandle* engine, CallbackCall* call);
bool Api_callWrite(EngineHandle* engine, CallbackCall* call);
bool Api_callOptional(EngineHandle* engine, CallbackCall* call);

// Tracked user blocks (entries 32-34): a destructor word followed by size
// bytes, listed in the engine's trackedBlocks; the handle is the block's
// address. Freeing calls the destructor first; a block that is not tracked
// is ignored.
void* Api_allocTracked(EngineHandle* engine, u32 size, TrackedDestructor destructor);
void Api_freeTracked(EngineHandle* engine, void* block);
bool Api_isTracked(EngineHandle* engine, const void* block);

// Handle membership (entries 35, 36, 39).
bool Api_isResource(EngineHandle* engine, const void* handle);
bool Api_isObject(EngineHandle* engine, const void* handle);
bool Api_isCursor(EngineHandle* engine, const void* handle);

// Result cursors and enumerators (entries 37, 38): payloads of the
// engine's cursor list, not cleared.
void* Api_allocCursor(EngineHandle* engine, u32 size);
void Api_freeCursor(EngineHandle* engine, void* cursor);

#endif  // QR_ENGINE_CORE_API_H
