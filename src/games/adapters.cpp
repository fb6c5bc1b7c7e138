// The adapter stages of the game search: splitting successors into one zone each,
// waiting keys into symbolic states, and the progress filters of the game items.

#include "games/adapters.h"

#include "dbm/fed.h"
#include "model/network/system.h"
#include "model/state/symbolic_state.h"
#include "pipeline/keys.h"
#include "pipeline/pooled_state.h"

#include <cassert>

bool Serializer::put(Successor* item)
{
    assert(next != nullptr && "Serializer used before it was connected");
    if (item->state->zone.size() <= 1)
        return next->put(item);
    // Held until it goes on, and so is every member split off: the memory budget may refuse
    // a member's zone.
    pipeline::PooledState state(item->state);
    // The handle keeps the federation alive while the incoming state takes the last member.
    const dbm::fed_t members = state->zone;
    bool answer = true;
    auto it = members.begin();
    for (uint64_t left = members.size(); left > 1; --left, ++it) {
        pipeline::PooledState split(state->cloneDiscrete());
        split->zone.assignZone(*it);
        Successor successor(split.release(), item->transition, item->constraint);
        // Every member is passed on, whatever an earlier pass answered.
        answer = next->put(&successor) && answer;
    }
    state->zone.assignZone(*it);
    item->state = state.release();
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
    pipeline::PooledState state(system->newSymbolicState());
    stateSet->decode(key->state, *state);
    state->payload = key->payload;
    return next->put(state.release());
}

template class JobProgressFilter<kolu::waitingkey_t>;
template class JobProgressFilter<void const*>;
