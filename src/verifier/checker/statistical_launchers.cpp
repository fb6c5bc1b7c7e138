// Launchers of the statistical engines. A statistical query is decided by an
// engine stage made from the registry (the engines live in a library above the
// verifier and register themselves by name): the launcher connects a SimpleStop
// to it, sends its properties, makes it the stop target (so that an
// interruption reaches it as "verifier:STOP"), prepares it, puts the System's
// initial concrete state in once (the engine makes all its runs inside that
// call) and reads the verdict from the sink. The figures of the check come back
// through the job, the short texts through the checker's result text.
//
// Clean-up holds on every path: the initial state is destroyed, a prepared
// engine is finished, the stop target cleared and the engine deleted, also
// when the engine (or the making of the initial state) throws.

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
#include <cassert>
#include <memory>
#include <vector>

namespace {

/** The concrete start state of a check from a client-supplied symbolic state: its discrete
 * part, and one valuation of its zone written as given, clock i of the zone being clock i of
 * the state (read relative to the reference clock, which stays 0). Not the System's initial
 * state: its invariant need not hold here. */
std::unique_ptr<ConcreteState> concreteStartState(System& system, const SymbolicState& start)
{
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
    for (size_t i = 1; i < clocks; ++i)
        values[i] = valuation[i] - valuation[0];
    return state;
}

} // namespace

bool ModelChecker::launchEngine(const char* engineName,
                                const std::function<void(pipeline::Connectable&)>& sendProperties,
                                bool fromJobStart)
{
    namespace k = pipeline::key;
    std::unique_ptr<pipeline::Connectable> stage(configuration.get(engineName));
    auto* engine = dynamic_cast<pipeline::Filter<ConcreteState, bool>*>(stage.get());
    if (engine == nullptr)
        throw Bug(checker_text::UNSUPPORTED_PROPERTY);

    SimpleStop sink;
    engine->connect(&sink);
    stage->setProperty(k::SYSTEM, system.get());
    stage->setProperty(k::SILENT, &options.silenceProgress);
    stage->setProperty(k::JOB, job.get());
    sendProperties(*stage);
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
        const SymbolicState* start = fromJobStart ? job->getStartState() : nullptr;
        std::unique_ptr<ConcreteState> initial =
            start != nullptr ? concreteStartState(*system, *start) : ConcreteState::makeInitial(*system);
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
    return sink.getValue();
}

void ModelChecker::sendSmcProperties(pipeline::Connectable& stage, Expression* expression, bool sendBound,
                                     StrategyInterface* strategy)
{
    namespace k = pipeline::key;
    stage.setProperty(k::EXPRESSION, expression);
    if (sendBound)
        stage.setProperty(k::PROBABILITY_BOUND, &job->probabilityBound);
    stage.setProperty(k::FEEDBACK, &message);
    stage.setProperty(k::STRATEGY, strategy);
    stage.setProperty(k::SMCOPTIONS, &options.smc);
    stage.setProperty(k::OPTIONTRACE, &options.traceKind);
}

RunResult ModelChecker::checkProbability()
{
    assert(job && system && "checkProbability needs a job and a System");
    const std::shared_ptr<Expression> predicate = job->getArgument(0);
    const std::shared_ptr<StrategyInterface> strategy = findStrategy(*job);
    bool found = launchEngine(engine_name::PROBA_CHECKER, [&](pipeline::Connectable& stage) {
        sendSmcProperties(stage, predicate.get(), true, strategy.get());
    });
    // An estimate over the number of runs the query fixes is the result the query asked
    // for, also when its interval is wider than epsilon: it is reported with its interval
    // rather than as a failed property.
    const int32_t kind = job->getKind();
    const bool estimation = kind == checker_kind::PROBA_BOX || kind == checker_kind::PROBA_DIAMOND;
    if (!found && estimation && job->requestedRuns > 0 && job->runs >= static_cast<uint64_t>(job->requestedRuns))
        found = true;
    return {static_cast<uint8_t>(found ? 1 : 0), -1, -1};
}

RunResult ModelChecker::checkExpectedValue()
{
    assert(job && system && "checkExpectedValue needs a job and a System");
    const std::shared_ptr<Expression> observed = job->getArgument(0);
    const std::shared_ptr<StrategyInterface> strategy = findStrategy(*job);
    const bool found = launchEngine(engine_name::PROBA_E_CHECKER, [&](pipeline::Connectable& stage) {
        sendSmcProperties(stage, observed.get(), false, strategy.get());
    });
    return {static_cast<uint8_t>(found ? 1 : 0), -1, -1};
}
