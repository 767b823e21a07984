// memory_pool.cc - the memory pool: a caller-owned block cut into blocks
// with 4-byte headers, free blocks kept in 16 size bins, neighbours merged
// on free.
//
// Layout, offsets from the pool block's start (the block is 8-byte aligned
// and its size a multiple of 8):
//
//   0          u32        size: the pool's size
//   4          u32        freeBytes: sum of the sizes of the free blocks
//   8          16 x 12    bins: heads of 16 circular doubly linked lists;
//                         each head is laid out like a free block (header
//                         word 0, next, prev) and links to itself when empty
//   200        4          not used
//   204        size - 208 the blocks, one after the other
//   size - 4   4          end marker: a header of size 0, not free, whose
//                         low 16 bits describe the last block
//
// Block header word (a block's size includes its header):
//   bits 17-31  this block's size / 4
//   bit  16     this block is free
//   bits 1-15   the previous block's size / 4 (0 for the first block)
//   bit  0      the previous block is free
//
// A free block holds after its header the offsets (from the pool's start)
// of the next (+4) and previous (+8) entries of its bin's list. Links are
// 32-bit offsets rather than pointers, so that the header keeps its 200
// bytes on every platform. Block sizes are multiples of 8 and every header
// sits at an offset of 4 modulo 8, so every payload (the address after the
// header) is 8-byte aligned; hence the smallest block is 16 bytes and the
// largest 0x1fff8, the largest multiple of 8 that the 15-bit size field
// holds.
//
// A block of size s lives in bin k = the bit length of s / 8: every block
// of bin k is at least 2^(k+2) and less than 2^(k+3) bytes, so any block of
// a higher bin fits any request whose block falls in bin k. Allocation
// takes an exact fit of the request's bin, else the largest larger block
// of that bin, else the first block of the next non-empty bin: constant
// time apart from the walk of one bin and the scan of at most 15 bin heads.
#include "engine/core/memory_pool.h"

#include <cstring>

namespace {

constexpr u32 kBinsOffset = 8;
constexpr u32 kBinHeadSize = 12;
constexpr u32 kFreeBit = 1u << 16;
constexpr u32 kPrevFreeBit = 1u;
constexpr u32 kLowMask = 0xffffu;

unsigned char* Bytes(MemoryPool* pool) { return reinterpret_cast<unsigned char*>(pool); }
const unsigned char* Bytes(const MemoryPool* pool) {
    return reinterpret_cast<const unsigned char*>(pool);
}

u32 Load(const MemoryPool* pool, u32 offset) {
    u32 value;
    std::memcpy(&value, Bytes(pool) + offset, sizeof value);
    return value;
}
void Store(MemoryPool* pool, u32 offset, u32 value) {
    std::memcpy(Bytes(pool) + offset, &value, sizeof value);
}

u32 SizeOf(u32 header) { return (header >> 17) << 2; }
bool IsFree(u32 header) { return (header & kFreeBit) != 0; }
u32 PrevSizeOf(u32 header) { return ((header >> 1) & 0x7fffu) << 2; }

u32 PoolSize(const MemoryPool* pool) { return Load(pool, 0); }
u32 EndMarker(const MemoryPool* pool) { return PoolSize(pool) - 4; }
u32 BinHead(u32 bin) { return kBinsOffset + bin * kBinHeadSize; }

u32 Next(const MemoryPool* pool, u32 block) { return Load(pool, block + 4); }
u32 Prev(const MemoryPool* pool, u32 block) { return Load(pool, block + 8); }

void Unlink(MemoryPool* pool, u32 block) {
    const u32 next = Next(pool, block);
    const u32 prev = Prev(pool, block);
    Store(pool, prev + 4, next);
    Store(pool, next + 8, prev);
}

void InsertFront(MemoryPool* pool, u32 block, u32 size) {
    const u32 head = BinHead(MemoryPool_binOf(size));
    const u32 first = Next(pool, head);
    Store(pool, block + 4, first);
    Store(pool, block + 8, head);
    Store(pool, first + 8, block);
    Store(pool, head + 4, block);
}

// Writes a block's own half of its header (size and free bit), keeping the
// low 16 bits that describe its predecessor.
void SetHeader(MemoryPool* pool, u32 block, u32 size, bool isFree) {
    const u32 low = Load(pool, block) & kLowMask;
    Store(pool, block, (size / 4) << 17 | (isFree ? kFreeBit : 0) | low);
}

// Tells the header word at block the size and state of its predecessor.
void SetPrevious(MemoryPool* pool, u32 block, u32 prevSize, bool prevFree) {
    const u32 high = Load(pool, block) & ~kLowMask;
    Store(pool, block, high | (prevSize / 4) << 1 | (prevFree ? kPrevFreeBit : 0));
}

// The header offset of a payload address.
u32 BlockOf(const MemoryPool* pool, const void* payload) {
    return static_cast<u32>(static_cast<const unsigned char*>(payload) - Bytes(pool)) - 4;
}

}  // namespace

u32 MemoryPool_bitLength(u32 v) {
    u32 bits = 0;
    while (v != 0) {
        ++bits;
        v >>= 1;
    }
    return bits;
}

u32 MemoryPool_binOf(u32 blockSize) { return MemoryPool_bitLength(blockSize / 8); }

u32 MemoryPool_blockSizeFor(u32 size) {
    const u64 rounded = (static_cast<u64>(size) + 4 + 7) & ~static_cast<u64>(7);
    if (rounded > 0xffffffffu) return 0xfffffff8u;
    return rounded < MEMORY_POOL_MIN_BLOCK ? MEMORY_POOL_MIN_BLOCK : static_cast<u32>(rounded);
}

MemoryPool* MemoryPool_init(void* block, u32 size) {
    if (block == nullptr) return nullptr;
    if (reinterpret_cast<uintptr_t>(block) % MEMORY_POOL_ALIGNMENT != 0) return nullptr;
    size &= ~(MEMORY_POOL_ALIGNMENT - 1);
    if (size < MEMORY_POOL_MIN_SIZE) return nullptr;

    MemoryPool* pool = static_cast<MemoryPool*>(block);
    std::memset(block, 0, size);
    for (u32 bin = 0; bin < MEMORY_POOL_BIN_COUNT; ++bin) {
        const u32 head = BinHead(bin);
        Store(pool, head, 0);
        Store(pool, head + 4, head);
        Store(pool, head + 8, head);
    }
    Store(pool, 0, size);

    u32 remaining = size - MEMORY_POOL_FRAMING;
    u32 position = MEMORY_POOL_FIRST_BLOCK;
    u32 freeBytes = 0;
    while (remaining != 0) {
        u32 piece = remaining < MEMORY_POOL_MAX_BLOCK ? remaining : MEMORY_POOL_MAX_BLOCK;
        // Never leave a tail too small to hold a free block's links.
        if (remaining - piece != 0 && remaining - piece < MEMORY_POOL_MIN_BLOCK) {
            piece -= MEMORY_POOL_ALIGNMENT;
        }
        SetHeader(pool, position, piece, true);
        InsertFront(pool, position, piece);
        SetPrevious(pool, position + piece, piece, true);
        position += piece;
        remaining -= piece;
        freeBytes += piece;
    }
    Store(pool, 4, freeBytes);
    return pool;
}

void* MemoryPool_alloc(MemoryPool* pool, u32 size) {
    if (size > MEMORY_POOL_MAX_BLOCK - 4) return nullptr;
    u32 want = MemoryPool_blockSizeFor(size);
    const u32 bin = MemoryPool_binOf(want);

    // Exact fit, else the largest larger block of the request's own bin.
    u32 chosen = 0;
    u32 chosenSize = 0;
    const u32 head = BinHead(bin);
    for (u32 block = Next(pool, head); block != head; block = Next(pool, block)) {
        const u32 blockSize = SizeOf(Load(pool, block));
        if (blockSize == want) {
            chosen = block;
            chosenSize = blockSize;
            break;
        }
        if (blockSize > want && blockSize > chosenSize) {
            chosen = block;
            chosenSize = blockSize;
        }
    }
    // Else the first block of the first non-empty higher bin.
    for (u32 higher = bin + 1; chosen == 0 && higher < MEMORY_POOL_BIN_COUNT; ++higher) {
        const u32 higherHead = BinHead(higher);
        const u32 first = Next(pool, higherHead);
        if (first != higherHead) {
            chosen = first;
            chosenSize = SizeOf(Load(pool, first));
        }
    }
    if (chosen == 0) return nullptr;

    Unlink(pool, chosen);
    u32 rest = chosenSize - want;
    if (rest < MEMORY_POOL_MIN_BLOCK) {
        want = chosenSize;
        rest = 0;
    }
    SetHeader(pool, chosen, want, false);
    SetPrevious(pool, chosen + want, want, false);
    if (rest != 0) {
        const u32 remainder = chosen + want;
        SetHeader(pool, remainder, rest, true);
        InsertFront(pool, remainder, rest);
        SetPrevious(pool, remainder + rest, rest, true);
    }
    Store(pool, 4, Load(pool, 4) - want);
    return Bytes(pool) + chosen + 4;
}

void MemoryPool_free(MemoryPool* pool, void* payload) {
    if (payload == nullptr) return;
    u32 block = BlockOf(pool, payload);
    const u32 header = Load(pool, block);
    if (IsFree(header)) return;
    u32 size = SizeOf(header);
    Store(pool, 4, Load(pool, 4) + size);

    const u32 next = block + size;
    const u32 nextHeader = Load(pool, next);
    if (IsFree(nextHeader) && size + SizeOf(nextHeader) <= MEMORY_POOL_MAX_BLOCK) {
        Unlink(pool, next);
        size += SizeOf(nextHeader);
    }
    if ((header & kPrevFreeBit) != 0 && PrevSizeOf(header) + size <= MEMORY_POOL_MAX_BLOCK) {
        // The freed block is absorbed by its predecessor; its own header
        // keeps the free bit, so that a second free of it is ignored.
        Store(pool, block, header | kFreeBit);
        const u32 previous = block - PrevSizeOf(header);
        Unlink(pool, previous);
        size += PrevSizeOf(header);
        block = previous;
    }
    SetHeader(pool, block, size, true);
    InsertFront(pool, block, size);
    SetPrevious(pool, block + size, size, true);
}

bool MemoryPool_isAllocated(const MemoryPool* pool, const void* payload) {
    return payload != nullptr && !IsFree(Load(pool, BlockOf(pool, payload)));
}

u32 MemoryPool_payloadSize(const MemoryPool* pool, const void* payload) {
    return SizeOf(Load(pool, BlockOf(pool, payload))) - 4;
}

bool MemoryPool_contains(const MemoryPool* pool, const void* p) {
    const uintptr_t start = reinterpret_cast<uintptr_t>(pool);
    const uintptr_t address = reinterpret_cast<uintptr_t>(p);
    return start < address && address < start + PoolSize(pool);
}

void MemoryPool_stats(const MemoryPool* pool, u32* size, u32* freeBytes, u32* headerSize,
                      u32* highWater) {
    if (size != nullptr) *size = PoolSize(pool);
    if (freeBytes != nullptr) *freeBytes = Load(pool, 4);
    if (headerSize != nullptr) *headerSize = MEMORY_POOL_HEADER_SIZE;
    // Only one block can end at the end marker, and the marker's low bits
    // describe it: no search of the bins is needed.
    const u32 marker = Load(pool, EndMarker(pool));
    if (highWater != nullptr && (marker & kPrevFreeBit) != 0) {
        *highWater = EndMarker(pool) - PrevSizeOf(marker);
    }
}
