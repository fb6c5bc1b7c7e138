#pragma once
// PooledState: the owner of a symbolic state taken from its System's pool. The state goes
// back to the pool when the owner goes, however the scope ends, unless it was handed over
// first (release() answers the state and forgets it).
//
// Every place that takes a state from the pool (newSymbolicState, initialSymbolicState, copy,
// clone, cloneDiscrete) and then does anything that may throw before it hands the state to a
// stage holds it in a PooledState: a zone operation may be refused by the memory budget (the
// zone library's guard throws), and a state that no one holds when the error passes is lost
// with its zone (tens of megabytes for a model of thousands of clocks) for the rest of the
// session. Hand the state over with release() in the call that takes it, e.g.
//   pipeline::PooledState state(system->newSymbolicState());
//   reference->read(*state);           // may throw: the owner gives the state back
//   entry->put(state.release());       // the stage has it now, also when it throws
// (a stage's put takes its item's state whether it returns or throws: see pipeline.h).

#include "model/state/symbolic_state.h"

#include <memory>

namespace pipeline {

/** Gives a symbolic state back to its System's pool. */
struct ReleaseToPool
{
    void operator()(SymbolicState* state) const noexcept { state->release(); }
};

/** A symbolic state taken from its System's pool, given back when the owner goes. */
using PooledState = std::unique_ptr<SymbolicState, ReleaseToPool>;

} // namespace pipeline
