/*
 * Wraps a transition stage so that every successor leaving it carries the caller's own source
 * state instead of a working copy. A state enters through the composite's put, is remembered and
 * cloned, and the clone runs through the looked-up transition stage and then the optional
 * priority, copy and broadcast stages. The last stage swaps the remembered state back in. That
 * state is shared between the first and last stage, so prepare must have wired the chain before
 * the first put. The copy filters give a successor a state of its own where several would share
 * one.
 */
#include "pipeline/liveness/liveness_transition_filter.h"

#include "base/errors.h"
#include "model/network/system.h"
#include "model/state/symbolic_state.h"
#include "pipeline/broadcast/broadcast_filter.h"
#include "pipeline/ordering/priority_filter.h"

#include <cassert>
#include <utility>

// ---- LazyCopyFilter ----------------------------------------------------------------------

bool LazyCopyFilter::put(Successor* item)
{
    // A null item is passed straight on and leaves a held transition in place.
    if (item == nullptr)
        return next->put(nullptr);
    bool answer = true;
    if (!item->isEndOfBatch()) {
        // Each transition is held back until the next item shows whether it was the last, so only
        // earlier ones cost a clone. With t1, t2, t3 and then the end marker, t1 and t2 go out on
        // clones and t3 takes the batch's own state. The clone comes from the current item, which
        // relies on one batch sharing one state.
        if (pending) {
            Successor copy(item->state->clone(), pending, std::move(constraint));
            // Cleared before the call, so an exception from downstream leaves nothing pending.
            pending = Transition();
            answer = next->put(&copy);
        }
        pending = Transition::intern(item->transition.data());
        constraint = item->constraint;
        return answer;
    }
    if (pending) {
        Successor last(item->state, pending, std::move(constraint));
        pending = Transition();
        answer = next->put(&last);
    } else {
        // An empty batch has no successor to take over the state, so it is released here.
        item->state->release();
    }
    next->put(nullptr);
    return answer;
}

LazyCopyFilter* makeLazyCopyFilter() { return new LazyCopyFilter(); }

// ---- SourceCopyFilter --------------------------------------------------------------------

bool SourceCopyFilter::put(Successor* item)
{
    if (item == nullptr)
        return next->put(nullptr);
    Successor copy(item->state->clone(), item->transition, item->constraint);
    return next->put(&copy);
}

// ---- CopySource and RestoreSource --------------------------------------------------------

bool CopySource::put(SymbolicState* state)
{
    // Must be set before the call below, because RestoreSource reads it while that call is still
    // running.
    source = state;
    return next->put(state->clone());
}

bool RestoreSource::put(Successor* item)
{
    // End markers stop here and do not reach the stages behind the composite.
    if (item == nullptr)
        return true;
    SymbolicState* source = copySource->getSource();
    assert(item->state != source && "an inner stage handed on the caller's state");
    item->state->release();
    item->state = source;
    const bool answer = next->put(item);
    // The caller owns the source: a downstream stage that released it broke the rule above.
    assert((source->getSystem()->statePool.empty() || source->getSystem()->statePool.back() != source) &&
           "a stage behind the liveness transition stage released the source state");
    return answer;
}

// ---- SpecialLivenessTransitionFilter -----------------------------------------------------

SpecialLivenessTransitionFilter::SpecialLivenessTransitionFilter(bool priorityPart, bool broadcastPart,
                                                                 const pipeline::StageLookup& lookup)
{
    // Each child goes to the child list as soon as it exists, so that a failure part way
    // destroys what was made so far (the list is a member).
    copySource = new CopySource();
    children.add(copySource);

    if (pipeline::Connectable* stage = lookup ? lookup("transition-filter") : nullptr) {
        transitionStage = dynamic_cast<pipeline::Filter<SymbolicState, Successor>*>(stage);
        // A stage of the wrong type is destroyed and transitionStage stays null, which put later
        // reports as a Bug.
        if (transitionStage == nullptr)
            delete stage;
        else
            children.add(stage);
    }
    if (broadcastPart) {
        if (!priorityPart) {
            copyFilter = makeLazyCopyFilter();
            children.add(copyFilter);
        }
        broadcastFilter = new SuccessorFilterBroadcast();
        children.add(broadcastFilter);
    }
    if (priorityPart) {
        priorityFilter = new PriorityFilter();
        children.add(priorityFilter);
    }
    restoreSource = new RestoreSource(copySource);
    children.add(restoreSource);
}

void SpecialLivenessTransitionFilter::prepare()
{
    // Data-flow order: each stage's output goes to the next present one.
    std::vector<pipeline::Sink<Successor>*> chain;
    if (priorityFilter != nullptr)
        chain.push_back(priorityFilter);
    else if (copyFilter != nullptr)
        chain.push_back(copyFilter);
    if (broadcastFilter != nullptr)
        chain.push_back(broadcastFilter);
    // Always present, so chain.front() is valid even with no optional stage. With both flags set
    // the chain is priority, broadcast, restore.
    chain.push_back(restoreSource);

    if (transitionStage != nullptr) {
        copySource->connect(transitionStage);
        transitionStage->connect(chain.front());
    }
    for (size_t k = 0; k + 1 < chain.size(); ++k)
        dynamic_cast<pipeline::Generator<Successor>*>(chain[k])->connect(chain[k + 1]);
    restoreSource->connect(next);
    children.prepare();
}

bool SpecialLivenessTransitionFilter::put(SymbolicState* state)
{
    if (transitionStage == nullptr)
        throw Bug(no_transition_stage);
    try {
        return copySource->put(state);
    } catch (...) {
        // Successors buffered from the failed batch would otherwise mix with those of the next
        // state.
        dropBatch();
        throw;
    }
}

void SpecialLivenessTransitionFilter::dropBatch() noexcept
{
    if (copyFilter != nullptr)
        copyFilter->reset();
    if (priorityFilter != nullptr)
        priorityFilter->finish();
    if (broadcastFilter != nullptr)
        broadcastFilter->discard();
}

pipeline::Connectable* makeLivenessTransitionFilterPriorityBroadcast(const pipeline::StageLookup& lookup)
{
    return new SpecialLivenessTransitionFilter(true, true, lookup);
}
pipeline::Connectable* makeLivenessTransitionFilterPriority(const pipeline::StageLookup& lookup)
{
    return new SpecialLivenessTransitionFilter(true, false, lookup);
}
pipeline::Connectable* makeLivenessTransitionFilterBroadcast(const pipeline::StageLookup& lookup)
{
    return new SpecialLivenessTransitionFilter(false, true, lookup);
}

