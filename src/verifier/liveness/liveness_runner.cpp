// The runners of the liveness (E[], A<>) and leads-to (-->) queries: each
// builds its engine for one run, wires it to a TraceStopSink, puts the start
// state in and answers {found, loop start, last} of the witness it kept.
//
// An interrupted run answers what the sink holds and raises nothing; the
// checker (checkProperty) sees the stop message and reports the check as
// interrupted instead of deciding a verdict from a search that did not end.

#include "verifier/checker/model_checker.h"

#include "base/errors.h"
#include "model/network/system.h"
#include "model/state/symbolic_state.h"
#include "pipeline/keys.h"
#include "pipeline/pooled_state.h"
#include "verifier/checker/reachability_checker.h"
#include "verifier/liveness/leadsto_checker.h"
#include "verifier/liveness/liveness_checker.h"
#include "verifier/stages/stop_sinks.h"
#include "verifier/trace_store.h"

#include <memory>

namespace {

/** Runs one engine from the checker's start state: the shared part of both runners. */
template <typename Engine, typename Configure>
RunResult runEngine(ModelChecker& checker, Engine& engine, pipeline::Connectable*& stopTarget, Configure&& configure)
{
    TraceStopSink sink;
    sink.setStopTarget(&engine);
    configure(engine);
    engine.connect(&sink);

    stopTarget = &engine;
    struct ClearStopTarget
    {
        pipeline::Connectable*& target;
        ~ClearStopTarget() { target = nullptr; }
    } clearStopTarget{stopTarget};

    checker.searchFromStart(engine);
    const trace_t& witness = sink.getTrace();
    return {static_cast<uint8_t>(sink.isFound() ? 1 : 0), witness.loopStart, witness.last};
}

} // namespace

RunResult ModelChecker::checkLiveness()
{
    assert(job && "checkLiveness needs a job");
    std::unique_ptr<LivenessChecker> engine = std::make_unique<LivenessChecker>(&configuration);
    std::shared_ptr<StrategyInterface> strategy = findStrategy(*job);
    std::shared_ptr<Expression> phi = job->getArgument(0);
    return runEngine(*this, *engine, stopTarget, [&](LivenessChecker& e) {
        if (job->statistics)
            e.setProperty(pipeline::key::STATISTICS, job->statistics.get());
        setupPipeline(e);
        e.setProperty(pipeline::key::STRATEGY, strategy.get());
        e.setProperty(pipeline::key::JOB, job.get());
        e.setProperty(pipeline::key::EXPRESSION, phi.get());
    });
}

RunResult ModelChecker::checkLeadsTo()
{
    assert(job && "checkLeadsTo needs a job");
    if (pipeline == nullptr)
        throw Bug(reachability_text::MISSING_STAGE);
    auto* reachability = dynamic_cast<pipeline::Filter<Successor, Successor>*>(pipeline);
    if (reachability == nullptr)
        throw Bug(reachability_text::MISSING_STAGE);
    std::unique_ptr<LeadsToChecker> engine = std::make_unique<LeadsToChecker>(reachability, &configuration);
    std::shared_ptr<StrategyInterface> strategy = findStrategy(*job);
    return runEngine(*this, *engine, stopTarget, [&](LeadsToChecker& e) {
        if (job->statistics)
            e.setProperty(pipeline::key::STATISTICS, job->statistics.get());
        setupPipeline(e);
        e.setProperty(pipeline::key::STRATEGY, strategy.get());
        e.setProperty(pipeline::key::JOB, job.get());
    });
}
