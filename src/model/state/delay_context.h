#pragma once
// Delay contexts: the delays for which a guard or an invariant holds while
// every clock runs at its own rate.
//
// While a clock formula is evaluated through a DelayEvalContext, each clock
// constraint does not check the current valuation but narrows the interval
// [lower, upper] of admissible delays; `blocked` records that no positive
// delay is possible (the constraint is violated now and stays so, or holds only
// on its boundary). Values within 1e-14 of a one-clock bound count as on it;
// strict one-clock bounds move the interval end inward by 1e-9, strict
// difference bounds to the neighbouring double. Satisfaction tests answer true
// and change nothing; clock assignments go to the state.
//
// DynamicEvalContext keeps, over several conditions, the smallest positive
// delay after which one of them changes its truth value. Per condition:
// resetInterval, evaluate through the context, recordChange.
//
// These serve guards and invariants (one interval each). The moments at which a
// state predicate of a query holds, for any Boolean combination of its parts, are
// found by PredicateDelays (model/state/predicate_delays.h).
//
// Both are stack objects of one simulation step; the rate vector (one rate per
// clock index, entry 0 never read) is the caller's and must outlive them.
// Nothing here allocates.

#include "model/expr/expression.h"
#include "model/state/evaluation_context.h"

#include <limits>
#include <utility>
#include <vector>

class ConcreteState;

class DelayEvalContext : public ConcreteEvalContext
{
public:
    /** Below this distance a value counts as on a one-clock bound. */
    static constexpr double boundary_epsilon = 1e-14;
    /** Strict one-clock bounds move the interval end inward by this much. */
    static constexpr double strict_margin = 1e-9;

    DelayEvalContext(ConcreteState* state, const std::vector<double>* rates) noexcept;

    /** Narrows the interval by every constraint (all are processed); the conjunction of the answers. */
    bool tighten(const dbm::clock_constraint_t* constraints, size_t count) override;
    /** Narrows the interval by x_i - x_j (<, <=) bound. */
    bool tightenDouble(int32_t i, int32_t j, bool strict, const QOVA::position_t* where, double bound) override;
    /** True; nothing changes. */
    bool satisfies(int32_t i, int32_t j, dbm::packed_bound_t bound) override;
    /** True; nothing changes. */
    bool satisfiesDouble(int32_t i, int32_t j, bool strict, double bound) override;

    /** lower := 0, upper := infinity, blocked := false. */
    void reset() noexcept
    {
        lower = 0.0;
        upper = std::numeric_limits<double>::infinity();
        blocked = false;
    }
    double getLower() const noexcept { return lower; }
    /** 0 when blocked, else upper. */
    double getUpper() const noexcept { return blocked ? 0.0 : upper; }
    std::pair<double, double> getInterval() const noexcept { return {lower, getUpper()}; }
    bool isUnbounded() const noexcept { return upper > std::numeric_limits<double>::max(); }
    bool isBlocked() const noexcept { return blocked; }

    bool blocked = false;                                    ///< no positive delay is possible
    double lower = 0.0;                                      ///< least admissible delay
    double upper = std::numeric_limits<double>::infinity();  ///< greatest admissible delay
    const std::vector<double>* rates;                        ///< rate by clock index; not owned

private:
    double value(int32_t clock) const;
    double rate(int32_t clock) const { return (*rates)[static_cast<size_t>(clock)]; }
    bool upperBound(double v, double r, bool strict, double b);
    bool lowerBound(double v, double r, bool strict, double b);
    bool difference(int32_t i, int32_t j, bool strict, double b);
};

class DynamicEvalContext : public EvaluationContext, public DynamicTermObserver
{
public:
    DynamicEvalContext(ConcreteState* state, const std::vector<double>* rates) noexcept;

    ConcreteState* getConcreteState() override;
    bool tighten(const dbm::clock_constraint_t* constraints, size_t count) override;
    bool tightenDouble(int32_t i, int32_t j, bool strict, const QOVA::position_t* where, double bound) override;
    bool satisfies(int32_t i, int32_t j, dbm::packed_bound_t bound) override;
    bool satisfiesDouble(int32_t i, int32_t j, bool strict, double bound) override;

    /** Resets the interval before the next condition. */
    void resetInterval() noexcept override { interval.reset(); }
    /** Folds the interval of the condition just evaluated into nextChange. */
    void recordChange() noexcept override;
    /** (a positive change delay is known, that delay). */
    std::pair<bool, double> hasDelay() const noexcept { return {nextChange > 0, nextChange}; }
    double getDelay() const noexcept { return nextChange; }

    DelayEvalContext interval;  ///< over the same state and rates
    double nextChange = 0.0;    ///< smallest positive change delay; 0 (or -1) when none is known
};
