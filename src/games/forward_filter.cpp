#include "games/forward_filter.h"

#include "base/pointer_set.h"
#include "games/keys.h"
#include "games/strategy.h"
#include "model/expr/expression.h"
#include "model/network/system.h"
#include "model/state/symbolic_context.h"
#include "model/state/symbolic_state.h"
#include "pipeline/keys.h"
#include "pipeline/pooled_state.h"
#include "verifier/abstract_job.h"

#include <cassert>

using kolu::KoluStateSet;
using state_t = kolu::KoluStateSet::state_t;
namespace flag = kolu::flag;

namespace {

/** The part of the state's zone where the predicate holds; empty without a predicate or where
 * it holds nowhere. Evaluation narrows the state's zone in place: the narrowed zone is taken
 * and the state's zone set back to zone (also when evaluation throws). */
dbm::fed_t partWhere(Expression* predicate, SymbolicState& state, const dbm::fed_t& zone)
{
    dbm::fed_t part(zone.getDimension());
    if (predicate == nullptr)
        return part;
    int32_t holds;
    try {
        SymbolicEvalContext context(&state);
        holds = predicate->evaluate(context);
    } catch (...) {
        state.zone = zone;
        throw;
    }
    if (holds != 0 && !state.zone.isEmpty())
        part = state.zone;
    state.zone = zone;
    return part;
}

/** The shared pointer that holds the expression (std::bad_weak_ptr when none does). */
std::shared_ptr<Expression> sharedExpression(void* value)
{
    if (value == nullptr)
        return {};
    return static_cast<Expression*>(value)->shared_from_this();
}

/** Records the goal part: into accepting (counted in goalCounter) in Büchi games, else into
 * winning. The members of goal are taken. */
void recordGoal(state_t* record, dbm::fed_t& goal, bool buchi, base::PointerSet* goalCounter)
{
    if (buchi) {
        record->accepting.appendAndReduce(goal);
        if (goalCounter != nullptr && !record->accepting.isEmpty())
            goalCounter->insert(record);
    } else {
        record->winning.appendAndReduce(goal);
    }
}

} // namespace

// ---- KoluForwardFilter ---------------------------------------------------------------------

KoluForwardFilter::KoluForwardFilter() = default;

KoluForwardFilter::~KoluForwardFilter() = default;

void KoluForwardFilter::setProperty(const char* key, void* value)
{
    if (key == kolu::key::STATESET) {
        stateSet = static_cast<KoluStateSet*>(value);
    } else if (key == pipeline::key::SYSTEM) {
        system = static_cast<System*>(value);
    } else if (key == kolu::key::STORESTRATEGY) {
        strategy = static_cast<kolu::Strategy*>(value);
    } else if (key == pipeline::key::JOB) {
        // Predicates given on their own keys take precedence over the job's.
        if (!goal && !avoid && value != nullptr) {
            const auto* job = static_cast<AbstractJob*>(value);
            avoid = job->getArgument(0);
            goal = job->getArgument(1);
        }
    } else if (key == kolu::key::WIN) {
        goal = sharedExpression(value);
    } else if (key == kolu::key::LOSE) {
        avoid = sharedExpression(value);
    } else if (key == kolu::key::BUCHI) {
        buchi = value != nullptr && *static_cast<bool*>(value);
    } else if (key == kolu::key::GOALCOUNTER) {
        goalCounter = static_cast<base::PointerSet*>(value);
    }
}

void KoluForwardFilter::putForward(state_t* record, const std::vector<uint8_t>& payload)
{
    key.state = record;
    key.direction = kolu::FORWARD_ENTRY;
    key.payload.assign(payload.begin(), payload.end());
    next->put(&key);
}

void KoluForwardFilter::putBackward(state_t* record)
{
    backwardKey.state = record;
    backwardKey.direction = kolu::BACKWARD_ENTRY;
    backwardKey.payload.clear();
    next->put(&backwardKey);
}

bool KoluForwardFilter::put(Successor* item)
{
    if (item == nullptr || item->state == nullptr)
        return true;
    assert(stateSet != nullptr && next != nullptr && "KoluForwardFilter used before it was set up");
    pipeline::PooledState state(item->state);
    state_t* target = nullptr;
    bool terminal = false;
    // The edge outlives the batch: keep the interned copy of the transition.
    const Transition transition = item->transition ? Transition::intern(item->transition.data()) : Transition();

    // A record that left the table before its expansion has no place in the graph: linking
    // it would leave edges to a record that is freed with its last key.
    state_t* source = current != nullptr ? current->state : nullptr;
    if (source != nullptr && !source->has(flag::STORED))
        source = nullptr;

    bool isNew = false;
    const bool explore = stateSet->insert(*state, key, isNew);
    target = key.state;
    if (source != nullptr && !source->has(flag::STORED)) {
        // The new record absorbed the state being expanded: it stands for it from now on,
        // and the edge becomes a loop on it.
        current->state = target;
        source = target;
    }

    bool changed = false;
    if (!explore) {
        if (source != nullptr)
            stateSet->addEdge(source, target, transition);
    } else {
        // A new record that absorbed records with pending backward entries inherits them,
        // but the keys in the waiting list point at the absorbed records: put its own.
        if (target->has(flag::BACKWARD) && !target->has(flag::STALE))
            putBackward(target);
        if (source != nullptr)
            stateSet->addEdge(source, target, transition);

        const dbm::fed_t zone = state->zone;
        dbm::fed_t goalPart = partWhere(goal.get(), *state, zone);
        dbm::fed_t avoidPart = partWhere(avoid.get(), *state, zone);
        if (!avoidPart.isEmpty()) {
            target->flags |= flag::AVOID;
            stateSet->avoidSeen = 1;
            changed = propagateLosing;
        }
        dbm::fed_t rest = zone;
        rest -= avoidPart;
        if (rest.isEmpty()) {
            // All avoid: decided losing, nothing to explore.
            target->flags = (target->flags | flag::DECIDED) & ~flag::POSTPONED;
            goalPart.setEmpty();
            terminal = true;
        } else if (!buchi && rest.subtract(goalPart).isEmpty()) {
            // Goal and avoid cover the zone: decided, nothing to explore.
            target->flags = (target->flags | flag::DECIDED) & ~flag::POSTPONED;
            goalPart -= avoidPart;
            if (!goalPart.isEmpty()) {
                target->flags |= flag::GOAL;
                stateSet->goalSeen = 1;
                changed = changed || propagateWinning;
            }
            terminal = true;
        } else {
            goalPart -= avoidPart;
            if (!goalPart.isEmpty()) {
                target->flags |= flag::GOAL;
                stateSet->goalSeen = 1;
            }
            if ((!goalPart.isEmpty() && propagateWinning) || changed) {
                if (KoluStateSet::requestBackward(target, true))
                    putBackward(target);
                target->flags |= flag::PRIORITY;
                changed = true;
            } else if (!target->outgoing.empty()) {
                target->flags |= flag::PRIORITY;
            }
            putForward(target, state->payload);
        }

        if (!goalPart.isEmpty() && strategy != nullptr && !buchi)
            strategy->addZones(static_cast<uint32_t>(target->locations), static_cast<uint32_t>(target->integers),
                               target->hash, goalPart, 0, 1);
        recordGoal(target, goalPart, buchi, goalCounter);
        target->losing.appendAndReduce(avoidPart);
    }

    // The source must be re-evaluated when the successor holds known winning or losing parts.
    const bool winningNews =
        propagateWinning && (target->has(flag::GOAL) || !target->winning.isEmpty());
    const bool losingNews = propagateLosing && (target->has(flag::AVOID) || !target->losing.isEmpty());
    if (winningNews || losingNews) {
        if (KoluStateSet::requestBackward(source, changed))
            putBackward(source);
        // A new record that absorbed stored ones took over their incoming edges: those
        // sources were evaluated against the absorbed records (empty when these were left
        // from an earlier query) and must see the parts found here as well.
        if (explore)
            for (const KoluStateSet::edge_t* edge : target->incoming) {
                state_t* other = edge->source;
                if (other != source && other != target && !other->has(flag::DECIDED) &&
                    !other->has(flag::STALE) && KoluStateSet::requestBackward(other, changed))
                    putBackward(other);
            }
    }
    state.reset();
    // A decided successor is never explored: give back the forward reference of insertion.
    if (terminal)
        stateSet->releaseForward(target);
    return true;
}

// ---- KoluReuseForwardFilter ----------------------------------------------------------------

KoluReuseForwardFilter::KoluReuseForwardFilter(pipeline::Sink<kolu::waitingkey_t>* keyToState):
    keyToState(keyToState)
{}

KoluReuseForwardFilter::~KoluReuseForwardFilter() = default;

void KoluReuseForwardFilter::setProperty(const char* key, void* value)
{
    if (key == kolu::key::STATESET) {
        stateSet = static_cast<KoluStateSet*>(value);
    } else if (key == kolu::key::STORESTRATEGY) {
        strategy = static_cast<kolu::Strategy*>(value);
    } else if (key == pipeline::key::SYSTEM) {
        system = static_cast<System*>(value);
    } else if (key == pipeline::key::JOB) {
        if (value != nullptr) {
            const auto* job = static_cast<AbstractJob*>(value);
            avoid = job->getArgument(0);
            goal = job->getArgument(1);
        }
    } else if (key == kolu::key::BUCHI) {
        buchi = value != nullptr && *static_cast<bool*>(value);
    } else if (key == kolu::key::GOALCOUNTER) {
        goalCounter = static_cast<base::PointerSet*>(value);
    }
}

bool KoluReuseForwardFilter::successorHasNews(const state_t* record) const
{
    for (const KoluStateSet::edge_t* edge : record->outgoing) {
        const state_t* successor = edge->target;
        if (successor == record || successor->has(flag::STALE))
            continue;
        if (propagateWinning && (successor->has(flag::GOAL) || !successor->winning.isEmpty()))
            return true;
        if (propagateLosing && (successor->has(flag::AVOID) || !successor->losing.isEmpty()))
            return true;
    }
    return false;
}

void KoluReuseForwardFilter::putKey(state_t* record, uint32_t direction)
{
    outKey.state = record;
    outKey.direction = direction;
    outKey.payload.clear();
    next->put(&outKey);
}

bool KoluReuseForwardFilter::put(kolu::waitingkey_t* item)
{
    if (item == nullptr)
        return true;
    state_t* record = item->state;
    if (record == nullptr || !record->has(flag::STALE))
        return keyToState->put(item);
    assert(stateSet != nullptr && system != nullptr && next != nullptr &&
           "KoluReuseForwardFilter used before it was set up");

    record->flags &= ~flag::STALE;
    pipeline::PooledState state(system->newSymbolicState());
    bool expand = false;
    stateSet->decode(record, *state);
    const dbm::fed_t zone = state->zone;
    dbm::fed_t goalPart = partWhere(goal.get(), *state, zone);
    dbm::fed_t avoidPart = partWhere(avoid.get(), *state, zone);
    if (!goalPart.isEmpty()) {
        record->flags |= flag::GOAL;
        stateSet->goalSeen = 1;
    }
    if (!avoidPart.isEmpty()) {
        record->flags |= flag::AVOID;
        stateSet->avoidSeen = 1;
    }
    goalPart -= avoidPart;

    dbm::fed_t rest = zone;
    rest -= goalPart;
    rest -= avoidPart;
    if (buchi || !rest.isEmpty()) {
        if (((propagateWinning && !goalPart.isEmpty()) || (propagateLosing && !avoidPart.isEmpty())) &&
            KoluStateSet::requestBackward(record, false))
            putKey(record, kolu::BACKWARD_ENTRY);
        // The stored successors stand for the successors of the record: queue those that
        // are stale instead of computing them again.
        for (const KoluStateSet::edge_t* edge : record->outgoing) {
            state_t* successor = edge->target;
            if (successor->has(flag::STALE) && KoluStateSet::requestForward(successor)) {
                successor->flags |= flag::PRIORITY;
                putKey(successor, kolu::FORWARD_ENTRY);
            }
        }
        expand = record->outgoing.empty();
        // Successors evaluated earlier in this search skipped the record while it was
        // stale: it must be evaluated against what they know.
        if (!expand && successorHasNews(record) && KoluStateSet::requestBackward(record, true))
            putKey(record, kolu::BACKWARD_ENTRY);
    } else {
        record->flags = (record->flags | flag::DECIDED) & ~flag::POSTPONED;
    }

    // A play under the strategy waits in the goal zones, as in those of a new record: a
    // strategy built on a reused graph without them would drop every goal state. (A Büchi
    // play goes on from its goal: the backward stage gives its rules there.)
    if (!goalPart.isEmpty() && strategy != nullptr && !buchi)
        strategy->addZones(static_cast<uint32_t>(record->locations), static_cast<uint32_t>(record->integers),
                           record->hash, goalPart, 0, 1);
    recordGoal(record, goalPart, buchi, goalCounter);
    record->losing.appendAndReduce(avoidPart);

    if ((propagateWinning && (record->has(flag::GOAL) || !record->winning.isEmpty())) ||
        (propagateLosing && !record->losing.isEmpty())) {
        for (const KoluStateSet::edge_t* edge : record->incoming) {
            state_t* source = edge->source;
            if (!source->has(flag::DECIDED) && KoluStateSet::requestBackward(source, true))
                putKey(source, kolu::BACKWARD_ENTRY);
        }
    }
    state.reset();
    // The record's own bookkeeping is complete before its successors are computed: an
    // expansion may store a successor that absorbs it.
    if (expand)
        keyToState->put(item);
    return true;
}
