// tool_stream.h - the tools' file streams: opening the RES file (or
// standard output) for the engine's store, its write callback, and closing
// it with every failure reported; and readers over files and memory built
// on the tools' stream reader.
//
// The programs hand ToolStream_fileWrite and the FILE* of the writer that
// ToolStream_openOutputFile set up to qrStoreResource; the engine's own
// stream writer then writes straight into the file, and the tool writer's
// buffer stays empty. Output to a file is buffered by the C library, so a
// full disk or a closed pipe often shows only when the file is closed:
// ToolStream_closeOutputFile reports it, and the programs must treat a false
// answer as a failed store. A RES that is a regular file (or is new) is
// written through a temporary file that takes its place only at a close
// that keeps it, after a store that succeeded: a failed store leaves the
// old file as it was and makes no new one.
//
// The single file name "-" stands for standard input (readers) or standard
// output (writers); standard streams are flushed but never closed.
#ifndef QR_TOOLS_COMMON_TOOL_STREAM_H
#define QR_TOOLS_COMMON_TOOL_STREAM_H

#include <cstdio>

#include "engine/core/engine.h"
#include "engine/core/stream_reader.h"
#include "engine/core/stream_writer.h"

// The buffer size of the tools' file and memory streams.
constexpr u32 TOOL_STREAM_BUFFER_SIZE = 256;

// A reader's source over caller memory: the bytes [base, end), the next at
// cursor.
struct ToolMemorySource {
    const u8* base;
    const u8* cursor;
    const u8* end;
};

// ---- Used by the programs ---------------------------------------------------------

// Opens path for binary writing ("wb", through PlatformFiles_openOutput;
// "-" gives standard output, whose bytes go out unchanged) and sets the
// writer up with a 256-byte buffer, no block limit, ToolStream_fileWrite as
// write routine and the FILE* as user data. False when the file cannot be
// opened (code 6; a directory counts as missing) or the buffer cannot be
// allocated (no code; the file is closed again, without its bytes).
bool ToolStream_openOutputFile(EngineHandle* engine, StreamWriter* writer, const char* path);

// The write routine of the tools' file streams (an IoCallback whose user is
// the FILE*): fwrite of size bytes; answers the number written, which is
// short when the file fails. A size of 0 writes nothing and answers 0.
u32 ToolStream_fileWrite(void* data, u32 size, void* file);

// Flushes the writer's buffered bytes and frees its buffer (ToolWriter_close),
// then closes the file (PlatformFiles_close): with keep (the store
// succeeded) the bytes take the path's place; without it, a file written
// through a temporary is dropped and the path keeps what it held. False
// when the flush failed, or when the file could not be written completely,
// closed or put in place (code 6): the output is then missing or, on a
// device or standard output, incomplete. The file is closed in every case.
bool ToolStream_closeOutputFile(EngineHandle* engine, StreamWriter* writer, bool keep);

// ---- Files --------------------------------------------------------------------------

// "-" gives standard output (input); otherwise fopen with "wb" or "w"
// ("rb" or "r"), binary = 1 choosing the first; a file to write is opened
// with PlatformFiles_openOutput. False with code 6 when the file cannot be
// opened.
bool ToolStream_openWriteFile(EngineHandle* engine, const char* path, FILE** out, u8 binary);
bool ToolStream_openReadFile(EngineHandle* engine, const char* path, FILE** out, u8 binary);

// Closes a file opened by the functions above. Standard input is left
// alone; standard output and error are flushed and stay open; any other
// file is closed with PlatformFiles_close, keeping what was written. False
// with code 6 when the file is in error (an earlier write failed) or the
// flush, fclose or the replacement fails; NULL gives false without a code.
bool ToolStream_closeFile(EngineHandle* engine, FILE* file);

// ---- Readers (called by nothing in the system) -----------------------------------------

// The read routine of the tools' file streams (an IoCallback whose user is
// the FILE*): fread of up to size bytes; 0 at the end of the file or when it
// fails (ToolReader_readLine tells the two apart).
u32 ToolStream_fileRead(void* buffer, u32 size, void* file);

// Opens path with "rb" ("r" for the text variant; "-" is standard input)
// and sets a 256-byte reader up over ToolStream_fileRead. False when the
// file cannot be opened (code 6) or the reader cannot be set up (no code;
// the file is closed again).
bool ToolStream_openInputFile(EngineHandle* engine, StreamReader* reader, const char* path);
bool ToolStream_openTextInputFile(EngineHandle* engine, StreamReader* reader, const char* path);

// Frees the reader's buffer, then closes its file (ToolStream_closeFile).
// The text variant answers false when the reader has no file.
bool ToolStream_closeInputFile(EngineHandle* engine, StreamReader* reader);
bool ToolStream_closeTextInputFile(EngineHandle* engine, StreamReader* reader);

// A ToolMemorySource over [base, base + size) and a 256-byte reader over
// ToolStream_memoryRead; false (no code) when either cannot be allocated.
bool ToolStream_openMemoryInput(EngineHandle* engine, StreamReader* reader, const void* base,
                                u32 size);

// The read routine over a ToolMemorySource: copies min(size, end - cursor)
// bytes, advances the cursor and answers the count.
u32 ToolStream_memoryRead(void* buffer, u32 size, void* source);

// Frees the reader's buffer and its ToolMemorySource; true.
bool ToolStream_closeMemoryInput(EngineHandle* engine, StreamReader* reader);

#endif  // QR_TOOLS_COMMON_TOOL_STREAM_H
