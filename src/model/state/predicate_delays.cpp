// The delays at which a predicate holds during one delay of a concrete run.

#include "model/state/predicate_delays.h"

#include "base/words.h"
#include "dbm/constraints.h"
#include "model/expr/clock_expressions.h"
#include "model/expr/expression.h"
#include "model/expr/variable.h"
#include "model/state/concrete_state.h"
#include "model/state/evaluation_context.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstddef>
#include <limits>
#include <utility>

namespace
{
constexpr double inf = std::numeric_limits<double>::infinity();

/** The part of the concrete test's tolerance a closed end reaches (half of it, so that the
 * clocks' own rounding after the delay stays inside the tolerance). */
constexpr double reach_share = 0.5;

/** Delays below this are rounding left over from a cut made at a bound, not moments. */
constexpr double rounding_leftover = 1e-12;

/** Every delay from now on: [0, infinity). */
constexpr DelayInterval from_now{0.0, inf, 0.0, inf, false, true};

/** Whether the interval holds at some delay, after it has been narrowed: a nominal window
 * or point; a half-open window wider than the reach of its closed end; or, when the two
 * closed ends crossed by less than their reaches, the one moment in both reaches (r is
 * made that point). */
bool settle(DelayInterval& r) noexcept
{
    if (r.lo < r.hi) {
        if (r.loOpen == r.hiOpen || std::isinf(r.hi))
            return true;
        const double reach = r.loOpen ? r.hiReach - r.hi : r.lo - r.loReach;
        return r.hi - r.lo > reach;
    }
    if (r.loOpen || r.hiOpen)
        return false;
    if (r.lo == r.hi)
        return true;
    if (!(r.loReach <= r.hiReach))
        return false;
    // The crossed ends lie within each other's reach: one moment that both tests accept.
    const double m = std::max(r.hi, r.loReach);
    r.lo = m;
    r.hi = m;
    return true;
}

/** a := a intersected with b; answers whether anything is left (see settle). */
bool intersectInto(DelayInterval& a, const DelayInterval& b) noexcept
{
    if (b.lo > a.lo) {
        a.lo = b.lo;
        a.loOpen = b.loOpen;
    } else if (b.lo == a.lo) {
        a.loOpen = a.loOpen || b.loOpen;
    }
    if (b.hi < a.hi) {
        a.hi = b.hi;
        a.hiOpen = b.hiOpen;
    } else if (b.hi == a.hi) {
        a.hiOpen = a.hiOpen || b.hiOpen;
    }
    a.loReach = std::max(a.loReach, b.loReach);
    a.hiReach = std::min(a.hiReach, b.hiReach);
    return settle(a);
}

/** Sorted by start: earlier first, a closed start before an open one. */
bool startsBefore(const DelayInterval& a, const DelayInterval& b) noexcept
{
    if (a.lo != b.lo)
        return a.lo < b.lo;
    return !a.loOpen && b.loOpen;
}

/** b (starting no earlier than a) touches or overlaps a, counting the reaches. */
bool joins(const DelayInterval& a, const DelayInterval& b) noexcept
{
    if (b.lo < a.hi || b.loReach < a.hiReach)
        return true;
    return (b.lo == a.hi || b.loReach == a.hiReach) && !(a.hiOpen && b.loOpen);
}

/** a := a united with b, which joins it and starts no earlier. */
void absorb(DelayInterval& a, const DelayInterval& b) noexcept
{
    if (b.lo == a.lo)
        a.loOpen = a.loOpen && b.loOpen;
    if (b.hi > a.hi) {
        a.hi = b.hi;
        a.hiOpen = b.hiOpen;
    } else if (b.hi == a.hi) {
        a.hiOpen = a.hiOpen && b.hiOpen;
    }
    a.loReach = std::min(a.loReach, b.loReach);
    a.hiReach = std::max(a.hiReach, b.hiReach);
}

/** Collects the clock bounds a leaf of the predicate tests into one interval of delays
 * (their intersection) instead of testing the valuation; every test answers true, so a
 * leaf's answer 0 comes from its parts without clocks. */
class IntervalCollector final : public ConcreteEvalContext
{
public:
    IntervalCollector(ConcreteState* state, const std::vector<double>* rates) noexcept:
        ConcreteEvalContext(state), state(state), rates(rates)
    {}

    bool tighten(const dbm::clock_constraint_t* constraints, size_t count) override
    {
        for (size_t k = 0; k < count; ++k) {
            const dbm::clock_constraint_t& c = constraints[k];
            add(static_cast<int32_t>(c.i), static_cast<int32_t>(c.j), dbm::isStrict(c.bound),
                static_cast<double>(dbm::boundValue(c.bound)));
        }
        return true;
    }
    bool tightenDouble(int32_t i, int32_t j, bool strict, const QOVA::position_t*, double bound) override
    {
        add(i, j, strict, bound);
        return true;
    }
    bool satisfies(int32_t i, int32_t j, dbm::packed_bound_t bound) override
    {
        add(i, j, dbm::isStrict(bound), static_cast<double>(dbm::boundValue(bound)));
        return true;
    }
    bool satisfiesDouble(int32_t i, int32_t j, bool strict, double bound) override
    {
        add(i, j, strict, bound);
        return true;
    }

    DelayInterval interval = from_now;  ///< the delays every bound so far admits
    bool empty = false;                 ///< some bound admits none of them

private:
    double value(int32_t clock) const
    {
        assert(clock >= 0 && static_cast<size_t>(clock) < state->getValueCount() && "clock index out of range");
        return clock == 0 ? 0.0 : state->clockValues()[clock];
    }
    double rate(int32_t clock) const
    {
        if (clock == 0)
            return 0.0;
        assert(static_cast<size_t>(clock) < rates->size() && "a rate per clock");
        return static_cast<size_t>(clock) < rates->size() ? (*rates)[static_cast<size_t>(clock)] : 1.0;
    }

    /** Narrows by x_i - x_j (<, <=) bound. */
    void add(int32_t i, int32_t j, bool strict, double bound)
    {
        if (empty)
            return;
        const double d = value(i) - value(j);
        const double dr = rate(i) - rate(j);
        // The concrete test measures its tolerance against the bounded clock (x_i, or x_j
        // for a lower bound) where it is tested.
        const int32_t m = i != 0 ? i : j;
        const double tolerance = ConcreteState::tolerance * reach_share;
        DelayInterval c{-inf, inf, -inf, inf, true, true};
        if (dr == 0) {
            // The difference never moves: every delay or none, as the test says now. Within
            // the tolerance of the bound it stands on the bound (x - y == -2 after clocks ran
            // through a random delay): a strict bound fails there, as its complement holds.
            const bool onBound = std::fabs(d - bound) < tolerance * std::fabs(value(m));
            const bool holds = strict ? d < bound && !onBound : d <= bound || onBound;
            if (!holds)
                empty = true;
            return;
        }
        const double t = (bound - d) / dr;  // where the difference crosses the bound
        if (std::isnan(t)) {
            empty = true;
            return;
        }
        const double reach = strict ? 0.0 : tolerance * std::fabs(value(m) + rate(m) * t) / std::fabs(dr);
        if (dr > 0) {  // growing: holds up to the crossing
            c.hi = t;
            c.hiOpen = strict;
            c.hiReach = t + reach;
        } else {  // shrinking: holds from the crossing on
            c.lo = t;
            c.loOpen = strict;
            c.loReach = t - reach;
        }
        if (!intersectInto(interval, c))
            empty = true;
    }

    ConcreteState* state;
    const std::vector<double>* rates;
};

/** A moment inside the interval that starts open at s: just past s, or within a window
 * narrower than that (its closed end, else its middle); false when there is no double
 * strictly inside. */
bool pastOpenStart(const DelayInterval& i, double s, double& t) noexcept
{
    t = base::stepUp(s, past_step);
    if (t < i.hi || (t == i.hi && !i.hiOpen))
        return true;
    if (!i.hiOpen) {
        t = i.hi;
        return t > s;
    }
    t = s + (i.hi - s) / 2;
    return t > s && t < i.hi;
}
}  // namespace

// ---- PredicateDelays --------------------------------------------------------------

PredicateDelays::PredicateDelays() { buffer.reserve(64); }

std::span<const DelayInterval> PredicateDelays::delays(Expression& predicate, ConcreteState& at,
                                                       const std::vector<double>& clockRates, double within)
{
    state = &at;
    rates = &clockRates;
    horizon = within;
    buffer.clear();
    solve(predicate);
    return {buffer.data(), buffer.size()};
}

DelayMoment PredicateDelays::firstMoment(Expression& predicate, ConcreteState& at,
                                         const std::vector<double>& clockRates, double within, bool afterNow)
{
    return firstMomentOf(delays(predicate, at, clockRates, within), within, afterNow);
}

double PredicateDelays::nextChange(Expression& predicate, ConcreteState& at, const std::vector<double>& clockRates,
                                   double within)
{
    return nextChangeOf(delays(predicate, at, clockRates, within));
}

size_t PredicateDelays::solve(Expression& e)
{
    const size_t start = buffer.size();
    if (auto* conjunction = dynamic_cast<AndExpr*>(&e)) {
        solve(*conjunction->getLhs());
        // Short circuit: the right operand is evaluated only where the left one holds.
        if (emptyWithinHorizon(start)) {
            buffer.resize(start);
            return start;
        }
        const size_t middle = buffer.size();
        solve(*conjunction->getRhs());
        intersectTop(start, middle);
        return start;
    }
    if (auto* disjunction = dynamic_cast<OrExpr*>(&e)) {
        // The order of the concrete test: an operand without clocks first.
        Expression* first = disjunction->getLhs().get();
        Expression* second = disjunction->getRhs().get();
        if (!first->trivial && second->trivial)
            std::swap(first, second);
        solve(*first);
        if (coversHorizon(start))
            return start;
        const size_t middle = buffer.size();
        solve(*second);
        uniteTop(start, middle);
        return start;
    }
    if (auto* quantifier = dynamic_cast<InstanceQuantifierExpr*>(&e)) {
        // exists unites the body's delays over the live instances, forall intersects them;
        // as evaluation does, it stops once the rest can change nothing within the horizon.
        const bool exists = quantifier->isExists();
        ConcreteEvalContext context(state);
        bool first = true;
        for (int32_t i = quantifier->nextInstance(*state, 0); i >= 0; i = quantifier->nextInstance(*state, i + 1)) {
            quantifier->getIterator()->setValue(context, i);
            const size_t middle = buffer.size();
            solve(*quantifier->getBody());
            if (!first) {
                if (exists)
                    uniteTop(start, middle);
                else
                    intersectTop(start, middle);
            }
            first = false;
            if (exists ? coversHorizon(start) : emptyWithinHorizon(start))
                return start;
        }
        if (first && !exists)
            buffer.push_back(from_now);
        return start;
    }
    solveLeaf(e);
    return start;
}

void PredicateDelays::solveLeaf(Expression& e)
{
    IntervalCollector collector(state, rates);
    const int32_t answer = e.evaluate(collector);
    if (answer != 0 && !collector.empty)
        buffer.push_back(collector.interval);
}

bool PredicateDelays::emptyWithinHorizon(size_t a) const
{
    if (a == buffer.size())
        return true;
    const DelayInterval& first = buffer[a];
    return first.lo > horizon || (first.lo == horizon && first.loOpen);
}

bool PredicateDelays::coversHorizon(size_t a) const
{
    if (a == buffer.size())
        return false;
    const DelayInterval& first = buffer[a];
    if (first.lo > 0 || first.loOpen)
        return false;
    return first.hi > horizon || (first.hi == horizon && (!first.hiOpen || std::isinf(first.hi)));
}

void PredicateDelays::intersectTop(size_t a, size_t b)
{
    const size_t end = buffer.size();
    size_t i = a;
    size_t j = b;
    while (i < b && j < end) {
        DelayInterval r = buffer[i];
        if (intersectInto(r, buffer[j])) {
            if (buffer.size() > end && joins(buffer.back(), r))
                absorb(buffer.back(), r);
            else
                buffer.push_back(r);
        }
        // The interval that ends first meets nothing later of the other list.
        if (buffer[i].hi < buffer[j].hi || (buffer[i].hi == buffer[j].hi && buffer[i].hiOpen))
            ++i;
        else
            ++j;
    }
    const size_t count = buffer.size() - end;
    std::copy(buffer.begin() + static_cast<std::ptrdiff_t>(end), buffer.end(),
              buffer.begin() + static_cast<std::ptrdiff_t>(a));
    buffer.resize(a + count);
}

void PredicateDelays::uniteTop(size_t a, size_t b)
{
    const size_t end = buffer.size();
    size_t i = a;
    size_t j = b;
    while (i < b || j < end) {
        const bool takeFirst = j == end || (i < b && !startsBefore(buffer[j], buffer[i]));
        const DelayInterval next = takeFirst ? buffer[i++] : buffer[j++];
        if (buffer.size() > end && joins(buffer.back(), next))
            absorb(buffer.back(), next);
        else
            buffer.push_back(next);
    }
    const size_t count = buffer.size() - end;
    std::copy(buffer.begin() + static_cast<std::ptrdiff_t>(end), buffer.end(),
              buffer.begin() + static_cast<std::ptrdiff_t>(a));
    buffer.resize(a + count);
}

DelayMoment PredicateDelays::firstMomentOf(std::span<const DelayInterval> set, double horizon, bool afterNow)
{
    for (const DelayInterval& i : set) {
        double t;
        if (afterNow && i.lo <= 0) {
            // Holding now does not count; holding on from now does, just past 0.
            if (i.hi <= 0 || !pastOpenStart(i, 0.0, t))
                continue;
        } else if (!i.loOpen) {
            t = i.lo;
        } else if (!pastOpenStart(i, i.lo, t)) {
            continue;
        }
        if (t > horizon)
            break;
        return {true, t};
    }
    return {false, horizon};
}

double PredicateDelays::nextChangeOf(std::span<const DelayInterval> set)
{
    if (set.empty())
        return inf;
    const DelayInterval& first = set.front();
    const bool holdsNow = !first.loOpen && first.loReach <= 0;
    if (holdsNow) {
        if (std::isinf(first.hi))
            return inf;
        // An open end is false at the end itself; past a closed end it is false. An open end
        // closer than rounding is what is left of a cut made at it (x < 3 with x a few ulps
        // below 3): stepping past it keeps a run from stalling on delays that move no clock.
        if (first.hiOpen && first.hi > rounding_leftover)
            return first.hi;
        return base::stepUp(std::max(first.hi, 0.0), past_step);
    }
    if (!first.loOpen)
        return first.lo;
    double t;
    if (pastOpenStart(first, first.lo, t))
        return t;
    // A window too narrow to stand in: the next one, or just past this one.
    return set.size() > 1 ? nextChangeOf(set.subspan(1)) : base::stepUp(first.hi, past_step);
}

double PredicateDelays::nextBoundaryOf(std::span<const DelayInterval> set, double threshold)
{
    for (const DelayInterval& i : set) {
        if (i.lo > threshold)
            return i.lo;
        if (i.hi > threshold)
            return i.hi;  // infinite when the interval never ends
    }
    return inf;
}

bool PredicateDelays::holdsAt(std::span<const DelayInterval> set, double t)
{
    for (const DelayInterval& i : set) {
        const bool afterStart = i.lo < t || (!i.loOpen && i.lo == t);
        const bool beforeEnd = t < i.hi || (!i.hiOpen && t == i.hi);
        if (afterStart && beforeEnd)
            return true;
        if (i.lo > t)
            break;
    }
    return false;
}

// ---- one object per thread ----------------------------------------------------------

namespace
{
PredicateDelays& threadDelays()
{
    thread_local PredicateDelays delays;
    return delays;
}
}  // namespace

DelayMoment firstMomentWithin(Expression& predicate, ConcreteState& state, const std::vector<double>& rates,
                              double horizon, bool afterNow)
{
    return threadDelays().firstMoment(predicate, state, rates, horizon, afterNow);
}

double nextTruthChange(Expression& predicate, ConcreteState& state, const std::vector<double>& rates, double horizon)
{
    return threadDelays().nextChange(predicate, state, rates, horizon);
}

double nextTruthBoundary(Expression& predicate, ConcreteState& state, const std::vector<double>& rates,
                         double horizon, double threshold)
{
    PredicateDelays& d = threadDelays();
    return PredicateDelays::nextBoundaryOf(d.delays(predicate, state, rates, horizon), threshold);
}

bool holdsAtDelay(Expression& predicate, ConcreteState& state, const std::vector<double>& rates, double horizon,
                  double t)
{
    PredicateDelays& d = threadDelays();
    return PredicateDelays::holdsAt(d.delays(predicate, state, rates, horizon), t);
}
