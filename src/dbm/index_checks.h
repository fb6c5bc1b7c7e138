#pragma once
// Preconditions of the zone operations that take clock indices, checked by assert
// only (no cost in release builds): every index names a row of the zone. An index at
// or past the dimension would read or write outside the matrix, inside the zone
// allocator's blocks where the address sanitizer cannot see it.

#include "dbm/constraints.h"

#include <cstddef>
#include <cstdint>

namespace dbm
{
/** Whether every constraint of the list names clocks below dim. */
constexpr bool clocksBelow(const clock_constraint_t* constraints, size_t count, uint32_t dim) noexcept
{
    for (size_t k = 0; k < count; ++k) {
        if (constraints[k].i >= dim || constraints[k].j >= dim) {
            return false;
        }
    }
    return true;
}
}  // namespace dbm
