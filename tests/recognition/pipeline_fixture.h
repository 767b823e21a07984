// pipeline_fixture.h - what the recognizer pipeline tests share: an engine
// with the engine doubles and the classifier sub-model double installed,
// recognizers with a classifier of the test's alphabet attached, and a look
// at what the recognizer holds.
#ifndef QR_TESTS_RECOGNITION_PIPELINE_FIXTURE_H
#define QR_TESTS_RECOGNITION_PIPELINE_FIXTURE_H

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "engine/recognition/front_end.h"
#include "engine/recognition/recognizer.h"
#include "engine/recognition/resource_set.h"
#include "tests/support/classifier_double.h"
#include "tests/support/engine_doubles.h"
#include "tests/support/engine_fixture.h"

namespace qrtest {

// Engine codes of the test alphabet: a, b, c, space (3), line feed (2).
inline const std::vector<uint16_t> kAlphabet = {42, 44, 46, 3, 2};

class PipelineTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        doubles_ = std::make_unique<EngineDoubles>(engine_);
        ASSERT_TRUE(doubles_->InstallInput(SLOT_INPUT_ENGINE_CLASS0));
        ASSERT_TRUE(doubles_->InstallRecognizer(RecognizerForm::kList, false,
                                                SLOT_RECOGNITION_ENGINE_CLASS_NO_LEXICON));
    }
    void TearDown() override {
        for (void* o : objects_) qrDestroyObject(engine_, o);
        for (void* r : resources_) {
            if (Api(engine_)->isResource(engine_, r)) qrReleaseResource(engine_, r);
        }
        EXPECT_EQ(0u, doubles_->inputLog.objectsAlive);
        EXPECT_EQ(0u, doubles_->recognizerLog.objectsAlive);
        doubles_.reset();
        EngineTest::TearDown();
    }

    void* Keep(void* resource) {
        EXPECT_NE(resource, nullptr);
        resources_.push_back(resource);
        return resource;
    }
    static ClassifierSpec Model(uint8_t type, uint8_t flag = 1, uint32_t mask = 1) {
        return ClassifierSpec{type, flag, mask, kAlphabet};
    }
    void* Classifier(ClassifierSpec spec = {}) {
        if (spec.codes.empty()) spec.codes = kAlphabet;
        return Keep(LoadClassifier(engine_, spec));
    }
    // A recognizer of the type with a classifier made from spec attached.
    void* Recognizer(ClassifierSpec spec = {}, uint32_t type = QR_TYPE_RECOGNIZER) {
        void* o = qrCreateObject(engine_, type, 0);
        EXPECT_NE(o, nullptr);
        objects_.push_back(o);
        EXPECT_TRUE(qrAttachResource(engine_, o, Classifier(spec)));
        return o;
    }
    void* CompiledLexicon() {
        void* lexicon = Keep(qrCreateResource(engine_, QR_TYPE_LEXICON, nullptr, 0));
        const uint16_t word[] = {42, 44};
        EXPECT_TRUE(qrSendResourceCommand(engine_, lexicon, QR_CMD_ADD_WORD, word, sizeof word));
        EXPECT_TRUE(qrSendResourceCommand(engine_, lexicon, QR_CMD_COMPILE, nullptr, 0));
        return lexicon;
    }
    // Builds the pipeline as a status query does (no error recorded);
    // true when both engines are attached.
    bool Ready(void* o) {
        uint32_t status = 9;
        EXPECT_EQ(4, qrGetProperty(engine_, QR_KEY_KIND_SCOPE | 1, 10, o, &status));
        return status == 0;
    }
    static FrontEnd* FrontEndOf(void* o) { return static_cast<EngineObject*>(o)->frontEnd; }
    static ResourceSet* SetOf(void* o) { return static_cast<EngineObject*>(o)->resourceSet; }
    static const void* ClassOf(const void* object) {
        return object == nullptr ? nullptr : Object_classOf(object);
    }
    const InputInterface* InputOfFrontEnd(void* o) {
        return static_cast<const InputInterface*>(
            Object_getInterface(engine_, FrontEndOf(o), INTERFACE_INPUT));
    }
    InputEngineLog& InLog() { return doubles_->inputLog; }
    RecognizerLog& RecLog() { return doubles_->recognizerLog; }

    std::unique_ptr<EngineDoubles> doubles_;
    std::vector<void*> objects_;
    std::vector<void*> resources_;
};

}  // namespace qrtest

#endif  // QR_TESTS_RECOGNITION_PIPELINE_FIXTURE_H
