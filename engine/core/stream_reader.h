// stream_reader.h - input of stored forms (service slot 29,
// StreamReaderOps).
//
// A StreamReader reads from one of three sources:
//   - the caller's IoCallback, through a buffer from the memory service
//     (StreamReader_init / StreamReader_free), always through the
//     programming interface's guarded call;
//   - caller memory, read directly (StreamReader_initMemory; nothing to
//     release);
//   - a list of caller blocks, read one after the other without copying
//     (StreamReader_initBlocks / StreamReader_freeBlocks).
// It keeps the stack of open chunks (chunk.h); typed values are read in the
// innermost chunk's byte order.
//
// Pointers from StreamReader_peek stay valid while the data they point into
// stay: for memory and block readers that is the caller's memory, which is
// what loading in place relies on; for a buffered reader only until the
// next refill. Loaders in place take their arrays with StreamReader_mapArray,
// which checks that the array lies whole inside the current block, and read
// the elements through the accessors of bit_util.h (LoadU32At ...), since
// the array may sit at any address.
//
// The loading rule. A stored form is outside input: a count read from it
// may declare far more than the input holds. Every loader calls
// StreamReader_checkArray (or StreamReader_checkBytes) for what a count
// declares before it allocates for it or loops over it, and allocates only
// when the check passes. The check refuses (6) what cannot be in the rest of
// the innermost chunk; over caller memory or blocks it also refuses what the
// bytes left there cannot hold; over a read routine it reads the bytes
// ahead, into a block that grows (doubling) as they arrive, so that input
// that ends early is refused before anything is allocated for it. A load of
// N bytes thus holds at most a small multiple of N: what it keeps is sized
// from bytes that arrived, and the read-ahead block is at most twice what
// arrived plus a constant, freed once the reader has moved past it. Arrays
// checked one at a time must each be checked just before they are read (two
// checks from the same position vouch for the same bytes); several arrays
// that are allocated together are checked as one sum.
#ifndef QR_ENGINE_CORE_STREAM_READER_H
#define QR_ENGINE_CORE_STREAM_READER_H

#include "engine/core/chunk.h"
#include "engine/core/engine.h"

// A buffered reader's read-ahead block (stream_reader.cc).
struct StreamReadAhead;

struct StreamReader {
    u32 bufferSize;     // asked of each refill; 0 over caller memory
    const u8* buffer;   // the current data [buffer, end)
    const u8* end;
    const u8* cursor;   // the next unread byte
    IoCallback refill;  // the caller's read routine, a block routine, or NULL
    void* user;         // the refill routine's data
    u8 swap;            // the stream's own order (cleared at init)
    ChunkHeader* chunks;  // the innermost open chunk
    // In memory only: while a buffered reader's data are bytes read ahead by
    // a check, the block that holds them (buffer points into it) and, in it,
    // the reader's own buffer; NULL otherwise.
    StreamReadAhead* ahead;
};

// The state of a block reader: the caller's arrays, the current block and
// the reader's buffer field, which the next-block routine moves.
struct BlockIterator {
    const void* const* blocks;
    const u32* sizes;
    u32 count;
    u32 index;
    const u8** buffer;
};

// Slot 29.
struct StreamReaderOps {
    bool (*init)(EngineHandle* engine, StreamReader* reader, IoCallback read, void* user,
                 u32 bufferSize);
    bool (*initMemory)(EngineHandle* engine, StreamReader* reader, const u8* begin,
                       const u8* end);
    void (*free)(EngineHandle* engine, StreamReader* reader);
    void (*reset)(EngineHandle* engine, StreamReader* reader);
    bool (*initBlock)(EngineHandle* engine, StreamReader* reader, const void* data, u32 size);
    bool (*initBlocks)(EngineHandle* engine, StreamReader* reader, const void* const* blocks,
                       const u32* sizes, u32 count);
    void (*freeBlocks)(EngineHandle* engine, StreamReader* reader);
    u8 (*swaps)(EngineHandle* engine, StreamReader* reader);
    bool (*read)(EngineHandle* engine, StreamReader* reader, void* dst, u32 n);
    bool (*skip)(EngineHandle* engine, StreamReader* reader, u32 n);
    u32 (*tell)(EngineHandle* engine, StreamReader* reader);
    bool (*align)(EngineHandle* engine, StreamReader* reader, u32 n);
    const u8* (*peek)(EngineHandle* engine, StreamReader* reader);
    bool (*readU16Array)(EngineHandle* engine, StreamReader* reader, u16* dst, u32 count);
    bool (*readU32Array)(EngineHandle* engine, StreamReader* reader, u32* dst, u32 count);
    bool (*readElements)(EngineHandle* engine, StreamReader* reader, void* dst, u32 elementSize,
                         u32 count);
};

extern const StreamReaderOps kStreamReaderOps;

// A reader over the caller's read routine with a zero-filled buffer of
// bufferSize bytes (at least 1; failure: false with 1 recorded), empty at
// first.
bool StreamReader_init(EngineHandle* engine, StreamReader* reader, IoCallback read, void* user,
                       u32 bufferSize);

// A reader over the caller's memory [begin, end): nothing is allocated and
// nothing refills it. Always true.
bool StreamReader_initMemory(EngineHandle* engine, StreamReader* reader, const u8* begin,
                             const u8* end);

// Frees the buffer of a reader from StreamReader_init (and its read-ahead
// block). Memory and block readers are never released with it.
void StreamReader_free(EngineHandle* engine, StreamReader* reader);

// Drops a buffered reader's buffered bytes.
void StreamReader_reset(EngineHandle* engine, StreamReader* reader);

// Frees a buffered reader's read-ahead block, if it has one, and puts its own
// buffer back, empty. A reader whose buffer comes from elsewhere (the tools'
// reader) calls it before it frees that buffer.
void StreamReader_dropReadAhead(EngineHandle* engine, StreamReader* reader);

// A reader over count caller blocks, read in order without copying; it
// starts on block 0 and moves to the next block (whatever its size) when the
// current one is used up. With count 1 or more a BlockIterator is allocated
// (failure: false with 1 recorded); count 0 gives a reader that yields
// nothing. Released with StreamReader_freeBlocks.
bool StreamReader_initBlocks(EngineHandle* engine, StreamReader* reader,
                             const void* const* blocks, const u32* sizes, u32 count);

// StreamReader_initBlocks with one block.
bool StreamReader_initBlock(EngineHandle* engine, StreamReader* reader, const void* data,
                            u32 size);

// Frees a block reader's BlockIterator, if it has one.
void StreamReader_freeBlocks(EngineHandle* engine, StreamReader* reader);

// ---- Set-up for readers whose memory comes from elsewhere ----------------------
//
// The initialisers above take their buffer or iterator from the memory
// service; a reader that allocates its own (the tools' reader) sets the
// record up with these, so that it is read by the same code.

// Sets every field of a reader: the data [buffer, end) with the cursor at
// buffer, bufferSize, the refill routine and its data, the stream's own
// order cleared and no chunk open.
void StreamReader_setUp(StreamReader* reader, const u8* buffer, const u8* end, u32 bufferSize,
                        IoCallback refill, void* user);

// The block reader's refill routine: moves the reader to the next non-empty
// block and answers its size; 0 past the last block. user is the reader's
// BlockIterator. A reader calls it directly, not through the guarded call:
// it writes nothing and only moves to the next caller block, whatever its
// size.
u32 StreamReader_nextBlock(void* buffer, u32 size, void* user);

// Starts a block reader on block 0 of count (at least 1) caller blocks,
// with the iterator it, which the caller owns and which must stay while the
// reader does.
void StreamReader_startBlocks(StreamReader* reader, BlockIterator* it, const void* const* blocks,
                              const u32* sizes, u32 count);

// 1 when typed values are swapped now: the innermost open chunk's swap, else
// the stream's own.
u8 StreamReader_swaps(EngineHandle* engine, StreamReader* reader);

// Reads (or skips) n bytes. Input that ends first records 6, and the
// innermost chunk counts only the bytes delivered.
bool StreamReader_read(EngineHandle* engine, StreamReader* reader, void* dst, u32 n);
bool StreamReader_skip(EngineHandle* engine, StreamReader* reader, u32 n);

// The position, as StreamWriter_tell; align skips to a multiple of n.
u32 StreamReader_tell(EngineHandle* engine, StreamReader* reader);
bool StreamReader_align(EngineHandle* engine, StreamReader* reader, u32 n);

// The next unread byte, refilling first when the current data are used up;
// NULL when no more data come.
const u8* StreamReader_peek(EngineHandle* engine, StreamReader* reader);

// Read count typed elements into dst, byte-reversing each one when the
// current order swaps. dst must hold count elements; elementSize x count
// above 2^32 - 1 records 6.
bool StreamReader_readU16Array(EngineHandle* engine, StreamReader* reader, u16* dst, u32 count);
bool StreamReader_readU32Array(EngineHandle* engine, StreamReader* reader, u32* dst, u32 count);
bool StreamReader_readElements(EngineHandle* engine, StreamReader* reader, void* dst,
                               u32 elementSize, u32 count);

// ---- Checks for loaders ---------------------------------------------------------

// The loading rule (above): checks bytes that the stream must hold next,
// before a loader allocates or loops for them. They must fit in 32 bits,
// when a chunk is open, in the rest of the innermost chunk's declared size,
// and in what the input holds: for a reader over caller memory or blocks the
// bytes that remain there; for a reader over a read routine the bytes are
// read ahead into the reader (growing its read-ahead block as they arrive;
// a failed allocation records 1) and must all come. True when they are
// there; else false with 6 (or the guarded call's code) recorded.
bool StreamReader_checkBytes(EngineHandle* engine, StreamReader* reader, u64 bytes);

// StreamReader_checkBytes for an array of count elements of elementSize
// bytes; sets *bytes to its size when it passes.
bool StreamReader_checkArray(EngineHandle* engine, StreamReader* reader, u32 elementSize,
                             u32 count, u32* bytes);

// Reads a stored array of count elements of elementSize bytes into a new
// block from the memory service (at least 1 byte, so that an empty array
// has one too), each element byte-reversed when the current order swaps
// (elementSize 1 reads raw bytes). The array is checked first
// (StreamReader_checkArray, which over a read routine reads its bytes
// ahead), so the block is allocated only for bytes that are there: a chunk
// that declares more than it holds costs no more than twice what came.
// NULL on failure, with nothing kept.
void* StreamReader_readArrayBlock(EngineHandle* engine, StreamReader* reader, u32 elementSize,
                                  u32 count);

// Maps a stored array in place: after StreamReader_checkArray, the array
// must lie whole inside the current caller block (else 6); the reader skips
// it and the array's first byte is returned (for an empty array, the
// position where it would begin). Only readers over caller memory or blocks
// can map (a buffered reader records 3). NULL on failure.
const u8* StreamReader_mapArray(EngineHandle* engine, StreamReader* reader, u32 elementSize,
                                u32 count);

#endif  // QR_ENGINE_CORE_STREAM_READER_H
