#pragma once
// The context in which the statistical engines judge a query's predicate at a
// point of a run (a stop predicate, an MITL atom, an observed condition).
//
// It tests clock bounds as ConcreteEvalContext does, with one difference: a
// strict bound fails where the tested difference stands on the bound within
// the tolerance of clock tests, since the non-strict complement holds there
// (the concrete test of x_i - x_j <= b accepts a difference within that
// tolerance above b). So x - y == -2 after clocks ran through a random delay
// is judged as one moment on the bound: x - y <= -2 and x - y >= -2 hold,
// x - y < -2 and x - y > -2 fail, whichever way rounding moved the values.
// PredicateDelays judges a difference that does not move during a delay by
// the same rule.
//
// Guards and invariants keep the plain test: the run generator stops a strict
// invariant a fixed margin short of its bound, which this rule would reject.

#include "model/state/concrete_state.h"
#include "model/state/evaluation_context.h"

#include <cmath>
#include <cstddef>
#include <cstdint>

namespace smc {

class PredicateEvalContext final : public ConcreteEvalContext
{
public:
    explicit PredicateEvalContext(ConcreteState* state) noexcept: ConcreteEvalContext(state), at(state) {}

    bool tighten(const dbm::clock_constraint_t* constraints, size_t count) override
    {
        for (size_t k = 0; k < count; ++k) {
            const dbm::clock_constraint_t& c = constraints[k];
            if (!test(static_cast<int32_t>(c.i), static_cast<int32_t>(c.j), dbm::isStrict(c.bound),
                      static_cast<double>(dbm::boundValue(c.bound))))
                return false;
        }
        return true;
    }
    bool tightenDouble(int32_t i, int32_t j, bool strict, const QOVA::position_t*, double bound) override
    {
        return test(i, j, strict, bound);
    }
    bool satisfies(int32_t i, int32_t j, dbm::packed_bound_t bound) override
    {
        return test(i, j, dbm::isStrict(bound), static_cast<double>(dbm::boundValue(bound)));
    }
    bool satisfiesDouble(int32_t i, int32_t j, bool strict, double bound) override
    {
        return test(i, j, strict, bound);
    }

private:
    /** x_i - x_j (<, <=) bound: a non-strict bound holds also a difference within the
     * tolerance of clock tests above it, as the state's own test reads it; a strict one fails
     * also within that tolerance of the bound. The clocks are only read: where the state's own
     * test would move a clock onto a bound it missed by a rounding, judging a predicate leaves
     * the run as it is (moved alone, the clock would lose its difference to the others). */
    bool test(int32_t i, int32_t j, bool strict, double bound) const
    {
        if (!strict)
            return at->holds(i, j, false, bound);
        const double* values = at->clockValues();
        const double d = values[i] - values[j];
        const double v = values[i != 0 ? i : j];
        return d < bound && !(v != 0.0 && std::fabs(d - bound) < ConcreteState::tolerance * std::fabs(v));
    }

    ConcreteState* at;  ///< the state judged
};

} // namespace smc
