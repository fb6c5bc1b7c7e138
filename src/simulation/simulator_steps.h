#pragma once
// The concrete simulator's steps: a chosen delay and transition, and a random
// step under the uniform (0) or the stochastic (1) semantics. Each builds its
// own run generator (taking the next seed of the process-wide counter).
//
// Numbers from the client are checked before anything is built: a delay must
// be finite and not negative, an interval or a horizon not NaN and not
// negative (std::logic_error with the texts below). An infinite interval or
// horizon asks for every window; for a model whose clocks are integrated it
// is refused, since the windows are found step by step up to it.

#include "model/state/transition.h"
#include "simulation/enabled_intervals.h"
#include "simulation/simulator_texts.h"
#include "simulation/simulator_watch.h"

#include <cstdint>
#include <memory>

namespace base {
class RandomGenerator;
}
class ConcreteState;
class StrategyInterface;
class System;
struct StatisticalParameters;

struct RandomStep
{
    Transition transition;  ///< interned
    double delay = 0;
};

/** A delay within the windows (sorted, disjoint, not empty): uniform over their total length,
 * where a point has no share unless all windows are points (then one of them, uniformly);
 * when the last window is unbounded, its start + 10 / (1 - u), u uniform on [0, 1). */
double drawDelayWithin(const TimeWindows& windows, base::RandomGenerator& draws);

/** Lets the delay pass, takes the transition (checked) and answers what is enabled next,
 * up to the interval. The state becomes the successor. A delay after which an invariant of
 * the source locations fails is refused ("Invariant not satisfied", at the invariant), with
 * a transition as without one. The watch is called after every integration step (of the
 * delay and of the windows' search); it may stop the step by throwing, which leaves the state
 * part of the way. */
EnabledIntervals concreteSuccessor(System& system, const std::shared_ptr<StrategyInterface>& strategy,
                                   const StatisticalParameters& params, ConcreteState& state,
                                   Transition transition, double delay, double interval,
                                   const simulation::SimulatorWatch& watch = {});

/** A random step under semantics 0 (uniform) or 1 (stochastic); the state is not changed.
 * Nothing within the horizon: NoTransitionAvailableException, with the beyond-horizon text
 * when time can pass in the state (its largest delay is not 0), else the deadlock text. */
RandomStep concreteRandomStep(System& system, const std::shared_ptr<StrategyInterface>& strategy,
                              const StatisticalParameters& params, const ConcreteState& state, int32_t semantics,
                              double horizon);

/** Semantics 0: a transition drawn uniformly among the ones enabled within the horizon, and
 * a delay drawn within its windows up to the horizon (uniform over their total length; with
 * an infinite horizon, beyond the start of an unbounded last window, start + 10 / (1 - u)). */
RandomStep uniformRandomStep(System& system, const std::shared_ptr<StrategyInterface>& strategy,
                             const StatisticalParameters& params, const ConcreteState& state, double horizon);

/** Semantics 1: the first transition of a run of the stochastic semantics from the state,
 * with the time that passed before it; none within the horizon is refused. */
RandomStep stochasticRandomStep(System& system, const std::shared_ptr<StrategyInterface>& strategy,
                                const StatisticalParameters& params, const ConcreteState& state, double horizon);
