#pragma once
// Run recording: the per-run event interface of the run loop's recorders and
// ConcreteTrace, the recorder that keeps one run as a sequence of steps (the
// witness run that statistical checks hand to their job).
//
// A recorded step is {the delay that passed before the transition, the
// interned transition, the state after the transition}; a run that ends
// while time passes gets a last step with the empty transition. The recorder
// sees per step: beforeDelay (the state the delay starts from, the rates and
// the proposed delay), afterDelay (the delay that passed), onTransition (the
// transition about to be taken), and onEnd with the final state.

#include "model/state/concrete_state.h"
#include "model/state/transition.h"

#include <cstddef>
#include <cstdint>
#include <vector>

class Edge;

/** Receives the events of one run. Return values are not used by the callers. */
class AbstractTraceRecorder
{
public:
    virtual ~AbstractTraceRecorder() = default;
    /** Time is about to pass from the state; delay is the generator's proposal, before any
     * cut by the observer. */
    virtual void beforeDelay(const ConcreteState& state, const std::vector<double>& rates, double delay) = 0;
    /** delay time units have passed; process is the winner of the race or -1. */
    virtual void afterDelay(const ConcreteState& state, int64_t process, double delay) = 0;
    /** The null-terminated transition is about to be taken in the state reached after the delay. */
    virtual void onTransition(Edge* const* transition, const ConcreteState& state) = 0;
    /** The run ended in the state. */
    virtual void onEnd(const ConcreteState& state) = 0;
};

/** One recorded step. */
struct TraceStep
{
    double delay;           ///< time that passed before the transition
    Transition transition;  ///< interned; the empty transition for a final delay
    ConcreteState state;    ///< the state after the transition
};

/** Records one run as a sequence of steps. Holds a lease on the interned transitions it
 * keeps, so that clearing the transition table waits for it. */
class ConcreteTrace : public AbstractTraceRecorder
{
public:
    /** No steps; the initial state is copied. */
    explicit ConcreteTrace(const ConcreteState& initial);

    void beforeDelay(const ConcreteState& state, const std::vector<double>& rates, double delay) override;
    void afterDelay(const ConcreteState& state, int64_t process, double delay) override;
    void onTransition(Edge* const* transition, const ConcreteState& state) override;
    void onEnd(const ConcreteState& state) override;

    size_t size() const noexcept { return steps.size(); }
    /** The state of the last step (there must be one). */
    const ConcreteState& lastState() const;
    const ConcreteState& initialState() const noexcept { return initial; }
    const std::vector<TraceStep>& getSteps() const noexcept { return steps; }

    /** Destroys a trace (the deleter a job's witness run is given). */
    static void destroy(ConcreteTrace* trace) noexcept { delete trace; }

private:
    /** Appends the pending step with the state and starts a new one. */
    void appendPending(const ConcreteState& state);

    Transition::Lease lease;                           ///< keeps the interned transitions alive
    double pendingDelay = 0;                           ///< time since the last recorded step
    Transition pendingTransition = Transition::empty();  ///< transition since the last recorded step
    bool hasPending = false;                           ///< a step waits to be recorded
    ConcreteState initial;                             ///< the run's initial state
    std::vector<TraceStep> steps;                      ///< the recorded steps in order
};
