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
// The launch itself (start state, clean-up on every path) is
// ModelChecker::launchEngine.

#include "verifier/checker/model_checker.h"

#include "model/expr/expression.h"
#include "pipeline/keys.h"
#include "pipeline/pipeline.h"
#include "verifier/checker/randomized_options.h"

#include <algorithm>
#include <cassert>
#include <climits>
#include <memory>

RunResult ModelChecker::checkRandomized(bool liveness)
{
    assert(job && system && "checkRandomized needs a job and a System");
    namespace k = pipeline::key;
    const std::shared_ptr<Expression> expression = job->getArgument(0);
    RandomizedSearchOptions randomized{options.randHeur,
                                       static_cast<int32_t>(std::min<uint32_t>(options.rdepth, INT32_MAX)),
                                       options.rtimeout};
    bool livenessFlag = liveness;
    const bool found = launchEngine(
        engine_name::RAND_SIMULATOR,
        [&](pipeline::Connectable& stage) {
            stage.setProperty(k::EXPRESSION, expression.get());
            stage.setProperty(k::FEEDBACK, &message);
            stage.setProperty(k::OPTIONTRACE, &options.traceKind);
            stage.setProperty(k::OPTIMALITY, &options.optimality);
            stage.setProperty(k::RANDOPTIONS, &randomized);
            stage.setProperty(k::LIVENESS, &livenessFlag);
        },
        true);
    return {static_cast<uint8_t>(found ? 1 : 0), -1, -1};
}
