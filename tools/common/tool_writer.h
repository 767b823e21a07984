// tool_writer.h - the tools' stream writer: the engine's StreamWriter with a
// buffer from the C library's heap instead of the engine's memory service.
//
// A ToolWriter is a StreamWriter record, field for field; only its buffer
// (and the scratch element of a swapped ToolWriter_writeElements) come from
// malloc and go back with free. Every transfer is the engine's own code:
// bytes reach the caller's IoCallback through the programming interface's
// guarded call, errors go to the engine's error stack, chunks open and end
// with the engine's chunk operations. The writer's swap query, position and
// flush are the engine's StreamWriter_swaps, _tell and _flush.
#ifndef QR_TOOLS_COMMON_TOOL_WRITER_H
#define QR_TOOLS_COMMON_TOOL_WRITER_H

#include "engine/core/engine.h"
#include "engine/core/stream_writer.h"

// Sets the writer up over write/user with a malloc'd buffer of bufferSize
// bytes (at least 1): cursor at the start, swap cleared, no block counted,
// no chunk open. False, with no code recorded, when the buffer cannot be
// allocated.
bool ToolWriter_init(EngineHandle* engine, StreamWriter* writer, IoCallback write, void* user,
                     u32 bufferSize, u32 blockLimit);

// Flushes the buffered bytes through the callback, then frees the buffer
// and clears the pointer whatever the flush gave. False when the flush
// failed (no code of its own).
bool ToolWriter_close(EngineHandle* engine, StreamWriter* writer);

// StreamWriter_checkBlock, _write, _writeZeros, _align, _writeU16Array and
// _writeU32Array.
bool ToolWriter_checkBlock(EngineHandle* engine, StreamWriter* writer, u32 n);
bool ToolWriter_write(EngineHandle* engine, StreamWriter* writer, const void* data, u32 n);
bool ToolWriter_writeZeros(EngineHandle* engine, StreamWriter* writer, u32 n);
bool ToolWriter_align(EngineHandle* engine, StreamWriter* writer, u32 n);
bool ToolWriter_writeU16Array(EngineHandle* engine, StreamWriter* writer, const u16* values,
                              u32 count);
bool ToolWriter_writeU32Array(EngineHandle* engine, StreamWriter* writer, const u32* values,
                              u32 count);

// Writes count elements of elementSize bytes in the current order: one write
// when not swapping; when swapping, each element byte-reversed in a scratch
// element from malloc, freed on every path (no memory: false, code 1).
bool ToolWriter_writeElements(EngineHandle* engine, StreamWriter* writer, const void* values,
                              u32 elementSize, u32 count);

// One-value writers, as StreamWriter_write8A-8E, 16A-16D, 32A-32C, 32D
// (the float) and 64 (an 8-byte double).
bool ToolWriter_writeU8(EngineHandle* engine, StreamWriter* writer, u32 value);
bool ToolWriter_writeU8B(EngineHandle* engine, StreamWriter* writer, u32 value);
bool ToolWriter_writeU8C(EngineHandle* engine, StreamWriter* writer, u32 value);
bool ToolWriter_writeU8D(EngineHandle* engine, StreamWriter* writer, u32 value);
bool ToolWriter_writeU8E(EngineHandle* engine, StreamWriter* writer, u32 value);
bool ToolWriter_writeU16(EngineHandle* engine, StreamWriter* writer, u32 value);
bool ToolWriter_writeU16B(EngineHandle* engine, StreamWriter* writer, u32 value);
bool ToolWriter_writeU16C(EngineHandle* engine, StreamWriter* writer, u32 value);
bool ToolWriter_writeU16D(EngineHandle* engine, StreamWriter* writer, u32 value);
bool ToolWriter_writeU32(EngineHandle* engine, StreamWriter* writer, u32 value);
bool ToolWriter_writeU32B(EngineHandle* engine, StreamWriter* writer, u32 value);
bool ToolWriter_writeU32C(EngineHandle* engine, StreamWriter* writer, u32 value);
bool ToolWriter_writeF32(EngineHandle* engine, StreamWriter* writer, f32 value);
bool ToolWriter_writeU64(EngineHandle* engine, StreamWriter* writer, double value);

#endif  // QR_TOOLS_COMMON_TOOL_WRITER_H
