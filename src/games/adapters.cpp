// The adapter stages of the game search: splitting successors into one zone each,
// waiting keys into symbolic states, and the progress filters of the game items.

#include "games/adapters.h"

#include "dbm/fed.h"
#include "model/network/system.h"
#include "model/state/symbolic_state.h"
#include "pipeline/keys.h"

#include <cassert>

bool Serializer::put(Successor* item)
{
    assert(next != nullptr && "Serializer used before it was connected");
    SymbolicState* state = item->state;
    if (state->zone.size() <= 1)
        return next->put(item);
    // The handle keeps the federation alive while the incoming state takes the last member.
    const dbm::fed_t members = state->zone;
    bool answer = true;
    auto it = members.begin();
    for (uint64_t left = members.size(); left > 1; --left, ++it) {
        SymbolicState* split = state->cloneDiscrete();
        split->zone.assignZone(*it);
        Successor successor(split, item->transition, item->constraint);
        // Every member is passed on, whatever an earlier pass answered.
        answer = next->put(&successor) && answer;
    }
    state->zone.assignZone(*it);
    return next->put(item) && answer;
}

void KoluKey2SymbolicState::setProperty(const char* key, void* value)
{
    if (key == pipeline::key::SYSTEM)
        system = static_cast<System*>(value);
}

bool KoluKey2SymbolicState::put(kolu::waitingkey_t* key)
{
    assert(next != nullptr && system != nullptr && stateSet != nullptr &&
           "KoluKey2SymbolicState used before it was set up");
    SymbolicState* state = system->newSymbolicState();
    try {
        stateSet->decode(key->state, *state);
        state->payload = key->payload;
    } catch (...) {
        state->release();
        throw;
    }
    return next->put(state);
}

template class JobProgressFilter<kolu::waitingkey_t>;
template class JobProgressFilter<void const*>;
