// line_reader.h - reads a text source line by line into a growable buffer,
// whatever its line ends (LF, CR LF or a lone CR).
//
// The buffer comes from the C library's heap and only grows, by half its
// size at a time (at least by the reader's growth); it keeps its size for
// later lines. A line is
// handed out as a range inside the buffer, its terminator removed and a NUL
// written after it, valid until the next call.
#ifndef QR_TOOLS_COMMON_LINE_READER_H
#define QR_TOOLS_COMMON_LINE_READER_H

#include <cstdint>

#include "tools/common/line_source.h"

struct LineReader {
    LineSource* source;  // where the bytes come from
    char* buffer;        // the line buffer (C library heap)
    uint32_t capacity;   // its size in bytes
    uint32_t growth;     // the fewest bytes added each time a line does not fit (0: none)
};

// ---- Results of LineReader_nextLine ------------------------------------------------
constexpr int LINE_READER_LINE = 1;        // a line is in [*begin, *end)
constexpr int LINE_READER_END = 0;         // the input has ended
constexpr int LINE_READER_READ_ERROR = -1; // the source could not be read
constexpr int LINE_READER_NO_MEMORY = -2;  // a line is longer than the buffer can grow

// ---- Results of LineReader_readChunk ---------------------------------------------------
constexpr int LINE_CHUNK_FULL = 0;   // the buffer is full; the line may go on
constexpr int LINE_CHUNK_DONE = 1;   // the line (or the input) has ended
constexpr int LINE_CHUNK_ERROR = -1; // the source could not be read

// Stores the source and allocates a buffer of capacity bytes (at least 1).
// Returns 1, or 0 when the buffer cannot be allocated.
int LineReader_init(LineReader* reader, LineSource* source, uint32_t capacity, uint32_t growth);

// Frees the buffer when there is one.
void LineReader_free(LineReader* reader);

// Reads the next line. Returns LINE_READER_LINE with the line in
// [*begin, *end) (end may be NULL), LINE_READER_END at the end of the input,
// LINE_READER_READ_ERROR when the source fails to deliver its bytes, and
// LINE_READER_NO_MEMORY when a line does not fit and the buffer cannot grow
// (the old buffer stays the reader's). Callers loop while the answer is
// LINE_READER_LINE and then tell the end of the input from a failure by the
// sign of the answer: a failure never passes for the end of the input.
//
// A last line without a terminator is still a line; an empty input yields
// no line, and an input that ends with a terminator yields no empty line
// after it; a CR followed by any byte other than LF ends the line, and that
// byte starts the next one. NUL bytes are kept inside lines.
int LineReader_nextLine(LineReader* reader, char** begin, char** end);

// The inner step of LineReader_nextLine: appends bytes of the current line
// to buffer[0..capacity). *length counts the bytes already collected for
// this line, -1 while nothing (not even a terminator) has been read for it;
// it is updated. Returns LINE_CHUNK_FULL when the buffer filled up before
// the line ended (the caller grows the buffer and calls again with the same
// *length), LINE_CHUNK_DONE when the line or the input ended (with
// *length >= 0 a NUL is then written after the line), LINE_CHUNK_ERROR when
// the source failed.
int LineReader_readChunk(LineSource* source, char* buffer, uint32_t capacity, int* length);

#endif  // QR_TOOLS_COMMON_LINE_READER_H
