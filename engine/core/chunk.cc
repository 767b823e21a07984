// chunk.cc - the chunk layer of stored resources (service slot 28,
// ChunkOps): chunk headers, byte order by tag, size accounting, filler.
#include "engine/core/chunk.h"

#include "engine/core/stream_reader.h"
#include "engine/core/stream_writer.h"

namespace {

// Whether a tag read in the enclosing order names the same order (0xFExx)
// or the other one (0xxxFE).
constexpr bool IsSameOrderTag(u16 tag) { return (tag >> 8) == 0xFE && (tag & 0xFF) != 0xFE; }
constexpr bool IsOtherOrderTag(u16 tag) { return (tag & 0xFF) == 0xFE && (tag >> 8) != 0xFE; }

}  // namespace

bool Chunk_beginRead(EngineHandle* engine, ChunkHeader* chunk, StreamReader* reader) {
    const u8 enclosing = StreamReader_swaps(engine, reader);
    u16 tag = 0;
    if (!StreamReader_readU16Array(engine, reader, &tag, 1)) return false;
    if (IsSameOrderTag(tag)) {
        chunk->swap = enclosing;
    } else if (IsOtherOrderTag(tag)) {
        tag = static_cast<u16>(tag << 8 | tag >> 8);
        chunk->swap = enclosing ? 0 : 1;
    } else {
        RecordError(engine, ERR_BAD_CHUNK_TAG);
        return false;
    }
    chunk->tag = tag;
    chunk->parent = reader->chunks;
    chunk->count = 0;
    reader->chunks = chunk;
    const bool ok = StreamReader_readU16Array(engine, reader, &chunk->version, 1) &&
                    StreamReader_readU32Array(engine, reader, &chunk->size, 1);
    chunk->count = 0;
    // The tag was counted in the enclosing chunk; no header byte counts.
    if (chunk->parent != nullptr) chunk->parent->count -= 2;
    if (!ok) {
        // A header cut short: the chunk leaves the stream again, so that the
        // stream never points at a record its caller abandons.
        reader->chunks = chunk->parent;
        return false;
    }
    return true;
}

bool Chunk_endRead(EngineHandle* engine, ChunkHeader* chunk, StreamReader* reader) {
    if (reader->chunks != chunk) return false;
    bool ok = true;
    if (chunk->count > chunk->size) {
        RecordError(engine, ERR_CHUNK_OVERRUN);
        ok = false;
    } else if (chunk->count < chunk->size) {
        ok = StreamReader_skip(engine, reader, chunk->size - chunk->count);
    }
    if (chunk->parent != nullptr) chunk->parent->count += chunk->count;
    reader->chunks = chunk->parent;
    return ok;
}

bool Chunk_endReadNoSkip(EngineHandle* engine, ChunkHeader* chunk, StreamReader* reader) {
    if (reader->chunks != chunk) return false;
    bool ok = true;
    if (chunk->count > chunk->size) {
        RecordError(engine, ERR_CHUNK_OVERRUN);
        ok = false;
    }
    reader->chunks = chunk->parent;
    return ok;
}

bool Chunk_beginWrite(EngineHandle* engine, ChunkHeader* chunk, StreamWriter* writer, u16 tag,
                      u16 version, u32 size, u8 swap) {
    if (!IsSameOrderTag(tag) && !IsOtherOrderTag(tag)) return false;
    chunk->tag = tag;
    chunk->version = version;
    chunk->size = size;
    chunk->swap = swap;
    chunk->parent = writer->chunks;
    chunk->count = 0;
    writer->chunks = chunk;
    const bool ok = StreamWriter_writeU16Array(engine, writer, &chunk->tag, 1) &&
                    StreamWriter_writeU16Array(engine, writer, &chunk->version, 1) &&
                    StreamWriter_writeU32Array(engine, writer, &chunk->size, 1);
    chunk->count = 0;
    if (!ok) {
        // A header that did not go out: the chunk leaves the stream, so that
        // no filler follows a broken header.
        writer->chunks = chunk->parent;
        return false;
    }
    return true;
}

bool Chunk_endWrite(EngineHandle* engine, ChunkHeader* chunk, StreamWriter* writer) {
    if (writer->chunks != chunk) return false;
    bool ok = true;
    if (chunk->count > chunk->size) {
        RecordError(engine, ERR_CHUNK_OVERRUN);
        ok = false;
    } else {
        static const u8 kFiller = 0xFF;
        while (chunk->count < chunk->size) {
            if (!StreamWriter_write(engine, writer, &kFiller, 1)) {
                ok = false;
                break;
            }
        }
    }
    if (chunk->parent != nullptr) chunk->parent->count += chunk->count;
    writer->chunks = chunk->parent;
    return ok;
}

void Chunk_endWriteNoPad(EngineHandle* /*engine*/, ChunkHeader* chunk, StreamWriter* writer) {
    if (writer->chunks != chunk) return;
    if (chunk->parent != nullptr) chunk->parent->count += chunk->count;
    writer->chunks = chunk->parent;
}

u32 Chunk_position(const ChunkHeader* innermost) {
    u32 position = 0;
    for (const ChunkHeader* c = innermost; c != nullptr; c = c->parent) {
        position += c->count + CHUNK_HEADER_SIZE;
    }
    return position;
}

// Slot 28.
const ChunkOps kChunkOps = {
    Chunk_beginRead,
    Chunk_endRead,
    Chunk_endReadNoSkip,
    Chunk_beginWrite,
    Chunk_endWrite,
    Chunk_endWriteNoPad,
};
