// lexicon_fuzz.cc - the lexicon path of wordforge on arbitrary bytes: every
// line (trimmed, without a UTF-8 mark) sent as one entry, the lexicon
// compiled, stored, loaded back and compared word by word with what was
// added.
//
// Input: two control bytes, then the word list. Control byte 0, bits 0-1:
// 0 8-bit windows-1252, 1 8-bit ISO-10646-UCS-4, 2 UTF-8, 3 the line's bytes
// as 16-bit units taken as engine codes (mode 0); bit 2: a small line
// buffer that must grow; bit 3: the general settings (command 108) are set
// too, so that the stored form carries them. Control byte 1: the store
// options (byte order, raw images, block limit).
//
// Each entry's outcome is predicted by reading its characters one at a time
// with the text codec: no character adds nothing; a character without an
// engine code fails the entry with 4 and leaves its earlier characters in
// the trie as a path that is no word; otherwise the codes are one word. The
// word count and the longest path must agree before and after compiling,
// the walk must give exactly the words predicted, and every store option
// and way of loading back must give the same canonical form again.
#include <set>
#include <vector>

#include "engine/core/text_codec.h"
#include "fuzz/line_input.h"
#include "fuzz/resource_checks.h"

namespace qrfuzz::lexicon {

struct Prediction {
    bool ok;
    Word codes;  // the word, or the path left by a failed entry
};

Prediction Predict(EngineHandle* engine, const TextDescriptor& text) {
    Prediction p{true, {}};
    const uint8_t* cursor = static_cast<const uint8_t*>(text.begin);
    uint16_t code = 0;
    while (TextCodec_readCode(engine, &text, &cursor, &code)) {
        if (code == 0xFFFF) {
            p.ok = false;
            break;
        }
        p.codes.push_back(code);
    }
    return p;
}

// One input (the fuzzer's entry and the regression tests call it).
int LexiconOne(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    // A list's cost grows with its entries, and short lists reach every
    // path: what lies beyond the first 1024 bytes is not read.
    if (size > 1024) size = 1024;
    const uint8_t control = data[0];
    const uint32_t selector = control & 3;
    const uint32_t capacity = (control & 4) != 0 ? 3 : 1024;
    const uint32_t growth = (control & 4) != 0 ? 2 : 128;
    const uint32_t flags = StoreFlagsOf(data[1]);
    const uint32_t hash = HashOf(data, size);

    LimitBlocksFor(size);
    Engine engine(true, PoolBytesOf(hash >> 24));
    void* lexicon = qrCreateResource(engine, QR_TYPE_LEXICON, nullptr, 0);
    FUZZ_CHECK(lexicon != nullptr);

    const ToolTextSettings settings = SettingsOf(selector);
    ToolUnitBuffer units;
    FUZZ_CHECK(ToolUnitBuffer_init(&units, 1));
    std::set<Word> words;
    size_t longest = 0;
    bool sent = false;
    ForEachLine(data + 2, size - 2, capacity, growth, [&](char* begin, char* end) {
        TextDescriptor text;
        if (selector == 3) {
            text = TextDescriptor{0, 2, 1, begin, begin + (end - begin) / 2 * 2, 0};
        } else {
            FUZZ_CHECK(ToolUnitBuffer_reserve(&units, static_cast<size_t>(end - begin)));
            ToolText_describeLine(&settings, begin, end, &units, 0, &text);
        }
        const Prediction p = Predict(engine, text);
        const bool done =
            qrSendResourceCommand(engine, lexicon, QR_CMD_ADD_ENTRY, &text, sizeof text) != 0;
        sent = true;
        FUZZ_CHECK(done == p.ok);
        if (!done) FUZZ_CHECK(qrGetLastError(engine) == QR_ERR_INVALID_VALUE);
        DrainErrors(engine);
        if (p.ok && !p.codes.empty()) words.insert(p.codes);
        if (p.codes.size() > longest) longest = p.codes.size();
    });
    ToolUnitBuffer_free(&units);

    if ((control & 8) != 0) {
        KnowledgeInfo info{};
        info.flags = 0x3F;
        const size_t n = size - 2 < sizeof info.name ? size - 2 : sizeof info.name;
        std::memcpy(info.name, data + 2, n);
        info.setting = hash;
        info.reservedPaths = hash >> 3;
        info.casingRulesDisabled = static_cast<uint8_t>(hash & 1);
        info.costScale = static_cast<float>(hash % 1000) / 8.0f;
        info.pathLimit = hash >> 7;
        FUZZ_CHECK(qrSendResourceCommand(engine, lexicon, QR_CMD_SET_INFO, &info, sizeof info));
    }

    if (!sent) {
        // No entry at all: the lexicon is empty and can be neither compiled
        // nor stored.
        FUZZ_CHECK(!qrSendResourceCommand(engine, lexicon, QR_CMD_COMPILE, nullptr, 0));
        FUZZ_CHECK(qrGetLastError(engine) == QR_ERR_INVALID_OPERATION);
        Sink sink;
        FUZZ_CHECK(!Store(engine, lexicon, flags, &sink));
        FUZZ_CHECK(sink.bytes.empty());
        DrainErrors(engine);
        FUZZ_CHECK(qrReleaseResource(engine, lexicon));
        engine.Check();
        return 0;
    }

    FUZZ_CHECK(LexiconU32(engine, lexicon, QR_PROP_WORD_COUNT) == words.size());
    FUZZ_CHECK(LexiconMaxLength(engine, lexicon) == longest);
    // One input in four compiles with one of its first allocations failing:
    // the compile then fails with 1 and leaves the lexicon as it was, so
    // that compiling again succeeds.
    if ((hash >> 4) % 4 == 0) {
        ArmFailure(1 + (hash >> 8) % 8);
        const bool compiled =
            qrSendResourceCommand(engine, lexicon, QR_CMD_COMPILE, nullptr, 0) != 0;
        const bool met = Host().attempts >= Host().failAt;
        ArmFailure(0);
        if (!compiled) {
            FUZZ_CHECK(met);
            FUZZ_CHECK(qrGetLastError(engine) == QR_ERR_OUT_OF_MEMORY);
            DrainErrors(engine);
            FUZZ_CHECK(LexiconU32(engine, lexicon, QR_PROP_WORD_COUNT) == words.size());
            FUZZ_CHECK(LexiconMaxLength(engine, lexicon) == longest);
            FUZZ_CHECK(qrSendResourceCommand(engine, lexicon, QR_CMD_COMPILE, nullptr, 0));
        }
    } else {
        FUZZ_CHECK(qrSendResourceCommand(engine, lexicon, QR_CMD_COMPILE, nullptr, 0));
    }
    FUZZ_CHECK(LexiconMaxLength(engine, lexicon) == longest);
    const std::vector<Word> expected(words.begin(), words.end());
    FUZZ_CHECK(Sorted(WalkWords(engine, lexicon)) == expected);

    const std::vector<uint8_t> reference = Canonical(engine, lexicon);
    CheckRoundTrips(engine, lexicon, reference, flags);
    // Reopening costs a walk and a compile: one input in four.
    if (hash % 4 == 0) CheckReopen(engine, reference);
    // Failing an allocation of the load back: one input in two.
    if (hash % 2 == 1) {
        CheckLoadUnderFailure(engine, reference.data(), reference.size(), reference, hash >> 16);
    }
    FUZZ_CHECK(qrReleaseResource(engine, lexicon));
    engine.Check();
    return 0;
}

}  // namespace qrfuzz::lexicon

#ifndef QR_FUZZ_NO_ENTRY
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return qrfuzz::lexicon::LexiconOne(data, size);
}
#endif
