// stream_reader.cc - input of stored forms (service slot 29,
// StreamReaderOps): buffered over a caller's read routine, directly over
// caller memory, or over a list of caller blocks.
#include "engine/core/stream_reader.h"

#include "engine/core/bit_util.h"

// A read-ahead block: this header, then capacity bytes of data.
struct StreamReadAhead {
    const u8* ownBuffer;  // the reader's own buffer, used again once the data are read
    u32 capacity;
    u32 reserved;
};

namespace {

// The first read-ahead block holds up to this much; later ones double.
constexpr u32 kReadAheadFirst = 16u << 10;

u8* AheadData(StreamReadAhead* ahead) { return reinterpret_cast<u8*>(ahead + 1); }

// The refill of a block reader without blocks.
u32 StreamReader_noMoreBlocks(void* /*buffer*/, u32 /*size*/, void* /*user*/) { return 0; }

bool IsBlockReader(const StreamReader* reader) {
    return reader->refill == StreamReader_nextBlock || reader->refill == StreamReader_noMoreBlocks;
}

// A reader from StreamReader_init (it owns its buffer).
bool IsBufferedReader(const StreamReader* reader) {
    return reader->bufferSize > 0 && !IsBlockReader(reader);
}

// Asks the refill routine for the next data. The block routines are the
// engine's own and are called directly: they only move the reader to the
// next caller block, whatever its size, and write nothing. The caller's read
// routine is called through the guarded call, into the reader's buffer.
// *got is the number of new bytes; false when the guard refused.
bool Refill(EngineHandle* engine, StreamReader* reader, u32* got) {
    // Bytes read ahead are used up: the reader goes back to its own buffer.
    if (reader->ahead != nullptr) StreamReader_dropReadAhead(engine, reader);
    if (IsBlockReader(reader)) {
        *got = reader->refill(nullptr, reader->bufferSize, reader->user);
    } else {
        CallbackCall call{reader->refill, const_cast<u8*>(reader->buffer), reader->bufferSize,
                          reader->user, 0};
        if (!Api(engine)->callRead(engine, &call)) return false;
        *got = call.result;
    }
    reader->end = reader->buffer + *got;
    reader->cursor = reader->buffer;
    return true;
}

// Reads n bytes into dst, or skips them when dst is NULL.
bool Take(EngineHandle* engine, StreamReader* reader, u8* dst, u32 n) {
    ChunkHeader* chunk = reader->chunks;
    if (chunk != nullptr) chunk->count += n;
    u32 remaining = n;
    bool guardFailed = false;
    while (remaining > 0) {
        const u32 avail = static_cast<u32>(reader->end - reader->cursor);
        const u32 part = remaining <= avail ? remaining : avail;
        if (dst != nullptr && part > 0) {
            engine->data->routines.memcpy(dst, reader->cursor, part);
            dst += part;
        }
        reader->cursor += part;
        remaining -= part;
        if (remaining == 0) break;
        if (reader->refill == nullptr) break;
        u32 got = 0;
        if (!Refill(engine, reader, &got)) {
            guardFailed = true;
            break;
        }
        if (got == 0) break;
    }
    if (chunk != nullptr) chunk->count -= remaining;
    if (guardFailed) return false;
    if (remaining > 0) {
        RecordError(engine, QR_ERR_IO_FAILURE);
        return false;
    }
    return true;
}

// The bytes that a reader over caller memory or blocks still holds: the
// rest of the current block and every later block.
u64 BytesLeftInMemory(const StreamReader* reader) {
    u64 left = reader->cursor != nullptr ? static_cast<u64>(reader->end - reader->cursor) : 0;
    if (reader->refill == StreamReader_nextBlock && reader->user != nullptr) {
        const BlockIterator* it = static_cast<const BlockIterator*>(reader->user);
        for (u32 i = it->index + 1; i < it->count; ++i) left += it->sizes[i];
    }
    return left;
}

// The byte size of count elements, or false with 6 recorded when it does
// not fit in 32 bits.
bool ArrayBytes(EngineHandle* engine, u32 elementSize, u32 count, u32* bytes) {
    const u64 product = static_cast<u64>(elementSize) * count;
    if (product > 0xFFFFFFFFu) {
        RecordError(engine, QR_ERR_IO_FAILURE);
        return false;
    }
    *bytes = static_cast<u32>(product);
    return true;
}

// Makes the reader's current data [cursor, end), which are fewer than bytes,
// the start of a read-ahead block with room for more: the first block holds
// kReadAheadFirst bytes (or twice what the reader holds), a full one doubles,
// and none holds more than bytes. False with 1 recorded when the block
// cannot be had (the data stay as they were).
bool GrowAhead(EngineHandle* engine, StreamReader* reader, u32 bytes) {
    const u32 have = static_cast<u32>(reader->end - reader->cursor);
    StreamReadAhead* ahead = reader->ahead;
    if (ahead != nullptr && reader->cursor != AheadData(ahead)) {
        // Unread bytes first in the block.
        engine->data->routines.memmove(AheadData(ahead), reader->cursor, have);
    }
    if (ahead != nullptr && have < ahead->capacity) {
        reader->buffer = AheadData(ahead);
        reader->cursor = reader->buffer;
        reader->end = reader->buffer + have;
        return true;
    }
    const u64 doubled = ahead != nullptr         ? 2ull * ahead->capacity
                        : have < kReadAheadFirst / 2 ? kReadAheadFirst
                                                     : 2ull * have;
    const u32 capacity = static_cast<u32>(doubled < bytes ? doubled : bytes);
    const u32 blockBytes = static_cast<u32>(sizeof(StreamReadAhead)) + capacity;
    if (blockBytes < capacity) {
        RecordError(engine, QR_ERR_IO_FAILURE);
        return false;
    }
    StreamReadAhead* grown;
    if (ahead == nullptr) {
        grown = static_cast<StreamReadAhead*>(Mem(engine)->alloc(engine, blockBytes, 0, 0));
        if (grown == nullptr) return false;
        grown->ownBuffer = reader->buffer;
        if (have > 0) engine->data->routines.memcpy(AheadData(grown), reader->cursor, have);
    } else {
        grown = static_cast<StreamReadAhead*>(Mem(engine)->realloc(engine, ahead, blockBytes, 0, 0));
        if (grown == nullptr) {
            reader->cursor = AheadData(ahead);
            reader->end = reader->cursor + have;
            reader->buffer = reader->cursor;
            return false;
        }
    }
    grown->capacity = capacity;
    reader->ahead = grown;
    reader->buffer = AheadData(grown);
    reader->cursor = reader->buffer;
    reader->end = reader->buffer + have;
    return true;
}

// Reads from the caller's routine until bytes are unread in the reader.
bool ReadAhead(EngineHandle* engine, StreamReader* reader, u32 bytes) {
    while (static_cast<u32>(reader->end - reader->cursor) < bytes) {
        if (reader->refill == nullptr) {
            RecordError(engine, QR_ERR_IO_FAILURE);
            return false;
        }
        const u32 have = static_cast<u32>(reader->end - reader->cursor);
        if (reader->ahead == nullptr || reader->cursor != AheadData(reader->ahead) ||
            have == reader->ahead->capacity) {
            if (!GrowAhead(engine, reader, bytes)) return false;
        }
        // Never more than the check asks for: what follows is read as usual.
        const u32 room = (bytes < reader->ahead->capacity ? bytes : reader->ahead->capacity) - have;
        CallbackCall call{reader->refill, const_cast<u8*>(reader->end), room, reader->user, 0};
        if (!Api(engine)->callRead(engine, &call)) return false;
        if (call.result == 0) {
            RecordError(engine, QR_ERR_IO_FAILURE);
            return false;
        }
        reader->end += call.result;
    }
    return true;
}

bool ReadTyped(EngineHandle* engine, StreamReader* reader, void* dst, u32 elementSize,
               u32 count) {
    u32 bytes = 0;
    if (!ArrayBytes(engine, elementSize, count, &bytes)) return false;
    if (!Take(engine, reader, static_cast<u8*>(dst), bytes)) return false;
    if (StreamReader_swaps(engine, reader) && elementSize > 1) {
        u8* p = static_cast<u8*>(dst);
        for (u32 i = 0; i < count; ++i) {
            BitUtil_reverseBytes(p + static_cast<size_t>(i) * elementSize, elementSize);
        }
    }
    return true;
}

}  // namespace

void StreamReader_setUp(StreamReader* reader, const u8* buffer, const u8* end, u32 bufferSize,
                        IoCallback refill, void* user) {
    reader->bufferSize = bufferSize;
    reader->buffer = buffer;
    reader->end = end;
    reader->cursor = buffer;
    reader->refill = refill;
    reader->user = user;
    reader->swap = 0;
    reader->chunks = nullptr;
    reader->ahead = nullptr;
}

bool StreamReader_init(EngineHandle* engine, StreamReader* reader, IoCallback read, void* user,
                       u32 bufferSize) {
    if (bufferSize == 0) bufferSize = 1;
    const u8* buffer = static_cast<const u8*>(Mem(engine)->calloc(engine, bufferSize, 0, 0));
    StreamReader_setUp(reader, buffer, buffer, buffer != nullptr ? bufferSize : 0, read, user);
    return buffer != nullptr;
}

bool StreamReader_initMemory(EngineHandle* /*engine*/, StreamReader* reader, const u8* begin,
                             const u8* end) {
    StreamReader_setUp(reader, begin, end, 0, nullptr, nullptr);
    return true;
}

void StreamReader_free(EngineHandle* engine, StreamReader* reader) {
    // The data of memory and block readers belong to the caller.
    if (!IsBufferedReader(reader)) return;
    StreamReader_dropReadAhead(engine, reader);
    if (reader->buffer != nullptr) Mem(engine)->free(engine, const_cast<u8*>(reader->buffer));
    reader->buffer = nullptr;
    reader->end = nullptr;
    reader->cursor = nullptr;
}

void StreamReader_reset(EngineHandle* engine, StreamReader* reader) {
    if (!IsBufferedReader(reader)) return;
    StreamReader_dropReadAhead(engine, reader);
    reader->cursor = reader->buffer;
    reader->end = reader->buffer;
}

void StreamReader_dropReadAhead(EngineHandle* engine, StreamReader* reader) {
    StreamReadAhead* ahead = reader->ahead;
    if (ahead == nullptr) return;
    reader->buffer = ahead->ownBuffer;
    reader->cursor = reader->buffer;
    reader->end = reader->buffer;
    reader->ahead = nullptr;
    Mem(engine)->free(engine, ahead);
}

u32 StreamReader_nextBlock(void* /*buffer*/, u32 /*size*/, void* user) {
    BlockIterator* it = static_cast<BlockIterator*>(user);
    while (it->index < it->count) {
        ++it->index;
        if (it->index >= it->count) break;
        if (it->sizes[it->index] != 0) {
            *it->buffer = static_cast<const u8*>(it->blocks[it->index]);
            return it->sizes[it->index];
        }
    }
    return 0;
}

void StreamReader_startBlocks(StreamReader* reader, BlockIterator* it, const void* const* blocks,
                              const u32* sizes, u32 count) {
    *it = BlockIterator{blocks, sizes, count, 0, &reader->buffer};
    const u8* first = static_cast<const u8*>(blocks[0]);
    StreamReader_setUp(reader, first, first + sizes[0], sizes[0], StreamReader_nextBlock, it);
}

bool StreamReader_initBlocks(EngineHandle* engine, StreamReader* reader,
                             const void* const* blocks, const u32* sizes, u32 count) {
    reader->swap = 0;
    reader->chunks = nullptr;
    reader->ahead = nullptr;
    if (count == 0) {
        StreamReader_setUp(reader, nullptr, nullptr, 0, StreamReader_noMoreBlocks, nullptr);
        return true;
    }
    BlockIterator* it =
        static_cast<BlockIterator*>(Mem(engine)->alloc(engine, sizeof(BlockIterator), 0, 0));
    if (it == nullptr) {
        reader->refill = nullptr;
        reader->user = nullptr;
        return false;
    }
    StreamReader_startBlocks(reader, it, blocks, sizes, count);
    return true;
}

bool StreamReader_initBlock(EngineHandle* engine, StreamReader* reader, const void* data,
                            u32 size) {
    // The iterator points at the caller's arrays; for one block the arrays
    // live behind the iterator, in the same allocation, which freeBlocks
    // releases.
    struct SingleBlock {
        BlockIterator it;
        const void* block;
        u32 size;
    };
    SingleBlock* single =
        static_cast<SingleBlock*>(Mem(engine)->alloc(engine, sizeof(SingleBlock), 0, 0));
    reader->swap = 0;
    reader->chunks = nullptr;
    reader->ahead = nullptr;
    if (single == nullptr) {
        reader->refill = nullptr;
        reader->user = nullptr;
        return false;
    }
    single->block = data;
    single->size = size;
    StreamReader_startBlocks(reader, &single->it, &single->block, &single->size, 1);
    return true;
}

void StreamReader_freeBlocks(EngineHandle* engine, StreamReader* reader) {
    if (reader->refill == StreamReader_nextBlock && reader->user != nullptr) {
        Mem(engine)->free(engine, reader->user);
    }
    reader->user = nullptr;
}

u8 StreamReader_swaps(EngineHandle* /*engine*/, StreamReader* reader) {
    return reader->chunks != nullptr ? reader->chunks->swap : reader->swap;
}

bool StreamReader_read(EngineHandle* engine, StreamReader* reader, void* dst, u32 n) {
    if (dst == nullptr && n != 0) {
        RecordError(engine, QR_ERR_INTERNAL);
        return false;
    }
    return Take(engine, reader, static_cast<u8*>(dst), n);
}

bool StreamReader_skip(EngineHandle* engine, StreamReader* reader, u32 n) {
    return Take(engine, reader, nullptr, n);
}

u32 StreamReader_tell(EngineHandle* /*engine*/, StreamReader* reader) {
    return Chunk_position(reader->chunks);
}

bool StreamReader_align(EngineHandle* engine, StreamReader* reader, u32 n) {
    if (n == 0) return true;
    const u32 rest = StreamReader_tell(engine, reader) % n;
    return rest == 0 || StreamReader_skip(engine, reader, n - rest);
}

const u8* StreamReader_peek(EngineHandle* engine, StreamReader* reader) {
    while (reader->cursor == reader->end) {
        if (reader->refill == nullptr) return nullptr;
        u32 got = 0;
        if (!Refill(engine, reader, &got) || got == 0) return nullptr;
    }
    return reader->cursor;
}

bool StreamReader_readU16Array(EngineHandle* engine, StreamReader* reader, u16* dst,
                               u32 count) {
    return ReadTyped(engine, reader, dst, 2, count);
}

bool StreamReader_readU32Array(EngineHandle* engine, StreamReader* reader, u32* dst,
                               u32 count) {
    return ReadTyped(engine, reader, dst, 4, count);
}

bool StreamReader_readElements(EngineHandle* engine, StreamReader* reader, void* dst,
                               u32 elementSize, u32 count) {
    return ReadTyped(engine, reader, dst, elementSize, count);
}

bool StreamReader_checkBytes(EngineHandle* engine, StreamReader* reader, u64 bytes) {
    const ChunkHeader* chunk = reader->chunks;
    const u64 left = chunk == nullptr           ? 0xFFFFFFFFu
                     : chunk->count < chunk->size ? chunk->size - chunk->count
                                                  : 0;
    if (bytes > left) {
        RecordError(engine, QR_ERR_IO_FAILURE);
        return false;
    }
    if (IsBufferedReader(reader)) {
        // Whatever the chunk declares, only the bytes that come vouch for an
        // allocation: they are read ahead, as they arrive.
        return ReadAhead(engine, reader, static_cast<u32>(bytes));
    }
    // Over caller memory the bytes that remain are known.
    if (bytes > BytesLeftInMemory(reader)) {
        RecordError(engine, QR_ERR_IO_FAILURE);
        return false;
    }
    return true;
}

bool StreamReader_checkArray(EngineHandle* engine, StreamReader* reader, u32 elementSize,
                             u32 count, u32* bytes) {
    return ArrayBytes(engine, elementSize, count, bytes) &&
           StreamReader_checkBytes(engine, reader, *bytes);
}

void* StreamReader_readArrayBlock(EngineHandle* engine, StreamReader* reader, u32 elementSize,
                                  u32 count) {
    u32 bytes = 0;
    // Over a read routine the check has read the bytes ahead: the block is
    // sized from bytes that arrived.
    if (elementSize == 0 || !StreamReader_checkArray(engine, reader, elementSize, count, &bytes)) {
        return nullptr;
    }
    u8* block = static_cast<u8*>(Mem(engine)->alloc(engine, bytes != 0 ? bytes : 1, 0, 0));
    if (block == nullptr) return nullptr;
    if (!ReadTyped(engine, reader, block, elementSize, count)) {
        Mem(engine)->free(engine, block);
        return nullptr;
    }
    return block;
}

const u8* StreamReader_mapArray(EngineHandle* engine, StreamReader* reader, u32 elementSize,
                                u32 count) {
    if (IsBufferedReader(reader)) {
        RecordError(engine, QR_ERR_INVALID_OPERATION);
        return nullptr;
    }
    u32 bytes = 0;
    if (!StreamReader_checkArray(engine, reader, elementSize, count, &bytes)) return nullptr;
    if (bytes == 0) return reader->cursor;
    const u8* p = StreamReader_peek(engine, reader);
    if (p == nullptr || static_cast<u32>(reader->end - p) < bytes) {
        RecordError(engine, QR_ERR_IO_FAILURE);
        return nullptr;
    }
    if (!StreamReader_skip(engine, reader, bytes)) return nullptr;
    return p;
}

// Slot 29.
const StreamReaderOps kStreamReaderOps = {
    StreamReader_init,
    StreamReader_initMemory,
    StreamReader_free,
    StreamReader_reset,
    StreamReader_initBlock,
    StreamReader_initBlocks,
    StreamReader_freeBlocks,
    StreamReader_swaps,
    StreamReader_read,
    StreamReader_skip,
    StreamReader_tell,
    StreamReader_align,
    StreamReader_peek,
    StreamReader_readU16Array,
    StreamReader_readU32Array,
    StreamReader_readElements,
};
