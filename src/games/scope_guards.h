#pragma once
// Scope guards of the game search stages: a handed-out waiting key whose
// reference goes back to the state set when the scope ends (also when a stage
// throws, so that no record stays referenced by a key that no list holds), and
// a pooled symbolic state that goes back to its pool.

#include "games/state_set.h"
#include "pipeline/pooled_state.h"

namespace kolu {

/** Gives a handed-out key's reference back to the state set when the scope ends (also on
 * exceptions), unless dismissed or released early. */
class KeyGuard
{
public:
    KeyGuard(KoluStateSet& set, KoluStateSet::state_t* record, bool forward) noexcept
        : set(set), record(record), forward(forward)
    {}
    ~KeyGuard() { release(); }
    KeyGuard(const KeyGuard&) = delete;
    KeyGuard& operator=(const KeyGuard&) = delete;
    void dismiss() noexcept { record = nullptr; }
    void release()
    {
        KoluStateSet::state_t* r = record;
        record = nullptr;
        if (r == nullptr)
            return;
        if (forward)
            set.releaseForward(r);
        else
            set.releaseBackward(r);
    }

private:
    KoluStateSet& set;
    KoluStateSet::state_t* record;
    bool forward;
};

/** A pooled state returned to its pool when the scope ends: the pipeline's owner of pooled
 * states (see pipeline/pooled_state.h). */
using PooledClone = pipeline::PooledState;

} // namespace kolu
