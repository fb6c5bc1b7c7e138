#include "verifier/checker/model_checker.h"

#include "base/data_allocator.h"
#include "base/errors.h"
#include "base/exceptions.h"
#include "base/memory_release.h"
#include "base/random_generator.h"
#include "compiler/compiler_visitor.h"
#include "compiler/program.h"
#include "dbm/allocation_guard.h"
#include "dbm/dbm_table.h"
#include "model/errors.h"
#include "model/expr/variable.h"
#include "model/network/process.h"
#include "model/network/system.h"
#include "model/state/symbolic_context.h"
#include "model/state/symbolic_state.h"
#include "model/state/transition.h"
#include "model/strategy_interface.h"
#include "pipeline/storage/discrete_storage.h"
#include "pipeline/storage/zone_storage.h"
#include "pipeline/store/css.h"
#include "pipeline/store/passed_waiting_list.h"
#include "qova/document/document.h"
#include "qova/parser/position_tracker.h"
#include "scenarios/composer.h"
#include "verifier/checker/reachability_checker.h"
#include "verifier/checker/result_text.h"
#include "verifier/property_builder.h"
#include "verifier/stages/path.h"
#include "verifier/stages/stop_sinks.h"
#include "verifier/trace_store.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cassert>
#include <chrono>
#include <deque>
#include <memory>
#include <ostream>
#include <utility>

// ---------------------------------------------------------------------------
// Process-wide checker context and the state functions the searches rank by.
// ---------------------------------------------------------------------------

CheckerContext& checkerContext()
{
    static CheckerContext context;
    return context;
}

namespace {

int32_t valueOf(Variable* variable, const SymbolicState& state)
{
    if (variable == nullptr)
        return 0;
    SymbolicEvalContext context(const_cast<SymbolicState*>(&state));
    return variable->getValue(context);
}

/** Restores the strategy-generation option when a check that named a strategy ends. */
class GenerateStrategyScope
{
public:
    GenerateStrategyScope(VerificationOptions& options, bool active): options(options), saved(options.generateStrategy), active(active)
    {
        if (active)
            options.generateStrategy = 2;
    }
    ~GenerateStrategyScope()
    {
        if (active)
            options.generateStrategy = saved;
    }
    GenerateStrategyScope(const GenerateStrategyScope&) = delete;
    GenerateStrategyScope& operator=(const GenerateStrategyScope&) = delete;

private:
    VerificationOptions& options;
    int8_t saved;
    bool active;
};

/** The job of a chart query's leads-to check over the composition: its ticks
 * and refusals go to the chart query's own job (progress, interruption). */
class ScenarioJob final : public AbstractJob
{
public:
    ScenarioJob(PropertyRecord&& record, AbstractJob& outer): AbstractJob(std::move(record)), outer(outer) {}
    void resetStatistics() override {}
    void tick() override { outer.tick(); }
    void error(const char* text) override { outer.error(text); }

private:
    AbstractJob& outer;
};

// The kinds that the game solvers answer; they refuse a model once any search met stopped
// clocks, and read the System's flag for it.
bool isGameKind(int32_t kind) { return kind >= 14 && kind <= 35; }

// The System's stopped-clock flag over one run. When the run's own finding counts, the flag
// is cleared for the run, so that met() tells whether this run let time pass with stopped
// clocks; what the flag held before is put back afterwards, however the run ends.
class StoppedClocksOfRun
{
public:
    StoppedClocksOfRun(std::shared_ptr<System> of, bool ownRun):
        system(std::move(of)), before(system && system->stopWatchesUsed)
    {
        if (system && ownRun)
            system->stopWatchesUsed = false;
    }
    ~StoppedClocksOfRun()
    {
        if (system)
            system->stopWatchesUsed = system->stopWatchesUsed || before;
    }
    StoppedClocksOfRun(const StoppedClocksOfRun&) = delete;
    StoppedClocksOfRun& operator=(const StoppedClocksOfRun&) = delete;

    bool met() const noexcept { return system && system->stopWatchesUsed; }

private:
    std::shared_ptr<System> system;
    bool before;
};

} // namespace

int32_t distanceValue(const SymbolicState& state)
{
    return valueOf(checkerContext().distanceVariable, state);
}

int32_t depthValue(const SymbolicState& state)
{
    return valueOf(checkerContext().depthVariable, state);
}

// ---------------------------------------------------------------------------
// Construction and destruction
// ---------------------------------------------------------------------------

ModelChecker::ModelChecker(QOVA::Document* document, const VerificationOptions& options):
    document(document), options(options)
{}

ModelChecker::~ModelChecker()
{
    try {
        if (system && system->constructed)
            system->finalise();
    } catch (...) {
        // A destruct function that fails while the checker goes is not reported.
    }
    supInf.clear();
    deletePipeline();
    delete releasing;
    releasing = nullptr;
    waitForStoresGone();
    if (checkerContext().system == system.get())
        checkerContext().system = nullptr;
    if (SymbolicState::getOptimalityFunction() != nullptr)
        SymbolicState::setOptimalityFunction(nullptr);
    job.reset();
    compiler.reset();
    system.reset();
    Transition::clearAll();
}

void ModelChecker::deletePipeline() noexcept
{
    delete pipeline;
    pipeline = nullptr;
}

void ModelChecker::pruneStoresGone() noexcept
{
    std::erase_if(storesGoing, [](const std::shared_future<void>& gone) {
        return gone.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    });
}

void ModelChecker::waitForStoresGone() noexcept
{
    for (const std::shared_future<void>& gone : storesGoing)
        gone.wait();
    storesGoing.clear();
}

// ---------------------------------------------------------------------------
// Lifecycle
// ---------------------------------------------------------------------------

void ModelChecker::compileSystem()
{
    ExtrapolationInfo bounds;
    try {
        initialise(bounds, true);
    } catch (const CannotEvaluateExpression& e) {
        document->addError(e.getPosition(), e.what(), e.getContext());
    } catch (const CompileError& e) {
        document->addError(e.getPosition(), e.what(), "");
    }
    // A model loaded under a seed draws from it from the start: its first concrete steps are
    // those that follow the same "setOptions" in any session.
    restartRandom();
}

bool ModelChecker::allowsLUExtrapolation(const System& system, const AbstractJob* job, bool exact,
                                         bool clockDifferences)
{
    if (job == nullptr)
        return true;
    if (job->getProperty().formula.containsDeadlock())
        return false;
    if (system.hasPriorities || system.guardedBroadcastReceivers || system.hasClockCopies)
        return false;
    if (!exact || clockDifferences)
        return false;
    // A search under a game strategy follows rules whose zones were built on zones widened by
    // maximal bounds: they tell apart valuations that a lower/upper widening merges (a lower
    // bound of a clock that no upper bound compares), so that widening would let the search
    // play moves and delays from valuations the strategy never reaches.
    if (!job->getProperty().underStrategies.empty())
        return false;
    const int32_t kind = job->getKind();
    return kind >= 0 && kind <= 4;
}

void ModelChecker::initialise(ExtrapolationInfo& bounds, bool exact)
{
    try {
        // 1. The property kind of the job to come.
        propertyKind = job ? job->getKind() : -1;

        // 2. The System is compiled once per checker; a second compilation with the clock
        // count of the first fixes the numbering of hybrid clocks.
        if (!system) {
            compiler = std::make_unique<CompilerVisitor>(document);
            const size_t errorsBefore = document->errors.size();
            const size_t warningsBefore = document->warnings.size();
            std::shared_ptr<System> first = compiler->compileSystem(0);
            const int64_t hint = static_cast<int64_t>(first->clocks.size() + first->hybridClocks.size());
            first.reset();
            // The second pass finds the same errors and warnings again: the document
            // keeps those of one pass only.
            document->errors.erase(document->errors.begin() + errorsBefore, document->errors.end());
            document->warnings.erase(document->warnings.begin() + warningsBefore, document->warnings.end());
            localBoundsSource.system = nullptr;
            modelDifferences.system = nullptr;
            system = compiler->compileSystem(hint);
            system->initialise();
        }

        // 3. Search order and optimality criterion.
        switch (options.searchOrder) {
        case 0:
        case 1:
        case 2:
            if (options.traceKind != 2)
                options.optimality = 0;
            break;
        case 3:
        case 4:
            if (options.optimality == 0)
                throw LogicError(checker_text::NO_OPTIMALITY_CRITERION);
            break;
        case 5:
            system->addDistanceVariable();
            break;
        default:
            break;
        }
        if (options.optimality == 3)
            system->addDepthCounter();

        // 4. Flags.
        exactReachability = exact;
        system->modestUpdates = options.modest;
        nonZeroClockAssignments = compiler->hasNonZeroClockAssignments();

        // 5. Cost functions.
        infCost = supCost = pruningCost = nullptr;
        SymbolicState::setOptimalityFunction(nullptr);
        if (options.optimality == 1) {
            infCost = pruningCost = &timeLowerBound;
        } else if (options.optimality == 3) {
            infCost = supCost = pruningCost = &depthValue;
            SymbolicState::setOptimalityFunction(&depthValue);
        }

        // 6. The query's clock bounds, per location.
        extrapolation = ExtrapolationInfo();
        extrapolation.merge(bounds);
        if (options.optimality == 1)
            extrapolation.raiseUpper(static_cast<unsigned>(system->timeClock), ExtrapolationInfo::kInfiniteBound);
        computeLocalBounds();

        // 7. The extrapolation kind, judged on the bounds of the whole model.
        {
            // Walking the model only adds its own constraints to the query's: the model
            // part is judged once per System.
            clockDifferences = !extrapolation.differences.empty() ||
                               (!system->floatClockRates && !system->floatClockBounds && modelHasClockDifferences());
            int32_t kind = options.extrapolation;
            if (clockDifferences) {
                if (options.optimality == 1 || options.optimality == 2)
                    throw LogicError(checker_text::NO_FASTEST_WITH_DIFFERENCES);
                if (kind == 0)
                    kind = 2;
            } else if (kind == 0) {
                kind = allowsLUExtrapolation(*system, job.get(), exactReachability, false) ? 4 : 3;
            }
            extrapolationKind = kind;
            configureFilters(kind);
        }

        // 8. Process-wide state for the stage factories and the state code.
        CheckerContext& context = checkerContext();
        context.depthVariable = system->findVariable("#depth").get();
        context.distanceVariable = system->findVariable("#dist").get();
        context.options = options;
        context.system = system.get();

        // 9. The trace store.
        if (options.traceKind != 0)
            traceStore = std::make_shared<MemoryTraceStore>();
        else
            traceStore.reset();

        // 10. The reachability pipeline of this configuration.
        deletePipeline();
        pipeline::Connectable* stage = configuration.get(stage_name::REACHABILITY);
        if (stage != nullptr && dynamic_cast<pipeline::Filter<Successor, Successor>*>(stage) == nullptr) {
            delete stage;
            stage = nullptr;
        }
        pipeline = stage;
        if (pipeline != nullptr)
            setupPipeline(*pipeline);
    } catch (...) {
        discardSystem();
        throw;
    }
}

void ModelChecker::computeLocalBounds()
{
    LocalBoundsSource& source = localBoundsSource;
    if (source.system == system.get() && source.processes == system->processCount() &&
        source.clocks == system->clockCount() && source.variables == system->variableCount() &&
        source.global == extrapolation)
        return;
    source.system = nullptr;  // until the bounds are complete
    for (size_t p = 0; p < system->processCount(); ++p)
        if (Process* process = system->processAt(p))
            process->computeLocalBounds(*system, extrapolation);
    source.processes = system->processCount();
    source.clocks = system->clockCount();
    source.variables = system->variableCount();
    source.global = extrapolation;
    source.system = system.get();
}

bool ModelChecker::modelHasClockDifferences()
{
    ModelDifferencesSource& source = modelDifferences;
    if (source.system == system.get() && source.processes == system->processCount() &&
        source.clocks == system->clockCount() && source.variables == system->variableCount())
        return source.differences;
    source.system = nullptr;  // until the walk is complete
    ExtrapolationInfo own;
    system->accept(own);
    source.differences = !own.differences.empty();
    source.processes = system->processCount();
    source.clocks = system->clockCount();
    source.variables = system->variableCount();
    source.system = system.get();
    return source.differences;
}

void ModelChecker::reset()
{
    if (system && system->constructed)
        system->finalise();
    supInf.clear();
    deletePipeline();
    SymbolicState::setOptimalityFunction(nullptr);
}

void ModelChecker::resetSystem()
{
    if (system)
        system->clearDynamic();
}

void ModelChecker::discardSystem()
{
    try {
        reset();
    } catch (...) {
        // The System goes anyway; the exception that led here is the one reported.
    }
    // A store still being emptied goes before the System it was made for.
    delete releasing;
    releasing = nullptr;
    waitForStoresGone();
    compiler.reset();
    system.reset();
    localBoundsSource.system = nullptr;
    modelDifferences.system = nullptr;
    // The stores were made for the dropped System; the next one gets its own.
    discreteStorage.reset();
    dataAllocator.reset();
    checkerContext().system = nullptr;
    Transition::clearAll();
}

namespace
{
/** The state store of a reachability pipeline; null for other stages. */
CSS* storeOf(pipeline::Connectable* stage) noexcept
{
    auto* search = dynamic_cast<ReachabilityFilter*>(stage);
    auto* list = search != nullptr ? dynamic_cast<CSSPassedWaitingList*>(search->getList()) : nullptr;
    return list != nullptr ? list->getStore() : nullptr;
}
}  // namespace

uint64_t ModelChecker::storedStates() const noexcept
{
    uint64_t states = 0;
    for (pipeline::Connectable* stage : {pipeline, releasing})
        if (const CSS* store = storeOf(stage))
            states += store->size();
    return states;
}

size_t ModelChecker::zoneMemoryBytes() const noexcept
{
    return dataAllocator ? dataAllocator->carvedBytes() : 0;
}

namespace
{
/** The store of a finished search with everything only it holds (its table, record pool,
 * zone storage and zone allocator, discrete storage) can go on a thread of its own: all of it
 * is plain memory of the store's own, but for the discrete storage's reference to the System,
 * which the checker keeps alive until the store is gone. Not when anything else still holds
 * the store, nor when its zone storage holds no zones (it would then hand its bucket array to
 * the process-wide spare as it goes). */
bool mayGoInBackground(const std::shared_ptr<CSS>& store) noexcept
{
    const auto* zones = dynamic_cast<const storage::AbstractZoneStorage*>(&store->getZoneStorage());
    return store.use_count() == 1 && zones != nullptr && zones->size() != 0;
}

/** Frees the store (moved in) through `release` (a thread of its own unless a test says
 * otherwise); `going` gets a future that is ready once it is gone. The table and pools of a
 * large search are gigabytes, and its discrete storage frees its entries one by one: tens of
 * milliseconds per hundred megabytes here, with the next request waiting behind them. With no
 * room to hand it over it goes here and now. */
void releaseStoreInBackground(std::shared_ptr<CSS> store, std::vector<std::shared_future<void>>& going,
                              const ModelChecker::BackgroundRelease& release) noexcept
{
    try {
        struct Handed
        {
            std::shared_ptr<CSS> store;
            std::promise<void> gone;
        };
        auto handed = std::make_shared<Handed>();
        std::shared_future<void> ready = handed->gone.get_future().share();
        going.reserve(going.size() + 1);
        handed->store = std::move(store);
        going.push_back(ready);
        std::function<void()> work = [handed] {
            handed->store.reset();
            handed->gone.set_value();
        };
        if (release)
            release(std::move(work));
        else
            base::releaseInBackground(std::move(work), false);
    } catch (...) {
        // No room for the hand-over (the store, if it was handed, went with the failure).
    }
}

// The checker's zone allocator, when nothing else holds it, goes on a thread of its own: its
// pools (one mapping of 32 MB each, gigabytes after a long search) are unmapped there, which
// took most of a second here, and the next request waited for it. The allocator owns plain
// mappings and its free-list table, nothing shared with the rest of the engine. Unmapping
// needs no heap trim after it (the after-reply work trims once it is all done).
void releaseZonesInBackground(std::shared_ptr<base::DataAllocator>& allocator) noexcept
{
    if (allocator.use_count() != 1) {
        allocator.reset();
        return;
    }
    try {
        base::disposeInBackground(std::move(allocator), false);
    } catch (...) {
        // No room to hand it over: it goes here and now.
    }
    allocator.reset();
}
}  // namespace

namespace
{
/** About what a state holds: itself, its vectors and its zone's matrices. */
size_t stateBytes(const SymbolicState& state) noexcept
{
    return sizeof(SymbolicState) + state.intValues.capacity() * sizeof(int32_t) +
           state.metaValues.capacity() * sizeof(int32_t) + state.doubleValues.capacity() * sizeof(double) +
           state.zone.size() * dbm::idbm_t::sizeInBytes(state.zone.getDimension());
}
}  // namespace

bool ModelChecker::trimStatePool(size_t work, size_t& bytes) noexcept
{
    std::deque<SymbolicState*>& pool = system->statePool;
    bytes = 0;
    auto deleteBack = [&pool, &bytes]() noexcept {
        SymbolicState* state = pool.back();
        pool.pop_back();
        bytes += stateBytes(*state);
        delete state;
    };
    for (size_t deleted = 0; pool.size() > keepPoolStates && deleted < std::max<size_t>(work, 1); ++deleted)
        deleteBack();
    if (pool.size() > keepPoolStates)
        return true;
    // The few states left are kept when they are small together: the states of a pool differ
    // (one may hold a zone of megabytes beside others whose zones were emptied).
    size_t kept = 0;
    for (const SymbolicState* state : pool)
        kept += stateBytes(*state);
    if (kept > keepPoolBytes)
        while (!pool.empty())
            deleteBack();
    if (bytes != 0)
        pool.shrink_to_fit();
    return false;
}

bool ModelChecker::largeZones() const noexcept
{
    return system && dbm::idbm_t::sizeInBytes(static_cast<uint32_t>(system->clocks.size())) >= dbm::kGuardedBytes;
}

ModelChecker::ReleaseStep ModelChecker::releaseAfterCheck(size_t work) noexcept
{
    ReleaseStep step;
    // The states a search gave back wait in the System's pool, each with the zone and the
    // discrete part it last had: after a depth-first search (E[], A<>, leads-to) stopped deep
    // in its stack, millions of them, all the memory the search took. The next check would
    // take them again where the budget cannot see it and grow by a budget beside them. All
    // but a few go, `work` at a time (none when a state holds more than what is kept).
    // (Again at the end: a pipeline that goes gives the states its stages held to the pool.)
    auto trimPool = [this, &step, work]() noexcept {
        if (!system)
            return false;
        // A few hundred small states are not worth the heap's trim after the reply.
        constexpr size_t worthTrimmingBytes = size_t{1} << 20;
        size_t bytes = 0;
        const bool more = trimStatePool(work, bytes);
        step.released = step.released || bytes >= worthTrimmingBytes;
        step.more = step.more || more;
        return more;
    };
    if (trimPool())
        return step;
    // The last search's pipeline keeps every state it stored until the next check makes a
    // new one, and emptying a store of millions of states there holds that check back by
    // seconds. It goes now: as a whole when its storages go with it (nothing but this
    // checker and the store holds them), else it is set aside and emptied a slice at a time.
    // True when the pipeline went as a whole.
    auto takePipeline = [this, &step]() noexcept {
        CSS* store = storeOf(pipeline);
        if (store == nullptr)
            return false;
        if (store->size() < releaseFromStates) {
            // A few states of large zones hold as much as millions of small ones: besides
            // the stored zones, the store's unpack cache and the stages' working zones are
            // full matrices. A small store goes here and now (a few states to free), and so
            // do an empty one (the pipeline of a check that searched with an engine of its
            // own: E[], A<>) and one beside a zone allocator that another search grew (a
            // liveness search's passed list): the store is what still holds the allocator and
            // the discrete storage, whose free pools and grown maps would stay with the process
            // for the rest of the session. The next check makes a pipeline of its own anyway.
            if (!largeZones() && store->size() != 0 && zoneMemoryBytes() < keepZonesBelowBytes)
                return false;
            step.released = true;
            deletePipeline();
            return false;
        }
        step.released = true;
        if (dataAllocator.use_count() == 2 && discreteStorage.use_count() == 2) {
            store->goesAsAWhole();
            // The store outlives the pipeline here, and with the checker's references
            // gone it holds the last of its storages and allocator: all go together.
            std::shared_ptr<CSS> held = store->shared_from_this();
            deletePipeline();
            pruneStoresGone();
            discreteStorage.reset();
            if (mayGoInBackground(held)) {
                dataAllocator.reset();
                releaseStoreInBackground(std::move(held), storesGoing, backgroundRelease);
            } else {
                held.reset();
                releaseZonesInBackground(dataAllocator);
            }
            return true;
        }
        releasing = pipeline;
        pipeline = nullptr;
        return false;
    };
    if (releasing == nullptr && takePipeline()) {
        trimPool();
        return step;
    }
    if (releasing != nullptr) {
        step.released = true;
        CSS* store = storeOf(releasing);
        if (store != nullptr && !store->removeSome(work)) {
            step.more = true;
            return step;
        }
        delete releasing;
        releasing = nullptr;
        // A later search's pipeline, kept while this one was emptied, goes in the next slice.
        if (takePipeline() || releasing != nullptr) {
            step.more = true;
            return step;
        }
    }
    if (trimPool())
        return step;
    // The discrete storage keeps the capacity of the largest search it served (its maps are
    // emptied, not shrunk: 16 MB after a game of a few seconds, whose zones are not the
    // allocator's). One that nothing but the checker holds goes; the next check makes its own.
    if (discreteStorage.use_count() == 1) {
        discreteStorage.reset();
        step.released = true;
    }
    if (!dataAllocator || dataAllocator.use_count() != 1 || dataAllocator->carvedBytes() < keepZonesBelowBytes)
        return step;
    releaseZonesInBackground(dataAllocator);
    step.released = true;
    return step;
}

// ---------------------------------------------------------------------------
// A check
// ---------------------------------------------------------------------------

void ModelChecker::check(std::shared_ptr<AbstractJob>& target)
{
    assert(target && "check needs a job");
    // The checker lets go of the job when the check is over, however it ends: what the job
    // holds (recorded trajectories, samples) then goes with the caller's last reference
    // instead of staying until the next check.
    struct ReleaseJob
    {
        std::shared_ptr<AbstractJob>& held;
        ~ReleaseJob() { held.reset(); }
    } release{job};
    stopMessage = nullptr;
    if (!system) {
        // A failed initialisation of an earlier check dropped the System: build it again
        // (its errors reach the caller, as those of the query's first compilation do).
        job.reset();
        ExtrapolationInfo none;
        initialise(none, true);
    }
    if (target->getKind() == checker_kind::SCENARIO && target->getProperty().formula.getKind() == QOVA::SCENARIO) {
        restartRandom();
        checkScenario(target);
        if (options.testAlpha > 0 && stopMessage == nullptr)
            checkExpectation(target);
        return;
    }
    try {
        compileProperty(target);
    } catch (const CannotEvaluateExpression& e) {
        // A query its compilation refuses (a bound below its limit, no runs to make) is
        // answered as every other error of the query is: a document error at the range
        // of the refused part, and the error status. Left to the caller it would come back
        // as an error reply that cannot show the query's text.
        document->addError(e.getPosition(), e.what(), e.getContext());
        target->setStatus(QUERY_ERROR);
        return;
    } catch (const CompileError& e) {
        document->addError(e.getPosition(), e.what(), "");
        target->setStatus(QUERY_ERROR);
        return;
    }
    compiledJob = target.get();
    ExtrapolationInfo info;
    target->acceptArguments(info);
    checkProperty(info, target);
    // An interrupted check has no outcome to compare with the expectation.
    if (options.testAlpha > 0 && stopMessage == nullptr)
        checkExpectation(target);
}

void ModelChecker::refuseMissingStrategy(const std::string& name, QOVA::position_t where)
{
    CannotEvaluateExpression error("Strategy '" + name + "' does not exist", where);
    error.setTraceIndex(-1);
    throw error;
}

void ModelChecker::addStrategyBounds(AbstractJob& target, ExtrapolationInfo& bounds) const
{
    // A symbolic search under a strategy widens its zones by the constraints the strategy's
    // rules compare clocks with, as well as by the model's: a zone widened by the model's
    // bounds alone holds valuations no play under the strategy reaches (above a constant a
    // rule compares, or across the difference of two clocks a rule bounds), and from them the
    // search plays moves and delays the strategy rules out, or closes cycles no play makes.
    // A difference of two clocks joins the model's differences: the zones are then split by
    // it before they are widened (the extrapolation kind of models with clock differences),
    // so that no widened zone crosses it. The search still ends: the constants and the
    // differences are finitely many, so are the widened zones, whether or not the clocks are
    // bounded by invariants or reset.
    // Statistical and strategy queries do not widen zones; the name of a missing strategy
    // is refused where the search looks it up.
    const int32_t kind = target.getKind();
    if (!answeredBySymbolicSearch(kind))
        return;
    const auto& unders = target.getProperty().underStrategies;
    if (unders.empty() || unders.front() == nullptr)
        return;
    const auto found = strategies.find(unders.front()->strategyName);
    if (found != strategies.end() && found->second)
        found->second->addClockBounds(bounds);
}

void ModelChecker::checkProperty(ExtrapolationInfo& bounds, std::shared_ptr<AbstractJob>& target)
{
    assert(target && "checkProperty needs a job");
    resetSystem();

    const std::string strategyName = target->getProperty().strategyName;
    // A named strategy is generated with all winning actions, for this job only.
    GenerateStrategyScope strategyScope(options, !strategyName.empty());
    int32_t decided = -1;
    // The strategy stored under the name is taken out for the check and decided by its
    // verdict: a satisfied check stores its own strategy, any other verdict leaves none.
    // A check that ends without a verdict (an error, a failure that passes out, an
    // interruption) puts it back: a failed query changes no stored strategy.
    struct RestoreUnlessDecided
    {
        StrategyMap& table;
        const std::string& name;
        const int32_t& decided;
        std::shared_ptr<StrategyInterface> previous;
        bool held = false;
        ~RestoreUnlessDecided()
        {
            if (held && decided == -1) {
                try {
                    table.insert_or_assign(name, std::move(previous));
                } catch (...) {
                    // Out of memory while a failure unwinds: the strategy is lost,
                    // the failure is answered.
                }
            }
        }
    } restore{strategies, strategyName, decided, {}, false};
    if (!strategyName.empty()) {
        if (auto it = strategies.find(strategyName); it != strategies.end()) {
            restore.previous = std::move(it->second);
            restore.held = true;
            strategies.erase(it);
        }
    }

    const int32_t kind = target->getKind();
    // The arguments check compiled stay valid through the initialisation below for the
    // path quantifier queries, whose compilation reads nothing it changes. A deadlock
    // predicate takes its stages from the configuration the initialisation sets up, and
    // the other kinds fill tables (sup/inf records, simulation series) that it clears.
    const bool compiled = compiledJob == target.get() && kind >= checker_kind::AG && kind <= checker_kind::LEADSTO &&
                          !target->getProperty().formula.containsDeadlock();
    compiledJob = nullptr;
    if (system && answeredBySymbolicSearch(kind)) {
        if (system->floatClockBounds)
            throw LogicError(checker_text::PROPERTY_CANNOT_BE_CHECKED);
        if (system->urgentEdgeClockGuards)
            throw LogicError(checker_text::URGENT_CLOCK_GUARDS);
    }

    job = target;
    try {
        target->setStatus(QUERY_RUNNING);
        const bool deadlock = target->getProperty().formula.containsDeadlock();
        if (deadlock)
            propertyKind = -1;
        supInf.clear();
        message.clear();

        ExtrapolationInfo copy(bounds);
        addStrategyBounds(*target, copy);
        initialise(copy, (kind == 0 || kind == 1) && !deadlock);
        if (deadlock)
            propertyKind = -1;
        if (!compiled)
            compileProperty(target);

        // The approximations belong to this query alone (result_text.h).
        const QueryApproximation approximation = approximationsOf(
            kind, options, {clockDifferences, nonZeroClockAssignments, exactReachability, traceStore != nullptr});
        if (approximation.refused) {
            target->error(checker_text::UNDER_APPROXIMATION);
            decided = target->getStatus();
        } else {
            // The random numbers of a seeded check start here, after the initialisation,
            // whose rebuilding of the System depends on the checks before this one.
            restartRandom();
            // Whether this search lets time pass with stopped clocks is its own: the System's
            // flag, which keeps what every search met (the game solvers refuse a model once
            // any search met stopped clocks), is read as this run left it and kept afterwards.
            StoppedClocksOfRun stopped(system, approximation.symbolic && !isGameKind(kind));
            const RunResult result = run();
            if (stopMessage != nullptr) {
                // The user stopped the search (the liveness and leads-to runners return
                // what they had found so far instead of throwing): that is no verdict.
                // The job stays undecided (running), its text is the stop message, and
                // no trace or verdict line is given.
                message = stopMessage;
                return;
            }
            if (result.trace != -1 && approximation.tracesAllowed && traceStore) {
                target->trace = traceStore->getTrace(result.trace);
                target->loopTrace = traceStore->createTrace(result.trace, result.secondTrace);
            }
            decideOutcome(*target, result, approximation.overAfterRun(stopped.met()), approximation.under);
            decided = target->getStatus();
        }
    } catch (const CannotEvaluateExpression& e) {
        document->addError(e.getPosition(), e.what(), e.getContext());
        target->setStatus(QUERY_ERROR);
        if (e.getTraceIndex() != -1 && traceStore) {
            target->trace = traceStore->getTrace(e.getTraceIndex());
            target->loopTrace = traceStore->createTrace(e.getTraceIndex(), -1);
        }
    } catch (const CompileError& e) {
        document->addError(e.getPosition(), e.what(), "");
        target->setStatus(QUERY_ERROR);
    } catch (const std::logic_error& e) {
        document->addError(QOVA::position_t::unknown(), e.what(), "");
        target->setStatus(QUERY_ERROR);
    }

    if (!strategyName.empty() && (decided == QUERY_SATISFIED || decided == QUERY_MAYBE_SATISFIED))
        strategies[strategyName] = getStrategy();
}

void ModelChecker::checkScenario(std::shared_ptr<AbstractJob>& target)
{
    const QOVA::expression_t& formula = target->getProperty().formula;
    const QOVA::position_t where = formula.getPosition();
    auto refuse = [&](const std::string& text, QOVA::position_t at) {
        document->addError(at == QOVA::position_t::unknown() ? where : at, text, "");
        target->setStatus(QUERY_ERROR);
    };
    auto firstError = [](const QOVA::Document& d) {
        return d.errors.empty() ? std::string(checker_text::PROPERTY_CANNOT_BE_CHECKED) : d.errors.front().message;
    };
    if (!documentSource) {
        refuse(property_text::SCENARIO_NOT_SUPPORTED, where);
        return;
    }
    target->setStatus(QUERY_RUNNING);
    message.clear();
    // Reading the model again, the functions the composition parses and the query
    // over the composition move the parser's position counter, on which the
    // loaded document's later queries continue: it is put back however the
    // check ends.
    struct RestorePositions
    {
        const QOVA::PositionTracker saved = QOVA::PositionTracker::instance();
        ~RestorePositions() { QOVA::PositionTracker::instance() = saved; }
    } restorePositions;

    // 1. A fresh document of the model: the observer and the rewriting go there.
    std::unique_ptr<QOVA::Document> copy;
    try {
        copy = documentSource();
    } catch (const std::exception& e) {
        refuse(e.what(), where);
        return;
    }
    if (!copy || copy->hasErrors()) {
        refuse(copy ? firstError(*copy) : std::string(property_text::SCENARIO_NOT_SUPPORTED), where);
        return;
    }

    // 2. The chart the query names, in that document.
    const std::string chartName = formula[0].getSymbol().getName();
    QOVA::symbol_t chartSymbol;
    if (!copy->globals.frame.resolve(chartName, chartSymbol) ||
        chartSymbol.getType().getKind() != QOVA::LSC_INSTANCE || chartSymbol.getData() == nullptr) {
        refuse((boost::format(property_text::NO_SUCH_SCENARIO) % chartName).str(), where);
        return;
    }
    auto* chart = static_cast<QOVA::instance_t*>(chartSymbol.getData());

    // 3. The composition, with the process names and bindings of the loaded System;
    // the fresh document's own compiler evaluates the chart's arguments.
    try {
        CompilerVisitor copyCompiler(copy.get());
        std::shared_ptr<System> copySystem = copyCompiler.compileSystem(0);
        if (copy->hasErrors()) {
            refuse(firstError(*copy), where);
            return;
        }
        Composer composer(*copy, &copyCompiler, chart, system);
        composer.compose();
    } catch (const scenarios::ScenarioError& e) {
        refuse(e.what(), e.getPosition());
        return;
    } catch (const CannotEvaluateExpression& e) {
        refuse(e.what(), where);
        return;
    } catch (const CompileError& e) {
        refuse(e.what(), where);
        return;
    } catch (const std::exception& e) {
        refuse(e.what(), where);
        return;
    }
    if (copy->hasErrors()) {
        refuse(firstError(*copy), where);
        return;
    }
    const std::string observer = copy->observerProcessName;

    // 4. The leads-to over the compiled composition, by a checker of its own. It
    // publishes its System as the process-wide one while it runs: this checker's
    // context comes back when it is gone.
    struct RestoreContext
    {
        CheckerContext context = checkerContext();
        SymbolicState::OptimalityFunction optimality = SymbolicState::getOptimalityFunction();
        ModelChecker*& running;
        ~RestoreContext()
        {
            running = nullptr;
            checkerContext() = context;
            SymbolicState::setOptimalityFunction(optimality);
        }
    } restore{.running = scenarioChecker};
    VerificationOptions innerOptions = options;
    innerOptions.traceKind = 0;  // a trace of the composition is no trace of the model
    std::shared_ptr<ModelChecker> inner = std::make_shared<ModelChecker>(copy.get(), innerOptions);
    // The checker and its stores go right after the one check: emptying its passed lists
    // state by state at the end would hold the answer (an interrupt's too) for seconds.
    inner->throwAwayStores = true;
    std::shared_ptr<AbstractJob> innerJob;
    {
        inner->compileSystem();
        if (copy->hasErrors() || !inner->getSharedSystem()) {
            refuse(firstError(*copy), where);
            return;
        }
        std::shared_ptr<PropertyBuilder> builder = inner->createPropertyBuilder();
        const std::string text = observer + ".lmin --> " + observer + ".lmax";
        if (builder->parseSingle(text.c_str()) != PropertyBuilder::QueryCount::one || copy->hasErrors()) {
            refuse(firstError(*copy), where);
            return;
        }
        innerJob = std::make_shared<ScenarioJob>(std::move(builder->getProperties().back()), *target);
    }
    scenarioChecker = inner.get();
    if (stopMessage != nullptr)
        inner->stop(stopMessage);
    inner->check(innerJob);
    if (inner->stopMessage != nullptr) {
        // Interrupted: no verdict, as for every other query.
        message = inner->stopMessage;
        return;
    }
    if (innerJob->getStatus() == QUERY_ERROR) {
        refuse(firstError(*copy), where);
        return;
    }
    message = inner->getMessage();
    target->setStatus(innerJob->getStatus());
}

void ModelChecker::decideOutcome(AbstractJob& target, const RunResult& result, bool over, bool under)
{
    const int32_t kind = target.getKind();
    const bool found = result.found != 0;
    if (kind == checker_kind::SUP || kind == checker_kind::INF)
        message = supInfText(kind == checker_kind::SUP, target, supInf);
    else
        message += statisticalText(kind, found, target, options);
    target.setStatus(decideStatus(kind, found, over, under));
}

bool ModelChecker::checkExpectation(std::shared_ptr<AbstractJob>& target)
{
    const std::string line = verdictLine(*target, options.testAlpha);
    if (!line.empty())
        verdictStream() << line << std::flush;
    return true;
}

void ModelChecker::updateOptions(const VerificationOptions& next)
{
    const VerificationOptions& o = options;
    bool same = o.modest == next.modest && o.extrapolation == next.extrapolation &&
                o.reuseStatespace == next.reuseStatespace && o.hashtableSize == next.hashtableSize &&
                o.statespaceConsumption == next.statespaceConsumption && o.strategyStore == next.strategyStore &&
                o.stateRepresentation == next.stateRepresentation && o.discreteStorage == next.discreteStorage &&
                o.exploration == next.exploration;
    if (same && o.exploration == 1)
        same = o.traceKind == next.traceKind && o.rtimeout == next.rtimeout && o.randHeur == next.randHeur &&
               o.rdepth == next.rdepth;
    if (!same)
        throw Bug(checker_text::INVALIDATING_OPTIONS);
    options = next;
}

namespace
{
// Streams of the seed: 0 is the seed counter (base::RandomGenerator::startSeededRun), 1 the
// System's generator; a strategy's stream comes from its name (FNV-1a), so that it does not
// depend on which other strategies are stored.
constexpr uint64_t program_stream = 1;

uint64_t nameStream(const std::string& name) noexcept
{
    uint64_t h = 0xcbf29ce484222325ULL;
    for (const char c : name) {
        h ^= static_cast<unsigned char>(c);
        h *= 0x100000001b3ULL;
    }
    return h;
}
}  // namespace

void ModelChecker::restartRandom()
{
    if (!options.seedGiven)
        return;
    const auto seed = static_cast<uint64_t>(options.seed);
    base::RandomGenerator::startSeededRun(seed);
    if (compiler && compiler->getProgram())
        compiler->getProgram()->getRandom().reseed(base::RandomGenerator::derivedSeed(seed, program_stream));
    for (const auto& [name, strategy] : strategies)
        if (strategy)
            strategy->reseedRandom(base::RandomGenerator::derivedSeed(seed, nameStream(name)));
}

void ModelChecker::stop(const char* text)
{
    stopMessage = text;
    if (scenarioChecker != nullptr)
        scenarioChecker->stop(text);
    if (stopTarget != nullptr)
        stopTarget->setProperty(pipeline::key::STOP, const_cast<char*>(text));
}

std::shared_ptr<Path> ModelChecker::generatePath(const SymbolicState& initial, const std::shared_ptr<Trace>& trace,
                                                const std::shared_ptr<Expression>& expression)
{
    return findTracePath(configuration, initial, trace, expression);
}

System* ModelChecker::getSystem()
{
    if (!system)
        throw RuntimeException("%s", checker_text::SYSTEM_NOT_INITIALISED);
    return system.get();
}

std::shared_ptr<PropertyBuilder> ModelChecker::createPropertyBuilder()
{
    return std::make_shared<PropertyBuilder>(*document, system);
}
