// The concrete simulator's steps: a chosen one, and random ones under the
// uniform and the stochastic semantics.

#include "simulation/simulator_steps.h"

#include "base/random_generator.h"
#include "model/network/system.h"
#include "model/state/concrete_state.h"
#include "model/strategy_interface.h"
#include "simulation/errors.h"
#include "simulation/trace_generator.h"

#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>

namespace {

constexpr double infinity = std::numeric_limits<double>::infinity();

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

/** Nothing to offer: the text says where to look, depending on whether time passes in
 * integration steps in the state. */
[[noreturn]] void noTransition(TraceGenerator& generator, const ConcreteState& state)
{
    ConcreteState copy(state);
    throw NoTransitionAvailableException(generator.hasHybridDynamics(copy) ? simulator_texts::beyond_horizon
                                                                           : simulator_texts::deadlock);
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
                                   Transition transition, double delay, double interval)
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
    generator->step(state, transition, delay);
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
    ConcreteState copy(state);
    const bool hybrid = generator->hasHybridDynamics(copy);
    const EnabledIntervals enabled = computeEnabledIntervals(system, *generator, state, hybrid ? horizon : infinity);
    const size_t n = enabled.transitions.size();
    if (n == 0)
        noTransition(*generator, state);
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

    // Run preparation: the run state is a copy of the given state (dynamic processes as
    // they are in it: the step goes on from the client's state, not from a fresh run).
    g.resetRun();
    ConcreteState& s = g.resetRunState(state);
    s = state;
    s.resize();
    if (strategy)
        strategy->resetRun();
    {
        ConcreteEvalContext context(&s);
        system.onBegin(context);
    }

    const double discretization = params.discretization;
    KahanSum total;
    Transition taken;
    bool ended = false;  // time ran out, or no delay could be proposed
    // Lets a delay pass unless it ends the step: infinite, negative or NaN, or beyond
    // the horizon. Answers whether the step goes on.
    auto pass = [&](double d) {
        if (!(d >= 0) || !std::isfinite(d))
            return false;
        total.add(d);
        if (total.sum > horizon)
            return false;
        if (d != 0)
            g.delay(s, d);
        return true;
    };
    while (!taken && !ended) {
        g.computeRates(s, g.rates);
        bool timePassed = false;
        if (strategy) {
            const double imposed = strategy->chooseDelay(s);
            if (imposed != 0) {
                if (!pass(imposed)) {
                    ended = true;
                    break;
                }
                timePassed = true;
                if (std::isfinite(g.maxDelay))
                    g.maxDelay -= imposed;
            }
            g.strategyMove = g.strategyChoice(s, 0);
            if (g.strategyMove.edge == nullptr)
                g.strategyMove = g.strategyChoice(s, infinity);
        } else {
            g.strategyMove = StrategyMove{};
        }

        for (;;) {
            const TraceGenerator::Step next = g.nextDelay(s);
            const double d = next.delay;
            if (!pass(d)) {
                ended = true;
                break;
            }
            if (d != 0)
                timePassed = true;
            g.zenoTime += d;
            if (g.zenoTime > discretization) {
                g.zenoTime = 0;
                g.zenoCount = 0;
            } else {
                ++g.zenoCount;
            }
            if (std::isfinite(g.maxDelay))
                g.maxDelay -= d;
            if (!next.timeOnly || d == 0)
                break;
            if (g.zenoCount > simulation::zeno_step_limit - 1)
                throw ZenoError(s, static_cast<int32_t>(simulation::zeno_step_limit), g.zenoTime);
        }
        if (ended)
            break;

        if (g.zenoCount > simulation::zeno_step_limit - 1)
            throw ZenoError(s, static_cast<int32_t>(simulation::zeno_step_limit), g.zenoTime);
        if (strategy && g.maxDelay == 0 && timePassed) {
            g.strategyMove = g.strategyChoice(s, infinity);
            g.winner = g.selectProcess(s, false);
        }
        Edge* lead = g.chooseEdge(s);
        if (lead == nullptr)
            throw TimeLockError(system, s, -1);
        Edge* const* transition = g.collectTransition(s, lead);
        ConcreteEvalContext context(&s);
        g.fire(s, context, transition);
        taken = Transition::intern(transition);
    }
    {
        ConcreteEvalContext context(&s);
        system.onEnd(context);
    }
    if (!taken)
        noTransition(g, state);
    return {taken, total.sum};
}
