// stream_writer.h - buffered output of stored forms (service slot 30,
// StreamWriterOps).
//
// A StreamWriter collects bytes in a buffer from the memory service and
// hands them to the caller's IoCallback, always through the programming
// interface's guarded call. It keeps the stack of open chunks (chunk.h):
// typed values (16-bit, 32-bit and wider elements) go out in the innermost
// chunk's byte order, single bytes and byte strings as they are. With a
// block limit the output is cut into blocks of at most that many bytes,
// separated by write calls of length 0; one write call is never split
// across blocks.
//
// The writer is the caller's record (usually a local); it lives from
// StreamWriter_init to StreamWriter_close, and every chunk opened on it is
// ended before close. False means a code was recorded, except for flush and
// close, which record none of their own.
#ifndef QR_ENGINE_CORE_STREAM_WRITER_H
#define QR_ENGINE_CORE_STREAM_WRITER_H

#include "engine/core/chunk.h"
#include "engine/core/engine.h"

struct StreamWriter {
    u8* buffer;
    u8* bufferEnd;
    u8* cursor;
    IoCallback write;
    void* user;
    u8 swap;         // the stream's own order (cleared by init)
    u32 blockLimit;  // 0 = no blocks
    u32 blockCount;  // bytes put into the buffer since the last block boundary
    ChunkHeader* chunks;  // the innermost open chunk
};

// Slot 30.
struct StreamWriterOps {
    bool (*init)(EngineHandle* engine, StreamWriter* writer, IoCallback write, void* user,
                 u32 bufferSize, u32 blockLimit);
    bool (*close)(EngineHandle* engine, StreamWriter* writer);
    u8 (*swaps)(EngineHandle* engine, StreamWriter* writer);
    bool (*write)(EngineHandle* engine, StreamWriter* writer, const void* data, u32 n);
    bool (*writeZeros)(EngineHandle* engine, StreamWriter* writer, u32 n);
    u32 (*tell)(EngineHandle* engine, StreamWriter* writer);
    bool (*align)(EngineHandle* engine, StreamWriter* writer, u32 n);
    bool (*flush)(EngineHandle* engine, StreamWriter* writer);
    bool (*checkBlock)(EngineHandle* engine, StreamWriter* writer, u32 n);
    bool (*writeU16Array)(EngineHandle* engine, StreamWriter* writer, const u16* values,
                          u32 count);
    bool (*writeU32Array)(EngineHandle* engine, StreamWriter* writer, const u32* values,
                          u32 count);
    bool (*writeElements)(EngineHandle* engine, StreamWriter* writer, const void* values,
                          u32 elementSize, u32 count);
    bool (*write8A)(EngineHandle* engine, StreamWriter* writer, u32 value);
    bool (*write8B)(EngineHandle* engine, StreamWriter* writer, u32 value);
    bool (*write8C)(EngineHandle* engine, StreamWriter* writer, u32 value);
    bool (*write8D)(EngineHandle* engine, StreamWriter* writer, u32 value);
    bool (*write8E)(EngineHandle* engine, StreamWriter* writer, u32 value);
    bool (*write16A)(EngineHandle* engine, StreamWriter* writer, u32 value);
    bool (*write16B)(EngineHandle* engine, StreamWriter* writer, u32 value);
    bool (*write16C)(EngineHandle* engine, StreamWriter* writer, u32 value);
    bool (*write16D)(EngineHandle* engine, StreamWriter* writer, u32 value);
    bool (*write32A)(EngineHandle* engine, StreamWriter* writer, u32 value);
    bool (*write32B)(EngineHandle* engine, StreamWriter* writer, u32 value);
    bool (*write32C)(EngineHandle* engine, StreamWriter* writer, u32 value);
    bool (*write32D)(EngineHandle* engine, StreamWriter* writer, f32 value);
    bool (*write64)(EngineHandle* engine, StreamWriter* writer, double value);
};

extern const StreamWriterOps kStreamWriterOps;

// Allocates a buffer of bufferSize bytes (at least 1; failure: false with 1
// recorded) and prepares the writer over write/user: cursor at the start,
// swap cleared, blockCount 0, no chunk open. write may be NULL (nothing can
// be flushed then).
bool StreamWriter_init(EngineHandle* engine, StreamWriter* writer, IoCallback write, void* user,
                       u32 bufferSize, u32 blockLimit);

// Flushes, then frees the buffer whatever the flush gave; the flush's result.
bool StreamWriter_close(EngineHandle* engine, StreamWriter* writer);

// 1 when typed values are swapped now: the innermost open chunk's swap, else
// the stream's own.
u8 StreamWriter_swaps(EngineHandle* engine, StreamWriter* writer);

// Appends n bytes (zero bytes for writeZeros) within the block limit: a
// write longer than the limit, or a block boundary that cannot be made,
// records ERR_BLOCK_LIMIT; a callback that takes fewer bytes than offered
// (or no callback when the buffer is full) records 6; the innermost chunk
// counts only the bytes that went out.
bool StreamWriter_write(EngineHandle* engine, StreamWriter* writer, const void* data, u32 n);
bool StreamWriter_writeZeros(EngineHandle* engine, StreamWriter* writer, u32 n);

// The position: the sum over the open chunks of their count plus 8; 0 with no
// chunk open.
u32 StreamWriter_tell(EngineHandle* engine, StreamWriter* writer);

// Writes zero bytes until tell is a multiple of n (n 0 does nothing).
bool StreamWriter_align(EngineHandle* engine, StreamWriter* writer, u32 n);

// Hands the buffered bytes to the callback: true when it took every one (or
// nothing was buffered); false without a code otherwise or without callback.
bool StreamWriter_flush(EngineHandle* engine, StreamWriter* writer);

// Makes room for an n-byte write within the block limit: flushes and marks a
// block boundary (a write call of length 0, which must answer 0) when the
// current block cannot take n more bytes. n above the limit records
// ERR_BLOCK_LIMIT.
bool StreamWriter_checkBlock(EngineHandle* engine, StreamWriter* writer, u32 n);

// Typed arrays in the current order: one write when not swapping, element
// by element (each byte-reversed) when swapping. 32-bit floats go through
// writeU32Array, doubles through writeElements with element size 8.
bool StreamWriter_writeU16Array(EngineHandle* engine, StreamWriter* writer, const u16* values,
                                u32 count);
bool StreamWriter_writeU32Array(EngineHandle* engine, StreamWriter* writer, const u32* values,
                                u32 count);
bool StreamWriter_writeElements(EngineHandle* engine, StreamWriter* writer, const void* values,
                                u32 elementSize, u32 count);

// One-value writers. write8A-write8E write the value's low byte;
// write16A-write16D its low 16 bits as a typed value; write32A-write32C a
// 32-bit integer and write32D a 32-bit float as a typed value; write64 a
// double as an 8-byte typed value. Entries of one width write alike.
bool StreamWriter_write8A(EngineHandle* engine, StreamWriter* writer, u32 value);
bool StreamWriter_write8B(EngineHandle* engine, StreamWriter* writer, u32 value);
bool StreamWriter_write8C(EngineHandle* engine, StreamWriter* writer, u32 value);
bool StreamWriter_write8D(EngineHandle* engine, StreamWriter* writer, u32 value);
bool StreamWriter_write8E(EngineHandle* engine, StreamWriter* writer, u32 value);
bool StreamWriter_write16A(EngineHandle* engine, StreamWriter* writer, u32 value);
bool StreamWriter_write16B(EngineHandle* engine, StreamWriter* writer, u32 value);
bool StreamWriter_write16C(EngineHandle* engine, StreamWriter* writer, u32 value);
bool StreamWriter_write16D(EngineHandle* engine, StreamWriter* writer, u32 value);
bool StreamWriter_write32A(EngineHandle* engine, StreamWriter* writer, u32 value);
bool StreamWriter_write32B(EngineHandle* engine, StreamWriter* writer, u32 value);
bool StreamWriter_write32C(EngineHandle* engine, StreamWriter* writer, u32 value);
bool StreamWriter_write32D(EngineHandle* engine, StreamWriter* writer, f32 value);
bool StreamWriter_write64(EngineHandle* engine, StreamWriter* writer, double value);

// ---- Pieces for writers whose memory comes from elsewhere -----------------------
//
// StreamWriter_init and the swapped element writes take their memory from
// the memory service; a writer that allocates its own (the tools' writer)
// uses these, so that it writes with the same code.

// Sets every field of a writer over buffer (bufferSize bytes; NULL leaves
// the writer without a buffer) and write/user: cursor at the start, swap
// cleared, blockCount 0, no chunk open.
void StreamWriter_setUp(StreamWriter* writer, u8* buffer, u32 bufferSize, IoCallback write,
                        void* user, u32 blockLimit);

// Writes count elements of elementSize bytes, each one byte-reversed in
// scratch (room for one element) and written by itself; false at the first
// write that fails.
bool StreamWriter_writeSwapped(EngineHandle* engine, StreamWriter* writer, const void* values,
                               u32 elementSize, u32 count, u8* scratch);

#endif  // QR_ENGINE_CORE_STREAM_WRITER_H
