#pragma once
// The liveness transition stage and its helpers.
//
// SpecialLivenessTransitionFilter ("transition-filter-liveness" for liveness and
// leads-to checks on models with priorities or clock-guarded broadcast
// receivers): given a state S, runs the transition stage, then the priority
// stage and/or the broadcast successor stage on a private copy of S, and hands
// downstream every transition that comes out, each paired with S itself and
// the constraint the inner stages attached. No end-of-batch marker follows.
//
//   CopySource -> transition stage -> [PriorityFilter | LazyCopyFilter]
//              -> [SuccessorFilterBroadcast] -> RestoreSource -> downstream
//
// With the priority part the priority stage makes the copies; without it the
// broadcast part gets a LazyCopyFilter (the priority stage already copies, and
// a second copy stage behind it would drop the copies it is given).
//
// Ownership rule: the successors handed downstream carry S, which the caller
// of put owns. Downstream stages must neither release nor change it: a stage
// that computes a successor from it works on a copy (SourceCopyFilter makes
// one per item, so that "successor-filter-liveness" can be connected behind
// this stage directly). Every state made inside (the copy of S, the copies of
// the inner stages) is released inside.
//
// LazyCopyFilter ("copy-filter" of models without priorities): copies the
// lent source state only for successors that are not the last of their batch;
// the last takes the source state itself. Ends each batch with a null item.

#include "pipeline/pipeline.h"
#include "pipeline/successor.h"

#include <functional>
#include <memory>
#include <string>

class SymbolicState;
class SuccessorFilterBroadcast;

class PriorityFilter;

namespace pipeline {
/** Makes a new stage by registry name, or null (the model checker's stage registry). */
using StageLookup = std::function<Connectable*(const std::string& name)>;
} // namespace pipeline

/** Keeps one successor pending so that the last successor of a batch can take the lent
 * source state instead of a copy. */
class LazyCopyFilter : public pipeline::AbstractFilter<Successor, Successor>
{
public:
    /** A successor with edges: sends the pending one with a copy of the state, then keeps
     * this one. The marker: sends the pending one with the state itself (or releases the
     * state when nothing is pending), then a null item. A null item is passed on. Answers
     * the downstream answer of the last put it made (true when it made none). */
    bool put(Successor* item) override;
    /** Forgets the pending successor of a batch cut short by an exception. */
    void finish() override { reset(); }
    void reset() noexcept
    {
        pending = Transition();
        constraint.reset();
    }

private:
    Transition pending;                     ///< interned; null when nothing is pending
    std::shared_ptr<Expression> constraint; ///< of the pending successor
};

LazyCopyFilter* makeLazyCopyFilter();

/** Puts a copy of each successor's state downstream (transition and constraint unchanged)
 * and leaves the given state alone; a null item is passed on. The bridge from the liveness
 * transition stage to a successor stage that consumes its states. */
class SourceCopyFilter : public pipeline::AbstractFilter<Successor, Successor>
{
public:
    bool put(Successor* item) override;
};

/** First stage of the liveness transition stage: remembers the state and sends a copy. */
class CopySource : public pipeline::AbstractFilter<SymbolicState, SymbolicState>
{
public:
    bool put(SymbolicState* state) override;
    SymbolicState* getSource() const noexcept { return source; }

private:
    SymbolicState* source = nullptr; ///< the state of the put in progress; not owned
};

/** Last stage of the liveness transition stage: releases the inner state of each successor
 * and passes the successor on with the remembered source state; a null item is answered
 * true and not passed on. */
class RestoreSource : public pipeline::AbstractFilter<Successor, Successor>
{
public:
    explicit RestoreSource(CopySource* copySource) noexcept: copySource(copySource) {}
    bool put(Successor* item) override;

private:
    CopySource* copySource; ///< not owned
};

class SpecialLivenessTransitionFilter : public pipeline::CompoundFilter<SymbolicState, Successor>
{
public:
    /** Builds the children (see the file comment); the transition stage is the registry's
     * "transition-filter", left out when the lookup gives none of the right type. */
    SpecialLivenessTransitionFilter(bool priorityPart, bool broadcastPart, const pipeline::StageLookup& lookup);

    /** Wires the children, then prepares them. */
    void prepare() override;
    /** Hands the state to the copy source; answers its answer. When an inner stage throws,
     * what the inner stages hold of the batch is dropped (their copies released) before the
     * exception passes on, so that the next state starts clean. Bug when the registry gave
     * no transition stage. */
    bool put(SymbolicState* state) override;

    /** Text of the Bug thrown by put without a transition stage. */
    static constexpr const char* no_transition_stage = "The liveness transition stage has no transition stage";

private:
    void dropBatch() noexcept;

    CopySource* copySource = nullptr;
    pipeline::Filter<SymbolicState, Successor>* transitionStage = nullptr;
    LazyCopyFilter* copyFilter = nullptr;
    PriorityFilter* priorityFilter = nullptr;
    SuccessorFilterBroadcast* broadcastFilter = nullptr;
    RestoreSource* restoreSource = nullptr;
};

/** The three registry factories: (priority, broadcast) = (true, true), (true, false), (false, true). */
pipeline::Connectable* makeLivenessTransitionFilterPriorityBroadcast(const pipeline::StageLookup& lookup);
pipeline::Connectable* makeLivenessTransitionFilterPriority(const pipeline::StageLookup& lookup);
pipeline::Connectable* makeLivenessTransitionFilterBroadcast(const pipeline::StageLookup& lookup);
