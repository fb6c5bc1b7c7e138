#pragma once
// Test helper of the simulation checker: the stage over a compiled simulate
// query, given its properties in the launcher's order.

#include "smc/checker_stage_test_util.h"
#include "smc/proba_simulator.h"

#include <vector>

namespace smc_testing {

struct SimulatorStage : CheckerStage<smc::ProbaSimulator>
{
    using CheckerStage::CheckerStage;

    const std::vector<ObservedExpression>& observed() const { return job->simulation->expressions; }
    const std::vector<Trajectory>& runs(size_t expression = 0) const { return observed().at(expression).trajectories; }
};

} // namespace smc_testing
