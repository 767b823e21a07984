// chunk.h - the chunk layer of stored resources (service slot 28, ChunkOps).
//
// Every stored form is a tree of chunks. A chunk is an 8-byte header
// {u16 tag, u16 version, u32 size} and a body, all in one byte order chosen
// when the chunk is opened. The tag is 0xFExx with xx never 0xFE, so a
// reader tells the order from the tag alone: read in the order current where
// the chunk begins, 0xFExx means the same order, 0xxxFE the other one.
//
// Size accounting: each open chunk counts the body bytes written or read
// while it is the innermost one; the headers of nested chunks count nowhere,
// and a nested chunk's count is added to its parent's when it ends. A
// written chunk whose count ends below its declared size is filled with
// 0xFF bytes; a count above it is an overrun (ERR_CHUNK_OVERRUN). A reader
// that ends a chunk early skips the rest of its declared size.
//
// Chunk records belong to whoever opens the chunk (usually a local) and are
// linked into the stream until the chunk ends; chunks end in the reverse
// order of their opening. After a failed beginRead or beginWrite the caller
// abandons the stream.
#ifndef QR_ENGINE_CORE_CHUNK_H
#define QR_ENGINE_CORE_CHUNK_H

#include "engine/core/engine.h"

struct StreamReader;
struct StreamWriter;

struct ChunkHeader {
    u16 tag;
    u16 version;
    u32 size;             // declared body size (accounting above)
    u8 swap;              // typed values byte-swapped relative to the host
    ChunkHeader* parent;  // the enclosing open chunk, NULL at the top
    u32 count;            // body bytes produced or consumed so far
};

// Bytes of a stored chunk header.
constexpr u32 CHUNK_HEADER_SIZE = 8;

// Tags of the resource classes and of a stored neural network.
constexpr u16 CHUNK_TAG_CHAR_CLASSIFIER = 0xFEAA;
constexpr u16 CHUNK_TAG_KNOWLEDGE = 0xFECA;
constexpr u16 CHUNK_TAG_COMPOSITE = 0xFEFA;
constexpr u16 CHUNK_TAG_NEURAL_NET = 0xFEA0;

// Slot 28.
struct ChunkOps {
    bool (*beginRead)(EngineHandle* engine, ChunkHeader* chunk, StreamReader* reader);
    bool (*endRead)(EngineHandle* engine, ChunkHeader* chunk, StreamReader* reader);
    bool (*endReadNoSkip)(EngineHandle* engine, ChunkHeader* chunk, StreamReader* reader);
    bool (*beginWrite)(EngineHandle* engine, ChunkHeader* chunk, StreamWriter* writer, u16 tag,
                       u16 version, u32 size, u8 swap);
    bool (*endWrite)(EngineHandle* engine, ChunkHeader* chunk, StreamWriter* writer);
    void (*endWriteNoPad)(EngineHandle* engine, ChunkHeader* chunk, StreamWriter* writer);
};

extern const ChunkOps kChunkOps;

// Whether tag has the form 0xFExx (xx not 0xFE) that a chunk is written with.
constexpr bool Chunk_isValidTag(u16 tag) {
    return (tag >> 8) == 0xFE && (tag & 0xFF) != 0xFE;
}

// Reads a chunk header and opens the chunk: fills tag (in its 0xFExx form),
// version, size and swap. A tag of neither form records ERR_BAD_CHUNK_TAG; a
// short read records 6.
bool Chunk_beginRead(EngineHandle* engine, ChunkHeader* chunk, StreamReader* reader);

// Closes the innermost chunk after reading: a count above the size records
// ERR_CHUNK_OVERRUN; a count below it skips the rest (a short skip records
// 6). The count goes to the parent and the chunk is popped in every case.
bool Chunk_endRead(EngineHandle* engine, ChunkHeader* chunk, StreamReader* reader);

// Checks the overrun and pops the chunk, without skipping and without
// adding to the parent's count.
bool Chunk_endReadNoSkip(EngineHandle* engine, ChunkHeader* chunk, StreamReader* reader);

// Opens a chunk on the writer and writes its header in the chunk's order
// (swap 1: the other order than the host's). A tag not of the form 0xFExx or
// 0xxxFE gives false without a code and opens nothing.
bool Chunk_beginWrite(EngineHandle* engine, ChunkHeader* chunk, StreamWriter* writer, u16 tag,
                      u16 version, u32 size, u8 swap);

// Closes the innermost chunk after writing: fills with 0xFF up to the
// declared size, or records ERR_CHUNK_OVERRUN (no filler) when the body is
// longer. The count goes to the parent and the chunk is popped in every
// case. A chunk that is not the writer's innermost open chunk (a failed
// beginWrite) gives false and changes nothing.
bool Chunk_endWrite(EngineHandle* engine, ChunkHeader* chunk, StreamWriter* writer);

// Pops the chunk without the size check and without filler.
void Chunk_endWriteNoPad(EngineHandle* engine, ChunkHeader* chunk, StreamWriter* writer);

// The position of a stream (StreamReader_tell, StreamWriter_tell) whose
// innermost open chunk is innermost: the sum over the open chunks of their
// count plus the header's 8 bytes; 0 when no chunk is open.
u32 Chunk_position(const ChunkHeader* innermost);

#endif  // QR_ENGINE_CORE_CHUNK_H
