// path.cc - the path helpers (Path).
//
// The file operations go through the tools' file layer
// (platform_files.h), which stands in for the host's calls.
#include "tools/charforge/path.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "tools/common/platform_files.h"

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

}  // namespace

const char* Path_lastSeparator(const char* begin, const char* end) {
    // Stops before begin is tested, unlike Path_baseName below. For "/x" the answer is therefore
    // begin, the same as for a path with no separator, and Path_openFile takes both to mean that
    // there is no directory to create.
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
    // Here begin is tested too, so "/x" gives "x"; a path that ends in a separator gives end, an
    // empty name.
    for (const char* p = end; p > begin;) {
        --p;
        if (IsSeparator(*p)) return p + 1;
    }
    return begin;
}

const char* Path_baseNameOfString(const char* s) { return Path_baseName(s, s + std::strlen(s)); }

const char* Path_lastDot(const char* begin, const char* position) {
    // The dot test comes before the begin test, so a dot at begin itself is found and p never
    // moves below begin. position is read first and must be readable, even when it equals begin.
    for (const char* p = position;; --p) {
        if (*p == '.') return p;
        if (p == begin) return nullptr;
    }
}

// ---- Files ------------------------------------------------------------------------

namespace {

bool IsDriveLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

PlatformFileKind KindOf(const char* path) {
    PlatformFileStatus status{};
    if (!PlatformFiles_stat(path, &status)) return static_cast<PlatformFileKind>(-1);
    return status.kind;
}

}  // namespace

bool Path_exists(const char* path) { return PlatformFiles_stat(path, nullptr); }

bool Path_isRegularFile(const char* path) { return KindOf(path) == PLATFORM_FILE_REGULAR; }

bool Path_isDirectory(const char* path) { return KindOf(path) == PLATFORM_FILE_DIRECTORY; }

bool Path_isAbsolute(const char* path) {
    if (IsSeparator(path[0])) return true;
    // path[1] is read only after a letter, so an empty string is never read past its NUL.
    return IsDriveLetter(path[0]) && path[1] == ':';
}

bool Path_isAbsoluteRange(const char* begin, const char* end) {
    if (end - begin >= 1 && IsSeparator(begin[0])) return true;
    return end - begin >= 2 && IsDriveLetter(begin[0]) && begin[1] == ':';
}

uint32_t Path_joinRange(const char* dirBegin, const char* dirEnd, const char* nameBegin,
                        const char* nameEnd, char* buffer, uint32_t size) {
    const size_t nameLength = static_cast<size_t>(nameEnd - nameBegin);
    const bool alone = Path_isAbsoluteRange(nameBegin, nameEnd);
    const size_t dirLength = alone ? 0 : static_cast<size_t>(dirEnd - dirBegin);
    // Summed in 64 bits so that the limit test below sees the true length. "out" and "a.res" need
    // 3 + 1 + 5 = 9: size 8 writes nothing, 9 writes the path without a NUL, 10 adds it. A result
    // below size thus means a terminated path.
    const uint64_t needed = alone ? nameLength : static_cast<uint64_t>(dirLength) + 1 + nameLength;
    if (needed > UINT32_MAX) return UINT32_MAX;
    if (buffer != nullptr && needed <= size) {
        char* p = buffer;
        if (!alone) {
            std::memcpy(p, dirBegin, dirLength);
            p += dirLength;
            *p++ = '\\';
        }
        std::memcpy(p, nameBegin, nameLength);
        if (needed < size) p[nameLength] = '\0';
    }
    return static_cast<uint32_t>(needed);
}

uint32_t Path_join(const char* dir, const char* name, char* buffer, uint32_t size) {
    return Path_joinRange(dir, dir + std::strlen(dir), name, name + std::strlen(name), buffer,
                          size);
}

bool Path_makeDirectory(const char* begin, const char* end, uint32_t flags) {
    const size_t length = static_cast<size_t>(end - begin);
    // A private copy, because the loop cuts the path short in place and the caller's range is
    // read-only and may lack a NUL.
    char* path = static_cast<char*>(std::malloc(length + 1));
    if (path == nullptr) return false;
    std::memcpy(path, begin, length);
    path[length] = '\0';
    // One step per parent, outermost first, then the directory itself:
    // the loop stands for the recursion on the parent, whose depth would
    // be the number of separators.
    bool made = true;
    // Starting at 1 keeps a leading separator from giving an empty first path: "/a/b" stops at 2
    // ("/a") and 4 ("/a/b"). Without the flag, only the full length is visited.
    for (size_t stop = (flags & PATH_MAKE_PARENTS) != 0 ? 1 : length; made && stop <= length;
         ++stop) {
        if (stop < length && !IsSeparator(path[stop])) continue;
        const char kept = path[stop];
        path[stop] = '\0';
        // The order matters: errno is read only after a failed creation. EEXIST also covers a
        // directory that another process makes between the test and the call.
        made = Path_isDirectory(path) || PlatformFiles_makeDirectory(path) == 0 ||
               errno == EEXIST;
        // Puts the separator back, so that the next, longer prefix is whole again.
        path[stop] = kept;
    }
    std::free(path);
    return made;
}

FILE* Path_openFile(const char* path, uint32_t mode) {
    // Drops the other flag bits, so that the comparisons below mean read alone or write alone.
    const uint32_t access = mode & (OPEN_MODE_READ | OPEN_MODE_WRITE);
    if (path[0] == '-' && path[1] == '\0') {
        if (access == OPEN_MODE_READ) return stdin;
        if (access == OPEN_MODE_WRITE) return stdout;
        return nullptr;
    }
    if (access == 0) return nullptr;
    if ((mode & OPEN_MODE_WRITE) != 0 && (mode & OPEN_MODE_MAKE_DIRS) != 0) {
        const char* separator = Path_lastSeparatorOfString(path);
        if (separator != path && !Path_makeDirectory(path, separator, PATH_MAKE_PARENTS)) {
            return nullptr;
        }
    }
    // Only write alone can replace; with the read bit also set, the flag has no effect and the
    // file is opened "r+b", a mode that keeps the existing contents.
    if (access == OPEN_MODE_WRITE && (mode & OPEN_MODE_REPLACE) != 0) {
        return PlatformFiles_openOutput(path, "wb");
    }
    const char* fopenMode = access == OPEN_MODE_READ ? "rb" : access == OPEN_MODE_WRITE ? "wb" : "r+b";
    return PlatformFiles_open(path, fopenMode);
}

uint32_t Path_moduleFileName(char* buffer, uint32_t size) {
    return PlatformFiles_moduleFileName(buffer, size);
}
