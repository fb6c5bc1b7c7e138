#pragma once
// Working memory of the zone algorithms: on the stack for the sizes models
// use, on the heap only beyond, so that operations do not allocate per state. A large
// piece is put to the allocation guard first (allocation_guard.h).

#include <algorithm>
#include <cstddef>
#include <vector>

#include "dbm/allocation_guard.h"

// Scratch bit sets and index tables whose size depends on the dimension are taken with
// alloca in the caller's frame (never the heap); at least one word, so that a dimension
// of 0 still gives a valid pointer.
#define VELTRA_STACK_WORDS(type, count) \
    static_cast<type*>(__builtin_alloca(sizeof(type) * ((count) == 0 ? 1 : (count))))

namespace dbm
{
/** Room for n values of T: in the object itself up to Local values (left
 * undefined), on the heap beyond. */
template <typename T, size_t Local>
class StackBuffer
{
public:
    explicit StackBuffer(size_t n)
    {
        if (n > Local) {
            guardAllocation(n * sizeof(T));
            heap.resize(n);
            values = heap.data();
        }
    }
    StackBuffer(const StackBuffer&) = delete;
    StackBuffer& operator=(const StackBuffer&) = delete;

    T* data() noexcept { return values; }
    T& operator[](size_t k) noexcept { return values[k]; }
    /** Sets the first n values to zero. */
    void clear(size_t n) noexcept { std::fill(values, values + n, T{}); }

private:
    T local[Local];
    std::vector<T> heap;
    T* values = local;
};
}  // namespace dbm
