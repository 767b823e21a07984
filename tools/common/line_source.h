// line_source.h - where the line reader gets its bytes: a pair of callbacks
// (read some bytes, give one byte back) and the open file of the two file
// callbacks.
//
// Other sources may embed a LineSource as their first member and install
// their own callbacks.
#ifndef QR_TOOLS_COMMON_LINE_SOURCE_H
#define QR_TOOLS_COMMON_LINE_SOURCE_H

#include <cstdint>
#include <cstdio>

// What a read callback answers when the data cannot be read (as opposed to
// 0, the end of the data).
constexpr int LINE_SOURCE_READ_ERROR = -1;

struct LineSource {
    // Reads up to n bytes into buffer; returns how many, 0 at the end of the
    // data, LINE_SOURCE_READ_ERROR when reading failed.
    int (*read)(void* buffer, int n, LineSource* source);
    // Gives one byte back, so that the next read returns it first.
    int (*unget)(int byte, LineSource* source);
    FILE* file;  // the file of LineSource_fileRead and LineSource_fileUnget
};

// Reads n bytes of source->file with fread, the file's descriptor switched
// to binary mode for the call, so that line ends arrive as they are in the
// file. n of 0 or less returns 0 without touching the file. Returns the
// count read; LINE_SOURCE_READ_ERROR when nothing could be read because the
// file is in error (a failed read is never taken for the end of the file).
int LineSource_fileRead(void* buffer, int n, LineSource* source);

// ungetc of the byte, passed as its unsigned value 0 to 255; returns what
// ungetc returns.
int LineSource_fileUnget(int byte, LineSource* source);

// LineSource_fileRead in the form of the engine's read callback (IoCallback),
// with user pointing at the LineSource: it answers the count read, and 0
// when the file ends or fails (the engine then reports an input/output
// failure).
uint32_t LineSource_ioRead(void* buffer, uint32_t size, void* user);

#endif  // QR_TOOLS_COMMON_LINE_SOURCE_H
