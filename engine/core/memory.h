// memory.h - the engine's memory service (service slot 3).
#ifndef QR_ENGINE_CORE_MEMORY_H
#define QR_ENGINE_CORE_MEMORY_H

#include "engine/core/engine.h"

// Copies n bytes from src to dst as a copy one byte at a time from the
// first to the last would. Note the order: source first.
void Memory_copy(EngineHandle* engine, const void* src, void* dst, u32 n);

// A block of at least size bytes, not cleared, or NULL with error 1
// recorded. The two reserved arguments are ignored.
void* Memory_alloc(EngineHandle* engine, u32 size, u32 reserved1, u32 reserved2);

// The same, zero-filled.
void* Memory_calloc(EngineHandle* engine, u32 size, u32 reserved1, u32 reserved2);

// Resizes a block; ptr NULL allocates. On failure the old block is kept
// unchanged, error 1 is recorded and the result is NULL.
void* Memory_realloc(EngineHandle* engine, void* ptr, u32 size, u32 reserved1, u32 reserved2);

// Frees a block; ptr may be NULL. Every call counts as one free.
void Memory_free(EngineHandle* engine, void* ptr);

// Exchanges the n bytes at a with the n bytes at b.
void Memory_swap(EngineHandle* engine, void* a, void* b, u32 n);

// The size the statistics count for a live block: its payload size when it
// lies in the pool, else what the host's blockSize says, else 0.
u32 Memory_countedSize(EngineHandle* engine, const void* ptr);

// The pool's allocation with the host heap as fallback (NULL when both
// fail); its zeroed variant; its reallocation, which never shrinks a block;
// and the release of a block to the pool or the host. They do not count.
void* Memory_poolAlloc(EngineHandle* engine, u32 size);
void* Memory_poolCalloc(EngineHandle* engine, u32 size);
void* Memory_poolRealloc(EngineHandle* engine, void* ptr, u32 size);
void Memory_release(EngineHandle* engine, void* ptr);

extern const MemoryOps kMemoryOps;

#endif  // QR_ENGINE_CORE_MEMORY_H
