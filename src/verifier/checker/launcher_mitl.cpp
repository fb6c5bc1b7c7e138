// Launcher of MITL queries: the "proba-mitl" engine (registered by the
// statistical library) gets the job's compiled formula as its expression and
// the job's probability bound, makes all its runs inside one put of the
// System's initial concrete state, and leaves its figures in the job. The
// engine is the stop target while it runs, so an interruption reaches it.
// The launch itself (clean-up on every path) is ModelChecker::launchEngine.

#include "verifier/checker/model_checker.h"

#include "model/expr/expression.h"
#include "pipeline/pipeline.h"

#include <cassert>
#include <memory>

RunResult ModelChecker::checkMitl()
{
    assert(job && system && "checkMitl needs a job and a System");
    const std::shared_ptr<Expression> formula = job->getArgument(0);
    const std::shared_ptr<StrategyInterface> strategy = findStrategy(*job);
    const bool found = launchEngine(engine_name::PROBA_MITL, [&](pipeline::Connectable& stage) {
        sendSmcProperties(stage, formula.get(), true, strategy.get());
    });
    return {static_cast<uint8_t>(found ? 1 : 0), -1, -1};
}
