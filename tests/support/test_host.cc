// test_host.cc - counting and failing host routines.
#include "tests/support/test_host.h"

#include <malloc.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

namespace qrtest {
namespace {

// Each thread counts its own blocks, so that tests that run engines on
// several threads do not race on the counters.
thread_local HostCounters gCounters{};

std::set<void*>& Live() {
    thread_local std::set<void*> live;
    return live;
}

bool ShouldFail() {
    if (gCounters.failAt <= 0) return false;
    ++gCounters.attempts;
    if (gCounters.attempts == gCounters.failAt) return true;
    return gCounters.failAll && gCounters.attempts > gCounters.failAt;
}

void* HostMalloc(size_t n) {
    if (ShouldFail()) return nullptr;
    void* p = std::malloc(n == 0 ? 1 : n);
    if (p != nullptr) {
        ++gCounters.liveBlocks;
        ++gCounters.allocations;
        Live().insert(p);
    }
    return p;
}

void* HostCalloc(size_t count, size_t n) {
    if (ShouldFail()) return nullptr;
    void* p = std::calloc(count == 0 ? 1 : count, n == 0 ? 1 : n);
    if (p != nullptr) {
        ++gCounters.liveBlocks;
        ++gCounters.allocations;
        Live().insert(p);
    }
    return p;
}

void* HostRealloc(void* old, size_t n) {
    if (old == nullptr) return HostMalloc(n);
    if (ShouldFail()) return nullptr;
    void* p = std::realloc(old, n == 0 ? 1 : n);
    if (p != nullptr) {
        Live().erase(old);
        Live().insert(p);
        ++gCounters.resizes;
    }
    return p;
}

void HostFree(void* p) {
    if (p == nullptr) return;
    if (Live().erase(p) == 0) {
        std::fprintf(stderr, "test host: free of a block it did not hand out\n");
        std::abort();
    }
    --gCounters.liveBlocks;
    ++gCounters.frees;
    std::free(p);
}

uint32_t BlockSizeOne(const void* p) { return p != nullptr ? 1u : 0u; }
uint32_t BlockSizeUsable(const void* p) {
    return p != nullptr ? static_cast<uint32_t>(malloc_usable_size(const_cast<void*>(p))) : 0u;
}

double Fabs(double x) { return std::fabs(x); }
double Exp(double x) { return std::exp(x); }
double Log(double x) { return std::log(x); }
double Sqrt(double x) { return std::sqrt(x); }
double Atan2(double y, double x) { return std::atan2(y, x); }
double Pow(double x, double y) { return std::pow(x, y); }

constexpr PlatformRoutines MakeRoutines(uint32_t (*blockSize)(const void*)) {
    return PlatformRoutines{HostMalloc, HostCalloc, HostRealloc, HostFree, std::memcpy,
                            std::memset, std::memmove, Fabs, Exp, Log, Sqrt, Atan2, Pow,
                            std::printf, std::sprintf, std::vsprintf, blockSize};
}

const PlatformRoutines kToolStyle = MakeRoutines(BlockSizeOne);
const PlatformRoutines kSized = MakeRoutines(BlockSizeUsable);

}  // namespace

HostCounters& Host() { return gCounters; }

void ResetHost() {
    int64_t live = gCounters.liveBlocks;
    gCounters = HostCounters{};
    gCounters.liveBlocks = live;
}

void FailAllocationAt(int64_t n, bool andAfter) {
    gCounters.failAt = n;
    gCounters.attempts = 0;
    gCounters.failAll = andAfter;
}

const PlatformRoutines* ToolStyleRoutines() { return &kToolStyle; }
const PlatformRoutines* SizedRoutines() { return &kSized; }

}  // namespace qrtest
