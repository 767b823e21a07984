// byte_string.h - a growable byte buffer (ByteString) of unitforge's front
// end: the file manager keeps its ';'-separated search paths and extension
// lists in it, and the LUDEF parser builds expression texts in it.
//
// The contents may hold any byte. Bytes given to an operation must not lie
// inside the string they are given to. The appending operations always keep one
// byte of room after the contents, so that ByteString_cStr can terminate
// them in place. Memory comes from the C library's heap: this is host-side
// code, never engine memory.
#ifndef QR_TOOLS_UNITFORGE_BYTE_STRING_H
#define QR_TOOLS_UNITFORGE_BYTE_STRING_H

#include <cstdint>

// A byte count of BYTE_STRING_TO_NUL given to ByteString_insert, _append,
// _assign or _replace means "up to the bytes' terminating NUL".
constexpr int64_t BYTE_STRING_TO_NUL = -1;

struct ByteString {
    char* data;         // NULL until the first reservation
    uint32_t length;    // data[0 .. length) are the contents
    uint32_t capacity;  // the allocated size
};

// An empty string; nothing is allocated.
void ByteString_init(ByteString* bs);

// Frees the contents; the string is then empty again, as after init.
void ByteString_free(ByteString* bs);

// Makes the capacity at least n: grows to max(capacity * 1.5, n). False,
// with the contents kept, when there is no memory.
bool ByteString_reserve(ByteString* bs, uint32_t n);

// Replaces the contents by bytes[0 .. n).
bool ByteString_assign(ByteString* bs, const char* bytes, int64_t n);

// Appends one byte.
bool ByteString_appendChar(ByteString* bs, char c);

// Appends bytes[0 .. n).
bool ByteString_append(ByteString* bs, const char* bytes, int64_t n);

// Inserts one byte at pos.
bool ByteString_insertChar(ByteString* bs, uint32_t pos, char c);

// Inserts bytes[0 .. n) at pos (pos <= length), moving the tail up. n = 0
// changes nothing and answers true. False, unchanged, when there is no
// memory or the result would not fit a u32 length.
bool ByteString_insert(ByteString* bs, uint32_t pos, const char* bytes, int64_t n);

// Removes n bytes at pos; what lies beyond the contents is ignored.
void ByteString_erase(ByteString* bs, uint32_t pos, uint32_t n);

// Replaces the n bytes at pos (clamped to the contents; a pos beyond them
// appends) by bytes[0 .. m).
bool ByteString_replace(ByteString* bs, uint32_t pos, uint32_t n, const char* bytes, int64_t m);

// The contents terminated by NUL: a static empty string when there are
// none (nothing is allocated), else data with a NUL written at
// data[length].
char* ByteString_cStr(ByteString* bs);

#endif  // QR_TOOLS_UNITFORGE_BYTE_STRING_H
