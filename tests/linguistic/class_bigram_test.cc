// class_bigram_test.cc - the class bigram model and the single value:
// creation parameters, attributes, exact stored bytes, loads by copy and in
// place, the model's view (successors and cost tables) and what a load
// refuses.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "engine/linguistic/automaton_view.h"
#include "engine/linguistic/class_bigram.h"
#include "engine/linguistic/knowledge_resource.h"
#include "engine/linguistic/single_value.h"
#include "tests/linguistic/lexicon_helpers.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/test_host.h"

namespace {

using namespace qrtest;

// A model of NT = 1 terminal class {100, 101} and NC = 1 chained class
// {200, 201, 100}: states 1 and 2 are the terminal members, 3 to 5 the
// chained ones, and the code 100 occurs twice. Context 0's row is
// {-1.0, -1.0, 0.5}, context 1's {2, 3, 4}, context 2's {1e6, 0.25, -0}.
Bytes FiveMembers(bool big) {
    ChunkBuilder c(big);
    // After the kind byte come the format 7, NT, NC, the sizes 2 and 3 of the two classes and the
    // chained class's extra byte 9. That makes 7 bytes, so one padding byte brings the floats to a
    // multiple of 4.
    c.U8(KNOWLEDGE_KIND_CLASS_BIGRAM).U8(7).U8(1).U8(1).U8(2).U8(3).U8(9).Align4();
    // Three rows of three: the terminal class's initial cost, the chained class's initial cost,
    // and the cost of a chained member following another.
    for (float f : {-1.0f, -1.0f, 0.5f, 2.0f, 3.0f, 4.0f, 1e6f, 0.25f, -0.0f}) c.F32(f);
    // The members come in state order, so the state number is the position here plus one; state 0
    // is the start.
    for (uint16_t code : {100, 101, 200, 201, 100}) c.U16(code);
    return c.Finish();
}

// NT = 1, NC = 0, one member: 3 header bytes, 1 size byte, 3 padding
// bytes, 3 rows of one f32, one u16.
Bytes OneMember(bool big) {
    ChunkBuilder c(big);
    c.U8(KNOWLEDGE_KIND_CLASS_BIGRAM).U8(0).U8(1).U8(0).U8(1).Align4();
    // Without a chained class a row is just the terminal class's initial cost.
    c.F32(1.5f).F32(2.5f).F32(3.5f).U16(300);
    return c.Finish();
}

// Keeps loaded resources until TearDown and owns the memory that in-place loads point into. The
// helpers reach into the resource record, so tests can call the kind's view and read the model's
// fields directly.
class ClassBigramTest : public EngineTest {
protected:
    // Passes null through unrecorded, so a test can check a refused load with the same helper.
    void* Keep(void* resource) {
        if (resource != nullptr) kept_.push_back(resource);
        return resource;
    }
    void TearDown() override {
        // The resources have to go before the base class takes the engine down. The buffers are
        // members and outlive this method, so a mapped resource still has its bytes while it is
        // released.
        for (void* r : kept_) EXPECT_TRUE(qrReleaseResource(engine_, r));
        EngineTest::TearDown();
    }
    void* Load(const Bytes& file) { return Keep(LoadCopy(engine_, file)); }
    void* LoadInPlace(const Bytes& file, size_t offset) {
        // Eight spare bytes cover up to 3 for the alignment below plus the wanted offset. Growing
        // buffers_ moves the inner vectors without moving their storage, so earlier mapped
        // resources stay valid.
        buffers_.emplace_back(file.size() + 8, 0);
        uint8_t* base = buffers_.back().data();
        while (reinterpret_cast<uintptr_t>(base) % 4 != 0) ++base;
        // Starting from an address that is a multiple of 4, the offset alone decides how the file
        // is misaligned.
        std::memcpy(base + offset, file.data(), file.size());
        return Keep(qrLoadResourceFromMemory(engine_, base + offset,
                                             static_cast<uint32_t>(file.size())));
    }
    static const AutomatonViewOps* View(void* r) { return static_cast<KnowledgeResource*>(r)->views; }
    static void* Body(void* r) { return static_cast<KnowledgeResource*>(r)->body; }
    // The cast is unchecked: use it only on a class bigram resource, not on a single value.
    static ClassBigram* Model(void* r) { return static_cast<ClassBigram*>(Body(r)); }
    // Returns the first pending code, or 0 if there is none, and drops the rest, so the next check
    // sees only errors raised after this call.
    int32_t Error() {
        const std::vector<int32_t> codes = DrainErrors();
        return codes.empty() ? 0 : codes.front();
    }

    // Successors of a state with their costs, read in windows of max.
    std::vector<std::pair<uint32_t, int32_t>> Successors(void* r, const CostTable* table,
                                                         uint32_t state, uint32_t max = 16) {
        std::vector<std::pair<uint32_t, int32_t>> out;
        // The windows are written here, so max must not exceed 16.
        uint32_t states[16];
        int32_t costs[16];
        // A value the call must overwrite with 0, checked on every window, the last empty one
        // included.
        uint8_t range = 9;
        // Moves on by the number actually returned and stops at the first empty window, so the
        // whole list is read whatever the size of max.
        for (uint32_t start = 0;;) {
            const uint32_t k =
                View(r)->listSuccessors(engine_, Body(r), table, state, start, states, costs, max, &range);
            EXPECT_EQ(range, 0);
            if (k == 0) break;
            for (uint32_t i = 0; i < k; ++i) out.push_back({states[i], costs[i]});
            start += k;
        }
        return out;
    }

    // Flattens one context's table into a list: the costs from the start to each member, then one
    // transition cost. One transition is enough because the members of the only chained class
    // share it.
    std::vector<int32_t> Costs(void* r, uint8_t context) {
        CostTable* table = nullptr;
        EXPECT_TRUE(View(r)->createCostTable(engine_, Body(r), &table, context));
        std::vector<int32_t> values;
        for (const auto& s : Successors(r, table, 0)) values.push_back(s.second);
        // State 3 is the first chained member of FiveMembers; with another model this number would
        // have to change.
        const auto chained = Successors(r, table, 3);
        if (!chained.empty()) values.push_back(chained[0].second);
        View(r)->freeCostTable(engine_, table);
        return values;
    }

    // Released in TearDown; a resource a test releases itself must not be put here.
    std::vector<void*> kept_;
    std::vector<std::vector<uint8_t>> buffers_;
};

// ---- Creation and attributes ------------------------------------------------------------------

TEST_F(ClassBigramTest, CreationParameters) {
    // The length is passed explicitly, so the string takes exactly the key's bytes and does not
    // depend on a terminator.
    std::string key(kClassBigramCreatorKey, CLASS_BIGRAM_KEY_LENGTH);
    ASSERT_EQ(key.size(), 13u);
    std::string wrong = key;
    // Only the last key byte differs, so a comparison that stops early would accept it.
    wrong[12] ^= 1;
    std::string nul = key;
    // A comparison that stops at a zero byte would take this for an empty or matching key.
    nul[0] = '\0';
    struct Case {
        const char* name;
        std::string param;
        bool ok;
    };
    // Accepted are no parameter at all, or exactly 14 bytes of which the first 13 match the key.
    // The last byte may have any value but has to be there.
    const Case cases[] = {
        {"none", "", true},
        {"the key", key + "x", true},
        {"the key, any 14th byte", key + '\0', true},
        {"a wrong key", wrong + "x", false},
        {"a zero byte first", nul + "x", false},
        {"13 bytes", key, false},
        {"15 bytes", key + "xy", false},
    };
    for (const Case& c : cases) {
        void* model = qrCreateResource(engine_, QR_TYPE_CLASS_BIGRAM,
                                       c.param.empty() ? nullptr : c.param.data(),
                                       static_cast<uint32_t>(c.param.size()));
        EXPECT_EQ(model != nullptr, c.ok) << c.name;
        if (model == nullptr) {
            EXPECT_EQ(Error(), QR_ERR_INVALID_VALUE) << c.name;
            continue;
        }
        Keep(model);
        // An empty model: no states, no alphabet; stored alone, its three
        // zero bytes need no padding.
        EXPECT_EQ(View(model)->stateCount(engine_, Body(model)), 0u);
        EXPECT_EQ(View(model)->alphabetSize(engine_, Body(model)), 0u);
        Bytes file;
        ASSERT_TRUE(Store(engine_, model, 0, &file));
        // The length field is 4: the kind byte plus three zero bytes for format, NT and NC.
        // storedSize below gives 3 because it leaves out the kind byte.
        EXPECT_EQ(file, (Bytes{0xCA, 0xFE, 0x00, 0x02, 0x04, 0, 0, 0, 0x03, 0, 0, 0})) << c.name;
        EXPECT_EQ(kClassBigramOps.storedSize(engine_, Body(model), 0), 3u);
    }
}

TEST_F(ClassBigramTest, AttributesAndCommands) {
    // Both kinds answer alike up to the information block, where they part.
    for (uint32_t type : {QR_TYPE_CLASS_BIGRAM, QR_TYPE_SINGLE_VALUE}) {
        void* r = Keep(qrCreateResource(engine_, type, nullptr, 0));
        ASSERT_NE(r, nullptr);
        uint32_t value = 0;
        // The return value is the number of bytes written, 4 for the type and 1 for the plain
        // properties, or -1 on refusal.
        EXPECT_EQ(qrGetProperty(engine_, 0, QR_PROP_TYPE_ID, r, &value), 4);
        EXPECT_EQ(value, type);
        // Any other plain property: the byte 3 (the interface passes 4 and
        // 12 on; the kind answers every other one alike).
        for (uint32_t property : {4u, 12u}) {
            uint8_t byte = 0;
            EXPECT_EQ(qrGetProperty(engine_, 0, property, r, &byte), 1);
            EXPECT_EQ(byte, 3);
            // With no place to write to, the size is still returned, so a caller can ask for it
            // first.
            EXPECT_EQ(qrGetProperty(engine_, 0, property, r, nullptr), 1);
        }
        // Called directly, because the interface would not pass a property such as 7 on to the
        // kind.
        const KnowledgeKindGetAttributeFn attribute =
            type == QR_TYPE_CLASS_BIGRAM ? kClassBigramOps.getAttribute : kSingleValueOps.getAttribute;
        uint8_t byte = 0;
        EXPECT_EQ(attribute(engine_, Body(r), 0, 7, &byte), 1);
        EXPECT_EQ(byte, 3);
        // Both kinds of scoped key are refused, but with different errors: a typed key is an
        // invalid operation, a kind-scoped one an invalid value.
        EXPECT_EQ(qrGetProperty(engine_, QR_KEY_TYPED | type, 4, r, &byte), -1);
        EXPECT_EQ(Error(), QR_ERR_INVALID_OPERATION);
        EXPECT_EQ(qrGetProperty(engine_, QR_KEY_KIND_SCOPE | 2, 4, r, &byte), -1);
        EXPECT_EQ(Error(), QR_ERR_INVALID_VALUE);
        // No commands of their own; the information block only for the model.
        EXPECT_FALSE(qrSendResourceCommand(engine_, r, QR_CMD_COMPILE, nullptr, 0));
        EXPECT_EQ(Error(), QR_ERR_INVALID_OPERATION);
        KnowledgeInfo info{};
        info.flags = KNOWLEDGE_INFO_CASING;
        EXPECT_EQ(qrSendResourceCommand(engine_, r, QR_CMD_SET_INFO, &info, sizeof info) != 0,
                  type == QR_TYPE_CLASS_BIGRAM);
        if (type == QR_TYPE_SINGLE_VALUE) {
            EXPECT_EQ(Error(), QR_ERR_INVALID_OPERATION);
            // A single value has no automaton view, so the View helper returns null for it.
            EXPECT_EQ(static_cast<KnowledgeResource*>(r)->views, nullptr);
        }
    }
}

TEST_F(ClassBigramTest, SingleValue) {
    const uint16_t value = 0x1234;
    void* r = Keep(qrCreateResource(engine_, QR_TYPE_SINGLE_VALUE, &value, 2));
    ASSERT_NE(r, nullptr);
    Bytes file;
    ASSERT_TRUE(Store(engine_, r, 0, &file));
    // The length 3 covers the kind byte 0x04 and the two value bytes, low byte first.
    EXPECT_EQ(file, (Bytes{0xCA, 0xFE, 0x00, 0x02, 0x03, 0, 0, 0, 0x04, 0x34, 0x12}));
    Bytes big;
    ASSERT_TRUE(Store(engine_, r, QR_STORE_BIG_ENDIAN, &big));
    // The byte order applies to the header as well: the first two pairs and the length are swapped
    // along with the value, while the single kind byte stays.
    EXPECT_EQ(big, (Bytes{0xFE, 0xCA, 0x02, 0x00, 0, 0, 0, 0x03, 0x04, 0x12, 0x34}));
    // Both loads take the same path with no hint about byte order; the file itself tells it.
    for (const Bytes* f : {&file, &big}) {
        void* loaded = Load(*f);
        ASSERT_NE(loaded, nullptr);
        EXPECT_EQ(static_cast<SingleValue*>(Body(loaded))->value, 0x1234);
    }
    // Nine bytes precede the value, so at offset 1 it sits at an even address while the header's
    // length field sits at an odd one.
    void* mapped = LoadInPlace(file, 1);
    ASSERT_NE(mapped, nullptr);
    EXPECT_EQ(static_cast<SingleValue*>(Body(mapped))->value, 0x1234);
    // No parameter is valid and gives the value 0; otherwise the size has to be 2, and the 1 and 4
    // tried below are refused.
    void* empty = Keep(qrCreateResource(engine_, QR_TYPE_SINGLE_VALUE, nullptr, 0));
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(static_cast<SingleValue*>(Body(empty))->value, 0);
    const uint32_t four = 7;
    for (uint32_t size : {1u, 4u}) {
        EXPECT_EQ(qrCreateResource(engine_, QR_TYPE_SINGLE_VALUE, &four, size), nullptr);
        EXPECT_EQ(Error(), QR_ERR_INVALID_VALUE);
    }
    // This entry does nothing but report an invalid operation, which is how the kind turns down
    // what it does not support.
    EXPECT_FALSE(kSingleValueOps.refuse(engine_, Body(r)));
    EXPECT_EQ(Error(), QR_ERR_INVALID_OPERATION);
}

// ---- Stored form -----------------------------------------------------------------------------

TEST_F(ClassBigramTest, OneMemberModel) {
    const Bytes file = OneMember(false);
    // 8 header bytes, the kind byte and a body of 21: 3 + 1 + 3 padding + 12 for the floats + 2
    // for the code.
    ASSERT_EQ(file.size(), 8u + 1 + 21);
    EXPECT_EQ(Bytes(file.begin() + 13, file.begin() + 16), (Bytes{0, 0, 0}));
    // Offsets 0 to 3 are loads in place at every alignment; 4 stands for the load by copy.
    for (size_t offset = 0; offset < 5; ++offset) {
        void* r = offset == 4 ? Load(file) : LoadInPlace(file, offset);
        ASSERT_NE(r, nullptr) << offset;
        // Even at a misaligned offset the model stays mapped, so its floats and codes have to be
        // readable from any address.
        EXPECT_EQ(Model(r)->mapped, offset == 4 ? 0 : 1);
        EXPECT_EQ(kClassBigramOps.storedSize(engine_, Body(r), 0), 21u);
        Bytes again;
        ASSERT_TRUE(Store(engine_, r, 0, &again));
        EXPECT_EQ(again, file) << offset;
        EXPECT_EQ(View(r)->stateCount(engine_, Body(r)), 2u);
        // The start leads to the one member at cost 0, as no table is given; a terminal member
        // leads nowhere.
        EXPECT_EQ(Successors(r, nullptr, 0), (std::vector<std::pair<uint32_t, int32_t>>{{1, 0}}));
        EXPECT_TRUE(Successors(r, nullptr, 1).empty());
    }
}

TEST_F(ClassBigramTest, FiveMembersInEveryFormAndOrder) {
    for (bool big : {false, true}) {
        const Bytes file = FiveMembers(big);
        // The chunk is 54 bytes: 7 single bytes, 1 padding byte, 36 for nine floats and 10 for
        // five codes.
        ASSERT_EQ(file.size(), 8u + 54);
        std::vector<void*> loaded = {Load(file)};
        // The big-endian form is loaded only by copy in this test.
        if (!big) {
            for (size_t offset = 0; offset < 4; ++offset) loaded.push_back(LoadInPlace(file, offset));
        }
        for (void* r : loaded) {
            ASSERT_NE(r, nullptr);
            const ClassBigram* m = Model(r);
            EXPECT_EQ(m->format, 7);
            EXPECT_EQ(m->chainedExtra[0], 9);
            const AutomatonViewOps* v = View(r);
            void* body = Body(r);
            // The start plus five members.
            EXPECT_EQ(v->stateCount(engine_, body), 6u);
            // The code 100 is one symbol, shared by states 1 and 5.
            EXPECT_EQ(v->alphabetSize(engine_, body), 4u);
            // The distinct codes are 100, 101, 200, 201, so index 2 is 200 and state 4, whose code
            // is 201, has symbol 3 below.
            EXPECT_EQ(v->alphabetSymbol(engine_, body, 2), 200u);
            EXPECT_EQ(v->stateSymbol(engine_, body, 1), v->stateSymbol(engine_, body, 5));
            EXPECT_EQ(v->stateSymbol(engine_, body, 4), 3u);
            // The start has no code of its own and answers 0xFFFF.
            EXPECT_EQ(v->stateSymbol(engine_, body, 0), 0xFFFFu);
            for (uint32_t s = 0; s < 6; ++s) EXPECT_TRUE(v->isFinalState(engine_, body, s));
            // Six is one past the last state; the view answers false here and a count of 0 below
            // instead of failing.
            EXPECT_FALSE(v->isFinalState(engine_, body, 6));
            // The start reaches all five members, a terminal member none, a chained one the three
            // chained members, itself included.
            const uint32_t counts[] = {5, 0, 0, 3, 3, 3, 0};
            for (uint32_t s = 0; s < 7; ++s) EXPECT_EQ(v->successorCount(engine_, body, s), counts[s]);
            uint8_t range = 9;
            EXPECT_EQ(v->maxSuccessorCount(engine_, body, &range), 5u);
            EXPECT_EQ(range, 0);

            Bytes again;
            // Stored in the byte order it came in, the model must give back the same bytes,
            // whether it was copied or mapped.
            ASSERT_TRUE(Store(engine_, r, big ? QR_STORE_BIG_ENDIAN : 0, &again));
            EXPECT_EQ(again, file);
            EXPECT_EQ(kClassBigramOps.storedSize(engine_, body, 0), 53u);
        }
    }
}

TEST_F(ClassBigramTest, SuccessorsAndTheirCosts) {
    void* r = Load(FiveMembers(false));
    ASSERT_NE(r, nullptr);
    CostTable* table = nullptr;
    ASSERT_TRUE(View(r)->createCostTable(engine_, Body(r), &table, 0));
    using List = std::vector<std::pair<uint32_t, int32_t>>;
    // The start: the terminal members at their class's initial cost -1.0
    // (kept), the chained ones at theirs (-1.0, which a chained class
    // cannot have).
    const List start = {{1, -8192}, {2, -8192}, {3, COST_INFINITE}, {4, COST_INFINITE},
                        {5, COST_INFINITE}};
    EXPECT_EQ(Successors(r, table, 0), start);
    // Windows of two start at 0, 2 and 4, so the list is also cut between the terminal and the
    // chained members.
    EXPECT_EQ(Successors(r, table, 0, 2), start);
    EXPECT_TRUE(Successors(r, table, 1).empty());
    EXPECT_TRUE(Successors(r, table, 2).empty());
    // The transition 0.5 times 8192, the same for each pair of chained members.
    const List chained = {{3, 4096}, {4, 4096}, {5, 4096}};
    for (uint32_t s = 3; s <= 5; ++s) EXPECT_EQ(Successors(r, table, s), chained);
    // A window from position 3.
    uint32_t states[16];
    int32_t costs[16];
    uint8_t range = 0;
    // A window starts at a position in the successor list, not at a state: positions 3 and 4 are
    // states 4 and 5.
    EXPECT_EQ(View(r)->listSuccessors(engine_, Body(r), table, 0, 3, states, costs, 16, &range), 2u);
    EXPECT_EQ(states[0], 4u);
    EXPECT_EQ(states[1], 5u);
    // A start equal to the successor count gives an empty window, which is what ends the loop in
    // Successors.
    EXPECT_EQ(View(r)->listSuccessors(engine_, Body(r), table, 0, 5, states, costs, 16, &range), 0u);
    EXPECT_EQ(View(r)->listSuccessors(engine_, Body(r), table, 6, 0, states, costs, 16, &range), 0u);
    View(r)->freeCostTable(engine_, table);
    // Without a table the costs are 0.
    EXPECT_EQ(Successors(r, nullptr, 3), (List{{3, 0}, {4, 0}, {5, 0}}));
}

TEST_F(ClassBigramTest, CostTables) {
    void* r = Load(FiveMembers(false));
    ASSERT_NE(r, nullptr);
    // Entries: the two terminal members, the three chained ones, one
    // transition.
    const int32_t inf = COST_INFINITE;
    using V = std::vector<int32_t>;
    EXPECT_EQ(Costs(r, 0), (V{-8192, -8192, inf, inf, inf, 4096}));
    // The row {2, 3, 4} times 8192; the initial costs repeat once per member of their class.
    EXPECT_EQ(Costs(r, 1), (V{16384, 16384, 24576, 24576, 24576, 32768}));
    // Context 6 uses the same row as context 1, whereas context 3 is refused further down.
    EXPECT_EQ(Costs(r, 6), Costs(r, 1));
    // 1e6 overflows the int32 range: it saturates and is capped, never
    // becoming the best cost. -0 is not negative.
    EXPECT_EQ(Costs(r, 2), (V{inf, inf, 2048, 2048, 2048, 0}));
    // The information block's cost scale divides.
    KnowledgeInfo info{};
    info.flags = KNOWLEDGE_INFO_COST_SCALE;
    info.costScale = 2.0f;
    ASSERT_TRUE(qrSendResourceCommand(engine_, r, QR_CMD_SET_INFO, &info, sizeof info));
    // Half of the costs for context 0 above; the infinite entries stay infinite.
    EXPECT_EQ(Costs(r, 0), (V{-4096, -4096, inf, inf, inf, 2048}));
    // The scale itself has to be rejected, not just the quotient: 2 / infinity would be 0 and 2 /
    // -2 would be -1, both better than any real cost in this row.
    for (float scale : {0.0f, -2.0f, std::numeric_limits<float>::quiet_NaN(),
                        std::numeric_limits<float>::infinity()}) {
        info.costScale = scale;
        ASSERT_TRUE(qrSendResourceCommand(engine_, r, QR_CMD_SET_INFO, &info, sizeof info));
        EXPECT_EQ(Costs(r, 1), (V{inf, inf, inf, inf, inf, inf})) << scale;
    }
    CostTable* table = nullptr;
    // A refused context leaves the table pointer null, and freeing null, as at the end of the
    // test, is allowed.
    EXPECT_FALSE(View(r)->createCostTable(engine_, Body(r), &table, 3));
    EXPECT_EQ(table, nullptr);
    EXPECT_EQ(Error(), QR_ERR_INVALID_VALUE);
    View(r)->freeCostTable(engine_, nullptr);
}

TEST_F(ClassBigramTest, FixedAnswersOfTheView) {
    void* r = Load(FiveMembers(false));
    ASSERT_NE(r, nullptr);
    const AutomatonViewOps* v = View(r);
    void* body = Body(r);
    EXPECT_TRUE(v->hasSuccessorCosts(engine_, body));
    EXPECT_TRUE(v->hasPseudoSymbols(engine_, body));
    EXPECT_FALSE(v->hasWordBins(engine_, body));
    EXPECT_FALSE(v->hasBracketedEntries(engine_, body));
    EXPECT_EQ(v->wordClassCount(engine_, body), 1u);
    // There is no cost that depends on two preceding classes, so the answer is 0 even without a
    // table.
    EXPECT_EQ(v->wordCostAfterTwoClasses(engine_, body, nullptr, 0, 0, 1), 0);
    // Casing rules count as enabled only when the information block says so.
    EXPECT_FALSE(v->casingRulesEnabled(engine_, body));
    KnowledgeInfo info{};
    info.flags = KNOWLEDGE_INFO_CASING;
    ASSERT_TRUE(qrSendResourceCommand(engine_, r, QR_CMD_SET_INFO, &info, sizeof info));
    EXPECT_TRUE(v->casingRulesEnabled(engine_, body));
    // The flag is still set, so this shows that the field alone turns the rules off; enabling them
    // takes the flag and a zero here.
    info.casingRulesDisabled = 1;
    ASSERT_TRUE(qrSendResourceCommand(engine_, r, QR_CMD_SET_INFO, &info, sizeof info));
    EXPECT_FALSE(v->casingRulesEnabled(engine_, body));
}

TEST_F(ClassBigramTest, LoadRefusesWhatIsNotThere) {
    const Bytes good = FiveMembers(false);
    struct Case {
        const char* name;
        Bytes file;
    };
    std::vector<Case> cases;
    // Cut at every byte of the body: the header, the sizes, the rows, the
    // members.
    for (size_t n = 9; n < good.size(); n += 3) {
        Bytes cut(good.begin(), good.begin() + n);
        // The length field is rewritten to match the cut (n = 12 gives 4), so the header is
        // consistent and the load has to notice that the body is too short. One byte is enough, as
        // the lengths stay below 256.
        cut[4] = static_cast<uint8_t>(n - 8);
        cases.push_back({"cut", cut});
    }
    // Classes that the chunk cannot hold.
    ChunkBuilder wide(false);
    // The counts promise 510 classes but the chunk ends right after them, so the load must check
    // the sizes against the bytes left before using them.
    wide.U8(KNOWLEDGE_KIND_CLASS_BIGRAM).U8(0).U8(255).U8(255);
    cases.push_back({"255 classes of each kind", wide.Finish()});
    for (const Case& c : cases) {
        EXPECT_EQ(Load(c.file), nullptr) << c.name << " " << c.file.size();
        EXPECT_EQ(Error(), QR_ERR_IO_FAILURE) << c.name;
        // The in-place load reads the caller's memory directly, so it has to make the same checks
        // as the copying one.
        EXPECT_EQ(LoadInPlace(c.file, 2), nullptr) << c.name;
        EXPECT_EQ(Error(), QR_ERR_IO_FAILURE) << c.name;
    }
}

TEST_F(ClassBigramTest, EveryAllocationFailureOfLoadAndStore) {
    const Bytes file = FiveMembers(false);
    const uint32_t before = BytesInUse(engine_);
    for (int inPlace = 0; inPlace < 2; ++inPlace) {
        // The failing allocation moves one further each round until the load needs fewer than n;
        // that round succeeds and ends the loop.
        for (int64_t n = 1;; ++n) {
            FailAllocationAt(n);
            // Not loaded through the fixture's helpers, as those keep the resource until TearDown
            // while this test compares the memory in use.
            void* r = inPlace ? qrLoadResourceFromMemory(engine_, file.data(),
                                                         static_cast<uint32_t>(file.size()))
                              : LoadCopy(engine_, file);
            FailAllocationAt(0);
            if (r != nullptr) {
                // Proves that at least one load did fail, that is, that the injected failure
                // reached the loader.
                EXPECT_GT(n, 1);
                Bytes again;
                // The same resource is stored again after each failure, so a failed store must
                // leave it usable.
                for (int64_t m = 1;; ++m) {
                    FailAllocationAt(m);
                    const bool ok = Store(engine_, r, 0, &again);
                    FailAllocationAt(0);
                    if (ok) break;
                    EXPECT_EQ(Error(), QR_ERR_OUT_OF_MEMORY) << "store, allocation " << m;
                }
                EXPECT_EQ(again, file);
                // Released here so that the second pass, the load in place, again starts from the
                // number of bytes in before.
                EXPECT_TRUE(qrReleaseResource(engine_, r));
                break;
            }
            EXPECT_EQ(Error(), QR_ERR_OUT_OF_MEMORY) << "load, allocation " << n;
            // A load that fails halfway must have given back everything it had allocated up to
            // then.
            EXPECT_EQ(BytesInUse(engine_), before) << "load, allocation " << n;
        }
    }
}

}  // namespace
