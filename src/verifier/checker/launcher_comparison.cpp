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
    namespace k = pipeline::key;

    std::vector<std::shared_ptr<StrategyInterface>> sideStrategies;
    for (const PropertyRecord* record : job->getProperty().underStrategies) {
        assert(record != nullptr && "an under-strategy reference names a query");
        const auto found = strategies.find(record->strategyName);
        if (found == strategies.end())
            throw QueryError(QOVA::strategyNotDeclaredError(record->strategyName).what());
        sideStrategies.push_back(found->second);
    }

    std::unique_ptr<pipeline::Connectable> stage(configuration.get(engine_name::PROBA_COMPARE_CHECKER));
    auto* engine = dynamic_cast<pipeline::Filter<ConcreteState, bool>*>(stage.get());
    if (engine == nullptr)
        throw Bug(checker_text::UNSUPPORTED_PROPERTY);

    SimpleStop sink;
    engine->connect(&sink);
    stage->setProperty(k::SYSTEM, system.get());
    stage->setProperty(k::SILENT, &options.silenceProgress);
    stage->setProperty(k::JOB, job.get());
    stage->setProperty(k::FEEDBACK, &message);
    stage->setProperty(k::SMCOPTIONS, &options.smc);
    for (const std::shared_ptr<StrategyInterface>& strategy : sideStrategies)
        stage->setProperty(k::STRATEGY, strategy.get());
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
