/*
 * Moves a proposed successor through ordered steps that all work in place on the item's one state:
 * clock guards, the strategy's restriction, then target locations, updates and the store flag. A
 * step that fails ends the put with false, and the pooled holder gives the state back. The holder
 * lets go just before the next step or stage takes over. The free functions split off the part of
 * a zone that meets a strategy's goal.
 */
#include "pipeline/stages/successor_filter.h"

#include "model/expr/expression.h"
#include "model/network/edge.h"
#include "model/network/process.h"
#include "model/network/system.h"
#include "model/state/symbolic_context.h"
#include "model/state/symbolic_state.h"
#include "model/strategy_interface.h"
#include "pipeline/keys.h"
#include "pipeline/pooled_state.h"

#include <cassert>

void pipeline::stages::setCheckedStrategy(StrategyInterface*& slot, void* value)
{
    slot = static_cast<StrategyInterface*>(value);
    // Null skips the check, so it clears the slot without a question.
    if (slot != nullptr && !slot->isZoneStable())
        throw UnstableZoneStrategyUnsupported();
}

StrategyInterface* pipeline::stages::rulingStrategy(StrategyInterface* strategy, const SymbolicState& state) noexcept
{
    return state.tag == StrategyInterface::freeTag ? nullptr : strategy;
}

pipeline::PooledState pipeline::stages::freedPart(StrategyInterface* strategy, const SymbolicState& state)
{
    StrategyInterface* ruling = rulingStrategy(strategy, state);
    if (ruling == nullptr || state.zone.isEmpty())
        return nullptr;
    // Work on a copy, because goalZone narrows its argument and the caller still needs the whole
    // state.
    PooledState freed(state.copy());
    if (!ruling->goalZone(*freed))
        return nullptr;
    freed->tag = StrategyInterface::freeTag;
    return freed;
}

void pipeline::stages::addFreedPart(StrategyInterface* strategy, const SymbolicState& state, PooledState& freed)
{
    PooledState more = freedPart(strategy, state);
    if (!more)
        return;
    if (!freed) {
        freed = std::move(more);
        return;
    }
    // Only zones are joined, so both parts must share one discrete state; putWithFreed ensures
    // this by taking both from the same item.
    freed->zone.unionWith(more->zone);
}

// ---------------------------------------------------------------- SuccessorFilter

void SuccessorFilter::setProperty(const char* key, void* value)
{
    // Keys are compared by address, not by text, so callers must pass the pipeline::key constants
    // themselves.
    if (key == pipeline::key::SPACEOPT) {
        assert(value != nullptr && "verifier:SPACEOPT without a level");
        spaceOptimisation = *static_cast<const uint8_t*>(value);
    } else if (key == pipeline::key::STRATEGY) {
        pipeline::stages::setCheckedStrategy(strategy, value);
    } else if (key == pipeline::key::RECORD_SOURCE) {
        recordSource = static_cast<SymbolicState*>(value);
    }
}

bool SuccessorFilter::put(Successor* item)
{
    if (item == nullptr)
        return true;
    return putGuarded(item);
}

bool SuccessorFilter::putGuarded(Successor* item)
{
    pipeline::PooledState state(item->state);
    SymbolicEvalContext context(state.get());
    // Each guard narrows the zone left by the one before: x >= 2 followed by x <= 1 empties it,
    // and the put fails.
    for (Edge* edge : item->transition)
        if (!edge->evalClockGuard(context))
            return false;
    StrategyInterface* ruling = pipeline::stages::rulingStrategy(strategy, *state);
    // An uncontrollable transition skips the strategy. The restriction cuts the source zone, so
    // the record source sees it too.
    if (ruling != nullptr && item->transition.isControllable() && !ruling->restrictSuccessor(*state, item->transition))
        return false;
    state.release(); // applyTransition holds it again
    return applyTransition(item);
}

bool SuccessorFilter::applyTransition(Successor* item)
{
    pipeline::PooledState state(item->state);
    const Transition transition = item->transition;
    if (recordSource != nullptr) {
        state->copyDiscreteTo(*recordSource);
        recordSource->zone = state->zone;
    }
    // Targets are set before the store flag is chosen, since hasCommittedLocation must see the new
    // locations.
    for (Edge* edge : transition)
        state->setLocation(static_cast<size_t>(edge->process->index), edge->target);
    SymbolicEvalContext context(state.get());
    state->getSystem()->applyUpdates(context, transition);

    // The empty transition counts as a move to a loop head.
    const bool loopHead = transition.isEmpty() || !state->avoidsLoopHeads(transition);
    switch (spaceOptimisation) {
    case 0:
        state->storeFlag = 1;
        break;
    case 1:
        // Without a committed location the state is stored, loop head or not; with one, only a
        // loop head is, so entering a committed non-loop-head gives 0.
        state->storeFlag = state->hasCommittedLocation() ? (loopHead ? 1 : 0) : 1;
        break;
    case 3:
        state->storeFlag = 0;
        break;
    // Takes level 2 and anything above 3, such as 9.
    default:
        state->storeFlag = loopHead ? 1 : 0;
        break;
    }
    // Ownership goes downstream with the item; keeping it here would return the state twice.
    state.release();
    return next->put(item);
}

// ---------------------------------------------------------------- BlockingSuccessorFilter

bool BlockingSuccessorFilter::put(Successor* item)
{
    if (item == nullptr)
        return true;
    if (item->constraint) {
        pipeline::PooledState state(item->state);
        SymbolicEvalContext context(state.get());
        if (item->constraint->evaluate(context) == 0)
            return false; // stopped here: the owner gives the state back
        // putGuarded takes hold of the same state again.
        state.release();
    }
    return putGuarded(item);
}

// ---------------------------------------------------------------- FilterSuccessorByTransition

bool FilterSuccessorByTransition::put(Successor* item)
{
    if (item == nullptr)
        return false;
    // Compares the edges, so an equal transition in another array passes.
    if (Transition::equals(item->transition.data(), wanted.data()))
        return next->put(item);
    item->state->release();
    return false;
}
