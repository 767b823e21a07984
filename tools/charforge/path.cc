// path.cc - the path helpers (Path).
#include "tools/charforge/path.h"

#include <cstring>

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

}  // namespace

const char* Path_lastSeparator(const char* begin, const char* end) {
    for (const char* p = end; p - begin > 1;) {
        --p;
        if (IsSeparator(*p)) return p;
    }
    return begin;
}

const char* Path_lastSeparatorOfString(const char* s) {
    return Path_lastSeparator(s, s + std::strlen(s));
}

const char* Path_baseName(const char* begin, const char* end) {
    for (const char* p = end; p > begin;) {
        --p;
        if (IsSeparator(*p)) return p + 1;
    }
    return begin;
}

const char* Path_baseNameOfString(const char* s) { return Path_baseName(s, s + std::strlen(s)); }

const char* Path_lastDot(const char* begin, const char* position) {
    for (const char* p = position;; --p) {
        if (*p == '.') return p;
        if (p == begin) return nullptr;
    }
}
