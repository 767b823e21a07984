// dot_kernels.cc - the default vector kernels of the neural network
// (DefaultDotKernels).
//
// Each dot kernel takes (inputs, weights, n, out, unit): the single kernels
// write out[0] = the sum over elements 0..n-1 of input x weight; the dual
// kernels use the same weights against two rows, the second starting n
// elements after the first, and write out[0] and out[1]. Sums are 32-bit
// and wrap. The defaults ignore the unit number; begin and end do nothing.
// Weights may sit at any offset of a loaded resource, so they are read
// byte-wise.
#include "engine/core/dot_kernels.h"

#include <cstring>

namespace {

// Products summed in 64 bits and wrapped to 32 at the end give the same
// result as 32-bit wrapping sums.
u32 Wrap(i64 sum) { return static_cast<u32>(static_cast<u64>(sum)); }

i32 ToI32(u32 bits) {
    i32 value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

i16 WeightI16(const unsigned char* weights, i32 i) {
    i16 w;
    std::memcpy(&w, weights + 2 * static_cast<i64>(i), sizeof w);
    return w;
}

i32 SumI16(const i16* inputs, const unsigned char* weights, i32 n) {
    i64 sum = 0;
    for (i32 i = 0; i < n; ++i) sum += static_cast<i64>(inputs[i]) * WeightI16(weights, i);
    return ToI32(Wrap(sum));
}

i32 SumI8(const i16* inputs, const unsigned char* weights, i32 n) {
    i64 sum = 0;
    for (i32 i = 0; i < n; ++i) {
        sum += static_cast<i64>(inputs[i]) * static_cast<i8>(weights[i]);
    }
    return ToI32(Wrap(sum));
}

// A 16-entry table of signed bytes, then one byte per two inputs: the low
// nibble indexes the table for the even element, the high nibble for the
// odd one.
i32 SumQ4(const i16* inputs, const unsigned char* weights, i32 n) {
    const unsigned char* codes = weights + 16;
    i64 sum = 0;
    for (i32 i = 0; i < n; ++i) {
        const unsigned char code = codes[i / 2];
        const unsigned nibble = (i % 2 == 0) ? (code & 15u) : (code >> 4);
        sum += static_cast<i64>(inputs[i]) * static_cast<i8>(weights[nibble]);
    }
    return ToI32(Wrap(sum));
}

const unsigned char* Bytes(const void* weights) {
    return static_cast<const unsigned char*>(weights);
}

void DotKernel_begin() {}
void DotKernel_end() {}

void DotKernel_dotI16(const i16* inputs, const void* weights, i32 n, i32* out, i32) {
    out[0] = SumI16(inputs, Bytes(weights), n);
}
void DotKernel_dotI8(const i16* inputs, const void* weights, i32 n, i32* out, i32) {
    out[0] = SumI8(inputs, Bytes(weights), n);
}
void DotKernel_dotQ4(const i16* inputs, const void* weights, i32 n, i32* out, i32) {
    out[0] = SumQ4(inputs, Bytes(weights), n);
}
void DotKernel_dualDotI16(const i16* inputs, const void* weights, i32 n, i32* out, i32) {
    out[0] = SumI16(inputs, Bytes(weights), n);
    out[1] = SumI16(inputs + n, Bytes(weights), n);
}
void DotKernel_dualDotI8(const i16* inputs, const void* weights, i32 n, i32* out, i32) {
    out[0] = SumI8(inputs, Bytes(weights), n);
    out[1] = SumI8(inputs + n, Bytes(weights), n);
}
void DotKernel_dualDotQ4(const i16* inputs, const void* weights, i32 n, i32* out, i32) {
    out[0] = SumQ4(inputs, Bytes(weights), n);
    out[1] = SumQ4(inputs + n, Bytes(weights), n);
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
