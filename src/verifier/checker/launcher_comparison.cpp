// Launcher of probability comparisons (checker kind 9): the engine
// "proba-compare-checker" gets the common properties, the statistical
// parameters and then one strategy per "under" reference of the query, in the
// order the query names them (side 1 first). It gets no expression (its two
// predicates and bound clocks are the job's arguments) and no trace option (it
// makes no witness run).
//
// A strategy name that no earlier check stored is a query error naming the
// strategy, raised before the engine is made.

#include "verifier/checker/model_checker.h"

#include "base/errors.h"
#include "model/network/system.h"
#include "model/state/concrete_state.h"
#include "model/strategy_interface.h"
#include "pipeline/keys.h"
#include "pipeline/pipeline.h"
#include "qova/document/type_exception.h"
#include "verifier/filter_configuration.h"
#include "verifier/stages/stop_sinks.h"

#include <memory>
#include <vector>

RunResult ModelChecker::checkProbabilityComparison()
{
    assert(job && system && "checkProbabilityComparison needs a job and a System");
    std::vector<std::shared_ptr<StrategyInterface>> sideStrategies;
    for (const PropertyRecord* record : job->getProperty().underStrategies) {
        assert(record != nullptr && "an under-strategy reference names a query");
        const auto found = strategies.find(record->strategyName);
        if (found == strategies.end())
            throw QueryError(QOVA::strategyNotDeclaredError(record->strategyName).what());
        sideStrategies.push_back(found->second);
    }

    // The comparison takes no expression (its two sides are in the job) and its strategies
    // after the parameter block, one per side.
    const bool found = launchEngine(engine_name::PROBA_COMPARE_CHECKER, [&](pipeline::Connectable& stage) {
        stage.setProperty(pipeline::key::FEEDBACK, &message);
        stage.setProperty(pipeline::key::SMCOPTIONS, &options.smc);
        for (const std::shared_ptr<StrategyInterface>& strategy : sideStrategies)
            stage.setProperty(pipeline::key::STRATEGY, strategy.get());
    });
    return {static_cast<uint8_t>(found ? 1 : 0), -1, -1};
}
