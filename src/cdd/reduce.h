#pragma once
// Reduction of clock decision diagrams and the feasibility test under it.
//
// A path of a diagram is a conjunction of difference constraints; it is
// feasible when the constraint graph (an edge a -> b of weight w for
// x_a - x_b within w) has no negative cycle, a cycle of value 0 with a strict
// bound counting as negative. Reduction keeps exactly the feasible intervals.

#include <cstdint>
#include <utility>
#include <vector>

#include "cdd/cdd.h"

namespace cdd
{
/** The constraints of the current path, tested incrementally: potentials are
 * kept so that every edge holds; an added edge that holds needs no work, one
 * that breaks them makes the next check relax from the present potentials. */
class FeasibilityContext
{
public:
    explicit FeasibilityContext(uint32_t clocks);
    /** x_a - x_b within w. */
    void addEdge(uint32_t a, uint32_t b, dbm::packed_bound_t w);
    /** Drops the most recent edge of a. */
    void removeEdge(uint32_t a);
    /** True when the edges admit a valuation. */
    bool check();

private:
    uint32_t n;
    std::vector<std::vector<std::pair<uint32_t, dbm::packed_bound_t>>> edges;
    std::vector<int64_t> value;
    std::vector<int32_t> strict;
    bool dirty = false;
};

/** d without infeasible intervals (uncounted). The reduction of a diagram without
 * infeasible paths is the very same reference. */
Ref reduce(Ref d);
/** The reduction of a op b (op 0 and, 1 xor). */
Ref applyReduce(Ref a, Ref b, uint32_t op);
/** d with neighbouring intervals merged where they agree on every valuation that
 * the merged diagram's own paths allow (the same set, fewer intervals). */
Ref mergeIntervals(Ref d);

}  // namespace cdd
