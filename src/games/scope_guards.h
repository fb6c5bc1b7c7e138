#pragma once
// Scope guards of the game search stages: a handed-out waiting key whose
// reference goes back to the state set when the scope ends (also when a stage
// throws, so that no record stays referenced by a key that no list holds). The
// owner of pooled symbolic states is pipeline::PooledState (pipeline/pooled_state.h).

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

} // namespace kolu
