// stroke_set_test.cc - strokes, stroke sets (slot 8) and rectangles (slot
// 7): exact growth, commit-on-success adds, strides, walking, trimming,
// boxes and the 16-bit limits.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/ink/stroke_set.h"
#include "tests/ink/ink_fixture.h"

namespace {

using qrtest::InkTest;
using qrtest::Pt;

// Checks stroke sets and rectangles through the function tables that the engine's slots hold, so
// every call goes the way other code reaches them. A set starts with init, grows by adds that go
// to its end, and gives its memory back with free. Appends always go to the last stroke, which is
// why the order of adds matters in the tests. The cases compare counts and capacities as well as
// points, because growth must be exact and a refused or failed add must leave both as they were.
class StrokeSetTest : public InkTest {
protected:
    const InkRectOps* rects() { return Service<InkRectOps>(engine_, SLOT_INK_RECTS); }
};

TEST_F(StrokeSetTest, SlotsHoldTheTables) {
    // Pointer equality: the slot holds the static table itself, not a copy with the same entries.
    EXPECT_EQ(strokes(), &kStrokeSetOps);
    EXPECT_EQ(rects(), &kInkRectOps);
}

TEST_F(StrokeSetTest, InterleavedAndSeparateArraysGiveTheSamePoints) {
    // The three sources below describe the same points (1,-2), (3,-4), (5,-6), so one expectation
    // serves all of them.
    const int16_t interleaved[] = {1, -2, 3, -4, 5, -6};
    const int16_t xs[] = {1, 3, 5};
    const int16_t ys[] = {-2, -4, -6};
    // Stride 3 puts the values at odd addresses.
    uint8_t odd[1 + 9];
    // The x values land at offsets 1, 4 and 7, so whatever the alignment of the array, at least
    // one is misaligned. The 0xEE in the gaps would show up in a coordinate if the stride were
    // applied wrongly.
    for (int i = 0; i < 3; ++i) {
        std::memcpy(odd + 1 + 3 * i, &xs[i], 2);
        odd[1 + 3 * i + 2] = 0xEE;
    }
    uint8_t oddY[1 + 9];
    for (int i = 0; i < 3; ++i) std::memcpy(oddY + 1 + 3 * i, &ys[i], 2);

    StrokeSet set;
    strokes()->init(engine_, &set);
    // Strides count bytes, not elements: 4 skips the other coordinate of an interleaved pair, 2
    // steps through a plain int16 array.
    ASSERT_TRUE(strokes()->addStroke(engine_, &set, interleaved, 4, interleaved + 1, 4, 3));
    ASSERT_TRUE(strokes()->addStroke(engine_, &set, xs, 2, ys, 2, 3));
    ASSERT_TRUE(strokes()->addStroke(engine_, &set, reinterpret_cast<const int16_t*>(odd + 1), 3,
                                     reinterpret_cast<const int16_t*>(oddY + 1), 3, 3));
    ASSERT_EQ(set.count, 3);
    for (int s = 0; s < 3; ++s) {
        ASSERT_EQ(set.strokes[s].count, 3);
        EXPECT_EQ(set.strokes[s].capacity, 3) << "growth is exact";
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(set.strokes[s].points[i].x, xs[i]);
            EXPECT_EQ(set.strokes[s].points[i].y, ys[i]);
        }
    }
    // free also resets the record, so the set reads as empty afterwards instead of pointing at
    // released memory.
    strokes()->free(engine_, &set);
    EXPECT_EQ(set.strokes, nullptr);
    EXPECT_EQ(set.count, 0);
}

TEST_F(StrokeSetTest, AStrokeHoldsAtMost0x7fffPoints) {
    StrokeSet set;
    strokes()->init(engine_, &set);
    // One buffer serves both calls; each reads it from the start, so each point is (7, 7).
    std::vector<int16_t> xy(2 * 0x7fff, 7);
    ASSERT_TRUE(strokes()->addStroke(engine_, &set, xy.data(), 4, xy.data() + 1, 4, 0x7000));
    // 0x7000 + 0x0fff = 0x7fff, so this append lands exactly on the limit and must still succeed.
    ASSERT_TRUE(strokes()->appendPoints(engine_, &set, xy.data(), 4, xy.data() + 1, 4, 0x0fff));
    EXPECT_EQ(set.strokes[0].count, 0x7fff);
    EXPECT_FALSE(strokes()->appendPoint(engine_, &set, 1, 1));
    // A pure reservation counts against the limit too: room for one more point would need a
    // capacity of 0x8000.
    EXPECT_FALSE(strokes()->appendPoints(engine_, &set, nullptr, 0, nullptr, 0, 1));
    EXPECT_EQ(set.strokes[0].count, 0x7fff);
    EXPECT_EQ(set.strokes[0].capacity, 0x7fff);
    EXPECT_EQ(set.strokes[0].points[0x7ffe].x, 7);
    EXPECT_TRUE(DrainErrors().empty()) << "a limit is not a memory failure";
    strokes()->free(engine_, &set);
}

TEST_F(StrokeSetTest, EmptyStrokesReservationsAndNegativeCounts) {
    StrokeSet set;
    strokes()->init(engine_, &set);
    ASSERT_TRUE(strokes()->addEmptyStroke(engine_, &set, 0));
    // For an empty stroke the number is only a reservation, so a negative one acts like 0. Where
    // it counts points, as further down, a negative number is refused.
    ASSERT_TRUE(strokes()->addEmptyStroke(engine_, &set, -3));
    EXPECT_EQ(set.strokes[0].points, nullptr);
    EXPECT_EQ(set.strokes[1].points, nullptr);
    EXPECT_EQ(set.strokes[1].capacity, 0);

    // NULL arrays only reserve.
    ASSERT_TRUE(strokes()->appendPoints(engine_, &set, nullptr, 0, nullptr, 0, 5));
    EXPECT_EQ(set.strokes[1].count, 0);
    EXPECT_EQ(set.strokes[1].capacity, 5);
    ASSERT_TRUE(strokes()->addEmptyStroke(engine_, &set, 4));
    EXPECT_EQ(set.strokes[2].capacity, 4);

    // A negative count changes nothing.
    const int16_t v[] = {1, 2};
    // This point fits in the four reserved places, so the capacity is still 4 at the end of these
    // checks.
    ASSERT_TRUE(strokes()->appendPoint(engine_, &set, 9, 8));
    EXPECT_FALSE(strokes()->appendPoints(engine_, &set, v, 2, v, 2, -1));
    EXPECT_FALSE(strokes()->addStroke(engine_, &set, v, 2, v, 2, -2));
    EXPECT_EQ(set.count, 3);
    EXPECT_EQ(set.strokes[2].count, 1);
    EXPECT_EQ(set.strokes[2].capacity, 4);

    // A set without strokes has nothing to append to.
    StrokeSet none;
    strokes()->init(engine_, &none);
    EXPECT_FALSE(strokes()->appendPoint(engine_, &none, 1, 1));
    EXPECT_FALSE(strokes()->appendPoints(engine_, &none, v, 2, v, 2, 1));
    strokes()->free(engine_, &set);
}

TEST_F(StrokeSetTest, ASetHoldsAtMost32767Strokes) {
    StrokeSet set;
    strokes()->init(engine_, &set);
    // Empty strokes without a reservation reach the limit of the stroke count without a point
    // array for each.
    for (int i = 0; i < 0x7fff; ++i) ASSERT_TRUE(strokes()->addEmptyStroke(engine_, &set, 0));
    EXPECT_FALSE(strokes()->addEmptyStroke(engine_, &set, 0));
    const int16_t v[] = {1};
    EXPECT_FALSE(strokes()->addStroke(engine_, &set, v, 2, v, 2, 1));
    EXPECT_EQ(set.count, 0x7fff);
    strokes()->free(engine_, &set);
}

TEST_F(StrokeSetTest, WalkingPointsAndStrokes) {
    // Three points, then two: the index k runs on across strokes, so k = 3 is the first point of
    // the second stroke (x = 10) and k = 5 is one past the last.
    StrokeSet* set = Ink({{{0, 0}, {1, 1}, {2, 2}}, {{10, 10}, {11, 11}}});
    struct Case {
        int16_t k;
        int x;  // -1: NULL
    } cases[] = {{0, 0}, {2, 2}, {3, 10}, {4, 11}, {5, -1}, {-1, -1}, {-32768, -1}};
    for (const Case& c : cases) {
        InkPoint* p = strokes()->pointAt(engine_, set, c.k);
        if (c.x < 0) {
            EXPECT_EQ(p, nullptr) << c.k;
        } else {
            ASSERT_NE(p, nullptr) << c.k;
            EXPECT_EQ(p->x, c.x) << c.k;
        }
    }
    EXPECT_EQ(strokes()->strokeBegin(engine_, set, 1), set->strokes[1].points);
    // The end is one past the last point, so begin and end delimit a half-open range.
    EXPECT_EQ(strokes()->strokeEnd(engine_, set, 1), set->strokes[1].points + 2);
    // The braces keep the list's type int16_t, the type of the index parameter.
    for (int16_t i : {int16_t{2}, int16_t{-1}}) {
        EXPECT_EQ(strokes()->strokeBegin(engine_, set, i), nullptr);
        EXPECT_EQ(strokes()->strokeEnd(engine_, set, i), nullptr);
    }
}

TEST_F(StrokeSetTest, DropFirstAndFreePoints) {
    StrokeSet* set = Ink({{{1, 0}}, {{2, 0}, {2, 1}}, {{3, 0}}});
    strokes()->dropFirst(engine_, set, 0);
    strokes()->dropFirst(engine_, set, -2);
    ASSERT_EQ(set->count, 3);
    // The remaining strokes move down, so the old stroke 1, with two points, is now stroke 0.
    strokes()->dropFirst(engine_, set, 1);
    ASSERT_EQ(set->count, 2);
    EXPECT_EQ(set->strokes[0].points[0].x, 2);
    EXPECT_EQ(set->strokes[0].count, 2);
    EXPECT_EQ(set->strokes[1].points[0].x, 3);

    // The strokes stay in the set with no points; only dropFirst lowers the stroke count.
    strokes()->freePoints(engine_, set, 100);  // clamped to the count
    ASSERT_EQ(set->count, 2);
    EXPECT_EQ(set->strokes[0].points, nullptr);
    EXPECT_EQ(set->strokes[1].count, 0);

    StrokeSet* more = Ink({{{1, 0}}, {{2, 0}}});
    // Nine is more than the two strokes there are, so the set ends up empty.
    strokes()->dropFirst(engine_, more, 9);
    EXPECT_EQ(more->count, 0);
}

TEST_F(StrokeSetTest, BoundingBoxes) {
    StrokeSet* set = Ink({{{5, 6}, {-3, 9}, {7, -2}}, {}, {{100, 100}}});
    // The strokes run from first up to but not including end. An end past the count, as in {0, 4}
    // with three strokes, yields the zero box and is not clamped.
    struct Case {
        int16_t first, end;
        InkRect box;
    } cases[] = {
        {0, 1, {-3, -2, 7, 9}},
        {0, 3, {-3, -2, 100, 100}},
        {1, 3, {100, 100, 100, 100}},  // from the first stroke that has a point
        {1, 2, {0, 0, 0, 0}},          // no point
        {2, 2, {0, 0, 0, 0}},
        {0, 4, {0, 0, 0, 0}},
        {-1, 2, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        // Filled with ones so that the expected zero boxes prove the call wrote its result.
        InkRect r{1, 1, 1, 1};
        strokes()->boundingBox(engine_, set, c.first, c.end, &r);
        EXPECT_EQ(r.left, c.box.left) << c.first << "," << c.end;
        EXPECT_EQ(r.top, c.box.top) << c.first << "," << c.end;
        EXPECT_EQ(r.right, c.box.right) << c.first << "," << c.end;
        EXPECT_EQ(r.bottom, c.box.bottom) << c.first << "," << c.end;
    }
}

TEST_F(StrokeSetTest, RectangleOperations) {
    InkRect r{0, 0, 10, 20};
    const InkRect other{5, -5, 30, 10};
    rects()->unite(engine_, &r, &other);
    EXPECT_EQ(r.left, 0);
    EXPECT_EQ(r.top, -5);
    EXPECT_EQ(r.right, 30);
    EXPECT_EQ(r.bottom, 20);

    InkRect a{0, 0, 10, 10};
    const InkRect far{20, 20, 30, 30};
    // The larger left edge (20) and the smaller right edge (10) are taken, so rectangles that do
    // not meet give crossed edges.
    rects()->intersect(engine_, &a, &far);
    EXPECT_GT(a.left, a.right);
    EXPECT_GT(a.top, a.bottom);
    // Swaps crossed edges, so 20..10 becomes 10..20. An empty intersection must be recognised
    // before this call, since afterwards it looks like a real rectangle.
    rects()->normalize(engine_, &a);
    EXPECT_EQ(a.left, 10);
    EXPECT_EQ(a.right, 20);
    EXPECT_EQ(a.top, 10);
    EXPECT_EQ(a.bottom, 20);

    const InkRect box{0, 0, 10, 10};
    // The bits add up: 1 left, 2 above, 4 right, 8 below, so (10, 10) gives 4 + 8 = 12. Right and
    // bottom lie outside here, unlike in boundingBox, whose edges are the outermost points
    // themselves.
    struct Case {
        InkPoint p;
        uint32_t code;
    } cases[] = {{{0, 0}, 0},  {{9, 9}, 0},   {{10, 10}, 12}, {{-1, 5}, 1}, {{5, -1}, 2},
                 {{10, 5}, 4}, {{5, 10}, 8},  {{-1, -1}, 3},  {{10, -1}, 6}, {{-1, 10}, 9}};
    for (const Case& c : cases) {
        EXPECT_EQ(rects()->outcode(engine_, &box, &c.p), c.code) << c.p.x << "," << c.p.y;
    }
}

// Every allocation of an add failing in turn leaves the set as it was.
TEST_F(StrokeSetTest, FailedAddsLeaveTheSetUnchanged) {
    StrokeSet* set = Ink({{{1, 1}, {2, 2}}});
    const int16_t v[] = {4, 5, 6, 7};
    // Adding a stroke with points takes at least two allocations; failing the second checks that
    // what the first one took is given back.
    for (int n = 1; n <= 2; ++n) {
        const uint32_t before = qrtest::BytesInUse(engine_);
        qrtest::FailAllocationAt(n);
        EXPECT_FALSE(strokes()->addStroke(engine_, set, v, 4, v + 1, 4, 2)) << n;
        // Zero switches the injected failure off before anything else may allocate.
        qrtest::FailAllocationAt(0);
        EXPECT_EQ(DrainErrors(), std::vector<int32_t>{QR_ERR_OUT_OF_MEMORY}) << n;
        EXPECT_EQ(set->count, 1);
        EXPECT_EQ(set->strokes[0].points[1].x, 2);
        EXPECT_EQ(qrtest::BytesInUse(engine_), before) << n;
    }
    // The stroke is full (count 2, capacity 2), so one more point has to allocate.
    qrtest::FailAllocationAt(1);
    EXPECT_FALSE(strokes()->appendPoint(engine_, set, 3, 3));
    qrtest::FailAllocationAt(0);
    DrainErrors();
    EXPECT_EQ(set->strokes[0].count, 2);
    EXPECT_EQ(set->strokes[0].capacity, 2);
}

}  // namespace
