#include "verifier/liveness/successor_to_state.h"

#include "model/state/symbolic_state.h"

#include <cassert>

bool SuccessorToSymbolicStateFilter::put(Successor* item)
{
    assert(item != nullptr && item->state != nullptr && "the liveness fan-out hands on states");
    assert(next != nullptr && "SuccessorToSymbolicStateFilter used before it was connected");
    if (top != nullptr && top(context) != item->state) {
        // Not pushed: the search stack closed a cycle with it, reported a witness and keeps it.
        item->state = nullptr;
        return true;
    }
    return next->put(item->state);
}
