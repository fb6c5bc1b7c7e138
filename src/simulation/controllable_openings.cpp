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

double simulation::nextControllableOpening(const System& system, ConcreteState& state,
                                           const std::vector<double>& rates)
{
    constexpr double infinity = std::numeric_limits<double>::infinity();
    if (state.hasCommittedLocation() || state.hasUrgentLocation())
        return infinity;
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
            if (!edge.controllable || onlyReceives(edge) || !edge.clockGuard ||
                !edge.clockGuard->hasStaticClockBounds())
                continue;
            if (!dataGuardHolds(edge, state))
                continue;
            DelayEvalContext context(&state, &rates);
            context.reset();
            edge.evalClockGuard(context);
            // Enabled now (lower 0), never again (blocked), or opening later.
            const double lower = context.getLower();
            if (lower > 0 && !context.isBlocked() && lower <= context.getUpper())
                soonest = std::min(soonest, lower);
        }
    }
    return soonest;
}
