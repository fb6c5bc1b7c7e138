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

bool DelayFilter::put(Successor* item)
{
    assert(item != nullptr && item->state != nullptr && "DelayFilter expects a successor, never null");
    SymbolicState* state = item->state;
    bool holds;
    try {
        if (!state->hasUrgentLocation() && !state->hasEnabledUrgentSync()) {
            if (strategy != nullptr)
                strategy->delay(*state);
            else
                state->delay();
        }
        SymbolicEvalContext context(state);
        holds = state->getSystem()->checkInvariants(context);
    } catch (...) {
        state->release();
        throw;
    }
    if (!holds) {
        state->release();
        return false;
    }
    return next->put(item);
}
