// ink_arrays.h - the one growth rule of the ink features' work arrays.
//
// The extractors' tables grow only when a sample needs more than they
// hold, and then to exactly what it needs; a failed growth keeps the old
// array, so the table is still whole for the next sample.
#ifndef QR_ENGINE_INK_INK_ARRAYS_H
#define QR_ENGINE_INK_INK_ARRAYS_H

#include <cstdint>

#include "engine/core/engine.h"

// Reallocates *array to exactly n entries of T. False, with *array kept,
// when memory fails or n entries would pass 32 bits of bytes (error 1).
template <typename T>
bool InkArray_resize(EngineHandle* engine, T** array, int64_t n) {
    const uint64_t bytes = static_cast<uint64_t>(n) * sizeof(T);
    if (n < 0 || bytes > UINT32_MAX) {
        RecordError(engine, QR_ERR_OUT_OF_MEMORY);
        return false;
    }
    void* grown = Mem(engine)->realloc(engine, *array, static_cast<u32>(bytes), 0, 0);
    if (grown == nullptr) return false;
    *array = static_cast<T*>(grown);
    return true;
}

#endif  // QR_ENGINE_INK_INK_ARRAYS_H
