// ink_geometry_test.cc - the ink geometry parameters (slots 50 and 17): their
// defaults and property table, the record's presence rules, NULL values on a
// geometry without a target and inside a front end, forwarding to the input
// engine double, and the push when an input engine is attached.
#include "engine/recognition/ink_geometry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "engine/recognition/front_end.h"
#include "tests/support/engine_doubles.h"
#include "tests/support/engine_fixture.h"

namespace {

using qrtest::GroupCall;

// Turns the five values of a record into a vector, so that one comparison covers them all and a
// failure prints them. The parameter takes arrays of exactly five, including a braced list.
std::vector<i16> Values(const i16 (&v)[5]) { return std::vector<i16>(v, v + 5); }

// Works on the geometry inside a real front end, with an input engine double attached only by the
// tests that need one. geometry_ points into frontEnd_ and is never destroyed by itself.
class InkGeometryTest : public qrtest::EngineTest {
protected:
    void SetUp() override {
        qrtest::EngineTest::SetUp();
        doubles_ = std::make_unique<qrtest::EngineDoubles>(engine_);
        frontEnd_ = static_cast<FrontEnd*>(Objects()->create(engine_, &kFrontEndClass, nullptr));
        ASSERT_NE(frontEnd_, nullptr);
        geometry_ = &frontEnd_->geometry;
    }
    // The order matters: the front end lets go of the input engine before that is destroyed, the
    // front end goes next, and the doubles go while the engine still exists.
    void TearDown() override {
        if (input_ != nullptr) {
            FrontEnd_attachInputEngine(engine_, frontEnd_, nullptr);
            doubles_->Destroy(input_);
        }
        Objects()->destroy(engine_, frontEnd_);
        doubles_.reset();
        qrtest::EngineTest::TearDown();
    }
    const ObjectOps* Objects() { return Service<ObjectOps>(engine_, SLOT_OBJECT_MODEL); }
    // Attaching already pushes the boxes and the record, so a test that counts later calls clears
    // the log afterwards.
    void AttachInput() {
        input_ = doubles_->CreateInput();
        ASSERT_NE(input_, nullptr);
        ASSERT_TRUE(FrontEnd_attachInputEngine(engine_, frontEnd_, input_));
    }
    // The live log by reference, so tests can clear it as well as read it.
    std::vector<GroupCall>& Ink() { return doubles_->inputLog.ink; }
    GeometryRecord Record() {
        GeometryRecord r;
        EXPECT_TRUE(InkGeometry_getRecord(engine_, geometry_, &r));
        return r;
    }

    // Reset by hand in TearDown, because a destructor of this fixture would run only after the
    // engine is gone.
    std::unique_ptr<qrtest::EngineDoubles> doubles_;
    FrontEnd* frontEnd_ = nullptr;
    InkGeometry* geometry_ = nullptr;
    void* input_ = nullptr;
};

TEST_F(InkGeometryTest, PublishesFourPropertiesWithZeroDefaults) {
    const auto* list = static_cast<const PropertyListInterface*>(
        Object_getInterface(engine_, geometry_, INTERFACE_PROPERTY_LIST));
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(nullptr, Object_getInterface(engine_, geometry_, INTERFACE_INPUT));
    ASSERT_EQ(4u, list->count(engine_, geometry_));
    const PropertyRecord* table = list->table(engine_, geometry_);
    // Pairs of property id and value size in bytes, in table order: 2 bytes hold one i16 and 8
    // bytes a box of four.
    const u32 ids[4][2] = {{9, 2}, {0, 8}, {3, 8}, {1, 16}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(ids[i][0], table[i].id);
        EXPECT_EQ(ids[i][1], table[i].valueSize);
    }
    EXPECT_TRUE(Object_isKindOf(engine_, geometry_, &kInkGeometryClass));
    // The front end has made itself the target of the geometry it contains; the NULL and
    // forwarding rules tested below depend on that.
    EXPECT_EQ(frontEnd_, geometry_->target);
    EXPECT_EQ(0, geometry_->divisor);
    const i16 zeros[4] = {0, 0, 0, 0};
    EXPECT_EQ(0, std::memcmp(zeros, geometry_->boxA, sizeof zeros));
    EXPECT_EQ(0, std::memcmp(zeros, geometry_->boxB, sizeof zeros));
    EXPECT_EQ(0u, geometry_->record.count);
}

TEST_F(InkGeometryTest, TheRecordStoresOnlyTheValuesItsCountAndFlagsSayArePresent) {
    const GeometryRecord all{7, 2, {1, 2, 3, 4, 5}};
    ASSERT_TRUE(InkGeometry_setRecord(engine_, geometry_, &all));
    // Count 2 and flags 5: values 0, 1, 2 and 4; value 3 keeps its 4.
    const GeometryRecord some{5, 2, {10, 20, 30, 40, 50}};
    // Flags 7 stored value 3 and flags 5 do not. The two differ only in bit 1, so that bit decides
    // whether value 3 is present.
    ASSERT_TRUE(InkGeometry_setRecord(engine_, geometry_, &some));
    EXPECT_EQ(Values({10, 20, 30, 4, 50}), Values(geometry_->record.values));
    // Count 1: value 1 stays.
    const GeometryRecord one{0, 1, {11, 99, 99, 99, 99}};
    // The 99s must not arrive: count 1 covers value 0 alone and flags 0 adds none. The flags
    // themselves are stored, replacing the earlier 5.
    ASSERT_TRUE(InkGeometry_setRecord(engine_, geometry_, &one));
    EXPECT_EQ(Values({11, 20, 30, 4, 50}), Values(geometry_->record.values));
    EXPECT_EQ(0u, geometry_->record.flags);
    // Read back: the present values only, over what the output held.
    GeometryRecord out;
    // The fill pattern marks what getRecord leaves alone: an untouched i16 still reads 0x7777 and
    // an untouched u32 0x77777777. A caller must therefore look at count and flags before using a
    // value.
    std::memset(&out, 0x77, sizeof out);
    ASSERT_TRUE(InkGeometry_getRecord(engine_, geometry_, &out));
    EXPECT_EQ(1u, out.count);
    EXPECT_EQ(0u, out.flags);
    EXPECT_EQ(11, out.values[0]);
    EXPECT_EQ(0x7777, static_cast<u16>(out.values[1]));
    // Count 0 with flags: the old flags stay, and reading gives the count
    // alone.
    ASSERT_TRUE(InkGeometry_setRecord(engine_, geometry_, &some));
    const GeometryRecord none{0xFF, 0, {1, 1, 1, 1, 1}};
    // Flags count only together with a nonzero count. The record above set them to 5, so a stored
    // 0xFF would show here.
    ASSERT_TRUE(InkGeometry_setRecord(engine_, geometry_, &none));
    EXPECT_EQ(5u, geometry_->record.flags);
    std::memset(&out, 0x77, sizeof out);
    ASSERT_TRUE(InkGeometry_getRecord(engine_, geometry_, &out));
    EXPECT_EQ(0u, out.count);
    EXPECT_EQ(0x77777777u, out.flags);
}

TEST_F(InkGeometryTest, NullResetsOnlyForATargetLikeTheFrontEnd) {
    // A geometry of its own, without a target: NULL leaves the values.
    InkGeometry alone;
    // Built in a local variable, with nullptr as the last argument and so without a target. Its
    // storage is not the object service's to free, which is why the test ends it with fini and not
    // with destroy.
    ASSERT_TRUE(Object_construct(engine_, &alone, &kInkGeometryClass, nullptr));
    const i16 box[4] = {1, 2, 3, 4};
    ASSERT_TRUE(InkGeometry_setBoxA(engine_, &alone, box));
    const GeometryRecord r{0, 1, {9, 0, 0, 0, 0}};
    ASSERT_TRUE(InkGeometry_setRecord(engine_, &alone, &r));
    // Without a target, NULL is still accepted and returns true, so the return value does not tell
    // whether anything was reset.
    ASSERT_TRUE(InkGeometry_setBoxA(engine_, &alone, nullptr));
    ASSERT_TRUE(InkGeometry_setRecord(engine_, &alone, nullptr));
    EXPECT_EQ(0, std::memcmp(box, alone.boxA, sizeof box));
    EXPECT_EQ(1u, alone.record.count);
    kInkGeometryClass.fini(engine_, &alone);

    // In a front end with an input engine: zeroed, and the zeros forwarded.
    AttachInput();
    // Drops the entries pushed by the attachment, so that entries 0 to 3 below belong to the four
    // calls that follow.
    Ink().clear();
    ASSERT_TRUE(InkGeometry_setBoxA(engine_, geometry_, box));
    ASSERT_TRUE(InkGeometry_setBoxA(engine_, geometry_, nullptr));
    ASSERT_TRUE(InkGeometry_setRecord(engine_, geometry_, &r));
    ASSERT_TRUE(InkGeometry_setRecord(engine_, geometry_, nullptr));
    ASSERT_EQ(4u, Ink().size());
    EXPECT_EQ((std::vector<double>{1, 2, 3, 4}), Ink()[0].x);
    EXPECT_EQ((std::vector<double>{0, 0, 0, 0}), Ink()[1].x);
    EXPECT_EQ(GroupCall::kInt16, Ink()[1].type);
    EXPECT_EQ(1u, Ink()[2].count);
    // The reset record is forwarded too, with count 0, so the input engine learns that no value is
    // present any more.
    EXPECT_EQ(0u, Ink()[3].count);
}

TEST_F(InkGeometryTest, AnAttachedInputEngineGetsBoxesAndRecordInOrderButNeverTheDivisor) {
    const i16 a[4] = {1, 2, 3, 4};
    const i16 b[4] = {5, 6, 7, 8};
    const GeometryRecord r{2, 1, {9, 0, 0, 0, 0}};
    const i16 divisor = 3;
    // Without an input engine the front end takes them and does nothing.
    ASSERT_TRUE(InkGeometry_setBoxA(engine_, geometry_, a));
    ASSERT_TRUE(InkGeometry_setBoxB(engine_, geometry_, b));
    ASSERT_TRUE(InkGeometry_setRecord(engine_, geometry_, &r));
    ASSERT_TRUE(InkGeometry_setResolution(engine_, geometry_, &divisor));
    AttachInput();
    // Four values were set but three entries arrive, since the divisor is not part of the push.
    // The order is boxA, boxB, record.
    ASSERT_EQ(3u, Ink().size());
    EXPECT_EQ("boxA", Ink()[0].what);
    EXPECT_EQ((std::vector<double>{1, 2, 3, 4}), Ink()[0].x);
    EXPECT_EQ("boxB", Ink()[1].what);
    EXPECT_EQ((std::vector<double>{5, 6, 7, 8}), Ink()[1].x);
    EXPECT_EQ("record", Ink()[2].what);
    EXPECT_EQ(2u, Ink()[2].flags);
    // NULL sets the divisor back to 0, and the log stays at three entries because this setter
    // forwards nothing. The front end reads the divisor from the geometry instead.
    ASSERT_TRUE(InkGeometry_setResolution(engine_, geometry_, nullptr));
    EXPECT_EQ(3u, Ink().size());
    EXPECT_EQ(0, geometry_->divisor);
    EXPECT_EQ(0.0f, FrontEnd_resolutionDivisor(engine_, frontEnd_));
}

TEST_F(InkGeometryTest, ARefusedValueIsKeptAndThePushStopsAtTheFirstRefusal) {
    AttachInput();
    Ink().clear();
    // Set only after AttachInput, whose own push would otherwise meet the refusal.
    doubles_->inputScript.refuseInk = true;
    const i16 a[4] = {4, 3, 2, 1};
    EXPECT_FALSE(InkGeometry_setBoxA(engine_, geometry_, a));
    // The setter stores before it forwards and does not roll back, so false means that the input
    // engine refused, not that the geometry kept its old box.
    EXPECT_EQ(0, std::memcmp(a, geometry_->boxA, sizeof a));
    Ink().clear();
    EXPECT_FALSE(InkGeometry_pushAll(engine_, geometry_));
    // The double logs a call even when it refuses it. One entry instead of three shows that boxB
    // and the record were not tried after boxA failed.
    EXPECT_EQ(1u, Ink().size());
    EXPECT_EQ("boxA", Ink()[0].what);
}

}  // namespace
