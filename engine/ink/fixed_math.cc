// fixed_math.cc - the fixed-point math (service slot 2, FixedMathOps).
//
// Arguments are 32-bit integers of any value, so every step is defined for
// all of them: sums wrap in unsigned arithmetic, shift counts are masked to
// 0-31, and the magnitude of a negative argument is taken in unsigned
// arithmetic, so that the most negative value gives the largest magnitude
// and the tables are never read before their start.
#include "engine/ink/fixed_math.h"

namespace {

// The magnitude of x as an unsigned value (2^31 for the most negative x).
u32 Magnitude(i32 x) { return 0u - static_cast<u32>(x); }

// value >> shift, at most last.
u32 TableIndex(u32 value, u32 shift, u32 last) {
    const u32 i = value >> (shift & 31);
    return i < last ? i : last;
}

}  // namespace

i32 FixedMath_exp(EngineHandle* engine, i32 x, u32 shift, i32 offset) {
    const i32 s = static_cast<i32>(static_cast<u32>(x) + static_cast<u32>(offset));
    if (s < 0) return 0;
    return engine->data->expTable[TableIndex(static_cast<u32>(s), shift, FIXED_EXP_TABLE_SIZE - 1)];
}

i32 FixedMath_tanh(EngineHandle* engine, i32 x, u32 shift) {
    const i32* table = engine->data->tanhTable;
    if (x > 0) return table[TableIndex(static_cast<u32>(x), shift, FIXED_TANH_TABLE_SIZE - 1)];
    return -table[TableIndex(Magnitude(x), shift, FIXED_TANH_TABLE_SIZE - 1)];
}

i32 FixedMath_sigmoid(EngineHandle* engine, i32 x, u32 shift) {
    const i32* table = engine->data->sigmoidTable;
    if (x > 0) return table[TableIndex(static_cast<u32>(x), shift, FIXED_SIGMOID_TABLE_SIZE - 1)];
    return 1024 - table[TableIndex(Magnitude(x), shift, FIXED_SIGMOID_TABLE_SIZE - 1)];
}

i32 FixedMath_log(EngineHandle* engine, i32 x) {
    const i32* table = engine->data->logTable;
    if (x < 0) return table[0];
    if (x > 2048) return table[2048];
    return table[x];
}

i32 FixedMath_logFine(EngineHandle* engine, i32 x) {
    const i32* table = engine->data->logTable;
    if (x <= 0) return table[0];
    // Above 1.0 the function stays at 0, where it arrives at 32768.
    if (x > 32768) return table[2048];
    const i32 q = x / 16;
    const i32 r = x % 16;
    if (q == 0) return table[x] + table[128];  // 8192 ln(x/32768) = ln(x/2048) + ln(1/16)
    return table[r > 8 ? q + 1 : q];
}

u32 FixedMath_isqrt(EngineHandle* /*engine*/, u32 x) {
    u32 remainder = x;
    u32 root = 0;
    if (remainder >= (1u << 30)) {
        remainder -= 1u << 30;
        root = 1u << 15;
    }
    // (root + 2^b)^2 - root^2 = (root + 2^(b-1)) << (b + 1).
    for (u32 b = 14; b >= 1; --b) {
        const u32 trial = (root + (1u << (b - 1))) << (b + 1);
        if (remainder >= trial) {
            remainder -= trial;
            root |= 1u << b;
        }
    }
    if (remainder > 2 * root) root |= 1;
    return root;
}

u32 FixedMath_fourthRoot(EngineHandle* engine, u32 x) {
    return FixedMath_isqrt(engine, FixedMath_isqrt(engine, x));
}

u32 FixedMath_eighthRoot(EngineHandle* engine, u32 x) {
    return FixedMath_isqrt(engine, FixedMath_fourthRoot(engine, x));
}

i32 FixedMath_rootPower(EngineHandle* engine, i32 x, u32 k) {
    const u32 ux = static_cast<u32>(x);
    u32 result = 1;
    switch (k) {
        case 1: result = FixedMath_eighthRoot(engine, ux); break;
        case 2: result = FixedMath_fourthRoot(engine, ux); break;
        case 3: result = FixedMath_eighthRoot(engine, ux) * FixedMath_fourthRoot(engine, ux); break;
        case 4: result = FixedMath_isqrt(engine, ux); break;
        case 5: result = FixedMath_eighthRoot(engine, ux) * FixedMath_isqrt(engine, ux); break;
        case 6: result = FixedMath_fourthRoot(engine, ux) * FixedMath_isqrt(engine, ux); break;
        case 7:
            result = FixedMath_eighthRoot(engine, ux) * FixedMath_fourthRoot(engine, ux) *
                     FixedMath_isqrt(engine, ux);
            break;
        case 8: result = ux; break;
        default: break;
    }
    return static_cast<i32>(result);
}

// Slot 2.
const FixedMathOps kFixedMathOps = {
    FixedMath_exp,
    FixedMath_tanh,
    FixedMath_sigmoid,
    FixedMath_log,
    FixedMath_logFine,
    FixedMath_isqrt,
    FixedMath_rootPower,
};
