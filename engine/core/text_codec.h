// text_codec.h - the text codec: caller text in, engine codes out, and back
// (service slot 27, TextCodecOps).
//
// Callers hand text to the engine, and get text back from it, as a
// TextDescriptor (qrhr.h): a description of a caller's buffer, its units
// (bytes, 16-bit or 32-bit units in host order, or UTF-8), how much of each
// unit is significant, and whether the values are Unicode code points or
// engine codes. The codec turns such text into 16-bit engine codes one
// character at a time, mapping code points (and combining sequences of them)
// through the character map, and writes engine codes back out as text.
//
// The codec never reads outside the caller's text: a text ends at its end
// address, or at the first unit that does not fit entirely before it, or,
// when its end is NULL, at its first zero value. Malformed UTF-8 never
// fails: bad sequences are skipped and a sequence cut off by the end ends
// the text. 16-bit units are taken one value per unit (they are not UTF-16),
// so a surrogate pair gives two points without a code.
#ifndef QR_ENGINE_CORE_TEXT_CODEC_H
#define QR_ENGINE_CORE_TEXT_CODEC_H

#include "engine/core/engine.h"

// ---- Descriptor values ---------------------------------------------------------

// TextDescriptor.mode
enum TextMode : u32 {
    TEXT_MODE_ENGINE_CODES = 0,  // the values are engine codes (their low 16 bits)
    TEXT_MODE_UNICODE = 1,       // the values are code points, mapped through the character map
};

// TextDescriptor.valueWidth: 0 only the first byte of each unit, 2 its
// first 16 bits, any other value the whole unit (16-bit units: every
// non-zero width reads the whole unit).
enum TextValueWidth : u32 {
    TEXT_WIDTH_8 = 0,
    TEXT_WIDTH_16 = 2,
    TEXT_WIDTH_32 = 4,
};

// TextDescriptor.encoding
enum TextEncoding : u32 {
    TEXT_ENCODING_BYTES = 0,    // one byte per value (mode 1: ISO-8859-1)
    TEXT_ENCODING_UNITS16 = 1,  // 16-bit units, host order
    TEXT_ENCODING_UNITS32 = 2,  // 32-bit units, host order
    TEXT_ENCODING_UTF8 = 3,
};

// TextCodec_narrow kinds.
enum TextNarrowKind : u32 {
    TEXT_NARROW_I8 = 0,
    TEXT_NARROW_U8 = 1,
    TEXT_NARROW_I16 = 2,
    TEXT_NARROW_U16 = 3,
};

// Statuses of Utf8_decodeNext.
enum Utf8Status : u32 {
    UTF8_DECODED = 0,      // *value holds the next value
    UTF8_END = 1,          // the end of the text (the end address, or a 0 byte with a NULL end)
    UTF8_CUT_OFF = 2,      // the end came inside a sequence
    UTF8_INVALID_BYTE = 3, // a stray continuation byte, or a sequence broken by another byte
    UTF8_OVERLONG = 4,     // a value encoded in more bytes than it needs
    UTF8_NONCHARACTER = 5, // a surrogate (U+D800-U+DFFF), U+FFFE or U+FFFF
};

// The most values that reading one character looks at: a combining
// sequence of five points and the two points after it that decide whether
// it may end there.
constexpr u32 TEXT_CODEC_LOOKAHEAD = 7;

// Room that TextCodec_codeToUnicode needs to hold any expansion whole.
constexpr i32 TEXT_CODEC_MAX_EXPANSION = 6;

// ---- Operations (slot 27) ------------------------------------------------------

// Keeps the significant part of a value: width 0 its low 8 bits, width 2
// its low 16 bits, any other width all of it.
u32 TextCodec_truncate(EngineHandle* engine, u32 valueWidth, u32 value);

// Decodes the value at cursor and stores it in *value. Returns the cursor
// after the value, or NULL at the end of the text: cursor NULL or at (or
// past) end, fewer bytes left before end than one unit holds, a cut-off
// UTF-8 sequence, an unknown encoding, or, with a NULL end, a value of 0.
// Invalid UTF-8 sequences are skipped. end NULL means the text ends at its
// first zero value.
const u8* TextCodec_decodeNext(EngineHandle* engine, u32 valueWidth, u32 encoding,
                               const u8* cursor, const u8* end, u32* value);

// Fits a value into a smaller integer: kind 0 (signed byte) and 1 (byte)
// keep values below 256, kind 2 (signed 16 bits) and 3 (16 bits) values
// below 0x10000, and give the replacement otherwise; the result is the
// value read back as that type. Other kinds return the value unchanged.
i32 TextCodec_narrow(EngineHandle* engine, u32 kind, u32 value, u32 replacement);

// Encodes one value at cursor and returns the cursor after the unit: one
// byte (encoding 0) or one 16-bit unit (1) holding the value, or the
// replacement when it does not fit; UTF-8 (3) of 1 to 6 bytes, without a
// terminating zero, the replacement standing for a value with bit 31 set;
// one 32-bit unit for every other encoding. With write 0 nothing is stored
// and only the cursor moves, so a NULL cursor measures. valueWidth is not
// used.
u8* TextCodec_encodeNext(EngineHandle* engine, u32 valueWidth, u32 encoding, u32 write,
                         u8* cursor, u32 value, u32 replacement);

// Reads the character at *cursor in the text: stores its engine code in
// *code (when code is not NULL) and moves *cursor past the values it used.
// Mode 1 maps the longest combining sequence there through the character
// map and gives CHAR_MAP_NO_CODE (0xFFFF) for a character without a code;
// mode 0 takes the low 16 bits of one value. False at the end of the text
// and for any other mode; *cursor is then left as it was.
bool TextCodec_readCode(EngineHandle* engine, const TextDescriptor* text, const u8** cursor,
                        u16* code);

// Writes one engine code at *cursor and moves the cursor past it. Mode 1
// writes the code's expansion (nothing for a code without one), mode 0 the
// code itself, other modes nothing; each value is encoded as
// TextCodec_encodeNext does with the descriptor's encoding and replacement.
// With a NULL begin nothing is stored and the cursor only moves (measuring).
// With a non-NULL begin and a non-NULL end, end marks the end of the room:
// a code whose units would not all fit before it is not written, the cursor
// stays, and the result is false. True otherwise.
bool TextCodec_writeCode(EngineHandle* engine, const TextDescriptor* text, u8** cursor,
                         u16 code);

// Stores the values that stand for an engine code in out, at most max of
// them, and returns how many it stored. Mode 1: the code's expansion (up to
// 5 points), or the replacement alone when the code has none; mode 0: the
// code itself, or the replacement for 0xFFFF. 0 for other modes and for a
// max of 0 or below. TEXT_CODEC_MAX_EXPANSION values are always enough.
i32 TextCodec_codeToUnicode(EngineHandle* engine, u32 mode, u16 code, u32 replacement,
                            u32* out, i32 max);

struct TextCodecOps {
    u32 (*truncate)(EngineHandle* engine, u32 valueWidth, u32 value);
    const u8* (*decodeNext)(EngineHandle* engine, u32 valueWidth, u32 encoding, const u8* cursor,
                            const u8* end, u32* value);
    i32 (*narrow)(EngineHandle* engine, u32 kind, u32 value, u32 replacement);
    u8* (*encodeNext)(EngineHandle* engine, u32 valueWidth, u32 encoding, u32 write, u8* cursor,
                      u32 value, u32 replacement);
    bool (*readCode)(EngineHandle* engine, const TextDescriptor* text, const u8** cursor,
                     u16* code);
    bool (*writeCode)(EngineHandle* engine, const TextDescriptor* text, u8** cursor, u16 code);
    i32 (*codeToUnicode)(EngineHandle* engine, u32 mode, u16 code, u32 replacement, u32* out,
                         i32 max);
};

extern const TextCodecOps kTextCodecOps;

// The text codec's table in slot 27.
inline const TextCodecOps* TextCodecService(EngineHandle* engine) {
    return Service<TextCodecOps>(engine, SLOT_TEXT_CODEC);
}

// ---- Outside the table ----------------------------------------------------------

// Copies the source text into the destination's buffer character by
// character: each character of the source is read as TextCodec_readCode
// reads it and written as TextCodec_writeCode writes it. The destination's
// begin is where writing starts and its end, on entry, the end of its room;
// on success its end becomes the position after the last unit written and
// the result is true.
//
// Fails (false, the destination's end left as it was, the codes before the
// failing character written) with QR_ERR_INVALID_VALUE for a source
// character without an engine code, and with QR_ERR_TABLE_FULL when the next
// character does not fit in the room. A destination with a begin but no end
// has no room known and is refused at once with QR_ERR_INVALID_VALUE. With a
// NULL destination begin nothing is written and the conversion measures: the
// destination's end becomes NULL plus the byte count.
bool TextCodec_convert(EngineHandle* engine, const TextDescriptor* source,
                       TextDescriptor* destination);

// Finds where a caller's text without an end address ends: at its first
// zero value (the unit that TextCodec_decodeNext stops at with a NULL end),
// stored in *end, so that the text can then be read with that end and gives
// the same values. Every byte up to and including that unit is probed for
// reading before it is read, 4 KiB at a time; a byte that cannot be read
// records QR_ERR_INVALID_USER_BUFFER and gives false. An encoding the codec
// does not know gives the empty text (*end = begin), as decoding does.
bool TextCodec_findZeroEnd(EngineHandle* engine, u32 valueWidth, u32 encoding, const u8* begin,
                           const u8** end);

// Decodes one UTF-8 value at *cursor into *value and returns a Utf8Status.
// The end is the end address (a cursor at or past it), or, with a NULL end,
// a 0 byte. A lead byte 0xC0-0xFD starts a sequence of 2 to 6 bytes; 0xFE
// and 0xFF start 6-byte sequences too, their lowest bit becoming bit 30.
// After UTF8_DECODED, UTF8_OVERLONG and UTF8_NONCHARACTER the cursor is past
// the sequence; after UTF8_INVALID_BYTE it is past a stray continuation
// byte, or on the byte that broke a sequence (to be read again as a lead).
// Nothing at or beyond end is ever read.
u32 Utf8_decodeNext(EngineHandle* engine, const u8** cursor, const u8* end, u32* value);

#endif  // QR_ENGINE_CORE_TEXT_CODEC_H
