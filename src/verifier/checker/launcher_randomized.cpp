// Launcher of the randomized search (--exploration 1) for E<> and A[] queries.
// The search engine lives in a library above the verifier and is made from the
// registry by name. It gets the query's predicate (for A[] the negated body),
// the randomized-search options and the trace settings, becomes the stop target
// (so that an interruption reaches it as "verifier:STOP"), and is put the start
// state once; it answers whether it found a run reaching the predicate.
//
// The start state is the System's initial concrete state or, when the job
// carries a start state, its locations and variables with one clock valuation
// of its zone, taken as the zone gives it.
//
// Clean-up holds on every path: the state is destroyed, a prepared engine is
// finished, the stop target cleared and the engine deleted.

#include "verifier/checker/model_checker.h"

#include "base/errors.h"
#include "model/expr/expression.h"
#include "model/network/system.h"
#include "model/state/concrete_state.h"
#include "model/state/symbolic_state.h"
#include "pipeline/keys.h"
#include "pipeline/pipeline.h"
#include "verifier/checker/randomized_options.h"
#include "verifier/filter_configuration.h"
#include "verifier/stages/stop_sinks.h"

#include <algorithm>
#include <memory>
#include <vector>

namespace {

/** The concrete state a randomized search starts from. */
std::unique_ptr<ConcreteState> startStateOf(System& system, const AbstractJob& job)
{
    std::unique_ptr<ConcreteState> state = ConcreteState::makeInitial(system);
    const SymbolicState* start = job.getStartState();
    if (start == nullptr)
        return state;
    static_cast<DiscreteState&>(*state) = static_cast<const DiscreteState&>(*start);
    const uint32_t dim = start->zone.getDimension();
    std::vector<double> point(dim, 0.0);
    start->zone.findValuation(point.data(), dim);
    // The valuation is written as given: clock i of the zone is clock i of the state.
    const size_t n = std::min<size_t>({dim, system.clockCount(), state->getValueCount()});
    std::copy(point.begin(), point.begin() + static_cast<std::ptrdiff_t>(n), state->clockValues());
    return state;
}

} // namespace

RunResult ModelChecker::checkRandomized(bool liveness)
{
    assert(job && system && "checkRandomized needs a job and a System");
    namespace k = pipeline::key;
    std::unique_ptr<pipeline::Connectable> stage(configuration.get(engine_name::RAND_SIMULATOR));
    auto* engine = dynamic_cast<pipeline::Filter<ConcreteState, bool>*>(stage.get());
    if (engine == nullptr)
        throw Bug(checker_text::UNSUPPORTED_PROPERTY);

    SimpleStop sink;
    engine->connect(&sink);
    std::shared_ptr<Expression> expression = job->getArgument(0);
    RandomizedSearchOptions randomized{options.randHeur, static_cast<int32_t>(std::min<uint32_t>(options.rdepth, INT32_MAX)),
                                       options.rtimeout};
    bool livenessFlag = liveness;
    stage->setProperty(k::SYSTEM, system.get());
    stage->setProperty(k::SILENT, &options.silenceProgress);
    stage->setProperty(k::JOB, job.get());
    stage->setProperty(k::EXPRESSION, expression.get());
    stage->setProperty(k::FEEDBACK, &message);
    stage->setProperty(k::OPTIONTRACE, &options.traceKind);
    stage->setProperty(k::OPTIMALITY, &options.optimality);
    stage->setProperty(k::RANDOPTIONS, &randomized);
    stage->setProperty(k::LIVENESS, &livenessFlag);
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
        std::unique_ptr<ConcreteState> start = startStateOf(*system, *job);
        engine->put(start.get());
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
