#pragma once
// Backward propagation of the game search. When the waiting list hands out a
// backward entry for a stored game state, this stage recomputes the state's
// winning zones (for the controller) and/or losing zones from the zones of
// its successors in the game graph of the state set: controllable transitions
// into winning zones, and time elapse that avoids the opponent's escapes, make
// zones winning; uncontrollable transitions into losing zones make zones
// losing. When a stored federation grows, the predecessors are queued backward
// in turn, so the information flows back towards the initial state. The rules
// of the winning strategy (and of the opponent's counter-strategy) are written
// into the kolu::Strategy under construction on the way.
//
// Three instances of one template exist; the template arguments say which
// sides are propagated: <true, false> winning only (reachability objectives),
// <false, true> losing only (safety objectives), <true, true> both.

#include "games/state_set.h"
#include "pipeline/pipeline.h"

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

class Expression;
class System;

namespace base {
class PointerSet;
}

class AbstractJob;

namespace kolu {

class Strategy;

/** The settings shared by the three instances. The input item is a pointer to the
 * kolu::waitingkey_t of a backward entry; the output the keys the stage queues (forward keys for
 * stale states, backward keys for predecessors). */
class KoluBackwardFilter : public pipeline::AbstractFilter<void const*, waitingkey_t>
{
public:
    ~KoluBackwardFilter() override;

    /** "kolu:KOLUSTATESET", "kolu:STORESTRATEGY", "verifier:SYSTEM", "kolu:KOLUCOOPERATE",
     * "verifier:JOB" (avoid = argument 0, goal = argument 1, only when neither predicate is set),
     * "kolu:KOLUWIN" (goal), "kolu:KOLULOSE" (avoid), "kolu:KOLUFORCE_EXPLORE_ALL",
     * "kolu:KOLUBUCHI", "kolu:KOLUWINCOUNTER"; other keys are ignored. The predicates are taken
     * from the expression's own weak self-reference: std::bad_weak_ptr when it has none. */
    void setProperty(const char* key, void* value) override;

protected:
    bool cooperate = false;        ///< every transition counts as controllable
    bool forceExploreAll = false;  ///< decided predecessors are still queued
    bool buchi = false;            ///< Büchi objective: accepting zones count as good
    base::PointerSet* winCounter = nullptr;
    System* system = nullptr;      ///< supplies the pooled symbolic states
    AbstractJob* progressJob = nullptr;  ///< ticked once per edge evaluated; may be null
    bool silent = false;                 ///< no progress: the job is never ticked
    KoluStateSet* stateSet = nullptr;
    Strategy* strategy = nullptr;  ///< null: no rules are written
    std::shared_ptr<Expression> goal;
    std::shared_ptr<Expression> avoid;
    /** Reused buffer for the source invariants of one transition (no allocation per edge once
     * it has grown). */
    std::vector<dbm::clock_constraint_t> invariants;
    /** The controllable moves of the evaluation under way (action key, zones), recorded into
     * the strategy once the whole evaluation is known; reused between evaluations. */
    std::vector<std::pair<uintptr_t, dbm::fed_t>> moves;
};

/** Recomputes the winning (propagateWinning) and/or losing (propagateLosing) federation of the
 * record of each backward key. put always answers true. On return the record carries 0x80 when
 * it was postponed (a stale state or a successor with a pending backward entry); the caller then
 * puts the entry back on the waiting list. */
template <bool propagateWinning, bool propagateLosing>
class BackPropagationFilter : public KoluBackwardFilter
{
    static_assert(propagateWinning || propagateLosing, "at least one side is propagated");

public:
    bool put(void const** item) override;
};

extern template class BackPropagationFilter<true, false>;
extern template class BackPropagationFilter<false, true>;
extern template class BackPropagationFilter<true, true>;

/** A new stage of the instance that propagates the given sides (at least one). */
KoluBackwardFilter* makeBackPropagationFilter(bool propagateWinning, bool propagateLosing);

} // namespace kolu
