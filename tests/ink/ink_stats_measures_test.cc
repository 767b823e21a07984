// ink_stats_measures_test.cc - the partitions and statistics of the ink
// statistics over small hand-made samples: quantile and uniform borders,
// direction bins, second moments and the sort.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "engine/ink/ink_stats_measures.h"
#include "tests/support/engine_fixture.h"

namespace {

// A normalised sample held by the test: its points, a cumulative length of
// 10 per point and the given flags.
class Sample {
public:
    Sample(const std::vector<InkPoint>& points, std::vector<u8> flags = {})
        : points_(points), cumulative_(points.size()), flags_(std::move(flags)),
          crossings_(points.size(), CROSSING_NONE) {
        if (flags_.empty()) flags_.assign(points.size(), 0);
        for (size_t i = 0; i < points.size(); ++i) cumulative_[i] = static_cast<i32>(10 * i);
        arcs_ = ArcLengthTable{};
        arcs_.pointCount = static_cast<i32>(points.size());
        arcs_.capacity = arcs_.pointCount;
        arcs_.points = points_.data();
        arcs_.cumulative = cumulative_.data();
        i32 maxX = 1, maxY = 1;
        for (const InkPoint& p : points) {
            maxX = std::max<i32>(maxX, p.x);
            maxY = std::max<i32>(maxY, p.y);
        }
        arcs_.width = maxX;
        arcs_.height = maxY;
        arcs_.totalLength = cumulative_.empty() ? 0 : cumulative_.back();
        table_ = PointFlagTable{};
        table_.flags = flags_.data();
        table_.capacity = arcs_.pointCount;
        table_.crossings.crossingFlags = crossings_.data();
    }
    const ArcLengthTable* arcs() const { return &arcs_; }
    const PointFlagTable* flags() const { return &table_; }

private:
    std::vector<InkPoint> points_;
    std::vector<i32> cumulative_;
    std::vector<u8> flags_;
    std::vector<i16> crossings_;
    ArcLengthTable arcs_;
    PointFlagTable table_;
};

class InkMeasuresTest : public qrtest::EngineTest {
protected:
    // The cell of every point of a grid of rows x columns over the sample.
    std::vector<int> Cells(const Sample& s, i32 rows, i32 columns, bool quantile) {
        CellGrid grid;
        EXPECT_TRUE(CellGrid_init(engine_, &grid, rows, columns, 2));
        const bool ok = quantile ? CellGrid_fillQuantile(engine_, &grid, s.arcs())
                                 : CellGrid_fillUniform(engine_, &grid, s.arcs());
        EXPECT_TRUE(ok);
        std::vector<int> cellOf(static_cast<size_t>(s.arcs()->pointCount), -1);
        for (i32 c = 0; c < grid.cellCount; ++c) {
            for (i32 i = 0; i < grid.cells[c].count; ++i) cellOf[grid.cells[c].points[i]] = c;
        }
        CellGrid_free(engine_, &grid);
        return cellOf;
    }
};

TEST_F(InkMeasuresTest, QuantileBordersCanLeaveACellEmpty) {
    // x = 0, 0, 0, 10: borders 0, 0, 10; column 0 stays empty.
    const Sample s({{0, 0}, {0, 1}, {0, 2}, {10, 3}});
    EXPECT_EQ(Cells(s, 1, 2, true), (std::vector<int>{1, 1, 1, 1}));
    // Distinct values split at their quantiles; the largest goes to the
    // last column.
    const Sample t({{5, 0}, {1, 0}, {4, 0}, {2, 0}, {3, 0}, {0, 0}});
    EXPECT_EQ(Cells(t, 1, 3, true), (std::vector<int>{2, 0, 2, 1, 1, 0}));
}

TEST_F(InkMeasuresTest, UniformBordersGoToTheHigherCell) {
    // Width 10 in 2 columns: a point on the border 5 lies in column 1, one
    // at the width in the last column.
    const Sample s({{0, 0}, {4, 0}, {5, 0}, {10, 0}, {10, 1}});
    EXPECT_EQ(Cells(s, 1, 2, false), (std::vector<int>{0, 0, 1, 1, 1}));
    // Rows: y = 0 is row 0, the height falls in the last row.
    EXPECT_EQ(Cells(s, 2, 2, false), (std::vector<int>{0, 0, 1, 1, 3}));
}

TEST_F(InkMeasuresTest, DirectionBins) {
    struct Case {
        InkPoint a, b;
        int bin[8];
    } cases[] = {
        {{10, 10}, {10, 5}, {0, 0, 5, 0, 0, 0, 0, 0}},        // straight up
        {{10, 10}, {13, 13}, {0, 0, 0, 0, 0, 0, 0, 4}},       // down and right
        {{10, 10}, {16, 8}, {4, 2, 0, 0, 0, 0, 0, 0}},        // mostly east
        {{10, 10}, {4, 10}, {0, 0, 0, 0, 6, 0, 0, 0}},        // level, west
        {{10, 10}, {16, 10}, {6, 0, 0, 0, 0, 0, 0, 0}},       // level, east
        {{10, 10}, {8, 4}, {0, 0, 4, 2, 0, 0, 0, 0}},         // north-west
        {{10, 10}, {2, 14}, {0, 0, 0, 0, 4, 5, 0, 0}},        // south-west
        {{10, 10}, {10, 17}, {0, 0, 0, 0, 0, 0, 7, 0}},       // straight down
    };
    for (const Case& c : cases) {
        const Sample s({c.a, c.b}, {POINT_STROKE_FIRST, POINT_STROKE_LAST});
        i16 points[] = {0, 1};
        const PointCell cell{2, points};
        DirectionStats d;
        DirectionStats_compute(engine_, &d, s.arcs(), s.flags(), &cell);
        for (int b = 0; b < 8; ++b) {
            EXPECT_EQ(d.bins[b], c.bin[b]) << c.b.x << "," << c.b.y << " bin " << b;
        }
    }
}

TEST_F(InkMeasuresTest, SecondMoments) {
    // A horizontal row: all spread along x.
    const Sample row({{0, 3}, {10, 3}, {20, 3}, {30, 3}});
    i16 all[] = {0, 1, 2, 3};
    const PointCell cell{4, all};
    SegmentStats s;
    SegmentStats_compute(engine_, &s, row.arcs(), row.flags(), &cell, 1);
    EXPECT_EQ(s.values[6], 1024);
    EXPECT_EQ(s.values[7], 0);
    EXPECT_EQ(s.values[8], 0);
    // A single point has no spread at all.
    const PointCell one{1, all};
    SegmentStats_compute(engine_, &s, row.arcs(), row.flags(), &one, 1);
    EXPECT_EQ(s.values[6], 0);
    EXPECT_EQ(s.values[7], 0);
    // A diagonal with large coordinates: the running sums are shifted but
    // the shares stay exact.
    const Sample diagonal({{0, 0}, {30000, 30000}, {15000, 15000}, {32000, 32000}});
    SegmentStats_compute(engine_, &s, diagonal.arcs(), diagonal.flags(), &cell, 1);
    EXPECT_EQ(s.values[6], 512);
    EXPECT_EQ(s.values[7], 512);
    EXPECT_EQ(s.values[8], 512);
    // An empty cell leaves every value 0.
    const PointCell none{0, nullptr};
    SegmentStats_compute(engine_, &s, row.arcs(), row.flags(), &none, 1);
    for (int i = 0; i < SEGMENT_STATS_COUNT; ++i) EXPECT_EQ(s.values[i], 0) << i;
}

// The stack the sort takes, measured as the engine measures it: against a
// mark set where the sort is called.
uint32_t SortDepth(EngineHandle* engine, std::vector<i16>* v) {
    MemoryStats& stats = engine->data->stats;
    stats.peakStackDepth = 0;
    volatile char mark = 0;
    stats.stackBaseMark = reinterpret_cast<uintptr_t>(&mark);
    CellGrid_sortValues(engine, v->data(), 0, static_cast<i16>(v->size() - 1));
    stats.stackBaseMark = 0;
    return stats.peakStackDepth;
}

// Any input is sorted, in a depth that grows with the logarithm of its
// size: inputs that drive a quicksort to its worst case (organ pipes, runs
// of equal values, sorted and reversed values) take no more frames than
// random ones, a few per doubling, far within the 32 KiB a call may take.
TEST_F(InkMeasuresTest, SortOrdersAnyInputWithoutDeepRecursion) {
    std::vector<i16> single{5};
    const uint32_t frame = SortDepth(engine_, &single);
    ASSERT_GT(frame, 0u);
    std::mt19937 random(7);
    std::vector<std::vector<i16>> inputs;
    for (int n : {2, 3, 17, 1000, 32767}) {
        inputs.emplace_back(static_cast<size_t>(n));
        for (i16& x : inputs.back()) x = static_cast<i16>(random());
    }
    std::vector<i16> pipes, ascending, descending;
    for (int i = 0; i < 16000; ++i) pipes.push_back(static_cast<i16>(i));
    for (int i = 16000; i > 0; --i) pipes.push_back(static_cast<i16>(i));
    for (int i = 0; i < 32767; ++i) ascending.push_back(static_cast<i16>(i - 16000));
    descending.assign(ascending.rbegin(), ascending.rend());
    inputs.push_back(pipes);
    inputs.push_back(ascending);
    inputs.push_back(descending);
    inputs.emplace_back(30000, 5);
    for (std::vector<i16>& v : inputs) {
        std::vector<i16> expected = v;
        std::sort(expected.begin(), expected.end());
        const uint32_t depth = SortDepth(engine_, &v);
        EXPECT_EQ(v, expected) << v.size();
        // At most one frame more per halving of the range.
        EXPECT_LE(depth, 17 * frame) << v.size() << " values, one frame " << frame;
        EXPECT_LT(depth, 32u * 1024) << v.size();
    }
}

}  // namespace
