// tool_writer.cc - the tools' stream writer (ToolWriter).
//
// Only the allocations differ from the engine's writer, so the record is set
// up with the engine's StreamWriter_setUp and everything else is handed to
// the engine's StreamWriter operations on the same record.
#include "tools/common/tool_writer.h"

#include <cstdlib>

// Runs the engine's stream writer on a buffer from malloc. ToolWriter_init allocates the buffer
// and has StreamWriter_setUp fill in the record; the write functions then work on that record
// through the engine and return its answer. ToolWriter_close ends the sequence and is what returns
// the buffer to the C library's heap, so each successful init needs one. ToolWriter_writeElements
// does more than forward: it checks the total size and allocates a scratch element when bytes must
// be swapped.
bool ToolWriter_init(EngineHandle* /*engine*/, StreamWriter* writer, IoCallback write,
                     void* user, u32 bufferSize, u32 blockLimit) {
    // malloc(0) may answer null, which would pass for a failed allocation, or a pointer to no
    // usable byte; asking for one byte avoids both.
    if (bufferSize == 0) bufferSize = 1;
    u8* buffer = static_cast<u8*>(std::malloc(bufferSize));
    if (buffer == nullptr) return false;
    // From here the record holds the buffer. On the failure above the record was not touched, so
    // there is nothing to close.
    StreamWriter_setUp(writer, buffer, bufferSize, write, user, blockLimit);
    return true;
}

bool ToolWriter_close(EngineHandle* engine, StreamWriter* writer) {
    // The flush needs the buffered bytes, so it comes before the free; its answer is kept until
    // the cleanup is done.
    bool flushed = StreamWriter_flush(engine, writer);
    std::free(writer->buffer);
    writer->buffer = nullptr;
    // This and cursor referred to the freed buffer, so they are cleared with it. user is left
    // alone, since ToolStream_closeOutputFile still takes the FILE* from it.
    writer->bufferEnd = nullptr;
    writer->cursor = nullptr;
    return flushed;
}

bool ToolWriter_checkBlock(EngineHandle* engine, StreamWriter* writer, u32 n) {
    return StreamWriter_checkBlock(engine, writer, n);
}

bool ToolWriter_write(EngineHandle* engine, StreamWriter* writer, const void* data, u32 n) {
    return StreamWriter_write(engine, writer, data, n);
}

bool ToolWriter_writeZeros(EngineHandle* engine, StreamWriter* writer, u32 n) {
    return StreamWriter_writeZeros(engine, writer, n);
}

bool ToolWriter_align(EngineHandle* engine, StreamWriter* writer, u32 n) {
    return StreamWriter_align(engine, writer, n);
}

bool ToolWriter_writeU16Array(EngineHandle* engine, StreamWriter* writer, const u16* values,
                              u32 count) {
    return StreamWriter_writeU16Array(engine, writer, values, count);
}

bool ToolWriter_writeU32Array(EngineHandle* engine, StreamWriter* writer, const u32* values,
                              u32 count) {
    return StreamWriter_writeU32Array(engine, writer, values, count);
}

bool ToolWriter_writeElements(EngineHandle* engine, StreamWriter* writer, const void* values,
                              u32 elementSize, u32 count) {
    // Multiplied in 64 bits: 65536 elements of 65536 bytes make 4294967296, which would wrap to 0
    // in a u32 and pass for an empty write.
    const u64 total = static_cast<u64>(elementSize) * count;
    // Elements of one byte have no order to reverse and go out directly even when swapping. Size 0
    // takes this path too, so the malloc below is not asked for 0 bytes.
    if (!StreamWriter_swaps(engine, writer) || elementSize <= 1) {
        // StreamWriter_write takes a u32 length; a larger total is refused before a byte is
        // written.
        if (total > 0xFFFFFFFFu) {
            RecordError(engine, QR_ERR_IO_FAILURE);
            return false;
        }
        return StreamWriter_write(engine, writer, values, static_cast<u32>(total));
    }
    // One element is enough whatever the count: 1000 doubles need 8 bytes of scratch. The caller's
    // values are const and cannot be reversed in place.
    u8* scratch = static_cast<u8*>(std::malloc(elementSize));
    if (scratch == nullptr) {
        // Records a code, unlike ToolWriter_init, which fails without one.
        RecordError(engine, QR_ERR_OUT_OF_MEMORY);
        return false;
    }
    const bool ok = StreamWriter_writeSwapped(engine, writer, values, elementSize, count, scratch);
    std::free(scratch);
    return ok;
}

bool ToolWriter_writeU8(EngineHandle* engine, StreamWriter* writer, u32 value) {
    return StreamWriter_write8A(engine, writer, value);
}
bool ToolWriter_writeU8B(EngineHandle* engine, StreamWriter* writer, u32 value) {
    return StreamWriter_write8B(engine, writer, value);
}
bool ToolWriter_writeU8C(EngineHandle* engine, StreamWriter* writer, u32 value) {
    return StreamWriter_write8C(engine, writer, value);
}
bool ToolWriter_writeU8D(EngineHandle* engine, StreamWriter* writer, u32 value) {
    return StreamWriter_write8D(engine, writer, value);
}
bool ToolWriter_writeU8E(EngineHandle* engine, StreamWriter* writer, u32 value) {
    return StreamWriter_write8E(engine, writer, value);
}
bool ToolWriter_writeU16(EngineHandle* engine, StreamWriter* writer, u32 value) {
    return StreamWriter_write16A(engine, writer, value);
}
bool ToolWriter_writeU16B(EngineHandle* engine, StreamWriter* writer, u32 value) {
    return StreamWriter_write16B(engine, writer, value);
}
bool ToolWriter_writeU16C(EngineHandle* engine, StreamWriter* writer, u32 value) {
    return StreamWriter_write16C(engine, writer, value);
}
bool ToolWriter_writeU16D(EngineHandle* engine, StreamWriter* writer, u32 value) {
    return StreamWriter_write16D(engine, writer, value);
}
bool ToolWriter_writeU32(EngineHandle* engine, StreamWriter* writer, u32 value) {
    return StreamWriter_write32A(engine, writer, value);
}
bool ToolWriter_writeU32B(EngineHandle* engine, StreamWriter* writer, u32 value) {
    return StreamWriter_write32B(engine, writer, value);
}
bool ToolWriter_writeU32C(EngineHandle* engine, StreamWriter* writer, u32 value) {
    return StreamWriter_write32C(engine, writer, value);
}
// Floats need this form: passed to ToolWriter_writeU32, 1.5 would be converted to the integer 1
// and lose its bit pattern.
bool ToolWriter_writeF32(EngineHandle* engine, StreamWriter* writer, f32 value) {
    return StreamWriter_write32D(engine, writer, value);
}
// Takes a double despite its name, so an integer argument is converted first: 1 goes out as the
// eight bytes of 1.0, not as a 64-bit 1.
bool ToolWriter_writeU64(EngineHandle* engine, StreamWriter* writer, double value) {
    // The double through the element writer, so that the scratch element of
    // a swapped write is the C library's.
    return ToolWriter_writeElements(engine, writer, &value, sizeof value, 1);
}
