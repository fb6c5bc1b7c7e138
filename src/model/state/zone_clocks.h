#pragma once
// Which clock bounds a symbolic state's zone takes.
//
// The zone holds the normal clocks only. The hybrid clocks are numbered after them
// (System::renumberHybridClocks), so a bound on a hybrid clock names a row or column
// the zone does not have: it is no zone constraint. Every symbolic evaluation takes
// such a bound as holding and leaves the zone as the bounds on its own clocks make it
// (a model with one is for the random runs; the symbolic queries refuse it before they
// search). SymbolicState::tighten and SymbolicState::satisfies, through which every
// evaluation on a symbolic state narrows or tests its zone, and the contexts that
// record constraints for later (StepBackContext, ConstraintRecorderContext) apply
// this rule, and nothing else hands a model's bound to the zone library.

#include "dbm/constraints.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zone_clocks
{
/** Whether x_i - x_j names clocks of a zone of dimension dim only (a negative index never does). */
inline bool within(int32_t i, int32_t j, uint32_t dim) noexcept
{
    return static_cast<uint32_t>(i) < dim && static_cast<uint32_t>(j) < dim;
}

/** Whether the constraint names clocks of a zone of dimension dim only. */
inline bool within(const dbm::clock_constraint_t& c, uint32_t dim) noexcept { return c.i < dim && c.j < dim; }

/** Appends to out, in order, the constraints that name clocks of a zone of dimension dim only. */
inline void appendWithin(std::vector<dbm::clock_constraint_t>& out, const dbm::clock_constraint_t* constraints,
                         size_t count, uint32_t dim)
{
    for (size_t k = 0; k < count; ++k)
        if (within(constraints[k], dim))
            out.push_back(constraints[k]);
}
}  // namespace zone_clocks
