// dot_kernels.cc - the default vector kernels of the neural network
// (DefaultDotKernels).
//
// Each dot kernel takes (inputs, weights, n, out, unit): the single kernels
// write out[0] = the sum over elements 0..n-1 of input x weight; the dual
// kernels use the same weights against two rows, the second starting n
// elements after the first, and write out[0] and out[1] in one walk over
// the weights. The defaults ignore the unit number; begin and end do
// nothing.
//
// Every product of a 16-bit input and a 16-bit or 8-bit weight fits 32
// bits; the sums wrap, so they are kept in unsigned 32-bit arithmetic. The
// walk takes eight elements per step (which the compiler turns into vector
// code), then a tail of 4, 2 and 1 elements chosen by the low three bits of
// n. Weights may sit at any offset of a loaded resource, so they are read
// through memcpy.
#include "engine/core/dot_kernels.h"

#include <cstring>

namespace {

i32 ToI32(u32 bits) {
    i32 value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

u32 Product(i16 input, i32 weight) { return static_cast<u32>(static_cast<i32>(input) * weight); }

// 16-bit weights, element i at byte 2i.
struct WeightsI16 {
    const u8* bytes;
    i32 operator()(i32 i) const {
        i16 w;
        std::memcpy(&w, bytes + 2 * static_cast<size_t>(i), sizeof w);
        return w;
    }
};

// 8-bit weights, one byte per element.
struct WeightsI8 {
    const u8* bytes;
    i32 operator()(i32 i) const { return static_cast<i8>(bytes[i]); }
};

// The sums of rows (one or two, the second n elements after the first)
// against the weights: the elements in whole steps of eight, written as
// one plain reduction so that the compiler turns it into vector code, then
// the tail of 4, 2 and 1 elements that the low bits of n leave.
template <int Rows, typename Weights>
void Walk(const i16* inputs, const Weights& weight, i32 n, i32* out) {
    u32 sum0 = 0;
    u32 sum1 = 0;
    if (n > 0) {
        const i16* row1 = inputs + n;
        const i32 steps = n & ~7;
        for (i32 i = 0; i < steps; ++i) {
            const i32 w = weight(i);
            sum0 += Product(inputs[i], w);
            if constexpr (Rows == 2) sum1 += Product(row1[i], w);
        }
        for (i32 i = steps; i < n; ++i) {
            const i32 w = weight(i);
            sum0 += Product(inputs[i], w);
            if constexpr (Rows == 2) sum1 += Product(row1[i], w);
        }
    }
    out[0] = ToI32(sum0);
    if constexpr (Rows == 2) out[1] = ToI32(sum1);
}

// 4-bit codes: a 16-entry table of signed bytes, then one byte per two
// elements, whose low nibble indexes the table for the even element and
// whose high nibble for the odd one; with an odd n the last byte gives its
// low nibble only. The walk goes a byte (two elements) at a time.
template <int Rows>
void WalkQ4(const i16* inputs, const u8* weights, i32 n, i32* out) {
    i8 table[16];
    std::memcpy(table, weights, sizeof table);
    const u8* codes = weights + 16;
    u32 sum0 = 0;
    u32 sum1 = 0;
    if (n > 0) {
        const i16* row1 = inputs + n;
        const i32 pairs = n / 2;
        for (i32 j = 0; j < pairs; ++j) {
            const u8 code = codes[j];
            const i32 even = table[code & 15];
            const i32 odd = table[code >> 4];
            sum0 += Product(inputs[2 * j], even) + Product(inputs[2 * j + 1], odd);
            if constexpr (Rows == 2)
                sum1 += Product(row1[2 * j], even) + Product(row1[2 * j + 1], odd);
        }
        if ((n & 1) != 0) {
            const i32 even = table[codes[pairs] & 15];
            sum0 += Product(inputs[n - 1], even);
            if constexpr (Rows == 2) sum1 += Product(row1[n - 1], even);
        }
    }
    out[0] = ToI32(sum0);
    if constexpr (Rows == 2) out[1] = ToI32(sum1);
}

const u8* Bytes(const void* weights) { return static_cast<const u8*>(weights); }

void DotKernel_begin() {}
void DotKernel_end() {}

void DotKernel_dotI16(const i16* inputs, const void* weights, i32 n, i32* out, i32) {
    Walk<1>(inputs, WeightsI16{Bytes(weights)}, n, out);
}
void DotKernel_dotI8(const i16* inputs, const void* weights, i32 n, i32* out, i32) {
    Walk<1>(inputs, WeightsI8{Bytes(weights)}, n, out);
}
void DotKernel_dotQ4(const i16* inputs, const void* weights, i32 n, i32* out, i32) {
    WalkQ4<1>(inputs, Bytes(weights), n, out);
}
void DotKernel_dualDotI16(const i16* inputs, const void* weights, i32 n, i32* out, i32) {
    Walk<2>(inputs, WeightsI16{Bytes(weights)}, n, out);
}
void DotKernel_dualDotI8(const i16* inputs, const void* weights, i32 n, i32* out, i32) {
    Walk<2>(inputs, WeightsI8{Bytes(weights)}, n, out);
}
void DotKernel_dualDotQ4(const i16* inputs, const void* weights, i32 n, i32* out, i32) {
    WalkQ4<2>(inputs, Bytes(weights), n, out);
}

}  // namespace

const DotKernelTable kDefaultDotKernels = {
    DotKernel_begin,
    DotKernel_dotI16,
    DotKernel_dotI8,
    DotKernel_dotQ4,
    DotKernel_dualDotI16,
    DotKernel_dualDotI8,
    DotKernel_dualDotQ4,
    DotKernel_end,
};
