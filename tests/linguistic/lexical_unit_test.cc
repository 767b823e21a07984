// lexical_unit_test.cc - the lexical unit: its commands and attributes, the
// exact bytes of stored units, round trips by copy, in place and from
// blocks in both byte orders, what a load refuses, and every allocation
// failure of store and load. The compiler side's compile is tested with
// the compiler.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "tests/linguistic/lexical_unit_helpers.h"
#include "tests/linguistic/lexicon_helpers.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/test_host.h"

namespace {

using namespace qrtest;

constexpr uint16_t kA = kCodeA;
constexpr uint16_t kB = kCodeB;
constexpr uint16_t kC = kCodeC;

// ---- Worked examples (with kWordA to kABOrCB of the helpers) ----------------------------

// The empty word alone: one record, no successors.
const AutomatonSpec kEmptyWord = {{}, {Start(true, {})}};
// Frequency bytes of both signs, a shared record and a successor list out
// of symbol order.
const AutomatonSpec kWeighted = {
    {kA, kB, kC},
    {Start(false, {1, 2}), {0, 64, 0, {3, 4}}, {1, -64, 0, {3}}, {2, 0, 1, {}}, {1, 127, 1, {4, 3}}}};

// The stored bytes of a, written out by hand: kind 5, scale 1.0, A 1, S 2,
// T 1, one padding byte, the code 42, two padding bytes, three records, the
// largest successor count 1 and the successor list [1].
const Bytes kWordALittle = {
    0xCA, 0xFE, 0x00, 0x02, 0x34, 0x00, 0x00, 0x00, 0x05,                          // chunk, kind
    0x00, 0x00, 0x80, 0x3F, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,  // header
    0x00, 0x2A, 0x00, 0x00, 0x00,                                                   // alphabet
    0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0x80, 0x00,                                 // record 0
    0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01,                                 // record 1
    0x01, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0x80, 0x00,                                 // sentinel
    0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00};                                // max, successors
// The same fields with their bytes reversed, so the size 52 changes from 34 00 00 00 to 00 00 00
// 34. Kind, frequency and final flag are single bytes and no offset moves. The size leaves out the
// first 8 bytes: 60 - 8 = 52. A record's successor count is the next record's first successor
// minus its own, 1 - 0 = 1 for record 0 and 1 - 1 = 0 for record 1, which is why a sentinel
// follows the last record.
const Bytes kWordABig = {
    0xFE, 0xCA, 0x02, 0x00, 0x00, 0x00, 0x00, 0x34, 0x05,
    0x3F, 0x80, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x01,
    0x00, 0x00, 0x2A, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0x80, 0x00,
    0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01,
    0x00, 0x00, 0x00, 0x01, 0xFF, 0xFF, 0x80, 0x00,
    0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01};

// Helpers that create units, send them commands and load stored bytes through the different entry
// points. Automata come from specs rather than from a compile, so storing and loading can be
// tested without a compiler. A test releases the units it makes, and reads the error after each
// refused call so that the next check sees only its own.
class LexicalUnitTest : public EngineTest {
protected:
    void* NewUnit() {
        void* unit = qrCreateResource(engine_, QR_TYPE_LEXICAL_UNIT, nullptr, 0);
        EXPECT_NE(unit, nullptr);
        return unit;
    }
    // GiveAutomaton leaves the unit in the compiled state although no compile command was sent.
    void* UnitWith(const AutomatonSpec& spec) {
        void* unit = NewUnit();
        GiveAutomaton(engine_, unit, spec);
        return unit;
    }
    bool Command(void* unit, uint32_t opcode, const void* data, uint32_t size) {
        return qrSendResourceCommand(engine_, unit, opcode, data, size) != 0;
    }
    bool SetScale(void* unit, float scale) {
        return Command(unit, QR_CMD_SET_FREQUENCY_SCALE, &scale, sizeof scale);
    }
    // Empties the engine's error list and returns its first entry, or 0 when there was none.
    // Because reading clears the list, a second call without a new failure gives 0.
    int32_t Error() {
        const std::vector<int32_t> codes = DrainErrors();
        return codes.empty() ? 0 : codes.front();
    }
    void Release(void* resource) { EXPECT_TRUE(qrReleaseResource(engine_, resource)); }

    // Loads in place from a copy of the file at an offset of 0 to 3.
    void* LoadInPlace(const Bytes& file, size_t offset, std::vector<uint8_t>* storage) {
        // The offset counts from a 4-byte boundary, so 1 to 3 give deliberately misaligned files.
        // The 8 spare bytes cover the worst case, 3 to reach the boundary plus 3 of offset. The
        // loaded unit may use these bytes where they lie, so the caller's storage has to outlive
        // it.
        storage->assign(file.size() + 8, 0);
        uint8_t* base = storage->data();
        while (reinterpret_cast<uintptr_t>(base) % 4 != 0) ++base;
        std::memcpy(base + offset, file.data(), file.size());
        return qrLoadResourceFromMemory(engine_, base + offset, static_cast<uint32_t>(file.size()));
    }

    // Loads in place from blocks cut at the given offsets of the file.
    void* LoadFromBlocks(const Bytes& file, const std::vector<size_t>& cuts,
                         std::vector<Bytes>* storage) {
        // The cuts must ascend and stay below the file size. Each block becomes a vector of its
        // own, so neighbouring blocks are not adjacent in memory. As with LoadInPlace, storage has
        // to outlive the loaded unit; the tables of pointers and sizes are local and gone after
        // the call.
        storage->clear();
        size_t at = 0;
        for (size_t cut : cuts) {
            if (cut == at) continue;  // no block may be empty
            storage->emplace_back(file.begin() + at, file.begin() + cut);
            at = cut;
        }
        // The bytes after the last cut form the final block; with no cuts the whole file is one
        // block.
        storage->emplace_back(file.begin() + at, file.end());
        std::vector<const void*> blocks;
        std::vector<uint32_t> sizes;
        for (const Bytes& b : *storage) {
            blocks.push_back(b.data());
            sizes.push_back(static_cast<uint32_t>(b.size()));
        }
        return qrLoadResourceFromBlocks(engine_, blocks.data(), sizes.data(),
                                        static_cast<uint32_t>(blocks.size()));
    }
};

// ---- Attributes and commands -----------------------------------------------------------------

TEST_F(LexicalUnitTest, Attributes) {
    void* unit = NewUnit();
    // For a typed key the answer depends on the type: the unit's own type is an invalid operation,
    // another kind's type an incompatible value. The other key forms tried here are invalid
    // values.
    struct Case {
        uint32_t key;
        uint32_t property;
        int32_t size;  // -1: refused
        int32_t error;
        uint32_t value;
    };
    const Case cases[] = {
        {0, QR_PROP_TYPE_ID, 4, 0, QR_TYPE_LEXICAL_UNIT},
        {0, 4, 1, 0, 0},
        {0, 12, -1, QR_ERR_INVALID_VALUE, 0},
        {QR_KEY_TYPED | QR_TYPE_LEXICAL_UNIT, QR_PROP_TYPE_ID, -1, QR_ERR_INVALID_OPERATION, 0},
        {QR_KEY_TYPED | QR_TYPE_LEXICON, QR_PROP_TYPE_ID, -1, QR_ERR_INCOMPATIBLE_VALUE, 0},
        {1u << 24, QR_PROP_TYPE_ID, -1, QR_ERR_INVALID_VALUE, 0},
        {2u << 24, QR_PROP_TYPE_ID, -1, QR_ERR_INVALID_VALUE, 0},
        {4u << 24, QR_PROP_TYPE_ID, -1, QR_ERR_INVALID_VALUE, 0},
    };
    for (const Case& c : cases) {
        // The filler pattern shows whether the call really wrote its answer. A one-byte property
        // is compared under a mask, since the other three bytes keep the filler.
        uint32_t value = 0xAAAAAAAA;
        EXPECT_EQ(qrGetProperty(engine_, c.key, c.property, unit, &value), c.size)
            << std::hex << c.key << " " << c.property;
        EXPECT_EQ(Error(), c.error);
        if (c.size == 4) {
            EXPECT_EQ(value, c.value);
        }
        if (c.size == 1) {
            EXPECT_EQ(value & 0xFF, c.value);
        }
        // A NULL output asks for the size alone.
        if (c.size > 0) {
            EXPECT_EQ(qrGetProperty(engine_, c.key, c.property, unit, nullptr), c.size);
        }
    }
    // Properties the interface does not pass on reach the unit directly.
    uint8_t byte = 0;
    EXPECT_EQ(kLexicalUnitOps.getAttribute(engine_, UnitBody(unit), 0, 7, &byte), -1);
    EXPECT_EQ(Error(), QR_ERR_INVALID_VALUE);
    // An output that cannot be written.
    static const uint32_t kReadOnly = 0;
    // A static constant sits in read-only memory, where a local one would be writable on the
    // stack. The engine must report the bad buffer as an error instead of faulting.
    EXPECT_EQ(qrGetProperty(engine_, 0, QR_PROP_TYPE_ID, unit,
                            const_cast<uint32_t*>(&kReadOnly)),
              -1);
    EXPECT_EQ(Error(), QR_ERR_INVALID_USER_BUFFER);
    Release(unit);
}

TEST_F(LexicalUnitTest, CommandsOfAUnitThatCannotBeBuilt) {
    // No expression compiler is installed: nothing can define or import,
    // and a compile finds no dictionary.
    void* unit = NewUnit();
    // Version 1 as a 4-byte integer, two option bytes of 1 and two further bytes. Sizes 6 and 8
    // are both well formed, so they get as far as the unit's missing content and fail as an
    // invalid operation. Sizes 4 and 7 and version 2 fail earlier, as invalid values.
    const uint8_t args[8] = {1, 0, 0, 0, 1, 1, 9, 9};
    const uint8_t version2[8] = {2, 0, 0, 0, 0, 0, 0, 0};
    uint8_t record[64] = {};
    struct Case {
        const char* name;
        uint32_t opcode;
        const void* data;
        uint32_t size;
        int32_t error;
    };
    const Case cases[] = {
        {"compile", QR_CMD_COMPILE, nullptr, 0, QR_ERR_INVALID_OPERATION},
        {"compile, 6 bytes", QR_CMD_COMPILE, args, 6, QR_ERR_INVALID_OPERATION},
        {"compile, 8 bytes", QR_CMD_COMPILE, args, 8, QR_ERR_INVALID_OPERATION},
        {"compile, version 2", QR_CMD_COMPILE, version2, 8, QR_ERR_INVALID_VALUE},
        {"compile, 7 bytes", QR_CMD_COMPILE, args, 7, QR_ERR_INVALID_VALUE},
        {"compile, 4 bytes", QR_CMD_COMPILE, args, 4, QR_ERR_INVALID_VALUE},
        {"define", QR_CMD_DEFINE_EXPRESSION, record, 56, QR_ERR_INVALID_OPERATION},
        {"import", QR_CMD_IMPORT_RESOURCE, record, 48, QR_ERR_INVALID_OPERATION},
        {"add word", QR_CMD_ADD_WORD, record, 2, QR_ERR_INVALID_VALUE},
        {"reopen", QR_CMD_REOPEN, nullptr, 0, QR_ERR_INVALID_VALUE},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(Command(unit, c.opcode, c.data, c.size)) << c.name;
        EXPECT_EQ(Error(), c.error) << c.name;
    }
    // Data with a size of 0 (which the interface never passes on).
    EXPECT_FALSE(kLexicalUnitOps.command(engine_, UnitBody(unit), QR_CMD_COMPILE, args, 0));
    EXPECT_EQ(Error(), QR_ERR_INVALID_VALUE);
    Release(unit);
}

TEST_F(LexicalUnitTest, FrequencyScaleMustBePositiveAndFinite) {
    void* unit = NewUnit();
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Negative zero compares equal to zero and NaN fails every ordered comparison, so a check
    // written only as a test for values below zero would let both through.
    for (float bad : {0.0f, -0.0f, -1.0f, inf, -inf, nan}) {
        EXPECT_FALSE(SetScale(unit, bad)) << bad;
        EXPECT_EQ(Error(), QR_ERR_INVALID_VALUE);
    }
    const float half = 0.5f;
    EXPECT_FALSE(Command(unit, QR_CMD_SET_FREQUENCY_SCALE, &half, 3));
    EXPECT_EQ(Error(), QR_ERR_INVALID_VALUE);
    EXPECT_FALSE(Command(unit, QR_CMD_SET_FREQUENCY_SCALE, &half, 8));
    EXPECT_EQ(Error(), QR_ERR_INVALID_VALUE);
    // None of the refused commands may have touched the scale, which still has its initial 1.0.
    EXPECT_EQ(UnitBody(unit)->frequencyScale, 1.0f);
    EXPECT_TRUE(SetScale(unit, 1e-30f));
    EXPECT_EQ(UnitBody(unit)->frequencyScale, 1e-30f);
    Release(unit);
}

TEST_F(LexicalUnitTest, EmptyUnitCannotBeStored) {
    void* unit = NewUnit();
    Bytes file;
    EXPECT_FALSE(Store(engine_, unit, 0, &file));
    EXPECT_EQ(Error(), QR_ERR_INVALID_OPERATION);
    EXPECT_TRUE(file.empty());
    KnowledgeResource* kr = static_cast<KnowledgeResource*>(unit);
    // A size cannot be negative, so the largest 32-bit value stands for failure here, and the
    // error is raised just as by the full store.
    EXPECT_EQ(kLexicalUnitOps.storedSize(engine_, kr->body, 0), 0xFFFFFFFFu);
    EXPECT_EQ(Error(), QR_ERR_INVALID_OPERATION);
    EXPECT_EQ(kLexicalUnitOps.getState(engine_, kr->body), LEXICAL_UNIT_EDITING);
    Release(unit);
}

TEST_F(LexicalUnitTest, CompiledUnitRefusesBuildingCommands) {
    void* unit = UnitWith(kWordA);
    EXPECT_EQ(kLexicalUnitOps.getState(engine_, UnitBody(unit)), LEXICAL_UNIT_COMPILED);
    uint8_t record[64] = {};
    EXPECT_FALSE(Command(unit, QR_CMD_COMPILE, nullptr, 0));
    EXPECT_EQ(Error(), QR_ERR_INVALID_OPERATION);
    EXPECT_FALSE(Command(unit, QR_CMD_DEFINE_EXPRESSION, record, 56));
    EXPECT_EQ(Error(), QR_ERR_INVALID_OPERATION);
    EXPECT_FALSE(Command(unit, QR_CMD_IMPORT_RESOURCE, record, 48));
    EXPECT_EQ(Error(), QR_ERR_INVALID_OPERATION);
    // Compiling freezes the automaton but not the settings around it: the scale and the
    // information block can still change.
    EXPECT_TRUE(SetScale(unit, 0.5f));
    KnowledgeInfo info{};
    info.flags = KNOWLEDGE_INFO_CASING;
    info.casingRulesDisabled = 1;
    EXPECT_TRUE(Command(unit, QR_CMD_SET_INFO, &info, sizeof info));
    Release(unit);
}

// ---- Stored bytes --------------------------------------------------------------------------

TEST_F(LexicalUnitTest, WordAStoresExactly) {
    void* unit = UnitWith(kWordA);
    Bytes file;
    ASSERT_TRUE(Store(engine_, unit, 0, &file));
    EXPECT_EQ(file, kWordALittle);
    // Options of 0 and the explicit little-endian flag must give identical files.
    ASSERT_TRUE(Store(engine_, unit, QR_STORE_LITTLE_ENDIAN, &file));
    EXPECT_EQ(file, kWordALittle);
    ASSERT_TRUE(Store(engine_, unit, QR_STORE_BIG_ENDIAN, &file));
    EXPECT_EQ(file, kWordABig);
    // The hand-written bytes and the layout's writer agree.
    EXPECT_EQ(UnitChunk(kWordA, false), kWordALittle);
    EXPECT_EQ(UnitChunk(kWordA, true), kWordABig);
    Release(unit);
}

TEST_F(LexicalUnitTest, PaddingFollowsTheStreamPosition) {
    // One byte after the 14 header bytes (chunk offset 23), then two after
    // an odd alphabet and none after an even one.
    struct Case {
        const AutomatonSpec* spec;
        size_t recordsAt;
    };
    // Both sums come to 28. With one symbol the alphabet ends at 26 and two zero bytes follow;
    // with two symbols it ends at 28 and needs none.
    const Case cases[] = {{&kWordA, 8 + 1 + 14 + 1 + 2 + 2}, {&kAOrB, 8 + 1 + 14 + 1 + 4}};
    for (const Case& c : cases) {
        void* unit = UnitWith(*c.spec);
        Bytes file;
        ASSERT_TRUE(Store(engine_, unit, 0, &file));
        const size_t a = c.spec->alphabet.size();
        EXPECT_EQ(file[23], 0);
        EXPECT_EQ(c.recordsAt % 4, 0u);
        for (size_t i = 24 + 2 * a; i < c.recordsAt; ++i) EXPECT_EQ(file[i], 0) << i;
        // Record 0's firstSuccessor 0 and symbol 0xFFFF start right there.
        EXPECT_EQ(file[c.recordsAt + 4], 0xFF);
        EXPECT_EQ(file[c.recordsAt + 6], 0x80);
        const uint32_t s = static_cast<uint32_t>(c.spec->records.size());
        const uint32_t t = SuccessorTotal(*c.spec);
        // The constant 27 is 14 header bytes, 1 padding byte, 8 for the sentinel and 4 for the
        // largest successor count. For the word a (A 1, S 2, T 1) the size is 2 * (1 + 1 + 8 + 2)
        // + 27 = 51, and the file has 9 bytes more, 60. storedSize leaves out those 9, the chunk
        // header and the kind.
        const size_t size = 2 * (a + (a & 1) + 4 * s + 2 * t) + 27;
        EXPECT_EQ(file.size(), 9 + size);
        EXPECT_EQ(kLexicalUnitOps.storedSize(engine_, UnitBody(unit), 0), size);
        Release(unit);
    }
}

struct RoundTrip {
    const char* name;
    const AutomatonSpec* spec;
};

class LexicalUnitRoundTrip : public LexicalUnitTest,
                             public ::testing::WithParamInterface<RoundTrip> {};

// Stores one automaton in both byte orders and loads each file back in every supported way.
// Storing the loaded unit again must reproduce the file byte for byte, which also covers fields
// that the comparison of specs might not look at.
TEST_P(LexicalUnitRoundTrip, EveryWayOfLoading) {
    const AutomatonSpec& spec = *GetParam().spec;
    void* unit = UnitWith(spec);
    ASSERT_TRUE(SetScale(unit, 0.5f));
    for (bool big : {false, true}) {
        Bytes file;
        ASSERT_TRUE(Store(engine_, unit, big ? QR_STORE_BIG_ENDIAN : QR_STORE_LITTLE_ENDIAN, &file));
        EXPECT_EQ(file, UnitChunk(spec, big, 0.5f)) << "big " << big;
        // Checks and then releases the loaded unit. The release belongs here because the bytes
        // under an in-place unit die at the end of the caller's scope. A failed ASSERT returns
        // from the lambda only, so the remaining ways of loading still run.
        auto expectSame = [&](void* loaded, const std::string& how) {
            ASSERT_NE(loaded, nullptr) << how;
            EXPECT_EQ(AutomatonOf(loaded), spec) << how;
            EXPECT_EQ(UnitBody(loaded)->frequencyScale, 0.5f) << how;
            Bytes again;
            EXPECT_TRUE(Store(engine_, loaded, big ? QR_STORE_BIG_ENDIAN : 0, &again));
            EXPECT_EQ(again, file) << how;
            Release(loaded);
        };
        // By copy, handed over in pieces of every few sizes.
        for (uint32_t piece : {0u, 1u, 3u, 7u}) {
            ByteSource source(file);
            source.piece = piece;
            expectSame(qrLoadResource(engine_, ByteSource::Read, &source),
                       "copy, pieces of " + std::to_string(piece));
        }
        if (big) continue;  // a swapped chunk is never used where it lies
        for (size_t offset = 0; offset < 4; ++offset) {
            std::vector<uint8_t> storage;
            void* mapped = LoadInPlace(file, offset, &storage);
            ASSERT_NE(mapped, nullptr);
            // Both the unit and its automaton must be marked as mapped, even at a misaligned
            // offset; otherwise a silent fallback to copying would pass the test.
            EXPECT_EQ(UnitBody(mapped)->mapped, 1);
            EXPECT_TRUE(UnitBody(mapped)->automaton->mapped);
            expectSame(mapped, "in place at offset " + std::to_string(offset));
        }
        // From blocks cut between the arrays: header, alphabet, records,
        // the rest.
        const size_t a = spec.alphabet.size();
        // An odd alphabet is followed by two padding bytes, hence the 2 * (a & 1). For the empty
        // word A is 0 and the records start at 24 too, so the cut list holds 24 twice and
        // LoadFromBlocks drops the repeat. The extra record in the next line is the sentinel.
        const size_t records = 24 + 2 * a + 2 * (a & 1);
        const size_t maxAt = records + 8 * (spec.records.size() + 1);
        std::vector<Bytes> blocks;
        expectSame(LoadFromBlocks(file, {24, records, maxAt}, &blocks), "from blocks");
    }
    Release(unit);
}

const AutomatonSpec kSeventeen = [] {
    // A start with 17 successors, one per code.
    AutomatonSpec spec;
    spec.records.push_back(Start(false, {}));
    // State i + 1 carries symbol i, and its frequency byte runs from -60 to 52, so both signs
    // occur within the range of a signed byte.
    for (uint16_t i = 0; i < 17; ++i) {
        spec.alphabet.push_back(static_cast<uint16_t>(100 + i));
        spec.records[0].successors.push_back(i + 1u);
        spec.records.push_back({i, static_cast<int8_t>(i * 7 - 60), 1, {}});
    }
    return spec;
}();

// The names become part of the test names, where GoogleTest allows only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Units, LexicalUnitRoundTrip,
                         ::testing::Values(RoundTrip{"a", &kWordA}, RoundTrip{"a_star", &kStarA},
                                           RoundTrip{"a_or_b", &kAOrB},
                                           RoundTrip{"a_or_ab", &kAOrAB},
                                           RoundTrip{"ab_or_cb", &kABOrCB},
                                           RoundTrip{"empty_word", &kEmptyWord},
                                           RoundTrip{"weighted", &kWeighted},
                                           RoundTrip{"seventeen", &kSeventeen}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LexicalUnitTest, InPlaceFromBlocksNeedsEachArrayInOneBlock) {
    void* unit = UnitWith(kAOrB);
    Bytes file;
    ASSERT_TRUE(Store(engine_, unit, 0, &file));
    std::vector<Bytes> blocks;
    // A cut inside the records.
    EXPECT_EQ(LoadFromBlocks(file, {24, 28, 40}, &blocks), nullptr);
    EXPECT_EQ(Error(), QR_ERR_IO_FAILURE);
    Release(unit);
}

TEST_F(LexicalUnitTest, InformationTrailerFollowsTheBody) {
    void* unit = UnitWith(kWordA);
    KnowledgeInfo info{};
    info.flags = KNOWLEDGE_INFO_CASING;
    info.casingRulesDisabled = 1;
    ASSERT_TRUE(qrSendResourceCommand(engine_, unit, QR_CMD_SET_INFO, &info, sizeof info));
    Bytes file;
    ASSERT_TRUE(Store(engine_, unit, 0, &file));
    // The body ends at 60 = 0 modulo 4: the flags word and the byte follow.
    Bytes expected = kWordALittle;
    // The chunk size has to cover the trailer: 4 bytes of flags and 1 byte for the casing setting
    // raise it from 52 to 57.
    expected[4] = 52 + 5;
    for (uint8_t b : {8, 0, 0, 0, 1}) expected.push_back(b);
    EXPECT_EQ(file, expected);
    void* loaded = LoadCopy(engine_, file);
    ASSERT_NE(loaded, nullptr);
    const KnowledgeResource* kr = static_cast<KnowledgeResource*>(loaded);
    EXPECT_FALSE(kr->views->casingRulesEnabled(engine_, kr->body));
    Release(loaded);
    Release(unit);
}

// ---- What a load refuses ----------------------------------------------------------------------

TEST_F(LexicalUnitTest, LoadRefusesWhatCannotBeAnAutomaton) {
    // The weighted example has S 5 and T 7. Its first successors are 0, 2, 4, 5, 5 and the
    // sentinel 7, and its largest successor count is 2. The patches below start from these
    // numbers.
    const Bytes good = UnitChunk(kWeighted, false);
    // Offsets in the file: the header at 9, the alphabet at 24, the records
    // at 32 (A = 3, so two padding bytes), 8 bytes each.
    constexpr size_t kHeader = 9;
    constexpr size_t kRecords = 32;
    const size_t kMax = kRecords + 8 * 6;
    const size_t kSuccessors = kMax + 4;
    auto patch32 = [](Bytes b, size_t at, uint32_t v) {
        std::memcpy(&b[at], &v, 4);
        return b;
    };
    auto patch16 = [](Bytes b, size_t at, uint16_t v) {
        std::memcpy(&b[at], &v, 2);
        return b;
    };
    auto scale = [&](float f) {
        uint32_t bits;
        std::memcpy(&bits, &f, 4);
        return patch32(good, kHeader, bits);
    };
    // Record 1's first successor 2^31 further on, record 2's kept: both
    // counts near 2^31, with the largest count set to match, so that only
    // the wrap around 2^32 shows the decrease.
    auto wrapped = [&] {
        uint32_t first1;
        uint32_t first2;
        std::memcpy(&first1, &good[kRecords + 8], 4);
        std::memcpy(&first2, &good[kRecords + 2 * 8], 4);
        // With first successors 2 and 4, moved is 0x80000002. The count of record 0 is then
        // 0x80000002, and that of record 1 is 4 - 0x80000002, which wraps to 0x80000002 as well.
        // Checking differences alone would accept this, so a load has to compare the first
        // successors themselves.
        const uint32_t moved = first1 + 0x80000000u;
        const uint32_t count0 = moved;
        const uint32_t count1 = first2 - moved;
        return patch32(patch32(good, kRecords + 8, moved), kMax, count0 > count1 ? count0 : count1);
    };
    struct Case {
        const char* name;
        Bytes file;
    };
    // Most cases change a single field, so that one rule at a time is broken. A sentinel of 5
    // keeps the order of first successors intact and disagrees only with T. Successors must lie in
    // 1 to 4, since nothing may lead back to the start, and symbols in 0 to 2. An S of 0x20000000
    // times 8 bytes, or a T of 0x40000000 times 4, is exactly 2^32 and would wrap to a size of 0.
    const Case cases[] = {
        {"first successors wrap around 2^32", wrapped()},
        {"scale 0", scale(0.0f)},
        {"negative scale", scale(-1.0f)},
        {"infinite scale", scale(std::numeric_limits<float>::infinity())},
        {"NaN scale", scale(std::numeric_limits<float>::quiet_NaN())},
        {"no record", UnitChunk({{}, {}}, false)},
        {"sentinel beyond T", patch32(good, kRecords + 5 * 8, 8)},
        {"sentinel below T", patch32(good, kRecords + 5 * 8, 5)},
        {"T beyond the sentinel", patch32(good, kHeader + 10, 8)},
        {"record 0 not at 0", patch32(good, kRecords, 1)},
        {"first successors decrease", patch32(good, kRecords + 2 * 8, 1)},
        {"first successor beyond T", patch32(good, kRecords + 3 * 8, 9)},
        {"successor 0", patch32(good, kSuccessors, 0)},
        {"successor S", patch32(good, kSuccessors + 4, 5)},
        {"successor far beyond S", patch32(good, kSuccessors + 4, 0xFFFFFFFF)},
        {"symbol beyond the alphabet", patch16(good, kRecords + 8 + 4, 3)},
        {"largest successor count wrong", patch32(good, kMax, 3)},
        {"largest successor count 0", patch32(good, kMax, 0)},
        {"S beyond 32-bit sizes", patch32(good, kHeader + 6, 0x20000000)},
        {"T beyond 32-bit sizes", patch32(good, kHeader + 10, 0x40000000)},
        {"S beyond the chunk", patch32(good, kHeader + 6, 1000)},
        {"cut short", Bytes(good.begin(), good.end() - 1)},
    };
    for (const Case& c : cases) {
        void* loaded = LoadCopy(engine_, c.file);
        EXPECT_EQ(loaded, nullptr) << c.name;
        EXPECT_EQ(Error(), QR_ERR_IO_FAILURE) << c.name;
        std::vector<uint8_t> storage;
        // Every bad file must fail the in-place load as well, where no copying step stands between
        // the bytes and the unit. Offset 1 makes the checks read misaligned fields.
        EXPECT_EQ(LoadInPlace(c.file, 1, &storage), nullptr) << c.name;
        EXPECT_EQ(Error(), QR_ERR_IO_FAILURE) << c.name;
    }
    // The untouched file loads.
    void* loaded = LoadCopy(engine_, good);
    ASSERT_NE(loaded, nullptr);
    Release(loaded);
}

TEST(LexicalUnitLoadCost, DeclaredCountsCostOnlyWhatArrives) {
    // A file of a few dozen bytes whose chunk declares 4 GB and whose unit
    // declares 100 million successors: the load is refused when the bytes
    // end, having held no more than a small multiple of what arrived.
    const int64_t hostBefore = Host().liveBlocks;
    // This test builds its own engine because it measures the peak memory use and checks the
    // balance when the engine is destroyed.
    PlatformTable platform{SizedRoutines(), nullptr, nullptr};
    EngineHandle* engine = qrCreateEngine(QR_ENGINE_VERSION, &platform);
    ASSERT_NE(engine, nullptr);
    ASSERT_TRUE(qrInstallLinguisticKinds(engine));
    const uint32_t start = BytesInUse(engine);
    constexpr uint32_t kMany = 100000000;
    for (bool manyStates : {true, false}) {
        // S records or T successors declared, 32 bytes of records given.
        ChunkBuilder c(false);
        c.U8(5).F32(1.0f).U16(1).U32(manyStates ? kMany : 1).U32(manyStates ? 0 : kMany);
        c.Align2().U16(kA).Align4();
        c.U32(0).U16(0xFFFF).U8(0x80).U8(0);
        // In the successor case this is the sentinel, and it agrees with the declared T, so the
        // records alone do not give the file away. In the other case it is an ordinary second
        // record.
        c.U32(manyStates ? 0 : kMany).U16(0xFFFF).U8(0x80).U8(0);
        c.U32(1).U32(1).U32(1).U32(1);
        const Bytes file = c.FinishDeclaring(0xFFFFFFF0u);
        ByteSource source(file);
        const uint32_t peakBefore = Stat(engine, QR_PROP_PEAK_BYTES);
        EXPECT_EQ(qrLoadResource(engine, ByteSource::Read, &source), nullptr);
        EXPECT_EQ(qrGetLastError(engine), QR_ERR_IO_FAILURE);
        while (qrGetLastError(engine) != 0) {
        }
        // Reserving the declared arrays up front would take 800 MB for the records at 8 bytes
        // each, or 400 MB for the successors at 4. A limit of 512 KB therefore shows that memory
        // grows with the bytes read.
        EXPECT_LT(Stat(engine, QR_PROP_PEAK_BYTES) - peakBefore, 512u * 1024u)
            << (manyStates ? "states" : "successors");
    }
    DestroyChecked(engine, start, hostBefore);
}

// ---- Allocation failures -----------------------------------------------------------------------

TEST_F(LexicalUnitTest, EveryAllocationFailureOfStoreAndLoad) {
    void* unit = UnitWith(kWeighted);
    Bytes good;
    ASSERT_TRUE(Store(engine_, unit, 0, &good));
    const uint32_t before = BytesInUse(engine_);
    // Lets the first allocation fail, then the second, and so on, until the store makes fewer than
    // n allocations and succeeds. Each failed round must report the shortage and return the byte
    // count to its earlier value. Passing 0 disarms the failure before the checks, which may
    // allocate themselves.
    for (int64_t n = 1;; ++n) {
        Bytes file;
        FailAllocationAt(n);
        const bool ok = Store(engine_, unit, 0, &file);
        FailAllocationAt(0);
        if (ok) {
            EXPECT_EQ(file, good);
            break;
        }
        EXPECT_EQ(Error(), QR_ERR_OUT_OF_MEMORY) << "store, allocation " << n;
        EXPECT_EQ(BytesInUse(engine_), before) << "store, allocation " << n;
    }
    for (int inPlace = 0; inPlace < 2; ++inPlace) {
        int64_t n = 1;
        for (;; ++n) {
            std::vector<uint8_t> storage;
            FailAllocationAt(n);
            void* r = inPlace ? LoadInPlace(good, 3, &storage) : LoadCopy(engine_, good);
            FailAllocationAt(0);
            if (r != nullptr) {
                EXPECT_EQ(AutomatonOf(r), kWeighted);
                Release(r);
                break;
            }
            EXPECT_EQ(Error(), QR_ERR_OUT_OF_MEMORY) << "load, allocation " << n;
            EXPECT_EQ(BytesInUse(engine_), before) << "load, allocation " << n;
        }
        // If the first round had succeeded, no allocation would have been made to fail and the
        // loop would have proved nothing.
        EXPECT_GT(n, 1);
    }
    Release(unit);
}

TEST_F(LexicalUnitTest, AutomatonInitFreesWhatItTookWhenMemoryRunsOut) {
    const auto* cls = static_cast<const ClassDescriptor*>(
        engine_->services->slot[SLOT_LEXICAL_AUTOMATON_CLASS].table);
    // The span holds the mapped flag at 0, S at 4, T at 8 and A at 12. Bytes 0 to 3 stay zero, so
    // the automaton owns its arrays and has to allocate them.
    uint8_t span[14] = {};
    const uint32_t s = 5;
    const uint32_t t = 9;
    const uint16_t a = 3;
    std::memcpy(span + 4, &s, 4);
    std::memcpy(span + 8, &t, 4);
    std::memcpy(span + 12, &a, 2);
    // The instance, the records, the successors and the alphabet.
    for (int64_t n = 1;; ++n) {
        FailAllocationAt(n);
        void* automaton = Object_createWithBytes(engine_, cls, span, sizeof span);
        FailAllocationAt(0);
        if (automaton == nullptr) {
            EXPECT_EQ(Error(), QR_ERR_OUT_OF_MEMORY) << n;
            EXPECT_EQ(BytesInUse(engine_), startBytes_) << n;
            continue;
        }
        // Four allocations fail in turn and the fifth round goes through. A further allocation in
        // the automaton's setup changes this number.
        EXPECT_EQ(n, 5);
        const LexicalAutomaton* la = static_cast<LexicalAutomaton*>(automaton);
        EXPECT_EQ(la->stateCount, s);
        EXPECT_EQ(la->alphabetSize, a);
        EXPECT_EQ(LexicalAutomaton_successorTotal(la), t);
        Object_destroy(engine_, automaton);
        break;
    }
}

TEST_F(LexicalUnitTest, AutomatonSpanForms) {
    // The export's 10 bytes {mapped 0, S, A}: no successor array, and the
    // last two bytes are A. Shorter spans stop early.
    const auto* cls = static_cast<const ClassDescriptor*>(
        engine_->services->slot[SLOT_LEXICAL_AUTOMATON_CLASS].table);
    struct Case {
        std::vector<uint8_t> span;
        uint8_t mapped;
        uint32_t states;
        uint16_t alphabet;
        bool withStates;
        bool withSuccessors;
    };
    // Three bytes are too short for even the mapped flag to count, so it stays 0 although the
    // first byte is 1. In the 14-byte forms T is 2 and A moves to offset 12. The mapped form gets
    // its counts but no arrays, since those are to point into memory held elsewhere.
    const Case cases[] = {
        {{}, 0, 0, 0, false, false},
        {{1, 0, 0}, 0, 0, 0, false, false},
        {{0, 0, 0, 0, 4, 0, 0, 0, 3, 0}, 0, 4, 3, true, false},
        {{0, 0, 0, 0, 4, 0, 0, 0, 2, 0, 0, 0, 3, 0}, 0, 4, 3, true, true},
        {{1, 0, 0, 0, 4, 0, 0, 0, 2, 0, 0, 0, 3, 0}, 1, 4, 3, false, false},
    };
    for (const Case& c : cases) {
        auto* a = static_cast<LexicalAutomaton*>(
            Object_createWithBytes(engine_, cls, c.span.data(), static_cast<uint32_t>(c.span.size())));
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->mapped, c.mapped);
        EXPECT_EQ(a->stateCount, c.states);
        EXPECT_EQ(a->alphabetSize, c.alphabet);
        EXPECT_EQ(a->states != nullptr, c.withStates);
        EXPECT_EQ(a->successors != nullptr, c.withSuccessors);
        if (c.withSuccessors) {
            EXPECT_EQ(LexicalAutomaton_successorTotal(a), 2u);
        }
        EXPECT_EQ(a->maxSuccessors, 0u);
        Object_destroy(engine_, a);
    }
}

}  // namespace
