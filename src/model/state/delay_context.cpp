// Delay intervals of clock constraints under clock rates.

#include "model/state/delay_context.h"

#include "model/state/concrete_state.h"

#include <cmath>

DelayEvalContext::DelayEvalContext(ConcreteState* state, const std::vector<double>* rates) noexcept:
    ConcreteEvalContext(state), rates(rates)
{}

double DelayEvalContext::value(int32_t clock) const { return continuous->getClock(clock, nullptr); }

bool DelayEvalContext::satisfies(int32_t, int32_t, dbm::packed_bound_t) { return true; }
bool DelayEvalContext::satisfiesDouble(int32_t, int32_t, bool, double) { return true; }

bool DelayEvalContext::tighten(const dbm::clock_constraint_t* constraints, size_t count)
{
    bool all = true;
    for (size_t k = 0; k < count; ++k) {
        const dbm::clock_constraint_t& c = constraints[k];
        all = tightenDouble(static_cast<int32_t>(c.i), static_cast<int32_t>(c.j), dbm::isStrict(c.bound), nullptr,
                            static_cast<double>(dbm::boundValue(c.bound))) &&
              all;
    }
    return all;
}

bool DelayEvalContext::tightenDouble(int32_t i, int32_t j, bool strict, const QOVA::position_t*, double bound)
{
    if (j == 0)
        return upperBound(value(i), rate(i), strict, bound);
    if (i == 0)
        return lowerBound(value(j), rate(j), strict, bound);
    return difference(i, j, strict, bound);
}

// x ≺ b for a clock at value v running at rate r.
bool DelayEvalContext::upperBound(double v, double r, bool strict, double b)
{
    constexpr double eps = boundary_epsilon;
    if (r >= 0 && strict && v >= b) {
        blocked = true;
        return false;
    }
    if (r >= 0 && !strict && v > b + eps) {
        blocked = true;
        return false;
    }
    if (r > 0 && !strict && v >= b) {  // on the bound and rising: only delay 0
        blocked = true;
        return true;
    }
    if (r == 0) {
        if (b - v < 0) {
            blocked = true;
            return false;
        }
        return true;
    }
    double t = (b - v) / r;
    if (t < -eps) {  // beyond the bound: violated for ever when rising, met for ever when falling
        if (r > 0) {
            blocked = true;
            return false;
        }
        return true;
    }
    if (r > 0) {
        if (t < 0) {
            blocked = true;
            t = 0;
        }
        if (t <= upper) {
            upper = strict ? t - strict_margin : t;
            if (upper < 0)
                blocked = true;
        }
        return !(upper < 0);
    }
    // Falling clock at (or within eps below) the bound: it moves into the
    // satisfied side, so a positive delay is always possible.
    if (t < 0)
        t = 0;
    if (t >= lower)
        lower = strict ? t + strict_margin : t;
    return true;
}

// x ≻ -b (stored as 0 - x ≺ b) for a clock at value v running at rate r.
bool DelayEvalContext::lowerBound(double v, double r, bool strict, double b)
{
    constexpr double eps = boundary_epsilon;
    if (r <= 0 && strict && v <= -b) {
        blocked = true;
        return false;
    }
    if (r <= 0 && !strict && v < -b - eps) {
        blocked = true;
        return false;
    }
    if (r < 0 && !strict && v <= -b + eps) {  // on the bound and falling: only delay 0
        blocked = true;
        return true;
    }
    if (r == 0) {
        if (v + b < 0) {
            blocked = true;
            return false;
        }
        return true;
    }
    double t = (v + b) / r;
    if (t > eps)
        return true;
    // Within eps above the bound counts as on it; a rising clock moves into
    // the satisfied side, so this never blocks.
    if (t > 0)
        t = 0;
    const double w = t == 0 ? 0.0 : -t;  // the wait until, or the time since, the boundary
    if (r > 0) {
        if (w >= lower)
            lower = strict ? strict_margin - t : w;
        return w <= eps;
    }
    if (w <= upper) {
        upper = strict ? w - strict_margin : w;
        if (upper < 0)
            blocked = true;
    }
    return !(upper < 0);
}

// x_i - x_j ≺ b: the difference moves at r_i - r_j.
bool DelayEvalContext::difference(int32_t i, int32_t j, bool strict, double b)
{
    const double d = value(i) - value(j);
    const double dr = rate(i) - rate(j);
    const bool holdsNow = strict ? d < b : d <= b;
    if (dr == 0) {
        // The difference never changes: every delay or none.
        if (holdsNow)
            return true;
        blocked = true;
        return false;
    }
    const double t = (b - d) / dr;  // when the difference crosses the bound
    constexpr double inf = std::numeric_limits<double>::infinity();
    if (dr > 0) {
        // Growing difference: holds up to the crossing point.
        if (t < 0 || (t == 0 && strict)) {
            blocked = true;
            return false;
        }
        const double limit = strict ? std::nextafter(t, -inf) : t;
        if (limit < upper)
            upper = limit;
        if (t == 0)
            blocked = true;  // met only on the boundary, now
        return true;
    }
    // Shrinking difference: holds from the crossing point on.
    if (t < 0)
        return true;
    const double from = strict ? std::nextafter(t, inf) : t;
    if (from > lower)
        lower = from;
    return true;
}

// ---- DynamicEvalContext -----------------------------------------------------------

DynamicEvalContext::DynamicEvalContext(ConcreteState* state, const std::vector<double>* rates) noexcept:
    EvaluationContext(state, state), interval(state, rates)
{}

ConcreteState* DynamicEvalContext::getConcreteState() { return interval.getConcreteState(); }

bool DynamicEvalContext::tighten(const dbm::clock_constraint_t* constraints, size_t count)
{
    return interval.tighten(constraints, count);
}

bool DynamicEvalContext::tightenDouble(int32_t i, int32_t j, bool strict, const QOVA::position_t* where,
                                       double bound)
{
    return interval.tightenDouble(i, j, strict, where, bound);
}

bool DynamicEvalContext::satisfies(int32_t i, int32_t j, dbm::packed_bound_t bound)
{
    return interval.satisfies(i, j, bound);
}

bool DynamicEvalContext::satisfiesDouble(int32_t i, int32_t j, bool strict, double bound)
{
    return interval.satisfiesDouble(i, j, strict, bound);
}

void DynamicEvalContext::recordChange() noexcept
{
    double a;
    if (interval.getLower() <= 0)
        a = interval.isUnbounded() ? -1.0 : interval.getUpper();
    else
        a = interval.getLower();
    if (nextChange <= 0)
        nextChange = a;
    else if (0 < a && a < nextChange)
        nextChange = a;
}
