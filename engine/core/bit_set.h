// bit_set.h - a growable array of bits with forward searches (service slot
// 72, BitSetOps).
//
// Bit i is bit i mod 8 (least significant first) of byte i / 8. The set
// knows how many bytes it holds and how many of their bits are valid; the
// checked test and the searches stop at the valid bits. The subset
// knowledge resource applies its rules to one, and the neural network uses
// one as a selection mask. A BitSet is a plain record owned by its user.
#ifndef QR_ENGINE_CORE_BIT_SET_H
#define QR_ENGINE_CORE_BIT_SET_H

#include "engine/core/engine.h"

struct BitSet {
    u8* bytes;
    u32 byteCount;  // allocated bytes
    u32 bitCount;   // valid bits
};

// Clears the record, then reserves bits bits. False when memory runs out
// (error 1) or bits is negative (error 4).
bool BitSet_init(EngineHandle* engine, BitSet* set, i32 bits);

// Makes sure the set holds bits / 8 + 1 bytes (new bytes are 0) and at
// least bits valid bits. False when memory runs out (error 1, the set
// unchanged) or bits is negative (error 4).
bool BitSet_reserve(EngineHandle* engine, BitSet* set, i32 bits);

// Frees the bytes and clears the record.
void BitSet_free(EngineHandle* engine, BitSet* set);

// Grows the set to hold bit (BitSet_reserve(bit + 1)), then sets it (value
// non-zero) or clears it. False as BitSet_reserve fails.
bool BitSet_assignGrow(EngineHandle* engine, BitSet* set, i32 bit, u8 value);

// Sets or clears a bit without growing. The bit must lie within the
// allocated bytes; a bit outside them is left alone and the result is false.
bool BitSet_assign(EngineHandle* engine, BitSet* set, i32 bit, u8 value);

// Every allocated byte becomes 0xFF (value non-zero) or 0, the bits past
// the valid ones included. True.
bool BitSet_fill(EngineHandle* engine, BitSet* set, u8 value);

// The bit, false at or beyond the valid bits.
bool BitSet_testChecked(EngineHandle* engine, BitSet* set, i32 bit);

// The bit, bounded only by the allocated bytes (false outside them).
bool BitSet_test(EngineHandle* engine, BitSet* set, i32 bit);

// The first set (or clear) bit at or after from (a negative from counts as
// 0), or -1 when none lies below the valid bits.
i32 BitSet_nextSet(EngineHandle* engine, BitSet* set, i32 from);
i32 BitSet_nextClear(EngineHandle* engine, BitSet* set, i32 from);

struct BitSetOps {
    bool (*init)(EngineHandle* engine, BitSet* set, i32 bits);
    void (*free)(EngineHandle* engine, BitSet* set);
    bool (*assignGrow)(EngineHandle* engine, BitSet* set, i32 bit, u8 value);
    bool (*assign)(EngineHandle* engine, BitSet* set, i32 bit, u8 value);
    bool (*fill)(EngineHandle* engine, BitSet* set, u8 value);
    bool (*testChecked)(EngineHandle* engine, BitSet* set, i32 bit);
    bool (*test)(EngineHandle* engine, BitSet* set, i32 bit);
    i32 (*nextSet)(EngineHandle* engine, BitSet* set, i32 from);
    i32 (*nextClear)(EngineHandle* engine, BitSet* set, i32 from);
};

extern const BitSetOps kBitSetOps;

// The bit set's table in slot 72.
inline const BitSetOps* BitSetService(EngineHandle* engine) {
    return Service<BitSetOps>(engine, SLOT_BIT_SET);
}

#endif  // QR_ENGINE_CORE_BIT_SET_H
