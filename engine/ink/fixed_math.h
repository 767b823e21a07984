// fixed_math.h - the fixed-point math of the classifier and feature code
// (service slot 2, FixedMathOps).
//
// Table-driven and bit-by-bit integer functions: a scaled exponential, a
// hyperbolic tangent and a logistic function in units of 1/1024, two
// logarithms in units of 1/8192, an integer square root and roots of the
// form x^(k/8). The neural network uses the exponential, the tangent and the
// logistic function, the point features the square root. No entry divides
// (but the finer logarithm), uses floating point or allocates.
//
// The four tables are built into the library (fixed_math_tables.cc, written
// by gen/gen_fixed_math.py) and shared by every engine; engine creation
// points the engine data at them, and the table-driven entries read them
// through the engine handle. Every shift count is used modulo 32.
#ifndef QR_ENGINE_INK_FIXED_MATH_H
#define QR_ENGINE_INK_FIXED_MATH_H

#include "engine/core/engine.h"

constexpr u32 FIXED_EXP_TABLE_SIZE = 352;
constexpr u32 FIXED_TANH_TABLE_SIZE = 48;
constexpr u32 FIXED_SIGMOID_TABLE_SIZE = 128;
constexpr u32 FIXED_LOG_TABLE_SIZE = 2049;

// 25 e^x for x from -4 to 18 in 351 steps.
extern const i32 kFixedExpTable[FIXED_EXP_TABLE_SIZE];
// 1024 tanh(x) for x from 0 to 3 in 47 steps.
extern const i32 kFixedTanhTable[FIXED_TANH_TABLE_SIZE];
// 1024 / (1 + e^-x) for x from 0 to 8 in 127 steps; the last entry is 1024.
extern const i32 kFixedSigmoidTable[FIXED_SIGMOID_TABLE_SIZE];
// 8192 ln(i / 2048); entry 0 is -2^26.
extern const i32 kFixedLogTable[FIXED_LOG_TABLE_SIZE];

// s = x + offset (32 bits, wrapping): 0 when s is negative, else the
// exponential table's entry s >> shift (351 for any index above it).
i32 FixedMath_exp(EngineHandle* engine, i32 x, u32 shift, i32 offset);

// The tangent table's entry |x| >> shift (at most 47), negated for x <= 0:
// -1018..1018, odd, 0 at 0.
i32 FixedMath_tanh(EngineHandle* engine, i32 x, u32 shift);

// The logistic table's entry x >> shift (at most 127) for x > 0; 1024 minus
// the entry of -x for x <= 0: 0..1024, 512 at 0.
i32 FixedMath_sigmoid(EngineHandle* engine, i32 x, u32 shift);

// 8192 ln(x / 2048): entry x of the logarithm table; -2^26 below 0, 0 above
// 2048.
i32 FixedMath_log(EngineHandle* engine, i32 x);

// 8192 ln(x / 32768) over the same table: x / 16 to the nearest entry (a
// remainder of exactly 8 going down); 1..15 as entry x plus entry 128;
// -2^26 for 0 and below; 0 above 32768, where the function has reached 0.
i32 FixedMath_logFine(EngineHandle* engine, i32 x);

// floor(sqrt(x)), digit by digit, exact for every 32-bit x.
u32 FixedMath_isqrt(EngineHandle* engine, u32 x);

// isqrt(isqrt(x)) and isqrt of that.
u32 FixedMath_fourthRoot(EngineHandle* engine, u32 x);
u32 FixedMath_eighthRoot(EngineHandle* engine, u32 x);

// x^(k/8) for k = 1..8 from the square, fourth and eighth roots (products
// in 32 bits); x itself for k = 8; 1 for any other k.
i32 FixedMath_rootPower(EngineHandle* engine, i32 x, u32 k);

// Slot 2.
struct FixedMathOps {
    i32 (*exp)(EngineHandle* engine, i32 x, u32 shift, i32 offset);
    i32 (*tanh)(EngineHandle* engine, i32 x, u32 shift);
    i32 (*sigmoid)(EngineHandle* engine, i32 x, u32 shift);
    i32 (*log)(EngineHandle* engine, i32 x);
    i32 (*logFine)(EngineHandle* engine, i32 x);
    u32 (*isqrt)(EngineHandle* engine, u32 x);
    i32 (*rootPower)(EngineHandle* engine, i32 x, u32 k);
};

extern const FixedMathOps kFixedMathOps;

#endif  // QR_ENGINE_INK_FIXED_MATH_H
