// text.h - the tools' small text helpers: the white-space test, trimming of
// a line's ends, skipping of a UTF-8 byte-order mark, and the decoding of
// windows-1252 bytes into 16-bit code points.
//
// Lines are byte ranges [begin, end) inside a caller's buffer; the helpers
// move the range's ends and never write to the text.
#ifndef QR_TOOLS_COMMON_TEXT_H
#define QR_TOOLS_COMMON_TEXT_H

#include <array>
#include <cstdint>

// The code point of every windows-1252 byte: 0x80 -> 0x20AC, ..., 0x9F ->
// 0x0178, every byte outside 0x80-0x9F to itself, and 0xFFFF for the five
// bytes the charset leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D).
extern const std::array<uint16_t, 256> Windows1252ToUnicode;

// The code point that stands for an undefined windows-1252 byte.
constexpr uint16_t WINDOWS_1252_UNDEFINED = 0xFFFF;

// True for the characters 9 to 13 and 32. A char is passed sign-extended,
// so bytes of 0x80 and above (negative, or above 127 when passed unsigned)
// are never white space.
bool Text_isSpace(int c);

// Advances *cursor over white space, stopping at *end, or at the NUL when
// end is NULL.
void Text_skipLeadingSpace(char** cursor, char* const* end);

// Moves *end back over white space, never past *begin.
void Text_trimTrailingSpace(char* const* begin, char** end);

// Trims white space at both ends of [*begin, *end): Text_skipLeadingSpace
// with end, then Text_trimTrailingSpace. A range of blanks becomes empty,
// with *begin == *end.
void Text_trimSpace(char** begin, char** end);

// Advances *begin by three when at least three bytes remain before *end and
// they are the UTF-8 byte-order mark EF BB BF. One mark is skipped at most.
void Text_skipUtf8Bom(char** begin, char* const* end);

// Decodes n windows-1252 bytes: out[i] = Windows1252ToUnicode[bytes[i]] for
// i below n, then out[n] = 0. out must hold n + 1 units; n below 0 counts
// as 0.
void Text_decodeWindows1252(const uint8_t* bytes, uint16_t* out, int n);

#endif  // QR_TOOLS_COMMON_TEXT_H
