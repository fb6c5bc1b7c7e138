#include "pipeline/stages/delay_filter.h"

#include "model/network/system.h"
#include "model/state/symbolic_context.h"
#include "model/state/symbolic_state.h"
#include "model/strategy_interface.h"
#include "pipeline/keys.h"
#include "pipeline/stages/successor_filter.h"

#include <cassert>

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
    if (!state.forbidsDelay()) {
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
    return pipeline::stages::putWithFreed(item, strategy, delayAndCheck, *next);
}
