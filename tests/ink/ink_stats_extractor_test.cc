// ink_stats_extractor_test.cc - the ink statistics extractor through its
// class (slot 55) and operations (slot 40): the feature counts, a worked
// sample through every stage, the writers' scaling and normalisation, what
// prepare and compute refuse, memory failures in turn, and the invariants
// over a table of telling strokes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "engine/core/object_model.h"
#include "engine/ink/ink_stats_extractor.h"
#include "tests/ink/ink_fixture.h"

namespace {

using qrtest::Guarded;
using qrtest::InkTest;
using qrtest::Points;

class InkStatsTest : public InkTest {
protected:
    void TearDown() override {
        for (InkStatsExtractor* ex : made_) objects()->destroy(engine_, ex);
        made_.clear();
        InkTest::TearDown();
    }

    const InkStatsExtractorOps* ops() {
        return Service<InkStatsExtractorOps>(engine_, SLOT_INK_STATS_EXTRACTOR);
    }
    const ObjectOps* objects() { return Service<ObjectOps>(engine_, SLOT_OBJECT_MODEL); }

    InkStatsExtractor* Make() {
        const auto* cls = Service<ClassDescriptor>(engine_, SLOT_INK_STATS_EXTRACTOR_CLASS);
        auto* ex = static_cast<InkStatsExtractor*>(objects()->create(engine_, cls, nullptr));
        EXPECT_NE(ex, nullptr);
        made_.push_back(ex);
        return ex;
    }

    // Prepared with flags, maxPoints and the sizes (grid A columns x rows,
    // grid B rows x columns).
    InkStatsExtractor* Prepared(u32 flags, i32 maxPoints, i32 segments, i32 aColumns = 2,
                                i32 aRows = 2, i32 bRows = 2, i32 bColumns = 2,
                                i32 cellFactor = 2) {
        InkStatsExtractor* ex = Make();
        EXPECT_TRUE(ops()->prepare(engine_, ex, flags, maxPoints, cellFactor, segments, aColumns,
                                   aRows, bRows, bColumns));
        return ex;
    }

    enum Set { kSegments, kGrid, kDirections };
    i16 CountOf(InkStatsExtractor* ex, Set set, u32 flags) {
        switch (set) {
            case kSegments: return ops()->segmentFeatureCount(engine_, ex, flags);
            case kGrid: return ops()->gridFeatureCount(engine_, ex, flags);
            case kDirections: return ops()->directionFeatureCount(engine_, ex, flags);
        }
        return 0;
    }
    void WriteOf(InkStatsExtractor* ex, Set set, const i16* low, const i16* high, i16* out) {
        switch (set) {
            case kSegments: ops()->writeSegmentFeatures(engine_, ex, low, high, out); break;
            case kGrid: ops()->writeGridFeatures(engine_, ex, low, high, out); break;
            case kDirections: ops()->writeDirectionFeatures(engine_, ex, low, high, out); break;
        }
    }
    // The vector of a set, written into a guarded buffer of its count.
    std::vector<int16_t> Vector(InkStatsExtractor* ex, Set set, const i16* low = nullptr,
                                const i16* high = nullptr) {
        Guarded out(static_cast<size_t>(CountOf(ex, set, ex->flags)));
        WriteOf(ex, set, low, high, out.data());
        EXPECT_TRUE(out.Intact());
        return out.values();
    }

    std::vector<InkStatsExtractor*> made_;
};

TEST_F(InkStatsTest, SlotsHoldTheClassAndItsOperations) {
    EXPECT_EQ(ops(), &kInkStatsExtractorOps);
    EXPECT_EQ(Service<ClassDescriptor>(engine_, SLOT_INK_STATS_EXTRACTOR_CLASS),
              &kInkStatsExtractorClass);
    InkStatsExtractor* ex = Make();
    EXPECT_TRUE(objects()->isKindOf(engine_, ex, &kRootClass));
    EXPECT_EQ(ops()->unit(engine_, ex), 1024);
    // Never prepared: counts 0, writers write nothing, compute refuses.
    EXPECT_EQ(CountOf(ex, kSegments, 0xFFFF), 0);
    Guarded out(4);
    ops()->writeSegmentFeatures(engine_, ex, nullptr, nullptr, out.data());
    EXPECT_EQ(out[0], Guarded::kFill);
    StrokeSet* ink = Ink({{{0, 0}, {10, 0}}});
    EXPECT_FALSE(ops()->compute(engine_, ex, ink, 0, 1, 0, 10, 1));
    EXPECT_EQ(DrainErrors(), std::vector<int32_t>{QR_ERR_INVALID_OPERATION});
}

TEST_F(InkStatsTest, FeatureCounts) {
    struct Case {
        u32 prepared;
        i32 segments, aColumns, aRows, bRows, bColumns;
        Set set;
        u32 asked;
        int count;
    } cases[] = {
        {0x00FF, 16, 2, 2, 2, 2, kSegments, 0x00FF, 274},
        {0x0FFF, 16, 2, 2, 2, 2, kSegments, 0x0FFF, 283},
        // Asked for the band that was not prepared: room for it too.
        {0x00FF, 16, 2, 2, 2, 2, kSegments, 0x0FFF, 283},
        // Asked without groups that were prepared: the writer still writes
        // them, so they are counted.
        {0x0FFF, 16, 2, 2, 2, 2, kSegments, 0x000F, 283},
        {0x0001, 3, 2, 2, 2, 2, kSegments, 0x0001, 48},
        {0x00F0, 16, 2, 2, 2, 2, kSegments, 0x00FF, 0},
        {0x10F0, 1, 3, 5, 2, 2, kGrid, 0x10F0, 18 + 16 * 15},
        {0x2F00, 1, 4, 1, 2, 2, kGrid, 0x2F00, 16 * 4 + 9},
        {0x10F0, 1, 3, 5, 2, 2, kDirections, 0x10F0, 0},
        {0x40F0, 1, 2, 2, 3, 7, kDirections, 0x40F0, 18 + 8 * 21},
        {0x8F0F, 4, 2, 2, 1, 1, kDirections, 0x8F0F, 8 + 9},
        // The largest grids still count in 16 bits.
        {0x3FF0, 1, 1023, 2, 2, 2, kGrid, 0x3FF0, 18 + 16 * 2046 + 9},
        {0xCFF0, 1, 2, 2, 4, 1023, kDirections, 0xCFF0, 18 + 8 * 4092 + 9},
    };
    for (const Case& c : cases) {
        InkStatsExtractor* ex =
            Prepared(c.prepared, 50, c.segments, c.aColumns, c.aRows, c.bRows, c.bColumns);
        EXPECT_EQ(CountOf(ex, c.set, c.asked), c.count)
            << std::hex << c.prepared << " asked " << c.asked;
    }
}

// One horizontal stroke 200 units long, maxPoints 10: halved to 100 units
// (the box allows 2^7, the step 2^-1), S = 101212, step 10121, eleven
// points 10 apart.
TEST_F(InkStatsTest, AWorkedSampleThroughEveryStage) {
    InkStatsExtractor* ex = Prepared(0x0FF1, 10, 1);
    StrokeSet* ink = Ink({{{0, 0}, {200, 0}}});
    ASSERT_TRUE(ops()->compute(engine_, ex, ink, 0, 1, 0, 100, 1));
    EXPECT_EQ(ex->arcs.shift, -1);
    EXPECT_EQ(ex->step, 10121);
    ASSERT_EQ(ex->ink.count, 1);
    ASSERT_EQ(ex->ink.strokes[0].count, 11);
    for (int i = 0; i <= 10; ++i) {
        EXPECT_EQ(ex->ink.strokes[0].points[i].x, 10 * i);
        EXPECT_EQ(ex->ink.strokes[0].points[i].y, 0);
    }
    const int cumulative[] = {0, 10, 20, 31, 41, 51, 62, 72, 82, 93, 103};
    for (int i = 0; i <= 10; ++i) EXPECT_EQ(ex->arcs.cumulative[i], cumulative[i]) << i;
    EXPECT_EQ(ex->arcs.totalLength, 103);
    EXPECT_EQ(ex->refLine, 0);
    EXPECT_EQ(ex->refHeight, 50);
    EXPECT_EQ(ex->points.flags[0], POINT_STROKE_FIRST | POINT_X_MIN);
    EXPECT_EQ(ex->points.flags[10], POINT_STROKE_LAST | POINT_X_MAX);

    const std::vector<int16_t> expected = {
        // globals
        1024, 1002, -1004, -1024, -328, 0, -1024, 1024, -1024, 0, -342, -342, -1024, -1024,
        -1024, -1024, -1024, -1024,
        // the one segment
        0, -1024, 1024, -1024, 1024, 1024, 1024, -1024, 0, 1024, 1024, -1024, -1024, -1024,
        -1024, -1024,
        // the band: R 0, Hr 50 after the halving
        0, -1014, -497, 0, -1536, -1014, -1024, 1024, -1024};
    EXPECT_EQ(Vector(ex, kSegments), expected);
    // The writers can run again from the same sample.
    EXPECT_EQ(Vector(ex, kSegments), expected);
}

TEST_F(InkStatsTest, ArcLengthSegmentsSplitAtRoundedMultiples) {
    StrokeSet* ink = Ink({{{0, 0}, {200, 0}}});
    InkStatsExtractor* four = Prepared(0x0001, 10, 4);
    ASSERT_TRUE(ops()->compute(engine_, four, ink, 0, 1, 0, 1, 1));
    const int firsts[] = {0, 3, 6, 8}, counts[] = {3, 3, 2, 3};
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(four->segments.cells[i].count, counts[i]) << i;
        EXPECT_EQ(four->segments.cells[i].points[0], firsts[i]) << i;
    }
    // More segments than points: one point each, the rest empty and 0.
    InkStatsExtractor* many = Prepared(0x0001, 10, 16);
    ASSERT_TRUE(ops()->compute(engine_, many, ink, 0, 1, 0, 1, 1));
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(many->segments.cells[i].count, i < 11 ? 1 : 0) << i;
        if (i < 11) {
            EXPECT_EQ(many->segments.cells[i].points[0], i);
        }
    }
    const std::vector<int16_t> v = Vector(many, kSegments);
    const std::vector<int16_t> empty(v.begin() + 16 * 11, v.begin() + 16 * 12);
    // All statistics 0, scaled: the covariance maps 0 to 0, the rest to -1024.
    const std::vector<int16_t> zero = {-1024, -1024, -1024, -1024, -1024, -1024, -1024, -1024,
                                       0,     -1024, -1024, -1024, -1024, -1024, -1024, -1024};
    EXPECT_EQ(empty, zero);
}

TEST_F(InkStatsTest, StrokeCountScaling) {
    struct Case {
        int strokes;
        int16_t value;
    } cases[] = {{1, -1024}, {2, -615}, {6, 1024}, {7, 1433}};
    for (const Case& c : cases) {
        std::vector<Points> list;
        for (int s = 0; s < c.strokes; ++s) {
            list.push_back({{static_cast<int16_t>(s * 20), 0}, {static_cast<int16_t>(s * 20 + 10), 30}});
        }
        InkStatsExtractor* ex = Prepared(0x00F1, 60, 1);
        ASSERT_TRUE(ops()->compute(engine_, ex, Ink(list), 0, static_cast<i16>(c.strokes), 0, 1, 1));
        EXPECT_EQ(Vector(ex, kSegments)[3], c.value) << c.strokes;
    }
}

// A loop that crosses itself steeply marks its two crossing points
// CROSSING_SELF, the points between them inside the loop, and counts one
// loop; two strokes crossing at a right angle mark CROSSING_OTHER.
TEST_F(InkStatsTest, CrossingsAndLoops) {
    InkStatsExtractor* ex = Prepared(0x00F1, 40, 1);
    StrokeSet* loop = Ink({{{0, 0}, {100, 100}, {100, 0}, {0, 100}}});
    ASSERT_TRUE(ops()->compute(engine_, ex, loop, 0, 1, 0, 1, 1));
    const CrossingTable& c = ex->points.crossings;
    int self = 0, other = 0, inside = 0, firstSelf = -1, lastSelf = -1;
    for (int i = 0; i < ex->arcs.pointCount; ++i) {
        if (c.crossingFlags[i] == CROSSING_SELF) {
            ++self;
            if (firstSelf < 0) firstSelf = i;
            lastSelf = i;
        }
        other += c.crossingFlags[i] == CROSSING_OTHER;
        inside += c.crossingFlags[i] == CROSSING_INSIDE_LOOP;
    }
    EXPECT_EQ(self, 2);
    EXPECT_EQ(other, 0);
    EXPECT_EQ(c.loopCount, 1);
    EXPECT_EQ(inside, lastSelf - firstSelf - 1);
    const std::vector<int16_t> v = Vector(ex, kSegments);
    EXPECT_EQ(v[14], 1024 * 2 * 2 / 3 - 1024);  // two self-crossing points
    EXPECT_EQ(v[16], 1024 * 2 / 3 - 1024);      // one loop

    InkStatsExtractor* cross = Prepared(0x00F1, 40, 1);
    StrokeSet* plus = Ink({{{0, 50}, {100, 50}}, {{50, 0}, {50, 100}}});
    ASSERT_TRUE(ops()->compute(engine_, cross, plus, 0, 2, 0, 1, 1));
    const CrossingTable& p = cross->points.crossings;
    int marked = 0;
    for (int i = 0; i < cross->arcs.pointCount; ++i) {
        EXPECT_NE(p.crossingFlags[i], CROSSING_SELF);
        EXPECT_NE(p.crossingFlags[i], CROSSING_INSIDE_LOOP);
        marked += p.crossingFlags[i] == CROSSING_OTHER;
    }
    EXPECT_EQ(marked, 2);
    EXPECT_EQ(p.loopCount, 0);
}

TEST_F(InkStatsTest, SamplesOfSinglePointsKeepOnePointPerStroke) {
    InkStatsExtractor* ex = Prepared(0x0FF1, 10, 1);
    StrokeSet* dots = Ink({{{5, 7}, {5, 7}}, {{9, 7}}, {{5, 3}}});
    ASSERT_TRUE(ops()->compute(engine_, ex, dots, 0, 3, 7, 0, 1));
    EXPECT_EQ(ex->arcs.shift, 0);
    EXPECT_EQ(ex->step, 0);
    ASSERT_EQ(ex->ink.count, 3);
    for (int s = 0; s < 3; ++s) EXPECT_EQ(ex->ink.strokes[s].count, 1);
    EXPECT_EQ(ex->ink.strokes[1].points[0].x, 4);
    EXPECT_EQ(ex->ink.strokes[0].points[0].y, 4);
    EXPECT_EQ(ex->refLine, 4);
    // A reference height of 0 is taken as 1, not divided by.
    const std::vector<int16_t> v = Vector(ex, kSegments);
    EXPECT_EQ(v.size(), 18u + 16u + 9u);
    for (int i = 0; i < ex->arcs.pointCount; ++i) {
        EXPECT_EQ(ex->points.flags[i], POINT_STROKE_FIRST | POINT_STROKE_LAST);
        EXPECT_EQ(ex->points.crossings.crossingFlags[i], CROSSING_NONE);
    }
}

// Source boxes wider than 16 bits: the single points are halved into range.
TEST_F(InkStatsTest, WideSamplesOfSinglePointsFitSixteenBits) {
    InkStatsExtractor* ex = Prepared(0x00F1, 10, 1);
    StrokeSet* dots = Ink({{{-32768, 0}}, {{32767, 1}}});
    ASSERT_TRUE(ops()->compute(engine_, ex, dots, 0, 2, 0, 1, 1));
    EXPECT_EQ(ex->arcs.shift, -1);
    EXPECT_EQ(ex->ink.strokes[0].points[0].x, 0);
    EXPECT_EQ(ex->ink.strokes[1].points[0].x, 32767);
    EXPECT_EQ(ex->arcs.width, 32767);
}

TEST_F(InkStatsTest, ExtremaFlagsOfAStraightStrokeGoingRightAndDown) {
    InkStatsExtractor* ex = Prepared(0x00F1, 10, 1);
    ASSERT_TRUE(ops()->compute(engine_, ex, Ink({{{0, 0}, {60, 80}}}), 0, 1, 0, 1, 1));
    const int n = ex->arcs.pointCount;
    ASSERT_GT(n, 2);
    EXPECT_EQ(ex->points.flags[0], POINT_STROKE_FIRST | POINT_X_MIN | POINT_Y_MIN);
    EXPECT_EQ(ex->points.flags[n - 1], POINT_STROKE_LAST | POINT_X_MAX | POINT_Y_MAX);
    for (int i = 1; i + 1 < n; ++i) EXPECT_EQ(ex->points.flags[i], 0) << i;
}

TEST_F(InkStatsTest, ExtentsWithAndWithoutATightBox) {
    StrokeSet* small = Ink({{{0, 0}, {3, 0}}});  // doubled five times to 96
    InkStatsExtractor* tight = Prepared(0x00F1, 10, 1);
    ASSERT_TRUE(ops()->compute(engine_, tight, small, 0, 1, 0, 1, 1));
    EXPECT_EQ(tight->arcs.shift, 5);
    EXPECT_EQ(tight->arcs.width, 96);
    EXPECT_EQ(tight->arcs.height, 1);
    InkStatsExtractor* loose = Prepared(0x00F1, 10, 1);
    ASSERT_TRUE(ops()->compute(engine_, loose, small, 0, 1, 0, 1, 0));
    EXPECT_EQ(loose->arcs.width, 96 + 32);
    EXPECT_EQ(loose->arcs.height, 32);
}

// The defaults of a 274-value vector normalise values 1-33 by their bounds
// and leave values 34-273, whose bounds are equal, as written.
TEST_F(InkStatsTest, DefaultBoundsOfA274ValueVector) {
    StrokeSet* ink = Ink({{{0, 0}, {120, 40}, {60, 90}, {10, 30}}});
    InkStatsExtractor* ex = Prepared(0x00F1, 80, 16);
    ASSERT_TRUE(ops()->compute(engine_, ex, ink, 0, 1, 0, 1, 1));
    std::vector<int16_t> same(274, 0);
    const std::vector<int16_t> raw = Vector(ex, kSegments, same.data(), same.data());
    ASSERT_EQ(raw.size(), 274u);
    const std::vector<int16_t> normalised = Vector(ex, kSegments);
    EXPECT_EQ(normalised[0], 1024);
    for (int k = 1; k < 274; ++k) {
        const int lo = kInkStatsNormTables.segmentLow[k], hi = kInkStatsNormTables.segmentHigh[k];
        int expected = raw[k];
        if (k < 34) {
            ASSERT_NE(lo, hi) << k;
            expected = (raw[k] - lo) * 2048 / (hi - lo) - 1024;
            expected = expected > 32767 ? 32767 : (expected < -32768 ? -32768 : expected);
        }
        EXPECT_EQ(normalised[k], expected) << k;
    }
    EXPECT_EQ(kInkStatsNormTables.segmentLow[1], -537);
    EXPECT_EQ(kInkStatsNormTables.segmentHigh[1], 247);
    EXPECT_EQ(kInkStatsNormTables.gridLow[18], -1653);
    EXPECT_EQ(kInkStatsNormTables.gridHigh[33], -782);
    // One NULL table is replaced on its own.
    EXPECT_EQ(Vector(ex, kSegments, nullptr, kInkStatsNormTables.segmentHigh), normalised);
    // The direction set has no defaults, whatever its length.
    InkStatsExtractor* dir = Prepared(0x40F0, 80, 1, 2, 2, 8, 4);
    ASSERT_TRUE(ops()->compute(engine_, dir, ink, 0, 1, 0, 1, 1));
    ASSERT_EQ(CountOf(dir, kDirections, dir->flags), 18 + 8 * 32);
    EXPECT_EQ(Vector(dir, kDirections), Vector(dir, kDirections, same.data(), same.data()));
}

TEST_F(InkStatsTest, WithoutGlobalsTheFirst18ValuesAreNotNormalised) {
    StrokeSet* ink = Ink({{{0, 0}, {120, 40}, {60, 90}}});
    InkStatsExtractor* ex = Prepared(0x0002, 60, 4);
    ASSERT_TRUE(ops()->compute(engine_, ex, ink, 0, 1, 0, 1, 1));
    const std::vector<int16_t> raw = Vector(ex, kSegments);
    ASSERT_EQ(raw.size(), 64u);
    std::vector<int16_t> low(64, -2048), high(64, 2048);
    const std::vector<int16_t> v = Vector(ex, kSegments, low.data(), high.data());
    for (int k = 0; k < 64; ++k) {
        EXPECT_EQ(v[k], k < 18 ? raw[k] : (raw[k] + 2048) * 2048 / 4096 - 1024) << k;
    }
}

TEST_F(InkStatsTest, GridsAndDirections) {
    StrokeSet* ink = Ink({{{0, 0}, {100, 0}, {100, 100}}});
    // Both grid-A bits: equal cells.
    InkStatsExtractor* both = Prepared(0x30F0, 40, 1, 2, 2);
    InkStatsExtractor* uniform = Prepared(0x10F0, 40, 1, 2, 2);
    InkStatsExtractor* quantile = Prepared(0x20F0, 40, 1, 2, 2);
    for (InkStatsExtractor* ex : {both, uniform, quantile}) {
        ASSERT_TRUE(ops()->compute(engine_, ex, ink, 0, 1, 0, 1, 1));
    }
    EXPECT_EQ(Vector(both, kGrid), Vector(uniform, kGrid));
    int total = 0;
    for (int c = 0; c < 4; ++c) total += uniform->gridA.cells[c].count;
    EXPECT_EQ(total, uniform->arcs.pointCount);
    EXPECT_EQ(uniform->gridA.cells[2].count, 0) << "nothing lies left and low";

    // A short sample: total length below 2 (R + C) makes every bin 0.
    InkStatsExtractor* dir = Prepared(0x40F0, 1, 1, 2, 2, 32, 32);
    ASSERT_TRUE(ops()->compute(engine_, dir, Ink({{{0, 0}, {0, 1}}}), 0, 1, 0, 1, 1));
    ASSERT_LT(dir->arcs.totalLength, 2 * (32 + 32));
    const std::vector<int16_t> v = Vector(dir, kDirections);
    for (size_t i = 18; i < v.size(); ++i) EXPECT_EQ(v[i], 0) << i;
}

// Direction bins of long ink pass 2^20, where bin x 2048 leaves 32 bits:
// 100 rows of 99 steps of 127 going east, one grid-B cell. Every step is
// east, so the east value is about 4 D x 127 / 125 (the arc length counts
// a step of 127 as 125.4) and every other value is that of an empty bin.
TEST_F(InkStatsTest, DirectionValuesOfLongInkAreScaledIn64Bits) {
    std::vector<Points> rows(100);
    for (int r = 0; r < 100; ++r) {
        for (int i = 0; i < 100; ++i) {
            rows[r].push_back({static_cast<int16_t>(127 * i), static_cast<int16_t>(200 * r)});
        }
    }
    InkStatsExtractor* ex = Prepared(0x4000, 10000, 1, 2, 2, 1, 1);
    ASSERT_TRUE(ops()->compute(engine_, ex, Ink(rows), 0, 100, 0, 1, 1));
    DirectionStats ds;
    DirectionStats_compute(engine_, &ds, &ex->arcs, &ex->points, &ex->gridB.cells[0]);
    ASSERT_GT(ds.bins[DIRECTION_EAST], 1 << 20);
    const int64_t d = ex->arcs.totalLength / 4;
    const std::vector<int16_t> v = Vector(ex, kDirections);
    ASSERT_EQ(v.size(), 8u);
    EXPECT_EQ(v[DIRECTION_EAST], int64_t{ds.bins[DIRECTION_EAST]} * 2048 / d - 1024);
    EXPECT_GT(v[DIRECTION_EAST], 7168);
    EXPECT_LT(v[DIRECTION_EAST], 7400);
    for (int b = 0; b < 8; ++b) {
        if (b != DIRECTION_EAST) {
            EXPECT_EQ(v[b], -1024) << b;
        }
    }
}

TEST_F(InkStatsTest, PrepareRefusesSizesThatWouldDivideByZeroOrWrap) {
    struct Case {
        u32 flags;
        i32 maxPoints, segments, aColumns, aRows, bRows, bColumns;
    } cases[] = {
        {0x00F0, 0, 1, 1, 1, 1, 1},      {0x00F0, -5, 1, 1, 1, 1, 1},
        {0x00F0, 30841, 1, 1, 1, 1, 1},  {0x0001, 10, 0, 1, 1, 1, 1},
        {0x0001, 10, 514, 1, 1, 1, 1},   {0x1000, 10, 1, 0, 1, 1, 1},
        {0x2000, 10, 1, 1, 1025, 1, 1},  {0x1000, 10, 1, 1024, 2, 1, 1},
        {0x4000, 10, 1, 1, 1, 1, -1},    {0x8000, 10, 1, 1, 1, 5, 1000},
    };
    InkStatsExtractor* ex = Prepared(0x00F1, 10, 1);
    StrokeSet* ink = Ink({{{0, 0}, {200, 0}}});
    for (const Case& c : cases) {
        EXPECT_FALSE(ops()->prepare(engine_, ex, c.flags, c.maxPoints, 2, c.segments, c.aColumns,
                                    c.aRows, c.bRows, c.bColumns))
            << std::hex << c.flags << std::dec << " " << c.maxPoints;
        EXPECT_EQ(DrainErrors(), std::vector<int32_t>{QR_ERR_INVALID_VALUE});
    }
    // Nothing changed: the earlier preparation still works.
    EXPECT_EQ(ex->flags, 0x00F1);
    ASSERT_TRUE(ops()->compute(engine_, ex, ink, 0, 1, 0, 1, 1));
    EXPECT_EQ(Vector(ex, kSegments).size(), 34u);
    // The limits themselves are accepted; an unused group's sizes are not read.
    EXPECT_TRUE(ops()->prepare(engine_, ex, 0x0001, 30840, 2, 513, 0, 0, 0, 0));
    // Preparing again replaces the tables without leaking (checked at the end).
    EXPECT_TRUE(ops()->prepare(engine_, ex, 0xF0F1, 100, 2, 8, 3, 3, 3, 3));
}

TEST_F(InkStatsTest, ComputeRefusesRangesWithoutPoints) {
    InkStatsExtractor* ex = Prepared(0x00F1, 10, 1);
    StrokeSet* ink = Ink({{}, {{0, 0}, {10, 10}}, {}});
    struct Case {
        const StrokeSet* set;
        i16 first, end;
    } cases[] = {{nullptr, 0, 1}, {ink, -1, 2}, {ink, 0, 4}, {ink, 2, 2}, {ink, 2, 1}, {ink, 0, 1},
                 {ink, 2, 3}};
    for (const Case& c : cases) {
        EXPECT_FALSE(ops()->compute(engine_, ex, c.set, c.first, c.end, 0, 1, 1))
            << c.first << "," << c.end;
        EXPECT_EQ(DrainErrors(), std::vector<int32_t>{QR_ERR_INVALID_VALUE});
        Guarded out(34);
        ops()->writeSegmentFeatures(engine_, ex, nullptr, nullptr, out.data());
        EXPECT_EQ(out[0], Guarded::kFill) << "no sample, nothing written";
    }
    // Empty strokes around the ink are left out of the sample.
    ASSERT_TRUE(ops()->compute(engine_, ex, ink, 0, 3, 0, 1, 1));
    EXPECT_EQ(ex->ink.count, 1);
    ops()->release(engine_, ex);
    EXPECT_EQ(ex->ink.count, 0);
    Guarded out(34);
    ops()->writeSegmentFeatures(engine_, ex, nullptr, nullptr, out.data());
    EXPECT_EQ(out[0], Guarded::kFill) << "released, nothing written";
}

TEST_F(InkStatsTest, SamplesBeyondSixteenBitIndicesAreRefused) {
    InkStatsExtractor* ex = Prepared(0x00F1, 30000, 1);
    std::vector<Points> many(20000, Points{{1, 1}, {3, 1}});
    StrokeSet* ink = Ink(many);
    EXPECT_FALSE(ops()->compute(engine_, ex, ink, 0, 20000, 0, 1, 1));
    EXPECT_EQ(DrainErrors(), std::vector<int32_t>{QR_ERR_TABLE_FULL});
    EXPECT_EQ(ex->ink.count, 0);
    // A thousand strokes of two points each still fit.
    InkStatsExtractor* fits = Prepared(0x00F1, 100, 1);
    EXPECT_TRUE(ops()->compute(engine_, fits, ink, 0, 1000, 0, 1, 1));
}

// Every allocation of prepare and of compute failing in turn: false with
// error 1, the bytes in use back where they were, and the next compute on
// the same extractor gives what a fresh one gives.
TEST_F(InkStatsTest, EveryAllocationFailureInTurn) {
    const u32 flags = 0xAFFF;
    StrokeSet* ink = Ink({{{0, 0}, {120, 40}, {60, 90}, {10, 30}}, {{0, 90}, {120, 0}}});
    InkStatsExtractor* fresh = Make();
    ASSERT_TRUE(ops()->prepare(engine_, fresh, flags, 8, 2, 4, 3, 2, 2, 3));
    ASSERT_TRUE(ops()->compute(engine_, fresh, ink, 0, 2, 50, 40, 1));
    const std::vector<int16_t> seg = Vector(fresh, kSegments), grid = Vector(fresh, kGrid),
                               dir = Vector(fresh, kDirections);

    int prepareFailures = 0;
    for (int n = 1;; ++n) {
        InkStatsExtractor* ex = Make();
        const uint32_t before = qrtest::BytesInUse(engine_);
        qrtest::FailAllocationAt(n);
        const bool ok = ops()->prepare(engine_, ex, flags, 8, 2, 4, 3, 2, 2, 3);
        qrtest::FailAllocationAt(0);
        if (ok) break;
        ++prepareFailures;
        EXPECT_EQ(DrainErrors(), std::vector<int32_t>{QR_ERR_OUT_OF_MEMORY}) << n;
        EXPECT_EQ(qrtest::BytesInUse(engine_), before) << n;
    }
    EXPECT_GE(prepareFailures, 7);

    // maxPoints 8 makes compute grow every table.
    int computeFailures = 0;
    InkStatsExtractor* ex = Make();
    for (int n = 1;; ++n) {
        ASSERT_TRUE(ops()->prepare(engine_, ex, flags, 8, 2, 4, 3, 2, 2, 3));
        const uint32_t before = qrtest::BytesInUse(engine_);
        qrtest::FailAllocationAt(n);
        const bool ok = ops()->compute(engine_, ex, ink, 0, 2, 50, 40, 1);
        qrtest::FailAllocationAt(0);
        if (ok) break;
        ++computeFailures;
        EXPECT_EQ(DrainErrors(), std::vector<int32_t>{QR_ERR_OUT_OF_MEMORY}) << n;
        EXPECT_EQ(qrtest::BytesInUse(engine_), before) << n;
        ASSERT_TRUE(ops()->compute(engine_, ex, ink, 0, 2, 50, 40, 1)) << n;
        EXPECT_EQ(Vector(ex, kSegments), seg) << n;
        EXPECT_EQ(Vector(ex, kGrid), grid) << n;
        EXPECT_EQ(Vector(ex, kDirections), dir) << n;
    }
    EXPECT_GE(computeFailures, 6);
}

// Over a table of telling strokes and flag sets: each writer writes exactly
// its count and nothing behind it, the leading value is 1024, and a second
// compute of the same sample gives the same vectors.
TEST_F(InkStatsTest, WritersFillExactlyTheirCounts) {
    struct Config {
        u32 flags;
        i32 maxPoints, segments, aColumns, aRows, bRows, bColumns;
        u8 tightBox;
    } configs[] = {
        {0x5FFF, 64, 16, 4, 4, 4, 4, 1},
        {0xAFF1, 200, 5, 3, 2, 2, 3, 0},
        {0x1F0F, 1, 1, 1, 1, 1, 1, 1},
        {0xF0F2, 500, 513, 16, 16, 8, 8, 0},
    };
    for (const qrtest::InkCase& c : qrtest::TellingInk()) {
        StrokeSet* ink = Ink(c.strokes);
        for (const Config& k : configs) {
            InkStatsExtractor* ex = Make();
            ASSERT_TRUE(ops()->prepare(engine_, ex, k.flags, k.maxPoints, 2, k.segments,
                                       k.aColumns, k.aRows, k.bRows, k.bColumns));
            ASSERT_TRUE(ops()->compute(engine_, ex, ink, 0, ink->count, 40, 30, k.tightBox))
                << c.name;
            for (Set set : {kSegments, kGrid, kDirections}) {
                const size_t n = static_cast<size_t>(CountOf(ex, set, k.flags));
                Guarded a(n, 0x5A5A), b(n, -0x2222);
                WriteOf(ex, set, nullptr, nullptr, a.data());
                WriteOf(ex, set, nullptr, nullptr, b.data());
                EXPECT_TRUE(a.Intact() && b.Intact()) << c.name << " set " << set;
                EXPECT_EQ(a.values(), b.values()) << c.name << " set " << set;
                if (n > 0 && (k.flags & INK_STATS_GLOBALS) != 0) {
                    EXPECT_EQ(a[0], 1024) << c.name;
                }
            }
            const std::vector<int16_t> first = Vector(ex, kSegments);
            ASSERT_TRUE(ops()->compute(engine_, ex, ink, 0, ink->count, 40, 30, k.tightBox));
            EXPECT_EQ(Vector(ex, kSegments), first) << c.name;
            EXPECT_LE(ex->arcs.pointCount, INK_MAX_SAMPLE_POINTS);
            for (int i = 0; i < ex->arcs.pointCount; ++i) {
                ASSERT_GE(ex->arcs.points[i].x, 0) << c.name;
                ASSERT_GE(ex->arcs.points[i].y, 0) << c.name;
            }
        }
    }
}

// The sort raises the engine's peak stack depth only against a mark that
// an engine-object operation has set.
TEST_F(InkStatsTest, QuantileSortRaisesThePeakStackDepthAgainstAMark) {
    StrokeSet* ink = Ink({{{0, 0}, {120, 40}, {60, 90}, {10, 30}}});
    InkStatsExtractor* ex = Prepared(0x20F0, 100, 1, 3, 3);
    ASSERT_TRUE(ops()->compute(engine_, ex, ink, 0, 1, 0, 1, 1));
    EXPECT_EQ(qrtest::Stat(engine_, QR_PROP_PEAK_STACK), 0u);
    volatile char mark = 0;
    engine_->data->stats.stackBaseMark = reinterpret_cast<uintptr_t>(&mark);
    ASSERT_TRUE(ops()->compute(engine_, ex, ink, 0, 1, 0, 1, 1));
    engine_->data->stats.stackBaseMark = 0;
    EXPECT_GT(qrtest::Stat(engine_, QR_PROP_PEAK_STACK), 0u);
}

// The committed default bounds are what their generator writes now.
TEST(InkStatsTables, GeneratedFileIsCurrent) {
    if (std::system("python3 -c '' >/dev/null 2>&1") != 0) GTEST_SKIP() << "no python3";
    const std::string command = std::string("python3 ") + QR_SOURCE_DIR +
                                "/engine/ink/gen/gen_ink_stats_norm_tables.py --check";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
}

}  // namespace
