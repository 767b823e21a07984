// fixed_math_test.cc - the fixed-point math through service slot 2: the
// tables against their rules and their generator, the functions' edge
// values, and arguments at the ends of the 32-bit range.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>

#include "engine/ink/fixed_math.h"
#include "tests/support/engine_fixture.h"

namespace {

// Reaches the operations through the engine's service slot. The tests of the bare tables use plain
// TEST instead, as they need no engine.
class FixedMathTest : public qrtest::EngineTest {
protected:
    const FixedMathOps* math() { return Service<FixedMathOps>(engine_, SLOT_FIXED_MATH); }
};

TEST_F(FixedMathTest, EngineDataPointsAtTheTablesAndSlotTwoHoldsTheOperations) {
    // These compare addresses: the engine must point at the shared tables themselves, and a copy
    // with equal contents would fail.
    EXPECT_EQ(engine_->data->expTable, kFixedExpTable);
    EXPECT_EQ(engine_->data->tanhTable, kFixedTanhTable);
    EXPECT_EQ(engine_->data->sigmoidTable, kFixedSigmoidTable);
    EXPECT_EQ(engine_->data->logTable, kFixedLogTable);
    EXPECT_EQ(math(), &kFixedMathOps);
}

// Every entry is its rule in double precision, truncated toward zero, but
// the two stated exceptions.
TEST(FixedMathTables, EveryEntryFollowsItsRule) {
    // The exponent runs from -4 at index 0 to 18 at index 351. Index 12 gives about 0.97 and
    // truncates to 0; index 13 gives about 1.03 and is the first entry of 1. The leading 22.0
    // keeps the division in floating point.
    for (uint32_t i = 0; i < FIXED_EXP_TABLE_SIZE; ++i) {
        EXPECT_EQ(kFixedExpTable[i], static_cast<int32_t>(25.0 * std::exp(22.0 * i / 351.0 - 4.0)))
            << "exp " << i;
    }
    // At index 47 the rule gives 1024 * tanh(3), about 1018.9, so the table ends at 1018 and never
    // reaches 1024.
    for (uint32_t i = 0; i < FIXED_TANH_TABLE_SIZE; ++i) {
        EXPECT_EQ(kFixedTanhTable[i], static_cast<int32_t>(1024.0 * std::tanh(3.0 * i / 47.0)))
            << "tanh " << i;
    }
    // Stops one short of the end, because the last entry is an exception: the rule would give 1023
    // there, but the table holds a full 1024.
    for (uint32_t i = 0; i + 1 < FIXED_SIGMOID_TABLE_SIZE; ++i) {
        EXPECT_EQ(kFixedSigmoidTable[i],
                  static_cast<int32_t>(1024.0 / (1.0 + std::exp(-8.0 * i / 127.0))))
            << "sigmoid " << i;
    }
    EXPECT_EQ(kFixedSigmoidTable[127], 1024);
    // The logarithm of 0 is minus infinity, which has no int32 value, so this entry is a fixed
    // -67108864 and the loop starts at 1.
    EXPECT_EQ(kFixedLogTable[0], -(1 << 26));
    for (uint32_t i = 1; i < FIXED_LOG_TABLE_SIZE; ++i) {
        EXPECT_EQ(kFixedLogTable[i], static_cast<int32_t>(8192.0 * std::log(i / 2048.0)))
            << "log " << i;
    }
}

// Literal values check the tables without relying on the math library used above. Several sit at
// turning points, such as the step from 0 to 1 in the exp table or the last entry before log
// reaches 0.
TEST(FixedMathTables, TellingValues) {
    struct Case {
        const int32_t* table;
        uint32_t index;
        int32_t value;
    } cases[] = {
        {kFixedExpTable, 12, 0},          {kFixedExpTable, 13, 1},
        {kFixedExpTable, 285, 26222376},  {kFixedExpTable, 287, 29724429},
        {kFixedExpTable, 351, 1641499228}, {kFixedTanhTable, 1, 65},
        {kFixedTanhTable, 2, 130},        {kFixedTanhTable, 3, 193},
        {kFixedTanhTable, 47, 1018},      {kFixedSigmoidTable, 0, 512},
        {kFixedSigmoidTable, 1, 528},     {kFixedSigmoidTable, 2, 544},
        {kFixedSigmoidTable, 126, 1023},  {kFixedLogTable, 1, -62460},
        {kFixedLogTable, 16, -39747},     {kFixedLogTable, 48, -30748},
        {kFixedLogTable, 128, -22713},    {kFixedLogTable, 1024, -5678},
        {kFixedLogTable, 2047, -4},       {kFixedLogTable, 2048, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(c.table[c.index], c.value) << c.index;
}

// The committed tables are what the generator writes now.
TEST(FixedMathTables, GeneratedFileIsCurrent) {
    // Probes for the interpreter first, so a machine without it skips the test instead of
    // reporting stale tables.
    if (std::system("python3 -c '' >/dev/null 2>&1") != 0) GTEST_SKIP() << "no python3";
    const std::string command = std::string("python3 ") + QR_SOURCE_DIR +
                                "/engine/ink/gen/gen_fixed_math.py --check";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
}

TEST_F(FixedMathTest, TableFunctionsAtTheirEdges) {
    const FixedMathOps* m = math();
    // exp looks up (x + offset) >> shift, so 390 + 10 = 400 is held to the last index, 351, and a
    // negative sum gives 0. tanh and sigmoid look up the magnitude and then apply the sign: tanh
    // negates, while sigmoid subtracts from 1024, as in 1024 - 528. The magnitude of INT32_MIN is
    // 2^31, so shift 31 leaves index 1. Shift counts wrap at 32, making 33 act as 1.
    struct Case {
        const char* what;
        // Filled in while the array is built, so every call has run before the first comparison.
        int32_t got;
        // logFine takes 32768 as 1.0, sixteen times finer than log. 24 / 16 = 1.5 goes down to
        // index 1, while 25 goes up to 2. For 8 and 1 the value itself is the index and entry 128,
        // the logarithm of 1/16, is added to make up the scale. Zero and negative inputs give the
        // table's first entry.
        int32_t want;
    } cases[] = {
        {"exp of -1", m->exp(engine_, -1, 0, 0), 0},
        {"exp of 0", m->exp(engine_, 0, 0, 0), 0},
        {"exp index 13", m->exp(engine_, 13 << 4, 4, 0), 1},
        {"exp index 400", m->exp(engine_, 390, 0, 10), 1641499228},
        {"exp offset moves the index", m->exp(engine_, 0, 16, 287 << 16), 29724429},
        {"exp sum wraps negative", m->exp(engine_, INT32_MAX, 0, 1), 0},
        {"exp shift 32 is shift 0", m->exp(engine_, 13, 32, 0), 1},
        {"tanh 0", m->tanh(engine_, 0, 5), 0},
        {"tanh index 2", m->tanh(engine_, 2 << 3, 3), 130},
        {"tanh -index 2", m->tanh(engine_, -(2 << 3), 3), -130},
        {"tanh large", m->tanh(engine_, INT32_MAX, 0), 1018},
        {"tanh large negative", m->tanh(engine_, -INT32_MAX, 0), -1018},
        {"tanh most negative", m->tanh(engine_, INT32_MIN, 0), -1018},
        {"tanh most negative, shift 31", m->tanh(engine_, INT32_MIN, 31), -65},
        {"tanh shift 33 is shift 1", m->tanh(engine_, 4, 33), 130},
        {"sigmoid 0", m->sigmoid(engine_, 0, 7), 512},
        {"sigmoid 127 << s", m->sigmoid(engine_, 127 << 7, 7), 1024},
        {"sigmoid large", m->sigmoid(engine_, INT32_MAX, 2), 1024},
        {"sigmoid -(127 << s)", m->sigmoid(engine_, -(127 << 7), 7), 0},
        {"sigmoid -1 step", m->sigmoid(engine_, -(1 << 7), 7), 1024 - 528},
        {"sigmoid most negative", m->sigmoid(engine_, INT32_MIN, 0), 0},
        {"sigmoid most negative, shift 31", m->sigmoid(engine_, INT32_MIN, 31), 1024 - 528},
        {"log 0", m->log(engine_, 0), -67108864},
        {"log -5", m->log(engine_, -5), -67108864},
        {"log 1", m->log(engine_, 1), -62460},
        {"log 2048", m->log(engine_, 2048), 0},
        {"log 3000", m->log(engine_, 3000), 0},
        {"logFine 24 (remainder 8 goes down)", m->logFine(engine_, 24), kFixedLogTable[1]},
        {"logFine 25", m->logFine(engine_, 25), kFixedLogTable[2]},
        {"logFine 16", m->logFine(engine_, 16), kFixedLogTable[1]},
        {"logFine 32767", m->logFine(engine_, 32767), 0},
        {"logFine 32768", m->logFine(engine_, 32768), 0},
        {"logFine above 1.0", m->logFine(engine_, 40000), 0},
        {"logFine 8", m->logFine(engine_, 8), kFixedLogTable[8] + kFixedLogTable[128]},
        {"logFine 1", m->logFine(engine_, 1), kFixedLogTable[1] + kFixedLogTable[128]},
        {"logFine 0", m->logFine(engine_, 0), -67108864},
        {"logFine -1", m->logFine(engine_, -1), -67108864},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
}

TEST_F(FixedMathTest, SquareRootIsExactEverywhere) {
    const FixedMathOps* m = math();
    // The root is rounded down and the argument is unsigned: 0xFFFE0001 is 65535 squared, so one
    // less already gives 65534 and nothing larger exceeds 65535.
    struct Case {
        uint32_t x;
        uint32_t root;
    } cases[] = {{0, 0},       {1, 1},          {2, 1},          {3, 1},
                 {15, 3},      {16, 4},         {17, 4},         {(1u << 30) - 1, 32767},
                 {1u << 30, 32768}, {0xFFFE0001u, 65535}, {0xFFFE0000u, 65534},
                 {0xFFFFFFFFu, 65535}};
    for (const Case& c : cases) EXPECT_EQ(m->isqrt(engine_, c.x), c.root) << c.x;
    // Both sides of every square.
    for (uint64_t r = 1; r <= 65535; ++r) {
        // The largest square, 65535 * 65535 = 4294836225, still fits in 32 bits, so the cast loses
        // nothing.
        const uint32_t square = static_cast<uint32_t>(r * r);
        ASSERT_EQ(m->isqrt(engine_, square), r);
        ASSERT_EQ(m->isqrt(engine_, square - 1), r - 1);
    }
    // The fixed seed gives the same inputs on every run, so a failure can be repeated.
    std::mt19937 random(7);
    for (int i = 0; i < 100000; ++i) {
        const uint32_t x = random();
        // Held in 64 bits because r + 1 can be 65536, whose square would wrap to 0 in 32 bits and
        // fail the check below.
        const uint64_t r = m->isqrt(engine_, x);
        ASSERT_TRUE(r * r <= x && (r + 1) * (r + 1) > x) << x;
    }
}

TEST_F(FixedMathTest, RootPowers) {
    const FixedMathOps* m = math();
    // The result is x to the power k/8, built from truncated square, fourth and eighth roots. For
    // 256 these are 16, 4 and 2, so k = 7 gives 16 * 4 * 2 = 128 and k = 3 gives 4 * 2 = 8. k = 8
    // returns x unchanged, even when negative, while 0 and 9 give 1. For the roots -1 counts as
    // 0xFFFFFFFF, giving 65535, 255 and 15.
    struct Case {
        int32_t x;
        uint32_t k;
        int32_t want;
    } cases[] = {
        {256, 1, 2},  {256, 2, 4},  {256, 3, 8},  {256, 4, 16}, {256, 5, 32},
        {256, 6, 64}, {256, 7, 128}, {256, 8, 256}, {12345, 8, 12345}, {-7, 8, -7},
        {256, 0, 1},  {256, 9, 1},  {0, 4, 0},    {1 << 16, 1, 4},
        // Each root is taken afresh and truncated: 1000 gives 31, 5, 2.
        {1000, 7, 2 * 5 * 31},
        // Products are 32-bit.
        {-1, 7, static_cast<int32_t>(15u * 255u * 65535u)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(m->rootPower(engine_, c.x, c.k), c.want) << c.x << "^" << c.k;
    // The two helpers are called directly, not through the operations table: 16^4 and 4^8 are both
    // 65536.
    EXPECT_EQ(FixedMath_fourthRoot(engine_, 65536), 16u);
    EXPECT_EQ(FixedMath_eighthRoot(engine_, 65536), 4u);
}

}  // namespace
