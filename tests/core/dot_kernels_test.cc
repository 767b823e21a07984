// dot_kernels_test.cc - the default kernels of the neural network against
// a sum taken one element at a time: every length across the eight-element
// steps and their tails, weights at odd addresses, wrapping sums, 4-bit
// codes with an odd count, and the dual kernels' second row.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "engine/core/dot_kernels.h"

namespace {

enum Kind { kI16, kI8, kQ4 };

// The weight of element i, as the layout of each kind stores it.
int32_t WeightOf(Kind kind, const std::vector<uint8_t>& w, int32_t i) {
    switch (kind) {
        case kI16: return static_cast<int16_t>(w[2 * i] | w[2 * i + 1] << 8);
        case kI8: return static_cast<int8_t>(w[i]);
        default: {
            const uint8_t code = w[16 + i / 2];
            return static_cast<int8_t>(w[i % 2 == 0 ? code & 15 : code >> 4]);
        }
    }
}

int32_t Reference(Kind kind, const int16_t* in, const std::vector<uint8_t>& w, int32_t n) {
    uint32_t sum = 0;
    for (int32_t i = 0; i < n; ++i) sum += static_cast<uint32_t>(in[i] * WeightOf(kind, w, i));
    return static_cast<int32_t>(sum);
}

size_t WeightBytes(Kind kind, int32_t n) {
    return kind == kI16 ? 2 * n : kind == kI8 ? n : 16 + (n + 1) / 2;
}

TEST(DotKernels, SumsMatchOneElementAtATime) {
    std::mt19937 random(11);
    const DotKernelTable& k = kDefaultDotKernels;
    const DotKernelFn single[] = {k.dotI16, k.dotI8, k.dotQ4};
    const DotKernelFn dual[] = {k.dualDotI16, k.dualDotI8, k.dualDotQ4};
    for (Kind kind : {kI16, kI8, kQ4}) {
        for (int32_t n : {0, 1, 2, 3, 4, 5, 7, 8, 9, 12, 15, 16, 17, 31, 64, 1001}) {
            for (bool extreme : {false, true}) {
                std::vector<int16_t> rows(2 * n + 1);
                for (int16_t& v : rows) v = extreme ? (random() % 2 ? 32767 : -32768) : random();
                // One spare byte in front puts the weights at an odd address.
                std::vector<uint8_t> storage(WeightBytes(kind, n) + 1);
                for (uint8_t& b : storage) b = extreme ? 0x80 : static_cast<uint8_t>(random());
                const std::vector<uint8_t> w(storage.begin() + 1, storage.end());
                int32_t out[2] = {-1, -1};
                single[kind](rows.data(), storage.data() + 1, n, out, 0);
                EXPECT_EQ(out[0], Reference(kind, rows.data(), w, n)) << kind << " n=" << n;
                dual[kind](rows.data(), storage.data() + 1, n, out, 5);
                EXPECT_EQ(out[0], Reference(kind, rows.data(), w, n)) << kind << " n=" << n;
                EXPECT_EQ(out[1], Reference(kind, rows.data() + n, w, n)) << kind << " n=" << n;
            }
        }
    }
}

TEST(DotKernels, ShortSumsTakeExactlyTheirElements) {
    // Inputs past n hold values that would change the sum.
    const int16_t in[8] = {1, 2, 3, 100, 100, 100, 100, 100};
    const uint8_t i8[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    int32_t out = 0;
    kDefaultDotKernels.dotI8(in, i8, 3, &out, 0);
    EXPECT_EQ(out, 6);
    // An odd count of 4-bit codes uses the low nibble of its last byte.
    uint8_t q4[18] = {0};
    q4[1] = 10;                 // table[1]
    q4[2] = 20;                 // table[2]
    q4[16] = 1 | 2 << 4;        // elements 0, 1
    q4[17] = 1 | 2 << 4;        // element 2 (low), element 3 (high, unused)
    kDefaultDotKernels.dotQ4(in, q4, 3, &out, 0);
    EXPECT_EQ(out, 1 * 10 + 2 * 20 + 3 * 10);
}

}  // namespace
