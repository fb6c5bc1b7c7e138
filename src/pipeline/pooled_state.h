#pragma once
// PooledState: the owner of a symbolic state taken from its System's pool. The state goes
// back to the pool when the owner goes, however the scope ends, unless it was handed over
// first (release() answers the state and forgets it).
//
// The rule every check follows, whatever its kind (searches, liveness, games, the server's
// own symbolic requests): at every moment while a check runs, each state it took from the
// pool is held either by a PooledState, or by a structure that gives its states back when it
// goes (a list, a stack, a store, a path), or by the stage whose put it was handed to. An
// error may pass at any point where a state is held by nothing else: an evaluation of model
// or query code (CannotEvaluateExpression, a clock read as a number), a zone operation
// refused by the memory budget (the zone library's guard throws), an interruption. A state
// that no one holds when it passes is lost with its zone (tens of megabytes for a model of
// thousands of clocks) for the rest of the session. So:
// - a place that takes a state (newSymbolicState, initialSymbolicState, copy, clone,
//   cloneDiscrete) and does anything that may throw before it hands the state on holds it
//   in a PooledState from the call that takes it;
// - a stage's put holds its item's state in a PooledState from its first line until it
//   passes the item on (then release() first, so that the put it calls owns it) or stops it
//   (the owner gives it back). A try/catch that gives the state back by hand is the same
//   rule written out; new code uses the owner.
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
