#pragma once
// ValueObserver: the run observer of expected-value queries. It bounds a run
// as every statistical observer does (BoundedRunObserver: a time bound on a
// chosen clock or a step bound, no stop predicate) and follows the value of
// one observed expression e along the run, keeping its latest value, its
// minimum and its maximum.
//
// When e is evaluated: at the start of the run (reset), after every delay when
// e can change while time passes (it names a clock or reads one), after every
// transition when e names a clock (which clock is known only by evaluating e),
// else after a transition whose write log meets the memory regions e reads (or
// one of whose edges belongs to a process whose location e tests; in a System
// with dynamic templates after every transition), and at the end of the run
// (finish).
// Nothing else evaluates e, so a transition that rewrites a variable with its
// old value costs no evaluation.
//
// The write log: the observer supplies the run loop with the context the
// transition's updates run through (transitionContext), one ConcreteDWLogCtx
// reused from transition to transition, and reads it in afterTransition.
//
// A Boolean formula over clocks (x == 4, x > 4 && x < 4.5, x != 4, with
// locations and variables beside) changes its truth inside a delay, not only
// at its ends: before every delay the observer asks PredicateDelays whether the
// formula holds at some moment within the delay (the maximum becomes 1) and
// whether it fails at some moment (the minimum becomes 0), with the moments a
// stop predicate meets (a point x == 4 at 4 itself, an open start just past
// it), so that max: p is 1 exactly when Pr(<> p) counts the run and min: p is
// 1 exactly when Pr([] p) does. A value that merely contains clock tests
// ((x > 4) + 1) is read at the ends of delays only.
//
// A value of e that is not a number (0 * inf, inf - inf) has no place in a
// maximum or a minimum: record ends the run with a CannotEvaluateExpression
// (OBSERVED_NAN) at the position of e. Infinite values are values: a maximum
// of +inf is recorded as such.
//
// No virtual operations (the run loop is instantiated for this type); nothing
// allocates per step once the write log's sets have their capacity.

#include "model/state/predicate_delays.h"
#include "qova/document/position.h"
#include "smc/checker_frame.h"
#include "smc/memory_regions.h"
#include "smc/run_observer.h"

#include <cstdint>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

class ConcreteState;
class TraceGenerator;
class Edge;
class EvaluationContext;
class Expression;
class System;

namespace smc {

namespace checker_text {
/** A value of the observed expression of an expected-value query was NaN. */
inline constexpr const char* OBSERVED_NAN = "Observed value is not a number (NaN)";
} // namespace checker_text

class ValueObserver : public BoundedRunObserver
{
public:
    /** Over the System, observing expression (whose integer value is a clock index when
     * namesClock). Bound clock and bounds as BoundedRunObserver. The read analysis of the
     * expression is done here, once. */
    ValueObserver(std::shared_ptr<System> system, std::shared_ptr<Expression> expression, bool namesClock,
                  const std::shared_ptr<Expression>& boundClockExpression, int32_t timeBound, uint64_t stepBound);

    /** Starts a run in the state: the step count is 0 and e's value there is the latest
     * value, the minimum and the maximum. */
    void reset(const ConcreteState& state);
    /** The bounded part; then, when e is a Boolean formula over clocks, its truth at every
     * moment of the delay to let pass (the ends included) enters the maximum and minimum. */
    std::pair<bool, double> beforeDelay(const ConcreteState& state, const std::vector<double>& rates,
                                        double delay);
    /** The bounded part; then, when e can change while time passes, e is recorded. */
    bool afterDelay(const ConcreteState& state, int64_t process, double delay);
    /** The context the transition's updates run through: the write log, emptied. */
    EvaluationContext& transitionContext(ConcreteState& state) noexcept;
    /** The bounded part; then e is recorded when the transition may have changed it. */
    bool afterTransition(const ConcreteState& state, Edge* const* edges);
    /** Ends the run: e is recorded once more, then the recorder (if any) is told and detached. */
    void finish(const ConcreteState& state);
    /** Evaluates e once in the state and updates last, minimum and maximum. A NaN value
     * updates last only and throws CannotEvaluateExpression OBSERVED_NAN at position. */
    void record(const ConcreteState& state);

    double last = std::numeric_limits<double>::quiet_NaN();     ///< value at the latest evaluation
    double minimum = std::numeric_limits<double>::infinity();   ///< least value of the run
    double maximum = -std::numeric_limits<double>::infinity();  ///< greatest value of the run
    bool namesClock = false;                  ///< e gives a clock index; its clock's value is recorded
    std::shared_ptr<Expression> expression;   ///< the observed expression e
    QOVA::position_t position;                ///< where e is written (e's own position by default)
    bool recordAfterDelay = false;            ///< e can change while time passes
    ReadRegions regions;                      ///< what e reads
    ConcreteDWLogCtx log{nullptr};            ///< the write log of the transitions
    const ConcreteDWLogCtx* writeLog = nullptr;  ///< log of the latest transition; null: unknown (evaluate)
    uint64_t evaluations = 0;                 ///< evaluations of e since construction
    Expression* formula = nullptr;            ///< e as a Boolean formula over clocks (part of e); else null
    std::shared_ptr<Expression> negation;     ///< the formula's negation (when formula is set)
    PredicateDelays delays;                   ///< the formula's truth inside a delay

    ValueObserver(const ValueObserver&) = delete;  // writeLog may point into log
    ValueObserver& operator=(const ValueObserver&) = delete;
};

/** One run from the initial state watched by the observer: the generator's per-run fields
 * (its stop flag included), its run state (a copy of the initial state), the strategy's run
 * start and the model's begin function, ValueObserver::reset on the run state, the run loop,
 * ValueObserver::finish and the model's end function. Answers the loop's answer (false only
 * when the generator proposed a negative delay); an exception of the run skips the closing
 * steps. */
bool generateValueRun(TraceGenerator& generator, const ConcreteState& initial, ValueObserver& observer);

} // namespace smc
