// bit_set.cc - growable bit arrays with forward searches (service slot 72).
//
// The bytes come from the engine's memory service; growing zeroes the new
// bytes. A set always holds at least one byte more than its valid bits
// need when it was sized by BitSet_reserve, so the searches can scan whole
// bytes and stop at the valid bits afterwards.
#include "engine/core/bit_set.h"

namespace {

// Whether a bit index lies within the allocated bytes.
inline bool InBytes(const BitSet* set, i32 bit) {
    return bit >= 0 && static_cast<u32>(bit) / 8 < set->byteCount;
}

// The first bit at or after from whose value is `wanted`, below bitCount,
// or -1. Bytes that hold no such bit are skipped whole.
i32 NextWithValue(const BitSet* set, i32 from, bool wanted) {
    if (from < 0) from = 0;
    const u32 start = static_cast<u32>(from);
    if (start >= set->bitCount) return -1;
    const u8 skip = wanted ? 0x00 : 0xFF;  // a byte with nothing to find
    u32 index = start / 8;
    if (index >= set->byteCount) return -1;
    // Bits of the first byte below `from` do not count.
    u32 pending = static_cast<u32>(wanted ? set->bytes[index] : ~set->bytes[index] & 0xFF);
    pending &= 0xFFu << (start % 8);
    for (;;) {
        if (pending != 0) {
            const u32 bit = index * 8 + static_cast<u32>(__builtin_ctz(pending));
            return bit < set->bitCount ? static_cast<i32>(bit) : -1;
        }
        if (++index >= set->byteCount || index * 8 >= set->bitCount) return -1;
        const u8 byte = set->bytes[index];
        if (byte == skip) continue;
        pending = static_cast<u32>(wanted ? byte : ~byte & 0xFF);
    }
}

}  // namespace

bool BitSet_init(EngineHandle* engine, BitSet* set, i32 bits) {
    set->bytes = nullptr;
    set->byteCount = 0;
    set->bitCount = 0;
    return BitSet_reserve(engine, set, bits);
}

bool BitSet_reserve(EngineHandle* engine, BitSet* set, i32 bits) {
    if (bits < 0) {
        RecordError(engine, QR_ERR_INVALID_VALUE);
        return false;
    }
    const u32 needed = static_cast<u32>(bits) / 8 + 1;
    if (set->byteCount < needed) {
        auto* bytes = static_cast<u8*>(Mem(engine)->realloc(engine, set->bytes, needed, 0, 0));
        if (bytes == nullptr) return false;
        for (u32 i = set->byteCount; i < needed; ++i) bytes[i] = 0;
        set->bytes = bytes;
        set->byteCount = needed;
    }
    if (set->bitCount < static_cast<u32>(bits)) set->bitCount = static_cast<u32>(bits);
    return true;
}

void BitSet_free(EngineHandle* engine, BitSet* set) {
    if (set->bytes != nullptr) Mem(engine)->free(engine, set->bytes);
    set->bytes = nullptr;
    set->byteCount = 0;
    set->bitCount = 0;
}

bool BitSet_assignGrow(EngineHandle* engine, BitSet* set, i32 bit, u8 value) {
    if (bit < 0 || bit == INT32_MAX) {
        RecordError(engine, QR_ERR_INVALID_VALUE);
        return false;
    }
    if (!BitSet_reserve(engine, set, bit + 1)) return false;
    return BitSet_assign(engine, set, bit, value);
}

bool BitSet_assign(EngineHandle* /*engine*/, BitSet* set, i32 bit, u8 value) {
    if (!InBytes(set, bit)) return false;
    const u8 mask = static_cast<u8>(1u << (bit % 8));
    if (value != 0) {
        set->bytes[bit / 8] |= mask;
    } else {
        set->bytes[bit / 8] &= static_cast<u8>(~mask);
    }
    return true;
}

bool BitSet_fill(EngineHandle* /*engine*/, BitSet* set, u8 value) {
    const u8 byte = value != 0 ? 0xFF : 0x00;
    for (u32 i = 0; i < set->byteCount; ++i) set->bytes[i] = byte;
    return true;
}

bool BitSet_testChecked(EngineHandle* engine, BitSet* set, i32 bit) {
    if (bit < 0 || static_cast<u32>(bit) >= set->bitCount) return false;
    return BitSet_test(engine, set, bit);
}

bool BitSet_test(EngineHandle* /*engine*/, BitSet* set, i32 bit) {
    if (!InBytes(set, bit)) return false;
    return ((set->bytes[bit / 8] >> (bit % 8)) & 1) != 0;
}

i32 BitSet_nextSet(EngineHandle* /*engine*/, BitSet* set, i32 from) {
    return NextWithValue(set, from, true);
}

i32 BitSet_nextClear(EngineHandle* /*engine*/, BitSet* set, i32 from) {
    return NextWithValue(set, from, false);
}

// slot 72
const BitSetOps kBitSetOps = {
    BitSet_init,
    BitSet_free,
    BitSet_assignGrow,
    BitSet_assign,
    BitSet_fill,
    BitSet_testChecked,
    BitSet_test,
    BitSet_nextSet,
    BitSet_nextClear,
};
