// resource_bundle_test.cc - resource bundles through the programming
// interface: command 104, the stored bytes in both byte orders, loading by
// copy, in place at any offset and from blocks, attributes with the
// classifier key, the refusals of files and commands that cannot be valid,
// and every allocation failure of adding, storing and loading.
#include "engine/recognition/resource_bundle.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/core/chunk.h"
#include "tests/recognition/bundle_helpers.h"
#include "tests/support/test_host.h"

namespace {

using qrtest::Bytes;
using qrtest::Cat;
using qrtest::HeaderLE;
using qrtest::Refs;
using qrtest::U32LE;

class BundleTest : public qrtest::EngineTest {
protected:
    void* Subset(const char* line) { return qrtest::Subset(engine_, line); }
    void* NewBundle() { return qrtest::NewBundle(engine_); }
    bool Add(void* bundle, void* resource) { return qrtest::Add(engine_, bundle, resource); }
    Refs RefsOf(void* r) { return qrtest::RefsOf(engine_, r); }
    Bytes Stored(void* r, uint32_t flags) { return qrtest::Stored(engine_, r, flags); }
    void Release(void* r) { EXPECT_TRUE(qrReleaseResource(engine_, r)); }
    void ReleaseAll(std::initializer_list<void*> rs) {
        for (void* r : rs) Release(r);
    }
    int32_t LastError() {
        const std::vector<int32_t> codes = DrainErrors();
        return codes.empty() ? 0 : codes.front();
    }
};

// The stored subset knowledge of no rules and of the one rule {1, 0}.
const Bytes kSubsetNoRules = {0xCA, 0xFE, 0x00, 0x02, 0x05, 0x00, 0x00, 0x00,
                              0x01, 0x00, 0x00, 0x00, 0x00};
const Bytes kSubsetOneRule = {0xCA, 0xFE, 0x00, 0x02, 0x09, 0x00, 0x00, 0x00, 0x01,
                              0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00};

// A bundle of those two members, in that order: the first member (5 bytes
// of body) is followed by three zero bytes, the last by none.
// The declared size of the little-endian chunk at offset at.
uint32_t DeclaredSizeAt(const Bytes& bytes, size_t at) {
    uint32_t v = 0;
    std::memcpy(&v, bytes.data() + at + 4, 4);
    return v;
}

const Bytes kTwoMembers = Cat({HeaderLE(0xFEFA, 0x101, 4 + 4 + 8 + 9), {0x02, 0x00, 0x00, 0x00},
                               U32LE(2), kSubsetNoRules, {0x00, 0x00, 0x00}, kSubsetOneRule});

// A word in read-only memory.
const uint32_t kReadOnlyWord = 0;

// ---- Stored bytes ----------------------------------------------------------------------

TEST_F(BundleTest, EmptyBundleStoresSixteenBytesInEitherOrder) {
    void* bundle = NewBundle();
    const Bytes little{0xFA, 0xFE, 0x01, 0x01, 0x08, 0x00, 0x00, 0x00,
                       0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    const Bytes big{0xFE, 0xFA, 0x01, 0x01, 0x00, 0x00, 0x00, 0x08,
                    0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    EXPECT_EQ(little, Stored(bundle, QR_STORE_LITTLE_ENDIAN));
    EXPECT_EQ(little, Stored(bundle, QR_STORE_HOST_ORDER));
    EXPECT_EQ(big, Stored(bundle, QR_STORE_BIG_ENDIAN));
    EXPECT_EQ(8u, Resource_storedSize(engine_, bundle, 0));
    Release(bundle);
}

TEST_F(BundleTest, OneMemberIsTheMemberChunkAsStoredAlone) {
    void* member = Subset("ab");
    void* bundle = NewBundle();
    ASSERT_TRUE(Add(bundle, member));
    for (uint32_t flags : {QR_STORE_LITTLE_ENDIAN, QR_STORE_BIG_ENDIAN}) {
        SCOPED_TRACE(flags);
        const Bytes alone = Stored(member, flags);
        const Bytes stored = Stored(bundle, flags);
        const bool big = flags == QR_STORE_BIG_ENDIAN;
        const uint32_t size = 8 + (alone.size() - 8);
        const Bytes header = big ? Bytes{0xFE, 0xFA, 0x01, 0x01, 0, 0, 0, uint8_t(size)}
                                 : HeaderLE(0xFEFA, 0x101, size);
        const Bytes count = big ? Bytes{0, 0, 0, 1} : U32LE(1);
        EXPECT_EQ(Cat({header, {0x02, 0x00, 0x00, 0x00}, count, alone}), stored);
    }
    ReleaseAll({bundle, member});
}

TEST_F(BundleTest, TwoMembersArePaddedBetweenButNotAfter) {
    void* first = Subset(nullptr);
    void* second = Subset("");
    void* bundle = NewBundle();
    ASSERT_TRUE(Add(bundle, first));
    ASSERT_TRUE(Add(bundle, second));
    // 4 + (5 rounded up to 8) + 9 for the bundle, 4 more for the sub-kind.
    const CompositeResource* c = static_cast<CompositeResource*>(bundle);
    EXPECT_EQ(21u, ResourceBundle_storedSize(engine_, c->detail, 0));
    EXPECT_EQ(25u, Resource_storedSize(engine_, bundle, 0));
    EXPECT_EQ(kTwoMembers, Stored(bundle, QR_STORE_LITTLE_ENDIAN));
    ReleaseAll({bundle, first, second});
}

TEST_F(BundleTest, VersionOneHundredIsReadWithoutPadding) {
    const Bytes old = Cat({HeaderLE(0xFEFA, 0x100, 1 + 4 + 5 + 9), {0x02}, U32LE(2),
                           kSubsetNoRules, kSubsetOneRule});
    for (bool inPlace : {false, true}) {
        SCOPED_TRACE(inPlace);
        Bytes buffer;
        void* bundle = inPlace ? qrtest::LoadInPlace(engine_, old, 1, &buffer)
                               : qrtest::LoadCopy(engine_, old);
        ASSERT_NE(bundle, nullptr);
        ASSERT_EQ(2u, qrtest::MembersOf(bundle).count);
        // Stored again, it takes the current form.
        EXPECT_EQ(kTwoMembers, Stored(bundle, QR_STORE_LITTLE_ENDIAN));
        Release(bundle);
    }
}

// ---- Round trips ---------------------------------------------------------------------

TEST_F(BundleTest, RoundTripsByCopyInPlaceAtEveryOffsetAndFromBlocks) {
    void* a = Subset("ab");
    void* b = Subset(nullptr);
    void* c = Subset("xyz");
    void* bundle = NewBundle();
    for (void* m : {a, b, c, a}) ASSERT_TRUE(Add(bundle, m));
    const Bytes little = Stored(bundle, QR_STORE_LITTLE_ENDIAN);
    const Bytes big = Stored(bundle, QR_STORE_BIG_ENDIAN);
    ReleaseAll({bundle, a, b, c});

    auto check = [&](void* loaded, const char* how) {
        ASSERT_NE(loaded, nullptr) << how;
        EXPECT_EQ(4u, qrtest::MembersOf(loaded).count) << how;
        EXPECT_EQ(little, Stored(loaded, QR_STORE_LITTLE_ENDIAN)) << how;
        EXPECT_EQ(big, Stored(loaded, QR_STORE_BIG_ENDIAN)) << how;
        for (void* m : qrtest::Members(loaded)) {
            EXPECT_EQ((Refs{0, 1}), RefsOf(m)) << how;
        }
        Release(loaded);
    };
    for (const Bytes* stored : {&little, &big}) {
        check(qrtest::LoadCopy(engine_, *stored), "copy");
        check(qrtest::LoadCopy(engine_, *stored, 3), "copy, 3 bytes a read");
    }
    for (size_t offset = 0; offset < 4; ++offset) {
        Bytes buffer;
        void* loaded = qrtest::LoadInPlace(engine_, little, offset, &buffer);
        ASSERT_NE(loaded, nullptr) << offset;
        for (void* m : qrtest::Members(loaded)) {
            EXPECT_EQ(1, static_cast<ResourceHeader*>(m)->loadedInPlace);
        }
        check(loaded, "in place");
        EXPECT_EQ(Cat({Bytes(offset, 0xEE), little}), buffer) << "caller memory changed";
    }
    // Blocks cut between two members, and through the bundle's header and
    // a member's header (headers are read across blocks; a member's arrays
    // must lie inside one).
    const uint32_t firstMember = 16 + 8 + DeclaredSizeAt(little, 16) + 3;
    const uint32_t size = static_cast<uint32_t>(little.size());
    for (const std::vector<uint32_t>& sizes :
         {std::vector<uint32_t>{firstMember, size - firstMember},
          std::vector<uint32_t>{3, firstMember + 2, size - firstMember - 5}}) {
        std::vector<Bytes> blocks;
        check(qrtest::LoadBlocks(engine_, little, sizes, &blocks), "blocks");
    }
}

// ---- Command 104 -----------------------------------------------------------------------

TEST_F(BundleTest, AddingABundleAddsItsMembers) {
    void* x = Subset("a");
    void* y = Subset("b");
    void* inner = NewBundle();
    void* outer = NewBundle();
    ASSERT_TRUE(Add(inner, x));
    ASSERT_TRUE(Add(inner, y));
    ASSERT_TRUE(Add(outer, inner));
    EXPECT_EQ((std::vector<void*>{x, y}), qrtest::Members(outer));
    EXPECT_EQ((Refs{1, 2}), RefsOf(x));
    EXPECT_EQ((Refs{1, 2}), RefsOf(y));
    EXPECT_EQ((Refs{1, 0}), RefsOf(inner));
    // An empty bundle adds nothing and succeeds.
    void* empty = NewBundle();
    EXPECT_TRUE(Add(outer, empty));
    EXPECT_EQ(2u, qrtest::MembersOf(outer).count);
    // The same resource twice is held twice.
    ASSERT_TRUE(Add(outer, x));
    EXPECT_EQ((std::vector<void*>{x, y, x}), qrtest::Members(outer));
    EXPECT_EQ((Refs{1, 3}), RefsOf(x));
    ReleaseAll({outer, inner, empty});
    EXPECT_EQ((Refs{1, 0}), RefsOf(x));
    ReleaseAll({x, y});
}

TEST_F(BundleTest, CommandsThatCannotBeValidAreRefused) {
    void* bundle = NewBundle();
    void* member = Subset("a");
    ASSERT_TRUE(Add(bundle, member));
    void* notResource = &member;
    const uint32_t word = 0;
    struct Case {
        const char* name;
        uint32_t opcode;
        const void* buffer;
        uint32_t size;
        int32_t error;
    } cases[] = {
        {"another opcode", QR_CMD_COMPILE, &member, sizeof member, QR_ERR_INVALID_VALUE},
        {"a 4-byte buffer", QR_CMD_IMPORT_RESOURCE, &word, 4, QR_ERR_INVALID_VALUE},
        {"no buffer", QR_CMD_IMPORT_RESOURCE, nullptr, 0, QR_ERR_INVALID_VALUE},
        {"not a resource", QR_CMD_IMPORT_RESOURCE, &notResource, sizeof notResource,
         QR_ERR_INVALID_HANDLE},
        {"itself", QR_CMD_IMPORT_RESOURCE, &bundle, sizeof bundle, QR_ERR_INVALID_VALUE},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(qrSendResourceCommand(engine_, bundle, c.opcode, c.buffer, c.size)) << c.name;
        EXPECT_EQ(c.error, LastError()) << c.name;
        EXPECT_EQ((std::vector<void*>{member}), qrtest::Members(bundle)) << c.name;
        EXPECT_EQ((Refs{1, 1}), RefsOf(member)) << c.name;
    }
    ReleaseAll({bundle, member});
}

TEST_F(BundleTest, DropLastItemReleasesOnlyTheLast) {
    void* x = Subset("a");
    void* y = Subset("b");
    void* bundle = NewBundle();
    ASSERT_TRUE(Add(bundle, x));
    ASSERT_TRUE(Add(bundle, y));
    HandleVector* members =
        &static_cast<ResourceBundle*>(static_cast<CompositeResource*>(bundle)->detail)->members;
    ResourceBundle_dropLastItem(engine_, members);
    EXPECT_EQ((std::vector<void*>{x}), qrtest::Members(bundle));
    EXPECT_EQ((Refs{1, 0}), RefsOf(y));
    EXPECT_EQ((Refs{1, 1}), RefsOf(x));
    ResourceBundle_dropLastItem(engine_, members);
    ResourceBundle_dropLastItem(engine_, members);  // empty: nothing
    EXPECT_EQ(0u, members->count);
    ReleaseAll({bundle, x, y});
}

// ---- Attributes --------------------------------------------------------------------------

// A stand-in for the character classifier class, whose attribute 30
// answers the tag it was created with.
struct FakeClassifier {
    ResourceHeader header;
    uint32_t tag;
};

bool FakeConstruct(EngineHandle*, void* object, uint32_t, const void* param, uint32_t size) {
    static_cast<FakeClassifier*>(object)->tag = 0;
    if (size == 4) std::memcpy(&static_cast<FakeClassifier*>(object)->tag, param, 4);
    return true;
}

int32_t FakeGetAttribute(EngineHandle* engine, void* object, uint32_t key, uint32_t property,
                         void* out) {
    if (key != BUNDLE_CLASSIFIER_KEY || property != 30) {
        RecordError(engine, QR_ERR_INVALID_VALUE);
        return -1;
    }
    if (out != nullptr) std::memcpy(out, &static_cast<FakeClassifier*>(object)->tag, 4);
    return 4;
}

const ResourceClassOps kFakeClassifierClass = {
    sizeof(FakeClassifier), FakeConstruct, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, FakeGetAttribute,
};

TEST_F(BundleTest, TypeIdAndTheClassifierKeyOfTheLastClassifierMember) {
    void* bundle = NewBundle();
    uint32_t value = 0;
    EXPECT_EQ(4, qrGetProperty(engine_, 0, QR_PROP_TYPE_ID, bundle, &value));
    EXPECT_EQ(QR_TYPE_RESOURCE_BUNDLE, value);
    EXPECT_EQ(4, qrGetProperty(engine_, 0, QR_PROP_TYPE_ID, bundle, nullptr));
    EXPECT_EQ(-1, qrGetProperty(engine_, 0, QR_PROP_TYPE_ID, bundle,
                                const_cast<uint32_t*>(&kReadOnlyWord)));
    EXPECT_EQ(QR_ERR_INVALID_USER_BUFFER, LastError());
    EXPECT_EQ(-1, qrGetProperty(engine_, 0, 4, bundle, &value));
    EXPECT_EQ(QR_ERR_INVALID_VALUE, LastError());
    EXPECT_EQ(-1, qrGetProperty(engine_, BUNDLE_CLASSIFIER_KEY, 30, bundle, &value));
    EXPECT_EQ(QR_ERR_INVALID_VALUE, LastError());
    EXPECT_EQ(-1, qrGetProperty(engine_, QR_KEY_TYPED | QR_TYPE_LEXICON, 60, bundle, &value));
    EXPECT_EQ(QR_ERR_INVALID_VALUE, LastError());

    const void* realClass = engine_->services->slot[SLOT_CHAR_CLASSIFIER_CLASS].table;
    engine_->services->slot[SLOT_CHAR_CLASSIFIER_CLASS].table = &kFakeClassifierClass;
    const uint32_t tags[2] = {0x11, 0x22};
    void* first = qrCreateResource(engine_, QR_TYPE_CHAR_CLASSIFIER, &tags[0], 4);
    void* second = qrCreateResource(engine_, QR_TYPE_CHAR_CLASSIFIER, &tags[1], 4);
    void* subset = Subset("a");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    for (void* m : {first, second, subset}) ASSERT_TRUE(Add(bundle, m));
    EXPECT_EQ(4, qrGetProperty(engine_, BUNDLE_CLASSIFIER_KEY, 30, bundle, &value));
    EXPECT_EQ(0x22u, value);
    EXPECT_EQ(-1, qrGetProperty(engine_, BUNDLE_CLASSIFIER_KEY, 31, bundle, &value));
    EXPECT_EQ(QR_ERR_INVALID_VALUE, LastError());
    ASSERT_TRUE(Add(bundle, first));
    EXPECT_EQ(4, qrGetProperty(engine_, BUNDLE_CLASSIFIER_KEY, 30, bundle, &value));
    EXPECT_EQ(0x11u, value);
    ReleaseAll({bundle, first, second, subset});
    engine_->services->slot[SLOT_CHAR_CLASSIFIER_CLASS].table = realClass;
}

// The engine's own classifier answers through a bundle as it answers
// alone; a stored classifier does not load (it has no sub-model), so
// neither does a bundle that holds one, and nothing of it stays.
TEST_F(BundleTest, AClassifierMemberAnswersAndFailsItsLoad) {
    void* classifier = qrCreateResource(engine_, QR_TYPE_CHAR_CLASSIFIER, nullptr, 0);
    ASSERT_NE(classifier, nullptr);
    void* bundle = NewBundle();
    ASSERT_TRUE(Add(bundle, Subset("a")));
    Release(qrtest::Members(bundle)[0]);
    ASSERT_TRUE(Add(bundle, classifier));
    uint16_t direct = 0xFFFF;
    uint16_t forwarded = 0xEEEE;
    EXPECT_EQ(2, qrGetProperty(engine_, BUNDLE_CLASSIFIER_KEY, 30, classifier, &direct));
    EXPECT_EQ(2, qrGetProperty(engine_, BUNDLE_CLASSIFIER_KEY, 30, bundle, &forwarded));
    EXPECT_EQ(direct, forwarded);
    const Bytes stored = Stored(bundle, 0);
    ReleaseAll({bundle, classifier});
    EXPECT_EQ(nullptr, qrtest::LoadCopy(engine_, stored));
    EXPECT_EQ(QR_ERR_INVALID_OPERATION, LastError());
    Bytes buffer;
    EXPECT_EQ(nullptr, qrtest::LoadInPlace(engine_, stored, 2, &buffer));
    EXPECT_EQ(QR_ERR_INVALID_OPERATION, LastError());
}

// ---- Refusals ---------------------------------------------------------------------------

TEST_F(BundleTest, FilesThatCannotBeValidAreRefusedAndLeaveNothing) {
    const Bytes emptyBundle = Cat({HeaderLE(0xFEFA, 0x101, 8), {0x02, 0, 0, 0}, U32LE(0)});
    // A subset member whose chunk is in big-endian order.
    const Bytes bigMember = {0xFE, 0xCA, 0x02, 0x00, 0x00, 0x00, 0x00, 0x05,
                             0x01, 0x00, 0x00, 0x00, 0x00};
    struct Case {
        const char* name;
        Bytes file;
        int32_t copyError;     // 0: loads by copy
        int32_t inPlaceError;  // 0: loads in place
    } cases[] = {
        {"a bundle in a bundle", Cat({HeaderLE(0xFEFA, 0x101, 8 + 8), {0x02, 0, 0, 0}, U32LE(1),
                                      emptyBundle}),
         QR_ERR_IO_FAILURE, QR_ERR_IO_FAILURE},
        {"a member in the other byte order",
         Cat({HeaderLE(0xFEFA, 0x101, 8 + 5), {0x02, 0, 0, 0}, U32LE(1), bigMember}), 0,
         QR_ERR_INVALID_OPERATION},
        {"a count far above the members",
         Cat({HeaderLE(0xFEFA, 0x101, 8 + 5), {0x02, 0, 0, 0}, U32LE(0xFFFFFFF0u),
              kSubsetNoRules}),
         QR_ERR_IO_FAILURE, QR_ERR_IO_FAILURE},
        {"a count of two, one member",
         Cat({HeaderLE(0xFEFA, 0x101, 8 + 5), {0x02, 0, 0, 0}, U32LE(2), kSubsetNoRules}),
         QR_ERR_IO_FAILURE, QR_ERR_IO_FAILURE},
        {"an unknown sub-kind", Cat({HeaderLE(0xFEFA, 0x101, 8), {0x03, 0, 0, 0}, U32LE(0)}),
         QR_ERR_IO_FAILURE, QR_ERR_IO_FAILURE},
        {"no sub-kind", Cat({HeaderLE(0xFEFA, 0x101, 8), {0x00, 0, 0, 0}, U32LE(0)}),
         QR_ERR_IO_FAILURE, QR_ERR_IO_FAILURE},
        {"a member of no class",
         Cat({HeaderLE(0xFEFA, 0x101, 8), {0x02, 0, 0, 0}, U32LE(1), HeaderLE(0xFEAB, 1, 0)}),
         QR_ERR_INVALID_OPERATION, QR_ERR_INVALID_OPERATION},
        {"a member longer than the bundle",
         Cat({HeaderLE(0xFEFA, 0x101, 8 + 2), {0x02, 0, 0, 0}, U32LE(1), kSubsetNoRules}),
         QR_ERR_IO_FAILURE, QR_ERR_IO_FAILURE},
        {"cut inside the second member",
         Bytes(kTwoMembers.begin(), kTwoMembers.end() - 2), QR_ERR_IO_FAILURE, QR_ERR_IO_FAILURE},
        {"cut inside the padding",
         Bytes(kTwoMembers.begin(), kTwoMembers.begin() + 16 + 13 + 1), QR_ERR_IO_FAILURE,
         QR_ERR_IO_FAILURE},
    };
    // A load that must give a bundle, or fail with error.
    auto expect = [&](void* loaded, int32_t error, const char* how) {
        if (error == 0) {
            EXPECT_NE(loaded, nullptr) << how;
            if (loaded != nullptr) Release(loaded);
        } else {
            EXPECT_EQ(loaded, nullptr) << how;
            EXPECT_EQ(error, LastError()) << how;
        }
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expect(qrtest::LoadCopy(engine_, c.file), c.copyError, "copy");
        Bytes buffer;
        expect(qrtest::LoadInPlace(engine_, c.file, 1, &buffer), c.inPlaceError, "in place");
        qrtest::ExpectNoLeaks(engine_, startBytes_);
    }
}

// Nested bundles of any depth cost one level of loading: the first nested
// chunk is refused before anything inside it is read.
TEST_F(BundleTest, DeeplyNestedBundlesAreRefusedAtTheFirstLevel) {
    // Level k from the inside declares 8 + 8k bytes (nested headers are not
    // counted): 20000 prefixes, then the empty innermost bundle.
    constexpr uint32_t kDepth = 20000;
    Bytes file;
    for (uint32_t level = kDepth; level > 0; --level) {
        for (const Bytes& piece : {HeaderLE(0xFEFA, 0x101, 8 + 8 * level), Bytes{0x02, 0, 0, 0},
                                   U32LE(1)}) {
            file.insert(file.end(), piece.begin(), piece.end());
        }
    }
    for (const Bytes& piece : {HeaderLE(0xFEFA, 0x101, 8), Bytes{0x02, 0, 0, 0}, U32LE(0)}) {
        file.insert(file.end(), piece.begin(), piece.end());
    }
    EXPECT_EQ(nullptr, qrtest::LoadCopy(engine_, file));
    EXPECT_EQ(QR_ERR_IO_FAILURE, LastError());
    Bytes buffer;
    EXPECT_EQ(nullptr, qrtest::LoadInPlace(engine_, file, 0, &buffer));
    EXPECT_EQ(QR_ERR_IO_FAILURE, LastError());
}

TEST_F(BundleTest, AMemberThatCannotBeStoredMakesTheStoreWriteNothing) {
    void* lexicon = qrCreateResource(engine_, QR_TYPE_LEXICON, nullptr, 0);  // not compiled
    void* subset = Subset("a");
    void* bundle = NewBundle();
    ASSERT_TRUE(Add(bundle, subset));
    ASSERT_TRUE(Add(bundle, lexicon));
    EXPECT_EQ(0xFFFFFFFFu, Resource_storedSize(engine_, bundle, 0));
    Bytes out;
    EXPECT_FALSE(qrStoreResource(engine_, bundle, qrtest::CollectBytes, &out, 0));
    EXPECT_NE(0, LastError());
    EXPECT_TRUE(out.empty());
    ReleaseAll({bundle, subset, lexicon});
}

TEST_F(BundleTest, AWriteThatFailsInsideAMemberFailsTheStore) {
    void* bundle = NewBundle();
    void* subset = Subset("abc");
    ASSERT_TRUE(Add(bundle, subset));
    ASSERT_TRUE(Add(bundle, subset));
    const Bytes whole = Stored(bundle, 0);
    for (int64_t limit : {int64_t{0}, int64_t{20}, static_cast<int64_t>(whole.size()) - 1}) {
        qrtest::ByteSink sink;
        sink.acceptLimit = limit;
        EXPECT_FALSE(qrStoreResource(engine_, bundle, qrtest::ByteSink::Write, &sink, 0)) << limit;
        EXPECT_EQ(QR_ERR_IO_FAILURE, LastError());
    }
    ReleaseAll({bundle, subset});
}

// ---- Memory ----------------------------------------------------------------------------------

// Runs a scenario with the nth allocation failing, for n = 1, 2, ... until
// it runs through; each failing run must report failure, and check must
// hold after every run. At least one allocation must have been failed.
template <typename Scenario, typename Check>
void EveryAllocationFails(qrtest::EngineTest* test, Scenario scenario, Check check) {
    for (int64_t n = 1;; ++n) {
        qrtest::FailAllocationAt(n);
        const bool ok = scenario();
        const int64_t attempts = qrtest::Host().attempts;
        qrtest::FailAllocationAt(0);
        check(ok);
        if (test->HasFailure()) {
            ADD_FAILURE() << "with allocation " << n << " failing";
            return;
        }
        if (attempts < n) {
            EXPECT_TRUE(ok) << "nothing failed, yet the scenario failed";
            EXPECT_GT(n, 1) << "the scenario allocates nothing";
            return;
        }
        EXPECT_FALSE(ok) << "allocation " << n << " failed, yet the scenario succeeded";
    }
}

TEST_F(BundleTest, EveryAllocationFailureOfAddingLeavesTheBundleAsItWas) {
    void* x = Subset("a");
    void* y = Subset("b");
    void* source = NewBundle();
    for (int i = 0; i < 7; ++i) ASSERT_TRUE(Add(source, i % 2 == 0 ? x : y));
    for (void* added : {x, source}) {
        void* bundle = NewBundle();
        ASSERT_TRUE(Add(bundle, y));  // the vector is grown from one slot
        const Refs xBefore = RefsOf(x);
        const Refs yBefore = RefsOf(y);
        const uint32_t bytes = qrtest::BytesInUse(engine_);
        EveryAllocationFails(this, [&] { return Add(bundle, added); },
                             [&](bool ok) {
                                 if (ok) {
                                     EXPECT_GT(qrtest::MembersOf(bundle).count, 1u);
                                     return;
                                 }
                                 EXPECT_EQ(QR_ERR_OUT_OF_MEMORY, LastError());
                                 EXPECT_EQ((std::vector<void*>{y}), qrtest::Members(bundle));
                                 EXPECT_EQ(xBefore, RefsOf(x));
                                 EXPECT_EQ(yBefore, RefsOf(y));
                                 EXPECT_EQ(bytes, qrtest::BytesInUse(engine_));
                             });
        Release(bundle);
    }
    ReleaseAll({source, x, y});
}

TEST_F(BundleTest, EveryAllocationFailureOfStoringAndLoadingIsClean) {
    void* x = Subset("ab");
    void* bundle = NewBundle();
    ASSERT_TRUE(Add(bundle, x));
    ASSERT_TRUE(Add(bundle, Subset(nullptr)));
    Release(qrtest::Members(bundle)[1]);  // held by the bundle alone
    const Bytes little = Stored(bundle, QR_STORE_LITTLE_ENDIAN);
    const Bytes big = Stored(bundle, QR_STORE_BIG_ENDIAN);
    const uint32_t bytes = qrtest::BytesInUse(engine_);
    const Refs xBefore = RefsOf(x);
    auto unchanged = [&](bool) {
        while (qrGetLastError(engine_) != 0) {
        }
        EXPECT_EQ(bytes, qrtest::BytesInUse(engine_));
        EXPECT_EQ(xBefore, RefsOf(x));
        EXPECT_EQ(2u, qrtest::MembersOf(bundle).count);
    };
    EveryAllocationFails(this,
                         [&] {
                             Bytes out;
                             return qrStoreResource(engine_, bundle, qrtest::CollectBytes, &out,
                                                    QR_STORE_BIG_ENDIAN) &&
                                    out == big;
                         },
                         unchanged);
    // The loaded bundle is checked after the failure is disarmed.
    void* loaded = nullptr;
    auto loadedOrClean = [&](bool ok) {
        if (ok) {
            EXPECT_EQ(little, Stored(loaded, QR_STORE_LITTLE_ENDIAN));
            Release(loaded);
        }
        unchanged(ok);
    };
    for (const Bytes* stored : {&little, &big}) {
        EveryAllocationFails(
            this, [&] { return (loaded = qrtest::LoadCopy(engine_, *stored)) != nullptr; },
            loadedOrClean);
    }
    Bytes buffer;
    EveryAllocationFails(
        this, [&] { return (loaded = qrtest::LoadInPlace(engine_, little, 3, &buffer)) != nullptr; },
        loadedOrClean);
    std::vector<Bytes> blocks;
    const uint32_t cut = 16 + 8;  // inside the first member, before its rules
    EveryAllocationFails(this,
                         [&] {
                             loaded = qrtest::LoadBlocks(
                                 engine_, little,
                                 {cut, static_cast<uint32_t>(little.size()) - cut}, &blocks);
                             return loaded != nullptr;
                         },
                         loadedOrClean);
    ReleaseAll({bundle, x});
}

}  // namespace
