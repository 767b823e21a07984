// line_input.h - fuzz input read as the tools read a source file: line by
// line through the tools' LineReader over a LineSource in memory, each line
// trimmed of white space and of a UTF-8 byte-order mark, then described to
// the engine as wordforge and charforge describe it (ToolText).
#ifndef QR_FUZZ_LINE_INPUT_H
#define QR_FUZZ_LINE_INPUT_H

#include <cstdint>
#include <cstring>

#include "fuzz/fuzz_support.h"
#include "tools/common/line_reader.h"
#include "tools/common/line_source.h"
#include "tools/common/text.h"
#include "tools/wordforge/tool_text.h"

namespace qrfuzz {

// A LineSource over caller memory; unget gives back the byte before the
// position.
struct MemoryLineSource {
    LineSource base;  // first member: the reader's callbacks see it
    const uint8_t* data;
    size_t size;
    size_t position;

    static int Read(void* buffer, int n, LineSource* source) {
        MemoryLineSource* self = reinterpret_cast<MemoryLineSource*>(source);
        if (n <= 0) return 0;
        size_t left = self->size - self->position;
        size_t take = left < static_cast<size_t>(n) ? left : static_cast<size_t>(n);
        if (take > 0) std::memcpy(buffer, self->data + self->position, take);
        self->position += take;
        return static_cast<int>(take);
    }

    static int Unget(int byte, LineSource* source) {
        MemoryLineSource* self = reinterpret_cast<MemoryLineSource*>(source);
        FUZZ_CHECK(self->position > 0);
        FUZZ_CHECK(self->data[self->position - 1] == static_cast<uint8_t>(byte));
        --self->position;
        return byte;
    }
};

// The text settings that a selector (0-2) picks: 8-bit windows-1252, 8-bit
// ISO-10646-UCS-4, UTF-8.
inline ToolTextSettings SettingsOf(uint32_t selector) {
    ToolTextSettings settings = TOOL_TEXT_DEFAULTS;
    if (selector % 3 == 1) settings.ucs4 = true;
    if (selector % 3 == 2) settings.encoding = TOOL_TEXT_UTF8;
    return settings;
}

// Calls fn(begin, end) for every line of data, trimmed and without a UTF-8
// mark, as wordforge and charforge read their sources. The line reader
// starts at capacity bytes and grows by growth (the tools use 1024 and
// 128). Returns false when the reader failed (it cannot, over memory, unless
// growth is 0 and a line does not fit).
template <typename Fn>
bool ForEachLine(const uint8_t* data, size_t size, uint32_t capacity, uint32_t growth, Fn fn) {
    MemoryLineSource source{
        {MemoryLineSource::Read, MemoryLineSource::Unget, nullptr}, data, size, 0};
    LineReader reader;
    FUZZ_CHECK(LineReader_init(&reader, &source.base, capacity, growth) == 1);
    char* begin = nullptr;
    char* end = nullptr;
    int result;
    while ((result = LineReader_nextLine(&reader, &begin, &end)) == LINE_READER_LINE) {
        FUZZ_CHECK(begin == reader.buffer && end >= begin &&
                   end < reader.buffer + reader.capacity && *end == '\0');
        Text_trimSpace(&begin, &end);
        Text_skipUtf8Bom(&begin, &end);
        FUZZ_CHECK(begin <= end);
        fn(begin, end);
    }
    LineReader_free(&reader);
    FUZZ_CHECK(source.position == size || result != LINE_READER_END);
    return result == LINE_READER_END;
}

}  // namespace qrfuzz

#endif  // QR_FUZZ_LINE_INPUT_H
