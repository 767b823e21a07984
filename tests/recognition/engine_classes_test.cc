// Tests of the result slots and the engine-class slots of a new engine, and
// of the test doubles that later tests install there: created from a slot
// through the object service as the pipeline builder creates engines, with
// the operations that select each form.
#include "engine/recognition/engine_classes.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/support/engine_doubles.h"
#include "tests/support/engine_fixture.h"

namespace {

using qrtest::RecognizerForm;

class EngineClassesTest : public qrtest::EngineTest {
protected:
    const ObjectOps* Objects() { return Service<ObjectOps>(engine_, SLOT_OBJECT_MODEL); }
    // Creates an object of the class that the slot holds at this moment. An empty slot gives
    // nullptr without calling create and so without an error code; a failed creation gives nullptr
    // as well, so tests that expect an object check the slot's installation first.
    void* CreateFrom(ServiceSlot slot) {
        const void* cls = engine_->services->slot[slot].table;
        return cls == nullptr ? nullptr
                              : Objects()->create(engine_, static_cast<const ClassDescriptor*>(cls),
                                                  nullptr);
    }
};

// The slots that a new engine leaves empty. A test has to install a double in one of them before
// CreateFrom can make anything from it.
constexpr ServiceSlot kEngineClassSlots[] = {
    SLOT_INPUT_ENGINE_CLASS0,        SLOT_INPUT_ENGINE_CLASS1,
    SLOT_INPUT_ENGINE_CLASS23,       SLOT_INPUT_ENGINE_CLASS5,
    SLOT_INPUT_ENGINE_CLASS6,        SLOT_RECOGNITION_ENGINE_CLASS,
    SLOT_RECOGNITION_ENGINE_CLASS_B, SLOT_RECOGNITION_ENGINE_CLASS_NO_LEXICON,
};

TEST_F(EngineClassesTest, ResultSlotsAreFilledAndNoEngineClassIsPartOfTheSystem) {
    EXPECT_NE(nullptr, engine_->services->slot[SLOT_LIST_RESULT].table);
    EXPECT_NE(nullptr, engine_->services->slot[SLOT_LABEL_GRAPH].table);
    EXPECT_NE(nullptr, engine_->services->slot[SLOT_CODE_STACK].table);
    for (ServiceSlot slot : kEngineClassSlots) {
        EXPECT_EQ(nullptr, engine_->services->slot[slot].table) << slot;
    }
}

TEST_F(EngineClassesTest, TheInputDoubleOffersTheFrontEndsInterfaceAndRecordsInk) {
    // The doubles hold the scripts and logs that the created objects use, so they are declared
    // first and each object is destroyed through them before the test ends.
    qrtest::EngineDoubles doubles(engine_);
    ASSERT_TRUE(doubles.InstallInput(SLOT_INPUT_ENGINE_CLASS23));
    void* input = CreateFrom(SLOT_INPUT_ENGINE_CLASS23);
    ASSERT_NE(nullptr, input);
    EXPECT_EQ(1u, doubles.inputLog.objectsAlive);
    const InputEngineClass* cls = InputEngine_class(input);
    const auto* ink =
        static_cast<const InputInterface*>(Object_getInterface(engine_, input, INTERFACE_INPUT));
    ASSERT_NE(nullptr, ink);
    EXPECT_EQ(INPUT_INTERFACE_FIRST_WORD, ink->firstWord);
    // An interface the double does not offer is answered with nullptr, which callers have to
    // expect.
    EXPECT_EQ(nullptr, Object_getInterface(engine_, input, INTERFACE_ATTACH));
    const i16 x[] = {1, 0, 2, 0};  // stride 4: every other value
    const i16 y[] = {5, 6};
    // Strides are in bytes and each axis has its own. With 2-byte values, stride 4 takes x[0] = 1
    // and x[2] = 2 and skips the zeros, while stride 2 takes 5 and 6 from y.
    ASSERT_TRUE(ink->int16Group->addStroke(engine_, input, x, 4, y, 2, 2));
    // These fractions are exact in binary, so they compare equal after the log has widened them to
    // double.
    const f32 box[] = {0.5f, 1.5f, 2.5f, 3.5f};
    ASSERT_TRUE(ink->floatGroup->setBoxB(engine_, input, box));
    // Both groups write to one log in call order: the stroke is entry 0 and the box entry 1, with
    // all four box values in x.
    ASSERT_EQ(2u, doubles.inputLog.ink.size());
    EXPECT_EQ((std::vector<double>{1, 2}), doubles.inputLog.ink[0].x);
    EXPECT_EQ((std::vector<double>{5, 6}), doubles.inputLog.ink[0].y);
    EXPECT_EQ("boxB", doubles.inputLog.ink[1].what);
    EXPECT_EQ(qrtest::GroupCall::kFloat, doubles.inputLog.ink[1].type);
    EXPECT_EQ((std::vector<double>{0.5, 1.5, 2.5, 3.5}), doubles.inputLog.ink[1].x);
    // A run: next ends the input on the scripted call.
    doubles.inputScript.nextCallsToEnd = 2;
    // The run goes rewind, start, then next until end is set. With the script at 2, the first next
    // leaves end at 0 and the second sets it to 1.
    cls->rewind(engine_, input);
    ASSERT_TRUE(cls->start(engine_, input));
    // Neither 0 nor 1, so the values checked below can only have been written by next.
    u8 end = 9;
    u8 second = 9;
    ASSERT_TRUE(cls->next(engine_, input, &end, &second));
    EXPECT_EQ(0, end);
    ASSERT_TRUE(cls->next(engine_, input, &end, &second));
    EXPECT_EQ(1, end);
    i16 range[4];
    cls->inkRange(engine_, input, 3, 7, range);
    // The four expected numbers all differ, so a swapped or repeated element would show.
    EXPECT_EQ((std::vector<i16>{3, 7, 10, 4}), std::vector<i16>(range, range + 4));
    doubles.Destroy(input);
    EXPECT_EQ(0u, doubles.inputLog.objectsAlive);
}

TEST_F(EngineClassesTest, RecognizerDoublesHaveTheOperationsOfTheirForm) {
    qrtest::EngineDoubles doubles(engine_);
    struct Case {
        RecognizerForm form;
        bool knowledge;
    };
    const Case cases[] = {{RecognizerForm::kList, false},
                          {RecognizerForm::kList, true},
                          {RecognizerForm::kGraph, false},
                          {RecognizerForm::kGraph, true}};
    for (const Case& c : cases) {
        // Twice the form plus the knowledge flag gives each case its own number in a failure
        // message.
        SCOPED_TRACE(int(c.form) * 2 + c.knowledge);
        // Each round installs over the class of the round before, without an Uninstall between;
        // the recognizer of that round is already destroyed by then.
        ASSERT_TRUE(
            doubles.InstallRecognizer(c.form, c.knowledge, SLOT_RECOGNITION_ENGINE_CLASS_B));
        void* recognizer = CreateFrom(SLOT_RECOGNITION_ENGINE_CLASS_B);
        ASSERT_NE(nullptr, recognizer);
        const RecognitionEngineClass* cls = RecognitionEngine_class(recognizer);
        // Unlike the input double, a recognizer has no interface lookup; its operations are
        // reached through the class alone.
        EXPECT_EQ(nullptr, cls->cls.getInterface);
        // An operation that a form lacks is a null pointer, so code that uses a recognizer must
        // test the pointer before the call. The list form has fillList, the graph form has
        // fillGraph and completeSegment, and attachKnowledge depends on the knowledge flag alone.
        EXPECT_EQ(c.knowledge, cls->attachKnowledge != nullptr);
        EXPECT_EQ(c.form == RecognizerForm::kList, cls->fillList != nullptr);
        EXPECT_EQ(c.form == RecognizerForm::kGraph, cls->fillGraph != nullptr);
        EXPECT_EQ(c.form == RecognizerForm::kGraph, cls->completeSegment != nullptr);
        doubles.Destroy(recognizer);
    }
    doubles.Uninstall(SLOT_RECOGNITION_ENGINE_CLASS_B);
    EXPECT_EQ(0u, doubles.recognizerLog.objectsAlive);
    // Uninstall has emptied the slot, so CreateFrom stops at its null check.
    EXPECT_EQ(nullptr, CreateFrom(SLOT_RECOGNITION_ENGINE_CLASS_B));
}

TEST_F(EngineClassesTest, AListDoubleFillsItsScriptedResult) {
    qrtest::EngineDoubles doubles(engine_);
    // One candidate with one segment of score 0.25, whose single alternative has the labels 7 and
    // 8; 0.9 is the score of the whole result. The checks below read these values back level by
    // level.
    doubles.recognizerScript.list = {{{0.5f, {{0, 2, 0.25f, {{{7, 8}, 0.5f}}}}}}, 0.9f};
    void* recognizer = doubles.CreateRecognizer(RecognizerForm::kList, false);
    ASSERT_NE(nullptr, recognizer);
    ListResult result;
    // The result must be initialised before fillList adds to it. The segment and alternative read
    // below are reached through it, so freeAll comes after their last use.
    ListResult_init(engine_, &result);
    ASSERT_TRUE(RecognitionEngine_class(recognizer)->fillList(engine_, recognizer, &result));
    ASSERT_EQ(1u, ListResult_count(engine_, &result));
    const ListSegment* seg = ListCandidate_at(engine_, ListResult_at(engine_, &result, 0), 0);
    ASSERT_NE(nullptr, seg);
    EXPECT_EQ(0.25f, seg->score);
    const ListAlternative* alt = ListSegment_at(engine_, seg, 0);
    EXPECT_EQ((std::vector<u16>{7, 8}), std::vector<u16>(alt->labels, alt->labels + 2));
    EXPECT_EQ(0.9f, result.score);
    ListResult_freeAll(engine_, &result);
    doubles.Destroy(recognizer);
}

TEST_F(EngineClassesTest, WithoutScriptsTheDoublesCannotBeCreated) {
    const InputEngineClass* cls = qrtest::InputEngineDoubleClass();
    // No EngineDoubles exists in this test, so the class is there but has no script to follow.
    // Creation then fails and leaves exactly one error code.
    EXPECT_EQ(nullptr, Objects()->create(engine_, &cls->cls, nullptr));
    EXPECT_EQ((std::vector<int32_t>{QR_ERR_INVALID_OPERATION}), DrainErrors());
}

}  // namespace
