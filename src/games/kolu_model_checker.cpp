// KoluModelChecker: registration of the game stages, the dispatch of the game
// kinds, the game search around a top stage, the argument lists of the game
// queries and the game lines of the result text.

#include "games/kolu_model_checker.h"

#include "base/data_allocator.h"
#include "base/errors.h"
#include "base/exceptions.h"
#include "compiler/compiler_visitor.h"
#include "games/backward_filter.h"
#include "games/keys.h"
#include "games/kolu_filter.h"
#include "games/kolu_optimal_filter.h"
#include "games/kolu_property_builder.h"
#include "games/po/po_kolu_filter.h"
#include "games/po/set_waiting_list.h"
#include "games/state_set.h"
#include "games/strategy.h"
#include "games/waiting_list.h"
#include "model/errors.h"
#include "model/expr/expression.h"
#include "model/network/edge.h"
#include "model/network/process.h"
#include "model/network/system.h"
#include "model/state/symbolic_state.h"
#include "pipeline/keys.h"
#include "pipeline/pooled_state.h"
#include "pipeline/storage/discrete_storage.h"
#include "qova/document/kind.h"
#include "verifier/stages/deadlock.h"

#include <cassert>
#include <functional>
#include <sstream>

namespace {

/** The time bound of a time-optimal query that gives none (2^28 - 1). */
constexpr int32_t kNoTimeBound = 268435455;

/** Kinds whose result text carries a game line: the game kinds (a load or save query plays no
 * game, so "winning" says nothing about it). */
bool hasGameLine(int32_t kind)
{
    // Only a game has a play to report: a strategy-file query moves a strategy without
    // playing, so its text never claims a play or a counter play.
    return kind >= 14 && kind <= 33;
}

using TopPtr = std::unique_ptr<KoluModelChecker::TopStage>;

/** The factory of the backward stage that propagates the given sides. */
FilterConfiguration::Factory backwardFactory(bool winning, bool losing)
{
    return [winning, losing](FilterConfiguration&) -> pipeline::Connectable* {
        return kolu::makeBackPropagationFilter(winning, losing);
    };
}

/** The cooperative stage around an inner stage (deleted when the outer one cannot be made). */
KoluModelChecker::TopStage* cooperativeStage(kolu::KoluStateSet& stateSet, KoluFilter* inner)
{
    std::unique_ptr<KoluFilter> owned(inner);
    KoluModelChecker::TopStage* outer = kolu::makeTestingFilter(stateSet, owned.get());
    owned.release();
    return outer;
}

/** Whatever ends a search: unless it finished normally, the stages finish (the waiting lists
 * hand back their references, the Buchi stage withdraws its counters) and `failed` runs;
 * always, the stop target is cleared. (The initial state's owner, made before, goes after.) */
struct SearchCleanup
{
    pipeline::Connectable* stage;
    pipeline::Connectable*& stopTarget;
    std::function<void()> failed = {};
    bool finished = false;

    ~SearchCleanup()
    {
        if (!finished) {
            try {
                stage->finish();
            } catch (...) {
                // The search's own exception is the one that passes on.
            }
            if (failed)
                failed();
        }
        stopTarget = nullptr;
    }
};

} // namespace

// ---------------------------------------------------------------------------
// KoluStopSink
// ---------------------------------------------------------------------------

bool KoluStopSink::put(int* value)
{
    if (value != nullptr)
        checker->setOptimalTime(*value);
    reached = true;
    static bool stopValue = true;
    stage->setProperty(pipeline::key::STOP, &stopValue);
    return true;
}

// ---------------------------------------------------------------------------
// Construction
// ---------------------------------------------------------------------------

KoluModelChecker::KoluModelChecker(QOVA::Document* document, const VerificationOptions& options):
    ModelChecker(document, options)
{}

KoluModelChecker::~KoluModelChecker()
{
    strategy.reset();
    poStrategy.reset();
    stateSet.reset();
    lastPODriver.reset();
}

// ---------------------------------------------------------------------------
// Slots
// ---------------------------------------------------------------------------

void KoluModelChecker::initialise(ExtrapolationInfo& bounds, bool exact)
{
    const int32_t kind = job ? job->getKind() : -1;
    if (system && ((kind >= 24 && kind <= 29) || (kind >= 34 && kind <= 37))) {
        // The time-optimal and learning searches measure time on the System's time clock
        // without bound: extrapolation must never abstract it. (The time clock is clock 1;
        // the position after the last static clock names no clock at all.)
        const auto clock = static_cast<unsigned>(system->timeClock);
        bounds.raiseLower(clock, ExtrapolationInfo::kInfiniteBound);
        bounds.raiseUpper(clock, ExtrapolationInfo::kInfiniteBound);
    }

    // The base initialises with reuse on (the option only concerns the game state set here).
    struct RestoreReuse
    {
        bool& option;
        bool saved;
        ~RestoreReuse() { option = saved; }
    } restore{options.reuseStatespace, options.reuseStatespace};
    options.reuseStatespace = true;
    ModelChecker::initialise(bounds, exact);
    options.reuseStatespace = restore.saved;

    // Statespace consumption 0 propagates both sides whatever the objective; otherwise until
    // objectives propagate winning zones and weak ones losing zones.
    const bool both = options.statespaceConsumption == 0;
    configuration.setFactory(kolu_stage_name::AUNTIL_BACKWARD, backwardFactory(true, both));
    configuration.setFactory(kolu_stage_name::AWEAK_BACKWARD, backwardFactory(both, true));
    const bool compact = options.stateRepresentation == 1;
    configuration.setSharedFactory(kolu_stage_name::STATE_SET, [compact](FilterConfiguration&) -> std::shared_ptr<void> {
        return compact ? kolu::makeMinimalGraphStateSet() : kolu::makeCopyStateSet();
    });
}

void KoluModelChecker::reset()
{
    poStrategy.reset();
    stateSet.reset();
    stoppedStateSet.reset();
    releasingStateSets.clear();
    lastPODriver.reset();
    optimalTime = -1;
    ModelChecker::reset();
}

void KoluModelChecker::ensureStateSet()
{
    // The stored zones were extrapolated with the clock bounds of the queries that stored
    // them: under other bounds (a predicate that compares a clock where the earlier ones did
    // not) a stored zone may be coarser than this query can tell apart, and its goal or avoid
    // part would be wrong. Such a query starts over.
    if (stateSet && (stateSetBounds != extrapolation || stateSetExtrapolation != extrapolationKind))
        stateSet.reset();
    if (stateSet)
        return;
    std::shared_ptr<kolu::KoluStateSet> made = configuration.getSharedAs<kolu::KoluStateSet>(kolu_stage_name::STATE_SET);
    if (!made)
        throw Bug("the registry has no game state set");
    made->setProperty(pipeline::key::SYSTEM, system.get());
    if (!dataAllocator)
        dataAllocator = std::make_shared<base::DataAllocator>();
    made->createZoneStorage(dataAllocator);
    if (!discreteStorage)
        discreteStorage = storage::createDiscreteStorage(system, options.discreteStorage);
    made->setDiscreteStorage(discreteStorage);
    stateSet = std::move(made);
    stateSetBounds = extrapolation;
    stateSetExtrapolation = extrapolationKind;
}

ModelChecker::ReleaseStep KoluModelChecker::releaseAfterCheck(size_t work) noexcept
{
    // Freed record by record, the graph of a large stopped game took seconds after its reply
    // and held the next request back as long.
    if (stoppedStateSet) {
        try {
            releasingStateSets.push_back(std::move(stoppedStateSet));
        } catch (...) {
            stoppedStateSet.reset();  // no room to keep it aside: it goes here and now
        }
    }
    ReleaseStep step;
    // The driver before the zone allocator its states came from (the state sets set aside
    // hold the allocator until they are empty).
    if (lastPODriver) {
        lastPODriver.reset();
        step.released = true;
    }
    while (!releasingStateSets.empty()) {
        step.released = true;
        if (!releasingStateSets.front()->releaseSome(work)) {
            step.more = true;
            return step;
        }
        releasingStateSets.erase(releasingStateSets.begin());
    }
    // The game graph kept for the next query (and the strategy) keeps its records; its zone
    // storage's cache of full matrices is only speed, and with large zones the largest part.
    if (stateSet && largeZones()) {
        stateSet->releaseCaches();
        step.released = true;
    }
    const ReleaseStep base = ModelChecker::releaseAfterCheck(work);
    step.released = step.released || base.released;
    step.more = base.more;
    return step;
}

RunResult KoluModelChecker::run()
{
    assert(job && system && "run needs a job and a System");
    stoppedStateSet.reset();
    lastPODriver.reset();
    gameLine = false;
    // A time left unreported by an earlier search belongs to that search, not to this one.
    optimalTime = -1;
    const RunResult result = dispatch();
    // An interrupted search has no verdict: its text is the stop message.
    gameLine = hasGameLine(job->getKind()) && stopMessage == nullptr;
    return result;
}

RunResult KoluModelChecker::dispatch()
{
    if (options.priorityOrder <= 4) {
        const int priority = options.priorityOrder;
        configuration.setFactory(kolu_stage_name::WAITING_LIST,
                                 [priority](FilterConfiguration&) -> pipeline::Connectable* {
                                     return kolu::makeWaitingList(priority);
                                 });
        configuration.setFactory(stage_name::PO_KOLU_WAITING_LIST,
                                 [priority](FilterConfiguration&) -> pipeline::Connectable* {
                                     return kolu::makeSetWaitingList(priority);
                                 });
    }
    // The result of an earlier partial-observability query does not outlive the next query.
    poStrategy.reset();
    observedGame = false;
    cooperative = false;

    const int32_t kind = job->getKind();
    if (kind >= 14 && kind <= 29 && options.traceKind == 2)
        throw CannotEvaluateExpression(kolu_checker_text::FASTEST_TRACE, job->getProperty().formula.getPosition(),
                                       "");
    if (kind >= 30 && kind <= 33) {
        // The observation-set search keeps states of its own: the game state set of the
        // ordinary games does not outlive it.
        stateSet.reset();
        observedGame = true;
        safetyObjective = kind == 32 || kind == 33;
        defaultSearch = safetyObjective ? 1 : 0;
        if (options.generateStrategy != -1)
            poStrategy = std::make_shared<kolu::POStrategy>(system.get(), job);
        kolu::POStrategy* result = poStrategy.get();
        return solvePOGame(std::unique_ptr<kolu::POKoluFilter>(
            safetyObjective ? kolu::POKoluFilter::makeSafety(configuration, result)
                            : kolu::POKoluFilter::makeReachability(configuration, result)));
    }
    if (kind < 14 || kind > 29) {
        // A kept state set does not outlive a query of another kind.
        stateSet.reset();
        if (kind >= 34 && kind <= 37)
            return learnStrategy();
        if (kind == 38)
            return {static_cast<uint8_t>(loadStrategy(*job) ? 1 : 0), -1, -1};
        if (kind == 39)
            return {static_cast<uint8_t>(saveStrategy(fileNameArgument(*job), strategyToSave(*job)) ? 1 : 0), -1,
                    -1};
        return ModelChecker::run();
    }

    cooperative = kind >= 20 && kind <= 23;
    safetyObjective = kind == 16 || kind == 17 || kind == 22 || kind == 23;
    defaultSearch = safetyObjective ? 1 : 0;
    if (kind >= 24) {
        // A time-optimal search restricts the stored zones to its shrinking bound: it starts
        // on a state set of its own, and solveGame releases that set afterwards (reuse is
        // not allowed), so no later query sees zones cut to this query's bound.
        stateSet.reset();
    }
    ensureStateSet();
    FilterConfiguration& c = configuration;
    kolu::KoluStateSet& set = *stateSet;
    switch (kind) {
    case 14:
    case 15:
        return solveGame(TopPtr(kolu::makeUntilFilter(c, set)), true, true, false);
    case 16:
    case 17:
        return solveGame(TopPtr(kolu::makeWeakUntilFilter(c, set)), true, true, false);
    case 18:
    case 19:
        return solveGame(TopPtr(kolu::makeBuchiFilter(c, set)), true, true, true);
    case 20:
    case 21:
        return solveGame(TopPtr(cooperativeStage(set, kolu::makeUntilFilter(c, set))), true, false, false);
    case 22:
    case 23:
        return solveGame(TopPtr(cooperativeStage(set, kolu::makeWeakUntilFilter(c, set))), true, false, false);
    default: // 24-29: A<> g and A[p U q] are both until objectives
        return solveGame(TopPtr(kolu::makeOptimalFilter(c, set)), false, true, false);
    }
}

std::string KoluModelChecker::getMessage()
{
    if (optimalTime >= 0) {
        std::string text = winning ? kolu_checker_text::OPTIMAL_TIME : kolu_checker_text::LIMIT_OPTIMAL_TIME;
        text += std::to_string(optimalTime);
        text += ".\n";
        text += winning ? kolu_checker_text::INFO_PLAY : kolu_checker_text::INFO_COUNTER_PLAY;
        optimalTime = -1;
        return text;
    }
    if (strategy && gameLine)
        return winning ? kolu_checker_text::INFO_PLAY : kolu_checker_text::INFO_COUNTER_PLAY;
    return ModelChecker::getMessage();
}

std::shared_ptr<PropertyBuilder> KoluModelChecker::createPropertyBuilder()
{
    return std::make_shared<KoluPropertyBuilder>(*document, system);
}

std::shared_ptr<StrategyInterface> KoluModelChecker::getStrategy()
{
    // The result of a partial-observability game is no StrategyInterface: a name given to
    // such a query must not store the strategy of some earlier ordinary game.
    if (observedGame)
        return {};
    return strategy;
}

std::shared_ptr<StrategyInterface> KoluModelChecker::findStrategy(AbstractJob& target)
{
    const auto& unders = target.getProperty().underStrategies;
    if (unders.empty())
        return {};
    assert(unders.front() != nullptr && "an under-strategy reference names a query");
    const std::string& name = unders.front()->strategyName;
    const auto found = strategies.find(name);
    // A satisfied query without a strategy (a partial-observability game) leaves its name
    // with an empty handle: there is nothing to follow under that name.
    if (found == strategies.end() || !found->second) {
        const auto& where = target.getProperty().underPositions;
        refuseMissingStrategy(name, where.empty() ? QOVA::position_t::unknown() : where.front());
    }
    return found->second;
}

// ---------------------------------------------------------------------------
// The game search
// ---------------------------------------------------------------------------

RunResult KoluModelChecker::solveGame(std::unique_ptr<TopStage> top, bool reuseAllowed, bool exploreAllAllowed,
                                      bool buchi)
{
    assert(top && job && system && "solveGame needs a top stage, a job and a System");
    // 1. The game stages have no rule for a controllable move with a probabilistic outcome.
    for (size_t p = 0; p < system->processCount(); ++p) {
        const Process* process = system->processAt(p);
        if (process == nullptr)
            continue;
        for (const std::shared_ptr<Edge>& edge : process->edges) {
            if (edge && edge->controllable && edge->branchGroup != 0) {
                std::ostringstream text;
                text << kolu_checker_text::BRANCHING;
                edge->print(text, 0);
                text << '\n';
                throw Bug(text.str());
            }
        }
    }

    // 2.-3. The stop sink ends the search; the reachability pipeline is not used.
    KoluStopSink sink(*this, *top);
    top->connect(&sink);
    deletePipeline();

    // 4. The strategy the stages fill.
    std::shared_ptr<kolu::Strategy> made;
    if (options.generateStrategy != -1) {
        const auto mode = static_cast<uint8_t>(options.generateStrategy);
        made = kolu::Strategy::create(options.strategyStore, options.generateStrategy != 0, stateSet, *system, mode,
                                      buchi);
    }

    // 5.-6. The initial state; "interrupt" reaches the top stage from now on.
    const pipeline::PooledState initial(system->initialSymbolicState());
    initial->traceIndex = -1;
    stopTarget = top.get();

    // Whatever ends the search, the stages finish (the waiting list hands back its references
    // to the state set, the Buchi stage withdraws its counters from it), the stop target is
    // cleared and the initial state goes back to the pool; the top stage goes with `top`.
    SearchCleanup cleanup{top.get(), stopTarget};

    // 7. Properties, in the order the top stage relies on ("kolu:STORESTRATEGY" before
    // "verifier:JOB", which hands the predicates to the strategy).
    forceExploreAll = options.generateStrategy == 2 && exploreAllAllowed;
    backPropagateAll = options.statespaceConsumption == 0;
    reuseFlag = reuseAllowed && options.reuseStatespace;
    top->setProperty(kolu::key::FORCE_EXPLORE_ALL, &forceExploreAll);
    top->setProperty(kolu::key::STORESTRATEGY, made.get());
    top->setProperty(pipeline::key::JOB, job.get());
    top->setProperty(pipeline::key::SYSTEM, system.get());
    top->setProperty(pipeline::key::SILENT, &options.silenceProgress);
    top->setProperty(kolu::key::BACKPROPAGATEALL, &backPropagateAll);
    top->setProperty(pipeline::key::REUSE, &reuseFlag);
    top->setProperty(pipeline::key::EXPRESSION_INFO, &extrapolation);
    top->setProperty(kolu::key::FORWARDSEARCH, &options.searchOrder);
    top->setProperty(kolu::key::BACKWARDSEARCH, &options.backwardsOrder);
    top->setProperty(kolu::key::DEFAULTSEARCH, &defaultSearch);
    if (job->statistics)
        top->setProperty(pipeline::key::STATISTICS, job->statistics.get());

    lastTightenings = 0;
    lastRestrictNanoseconds = 0;
    lastCutCount = 0;

    // 8. The search. A search that throws may have stored a state with only part of its
    // successors; a later query would take that state's stored edges for all of them (the
    // reuse stage does not expand a state that has stored successors) and answer for a game
    // graph that lacks moves. The kept state set goes with the failed search.
    try {
        top->prepare();
        winning = false;
        winning = top->put(initial.get());
    } catch (...) {
        stateSet.reset();
        throw;
    }
    cleanup.finished = true;
    top->finish();

    // 9. The strategy of a won game replaces the kept one; a lost game leaves it. A stopped
    // search has no verdict and makes no strategy (the kept one stays).
    if (made && stopMessage == nullptr) {
        made->setCooperativeQuery(cooperative);
        made->setWinning(winning);
        made->completeRules();
        // A lost game gives no strategy from the initial state; its text says so.
        if (!winning)
            made->setHasInitialState(false);
        stateSet->mergeDuplicates(options.silenceProgress);
        if (winning)
            strategy = made;
    }

    // 10.-12. The stage goes (before the state set it refers to may go); a time-optimal stage
    // leaves its figures.
    if (const auto* optimal = dynamic_cast<const KoluOptimalFilter*>(top.get())) {
        lastTightenings = optimal->getTighteningCount();
        lastRestrictNanoseconds = optimal->getRestrictNanoseconds();
        lastCutCount = optimal->getUpperBound().getCutCount();
    }
    top.reset();
    // A stopped search leaves a partial game graph: no later query reuses it, and it goes
    // with the memory it took once the reply is out. (The stop ends the search between two
    // items of its waiting list, so every stored state has all its successors or none, and
    // a reuse would re-evaluate every record: reusing the graph would cost memory, not
    // verdicts.)
    if (stopMessage != nullptr)
        stoppedStateSet = std::move(stateSet);
    else if (!options.reuseStatespace || !reuseAllowed)
        stateSet.reset();
    return {static_cast<uint8_t>(winning ? 1 : 0), -1, -1};
}

RunResult KoluModelChecker::solvePOGame(std::unique_ptr<kolu::POKoluFilter> top)
{
    assert(top && job && system && "solvePOGame needs a driver, a job and a System");
    // The pipeline the base initialisation left behind is not used.
    deletePipeline();

    const pipeline::PooledState initial(system->initialSymbolicState());
    initial->traceIndex = -1;

    // Whatever ends the search, the driver finishes, the stop target is cleared and the
    // initial state goes back to the pool; the driver goes with `top`. An undecided search
    // leaves no result behind.
    SearchCleanup cleanup{top.get(), stopTarget};
    cleanup.failed = [this] { poStrategy.reset(); };

    // "interrupt" reaches the driver from now on ("verifier:STOP" from ModelChecker::stop);
    // the driver ticks the job per unit of work, which is where the request is read.
    stopTarget = top.get();

    // The observation sets' zones come from the checker's pool, as the game state set's do.
    if (!dataAllocator)
        dataAllocator = std::make_shared<base::DataAllocator>();
    top->setAllocator(dataAllocator);

    top->setProperty(pipeline::key::JOB, job.get());
    top->setProperty(pipeline::key::SYSTEM, system.get());
    top->setProperty(pipeline::key::SILENT, &options.silenceProgress);
    top->setProperty(pipeline::key::EXPRESSION_INFO, &extrapolation);
    top->setProperty(kolu::key::FORWARDSEARCH, &options.searchOrder);
    top->setProperty(kolu::key::BACKWARDSEARCH, &options.backwardsOrder);
    top->setProperty(kolu::key::DEFAULTSEARCH, &defaultSearch);
    // The observation-set waiting list reports its load, as the game waiting list does.
    if (job->statistics)
        top->setProperty(pipeline::key::STATISTICS, job->statistics.get());
    // A stop that came before the driver was the target (while the query was compiled) holds
    // for it as well.
    if (stopMessage != nullptr)
        top->setProperty(pipeline::key::STOP, const_cast<char*>(stopMessage));

    top->prepare();
    winning = false;
    const bool answer = top->put(initial.get());
    // A stopped search has no verdict; in particular a safety game whose waiting list was
    // abandoned is not won.
    const bool stopped = top->wasStopped() || stopMessage != nullptr;
    winning = answer && !stopped;
    cleanup.finished = true;
    top->finish();
    if (stopped)
        poStrategy.reset(); // an undecided graph is no result

    if (poStrategy) {
        poStrategy->setWinning(winning);
        poStrategy->setSafety(safetyObjective);
    }
    // The driver goes once the reply is out: after a large set its stages hold millions of spare
    // entries, and a stopped search (maybe stopped for its memory) the sets and states it made.
    lastPODriver = std::move(top);
    return {static_cast<uint8_t>(winning ? 1 : 0), -1, -1};
}

// ---------------------------------------------------------------------------
// Arguments
// ---------------------------------------------------------------------------

void KoluModelChecker::compileGamePredicate(const QOVA::expression_t& p, bool negate)
{
    assert(job && compiler && "compileGamePredicate needs the current job");
    const std::shared_ptr<Expression> deadlock = makeDeadlockExpression(configuration, *system);
    if (!negate) {
        job->addArgument(p, compiler->compileConstraint(p, deadlock));
        return;
    }
    QOVA::expression_t notP = QOVA::expression_t::createUnary(QOVA::NOT, p, QOVA::position_t(), p.getType());
    job->addArgument(notP, compiler->compileConstraint(notP, deadlock));
}

void KoluModelChecker::addConstantArgument(AbstractJob& target, int32_t value)
{
    target.addArgument(QOVA::expression_t::createConstant(value), std::make_shared<Constant>(value));
}

void KoluModelChecker::addObservationArguments(AbstractJob& target)
{
    const QOVA::expression_t& observations = target.getProperty().formula[0];
    // The query builder refuses such a list already; a job made another way must not reach
    // the search, where observations would share mask bits with each other and the objective.
    if (observations.getSize() > kMaxObservations)
        throw CannotEvaluateExpression(kolu_property_text::TOO_MANY_OBSERVATIONS, observations.getPosition());
    for (size_t i = 0; i < observations.getSize(); ++i)
        compileGamePredicate(observations[i], false);
}

void KoluModelChecker::compileTimeExpression(AbstractJob& target, const QOVA::expression_t& t)
{
    std::shared_ptr<Expression> compiled = compiler->compileConstraint(t, {});
    // Refused as an error of the query at the expression's range (ModelChecker::check makes
    // it a document error and the job's error status) rather than as an unpositioned failure
    // of the whole request.
    if (compiled && compiled->isClockDependent())
        throw CannotEvaluateExpression(kolu_checker_text::NO_CLOCKS_IN_TIME, t.getPosition());
    target.addArgument(t, compiled);
}

void KoluModelChecker::compileExpressionArgument(AbstractJob& target, const QOVA::expression_t& e, bool fileName)
{
    target.addArgument(e, compiler->compileExpression(e, !fileName));
}

void KoluModelChecker::compileProperty(std::shared_ptr<AbstractJob>& target)
{
    assert(target && "compileProperty needs a job");
    gameLine = false;
    const int32_t kind = target->getKind();
    if (kind < 14 || kind > 39) {
        ModelChecker::compileProperty(target);
        return;
    }
    if (!compiler || !system)
        throw RuntimeException("%s", checker_text::SYSTEM_NOT_INITIALISED);
    target->reset();
    job = target;
    AbstractJob& j = *target;
    const QOVA::expression_t& f = j.getProperty().formula;
    switch (kind) {
    case 14:
    case 18:
    case 20:
        // A<> g
        addConstantArgument(j, 0);
        compileGamePredicate(f[0], false);
        break;
    case 15:
    case 17:
    case 19:
    case 21:
    case 23:
        // A[p U q], A[p W q], A[] (p && A<> q)
        compileGamePredicate(f[0], true);
        compileGamePredicate(f[1], false);
        break;
    case 16:
    case 22:
        // A[] s
        compileGamePredicate(f[0], true);
        addConstantArgument(j, 0);
        break;
    case 24:
    case 25:
        // control_t*(u, h): A<> g or A[p U q]
        if (kind == 24) {
            addConstantArgument(j, 0);
            compileGamePredicate(f[2][0], false);
        } else {
            compileGamePredicate(f[2][0], true);
            compileGamePredicate(f[2][1], false);
        }
        compileTimeExpression(j, f[0]);
        compileTimeExpression(j, f[1]);
        break;
    case 26:
    case 27:
        // control_t*(h): A<> g or A[p U q]
        if (kind == 26) {
            addConstantArgument(j, 0);
            compileGamePredicate(f[1][0], false);
        } else {
            compileGamePredicate(f[1][0], true);
            compileGamePredicate(f[1][1], false);
        }
        addConstantArgument(j, kNoTimeBound);
        compileTimeExpression(j, f[0]);
        break;
    case 28:
    case 29:
        // control_t*: A<> g or A[p U q]
        if (kind == 28) {
            addConstantArgument(j, 0);
            compileGamePredicate(f[0], false);
        } else {
            compileGamePredicate(f[0], true);
            compileGamePredicate(f[1], false);
        }
        addConstantArgument(j, kNoTimeBound);
        addConstantArgument(j, 0);
        break;
    case 30:
        addObservationArguments(j);
        addConstantArgument(j, 0);
        compileGamePredicate(f[1][0], false);
        break;
    case 31:
    case 33:
        addObservationArguments(j);
        compileGamePredicate(f[1][0], true);
        compileGamePredicate(f[1][1], false);
        break;
    case 32:
        addObservationArguments(j);
        compileGamePredicate(f[1][0], true);
        addConstantArgument(j, 0);
        break;
    case 34:
        // control[bound]: A[p U q]
        compileGamePredicate(f[2][0], true);
        compileGamePredicate(f[2][1], false);
        compileBound(j, 0, 1);
        break;
    case 35:
        // control[bound]: A<> g
        addConstantArgument(j, 0);
        compileGamePredicate(f[2][0], false);
        compileBound(j, 0, 1);
        break;
    case 36:
    case 37:
        // minE/maxE/minPr/maxPr: bound variable, bound, goal, price, price form, features.
        addConstantArgument(j, 0);
        compileGamePredicate(f[2], false);
        compileBound(j, 0, 1);
        // The price of minPr and maxPr is the goal itself (whether a run reached it), a state
        // predicate compiled as the goal is: a goal the learning accepts is every goal `Pr`
        // accepts, clock comparisons under `||` too, which do not compile as a value.
        if (checker_kind::learnsProbability(f))
            compileGamePredicate(f[3], false);
        else
            compileExpressionArgument(j, f[3], false);
        compileExpressionArgument(j, f[4], false);
        addFeatureArguments(j, f[5], f[6]);
        break;
    case 38: {
        // loadStrategy {state features} -> {point features} (path): the path is the last
        // operand and argument 0.
        const size_t size = f.getSize();
        if (size < 3)
            break;
        compileExpressionArgument(j, f[size - 1], true);
        addFeatureArguments(j, f[0], f[1]);
        break;
    }
    case 39:
        compileExpressionArgument(j, f[0], true);
        break;
    default:
        break;
    }
}

void KoluModelChecker::addFeatureArguments(AbstractJob& target, const QOVA::expression_t& stateList,
                                           const QOVA::expression_t& pointList)
{
    target.addArgument(stateList, {});
    target.addArgument(pointList, {});
    for (const QOVA::expression_t* list : {&stateList, &pointList}) {
        if (list->empty() || list->getKind() != QOVA::LIST)
            continue;
        for (size_t i = 0; i < list->getSize(); ++i)
            compileExpressionArgument(target, (*list)[i], false);
    }
}
