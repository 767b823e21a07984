// text_scan.h - the text scanning of unitforge's front end: splitting a
// directive into tokens, comparing two strings given as ranges or
// NUL-terminated, and testing a suffix.
//
// White space is the tools' test (Text_isSpace: bytes 9 to 13 and 32).
// Every comparison is exact: bytes, case-sensitive, no locale.
#ifndef QR_TOOLS_UNITFORGE_TEXT_SCAN_H
#define QR_TOOLS_UNITFORGE_TEXT_SCAN_H

#include <cstddef>

// The next token of [*cursor, *end): white space is skipped, then the token
// runs to the first white space outside double quotes, or to *end. A quote
// toggles the inside-quotes state and stays in the token; a quote that is
// never closed runs to *end. Returns the token's start, the token being
// [start, *cursor) with *cursor left at its end; NULL when only white space
// is left.
char* Text_nextToken(char** cursor, char** end);

// Whether two strings are equal. Each is the range [begin, end), or, when
// its end is NULL, runs to its first NUL.
bool Text_equal(const char* a, const char* aEnd, const char* b, const char* bEnd);

// Whether s[0 .. sLength) ends with suffix[0 .. suffixLength). A negative
// length is taken from the string's NUL. An empty suffix ends every string.
bool Text_endsWith(const char* s, ptrdiff_t sLength, const char* suffix, ptrdiff_t suffixLength);

#endif  // QR_TOOLS_UNITFORGE_TEXT_SCAN_H
