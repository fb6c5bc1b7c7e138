#pragma once
// The forward side of the game search: the stages that turn reached states
// into stored game states.
//
// KoluForwardFilter receives the successors of the state being expanded,
// stores each in the game state set, links it into the game graph (an edge
// from the state being expanded), splits its zone into goal and avoid parts,
// writes the goal zones into the strategy under construction and puts keys on
// the game waiting list: a forward key (carrying a copy of the successor's
// payload) for a state still to be explored, backward keys for states whose
// zones must be re-evaluated by the backward stage.
//
// KoluReuseForwardFilter sits on the forward entry of the game search, in
// front of the conversion of keys into symbolic states. It lets a query reuse
// the graph an earlier query stored: a stale record is re-evaluated against
// the current predicates (its goal zones go into the strategy under
// construction, as for a new record), and when it has stored successors those
// are queued instead of computing its successors again.
//
// Both stages answer true to every put; neither keeps anything between items
// besides its settings.

#include "games/state_set.h"
#include "pipeline/pipeline.h"
#include "pipeline/successor.h"

#include <memory>

class Expression;
class System;

namespace base {
class PointerSet;
}

namespace kolu {

class Strategy;

/** The forward stage of the game search: successors in, waiting keys out. */
class AbstractKoluForwardFilter : public pipeline::AbstractFilter<Successor, waitingkey_t>
{};

/** The reuse stage of the game search: forward keys in, waiting keys out. */
class AbstractKoluReuseForwardFilter : public pipeline::AbstractFilter<waitingkey_t, waitingkey_t>
{};

} // namespace kolu

class KoluForwardFilter : public kolu::AbstractKoluForwardFilter
{
public:
    /** Both propagation switches on, nothing else set. */
    KoluForwardFilter();
    ~KoluForwardFilter() override;

    /** winning: goal parts are propagated back to the source; losing: avoid parts are. */
    void setPropagation(bool winning, bool losing) noexcept
    {
        propagateWinning = winning;
        propagateLosing = losing;
    }
    /** The key of the state whose successors arrive next (its record null for the initial
     * state). Owned by the caller; when a successor absorbs the state being expanded, the key's
     * record is changed to the absorbing record. */
    void setCurrent(kolu::waitingkey_t* key) noexcept { current = key; }

    /** "kolu:KOLUSTATESET", "verifier:SYSTEM", "kolu:STORESTRATEGY", "verifier:JOB" (predicates
     * from its arguments 0 (avoid) and 1 (goal) unless either predicate was already set),
     * "kolu:KOLUWIN" (goal), "kolu:KOLULOSE" (avoid), "kolu:KOLUBUCHI", "kolu:KOLUGOALCOUNTER".
     * The two predicate keys throw std::bad_weak_ptr for an expression not held by a shared
     * pointer. Other keys are ignored. */
    void setProperty(const char* key, void* value) override;
    /** Stores the successor (its state goes back to the pool) and puts the resulting keys.
     * A null item is ignored. Always true. */
    bool put(Successor* item) override;

private:
    void putForward(kolu::KoluStateSet::state_t* record, const std::vector<uint8_t>& payload);
    void putBackward(kolu::KoluStateSet::state_t* record);

    bool propagateWinning = true;
    bool propagateLosing = true;
    kolu::waitingkey_t* current = nullptr;  ///< not owned
    kolu::waitingkey_t key;                 ///< filled by every insertion, also the forward key put
    kolu::waitingkey_t backwardKey;         ///< the backward keys put (payload always empty)
    bool buchi = false;
    base::PointerSet* goalCounter = nullptr;
    System* system = nullptr;
    kolu::KoluStateSet* stateSet = nullptr;
    std::shared_ptr<Expression> goal;
    std::shared_ptr<Expression> avoid;
    kolu::Strategy* strategy = nullptr;
};

class KoluReuseForwardFilter : public kolu::AbstractKoluReuseForwardFilter
{
public:
    /** keyToState receives every key this stage does not settle itself (not owned). */
    explicit KoluReuseForwardFilter(pipeline::Sink<kolu::waitingkey_t>* keyToState);
    ~KoluReuseForwardFilter() override;

    void setPropagation(bool winning, bool losing) noexcept
    {
        propagateWinning = winning;
        propagateLosing = losing;
    }

    /** "kolu:KOLUSTATESET", "verifier:SYSTEM", "kolu:KOLUBUCHI", "kolu:KOLUGOALCOUNTER",
     * "kolu:STORESTRATEGY" and "verifier:JOB" (avoid = argument 0, goal = argument 1, always).
     * Other keys are ignored. */
    void setProperty(const char* key, void* value) override;
    /** Re-evaluates a stale record (see the file comment); any other key goes to keyToState.
     * A null item is ignored. Always true. */
    bool put(kolu::waitingkey_t* item) override;

private:
    void putKey(kolu::KoluStateSet::state_t* record, uint32_t direction);
    /** Whether a successor already evaluated in this search (not stale) holds goal, avoid,
     * winning or losing parts of a side this search propagates. */
    bool successorHasNews(const kolu::KoluStateSet::state_t* record) const;

    bool propagateWinning = true;
    bool propagateLosing = true;
    kolu::KoluStateSet* stateSet = nullptr;
    System* system = nullptr;
    std::shared_ptr<Expression> goal;
    std::shared_ptr<Expression> avoid;
    bool buchi = false;
    pipeline::Sink<kolu::waitingkey_t>* keyToState;
    base::PointerSet* goalCounter = nullptr;
    kolu::Strategy* strategy = nullptr;  ///< receives the goal zones; may be null
    kolu::waitingkey_t outKey;  ///< the keys put (payload always empty)
};
