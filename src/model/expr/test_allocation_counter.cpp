// The one replacement of the global operator new in each test program that counts allocations.

#include "model/expr/test_allocation_counter.h"

#include <cstdlib>
#include <new>

namespace
{
bool countingOn = false;
size_t allocations = 0;

void* countedAllocate(std::size_t n)
{
    if (countingOn) {
        ++allocations;
    }
    if (void* p = std::malloc(n == 0 ? 1 : n)) {
        return p;
    }
    throw std::bad_alloc();
}
}  // namespace

void model_testing::startCountingAllocations() noexcept
{
    allocations = 0;
    countingOn = true;
}

size_t model_testing::stopCountingAllocations() noexcept
{
    countingOn = false;
    return allocations;
}

size_t model_testing::countedAllocations() noexcept { return allocations; }

void* operator new(std::size_t n) { return countedAllocate(n); }
void* operator new[](std::size_t n) { return countedAllocate(n); }
// The non-throwing and aligned forms too: library code (temporary buffers of
// stable sorts, over-aligned types) allocates through them and frees through
// the plain deletes above, which must match.
void* operator new(std::size_t n, const std::nothrow_t&) noexcept
{
    try {
        return countedAllocate(n);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t n, const std::nothrow_t& tag) noexcept { return operator new(n, tag); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
