// ink_stats_prepare_test.cc - the preparation stage of the ink statistics:
// the octagonal length, the choice of the scale, the segment intersection,
// the steepness test of the crossing detector, and its loop marking against
// the walking detector it replaced.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <vector>

#include "engine/core/object_model.h"
#include "engine/ink/ink_stats_extractor.h"
#include "engine/ink/ink_stats_prepare.h"
#include "tests/ink/ink_fixture.h"

namespace {

using qrtest::InkTest;

// Expected lengths are in 1/1024 units: the smaller difference counts 441, and the larger counts
// 967, or 1007 once it is at least 16 times the smaller. So (15, 1) gives 15 * 967 + 441 = 14946,
// while (16, 1) gives 16 * 1007 + 441 = 16553. Signs and the order of dx and dy make no
// difference.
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

// Segments on one line that overlap meet at the middle of the shared part: 0..40 and 20..60 share
// 20..40, so the point is 30.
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
        // The point is compared only for segments that meet; the 0, 0 in the other rows is filler.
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
        // With 3 long, 5 doublings give 96 and a sixth would give 192. In the wide box the step of
        // 1 alone would allow 6, but 3000 * 8 = 24000 fits and 3000 * 16 = 48000 does not, so the
        // box holds it at 3. The gap between two strokes is no step, or that row would have to
        // shrink.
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
        // Whatever the shift, the ink must also be moved so that no coordinate is negative; the
        // full range row, which starts at x = -32768, depends on this.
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
    // One extractor serves all the cases, so compute must clear the flags of the previous ink: the
    // shallow case follows a counted one and would fail on leftover marks.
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

// The crossing detector as first written, kept to check the faster loop
// marking against: every self-crossing walks all the points between its
// ends, once to look for a point inside a loop and once to mark.
struct ReferenceCrossings {
    std::vector<i16> flags;
    i32 loops = 0;
};

// Takes the segments in drawing order and compares each with the earlier ones filed in nearby
// buckets, then files it too, so a pair is met at most once. The ink and arcs must describe the
// same points, with the strokes laid end to end in arcs.points.
ReferenceCrossings FindCrossingsByWalking(const StrokeSet& ink, const ArcLengthTable& arcs,
                                          i32 step, i32 cellFactor) {
    struct Node {
        i32 stroke, segment, point;
    };
    ReferenceCrossings r;
    r.flags.assign(static_cast<size_t>(arcs.pointCount), CROSSING_NONE);
    if (step == 0) return r;
    // The bucket size in whole units, rounded from a step in 1/1024 units: a step of 10070 with
    // factor 2 gives (20140 + 512) >> 10 = 20. The floor of 1 keeps the divisions below from
    // dividing by zero.
    i64 c = (static_cast<i64>(step) * cellFactor + 512) >> 10;
    if (c < 1) c = 1;
    // The reciprocal is truncated, so buckets are not those of a true division: size 20 gives 819,
    // and x = 100 then falls in 4 + 1 = 5, not 6. The threshold is two steps less half a unit.
    const i64 inv = 0x4000 / c, threshold = 2 * static_cast<i64>(step) - 512;
    const i64 xBuckets = std::min<i64>(arcs.width / c + 4, CROSSING_MAX_BUCKETS);
    const i64 yBuckets = std::min<i64>(arcs.height / c + 4, CROSSING_MAX_BUCKETS);
    // Each bucket's nodes, the newest last (a list walked from its head).
    std::vector<Node> buckets[CROSSING_MAX_BUCKETS][CROSSING_MAX_BUCKETS];
    auto len = [](i64 dx, i64 dy) { return InkStats_len(dx, dy); };
    auto d2 = [](const InkPoint& u, const InkPoint& v) {
        const i64 dx = u.x - v.x, dy = u.y - v.y;
        return dx * dx + dy * dy;
    };
    // Index in arcs.points of the current segment's start, running on across strokes.
    i32 p = 0;
    for (i32 s = 0; s < ink.count; ++s) {
        const Stroke& stroke = ink.strokes[s];
        for (i32 k = 1; k < stroke.count; ++k, ++p) {
            const InkPoint a = stroke.points[k - 1], b = stroke.points[k];
            const i64 bx = a.x * inv / 0x4000 + 1, by = a.y * inv / 0x4000 + 1;
            // Held one short of the last bucket because the search also reads sx + 1 and sy + 1.
            const i64 sx = std::clamp<i64>(bx, 0, xBuckets - 2);
            const i64 sy = std::clamp<i64>(by, 0, yBuckets - 2);
            for (i64 dx = 0; dx < 2; ++dx) {
                for (i64 dy = 0; dy < 2; ++dy) {
                    const std::vector<Node>& list = buckets[sx + dx][sy + dy];
                    // Newest first matters: flags are set only where none stands and a loop is
                    // refused if an earlier one marked its inside, so another order could give
                    // other flags and another count.
                    for (size_t n = list.size(); n-- > 0;) {
                        const Node& node = list[n];
                        // Skips the segment just before this one, which shares point a and would
                        // otherwise always touch it. For k = 5 that is stored segment 3, running
                        // from point 3 to point 4.
                        if (node.stroke == s && node.segment + 2 == k) continue;
                        const InkPoint pp = arcs.points[node.point], q = arcs.points[node.point + 1];
                        if (len(pp.x - a.x, pp.y - a.y) >= threshold) continue;
                        const InkSegment ab{a.x, a.y, b.x, b.y}, pq{pp.x, pp.y, q.x, q.y};
                        InkPoint x;
                        if (!InkStatsExtractor_segmentsIntersect(&ab, &pq, &x)) continue;
                        const i64 l1 = (len(b.x - a.x, b.y - a.y) + 512) >> 10;
                        const i64 l2 = (len(q.x - pp.x, q.y - pp.y) + 512) >> 10;
                        const i64 cross = std::abs(static_cast<i64>(q.y - pp.y) * (b.x - a.x) -
                                                   static_cast<i64>(q.x - pp.x) * (b.y - a.y));
                        // The cross product is the product of the lengths times the sine, so this
                        // drops sines up to about 1024 / 3413 = 0.3. A level segment of 100
                        // against (100, 10) has lengths 98 and 99 and a cross product of 1000:
                        // 9934848 >= 3413000, so it is dropped.
                        if (l1 * l2 * 1024 >= cross * 3413) continue;
                        // The crossing is recorded on the nearer end of each segment; a tie goes
                        // to the earlier point.
                        const i32 e = d2(x, b) < d2(x, a) ? p + 1 : p;
                        const i32 o = d2(x, q) < d2(x, pp) ? node.point + 1 : node.point;
                        const bool own = node.stroke == s;
                        const i16 kind = own ? CROSSING_SELF : CROSSING_OTHER;
                        if (r.flags[e] == CROSSING_NONE) r.flags[e] = kind;
                        if (r.flags[o] == CROSSING_NONE) r.flags[o] = kind;
                        if (!own) continue;
                        const i32 lo = std::min(o, e), hi = std::max(o, e);
                        bool inside = false;
                        // Only the points strictly between the ends are looked at. One already
                        // inside a loop means this crossing closes no new loop, so it is neither
                        // marked nor counted; its two ends keep their flags.
                        for (i32 i = lo + 1; i < hi; ++i) inside |= r.flags[i] == CROSSING_INSIDE_LOOP;
                        if (inside) continue;
                        for (i32 i = lo + 1; i < hi; ++i) {
                            // Points that are crossings themselves keep that flag. Equal or
                            // adjacent ends have nothing between them to mark, yet the loop still
                            // counts.
                            if (r.flags[i] == CROSSING_NONE) r.flags[i] = CROSSING_INSIDE_LOOP;
                        }
                        ++r.loops;
                    }
                }
            }
            // Filed only after the search, so a segment is never compared with itself. Here the
            // last bucket is allowed, since the search reaches it through its + 1.
            buckets[std::clamp<i64>(bx, 0, xBuckets - 1)][std::clamp<i64>(by, 0, yBuckets - 1)]
                .push_back(Node{s, k - 1, p});
        }
        // The last point of a stroke starts no segment and is stepped over here. Strokes of 3 and
        // 1 points start at 0 and 3 and leave p at 4; an empty stroke adds nothing.
        if (stroke.count > 0) ++p;
    }
    return r;
}

// On random ink, from dense scribbles in a small box (every step crosses
// and closes loops) to sparse walks over several strokes, the detector
// flags the same points and counts the same loops as the walking one.
TEST_F(InkNormalizeTest, LoopMarkingMatchesTheWalkingDetector) {
    const auto* ops = Service<InkStatsExtractorOps>(engine_, SLOT_INK_STATS_EXTRACTOR);
    const auto* objects = Service<ObjectOps>(engine_, SLOT_OBJECT_MODEL);
    // A fixed seed gives the same ink on every run, so a failing round number can be reproduced.
    std::mt19937 random(11);
    int withLoops = 0;
    for (int round = 0; round < 90; ++round) {
        const bool dense = round % 2 == 0;
        const int strokeCount = 1 + static_cast<int>(random() % (dense ? 3 : 6));
        const int box = dense ? 8 + static_cast<int>(random() % 40) : 200 + static_cast<int>(random() % 3000);
        std::vector<qrtest::Points> list(static_cast<size_t>(strokeCount));
        int total = 0;
        for (qrtest::Points& points : list) {
            const int n = 2 + static_cast<int>(random() % (dense ? 1500 : 600));
            int x = static_cast<int>(random() % box), y = static_cast<int>(random() % box);
            for (int i = 0; i < n; ++i) {
                // Dense rounds jump anywhere in a box of 8 to 47 units; sparse ones move by -40 to
                // 40 on each axis, clamped to a box of 200 to 3199.
                if (dense) {
                    x = static_cast<int>(random() % box);
                    y = static_cast<int>(random() % box);
                } else {
                    x = std::clamp(x + static_cast<int>(random() % 81) - 40, 0, box);
                    y = std::clamp(y + static_cast<int>(random() % 81) - 40, 0, box);
                }
                points.push_back({static_cast<int16_t>(x), static_cast<int16_t>(y)});
            }
            total += n;
        }
        const i32 cellFactor = 1 + static_cast<i32>(random() % 12);
        // The whole, half or a third of the points drawn, but at least 2, so that the comparison
        // covers several settings of prepare.
        const i32 maxPoints = std::max(2, total / (1 + static_cast<int>(random() % 3)));
        auto* ex = static_cast<InkStatsExtractor*>(
            objects->create(engine_, &kInkStatsExtractorClass, nullptr));
        ASSERT_TRUE(ops->prepare(engine_, ex, 0x00F0, maxPoints, cellFactor, 1, 1, 1, 1, 1));
        ASSERT_TRUE(ops->compute(engine_, ex, Ink(list), 0, static_cast<i16>(strokeCount), 0, 1, 1));
        // The reference runs on the extractor's own normalised ink, arcs and step, so a difference
        // can come only from the crossing detection. All of these belong to ex and must be read
        // before it is destroyed.
        const ReferenceCrossings want = FindCrossingsByWalking(ex->ink, ex->arcs, ex->step, cellFactor);
        const CrossingTable& got = ex->points.crossings;
        EXPECT_EQ(got.loopCount, want.loops) << round;
        EXPECT_EQ(std::vector<i16>(got.crossingFlags, got.crossingFlags + ex->arcs.pointCount),
                  want.flags)
            << round;
        withLoops += want.loops > 1;
        objects->destroy(engine_, ex);
    }
    // Guards against an empty success: at least half of the 90 rounds must hold more than one
    // loop, or the matching results would say little about loop marking.
    EXPECT_GE(withLoops, 45);
}

}  // namespace
