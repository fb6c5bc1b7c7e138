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
#include "model/expr/expression.h"
#include "model/network/system.h"
#include "model/state/concrete_state.h"
#include "pipeline/keys.h"
#include "pipeline/pipeline.h"
#include "verifier/filter_configuration.h"
#include "verifier/stages/stop_sinks.h"

#include <memory>

namespace {

/** What a launch needs of the checker. */
struct Launch
{
    FilterConfiguration& registry;
    System& system;
    VerificationOptions& options;
    AbstractJob& job;
    std::string& feedback;
    std::shared_ptr<StrategyInterface> strategy;
    pipeline::Connectable*& stopTarget;
};

/** Makes, runs and deletes the engine of that name; answers the verdict it put into the sink.
 * sendBound: the engine receives the job's probability bound. */
bool launchEngine(const char* engineName, Launch& l, bool sendBound)
{
    namespace k = pipeline::key;
    std::unique_ptr<pipeline::Connectable> stage(l.registry.get(engineName));
    auto* engine = dynamic_cast<pipeline::Filter<ConcreteState, bool>*>(stage.get());
    if (engine == nullptr)
        throw Bug(checker_text::UNSUPPORTED_PROPERTY);

    SimpleStop sink;
    engine->connect(&sink);
    std::shared_ptr<Expression> expression = l.job.getArgument(0);
    stage->setProperty(k::SYSTEM, &l.system);
    stage->setProperty(k::SILENT, &l.options.silenceProgress);
    stage->setProperty(k::JOB, &l.job);
    stage->setProperty(k::EXPRESSION, expression.get());
    if (sendBound)
        stage->setProperty(k::PROBABILITY_BOUND, &l.job.probabilityBound);
    stage->setProperty(k::FEEDBACK, &l.feedback);
    stage->setProperty(k::STRATEGY, l.strategy.get());
    stage->setProperty(k::SMCOPTIONS, &l.options.smc);
    stage->setProperty(k::OPTIONTRACE, &l.options.traceKind);
    if (l.job.statistics)
        stage->setProperty(k::STATISTICS, l.job.statistics.get());

    struct ClearStopTarget
    {
        pipeline::Connectable*& target;
        ~ClearStopTarget() { target = nullptr; }
    } clearStopTarget{l.stopTarget};
    l.stopTarget = stage.get();

    stage->prepare();
    try {
        std::unique_ptr<ConcreteState> initial = ConcreteState::makeInitial(l.system);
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

} // namespace

RunResult ModelChecker::checkProbability()
{
    assert(job && system && "checkProbability needs a job and a System");
    Launch launch{configuration, *system, options, *job, message, findStrategy(*job), stopTarget};
    bool found = launchEngine(engine_name::PROBA_CHECKER, launch, true);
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
    Launch launch{configuration, *system, options, *job, message, findStrategy(*job), stopTarget};
    const bool found = launchEngine(engine_name::PROBA_E_CHECKER, launch, false);
    return {static_cast<uint8_t>(found ? 1 : 0), -1, -1};
}
