// tool_platform.cc - the tools' host routines and platform table
// (ToolPlatformRoutines, Tool_blockSize).
#include "tools/wordforge/tool_platform.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(__GLIBC__)
#include <malloc.h>
#endif
#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace {

#if defined(__linux__) && defined(MADV_HUGEPAGE)
// A block of many megabytes (the arrays of a large automaton or lexicon) is
// read and written all over: the system is asked to back the aligned 2 MiB
// spans inside it with large pages, where it keeps them on request only, so
// that a span costs one fault instead of 512 and one translation entry
// instead of 512. It is advice: a refusal changes nothing.
constexpr size_t kLargePage = 2 * 1024 * 1024;
constexpr size_t kAdviseFrom = 2 * kLargePage;

void* AdviseLarge(void* block, size_t size) {
    if (block != nullptr && size >= kAdviseFrom) {
        const uintptr_t begin = (reinterpret_cast<uintptr_t>(block) + kLargePage - 1) & ~(kLargePage - 1);
        const uintptr_t end = (reinterpret_cast<uintptr_t>(block) + size) & ~(kLargePage - 1);
        if (begin < end) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
    }
    return block;
}
#else
void* AdviseLarge(void* block, size_t) { return block; }
#endif

void* HostMalloc(size_t size) { return AdviseLarge(std::malloc(size), size); }

void* HostCalloc(size_t count, size_t size) {
    void* block = std::calloc(count, size);
    return block != nullptr ? AdviseLarge(block, count * size) : nullptr;
}

#if defined(__GLIBC__)
// The C library keeps the pages of freed blocks that lie inside its heap
// (all but its top): a program that frees a large tree of small blocks
// (unitforge's expressions once they are built) or whose arrays move as
// they grow would keep them for the rest of the run. So once this many
// bytes were freed, the free pages are given back.
constexpr size_t kTrimAfter = 8 * 1024 * 1024;
size_t freedSinceTrim = 0;  // the tools run on one thread

void CountFreed(size_t size) {
    freedSinceTrim += size;
    if (freedSinceTrim >= kTrimAfter) {
        freedSinceTrim = 0;
        malloc_trim(0);
    }
}

void HostFree(void* block) {
    const size_t size = block != nullptr ? malloc_usable_size(block) : 0;
    std::free(block);
    if (size > 0) CountFreed(size);
}

// A block that moves leaves its old place free.
void* HostRealloc(void* block, size_t size) {
    const size_t old = block != nullptr ? malloc_usable_size(block) : 0;
    void* moved = std::realloc(block, size);
    if (moved != nullptr && moved != block && old > 0) CountFreed(old);
    return AdviseLarge(moved, size);
}
#else
void HostFree(void* block) { std::free(block); }
void* HostRealloc(void* block, size_t size) { return AdviseLarge(std::realloc(block, size), size); }
#endif

// The math routines are overloaded in C++; these pin the double forms.
double HostFabs(double x) { return std::fabs(x); }
double HostExp(double x) { return std::exp(x); }
double HostLog(double x) { return std::log(x); }
double HostSqrt(double x) { return std::sqrt(x); }
double HostAtan2(double y, double x) { return std::atan2(y, x); }
double HostPow(double x, double y) { return std::pow(x, y); }

}  // namespace

uint32_t Tool_blockSize(const void* block) { return block != nullptr ? 1u : 0u; }

const PlatformRoutines ToolPlatformRoutines = {
    HostMalloc,   HostCalloc,   HostRealloc,  HostFree,     std::memcpy,   std::memset,
    std::memmove, HostFabs,     HostExp,      HostLog,      HostSqrt,      HostAtan2,
    HostPow,      std::printf,  std::sprintf, std::vsprintf, Tool_blockSize,
};

const PlatformTable ToolPlatformTable = {&ToolPlatformRoutines, nullptr, nullptr};
