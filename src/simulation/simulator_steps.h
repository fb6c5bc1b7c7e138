#pragma once
// The concrete simulator's steps: a chosen delay and transition, and a random
// step under the uniform (0) or the stochastic (1) semantics. Each builds its
// own run generator (taking the next seed of the process-wide counter).

#include "model/state/transition.h"
#include "simulation/enabled_intervals.h"

#include <cstdint>
#include <memory>

class ConcreteState;
class StrategyInterface;
class System;
struct StatisticalParameters;

struct RandomStep
{
    Transition transition;  ///< interned
    double delay = 0;
};

/** Lets the delay pass, takes the transition (checked) and answers what is enabled next,
 * up to the interval. The state becomes the successor. */
EnabledIntervals concreteSuccessor(System& system, const std::shared_ptr<StrategyInterface>& strategy,
                                   const StatisticalParameters& params, ConcreteState& state,
                                   Transition transition, double delay, double interval);

/** A random step under semantics 0 (uniform) or 1 (stochastic); the state is not changed. */
RandomStep concreteRandomStep(System& system, const std::shared_ptr<StrategyInterface>& strategy,
                              const StatisticalParameters& params, const ConcreteState& state, int32_t semantics,
                              double horizon);

RandomStep uniformRandomStep(System& system, const std::shared_ptr<StrategyInterface>& strategy,
                             const StatisticalParameters& params, const ConcreteState& state, double horizon);

RandomStep stochasticRandomStep(System& system, const std::shared_ptr<StrategyInterface>& strategy,
                                const StatisticalParameters& params, const ConcreteState& state, double horizon);
