// recognizer_test.cc - recognizer objects through the public calls alone,
// with no engine class installed, as a caller of this system sees them: the
// creation errors, every parameter's default, checks and round trip, the
// object properties, attaching and detaching with their reference counts,
// and what the input, run and result calls answer on both recognizer types.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/core/qrhr.h"
#include "engine/recognition/recognizer.h"
#include "tests/recognition/bundle_helpers.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/guarded_pages.h"
#include "tests/support/test_host.h"

namespace {

using Bytes = std::vector<uint8_t>;
using qrtest::RefsOf;
using Refs = qrtest::Refs;
using Errors = std::vector<int32_t>;

class RecognizerTest : public qrtest::EngineTest {
protected:
    void TearDown() override {
        for (void* r : resources_) {
            if (qrtest::IsLive(engine_, r)) qrReleaseResource(engine_, r);
        }
        for (void* o : objects_) qrDestroyObject(engine_, o);
        qrtest::EngineTest::TearDown();
    }
    void* Recognizer(uint32_t type = QR_TYPE_RECOGNIZER) {
        void* o = qrCreateObject(engine_, type, 0);
        EXPECT_NE(o, nullptr);
        objects_.push_back(o);
        return o;
    }
    void* Keep(void* resource) {
        EXPECT_NE(resource, nullptr);
        resources_.push_back(resource);
        return resource;
    }
    void* Classifier() { return Keep(qrCreateResource(engine_, QR_TYPE_CHAR_CLASSIFIER, nullptr, 0)); }
    void* CompiledLexicon() {
        void* lexicon = Keep(qrCreateResource(engine_, QR_TYPE_LEXICON, nullptr, 0));
        const uint16_t word[] = {42, 43};
        EXPECT_TRUE(qrSendResourceCommand(engine_, lexicon, QR_CMD_ADD_WORD, word, sizeof word));
        EXPECT_TRUE(qrSendResourceCommand(engine_, lexicon, QR_CMD_COMPILE, nullptr, 0));
        return lexicon;
    }
    Bytes Get(void* o, uint32_t id, uint32_t size) {
        Bytes out(size, 0xEE);
        EXPECT_TRUE(qrGetParameter(engine_, o, id, out.data())) << id;
        return out;
    }

    std::vector<void*> objects_;
    std::vector<void*> resources_;
};

template <typename T>
Bytes BytesOf(const T& v) {
    Bytes b(sizeof v);
    std::memcpy(b.data(), &v, sizeof v);
    return b;
}

// ---- Creation -----------------------------------------------------------------------

TEST_F(RecognizerTest, OnlyTheTwoRecognizerTypesWithoutFlagsCanBeCreated) {
    struct Case {
        uint32_t type;
        uint32_t flags;
        bool ok;
    };
    const Case cases[] = {{9, 0, true},  {25, 0, true}, {9, 1, false}, {25, 0x80, false},
                          {1, 0, false}, {10, 0, false}, {26, 0, false}, {0, 0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + "/" + std::to_string(c.flags));
        void* o = qrCreateObject(engine_, c.type, c.flags);
        EXPECT_EQ(c.ok, o != nullptr);
        EXPECT_EQ(c.ok ? Errors{} : Errors{QR_ERR_INVALID_VALUE}, DrainErrors());
        if (o != nullptr) {
            EXPECT_TRUE(qrDestroyObject(engine_, o));
        }
    }
    EXPECT_EQ(nullptr, qrCreateObject(nullptr, 9, 0));
    // Behind the gate a flag byte makes a type word without methods.
    EXPECT_EQ(nullptr, Api(engine_)->createObject(engine_, 9, 1));
    EXPECT_EQ(Errors{QR_ERR_INVALID_VALUE}, DrainErrors());
    EXPECT_FALSE(qrDestroyObject(engine_, engine_));
    EXPECT_EQ(Errors{QR_ERR_INVALID_HANDLE}, DrainErrors());
}

TEST_F(RecognizerTest, ObjectPropertiesAnswerTypeFlagsStatusRangeAndAPoolSize) {
    struct Case {
        uint32_t key;
        uint32_t property;
        int32_t size;
        uint32_t value;  // when size > 0
        int32_t error;
    };
    const uint32_t scope1 = QR_KEY_KIND_SCOPE | 1;
    for (uint32_t type : {QR_TYPE_RECOGNIZER, QR_TYPE_RESTRICTED_RECOGNIZER}) {
        SCOPED_TRACE(type);
        void* o = Recognizer(type);
        const Case cases[] = {
            {0, QR_PROP_TYPE_ID, 4, type, 0},
            {type, QR_PROP_TYPE_ID, 4, type, 0},
            {0, 4, 1, 0, 0},
            {scope1, 10, 4, 1, 0},  // not ready: no engine class is installed
            {QR_KEY_KIND_SCOPE | 9, 10, 4, 1, 0},
            {scope1, 13, 2, 0, 0},
            {scope1, 14, 2, 0xFFFF, 0},
            {scope1, 11, -1, 0, QR_ERR_INVALID_VALUE},
            {2u << 24 | 9, 3, -1, 0, QR_ERR_INVALID_VALUE},
            {QR_KEY_TYPED | 9, 3, -1, 0, QR_ERR_INVALID_VALUE},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(c.key) + "/" + std::to_string(c.property));
            uint32_t out = 0;
            EXPECT_EQ(c.size, qrGetProperty(engine_, c.key, c.property, o, &out));
            if (c.size > 0) {
                EXPECT_EQ(c.value, out);
                EXPECT_EQ(c.size, qrGetProperty(engine_, c.key, c.property, o, nullptr));
            }
            EXPECT_EQ(c.error ? Errors{c.error} : Errors{}, DrainErrors());
        }
        // A suggested pool size: the peak, a fifth more and 1 KiB, in KiB.
        uint32_t suggested = 0;
        ASSERT_EQ(4, qrGetProperty(engine_, 0, 12, o, &suggested));
        const uint32_t p = qrtest::Stat(engine_, QR_PROP_PEAK_BYTES);
        EXPECT_EQ((p + p / 5 + 1024) & ~1023u, suggested);
        EXPECT_EQ(-1, qrGetProperty(engine_, scope1, 10, engine_, &suggested));
        EXPECT_EQ(Errors{QR_ERR_INVALID_HANDLE}, DrainErrors());
    }
}

TEST_F(RecognizerTest, APoolSizeIsNotSuggestedToAnEngineThatRunsOnAPool) {
    alignas(8) static uint8_t block[1 << 20];
    const MemoryPoolSpec pool{block, sizeof block};
    const PlatformTable platform{qrtest::ToolStyleRoutines(), &pool, nullptr};
    EngineHandle* engine = qrCreateEngine(QR_ENGINE_VERSION, &platform);
    ASSERT_NE(engine, nullptr);
    const uint32_t start = qrtest::BytesInUse(engine);
    void* o = qrCreateObject(engine, QR_TYPE_RECOGNIZER, 0);
    ASSERT_NE(o, nullptr);
    uint32_t out = 0;
    EXPECT_EQ(-1, qrGetProperty(engine, 0, 12, o, &out));
    EXPECT_EQ(QR_ERR_INVALID_OPERATION, qrGetLastError(engine));
    EXPECT_EQ(4, qrGetProperty(engine, 0, QR_PROP_TYPE_ID, o, &out));
    // beginInput starts a new peak and takes the pool's high water.
    ASSERT_TRUE(qrBeginInput(engine, o, 0));
    EXPECT_EQ(qrtest::Stat(engine, QR_PROP_BYTES_IN_USE), qrtest::Stat(engine, QR_PROP_PEAK_BYTES));
    EXPECT_GT(qrtest::Stat(engine, QR_PROP_POOL_HIGH_WATER), 0u);
    EXPECT_TRUE(qrDestroyObject(engine, o));
    qrtest::ExpectNoLeaks(engine, start);
    qrDestroyEngine(engine);
}

// ---- Parameters -------------------------------------------------------------------------

struct ParameterDefault {
    uint32_t id;
    Bytes value;
};

const std::vector<ParameterDefault>& Defaults() {
    static const std::vector<ParameterDefault> defaults = {
        {0, Bytes(8, 0)},          {1, Bytes(16, 0)},       {3, Bytes(8, 0)},
        {9, Bytes(2, 0)},          {2, {0}},                {7, {0}},
        {8, {0}},                  {10, {0}},               {202, {0}},
        {201, BytesOf(uint32_t{5})}, {11, {0x40}},          {12, {0xC0}},
        {13, {128}},               {14, {128}},
        {207, BytesOf(std::array<int32_t, 4>{-1, -1, -1, -1})},
        {208, BytesOf(std::array<int32_t, 5>{0, 0, -1, -1, -1})},
    };
    return defaults;
}

TEST_F(RecognizerTest, EveryParameterStartsAtItsDefault) {
    for (uint32_t type : {QR_TYPE_RECOGNIZER, QR_TYPE_RESTRICTED_RECOGNIZER}) {
        void* o = Recognizer(type);
        for (const ParameterDefault& d : Defaults()) {
            EXPECT_EQ(d.value, Get(o, d.id, static_cast<uint32_t>(d.value.size())))
                << type << "/" << d.id;
        }
        EXPECT_TRUE(DrainErrors().empty());
        // Parameter 5 is listed but answers false, recording nothing.
        uint8_t b = 0;
        EXPECT_FALSE(qrGetParameter(engine_, o, 5, &b));
        EXPECT_FALSE(qrSetParameter(engine_, o, 5, &b));
        EXPECT_TRUE(DrainErrors().empty());
    }
}

TEST_F(RecognizerTest, ParametersCheckTheirValuesAndReadBackWhatTheyKeep) {
    struct Case {
        uint32_t id;
        Bytes value;
        int32_t error;   // 0: accepted
        Bytes readBack;  // when accepted
    };
    const GeometryRecord record{5, 2, {1, 2, 3, 4, 5}};
    GeometryRecord kept{};  // the present values 0, 1, 2 and 4
    kept.flags = 5;
    kept.count = 2;
    kept.values[0] = 1;
    kept.values[1] = 2;
    kept.values[2] = 3;
    kept.values[4] = 5;
    const Case cases[] = {
        {2, {5}, 0, {1}},
        {7, {1}, 0, {8}},
        {10, {9}, 0, {1}},
        {202, {2}, 0, {1}},
        {8, {2}, 0, {2}},
        {8, {3}, QR_ERR_INVALID_VALUE, {}},
        {201, BytesOf(uint32_t{7}), 0, BytesOf(uint32_t{7})},
        {201, BytesOf(uint32_t{0}), QR_ERR_INVALID_VALUE, {}},
        {201, BytesOf(uint32_t{8}), QR_ERR_INVALID_VALUE, {}},
        {11, {0xB7}, 0, {0xB0}},
        {12, {0x41}, 0, {0x40}},
        {13, {7}, 0, {7}},
        {14, {255}, 0, {255}},
        {207, BytesOf(std::array<int32_t, 4>{1, 2, 3, 4}), 0,
         BytesOf(std::array<int32_t, 4>{1, 2, 3, 4})},
        {208, BytesOf(std::array<int32_t, 5>{1, 2, 3, 4, 5}), 0,
         BytesOf(std::array<int32_t, 5>{1, 2, 3, 4, 5})},
        {9, BytesOf(int16_t{-3}), 0, BytesOf(int16_t{-3})},
        {0, BytesOf(std::array<int16_t, 4>{1, -2, 3, -4}), 0,
         BytesOf(std::array<int16_t, 4>{1, -2, 3, -4})},
        {3, BytesOf(std::array<int16_t, 4>{5, 6, 7, 8}), 0,
         BytesOf(std::array<int16_t, 4>{5, 6, 7, 8})},
        {1, BytesOf(record), 0, BytesOf(kept)},
    };
    void* o = Recognizer();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(c.error == 0, qrSetParameter(engine_, o, c.id, c.value.data()) != 0);
        EXPECT_EQ(c.error ? Errors{c.error} : Errors{}, DrainErrors());
        if (c.error == 0) {
            EXPECT_EQ(c.readBack, Get(o, c.id, static_cast<uint32_t>(c.readBack.size())));
        }
    }
    // NULL restores every default.
    for (const ParameterDefault& d : Defaults()) {
        ASSERT_TRUE(qrSetParameter(engine_, o, d.id, nullptr)) << d.id;
        EXPECT_EQ(d.value, Get(o, d.id, static_cast<uint32_t>(d.value.size()))) << d.id;
    }
}

TEST_F(RecognizerTest, UnknownIdsBadBuffersAndTheEndOfInputId) {
    void* o = Recognizer();
    uint32_t out = 0;
    EXPECT_FALSE(qrGetParameter(engine_, o, 6, &out));
    EXPECT_FALSE(qrSetParameter(engine_, o, 6, &out));
    EXPECT_FALSE(qrGetParameter(engine_, o, 4, &out));  // id 4 is not a parameter
    EXPECT_EQ(Errors(3, QR_ERR_INVALID_VALUE), DrainErrors());
    EXPECT_FALSE(qrGetParameter(engine_, o, 201, nullptr));
    qrtest::GuardedPages pages;
    ASSERT_TRUE(pages.ok());
    EXPECT_FALSE(qrSetParameter(engine_, o, 201, pages.readableEnd() - 2));
    EXPECT_EQ(Errors(2, QR_ERR_INVALID_USER_BUFFER), DrainErrors());
    EXPECT_EQ(Bytes(BytesOf(uint32_t{5})), Get(o, 201, 4));

    // Setting id 4 ends the input with the mode the value holds: NULL, a
    // mode above 3 and an unreadable value are refused first; a good mode
    // then needs an input engine (3 from the build, 3 from the front end).
    EXPECT_FALSE(qrSetParameter(engine_, o, 4, nullptr));
    const uint32_t badMode = 4;
    EXPECT_FALSE(qrSetParameter(engine_, o, 4, &badMode));
    EXPECT_EQ(Errors(2, QR_ERR_INVALID_VALUE), DrainErrors());
    EXPECT_FALSE(qrSetParameter(engine_, o, 4, pages.readableEnd() - 3));
    EXPECT_EQ(Errors{QR_ERR_INVALID_USER_BUFFER}, DrainErrors());
    const uint32_t mode = 1;
    EXPECT_FALSE(qrSetParameter(engine_, o, 4, &mode));
    EXPECT_EQ(Errors(2, QR_ERR_INVALID_OPERATION), DrainErrors());
}

// ---- Attaching -------------------------------------------------------------------------

TEST_F(RecognizerTest, AttachedResourcesAreHeldInternallyAndCountedAsTheCallerSeesThem) {
    void* o = Recognizer();
    void* classifier = Classifier();
    void* lexicon = CompiledLexicon();
    void* subset = Keep(qrtest::Subset(engine_, ""));
    const uint16_t value = 7;
    void* single = Keep(qrCreateResource(engine_, QR_TYPE_SINGLE_VALUE, &value, 2));
    void* bigram = Keep(qrCreateResource(engine_, QR_TYPE_CLASS_BIGRAM, nullptr, 0));
    for (void* r : {lexicon, single, classifier, bigram, subset}) {
        ASSERT_TRUE(qrAttachResource(engine_, o, r));
        EXPECT_EQ((Refs{1, 1}), RefsOf(engine_, r));
    }
    // Again: nothing changes.
    ASSERT_TRUE(qrAttachResource(engine_, o, classifier));
    EXPECT_EQ((Refs{1, 1}), RefsOf(engine_, classifier));
    ASSERT_EQ(5, qrCountAttachedResources(engine_, o));
    // The order: classifier, subset, knowledge in attach order, single value.
    const void* order[] = {classifier, subset, lexicon, bigram, single};
    for (uint32_t i = 0; i < 5; ++i) {
        void* got = qrGetAttachedResource(engine_, o, i);
        EXPECT_EQ(order[i], got) << i;
        EXPECT_EQ((Refs{2, 1}), RefsOf(engine_, got));
        qrReleaseResource(engine_, got);
    }
    EXPECT_EQ(nullptr, qrGetAttachedResource(engine_, o, 5));
    EXPECT_EQ(Errors{QR_ERR_INVALID_VALUE}, DrainErrors());
    // Frozen while attached.
    EXPECT_FALSE(qrSendResourceCommand(engine_, lexicon, QR_CMD_REOPEN, nullptr, 0));
    EXPECT_EQ(Errors{QR_ERR_INVALID_OPERATION}, DrainErrors());
    // A second classifier replaces the first, which is released.
    void* other = Classifier();
    ASSERT_TRUE(qrAttachResource(engine_, o, other));
    EXPECT_EQ((Refs{1, 0}), RefsOf(engine_, classifier));
    EXPECT_EQ(other, qrGetAttachedResource(engine_, o, 0));
    qrReleaseResource(engine_, other);
    // Released by the caller, an attached resource lives on until detached.
    ASSERT_TRUE(qrReleaseResource(engine_, lexicon));
    EXPECT_TRUE(qrtest::IsLive(engine_, lexicon));
    ASSERT_TRUE(qrDetachResource(engine_, o, lexicon));
    EXPECT_FALSE(qrtest::IsLive(engine_, lexicon));
    EXPECT_TRUE(DrainErrors().empty());  // detach builds the pipeline quietly
    EXPECT_FALSE(qrDetachResource(engine_, o, classifier));  // no longer attached
    EXPECT_EQ(Errors{QR_ERR_INCOMPATIBLE_VALUE}, DrainErrors());
    EXPECT_EQ(4, qrCountAttachedResources(engine_, o));
    for (void* r : {other, subset, bigram, single}) ASSERT_TRUE(qrDetachResource(engine_, o, r));
    EXPECT_EQ(0, qrCountAttachedResources(engine_, o));
    EXPECT_EQ((Refs{1, 0}), RefsOf(engine_, single));
}

TEST_F(RecognizerTest, RefusedResourcesKeepTheirCounts) {
    void* o = Recognizer();
    void* restricted = Recognizer(QR_TYPE_RESTRICTED_RECOGNIZER);
    void* editable = Keep(qrCreateResource(engine_, QR_TYPE_LEXICON, nullptr, 0));
    const uint16_t word[] = {42};
    ASSERT_TRUE(qrSendResourceCommand(engine_, editable, QR_CMD_ADD_WORD, word, sizeof word));
    void* unit = Keep(qrCreateResource(engine_, QR_TYPE_LEXICAL_UNIT, nullptr, 0));
    void* classifier = Classifier();
    struct Case {
        void* object;
        void* resource;
        int32_t error;
    };
    const Case cases[] = {
        {o, editable, QR_ERR_INVALID_OPERATION},
        {o, unit, QR_ERR_INVALID_OPERATION},
        // A restricted recognizer takes only classifiers of sub-model 0
        // whose flag byte is set: an empty one has none.
        {restricted, classifier, QR_ERR_INCOMPATIBLE_VALUE},
        {o, engine_, QR_ERR_INVALID_HANDLE},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(qrAttachResource(engine_, c.object, c.resource));
        EXPECT_EQ(Errors{c.error}, DrainErrors());
        if (c.error != QR_ERR_INVALID_HANDLE) {
            EXPECT_EQ((Refs{1, 0}), RefsOf(engine_, c.resource));
        }
    }
    EXPECT_EQ(0, qrCountAttachedResources(engine_, restricted));
    EXPECT_TRUE(qrAttachResource(engine_, o, classifier));
}

TEST_F(RecognizerTest, ABundleIsOneAttachedResourceAndItsMembersAreAttachedWithIt) {
    void* o = Recognizer();
    void* classifier = Classifier();
    void* lexicon = CompiledLexicon();
    void* bundle = Keep(qrtest::NewBundle(engine_));
    ASSERT_TRUE(qrtest::Add(engine_, bundle, classifier));
    ASSERT_TRUE(qrtest::Add(engine_, bundle, lexicon));
    ASSERT_TRUE(qrAttachResource(engine_, o, bundle));
    EXPECT_EQ(1, qrCountAttachedResources(engine_, o));
    void* got = qrGetAttachedResource(engine_, o, 0);
    EXPECT_EQ(bundle, got);
    qrReleaseResource(engine_, got);
    // Held by the bundle and by the recognizer.
    EXPECT_EQ((Refs{1, 2}), RefsOf(engine_, classifier));
    EXPECT_EQ((Refs{1, 1}), RefsOf(engine_, bundle));
    // The class-index text looks for a classifier in the attached list,
    // which shows the bundle, not its members (the build has the member).
    const uint16_t units[] = {0};
    EXPECT_FALSE(qrSetText(engine_, o, units, 1));
    EXPECT_EQ(Errors{QR_ERR_INVALID_OPERATION}, DrainErrors());
    ASSERT_TRUE(qrDetachResource(engine_, o, bundle));
    EXPECT_EQ(0, qrCountAttachedResources(engine_, o));
    EXPECT_EQ((Refs{1, 1}), RefsOf(engine_, classifier));
    EXPECT_EQ((Refs{1, 0}), RefsOf(engine_, bundle));
}

TEST_F(RecognizerTest, ABundleThatCannotBeAttachedWholeLeavesEverythingAsItWas) {
    void* o = Recognizer();
    void* first = Classifier();
    ASSERT_TRUE(qrAttachResource(engine_, o, first));
    void* lexicon = CompiledLexicon();
    ASSERT_TRUE(qrAttachResource(engine_, o, lexicon));
    // A bundle of a second classifier, the lexicon (already attached), a
    // compiled lexicon and an editable one, which is refused.
    void* second = Classifier();
    void* another = CompiledLexicon();
    void* editable = Keep(qrCreateResource(engine_, QR_TYPE_LEXICON, nullptr, 0));
    const uint16_t word[] = {42};
    ASSERT_TRUE(qrSendResourceCommand(engine_, editable, QR_CMD_ADD_WORD, word, sizeof word));
    void* bundle = Keep(qrtest::NewBundle(engine_));
    for (void* r : {second, lexicon, another, editable}) ASSERT_TRUE(qrtest::Add(engine_, bundle, r));
    EXPECT_FALSE(qrAttachResource(engine_, o, bundle));
    EXPECT_EQ(Errors{QR_ERR_INVALID_OPERATION}, DrainErrors());
    EXPECT_EQ(2, qrCountAttachedResources(engine_, o));
    EXPECT_EQ((Refs{1, 1}), RefsOf(engine_, first));  // back in place
    EXPECT_EQ((Refs{1, 2}), RefsOf(engine_, lexicon));  // the recognizer's, the bundle's
    EXPECT_EQ((Refs{1, 1}), RefsOf(engine_, second));
    EXPECT_EQ((Refs{1, 1}), RefsOf(engine_, another));
    EXPECT_EQ((Refs{1, 0}), RefsOf(engine_, bundle));
    void* got = qrGetAttachedResource(engine_, o, 0);
    EXPECT_EQ(first, got);
    qrReleaseResource(engine_, got);
}

TEST_F(RecognizerTest, DetachingOneOfTwoBundlesKeepsTheMembersTheOtherStillLists) {
    void* o = Recognizer();
    void* shared = CompiledLexicon();
    void* own = CompiledLexicon();
    void* a = Keep(qrtest::NewBundle(engine_));
    void* b = Keep(qrtest::NewBundle(engine_));
    ASSERT_TRUE(qrtest::Add(engine_, a, shared));
    ASSERT_TRUE(qrtest::Add(engine_, a, own));
    ASSERT_TRUE(qrtest::Add(engine_, b, shared));
    ASSERT_TRUE(qrAttachResource(engine_, o, a));
    ASSERT_TRUE(qrAttachResource(engine_, o, b));
    EXPECT_EQ(2, qrCountAttachedResources(engine_, o));
    ASSERT_TRUE(qrDetachResource(engine_, o, a));
    // shared: the two bundles' and the recognizer's; own: a's alone.
    EXPECT_EQ((Refs{1, 3}), RefsOf(engine_, shared));
    EXPECT_EQ((Refs{1, 1}), RefsOf(engine_, own));
    EXPECT_EQ(1, qrCountAttachedResources(engine_, o));
}

// ---- Input, run and results without engines ----------------------------------------------

TEST_F(RecognizerTest, WithoutEnginesTheInputAndResultCallsAnswerAsTheyMust) {
    for (uint32_t type : {QR_TYPE_RECOGNIZER, QR_TYPE_RESTRICTED_RECOGNIZER}) {
        SCOPED_TRACE(type);
        void* o = Recognizer(type);
        const int16_t x[] = {1, 2};
        const TextDescriptor text{1, 0, 0, "ab", nullptr, 0};
        const uint16_t units[] = {0, 1};
        struct Case {
            const char* name;
            std::function<int32_t()> call;
            int32_t result;
            Errors errors;  // newest first
        };
        const Errors twice(2, QR_ERR_INVALID_OPERATION);
        const std::vector<Case> cases = {
            {"begin", [&] { return qrBeginInput(engine_, o, 0); }, 1, {}},
            // The build reports the missing classifier, then the front end
            // the missing input engine.
            {"stroke", [&] { return qrAddStroke(engine_, o, 3, x, 2, x, 2, 2); }, 0, twice},
            {"end", [&] { return qrEndInput(engine_, o, 0); }, 0, twice},
            {"text", [&] { return qrSetText(engine_, o, &text, -1); }, 0, twice},
            {"units", [&] { return qrSetText(engine_, o, units, 2); }, 0, twice},
            {"command 13", [&] { return qrSendObjectCommand(engine_, o, 13, units, 4); }, 0, twice},
            {"run", [&] { return qrRun(engine_, o, nullptr, nullptr); }, 0,
             {QR_ERR_INVALID_OPERATION}},
            {"value", [&] { return qrGetResultValue(engine_, o, 4, nullptr); }, -1,
             {QR_ERR_INVALID_OPERATION}},
            {"query", [&] { return qrQueryResult(engine_, o, nullptr, 100, nullptr); }, -1,
             {QR_ERR_INVALID_OPERATION}},
            {"reserved A", [&] { return qrReservedOperationA(engine_, o); }, 0,
             {QR_ERR_INVALID_OPERATION}},
            {"reserved B", [&] { return qrReservedOperationB(engine_, o, 1, 2); }, 0,
             {QR_ERR_INVALID_OPERATION}},
            {"command 14", [&] { return qrSendObjectCommand(engine_, o, 14, units, 4); }, 0,
             {QR_ERR_INVALID_OPERATION}},
            {"command 13, odd", [&] { return qrSendObjectCommand(engine_, o, 13, units, 3); }, 0,
             {QR_ERR_INVALID_VALUE}},
            {"command 77", [&] { return qrSendObjectCommand(engine_, o, 77, units, 4); }, 0,
             {QR_ERR_INVALID_VALUE}},
            {"command 13, NULL", [&] { return qrSendObjectCommand(engine_, o, 13, nullptr, 2); },
             0, {QR_ERR_INVALID_VALUE}},
            {"command 13, empty", [&] { return qrSendObjectCommand(engine_, o, 13, units, 0); },
             0, {QR_ERR_INVALID_VALUE}},
            {"text mode 2",
             [&] {
                 const TextDescriptor bad{2, 0, 0, "ab", nullptr, 0};
                 return qrSetText(engine_, o, &bad, -1);
             },
             0, {QR_ERR_INVALID_VALUE, QR_ERR_INVALID_OPERATION}},
            {"stroke stride 1", [&] { return qrAddStroke(engine_, o, 3, x, 1, x, 2, 2); }, 0,
             {QR_ERR_INCOMPATIBLE_VALUE}},
            {"stroke format 2", [&] { return qrAddStroke(engine_, o, 2, x, 2, x, 2, 2); }, 0,
             {QR_ERR_INVALID_VALUE}},
            {"end mode 4", [&] { return qrEndInput(engine_, o, 4); }, 0, {QR_ERR_INVALID_VALUE}},
            {"detach", [&] { return qrDetachResource(engine_, o, o); }, 0,
             {QR_ERR_INVALID_HANDLE}},
        };
        for (const Case& c : cases) {
            EXPECT_EQ(c.result, c.call()) << c.name;
            EXPECT_EQ(c.errors, DrainErrors()) << c.name;
        }
        uint32_t status = 7;
        EXPECT_EQ(4, qrGetProperty(engine_, QR_KEY_KIND_SCOPE | 1, 10, o, &status));
        EXPECT_EQ(1u, status);
        EXPECT_NE(0u, engine_->data->stats.stackBaseMark);
    }
}

TEST_F(RecognizerTest, WithAClassifierTheBuildFailsQuietlyAndTheUnitsAreCheckedAgainstIt) {
    void* o = Recognizer();
    ASSERT_TRUE(qrAttachResource(engine_, o, Classifier()));
    // No input engine class: the run fails with nothing recorded.
    EXPECT_FALSE(qrRun(engine_, o, nullptr, nullptr));
    EXPECT_TRUE(DrainErrors().empty());
    // Every unit is at or beyond the empty classifier's code count.
    const uint16_t units[] = {0};
    EXPECT_FALSE(qrSetText(engine_, o, units, 1));
    EXPECT_EQ(Errors{QR_ERR_INVALID_VALUE}, DrainErrors());
    // A text that cannot be read.
    qrtest::GuardedPages pages;
    ASSERT_TRUE(pages.ok());
    const TextDescriptor unreadable{1, 0, 0, pages.readableEnd() - 1, pages.readableEnd() + 1, 0};
    EXPECT_FALSE(qrSetText(engine_, o, &unreadable, -1));
    EXPECT_EQ(Errors{QR_ERR_INVALID_USER_BUFFER}, DrainErrors());
    EXPECT_FALSE(qrSendObjectCommand(engine_, o, 13, pages.readableEnd() - 2, 4));
    EXPECT_EQ(Errors{QR_ERR_INVALID_USER_BUFFER}, DrainErrors());
}

TEST_F(RecognizerTest, DestroyingTheEngineTakesRecognizersAndWhatTheyHold) {
    qrtest::FailAllocationAt(0);
    const int64_t hostBefore = qrtest::Host().liveBlocks;
    const PlatformTable platform{qrtest::ToolStyleRoutines(), nullptr, nullptr};
    EngineHandle* engine = qrCreateEngine(QR_ENGINE_VERSION, &platform);
    ASSERT_NE(engine, nullptr);
    ASSERT_TRUE(qrInstallLinguisticKinds(engine));
    ASSERT_TRUE(qrInstallCharMap(engine));
    void* o = qrCreateObject(engine, QR_TYPE_RECOGNIZER, 0);
    void* classifier = qrCreateResource(engine, QR_TYPE_CHAR_CLASSIFIER, nullptr, 0);
    void* bundle = qrCreateResource(engine, QR_TYPE_RESOURCE_BUNDLE, nullptr, 0);
    ASSERT_TRUE(qrtest::Add(engine, bundle, classifier));
    ASSERT_TRUE(qrAttachResource(engine, o, bundle));
    ASSERT_TRUE(qrReleaseResource(engine, classifier));
    ASSERT_TRUE(qrReleaseResource(engine, bundle));
    qrDestroyEngine(engine);
    EXPECT_EQ(hostBefore, qrtest::Host().liveBlocks);
}

}  // namespace
