// subset_fuzz.cc - subset knowledge from arbitrary character lists, as
// charforge builds it: the disable-all rule, then one enable command per
// line (trimmed, without a UTF-8 mark) in the charset and encoding that the
// control byte picks.
//
// Input: a control byte, then the list. Control bits 0-1: 0 8-bit
// windows-1252, 1 8-bit ISO-10646-UCS-4, 2 UTF-8, 3 the line's bytes as
// 16-bit engine codes (mode 0); bit 2: the text ends at its first zero value
// instead of at the line's end; bits 3-4: the line reader's first capacity
// and growth.
//
// Every command's outcome and the rules it adds are predicted by reading the
// line's characters one at a time with the text codec (a character without
// an engine code, or the code 0 or 0xFFFF, stops the line with 4, the rules
// before it kept). The rules must be those predicted, their stored form
// exactly the rule list, and every store option and way of loading back
// must give them again.
#include <vector>

#include "engine/core/text_codec.h"
#include "engine/linguistic/subset_knowledge.h"
#include "fuzz/line_input.h"
#include "fuzz/resource_checks.h"

namespace qrfuzz::subset {

struct Rule {
    uint16_t action;
    uint16_t code;
    bool operator==(const Rule& o) const { return action == o.action && code == o.code; }
};

// The resource's rules from the first-th on.
std::vector<Rule> RulesOf(void* resource, size_t first = 0) {
    FUZZ_CHECK(KindOf(resource) == KNOWLEDGE_KIND_SUBSET);
    const SubsetKnowledge* sk =
        static_cast<const SubsetKnowledge*>(static_cast<KnowledgeResource*>(resource)->body);
    std::vector<Rule> rules;
    for (uint32_t i = static_cast<uint32_t>(first); i < sk->ruleCount; ++i) {
        const SubsetRule r = SubsetKnowledge_ruleAt(sk, i);
        rules.push_back({r.action, r.code});
    }
    return rules;
}

// The rules of a canonical stored form: chunk header, kind byte 1, u32
// count, the rules (host order, no trailer).
std::vector<Rule> StoredRules(const std::vector<uint8_t>& bytes) {
    FUZZ_CHECK(bytes.size() >= 13 && bytes[8] == KNOWLEDGE_KIND_SUBSET);
    uint32_t size = 0;
    uint32_t count = 0;
    std::memcpy(&size, bytes.data() + 4, 4);
    std::memcpy(&count, bytes.data() + 9, 4);
    FUZZ_CHECK(size == 5 + 4 * static_cast<uint64_t>(count));
    FUZZ_CHECK(bytes.size() == 8 + static_cast<size_t>(size));
    std::vector<Rule> rules(count);
    for (uint32_t i = 0; i < count; ++i) {
        std::memcpy(&rules[i].action, bytes.data() + 13 + 4 * i, 2);
        std::memcpy(&rules[i].code, bytes.data() + 15 + 4 * i, 2);
    }
    return rules;
}

// The outcome of one enable command on text: the codes it adds and whether
// it succeeds.
bool Predict(EngineHandle* engine, const TextDescriptor& text, std::vector<Rule>* rules) {
    const uint8_t* begin = static_cast<const uint8_t*>(text.begin);
    const uint8_t* end = static_cast<const uint8_t*>(text.end);
    if (text.mode == 0) {
        if (end == nullptr || end == begin) return true;
        if ((end - begin) % 2 != 0) return false;
        for (const uint8_t* p = begin; p < end; p += 2) {
            uint16_t code = 0;
            std::memcpy(&code, p, 2);
            if (code == 0 || code == 0xFFFF) return false;
            rules->push_back({0, code});
        }
        return true;
    }
    const uint8_t* cursor = begin;
    uint16_t code = 0;
    while (TextCodec_readCode(engine, &text, &cursor, &code)) {
        if (code == 0 || code == 0xFFFF) return false;
        rules->push_back({0, code});
    }
    return true;
}

// Whether a code is enabled under the rules: the last rule for it or for
// every code decides; none enables it.
bool Enabled(const std::vector<Rule>& rules, uint16_t code) {
    bool enabled = true;
    for (const Rule& r : rules) {
        if (r.code == 0 || r.code == code) enabled = r.action == 0;
    }
    return enabled;
}

constexpr uint32_t kCapacities[] = {1024, 1, 7, 64};
constexpr uint32_t kGrowths[] = {128, 1, 5, 128};

// One input (the fuzzer's entry and the regression tests call it).
int SubsetOne(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    // A list's cost grows with its entries, and short lists reach every
    // path: what lies beyond the first 512 bytes is not read.
    if (size > 512) size = 512;
    const uint8_t control = data[0];
    const uint32_t selector = control & 3;
    const bool zeroEnded = (control & 4) != 0;
    const uint32_t capacity = kCapacities[(control >> 3) & 3];
    const uint32_t growth = kGrowths[(control >> 3) & 3];
    const uint32_t hash = HashOf(data, size);

    LimitBlocksFor(size);
    Engine engine(false);  // charforge installs no linguistic kinds
    void* subset = qrCreateResource(engine, QR_TYPE_SUBSET_KNOWLEDGE, nullptr, 0);
    FUZZ_CHECK(subset != nullptr);
    const TextDescriptor all{1, 0, 0, nullptr, nullptr, 0xBF};
    FUZZ_CHECK(qrSendResourceCommand(engine, subset, QR_CMD_SUBSET_DISABLE, &all, sizeof all));
    std::vector<Rule> expected{{1, 0}};

    const ToolTextSettings settings = SettingsOf(selector);
    ToolUnitBuffer units;
    FUZZ_CHECK(ToolUnitBuffer_init(&units, 1));
    ForEachLine(data + 1, size - 1, capacity, growth, [&](char* begin, char* end) {
        TextDescriptor text;
        if (selector == 3) {
            text = TextDescriptor{0, 2, 1, begin, end, 0xFFFF};
        } else {
            FUZZ_CHECK(ToolUnitBuffer_reserve(&units, static_cast<size_t>(end - begin)));
            ToolText_describeLine(&settings, begin, end, &units, 0xBF, &text);
        }
        if (zeroEnded) text.end = nullptr;
        const size_t before = expected.size();
        const bool predicted = Predict(engine, text, &expected);
        const bool done =
            qrSendResourceCommand(engine, subset, QR_CMD_SUBSET_ENABLE, &text, sizeof text) != 0;
        FUZZ_CHECK(done == predicted);
        if (!done) FUZZ_CHECK(qrGetLastError(engine) == QR_ERR_INVALID_VALUE);
        DrainErrors(engine);
        // The rules before stay as they were checked; the line's own follow.
        FUZZ_CHECK(RulesOf(subset, before) ==
                   std::vector<Rule>(expected.begin() + static_cast<ptrdiff_t>(before),
                                     expected.end()));
    });
    FUZZ_CHECK(RulesOf(subset) == expected);
    ToolUnitBuffer_free(&units);

    // The lookup, for the codes of the first and last 8 rules and their
    // neighbours.
    for (size_t i = 0; i < expected.size(); ++i) {
        if (i == 8 && expected.size() > 16) i = expected.size() - 8;
        const Rule& r = expected[i];
        const SubsetKnowledge* sk =
            static_cast<SubsetKnowledge*>(static_cast<KnowledgeResource*>(subset)->body);
        for (uint16_t code : {r.code, static_cast<uint16_t>(r.code + 1)}) {
            FUZZ_CHECK(SubsetKnowledge_isCodeEnabled(engine, const_cast<SubsetKnowledge*>(sk),
                                                     code) == Enabled(expected, code));
        }
    }

    const std::vector<uint8_t> reference = Canonical(engine, subset);
    FUZZ_CHECK(StoredRules(reference) == expected);
    CheckRoundTrips(engine, subset, reference, StoreFlagsOf(static_cast<uint8_t>(hash >> 8)));
    // Failing an allocation of the load back: one input in two.
    if (hash % 2 == 1) {
        CheckLoadUnderFailure(engine, reference.data(), reference.size(), reference, hash >> 16);
    }
    FUZZ_CHECK(qrReleaseResource(engine, subset));
    engine.Check();
    return 0;
}

}  // namespace qrfuzz::subset

#ifndef QR_FUZZ_NO_ENTRY
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return qrfuzz::subset::SubsetOne(data, size);
}
#endif
