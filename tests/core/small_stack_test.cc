// A small stack is enough: the main paths of the programming interface run
// on a thread whose stack is 64 KiB (tests/support/small_stack.h), and in
// the optimised build no call may have used more than 32 KiB of it.
// The paths: engine creation, every install step, lexicons (words added as
// text and as codes, compiled, stored in the stream form and raw, in both
// byte orders and in blocks) and subset knowledge, each stored and loaded
// back by copy, from memory and from blocks, words walked, engine
// destruction. Under the sanitizers, whose frames are larger, the same runs
// on a larger stack without the bound.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/core/qrhr.h"
#include "tests/support/byte_streams.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/small_stack.h"
#include "tests/support/test_host.h"

namespace {

using qrtest::Bytes;

// The stack: 64 KiB, of which no call may use more than 32 KiB; under the
// sanitizers or without optimisation, 1 MiB and no bound.
constexpr size_t kStackBytes = qrtest::kStackBounded ? size_t{64} << 10 : size_t{1} << 20;
constexpr size_t kBound = size_t{32} << 10;

// What one run found; the checks are made on the test's own thread.
struct Outcome {
    std::vector<std::string> failures;
    void Expect(bool ok, const std::string& what) {
        if (!ok) failures.push_back(what);
    }
};

Bytes StoreOf(EngineHandle* engine, void* resource, uint32_t flags, Outcome* out,
              const char* what) {
    Bytes bytes;
    out->Expect(qrStoreResource(engine, resource, qrtest::CollectBytes, &bytes, flags) != 0,
                std::string("store ") + what);
    return bytes;
}

// Stores resource with flags and loads it back in every way that the stored
// form allows; the copy must store back to the same bytes.
void RoundTrips(EngineHandle* engine, void* resource, uint32_t flags, bool inPlace, Outcome* out,
                const char* what) {
    const Bytes stored = StoreOf(engine, resource, flags, out, what);
    const Bytes canonical = StoreOf(engine, resource, flags & QR_STORE_RAW, out, what);
    qrtest::ByteSource source(stored);
    void* copy = qrLoadResource(engine, qrtest::ByteSource::Read, &source);
    out->Expect(copy != nullptr, std::string("load by copy ") + what);
    if (copy != nullptr) {
        out->Expect(StoreOf(engine, copy, flags & QR_STORE_RAW, out, what) == canonical,
                    std::string("copy stores back ") + what);
        qrReleaseResource(engine, copy);
    }
    if (!inPlace) return;
    void* mapped = qrLoadResourceFromMemory(engine, stored.data(),
                                            static_cast<uint32_t>(stored.size()));
    out->Expect(mapped != nullptr, std::string("load from memory ") + what);
    if (mapped != nullptr) qrReleaseResource(engine, mapped);
    const uint32_t half = static_cast<uint32_t>(stored.size() / 2);
    const void* blocks[] = {stored.data(), stored.data() + half};
    const uint32_t sizes[] = {half, static_cast<uint32_t>(stored.size()) - half};
    void* fromBlocks = qrLoadResourceFromBlocks(engine, blocks, sizes, 2);
    // Raw images need each array inside one block: a cut may refuse it.
    if (fromBlocks != nullptr) qrReleaseResource(engine, fromBlocks);
    while (qrGetLastError(engine) != 0) {
    }
}

// A word of the generated list: the letters of i in base 26, with a Thai
// or an accented ending for some.
std::string WordOf(uint32_t i) {
    std::string w;
    for (uint32_t v = i + 1; v > 0; v /= 26) w.push_back(static_cast<char>('a' + v % 26));
    if (i % 7 == 0) w += "\xE0\xB8\x81\xE0\xB8\xB4";  // a Thai consonant and vowel
    if (i % 11 == 0) w += "\xC3\xA9";                  // e with acute accent
    return w;
}

void MainPaths(Outcome* out) {
    const int64_t hostBefore = qrtest::Host().liveBlocks;
    PlatformTable platform{qrtest::ToolStyleRoutines(), nullptr, nullptr};
    EngineHandle* engine = qrCreateEngine(QR_ENGINE_VERSION, &platform);
    out->Expect(engine != nullptr, "engine creation");
    if (engine == nullptr) return;
    out->Expect(qrInstallLinguisticKinds(engine) != 0, "linguistic kinds");
    out->Expect(qrInstallCharMap(engine) != 0, "character map");
    out->Expect(qrInstallExpressionCompiler(engine) != 0, "expression compiler");
    const uint32_t start = qrtest::BytesInUse(engine);

    // A lexicon of some 20,000 words: several windows of the load's check.
    void* lexicon = qrCreateResource(engine, QR_TYPE_LEXICON, nullptr, 0);
    out->Expect(lexicon != nullptr, "lexicon creation");
    for (uint32_t i = 0; lexicon != nullptr && i < 20000; ++i) {
        const std::string w = WordOf(i);
        const TextDescriptor d{1, 0, 3, w.data(), w.data() + w.size(), 0};
        out->Expect(qrSendResourceCommand(engine, lexicon, QR_CMD_ADD_ENTRY, &d, sizeof d) != 0,
                    "add entry " + w);
    }
    const uint16_t codes[] = {42, 44, 46};
    out->Expect(qrSendResourceCommand(engine, lexicon, QR_CMD_ADD_WORD, codes, sizeof codes) != 0,
                "add word");
    out->Expect(qrSendResourceCommand(engine, lexicon, QR_CMD_COMPILE, nullptr, 0) != 0,
                "compile");
    const uint32_t flags[] = {
        QR_STORE_HOST_ORDER, QR_STORE_BIG_ENDIAN, QR_STORE_RAW, QR_STORE_RAW | QR_STORE_BIG_ENDIAN,
        QR_STORE_RAW | (4096u << QR_STORE_BLOCK_SHIFT)};
    for (uint32_t f : flags) {
        const bool inPlace = (f & QR_STORE_RAW) != 0 && (f & 3) != QR_STORE_BIG_ENDIAN;
        RoundTrips(engine, lexicon, f, inPlace, out, ("lexicon, flags " + std::to_string(f)).c_str());
    }
    WordQueryRecord query{};
    uint16_t room[64];
    query.mode = 0;
    query.valueWidth = 2;
    query.encoding = 1;
    query.replacement = 0xFFFF;
    query.buffer = room;
    const uint32_t key = QR_KEY_TYPED | QR_TYPE_LEXICON;
    out->Expect(qrGetProperty(engine, key, QR_PROP_FIRST_WORD, lexicon, &query) > 0, "first word");
    while (query.cursor != nullptr) {
        query.buffer = room;
        if (qrGetProperty(engine, key, QR_PROP_NEXT_WORD, lexicon, &query) <= 0) break;
    }
    qrReleaseResource(engine, lexicon);

    // Subset knowledge as charforge builds it.
    void* subset = qrCreateResource(engine, QR_TYPE_SUBSET_KNOWLEDGE, nullptr, 0);
    out->Expect(subset != nullptr, "subset creation");
    const TextDescriptor all{1, 0, 0, nullptr, nullptr, 0};
    out->Expect(qrSendResourceCommand(engine, subset, QR_CMD_SUBSET_DISABLE, &all, sizeof all) != 0,
                "disable all");
    const std::string letters = "abcdefghijklmnopqrstuvwxyz\xC3\xA9\xE0\xB8\x81";
    const TextDescriptor text{1, 0, 3, letters.data(), letters.data() + letters.size(), 0};
    out->Expect(qrSendResourceCommand(engine, subset, QR_CMD_SUBSET_ENABLE, &text, sizeof text) != 0,
                "enable letters");
    RoundTrips(engine, subset, QR_STORE_HOST_ORDER, true, out, "subset");
    RoundTrips(engine, subset, QR_STORE_BIG_ENDIAN, false, out, "subset, big-endian");
    qrReleaseResource(engine, subset);

    while (qrGetLastError(engine) != 0) {
    }
    out->Expect(qrtest::BytesInUse(engine) == start, "bytes in use back to their start");
    qrDestroyEngine(engine);
    out->Expect(qrtest::Host().liveBlocks == hostBefore, "host blocks released");
}

TEST(SmallStack, MainPathsRunOnASixtyFourKiBStack) {
    Outcome outcome;
    const size_t used = qrtest::RunOnSmallStack(kStackBytes, [&] { MainPaths(&outcome); });
    for (const std::string& f : outcome.failures) ADD_FAILURE() << f;
    std::printf("stack used below the thread's entry: %zu bytes\n", used);
    if (qrtest::kStackBounded) {
        EXPECT_LE(used, kBound);
    }
}

}  // namespace
