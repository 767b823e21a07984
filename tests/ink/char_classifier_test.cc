// char_classifier_test.cc - the character classifier resource (class 3,
// type 26): the empty classifier and its attributes, its 12 stored bytes,
// creation and load refusals, and - with a sub-model of the test's own in
// slot 42 - alphabets loaded by copy and in place, their case relations
// from the character map, the page index, stores that fail without damage,
// and the subset knowledge applied to an alphabet.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/core/bit_set.h"
#include "engine/core/bit_util.h"
#include "engine/core/char_map.h"
#include "engine/core/resource_manager.h"
#include "engine/ink/char_classifier.h"
#include "engine/linguistic/knowledge_resource.h"
#include "engine/linguistic/subset_knowledge.h"
#include "tests/support/byte_streams.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/test_host.h"

namespace {

using qrtest::Bytes;
using qrtest::ByteSource;
using qrtest::ChunkBuilder;
using qrtest::CollectBytes;

// Engine codes: a, A, a grave, A grave (whose base letter is A).
constexpr uint16_t kA = 42, kUpperA = 43, kAGrave = 118, kUpperAGrave = 119;

// ---- A sub-model of the test's own -------------------------------------------------

// Its private block holds a marker that its stored body is.
struct TestModel {
    // Set to 0x600D by the construct routine and overwritten by the load routine, so the value a
    // test reads tells whether the model was created fresh or came from stored bytes.
    uint32_t marker;
};
// Calls since SetUp. Equal counts at the end of a test show that each model constructed, also by a
// load that failed later, was destructed once.
int gConstructed = 0;
int gDestructed = 0;

bool TestModel_construct(EngineHandle*, void* model, CharClassifier*) {
    ++gConstructed;
    static_cast<TestModel*>(model)->marker = 0x600D;
    return true;
}
void TestModel_destruct(EngineHandle*, void*) { ++gDestructed; }
// Reads the four bytes that TestModel_store writes. The result of the read is passed on, so a
// stream that ends here makes the load fail. Version and size are ignored, the body having one
// fixed form.
bool TestModel_load(EngineHandle* engine, void* model, StreamReader* reader, u16, u32) {
    return StreamReader_readU32Array(engine, reader, &static_cast<TestModel*>(model)->marker, 1);
}
// Must agree with the number of bytes TestModel_store writes.
u32 TestModel_storedSize(EngineHandle*, void*) { return 4; }
bool TestModel_store(EngineHandle* engine, void* model, StreamWriter* writer) {
    return StreamWriter_write32A(engine, writer, static_cast<TestModel*>(model)->marker);
}
// Filled by position, so the order has to follow ClassifierModelOps. TestModel_load stands in two
// neighbouring entries: the model copies its marker out of the reader either way and keeps no
// pointer into the caller's buffer.
const ClassifierModelOps kTestModel = {
    sizeof(TestModel), TestModel_construct, TestModel_destruct, TestModel_load,
    TestModel_load,    TestModel_storedSize, TestModel_store,
};

// A stored classifier, field by field.
struct StoredClassifier {
    // The defaults give a classifier that loads once InstallModel has run: type 0 is the one whose
    // table it installs, and 516 is the version the engine itself stores.
    uint16_t id = 7;
    uint8_t modelType = 0;
    std::vector<uint16_t> codes;
    // Like accented and plain, this needs one entry per code: Chunk writes each array as long as
    // it is and the stored count comes from codes alone, so a shorter array would shift all that
    // follows.
    std::vector<uint8_t> kinds;
    std::vector<int16_t> accented;
    std::vector<int16_t> plain;
    bool pageIndex = false;
    std::vector<uint16_t> pages;      // 256
    std::vector<uint16_t> pageCodes;  // m
    uint32_t marker = 0xABCD;
    uint16_t version = 516;

    // Writes the body in stored order, with padding that depends on the number of codes. For the
    // four codes of Latin: id, type and pad end at 4, the count at 6, codes at 14, kinds at 18,
    // accented at 26, plain at 34, padded to 36, the flag and its pad at 40, the marker at 44.
    // Without codes and marker the same sums give the 12 bytes of an empty classifier.
    Bytes Chunk(bool bigEndian = false) const {
        ChunkBuilder b(bigEndian);
        b.U16(id).U8(modelType).Align4().U16(static_cast<uint16_t>(codes.size()));
        for (uint16_t c : codes) b.U16(c);
        for (uint8_t k : kinds) b.U8(k);
        // Matters for an odd number of codes only: with five, the kinds end at 21 and the 16-bit
        // indexes start at 22.
        b.Align2();
        for (int16_t v : accented) b.U16(static_cast<uint16_t>(v));
        for (int16_t v : plain) b.U16(static_cast<uint16_t>(v));
        b.Align4().U8(pageIndex ? 1 : 0).Align4();
        if (pageIndex) {
            for (uint16_t p : pages) b.U16(p);
            b.U32(static_cast<uint32_t>(pageCodes.size()));
            for (uint16_t p : pageCodes) b.U16(p);
        }
        // The sub-model's body comes last, after the optional page index.
        b.U32(marker);
        return b.Finish(version, 0xFEAA);
    }
};

// a, A, a grave, A grave with the relations the character map gives them.
StoredClassifier Latin() {
    // The arrays run in step, entry i describing class i, and accented and plain hold class
    // indexes, not codes, with -1 for none. Kind 1 is a lower-case letter, 2 an upper-case one
    // with a base letter, 3 an upper-case one without. So a grave (class 2) has 3, A grave, as its
    // accented capital and 1, A, as its plain one.
    StoredClassifier s;
    s.codes = {kA, kUpperA, kAGrave, kUpperAGrave};
    s.kinds = {1, 3, 1, 2};
    s.accented = {-1, -1, 3, -1};
    s.plain = {1, -1, 1, 1};
    return s;
}

// The same with a page index over page 0.
StoredClassifier LatinPaged() {
    // All four codes lie below 256, so one page of 256 entries is enough and a code is its own
    // position in it: pageCodes[118] is 2, the class of a grave. 0xFFFF marks a page that is
    // absent and a code without a class.
    StoredClassifier s = Latin();
    s.pageIndex = true;
    s.pages.assign(256, 0xFFFF);
    s.pages[0] = 0;
    s.pageCodes.assign(256, 0xFFFF);
    for (uint16_t i = 0; i < 4; ++i) s.pageCodes[s.codes[i]] = i;
    return s;
}

// Fixture with the two ways of loading, a store into memory and readers of the per-class arrays.
// The sub-model is not installed by SetUp, because several tests need the engine without one; a
// test that loads a classifier or creates one with a sub-model calls InstallModel first.
class CharClassifierTest : public qrtest::EngineTest {
protected:
    void SetUp() override {
        qrtest::EngineTest::SetUp();
        // The counters are globals and would otherwise carry over from the test before.
        gConstructed = gDestructed = 0;
    }

    // Puts the table straight into the service slot of sub-model type 0. Other types stay without
    // a table, which the refusal tests rely on.
    void InstallModel() { engine_->services->slot[SLOT_CLASSIFIER_MODEL0].table = &kTestModel; }

    // The source is a local that is gone on return, so a classifier loaded this way can be used
    // afterwards only if it holds copies of what was read.
    void* LoadCopy(const Bytes& bytes) {
        ByteSource source(bytes);
        source.piece = 5;
        return qrLoadResource(engine_, ByteSource::Read, &source);
    }
    // The classifier points into buffer_, so it must be released before the next call refills the
    // buffer. The offset puts filler bytes in front and so shifts the alignment of every stored
    // field.
    void* LoadInPlace(const Bytes& bytes, size_t offset) {
        buffer_.assign(offset, 0xEE);
        buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
        return qrLoadResourceFromMemory(engine_, buffer_.data() + offset,
                                        static_cast<uint32_t>(bytes.size()));
    }
    // For stores that should succeed: a failure is recorded and the bytes collected so far are
    // returned. A test that expects a failure calls qrStoreResource itself.
    Bytes Store(void* resource) {
        Bytes out;
        EXPECT_TRUE(qrStoreResource(engine_, resource, CollectBytes, &out, 0));
        return out;
    }
    // An attribute through the resource manager (slot 26), which hands
    // every scope-0 property to the class.
    int32_t Attribute(void* resource, uint32_t key, uint32_t property, void* out) {
        return Service<ResourceOps>(engine_, SLOT_RESOURCES)
            ->getAttribute(engine_, key, property, resource, out);
    }

    // The resource handle is the classifier itself, unlike that of a knowledge resource, whose
    // object hangs off its body.
    static const CharClassifier* Of(void* resource) {
        return static_cast<const CharClassifier*>(resource);
    }
    // One value per class.
    template <typename Value>
    static std::vector<int> PerClass(const CharClassifier* c, Value value) {
        // Goes through the accessor functions, so arrays used in place at odd addresses are read
        // the same way as owned ones. Values are widened to int so that kinds and indexes, -1
        // included, compare with plain literals.
        std::vector<int> v;
        for (uint32_t i = 0; i < c->codeCount; ++i) v.push_back(value(c, i));
        return v;
    }
    static std::vector<int> Kinds(const CharClassifier* c) {
        return PerClass(c, CharClassifier_caseKindAt);
    }
    static std::vector<int> Accented(const CharClassifier* c) {
        return PerClass(c, CharClassifier_accentedUpperAt);
    }
    static std::vector<int> Plain(const CharClassifier* c) {
        return PerClass(c, CharClassifier_plainUpperAt);
    }

    // Backs the classifier of the last LoadInPlace; a member, so that it outlives that call.
    Bytes buffer_;
};

// Scope 2 in the top byte, the type id below it. A bare type id, as in the first queries of the
// next test, is scope 0.
constexpr uint32_t kTyped = 2u << 24 | QR_TYPE_CHAR_CLASSIFIER;

// A successful query returns the size of the value in bytes: 4 for the type id, 1 for the
// sub-model type, 2 for the count.
TEST_F(CharClassifierTest, EmptyClassifierAnswersItsAttributes) {
    void* c = qrCreateResource(engine_, QR_TYPE_CHAR_CLASSIFIER, nullptr, 0);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(Of(c)->id, 0);
    // 0xFFFF stands for no class, as it does in CharClassifier_indexOfCode.
    EXPECT_EQ(Of(c)->spaceIndex, 0xFFFF);
    uint32_t family = 0;
    EXPECT_EQ(qrGetProperty(engine_, QR_TYPE_CHAR_CLASSIFIER, QR_PROP_TYPE_ID, c, &family), 4);
    // 1434 is 11 << 7 | 26, subtype 11 over type 26. A classifier with sub-model type 0 reports
    // 1306, which is 10 << 7 | 26.
    EXPECT_EQ(family, 1434u);
    uint8_t type = 0;
    EXPECT_EQ(Attribute(c, QR_TYPE_CHAR_CLASSIFIER, 7, &type), 1);
    EXPECT_EQ(type, 255);
    // Starts at 9 so that the 0 expected below must have been written by the query.
    uint16_t count = 9;
    EXPECT_EQ(qrGetProperty(engine_, kTyped, 30, c, &count), 2);
    EXPECT_EQ(count, 0);
    // A NULL out asks for the size.
    EXPECT_EQ(qrGetProperty(engine_, QR_TYPE_CHAR_CLASSIFIER, QR_PROP_TYPE_ID, c, nullptr), 4);
    EXPECT_EQ(Attribute(c, QR_TYPE_CHAR_CLASSIFIER, 7, nullptr), 1);
    EXPECT_EQ(qrGetProperty(engine_, kTyped, 105, c, nullptr), 2);
    EXPECT_TRUE(DrainErrors().empty());

    // Property 31 takes a class index in the bits from 8 up, so index 0 is already past the end of
    // an empty alphabet. A key of the wrong type or of typed scope 3 is told apart from a bad
    // value by its error code.
    struct Refusal {
        const char* what;
        uint32_t key, property;
        int32_t code;
    } refusals[] = {
        {"code past the count", kTyped, 31 | 0 << 8, QR_ERR_INVALID_VALUE},
        {"property 101", kTyped, 101, QR_ERR_INVALID_VALUE},
        {"another type id", 2u << 24 | QR_TYPE_LEXICON, 30, QR_ERR_INCOMPATIBLE_VALUE},
        {"typed scope 3", QR_KEY_TYPED | QR_TYPE_CHAR_CLASSIFIER, 30, QR_ERR_INCOMPATIBLE_VALUE},
        {"scope 4", 4u << 24 | QR_TYPE_CHAR_CLASSIFIER, 30, QR_ERR_INVALID_VALUE},
    };
    for (const Refusal& r : refusals) {
        uint16_t v = 0;
        EXPECT_EQ(qrGetProperty(engine_, r.key, r.property, c, &v), -1) << r.what;
        // Comparing the whole list also checks that a refusal queues exactly one error.
        EXPECT_EQ(DrainErrors(), std::vector<int32_t>{r.code}) << r.what;
    }
    // A static constant, so that it can lie in memory that cannot be written: the engine has to
    // notice this and answer with an error instead of faulting.
    static const uint16_t kReadOnly = 0;
    EXPECT_EQ(qrGetProperty(engine_, kTyped, 30, c, const_cast<uint16_t*>(&kReadOnly)), -1);
    EXPECT_EQ(DrainErrors(), std::vector<int32_t>{QR_ERR_INVALID_USER_BUFFER});
    // The class answers for live classifiers only.
    EXPECT_EQ(CharClassifier_getAttribute(engine_, &count, kTyped, 30, &count), -1);
    EXPECT_EQ(DrainErrors(), std::vector<int32_t>{QR_ERR_INVALID_HANDLE});
    EXPECT_TRUE(qrReleaseResource(engine_, c));
}

TEST_F(CharClassifierTest, EmptyClassifierStoresTwelveBytesThatDoNotLoad) {
    void* c = qrCreateResource(engine_, QR_TYPE_CHAR_CLASSIFIER, nullptr, 0);
    ASSERT_NE(c, nullptr);
    const Bytes stored = Store(c);
    const Bytes expected = {0xAA, 0xFE, 0x04, 0x02, 12, 0, 0, 0,  // chunk header, version 516
                            0, 0, 0xFF, 0,                       // id, no sub-model, pad
                            0, 0, 0, 0,                          // count 0, pad
                            0, 0, 0, 0};                         // no page index, pad
    EXPECT_EQ(stored, expected);
    EXPECT_TRUE(qrReleaseResource(engine_, c));
    // No sub-model type 255: not loadable, by copy or in place.
    EXPECT_EQ(LoadCopy(stored), nullptr);
    // Only the first error is compared; a failing load may queue more after it.
    EXPECT_EQ(DrainErrors().front(), QR_ERR_INVALID_OPERATION);
    EXPECT_EQ(LoadInPlace(stored, 0), nullptr);
    EXPECT_EQ(DrainErrors().front(), QR_ERR_INVALID_OPERATION);
}

TEST_F(CharClassifierTest, CreationRefusesOtherParametersAndSubtypes) {
    // A parameter is the sub-model type in one byte, then the size of its private block as a
    // little-endian 32-bit number. These bytes are well formed and are refused here only because
    // no table is installed yet; the next test creates a classifier with the same ones.
    const uint8_t type0[5] = {0, sizeof(TestModel), 0, 0, 0};
    const uint8_t three[3] = {0, 0, 0};
    EXPECT_EQ(qrCreateResource(engine_, QR_TYPE_CHAR_CLASSIFIER, type0, 5), nullptr);
    EXPECT_EQ(DrainErrors(), std::vector<int32_t>{QR_ERR_INVALID_VALUE});
    EXPECT_EQ(qrCreateResource(engine_, QR_TYPE_CHAR_CLASSIFIER, three, 3), nullptr);
    EXPECT_EQ(DrainErrors(), std::vector<int32_t>{QR_ERR_INVALID_VALUE});
    // Subtypes 10 and 11 occur in the type ids that classifiers report, yet a type id carrying
    // them is no valid argument for creation.
    for (uint32_t subtype : {1u, 10u, 11u, 12u}) {
        const uint32_t type = subtype << 7 | QR_TYPE_CHAR_CLASSIFIER;
        EXPECT_EQ(Resource_create(engine_, type, nullptr, 0), nullptr) << subtype;
        EXPECT_EQ(DrainErrors(), std::vector<int32_t>{QR_ERR_INVALID_VALUE}) << subtype;
    }
    // With a sub-model installed, its private size must be the one given.
    InstallModel();
    const uint8_t wrongSize[5] = {0, sizeof(TestModel) + 1, 0, 0, 0};
    EXPECT_EQ(qrCreateResource(engine_, QR_TYPE_CHAR_CLASSIFIER, wrongSize, 5), nullptr);
    EXPECT_EQ(DrainErrors(), std::vector<int32_t>{QR_ERR_INVALID_VALUE});
    // The size is compared before the model is constructed, so there is nothing to undo.
    EXPECT_EQ(gConstructed, 0);
}

TEST_F(CharClassifierTest, ClassifierWithASubModelStoresItsBody) {
    InstallModel();
    EXPECT_EQ(CharClassifier_modelEntry(engine_, 0, CLASSIFIER_MODEL_PRIVATE_SIZE),
              sizeof(TestModel));
    // A type without a table answers 0, as does an entry number that is not known.
    EXPECT_EQ(CharClassifier_modelEntry(engine_, 1, CLASSIFIER_MODEL_TABLE), 0u);
    EXPECT_EQ(CharClassifier_modelEntry(engine_, 0, 28), 0u);
    const uint8_t param[5] = {0, sizeof(TestModel), 0, 0, 0};
    void* c = qrCreateResource(engine_, QR_TYPE_CHAR_CLASSIFIER, param, 5);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(gConstructed, 1);
    uint32_t family = 0;
    EXPECT_EQ(qrGetProperty(engine_, QR_TYPE_CHAR_CLASSIFIER, QR_PROP_TYPE_ID, c, &family), 4);
    EXPECT_EQ(family, 1306u);
    const Bytes stored = Store(c);
    // Chunk header, the 12 bytes an empty classifier has too, and the marker. The type byte is
    // therefore at 8 + 2 and the marker at 8 + 12.
    ASSERT_EQ(stored.size(), 8u + 12 + 4);
    EXPECT_EQ(stored[10], 0);  // the sub-model type
    uint32_t marker = 0;
    std::memcpy(&marker, stored.data() + 20, 4);
    EXPECT_EQ(marker, 0x600Du);
    EXPECT_TRUE(qrReleaseResource(engine_, c));
    EXPECT_EQ(gDestructed, 1);
}

// A copy load rebuilds the relations from the character map, whatever the
// file holds; a store writes them as they are now.
TEST_F(CharClassifierTest, CopyLoadDerivesCaseAndAccentRelations) {
    InstallModel();
    // Wrong relations, but each within range: a load that kept them would show up in the
    // comparisons below.
    StoredClassifier wrong = Latin();
    wrong.kinds = {0, 0, 0, 0};
    wrong.accented = {2, 2, 2, 2};
    wrong.plain = {0, 0, 0, 0};
    for (bool big : {false, true}) {
        void* c = LoadCopy(wrong.Chunk(big));
        ASSERT_NE(c, nullptr) << big;
        const CharClassifier* cc = Of(c);
        EXPECT_EQ(cc->version, 516);
        EXPECT_EQ(cc->id, 7);
        EXPECT_EQ(Kinds(cc), (std::vector<int>{1, 3, 1, 2}));
        EXPECT_EQ(Accented(cc), (std::vector<int>{-1, -1, 3, -1}));
        EXPECT_EQ(Plain(cc), (std::vector<int>{1, -1, 1, 1}));
        EXPECT_EQ(static_cast<TestModel*>(cc->model)->marker, 0xABCDu);
        CharClassifier* mc = static_cast<CharClassifier*>(c);
        EXPECT_EQ(CharClassifier_indexOfCode(engine_, mc, kUpperAGrave), 3);
        // 44 is the code right after A and not in the alphabet.
        EXPECT_EQ(CharClassifier_indexOfCode(engine_, mc, 44), 0xFFFF);
        EXPECT_EQ(CharClassifier_isLoadedInPlace(engine_, mc), 0);
        uint16_t code = 0;
        // Class 2 in the upper bits, property 31 in the lower eight. Four classes make 3 the last
        // index, so the same query with 4 is refused.
        EXPECT_EQ(qrGetProperty(engine_, kTyped, 31 | 2 << 8, c, &code), 2);
        EXPECT_EQ(code, kAGrave);
        EXPECT_EQ(qrGetProperty(engine_, kTyped, 31 | 4 << 8, c, &code), -1);
        EXPECT_EQ(DrainErrors(), std::vector<int32_t>{QR_ERR_INVALID_VALUE});
        // Compared with the little-endian chunk in both rounds: the byte order of the file read
        // does not carry over to the store, and the corrected relations replace the wrong ones.
        EXPECT_EQ(Store(c), Latin().Chunk());
        EXPECT_TRUE(qrReleaseResource(engine_, c));
    }
}

TEST_F(CharClassifierTest, InPlaceLoadUsesTheStoredArraysAtAnyOffset) {
    InstallModel();
    const Bytes chunk = LatinPaged().Chunk();
    // Four offsets cover every alignment of a 16-bit or 32-bit field.
    for (size_t offset = 0; offset < 4; ++offset) {
        void* c = LoadInPlace(chunk, offset);
        ASSERT_NE(c, nullptr) << offset;
        CharClassifier* cc = static_cast<CharClassifier*>(c);
        EXPECT_EQ(CharClassifier_isLoadedInPlace(engine_, cc), 1);
        EXPECT_EQ(CharClassifier_hasPageIndex(engine_, cc), 1);
        // Pointers inside the buffer prove that the arrays were not copied.
        EXPECT_TRUE(cc->codes >= buffer_.data() && cc->codes < buffer_.data() + buffer_.size());
        EXPECT_TRUE(cc->caseKinds >= buffer_.data() &&
                    cc->caseKinds < buffer_.data() + buffer_.size());
        EXPECT_EQ(Kinds(cc), (std::vector<int>{1, 3, 1, 2}));
        EXPECT_EQ(Plain(cc), (std::vector<int>{1, -1, 1, 1}));
        // Found through the index: code 43 is on page 0, whose entry 43 holds class 1. Code 44 is
        // on the same page, but its entry is 0xFFFF.
        EXPECT_EQ(CharClassifier_indexOfCode(engine_, cc, kUpperA), 1);
        EXPECT_EQ(CharClassifier_indexOfCode(engine_, cc, 44), 0xFFFF);
        EXPECT_EQ(CharClassifier_indexOfCode(engine_, cc, 0x1234), 0xFFFF);  // no page 0x12
        // A store rebuilds its own relations, which the classifier then owns.
        EXPECT_EQ(Store(c), chunk);
        EXPECT_NE(cc->codeMaps, nullptr);
        EXPECT_TRUE(qrReleaseResource(engine_, c));
    }
    // The copy load of a paged classifier looks classes up through it.
    void* c = LoadCopy(chunk);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(Plain(Of(c)), (std::vector<int>{1, -1, 1, 1}));
    EXPECT_EQ(Store(c), chunk);
    EXPECT_TRUE(qrReleaseResource(engine_, c));
}

TEST_F(CharClassifierTest, StoredClassifiersThatCannotBeValidAreRefused) {
    InstallModel();
    // Each change breaks one rule by the smallest step where there is a limit: version 511 against
    // 512, class 4 in an alphabet whose last is 3, -2 where -1 is the lowest index, and page 1
    // when the 256 page codes fill page 0 alone. inPlaceOnly marks faults in the relations: a copy
    // load derives these anew, while an in-place load uses the stored ones and has to check them.
    struct Case {
        const char* what;
        void (*change)(StoredClassifier*);
        bool inPlaceOnly;
        int32_t code;
    } cases[] = {
        {"a version below 512", [](StoredClassifier* s) { s->version = 511; }, false,
         QR_ERR_INVALID_OPERATION},
        {"a sub-model without table", [](StoredClassifier* s) { s->modelType = 1; }, false,
         QR_ERR_INVALID_OPERATION},
        {"a page past the page codes", [](StoredClassifier* s) { s->pages[1] = 1; }, false,
         QR_ERR_IO_FAILURE},
        {"a page code past the alphabet", [](StoredClassifier* s) { s->pageCodes[7] = 4; }, false,
         QR_ERR_IO_FAILURE},
        {"a case kind 4", [](StoredClassifier* s) { s->kinds[0] = 4; }, true, QR_ERR_IO_FAILURE},
        {"an index past the alphabet", [](StoredClassifier* s) { s->plain[2] = 4; }, true,
         QR_ERR_IO_FAILURE},
        {"an index below -1", [](StoredClassifier* s) { s->accented[2] = -2; }, true,
         QR_ERR_IO_FAILURE},
    };
    for (const Case& c : cases) {
        // Built afresh for each case, so that changes do not add up.
        StoredClassifier s = LatinPaged();
        c.change(&s);
        const Bytes chunk = s.Chunk();
        if (!c.inPlaceOnly) {
            EXPECT_EQ(LoadCopy(chunk), nullptr) << c.what;
            EXPECT_EQ(DrainErrors().front(), c.code) << c.what;
        }
        EXPECT_EQ(LoadInPlace(chunk, 1), nullptr) << c.what;
        EXPECT_EQ(DrainErrors().front(), c.code) << c.what;
    }
    // A stream that ends early leaves nothing behind.
    const Bytes chunk = LatinPaged().Chunk();
    // Starts one byte past the 8-byte header. The step of 7 shares no factor with the field sizes,
    // so the cuts fall inside fields as well as between them.
    for (size_t cut = 9; cut < chunk.size(); cut += 7) {
        EXPECT_EQ(LoadCopy(Bytes(chunk.begin(), chunk.begin() + static_cast<ptrdiff_t>(cut))),
                  nullptr);
        DrainErrors();
    }
    EXPECT_EQ(gConstructed, gDestructed);
}

// A store whose rebuild runs out of memory fails alone: the classifier
// keeps what it had and stores the same bytes afterwards.
TEST_F(CharClassifierTest, FailedStoreKeepsTheClassifier) {
    InstallModel();
    void* c = LoadCopy(Latin().Chunk());
    ASSERT_NE(c, nullptr);
    const Bytes before = Store(c);
    const CharClassifier* cc = Of(c);
    // The writer's buffer is the first allocation; the rebuild's two follow.
    for (int64_t n : {2, 3}) {
        // Read again in each round, since the successful Store that ends a round rebuilds the
        // relations and may leave another block here.
        const void* maps = cc->codeMaps;
        Bytes out;
        qrtest::FailAllocationAt(n);
        EXPECT_FALSE(qrStoreResource(engine_, c, CollectBytes, &out, 0)) << n;
        // Switched off before anything else runs, so that the Store below can succeed.
        qrtest::FailAllocationAt(0);
        EXPECT_EQ(DrainErrors().back(), QR_ERR_OUT_OF_MEMORY) << n;
        EXPECT_EQ(cc->codeMaps, maps);
        EXPECT_EQ(Kinds(cc), (std::vector<int>{1, 3, 1, 2}));
        EXPECT_EQ(Store(c), before);
    }
    EXPECT_TRUE(qrReleaseResource(engine_, c));
    // A copy load whose rebuild fails leaves nothing.
    qrtest::FailAllocationAt(5);
    EXPECT_EQ(LoadCopy(Latin().Chunk()), nullptr);
    qrtest::FailAllocationAt(0);
    DrainErrors();
    EXPECT_EQ(gConstructed, gDestructed);
}

TEST_F(CharClassifierTest, SpecialClassesAndRepeatedCodes) {
    InstallModel();
    StoredClassifier s;
    // Code 3 is the space and 2 the line feed. The plain capital of a (class 2) is expected to be
    // 0, not 3, the second A.
    s.codes = {kUpperA, 3, kA, kUpperA, 2};  // A twice: its first class counts
    s.kinds.assign(5, 0);
    s.accented.assign(5, -1);
    s.plain.assign(5, -1);
    void* c = LoadCopy(s.Chunk());
    ASSERT_NE(c, nullptr);
    const CharClassifier* cc = Of(c);
    EXPECT_EQ(cc->spaceIndex, 1);
    EXPECT_EQ(cc->noBreakSpaceIndex, 1);  // no code 98: the space's class
    EXPECT_EQ(cc->lineFeedIndex, 4);
    EXPECT_EQ(Plain(cc), (std::vector<int>{-1, -1, 0, -1, -1}));
    EXPECT_TRUE(qrReleaseResource(engine_, c));
    // Puts the no-break space where the line feed was. The first now has a class of its own, while
    // the line feed, unlike the no-break space, has no class to fall back on and becomes 0xFFFF.
    s.codes[4] = 98;
    c = LoadCopy(s.Chunk());
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(Of(c)->noBreakSpaceIndex, 4);
    EXPECT_EQ(Of(c)->lineFeedIndex, 0xFFFF);
    EXPECT_TRUE(qrReleaseResource(engine_, c));
}

// Every class of an alphabet of all the built-in codes, shuffled, gets the
// relations of its letter, its partner found wherever it lies.
TEST_F(CharClassifierTest, LargeAlphabetRelationsFollowTheCharacterMap) {
    InstallModel();
    StoredClassifier s;
    for (uint32_t code = 1; code < 29952; ++code) s.codes.push_back(static_cast<uint16_t>(code));
    // A shuffle from a fixed start value, so that each run tests the same order. The low bits of
    // such a generator repeat after few steps, hence the shift by 8.
    uint32_t state = 12345;
    for (size_t i = s.codes.size() - 1; i > 0; --i) {
        state = state * 1103515245u + 12345u;
        std::swap(s.codes[i], s.codes[(state >> 8) % (i + 1)]);
    }
    const size_t n = s.codes.size();
    s.kinds.assign(n, 0);
    s.accented.assign(n, -1);
    s.plain.assign(n, -1);
    void* c = LoadCopy(s.Chunk());
    ASSERT_NE(c, nullptr);
    // The inverse of codes, with room for every 16-bit code, so that a partner outside the
    // alphabet gives -1, just what the classifier should hold for it.
    std::vector<int> classOf(65536, -1);
    for (size_t i = 0; i < n; ++i) classOf[s.codes[i]] = static_cast<int>(i);
    const CharMapOps* map = CharMapService(engine_);
    const CharClassifier* cc = Of(c);
    size_t letters = 0;
    for (size_t i = 0; i < n; ++i) {
        const uint16_t code = s.codes[i];
        // -1 means that the code has no other case, which makes its class kind 0.
        const int32_t other = map->otherCase(engine_, code);
        const uint32_t at = static_cast<uint32_t>(i);
        if (other == -1) {
            ASSERT_EQ(CharClassifier_caseKindAt(cc, at), 0) << code;
            continue;
        }
        ++letters;
        if (map->isUpperCase(engine_, code)) {
            const bool based = map->hasBaseLetter(engine_, code);
            ASSERT_EQ(CharClassifier_caseKindAt(cc, at), based ? 2 : 3) << code;
            ASSERT_EQ(CharClassifier_plainUpperAt(cc, at),
                      based ? classOf[map->baseLetter(engine_, code) & 0xFFFF] : -1)
                << code;
        } else {
            ASSERT_EQ(CharClassifier_caseKindAt(cc, at), 1) << code;
            // The base letter of the capital, not of the small letter, decides which array holds
            // the partner: a finds A through plain, a grave finds A grave through accented.
            if (map->hasBaseLetter(engine_, static_cast<uint16_t>(other))) {
                ASSERT_EQ(CharClassifier_accentedUpperAt(cc, at), classOf[other]) << code;
            } else {
                ASSERT_EQ(CharClassifier_plainUpperAt(cc, at), classOf[other]) << code;
            }
        }
    }
    // Guards against a character map that reports no cases, with which the loop would check next
    // to nothing.
    EXPECT_GT(letters, 500u);
    EXPECT_TRUE(qrReleaseResource(engine_, c));
}

// The subset knowledge's rules set and clear the bits of the alphabet's
// classes.
TEST_F(CharClassifierTest, SubsetKnowledgeAppliesToTheAlphabet) {
    InstallModel();
    void* c = LoadCopy(Latin().Chunk());
    ASSERT_NE(c, nullptr);
    void* subset = qrCreateResource(engine_, QR_TYPE_SUBSET_KNOWLEDGE, nullptr, 0);
    ASSERT_NE(subset, nullptr);
    // Null text pointers make the rule cover everything. It comes first, so that the enable rule
    // after it makes exceptions to it.
    const TextDescriptor all{1, 0, 0, nullptr, nullptr, 0xBF};
    ASSERT_TRUE(qrSendResourceCommand(engine_, subset, QR_CMD_SUBSET_DISABLE, &all, sizeof all));
    const char* line = "aA\xE0";  // a, A, a grave in windows-1252
    const TextDescriptor text{1, 0, 0, line, line + 3, 0xBF};
    ASSERT_TRUE(qrSendResourceCommand(engine_, subset, QR_CMD_SUBSET_ENABLE, &text, sizeof text));
    BitSet set{};
    ASSERT_TRUE(BitSet_init(engine_, &set, 4));
    // All bits start set, so the 0 expected for A grave can only come from the disable rule.
    BitSet_fill(engine_, &set, 1);
    // The service works on the subset knowledge itself, which the resource handle wraps.
    SubsetKnowledge* sk =
        static_cast<SubsetKnowledge*>(static_cast<KnowledgeResource*>(subset)->body);
    Service<SubsetKnowledgeOps>(engine_, SLOT_SUBSET_KNOWLEDGE_KIND)
        ->applyToAlphabet(engine_, sk, &set, static_cast<CharClassifier*>(c));
    std::vector<int> bits;
    for (int i = 0; i < 4; ++i) bits.push_back(BitSet_test(engine_, &set, i) ? 1 : 0);
    // In class order a, A, a grave, A grave: the three characters of the line stay set, and
    // enabling a grave does not enable its capital.
    EXPECT_EQ(bits, (std::vector<int>{1, 1, 1, 0}));
    BitSet_free(engine_, &set);
    EXPECT_TRUE(qrReleaseResource(engine_, subset));
    EXPECT_TRUE(qrReleaseResource(engine_, c));
}

}  // namespace
