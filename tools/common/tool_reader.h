// tool_reader.h - the tools' stream reader: the engine's StreamReader with
// buffers and block iterators from the C library's heap instead of the
// engine's memory service.
//
// A ToolReader is a StreamReader record, field for field. Buffered readers
// take a zero-filled buffer from calloc, block readers a BlockIterator from
// malloc; free releases both. Every transfer is the engine's own code: data
// come from the caller's refill routine through the programming interface's
// guarded call (a block reader moves to the next block with the engine's
// next-block routine), errors go to the engine's error stack. The reader
// operations that need no allocation (over memory, reset, read, skip,
// position, peek, the swap query) are the engine's StreamReader operations
// themselves.
#ifndef QR_TOOLS_COMMON_TOOL_READER_H
#define QR_TOOLS_COMMON_TOOL_READER_H

#include <cstdarg>

#include "engine/core/engine.h"
#include "engine/core/stream_reader.h"

// A reader over the caller's read routine with a calloc'd buffer of
// bufferSize bytes (at least 1), empty at first. False, with no code, when
// the buffer cannot be allocated.
bool ToolReader_init(EngineHandle* engine, StreamReader* reader, IoCallback read, void* user,
                     u32 bufferSize);
bool ToolReader_initBuffered(EngineHandle* engine, StreamReader* reader, IoCallback read,
                             void* user, u32 bufferSize);

// Frees the buffer of a reader from ToolReader_init and clears the pointers.
void ToolReader_free(EngineHandle* engine, StreamReader* reader);
// The same; always true.
bool ToolReader_freeBuffered(EngineHandle* engine, StreamReader* reader);

// A reader over count caller blocks, read in order without copying (empty
// blocks are passed over). The caller's arrays must outlive the reader. With
// count 0 the reader yields nothing and nothing is allocated; otherwise a
// BlockIterator comes from malloc (false, no code, when it cannot). The
// reader moves to the next block (whatever its size) as the engine's block
// reader does, so the blocks may lie in read-only memory and arrays in them
// can be mapped in place. Released with ToolReader_freeBlocks.
bool ToolReader_initBlocks(EngineHandle* engine, StreamReader* reader,
                           const void* const* blocks, const u32* sizes, u32 count);

// ToolReader_initBlocks over count blocks given in args as pairs
// (const void* block, u32 size); the arrays are kept with the iterator.
bool ToolReader_initBlocksVa(EngineHandle* engine, StreamReader* reader, u32 count,
                             va_list args);

// The refill routine of a block reader without blocks: always 0 bytes.
u32 ToolReader_noBlockData(void* buffer, u32 size, void* user);

// Frees a block reader's iterator, if it has one.
void ToolReader_freeBlocks(EngineHandle* engine, StreamReader* reader);

// StreamReader_align, _readU16Array, _readU32Array and _readElements.
bool ToolReader_align(EngineHandle* engine, StreamReader* reader, u32 n);
bool ToolReader_readU16Array(EngineHandle* engine, StreamReader* reader, u16* dst, u32 count);
bool ToolReader_readU32Array(EngineHandle* engine, StreamReader* reader, u32* dst, u32 count);
bool ToolReader_readElements(EngineHandle* engine, StreamReader* reader, void* dst,
                             u32 elementSize, u32 count);

// Reads one line into buffer[0..size), one byte at a time: every byte but CR
// is stored; the line ends after its LF (which is stored) or when size - 1
// bytes are stored, and a NUL follows. Returns the number of bytes stored
// (0 once the input has ended). When the input ends inside the read, the
// engine's input/output code is taken off the error stack and the line so
// far is answered; a failed read of a file opened by ToolStream that is in
// error, or any other failure, leaves its code on the stack and answers -1.
// size 0 (or a NULL buffer) answers -1 with QR_ERR_INVALID_VALUE.
i32 ToolReader_readLine(EngineHandle* engine, StreamReader* reader, char* buffer, u32 size);

#endif  // QR_TOOLS_COMMON_TOOL_READER_H
