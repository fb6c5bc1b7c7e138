// Launcher of MITL queries: the "proba-mitl" engine (registered by the
// statistical library) gets the job's compiled formula as its expression and
// the job's probability bound, makes all its runs inside one put of the
// System's initial concrete state, and leaves its figures in the job. The
// engine is the stop target while it runs, so an interruption reaches it.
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

#include <cassert>
#include <memory>

RunResult ModelChecker::checkMitl()
{
    assert(job && system && "checkMitl needs a job and a System");
    namespace k = pipeline::key;
    std::unique_ptr<pipeline::Connectable> stage(configuration.get(engine_name::PROBA_MITL));
    auto* engine = dynamic_cast<pipeline::Filter<ConcreteState, bool>*>(stage.get());
    if (engine == nullptr)
        throw Bug(checker_text::UNSUPPORTED_PROPERTY);

    SimpleStop sink;
    engine->connect(&sink);
    std::shared_ptr<Expression> formula = job->getArgument(0);
    std::shared_ptr<StrategyInterface> strategy = findStrategy(*job);
    stage->setProperty(k::SYSTEM, system.get());
    stage->setProperty(k::SILENT, &options.silenceProgress);
    stage->setProperty(k::JOB, job.get());
    stage->setProperty(k::EXPRESSION, formula.get());
    stage->setProperty(k::PROBABILITY_BOUND, &job->probabilityBound);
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
        std::unique_ptr<ConcreteState> initial = ConcreteState::makeInitial(*system);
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
