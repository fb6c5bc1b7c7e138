#include "pipeline/stages/delay_filter.h"

#include "model/network/system.h"
#include "model/state/symbolic_context.h"
#include "model/state/symbolic_state.h"
#include "model/strategy_interface.h"
#include "pipeline/keys.h"
#include "pipeline/pooled_state.h"
#include "pipeline/stages/successor_filter.h"

#include <cassert>
#include <memory>

void DelayFilter::setProperty(const char* key, void* value)
{
    if (key == pipeline::key::STRATEGY)
        pipeline::stages::setCheckedStrategy(strategy, value);
}

namespace {

/** Lets time pass as the strategy (null: the model) allows, unless time cannot pass, then
 * narrows the zone to the invariants; whether something is left. */
bool delayAndCheck(SymbolicState& state, StrategyInterface* strategy)
{
    if (!state.hasUrgentLocation() && !state.hasEnabledUrgentSync()) {
        if (strategy != nullptr)
            strategy->delay(state);
        else
            state.delay();
    }
    SymbolicEvalContext context(&state);
    return state.getSystem()->checkInvariants(context) && !state.zone.isEmpty();
}

} // namespace

bool DelayFilter::put(Successor* item)
{
    assert(item != nullptr && item->state != nullptr && "DelayFilter expects a successor, never null");
    SymbolicState* state = item->state;
    StrategyInterface* ruling = pipeline::stages::rulingStrategy(strategy, *state);
    SymbolicState* freed = nullptr;
    bool holds;
    try {
        // The plays that meet the goal on arrival or while they wait go on free of the
        // strategy: a state of their own, which waits as the model lets it.
        freed = pipeline::stages::freedPart(ruling, *state);
        holds = delayAndCheck(*state, ruling);
        if (holds)
            pipeline::stages::addFreedPart(ruling, *state, freed);
        if (freed != nullptr && !delayAndCheck(*freed, nullptr)) {
            freed->release();
            freed = nullptr;
        }
    } catch (...) {
        if (freed != nullptr)
            freed->release();
        state->release();
        throw;
    }
    if (!holds && freed == nullptr) {
        state->release();
        return false;
    }
    // The free state is held while the bound one goes on: a put that throws leaves it here.
    pipeline::PooledState freeState(freed);
    const Transition transition = item->transition;
    const std::shared_ptr<Expression> constraint = item->constraint;
    bool answer = false;
    if (holds)
        answer = next->put(item);
    else
        state->release();
    if (!freeState)
        return answer;
    // After the bound state, so that a depth-first search holds the free one above it.
    Successor free(freeState.release(), transition, constraint);
    return next->put(&free) || answer;
}
