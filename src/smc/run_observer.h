#pragma once
// Run observers of the statistical checkers: they bound a run (by time on a
// chosen clock, or by a number of transitions), end it when a stop predicate
// becomes true (marking it reached), forward every event to an attached
// AbstractTraceRecorder (so that the run can be recorded as a ConcreteTrace)
// and tick the job so that long checks report progress.
//
// Observers have no virtual operations: the run loop (simulation/run_loop.h)
// is instantiated per observer type, so every call is direct. Per run the loop
// calls reset; then repeatedly beforeDelay, afterDelay and, when a transition
// is taken, onTransition and afterTransition; finally finish. An operation that
// answers false ends the run after the current step.
//
// BoundedRunObserver is the bounded-run part that the observers of the
// expected-value and simulation checkers share; RunObserver adds the stop
// predicate. Bounds:
//   - time bound b > 0 on clock c: a delay that would carry c past b is cut to
//     b - c and ends the run; one that carries c onto b (within the tolerance of
//     clock tests) lets the run go on through the edges of that instant, and a
//     run whose clock then stands at or beyond b (an edge taken at the bound, or
//     one that set c above it) ends at its next positive delay, with delay 0, so
//     nothing that time past the bound brings is observed. The states edges
//     enter at that instant are passed: an edge that resets c keeps the run
//     going, and x = 5 under x <= 3 is a state the run is in. 0 or less: none;
//   - step bound N > 0: the N-th transition ends the run, and so does a delay
//     after which nobody can move (process -1) or an infinite proposal; 0: none.
// The job is ticked after every delay and transition that does not end the run
// on a bound, unless the observer is silent or has no job.
//
// Nothing here allocates: the evaluation contexts live on the stack, and the interval lists
// of the predicate's moments in a buffer the observer keeps.

#include "model/state/concrete_state.h"
#include "model/state/predicate_delays.h"
#include "simulation/concrete_trace.h"

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

class AbstractJob;
class Edge;
class Expression;
class System;

namespace smc {

/** The smallest delay a run cut at its time bound still makes; also how far past an open
 * start a run steps to meet a predicate (past_step). */
inline constexpr double minimal_bound_delay = past_step;

/** The step bound of a run that has none (a bound of 0 steps ends the run where it starts). */
inline constexpr uint64_t no_step_bound = UINT64_MAX;

class BoundedRunObserver
{
public:
    /** The bound clock is the System's global time clock, or the clock whose index the
     * bound-clock expression yields in the default evaluation context (sign-extended). */
    BoundedRunObserver(std::shared_ptr<System> system, const std::shared_ptr<Expression>& boundClockExpression,
                       int32_t timeBound, uint64_t stepBound);

    /** steps := 0. */
    void reset() noexcept { steps = 0; }
    /** Forwards the proposal to the recorder; answers (continue, the delay to let pass) by the
     * step bound (a run that has made its steps, as one bounded by 0 steps at its start, or an
     * infinite proposal ends with delay 0) and the time bound. */
    std::pair<bool, double> beforeDelay(const ConcreteState& state, const std::vector<double>& rates,
                                        double delay);
    /** Forwards to the recorder; under a step bound a delay after which nobody moves (process
     * -1) ends the run without a tick; otherwise ticks and answers true. */
    bool afterDelay(const ConcreteState& state, int64_t process, double delay);
    /** Forwards to the recorder. */
    void onTransition(Edge* const* edges, const ConcreteState& state);
    /** Counts the transition; the step bound's last transition ends the run without a tick;
     * otherwise ticks and answers true. */
    bool afterTransition(const ConcreteState& state, Edge* const* edges);
    /** Hands the final state to the recorder, which is detached (not destroyed). */
    void finish(const ConcreteState& state);

    std::shared_ptr<AbstractJob> job;        ///< ticked during runs; may be empty
    bool silent = false;                     ///< true: the job is never ticked
    std::shared_ptr<System> system;          ///< the System the runs belong to
    int64_t boundClock = 0;                  ///< index of the clock compared with the time bound
    int32_t timeBound = 0;                   ///< 0 or less: no time bound
    uint64_t steps = 0;                      ///< transitions of the current run
    uint64_t stepBound = no_step_bound;      ///< transitions a run may take
    AbstractTraceRecorder* recorder = nullptr;  ///< not owned; attached per run, null between runs

protected:
    /** Ticks the job unless silent or without job. */
    void tick();
};

class RunObserver : public BoundedRunObserver
{
public:
    /** The plain form: predicateReadsClocks is computed from the predicate (may be empty). */
    RunObserver(std::shared_ptr<System> system, const std::shared_ptr<Expression>& boundClockExpression,
                std::shared_ptr<Expression> predicate, int32_t timeBound, uint64_t stepBound);

    /** The form of the randomized exploration: no bounds, the predicate given, and its clock
     * reads not analysed (predicateReadsClocks false). */
    static RunObserver exploration(std::shared_ptr<System> system, std::shared_ptr<Expression> predicate);

    /** The bounded part; then, when the predicate reads clocks and holds at some positive
     * delay within the (possibly cut) delay, the delay is cut to its first moment there
     * (PredicateDelays::firstMoment: a closed start exactly, an open one just past it) and
     * reached is set; continue is not changed by that. */
    std::pair<bool, double> beforeDelay(const ConcreteState& state, const std::vector<double>& rates,
                                        double delay);
    /** The bounded part; then, when the predicate reads clocks, it is evaluated: reached
     * := its truth, and the answer becomes its falsity (replacing the bounded answer). */
    bool afterDelay(const ConcreteState& state, int64_t process, double delay);
    /** The bounded part; then, with a predicate, a true predicate sets reached and ends the
     * run. reached is never cleared here. */
    bool afterTransition(const ConcreteState& state, Edge* const* edges);

    /** The exploration form's afterDelay: the bounded part only. */
    bool afterDelayUnobserved(const ConcreteState& state, int64_t process, double delay);
    /** The exploration form's afterTransition: the bounded part; then, with a predicate,
     * reached := its truth in the new state, and a true predicate ends the run. */
    bool afterTransitionTracking(const ConcreteState& state, Edge* const* edges);

    /** The predicate holds in the state (false without a predicate). */
    bool holds(const ConcreteState& state) const;
    /** holds for the state a run starts from, judged before the run: the system-held
     * variables are first put back to the values every run starts with, so that what an
     * earlier run left there does not decide this one. */
    bool holdsAtStart(const ConcreteState& initial);

    std::shared_ptr<Expression> predicate;   ///< the stop predicate; may be empty
    bool reached = false;                    ///< the predicate became true in the current run
    bool predicateReadsClocks = false;       ///< its truth can change while time passes
    PredicateDelays delays;                  ///< finds the predicate's first moment in a delay
};

} // namespace smc
