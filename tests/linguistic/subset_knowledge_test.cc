// subset_knowledge_test.cc - subset knowledge: rules from caller text, their
// stored form in both byte orders, loading by copy and in place, the
// attribute answers and every allocation failure on these paths.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/core/bit_set.h"
#include "engine/core/memory.h"
#include "engine/linguistic/knowledge_resource.h"
#include "engine/linguistic/subset_knowledge.h"
#include "tests/support/byte_streams.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/guarded_pages.h"
#include "tests/support/test_host.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Rules = std::vector<std::pair<uint16_t, uint16_t>>;

// Engine codes of the characters the fixtures use.
constexpr uint16_t kCodeA = 42;        // a
// Expected rule lists below spell out these numbers, and the stored bytes show them in hex: 42 is
// 0x2A and 44 is 0x2C.
constexpr uint16_t kCodeUpperA = 43;   // A
constexpr uint16_t kCodeB = 44;        // b
constexpr uint16_t kCodeEAcute = 136;  // e with acute accent

using qrtest::ByteSource;
using qrtest::CollectBytes;

// The chunk of a knowledge resource around a body, in little-endian order.
Bytes ChunkLE(const Bytes& body, uint16_t version = 512) {
    // Version 512 appears as the bytes 00 02 after the magic, the same as in chunks the engine
    // stores, so a chunk built here can be compared byte for byte with the output of Store.
    return qrtest::ChunkBuilder(false).Raw(body.data(), body.size()).Finish(version);
}

// The helpers check their own steps with EXPECT, so a failed step is reported but the test goes
// on. Tests that then use a loaded resource assert that it is not null first. Each resource is
// released by the test that made it.
class SubsetKnowledgeTest : public qrtest::EngineTest {
protected:
    void* Create() {
        void* resource = qrCreateResource(engine_, QR_TYPE_SUBSET_KNOWLEDGE, nullptr, 0);
        EXPECT_NE(resource, nullptr);
        return resource;
    }

    // The casts are unchecked: the resource must be non-null and of the subset kind. The body
    // still belongs to the resource and must not be used after Release.
    static SubsetKnowledge* Body(void* resource) {
        return static_cast<SubsetKnowledge*>(static_cast<KnowledgeResource*>(resource)->body);
    }

    // Rules are read through SubsetKnowledge_ruleAt and not by indexing the array, because the
    // rules of a resource loaded in place can start at an odd address. Each pair is {action,
    // code}: action 0 enables, 1 disables, and code 0 stands for every code.
    static Rules RulesOf(void* resource) {
        Rules rules;
        const SubsetKnowledge* sk = Body(resource);
        for (uint32_t i = 0; i < sk->ruleCount; ++i) {
            const SubsetRule rule = SubsetKnowledge_ruleAt(sk, i);
            rules.emplace_back(rule.action, rule.code);
        }
        return rules;
    }

    // The descriptor goes with its full size, which the command checks. Tests of a wrong size call
    // qrSendResourceCommand themselves.
    bool Send(void* resource, uint32_t opcode, const TextDescriptor& text) {
        return qrSendResourceCommand(engine_, resource, opcode, &text, sizeof text) != 0;
    }

    // charforge's two steps for one line of 8-bit text.
    void* BuildFromLine(const char* line) {
        // The order matters because later rules win: the NULL begin first adds {1, 0}, which
        // disables everything, then each character adds an enable rule. "ab" gives {1, 0}, {0,
        // 42}, {0, 44}. With the two commands swapped, every code would end up disabled.
        void* resource = Create();
        const TextDescriptor all{1, 0, 0, nullptr, nullptr, 0xBF};
        EXPECT_TRUE(Send(resource, QR_CMD_SUBSET_DISABLE, all));
        const TextDescriptor text{1, 0, 0, line, line + std::strlen(line), 0xBF};
        EXPECT_TRUE(Send(resource, QR_CMD_SUBSET_ENABLE, text));
        return resource;
    }

    Bytes Store(void* resource, uint32_t flags) {
        Bytes out;
        EXPECT_TRUE(qrStoreResource(engine_, resource, CollectBytes, &out, flags));
        return out;
    }

    void* LoadCopy(const Bytes& bytes) {
        // The stream is a local that ends with this call, so a resource loaded here cannot go on
        // reading from it.
        ByteSource source(bytes);
        return qrLoadResource(engine_, ByteSource::Read, &source);
    }

    // Loads in place from a copy of the bytes at the given offset of a
    // buffer; the buffer must outlive the resource.
    void* LoadInPlace(const Bytes& bytes, size_t offset, Bytes* buffer) {
        // The filler shifts the chunk so that callers can try different alignments. Both calls may
        // move the vector's storage, so the address is taken only afterwards, and a buffer must
        // not be reused while a resource loaded from it is alive.
        buffer->assign(offset, 0xEE);
        buffer->insert(buffer->end(), bytes.begin(), bytes.end());
        return qrLoadResourceFromMemory(engine_, buffer->data() + offset,
                                        static_cast<uint32_t>(bytes.size()));
    }

    void Release(void* resource) { EXPECT_TRUE(qrReleaseResource(engine_, resource)); }
};

// ---- Rules from text -------------------------------------------------------------

TEST_F(SubsetKnowledgeTest, CharforgeLineGivesDisableAllThenEnableRules) {
    void* resource = BuildFromLine("ab");
    EXPECT_EQ(RulesOf(resource), (Rules{{1, 0}, {0, kCodeA}, {0, kCodeB}}));
    SubsetKnowledge* sk = Body(resource);
    // For a, {1, 0} matches and then {0, 42} overrides it. For A only {1, 0} matches, which shows
    // that enabling a letter does not enable its other case.
    EXPECT_TRUE(SubsetKnowledge_isCodeEnabled(engine_, sk, kCodeA));
    EXPECT_TRUE(SubsetKnowledge_isCodeEnabled(engine_, sk, kCodeB));
    EXPECT_FALSE(SubsetKnowledge_isCodeEnabled(engine_, sk, kCodeUpperA));
    Release(resource);
}

TEST_F(SubsetKnowledgeTest, LastMatchingRuleDecides) {
    struct Case {
        Rules rules;
        uint16_t code;
        bool enabled;
    };
    // With no rules every code is enabled, even 0xFFFF. In the last case b is disabled by {1, 0},
    // enabled by {0, 44} and disabled again by {1, 44}, so the answer is disabled.
    const Case cases[] = {
        {{}, kCodeA, true},
        {{}, 0xFFFF, true},
        {{{0, 0}, {1, kCodeA}}, kCodeA, false},
        {{{0, 0}, {1, kCodeA}}, kCodeB, true},
        {{{1, kCodeA}, {0, 0}}, kCodeA, true},
        {{{1, 0}}, kCodeB, false},
        {{{1, 0}, {0, kCodeB}, {1, kCodeB}}, kCodeB, false},
    };
    for (const Case& c : cases) {
        void* resource = Create();
        // Each rule is made by its own command. The action doubles as the opcode, since enable is
        // 0 and disable is 1, and a rule with code 0 can only come from a NULL begin because 0
        // inside a text is refused.
        for (const auto& [action, code] : c.rules) {
            // Mode 0 takes the units as engine codes, with no mapping from Unicode. The text is
            // the single 16-bit unit stored in the case table, so its end is one element further
            // on.
            const TextDescriptor text{0, 2, 1, code == 0 ? nullptr : &code,
                                      code == 0 ? nullptr : &code + 1, 0xFFFF};
            ASSERT_TRUE(Send(resource, action, text));
        }
        // The list is checked before the answer, so a command that stored the wrong rule is not
        // mistaken for a wrong decision.
        ASSERT_EQ(RulesOf(resource), c.rules);
        EXPECT_EQ(SubsetKnowledge_isCodeEnabled(engine_, Body(resource), c.code), c.enabled)
            << "code " << c.code << " after " << c.rules.size() << " rules";
        Release(resource);
    }
}

TEST_F(SubsetKnowledgeTest, NullBeginAddsOneRuleForEveryCodeAndEmptyTextNone) {
    void* resource = Create();
    const char* text = "ab";
    // A NULL begin means every code, whatever the mode says.
    EXPECT_TRUE(Send(resource, QR_CMD_SUBSET_DISABLE, TextDescriptor{7, 0, 0, nullptr, text, 0}));
    // Begin equal to end is an empty text, not a request for every code: only a NULL begin means
    // that. The command succeeds and adds nothing.
    EXPECT_TRUE(Send(resource, QR_CMD_SUBSET_DISABLE, TextDescriptor{1, 0, 0, text, text, 0}));
    EXPECT_TRUE(Send(resource, QR_CMD_SUBSET_ENABLE, TextDescriptor{0, 2, 1, text, text, 0}));
    // Mode 0 without an end gives no codes.
    EXPECT_TRUE(Send(resource, QR_CMD_SUBSET_ENABLE, TextDescriptor{0, 2, 1, text, nullptr, 0}));
    // Four commands succeeded, yet only the first one left a rule.
    EXPECT_EQ(RulesOf(resource), (Rules{{1, 0}}));
    EXPECT_EQ(DrainErrors(), std::vector<int32_t>{});
    Release(resource);
}

TEST_F(SubsetKnowledgeTest, UnicodeTextInEveryEncoding) {
    // C3 A9 is the UTF-8 form of U+00E9: (0x03 << 6) | 0x29 = 0xE9. All the encodings of this
    // character must therefore lead to the same engine code, 136.
    const uint8_t utf8[] = {'a', 0xC3, 0xA9};
    const uint16_t units16[] = {'a', 0xE9};
    const uint32_t units32[] = {'a', 0xE9};
    const uint8_t latin1[] = {'a', 0xE9};
    // With a NULL end the text stops at its terminating zero, and the zero itself adds no rule.
    const char terminated[] = "ab";
    struct Case {
        const char* name;
        TextDescriptor text;
        Rules rules;
    };
    const Case cases[] = {
        {"UTF-8", {1, 0, 3, utf8, utf8 + 3, 0}, {{0, kCodeA}, {0, kCodeEAcute}}},
        {"16-bit units", {1, 2, 1, units16, units16 + 2, 0}, {{0, kCodeA}, {0, kCodeEAcute}}},
        {"32-bit units", {1, 4, 2, units32, units32 + 2, 0}, {{0, kCodeA}, {0, kCodeEAcute}}},
        {"bytes", {1, 0, 0, latin1, latin1 + 2, 0}, {{0, kCodeA}, {0, kCodeEAcute}}},
        {"ended by its zero", {1, 0, 0, terminated, nullptr, 0}, {{0, kCodeA}, {0, kCodeB}}},
    };
    for (const Case& c : cases) {
        void* resource = Create();
        EXPECT_TRUE(Send(resource, QR_CMD_SUBSET_ENABLE, c.text)) << c.name;
        EXPECT_EQ(RulesOf(resource), c.rules) << c.name;
        Release(resource);
    }
}

TEST_F(SubsetKnowledgeTest, RefusedTextsKeepTheRulesBeforeTheFault) {
    // A command is not undone when it meets a bad code. Here 42 becomes a rule, the 0 stops the
    // command, and 44 is never reached.
    const uint16_t codesWithZero[] = {kCodeA, 0, kCodeB};
    const uint16_t codesWithNoCode[] = {kCodeA, 0xFFFF};
    // Three bytes do not divide into 16-bit units. The length is refused before any unit is used,
    // so not even the complete first unit, 42, becomes a rule.
    const uint8_t oddBytes[] = {42, 0, 44};
    // U+0080 has no engine code.
    const uint8_t unmapped[] = {'a', 'b', 0xC2, 0x80, 'a'};
    const char text[] = "ab";
    struct Case {
        const char* name;
        uint32_t opcode;
        TextDescriptor text;
        uint32_t size;
        int32_t error;
        Rules rules;
    };
    const uint32_t kSize = sizeof(TextDescriptor);
    const Case cases[] = {
        {"code 0", 0, {0, 2, 1, codesWithZero, codesWithZero + 3, 0}, kSize, 4, {{0, kCodeA}}},
        {"code 0xFFFF", 0, {0, 2, 1, codesWithNoCode, codesWithNoCode + 2, 0}, kSize, 4,
         {{0, kCodeA}}},
        {"odd byte count", 0, {0, 2, 1, oddBytes, oddBytes + 3, 0}, kSize, 4, {}},
        {"no engine code", 0, {1, 0, 3, unmapped, unmapped + 5, 0}, kSize, 4,
         {{0, kCodeA}, {0, kCodeB}}},
        {"mode 2", 0, {2, 0, 0, text, text + 2, 0}, kSize, 4, {}},
        {"end before begin", 0, {1, 0, 0, text + 2, text, 0}, kSize, 4, {}},
        {"argument size 20", 0, {1, 0, 0, text, text + 2, 0}, 20, 4, {}},
    };
    for (const Case& c : cases) {
        void* resource = Create();
        EXPECT_FALSE(qrSendResourceCommand(engine_, resource, c.opcode, &c.text, c.size))
            << c.name;
        // The whole error list is compared, so a refused command must report its error exactly
        // once.
        EXPECT_EQ(DrainErrors(), std::vector<int32_t>{c.error}) << c.name;
        EXPECT_EQ(RulesOf(resource), c.rules) << c.name;
        Release(resource);
    }
}

TEST_F(SubsetKnowledgeTest, KindCommandRefusesOtherOpcodes) {
    // The interface refuses opcode 2 before the resource sees it; the kind
    // refuses it too.
    void* resource = Create();
    const char* text = "a";
    const TextDescriptor descriptor{1, 0, 0, text, text + 1, 0};
    // These calls go straight to the kind's function and skip qrSendResourceCommand, so its own
    // checks are what is tested. The second call has a valid opcode and size but no descriptor.
    EXPECT_FALSE(SubsetKnowledge_command(engine_, Body(resource), 2, &descriptor,
                                         sizeof descriptor));
    EXPECT_FALSE(SubsetKnowledge_command(engine_, Body(resource), 0, nullptr,
                                         sizeof descriptor));
    EXPECT_EQ(DrainErrors(), (std::vector<int32_t>{4, 4}));
    EXPECT_TRUE(RulesOf(resource).empty());
    Release(resource);
}

TEST_F(SubsetKnowledgeTest, UnreadableTextIsRefused) {
    void* resource = Create();
    // Memory that is not mapped cannot be read.
    const char* text = "ab";
    // The begin is below the end, so the range itself is well formed and the refusal must come
    // from reading it. That is why error 8 is expected here and not the 4 given for malformed
    // descriptors.
    const TextDescriptor wrapping{1, 0, 0, reinterpret_cast<const void*>(uintptr_t{16}),
                                  reinterpret_cast<const void*>(uintptr_t{48}), 0};
    EXPECT_FALSE(Send(resource, QR_CMD_SUBSET_ENABLE, wrapping));
    EXPECT_EQ(DrainErrors(), std::vector<int32_t>{8});
    // The refused command leaves the resource usable: these are the first two rules in the list
    // checked at the end.
    EXPECT_TRUE(Send(resource, QR_CMD_SUBSET_ENABLE, TextDescriptor{1, 0, 0, text, text + 2, 0}));
    // A text without an end address is read to its zero only as far as it
    // can be read.
    qrtest::GuardedPages pages;
    ASSERT_TRUE(pages.ok());
    // Only the two letters are placed, up against the end of the readable page, so the search for
    // the zero runs into the guard. Below, "b" with length 2 includes its zero and is accepted.
    const TextDescriptor unended{1, 0, 3, pages.AtEnd("ab", 2), nullptr, 0};
    EXPECT_FALSE(Send(resource, QR_CMD_SUBSET_ENABLE, unended));
    EXPECT_EQ(DrainErrors(), std::vector<int32_t>{8});
    const TextDescriptor ended{1, 0, 3, pages.AtEnd("b", 2), nullptr, 0};
    EXPECT_TRUE(Send(resource, QR_CMD_SUBSET_ENABLE, ended));
    // The first two rules come from the readable "ab" and the last from "b". The unended text
    // added none, although its letters could be read: the zero must be found before any rule is
    // added.
    EXPECT_EQ(RulesOf(resource), (Rules{{0, kCodeA}, {0, kCodeB}, {0, kCodeB}}));
    Release(resource);
}

TEST_F(SubsetKnowledgeTest, CreationParameterIsRefused) {
    // A parameter block is refused even when its bytes are all zero, as this kind is created
    // without one.
    const uint8_t param[4] = {};
    EXPECT_EQ(qrCreateResource(engine_, QR_TYPE_SUBSET_KNOWLEDGE, param, sizeof param), nullptr);
    EXPECT_EQ(DrainErrors(), std::vector<int32_t>{4});
}

// The rule array grows by half when it is full: 60000 rules added one by
// one reallocate it a few dozen times, not once per rule (each of which
// copies the array where the allocator cannot grow it in place).
TEST_F(SubsetKnowledgeTest, RulesGrowTheArrayInFewSteps) {
    void* resource = Create();
    // All codes are the same on purpose. Repeats are not merged, so 60000 units must give 60000
    // rules.
    const std::vector<uint16_t> codes(60000, kCodeA);
    // The counter belongs to the test host and not to this resource, so only the difference across
    // the command counts.
    const int64_t before = qrtest::Host().resizes;
    const TextDescriptor text{0, 2, 1, codes.data(), codes.data() + codes.size(), 0};
    ASSERT_TRUE(Send(resource, QR_CMD_SUBSET_ENABLE, text));
    EXPECT_EQ(Body(resource)->ruleCount, 60000);
    EXPECT_LE(qrtest::Host().resizes - before, 30);  // 8 x 1.5^k reaches 60000 at k = 22
    Release(resource);
}

TEST_F(SubsetKnowledgeTest, The65536thRuleIsRefused) {
    // The body gets 65534 rules at once; the commands add the last one and
    // refuse the next.
    void* resource = Create();
    SubsetKnowledge* sk = Body(resource);
    const uint32_t preset = SUBSET_MAX_RULES - 1;
    // The array comes from the engine's own allocator because the resource takes it over: the next
    // command has to grow it and Release has to free it.
    void* rules = Mem(engine_)->alloc(engine_, preset * 4, 0, 0);
    ASSERT_NE(rules, nullptr);
    for (uint32_t i = 0; i < preset; ++i) {
        const SubsetRule rule{0, kCodeA};
        std::memcpy(static_cast<uint8_t*>(rules) + 4 * i, &rule, 4);
    }
    sk->rules = rules;
    // The count is a 16-bit field, so 65535 is the most it can hold; one more rule would wrap it
    // to 0. Setting the capacity to the same 65534 makes the array full, so the next command has
    // to grow it right at the limit.
    sk->ruleCount = static_cast<uint16_t>(preset);
    sk->ruleCapacity = preset;
    const TextDescriptor all{1, 0, 0, nullptr, nullptr, 0};
    ASSERT_TRUE(Send(resource, QR_CMD_SUBSET_DISABLE, all));
    EXPECT_EQ(sk->ruleCount, SUBSET_MAX_RULES);
    EXPECT_FALSE(Send(resource, QR_CMD_SUBSET_DISABLE, all));
    EXPECT_EQ(DrainErrors(), std::vector<int32_t>{QR_ERR_TABLE_FULL});
    EXPECT_EQ(sk->ruleCount, SUBSET_MAX_RULES);
    // All the preset rules enable a, but the one rule added by command is {1, 0} and comes last,
    // so a is disabled.
    EXPECT_FALSE(SubsetKnowledge_isCodeEnabled(engine_, sk, kCodeA));

    // The full list stores and maps back in place.
    const Bytes stored = Store(resource, QR_STORE_LITTLE_ENDIAN);
    // The sum is the chunk header, the kind byte, the rule count and four bytes per rule: 13 +
    // 262140 = 262153 bytes.
    EXPECT_EQ(stored.size(), 8u + 1 + 4 + 4 * SUBSET_MAX_RULES);
    Bytes buffer;
    void* loaded = LoadInPlace(stored, 0, &buffer);
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(Body(loaded)->ruleCount, SUBSET_MAX_RULES);
    // The last index, 65534, holds the disable rule that the command added, so the end of the list
    // survived the round trip.
    EXPECT_EQ(SubsetKnowledge_ruleAt(Body(loaded), SUBSET_MAX_RULES - 1).action, 1);
    Release(loaded);
    Release(resource);
}

// ---- Attributes ----------------------------------------------------------------------

TEST_F(SubsetKnowledgeTest, AttributesAnswerThePublicTypeId) {
    void* resource = Create();
    // The marker value shows that the query really writes the answer. With a NULL buffer, as in
    // the next query, only the size 4 is returned.
    uint32_t value = 0xDEADBEEF;
    EXPECT_EQ(qrGetProperty(engine_, QR_TYPE_SUBSET_KNOWLEDGE, QR_PROP_TYPE_ID, resource, &value),
              4);
    EXPECT_EQ(value, QR_TYPE_SUBSET_KNOWLEDGE);
    EXPECT_EQ(qrGetProperty(engine_, QR_TYPE_SUBSET_KNOWLEDGE, QR_PROP_TYPE_ID, resource, nullptr),
              4);
    uint8_t byte = 0xAA;
    // Attribute 7 is a single byte with the value 0, so the buffer starts at 0xAA to make the
    // write visible.
    EXPECT_EQ(SubsetKnowledge_getAttribute(engine_, Body(resource), 0, 7, &byte), 1);
    EXPECT_EQ(byte, 0);
    EXPECT_EQ(SubsetKnowledge_getAttribute(engine_, Body(resource), 0, 7, nullptr), 1);
    EXPECT_EQ(DrainErrors(), std::vector<int32_t>{});

    struct Case {
        uint32_t key;
        int32_t error;
    };
    const Case cases[] = {
        {QR_KEY_TYPED | QR_TYPE_SUBSET_KNOWLEDGE_INTERNAL, 3},
        {QR_KEY_TYPED | QR_TYPE_LEXICON, 5},
        {2u << 24 | QR_TYPE_SUBSET_KNOWLEDGE_INTERNAL, 4},
        {4u << 24 | QR_TYPE_SUBSET_KNOWLEDGE_INTERNAL, 4},
    };
    for (const Case& c : cases) {
        // A refused key returns -1, and the error tells the cases apart: 3 for this kind's own
        // internal type, 5 for another type, 4 for the other values in the key's top byte.
        EXPECT_EQ(SubsetKnowledge_getAttribute(engine_, Body(resource), c.key, 3, &value), -1);
        EXPECT_EQ(DrainErrors(), std::vector<int32_t>{c.error}) << std::hex << c.key;
    }
    // Static storage lets the constant live in read-only memory, where a local constant would sit
    // on the writable stack. The engine has to notice this and report an error instead of faulting
    // on the write.
    static const uint32_t readOnly = 0;
    EXPECT_EQ(SubsetKnowledge_getAttribute(engine_, Body(resource), 0, 3,
                                           const_cast<uint32_t*>(&readOnly)),
              -1);
    EXPECT_EQ(DrainErrors(), std::vector<int32_t>{QR_ERR_INVALID_USER_BUFFER});
    Release(resource);
}

// ---- Applying the rules to an alphabet ------------------------------------------------

TEST_F(SubsetKnowledgeTest, RulesForEveryCodeFillTheSet) {
    void* resource = Create();
    const TextDescriptor all{1, 0, 0, nullptr, nullptr, 0};
    ASSERT_TRUE(Send(resource, QR_CMD_SUBSET_ENABLE, all));
    BitSet set;
    // Twenty bits do not fill whole bytes, so the -1 answers below also show that bits past the
    // size are not reported.
    ASSERT_TRUE(BitSet_init(engine_, &set, 20));
    SubsetKnowledge_applyToAlphabet(engine_, Body(resource), &set, nullptr);
    EXPECT_EQ(BitSet_nextClear(engine_, &set, 0), -1);
    // This appends {1, 0} after {0, 0}. The set is still full from the first pass, so it ends up
    // empty only if the rule for every code also clears bits.
    ASSERT_TRUE(Send(resource, QR_CMD_SUBSET_DISABLE, all));
    SubsetKnowledge_applyToAlphabet(engine_, Body(resource), &set, nullptr);
    EXPECT_EQ(BitSet_nextSet(engine_, &set, 0), -1);
    BitSet_free(engine_, &set);
    Release(resource);
}

// ---- Stored form -------------------------------------------------------------------------

TEST_F(SubsetKnowledgeTest, StoredBytesInBothOrders) {
    void* resource = BuildFromLine("ab");
    // The size field 0x11 is 17: one kind byte, four count bytes and three rules of four bytes.
    // The eight header bytes are not counted.
    const Bytes little{0xCA, 0xFE, 0x00, 0x02, 0x11, 0x00, 0x00, 0x00,  // chunk header
                       0x01,                                            // kind
                       0x03, 0x00, 0x00, 0x00,                          // rule count
                       0x01, 0x00, 0x00, 0x00,                          // {1, 0}
                       0x00, 0x00, 0x2A, 0x00,                          // {0, 42}
                       0x00, 0x00, 0x2C, 0x00};                         // {0, 44}
    // Each 16-bit field of a rule is swapped on its own, so {0, 42} becomes 00 00 00 2A. Swapping
    // the rule as one 32-bit value would give 00 2A 00 00 and exchange action and code.
    const Bytes big{0xFE, 0xCA, 0x02, 0x00, 0x00, 0x00, 0x00, 0x11, 0x01, 0x00, 0x00, 0x00, 0x03,
                    0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x2A, 0x00, 0x00, 0x00, 0x2C};
    EXPECT_EQ(Store(resource, QR_STORE_LITTLE_ENDIAN), little);
    // Host order equals the little-endian form, so this expectation holds only on a little-endian
    // host.
    EXPECT_EQ(Store(resource, QR_STORE_HOST_ORDER), little);
    EXPECT_EQ(Store(resource, QR_STORE_BIG_ENDIAN), big);
    EXPECT_EQ(KnowledgeResource_storedSize(engine_, resource, 0), 17u);
    Release(resource);
}

TEST_F(SubsetKnowledgeTest, LoadsBackByCopyInBothOrdersAndInPlaceAtAnyOffset) {
    void* resource = BuildFromLine("ab");
    const Rules expected{{1, 0}, {0, kCodeA}, {0, kCodeB}};
    for (uint32_t order : {QR_STORE_LITTLE_ENDIAN, QR_STORE_BIG_ENDIAN}) {
        void* loaded = LoadCopy(Store(resource, order));
        ASSERT_NE(loaded, nullptr) << "order " << order;
        EXPECT_EQ(RulesOf(loaded), expected);
        EXPECT_FALSE(Body(loaded)->mapped);
        // A copy stays editable.
        const TextDescriptor all{1, 0, 0, nullptr, nullptr, 0};
        EXPECT_TRUE(Send(loaded, QR_CMD_SUBSET_ENABLE, all));
        Release(loaded);
    }
    const Bytes stored = Store(resource, QR_STORE_LITTLE_ENDIAN);
    // Four offsets cover every alignment of a four-byte rule. Relative to the buffer, the rules
    // start at bytes 13, 14, 15 and 16, so most of these starts are not multiples of four.
    for (size_t offset = 0; offset < 4; ++offset) {
        Bytes buffer;
        void* loaded = LoadInPlace(stored, offset, &buffer);
        ASSERT_NE(loaded, nullptr) << "offset " << offset;
        const SubsetKnowledge* sk = Body(loaded);
        EXPECT_TRUE(sk->mapped);
        // The rules pointer goes directly into the caller's buffer, past 8 header bytes, the kind
        // byte and 4 count bytes. This is why the buffer has to outlive the resource.
        EXPECT_EQ(sk->rules, buffer.data() + offset + 13);
        EXPECT_EQ(RulesOf(loaded), expected);
        EXPECT_EQ(static_cast<KnowledgeResource*>(loaded)->info.flags, 0u);
        EXPECT_FALSE(SubsetKnowledge_isCodeEnabled(engine_, Body(loaded), kCodeUpperA));
        // Rules in loaded memory cannot change.
        const TextDescriptor all{1, 0, 0, nullptr, nullptr, 0};
        EXPECT_FALSE(Send(loaded, QR_CMD_SUBSET_ENABLE, all));
        EXPECT_EQ(DrainErrors(), std::vector<int32_t>{QR_ERR_INVALID_OPERATION});
        // Stored again, it gives the same bytes.
        EXPECT_EQ(Store(loaded, QR_STORE_LITTLE_ENDIAN), stored);
        Release(loaded);
    }
    // In place needs the host's order.
    Bytes buffer;
    // The stored bytes are a temporary, but LoadInPlace copies them into the buffer first. Only
    // the first error is compared, as a failed load may report more than one.
    EXPECT_EQ(LoadInPlace(Store(resource, QR_STORE_BIG_ENDIAN), 0, &buffer), nullptr);
    EXPECT_EQ(DrainErrors().front(), QR_ERR_INVALID_OPERATION);
    Release(resource);
}

TEST_F(SubsetKnowledgeTest, EmptyListLoadsInPlace) {
    void* resource = Create();
    const Bytes stored = Store(resource, 0);
    // An empty list is still a complete body: the kind byte and a count of 0, with no rule bytes
    // after it.
    EXPECT_EQ(stored, ChunkLE({0x01, 0x00, 0x00, 0x00, 0x00}));
    Bytes buffer;
    void* loaded = LoadInPlace(stored, 1, &buffer);
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(Body(loaded)->ruleCount, 0);
    EXPECT_TRUE(SubsetKnowledge_isCodeEnabled(engine_, Body(loaded), kCodeA));
    Release(loaded);
    Release(resource);
}

TEST_F(SubsetKnowledgeTest, RulesTheCommandsRefuseAreSkippedOnLoad) {
    // {2, 42} has an unknown action, {0, 0xFFFF} stands for no code.
    const Bytes stored = ChunkLE({0x01, 0x04, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02,
                                  0x00, 0x2A, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0x2C,
                                  0x00});
    // The chunk counts four rules and two survive. The resource's own count must drop to 2, and
    // the kept rules stay in order, since order decides the answers.
    void* loaded = LoadCopy(stored);
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(RulesOf(loaded), (Rules{{1, 0}, {0, kCodeB}}));
    // The errors are emptied without a comparison, so this test does not fix what a skipped rule
    // reports.
    DrainErrors();
    Release(loaded);
}

TEST_F(SubsetKnowledgeTest, CountsThatCannotBeValidAreRefused) {
    struct Case {
        const char* name;
        Bytes body;
    };
    // In the first case two rules need 8 bytes and only 4 follow. In the third, 4 x 0x40000000 is
    // 2^32, which is 0 in 32 bits, so a size check on the wrapped product would let the count
    // through.
    const Case cases[] = {
        {"count above the chunk", {0x01, 0x02, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00}},
        {"count above 65535", {0x01, 0x00, 0x00, 0x01, 0x00}},
        {"count wrapping 4 x count", {0x01, 0x00, 0x00, 0x00, 0x40}},
        {"count cut off", {0x01, 0x01, 0x00}},
    };
    for (const Case& c : cases) {
        const Bytes stored = ChunkLE(c.body);
        EXPECT_EQ(LoadCopy(stored), nullptr) << c.name;
        EXPECT_EQ(DrainErrors().front(), QR_ERR_IO_FAILURE) << c.name;
        Bytes buffer;
        EXPECT_EQ(LoadInPlace(stored, 0, &buffer), nullptr) << c.name;
        EXPECT_EQ(DrainErrors().front(), QR_ERR_IO_FAILURE) << c.name;
    }
    // A file cut inside its rules.
    const Bytes whole = ChunkLE({0x01, 0x02, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00,
                                 0x2A, 0x00});
    // The whole chunk has 21 bytes. The first 18 end one byte into the second rule, while the
    // header still promises the full body, so the fault shows only when the stream runs dry.
    const Bytes cut(whole.begin(), whole.begin() + 18);
    EXPECT_EQ(LoadCopy(cut), nullptr);
    EXPECT_EQ(DrainErrors().front(), QR_ERR_IO_FAILURE);
}

// ---- Allocation failures -------------------------------------------------------------------

// Runs a scenario with the nth allocation failing, for n = 1, 2, ... until
// it runs through; every failing run must leave nothing behind.
template <typename Scenario>
void EveryAllocationFails(qrtest::EngineTest* test, EngineHandle* engine, uint32_t startBytes,
                          Scenario scenario) {
    // The loop needs no count of allocations in advance. A scenario that makes five allocations
    // runs six rounds: five with one failing, and a last one in which the sixth is never reached.
    for (int64_t n = 1;; ++n) {
        qrtest::FailAllocationAt(n);
        const bool ok = scenario();
        // The number of attempts is read before the failure is switched off, so it belongs to this
        // round; the end of the loop depends on it.
        const int64_t attempts = qrtest::Host().attempts;
        qrtest::FailAllocationAt(0);
        // The errors of the failed round are emptied here, before the leak check, so that none
        // carries over to the next round.
        while (qrGetLastError(engine) != 0) {
        }
        qrtest::ExpectNoLeaks(engine, startBytes);
        // The loop stops at the first failed check. Otherwise one leak could be reported again for
        // each later allocation, and the message names the round that caused it.
        if (test->HasFailure()) {
            ADD_FAILURE() << "with allocation " << n << " failing";
            return;
        }
        // Fewer attempts than n means that no allocation was made to fail, so this round must
        // succeed and the search is complete.
        if (attempts < n) {
            EXPECT_TRUE(ok) << "nothing failed, yet the scenario failed";
            return;
        }
        // An allocation did fail, so the scenario has to say so. A path that ignored the failure
        // and returned success is caught here, even if it leaked nothing.
        EXPECT_FALSE(ok) << "allocation " << n << " failed, yet the scenario succeeded";
    }
}

TEST_F(SubsetKnowledgeTest, EveryAllocationFailureOfBuildingAndStoringIsClean) {
    const uint8_t utf8[] = {'a', 0xC3, 0xA9, 'b'};
    EveryAllocationFails(this, engine_, startBytes_, [&] {
        // The resource is created directly and not through Create, whose EXPECT would turn the
        // expected NULL into a test failure.
        void* resource = qrCreateResource(engine_, QR_TYPE_SUBSET_KNOWLEDGE, nullptr, 0);
        if (resource == nullptr) return false;
        const TextDescriptor all{1, 0, 0, nullptr, nullptr, 0};
        const TextDescriptor text{1, 0, 3, utf8, utf8 + sizeof utf8, 0};
        Bytes out;
        // The steps stop at the first one that fails, and its result becomes the result of the
        // scenario.
        const bool ok = Send(resource, QR_CMD_SUBSET_DISABLE, all) &&
                        Send(resource, QR_CMD_SUBSET_ENABLE, text) &&
                        qrStoreResource(engine_, resource, CollectBytes, &out, 1);
        // The release runs after a failed step too; without it the half-built resource would count
        // as a leak.
        qrReleaseResource(engine_, resource);
        return ok;
    });
}

TEST_F(SubsetKnowledgeTest, EveryAllocationFailureOfLoadingIsClean) {
    // The chunks are made before any failure is set up, and the resource is released at once,
    // because the leak check compares the engine's memory with what it was at the start of the
    // test.
    void* resource = BuildFromLine("ab");
    const Bytes little = Store(resource, QR_STORE_LITTLE_ENDIAN);
    const Bytes big = Store(resource, QR_STORE_BIG_ENDIAN);
    Release(resource);
    for (const Bytes* stored : {&little, &big}) {
        EveryAllocationFails(this, engine_, startBytes_, [&] {
            void* loaded = LoadCopy(*stored);
            if (loaded == nullptr) return false;
            qrReleaseResource(engine_, loaded);
            return true;
        });
    }
    // The buffer lives outside the scenario, so it outlasts each resource that points into it.
    // Each round fills it anew, after the previous resource is gone.
    Bytes buffer;
    EveryAllocationFails(this, engine_, startBytes_, [&] {
        void* loaded = LoadInPlace(little, 2, &buffer);
        if (loaded == nullptr) return false;
        qrReleaseResource(engine_, loaded);
        return true;
    });
}

}  // namespace
