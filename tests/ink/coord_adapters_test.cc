// coord_adapters_test.cc - the six coordinate adapters (slots 11-16) and the
// ink-input forwarder (slot 10), delivering to the input engine double: the
// conversions of every pair of types on boxes, records and strided strokes,
// a stroke whose temporary arrays cannot be had, a target without the
// interface, and the forwarder's int16 entries.
#include "engine/ink/coord_adapters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "tests/support/engine_doubles.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/test_host.h"

namespace {

using qrtest::GroupCall;

// A float source with no integer equivalent. The box test pins what it becomes: the smallest
// int32, or 0 once that is cut to 16 bits.
constexpr f32 kNaN = std::numeric_limits<f32>::quiet_NaN();

// Each test fetches an operations table from the engine by slot, calls it on target_, and reads
// what reached the target from the log kept by doubles_. The log holds type, values and strides as
// delivered, so a test sees the result of a conversion and not only its return value.
class CoordAdaptersTest : public qrtest::EngineTest {
protected:
    // The base set-up comes first because the doubles are built on engine_. A failed assertion
    // here keeps the test body from running, so the tests use target_ without checking it.
    void SetUp() override {
        qrtest::EngineTest::SetUp();
        doubles_ = std::make_unique<qrtest::EngineDoubles>(engine_);
        target_ = doubles_->CreateInput();
        ASSERT_NE(target_, nullptr);
    }
    // Goes in the reverse order of SetUp: the target is destroyed through doubles_, and doubles_
    // is released before the base class tears down.
    void TearDown() override {
        doubles_->Destroy(target_);
        doubles_.reset();
        qrtest::EngineTest::TearDown();
    }
    const CoordAdapterOps* Adapter(ServiceSlot slot) {
        return Service<CoordAdapterOps>(engine_, slot);
    }
    const InkInputForwarderOps* Forwarder() {
        return Service<InkInputForwarderOps>(engine_, SLOT_INK_INPUT_FORWARDER);
    }
    // The forwarder's entries take the interface as an argument beside the target, whereas the
    // adapters are given the target alone. Only the forwarder test needs this lookup.
    const InputInterface* TargetInput() {
        return static_cast<const InputInterface*>(
            Object_getInterface(engine_, target_, INTERFACE_INPUT));
    }
    // Returns the live log by reference, so clear() on the result empties it in place. Entries
    // pile up in call order until then.
    std::vector<GroupCall>& Ink() { return doubles_->inputLog.ink; }

    std::unique_ptr<qrtest::EngineDoubles> doubles_;
    // A raw pointer released by TearDown through doubles_, so a test must not destroy it itself.
    void* target_ = nullptr;
};

// Four source values in a buffer of the source type.
struct Values4 {
    // Sixteen bytes hold four i32 or f32 values. Four i16 values fill the first eight, and the
    // rest stay zero.
    u8 bytes[16];
    template <typename T>
    static Values4 Of(T a, T b, T c, T d) {
        Values4 v{};
        const T all[4] = {a, b, c, d};
        std::memcpy(v.bytes, all, sizeof all);
        return v;
    }
};

TEST_F(CoordAdaptersTest, BoxesConvertAsEachPairOfTypesDefines) {
    struct Case {
        ServiceSlot slot;
        Values4 box;
        GroupCall::Type to;
        // Doubles represent every i16, i32 and f32 value exactly, so one list type serves all
        // targets and can be compared for equality.
        std::vector<double> expected;
    };
    const double kMin32 = -2147483648.0;
    // Worked values: 70000 - 65536 = 4464. 16777217 lies halfway between two floats and goes to
    // the one with the even significand, 16777216; likewise -16777219 goes to -16777220.
    // 0x7FFFFFFF rounds up to 2147483648. 65537.9 truncates to 65537, whose low 16 bits are 1. NaN
    // first becomes -2147483648, whose low 16 bits are 0.
    const Case cases[] = {
        {SLOT_I16_TO_I32_ADAPTER, Values4::Of<i16>(-32768, -1, 7, 32767), GroupCall::kInt32,
         {-32768, -1, 7, 32767}},
        {SLOT_I16_TO_F32_ADAPTER, Values4::Of<i16>(-32768, -1, 7, 32767), GroupCall::kFloat,
         {-32768, -1, 7, 32767}},
        // The low 16 bits, no clamping.
        {SLOT_I32_TO_I16_ADAPTER, Values4::Of<i32>(-1, 70000, 5, 6), GroupCall::kInt16,
         {-1, 4464, 5, 6}},
        // The nearest float.
        {SLOT_I32_TO_F32_ADAPTER, Values4::Of<i32>(16777217, -16777219, 3, 0x7FFFFFFF),
         GroupCall::kFloat, {16777216, -16777220, 3, 2147483648.0}},
        // Truncation toward zero; then the low 16 bits; out of range and
        // NaN as the 32-bit conversion gives them.
        {SLOT_F32_TO_I16_ADAPTER, Values4::Of<f32>(-2.7f, 2.7f, 65537.9f, kNaN),
         GroupCall::kInt16, {-2, 2, 1, 0}},
        {SLOT_F32_TO_I32_ADAPTER, Values4::Of<f32>(-2.7f, 2.7f, 3e9f, kNaN), GroupCall::kInt32,
         {-2, 2, kMin32, kMin32}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.slot);
        // Without this the entries of the previous case would still be counted below.
        Ink().clear();
        ASSERT_TRUE(Adapter(c.slot)->setBoxA(engine_, target_, c.box.bytes));
        ASSERT_TRUE(Adapter(c.slot)->setBoxB(engine_, target_, c.box.bytes));
        ASSERT_EQ(2u, Ink().size());
        EXPECT_EQ("boxA", Ink()[0].what);
        EXPECT_EQ("boxB", Ink()[1].what);
        // Both boxes were given the same source, so both entries must match the same expected
        // list.
        for (const GroupCall& call : Ink()) {
            EXPECT_EQ(c.to, call.type);
            EXPECT_EQ(c.expected, call.x);
        }
    }
}

TEST_F(CoordAdaptersTest, RecordsKeepFlagsAndCountAndConvertAllFiveValues) {
    // The count is 2, yet all five values must arrive converted: the count is handed on and does
    // not limit the conversion. The last value, -0.5, truncates to 0.
    const CoordRecord<f32> record{5, 2, {-2.7f, 9.5f, 1.0f, 2.0f, -0.5f}};
    ASSERT_TRUE(Adapter(SLOT_F32_TO_I32_ADAPTER)->setRecord(engine_, target_, &record));
    const GeometryRecord small{1, 2, {-1, 300, 0, 0, 5}};
    ASSERT_TRUE(Adapter(SLOT_I16_TO_F32_ADAPTER)->setRecord(engine_, target_, &small));
    ASSERT_EQ(2u, Ink().size());
    EXPECT_EQ(GroupCall::kInt32, Ink()[0].type);
    EXPECT_EQ(5u, Ink()[0].flags);
    EXPECT_EQ(2u, Ink()[0].count);
    EXPECT_EQ((std::vector<double>{-2, 9, 1, 2, 0}), Ink()[0].x);
    EXPECT_EQ(GroupCall::kFloat, Ink()[1].type);
    EXPECT_EQ((std::vector<double>{-1, 300, 0, 0, 5}), Ink()[1].x);
}

TEST_F(CoordAdaptersTest, StrokesReadStridedSourcesAndHandOnPackedArrays) {
    // x: every other i32 (stride 8); y: packed (stride 4).
    const i32 x[] = {70000, 99, -1, 99, 3, 99};
    // As int16, -70000 + 65536 = -4464, and 65535 becomes -1.
    const i32 y[] = {1, -70000, 65535};
    // Strides are in bytes. Stepping 8 through x skips each 99, so a 99 in the result would mean
    // the stride was ignored.
    ASSERT_TRUE(Adapter(SLOT_I32_TO_I16_ADAPTER)->addStroke(engine_, target_, x, 8, y, 4, 3));
    const f32 fx[] = {-2.7f, 2.7f};
    const f32 fy[] = {0.5f, -0.5f};
    ASSERT_TRUE(Adapter(SLOT_F32_TO_I32_ADAPTER)->addStroke(engine_, target_, fx, 4, fy, 4, 2));
    ASSERT_EQ(2u, Ink().size());
    EXPECT_EQ(GroupCall::kInt16, Ink()[0].type);
    EXPECT_EQ((std::vector<double>{4464, -1, 3}), Ink()[0].x);
    EXPECT_EQ((std::vector<double>{1, -4464, -1}), Ink()[0].y);
    // The stride handed on is the size of the target type, not the caller's 8 or 4.
    EXPECT_EQ(2, Ink()[0].xStride);
    EXPECT_EQ(2, Ink()[0].yStride);
    EXPECT_EQ((std::vector<double>{-2, 2}), Ink()[1].x);
    EXPECT_EQ((std::vector<double>{0, 0}), Ink()[1].y);
    EXPECT_EQ(4, Ink()[1].xStride);
}

TEST_F(CoordAdaptersTest, AStrokeWithoutItsTemporaryArraysFailsWithoutCallingTheTarget) {
    const i16 x[] = {1, 2};
    const i16 y[] = {3, 4};
    // n selects which allocation fails. At 2 the first array is already held, so the byte count
    // compared below also shows that it is given back.
    for (int n = 1; n <= 2; ++n) {
        SCOPED_TRACE(n);
        const uint32_t before = qrtest::BytesInUse(engine_);
        qrtest::FailAllocationAt(n);
        EXPECT_FALSE(Adapter(SLOT_I16_TO_I32_ADAPTER)->addStroke(engine_, target_, x, 2, y, 2, 2));
        // Turns the forced failure off before the checks and the next round.
        qrtest::FailAllocationAt(0);
        EXPECT_EQ((std::vector<int32_t>{QR_ERR_OUT_OF_MEMORY}), DrainErrors());
        EXPECT_TRUE(Ink().empty());
        EXPECT_EQ(before, qrtest::BytesInUse(engine_));
    }
}

TEST_F(CoordAdaptersTest, ATargetWithoutTheInterfaceIsNotCalled) {
    // The target already exists from SetUp, so this takes effect when an adapter asks it for the
    // interface.
    doubles_->inputScript.offersInterface = false;
    const i16 box[4] = {1, 2, 3, 4};
    const GeometryRecord record{0, 1, {1, 0, 0, 0, 0}};
    const i16 x[] = {1};
    for (ServiceSlot slot : {SLOT_I16_TO_I32_ADAPTER, SLOT_I16_TO_F32_ADAPTER}) {
        EXPECT_FALSE(Adapter(slot)->setBoxA(engine_, target_, box));
        EXPECT_FALSE(Adapter(slot)->setRecord(engine_, target_, &record));
        EXPECT_FALSE(Adapter(slot)->addStroke(engine_, target_, x, 2, x, 2, 1));
    }
    // Six calls are refused but four errors are expected, so do not assume one error per call.
    EXPECT_EQ(std::vector<int32_t>(4, QR_ERR_INVALID_OPERATION), DrainErrors());
    EXPECT_TRUE(Ink().empty());
}

TEST_F(CoordAdaptersTest, TheForwarderListsTheAdaptersAndPassesInt16InkOn) {
    const InkInputForwarderOps* f = Forwarder();
    // Must follow the order of the forwarder's adapters array, since the loop pairs them by index.
    const ServiceSlot slots[] = {SLOT_I16_TO_I32_ADAPTER, SLOT_I16_TO_F32_ADAPTER,
                                 SLOT_I32_TO_I16_ADAPTER, SLOT_I32_TO_F32_ADAPTER,
                                 SLOT_F32_TO_I16_ADAPTER, SLOT_F32_TO_I32_ADAPTER};
    for (int i = 0; i < 6; ++i) {
        // Compares contents, not addresses, so the forwarder may hold its own copies of the
        // tables.
        EXPECT_EQ(0, std::memcmp(&f->adapters[i], Adapter(slots[i]), sizeof(CoordAdapterOps)));
    }
    EXPECT_TRUE(f->noOpA(engine_));
    EXPECT_TRUE(f->noOpB(engine_));

    const InputInterface* input = TargetInput();
    // A null box is delivered as four zeros, and the null record further down as zero flags and
    // count.
    ASSERT_TRUE(f->setBoxA(engine_, target_, input, nullptr));
    const i16 box[4] = {-1, 2, -3, 4};
    ASSERT_TRUE(f->setBoxB(engine_, target_, input, box));
    ASSERT_TRUE(f->setRecord(engine_, target_, input, nullptr));
    const i16 x[] = {10, 0, 0, 20};  // stride 6: 10, 20
    const i16 y[] = {-5, 5};
    // Int16 ink needs no conversion, so the strides arrive as 6 and 2 instead of being packed.
    ASSERT_TRUE(f->addStroke(engine_, target_, input, INK_FORMAT_INT16, x, 6, y, 2, 2));
    ASSERT_EQ(4u, Ink().size());
    EXPECT_EQ((std::vector<double>{0, 0, 0, 0}), Ink()[0].x);
    EXPECT_EQ((std::vector<double>{-1, 2, -3, 4}), Ink()[1].x);
    EXPECT_EQ("record", Ink()[2].what);
    EXPECT_EQ(0u, Ink()[2].count);
    EXPECT_EQ(0u, Ink()[2].flags);
    EXPECT_EQ(GroupCall::kInt16, Ink()[3].type);
    EXPECT_EQ(6, Ink()[3].xStride);  // the caller's strides, untouched
    EXPECT_EQ((std::vector<double>{10, 20}), Ink()[3].x);

    Ink().clear();
    // Each of these formats is refused with one error, which is drained before the next is tried.
    for (u32 format : {1u, 2u, 4u}) {
        EXPECT_FALSE(f->addStroke(engine_, target_, input, format, x, 2, y, 2, 2));
        EXPECT_EQ((std::vector<int32_t>{QR_ERR_INVALID_VALUE}), DrainErrors());
    }
    EXPECT_TRUE(Ink().empty());
}

TEST_F(CoordAdaptersTest, TheTargetsAnswerIsTheAdaptersAnswer) {
    // The double still logs the call but answers false, which separates a refusal by the target
    // from a failure in the adapter.
    doubles_->inputScript.refuseInk = true;
    const i32 box[4] = {1, 2, 3, 4};
    EXPECT_FALSE(Adapter(SLOT_I32_TO_F32_ADAPTER)->setBoxA(engine_, target_, box));
    const i32 x[] = {1, 2};
    EXPECT_FALSE(Adapter(SLOT_I32_TO_F32_ADAPTER)->addStroke(engine_, target_, x, 4, x, 4, 2));
    EXPECT_EQ(2u, Ink().size());
    // A refusal by the target is passed back as false and adds no engine error.
    EXPECT_TRUE(DrainErrors().empty());
}

}  // namespace
