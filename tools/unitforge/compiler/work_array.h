// work_array.h - the scoped working arrays of determinisation and
// minimisation: an array of plain values in memory from the engine's memory
// service, freed when it goes out of scope, so that every early return of
// an algorithm releases what it had made.
//
// A failed allocation answers false after the memory service has pushed
// QR_ERR_OUT_OF_MEMORY; an array made with ErrorPushes::twice pushes it a
// second time, as the graph's own containers do. A size whose bytes do not
// fit the memory service's 32-bit sizes fails in the same way without a
// request.
#ifndef QR_TOOLS_UNITFORGE_COMPILER_WORK_ARRAY_H
#define QR_TOOLS_UNITFORGE_COMPILER_WORK_ARRAY_H

#include <cstring>

#include "engine/core/engine.h"

enum class ErrorPushes { once, twice };

template <typename T>
class WorkArray {
public:
    WorkArray(EngineHandle* engine, ErrorPushes pushes) : engine_(engine), pushes_(pushes) {}
    ~WorkArray() {
        if (data_ != nullptr) Mem(engine_)->free(engine_, data_);
    }
    WorkArray(const WorkArray&) = delete;
    WorkArray& operator=(const WorkArray&) = delete;

    // Room for n values, growing by half the capacity (or to n).
    bool reserve(u64 n) {
        if (n <= capacity_) return true;
        u64 wanted = capacity_ + capacity_ / 2;
        if (wanted < n) wanted = n;
        if (wanted > kLimit) wanted = kLimit;
        if (n > wanted) return fail(true);
        void* grown = Mem(engine_)->realloc(engine_, data_, static_cast<u32>(wanted * sizeof(T)), 0, 0);
        if (grown == nullptr) return fail(false);
        data_ = static_cast<T*>(grown);
        capacity_ = static_cast<u32>(wanted);
        return true;
    }
    // Count n (contents kept up to the old count), growing as reserve does:
    // the first allocation of an empty array is exactly n values.
    bool resize(u64 n) {
        if (!reserve(n)) return false;
        count_ = static_cast<u32>(n);
        return true;
    }
    // resize, with every value set to fill.
    bool assign(u64 n, const T& fill) {
        if (!resize(n)) return false;
        for (u32 i = 0; i < count_; ++i) data_[i] = fill;
        return true;
    }
    bool push(const T& value) {
        if (count_ == capacity_ && !reserve(static_cast<u64>(count_) + 1)) return false;
        data_[count_++] = value;
        return true;
    }
    void clear() { count_ = 0; }
    // Exchanges the contents of two arrays of one engine.
    void swap(WorkArray& other) {
        T* data = data_;
        const u32 count = count_;
        const u32 capacity = capacity_;
        data_ = other.data_;
        count_ = other.count_;
        capacity_ = other.capacity_;
        other.data_ = data;
        other.count_ = count;
        other.capacity_ = capacity;
    }
    // Shrinks the count (the capacity stays).
    void truncate(u32 n) {
        if (n < count_) count_ = n;
    }

    T* data() { return data_; }
    const T* data() const { return data_; }
    u32 size() const { return count_; }
    T& operator[](u32 i) { return data_[i]; }
    const T& operator[](u32 i) const { return data_[i]; }
    T& back() { return data_[count_ - 1]; }

private:
    static constexpr u64 kLimit = UINT32_MAX / sizeof(T) < INT32_MAX ? UINT32_MAX / sizeof(T) : INT32_MAX;

    // The memory service pushed its 1 already unless the size was refused
    // before asking.
    bool fail(bool refusedBeforeAsking) {
        if (refusedBeforeAsking) RecordError(engine_, QR_ERR_OUT_OF_MEMORY);
        if (pushes_ == ErrorPushes::twice) RecordError(engine_, QR_ERR_OUT_OF_MEMORY);
        return false;
    }

    EngineHandle* engine_;
    ErrorPushes pushes_;
    T* data_ = nullptr;
    u32 count_ = 0;
    u32 capacity_ = 0;
};

#endif  // QR_TOOLS_UNITFORGE_COMPILER_WORK_ARRAY_H
