// Launcher of simulation queries (kinds 11 and 12): the "proba-simulator"
// engine generates the runs and records the observed expressions'
// trajectories into the job's SimulationJob. Unlike the other statistical
// launchers it starts from the job's start state when the client supplied one
// ("modelCheckState"): the state's discrete part is taken as it is and one
// valuation of its zone gives the clock values, clock by clock; the clocks
// outside the zone start at 0.
//
// The launch itself (start state, clean-up on every path) is
// ModelChecker::launchEngine.

#include "verifier/checker/model_checker.h"

#include "model/expr/expression.h"
#include "pipeline/pipeline.h"

#include <cassert>
#include <memory>

RunResult ModelChecker::checkSimulation()
{
    assert(job && system && "checkSimulation needs a job and a System");
    // The engine takes its observed expressions from the job: the expression it is sent is a
    // constant 0.
    const auto zero = std::make_shared<Constant>(0);
    const std::shared_ptr<StrategyInterface> strategy = findStrategy(*job);
    const bool found = launchEngine(
        engine_name::PROBA_SIMULATOR,
        [&](pipeline::Connectable& stage) { sendSmcProperties(stage, zero.get(), false, strategy.get()); },
        true);
    return {static_cast<uint8_t>(found ? 1 : 0), -1, -1};
}
