// bit_util.h - byte order helpers (service slot 4, BitUtilOps), and the
// small memcpy-based accessors through which stored arrays are read and
// written wherever they may sit at any address.
//
// Stored data that a resource keeps in caller memory (a resource loaded in
// place) can start at any offset of the caller's buffer, so no code may read
// it through a cast pointer: it goes through LoadU16At and its siblings,
// which compile to plain unaligned loads.
#ifndef QR_ENGINE_CORE_BIT_UTIL_H
#define QR_ENGINE_CORE_BIT_UTIL_H

#include <cstring>

#include "engine/core/engine.h"

// Slot 4. No entry takes the engine.
struct BitUtilOps {
    bool (*hostIsBigEndian)();
    void (*swap16)(u16* value);
    void (*swap32)(u32* value);
    void (*reverseBytes)(void* p, u32 n);
    u32 (*stringLength)(const char* s);
    u32 (*bitLength)(u32 value);
};

extern const BitUtilOps kBitUtilOps;

// Whether the host stores multi-byte values with the most significant byte
// first.
bool BitUtil_hostIsBigEndian();

// Reverse the bytes of one 16-bit or 32-bit value in place. The value may
// sit at any address.
void BitUtil_swap16(u16* value);
void BitUtil_swap32(u32* value);

// Reverses n bytes in place (n 0 or 1 changes nothing).
void BitUtil_reverseBytes(void* p, u32 n);

// The length of a zero-terminated string; 0 for NULL.
u32 BitUtil_stringLength(const char* s);

// The number of significant bits of value: 0 for 0, 1 for 1, 32 for values
// of 2^31 and above.
u32 BitUtil_bitLength(u32 value);

// ---- Access to stored arrays at any address ------------------------------
//
// base points at the first element of an array of the named type; index
// counts elements. The element is copied, never read through a cast pointer.

// The element of type T at index, and its store: the one copy that every
// named accessor below makes.
template <typename T>
inline T BitUtil_loadAt(const void* base, u32 index) {
    T v;
    std::memcpy(&v, static_cast<const u8*>(base) + static_cast<size_t>(index) * sizeof(T),
                sizeof(T));
    return v;
}
template <typename T>
inline void BitUtil_storeAt(void* base, u32 index, T v) {
    std::memcpy(static_cast<u8*>(base) + static_cast<size_t>(index) * sizeof(T), &v, sizeof(T));
}

inline u16 LoadU16At(const void* base, u32 index) { return BitUtil_loadAt<u16>(base, index); }
inline i16 LoadI16At(const void* base, u32 index) { return BitUtil_loadAt<i16>(base, index); }
inline u32 LoadU32At(const void* base, u32 index) { return BitUtil_loadAt<u32>(base, index); }
inline i32 LoadI32At(const void* base, u32 index) { return BitUtil_loadAt<i32>(base, index); }
inline f32 LoadF32At(const void* base, u32 index) { return BitUtil_loadAt<f32>(base, index); }
inline void StoreU16At(void* base, u32 index, u16 v) { BitUtil_storeAt<u16>(base, index, v); }
inline void StoreU32At(void* base, u32 index, u32 v) { BitUtil_storeAt<u32>(base, index, v); }
inline void StoreI32At(void* base, u32 index, i32 v) { BitUtil_storeAt<i32>(base, index, v); }
inline void StoreF32At(void* base, u32 index, f32 v) { BitUtil_storeAt<f32>(base, index, v); }

#endif  // QR_ENGINE_CORE_BIT_UTIL_H
