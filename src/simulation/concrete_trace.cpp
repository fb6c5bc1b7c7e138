/*
 * Turns the events of a run into steps. Delays add up and a transition is held back until the next
 * beforeDelay or onEnd brings the state it led to, which completes the step.
 */
#include "simulation/concrete_trace.h"

#include <cassert>

ConcreteTrace::ConcreteTrace(const ConcreteState& initial): initial(initial) {}

void ConcreteTrace::appendPending(const ConcreteState& state)
{
    steps.push_back(TraceStep{pendingDelay, pendingTransition, state});
    pendingDelay = 0;
    hasPending = false;
    pendingTransition = Transition::empty();
}

void ConcreteTrace::beforeDelay(const ConcreteState& state, const std::vector<double>&, double)
{
    if (hasPending)
        appendPending(state);
}

void ConcreteTrace::afterDelay(const ConcreteState&, int64_t, double delay) { pendingDelay += delay; }

void ConcreteTrace::onTransition(Edge* const* transition, const ConcreteState&)
{
    // Another transition before the next beforeDelay or onEnd would overwrite this one and lose
    // its step.
    pendingTransition = Transition::intern(transition);
    hasPending = true;
}

void ConcreteTrace::onEnd(const ConcreteState& state)
{
    if (pendingDelay > 0)
        hasPending = true;
    if (hasPending)
        appendPending(state);
}

const ConcreteState& ConcreteTrace::lastState() const
{
    assert(!steps.empty() && "a trace without steps has no last state");
    return steps.back().state;
}
