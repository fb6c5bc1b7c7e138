// The top stages of the game search: the chain they build, the waiting-list
// loop, the verdict steps that finish the strategy, the Büchi iterations and
// the cooperative phase.
//
// Rule sets of the strategy: set 1 holds the controller's rules (shown when
// the game is won), set 0 the opponent's counter rules (shown when it is lost).
// A won game keeps the controller's rules and drops the counter rules; a lost
// one the other way round. Before a strategy is read from the state set, the
// backward keys still waiting are propagated (drain); the decision is signalled
// only afterwards, since the stop it brings back ends every loop, the drain too.

#include "games/kolu_filter.h"

#include "games/adapters.h"
#include "games/backward_filter.h"
#include "games/forward_filter.h"
#include "games/keys.h"
#include "games/scope_guards.h"
#include "games/strategy.h"
#include "games/waiting_list.h"
#include "model/expr/expression.h"
#include "model/network/system.h"
#include "model/state/symbolic_state.h"
#include "pipeline/keys.h"
#include "pipeline/successor.h"
#include "verifier/abstract_job.h"
#include "verifier/filter_configuration.h"

#include <stdexcept>

using kolu::KeyGuard;

using kolu::KoluStateSet;
using kolu::waitingkey_t;
namespace flag = kolu::flag;

namespace {

/** A stage of the registry when it has the expected type; null otherwise (the stage is
 * deleted). */
template <typename T>
T* fetch(FilterConfiguration& configuration, const char* name)
{
    return configuration.getAs<T>(name).release();
}

bool readFlag(void* value)
{
    return value != nullptr && *static_cast<const bool*>(value);
}

bool initialWinningOf(KoluStateSet& set)
{
    KoluStateSet::state_t* initial = set.getInitial();
    return initial != nullptr && set.winning(initial).containsZero();
}

bool initialLosingOf(KoluStateSet& set)
{
    KoluStateSet::state_t* initial = set.getInitial();
    return initial != nullptr && set.losing(initial).containsZero();
}



} // namespace

// ---- KoluFilter ----------------------------------------------------------------------------

KoluFilter::KoluFilter(FilterConfiguration& configuration, KoluStateSet& set, bool weakObjective, bool buchi)
    : weakObjective(weakObjective),
      buchi(buchi),
      stateSet(set.shared_from_this()),
      propagateWinning(!weakObjective),
      propagateLosing(weakObjective)
{
    // Every stage is a child as soon as it exists, so that a later failure deletes it.
    auto adopt = [this](auto* stage) {
        children.add(stage);
        return stage;
    };
    forwardProgress = adopt(new WaitingKeyProgressFilter());
    backwardProgress = adopt(new BackwardItemProgressFilter());
    successor = adopt(fetch<pipeline::Filter<Successor, Successor>>(configuration, stage_name::SUCCESSOR));
    delay = adopt(fetch<pipeline::Filter<Successor, Successor>>(configuration, stage_name::DELAY));
    extrapolation =
        adopt(fetch<pipeline::Filter<Successor, Successor>>(configuration, stage_name::KOLU_EXTRAPOLATION));
    copy = adopt(fetch<pipeline::Filter<Successor, Successor>>(configuration, stage_name::COPY));
    serializer = adopt(new Serializer());
    transition = adopt(fetch<pipeline::Filter<SymbolicState, Successor>>(configuration, stage_name::TRANSITION));
    waitingList = adopt(fetch<kolu::WaitingList>(configuration, stage_name::KOLU_WAITING_LIST));
    backward = adopt(fetch<pipeline::Filter<void const*, waitingkey_t>>(
        configuration, weakObjective ? stage_name::KOLU_AWEAK_BACKWARD : stage_name::KOLU_AUNTIL_BACKWARD));
    forward = adopt(new KoluForwardFilter());
    key2state = adopt(new KoluKey2SymbolicState(stateSet.get()));
    reuseForward = adopt(new KoluReuseForwardFilter(key2state));
    writePropagation();
}

KoluFilter::~KoluFilter() = default;

void KoluFilter::writePropagation()
{
    forward->setPropagation(propagateWinning, propagateLosing);
    reuseForward->setPropagation(propagateWinning, propagateLosing);
}

void KoluFilter::prepare()
{
    if (transition == nullptr || waitingList == nullptr || backward == nullptr)
        throw std::logic_error("the game search lacks its transition stage, waiting list or backward stage");
    forwardEntry = silent ? static_cast<pipeline::Sink<waitingkey_t>*>(reuseForward) : forwardProgress;
    backwardEntry = silent ? static_cast<pipeline::Sink<void const*>*>(backward) : backwardProgress;

    forwardProgress->connect(reuseForward);
    reuseForward->connect(waitingList);
    key2state->connect(transition);
    // The successor stages present, in chain order, then the serializer.
    pipeline::Generator<Successor>* last = transition;
    for (pipeline::Filter<Successor, Successor>* stage : {copy, successor, delay, extrapolation}) {
        if (stage != nullptr) {
            last->connect(stage);
            last = stage;
        }
    }
    last->connect(serializer);
    serializer->connect(forward);
    forward->connect(waitingList);
    forward->setCurrent(&current);
    backwardProgress->connect(backward);
    backward->connect(waitingList);

    children.setProperty(kolu::key::STATESET, static_cast<KoluStateSet*>(stateSet.get()));
    if (buchi || forceExploreAll) {
        forceExploreAll = true;
        setProperty(kolu::key::BUCHI, &buchi);
        children.setProperty(kolu::key::FORCE_EXPLORE_ALL, &trueValue);
    }
    finished = false;
    children.prepare();
}

void KoluFilter::finish()
{
    if (finished)
        return;
    finished = true;
    children.finish();
}

void KoluFilter::setProperty(const char* key, void* value)
{
    if (key == pipeline::key::SYSTEM) {
        system = static_cast<System*>(value);
    } else if (key == kolu::key::STORESTRATEGY) {
        strategy = static_cast<kolu::Strategy*>(value);
        if (strategy != nullptr && (winPredicate || losePredicate))
            strategy->setObjective(winPredicate, losePredicate, weakObjective);
    } else if (key == pipeline::key::STOP) {
        stopped = true;
    } else if (key == pipeline::key::SILENT) {
        silent = readFlag(value);
    } else if (key == kolu::key::BACKPROPAGATEALL) {
        const bool all = readFlag(value);
        propagateWinning = all || !weakObjective;
        propagateLosing = all || weakObjective;
        writePropagation();
    } else if (key == pipeline::key::JOB) {
        if (value != nullptr && !winPredicate && !losePredicate) {
            const auto* job = static_cast<AbstractJob*>(value);
            losePredicate = job->getArgument(0);
            winPredicate = job->getArgument(1);
        }
        if (strategy != nullptr)
            strategy->setObjective(winPredicate, losePredicate, weakObjective);
    } else if (key == kolu::key::WIN || key == kolu::key::LOSE) {
        std::shared_ptr<Expression> predicate =
            value != nullptr ? static_cast<Expression*>(value)->shared_from_this() : nullptr;
        (key == kolu::key::WIN ? winPredicate : losePredicate) = std::move(predicate);
        if (winPredicate && losePredicate && strategy != nullptr)
            strategy->setObjective(winPredicate, losePredicate, weakObjective);
    } else if (key == kolu::key::FORCE_EXPLORE_ALL) {
        forceExploreAll = readFlag(value);
    }
    stateSet->setProperty(key, value);
    children.setProperty(key, value);
}

bool KoluFilter::put(SymbolicState* initial)
{
    try {
        return solve(*initial);
    } catch (...) {
        // The keys still waiting hold references on records of the state set, and the Büchi
        // counters live in this stage: give both back before the error leaves.
        finish();
        throw;
    }
}

bool KoluFilter::solve(SymbolicState& initial)
{
    if (system != nullptr)
        system->checkNoStopwatches();
    current = waitingkey_t{};
    stateSet->resetForReuse();
    if (KoluStateSet::state_t* stored = stateSet->getInitial()) {
        // The graph of an earlier query: explore again from its initial record.
        if (KoluStateSet::requestForward(stored)) {
            waitingkey_t key{stored, kolu::FORWARD_ENTRY, initial.payload};
            waitingList->put(&key);
        }
    } else {
        storeInitial(initial);
    }
    runLoop(!forceExploreAll);
    if (stopped)
        return lose();

    if (weakObjective) {
        if (!initialLosingOf(*stateSet)) {
            // Back-propagate what is left before signalling: the stop that the signal brings
            // back would cut the drain short, and the rules are read from the propagated zones.
            if (strategy != nullptr)
                drain();
            signalDecided();
            if (strategy != nullptr) {
                collectController(cooperate);
                clearOpponentRules();
            }
            return true;
        }
        if (strategy == nullptr)
            return false;
        drain();
        return lose();
    }

    if (initialWinningOf(*stateSet)) {
        if (strategy != nullptr)
            drain();
        if (buchi) {
            // The Büchi stage decides; the counter rules stand for the case it loses.
            drain();
            collectOpponent(false);
            return true;
        }
        signalDecided();
        // The controller's rules were recorded by the backward stage during the search.
        clearOpponentRules();
        return true;
    }
    if (strategy == nullptr || cooperate)
        return false;
    drain();
    collectOpponent(false);
    return lose();
}

void KoluFilter::storeInitial(const SymbolicState& initial)
{
    pipeline::PooledState probe(initial.clone());
    pipeline::PooledState start(initial.clone());
    start->mark = 1;  // the initial state stays stored
    Successor first(start.release(), Transition::empty());
    // The first present stage of delay, extrapolation and serializer.
    pipeline::Sink<Successor>* entry = delay;
    if (entry == nullptr)
        entry = extrapolation;
    if (entry == nullptr)
        entry = serializer;
    entry->put(&first);
    // The record now standing for the initial state: the first of its discrete part whose zone
    // holds the initial valuation (null when the initial state violates its invariant).
    stateSet->setInitial(stateSet->findIncluding(*probe.get()));
}

bool KoluFilter::runLoop(bool early)
{
    waitingkey_t key;
    while (!stopped && waitingList->get(key)) {
        KoluStateSet::state_t* record = key.state;
        if (key.direction == kolu::FORWARD_ENTRY) {
            KeyGuard release(*stateSet, record, true);
            if (record->has(flag::STORED)) {
                current = key;  // the forward stage may redirect it to an absorbing record
                forwardEntry->put(&key);
                if (system != nullptr)
                    system->checkNoStopwatches();
            }
        } else {
            KeyGuard release(*stateSet, record, false);
            if (record->has(flag::STORED)) {
                const void* item = &key;
                backwardEntry->put(&item);
                if (record->has(flag::POSTPONED)) {
                    // Still referenced by the key, which goes back on the list.
                    waitingList->put(&key);
                    release.dismiss();
                }
            }
        }
        if (early && stateSet->getInitial() != nullptr && stateSet->initialDecided())
            return true;
    }
    return false;
}

void KoluFilter::drain()
{
    // The cooperative search explores the whole graph once the controller's own game is lost:
    // its forward keys are put back after the drain instead of being given up.
    std::vector<waitingkey_t> kept;
    try {
        drainKeeping(cooperate ? &kept : nullptr);
    } catch (...) {
        for (waitingkey_t& key : kept)
            stateSet->releaseForward(key.state);
        throw;
    }
    for (waitingkey_t& key : kept)
        waitingList->put(&key);
}

void KoluFilter::drainKeeping(std::vector<waitingkey_t>* kept)
{
    waitingkey_t key;
    while (!stopped && waitingList->get(key)) {
        KoluStateSet::state_t* record = key.state;
        if (key.direction == kolu::FORWARD_ENTRY) {
            if (kept != nullptr)
                kept->push_back(key);
            else
                stateSet->releaseForward(record);
            continue;
        }
        KeyGuard release(*stateSet, record, false);
        // A record not explored in this search has nothing to propagate; handing it to the
        // backward stage would only ask for its exploration, which the drain does not do.
        if (!record->has(flag::STORED) || record->has(flag::STALE))
            continue;
        const void* item = &key;
        backwardEntry->put(&item);
        if (record->has(flag::POSTPONED)) {
            waitingList->put(&key);
            release.dismiss();
        }
    }
}

bool KoluFilter::initialWinning() const
{
    return initialWinningOf(*stateSet);
}

bool KoluFilter::initialLosing() const
{
    return initialLosingOf(*stateSet);
}

void KoluFilter::signalDecided()
{
    if (next != nullptr)
        next->put(nullptr);
}

void KoluFilter::collectController(bool all)
{
    if (strategy != nullptr)
        strategy->fillFromStateSet(0, all);
}

void KoluFilter::collectOpponent(bool all)
{
    if (strategy != nullptr)
        strategy->fillFromStateSet(1, all);
}

void KoluFilter::clearControllerRules()
{
    if (strategy != nullptr)
        strategy->clearZones(true);
}

void KoluFilter::clearOpponentRules()
{
    if (strategy != nullptr)
        strategy->clearZones(false);
}

bool KoluFilter::lose()
{
    if (!cooperate)
        clearControllerRules();
    return false;
}

// ---- KoluBuchiFilter -----------------------------------------------------------------------

KoluBuchiFilter::KoluBuchiFilter(FilterConfiguration& configuration, KoluStateSet& set)
    : KoluFilter(configuration, set, false, true)
{}

KoluBuchiFilter::~KoluBuchiFilter() = default;

void KoluBuchiFilter::prepare()
{
    KoluFilter::prepare();
    goalStates.clear();
    winningGoalStates.clear();
    setProperty(kolu::key::GOALCOUNTER, &goalStates);
    setProperty(kolu::key::WINCOUNTER, &winningGoalStates);
}

void KoluBuchiFilter::finish()
{
    KoluFilter::finish();
    // The state set outlives this stage: it must not keep the counters' addresses.
    stateSet->setProperty(kolu::key::GOALCOUNTER, nullptr);
    stateSet->setProperty(kolu::key::WINCOUNTER, nullptr);
}

bool KoluBuchiFilter::countersEqual() const
{
    return goalStates == winningGoalStates;
}

bool KoluBuchiFilter::solve(SymbolicState& initial)
{
    if (!KoluFilter::solve(initial))
        return false;
    if (countersEqual()) {
        signalDecided();
        return true;
    }
    for (;;) {
        // Goal zones that are not winning stop counting; the winning zones are computed again.
        queueGoalStates();
        if (!stateSet->buchiIteration(propagateLosing, *waitingList)) {
            if (!stopped && initialWinning() && waitingList->size() != 0) {
                signalDecided();
                return true;
            }
            return fail();
        }
        if (strategy != nullptr)
            strategy->freeZones();
        for (;;) {
            if (runLoop(!forceExploreAll)) {
                if (initialWinning() && countersEqual()) {
                    signalDecided();
                    return true;
                }
                if (stopped)
                    return false;
                continue;
            }
            if (stopped)
                return false;
            if (!initialWinning())
                return fail();
            // Every goal state met is winning again: the iteration has reached its fixpoint.
            if (countersEqual()) {
                signalDecided();
                return true;
            }
            break;  // the next iteration
        }
    }
}

void KoluBuchiFilter::queueGoalStates()
{
    goalStates.forEach([this](const void* member) {
        auto* record = static_cast<kolu::KoluStateSet::state_t*>(const_cast<void*>(member));
        if (KoluStateSet::requestBackward(record, true)) {
            waitingkey_t key{record, kolu::BACKWARD_ENTRY, {}};
            waitingList->put(&key);
        }
    });
}

bool KoluBuchiFilter::fail()
{
    if (strategy == nullptr)
        return false;
    drain();
    clearControllerRules();
    collectOpponent(false);
    return false;
}

// ---- KoluTestingFilter ---------------------------------------------------------------------

KoluTestingFilter::KoluTestingFilter(KoluStateSet& set, KoluFilter* inner): inner(inner)
{
    // A child first, so that the inner stage is deleted even when the state set is refused.
    children.add(inner);
    stateSet = set.shared_from_this();
    inner->connect(&discard);
}

KoluTestingFilter::~KoluTestingFilter() = default;

void KoluTestingFilter::setProperty(const char* key, void* value)
{
    if (key == pipeline::key::STOP)
        stopped = true;
    else if (key == kolu::key::STORESTRATEGY)
        strategy = static_cast<kolu::Strategy*>(value);
    children.setProperty(key, value);
}

void KoluTestingFilter::prepare()
{
    finished = false;
    children.prepare();
}

void KoluTestingFilter::finish()
{
    if (finished)
        return;
    finished = true;
    children.finish();
}

bool KoluTestingFilter::put(SymbolicState* initial)
{
    try {
        return search(*initial);
    } catch (...) {
        finish();
        throw;
    }
}

bool KoluTestingFilter::search(SymbolicState& initial)
{
    // The ordinary game first (rules over every edge, a loss keeps the rules).
    inner->setCooperate(true);
    if (inner->put(&initial)) {
        if (stopped)
            return false;
        if (next != nullptr)
            next->put(nullptr);
        return true;
    }
    // Lost alone: the whole reachable graph is needed for the cooperative phase.
    inner->runLoop(false);
    if (stopped)
        return false;

    const bool weak = inner->isWeakObjective();
    if (weak) {
        if (strategy != nullptr) {
            strategy->fillFromStateSet(0, false);
            strategy->swapTables();
        }
    } else {
        if (stateSet->goalSeen == 0)
            return false;  // no goal state is reachable at all
        if (stateSet->avoidSeen == 0 && strategy == nullptr) {
            // A goal is reachable and nothing is to be avoided: the opponent can lead there.
            if (next != nullptr)
                next->put(nullptr);
            return true;
        }
        if (strategy != nullptr)
            strategy->swapTables();
    }

    // The cooperative phase: every edge counts as the controller's.
    stateSet->reseedCooperative(*inner->getWaitingList(), inner->getPropagateWinning(),
                                inner->getWinPredicate().get(), inner->getPropagateLosing(),
                                inner->getLosePredicate().get());
    setProperty(kolu::key::COOPERATE, &trueValue);
    inner->drain();
    if (stopped)
        return false;
    if (weak) {
        if (initialLosingOf(*stateSet))
            return false;
    } else if (!initialWinningOf(*stateSet)) {
        if (strategy != nullptr)
            strategy->fillFromStateSet(1, true);
        return false;
    }
    if (next != nullptr)
        next->put(nullptr);
    if (weak && strategy != nullptr)
        strategy->fillFromStateSet(0, true);
    return true;
}

// ---- factories -----------------------------------------------------------------------------

namespace kolu {

KoluFilter* makeUntilFilter(FilterConfiguration& configuration, KoluStateSet& stateSet)
{
    return new KoluFilter(configuration, stateSet, false, false);
}

KoluFilter* makeWeakUntilFilter(FilterConfiguration& configuration, KoluStateSet& stateSet)
{
    return new KoluFilter(configuration, stateSet, true, false);
}

KoluBuchiFilter* makeBuchiFilter(FilterConfiguration& configuration, KoluStateSet& stateSet)
{
    return new KoluBuchiFilter(configuration, stateSet);
}

KoluTestingFilter* makeTestingFilter(KoluStateSet& stateSet, KoluFilter* inner)
{
    return new KoluTestingFilter(stateSet, inner);
}

pipeline::CompoundFilter<SymbolicState, int>* makeGameTopStage(int kind, FilterConfiguration& configuration,
                                                               KoluStateSet& stateSet)
{
    switch (kind) {
    case 14:
    case 15:
        return makeUntilFilter(configuration, stateSet);
    case 16:
    case 17:
        return makeWeakUntilFilter(configuration, stateSet);
    case 18:
    case 19:
        return makeBuchiFilter(configuration, stateSet);
    case 20:
    case 21:
        return makeTestingFilter(stateSet, makeUntilFilter(configuration, stateSet));
    case 22:
    case 23:
        return makeTestingFilter(stateSet, makeWeakUntilFilter(configuration, stateSet));
    default:
        return nullptr;
    }
}

} // namespace kolu
