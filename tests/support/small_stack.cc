// small_stack.cc - work on a thread with a small, measured stack.
#include "tests/support/small_stack.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

namespace qrtest {
namespace {

// Measures stack use by painting a mapped stack with one byte value, running the work there on a
// thread, and scanning up from the low end for the first changed byte after the join. RunJob
// stores an address from its own frame in Job, and the distance from it down to that byte is the
// result.
constexpr uint8_t kPaint = 0xA5;

struct Job {
    const std::function<void()>* work;
    uintptr_t top;  // an address near the top of the thread's stack
};

void* RunJob(void* arg) {
    Job* job = static_cast<Job*>(arg);
    volatile uint8_t mark = 0;
    job->top = reinterpret_cast<uintptr_t>(&mark);
    (*job->work)();
    return nullptr;
}

}  // namespace

size_t RunOnSmallStack(size_t stackBytes, const std::function<void()>& work) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    // With pages of 4096 bytes, 10000 becomes 12288.
    const size_t bytes = (stackBytes + page - 1) / page * page;
    void* region =
        mmap(nullptr, bytes + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (region == MAP_FAILED) {
        ADD_FAILURE() << "no memory for the stack";
        return 0;
    }
    // The stack grows down, so the page without access lies at the region's low end.
    uint8_t* stack = static_cast<uint8_t*>(region) + page;
    size_t used = 0;
    pthread_attr_t attr;
    Job job{&work, 0};
    pthread_t thread;
    if (mprotect(region, page, PROT_NONE) != 0 || pthread_attr_init(&attr) != 0) {
        ADD_FAILURE() << "the stack cannot be set up";
    } else {
        std::memset(stack, kPaint, bytes);
        if (pthread_attr_setstack(&attr, stack, bytes) != 0 ||
            pthread_create(&thread, &attr, RunJob, &job) != 0) {
            ADD_FAILURE() << "the thread cannot be made";
        } else {
            // The scan, the unmapping and the end of job's lifetime must all wait for the thread
            // to finish.
            pthread_join(thread, nullptr);
            size_t untouched = 0;
            while (untouched < bytes && stack[untouched] == kPaint) ++untouched;
            // Only written bytes show: space reserved but never touched below this point is not
            // counted.
            const uintptr_t deepest = reinterpret_cast<uintptr_t>(stack) + untouched;
            // The comparison keeps the unsigned difference from wrapping.
            used = job.top > deepest ? job.top - deepest : 0;
        }
        pthread_attr_destroy(&attr);
    }
    munmap(region, bytes + page);
    return used;
}

}  // namespace qrtest
