// test_host.cc - counting and failing host routines.
#include "tests/support/test_host.h"

#include <malloc.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

namespace qrtest {
namespace {

// Each thread counts its own blocks, so that tests that run engines on
// several threads do not race on the counters.
thread_local HostCounters gCounters{};

// Every live block and the bytes asked for it.
std::map<void*, size_t>& Live() {
    // Built on a thread's first use. A block is known only to the thread that allocated it, so it
    // must be resized and freed on that thread.
    thread_local std::map<void*, size_t> live;
    return live;
}

// Expects p to have no entry yet: the assignment would replace an old size without taking it off
// liveBytes.
void Hold(void* p, size_t n) {
    Live()[p] = n;
    gCounters.liveBytes += static_cast<int64_t>(n);
    if (gCounters.liveBytes > gCounters.peakBytes) gCounters.peakBytes = gCounters.liveBytes;
}

// Forgets a block; false when the host did not hand it out.
bool Drop(void* p) {
    // A free passes only the pointer, so the size to take off liveBytes comes from the map.
    auto it = Live().find(p);
    if (it == Live().end()) return false;
    gCounters.liveBytes -= static_cast<int64_t>(it->second);
    Live().erase(it);
    return true;
}

// Whether a block of n bytes more would pass the held limit.
bool OverLimit(size_t n) {
    // Landing exactly on the limit is allowed: with heldLimit 100 and 60 bytes live, 40 more pass
    // and 41 are refused.
    if (gCounters.heldLimit <= 0 ||
        gCounters.liveBytes + static_cast<int64_t>(n) <= gCounters.heldLimit) {
        return false;
    }
    ++gCounters.refusals;
    return true;
}

// Attempts are counted only while failAt is positive. With failAt 3, attempts 1 and 2 pass and 3
// fails; attempt 4 fails only with failAll.
bool ShouldFail() {
    if (gCounters.failAt <= 0) return false;
    ++gCounters.attempts;
    if (gCounters.attempts == gCounters.failAt) return true;
    return gCounters.failAll && gCounters.attempts > gCounters.failAt;
}

// A request for 0 bytes takes one byte from the C library but is recorded as 0, so it adds a live
// block and no live bytes.
void* HostMalloc(size_t n) {
    if (ShouldFail() || OverLimit(n)) return nullptr;
    void* p = std::malloc(n == 0 ? 1 : n);
    if (p != nullptr) {
        ++gCounters.liveBlocks;
        ++gCounters.allocations;
        Hold(p, n);
    }
    return p;
}

void* HostCalloc(size_t count, size_t n) {
    if (ShouldFail() || OverLimit(count * n)) return nullptr;
    void* p = std::calloc(count == 0 ? 1 : count, n == 0 ? 1 : n);
    if (p != nullptr) {
        ++gCounters.liveBlocks;
        ++gCounters.allocations;
        Hold(p, count * n);
    }
    return p;
}

void* HostRealloc(void* old, size_t n) {
    // Handed over before ShouldFail runs here, so that the call counts as one attempt.
    if (old == nullptr) return HostMalloc(n);
    if (ShouldFail() || OverLimit(n)) return nullptr;
    // Counted as the host must hold it: both blocks until the copy is made.
    if (gCounters.liveBytes + static_cast<int64_t>(n) > gCounters.peakBytes) {
        gCounters.peakBytes = gCounters.liveBytes + static_cast<int64_t>(n);
    }
    // Looked up before the call, since old may no longer be a valid pointer after it. On failure
    // the old block and its entry stay as they were.
    const auto entry = Live().find(old);
    void* p = std::realloc(old, n == 0 ? 1 : n);
    if (p != nullptr) {
        if (entry != Live().end()) {
            gCounters.liveBytes -= static_cast<int64_t>(entry->second);
            Live().erase(entry);
        }
        Hold(p, n);
        ++gCounters.resizes;
    }
    return p;
}

void HostFree(void* p) {
    if (p == nullptr) return;
    // Dropped before the block is released; a second free of the same pointer finds no entry and
    // aborts the test.
    if (!Drop(p)) {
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

// The initializer is positional and must follow the member order of PlatformRoutines.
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
    // Blocks still out will be freed later, so their count and bytes outlive the reset; the peak
    // restarts from those bytes. Any planned failure is cancelled.
    const int64_t live = gCounters.liveBlocks;
    const int64_t bytes = gCounters.liveBytes;
    const int64_t limit = gCounters.heldLimit;
    gCounters = HostCounters{};
    gCounters.heldLimit = limit;
    gCounters.liveBlocks = live;
    gCounters.liveBytes = bytes;
    gCounters.peakBytes = bytes;
}

void ResetPeak() { gCounters.peakBytes = gCounters.liveBytes; }

void FailAllocationAt(int64_t n, bool andAfter) {
    gCounters.failAt = n;
    // Restarting the count makes n relative to this call.
    gCounters.attempts = 0;
    gCounters.failAll = andAfter;
}

const PlatformRoutines* ToolStyleRoutines() { return &kToolStyle; }
const PlatformRoutines* SizedRoutines() { return &kSized; }

}  // namespace qrtest
