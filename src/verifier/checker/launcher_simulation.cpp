// Launcher of simulation queries (kinds 11 and 12): the "proba-simulator"
// engine generates the runs and records the observed expressions'
// trajectories into the job's SimulationJob. Unlike the other statistical
// launchers it starts from the job's start state when the client supplied one
// ("modelCheckState"): the state's discrete part is taken as it is and one
// valuation of its zone gives the clock values, clock by clock; the clocks
// outside the zone start at 0.
//
// Clean-up holds on every path: a prepared engine is finished, the stop target
// cleared and the engine deleted, also when the engine throws.

#include "verifier/checker/model_checker.h"

#include "base/errors.h"
#include "dbm/fed.h"
#include "model/expr/expression.h"
#include "model/network/system.h"
#include "model/state/concrete_state.h"
#include "model/state/symbolic_state.h"
#include "pipeline/keys.h"
#include "pipeline/pipeline.h"
#include "verifier/filter_configuration.h"
#include "verifier/stages/stop_sinks.h"

#include <algorithm>
#include <memory>
#include <vector>

namespace {

/** The concrete start state of a simulation from a client-supplied symbolic state: its
 * discrete part, and the clocks of its zone at one valuation inside it (clock i of the zone
 * is clock index i). */
std::unique_ptr<ConcreteState> concreteStartState(System& system, const SymbolicState& start)
{
    // Not the System's initial state: its invariant need not hold here.
    auto state = std::make_unique<ConcreteState>(&system);
    state->resize();
    static_cast<DiscreteState&>(*state) = static_cast<const DiscreteState&>(start);
    const uint32_t dim = start.zone.getDimension();
    if (dim == 0)
        return state;
    std::vector<double> valuation(dim, 0.0);
    start.zone.findValuation(valuation.data(), dim);
    const size_t clocks = std::min<size_t>(dim, state->getClockCount());
    double* values = state->clockValues();
    // The reference clock stays 0: the valuation is read relative to it.
    for (size_t i = 1; i < clocks; ++i)
        values[i] = valuation[i] - valuation[0];
    return state;
}

} // namespace

RunResult ModelChecker::checkSimulation()
{
    assert(job && system && "checkSimulation needs a job and a System");
    namespace k = pipeline::key;
    std::unique_ptr<pipeline::Connectable> stage(configuration.get(engine_name::PROBA_SIMULATOR));
    auto* engine = dynamic_cast<pipeline::Filter<ConcreteState, bool>*>(stage.get());
    if (engine == nullptr)
        throw Bug(checker_text::UNSUPPORTED_PROPERTY);

    SimpleStop sink;
    engine->connect(&sink);
    // The engine takes its observed expressions from the job: the expression it is sent
    // is a constant 0.
    auto zero = std::make_shared<Constant>(0);
    std::shared_ptr<StrategyInterface> strategy = findStrategy(*job);
    stage->setProperty(k::SYSTEM, system.get());
    stage->setProperty(k::SILENT, &options.silenceProgress);
    stage->setProperty(k::JOB, job.get());
    stage->setProperty(k::EXPRESSION, zero.get());
    stage->setProperty(k::FEEDBACK, &message);
    stage->setProperty(k::STRATEGY, strategy.get());
    stage->setProperty(k::SMCOPTIONS, &options.smc);
    stage->setProperty(k::OPTIONTRACE, &options.traceKind);
    if (job->statistics)
        stage->setProperty(k::STATISTICS, job->statistics.get());

    struct ClearStopTarget
    {
        pipeline::Connectable*& target;
        ~ClearStopTarget() { target = nullptr; }
    } clearStopTarget{stopTarget};
    stopTarget = stage.get();

    stage->prepare();
    try {
        std::unique_ptr<ConcreteState> initial = job->getStartState() != nullptr
                                                     ? concreteStartState(*system, *job->getStartState())
                                                     : ConcreteState::makeInitial(*system);
        engine->put(initial.get());
    } catch (...) {
        try {
            stage->finish();
        } catch (...) {
            // The engine's own error is the one that passes on.
        }
        throw;
    }
    stage->finish();
    return {static_cast<uint8_t>(sink.getValue() ? 1 : 0), -1, -1};
}
