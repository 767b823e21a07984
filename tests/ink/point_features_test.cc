// point_features_test.cc - the point feature extractor through slots 31 and
// 33 and the stroke-pair values through slot 32: the lengths, a worked
// sample, the single-point vector, normalisation by tables, what init and
// extract refuse, memory failures in turn, and the invariants over a table
// of telling strokes.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/ink/point_features.h"
#include "tests/ink/ink_fixture.h"

namespace {

using qrtest::Guarded;
using qrtest::InkTest;
using qrtest::Points;

// Owns the extractor records a test makes, so that a failing expectation in the middle of a test
// still leaves them to be released in TearDown.
class PointFeaturesTest : public InkTest {
protected:
    // The records are released before the base TearDown because free takes engine_ and the slot
    // lookup behind ops() goes through it as well.
    void TearDown() override {
        for (auto& pf : records_) ops()->free(engine_, pf.get());
        records_.clear();
        InkTest::TearDown();
    }

    const PointFeatureExtractorOps* ops() {
        return Service<PointFeatureExtractorOps>(engine_, SLOT_POINT_FEATURE_EXTRACTOR);
    }
    const PointFeatureSizeOps* sizes() {
        return Service<PointFeatureSizeOps>(engine_, SLOT_POINT_FEATURE_SIZE);
    }
    const StrokePairFeatureOps* pairs() {
        return Service<StrokePairFeatureOps>(engine_, SLOT_STROKE_PAIR_FEATURES);
    }

    // Makes and initialises a record that the fixture keeps. k * m is the side of the square frame
    // the ink is scaled into, and 1 << s is the unit U of the output, so s = 10 gives 1024. A
    // failed init is reported by EXPECT only, and the pointer is returned all the same.
    PointFeatureExtractor* Make(u16 flags, u16 n, i16 k, i16 m, u16 s) {
        records_.push_back(std::make_unique<PointFeatureExtractor>());
        PointFeatureExtractor* pf = records_.back().get();
        EXPECT_TRUE(ops()->init(engine_, pf, flags, n, k, m, s));
        return pf;
    }

    // The vector of one extraction, in a guarded buffer of its length.
    std::vector<int16_t> Extract(PointFeatureExtractor* pf, const StrokeSet* ink, i16 line = 0,
                                 i16 height = 0, const i16* low = nullptr,
                                 const i16* high = nullptr) {
        // The buffer has exactly the length the size service gives for the record's own flags, n
        // and k, so a disagreement between the two services that makes extract write too far shows
        // up in Intact().
        Guarded out(static_cast<size_t>(sizes()->total(engine_, pf->flags, pf->n, pf->k)));
        EXPECT_TRUE(ops()->extract(engine_, pf, out.data(), ink, 0, ink->count, line, height, low,
                                   high));
        EXPECT_TRUE(out.Intact());
        return out.values();
    }

    // Held through unique_ptr so that the pointers Make has handed out stay valid when the vector
    // grows.
    std::vector<std::unique_ptr<PointFeatureExtractor>> records_;
};

// The parts add up. For 0x2FF2 with n = 16 and k = 4 the point part is 5 * 16 + 4 = 84, the 0x00F0
// and 0x0F00 parts are 7 and 9, and the grid part is 6 * 4 = 24, together 124. The two partial
// totals both include the 7 and 9, giving 100 and 40, but are 0 when their own part is absent, as
// the 0x00F0 row shows.
TEST_F(PointFeaturesTest, SlotsAndLengths) {
    EXPECT_EQ(ops(), &kPointFeatureExtractorOps);
    EXPECT_EQ(sizes(), &kPointFeatureSizeOps);
    EXPECT_EQ(pairs(), &kStrokePairFeatureOps);
    struct Case {
        u16 flags, n;
        i16 k;
        int total, pointPart, pointPartTotal, gridPartTotal;
    } cases[] = {
        {0x2FF2, 16, 4, 124, 84, 100, 40},
        {0x1001, 16, 4, 160, 112, 112, 48},
        {0x0003, 10, 4, 54, 54, 54, 0},
        {0x00F0, 10, 4, 7, 0, 0, 0},
        {0x0F00, 10, 4, 9, 0, 0, 0},
        {0x3000, 10, 5, 60, 0, 0, 60},
        {0x0000, 10, 4, 0, 0, 0, 0},
        {0x0004, 10, 4, 0, 0, 0, 0},  // only bits 0x0001 and 0x0002 count
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sizes()->total(engine_, c.flags, c.n, c.k), c.total) << std::hex << c.flags;
        EXPECT_EQ(sizes()->pointPart(engine_, c.flags, c.n), c.pointPart) << std::hex << c.flags;
        EXPECT_EQ(sizes()->pointPartTotal(engine_, c.flags, c.n), c.pointPartTotal)
            << std::hex << c.flags;
        // The 999 stands where n goes: the grid total must not depend on it.
        EXPECT_EQ(sizes()->gridPartTotal(engine_, c.flags, 999, c.k), c.gridPartTotal)
            << std::hex << c.flags;
    }
    EXPECT_EQ(sizes()->zero(engine_), 0);
}

// One stroke 30 long into a 16 x 16 frame: scale 512, the points (0, 7) and
// (15, 7), resampled at x = 0, 5, 10, 15.
TEST_F(PointFeaturesTest, AWorkedSample) {
    StrokeSet* ink = Ink({{{0, 0}, {30, 0}}});
    // With n = 4 the vector is 6 leading values, 4 pens, 4 x, 4 y, 3 cosines and 3 sines. A
    // position p in the 16-wide frame becomes p * 2048 / 16 - 1024, so x = 5 gives 640 - 1024 =
    // -384 and y = 7 gives 896 - 1024 = -128.
    PointFeatureExtractor* pf = Make(0x0002, 4, 4, 4, 10);
    const std::vector<int16_t> trajectory = {1024, -1024, 0,    0,    0,    0,     1024,  1024,
                                             1024, 1024,  -1024, -384, 256,  896,   -128,  -128,
                                             -128, -128,  1024, 1024, 1024, 0,     0,     0};
    EXPECT_EQ(Extract(pf, ink), trajectory);
    EXPECT_EQ(pf->scale, 512);
    // The stroke has no height, so centring it gives (16 - 0 - 1) / 2 = 7.
    EXPECT_EQ(pf->offset, 7);

    // Adding the 0x00F0 bits appends seven values and must leave the trajectory before them as it
    // was.
    PointFeatureExtractor* globals = Make(0x00F2, 4, 4, 4, 10);
    std::vector<int16_t> expected = trajectory;
    for (int16_t v : {1024, -1008, -64, -128, -768, -784, 1024}) expected.push_back(v);
    EXPECT_EQ(Extract(globals, ink), expected);
}

// Ink twice as wide as high spans R - 1 across and is centred vertically.
TEST_F(PointFeaturesTest, TheShorterSideIsCentred) {
    PointFeatureExtractor* pf = Make(0x0002, 8, 4, 4, 10);
    // The ink is 80 by 40, so a width of 15 leaves a height of 40 * 15 / 80 = 7.5, cut to 7. The
    // free rows are split as (16 - 7 - 1) / 2 = 4, which is also the minX of the tall form below.
    Extract(pf, Ink({{{0, 0}, {40, 40}, {80, 0}}}));
    EXPECT_EQ(pf->minX, 0);
    EXPECT_EQ(pf->maxX, 15);
    EXPECT_EQ(pf->centredY, 1);
    EXPECT_EQ(pf->minY, (16 - (pf->maxY - pf->minY) - 1) / 2);
    EXPECT_EQ(pf->maxY - pf->minY, 7);
    // The tall form centres x instead.
    PointFeatureExtractor* tall = Make(0x0002, 8, 4, 4, 10);
    Extract(tall, Ink({{{0, 0}, {40, 40}, {0, 80}}}));
    EXPECT_EQ(tall->centredY, 0);
    EXPECT_EQ(tall->minY, 0);
    EXPECT_EQ(tall->maxY, 15);
    EXPECT_EQ(tall->minX, 4);
}

TEST_F(PointFeaturesTest, PensMarkStrokesAndGaps) {
    PointFeatureExtractor* one = Make(0x0002, 10, 4, 4, 10);
    const std::vector<int16_t> a = Extract(one, Ink({{{0, 0}, {40, 40}, {80, 0}}}));
    // The pens start at index 6. A single stroke has no gap, so all ten are +U.
    for (int i = 0; i < 10; ++i) EXPECT_EQ(a[6 + i], 1024) << i;

    PointFeatureExtractor* two = Make(0x0002, 10, 4, 4, 10);
    // The path jumps from (40, 0) to (0, 40) between the strokes, and points resampled on that
    // jump carry -U. The first and last points lie on strokes, so their pens stay +U.
    const std::vector<int16_t> b = Extract(two, Ink({{{0, 0}, {40, 0}}, {{0, 40}, {40, 40}}}));
    int gaps = 0;
    for (int i = 0; i < 10; ++i) {
        EXPECT_TRUE(b[6 + i] == 1024 || b[6 + i] == -1024) << i;
        gaps += b[6 + i] == -1024;
    }
    EXPECT_GE(gaps, 1);
    EXPECT_EQ(b[6], 1024);
    EXPECT_EQ(b[15], 1024);
}

// All points of the range coincide: the single-point vector, which the
// tables do not change.
TEST_F(PointFeaturesTest, TheSinglePointVector) {
    StrokeSet* ink = Ink({{{7, 9}, {7, 9}}, {{7, 9}}});
    PointFeatureExtractor* pf = Make(0xFFF2, 3, 2, 2, 10);
    // The point part is 5 * 3 + 4 = 19 values, all zero except the three pens, since there is no
    // direction or extent to measure.
    std::vector<int16_t> expected(5 * 3 + 4, 0);
    for (int i = 0; i < 3; ++i) expected[6 + i] = 1024;
    for (int16_t v : {1024, 256 - 1024, 0, 0, 256 - 1024, 1024, -1024}) expected.push_back(v);
    // y = 9 below a line at 5 (t = 4 >= 1), height 8.
    for (int v : {-1024, -1024, 128, -1024, -1024, -1024, 1024, -1024, (5 - 9 - 8) * 512 / 8 - 1024}) {
        // The last value is -12 * 512 / 8 - 1024 = -1792, below -U: the reference values are not
        // clamped on the single-point path.
        expected.push_back(static_cast<int16_t>(v));
    }
    // With k = 2 the grid part is 12 * 2 = 24 values, the first 4 * 2 of them at -U.
    for (int i = 0; i < 24; ++i) expected.push_back(i < 8 ? -1024 : 1024);
    // The bounds differ in all entries, so applying the tables would change the vector. Equality
    // with the untabled result shows that they are skipped here.
    std::vector<int16_t> low(expected.size(), -100), high(expected.size(), 100);
    EXPECT_EQ(Extract(pf, ink, 5, 8), expected);
    EXPECT_EQ(Extract(pf, ink, 5, 8, low.data(), high.data()), expected);

    // Above the line, on it, within a band of negative height; a zero
    // height divides nothing.
    struct Case {
        i16 line, height;
        std::vector<int16_t> ref;
    } cases[] = {
        {20, 4, {-1024, -1024, -704, -1024, 1024, -1024, -1024, -2432, -1024}},
        // On the line counts as above it for a positive height.
        {9, 4, {-1024, -1024, 0, -1024, 1024, -1024, -1024, -1024, -1024}},
        {12, -8, {-1024, -1024, 96, -1024, -1024, 1024, -1024, -1024, -1024}},
        {5, 0, {-1024, -1024, 1024, -1024, -1024, -1024, 1024, -1024, 1024}},
        {20, 0, {-1024, -1024, 1024, -1024, 1024, -1024, -1024, 1024, -1024}},
    };
    // With only the 0x0F00 bits set the vector is just the nine reference values, so each case can
    // be compared whole.
    PointFeatureExtractor* ref = Make(0x0F00, 3, 2, 2, 10);
    for (const Case& c : cases) {
        EXPECT_EQ(Extract(ref, ink, c.line, c.height), c.ref) << c.line << "," << c.height;
    }
}

TEST_F(PointFeaturesTest, TablesNormaliseWhereTheirBoundsDiffer) {
    StrokeSet* ink = Ink({{{0, 0}, {30, 0}}});
    PointFeatureExtractor* pf = Make(0x0002, 4, 4, 4, 10);
    const std::vector<int16_t> raw = Extract(pf, ink);
    // Little-endian bytes whatever the host; entries with equal bounds stay.
    std::vector<uint8_t> low(2 * raw.size()), high(2 * raw.size());
    // Writes the entry byte by byte, low byte first, so the table does not take on the byte order
    // of the host.
    auto put = [](std::vector<uint8_t>* t, size_t i, int16_t v) {
        (*t)[2 * i] = static_cast<uint8_t>(v & 0xFF);
        (*t)[2 * i + 1] = static_cast<uint8_t>((v >> 8) & 0xFF);
    };
    // Even entries get a range 4096 wide, odd ones get equal bounds, which would divide by zero if
    // they were normalised.
    for (size_t i = 0; i < raw.size(); ++i) {
        put(&low, i, static_cast<int16_t>(i % 2 == 0 ? -2048 : 7));
        put(&high, i, static_cast<int16_t>(i % 2 == 0 ? 2048 : 7));
    }
    std::vector<int16_t> lo16(raw.size()), hi16(raw.size());
    // The bytes are copied as they are, because extract takes i16 pointers although the tables
    // hold little-endian bytes.
    std::memcpy(lo16.data(), low.data(), low.size());
    std::memcpy(hi16.data(), high.data(), high.size());
    const std::vector<int16_t> v = Extract(pf, ink, 0, 0, lo16.data(), hi16.data());
    for (size_t i = 0; i < raw.size(); ++i) {
        // The range maps onto 2048 steps and is then shifted down by U: a raw 1024 becomes (3072
        // << 11) / 4096 - 1024 = 512. Raw values here are at least -1024, so the shifted number is
        // never negative.
        const int expected = i % 2 == 0 ? ((raw[i] + 2048) << 11) / 4096 - 1024 : raw[i];
        EXPECT_EQ(v[i], expected) << i;
    }
}

TEST_F(PointFeaturesTest, InitRefusesParametersThatWouldDivideByZeroOrOverrun) {
    // The pair -2, -2 has the acceptable product 4, so the signs have to be checked as well as the
    // product. A product of 2 is too small, and s = 15 would make U 32768, which does not fit in
    // int16_t.
    struct Case {
        u16 n;
        i16 k, m;
        u16 s;
    } cases[] = {{1, 4, 4, 10},  {0, 4, 4, 10},    {8, 0, 4, 10},  {8, 4, 0, 10}, {8, -2, -2, 10},
                 {8, 1, 2, 10},  {8, 2897, 2, 10}, {8, 4, 4, 15},  {8, 4, 4, 40}};
    for (const Case& c : cases) {
        PointFeatureExtractor pf;
        // Fills the record with junk, so init has to reset it even when it refuses; otherwise the
        // free below would act on junk pointers.
        std::memset(&pf, 0x77, sizeof pf);
        EXPECT_FALSE(ops()->init(engine_, &pf, 0xFFF2, c.n, c.k, c.m, c.s))
            << c.n << " " << c.k << " " << c.m << " " << c.s;
        EXPECT_EQ(DrainErrors(), std::vector<int32_t>{QR_ERR_INVALID_VALUE});
        ops()->free(engine_, &pf);  // a refused record holds nothing to free
    }
    PointFeatureExtractor pf;
    // The accepted edges: n = 2, a frame side of 3 and s = 14, then a frame side of 2897 with s =
    // 0, where U is 1. The record is freed between the two inits, and freeing a null record is
    // allowed.
    EXPECT_TRUE(ops()->init(engine_, &pf, 0xFFF2, 2, 1, 3, 14));
    ops()->free(engine_, &pf);
    EXPECT_TRUE(ops()->init(engine_, &pf, 0x1000, 2, 1, 2897, 0));
    ops()->free(engine_, &pf);
    ops()->free(engine_, nullptr);
}

TEST_F(PointFeaturesTest, ExtractRefusesRangesItCannotResample) {
    PointFeatureExtractor* pf = Make(0xFFF2, 4, 4, 4, 10);
    StrokeSet* ink = Ink({{{0, 0}, {5, 5}}, {}, {{9, 0}}, {{20, 20}}});
    Guarded out(static_cast<size_t>(sizes()->total(engine_, pf->flags, pf->n, pf->k)));
    // In order: no set, a start below 0, an end past the four strokes, an empty range, a range
    // holding only the empty stroke, and too many strokes. Strokes and the gaps between them both
    // take points, so three strokes need 3 + 2 = 5.
    struct Case {
        const StrokeSet* set;
        i16 first, end;
    } cases[] = {{nullptr, 0, 1}, {ink, -1, 1}, {ink, 0, 5}, {ink, 1, 1},
                 {ink, 1, 2},     {ink, 0, 4}};  // the last: 3 strokes need n >= 5
    for (const Case& c : cases) {
        EXPECT_FALSE(ops()->extract(engine_, pf, out.data(), c.set, c.first, c.end, 0, 1,
                                    nullptr, nullptr))
            << c.first << "," << c.end;
        EXPECT_EQ(DrainErrors(), std::vector<int32_t>{QR_ERR_INVALID_VALUE});
    }
    // A null output or a null extractor is refused too. Only the return value is checked here, and
    // the errors are drained without being compared.
    EXPECT_FALSE(ops()->extract(engine_, pf, nullptr, ink, 0, 1, 0, 1, nullptr, nullptr));
    EXPECT_FALSE(ops()->extract(engine_, nullptr, out.data(), ink, 0, 1, 0, 1, nullptr, nullptr));
    DrainErrors();
    // An empty stroke between two is not a stroke: 2 strokes fit n = 4.
    EXPECT_TRUE(ops()->extract(engine_, pf, out.data(), ink, 0, 3, 0, 1, nullptr, nullptr));
    EXPECT_TRUE(out.Intact());
}

// A stroke part of one resampled point marks a 3 x 3 block, moved inward
// at the border; the raster is clear after every extraction.
TEST_F(PointFeaturesTest, SinglePointPartsMarkABlockInsideTheFrame) {
    // n = 3 is just enough for two one-point strokes and the gap between them.
    PointFeatureExtractor* pf = Make(0xF000, 3, 4, 2, 10);
    StrokeSet* ink = Ink({{{0, 0}}, {{100, 100}}});
    const std::vector<int16_t> v = Extract(pf, ink);
    // Two blocks of nine cells; the gap point adds none. The frame is 4 * 2 = 8 wide, so the
    // blocks move inward to cover 0 to 2 and 5 to 7 on both axes.
    ASSERT_EQ(pf->cellCount, 18);
    for (i32 i = 0; i < pf->cellCount; ++i) {
        const PointFeatureCell c = pf->cells[i];
        const bool corner = (c.x <= 2 && c.y <= 2) || (c.x >= 5 && c.y >= 5);
        EXPECT_TRUE(corner) << c.x << "," << c.y;
    }
    // The raster has a border one cell wide around the frame, so its side is two more than k * m.
    // The border must be clear as well.
    const i32 side = 8 + 2;
    for (i32 i = 0; i < side * side; ++i) ASSERT_EQ(pf->raster[i], 0) << i;
    EXPECT_EQ(Extract(pf, ink), v);
}

// The same sample twice gives the same vector, also after freeKeepGrid and
// after every allocation of an extraction failed in turn.
TEST_F(PointFeaturesTest, ExtractionsRepeatAndSurviveEveryAllocationFailure) {
    StrokeSet* ink = Ink({{{0, 0}, {40, 60}, {90, 10}}, {{10, 80}, {80, 80}}, {{50, 40}}});
    for (u16 flags : {u16{0xFFF1}, u16{0x2FF2}, u16{0x1F00}}) {
        PointFeatureExtractor* pf = Make(flags, 24, 4, 6, 12);
        const std::vector<int16_t> first = Extract(pf, ink, 50, 30);
        EXPECT_EQ(Extract(pf, ink, 50, 30), first);
        // Unlike free, freeKeepGrid leaves the record usable: the next extraction needs no new
        // init and allocates its work arrays again.
        ops()->freeKeepGrid(engine_, pf);
        EXPECT_EQ(Extract(pf, ink, 50, 30), first);

        int failures = 0;
        // Fails the n-th allocation of an extraction, with n rising until the extraction makes
        // fewer than n and succeeds.
        for (int n = 1;; ++n) {
            // Without this the arrays kept from the last extraction would be reused, and there
            // would be fewer allocations to fail.
            ops()->freeKeepGrid(engine_, pf);
            const uint32_t before = qrtest::BytesInUse(engine_);
            Guarded out(first.size());
            qrtest::FailAllocationAt(n);
            const bool ok = ops()->extract(engine_, pf, out.data(), ink, 0, 3, 50, 30, nullptr,
                                           nullptr);
            // The failure is switched off before the checks, so that the recovery extraction below
            // can allocate.
            qrtest::FailAllocationAt(0);
            EXPECT_TRUE(out.Intact());
            if (ok) break;
            ++failures;
            EXPECT_EQ(DrainErrors(), std::vector<int32_t>{QR_ERR_OUT_OF_MEMORY}) << n;
            ops()->freeKeepGrid(engine_, pf);
            // A failed extraction must not leave more memory in use than before it started, once
            // the work arrays are released.
            EXPECT_LE(qrtest::BytesInUse(engine_), before) << n;
            EXPECT_EQ(Extract(pf, ink, 50, 30), first) << std::hex << flags << std::dec << " " << n;
        }
        // An extraction allocates five work arrays, so at least five different failures must have
        // been seen.
        EXPECT_GE(failures, 5) << std::hex << flags;
    }
    // init: the profile block.
    PointFeatureExtractor pf;
    qrtest::FailAllocationAt(1);
    EXPECT_FALSE(ops()->init(engine_, &pf, 0xF000, 4, 4, 4, 10));
    qrtest::FailAllocationAt(0);
    EXPECT_EQ(DrainErrors(), std::vector<int32_t>{QR_ERR_OUT_OF_MEMORY});
    // Freeing after a failed init has to be harmless, as it is after a refused one.
    ops()->free(engine_, &pf);
}

// The touched-cell list failing to grow in the middle of a drawing leaves
// the raster clear: the next extraction sees no phantom ink.
TEST_F(PointFeaturesTest, AFailedDrawingLeavesTheRasterClear) {
    // A zigzag 390 wide and 300 high, whose long diagonals cross many cells of the 64 x 64 frame.
    Points long_stroke;
    for (int i = 0; i < 40; ++i) {
        long_stroke.push_back({static_cast<int16_t>(i * 10), static_cast<int16_t>((i % 2) * 300)});
    }
    StrokeSet* ink = Ink({long_stroke});
    PointFeatureExtractor* fresh = Make(0xFF00, 64, 8, 8, 10);
    const std::vector<int16_t> expected = Extract(fresh, ink, 100, 50);
    ASSERT_GT(fresh->cellCount, 64) << "the list grows more than once";

    PointFeatureExtractor* pf = Make(0xFF00, 64, 8, 8, 10);
    // Releases what init or earlier work may hold, so that the count of allocations below starts
    // with the first work array.
    ops()->freeKeepGrid(engine_, pf);
    Guarded out(expected.size());
    // Allocation 6 is the list's first growth and succeeds, so cells are already marked in the
    // raster when allocation 7 fails.
    qrtest::FailAllocationAt(5 + 2);  // after the five work arrays, the cell list's second growth
    EXPECT_FALSE(ops()->extract(engine_, pf, out.data(), ink, 0, 1, 100, 50, nullptr, nullptr));
    qrtest::FailAllocationAt(0);
    DrainErrors();
    const i32 side = 64 + 2;
    for (i32 i = 0; i < side * side; ++i) ASSERT_EQ(pf->raster[i], 0) << i;
    // Compared with the vector of a separate extractor that never failed, so leftover cells would
    // show as a difference.
    EXPECT_EQ(Extract(pf, ink, 100, 50), expected);
}

// Over a table of telling strokes and flag words: exactly the vector's
// length is written, pens are +-U, positions lie in [-U, U), clamped values
// within [-U, U], and the raster is clear afterwards.
TEST_F(PointFeaturesTest, InvariantsOverTellingStrokes) {
    // The units run from 1 (s = 0) to 16384 (s = 14), and k = 1 with m = 3 gives the smallest
    // frame init accepts.
    struct Config {
        u16 flags, n;
        i16 k, m;
        u16 s;
    } configs[] = {{0xFFF2, 16, 4, 4, 10}, {0x1FF1, 40, 5, 3, 14}, {0x2F02, 7, 1, 3, 0},
                   {0xFFF1, 64, 7, 9, 8}};
    for (const qrtest::InkCase& c : qrtest::TellingInk()) {
        StrokeSet* ink = Ink(c.strokes);
        for (const Config& k : configs) {
            PointFeatureExtractor* pf = Make(k.flags, k.n, k.k, k.m, k.s);
            const i32 length = sizes()->total(engine_, k.flags, k.n, k.k);
            // The two buffers start with different fill values, so an element extract leaves
            // unwritten differs between them and fails the comparison below.
            Guarded a(static_cast<size_t>(length), 0x5A5A), b(static_cast<size_t>(length), -0x2222);
            ASSERT_TRUE(ops()->extract(engine_, pf, a.data(), ink, 0, ink->count, 30, 20, nullptr,
                                       nullptr))
                << c.name;
            ASSERT_TRUE(ops()->extract(engine_, pf, b.data(), ink, 0, ink->count, 30, 20, nullptr,
                                       nullptr))
                << c.name;
            EXPECT_TRUE(a.Intact() && b.Intact()) << c.name;
            EXPECT_EQ(a.values(), b.values()) << c.name << " " << std::hex << k.flags;
            const i32 u = 1 << k.s, n = k.n;
            // Checks the half-open range [from, to) of the first vector against [-U, U].
            auto within = [&](i32 from, i32 to) {
                for (i32 i = from; i < to; ++i) {
                    EXPECT_GE(a[i], -u) << c.name << " " << i;
                    EXPECT_LE(a[i], u) << c.name << " " << i;
                }
            };
            const i32 t = sizes()->pointPart(engine_, k.flags, k.n);
            if (t > 0) {
                within(0, 6);
                for (i32 i = 0; i < n; ++i) EXPECT_TRUE(a[6 + i] == u || a[6 + i] == -u) << c.name;
                // Positions stay strictly below U because the last cell of a frame maps under it,
                // as 15 of 16 maps to 896 for U = 1024.
                for (i32 i = n + 6; i < 3 * n + 6; ++i) EXPECT_LT(a[i], u) << c.name;
                within(n + 6, 5 * n + 4);  // positions, cosines and sines
            }
            // Walks the vector part by part. The offset moves on only for parts whose flags are
            // set, so the order of these blocks must follow the layout of the vector.
            i32 at = t;
            if ((k.flags & 0x00F0) != 0) {
                EXPECT_EQ(a[at], u);
                // Only the upper bound is checked for this value; the ones after it, up to at + 5,
                // are not checked at all.
                EXPECT_LE(a[at + 1], u);
                within(at + 5, at + 6);
                at += 7;
            }
            if ((k.flags & 0x0F00) != 0) {
                within(at + 2, at + 3);
                within(at + 4, at + 7);
                // On the single-point path the last two reference values can leave [-U, U], as the
                // -2432 in the single-point test shows.
                if (pf->singlePoint == 0) within(at + 7, at + 9);
                at += 9;
            }
            if ((k.flags & 0xF000) != 0) {
                // Only the leading part of the grid values is checked: 2 * k of them when 0x2000
                // is the sole grid bit, otherwise 4 * k.
                const i32 runs = ((k.flags & 0xF000) == 0x2000 ? 2 : 4) * k.k;
                within(at, at + runs);
            }
            const i32 side = k.k * k.m + 2;
            for (i32 i = 0; i < side * side; ++i) ASSERT_EQ(pf->raster[i], 0) << c.name;
        }
    }
}

TEST_F(PointFeaturesTest, StrokePairs) {
    StrokeSet* ink = Ink({{{0, 0}, {2, 1}}, {{10, 10}, {12, 11}}, {{0, 0}, {20, 10}}, {}});
    // The pair vector is 20 values long. The argument 10 is the shift of the unit, as s is for the
    // extractor.
    Guarded all(20), dots(20);
    EXPECT_TRUE(pairs()->features(engine_, 10, all.data(), 20, ink, 2, 1));
    EXPECT_TRUE(pairs()->features(engine_, 10, dots.data(), 25, ink, 0, 1));
    EXPECT_TRUE(all.Intact());
    EXPECT_TRUE(dots.Intact()) << "a count above 20 writes 20";
    // The last two values mark small strokes, one for each of the pair: both strokes are small
    // here, while stroke 2 turns the first mark to -1024.
    EXPECT_EQ(dots[18], 1024);
    EXPECT_EQ(dots[19], 1024);
    EXPECT_EQ(all[18], -1024);
    EXPECT_EQ(all[19], 1024);
    // Stroke 2 (0,0)-(20,10) against stroke 1 (10,10)-(12,11): W 20, H 11.
    const std::vector<int16_t> expected = {
        1024,
        (12 * 256) / 21 - 1024,
        (21 * 256) / 12 - 1024,
        (10 - 20) * 1024 / 20,
        (10 - 20) * 1024 / 20,     // P = (10, 10), Q = the last point (20, 10)
        (10 - 10) * 1024 / 11,
        -1024,
        20 * 2048 / 20 - 1024,
        -1024,
        10 * 2048 / 11 - 1024,
        21 * 2048 / 21 - 1024,
        11 * 2048 / 12 - 1024,
        10 * 2048 / 20 - 1024,
        12 * 2048 / 20 - 1024,
        10 * 2048 / 11 - 1024,
        11 * 2048 / 11 - 1024,
        3 * 2048 / 21 - 1024,
        2 * 2048 / 12 - 1024,
        -1024,
        1024};
    // The products are formed before the integer division, which truncates: 12 * 256 / 21 is 146,
    // so the second value is -878. Dividing first would lose the fraction.
    EXPECT_EQ(all.values(), expected);

    // A short count writes exactly that many; a missing or empty stroke
    // gives zeros.
    Guarded three(3);
    EXPECT_TRUE(pairs()->features(engine_, 10, three.data(), 3, ink, 0, 2));
    EXPECT_TRUE(three.Intact());
    Guarded none(20);
    EXPECT_TRUE(pairs()->features(engine_, 10, none.data(), 20, ink, 0, 3));
    EXPECT_EQ(none.values(), std::vector<int16_t>(20, 0));
    // Indices outside the set count as missing strokes: the call still returns true and writes
    // zeros.
    EXPECT_TRUE(pairs()->features(engine_, 10, none.data(), 20, ink, -1, 9));
    EXPECT_EQ(none.values(), std::vector<int16_t>(20, 0));
    // W < 1: the values that divide by W are 0.
    StrokeSet* column = Ink({{{5, 0}, {5, 10}}, {{5, 20}, {5, 30}}});
    Guarded v(20);
    EXPECT_TRUE(pairs()->features(engine_, 10, v.data(), 20, column, 0, 1));
    // Both strokes lie at x = 5, so W is 0. These are the indices whose values above are divided
    // by 20; they become plain 0, not -1024.
    for (int i : {3, 4, 6, 7, 12, 13}) EXPECT_EQ(v[i], 0) << i;
}

}  // namespace
