// The concrete simulator's steps: a chosen one, and random ones under the
// uniform and the stochastic semantics.

#include "simulation/simulator_steps.h"

#include "base/random_generator.h"
#include "model/errors.h"
#include "model/expr/expression.h"
#include "model/network/location.h"
#include "model/network/system.h"
#include "model/state/concrete_state.h"
#include "model/strategy_interface.h"
#include "simulation/errors.h"
#include "simulation/run_loop.h"
#include "simulation/tolerances.h"
#include "simulation/trace_generator.h"

#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

void checkHorizon(double horizon)
{
    if (std::isnan(horizon))
        throw std::logic_error(simulator_texts::horizon_nan);
    if (horizon < 0)
        throw std::logic_error(simulator_texts::horizon_negative);
}

/** The generator of one command, with the strategy attached. */
std::unique_ptr<TraceGenerator> makeGenerator(System& system, const std::shared_ptr<StrategyInterface>& strategy,
                                              const StatisticalParameters& params)
{
    auto generator = std::make_unique<TraceGenerator>(system, params);
    generator->strategy = strategy;
    return generator;
}

/** Nothing to offer. Where time can pass, a transition may still open beyond the horizon
 * the client looked at, and the text says so; where it cannot, the state is a deadlock. */
[[noreturn]] void noTransition(bool timeCanPass)
{
    throw NoTransitionAvailableException(timeCanPass ? simulator_texts::beyond_horizon : simulator_texts::deadlock);
}

/** Time can pass in the state: the largest delay it allows (the "maxDelay" of the
 * successor reply: invariants, urgent and committed locations, urgent synchronisations
 * enabled now) is not 0. The windows up to delay 0 are enough to see an urgent
 * synchronisation that stops time now. It is the model's question: the strategy the step
 * follows is not asked (its windows do not bound the delay, and a strategy that cannot list
 * windows must still let a step that found nothing say why). */
bool timeCanPass(System& system, TraceGenerator& generator, const ConcreteState& state)
{
    return modelEnabledIntervals(system, generator, state, 0).maxDelay > 0;
}

/** The delay of a chosen step must keep the source locations' invariants: a transition
 * taken after the invariant has ended time would leave a state that no run reaches. */
void checkInvariantsAfterDelay(System& system, ConcreteState& state)
{
    ConcreteEvalContext context(&state);
    int32_t failing = -1;
    if (system.checkInvariants(context, &failing))
        return;
    const Location* location = failing >= 0 ? state.getLocation(static_cast<size_t>(failing)) : nullptr;
    throw CannotEvaluateExpression("Invariant not satisfied",
                                   location != nullptr ? location->invariant->position : QOVA::position_t::unknown(),
                                   std::string(), -1);
}

/** Compensated (Kahan) sum of the delays of a step. */
struct KahanSum
{
    double sum = 0;
    double compensation = 0;
    void add(double x)
    {
        const double y = x - compensation;
        const double t = sum + y;
        compensation = (t - sum) - y;
        sum = t;
    }
};

/** Observer of the stochastic step's run: every proposed delay passes uncut and is summed,
 * the first transition ends the run. A delay that is infinite (or NaN), that takes the sum
 * beyond the horizon, or that comes after too many integration steps ends the run without
 * a transition and without passing. */
struct FirstTransition
{
    explicit FirstTransition(double horizon): horizon(horizon) {}

    std::pair<bool, double> beforeDelay(const ConcreteState&, const std::vector<double>&, double d)
    {
        if (!std::isfinite(d) || ++delays > simulation::simulator_integration_steps)
            return {false, 0.0};
        KahanSum next = total;
        next.add(d);
        if (next.sum > horizon)
            return {false, 0.0};
        total = next;
        return {true, d};
    }
    bool afterDelay(const ConcreteState&, int64_t, double) { return true; }
    void onTransition(const ConcreteState&, Edge* const*) {}
    bool afterTransition(const ConcreteState&, Edge* const* transition)
    {
        taken = Transition::intern(transition);
        return false;
    }

    double horizon;
    KahanSum total;
    long delays = 0;   ///< delays proposed so far
    Transition taken;  ///< the first transition; null while none
};

}  // namespace

double drawDelayWithin(const TimeWindows& windows, base::RandomGenerator& draws)
{
    if (windows.empty())
        throw std::logic_error("No window to draw a delay from");
    const TimeWindow& last = windows.back();
    if (!(std::fabs(last.finish) <= std::numeric_limits<double>::max())) {
        const double u = draws.uniform01();
        return last.start + 10.0 * (1.0 / (1.0 - u));
    }
    double total = 0;
    for (const TimeWindow& w : windows)
        total += w.finish - w.start;
    if (!(total > 0)) {
        // Points only: each is as likely as the others.
        const auto index = windows.size() == 1 ? 0u : draws.uniformInt(static_cast<uint32_t>(windows.size() - 1));
        return windows[index].start;
    }
    const double u = draws.uniform01();
    double offset = u * total;
    const TimeWindow* chosen = nullptr;
    for (const TimeWindow& w : windows) {
        const double length = w.finish - w.start;
        if (!(length > 0))
            continue;  // a point has no share of the length
        chosen = &w;
        if (offset < length)
            break;
        offset -= length;
    }
    // Rounding may leave the offset at the end of the last window with a length.
    return std::min(chosen->start + offset, chosen->finish);
}

EnabledIntervals concreteSuccessor(System& system, const std::shared_ptr<StrategyInterface>& strategy,
                                   const StatisticalParameters& params, ConcreteState& state,
                                   Transition transition, double delay, double interval,
                                   const simulation::SimulatorWatch& watch)
{
    if (!std::isfinite(delay))
        throw std::logic_error(simulator_texts::delay_not_finite);
    if (delay < 0)
        throw std::logic_error(simulator_texts::delay_negative);
    if (std::isnan(interval))
        throw std::logic_error(simulator_texts::interval_nan);
    if (interval < 0)
        throw std::logic_error(simulator_texts::interval_negative);
    auto generator = makeGenerator(system, strategy, params);
    generator->watch = watch;
    // The delay first, then the source invariants, then the transition: with or without
    // one, a delay past an invariant is refused alike.
    generator->step(state, Transition::empty(), delay);
    checkInvariantsAfterDelay(system, state);
    if (transition && !transition.isEmpty())
        generator->step(state, transition, 0);
    return computeEnabledIntervals(system, *generator, state, interval);
}

RandomStep concreteRandomStep(System& system, const std::shared_ptr<StrategyInterface>& strategy,
                              const StatisticalParameters& params, const ConcreteState& state, int32_t semantics,
                              double horizon)
{
    switch (semantics) {
    case 0: return uniformRandomStep(system, strategy, params, state, horizon);
    case 1: return stochasticRandomStep(system, strategy, params, state, horizon);
    default: throw std::logic_error(simulator_texts::unknown_semantics);
    }
}

RandomStep uniformRandomStep(System& system, const std::shared_ptr<StrategyInterface>& strategy,
                             const StatisticalParameters& params, const ConcreteState& state, double horizon)
{
    checkHorizon(horizon);
    auto generator = makeGenerator(system, strategy, params);
    base::RandomGenerator draws;
    // Only the windows up to the horizon count. Where time cannot pass, every window is
    // the delay 0, which no horizon cuts.
    const EnabledIntervals enabled = computeEnabledIntervals(system, *generator, state, horizon);
    const size_t n = enabled.transitions.size();
    if (n == 0)
        noTransition(enabled.maxDelay > 0);
    const size_t index = n == 1 ? 0 : draws.uniformInt(static_cast<uint32_t>(n - 1));
    const EnabledTransition& chosen = enabled.transitions[index];
    return {chosen.transition, drawDelayWithin(chosen.windows, draws)};
}

RandomStep stochasticRandomStep(System& system, const std::shared_ptr<StrategyInterface>& strategy,
                                const StatisticalParameters& params, const ConcreteState& state, double horizon)
{
    checkHorizon(horizon);
    auto owned = makeGenerator(system, strategy, params);
    TraceGenerator& g = *owned;

    // Run preparation. The run state is a copy of the given state with its dynamic processes
    // as they are: the step goes on from the client's state, not from a fresh run.
    g.resetRun();
    ConcreteState& s = g.resetRunState(state);
    s = state;
    s.resize();
    if (strategy)
        strategy->resetRun();
    ConcreteEvalContext context(&s);
    system.onBegin(context);
    FirstTransition observer(horizon);
    simulation::runLoop(g, s, observer, observer);
    system.onEnd(context);
    if (!observer.taken)
        noTransition(timeCanPass(system, g, state));
    return {observer.taken, observer.total.sum};
}
