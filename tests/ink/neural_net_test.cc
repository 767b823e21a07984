// neural_net_test.cc - the network evaluator through service slot 34:
// setup and its block, the hidden and output passes with their values,
// rows and row masks, the softmax with its shift, halving and scaling, the
// N-best list, sub-units, the excluded class, the normalisation, the kernel
// hooks, and every pass over random networks (the sanitizers watch).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "engine/core/bit_set.h"
#include "engine/core/bit_util.h"
#include "engine/core/dot_kernels.h"
#include "engine/ink/fixed_math.h"
#include "engine/ink/neural_net.h"
#include "tests/ink/net_builder.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/test_host.h"

namespace {

using qrtest::NetLayer;
using qrtest::TestNet;

// With H = 10: the exponential's shift and bias put raw score 0 on entry
// 64; the offset, 287 x 2^16, is the raw score of entry 351.
constexpr int32_t kOffset = 287 << 16;
// An input of 16384 times an i16 weight w gives the raw score 16384 w: the
// offset is w = 1148, and 4 steps of w are one table step.
constexpr int16_t kOne = 16384;
// 16384 x 1148 is 18808832, which is 287 x 65536. Four times the table distance gives the weight,
// so 287 x 4 = 1148.
constexpr int16_t kAtOffset = 1148;

// A network without hidden layer whose output o has the raw score
// kOne x scores[o - 1] (input element 0 is kOne).
TestNet Scores(const std::vector<int16_t>& scores) {
    TestNet t;
    t.inputs = 1;
    // Output 0 has no unit of its own, so the count is one more than the number of scores and
    // scores[i] belongs to output i + 1.
    t.outputs = static_cast<int32_t>(scores.size()) + 1;
    // One input pads to a row of four, so each unit is declared with four weights although only
    // the first is given. The other inputs stay zero and add nothing to the score.
    for (int16_t s : scores) t.first.I16(4, {s});
    return t;
}

// Fixture for the passes on an engine with the default kernels. The networks built in a test own
// the link and weight arrays, and the records only point into them, so a TestNet must outlive each
// record made from it.
class NeuralNetTest : public qrtest::EngineTest {
protected:
    const NeuralNetOps* ops() { return Service<NeuralNetOps>(engine_, SLOT_NEURAL_NET); }

    // Sets a record up; the test releases it.
    NeuralNet Make(const TestNet& t, int16_t rows = 1, int32_t nbest = -1) {
        // EXPECT rather than ASSERT, because a gtest ASSERT can only return from a void function.
        // A failed setup therefore still hands back a record.
        NeuralNet net{};
        EXPECT_TRUE(t.SetUp(engine_, &net, rows, nbest));
        return net;
    }

    // Element i of the result is output i + 1, the same indexing as the byte masks and the scores
    // lists. The bound is the record's own outputCount.
    static std::vector<int32_t> Outputs(const NeuralNet& net, int32_t row = 0) {
        std::vector<int32_t> out;
        for (int32_t o = 1; o < net.outputCount; ++o) out.push_back(NeuralNet_output(&net, row, o));
        return out;
    }

    // The softmax probabilities of a network of raw scores.
    std::vector<int32_t> Softmax(const std::vector<int16_t>& scores,
                                 const uint8_t* mask = nullptr) {
        const TestNet t = Scores(scores);  // the record borrows its arrays
        NeuralNet net = Make(t);
        // Only element 0 is set. Setup zeroes the rest of the row, and the padded kernels may read
        // it.
        net.inputs[0] = kOne;
        if (mask == nullptr) {
            ops()->runSoftmax(engine_, &net, nullptr);
        } else {
            ops()->runSoftmaxSelected(engine_, &net, mask, nullptr);
        }
        // The outputs and the row sum are copied out before the release, which gives up the block
        // the outputs live in.
        std::vector<int32_t> out = Outputs(net);
        lastRowSum_ = net.rowSums[0];
        ops()->release(engine_, &net);
        return out;
    }

    // The exponential sum of row 0 in the latest Softmax call. Each call overwrites it, so a test
    // reads it before calling Softmax again.
    int32_t lastRowSum_ = 0;
};

// Strides round up to the alignment of 4: 5 inputs need 3 elements of padding to reach 8, 3 hidden
// values take 4, and 2 outputs take 4.
TEST_F(NeuralNetTest, SetupProvidesOneBlockAndDerivesTheShifts) {
    TestNet t;
    t.inputs = 5;
    t.hidden = 3;
    t.outputs = 2;
    // A hidden count of 3 includes the constant element 0, so the first layer has two units;
    // likewise 2 outputs need one unit. The weights are left empty because no pass is run here.
    t.first.I16(8, {}).I16(8, {});
    t.second.I8(4, {}, 1);
    NeuralNet net = Make(t, 2);
    EXPECT_NE(net.block, nullptr);
    EXPECT_EQ(net.rows, 2);
    EXPECT_EQ(net.inputPad, 3);
    EXPECT_EQ(net.inputStride, 8);
    EXPECT_EQ(net.hiddenStride, 4);
    EXPECT_EQ(net.outputStride, 4);
    // Buffers provided, arrays taken from the caller.
    EXPECT_NE(net.inputs, nullptr);
    EXPECT_NE(net.hidden, nullptr);
    EXPECT_NE(net.outputs, nullptr);
    // Pointer equality shows that setup borrows the link array instead of copying it into the
    // block.
    EXPECT_EQ(net.firstLinks, reinterpret_cast<const uint8_t*>(t.first.links.data()));
    // These follow from 10 fraction bits. A shift of 16 makes 65536 one table step, and the bias
    // of 2^22 is 64 such steps, which puts raw score 0 on entry 64. The logistic table is twice as
    // fine, with 32768 to a step.
    EXPECT_EQ(net.expShift, 16);
    EXPECT_EQ(net.expBias, 1 << 22);
    EXPECT_EQ(net.expOffset, kOffset);
    EXPECT_EQ(net.tanhShift, 16);
    EXPECT_EQ(net.sigmoidShift, 15);
    // Both rows are checked including their padding, 2 x 8 = 16 elements, because tests that fill
    // only some inputs depend on the rest being zero.
    for (int32_t i = 0; i < 2 * net.inputStride; ++i) EXPECT_EQ(net.inputs[i], 0);
    ops()->release(engine_, &net);
    EXPECT_EQ(net.block, nullptr);
}

TEST_F(NeuralNetTest, SetupChoosesRowsAndTheOutputBuffer) {
    TestNet t = Scores({1, 2});
    // Only 1 and 2 are usable row counts here; zero, three and a negative count all fall back to
    // one row without an error.
    for (int16_t rows : {0, 3, -1}) {
        NeuralNet net = Make(t, rows);
        EXPECT_EQ(net.rows, 1) << rows;
        ops()->release(engine_, &net);
    }
    // A list keeps one row and has no outputs.
    NeuralNet listed = Make(t, 2, 3);
    EXPECT_EQ(listed.rows, 1);
    // With a list the results are kept in its nodes, so code that reads outputs must first check
    // for null.
    EXPECT_EQ(listed.outputs, nullptr);
    EXPECT_NE(listed.nbest.nodes, nullptr);
    ops()->release(engine_, &listed);

    // With a hidden layer and the caller's input buffer, the outputs are
    // that buffer.
    TestNet h;
    h.inputs = 3;
    h.hidden = 2;
    h.outputs = 2;
    h.first.I16(4, {0, 1024});
    h.second.I16(4, {4});
    // The buffer has to hold a row of outputs as well as the inputs: two outputs take a stride of
    // 4, and 4 x 4 bytes are exactly these 8 int16 values. Sharing works because the output units
    // read the hidden values, which are finished before the first output is written.
    int16_t inputs[8] = {1024, 2048, 0, 0, 0, 0, 0, 0};
    NeuralNet net{};
    ASSERT_TRUE(h.SetUp(engine_, &net, 1, -1, inputs));
    EXPECT_EQ(static_cast<void*>(net.outputs), static_cast<void*>(inputs));
    EXPECT_TRUE(ops()->runSigmoid(engine_, &net, nullptr));
    int32_t out1 = 0;
    // Output 1 is the second int32, at byte 4, so it begins at int16 index 2. The memcpy reads it
    // without accessing an int16 array through an int32 pointer.
    std::memcpy(&out1, inputs + 2, 4);
    EXPECT_EQ(out1, NeuralNet_output(&net, 0, 1));
    ops()->release(engine_, &net);

    // A kept alignment below 1 counts as 1.
    NeuralNet odd{};
    // The alignment passed is 0. Counted as 1 it adds no padding, so three inputs give a stride of
    // exactly 3.
    ASSERT_TRUE(ops()->setup(engine_, &odd, 0, 0, nullptr, 3, 0, nullptr, nullptr, nullptr, 0, 0,
                             nullptr, nullptr, nullptr, 1, nullptr, 10, 1, 0, -1, 0, 0, nullptr,
                             nullptr));
    EXPECT_EQ(odd.alignment, 1);
    EXPECT_EQ(odd.inputStride, 3);
    ops()->release(engine_, &odd);
}

TEST_F(NeuralNetTest, SetupFailsCleanlyWithoutMemory) {
    TestNet t = Scores({1, 2, 3});
    NeuralNet net{};
    // The count starts with the next allocation, so 1 fails the record's block. It is switched off
    // again right after setup so that nothing later in the test is hit.
    qrtest::FailAllocationAt(1);
    EXPECT_FALSE(t.SetUp(engine_, &net));
    qrtest::FailAllocationAt(0);
    EXPECT_EQ(net.block, nullptr);
    EXPECT_EQ(DrainErrors(), std::vector<int32_t>{QR_ERR_OUT_OF_MEMORY});
}

// Hidden values from each weight kind, then the logistic outputs.
TEST_F(NeuralNetTest, HiddenAndLogisticPassesComputeTheTableValues) {
    TestNet t;
    t.inputs = 3;
    t.hidden = 3;
    t.outputs = 4;
    // Two units fill hidden values 1 and 2, since value 0 is the bias. The first reads only input
    // 1; the second adds 1024 x 1 and -1024 x -1 before its scale of 64, and 131072 >> 16 is 2.
    t.first.I16(4, {0, 32});  // 2048 x 32 = 65536: tanh entry 1
    t.first.I8(4, {1, 0, -1}, 64);  // (1024 + 1024) x 64: entry 2
    t.second.I16(4, {64});    // the bias 1024 x 64: logistic entry 2
    // Codes index this table: code 0 gives weight 0 and drops the bias, code 1 gives 100 for both
    // hidden values. 195 x 1000 = 195000, and 195000 >> 15 is 5.
    const int8_t table[16] = {0, 100};
    t.second.Q4(3, table, {0, 1, 1}, 10);  // (65 + 130) x 100 x 10 >> 15: entry 5
    t.second.I16(4, {-64});   // logistic of -2 steps
    NeuralNet net = Make(t);
    const int16_t row[4] = {1024, 2048, -1024, 0};
    std::memcpy(net.inputs, row, sizeof row);
    EXPECT_TRUE(ops()->runSigmoid(engine_, &net, nullptr));
    // The bias is 1.0 with 10 fraction bits. The pass writes it itself; no unit produces it.
    EXPECT_EQ(net.hidden[0], 1024);
    EXPECT_EQ(net.hidden[1], kFixedTanhTable[1]);
    EXPECT_EQ(net.hidden[2], kFixedTanhTable[2]);
    // Table values use 1024 for 1.0 and outputs use 32768, hence the shift by 5. A negative score
    // is the mirror image, 1 minus the value at the positive score, so -65536 gives 1024 minus
    // entry 2.
    EXPECT_EQ(Outputs(net), (std::vector<int32_t>{kFixedSigmoidTable[2] << 5,
                                                  kFixedSigmoidTable[5] << 5,
                                                  (1024 - kFixedSigmoidTable[2]) << 5}));
    // The hidden pass alone writes the hidden rows only.
    std::memset(net.hidden, 0, 8);
    // The hidden row was just cleared, four int16 values in 8 bytes, so the values found
    // afterwards must come from this call.
    EXPECT_TRUE(ops()->runHidden(engine_, &net, nullptr));
    EXPECT_EQ(net.hidden[0], 1024);
    EXPECT_EQ(net.hidden[2], kFixedTanhTable[2]);
    ops()->release(engine_, &net);
}

TEST_F(NeuralNetTest, LogisticOutputsSpanZeroTo32768AndTheMaskSelects) {
    TestNet t = Scores({32767, 0, -32768});
    NeuralNet net = Make(t);
    net.inputs[0] = 32767;
    const uint8_t mask[3] = {1, 0, 1};
    // -7 is a value no logistic output can take, so finding it afterwards proves the unselected
    // output was not written. The later unmasked pass replaces it with 16384, one half.
    for (int32_t o = 1; o < 4; ++o) StoreI32At(net.outputs, static_cast<uint32_t>(o), -7);
    EXPECT_TRUE(ops()->runSigmoidSelected(engine_, &net, mask, nullptr));
    EXPECT_EQ(Outputs(net), (std::vector<int32_t>{32768, -7, 0}));
    EXPECT_TRUE(ops()->runSigmoid(engine_, &net, nullptr));
    EXPECT_EQ(Outputs(net), (std::vector<int32_t>{32768, 16384, 0}));
    ops()->release(engine_, &net);
}

TEST_F(NeuralNetTest, TwoRowsAgreeWithOneRowAndRowMasksSkipRows) {
    TestNet t;
    t.inputs = 6;
    t.hidden = 4;
    t.outputs = 4;
    const int8_t table[16] = {0, 3, -3, 7, -7, 11, -11, 15, 1, 2, 3, 4, 5, 6, 7, -8};
    // The 16-bit and 8-bit units are declared with the padded count of 8, while a 4-bit unit takes
    // the true count of 6. Using all three kinds in both layers exercises each kernel with two
    // rows.
    t.first.I16(8, {100, -200, 300, 5, 6, 7})
        .I8(8, {1, 2, 3, 4, 5, 6}, 9)
        .Q4(6, table, {1, 2, 3, 4, 5, 6}, 3);
    t.second.I16(4, {10, 20, 30, 40}).Q4(4, table, {7, 8, 9, 10}, 2).I8(4, {-1, 1, -1, 1}, 200);
    const int16_t row0[6] = {1024, 500, -700, 900, 33, -2000};
    const int16_t row1[6] = {1024, -500, 700, 0, 1000, 2000};

    auto oneRow = [&](const int16_t* row) {
        NeuralNet net = Make(t, 1);
        // Six int16 inputs, 12 bytes; the two padding elements keep their zeros.
        std::memcpy(net.inputs, row, 12);
        ops()->runSoftmax(engine_, &net, nullptr);
        std::vector<int32_t> out = Outputs(net);
        ops()->release(engine_, &net);
        return out;
    };
    const std::vector<int32_t> want0 = oneRow(row0);
    const std::vector<int32_t> want1 = oneRow(row1);
    // If both rows gave equal outputs, a pass that mixed up or duplicated rows would go unnoticed
    // below.
    EXPECT_NE(want0, want1);

    NeuralNet net = Make(t, 2);
    // The copy to the second row below needs that row to exist, so the test stops here if setup
    // chose one row.
    ASSERT_EQ(net.rows, 2);
    std::memcpy(net.inputs, row0, 12);
    std::memcpy(net.inputs + net.inputStride, row1, 12);
    // In a row mask a nonzero byte skips the row, the reverse of an output mask, where nonzero
    // selects. {0, 1} therefore writes row 0 only, and a null mask writes both.
    struct Case {
        std::vector<uint8_t> mask;
        bool writes0, writes1;
    } cases[] = {
        {{}, true, true}, {{0, 1}, true, false}, {{1, 0}, false, true}, {{1, 1}, false, false}};
    for (const Case& c : cases) {
        // Both rows are reset for each case to -1, which a softmax never yields, so results of the
        // previous case cannot pass for fresh ones.
        for (int32_t i = 0; i < 2 * net.outputStride; ++i) StoreI32At(net.outputs, i, -1);
        ops()->runSoftmax(engine_, &net, c.mask.empty() ? nullptr : c.mask.data());
        const std::vector<int32_t> untouched(3, -1);
        EXPECT_EQ(Outputs(net, 0), c.writes0 ? want0 : untouched);
        EXPECT_EQ(Outputs(net, 1), c.writes1 ? want1 : untouched);
    }
    ops()->release(engine_, &net);
}

TEST_F(NeuralNetTest, SoftmaxOfEqualScoresIsEven) {
    EXPECT_EQ(Softmax({0}), (std::vector<int32_t>{32767}));  // 1.0, capped
    EXPECT_EQ(Softmax({0, 0}), (std::vector<int32_t>{16384, 16384}));
    // 32768 / 3 is 10922.67 and the fraction is dropped, so the three add up to 32766. Callers
    // cannot count on a sum of exactly 1.0.
    EXPECT_EQ(Softmax({0, 0, 0}), (std::vector<int32_t>{10922, 10922, 10922}));
    // The divisor keeps the top 7 bits of the row sum: equal, and a little
    // above a quarter.
    EXPECT_EQ(Softmax({500, 500, 500, 500}), (std::vector<int32_t>{8244, 8244, 8244, 8244}));
}

TEST_F(NeuralNetTest, SoftmaxOfOneOutputCountComputesNothing) {
    TestNet t;
    // An output count of 1 means no units at all, as output 0 has none. The passes still report
    // success and must not touch output 0.
    t.outputs = 1;
    NeuralNet net = Make(t);
    StoreI32At(net.outputs, 0, 123);
    EXPECT_TRUE(ops()->runSoftmax(engine_, &net, nullptr));
    EXPECT_TRUE(ops()->runSigmoid(engine_, &net, nullptr));
    EXPECT_EQ(NeuralNet_output(&net, 0, 0), 123);
    ops()->release(engine_, &net);
}

TEST_F(NeuralNetTest, ScoresAboveTheOffsetMoveDownToTheLastEntry) {
    // A best at the offset lands on entry 351 as it stands; 100 weight
    // steps below it is 25 table steps lower.
    const std::vector<int32_t> atOffset = Softmax({kAtOffset, kAtOffset - 100});
    EXPECT_EQ(lastRowSum_, kFixedExpTable[351] + kFixedExpTable[326]);
    // A best above the offset is moved down to entry 351, the rest with it.
    const std::vector<int32_t> above = Softmax({kAtOffset + 300, kAtOffset + 200});
    // The scores are 300 and 200 weight steps above the offset, entries 426 and 401. Moving both
    // down by 75 entries keeps their distance of 25, so the probabilities match the pair that
    // started at the offset.
    EXPECT_EQ(lastRowSum_, kFixedExpTable[351] + kFixedExpTable[326]);
    EXPECT_EQ(above, atOffset);
    // Below the offset nothing moves: 0 is entry 64, 4 weight steps entry 65.
    EXPECT_EQ(Softmax({0, 4}), (std::vector<int32_t>{16062, 16705}));
    EXPECT_EQ(lastRowSum_, kFixedExpTable[64] + kFixedExpTable[65]);
}

TEST_F(NeuralNetTest, RowSumThatOverflowsHalvesTheValues) {
    // Two values of entry 351 overflow 32 bits; halved once they do not.
    EXPECT_EQ(Softmax({kAtOffset, kAtOffset}), (std::vector<int32_t>{16526, 16526}));
    // Each value is halved before it is added, so the dropped low bit is lost per value and the
    // expected sum is built the same way.
    EXPECT_EQ(lastRowSum_, 2 * (kFixedExpTable[351] >> 1));
    // Three need two halvings.
    EXPECT_EQ(Softmax({kAtOffset, kAtOffset, kAtOffset}),
              (std::vector<int32_t>{10979, 10979, 10979}));
    // After one halving the sum is still 1.5 times entry 351, which does not fit; after two it is
    // 0.75 times, which does.
    EXPECT_EQ(lastRowSum_, 3 * (kFixedExpTable[351] >> 2));
}

TEST_F(NeuralNetTest, SelectedSoftmaxLeavesTheOthersAlone) {
    const uint8_t mask[3] = {1, 0, 1};
    // Output 2 has by far the highest score. That the other two still get one half each shows it
    // is left out of both the maximum and the sum.
    const std::vector<int32_t> out = Softmax({0, 900, 0}, mask);
    EXPECT_EQ(out[0], 16384);
    EXPECT_EQ(out[1], 0);  // never written: the buffer starts at zero
    EXPECT_EQ(out[2], 16384);
}

TEST_F(NeuralNetTest, ExcludedClassGetsItsLogisticAndNoShareOfTheSoftmax) {
    // Output 1 would move the others off the table if it took part in the
    // maximum.
    TestNet t = Scores({2000, 0, 4});
    NeuralNet net = Make(t);
    net.inputs[0] = kOne;
    // The excluded index counts from 0 for output 1, like a mask index. The two remaining outputs
    // get what Softmax gives for the scores 0 and 4 alone, and the excluded one may reach the full
    // 32768, above the softmax cap of 32767.
    EXPECT_TRUE(ops()->runSoftmaxExcept(engine_, &net, 0, nullptr));
    EXPECT_EQ(Outputs(net), (std::vector<int32_t>{32768, 16062, 16705}));
    // Raw 0 is 0.5; raw 2^19 = 2^(2H) / 2 is 1 / (1 + e^-1).
    TestNet mid = Scores({0, 32, 0});
    NeuralNet m = Make(mid);
    m.inputs[0] = kOne;
    EXPECT_TRUE(ops()->runSoftmaxExcept(engine_, &m, 0, nullptr));
    EXPECT_EQ(NeuralNet_output(&m, 0, 1), 16384);
    // Index 1 is output 2, with raw score 16384 x 32 = 2^19. 1 / (1 + e^-1) is 0.73106, times
    // 32768 is 23955. Outputs 1 and 3 share the softmax equally.
    EXPECT_TRUE(ops()->runSoftmaxExcept(engine_, &m, 1, nullptr));
    EXPECT_EQ(NeuralNet_output(&m, 0, 2), 23955);
    EXPECT_EQ(NeuralNet_output(&m, 0, 1), 16384);
    EXPECT_EQ(NeuralNet_output(&m, 0, 3), 16384);
    // The selected form computes only the selected outputs.
    const uint8_t mask[3] = {1, 1, 0};
    StoreI32At(m.outputs, 3, -5);
    // Output 1 is now the only one in the softmax and gets the capped 1.0, output 2 keeps its
    // logistic, and output 3 keeps the -5 stored before the call.
    EXPECT_TRUE(ops()->runSoftmaxExceptSelected(engine_, &m, 1, mask, nullptr));
    EXPECT_EQ(Outputs(m), (std::vector<int32_t>{32767, 23955, -5}));
    ops()->release(engine_, &m);
    ops()->release(engine_, &net);
}

TEST(NBestList, KeepsTheBestScoresHeadFirst) {
    // The head is the lowest score kept and the scores rise along next. In the second case 8, 9
    // and 10 remain, from outputs 5, 3 and 7, so output 5 is the head.
    struct Case {
        std::vector<int32_t> scores;  // for outputs 1, 2, ...
        std::vector<int32_t> kept;    // outputs, head first
    } cases[] = {
        {{1, 5, 9, 3}, {4, 2, 3}},
        {{5, 1, 9, 7, 8, 2, 10}, {5, 3, 7}},
        {{3, 3, 3, 3}, {3, 2, 1}},  // an equal score goes first; full, it is dropped
        {{9, 8, 7, 6}, {3, 2, 1}},
        {{1}, {1}},
    };
    for (const Case& c : cases) {
        NBestNode nodes[3] = {};
        NBestList list{3, 0, nodes, nodes};
        for (size_t i = 0; i < c.scores.size(); ++i) {
            // Output numbers start at 1, as in a network's pass.
            NBestList_insert(&list, c.scores[i], static_cast<int32_t>(i) + 1);
        }
        std::vector<int32_t> kept;
        for (NBestNode* n = list.head; n != nullptr; n = n->next) kept.push_back(n->output);
        EXPECT_EQ(kept, c.kept) << c.scores.size();
    }
    // One node: the new best replaces it.
    NBestNode one[1] = {};
    NBestList single{1, 0, one, one};
    // The score doubles as the output number. 4 is kept, 2 is lower and dropped, 6 takes the place
    // of 4.
    for (int32_t s : {4, 2, 6}) NBestList_insert(&single, s, s);
    EXPECT_EQ(single.head->output, 6);
    EXPECT_EQ(single.head->next, nullptr);
    // No nodes: nothing is kept.
    NBestList none{0, 0, nullptr, nullptr};
    NBestList_insert(&none, 1, 1);
    EXPECT_EQ(none.head, nullptr);
}

TEST_F(NeuralNetTest, NBestPassGivesTheSoftmaxOfItsCandidates) {
    const std::vector<int16_t> scores = {40, 0, 80, 20, 60};
    TestNet t = Scores(scores);
    NeuralNet net = Make(t, 1, 3);
    net.inputs[0] = kOne;
    EXPECT_TRUE(ops()->runSoftmax(engine_, &net, nullptr));
    std::vector<int32_t> outputs;
    std::vector<int32_t> probabilities;
    // After the pass a node's score holds the probability, no longer the raw score. The order is
    // still from the lowest kept: 40, 60 and 80 are outputs 1, 5 and 3.
    for (NBestNode* n = net.nbest.head; n != nullptr; n = n->next) {
        outputs.push_back(n->output);
        probabilities.push_back(n->score);
    }
    EXPECT_EQ(outputs, (std::vector<int32_t>{1, 5, 3}));
    const uint8_t mask[5] = {1, 0, 1, 0, 1};
    // The mask selects the same three outputs in a network without a list, so both softmaxes run
    // over the same scores. The indices 0, 4, 2 below put them in list order.
    const std::vector<int32_t> plain = Softmax(scores, mask);
    EXPECT_EQ(probabilities, (std::vector<int32_t>{plain[0], plain[4], plain[2]}));

    // A selector BitSet names the candidates: members 1 and 3 are outputs
    // 2 and 4.
    BitSet set{};
    ASSERT_TRUE(BitSet_init(engine_, &set, 5));
    BitSet_assign(engine_, &set, 1, 1);
    BitSet_assign(engine_, &set, 3, 1);
    // The selector's type depends on the record: with a list it is a BitSet, without one a byte
    // per output. Two members leave two nodes although three fit and three were used before, so
    // each pass starts the list afresh.
    EXPECT_TRUE(ops()->runSoftmaxSelected(engine_, &net, &set, nullptr));
    outputs.clear();
    for (NBestNode* n = net.nbest.head; n != nullptr; n = n->next) outputs.push_back(n->output);
    EXPECT_EQ(outputs, (std::vector<int32_t>{2, 4}));
    BitSet_free(engine_, &set);
    ops()->release(engine_, &net);
}

TEST_F(NeuralNetTest, NormalizationDividesWeightsAndShifts) {
    TestNet t = Scores({0, 0, 0});
    t.divisorsFlag = 1;
    t.divisors = {2, 0, 4};
    // 100 / 2 = 50 and 300 / 4 = 75 share 1024 as 409.6 and 614.4, which gives 409 and 614 when
    // output 2 is not selected. When it is, its zero divisor leaves it 1 and the others come out
    // one lower. Excluded and unselected outputs are only shifted left by 5, as in 100 << 5 and
    // 200 << 5.
    struct Case {
        std::vector<uint8_t> mask;
        int32_t excluded;
        std::vector<int32_t> want;
    } cases[] = {
        {{}, -1, {408 << 5, 1 << 5, 613 << 5}},
        {{}, INT32_MAX, {408 << 5, 1 << 5, 613 << 5}},  // names no output
        {{}, 0, {100 << 5, 1 << 5, 921 << 5}},
        {{1, 0, 1}, -1, {409 << 5, 200 << 5, 614 << 5}},
    };
    for (const Case& c : cases) {
        NeuralNet net = Make(t);
        // The outputs are stored directly as values with 10 fraction bits, so the expected results
        // do not depend on an earlier pass.
        for (int32_t o = 1; o <= 3; ++o) StoreI32At(net.outputs, o, 100 * o);
        if (c.mask.empty()) {
            EXPECT_TRUE(ops()->normalizeOutputs(engine_, &net, c.excluded));
        } else {
            EXPECT_TRUE(ops()->normalizeOutputsSelected(engine_, &net, c.mask.data(), c.excluded));
        }
        EXPECT_EQ(Outputs(net), c.want) << c.excluded;
        ops()->release(engine_, &net);
    }
    // Without the flag nothing changes.
    TestNet plain = Scores({0, 0});
    NeuralNet net = Make(plain);
    StoreI32At(net.outputs, 1, 5);
    EXPECT_TRUE(ops()->normalizeOutputs(engine_, &net, -1));
    EXPECT_EQ(NeuralNet_output(&net, 0, 1), 5);
    ops()->release(engine_, &net);
}

// ---- Kernels of the host's own ---------------------------------------------------------

struct KernelLog {
    // What the hooks saw: how often a pass began and ended, and the unit number of each 16-bit dot
    // product in call order.
    int begins = 0;
    int ends = 0;
    std::vector<int32_t> units;
};
// Global because the kernel functions receive no context pointer. SetUp clears it for each test.
KernelLog gLog;

void LogBegin() { ++gLog.begins; }
void LogEnd() { ++gLog.ends; }
// Records the unit and then forwards to the default kernel, so the network still computes real
// values that can be compared.
void LogDot(const int16_t* in, const void* w, int32_t n, int32_t* out, int32_t unit) {
    gLog.units.push_back(unit);
    kDefaultDotKernels.dotI16(in, w, n, out, unit);
}

// Kernels are handed over when an engine is created, so this fixture creates its own engine
// instead of using the shared one.
class NeuralNetKernelTest : public ::testing::Test {
protected:
    void SetUp() override {
        qrtest::FailAllocationAt(0);
        hostLive_ = qrtest::Host().liveBlocks;
        // Static, so the table is still valid after SetUp returns, while the engine runs passes.
        // Only the 16-bit kernel and the two hooks are given, which is enough because these
        // networks have 16-bit units only.
        static const DotKernelTable kernels = {LogBegin, LogDot, nullptr, nullptr,
                                               nullptr,  nullptr, nullptr, LogEnd};
        PlatformTable platform{qrtest::ToolStyleRoutines(), nullptr, &kernels};
        engine_ = qrCreateEngine(QR_ENGINE_VERSION, &platform);
        ASSERT_NE(engine_, nullptr);
        // Taken after creation, so the baseline for TearDown includes what the engine itself
        // holds.
        start_ = qrtest::BytesInUse(engine_);
        gLog = KernelLog{};
    }
    void TearDown() override { qrtest::DestroyChecked(engine_, start_, hostLive_); }

    EngineHandle* engine_ = nullptr;
    uint32_t start_ = 0;
    int64_t hostLive_ = 0;
};

// Sub-unit groups sum their sub-units' sums; a group that starts with the
// sub-unit the last group started with reuses its sums. Every pass is
// bracketed by the hooks, and the unit number counts its dot products.
TEST_F(NeuralNetKernelTest, SubUnitGroupsShareTheirFirstSubUnitAndHooksBracketPasses) {
    TestNet t = Scores({40, 4, 12});  // three sub-units
    t.outputs = 4;
    t.subUnits = 4;
    // Indices count sub-units from 1. Each entry of ends is one past the last index of its group,
    // so the groups are positions 0-1, 2-3 and 4, and the scores are 40 + 4, 40 + 12 and 12.
    t.indices = {1, 2, 1, 3, 3};
    t.ends = {2, 4, 5};  // outputs: {1, 2}, {1, 3}, {3}
    NeuralNet net{};
    ASSERT_TRUE(t.SetUp(engine_, &net));
    net.inputs[0] = kOne;
    const NeuralNetOps* ops = Service<NeuralNetOps>(engine_, SLOT_NEURAL_NET);
    ASSERT_TRUE(ops->runSoftmax(engine_, &net, nullptr));
    // Four dot products serve five indices. Group 2 starts with sub-unit 1 like group 1 and reuses
    // its sum. Group 3 starts with sub-unit 3, which group 2 did not start with, so that one is
    // computed again.
    EXPECT_EQ(gLog.units, (std::vector<int32_t>{0, 1, 2, 3}));
    EXPECT_EQ(gLog.begins, 1);
    EXPECT_EQ(gLog.ends, 1);
    const std::vector<int32_t> grouped = {
        NeuralNet_output(&net, 0, 1), NeuralNet_output(&net, 0, 2), NeuralNet_output(&net, 0, 3)};
    ops->release(engine_, &net);

    // The same scores as plain units: 44, 52, 12.
    NeuralNet flat{};
    const TestNet plain = Scores({44, 52, 12});
    ASSERT_TRUE(plain.SetUp(engine_, &flat));
    flat.inputs[0] = kOne;
    ASSERT_TRUE(ops->runSoftmax(engine_, &flat, nullptr));
    EXPECT_EQ(grouped, (std::vector<int32_t>{NeuralNet_output(&flat, 0, 1),
                                             NeuralNet_output(&flat, 0, 2),
                                             NeuralNet_output(&flat, 0, 3)}));
    ops->release(engine_, &flat);
}

// ---- Every pass over random networks -------------------------------------------------------

TEST_F(NeuralNetTest, EveryPassOverRandomNetworksStaysInRange) {
    // The fixed seed gives the same sequence in each run, so a failing round number can be
    // reproduced. Adding or reordering a draw changes all networks after it.
    std::mt19937 random(2024);
    auto pick = [&](int lo, int hi) { return lo + static_cast<int>(random() % (hi - lo + 1)); };
    for (int round = 0; round < 300; ++round) {
        TestNet t;
        t.fractionBits = static_cast<uint16_t>(pick(3, 13));
        t.inputs = pick(1, 11);
        // One network in three has no hidden layer. A hidden count of 1 is the bias alone, which
        // leaves the first layer without units.
        t.hidden = pick(0, 2) == 0 ? 0 : pick(1, 7);
        t.outputs = pick(1, 9);
        auto fill = [&](NetLayer& layer, int32_t units, int32_t count) {
            for (int32_t u = 0; u < units; ++u) {
                // The 16-bit and 8-bit kernels work on padded rows, so those units get a weight
                // for each padding element too; the 4-bit unit takes one code per real input.
                std::vector<int16_t> w16(qrtest::Stride4(count));
                std::vector<int8_t> w8(qrtest::Stride4(count));
                std::vector<uint8_t> codes(count);
                int8_t table[16];
                for (auto& w : w16) w = static_cast<int16_t>(random());
                for (auto& w : w8) w = static_cast<int8_t>(random());
                for (auto& c : codes) c = static_cast<uint8_t>(random() & 15);
                for (auto& v : table) v = static_cast<int8_t>(random());
                switch (pick(0, 2)) {
                    case 0: layer.I16(qrtest::Stride4(count), w16); break;
                    case 1:
                        layer.I8(qrtest::Stride4(count), w8, static_cast<uint8_t>(random()));
                        break;
                    default: layer.Q4(count, table, codes, static_cast<uint8_t>(random())); break;
                }
            }
        };
        if (t.hidden > 0) {
            fill(t.first, t.hidden - 1, t.inputs);
            fill(t.second, t.outputs - 1, t.hidden);
        } else {
            fill(t.first, t.outputs - 1, t.inputs);
        }
        if (pick(0, 1) == 1) {
            // One divisor for each output from 1 up. The random values include negative ones and
            // may include zero.
            t.divisorsFlag = 1;
            for (int32_t o = 1; o < t.outputs; ++o)
                t.divisors.push_back(static_cast<int16_t>(random()));
        }
        const int32_t links = t.outputs - 1;
        if (links > 0 && pick(0, 2) == 0) {
            t.subUnits = links + 1;
            uint32_t end = 0;
            for (int32_t o = 0; o < links; ++o) {
                // The units already built serve as sub-units, numbered 1 to links. A group may be
                // empty; its end then equals the one before, so the ends never decrease.
                for (int k = pick(0, 3); k > 0; --k)
                    t.indices.push_back(static_cast<uint16_t>(pick(1, links)));
                end = static_cast<uint32_t>(t.indices.size());
                t.ends.push_back(end);
            }
        }
        const int16_t rows = static_cast<int16_t>(pick(1, 2));
        // A count of 0 is a list without nodes, which is not the same as -1, no list.
        const int32_t nbest = pick(0, 3) == 0 ? pick(0, 4) : -1;
        NeuralNet net{};
        ASSERT_TRUE(t.SetUp(engine_, &net, rows, nbest));
        // The loop uses net.rows because setup reduces two rows to one when there is a list.
        for (int32_t r = 0; r < net.rows; ++r) {
            for (int32_t i = 0; i < t.inputs; ++i) {
                net.inputs[r * net.inputStride + i] = static_cast<int16_t>(random());
            }
        }
        std::vector<uint8_t> mask(static_cast<size_t>(t.outputs) + 1);
        for (auto& m : mask) m = static_cast<uint8_t>(pick(0, 1));
        const uint8_t rowMask[2] = {static_cast<uint8_t>(pick(0, 1)),
                                    static_cast<uint8_t>(pick(0, 1))};
        // The range runs from -1, no exclusion, through each valid index and past the last one,
        // which must be taken as naming no output.
        const int32_t excluded = pick(-1, t.outputs);
        // Records with a list have no output buffer to check. The ASSERT in here leaves only the
        // lambda; the round itself goes on.
        auto probabilitiesInRange = [&](int32_t most) {
            if (net.outputs == nullptr) return;
            for (int32_t r = 0; r < net.rows; ++r) {
                for (int32_t o = 1; o < net.outputCount; ++o) {
                    const int32_t v = NeuralNet_output(&net, r, o);
                    ASSERT_TRUE(v >= 0 && v <= most)
                        << "round " << round << " output " << o << ": " << v << " most " << most;
                }
            }
        };
        ops()->runHidden(engine_, &net, rowMask);
        ops()->runSigmoid(engine_, &net, nullptr);
        // The shift depends on the fraction bits, so 1.0 is not 32768 for each network: with H =
        // 13 the limit is 4096, with H = 3 it is 4194304.
        probabilitiesInRange(1024 << (15 - t.fractionBits));  // 32768 for H = 10
        ops()->runSigmoidSelected(engine_, &net, mask.data(), rowMask);
        ops()->runSoftmax(engine_, &net, nullptr);
        probabilitiesInRange(32767);
        if (nbest == -1) {
            ops()->runSoftmaxSelected(engine_, &net, mask.data(), rowMask);
        } else {
            // A record with a list takes its selector as a BitSet, so passing the byte mask here
            // would be misread. The nodes checked below come from the second call, which passes no
            // selector.
            BitSet set{};
            ASSERT_TRUE(BitSet_init(engine_, &set, t.outputs));
            for (int32_t k = 0; k < t.outputs; ++k) BitSet_assign(engine_, &set, k, mask[k]);
            ops()->runSoftmaxSelected(engine_, &net, &set, nullptr);
            ops()->runSoftmaxSelected(engine_, &net, nullptr, nullptr);
            BitSet_free(engine_, &set);
            for (NBestNode* n = net.nbest.head; n != nullptr; n = n->next) {
                ASSERT_TRUE(n->score >= 0 && n->score <= 32767);
            }
        }
        ops()->runSoftmaxExcept(engine_, &net, excluded, nullptr);
        // One more than the plain softmax limit, because the excluded output gets a logistic value
        // that is not capped at 32767.
        probabilitiesInRange(32768);
        // From here on results are not compared; the calls run over whatever the earlier passes
        // left in the outputs, including records that have none.
        ops()->runSoftmaxExceptSelected(engine_, &net, excluded, mask.data(), rowMask);
        ops()->normalizeOutputs(engine_, &net, excluded);
        ops()->normalizeOutputsSelected(engine_, &net, mask.data(), -1);
        ops()->release(engine_, &net);
    }
}

}  // namespace
