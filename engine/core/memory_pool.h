// memory_pool.h - a small general-purpose allocator inside a caller-owned
// block, for hosts without a heap.
#ifndef QR_ENGINE_CORE_MEMORY_POOL_H
#define QR_ENGINE_CORE_MEMORY_POOL_H

#include "engine/core/engine.h"

// Figures of the pool's layout (see memory_pool.cc).
constexpr u32 MEMORY_POOL_HEADER_SIZE = 200;   // size, freeBytes and the 16 bins
constexpr u32 MEMORY_POOL_FIRST_BLOCK = 204;   // offset of the first block's header
constexpr u32 MEMORY_POOL_FRAMING = 208;       // header, unused word and end marker
constexpr u32 MEMORY_POOL_MIN_BLOCK = 16;      // header word and two links, 8-aligned
constexpr u32 MEMORY_POOL_MAX_BLOCK = 0x1fff8; // largest block, header included
constexpr u32 MEMORY_POOL_ALIGNMENT = 8;       // of the pool block and of every payload
constexpr u32 MEMORY_POOL_MIN_SIZE = MEMORY_POOL_FRAMING + MEMORY_POOL_MIN_BLOCK;
constexpr u32 MEMORY_POOL_BIN_COUNT = 16;

// Builds a pool in block. The size is rounded down to a multiple of 8.
// Returns NULL, writing nothing, when block is NULL or not 8-byte aligned
// or the rounded size is below MEMORY_POOL_MIN_SIZE.
MemoryPool* MemoryPool_init(void* block, u32 size);

// A payload of at least size bytes, 8-byte aligned, or NULL when no free
// block is large enough (also for any size above MEMORY_POOL_MAX_BLOCK - 4).
void* MemoryPool_alloc(MemoryPool* pool, u32 size);

// Gives a payload back. NULL and a block that is already free are ignored.
void MemoryPool_free(MemoryPool* pool, void* payload);

// Whether payload is a block that the pool handed out and that is not free.
bool MemoryPool_isAllocated(const MemoryPool* pool, const void* payload);

// The block's size less its 4-byte header.
u32 MemoryPool_payloadSize(const MemoryPool* pool, const void* payload);

// Whether p lies strictly inside the pool block.
bool MemoryPool_contains(const MemoryPool* pool, const void* p);

// Writes each output that is not NULL: the pool's size, its free bytes, its
// header size and the offset of the free block that reaches the pool's end
// (left unwritten when the last block is in use).
void MemoryPool_stats(const MemoryPool* pool, u32* size, u32* freeBytes, u32* headerSize,
                      u32* highWater);

// The block size for a request: request plus header, rounded up to a
// multiple of 8, at least MEMORY_POOL_MIN_BLOCK. Requests above
// MEMORY_POOL_MAX_BLOCK - 4 give a size that no block has.
u32 MemoryPool_blockSizeFor(u32 size);

// The bin of a block size: the number of significant bits of size / 8.
u32 MemoryPool_binOf(u32 blockSize);

// The number of significant bits of v.
u32 MemoryPool_bitLength(u32 v);

#endif  // QR_ENGINE_CORE_MEMORY_POOL_H
