#pragma once
// Successor stages: turn a proposed transition (a copy of the source state and
// the edges taken together) into the discrete successor: clock guards, the
// strategy's restriction, target locations, updates and the store flag.
//
// SuccessorFilter: the standard stage ("successor-filter").
// BlockingSuccessorFilter: first evaluates the item's extra condition on the
//   source state; an item it stops has its state returned to the pool.
// FilterSuccessorByTransition: passes only successors of one wanted transition.
//
// A null item is the end-of-batch marker of the copy stages: SuccessorFilter and
// BlockingSuccessorFilter answer true, FilterSuccessorByTransition false.
// Every state that reaches put is handed downstream or returned to its pool,
// also when an exception passes while the stage holds it.

#include "pipeline/pipeline.h"
#include "pipeline/pooled_state.h"
#include "pipeline/successor.h"
#include "pipeline/stages/stage_errors.h"

#include <cstdint>

class StrategyInterface;
class SymbolicState;

class SuccessorFilter : public pipeline::AbstractFilter<Successor, Successor>
{
public:
    /** "verifier:SPACEOPT", "verifier:STRATEGY" (refuses a strategy that is not zone stable
     * with UnstableZoneStrategyUnsupported) and "verifier:RECORD_SOURCE". */
    void setProperty(const char* key, void* value) override;
    bool put(Successor* item) override;
    /** The second half of put for a successor whose guards hold: record source, target
     * locations, updates, store flag, downstream put (its answer). */
    bool applyTransition(Successor* item);

    SymbolicState* getRecordSource() const noexcept { return recordSource; }
    uint8_t getSpaceOptimisation() const noexcept { return spaceOptimisation; }
    StrategyInterface* getStrategy() const noexcept { return strategy; }

protected:
    /** Guards, strategy restriction, applyTransition; the context is over the item's state. */
    bool putGuarded(Successor* item);

    SymbolicState* recordSource = nullptr; ///< not owned; filled with every guarded source
    uint8_t spaceOptimisation = 1;         ///< 0 none, 1 conservative, 2 aggressive, 3 extreme
    StrategyInterface* strategy = nullptr; ///< not owned; null for none
};

class BlockingSuccessorFilter : public SuccessorFilter
{
public:
    bool put(Successor* item) override;
};

class FilterSuccessorByTransition : public pipeline::AbstractFilter<Successor, Successor>
{
public:
    bool put(Successor* item) override;

    Transition wanted = Transition::empty(); ///< written by the owner before each step
};

namespace pipeline::stages {
/** Stores the strategy and refuses one that is not zone stable (the pointer stays stored). */
void setCheckedStrategy(StrategyInterface*& slot, void* value);
/** The strategy that rules the state's play: the stage's strategy while the play is bound by
 * it, null once the play met its goal (the state carries StrategyInterface::freeTag) or
 * without one. Every stage asks this before it consults its strategy. */
StrategyInterface* rulingStrategy(StrategyInterface* strategy, const SymbolicState& state) noexcept;
/** The plays of a bound state that meet the strategy's goal go on free of it: a pooled copy
 * of the state narrowed to the goal and marked free, or null when the state is not bound by
 * the strategy or no part of its zone meets the goal. */
PooledState freedPart(StrategyInterface* strategy, const SymbolicState& state);
/** Adds to freed (made by freedPart when null) the freed part of the state. */
void addFreedPart(StrategyInterface* strategy, const SymbolicState& state, PooledState& freed);

/** The put of a stage that lets time pass in its item's state (process: narrows the state
 * under the strategy that rules it, or none; whether something is left) and splits off the
 * plays that meet the strategy's goal on arrival or while they wait: they go on free of it in
 * a state of their own, put after the bound one so that a depth-first search holds it above,
 * as its successor. Answers whether one of the two was passed on. */
template <typename Process>
bool putWithFreed(Successor* item, StrategyInterface* strategy, Process&& process, Sink<Successor>& next)
{
    PooledState state(item->state);
    StrategyInterface* ruling = rulingStrategy(strategy, *state);
    PooledState freed = freedPart(ruling, *state);
    const bool keep = process(*state, ruling);
    if (keep)
        addFreedPart(ruling, *state, freed);
    if (freed && !process(*freed, nullptr))
        freed.reset();
    if (!keep && !freed)
        return false;
    const Transition transition = item->transition;
    const std::shared_ptr<Expression> constraint = item->constraint;
    bool answer = false;
    if (keep) {
        state.release();
        answer = next.put(item); // the free state is held meanwhile: a put that throws leaves it here
    } else {
        state.reset();
    }
    if (!freed)
        return answer;
    Successor free(freed.release(), transition, constraint);
    return next.put(&free) || answer;
}
} // namespace pipeline::stages
