// Launcher of probability comparisons (checker kind 9): the engine
// "proba-compare-checker" gets the common properties, the statistical
// parameters and then two strategies, side 1's and side 2's, either of them
// empty for a side without "under". An "under" clause belongs to the side it
// follows: the one written after side 2's formula to side 2, an earlier one to
// side 1 (`Pr[..](..) >= Pr[..](..) under S` runs side 2 alone under S). It
// gets no expression (its two predicates and bound clocks are the job's
// arguments) and no trace option (it makes no witness run).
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
    const PropertyRecord& property = job->getProperty();
    // Side 2's formula: an "under" named after its start follows side 2. Without positions
    // the references keep their order (side 1 first).
    const QOVA::position_t second = job->getSourceArgument(1).getPosition();
    std::shared_ptr<StrategyInterface> sideStrategies[2];
    for (size_t i = 0; i < property.underStrategies.size(); ++i) {
        const PropertyRecord* record = property.underStrategies[i];
        assert(record != nullptr && "an under-strategy reference names a query");
        const auto found = strategies.find(record->strategyName);
        if (found == strategies.end())
            throw QueryError(QOVA::strategyNotDeclaredError(record->strategyName).what());
        const bool placed = i < property.underPositions.size() && !property.underPositions[i].isUnknown() &&
                            !second.isUnknown();
        const bool secondSide = placed ? property.underPositions[i].start >= second.start : i > 0;
        sideStrategies[secondSide ? 1 : 0] = found->second;
    }

    // The comparison takes no expression (its two sides are in the job) and its strategies
    // after the parameter block: side 1's, then side 2's (an empty one leaves its side free).
    const bool found = launchEngine(engine_name::PROBA_COMPARE_CHECKER, [&](pipeline::Connectable& stage) {
        stage.setProperty(pipeline::key::FEEDBACK, &message);
        stage.setProperty(pipeline::key::SMCOPTIONS, &options.smc);
        for (const std::shared_ptr<StrategyInterface>& strategy : sideStrategies)
            stage.setProperty(pipeline::key::STRATEGY, strategy.get());
    });
    return {static_cast<uint8_t>(found ? 1 : 0), -1, -1};
}
