// line_reader.cc - the line reader (LineReader).
//
// Bytes are taken from the source one at a time, so that the byte after a
// CR can be given back to the source when it does not complete a CR LF.
// Each time a line fills the buffer it grows by half its size, or by the
// reader's growth when that is more: a line of n bytes costs O(n) reads and
// O(log n) reallocations, whose copies add up to O(n) bytes even where the
// allocator cannot grow a block in place (growing by a fixed step would
// copy O(n^2 / growth) bytes).
#include "tools/common/line_reader.h"

#include <climits>
#include <cstdlib>

namespace {

constexpr unsigned char kCR = 0x0D;
constexpr unsigned char kLF = 0x0A;

// The largest buffer: a line's length must fit an int.
constexpr uint32_t kMaxCapacity = static_cast<uint32_t>(INT_MAX);

}  // namespace

int LineReader_init(LineReader* reader, LineSource* source, uint32_t capacity, uint32_t growth) {
    reader->source = source;
    reader->buffer = nullptr;
    reader->capacity = 0;
    reader->growth = 0;
    if (capacity == 0) capacity = 1;
    if (capacity > kMaxCapacity) return 0;
    char* buffer = static_cast<char*>(std::malloc(capacity));
    if (buffer == nullptr) return 0;
    reader->buffer = buffer;
    reader->capacity = capacity;
    reader->growth = growth;
    return 1;
}

void LineReader_free(LineReader* reader) {
    std::free(reader->buffer);
    reader->buffer = nullptr;
    reader->capacity = 0;
}

int LineReader_readChunk(LineSource* source, char* buffer, uint32_t capacity, int* length) {
    int collected = *length;
    char* write = buffer + (collected > 0 ? collected : 0);
    char* const limit = buffer + capacity;
    int result = LINE_CHUNK_DONE;
    while (true) {
        if (write >= limit) {
            result = LINE_CHUNK_FULL;
            break;
        }
        unsigned char byte = 0;
        int got = source->read(&byte, 1, source);
        if (got < 0) {
            result = LINE_CHUNK_ERROR;
            break;
        }
        if (got == 0) break;  // the end of the input
        if (collected < 0) collected = 0;
        if (byte == kCR) {
            unsigned char next = 0;
            got = source->read(&next, 1, source);
            if (got < 0) {
                result = LINE_CHUNK_ERROR;
                break;
            }
            if (got > 0 && next != kLF) source->unget(next, source);
            break;
        }
        if (byte == kLF) break;
        *write++ = static_cast<char>(byte);
        ++collected;
        if (write >= limit) {
            result = LINE_CHUNK_FULL;
            break;
        }
    }
    *length = collected;
    if (result == LINE_CHUNK_DONE && collected >= 0) buffer[collected] = '\0';
    return result;
}

int LineReader_nextLine(LineReader* reader, char** begin, char** end) {
    int length = -1;
    int result = LineReader_readChunk(reader->source, reader->buffer, reader->capacity, &length);
    while (result == LINE_CHUNK_FULL) {
        if (reader->growth == 0 || reader->capacity == kMaxCapacity) return LINE_READER_NO_MEMORY;
        uint32_t growth = reader->capacity / 2;
        if (growth < reader->growth) growth = reader->growth;
        if (growth > kMaxCapacity - reader->capacity) growth = kMaxCapacity - reader->capacity;
        uint32_t capacity = reader->capacity + growth;
        char* buffer = static_cast<char*>(std::realloc(reader->buffer, capacity));
        if (buffer == nullptr) return LINE_READER_NO_MEMORY;
        reader->buffer = buffer;
        reader->capacity = capacity;
        result = LineReader_readChunk(reader->source, reader->buffer, reader->capacity, &length);
    }
    if (result == LINE_CHUNK_ERROR) return LINE_READER_READ_ERROR;
    if (length < 0) return LINE_READER_END;
    *begin = reader->buffer;
    if (end != nullptr) *end = reader->buffer + length;
    return LINE_READER_LINE;
}
