// byte_string.cc - the growable byte buffer (ByteString).
//
// Growth is by half the capacity, at least to what is needed, so appends
// are amortised constant; an insert or an erase moves the tail with one
// memmove. Every size is checked against the u32 length before it is used.
#include "tools/unitforge/byte_string.h"

#include <cstdlib>
#include <cstring>

namespace {

// The count that n stands for: the bytes' length up to their NUL for
// BYTE_STRING_TO_NUL (and any other negative count).
uint64_t CountOf(const char* bytes, int64_t n) {
    if (n >= 0) return static_cast<uint64_t>(n);
    return bytes != nullptr ? std::strlen(bytes) : 0u;
}

char gEmpty[1] = {'\0'};

}  // namespace

void ByteString_init(ByteString* bs) {
    bs->data = nullptr;
    bs->length = 0;
    bs->capacity = 0;
}

void ByteString_free(ByteString* bs) {
    std::free(bs->data);
    ByteString_init(bs);
}

bool ByteString_reserve(ByteString* bs, uint32_t n) {
    if (bs->capacity >= n) return true;
    uint64_t capacity = static_cast<uint64_t>(bs->capacity) + bs->capacity / 2;
    if (capacity < n) capacity = n;
    if (capacity > UINT32_MAX) capacity = UINT32_MAX;
    char* data = static_cast<char*>(std::realloc(bs->data, static_cast<size_t>(capacity)));
    if (data == nullptr) return false;
    bs->data = data;
    bs->capacity = static_cast<uint32_t>(capacity);
    return true;
}

bool ByteString_assign(ByteString* bs, const char* bytes, int64_t n) {
    bs->length = 0;
    return ByteString_append(bs, bytes, n);
}

bool ByteString_appendChar(ByteString* bs, char c) {
    return ByteString_insert(bs, bs->length, &c, 1);
}

bool ByteString_append(ByteString* bs, const char* bytes, int64_t n) {
    return ByteString_insert(bs, bs->length, bytes, n);
}

bool ByteString_insertChar(ByteString* bs, uint32_t pos, char c) {
    return ByteString_insert(bs, pos, &c, 1);
}

bool ByteString_insert(ByteString* bs, uint32_t pos, const char* bytes, int64_t n) {
    const uint64_t count = CountOf(bytes, n);
    if (count == 0) return true;
    if (pos > bs->length) pos = bs->length;
    // One byte more than the contents, for ByteString_cStr's NUL.
    const uint64_t needed = static_cast<uint64_t>(bs->length) + count + 1;
    if (needed > UINT32_MAX) return false;
    if (!ByteString_reserve(bs, static_cast<uint32_t>(needed))) return false;
    char* at = bs->data + pos;
    const size_t tail = bs->length - pos;
    if (tail > 0) std::memmove(at + count, at, tail);
    std::memcpy(at, bytes, static_cast<size_t>(count));
    bs->length += static_cast<uint32_t>(count);
    return true;
}

void ByteString_erase(ByteString* bs, uint32_t pos, uint32_t n) {
    if (pos >= bs->length || n == 0) return;
    if (n >= bs->length - pos) {
        bs->length = pos;
        return;
    }
    std::memmove(bs->data + pos, bs->data + pos + n, bs->length - pos - n);
    bs->length -= n;
}

bool ByteString_replace(ByteString* bs, uint32_t pos, uint32_t n, const char* bytes, int64_t m) {
    uint32_t replaced = 0;
    if (pos < bs->length) {
        replaced = n < bs->length - pos ? n : bs->length - pos;
    } else {
        pos = bs->length;
    }
    const uint64_t count = CountOf(bytes, m);
    if (replaced < count) {
        if (replaced > 0) std::memmove(bs->data + pos, bytes, replaced);
        return ByteString_insert(bs, pos + replaced, bytes + replaced,
                                 static_cast<int64_t>(count - replaced));
    }
    if (count > 0) std::memmove(bs->data + pos, bytes, static_cast<size_t>(count));
    ByteString_erase(bs, pos + static_cast<uint32_t>(count),
                     replaced - static_cast<uint32_t>(count));
    return true;
}

char* ByteString_cStr(ByteString* bs) {
    if (bs->length == 0) return gEmpty;
    bs->data[bs->length] = '\0';
    return bs->data;
}
