#pragma once
// DFSStack: the search stack of the depth-first liveness search, and the place
// where the search recognises cycles.
//
// Each state that the search reaches (and that the passed list did not cover)
// is put here. When it closes a cycle with a state still on the stack (same
// discrete part, intersecting zones, and a confirmed cycle, see closesCycle),
// the stack hands a lasso {loopStart = trace index of the stack state, last =
// trace index of the new state} to its sink and keeps the new state aside until
// its next put, pop or clear (the stages after it in the liveness fan-out still
// read it). Otherwise the state is pushed and the stack owns it.
//
// Entries are found through a chained hash table keyed by a 32-bit hash of the
// location and integer vectors.
//
// Cycle confirmation: an inclusion test first (the older state's zone inside
// the new one closes a cycle at once); otherwise a backward fixpoint around the
// cycle narrows each state's federation to the points from which the cycle can
// be followed again. Every step of the fixpoint either proves the cycle or
// strictly shrinks one federation. With resets and copies of clocks only, the
// federations are made of zones over a finite set of bounds, so the fixpoint
// ends by itself; clock updates that shift values (x := x + c) may shrink a
// federation by a little forever. The fixpoint is therefore bounded by
// MAX_FIXPOINT_ROUNDS full turns around the cycle; a candidate that reaches the
// bound is not confirmed (the state is pushed and the search goes on, so a
// witness is never reported that the fixpoint did not establish).
//
// Under a strategy, a controllable step back keeps only the points from which the
// strategy takes the transition: the cycle must be one that plays under the strategy
// follow, not one of the model alone.
//
// Meta variables are not state by design, and double variables are not used
// by symbolic states at all (symbolic evaluation refuses them): neither takes
// part in the discrete identity used here, as in the passed and waiting lists.

#include "model/state/chained_hash_table.h"
#include "model/state/transition.h"
#include "pipeline/pipeline.h"
#include "pipeline/pooled_state.h"
#include "pipeline/successor.h"
#include "verifier/stages/trace_pair.h"

#include "dbm/fed.h"

#include <cstdint>
#include <memory>
#include <vector>

class Expression;
class PassedList;
class StrategyInterface;
class SymbolicState;

class DFSStack : public pipeline::AbstractFilter<Successor, trace_t>
{
public:
    /** One state on the stack. */
    struct Entry
    {
        ChainedHashTable::Node link;            ///< chain link and the discrete hash
        SymbolicState* state = nullptr;         ///< owned
        Transition transition;                  ///< the transition that led into the state
        std::shared_ptr<Expression> guard;      ///< extra guard of that transition; may be empty
        Entry* below = nullptr;                 ///< the entry under this one
    };

    /** Full rounds of the backward fixpoint before a cycle candidate is rejected. */
    static constexpr uint32_t MAX_FIXPOINT_ROUNDS = 1000;

    /** The passed list receives the states that pop removes; it is not owned. */
    explicit DFSStack(PassedList& passed);
    ~DFSStack() override;
    DFSStack(const DFSStack&) = delete;
    DFSStack& operator=(const DFSStack&) = delete;

    /** Reports a lasso for a state that closes a confirmed cycle (the stack keeps the state
     * aside until its next put, pop or clear), else pushes it. The stack takes the state over
     * either way, also when put throws. Always true. */
    bool put(Successor* item) override;
    /** Takes the strategy the search runs under (pipeline::key::STRATEGY). */
    void setProperty(const char* key, void* value) override;
    /** Removes the top entry, hands its state to the passed list and releases it. */
    void pop();
    /** Removes every entry, releasing each state without adding it to the passed list (and
     * the state kept aside). */
    void clear() noexcept;

    bool empty() const noexcept { return top == nullptr; }
    /** The top entry's state; null when the stack is empty. */
    SymbolicState* topState() const noexcept;
    const Entry* getTop() const noexcept { return top; }
    /** Number of entries. */
    size_t size() const noexcept { return table.size(); }

    /** The 32-bit hash of the state's locations and integer values. */
    static uint32_t discreteHash(const SymbolicState& state) noexcept;

    /** Whether the candidate cycle from the entry up to the top and on through the
     * successor can be taken forever (inclusion test, then the backward fixpoint). */
    bool closesCycle(const Entry& entry, const Successor& successor);

    /** Rounds of the backward fixpoint run by the last closesCycle (for tests). */
    uint32_t lastFixpointRounds() const noexcept { return fixpointRounds; }
    /** Lowers the round bound (for tests of the bound); 0 restores MAX_FIXPOINT_ROUNDS. */
    void setFixpointRoundLimit(uint32_t rounds) noexcept { roundLimit = rounds == 0 ? MAX_FIXPOINT_ROUNDS : rounds; }

private:
    struct Link
    {
        Transition transition;
        SymbolicState* state;
        dbm::fed_t federation;
        Expression* guard;
    };

    /** An entry from the spare list, or a new one. */
    Entry* newEntry();
    /** Clears the entry and keeps it for reuse (entries are not freed until destruction). */
    void freeEntry(Entry* e) noexcept;
    /** X becomes its past in the state unless time cannot pass there. */
    void past(SymbolicState& state, dbm::fed_t& x);
    /** X, points of the state, becomes its part from which the strategy takes the transition
     * (all of it without a strategy or for an uncontrollable transition). */
    void keepStrategyMoves(const SymbolicState& state, Transition transition, dbm::fed_t& x);

    ChainedHashTable table;
    Entry* top = nullptr;
    Entry* spare = nullptr;               ///< popped entries kept for reuse, linked by below
    PassedList& passed;
    std::vector<Link> links;              ///< scratch of closesCycle; federations emptied after use
    std::vector<uint32_t> stoppedClocks;  ///< scratch of the stopwatch test
    uint32_t fixpointRounds = 0;
    uint32_t roundLimit = MAX_FIXPOINT_ROUNDS;
    StrategyInterface* strategy = nullptr;  ///< the strategy the search runs under, if any
    pipeline::PooledState closing;          ///< the last state that closed a cycle (not pushed)
};
