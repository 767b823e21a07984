// Loads cost in proportion to their input. Every RES file of the load
// targets' seed corpora, and every variant of it with one 32-bit field (at
// any byte offset, in either byte order) set to a large value, with the
// chunk's declared size as stored and set to its largest, is loaded
// through a read callback, from memory and from the blocks its seed cuts it
// into, through counting host routines: the peak of the host memory that a
// load takes must stay within 64 x N + 1 MiB for a file of N bytes, however
// much its counts and sizes declare.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/qrhr.h"
#include "tests/support/byte_streams.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/test_host.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A RES file and the sizes of the caller blocks it is loaded from in place.
struct Seed {
    Bytes file;
    std::vector<uint32_t> blocks;
};

Bytes ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The input of the blocks target: a byte c, c % 16 little-endian u16 sizes
// of the first blocks, then the data, the last block taking what is left
// (fuzz/load_blocks_fuzz.cc). Seeds with an empty block are left out.
bool FromBlocksInput(const Bytes& input, Seed* seed) {
    if (input.empty()) return false;
    const uint32_t cuts = input[0] % 16;
    size_t at = 1;
    std::vector<uint32_t> sizes;
    for (uint32_t i = 0; i < cuts && at + 2 <= input.size(); ++i) {
        sizes.push_back(static_cast<uint32_t>(input[at] | input[at + 1] << 8));
        at += 2;
    }
    size_t left = input.size() - at;
    for (uint32_t& n : sizes) {
        n = static_cast<uint32_t>(std::min<size_t>(n, left));
        left -= n;
    }
    sizes.push_back(static_cast<uint32_t>(left));
    if (std::find(sizes.begin(), sizes.end(), 0u) != sizes.end()) return false;
    seed->file.assign(input.begin() + static_cast<std::ptrdiff_t>(at), input.end());
    seed->blocks = sizes;
    return true;
}

// Every distinct seed RES file: those of the callback and memory targets as
// one block, those of the blocks target cut as the seed says.
std::vector<Seed> Seeds() {
    namespace fs = std::filesystem;
    const fs::path root = fs::path(QR_SOURCE_DIR) / "fuzz" / "corpus";
    std::set<std::string> whole;  // the files seen, as strings
    std::vector<Seed> seeds;
    for (const char* target : {"load_callback", "load_memory"}) {
        for (const fs::directory_entry& entry : fs::directory_iterator(root / target)) {
            Bytes file = ReadFile(entry.path());
            if (!file.empty() && whole.insert(std::string(file.begin(), file.end())).second) {
                seeds.push_back(Seed{file, {static_cast<uint32_t>(file.size())}});
            }
        }
    }
    for (const fs::directory_entry& entry : fs::directory_iterator(root / "load_blocks")) {
        Seed seed;
        if (FromBlocksInput(ReadFile(entry.path()), &seed)) seeds.push_back(seed);
    }
    return seeds;
}

// The values a variant writes, as the bytes of the field: all bits set, the
// largest positive value and 2^20, each in both byte orders.
constexpr uint8_t kLarge[][4] = {
    {0xFF, 0xFF, 0xFF, 0xFF}, {0xFF, 0xFF, 0xFF, 0x7F}, {0x7F, 0xFF, 0xFF, 0xFF},
    {0x00, 0x00, 0x10, 0x00}, {0x00, 0x10, 0x00, 0x00},
};

// The largest peaks seen: over the bound, and over the file's size for
// files of at least 1000 bytes (a smaller one's peak is mostly the engine's
// fixed costs).
struct Worst {
    double ofBound = 0;
    double perByte = 0;
    int64_t peak = 0;  // of the file with the largest perByte
    size_t size = 0;
    void Add(int64_t p, int64_t bound, size_t n) {
        ofBound = std::max(ofBound, static_cast<double>(p) / static_cast<double>(bound));
        const double ratio = static_cast<double>(p) / static_cast<double>(n);
        if (n >= 1000 && ratio > perByte) {
            perByte = ratio;
            peak = p;
            size = n;
        }
    }
    void Add(const Worst& other) {
        ofBound = std::max(ofBound, other.ofBound);
        if (other.perByte > perByte) {
            perByte = other.perByte;
            peak = other.peak;
            size = other.size;
        }
    }
};

class Loader {
public:
    Loader() {
        qrtest::FailAllocationAt(0);
        hostLiveBefore_ = qrtest::Host().liveBlocks;
        PlatformTable platform{qrtest::ToolStyleRoutines(), nullptr, nullptr};
        engine_ = qrCreateEngine(QR_ENGINE_VERSION, &platform);
        if (engine_ == nullptr) return;
        EXPECT_TRUE(qrInstallLinguisticKinds(engine_));
        EXPECT_TRUE(qrInstallCharMap(engine_));
        startBytes_ = qrtest::BytesInUse(engine_);
    }
    ~Loader() {
        if (engine_ != nullptr) qrtest::DestroyChecked(engine_, startBytes_, hostLiveBefore_);
    }
    bool ok() const { return engine_ != nullptr; }

    // Loads file in every way (blocks: the sizes of its caller blocks) and
    // checks the peak of each load; counts the loads that succeeded.
    void LoadEveryWay(const Bytes& file, const std::vector<uint32_t>& blocks, const char* what) {
        const int64_t bound = 64 * static_cast<int64_t>(file.size()) + (int64_t{1} << 20);
        Measure(file, bound, what, "callback", [&] {
            qrtest::ByteSource source(file);
            return qrLoadResource(engine_, qrtest::ByteSource::Read, &source);
        });
        std::vector<const void*> pointers;
        size_t at = 0;
        for (uint32_t n : blocks) {
            pointers.push_back(file.data() + at);
            at += n;
        }
        if (blocks.size() == 1) {
            Measure(file, bound, what, "memory", [&] {
                return qrLoadResourceFromMemory(engine_, file.data(),
                                                static_cast<uint32_t>(file.size()));
            });
        } else {
            Measure(file, bound, what, "blocks", [&] {
                return qrLoadResourceFromBlocks(engine_, pointers.data(), blocks.data(),
                                                static_cast<uint32_t>(blocks.size()));
            });
        }
    }

    const Worst& worst() const { return worst_; }
    size_t loaded() const { return loaded_; }

private:
    template <typename Load>
    void Measure(const Bytes& file, int64_t bound, const char* what, const char* way, Load load) {
        const int64_t before = qrtest::Host().liveBytes;
        qrtest::ResetPeak();
        // A host that holds no more than the bound, so that a load that
        // would take far more fails here at once.
        qrtest::Host().heldLimit = before + bound + 1;
        qrtest::Host().refusals = 0;
        void* resource = load();
        qrtest::Host().heldLimit = 0;
        const int64_t peak = qrtest::Host().peakBytes - before;
        EXPECT_LE(peak, bound) << what << ", loaded from " << way << ": " << file.size()
                               << " bytes";
        EXPECT_EQ(qrtest::Host().refusals, 0) << what << ", loaded from " << way << ": "
                                              << file.size() << " bytes";
        worst_.Add(peak, bound, file.size());
        if (resource != nullptr) {
            ++loaded_;
            EXPECT_TRUE(qrReleaseResource(engine_, resource));
        }
        while (qrGetLastError(engine_) != 0) {
        }
    }

    EngineHandle* engine_ = nullptr;
    uint32_t startBytes_ = 0;
    int64_t hostLiveBefore_ = 0;
    Worst worst_;
    size_t loaded_ = 0;
};

// Where a RES file's chunk size lies.
constexpr size_t kChunkSizeAt = 4;

// Loads the seeds [first, end) and all their variants on one engine: each
// field as it is and set large, each with the chunk's size as stored and
// set to its largest value (the chunk then vouches for any count, and only
// the bytes that come can refuse it).
void LoadSeeds(const std::vector<Seed>& seeds, size_t first, size_t end, Worst* worst,
               size_t* loaded) {
    Loader loader;
    ASSERT_TRUE(loader.ok());
    for (size_t s = first; s < end; ++s) {
        const Seed& seed = seeds[s];
        for (bool largeChunk : {false, true}) {
            Bytes base = seed.file;
            if (largeChunk && base.size() >= kChunkSizeAt + 4) {
                std::memset(base.data() + kChunkSizeAt, 0xFF, 4);
            }
            loader.LoadEveryWay(base, seed.blocks, largeChunk ? "seed, chunk size large" : "seed");
            Bytes variant = base;
            for (size_t at = 0; at + 4 <= variant.size(); ++at) {
                for (const uint8_t* value : kLarge) {
                    std::memcpy(variant.data() + at, value, 4);
                    const std::string what = "variant at " + std::to_string(at) +
                                             (largeChunk ? ", chunk size large" : "");
                    loader.LoadEveryWay(variant, seed.blocks, what.c_str());
                }
                std::memcpy(variant.data() + at, base.data() + at, 4);
            }
        }
    }
    *worst = loader.worst();
    *loaded = loader.loaded();
}

TEST(LoadBound, PeakMemoryStaysWithinASmallMultipleOfTheInput) {
    const std::vector<Seed> seeds = Seeds();
    ASSERT_GT(seeds.size(), 100u);
    // The seeds in a few slices, each on an engine and a thread of its own
    // (the host's counters are the thread's own).
    const size_t slices = std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
    std::vector<Worst> worst(slices);
    std::vector<size_t> loaded(slices);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < slices; ++i) {
        threads.emplace_back(LoadSeeds, std::cref(seeds), seeds.size() * i / slices,
                             seeds.size() * (i + 1) / slices, &worst[i], &loaded[i]);
    }
    for (std::thread& t : threads) t.join();
    Worst top;
    size_t total = 0;
    for (size_t i = 0; i < slices; ++i) {
        top.Add(worst[i]);
        total += loaded[i];
    }
    // The seeds load as they are, and so do many variants.
    EXPECT_GT(total, seeds.size());
    std::printf("largest peak: %.3f of the bound; %.1f bytes a file byte (%lld for %zu)\n",
                top.ofBound, top.perByte, static_cast<long long>(top.peak), top.size);
}

}  // namespace
