#pragma once
// The clock variable behind an index of a concrete state's clock array.

#include "model/expr/variable.h"
#include "model/network/system.h"

#include <cstddef>

namespace simulation {

/** The clock whose index is i, looked up in the System's lists (normal clocks, then hybrid
 * clocks, then dynamic clocks); null when no clock has that index. */
inline ClockVariable* clockWithIndex(const System& system, size_t i)
{
    // Normal and dynamic clocks sit at the list position of their index, and so do hybrid
    // clocks once they are numbered after the normal ones: try that first.
    if (i < system.clockCount()) {
        ClockVariable* clock = system.getClock(i);
        if (clock != nullptr && static_cast<size_t>(clock->getClockIndex()) == i)
            return clock;
    }
    for (size_t p = 0; p < system.clockCount(); ++p) {
        ClockVariable* clock = system.getClock(p);
        if (clock != nullptr && clock->getClockIndex() >= 0 && static_cast<size_t>(clock->getClockIndex()) == i)
            return clock;
    }
    return nullptr;
}

}  // namespace simulation
