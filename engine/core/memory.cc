// memory.cc - the engine's memory service (service slot 3, MemoryOps).
//
// All memory of an engine comes from here: from the host routines handed
// over at creation, or, when the caller supplied a memory block, from a
// MemoryPool inside it with the host heap as fallback. Every allocation,
// reallocation and free is counted in the engine's MemoryStats; a failed
// allocation records QR_ERR_OUT_OF_MEMORY and callers only test for NULL.
//
// In an engine with a pool, a block that falls back to the host heap
// carries a small prefix holding its requested size, so that growing it
// copies exactly its bytes whatever the host's blockSize answers (the tools'
// blockSize answers 1 for every block). Engines without a pool hand out host
// blocks as they are.
#include "engine/core/memory.h"

#include <cstring>

#include "engine/core/memory_pool.h"

namespace {

// Size of the prefix of a host block in a pool engine; a multiple of 8 so
// that the payload keeps the host's alignment up to 8.
constexpr u32 kHostPrefix = 8;

const PlatformRoutines& Host(EngineHandle* engine) { return engine->data->routines; }

// Hosts may answer NULL to a request of 0 bytes; the engine asks for one.
size_t HostSize(u32 size) { return size == 0 ? 1 : size; }

unsigned char* HostBlockOf(void* payload) {
    return static_cast<unsigned char*>(payload) - kHostPrefix;
}
const unsigned char* HostBlockOf(const void* payload) {
    return static_cast<const unsigned char*>(payload) - kHostPrefix;
}

u32 PrefixedSize(const void* payload) {
    u32 size;
    std::memcpy(&size, HostBlockOf(payload), sizeof size);
    return size;
}

// Adds a block's counted size, raises the peak and counts the allocation.
void CountGrowth(EngineHandle* engine, u32 oldSize, const void* block) {
    MemoryStats& stats = engine->data->stats;
    stats.bytesInUse += Memory_countedSize(engine, block) - oldSize;
    if (stats.bytesInUse > stats.peakBytes) {
        stats.peakBytes = stats.bytesInUse;
        if (engine->data->pool != nullptr) {
            MemoryPool_stats(engine->data->pool, nullptr, nullptr, nullptr, &stats.poolHighWater);
        } else {
            stats.poolHighWater = 0;
        }
    }
}

// A new block of alloc or calloc: counted and returned, or 1 recorded when
// there is none.
void* CountNewBlock(EngineHandle* engine, void* block) {
    if (block == nullptr) {
        RecordError(engine, QR_ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    CountGrowth(engine, 0, block);
    ++engine->data->stats.allocCount;
    return block;
}

}  // namespace

u32 Memory_countedSize(EngineHandle* engine, const void* ptr) {
    if (ptr == nullptr) return 0;
    MemoryPool* pool = engine->data->pool;
    if (pool != nullptr && MemoryPool_contains(pool, ptr)) return MemoryPool_payloadSize(pool, ptr);
    if (Host(engine).blockSize == nullptr) return 0;
    return Host(engine).blockSize(pool != nullptr ? HostBlockOf(ptr) : ptr);
}

void* Memory_poolAlloc(EngineHandle* engine, u32 size) {
    void* block = MemoryPool_alloc(engine->data->pool, size);
    if (block != nullptr || Host(engine).malloc == nullptr) return block;
    unsigned char* raw =
        static_cast<unsigned char*>(Host(engine).malloc(static_cast<size_t>(size) + kHostPrefix));
    if (raw == nullptr) return nullptr;
    std::memcpy(raw, &size, sizeof size);
    return raw + kHostPrefix;
}

void* Memory_poolCalloc(EngineHandle* engine, u32 size) {
    void* block = Memory_poolAlloc(engine, size);
    if (block == nullptr) return nullptr;
    if (Host(engine).memset != nullptr) {
        Host(engine).memset(block, 0, size);
    } else {
        std::memset(block, 0, size);
    }
    return block;
}

void* Memory_poolRealloc(EngineHandle* engine, void* ptr, u32 size) {
    if (ptr == nullptr) return Memory_poolAlloc(engine, size);
    MemoryPool* pool = engine->data->pool;
    const u32 oldSize =
        MemoryPool_contains(pool, ptr) ? MemoryPool_payloadSize(pool, ptr) : PrefixedSize(ptr);
    if (oldSize >= size) return ptr;
    void* block = Memory_poolAlloc(engine, size);
    if (block == nullptr) return nullptr;
    if (Host(engine).memcpy != nullptr) {
        Host(engine).memcpy(block, ptr, oldSize);
    } else {
        std::memcpy(block, ptr, oldSize);
    }
    Memory_release(engine, ptr);
    return block;
}

void Memory_release(EngineHandle* engine, void* ptr) {
    if (ptr == nullptr) return;
    MemoryPool* pool = engine->data->pool;
    if (pool != nullptr && MemoryPool_contains(pool, ptr)) {
        MemoryPool_free(pool, ptr);
        return;
    }
    if (Host(engine).free == nullptr) return;
    Host(engine).free(pool != nullptr ? HostBlockOf(ptr) : ptr);
}

void Memory_copy(EngineHandle* /*engine*/, const void* src, void* dst, u32 n) {
    const unsigned char* from = static_cast<const unsigned char*>(src);
    unsigned char* to = static_cast<unsigned char*>(dst);
    if (n == 0 || from == to) return;
    const uintptr_t fromAddress = reinterpret_cast<uintptr_t>(from);
    const uintptr_t toAddress = reinterpret_cast<uintptr_t>(to);
    if (toAddress > fromAddress && toAddress - fromAddress < n) {
        // A forward copy onto an overlapping later range repeats the
        // leading bytes; keep that result.
        for (u32 i = 0; i < n; ++i) to[i] = from[i];
        return;
    }
    std::memmove(to, from, n);
}

void* Memory_alloc(EngineHandle* engine, u32 size, u32 /*reserved1*/, u32 /*reserved2*/) {
    void* block = nullptr;
    if (engine->data->pool != nullptr) {
        block = Memory_poolAlloc(engine, size);
    } else if (Host(engine).malloc != nullptr) {
        block = Host(engine).malloc(HostSize(size));
    }
    return CountNewBlock(engine, block);
}

void* Memory_calloc(EngineHandle* engine, u32 size, u32 /*reserved1*/, u32 /*reserved2*/) {
    void* block = nullptr;
    if (engine->data->pool != nullptr) {
        block = Memory_poolCalloc(engine, size);
    } else if (Host(engine).calloc != nullptr) {
        block = Host(engine).calloc(HostSize(size), 1);
    }
    return CountNewBlock(engine, block);
}

void* Memory_realloc(EngineHandle* engine, void* ptr, u32 size, u32 /*reserved1*/,
                     u32 /*reserved2*/) {
    const u32 oldSize = Memory_countedSize(engine, ptr);
    void* block = nullptr;
    if (engine->data->pool != nullptr) {
        block = Memory_poolRealloc(engine, ptr, size);
    } else if (Host(engine).realloc != nullptr) {
        block = Host(engine).realloc(ptr, HostSize(size));
    }
    if (block == nullptr) {
        RecordError(engine, QR_ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    CountGrowth(engine, oldSize, block);
    if (ptr == nullptr) {
        ++engine->data->stats.allocCount;
    } else if (block != ptr) {
        ++engine->data->stats.reallocCount;
    }
    return block;
}

void Memory_free(EngineHandle* engine, void* ptr) {
    MemoryStats& stats = engine->data->stats;
    ++stats.freeCount;
    if (ptr == nullptr) return;
    MemoryPool* pool = engine->data->pool;
    if (pool != nullptr && MemoryPool_contains(pool, ptr) && !MemoryPool_isAllocated(pool, ptr)) {
        return;  // a second free of a pool block changes nothing
    }
    stats.bytesInUse -= Memory_countedSize(engine, ptr);
    if (pool != nullptr) {
        Memory_release(engine, ptr);
    } else if (Host(engine).free != nullptr) {
        Host(engine).free(ptr);
    }
}

void Memory_swap(EngineHandle* /*engine*/, void* a, void* b, u32 n) {
    unsigned char* x = static_cast<unsigned char*>(a);
    unsigned char* y = static_cast<unsigned char*>(b);
    u32 i = 0;
    for (; i + 4 <= n; i += 4) {
        u32 wx;
        u32 wy;
        std::memcpy(&wx, x + i, 4);
        std::memcpy(&wy, y + i, 4);
        std::memcpy(x + i, &wy, 4);
        std::memcpy(y + i, &wx, 4);
    }
    for (; i < n; ++i) {
        const unsigned char t = x[i];
        x[i] = y[i];
        y[i] = t;
    }
}

// Slot 3.
const MemoryOps kMemoryOps = {
    Memory_copy,
    Memory_alloc,
    Memory_calloc,
    Memory_realloc,
    Memory_free,
    Memory_swap,
};
