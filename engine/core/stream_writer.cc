// stream_writer.cc - buffered output of stored forms (service slot 30,
// StreamWriterOps), with chunk accounting and block limits.
#include "engine/core/stream_writer.h"

#include "engine/core/bit_util.h"

namespace {

// Hands [data, data + n) to the caller's write routine through the guarded
// call; *taken is what the routine answered. False when the guard refused.
bool CallWrite(EngineHandle* engine, StreamWriter* writer, u8* data, u32 n, u32* taken) {
    // The record carries the arguments in and the routine's answer back. On a refusal *taken keeps
    // its old value, which is why callers set it to 0 first.
    CallbackCall call{writer->write, data, n, writer->user, 0};
    if (!Api(engine)->callWrite(engine, &call)) return false;
    *taken = call.result;
    return true;
}

// Appends n bytes from data, or n zero bytes when zeros is set.
bool Append(EngineHandle* engine, StreamWriter* writer, const void* data, u32 n, bool zeros) {
    // This comes before any counting or copying, so a refused write leaves the chunk's count as it
    // was. The whole of n is checked at once, which is what keeps one write inside one block.
    if (!StreamWriter_checkBlock(engine, writer, n)) {
        // Also covers the refusals for which checkBlock records nothing itself, such as a failed
        // flush before a boundary.
        RecordError(engine, ERR_BLOCK_LIMIT);
        return false;
    }
    ChunkHeader* chunk = writer->chunks;
    // The full n is charged here and the part that was not placed is taken back after the loop:
    // with n 10 and 4 bytes left over, count ends 6 higher.
    if (chunk != nullptr) chunk->count += n;

    const u8* src = static_cast<const u8*>(data);
    u32 remaining = n;
    bool guardFailed = false;
    // With an 8-byte buffer, cursor at 6 and n 12, the parts are 2, 8 and 2, with a full-buffer
    // call after each of the first two; the last 2 bytes stay buffered.
    while (remaining > 0) {
        const u32 room = static_cast<u32>(writer->bufferEnd - writer->cursor);
        const u32 part = remaining <= room ? remaining : room;
        // part is 0 when an earlier write filled the buffer exactly; this pass then only empties
        // it.
        if (part > 0) {
            if (zeros) {
                engine->data->routines.memset(writer->cursor, 0, part);
            } else {
                engine->data->routines.memcpy(writer->cursor, src, part);
                src += part;
            }
        }
        writer->cursor += part;
        // Counts bytes as they enter the buffer, so emptying it in mid-write changes nothing here;
        // only a block boundary resets the count.
        writer->blockCount += part;
        remaining -= part;
        // A buffer filled to the last byte is left for the next write, flush or close to hand
        // over.
        if (remaining == 0) break;
        // The buffer is full and bytes remain.
        if (writer->write == nullptr) break;
        const u32 length = static_cast<u32>(writer->bufferEnd - writer->buffer);
        u32 taken = 0;
        if (!CallWrite(engine, writer, writer->buffer, length, &taken)) {
            guardFailed = true;
            break;
        }
        // Any answer but the full length ends the write; the rest is not offered again.
        if (taken != length) break;
        writer->cursor = writer->buffer;
    }
    if (chunk != nullptr) chunk->count -= remaining;
    // A refused guarded call returns without a code from here, unlike a short answer or a missing
    // callback, which record QR_ERR_IO_FAILURE below.
    if (guardFailed) return false;
    if (remaining > 0) {
        RecordError(engine, QR_ERR_IO_FAILURE);
        return false;
    }
    return true;
}

// Writes count elements of elementSize bytes in the current order. When
// swapping, each element is reversed in a scratch value (one of the memory
// service for writeElements) and written by itself.
bool WriteTyped(EngineHandle* engine, StreamWriter* writer, const void* values, u32 elementSize,
                u32 count, bool scratchFromMemory) {
    // The product needs 64 bits: elementSize 4 with count 0x40000000 is 0x100000000, which would
    // wrap to 0 in 32 bits and pass as an empty write.
    const u64 bytes = static_cast<u64>(elementSize) * count;
    if (bytes > 0xFFFFFFFFu) {
        RecordError(engine, QR_ERR_IO_FAILURE);
        return false;
    }
    // Unswapped, the array is one write against the block limit; swapped, each element is its own.
    // With a limit of 8, four 32-bit values are refused unswapped but go out as two blocks when
    // swapped. An empty array takes this path too, so no scratch is allocated for it.
    if (bytes == 0 || !StreamWriter_swaps(engine, writer)) {
        return StreamWriter_write(engine, writer, values, static_cast<u32>(bytes));
    }
    if (!scratchFromMemory) {
        // Four bytes are enough because the callers that pass false use element sizes 2 and 4; a
        // wider element must pass true.
        u8 scratch[4];
        return StreamWriter_writeSwapped(engine, writer, values, elementSize, count, scratch);
    }
    u8* scratch = static_cast<u8*>(Mem(engine)->alloc(engine, elementSize, 0, 0));
    if (scratch == nullptr) return false;
    const bool ok = StreamWriter_writeSwapped(engine, writer, values, elementSize, count, scratch);
    Mem(engine)->free(engine, scratch);
    return ok;
}

bool WriteByte(EngineHandle* engine, StreamWriter* writer, u32 value) {
    // The narrowing keeps the low byte: 0x1234 is written as 0x34. A single byte has no order, so
    // the swap setting is not consulted.
    const u8 byte = static_cast<u8>(value);
    return StreamWriter_write(engine, writer, &byte, 1);
}

bool Write16(EngineHandle* engine, StreamWriter* writer, u32 value) {
    // Narrowing to a u16 before taking the address picks the low half by value, whatever the
    // machine's byte order: 0x12345678 gives 0x5678.
    const u16 v = static_cast<u16>(value);
    return StreamWriter_writeU16Array(engine, writer, &v, 1);
}

bool Write32(EngineHandle* engine, StreamWriter* writer, u32 value) {
    return StreamWriter_writeU32Array(engine, writer, &value, 1);
}

}  // namespace

void StreamWriter_setUp(StreamWriter* writer, u8* buffer, u32 bufferSize, IoCallback write,
                        void* user, u32 blockLimit) {
    writer->buffer = buffer;
    writer->bufferEnd = buffer != nullptr ? buffer + bufferSize : nullptr;
    writer->cursor = buffer;
    writer->write = write;
    writer->user = user;
    writer->swap = 0;
    writer->blockLimit = blockLimit;
    writer->blockCount = 0;
    writer->chunks = nullptr;
}

bool StreamWriter_init(EngineHandle* engine, StreamWriter* writer, IoCallback write, void* user,
                       u32 bufferSize, u32 blockLimit) {
    // With at least one byte of room, each pass of Append's loop after a successful call can place
    // something; with none, remaining would never shrink.
    if (bufferSize == 0) bufferSize = 1;
    u8* buffer = static_cast<u8*>(Mem(engine)->alloc(engine, bufferSize, 0, 0));
    // Runs even when the allocation failed, so every field is defined and a later close finds
    // nothing to flush or free.
    StreamWriter_setUp(writer, buffer, bufferSize, write, user, blockLimit);
    return buffer != nullptr;
}

bool StreamWriter_close(EngineHandle* engine, StreamWriter* writer) {
    // Must precede the free, and its result matters: the last buffered bytes may reach the
    // callback only here.
    const bool ok = StreamWriter_flush(engine, writer);
    if (writer->buffer != nullptr) Mem(engine)->free(engine, writer->buffer);
    writer->buffer = nullptr;
    writer->bufferEnd = nullptr;
    writer->cursor = nullptr;
    return ok;
}

u8 StreamWriter_swaps(EngineHandle* /*engine*/, StreamWriter* writer) {
    // An open chunk's setting replaces the stream's own altogether, even when the chunk says 0 and
    // the stream 1.
    return writer->chunks != nullptr ? writer->chunks->swap : writer->swap;
}

bool StreamWriter_write(EngineHandle* engine, StreamWriter* writer, const void* data, u32 n) {
    // A null pointer is accepted with n 0, so empty arrays may pass one.
    if (data == nullptr && n != 0) {
        RecordError(engine, QR_ERR_INTERNAL);
        return false;
    }
    return Append(engine, writer, data, n, false);
}

bool StreamWriter_writeZeros(EngineHandle* engine, StreamWriter* writer, u32 n) {
    return Append(engine, writer, nullptr, n, true);
}

u32 StreamWriter_tell(EngineHandle* /*engine*/, StreamWriter* writer) {
    return Chunk_position(writer->chunks);
}

bool StreamWriter_align(EngineHandle* engine, StreamWriter* writer, u32 n) {
    if (n == 0) return true;
    // The position comes from the open chunks, not from the buffer. At 13 with n 4, rest is 1 and
    // 3 zero bytes follow; the innermost chunk counts them, so tell then gives 16. n need not be a
    // power of two.
    const u32 rest = StreamWriter_tell(engine, writer) % n;
    return rest == 0 || StreamWriter_writeZeros(engine, writer, n - rest);
}

bool StreamWriter_flush(EngineHandle* engine, StreamWriter* writer) {
    const u32 n = static_cast<u32>(writer->cursor - writer->buffer);
    if (n == 0) return true;
    if (writer->write == nullptr) return false;
    u32 taken = 0;
    const bool called = CallWrite(engine, writer, writer->buffer, n, &taken);
    // The buffer is emptied whatever the answer, so bytes from a failed call are dropped and a
    // later flush or close does not offer them again.
    writer->cursor = writer->buffer;
    return called && taken == n;
}

bool StreamWriter_checkBlock(EngineHandle* engine, StreamWriter* writer, u32 n) {
    const u32 limit = writer->blockLimit;
    if (limit == 0) return true;
    if (n > limit) {
        RecordError(engine, ERR_BLOCK_LIMIT);
        return false;
    }
    // The sum is taken in 64 bits so that it cannot wrap. With limit 100 and 90 bytes counted, 10
    // more still fit, while 11 start a new block.
    if (static_cast<u64>(writer->blockCount) + n <= limit) return true;
    // The buffered bytes belong to the old block, so they must go out ahead of the boundary call.
    if (!StreamWriter_flush(engine, writer)) return false;
    // A write call of length 0 marks the boundary; the routine answers 0.
    if (writer->write == nullptr) return false;
    u32 taken = 0;
    if (!CallWrite(engine, writer, writer->buffer, 0, &taken) || taken != 0) return false;
    // Reset only once the boundary has been accepted; after a failure the old block still counts
    // as open.
    writer->blockCount = 0;
    return true;
}

bool StreamWriter_writeU16Array(EngineHandle* engine, StreamWriter* writer, const u16* values,
                                u32 count) {
    return WriteTyped(engine, writer, values, 2, count, false);
}

bool StreamWriter_writeU32Array(EngineHandle* engine, StreamWriter* writer, const u32* values,
                                u32 count) {
    return WriteTyped(engine, writer, values, 4, count, false);
}

bool StreamWriter_writeElements(EngineHandle* engine, StreamWriter* writer, const void* values,
                                u32 elementSize, u32 count) {
    return WriteTyped(engine, writer, values, elementSize, count, true);
}

bool StreamWriter_write8A(EngineHandle* e, StreamWriter* w, u32 v) { return WriteByte(e, w, v); }
bool StreamWriter_write8B(EngineHandle* e, StreamWriter* w, u32 v) { return WriteByte(e, w, v); }
bool StreamWriter_write8C(EngineHandle* e, StreamWriter* w, u32 v) { return WriteByte(e, w, v); }
bool StreamWriter_write8D(EngineHandle* e, StreamWriter* w, u32 v) { return WriteByte(e, w, v); }
bool StreamWriter_write8E(EngineHandle* e, StreamWriter* w, u32 v) { return WriteByte(e, w, v); }
bool StreamWriter_write16A(EngineHandle* e, StreamWriter* w, u32 v) { return Write16(e, w, v); }
bool StreamWriter_write16B(EngineHandle* e, StreamWriter* w, u32 v) { return Write16(e, w, v); }
bool StreamWriter_write16C(EngineHandle* e, StreamWriter* w, u32 v) { return Write16(e, w, v); }
bool StreamWriter_write16D(EngineHandle* e, StreamWriter* w, u32 v) { return Write16(e, w, v); }
bool StreamWriter_write32A(EngineHandle* e, StreamWriter* w, u32 v) { return Write32(e, w, v); }
bool StreamWriter_write32B(EngineHandle* e, StreamWriter* w, u32 v) { return Write32(e, w, v); }
bool StreamWriter_write32C(EngineHandle* e, StreamWriter* w, u32 v) { return Write32(e, w, v); }

bool StreamWriter_write32D(EngineHandle* engine, StreamWriter* writer, f32 value) {
    u32 bits = 0;
    // Copies the bit pattern, since a plain conversion would change the value's form: 1.0f must go
    // out as 0x3F800000, not as the integer 1.
    engine->data->routines.memcpy(&bits, &value, 4);
    return StreamWriter_writeU32Array(engine, writer, &bits, 1);
}

bool StreamWriter_write64(EngineHandle* engine, StreamWriter* writer, double value) {
    // Eight bytes exceed the local scratch of the narrower writers, so each swapped double
    // allocates and frees one from the memory service.
    return StreamWriter_writeElements(engine, writer, &value, 8, 1);
}

bool StreamWriter_writeSwapped(EngineHandle* engine, StreamWriter* writer, const void* values,
                               u32 elementSize, u32 count, u8* scratch) {
    const u8* src = static_cast<const u8*>(values);
    for (u32 i = 0; i < count; ++i) {
        // Works on a copy, leaving the caller's values untouched. The index is widened before
        // multiplying so that the offset is computed in size_t.
        engine->data->routines.memcpy(scratch, src + static_cast<size_t>(i) * elementSize,
                                      elementSize);
        // The reversal is unconditional; whether to swap is the caller's decision, as in
        // WriteTyped.
        BitUtil_reverseBytes(scratch, elementSize);
        // The write copies scratch into the buffer before returning, so the next element can reuse
        // it. Elements written before a failure stay written and counted.
        if (!StreamWriter_write(engine, writer, scratch, elementSize)) return false;
    }
    return true;
}

// Slot 30.
const StreamWriterOps kStreamWriterOps = {
    StreamWriter_init,
    StreamWriter_close,
    StreamWriter_swaps,
    StreamWriter_write,
    StreamWriter_writeZeros,
    StreamWriter_tell,
    StreamWriter_align,
    StreamWriter_flush,
    StreamWriter_checkBlock,
    StreamWriter_writeU16Array,
    StreamWriter_writeU32Array,
    StreamWriter_writeElements,
    StreamWriter_write8A,
    StreamWriter_write8B,
    StreamWriter_write8C,
    StreamWriter_write8D,
    StreamWriter_write8E,
    StreamWriter_write16A,
    StreamWriter_write16B,
    StreamWriter_write16C,
    StreamWriter_write16D,
    StreamWriter_write32A,
    StreamWriter_write32B,
    StreamWriter_write32C,
    StreamWriter_write32D,
    StreamWriter_write64,
};
