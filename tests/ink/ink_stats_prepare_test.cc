// ink_stats_prepare_test.cc - the preparation stage of the ink statistics:
// the octagonal length, the choice of the scale, the segment intersection
// and the steepness test of the crossing detector.
#include <gtest/gtest.h>

#include <vector>

#include "engine/ink/ink_stats_extractor.h"
#include "engine/ink/ink_stats_prepare.h"
#include "tests/ink/ink_fixture.h"

namespace {

using qrtest::InkTest;

TEST(InkStatsLength, OctagonalApproximation) {
    struct Case {
        i64 dx, dy, len;
    } cases[] = {
        {10, 0, 10070}, {0, -10, 10070}, {3, 3, 4224},      {-3, 3, 4224},
        {15, 1, 14946}, {16, 1, 16553},  {1, 16, 16553},    {0, 0, 0},
        {32767, 32767, 32767 * (441 + 967)},  {-65535, 1, 65535 * 1007 + 441},
    };
    for (const Case& c : cases) EXPECT_EQ(InkStats_len(c.dx, c.dy), c.len) << c.dx << "," << c.dy;
}

TEST(InkStatsIntersection, SegmentsMeetOnBothOrNot) {
    struct Case {
        InkSegment a, b;
        bool meet;
        int x, y;
    } cases[] = {
        {{0, 0, 100, 100}, {0, 100, 100, 0}, true, 50, 50},
        {{100, 100, 0, 0}, {100, 0, 0, 100}, true, 50, 50},   // either direction
        {{0, 50, 100, 50}, {50, 0, 50, 100}, true, 50, 50},   // one vertical
        {{50, 0, 50, 100}, {0, 50, 100, 50}, true, 50, 50},
        {{0, 0, 10, 10}, {20, 0, 30, 10}, false, 0, 0},       // parallel apart
        {{0, 0, 10, 0}, {20, 5, 30, -5}, false, 0, 0},        // lines meet beyond the ends
        {{0, 0, 40, 0}, {20, 0, 60, 0}, true, 30, 0},         // the same line, overlapping
        {{0, 0, 10, 0}, {20, 0, 30, 0}, false, 0, 0},         // the same line, apart
        {{5, 0, 5, 40}, {5, 20, 5, 60}, true, 5, 30},         // both vertical, overlapping
        {{5, 0, 5, 10}, {5, 20, 5, 60}, false, 0, 0},
        {{5, 0, 5, 40}, {6, 0, 6, 40}, false, 0, 0},
        {{0, 0, 2, 60}, {0, 30, 4, 30}, true, 1, 30},         // steep: tested along y
    };
    for (const Case& c : cases) {
        InkPoint x{-1, -1};
        EXPECT_EQ(InkStatsExtractor_segmentsIntersect(&c.a, &c.b, &x), c.meet)
            << c.a.x1 << "," << c.a.y1 << " " << c.b.x1 << "," << c.b.y1;
        if (c.meet) {
            EXPECT_EQ(x.x, c.x) << c.a.x1 << "," << c.a.y1 << " " << c.b.x1 << "," << c.b.y1;
            EXPECT_EQ(x.y, c.y) << c.a.x1 << "," << c.a.y1 << " " << c.b.x1 << "," << c.b.y1;
        }
    }
}

class InkNormalizeTest : public InkTest {};

// The shift: the doublings or halvings that bring the longest step just
// under 128 units, unless the box would then pass 32767.
TEST_F(InkNormalizeTest, ScaleFromTheLongestStepBoundedByTheBox) {
    struct Case {
        const char* name;
        std::vector<qrtest::Points> ink;
        i32 shift;
    } cases[] = {
        {"200 long", {{{0, 0}, {200, 0}}}, -1},
        {"3 long", {{{0, 0}, {3, 0}}}, 5},
        {"127 long", {{{0, 0}, {127, 0}}}, 0},
        {"128 long", {{{0, 0}, {128, 0}}}, -1},
        {"short step, wide box", {{{0, 0}, {1, 0}}, {{3000, 0}}}, 3},
        {"first of equal steps", {{{0, 0}, {0, 90}, {90, 90}}}, 0},
        {"full range", {{{-32768, 0}, {32767, 0}}}, -9},
    };
    for (const auto& c : cases) {
        StrokeSet* source = Ink(c.ink);
        ArcLengthTable arcs{};
        StrokeSet out;
        strokes()->init(engine_, &out);
        i32 step = -1, line = 0, height = 10;
        ASSERT_TRUE(InkStatsExtractor_normalizeInk(engine_, 10, &step, source, 0, source->count,
                                                   &arcs, &out, &line, &height))
            << c.name;
        EXPECT_EQ(arcs.shift, c.shift) << c.name;
        for (i32 s = 0; s < out.count; ++s) {
            for (i32 j = 0; j < out.strokes[s].count; ++j) {
                EXPECT_GE(out.strokes[s].points[j].x, 0) << c.name;
                EXPECT_GE(out.strokes[s].points[j].y, 0) << c.name;
            }
        }
        strokes()->free(engine_, &out);
    }
}

// Crossings count only when the sine of their angle is above about 0.3.
TEST_F(InkNormalizeTest, ShallowCrossingsAreNotCounted) {
    const auto* ops = Service<InkStatsExtractorOps>(engine_, SLOT_INK_STATS_EXTRACTOR);
    const auto* objects = Service<ObjectOps>(engine_, SLOT_OBJECT_MODEL);
    auto* ex = static_cast<InkStatsExtractor*>(
        objects->create(engine_, &kInkStatsExtractorClass, nullptr));
    ASSERT_TRUE(ops->prepare(engine_, ex, 0x00F1, 40, 2, 1, 0, 0, 0, 0));
    struct Case {
        qrtest::Points other;
        bool counted;
    } cases[] = {{{{50, 0}, {50, 100}}, true},   // right angle
                 {{{0, 45}, {100, 55}}, false},  // about 6 degrees
                 {{{20, 0}, {80, 100}}, true}};  // about 59 degrees
    for (const Case& c : cases) {
        StrokeSet* ink = Ink({{{0, 50}, {100, 50}}, c.other});
        ASSERT_TRUE(ops->compute(engine_, ex, ink, 0, 2, 0, 1, 1));
        int marked = 0;
        for (int i = 0; i < ex->arcs.pointCount; ++i) {
            marked += ex->points.crossings.crossingFlags[i] == CROSSING_OTHER;
        }
        EXPECT_EQ(marked > 0, c.counted) << c.other[1].x << "," << c.other[1].y;
    }
    objects->destroy(engine_, ex);
}

}  // namespace
