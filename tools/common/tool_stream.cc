// tool_stream.cc - the tools' file streams (ToolStream).
#include "tools/common/tool_stream.h"

#include <cstdlib>
#include <cstring>

#include "tools/common/platform_files.h"
#include "tools/common/tool_reader.h"
#include "tools/common/tool_writer.h"

namespace {

// Opens, transfers through and closes the C library files behind the tools' readers and writers,
// and offers the same kind of reader over caller memory. Files are opened in OpenFile, moved
// through TransferBinary and closed in CloseFile, so standard streams are treated in one place for
// each step. The FILE* or ToolMemorySource travels in the user field of the reader or writer; the
// matching close deals with the buffer first, then releases what user points to and clears it.
bool IsStandardStream(FILE* file) { return file == stdin || file == stdout || file == stderr; }

// The whole name must match, so "-x" and "./-" are ordinary paths.
bool IsStandardName(const char* path) { return path[0] == '-' && path[1] == '\0'; }

// Opens path for reading or writing; "-" is the standard stream. A file
// written is written whole or not at all (PlatformFiles_openOutput).
bool OpenFile(EngineHandle* engine, const char* path, FILE** out, const char* mode, bool write) {
    *out = nullptr;
    // Has to come before IsStandardName, which reads path[0].
    if (path == nullptr) {
        RecordError(engine, QR_ERR_IO_FAILURE);
        return false;
    }
    // A standard stream is only borrowed here, which is why CloseFile must tell it from a file
    // that was really opened.
    FILE* file = IsStandardName(path) ? (write ? stdout : stdin)
                 : write              ? PlatformFiles_openOutput(path, mode)
                                      : PlatformFiles_open(path, mode);
    if (file == nullptr) {
        RecordError(engine, QR_ERR_IO_FAILURE);
        return false;
    }
    // Transfers are binary: the bytes of a standard stream go through
    // unchanged, as with a file opened with "b".
    PlatformFiles_setMode(PlatformFiles_fileDescriptor(file), PLATFORM_MODE_BINARY);
    *out = file;
    return true;
}

// Writes (or reads) size bytes of buffer to (or from) file with the file's
// descriptor in binary mode for the call, then in its mode again; the bytes
// that went through. size 0 moves nothing.
u32 TransferBinary(void* buffer, u32 size, FILE* file, bool write) {
    // Returns before the descriptor is looked up, so an empty transfer causes no mode change.
    if (size == 0) return 0;
    int fd = PlatformFiles_fileDescriptor(file);
    int previous = PlatformFiles_setMode(fd, PLATFORM_MODE_BINARY);
    // With an element size of 1 the result counts bytes: if 100 of 256 bytes go through, moved is
    // 100, where a single 256-byte element would give 0. It cannot exceed size, so the cast to u32
    // loses nothing.
    size_t moved = write ? std::fwrite(buffer, 1, size, file) : std::fread(buffer, 1, size, file);
    PlatformFiles_setMode(fd, previous);
    return static_cast<u32>(moved);
}

// binary only chooses between "rb" and "r"; OpenFile puts the descriptor in binary mode either
// way.
bool OpenInput(EngineHandle* engine, StreamReader* reader, const char* path, u8 binary) {
    FILE* file = nullptr;
    if (!ToolStream_openReadFile(engine, path, &file, binary)) return false;
    if (!ToolReader_init(engine, reader, ToolStream_fileRead, file, TOOL_STREAM_BUFFER_SIZE)) {
        // The caller never sees this FILE*, so it has to be closed here.
        ToolStream_closeFile(engine, file);
        return false;
    }
    return true;
}

// ToolStream_closeFile, with the choice whether a file written whole keeps
// its bytes.
bool CloseFile(EngineHandle* engine, FILE* file, bool keep) {
    if (file == nullptr) return false;
    // Must precede the test below, which also matches stdin: C defines fflush for output streams,
    // not for input.
    if (file == stdin) return true;
    bool ok = true;
    if (IsStandardStream(file)) {
        // Never closed, but the bytes must have gone out.
        if (std::fflush(file) != 0) ok = false;
        // The error flag outlasts the write that set it, so an earlier loss is noticed even when
        // this last flush succeeds.
        if (std::ferror(file)) ok = false;
    } else {
        ok = PlatformFiles_close(file, keep);
    }
    if (!ok) RecordError(engine, QR_ERR_IO_FAILURE);
    return ok;
}

}  // namespace

bool ToolStream_openWriteFile(EngineHandle* engine, const char* path, FILE** out, u8 binary) {
    return OpenFile(engine, path, out, binary ? "wb" : "w", true);
}

bool ToolStream_openReadFile(EngineHandle* engine, const char* path, FILE** out, u8 binary) {
    return OpenFile(engine, path, out, binary ? "rb" : "r", false);
}

// Passes keep as true, so a caller that wants to drop a failed output needs
// ToolStream_closeOutputFile instead.
bool ToolStream_closeFile(EngineHandle* engine, FILE* file) {
    return CloseFile(engine, file, true);
}

u32 ToolStream_fileWrite(void* data, u32 size, void* file) {
    return TransferBinary(data, size, static_cast<FILE*>(file), true);
}

u32 ToolStream_fileRead(void* buffer, u32 size, void* file) {
    return TransferBinary(buffer, size, static_cast<FILE*>(file), false);
}

bool ToolStream_openOutputFile(EngineHandle* engine, StreamWriter* writer, const char* path) {
    FILE* file = nullptr;
    if (!ToolStream_openWriteFile(engine, path, &file, 1)) return false;
    if (!ToolWriter_init(engine, writer, ToolStream_fileWrite, file, TOOL_STREAM_BUFFER_SIZE, 0)) {
        // keep is false, so an output that received no bytes does not replace what the path held.
        CloseFile(engine, file, false);
        return false;
    }
    return true;
}

bool ToolStream_closeOutputFile(EngineHandle* engine, StreamWriter* writer, bool keep) {
    // Must run while the file is open, because the flush writes into it. It clears the buffer
    // pointers but not user, which the next line reads.
    bool flushed = ToolWriter_close(engine, writer);
    // Runs after a failed flush too, so the file is not left open. With keep true and flushed
    // false the argument is false, and a truncated output does not take the path's place.
    bool closed = CloseFile(engine, static_cast<FILE*>(writer->user), keep && flushed);
    writer->user = nullptr;
    return flushed && closed;
}

bool ToolStream_openInputFile(EngineHandle* engine, StreamReader* reader, const char* path) {
    return OpenInput(engine, reader, path, 1);
}

bool ToolStream_openTextInputFile(EngineHandle* engine, StreamReader* reader, const char* path) {
    return OpenInput(engine, reader, path, 0);
}

bool ToolStream_closeInputFile(EngineHandle* engine, StreamReader* reader) {
    ToolReader_free(engine, reader);
    bool closed = ToolStream_closeFile(engine, static_cast<FILE*>(reader->user));
    reader->user = nullptr;
    return closed;
}

bool ToolStream_closeTextInputFile(EngineHandle* engine, StreamReader* reader) {
    // Answers before the buffer is touched, so closing a reader again after
    // ToolStream_closeInputFile cleared user changes nothing.
    if (reader->user == nullptr) return false;
    return ToolStream_closeInputFile(engine, reader);
}

bool ToolStream_openMemoryInput(EngineHandle* engine, StreamReader* reader, const void* base,
                                u32 size) {
    // Allocated on its own because the read routine needs it on every refill, after this function
    // has returned. The bytes are not copied: the caller's memory must outlive the reader.
    ToolMemorySource* source =
        static_cast<ToolMemorySource*>(std::malloc(sizeof(ToolMemorySource)));
    if (source == nullptr) return false;
    source->base = static_cast<const u8*>(base);
    source->cursor = source->base;
    source->end = source->base + size;
    if (!ToolReader_init(engine, reader, ToolStream_memoryRead, source, TOOL_STREAM_BUFFER_SIZE)) {
        std::free(source);
        return false;
    }
    return true;
}

u32 ToolStream_memoryRead(void* buffer, u32 size, void* source) {
    ToolMemorySource* memory = static_cast<ToolMemorySource*>(source);
    size_t left = static_cast<size_t>(memory->end - memory->cursor);
    // Over 600 bytes, requests of 256 give 256, 256, 88 and then 0, which marks the end.
    u32 n = left < size ? static_cast<u32>(left) : size;
    if (n > 0) std::memcpy(buffer, memory->cursor, n);
    memory->cursor += n;
    return n;
}

bool ToolStream_closeMemoryInput(EngineHandle* engine, StreamReader* reader) {
    ToolReader_free(engine, reader);
    // Frees only the record from ToolStream_openMemoryInput; the bytes it pointed to stay the
    // caller's.
    std::free(reader->user);
    reader->user = nullptr;
    return true;
}
