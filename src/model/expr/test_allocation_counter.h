#pragma once
// Counting of global operator new calls in a test program (the one
// replacement of operator new lives in test_allocation_counter.cpp, which the
// model and pipeline test programs compile). Counting
// is on only inside a CountAllocations scope, so the rest of the program is
// unaffected.

#include <cstddef>

namespace model_testing
{
void startCountingAllocations() noexcept;
size_t stopCountingAllocations() noexcept;
size_t countedAllocations() noexcept;

/** Counts global operator new calls while it lives. */
class CountAllocations
{
public:
    CountAllocations() noexcept { startCountingAllocations(); }
    ~CountAllocations() { stopCountingAllocations(); }
    CountAllocations(const CountAllocations&) = delete;
    CountAllocations& operator=(const CountAllocations&) = delete;
    size_t count() const noexcept { return countedAllocations(); }
};
}  // namespace model_testing
