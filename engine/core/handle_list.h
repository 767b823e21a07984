// handle_list.h - engine-owned lists of payloads that make handles
// checkable (service slot 5).
#ifndef QR_ENGINE_CORE_HANDLE_LIST_H
#define QR_ENGINE_CORE_HANDLE_LIST_H

#include "engine/core/engine.h"

// Nodes are allocated in blocks of this many.
constexpr u32 HANDLE_LIST_NODES_PER_BLOCK = 4;

// Sets all five fields of the list to 0.
void HandleList_init(EngineHandle* engine, HandleList* list);

// Frees every payload still listed, every node block and the block array.
// The list must be initialised again before it is used again.
void HandleList_free(EngineHandle* engine, HandleList* list);

// A new payload of size bytes (not cleared) at the head of the used chain,
// or NULL when memory runs out (the memory service has recorded 1; a grown
// block array or an added node block remain for later use).
void* HandleList_alloc(EngineHandle* engine, HandleList* list, u32 size);

// Frees a listed payload and returns its node to the free chain. A payload
// that is not listed is ignored.
void HandleList_release(EngineHandle* engine, HandleList* list, void* payload);

// Whether payload is listed (NULL never is).
bool HandleList_contains(EngineHandle* engine, HandleList* list, const void* payload);

extern const HandleListOps kHandleListOps;

#endif  // QR_ENGINE_CORE_HANDLE_LIST_H
