// platform_probe_test.cc - the caller-buffer probes.
#include "engine/core/platform_probe.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

// Three pages in a row: read-write, read-only, no access. Mapped once for
// the whole program, so that no test sees a mapping another test changed.
struct Pages {
    Pages() {
        page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        void* p = mmap(nullptr, 3 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                       -1, 0);
        base = static_cast<char*>(p);
        mprotect(base + page, page, PROT_READ);
        mprotect(base + 2 * page, page, PROT_NONE);
    }
    char* readWrite() const { return base; }
    char* readOnly() const { return base + page; }
    char* none() const { return base + 2 * page; }
    char* base;
    size_t page;
};

const Pages& TestPages() {
    static const Pages pages;
    return pages;
}

TEST(PlatformProbe, AnswersByteExactlyAtPageEdges) {
    const Pages& p = TestPages();
    static const int kStatic = 1;
    int local = 0;
    std::vector<char> heap(100);
    const struct {
        const char* name;
        const void* start;
        size_t size;
        bool readable;
        bool writable;
    } cases[] = {
        {"NULL", nullptr, 4, false, false},
        {"size 0", p.readWrite(), 0, false, false},
        {"wraps", reinterpret_cast<const void*>(UINTPTR_MAX - 3), 8, false, false},
        {"near the top", reinterpret_cast<const void*>(UINTPTR_MAX - 3), 4, false, false},
        {"low page", reinterpret_cast<const void*>(16), 4, false, false},
        {"stack", &local, sizeof local, true, true},
        {"heap", heap.data(), heap.size(), true, true},
        {"static constant", &kStatic, sizeof kStatic, true, false},
        {"code", reinterpret_cast<const void*>(&TestPages), 4, true, false},
        {"read-write page", p.readWrite(), p.page, true, true},
        {"read-write into read-only", p.readOnly() - 2, 4, true, false},
        {"read-only page", p.readOnly(), p.page, true, false},
        {"last read-only byte", p.none() - 1, 1, true, false},
        {"one byte into no access", p.none() - 1, 2, false, false},
        {"no access page", p.none(), 1, false, false},
        {"all three pages", p.readWrite(), 3 * p.page, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.readable, PlatformProbe_isReadable(c.start, c.size)) << c.name;
        EXPECT_EQ(c.writable, PlatformProbe_isWritable(c.start, c.size)) << c.name;
    }
}

TEST(PlatformProbe, SeesMappingsMadeAndRemovedAfterTheFirstProbe) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    ASSERT_TRUE(PlatformProbe_isReadable(&page, sizeof page));  // the table exists now
    char* fresh = static_cast<char*>(
        mmap(nullptr, page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(fresh, MAP_FAILED);
    EXPECT_TRUE(PlatformProbe_isWritable(fresh, page));
    munmap(fresh, page);
    EXPECT_FALSE(PlatformProbe_isReadable(fresh, 1));
    EXPECT_FALSE(PlatformProbe_isWritable(fresh, page));
}

// Ranges of the program break's heap and of the stack are answered without
// asking the kernel; they must still end where the break and the stack end.
TEST(PlatformProbe, SeesTheProgramBreakMoveBothWays) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    char* top = static_cast<char*>(sbrk(0));
    ASSERT_NE(sbrk(static_cast<intptr_t>(2 * page)), reinterpret_cast<void*>(-1));
    EXPECT_TRUE(PlatformProbe_isWritable(top, 2 * page));
    char* last = top + 2 * page - 1;  // in the page after the one that holds top
    EXPECT_TRUE(PlatformProbe_isReadable(last, 1));
    ASSERT_NE(sbrk(-static_cast<intptr_t>(2 * page)), reinterpret_cast<void*>(-1));
    EXPECT_FALSE(PlatformProbe_isReadable(last, 1));
    EXPECT_FALSE(PlatformProbe_isWritable(top, 2 * page));
}

TEST(PlatformProbe, AStackRangeEndsAtTheTopOfTheStack) {
    pthread_attr_t attributes;
    ASSERT_EQ(0, pthread_getattr_np(pthread_self(), &attributes));
    void* base = nullptr;
    size_t size = 0;
    ASSERT_EQ(0, pthread_attr_getstack(&attributes, &base, &size));
    pthread_attr_destroy(&attributes);
    char local[64] = {};
    char* top = static_cast<char*>(base) + size;
    ASSERT_GT(top, local);
    EXPECT_TRUE(PlatformProbe_isWritable(local, sizeof local));
    EXPECT_TRUE(PlatformProbe_isReadable(local, static_cast<size_t>(top - local)));
    // Whatever lies beyond the top, the stack's own answer does not reach it.
    const bool beyond = PlatformProbe_isReadable(top, 1);
    EXPECT_EQ(beyond, PlatformProbe_isReadable(local, static_cast<size_t>(top - local) + 1));
}

TEST(PlatformProbe, ARangeOverAdjacentMappingsIsCoveredByAllOfThem) {
    // Two adjacent mappings with the same access but of different origin
    // (one of them a file) still form one readable range.
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    char* two = static_cast<char*>(
        mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(two, MAP_FAILED);
    FILE* file = tmpfile();
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(0, ftruncate(fileno(file), static_cast<off_t>(page)));
    void* mapped = mmap(two + page, page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_FIXED,
                        fileno(file), 0);
    ASSERT_EQ(mapped, two + page);
    EXPECT_TRUE(PlatformProbe_isWritable(two + page - 8, 16));
    EXPECT_TRUE(PlatformProbe_isReadable(two, 2 * page));
    munmap(two, 2 * page);
    fclose(file);
}

}  // namespace

namespace {

// The process's mapped bytes (VmSize of /proc/self/status).
uint64_t MappedBytes() {
    FILE* status = std::fopen("/proc/self/status", "r");
    if (status == nullptr) return 0;
    char line[256];
    uint64_t kib = 0;
    while (std::fgets(line, sizeof line, status) != nullptr) {
        if (std::sscanf(line, "VmSize: %" SCNu64, &kib) == 1) break;
    }
    std::fclose(status);
    return kib * 1024;
}

void* ProbeOnce(void*) {
    int local = 0;
    return reinterpret_cast<void*>(static_cast<uintptr_t>(PlatformProbe_isReadable(&local, 1)));
}

bool RunProbingThread() {
    pthread_t thread;
    if (pthread_create(&thread, nullptr, ProbeOnce, nullptr) != 0) return false;
    void* result = nullptr;
    return pthread_join(thread, &result) == 0 && result != nullptr;
}

}  // namespace

// Each thread reads its own table of mappings into pages of its own; they
// go when the thread ends, so threads that come and go leave no pages
// behind.
TEST(PlatformProbe, AThreadsTableGoesWithTheThread) {
    for (int i = 0; i < 8; ++i) ASSERT_TRUE(RunProbingThread());  // the C library's own caches
    const uint64_t before = MappedBytes();
    for (int i = 0; i < 300; ++i) ASSERT_TRUE(RunProbingThread());
    const uint64_t after = MappedBytes();
    // A table that stayed would keep at least one page per thread.
    EXPECT_LT(after, before + 100 * static_cast<uint64_t>(sysconf(_SC_PAGESIZE)));
}
