// line_source.cc - the file callbacks of a LineSource.
//
// On the system the tools were designed for, a file opened in text mode
// translates CR LF; the callbacks switch the descriptor to binary mode
// around each transfer so that the line reader sees the bytes of the file.
// PlatformFiles_setMode keeps that step in the code; on POSIX it does
// nothing, and where PLATFORM_HAS_TEXT_MODE says so the step is left out
// (it would cost two calls per byte of a word list).
#include "tools/common/line_source.h"

#include <climits>

#include "tools/common/platform_files.h"

namespace {

// The stream's error flag. The files of a LineSource are used by one thread
// alone, so where the C library has the form without the stream lock, the
// byte-by-byte reads of the line reader take that one.
bool FileError(FILE* file) {
#if defined(__GLIBC__)
    return ferror_unlocked(file) != 0;
#else
    return std::ferror(file) != 0;
#endif
}

}  // namespace

int LineSource_fileRead(void* buffer, int n, LineSource* source) {
    if (n <= 0) return 0;
    FILE* file = source->file;
    if (FileError(file)) return LINE_SOURCE_READ_ERROR;
    int fd = -1;
    int previous = PLATFORM_MODE_BINARY;
    if constexpr (PLATFORM_HAS_TEXT_MODE) {
        fd = PlatformFiles_fileDescriptor(file);
        previous = PlatformFiles_setMode(fd, PLATFORM_MODE_BINARY);
    }
    size_t count;
    if (n == 1) {
        // The line reader's one byte: taken from the stream's buffer as fread
        // would, without its lock and bookkeeping.
        const int c = getc_unlocked(file);
        count = c == EOF ? 0 : 1;
        if (count != 0) *static_cast<unsigned char*>(buffer) = static_cast<unsigned char>(c);
    } else {
        count = std::fread(buffer, 1, static_cast<size_t>(n), file);
    }
    if constexpr (PLATFORM_HAS_TEXT_MODE) {
        PlatformFiles_setMode(fd, previous);
    }
    // A short count with the error flag set is a failed read: its bytes are
    // answered now, and the next call reports the error.
    if (count == 0 && FileError(file)) return LINE_SOURCE_READ_ERROR;
    return static_cast<int>(count);
}

int LineSource_fileUnget(int byte, LineSource* source) {
    return std::ungetc(byte & 0xFF, source->file);
}

uint32_t LineSource_ioRead(void* buffer, uint32_t size, void* user) {
    LineSource* source = static_cast<LineSource*>(user);
    int n = size > static_cast<uint32_t>(INT_MAX) ? INT_MAX : static_cast<int>(size);
    int count = source->read(buffer, n, source);
    return count > 0 ? static_cast<uint32_t>(count) : 0u;
}
