// The time-optimal game search: the bound cut and the search that tightens the
// bound each time the initial state is found winning.
//
// Time is measured on the System's time clock. Its value is left free in the
// initial state, so that the initial state's winning federation W tells, for
// every starting value t of that clock, whether the controller can force the
// goal while the clock stays at or below the bound B. Starting at t and
// winning means winning from 0 within B - t; the largest such t (with every
// other clock 0) thus gives the new bound B - t. Lowering the bound restricts
// every stored zone to it (the zones beyond it are gone, the winning
// federations are recomputed from the goal zones by back-propagation) and the
// search goes on with the successors cut at the new bound.
//
// When the initial state is still winning at the zero valuation once the
// bound cannot be lowered any more, the bound is the optimal time. When a
// tightening loses it (the optimum is a limit, as with a strict guard: winning
// for every bound above 3 but not at 3), the last bound found is reported with
// a lost verdict.

#include "games/kolu_optimal_filter.h"

#include "base/errors.h"
#include "dbm/constraints.h"
#include "games/adapters.h"
#include "games/forward_filter.h"
#include "games/keys.h"
#include "games/scope_guards.h"
#include "games/strategy.h"
#include "games/waiting_list.h"
#include "model/expr/expression.h"
#include "model/network/system.h"
#include "model/state/symbolic_context.h"
#include "model/state/symbolic_state.h"
#include "pipeline/keys.h"
#include "pipeline/pooled_state.h"
#include "pipeline/successor.h"
#include "verifier/abstract_job.h"
#include "verifier/filter_configuration.h"

#include <chrono>

using kolu::KeyGuard;

using kolu::KoluStateSet;
using kolu::waitingkey_t;
namespace flag = kolu::flag;

namespace {

constexpr const char* STAT_GROUP = "KoluOptimalFilter";
constexpr const char* STAT_NAME = "Known best";
constexpr const char* STAT_UNIT = "time units";

/** Stored and not decided: a state whose keys still have work to do. */
bool open(const KoluStateSet::state_t* record)
{
    return record->has(flag::STORED) && !record->has(flag::DECIDED);
}


} // namespace

// ---- KoluUpperBoundFilter ------------------------------------------------------------------

void KoluUpperBoundFilter::setProperty(const char* key, void* value)
{
    if (key == pipeline::key::SYSTEM) {
        system = static_cast<System*>(value);
        if (system != nullptr)
            timeClock = system->timeClock;
    } else if (key == kolu::key::STATESET) {
        stateSet = static_cast<kolu::KoluStateSet*>(value);
    }
}

bool KoluUpperBoundFilter::put(Successor* successor)
{
    if (successor == nullptr || successor->state == nullptr)
        return next->put(successor);
    // Held until it is passed on: the estimate's evaluation and the constraint may fail.
    pipeline::PooledState state(successor->state);
    int64_t d = 0;
    if (estimate) {
        SymbolicEvalContext context(state.get());
        d = estimate->evaluate(context);
    }
    const int64_t limit = int64_t{bound} - d;
    bool keep = limit >= 0;
    // The constraint is written into the successor's own zone: nothing beyond the bound is stored.
    if (keep && limit < dbm::kInfinityValue)
        keep = state->zone.constrain(static_cast<uint32_t>(timeClock), 0, dbm::boundLe(static_cast<int32_t>(limit)));
    if (!keep) {
        // Dropped, as the guard and invariant stages drop theirs: the answer says nothing passed.
        ++cut;
        successor->state = nullptr;
        return false;
    }
    state.release();
    return next->put(successor);
}

// ---- KoluOptimalFilter ---------------------------------------------------------------------

KoluOptimalFilter::KoluOptimalFilter(FilterConfiguration& configuration, KoluStateSet& set, bool weakObjective)
    : KoluFilter(configuration, set, weakObjective, false), upperBound(new KoluUpperBoundFilter())
{
    children.add(upperBound);
}

KoluOptimalFilter::~KoluOptimalFilter() = default;

void KoluOptimalFilter::prepare()
{
    KoluFilter::prepare();
    // The cut sits right in front of the serializer, that is behind the extrapolation (or the
    // last successor stage present).
    pipeline::Generator<Successor>* last = transition;
    for (pipeline::Filter<Successor, Successor>* stage : {copy, successor, delay, extrapolation})
        if (stage != nullptr)
            last = stage;
    last->connect(upperBound);
    upperBound->connect(serializer);
}

void KoluOptimalFilter::setProperty(const char* key, void* value)
{
    KoluFilter::setProperty(key, value);
    if (key == kolu::key::FORCE_EXPLORE_ALL) {
        exploreAll = value != nullptr && *static_cast<const bool*>(value);
    } else if (key == pipeline::key::STATISTICS) {
        setCollector(static_cast<StatisticsCollector*>(value));
        if (value != nullptr)
            addStatistic(STATISTIC_KNOWN_BEST, STAT_GROUP, STAT_NAME, STAT_UNIT);
    } else if (key == pipeline::key::JOB && value != nullptr) {
        // A job without the time arguments has no bound and no estimate (the job would
        // otherwise answer the constant 1 for the missing ones).
        const auto* job = static_cast<AbstractJob*>(value);
        timeBound = job->argumentCount() > 2 ? job->getArgument(2) : nullptr;
        upperBound->setEstimate(job->argumentCount() > 3 ? job->getArgument(3) : nullptr);
    }
}

int64_t KoluOptimalFilter::getStatistic(int32_t id)
{
    if (id != STATISTIC_KNOWN_BEST)
        throw Bug("Unknown statistics ID");
    return upperBound->getBound();
}

void KoluOptimalFilter::send(int32_t time)
{
    sentTime = time;
    sentValue = time;
    if (next != nullptr)
        next->put(&sentValue);
}

void KoluOptimalFilter::drainInto(kolu::WaitingList& list)
{
    waitingkey_t key;
    while (!stopped && list.get(key)) {
        KoluStateSet::state_t* record = key.state;
        if (key.direction == kolu::FORWARD_ENTRY) {
            // An exploration request: it belongs to the search, with its reference.
            if (&list != waitingList) {
                waitingList->put(&key);
                continue;
            }
            stateSet->releaseForward(record);
            continue;
        }
        KeyGuard guard(*stateSet, record, false);
        if (!open(record))
            continue;
        const void* item = &key;
        backwardEntry->put(&item);
        if (record->has(flag::POSTPONED)) {
            list.put(&key);
            guard.dismiss();
        }
    }
}

int32_t KoluOptimalFilter::tighten()
{
    KoluStateSet::state_t* initial = stateSet->getInitial();
    const auto clock = static_cast<uint32_t>(upperBound->getTimeClock());
    dbm::fed_t won = stateSet->winning(initial);
    const int32_t c = won.isEmpty() ? 0 : won.maxValueWhenOthersZero(clock);
    const int32_t bound = upperBound->getBound();
    if (c > 0) {
        if (strategy != nullptr)
            strategy->freeZones();
        const int32_t lowered = bound - c;
        upperBound->setBound(lowered);
        ++tightenings;
        waitingList->clearBackward();
        const auto restrictStart = std::chrono::steady_clock::now();
        std::unique_ptr<kolu::WaitingList> again = stateSet->restrictTime(
            clock, lowered, upperBound->getEstimate().get(), winPredicate.get(), losePredicate.get());
        restrictNanoseconds += static_cast<uint64_t>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - restrictStart)
                .count());
        // Whatever a stop or an error leaves in the temporary list goes back to the state set
        // before the list is destroyed (its nodes do not give their references back).
        auto giveBack = [this](kolu::WaitingList& list) {
            waitingkey_t key;
            while (list.get(key)) {
                if (key.direction == kolu::FORWARD_ENTRY)
                    stateSet->releaseForward(key.state);
                else
                    stateSet->releaseBackward(key.state);
            }
        };
        backward->connect(again.get());
        try {
            drainInto(*again);
        } catch (...) {
            backward->connect(waitingList);
            giveBack(*again);
            throw;
        }
        backward->connect(waitingList);
        giveBack(*again);
    }
    return initialWinning() ? -1 : upperBound->getBound();
}

bool KoluOptimalFilter::solve(SymbolicState& initial)
{
    if (system != nullptr)
        system->checkNoStopwatches();
    sentTime = -1;
    tightenings = 0;
    restrictNanoseconds = 0;
    current = waitingkey_t{};
    const auto clock = static_cast<uint32_t>(upperBound->getTimeClock());

    // 1. The bound: the time bound's value in the initial state.
    int32_t bound = DEFAULT_TIME_BOUND;
    if (timeBound) {
        pipeline::PooledState scratch(initial.clone());
        SymbolicEvalContext context(scratch.get());
        bound = timeBound->evaluate(context);
        timeBound.reset();
    }
    upperBound->setBound(bound);

    // 2, 3. The initial state with the time clock free goes through the cut into the state set.
    pipeline::PooledState probe(initial.clone());
    // Held until the put takes it: freeing the clock makes the zone's private copy, which the
    // memory budget may refuse.
    pipeline::PooledState start(initial.clone());
    start->zone.freeClock(clock);
    start->mark = 1;  // the initial state stays stored
    {
        Successor first(start.release(), Transition::empty());
        pipeline::Sink<Successor>* entry = delay;
        if (entry == nullptr)
            entry = extrapolation;
        if (entry == nullptr)
            entry = upperBound;
        entry->put(&first);
    }
    // The stored record holds the initial valuation (time clock 0) unless the bound cut it away.
    KoluStateSet::state_t* stored = stateSet->findIncluding(*probe.get());
    if (stored == nullptr)
        return false;
    stateSet->setInitial(stored);

    // 4. Won at once (the goal holds initially).
    int32_t best = -1;
    if (initialWinning()) {
        if (strategy != nullptr)
            strategy->setWinning(true);
        tighten();
    }
    if (stopped)
        return false;

    // 5. The search.
    waitingkey_t key;
    while (!stopped && waitingList->get(key)) {
        KoluStateSet::state_t* record = key.state;
        if (key.direction == kolu::FORWARD_ENTRY) {
            KeyGuard guard(*stateSet, record, true);
            if (open(record)) {
                current = key;
                forwardEntry->put(&key);
                if (system != nullptr)
                    system->checkNoStopwatches();
            }
            continue;
        }
        KeyGuard guard(*stateSet, record, false);
        if (open(record)) {
            const void* item = &key;
            backwardEntry->put(&item);
            if (record->has(flag::POSTPONED)) {
                waitingList->put(&key);
                guard.dismiss();
                continue;
            }
        }
        const bool isInitial = record == stateSet->getInitial();
        guard.release();
        if (isInitial && initialWinning()) {
            if (strategy != nullptr)
                strategy->setWinning(true);
            best = tighten();
        }
    }
    if (stopped)
        return false;

    // 6. The verdict.
    dbm::fed_t won = stateSet->winning(stateSet->getInitial());
    if (!won.isEmpty() && won.maxValueWhenOthersZero(clock) != 0)
        best = tighten();
    if (stopped)
        return false;
    if (initialWinning()) {
        if (exploreAll)
            runLoop(false);
        else
            drain();
        if (stopped)
            return false;
        clearOpponentRules();
        send(upperBound->getBound());
        return true;
    }
    // Propagate and collect before signalling: the stop the signal brings back would cut the
    // drain short. A lost game keeps the opponent's counter rules, as the plain game does.
    if (strategy != nullptr) {
        drain();
        collectOpponent(false);
    }
    if (best >= 0)
        send(best);
    return false;
}

namespace kolu {

pipeline::CompoundFilter<SymbolicState, int>* makeOptimalFilter(FilterConfiguration& configuration,
                                                                 KoluStateSet& stateSet, bool weakObjective)
{
    return new KoluOptimalFilter(configuration, stateSet, weakObjective);
}

} // namespace kolu
