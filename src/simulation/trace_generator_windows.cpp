// The windows of delay the concrete simulator shows: for every outgoing edge of
// the current locations (guard under the current rates, target invariant,
// horizon; integrated step by step for hybrid models), and the windows an
// attached strategy allows for a transition.

#include "simulation/trace_generator.h"

#include "base/double_limits.h"
#include "model/expr/expression.h"
#include "model/network/edge.h"
#include "model/network/interval_set.h"
#include "model/network/location.h"
#include "model/network/process.h"
#include "model/network/system.h"
#include "model/state/concrete_state.h"
#include "model/state/delay_context.h"
#include "model/strategy_interface.h"
#include "simulation/rate_reset_context.h"
#include "simulation/simulator_texts.h"
#include "simulation/tolerances.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <tuple>

namespace {

using base::infinity;

/** The values >= 0 among the synchronisation values of the current locations of the static
 * processes: the channels some current location can send on. */
IntervalSet sendableChannels(const System& system, const ConcreteState& state)
{
    IntervalSet all;
    for (size_t p = 0; p < system.processes.size(); ++p) {
        const Location* location = state.getLocation(p);
        if (location != nullptr)
            all.unite(location->syncValues);
    }
    IntervalSet sends;
    for (const IntervalSet::Interval& i : all) {
        if (i.hi >= 0)
            sends.insert(std::max(i.lo, 0), i.hi);
    }
    return sends;
}

/** The edge synchronises on an urgent channel in the state. */
bool isUrgent(const System& system, const Edge& edge, ConcreteState& state)
{
    if (edge.syncValues.empty())
        return false;
    ConcreteEvalContext context(&state);
    const int32_t value = edge.sync->evaluate(context);
    const int32_t id = value < 0 ? -value : value;
    return id != 0 && static_cast<size_t>(id) <= system.channelCount() && system.channelById(id).urgent;
}

/** Every non-empty [max from, min to] of a window of a with one of b, in order: the list
 * whose current window ends first moves on (b's on equal ends). */
DelayWindows intersect(const DelayWindows& a, const DelayWindows& b)
{
    DelayWindows out;
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        const double from = std::max(a[i].from, b[j].from);
        const double to = std::min(a[i].to, b[j].to);
        if (from <= to)
            out.push_back({from, to});
        if (a[i].to < b[j].to)
            ++i;
        else
            ++j;
    }
    return out;
}

}  // namespace

std::vector<EdgeWindows> TraceGenerator::edgeWindows(const ConcreteState& state, double horizon)
{
    if (std::isnan(horizon))
        throw std::logic_error(simulator_texts::horizon_nan);
    lastStep = nextStep = params->discretization;
    ConcreteState s(state);
    snapshotRates(s);
    hybrid = hasHybridDynamics(s);
    const double bound = invariantBound(s);
    if (slots.size() < system->processCount())
        slots.resize(system->processCount());

    std::vector<EdgeWindows> entries;
    const size_t statics = system->processes.size();
    for (size_t p = 0; p < statics; ++p) {
        const Location* location = s.getLocation(p);
        if (location == nullptr)
            continue;
        const Process& process = *system->processes[p];
        for (const std::shared_ptr<Edge>& edge : process.outgoing[static_cast<size_t>(location->localIndex)])
            entries.push_back({edge.get(), {}, location->committed});
    }
    if (entries.empty())
        return entries;

    const auto time = static_cast<size_t>(system->timeClock);
    const double t0 = s.clockValues()[time];
    const double end = std::min(horizon, bound) + t0;
    // Integrated windows are found step by step up to the end: without one the search
    // would never finish.
    if (hybrid && !std::isfinite(end))
        throw std::logic_error(simulator_texts::horizon_not_finite);
    const IntervalSet sends = sendableChannels(*system, s);

    ConcreteState target(s);         // the state after an edge's update
    std::vector<double> targetRates; // the rates with the edge's assigned clocks stopped
    long integrated = 0;             // integration steps taken
    for (;;) {
        const double t = s.clockValues()[time];
        snapshotRates(s);
        std::tie(lastStep, nextStep) = integrate(s, nextStep, nextStep);
        // Where the delay from this state ends: the horizon or the invariants' end (read from
        // this state: in an integrated location invariantBound does not know it).
        double delayEnd = end - t;
        for (size_t p = 0; p < statics; ++p) {
            const Location* location = s.getLocation(p);
            if (location == nullptr)
                continue;
            DelayEvalContext invariant(&s, &rates);
            if (location->invariant->evaluate(invariant) == 0)
                return {};
            delayEnd = std::min(delayEnd, invariant.getUpper());
        }
        const double limit =
            hybrid ? std::min(delayEnd, lastStep + simulation::integration_step_slack) : delayEnd;
        const double elapsed = t - t0;
        for (EdgeWindows& entry : entries) {
            Edge& edge = *entry.edge;
            if (!edge.syncValues.empty() && edge.syncValues.getIntervals().back().hi < 0) {
                // A receiver is of use only when some current location can send on its channel.
                ConcreteEvalContext discrete(&s);
                const int32_t value = edge.sync->evaluate(discrete);
                if (!sends.contains(-value))
                    continue;
            }
            DelayEvalContext guard(&s, &rates);
            DelayWindow window = enabledWindow(edge, guard, limit);
            if (window.empty())
                continue;
            if (window.from == 0 && window.to == 0 && !guard.isBlocked() && isUrgent(*system, edge, s)) {
                // An urgent synchronisation enabled now is answered with delay 0 alone. Its
                // partner may only be enabled later, and the pair must then still be found:
                // the whole window is kept, and the urgency cuts the combined transitions.
                window.to = guard.getUpper();
            }
            target = s;
            targetRates = rates;
            RateResetContext reset(&target, &targetRates);
            edge.update->evaluate(reset);
            if (edge.target->invariant->evaluate(reset) == 0 && reset.getLower() == 0)
                continue;
            const double from = std::max(reset.getLower(), window.from) + elapsed;
            const double to = std::min({limit, reset.getUpper(), window.to}) + elapsed;
            mergeWindow(entry.windows, {from, to});
        }
        if (!hybrid || ++integrated >= simulation::simulator_integration_steps)
            break;
        // A step that reaches the delay's end has covered the delay: past it there is no moment
        // to look at (past the invariants' end the invariant fails).
        if (lastStep >= delayEnd)
            break;
        delay(s, lastStep);
        checkIntegration(s);
        if (end <= s.clockValues()[time])
            break;
    }
    entries.erase(std::remove_if(entries.begin(), entries.end(),
                                 [](const EdgeWindows& e) { return e.windows.empty(); }),
                  entries.end());
    return entries;
}

DelayWindows TraceGenerator::strategyWindows(const ConcreteState& state, Transition transition, double horizon)
{
    DelayWindows windows;
    if (!strategy || !(horizon >= 0))
        return windows;
    ConcreteState s(state);
    double t = 0;
    // Bounded by the number of answers: a strategy whose windows keep coming (or a horizon
    // without end) cannot hold the search for ever.
    for (long asked = 0; asked < simulation::strategy_window_steps && horizon >= t; ++asked) {
        s = state;
        if (t != 0) {
            if (hasHybridDynamics(s)) {
                computeRates(s, rates);
                integrateOver(s, t);
            } else {
                plainDelay(s, t);
            }
        }
        const StrategyInterface::Window w = strategy->transitionWindow(s, transition);
        if (!w.valid)
            break;
        const DelayWindow window{t + w.lower, t + w.upper};
        // Answers come in time order: most windows go at the end (a full merge each time
        // would make a long search quadratic).
        if (!window.empty() && (windows.empty() || std::nexttoward(windows.back().to, infinity) < window.from))
            windows.push_back(window);
        else
            mergeWindow(windows, window);
        const double next = t + w.first + simulation::delay_cut;
        // A window that reaches the horizon and starts no later than the next question
        // covers everything later answers could add.
        if (t + w.lower <= t + w.upper && t + w.upper >= horizon && next >= t + w.lower)
            break;
        if (!(next > t) || !std::isfinite(next))
            break;  // no progress, or nothing further to ask
        t = next;
    }
    return windows;
}

void TraceGenerator::restrictToStrategy(const ConcreteState& state, std::vector<TransitionWindows>& entries,
                                        double horizon)
{
    if (!strategy)
        return;
    for (TransitionWindows& entry : entries) {
        if (entry.windows.empty())
            continue;
        const DelayWindows allowed =
            strategyWindows(state, entry.transition, std::min(horizon, entry.windows.back().to));
        entry.windows = intersect(entry.windows, allowed);
    }
    entries.erase(std::remove_if(entries.begin(), entries.end(),
                                 [](const TransitionWindows& e) { return e.windows.empty(); }),
                  entries.end());
}
