#pragma once
// The value horizon of a concrete state: how the clocks and variables evolve
// if time passes without any transition, up to a horizon, as plot series.

#include "simulation/simulator_watch.h"
#include "simulation/trajectory.h"

#include <memory>
#include <string>
#include <vector>

class ConcreteState;
class StrategyInterface;
class System;
struct StatisticalParameters;

struct HorizonSeries
{
    std::string title;               ///< the clock's or variable's name
    std::string type = "pl";
    std::string colour = "red";
    const Trajectory* points = nullptr;  ///< one trajectory of the same result
};

struct HorizonResult
{
    HorizonResult() = default;
    HorizonResult(const HorizonResult& other);
    HorizonResult(HorizonResult&& other) noexcept;
    HorizonResult& operator=(const HorizonResult& other);
    HorizonResult& operator=(HorizonResult&& other) noexcept;

    std::vector<PendingPoint> pending;  ///< entry i belongs to clock i
    std::vector<Trajectory> clocks;
    std::vector<Trajectory> integers;
    std::vector<Trajectory> doubles;
    std::vector<Trajectory> metas;
    std::vector<HorizonSeries> series;  ///< refers to this result's own trajectories
};

/** The value series of the state over the horizon; the state is not changed. The watch is
 * called after every integration step with the points the clocks' series hold, and once the
 * series are complete with the points of all of them; it may stop the work by throwing. */
HorizonResult concreteHorizon(System& system, const std::shared_ptr<StrategyInterface>& strategy,
                              const StatisticalParameters& params, const ConcreteState& state, double horizon,
                              const simulation::SimulatorWatch& watch = {});

void recordClockValues(HorizonResult& result, const ConcreteState& state, double resolution);
void recordDiscreteValues(HorizonResult& result, const ConcreteState& state);
