// knowledge_resource_test.cc - the knowledge resource class: kind dispatch,
// the kind byte and information trailer of the stored form in both byte
// orders, command 108, attribute routing, what loading refuses, and the
// install step.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/linguistic/knowledge_resource.h"
#include "engine/linguistic/subset_knowledge.h"
#include "tests/support/byte_streams.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/test_host.h"

namespace {

using Bytes = std::vector<uint8_t>;

using qrtest::ByteSource;
using qrtest::ChunkBuilder;
using qrtest::CollectBytes;

// A subset knowledge body without rules (it ends at a position of 1 modulo
// 4), followed by a trailer with every field.
Bytes FullTrailer(bool big) {
    // The initializer fills the rest of the 56 bytes with zeros, so the stored field is "abc" plus
    // 53 zero bytes and a store of the loaded record can be compared byte for byte.
    char name[56] = "abc";
    ChunkBuilder b(big);
    // Kind byte 1 and a rule count of 0 make a five-byte body. The trailer then runs: padding to
    // 8, flags to 12, name to 68, setting to 72, reserved paths to 76, casing byte to 77, padding
    // to 80, cost scale to 84, path limit to 88.
    b.U8(1).U32(0);
    b.Align4().U32(0x3F);
    b.Align4().Raw(name, sizeof name);
    b.Align4().U32(0x11223344);
    b.Align4().U32(0x55667788);
    b.Align4().U8(1);
    // This alignment does real work: the casing byte ends at 77, so three zero bytes bring the
    // float to 80. The alignments before the name, the two words after it and the casing byte add
    // nothing.
    b.Align4().F32(1.5f);
    b.Align4().U32(9);
    return b.Finish();
}

// Loads chunks by copy or in place, stores them back and looks directly into the resource record.
// The helpers use non-fatal expectations, so a test has to check a loaded pointer itself before it
// reads through it.
class KnowledgeResourceTest : public qrtest::EngineTest {
protected:
    // The cast is unchecked, so it may only be given a resource of the knowledge class.
    static KnowledgeResource* Res(void* resource) {
        return static_cast<KnowledgeResource*>(resource);
    }

    // The source is a local that ends with this call, so the load has to take everything it needs
    // from it before returning. The caller releases the result.
    void* LoadCopy(const Bytes& bytes) {
        ByteSource source(bytes);
        return qrLoadResource(engine_, ByteSource::Read, &source);
    }

    // Puts the chunk behind a number of 0xEE filler bytes, so that offsets 0 to 3 give it every
    // alignment modulo 4. The buffer belongs to the caller and has to stay unchanged until the
    // resource is released, because a resource loaded in place may point into it.
    void* LoadInPlace(const Bytes& bytes, size_t offset, Bytes* buffer) {
        buffer->assign(offset, 0xEE);
        buffer->insert(buffer->end(), bytes.begin(), bytes.end());
        return qrLoadResourceFromMemory(engine_, buffer->data() + offset,
                                        static_cast<uint32_t>(bytes.size()));
    }

    // The flags choose the byte order; the tests below expect 0 to give the little-endian form. If
    // the store fails, the test is marked as failed and whatever bytes were collected so far are
    // returned.
    Bytes Store(void* resource, uint32_t flags) {
        Bytes out;
        EXPECT_TRUE(qrStoreResource(engine_, resource, CollectBytes, &out, flags));
        return out;
    }

    void Release(void* resource) { EXPECT_TRUE(qrReleaseResource(engine_, resource)); }

    // A resource record of a kind, outside the engine's lists: enough for
    // the class's command, whose checks look only at the kind.
    static KnowledgeResource Fake(uint8_t kind) {
        // Static, because the record is returned by value and its body pointer has to stay valid
        // afterwards. All fakes share this one byte, so none of them may be released or handed to
        // code that reads a real body.
        static uint8_t dummyBody;
        KnowledgeResource kr{};
        kr.kind = kind;
        kr.body = kind == KNOWLEDGE_KIND_ABSENT ? nullptr : &dummyBody;
        return kr;
    }
};

// An engine as charforge makes it: character tables, no linguistic kinds.
class WithoutKindsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Zero switches injected allocation failures off, so a setting left by an earlier test
        // cannot make the engine creation fail.
        qrtest::FailAllocationAt(0);
        // Taken before the engine exists, so that the teardown can compare the host's live blocks
        // with the state before any of the engine's allocations.
        hostLiveBefore_ = qrtest::Host().liveBlocks;
        PlatformTable platform{qrtest::ToolStyleRoutines(), nullptr, nullptr};
        engine_ = qrCreateEngine(QR_ENGINE_VERSION, &platform);
        ASSERT_NE(engine_, nullptr);
        ASSERT_TRUE(qrInstallCharMap(engine_));
        // Measured after the character tables are installed. They count as part of the engine's
        // normal state, and only what a test itself leaves behind shows up as a difference.
        startBytes_ = qrtest::BytesInUse(engine_);
    }
    void TearDown() override {
        // GoogleTest runs the teardown even after a fatal failure in SetUp, so the engine may be
        // null here when its creation failed.
        if (engine_ != nullptr) qrtest::DestroyChecked(engine_, startBytes_, hostLiveBefore_);
    }
    int32_t LastError() { return qrGetLastError(engine_); }

    EngineHandle* engine_ = nullptr;
    uint32_t startBytes_ = 0;
    int64_t hostLiveBefore_ = 0;
};

// ---- Kind dispatch ------------------------------------------------------------------

TEST_F(KnowledgeResourceTest, KindEntriesOfSubsetKnowledge) {
    const uint32_t selectors[] = {KIND_CREATE,     KIND_DESTROY, KIND_LOAD_COPY,
                                  KIND_LOAD_IN_PLACE, KIND_STORED_SIZE, KIND_STORE,
                                  KIND_COMMAND,    KIND_GET_ATTRIBUTE};
    for (uint32_t selector : selectors) {
        const KnowledgeKindEntry entry =
            KnowledgeResource_kindEntry(engine_, KNOWLEDGE_KIND_SUBSET, selector);
        // The loop asks only that some function is answered for each selector, not which field
        // holds it. The exact values are compared below for the table, the body size and the two
        // load functions.
        const bool present = entry.create != nullptr || entry.destroy != nullptr ||
                             entry.load != nullptr || entry.storedSize != nullptr ||
                             entry.store != nullptr || entry.command != nullptr ||
                             entry.getAttribute != nullptr;
        EXPECT_TRUE(present) << "selector " << selector;
    }
    EXPECT_EQ(KnowledgeResource_kindEntry(engine_, 1, KIND_TABLE).table, &kSubsetKnowledgeOps);
    EXPECT_EQ(KnowledgeResource_kindEntry(engine_, 1, KIND_BODY_SIZE).bodySize,
              sizeof(SubsetKnowledge));
    EXPECT_EQ(KnowledgeResource_kindEntry(engine_, 1, KIND_LOAD_COPY).load,
              &SubsetKnowledge_loadCopy);
    EXPECT_EQ(KnowledgeResource_kindEntry(engine_, 1, KIND_LOAD_IN_PLACE).load,
              &SubsetKnowledge_loadInPlace);

    // Unknown selectors and kinds answer nothing.
    for (uint32_t selector : {20u, 1u, 40u}) {
        const KnowledgeKindEntry entry = KnowledgeResource_kindEntry(engine_, 1, selector);
        EXPECT_EQ(entry.bodySize, 0u);
        EXPECT_EQ(entry.table, nullptr);
        EXPECT_EQ(entry.create, nullptr);
    }
    // Values on both sides of the range 1 to 5 that the tests use for kinds, up to the largest
    // that fits the kind byte.
    for (uint32_t kind : {0u, 6u, 127u, 255u}) {
        EXPECT_EQ(KnowledgeResource_kindEntry(engine_, kind, KIND_TABLE).table, nullptr);
        EXPECT_EQ(KnowledgeResource_kindEntry(engine_, kind, KIND_BODY_SIZE).bodySize, 0u);
    }
}

TEST_F(WithoutKindsTest, OnlySubsetKnowledgeExists) {
    // Kinds 2 to 5 are valid numbers, but this fixture never runs the linguistic install step, so
    // their entries stay empty while kind 1 still works.
    for (uint32_t kind = 2; kind <= 5; ++kind) {
        EXPECT_EQ(KnowledgeResource_kindEntry(engine_, kind, KIND_TABLE).table, nullptr);
    }
    for (uint32_t type : {QR_TYPE_LEXICON, QR_TYPE_CLASS_BIGRAM, QR_TYPE_SINGLE_VALUE,
                          QR_TYPE_LEXICAL_UNIT}) {
        EXPECT_EQ(qrCreateResource(engine_, type, nullptr, 0), nullptr) << type;
        EXPECT_EQ(LastError(), QR_ERR_INVALID_OPERATION) << type;
    }
    void* subset = qrCreateResource(engine_, QR_TYPE_SUBSET_KNOWLEDGE, nullptr, 0);
    ASSERT_NE(subset, nullptr);
    EXPECT_TRUE(qrReleaseResource(engine_, subset));
}

TEST_F(WithoutKindsTest, StoredLexiconIsRefused) {
    // A chunk whose kind byte is 2, loaded where no lexicon kind is
    // installed.
    const Bytes stored = ChunkBuilder(false).U8(2).U32(0).U32(0).Finish();
    ByteSource source(stored);
    EXPECT_EQ(qrLoadResource(engine_, ByteSource::Read, &source), nullptr);
    // Creating a lexicon without its kind gives an invalid operation, as the test above shows, but
    // loading one reports an I/O failure: to the loader, the kind byte is bad input.
    EXPECT_EQ(LastError(), QR_ERR_IO_FAILURE);
}

// ---- Loading ------------------------------------------------------------------------

TEST_F(KnowledgeResourceTest, LoadingRefusesKindsAndVersionsItCannotRead) {
    struct Case {
        const char* name;
        Bytes stored;
        int32_t error;
    };
    // The kind cases use a supported version and the version case a valid body, so each chunk has
    // a single reason to be refused. The last one has an empty body, so that even the kind byte is
    // missing.
    const Case cases[] = {
        {"kind 0", ChunkBuilder(false).U8(0).U32(0).Finish(), QR_ERR_IO_FAILURE},
        {"kind 6", ChunkBuilder(false).U8(6).U32(0).Finish(), QR_ERR_IO_FAILURE},
        {"kind 255", ChunkBuilder(false).U8(255).U32(0).Finish(), QR_ERR_IO_FAILURE},
        {"version 511", ChunkBuilder(false).U8(1).U32(0).Finish(511), QR_ERR_INVALID_OPERATION},
        {"no kind byte", ChunkBuilder(false).Finish(), QR_ERR_IO_FAILURE},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LoadCopy(c.stored), nullptr) << c.name;
        // Only the front of the drained list is compared, so further errors recorded while the
        // load backs out are not pinned down. Draining also empties the list, so the in-place load
        // below is judged by its own errors.
        EXPECT_EQ(DrainErrors().front(), c.error) << c.name;
        Bytes buffer;
        EXPECT_EQ(LoadInPlace(c.stored, 0, &buffer), nullptr) << c.name;
        EXPECT_EQ(DrainErrors().front(), c.error) << c.name;
    }
    // Version 513 is read as 512 is.
    void* loaded = LoadCopy(ChunkBuilder(false).U8(1).U32(0).Finish(513));
    ASSERT_NE(loaded, nullptr);
    Release(loaded);
}

// ---- Information trailer ------------------------------------------------------------

TEST_F(KnowledgeResourceTest, CasingTrailerAfterAnUnalignedBody) {
    // The body ends at 1 modulo 4: three zero bytes, the flags word 8 and
    // the casing byte follow.
    for (bool big : {false, true}) {
        const Bytes stored = ChunkBuilder(big).U8(1).U32(0).Align4().U32(8).Align4().U8(1).Finish();
        // The eight header bytes come first. The body takes 5, the padding 3, the flags word 4 and
        // the casing byte 1, which makes 13; no padding follows the last field.
        ASSERT_EQ(stored.size(), 8u + 13);
        // Index 13 is the 8 header bytes plus the 5 body bytes, so these three are the padding
        // before the flags word.
        EXPECT_EQ(Bytes(stored.begin() + 13, stored.begin() + 16), (Bytes{0, 0, 0}));
        void* loaded = LoadCopy(stored);
        ASSERT_NE(loaded, nullptr) << "big " << big;
        EXPECT_EQ(Res(loaded)->info.flags, 8u);
        EXPECT_EQ(Res(loaded)->info.casingRulesDisabled, 1);
        // The stored size leaves out the eight-byte chunk header, hence 13 and not 21.
        EXPECT_EQ(KnowledgeResource_storedSize(engine_, loaded, 0), 13u);
        EXPECT_EQ(Store(loaded, big ? QR_STORE_BIG_ENDIAN : QR_STORE_LITTLE_ENDIAN), stored);
        Release(loaded);
    }
}

TEST_F(KnowledgeResourceTest, EveryTrailerFieldRoundTripsInBothOrders) {
    const Bytes little = FullTrailer(false);
    const Bytes big = FullTrailer(true);
    ASSERT_EQ(little.size(), 8u + 88);
    for (const Bytes* stored : {&little, &big}) {
        void* loaded = LoadCopy(*stored);
        ASSERT_NE(loaded, nullptr);
        const KnowledgeInfo& info = Res(loaded)->info;
        EXPECT_EQ(info.flags, 0x3Fu);
        EXPECT_EQ(std::string(info.name), "abc");
        EXPECT_EQ(info.setting, 0x11223344u);
        EXPECT_EQ(info.reservedPaths, 0x55667788u);
        EXPECT_EQ(info.casingRulesDisabled, 1);
        EXPECT_EQ(info.costScale, 1.5f);
        EXPECT_EQ(info.pathLimit, 9u);
        EXPECT_EQ(KnowledgeResource_storedSize(engine_, loaded, 0), 88u);
        // Each loaded copy is stored in both orders, whichever order it came from. This shows that
        // the fields are held as values and not as the bytes that were read.
        EXPECT_EQ(Store(loaded, QR_STORE_LITTLE_ENDIAN), little);
        EXPECT_EQ(Store(loaded, QR_STORE_BIG_ENDIAN), big);
        Release(loaded);
    }
    // Four consecutive offsets put the words and the float of the trailer at every address modulo
    // 4, so an in-place load cannot rely on the caller's alignment.
    for (size_t offset = 0; offset < 4; ++offset) {
        Bytes buffer;
        void* loaded = LoadInPlace(little, offset, &buffer);
        ASSERT_NE(loaded, nullptr) << "offset " << offset;
        EXPECT_EQ(Res(loaded)->info.pathLimit, 9u);
        EXPECT_EQ(std::string(Res(loaded)->info.name), "abc");
        EXPECT_EQ(Store(loaded, 0), little);
        Release(loaded);
    }
}

TEST_F(KnowledgeResourceTest, FlagBitsWithoutFieldsAreKept) {
    const Bytes stored =
        ChunkBuilder(false).U8(1).U32(0).Align4().U32(0x80000008u).Align4().U8(0).Finish();
    void* loaded = LoadCopy(stored);
    ASSERT_NE(loaded, nullptr);
    // Bit 31 names no field but survives loading and storing, unlike in command 108, which keeps
    // only bits 0 to 5. Bit 3 is kept too, although its casing byte is 0.
    EXPECT_EQ(Res(loaded)->info.flags, 0x80000008u);
    EXPECT_EQ(Store(loaded, 0), stored);
    Release(loaded);
}

TEST_F(KnowledgeResourceTest, EmptyNameIsNeitherStoredNorCounted) {
    const char empty[56] = {};
    const Bytes stored = ChunkBuilder(false).U8(1).U32(0).Align4().U32(1).Raw(empty, 56).Finish();
    void* loaded = LoadCopy(stored);
    ASSERT_NE(loaded, nullptr);
    // This has to be checked before the size is asked for, because the sizing call changes the
    // flags.
    EXPECT_EQ(Res(loaded)->info.flags, 1u);
    // Computing the size clears the name bit when the name is empty. With no bit left there is no
    // trailer at all, and the 64 bytes of padding, flags and name shrink to the 5 body bytes plus
    // nothing.
    EXPECT_EQ(KnowledgeResource_storedSize(engine_, loaded, 0), 5u);
    EXPECT_EQ(Res(loaded)->info.flags, 0u);
    EXPECT_EQ(Store(loaded, 0), ChunkBuilder(false).U8(1).U32(0).Finish());
    Release(loaded);
}

TEST_F(KnowledgeResourceTest, NoTrailerWhenOnlyPaddingAndFlagsFit) {
    // Seven bytes after the body: the padding and a flags word, no field.
    const Bytes stored = ChunkBuilder(false).U8(1).U32(0).Align4().U32(0x3F).Finish();
    void* loaded = LoadCopy(stored);
    ASSERT_NE(loaded, nullptr);
    // The flags word claims all six fields, yet the load succeeds and leaves the flags at 0. With
    // no byte behind the flags word the remainder is ignored as a whole, while a field that is
    // only partly there is refused, as the next test shows.
    EXPECT_EQ(Res(loaded)->info.flags, 0u);
    Release(loaded);
}

TEST_F(KnowledgeResourceTest, TrailerFieldsBeyondTheChunkAreRefused) {
    char name[56] = "n";
    struct Case {
        const char* name;
        Bytes stored;
    };
    // Each chunk has bytes behind its flags word but fewer than the flags ask for: the name
    // without the five fields after it, 2 of the 4 bytes of the path limit, and 20 of the 56 bytes
    // of the name.
    const Case cases[] = {
        {"all fields, only the name",
         ChunkBuilder(false).U8(1).U32(0).Align4().U32(0x3F).Raw(name, 56).Finish()},
        {"path limit cut",
         ChunkBuilder(false).U8(1).U32(0).Align4().U32(0x20).U16(9).Finish()},
        {"name cut", ChunkBuilder(false).U8(1).U32(0).Align4().U32(0x01).Raw(name, 20).Finish()},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LoadCopy(c.stored), nullptr) << c.name;
        EXPECT_EQ(DrainErrors().front(), QR_ERR_IO_FAILURE) << c.name;
        Bytes buffer;
        EXPECT_EQ(LoadInPlace(c.stored, 3, &buffer), nullptr) << c.name;
        EXPECT_EQ(DrainErrors().front(), QR_ERR_IO_FAILURE) << c.name;
    }
    // The rules before a bad trailer are not left behind either.
    const Bytes withRules = ChunkBuilder(false)
                                .U8(1).U32(1).U16(1).U16(0)
                                .Align4().U32(0x3F).Raw(name, 56).Finish();
    EXPECT_EQ(LoadCopy(withRules), nullptr);
    DrainErrors();
}

// ---- Command 108 -----------------------------------------------------------------

TEST_F(KnowledgeResourceTest, SetInfoIsForLexiconsClassBigramsAndLexicalUnits) {
    KnowledgeInfo record{};
    record.flags = 0x10;
    record.costScale = 2.0f;
    // The kind alone decides here: the record is complete and valid for its flags, and the same
    // record is accepted for the kinds in the next loop.
    for (uint8_t kind : {1, 4, 255}) {
        KnowledgeResource kr = Fake(kind);
        EXPECT_FALSE(
            KnowledgeResource_command(engine_, &kr, QR_CMD_SET_INFO, &record, sizeof record));
        EXPECT_EQ(DrainErrors(), std::vector<int32_t>{QR_ERR_INVALID_OPERATION}) << int(kind);
    }
    for (uint8_t kind : {2, 3, 5}) {
        KnowledgeResource kr = Fake(kind);
        EXPECT_TRUE(
            KnowledgeResource_command(engine_, &kr, QR_CMD_SET_INFO, &record, sizeof record));
        EXPECT_EQ(kr.info.flags, 0x10u) << int(kind);
        EXPECT_EQ(kr.info.costScale, 2.0f);
    }
    // Through the interface, on a subset knowledge resource.
    void* subset = qrCreateResource(engine_, QR_TYPE_SUBSET_KNOWLEDGE, nullptr, 0);
    ASSERT_NE(subset, nullptr);
    EXPECT_FALSE(qrSendResourceCommand(engine_, subset, QR_CMD_SET_INFO, &record, sizeof record));
    EXPECT_EQ(DrainErrors(), std::vector<int32_t>{QR_ERR_INVALID_OPERATION});
    Release(subset);
}

TEST_F(KnowledgeResourceTest, SetInfoRecordMustReachItsHighestField) {
    struct Case {
        uint32_t flags;
        uint32_t size;
        bool ok;
    };
    // The needed size is where the highest named field ends: 4 for the flags alone, 60 with the
    // name, 64 with the setting, 68 with the reserved paths, 69 with the casing byte, 76 with the
    // cost scale and 80 with the path limit. So 0x30 fails at 76, and 0x21 fails at 79 although
    // the name fits. 0xC0 names no field and needs only 4.
    const Case cases[] = {
        {0x00, 3, false}, {0x00, 4, true},  {0x01, 59, false}, {0x01, 60, true},
        {0x02, 63, false}, {0x02, 64, true}, {0x04, 67, false}, {0x04, 68, true},
        {0x08, 68, false}, {0x08, 69, true}, {0x10, 75, false}, {0x10, 76, true},
        {0x30, 76, false}, {0x30, 80, true}, {0x21, 79, false}, {0xC0, 4, true},
    };
    for (const Case& c : cases) {
        KnowledgeResource kr = Fake(KNOWLEDGE_KIND_LEXICAL_UNIT);
        // The record is always full-sized in memory; only the size passed to the command varies.
        KnowledgeInfo record{};
        record.flags = c.flags;
        EXPECT_EQ(KnowledgeResource_command(engine_, &kr, QR_CMD_SET_INFO, &record, c.size) != 0,
                  c.ok)
            << std::hex << c.flags << " " << std::dec << c.size;
        // A refusal records exactly one error and a success none.
        EXPECT_EQ(DrainErrors(), c.ok ? std::vector<int32_t>{} : std::vector<int32_t>{4});
        // Only bits 0-5 name fields.
        EXPECT_EQ(kr.info.flags, c.ok ? (c.flags & 0x3F) : 0u);
    }
}

TEST_F(KnowledgeResourceTest, SetInfoCopiesTheFieldsItsFlagsName) {
    KnowledgeResource kr = Fake(KNOWLEDGE_KIND_LEXICON);
    // Old contents that would show through if the command copied the new name without clearing the
    // rest of the field.
    std::memset(kr.info.name, 'x', sizeof kr.info.name);
    kr.info.setting = 7;

    // The caller's record at an odd address.
    KnowledgeInfo record{};
    record.flags = 0x3D;  // everything but the setting
    // Nine bytes, so the text after the inner zero is part of the record. The loop below expects
    // zeros from index 4 on, which means copying stops at the terminator and the remainder is
    // cleared.
    std::memcpy(record.name, "name\0junk", 9);
    record.setting = 99;
    record.reservedPaths = 3;
    record.casingRulesDisabled = 1;
    record.costScale = 0.25f;
    record.pathLimit = 12;
    // One extra byte shifts the record off its natural alignment, so the command has to read its
    // words and its float without assuming aligned addresses.
    uint8_t buffer[1 + sizeof record];
    std::memcpy(buffer + 1, &record, sizeof record);
    ASSERT_TRUE(KnowledgeResource_command(engine_, &kr, QR_CMD_SET_INFO, buffer + 1,
                                          sizeof record));
    EXPECT_EQ(kr.info.flags, 0x3Du);
    EXPECT_EQ(std::string(kr.info.name, 4), "name");
    for (size_t i = 4; i < sizeof kr.info.name; ++i) EXPECT_EQ(kr.info.name[i], 0) << i;
    // Bit 1 is not in 0x3D, so the 99 in the record is ignored and the earlier 7 stays.
    EXPECT_EQ(kr.info.setting, 7u);
    EXPECT_EQ(kr.info.reservedPaths, 3u);
    EXPECT_EQ(kr.info.casingRulesDisabled, 1);
    EXPECT_EQ(kr.info.costScale, 0.25f);
    EXPECT_EQ(kr.info.pathLimit, 12u);

    // A later record keeps the bits it does not give; a 56-byte name needs
    // no terminator.
    KnowledgeInfo second{};
    second.flags = 0x03;
    std::memset(second.name, 'y', sizeof second.name);
    second.setting = 5;
    // 64 bytes reach exactly to the end of the setting, the highest field that flags 0x03 name.
    ASSERT_TRUE(KnowledgeResource_command(engine_, &kr, QR_CMD_SET_INFO, &second, 64));
    // The flags are merged and not replaced: 0x3D combined with 0x03 gives 0x3F.
    EXPECT_EQ(kr.info.flags, 0x3Fu);
    // The length is given explicitly because the name fills its whole field, and reading it as a C
    // string would run on into the setting.
    EXPECT_EQ(std::string(kr.info.name, 56), std::string(56, 'y'));
    EXPECT_EQ(kr.info.setting, 5u);
    EXPECT_EQ(kr.info.pathLimit, 12u);
}

TEST_F(KnowledgeResourceTest, OtherCommandsGoToTheKind) {
    KnowledgeResource absent = Fake(KNOWLEDGE_KIND_ABSENT);
    EXPECT_FALSE(KnowledgeResource_command(engine_, &absent, QR_CMD_COMPILE, nullptr, 0));
    EXPECT_EQ(DrainErrors(), std::vector<int32_t>{QR_ERR_INVALID_OPERATION});

    // Subset knowledge has commands 0 and 1 only.
    void* subset = qrCreateResource(engine_, QR_TYPE_SUBSET_KNOWLEDGE, nullptr, 0);
    ASSERT_NE(subset, nullptr);
    const TextDescriptor all{1, 0, 0, nullptr, nullptr, 0};
    EXPECT_FALSE(qrSendResourceCommand(engine_, subset, QR_CMD_COMPILE, &all, sizeof all));
    // The error differs from the one for the absent kind above: here the command reaches the kind,
    // which does not know its number. The same descriptor is accepted with the enable command, so
    // the descriptor is not the cause.
    EXPECT_EQ(DrainErrors(), std::vector<int32_t>{QR_ERR_INVALID_VALUE});
    EXPECT_TRUE(qrSendResourceCommand(engine_, subset, QR_CMD_SUBSET_ENABLE, &all, sizeof all));
    Release(subset);
}

// ---- Attributes ------------------------------------------------------------------

TEST_F(KnowledgeResourceTest, AttributeKeysAreRouted) {
    void* subset = qrCreateResource(engine_, QR_TYPE_SUBSET_KNOWLEDGE, nullptr, 0);
    ASSERT_NE(subset, nullptr);
    uint32_t value = 0;
    struct Case {
        uint32_t key;
        int32_t result;
        int32_t error;
    };
    const Case cases[] = {
        {QR_TYPE_SUBSET_KNOWLEDGE, 4, 0},
        {QR_TYPE_SUBSET_KNOWLEDGE_INTERNAL, 4, 0},
        // The resource's own typed key reaches the kind, which refuses it.
        {QR_KEY_TYPED | QR_TYPE_SUBSET_KNOWLEDGE_INTERNAL, -1, QR_ERR_INVALID_OPERATION},
        {QR_KEY_TYPED | QR_TYPE_LEXICON, -1, QR_ERR_INCOMPATIBLE_VALUE},
        {2u << 24 | QR_TYPE_SUBSET_KNOWLEDGE_INTERNAL, -1, QR_ERR_INVALID_VALUE},
    };
    for (const Case& c : cases) {
        // A successful query returns 4, the size of the uint32_t it fills, and a refused one
        // returns -1.
        EXPECT_EQ(qrGetProperty(engine_, c.key, QR_PROP_TYPE_ID, subset, &value), c.result)
            << std::hex << c.key;
        EXPECT_EQ(DrainErrors(), c.error == 0 ? std::vector<int32_t>{}
                                              : std::vector<int32_t>{c.error})
            << std::hex << c.key;
    }
    // The class itself also refuses scopes 1 and above 3.
    for (uint32_t scope : {1u, 4u, 255u}) {
        // The scope sits in the top byte of the key. The class is called directly here, so the
        // result does not depend on checks made in qrGetProperty.
        EXPECT_EQ(KnowledgeResource_getAttribute(engine_, subset, scope << 24 | 162, 3, &value),
                  -1);
        EXPECT_EQ(DrainErrors(), std::vector<int32_t>{QR_ERR_INVALID_VALUE});
    }
    // A resource that is not live.
    KnowledgeResource fake = Fake(KNOWLEDGE_KIND_SUBSET);
    // The fake has a valid kind and a body but was never entered in the engine's lists, so it is
    // refused as a handle.
    EXPECT_EQ(KnowledgeResource_getAttribute(engine_, &fake, 0, 3, &value), -1);
    EXPECT_EQ(DrainErrors(), std::vector<int32_t>{QR_ERR_INVALID_HANDLE});
    Release(subset);
}

// ---- With a lexicon ---------------------------------------------------------------

class LexiconInfoTest : public KnowledgeResourceTest {
protected:
    // A compiled-on-store lexicon of the words given, as wordforge feeds it.
    void* Lexicon(std::initializer_list<const char*> words) {
        void* lexicon = qrCreateResource(engine_, QR_TYPE_LEXICON, nullptr, 0);
        // A fatal assertion needs a function that returns void, so this one only records the
        // failure.
        EXPECT_NE(lexicon, nullptr);
        for (const char* word : words) {
            // The text is given by its start and end pointers; the end is the position of the
            // terminator, which is therefore not part of the word.
            const TextDescriptor text{1, 0, 0, word, word + std::strlen(word), 0};
            EXPECT_TRUE(
                qrSendResourceCommand(engine_, lexicon, QR_CMD_ADD_ENTRY, &text, sizeof text));
        }
        return lexicon;
    }
};

TEST_F(LexiconInfoTest, TypedKeysOfTheLexicon) {
    void* lexicon = Lexicon({"ab"});
    uint32_t value = 0;
    // The typed key names a different type than the resource has, so it is refused as
    // incompatible, although the same attribute is answered below under the lexicon's own key.
    EXPECT_EQ(qrGetProperty(engine_, QR_KEY_TYPED | QR_TYPE_CLASS_BIGRAM, 61, lexicon, &value),
              -1);
    EXPECT_EQ(DrainErrors(), std::vector<int32_t>{QR_ERR_INCOMPATIBLE_VALUE});
    EXPECT_EQ(qrGetProperty(engine_, QR_KEY_TYPED | QR_TYPE_LEXICON, 61, lexicon, &value), 4);
    // One word was added, so the answer is 1; the three-word lexicon further down answers 3.
    EXPECT_EQ(value, 1u);
    EXPECT_EQ(qrGetProperty(engine_, QR_TYPE_LEXICON, QR_PROP_TYPE_ID, lexicon, &value), 4);
    EXPECT_EQ(value, QR_TYPE_LEXICON);
    Release(lexicon);
}

TEST_F(LexiconInfoTest, SetInfoThroughTheInterface) {
    void* lexicon = Lexicon({"ab"});
    KnowledgeInfo record{};
    record.flags = 0x30;
    record.costScale = 0.5f;
    record.pathLimit = 3;
    // 76 bytes cover the cost scale but not the path limit, which ends at 80. The zero flags
    // checked below show that the field that did fit was not taken over either.
    EXPECT_FALSE(qrSendResourceCommand(engine_, lexicon, QR_CMD_SET_INFO, &record, 76));
    EXPECT_EQ(DrainErrors(), std::vector<int32_t>{QR_ERR_INVALID_VALUE});
    EXPECT_EQ(Res(lexicon)->info.flags, 0u);
    EXPECT_TRUE(qrSendResourceCommand(engine_, lexicon, QR_CMD_SET_INFO, &record, 80));
    EXPECT_EQ(Res(lexicon)->info.flags, 0x30u);
    EXPECT_EQ(Res(lexicon)->info.costScale, 0.5f);
    EXPECT_EQ(Res(lexicon)->info.pathLimit, 3u);
    Release(lexicon);
}

TEST_F(LexiconInfoTest, TrailerFollowsTheLexiconBodyAndComesBack) {
    // For each set of fields, the declared size is exactly what is written
    // (no filler, no overrun) and every field loads back, in both orders.
    const uint32_t flagSets[] = {0x08, 0x01, 0x3F, 0x24, 0x10};
    for (uint32_t flags : flagSets) {
        for (uint32_t order : {QR_STORE_LITTLE_ENDIAN, QR_STORE_BIG_ENDIAN}) {
            void* lexicon = Lexicon({"ab", "abc", "b"});
            KnowledgeInfo record{};
            record.flags = flags;
            std::strcpy(record.name, "words");
            // Four different bytes, here and in the path limit, so that a wrong byte order on the
            // way out or back changes the value.
            record.setting = 0x01020304;
            record.reservedPaths = 2;
            record.casingRulesDisabled = 1;
            record.costScale = -1.25f;
            record.pathLimit = 0xA0B0C0D0;
            ASSERT_TRUE(
                qrSendResourceCommand(engine_, lexicon, QR_CMD_SET_INFO, &record, sizeof record));
            const Bytes stored = Store(lexicon, order);
            ASSERT_GE(stored.size(), 8u);
            const bool big = order == QR_STORE_BIG_ENDIAN;
            // Bytes 4 to 7 of the chunk hold the size of what follows the eight-byte header, in
            // the byte order of the chunk. It is put together by hand so that the check does not
            // depend on the code that wrote it.
            const uint32_t declared =
                big ? (uint32_t{stored[4]} << 24 | uint32_t{stored[5]} << 16 |
                       uint32_t{stored[6]} << 8 | stored[7])
                    : (uint32_t{stored[7]} << 24 | uint32_t{stored[6]} << 16 |
                       uint32_t{stored[5]} << 8 | stored[4]);
            EXPECT_EQ(declared + 8, stored.size()) << std::hex << flags;
            EXPECT_EQ(stored[8], KNOWLEDGE_KIND_LEXICON);
            if (flags == 0x08) {
                // The last bytes: the flags word 8 at a multiple of 4, then the
                // casing byte.
                const size_t n = stored.size();
                // The flags word starts and ends at a multiple of 4 and the casing byte is the
                // last one, so the total leaves a remainder of 1.
                EXPECT_EQ(n % 4, 1u);
                EXPECT_EQ(stored[n - 1], 1);
                EXPECT_EQ(Bytes(stored.end() - 5, stored.end() - 1),
                          big ? (Bytes{0, 0, 0, 8}) : (Bytes{8, 0, 0, 0}));
            }
            void* loaded = LoadCopy(stored);
            ASSERT_NE(loaded, nullptr) << std::hex << flags;
            const KnowledgeInfo& info = Res(loaded)->info;
            EXPECT_EQ(info.flags, flags);
            // The record was filled completely, but only the named fields are stored, so only
            // those are compared after loading.
            if (flags & 0x01) {
                EXPECT_EQ(std::string(info.name), "words");
            }
            if (flags & 0x02) {
                EXPECT_EQ(info.setting, 0x01020304u);
            }
            if (flags & 0x04) {
                EXPECT_EQ(info.reservedPaths, 2u);
            }
            if (flags & 0x08) {
                EXPECT_EQ(info.casingRulesDisabled, 1);
            }
            if (flags & 0x10) {
                EXPECT_EQ(info.costScale, -1.25f);
            }
            if (flags & 0x20) {
                EXPECT_EQ(info.pathLimit, 0xA0B0C0D0u);
            }
            uint32_t words = 0;
            EXPECT_EQ(qrGetProperty(engine_, QR_KEY_TYPED | QR_TYPE_LEXICON, 61, loaded, &words),
                      4);
            EXPECT_EQ(words, 3u);
            // Storing the loaded lexicon again has to give the same bytes, which covers the
            // lexicon body as well as the trailer.
            EXPECT_EQ(Store(loaded, order), stored);
            Release(loaded);
            Release(lexicon);
        }
    }
}

// ---- Install step ----------------------------------------------------------------

TEST_F(KnowledgeResourceTest, InstallStep) {
    EXPECT_FALSE(qrInstallLinguisticKinds(nullptr));
    // Both handles borrow the pointers of the real engine and live on the stack, so they are never
    // destroyed as engines. Each lacks one of the two pointers the install step requires.
    EngineHandle noTable{engine_->data, nullptr};
    EXPECT_FALSE(qrInstallLinguisticKinds(&noTable));
    EngineHandle noData{nullptr, engine_->services};
    EXPECT_FALSE(qrInstallLinguisticKinds(&noData));

    // Again on an installed engine, and on a table whose size word is short:
    // the table is brought to its full size first.
    EXPECT_TRUE(qrInstallLinguisticKinds(engine_));
    // Makes the table claim one pointer less than its full size, so the call below has to restore
    // the size word before the slots are checked.
    engine_->services->slot[SLOT_SIZE].size = SERVICE_TABLE_SIZE - sizeof(void*);
    EXPECT_TRUE(qrInstallLinguisticKinds(engine_));
    EXPECT_EQ(engine_->services->slot[SLOT_SIZE].size, SERVICE_TABLE_SIZE);
    EXPECT_EQ(engine_->services->slot[SLOT_KNOWLEDGE_RESOURCE_CLASS].table,
              &kKnowledgeResourceOps);
    EXPECT_EQ(engine_->services->slot[SLOT_SUBSET_KNOWLEDGE_KIND].table, &kSubsetKnowledgeOps);
    void* subset = qrCreateResource(engine_, QR_TYPE_SUBSET_KNOWLEDGE, nullptr, 0);
    ASSERT_NE(subset, nullptr);
    Release(subset);
}

// ---- Allocation failures ---------------------------------------------------------

TEST_F(KnowledgeResourceTest, EveryAllocationFailureOfLoadingATrailerIsClean) {
    const Bytes little = FullTrailer(false);
    const Bytes big = FullTrailer(true);
    for (int inPlace = 0; inPlace < 2; ++inPlace) {
        for (const Bytes* stored : {&little, &big}) {
            // The in-place path is run with the little-endian chunk only.
            if (inPlace && stored == &big) continue;
            // Fails the first allocation, then the second, and so on, until a load finishes
            // without reaching the failing one. A load with three allocations would fail for n
            // from 1 to 3 and end the loop at n = 4, where only 3 attempts were made.
            for (int64_t n = 1;; ++n) {
                qrtest::FailAllocationAt(n);
                Bytes buffer;
                void* loaded = inPlace ? LoadInPlace(*stored, 1, &buffer) : LoadCopy(*stored);
                // Read before the next call to FailAllocationAt, so that the number belongs to the
                // load alone and not to the store below.
                const int64_t attempts = qrtest::Host().attempts;
                qrtest::FailAllocationAt(0);
                Bytes out;
                // Injection is off by now, so the store itself is not under test. Flags of 0 give
                // the little-endian form, which is why the big-endian chunk is compared with the
                // little one as well.
                const bool ok = loaded != nullptr &&
                                qrStoreResource(engine_, loaded, CollectBytes, &out, 0) &&
                                out == little;
                // Released before the leak check, since a live resource would count as in use.
                if (loaded != nullptr) qrReleaseResource(engine_, loaded);
                DrainErrors();
                qrtest::ExpectNoLeaks(engine_, startBytes_);
                if (attempts < n) {
                    EXPECT_TRUE(ok) << "nothing failed at " << n;
                    break;
                }
                EXPECT_EQ(loaded, nullptr) << "allocation " << n << " failed";
                // Without this the loop would go on to repeat the same failure for every further
                // allocation.
                if (HasFailure()) return;
            }
        }
    }
}

}  // namespace
