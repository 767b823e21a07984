// test_host.h - host routines for tests: they count every block the engine
// takes from the host and can be told to fail the Nth allocation.
#ifndef QR_TESTS_SUPPORT_TEST_HOST_H
#define QR_TESTS_SUPPORT_TEST_HOST_H

#include <cstdint>

#include "engine/core/qrhr.h"

namespace qrtest {

struct HostCounters {
    int64_t liveBlocks;   // blocks handed out and not yet freed
    int64_t allocations;  // successful malloc/calloc/realloc(NULL) calls
    int64_t frees;
    int64_t resizes;      // successful realloc calls of a block (not of NULL)
    int64_t failAt;       // fail the failAt-th allocation from now (0 = never)
    int64_t attempts;     // allocation attempts since failAt was set
    bool failAll;         // once failAt is reached, fail every later one too
    int64_t liveBytes;    // bytes asked for by the blocks not yet freed
    int64_t peakBytes;    // the most liveBytes has been since ResetPeak
    int64_t heldLimit;    // when above 0: refuse what would make liveBytes pass it
    int64_t refusals;     // allocations refused for heldLimit
};

// The counters of the test host; each thread has its own set.
HostCounters& Host();
void ResetHost();
// Fail the nth allocation attempt from now on (1 = the next one).
void FailAllocationAt(int64_t n, bool andAfter = false);
// Starts measuring the peak of liveBytes from now.
void ResetPeak();

// Routines whose blockSize answers 1 for every block, as the tools' do.
const PlatformRoutines* ToolStyleRoutines();
// Routines whose blockSize answers the block's usable size.
const PlatformRoutines* SizedRoutines();

}  // namespace qrtest

#endif
