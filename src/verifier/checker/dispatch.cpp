// Checker dispatch: the stage choices of a configuration (configureFilters),
// the properties every symbolic pipeline shares (setupPipeline), the choice of
// engine by checker kind (run) and the reachability runner.

#include "verifier/checker/model_checker.h"

#include "base/data_allocator.h"
#include "base/errors.h"
#include "base/exceptions.h"
#include "compiler/compiler_visitor.h"
#include "model/network/system.h"
#include "model/state/symbolic_state.h"
#include "pipeline/keys.h"
#include "pipeline/pooled_state.h"
#include "pipeline/stages/transition_filter.h"
#include "pipeline/stages/successor_filter.h"
#include "pipeline/broadcast/broadcast_filter.h"
#include "pipeline/liveness/liveness_transition_filter.h"
#include "pipeline/ordering/sorting_filter.h"
#include "pipeline/storage/discrete_storage.h"
#include "pipeline/store/css.h"
#include "verifier/checker/reachability_checker.h"
#include "verifier/stages/list_factories.h"
#include "verifier/stages/stop_sinks.h"
#include "verifier/stages/symmetry_filter.h"
#include "verifier/trace_store.h"

#include <memory>

namespace {

/** The reachability stage, for a registry whose defaults do not name it. */
void registerMissingStages(FilterConfiguration& c)
{
    // A factory the defaults already registered is kept; only an empty slot is filled.
    if (!c.getFactory(stage_name::REACHABILITY))
        c.setFactory(stage_name::REACHABILITY, FilterConfiguration::Factory(&makeReachabilityFilter));
}

} // namespace

// Builds the stage registry in layers: defaults first, then replacements called for by the
// options, the model and the job, and last the extrapolation chosen by kind. A later setting for
// the same stage name replaces an earlier one, so the order of the blocks matters. The job may be
// null here, unlike in run.
void ModelChecker::configureFilters(int32_t kind)
{
    // The settings below are made only under conditions, so without the reset a choice made for an
    // earlier configuration, such as a removed extrapolation, would stay in force.
    configuration.resetToDefaults();
    FilterConfiguration& c = configuration;
    using Factory = FilterConfiguration::Factory;

    registerMissingStages(c);
    c.setFactory(stage_name::PROGRESS, Factory(&makeProgressFilter));

    // Only orders 2 and 4 need a sorting stage of their own; for the other values the default
    // entry stands.
    if (options.searchOrder == 2)
        c.setFactory(stage_name::SORTING, [](FilterConfiguration&) -> pipeline::Connectable* {
            return new RandomSortingFilter();
        });
    else if (options.searchOrder == 4)
        c.setFactory(stage_name::SORTING, [](FilterConfiguration&) -> pipeline::Connectable* {
            return new CostSortingFilter();
        });

    // Symmetry reduction only without traces (a reduced state space has no replayable traces).
    if (compiler && compiler->hasScalarsets() && !symmetryDisabled() && options.traceKind == 0)
        c.setFactory(stage_name::SYMMETRY, Factory(&makeSymmetryFilter));

    // A request for the copy stage now yields the priority stage, so the pipeline description
    // itself needs no change for models with priorities.
    if (system->hasPriorities)
        c.setAlias(stage_name::COPY, stage_name::PRIORITY);
    if (system->guardedBroadcastReceivers)
        c.setFactory(stage_name::SUCCESSOR, [](FilterConfiguration&) -> pipeline::Connectable* {
            return new SuccessorFilterBroadcast();
        });
    if (system->syncStyle == 2) {
        auto csp = [](FilterConfiguration&) -> pipeline::Connectable* { return new CSPTransitionFilter(); };
        c.setFactory(stage_name::TRANSITION, csp);
        // The liveness search keeps the states it expands on its stack: the stage borrows them.
        c.setFactory(stage_name::TRANSITION_LIVENESS, [](FilterConfiguration&) -> pipeline::Connectable* {
            auto* stage = new CSPTransitionFilter();
            stage->lendInput(true);
            return stage;
        });
    }
    // Comes after the syncStyle block on purpose: with syncStyle 2 and priorities, a job of kind
    // 2, 3 or 4 ends up with SpecialLivenessTransitionFilter, which replaces the CSP filter
    // registered for the same name.
    if (job && (job->getKind() == 2 || job->getKind() == 3 || job->getKind() == 4)) {
        const bool broadcast = system->guardedBroadcastReceivers;
        if (system->hasPriorities || broadcast) {
            // Copied to a local so that the factory captures a plain value and does not read the
            // System when it runs.
            const bool priorities = system->hasPriorities;
            c.setFactory(stage_name::TRANSITION_LIVENESS,
                         [priorities, broadcast](FilterConfiguration& registry) -> pipeline::Connectable* {
                             // The lookup refers to the registry that runs the factory, so it may
                             // be called only as long as that registry exists.
                             pipeline::StageLookup lookup = [&registry](const std::string& name) {
                                 return registry.get(name.c_str());
                             };
                             return new SpecialLivenessTransitionFilter(priorities, broadcast, lookup);
                         });
            c.setFactory(stage_name::SUCCESSOR_LIVENESS, [](FilterConfiguration&) -> pipeline::Connectable* {
                return new BlockingSuccessorFilter();
            });
        }
    }

    // Kind 0 is rejected, so the caller has to settle on a concrete kind first. Values above 4
    // leave the default extrapolation in place.
    switch (kind) {
    case 0:
        throw Bug(checker_text::UNREACHABLE);
    case 1:
        c.remove(stage_name::EXTRAPOLATION);
        break;
    case 2:
        c.setAlias(stage_name::EXTRAPOLATION, stage_name::DIFFERENCE_EXTRAPOLATION);
        break;
    case 3:
        // LU or difference extrapolation is considered only with optimality 1 and a query that is
        // not under strategies. With optimality 1 and no job the test still passes, and
        // allowsLUExtrapolation then gets a null job; a query under one strategy goes to the local
        // extrapolation instead.
        if (options.optimality == 1 && (!job || job->getProperty().underStrategies.empty())) {
            const bool lu = allowsLUExtrapolation(*system, job.get(), exactReachability, clockDifferences);
            c.setAlias(stage_name::EXTRAPOLATION,
                       lu ? stage_name::LU_LOCAL_EXTRAPOLATION : stage_name::DIFFERENCE_EXTRAPOLATION);
        } else {
            c.setAlias(stage_name::EXTRAPOLATION, stage_name::LOCAL_EXTRAPOLATION);
        }
        break;
    case 4:
        c.setAlias(stage_name::EXTRAPOLATION, stage_name::LU_LOCAL_EXTRAPOLATION);
        break;
    default:
        break;
    }
    // Follows the switch so that this name refers to whatever extrapolation was chosen there.
    c.setAlias(stage_name::KOLU_EXTRAPOLATION, stage_name::EXTRAPOLATION);

    // The lists read the options and the System the factories were bound to here.
    const int32_t representation = options.stateRepresentation;
    const int32_t order = options.searchOrder;
    // A raw pointer does not keep the System alive, and the waiting list factory dereferences it.
    // If the checker gets another System, the filters have to be configured again before lists are
    // made.
    System* lists = system.get();
    c.setFactory(stage_name::PASSED_LIST, [representation](FilterConfiguration&) -> pipeline::Connectable* {
        return makePassedList(representation);
    });
    c.setFactory(stage_name::PASSED_WAITING_LIST,
                 [order, representation, lists](FilterConfiguration&) -> pipeline::Connectable* {
                     return makePassedWaitingList(order, representation, *lists);
                 });
}

// Picks the engine from the kind of the job and returns its result unchanged. Randomized
// exploration is decided before the switch because it replaces the usual engine and covers just
// kinds 0 and 1; another kind ends in a QueryError, not in a fallback to the symbolic search.
RunResult ModelChecker::run()
{
    assert(job && "run needs a job");
    const int32_t kind = job->getKind();
    if (options.exploration == 1) {
        if (kind == 0 || kind == 1)
            return checkRandomized(false);
        throw QueryError(checker_text::RANDOMIZED_ONLY_REACHABILITY);
    }
    // AG and EF make the same call: the search reports only whether it kept a goal state, and
    // turning that into a verdict for either form is left to the caller.
    switch (kind) {
    case checker_kind::AG:
    case checker_kind::EF:
        return checkReachability(false);
    case checker_kind::SUP:
    case checker_kind::INF:
        return checkReachability(true);
    case checker_kind::EG:
    case checker_kind::AF:
        return checkLiveness();
    case checker_kind::LEADSTO:
    case checker_kind::SCENARIO:
        return checkLeadsTo();
    case checker_kind::PROBA_TEST_BOX:
    case checker_kind::PROBA_TEST_DIAMOND:
    case checker_kind::PROBA_BOX:
    case checker_kind::PROBA_DIAMOND:
        return checkProbability();
    case checker_kind::PROBA_COMPARE:
        return checkProbabilityComparison();
    case checker_kind::EXPECTATION:
        return checkExpectedValue();
    case checker_kind::SIMULATE:
    case checker_kind::SIMULATE_PREDICATE:
        return checkSimulation();
    case checker_kind::MITL:
        return checkMitl();
    default:
        // Other kinds have no engine here.
        throw Bug(checker_text::UNSUPPORTED_PROPERTY);
    }
}

// Hands the shared settings to the stages as property pointers. Flags computed here are therefore
// stored in members, not in locals, so that their addresses stay valid after this method returns.
// The system and the compiler must be set before the call.
void ModelChecker::setupPipeline(pipeline::Connectable& stage)
{
    // The allocator and the discrete storage are created on first use and kept for later
    // pipelines. Both must exist before the state set below, which is built from them.
    if (!dataAllocator)
        dataAllocator = std::make_shared<base::DataAllocator>();
    if (!discreteStorage)
        discreteStorage = storage::createDiscreteStorage(system, options.discreteStorage);

    // Set before the state set is constructed, since its constructor takes the flag too.
    reduceFlag = options.stateRepresentation == 1;
    stage.setProperty(pipeline::key::REDUCE, &reduceFlag);
    {
        auto store = std::make_shared<CSS>(system.get(), reduceFlag, dataAllocator, discreteStorage);
        if (throwAwayStores)
            store->goesAsAWhole();
        stage.setProperty(pipeline::key::COLOR_STATE_SET, store.get());
    }
    stage.setProperty(pipeline::key::REUSE, &options.reuseStatespace);
    stage.setProperty(pipeline::key::SYSTEM, system.get());
    stage.setProperty(pipeline::key::TRACESTORE, traceStore.get());
    stage.setProperty(pipeline::key::EXPRESSION_INFO, &extrapolation);
    stage.setProperty(pipeline::key::SILENT, &options.silenceProgress);
    reuseKeysFlag = options.searchOrder == 0;
    stage.setProperty(pipeline::key::REUSE_KEYS, &reuseKeysFlag);
    stage.setProperty(pipeline::key::PRUNING, pipeline::fromStateFunction(pruningCost));
    stage.setProperty(pipeline::key::INFCOST, pipeline::fromStateFunction(infCost));
    stage.setProperty(pipeline::key::SUPCOST, pipeline::fromStateFunction(supCost));
    passedSize = static_cast<int>(options.hashtableSize);
    stage.setProperty(pipeline::key::PASSEDSIZE, &passedSize);
    stage.setProperty(pipeline::key::SPACEOPT, &options.statespaceConsumption);
    stage.setProperty(pipeline::key::SCALARSET_INFO, &compiler->getScalarsetInfo());
    // An explicit extrapolation option decides alone: 4 gives true and 3 gives false. Only 0, no
    // explicit choice, falls back to exactReachability.
    extrapolateLU = options.extrapolation != 0 ? options.extrapolation == 4 : exactReachability;
    stage.setProperty(pipeline::key::EXTRAPOLATE_LU, &extrapolateLU);
    // Both orders use the same priority key with different functions: order 3 ranks states by the
    // pruning cost, order 5 by distanceValue.
    if (options.searchOrder == 3) {
        stage.setProperty(pipeline::key::PRIORITYFUNCTION, pipeline::fromStateFunction(pruningCost));
    } else if (options.searchOrder == 5) {
        stage.setProperty(pipeline::key::TARGET_ORDER, nullptr);
        stage.setProperty(pipeline::key::PRIORITYFUNCTION, pipeline::fromStateFunction(&distanceValue));
    }
}

// Connects a sink that keeps the goal state to the prepared pipeline, sets the properties of this
// query, runs the search and reads the result from the sink. The pipeline must have been built
// before. The parameter changes nothing in the search, only the result when no state was kept.
RunResult ModelChecker::checkReachability(bool supInfQuery)
{
    if (pipeline == nullptr)
        throw Bug(reachability_text::MISSING_STAGE);
    auto* search = dynamic_cast<pipeline::Filter<Successor, Successor>*>(pipeline);
    assert(search != nullptr && "the reachability stage is a successor filter");

    std::unique_ptr<StopSink> sink;
    if (options.traceKind == 0 || options.traceKind == 1) {
        sink = std::make_unique<StopSink>(infCost);
    } else if (options.traceKind == 2) {
        // Without a cost function the depth is minimised instead, so trace kind 2 works for models
        // without costs as well.
        sink = std::make_unique<MinCostSink>(infCost != nullptr ? infCost : &depthValue);
    } else {
        throw Bug(checker_text::TRACE_TYPE);
    }
    sink->setStopTarget(pipeline);
    // Reset for each search; a minimum left over from an earlier query could otherwise act as a
    // bound on this one.
    minimumCost = infiniteCost;
    if (options.traceKind == 2)
        pipeline->setProperty(pipeline::key::MINCOST, &minimumCost);

    stopTarget = pipeline;
    // Resets the member through a reference on every way out, including exceptions from the
    // search, so stopTarget names the pipeline only while this call runs.
    struct ClearStopTarget
    {
        pipeline::Connectable*& target;
        ~ClearStopTarget() { target = nullptr; }
    } clearStopTarget{stopTarget};

    if (job->statistics)
        pipeline->setProperty(pipeline::key::STATISTICS, job->statistics.get());
    search->connect(sink.get());
    pipeline->setProperty(pipeline::key::JOB, job.get());
    pipeline->setProperty(pipeline::key::SUP_FEEDBACK, supInf.empty() ? nullptr : supInf.data());
    // The local shared pointer keeps the expression alive while the stages use the raw pointer;
    // the strategy below is held for the same reason.
    std::shared_ptr<Expression> goal = job->getArgument(0);
    pipeline->setProperty(pipeline::key::EXPRESSION, goal.get());
    std::shared_ptr<StrategyInterface> strategy = findStrategy(*job);
    pipeline->setProperty(pipeline::key::STRATEGY, strategy.get());
    if (options.traceKind != 0 && options.stateRepresentation == 3)
        pipeline->setProperty(pipeline::key::CHECKTRACE, nullptr);

    searchFromStart(*search);

    // A stopped search returns normally, so this test has to come before the sink is read.
    // Otherwise an incomplete search without a kept state would be reported as a complete one that
    // found nothing.
    if (stopMessage != nullptr)
        throw InterruptedException("%s", stopMessage);

    if (SymbolicState* kept = sink->getState())
        return {1, kept->traceIndex, -1};
    // A sup or inf query counts as answered once the search has ended, hence 1; its values are in
    // the supInf table, not in this result.
    return {static_cast<uint8_t>(supInfQuery ? 1 : 0), -1, -1};
}

// Feeds one start state through the stages between prepare and finish. The finish call is made on
// the normal path and on the exception path, but not when prepare itself throws, as that call
// stands outside the try block.
void ModelChecker::searchFromStart(pipeline::Sink<Successor>& search)
{
    search.prepare();
    try {
        // The search starts from the whole start state when the client gave one (its
        // locations, variables and zone), otherwise from the initial state.
        // Held until the put takes it (the put takes it also when it throws).
        pipeline::PooledState initial(job->getStartState() != nullptr ? job->getStartState()->copy()
                                                                       : system->initialSymbolicState());
        initial->tag = 0;  // bound by the strategy the search runs under (pooled states keep old tags)
        // The start state is the root of a trace, so it is stored without a parent. Without a
        // trace store the index stays -1.
        initial->traceIndex = traceStore ? traceStore->put(nullptr, -1) : -1;
        // Releasing the state hands it over, so the holder does not give it back a second time
        // when the scope ends.
        Successor first(initial.release(), Transition::empty());
        search.put(&first);
    } catch (...) {
        // The stages give back what they hold (stacks, lists, buffered successors).
        search.finish();
        // Rethrown unchanged after the cleanup, so that the caller sees the original error.
        throw;
    }
    search.finish();
}
