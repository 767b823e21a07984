// tool_text.h - how wordforge and charforge hand a line of their source to
// the engine (ToolText): the charset and encoding settings of --charset and
// --encoding, the buffer of 16-bit units for decoded windows-1252 lines,
// and the text descriptor of one line.
//
// A line is sent as code points (mode 1), which the engine maps to its
// character codes:
//   8-bit windows-1252: decoded here to 16-bit code points (0xFFFF for the
//                       five undefined bytes, which the engine cannot map);
//   8-bit ISO-10646-UCS-4: the line's bytes, each byte its code point;
//   UTF-8 (either charset): the line's bytes, decoded by the engine.
#ifndef QR_TOOLS_WORDFORGE_TOOL_TEXT_H
#define QR_TOOLS_WORDFORGE_TOOL_TEXT_H

#include <cstddef>
#include <cstdint>

#include "engine/core/qrhr.h"

// The values --charset and --encoding accept (exact, case-sensitive).
constexpr const char* TOOL_CHARSET_WINDOWS_1252 = "windows-1252";
constexpr const char* TOOL_CHARSET_UCS4 = "ISO-10646-UCS-4";
constexpr const char* TOOL_ENCODING_8BITS = "8bits";
constexpr const char* TOOL_ENCODING_UTF8 = "UTF-8";

// The encoding settings, as the text descriptor's encoding field.
constexpr uint32_t TOOL_TEXT_8BITS = 0;
constexpr uint32_t TOOL_TEXT_UTF8 = 3;

struct ToolTextSettings {
    bool ucs4;          // charset ISO-10646-UCS-4 (default windows-1252)
    uint32_t encoding;  // TOOL_TEXT_8BITS (default) or TOOL_TEXT_UTF8
};

// The defaults: windows-1252, 8-bit.
constexpr ToolTextSettings TOOL_TEXT_DEFAULTS = {false, TOOL_TEXT_8BITS};

// Set the charset or the encoding from an option's value. False, with the
// settings unchanged, for any other value than the two each accepts.
bool ToolText_setCharset(ToolTextSettings* settings, const char* name);
bool ToolText_setEncoding(ToolTextSettings* settings, const char* name);

// A host-heap buffer of 16-bit units with room for capacity units and a
// terminating 0 unit.
struct ToolUnitBuffer {
    uint16_t* units;
    size_t capacity;
};

// Allocates room for capacity units and the terminator. False when there is
// no memory (the buffer is then empty).
bool ToolUnitBuffer_init(ToolUnitBuffer* buffer, size_t capacity);

// Makes room for at least count units and the terminator, growing by half
// or to count, whichever is more, when the buffer is smaller. False when
// there is no memory (the buffer keeps its old room).
bool ToolUnitBuffer_reserve(ToolUnitBuffer* buffer, size_t count);

// Frees the units; the buffer is then empty.
void ToolUnitBuffer_free(ToolUnitBuffer* buffer);

// Fills *text for the line [begin, end) as the settings say, with the given
// replacement code. For 8-bit windows-1252 the line is decoded into units,
// which must have room for it (ToolUnitBuffer_reserve); the other cases
// point at the line itself. An empty line gives an empty text whose begin
// is not NULL.
void ToolText_describeLine(const ToolTextSettings* settings, const char* begin, const char* end,
                           ToolUnitBuffer* units, uint32_t replacement, TextDescriptor* text);

#endif  // QR_TOOLS_WORDFORGE_TOOL_TEXT_H
