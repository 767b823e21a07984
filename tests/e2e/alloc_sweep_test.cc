// Allocation-failure sweep over the main paths of wordforge, charforge and
// unitforge, in the manner of SQLite's fault-injection tests: each path
// (engine creation and install steps, the resource's creation, one command
// per source line, definition or import, the compile, the store, the loads
// back, the tear-down) runs through the programming interface with host
// routines that fail the Nth allocation, for every N from 1 until the path
// runs without reaching N. unitforge's path runs twice: command by command,
// and through its LUDEF parser over a definition file that imports a
// string list, a regular-expression list and compiled resources.
//
// In every run, the call that meets the failure must fail and report
// QR_ERR_OUT_OF_MEMORY as its newest error (qrCreateEngine, which has no
// engine to record on, returns NULL), and nothing else may fail. The call
// is then made again with the failure disarmed: it must succeed, and the
// rest of the path must write and load back exactly the bytes of a run
// without failure, so a failure leaves every object as it was or as far as
// it went, never broken. A call that keeps part of what it did or cannot be
// made again (a subset rule line, a unit's compile, unitforge's parse)
// ends the path there, as the program does; the parser must then have
// reported running out of memory among the engine's errors it prints. At
// the end the engine's bytes in use are back to their start and the host
// holds none of its blocks.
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
#include "tests/e2e/program_runner.h"
#include "tests/support/byte_streams.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/test_host.h"
#include "tools/charforge/subset_tool.h"
#include "tools/unitforge/file_io_mgr.h"
#include "tools/unitforge/ludef_parser.h"
#include "tools/unitforge/unit_tool.h"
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

    // A call that reports its own errors and cannot be made again (the
    // LUDEF parser prints and pops the engine's errors, and stops at the
    // first failure, as unitforge does): as Step without retry, with
    // reportedOutOfMemory saying whether it reported the failure.
    bool StepReported(const char* what, const std::function<bool()>& call,
                      const std::function<bool()>& reportedOutOfMemory) {
        const bool wasMet = Met();
        if (call()) {
            if (!wasMet && Met()) Disarm();
            return true;
        }
        if (wasMet || !Met()) {
            ADD_FAILURE() << what << " failed without the failure of allocation " << failAt_;
            return false;
        }
        EXPECT_TRUE(reportedOutOfMemory()) << what << " at allocation " << failAt_;
        Disarm();
        stopped_ = true;
        return false;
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

// The install steps a program runs after creating its engine.
enum Installs : unsigned { kCharMap = 0, kLinguisticKinds = 1, kCompiler = 2 };

// One run of a path with allocation failAt failing: the engine and its
// install steps, each a step; then, when they succeeded, body(run, engine,
// result), which answers whether the path went on to its end; then the
// checks that nothing leaked, and the engine's destruction, after which the
// host must hold none of its blocks.
Result RunWithEngine(int64_t failAt, unsigned installs, bool* met,
                     const std::function<bool(Run&, EngineHandle*, Result*)>& body) {
    Result result;
    const int64_t hostBefore = Host().liveBlocks;
    Run run(failAt);
    EngineHandle* engine = nullptr;
    const PlatformTable platform{qrtest::SizedRoutines(), nullptr, nullptr};
    bool ok = run.Step(nullptr, "qrCreateEngine", [&] {
        engine = qrCreateEngine(0, &platform);
        if (engine == nullptr) {
            EXPECT_EQ(Host().liveBlocks, hostBefore);
        }
        return engine != nullptr;
    });
    if (!ok) {
        *met = run.Met();
        return result;
    }
    if ((installs & kLinguisticKinds) != 0) {
        ok = run.Step(engine, "qrInstallLinguisticKinds",
                      [&] { return qrInstallLinguisticKinds(engine) != 0; });
    }
    ok = ok && run.Step(engine, "qrInstallCharMap", [&] { return qrInstallCharMap(engine) != 0; });
    if ((installs & kCompiler) != 0) {
        ok = ok && run.Step(engine, "qrInstallExpressionCompiler",
                            [&] { return qrInstallExpressionCompiler(engine) != 0; });
    }
    const uint32_t startBytes = ok ? qrtest::BytesInUse(engine) : 0;
    result.finished = ok && body(run, engine, &result);
    result.stopped = run.stopped();
    *met = run.Met();
    FailAllocationAt(0);
    if (startBytes != 0) qrtest::ExpectNoLeaks(engine, startBytes);
    qrDestroyEngine(engine);
    EXPECT_EQ(Host().liveBlocks, hostBefore) << "host blocks left, allocation " << failAt;
    return result;
}

// One run of a program's path through the interface, with allocation
// failAt failing.
// A wordforge or charforge path from the resource's creation on.
bool RunProgram(const PathSpec& spec, Run& run, EngineHandle* engine, Result* result) {
    const bool lexicon = spec.program == Program::kWordforge;
    bool ok = true;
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
        result->stored = sink.bytes;
        ok = LoadBack(run, engine, sink, spec.inPlace, &result->loaded);
    }
    return ok;
}

Result RunPath(const PathSpec& spec, int64_t failAt, bool* met) {
    const bool lexicon = spec.program == Program::kWordforge;
    return RunWithEngine(failAt, lexicon ? kLinguisticKinds : kCharMap, met,
                         [&](Run& run, EngineHandle* engine, Result* result) {
                             return RunProgram(spec, run, engine, result);
                         });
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

// Runs a path with no failure, then with allocation 1, 2, ... failing until
// a run makes fewer allocations than the one that would fail; every run
// that went on to the end must give the output of the first.
void Sweep(const char* name, const std::function<Result(int64_t, bool*)>& path) {
    bool met = false;
    const Result reference = path(0, &met);
    ASSERT_TRUE(reference.finished);
    ASSERT_FALSE(reference.stored.empty());
    int64_t n = 1;
    for (;; ++n) {
        const Result result = path(n, &met);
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
    ::testing::Test::RecordProperty("allocations", std::to_string(allocations));
    std::printf("[ sweep    ] %s: %lld allocations, each failed once\n", name,
                static_cast<long long>(allocations));
}

TEST_P(AllocationSweep, EveryAllocationFailsCleanly) {
    const PathSpec& spec = GetParam();
    Sweep(spec.name, [&](int64_t n, bool* met) { return RunPath(spec, n, met); });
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

// ---- unitforge ----------------------------------------------------------------------

bool Define(EngineHandle* engine, void* unit, const Bytes& name, const Bytes& text,
            uint32_t valueWidth, uint32_t encoding, int8_t frequency) {
    RegexDefineRecord record{};
    record.mode = 1;
    record.valueWidth = valueWidth;
    record.encoding = encoding;
    record.nameBegin = name.empty() ? nullptr : name.data();
    record.nameEnd = name.empty() ? nullptr : name.data() + name.size();
    record.textBegin = text.data();
    record.textEnd = text.data() + text.size();
    record.frequency = frequency;
    return qrSendResourceCommand(engine, unit, QR_CMD_DEFINE_EXPRESSION, &record, sizeof record) != 0;
}

Bytes Utf8(const std::string& text) { return Bytes(text.begin(), text.end()); }

// windows-1252 bytes of the ASCII and Latin-1 letters as 16-bit values,
// as unitforge's parser hands them over.
Bytes Units16(const std::string& text) {
    Bytes out;
    for (unsigned char c : text) {
        const uint16_t unit = c;
        out.insert(out.end(), reinterpret_cast<const uint8_t*>(&unit),
                   reinterpret_cast<const uint8_t*>(&unit) + 2);
    }
    return out;
}

// The compiled resources that unitforge's paths import, made once without
// failures: a lexicon as wordforge builds it and a unit as unitforge does.
struct ImportFiles {
    Bytes lexicon;
    Bytes unit;
};

const ImportFiles& Imports() {
    static const ImportFiles files = [] {
        ImportFiles f;
        const PlatformTable platform{qrtest::SizedRoutines(), nullptr, nullptr};
        EngineHandle* engine = qrCreateEngine(0, &platform);
        EXPECT_TRUE(engine != nullptr && qrInstallLinguisticKinds(engine) &&
                    qrInstallCharMap(engine) && qrInstallExpressionCompiler(engine));
        void* lexicon = qrCreateResource(engine, QR_TYPE_LEXICON, nullptr, 0);
        for (const char* w : {"one", "two", "three", "caf\xc3\xa9"}) {
            const TextDescriptor text{1, 0, 3, w, w + std::strlen(w), 0};
            EXPECT_TRUE(qrSendResourceCommand(engine, lexicon, QR_CMD_ADD_ENTRY, &text, sizeof text));
        }
        EXPECT_TRUE(qrSendResourceCommand(engine, lexicon, QR_CMD_COMPILE, nullptr, 0));
        void* unit = qrCreateResource(engine, QR_TYPE_LEXICAL_UNIT, nullptr, 0);
        EXPECT_TRUE(Define(engine, unit, Utf8("W"), Utf8("(ab|cd)+"), 0, 3, 20));
        EXPECT_TRUE(Define(engine, unit, {}, Utf8("{W}x?"), 0, 3, 0));
        for (auto [resource, out] : {std::pair{lexicon, &f.lexicon}, std::pair{unit, &f.unit}}) {
            EXPECT_TRUE(qrStoreResource(engine, resource, qrtest::CollectBytes, out, 0));
            EXPECT_TRUE(qrReleaseResource(engine, resource));
        }
        qrDestroyEngine(engine);
        return f;
    }();
    return files;
}

// One step of a unit's path: a definition, an import of one of the files
// (loaded by copy through a read callback, as unitforge loads it), or a
// frequency scale (command 106).
struct UnitStep {
    enum Kind { kDefine, kImport, kScale } kind;
    Bytes name;  // kDefine: in the path's form; kImport: bytes
    Bytes text;  // kDefine: in the path's form
    int8_t frequency;
    const Bytes* file;  // kImport
    float scale;        // kScale
};

UnitStep DefineStep(Bytes name, Bytes text, int8_t frequency = 0) {
    return {UnitStep::kDefine, std::move(name), std::move(text), frequency, nullptr, 0};
}
UnitStep ImportStep(const std::string& name, const Bytes* file, int8_t frequency = 0) {
    return {UnitStep::kImport, Utf8(name), {}, frequency, file, 0};
}
UnitStep ScaleStep(float scale) { return {UnitStep::kScale, {}, {}, 0, nullptr, scale}; }

struct UnitPathSpec {
    const char* name;
    uint32_t valueWidth;  // of every definition's name and text
    uint32_t encoding;
    std::vector<UnitStep> steps;
    uint32_t storeFlags;
    bool inPlace;
};

// The steps from the unit's creation to the store, as unitforge makes them.
// A compile that fails cannot be made again: it ends the path.
bool RunUnitSteps(Run& run, EngineHandle* engine, const UnitPathSpec& spec, void* unit) {
    for (const UnitStep& step : spec.steps) {
        bool ok = true;
        if (step.kind == UnitStep::kDefine) {
            ok = run.Step(engine, "command 103", [&] {
                return Define(engine, unit, step.name, step.text, spec.valueWidth, spec.encoding,
                              step.frequency);
            });
        } else if (step.kind == UnitStep::kScale) {
            ok = run.Step(engine, "command 106", [&] {
                return qrSendResourceCommand(engine, unit, QR_CMD_SET_FREQUENCY_SCALE, &step.scale,
                                             sizeof step.scale) != 0;
            });
        } else {
            void* loaded = nullptr;
            ok = run.Step(engine, "qrLoadResource (import)", [&] {
                ByteSource source(*step.file);
                source.piece = 64;
                loaded = qrLoadResource(engine, ByteSource::Read, &source);
                return loaded != nullptr;
            });
            RegexImportRecord record{};
            record.nameBegin = step.name.data();
            record.nameEnd = step.name.data() + step.name.size();
            record.resource = loaded;
            record.frequency = step.frequency;
            ok = ok && run.Step(engine, "command 104", [&] {
                return qrSendResourceCommand(engine, unit, QR_CMD_IMPORT_RESOURCE, &record,
                                             sizeof record) != 0;
            });
            if (loaded != nullptr) {
                EXPECT_TRUE(qrReleaseResource(engine, loaded));
            }
        }
        if (!ok) return false;
    }
    return run.Step(
        engine, "command 101",
        [&] { return qrSendResourceCommand(engine, unit, QR_CMD_COMPILE, nullptr, 0) != 0; }, false);
}

// Stores the unit (a step), releases it and loads the store back.
bool StoreAndLoadBack(Run& run, EngineHandle* engine, void* unit, uint32_t storeFlags,
                      bool inPlace, Result* result) {
    ByteSink sink;
    const bool ok = run.Step(engine, "qrStoreResource", [&] {
        sink = ByteSink{};
        return qrStoreResource(engine, unit, ByteSink::Write, &sink, storeFlags) != 0;
    });
    if (!ok) return false;
    result->stored = sink.bytes;
    return LoadBack(run, engine, sink, inPlace, &result->loaded);
}

Result RunUnitPath(const UnitPathSpec& spec, int64_t failAt, bool* met) {
    return RunWithEngine(failAt, kLinguisticKinds | kCompiler, met,
                         [&](Run& run, EngineHandle* engine, Result* result) {
                             void* unit = nullptr;
                             bool ok = run.Step(engine, "qrCreateResource", [&] {
                                 unit = qrCreateResource(engine, QR_TYPE_LEXICAL_UNIT, nullptr, 0);
                                 return unit != nullptr;
                             });
                             ok = ok && RunUnitSteps(run, engine, spec, unit) &&
                                  StoreAndLoadBack(run, engine, unit, spec.storeFlags,
                                                   spec.inPlace, result);
                             if (unit != nullptr) {
                                 EXPECT_TRUE(qrReleaseResource(engine, unit));
                             }
                             return ok;
                         });
}

// Definitions that grow a string list's alternation in place ({W}|line),
// reference imports with and without frequencies, and use every node
// class; a frequency scale after them.
std::vector<UnitPathSpec> UnitPaths() {
    const ImportFiles& files = Imports();
    const std::vector<UnitStep> steps = {
        DefineStep(Utf8("D"), Utf8("[0-9]")),
        ImportStep("L", &files.lexicon),
        DefineStep(Utf8("N"), Utf8("{D}+"), 30),
        ImportStep("U", &files.unit, -20),
        DefineStep(Utf8("W"), Utf8("one")),
        DefineStep(Utf8("W"), Utf8("{W}|two")),
        DefineStep(Utf8("W"), Utf8("{W}|thr\\.ee")),
        DefineStep({}, Utf8("{N}|{L}{W}?|({U}|[^a-c])+x|%$.|caf\xc3\xa9*")),
        ScaleStep(0.5f),
    };
    return {
        {"unitforge UTF-8 definitions and imports, host order", 0, 3, steps, 0, true},
        {"unitforge windows-1252 16-bit definitions, big-endian", 2, 1,
         {DefineStep(Units16("X"), Units16("caf\xe9|na\xefve"), 100),
          DefineStep(Units16("X"), Units16("{X}|\xe9t\xe9")),
          DefineStep({}, Units16("({X} )*{X}?"))},
         QR_STORE_BIG_ENDIAN, false},
    };
}

class UnitAllocationSweep : public ::testing::TestWithParam<UnitPathSpec> {};

TEST_P(UnitAllocationSweep, EveryAllocationFailsCleanly) {
    const UnitPathSpec& spec = GetParam();
    Sweep(spec.name, [&](int64_t n, bool* met) { return RunUnitPath(spec, n, met); });
}

INSTANTIATE_TEST_SUITE_P(Paths, UnitAllocationSweep, ::testing::ValuesIn(UnitPaths()),
                         [](const ::testing::TestParamInfo<UnitPathSpec>& info) {
                             return std::to_string(info.index);
                         });

// unitforge's parser over a definition file that sets the unit up, imports
// a string list, a regular-expression list, a lexicon and a unit, and
// defines the main expression over them; all in a scratch folder.
class LudefFolder {
public:
    LudefFolder() {
        const ImportFiles& files = Imports();
        qrtest::WriteFile(dir_ / "top.ludef",
                          "@set frequency-scale 0.5\n"
                          "@enable casing-rules\n"
                          "D = [0-9]\n"
                          "W / 75 = @import string-list words\n"
                          "R = @import regex-list exprs\n"
                          "L = @import resource lexicon\n"
                          "U / 30 = @import resource unit\n"
                          "N / high-frequency = {D}+\n"
                          "{N}|{W}|{R}|{L}|{U}+x\n");
        qrtest::WriteFile(dir_ / "words.sl", "one\ntwo\nthr.ee\n");
        qrtest::WriteFile(dir_ / "exprs.rl", "[a-c]+\n(xy)*z\n");
        qrtest::WriteFile(dir_ / "lexicon.res", std::string(files.lexicon.begin(), files.lexicon.end()));
        qrtest::WriteFile(dir_ / "unit.res", std::string(files.unit.begin(), files.unit.end()));
    }
    std::string top() const { return dir_ / "top.ludef"; }

private:
    qrtest::ScratchDirectory dir_{"qr_alloc_sweep"};
};

// unitforge's parse, compile and store of the folder's top file.
bool RunLudef(const LudefFolder& folder, Run& run, EngineHandle* engine, Result* result) {
    char* said = nullptr;
    size_t saidSize = 0;
    FILE* messages = open_memstream(&said, &saidSize);
    EXPECT_NE(messages, nullptr);
    FileIOMgr files;
    EXPECT_TRUE(FileIOMgr_init(&files, FILE_CATEGORY_COUNT, messages, nullptr));
    EXPECT_TRUE(UnitTool_fillCategories(&files));
    LudefParser parser;
    LudefParser_init(&parser, engine, &files, LUDEF_ENCODING_8BITS);
    int code = LUDEF_OK;
    bool ok = run.StepReported(
        "LUDEF parse and compile",
        [&] {
            const std::string top = folder.top();
            LudefInput* input =
                LudefParser_openInput(&parser, nullptr, FILE_CATEGORY_LUDEF, top.c_str(), nullptr);
            EXPECT_NE(input, nullptr);
            if (input == nullptr) return false;
            code = LudefParser_readInput(&parser, input);
            LudefParser_closeInput(&parser, input);
            if (code == LUDEF_OK) code = LudefParser_compile(&parser);
            return code == LUDEF_OK;
        },
        [&] {
            std::fflush(messages);
            const std::string text(said, saidSize);
            // A definition or setting refused, a resource that did not load
            // or import, the unit not made or not compiled.
            EXPECT_TRUE(code == LUDEF_NO_RESOURCE || code == LUDEF_INVALID ||
                        code == LUDEF_LOAD_FAILED || code == LUDEF_IMPORT_REFUSED ||
                        code == LUDEF_COMPILE_FAILED)
                << code << "\n" << text;
            return text.find("  out of memory\n") != std::string::npos;
        });
    EXPECT_EQ(files.contexts, nullptr);
    ok = ok && StoreAndLoadBack(run, engine, parser.resource, 0, true, result);
    LudefParser_fini(&parser);
    FileIOMgr_fini(&files);
    std::fclose(messages);
    std::free(said);
    return ok;
}

Result RunLudefPath(const LudefFolder& folder, int64_t failAt, bool* met) {
    return RunWithEngine(failAt, kLinguisticKinds | kCompiler, met,
                         [&](Run& run, EngineHandle* engine, Result* result) {
                             return RunLudef(folder, run, engine, result);
                         });
}

TEST(LudefAllocationSweep, EveryAllocationFailsCleanly) {
    const LudefFolder folder;
    Sweep("unitforge LUDEF file with imports of every type",
          [&](int64_t n, bool* met) { return RunLudefPath(folder, n, met); });
}

}  // namespace
