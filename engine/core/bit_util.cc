// bit_util.cc - byte order helpers (service slot 4, BitUtilOps).
#include "engine/core/bit_util.h"

#include <bit>

bool BitUtil_hostIsBigEndian() { return std::endian::native == std::endian::big; }

// The value is never dereferenced as a u16, only moved byte by byte, so alignment does not matter.
void BitUtil_swap16(u16* value) { BitUtil_reverseBytes(value, 2); }

void BitUtil_swap32(u32* value) { BitUtil_reverseBytes(value, 4); }

void BitUtil_reverseBytes(void* p, u32 n) {
    u8* bytes = static_cast<u8*>(p);
    // j stays one past the upper byte, so n = 0 cannot wrap below zero; n = 4 swaps 0 with 3 and 1
    // with 2, and an odd n leaves its middle byte.
    for (u32 i = 0, j = n; i + 1 < j; ++i, --j) {
        const u8 t = bytes[i];
        bytes[i] = bytes[j - 1];
        bytes[j - 1] = t;
    }
}

u32 BitUtil_stringLength(const char* s) {
    if (s == nullptr) return 0;
    u32 n = 0;
    while (s[n] != '\0') ++n;
    return n;
}

u32 BitUtil_bitLength(u32 value) { return static_cast<u32>(std::bit_width(value)); }

// Slot 4.
const BitUtilOps kBitUtilOps = {
    BitUtil_hostIsBigEndian,
    BitUtil_swap16,
    BitUtil_swap32,
    BitUtil_reverseBytes,
    BitUtil_stringLength,
    BitUtil_bitLength,
};
