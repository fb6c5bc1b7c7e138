#include "simulation/controllable_openings.h"

#include "model/expr/expression.h"
#include "model/network/edge.h"
#include "model/network/location.h"
#include "model/network/process.h"
#include "model/network/system.h"
#include "model/state/concrete_state.h"
#include "model/state/delay_context.h"
#include "simulation/data_guard.h"

#include <algorithm>
#include <limits>

namespace {

/** The edge only receives: it has synchronisation values and all are negative. */
bool onlyReceives(const Edge& edge)
{
    if (edge.syncValues.empty())
        return false;
    for (const auto& interval : edge.syncValues)
        if (interval.hi >= 0)
            return false;
    return true;
}

}  // namespace

namespace {

/** The least delay after which an edge of a current location of the given side (controllable
 * or not) that sends or is unsynchronised can be taken, its clocks at `rates`. Controllable:
 * only edges that open later count (a positive delay), and edges whose clock guard has no
 * static clock bounds are left out. Environment: an edge that can be taken now counts with 0,
 * and so does one whose clock guard has no static clock bounds (nothing tells when it opens). */
double soonestOpening(const System& system, ConcreteState& state, const std::vector<double>& rates, bool controllable)
{
    constexpr double infinity = std::numeric_limits<double>::infinity();
    double soonest = infinity;
    const size_t n = std::min(system.processCount(), state.locations.size());
    for (size_t i = 0; i < n; ++i) {
        const Location* location = state.getLocation(i);
        const Process* process = system.processAt(i);
        if (location == nullptr || process == nullptr)
            continue;
        const auto index = static_cast<size_t>(location->localIndex);
        if (index >= process->outgoing.size())
            continue;
        for (const auto& shared : process->outgoing[index]) {
            const Edge& edge = *shared;
            if (edge.controllable != controllable || onlyReceives(edge))
                continue;
            const bool bounded = edge.clockGuard && edge.clockGuard->hasStaticClockBounds();
            if (controllable && !bounded)
                continue;
            if (!simulation::dataGuardHolds(edge, state))
                continue;
            if (!bounded) {
                if (!edge.clockGuard)
                    return 0;  // nothing but its data guard: it can be taken now
                soonest = 0;
                continue;
            }
            DelayEvalContext context(&state, &rates);
            context.reset();
            edge.evalClockGuard(context);
            // Enabled now (lower 0), never again (blocked), or opening later.
            const double lower = context.getLower();
            if (context.isBlocked() || !(lower <= context.getUpper()))
                continue;
            if (lower > 0 || !controllable)
                soonest = std::min(soonest, lower);
        }
    }
    return soonest;
}

}  // namespace

double simulation::nextControllableOpening(const System& system, ConcreteState& state,
                                           const std::vector<double>& rates)
{
    if (state.hasCommittedLocation() || state.hasUrgentLocation())
        return std::numeric_limits<double>::infinity();
    return soonestOpening(system, state, rates, true);
}

double simulation::nextEnvironmentOpening(const System& system, ConcreteState& state,
                                          const std::vector<double>& rates)
{
    if (state.hasCommittedLocation() || state.hasUrgentLocation())
        return 0;
    return soonestOpening(system, state, rates, false);
}
