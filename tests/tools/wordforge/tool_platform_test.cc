// Tests of the tools' host memory routines: blocks of every size keep their
// bytes through calloc and realloc, and a block of many megabytes carries
// the large-page advice over its aligned spans, also after it grew.
#include "tools/wordforge/tool_platform.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace {

constexpr size_t kMiB = 1024 * 1024;

// The flags of the mapping that holds address, from /proc/self/smaps, or ""
// when they cannot be read.
std::string MappingFlags(uintptr_t address) {
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    bool inside = false;
    while (std::getline(smaps, line)) {
        uintptr_t begin = 0;
        uintptr_t end = 0;
        char dash = 0;
        std::istringstream head(line);
        // Tells the header of a mapping from its field lines. A header such as `7f00-7f10 r--p
        // 00000000 08:01` starts with two hex numbers joined by a dash and has its first colon
        // after its first blank; a field such as `Size: 4 kB` has the colon first.
        if (head >> std::hex >> begin >> dash >> end && dash == '-' && line.find(':') > line.find(' ')) {
            inside = begin <= address && address < end;
            continue;
        }
        // The flags come after the header of their mapping, so the first ones met while inside
        // belong to address.
        if (inside && line.rfind("VmFlags:", 0) == 0) return line;
    }
    return "";
}

bool LargePagesConfigured() {
    // The kernel offers this file when it supports transparent large pages. Its content, the
    // chosen mode, is not examined.
    std::ifstream enabled("/sys/kernel/mm/transparent_hugepage/enabled");
    return enabled.good();
}

uintptr_t FirstAlignedSpan(const void* block) {
    // Rounds up to a multiple of 2 MiB: a block at 0x201000 gives 0x400000, and one already
    // aligned keeps its address.
    return (reinterpret_cast<uintptr_t>(block) + 2 * kMiB - 1) & ~(2 * kMiB - 1);
}

TEST(ToolPlatform, BlocksKeepTheirBytesAtEverySize) {
    const PlatformRoutines& r = ToolPlatformRoutines;
    // Covers one byte, one page, both sides of 4 MiB, and a large size that is no multiple of a
    // page.
    for (size_t size : {size_t{1}, size_t{4096}, 4 * kMiB - 1, 4 * kMiB, 9 * kMiB + 3}) {
        auto* zeroed = static_cast<unsigned char*>(r.calloc(size, 1));
        ASSERT_NE(zeroed, nullptr) << size;
        // Steps of 4093 bytes sample every whole 4096-byte page without reading each byte.
        for (size_t i = 0; i < size; i += 4093) ASSERT_EQ(zeroed[i], 0) << size << " " << i;
        ASSERT_EQ(zeroed[size - 1], 0);
        r.free(zeroed);

        auto* block = static_cast<unsigned char*>(r.malloc(size));
        ASSERT_NE(block, nullptr) << size;
        for (size_t i = 0; i < size; ++i) block[i] = static_cast<unsigned char>(i * 7 + 1);
        // The added 5 MiB turns even the one-byte block into a large one, so growth from small to
        // large is covered too.
        auto* grown = static_cast<unsigned char*>(r.realloc(block, 3 * size + 5 * kMiB));
        ASSERT_NE(grown, nullptr) << size;
        for (size_t i = 0; i < size; ++i) ASSERT_EQ(grown[i], static_cast<unsigned char>(i * 7 + 1)) << size << " " << i;
        grown[3 * size + 5 * kMiB - 1] = 1;
        r.free(grown);
    }
    r.free(nullptr);
}

TEST(ToolPlatform, LargeBlocksAreAdvisedForLargePages) {
    if (!LargePagesConfigured()) GTEST_SKIP() << "the system has no large pages";
    const PlatformRoutines& r = ToolPlatformRoutines;
    void* block = r.malloc(16 * kMiB);
    ASSERT_NE(block, nullptr);
    std::memset(block, 1, 16 * kMiB);
    const std::string flags = MappingFlags(FirstAlignedSpan(block));
    // The block is freed first because skipping returns from the test at once.
    if (flags.empty()) {
        r.free(block);
        GTEST_SKIP() << "the mappings cannot be read";
    }
    EXPECT_NE(flags.find(" hg"), std::string::npos) << flags;

    void* grown = r.realloc(block, 64 * kMiB);
    ASSERT_NE(grown, nullptr);
    // The last aligned 2 MiB span that lies wholly in the grown block. It is far beyond the first
    // 16 MiB, so the advice must cover the new part as well.
    const uintptr_t last = (reinterpret_cast<uintptr_t>(grown) + 64 * kMiB - 2 * kMiB) & ~(2 * kMiB - 1);
    EXPECT_NE(MappingFlags(last).find(" hg"), std::string::npos) << MappingFlags(last);

    void* zeroed = r.calloc(8, 2 * kMiB);
    ASSERT_NE(zeroed, nullptr);
    EXPECT_NE(MappingFlags(FirstAlignedSpan(zeroed)).find(" hg"), std::string::npos);
    r.free(zeroed);
    r.free(grown);
}

}  // namespace
