// pipeline_test.cc - recognizers with the engine doubles installed: the
// engines the build chooses and how it configures them (the mode tables),
// when later builds keep or replace them, what the engines are given and
// told as resources come and go, ink of every coordinate type rescaled by
// the geometry, text, and runs with a progress routine and incremental
// resume.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "engine/linguistic/knowledge_resource.h"
#include "tests/recognition/pipeline_fixture.h"
#include "tests/support/engine_doubles.h"

namespace {

using qrtest::ClassifierSpec;
using qrtest::GroupCall;
using qrtest::RecognizerDoubleClass;
using qrtest::RecognizerForm;
using Errors = std::vector<int32_t>;

// Drives recognizers through the public qr calls while doubles take the place of the input and
// recognition engines and log what they are told. A typical test creates a recognizer with a
// classifier, sets parameters, and calls Ready, whose status query builds the pipeline; it then
// compares the front end, the resource set and the logs with what is expected. Parameters that
// steer the build have to be set before it, because some are frozen once engines exist. The
// scripts in doubles_ make an engine refuse, fail or report progress, and they stay in force until
// the test resets them. DrainErrors separates failures that record an error from those that only
// return false.
class PipelineBuildTest : public qrtest::PipelineTest {};

// ---- Which engines -------------------------------------------------------------------

TEST_F(PipelineBuildTest, TheRecognitionEngineFollowsTheKnowledgeAndParameter208) {
    ASSERT_TRUE(doubles_->InstallRecognizer(RecognizerForm::kList, true,
                                            SLOT_RECOGNITION_ENGINE_CLASS));
    ASSERT_TRUE(doubles_->InstallRecognizer(RecognizerForm::kGraph, true,
                                            SLOT_RECOGNITION_ENGINE_CLASS_B));
    // Each slot holds a double of a different class, so the class of the engine that was built
    // tells which slot the build read.
    const void* slot62 = RecognizerDoubleClass(RecognizerForm::kList, true);
    const void* slot63 = RecognizerDoubleClass(RecognizerForm::kGraph, true);
    const void* slot64 = RecognizerDoubleClass(RecognizerForm::kList, false);
    struct Case {
        const char* name;
        uint8_t modelType;
        bool knowledge;
        int nibble11;    // -1: the default
        int32_t w0;      // parameter 208 word 0
        const void* expected;
        int32_t w4;      // parameter 208 word 4 after the build
    };
    // With knowledge attached, the value of parameter 11 decides: 0x70 still gives slot 62 and
    // 0x80 gives slot 63. Without knowledge slot 64 is used. Word 4 grows past 8 only for slot 63,
    // to 10 for type 0 and 20 for type 3.
    const Case cases[] = {
        {"no knowledge", 0, false, -1, 0, slot64, 5},
        // Defaults (part mask 3): w4 becomes D[4] = 5, at most 8.
        {"defaults", 0, true, -1, 0, slot62, 5},
        {"11 at 0x80", 0, true, 8, 0, slot63, 10},
        {"11 at 0x80, family 2", 3, true, 8, 0, slot63, 20},
        {"11 at 0x70", 1, true, 7, 0, slot62, 8},
        {"w0 not 0", 0, true, -1, 1, nullptr, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(doubles_->InstallInput(static_cast<ServiceSlot>(
            PipelineBuilder_inputEngineSlot(c.modelType))));
        void* o = Recognizer(Model(c.modelType, 1, 3));
        if (c.knowledge) {
            ASSERT_TRUE(qrAttachResource(engine_, o, CompiledLexicon()));
        }
        if (c.nibble11 >= 0) {
            // The number goes into the high four bits: 8 becomes 0x80 and 7 becomes 0x70.
            const uint8_t v = static_cast<uint8_t>(c.nibble11 << 4);
            ASSERT_TRUE(qrSetParameter(engine_, o, 11, &v));
        }
        // A word of -1 counts as unset and is left for the build to fill in, which is how word 4
        // gets the value checked below.
        const std::array<int32_t, 5> w{c.w0, 0, -1, -1, -1};
        ASSERT_TRUE(qrSetParameter(engine_, o, 208, w.data()));
        EXPECT_EQ(c.expected != nullptr, Ready(o));
        // When no class can be chosen the front end holds no recognition engine, and ClassOf turns
        // that null into the null expected here.
        EXPECT_EQ(c.expected, ClassOf(FrontEndOf(o)->recognitionEngine));
        std::array<int32_t, 5> after{};
        ASSERT_TRUE(qrGetParameter(engine_, o, 208, after.data()));
        // In the failing case word 4 is still -1: the build gave up before filling it in.
        EXPECT_EQ(c.w4, after[4]);
        if (c.expected == nullptr) {
            // No class to choose: the run reports it.
            EXPECT_FALSE(qrRun(engine_, o, nullptr, nullptr));
            // Ready left nothing to drain, so the one error found here comes from the run.
            EXPECT_EQ(Errors{QR_ERR_INVALID_OPERATION}, DrainErrors());
        }
        EXPECT_TRUE(DrainErrors().empty());
    }
}

TEST_F(PipelineBuildTest, TheInputEngineComesFromTheSlotOfTheClassifiersSubModelType) {
    struct Case {
        uint8_t type;
        ServiceSlot slot;
    };
    const Case cases[] = {{0, SLOT_INPUT_ENGINE_CLASS0}, {1, SLOT_INPUT_ENGINE_CLASS1},
                          {3, SLOT_INPUT_ENGINE_CLASS23}, {5, SLOT_INPUT_ENGINE_CLASS5},
                          {6, SLOT_INPUT_ENGINE_CLASS6}};
    // The fixture installs this slot for the other tests; left in place, it would let the first
    // case build at once.
    doubles_->Uninstall(SLOT_INPUT_ENGINE_CLASS0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        void* o = Recognizer(Model(c.type, 1, 3));
        // Its slot empty: the build fails without a word.
        EXPECT_FALSE(Ready(o));
        EXPECT_FALSE(qrRun(engine_, o, nullptr, nullptr));
        EXPECT_TRUE(DrainErrors().empty());
        // The same recognizer is used again, so a build that failed for lack of a class must not
        // keep a later one from succeeding.
        ASSERT_TRUE(doubles_->InstallInput(c.slot));
        EXPECT_TRUE(Ready(o));
        // Leaves every input slot empty again, so the next case can only succeed through its own
        // slot.
        doubles_->Uninstall(c.slot);
    }
    // No classifier: the build reports 3, quietly for a status query.
    void* bare = qrCreateObject(engine_, QR_TYPE_RECOGNIZER, 0);
    objects_.push_back(bare);
    EXPECT_FALSE(Ready(bare));
    EXPECT_TRUE(DrainErrors().empty());
    EXPECT_FALSE(qrRun(engine_, bare, nullptr, nullptr));
    EXPECT_EQ(Errors{QR_ERR_INVALID_OPERATION}, DrainErrors());
}

// ---- The mode tables ------------------------------------------------------------------

TEST_F(PipelineBuildTest, ANewInputEngineIsConfiguredFromTheClassifiersParts) {
    struct Case {
        uint8_t type;
        uint32_t mask;
        uint8_t p11;
        uint8_t p12;
        uint32_t modeBits;  // bits 0-1 and 8-10 of the mode word
        int32_t modeValue;
        int32_t w4;
        int32_t w2;  // words 2 of 207 and 208
        int32_t w3;  // word 3 of 207
    };
    // In these rows the mode value is 20 plus 10 for each 0x10 in p11, up to 90: 0x20 gives 40,
    // 0x40 gives 60, and both 0x90 and 0xF0 give 90. The rows with the same p11 and p12 but
    // different masks show that the mask alone changes the mode bits.
    const Case cases[] = {
        {0, 1, 0x40, 0xC0, 0x302, 60, 6, 6, 10},   // mask 1: D[4] is 6
        {0, 3, 0x40, 0xC0, 0x300, 60, 5, 6, 10},
        {1, 12, 0x00, 0x00, 0x003, 20, 3, 20, 30},
        {3, 15, 0xF0, 0x40, 0x000, 90, 127, 20, 20},  // family 2: C2, D row 2
        {5, 1, 0x90, 0x80, 0x700, 90, 20, 12, 15},    // family 5 counts as 0
        {6, 29, 0x20, 0xC0, 0x000, 40, 5, 6, 10},
        {5, 17, 0x40, 0xC0, 0x300, 60, 5, 6, 10},
        {6, 20, 0x40, 0xC0, 0x201, 60, 5, 6, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + "/" + std::to_string(c.mask));
        ASSERT_TRUE(doubles_->InstallInput(static_cast<ServiceSlot>(
            PipelineBuilder_inputEngineSlot(c.type))));
        void* o = Recognizer(Model(c.type, 1, c.mask));
        // Both parameters have to be set before Ready, which creates the engines and thereby
        // freezes parameter 11.
        ASSERT_TRUE(qrSetParameter(engine_, o, 11, &c.p11));
        ASSERT_TRUE(qrSetParameter(engine_, o, 12, &c.p12));
        // Starting with all bits set shows both sides: the bits the build must clear are seen to
        // go, and the others are seen to stay.
        InLog().mode = 0xFFFFFFFFu;  // what a new engine reports
        ASSERT_TRUE(Ready(o));
        // The mask 0x703 covers bits 0, 1, 8, 9 and 10. For the first row the expected word is
        // 0xFFFFF8FC with 0x302 added, that is 0xFFFFFBFE.
        EXPECT_EQ(~0x703u | c.modeBits, InLog().mode);
        EXPECT_EQ(c.modeValue, SetOf(o)->modeValue);
        std::array<int32_t, 4> w207{};
        std::array<int32_t, 5> w208{};
        ASSERT_TRUE(qrGetParameter(engine_, o, 207, w207.data()));
        ASSERT_TRUE(qrGetParameter(engine_, o, 208, w208.data()));
        // Word 1 of 207 and word 3 of 208 are still -1 after the build: the tables fill words 2
        // and 3 of the one and words 2 and 4 of the other.
        EXPECT_EQ((std::array<int32_t, 4>{0, -1, c.w2, c.w3}), w207);
        EXPECT_EQ((std::array<int32_t, 5>{0, 0, c.w2, -1, c.w4}), w208);
        // Parameters are frozen while the set owns engines.
        EXPECT_FALSE(qrSetParameter(engine_, o, 11, &c.p11));
        EXPECT_EQ(Errors{QR_ERR_INVALID_OPERATION}, DrainErrors());
    }
}

TEST_F(PipelineBuildTest, AMaskWithoutAModeGroupIsAnInternalErrorEvenForAQuietBuild) {
    for (uint32_t mask : {0u, 2u, 4u, 5u}) {
        SCOPED_TRACE(mask);
        void* o = Recognizer(Model(0, 1, mask));
        // A status query is otherwise quiet about a failed build; here the error is recorded all
        // the same.
        EXPECT_FALSE(Ready(o));
        EXPECT_EQ(Errors{QR_ERR_INTERNAL}, DrainErrors());
        // The engine goes again, so the next build tries afresh.
        EXPECT_EQ(nullptr, SetOf(o)->inputEngine);
        // The input engine created before the mask was found unusable has been destroyed, not just
        // detached from the set.
        EXPECT_EQ(0u, InLog().objectsAlive);
    }
}

TEST_F(PipelineBuildTest, SetWordsAreKeptAndOnlyUnsetOnesTakeTheTables) {
    void* o = Recognizer(Model(0, 1, 3));
    // None of these words is -1, so the build finds nothing unset and has to leave all nine as
    // they are.
    const std::array<int32_t, 4> w207{7, 8, 9, 10};
    const std::array<int32_t, 5> w208{0, 1, 2, 3, 4};
    ASSERT_TRUE(qrSetParameter(engine_, o, 207, w207.data()));
    ASSERT_TRUE(qrSetParameter(engine_, o, 208, w208.data()));
    ASSERT_TRUE(Ready(o));
    std::array<int32_t, 4> a{};
    std::array<int32_t, 5> b{};
    ASSERT_TRUE(qrGetParameter(engine_, o, 207, a.data()));
    ASSERT_TRUE(qrGetParameter(engine_, o, 208, b.data()));
    EXPECT_EQ(w207, a);
    EXPECT_EQ(w208, b);
}

// ---- Engines over time ------------------------------------------------------------------

TEST_F(PipelineBuildTest, LaterBuildsKeepTheEnginesUnlessTheyNoLongerFit) {
    ASSERT_TRUE(doubles_->InstallRecognizer(RecognizerForm::kList, true,
                                            SLOT_RECOGNITION_ENGINE_CLASS));
    void* o = Recognizer();
    ASSERT_TRUE(Ready(o));
    void* in = SetOf(o)->inputEngine;
    void* rec = SetOf(o)->recognitionEngine;
    // The front end and the resource set point to the same input engine, so replacing it has to
    // update both.
    EXPECT_EQ(in, FrontEndOf(o)->inputEngine);
    EXPECT_EQ(SetOf(o), FrontEndOf(o)->resourceSet);
    ASSERT_TRUE(Ready(o));
    EXPECT_EQ(in, SetOf(o)->inputEngine);
    EXPECT_EQ(rec, SetOf(o)->recognitionEngine);
    // Knowledge arrives: a class that takes it.
    void* lexicon = CompiledLexicon();
    ASSERT_TRUE(qrAttachResource(engine_, o, lexicon));
    ASSERT_TRUE(Ready(o));
    // Only the recognition engine is exchanged when knowledge arrives; the input engine does not
    // depend on it and stays the same object.
    EXPECT_EQ(in, SetOf(o)->inputEngine);
    EXPECT_EQ(RecognizerDoubleClass(RecognizerForm::kList, true),
              ClassOf(SetOf(o)->recognitionEngine));
    EXPECT_EQ(std::vector<void*>{lexicon}, RecLog().knowledge);
    // Detaching it tells the engine; the next build goes back to no
    // knowledge.
    ASSERT_TRUE(qrDetachResource(engine_, o, lexicon));
    // The engine hears of the detachment at once, before any build, so it does not hold on to a
    // lexicon the recognizer has let go.
    EXPECT_TRUE(RecLog().knowledge.empty());
    ASSERT_TRUE(Ready(o));
    EXPECT_EQ(RecognizerDoubleClass(RecognizerForm::kList, false),
              ClassOf(SetOf(o)->recognitionEngine));
    // Two recognition engines have been replaced by now, and each was destroyed when its successor
    // came.
    EXPECT_EQ(1u, RecLog().objectsAlive);
    // Another classifier: another input engine, given to the recognition
    // engine.
    void* other = Classifier({0, 1, 1, {42}});
    ASSERT_TRUE(qrAttachResource(engine_, o, other));
    EXPECT_EQ(nullptr, InLog().classifier);  // told at once
    ASSERT_TRUE(Ready(o));
    EXPECT_EQ(other, InLog().classifier);
    EXPECT_EQ(1u, InLog().objectsAlive);
    // The recognition engine keeps a pointer to the input engine, so it has to be given the new
    // one or it would go on using the one that was destroyed.
    EXPECT_EQ(SetOf(o)->inputEngine, RecLog().inputEngine);
}

TEST_F(PipelineBuildTest, TheEnginesGetTheSubsetTheKnowledgeAndTheSingleValueBodies) {
    ASSERT_TRUE(doubles_->InstallRecognizer(RecognizerForm::kGraph, true,
                                            SLOT_RECOGNITION_ENGINE_CLASS));
    void* o = Recognizer();
    void* subset = Keep(qrCreateResource(engine_, QR_TYPE_SUBSET_KNOWLEDGE, nullptr, 0));
    const uint16_t value = 9;
    void* single = Keep(qrCreateResource(engine_, QR_TYPE_SINGLE_VALUE, &value, 2));
    void* first = CompiledLexicon();
    void* second = Keep(qrCreateResource(engine_, QR_TYPE_CLASS_BIGRAM, nullptr, 0));
    for (void* r : {subset, single, first, second}) ASSERT_TRUE(qrAttachResource(engine_, o, r));
    ASSERT_TRUE(Ready(o));
    auto body = [](void* r) { return static_cast<KnowledgeResource*>(r)->body; };
    // The subset and the single value arrive as the body inside the resource, while the knowledge
    // list compared below holds the resources themselves.
    EXPECT_EQ(body(subset), InLog().subset);
    EXPECT_EQ(body(single), RecLog().singleValue);
    // Attached from the last to the first.
    EXPECT_EQ((std::vector<void*>{second, first}), RecLog().knowledge);
    // A later build gives only what the engine does not hold.
    void* third = CompiledLexicon();
    ASSERT_TRUE(qrAttachResource(engine_, o, third));
    ASSERT_TRUE(Ready(o));
    // The third lexicon is added at the end and the first two are not repeated, so the order now
    // differs from what a single build of all three would give.
    EXPECT_EQ((std::vector<void*>{second, first, third}), RecLog().knowledge);
    // Leaving resources: the engines are told.
    ASSERT_TRUE(qrDetachResource(engine_, o, first));
    EXPECT_EQ((std::vector<void*>{second, third}), RecLog().knowledge);
    ASSERT_TRUE(qrDetachResource(engine_, o, single));
    EXPECT_EQ(nullptr, RecLog().singleValue);
    ASSERT_TRUE(qrDetachResource(engine_, o, subset));
    EXPECT_EQ(nullptr, InLog().subset);
    // An engine that refuses: the build fails without a word.
    doubles_->recognizerScript.refuseKnowledge = true;
    // The engine gave up this lexicon above, so the next build has to offer it again and meets the
    // refusal.
    ASSERT_TRUE(qrAttachResource(engine_, o, first));
    EXPECT_FALSE(Ready(o));
    EXPECT_FALSE(qrRun(engine_, o, nullptr, nullptr));
    EXPECT_TRUE(DrainErrors().empty());
}

TEST_F(PipelineBuildTest, RefusingEnginesFailTheBuildAndTheNextBuildTriesAgain) {
    struct Case {
        const char* name;
        // Pointers to the script flag the case raises; one of the two is null in each row, which
        // tells which engine refuses.
        bool qrtest::InputEngineScript::*inputFlag;
        bool qrtest::RecognizerScript::*recognizerFlag;
    };
    using In = qrtest::InputEngineScript;
    using Rec = qrtest::RecognizerScript;
    const Case cases[] = {
        {"classifier", &In::refuseClassifier, nullptr},
        {"subset", &In::refuseSubset, nullptr},
        {"mode", &In::refuseMode, nullptr},
        {"geometry", &In::refuseInk, nullptr},
        {"input", nullptr, &Rec::refuseInput},
        {"single value", nullptr, &Rec::refuseSingleValue},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        void* o = Recognizer();
        if (c.inputFlag) doubles_->inputScript.*c.inputFlag = true;
        if (c.recognizerFlag) doubles_->recognizerScript.*c.recognizerFlag = true;
        // The build stops at the refusing step and records no error, in contrast to the missing
        // class and the unusable mask tested above.
        EXPECT_FALSE(Ready(o));
        EXPECT_TRUE(DrainErrors().empty());
        // Lowering the flag is all that changes before the second Ready, so the same recognizer
        // has to recover by itself.
        if (c.inputFlag) doubles_->inputScript.*c.inputFlag = false;
        if (c.recognizerFlag) doubles_->recognizerScript.*c.recognizerFlag = false;
        EXPECT_TRUE(Ready(o));
        // Each case adds one recognizer, so after the third there may be at most three input
        // engines; a larger number would mean that a failed build left its engine behind.
        EXPECT_LE(InLog().objectsAlive, static_cast<uint32_t>(objects_.size()));
    }
}

TEST_F(PipelineBuildTest, ARestrictedRecognizerTakesOnlyFlaggedClassifiersOfSubModel0) {
    struct Case {
        ClassifierSpec spec;
        bool ok;
    };
    // The second classifier lacks the flag and the third has sub-model type 1; each fails for that
    // one reason, as the rest matches the accepted row.
    const Case cases[] = {{Model(0, 1, 1), true}, {Model(0, 0, 1), false}, {Model(1, 1, 1), false}};
    for (const Case& c : cases) {
        void* o = qrCreateObject(engine_, QR_TYPE_RESTRICTED_RECOGNIZER, 0);
        objects_.push_back(o);
        EXPECT_EQ(c.ok, qrAttachResource(engine_, o, Classifier(c.spec)) != 0);
        EXPECT_EQ(c.ok ? Errors{} : Errors{QR_ERR_INCOMPATIBLE_VALUE}, DrainErrors());
        // In a bundle an unsuitable classifier is skipped.
        void* bundle = Keep(qrCreateResource(engine_, QR_TYPE_RESOURCE_BUNDLE, nullptr, 0));
        void* member = Classifier(c.spec);
        // The command takes the resource pointer as its data, hence the address of member and the
        // size of a pointer.
        ASSERT_TRUE(qrSendResourceCommand(engine_, bundle, QR_CMD_IMPORT_RESOURCE, &member,
                                          sizeof member));
        void* plain = qrCreateObject(engine_, QR_TYPE_RESTRICTED_RECOGNIZER, 0);
        objects_.push_back(plain);
        // Attaching the bundle succeeds even when its only classifier does not suit; the set is
        // then simply left without one.
        ASSERT_TRUE(qrAttachResource(engine_, plain, bundle));
        EXPECT_EQ(c.ok ? member : nullptr, SetOf(plain)->classifier);
    }
}

TEST_F(PipelineBuildTest, TheSlot63EngineReceivesParameter202) {
    ASSERT_TRUE(doubles_->InstallRecognizer(RecognizerForm::kList, true,
                                            SLOT_RECOGNITION_ENGINE_CLASS_B));
    void* o = Recognizer();
    // The lexicon is needed to reach this slot; without knowledge the build would take the class
    // for no lexicon.
    ASSERT_TRUE(qrAttachResource(engine_, o, CompiledLexicon()));
    const uint8_t on = 1;
    ASSERT_TRUE(qrSetParameter(engine_, o, 202, &on));
    // Being at least 0x80, the value selects the second class slot instead of the first.
    const uint8_t p11 = 0xF0;
    ASSERT_TRUE(qrSetParameter(engine_, o, 11, &p11));
    ASSERT_TRUE(Ready(o));
    auto* rec = static_cast<RecognitionEngineObject*>(FrontEndOf(o)->recognitionEngine);
    EXPECT_EQ(1, rec->property202);
    // The engine finds its way back to the front end through owner; a step uses it to report a
    // partial result.
    EXPECT_EQ(FrontEndOf(o), rec->owner);
}

// ---- Ink and text ------------------------------------------------------------------------

TEST_F(PipelineBuildTest, StrokesOfEveryTypeReachTheInputEngineRescaledByTheDivisor) {
    void* o = Recognizer();
    const int16_t divisor = 2;
    ASSERT_TRUE(qrSetParameter(engine_, o, 9, &divisor));
    const int16_t x[] = {3, -3};
    const int16_t y[] = {5, -5};
    // No Ready call comes first: adding the stroke builds the pipeline that carries it to the
    // input engine.
    ASSERT_TRUE(qrAddStroke(engine_, o, 3, x, 2, y, 2, 2));
    const InputInterface* input = InputOfFrontEnd(o);
    // A stride of 8 bytes over 4-byte values takes every second one: 3, -3 and 70001. A 99 in the
    // log would mean the stride was ignored. The last value halves to 35000.5 and becomes 35001,
    // beyond the int16 range.
    const int32_t x32[] = {3, 99, -3, 99, 70001};  // stride 8
    const int32_t y32[] = {5, -5, -70001};
    ASSERT_TRUE(input->int32Group->addStroke(engine_, FrontEndOf(o), x32, 8, y32, 4, 3));
    const float xf[] = {3.0f, -1.0f};
    const float yf[] = {5.0f, 0.5f};
    ASSERT_TRUE(input->floatGroup->addStroke(engine_, FrontEndOf(o), xf, 4, yf, 4, 2));
    std::vector<GroupCall> strokes;
    // The ink log also holds calls other than strokes, so these are picked out before they are
    // counted.
    for (const GroupCall& call : InLog().ink) {
        if (call.what == "stroke") strokes.push_back(call);
    }
    ASSERT_EQ(3u, strokes.size());
    // 1.5 and 2.5 round away from zero; the points go packed.
    EXPECT_EQ(GroupCall::kInt16, strokes[0].type);
    EXPECT_EQ((std::vector<double>{2, -2}), strokes[0].x);
    EXPECT_EQ((std::vector<double>{3, -3}), strokes[0].y);
    EXPECT_EQ(2, strokes[0].xStride);
    EXPECT_EQ(GroupCall::kInt32, strokes[1].type);
    EXPECT_EQ((std::vector<double>{2, -2, 35001}), strokes[1].x);
    EXPECT_EQ((std::vector<double>{3, -3, -35001}), strokes[1].y);
    EXPECT_EQ(4, strokes[1].yStride);
    EXPECT_EQ(GroupCall::kFloat, strokes[2].type);
    // Float points are divided without rounding: 3 becomes 1.5 and 0.5 becomes 0.25.
    EXPECT_EQ((std::vector<double>{1.5, -0.5}), strokes[2].x);
    EXPECT_EQ((std::vector<double>{2.5, 0.25}), strokes[2].y);
    // Divisor -1: -32768 does not fit and is clamped.
    const int16_t minus = -1;
    // Unlike parameter 11, the divisor can be changed while the engines exist, and it applies from
    // the next stroke on.
    ASSERT_TRUE(qrSetParameter(engine_, o, 9, &minus));
    const int16_t edge[] = {-32768, 32767};
    ASSERT_TRUE(qrAddStroke(engine_, o, 3, edge, 2, edge, 2, 2));
    EXPECT_EQ((std::vector<double>{32767, -32767}), InLog().ink.back().x);
}

TEST_F(PipelineBuildTest, WithoutADivisorInt16PointsPassUnchangedWithTheCallersStrides) {
    void* o = Recognizer();
    const int16_t xy[] = {1, 2, 3, 4, 5, 6};
    // The strides are in bytes. x starts at the first element and moves on by three, giving 1 and
    // 4; y starts at the second and moves on by two, giving 2 and 4.
    ASSERT_TRUE(qrAddStroke(engine_, o, 3, xy, 6, xy + 1, 4, 2));
    const GroupCall& s = InLog().ink.back();
    EXPECT_EQ(6, s.xStride);
    EXPECT_EQ(4, s.yStride);
    EXPECT_EQ((std::vector<double>{1, 4}), s.x);
    EXPECT_EQ((std::vector<double>{2, 4}), s.y);
    // The int16 form wants the input engine's classifier then.
    doubles_->inputLog.classifier = nullptr;
    EXPECT_FALSE(InputOfFrontEnd(o)->int16Group->addStroke(engine_, FrontEndOf(o), xy, 2, xy, 2, 1));
    EXPECT_EQ(Errors{QR_ERR_INVALID_OPERATION}, DrainErrors());
}

TEST_F(PipelineBuildTest, TextInputReachesTheInputEngineAsEngineCodes) {
    void* o = Recognizer();
    // Plain units are positions in the classifier's alphabet: 2, 0 and 4 select the codes 46, 42
    // and 2.
    const uint16_t units[] = {2, 0, 4};
    ASSERT_TRUE(qrSetText(engine_, o, units, 3));
    // The command counts bytes, so a length of 2 passes only the first unit, which gives the code
    // 46.
    ASSERT_TRUE(qrSendObjectCommand(engine_, o, 13, units, 2));
    const TextDescriptor text{1, 0, 0, "ab", nullptr, 0};
    // With a length of -1 the pointer is taken as a descriptor and not as an array of units.
    ASSERT_TRUE(qrSetText(engine_, o, &text, -1));
    const uint16_t codes[] = {7, 8};
    // These values already are engine codes and reach the engine unchanged, although 7 and 8 are
    // not in the alphabet.
    const TextDescriptor engineCodes{0, 2, 1, codes, codes + 2, 0};
    ASSERT_TRUE(qrSetText(engine_, o, &engineCodes, -1));
    using V = std::vector<uint16_t>;
    ASSERT_EQ(4u, InLog().texts.size());
    EXPECT_EQ((V{46, 42, 2}), InLog().texts[0]);
    EXPECT_EQ((V{46}), InLog().texts[1]);
    EXPECT_EQ((V{42, 44}), InLog().texts[2]);
    EXPECT_EQ((V{7, 8}), InLog().texts[3]);
    // A unit beyond the alphabet, and a character without a code.
    const uint16_t beyond[] = {5};
    EXPECT_FALSE(qrSetText(engine_, o, beyond, 1));
    const uint32_t orphan[] = {0x10FFFD, 0};
    const TextDescriptor unmapped{1, 4, 2, orphan, nullptr, 0};
    EXPECT_FALSE(qrSetText(engine_, o, &unmapped, -1));
    // The parentheses matter: this is two copies of the error, while braces would make a list of
    // the number 2 and one error.
    EXPECT_EQ(Errors(2, QR_ERR_INVALID_VALUE), DrainErrors());
    EXPECT_EQ(4u, InLog().texts.size());
}

TEST_F(PipelineBuildTest, BeginAndEndOfInputReachBothEngines) {
    void* o = Recognizer();
    ASSERT_TRUE(qrBeginInput(engine_, o, 7));
    ASSERT_TRUE(qrEndInput(engine_, o, 2));
    const uint32_t mode = 3;
    // Setting parameter 4 ends the input as well: its value 3 shows up as the second entry of
    // endInputs, after the 2 from qrEndInput.
    ASSERT_TRUE(qrSetParameter(engine_, o, 4, &mode));
    EXPECT_EQ((std::vector<std::pair<u32, u32>>{{7, 0}}), InLog().beginInputs);
    EXPECT_EQ((std::vector<u32>{0}), RecLog().beginInputs);
    EXPECT_EQ((std::vector<u32>{2, 3}), InLog().endInputs);
    // While the input engine holds input, parameters 8 and 201 are frozen.
    doubles_->inputScript.heldInput = 1;
    const uint8_t one = 1;
    const uint32_t four = 4;
    EXPECT_FALSE(qrSetParameter(engine_, o, 8, &one));
    EXPECT_FALSE(qrSetParameter(engine_, o, 201, &four));
    EXPECT_EQ(Errors(2, QR_ERR_INVALID_OPERATION), DrainErrors());
    // Once the input engine holds nothing, the same call succeeds although both engines still
    // exist, so it is the held input that freezes these parameters.
    doubles_->inputScript.heldInput = 0;
    EXPECT_TRUE(qrSetParameter(engine_, o, 201, &four));
}

// ---- Runs --------------------------------------------------------------------------------

struct Progress {
    std::vector<std::pair<uint32_t, uint32_t>> calls;
    uint32_t stopAt = 0;  // the call that answers 0 (0: none)
    static uint32_t Call(uint32_t a, uint32_t b, void* user) {
        auto* p = static_cast<Progress*>(user);
        // The call is recorded before it is compared, so the first one counts as 1 and a stopAt of
        // 0 never matches.
        p->calls.push_back({a, b});
        return p->calls.size() == p->stopAt ? 0x100u : 1u;  // only the low byte counts
    }
};

TEST_F(PipelineBuildTest, ARunStepsUntilTheEndOfInputAndCallsTheProgressRoutine) {
    void* o = Recognizer();
    doubles_->inputScript.nextCallsToEnd = 3;
    doubles_->inputScript.progressA = 11;
    doubles_->inputScript.progressB = 22;
    Progress progress;
    ASSERT_TRUE(qrRun(engine_, o, Progress::Call, &progress));
    EXPECT_EQ(3u, RecLog().steps);
    // Called as fn(B, A, user).
    EXPECT_EQ((std::vector<std::pair<uint32_t, uint32_t>>(3, {22, 11})), progress.calls);
    EXPECT_EQ(0u, FrontEndOf(o)->runStatus);
    EXPECT_EQ(0, FrontEndOf(o)->resultsFetched);
    const std::vector<std::string> expected = {"rewind", "start", "next", "next", "next"};
    std::vector<std::string> runCalls;
    for (const std::string& c : InLog().calls) {
        // Configuration calls from the build are in the same log, so only the three calls that
        // make up a run are kept.
        if (c == "rewind" || c == "start" || c == "next") runCalls.push_back(c);
    }
    EXPECT_EQ(expected, runCalls);
    // Stopped on the first call: status 2, and the run still succeeds.
    Progress stop;
    stop.stopAt = 1;
    // The scripted input would last for three steps again; the stop after the first is reported
    // through the status and not as a failure.
    ASSERT_TRUE(qrRun(engine_, o, Progress::Call, &stop));
    EXPECT_EQ(2u, FrontEndOf(o)->runStatus);
    uint32_t status = 0;
    EXPECT_EQ(4, qrGetResultValue(engine_, o, 0, &status));
    EXPECT_EQ(2u, status);
    // Failures of the engines fail the run.
    doubles_->inputScript.failStart = true;
    EXPECT_FALSE(qrRun(engine_, o, nullptr, nullptr));
    // Has to be lowered first, or the next run would fail at the start again and never reach the
    // failing step.
    doubles_->inputScript.failStart = false;
    doubles_->recognizerScript.failStep = true;
    EXPECT_FALSE(qrRun(engine_, o, nullptr, nullptr));
    // Neither failure recorded an error; the caller learns of it from the return value alone.
    EXPECT_TRUE(DrainErrors().empty());
}

TEST_F(PipelineBuildTest, AnIncrementalRunStopsWhenPartialAndResumesWithOneStep) {
    void* o = Recognizer();
    const uint8_t incremental = 1;
    ASSERT_TRUE(qrSetParameter(engine_, o, 2, &incremental));
    doubles_->inputScript.nextCallsToEnd = 10;
    // Steps 2 and 3 are partial, at positions 20 and 30.
    u32 step = 0;
    // The hook captures the local step by reference, and the script that holds it lives on in the
    // fixture, so it has to be removed before the test returns.
    doubles_->recognizerScript.onStep = [&step](EngineHandle*, RecognitionEngineObject* rec) {
        ++step;
        if (rec->owner != nullptr && (step == 2 || step == 3)) {
            rec->owner->runStatus = RUN_PARTIAL;
            rec->owner->partialPosition = 10 * step;
        }
        return true;
    };
    ASSERT_TRUE(qrRun(engine_, o, nullptr, nullptr));
    // Step 1 passes normally and step 2 sets the partial status, which ends the run long before
    // the ten scripted inputs are used up.
    EXPECT_EQ(2u, RecLog().steps);
    uint32_t value = 0;
    EXPECT_EQ(4, qrQueryResult(engine_, o, nullptr, 101, &value));
    EXPECT_EQ(20u, value);
    EXPECT_EQ(4, qrGetResultValue(engine_, o, 1, &value));
    // Without a place for the value the query answers -1 and records an error, even though the
    // value exists.
    EXPECT_EQ(-1, qrGetResultValue(engine_, o, 1, nullptr));
    EXPECT_EQ(Errors{QR_ERR_INVALID_OPERATION}, DrainErrors());
    // The resume: one step, partial again.
    ASSERT_TRUE(qrRun(engine_, o, nullptr, nullptr));
    EXPECT_EQ(3u, RecLog().steps);
    EXPECT_EQ(4, qrGetResultValue(engine_, o, 1, &value));
    EXPECT_EQ(30u, value);
    const auto nexts = [&] {
        return std::count(InLog().calls.begin(), InLog().calls.end(), "next");
    };
    // Three steps but still only two inputs read: the resume repeats the step on the input already
    // at hand and does not ask for more.
    EXPECT_EQ(2, nexts());
    // The next resume completes the partial part; the run then starts over
    // and goes to the end of the input.
    ASSERT_TRUE(qrRun(engine_, o, nullptr, nullptr));
    EXPECT_EQ(0u, FrontEndOf(o)->runStatus);
    // The two from the first run plus all ten of the run that started over; the completing step
    // again read none.
    EXPECT_EQ(2 + 10, nexts());
    // Steps 1 to 3 came before, step 4 completes the partial part, and ten more follow for the
    // fresh run, 14 in all.
    EXPECT_EQ(4u + 10u, RecLog().steps);
    // The run is complete, so there is no partial position left to ask for.
    EXPECT_EQ(-1, qrQueryResult(engine_, o, nullptr, 101, &value));
    EXPECT_EQ(Errors{QR_ERR_INVALID_OPERATION}, DrainErrors());
    doubles_->recognizerScript.onStep = nullptr;
}

}  // namespace
