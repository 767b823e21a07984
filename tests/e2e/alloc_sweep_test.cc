// Allocation-failure sweep over the main paths of wordforge and charforge,
// in the manner of SQLite's fault-injection tests: each path (engine
// creation and install steps, the resource's creation, one command per
// source line, the compile, the store, the loads back, the tear-down) runs
// through the programming interface with host routines that fail the Nth
// allocation, for every N from 1 until the path runs without reaching N.
//
// In every run, the call that meets the failure must fail and report
// QR_ERR_OUT_OF_MEMORY as its newest error (qrCreateEngine, which has no
// engine to record on, returns NULL), and nothing else may fail. The call
// is then made again with the failure disarmed: it must succeed, and the
// rest of the path must write and load back exactly the bytes of a run
// without failure, so a failure leaves every object as it was or as far as
// it went, never broken. At the end the engine's bytes in use are back to
// their start and the host holds none of its blocks.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/core/qrhr.h"
#include "engine/linguistic/knowledge_resource.h"
#include "engine/linguistic/subset_knowledge.h"
#include "tests/support/byte_streams.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/test_host.h"
#include "tools/charforge/subset_tool.h"
#include "tools/wordforge/lexicon_tool.h"
#include "tools/wordforge/tool_text.h"

namespace {

using qrtest::ByteSink;
using qrtest::ByteSource;
using qrtest::FailAllocationAt;
using qrtest::Host;
using Bytes = std::vector<uint8_t>;

// One run of a path with the Nth allocation failing (0: none).
class Run {
public:
    explicit Run(int64_t failAt) : failAt_(failAt) { FailAllocationAt(failAt); }
    ~Run() { FailAllocationAt(0); }

    // Whether the armed failure has been met.
    bool Met() const { return met_ || (failAt_ > 0 && Host().attempts >= failAt_); }

    // Makes one call of the path. A call that fails must be the one that met
    // the failure, with error 1 on top of the stack (engine may be NULL for
    // qrCreateEngine). With retry, it is then made again, disarmed, and must
    // succeed; without (a call that keeps what it did before the failure, so
    // that making it again would repeat that part), the path stops there, as
    // the program does, and stopped() says so. Returns whether the path goes
    // on; a call that fails otherwise fails the test.
    bool Step(EngineHandle* engine, const char* what, const std::function<bool()>& call,
              bool retry = true) {
        const bool wasMet = Met();
        if (call()) {
            if (!wasMet && Met()) Disarm();  // a failure the call absorbed
            return true;
        }
        if (wasMet || !Met()) {
            ADD_FAILURE() << what << " failed without the failure of allocation " << failAt_;
            return false;
        }
        if (engine != nullptr) {
            const int32_t code = qrGetLastError(engine);
            EXPECT_EQ(code, QR_ERR_OUT_OF_MEMORY) << what << " at allocation " << failAt_;
            while (qrGetLastError(engine) != 0) {
            }
        }
        Disarm();
        if (!retry) {
            stopped_ = true;
            return false;
        }
        if (!call()) {
            ADD_FAILURE() << what << " failed again after the failure of allocation " << failAt_;
            return false;
        }
        return true;
    }

    bool stopped() const { return stopped_; }

private:
    void Disarm() {
        met_ = Met();
        FailAllocationAt(0);
    }

    int64_t failAt_;
    bool met_ = false;
    bool stopped_ = false;
};

// What one run gives: the stored file and the canonical forms (host order,
// no options) of every load of it.
struct Result {
    bool finished = false;
    bool stopped = false;  // a command failed and the path ended there
    Bytes stored;
    std::vector<Bytes> loaded;
    bool operator==(const Result& o) const {
        return finished == o.finished && stored == o.stored && loaded == o.loaded;
    }
};

enum class Program { kWordforge, kCharforge };

struct PathSpec {
    const char* name;
    Program program;
    ToolTextSettings text;
    std::string source;  // the lines, LF-separated, as the file holds them
    uint32_t storeFlags;
    bool inPlace;  // the store can be loaded in place
};

// The lines of a source, as the line reader gives them to the programs
// (already free of blanks and marks here).
std::vector<std::string> Lines(const std::string& source) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < source.size()) {
        size_t end = source.find('\n', start);
        if (end == std::string::npos) end = source.size();
        lines.push_back(source.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

std::vector<SubsetRule> RulesOf(void* resource) {
    const SubsetKnowledge* sk =
        static_cast<const SubsetKnowledge*>(static_cast<KnowledgeResource*>(resource)->body);
    std::vector<SubsetRule> rules;
    for (uint32_t i = 0; i < sk->ruleCount; ++i) rules.push_back(SubsetKnowledge_ruleAt(sk, i));
    return rules;
}

bool SameRules(const SubsetRule* a, const SubsetRule* b, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        if (a[i].action != b[i].action || a[i].code != b[i].code) return false;
    }
    return true;
}

// After an enable command failed for memory: the rules are those before it
// and then the first rules (fewer than all) that the line adds on its own.
void CheckKeptRules(EngineHandle* engine, const std::vector<SubsetRule>& before,
                    const std::vector<SubsetRule>& after, const TextDescriptor& text) {
    void* alone = qrCreateResource(engine, QR_TYPE_SUBSET_KNOWLEDGE, nullptr, 0);
    ASSERT_NE(alone, nullptr);
    ASSERT_TRUE(qrSendResourceCommand(engine, alone, QR_CMD_SUBSET_ENABLE, &text, sizeof text));
    const std::vector<SubsetRule> line = RulesOf(alone);
    EXPECT_TRUE(qrReleaseResource(engine, alone));
    ASSERT_GE(after.size(), before.size());
    const size_t added = after.size() - before.size();
    EXPECT_LT(added, line.size());
    EXPECT_TRUE(SameRules(after.data(), before.data(), before.size()));
    EXPECT_TRUE(added <= line.size() &&
                SameRules(after.data() + before.size(), line.data(), added));
}

// Loads a stored file back: by copy through a read callback, and where it
// can be used in place from memory and from the writer's own blocks; then
// stores every load canonically. One step each.
bool LoadBack(Run& run, EngineHandle* engine, const ByteSink& stored, bool inPlace,
              std::vector<Bytes>* out) {
    const Bytes& file = stored.bytes;
    // The blocks a resource is loaded from in place must outlive it.
    const std::vector<Bytes> blocks = stored.NonEmptyBlocks();
    void* copy = nullptr;
    if (!run.Step(engine, "qrLoadResource", [&] {
            ByteSource source(file);
            source.piece = 100;
            copy = qrLoadResource(engine, ByteSource::Read, &source);
            return copy != nullptr;
        })) {
        return false;
    }
    std::vector<void*> loaded{copy};
    if (inPlace) {
        void* mapped = nullptr;
        if (!run.Step(engine, "qrLoadResourceFromMemory", [&] {
                mapped = qrLoadResourceFromMemory(engine, file.data(),
                                                  static_cast<uint32_t>(file.size()));
                return mapped != nullptr;
            })) {
            qrReleaseResource(engine, copy);
            return false;
        }
        loaded.push_back(mapped);
        if (blocks.size() > 1) {
            std::vector<const void*> pointers;
            std::vector<uint32_t> sizes;
            for (const Bytes& b : blocks) {
                pointers.push_back(b.data());
                sizes.push_back(static_cast<uint32_t>(b.size()));
            }
            void* fromBlocks = nullptr;
            if (!run.Step(engine, "qrLoadResourceFromBlocks", [&] {
                    fromBlocks = qrLoadResourceFromBlocks(engine, pointers.data(), sizes.data(),
                                                          static_cast<uint32_t>(sizes.size()));
                    return fromBlocks != nullptr;
                })) {
                for (void* r : loaded) qrReleaseResource(engine, r);
                return false;
            }
            loaded.push_back(fromBlocks);
        }
    }
    bool ok = true;
    for (void* r : loaded) {
        ByteSink sink;
        ok = ok && run.Step(engine, "qrStoreResource (canonical)", [&] {
            sink = ByteSink{};
            return qrStoreResource(engine, r, ByteSink::Write, &sink, 0) != 0;
        });
        if (ok) out->push_back(sink.bytes);
    }
    for (void* r : loaded) EXPECT_TRUE(qrReleaseResource(engine, r));
    return ok;
}

// One run of a program's path through the interface, with allocation
// failAt failing.
Result RunPath(const PathSpec& spec, int64_t failAt, bool* met) {
    Result result;
    const int64_t hostBefore = Host().liveBlocks;
    Run run(failAt);
    EngineHandle* engine = nullptr;
    const PlatformTable platform{qrtest::SizedRoutines(), nullptr, nullptr};
    if (!run.Step(nullptr, "qrCreateEngine", [&] {
            engine = qrCreateEngine(0, &platform);
            if (engine == nullptr) {
                EXPECT_EQ(Host().liveBlocks, hostBefore);
            }
            return engine != nullptr;
        })) {
        *met = run.Met();
        return result;
    }
    const bool lexicon = spec.program == Program::kWordforge;
    bool ok = true;
    if (lexicon) {
        ok = run.Step(engine, "qrInstallLinguisticKinds",
                      [&] { return qrInstallLinguisticKinds(engine) != 0; });
    }
    ok = ok && run.Step(engine, "qrInstallCharMap", [&] { return qrInstallCharMap(engine) != 0; });
    const uint32_t startBytes = ok ? qrtest::BytesInUse(engine) : 0;

    void* resource = nullptr;
    ok = ok && run.Step(engine, "qrCreateResource", [&] {
        resource = qrCreateResource(engine, lexicon ? QR_TYPE_LEXICON : QR_TYPE_SUBSET_KNOWLEDGE,
                                    nullptr, 0);
        return resource != nullptr;
    });
    if (ok && !lexicon) {
        const TextDescriptor all{1, 0, spec.text.encoding, nullptr, nullptr, 0xBF};
        ok = run.Step(engine, "command 1 (disable all)", [&] {
            return qrSendResourceCommand(engine, resource, QR_CMD_SUBSET_DISABLE, &all,
                                         sizeof all) != 0;
        });
    }
    ToolUnitBuffer units;
    EXPECT_TRUE(ToolUnitBuffer_init(&units, 1024));
    for (const std::string& line : Lines(spec.source)) {
        if (!ok) break;
        EXPECT_TRUE(ToolUnitBuffer_reserve(&units, line.size()));
        TextDescriptor text;
        ToolText_describeLine(&spec.text, line.data(), line.data() + line.size(), &units,
                              lexicon ? 0 : 0xBF, &text);
        if (lexicon) {
            // An entry that fails leaves a path that is no word; adding it
            // again makes it the word.
            ok = run.Step(engine, "command 105", [&] {
                return qrSendResourceCommand(engine, resource, QR_CMD_ADD_ENTRY, &text,
                                             sizeof text) != 0;
            });
            continue;
        }
        // A line that fails keeps the rules of its characters before the
        // failure: they must be the first rules the line adds.
        const std::vector<SubsetRule> before = RulesOf(resource);
        ok = run.Step(
            engine, "command 0",
            [&] {
                return qrSendResourceCommand(engine, resource, QR_CMD_SUBSET_ENABLE, &text,
                                             sizeof text) != 0;
            },
            false);
        if (run.stopped()) CheckKeptRules(engine, before, RulesOf(resource), text);
    }
    ToolUnitBuffer_free(&units);
    if (ok && lexicon) {
        ok = run.Step(engine, "command 101", [&] {
            return qrSendResourceCommand(engine, resource, QR_CMD_COMPILE, nullptr, 0) != 0;
        });
    }
    ByteSink sink;
    ok = ok && run.Step(engine, "qrStoreResource", [&] {
        sink = ByteSink{};
        return qrStoreResource(engine, resource, ByteSink::Write, &sink, spec.storeFlags) != 0;
    });
    if (resource != nullptr) {
        EXPECT_TRUE(qrReleaseResource(engine, resource));
    }
    if (ok) {
        result.stored = sink.bytes;
        ok = LoadBack(run, engine, sink, spec.inPlace, &result.loaded);
    }
    result.finished = ok;
    result.stopped = run.stopped();
    *met = run.Met();
    FailAllocationAt(0);
    if (startBytes != 0) qrtest::ExpectNoLeaks(engine, startBytes);
    qrDestroyEngine(engine);
    EXPECT_EQ(Host().liveBlocks, hostBefore) << "host blocks left, allocation " << failAt;
    return result;
}

const ToolTextSettings kWindows1252 = TOOL_TEXT_DEFAULTS;
const ToolTextSettings kUcs4 = {true, TOOL_TEXT_8BITS};
const ToolTextSettings kUtf8 = {false, TOOL_TEXT_UTF8};

// A word list large enough that the trie, its alphabet and the scratch
// arrays of an entry grow: count words over the 26 letters and the 10
// digits, then a line of longLine characters. A word of more than 256
// codes takes the compile's stacks of levels past the room they have in
// place (a failure there once went unnoticed and the compile wrote past
// its arrays).
std::string ManyWords(int count, int longLine) {
    std::string words;
    for (int i = 0; i < count; ++i) {
        words += static_cast<char>('a' + i % 26);
        words += static_cast<char>('a' + i * 7 % 26);
        words += static_cast<char>('0' + i % 10);
        if (i % 3 == 0) words += static_cast<char>('a' + i % 13);
        words += '\n';
    }
    for (int i = 0; i < longLine; ++i) words += static_cast<char>('a' + i % 26);
    return words;
}

// The word lists: windows-1252 bytes (e acute, the euro sign 0x80), UCS-4
// bytes, UTF-8 with accents; an empty line among them.
const PathSpec kPaths[] = {
    {"wordforge windows-1252, host order", Program::kWordforge, kWindows1252,
     "the\nthen\nthere\ncaf\xe9\n\x80uro\n\nzebra\nze\n" + ManyWords(400, 300), 0, false},
    {"wordforge ISO-10646-UCS-4, big-endian", Program::kWordforge, kUcs4,
     "alpha\nalps\nna\xefve\nbeta", QR_STORE_BIG_ENDIAN, false},
    {"wordforge UTF-8, raw images", Program::kWordforge, kUtf8,
     "stra\xc3\x9f"
     "e\n\xc3\xa9t\xc3\xa9\nete\nzz",
     QR_STORE_RAW, true},
    {"wordforge UTF-8, little-endian raw images with a block limit", Program::kWordforge, kUtf8,
     "one\ntwo\nthree\nfour", QR_STORE_LITTLE_ENDIAN | QR_STORE_RAW | 64u << QR_STORE_BLOCK_SHIFT,
     true},
    {"charforge windows-1252, host order", Program::kCharforge, kWindows1252,
     "abc\n\x80\xe9\n\nxyz\n" + ManyWords(20, 30), 0, true},
    {"charforge UTF-8, big-endian", Program::kCharforge, kUtf8, "\xc3\xa9t\xc3\xa9\nq",
     QR_STORE_BIG_ENDIAN, false},
};

class AllocationSweep : public ::testing::TestWithParam<PathSpec> {};

TEST_P(AllocationSweep, EveryAllocationFailsCleanly) {
    const PathSpec& spec = GetParam();
    bool met = false;
    const Result reference = RunPath(spec, 0, &met);
    ASSERT_TRUE(reference.finished);
    ASSERT_FALSE(reference.stored.empty());
    int64_t n = 1;
    for (;; ++n) {
        const Result result = RunPath(spec, n, &met);
        if (!met) {
            // The path made fewer than n allocations.
            EXPECT_EQ(result, reference);
            break;
        }
        if (!result.stopped) {
            EXPECT_TRUE(result == reference)
                << "the output differs after the failure of allocation " << n;
        }
        if (::testing::Test::HasFailure()) break;
    }
    const int64_t allocations = n - 1;
    EXPECT_GT(allocations, 0);
    RecordProperty("allocations", std::to_string(allocations));
    std::printf("[ sweep    ] %s: %lld allocations, each failed once\n", spec.name,
                static_cast<long long>(allocations));
}

INSTANTIATE_TEST_SUITE_P(Paths, AllocationSweep, ::testing::ValuesIn(kPaths),
                         [](const ::testing::TestParamInfo<PathSpec>& info) {
                             return std::to_string(info.index);
                         });

// ---- A process without memory ------------------------------------------------------

#if defined(__SANITIZE_ADDRESS__)
#define QR_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QR_TEST_ASAN 1
#endif
#endif

// Takes every block the C library's allocator can still give, with no room
// for the process to map more: afterwards every allocation fails. The
// blocks are kept in a chain, so that no compiler takes the allocations for
// unused ones and leaves them out.
void* volatile gStarvedBlocks = nullptr;
void Starve() {
    const struct rlimit none = {0, RLIM_INFINITY};
    ::setrlimit(RLIMIT_AS, &none);
    ::setrlimit(RLIMIT_DATA, &none);
    auto takeAll = [](size_t size) {
        for (void* block; (block = std::malloc(size)) != nullptr;) {
            *static_cast<void**>(block) = gStarvedBlocks;
            gStarvedBlocks = block;
        }
    };
    for (size_t size = size_t{1} << 24; size >= 16; size /= 2) takeAll(size);
    for (size_t size = sizeof(void*); size <= 1100; ++size) takeAll(size);  // every small class
}

// Runs body on a new thread (one that has probed nothing yet) of a child
// process whose allocator has nothing left to give. Returns the body's
// result as the child's exit status, or 128 + the signal that ended it.
int RunStarved(int (*body)()) {
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        pthread_t thread;
        auto start = [](void* body) -> void* {
            Starve();
            return reinterpret_cast<void*>(static_cast<intptr_t>(
                reinterpret_cast<int (*)()>(body)()));
        };
        if (::pthread_create(&thread, nullptr, start, reinterpret_cast<void*>(body)) != 0) {
            ::_exit(126);
        }
        void* result = nullptr;
        ::pthread_join(thread, &result);
        ::_exit(static_cast<int>(reinterpret_cast<intptr_t>(result)));
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// When the process's allocator fails from the first allocation on, the
// library never ends the process: engine creation answers NULL, and
// wordforge and charforge end with their status 1 (no engine).
TEST(NoMemory, EngineCreationFailsAndTheProgramsSayWhy) {
#ifdef QR_TEST_ASAN
    GTEST_SKIP() << "the address sanitizer's allocator ends the process when it has no memory";
#endif
    struct Case {
        const char* name;
        int (*body)();
        int status;
    };
    const Case cases[] = {
        {"qrCreateEngine",
         [] {
             const PlatformTable platform{qrtest::ToolStyleRoutines(), nullptr, nullptr};
             return qrCreateEngine(0, &platform) == nullptr ? 0 : 2;
         },
         0},
        {"wordforge",
         [] {
             char* argv[] = {const_cast<char*>("wordforge"), const_cast<char*>("w.lex"),
                             const_cast<char*>("w.res"), nullptr};
             return LexiconTool_main(3, argv);
         },
         LEXICON_TOOL_NO_ENGINE},
        {"charforge",
         [] {
             char* argv[] = {const_cast<char*>("charforge"), const_cast<char*>("a.sk"),
                             const_cast<char*>("a.res"), nullptr};
             return SubsetTool_main(3, argv);
         },
         SUBSET_TOOL_NO_ENGINE},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RunStarved(c.body), c.status) << c.name;
    }
}

}  // namespace
