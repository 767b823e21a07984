// recognizer_alloc_test.cc - every allocation of creating a recognizer,
// attaching to it, building its pipeline and running it, failed in turn:
// the call fails with QR_ERR_OUT_OF_MEMORY on the stack, nothing is left
// behind, and the recognizer does the same work afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "tests/recognition/bundle_helpers.h"
#include "tests/recognition/pipeline_fixture.h"

namespace {

using qrtest::RecognizerForm;
using Errors = std::vector<int32_t>;

bool HasOutOfMemory(const Errors& errors) {
    return std::find(errors.begin(), errors.end(), QR_ERR_OUT_OF_MEMORY) != errors.end();
}

class RecognizerAllocTest : public qrtest::PipelineTest {
protected:
    // Fails the nth allocation of call (1 = the first); true when the call
    // succeeded all the same (n is beyond its allocations).
    template <typename Call>
    bool FailingAt(int n, Call call) {
        qrtest::FailAllocationAt(n);
        const bool ok = call();
        qrtest::FailAllocationAt(0);
        return ok;
    }

    // A recognizer with a classifier and a compiled lexicon attached, a
    // divisor of 2, the list double in slot 62.
    void* Prepared() {
        void* o = qrCreateObject(engine_, QR_TYPE_RECOGNIZER, 0);
        EXPECT_NE(nullptr, o);
        EXPECT_TRUE(qrAttachResource(engine_, o, classifier_));
        EXPECT_TRUE(qrAttachResource(engine_, o, lexicon_));
        const int16_t divisor = 2;
        EXPECT_TRUE(qrSetParameter(engine_, o, 9, &divisor));
        return o;
    }

    // Ink, text, a run and a walk of its result: true when every call
    // succeeded.
    bool Work(void* o) {
        const int16_t x[] = {3, -3, 8};
        const int16_t y[] = {5, -5, 9};
        if (!qrAddStroke(engine_, o, 3, x, 2, y, 2, 3)) return false;
        const uint16_t units[] = {0, 1, 2};
        if (!qrSetText(engine_, o, units, 3)) return false;
        if (!qrRun(engine_, o, nullptr, nullptr)) return false;
        uint32_t n = 0;
        if (qrGetResultValue(engine_, o, 4, &n) != 4 || n != 1) return false;
        void* cursor = nullptr;
        if (qrQueryResult(engine_, o, nullptr, 303, &cursor) != int32_t(sizeof(void*))) {
            return false;
        }
        if (cursor == nullptr) return false;
        return qrQueryResult(engine_, o, nullptr, 200, &cursor) == int32_t(sizeof(void*));
    }

    void SetUp() override {
        PipelineTest::SetUp();
        ASSERT_TRUE(doubles_->InstallRecognizer(RecognizerForm::kList, true,
                                                SLOT_RECOGNITION_ENGINE_CLASS));
        doubles_->recognizerScript.list = {{{0.5f, {{0, 2, 0.25f, {{{0, 1}, 0.5f}}}}}}, 0.75f};
        classifier_ = Classifier(Model(0, 1, 3));
        lexicon_ = CompiledLexicon();
    }

    void* classifier_ = nullptr;
    void* lexicon_ = nullptr;
};

TEST_F(RecognizerAllocTest, CreationFailsCleanly) {
    int failures = 0;
    for (int n = 1;; ++n) {
        const uint32_t before = qrtest::BytesInUse(engine_);
        void* o = nullptr;
        const bool ok = FailingAt(n, [&] {
            o = qrCreateObject(engine_, QR_TYPE_RESTRICTED_RECOGNIZER, 0);
            return o != nullptr;
        });
        if (ok) {
            EXPECT_TRUE(qrDestroyObject(engine_, o));
            break;
        }
        ++failures;
        EXPECT_EQ(Errors{QR_ERR_OUT_OF_MEMORY}, DrainErrors()) << n;
        EXPECT_EQ(before, qrtest::BytesInUse(engine_)) << n;
    }
    // The object, its two sub-objects and the registry's lists.
    EXPECT_GE(failures, 3);
}

TEST_F(RecognizerAllocTest, AFailedAttachLeavesTheSetAndTheCountsAsTheyWere) {
    void* subset = Keep(qrCreateResource(engine_, QR_TYPE_SUBSET_KNOWLEDGE, nullptr, 0));
    void* bundle = Keep(qrCreateResource(engine_, QR_TYPE_RESOURCE_BUNDLE, nullptr, 0));
    for (void* member : {classifier_, subset, lexicon_}) {
        ASSERT_TRUE(qrtest::Add(engine_, bundle, member));
    }
    void* o = qrCreateObject(engine_, QR_TYPE_RECOGNIZER, 0);
    ASSERT_NE(nullptr, o);
    objects_.push_back(o);
    // A lexicon attached first: the bundle's own lexicon grows the
    // knowledge vector.
    void* other = CompiledLexicon();
    ASSERT_TRUE(qrAttachResource(engine_, o, other));
    const std::vector<void*> resources = {classifier_, subset, lexicon_, bundle, other};
    std::vector<qrtest::Refs> refs;
    for (void* r : resources) refs.push_back(qrtest::RefsOf(engine_, r));
    int failures = 0;
    for (int n = 1;; ++n) {
        const uint32_t before = qrtest::BytesInUse(engine_);
        if (FailingAt(n, [&] { return qrAttachResource(engine_, o, bundle); })) break;
        ++failures;
        EXPECT_TRUE(HasOutOfMemory(DrainErrors())) << n;
        EXPECT_EQ(before, qrtest::BytesInUse(engine_)) << n;
        EXPECT_EQ(1, qrCountAttachedResources(engine_, o)) << n;
        for (size_t i = 0; i < resources.size(); ++i) {
            EXPECT_EQ(refs[i], qrtest::RefsOf(engine_, resources[i])) << n << ", " << i;
        }
    }
    EXPECT_GE(failures, 2);  // the knowledge vector, the bundle vector
    EXPECT_EQ(2, qrCountAttachedResources(engine_, o));
    EXPECT_TRUE(qrDetachResource(engine_, o, bundle));
    EXPECT_TRUE(qrDetachResource(engine_, o, other));
    EXPECT_EQ(0, qrCountAttachedResources(engine_, o));
}

// Each failure of building the pipeline (engines, the knowledge flags) or
// of the work on it (scaled ink, text, the run's results, a cursor): the
// recognizer then builds and works as if nothing had failed, and
// destroying it gives back every byte.
TEST_F(RecognizerAllocTest, BuildAndRunFailCleanlyAndTheRecognizerStaysUsable) {
    int failures = 0;
    for (int n = 1;; ++n) {
        const uint32_t before = qrtest::BytesInUse(engine_);
        void* o = Prepared();
        DrainErrors();
        InLog().ink.clear();
        const bool ok = FailingAt(n, [&] { return Work(o); });
        const Errors errors = DrainErrors();
        // The calls that build the pipeline on their way (ink, text) go on
        // when the build fails after the input engine is attached; the
        // failure is still on the stack.
        const bool failed = !ok || !errors.empty();
        if (failed) {
            ++failures;
            EXPECT_TRUE(HasOutOfMemory(errors)) << n;
            EXPECT_TRUE(Work(o)) << n;
            EXPECT_EQ(Errors{}, DrainErrors()) << n;
        }
        // The stroke reached the input engine halved, rounded away from 0.
        ASSERT_FALSE(InLog().ink.empty()) << n;
        EXPECT_EQ((std::vector<double>{2, -2, 4}), InLog().ink.back().x) << n;
        EXPECT_TRUE(qrDestroyObject(engine_, o));
        EXPECT_EQ(before, qrtest::BytesInUse(engine_)) << n;
        EXPECT_EQ(0u, InLog().objectsAlive) << n;
        EXPECT_EQ(0u, RecLog().objectsAlive) << n;
        if (!failed) break;
    }
    // Both engines, the flags, the stroke, the text, the list result and
    // its records, the cursor.
    EXPECT_GE(failures, 7);
}

}  // namespace
