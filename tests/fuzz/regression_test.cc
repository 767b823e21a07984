// Regression tests of the fuzz targets: every input with which a target
// found a fault (in the engine, or in the target's own checks) runs again
// through that target's checks (the target aborts, failing this test, when
// a check fails), and so does every seed of the committed corpora, so that
// a stored form that a correct writer produces keeps loading. The findings
// in the engine also run through the programming interface alone, with the
// answer the fix gave.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/core/qrhr.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/test_host.h"

#define QR_FUZZ_NO_ENTRY
#include "fuzz/codec_fuzz.cc"
#include "fuzz/import_fuzz.cc"
#include "fuzz/ink_features_fuzz.cc"
#include "fuzz/lexicon_fuzz.cc"
#include "fuzz/load_blocks_fuzz.cc"
#include "fuzz/load_callback_fuzz.cc"
#include "fuzz/load_memory_fuzz.cc"
#include "fuzz/ludef_fuzz.cc"
#include "fuzz/neural_net_fuzz.cc"
#include "fuzz/objects_fuzz.cc"
#include "fuzz/options_fuzz.cc"
#include "fuzz/regex_fuzz.cc"
#include "fuzz/subset_fuzz.cc"

namespace {

using Bytes = std::vector<uint8_t>;
using TargetFn = int (*)(const uint8_t*, size_t);

struct Target {
    const char* name;
    TargetFn run;
};

constexpr Target kTargets[] = {
    {"load_callback", qrfuzz::LoadCallbackOne}, {"load_memory", qrfuzz::LoadMemoryOne},
    {"load_blocks", qrfuzz::LoadBlocksOne},     {"subset", qrfuzz::subset::SubsetOne},
    {"lexicon", qrfuzz::lexicon::LexiconOne},   {"options", qrfuzz::options::OptionsOne},
    {"codec", qrfuzz::codec::CodecOne},
    {"neural_net", qrfuzz::neural_net::NeuralNetOne},
    {"ink_features", qrfuzz::ink_features::InkFeaturesOne},
    {"objects", qrfuzz::objects::ObjectsOne},
    {"regex", qrfuzz::regex::RegexOne},         {"import", qrfuzz::imports::ImportOne},
    {"ludef", qrfuzz::ludef::LudefOne},
};

TargetFn TargetNamed(const std::string& name) {
    for (const Target& t : kTargets) {
        if (name == t.name) return t.run;
    }
    return nullptr;
}

// Runs one input with standard output sent to /dev/null (the options
// target prints the parser's errors and the help).
void RunQuietly(TargetFn run, const Bytes& input) {
    std::fflush(stdout);
    const int saved = ::dup(1);
    const int null = ::open("/dev/null", O_WRONLY);
    ASSERT_GE(saved, 0);
    ASSERT_GE(null, 0);
    ::dup2(null, 1);
    run(input.data(), input.size());
    std::fflush(stdout);
    ::dup2(saved, 1);
    ::close(null);
    ::close(saved);
}

// An input that made a target find a fault, and what the fault was.
struct Finding {
    const char* target;
    const char* fault;
    Bytes input;
};

const Finding kFindings[] = {
    // A 68-byte file whose chunk declares 0x979797FF bytes and whose
    // stream-form table declares 0x19191919 arcs over 0x27FF codes: a copy
    // load prepares the table for what the chunk declares (2.5 GB) before
    // it reads it, as it must when the reader cannot know how long its input
    // is. When the host refuses the memory, the load must fail cleanly
    // with 1, leaving nothing behind.
    {"load_callback",
     "a copy load asks for what its chunk declares",
     {0xca, 0xfe, 0xff, 0xff, 0xff, 0x97, 0x97, 0x97, 0x02, 0x02, 0xff, 0xff, 0xff, 0xff,
      0xff, 0xff, 0x27, 0xff, 0x19, 0x19, 0x19, 0x19, 0x19, 0x19, 0x19, 0x19, 0x19, 0x19,
      0x19, 0x19, 0x19, 0x19, 0x19, 0x19, 0x19, 0x19, 0x19, 0x19, 0x19, 0x19, 0x19, 0x19,
      0x19, 0x19, 0x19, 0x19, 0xff, 0xff, 0x01, 0x00, 0xff, 0xff, 0xff, 0xff, 0xff, 0x97,
      0x97, 0x97, 0x97, 0x97, 0x97, 0x97, 0x97, 0xfd, 0xff, 0xff, 0x65, 0x00}},
    // A 22-byte buffer loaded in place: its chunk declares 0x012F0023
    // bytes, its raw lexicon a budget of 4 and one table of 0x002C002A arcs
    // in layout 3. The engine took the declared size for the bytes there
    // and asked the host for a segment array of 115 MB; a reader over
    // caller memory now checks every array against the bytes that remain
    // and refuses the buffer with 6 before allocating.
    {"load_memory",
     "an in-place load asked for what its chunk merely declares",
     {0xca, 0xfe, 0x00, 0x02, 0x23, 0x00, 0x2f, 0x01, 0x02, 0x00, 0x04,
      0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x2a, 0x00, 0x2c, 0x00, 0x02}},
    // One block holding a raw lexicon of two tables (a count that only a
    // file written by hand has). Its word count (attribute 61) is that of
    // both tables, while the word walk goes over the first alone, as the
    // lexicon defines them; the target took the two for one another.
    {"load_blocks",
     "a lexicon of two tables counts the words of both and walks the first",
     {0x00, 0xca, 0xfe, 0x3d, 0x02, 0x66, 0x00, 0x00, 0x00, 0x02, 0x00, 0x96, 0x21, 0x00,
      0xfd, 0x02, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x01, 0x00, 0x00,
      0x00, 0x00, 0x00, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x19, 0x00, 0x00, 0x00, 0x01,
      0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
      0x00, 0x00, 0x00, 0x00, 0x00, 0xca, 0xfe, 0x3d, 0x02, 0x66, 0x00, 0x00, 0x00, 0x02,
      0x00, 0x96, 0x21, 0x00, 0xfd, 0x02, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00,
      0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x19,
      0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
      0x00, 0x00, 0x06, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0xf3, 0xf3, 0x00}},
};

TEST(FuzzRegression, FindingsPassTheirTargetsChecks) {
    for (const Finding& f : kFindings) {
        SCOPED_TRACE(std::string(f.target) + ": " + f.fault);
        const TargetFn run = TargetNamed(f.target);
        ASSERT_NE(run, nullptr);
        RunQuietly(run, f.input);
    }
}

// Host routines that note the largest block the engine asks for.
struct LargestRequest {
    static size_t& Largest() {
        static size_t largest = 0;
        return largest;
    }
    static void* Malloc(size_t n) {
        if (n > Largest()) Largest() = n;
        return qrtest::SizedRoutines()->malloc(n);
    }
    static void* Calloc(size_t count, size_t n) {
        if (count * n > Largest()) Largest() = count * n;
        return qrtest::SizedRoutines()->calloc(count, n);
    }
    static void* Realloc(void* p, size_t n) {
        if (n > Largest()) Largest() = n;
        return qrtest::SizedRoutines()->realloc(p, n);
    }
    static const PlatformRoutines* Routines() {
        static const PlatformRoutines routines = [] {
            PlatformRoutines r = *qrtest::SizedRoutines();
            r.malloc = Malloc;
            r.calloc = Calloc;
            r.realloc = Realloc;
            return r;
        }();
        return &routines;
    }
};

TEST(FuzzRegression, ShortBufferInPlaceIsRefusedBeforeAllocating) {
    const Bytes& input = kFindings[1].input;
    const int64_t hostBefore = qrtest::Host().liveBlocks;
    const PlatformTable platform{LargestRequest::Routines(), nullptr, nullptr};
    EngineHandle* engine = qrCreateEngine(QR_ENGINE_VERSION, &platform);
    ASSERT_NE(engine, nullptr);
    ASSERT_TRUE(qrInstallLinguisticKinds(engine));
    ASSERT_TRUE(qrInstallCharMap(engine));
    const uint32_t start = qrtest::BytesInUse(engine);
    LargestRequest::Largest() = 0;
    EXPECT_EQ(qrLoadResourceFromMemory(engine, input.data(), static_cast<uint32_t>(input.size())),
              nullptr);
    EXPECT_EQ(qrGetLastError(engine), QR_ERR_IO_FAILURE);
    EXPECT_LE(LargestRequest::Largest(), 4096u);
    while (qrGetLastError(engine) != 0) {
    }
    // The same bytes as two blocks are refused alike.
    const void* blocks[] = {input.data(), input.data() + 10};
    const uint32_t sizes[] = {10, static_cast<uint32_t>(input.size() - 10)};
    EXPECT_EQ(qrLoadResourceFromBlocks(engine, blocks, sizes, 2), nullptr);
    EXPECT_EQ(qrGetLastError(engine), QR_ERR_IO_FAILURE);
    EXPECT_LE(LargestRequest::Largest(), 4096u);
    qrtest::DestroyChecked(engine, start, hostBefore);
}

TEST(FuzzRegression, EverySeedPassesItsTargetsChecks) {
    namespace fs = std::filesystem;
    const fs::path root = fs::path(QR_SOURCE_DIR) / "fuzz" / "corpus";
    size_t seeds = 0;
    for (const Target& t : kTargets) {
        const fs::path dir = root / t.name;
        ASSERT_TRUE(fs::is_directory(dir)) << dir;
        size_t here = 0;
        for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
            std::ifstream in(entry.path(), std::ios::binary);
            const Bytes input((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
            SCOPED_TRACE(entry.path().string());
            RunQuietly(t.run, input);
            ++here;
        }
        EXPECT_GT(here, 0u) << t.name;
        seeds += here;
    }
    RecordProperty("seeds", std::to_string(seeds));
}

}  // namespace
