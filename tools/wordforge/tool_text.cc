// tool_text.cc - the source lines of wordforge and charforge as engine text
// (ToolText, ToolUnitBuffer).
#include "tools/wordforge/tool_text.h"

#include <cstdlib>
#include <cstring>

#include "tools/common/text.h"

namespace {

// The fields of a line's text descriptor.
constexpr uint32_t kModeUnicode = 1;
constexpr uint32_t kWidthFirstByte = 0;
constexpr uint32_t kWidth16 = 2;
constexpr uint32_t kEncodingBytes = 0;
constexpr uint32_t kEncodingUnits16 = 1;

}  // namespace

// Touches only the charset field, so charset and encoding can be set in either order.
bool ToolText_setCharset(ToolTextSettings* settings, const char* name) {
    if (std::strcmp(name, TOOL_CHARSET_WINDOWS_1252) == 0) {
        settings->ucs4 = false;
    } else if (std::strcmp(name, TOOL_CHARSET_UCS4) == 0) {
        settings->ucs4 = true;
    } else {
        return false;
    }
    return true;
}

bool ToolText_setEncoding(ToolTextSettings* settings, const char* name) {
    if (std::strcmp(name, TOOL_ENCODING_8BITS) == 0) {
        settings->encoding = TOOL_TEXT_8BITS;
    } else if (std::strcmp(name, TOOL_ENCODING_UTF8) == 0) {
        settings->encoding = TOOL_TEXT_UTF8;
    } else {
        return false;
    }
    return true;
}

bool ToolUnitBuffer_init(ToolUnitBuffer* buffer, size_t capacity) {
    buffer->units = nullptr;
    buffer->capacity = 0;
    // Keeps the byte size below, (capacity + 1) * 2, from wrapping to a small allocation.
    if (capacity >= SIZE_MAX / sizeof(uint16_t) - 1) return false;
    buffer->units = static_cast<uint16_t*>(std::malloc((capacity + 1) * sizeof(uint16_t)));
    if (buffer->units == nullptr) return false;
    buffer->capacity = capacity;
    return true;
}

bool ToolUnitBuffer_reserve(ToolUnitBuffer* buffer, size_t count) {
    // The null test matters for an empty buffer: a count of 0 fits its capacity of 0, yet there is
    // no room for the terminator.
    if (buffer->units != nullptr && count <= buffer->capacity) return true;
    if (count >= SIZE_MAX / sizeof(uint16_t) - 1) return false;
    // By half at least, so that lines that each outgrow the last cost
    // O(log n) reallocations, not one each.
    size_t capacity = buffer->capacity + buffer->capacity / 2;
    // From a capacity of 100, a count of 120 gives 150 and a count of 400 gives 400. Where growth
    // by half would overflow the byte size, count is used, which has already passed that limit.
    if (capacity < count || capacity >= SIZE_MAX / sizeof(uint16_t) - 1) capacity = count;
    // On an empty buffer realloc acts as malloc. The result goes to its own pointer first, so that
    // after a failure the old units are still owned and usable. A successful call may move the
    // units, leaving earlier descriptors that point at them stale.
    void* grown = std::realloc(buffer->units, (capacity + 1) * sizeof(uint16_t));
    if (grown == nullptr) return false;
    buffer->units = static_cast<uint16_t*>(grown);
    buffer->capacity = capacity;
    return true;
}

void ToolUnitBuffer_free(ToolUnitBuffer* buffer) {
    std::free(buffer->units);
    buffer->units = nullptr;
    buffer->capacity = 0;
}

// The descriptor owns nothing: it stays valid only as long as the line's bytes or, for a decoded
// line, until units is refilled, regrown or freed.
void ToolText_describeLine(const ToolTextSettings* settings, const char* begin, const char* end,
                           ToolUnitBuffer* units, uint32_t replacement, TextDescriptor* text) {
    const size_t length = static_cast<size_t>(end - begin);
    text->mode = kModeUnicode;
    text->replacement = replacement;
    // With UTF-8 the charset setting has no influence, since both charsets take the path below.
    if (settings->encoding == TOOL_TEXT_8BITS && !settings->ucs4) {
        // The line reader's lines are far below INT_MAX bytes.
        Text_decodeWindows1252(reinterpret_cast<const uint8_t*>(begin), units->units,
                               static_cast<int>(length));
        text->valueWidth = kWidth16;
        text->encoding = kEncodingUnits16;
        text->begin = units->units;
        // Each byte becomes one unit, so the byte length serves as the unit count: a line of 3
        // bytes ends 3 units, or 6 bytes, after begin.
        text->end = units->units + length;
        return;
    }
    text->valueWidth = kWidthFirstByte;
    text->encoding = settings->encoding == TOOL_TEXT_UTF8 ? TOOL_TEXT_UTF8 : kEncodingBytes;
    text->begin = begin;
    text->end = end;
}
