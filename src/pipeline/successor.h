#pragma once
// Successor: the item of the symbolic searches. It carries the state (owned by
// the stage that holds the item; see pipeline.h), the transition that produced
// it, and an extra condition on the source state that travels with the
// transition (filled by the priority and broadcast stages, read by the
// blocking successor stage; empty when there is none).
//
// The transition stage hands out its own edge buffer: it is valid only while
// the downstream put runs, and a stage that keeps the transition beyond that
// interns it (Transition::intern). The end-of-batch marker is a successor with
// the source state and the empty transition.

#include "model/state/transition.h"

#include <memory>

class Expression;
class SymbolicState;

struct Successor
{
    SymbolicState* state = nullptr;        ///< owned by the holder of the item
    Transition transition;                 ///< null, empty (end of batch) or the edges taken
    std::shared_ptr<Expression> constraint; ///< extra condition on the source state; may be empty

    Successor() = default;
    Successor(SymbolicState* state, Transition transition, std::shared_ptr<Expression> constraint = {})
        : state(state), transition(transition), constraint(std::move(constraint))
    {}
    /** The end-of-batch marker: the source state with the empty transition. */
    bool isEndOfBatch() const noexcept { return transition.isEmpty(); }
};
