// text_scan.cc - directive tokens and exact string tests (Text).
#include "tools/unitforge/text_scan.h"

#include <cstring>

#include "tools/common/text.h"

char* Text_nextToken(char** cursor, char** end) {
    Text_skipLeadingSpace(cursor, end);
    char* p = *cursor;
    if (p >= *end) return nullptr;
    char* const start = p;
    bool quoted = false;
    for (; p < *end; ++p) {
        if (*p == '"') {
            quoted = !quoted;
        } else if (!quoted && Text_isSpace(static_cast<unsigned char>(*p))) {
            break;
        }
    }
    *cursor = p;
    return start;
}

bool Text_equal(const char* a, const char* aEnd, const char* b, const char* bEnd) {
    if (aEnd == nullptr && bEnd == nullptr) return std::strcmp(a, b) == 0;
    if (aEnd == nullptr) {
        // The range is b: put it second.
        const char* t = a;
        a = b;
        b = t;
        aEnd = bEnd;
        bEnd = nullptr;
    }
    if (bEnd != nullptr) {
        const size_t length = static_cast<size_t>(aEnd - a);
        return static_cast<size_t>(bEnd - b) == length && std::memcmp(a, b, length) == 0;
    }
    // The range a against the NUL-terminated b: byte for byte, then b's NUL
    // right where the range ends.
    for (; a < aEnd; ++a, ++b) {
        if (*b == '\0' || *a != *b) return false;
    }
    return *b == '\0';
}

bool Text_endsWith(const char* s, ptrdiff_t sLength, const char* suffix, ptrdiff_t suffixLength) {
    const size_t n = sLength < 0 ? std::strlen(s) : static_cast<size_t>(sLength);
    const size_t m = suffixLength < 0 ? std::strlen(suffix) : static_cast<size_t>(suffixLength);
    if (m > n) return false;
    return m == 0 || std::memcmp(s + n - m, suffix, m) == 0;
}
