// score_triple_test.cc - score triples through service slot 36: the makers,
// the 24 operation codes of combine worked out by hand on {1, 2, 4}, the
// weights that would divide by zero, and the code tests.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/recognition/score_table.h"
#include "tests/support/engine_fixture.h"

namespace {

class ScoreTripleTest : public qrtest::EngineTest {
protected:
    void SetUp() override {
        qrtest::EngineTest::SetUp();
        ops_ = Service<ScoreOps>(engine_, SLOT_SCORES);
        ASSERT_NE(ops_, nullptr);
    }
    const ScoreOps* ops_ = nullptr;
};

void ExpectTriple(ScoreTriple expected, ScoreTriple actual, const char* what) {
    EXPECT_FLOAT_EQ(expected.value, actual.value) << what;
    EXPECT_FLOAT_EQ(expected.spread, actual.spread) << what;
    EXPECT_FLOAT_EQ(expected.weight, actual.weight) << what;
}

TEST_F(ScoreTripleTest, MakersFillTheirFields) {
    ExpectTriple({1.5f, 0.25f, 4.0f}, ops_->make(engine_, 1.5f, 0.25f), "make");
    ExpectTriple({1, 2, 3}, ops_->set(engine_, 1, 2, 3), "set");
    ExpectTriple({5, 2, 0}, ops_->makeDiff(engine_, 5, 3), "makeDiff");
    ExpectTriple({5, 2, 4}, ops_->makeDiffWeighted(engine_, 5, 3), "makeDiffWeighted");
    for (auto entry : {ops_->valueAndDiff, ops_->valueAndDiffB}) {
        const ScorePair p = entry(engine_, 5, 3.5f);
        EXPECT_FLOAT_EQ(5, p.value);
        EXPECT_FLOAT_EQ(1.5f, p.diff);
    }
}

// With t = {1, 2, 4}: L(t) = {-0.5, 1.5, 3}, U(t) = {2, 1.5, 3},
// L(L(t)) = {-2, 1, 2}, L(U(t)) = U(L(t)) = {0.5, 1, 2}, U(U(t)) = {3, 1, 2},
// L(U(U(t))) = {1.5, 0.5, 1}, U(L(L(t))) = {-1, 0.5, 1}, upper(2, t) =
// {2.5, 1.5, 3}, lower(2, t) = {-1, 1.5, 3}.
TEST_F(ScoreTripleTest, EveryOperationCodeOnOneTriple) {
    const ScoreTriple t{1, 2, 4};
    const struct {
        uint32_t op;
        ScoreTriple expected;
    } cases[] = {
        {0, {1, 2, 0}},     {1, {1, 4, 0}},     {2, {3, 4, 0}},     {3, {3, 6, 0}},
        {4, {1, 3, 0}},     {5, {1, 5, 0}},     {6, {3, 5, 0}},     {7, {2, 4, 0}},
        {8, {2, 3, 0}},     {9, {2, 5, 0}},     {10, {-2, 1.5f, 0}}, {11, {0.5f, 1, 0}},
        {12, {2, 1.5f, 0}}, {13, {1.5f, 1, 0}}, {14, {1, 0.5f, 0}}, {15, {-1, 2, 0}},
        {16, {2, 6, 0}},    {17, {4, 3, 0}},    {18, {-1, 3, 0}},   {19, {1, 1.5f, 0}},
        {20, {2, 6, 0}},    {21, {-1, 1, 0}},   {22, {-0.5f, 0.5f, 0}}, {23, {-1.5f, 0.5f, 0}},
        {24, {0, 0, 4}},    {0xFFFFFFFFu, {0, 0, 4}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.op);
        ExpectTriple(c.expected, ops_->combine(engine_, c.op, t), "combine");
    }
}

// lower and upper divide by the weight: a code that would divide by 0
// answers as an unknown code does; one that stops short of it computes.
TEST_F(ScoreTripleTest, WeightsThatWouldDivideByZero) {
    const struct {
        uint32_t op;
        ScoreTriple t;
        ScoreTriple expected;
    } cases[] = {
        {4, {3, 2, 0}, {0, 0, 0}},      // L on weight 0
        {0, {3, 2, 0}, {3, 2, 0}},      // no division
        {15, {3, 2, 0}, {1, 2, 0}},     // no division
        {5, {1, 2, 1}, {0, 0, 1}},      // L(L(t)): the second divides by 0
        {4, {1, 2, 1}, {-5, 0, 0}},     // one L on weight 1: {-5, 0, 0}
        {14, {1, 2, 2}, {0, 0, 2}},     // L(U(U(t)))
        {22, {1, 3, 3}, {-3, 0, 0}},    // U(L(L(t))) ends at weight 0
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.op);
        const ScoreTriple r = ops_->combine(engine_, c.op, c.t);
        ExpectTriple(c.expected, r, "combine");
        EXPECT_FALSE(std::isnan(r.value) || std::isinf(r.value) || std::isnan(r.spread));
    }
}

TEST_F(ScoreTripleTest, CodeTests) {
    for (uint32_t op = 0; op < 40; ++op) {
        const bool excluded = (op >= 10 && op <= 14) || (op >= 21 && op <= 23);
        EXPECT_EQ(!excluded, ops_->test(engine_, op)) << op;
        EXPECT_TRUE(ops_->always(engine_, op)) << op;
    }
    EXPECT_TRUE(ops_->test(engine_, 0xFFFFFFFFu));
}

}  // namespace
