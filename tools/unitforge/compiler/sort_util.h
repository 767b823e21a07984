// sort_util.h - the in-place sort of the expression compiler's arrays: an
// introspective quicksort (median element as pivot, insertion sort for
// short ranges, heapsort when a range splits badly too often), O(n log n)
// in every case, with an explicit stack of O(log n) ranges instead of
// recursion and no allocation. It is not stable; the compiler sorts only
// keys whose equal elements are identical, or ties it breaks itself.
#ifndef QR_TOOLS_UNITFORGE_COMPILER_SORT_UTIL_H
#define QR_TOOLS_UNITFORGE_COMPILER_SORT_UTIL_H

#include <cstddef>

namespace compiler_sort {

template <typename T>
inline void Swap(T* a, T* b) {
    const T t = *a;
    *a = *b;
    *b = t;
}

template <typename T, typename Less>
void InsertionSort(T* first, T* last, Less less) {  // [first, last)
    for (T* i = first + 1; i < last; ++i) {
        const T value = *i;
        T* j = i;
        while (j > first && less(value, *(j - 1))) {
            *j = *(j - 1);
            --j;
        }
        *j = value;
    }
}

template <typename T, typename Less>
void SiftDown(T* base, size_t root, size_t count, Less less) {
    for (;;) {
        size_t child = 2 * root + 1;
        if (child >= count) return;
        if (child + 1 < count && less(base[child], base[child + 1])) ++child;
        if (!less(base[root], base[child])) return;
        Swap(base + root, base + child);
        root = child;
    }
}

template <typename T, typename Less>
void HeapSort(T* first, T* last, Less less) {  // [first, last)
    const size_t count = static_cast<size_t>(last - first);
    for (size_t i = count / 2; i-- > 0;) SiftDown(first, i, count, less);
    for (size_t end = count; end > 1; --end) {
        Swap(first, first + end - 1);
        SiftDown(first, 0, end - 1, less);
    }
}

// Sorts [first, last) by less.
template <typename T, typename Less>
void Sort(T* first, T* last, Less less) {
    if (last - first < 2) return;
    struct Range {
        T* lo;
        T* hi;  // exclusive
        int depth;
    };
    Range stack[64];  // the smaller side is stacked: at most log2(n) entries
    int top = 0;
    int depthLimit = 2;
    for (size_t n = static_cast<size_t>(last - first); n > 1; n >>= 1) depthLimit += 2;
    stack[top++] = Range{first, last, depthLimit};
    while (top > 0) {
        Range range = stack[--top];
        for (;;) {
            const ptrdiff_t n = range.hi - range.lo;
            if (n <= 16) {
                InsertionSort(range.lo, range.hi, less);
                break;
            }
            if (range.depth == 0) {
                HeapSort(range.lo, range.hi, less);
                break;
            }
            const T pivot = range.lo[(n - 1) / 2];
            T* i = range.lo;
            T* j = range.hi - 1;
            while (i <= j) {
                while (less(*i, pivot)) ++i;
                while (less(pivot, *j)) --j;
                if (i <= j) {
                    Swap(i, j);
                    ++i;
                    --j;
                }
            }
            const Range left{range.lo, j + 1, range.depth - 1};
            const Range right{i, range.hi, range.depth - 1};
            if (left.hi - left.lo < right.hi - right.lo) {
                if (left.hi - left.lo > 1) stack[top++] = left;
                range = right;
            } else {
                if (right.hi - right.lo > 1) stack[top++] = right;
                range = left;
            }
        }
    }
}

}  // namespace compiler_sort

#endif  // QR_TOOLS_UNITFORGE_COMPILER_SORT_UTIL_H
