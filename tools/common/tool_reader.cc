// tool_reader.cc - the tools' stream reader (ToolReader).
//
// Only the allocations differ from the engine's reader, so the record is set
// up with the engine's own set-up routines (the block reader with the
// engine's next-block routine) and every transfer is handed to the engine's
// StreamReader operations on the same record.
#include "tools/common/tool_reader.h"

#include <cstdio>
#include <cstdlib>

#include "tools/common/tool_stream.h"

namespace {

bool IsBlockReader(const StreamReader* reader) {
    return reader->refill == StreamReader_nextBlock || reader->refill == ToolReader_noBlockData;
}

void StartEmpty(StreamReader* reader) {
    StreamReader_setUp(reader, nullptr, nullptr, 0, ToolReader_noBlockData, nullptr);
}

// A block iterator that carries its own arrays (for ToolReader_initBlocksVa).
struct OwnedBlocks {
    BlockIterator it;  // first member: freed through the iterator's address
    const void** blocks;
    u32* sizes;
};

}  // namespace

bool ToolReader_init(EngineHandle* /*engine*/, StreamReader* reader, IoCallback read, void* user,
                     u32 bufferSize) {
    if (bufferSize == 0) bufferSize = 1;
    const u8* buffer = static_cast<const u8*>(std::calloc(bufferSize, 1));
    StreamReader_setUp(reader, buffer, buffer, buffer != nullptr ? bufferSize : 0, read, user);
    return buffer != nullptr;
}

bool ToolReader_initBuffered(EngineHandle* engine, StreamReader* reader, IoCallback read,
                             void* user, u32 bufferSize) {
    return ToolReader_init(engine, reader, read, user, bufferSize);
}

void ToolReader_free(EngineHandle* engine, StreamReader* reader) {
    if (reader->bufferSize == 0 || IsBlockReader(reader)) return;  // the caller's data
    // A check may have read ahead into a block of the engine's memory.
    StreamReader_dropReadAhead(engine, reader);
    std::free(const_cast<u8*>(reader->buffer));
    reader->buffer = nullptr;
    reader->end = nullptr;
    reader->cursor = nullptr;
}

bool ToolReader_freeBuffered(EngineHandle* engine, StreamReader* reader) {
    ToolReader_free(engine, reader);
    return true;
}

bool ToolReader_initBlocks(EngineHandle* /*engine*/, StreamReader* reader,
                           const void* const* blocks, const u32* sizes, u32 count) {
    if (count == 0) {
        StartEmpty(reader);
        return true;
    }
    BlockIterator* it = static_cast<BlockIterator*>(std::malloc(sizeof(BlockIterator)));
    if (it == nullptr) {
        reader->refill = nullptr;
        reader->user = nullptr;
        return false;
    }
    StreamReader_startBlocks(reader, it, blocks, sizes, count);
    return true;
}

bool ToolReader_initBlocksVa(EngineHandle* /*engine*/, StreamReader* reader, u32 count,
                             va_list args) {
    if (count == 0) {
        StartEmpty(reader);
        return true;
    }
    const size_t arrays = (sizeof(const void*) + sizeof(u32)) * static_cast<size_t>(count);
    OwnedBlocks* owned = static_cast<OwnedBlocks*>(std::malloc(sizeof(OwnedBlocks) + arrays));
    if (owned == nullptr) {
        reader->refill = nullptr;
        reader->user = nullptr;
        return false;
    }
    owned->blocks = reinterpret_cast<const void**>(owned + 1);
    owned->sizes = reinterpret_cast<u32*>(owned->blocks + count);
    for (u32 i = 0; i < count; ++i) {
        owned->blocks[i] = va_arg(args, const void*);
        owned->sizes[i] = va_arg(args, u32);
    }
    StreamReader_startBlocks(reader, &owned->it, owned->blocks, owned->sizes, count);
    return true;
}

u32 ToolReader_noBlockData(void* /*buffer*/, u32 /*size*/, void* /*user*/) { return 0; }

void ToolReader_freeBlocks(EngineHandle* /*engine*/, StreamReader* reader) {
    if (reader->refill == StreamReader_nextBlock) std::free(reader->user);
    reader->user = nullptr;
}

bool ToolReader_align(EngineHandle* engine, StreamReader* reader, u32 n) {
    return StreamReader_align(engine, reader, n);
}

bool ToolReader_readU16Array(EngineHandle* engine, StreamReader* reader, u16* dst, u32 count) {
    return StreamReader_readU16Array(engine, reader, dst, count);
}

bool ToolReader_readU32Array(EngineHandle* engine, StreamReader* reader, u32* dst, u32 count) {
    return StreamReader_readU32Array(engine, reader, dst, count);
}

bool ToolReader_readElements(EngineHandle* engine, StreamReader* reader, void* dst,
                             u32 elementSize, u32 count) {
    return StreamReader_readElements(engine, reader, dst, elementSize, count);
}

i32 ToolReader_readLine(EngineHandle* engine, StreamReader* reader, char* buffer, u32 size) {
    if (buffer == nullptr || size == 0 || size > 0x7FFFFFFFu) {
        RecordError(engine, QR_ERR_INVALID_VALUE);
        return -1;
    }
    u32 stored = 0;
    while (stored < size - 1) {
        u8 byte = 0;
        if (!StreamReader_read(engine, reader, &byte, 1)) {
            i32 code = Errors(engine)->pop(engine);
            // A file in error delivers nothing, which the reader takes for the
            // end of the input: look at the file itself.
            bool fileFailed = reader->refill == ToolStream_fileRead && reader->user != nullptr &&
                              std::ferror(static_cast<FILE*>(reader->user));
            if (code != QR_ERR_IO_FAILURE || fileFailed) {
                RecordError(engine, code);
                return -1;
            }
            break;
        }
        if (byte == '\r') continue;
        buffer[stored++] = static_cast<char>(byte);
        if (byte == '\n') break;
    }
    buffer[stored] = '\0';
    return static_cast<i32>(stored);
}
